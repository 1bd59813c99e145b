/*
 * Tests JPEG import: image_open reads a JPEG's markers for size, components, colour model,
 * resolution and options, and the PDF embeds the file's bytes unchanged. Some tests write a full
 * one-page PDF with write_pdf and inspect it with pdfimages, qpdf and the fixtures' renderer.
 * Others open images on an in-memory handle through the JpegReader fixture and check the
 * ImageRecord fields and the written bytes directly. Refused inputs must return -1 and leave the
 * image table usable for the next open.
 */
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <future>
#include <string>

#include "image_fixtures.h"
#include "pdfgen/color.h"
#include "pdfgen/handle.h"
#include "pdfgen/image.h"
#include "pdfgen/jpeg.h"
#include "pdfgen/output.h"
#include "pdfgen/pages.h"
#include "pdfgen/writer.h"
#include "support/memory_document.h"

namespace {

using imgfix::Kind;

// A document handle writing into memory, for opening images without a file.
class JpegReader : public MemoryDocument {
protected:
    // Opens the bytes as a JPEG file; the image index or -1.
    int open(const std::string& bytes, const char* option = "", int value = 0) {
        // Each open gets a new file name, so files written for earlier opens stay unchanged.
        std::string path = dir.file("in" + std::to_string(serial++) + ".jpg");
        write_file(path, bytes);
        // option and value go straight to image_open, e.g. "masked" with an image index.
        return image_open(h, "jpeg", path.c_str(), option, value);
    }
    TempDir dir;
    int serial = 0;
};

// Writes a one-page PDF showing the JPEG at natural size; the image index.
int write_pdf(const std::string& pdf, const std::string& jpeg_path, int compat = 14) {
    GenHandle* h = gen_new_document(pdf.c_str(), compat);
    gen_begin_page(h, 200, 100, 0);
    // The image is opened inside the page; a refused image is not placed, yet the page still ends
    // and the file must still close with 1.
    int image = image_open(h, "jpeg", jpeg_path.c_str(), "", 0);
    if (image >= 0) image_place(h, image, 0, 0, 1);
    gen_end_page(h);
    EXPECT_EQ(1, gen_close(h));
    return image;
}

TEST(JpegPdf, ColourModelsArePassedThroughAndRenderInTheirColour) {
    struct Case {
        Kind kind;
        bool progressive;
        const char* color;
        const char* list_color;
        int comp;
        // rendered is the expected centre pixel as 0xRRGGBB; near allows for JPEG error.
        uint32_t rendered;
    } cases[] = {
        {Kind::Gray, false, "gray50", "gray", 1, 0x7F7F7F},
        {Kind::Rgb, false, "red", "rgb", 3, 0xFF0000},
        {Kind::Rgb, true, "blue", "rgb", 3, 0x0000FF},
        // Adobe CMYK data is stored inverted: without /Decode it would render cyan.
        {Kind::Cmyk, false, "red", "cmyk", 4, 0xFF0000},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.list_color + std::string(c.progressive ? " progressive" : ""));
        TempDir dir;
        std::string jpeg = imgfix::make_jpeg(200, 100, c.color, c.kind, c.progressive);
        write_file(dir.file("in.jpg"), jpeg);
        std::string pdf = dir.file("out.pdf");
        ASSERT_GE(write_pdf(pdf, dir.file("in.jpg")), 0);
        CommandResult check = qpdf_check(pdf);
        EXPECT_EQ(0, check.status) << check.output;
        std::vector<imgfix::ImageRow> rows = imgfix::list_images(pdf);
        ASSERT_EQ(1u, rows.size());
        EXPECT_EQ(200, rows[0].width);
        EXPECT_EQ(100, rows[0].height);
        EXPECT_EQ(c.list_color, rows[0].color);
        EXPECT_EQ(c.comp, rows[0].comp);
        EXPECT_EQ("jpeg", rows[0].enc);
        imgfix::Raster r = imgfix::render(pdf, dir.path());
        ASSERT_EQ(200, r.width);
        // (100, 50) is the centre of the 200 by 100 page.
        EXPECT_TRUE(imgfix::near(c.rendered, r.at(100, 50))) << std::hex << r.at(100, 50);
        // The stream holds the file's bytes unchanged.
        run_command("pdfimages -j " + shell_quote(pdf) + " " + shell_quote(dir.file("x")));
        // pdfimages -j names the first extracted image x-000.jpg.
        EXPECT_EQ(jpeg, read_file(dir.file("x-000.jpg")));
    }
}

