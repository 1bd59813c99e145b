// Inputs and option values at the edges of what the format and the int range
// allow: references with generations beyond 65535, a trailer /Size beyond what
// readers take, pages whose contents name a freed object, page boxes and
// stamps beyond the int range, and an output that cannot be written whole.
// Each is stamped correctly or fails its file with a message; none is
// reported as stamped while broken.
#include <gtest/gtest.h>

#include <algorithm>
#include <regex>
#include <string>
#include <vector>

#include "support/fixtures.h"
#include "support/made_inputs.h"
#include "support/tool.h"

namespace {

const char kStamp[] = "EDGEMARK";

std::string listing(const TempDir& dir) { return run_command("ls -A " + shell_quote(dir.path())).output; }

std::string shown_text(const std::string& words) { return "BT /F1 18 Tf 40 300 Td (" + words + ") Tj ET"; }

// One page of 300 x 400 points whose dictionary holds `page_entries`, its
// content "OWNTEXT" in object 4 and its font in object 5.
std::vector<PdfObject> one_page(const std::string& page_entries) {
    return {{1, 0, "<< /Type /Catalog /Pages 2 0 R >>"},
            {2, 0, "<< /Type /Pages /Kids [3 0 R] /Count 1 >>"},
            {3, 0, "<< /Type /Page " + page_entries + " /Resources << /Font << /F1 5 0 R >> >> >>"},
            {4, 0, pdf_stream("", shown_text("OWNTEXT"))},
            {5, 0, kPlainHelvetica}};
}

// The trailer's /Size of a written file replaced by another value.
std::string with_size(std::string pdf, const std::string& size) {
    return std::regex_replace(pdf, std::regex("/Size [0-9]+"), "/Size " + size);
}

long long last_startxref(const std::string& bytes) {
    size_t at = bytes.rfind("startxref");
    return at == std::string::npos ? -1 : std::atoll(bytes.c_str() + at + 9);
}

// The /Size of the newest trailer.
long long last_size(const std::string& bytes) {
    size_t trailer = bytes.rfind("trailer");
    size_t at = trailer == std::string::npos ? trailer : bytes.find("/Size", trailer);
    return at == std::string::npos ? -1 : std::atoll(bytes.c_str() + at + 5);
}

std::string stamped_page_text(const std::string& output) { return page_text(output, 1); }

// References whose generation is above 65535 name no object; the page that
// holds them is written back whole, with its own text and the stamp.
TEST(HostileInputs, GenerationsAbove65535) {
    const std::vector<std::string> entries = {
        "/Parent 2 65536 R /MediaBox [0 0 300 400] /Contents 4 0 R",
        "/MediaBox [0 0 300 400] /Contents 4 0 R /Annots 9 70000 R /Parent 2 0 R",
    };
    for (const std::string& page : entries) {
        TempDir dir;
        std::string input = dir.file("in.pdf");
        write_file(input, pdf_with_table(one_page(page)));
        std::string output = dir.file("out.pdf");
        ToolRun run =
            run_pagestamp({"-i", input, "-o", output, "-n", "all", "-tt", kStamp, "-tcw", "http://a.example"});
        ASSERT_EQ(0, run.status) << page << ": " << run.err;
        std::string text = stamped_page_text(output);
        EXPECT_NE(std::string::npos, text.find("OWNTEXT")) << page << ": " << text;
        EXPECT_NE(std::string::npos, text.find(kStamp)) << page << ": " << text;
        std::string bytes = read_file(output);
        std::string update = bytes.substr(read_file(input).size());
        EXPECT_EQ(std::string::npos, update.find("65536 R")) << page;
        EXPECT_EQ(std::string::npos, update.find("70000 R")) << page;
        EXPECT_EQ(1u, url_lines(output).size()) << page;
        CommandResult check = qpdf_check(output);
        EXPECT_EQ(0, check.status) << page << ": " << check.output;
    }
}

// The new objects follow the highest object the input has, whatever its
// trailer's /Size claims: past the reader's integers, or a million.
TEST(HostileInputs, TrailerSizeBeyondWhatReadersTake) {
    for (const char* size : {"3000000000", "9223372036854775807", "4294967302", "1048576"}) {
        TempDir dir;
        std::string input = dir.file("in.pdf");
        write_file(input,
                   with_size(pdf_with_table(one_page("/Parent 2 0 R /MediaBox [0 0 300 400] /Contents 4 0 R")), size));
        std::string output = dir.file("out.pdf");
        ToolRun run = run_pagestamp({"-i", input, "-o", output, "-n", "all", "-tt", kStamp});
        ASSERT_EQ(0, run.status) << size << ": " << run.err;
        long long newSize = last_size(read_file(output));
        EXPECT_GT(newSize, 6) << size;
        EXPECT_LT(newSize, 100) << size;
        EXPECT_NE(std::string::npos, stamped_page_text(output).find(kStamp)) << size;
        CommandResult check = qpdf_check(output);
        EXPECT_EQ(0, check.status) << size << ": " << check.output;
    }
}

// A page whose /Contents names an object that the input's last update freed
// while the file still holds it: poppler rebuilds the table and draws it,
// qpdf and MuPDF take the reference as null. The copy follows poppler (see
// the README's limits): the output is clean (no reference to a free object),
// and the page keeps its own content and the freed object's, which every
// reader then draws.
TEST(HostileInputs, ContentsNamingAFreedObject) {
    for (const char* contents : {"[4 0 R 6 0 R]", "[6 0 R 4 0 R]", "6 0 R"}) {
        TempDir dir;
        std::vector<PdfObject> objects =
            one_page(std::string("/Parent 2 0 R /MediaBox [0 0 300 400] /Contents ") + contents);
        objects.push_back({6, 0, pdf_stream("", shown_text("FREEDTEXT"))});
        std::string pdf = pdf_with_table(objects);
        // An update that frees object 6 (its next generation is 1).
        long long prev = last_startxref(pdf);
        size_t xref = pdf.size();
        pdf += "xref\n0 1\n0000000006 65535 f \n6 1\n0000000000 00001 f \ntrailer\n<< /Size 7 /Root 1 0 R /Prev " +
               std::to_string(prev) + " >>\nstartxref\n" + std::to_string(xref) + "\n%%EOF\n";
        std::string input = dir.file("in.pdf");
        write_file(input, pdf);
        // A lone reference to the freed object reads as no content: that input is clean.
        if (std::string(contents) == "6 0 R") {
            ASSERT_EQ(0, qpdf_check(input).status) << qpdf_check(input).output;
        }

        std::string output = dir.file("out.pdf");
        ToolRun run = run_pagestamp({"-i", input, "-o", output, "-n", "all", "-tt", kStamp});
        ASSERT_EQ(0, run.status) << contents << ": " << run.err;
        CommandResult check = qpdf_check(output);
        EXPECT_EQ(0, check.status) << contents << ": " << check.output;
        std::string text = stamped_page_text(output);
        EXPECT_NE(std::string::npos, text.find(kStamp)) << contents;
        EXPECT_EQ(std::string(contents) != "6 0 R", text.find("OWNTEXT") != std::string::npos) << contents;
        EXPECT_NE(std::string::npos, page_text(input, 1).find("FREEDTEXT")) << contents;
        EXPECT_NE(std::string::npos, text.find("FREEDTEXT")) << contents;
    }
}

// Stamps and offsets near the int range, with and without rotation, on an
// ordinary page: what lands beyond the largest integer of the format fails the
// file with a message; what stays within is stamped.
TEST(HostileInputs, ValuesNearTheIntRange) {
    TempDir dir;
    std::string input = dir.file("in.pdf");
    write_fixture_pdf(input, 1);
    std::string image = dir.file("logo.png");
    write_test_image(image, 8, 8, "red");
    const std::string big = "2147483647";
    const std::vector<std::vector<std::string>> refused = {
        {"-mi", image, "-ms", big + "x" + big},
        {"-mi", image, "-ms", big + "x" + big, "-mr", "45"},
        {"-mi", image, "-mx", big},
        {"-mi", image, "-mx", big, "-mr", "90"},
        {"-tt", kStamp, "-tx", big},
        {"-tt", kStamp, "-tx", big, "-tr", "30"},
        {"-tt", kStamp, "-tfs", big},
        {"-le", "100", "-lx", big},
        {"-le", "100", "-lx", big, "-lr", "90"},
    };
    for (const std::vector<std::string>& stamp : refused) {
        std::string label;
        for (const std::string& word : stamp) label += word + " ";
        std::string output = dir.file("out.pdf");
        std::vector<std::string> args = {"-i", input, "-o", output, "-n", "all"};
        args.insert(args.end(), stamp.begin(), stamp.end());
        ToolRun run = run_pagestamp(args);
        EXPECT_EQ(1, run.status) << label << run.err;
        EXPECT_EQ(0u, run.err.find("pagestamp: " + input + ": stamp 1 (")) << label << run.err;
        EXPECT_NE(std::string::npos, run.err.find("cannot be drawn: the stamp would lie beyond 2147483647 points"))
            << label << run.err;
        EXPECT_FALSE(file_exists(output)) << label;
    }
    const std::vector<std::vector<std::string>> stamped = {
        {"-tt", kStamp, "-ty", big},
        {"-tt", kStamp, "-tx", "-2147483648", "-tr", "-2147483648"},
        {"-le", "100", "-lw", "100000"},
        {"-mi", image, "-ms", "100000x100000", "-mr", "45"},
    };
    for (const std::vector<std::string>& stamp : stamped) {
        std::string output = dir.file("ok.pdf");
        std::vector<std::string> args = {"-i", input, "-o", output, "-n", "all"};
        args.insert(args.end(), stamp.begin(), stamp.end());
        ToolRun run = run_pagestamp(args);
        EXPECT_EQ(0, run.status) << stamp[0] << " " << stamp[1] << ": " << run.err;
        EXPECT_EQ(0, qpdf_check(output).status) << stamp[0];
    }
}

// A page box beyond the int range cannot be placed on: the file fails with a
// message instead of a stamp landing somewhere else.
TEST(HostileInputs, PageBoxesBeyondTheIntRange) {
    for (const char* box : {"[0 0 3000000000 400]", "[-3000000000 0 300 400]", "[0 0 300 2147483648.5]"}) {
        TempDir dir;
        std::string input = dir.file("in.pdf");
        write_file(input, pdf_with_table(one_page(std::string("/Parent 2 0 R /Contents 4 0 R /MediaBox ") + box)));
        std::string output = dir.file("out.pdf");
        for (const char* kind : {"-tt", "-le"}) {
            ToolRun run = run_pagestamp({"-i", input, "-o", output, "-n", "all", kind, "50"});
            EXPECT_EQ(1, run.status) << box << " " << kind << ": " << run.err;
            EXPECT_NE(std::string::npos, run.err.find("cannot be drawn: the page box lies beyond 2147483647 points"))
                << box << " " << kind << ": " << run.err;
            EXPECT_FALSE(file_exists(output)) << box;
        }
    }
}

// A write that fails names the system's reason, leaves no output and no
// temporary file, and keeps an older output as it was.
TEST(HostileInputs, FailedWriteNamesTheSystemsReason) {
    TempDir dir;
    std::string input = dir.file("in.pdf");
    write_fixture_pdf(input, 60);
    std::string output = dir.file("out.pdf");
    write_file(output, "older output");
    size_t input_size = read_file(input).size();
    // Files may grow to a few KB beyond the input: its copy fits, its update not.
    size_t blocks = input_size / 1024 + 3;
    std::string command = "ulimit -f " + std::to_string(blocks) + "; trap '' XFSZ; exec " + shell_quote(PAGESTAMP_BIN) +
                          " -i " + shell_quote(input) + " -o " + shell_quote(output) + " -n all -tt " + kStamp +
                          " 2>&1";
    CommandResult run = run_command("bash -c " + shell_quote(command));
    EXPECT_NE(0, run.status) << run.output;
    EXPECT_NE(std::string::npos, run.output.find("pagestamp: " + input + ": ")) << run.output;
    EXPECT_NE(std::string::npos, run.output.find("File too large")) << run.output;
    EXPECT_EQ(std::string::npos, run.output.find("cannot be stamped")) << run.output;
    EXPECT_EQ("older output", read_file(output));
    EXPECT_EQ("in.pdf\nout.pdf\n", listing(dir));
}

}  // namespace

