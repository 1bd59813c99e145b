/*
 * Tests of the image layer of the PDF generator: the record table's growth, reuse and refusals,
 * the dictionary forms of image XObjects, strips, palettes, form XObjects, per-page resources and
 * merging into the resources of an updated file. Most tests build the document in memory or in a
 * temporary file and then read it back with qpdf, pdfimages, pdftoppm, mutool and pdftotext
 * through the fixtures. Several helpers fill an ImageRecord by hand from a RawImage and call
 * image_write_xobject directly, so pixel layouts can be chosen freely without a file reader. The
 * overlay helpers near the end follow a fixed order: draw first, so that the used XObjects are
 * flagged, then merge the page's resources, then rewrite the page object.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "image_files.h"
#include "image_fixtures.h"
#include "pdfgen/fonts/font_lookup.h"
#include "pdfgen/gstate.h"
#include "pdfgen/handle.h"
#include "pdfgen/image.h"
#include "pdfgen/output.h"
#include "pdfgen/pages.h"
#include "pdfgen/scanner.h"
#include "pdfgen/security.h"
#include "pdfgen/text.h"
#include "pdfgen/update.h"
#include "pdfgen/writer.h"
#include "pdfgen/update_fixtures.h"
#include "support/memory_document.h"

namespace {

using imgfix::Kind;

// Counts overlapping matches, because each search restarts one byte after the last hit: "aa"
// occurs 3 times in "aaaa".
size_t count_of(const std::string& text, const std::string& what) {
    size_t n = 0;
    for (size_t pos = text.find(what); pos != std::string::npos; pos = text.find(what, pos + 1)) n++;
    return n;
}

// A decoded image that a reader of another format would have filled: its
// pixels come from memory the caller keeps alive.
struct RawImage {
    int width = 0, height = 0;
    int colorspace = IMAGE_CS_GRAY;
    int components = 1;
    std::string pixels;
    // Flat RGB triples, three bytes per entry; palette_size may claim more entries than the vector
    // holds.
    std::vector<uint8_t> palette;
    int palette_size = 0;
};

// Returns the lowest record whose in_use is zero, or -1 when every record is taken. Callers index
// with the result unchecked, so they rely on the table having a free slot.
int free_record(GenHandle* h) {
    for (size_t i = 0; i < h->image.images.size(); i++)
        if (!h->image.images[i].in_use) return int(i);
    return -1;
}

// Marks the record in use as an 8-bit image of rows rows, reading rows * width * components bytes
// from pixels. For a 2 x 2 gray image that is 4 bytes.
void fill_record(ImageRecord& r, const RawImage& raw, int rows, const char* pixels, const char* name) {
    r.width = float(raw.width);
    r.height = float(rows);
    r.bpc = 8;
    r.components = raw.components;
    r.colorspace = raw.colorspace;
    r.palette = raw.palette;
    r.palette_size = raw.palette_size;
    r.filename = name;
    r.in_use = 1;
    src_memory_source(&r.source, reinterpret_cast<const uint8_t*>(pixels),
                      size_t(rows) * size_t(raw.width) * size_t(raw.components));
}

// Writes the whole image as one XObject, passing 1 as write_strips does for a record's first
// strip.
int write_raw(GenHandle* h, const RawImage& raw) {
    int index = free_record(h);
    fill_record(h->image.images[size_t(index)], raw, raw.height, raw.pixels.data(), "raw");
    image_write_xobject(h, index, 1);
    return index;
}

// A raw image written as one XObject per strip of rows_per_strip rows.
int write_strips(GenHandle* h, const RawImage& raw, int rows_per_strip) {
    // Each strip reuses the same record, refilled for its own rows.
    int index = free_record(h);
    ImageRecord& r = h->image.images[size_t(index)];
    // Rounds up: 150 rows at 64 per strip gives 3 strips of 64, 64 and 22 rows.
    int strips = (raw.height + rows_per_strip - 1) / rows_per_strip;
    for (int s = 0; s < strips; s++) {
        int rows = std::min(rows_per_strip, raw.height - s * rows_per_strip);
        fill_record(r, raw, rows, raw.pixels.data() + size_t(s) * size_t(rows_per_strip) * size_t(raw.width), "strips");
        // Saved so that after each later strip the record's xobject goes back to the value it held
        // after the first strip's write.
        int xobject = r.xobject;
        image_write_xobject(h, index, s == 0 ? 1 : 0);
        if (s > 0) r.xobject = xobject;
    }
    // fill_record left the height at the last strip's rows (22 in the example above). The full
    // height, the strip count and the rows per strip are put back so that placing the image stacks
    // every strip.
    r.height = float(raw.height);
    r.strips = strips;
    r.rows_per_strip = rows_per_strip;
    return index;
}

// Prints the object's dictionary through qpdf; the output of a stream object carries no stream
// data.
std::string show_object(const std::string& pdf, int objnum) {
    return run_command("qpdf --show-object=" + std::to_string(objnum) + " " + shell_quote(pdf)).output;
}

using ImageTable = MemoryDocument;

// The table starts with 128 records and grows to 256 on the 129th open. Closing 5 and 7 frees
// them, and the opens by code then take the lowest free slot first, 5 and then 7. xobject_count
// rises to 131 because closing does not lower it.
TEST_F(ImageTable, GrowsAndReusesTheLowestFreeRecord) {
    TempDir dir;
    std::string path = dir.file("a.jpg");
    write_file(path, imgfix::make_jpeg(4, 4, "red", Kind::Rgb));
    EXPECT_EQ(128u, h->image.images.size());
    for (int i = 0; i < 129; i++) ASSERT_EQ(i, image_open(h, "JPEG", path.c_str(), "", 0));
    EXPECT_EQ(256u, h->image.images.size());
    EXPECT_EQ(129, h->image.xobject_count);
    image_close(h, 5);
    image_close(h, 7);
    EXPECT_EQ(nullptr, image_record(h, 5));
    EXPECT_EQ(5, image_open_by_code(h, 2, path.c_str()));
    EXPECT_EQ(7, image_open_by_code_page(h, 2, path.c_str(), 3));
    EXPECT_EQ(131, h->image.xobject_count);
}

TEST_F(ImageTable, BadRequestsAreRefusedWithoutTouchingTheTables) {
    TempDir dir;
    std::string path = dir.file("a.jpg");
    write_file(path, imgfix::make_jpeg(4, 4, "red", Kind::Rgb));
    EXPECT_EQ(-1, image_open(h, "bmp", path.c_str(), "", 0));
    EXPECT_EQ(-1, image_open(h, "", path.c_str(), "", 0));
    EXPECT_EQ(-1, image_open(h, "jpeg", "", "", 0));
    EXPECT_EQ(-1, image_open(h, nullptr, path.c_str(), "", 0));
    EXPECT_EQ(-1, image_open_by_code(h, 5, path.c_str()));
    EXPECT_EQ(-1, image_open(h, "jpeg", dir.file("missing.jpg").c_str(), "", 0));
    EXPECT_EQ(-1, image_open(nullptr, "jpeg", path.c_str(), "", 0));
    // No refused open allocated an XObject.
    EXPECT_EQ(0, h->image.xobject_count);
    size_t before = written().size();
    // -1, index 0 (never opened here), 128 (beyond the table) and a huge index must all write
    // nothing.
    for (int bad : {-1, 0, 128, 1 << 30}) {
        image_place(h, bad, 0, 0, 1);
        image_close(h, bad);
    }
    EXPECT_EQ(before, written().size());
}

TEST_F(ImageTable, FixedDictionaryFormsOfImageObjects) {
    // The explicit length is needed because the samples start with a NUL byte.
    RawImage gray{2, 2, IMAGE_CS_GRAY, 1, std::string("\x00\x40\x80\xFF", 4), {}, 0};
    h->compress_level = 0;
    int image = write_raw(h, gray);
    std::string plain = written();
    // At compress level 0 the dictionary has no /Filter, and /Length refers to object 2, written
    // after the stream.
    EXPECT_NE(std::string::npos, plain.find(" <</Width 2 /Height 2 /BitsPerComponent 8 /Subtype /Image /Type /XObject "
                                            "/ColorSpace/DeviceGray /Length 2 0 R >>  stream\r\n"));
    EXPECT_NE(std::string::npos,
              plain.find(std::string("stream\r\n\x00\x40\x80\xFF\rendstream endobj 2 0 obj 4 endobj ", 38)));
    EXPECT_EQ(std::string::npos, plain.find("/Filter"));
    image_close(h, image);
    // The image is closed first so that write_raw finds slot 0 free again. Moving cur back to base
    // drops the earlier output, so written() shows only the new object.
    h->compress_level = 6;
    h->out->cur = h->out->base;
    write_raw(h, gray);
    EXPECT_NE(std::string::npos, written().find("/Filter[/FlateDecode] >>"));

    // A colour key, inverted samples and an explicit mask.
    h->out->cur = h->out->base;
    RawImage rgb{1, 1, IMAGE_CS_RGB, 3, "abc", {}, 0};
    int index = free_record(h);
    ImageRecord& r = h->image.images[size_t(index)];
    fill_record(r, rgb, 1, rgb.pixels.data(), "k");
    r.colorkey = 1;
    // Each key value becomes both the minimum and the maximum of its component's /Mask range: 1,
    // 2, 3 give [1 1 2 2 3 3].
    r.colorkey_value[0] = 1, r.colorkey_value[1] = 2, r.colorkey_value[2] = 3;
    // Inverting maps every component's decode range to [1 0], three times for RGB.
    r.invert = 1;
    image_write_xobject(h, index, 1);
    EXPECT_NE(std::string::npos, written().find("/Mask[1 1 2 2 3 3] /ColorSpace/DeviceRGB "));
    EXPECT_NE(std::string::npos, written().find("/Decode[1 0 1 0 1 0] >>"));
}

// A 2 x 1 image at scale 50 fills the 100 x 50 page, red on x 0..50 and blue on x 50..100. The
// same pixels must render at both levels, and only level 6 adds FlateDecode.
TEST(ImagePdf, RawImagesCompressedOrNotRenderAlike) {
    for (int level : {0, 6}) {
        SCOPED_TRACE(level);
        TempDir dir;
        std::string pdf = dir.file("raw.pdf");
        RawImage rgb{2, 1, IMAGE_CS_RGB, 3, std::string("\xFF\x00\x00\x00\x00\xFF", 6), {}, 0};
        GenHandle* h = gen_new_document(pdf.c_str(), 14);
        h->compress_level = level;
        gen_begin_page(h, 100, 50, 0);
        int image = write_raw(h, rgb);
        image_place(h, image, 0, 0, 50);
        gen_end_page(h);
        ASSERT_EQ(1, gen_close(h));
        EXPECT_EQ(0, qpdf_check(pdf).status);
        std::vector<imgfix::ImageRow> rows = imgfix::list_images(pdf);
        ASSERT_EQ(1u, rows.size());
        EXPECT_EQ("rgb", rows[0].color);
        imgfix::Raster r = imgfix::render(pdf, dir.path());
        EXPECT_TRUE(imgfix::near(0xFF0000, r.at(25, 25))) << std::hex << r.at(25, 25);
        EXPECT_TRUE(imgfix::near(0x0000FF, r.at(75, 25))) << std::hex << r.at(75, 25);
        EXPECT_EQ(level != 0, show_object(pdf, rows[0].object).find("/FlateDecode") != std::string::npos);
    }
}

// pdfimages -j must extract the JPEG byte for byte, so the DCT data survives both ciphers.
TEST(ImagePdf, EncryptedDocumentsCarryTheirImagesIntact) {
    for (int mode : {CRYPT_RC4, CRYPT_AESV2}) {
        SCOPED_TRACE(mode);
        TempDir dir;
        std::string pdf = dir.file("enc.pdf");
        std::string jpeg = imgfix::make_jpeg(50, 50, "red", Kind::Rgb);
        write_file(dir.file("a.jpg"), jpeg);
        // Palette entry 0 is blue and entry 1 is green.
        RawImage idx{2, 1, IMAGE_CS_INDEXED, 1, std::string("\x00\x01", 2), {0, 0, 255, 0, 255, 0}, 2};
        GenHandle* h = gen_new_document(pdf.c_str(), 14);
        sec_set_encryption(h, mode, 0, 16, "owner", "user");
        gen_begin_page(h, 100, 50, 0);
        int image = image_open(h, "jpeg", dir.file("a.jpg").c_str(), "", 0);
        image_place(h, image, 0, 0, 1);
        int indexed = write_raw(h, idx);
        // At scale 25 the indexed image covers page x 50..100 and y 0..25, which is raster rows
        // 25..50. Its left half is blue (checked at x 60) and its right half green (checked at x
        // 90).
        image_place(h, indexed, 50, 0, 25);
        gen_end_page(h);
        ASSERT_EQ(1, gen_close(h));
        CommandResult check = qpdf_check(pdf, "user");
        EXPECT_EQ(0, check.status) << check.output;
        run_command("pdfimages -upw user -j " + shell_quote(pdf) + " " + shell_quote(dir.file("x")));
        EXPECT_EQ(jpeg, read_file(dir.file("x-000.jpg")));
        run_command("qpdf --password=user --decrypt " + shell_quote(pdf) + " " + shell_quote(dir.file("plain.pdf")));
        imgfix::Raster r = imgfix::render(dir.file("plain.pdf"), dir.path());
        EXPECT_TRUE(imgfix::near(0xFF0000, r.at(25, 25))) << std::hex << r.at(25, 25);
        EXPECT_TRUE(imgfix::near(0x0000FF, r.at(60, 40), 8)) << std::hex << r.at(60, 40);
        EXPECT_TRUE(imgfix::near(0x00FF00, r.at(90, 40), 8)) << std::hex << r.at(90, 40);
    }
}

// Raw strips, IDAT data and re-packed LZW codes are encrypted like any other
// stream: each page shows its image as ImageMagick decodes the file.
TEST(ImagePdf, EncryptedDocumentsCarryEveryReadersImages) {
    TempDir dir;
    imgfile::TiffSpec g4;
    g4.bits = 1;
    g4.photometric = PHOTOMETRIC_MINISWHITE;
    g4.compression = COMPRESSION_CCITTFAX4;
    // 8 rows at 3 rows per strip gives three strips, the last one of 2 rows.
    g4.rows_per_strip = 3;
    g4.samples_data = imgfile::pattern(16, 8, 1, 1);
    imgfile::TiffSpec lzw;
    lzw.samples = 3;
    lzw.photometric = PHOTOMETRIC_RGB;
    lzw.compression = COMPRESSION_LZW;
    lzw.samples_data = imgfile::pattern(16, 8, 3, 8);
    imgfile::PngSpec png;
    png.color_type = PNG_COLOR_TYPE_RGB;
    png.samples_data = imgfile::pattern(16, 8, 3, 8);
    imgfile::PngSpec interlaced = png;
    interlaced.interlace = true;
    imgfile::GifSpec gif;
    gif.global = imgfile::color_table(256);
    for (int i = 0; i < 128; i++) gif.pixels.push_back(uint8_t(i * 3));
    ASSERT_TRUE(imgfile::write_tiff(dir.file("g4.tif"), g4));
    ASSERT_TRUE(imgfile::write_tiff(dir.file("lzw.tif"), lzw));
    ASSERT_TRUE(imgfile::write_png(dir.file("a.png"), png));
    ASSERT_TRUE(imgfile::write_png(dir.file("i.png"), interlaced));
    write_file(dir.file("a.gif"), imgfile::gif_file(gif));
    const std::pair<const char*, const char*> files[] = {
        {"tiff", "g4.tif"}, {"tiff", "lzw.tif"}, {"png", "a.png"}, {"png", "i.png"}, {"gif", "a.gif"}};
    for (int mode : {CRYPT_RC4, CRYPT_AESV2}) {
        SCOPED_TRACE(mode);
        // The same path is rewritten for each cipher.
        std::string pdf = dir.file("enc.pdf");
        GenHandle* h = gen_new_document(pdf.c_str(), 14);
        sec_set_encryption(h, mode, 0, 16, "owner", "user");
        for (const auto& f : files) {
            // Each page is 16 x 8 points, the size of every image, so render_pixels yields one
            // sample per image pixel for the comparison.
            gen_begin_page(h, 16, 8, 0);
            int image = image_open(h, f.first, dir.file(f.second).c_str(), "", 0);
            ASSERT_GE(image, 0) << f.second;
            image_place(h, image, 0, 0, 1);
            gen_end_page(h);
        }
        ASSERT_EQ(1, gen_close(h));
        CommandResult check = qpdf_check(pdf, "user");
        EXPECT_EQ(0, check.status) << check.output;
        std::string plain = dir.file("plain.pdf");
        run_command("qpdf --password=user --decrypt " + shell_quote(pdf) + " " + shell_quote(plain));
        for (int page = 1; page <= 5; page++) {
            const char* file = files[page - 1].second;
            EXPECT_EQ(0, imgfix::differing_pixels(imgfix::decode_with_magick(dir.file(file)),
                                                  imgfix::render_pixels(plain, dir.path(), page)))
                << file;
        }
    }
}

// The expected hival is the smaller of the declared count, the stored entries and 256, minus one:
// 1000 declared with 256 stored gives 255, and 300 declared with 16 stored gives 15.
TEST(ImagePdf, IndexedImagesUseTheirPaletteCappedToWhatIsThere) {
    struct Case {
        const char* name;
        int palette_size;
        size_t stored_entries;
        int hival;
    } cases[] = {
        {"256 entries", 256, 256, 255},
        {"count above 256", 1000, 256, 255},
        {"count above the stored entries", 300, 16, 15},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        std::string pdf = dir.file("indexed.pdf");
        RawImage idx{16, 1, IMAGE_CS_INDEXED, 1, "", {}, c.palette_size};
        for (int i = 0; i < 16; i++) idx.pixels.push_back(char(i));
        for (size_t i = 0; i < c.stored_entries; i++) {
            // Entry i is (i*16, 255 - i*16, 0), so entry 0 is 0x00FF00 and entry 15 is 0xF00F00.
            // Only these two entries are checked.
            idx.palette.push_back(uint8_t(i * 16));
            idx.palette.push_back(uint8_t(255 - i * 16));
            idx.palette.push_back(0);
        }
        GenHandle* h = gen_new_document(pdf.c_str(), 14);
        gen_begin_page(h, 160, 10, 0);
        int image = write_raw(h, idx);
        image_place(h, image, 0, 0, 10);
        gen_end_page(h);
        ASSERT_EQ(1, gen_close(h));
        CommandResult check = qpdf_check(pdf);
        EXPECT_EQ(0, check.status) << check.output;
        std::vector<imgfix::ImageRow> rows = imgfix::list_images(pdf);
        ASSERT_EQ(1u, rows.size());
        EXPECT_EQ("index", rows[0].color);
        std::string dict = show_object(pdf, rows[0].object);
        EXPECT_NE(std::string::npos, dict.find("/Indexed /DeviceRGB " + std::to_string(c.hival))) << dict;
        imgfix::Raster r = imgfix::render(pdf, dir.path());
        EXPECT_TRUE(imgfix::near(0x00FF00, r.at(5, 5), 8)) << std::hex << r.at(5, 5);
        // Pixel 15 of the 16 covers x 150..160 at scale 10.
        EXPECT_TRUE(imgfix::near(0xF00F00, r.at(155, 5), 8)) << std::hex << r.at(155, 5);
        // The ProcSet must name both colour and indexed images.
        EXPECT_NE(std::string::npos, read_file(pdf).find("/ProcSet[/PDF /ImageC/ImageI] "));
    }
}

TEST(ImagePdf, StripsAreStackedFromTheTop) {
    TempDir dir;
    std::string pdf = dir.file("strips.pdf");
    RawImage gray{10, 150, IMAGE_CS_GRAY, 1, "", {}, 0};
    // 640 bytes are 64 black rows of 10 pixels, then 64 gray rows, then 220 bytes for the last 22
    // white rows.
    gray.pixels = std::string(640, '\x00') + std::string(640, '\x80') + std::string(220, '\xFF');
    GenHandle* h = gen_new_document(pdf.c_str(), 14);
    gen_begin_page(h, 10, 150, 0);
    int image = write_strips(h, gray, 64);
    EXPECT_EQ(3, h->image.images[size_t(image)].strips);
    image_place(h, image, 0, 0, 1);
    gen_end_page(h);
    ASSERT_EQ(1, gen_close(h));
    EXPECT_EQ(0, qpdf_check(pdf).status);
    EXPECT_EQ(3u, imgfix::list_images(pdf).size());
    imgfix::Raster r = imgfix::render(pdf, dir.path());
    // Each pair of checks sits just inside one strip (rows 0..63, 64..127 and 128..149 from the
    // top), so a strip drawn out of order or upside down would fail.
    EXPECT_TRUE(imgfix::near(0x000000, r.at(5, 10), 8));
    EXPECT_TRUE(imgfix::near(0x000000, r.at(5, 62), 8));
    EXPECT_TRUE(imgfix::near(0x808080, r.at(5, 66), 8));
    EXPECT_TRUE(imgfix::near(0x808080, r.at(5, 126), 8));
    EXPECT_TRUE(imgfix::near(0xFFFFFF, r.at(5, 130), 8));
    EXPECT_TRUE(imgfix::near(0xFFFFFF, r.at(5, 149), 8));
}

TEST_F(ImageTable, StripLoopStopsAtTheRealStripCount) {
    RawImage gray{2, 4, IMAGE_CS_GRAY, 1, std::string(8, '\x10'), {}, 0};
    h->compress_level = 0;
    gen_begin_page(h, 100, 100, 0);
    int image = write_raw(h, gray);
    // A record claiming more strips than were written, with rows that never
    // advance, still draws at most the strips that exist.
    ImageRecord& r = h->image.images[size_t(image)];
    r.strips = 5;
    r.rows_per_strip = 0;
    size_t before = written().size();
    image_place(h, image, 0, 0, 1);
    // Exactly one " Do " shows that only the single written strip was drawn.
    EXPECT_EQ(1u, count_of(written().substr(before), " Do "));
    gen_end_page(h);
}

// A form XObject written by hand (no reader makes one): a 10 x 10 red square.
int add_form(GenHandle* h) {
    // The XObject number is reserved first and its object written at once, so the form exists
    // before any page uses it.
    int x = image_add_xobject(h, XOBJECT_FORM, 0);
    const std::string content = "1 0 0 rg 0 0 10 10 re f";
    out_printf(h, " <</Type/XObject/Subtype/Form/BBox[0 0 10 10]/Length %d>> stream\r\n%s\rendstream endobj ",
               int(content.size()), content.c_str());
    int index = free_record(h);
    ImageRecord& r = h->image.images[size_t(index)];
    // The record has no pixel source; width and height of 10 give placements their scale.
    r.in_use = 1;
    r.filename = "form";
    r.width = r.height = 10;
    r.xobject = x;
    return index;
}

TEST(ImagePdf, FormXObjectsAreDrawnOnceWithTheirOwnMatrix) {
    TempDir dir;
    std::string pdf = dir.file("form.pdf");
    GenHandle* h = gen_new_document(pdf.c_str(), 14);
    int form = add_form(h);
    gen_begin_page(h, 100, 100, 0);
    // At scale 2 from (20, 30) the square covers page x 20..40 and y 30..50. The second square, at
    // scale 1 from (70, 70), covers x 70..80 and raster rows 20..30.
    image_place(h, form, 20, 30, 2);
    image_place(h, form, 70, 70, 1);
    gen_end_page(h);
    image_close(h, form);
    ASSERT_EQ(1, gen_close(h));
    CommandResult check = qpdf_check(pdf);
    EXPECT_EQ(0, check.status) << check.output;
    // Two placements of one form give a single resource entry.
    EXPECT_TRUE(std::regex_search(run_command("mutool show " + shell_quote(pdf) + " pages/1/Resources/XObject").output,
                                  std::regex("^<<\\s*/I[A-Z]{5}0 \\d+ 0 R\\s*>>\\s*$")));
    imgfix::Raster r = imgfix::render(pdf, dir.path());
    // Page y 30..50 is raster row 50..70 from the top.
    EXPECT_TRUE(imgfix::near(0xFF0000, r.at(30, 60), 8)) << std::hex << r.at(30, 60);
    EXPECT_TRUE(imgfix::near(0xFF0000, r.at(75, 25), 8)) << std::hex << r.at(75, 25);
    // x 45 lies right of the scaled square, and row 45 lies above it.
    EXPECT_TRUE(imgfix::near(0xFFFFFF, r.at(45, 60), 8)) << std::hex << r.at(45, 60);
    EXPECT_TRUE(imgfix::near(0xFFFFFF, r.at(30, 45), 8)) << std::hex << r.at(30, 45);
}

