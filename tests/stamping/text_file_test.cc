// The text-file stamp: reading, converting and splitting a text file, and
// laying it out over pages of a new document, judged by pdfinfo and pdftotext.
#include "stamping/text_file.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <regex>
#include <sstream>

#include "stamping/render_fixtures.h"
#include "stamping/stamp_document.h"
#include "stamping/update_checks.h"
#include "support/fixtures.h"
#include "support/made_inputs.h"
#include "support/tool.h"

using namespace update_checks;

namespace {

std::vector<std::string> read_lines(const std::string& text, int tabWidth, bool pageBreaks) {
    std::vector<std::string> lines;
    TextCursor cursor{text, 0};
    std::string line;
    while (readTextLine(cursor, line, tabWidth, pageBreaks) > 0) lines.push_back(line);
    return lines;
}

TEST(TextFileLines, SplitsLinesExpandsTabsAndMarksPageBreaks) {
    struct Case {
        const char* name;
        std::string text;
        int tabWidth;
        bool pageBreaks;
        std::vector<std::string> lines;
    };
    const Case cases[] = {
        {"every line end alike", "a\r\nb\rc\nd", 4, true, {"a", "b", "c", "d"}},
        {"an empty line is one blank", "a\n\n\r\nb\n", 4, true, {"a", " ", " ", "b"}},
        {"no text, no line", "", 4, true, {}},
        {"tab of the given width", "a\tb", 3, true, {"a   b"}},
        {"form feed after a line", "a\fb", 4, true, {"a", "\f", "b"}},
        {"form feed on a line of its own", "a\n\f\nb", 4, true, {"a", "\f", " ", "b"}},
        {"form feed without page breaks", "a\fb\n\f", 4, false, {"ab", " "}},
    };
    for (const Case& c : cases) EXPECT_EQ(read_lines(c.text, c.tabWidth, c.pageBreaks), c.lines) << c.name;
}

// A line that tabs make many times longer than the file: the line grows with it.
TEST(TextFileLines, TabsGrowALineBeyondTheFileSize) {
    std::vector<std::string> lines = read_lines(std::string(4000, '\t') + "end", 16, true);
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0], std::string(64000, ' ') + "end");
}

TEST(TextFileLines, WordBreakShiftKeepsWordsWhole) {
    struct Case {
        const char* text;
        size_t position;
        long long shift;
    };
    const Case cases[] = {
        {"hello world", 9, 2},   // "wor|ld": most of the word is before the cut, it is taken along
        {"hello world", 7, -2},  // "w|orld": the word goes to the next line ("w" and the cut character)
        {"hello world", 5, 0},   // the cut falls on a blank
        {"a-b", 1, 0},           // nor on other characters than letters
        {"xxxxxxxxxx", 4, -5},   // one long word: the backward count includes the cut
        {"xxxxxxxx", 4, 4},      // nearer its end, the piece takes the rest
    };
    for (const Case& c : cases)
        EXPECT_EQ(wordBreakShift(c.text, c.position), c.shift) << c.text << " at " << c.position;
}

// Without a mark, a file that is well-formed UTF-8 is read as UTF-8, the text
// files of Linux; any other file is taken in the host code page.
TEST(TextFileEncoding, UnmarkedUtf8IsRecognised) {
    EXPECT_EQ(detectTextEncoding("caf\xC3\xA9"), kTextUtf8);
    EXPECT_EQ(detectTextEncoding("\xE4\xB8\xAD\n"), kTextUtf8);
    EXPECT_EQ(detectTextEncoding("caf\xE9"), kTextAnsi);
    EXPECT_EQ(detectTextEncoding("caf\xC3\xA9 \xE9"), kTextAnsi);
    EXPECT_EQ(detectTextEncoding("\xC0\xAF"), kTextAnsi);
    EXPECT_EQ(detectTextEncoding("plain"), kTextAnsi);
}

TEST(TextFileEncoding, IsTakenFromTheByteOrderMark) {
    EXPECT_EQ(detectTextEncoding("\xFF\xFE"
                                 "a"),
              kTextUtf16le);
    EXPECT_EQ(detectTextEncoding("\xFE\xFF"), kTextUtf16be);
    EXPECT_EQ(detectTextEncoding("\xEF\xBB\xBF"
                                 "x"),
              kTextUtf8);
    EXPECT_EQ(detectTextEncoding("\xEF\xBB"
                                 "x"),
              kTextAnsi);
    EXPECT_EQ(detectTextEncoding(""), kTextAnsi);
}

