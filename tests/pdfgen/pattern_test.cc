/*
 * Checks how pattern fill and stroke colours are written, named in page resources and rendered.
 * add_pattern writes a 10 x 10 tiling pattern object and appends it to h->patterns. The index in
 * that table is the number color_setcolor takes as its first component, and the digits after the
 * resource tag in the /P names. The operator tests compare the content text drained by taken()
 * with expected text in which tagged() puts the handle's res_tag for each '#'. The file tests
 * build whole documents, or an incremental update of a made input, and check them with qpdf,
 * mutool and rendered pixels.
 */
#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <string>
#include <vector>

#include "pdfgen/color.h"
#include "pdfgen/drawing_fixtures.h"
#include "pdfgen/gstate.h"
#include "pdfgen/handle.h"
#include "pdfgen/output.h"
#include "pdfgen/pages.h"
#include "pdfgen/path.h"
#include "pdfgen/pattern.h"
#include "pdfgen/update.h"
#include "pdfgen/writer.h"
#include "pdfgen/update_fixtures.h"
#include "support/made_inputs.h"

namespace {

// A tiling pattern whose 10 x 10 cell is filled by its content; an
// uncoloured one takes the colour it is selected with.
int add_pattern(GenHandle* h, int paint_type, const std::string& cell) {
    // The object number returned here is stored in the entry; the resource merge writes it as
    // "objnum 0 R" after the pattern's name.
    int64_t objnum = wr_begin_object(h, 0);
    // /Length is the byte count of the cell alone, matching what out_write puts between
    // "stream\r\n" and "\r\nendstream", so neither CR LF pair is counted.
    out_printf(h,
               " <</Type /Pattern /PatternType 1 /PaintType %d /TilingType 1 /BBox [0 0 10 10] /XStep 10 "
               "/YStep 10 /Resources << >> /Length %ld >>  stream\r\n",
               paint_type, long(cell.size()));
    out_write(h, cell.data(), cell.size());
    out_puts(h, "\r\nendstream endobj ");
    PatternEntry e;
    e.objnum = objnum;
    e.paint_type = paint_type;
    h->patterns.push_back(e);
    // The returned index, not the object number, selects the pattern: 0 for the first one added, 1
    // for the next.
    return int(h->patterns.size() - 1);
}

// Every colour call in the operator tests comes through here with the fourth component 0; b and c
// default to 0, so gray and pattern calls need pass only a.
void set(GenHandle* h, const char* target, const char* space, float a, float b = 0, float c = 0) {
    color_setcolor(h, target, space, a, b, c, 0);
}

// "#" in an expected text stands for the resource tag.
std::string tagged(const std::string& text, const std::string& tag) {
    // For example tagged("/P#0", "X") gives "/PX0"; every '#' is replaced and all other characters
    // are copied as they are.
    std::string out;
    for (char c : text) out += c == '#' ? tag : std::string(1, c);
    return out;
}

// One operator case: a label for the trace, the colour calls to make, and the content text they
// must write, with '#' for the resource tag.
struct OperatorCase {
    const char* what;
    std::function<void(GenHandle*)> run;
    const char* expected;
};

// Pattern 0 is coloured, pattern 1 uncoloured; the page starts black.
class PatternOps : public PageTest {
protected:
    void SetUp() override {
        PageTest::SetUp();
        PatternEntry coloured, uncoloured;
        // Both entries get fresh object numbers but no object body; only their numbers and paint
        // types matter to the operator tests.
        coloured.objnum = wr_new_object(h);
        uncoloured.objnum = wr_new_object(h);
        // The coloured entry keeps PatternEntry's default paint type; only the uncoloured one is
        // set.
        uncoloured.paint_type = PATTERN_UNCOLORED;
        h->patterns.push_back(coloured);
        h->patterns.push_back(uncoloured);
        // Draining the output here keeps what page setup wrote out of the first comparison.
        taken();
    }
};

TEST_F(PatternOps, OperatorsSelectThePatternAndItsSpace) {
    // The expected texts show two forms. A coloured pattern is selected under the /Pattern space
    // by its name alone. An uncoloured one gets a /CS space of its own and carries the current
    // fill or stroke colour before its name, as in "1 0 0/P#1 scn". The indices 2, -1 and 1e10
    // name no pattern and write nothing.
    const OperatorCase cases[] = {
        {"coloured fill", [](GenHandle* g) { set(g, "fill", "pattern", 0); }, "/Pattern cs /P#0 scn "},
        {"coloured both", [](GenHandle* g) { set(g, "both", "pattern", 0); },
         "/Pattern cs /P#0 scn /Pattern CS /P#0 SCN "},
        {"uncoloured fill over red",
         [](GenHandle* g) {
             set(g, "fill", "rgb", 1, 0, 0);
             set(g, "fill", "pattern", 1);
         },
         "1 0 0 rg /CS#0 cs 1 0 0/P#1 scn "},
        {"uncoloured stroke takes the stroke colour",
         [](GenHandle* g) {
             set(g, "fill", "rgb", 1, 0, 0);
             set(g, "stroke", "rgb", 0, 0, 1);
             set(g, "stroke", "pattern", 1);
         },
         "1 0 0 rg 0 0 1 RG /CS#0 CS 0 0 1/P#1 SCN "},
        {"uncoloured both: one space per part",
         [](GenHandle* g) {
             set(g, "fill", "gray", 0.5f);
             set(g, "stroke", "rgb", 0, 1, 0);
             set(g, "both", "pattern", 1);
         },
         "0.5 g 0 1 0 RG /CS#0 cs 0.5/P#1 scn /CS#1 CS 0 1 0/P#1 SCN "},
        {"uncoloured twice keeps its colour",
         [](GenHandle* g) {
             set(g, "fill", "rgb", 0, 0, 1);
             set(g, "fill", "pattern", 1);
             set(g, "fill", "pattern", 1);
         },
         "0 0 1 rg /CS#0 cs 0 0 1/P#1 scn /CS#1 cs 0 0 1/P#1 scn "},
        {"a device colour after a pattern is written again",
         [](GenHandle* g) {
             set(g, "fill", "rgb", 1, 0, 0);
             set(g, "fill", "pattern", 0);
             set(g, "fill", "rgb", 1, 0, 0);
         },
         "1 0 0 rg /Pattern cs /P#0 scn 1 0 0 rg "},
        {"no such pattern",
         [](GenHandle* g) {
             set(g, "fill", "pattern", 2);
             set(g, "fill", "pattern", -1);
             set(g, "fill", "pattern", 1e10f);
         },
         ""},
    };
    for (const OperatorCase& c : cases) {
        SCOPED_TRACE(c.what);
        // Resetting the spaces, the level and the used flags makes every case start alike, so each
        // expected text can number its spaces from /CS#0.
        color_init_spaces(h);
        color_init_level(h);
        for (PatternEntry& e : h->patterns) e.used = false;
        c.run(h);
        EXPECT_EQ(tagged(c.expected, h->res_tag), taken());
    }
}

// The fill is rgb but the stroke is cmyk. The one space made for the uncoloured stroke pattern
// must take the cmyk stroke colour as its alternate, and only pattern 1 is marked used.
TEST_F(PatternOps, StrokeSpaceIsBuiltOnTheStrokeColour) {
    set(h, "fill", "rgb", 1, 0, 0);
    color_setcolor(h, "stroke", "cmyk", 0, 0, 1, 0);
    set(h, "stroke", "pattern", 1);
    ASSERT_EQ(1u, h->colorspaces.size());
    EXPECT_EQ(COLOR_PATTERN, h->colorspaces[0].kind);
    EXPECT_EQ(COLOR_CMYK, h->colorspaces[0].alt.kind);
    EXPECT_TRUE(h->patterns[1].used);
    EXPECT_FALSE(h->patterns[0].used);
}

TEST_F(PatternOps, RefusedOutsideAPageAndInsideAPattern) {
    // Inside a pattern's own content a pattern colour is refused outright: nothing is written, no
    // pattern is marked used and no colour space is made.
    gen_set_scope(h, SCOPE_PATTERN);
    set(h, "fill", "pattern", 0);
    set(h, "fill", "pattern", 1);
    gen_set_scope(h, SCOPE_PAGE);
    EXPECT_EQ("", taken());
    EXPECT_FALSE(h->patterns[0].used || h->patterns[1].used);
    EXPECT_TRUE(h->colorspaces.empty());
    // In document scope the colour is kept, nothing is written or used.
    gen_set_scope(h, SCOPE_DOCUMENT);
    set(h, "fill", "pattern", 0);
    gen_set_scope(h, SCOPE_PAGE);
    EXPECT_EQ("", taken());
    // colorstate[0] holds the kept selection with the pattern kind, although the pattern was not
    // marked used.
    EXPECT_EQ(COLOR_PATTERN, h->draw.colorstate[0].fill.kind);
    EXPECT_FALSE(h->patterns[0].used);
}

TEST(PatternTable, EmptyTableRefusesEveryPattern) {
    GenHandle* h = gen_new();
    gen_init_document(h);
    gen_begin_page(h, 100, 100, 0);
    // Comparing the output position before and after shows that selecting pattern 0 from an empty
    // table writes not a single byte, and the fill keeps its gray kind.
    size_t before = size_t(h->out->cur - h->out->base);
    color_setcolor(h, "both", "pattern", 0, 0, 0, 0);
    EXPECT_EQ(before, size_t(h->out->cur - h->out->base));
    EXPECT_EQ(COLOR_GRAY, h->draw.colorstate[0].fill.kind);
    // The handle is taken down by hand: scope depth back to 0, tables freed and the scope set to
    // SCOPE_OBJECT before gen_delete, the sequence PfmHandle also uses apart from the depth.
    h->scope_depth = 0;
    wr_free_tables(h);
    gen_set_scope(h, SCOPE_OBJECT);
    gen_delete(h);
}

TEST_F(PatternOps, MergeIntoResourcesText) {
    std::string name = tagged("/P#0", h->res_tag);
    // The entry the merge must add: the tagged name, the object number and " 0 R ", ending in a
    // space.
    std::string entry = name + " " + std::to_string(h->patterns[0].objnum) + " 0 R ";
    // The cases show where the entry goes. A missing /Pattern key gets a new dictionary at the
    // front. An inline /Pattern dictionary takes it before its closing >>, and a >> inside a
    // string does not end that dictionary. A /Pattern key found only in a nested dictionary or a
    // string, or a longer key such as /PatternX, counts as missing. A null value gives way to a
    // dictionary.
    expect_merges(
        h, pattern_merge_page_resources, &h->patterns[0].used, entry,
        {
            {"no /Pattern", "<< /Font << /F1 5 0 R >> >>", "<</Pattern << @ >>  /Font << /F1 5 0 R >> >>"},
            {"inline dictionary with a string holding >>", "<< /Pattern << /Pa 9 0 R /X (>>) >> /Y [ ] >>",
             "<< /Pattern << /Pa 9 0 R /X (>>) @>> /Y [ ] >>"},
            {"key only in a nested dictionary or a string", "<< /Properties << /Pattern 1 >> /N (/Pattern <<) >>",
             "<</Pattern << @ >>  /Properties << /Pattern 1 >> /N (/Pattern <<) >>"},
            {"a longer key", "<< /PatternX << >> >>", "<</Pattern << @ >>  /PatternX << >> >>"},
            {"a value that is no dictionary", "<< /Pattern null >>", "<< /Pattern << @>> >>"},
        },
        "<< /Pattern << " + name + " 9 0 R >> >>");
}

// A new document: the left half filled with a red coloured pattern, the right
// half with an uncoloured one in blue, and a thick line stroked with the
// uncoloured pattern over a green stroke colour. The second page uses none.
TEST(PatternFile, PatternColoursRenderAndOnlyUsingPagesListThem) {
    TempDir dir;
    std::string pdf = dir.file("patterns.pdf");
    GenHandle* h = gen_new_document(pdf.c_str(), 14);
    ASSERT_NE(nullptr, h);
    // Both patterns are written before the first page begins; red is index 0 and plain index 1.
    int red = add_pattern(h, PATTERN_COLORED, "1 0 0 rg 0 0 10 10 re f");
    int plain = add_pattern(h, PATTERN_UNCOLORED, "0 0 10 10 re f");
    gen_begin_page(h, 200, 200, 0);
    // The pattern index travels as the first float component.
    color_setcolor(h, "fill", "pattern", float(red), 0, 0, 0);
    path_rect(h, 0, 50, 100, 150);
    path_fill_stroke(h);
    // The blue fill is what the uncoloured pattern then paints with, and the green stroke is what
    // the later stroke selection of the same pattern takes.
    color_setcolor(h, "fill", "rgb", 0, 0, 1, 0);
    color_setcolor(h, "stroke", "rgb", 0, 1, 0, 0);
    color_setcolor(h, "fill", "pattern", float(plain), 0, 0, 0);
    path_rect(h, 100, 50, 100, 150);
    path_fill_stroke(h);
    color_setcolor(h, "stroke", "pattern", float(plain), 0, 0, 0);
    // A width of 20 makes the line at y 20 wide enough to sample its colour at (100, 20).
    gs_set_line_width(h, 20);
    path_moveto(h, 0, 20);
    path_lineto(h, 200, 20);
    path_stroke(h);
    gen_end_page(h);
    gen_begin_page(h, 200, 200, 0);
    gen_end_page(h);
    // gen_close returns 1 when the document was written.
    ASSERT_EQ(1, gen_close(h));

    CommandResult check = qpdf_check(pdf);
    EXPECT_EQ(0, check.status) << check.output;
    expect_rendered(pdf, 1, {{50, 120, {255, 0, 0}}, {150, 120, {0, 0, 255}}, {100, 20, {0, 255, 0}}});
    // mutool prints each page's resource dictionary. The first page must list /Pattern and the
    // /ColorSpace its uncoloured pattern needs, while the empty second page must not list
    // /Pattern.
    std::string first = run_command("mutool show " + shell_quote(pdf) + " trailer/Root/Pages/Kids/1/Resources").output;
    std::string second = run_command("mutool show " + shell_quote(pdf) + " trailer/Root/Pages/Kids/2/Resources").output;
    EXPECT_NE(std::string::npos, first.find("/Pattern")) << first;
    EXPECT_NE(std::string::npos, first.find("/ColorSpace")) << first;
    EXPECT_EQ(std::string::npos, second.find("/Pattern")) << second;
}

// An input whose pages draw their left half: pages 3 and 10 with the input's
// own red pattern, page 3 naming it in an inline /Pattern dictionary, pages 4
// and 10 through the shared object 9; page 5 in plain green without /Pattern.
std::string pattern_input(std::map<int, int64_t>* offsets) {
    // Builds a stream object text whose /Length counts only the data between the stream and
    // endstream lines.
    auto stream = [](const std::string& dict, const std::string& data) {
        return "<< " + dict + " /Length " + std::to_string(data.size()) + " >>\nstream\n" + data + "\nendstream";
    };
    // Content that fills the left half through the input's own pattern, named /Pa in each page's
    // resources.
    const std::string own = "/Pattern cs /Pa scn 0 0 100 200 re f";
    auto page = [](const char* contents, const char* resources) {
        return std::string("<< /Type /Page /Parent 2 0 R /Contents ") + contents + " /Resources " + resources + " >>";
    };
    // Object 9 is one /Pattern dictionary shared by pages 4 and 10. Page 3 has its dictionary
    // inline, and page 5's only "/Pattern" sits inside a string. Object 20 is the coloured red
    // tiling pattern that all of them call /Pa.
    std::vector<PdfObject> objects = {
        {1, 0, "<< /Type /Catalog /Pages 2 0 R >>"},
        {2, 0, "<< /Type /Pages /Kids [3 0 R 4 0 R 5 0 R 10 0 R] /Count 4 /MediaBox [0 0 200 200] >>"},
        {3, 0, page("6 0 R", "<< /Pattern << /Pa 20 0 R >> >>")},
        {4, 0, page("7 0 R", "<< /Pattern 9 0 R >>")},
        {5, 0, page("8 0 R", "<< /ProcSet [/PDF] /Note (/Pattern) >>")},
        {6, 0, stream("", own)},
        {7, 0, stream("", own)},
        {8, 0, stream("", "0 1 0 rg 0 0 100 200 re f")},
        {9, 0, "<< /Pa 20 0 R >>"},
        {10, 0, page("11 0 R", "<< /Pattern 9 0 R >>")},
        {11, 0, stream("", own)},
        {20, 0,
         stream("/Type /Pattern /PatternType 1 /PaintType 1 /TilingType 1 /BBox [0 0 10 10] /XStep 10 /YStep 10 "
                "/Resources << >>",
                "1 0 0 rg 0 0 10 10 re f")},
    };
    std::string pdf = pdf_with_table(objects);
    for (const PdfObject& o : objects)
        (*offsets)[o.num] = int64_t(pdf.find("\n" + std::to_string(o.num) + " 0 obj") + 1);
    return pdf;
}

// One input page to stamp: its object number, the contents and resources texts it is rewritten
// with, which pattern the stamp uses, and the colours expected in its left and right halves.
struct StampedPage {
    int objnum;
    const char* contents;
    const char* resources;
    bool uncoloured;  // yellow through the uncoloured pattern, else the blue pattern
    Rgb left, right;
};

// Left colours come from the input's drawing and right colours from the stamp: blue through the
// coloured pattern, yellow through the uncoloured one. Pages 4 and 10 share object 9 yet take
// different new patterns, so that dictionary must end up naming both.
const StampedPage STAMPED_PAGES[] = {
    {3, "6 0 R", "<< /Pattern << /Pa 20 0 R >> >>", false, {255, 0, 0}, {0, 0, 255}},
    {4, "7 0 R", "<< /Pattern 9 0 R >>", false, {255, 0, 0}, {0, 0, 255}},
    {5, "8 0 R", "<< /ProcSet [/PDF] /Note (/Pattern) >>", true, {0, 255, 0}, {255, 255, 0}},
    {10, "11 0 R", "<< /Pattern 9 0 R >>", true, {255, 0, 0}, {255, 255, 0}},
};

// Draws the right half of an input page with a pattern and writes the page
// anew with its resources merged, as the page overlay does.
void stamp_page(GenHandle* h, const StampedPage& p, int blue, int plain) {
    begin_input_page(h);
    // Yellow is set before the uncoloured pattern is selected, because that pattern paints in the
    // current fill colour.
    if (p.uncoloured) color_setcolor(h, "fill", "rgb", 1, 1, 0, 0);
    color_setcolor(h, "fill", "pattern", float(p.uncoloured ? plain : blue), 0, 0, 0);
    path_rect(h, 100, 0, 100, 200);
    path_fill_stroke(h);
    wr_end_content_stream(h);
    // The resources text is merged only after the drawing, once the selections above have marked
    // what the page uses; colour spaces and then patterns are merged into the same string.
    std::string resources = p.resources;
    color_merge_page_resources(h, resources);
    pattern_merge_page_resources(h, resources);
    rewrite_input_page(h, p.objnum, p.contents, resources);
}

TEST(PatternUpdate, PatternsMergeIntoDirectSharedAndMissingDictionaries) {
    TempDir dir;
    std::map<int, int64_t> offsets;
    std::string bytes = pattern_input(&offsets);
    std::string pdf = dir.file("update.pdf");
    // The input's startxref value is read from the digits after the last "startxref" keyword;
    // std::stoll skips the line break before them.
    GenHandle* h = open_update_of(pdf, bytes, 20, std::stoll(bytes.substr(bytes.rfind("startxref") + 9)), offsets);
    ASSERT_NE(nullptr, h);
    h->compress_level = 0;
    // The new patterns are appended to the handle's table; blue is index 0 and plain index 1.
    int blue = add_pattern(h, PATTERN_COLORED, "0 0 1 rg 0 0 10 10 re f");
    int plain = add_pattern(h, PATTERN_UNCOLORED, "0 0 10 10 re f");
    for (const StampedPage& p : STAMPED_PAGES) stamp_page(h, p, blue, plain);
    // The tag is copied now because the handle is gone after gen_close.
    const std::string tag = h->res_tag;
    // The colour spaces of the uncoloured stamps are written before the update is finished.
    color_write_spaces(h);
    wr_finish_update(h, 0, 0);
    ASSERT_EQ(1, gen_close(h));

    std::string out = read_file(pdf);
    // An incremental update leaves the input bytes untouched as the prefix of the file.
    EXPECT_EQ(bytes, out.substr(0, bytes.size()));
    CommandResult check = qpdf_check(pdf);
    EXPECT_EQ(0, check.status) << check.output;
    // The shared dictionary is written once, keeps the input's pattern and
    // lists each new one once.
    EXPECT_EQ(1, object_versions(out.substr(bytes.size()), 9));
    std::string shared = run_command("qpdf --show-object=9 " + shell_quote(pdf)).output;
    EXPECT_NE(std::string::npos, shared.find("/Pa 20 0 R")) << shared;
    for (int i : {blue, plain}) expect_listed_once(shared, "/P" + tag + std::to_string(i));
    // Page i + 1 matches entry i of STAMPED_PAGES, because the page tree lists objects 3, 4, 5 and
    // 10 in that order.
    for (int i = 0; i < 4; i++)
        expect_rendered(pdf, i + 1, {{50, 100, STAMPED_PAGES[i].left}, {150, 100, STAMPED_PAGES[i].right}}, 40);
}

}  // namespace