TEST_F(ImageTable, FormsTemplatesAndRefusedKinds) {
    h->compress_level = 0;
    int form = add_form(h);
    gen_begin_page(h, 100, 100, 0);
    gs_set_line_width(h, 3);
    // A text object left open, so that placing must emit ET first.
    text_begin_object(h, 0);
    size_t before = written().size();
    // An open text object is closed first; the graphics state is reset only
    // when forms do not inherit it.
    image_place(h, form, 20, 30, 2);
    h->image.inherit_gstate = false;
    image_place(h, form, 0, 0, 1);
    std::string content = written().substr(before);
    EXPECT_TRUE(
        std::regex_search(content, std::regex("^ET q 2 0 0 2 20 30 cm /I[A-Z]{5}0 Do Q q 1 w /I[A-Z]{5}0 Do Q $")))
        << content;
    // Each q is matched by its Q.
    EXPECT_EQ(0, h->draw.gstate_level);

    // In template scope the template's own image is reported, and drawn all the same.
    gen_set_scope(h, SCOPE_TEMPLATE);
    h->image.template_image = form;
    before = written().size();
    image_place(h, form, 0, 0, 1);
    EXPECT_NE(std::string::npos, written().find(" Do ", before));
    gen_set_scope(h, SCOPE_PAGE);

    // A kind of XObject that the image operations refuse: neither placed nor closed.
    h->image.xobjects[size_t(h->image.images[size_t(form)].xobject)].type = XOBJECT_REFUSED;
    before = written().size();
    image_place(h, form, 0, 0, 1);
    image_close(h, form);
    EXPECT_EQ(before, written().size());
    EXPECT_NE(nullptr, image_record(h, form));
    gen_end_page(h);
}

