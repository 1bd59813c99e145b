// Inputs of unusual or damaged structure that readers accept: the tool stamps
// them, and what it writes is read alike by qpdf (without recovery where the
// input needs none), poppler-utils and mutool.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <regex>
#include <string>
#include <vector>

#include "support/fixtures.h"
#include "support/made_inputs.h"
#include "support/tool.h"

namespace {

// A text stamp on `in`, alone in dir, into `out`: the file fails with
// `reason` named on standard error, and nothing is left beside it.
void expect_refused(const TempDir& dir, const std::string& in, const std::string& out, const std::string& reason) {
    ToolRun run = run_pagestamp({"-i", in, "-o", out, "-n", "all", "-tt", "STAMPMARK"});
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.err, "pagestamp: " + in + ": " + reason + "\n");
    EXPECT_EQ(run_command("ls -A " + shell_quote(dir.path())).output, "in.pdf\n");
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
    if (password.empty()) {
        EXPECT_EQ(occurrences(mutool_text(out), "STAMPMARK"), int(texts.size()));
    }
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
        write_file(in, prefix + pdf_with_table(two_text_pages()));
        ASSERT_EQ(qpdf_check(in).status, 0) << qpdf_check(in).output;
        stamp_with_link(in, out);
        std::string before = read_file(in), after = read_file(out);
        EXPECT_EQ(after.compare(0, before.size(), before), 0) << "the input's bytes changed";
        EXPECT_EQ(qpdf_check(out).status, 0) << qpdf_check(out).output;
        expect_pages_stamped(out, {"Page one", "Page two"});
    }
}

// Pages written directly inside /Kids have no object of their own. Poppler
// stops at the first one; the tool lists them itself and stamps every page,
// in order, on a copy in which each page is an object of its own.
TEST(DamagedInputs, PagesWrittenInsideKidsAreStamped) {
    TempDir dir;
    std::string in = dir.file("in.pdf"), out = dir.file("out.pdf");
    std::vector<PdfObject> objects = two_text_pages();
    objects[1].text = "<< /Type /Pages /Kids [" + text_page(20) + " 11 0 R " + text_page(22) + "] /Count 3 >>";
    objects.push_back({22, 0, content_showing("Page three")});
    write_file(in, pdf_with_table(objects));
    stamp_with_link(in, out);
    EXPECT_EQ(qpdf_check(out).status, 0) << qpdf_check(out).output;
    expect_pages_stamped(out, {"Page one", "Page two", "Page three"});
}

// A page tree that lists one page object twice: each place is a page, on the
// update path (the page object is written once) and on the rewrite path (the
// second place gets a copy of its own, as qpdf makes one).
TEST(DamagedInputs, APageListedTwiceIsStampedInEachPlace) {
    std::vector<PdfObject> objects = two_text_pages();
    objects[1].text = "<< /Type /Pages /Kids [10 0 R 11 0 R 10 0 R] /Count 3 >>";
    for (bool stream : {false, true}) {
        SCOPED_TRACE(stream ? "cross-reference stream" : "table");
        TempDir dir;
        std::string in = dir.file("in.pdf"), out = dir.file("out.pdf");
        write_file(in, stream ? pdf_with_xref_stream(objects) : pdf_with_table(objects));
        stamp_with_link(in, out);
        if (stream) {
            EXPECT_EQ(qpdf_check(out).status, 0) << qpdf_check(out).output;
        }
        expect_pages_stamped(out, {"Page one", "Page two", "Page one"});
    }
}

// The decoded data of the content of the page object that the catalog's
// /Names /Templates tree names first, as qpdf reads it.
std::string template_content(const std::string& path) {
    std::smatch m;
    std::string root = run_command("qpdf --show-object=trailer " + shell_quote(path)).output;
    if (!std::regex_search(root, m, std::regex("/Root ([0-9]+) 0 R"))) return "no /Root";
    std::string catalog = run_command("qpdf --show-object=" + m[1].str() + " " + shell_quote(path)).output;
    if (!std::regex_search(catalog, m, std::regex("/Templates << /Names \\[ (u:)?[^ ]+ ([0-9]+) 0 R")))
        return "no template in " + catalog;
    std::string page = run_command("qpdf --show-object=" + m[2].str() + " " + shell_quote(path)).output;
    if (!std::regex_search(page, m, std::regex("/Contents ([0-9]+) 0 R"))) return "no contents in " + page;
    return run_command("qpdf --filtered-stream-data --show-object=" + m[1].str() + " " + shell_quote(path)).output;
}

// Whether any stream of the file decodes to data that holds the text.
bool some_stream_holds(const std::string& path, const std::string& text) {
    std::string xref = run_command("qpdf --show-xref " + shell_quote(path)).output;
    std::regex entry("([0-9]+)/0: (uncompressed|compressed)");
    for (auto it = std::sregex_iterator(xref.begin(), xref.end(), entry); it != std::sregex_iterator(); ++it) {
        std::string data =
            run_command("qpdf --filtered-stream-data --show-object=" + (*it)[1].str() + " " + shell_quote(path)).output;
        if (data.find(text) != std::string::npos) return true;
    }
    return false;
}

// Page objects outside the page tree (a form's page template, a page only an
// annotation refers to) are carried over as objects when the input is
// rewritten, and only the tree's pages are pages of the copy.
TEST(DamagedInputs, PageObjectsOutsideThePageTreeAreKeptOnTheRewritePath) {
    TempDir dir;
    std::string in = dir.file("in.pdf"), out = dir.file("out.pdf");
    std::vector<PdfObject> objects = two_text_pages();
    objects[0].text = "<< /Type /Catalog /Pages 2 0 R /Names << /Templates << /Names [(form1) 30 0 R] >> >> >>";
    objects[3].text = text_page(20, "/Annots [32 0 R]");
    objects.push_back({30, 0,
                       "<< /Type /Page /MediaBox [0 0 300 400] /Contents 31 0 R /Resources << /Font << /F1 3 "
                       "0 R >> >> >>"});
    objects.push_back({31, 0, content_showing("Template page")});
    objects.push_back({32, 0, "<< /Type /Annot /Subtype /Square /Rect [0 0 50 50] /Page 33 0 R >>"});
    objects.push_back({33, 0, "<< /Type /Page /MediaBox [0 0 100 100] /Contents 34 0 R >>"});
    objects.push_back({34, 0, content_showing("Referred page")});
    write_file(in, pdf_with_xref_stream(objects));
    ASSERT_NE(template_content(in).find("Template page"), std::string::npos) << template_content(in);
    stamp_with_link(in, out);
    EXPECT_EQ(qpdf_check(out).status, 0) << qpdf_check(out).output;
    expect_pages_stamped(out, {"Page one", "Page two"});
    EXPECT_NE(template_content(out).find("Template page"), std::string::npos) << template_content(out);
    EXPECT_TRUE(some_stream_holds(out, "Referred page")) << "the referred page's content is lost";
}

