#include "stamping/line_renderer.h"

#include <gtest/gtest.h>

#include <string>

#include "pdfgen/drawing_fixtures.h"
#include "pdfgen/handle.h"
#include "stamping/placement.h"
#include "stamping/render_fixtures.h"
#include "stamping/stamp_document.h"
#include "support/fixtures.h"
#include "support/made_inputs.h"

using namespace render_fixtures;

namespace {

TEST(LineStampLength, ShareOfThePageAsShown) {
    struct Case {
        int rotation, hPercent, vPercent, expected;
    };
    // A placement box 600 wide and 800 high.
    const Case cases[] = {
        {0, 0, 0, 600},   {0, 50, 0, 300},  {0, 0, 50, 400},   {0, 50, 25, 200}, {180, 10, 0, 60}, {90, 0, 0, 800},
        {90, 50, 0, 400}, {90, 0, 50, 300}, {270, 0, 25, 150}, {0, 0, 1, 8},     {0, 33, 0, 198},
    };
    GenHandle h(nullptr);
    h.page.place_width = 600;
    h.page.place_height = 800;
    for (const Case& c : cases) {
        h.page.page_rotation = c.rotation;
        EXPECT_EQ(c.expected, lineStampLength(&h, c.hPercent, c.vPercent))
            << c.rotation << " " << c.hPercent << " " << c.vPercent;
    }
}

LineStampParams line_item(int x, int y, int width, int color) {
    LineStampParams l;
    l.x = x;
    l.y = y;
    l.lineWidth = width;
    l.color = color;
    return l;
}

const Rgb kRed{255, 0, 0}, kBlue{0, 0, 255}, kWhite{255, 255, 255};

TEST(LineStamp, DrawnInItsColourAlongTheLowerEdgeOfItsBox) {
    TempDir dir;
    std::string path = dir.file("out.pdf");
    StampCollector c;  // a page of 594 x 792
    LineStampParams red = line_item(100, 100, 4, 0x0000FF);
    red.hPercent = 50;
    c.addLine(red);
    LineStampParams blue = line_item(100, 300, 2, 0xFF0000);
    blue.vPercent = 50;
    c.addLine(blue);
    ASSERT_NO_FATAL_FAILURE(stamp_new(path, c));
    EXPECT_EQ(0, qpdf_check(path).status) << qpdf_check(path).output;
    PageRaster r(path, 1, "pdftoppm");
    ASSERT_TRUE(r.ok()) << r.log();
    // The red box is 297 long and 4 high with its top 100 points below the
    // page's top; the line's middle runs along its lower edge, y = 688.
    EXPECT_TRUE(near(kRed, r.at(102, 688))) << r.at(102, 688);
    EXPECT_TRUE(near(kRed, r.at(395, 689))) << r.at(395, 689);
    EXPECT_TRUE(near(kWhite, r.at(400, 688))) << r.at(400, 688);
    EXPECT_TRUE(near(kWhite, r.at(200, 693))) << r.at(200, 693);
    EXPECT_TRUE(near(kWhite, r.at(98, 688))) << r.at(98, 688);
    // Half the page's height, 396 points, drawn horizontally at y = 792 - 302.
    EXPECT_TRUE(near(kBlue, r.at(494, 490))) << r.at(494, 490);
    EXPECT_TRUE(near(kWhite, r.at(499, 490))) << r.at(499, 490);
}

TEST(LineStamp, TurnedAQuarterIsVerticalThroughTheBoxCentre) {
    TempDir dir;
    std::string path = dir.file("out.pdf");
    StampCollector c;
    LineStampParams l = line_item(PLACE_CENTRE, PLACE_CENTRE, 4, 0x0000FF);
    l.rotation = 90;
    l.hPercent = 50;
    c.addLine(l);
    ASSERT_NO_FATAL_FAILURE(stamp_new(path, c));
    PageRaster r(path, 1, "pdftoppm");
    ASSERT_TRUE(r.ok()) << r.log();
    EXPECT_TRUE(near(kRed, r.at(297, 396))) << r.at(297, 396);
    EXPECT_TRUE(near(kRed, r.at(297, 396 + 140))) << r.at(297, 536);
    EXPECT_TRUE(near(kRed, r.at(297, 396 - 140))) << r.at(297, 256);
    EXPECT_TRUE(near(kWhite, r.at(297, 396 + 160))) << r.at(297, 556);
    EXPECT_TRUE(near(kWhite, r.at(310, 396))) << r.at(310, 396);
}

// The anchored box is the turned line's own: a vertical line at the top-left
// runs down the left edge from the top.
TEST(LineStamp, TurnedLinesAreAnchoredUpright) {
    TempDir dir;
    std::string path = dir.file("out.pdf");
    StampCollector c;
    LineStampParams l = line_item(PLACE_TOP_LEFT, PLACE_TOP_LEFT, 4, 0x0000FF);
    l.rotation = 270;
    l.hPercent = 50;  // 297 long
    c.addLine(l);
    ASSERT_NO_FATAL_FAILURE(stamp_new(path, c));
    PageRaster r(path, 1, "pdftoppm");
    ASSERT_TRUE(r.ok()) << r.log();
    EXPECT_TRUE(near(kRed, r.at(3, 785))) << r.at(3, 785);
    EXPECT_TRUE(near(kRed, r.at(3, 500))) << r.at(3, 500);
    EXPECT_TRUE(near(kWhite, r.at(3, 490))) << r.at(3, 490);
    EXPECT_TRUE(near(kWhite, r.at(8, 700))) << r.at(8, 700);
}

TEST(LineStamp, BottomRightAnchorOnePointFromTheEdges) {
    TempDir dir;
    std::string path = dir.file("out.pdf");
    StampCollector c;
    LineStampParams l = line_item(PLACE_BOTTOM_RIGHT, PLACE_BOTTOM_RIGHT, 1, 0x0000FF);
    l.hPercent = 10;
    c.addLine(l);
    ASSERT_NO_FATAL_FAILURE(stamp_new(path, c));
    std::string content = page_content(path, 1);
    // 59 long, ending one point from the right edge, at the box's lower edge.
    EXPECT_NE(std::string::npos, content.find("1 0 0 RG 534 1 m 593 1 l S")) << content;
}

// Layer 1 lies under the page's own content, layer 0 over it; both on
// rotated and cropped pages, in the colour given.
TEST(LineStampOnFiles, LayersAndPlacesOnExistingPages) {
    TempDir dir;
    StampCollector c;
    LineStampParams under = line_item(PLACE_TOP_LEFT, PLACE_TOP_LEFT, 6, 0x00FF00);
    under.layer = 1;
    c.addLine(under);
    c.addLine(line_item(PLACE_TOP_LEFT, PLACE_TOP_LEFT, 6, 0xFF0000));
    std::string out = stamp_copy_of(dir, made_input("boxes.pdf"), c);
    EXPECT_EQ(0, qpdf_check(out).status) << qpdf_check(out).output;
    for (int page : {1, 2, 5}) {
        SCOPED_TRACE("page " + std::to_string(page));
        std::string content = page_content(out, page);
        size_t green = content.find("0 1 0 RG 6 w"), blue = content.find("0 0 1 RG 6 w"), own = content.find("BT");
        ASSERT_NE(std::string::npos, green) << content;
        ASSERT_NE(std::string::npos, blue) << content;
        EXPECT_LT(green, own);
        EXPECT_GT(blue, own);
    }
    // Both lines run along the top of the crop box (10 20 582 752) as shown,
    // the blue one drawn last: on the upright page 1 along the box's lower
    // edge, on page 2, turned by the page's rotation, through the box's middle.
    // The rasters show the media box as shown.
    PageRaster r1(out, 1, "pdftoppm");
    ASSERT_TRUE(r1.ok()) << r1.log();
    EXPECT_TRUE(near(kBlue, r1.at(300, 752 - 1 - 6))) << r1.at(300, 745);
    PageRaster r2(out, 2, "pdftoppm");
    ASSERT_TRUE(r2.ok()) << r2.log();
    EXPECT_TRUE(near(kBlue, r2.at(300, 612 - 10 - 1 - 3))) << r2.at(300, 598);
    EXPECT_TRUE(near(kBlue, r2.at(40, 598))) << r2.at(40, 598);
    EXPECT_TRUE(near(kBlue, r2.at(740, 598))) << r2.at(740, 598);
}

}  // namespace