TEST(ImagePdf, PageResourcesListWhatEachPageUsed) {
    TempDir dir;
    std::string pdf = dir.file("pages.pdf");
    write_file(dir.file("a.jpg"), imgfix::make_jpeg(20, 10, "red", Kind::Rgb));
    GenHandle* h = gen_new_document(pdf.c_str(), 14);
    gen_begin_page(h, 100, 100, 0);
    int image = image_open(h, "jpeg", dir.file("a.jpg").c_str(), "", 0);
    // Opened inside a page: the page's stream is closed before the image and a
    // new one opened after it.
    EXPECT_EQ(2u, h->page.page_streams.size());
    image_place(h, image, 0, 0, 1);
    image_place(h, image, 50, 50, 2);
    gen_end_page(h);
    gen_begin_page(h, 100, 100, 0);
    gen_end_page(h);
    gen_begin_page(h, 100, 100, 0);
    image_place(h, image, 10, 10, 1);
    gen_end_page(h);
    image_close(h, image);
    ASSERT_EQ(1, gen_close(h));
    EXPECT_EQ(0, qpdf_check(pdf).status);
    std::vector<std::string> xobjects;
    for (int p = 1; p <= 3; p++)
        xobjects.push_back(
            run_command("mutool show " + shell_quote(pdf) + " pages/" + std::to_string(p) + "/Resources/XObject")
                .output);
    std::regex one_entry("^<<\\s*/I[A-Z]{5}0 \\d+ 0 R\\s*>>\\s*$");
    EXPECT_TRUE(std::regex_search(xobjects[0], one_entry)) << xobjects[0];
    // Page 2 placed nothing, so its resources hold no image name.
    EXPECT_EQ(std::string::npos, xobjects[1].find("/I")) << xobjects[1];
    EXPECT_TRUE(std::regex_search(xobjects[2], one_entry)) << xobjects[2];
    std::string contents = run_command("mutool show " + shell_quote(pdf) + " pages/1/Contents").output;
    // Page 1's Contents refers to exactly its two streams.
    EXPECT_EQ(2, int(std::count(contents.begin(), contents.end(), 'R'))) << contents;
}