std::string utf16(const std::u16string& text, bool bigEndian) {
    std::string bytes = bigEndian ? "\xFE\xFF" : "\xFF\xFE";
    for (char16_t c : text) {
        char hi = char(c >> 8), lo = char(c & 0xFF);
        bytes += bigEndian ? hi : lo;
        bytes += bigEndian ? lo : hi;
    }
    return bytes;
}

TEST(TextFileLoad, ConvertsEveryEncodingToTheHostCodePage) {
    TempDir dir;
    const std::string expected = "Caf\xE9 \x96 10 \x80 ?";
    struct Case {
        const char* name;
        std::string bytes;
        std::vector<std::string> lines;
    };
    const Case cases[] = {
        {"utf-8",
         "\xEF\xBB\xBF"
         "Caf\xC3\xA9 \xE2\x80\x93 10 \xE2\x82\xAC \xE4\xB8\xAD\r\nnext",
         {expected, "next"}},
        {"utf-8 without a mark", "Caf\xC3\xA9 \xE2\x80\x93 10 \xE2\x82\xAC \xE4\xB8\xAD\r\nnext", {expected, "next"}},
        {"utf-16le", utf16(u"Caf\u00E9 \u2013 10 \u20AC \u4E2D\r\nnext", false), {expected, "next"}},
        {"utf-16be", utf16(u"Caf\u00E9 \u2013 10 \u20AC \u4E2D\r\nnext", true), {expected, "next"}},
        // Without a mark the bytes are taken as they are, a partial mark included.
        {"ansi",
         "\xEF\xBB"
         "Caf\xE9\nnext",
         {"\xEF\xBB"
          "Caf\xE9",
          "next"}},
        {"empty", "", {}},
    };
    for (const Case& c : cases) {
        TextFileStampParams item;
        item.path = dir.file(std::string(c.name) + ".txt");
        write_file(item.path, c.bytes);
        std::vector<std::string> lines = {"left over"};
        ASSERT_EQ(loadTextFile(item, lines), 1) << c.name;
        EXPECT_EQ(lines, c.lines) << c.name;
    }
    TextFileStampParams missing;
    missing.path = dir.file("missing.txt");
    std::vector<std::string> lines;
    EXPECT_EQ(loadTextFile(missing, lines), 0);
    missing.path = dir.path();
    EXPECT_EQ(loadTextFile(missing, lines), 0) << "a folder is no text file";
}

TEST(TextFileLoad, TabWidthIsLimited) {
    TempDir dir;
    TextFileStampParams item;
    item.path = dir.file("tabs.txt");
    write_file(item.path, "a\tb");
    for (auto [width, blanks] : {std::pair{0, 4}, {-3, 4}, {1, 1}, {16, 16}, {40, 16}}) {
        item.tabWidth = width;
        std::vector<std::string> lines;
        ASSERT_EQ(loadTextFile(item, lines), 1);
        EXPECT_EQ(lines, std::vector<std::string>{"a" + std::string(size_t(blanks), ' ') + "b"}) << width;
    }
}

// A new document made of one text file; the collector's page setup gives the
// size of its pages.
struct LaidOut {
    std::string pdf;
    std::vector<ItemFailure> failures;
};

LaidOut lay_out(const TempDir& dir, const std::string& text, TextFileStampParams item, int width = 594,
                int height = 792) {
    static int serial = 0;
    const std::string name = "laid-out-" + std::to_string(++serial);
    item.path = dir.file(name + ".txt");
    write_file(item.path, text);
    StampCollector collector(0, width, height, 0);
    collector.addTextFile(item);
    LaidOut out;
    out.pdf = dir.file(name + ".pdf");
    StampDocument doc;
    EXPECT_EQ(doc.create(out.pdf, 14), 1);
    EXPECT_EQ(doc.stamp(collector, 0, 0), 1);
    out.failures = doc.itemFailures();
    EXPECT_EQ(doc.close(), 1) << doc.failure();
    EXPECT_EQ(qpdf_check(out.pdf).status, 0) << qpdf_check(out.pdf).output;
    return out;
}

