// Image, line and link stamps on every page of the made inputs and of the
// shared corpus (when it is there): image
// resources and link annotations merge into each page's own, whatever shape
// its resources and annotations have.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "support/conformance.h"
#include "support/fixtures.h"
#include "support/made_inputs.h"
#include "support/tool.h"

namespace {

class CorpusStamps : public ::testing::TestWithParam<CorpusEntry> {};

TEST_P(CorpusStamps, ImageAndLineOnEveryPage) {
    const CorpusEntry& e = GetParam();
    if (e.file.empty()) GTEST_SKIP() << corpus_missing_note();
    TempDir dir;
    std::string image = dir.file("logo.png");
    write_test_image(image, 24, 12, "#0000ff");
    std::string input = input_path(e);
    std::string output = dir.file("out.pdf");
    std::vector<std::string> args = {"-i", input, "-o", output, "-n",    "all", "-mi", image, "-mp", "3",   "-ml",
                                     "1",  "-le", "40", "-lc",  "65535", "-lw", "3",   "-lp", "6",   "-ll", "1"};
    if (!e.password.empty()) args.insert(args.end(), {"-w", e.password});
    auto jpegs = [&](const std::string& path) {
        std::vector<ListedImage> images = listed_images(path, e.password);
        return std::count_if(images.begin(), images.end(), [](const ListedImage& i) { return i.encoding == "jpeg"; });
    };
    long jpegs_before = jpegs(input);
    ToolRun run = run_pagestamp(args);
    ASSERT_EQ(0, run.status) << run.err;
    EXPECT_EQ("", check_conformance(input, output, e.password, true));
    EXPECT_EQ(jpegs_before + e.pages, jpegs(output));
    // Both stamps show on the first page as shown, unless it is too small to
    // tell: pixels change in its top quarter (the image) and bottom quarter (the line).
    ShownRect shown = shown_crop_box(page_boxes(input, e.password).at(0));
    if (shown.x1 - shown.x0 < 100 || shown.y1 - shown.y0 < 100) return;
    Raster before = render_page(input, 1, 36, e.password), after = render_page(output, 1, 36, e.password);
    ASSERT_EQ(before.rgb.size(), after.rgb.size());
    int top = 0, bottom = 0;
    for (int y = 0; y < after.height; y++) {
        for (int x = 0; x < after.width; x++) {
            if (std::equal(before.at(x, y), before.at(x, y) + 3, after.at(x, y))) continue;
            if (y < after.height / 4) top++;
            if (y >= after.height * 3 / 4) bottom++;
        }
    }
    EXPECT_GT(top, 10) << "no image at the top of page 1";
    EXPECT_GT(bottom, 10) << "no line at the bottom of page 1";
}

// Every annotation of the input stays, and each page gets one new link.
TEST_P(CorpusStamps, LinkOnEveryPageKeepsTheOldAnnotations) {
    const CorpusEntry& e = GetParam();
    if (e.file.empty()) GTEST_SKIP() << corpus_missing_note();
    TempDir dir;
    std::string input = input_path(e);
    std::string output = dir.file("out.pdf");
    const std::string url = "https://example.com/corpus?(x)";
    std::vector<std::string> args = {"-i", input, "-o", output, "-n", "all", "-tt", "LINKMARK", "-tcw", url};
    if (!e.password.empty()) args.insert(args.end(), {"-w", e.password});
    ToolRun run = run_pagestamp(args);
    ASSERT_EQ(0, run.status) << run.err;
    EXPECT_EQ("", check_conformance(input, output, e.password, true));
    std::vector<std::string> urls = url_lines(output, e.password);
    EXPECT_EQ(e.pages, std::count_if(urls.begin(), urls.end(),
                                     [&](const std::string& u) { return u.find(url) != std::string::npos; }));
    std::string pw = e.password.empty() ? "" : "-p " + shell_quote(e.password) + " ";
    for (int p = 1; p <= std::min(e.pages, 4); p++) {
        std::string query = " 'pages/" + std::to_string(p) + "/Annots/*'";
        std::string before = run_command("mutool show " + pw + shell_quote(input) + query).output;
        std::string after = run_command("mutool show " + pw + shell_quote(output) + query).output;
        EXPECT_EQ(occurrences(before, "/Subtype") + 1, occurrences(after, "/Subtype")) << "page " << p << "\nbefore:\n"
                                                                                       << before << "\nafter:\n"
                                                                                       << after;
    }
}

std::string entry_name(const ::testing::TestParamInfo<CorpusEntry>& info) { return entry_test_name(info.param); }

// The files that take an update in place; the others go through the rewrite path.
std::vector<CorpusEntry> update_path_entries(const std::vector<CorpusEntry>& all) {
    std::vector<CorpusEntry> entries;
    for (const CorpusEntry& e : all)
        if (!e.oldest_xref_stream && !e.damaged) entries.push_back(e);
    return entries;
}

std::vector<CorpusEntry> corpus_update_path_entries() {
    std::vector<CorpusEntry> entries = update_path_entries(read_corpus_manifest());
    if (entries.empty()) entries.push_back(CorpusEntry());
    return entries;
}

INSTANTIATE_TEST_SUITE_P(Made, CorpusStamps, ::testing::ValuesIn(update_path_entries(made_inputs())), entry_name);
INSTANTIATE_TEST_SUITE_P(SharedCorpus, CorpusStamps, ::testing::ValuesIn(corpus_update_path_entries()), entry_name);

}  // namespace