// The decoded content streams of page 1 as qpdf reads them, in order.
std::string page_one_content(const std::string& pdf) {
    // The regex takes each listing line indented by four spaces that begins with an object
    // reference. Each such object's decoded data is appended in the order listed.
    std::string listing = run_command("qpdf --show-pages " + shell_quote(pdf)).output;
    std::string content;
    std::regex stream_line("\\n    ([0-9]+) ([0-9]+) R");
    for (std::sregex_iterator it(listing.begin(), listing.end(), stream_line), end; it != end; ++it)
        content +=
            run_command("qpdf --show-object=" + (*it)[1].str() + " --filtered-stream-data " + shell_quote(pdf)).output;
    return content;
}

TEST(ImagePdf, PlacingAnImageEndsTheOpenTextObject) {
    TempDir dir;
    std::string pdf = dir.file("text-image.pdf");
    write_file(dir.file("a.jpg"), imgfix::make_jpeg(20, 10, "red", Kind::Rgb));
    GenHandle* h = gen_new_document(pdf.c_str(), 14);
    // The image is opened before any page, so only the text object can separate it from the
    // drawing.
    int image = image_open(h, "jpeg", dir.file("a.jpg").c_str(), "", 0);
    gen_begin_page(h, 200, 200, 0);
    int f = font_findfont(h, "Helvetica", "host", 0);
    text_set_font(h, f, 12);
    text_show_xy(h, "before", 20, 20);
    image_place(h, image, 100, 100, 2);
    text_show(h, "after");
    gen_end_page(h);
    image_close(h, image);
    ASSERT_EQ(1, gen_close(h));

    EXPECT_EQ(0, qpdf_check(pdf).status) << qpdf_check(pdf).output;
    std::string content = page_one_content(pdf);
    // No image operator inside a text object.
    std::istringstream tokens(content);
    bool in_text = false;
    for (std::string token; tokens >> token;) {
        // BT enters and ET leaves a text object; every other token keeps the state.
        if (token == "BT" || token == "ET") in_text = token == "BT";
        if (in_text) {
            // Placement operators must not appear between BT and ET.
            EXPECT_TRUE(token != "Do" && token != "q" && token != "Q" && token != "cm") << content;
        }
    }
    EXPECT_NE(std::string::npos, content.find(" Do")) << content;
    std::string text = run_command("pdftotext " + shell_quote(pdf) + " -").output;
    EXPECT_NE(std::string::npos, text.find("before")) << text;
    EXPECT_NE(std::string::npos, text.find("after")) << text;
    std::string images = run_command("pdfimages -list " + shell_quote(pdf)).output;
    EXPECT_NE(std::string::npos, images.find("jpeg")) << images;
}