// The text lines pdftotext -layout sees on a page, blanks around them removed.
std::vector<std::string> layout_lines(const std::string& pdf, int page) {
    const std::string p = std::to_string(page);
    std::vector<std::string> lines;
    for (std::string line :
         lines_of(output_of("pdftotext -layout -f " + p + " -l " + p + " " + shell_quote(pdf) + " -"))) {
        line = trimmed(line);
        if (!line.empty()) lines.push_back(line);
    }
    return lines;
}

std::string page_size(const std::string& pdf, int page) {
    const std::string p = std::to_string(page);
    std::smatch m;
    const std::string info = output_of("pdfinfo -f " + p + " -l " + p + " " + shell_quote(pdf));
    if (!std::regex_search(info, m, std::regex("Page +" + p + " size: +([0-9.]+ x [0-9.]+) pts"))) return "";
    return m[1];
}

std::string numbered_lines(int count, const std::string& prefix = "line") {
    std::string text;
    for (int i = 1; i <= count; i++) text += prefix + std::to_string(i) + "\n";
    return text;
}

std::vector<std::string> numbered(int from, int to, const std::string& prefix = "line") {
    std::vector<std::string> lines;
    for (int i = from; i <= to; i++) lines.push_back(prefix + std::to_string(i));
    return lines;
}

TEST(TextFileStamp, LaysLinesOutInOrderFromTheTopMargin) {
    TempDir dir;
    TextFileStampParams item;
    item.tabWidth = 8;
    LaidOut out = lay_out(dir, "first\r\nsecond\rthird\n\tindented\n", item);
    EXPECT_TRUE(out.failures.empty());
    EXPECT_EQ(pdf_page_count(out.pdf), 1);
    EXPECT_EQ(page_size(out.pdf, 1), "594 x 792");
    EXPECT_EQ(layout_lines(out.pdf, 1), (std::vector<std::string>{"first", "second", "third", "indented"}));
    std::vector<render_fixtures::Word> words = render_fixtures::words(out.pdf, 1);
    ASSERT_EQ(words.size(), 4u);
    // Courier at 12 points: the first line's box starts at the top margin, a tab is eight blanks of 7.2 points.
    EXPECT_NEAR(words[0].xMin, 36, 0.5);
    EXPECT_GE(words[0].yMin, 36);
    EXPECT_LE(words[0].yMin, 36 + 6);
    EXPECT_NEAR(words[3].xMin, 36 + 8 * 7.2, 0.5);
    EXPECT_NEAR(words[1].yMin - words[0].yMin, 12, 0.5);
}

// 720 points between the margins hold 60 lines of 12 points: the 61st starts
// the second page.
TEST(TextFileStamp, AFullPageStartsTheNextOne) {
    TempDir dir;
    TextFileStampParams item;
    LaidOut out = lay_out(dir, numbered_lines(61), item);
    ASSERT_EQ(pdf_page_count(out.pdf), 2);
    EXPECT_EQ(layout_lines(out.pdf, 1), numbered(1, 60));
    EXPECT_EQ(layout_lines(out.pdf, 2), numbered(61, 61));
    for (const render_fixtures::Word& w : render_fixtures::words(out.pdf, 1)) EXPECT_LE(w.yMax, 792 - 36 + 3) << w.text;
}

TEST(TextFileStamp, FormFeedsStartPagesOnlyWhenPaginating) {
    TempDir dir;
    TextFileStampParams item;
    // A form feed at the very end adds no empty page.
    LaidOut paged = lay_out(dir, "one\ftwo\n\fthree\n\f", item);
    ASSERT_EQ(pdf_page_count(paged.pdf), 3);
    EXPECT_EQ(layout_lines(paged.pdf, 2), std::vector<std::string>{"two"});
    EXPECT_EQ(layout_lines(paged.pdf, 3), std::vector<std::string>{"three"});
    item.paginate = 0;
    LaidOut flat = lay_out(dir, "one\ftwo\n\fthree\n", item);
    EXPECT_EQ(pdf_page_count(flat.pdf), 1);
    EXPECT_EQ(layout_lines(flat.pdf, 1), (std::vector<std::string>{"onetwo", "three"}));
}