// The objects of a file with a classic table as qpdf writes it, each between
// "n 0 obj" and "endobj" on lines of their own.
std::vector<PdfObject> objects_of(const std::string& pdf) {
    std::vector<PdfObject> objects;
    static const std::regex header("\n([0-9]+) 0 obj\n");
    for (auto it = std::sregex_iterator(pdf.begin(), pdf.end(), header); it != std::sregex_iterator(); ++it) {
        size_t body = size_t(it->position() + it->length());
        size_t end = pdf.find("\nendobj\n", body);
        if (end == std::string::npos) break;
        objects.push_back({std::stoi((*it)[1].str()), 0, pdf.substr(body, end - body)});
    }
    return objects;
}

// The trailer entries of a file qpdf wrote that a rewritten file keeps.
std::string kept_trailer_entries(const std::string& pdf) {
    std::string trailer = pdf.substr(pdf.rfind("trailer"));
    std::string kept;
    std::smatch m;
    for (const char* key : {"/Encrypt [0-9]+ 0 R", "/ID \\[<[0-9a-f]+><[0-9a-f]+>\\]", "/Info [0-9]+ 0 R"})
        if (std::regex_search(trailer, m, std::regex(key))) kept += m[0].str() + " ";
    return kept;
}

std::string qpdf_made(const std::string& options, const std::string& in, const std::string& out) {
    CommandResult r =
        run_command("qpdf --allow-weak-crypto " + options + " " + shell_quote(in) + " " + shell_quote(out));
    EXPECT_EQ(r.status, 0) << r.output;
    return read_file(out);
}

// An encryption dictionary whose crypt filter is an object of its own, in a
// file that is rewritten: the copy writes the filter in place (the input's
// numbers mean nothing there), so it opens and decrypts with the password.
TEST(DamagedInputs, AnEncryptionDictionaryReferringToObjectsIsCopiedWhole) {
    TempDir dir;
    write_file(dir.file("plain.pdf"), pdf_with_table(two_text_pages(), "/ID [<0123456789abcdef><0123456789abcdef>]"));
    std::string aes = qpdf_made("--encrypt user owner 128 --use-aes=y -- --object-streams=disable",
                                dir.file("plain.pdf"), dir.file("aes.pdf"));
    std::vector<PdfObject> objects = objects_of(aes);
    std::smatch m;
    std::string trailer = kept_trailer_entries(aes);
    ASSERT_TRUE(std::regex_search(trailer, m, std::regex("/Encrypt ([0-9]+) 0 R")));
    const int encrypt = std::stoi(m[1].str());
    std::string filter;
    for (PdfObject& o : objects) {
        if (o.num != encrypt) continue;
        std::smatch found;
        ASSERT_TRUE(std::regex_search(o.text, found, std::regex("/StdCF (<<[^>]*>>)"))) << o.text;
        filter = found[1].str();
        o.text = std::regex_replace(o.text, std::regex("/StdCF <<[^>]*>>"), "/StdCF 90 0 R");
    }
    ASSERT_FALSE(filter.empty());
    objects.push_back({90, 0, filter});
    std::string in = dir.file("in.pdf"), out = dir.file("out.pdf");
    write_file(in, pdf_with_xref_stream(objects, trailer));
    ASSERT_EQ(qpdf_check(in, "user").status, 0) << qpdf_check(in, "user").output;
    stamp_with_link(in, out, "user");
    EXPECT_EQ(qpdf_check(out, "user").status, 0) << qpdf_check(out, "user").output;
    expect_pages_stamped(out, {"Page one", "Page two"}, "user");
}

// An AES-256 input whose table names a wrong offset for a page: the reader
// rebuilds the table while it lists the pages, and the encryption dictionary
// it fetches afterwards comes back with its strings decrypted. The copy keeps
// the strings as the file stores them, so it opens with the password.
TEST(DamagedInputs, ARebuiltAes256InputKeepsItsEncryptionDictionary) {
    TempDir dir;
    write_file(dir.file("plain.pdf"), pdf_with_table(two_text_pages(), "/ID [<0123456789abcdef><0123456789abcdef>]"));
    std::string aes =
        qpdf_made("--encrypt user owner 256 -- --object-streams=disable", dir.file("plain.pdf"), dir.file("aes.pdf"));
    // qpdf renumbers: the second page is the object that holds "/Type /Page" last.
    std::vector<PdfObject> objects = objects_of(aes);
    int page = 0;
    for (const PdfObject& o : objects)
        if (o.text.find("/Type /Page\n") != std::string::npos || o.text.find("/Type /Page ") != std::string::npos)
            page = o.num;
    ASSERT_GT(page, 0);
    aes = entry_moved(aes, page, 3);
    std::string in = dir.file("in.pdf"), out = dir.file("out.pdf");
    write_file(in, aes);
    ASSERT_NE(qpdf_check(in, "user").output.find("reconstruct"), std::string::npos);
    stamp_with_link(in, out, "user");
    EXPECT_EQ(qpdf_check(out, "user").status, 0) << qpdf_check(out, "user").output;
    EXPECT_NE(run_command("qpdf --show-encryption --password=user " + shell_quote(out)).output.find("R = 6"),
              std::string::npos);
    expect_pages_stamped(out, {"Page one", "Page two"}, "user");
}

