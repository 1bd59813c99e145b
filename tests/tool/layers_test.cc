// Layers of every kind of stamp: layer 1 is drawn over the page's own content,
// layer 2 (the default) under it, where an opaque page hides it.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/fixtures.h"
#include "support/tool.h"

namespace {

struct LayerCase {
    const char* kind;
    std::vector<std::string> stamp;  // options that make a red stamp at the centre
    const char* layer_option;
    int min_red_pixels;  // a visible stamp shows at least this many
};

TEST(StampLayers, OnTopShowsUnderneathIsHidden) {
    TempDir dir;
    std::string image = dir.file("red.bmp");
    write_test_image(image, 40, 40, "red");
    std::string input = dir.file("in.pdf");
    FixturePage covered;
    covered.cover = true;
    write_fixture_pdf(input, {covered});
    const LayerCase kinds[] = {
        {"text", {"-tt", "LAYERMARK", "-tfs", "40", "-tp", "9"}, "-tl", 50},
        {"image", {"-mi", image, "-mp", "9"}, "-ml", 1000},
        {"line", {"-le", "80", "-lc", "255", "-lw", "6", "-lp", "9"}, "-ll", 500},
    };
    for (const LayerCase& k : kinds) {
        for (const char* layer : {"1", "2", ""}) {
            std::string label = std::string(k.kind) + " layer " + (*layer ? layer : "default");
            std::string output = dir.file("out.pdf");
            std::vector<std::string> options = {"-n", "all"};
            options.insert(options.end(), k.stamp.begin(), k.stamp.end());
            if (*layer) options.insert(options.end(), {k.layer_option, layer});
            expect_stamped(input, output, options);
            int red = find_pixels(render_page(output, 1, 72), is_reddish).count;
            EXPECT_EQ(std::string(layer) == "1", red > k.min_red_pixels) << label << ": " << red;
            // The page's own content is drawn whole in every case.
            EXPECT_GT(find_pixels(render_page(output, 1, 72), is_blueish).count, 300 * 400 / 2) << label;
        }
    }
    // A text stamp under the page is hidden but still part of the page's text.
    std::string output = dir.file("under.pdf");
    expect_stamped(input, output, {"-n", "all", "-tt", "LAYERMARK", "-tl", "2"});
    EXPECT_NE(std::string::npos, page_text(output, 1).find("LAYERMARK"));
}

}  // namespace