TEST(TextFileStamp, GrownPagesHoldEveryLine) {
    TempDir dir;
    TextFileStampParams item;
    item.growHeight = 1;
    // 100 lines of 12 points and margins of 36: 1272 points.
    // Form feeds are dropped: the page is never broken.
    std::string hundred = numbered_lines(50) + "\f";
    for (int i = 51; i <= 100; i++) hundred += "line" + std::to_string(i) + "\n";
    LaidOut tall = lay_out(dir, hundred, item);
    ASSERT_EQ(pdf_page_count(tall.pdf), 1);
    EXPECT_EQ(page_size(tall.pdf, 1), "594 x 1272");
    EXPECT_EQ(layout_lines(tall.pdf, 1), numbered(1, 100));
    // No page is taller than 14400 points: 14328 between the margins hold 1194 lines.
    LaidOut longest = lay_out(dir, numbered_lines(1300), item);
    ASSERT_EQ(pdf_page_count(longest.pdf), 2);
    EXPECT_EQ(page_size(longest.pdf, 1), "594 x 14400");
    EXPECT_EQ(page_size(longest.pdf, 2), "594 x 14400");
    EXPECT_EQ(layout_lines(longest.pdf, 2), numbered(1195, 1300));

    TextFileStampParams wide;
    wide.growWidth = 1;
    // 100 Courier characters of 7.2 points and the margins.
    LaidOut grown = lay_out(dir, std::string(100, 'w') + "\nshort\n", wide);
    EXPECT_EQ(page_size(grown.pdf, 1), "792 x 792");
    EXPECT_EQ(layout_lines(grown.pdf, 1), (std::vector<std::string>{std::string(100, 'w'), "short"}));
}

// Every word of the page lies within the page.
void expect_words_on_page(const std::string& pdf, int page, double width) {
    for (const render_fixtures::Word& w : render_fixtures::words(pdf, page)) {
        EXPECT_GE(w.xMin, 0) << w.text;
        EXPECT_LE(w.xMax, width + 0.5) << w.text;
    }
}

TEST(TextFileStamp, LongLinesWrapAtWordsOrAnywhere) {
    TempDir dir;
    // 31 Courier characters fit between margins of 36 on a page of 300 points.
    const std::string text = "alpha beta gamma delta epsilon zeta eta theta iota kappa lambda mu";
    TextFileStampParams words;
    LaidOut byWord = lay_out(dir, text, words, 300, 400);
    std::vector<std::string> lines = layout_lines(byWord.pdf, 1);
    // "lambd|a": the piece takes the rest of the word into the right margin.
    EXPECT_EQ(lines,
              (std::vector<std::string>{"alpha beta gamma delta epsilon", "zeta eta theta iota kappa lambda", "mu"}));
    expect_words_on_page(byWord.pdf, 1, 300);

    // "bb|bbbbbbbb": a word cut near its start goes to the next line whole.
    LaidOut moved = lay_out(dir, std::string(28, 'a') + " " + std::string(10, 'b'), words, 300, 400);
    EXPECT_EQ(layout_lines(moved.pdf, 1), (std::vector<std::string>{std::string(28, 'a'), std::string(10, 'b')}));

    TextFileStampParams anywhere;
    anywhere.wrapMode = 2;
    LaidOut byCharacter = lay_out(dir, text, anywhere, 300, 400);
    EXPECT_EQ(layout_lines(byCharacter.pdf, 1),
              (std::vector<std::string>{"alpha beta gamma delta epsilon", "zeta eta theta iota kappa lambd", "a mu"}));

    TextFileStampParams none;
    none.wrapMode = 0;
    LaidOut unwrapped = lay_out(dir, text, none, 300, 400);
    EXPECT_EQ(layout_lines(unwrapped.pdf, 1).size(), 1u);
}

TEST(TextFileStamp, AnOverLongWordIsCutWithNothingLost) {
    TempDir dir;
    std::string word;
    for (int i = 0; i < 12; i++) word += "abcdefghijklmnopqrstuvwxyz";
    TextFileStampParams item;
    LaidOut out = lay_out(dir, word, item, 300, 400);
    std::vector<std::string> lines = layout_lines(out.pdf, 1);
    ASSERT_GE(lines.size(), 10u);
    std::string joined;
    for (const std::string& line : lines) joined += line;
    EXPECT_EQ(joined, word);
    expect_words_on_page(out.pdf, 1, 300);
}