// A file holding a second definition of a page's content further on, whose
// table places the content rightly but names that second definition's place
// for another object: readers show the first definition until something
// makes them rebuild the table, and the second after. The file fails.
TEST(DamagedInputs, AFileWhoseRebuiltTableTakesOtherDefinitionsThanItsTableIsRefused) {
    TempDir dir;
    std::string pdf = pdf_with_table(two_text_pages());
    const size_t second = pdf.find("\n21 0 obj");
    ASSERT_NE(second, std::string::npos);
    pdf.replace(second, 9, "\n20 0 obj");
    std::string in = dir.file("in.pdf"), out = dir.file("out.pdf");
    write_file(in, pdf);
    EXPECT_NE(run_command("pdftotext -f 1 -l 1 " + shell_quote(in) + " - 2>/dev/null").output.find("Page one"),
              std::string::npos);
    expect_refused(dir, in, out,
                   "stamping failed: the file is too damaged to read: its cross-reference table must be rebuilt, and "
                   "readers show other objects for it depending on when they rebuild it");
}

// Encrypted inputs whose table the reader rebuilds, encrypted again and again
// (another /ID, and for AES another IV each time). For some ciphertexts the
// rebuilt table runs a stream on to a later stream's end, so the reader
// decrypts more than the stream's data; the copy still takes exactly the
// data, decrypted, and every attempt is stamped.
TEST(DamagedInputs, EncryptedInputsWithARebuiltTableAreStampedWhateverTheirCiphertext) {
    for (const char* kind : {"256", "128 --use-aes=y", "128 --use-aes=n"}) {
        SCOPED_TRACE(kind);
        TempDir dir;
        for (int attempt = 0; attempt < 40; attempt++) {
            char id[48];
            std::snprintf(id, sizeof id, "/ID [<%016x><%016x>]", attempt, attempt);
            write_file(dir.file("plain.pdf"), pdf_with_table(two_text_pages(), id));
            std::string pdf = qpdf_made(std::string("--encrypt user owner ") + kind + " -- --object-streams=disable",
                                        dir.file("plain.pdf"), dir.file("enc.pdf"));
            std::string in = dir.file("in.pdf"), out = dir.file("out.pdf");
            write_file(in, entry_moved(pdf, objects_of(pdf).back().num, 3));
            ToolRun run = run_pagestamp({"-i", in, "-o", out, "-n", "all", "-tt", "STAMPMARK", "-w", "user"});
            ASSERT_EQ(run.status, 0) << "attempt " << attempt << ": " << run.err;
            ASSERT_EQ(qpdf_check(out, "user").status, 0) << qpdf_check(out, "user").output;
            const std::string text = run_command("pdftotext -upw user " + shell_quote(out) + " -").output;
            for (const char* shown : {"Page one", "Page two"})
                ASSERT_NE(text.find(shown), std::string::npos) << "attempt " << attempt << ": " << text;
        }
    }
}

// An encrypted page content whose data ends in a line end and a blank right
// before "endstream" (qpdf writes no line end there), in a file whose table
// the reader rebuilds: the rebuilt table ends the data at the line end, one
// byte short of its /Length, and the reader decrypts less than the data. The
// copy decrypts the data as its /Length gives it, and the page is stamped.
// RC4 lets the last two bytes of ciphertext be set: they change only the
// last two bytes of the content, which sit in a comment.
TEST(DamagedInputs, EncryptedDataEndingInALineEndAndABlankIsDecryptedWhole) {
    TempDir dir;
    std::vector<PdfObject> objects = two_text_pages();
    objects[5].text = pdf_stream("", "BT /F1 20 Tf 30 300 Td (Page one) Tj ET\n%xx");
    write_file(dir.file("plain.pdf"), pdf_with_table(objects, "/ID [<0123456789abcdef><0123456789abcdef>]"));
    std::string pdf = qpdf_made("--encrypt user owner 128 --use-aes=n -- --object-streams=disable "
                                "--stream-data=uncompress",
                                dir.file("plain.pdf"), dir.file("enc.pdf"));
    const size_t end = pdf.find("endstream");
    ASSERT_NE(end, std::string::npos);
    pdf.replace(end - 2, 2, "\n\t");
    std::string in = dir.file("in.pdf"), out = dir.file("out.pdf");
    write_file(in, entry_moved(pdf, objects_of(pdf).back().num, 3));
    ToolRun run = run_pagestamp({"-i", in, "-o", out, "-n", "all", "-tt", "STAMPMARK", "-w", "user"});
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(qpdf_check(out, "user").status, 0) << qpdf_check(out, "user").output;
    const std::string text = run_command("pdftotext -upw user " + shell_quote(out) + " -").output;
    for (const char* shown : {"Page one", "Page two", "STAMPMARK"})
        EXPECT_NE(text.find(shown), std::string::npos) << text;
}

// One table entry a few bytes off, for an object that no page's content
// stream is (the page's font) and for one that is, under every kind of
// encryption: readers that do not rebuild the table would not find the object
// through an update chained to it, so the input is rewritten.
TEST(DamagedInputs, AMisplacedTableEntryIsFoundUnderEveryEncryption) {
    struct Kind {
        const char* name;
        std::string options;
        std::string password;
    };
    const Kind kinds[] = {{"none", "", ""},
                          {"RC4-40", "--encrypt user owner 40 --", "user"},
                          {"RC4-128", "--encrypt user owner 128 --use-aes=n --", "user"},
                          {"AES-128", "--encrypt user owner 128 --use-aes=y --", "user"},
                          {"AES-256", "--encrypt user owner 256 --", "user"}};
    for (const Kind& k : kinds) {
        TempDir dir;
        write_file(dir.file("plain.pdf"),
                   pdf_with_table(two_text_pages(), "/ID [<0123456789abcdef><0123456789abcdef>]"));
        const std::string made =
            qpdf_made(k.options + " --object-streams=disable", dir.file("plain.pdf"), dir.file("made.pdf"));
        int font = 0, content = 0;
        std::smatch m;
        for (const PdfObject& o : objects_of(made)) {
            if (o.text.find("/BaseFont /Helvetica") != std::string::npos) font = o.num;
            if (!content && std::regex_search(o.text, m, std::regex("/Contents ([0-9]+) 0 R")))
                content = std::stoi(m[1].str());
        }
        ASSERT_GT(font, 0) << k.name;
        ASSERT_GT(content, 0) << k.name;
        for (int num : {font, content}) {
            for (int by : {3, -2}) {
                SCOPED_TRACE(std::string(k.name) + ", object " + std::to_string(num) + " by " + std::to_string(by));
                std::string in = dir.file("in.pdf"), out = dir.file("out.pdf");
                write_file(in, entry_moved(made, num, by));
                stamp_with_link(in, out, k.password);
                EXPECT_EQ(qpdf_check(out, k.password).status, 0) << qpdf_check(out, k.password).output;
                expect_pages_stamped(out, {"Page one", "Page two"}, k.password);
                if (!k.password.empty()) {
                    EXPECT_EQ(occurrences(mutool_text(out, k.password), "STAMPMARK"), 2);
                }
            }
        }
    }
}

