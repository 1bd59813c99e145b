// Stamp links of the built tool: web links as pdfinfo lists them, go-to-page
// links as mutool shows them, the page's old annotations kept, and no frame
// drawn around a link.
#include <gtest/gtest.h>

#include <algorithm>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "support/conformance.h"
#include "support/fixtures.h"
#include "support/made_inputs.h"
#include "support/tool.h"

namespace {

// The "page N: X 0 R" lines of qpdf --show-pages, as object numbers.
std::vector<int> page_objects(const std::string& path) {
    // The regex captures the object number of each page in page order. So objects[0] is page 1,
    // which is what the /Dest comparisons index into.
    CommandResult r = run_command("qpdf --show-pages " + shell_quote(path));
    std::vector<int> objects;
    static const std::regex line("page \\d+: (\\d+) \\d+ R");
    for (std::sregex_iterator it(r.output.begin(), r.output.end(), line), end; it != end; ++it)
        objects.push_back(std::stoi((*it)[1]));
    return objects;
}

std::string annots(const std::string& path, int page) {
    // This shows the /Annots entry itself, which for an array means the list of references as
    // written.
    return run_command("mutool show " + shell_quote(path) + " pages/" + std::to_string(page) + "/Annots").output;
}

// Every annotation object of a page, as mutool shows them.
std::string annot_objects(const std::string& path, int page) {
    // The quotes keep the shell from expanding the '*', so mutool shows each element of the array
    // resolved to its object.
    return run_command("mutool show " + shell_quote(path) + " 'pages/" + std::to_string(page) + "/Annots/*'").output;
}

// Options are taken by value and appended after the input and output. The ToolRun is returned
// without a check, so each caller tests its status.
ToolRun stamp(const std::string& input, const std::string& output, std::vector<std::string> options) {
    std::vector<std::string> args = {"-i", input, "-o", output};
    args.insert(args.end(), options.begin(), options.end());
    return run_pagestamp(args);
}

TEST(Links, WebLinkOnEachStampedPageOverTheText) {
    TempDir dir;
    std::string input = dir.file("in.pdf");
    write_fixture_pdf(input, 3);
    std::string output = dir.file("out.pdf");
    // Brackets and a backslash must reach the link unchanged.
    const std::string url = "https://example.com/a?b=(1)&c=\\x";
    // Pages 1 and 3 of three are stamped, so page 2 must carry no link.
    ToolRun run = stamp(input, output, {"-n", "1,3", "-tt", "LINKED", "-tp", "9", "-tcw", url});
    ASSERT_EQ(0, run.status) << run.err;
    EXPECT_EQ((std::vector<std::string>{"1 " + url, "3 " + url}), url_lines(output));
    EXPECT_EQ(0, qpdf_check(output).status) << qpdf_check(output).output;

    // The link rectangle covers the stamped word.
    std::smatch rect;
    std::string page1 = annot_objects(output, 1);
    // This takes the first /Rect on page 1, which the check below treats as the new link.
    ASSERT_TRUE(std::regex_search(page1, rect, std::regex("/Rect \\[ ([-\\d.]+) ([-\\d.]+) ([-\\d.]+) ([-\\d.]+) \\]")))
        << page1;
    std::vector<PageWords> words = word_boxes(output);
    ShownRect word = words_box(words[0], "LINKED");
    double height = words[0].height;
    // Word boxes are measured from the top of the page, while PDF rectangles count up from the
    // bottom. Subtracting from the page height puts the word's centre in the same frame as /Rect.
    double x = word.centre_x(), y = height - word.centre_y();
    EXPECT_TRUE(std::stod(rect[1]) <= x && x <= std::stod(rect[3])) << page1 << " word x " << x;
    EXPECT_TRUE(std::stod(rect[2]) <= y && y <= std::stod(rect[4])) << page1 << " word y " << y;
}

TEST(Links, PageLinksGoToTheirPageWithinTheDocument) {
    TempDir dir;
    std::string input = dir.file("in.pdf");
    write_fixture_pdf(input, 4);
    std::string output = dir.file("out.pdf");
    // Three stamps go on page 1 with targets 3, 99 and 0. There are only four pages, so 99 and 0
    // are out of range, and the expectation below shows where each one lands.
    ToolRun run = stamp(input, output, {"-n",  "1", "-tt",  "TO3", "-tp", "1",      "-tcg", "3", "-tt",  "TOFAR",
                                        "-tp", "5", "-tcg", "99",  "-tt", "TOZERO", "-tp",  "9", "-tcg", "0"});
    ASSERT_EQ(0, run.status) << run.err;
    EXPECT_EQ(0, qpdf_check(output).status);
    std::vector<int> pages = page_objects(output);
    ASSERT_EQ(4u, pages.size());
    std::string list = annot_objects(output, 1);
    std::vector<int> targets;
    // This captures the object number of the page named first in each /Dest array. It is compared
    // with the page objects from qpdf.
    static const std::regex dest("/Dest \\[ (\\d+) \\d+ R");
    for (std::sregex_iterator it(list.begin(), list.end(), dest), end; it != end; ++it)
        targets.push_back(std::stoi((*it)[1]));
    // In the order of the stamps: page 3, the last page, the first page.
    EXPECT_EQ((std::vector<int>{pages[2], pages[3], pages[0]}), targets) << list;
}

// This collects every /Subtype in the shown text, nested dictionaries included. Input and output
// are counted the same way, so any extra names appear on both sides.
std::vector<std::string> subtypes(const std::string& list) {
    std::vector<std::string> found;
    static const std::regex subtype("/Subtype /(\\w+)");
    for (std::sregex_iterator it(list.begin(), list.end(), subtype), end; it != end; ++it) found.push_back((*it)[1]);
    return found;
}

void expect_old_annotations_kept(const std::vector<std::string>& inputs) {
    for (const std::string& input : inputs) {
        const std::string& name = input;
        TempDir dir;
        int count = pdf_page_count(input);
        std::string output = dir.file("out.pdf");
        ToolRun run = stamp(input, output, {"-n", "all", "-tt", "NEWLINK", "-tcw", "https://example.org/new"});
        ASSERT_EQ(0, run.status) << name << ": " << run.err;
        for (int p = 1; p <= count; p++) {
            // The expected set is the input page's annotation kinds plus one Link. Both lists are
            // sorted, so only the multiset is compared here; order is checked separately below.
            std::vector<std::string> expected = subtypes(annot_objects(input, p));
            expected.push_back("Link");
            std::vector<std::string> kinds = subtypes(annot_objects(output, p));
            std::sort(expected.begin(), expected.end());
            std::sort(kinds.begin(), kinds.end());
            EXPECT_EQ(expected, kinds) << name << " page " << p << "\nbefore " << annots(input, p) << "\nafter "
                                       << annots(output, p);
            // The old entries stay first, in their order.
            std::string before = annots(input, p), after = annots(output, p);
            // This runs only when /Annots is shown as an array holding references. The input's
            // list, without its closing bracket, must then open the output's list, which keeps the
            // old entries first and in order.
            if (before.rfind("[", 0) == 0 && before.find(" R") != std::string::npos) {
                EXPECT_EQ(0u, after.find(before.substr(0, before.rfind(" ]")))) << before << after;
            }
        }
        std::vector<std::string> urls = url_lines(output);
        // There must be exactly one new web link per page, counted across all pages of the output.
        EXPECT_EQ(size_t(count), size_t(std::count_if(urls.begin(), urls.end(),
                                                      [](const std::string& u) {
                                                          return u.find("https://example.org/new") != std::string::npos;
                                                      })))
            << name;
    }
}

TEST(Links, OldAnnotationsAreKept) { expect_old_annotations_kept({made_input("annotated.pdf")}); }

// Two pages whose /Annots name one array object: each stamped page gets an
// array of its own, the shared entries and its own new link, and the shared
// object stays as it was.
TEST(Links, PagesSharingAnAnnotationArrayEachGetTheirOwnLink) {
    TempDir dir;
    const std::string input = dir.file("in.pdf");
    // Pages 3 and 4 both name array object 5. Object 6 is an existing web link.
    write_file(input, pdf_with_table({{1, 0, "<< /Type /Catalog /Pages 2 0 R >>"},
                                      {2, 0, "<< /Type /Pages /Kids [3 0 R 4 0 R] /Count 2 /MediaBox [0 0 300 300] >>"},
                                      {3, 0, "<< /Type /Page /Parent 2 0 R /Annots 5 0 R >>"},
                                      {4, 0, "<< /Type /Page /Parent 2 0 R /Annots 5 0 R >>"},
                                      {5, 0, "[6 0 R]"},
                                      {6, 0,
                                       "<< /Type /Annot /Subtype /Link /Rect [0 0 20 20] /A << /S /URI /URI "
                                       "(https://old.example/) >> >>"}}));
    const std::string output = dir.file("out.pdf");
    ToolRun run = stamp(input, output, {"-n", "all", "-tt", "NEWLINK", "-tcw", "https://new.example/"});
    ASSERT_EQ(0, run.status) << run.err;
    EXPECT_EQ(0, qpdf_check(output).status) << qpdf_check(output).output;
    EXPECT_EQ((std::vector<std::string>{"1 https://old.example/", "1 https://new.example/", "2 https://old.example/",
                                        "2 https://new.example/"}),
              url_lines(output));
    std::vector<int> links;
    for (int page = 1; page <= 2; page++) {
        std::smatch m;
        const std::string array = annots(output, page);
        // Each page's array must be exactly the shared link followed by one new object, which
        // shows the page got an array of its own.
        ASSERT_TRUE(std::regex_match(array, m, std::regex("\\[ 6 0 R (\\d+) 0 R \\]\\s*"))) << page << ": " << array;
        links.push_back(std::stoi(m[1]));
    }
    EXPECT_NE(links[0], links[1]);
    // Object 5 must still hold only the old link, so neither page's new link was added to the
    // shared array.
    EXPECT_EQ("5 0 obj\n[ 6 0 R ]\nendobj", trimmed(run_command("mutool show " + shell_quote(output) + " 5").output));
}

TEST(LinksCorpus, OldAnnotationsAreKept) {
    SKIP_WITHOUT_CORPUS();
    expect_old_annotations_kept({corpus_file("link-annots.pdf"), corpus_file("annotated_pdf.pdf")});
}

TEST(Links, NoFrameIsDrawnAroundALink) {
    TempDir dir;
    std::string input = dir.file("in.pdf");
    write_fixture_pdf(input, 1);
    std::string plain = dir.file("plain.pdf"), linked = dir.file("linked.pdf");
    ASSERT_EQ(0, stamp(input, plain, {"-n", "all", "-tt", "FRAME", "-tp", "9", "-tfs", "30"}).status);
    ASSERT_EQ(
        0, stamp(input, linked, {"-n", "all", "-tt", "FRAME", "-tp", "9", "-tfs", "30", "-tcw", "https://example.com/"})
               .status);
    // This guard makes sure the link exists. Otherwise the equal renders below would prove nothing
    // about frames.
    ASSERT_EQ(1u, url_lines(linked).size());
    Raster a = render_page(plain, 1, 72), b = render_page(linked, 1, 72);
    ASSERT_GT(a.width, 0);
    // The two renders must match byte for byte. Any border drawn for the link would change pixels
    // around the word.
    EXPECT_TRUE(a.rgb == b.rgb) << "the linked page renders differently";
}

}  // namespace
