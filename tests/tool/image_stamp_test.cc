// Image stamps of the built tool from PNG, GIF, BMP, TIFF, JPEG and PNM files
// made with Magick++: pdfimages lists the JPEG on every stamped page at the
// image's size, and pdftoppm shows it at its size, place and layer.
#include <gtest/gtest.h>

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

TEST(ImageStamp, ConvertedImagesLeaveNoTemporaryFile) {
    TempDir dir;
    std::string png = dir.file("a.png"), gif = dir.file("b.gif");
    write_test_image(png, 20, 20, "red");
    write_test_image(gif, 20, 20, "blue");
    std::string input = dir.file("in.pdf");
    write_fixture_pdf(input, 1);
    TempDir scratch;
    ToolRun run =
        run_pagestamp({"-i", input, "-o", dir.file("out.pdf"), "-n", "all", "-mi", png, "-mi", gif, "-mp", "1"}, "",
                      "TMPDIR=" + scratch.path());
    ASSERT_EQ(0, run.status) << run.err;
    EXPECT_EQ(2u, listed_images(dir.file("out.pdf")).size());
    EXPECT_EQ("", run_command("ls -A " + shell_quote(scratch.path())).output);
}

}  // namespace