// A table whose entry for a page's content is wrong: the reader finds the
// pages but rebuilds the table for their content. An update chained to that
// table would leave readers that do not rebuild tables without the content, so
// the input is rewritten.
TEST(DamagedInputs, ContentFoundOnlyByRebuildingTheTableIsRewritten) {
    TempDir dir;
    std::string pdf = pdf_with_table(two_text_pages());
    pdf = entry_moved(pdf, 21, 3);
    std::string in = dir.file("in.pdf"), out = dir.file("out.pdf");
    write_file(in, pdf);
    ASSERT_NE(qpdf_check(in).output.find("reconstruct"), std::string::npos);
    stamp_with_link(in, out);
    EXPECT_EQ(qpdf_check(out).status, 0) << qpdf_check(out).output;
    expect_pages_stamped(out, {"Page one", "Page two"});
}

// A file with a table, whose entry for page two's box is a few bytes off, and
// a second file run on after it that defines the page tree node, page one's
// box and page three's object anew. Readers walking the pages take the first
// file's node and box (page one 712 points wide), rebuild the table at page
// two and find a stream for page three; a reader listing the pages once the
// table is rebuilt finds one page, 612 points wide. Such a file is refused
// with the reason, and nothing is written.
TEST(DamagedInputs, AFileWhosePagesReadOtherwiseOnceItsTableIsRebuiltIsRefused) {
    const auto page = [](int box, int contents) {
        return "<< /Type /Page /Parent 2 0 R /MediaBox " + std::to_string(box) + " 0 R /Contents " +
               std::to_string(contents) + " 0 R /Resources << /Font << /F1 3 0 R >> >> >>";
    };
    std::string pdf = pdf_with_table({{1, 0, "<< /Type /Catalog /Pages 2 0 R >>"},
                                      {2, 0, "<< /Type /Pages /Kids [10 0 R 11 0 R 12 0 R] /Count 3 >>"},
                                      {3, 0, kPlainHelvetica},
                                      {5, 0, "[0 0 712 792]"},
                                      {6, 0, "[0 0 300 400]"},
                                      {10, 0, page(5, 20)},
                                      {11, 0, page(6, 21)},
                                      {12, 0, page(6, 22)},
                                      {20, 0, content_showing("Page one")},
                                      {21, 0, content_showing("Page two")},
                                      {22, 0, content_showing("Page three")}});
    pdf = entry_moved(pdf, 6, 3);
    pdf += "%PDF-1.4\n2 0 obj\n<< /Type /Pages /Kids [10 0 R] /Count 1 >>\nendobj\n5 0 obj\n[0 0 612 792]\nendobj\n"
           "12 0 obj\n" +
           content_showing("Other") + "\nendobj\n";
    TempDir dir;
    const std::string in = dir.file("in.pdf"), out = dir.file("out.pdf");
    write_file(in, pdf);
    // Readers walking the pages show page one 712 points wide.
    EXPECT_NE(run_command("pdfinfo -f 1 -l 1 -box " + shell_quote(in) + " 2>/dev/null").output.find("712.00"),
              std::string::npos);
    EXPECT_NE(run_command("mutool pages " + shell_quote(in) + " 1 2>/dev/null").output.find("r=\"712\""),
              std::string::npos);
    expect_refused(dir, in, out,
                   "the file is too damaged to read: its cross-reference table must be rebuilt, and readers list other "
                   "pages for it depending on when they rebuild it");
}

// A damaged table (readers rebuild it) and a content stream whose /Length is
// wrong: the copy takes the stream as the reader recovered it, so its content
// decodes as the input's does.
TEST(DamagedInputs, AStreamWithAWrongLengthInADamagedInputDecodesInTheCopy) {
    std::string text;
    for (int line = 0; line < 40; line++)
        text += "BT /F1 8 Tf 10 " + std::to_string(10 + line * 9) + " Td (Line " + std::to_string(line) +
                " of the page) Tj ET\n";
    const std::string data = deflated(text);
    for (long delta : {-40L, -3L, 3L, 60L}) {
        SCOPED_TRACE(delta);
        std::vector<PdfObject> objects = two_text_pages();
        objects[5].text = "<< /Filter /FlateDecode /Length " + std::to_string(long(data.size()) + delta) +
                          " >>\nstream\n" + data + "\nendstream";
        std::string pdf = pdf_with_table(objects);
        // startxref names no table: readers rebuild it.
        pdf.insert(pdf.rfind("startxref\n") + 10, "9");
        TempDir dir;
        std::string in = dir.file("in.pdf"), out = dir.file("out.pdf");
        write_file(in, pdf);
        ASSERT_NE(qpdf_check(in).output.find("reconstruct"), std::string::npos);
        stamp_with_link(in, out);
        EXPECT_EQ(qpdf_check(out).status, 0) << qpdf_check(out).output;
        expect_pages_stamped(out, {"Line 39 of the page", "Page two"});
    }
}

