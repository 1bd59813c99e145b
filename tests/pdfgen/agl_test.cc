// Glyph list: the examples that callers rely on, the doubly mapped names, and
// the order and completeness of both tables that the bisection depends on.
#include "pdfgen/fonts/agl.h"

#include <gtest/gtest.h>

#include <cstring>
#include <set>
#include <string>

#include "pdfgen/fonts/agl_data.h"

namespace {

// A glyph name and the 16-bit value the tests expect for it, in either direction.
struct NameCase {
    const char* name;
    uint16_t unicode;
};

TEST(AglUnicodeForName, KnownNames) {
    // Includes private-use values and afii names, so the lookups are exercised beyond plain Latin
    // letters.
    const NameCase cases[] = {
        {"A", 0x0041},           {"Euro", 0x20AC},        {"mu", 0x03BC},          {"space", 0x0020},
        {"p", 0x0070},           {"paragraph", 0x00B6},   {"parenleft", 0x0028},   {"afii10017", 0x0410},
        {"afii57700", 0xFB4B},   {"Asmall", 0xF761},      {"arrowvertex", 0xF8E6}, {"dotlessj", 0xF6BE},
        {"commaaccent", 0xF6C3}, {"quotesingle", 0x0027}, {"lira", 0x20A4},
    };
    for (const NameCase& c : cases) {
        EXPECT_EQ(agl_unicode_for_name(c.name), c.unicode) << c.name;
    }
}

TEST(AglUnicodeForName, UnknownNamesGiveZero) {
    // Each must give 0: null and empty input, near misses by prefix, suffix or case, a dotted
    // suffix, a uniXXXX form, a two-byte non-ASCII string, and a name past the end of the table.
    const char* unknown[] = {
        nullptr, "", "paren", "parenleftx", "a.sc", "uni0041", "apple", "afii08941", "Space", "\xC1\xA5", "zzzzzz",
    };
    for (const char* name : unknown) {
        EXPECT_EQ(agl_unicode_for_name(name), 0) << (name ? name : "(null)");
    }
}

TEST(AglNameForUnicode, KnownValues) {
    const NameCase cases[] = {
        {"Euro", 0x20AC},     {"A", 0x0041},      {"mu", 0x00B5},     {"mu", 0x03BC},
        {"space", 0x00A0},    {"space", 0x0020},  {"p", 0x0070},      {"afii57700", 0xFB4B},
        {"Scedilla", 0xF6C1}, {"bullet", 0x2022}, {"Asmall", 0xF761}, {"ydieresis", 0x00FF},
    };
    for (const NameCase& c : cases) {
        // Reverse lookups take a null first argument throughout; 0x00B5 and 0x03BC both give mu,
        // and 0x00A0 gives space.
        const char* name = agl_name_for_unicode(nullptr, c.unicode);
        ASSERT_NE(name, nullptr) << std::hex << c.unicode;
        EXPECT_STREQ(name, c.name);
    }
}

TEST(AglNameForUnicode, UnknownValuesGiveNone) {
    // Values above 16 bits must not be cut short: 0x10041 would match A if only its low 16 bits
    // were used, and must give null instead.
    const uint32_t unknown[] = {0x0000, 0x001F, 0x0080, 0xF8FF, 0xFB4C, 0xFFFF, 0x10041, 0x100000, 0xFFFFFFFF};
    for (uint32_t value : unknown) {
        EXPECT_EQ(agl_name_for_unicode(nullptr, value), nullptr) << std::hex << value;
    }
}

// The twelve names mapped to two values: the name table keeps the first value,
// the code table holds both.
TEST(AglDoubleNames, NameTableKeepsOneValueCodeTableBoth) {
    // kept is the value the name lookup returns; other is the second value, which only the code
    // table maps back to the name.
    struct Double {
        const char* name;
        uint16_t kept;
        uint16_t other;
    };
    const Double doubles[] = {
        {"space", 0x0020, 0x00A0},    {"hyphen", 0x002D, 0x00AD},         {"macron", 0x00AF, 0x02C9},
        {"mu", 0x03BC, 0x00B5},       {"periodcentered", 0x00B7, 0x2219}, {"Scedilla", 0x015E, 0xF6C1},
        {"scedilla", 0x015F, 0xF6C2}, {"Tcommaaccent", 0x0162, 0x021A},   {"tcommaaccent", 0x0163, 0x021B},
        {"Delta", 0x0394, 0x2206},    {"Omega", 0x03A9, 0x2126},          {"fraction", 0x2044, 0x2215},
    };
    for (const Double& d : doubles) {
        EXPECT_EQ(agl_unicode_for_name(d.name), d.kept) << d.name;
        EXPECT_STREQ(agl_name_for_unicode(nullptr, d.kept), d.name);
        EXPECT_STREQ(agl_name_for_unicode(nullptr, d.other), d.name);
    }
}

TEST(AglTables, SizesOfVersionOnePointTwo) {
    // The counts differ by the twelve doubly mapped names: 1039 names plus 12 extra values gives
    // 1051 code entries.
    EXPECT_EQ(agl_code_table_size, 1051u);
    EXPECT_EQ(agl_name_table_size, 1039u);
}

// Bisection needs strictly ascending keys: names by unsigned bytes, values as numbers.
TEST(AglTables, StrictlySorted) {
    for (size_t i = 1; i < agl_name_table_size; ++i) {
        EXPECT_LT(std::strcmp(agl_name_table[i - 1].name, agl_name_table[i].name), 0)
            << agl_name_table[i - 1].name << " / " << agl_name_table[i].name;
    }
    for (size_t i = 1; i < agl_code_table_size; ++i) {
        EXPECT_LT(agl_code_table[i - 1].unicode, agl_code_table[i].unicode) << i;
    }
    // The last code entry, afii57700 at 0xFB4B, holds the highest value in the table.
    EXPECT_STREQ(agl_code_table[agl_code_table_size - 1].name, "afii57700");
}

// Every entry is reachable through the lookups, and both tables hold the same names.
TEST(AglTables, EveryEntryFoundAndTablesAgree) {
    std::set<std::string> names_in_code_table;
    for (size_t i = 0; i < agl_code_table_size; ++i) {
        const AglCodeEntry& e = agl_code_table[i];
        // EXPECT_EQ on two const char* compares pointers, so the reverse lookup must return the
        // table's own name, not an equal copy.
        EXPECT_EQ(agl_name_for_unicode(nullptr, e.unicode), e.name);
        EXPECT_NE(agl_unicode_for_name(e.name), 0) << e.name;
        names_in_code_table.insert(e.name);
    }
    // Twelve names appear twice in the code table, so the set of its names shrinks to exactly the
    // name table's 1039.
    EXPECT_EQ(names_in_code_table.size(), agl_name_table_size);
    for (size_t i = 0; i < agl_name_table_size; ++i) {
        const AglNameEntry& e = agl_name_table[i];
        EXPECT_EQ(agl_unicode_for_name(e.name), e.unicode) << e.name;
        EXPECT_STREQ(agl_name_for_unicode(nullptr, e.unicode), e.name);
    }
}

}  // namespace
