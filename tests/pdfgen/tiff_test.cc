/*
 * Tests the TIFF reader, which places TIFF pages as PDF images. It covers whether compressed
 * strips are copied as stored under a matching PDF filter or decoded and Flate-compressed, the
 * rendered pixels, CCITT decode parameters, CMYK and alpha handling, page selection, refusal of
 * unsupported or malformed files, and the mask, masked, invert, colorize and resolution options.
 * Input files are generated from TiffSpec descriptions by imgfile::write_tiff. Results are checked
 * with qpdf and by rendering, compared with ImageMagick's or libtiff's own decode. The
 * parameterized suite gives each variant its expected dictionary filter, whether strips are copied
 * raw, and how many image objects result.
 */
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "image_files.h"
#include "image_fixtures.h"
#include "pdfgen/color.h"
#include "pdfgen/handle.h"
#include "pdfgen/image.h"
#include "pdfgen/output.h"
#include "pdfgen/pages.h"
#include "pdfgen/tiff.h"

namespace {

using imgfile::TiffSpec;
using imgfile::TiffTag;

// The default image size. The CMYK and alpha tests index samples_data with it, so they rely on
// specs that keep this size.
constexpr uint32_t W = 16, H = 8;

// A 16 x 8 image of a pattern that changes from pixel to pixel.
TiffSpec spec(uint16_t samples, uint16_t bits, uint16_t photometric, uint16_t compression,
              const std::function<void(TiffSpec&)>& tweak = {}) {
    TiffSpec s;
    s.samples = samples;
    s.bits = bits;
    s.photometric = photometric;
    s.compression = compression;
    // The tweak runs before the samples are generated, so any size, depth or sample count it
    // changes shapes the pattern.
    if (tweak) tweak(s);
    s.samples_data = imgfile::pattern(int(s.width), int(s.height), s.samples, s.bits);
    // Opaque alpha: libtiff's decode multiplies the colours by alpha before the alpha is dropped.
    if (!s.extra.empty())
        for (size_t i = s.samples - 1u; i < s.samples_data.size(); i += s.samples) s.samples_data[i] = 255;
    // A palette image gets a default map only when the tweak gave none: three channels of 2^bits
    // entries each.
    if (photometric == PHOTOMETRIC_PALETTE && s.colormap.empty()) {
        // 16-bit map values that are multiples of 257, so every scaling to 8 bits agrees.
        for (int c = 0; c < 3; c++)
            for (unsigned i = 0; i < (1u << bits); i++)
                s.colormap.push_back(uint16_t(((i * 53 + unsigned(c) * 90) % 256) * 257));
    }
    return s;
}

// The stored bytes of every strip of page 1, as libtiff reads them raw.
std::vector<std::string> raw_strips(const std::string& path) {
    std::vector<std::string> strips;
    TIFF* t = imgfile::tiff_open(path, "r");
    // A file libtiff cannot open gives an empty list.
    for (uint32_t s = 0; t && s < TIFFNumberOfStrips(t); s++) {
        // The strip's byte count sizes the buffer, so the raw read returns the strip whole.
        std::string bytes(size_t(TIFFGetStrileByteCount(t, s)), '\0');
        TIFFReadRawStrip(t, s, &bytes[0], tmsize_t(bytes.size()));
        strips.push_back(bytes);
    }
    if (t) TIFFClose(t);
    return strips;
}

// Mirrors the bits of each byte (0x01 becomes 0x80). PDF reads CCITT data most significant bit
// first, so strips stored LSB first are expected mirrored in the PDF.
std::string reversed_bits(std::string bytes) {
    for (char& c : bytes) {
        uint8_t b = uint8_t(c), r = 0;
        for (int i = 0; i < 8; i++) r = uint8_t(r | (((b >> i) & 1) << (7 - i)));
        c = char(r);
    }
    return bytes;
}

// Page 1 as libtiff's RGBA interface decodes it.
imgfix::Raster decode_with_libtiff(const std::string& path) {
    imgfix::Raster r;
    TIFF* t = imgfile::tiff_open(path, "r");
    uint32_t w = 0, h = 0;
    TIFFGetField(t, TIFFTAG_IMAGEWIDTH, &w);
    TIFFGetField(t, TIFFTAG_IMAGELENGTH, &h);
    std::vector<uint32_t> pixels(size_t(w) * h);
    // If the decode fails, the raster is left empty with zero width and height.
    if (TIFFReadRGBAImageOriented(t, w, h, pixels.data(), ORIENTATION_TOPLEFT, 1) == 1) {
        r.width = int(w);
        r.height = int(h);
        // Alpha is dropped. Three bytes are kept per pixel, top row first.
        for (uint32_t p : pixels) r.rgb += {char(TIFFGetR(p)), char(TIFFGetG(p)), char(TIFFGetB(p))};
    }
    TIFFClose(t);
    return r;
}

struct Variant {
    const char* name;
    TiffSpec tiff;
    const char* filter;  // of the image dictionary: the filter of raw strips, or Flate for decoded data
    bool raw;            // the strips are copied as stored
    // The number of image objects expected. When several strips are copied raw, there is one per
    // strip.
    int strips;
    // libtiff's own decode is the reference where ImageMagick 6 fails: it shows
    // 4-bit white-is-zero samples as black-is-zero and reports libtiff's
    // word-aligned modified Huffman data as damaged.
    bool libtiff_reference = false;
};

std::vector<Variant> variants() {
    // with(n) makes a tweak that sets rows per strip to n.
    auto with = [](uint32_t rps) { return [rps](TiffSpec& s) { s.rows_per_strip = rps; }; };
    auto predictor = [](TiffSpec& s) { s.predictor = 2; };
    // 16-pixel tiles on a 32 x 32 image give two tiles in each direction.
    auto tiled = [](TiffSpec& s) {
        s.tile = 16;
        s.width = s.height = 32;
    };
    auto unassociated_alpha = [](TiffSpec& s) { s.extra = {EXTRASAMPLE_UNASSALPHA}; };
    const uint16_t gray = PHOTOMETRIC_MINISBLACK, white0 = PHOTOMETRIC_MINISWHITE, rgb = PHOTOMETRIC_RGB,
                   pal = PHOTOMETRIC_PALETTE;
    const char* flate = "/FlateDecode";
    return {
        {"gray 8 uncompressed", spec(1, 8, gray, COMPRESSION_NONE), flate, false, 1},
        {"gray 4 uncompressed", spec(1, 4, gray, COMPRESSION_NONE), flate, false, 1},
        {"gray 2 uncompressed", spec(1, 2, gray, COMPRESSION_NONE), flate, false, 1},
        {"gray 1 uncompressed", spec(1, 1, gray, COMPRESSION_NONE), flate, false, 1},
        {"white-is-zero 8 uncompressed", spec(1, 8, white0, COMPRESSION_NONE), flate, false, 1},
        {"white-is-zero 1 LZW", spec(1, 1, white0, COMPRESSION_LZW), "/LZWDecode", true, 1},
        {"white-is-zero 8 Deflate", spec(1, 8, white0, COMPRESSION_ADOBE_DEFLATE), flate, true, 1},
        {"white-is-zero 4 PackBits", spec(1, 4, white0, COMPRESSION_PACKBITS), "/RunLengthDecode", true, 1, true},
        {"gray 8 LZW predictor 2", spec(1, 8, gray, COMPRESSION_LZW, predictor), "/LZWDecode", true, 1},
        {"gray 4 LZW", spec(1, 4, gray, COMPRESSION_LZW), "/LZWDecode", true, 1},
        {"RGB 8 uncompressed", spec(3, 8, rgb, COMPRESSION_NONE), flate, false, 1},
        {"RGB 8 LZW", spec(3, 8, rgb, COMPRESSION_LZW), "/LZWDecode", true, 1},
        {"RGB 8 LZW predictor 2 in strips",
         spec(3, 8, rgb, COMPRESSION_LZW,
              [](TiffSpec& s) {
                  s.predictor = 2;
                  // 8 rows in strips of 3 make three strips of 3, 3 and 2 rows.
                  s.rows_per_strip = 3;
              }),
         "/LZWDecode", true, 3},
        {"RGB 8 Deflate predictor 2", spec(3, 8, rgb, COMPRESSION_DEFLATE, predictor), flate, true, 1},
        {"RGB 8 Adobe Deflate in strips", spec(3, 8, rgb, COMPRESSION_ADOBE_DEFLATE, with(5)), flate, true, 2},
        {"RGB 8 PackBits in strips", spec(3, 8, rgb, COMPRESSION_PACKBITS, with(2)), "/RunLengthDecode", true, 4},
        {"RGB 8 planar separate",
         spec(3, 8, rgb, COMPRESSION_NONE, [](TiffSpec& s) { s.planar = PLANARCONFIG_SEPARATE; }), flate, false, 1},
        {"RGB 8 tiled", spec(3, 8, rgb, COMPRESSION_NONE, tiled), flate, false, 1},
        {"RGB 8 tiled PackBits", spec(3, 8, rgb, COMPRESSION_PACKBITS, tiled), flate, false, 1},
        {"RGBA PackBits",
         spec(4, 8, rgb, COMPRESSION_PACKBITS, [](TiffSpec& s) { s.extra = {EXTRASAMPLE_UNASSALPHA}; }), flate, false,
         1},
        {"RGBA uncompressed", spec(4, 8, rgb, COMPRESSION_NONE, unassociated_alpha), flate, false, 1},
        {"palette 8 LZW", spec(1, 8, pal, COMPRESSION_LZW), "/LZWDecode", true, 1},
        {"palette 4 uncompressed", spec(1, 4, pal, COMPRESSION_NONE), flate, false, 1},
        {"palette 4 LZW in strips", spec(1, 4, pal, COMPRESSION_LZW, with(3)), "/LZWDecode", true, 3},
        {"palette 2 PackBits", spec(1, 2, pal, COMPRESSION_PACKBITS), "/RunLengthDecode", true, 1},
        {"palette 1 Deflate", spec(1, 1, pal, COMPRESSION_DEFLATE), flate, true, 1},
        {"palette with 8-bit map values",
         spec(1, 4, pal, COMPRESSION_LZW,
              [](TiffSpec& s) {
                  // All 48 values stay below 256, the case tiff_palette_bits reports as 8-bit.
                  for (int c = 0; c < 3; c++)
                      for (int i = 0; i < 16; i++) s.colormap.push_back(uint16_t(i * 16 + c * 3));
              }),
         "/LZWDecode", true, 1},
        {"Group 4 white-is-zero", spec(1, 1, white0, COMPRESSION_CCITTFAX4), "/CCITTFaxDecode", true, 1},
        {"Group 4 black-is-zero", spec(1, 1, gray, COMPRESSION_CCITTFAX4), "/CCITTFaxDecode", true, 1},
        {"Group 4 reversed fill order in strips",
         spec(1, 1, white0, COMPRESSION_CCITTFAX4,
              [](TiffSpec& s) {
                  s.fill_order = FILLORDER_LSB2MSB;
                  // Fill order LSB first with 3-row strips gives three strips, each expected
                  // bit-mirrored in the PDF.
                  s.rows_per_strip = 3;
              }),
         "/CCITTFaxDecode", true, 3},
        {"Group 3 one-dimensional", spec(1, 1, white0, COMPRESSION_CCITTFAX3), "/CCITTFaxDecode", true, 1},
        {"Group 3 two-dimensional",
         spec(1, 1, white0, COMPRESSION_CCITTFAX3, [](TiffSpec& s) { s.group3 = GROUP3OPT_2DENCODING; }),
         "/CCITTFaxDecode", true, 1},
        {"Group 3 black-is-zero", spec(1, 1, gray, COMPRESSION_CCITTFAX3), "/CCITTFaxDecode", true, 1},
        {"modified Huffman", spec(1, 1, white0, COMPRESSION_CCITTRLE), "/CCITTFaxDecode", true, 1},
        {"modified Huffman black-is-zero", spec(1, 1, gray, COMPRESSION_CCITTRLE), "/CCITTFaxDecode", true, 1},
        {"modified Huffman word-aligned", spec(1, 1, white0, COMPRESSION_CCITTRLEW), flate, false, 1, true},
        {"Group 4 tiled", spec(1, 1, white0, COMPRESSION_CCITTFAX4, tiled), flate, false, 1},
    };
}

// Makes gtest print the variant's name instead of its bytes.
void PrintTo(const Variant& v, std::ostream* os) { *os << v.name; }

class TiffVariant : public ::testing::TestWithParam<Variant> {};

TEST_P(TiffVariant, RendersAsImageMagickDecodesIt) {
    const Variant& v = GetParam();
    TempDir dir;
    std::string path = dir.file("in.tif");
    ASSERT_TRUE(imgfile::write_tiff(path, v.tiff));
    std::string pdf = dir.file("out.pdf");
    ASSERT_GE(imgfix::write_placed(pdf, "tiff", path), 0);
    CommandResult check = qpdf_check(pdf);
    EXPECT_EQ(0, check.status) << check.output;
    // libtiff is the reference for the variants ImageMagick 6 misreads.
    imgfix::Raster want = v.libtiff_reference ? decode_with_libtiff(path) : imgfix::decode_with_magick(path);
    EXPECT_EQ(0, imgfix::differing_pixels(want, imgfix::render_pixels(pdf, dir.path())));
    std::vector<imgfix::ImageRow> rows = imgfix::list_images(pdf);
    // Raw strips give one image each; a decoded image is always one image.
    ASSERT_EQ(size_t(v.strips), rows.size());
    std::vector<std::string> strips = raw_strips(path);
    for (size_t i = 0; i < rows.size(); i++) {
        std::string dict = run_command("qpdf --show-object=" + std::to_string(rows[i].object) + " " + pdf).output;
        EXPECT_NE(std::string::npos, dict.find(v.filter)) << dict;
        // Decoded variants have no stored bytes to compare against.
        if (!v.raw) continue;
        // Raw data must match the TIFF's stored strip byte for byte, mirrored first when the fill
        // order is LSB first.
        std::string stored = v.tiff.fill_order == FILLORDER_LSB2MSB ? reversed_bits(strips[i]) : strips[i];
        EXPECT_EQ(stored, imgfix::stream_data(pdf, rows[i].object, false)) << "strip " << i;
    }
}

INSTANTIATE_TEST_SUITE_P(TiffPdf, TiffVariant, ::testing::ValuesIn(variants()),
                         [](const ::testing::TestParamInfo<Variant>& info) {
                             std::string name;
                             // Test names may hold only letters, digits and underscores, so every
                             // other character becomes _.
                             for (const char* c = info.param.name; *c; c++) name += isalnum(*c) ? *c : '_';
                             return name;
                         });

TEST(TiffPdf, CcittDecodeParametersAndStripHeights) {
    struct Case {
        const char* name;
        TiffSpec tiff;
        std::vector<std::string> parms;  // per strip, as qpdf shows the dictionary
    } cases[] = {
        {"fax page",
         spec(1, 1, PHOTOMETRIC_MINISWHITE, COMPRESSION_CCITTFAX4,
              [](TiffSpec& s) {
                  // 1728 is PDF's default for Columns, so the expected dictionary leaves Columns
                  // out. K -1 marks Group 4.
                  s.width = 1728;
                  s.height = 2200;
              }),
         {"<< /K -1 /Rows 2200 >>"}},
        {"fax page black-is-zero",
         spec(1, 1, PHOTOMETRIC_MINISBLACK, COMPRESSION_CCITTFAX4,
              [](TiffSpec& s) {
                  // Black-is-zero data adds /BlackIs1 true.
                  s.width = 1728;
                  s.height = 2200;
              }),
         {"<< /BlackIs1 true /K -1 /Rows 2200 >>"}},
        {"Group 3 2-D",
         spec(1, 1, PHOTOMETRIC_MINISWHITE, COMPRESSION_CCITTFAX3, [](TiffSpec& s) { s.group3 = 1; }),
         {"<< /Columns 16 /K 1 /Rows 8 >>"}},
        {"Group 3 1-D", spec(1, 1, PHOTOMETRIC_MINISWHITE, COMPRESSION_CCITTFAX3), {"<< /Columns 16 /Rows 8 >>"}},
        {"three strips of 2500 rows",
         spec(1, 1, PHOTOMETRIC_MINISWHITE, COMPRESSION_CCITTFAX4,
              [](TiffSpec& s) {
                  // 2500 rows in strips of 1000 give two strips of 1000 and one of 500, each with
                  // its own Rows.
                  s.height = 2500;
                  s.rows_per_strip = 1000;
              }),
         {"<< /Columns 16 /K -1 /Rows 1000 >>", "<< /Columns 16 /K -1 /Rows 1000 >>",
          "<< /Columns 16 /K -1 /Rows 500 >>"}},
    };
    // Group 3 one-dimensional data leaves K at its default of 0, while two-dimensional data writes
    // K 1.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        std::string path = dir.file("in.tif");
        ASSERT_TRUE(imgfile::write_tiff(path, c.tiff));
        std::string pdf = dir.file("out.pdf");
        ASSERT_GE(imgfix::write_placed(pdf, "tiff", path), 0);
        std::vector<imgfix::ImageRow> rows = imgfix::list_images(pdf);
        ASSERT_EQ(c.parms.size(), rows.size());
        for (size_t i = 0; i < rows.size(); i++) {
            std::string dict = run_command("qpdf --show-object=" + std::to_string(rows[i].object) + " " + pdf).output;
            size_t at = dict.find("/DecodeParms [ ");
            ASSERT_NE(std::string::npos, at) << dict;
            // 15 is the length of "/DecodeParms [ ". The text taken runs up to the closing " ]".
            EXPECT_EQ(c.parms[i], dict.substr(at + 15, dict.find(" ]", at) - at - 15));
        }
    }
}

