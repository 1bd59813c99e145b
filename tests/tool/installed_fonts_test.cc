// Text stamps in installed fonts, on plain, encrypted and rewritten inputs:
// a face by its name, Symbol and ZapfDingbats, a standard name in another
// letter case, and Chinese, Japanese and Korean text, as pdffonts, pdftotext,
// pdftoppm and qpdf see them.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <regex>
#include <string>
#include <vector>

#include "support/conformance.h"
#include "support/fixtures.h"
#include "support/tool.h"

namespace {

struct Input {
    const char* name;
    int bits;  // 0: not encrypted
    bool aes;
    bool rewrite;  // cross-reference streams: the rewrite path
};

void PrintTo(const Input& input, std::ostream* out) { *out << input.name; }

const Input kInputs[] = {
    {"plain", 0, false, false},    {"RC4_128", 128, false, false}, {"AES_128", 128, true, false},
    {"AES_256", 256, true, false}, {"rewrite", 0, false, true},
};

struct Stamp {
    const char* text;    // as typed
    const char* font;    // -tff
    const char* shown;   // as pdftotext reads it back
    const char* listed;  // the font as pdffonts names it
};

// Each stamp at its own anchor of the page, in red on top of the content.
const Stamp kStamps[] = {
    {"Hello", "DejaVu Sans", "Hello", "DejaVuSans"},
    {"abc", "fs", "αβχ", "Symbol"},
    {"abc", "ZapfDingbats", "❁❂❃", "ZapfDingbats"},
    {"Lower", "helvetica", "Lower", "NimbusSans-Regular"},
    {"中文", "WenQuanYi Micro Hei", "中文", "WenQuanYi Micro Hei"},
    {"テスト", "Noto Sans CJK JP", "テスト", "Noto Sans CJK JP"},
    {"한국어", "Noto Sans CJK KR", "한국어", "Noto Sans CJK KR"},
};

const char kUser[] = "fontUser";

class InstalledFonts : public ::testing::TestWithParam<Input> {};

TEST_P(InstalledFonts, StampsShowInTheirFonts) {
    const Input& in = GetParam();
    TempDir dir;
    std::string plain = dir.file("plain.pdf"), input = dir.file("in.pdf"), output = dir.file("out.pdf");
    write_fixture_pdf(plain, 2);
    if (in.bits)
        qpdf_encrypt(plain, input, kUser, "fontOwner", in.bits, in.aes);
    else if (in.rewrite)
        qpdf_object_streams(plain, input);
    else
        input = plain;
    std::string password = in.bits ? kUser : "";

    std::vector<std::string> options = {"-n", "all"};
    const char* anchors[] = {"1", "2", "3", "8", "9", "4", "7"};
    for (size_t i = 0; i < std::size(kStamps); i++) {
        for (const char* o : {"-tt", kStamps[i].text, "-tff", kStamps[i].font, "-tp", anchors[i], "-tl", "1"})
            options.push_back(o);
    }
    expect_stamped(input, output, options, password);
    EXPECT_EQ("", check_conformance(input, output, password, !in.rewrite));
    CommandResult check = qpdf_check(output, password);
    EXPECT_EQ(0, check.status) << check.output;

    std::string pw = password.empty() ? "" : " -upw " + shell_quote(password);
    std::string fonts = run_command("pdffonts" + pw + " " + shell_quote(output)).output;
    for (int page = 1; page <= 2; page++) {
        std::string text = page_text(output, page, password);
        for (const Stamp& s : kStamps) EXPECT_NE(std::string::npos, text.find(s.shown)) << s.font << " page " << page;
    }
    for (const Stamp& s : kStamps)
        EXPECT_NE(std::string::npos, fonts.find("\n" + std::string(s.listed) + " ")) << s.listed << "\n" << fonts;
    if (in.bits || in.rewrite) return;

    // Every stamp is drawn: red pixels where pdftotext places its text (that
    // they are the characters' own glyphs, not boxes, InstalledFontGlyphs shows).
    std::vector<PageWords> words = word_boxes(output);
    Raster page = render_page(output, 1, 72);
    ASSERT_FALSE(words.empty());
    ASSERT_GT(page.width, 0);
    for (const Stamp& s : kStamps) {
        ShownRect box = words_box(words[0], s.shown);
        ASSERT_LE(box.x0, box.x1) << s.shown;
        int red = 0;
        for (int y = std::max(0, int(box.y0)); y < std::min(page.height, int(box.y1) + 1); y++)
            for (int x = std::max(0, int(box.x0)); x < std::min(page.width, int(box.x1) + 1); x++)
                red += is_reddish(page.at(x, y)) ? 1 : 0;
        EXPECT_GT(red, 10) << s.font << " at " << to_string(box);
    }
}

INSTANTIATE_TEST_SUITE_P(Inputs, InstalledFonts, ::testing::ValuesIn(kInputs),
                         [](const ::testing::TestParamInfo<Input>& info) { return std::string(info.param.name); });

// Pixels that are red in one raster and not in the other; every pixel when
// the sizes differ.
int red_difference(const Raster& a, const Raster& b) {
    if (a.width != b.width || a.height != b.height) return a.width * a.height + b.width * b.height;
    int count = 0;
    for (int y = 0; y < a.height; y++)
        for (int x = 0; x < a.width; x++) count += is_reddish(a.at(x, y)) != is_reddish(b.at(x, y)) ? 1 : 0;
    return count;
}

// One text stamped alone, large and red at the top left of a page, as
// Poppler and MuPDF draw it.
struct Drawn {
    Raster poppler, mupdf;
};

Drawn draw_stamp(const TempDir& dir, const std::string& input, const std::string& font, const std::string& text) {
    std::string output = dir.file("drawn.pdf");
    expect_stamped(input, output, {"-n", "1", "-tt", text, "-tff", font, "-tfs", "100", "-tp", "1", "-tfc", "255"});
    return {render_page(output, 1, 36), render_page_mupdf(output, 1, 36)};
}

// Glyphs are told apart from missing ones: two characters of a font, each
// stamped alone at the same place, leave ink in Poppler and in MuPDF and look
// different. A missing glyph is a .notdef box, the same for every character
// (Poppler), or nothing at all (MuPDF).
TEST(InstalledFontGlyphs, CharactersAreDrawnWithTheirOwnGlyphs) {
    struct Pair {
        const char* font;
        const char* first;
        const char* second;
    };
    const Pair pairs[] = {
        {"DejaVu Sans", "H", "e"},
        {"fs", "a", "b"},
        {"ZapfDingbats", "a", "b"},
        {"helvetica", "H", "e"},
        {"times-bold", "H", "e"},
        {"COURIER-OBLIQUE", "H", "e"},
        {"WenQuanYi Micro Hei", "中", "文"},
        {"Noto Sans CJK JP", "テ", "ス"},
        {"Noto Sans CJK KR", "한", "국"},
        {"Noto Sans CJK TC", "成", "功"},
        // The euro sign, which Big5's predefined CMap lacks, prints as '?'.
        {"Noto Sans CJK TC", "€", "功"},
    };
    TempDir dir;
    std::string input = dir.file("in.pdf");
    write_fixture_pdf(input, 1);
    for (const Pair& p : pairs) {
        Drawn first = draw_stamp(dir, input, p.font, p.first);
        Drawn second = draw_stamp(dir, input, p.font, p.second);
        for (const Raster* r : {&first.poppler, &second.poppler, &first.mupdf, &second.mupdf})
            EXPECT_GT(find_pixels(*r, is_reddish).count, 40) << p.font << ": no ink";
        EXPECT_GT(red_difference(first.poppler, second.poppler), 40) << p.font << ": the same shape in Poppler";
        EXPECT_GT(red_difference(first.mupdf, second.mupdf), 40) << p.font << ": the same shape in MuPDF";
    }
}

// Text stamped in an installed font, read back by pdftotext.
std::string stamped_text(const TempDir& dir, const std::vector<std::string>& options) {
    std::string input = dir.file("in.pdf"), output = dir.file("out.pdf");
    write_fixture_pdf(input, 1);
    std::vector<std::string> all = {"-n", "all"};
    all.insert(all.end(), options.begin(), options.end());
    expect_stamped(input, output, all);
    return page_text(output, 1);
}

// In Shift-JIS and Big5 the trail byte of many characters is 0x5C, the
// backslash: the codes after them are still expanded.
TEST(InstalledFontText, CodesAfterCharactersWhoseTrailByteIsABackslash) {
    TempDir dir;
    EXPECT_EQ("表 1 ソ1 予\n次 能x",
              trimmed(stamped_text(dir, {"-tt", "表 \\c ソ\\p 予\\n次 能x", "-tff", "Noto Sans CJK JP"})));
    EXPECT_EQ("成功\n第1頁 許01",
              trimmed(stamped_text(dir, {"-tt", "成功\\n第\\p頁 許\\b[01]", "-tff", "Noto Sans CJK TC"})));
}

std::string without_blanks(const std::string& text) {
    std::string out;
    for (char c : text)
        if (c != ' ' && c != '\n' && c != '\f') out += c;
    return out;
}

// A line without a blank to break at ends at its last character that fits;
// the rest follows on the next lines, in every script.
TEST(InstalledFontText, LongTextWithoutBlanksKeepsEveryCharacter) {
    TempDir dir;
    std::string chinese;
    for (int i = 0; i < 40; i++) chinese += "中文";
    std::string text = stamped_text(dir, {"-tt", chinese, "-tff", "WenQuanYi Micro Hei", "-tfs", "30"});
    EXPECT_EQ(chinese, without_blanks(text));
    EXPECT_GE(std::count(text.begin(), text.end(), '\n'), 9) << text;
    std::string latin(60, 'W');
    EXPECT_EQ(latin, without_blanks(stamped_text(dir, {"-tt", latin, "-tfs", "30"})));
}

// Characters of a font's code page that its predefined CMap cannot show print
// as '?', as the characters the code page lacks do.
TEST(InstalledFontText, CharactersTheCMapCannotShowPrintAsQuestionMarks) {
    struct Case {
        const char* font;
        const char* text;
        const char* shown;
    };
    const Case cases[] = {
        {"WenQuanYi Micro Hei", "中€文", "中？文"},         // GBK 80
        {"Noto Sans CJK KR", "한€®ㅤ국", "한???국"},  // Unified Hangul A2E6, A2E7, A4D4
        {"Noto Sans CJK TC", "成€ˉ功", "成??功"},           // Big5 A3E1, A3BC
        {"Noto Sans CJK JP", "テ\uE000ス", "テ?ス"},        // Shift-JIS F040, a private character
    };
    TempDir dir;
    for (const Case& c : cases)
        EXPECT_EQ(c.shown, trimmed(stamped_text(dir, {"-tt", c.text, "-tff", c.font}))) << c.font;
}

// The standard font names in any letter case are the installed faces of their
// family and style, with the same widths as the standard font spelt exactly,
// written under the installed face's own name (or, for Symbol and
// ZapfDingbats, the standard name itself), so that Poppler and MuPDF draw the
// same face as for the exact spelling.
TEST(InstalledFontText, StandardNamesInAnyLetterCase) {
    const char* names[] = {"Times-Roman", "Times-Bold",     "Times-Italic",      "Times-BoldItalic",
                           "Courier",     "Courier-Bold",   "Courier-Oblique",   "Courier-BoldOblique",
                           "Helvetica",   "Helvetica-Bold", "Helvetica-Oblique", "Helvetica-BoldOblique",
                           "Symbol",      "ZapfDingbats"};
    TempDir dir;
    std::string input = dir.file("in.pdf");
    write_fixture_pdf(input, 1);
    struct Stamped {
        double width = -1;
        std::string listed;  // the font's name as pdffonts lists it
        Drawn drawn;
    };
    auto stamp_in = [&](const std::string& font) {
        std::string output = dir.file("names.pdf");
        expect_stamped(input, output, {"-n", "all", "-tt", "Wallaby", "-tff", font, "-tfs", "30", "-tp", "1"});
        Stamped s;
        std::string fonts = run_command("pdffonts " + shell_quote(output)).output;
        size_t row = fonts.rfind("---\n");
        if (row != std::string::npos) s.listed = fonts.substr(row + 4, fonts.find(' ', row + 4) - row - 4);
        std::vector<PageWords> words = word_boxes(output);
        if (!words.empty() && !words[0].words.empty()) s.width = words[0].words[0].x1 - words[0].words[0].x0;
        s.drawn = draw_stamp(dir, input, font, "Wallaby");
        return s;
    };
    for (const char* name : names) {
        std::string lower = name, upper = name;
        for (char& c : lower) c = char(std::tolower((unsigned char)c));
        for (char& c : upper) c = char(std::toupper((unsigned char)c));
        Stamped exact = stamp_in(name);
        EXPECT_GT(exact.width, 0) << name;
        EXPECT_EQ(name, exact.listed) << "spelt exactly, the standard name stays";
        int ink = find_pixels(exact.drawn.poppler, is_reddish).count;
        EXPECT_GT(ink, 100) << name;
        bool symbolic = std::string(name) == "Symbol" || std::string(name) == "ZapfDingbats";
        for (const std::string& other : {lower, upper}) {
            Stamped s = stamp_in(other);
            EXPECT_NEAR(exact.width, s.width, 0.5) << other;
            if (symbolic)
                EXPECT_EQ(name, s.listed) << other;
            else
                EXPECT_TRUE(s.listed != other && !s.listed.empty() &&
                            s.listed.find_first_of(" ()<>[]{}/%") == std::string::npos)
                    << other << " is listed as \"" << s.listed << "\"";
            EXPECT_LE(red_difference(exact.drawn.poppler, s.drawn.poppler), ink / 50) << other << " in Poppler";
            EXPECT_LE(red_difference(exact.drawn.mupdf, s.drawn.mupdf), ink / 50) << other << " in MuPDF";
        }
    }
}

// A face asked for by its full name and a serif face are drawn as such: Poppler
// finds the face by the name written, MuPDF, which draws no installed font,
// takes a serif stand-in by the flags.
TEST(InstalledFontText, FacesAreNamedSoThatReadersFindThem) {
    const struct {
        const char* face;
        const char* file;  // the font file Poppler draws with
        bool serif;
    } cases[] = {
        {"DejaVu Serif Bold", "DejaVuSerif-Bold.ttf", true},
        {"DejaVu Serif", "DejaVuSerif.ttf", true},
        {"DejaVu Sans", "DejaVuSans.ttf", false},
        {"Times New Roman", "LiberationSerif-Regular.ttf", true},
        {"times-bold", "NimbusRoman-Bold.", true},
    };
    TempDir dir;
    std::string input = dir.file("in.pdf");
    write_fixture_pdf(input, 1);
    for (const auto& c : cases) {
        std::string output = dir.file("face.pdf");
        expect_stamped(input, output, {"-n", "all", "-tt", "Face", "-tff", c.face, "-tl", "1"});
        std::string substitutes = run_command("pdffonts -subst " + shell_quote(output)).output;
        EXPECT_NE(std::string::npos, substitutes.find("/" + std::string(c.file))) << c.face << "\n" << substitutes;
        std::string objects = run_command("qpdf --qdf --object-streams=disable " + shell_quote(output) + " -").output;
        std::smatch flags;
        ASSERT_TRUE(std::regex_search(objects, flags, std::regex("/Flags (\\d+)"))) << c.face;
        EXPECT_EQ(c.serif, (std::stoi(flags[1]) & 2) != 0) << c.face << " /Flags " << flags[1];
    }
}

}  // namespace