// A cross-reference stream that places an object inside an object that is
// no object stream: that object reads as null, as qpdf reads it, and every
// page is still copied and stamped.
TEST(DamagedInputs, AnObjectPlacedInAStreamThatHoldsNoObjectsReadsAsNull) {
    std::vector<PdfObject> objects = two_text_pages();
    objects.push_back({30, 0, "<< /Title (Placed wrongly) >>"});
    std::string pdf = pdf_with_xref_stream(objects, "/Info 30 0 R");
    // The entry of object 30 becomes "compressed, in object 20 (a content stream), index 0".
    size_t data = pdf.find("stream\n", pdf.rfind("/Type /XRef")) + 7;
    const std::string entry = {'\x02', '\0', '\0', '\0', '\x14', '\0', '\0'};
    pdf.replace(data + 30 * 7, 7, entry);
    TempDir dir;
    std::string in = dir.file("in.pdf"), out = dir.file("out.pdf");
    write_file(in, pdf);
    stamp_with_link(in, out);
    EXPECT_EQ(qpdf_check(out).status, 0) << qpdf_check(out).output;
    expect_pages_stamped(out, {"Page one", "Page two"});
}

// A key that stands twice in a page dictionary: readers take one of the
// values (the last, for poppler, qpdf and mutool), and the stamped page
// keeps to it, on the update path and on the rewrite path alike.
TEST(DamagedInputs, AKeyStandingTwiceInAPageKeepsTheValueReadersTake) {
    std::vector<PdfObject> objects = two_text_pages();
    objects[3].text = text_page(20, "/Contents 21 0 R");
    for (bool stream : {false, true}) {
        SCOPED_TRACE(stream ? "rewrite path" : "update path");
        TempDir dir;
        std::string in = dir.file("in.pdf"), out = dir.file("out.pdf");
        write_file(in, stream ? pdf_with_xref_stream(objects) : pdf_with_table(objects));
        ASSERT_NE(page_text(in, 1).find("Page two"), std::string::npos) << page_text(in, 1);
        stamp_with_link(in, out);
        EXPECT_EQ(qpdf_check(out).status, 0) << qpdf_check(out).output;
        expect_pages_stamped(out, {"Page two", "Page two"});
    }
}

// A page whose own /MediaBox, /Rotate or /Resources is a value the reader
// passes over (null, a reference to null, a malformed box) takes them from
// its parent, as does a page without /Parent from the tree that lists it.
// Written anew below a leaf of the update's page tree, or copied on the
// rewrite path, it keeps its size, rotation and fonts.
TEST(DamagedInputs, PageAttributesPassedOverKeepTheInheritedOnes) {
    const std::string root =
        "<< /Type /Pages /Kids [10 0 R 11 0 R 12 0 R 13 0 R] /Count 4 /MediaBox [0 0 300 400] /Rotate 90 "
        "/Resources << /Font << /F1 3 0 R >> >> >>";
    auto page = [](int contents, const std::string& own) {
        return "<< /Type /Page /Parent 2 0 R /Contents " + std::to_string(contents) + " 0 R " + own + " >>";
    };
    const std::vector<PdfObject> objects = {{1, 0, "<< /Type /Catalog /Pages 2 0 R >>"},
                                            {2, 0, root},
                                            {3, 0, kPlainHelvetica},
                                            {4, 0, "null"},
                                            {10, 0, page(20, "/MediaBox null /Rotate null /Resources null")},
                                            {11, 0, page(21, "/MediaBox 4 0 R /Rotate 4 0 R /Resources 4 0 R")},
                                            {12, 0, page(22, "/MediaBox [0 0 0 0] /Rotate /R /Resources [1]")},
                                            // No /Parent leads up to what this page inherits.
                                            {13, 0, "<< /Type /Page /Contents 23 0 R >>"},
                                            {20, 0, content_showing("Page one")},
                                            {21, 0, content_showing("Page two")},
                                            {22, 0, content_showing("Page three")},
                                            {23, 0, content_showing("Page four")}};
    const std::vector<std::string> texts = {"Page one", "Page two", "Page three", "Page four"};
    for (bool stream : {false, true}) {
        for (const char* pages : {"all", "first"}) {
            SCOPED_TRACE(std::string(stream ? "rewrite path" : "update path") + ", pages " + pages);
            TempDir dir;
            std::string in = dir.file("in.pdf"), out = dir.file("out.pdf");
            write_file(in, stream ? pdf_with_xref_stream(objects) : pdf_with_table(objects));
            ToolRun run = run_pagestamp({"-i", in, "-o", out, "-n", pages, "-tt", "STAMPMARK"});
            ASSERT_EQ(run.status, 0) << run.err;
            const std::vector<PageBoxes> before = page_boxes(in), after = page_boxes(out);
            ASSERT_EQ(after.size(), 4u);
            for (size_t i = 0; i < after.size(); i++) {
                SCOPED_TRACE("page " + std::to_string(i + 1));
                EXPECT_EQ(before[i].media[2], 300);
                EXPECT_EQ(before[i].rotate, 90);
                EXPECT_EQ(after[i].media[2], 300);
                EXPECT_EQ(after[i].media[3], 400);
                EXPECT_EQ(after[i].rotate, 90);
                const std::string shown = page_text(out, int(i) + 1);
                EXPECT_NE(shown.find(texts[i]), std::string::npos) << shown;
                EXPECT_EQ(shown.find("STAMPMARK") != std::string::npos, i == 0 || std::string(pages) == "all") << shown;
            }
        }
    }
}

// Content that refers to an object which is no stream shows nothing, and
// poppler draws nothing at all of a page whose content array holds one: such
// references are dropped from the stamped page's content, which keeps the
// streams it has and shows the stamp.
TEST(DamagedInputs, ContentReferringToObjectsThatAreNoStreamsLeavesTheStampShown) {
    std::vector<PdfObject> objects = two_text_pages();
    objects[3].text = "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 300 400] /Contents [20 0 R 30 0 R] "
                      "/Resources << /Font << /F1 3 0 R >> >> >>";
    objects[4].text = "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 300 400] /Contents 31 0 R >>";
    objects.push_back({30, 0, "<< /Length 5 >>"});
    objects.push_back({31, 0, "42"});
    for (bool stream : {false, true}) {
        SCOPED_TRACE(stream ? "rewrite path" : "update path");
        TempDir dir;
        std::string in = dir.file("in.pdf"), out = dir.file("out.pdf");
        write_file(in, stream ? pdf_with_xref_stream(objects) : pdf_with_table(objects));
        stamp_with_link(in, out);
        EXPECT_EQ(qpdf_check(out).status, 0) << qpdf_check(out).output;
        expect_pages_stamped(out, {"Page one", ""});
    }
}

