/*
 * Tests the PNG reader as it places images in PDF files. Files are made by imgfile::write_png from
 * specs built by spec(). Each result is checked against ImageMagick's decoding of the same file by
 * rendered pixels, and by the image dictionary qpdf shows. Compressed data that can go through
 * unchanged must keep it under predictor 15; the other files are decoded, with 16-bit samples
 * reduced to 8. The reader tests feed damaged or odd bytes to the ReaderDocument fixture and
 * expect refusal, and they check resolution and the mask, masked, colorize and ignoremask options.
 */
#include <algorithm>
#include <gtest/gtest.h>
#include <zlib.h>

#include <string>
#include <vector>

#include "image_files.h"
#include "image_fixtures.h"
#include "pdfgen/color.h"
#include "pdfgen/handle.h"
#include "pdfgen/image.h"
#include "pdfgen/output.h"
#include "pdfgen/png.h"
#include "support/made_inputs.h"

namespace {

using imgfile::PngSpec;

PngSpec spec(int color_type, int depth, bool interlace = false) {
    PngSpec s;
    s.color_type = color_type;
    s.depth = depth;
    s.interlace = interlace;
    // The image size is PngSpec's default; the sample pattern is built for that size, with the
    // channel count given by the colour type.
    int channels = imgfile::png_channels(color_type);
    // For example 21 becomes 5397, which is 0x1515: its high byte and its value divided by 257 are
    // both 21.
    if (depth == 16) {
        // Multiples of 257, so every reduction to 8 bits agrees.
        for (unsigned v : imgfile::pattern(int(s.width), int(s.height), channels, 8)) s.samples_data.push_back(v * 257);
    } else {
        s.samples_data = imgfile::pattern(int(s.width), int(s.height), channels, depth);
    }
    if (color_type == PNG_COLOR_TYPE_PALETTE) {
        // The palette has one RGB entry per possible index, 2^depth of them, so every sample finds
        // an entry; the uint8_t casts let the arithmetic wrap.
        for (unsigned i = 0; i < (1u << depth); i++) {
            s.palette.push_back(uint8_t(i * 37));
            s.palette.push_back(uint8_t(255 - i * 11));
            s.palette.push_back(uint8_t(i * 5 + 60));
        }
    }
    return s;
}

std::string png_file(const PngSpec& s, const std::string& path) {
    // A failed write is reported, but the test goes on and reads whatever the file holds.
    EXPECT_TRUE(imgfile::write_png(path, s));
    return read_file(path);
}

uint32_t be32(const std::string& b, size_t at) {
    // Reads four bytes as a big-endian unsigned number, the byte order of PNG chunk lengths.
    return uint32_t(uint8_t(b[at])) << 24 | uint32_t(uint8_t(b[at + 1])) << 16 | uint32_t(uint8_t(b[at + 2])) << 8 |
           uint8_t(b[at + 3]);
}

// The data of every IDAT chunk, concatenated, and the number of such chunks.
std::string idat_data(const std::string& png, int* chunks = nullptr) {
    std::string data;
    int n = 0;
    // Chunks start after the 8-byte signature. Each has 4 bytes of length, 4 of type, its data and
    // 4 of CRC, hence the step of 12 + length; the loop stops once fewer than 12 bytes remain.
    for (size_t at = 8; at + 12 <= png.size();) {
        uint32_t length = be32(png, at);
        if (png.compare(at + 4, 4, "IDAT") == 0) {
            data += png.substr(at + 8, length);
            n++;
        }
        at += 12 + length;
    }
    if (chunks) *chunks = n;
    return data;
}

std::string chunk(const std::string& type, const std::string& data) {
    std::string body = type + data;
    // The CRC-32 covers the type and the data together, as PNG requires; the length field counts
    // the data alone.
    uLong crc = crc32(0, reinterpret_cast<const Bytef*>(body.data()), uInt(body.size()));
    auto u32 = [](uint32_t v) { return std::string{char(v >> 24), char(v >> 16), char(v >> 8), char(v)}; };
    return u32(uint32_t(data.size())) + body + u32(uint32_t(crc));
}

struct Variant {
    const char* name;
    PngSpec png;
    // idat_chunks is 1 for a single IDAT, and 0 where the test must instead see more than two
    // chunks.
    bool passed_through;  // the IDAT data is the stream, under predictor 15
    int idat_chunks;
};

void PrintTo(const Variant& v, std::ostream* os) { *os << v.name; }

std::vector<Variant> variants() {
    PngSpec split = spec(PNG_COLOR_TYPE_RGB, 8);
    // An IDAT size of 16 splits the data over many chunks; the PDF stream must still be their
    // concatenation.
    split.idat_size = 16;
    PngSpec text_after = spec(PNG_COLOR_TYPE_PALETTE, 4);
    text_after.text_after_idat = true;
    text_after.idat_size = 16;
    // Significant bits are a note about the source; the samples are full range.
    PngSpec sbit = spec(PNG_COLOR_TYPE_GRAY, 16);
    sbit.sbit = 5;
    PngSpec sbit_interlaced = spec(PNG_COLOR_TYPE_GRAY, 8, true);
    sbit_interlaced.sbit = 3;
    return {
        {"gray 1", spec(PNG_COLOR_TYPE_GRAY, 1), true, 1},
        {"gray 2", spec(PNG_COLOR_TYPE_GRAY, 2), true, 1},
        {"gray 4", spec(PNG_COLOR_TYPE_GRAY, 4), true, 1},
        {"gray 8", spec(PNG_COLOR_TYPE_GRAY, 8), true, 1},
        {"gray 16", spec(PNG_COLOR_TYPE_GRAY, 16), false, 1},
        {"gray alpha 8", spec(PNG_COLOR_TYPE_GRAY_ALPHA, 8), false, 1},
        {"gray alpha 16", spec(PNG_COLOR_TYPE_GRAY_ALPHA, 16), false, 1},
        {"RGB 8", spec(PNG_COLOR_TYPE_RGB, 8), true, 1},
        {"RGB 16", spec(PNG_COLOR_TYPE_RGB, 16), false, 1},
        {"RGBA 8", spec(PNG_COLOR_TYPE_RGB_ALPHA, 8), false, 1},
        {"RGBA 16", spec(PNG_COLOR_TYPE_RGB_ALPHA, 16), false, 1},
        {"palette 1", spec(PNG_COLOR_TYPE_PALETTE, 1), true, 1},
        {"palette 2", spec(PNG_COLOR_TYPE_PALETTE, 2), true, 1},
        {"palette 4", spec(PNG_COLOR_TYPE_PALETTE, 4), true, 1},
        {"palette 8", spec(PNG_COLOR_TYPE_PALETTE, 8), true, 1},
        {"interlaced gray 8", spec(PNG_COLOR_TYPE_GRAY, 8, true), false, 1},
        {"interlaced gray 2", spec(PNG_COLOR_TYPE_GRAY, 2, true), false, 1},
        {"interlaced RGB 8", spec(PNG_COLOR_TYPE_RGB, 8, true), false, 1},
        {"interlaced palette 4", spec(PNG_COLOR_TYPE_PALETTE, 4, true), false, 1},
        {"interlaced RGBA 16", spec(PNG_COLOR_TYPE_RGB_ALPHA, 16, true), false, 1},
        {"image data in many chunks", split, true, 0},
        {"text after the image data", text_after, true, 0},
        {"significant bits, decoded", sbit, false, 1},
        {"significant bits, interlaced", sbit_interlaced, false, 1},
    };
}

class PngVariant : public ::testing::TestWithParam<Variant> {};

TEST_P(PngVariant, RendersAsImageMagickDecodesIt) {
    const Variant& v = GetParam();
    TempDir dir;
    std::string path = dir.file("in.png");
    std::string bytes = png_file(v.png, path);
    std::string pdf = dir.file("out.pdf");
    ASSERT_GE(imgfix::write_placed(pdf, "png", path), 0);
    CommandResult check = qpdf_check(pdf);
    EXPECT_EQ(0, check.status) << check.output;
    EXPECT_EQ(0, imgfix::differing_pixels(imgfix::decode_with_magick(path), imgfix::render_pixels(pdf, dir.path())));
    std::vector<imgfix::ImageRow> rows = imgfix::list_images(pdf);
    ASSERT_EQ(1u, rows.size());
    std::string dict = run_command("qpdf --show-object=" + std::to_string(rows[0].object) + " " + pdf).output;
    int chunks = 0;
    std::string idat = idat_data(bytes, &chunks);
    // A split file must really hold more than two chunks for the concatenation to be tested.
    if (v.idat_chunks == 0) {
        EXPECT_GT(chunks, 2);
    }
    // Decoded images carry no predictor, and their depth is the file's except for 16, which is
    // reduced to 8.
    if (!v.passed_through) {
        EXPECT_EQ(std::string::npos, dict.find("/Predictor")) << dict;
        EXPECT_EQ(v.png.depth == 16 ? 8 : v.png.depth, rows[0].bpc);
        return;
    }
    EXPECT_NE(std::string::npos, dict.find("/Predictor 15")) << dict;
    EXPECT_NE(std::string::npos, dict.find("/Columns 16 /Predictor 15")) << dict;
    EXPECT_EQ(v.png.color_type == PNG_COLOR_TYPE_RGB, dict.find("/Colors 3") != std::string::npos) << dict;
    // 18 is the length of "/DecodeParms [ << " and also of "/BitsPerComponent ". The compare
    // therefore asks whether that key opens the parameters, which must be so for every depth but
    // 8.
    size_t parms = dict.find("/DecodeParms [ << ");
    EXPECT_EQ(v.png.depth != 8, dict.compare(parms + 18, 18, "/BitsPerComponent ") == 0) << dict;
    // The PDF stream must equal the concatenated IDAT bytes: the compressed data is copied as it
    // stands.
    EXPECT_TRUE(idat == imgfix::stream_data(pdf, rows[0].object, false));
}

INSTANTIATE_TEST_SUITE_P(PngPdf, PngVariant, ::testing::ValuesIn(variants()),
                         [](const ::testing::TestParamInfo<Variant>& info) {
                             std::string name;
                             // Test names may hold only letters, digits and underscores, so every
                             // other character becomes '_', turning "gray alpha 8" into
                             // "gray_alpha_8".
                             for (const char* c = info.param.name; *c; c++) name += isalnum(*c) ? *c : '_';
                             return name;
                         });

// A colour key marks pixels that are not painted: the page's white shows.
TEST(PngPdf, TransparencyBecomesAColourKey) {
    struct Case {
        const char* name;
        PngSpec png;
        const char* mask;
        unsigned key;  // the sample value (of the first channel) that is transparent
    };
    // Pixel (3, 0) holds 21 in every first channel.
    PngSpec palette = spec(PNG_COLOR_TYPE_PALETTE, 8);
    // Index 21 is fully transparent and becomes the key. Index 30 is only partly transparent, and
    // the expected "/Mask[21 21] " leaves it out.
    palette.trns_alpha.assign(40, 255);
    palette.trns_alpha[21] = 0;
    palette.trns_alpha[30] = 100;
    PngSpec gray = spec(PNG_COLOR_TYPE_GRAY, 8);
    gray.trns_key = true;
    gray.key.gray = 21;
    PngSpec gray16 = spec(PNG_COLOR_TYPE_GRAY, 16);
    gray16.trns_key = true;
    // The 16-bit key is 21 × 257 = 5397, yet /Mask holds 21 because the key is reduced along with
    // the samples.
    gray16.key.gray = 21 * 257;
    PngSpec rgb = spec(PNG_COLOR_TYPE_RGB, 8);
    rgb.trns_key = true;
    rgb.key.red = 21;
    rgb.key.green = 122;
    rgb.key.blue = 223;
    Case cases[] = {
        {"palette index 21", palette, "/Mask[21 21] ", 21},
        {"gray key", gray, "/Mask[21 21] ", 21},
        {"16-bit gray key, as its samples are reduced", gray16, "/Mask[21 21] ", 21 * 257},
        {"RGB key", rgb, "/Mask[21 21 122 122 223 223] ", 21},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        std::string path = dir.file("t.png");
        png_file(c.png, path);
        std::string pdf = dir.file("t.pdf");
        ASSERT_GE(imgfix::write_placed(pdf, "png", path), 0);
        EXPECT_NE(std::string::npos, read_file(pdf).find(c.mask));
        imgfix::Raster want = imgfix::decode_with_magick(path);
        int channels = imgfile::png_channels(c.png.color_type);
        int masked = 0;
        // Each pixel whose first channel equals the key is expected as white paper in
        // ImageMagick's decoding; masked > 0 makes sure the key occurs at all.
        for (size_t i = 0; i * size_t(channels) < c.png.samples_data.size(); i++)
            if (c.png.samples_data[i * size_t(channels)] == c.key) {
                want.rgb.replace(i * 3, 3, "\xFF\xFF\xFF");
                masked++;
            }
        EXPECT_GT(masked, 0);
        EXPECT_EQ(0, imgfix::differing_pixels(want, imgfix::render_pixels(pdf, dir.path())));

        std::string ignored = dir.file("i.pdf");
        // With ignoremask the same file gets no /Mask at all.
        ASSERT_GE(imgfix::write_placed(ignored, "png", path, "ignoremask"), 0);
        EXPECT_EQ(std::string::npos, read_file(ignored).find("/Mask"));
    }
}

TEST(PngPdf, ColorizedGrayIsPaintedInTheSpotColour) {
    TempDir dir;
    PngSpec s = spec(PNG_COLOR_TYPE_GRAY, 8);
    // Within every run of 16 samples the first 8 are 0 and the rest 255, so the image has dark and
    // light parts to sample.
    for (size_t i = 0; i < s.samples_data.size(); i++) s.samples_data[i] = i % 16 < 8 ? 0 : 255;
    std::string path = dir.file("g.png");
    png_file(s, path);
    std::string pdf = dir.file("out.pdf");
    ASSERT_GE(imgfix::write_placed(pdf, "png", path, "colorize", 0,
                                   [](GenHandle* h) {
                                       color_set_rgb(h, "fill", 1, 0, 0);
                                       color_add_space(h, COLOR_SEPARATION, "Red ink");
                                   }),
              0);
    CommandResult check = qpdf_check(pdf);
    EXPECT_EQ(0, check.status) << check.output;
    imgfix::Raster r = imgfix::render_pixels(pdf, dir.path());
    // Dark samples must come out in the red ink and light ones as white, each within a tolerance
    // of 8.
    EXPECT_TRUE(imgfix::near(0xFF0000, r.at(2, 2), 8)) << std::hex << r.at(2, 2);
    EXPECT_TRUE(imgfix::near(0xFFFFFF, r.at(13, 2), 8)) << std::hex << r.at(13, 2);
}

using PngReader = imgfix::ReaderDocument;

TEST_F(PngReader, MalformedFilesAreRefusedWithNothingWritten) {
    std::string plain = png_file(spec(PNG_COLOR_TYPE_RGB, 8), dir.file("a.png"));
    std::string interlaced = png_file(spec(PNG_COLOR_TYPE_RGB, 8, true), dir.file("b.png"));
    const std::string signature = plain.substr(0, 8);
    // IHDR data: width and height in big-endian order, depth, colour type, then three zero bytes
    // for the compression, filter and interlace methods.
    auto ihdr = [](uint32_t w, uint32_t h, int depth, int type) {
        std::string d;
        for (uint32_t v : {w, h}) d += std::string{char(v >> 24), char(v >> 16), char(v >> 8), char(v)};
        d += {char(depth), char(type), 0, 0, 0};
        return chunk("IHDR", d);
    };
    // The 8 signature bytes and the 25-byte header chunk make up the first 33 bytes.
    std::string tail = plain.substr(33);  // every chunk after the header
    std::string bad_crc = plain;
    // Byte 29 is the first byte of the header chunk's CRC, which follows 8 + 4 + 4 + 13 bytes.
    bad_crc[29] ^= 1;
    // Keeps only the 4 length bytes of a 2-byte IDAT and sets their top byte to 0x7F, so the
    // length reads 0x7F000002; the type and data follow with no CRC.
    std::string long_idat = signature + ihdr(16, 8, 8, 2) + chunk("IDAT", "xy").substr(0, 4);
    long_idat[long_idat.size() - 4] = 0x7F;
    long_idat += "IDATxy";
    struct Case {
        const char* name;
        std::string bytes;
    } cases[] = {
        {"not a PNG", "GIF89a, not a PNG"},
        {"empty", ""},
        {"huge dimensions, passed through", signature + ihdr(100000, 100000, 8, 2) + tail},
        {"huge dimensions, decoded", signature + ihdr(100000, 100000, 16, 2) + tail},
        {"beyond libpng's limits", signature + ihdr(0x7FFFFFFF, 1, 8, 0) + tail},
        {"no rows", signature + ihdr(16, 0, 8, 2) + tail},
        {"damaged header", bad_crc},
        {"image data chunk longer than the file", long_idat},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        expect_refused("png", c.bytes);
    }
    // Files cut anywhere before their end chunk, on both roads.
    for (const std::string& whole : {plain, interlaced})
        for (size_t cut = 0; cut + 12 < whole.size(); cut += 5) {
            // Cuts every 5 bytes up to the last 12, the size of the IEND chunk, so every cut file
            // lacks its end.
            SCOPED_TRACE(cut);
            expect_refused("png", whole.substr(0, cut));
        }
}

// Image data is passed through only when it inflates whole into rows with
// known filters; otherwise the decoder has it and refuses the damage.
TEST_F(PngReader, ImageDataThatDoesNotInflateIsNotPassedThrough) {
    std::string plain = png_file(spec(PNG_COLOR_TYPE_RGB, 8), dir.file("a.png"));
    const std::string head = plain.substr(0, 33);
    const std::string end = chunk("IEND", "");
    std::string rows;
    // Eight rows, each a filter byte of 0 and 48 sample bytes for 16 RGB pixels, so every row is
    // 49 bytes long.
    for (uint32_t y = 0; y < 8; y++) rows += std::string(1, '\0') + std::string(16 * 3, char(y * 30));
    std::string whole = deflated(rows);
    std::string bad_filter = rows;
    // 3 × 49 is the filter byte of row 3, and 7 is no known filter.
    bad_filter[3 * 49] = 7;
    std::string bad_check = whole;
    // The last byte belongs to zlib's Adler-32 checksum.
    bad_check.back() ^= 0x55;
    struct Case {
        const char* name;
        std::string idat;
    } cases[] = {
        {"invalid block type", std::string("\x78\x9c\x06", 3) + whole.substr(3)},
        {"stream cut short", whole.substr(0, whole.size() / 2)},
        {"rows missing", deflated(rows.substr(0, 4 * 49))},
        {"unknown row filter", deflated(bad_filter)},
        {"wrong checksum", bad_check},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        expect_refused("png", head + chunk("IDAT", c.idat) + end);
    }
    // A healthy stream in two chunks is still passed through.
    int image = open("png", head + chunk("IDAT", whole.substr(0, 9)) + chunk("IDAT", whole.substr(9)) + end);
    ASSERT_GE(image, 0);
    EXPECT_EQ(1, image_record(h, image)->passthrough);
}

// Largest size asked of the allocator since the test cleared it; it is a global because the hook
// is a plain function.
size_t largest_allocation = 0;

void* recording_alloc(GenHandle* h, size_t size, const char* caller) {
    // Records the size and forwards to gen_default_alloc, so allocation itself is unchanged.
    largest_allocation = std::max(largest_allocation, size);
    return gen_default_alloc(h, size, caller);
}

// Chunks the reader has no use for are read over, whatever length they claim:
// a text chunk that claims a gigabyte is never allocated.
TEST_F(PngReader, UnusedChunksAreReadOverWithoutTakingTheirLength) {
    std::string plain = png_file(spec(PNG_COLOR_TYPE_RGB, 8), dir.file("a.png"));
    const std::string head = plain.substr(0, 33);  // signature and header chunk
    const std::string extras = chunk("tEXt", std::string("Comment\0hello", 13)) + chunk("gAMA", "\0\0\xb1\x8f") +
                               chunk("zTXt", std::string("k\0\0xx", 5));
    std::string claiming = head + chunk("tEXt", "data");
    // Overwrites the tEXt length field, bytes 33 to 36, with 0x41000025, about 1.09 × 10^9, far
    // more than the file holds.
    claiming.replace(33, 4, std::string("\x41\x00\x00\x25", 4));
    h->alloc_proc = recording_alloc;
    // The hook stays on the fixture's handle; clearing the record here keeps earlier allocations
    // from counting.
    largest_allocation = 0;
    // The extra tEXt, gAMA and zTXt chunks sit between the header and the rest of the file, and
    // they must not stop the load.
    EXPECT_GE(open("png", head + extras + plain.substr(33)), 0);
    expect_refused("png", claiming);
    // No allocation may reach 16 MiB, so the claimed length was never allocated.
    EXPECT_LT(largest_allocation, size_t(1) << 24);
}

TEST_F(PngReader, ResolutionAndOptions) {
    struct Res {
        const char* name;
        uint32_t x, y;
        int unit;
        float resx, resy;
    } res[] = {
        {"11811 dots per metre", 11811, 11811, PNG_RESOLUTION_METER, 300, 300},
        {"no unit, square pixels", 3, 3, PNG_RESOLUTION_UNKNOWN, -1, -1},
        {"no unit, pixels twice as wide", 1, 2, PNG_RESOLUTION_UNKNOWN, -1, -2},
        {"no pHYs", 0, 0, -1, 0, 0},
    };
    for (const Res& c : res) {
        SCOPED_TRACE(c.name);
        PngSpec s = spec(PNG_COLOR_TYPE_GRAY, 8);
        s.ppm_x = c.x;
        s.ppm_y = c.y;
        s.ppm_unit = c.unit;
        int image = open("png", png_file(s, dir.file("r.png")));
        ASSERT_GE(image, 0);
        EXPECT_NEAR(c.resx, image_record(h, image)->resx, 0.01);
        EXPECT_NEAR(c.resy, image_record(h, image)->resy, 0.01);
    }

    std::string bilevel = png_file(spec(PNG_COLOR_TYPE_GRAY, 1), dir.file("m.png"));
    std::string gray = png_file(spec(PNG_COLOR_TYPE_GRAY, 8), dir.file("g.png"));
    std::string rgb = png_file(spec(PNG_COLOR_TYPE_RGB, 8), dir.file("c.png"));
    // Resetting the output position leaves only what the next open writes to be searched.
    h->out->cur = h->out->base;
    // Only the 1-bit gray file may become a mask; the 8-bit gray one is refused.
    int mask = open("png", bilevel, "mask");
    ASSERT_GE(mask, 0);
    EXPECT_NE(std::string::npos, written().find("/ImageMask true "));
    expect_refused("png", gray, "mask");
    h->out->cur = h->out->base;
    ASSERT_GE(open("png", rgb, "masked", mask), 0);
    // The masked image refers to the mask's XObject by its object number.
    EXPECT_NE(std::string::npos,
              written().find("/Mask " + std::to_string(h->image.xobjects[size_t(mask)].objnum) + " 0 R "));
    // A mask index of -1 is accepted, while 1000, which names no image, is refused.
    EXPECT_GE(open("png", rgb, "masked", -1), 0);
    expect_refused("png", rgb, "masked", 1000);
    expect_refused("png", rgb, "colorize", 0);
    expect_refused("png", gray, "colorize", 0);
    expect_refused("png", gray, "sideways");
    // "ignoremask" without a tRNS chunk adds no mask either.
    h->out->cur = h->out->base;
    ASSERT_GE(open("png", gray, "ignoremask"), 0);
    EXPECT_EQ(std::string::npos, written().find("/Mask"));
}

}  // namespace
