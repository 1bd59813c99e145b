// Line stamps of the built tool, judged by the pixels pdftoppm renders: length
// in percent of the page as shown, colour, width, position, offsets, rotation
// and layer.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/conformance.h"
#include "support/fixtures.h"
#include "support/tool.h"

namespace {

struct LineCase {
    const char* label;
    std::vector<std::string> options;
    bool (*colour)(const unsigned char*);
    int length;       // along the line, pixels at 72 dpi
    bool vertical;    // runs down the page as shown
    double centre_x;  // of the drawn line on the page as shown
    double centre_y;
};

void PrintTo(const LineCase& c, std::ostream* out) { *out << c.label; }

// The checks read the bounding box of the matching pixels. "Along" is the box's extent in the
// line's direction and "across" is the other extent, both inclusive, hence the +1. A fatal ASSERT
// here returns only from this helper, not from the test that calls it.
void expect_line(const PixelBox& b, const LineCase& c) {
    ASSERT_GT(b.count, 0) << c.label;
    int along = c.vertical ? b.y1 - b.y0 + 1 : b.x1 - b.x0 + 1;
    int across = c.vertical ? b.x1 - b.x0 + 1 : b.y1 - b.y0 + 1;
    EXPECT_NEAR(c.length, along, 2) << c.label << ": " << to_string(b);
    // The widest line in these cases is "-lw 4". At 72 dpi a point is one pixel, so six pixels
    // across leaves room for edge smoothing but not for a second line or a filled area.
    EXPECT_LE(across, 6) << c.label << ": " << to_string(b);
    EXPECT_NEAR(c.centre_x, (b.x0 + b.x1) / 2.0, 3) << c.label << ": " << to_string(b);
    EXPECT_NEAR(c.centre_y, (b.y0 + b.y1) / 2.0, 4) << c.label << ": " << to_string(b);
}

// Each LineCase runs as its own test. Its options follow "-n 2", so only page 2 of the two-page
// fixture is stamped.
class LineStamp : public ::testing::TestWithParam<LineCase> {};

// On a plain 300 x 400 page.
TEST_P(LineStamp, DrawnAtItsLengthColourAndPlace) {
    const LineCase& c = GetParam();
    TempDir dir;
    std::string input = dir.file("in.pdf");
    // The fixture page is 300 x 400. Every percentage and centre in kLines is worked from those
    // sizes.
    write_fixture_pdf(input, 2);
    std::string output = dir.file("out.pdf");
    std::vector<std::string> options = {"-n", "2"};
    options.insert(options.end(), c.options.begin(), c.options.end());
    expect_stamped(input, output, options);
    EXPECT_EQ("", check_conformance(input, output, "", true));
    expect_line(find_pixels(render_page(output, 2, 72), c.colour), c);
    // Page 1 was not selected, so it must show no pixel of the line's colour. This proves that "-n
    // 2" limits the stamp to page 2.
    EXPECT_EQ(0, find_pixels(render_page(output, 1, 72), c.colour).count) << "page 1 was not selected";
}

// A plain "-le" number is a percentage of the page width, a number with "h" is a percentage of the
// height, and "W" is the full width. For example, 50 of 300 gives 150 pixels and 50h of 400 gives
// 200. The case with no "-lc" is matched by is_darkish. In the offsets case, 20 percent of 300 is
// 60, and the centre x of 71 is about the 40 offset plus half of 60.
const LineCase kLines[] = {
    {"half_width_red_bottom_centre",
     {"-le", "50", "-lc", "255", "-lw", "4", "-lp", "6"},
     is_reddish,
     150,
     false,
     150,
     398},
    {"half_height_blue_centre",
     {"-le", "50h", "-lc", "16711680", "-lw", "2", "-lp", "9"},
     is_blueish,
     200,
     false,
     150,
     200},
    {"vertical_green_centre",
     {"-le", "50h", "-lr", "90", "-lc", "65280", "-lw", "3", "-lp", "9"},
     is_greenish,
     200,
     true,
     150,
     200},
    {"full_width_black_default_top", {"-le", "W", "-lw", "2", "-lp", "2"}, is_darkish, 300, false, 150, 3},
    {"offsets_move_right_and_down",
     {"-le", "20", "-lc", "255", "-lw", "2", "-lp", "1", "-lx", "40", "-ly", "50"},
     is_reddish,
     60,
     false,
     71,
     54},
    {"vertical_right_edge",
     {"-le", "25h", "-lr", "270", "-lc", "255", "-lw", "2", "-lp", "4"},
     is_reddish,
     100,
     true,
     297,
     200},
};

// The label becomes the test's name, so each label must be unique and made only of letters, digits
// and underscores.
INSTANTIATE_TEST_SUITE_P(Lines, LineStamp, ::testing::ValuesIn(kLines),
                         [](const ::testing::TestParamInfo<LineCase>& info) { return std::string(info.param.label); });

// On a page turned by 90 degrees, shown 400 wide and 300 high, percentages and
// positions are those of the page as shown.
TEST(LineStampTurned, LengthAndPlaceOnThePageAsShown) {
    TempDir dir;
    std::string input = dir.file("in.pdf");
    FixturePage turned;
    turned.rotate = 90;
    write_fixture_pdf(input, {turned});
    // On the turned page the shown width is 400 and the shown height is 300. So 50 gives 200
    // pixels, 50h gives 150, and both lines are centred at x 200.
    const LineCase cases[] = {
        {"width", {"-le", "50", "-lc", "255", "-lw", "2", "-lp", "2"}, is_reddish, 200, false, 200, 4},
        {"height", {"-le", "50h", "-lr", "90", "-lc", "255", "-lw", "2", "-lp", "9"}, is_reddish, 150, true, 200, 150},
    };
    for (const LineCase& c : cases) {
        // Each case writes the same output name and overwrites the previous case's file. This is
        // safe because the checks finish before the next case runs.
        std::string output = dir.file("out.pdf");
        std::vector<std::string> options = {"-n", "all"};
        options.insert(options.end(), c.options.begin(), c.options.end());
        expect_stamped(input, output, options);
        Raster page = render_page(output, 1, 72);
        // A width of 400 proves the renderer applied the turn. Without it the expected boxes would
        // be measured on the wrong frame.
        ASSERT_EQ(400, page.width);
        expect_line(find_pixels(page, c.colour), c);
    }
}

TEST(LineStampEncrypted, DrawnInAnAesInput) {
    TempDir dir;
    std::string plain = dir.file("plain.pdf"), input = dir.file("in.pdf");
    write_fixture_pdf(plain, 1);
    // The input is encrypted with a user and an owner password. It is stamped with the owner
    // password and then read back with the user password, so the output must still open with the
    // input's user password.
    qpdf_encrypt(plain, input, "user", "owner", 256, true);
    std::string output = dir.file("out.pdf");
    expect_stamped(input, output, {"-n", "all", "-le", "50", "-lc", "255", "-lw", "4", "-lp", "9"}, "owner");
    EXPECT_EQ(0, qpdf_check(output, "user").status) << qpdf_check(output, "user").output;
    PixelBox red = find_pixels(render_page(output, 1, 72, "user"), is_reddish);
    // 50 percent of the 300-wide page is 150 pixels. The tolerance of 2 allows for the line's
    // rounded caps and edge smoothing.
    EXPECT_NEAR(150, red.x1 - red.x0 + 1, 2) << to_string(red);
}

}  // namespace