TEST(ImagePdf, OneImageObjectServesEveryPage) {
    TempDir dir;
    std::string pdf = dir.file("stamp.pdf");
    write_file(dir.file("a.jpg"), imgfix::make_jpeg(20, 10, "blue", Kind::Rgb));
    GenHandle* h = gen_new_document(pdf.c_str(), 14);
    int image = image_open(h, "jpeg", dir.file("a.jpg").c_str(), "", 0);
    for (int p = 0; p < 3; p++) {
        gen_begin_page(h, 100, 100, 0);
        image_place(h, image, 10, 10, 1);
        gen_end_page(h);
    }
    image_close(h, image);
    ASSERT_EQ(1, gen_close(h));
    EXPECT_EQ(0, qpdf_check(pdf).status);
    std::vector<imgfix::ImageRow> rows = imgfix::list_images(pdf);
    ASSERT_EQ(3u, rows.size());
    // All three rows name one object, so the image is written once and referenced from each page.
    for (const imgfix::ImageRow& row : rows) EXPECT_EQ(rows[0].object, row.object);
    // The whole file holds one image dictionary.
    EXPECT_EQ(1u, count_of(read_file(pdf), "/Subtype /Image"));
}

TEST(ImagePdf, ExternalFileNamesAreEscaped) {
    TempDir dir;
    std::string pdf = dir.file("ext.pdf");
    GenHandle* h = gen_new_document(pdf.c_str(), 14);
    gen_begin_page(h, 100, 100, 0);
    const char* names[] = {"dir/a(b\\c.jpg", "http://example.com/x).jpg"};
    // Kind 1 writes a plain file specification and kind 2 a URL specification.
    for (int kind = 1; kind <= 2; kind++) {
        int index = free_record(h);
        ImageRecord& r = h->image.images[size_t(index)];
        RawImage rgb{4, 4, IMAGE_CS_RGB, 3, "", {}, 0};
        fill_record(r, rgb, 4, "", names[kind - 1]);
        r.ext_kind = kind;
        r.filter = IMAGE_FILTER_DCT;
        image_write_xobject(h, index, 1);
    }
    gen_end_page(h);
    ASSERT_EQ(1, gen_close(h));
    CommandResult check = qpdf_check(pdf);
    EXPECT_EQ(0, check.status) << check.output;
    std::string bytes = read_file(pdf);
    // Both the parenthesis and the backslash are escaped. /Length is 0 because the data stays
    // outside the file.
    EXPECT_NE(std::string::npos, bytes.find("/FFilter[/DCTDecode] /F(dir/a\\(b\\\\c.jpg)/Length 0>> "));
    EXPECT_NE(std::string::npos, bytes.find("/F<</FS/URL/F(http://example.com/x\\).jpg)>>/Length 0>> "));
}