TEST(JpegPdf, ProgressiveFilesNeedPdf13) {
    TempDir dir;
    write_file(dir.file("p.jpg"), imgfix::make_jpeg(20, 10, "green", Kind::Rgb, true));
    // The progressive file is refused at level 12 and accepted at 13, while a baseline file is
    // accepted at 12, so only progressive coding raises the requirement.
    EXPECT_EQ(-1, write_pdf(dir.file("12.pdf"), dir.file("p.jpg"), 12));
    EXPECT_GE(write_pdf(dir.file("13.pdf"), dir.file("p.jpg"), 13), 0);
    write_file(dir.file("b.jpg"), imgfix::make_jpeg(20, 10, "green", Kind::Rgb));
    EXPECT_GE(write_pdf(dir.file("b12.pdf"), dir.file("b.jpg"), 12), 0);
}

TEST(JpegPdf, LeadingBytesAreSkippedAndTrailingBytesKept) {
    TempDir dir;
    std::string jpeg = imgfix::make_jpeg(30, 20, "yellow", Kind::Rgb);
    std::string lead(128, 'x');
    write_file(dir.file("in.jpg"), lead + jpeg + "TRAILER");
    std::string pdf = dir.file("out.pdf");
    ASSERT_GE(write_pdf(pdf, dir.file("in.jpg")), 0);
    EXPECT_EQ(0, qpdf_check(pdf).status);
    run_command("pdfimages -j " + shell_quote(pdf) + " " + shell_quote(dir.file("x")));
    // The 128 bytes before the start of image are dropped, while bytes after the image's end stay
    // in the stream.
    EXPECT_EQ(jpeg + "TRAILER", read_file(dir.file("x-000.jpg")));
}

TEST_F(JpegReader, RefusesWhatItCannotPassThrough) {
    std::string jpeg = imgfix::make_jpeg(16, 8, "red", Kind::Rgb);
    size_t sof = imgfix::frame_offset(jpeg);
    std::string lossless = jpeg, twelve_bit = jpeg, zero_height = jpeg, two_comp = jpeg;
    // With sof at the frame marker's 0xFF, +1 is the marker code, +2 and +3 the segment length, +4
    // the sample precision, +5 and +6 the height, +7 and +8 the width and +9 the component count.
    lossless[sof + 1] = char(0xC3);
    twelve_bit[sof + 4] = 12;
    zero_height[sof + 5] = zero_height[sof + 6] = 0;
    two_comp[sof + 9] = 2;
    std::string short_segment = jpeg;
    // An APP1 segment of length 1 right after the start marker: a length counts its own two bytes,
    // so values below 2 cannot be valid.
    short_segment.insert(2, std::string("\xFF\xE1", 2) + imgfix::be16(1));
    struct Case {
        const char* name;
        std::string bytes;
    } cases[] = {
        {"not a jpeg", "GIF89a and some more bytes"},
        {"empty", ""},
        {"lossless", lossless},
        {"12-bit", twelve_bit},
        {"zero height", zero_height},
        {"two components", two_comp},
        {"marker after 768 bytes", std::string(769, 'x') + jpeg},
        {"end of image first", jpeg.substr(0, 2) + "\xFF\xD9" + jpeg.substr(2)},
        {"cut inside a segment", jpeg.substr(0, 10)},
        {"cut inside the frame header", jpeg.substr(0, sof + 7)},
        {"segment length below 2", short_segment},
        {"cut inside a Photoshop segment", jpeg.substr(0, 2) + imgfix::segment(0xED, "Photoshop 3.0").substr(0, 8)},
    };
    // Each case must fail on its own, on a handle where earlier cases already failed.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(-1, open(c.bytes));
    }
    // A refused open leaves its record free for the next one.
    EXPECT_EQ(0, open(jpeg));
    // 768 leading bytes are still within the start-of-image search; the index is 1 because image 0
    // is still open.
    EXPECT_EQ(1, open(std::string(768, 'x') + jpeg));
}