// Separated CMYK is decoded line by line (each line through a buffer of the
// library's line size) into 8-bit samples, from every layout.
TEST(TiffPdf, CmykSamplesFromEveryLayout) {
    auto cmyk = [](uint16_t bits, uint16_t compression, const std::function<void(TiffSpec&)>& tweak = {}) {
        // Wraps spec with separated photometric and a CMYK ink set, then applies any further
        // tweak.
        return spec(4, bits, PHOTOMETRIC_SEPARATED, compression, [&](TiffSpec& s) {
            s.ink_set = INKSET_CMYK;
            if (tweak) tweak(s);
        });
    };
    struct Case {
        const char* name;
        TiffSpec tiff;
        const char* filter;
    } cases[] = {
        {"8-bit uncompressed", cmyk(8, COMPRESSION_NONE), "/FlateDecode"},
        {"4-bit uncompressed", cmyk(4, COMPRESSION_NONE), "/FlateDecode"},
        {"planar separate", cmyk(8, COMPRESSION_NONE, [](TiffSpec& s) { s.planar = PLANARCONFIG_SEPARATE; }),
         "/FlateDecode"},
        {"planar separate 2-bit", cmyk(2, COMPRESSION_NONE, [](TiffSpec& s) { s.planar = PLANARCONFIG_SEPARATE; }),
         "/FlateDecode"},
        {"LZW", cmyk(8, COMPRESSION_LZW), "/LZWDecode"},
        {"LZW predictor 2", cmyk(8, COMPRESSION_LZW, [](TiffSpec& s) { s.predictor = 2; }), "/LZWDecode"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        std::string path = dir.file("in.tif");
        ASSERT_TRUE(imgfile::write_tiff(path, c.tiff));
        std::string pdf = dir.file("out.pdf");
        ASSERT_GE(imgfix::write_placed(pdf, "tiff", path), 0);
        EXPECT_EQ(0, qpdf_check(pdf).status);
        std::vector<imgfix::ImageRow> rows = imgfix::list_images(pdf);
        ASSERT_EQ(1u, rows.size());
        EXPECT_EQ("cmyk", rows[0].color);
        std::string dict = run_command("qpdf --show-object=" + std::to_string(rows[0].object) + " " + pdf).output;
        EXPECT_NE(std::string::npos, dict.find(c.filter)) << dict;
        std::string data = imgfix::stream_data(pdf, rows[0].object, true);
        std::string want;
        if (c.filter == std::string("/LZWDecode")) {
            // LZW strips are copied raw, so the decoded stream equals the samples packed at the
            // file's depth, W * 4 samples per row.
            want = imgfile::pack_rows(c.tiff.samples_data, W * 4, c.tiff.bits);
        } else {
            // Other layouts are expanded to 8 bits: a 4-bit sample v becomes v * 255 / 15, so 15
            // gives 255 and 7 gives 119.
            unsigned max = (1u << c.tiff.bits) - 1;
            for (unsigned v : c.tiff.samples_data) want.push_back(char(v * 255 / max));
        }
        EXPECT_EQ(want.size(), data.size());
        EXPECT_TRUE(want == data);
    }
}

// Colours under an unassociated alpha are drawn as stored, whatever the
// alpha: a clear pixel keeps its colour instead of turning black.
TEST(TiffPdf, UnassociatedAlphaKeepsTheStoredColours) {
    for (uint16_t compression : {uint16_t(COMPRESSION_NONE), uint16_t(COMPRESSION_PACKBITS)}) {
        SCOPED_TRACE(compression);
        TiffSpec s = spec(4, 8, PHOTOMETRIC_RGB, compression, [](TiffSpec& t) { t.extra = {EXTRASAMPLE_UNASSALPHA}; });
        const unsigned alphas[] = {0, 1, 128, 255};
        std::string want;
        for (size_t p = 0; p < size_t(W) * H; p++) {
            unsigned* px = &s.samples_data[p * 4];
            // The first pixel gets a known colour with alpha 0. The rendered top-left pixel must
            // then be 0x008AC8, not black.
            if (p == 0) px[0] = 0, px[1] = 138, px[2] = 200;
            // Alphas cycle through 0, 1, 128 and 255. The expected stream holds every colour
            // unchanged whatever its alpha.
            px[3] = alphas[p % 4];
            want += {char(px[0]), char(px[1]), char(px[2])};
        }
        TempDir dir;
        std::string path = dir.file("in.tif");
        ASSERT_TRUE(imgfile::write_tiff(path, s));
        std::string pdf = dir.file("out.pdf");
        ASSERT_GE(imgfix::write_placed(pdf, "tiff", path), 0);
        std::vector<imgfix::ImageRow> rows = imgfix::list_images(pdf);
        ASSERT_EQ(1u, rows.size());
        EXPECT_EQ("rgb", rows[0].color);
        EXPECT_TRUE(want == imgfix::stream_data(pdf, rows[0].object, true));
        EXPECT_EQ(0x008AC8u, imgfix::render_pixels(pdf, dir.path()).at(0, 0));
    }
}

TEST(TiffPdf, PagesOfAMultiPageFile) {
    TempDir dir;
    std::string path = dir.file("pages.tif");
    TiffSpec first = spec(1, 8, PHOTOMETRIC_MINISBLACK, COMPRESSION_LZW);
    // The second page is 24 wide, so it can be told apart from page 1, which is 16 wide.
    TiffSpec second = spec(3, 8, PHOTOMETRIC_RGB, COMPRESSION_PACKBITS, [](TiffSpec& s) { s.width = 24; });
    ASSERT_TRUE(imgfile::write_tiff(path, {first, second}));
    for (int page : {1, 2}) {
        SCOPED_TRACE(page);
        std::string pdf = dir.file("page.pdf");
        ASSERT_GE(imgfix::write_placed(pdf, "tiff", path, "page", page), 0);
        EXPECT_EQ(0, imgfix::differing_pixels(imgfix::decode_with_magick(path, page - 1),
                                              imgfix::render_pixels(pdf, dir.path())));
    }
    // Pages count from 1. Page 0, a negative page and a page past the two in the file are all
    // refused with -1.
    for (int page : {0, 3, -1}) EXPECT_EQ(-1, imgfix::write_placed(dir.file("none.pdf"), "tiff", path, "page", page));
    GenHandle* h = gen_new_document(dir.file("code.pdf").c_str(), 14);
    // Page 2 selects the 24-wide page. Opening without a page gives the first, 16-wide page.
    EXPECT_EQ(24, int(image_record(h, image_open_by_code_page(h, 1, path.c_str(), 2))->width));
    EXPECT_EQ(16, int(image_record(h, image_open_by_code(h, 1, path.c_str()))->width));
    EXPECT_EQ(1, gen_close(h));
}

using TiffReader = imgfix::ReaderDocument;

// Writes the spec to path and returns the file's bytes. A failed write is recorded as a failure,
// but the test goes on.
std::string tiff_file(const TiffSpec& s, const std::string& path) {
    EXPECT_TRUE(imgfile::write_tiff(path, s));
    return read_file(path);
}

TEST_F(TiffReader, RefusesWhatItCanNeitherPassNorDecode) {
    auto tweak_tiled = [](TiffSpec& s) {
        s.tile = 16;
        s.width = s.height = 16;
    };
    struct Case {
        const char* name;
        TiffSpec tiff;
    } cases[] = {
        {"JPEG compressed", spec(3, 8, PHOTOMETRIC_RGB, COMPRESSION_JPEG, [](TiffSpec& s) { s.rows_per_strip = 8; })},
        {"16-bit", spec(1, 16, PHOTOMETRIC_MINISBLACK, COMPRESSION_NONE)},
        {"YCbCr", spec(3, 8, PHOTOMETRIC_YCBCR, COMPRESSION_NONE)},
        {"CIE Lab", spec(3, 8, PHOTOMETRIC_CIELAB, COMPRESSION_NONE)},
        {"transparency mask", spec(1, 1, PHOTOMETRIC_MASK, COMPRESSION_NONE)},
        {"tiled LZW", spec(1, 8, PHOTOMETRIC_MINISBLACK, COMPRESSION_LZW, tweak_tiled)},
        {"tiled Deflate", spec(1, 8, PHOTOMETRIC_MINISBLACK, COMPRESSION_DEFLATE, tweak_tiled)},
        {"LZW with an extra sample",
         spec(4, 8, PHOTOMETRIC_RGB, COMPRESSION_LZW, [](TiffSpec& s) { s.extra = {EXTRASAMPLE_UNASSALPHA}; })},
        {"Deflate planar separate",
         spec(3, 8, PHOTOMETRIC_RGB, COMPRESSION_DEFLATE, [](TiffSpec& s) { s.planar = PLANARCONFIG_SEPARATE; })},
        {"gray with alpha",
         spec(2, 8, PHOTOMETRIC_MINISBLACK, COMPRESSION_NONE, [](TiffSpec& s) { s.extra = {EXTRASAMPLE_UNASSALPHA}; })},
        {"inks other than CMYK",
         spec(4, 8, PHOTOMETRIC_SEPARATED, COMPRESSION_NONE, [](TiffSpec& s) { s.ink_set = INKSET_MULTIINK; })},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        expect_refused("tiff", tiff_file(c.tiff, dir.file("x.tif")));
    }
    // Bytes that do not parse as a TIFF, and empty input, are refused too.
    expect_refused("tiff", "II*\0 not a tiff at all");
    expect_refused("tiff", "");
}

TEST_F(TiffReader, MalformedFilesAreRefusedWithNothingWritten) {
    // 64 bytes of strip data placed after the header. The counts and offsets below point into it
    // or past it.
    std::string data(64, '\x55');
    // Builds one-sample 8-bit gray strip tags from the given size, compression, rows per strip and
    // strip table.
    auto tags = [&](uint32_t w, uint32_t h, uint16_t compression, uint32_t rps, std::vector<uint32_t> offsets,
                    std::vector<uint32_t> counts) {
        return imgfile::tiff_bytes(
            imgfile::strip_tags(w, h, 8, 1, PHOTOMETRIC_MINISBLACK, compression, rps, offsets, counts), data);
    };
    struct Case {
        const char* name;
        std::string bytes;
    } cases[] = {
        {"huge dimensions, raw", tags(100000, 100000, COMPRESSION_PACKBITS, 100000, {8}, {64})},
        {"huge dimensions, decoded", tags(100000, 100000, COMPRESSION_NONE, 100000, {8}, {64})},
        {"rows per strip 0", tags(8, 8, COMPRESSION_PACKBITS, 0, {8}, {64})},
        {"fewer strips than the rows need", tags(8, 8, COMPRESSION_PACKBITS, 2, {8, 40}, {32, 32})},
        {"strip beyond the file", tags(8, 8, COMPRESSION_PACKBITS, 8, {8}, {100000})},
        {"strip offset beyond the file", tags(8, 8, COMPRESSION_PACKBITS, 8, {900000}, {64})},
        {"empty strip", tags(8, 8, COMPRESSION_PACKBITS, 4, {8, 40}, {32, 0})},
        {"uncompressed data cut short", tags(16, 16, COMPRESSION_NONE, 16, {8}, {256})},
        {"fax coding of 8-bit samples", tags(8, 8, COMPRESSION_CCITTFAX4, 8, {8}, {64})},
        {"fax coding of four samples",
         imgfile::tiff_bytes(
             imgfile::strip_tags(64, 64, 1, 4, PHOTOMETRIC_SEPARATED, COMPRESSION_CCITTFAX4, 64, {8}, {64}), data)},
        {"word-aligned fax coding of 8-bit samples", tags(8, 8, COMPRESSION_CCITTRLEW, 8, {8}, {64})},
        // LZW of the old, low-bit-first form is never passed through; this data does not decode either.
        {"old-style LZW",
         imgfile::tiff_bytes(imgfile::strip_tags(8, 8, 8, 1, PHOTOMETRIC_MINISBLACK, COMPRESSION_LZW, 8, {8}, {64}),
                             std::string("\x00\x01", 2) + data.substr(2))},
    };
    // Each case breaks one rule: a size too large, zero rows per strip, too few strips for the
    // rows (8 rows at 2 per strip need 4, not 2), strip data or an offset past the file's end, a
    // zero-length strip, uncompressed data shorter than the file provides, fax coding of samples
    // it cannot code, or LZW that does not decode.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        expect_refused("tiff", c.bytes);
    }
    // Valid files cut short at every few bytes, on both roads.
    for (const TiffSpec& s : {spec(3, 8, PHOTOMETRIC_RGB, COMPRESSION_LZW, [](TiffSpec& t) { t.rows_per_strip = 3; }),
                              spec(3, 8, PHOTOMETRIC_RGB, COMPRESSION_NONE)}) {
        std::string whole = tiff_file(s, dir.file("whole.tif"));
        // Cuts the file every 7 bytes from the start, through header, directory and strips. This
        // covers both the raw LZW path and the decoded uncompressed path.
        for (size_t cut = 0; cut < whole.size(); cut += 7) {
            SCOPED_TRACE(cut);
            expect_refused("tiff", whole.substr(0, cut));
        }
    }
}