// On the rewrite path (an input with object streams) a failed write of the
// rewritten copy, or of the update appended to it, names the system's reason
// too and leaves the output and the folder as they were.
TEST(HostileInputs, FailedWriteOfTheRewrittenCopyNamesTheSystemsReason) {
    TempDir made;
    std::string plain = made.file("plain.pdf");
    write_fixture_pdf(plain, 60);
    TempDir dir;
    std::string input = dir.file("in.pdf");
    qpdf_object_streams(plain, input);
    // An unlimited run shows how large the rewritten copy and the output are.
    std::string whole = made.file("whole.pdf");
    ASSERT_EQ(0, run_pagestamp({"-i", input, "-o", whole, "-n", "all", "-tt", kStamp}).status);
    std::string written = read_file(whole);
    size_t copy_size = written.find("%%EOF") + 5;
    size_t input_size = read_file(input).size();
    ASSERT_LT(input_size + 4096, copy_size);
    ASSERT_LT(copy_size + 4096, written.size());
    struct Case {
        const char* what;
        size_t blocks;  // of 1024 bytes: the largest file the run may write
    };
    const Case cases[] = {{"the rewritten copy", input_size / 1024 + 2}, {"its update", copy_size / 1024 + 2}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::string output = dir.file("out.pdf");
        write_file(output, "older output");
        std::string command = "ulimit -f " + std::to_string(c.blocks) + "; trap '' XFSZ; exec " +
                              shell_quote(PAGESTAMP_BIN) + " -i " + shell_quote(input) + " -o " + shell_quote(output) +
                              " -n all -tt " + kStamp + " 2>&1";
        CommandResult run = run_command("bash -c " + shell_quote(command));
        EXPECT_NE(0, run.status) << run.output;
        EXPECT_NE(std::string::npos, run.output.find("pagestamp: " + input + ": ")) << run.output;
        EXPECT_NE(std::string::npos, run.output.find("File too large")) << run.output;
        EXPECT_EQ("older output", read_file(output));
        EXPECT_EQ("in.pdf\nout.pdf\n", listing(dir));
    }
}