// A named pipe is no image file: it is refused at once, never waited on for
// data that may not come.
TEST_F(JpegReader, RefusesANamedPipeWithoutWaitingOnIt) {
    std::string fifo = dir.file("pipe.jpg");
    ASSERT_EQ(0, mkfifo(fifo.c_str(), 0600));
    // Held open for reading and writing, the pipe lets a reader open it and
    // then gives it nothing until this end is closed.
    int fd = ::open(fifo.c_str(), O_RDWR);
    ASSERT_GE(fd, 0);
    // Runs the open on another thread so a blocking open cannot hang the test; after 20 seconds it
    // counts as a failure.
    auto opened = std::async(std::launch::async, [&] { return image_open(h, "jpeg", fifo.c_str(), "", 0); });
    if (opened.wait_for(std::chrono::seconds(20)) == std::future_status::timeout)
        ADD_FAILURE() << "the reader waits on the pipe";
    ::close(fd);
    // Closing this end first lets a blocked reader see end of file, so get returns even after a
    // timeout.
    EXPECT_EQ(-1, opened.get());
    // The refused pipe added no XObject.
    EXPECT_EQ(0, h->image.xobject_count);
}

// Devices and folders are no image files either: /dev/zero would never end.
TEST_F(JpegReader, OpensOnlyRegularFiles) {
    // /dev/zero and the temporary folder are both refused; a regular file afterwards still opens
    // as index 0.
    for (const std::string& path : {std::string("/dev/zero"), dir.path()}) {
        SCOPED_TRACE(path);
        EXPECT_EQ(-1, image_open(h, "jpeg", path.c_str(), "", 0));
    }
    EXPECT_EQ(0, open(imgfix::make_jpeg(16, 8, "red", Kind::Rgb)));
}

TEST_F(JpegReader, ResolutionFromJfifAndPhotoshopSegments) {
    std::string jpeg = imgfix::make_jpeg(16, 8, "red", Kind::Rgb);
    // Builds an APP0 segment: "JFIF" with its terminator, two version bytes, the units byte, x and
    // y density as big-endian 16-bit values, and a zero thumbnail size.
    auto jfif = [](int units, unsigned x, unsigned y) {
        return imgfix::segment(0xE0, std::string("JFIF\0\1\2", 7) + char(units) + imgfix::be16(x) + imgfix::be16(y) +
                                         std::string(2, '\0'));
    };
    auto photoshop = [](const std::string& resources) {
        return imgfix::segment(0xED, std::string("Photoshop 3.0\0", 14) + resources);
    };
    // Builds a resource block: "8BIM", the id, a length-prefixed name padded to even length, a
    // 32-bit size and the data padded to even length; name "abc" gives 4+2+1+3 = 10 bytes, and
    // data "xyz" gets one pad byte.
    auto resource = [](unsigned id, const std::string& name, const std::string& data) {
        std::string r = "8BIM" + imgfix::be16(id) + char(name.size()) + name;
        if (r.size() % 2) r += '\0';
        r += imgfix::be32(uint32_t(data.size())) + data;
        if (data.size() % 2) r += '\0';
        return r;
    };
    // Each resolution is 16.16 fixed point: 300 plus 32768/65536 gives 300.5 horizontally, 150
    // plus 0 gives 150 vertically; the 1s fill the unit fields.
    std::string res_300_5 = imgfix::be16(300) + imgfix::be16(32768) + imgfix::be16(1) + imgfix::be16(1) +
                            imgfix::be16(150) + imgfix::be16(0) + imgfix::be16(1) + imgfix::be16(1);
    struct Case {
        const char* name;
        std::string extra;
        float resx, resy;
    } cases[] = {
        {"dots per centimetre", jfif(2, 118, 118), 299.72f, 299.72f},
        {"aspect ratio only", jfif(0, 1, 1), -1, -1},
        {"a zero density", jfif(1, 0, 72), 0, 0},
        {"Photoshop after other resources", photoshop(resource(0x0404, "abc", "xyz") + resource(0x03ED, "", res_300_5)),
         300.5f, 150},
        {"the last segment wins", photoshop(resource(0x03ED, "", res_300_5)) + jfif(1, 96, 48), 96, 48},
        // Resource walks that run off the block's end find nothing.
        {"resource size past the end",
         jfif(1, 72, 72) +
             photoshop("8BIM" + imgfix::be16(0x0404) + std::string(2, '\0') + imgfix::be32(0xFFFFFFF0u) + "tail"),
         72, 72},
        {"resolution record cut short",
         jfif(1, 72, 72) + photoshop("8BIM" + imgfix::be16(0x03ED) + std::string(2, '\0') + imgfix::be32(16) +
                                     res_300_5.substr(0, 8)),
         72, 72},
        {"name past the end", jfif(1, 72, 72) + photoshop("8BIM" + imgfix::be16(0x03ED) + char(0xFF) + "ab"), 72, 72},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Magick++ writes a JFIF segment of its own; a later segment overrides it.
        int image = open(imgfix::before_frame(jpeg, c.extra));
        ASSERT_GE(image, 0);
        const ImageRecord* r = image_record(h, image);
        // The tolerance covers the float rounding of the centimetre conversion.
        EXPECT_NEAR(c.resx, r->resx, 0.001);
        EXPECT_NEAR(c.resy, r->resy, 0.001);
        image_close(h, image);
    }
}