// A content stream that the reader cannot read (its /Length is negative) is
// lost to the rewritten copy, which then does not refer to it: poppler would
// draw nothing of a page whose content array names what is no stream.
TEST(DamagedInputs, AContentStreamTheReaderCannotReadIsLeftOutOfTheRewrittenCopy) {
    std::vector<PdfObject> objects = two_text_pages();
    objects[3].text = "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 300 400] /Contents [20 0 R 32 0 R] "
                      "/Resources << /Font << /F1 3 0 R >> >> >>";
    objects[4].text = text_page(32);
    objects.push_back({32, 0, "<< /Length -1 >>\nstream\nBT /F1 20 Tf 30 200 Td (Unread) Tj ET\nendstream"});
    TempDir dir;
    std::string in = dir.file("in.pdf"), out = dir.file("out.pdf");
    write_file(in, pdf_with_xref_stream(objects));
    stamp_with_link(in, out);
    EXPECT_EQ(qpdf_check(out).status, 0) << qpdf_check(out).output;
    expect_pages_stamped(out, {"Page one", ""});
}

}  // namespace

// The data of every stream of a file the tool wrote (each between "stream"
// CR LF and CR LF "endstream") that holds the keywords which end a stream or
// an object: data that ran on into what followed it in the input.
std::vector<std::string> streams_running_on(const std::string& pdf) {
    std::vector<std::string> found;
    for (size_t at = pdf.find("stream\r\n"); at != std::string::npos; at = pdf.find("stream\r\n", at + 1)) {
        const size_t end = pdf.find("\r\nendstream", at);
        if (end == std::string::npos) break;
        const std::string data = pdf.substr(at + 8, end - at - 8);
        if (data.find("endstream") != std::string::npos || data.find("endobj") != std::string::npos)
            found.push_back(data.substr(0, 80));
        at = end;
    }
    return found;
}

// A content stream whose /Length cannot be trusted (it names the stream
// itself or no integer, is too short or beyond the file), in a
// file that is rewritten (a cross-reference stream, or a table that readers
// rebuild): the reader library takes in what follows the data, up to some
// later keyword or another stream's end, where the copy takes the data up to
// its "endstream". The copy holds exactly the data, and decodes as the input does.
TEST(DamagedInputs, AStreamWhoseLengthCannotBeTrustedIsCopiedUpToItsEndstream) {
    std::string text;
    for (int line = 0; line < 42; line++)
        text += "BT /F1 8 Tf 10 " + std::to_string(10 + line * 9) + " Td (Line " + std::to_string(line) +
                " of the page) Tj ET\n";
    const std::string data = deflated(text);
    const std::string size = std::to_string(data.size());
    struct Case {
        const char* length;  // the /Length entry
        const char* end;     // what follows the data
    };
    const Case cases[] = {
        {"/Length 20 0 R", "\nendstream"}, {"/Length 20 0 R", "endstream"},     {"/Length 30 0 R", "\r\nendstream"},
        {"/Length 3", "\nendstream"},      {"/Length 99999999", "\nendstream"}, {"", "\rendstream"},
    };
    for (const Case& c : cases) {
        for (bool damagedTable : {false, true}) {
            SCOPED_TRACE(std::string(c.length) + (damagedTable ? ", damaged table" : ", cross-reference stream") +
                         ", followed by " + c.end);
            std::vector<PdfObject> objects = two_text_pages();
            objects[5].text = std::string("<< ") + c.length + " /Filter /FlateDecode >>\nstream\n" + data + c.end;
            objects.push_back({30, 0, "(no number)"});
            std::string pdf = damagedTable ? pdf_with_table(objects) : pdf_with_xref_stream(objects);
            // startxref names no table: readers rebuild it.
            if (damagedTable) pdf.insert(pdf.rfind("startxref\n") + 10, "9");
            TempDir dir;
            std::string in = dir.file("in.pdf"), out = dir.file("out.pdf");
            write_file(in, pdf);
            stamp_with_link(in, out);
            EXPECT_EQ(qpdf_check(out).status, 0) << qpdf_check(out).output;
            const std::string written = read_file(out);
            EXPECT_NE(written.find("stream\r\n" + data + "\r\nendstream"), std::string::npos);
            EXPECT_EQ(streams_running_on(written), std::vector<std::string>());
            expect_pages_stamped(out, {"Line 41 of the page", "Page two"});
        }
    }
}

// A stream whose /Length cannot be trusted and whose data no "endstream"
// ends before the next object: what belongs to it cannot be told, and the
// file fails with the reason, leaving nothing behind.
TEST(DamagedInputs, AStreamWithNeitherATrustedLengthNorAnEndstreamFailsTheFile) {
    std::vector<PdfObject> objects = two_text_pages();
    objects[5].text = "<< /Length 20 0 R >>\nstream\nBT /F1 20 Tf 30 300 Td (Page one) Tj ET\n";
    TempDir dir;
    std::string in = dir.file("in.pdf"), out = dir.file("out.pdf");
    write_file(in, pdf_with_xref_stream(objects));
    expect_refused(dir, in, out,
                   "stamping failed: page 1 cannot be copied: the data of stream object 20 cannot be told from what "
                   "follows it (its /Length is wrong and no endstream ends it)");
}

