// Text stamps in installed fonts, on plain, encrypted and rewritten inputs:
// a face by its name, Symbol and ZapfDingbats, a standard name in another
// letter case, and Chinese, Japanese and Korean text, as pdffonts, pdftotext,
// pdftoppm and qpdf see them.
#include <gtest/gtest.h>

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
    {"Hello", "DejaVu Sans", "Hello", "DejaVu Sans"},
    {"abc", "fs", "αβχ", "Symbol"},
    {"abc", "ZapfDingbats", "❁❂❃", "ZapfDingbats"},
    {"Lower", "helvetica", "Lower", "helvetica"},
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

    // Every stamp is drawn: red pixels where pdftotext places its text.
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

}  // namespace