TEST_F(JpegReader, AdobeSegmentsDecideTheCmykDecodeArray) {
    std::string cmyk = imgfix::make_jpeg(16, 8, "red", Kind::Cmyk);
    int image = open(cmyk);
    ASSERT_GE(image, 0);
    EXPECT_EQ(IMAGE_CS_CMYK, image_record(h, image)->colorspace);
    EXPECT_EQ(1, image_record(h, image)->invert);
    // Pairs of 1 0 invert all four channels, matching the inverted Adobe CMYK data.
    EXPECT_NE(std::string::npos, written().find("/Decode[1 0 1 0 1 0 1 0] "));

    // A CMYK file without an Adobe segment gets no decode array.
    std::string plain = cmyk;
    size_t adobe = plain.find("Adobe");
    ASSERT_NE(std::string::npos, adobe);
    // Changing the first letter leaves the segment in place but no longer recognised as Adobe.
    plain[adobe] = 'X';
    // Rewinds the output so the next written() holds only the second image's bytes.
    h->out->cur = h->out->base;
    image = open(plain);
    ASSERT_GE(image, 0);
    EXPECT_EQ(0, image_record(h, image)->invert);
    EXPECT_EQ(std::string::npos, written().find("/Decode["));

    // A long Adobe segment is skipped whole: marker-like bytes past its first
    // 255 bytes are not taken for markers.
    std::string rgb = imgfix::make_jpeg(16, 8, "red", Kind::Rgb);
    std::string data = "Adobe" + std::string(7, '\0') + std::string(300, 'a');
    // The pair sits 25 bytes past the first 255 data bytes and would end the image if read as a
    // marker.
    data[280] = char(0xFF);
    data[281] = char(0xD9);
    image = open(imgfix::before_frame(rgb, imgfix::segment(0xEE, data)));
    EXPECT_GE(image, 0);
}

TEST_F(JpegReader, OptionsAreCheckedAgainstTheImageTable) {
    std::string jpeg = imgfix::make_jpeg(16, 8, "red", Kind::Gray);
    // "mask" is refused for this gray file, "colorize" needs a defined colour space index, unknown
    // options are refused, and "masked" needs an open image that is a mask, while -1 means no
    // mask.
    EXPECT_EQ(-1, open(jpeg, "mask"));
    EXPECT_EQ(-1, open(jpeg, "colorize", 0));
    EXPECT_EQ(-1, open(jpeg, "colorize", -1));
    EXPECT_EQ(-1, open(jpeg, "whatever"));
    EXPECT_EQ(-1, open(jpeg, "masked", 0));  // no open image 0
    EXPECT_EQ(-1, open(jpeg, "masked", 100000));
    int first = open(jpeg);
    ASSERT_EQ(0, first);
    EXPECT_EQ(-1, open(jpeg, "masked", first));  // image 0 is no image mask
    int unmasked = open(jpeg, "masked", -1);
    ASSERT_EQ(1, unmasked);
    EXPECT_EQ(-1, image_record(h, unmasked)->mask_image);
    EXPECT_EQ(IMAGE_CS_GRAY, image_record(h, unmasked)->colorspace);
}