// A damaged file (its table is rebuilt) of `pages` pages whose page objects
// hold an array (or are a dictionary) that is never closed: each runs on into
// the objects after it, up to the end of the file, for the reader.
std::string pages_running_on(int pages, bool array) {
    std::vector<PdfObject> objects = {{1, 0, "<< /Type /Catalog /Pages 2 0 R >>"}, {3, 0, kPlainHelvetica}};
    std::string kids;
    for (int i = 0; i < pages; i++) {
        const int page = 10 + 2 * i;
        kids += std::to_string(page) + " 0 R ";
        const std::string contents = " /Contents " + std::to_string(page + 1) + " 0 R";
        objects.push_back({page, 0,
                           array ? "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 300 400" + contents +
                                       " /Resources << /Font << /F1 3 0 R >> >> >>"
                                 : "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 300 400]" + contents +
                                       " /Resources << /Font << /F1 3 0 R >> >>"});
        objects.push_back({page + 1, 0, content_showing("Page " + std::to_string(i + 1))});
    }
    objects.push_back({2, 0, "<< /Type /Pages /Kids [" + kids + "] /Count " + std::to_string(pages) + " >>"});
    std::string pdf = pdf_with_table(objects);
    pdf.insert(pdf.rfind("startxref\n") + 10, "9");
    return pdf;
}

// Objects whose arrays or dictionaries are not closed make the reader parse
// on to the end of the file each time it reads one: a file of many of them
// would cost time and memory that grow with the square of its size, so it is
// refused at once with the reason. A file with a few of them is stamped.
TEST(DamagedInputs, AFileOfManyObjectsRunningOnIsRefusedAndOneOfAFewIsStamped) {
    for (bool array : {true, false}) {
        SCOPED_TRACE(array ? "arrays not closed" : "dictionaries not closed");
        TempDir dir;
        std::string in = dir.file("in.pdf"), out = dir.file("out.pdf");
        write_file(in, pages_running_on(400, array));
        expect_refused(dir, in, out,
                       "the file is too damaged to read: many of its objects run on into the rest of the file (arrays "
                       "or dictionaries not closed)");
    }
    {
        TempDir dir;
        std::string in = dir.file("in.pdf"), out = dir.file("out.pdf");
        write_file(in, pages_running_on(3, true));
        ToolRun run = run_pagestamp({"-i", in, "-o", out, "-n", "all", "-tt", "STAMPMARK"});
        EXPECT_EQ(run.status, 0) << run.err;
        EXPECT_EQ(qpdf_check(out).status, 0) << qpdf_check(out).output;
        EXPECT_EQ(occurrences(mutool_text(out), "STAMPMARK"), 3);
    }
}

