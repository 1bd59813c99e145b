// Image stamps of the built tool from PNG, GIF, BMP, TIFF, JPEG and PNM files
// made with Magick++: pdfimages lists the JPEG on every stamped page at the
// image's size, and pdftoppm shows it at its size, place and layer.
#include <gtest/gtest.h>
#include <zlib.h>

#include <Magick++.h>
#include <algorithm>
#include <sstream>
#include <string>
#include <vector>

#include "support/conformance.h"
#include "support/fixtures.h"
#include "support/tool.h"

namespace {

// The pixel box, at 72 dpi, lies at [x0 y0 x1 y1] within a pixel or two.
void expect_box(const PixelBox& b, int x0, int y0, int x1, int y1, const std::string& label) {
    const int slack = 2;
    EXPECT_NEAR(x0, b.x0, slack) << label << ": " << to_string(b);
    EXPECT_NEAR(y0, b.y0, slack) << label << ": " << to_string(b);
    EXPECT_NEAR(x1, b.x1, slack) << label << ": " << to_string(b);
    EXPECT_NEAR(y1, b.y1, slack) << label << ": " << to_string(b);
}

class ImageFormats : public ::testing::TestWithParam<const char*> {};

TEST_P(ImageFormats, OneJpegOnTheStampedPagesAtTheImageSize) {
    TempDir dir;
    std::string image = dir.file(std::string("logo.") + GetParam());
    write_test_image(image, 40, 20, "blue");
    std::string input = dir.file("in.pdf");
    write_fixture_pdf(input, 3);
    std::string output = dir.file("out.pdf");
    expect_stamped(input, output, {"-n", "1,3", "-mi", image});
    EXPECT_EQ("", check_conformance(input, output, "", true));

    std::vector<ListedImage> images = listed_images(output);
    ASSERT_EQ(2u, images.size());
    for (size_t i = 0; i < 2; i++) {
        EXPECT_EQ(i == 0 ? 1 : 3, images[i].page);
        EXPECT_EQ("image", images[i].type);
        EXPECT_EQ(40, images[i].width);
        EXPECT_EQ(20, images[i].height);
        EXPECT_EQ("rgb", images[i].color);
        EXPECT_EQ("jpeg", images[i].encoding);
        EXPECT_EQ(images[0].object, images[i].object);
    }
    // At its own size in points, one point clear of the bottom right corner.
    expect_box(find_pixels(render_page(output, 1, 72), is_blueish), 259, 379, 298, 398, GetParam());
    EXPECT_EQ(0, find_pixels(render_page(output, 2, 72), is_blueish).count);
}

INSTANTIATE_TEST_SUITE_P(Formats, ImageFormats, ::testing::Values("png", "gif", "bmp", "tif", "jpg", "ppm"));

TEST(ImageStamp, SizeAndPositionOnPlainAndRotatedPages) {
    TempDir dir;
    std::string image = dir.file("logo.png");
    write_test_image(image, 40, 20, "blue");
    std::string input = dir.file("in.pdf");
    FixturePage turned;
    turned.rotate = 90;
    write_fixture_pdf(input, {FixturePage{}, turned});

    struct Case {
        std::vector<std::string> options;
        int x0, y0, x1, y1;      // on the page as shown, 300 x 400 points
        int tx0, ty0, tx1, ty1;  // on the turned page as shown, 400 x 300 points
        std::string err;
    };
    const Case cases[] = {
        {{"-ms", "120x60", "-mp", "3"}, 179, 1, 298, 60, 279, 1, 398, 60, ""},
        {{"-ms", "120X60", "-mp", "9"}, 90, 170, 209, 229, 140, 120, 259, 179, ""},
        {{"-mp", "1", "-mx", "20", "-my", "30"}, 21, 31, 60, 50, 21, 31, 60, 50, ""},
        // No height: the own size stays, and the value is named.
        {{"-ms", "200", "-mp", "7"},
         1,
         379,
         40,
         398,
         1,
         279,
         40,
         298,
         "pagestamp: -ms \"200\" is not a size such as 200x100; the size is not changed\n"},
        // Each part read as its leading number: 200 by 100, as the message says.
        {{"-ms", "200x100x5", "-mp", "7"},
         1,
         299,
         200,
         398,
         1,
         199,
         200,
         298,
         "pagestamp: -ms \"200x100x5\" is not a size such as 200x100; read as 200x100\n"},
        {{"-mr", "90", "-mp", "9"}, 140, 180, 159, 219, 190, 130, 209, 169, ""},  // turned: 20 wide, 40 high
    };
    for (const Case& c : cases) {
        std::string label;
        for (const std::string& o : c.options) label += o + " ";
        std::string output = dir.file("out.pdf");
        std::vector<std::string> args = {"-i", input, "-o", output, "-n", "all", "-mi", image};
        args.insert(args.end(), c.options.begin(), c.options.end());
        ToolRun run = run_pagestamp(args);
        EXPECT_EQ(0, run.status) << label << run.err;
        EXPECT_EQ(c.err, run.err) << label;
        expect_box(find_pixels(render_page(output, 1, 72), is_blueish), c.x0, c.y0, c.x1, c.y1, label);
        expect_box(find_pixels(render_page(output, 2, 72), is_blueish), c.tx0, c.ty0, c.tx1, c.ty1,
                   label + "on the turned page");
    }
}

TEST(ImageStamp, EachImageStampDrawsItsOwnImage) {
    TempDir dir;
    std::string red = dir.file("red.png"), green = dir.file("green.gif");
    write_test_image(red, 30, 30, "red");
    write_test_image(green, 50, 10, "#00ff00");
    std::string input = dir.file("in.pdf");
    write_fixture_pdf(input, 1);
    std::string output = dir.file("out.pdf");
    expect_stamped(input, output, {"-n", "all", "-mi", red, "-mp", "1", "-mi", green, "-mp", "5"});
    Raster page = render_page(output, 1, 72);
    expect_box(find_pixels(page, is_reddish), 1, 1, 30, 30, "red");
    expect_box(find_pixels(page, is_greenish), 249, 389, 298, 398, "green");
    std::vector<ListedImage> images = listed_images(output);
    ASSERT_EQ(2u, images.size());
    EXPECT_EQ(30, images[0].width);
    EXPECT_EQ(50, images[1].width);
}

TEST(ImageStamp, TransparencyBecomesWhite) {
    TempDir dir;
    std::string image = dir.file("clear.png");
    write_test_image(image, 40, 40, "transparent");
    std::string input = dir.file("in.pdf");
    FixturePage covered;
    covered.cover = true;
    write_fixture_pdf(input, {covered});
    std::string output = dir.file("out.pdf");
    expect_stamped(input, output, {"-n", "all", "-mi", image, "-mp", "9", "-ml", "1"});
    Raster page = render_page(output, 1, 72);
    const unsigned char* centre = page.at(150, 200);
    EXPECT_TRUE(centre[0] > 240 && centre[1] > 240 && centre[2] > 240)
        << int(centre[0]) << " " << int(centre[1]) << " " << int(centre[2]);
    // As the help says: the image is placed as an RGB JPEG, which has no transparency.
    std::vector<ListedImage> images = listed_images(output);
    ASSERT_EQ(1u, images.size());
    EXPECT_EQ("jpeg", images[0].encoding);
    EXPECT_EQ("rgb", images[0].color);
}

TEST(ImageStamp, LinkOverTheImage) {
    TempDir dir;
    std::string image = dir.file("logo.jpg");
    write_test_image(image, 40, 20, "blue");
    std::string input = dir.file("in.pdf");
    write_fixture_pdf(input, 2);
    std::string output = dir.file("out.pdf");
    expect_stamped(input, output, {"-n", "2", "-mi", image, "-mcw", "https://example.com/logo"});
    CommandResult urls = run_command("pdfinfo -url " + shell_quote(output));
    EXPECT_NE(std::string::npos, urls.output.find("2  Annotation    https://example.com/logo")) << urls.output;
    EXPECT_EQ(std::string::npos, urls.output.find("   1  Annotation")) << urls.output;
}

TEST(ImageStamp, EncryptedInputs) {
    TempDir dir;
    std::string image = dir.file("logo.png");
    write_test_image(image, 40, 20, "blue");
    std::string plain = dir.file("plain.pdf");
    write_fixture_pdf(plain, 2);
    const struct {
        const char* name;
        int bits;
        bool aes;
    } methods[] = {{"rc4", 128, false}, {"aes128", 128, true}, {"aes256", 256, true}};
    for (const auto& m : methods) {
        std::string input = dir.file(std::string(m.name) + ".pdf");
        qpdf_encrypt(plain, input, "user", "owner", m.bits, m.aes);
        std::string output = dir.file(std::string(m.name) + "-out.pdf");
        expect_stamped(input, output, {"-n", "all", "-mi", image, "-mp", "9"}, "user");
        EXPECT_EQ(0, qpdf_check(output, "user").status) << m.name << qpdf_check(output, "user").output;
        std::vector<ListedImage> images = listed_images(output, "user");
        ASSERT_EQ(2u, images.size()) << m.name;
        EXPECT_EQ(images[0].object, images[1].object) << m.name;
        for (int page : {1, 2})
            expect_box(find_pixels(render_page(output, page, 72, "user"), is_blueish), 130, 190, 169, 209, m.name);
    }
}

// The image is written once per output, whatever the number of pages: every
// page names the same image object and shows it, and a page costs a few
// hundred bytes, not the image again. The same on the update path and on the
// rewrite path.
TEST(ImageStamp, OneImageObjectServesEveryPage) {
    TempDir dir;
    std::string image = dir.file("logo.png");
    write_test_image(image, 40, 30, "blue");
    std::string plain = dir.file("plain.pdf"), streams = dir.file("streams.pdf");
    write_fixture_pdf(plain, 21);
    qpdf_object_streams(plain, streams);
    for (const std::string& input : {plain, streams}) {
        const bool update = input == plain;
        std::string one = dir.file("one.pdf"), all = dir.file("all.pdf");
        expect_stamped(input, one, {"-n", "1", "-mi", image, "-mp", "9"});
        expect_stamped(input, all, {"-n", "all", "-mi", image, "-mp", "9"});
        EXPECT_EQ("", check_conformance(input, all, "", update));
        std::vector<ListedImage> images = listed_images(all);
        ASSERT_EQ(21u, images.size()) << input;
        for (const ListedImage& i : images) EXPECT_EQ(images[0].object, i.object) << input << " page " << i.page;
        const size_t per_page = (read_file(all).size() - read_file(one).size()) / 20;
        EXPECT_LT(per_page, 600u) << input;
        for (int page : {1, 11, 21})
            expect_box(find_pixels(render_page(all, page, 72), is_blueish), 130, 185, 169, 214,
                       input + " page " + std::to_string(page));
    }
}

std::string be16(size_t v) { return {char(v >> 8), char(v & 0xFF)}; }

std::string be32(size_t v) { return be16(v >> 16) + be16(v & 0xFFFF); }

// A PNG chunk with its length and check.
std::string png_chunk(const std::string& type, const std::string& data) {
    std::string body = type + data;
    uLong crc = crc32(0, reinterpret_cast<const Bytef*>(body.data()), uInt(body.size()));
    return be32(data.size()) + body + be32(crc);
}

// A one-bit gray PNG of width x height white pixels: a small file of many pixels.
std::string large_png(uint32_t width, uint32_t height) {
    std::string row = std::string(1, '\0') + std::string((width + 7) / 8, '\xFF');
    std::string rows;
    for (uint32_t y = 0; y < height; y++) rows += row;
    uLongf size = compressBound(uLong(rows.size()));
    std::string data(size, '\0');
    compress2(reinterpret_cast<Bytef*>(&data[0]), &size, reinterpret_cast<const Bytef*>(rows.data()),
              uLong(rows.size()), 1);
    data.resize(size);
    std::string header = be32(width) + be32(height) + std::string("\x01\x00\x00\x00\x00", 5);
    return std::string("\x89PNG\r\n\x1A\n", 8) + png_chunk("IHDR", header) + png_chunk("IDAT", data) +
           png_chunk("IEND", "");
}

// Images are converted in memory: with a temporary folder in which no file
// can be made, every format still stamps, and a real temporary folder stays
// empty.
TEST(ImageStamp, ImagesAreConvertedWithoutAnyTemporaryFile) {
    TempDir dir;
    std::vector<std::string> args;
    const char* formats[] = {"png", "gif", "bmp", "tif", "jpg", "ppm"};
    for (const char* format : formats) {
        std::string image = dir.file(std::string("logo.") + format);
        write_test_image(image, 20, 20, "red");
        args.insert(args.end(), {"-mi", image});
    }
    std::string input = dir.file("in.pdf");
    write_fixture_pdf(input, 1);
    std::string notAFolder = dir.file("not-a-folder");
    write_file(notAFolder, "");
    TempDir scratch;
    for (const std::string& tmp : {notAFolder, scratch.path()}) {
        std::string output = dir.file("out.pdf");
        std::vector<std::string> run_args = {"-i", input, "-o", output, "-n", "all"};
        run_args.insert(run_args.end(), args.begin(), args.end());
        ToolRun run = run_pagestamp(run_args, "", "TMPDIR=" + tmp);
        ASSERT_EQ(0, run.status) << tmp << ": " << run.err;
        EXPECT_EQ("", run.err);
        EXPECT_EQ(std::size(formats), listed_images(output).size()) << tmp;
    }
    EXPECT_EQ("", run_command("ls -A " + shell_quote(scratch.path())).output);
}

// An image whose pixels do not fit the image kit's memory fails its file with
// one line that says so and its size; it spills nothing into the temporary
// folder and leaves neither output nor work copy. That holds too for an
// image wider or higher than the system's policy lets the image library read
// (16000 pixels a side on Debian), which the library refuses without a word.
TEST(ImageStamp, AnImageTooLargeForMemoryFailsCleanly) {
    for (uint32_t side : {9000u, 20000u}) {
        SCOPED_TRACE(side);
        TempDir dir, scratch;
        std::string image = dir.file("huge.png");
        write_file(image, large_png(side, side));
        std::string input = dir.file("in.pdf");
        write_fixture_pdf(input, 1);
        std::string output = dir.file("out.pdf");
        ToolRun run =
            run_pagestamp({"-i", input, "-o", output, "-n", "all", "-mi", image}, "", "TMPDIR=" + scratch.path());
        EXPECT_EQ(1, run.status);
        const std::string size = std::to_string(side) + " x " + std::to_string(side);
        EXPECT_EQ("pagestamp: " + input + ": stamp 1 (-mi " + image +
                      ") cannot be drawn: cannot decode the image (PNG): the image is too large to convert in memory "
                      "(" +
                      size + " pixels)\n",
                  run.err);
        EXPECT_EQ("", run_command("ls -A " + shell_quote(scratch.path())).output);
        EXPECT_EQ("huge.png\nin.pdf\n", run_command("ls -A " + shell_quote(dir.path())).output);
    }
}

// A damaged metafile: the delegate library's own complaints stay off the
// console, and the one line of the tool tells what it said.
TEST(ImageStamp, ADamagedImageGivesOneLineAndNothingFromTheLibrary) {
    TempDir dir;
    std::string image = dir.file("broken.wmf");
    write_file(image, std::string("\x01\x00\x09\x00\x00\x03", 6) + std::string(40, '\0'));
    std::string input = dir.file("in.pdf");
    write_fixture_pdf(input, 1);
    std::string output = dir.file("out.pdf");
    ToolRun run = run_pagestamp({"-i", input, "-o", output, "-n", "all", "-mi", image});
    EXPECT_EQ(1, run.status);
    // The tool's own two lines, none of the library's notes.
    EXPECT_EQ(0u, run.out.find("Stamping...\n")) << run.out;
    EXPECT_EQ(2, std::count(run.out.begin(), run.out.end(), '\n')) << run.out;
    const std::string line =
        "pagestamp: " + input + ": stamp 1 (-mi " + image + ") cannot be drawn: cannot decode the image (WMF): ";
    EXPECT_EQ(0u, run.err.find(line)) << run.err;
    EXPECT_NE(std::string::npos, run.err.find("libwmf", line.size())) << run.err;
    EXPECT_EQ(1, std::count(run.err.begin(), run.err.end(), '\n')) << run.err;
    EXPECT_EQ("broken.wmf\nin.pdf\n", run_command("ls -A " + shell_quote(dir.path())).output);
}

// The JPEG of a photo held sideways, with an EXIF orientation (6: shown
// turned a quarter clockwise): 40 x 20 as stored, a red stripe along its
// stored top edge.
std::string sideways_photo() {
    Magick::Image stored(Magick::Geometry(40, 20), Magick::Color("blue"));
    stored.fillColor("red");
    stored.strokeColor("red");
    stored.draw(Magick::DrawableRectangle(0, 0, 39, 5));
    stored.magick("JPEG");
    Magick::Blob blob;
    stored.write(&blob);
    std::string jpeg(static_cast<const char*>(blob.data()), blob.length());
    const std::string tiff = std::string("MM\0\x2A\0\0\0\x08", 8) + be16(1) +
                             std::string("\x01\x12\0\x03\0\0\0\x01\0\x06\0\0", 12) + be32(0);
    const std::string exif = std::string("Exif\0\0", 6) + tiff;
    jpeg.insert(2, "\xFF\xE1" + be16(exif.size() + 2) + exif);
    return jpeg;
}

TEST(ImageStamp, PhotosAreDrawnUprightByTheirRecordedOrientation) {
    TempDir dir;
    Magick::InitializeMagick(nullptr);
    std::string image = dir.file("photo.jpg");
    write_file(image, sideways_photo());
    std::string input = dir.file("in.pdf");
    write_fixture_pdf(input, 1);
    std::string output = dir.file("out.pdf");
    expect_stamped(input, output, {"-n", "all", "-mi", image});
    std::vector<ListedImage> images = listed_images(output);
    ASSERT_EQ(1u, images.size());
    EXPECT_EQ(20, images[0].width);
    EXPECT_EQ(40, images[0].height);
    // Upright, 20 x 40 at the bottom right corner: the stored top is on the right.
    Raster page = render_page(output, 1, 72);
    expect_box(find_pixels(page, is_blueish), 279, 359, 292, 398, "blue");
    expect_box(find_pixels(page, is_reddish), 293, 359, 298, 398, "red");
}

}  // namespace
