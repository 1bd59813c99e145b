// Standard font metrics: the values the font table relies on, the lookups by
// name, encoding and short code, and the widths checked against the metrics of
// the metric-compatible URW clones that the system's font packages install.
#include "pdfgen/fonts/core_metrics.h"

#include <gtest/gtest.h>

#include <fstream>
#include <map>
#include <sstream>
#include <string>

#include "pdfgen/fonts/agl.h"

namespace {

// Looks the font up by name and returns its table entry. When the name is missing, the EXPECT
// marks the test failed and entry 0 is returned instead, so the caller still gets a valid
// reference and the test goes on checking.
const FontCoreMetrics& core(const char* name) {
    int index = font_core_find_name(name);
    EXPECT_GE(index, 0) << name;
    return *font_core_entry(index < 0 ? 0 : index);
}

TEST(CoreMetricsTable, OrderEncodingAndFlags) {
    struct Expected {
        const char* name;
        int32_t encoding;
        const char* scheme;
        uint32_t flags;
    };
    // The array is sized by FONT_CORE_COUNT and compared by position. A table with more entries
    // leaves the trailing elements zeroed, and their null names fail EXPECT_STREQ. A table with
    // fewer entries makes this initializer too long to compile.
    const Expected expected[FONT_CORE_COUNT] = {
        {"Courier-Bold", 0, "AdobeStandardEncoding", 0x40021},
        {"Courier-BoldOblique", 0, "AdobeStandardEncoding", 0x40061},
        {"Courier-Oblique", 0, "AdobeStandardEncoding", 0x61},
        {"Courier", 0, "AdobeStandardEncoding", 0x21},
        {"Helvetica-Bold", 0, "AdobeStandardEncoding", 0x40020},
        {"Helvetica-BoldOblique", 0, "AdobeStandardEncoding", 0x40060},
        {"Helvetica-Oblique", 0, "AdobeStandardEncoding", 0x60},
        {"Helvetica", 0, "AdobeStandardEncoding", 0x20},
        {"Symbol", -1, "FontSpecific", 0x4},
        {"Times-Bold", 0, "AdobeStandardEncoding", 0x40020},
        {"Times-BoldItalic", 0, "AdobeStandardEncoding", 0x40060},
        {"Times-Italic", 0, "AdobeStandardEncoding", 0x60},
        {"Times-Roman", 0, "AdobeStandardEncoding", 0x20},
        {"ZapfDingbats", -1, "FontSpecific", 0x4},
    };
    // Position i here is the index that font_core_find and font_core_find_name return.
    // FindByNameAndEncoding relies on the same order, for example Helvetica at 7 and Times-Roman
    // at 12.
    for (int i = 0; i < FONT_CORE_COUNT; ++i) {
        const FontCoreMetrics* m = font_core_entry(i);
        ASSERT_NE(m, nullptr);
        EXPECT_STREQ(m->name, expected[i].name);
        EXPECT_EQ(m->encoding, expected[i].encoding) << m->name;
        EXPECT_STREQ(m->encoding_scheme, expected[i].scheme);
        EXPECT_EQ(m->flags, expected[i].flags) << m->name;
        // All fourteen entries share one underline position and one underline thickness.
        EXPECT_EQ(m->underline_position, -100) << m->name;
        EXPECT_EQ(m->underline_thickness, 50) << m->name;
        // rfind(prefix, 0) == 0 is a prefix test. Every Courier variant, and no other font, must
        // have a nonzero fixed_pitch.
        EXPECT_EQ(m->fixed_pitch != 0, std::string(m->name).rfind("Courier", 0) == 0);
    }
    // Indices below zero or at the count give null instead of reading past the table.
    EXPECT_EQ(font_core_entry(-1), nullptr);
    EXPECT_EQ(font_core_entry(FONT_CORE_COUNT), nullptr);
}

// A font missing from the map must have angle 0. The values compare exactly as floats because
// -15.5 and -15.0 are representable. Times-Italic and Times-BoldItalic differ by half a degree.
TEST(CoreMetricsTable, ItalicAngles) {
    const std::map<std::string, float> angles = {
        {"Courier-Oblique", -12.0f},       {"Courier-BoldOblique", -12.0f}, {"Helvetica-Oblique", -12.0f},
        {"Helvetica-BoldOblique", -12.0f}, {"Times-Italic", -15.5f},        {"Times-BoldItalic", -15.0f},
    };
    for (int i = 0; i < FONT_CORE_COUNT; ++i) {
        const FontCoreMetrics* m = font_core_entry(i);
        auto it = angles.find(m->name);
        EXPECT_EQ(m->italic_angle, it == angles.end() ? 0.0f : it->second) << m->name;
    }
}

// A sample of six fonts. Symbol and ZapfDingbats hold the same cap height, x-height, ascender and
// descender (700, 0, 800, -200).
TEST(CoreMetricsTable, VerticalMetricsAndStems) {
    struct Expected {
        const char* name;
        float bbox[4];
        int32_t cap, x, asc, desc, stem_v, stem_h;
    };
    const Expected expected[] = {
        {"Courier", {-23, -250, 715, 805}, 562, 426, 629, -157, 51, 51},
        {"Helvetica-Bold", {-170, -228, 1003, 962}, 718, 532, 718, -207, 140, 118},
        {"Times-Roman", {-168, -218, 1000, 898}, 662, 450, 683, -217, 84, 28},
        {"Times-Italic", {-169, -217, 1010, 883}, 653, 441, 683, -217, 76, 32},
        // No cap height, x-height, ascender or descender in their metrics.
        {"Symbol", {-180, -293, 1090, 1010}, 700, 0, 800, -200, 85, 92},
        {"ZapfDingbats", {-1, -143, 981, 820}, 700, 0, 800, -200, 90, 28},
    };
    for (const Expected& e : expected) {
        const FontCoreMetrics& m = core(e.name);
        // Each bbox corner is compared on its own, so a failure names the corner.
        for (int k = 0; k < 4; ++k) EXPECT_EQ(m.bbox[k], e.bbox[k]) << e.name << " bbox " << k;
        EXPECT_EQ(m.cap_height, e.cap) << e.name;
        EXPECT_EQ(m.x_height, e.x) << e.name;
        EXPECT_EQ(m.ascender, e.asc) << e.name;
        EXPECT_EQ(m.descender, e.desc) << e.name;
        EXPECT_EQ(m.stem_v, e.stem_v) << e.name;
        EXPECT_EQ(m.stem_h, e.stem_h) << e.name;
    }
}

// Control codes 0..31 take the 250 of Times-Roman's space. Codes that WinAnsi leaves undefined
// (127, 129, 141, 143, 144, 157) take the bullet width, 350, the same as code 149.
TEST(CoreMetricsWidths, TimesRomanWinAnsi) {
    const FontCoreMetrics& m = core("Times-Roman");
    for (int code = 0; code < 32; ++code) EXPECT_EQ(m.widths[code], 250) << code;
    EXPECT_EQ(m.widths[39], 180);   // quotesingle
    EXPECT_EQ(m.widths[149], 350);  // bullet
    EXPECT_EQ(m.widths[160], 250);  // space
    EXPECT_EQ(m.widths[173], 333);  // hyphen
    EXPECT_EQ(m.widths[181], 500);  // mu
    // winansi_unicode maps exactly these codes to 0x2022. For example, code 141 is high[13].
    for (int code : {127, 129, 141, 143, 144, 157}) EXPECT_EQ(m.widths[code], 350) << code;
}

// Only entries with encoding 0 are checked, so Symbol and ZapfDingbats are skipped. Code 128 is
// the Euro slot: high[0] in winansi_unicode.
TEST(CoreMetricsWidths, EuroTakesTheFamilyFigureWidth) {
    for (int i = 0; i < FONT_CORE_COUNT; ++i) {
        const FontCoreMetrics* m = font_core_entry(i);
        if (m->encoding != 0) continue;
        // The family is the text before the first '-'. "Times-BoldItalic" gives "Times". For
        // "Courier" find returns npos and substr keeps the whole name.
        std::string family = std::string(m->name).substr(0, std::string(m->name).find('-'));
        int euro = family == "Courier" ? 600 : family == "Helvetica" ? 556 : 500;
        EXPECT_EQ(m->widths[128], euro) << m->name;
    }
}

// These fonts index their widths by their own codes, not WinAnsi. A code with no glyph, such as
// 240 in Symbol, takes the space width.
TEST(CoreMetricsWidths, SymbolicFontsUseTheirOwnEncoding) {
    const FontCoreMetrics& symbol = core("Symbol");
    EXPECT_EQ(symbol.widths[0], 250);
    EXPECT_EQ(symbol.widths[65], 722);   // Alpha
    EXPECT_EQ(symbol.widths[240], 250);  // no glyph: space
    EXPECT_EQ(symbol.widths[160], 750);  // Euro
    const FontCoreMetrics& dingbats = core("ZapfDingbats");
    EXPECT_EQ(dingbats.widths[0], 278);
    EXPECT_EQ(dingbats.widths[33], 974);  // a1
    EXPECT_EQ(dingbats.widths[255], 278);
}

// Glyph names of winansi codes 32..255: the glyph list name of the code page
// 1252 value, with the codes it leaves undefined at bullet and the remapped
// codes 160, 173 and 181.
uint32_t winansi_unicode(int code) {
    // high[k] is the Unicode value of code 128 + k, for codes 128..159.
    static const uint16_t high[32] = {
        0x20AC, 0x2022, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021, 0x02C6, 0x2030, 0x0160,
        0x2039, 0x0152, 0x2022, 0x017D, 0x2022, 0x2022, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022,
        0x2013, 0x2014, 0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0x2022, 0x017E, 0x0178,
    };
    // Code 127 is among the undefined codes that fall back to bullet.
    if (code == 127) return 0x2022;
    if (code >= 128 && code < 160) return high[code - 128];
    // Codes 160, 173 and 181 are remapped so that their widths are looked up under the names for
    // space, hyphen and mu (0x03BC).
    if (code == 160) return 0x0020;
    if (code == 173) return 0x002D;
    if (code == 181) return 0x03BC;
    // Every other code, 32..126 and 161..255 apart from the remapped ones, is its own Unicode
    // value, as in Latin-1.
    return static_cast<uint32_t>(code);
}

// by_name keeps every glyph's WX width under its N name. by_code keeps the name and width only for
// glyphs with a nonnegative C code, so unencoded glyphs (C -1) appear by name alone.
struct AfmWidths {
    std::map<std::string, int> by_name;
    std::map<int, std::pair<std::string, int>> by_code;
};

// Reads only the lines between StartCharMetrics and EndCharMetrics. Each line is split into
// whitespace tokens. A token C, WX or N takes the next token as its value, and all others (";", B
// and its numbers, L pairs) are read and ignored. A file that fails to open marks the test failed
// and yields empty maps, so later lookups fail too. A glyph name listed twice keeps its last
// width.
AfmWidths read_afm(const std::string& path) {
    AfmWidths afm;
    std::ifstream in(path);
    EXPECT_TRUE(in.good()) << path;
    std::string line;
    bool in_metrics = false;
    while (std::getline(in, line)) {
        if (line.rfind("StartCharMetrics", 0) == 0)
            in_metrics = true;
        else if (line.rfind("EndCharMetrics", 0) == 0)
            in_metrics = false;
        else if (in_metrics) {
            std::istringstream fields(line);
            std::string key, name;
            // The defaults mean a line without C is treated as unencoded, and a line without WX
            // gets width 0.
            int code = -1, width = 0;
            while (fields >> key) {
                if (key == "C")
                    fields >> code;
                else if (key == "WX")
                    fields >> width;
                else if (key == "N")
                    fields >> name;
            }
            afm.by_name[name] = width;
            if (code >= 0) afm.by_code[code] = {name, width};
        }
    }
    return afm;
}

// The trailing slash lets clone file names be appended directly.
const char* const urw_dir = "/usr/share/fonts/type1/urw-base35/";

// Each WinAnsi code 32..255 goes to Unicode, then to a glyph list name, then to that name's width
// in the clone's AFM. Example: code 160 becomes U+0020, so Times-Roman's width 250 at 160 must
// equal NimbusRoman-Regular's "space" width. A glyph name the clone lacks stops that font's checks
// with ASSERT.
TEST(CoreMetricsWidths, LatinFontsMatchUrwClones) {
    const std::map<std::string, std::string> clones = {
        {"Courier", "NimbusMonoPS-Regular"},        {"Courier-Bold", "NimbusMonoPS-Bold"},
        {"Courier-Oblique", "NimbusMonoPS-Italic"}, {"Courier-BoldOblique", "NimbusMonoPS-BoldItalic"},
        {"Helvetica", "NimbusSans-Regular"},        {"Helvetica-Bold", "NimbusSans-Bold"},
        {"Helvetica-Oblique", "NimbusSans-Italic"}, {"Helvetica-BoldOblique", "NimbusSans-BoldItalic"},
        {"Times-Roman", "NimbusRoman-Regular"},     {"Times-Bold", "NimbusRoman-Bold"},
        {"Times-Italic", "NimbusRoman-Italic"},     {"Times-BoldItalic", "NimbusRoman-BoldItalic"},
    };
    for (const auto& [font, clone] : clones) {
        const FontCoreMetrics& m = core(font.c_str());
        AfmWidths afm = read_afm(urw_dir + clone + ".afm");
        for (int code = 32; code < 256; ++code) {
            const char* glyph = agl_name_for_unicode(nullptr, winansi_unicode(code));
            ASSERT_NE(glyph, nullptr) << code;
            auto it = afm.by_name.find(glyph);
            ASSERT_NE(it, afm.by_name.end()) << clone << " lacks " << glyph;
            EXPECT_EQ(m.widths[code], it->second) << font << " code " << code << " " << glyph;
        }
    }
}

// Symbolic fonts are compared code by code, because their codes are not WinAnsi. Every code the
// clone leaves empty, and the code of its extra "apple" glyph, must carry the clone's space width.
TEST(CoreMetricsWidths, SymbolicFontsMatchUrwClones) {
    const std::pair<const char*, const char*> clones[] = {{"Symbol", "StandardSymbolsPS"},
                                                          {"ZapfDingbats", "D050000L"}};
    for (const auto& [font, clone] : clones) {
        const FontCoreMetrics& m = core(font);
        AfmWidths afm = read_afm(std::string(urw_dir) + clone + ".afm");
        // at() throws if the clone has no "space" glyph, and gtest reports the throw as a failure.
        int space = afm.by_name.at("space");
        for (int code = 0; code < 256; ++code) {
            auto it = afm.by_code.find(code);
            // The clone adds an "apple" glyph that the standard Symbol lacks.
            bool has_glyph = it != afm.by_code.end() && it->second.first != "apple";
            EXPECT_EQ(m.widths[code], has_glyph ? it->second.second : space) << font << " code " << code;
        }
    }
}

// font_core_find needs the exact, case-sensitive name together with the right encoding. Latin
// fonts are found only under 0 and the symbolic ones only under -1. Case, partial names, a
// trailing blank, an empty name and null all give -1. font_core_find_name ignores the encoding, so
// Symbol is found at 8 without passing -1.
TEST(CoreMetricsLookup, FindByNameAndEncoding) {
    struct Case {
        const char* name;
        int32_t encoding;
        int index;
    };
    const Case cases[] = {
        {"Helvetica", 0, 7},    {"Helvetica", 1, -1},     {"helvetica", 0, -1},    {"Symbol", 0, -1},
        {"Symbol", -1, 8},      {"ZapfDingbats", -1, 13}, {"Times-Roman", 0, 12},  {"Times-Roman", -1, -1},
        {"Courier-Bold", 0, 0}, {"Times", 0, -1},         {"Times-Roman ", 0, -1}, {"", 0, -1},
        {nullptr, 0, -1},
    };
    for (const Case& c : cases) {
        // A null name is printed as "(null)", because streaming a null char pointer is undefined.
        EXPECT_EQ(font_core_find(c.name, c.encoding), c.index) << (c.name ? c.name : "(null)") << " " << c.encoding;
    }
    EXPECT_EQ(font_core_find_name("Symbol"), 8);
    EXPECT_EQ(font_core_find_name("Arial"), -1);
}

// The short codes ignore case ("FHBO", "Ftr"), and each returns a name that font_core_find_name
// resolves in the table. Partial codes, unknown codes, a trailing blank, a full font name, empty
// text and null give null.
TEST(CoreMetricsLookup, ShortFontCodes) {
    const std::pair<const char*, const char*> codes[] = {
        {"ftr", "Times-Roman"},
        {"ftb", "Times-Bold"},
        {"fti", "Times-Italic"},
        {"ftbi", "Times-BoldItalic"},
        {"fc", "Courier"},
        {"fcb", "Courier-Bold"},
        {"fco", "Courier-Oblique"},
        {"fcbo", "Courier-BoldOblique"},
        {"fh", "Helvetica"},
        {"fhb", "Helvetica-Bold"},
        {"fho", "Helvetica-Oblique"},
        {"fhbo", "Helvetica-BoldOblique"},
        {"fs", "Symbol"},
        {"FHBO", "Helvetica-BoldOblique"},
        {"Ftr", "Times-Roman"},
    };
    for (const auto& [code, name] : codes) {
        EXPECT_STREQ(font_core_name_for_code(code), name) << code;
        EXPECT_GE(font_core_find_name(font_core_name_for_code(code)), 0) << code;
    }
    const char* not_codes[] = {nullptr, "", "fz", "ft", "ftr ", "Times-Roman", "fzd"};
    for (const char* text : not_codes) {
        EXPECT_EQ(font_core_name_for_code(text), nullptr) << (text ? text : "(null)");
    }
}

}  // namespace