TEST_F(TiffReader, Options) {
    std::string mask_tif = tiff_file(spec(1, 1, PHOTOMETRIC_MINISWHITE, COMPRESSION_CCITTFAX4), dir.file("m.tif"));
    std::string rgb_tif = tiff_file(spec(3, 8, PHOTOMETRIC_RGB, COMPRESSION_LZW), dir.file("rgb.tif"));
    std::string strips_tif = tiff_file(
        spec(3, 8, PHOTOMETRIC_RGB, COMPRESSION_LZW, [](TiffSpec& s) { s.rows_per_strip = 4; }), dir.file("s.tif"));
    std::string gray_tif = tiff_file(spec(1, 8, PHOTOMETRIC_MINISBLACK, COMPRESSION_LZW), dir.file("g.tif"));

    // A 1-bit white-is-zero Group 4 image opens as a mask. 8-bit gray is refused as one.
    int mask = open("tiff", mask_tif, "mask");
    ASSERT_GE(mask, 0);
    EXPECT_EQ(IMAGE_CS_MASK, image_record(h, mask)->colorspace);
    EXPECT_NE(std::string::npos, written().find("/ImageMask true "));
    expect_refused("tiff", gray_tif, "mask");

    h->out->cur = h->out->base;
    // masked takes the index of a mask image, and the dictionary refers to that image's object
    // through /Mask.
    int masked = open("tiff", rgb_tif, "masked", mask);
    ASSERT_GE(masked, 0);
    EXPECT_NE(std::string::npos,
              written().find("/Mask " + std::to_string(h->image.xobjects[size_t(mask)].objnum) + " 0 R "));
    // -1 means no mask and is accepted.
    EXPECT_GE(open("tiff", rgb_tif, "masked", -1), 0);
    // Refused: an image of several strips, a masked target that is not a mask image, and an index
    // past the images.
    expect_refused("tiff", strips_tif, "masked", mask);
    expect_refused("tiff", rgb_tif, "masked", masked);
    expect_refused("tiff", rgb_tif, "masked", 1000);

    h->out->cur = h->out->base;
    ASSERT_GE(open("tiff", gray_tif, "invert"), 0);
    // invert writes a reversed Decode array.
    EXPECT_NE(std::string::npos, written().find("/Decode[1 0] "));

    // colorize with space 0 is refused here, where no colour space has been added. An unknown
    // option is refused too.
    expect_refused("tiff", gray_tif, "colorize", 0);
    expect_refused("tiff", gray_tif, "sideways");
}

