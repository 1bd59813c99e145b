/*
 * Tests image stamps drawn into PDFs: format codes read from a file's first bytes, drawn sizes
 * worked out from natural pixel sizes, given sides and percentages, turning about the box centre,
 * images that fail, one image object shared by many placements, JPEG bytes held in the item,
 * links, and PNG, GIF and TIFF files, both in new documents and in updates of existing ones. Each
 * result is checked by qpdf, by listing its images, and by rasterising pages with pdftoppm and
 * sampling colours. A sample at r.at(x, 792 - d) lies d points below the top of the 792-point-high
 * page, since stamp positions count from the top.
 */
#include "stamping/image_renderer.h"

#include <gtest/gtest.h>

#include <regex>
#include <string>

#include "pdfgen/drawing_fixtures.h"
#include "pdfgen/image_files.h"
#include "pdfgen/image_fixtures.h"
#include "stamping/placement.h"
#include "stamping/render_fixtures.h"
#include "stamping/stamp_document.h"
#include "support/fixtures.h"
#include "support/made_inputs.h"

using namespace render_fixtures;

namespace {

// Expected colours, compared with near() so that small rasteriser differences still match.
const Rgb kRed{255, 0, 0}, kWhite{255, 255, 255};

// Codes: 1 for TIFF in either byte order, 2 for JPEG, 3 for GIF, 4 for PNG, and 0 for anything
// else, including BMP, two JPEG marker bytes followed by other bytes, and an empty file.
TEST(ImageStampFormat, SignaturesOfTheFirstBytes) {
    TempDir dir;
    struct Case {
        std::string bytes;
        int code;
    };
    const std::string pad(8, '\0');
    const Case cases[] = {
        {"II*\0" + pad, 1},
        {"MM\0*" + pad, 1},
        {"\xFF\xD8\xFF\xE0" + pad, 2},
        {"GIF89a" + pad, 3},
        {"\x89PNG\r\n\x1A\n" + pad, 4},
        {"BM" + pad, 0},
        {"\xFF\xD8" + std::string(7, 'x'), 0},
        {"", 0},
    };
    for (const Case& c : cases) {
        // Every case writes to the same path, so each call reads only that case's bytes.
        std::string path = dir.file("img");
        write_file(path, c.bytes);
        // The byte count is logged instead of the bytes, which may not print.
        EXPECT_EQ(c.code, imageStampFormat(path)) << c.bytes.size() << " bytes";
    }
    // A file that does not exist also gives 0 rather than failing.
    EXPECT_EQ(0, imageStampFormat(dir.file("missing.jpg")));
}

// Only the source and the position are set; every other field keeps its default.
ImageStampParams image_item(const std::string& path, int x, int y) {
    ImageStampParams i;
    i.source = path;
    i.x = x;
    i.y = y;
    return i;
}

// A red JPEG of w x h pixels in dir.
std::string red_jpeg(const TempDir& dir, int w, int h) {
    // The name carries the sides, so two calls with the same sides give the same path;
    // WrittenOncePerDocument relies on this.
    std::string path = dir.file("red" + std::to_string(w) + "x" + std::to_string(h) + ".jpg");
    write_file(path, imgfix::make_jpeg(w, h, "red", imgfix::Kind::Rgb));
    return path;
}

TEST(ImageStamp, GivenSidesScaleTheNaturalOnes) {
    TempDir dir;
    std::string jpeg = red_jpeg(dir, 200, 100);
    std::string path = dir.file("out.pdf");
    StampCollector c;
    ImageStampParams i = image_item(jpeg, 100, 100);
    i.width = 100;  // height 0 keeps the natural 100: drawn 100 x 100
    c.addImage(i);
    ASSERT_NO_FATAL_FAILURE(stamp_new(path, c));
    EXPECT_EQ(0, qpdf_check(path).status) << qpdf_check(path).output;
    std::vector<imgfix::ImageRow> rows = imgfix::list_images(path);
    ASSERT_EQ(1u, rows.size());
    // The image object keeps its 200 x 100 pixels; only the drawn size changes.
    EXPECT_EQ(200, rows[0].width);
    EXPECT_EQ(100, rows[0].height);
    PageRaster r(path, 1, "pdftoppm");
    ASSERT_TRUE(r.ok()) << r.log();
    // The image covers 100..200 on both axes: points 3 inside its corners are red, points 3 past
    // its right and bottom edges are white.
    EXPECT_TRUE(near(kRed, r.at(103, 792 - 103))) << r.at(103, 689);
    EXPECT_TRUE(near(kRed, r.at(197, 792 - 197))) << r.at(197, 595);
    EXPECT_TRUE(near(kWhite, r.at(203, 792 - 150))) << r.at(203, 642);
    EXPECT_TRUE(near(kWhite, r.at(150, 792 - 203))) << r.at(150, 589);
}

TEST(ImageStamp, PercentagesApplyOnlyToNaturalSides) {
    TempDir dir;
    std::string jpeg = red_jpeg(dir, 200, 100);
    std::string path = dir.file("out.pdf");
    StampCollector c;
    ImageStampParams half = image_item(jpeg, 100, 100);
    half.widthPercent = 50;  // 100 x 100
    c.addImage(half);
    ImageStampParams given = image_item(jpeg, 100, 300);
    given.width = 300;
    given.widthPercent = 50;  // the percentage is ignored: 300 x 100
    c.addImage(given);
    ASSERT_NO_FATAL_FAILURE(stamp_new(path, c));
    PageRaster r(path, 1, "pdftoppm");
    ASSERT_TRUE(r.ok()) << r.log();
    // The first image covers x 100..200 and rows 100..200; the second covers x 100..400 and rows
    // 300..400, so both are sampled 3 points inside and outside their right edges.
    EXPECT_TRUE(near(kRed, r.at(197, 792 - 150))) << r.at(197, 642);
    EXPECT_TRUE(near(kWhite, r.at(203, 792 - 150))) << r.at(203, 642);
    EXPECT_TRUE(near(kRed, r.at(397, 792 - 350))) << r.at(397, 442);
    EXPECT_TRUE(near(kWhite, r.at(403, 792 - 350))) << r.at(403, 442);
}

TEST(ImageStamp, TurnedImagesAreCentredOnTheirBox) {
    TempDir dir;
    std::string path = dir.file("out.pdf");
    StampCollector c;
    ImageStampParams i = image_item(red_jpeg(dir, 200, 100), PLACE_CENTRE, PLACE_CENTRE);
    i.rotation = 90;
    c.addImage(i);
    ASSERT_NO_FATAL_FAILURE(stamp_new(path, c));
    PageRaster r(path, 1, "pdftoppm");
    ASSERT_TRUE(r.ok()) << r.log();
    // 100 wide and 200 high about the page's centre (297, 396).
    EXPECT_TRUE(near(kRed, r.at(297, 396 + 95))) << r.at(297, 491);
    // Red 45 points right of centre and white 55 points right: the turned image is 100 wide, 50 on
    // each side.
    EXPECT_TRUE(near(kRed, r.at(297 + 45, 396 - 95))) << r.at(342, 301);
    EXPECT_TRUE(near(kWhite, r.at(297 + 55, 396))) << r.at(352, 396);
    // White 105 points above centre: the turned image reaches 100 above it.
    EXPECT_TRUE(near(kWhite, r.at(297, 396 + 105))) << r.at(297, 501);
}

// A truncated JPEG, a BMP, a missing file, a JPEG 14400 pixels wide and a pixel item with a JPEG
// file behind it each produce no image object, yet the line drawn after them still appears.
TEST(ImageStamp, ImagesThatCannotBeDrawnLeaveThePageUsable) {
    TempDir dir;
    std::string path = dir.file("out.pdf");
    std::string short_file = dir.file("short.jpg"), bmp = dir.file("image.bmp");
    write_file(short_file, "\xFF\xD8\xFF\xE0zzzzz");
    write_file(bmp, "BM" + std::string(100, '\0'));
    StampCollector c;
    c.addImage(image_item(short_file, 10, 10));
    c.addImage(image_item(bmp, 10, 10));
    c.addImage(image_item(dir.file("missing.jpg"), 10, 10));
    // 14400 pixels wide is refused; NaturalWidthJustBelowTheLimitIsDrawn shows that 14399 is
    // drawn.
    c.addImage(image_item(red_jpeg(dir, 14400, 1), 10, 10));
    ImageStampParams pixels = image_item(red_jpeg(dir, 10, 10), 10, 10);
    pixels.sourceKind = 1;
    pixels.components = 1;
    c.addImage(pixels);
    LineStampParams line;
    line.x = 10;
    line.y = 10;
    line.color = 0x0000FF;
    line.lineWidth = 4;
    c.addLine(line);
    ASSERT_NO_FATAL_FAILURE(stamp_new(path, c));
    EXPECT_EQ(0, qpdf_check(path).status) << qpdf_check(path).output;
    std::vector<imgfix::ImageRow> rows = imgfix::list_images(path);
    EXPECT_TRUE(rows.empty()) << rows.size();
    PageRaster r(path, 1, "pdftoppm");
    ASSERT_TRUE(r.ok()) << r.log();
    EXPECT_TRUE(near(kRed, r.at(300, 792 - 10 - 4))) << r.at(300, 778);
}

// An image drawn on several pages of one document is written once and placed
// on each; one that cannot be drawn is written at most once and drawn on none.
TEST(ImageStamp, WrittenOncePerDocument) {
    TempDir dir;
    std::string path = dir.file("out.pdf");
    StampCollector c;
    c.addImage(image_item(red_jpeg(dir, 20, 10), 10, 10));
    c.addImage(image_item(red_jpeg(dir, 14400, 1), 10, 10));
    c.addImage(image_item(red_jpeg(dir, 20, 10), 50, 50));
    StampDocument doc;
    ASSERT_EQ(1, doc.create(path, 14)) << doc.failure();
    // The same collector is stamped once on each of three pages.
    for (int page = 1; page <= 3; page++) ASSERT_EQ(1, doc.stamp(c, 0, 0)) << page;
    ASSERT_EQ(1, doc.close()) << doc.failure();
    std::vector<imgfix::ImageRow> rows = imgfix::list_images(path);
    // Two items are drawn on each of three pages, 6 placements; the 14400-wide item adds none.
    ASSERT_EQ(6u, rows.size());
    // Both 20 x 10 items name the same file, so every placement names one object.
    for (const imgfix::ImageRow& row : rows) EXPECT_EQ(rows[0].object, row.object) << "page " << row.page;
    std::string pdf = read_file(path);
    size_t objects = 0;
    // Counts image dictionaries in the raw file bytes; 2 against one placed object leaves room for
    // the image that cannot be drawn, written once.
    for (size_t at = pdf.find("/Subtype /Image"); at != std::string::npos; at = pdf.find("/Subtype /Image", at + 1))
        objects++;
    EXPECT_EQ(2u, objects);
    for (int page = 1; page <= 3; page++) {
        PageRaster r(path, page, "pdftoppm");
        ASSERT_TRUE(r.ok()) << r.log();
        EXPECT_TRUE(near(kRed, r.at(20, 792 - 15))) << page;
        EXPECT_TRUE(near(kRed, r.at(60, 792 - 55))) << page;
    }
}

// JPEG bytes held in the item are drawn as the same file would be, once per
// document with every page naming the image; bytes that are no JPEG are
// refused with a reason, and a file of that name is never opened.
TEST(ImageStamp, JpegBytesInTheItem) {
    TempDir dir;
    std::string path = dir.file("out.pdf");
    // The source holds the JPEG's bytes, not a path, because sourceKind is set to
    // kImageSourceJpeg.
    ImageStampParams bytes = image_item(read_file(red_jpeg(dir, 20, 10)), 10, 10);
    bytes.sourceKind = kImageSourceJpeg;
    // Starts with the two JPEG marker bytes but does not decode.
    ImageStampParams junk = image_item("\xFF\xD8 no JPEG", 50, 50);
    junk.sourceKind = kImageSourceJpeg;
    StampCollector c;
    c.addImage(bytes);
    c.addImage(junk);
    StampDocument doc;
    ASSERT_EQ(1, doc.create(path, 14)) << doc.failure();
    for (int page = 1; page <= 2; page++) doc.stamp(c, 0, 0);
    // Failures are read before close().
    std::vector<ItemFailure> failures = doc.itemFailures();
    ASSERT_EQ(1, doc.close()) << doc.failure();
    ASSERT_EQ(1u, failures.size());
    // Item 1 is the second item added, the junk; it is reported once although both pages were
    // stamped.
    EXPECT_EQ(1u, failures[0].item);
    EXPECT_EQ("the JPEG image cannot be read", failures[0].why);
    std::vector<imgfix::ImageRow> rows = imgfix::list_images(path);
    // One placement per page, both naming one JPEG-encoded object.
    ASSERT_EQ(2u, rows.size());
    EXPECT_EQ(rows[0].object, rows[1].object);
    EXPECT_EQ("jpeg", rows[0].enc);
    for (int page = 1; page <= 2; page++) {
        PageRaster r(path, page, "pdftoppm");
        ASSERT_TRUE(r.ok()) << r.log();
        EXPECT_TRUE(near(kRed, r.at(20, 792 - 15))) << page;
    }
}

// Given sides of 100 x 10 do not matter; the natural width is what is checked against the limit.
TEST(ImageStamp, NaturalWidthJustBelowTheLimitIsDrawn) {
    TempDir dir;
    std::string path = dir.file("out.pdf");
    StampCollector c;
    ImageStampParams i = image_item(red_jpeg(dir, 14399, 1), 10, 10);
    i.width = 100;
    i.height = 10;
    c.addImage(i);
    ASSERT_NO_FATAL_FAILURE(stamp_new(path, c));
    EXPECT_EQ(1u, imgfix::list_images(path).size());
}

TEST(ImageStamp, LinkOverTheImage) {
    TempDir dir;
    std::string path = dir.file("out.pdf");
    StampCollector c;
    ImageStampParams i = image_item(red_jpeg(dir, 100, 100), 100, 100);
    i.linkKind = kLinkPage;
    i.linkPage = 0;
    c.addImage(i);
    ASSERT_NO_FATAL_FAILURE(stamp_new(path, c));
    std::string pdf = read_file(path);
    EXPECT_NE(std::string::npos, pdf.find("/Dest[")) << pdf;
    std::smatch m;
    // Optional blanks after /Rect and after the bracket allow for either way of writing the array.
    ASSERT_TRUE(std::regex_search(pdf, m, std::regex("/Rect ?\\[ ?([-0-9.]+) ([-0-9.]+) ([-0-9.]+) ([-0-9.]+)")));
    EXPECT_EQ("100", m[1].str());
    // The image spans 100..200 from the top, so 792 - 200 = 592 and 792 - 100 = 692 in page
    // coordinates.
    EXPECT_EQ("592", m[2].str());
    EXPECT_EQ("200", m[3].str());
    EXPECT_EQ("692", m[4].str());
}

// Solid red images of 40 x 20 pixels in the formats the generator reads
// itself: a PNG, a GIF, and a TIFF whose second page is red, in three strips.
std::vector<std::string> red_files(const TempDir& dir) {
    imgfile::PngSpec png;
    png.width = 40;
    png.height = 20;
    png.color_type = PNG_COLOR_TYPE_RGB;
    // 800 pixels, 40 x 20, three samples each.
    for (int i = 0; i < 800; i++) png.samples_data.insert(png.samples_data.end(), {255, 0, 0});
    EXPECT_TRUE(imgfile::write_png(dir.file("red.png"), png));
    imgfile::GifSpec gif;
    gif.width = 40;
    gif.height = 20;
    // Colour 0 of the table is set to red, and every pixel uses index 0.
    gif.global = imgfile::color_table(256);
    gif.global[0] = 255;
    gif.global[1] = gif.global[2] = 0;
    gif.pixels.assign(800, 0);
    write_file(dir.file("red.gif"), imgfile::gif_file(gif));
    // Page 1 of the TIFF is blue and page 2 red; the red page is LZW-compressed in strips of 7
    // rows, so its 20 rows make strips of 7, 7 and 6.
    imgfile::TiffSpec blue, red;
    blue.width = red.width = 40;
    blue.height = red.height = 20;
    blue.samples = red.samples = 3;
    blue.photometric = red.photometric = PHOTOMETRIC_RGB;
    red.compression = COMPRESSION_LZW;
    red.rows_per_strip = 7;
    for (int i = 0; i < 800; i++) {
        blue.samples_data.insert(blue.samples_data.end(), {0, 0, 255});
        red.samples_data.insert(red.samples_data.end(), {255, 0, 0});
    }
    EXPECT_TRUE(imgfile::write_tiff(dir.file("red.tif"), {blue, red}));
    return {dir.file("red.png"), dir.file("red.gif"), dir.file("red.tif")};
}

// Each file at x = 100, 200, 300 points and 100 points from the top.
StampCollector red_stamps(const std::vector<std::string>& files) {
    StampCollector c;
    for (size_t k = 0; k < files.size(); k++) {
        ImageStampParams i = image_item(files[k], 100 * int(k + 1), 100);
        // Set on every item; for the TIFF it picks the red second page.
        i.tiffPage = 2;
        c.addImage(i);
    }
    return c;
}

void expect_red_stamps(const std::string& path) {
    CommandResult check = qpdf_check(path);
    EXPECT_EQ(0, check.status) << check.output;
    std::vector<imgfix::ImageRow> rows = imgfix::list_images(path);
    // PNG, GIF and the TIFF's three strips make 5 images; the strip heights are checked as 7, 7,
    // 6.
    ASSERT_EQ(5u, rows.size());
    EXPECT_EQ("rgb", rows[0].color);
    EXPECT_EQ("index", rows[1].color);
    for (size_t k = 2; k < 5; k++) EXPECT_EQ(k < 4 ? 7 : 6, rows[k].height);
    PageRaster r(path, 1, "pdftoppm");
    ASSERT_TRUE(r.ok()) << r.log();
    for (int x : {100, 200, 300}) {
        SCOPED_TRACE(x);
        // Samples 2 points inside two opposite corners of the 40 x 20 image, then 2 points past
        // its right edge and past its bottom edge.
        EXPECT_TRUE(near(kRed, r.at(x + 2, 792 - 102))) << r.at(x + 2, 690);
        EXPECT_TRUE(near(kRed, r.at(x + 38, 792 - 118))) << r.at(x + 38, 674);
        EXPECT_TRUE(near(kWhite, r.at(x + 42, 792 - 110))) << r.at(x + 42, 682);
        EXPECT_TRUE(near(kWhite, r.at(x + 20, 792 - 122))) << r.at(x + 20, 670);
    }
}

TEST(ImageStamp, TiffGifAndPngFilesAreReadByTheGenerator) {
    TempDir dir;
    StampCollector c = red_stamps(red_files(dir));
    std::string path = dir.file("out.pdf");
    ASSERT_NO_FATAL_FAILURE(stamp_new(path, c));
    expect_red_stamps(path);
}

TEST(ImageStampOnFiles, TiffGifAndPngStampsInAnUpdate) {
    TempDir dir;
    std::string path = dir.file("in.pdf");
    StampCollector empty;
    ASSERT_NO_FATAL_FAILURE(stamp_new(path, empty));
    std::string before = read_file(path);
    StampCollector c = red_stamps(red_files(dir));
    StampDocument doc;
    ASSERT_EQ(1, doc.open(path, std::nullopt, std::nullopt, nullptr)) << doc.failure();
    std::string flags(1, '\1');
    // The flag byte marks the first page for stamping.
    doc.setParam(kParamPageFlags, 0, 0, &flags, nullptr);
    ASSERT_EQ(1, doc.stamp(c, 1, 0)) << doc.failure();
    ASSERT_EQ(1, doc.close()) << doc.failure();
    // The original file is an unchanged prefix of the result, so the stamps went into an appended
    // update.
    EXPECT_EQ(0, read_file(path).compare(0, before.size(), before));
    expect_red_stamps(path);
}

TEST(ImageStampOnFiles, OnTheFlaggedRotatedAndCroppedPages) {
    TempDir dir;
    StampCollector c;
    ImageStampParams i = image_item(red_jpeg(dir, 50, 50), PLACE_TOP_LEFT, PLACE_TOP_LEFT);
    c.addImage(i);
    // Flags mark the first two of eight pages.
    std::string out = stamp_copy_of(dir, made_input("boxes.pdf"), c, std::string("\1\1\0\0\0\0\0\0", 8));
    EXPECT_EQ(0, qpdf_check(out).status) << qpdf_check(out).output;
    std::vector<imgfix::ImageRow> rows = imgfix::list_images(out);
    ASSERT_EQ(2u, rows.size());
    EXPECT_EQ(1, rows[0].page);
    EXPECT_EQ(2, rows[1].page);
    EXPECT_EQ(rows[0].object, rows[1].object);
    // At the top-left of the crop box (10 20 582 752) as shown; the rasters
    // show the media box, page 2 turned by 90 degrees.
    PageRaster r1(out, 1, "pdftoppm");
    ASSERT_TRUE(r1.ok()) << r1.log();
    // The image's centre: 25 points in from the crop box's left edge and down from its top, plus
    // 1.
    EXPECT_TRUE(near(kRed, r1.at(10 + 1 + 25, 752 - 1 - 25))) << r1.at(36, 726);
    PageRaster r2(out, 2, "pdftoppm");
    ASSERT_TRUE(r2.ok()) << r2.log();
    EXPECT_TRUE(near(kRed, r2.at(20 + 1 + 25, 612 - 10 - 1 - 25))) << r2.at(46, 576);
}

}  // namespace
