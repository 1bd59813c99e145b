/*
 * Tests macro_expand, which replaces backslash codes in a text with values from a MacroContext:
 * page numbers with an optional width and offset, the page count, Bates numbers, date and time,
 * document info strings, and the folder and file name of the output path. contextFor fills each
 * context with a fixed clock, so time codes give fixed results, and each test changes only the
 * fields it checks. The cases cover literal and unknown codes, text cut off mid-code, clamping of
 * huge numbers, limits on width and result length, when the clock is read, and reading double-byte
 * code pages.
 */
#include "stamping/macro.h"

#include <gtest/gtest.h>

#include <regex>
#include <string>

namespace {

// A fixed moment: 5 March 2027, 08:04:09.
std::tm fixedMoment() {
    // std::tm counts years from 1900 and months from 0, so tm_mon = 2 is the third month.
    std::tm t{};
    t.tm_year = 2027 - 1900;
    t.tm_mon = 2;
    t.tm_mday = 5;
    t.tm_hour = 8;
    t.tm_min = 4;
    t.tm_sec = 9;
    return t;
}

// Gives page `page` of `pageCount`, a fixed output path for \F and \f, and the fixed clock; the
// title, author and subject stay unset.
MacroContext contextFor(int page, int pageCount) {
    MacroContext context;
    context.currentPage = page;
    context.pageCount = pageCount;
    context.outputPath = "/home/ann/out/report 2026.pdf";
    // localTime holds a callable rather than a moment, so macro_expand decides whether and when to
    // call it; OneMomentPerText counts those calls and SystemClockFormats sets it to nullptr.
    context.localTime = fixedMoment;
    return context;
}

struct ExpandCase {
    std::string text;
    int page;
    int pageCount;
    std::string expected;
};

// Runs ReplacesCodes once for each ExpandCase listed below.
class MacroExpand : public ::testing::TestWithParam<ExpandCase> {};

TEST_P(MacroExpand, ReplacesCodes) {
    const ExpandCase& c = GetParam();
    EXPECT_EQ(macro_expand(contextFor(c.page, c.pageCount), c.text), c.expected);
}

// Worked cases: \P5 on page 4 adds an offset, 4 + 5 = 9; in \P2-1 on page 5 the 2 is a width and
// the -1 an offset, giving 04; \P3-5 on page 2 gives -03, the sign counting toward the width; in
// \P0+1 the 0 is consumed and +1 stays as text. Offsets too large saturate: -999... on page 2
// gives the int64 minimum plus 2. A Bates code [0001] on page 7 gives 7 padded to the four
// characters of the bracket text, [1000] gives 1000 + 7 - 1 = 1006, and \B counts from the page
// count instead.
INSTANTIATE_TEST_SUITE_P(
    Codes, MacroExpand,
    ::testing::Values(
        ExpandCase{"Page \\p of \\c", 3, 10, "Page 3 of 10"},
        ExpandCase{"\\D|\\d|\\t", 1, 1, "05-03-2027|03-05-2027|08:04:09"}, ExpandCase{"\\H \\h", 1, 1, "XXX 1"},
        ExpandCase{"a\\nb", 1, 1, "a\nb"}, ExpandCase{"a\\\\p", 1, 1, "a\\p"},
        ExpandCase{"\\Q stays", 1, 1, "\\Q stays"}, ExpandCase{"ends in \\", 1, 1, "ends in \\"},
        ExpandCase{"\\", 1, 1, "\\"}, ExpandCase{"", 1, 1, ""},
        // Page number with offset and width.
        ExpandCase{"\\P", 4, 9, "4"}, ExpandCase{"\\P5", 4, 9, "9"}, ExpandCase{"\\P+10", 4, 9, "14"},
        ExpandCase{"\\P-1", 1, 9, "0"}, ExpandCase{"\\P-3", 1, 9, "-2"}, ExpandCase{"\\P2-1", 5, 9, "04"},
        ExpandCase{"\\P3+0", 12, 20, "012"}, ExpandCase{"\\P3-5", 2, 20, "-03"}, ExpandCase{"\\P+5x", 2, 9, "7x"},
        ExpandCase{"\\P+x", 2, 9, "2x"}, ExpandCase{"\\Px", 2, 9, "2x"}, ExpandCase{"\\P0+1", 2, 9, "2+1"},
        ExpandCase{"\\P 5", 2, 9, "2 5"}, ExpandCase{"\\P3", 2, 9, "5"},
        ExpandCase{"\\P+99999999999999999999999", 2, 9, "9223372036854775807"},
        ExpandCase{"\\P-99999999999999999999999", 2, 9, "-9223372036854775806"},
        // Bates numbers.
        ExpandCase{"\\b[0001]", 7, 9, "0007"}, ExpandCase{"\\b[1000]", 7, 9, "1006"},
        ExpandCase{"\\B[0001]", 3, 12, "0012"}, ExpandCase{"\\B[12 3]", 3, 12, "[12 3]"},
        ExpandCase{"x\\b[0000]y", 7, 9, "x0007y"}, ExpandCase{"\\b[-5]", 7, 9, "07"}, ExpandCase{"\\b[]", 7, 9, "7"},
        ExpandCase{"\\b(01]", 7, 9, "07"}, ExpandCase{"\\b[01", 7, 9, "[01"}, ExpandCase{"\\b[01/2]", 7, 9, "[01/2]"},
        ExpandCase{"\\b", 7, 9, ""}, ExpandCase{"\\b[", 7, 9, "["}, ExpandCase{"\\b]", 7, 9, "]"},
        ExpandCase{"\\b[99999999999999999999999]", 7, 9, "00009223372036854775807"}));

// A bracket text of 127 characters is still a Bates width; one of 128 leaves the whole code as
// literal text.
TEST(MacroExpand, BatesWidthLimit) {
    const MacroContext context = contextFor(7, 9);
    const std::string digits127 = std::string(126, '0') + "1";
    EXPECT_EQ(macro_expand(context, "\\b[" + digits127 + "]"), std::string(126, '0') + "7");
    const std::string digits128 = std::string(127, '0') + "1";
    EXPECT_EQ(macro_expand(context, "\\b[" + digits128 + "]"), "[" + digits128 + "]");
}

// An unset info string leaves its code untouched, while an empty one expands to nothing; the bytes
// of a value are copied as they are.
TEST(MacroExpand, InfoStrings) {
    MacroContext context = contextFor(1, 1);
    EXPECT_EQ(macro_expand(context, "\\T|\\A|\\S"), "\\T|\\A|\\S");
    context.title = "Annual report";
    context.author = "Ann \xe9l\xe8ve";
    context.subject = "";
    EXPECT_EQ(macro_expand(context, "\\T|\\A|\\S"), "Annual report|Ann \xe9l\xe8ve|");
    // A replacement is not expanded again.
    context.title = "\\p";
    EXPECT_EQ(macro_expand(context, "\\T"), "\\p");
}

// \F is everything before the last '/', with no trailing slash, and \f is what follows it; a path
// with no '/' has an empty folder, and a backslash does not split the name.
TEST(MacroExpand, FolderAndFileName) {
    MacroContext context = contextFor(1, 1);
    EXPECT_EQ(macro_expand(context, "\\F|\\f"), "/home/ann/out|report 2026.pdf");
    context.outputPath = "bare.pdf";
    EXPECT_EQ(macro_expand(context, "[\\F]|\\f"), "[]|bare.pdf");
    context.outputPath = "C:\\out\\a.pdf";
    EXPECT_EQ(macro_expand(context, "\\f"), "C:\\out\\a.pdf");
    context.outputPath = "/a.pdf";
    EXPECT_EQ(macro_expand(context, "[\\F]|\\f"), "[]|a.pdf");
}

// The lambda returns one second later on each call, so its results show how many reads were made:
// none for a text without time codes, one shared by both \t in one text, and a fresh one on the
// next call.
TEST(MacroExpand, OneMomentPerText) {
    MacroContext context = contextFor(1, 1);
    int reads = 0;
    context.localTime = [&reads] {
        std::tm t = fixedMoment();
        t.tm_sec += reads++;
        return t;
    };
    EXPECT_EQ(macro_expand(context, "plain"), "plain");
    EXPECT_EQ(reads, 0);
    EXPECT_EQ(macro_expand(context, "\\t \\t"), "08:04:09 08:04:09");
    EXPECT_EQ(macro_expand(context, "\\t"), "08:04:10");
}

// With no clock set, the current local time is used, so only the format is checked:
// day-month-year, then hours, minutes and seconds.
TEST(MacroExpand, SystemClockFormats) {
    MacroContext context = contextFor(1, 1);
    context.localTime = nullptr;
    const std::string expanded = macro_expand(context, "\\D \\t");
    EXPECT_TRUE(std::regex_match(expanded, std::regex(R"(\d\d-\d\d-\d{4} \d\d:\d\d:\d\d)"))) << expanded;
}

// The result is cut at the input's length plus MACRO_EXTRA_ROOM: five 4000-character titles
// overflow it, so the output is all 't' and the trailing |end is lost.
TEST(MacroExpand, ResultStaysWithinItsBound) {
    MacroContext context = contextFor(1, 1);
    context.title = std::string(4000, 't');
    const std::string text = "\\T\\T\\T\\T\\T|end";
    const std::string expanded = macro_expand(context, text);
    EXPECT_EQ(expanded.size(), text.size() + MACRO_EXTRA_ROOM);
    EXPECT_EQ(expanded, std::string(text.size() + MACRO_EXTRA_ROOM, 't'));

    // Each code is 131 characters (\b[, 127 zeros and ]) and turns into 127 digits, so 200 of them
    // shrink the text by 800 and are not cut.
    const std::string wide = "\\b[" + std::string(127, '0') + "]";
    std::string many;
    for (int i = 0; i < 200; ++i) many += wide;
    EXPECT_EQ(macro_expand(context, many).size(), many.size() - 200 * 4);
}

// In a double-byte code page a trail byte 0x5C (or 0x5D) is part of its
// character, never a backslash (or a Bates bracket); in Windows-1252 every
// 0x5C is one.
TEST(MacroExpand, DoubleByteCharactersAreReadWhole) {
    const std::string hyo = "\x95\x5C", so = "\x83\x5C", yo = "\x97\x5C", zo = "\x83\x5D";  // Shift-JIS
    const std::string kou = "\xA5\x5C", kyo = "\xB3\x5C";                                   // Big5
    const std::string sei = "\xD5\x5C";                                                     // GBK
    struct Case {
        int codepage;
        std::string text, expected;
    };
    // Code pages 932, 950 and 936 read two bytes at a time after a lead byte; 1252 reads one byte
    // at a time.
    const Case cases[] = {
        {932, hyo + " \\c|" + so + "\\p|" + yo + "\\n" + hyo, hyo + " 10|" + so + "3|" + yo + "\n" + hyo},
        {950, kou + "\\n" + kyo + "\\p", kou + "\n" + kyo + "3"},
        {936, sei + "\\c" + sei, sei + "10" + sei},
        // A character after the backslash is kept whole, with the backslash.
        {932, "\\" + hyo + "\\p", "\\" + hyo + "3"},
        {932, "\\" + hyo, "\\" + hyo},
        // A Bates bracket ends at a closing bracket of its own; its text is
        // two bytes wide.
        {932, "\\b[" + zo + "]x", "03x"},
        {932, "\\b" + hyo + "01]", "03"},
        // A lead byte at the end has no trail byte.
        {932, "\\p\x95", "3\x95"},
        {1252, "\xE9\\p",
         "\xE9"
         "3"},
    };
    // Setting codepage before the call makes macro_expand keep each lead byte together with the
    // byte that follows it.
    for (const Case& c : cases) {
        MacroContext context = contextFor(3, 10);
        context.codepage = c.codepage;
        EXPECT_EQ(macro_expand(context, c.text), c.expected) << c.codepage << " " << c.text;
    }
    // Read byte by byte, the trail bytes would start codes.
    MacroContext context = contextFor(3, 10);
    // With no code page set, the trail byte and the next backslash form an escaped backslash, so
    // the output holds a lone backslash followed by a literal p, and no page number appears.
    EXPECT_EQ(macro_expand(context, so + "\\p"), "\x83\\p");
}

// The key under which text rendering is looked up is the literal string "textrendering".
TEST(MacroTextRendering, Key) { EXPECT_STREQ(macro_textrendering_key(), "textrendering"); }

}  // namespace