TEST(TiffPdf, ColorizedGrayIsPaintedInTheSpotColour) {
    TempDir dir;
    std::string path = dir.file("g.tif");
    TiffSpec s = spec(1, 8, PHOTOMETRIC_MINISBLACK, COMPRESSION_LZW);
    // Black at the left, white at the right.
    for (uint32_t y = 0; y < H; y++)
        for (uint32_t x = 0; x < W; x++) s.samples_data[y * W + x] = x < W / 2 ? 0 : 255;
    ASSERT_TRUE(imgfile::write_tiff(path, s));
    std::string pdf = dir.file("out.pdf");
    int spot = -1;
    // The callback sets a blue fill and adds a separation from it, which gets index 0. colorize
    // then names that index.
    ASSERT_GE(imgfix::write_placed(pdf, "tiff", path, "colorize", 0,
                                   [&](GenHandle* h) {
                                       color_set_rgb(h, "fill", 0, 0, 1);
                                       spot = color_add_space(h, COLOR_SEPARATION, "Blue ink");
                                   }),
              0);
    ASSERT_EQ(0, spot);
    CommandResult check = qpdf_check(pdf);
    EXPECT_EQ(0, check.status) << check.output;
    std::vector<imgfix::ImageRow> rows = imgfix::list_images(pdf);
    ASSERT_EQ(1u, rows.size());
    EXPECT_EQ("sep", rows[0].color);
    imgfix::Raster r = imgfix::render_pixels(pdf, dir.path());
    // Black samples show the spot colour at full tint, rendered blue. White samples stay white.
    EXPECT_TRUE(imgfix::near(0x0000FF, r.at(2, 2), 8)) << std::hex << r.at(2, 2);
    EXPECT_TRUE(imgfix::near(0xFFFFFF, r.at(13, 2), 8)) << std::hex << r.at(13, 2);
}

