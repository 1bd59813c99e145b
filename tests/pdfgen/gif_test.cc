/*
 * Tests the GIF reader by placing GIFs in a PDF and checking the result. The GIFs are built in
 * code from a GifSpec, plus one written by ImageMagick. Each PDF is checked with qpdf, rendered,
 * and compared pixel by pixel with ImageMagick's own decoding of the GIF. The image stream must
 * keep the GIF's LZW codes under LZWDecode with EarlyChange 0. Further tests cover the transparent
 * colour and its mask, the files the reader must refuse, and the handling of control blocks,
 * aspect and options through the ReaderDocument fixture.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "image_files.h"
#include "image_fixtures.h"
#include "pdfgen/gif.h"
#include "pdfgen/handle.h"
#include "pdfgen/image.h"
#include "pdfgen/output.h"

namespace {

using imgfile::GifSpec;

// Indexes below n that change from pixel to pixel; with noise, few repeat, so
// the LZW table fills.
std::vector<uint8_t> indexes(int w, int h, int n, bool noise = false) {
    std::vector<uint8_t> v;
    // The fixed seed makes equal arguments give equal pixels, so a case can build the same spec
    // twice, as gif(120, 90, 256, true) is built for both bytes and expected pixels, and the two
    // agree.
    uint32_t seed = 12345;
    for (int y = 0; y < h; y++)
        for (int x = 0; x < w; x++) {
            // A linear congruential step; its value is used only when noise is set.
            seed = seed * 1103515245u + 12345u;
            // Without noise the index is (3x + 5y) mod n, e.g. x = 2, y = 1, n = 16 gives 11. With
            // noise it is the seed's bits from 16 up, taken mod n.
            v.push_back(uint8_t(noise ? (seed >> 16) % unsigned(n) : unsigned(x * 3 + y * 5) % unsigned(n)));
        }
    return v;
}

// Every pixel index is below colors, so each one names an entry of the global table; all other
// GifSpec fields keep their defaults.
GifSpec gif(int w, int h, int colors, bool noise = false) {
    GifSpec s;
    s.width = w;
    s.height = h;
    s.global = imgfile::color_table(colors);
    s.pixels = indexes(w, h, colors, noise);
    return s;
}

// A GIF written by ImageMagick: 256 colours, so its codes start at 8 bits.
std::string magick_gif() {
    // Magick++ is initialised before any image object is made.
    Magick::InitializeMagick(nullptr);
    Magick::Image img{Magick::Geometry(32, 16), Magick::Color("white")};
    // Makes the image's pixel data its own before pixelColor writes to it.
    img.modifyImage();
    for (int y = 0; y < 16; y++)
        for (int x = 0; x < 32; x++) {
            int i = y * 32 + x;
            img.pixelColor(size_t(x), size_t(y),
                           Magick::ColorRGB(double(i % 256) / 255.0, double((i * 7) % 256) / 255.0, double(y) / 15.0));
        }
    // Selects the GIF encoder for the write to a blob that follows.
    img.magick("GIF");
    Magick::Blob blob;
    img.write(&blob);
    // The length comes from the blob, since GIF bytes hold zeros that a C string would stop at.
    return std::string(static_cast<const char*>(blob.data()), blob.length());
}

// qpdf's text of one object, searched below for the image dictionary's filter and colour space.
std::string dictionary(const std::string& pdf, int object) {
    return run_command("qpdf --show-object=" + std::to_string(object) + " " + pdf).output;
}

TEST(GifPdf, RendersAsImageMagickDecodesItAndCarriesTheIndexesExactly) {
    GifSpec local = gif(16, 8, 16);
    // The 16-entry local table overrides the 256-entry global one, so the Indexed high value must
    // be 15, not 255.
    local.local = imgfile::color_table(16, 7);
    local.global = imgfile::color_table(256);
    GifSpec small_blocks = gif(16, 8, 200);
    // Sub-blocks of 7 bytes make the LZW codes straddle block boundaries, which the reader must
    // join.
    small_blocks.block = 7;
    GifSpec v87 = gif(16, 8, 64);
    v87.version = "87a";
    struct Case {
        const char* name;
        std::string bytes;
        int hival;
        std::vector<uint8_t> pixels;  // empty: not known to the test
    } cases[] = {
        {"256-colour global table", imgfile::gif_file(gif(16, 8, 256)), 255, gif(16, 8, 256).pixels},
        {"16-entry local table", imgfile::gif_file(local), 15, local.pixels},
        {"codes cut across small sub-blocks", imgfile::gif_file(small_blocks), 255, small_blocks.pixels},
        {"full tables cleared", imgfile::gif_file(gif(120, 90, 256, true)), 255, gif(120, 90, 256, true).pixels},
        {"version 87a", imgfile::gif_file(v87), 63, v87.pixels},
        {"written by ImageMagick", magick_gif(), 255, {}},
    };
    for (const Case& c : cases) {
        // Names the case in any failure message from this iteration.
        SCOPED_TRACE(c.name);
        TempDir dir;
        std::string path = dir.file("in.gif");
        write_file(path, c.bytes);
        std::string pdf = dir.file("out.pdf");
        // write_placed reports failure with a negative result.
        ASSERT_GE(imgfix::write_placed(pdf, "gif", path), 0);
        CommandResult check = qpdf_check(pdf);
        EXPECT_EQ(0, check.status) << check.output;
        // Zero differing pixels between ImageMagick's decoding of the GIF and the renderer's view
        // of the PDF.
        EXPECT_EQ(0,
                  imgfix::differing_pixels(imgfix::decode_with_magick(path), imgfix::render_pixels(pdf, dir.path())));
        std::vector<imgfix::ImageRow> rows = imgfix::list_images(pdf);
        ASSERT_EQ(1u, rows.size());
        EXPECT_EQ("index", rows[0].color);
        std::string dict = dictionary(pdf, rows[0].object);
        // GIF widens its codes one code later than PDF's default, hence EarlyChange 0 next to
        // LZWDecode.
        EXPECT_NE(std::string::npos, dict.find("/DecodeParms [ << /EarlyChange 0 >> ] /Filter [ /LZWDecode ]")) << dict;
        // The Indexed high value is the highest index of the table used, e.g. 63 for the 64-colour
        // 87a file.
        EXPECT_NE(std::string::npos, dict.find("/Indexed /DeviceRGB " + std::to_string(c.hival) + " ")) << dict;
        // The ImageMagick file's pixels are not known here, so only the checks above apply to it.
        if (c.pixels.empty()) continue;
        // The stream holds the GIF's own codes, packed from the high bit, and
        // decodes to the GIF's pixel indexes.
        EXPECT_TRUE(imgfile::gif_lzw(c.pixels, 8, true, true) == imgfix::stream_data(pdf, rows[0].object, false));
        EXPECT_TRUE(std::string(c.pixels.begin(), c.pixels.end()) == imgfix::stream_data(pdf, rows[0].object, true));
    }
}

TEST(GifPdf, TransparentColourIsMaskedUnlessIgnored) {
    TempDir dir;
    GifSpec s = gif(16, 8, 256);
    // Index 3 is the transparent colour of the first frame.
    s.transparent = 3;
    // An animated file: the control block before the first frame counts, the
    // second frame (all index 3, and opaque) is never read.
    GifSpec second = s;
    second.pixels.assign(second.pixels.size(), 3);
    // The second frame's control block names no transparent colour, so if the reader went past the
    // first frame the mask would vanish.
    s.after_image = imgfile::graphic_control(-1) + imgfile::gif_image(second);
    std::string path = dir.file("t.gif");
    write_file(path, imgfile::gif_file(s));

    std::string pdf = dir.file("masked.pdf");
    ASSERT_GE(imgfix::write_placed(pdf, "gif", path), 0);
    // A colour key mask covering index 3 alone.
    EXPECT_NE(std::string::npos, read_file(pdf).find("/Mask[3 3] "));
    imgfix::Raster want = imgfix::decode_with_magick(path);
    for (size_t i = 0; i < s.pixels.size(); i++)
        if (s.pixels[i] == 3) want.rgb.replace(i * 3, 3, "\xFF\xFF\xFF");
    imgfix::Raster got = imgfix::render_pixels(pdf, dir.path());
    EXPECT_EQ(0, imgfix::differing_pixels(want, got));

    std::string ignored = dir.file("ignored.pdf");
    // With ignoremask no /Mask is written, and the rendering matches ImageMagick's decoding
    // unchanged.
    ASSERT_GE(imgfix::write_placed(ignored, "gif", path, "ignoremask"), 0);
    EXPECT_EQ(std::string::npos, read_file(ignored).find("/Mask"));
    EXPECT_EQ(0,
              imgfix::differing_pixels(imgfix::decode_with_magick(path), imgfix::render_pixels(ignored, dir.path())));
}

using GifReader = imgfix::ReaderDocument;

TEST_F(GifReader, RefusesWhatAPdfLzwStreamCannotCarry) {
    GifSpec good = gif(16, 8, 256);
    std::string whole = imgfile::gif_file(good);
    GifSpec interlaced = good, two_bit = good, unclear = gif(120, 90, 256, true), huge = good, flat = good;
    interlaced.interlaced = true;
    two_bit.global = imgfile::color_table(4);
    two_bit.pixels = indexes(16, 8, 4);
    two_bit.min_code_size = 2;
    unclear.clear_when_full = false;
    // Both sides at the largest value a 16-bit GIF field holds.
    huge.width = huge.height = 65535;
    flat.height = 0;
    std::string beyond = whole;
    // The first code after the clear code names an entry that does not exist yet.
    size_t data = whole.size() - imgfile::sub_blocks(imgfile::gif_lzw(good.pixels, 8, true)).size() - 1;
    beyond[data + 3] = char(0xFF);
    // 13 + 768 is the 13-byte header and screen descriptor plus a 256-entry table of 3 bytes a
    // colour, so those cases put their bytes right where the first block would begin.
    struct Case {
        const char* name;
        std::string bytes;
    } cases[] = {
        {"version 88a", "GIF88a" + whole.substr(6)},
        {"not a GIF", "PNG and then some"},
        {"interlaced", imgfile::gif_file(interlaced)},
        {"LZW minimum code size 2", imgfile::gif_file(two_bit)},
        {"full table without a clear code", imgfile::gif_file(unclear)},
        {"a code beyond the table", beyond},
        {"trailer before any image", whole.substr(0, 13 + 768) + "\x3B"},
        {"huge dimensions", imgfile::gif_file(huge)},
        {"no rows", imgfile::gif_file(flat)},
        {"extension cut short", whole.substr(0, 13 + 768) + "\x21\xFE\x10short"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        expect_refused("gif", c.bytes);
    }
    // The file cut anywhere before its image data ends.
    for (size_t cut = 0; cut + 2 < whole.size(); cut += 5) {
        // Cuts step by 5 and end three bytes short of the whole file.
        SCOPED_TRACE(cut);
        expect_refused("gif", whole.substr(0, cut));
    }
    // The uncut file opens, so each refusal above comes from its own damage.
    EXPECT_GE(open("gif", whole), 0);
}

TEST_F(GifReader, ControlBlocksAspectAndOptions) {
    GifSpec s = gif(16, 8, 256);
    // The nonzero aspect byte still leaves both resolutions at -1, as checked below.
    s.aspect = 49;
    // A control block of 2 bytes names no transparent colour; a comment is skipped.
    const std::string comment = "\x21\xFE\x03"
                                "abc";
    // The control block is introducer, label, length 2, two data bytes and a zero terminator; the
    // final zero ends the comment's sub-blocks.
    s.before_image = std::string("\x21\xF9\x02\x01\x00\x00", 6) + comment + std::string(1, '\0');
    int image = open("gif", imgfile::gif_file(s));
    ASSERT_GE(image, 0);
    const ImageRecord* r = image_record(h, image);
    EXPECT_FLOAT_EQ(-1, r->resx);
    EXPECT_FLOAT_EQ(-1, r->resy);
    // Without a transparent colour no colour key is set.
    EXPECT_EQ(0, r->colorkey);

    // "ignoremask" on a file without a transparent colour adds no mask.
    h->out->cur = h->out->base;
    ASSERT_GE(open("gif", imgfile::gif_file(gif(16, 8, 256)), "ignoremask"), 0);
    EXPECT_EQ(std::string::npos, written().find("/Mask"));

    // An explicit mask: an image mask of one strip, else refused.
    ImageRecord& m = h->image.images[100];
    m.in_use = 1;
    m.colorspace = IMAGE_CS_MASK;
    m.xobject = image_add_xobject(h, XOBJECT_IMAGE, 77);
    h->out->cur = h->out->base;
    ASSERT_GE(open("gif", imgfile::gif_file(gif(16, 8, 256)), "masked", 100), 0);
    EXPECT_NE(std::string::npos, written().find("/Mask 77 0 R "));
    // A missing image (-1) and the GIF's own image, which is no mask, are both refused.
    expect_refused("gif", imgfile::gif_file(gif(16, 8, 256)), "masked", -1);
    expect_refused("gif", imgfile::gif_file(gif(16, 8, 256)), "masked", image);
    // Options without meaning for a GIF are reported and change nothing.
    EXPECT_GE(open("gif", imgfile::gif_file(gif(16, 8, 256)), "mask"), 0);
    EXPECT_GE(open("gif", imgfile::gif_file(gif(16, 8, 256)), "sideways"), 0);
}

}  // namespace
