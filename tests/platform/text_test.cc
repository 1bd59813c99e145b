/*
 * Tests the text conversions: UTF-8 and UTF-16 in either byte order into Windows-1252, UTF-8 into
 * the CJK code pages, reading one character of a code page back, and checking UTF-8. Table-driven
 * cases pair an input with the bytes expected. Characters with no code in the target and malformed
 * sequences each become one '?', while control characters and NUL pass through.
 */
#include <gtest/gtest.h>

#include <vector>

#include "platform/text.h"

namespace {

// A named UTF-8 input and the Windows-1252 bytes it must become.
struct Case {
    const char* name;
    std::string utf8;
    std::string cp1252;
};

TEST(Utf8ToCp1252, ConvertsCharacterByCharacter) {
    // Each malformed or unmappable sequence becomes a single '?', including a lead byte cut off at
    // the end.
    const Case cases[] = {
        {"ascii", "Hello, world", "Hello, world"},
        {"latin and punctuation", "Caf\xC3\xA9 \xE2\x80\x93 10 \xE2\x82\xAC", "Caf\xE9 \x96 10 \x80"},
        {"quotes and ellipsis", "\xE2\x80\x9Cok\xE2\x80\x9D\xE2\x80\xA6", "\x93ok\x94\x85"},
        {"unmappable cjk",
         "a\xE4\xB8\xAD"
         "b",
         "a?b"},
        {"unmappable emoji", "\xF0\x9F\x98\x80!", "?!"},
        {"mixed unmappable", "\xC3\xBC\xE2\x86\x92\xC3\x9F", "\xFC?\xDF"},
        {"lone continuation byte",
         "a\x80"
         "b",
         "a?b"},
        {"cut sequence at end", "ab\xC3", "ab?"},
        {"invalid lead byte",
         "\xFF"
         "x",
         "?x"},
        {"empty", "", ""},
    };
    for (const Case& c : cases) EXPECT_EQ(platform::utf8_to_cp1252(c.utf8), c.cp1252) << c.name;
}

TEST(Utf8ToCp1252, KeepsControlCharactersAndNul) {
    // The length argument keeps the NUL, where the C-string constructor would stop at it.
    std::string text("a\nb\0c", 5);
    EXPECT_EQ(platform::utf8_to_cp1252(text), text);
}

// UTF-16 code units written little-endian; the big-endian case swaps each pair.
std::string utf16le(const std::vector<uint16_t>& units) {
    // Low byte first for each unit, so 0x20AC gives AC and then 20.
    std::string bytes;
    for (uint16_t u : units) {
        bytes += char(u & 0xFF);
        bytes += char(u >> 8);
    }
    return bytes;
}

std::string swapped_pairs(std::string bytes) {
    // A lone last byte stays where it is, so the odd-length case reaches the big-endian run with
    // its stray byte too.
    for (size_t i = 0; i + 1 < bytes.size(); i += 2) std::swap(bytes[i], bytes[i + 1]);
    return bytes;
}

TEST(Utf16ToCp1252, ConvertsCharacterByCharacter) {
    struct Utf16Case {
        const char* name;
        std::string utf16le;
        std::string cp1252;
    };
    const Utf16Case cases[] = {
        {"ascii and line ends", utf16le({'A', 'b', '\r', '\n', 'c'}), "Ab\r\nc"},
        {"latin, euro and dash", utf16le({0xE9, 0x20AC, 0x2013}), "\xE9\x80\x96"},
        {"unmappable cjk", utf16le({'a', 0x4E2D, 'b'}), "a?b"},
        {"surrogate pair is one character", utf16le({0xD83D, 0xDE00, '!'}), "?!"},
        {"lone high surrogate", utf16le({0xD83D, 'x'}), "?x"},
        {"lone low surrogate", utf16le({'x', 0xDE00}), "x?"},
        {"high surrogate at the end", utf16le({'x', 0xD83D}), "x?"},
        {"nul is a character", utf16le({'a', 0, 'b'}), std::string("a\0b", 3)},
        {"odd last byte", utf16le({'o', 'k'}) + "z", "ok?"},
        {"empty", "", ""},
    };
    for (const Utf16Case& c : cases) {
        // Each case runs little-endian, then on the swapped bytes with the big-endian flag, and
        // expects the same output.
        EXPECT_EQ(platform::utf16_to_cp1252(c.utf16le, false), c.cp1252) << c.name;
        std::string be = swapped_pairs(c.utf16le);
        EXPECT_EQ(platform::utf16_to_cp1252(be, true), c.cp1252) << c.name << " (big-endian)";
    }
}

}  // namespace

