// Installed fonts by face name: which match counts, the character set of the
// font found, and the font data and single tables read from it. The fonts are
// those of the Debian packages that scripts/install-deps installs.
#include "platform/host_fonts.h"

#include <gtest/gtest.h>

#include <string>

#include "support/fixtures.h"
#include "support/sfnt_fixture.h"

namespace {

// Keeps what follows the last '/', or the whole path when there is none, because npos + 1 wraps to
// 0; "/usr/share/fonts/a.ttf" gives "a.ttf".
std::string base_name(const std::string& path) { return path.substr(path.rfind('/') + 1); }

// The result of one lookup. file holds only the base name, so expectations don't depend on where
// fonts are installed, and charset stays -1 when nothing was found.
struct Selection {
    bool ok = false;
    std::string file;
    int index = 0;
    int charset = -1;
};

// Uses a fresh HostFont for each call, so no earlier selection can affect the result; file, index
// and charset are read only after select succeeds.
Selection select(const std::string& face, bool bold = false, bool italic = false) {
    platform::HostFont font;
    Selection s;
    s.ok = font.select(face, bold, italic);
    if (s.ok) {
        s.file = base_name(font.file());
        s.index = font.faceIndex();
        s.charset = font.charset();
    }
    return s;
}

// Each case gives a face with bold and italic flags, and the file and face index it must resolve
// to. A null file means select must fail, as the generic names sans-serif and Monospace and the
// empty name are expected to.
TEST(HostFonts, FaceNamesAndTheirAliasesAnswerButTheLastResortDoesNot) {
    struct Case {
        const char* face;
        bool bold, italic;
        const char* file;  // nullptr: not available
        int index;
    };
    const Case cases[] = {
        {"DejaVu Sans", false, false, "DejaVuSans.ttf", 0},
        {"dejavu sans", false, false, "DejaVuSans.ttf", 0},
        {"DejaVu Sans", true, false, "DejaVuSans-Bold.ttf", 0},
        {"Liberation Sans", true, true, "LiberationSans-BoldItalic.ttf", 0},
        {"Arial", false, false, "LiberationSans-Regular.ttf", 0},
        {"Times New Roman", false, true, "LiberationSerif-Italic.ttf", 0},
        {"helvetica", false, false, "NimbusSans-Regular.otf", 0},
        {"Symbol", false, false, "StandardSymbolsPS.otf", 0},
        {"ZapfDingbats", false, false, "D050000L.otf", 0},
        {"zapfdingbats", false, false, "D050000L.otf", 0},
        // A standard font name in any letter case is its family and style.
        {"times-roman", false, false, "NimbusRoman-Regular.otf", 0},
        {"TIMES-BOLDITALIC", false, false, "NimbusRoman-BoldItalic.otf", 0},
        {"Times-Italic", false, false, "NimbusRoman-Italic.otf", 0},
        {"courier-bold", false, false, "NimbusMonoPS-Bold.otf", 0},
        {"COURIER-OBLIQUE", false, false, "NimbusMonoPS-Italic.otf", 0},
        {"Helvetica-BoldOblique", false, false, "NimbusSans-BoldItalic.otf", 0},
        {"helvetica-bold", false, true, "NimbusSans-BoldItalic.otf", 0},
        {"DejaVu Sans Bold", false, false, "DejaVuSans-Bold.ttf", 0},
        {"DejaVuSans-Bold", false, false, "DejaVuSans-Bold.ttf", 0},
        {"WenQuanYi Micro Hei", false, false, "wqy-microhei.ttc", 0},
        {"Noto Sans CJK KR", false, false, "NotoSansCJK-Regular.ttc", 1},
        {"NoSuchFontXyz", false, false, nullptr, 0},
        {"sans-serif", false, false, nullptr, 0},
        {"Monospace", false, false, nullptr, 0},
        {"", false, false, nullptr, 0},
    };
    for (const Case& c : cases) {
        Selection s = select(c.face, c.bold, c.italic);
        // Checks found or not found first; the message shows what was picked when a face expected
        // to fail succeeds.
        EXPECT_EQ(c.file != nullptr, s.ok) << c.face << " found " << s.file;
        // File and index are compared only when both sides have a font, so a missing font is
        // reported once rather than three times.
        if (!c.file || !s.ok) continue;
        EXPECT_EQ(c.file, s.file) << c.face;
        // The index is the face's position inside a collection file, such as 1 for the Korean
        // member of the Noto CJK collection.
        EXPECT_EQ(c.index, s.index) << c.face;
    }
}

TEST(HostFonts, CharacterSetOfTheFontFound) {
    const std::pair<const char*, int> cases[] = {
        {"DejaVu Sans", platform::kCharsetAnsi},           {"Symbol", platform::kCharsetAnsi},
        {"WenQuanYi Micro Hei", platform::kCharsetGb2312}, {"Noto Sans CJK JP", platform::kCharsetShiftJis},
        {"Noto Sans CJK KR", platform::kCharsetHangeul},   {"Noto Sans CJK SC", platform::kCharsetGb2312},
        {"Noto Sans CJK TC", platform::kCharsetBig5},      {"Noto Sans Mono CJK HK", platform::kCharsetBig5},
    };
    for (auto [face, charset] : cases) {
        Selection s = select(face);
        // Stops at the first face that is not installed, since its charset would stay -1 and tell
        // nothing.
        ASSERT_TRUE(s.ok) << face;
        EXPECT_EQ(charset, s.charset) << face;
    }
}

TEST(HostFonts, CjkCharsetRule) {
    // Sets bits 17 to 20, which in the OpenType OS/2 code page field stand for Japanese,
    // simplified Chinese, Korean and traditional Chinese.
    const uint32_t all = 0xF << 17;
    struct Case {
        const char* what;
        uint32_t pages;
        std::vector<std::string> families, langs;
        int charset;
    };
    const Case cases[] = {
        {"no CJK code page", 0x1, {"Sans"}, {"en"}, platform::kCharsetAnsi},
        {"only Japanese", 1u << 17, {"Gothic"}, {"en"}, platform::kCharsetShiftJis},
        {"only Korean", 1u << 19, {"Gothic"}, {}, platform::kCharsetHangeul},
        {"all, named JP", all, {"Noto Sans CJK JP"}, {"en"}, platform::kCharsetShiftJis},
        {"all, named KR", all, {"Source Han Sans KR"}, {"en"}, platform::kCharsetHangeul},
        {"all, named HK", all, {"Noto Sans Mono CJK HK"}, {"en"}, platform::kCharsetBig5},
        {"name of a set not covered", 1u << 18 | 1u << 19, {"Noto Sans CJK TC"}, {"en"}, platform::kCharsetGb2312},
        {"all, a Japanese family name", all, {"Gothic", "ゴシック"}, {"en", "ja"}, platform::kCharsetShiftJis},
        {"both Chinese family names", all, {"Hei", "黑", "黑"}, {"en", "zh-tw", "zh-cn"}, platform::kCharsetGb2312},
        {"no hint", 1u << 17 | 1u << 19, {"Pan"}, {"en"}, platform::kCharsetShiftJis},
    };
    // As the cases expect: a single CJK bit decides alone. With several bits, a region in the
    // family name picks its set only if that set's bit is present. Otherwise a family name in a
    // CJK language decides. With no hint, Japanese comes before Korean.
    for (const Case& c : cases)
        EXPECT_EQ(c.charset, platform::host_cjk_charset(c.pages, c.families, c.langs)) << c.what;
}

TEST(HostFonts, WholeFontAndTablesAreReadWithinTheirBounds) {
    platform::HostFont font;
    ASSERT_TRUE(font.select("DejaVu Sans", false, false));
    std::string file = read_file(font.file());
    // With tag 0 and no buffer, data returns the size of the whole font without copying anything.
    long size = font.data(0, 0, nullptr, 0);
    ASSERT_EQ(long(file.size()), size);
    std::string whole(size_t(size), '\0');
    // Tag 0 copies the whole font, and for a single-font file this must equal the file byte for
    // byte.
    ASSERT_EQ(size, font.data(0, 0, &whole[0], whole.size()));
    EXPECT_EQ(file, whole) << "a single font is its file";
    const uint32_t head = platform::host_font_tag("head");
    // The head table is 54 bytes, so a size query from offset 50 gives the 4 bytes left (54 - 50).
    EXPECT_EQ(54, font.data(head, 0, nullptr, 0));
    EXPECT_EQ(4, font.data(head, 50, nullptr, 0));
    char units[2];
    // Offset 18 of head holds the units per em as a big-endian 16-bit value, 2048 for this font.
    ASSERT_EQ(2, font.data(head, 18, units, 2));
    EXPECT_EQ(2048, uint8_t(units[0]) << 8 | uint8_t(units[1]));
    char buffer[8];
    EXPECT_EQ(-1, font.data(head, 50, buffer, 8)) << "a read past the table's end";
    // Offset 55 lies past the 54-byte table, so even a size query fails.
    EXPECT_EQ(-1, font.data(head, 55, nullptr, 0));
    EXPECT_EQ(-1, font.data(platform::host_font_tag("CFF "), 0, nullptr, 0)) << "no such table";
    platform::HostFont none;
    EXPECT_EQ(-1, none.data(0, 0, nullptr, 0)) << "no font selected";
}

// The face comes from a collection file, so data must return a self-contained font built from that
// member rather than the collection file.
TEST(HostFonts, CollectionMemberIsRebuiltAsAStandaloneFont) {
    platform::HostFont font;
    ASSERT_TRUE(font.select("Noto Sans CJK KR", false, false));
    long size = font.data(0, 0, nullptr, 0);
    // Twelve bytes is the sfnt header alone, so anything larger has room for at least one table
    // record.
    ASSERT_GT(size, 12);
    std::string whole(size_t(size), '\0');
    ASSERT_EQ(size, font.data(0, 0, &whole[0], whole.size()));
    // OTTO marks an sfnt whose outlines are CFF.
    EXPECT_EQ("OTTO", whole.substr(0, 4));
    // Every table of the standalone font lies inside it.
    for (uint16_t i = 0; i < get16(whole, 4); i++) {
        // Records of 16 bytes follow the 12-byte header; bytes 8 and 12 of each hold the table's
        // offset and length, and their sum must not pass the end.
        size_t at = 12 + 16 * size_t(i);
        EXPECT_LE(uint64_t(get32(whole, at + 8)) + get32(whole, at + 12), whole.size());
        // Each table in the rebuilt font must start on a 4-byte boundary.
        EXPECT_EQ(0u, get32(whole, at + 8) % 4);
    }
    // The CFF table of this CJK font is large, so a size above a million bytes shows it was
    // carried over whole.
    EXPECT_GT(font.data(platform::host_font_tag("CFF "), 0, nullptr, 0), 1000000);
}

// Builds a two-member collection in memory from fixture fonts that differ only in full name, so
// each extracted member can be compared byte for byte with its source.
TEST(HostFonts, CollectionMembersFromBytes) {
    SfntSpec second;
    second.full_name = "Second";
    std::string a = make_sfnt(SfntSpec{}), b = make_sfnt(second);
    std::string ttc = make_collection({a, b});
    auto member = [&ttc](int index, size_t size) {
        std::vector<uint8_t> m =
            platform::host_font_collection_member(reinterpret_cast<const uint8_t*>(ttc.data()), size, index);
        return std::string(m.begin(), m.end());
    };
    EXPECT_EQ(b, member(1, ttc.size())) << "the member's tables at offsets of its own";
    EXPECT_EQ(a, member(0, ttc.size()));
    EXPECT_EQ("", member(2, ttc.size())) << "no such member";
    EXPECT_EQ("", member(-1, ttc.size()));
    // Dropping the last 8 bytes leaves the second member's last table reaching past the data, so
    // even a valid index fails.
    EXPECT_EQ("", member(1, ttc.size() - 8)) << "a table beyond the data";
    // Ten bytes can't hold the collection header, so even index 0 fails.
    EXPECT_EQ("", member(0, 10));
    std::vector<uint8_t> plain =
        platform::host_font_collection_member(reinterpret_cast<const uint8_t*>(a.data()), a.size(), 0);
    EXPECT_TRUE(plain.empty()) << "not a collection";
}

}  // namespace
