// Text stamps of the built tool as pdftotext, pdffonts and pdftoppm see them:
// the text, font, place on rotated and cropped pages, anchors and offsets,
// layers, lines, alignment, macros and colours.
#include <gtest/gtest.h>

#include <ctime>
#include <regex>
#include <string>
#include <vector>

#include "support/conformance.h"
#include "support/fixtures.h"
#include "support/made_inputs.h"
#include "support/tool.h"

namespace {

// A rect counts as a match only when its right edge is not left of its left edge, so an inverted
// rect stands for a word that was not found on the page.
bool found(const ShownRect& r) { return r.x1 >= r.x0; }

// Only the media size is set; every other field of FixturePage keeps its default, so the page is
// unrotated and uncropped.
FixturePage sized(double width, double height) {
    FixturePage p;
    p.width = width;
    p.height = height;
    return p;
}

TEST(TextStamp, PageNumbersInHelveticaBoldAtTheTopCentre) {
    TempDir dir;
    std::string input = dir.file("in.pdf");
    // Three pages of different sizes and shapes check that the top centre is worked out per page,
    // not once for the whole file.
    write_fixture_pdf(input, {sized(300, 400), sized(420, 300), sized(612, 792)});
    std::string output = dir.file("out.pdf");
    expect_stamped(input, output,
                   {"-n", "all", "-tt", "Page \\p of \\c", "-tff", "fhb", "-tfs", "24", "-tfc", "255", "-tp", "2"});

    EXPECT_EQ("", check_conformance(input, output, "", true));
    // \p and \c expand per page, so page 2 of 3 reads "Page 2 of 3"; trimmed drops the blank space
    // pdftotext puts around it.
    for (int p = 1; p <= 3; p++) EXPECT_EQ("Page " + std::to_string(p) + " of 3", trimmed(page_text(output, p)));

    CommandResult fonts = run_command("pdffonts " + shell_quote(output));
    // The fhb code must give the standard Helvetica-Bold as a Type 1 font with WinAnsi encoding
    // and "no" in the embedded column, so nothing is embedded.
    EXPECT_TRUE(std::regex_search(fonts.output, std::regex("\\nHelvetica-Bold +Type 1 +WinAnsi +no "))) << fonts.output;

    std::vector<PageWords> words = word_boxes(output);
    std::vector<PageBoxes> boxes = page_boxes(output);
    ASSERT_EQ(3u, words.size());
    for (size_t p = 0; p < 3; p++) {
        ShownRect crop = shown_crop_box(boxes[p]);
        ShownRect text = words_box(words[p], "");
        // Shown coordinates grow downward from the top of the crop box: a text top between crop.y0
        // and crop.y0 + 10 puts the stamp against the top edge, and the centre must lie within 3
        // points of the crop's centre.
        EXPECT_NEAR(crop.centre_x(), text.centre_x(), 3) << "page " << p + 1 << " " << to_string(text);
        EXPECT_GE(text.y0, crop.y0) << "page " << p + 1;
        EXPECT_LT(text.y0, crop.y0 + 10) << "page " << p + 1 << " " << to_string(text);
    }

    // Red, at the top centre of the rendered page.
    Raster page = render_page(output, 1, 72);
    // At 72 dpi one pixel is one point, so on the 300-point-wide first page the red stamp's centre
    // should sit near x = 150 and its lowest pixel above row 30.
    PixelBox red = find_pixels(page, is_reddish);
    ASSERT_GT(red.count, 20);
    EXPECT_NEAR(150, (red.x0 + red.x1) / 2.0, 4);
    EXPECT_LT(red.y1, 30);
}

struct RotatedInput {
    // The name is looked up by from_corpus: a corpus file when it is set, a made input otherwise;
    // an empty name means pages is written to a fresh file.
    std::string name;  // a made input or a corpus file, or "" for the generated one
    std::vector<FixturePage> pages;
    bool from_corpus = false;
};

// Lets gtest print the parameter as its input name, or "generated", in failure messages.
void PrintTo(const RotatedInput& r, std::ostream* out) { *out << (r.name.empty() ? "generated" : r.name); }

class RotatedPages : public ::testing::TestWithParam<RotatedInput> {};

// The stamp reads upright at the top centre of every page as shown, whatever
// its /Rotate (own or inherited) and crop box.
TEST_P(RotatedPages, StampAtTheTopCentreOfThePageAsShown) {
    const RotatedInput& r = GetParam();
    // Corpus cases are skipped rather than failed when the corpus is absent; made and generated
    // inputs always run.
    if (r.from_corpus && !corpus_available()) GTEST_SKIP() << corpus_missing_note();
    TempDir dir;
    std::string input = r.name.empty() ? dir.file("in.pdf") : r.from_corpus ? corpus_file(r.name) : made_input(r.name);
    if (r.name.empty()) write_fixture_pdf(input, r.pages);
    std::string output = dir.file("out.pdf");
    expect_stamped(input, output, {"-n", "all", "-tt", "TOPMARK", "-tff", "fhb", "-tfs", "24", "-tp", "2"});
    EXPECT_EQ("", check_conformance(input, output, "", true));

    std::vector<PageWords> words = word_boxes(output);
    std::vector<PageBoxes> boxes = page_boxes(output);
    // word_boxes and page_boxes must both yield one entry per page, so the same index p walks
    // words and boxes together.
    ASSERT_EQ(boxes.size(), words.size());
    ASSERT_FALSE(boxes.empty());
    for (size_t p = 0; p < words.size(); p++) {
        ShownRect crop = shown_crop_box(boxes[p]);
        ShownRect text = words_box(words[p], "TOPMARK");
        ASSERT_TRUE(found(text)) << "page " << p + 1;
        std::string where = "page " + std::to_string(p + 1) + " rot " + std::to_string(boxes[p].rotate) + " crop " +
                            to_string(crop) + " text " + to_string(text);
        // A one-word stamp that reads upright is wider than it is tall; on a page turned by 90 or
        // 270 an unturned stamp would come out taller than wide.
        EXPECT_GT(text.x1 - text.x0, text.y1 - text.y0) << "not upright: " << where;
        EXPECT_NEAR(crop.centre_x(), text.centre_x(), 3) << where;
        EXPECT_GE(text.y0, crop.y0) << where;
        EXPECT_LT(text.y0, crop.y0 + 10) << where;
    }
}

// A 400 by 500 page whose crop box runs from (30, 50) to (370, 420), 340 by 370 points, so anchors
// must follow the crop box rather than the media box, under the given /Rotate.
FixturePage cropped(int rotate) {
    FixturePage p;
    p.width = 400;
    p.height = 500;
    p.rotate = rotate;
    p.crop[0] = 30;
    p.crop[1] = 50;
    p.crop[2] = 370;
    p.crop[3] = 420;
    return p;
}

// gtest names may hold only letters, digits and underscores, so "inherited-rotate.pdf" becomes
// "inherited_rotate_pdf"; the generated case is named "generated".
std::string rotated_input_name(const ::testing::TestParamInfo<RotatedInput>& info) {
    std::string name;
    for (char c : info.param.name.empty() ? "generated" : info.param.name)
        name.push_back(isalnum(static_cast<unsigned char>(c)) ? c : '_');
    return name;
}

// Made inputs cover rotation and boxes set on the page or inherited from a parent; the last case
// writes the cropped page under each of the four rotations.
INSTANTIATE_TEST_SUITE_P(Inputs, RotatedPages,
                         ::testing::Values(RotatedInput{"inherited-rotate.pdf", {}},
                                           RotatedInput{"rotated-180.pdf", {}}, RotatedInput{"boxes.pdf", {}},
                                           RotatedInput{"inherited-boxes.pdf", {}}, RotatedInput{"written.pdf", {}},
                                           RotatedInput{"", {cropped(0), cropped(90), cropped(180), cropped(270)}}),
                         rotated_input_name);
// The same names as in Inputs can appear here; the distinct instantiation prefix keeps the test
// names apart.
INSTANTIATE_TEST_SUITE_P(Corpus, RotatedPages,
                         ::testing::Values(RotatedInput{"inherited-rotate.pdf", {}, true},
                                           RotatedInput{"minimal-rotated.pdf", {}, true},
                                           RotatedInput{"boxes.pdf", {}, true},
                                           RotatedInput{"fxo-red-rotate.pdf", {}, true},
                                           RotatedInput{"habibi-rotated.pdf", {}, true}),
                         rotated_input_name);

// Where position n puts a box inside the shown crop box: -1 left/top, 0 middle, 1 right/bottom.
struct Anchor {
    // position is the -tp value; horizontal and vertical are each -1, 0 or 1 as the struct's
    // comment gives.
    int position, horizontal, vertical;
};

// Positions run clockwise from the top left: 1 to 3 along the top, 4 right middle, 5 to 7 along
// the bottom from the right, 8 left middle, and 9 the centre.
const Anchor kAnchors[] = {{1, -1, -1}, {2, 0, -1}, {3, 1, -1}, {4, 1, 0}, {5, 1, 1},
                           {6, 0, 1},   {7, -1, 1}, {8, -1, 0}, {9, 0, 0}};

void expect_at_anchor(const ShownRect& crop, const ShownRect& text, const Anchor& a, const std::string& where) {
    // Edge anchors expect the text about one point inside the crop box, within 7 points; middle
    // anchors expect its centre within 6 points of the crop's centre.
    const double edge = 7, middle = 6;
    switch (a.horizontal) {
    case -1: EXPECT_NEAR(crop.x0 + 1, text.x0, edge) << where; break;
    case 0: EXPECT_NEAR(crop.centre_x(), text.centre_x(), middle) << where; break;
    default: EXPECT_NEAR(crop.x1 - 1, text.x1, edge) << where;
    }
    switch (a.vertical) {
    case -1: EXPECT_NEAR(crop.y0 + 1, text.y0, edge) << where; break;
    case 0: EXPECT_NEAR(crop.centre_y(), text.centre_y(), middle) << where; break;
    default: EXPECT_NEAR(crop.y1 - 1, text.y1, edge) << where;
    }
    // Whatever the anchor, the text must not run past the left or right side of the crop box.
    EXPECT_GE(text.x0, crop.x0) << where;
    EXPECT_LE(text.x1, crop.x1) << where;
}

TEST(TextStamp, TheNineAnchorsOnPlainRotatedAndCroppedPages) {
    TempDir dir;
    std::string input = dir.file("in.pdf");
    // A plain default page beside cropped pages turned by 90 and 270, where the shown crop box's
    // width and height swap relative to the page's own axes.
    write_fixture_pdf(input, {FixturePage{}, cropped(90), cropped(270)});
    std::vector<std::string> options = {"-n", "all"};
    // Each of the nine stamps is named after its position, so words_box can find it by name on
    // every page.
    for (const Anchor& a : kAnchors)
        options.insert(options.end(), {"-tt", "ANCHOR" + std::to_string(a.position), "-tp", std::to_string(a.position),
                                       "-tff", "fh", "-tfs", "12"});
    std::string output = dir.file("out.pdf");
    expect_stamped(input, output, options);

    std::vector<PageWords> words = word_boxes(output);
    std::vector<PageBoxes> boxes = page_boxes(output);
    ASSERT_EQ(3u, words.size());
    for (size_t p = 0; p < words.size(); p++) {
        ShownRect crop = shown_crop_box(boxes[p]);
        for (const Anchor& a : kAnchors) {
            ShownRect text = words_box(words[p], "ANCHOR" + std::to_string(a.position));
            std::string where = "page " + std::to_string(p + 1) + " position " + std::to_string(a.position) + " crop " +
                                to_string(crop) + " text " + to_string(text);
            ASSERT_TRUE(found(text)) << where;
            expect_at_anchor(crop, text, a, where);
        }
    }
}

TEST(TextStamp, OffsetsMoveRightAndDownOnThePageAsShown) {
    TempDir dir;
    std::string input = dir.file("in.pdf");
    write_fixture_pdf(input, {FixturePage{}, cropped(90), cropped(180)});
    std::string output = dir.file("out.pdf");
    // Both stamps sit at position 1; MOVED alone adds -tx 40 and -ty 30, so its box should lie 40
    // points right of and 30 points below PLAIN on every page as shown, turned or not.
    expect_stamped(input, output,
                   {"-n", "all", "-tt", "PLAIN", "-tp", "1", "-tt", "MOVED", "-tp", "1", "-tx", "40", "-ty", "30"});
    std::vector<PageWords> words = word_boxes(output);
    ASSERT_EQ(3u, words.size());
    for (size_t p = 0; p < words.size(); p++) {
        ShownRect plain = words_box(words[p], "PLAIN");
        ShownRect moved = words_box(words[p], "MOVED");
        ASSERT_TRUE(found(plain) && found(moved)) << "page " << p + 1;
        EXPECT_NEAR(40, moved.x0 - plain.x0, 1.5) << "page " << p + 1;
        EXPECT_NEAR(30, moved.y0 - plain.y0, 1.5) << "page " << p + 1;
    }
}

TEST(TextStamp, WindowsLatinCharactersFromUtf8) {
    TempDir dir;
    std::string input = dir.file("in.pdf");
    write_fixture_pdf(input, 1);
    std::string output = dir.file("out.pdf");
    // Every character of the first text exists in Windows-1252 and must read back unchanged; the
    // second text holds characters that do not.
    expect_stamped(input, output,
                   {"-n", "all", "-tt", "Caf\xC3\xA9 \xE2\x80\x93 10 \xE2\x82\xAC", "-tt",
                    "x\xE2\x86\x92y \xE6\x97\xA5", "-tp", "2"});
    std::string text = page_text(output, 1);
    EXPECT_NE(std::string::npos, text.find("Caf\xC3\xA9 \xE2\x80\x93 10 \xE2\x82\xAC")) << text;
    // Characters outside Windows-1252 print as question marks.
    EXPECT_NE(std::string::npos, text.find("x?y ?")) << text;
}

// An outlined stamp under the page content sets its text state inside its own
// saved state: the page's own text still renders as before.
TEST(TextStamp, StampUnderneathLeavesThePageTextAsItWas) {
    TempDir dir;
    std::string input = made_input("text.pdf");
    std::string output = dir.file("out.pdf");
    // A single blank, outlined, under the page content: it draws nothing, so any change in the
    // rendered pixels can only come from the stamp's text state reaching the page's own text.
    expect_stamped(input, output, {"-n", "all", "-tt", " ", "-tfo", "-tff", "fcb", "-tfs", "40", "-tl", "2"});
    Raster before = render_page(input, 1, 50), after = render_page(output, 1, 50);
    // Without dark pixels on the page to begin with, the equality below would prove nothing.
    ASSERT_GT(find_pixels(before, is_darkish).count, 100) << "the page has no text to compare";
    EXPECT_TRUE(before.rgb == after.rgb) << "the page renders differently after an invisible stamp";
}

// A page whose content leaves its graphics state changed (no closing Q): a
// stamp on top still lands where the anchor says, in its own colour.
TEST(TextStamp, OnTopOfContentThatLeavesItsStateChanged) {
    TempDir dir;
    std::string input = dir.file("in.pdf");
    FixturePage open_state;
    // The content opens a q it never closes, sets green fill and stroke, scales x by 2 and y by
    // 0.5, moves the origin to (80, 60) and widens lines to 5; a stamp that inherited any of this
    // would be green, moved or reshaped.
    open_state.content = "q 0 1 0 rg 0 1 0 RG 2 0 0 0.5 80 60 cm 5 w\n";
    write_fixture_pdf(input, {open_state});
    std::string output = dir.file("out.pdf");
    expect_stamped(input, output,
                   {"-n", "all", "-tt", "STATEMARK", "-tff", "fh", "-tfs", "20", "-tp", "2", "-tl", "1"});
    std::vector<PageWords> words = word_boxes(output);
    ASSERT_EQ(1u, words.size());
    ShownRect text = words_box(words[0], "STATEMARK");
    ASSERT_TRUE(found(text));
    EXPECT_NEAR(150, text.centre_x(), 3) << to_string(text);
    EXPECT_LT(text.y0, 10) << to_string(text);
    // A 20-point word stays under 30 points tall only if the page's matrix does not apply to it.
    EXPECT_LT(text.y1 - text.y0, 30) << "the page's scaling reached the stamp: " << to_string(text);
    PixelBox red = find_pixels(render_page(output, 1, 72), is_reddish);
    EXPECT_GT(red.count, 30);
    // The page content itself draws nothing, so any green pixel would be stamp text painted in the
    // page's leftover colour instead of the default red.
    EXPECT_EQ(0, find_pixels(render_page(output, 1, 72), is_greenish).count);
}

TEST(TextStamp, LinesAndAlignment) {
    TempDir dir;
    std::string input = dir.file("in.pdf");
    write_fixture_pdf(input, 1);
    std::string output = dir.file("out.pdf");
    // \n splits each text into a long and a short line; the left block keeps the default alignment
    // while -ta 3 and -ta 2 give right and centred, at positions 8 and 6.
    expect_stamped(input, output, {"-n",   "all",
                                   "-tt",  "LEFTLONG LEFTLONG\\nLEFTSHORT",
                                   "-tp",  "1",
                                   "-tfs", "16",
                                   "-tt",  "RIGHTLONG RIGHTLONG\\nRIGHTSHORT",
                                   "-tp",  "8",
                                   "-ta",  "3",
                                   "-tfs", "16",
                                   "-tt",  "MIDLONG MIDLONG\\nMIDSHORT",
                                   "-tp",  "6",
                                   "-ta",  "2",
                                   "-tfs", "16"});
    std::vector<PageWords> words = word_boxes(output);
    ASSERT_EQ(1u, words.size());
    for (const std::string kind : {"LEFT", "RIGHT", "MID"}) {
        ShownRect longer = words_box(words[0], kind + "LONG");
        ShownRect shorter = words_box(words[0], kind + "SHORT");
        ASSERT_TRUE(found(longer) && found(shorter)) << kind;
        // The second line starts one font size lower.
        EXPECT_NEAR(16, shorter.y0 - longer.y0, 1) << kind;
        // Padding with blanks aligns to within a blank's width.
        if (kind == "LEFT") {
            EXPECT_NEAR(longer.x0, shorter.x0, 0.5);
        } else {
            // Right and centred alignment pad the short line with blanks, so it starts further
            // right, and its right edge or centre meets the long line's within 4.5 points.
            EXPECT_GT(shorter.x0, longer.x0 + 5) << kind << ": the short line is not moved right";
            if (kind == "RIGHT") {
                EXPECT_NEAR(longer.x1, shorter.x1, 4.5);
            } else {
                EXPECT_NEAR(longer.centre_x(), shorter.centre_x(), 4.5);
            }
        }
    }
}

TEST(TextStamp, MacrosExpandForEachPage) {
    TempDir dir;
    std::string input = dir.file("in.pdf");
    // Three default pages and info entries, so \T, \A and \S have Title, Author and Subject to
    // show.
    write_fixture_pdf(input, std::vector<FixturePage>(3), {"Title", "Author", "Subject", {}});
    std::string output = dir.file("final.pdf");
    // The clock is read before and after the run, so a run that crosses midnight still matches one
    // of the two dates.
    time_t before = time(nullptr);
    expect_stamped(input, output, {"-n",  "all", "-tfs", "10", "-tt", "P\\p/\\c \\P3+0 \\P-1 \\b[0001] \\B[0001]",
                                   "-tp", "1",   "-tfs", "10", "-tt", "\\T \\A \\S",
                                   "-tp", "8",   "-tfs", "10", "-tt", "\\f \\Q \\\\ \\d \\t",
                                   "-tp", "7",   "-tfs", "10", "-tt", "FOLDER=\\F",
                                   "-tp", "3",   "-tfs", "8"});
    time_t after = time(nullptr);
    auto day = [](time_t t) {
        tm local{};
        localtime_r(&t, &local);
        char text[16];
        strftime(text, sizeof text, "%m-%d-%Y", &local);
        return std::string(text);
    };
    for (int p = 1; p <= 3; p++) {
        std::string text = page_text(output, p);
        std::string n = std::to_string(p);
        // On page n, \P3+0 gives the page number in three digits, \P-1 gives n - 1 and \b[0001]
        // gives 000n, while \B[0001] gives 0003 on every page of this three-page file.
        for (const std::string& expected :
             {"P" + n + "/3 00" + n + " " + std::to_string(p - 1) + " 000" + n + " 0003\n",
              std::string("Title Author Subject\n"), "FOLDER=" + dir.path() + "\n"})
            EXPECT_NE(std::string::npos, text.find(expected)) << "page " << p << ", expected " << expected << " in\n"
                                                              << text;
        std::string file_line = "final.pdf \\Q \\ ";
        bool dated = text.find(file_line + day(before) + " ") != std::string::npos ||
                     text.find(file_line + day(after) + " ") != std::string::npos;
        EXPECT_TRUE(dated) << text;
        EXPECT_TRUE(std::regex_search(text, std::regex("\\d\\d-\\d\\d-\\d{4} \\d\\d:\\d\\d:\\d\\d\\n"))) << text;
    }
}

// File names are UTF-8; the codes put them into the stamp in its font's code
// page, as the rest of the text.
TEST(TextStamp, FileNameMacrosOfNonAsciiNames) {
    struct Case {
        const char* font;
        const char* folder;
        const char* name;
        const char* shown;  // as pdftotext reads the name back
    };
    // Helvetica and DejaVu Sans take the German name with its euro sign whole; for the CJK font
    // only the name's two characters are looked for.
    const Case cases[] = {
        {"Helvetica", "Übersicht", "Präsentation €.pdf", "NAME=Präsentation €.pdf"},
        {"DejaVu Sans", "Übersicht", "Präsentation €.pdf", "NAME=Präsentation €.pdf"},
        {"WenQuanYi Micro Hei", "中文", "文件.pdf", "文件"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.font);
        TempDir dir;
        std::string folder = dir.file(c.folder);
        // The folder is made through the shell so its UTF-8 name reaches the file system as given.
        ASSERT_EQ(0, run_command("mkdir " + shell_quote(folder)).status);
        // The output lies in the non-ASCII folder under the non-ASCII name, so \f and \F both
        // carry UTF-8 text into the stamp.
        std::string input = dir.file("in.pdf"), output = folder + "/" + c.name;
        write_fixture_pdf(input, 1);
        expect_stamped(input, output,
                       {"-n", "all", "-tt", "NAME=\\f", "-tff", c.font, "-tfs", "8", "-tp", "8", "-tt", "FOLDER=\\F",
                        "-tff", c.font, "-tfs", "8", "-tp", "1"});
        std::string text = page_text(output, 1);
        EXPECT_NE(std::string::npos, text.find(c.shown)) << text;
        EXPECT_NE(std::string::npos, text.find(c.folder)) << text;
    }
}

TEST(TextStamp, ShortFontCodesAndFullNames) {
    // Short codes are matched without regard to case, as FHB shows, and a full base-font name is
    // accepted as it stands.
    const std::pair<const char*, const char*> fonts[] = {
        {"ftr", "Times-Roman"},
        {"ftb", "Times-Bold"},
        {"fti", "Times-Italic"},
        {"ftbi", "Times-BoldItalic"},
        {"fc", "Courier"},
        {"fcb", "Courier-Bold"},
        {"fco", "Courier-Oblique"},
        {"fcbo", "Courier-BoldOblique"},
        {"fh", "Helvetica"},
        {"FHB", "Helvetica-Bold"},
        {"fho", "Helvetica-Oblique"},
        {"Helvetica-BoldOblique", "Helvetica-BoldOblique"},
    };
    TempDir dir;
    std::string input = dir.file("in.pdf");
    write_fixture_pdf(input, 1);
    std::vector<std::string> options = {"-n", "all"};
    // Each stamp is labelled with the font code it is given, one stamp per code.
    for (const auto& f : fonts) options.insert(options.end(), {"-tt", std::string("F_") + f.first, "-tff", f.first});
    std::string output = dir.file("out.pdf");
    expect_stamped(input, output, options);
    CommandResult list = run_command("pdffonts " + shell_quote(output));
    for (const auto& f : fonts)
        EXPECT_TRUE(std::regex_search(list.output, std::regex(std::string("\\n") + f.second + " +Type 1 ")))
            << f.first << "\n"
            << list.output;
    // The default font is Times-Roman.
    std::string plain = dir.file("plain.pdf");
    expect_stamped(input, plain, {"-n", "all", "-tt", "DEFAULTFONT"});
    EXPECT_NE(std::string::npos, run_command("pdffonts " + shell_quote(plain)).output.find("\nTimes-Roman "));
}

TEST(TextStamp, ColourOutlineAndRotation) {
    TempDir dir;
    std::string input = dir.file("in.pdf");
    write_fixture_pdf(input, 1);
    const struct {
        const char* colour;
        bool (*match)(const unsigned char*);
    } colours[] = {{"255", is_reddish}, {"65280", is_greenish}, {"16711680", is_blueish}, {"0", is_darkish}};
    for (const auto& c : colours) {
        std::string output = dir.file("colour.pdf");
        expect_stamped(input, output,
                       {"-n", "all", "-tt", "HUE", "-tff", "fhb", "-tfs", "60", "-tp", "9", "-tfc", c.colour});
        // The same output path is reused for each colour, and each render is counted before the
        // next run writes it again.
        EXPECT_GT(find_pixels(render_page(output, 1, 72), c.match).count, 200) << c.colour;
    }

    std::string filled = dir.file("filled.pdf"), outlined = dir.file("outlined.pdf");
    expect_stamped(input, filled, {"-n", "all", "-tt", "HUE", "-tff", "fhb", "-tfs", "60", "-tp", "9"});
    expect_stamped(input, outlined, {"-n", "all", "-tt", "HUE", "-tff", "fhb", "-tfs", "60", "-tp", "9", "-tfo"});
    int full = find_pixels(render_page(filled, 1, 72), is_reddish).count;
    int outline = find_pixels(render_page(outlined, 1, 72), is_reddish).count;
    EXPECT_GT(outline, 30);
    // Outlined glyphs paint only their edges, so they need well under two thirds of the pixels of
    // the filled ones, yet more than 30 so that something is still drawn.
    EXPECT_LT(outline, full * 2 / 3) << "outlined text is not hollow";

    std::string turned = dir.file("turned.pdf");
    // No -tfc is given, so the text is in the default red and can be found with is_reddish.
    expect_stamped(input, turned, {"-n", "all", "-tt", "TURNED", "-tfs", "20", "-tp", "9", "-tr", "90"});
    Raster page = render_page(turned, 1, 72);
    PixelBox red = find_pixels(page, is_reddish);
    ASSERT_GT(red.count, 20);
    // -tr 90 turns the text to run up the page, so its red pixels stand at least twice as tall as
    // they are wide.
    EXPECT_GT(red.y1 - red.y0, 2 * (red.x1 - red.x0)) << "text turned by 90 degrees runs up the page";
    // Position 9 keeps the turned text centred, at (150, 200) on the page rendered at 72 dpi.
    EXPECT_NEAR(150, (red.x0 + red.x1) / 2.0, 6);
    EXPECT_NEAR(200, (red.y0 + red.y1) / 2.0, 6);
}

}  // namespace
