// The PFM reader, on files written by the tests: the fields it takes, the
// character set and family rules, and the files it refuses.
#include "pdfgen/fonts/pfm.h"

#include <gtest/gtest.h>

#include <string>

#include "pdfgen/fonts/font_table.h"
#include "pdfgen/handle.h"
#include "pdfgen/writer.h"
#include "font_file_fixtures.h"
#include "support/fixtures.h"

namespace {

// Owns a handle with a document begun, and takes it down in order: tables freed, scope set to
// SCOPE_OBJECT, then gen_delete.
struct PfmHandle {
    GenHandle* h = gen_new();
    PfmHandle() { gen_init_document(h); }
    ~PfmHandle() {
        wr_free_tables(h);
        gen_set_scope(h, SCOPE_OBJECT);
        gen_delete(h);
    }
};

// Writes the bytes to a fresh temporary file and loads it on a fresh handle; the result is 1 when
// the font loads and 0 when it is refused. The file and the handle go when the call returns, while
// the filled FontRecord stays with the caller.
int load_bytes(const std::string& bytes, FontRecord* font, const char* name = "Test-Font", int encoding = 0) {
    TempDir dir;
    write_file(dir.file("font.pfm"), bytes);
    PfmHandle p;
    return pfm_load_font(p.h, font, name, encoding, dir.file("font.pfm").c_str());
}

int load(const PfmSpec& spec, FontRecord* font, const char* name = "Test-Font", int encoding = 0) {
    return load_bytes(make_pfm(spec), font, name, encoding);
}

// The header says where the device name and the extended text metrics lie;
// font editors place them elsewhere than the usual offsets.
TEST(PfmReader, FieldsOfAStandardFont) {
    // Both layouts must give the same fields, so the reader has to follow the header's offsets
    // rather than assume them.
    for (bool moved : {false, true}) {
        SCOPED_TRACE(moved ? "tables where a font editor puts them" : "tables at the usual offsets");
        PfmSpec s;
        s.moved_tables = moved;
        s.pitch_and_family = 0x10;  // roman
        s.weight = 700;
        s.widths = {250, 333, 408};
        s.italic = 1;
        // The slant is read in tenths of a degree: -120 gives the italic angle of -12.0 checked
        // below.
        s.slant = -120;
        FontRecord f;
        ASSERT_EQ(1, load(s, &f));
        EXPECT_EQ("Test-Font", f.name);
        EXPECT_EQ(FONT_TYPE1, f.font_type);
        EXPECT_EQ(0, f.encoding);
        EXPECT_EQ("AdobeStandardEncoding", f.encoding_scheme);
        EXPECT_EQ(165, f.stem_v);
        EXPECT_EQ(250, f.widths[31]) << "codes below the range";
        EXPECT_EQ(250, f.widths[32]);
        EXPECT_EQ(333, f.widths[33]);
        EXPECT_EQ(408, f.widths[34]);
        EXPECT_EQ(500, f.widths[255]);
        EXPECT_EQ(0, f.fixed_pitch);
        EXPECT_FLOAT_EQ(-12.0f, f.italic_angle);
        EXPECT_EQ(718, f.cap_height);
        EXPECT_EQ(523, f.x_height);
        EXPECT_EQ(-207, f.descender);
        EXPECT_EQ(718, f.ascender);
        EXPECT_EQ(-100, f.underline_position);
        EXPECT_EQ(50, f.underline_thickness);
        EXPECT_FLOAT_EQ(-200, f.bbox[0]);
        EXPECT_FLOAT_EQ(-207, f.bbox[1]);
        EXPECT_FLOAT_EQ(1000, f.bbox[2]);
        EXPECT_FLOAT_EQ(718, f.bbox[3]);
        // roman: serif; Nonsymbolic, Italic and ForceBold from the metrics.
        EXPECT_EQ(0x2u | 0x20u | 0x40u | 0x40000u, f.flags);
    }
}

TEST(PfmReader, CharacterSetFamilyAndPitch) {
    struct Case {
        const char* what;
        int charset, family, first, last, italic, slant;
        std::vector<int> widths;
        int encoding, fixed_pitch;
        uint32_t flags_set;  // bits that must be set
        float italic_angle;
    };
    // Only the bits in flags_set are checked, so other flags may differ. In these cases a symbol
    // charset or a decorative family gives the builtin encoding and the Symbolic bit, and
    // differing widths clear fixed pitch. A slant gives no angle without dfItalic. An empty range,
    // with last below first, still loads.
    const Case cases[] = {
        {"symbol charset", 2, 0x00, 32, 255, 0, 0, {}, FONT_ENCODING_BUILTIN, 1, 0x4, 0},
        {"decorative family with charset 0", 0, 0x50, 32, 255, 0, 0, {}, FONT_ENCODING_BUILTIN, 1, 0x4, 0},
        {"script family", 0, 0x40, 32, 33, 0, 0, {600, 610}, 0, 0, 0x8 | 0x20, 0},
        {"all widths equal", 0, 0x30, 32, 126, 0, 0, {}, 0, 1, 0x1 | 0x20, 0},
        {"dfItalic 0 with a slant", 0, 0x20, 32, 126, 0, -150, {}, 0, 1, 0x20, 0},
        {"one code", 0, 0x20, 65, 65, 0, 0, {777}, 0, 1, 0x20, 0},
        {"empty range", 0, 0x20, 66, 65, 0, 0, {}, 0, 0, 0x20, 0},
    };
    for (const Case& c : cases) {
        PfmSpec s;
        s.charset = c.charset;
        s.pitch_and_family = c.family;
        s.first_char = c.first;
        s.last_char = c.last;
        s.italic = c.italic;
        s.slant = c.slant;
        s.widths = c.widths;
        FontRecord f;
        ASSERT_EQ(1, load(s, &f, "Test-Font", c.encoding)) << c.what;
        EXPECT_EQ(c.encoding, f.encoding) << c.what;
        EXPECT_EQ(c.fixed_pitch, f.fixed_pitch) << c.what;
        EXPECT_EQ(c.flags_set, f.flags & c.flags_set) << c.what;
        EXPECT_FLOAT_EQ(c.italic_angle, f.italic_angle) << c.what;
    }
    // A single code keeps its own width, while code 66, just above the range, does not take it.
    PfmSpec one;
    one.first_char = one.last_char = 65;
    one.widths = {777};
    FontRecord f;
    ASSERT_EQ(1, load(one, &f));
    EXPECT_EQ(777, f.widths[65]);
    EXPECT_EQ(250, f.widths[66]);
}

TEST(PfmReader, RequestsTheFileCannotMeetAreOnlyReported) {
    PfmSpec s;
    FontRecord f;
    // A request for another name and for encoding 1 still loads; the values in the file win.
    ASSERT_EQ(1, load(s, &f, "Other-Name", 1));
    EXPECT_EQ(0, f.encoding) << "a MacRoman request keeps the file's encoding";
    EXPECT_EQ("Test-Font", f.name) << "the file's name is kept";
    s.name = "";
    FontRecord unnamed;
    ASSERT_EQ(1, load(s, &unnamed, "Asked-Name"));
    EXPECT_EQ("Asked-Name", unnamed.name) << "an empty driver name is the font asked for";
}

TEST(PfmReader, BadFilesAreRefused) {
    const std::string good = make_pfm(PfmSpec());
    // with overwrites bytes at an offset and with32 writes a 32-bit value there. The case names
    // tell which header field each offset holds: 101 the device name, 119 the extended metrics,
    // 123 the width table and 139 the driver name.
    auto with = [&](size_t at, const std::string& bytes) {
        std::string b = good;
        b.replace(at, bytes.size(), bytes);
        return b;
    };
    auto with32 = [&](size_t at, uint32_t v) {
        std::string b = good;
        put32(b, at, v);
        return b;
    };
    PfmSpec charset1;
    charset1.charset = 1;
    PfmSpec printer;
    printer.device = "PCL/HP LaserJet";
    const struct {
        const char* what;
        std::string bytes;
    } cases[] = {
        {"version 0x0300", with(0, std::string("\x00\x03", 2))},
        {"device not PostScript", make_pfm(printer)},
        {"character set 1", make_pfm(charset1)},
        {"shorter than the header", good.substr(0, 146)},
        {"device name offset beyond the file", with32(101, uint32_t(good.size() - 4))},
        {"device name offset far beyond", with32(101, 0xFFFFFFF0u)},
        {"no device name where the header points", with32(101, 147)},
        {"extended metrics beyond the file", with32(119, uint32_t(good.size() - 20))},
        {"extended metrics offset far beyond", with32(119, 0xFFFFFFF0u)},
        {"empty", ""},
        {"driver name offset beyond the file", with32(139, uint32_t(good.size()))},
        {"driver name offset far beyond", with32(139, 0xFFFFFFF0u)},
        {"driver name without its terminator", good.substr(0, good.size() - 1)},
        {"width table beyond the file", with32(123, uint32_t(good.size() - 100))},
        {"width table offset that wraps in 32 bits", with32(123, 0xFFFFFFFFu)},
    };
    for (const auto& c : cases) {
        FontRecord f;
        EXPECT_EQ(0, load_bytes(c.bytes, &f)) << c.what;
    }
    // The unchanged file must load, so each refusal above is due to its one change.
    FontRecord f;
    EXPECT_EQ(1, load_bytes(good, &f)) << "the unchanged file loads";
    PfmHandle p;
    // A path that does not exist is refused with 0, like a bad file.
    EXPECT_EQ(0, pfm_load_font(p.h, &f, "X", 0, "/nonexistent/font.pfm"));
}

}  // namespace