// "colorize" paints a gray JPEG in a spot colour: black is full ink, white none.
TEST(JpegPdf, ColorizedGrayIsPaintedInTheSpotColour) {
    TempDir dir;
    // Draws a gray JPEG whose left half, columns 0 to 15, is black and whose right half is white.
    Magick::InitializeMagick(nullptr);
    Magick::Image img{Magick::Geometry(32, 16), Magick::Color("white")};
    img.type(Magick::GrayscaleType);
    img.fillColor("black");
    img.draw(Magick::DrawableRectangle(0, 0, 15, 15));
    img.magick("JPEG");
    img.write(dir.file("g.jpg"));
    write_file(dir.file("c.jpg"), imgfix::make_jpeg(32, 16, "red", Kind::Rgb));
    std::string pdf = dir.file("out.pdf");
    GenHandle* h = gen_new_document(pdf.c_str(), 14);
    color_set_rgb(h, "fill", 0, 0.5f, 0);
    // The separation is added while the fill colour is green at 0.5, and the black half renders as
    // 0x008000, so the ink shows in that colour.
    int spot = color_add_space(h, COLOR_SEPARATION, "Green ink");
    ASSERT_EQ(0, spot);
    // The RGB file cannot be colorized, and spot + 1 is no defined colour space.
    EXPECT_EQ(-1, image_open(h, "jpeg", dir.file("c.jpg").c_str(), "colorize", spot));
    EXPECT_EQ(-1, image_open(h, "jpeg", dir.file("g.jpg").c_str(), "colorize", spot + 1));
    int image = image_open(h, "jpeg", dir.file("g.jpg").c_str(), "colorize", spot);
    ASSERT_GE(image, 0);
    // A colorized image records its colour space as IMAGE_CS_TABLE plus the space's index.
    EXPECT_EQ(IMAGE_CS_TABLE + spot, image_record(h, image)->colorspace);
    // The record, closed and taken again, holds a plain gray image.
    image_close(h, image);
    EXPECT_EQ(image, image_open(h, "jpeg", dir.file("g.jpg").c_str(), "", 0));
    EXPECT_EQ(IMAGE_CS_GRAY, image_record(h, image)->colorspace);
    image_close(h, image);
    image = image_open(h, "jpeg", dir.file("g.jpg").c_str(), "colorize", spot);
    gen_begin_page(h, 32, 16, 0);
    image_place(h, image, 0, 0, 1);
    gen_end_page(h);
    ASSERT_EQ(1, gen_close(h));
    CommandResult check = qpdf_check(pdf);
    EXPECT_EQ(0, check.status) << check.output;
    std::vector<imgfix::ImageRow> rows = imgfix::list_images(pdf);
    ASSERT_EQ(1u, rows.size());
    EXPECT_EQ("sep", rows[0].color);
    imgfix::Raster r = imgfix::render_pixels(pdf, dir.path());
    // (4, 8) lies in the black half and gets full ink; (28, 8) lies in the white half and gets
    // none.
    EXPECT_TRUE(imgfix::near(0x008000, r.at(4, 8), 12)) << std::hex << r.at(4, 8);
    EXPECT_TRUE(imgfix::near(0xFFFFFF, r.at(28, 8), 12)) << std::hex << r.at(28, 8);
}

TEST(JpegMarkers, NextMarkerSkipsFillAndStuffedBytes) {
    TempDir dir;
    std::string path = dir.file("m.bin");
    // A junk byte, a stuffed FF 00 pair, a data byte, fill FF bytes, then the C4 marker with
    // length 5; a final lone FF ends the file.
    write_file(path, std::string("\x12\xFF\x00\x34\xFF\xFF\xFF\xC4\x00\x05\xFF", 11));
    FILE* f = fopen(path.c_str(), "rb");
    ASSERT_TRUE(f);
    EXPECT_EQ(0xC4, jpeg_next_marker(f));
    EXPECT_EQ(5, jpeg_read_u16(f));
    // At end of file the marker search returns 256, outside the range of marker codes, and the
    // 16-bit read returns -1.
    EXPECT_EQ(256, jpeg_next_marker(f));
    EXPECT_EQ(-1, jpeg_read_u16(f));
    fclose(f);
}

}  // namespace