// A page naming an object numbered past the table (as in a damaged linearized
// file whose later section has no /Size) that the file holds: poppler rebuilds
// the table and draws it, other readers read null. The file is rewritten from
// the rebuilt table, so the stamped page keeps what poppler drew; an update
// would drop the content or number a new object with the held object's number.
TEST(DamagedInputs, APageNamingAnObjectPastTheTableThatTheFileHoldsKeepsIt) {
    const std::string resources = "/Resources << /Font << /F1 3 0 R >> >>";
    const struct {
        const char* name;
        std::string page;
        std::vector<PdfObject> listed, held;
    } cases[] = {
        {"a content stream", "/Contents 40 0 R " + resources, {}, {{40, 0, content_showing("Page two")}}},
        {"in the page's content array", "/Contents [40 0 R] " + resources, {}, {{40, 0, content_showing("Page two")}}},
        {"in a content array object",
         "/Contents 30 0 R " + resources,
         {{30, 0, "[40 0 R]"}},
         {{40, 0, content_showing("Page two")}}},
        {"under the number an update takes next",
         "/Contents 22 0 R " + resources,
         {},
         {{22, 0, content_showing("Page two")}}},
        {"the page's font", "/Contents 21 0 R /Resources << /Font << /F1 23 0 R >> >>", {}, {{23, 0, kPlainHelvetica}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<PdfObject> objects = two_text_pages();
        objects[4].text = "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 300 400] " + c.page + " >>";
        objects.insert(objects.end(), c.listed.begin(), c.listed.end());
        std::string pdf = pdf_with_table(objects);
        // The held objects stand before the table, which does not list them.
        std::string held;
        for (const PdfObject& o : c.held) held += std::to_string(o.num) + " 0 obj\n" + o.text + "\nendobj\n";
        const size_t table = pdf.rfind("\nxref\n") + 1;
        pdf.insert(table, held);
        const size_t startxref = pdf.rfind("startxref\n") + 10;
        pdf.replace(startxref, pdf.find('\n', startxref) - startxref, std::to_string(table + held.size()));
        TempDir dir;
        std::string in = dir.file("in.pdf"), out = dir.file("out.pdf");
        write_file(in, pdf);
        ASSERT_NE(page_text(in, 2).find("Page two"), std::string::npos);
        stamp_with_link(in, out);
        EXPECT_EQ(qpdf_check(out).status, 0) << qpdf_check(out).output;
        expect_pages_stamped(out, {"Page one", "Page two"});
        EXPECT_EQ(occurrences(mutool_text(out), "Page two"), 1);
    }
}

// A file of a few kilobytes that numbers its objects in the millions (its
// /Size, or the header of an object in a file whose table is rebuilt) would
// make the reader keep a table slot for each and, with a damaged stream to
// look past, walk them all again and again: half a gigabyte and half a
// minute. It is refused at once with the reason, damaged stream or not. A
// /Size somewhat past the objects is stamped.
TEST(DamagedInputs, AFileNumberingItsObjectsFarPastItsSizeIsRefused) {
    std::vector<PdfObject> objects = two_text_pages();
    objects.push_back({4, 0, "<< /Title (T) /Length 5 >>\nstream\n(((( <<<< [[[[ ]]]] (((("});
    const std::string table = pdf_with_table(objects, "/Info 4 0 R");
    const std::string stream = pdf_with_xref_stream(objects, "/Info 4 0 R");
    std::string rebuilt = pdf_with_table(objects);
    rebuilt.insert(rebuilt.rfind("startxref\n") + 10, "9");
    const auto sized = [](std::string pdf, const std::string& size) {
        const size_t at = pdf.rfind("/Size ");
        const size_t end = pdf.find_first_not_of("0123456789", at + 6);
        return pdf.replace(at + 6, end - at - 6, size);
    };
    const struct {
        const char* name;
        std::string pdf;
    } refused[] = {
        {"a trailer's /Size", sized(table, "11000006")},
        {"a trailer's /Size in a file otherwise sound", sized(pdf_with_table(two_text_pages()), "8388608")},
        {"a cross-reference stream's /Size", sized(stream, "11000006")},
        {"an object header", rebuilt + "11000000 0 obj\n<< >>\nendobj\n"},
    };
    for (const auto& c : refused) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        const std::string in = dir.file("in.pdf"), out = dir.file("out.pdf");
        write_file(in, c.pdf);
        expect_refused(dir, in, out,
                       "the file is too damaged to read: it numbers its objects far past what a file of its size can "
                       "hold");
    }
    TempDir dir;
    const std::string in = dir.file("in.pdf"), out = dir.file("out.pdf");
    write_file(in, sized(table, "60000"));
    ToolRun run = run_pagestamp({"-i", in, "-o", out, "-n", "all", "-tt", "STAMPMARK"});
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(qpdf_check(out).status, 0) << qpdf_check(out).output;
    EXPECT_EQ(occurrences(mutool_text(out), "STAMPMARK"), 2);
}

// A damaged file naming a node of its page tree as a page's resources (or as
// a font): readers draw the page with what that dictionary holds. The copy the
// rewrite makes keeps it for them there, without the tree keys, on both paths.
TEST(DamagedInputs, APageTreeNodeNamedAsResourcesOrAFontKeepsWhatItHolds) {
    const struct {
        const char* name;
        std::string root, page;
    } cases[] = {
        {"the resources", "<< /Type /Pages /Kids [10 0 R 11 0 R] /Count 2 /Font << /F1 3 0 R >> >>",
         "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 300 400] /Contents 20 0 R /Resources 2 0 R >>"},
        {"a font", "<< /Type /Pages /Kids [10 0 R 11 0 R] /Count 2 /Subtype /Type1 /BaseFont /Helvetica >>",
         "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 300 400] /Contents 20 0 R /Resources << /Font << /F1 2 0 R "
         ">> >> >>"},
    };
    for (const auto& c : cases) {
        for (bool stream : {false, true}) {
            SCOPED_TRACE(std::string(c.name) + (stream ? ", cross-reference stream" : ", table"));
            std::vector<PdfObject> objects = two_text_pages();
            objects[1].text = c.root;
            objects[3].text = c.page;
            TempDir dir;
            const std::string in = dir.file("in.pdf"), out = dir.file("out.pdf");
            write_file(in, stream ? pdf_with_xref_stream(objects) : pdf_with_table(objects));
            ASSERT_NE(page_text(in, 1).find("Page one"), std::string::npos);
            stamp_with_link(in, out);
            EXPECT_EQ(qpdf_check(out).status, 0) << qpdf_check(out).output;
            expect_pages_stamped(out, {"Page one", "Page two"});
            EXPECT_NE(mutool_text(out).find("Page one"), std::string::npos);
        }
    }
}

// A linearized file is read by its linearization dictionary, which places
// the main table's entries; an update makes the file read section by section
// down its /Prev chain. Where the chain leaves that table out (the first-page
// section lost its /Prev), the other pages would lose their content; where an
// entry of the free list is written wrongly, readers would rebuild the
// update's table. Both are rewritten; an intact linearized file takes an
// update.
TEST(DamagedInputs, ALinearizedFileReadOtherwiseThanByItsPrevChainIsRewritten) {
    const struct {
        const char* name;
        std::string from, to;  // the first `from` in the file becomes `to`, as long
    } cases[] = {
        {"the first-page section without /Prev", "/Prev ", "      "},
        {"a free entry written wrongly", "65535 f", "6~535 f"},
        {"intact", "", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const bool damaged = !c.from.empty();
        TempDir dir;
        const std::string plain = dir.file("plain.pdf"), in = dir.file("in.pdf"), out = dir.file("out.pdf");
        write_file(plain, pdf_with_table(two_text_pages()));
        ASSERT_EQ(run_command("qpdf --linearize --object-streams=disable " + shell_quote(plain) + " " + shell_quote(in))
                      .status,
                  0);
        std::string pdf = read_file(in);
        if (damaged) {
            size_t at = pdf.find(c.from);
            ASSERT_NE(at, std::string::npos);
            pdf.replace(at, c.from.size(), c.to);
            // The offset after /Prev goes with it.
            if (c.from == "/Prev ")
                for (at += c.to.size(); at < pdf.size() && pdf[at] >= '0' && pdf[at] <= '9'; at++) pdf[at] = ' ';
            write_file(in, pdf);
        }
        ASSERT_NE(page_text(in, 2).find("Page two"), std::string::npos);
        ToolRun run = run_pagestamp({"-i", in, "-o", out, "-n", "all", "-tt", "STAMPMARK"});
        ASSERT_EQ(run.status, 0) << run.err;
        EXPECT_EQ(qpdf_check(out).status, 0) << qpdf_check(out).output;
        for (const auto& [page, text] : {std::pair{1, "Page one"}, std::pair{2, "Page two"}}) {
            const std::string shown = page_text(out, page);
            EXPECT_NE(shown.find(text), std::string::npos) << shown;
            EXPECT_NE(shown.find("STAMPMARK"), std::string::npos) << shown;
        }
        EXPECT_EQ(occurrences(mutool_text(out), "Page two"), 1);
        EXPECT_EQ(read_file(out).compare(0, pdf.size(), pdf) == 0, !damaged) << "an update only of the intact file";
    }
}

// A damaged file whose /Info names a page's content stream: the update
// writes its document information under a number of its own and leaves the
// stream to the page. (An /Info naming the catalog or a page fails the file,
// see the page tree tests.)
TEST(DamagedInputs, AnInfoNamingAPagesContentLeavesItToThePage) {
    TempDir dir;
    const std::string in = dir.file("in.pdf"), out = dir.file("out.pdf");
    write_file(in, pdf_with_table(two_text_pages(), "/Info 20 0 R"));
    stamp_with_link(in, out);
    EXPECT_EQ(qpdf_check(out).status, 0) << qpdf_check(out).output;
    expect_pages_stamped(out, {"Page one", "Page two"});
    const std::string shown = run_command("pdfinfo " + shell_quote(out)).output;
    EXPECT_NE(shown.find("ModDate:"), std::string::npos) << shown;
}
