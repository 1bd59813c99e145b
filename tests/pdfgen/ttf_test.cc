// The TrueType and OpenType reader: fonts made in code for every table rule
// and every refusal, the fonts of the Debian font packages for real data, and
// damaged copies that must fail cleanly with nothing left allocated.
#include "pdfgen/fonts/ttf.h"

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <random>

#include "pdfgen/fonts/font_table.h"
#include "pdfgen/handle.h"
#include "pdfgen/writer.h"
#include "support/counting_doc.h"
#include "support/fixtures.h"
#include "support/sfnt_fixture.h"

namespace {

// Outcome of one load: ok is the loader's return value, font the record it filled, and leaked the
// allocation count still outstanding on the document right after the call.
struct Loaded {
    int ok = 0;
    FontRecord font;
    size_t leaked = 0;
};

// Writes the bytes to a temporary file and loads them through a CountingDoc; the record is
// returned unfreed, and leaked is read while the CountingDoc is still alive.
Loaded load_bytes(const std::string& bytes, int encoding = 0, const char* name = "Request") {
    TempDir dir;
    std::string path = dir.file("font.ttf");
    write_file(path, bytes);
    CountingDoc d;
    Loaded l;
    l.ok = ttf_load_font(d.h, &l.font, name, encoding, path.c_str(), 0);
    l.leaked = d.leaked();
    return l;
}

Loaded load_spec(const SfntSpec& spec, int encoding = 0) { return load_bytes(make_sfnt(spec), encoding); }

// Widths scale to 1000 units and are truncated: glyph 0 gives 1024 x 1000 / 2048 = 500, the space
// 651 x 1000 / 2048 = 317.9, so 317.
TEST(TtfReader, ReadsATrueTypeFontFile) {
    SfntSpec spec;
    spec.units_per_em = 2048;
    spec.glyphs = {SfntGlyph{1024}, SfntGlyph{1401}, SfntGlyph{2048}, SfntGlyph{651}};
    spec.cmap = {{' ', 3}, {'A', 1}, {0x20AC, 2}};
    spec.weight_class = 700;
    spec.italic_angle = -12 * 65536;
    spec.bbox[0] = -2048;
    spec.bbox[3] = 3071;
    spec.cap_height = 1434;
    spec.x_height = 1024;
    std::string bytes = make_sfnt(spec);
    Loaded l = load_bytes(bytes);
    ASSERT_EQ(1, l.ok);
    const FontRecord& f = l.font;
    EXPECT_EQ("Test Sans", f.name) << "a font file is named by its full name";
    EXPECT_EQ("TestSans", f.alt_name);
    EXPECT_EQ(FONT_TRUETYPE, f.font_type);
    EXPECT_EQ(0, f.encoding);
    EXPECT_EQ("AdobeStandardEncoding", f.encoding_scheme);
    EXPECT_EQ(256, f.char_metrics_count);
    EXPECT_EQ(std::vector<uint8_t>(bytes.begin(), bytes.end()), f.font_data);
    EXPECT_EQ(684, f.widths['A']) << "1401 x 1000 / 2048, truncated";
    EXPECT_EQ(317, f.widths[' ']);
    EXPECT_EQ(1000, f.widths[128]) << "the Euro of WinAnsi through its Unicode value";
    EXPECT_EQ(500, f.widths['B']) << "no glyph: the width of glyph 0";
    EXPECT_EQ(165, f.stem_v);
    EXPECT_FLOAT_EQ(-12.0f, f.italic_angle);
    EXPECT_EQ(-1000, f.bbox[0]);
    EXPECT_EQ(1500, f.bbox[3]) << "3071 x 1000 / 2048 = 1499.5, away from zero";
    EXPECT_EQ(700, f.cap_height);
    EXPECT_EQ(500, f.x_height);
    EXPECT_EQ(-49, f.underline_position) << "-100 x 1000 / 2048 = -48.8";
    // The bbox, cap height and x-height go through the same scale: -2048 to -1000, 1434 to 700,
    // 1024 to 500.
    EXPECT_EQ(0x20u | 0x40u | 0x40000u, f.flags) << "nonsymbolic, italic, bold by its stem";
    EXPECT_EQ(0u, l.leaked);
}

// With numberOfHMetrics 2, glyphs 2 and 3 have no advance of their own and take glyph 1's 600; the
// unmapped 'd' falls to glyph 0's 400.
TEST(TtfReader, GlyphArrayAndMetricsBeyondTheLongMetrics) {
    SfntSpec spec;
    spec.glyphs = {SfntGlyph{400}, SfntGlyph{600}, SfntGlyph{700}, SfntGlyph{999}};
    spec.number_of_hmetrics = 2;
    spec.cmap = {{'a', 1}, {'b', 3}, {'c', 2}};
    spec.cmap_glyph_array = true;
    Loaded l = load_spec(spec);
    ASSERT_EQ(1, l.ok);
    EXPECT_EQ(600, l.font.widths['a']);
    EXPECT_EQ(600, l.font.widths['b']) << "a glyph past numberOfHMetrics takes the last advance";
    EXPECT_EQ(600, l.font.widths['c']);
    EXPECT_EQ(400, l.font.widths['d']);
}

// Each case gives the cmap subtables present, the requested encoding (-1 lets the font choose) and
// the expected success, encoding and symbol flag.
TEST(TtfReader, EncodingFollowsTheCmapSubtables) {
    struct Case {
        const char* what;
        uint16_t cmap_encoding;
        bool microsoft, mac;
        int requested;
        int ok, encoding;
        bool symbolic;
    };
    const Case cases[] = {
        {"Unicode font, WinAnsi", 1, true, false, 0, 1, 0, false},
        {"Unicode font, own encoding", 1, true, false, -1, 1, 0, false},
        {"symbol font, own encoding", 0, true, false, -1, 1, -1, true},
        {"symbol font, WinAnsi", 0, true, false, 0, 1, -1, true},
        {"Mac-only font, own encoding", 1, false, true, -1, 1, 1, false},
        {"Mac-only font, WinAnsi", 1, false, true, 0, 0, 0, false},
        {"Mac and Microsoft, MacRoman", 1, true, true, 1, 1, 1, false},
        {"Microsoft only, MacRoman", 1, true, false, 1, 0, 0, false},
        {"Unicode font, EBCDIC slot", 1, true, false, 2, 1, 2, false},
        {"symbol font, EBCDIC slot", 0, true, false, 2, 1, 2, false},
    };
    for (const Case& c : cases) {
        SfntSpec spec;
        spec.cmap_encoding = c.cmap_encoding;
        // Symbol fonts start their range in the 0xF0xx area, matching their 0xF041 entry.
        spec.first_char = c.cmap_encoding == 0 ? 0xF020 : 0x20;
        // In the Microsoft subtable 0xF041 names glyph 1 (600) and both 'A' and 0xC1 name glyph 2
        // (700); the Mac subtable maps 'A' to glyph 1.
        spec.cmap = c.microsoft ? std::vector<std::pair<uint16_t, uint16_t>>{{0xF041, 1}, {'A', 2}, {0xC1, 2}}
                                : std::vector<std::pair<uint16_t, uint16_t>>{};
        if (c.mac) spec.mac_cmap = {{'A', 1}};
        Loaded l = load_spec(spec, c.requested);
        ASSERT_EQ(c.ok, l.ok) << c.what;
        EXPECT_EQ(0u, l.leaked) << c.what;
        // The two refusals are a Mac-only font asked for WinAnsi and a Microsoft-only font asked
        // for MacRoman; neither keeps the font data.
        if (!c.ok) {
            EXPECT_TRUE(l.font.font_data.empty()) << c.what;
            continue;
        }
        EXPECT_EQ(c.encoding, l.font.encoding) << c.what;
        if (c.symbolic) {
            EXPECT_NE(0u, l.font.flags & 0x4) << c.what;
        }
        // Only a Microsoft subtable with cmap encoding 1 yields AdobeStandardEncoding; symbol and
        // Mac-only fonts are FontSpecific.
        bool unicode_cmap = c.microsoft && c.cmap_encoding == 1;
        EXPECT_EQ(unicode_cmap ? "AdobeStandardEncoding" : "FontSpecific", l.font.encoding_scheme) << c.what;
        // Symbol fonts and MacRoman reach 'A' through glyph 1 (600); the rest go through glyph 2
        // (700), e.g. "Unicode font, WinAnsi" maps 'A' to glyph 2 and expects 700.
        int expected_a = c.symbolic || c.encoding == 1 ? 600 : 700;
        int code_a = c.encoding == 2 ? 0xC1 : 'A';  // EBCDIC A is U+0041
        EXPECT_EQ(expected_a, l.font.widths[code_a]) << c.what;
    }
}

// MacRoman widths come through the Macintosh subtable by byte code; format 6
// holds 16-bit glyph ids, and a font with more than 256 glyphs uses them.
TEST(TtfReader, MacintoshSubtableGivesGlyphIdsOfEveryWidth) {
    SfntSpec spec;
    spec.cmap.clear();
    spec.glyphs.assign(301, SfntGlyph{400});
    spec.glyphs[1] = SfntGlyph{600};
    // Glyph 300 cut to a byte is glyph 44, given 900 here, so a format 6 id wrongly truncated
    // would show 900 instead of 650.
    spec.glyphs[300 & 0xFF] = SfntGlyph{900};  // the glyph a cut id would name
    spec.glyphs[300] = SfntGlyph{650};
    spec.glyphs[0] = SfntGlyph{250};
    for (uint16_t format : {0, 6}) {
        SCOPED_TRACE("format " + std::to_string(format));
        spec.mac_cmap_format = format;
        // Format 0 maps 0xA0 to glyph 44 (900) and format 6 to glyph 300 (650); the mapped range
        // runs from 'A' to 0xC0.
        spec.mac_cmap = {{'A', 1}, {0xA0, uint16_t(format == 6 ? 300 : 44)}, {0xC0, 2}};
        Loaded l = load_spec(spec, 1);
        ASSERT_EQ(1, l.ok);
        EXPECT_EQ(1, l.font.encoding);
        EXPECT_EQ(600, l.font.widths['A']);
        EXPECT_EQ(format == 6 ? 650 : 900, l.font.widths[0xA0]) << "dagger";
        // Each code outside the mapping, whether a gap, below or above the range, takes glyph 0's
        // width of 250.
        EXPECT_EQ(250, l.font.widths['B']) << "a code inside the range without a glyph";
        EXPECT_EQ(250, l.font.widths[' ']) << "a code below the range";
        EXPECT_EQ(250, l.font.widths[0xFF]) << "a code above the range";
        EXPECT_EQ(0u, l.leaked);
    }
}

// CFF outlines give FONT_OPENTYPE, and cff_offset and cff_length locate that table inside the kept
// font data; its first four bytes are compared with a fixed value.
TEST(TtfReader, OpenTypeWithCffOutlinesIsTypeOne) {
    SfntSpec spec;
    spec.cff = true;
    std::string bytes = make_sfnt(spec);
    Loaded l = load_bytes(bytes);
    ASSERT_EQ(1, l.ok);
    EXPECT_EQ(FONT_OPENTYPE, l.font.font_type);
    ASSERT_GT(l.font.cff_length, 0);
    EXPECT_EQ(0, memcmp(l.font.font_data.data() + l.font.cff_offset, "\x01\x00\x04\x01", 4));
    EXPECT_EQ(600, l.font.widths['A']);
}

// A font made from the default description with one change.
std::string changed(const std::function<void(SfntTables&)>& change, bool cff = false) {
    // Builds the default tables, applies the change and reassembles them; the cff flag also
    // selects which sfnt version value is written.
    SfntSpec spec;
    spec.cff = cff;
    SfntTables t = sfnt_tables(spec);
    change(t);
    return sfnt_assemble(t, cff ? 0x4F54544F : 0x00010000);
}

SfntSpec cff_spec() {
    SfntSpec spec;
    spec.cff = true;
    return spec;
}

// The font with the directory's length of one table changed.
std::string with_table_length(std::string font, const char* tag, uint32_t length) {
    // The table count sits at offset 4; directory entries of 16 bytes start at 12, each entry's
    // length at its byte 12, written as two big-endian halves. The font is taken by value, so the
    // caller's copy stays as it was.
    for (size_t i = 0; i < get16(font, 4); i++) {
        size_t at = 12 + 16 * i;
        if (font.compare(at, 4, tag) != 0) continue;
        put16(font, at + 12, uint16_t(length >> 16));
        put16(font, at + 14, uint16_t(length & 0xFFFF));
    }
    return font;
}

// Why the table directory and tables of these bytes cannot be read; empty
// when they can.
std::string parse_error(const std::string& bytes) {
    // The reader points straight into the string, so bytes must outlive it; only the directory and
    // tables are parsed, and the error text is returned on refusal.
    CountingDoc d;
    GenPtr<TtfReader> r = gen_make<TtfReader>(d.h, d.h);
    r->data = reinterpret_cast<const uint8_t*>(bytes.data());
    r->end = r->data + bytes.size();
    return ttf_parse_tables(d.h, r.get()) ? "" : r->error_text;
}

TEST(TtfReader, RefusesDamagedFontsWithNothingLeft) {
    struct Case {
        const char* what;
        std::string bytes;
        // Cases with an empty reason pass table parsing, such as a missing glyf or loca, and must
        // still fail the full load.
        const char* why;  // part of the reason the tables are refused; empty: refused after them
    };
    auto drop = [](const char* tag) { return changed([tag](SfntTables& t) { t.erase(tag); }); };
    const Case cases[] = {
        {"no cmap", drop("cmap"), "no \"cmap\" table"},
        {"no head", drop("head"), "no \"head\" table"},
        {"no hhea", drop("hhea"), "no \"hhea\" table"},
        {"no maxp", drop("maxp"), "no \"maxp\" table"},
        {"no hmtx", drop("hmtx"), "no \"hmtx\" table"},
        {"no name", drop("name"), "no \"name\" table"},
        {"no post", drop("post"), "no \"post\" table"},
        {"no OS/2", drop("OS/2"), "no \"OS/2\" table"},
        {"no glyf", drop("glyf"), ""},
        {"no loca", drop("loca"), ""},
        {"unitsPerEm 0", changed([](SfntTables& t) { put16(t["head"], 18, 0); }), "unitsPerEm is 0"},
        {"numberOfHMetrics 0", changed([](SfntTables& t) { put16(t["hhea"], 34, 0); }), "numberOfHMetrics"},
        {"numberOfHMetrics above numGlyphs", changed([](SfntTables& t) { put16(t["hhea"], 34, 4); }),
         "numberOfHMetrics"},
        {"hmtx shorter than its metrics", changed([](SfntTables& t) { t["hmtx"].resize(6); }), "beyond the end"},
        {"head cut short", changed([](SfntTables& t) { t["head"].resize(40); }), "beyond the end"},
        {"segCount 0", changed([](SfntTables& t) { put16(t["cmap"], 12 + 6, 0); }), "no segments"},
        {"last end code not FFFF", changed([](SfntTables& t) { put16(t["cmap"], 12 + 14 + 2, 0xFFFE); }),
         "last end code"},
        {"format-4 length beyond the table", changed([](SfntTables& t) { put16(t["cmap"], 12 + 2, 60000); }),
         "beyond the cmap table"},
        {"format-4 length below its arrays", changed([](SfntTables& t) { put16(t["cmap"], 12 + 2, 20); }),
         "counts do not fit"},
        {"subtable offset beyond the table", changed([](SfntTables& t) { put16(t["cmap"], 8, 0x7FFF); }),
         "outside its table"},
        {"Microsoft subtable not format 4", changed([](SfntTables& t) { put16(t["cmap"], 12, 6); }), "not in format 4"},
        {"two Microsoft subtables", changed([](SfntTables& t) {
             // The rebuilt cmap header holds version 0, two records for platform 3 (encodings 0
             // and 1) and both at offset 20, which is 4 + 2 x 8, so they share the subtable that
             // follows directly.
             std::string& c = t["cmap"];
             std::string sub = c.substr(12);
             c = be16(0) + be16(2) + be16(3) + be16(0) + be32(20) + be16(3) + be16(1) + be32(20) + sub;
         }),
         "two Microsoft"},
        {"no usable cmap subtable", changed([](SfntTables& t) { put16(t["cmap"], 4, 0); }), ""},
        {"odd Windows name", changed([](SfntTables& t) {
             // Without Macintosh names (platform 2 is skipped) the Windows ones fill the slots.
             std::string& n = t["name"];
             // Name records are 12 bytes from offset 6 with the count at 2; Macintosh records
             // become platform 2, and the Windows full name (name ID 4 at +6) loses one byte of
             // length, leaving odd-length UTF-16.
             for (size_t i = 0; i < get16(n, 2); i++) {
                 size_t at = 6 + 12 * i;
                 if (get16(n, at) == 1) put16(n, at, 2);
                 if (get16(n, at) == 3 && get16(n, at + 6) == 4) put16(n, at + 8, uint16_t(get16(n, at + 8) - 1));
             }
         }),
         "odd length"},
        {"no full name", changed([](SfntTables& t) {
             std::string& n = t["name"];
             // Every name ID 4 becomes 9, so no record names the full font.
             for (size_t i = 0; i < get16(n, 2); i++)
                 if (get16(n, 6 + 12 * i + 6) == 4) put16(n, 6 + 12 * i + 6, 9);
         }),
         "no full name"},
        {"name string beyond the table", changed([](SfntTables& t) { put16(t["name"], 4, 0x7000); }),
         "outside its table"},
        {"name table format 2", changed([](SfntTables& t) { put16(t["name"], 0, 2); }), "not in format 0"},
        {"CFF beyond the data", with_table_length(make_sfnt(cff_spec()), "CFF ", 0x7FFFFFF0), "CFF table lies"},
        {"a table beyond the data", with_table_length(make_sfnt(SfntSpec{}), "post", 0x7FFFFFF0),
         "\"post\" table lies outside"},
        {"empty file", "", "beyond the end"},
        {"a font collection", make_collection({make_sfnt(SfntSpec{})}), "font collection"},
        {"directory beyond the file", make_sfnt(SfntSpec{}).substr(0, 40), "beyond the end"},
    };
    // Each case is checked twice: parse_error for the reason, then a full load that must fail,
    // leak nothing and leave the record empty.
    for (const Case& c : cases) {
        if (*c.why) {
            EXPECT_NE(std::string::npos, parse_error(c.bytes).find(c.why)) << c.what << ": " << parse_error(c.bytes);
        } else {
            EXPECT_EQ("", parse_error(c.bytes)) << c.what;
        }
        Loaded l = load_bytes(c.bytes);
        EXPECT_EQ(0, l.ok) << c.what;
        EXPECT_EQ(0u, l.leaked) << c.what;
        EXPECT_TRUE(l.font.font_data.empty() && l.font.name.empty()) << c.what << ": the record holds nothing";
    }
}

// A path that cannot be opened returns 0 and leaves nothing allocated.
TEST(TtfReader, MissingFileFails) {
    CountingDoc d;
    FontRecord f;
    EXPECT_EQ(0, ttf_load_font(d.h, &f, "x", 0, "/nonexistent/font.ttf", 0));
    EXPECT_EQ(0u, d.leaked());
}

// OS/2 version 1 has no sCapHeight, so x_height stays 0 while cap_height still comes out as 666.
TEST(TtfReader, ShortOs2TablesLeaveTheirLaterFieldsZero) {
    SfntSpec spec;
    spec.os2_version = 1;
    Loaded l = load_spec(spec);
    ASSERT_EQ(1, l.ok);
    EXPECT_EQ(0, l.font.x_height);
    EXPECT_EQ(666, l.font.cap_height) << "no sCapHeight below version 2";
    SfntTables t = sfnt_tables(SfntSpec{});
    t["OS/2"].resize(68);  // the oldest tables end after usLastCharIndex
    l = load_bytes(sfnt_assemble(t));
    ASSERT_EQ(1, l.ok);
    // With the table cut to 68 bytes the load still succeeds and ascender stays 0; cutting it to
    // 60 bytes makes the load fail.
    EXPECT_EQ(0, l.font.ascender);
    t["OS/2"].resize(60);
    EXPECT_EQ(0, load_bytes(sfnt_assemble(t)).ok);
}

TEST(TtfReader, WeightClassGivesTheStemWidth) {
    // Each pair is a usWeightClass and the stem_v it must give, e.g. 700 gives 165.
    const std::pair<uint16_t, int> cases[] = {{0, 50}, {400, 87}, {700, 165}};
    for (auto [weight, stem] : cases) {
        SfntSpec spec;
        spec.weight_class = weight;
        Loaded l = load_spec(spec);
        ASSERT_EQ(1, l.ok);
        EXPECT_EQ(stem, l.font.stem_v) << weight;
    }
}

// Every prefix and many single-byte changes of a good font: the reader
// either loads the font or refuses it, never reads outside the data and
// never leaves memory behind (the sanitizer build checks the reads).
TEST(TtfReader, DamagedCopiesFailCleanly) {
    SfntSpec spec;
    // The good font carries a glyph id array and a Mac subtable, so damage can land in those paths
    // as well.
    spec.cmap_glyph_array = true;
    spec.mac_cmap = {{'A', 1}};
    std::string good = make_sfnt(spec);
    TempDir dir;
    std::string path = dir.file("damaged.ttf");
    CountingDoc d;
    // The result is ignored; only the absence of leaks matters. The CountingDoc is shared, so one
    // leak fails this check for every later copy too.
    auto try_load = [&](const std::string& bytes) {
        write_file(path, bytes);
        FontRecord f;
        ttf_load_font(d.h, &f, "x", 0, path.c_str(), 0);
        font_free_record(d.h, &f);
        EXPECT_EQ(0u, d.leaked());
    };
    // Prefixes grow in steps of 11 bytes, starting from the empty file.
    for (size_t n = 0; n < good.size(); n += 11) try_load(good.substr(0, n));
    // The fixed seed makes the 200 changed copies the same on every run; each draws one position
    // and one byte value, which can equal the original.
    std::mt19937 random(16);
    for (int i = 0; i < 200; i++) {
        std::string bytes = good;
        bytes[random() % bytes.size()] = char(random());
        try_load(bytes);
    }
}

// An installed font file with its type and the widths it must give for the space and 'A' under
// WinAnsi.
struct RealFont {
    const char* path;
    int type;
    int space, capital_a;
    int mac_dagger;  // its width in MacRoman; 0: not checked
};

TEST(TtfReader, ReadsTheInstalledPackagesFontFiles) {
    const RealFont fonts[] = {
        {"/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf", FONT_TRUETYPE, 317, 684, 500},
        {"/usr/share/fonts/truetype/liberation2/LiberationSans-Regular.ttf", FONT_TRUETYPE, 277, 666, 0},
        {"/usr/share/fonts/opentype/urw-base35/NimbusSans-Regular.otf", FONT_OPENTYPE, 278, 667, 0},
    };
    for (const RealFont& f : fonts) {
        // A missing file is reported as a failure and the remaining fonts are still checked.
        if (!file_exists(f.path)) {
            ADD_FAILURE() << f.path << " is missing: run scripts/install-deps";
            continue;
        }
        CountingDoc d;
        FontRecord r;
        ASSERT_EQ(1, ttf_load_font(d.h, &r, "x", 0, f.path, 0)) << f.path;
        EXPECT_EQ(f.type, r.font_type) << f.path;
        EXPECT_EQ(f.space, r.widths[' ']) << f.path;
        EXPECT_EQ(f.capital_a, r.widths['A']) << f.path;
        EXPECT_FALSE(r.alt_name.empty()) << f.path;
        font_free_record(d.h, &r);
        if (f.mac_dagger) {
            // The record is freed above and reused for a MacRoman load, where 0xA0 is the dagger
            // and 'A' must keep its WinAnsi width.
            ASSERT_EQ(1, ttf_load_font(d.h, &r, "x", 1, f.path, 0)) << f.path;
            EXPECT_EQ(f.mac_dagger, r.widths[0xA0]) << f.path << ": the dagger of MacRoman";
            EXPECT_EQ(f.capital_a, r.widths['A']) << f.path;
            font_free_record(d.h, &r);
        }
        EXPECT_EQ(0u, d.leaked()) << f.path;
    }
}

}  // namespace