// Margins wider than the page leave no room: every character takes a line of
// its own, and the layout ends.
TEST(TextFileStamp, MarginsWithoutRoomGiveOneCharacterPerLine) {
    TempDir dir;
    TextFileStampParams item;
    item.leftMargin = 100;
    item.rightMargin = 250;
    LaidOut out = lay_out(dir, "abc", item, 300, 400);
    EXPECT_EQ(layout_lines(out.pdf, 1), (std::vector<std::string>{"a", "b", "c"}));
}

TEST(TextFileStamp, UnicodeFilesComeOutAsTheirText) {
    TempDir dir;
    TextFileStampParams item;
    const std::string shown = "Caf\xC3\xA9 \xE2\x80\x93 10 \xE2\x82\xAC ?";
    LaidOut utf8 = lay_out(dir,
                           "\xEF\xBB\xBF"
                           "Caf\xC3\xA9 \xE2\x80\x93 10 \xE2\x82\xAC \xE4\xB8\xAD\n",
                           item);
    EXPECT_EQ(layout_lines(utf8.pdf, 1), std::vector<std::string>{shown});
    LaidOut unmarked = lay_out(dir, "Caf\xC3\xA9 \xE2\x80\x93 10 \xE2\x82\xAC \xE4\xB8\xAD\n", item);
    EXPECT_EQ(layout_lines(unmarked.pdf, 1), std::vector<std::string>{shown});
    LaidOut le = lay_out(dir, utf16(u"Caf\u00E9 \u2013 10 \u20AC \u4E2D", false), item);
    EXPECT_EQ(layout_lines(le.pdf, 1), std::vector<std::string>{shown});
    LaidOut be = lay_out(dir, utf16(u"Caf\u00E9 \u2013 10 \u20AC \u4E2D", true), item);
    EXPECT_EQ(layout_lines(be.pdf, 1), std::vector<std::string>{shown});
}

// Every page the text file fills, the first and those it adds, takes the
// rotation of the collector's page setup.
TEST(TextFileStamp, PagesTakeTheSetupsRotation) {
    TempDir dir;
    TextFileStampParams item;
    item.path = dir.file("turned.txt");
    write_file(item.path, "one\ftwo\n");
    StampCollector collector(0, 400, 300, 90);
    collector.addTextFile(item);
    const std::string pdf = dir.file("turned.pdf");
    StampDocument doc;
    ASSERT_EQ(doc.create(pdf, 14), 1);
    ASSERT_EQ(doc.stamp(collector, 0, 0), 1);
    ASSERT_EQ(doc.close(), 1);
    std::vector<PageBoxes> boxes = page_boxes(pdf);
    ASSERT_EQ(boxes.size(), 2u);
    for (const PageBoxes& page : boxes) {
        EXPECT_EQ(page.rotate, 90);
        EXPECT_EQ(page.media[2], 400);
        EXPECT_EQ(page.media[3], 300);
    }
}

TEST(TextFileStamp, AnEmptyFileGivesAnEmptyPage) {
    TempDir dir;
    LaidOut out = lay_out(dir, "", TextFileStampParams());
    EXPECT_TRUE(out.failures.empty());
    EXPECT_EQ(pdf_page_count(out.pdf), 1);
    EXPECT_TRUE(layout_lines(out.pdf, 1).empty());
}

TEST(TextFileStamp, ItemsThatCannotBeDrawnAreListed) {
    TempDir dir;
    StampCollector collector;
    TextFileStampParams missing;
    missing.path = dir.file("missing.txt");
    collector.addTextFile(missing);
    TextFileStampParams unknownFont;
    unknownFont.path = dir.file("present.txt");
    unknownFont.font = "No Such Face Anywhere";
    write_file(unknownFont.path, "text\n");
    collector.addTextFile(unknownFont);
    StampDocument doc;
    ASSERT_EQ(doc.create(dir.file("new.pdf"), 14), 1);
    EXPECT_EQ(doc.stamp(collector, 0, 0), 1);
    ASSERT_EQ(doc.itemFailures().size(), 2u);
    EXPECT_NE(doc.itemFailures()[0].why.find("cannot be read"), std::string::npos) << doc.itemFailures()[0].why;
    EXPECT_NE(doc.itemFailures()[1].why.find("not available"), std::string::npos) << doc.itemFailures()[1].why;
    EXPECT_EQ(doc.close(), 1);
}

