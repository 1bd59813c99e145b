#include <gtest/gtest.h>

#include <regex>
#include <string>

#include "pdfgen/handle.h"
#include "pdfgen/output.h"
#include "pdfgen/pages.h"
#include "pdfgen/writer.h"
#include "support/fixtures.h"

namespace {

// Writes a document of `pages` pages, each with a small drawing.
void write_document(const std::string& path, int pages, int compress_level) {
    GenHandle* h = gen_new_document(path.c_str(), 14);
    ASSERT_NE(nullptr, h);
    h->compress_level = compress_level;
    for (int i = 0; i < pages; i++) {
        gen_begin_page(h, 200 + i % 7, 300 + i % 5, 0);
        out_printf(h, "0 0 1 rg 10 10 %d %d re f\n", 50 + i % 40, 60);
        gen_end_page(h);
    }
    ASSERT_EQ(1, gen_close(h));
}

std::string mutool_show(const std::string& path, const std::string& what) {
    return run_command("mutool show " + shell_quote(path) + " " + what).output;
}

int count_refs(const std::string& text) {
    std::regex ref("\\d+ 0 R");
    return int(std::distance(std::sregex_iterator(text.begin(), text.end(), ref), std::sregex_iterator()));
}

struct TreeCase {
    int pages;
    int root_kids;
    const char* first_kid_count;   // mutool path value of Kids/1/Count (mutool counts from 1), "" when kids are pages
};

TEST(DocumentWriter, BalancedPageTreesPassCheckers) {
    const TreeCase cases[] = {
        {1, 1, ""}, {10, 10, ""}, {11, 2, "10"}, {100, 10, "10"}, {101, 2, "100"}, {1001, 2, "1000"},
    };
    TempDir dir;
    for (const TreeCase& c : cases) {
        std::string path = dir.file("tree" + std::to_string(c.pages) + ".pdf");
        write_document(path, c.pages, 6);
        CommandResult check = qpdf_check(path);
        EXPECT_EQ(0, check.status) << c.pages << " pages: " << check.output;
        EXPECT_EQ(std::string::npos, check.output.find("WARNING")) << check.output;
        CommandResult info = run_command("pdfinfo " + shell_quote(path));
        EXPECT_NE(std::string::npos, info.output.find("Pages:           " + std::to_string(c.pages))) << info.output;
        EXPECT_EQ(c.root_kids, count_refs(mutool_show(path, "trailer/Root/Pages/Kids"))) << c.pages;
        if (*c.first_kid_count) {
            std::string count = mutool_show(path, "trailer/Root/Pages/Kids/1/Count");
            EXPECT_EQ(std::string(c.first_kid_count), count.substr(0, count.find_first_of("\r\n"))) << c.pages;
        }
    }
}

TEST(DocumentWriter, CompressionOnAndOffRenderAndCheckClean) {
    TempDir dir;
    for (int level : {0, 6}) {
        std::string path = dir.file("c" + std::to_string(level) + ".pdf");
        write_document(path, 3, level);
        EXPECT_EQ(0, qpdf_check(path).status);
        std::string bytes = read_file(path);
        EXPECT_EQ(level != 0, bytes.find("/FlateDecode") != std::string::npos);
        CommandResult draw = run_command("mutool draw -o " + shell_quote(dir.file("p%d.png")) + " " + shell_quote(path));
        EXPECT_EQ(0, draw.status);
        EXPECT_EQ(std::string::npos, draw.output.find("error")) << draw.output;
        std::string sizes = run_command("pdfinfo -f 1 -l 3 " + shell_quote(path)).output;
        EXPECT_NE(std::string::npos, sizes.find("Page    2 size:  201 x 301 pts")) << sizes;
    }
}

TEST(DocumentWriter, FixedFormatsOfHeaderXrefAndTrailer) {
    TempDir dir;
    std::string path = dir.file("one.pdf");
    write_document(path, 1, 0);
    std::string bytes = read_file(path);
    EXPECT_EQ(0u, bytes.find(std::string("%PDF-1.4 ") + WR_HEADER_VALUE + "\n"));
    EXPECT_NE(std::string::npos, bytes.find(" stream\r\n"));
    EXPECT_NE(std::string::npos, bytes.find("xref\r0 "));
    EXPECT_NE(std::string::npos, bytes.find("0000000000 65535 f\r\r"));
    std::smatch m;
    ASSERT_TRUE(std::regex_search(bytes, m, std::regex("/ID\\[<([0-9A-F]{32})><([0-9A-F]{32})>\\] ")));
    EXPECT_EQ(m[1], m[2]);
    EXPECT_EQ(bytes.size() - 7, bytes.rfind("%%EOF\r\n"));
}

TEST(DocumentWriter, DocumentWithoutPagesHasAnEmptyTree) {
    TempDir dir;
    std::string path = dir.file("empty.pdf");
    GenHandle* h = gen_new_document(path.c_str(), 14);
    ASSERT_NE(nullptr, h);
    EXPECT_EQ(1, gen_close(h));
    std::string bytes = read_file(path);
    EXPECT_NE(std::string::npos, bytes.find("/Type /Pages /Count 0 /Kids[]"));
}

TEST(DocumentWriter, UnwrittenNumbersAreFreeEntries) {
    TempDir dir;
    std::string path = dir.file("free.pdf");
    GenHandle* h = gen_new_document(path.c_str(), 14);
    wr_new_object(h);  // allocated, never written
    gen_begin_page(h, 100, 100, 0);
    gen_end_page(h);
    EXPECT_EQ(1, gen_close(h));
    std::string bytes = read_file(path);
    EXPECT_NE(std::string::npos, bytes.find("0000000000 00000 f\r\r"));
    EXPECT_EQ(0, qpdf_check(path).status);
}

TEST(DocumentWriter, VersionCodesOutsideTheTableWritePdf14) {
    TempDir dir;
    for (int code : {9, 19, 17}) {
        std::string path = dir.file("v.pdf");
        GenHandle* h = gen_new_document(path.c_str(), code);
        gen_begin_page(h, 100, 100, 0);
        gen_end_page(h);
        gen_close(h);
        EXPECT_EQ(0u, read_file(path).find(code == 17 ? "%PDF-1.7 " : "%PDF-1.4 ")) << code;
    }
}

TEST(DocumentWriter, UnopenableFileGivesNoHandle) {
    EXPECT_EQ(nullptr, gen_new_document("/nonexistent-folder/x.pdf", 14));
}

TEST(DocumentWriter, FullDiskIsReportedAsFailure) {
    if (!file_exists("/dev/full")) GTEST_SKIP();
    GenHandle* h = gen_new_document("/dev/full", 14);
    ASSERT_NE(nullptr, h);
    gen_begin_page(h, 100, 100, 0);
    gen_end_page(h);
    EXPECT_EQ(-1, gen_close(h));
}

TEST(Pages, BoxesUseSixDecimalsAndProcsetMerges) {
    TempDir dir;
    std::string path = dir.file("boxes.pdf");
    GenHandle* h = gen_new_document(path.c_str(), 14);
    gen_begin_page(h, 595, 842, 0);
    h->crop_box[0] = 10;
    h->crop_box[1] = 10;
    h->crop_box[2] = 500.5;
    h->crop_box[3] = 800;
    h->page_rotate = 90;
    gen_end_page(h);
    gen_close(h);
    std::string bytes = read_file(path);
    EXPECT_NE(std::string::npos, bytes.find("/MediaBox[0 0 595.000000 842.000000] "));
    EXPECT_NE(std::string::npos, bytes.find("/CropBox[10.000000 10.000000 500.500000 800.000000] "));
    EXPECT_NE(std::string::npos, bytes.find("/Rotate 90 "));
    EXPECT_EQ(0, qpdf_check(path).status);
}

TEST(Pages, ProcsetMergeIntoResourceTexts) {
    GenHandle* h = gen_new();
    gen_init_document(h);
    h->procset = PROCSET_IMAGEC | PROCSET_TEXT;
    struct Case {
        std::string in, out;
    } cases[] = {
        {"<</Font 5 0 R>>", "<</ProcSet[/PDF /ImageC/Text] /Font 5 0 R>>"},
        {"<</ProcSet[/PDF/Text]/Font<</F1 2 0 R>>>>", "<</ProcSet[/PDF/Text/ImageC]/Font<</F1 2 0 R>>>>"},
        {"<</ProcSet /PDF>>", "<</ProcSet [/PDF/ImageC/Text ]>>"},
        // A name inside a string is not a procedure set.
        {"<</ProcSet[/PDF (/Text)]>>", "<</ProcSet[/PDF (/Text)/ImageC/Text]>>"},
    };
    for (Case& c : cases) {
        std::string text = c.in;
        wr_merge_procset(h, text);
        EXPECT_EQ(c.out, text);
    }
    wr_free_tables(h);
    gen_set_scope(h, SCOPE_OBJECT);
    gen_delete(h);
}

}  // namespace
