#include "stamping/text_renderer.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <regex>
#include <string>
#include <vector>

#include "pdfgen/drawing_fixtures.h"
#include "pdfgen/fonts/font_lookup.h"
#include "stamping/render_fixtures.h"
#include "stamping/stamp_document.h"
#include "support/fixtures.h"
#include "support/made_inputs.h"

using namespace render_fixtures;

namespace {

// An open page 100 points wide with Courier (every glyph 600/1000 em wide,
// so 6 points at size 10) as font 0.
class Layout : public PageTest {
protected:
    void SetUp() override {
        PageTest::SetUp();
        h->page.place_width = 100;
        h->page.place_height = 200;
        font = font_findfont(h, "Courier", "host", 0);
        ASSERT_EQ(0, font);
    }
    TextLayout lay(const std::string& text, int boxWidth = -1, int boxHeight = -1, int wordBreak = 1) {
        TextLayout layout;
        layoutTextLines(h, font, 10, boxWidth, boxHeight, wordBreak, text, layout);
        return layout;
    }
    int font = -1;
};

TEST(StampBase14, CodesIgnoreLetterCase) {
    EXPECT_EQ(100, stamp_base14_code("Times-Roman"));
    EXPECT_EQ(303, stamp_base14_code("helvetica-boldoblique"));
    EXPECT_EQ(203, stamp_base14_code("COURIER-BOLDOBLIQUE"));
    EXPECT_EQ(400, stamp_base14_code("Symbol"));
    EXPECT_EQ(500, stamp_base14_code("ZapfDingbats"));
    EXPECT_EQ(0, stamp_base14_code("Arial"));
    EXPECT_EQ(0, stamp_base14_code(""));
    EXPECT_EQ(0, stamp_base14_code("Helvetica "));
}

TEST_F(Layout, LineFeedsBreakLines) {
    TextLayout l = lay("ab\ncde");
    EXPECT_EQ((std::vector<std::string>{"ab", "cde"}), l.lines);
    EXPECT_EQ((std::vector<int>{12, 18}), l.widths);
    EXPECT_EQ(18, l.widest);
    EXPECT_EQ((std::vector<std::string>{"a"}), lay("a\n").lines);
    EXPECT_EQ((std::vector<std::string>{"a", "", "b"}), lay("a\n\nb").lines);
    EXPECT_TRUE(lay("").lines.empty());
}

// Lines of a CJK font break between characters, never inside a lead and
// trail byte pair, and are measured character by character.
TEST_F(Layout, CjkTextBreaksBetweenCharacters) {
    int wqy = font_load_host_font(h, "WenQuanYi Micro Hei", 0);
    ASSERT_GE(wqy, 0);
    // 中文中文中 in GBK: every character 10 points wide at size 10.
    std::string text = "\xD6\xD0\xCE\xC4\xD6\xD0\xCE\xC4\xD6\xD0";
    TextLayout l;
    layoutTextLines(h, wqy, 10, 25, -1, 0, text, l);
    EXPECT_EQ((std::vector<std::string>{"\xD6\xD0\xCE\xC4", "\xD6\xD0\xCE\xC4", "\xD6\xD0"}), l.lines);
    EXPECT_EQ((std::vector<int>{20, 20, 10}), l.widths);
    // A blank is never a trail byte: word breaks still fall on blanks.
    layoutTextLines(h, wqy, 10, 30, -1, 1, "\xD6\xD0 \xCE\xC4\xD6\xD0", l);
    EXPECT_EQ((std::vector<std::string>{"\xD6\xD0", " \xCE\xC4\xD6\xD0"}), l.lines);
    // With word break, text without blanks breaks between characters too,
    // at the box and at the page width, and keeps every character.
    layoutTextLines(h, wqy, 10, 25, -1, 1, text, l);
    EXPECT_EQ((std::vector<std::string>{"\xD6\xD0\xCE\xC4", "\xD6\xD0\xCE\xC4", "\xD6\xD0"}), l.lines);
    std::string long_text;
    for (int i = 0; i < 12; i++) long_text += "\xD6\xD0";
    layoutTextLines(h, wqy, 10, -1, -1, 1, long_text, l);
    EXPECT_EQ((std::vector<std::string>{long_text.substr(0, 18), long_text.substr(18)}), l.lines);
}

TEST_F(Layout, PageWidthBreaksAtTheLastBlank) {
    // 98 points hold 16 characters.
    TextLayout l = lay("aaaa bbbb cccc dddd eeee");
    ASSERT_EQ(2u, l.lines.size());
    EXPECT_EQ("aaaa bbbb cccc", l.lines[0]);
    EXPECT_EQ("dddd eeee", l.lines[1]);
    // A blank only at the first index is not a break point.
    l = lay(" aaaaaaaaaaaaaaaaaaaa", -1, -1, 0);
    EXPECT_EQ(" aaaaaaaaaaaaaaa", l.lines[0]);
    EXPECT_EQ("aaaaa", l.lines[1]);
}

TEST_F(Layout, BoxWidthKeepsTheBlankForTheNextLine) {
    TextLayout l = lay("abc defg", 40);
    EXPECT_EQ((std::vector<std::string>{"abc", " defg"}), l.lines);
}

// A line without a blank to break at ends at its last character that fits,
// with or without word break, and the next line goes on from there.
TEST_F(Layout, AWordLongerThanTheSpaceGoesOnOnTheNextLine) {
    for (int wordBreak : {0, 1}) {
        EXPECT_EQ((std::vector<std::string>{"abcde", "fghij", " xyz"}), lay("abcdefghij xyz", 30, -1, wordBreak).lines)
            << wordBreak;
        // 98 points of page hold 16 characters.
        EXPECT_EQ((std::vector<std::string>{std::string(16, 'a'), "aaaa"}),
                  lay(std::string(20, 'a'), -1, -1, wordBreak).lines)
            << wordBreak;
    }
}

// A character wider than the space has a line of its own.
TEST_F(Layout, ACharacterWiderThanTheSpaceHasALineOfItsOwn) {
    const std::vector<std::string> each = {"a", "b", "c"};
    for (int wordBreak : {0, 1}) {
        EXPECT_EQ(each, lay("abc", 5, -1, wordBreak).lines) << wordBreak;
        EXPECT_EQ((std::vector<std::string>{"a", "b"}), lay("abc", 5, 25, wordBreak).lines) << wordBreak;
    }
    h->page.place_width = 4;
    TextLayout l = lay("abc", -1, -1, 1);
    EXPECT_EQ(each, l.lines);
    EXPECT_EQ((std::vector<int>{6, 6, 6}), l.widths);
}

TEST_F(Layout, BoxHeightLimitsTheLines) {
    EXPECT_EQ(2u, lay("a\nb\nc", -1, 25).lines.size());
    // A box lower than the font size holds no line.
    EXPECT_TRUE(lay("a\nb", -1, 9).lines.empty());
    EXPECT_TRUE(lay("abc", 100, 5).lines.empty());
}

TEST_F(Layout, CentreAndRightPadWithBlanks) {
    TextLayout l = lay("aaaaaaaaaaaaaaa\naaaaaa");  // 90 and 36 points
    TextLayout right = l;
    justifyTextLines(h, font, 10, 90, false, true, right);
    EXPECT_EQ(l.lines[0], right.lines[0]);
    // The gap is 54 points: 8 blanks (48) stay below it, 9 (54) do not.
    EXPECT_EQ(std::string(8, ' ') + "aaaaaa", right.lines[1]);
    TextLayout centre = l;
    justifyTextLines(h, font, 10, 90, true, true, centre);
    EXPECT_EQ(std::string(4, ' ') + "aaaaaa", centre.lines[1]);
    TextLayout left = l;
    justifyTextLines(h, font, 10, 90, false, false, left);
    EXPECT_EQ(l.lines, left.lines);
    // Padding grows the line to its real size, however wide the box.
    TextLayout wide = lay("a");
    justifyTextLines(h, font, 10, 100000, false, true, wide);
    EXPECT_EQ(size_t(2047 + 1), wide.lines[0].size());
}

// Items are drawn on a new 594 x 792 page unless the test says otherwise.
TextStampParams text_item(const std::string& text, int x, int y) {
    TextStampParams t;
    t.font = "Helvetica";
    t.text = text;
    t.fontSize = 20;
    t.x = x;
    t.y = y;
    t.color = 0;
    return t;
}

TEST(TextStamp, DrawnWhereThePositionSays) {
    TempDir dir;
    std::string path = dir.file("out.pdf");
    StampCollector c;
    c.addText(text_item("Hello", 100, 100));
    TextStampParams two = text_item("A\nB", 300, 300);
    two.fontSize = 16;
    c.addText(two);
    ASSERT_NO_FATAL_FAILURE(stamp_new(path, c));
    EXPECT_EQ(0, qpdf_check(path).status) << qpdf_check(path).output;
    std::vector<Word> all = words(path, 1);
    Word hello = find_word(all, "Hello");
    EXPECT_NEAR(100, hello.xMin, 0.5);
    // The baseline lies one font size (less 2 points) below the box's top.
    EXPECT_NEAR(100 + 18, hello.yMax - 20 * 0.212, 1.5);
    Word a = find_word(all, "A"), b = find_word(all, "B");
    ASSERT_FALSE(a.text.empty());
    ASSERT_FALSE(b.text.empty());
    EXPECT_NEAR(16, b.yMin - a.yMin, 0.01);
    EXPECT_NEAR(300, b.xMin, 0.5);
}

TEST(TextStamp, WinAnsiCharactersReadBack) {
    TempDir dir;
    std::string path = dir.file("out.pdf");
    StampCollector c;
    c.addText(text_item("Caf\xE9 \x96 10 \x80", 50, 50));
    ASSERT_NO_FATAL_FAILURE(stamp_new(path, c));
    EXPECT_NE(std::string::npos, page_text(path, 1).find("Caf\xC3\xA9 \xE2\x80\x93 10 \xE2\x82\xAC"))
        << page_text(path, 1);
    CommandResult fonts = run_command("pdffonts " + shell_quote(path));
    EXPECT_NE(std::string::npos, fonts.output.find("Helvetica")) << fonts.output;
    EXPECT_NE(std::string::npos, fonts.output.find("WinAnsi")) << fonts.output;
}

TEST(TextStamp, ItemsThatCannotBeDrawnLeaveNoTrace) {
    TempDir dir;
    std::string path = dir.file("out.pdf");
    StampCollector c;
    TextStampParams small = text_item("tiny", 10, 10);
    small.fontSize = 0;
    c.addText(small);
    // No installed font answers these: a face fontconfig only falls back for,
    // a generic family, a face name longer than 31 characters.
    for (const char* name : {"No Such Face", "sans-serif", "DejaVu Sans DejaVu Sans DejaVu Sa"})
        c.addText([&] {
            TextStampParams t = text_item("lost", 10, 10);
            t.font = name;
            return t;
        }());
    c.addText(text_item("kept", 10, 100));
    ASSERT_NO_FATAL_FAILURE(stamp_new(path, c));
    std::string text = page_text(path, 1);
    EXPECT_EQ(std::string::npos, text.find("tiny")) << text;
    EXPECT_EQ(std::string::npos, text.find("lost")) << text;
    EXPECT_NE(std::string::npos, text.find("kept")) << text;
    EXPECT_EQ(0, qpdf_check(path).status);
}

TEST(TextStamp, OutlinedTextStaysInsideItsSavedState) {
    TempDir dir;
    std::string path = dir.file("out.pdf");
    StampCollector c;
    TextStampParams t = text_item("Outlined", 10, 10);
    t.outline = 1;
    t.color = 0x0000FF;  // red
    c.addText(t);
    ASSERT_NO_FATAL_FAILURE(stamp_new(path, c));
    std::string content = page_content(path, 1);
    size_t q = content.find("q ");
    ASSERT_NE(std::string::npos, q) << content;
    EXPECT_LT(q, content.find("Tf")) << content;
    EXPECT_LT(content.find("1 Tr"), content.find("(Outlined)Tj")) << content;
    EXPECT_LT(content.find("0 Tr"), content.rfind("Q")) << content;
    EXPECT_NE(std::string::npos, content.find("1 0 0 rg 1 0 0 RG")) << content;
}

TEST(TextStamp, LinksCoverTheBoxAndGoToExistingPages) {
    TempDir dir;
    std::string path = dir.file("out.pdf");
    StampCollector c;
    TextStampParams web = text_item("web", 100, 100);
    web.linkKind = kLinkWeb;
    web.linkTarget = "https://example.org/a(b)";
    c.addText(web);
    TextStampParams page = text_item("page", 100, 200);
    page.linkKind = kLinkPage;
    page.linkPage = 7;
    c.addText(page);
    TextStampParams launch = text_item("launch", 100, 300);
    launch.linkKind = kLinkLaunch;
    launch.linkTarget = "C:\\docs\\file.txt";
    c.addText(launch);
    TextStampParams other = text_item("other", 100, 400);
    other.linkKind = kLinkOtherPdf;
    other.linkTarget = "other.pdf";
    other.linkPage = -3;
    c.addText(other);
    ASSERT_NO_FATAL_FAILURE(stamp_new(path, c));
    EXPECT_EQ(0, qpdf_check(path).status) << qpdf_check(path).output;
    std::string pdf = read_file(path);
    EXPECT_NE(std::string::npos, pdf.find("example.org/a\\(b\\)")) << pdf;
    EXPECT_NE(std::string::npos, pdf.find("C:/docs/file.txt"));
    EXPECT_EQ(std::string::npos, pdf.find("docs\\"));
    // The only page of the document, and page 1 of the other file (/D [0 ...]).
    std::smatch m;
    ASSERT_TRUE(std::regex_search(pdf, m, std::regex("/Dest\\[([0-9]+) 0 R")));
    std::string first_page = run_command("qpdf --show-pages " + shell_quote(path)).output;
    EXPECT_NE(std::string::npos, first_page.find("page 1: " + m[1].str() + " 0 R")) << first_page;
    EXPECT_TRUE(std::regex_search(pdf, std::regex("/D\\[0[^0-9]"))) << pdf;
    // The web link's rectangle: the box 22 points high (one line), its top
    // 2 points above the position.
    ASSERT_TRUE(std::regex_search(pdf, m, std::regex("/Rect ?\\[ ?([-0-9.]+) ([-0-9.]+) ([-0-9.]+) ([-0-9.]+)")));
    EXPECT_EQ("100", m[1].str());
    EXPECT_EQ(792 - 100 - 20, std::stoi(m[2].str()));
    EXPECT_EQ(792 - 100 + 2, std::stoi(m[4].str()));
}

TEST(TextStamp, RotatedItemsTurnAboutTheBoxCentre) {
    TempDir dir;
    std::string path = dir.file("out.pdf");
    StampCollector c;
    TextStampParams t = text_item("Turned", PLACE_CENTRE, PLACE_CENTRE);
    t.rotation = 90;
    t.linkKind = kLinkWeb;
    t.linkTarget = "https://example.org/";
    c.addText(t);
    ASSERT_NO_FATAL_FAILURE(stamp_new(path, c));
    Word w = find_word(words(path, 1), "Turned");
    ASSERT_FALSE(w.text.empty());
    // Upright text 22 high turned a quarter: narrow and tall, about the page centre.
    EXPECT_LT(w.xMax - w.xMin, 30);
    EXPECT_GT(w.yMax - w.yMin, 50);
    EXPECT_NEAR(594 / 2.0, (w.xMin + w.xMax) / 2, 6);
    EXPECT_NEAR(792 / 2.0, (w.yMin + w.yMax) / 2, 6);
    // The link covers the turned box: 22 wide, as high as the text is long.
    std::smatch m;
    std::string pdf = read_file(path);
    ASSERT_TRUE(std::regex_search(pdf, m, std::regex("/Rect ?\\[ ?([-0-9.]+) ([-0-9.]+) ([-0-9.]+) ([-0-9.]+)")));
    EXPECT_EQ(22, std::stoi(m[3].str()) - std::stoi(m[1].str()));
    EXPECT_NEAR(w.yMax - w.yMin, std::stod(m[4].str()) - std::stod(m[2].str()), 3);
}

// Anchored stamps land where the anchor names on the page as shown, whatever
// the page's crop box and rotation. A line's box is 22 high; the baseline is
// 18 below its top on an upright page and one font size (20) below it when
// the text is turned with the page. The glyphs reach 14.4 above the baseline
// (Helvetica's ascent) and 4.2 below it.
TEST(TextStampOnFiles, AnchorsOnRotatedAndCroppedPages) {
    TempDir dir;
    StampCollector c;
    c.addText(text_item("TopLeft", PLACE_TOP_LEFT, PLACE_TOP_LEFT));
    c.addText(text_item("BottomRight", PLACE_BOTTOM_RIGHT, PLACE_BOTTOM_RIGHT));
    std::string boxes = stamp_copy_of(dir, made_input("boxes.pdf"), c);
    EXPECT_EQ(0, qpdf_check(boxes).status) << qpdf_check(boxes).output;
    CommandResult fonts = run_command("pdffonts " + shell_quote(boxes));
    EXPECT_NE(std::string::npos, fonts.output.find("Helvetica")) << fonts.output;
    for (int page = 1; page <= 8; page++) {
        SCOPED_TRACE("page " + std::to_string(page));
        std::vector<Word> all = words(boxes, page);
        Word tl = find_word(all, "TopLeft"), br = find_word(all, "BottomRight");
        ASSERT_FALSE(tl.text.empty());
        ASSERT_FALSE(br.text.empty());
        bool turned = page % 2 == 0;
        double shown_w = turned ? 732 : 572, shown_h = turned ? 572 : 732;
        double baseline = page == 1 || page == 5 ? 18 : 20;
        EXPECT_NEAR(1, tl.xMin, 1);
        EXPECT_NEAR(1 + baseline - 14.4, tl.yMin, 1);
        EXPECT_NEAR(shown_w - 1, br.xMax, 1);
        EXPECT_NEAR(shown_h - 1 - 22 + baseline + 4.2, br.yMax, 1);
    }
    for (const char* name : {"inherited-rotate.pdf", "rotated-180.pdf"}) {
        SCOPED_TRACE(name);
        std::string out = stamp_copy_of(dir, made_input(name), c);
        EXPECT_EQ(0, qpdf_check(out).status) << qpdf_check(out).output;
        Word tl = find_word(words(out, 1), "TopLeft");
        ASSERT_FALSE(tl.text.empty());
        EXPECT_NEAR(1, tl.xMin, 1);
        EXPECT_NEAR(1 + 20 - 14.4, tl.yMin, 1);
    }
}

TEST(TextStampOnFiles, OnlyTheFlaggedPagesAndUnderTheirText) {
    TempDir dir;
    StampCollector c;
    TextStampParams t = text_item("Stamped \\p of \\c", 20, 20);
    t.layer = 1;
    t.outline = 1;
    c.addText(t);
    std::string out = stamp_copy_of(dir, made_input("boxes.pdf"), c, std::string("\0\1\0\0\1\0\0\0", 8));
    EXPECT_EQ(0, qpdf_check(out).status) << qpdf_check(out).output;
    for (int page = 1; page <= 8; page++) {
        std::string text = page_text(out, page);
        bool flagged = page == 2 || page == 5;
        EXPECT_EQ(flagged, text.find("Stamped " + std::to_string(page) + " of 8") != std::string::npos)
            << page << ": " << text;
    }
    // The stamp's stream comes first, before the page's own content, and its
    // font and render mode are set inside its own q ... Q.
    std::vector<std::string> streams = page_streams(out, 2);
    ASSERT_GE(streams.size(), 2u);
    // Each stream starts on a line of its own.
    const std::string& stamp = streams[0];
    EXPECT_NE(std::string::npos, stamp.find("(Stamped 2 of 8)Tj")) << stamp;
    EXPECT_EQ(0u, stamp.find("\nq ")) << stamp;
    EXPECT_EQ(stamp.size() - 2, stamp.rfind("Q ")) << stamp;
    EXPECT_EQ(1u, std::count(stamp.begin(), stamp.end(), 'q')) << stamp;
    for (const char* op : {" Tf ", "1 Tr ", "0 Tr "}) EXPECT_NE(std::string::npos, stamp.find(op)) << op;
}

TEST(TextStampOnFiles, MacrosTakeTheDocumentsInfoAndFileName) {
    TempDir dir;
    StampCollector c;
    c.addText(text_item("[\\T] \\f p\\p/\\c [\\A]", 20, 20));
    std::string out = stamp_copy_of(dir, made_input("titled-no-id.pdf"), c);
    std::string text = page_text(out, 1);
    EXPECT_NE(std::string::npos, text.find("[PDF Example Document] titled-no-id.pdf p1/1 [\\A]")) << text;
}

// The file name goes into the font's code page on every page anew: a name
// outside ASCII reads the same on the last page as on the first.
TEST(TextStampOnFiles, AFileNameOutsideAsciiReadsTheSameOnEveryPage) {
    TempDir source, dir;
    std::string input = source.file("caf\xC3\xA9.pdf");
    write_file(input, read_file(made_input("boxes.pdf")));
    StampCollector c;
    c.addText(text_item("\\f p\\p", 20, 20));
    std::string out = stamp_copy_of(dir, input, c);
    for (int page : {1, 2, 8})
        EXPECT_NE(std::string::npos, page_text(out, page).find("caf\xC3\xA9.pdf p" + std::to_string(page)))
            << page << ": " << page_text(out, page);
}

TEST(TextStampOnFiles, PageLinksStayInsideTheDocument) {
    TempDir dir;
    StampCollector c;
    TextStampParams t = text_item("link", 20, 20);
    t.linkKind = kLinkPage;
    t.linkPage = 99;
    c.addText(t);
    std::string out = stamp_copy_of(dir, made_input("boxes.pdf"), c, std::string("\1", 1));
    EXPECT_EQ(0, qpdf_check(out).status) << qpdf_check(out).output;
    std::string pages = run_command("qpdf --show-pages " + shell_quote(out)).output;
    std::smatch last;
    ASSERT_TRUE(std::regex_search(pages, last, std::regex("page 8: ([0-9]+) 0 R")));
    std::smatch dest;
    std::string pdf = read_file(out);
    ASSERT_TRUE(std::regex_search(pdf, dest, std::regex("/Dest\\[([0-9]+) 0 R")));
    EXPECT_EQ(last[1].str(), dest[1].str());
}

}  // namespace