TEST_F(TiffReader, ResolutionByUnit) {
    struct Case {
        const char* name;
        uint16_t unit;
        float resx, resy;
    } cases[] = {
        {"inch", RESUNIT_INCH, 300, 150},
        {"centimetre", RESUNIT_CENTIMETER, 762, 381},
        {"none: aspect ratio only", RESUNIT_NONE, -300, -150},
        {"no resolution", 0, 0, 0},
    };
    // Inch values pass as stored. Centimetres are converted per inch (300 * 2.54 = 762). With no
    // unit the values come back negated, as an aspect ratio only. Unit 0 gives zeros.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TiffSpec s = spec(1, 8, PHOTOMETRIC_MINISBLACK, COMPRESSION_LZW, [&](TiffSpec& t) {
            t.unit = c.unit;
            t.xres = 300;
            t.yres = 150;
        });
        int image = open("tiff", tiff_file(s, dir.file("r.tif")));
        ASSERT_GE(image, 0);
        EXPECT_NEAR(c.resx, image_record(h, image)->resx, 0.01);
        EXPECT_NEAR(c.resy, image_record(h, image)->resy, 0.01);
    }
}

TEST_F(TiffReader, LzwOnlyDecodesEveryOtherCompression) {
    // With tiff_lzw_only set, Deflate data is decoded rather than passed through, while LZW still
    // passes through.
    h->image.tiff_lzw_only = true;
    int deflate = open("tiff", tiff_file(spec(1, 8, PHOTOMETRIC_MINISBLACK, COMPRESSION_DEFLATE), dir.file("d.tif")));
    ASSERT_GE(deflate, 0);
    EXPECT_EQ(0, image_record(h, deflate)->passthrough);
    int lzw = open("tiff", tiff_file(spec(1, 8, PHOTOMETRIC_MINISBLACK, COMPRESSION_LZW), dir.file("l.tif")));
    ASSERT_GE(lzw, 0);
    EXPECT_EQ(1, image_record(h, lzw)->passthrough);
}