// However much of the output a full disk (here: the file size limit) lets
// the run write, and whichever thread meets it first (the input's copy, the
// rewritten copy, the update), the file fails with one message that names
// the output and the system's reason, and leaves the folder as it was.
TEST(HostileInputs, AFullDiskGivesOneMessageWhicheverWriteMeetsIt) {
    TempDir made;
    std::string plain = made.file("plain.pdf");
    write_fixture_pdf(plain, 60);
    std::string streams = made.file("streams.pdf");
    qpdf_object_streams(plain, streams);
    for (const std::string& source : {plain, streams}) {
        TempDir dir;
        std::string input = dir.file("in.pdf");
        write_file(input, read_file(source));
        std::string whole = made.file("whole.pdf");
        ASSERT_EQ(0, run_pagestamp({"-i", input, "-o", whole, "-n", "all", "-tt", kStamp}).status);
        const size_t low = read_file(input).size() / 1024 - 2, high = read_file(whole).size() / 1024;
        for (size_t blocks = low; blocks < high; blocks++) {
            SCOPED_TRACE(source + ", at most " + std::to_string(blocks) + " KB");
            std::string output = dir.file("out.pdf");
            std::string command = "ulimit -f " + std::to_string(blocks) + "; trap '' XFSZ; exec " +
                                  shell_quote(PAGESTAMP_BIN) + " -i " + shell_quote(input) + " -o " +
                                  shell_quote(output) + " -n all -tt " + kStamp + " 2>&1 >/dev/null";
            CommandResult run = run_command("bash -c " + shell_quote(command));
            EXPECT_EQ(1, run.status) << run.output;
            EXPECT_EQ("pagestamp: " + input + ": cannot write " + output + ": File too large\n", run.output);
            EXPECT_EQ("in.pdf\n", listing(dir));
        }
    }
}
