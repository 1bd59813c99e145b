/*
 * Tests the text operators written into a content stream (font, spacing, scaling, rise, render
 * mode, positioning and shows), along with width measurement and underline and strikeout. The
 * TextOps fixture opens a page with Helvetica as font 0. ops() rewrites the per-document resource
 * tag to TAG so the expected operator strings stay fixed. Most operator cases run from a table:
 * each row resets the text level, runs one lambda, compares the output, then closes the text
 * object. The document tests write real files and check them with qpdf, pdftotext, pdffonts and
 * mutool.
 */
#include <gtest/gtest.h>

#include <functional>
#include <vector>
#include <regex>
#include <string>

#include "pdfgen/drawing_fixtures.h"
#include "pdfgen/fonts/font_lookup.h"
#include "pdfgen/fonts/font_table.h"
#include "pdfgen/gstate.h"
#include "pdfgen/handle.h"
#include "pdfgen/pages.h"
#include "pdfgen/path.h"
#include "pdfgen/text.h"
#include "pdfgen/writer.h"
#include "support/fixtures.h"

namespace {

// An open page with Helvetica loaded as font 0; the resource tag is replaced
// by "TAG" in what the tests read back.
class TextOps : public PageTest {
protected:
    void SetUp() override {
        PageTest::SetUp();
        // It must be index 0, because the operator table's lambdas use font 0 directly.
        font = font_findfont(h, "Helvetica", "host", 0);
        ASSERT_EQ(0, font);
        // Drops the page setup output, so each test reads only its own operators.
        taken();
    }
    std::string ops() {
        std::string text = taken();
        const std::string tag(h->res_tag);
        // Replaces every occurrence, since one operator string can name the font more than once.
        for (size_t p = text.find(tag); p != std::string::npos; p = text.find(tag, p))
            text.replace(p, tag.size(), "TAG");
        return text;
    }
    int font = -1;
};

// One row of the operator table: a label for failures, the calls to run on the handle, and the
// exact operator text expected.
struct OpCase {
    const char* what;
    std::function<void(GenHandle*)> run;
    const char* expected;
};

TEST_F(TextOps, OperatorsAsWritten) {
    const OpCase cases[] = {
        {"font in a page", [](GenHandle* g) { text_set_font(g, 0, 12); }, "BT /FTAG0 12 Tf "},
        {"first show writes the leading",
         [](GenHandle* g) {
             text_set_font(g, 0, 12);
             // Leading (TL) is written only with the first show in a text object.
             text_show(g, "a");
         },
         "BT /FTAG0 12 Tf 12 TL (a)Tj "},
        {"second show: no leading, no matrix",
         [](GenHandle* g) {
             text_set_font(g, 0, 12);
             text_show(g, "a");
             text_show(g, "b");
         },
         "BT /FTAG0 12 Tf 12 TL (a)Tj (b)Tj "},
        {"Tf on every call",
         [](GenHandle* g) {
             text_set_font(g, 0, 12);
             text_set_font(g, 0, 12);
         },
         "BT /FTAG0 12 Tf /FTAG0 12 Tf "},
        {"char spacing 0 at once", [](GenHandle* g) { text_set_char_spacing(g, 0); }, "BT 0 Tc "},
        {"word spacing 0 at once", [](GenHandle* g) { text_set_word_spacing(g, 0); }, "BT 0 Tw "},
        {"char spacing 2 before the next show",
         [](GenHandle* g) {
             text_set_font(g, 0, 10);
             // A nonzero char spacing is held back and written just before the next show, after
             // the leading.
             text_set_char_spacing(g, 2);
             text_show(g, "x");
         },
         "BT /FTAG0 10 Tf 10 TL 2 Tc (x)Tj "},
        {"word spacing before char spacing",
         [](GenHandle* g) {
             text_set_font(g, 0, 10);
             text_set_char_spacing(g, 1);
             // When both spacings are pending, Tw is written before Tc, whatever order they were
             // set in.
             text_set_word_spacing(g, 3);
             text_show(g, "x");
         },
         "BT /FTAG0 10 Tf 10 TL 3 Tw 1 Tc (x)Tj "},
        {"render mode 7 closes the object",
         [](GenHandle* g) {
             text_set_font(g, 0, 10);
             // In mode 7 each show closes its text object. The next show reopens one with a Tm at
             // the advanced x, which is 5.56 for 'a' at size 10.
             text_set_render_mode(g, 7);
             text_show(g, "a");
             text_show(g, "b");
         },
         "BT /FTAG0 10 Tf 7 Tr 10 TL (a)Tj ET BT 1 0 0 1 5.56 0 Tm 10 TL (b)Tj ET "},
        {"render mode outside 0..7 and the same mode",
         [](GenHandle* g) {
             text_set_render_mode(g, 8);
             // 8 is out of range and 0 is already the current mode, so neither call writes
             // anything.
             text_set_render_mode(g, 0);
         },
         ""},
        {"horizontal scaling",
         [](GenHandle* g) {
             text_set_horiz_scaling(g, 50);
             // The repeated value writes nothing, and 50 percent is written as 50.
             text_set_horiz_scaling(g, 50);
         },
         "BT 50 Tz "},
        {"rise",
         [](GenHandle* g) {
             text_set_rise(g, 3);
             text_set_rise(g, 3);
         },
         "BT 3 Ts "},
        {"position", [](GenHandle* g) { text_set_pos(g, 10, 20); }, "BT 1 0 0 1 10 20 Tm "},
        {"continue inside a text object",
         [](GenHandle* g) {
             text_set_font(g, 0, 10);
             text_show(g, "a");
             // Inside an open text object, continue uses the ' operator followed by a newline.
             text_continue(g, "b");
         },
         "BT /FTAG0 10 Tf 10 TL (a)Tj (b)'\n"},
        {"continue outside a text object",
         [](GenHandle* g) {
             text_set_font(g, 0, 10);
             text_set_pos(g, 5, 100);
             text_end_object(g);
             // Outside a text object, continue reopens one at the line start moved down by the
             // leading: 100 - 10 = 90.
             text_continue(g, "b");
         },
         "BT /FTAG0 10 Tf 1 0 0 1 5 100 Tm ET BT 1 0 0 1 5 90 Tm 10 TL (b)Tj "},
        {"continue with an empty text still shows",
         [](GenHandle* g) {
             text_set_font(g, 0, 10);
             text_show(g, "a");
             // A null text still writes an empty string with the ' operator.
             text_continue(g, nullptr);
         },
         "BT /FTAG0 10 Tf 10 TL (a)Tj ()'\n"},
        {"show at a point",
         [](GenHandle* g) {
             text_set_font(g, 0, 10);
             text_show_xy(g, "ab", 7, 8);
         },
         "BT /FTAG0 10 Tf 1 0 0 1 7 8 Tm 10 TL (ab)Tj "},
        {"show of a given length with bytes to escape",
         [](GenHandle* g) {
             text_set_font(g, 0, 10);
             // Only 5 bytes are shown, so zz is dropped. Parentheses, the backslash and the
             // newline are escaped.
             text_show_len(g, "(a)\\\nzz", 5);
         },
         "BT /FTAG0 10 Tf 10 TL (\\(a\\)\\\\\\n)Tj "},
        {"empty show",
         [](GenHandle* g) {
             text_set_font(g, 0, 10);
             // An empty show writes nothing, not even the leading.
             text_show(g, "");
         },
         "BT /FTAG0 10 Tf "},
        {"show without a font",
         [](GenHandle* g) {
             // With no font set, every kind of show is ignored.
             text_show(g, "a");
             text_show_xy(g, "a", 1, 1);
             text_continue(g, "a");
         },
         ""},
        {"font outside the table",
         [](GenHandle* g) {
             // An index past the loaded fonts and a negative index are both ignored.
             text_set_font(g, 5, 10);
             text_set_font(g, -1, 10);
         },
         ""},
        {"a path closes the text object",
         [](GenHandle* g) {
             text_set_pos(g, 1, 1);
             // Starting a path first ends the open text object with ET.
             path_moveto(g, 0, 0);
             path_lineto(g, 1, 1);
             path_stroke(g);
         },
         "BT 1 0 0 1 1 1 Tm ET 0 0 m 1 1 l S "},
    };
    for (const OpCase& c : cases) {
        // Each case starts from a reset text level. Afterwards it is closed and its output
        // drained, so the next case opens its own BT.
        text_init_level(h);
        c.run(h);
        EXPECT_EQ(c.expected, ops()) << c.what;
        text_end_object(h);
        ops();
    }
}

TEST_F(TextOps, LeadingFollowsTheFontSizeAndIsWrittenOncePerObject) {
    text_set_font(h, font, 12);
    // Setting the font also sets the leading to the font size.
    EXPECT_EQ(12, h->draw.textstate[0].leading);
    text_show(h, "a");
    text_end_object(h);
    ops();
    // A new text object writes the kept leading again.
    text_show(h, "b");
    // The new object starts at the advance of 'a' (0.556 * 12 = 6.672) and writes TL again.
    EXPECT_EQ("BT 1 0 0 1 6.672 0 Tm 12 TL (b)Tj ", ops());
}

TEST_F(TextOps, SaveAndRestoreCarryTheTextState) {
    text_set_font(h, font, 12);
    text_set_render_mode(h, 1);
    gs_save(h);
    text_set_render_mode(h, 0);
    text_set_font(h, font, 20);
    gs_restore(h);
    // Restore brings back the mode and size saved with the text level.
    EXPECT_EQ(1, h->draw.textstate[0].render_mode);
    EXPECT_EQ(12, h->draw.textstate[0].font_size);
    ops();
    text_set_render_mode(h, 1);
    // Mode 1 is already current after the restore, so setting it again writes nothing.
    EXPECT_EQ("", ops());
}

TEST_F(TextOps, ShowsAdvanceByTheMeasuredWidth) {
    text_set_font(h, font, 10);
    text_show_xy(h, "AB", 100, 50);
    // AB is (667 + 667) / 1000 * 10 = 13.34 past x 100.
    EXPECT_FLOAT_EQ(100 + 13.34f, h->draw.textstate[0].text_matrix[4]);
    // Continue returns to the line start, moves down by the leading of 10, then advances by the
    // width of A alone.
    text_continue(h, "A");
    EXPECT_FLOAT_EQ(100 + 6.67f, h->draw.textstate[0].text_matrix[4]);
    EXPECT_FLOAT_EQ(40, h->draw.textstate[0].text_matrix[5]);
    EXPECT_FLOAT_EQ(50, h->draw.textstate[0].line_matrix[5]);
}

TEST_F(TextOps, Widths) {
    // Helvetica: A 667, blank 278, B 667, e-acute 556, euro 556, en dash 556.
    EXPECT_NEAR(16.12f, text_string_width(h, "A B", font, 10), 1e-4);
    EXPECT_NEAR(5.56f, text_string_width(h, "\xE9", font, 10), 1e-4);
    // Bytes 0x80 and 0x96 each take 556, giving 11.12.
    EXPECT_NEAR(11.12f, text_string_width(h, "\x80\x96", font, 10), 1e-4);
    EXPECT_EQ(0, text_string_width(h, "", font, 10));
    EXPECT_EQ(0, text_string_width(h, nullptr, font, 10));
    EXPECT_EQ(0, text_string_width(h, "A", 7, 10));
    EXPECT_EQ(0, text_string_width(h, "A", -1, 10));
    // Only the first byte is measured: A alone is 6.67.
    EXPECT_NEAR(6.67f, text_string_width_len(h, "AB", 1, font, 10), 1e-4);

    h->font.fonts[font].widths[' '] = 250;
    // With the blank at 250: (667 + 250 + 667) / 100 = 15.84. The line below shows that length 0
    // also measures the whole string.
    EXPECT_NEAR(15.84f, text_measure(h, "A B", 3, font, 10), 1e-4);
    // Spacing, scaling and the text matrix of the current level apply.
    h->draw.textstate[0].char_spacing = 1;
    h->draw.textstate[0].word_spacing = 2;
    // Char spacing 1 on each of the three bytes adds 3. Word spacing 2 on the one blank adds 2.
    EXPECT_NEAR(15.84f + 3 + 2, text_measure(h, "A B", 0, font, 10), 1e-4);
    h->draw.textstate[0].horiz_scaling = 0.5f;
    // Horizontal scaling multiplies the whole sum, spacing included.
    EXPECT_NEAR((15.84f + 5) * 0.5f, text_measure(h, "A B", 0, font, 10), 1e-4);

    h->font.fonts[font].encoding = FONT_ENCODING_CMAP;
    // A font with CMap encoding is not measured and gives 0.
    EXPECT_EQ(0, text_measure(h, "A B", 0, font, 10));
}

// Each leading part of a text measures exactly as that part measured alone,
// spacing, scaling and matrix included; refused fonts give zeros throughout.
TEST_F(TextOps, PrefixWidthsAreTheWidthsOfTheLeadingParts) {
    const std::string text = "Wide  text, \xE9\x80 1/2 ";
    h->draw.textstate[0].char_spacing = 0.3f;
    h->draw.textstate[0].word_spacing = 1.7f;
    h->draw.textstate[0].horiz_scaling = 0.9f;
    h->draw.textstate[0].text_matrix[0] = 1.1f;
    // The result has one entry per prefix length, from 0 to the full length.
    std::vector<float> widths = text_prefix_widths(h, text.data(), text.size(), font, 13);
    ASSERT_EQ(text.size() + 1, widths.size());
    EXPECT_EQ(0, widths[0]);
    // Equality is exact, so each prefix must be summed in the same order as a separate measurement
    // of that prefix.
    for (size_t i = 1; i <= text.size(); i++)
        EXPECT_EQ(text_string_width_len(h, text.data(), i, font, 13), widths[i]) << "first " << i << " bytes";

    for (int refused : {7, -1}) {
        // A refused font still gives length + 1 entries, all zero.
        widths = text_prefix_widths(h, "AB", 2, refused, 10);
        EXPECT_EQ(std::vector<float>(3, 0.0f), widths) << "font " << refused;
    }
    h->font.fonts[font].encoding = FONT_ENCODING_CMAP;
    EXPECT_EQ(std::vector<float>(3, 0.0f), text_prefix_widths(h, "AB", 2, font, 10));
}

TEST_F(TextOps, BytesAbove127IndexTheWidthsUnsigned) {
    // Setting width i for byte i makes the result show which entry was read. Byte 0xFF must read
    // entry 255, not a negative index.
    for (int i = 0; i < 256; i++) h->font.fonts[font].widths[i] = i;
    EXPECT_NEAR(0.255f, text_measure(h, "\xFF", 0, font, 1), 1e-6);
    EXPECT_NEAR(0.128f, text_measure(h, "\x80", 0, font, 1), 1e-6);
}

TEST_F(TextOps, DecorationsAreStrokedLinesUnderTheText) {
    text_set_font(h, font, 10);
    ops();
    h->draw.underline = true;
    // The line is drawn before the text. The object is ended, a line of width 50 / 1000 * 10 = 0.5
    // is stroked at y 20 - 100 / 1000 * 10 = 19 from x 10 to 23.34, and then the text reopens at
    // the point.
    text_show_xy(h, "AB", 10, 20);
    // Helvetica: underline position -100, thickness 50.
    EXPECT_EQ("ET q 0.5 w 10 19 m 23.34 19 l S Q BT 1 0 0 1 10 20 Tm 10 TL (AB)Tj ", ops());
    h->draw.underline = false;
    h->draw.strikeout = true;
    text_show_xy(h, "A", 0, 0);
    std::string got = ops();
    // The strikeout line ends at x 6.67, the width of A.
    EXPECT_NE(std::string::npos, got.find(" m 6.67 ")) << got;
    text_init_level(h);
    // Resetting the text level clears strikeout.
    EXPECT_FALSE(h->draw.strikeout);
}

TEST_F(TextOps, DocumentScopeOnlyStores) {
    // After the page ends there is no content stream, so setters only update the stored state.
    gen_end_page(h);
    ops();
    text_set_char_spacing(h, 0);
    text_set_word_spacing(h, 2);
    text_set_horiz_scaling(h, 80);
    text_set_rise(h, 4);
    text_set_render_mode(h, 2);
    // Outside a content stream no operator is written, not even when asked for
    // out of scope.
    text_set_font(h, font, 10);
    text_set_pos(h, 5, 5);
    text_show(h, "a");
    text_continue(h, "b");
    text_show_xy(h, "c", 1, 1);
    EXPECT_EQ("", ops());
    EXPECT_EQ(2, h->draw.textstate[0].word_spacing);
    // Horizontal scaling is stored as a fraction: 80 percent becomes 0.8.
    EXPECT_FLOAT_EQ(0.8f, h->draw.textstate[0].horiz_scaling);
    EXPECT_EQ(4, h->draw.textstate[0].rise);
    EXPECT_EQ(2, h->draw.textstate[0].render_mode);
    gen_begin_page(h, 100, 100, 0);
}

TEST(TextOpsHandle, NullHandleIsIgnored) {
    // Every call on a null handle writes nothing, and the width functions return 0.
    text_set_font(nullptr, 0, 10);
    text_show(nullptr, "a");
    text_continue(nullptr, "a");
    text_set_char_spacing(nullptr, 1);
    text_set_render_mode(nullptr, 1);
    text_end_object(nullptr);
    EXPECT_EQ(0, text_string_width(nullptr, "a", 0, 10));
    EXPECT_EQ(0, text_measure(nullptr, "a", 0, 0, 10));
}

TEST(TextDocument, WinAnsiTextReadsBackWherePlaced) {
    TempDir dir;
    std::string path = dir.file("text.pdf");
    GenHandle* h = gen_new_document(path.c_str(), 14);
    ASSERT_NE(nullptr, h);
    gen_begin_page(h, 300, 200, 0);
    int f = font_findfont(h, "Times-Roman", "host", 0);
    ASSERT_GE(f, 0);
    text_set_font(h, f, 12);
    // The bytes are e-acute, en dash and euro, which pdftotext must give back in their UTF-8
    // forms.
    text_show_xy(h, "Caf\xE9 \x96 10 \x80", 50, 150);
    text_continue(h, "second line");
    gen_end_page(h);
    ASSERT_EQ(1, gen_close(h));

    EXPECT_EQ(0, qpdf_check(path).status) << qpdf_check(path).output;
    CommandResult text = run_command("pdftotext -layout " + shell_quote(path) + " -");
    EXPECT_NE(std::string::npos, text.output.find("Caf\xC3\xA9 \xE2\x80\x93 10 \xE2\x82\xAC")) << text.output;
    CommandResult bbox = run_command("pdftotext -bbox " + shell_quote(path) + " -");
    // The first word's box starts at x 50, its baseline 50 points below the top.
    EXPECT_NE(std::string::npos, bbox.output.find("xMin=\"50.000000\"")) << bbox.output;
    EXPECT_NE(std::string::npos, bbox.output.find(">second</word>")) << bbox.output;
    CommandResult fonts = run_command("pdffonts " + shell_quote(path));
    EXPECT_NE(std::string::npos, fonts.output.find("Times-Roman")) << fonts.output;
}

TEST(TextDocument, ATextObjectOpenedByASetterStartsWhereTheLastShowEnded) {
    struct Case {
        const char* what;
        std::function<void(GenHandle*, int)> setter;
    } cases[] = {
        {"font", [](GenHandle* g, int f) { text_set_font(g, f, 12); }},
        {"zero spacing", [](GenHandle* g, int) { text_set_char_spacing(g, 0); }},
        {"render mode", [](GenHandle* g, int) { text_set_render_mode(g, 2); }},
        {"rise", [](GenHandle* g, int) { text_set_rise(g, 0.5f); }},
    };
    TempDir dir;
    for (const Case& c : cases) {
        std::string path = dir.file("setter.pdf");
        GenHandle* h = gen_new_document(path.c_str(), 14);
        ASSERT_NE(nullptr, h);
        gen_begin_page(h, 300, 200, 0);
        int f = font_findfont(h, "Helvetica", "host", 0);
        text_set_font(h, f, 12);
        text_show_xy(h, "first ", 50, 150);
        // Measured with the same font and size, so the second word's expected x is 50 plus this
        // width.
        const float first_width = text_string_width(h, "first ", f, 12);
        // A save closes the text object; the setter opens the next one.
        gs_save(h);
        gs_restore(h);
        // Each setter must open the new text object with a Tm where 'first ' ended, not at the
        // origin.
        c.setter(h, f);
        text_show(h, "second");
        gen_end_page(h);
        ASSERT_EQ(1, gen_close(h));

        EXPECT_EQ(0, qpdf_check(path).status) << c.what;
        std::string bbox = run_command("pdftotext -bbox " + shell_quote(path) + " -").output;
        std::smatch m;
        ASSERT_TRUE(std::regex_search(bbox, m,
                                      std::regex("xMin=\"([0-9.]+)\" yMin=\"[0-9.]+\" xMax=\"[0-9.]+\" "
                                                 "yMax=\"([0-9.]+)\">second</word>")))
            << c.what << bbox;
        // The second word follows the first on its baseline, 50 points below the top.
        EXPECT_NEAR(50 + first_width, std::stod(m[1]), 1.0) << c.what << bbox;
        EXPECT_NEAR(50, std::stod(m[2]), 4.0) << c.what << bbox;
        std::string drawn = run_command("mutool draw -F txt " + shell_quote(path)).output;
        // Both words must appear on one line, separated by the trailing blank.
        EXPECT_NE(std::string::npos, drawn.find("first second")) << c.what << drawn;
    }
}

}  // namespace