TEST_F(TiffReader, SixteenBitColourMapsAreScaled) {
    // Compression level 0 leaves the palette stream uncompressed, so its bytes can be read
    // straight from the output.
    h->compress_level = 0;
    // 48 entries are 3 channels of 16. The value 256 pushes the map past 8 bits, so every value is
    // scaled by 255 / 65535.
    TiffSpec s = spec(1, 4, PHOTOMETRIC_PALETTE, COMPRESSION_LZW, [](TiffSpec& t) {
        t.colormap.assign(48, 0);
        t.colormap[1] = 32768;
        t.colormap[2] = 65535;
        t.colormap[16 + 3] = 256;
    });
    ASSERT_GE(open("tiff", tiff_file(s, dir.file("p.tif"))), 0);
    // The palette is the last stream written.
    std::string out = written();
    // 9 is the length of " stream\r\n".
    size_t at = out.rfind(" stream\r\n");
    ASSERT_NE(std::string::npos, at);
    std::string palette = out.substr(at + 9, 48);
    // Red of entry 1 sits at index 3: 32768 * 255 / 65535 = 127.5, truncated to 127.
    EXPECT_EQ(127, uint8_t(palette[3]));
    EXPECT_EQ(255, uint8_t(palette[6]));
    EXPECT_EQ(0, uint8_t(palette[10]));  // green of entry 3: 256 * 255 / 65535
}

TEST(TiffPalette, BitsOfAColourMap) {
    uint16_t low[] = {0, 255, 17}, high[] = {0, 256, 17}, zero[] = {0, 0, 0};
    // Values up to 255 count as an 8-bit map.
    EXPECT_EQ(8, tiff_palette_bits(3, low, low, low));
    // Any value above 255, here 256 in the last channel, makes the map 16-bit.
    EXPECT_EQ(16, tiff_palette_bits(3, zero, zero, high));
    // With a count of 0 no entries are read, so the map is 8-bit.
    EXPECT_EQ(8, tiff_palette_bits(0, high, high, high));
}

}  // namespace