namespace {

// A code page number, a UTF-8 input and the bytes expected in that page.
struct CodePageCase {
    int codepage;
    const char* utf8;
    std::string bytes;
};

TEST(Utf8ToCodepage, ConvertsIntoTheCjkCodePages) {
    const CodePageCase cases[] = {
        {936, "\xE4\xB8\xAD\xE6\x96\x87", "\xD6\xD0\xCE\xC4"},                      // 中文
        {950, "\xE4\xB8\xAD\xE6\x96\x87", "\xA4\xA4\xA4\xE5"},                      // 中文
        {932, "\xE3\x83\x86\xE3\x82\xB9\xE3\x83\x88", "\x83\x65\x83\x58\x83\x67"},  // テスト
        {949, "\xED\x95\x9C\xEA\xB5\xAD\xEC\x96\xB4", "\xC7\xD1\xB1\xB9\xBE\xEE"},  // 한국어
        {932, "A1 \xED\x95\x9C!", "A1 ?!"},                                         // Hangul has no Shift-JIS code
        {950, "\xE4\xB8\xAD\x80z", "\xA4\xA4?z"},                                   // a broken sequence
        {1252, "\xC3\xA9\xE4\xB8\xAD", "\xE9?"},
        {437, "\xC3\xA9", "\xE9"},  // another code page is taken as 1252
        {936, "/out/a b.pdf", "/out/a b.pdf"},
        {1252, "", ""},
    };
    for (const CodePageCase& c : cases)
        EXPECT_EQ(c.bytes, platform::utf8_to_codepage(c.utf8, c.codepage)) << c.codepage << " " << c.utf8;
}

TEST(Utf8ToCodepage, CharactersOfTheCodePagesReadBack) {
    // The code-page calls take unsigned bytes with an explicit length.
    auto bytes = [](const char* text) { return reinterpret_cast<const unsigned char*>(text); };
    // Length counts the bytes of one character: 2 for a lead byte with its trail byte, and 1 in
    // single-byte pages such as 1252, even for bytes that are lead bytes in 949.
    EXPECT_EQ(2u, platform::codepage_char_length(932, bytes("\x83\x65"), 2));
    EXPECT_EQ(1u, platform::codepage_char_length(932, bytes("\xB1\x65"), 2)) << "half-width katakana";
    EXPECT_EQ(1u, platform::codepage_char_length(936, bytes("\xD6"), 1)) << "a lead byte at the end";
    EXPECT_EQ(2u, platform::codepage_char_length(949, bytes("\xC7\xD1"), 2));
    EXPECT_EQ(1u, platform::codepage_char_length(1252, bytes("\xC7\xD1"), 2));
    // The results are Unicode code points, and 0 means the bytes form no character.
    EXPECT_EQ(0x4E2Du, platform::codepage_char_to_unicode(936, bytes("\xD6\xD0"), 2));
    EXPECT_EQ(0x30C6u, platform::codepage_char_to_unicode(932, bytes("\x83\x65"), 2));
    EXPECT_EQ(0xFF71u, platform::codepage_char_to_unicode(932, bytes("\xB1"), 1));
    EXPECT_EQ(0xD55Cu, platform::codepage_char_to_unicode(949, bytes("\xC7\xD1"), 2));
    EXPECT_EQ(0x20ACu, platform::codepage_char_to_unicode(1252, bytes("\x80"), 1));
    EXPECT_EQ(0u, platform::codepage_char_to_unicode(932, bytes("\x83"), 1)) << "a lead byte alone";
    EXPECT_EQ(0u, platform::codepage_char_to_unicode(1252, bytes("\x81"), 1)) << "no character";
}

TEST(IsUtf8, AcceptsOnlyWellFormedSequences) {
    // Besides cut and stray bytes, overlong forms, surrogates and anything above U+10FFFF must be
    // refused, while the highest valid code points are accepted.
    const std::pair<std::string, bool> cases[] = {
        {"", true},
        {"plain ascii\r\n", true},
        {"caf\xC3\xA9 \xE2\x82\xAC \xE4\xB8\xAD \xF0\x9F\x98\x80", true},
        {"\xED\x9F\xBF \xEE\x80\x80 \xF4\x8F\xBF\xBF", true},  // just below the surrogates, private use, U+10FFFF
        {"caf\xE9", false},                                    // Windows-1252
        {"\x80", false},                                       // a stray continuation byte
        {"\xC3", false},                                       // cut at the end
        {"\xE4\xB8", false},
        {"\xC3x", false},
        {"\xC0\xAF", false},  // overlong
        {"\xE0\x80\xAF", false},
        {"\xF0\x80\x80\xAF", false},
        {"\xED\xA0\x80", false},      // a surrogate
        {"\xF4\x90\x80\x80", false},  // above U+10FFFF
        {"\xF5\x80\x80\x80", false},
        {"\xFF", false},
    };
    // The bytes themselves are printed when a case fails.
    for (const auto& [bytes, valid] : cases) EXPECT_EQ(valid, platform::is_utf8(bytes)) << bytes;
}

}  // namespace