// Only new pages take a text file: a page of an opened file cannot be ended by it.
TEST(TextFileStamp, PagesOfAnOpenedFileRefuseIt) {
    TempDir dir;
    const std::string out = copy_input(dir, made_input("text.pdf"));
    TextFileStampParams item;
    item.path = dir.file("file.txt");
    write_file(item.path, "PSTAMPTEXTFILE\n");
    StampCollector collector;
    collector.addTextFile(item);
    StampDocument doc;
    ASSERT_EQ(doc.open(out, std::nullopt, std::nullopt, nullptr), 1);
    EXPECT_EQ(doc.stamp(collector, 1, 1), 1);
    ASSERT_EQ(doc.itemFailures().size(), 1u);
    EXPECT_NE(doc.itemFailures()[0].why.find("new pages"), std::string::npos);
    ASSERT_EQ(doc.close(), 1);
    EXPECT_EQ(qpdf_check(out).status, 0);
    EXPECT_EQ(output_of("pdftotext " + shell_quote(out) + " -").find("PSTAMPTEXTFILE"), std::string::npos);
}

// Where page 1, rendered at 72 dpi, is red (points from the top-left corner).
struct RedArea {
    int count = 0;
    int x0 = 1 << 30, y0 = 1 << 30, x1 = -1, y1 = -1;
};

RedArea red_area(const std::string& pdf, const TempDir& dir) {
    const std::string base = dir.file("rendered");
    run_command("pdftoppm -q -r 72 -f 1 -l 1 -singlefile " + shell_quote(pdf) + " " + shell_quote(base));
    std::istringstream ppm(read_file(base + ".ppm"));
    std::string magic;
    int width = 0, height = 0, maxval = 0;
    ppm >> magic >> width >> height >> maxval;
    ppm.get();
    RedArea area;
    std::vector<unsigned char> rgb(size_t(std::max(width, 0)) * size_t(std::max(height, 0)) * 3);
    if (magic != "P6" || !ppm.read(reinterpret_cast<char*>(rgb.data()), std::streamsize(rgb.size()))) return area;
    for (int y = 0; y < height; y++)
        for (int x = 0; x < width; x++) {
            const unsigned char* p = &rgb[(size_t(y) * size_t(width) + size_t(x)) * 3];
            if (p[0] < 160 || p[1] > 100 || p[2] > 100) continue;
            area.count++;
            area.x0 = std::min(area.x0, x);
            area.y0 = std::min(area.y0, y);
            area.x1 = std::max(area.x1, x);
            area.y1 = std::max(area.y1, y);
        }
    return area;
}

// The band behind each line, the outline mode and the turn of each line, as
// the page's content shows them.
TEST(TextFileStamp, BandsOutlinesAndTurnedLines) {
    TempDir dir;
    TextFileStampParams item;
    item.backColor = 0x0000FF;
    item.outline = 1;
    item.rotation = 90;
    item.fontSize = 24;
    LaidOut out = lay_out(dir, "WWWW\n", item);
    const std::string content = stream_data(out.pdf, page_contents(out.pdf, "")[0].streams[0], "");
    EXPECT_NE(content.find("1 Tr"), std::string::npos) << content;
    EXPECT_NE(content.find("0 Tr"), std::string::npos) << content;
    // Turned by 270 degrees: the matrix (0 -1 1 0).
    EXPECT_TRUE(std::regex_search(content, std::regex("-?0 -1 1 -?0 [-0-9.]+ [-0-9.]+ cm"))) << content;
    RedArea band = red_area(out.pdf, dir);
    EXPECT_GT(band.count, 0);
    // The band lies under the first line: from the left margin, from the top margin down.
    EXPECT_NEAR(band.x0, 36, 2);
    EXPECT_NEAR(band.y0, 34, 2);
    EXPECT_NEAR(band.y1, 58, 2);
}

}  // namespace
