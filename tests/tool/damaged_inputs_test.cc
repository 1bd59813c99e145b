// Inputs of unusual or damaged structure that readers accept: the tool stamps
// them, and what it writes is read alike by qpdf (without recovery where the
// input needs none), poppler-utils and mutool.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/fixtures.h"
#include "support/made_inputs.h"
#include "support/tool.h"

namespace {

const char kFont[] = "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>";

std::string text_content(const std::string& text) {
    return pdf_stream("", "BT /F1 20 Tf 30 300 Td (" + text + ") Tj ET");
}

std::string page_object(int contents, const std::string& more = "") {
    return "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 300 400] /Contents " + std::to_string(contents) +
           " 0 R /Resources << /Font << /F1 3 0 R >> >>" + (more.empty() ? "" : " " + more) + " >>";
}

// Pages 10, 11, ... with contents 20, 21, ... showing "Page one", "Page two", ...
std::vector<PdfObject> two_pages() {
    return {{1, 0, "<< /Type /Catalog /Pages 2 0 R >>"},
            {2, 0, "<< /Type /Pages /Kids [10 0 R 11 0 R] /Count 2 >>"},
            {3, 0, kFont},
            {10, 0, page_object(20)},
            {11, 0, page_object(21)},
            {20, 0, text_content("Page one")},
            {21, 0, text_content("Page two")}};
}

std::string mutool_text(const std::string& path) {
    return run_command("mutool draw -q -F txt " + shell_quote(path) + " 2>/dev/null").output;
}

int occurrences(const std::string& text, const std::string& word) {
    int n = 0;
    for (size_t at = text.find(word); at != std::string::npos; at = text.find(word, at + 1)) n++;
    return n;
}

// Stamps every page with a text that links to a web address.
void stamp_with_link(const std::string& in, const std::string& out, const std::string& password = "") {
    std::vector<std::string> args = {"-i",  in,    "-o",        out,    "-n",
                                     "all", "-tt", "STAMPMARK", "-tcw", "https://example.com/s"};
    if (!password.empty()) args.insert(args.end(), {"-w", password});
    ToolRun run = run_pagestamp(args);
    ASSERT_EQ(run.status, 0) << run.err;
}

// Every page shows its own text and the stamp, and carries the link, as
// poppler, qpdf and mutool read the file.
void expect_pages_stamped(const std::string& out, const std::vector<std::string>& texts,
                          const std::string& password = "") {
    for (size_t i = 0; i < texts.size(); i++) {
        std::string shown = page_text(out, int(i) + 1, password);
        EXPECT_NE(shown.find(texts[i]), std::string::npos) << "page " << i + 1 << ": " << shown;
        EXPECT_NE(shown.find("STAMPMARK"), std::string::npos) << "page " << i + 1 << ": " << shown;
    }
    EXPECT_EQ(url_lines(out, password).size(), texts.size());
    std::string qpdf_pages =
        run_command("qpdf --show-npages " + (password.empty() ? "" : "--password=" + shell_quote(password) + " ") +
                    shell_quote(out))
            .output;
    EXPECT_EQ(std::atoi(qpdf_pages.c_str()), int(texts.size())) << qpdf_pages;
    if (password.empty()) EXPECT_EQ(occurrences(mutool_text(out), "STAMPMARK"), int(texts.size()));
}

// Bytes before the "%PDF-" header (mail headers, a byte-order mark): readers
// take the offsets of the file from its header, and so must the update's
// table and startxref, or qpdf finds no table and the update is lost to
// readers that do not rebuild one.
TEST(DamagedInputs, BytesBeforeTheHeaderKeepTheUpdateInTheInputsFrame) {
    const std::string prefixes[] = {"From: someone@example.com\r\nContent-Type: application/pdf\r\n\r\n",
                                    "\xef\xbb\xbf"};
    for (const std::string& prefix : prefixes) {
        SCOPED_TRACE(prefix.size());
        TempDir dir;
        std::string in = dir.file("in.pdf"), out = dir.file("out.pdf");
        write_file(in, prefix + pdf_with_table(two_pages()));
        ASSERT_EQ(qpdf_check(in).status, 0) << qpdf_check(in).output;
        stamp_with_link(in, out);
        std::string before = read_file(in), after = read_file(out);
        EXPECT_EQ(after.compare(0, before.size(), before), 0) << "the input's bytes changed";
        EXPECT_EQ(qpdf_check(out).status, 0) << qpdf_check(out).output;
        expect_pages_stamped(out, {"Page one", "Page two"});
    }
}

}  // namespace