// Merging into resource texts of existing pages, with image 0 and 2 used.
TEST_F(ImageTable, MergesIntoResourceTexts) {
    // XObjects 0, 1 and 2 get object numbers 10, 11 and 12. With the tag ABCDE, their names are
    // /IABCDE0 to /IABCDE2.
    for (int i = 0; i < 3; i++) image_add_xobject(h, XOBJECT_IMAGE, 10 + i);
    memcpy(h->res_tag, "ABCDE", 6);
    struct Case {
        const char* name;
        const char* in;
        const char* out;
    } cases[] = {
        {"no XObject key", "<</Font <</F1 4 0 R>> >>",
         "<</XObject << /IABCDE0 10 0 R /IABCDE2 12 0 R  >> /Font <</F1 4 0 R>> >>"},
        {"inline dictionary", "<</XObject <</X1 5 0 R>> /Font <</F1 4 0 R>> >>",
         "<</XObject <</X1 5 0 R/IABCDE0 10 0 R /IABCDE2 12 0 R >> /Font <</F1 4 0 R>> >>"},
        {"a name already there", "<</XObject <</IABCDE0 10 0 R>> >>",
         "<</XObject <</IABCDE0 10 0 R/IABCDE2 12 0 R >> >>"},
        {"nested key is not the page's", "<</Pattern <</P0 <</XObject <<>> >> >> /S (>>)>>",
         "<</XObject << /IABCDE0 10 0 R /IABCDE2 12 0 R  >> /Pattern <</P0 <</XObject <<>> >> >> /S (>>)>>"},
        {"a null value", "<</XObject null>>", "<</XObject << /IABCDE0 10 0 R /IABCDE2 12 0 R  >> >>"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        h->image.xobjects[0].flags |= XOBJECT_USED;
        h->image.xobjects[2].flags |= XOBJECT_USED;
        std::string text = c.in;
        // Cases: a missing key gets a new dictionary in front, an inline dictionary is extended, a
        // name already there is not repeated, an /XObject nested under /Pattern or a ">>" inside a
        // string is not taken as the page's own, and null is replaced.
        image_merge_page_xobjects(h, text);
        EXPECT_EQ(c.out, text);
        for (int i = 0; i < 3; i++) EXPECT_EQ(XOBJECT_ALLOCATED, h->image.xobjects[size_t(i)].flags);
    }
    // Nothing used: nothing added.
    std::string text = "<</Font 4 0 R>>";
    image_merge_page_xobjects(h, text);
    EXPECT_EQ("<</Font 4 0 R>>", text);
}

// A two-page input whose pages share one /XObject dictionary object (5).
struct SharedInput {
    // The file bytes, the offset of each object by its number (index 0 holds an unused 0), and the
    // xref offset.
    std::string bytes;
    std::vector<int64_t> offsets;
    int64_t startxref = 0;
};

SharedInput shared_input() {
    std::string stream = "q 20 0 0 20 0 0 cm /Im0 Do Q\n";
    std::vector<std::string> objects = {
        "<< /Type /Catalog /Pages 2 0 R >>",
        "<< /Type /Pages /Kids [3 0 R 4 0 R] /Count 2 >>",
        "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 100 100] /Resources << /XObject 5 0 R >> /Contents 6 0 R >>",
        "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 100 100] /Resources << /XObject 5 0 R >> /Contents 6 0 R >>",
        "<< /Im0 7 0 R >>",
        "<< /Length " + std::to_string(stream.size()) + " >>\nstream\n" + stream + "endstream",
        "<< /Type /XObject /Subtype /Image /Width 1 /Height 1 /ColorSpace /DeviceGray /BitsPerComponent 8 "
        "/Length 1 >>\nstream\n\x80\nendstream",
    };
    SharedInput in;
    in.bytes = "%PDF-1.4\n";
    in.offsets.push_back(0);
    for (size_t i = 0; i < objects.size(); i++) {
        in.offsets.push_back(int64_t(in.bytes.size()));
        in.bytes += std::to_string(i + 1) + " 0 obj\n" + objects[i] + "\nendobj\n";
    }
    in.startxref = int64_t(in.bytes.size());
    // Each xref entry is 20 bytes: a 10-digit offset, a 5-digit generation and "n" with its line
    // end.
    in.bytes += "xref\n0 8\n0000000000 65535 f \n";
    char entry[32];
    for (size_t i = 1; i < in.offsets.size(); i++) {
        snprintf(entry, sizeof entry, "%010lld 00000 n \n", static_cast<long long>(in.offsets[i]));
        in.bytes += entry;
    }
    in.bytes += "trailer\n<< /Size 8 /Root 1 0 R >>\nstartxref\n" + std::to_string(in.startxref) + "\n%%EOF\n";
    return in;
}

// Overlays one page of the input: a content stream drawing the images and the
// page's resources merged, as the stamping engine does.
void overlay_page(GenHandle* h, int64_t page, const std::vector<int>& images) {
    gen_set_scope(h, SCOPE_PAGE);
    h->page.page_streams.clear();
    // Drawing comes before merging because image_place flags the XObjects that the merge adds.
    wr_begin_content_stream(h);
    float x = 30;
    for (int image : images) {
        image_place(h, image, x, 30, 1);
        x += 30;
    }
    wr_end_content_stream(h);
    std::string text;
    ASSERT_TRUE(sc_read_object(h, page, &text));
    ScDictEntry e;
    ASSERT_TRUE(sc_dict_find(text, sc_dict_start(text), "/Resources", &e));
    std::string resources = text.substr(e.value_begin, e.value_end - e.value_begin);
    image_merge_page_xobjects(h, resources);
    text.replace(e.value_begin, e.value_end - e.value_begin, resources);
    ASSERT_TRUE(sc_dict_find(text, sc_dict_start(text), "/Contents", &e));
    // The original stream 6 is kept first, so the overlay draws over the page; new objects are
    // numbered from objnum_base.
    text.replace(e.value_begin, e.value_end - e.value_begin,
                 "[6 0 R " + std::to_string(h->update.objnum_base + h->page.page_streams[0]) + " 0 R]");
    wr_rewrite_input_object(h, page, text);
    gen_set_scope(h, SCOPE_DOCUMENT);
}

TEST(ImageUpdate, SharedXObjectDictionaryIsWrittenOnceWithEveryName) {
    TempDir dir;
    std::string path = dir.file("shared.pdf");
    SharedInput in = shared_input();
    write_file(dir.file("a.jpg"), imgfix::make_jpeg(20, 10, "red", Kind::Rgb));
    write_file(dir.file("b.jpg"), imgfix::make_jpeg(20, 10, "blue", Kind::Rgb));

    GenHandle* h = open_update_of(path, in.bytes);
    ASSERT_TRUE(h);
    // The input already holds objects 1 to 7.
    h->update.objnum_base = 7;
    h->update.prev_xref = in.startxref;
    h->update.root_objnum = 1;
    // The input's objects are registered at their offsets, so sc_read_object can read the pages
    // and the update can chain to the old xref.
    for (size_t n = 1; n < in.offsets.size(); n++) wr_register_object(h, int64_t(n), in.offsets[n], 0, 0);
    int a = image_open(h, "jpeg", dir.file("a.jpg").c_str(), "", 0);
    int b = image_open(h, "jpeg", dir.file("b.jpg").c_str(), "", 0);
    overlay_page(h, 3, {a});
    overlay_page(h, 4, {a, b});
    wr_finish_update(h, 0, 0);
    gen_end_document(h);
    gen_delete(h);

    CommandResult check = qpdf_check(path);
    EXPECT_EQ(0, check.status) << check.output;
    std::string update = read_file(path).substr(in.bytes.size());
    std::regex object5("(^|[^0-9])5 0 obj");
    // Object 5, shared by both pages, must appear once in the update even though both pages merged
    // into it.
    EXPECT_EQ(1, std::distance(std::sregex_iterator(update.begin(), update.end(), object5), std::sregex_iterator()));
    std::string dict = run_command("mutool show " + shell_quote(path) + " 5").output;
    EXPECT_EQ(1u, count_of(dict, "/Im0 "));
    EXPECT_TRUE(std::regex_search(dict, std::regex("/I[A-Z]{5}0 \\d+ 0 R")));
    EXPECT_TRUE(std::regex_search(dict, std::regex("/I[A-Z]{5}1 \\d+ 0 R")));
    // Three references: the old /Im0 and the names of a and b.
    EXPECT_EQ(3u, count_of(dict, " 0 R")) << dict;
    std::vector<imgfix::ImageRow> rows = imgfix::list_images(path);
    // Page 1 lists /Im0 and a, and page 2 lists /Im0, a and b. So rows 1 and 3 are both a, and row
    // 2 is page 2's /Im0.
    ASSERT_EQ(5u, rows.size());
    EXPECT_EQ(rows[1].object, rows[3].object);
    EXPECT_EQ(2, rows[2].page);
}

}  // namespace
