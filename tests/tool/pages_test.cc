// Which pages the built tool stamps: the page words and the lists of pages
// and ranges of -n, judged by the text pdftotext finds on each page.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "support/conformance.h"
#include "support/fixtures.h"
#include "support/made_inputs.h"
#include "support/tool.h"

namespace {

const char kStamp[] = "PAGEMARK";
const int kPages = 9;

struct Selection {
    const char* words;
    std::vector<int> pages;
};

void PrintTo(const Selection& s, std::ostream* out) { *out << "-n " << s.words; }

class PageSelection : public ::testing::TestWithParam<Selection> {
protected:
    static void SetUpTestSuite() {
        dir_ = new TempDir;
        write_fixture_pdf(dir_->file("in.pdf"), kPages);
    }
    static void TearDownTestSuite() {
        delete dir_;
        dir_ = nullptr;
    }
    static TempDir* dir_;
};

TempDir* PageSelection::dir_ = nullptr;

TEST_P(PageSelection, StampsExactlyTheSelectedPages) {
    const Selection& s = GetParam();
    TempDir out;
    std::string output = out.file("out.pdf");
    ToolRun run = run_pagestamp({"-i", dir_->file("in.pdf"), "-o", output, "-n", s.words, "-tt", kStamp});
    ASSERT_EQ(0, run.status) << run.err;
    EXPECT_EQ("Stamping...\nDone!\n", run.out);
    EXPECT_EQ(s.pages, pages_with_text(output, kStamp, "", kPages));
    EXPECT_EQ("", check_conformance(dir_->file("in.pdf"), output, "", true));
}

const Selection kSelections[] = {
    {"all", {1, 2, 3, 4, 5, 6, 7, 8, 9}},
    {"ALL", {1, 2, 3, 4, 5, 6, 7, 8, 9}},
    {"first", {1}},
    {"First", {1}},
    {"last", {9}},
    {"even", {2, 4, 6, 8}},
    {"EVEN", {2, 4, 6, 8}},
    {"odd", {1, 3, 5, 7, 9}},
    {"4", {4}},
    {"1,3-5,8-", {1, 3, 4, 5, 8, 9}},
    {"-3", {1, 2, 3}},
    {"7-", {7, 8, 9}},
    {"2,2,2-3", {2, 3}},
    {"9,1", {1, 9}},
    {"2, 4", {2, 4}},
    {"0", {1}},  // numbers are raised to 1 and lowered to the page count
    {"12-20", {9}},
    {"20-", {9}},
};

INSTANTIATE_TEST_SUITE_P(Words, PageSelection, ::testing::ValuesIn(kSelections));

TEST(PageSelectionEdges, StampIsDrawnOncePerPageWhenPagesRepeat) {
    TempDir dir;
    write_fixture_pdf(dir.file("in.pdf"), 3);
    ToolRun run = run_pagestamp({"-i", dir.file("in.pdf"), "-o", dir.file("out.pdf"), "-n", "2,2,1-3", "-tt", kStamp});
    ASSERT_EQ(0, run.status) << run.err;
    std::string text = page_text(dir.file("out.pdf"), 2);
    EXPECT_EQ(text.find(kStamp), text.rfind(kStamp)) << text;
}

// Without -n, or with a selection that names no page of the file, nothing would
// be stamped: the file fails with one line that names -n, and no output is left.
TEST(PageSelectionEdges, NoSelectedPageFailsTheFile) {
    TempDir dir;
    std::string input = dir.file("in.pdf");
    write_fixture_pdf(input, 3);
    std::string output = dir.file("out.pdf");
    const std::vector<std::vector<std::string>> cases = {
        {"-tt", kStamp},
        {"-n", "3-2", "-tt", kStamp},  // a reversed range selects nothing
        {"-n", "", "-tt", kStamp},
    };
    for (const auto& extra : cases) {
        std::vector<std::string> args = {"-i", input, "-o", output};
        args.insert(args.end(), extra.begin(), extra.end());
        ToolRun run = run_pagestamp(args);
        std::string label = extra.size() > 2 ? "-n " + extra[1] : "no -n";
        EXPECT_EQ(1, run.status) << label;
        EXPECT_EQ("Stamping...\nStamped 0 files, 1 failed.\n", run.out) << label;
        EXPECT_EQ(0u, run.err.find("pagestamp: " + input + ": ")) << label << ": " << run.err;
        EXPECT_NE(std::string::npos, run.err.find("-n")) << label << ": " << run.err;
        EXPECT_EQ(1, std::count(run.err.begin(), run.err.end(), '\n')) << label << ": " << run.err;
        EXPECT_FALSE(file_exists(output)) << label;
    }
}

// A selection that is neither a page word nor a list of pages is named as unknown
// and refuses the command: no file is opened, nothing is written.
TEST(PageSelectionEdges, UnknownSelectionRefusesTheCommand) {
    TempDir dir;
    std::string input = dir.file("in.pdf");
    write_fixture_pdf(input, 3);
    for (const char* selection : {"alll", "nonsense", "1,x", "1 - 3", "2--3", "first,last"}) {
        ToolRun run = run_pagestamp({"-i", input, "-o", dir.file("out.pdf"), "-n", selection, "-tt", kStamp});
        EXPECT_EQ(2, run.status) << selection;
        EXPECT_EQ("", run.out) << selection;
        EXPECT_EQ(0u, run.err.find(std::string("pagestamp: unknown page selection -n \"") + selection + "\": "))
            << run.err;
        EXPECT_FALSE(file_exists(dir.file("out.pdf"))) << selection;
    }
}

// Page trees that list other objects where pages belong, and a trailer whose
// /Info is the catalog: readers count such an object as a page, and stamping
// it would write one object twice in the update (as a page and as what it
// is). The file fails with one line and leaves nothing behind; the stamps are
// never silently lost.
TEST(PageTreeEdges, AnObjectListedAsAPageThatIsNoneFailsTheFile) {
    const char* page = "<< /Type /Page /Parent 2 0 R >>";
    const struct {
        const char* name;
        std::string kids;
        std::string info;
        std::string reason;
    } cases[] = {
        {"the catalog among the kids", "[3 0 R 1 0 R 4 0 R]", "", "not a page as page 2"},
        {"a font among the kids", "[3 0 R 5 0 R 4 0 R]", "", "not a page as page 2"},
        {"the catalog as the Info dictionary", "[3 0 R 4 0 R]", "/Info 1 0 R", "object 1 would be written twice"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        const std::string input = dir.file("in.pdf");
        write_file(input,
                   pdf_with_table({{1, 0, "<< /Type /Catalog /Pages 2 0 R >>"},
                                   {2, 0, "<< /Type /Pages /Kids " + c.kids + " /Count 3 /MediaBox [0 0 300 400] >>"},
                                   {3, 0, page},
                                   {4, 0, page},
                                   {5, 0, "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>"}},
                                  c.info));
        const std::string output = dir.file("out.pdf");
        for (const char* pages : {"all", "1"}) {
            ToolRun run = run_pagestamp({"-i", input, "-o", output, "-n", pages, "-tt", kStamp});
            EXPECT_EQ(1, run.status) << pages;
            EXPECT_EQ(0u, run.err.find("pagestamp: " + input + ": ")) << run.err;
            EXPECT_NE(std::string::npos, run.err.find(c.reason)) << run.err;
            EXPECT_EQ(1, std::count(run.err.begin(), run.err.end(), '\n')) << run.err;
            EXPECT_FALSE(file_exists(output)) << pages;
            EXPECT_EQ("in.pdf\n", run_command("ls -A " + shell_quote(dir.path())).output);
        }
    }
}

// A page object that the page tree lists in two places is two pages to
// readers: each place is stamped as a page of its own, with its own page
// number.
TEST(PageTreeEdges, APageListedTwiceIsStampedInEachPlace) {
    TempDir dir;
    const std::string input = dir.file("in.pdf");
    write_file(input,
               pdf_with_table({{1, 0, "<< /Type /Catalog /Pages 2 0 R >>"},
                               {2, 0, "<< /Type /Pages /Kids [3 0 R 4 0 R 3 0 R] /Count 3 /MediaBox [0 0 300 400] >>"},
                               {3, 0, "<< /Type /Page /Parent 2 0 R >>"},
                               {4, 0, "<< /Type /Page /Parent 2 0 R >>"}}));
    const std::string output = dir.file("out.pdf");
    ToolRun run = run_pagestamp({"-i", input, "-o", output, "-n", "all", "-tt", "PLACE\\p"});
    ASSERT_EQ(0, run.status) << run.err;
    EXPECT_EQ(0, qpdf_check(output).status) << qpdf_check(output).output;
    ASSERT_EQ(3, pdf_page_count(output));
    for (int p = 1; p <= 3; p++) EXPECT_EQ("PLACE" + std::to_string(p), trimmed(page_text(output, p))) << p;
}

}  // namespace
