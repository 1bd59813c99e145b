// Built-in encodings: the glyph names a PDF reader expects at the codes that
// differ between the encodings, the remapped codes, the empty ranges, and the
// agreement of every glyph name with its Unicode value in the glyph list.
#include "pdfgen/fonts/builtin_encodings.h"

#include <gtest/gtest.h>

#include <string>

#include "pdfgen/fonts/agl.h"

namespace {

// The tests depend on the table order: winansi in slot 0, macroman in slot 1 and ebcdic in slot 2.
// NamesInSlotOrder checks this by name.
const FontBuiltinEncoding& winansi = font_builtin_encodings[0];
const FontBuiltinEncoding& macroman = font_builtin_encodings[1];
const FontBuiltinEncoding& ebcdic = font_builtin_encodings[2];

// One expected entry: the code to look up, the glyph name expected at that code, and the value
// expected in the parallel unicode table, which is 0 wherever glyph is nullptr.
struct CodeCase {
    int code;
    const char* glyph;  // nullptr: no glyph
    uint16_t unicode;
};

// Checks each case against both tables of the encoding. Names are compared by content, but an
// expected empty slot needs a null pointer itself, so an empty string there would fail.
void expect_codes(const FontBuiltinEncoding& enc, std::initializer_list<CodeCase> cases) {
    for (const CodeCase& c : cases) {
        const char* glyph = enc.glyph_names[c.code];
        if (c.glyph == nullptr) {
            EXPECT_EQ(glyph, nullptr) << enc.name << " code " << c.code << " " << glyph;
        } else {
            EXPECT_STREQ(glyph, c.glyph) << enc.name << " code " << c.code;
        }
        EXPECT_EQ(enc.unicode[c.code], c.unicode) << enc.name << " code " << c.code;
    }
}

TEST(BuiltinEncodings, NamesInSlotOrder) {
    EXPECT_STREQ(winansi.name, "winansi");
    EXPECT_STREQ(winansi.pdf_name, "WinAnsiEncoding");
    EXPECT_STREQ(macroman.name, "macroman");
    EXPECT_STREQ(macroman.pdf_name, "MacRomanEncoding");
    EXPECT_STREQ(ebcdic.name, "ebcdic");
    // ebcdic has no PDF encoding name, so its pdf_name must be a null pointer rather than a
    // string.
    EXPECT_EQ(ebcdic.pdf_name, nullptr);
}

TEST(BuiltinEncodings, WinAnsi) {
    // Spot checks across the table. Codes 0 and 31 are empty. Codes 127, 129, 141, 143, 144, 149
    // and 157 all carry bullet, 160 repeats space and 173 repeats hyphen, so several codes may
    // share one glyph.
    expect_codes(winansi, {
                              {0, nullptr, 0},
                              {31, nullptr, 0},
                              {32, "space", 0x20},
                              {39, "quotesingle", 0x27},
                              {96, "grave", 0x60},
                              {126, "asciitilde", 0x7E},
                              {127, "bullet", 0x2022},
                              {128, "Euro", 0x20AC},
                              {129, "bullet", 0x2022},
                              {131, "florin", 0x0192},
                              {136, "circumflex", 0x02C6},
                              {141, "bullet", 0x2022},
                              {142, "Zcaron", 0x017D},
                              {143, "bullet", 0x2022},
                              {144, "bullet", 0x2022},
                              {149, "bullet", 0x2022},
                              {152, "tilde", 0x02DC},
                              {157, "bullet", 0x2022},
                              {159, "Ydieresis", 0x0178},
                              {160, "space", 0x20},
                              {173, "hyphen", 0x2D},
                              {175, "macron", 0xAF},
                              {181, "mu", 0x03BC},
                              {183, "periodcentered", 0xB7},
                              {255, "ydieresis", 0xFF},
                          });
}

TEST(BuiltinEncodings, MacRoman) {
    // Each of these codes must be empty in macroman. One call per code keeps each failure message
    // tied to its own code.
    for (int code : {127, 173, 176, 178, 179, 182, 183, 184, 185, 186, 189, 195, 197, 198, 215, 240}) {
        expect_codes(macroman, {{code, nullptr, 0}});
    }
    // Code 202 repeats space at 0x20, and the last code, 255, holds caron.
    expect_codes(macroman, {
                               {31, nullptr, 0},
                               {39, "quotesingle", 0x27},
                               {128, "Adieresis", 0xC4},
                               {165, "bullet", 0x2022},
                               {181, "mu", 0x03BC},
                               {202, "space", 0x20},
                               {218, "fraction", 0x2044},
                               {219, "currency", 0xA4},
                               {222, "fi", 0xFB01},
                               {225, "periodcentered", 0xB7},
                               {245, "dotlessi", 0x0131},
                               {255, "caron", 0x02C7},
                           });
}

TEST(BuiltinEncodings, Ebcdic) {
    // Codes 0 to 63 must all be empty, and every code from 64 to 254 must have a name. Code 255 is
    // checked as empty in the list below.
    for (int code = 0; code < 64; ++code) expect_codes(ebcdic, {{code, nullptr, 0}});
    for (int code = 64; code < 255; ++code) {
        EXPECT_NE(ebcdic.glyph_names[code], nullptr) << "ebcdic code " << code;
    }
    // Codes 64 and 65 both give space, so names repeat inside the filled range as well.
    expect_codes(ebcdic, {
                             {64, "space", 0x20},
                             {65, "space", 0x20},
                             {75, "period", 0x2E},
                             {96, "minus", 0x2212},
                             {129, "a", 0x61},
                             {160, "mu", 0x03BC},
                             {173, "bracketleft", 0x5B},
                             {179, "dotaccent", 0x02D9},
                             {193, "A", 0x41},
                             {202, "hyphen", 0x2D},
                             {240, "zero", 0x30},
                             {255, nullptr, 0},
                         });
}

// A glyph name and its Unicode value are each other's glyph list entries.
TEST(BuiltinEncodings, GlyphNamesAgreeWithUnicodeValues) {
    // Walks all 256 codes of every table in font_builtin_encodings, so a table added there is
    // checked too.
    for (const FontBuiltinEncoding& enc : font_builtin_encodings) {
        for (int code = 0; code < 256; ++code) {
            const char* glyph = enc.glyph_names[code];
            uint16_t value = enc.unicode[code];
            // A slot is empty in both tables or in neither: a null name must pair with value 0,
            // and a name must pair with a non-zero value.
            EXPECT_EQ(glyph == nullptr, value == 0) << enc.name << " code " << code;
            if (glyph == nullptr) continue;
            // Forward lookup: the glyph list must map the name to the stored value. For example,
            // winansi code 181 holds mu, which must give 0x03BC.
            EXPECT_EQ(agl_unicode_for_name(glyph), value) << enc.name << " " << glyph;
            // The reverse lookup must give back the same name, so a repeated glyph must use the
            // name the list returns for its value. For example, winansi code 160 stores space with
            // 0x20, and 0x20 must map back to space.
            EXPECT_STREQ(agl_name_for_unicode(nullptr, value), glyph);
        }
    }
}

}  // namespace
