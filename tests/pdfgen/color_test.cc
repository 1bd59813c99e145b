/*
 * Checks how colour settings become page content operators and colour space resources. Operators
 * are written only when the fill or stroke state changes, and out-of-range or unknown requests
 * write nothing. Spot (Separation) and pattern spaces go into a growing table: each takes the fill
 * colour current when it is added as its base, and each is marked used when selected. Merging
 * those spaces into page resource dictionaries is tested first on text. It is then tested in a new
 * document and in incremental updates of hand-built input files, which qpdf checks and pdftoppm
 * and mutool render.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "pdfgen/color.h"
#include "pdfgen/drawing_fixtures.h"
#include "pdfgen/gstate.h"
#include "pdfgen/handle.h"
#include "pdfgen/pages.h"
#include "pdfgen/path.h"
#include "pdfgen/scanner.h"
#include "pdfgen/update.h"
#include "pdfgen/writer.h"
#include "pdfgen/update_fixtures.h"

namespace {

using ColorOps = PageTest;

// A resource name is /CS followed by the resource tag and the table index; for example, tag "ab"
// with index 2 gives /CSab2.
std::string cs_name(const std::string& tag, int index) { return "/CS" + tag + std::to_string(index); }

std::string cs_name(GenHandle* h, int index) { return cs_name(h->res_tag, index); }

struct ColorCase {
    const char* what;
    std::function<void(GenHandle*)> run;
    const char* expected;
};

// Unused components default to 0, so each case names only the components its space reads.
void set(GenHandle* h, const char* target, const char* space, float a, float b = 0, float c = 0, float d = 0) {
    color_setcolor(h, target, space, a, b, c, d);
}

TEST_F(ColorOps, OperatorsAreWrittenOnlyForAChange) {
    // Equal RGB components are written as gray, a repeated colour writes nothing, and "both"
    // writes only the side that differs. Gray 1.00001 is written as 1, while 1.0001 and -0.1 are
    // refused, as are NaN components in any space. Black on a fresh level matches the state
    // already there, and CMYK zeros stay CMYK. The target "outline", a null target, the names
    // "RGB" and "", and "pattern" all write nothing.
    const ColorCase cases[] = {
        {"equal RGB is gray", [](GenHandle* g) { set(g, "fill", "rgb", 0.5f, 0.5f, 0.5f); }, "0.5 g "},
        {"RGB twice, then the stroke",
         [](GenHandle* g) {
             set(g, "fill", "rgb", 1, 0, 0);
             set(g, "fill", "rgb", 1, 0, 0);
             set(g, "both", "rgb", 1, 0, 0);
         },
         "1 0 0 rg 1 0 0 RG "},
        {"gray just above 1", [](GenHandle* g) { set(g, "fill", "gray", 1.00001f); }, "1 g "},
        {"gray out of range",
         [](GenHandle* g) {
             set(g, "fill", "gray", 1.0001f);
             set(g, "both", "gray", -0.1f);
         },
         ""},
        {"NaN components",
         [](GenHandle* g) {
             set(g, "fill", "gray", NAN);
             set(g, "fill", "rgb", 1, NAN, 0);
             set(g, "fill", "cmyk", 0, 0, NAN, 0);
         },
         ""},
        {"black on a fresh level", [](GenHandle* g) { set(g, "both", "gray", 0); }, ""},
        {"CMYK zeros are not gray", [](GenHandle* g) { set(g, "both", "cmyk", 0, 0, 0, 0); }, "0 0 0 0 k 0 0 0 0 K "},
        {"CMYK out of range", [](GenHandle* g) { set(g, "fill", "cmyk", 0, 2, 0, 0); }, ""},
        {"stroke only", [](GenHandle* g) { set(g, "stroke", "rgb", 0.25f, 0.5f, 1); }, "0.25 0.5 1 RG "},
        {"unknown target and spaces",
         [](GenHandle* g) {
             set(g, "outline", "rgb", 1, 0, 0);
             set(g, nullptr, "gray", 1);
             set(g, "fill", "RGB", 1, 0, 0);
             set(g, "fill", "", 1);
             set(g, "fill", "pattern", 0);
         },
         ""},
    };
    // Each case runs between gs_save and gs_restore so it starts from the same colour state. The
    // first taken() discards pending output, and the second returns only what the case wrote.
    for (const ColorCase& c : cases) {
        gs_save(h);
        taken();
        c.run(h);
        EXPECT_EQ(c.expected, taken()) << c.what;
        gs_restore(h);
    }
}

TEST_F(ColorOps, SpotColoursSelectTheirSpaceAndMarkIt) {
    // This RGB fill becomes the base of the spot space added next.
    color_set_rgb(h, "fill", 0, 0, 1);
    int spot = color_add_space(h, COLOR_SEPARATION, "Stamp Blue");
    ASSERT_EQ(0, spot);
    // used is cleared so the next step can show that selecting the space marks it again.
    h->colorspaces[0].used = false;
    taken();
    set(h, "fill", "spot", 0, 0.5f);
    // Selecting a spot colour writes the space with cs and then the tint with scn.
    EXPECT_EQ(cs_name(h, 0) + " cs 0.5 scn ", taken());
    EXPECT_TRUE(h->colorspaces[0].used);
    // Fill already holds the spot colour and tint: only the stroke is written.
    set(h, "both", "spot", 0, 0.5f);
    EXPECT_EQ(cs_name(h, 0) + " CS 0.5 SCN ", taken());
    set(h, "both", "spot", 0, 1);
    // A new tint differs on both sides, so both fill and stroke are written.
    EXPECT_EQ(cs_name(h, 0) + " cs 1 scn " + cs_name(h, 0) + " CS 1 SCN ", taken());

    h->colorspaces[0].used = false;
    // Only index 0 exists, so 1 is refused along with -1, 3e9 and NaN, and a NaN tint is refused
    // too. None of these writes output or marks the space used.
    for (float index : {1.0f, -1.0f, 3e9f, NAN}) set(h, "both", "spot", index, 0.5f);
    set(h, "fill", "spot", 0, NAN);
    EXPECT_EQ("", taken());
    EXPECT_FALSE(h->colorspaces[0].used);
    // A tint out of range is reported and still written.
    set(h, "fill", "spot", 0, 2);
    EXPECT_EQ(cs_name(h, 0) + " cs 2 scn ", taken());
}

TEST_F(ColorOps, NewColourSpacesNeedABaseTheyCanBeWrittenOver) {
    // Lab spaces, and Separation spaces with a null or empty name, are refused and add no entry.
    EXPECT_EQ(-1, color_add_space(h, COLOR_LAB, "x"));
    EXPECT_EQ(-1, color_add_space(h, COLOR_SEPARATION, nullptr));
    EXPECT_EQ(-1, color_add_space(h, COLOR_SEPARATION, ""));
    // The fill still holds its initial colour here, and that colour is accepted as a base.
    ASSERT_EQ(0, color_add_space(h, COLOR_SEPARATION, "Gold"));
    set(h, "fill", "spot", 0, 1);
    // A spot colour can be the base of a pattern space but not of another spot colour.
    EXPECT_EQ(-1, color_add_space(h, COLOR_SEPARATION, "Silver"));
    // The pattern space gets index 1 because the refused Silver left no entry behind.
    EXPECT_EQ(1, color_add_space(h, COLOR_PATTERN, nullptr));
    EXPECT_EQ(2u, h->colorspaces.size());
}

TEST_F(ColorOps, TableDoublesAndKeepsItsEntries) {
    // The table starts with room for 4 entries and doubles when full, so nine entries grow it from
    // 4 to 8 to 16 while keeping every name in order.
    EXPECT_EQ(4u, h->colorspaces.capacity());
    for (int i = 0; i < 9; i++) {
        std::string name = "Ink" + std::to_string(i);
        ASSERT_EQ(i, color_add_space(h, COLOR_SEPARATION, name.c_str()));
    }
    EXPECT_EQ(16u, h->colorspaces.capacity());
    for (int i = 0; i < 9; i++) EXPECT_EQ("Ink" + std::to_string(i), h->colorspaces[size_t(i)].name);
}

TEST(ColorDocumentScope, ColourIsStoredButNotWritten) {
    GenHandle* h = gen_new();
    gen_init_document(h);
    // In document scope the call updates the stored fill of level 0 but adds no bytes to the
    // output.
    size_t before = size_t(h->out->cur - h->out->base);
    color_setcolor(h, "fill", "rgb", 1, 0, 0, 0);
    EXPECT_EQ(before, size_t(h->out->cur - h->out->base));
    EXPECT_EQ(COLOR_RGB, h->draw.colorstate[0].fill.kind);
    EXPECT_EQ(1, h->draw.colorstate[0].fill.c[0]);
    wr_free_tables(h);
    gen_set_scope(h, SCOPE_OBJECT);
    gen_delete(h);
}

TEST_F(ColorOps, MergeIntoResourcesText) {
    ASSERT_EQ(0, color_add_space(h, COLOR_SEPARATION, "Ink"));
    // The entry is the resource name followed by an indirect reference to the space's object.
    std::string entry = cs_name(h, 0) + " " + std::to_string(h->colorspaces[0].objnum) + " 0 R ";
    // A missing /ColorSpace key is added at the front of the dictionary. An existing inline
    // dictionary gets the entry just before its own closing >>, past nested dictionaries and a
    // string containing >>. A key found only inside a nested dictionary does not count, and a null
    // value is replaced by a new dictionary.
    expect_merges(
        h, color_merge_page_resources, &h->colorspaces[0].used, entry,
        {
            {"no /ColorSpace", "<< /Font << /F1 5 0 R >> >>", "<</ColorSpace << @ >>  /Font << /F1 5 0 R >> >>"},
            {"inline dictionary holding a nested dictionary and a string",
             "<< /ColorSpace << /A [/CalRGB << /WhitePoint [1 1 1] >>] /B [/Indexed /DeviceRGB 0 (>>)] >> /X << >> >>",
             "<< /ColorSpace << /A [/CalRGB << /WhitePoint [1 1 1] >>] /B [/Indexed /DeviceRGB 0 (>>)] @>> /X << >> "
             ">>"},
            {"key only in a nested dictionary", "<< /Pattern << /ColorSpace 1 >> >>",
             "<</ColorSpace << @ >>  /Pattern << /ColorSpace 1 >> >>"},
            {"a value that is no dictionary", "<< /ColorSpace null >>", "<< /ColorSpace << @>> >>"},
        },
        "<< /ColorSpace << " + cs_name(h, 0) + " 9 0 R >> >>");
}

std::string show_object(const std::string& pdf, int objnum) {
    // Prints the text of one object as qpdf shows it from the finished file.
    return run_command("qpdf --show-object=" + std::to_string(objnum) + " " + shell_quote(pdf)).output;
}

// A new document whose pages use spot colours over gray, RGB and CMYK.
TEST(ColorFile, SpotColoursRenderAndPagesListWhatTheyUse) {
    TempDir dir;
    std::string pdf = dir.file("spots.pdf");
    // Page 1 creates five spaces, each over the fill colour current at that moment: red over RGB,
    // gray over gray 0.5, yellow over CMYK, a pattern over CMYK, and a pattern over the red spot.
    GenHandle* h = gen_new_document(pdf.c_str(), 14);
    ASSERT_NE(nullptr, h);
    gen_begin_page(h, 200, 200, 0);
    color_setcolor(h, "fill", "rgb", 1, 0, 0, 0);
    // The name holds a space, '#', '/' and parentheses, which are written as #20, #23, #2F, #28
    // and #29.
    int red = color_add_space(h, COLOR_SEPARATION, "Signal Red #1/(a)");
    color_setcolor(h, "fill", "gray", 0.5f, 0, 0, 0);
    int gray = color_add_space(h, COLOR_SEPARATION, "Gray");
    color_setcolor(h, "fill", "cmyk", 0, 0, 1, 0);
    int yellow = color_add_space(h, COLOR_SEPARATION, "Yellow");
    int pattern = color_add_space(h, COLOR_PATTERN, nullptr);
    color_setcolor(h, "fill", "spot", float(red), 1, 0, 0);
    int spot_pattern = color_add_space(h, COLOR_PATTERN, nullptr);
    const struct {
        int index;
        float tint;
        int x;
    } bars[] = {{red, 1, 0}, {red, 0.5f, 50}, {gray, 1, 100}, {yellow, 1, 150}};
    // Four bars 50 points wide at x 0, 50, 100 and 150 are each filled and stroked in their spot
    // colour.
    for (const auto& bar : bars) {
        color_setcolor(h, "both", "spot", float(bar.index), bar.tint, 0, 0);
        path_rect(h, float(bar.x), 0, 50, 200);
        path_fill_stroke(h);
    }
    gen_end_page(h);
    // Page 2 uses only a device colour and no spaces.
    gen_begin_page(h, 200, 200, 0);
    color_setcolor(h, "fill", "rgb", 0, 1, 0, 0);
    path_rect(h, 0, 0, 200, 200);
    path_fill_stroke(h);
    gen_end_page(h);
    // The tag is copied before gen_close so it can still be used afterwards.
    const std::string tag = h->res_tag;
    ASSERT_EQ(1, gen_close(h));

    CommandResult check = qpdf_check(pdf);
    EXPECT_EQ(0, check.status) << check.output;
    std::string file = read_file(pdf);
    EXPECT_NE(std::string::npos, file.find("[/Separation/Signal#20Red#20#231#2F#28a#29 /DeviceRGB<< "));
    // Each Separation function runs from white at tint 0 (C0) to the base colour at tint 1 (C1),
    // with one component for gray and four for CMYK, and ranges to match.
    EXPECT_NE(std::string::npos, file.find("0 obj [/Separation/Gray /DeviceGray<< /Range[0 1] /C0[1] /C1[0.5] "
                                           "/FunctionType 2 /Domain[0 1] /N 1 >> ] endobj "));
    EXPECT_NE(std::string::npos,
              file.find("0 obj [/Separation/Yellow /DeviceCMYK<< /Range[0 1 0 1 0 1 0 1] /C0[0 0 0 0] /C1[0 0 1 0] "
                        "/FunctionType 2 /Domain[0 1] /N 1 >> ] endobj "));
    EXPECT_NE(std::string::npos, file.find("0 obj [/Pattern/DeviceCMYK] endobj "));
    EXPECT_NE(std::string::npos, file.find("[/Pattern[/Separation/Signal#20Red"));
    for (const char* tool : {"pdftoppm", "mutool"}) {
        PageRaster r(pdf, 1, tool);
        ASSERT_TRUE(r.ok()) << tool << ": " << r.log();
        // Pixels are sampled at the middle of each bar. Red at tint 0.5 lies halfway between white
        // and red, giving 255,128,128. Gray 0.5 at full tint gives 128 in each channel.
        EXPECT_TRUE(near(Rgb{255, 0, 0}, r.at(25, 100))) << tool << " " << r.at(25, 100);
        EXPECT_TRUE(near(Rgb{255, 128, 128}, r.at(75, 100))) << tool << " " << r.at(75, 100);
        EXPECT_TRUE(near(Rgb{128, 128, 128}, r.at(125, 100))) << tool << " " << r.at(125, 100);
        Rgb y = r.at(175, 100);
        // Yellow is checked against bounds rather than one exact colour.
        EXPECT_TRUE(y.r > 200 && y.g > 200 && y.b < 60) << tool << " " << y;
        PageRaster second(pdf, 2, tool);
        EXPECT_TRUE(near(Rgb{0, 255, 0}, second.at(100, 100))) << tool << " " << second.at(100, 100);
    }
    // The first page lists every space; the second, which uses none, has no /ColorSpace.
    std::string first_resources, second_resources;
    // Resource dictionaries are found as objects among numbers 1 to 39 that have /ProcSet and no
    // /Type. The first one found is taken as page 1's, and any later one as page 2's.
    for (int objnum = 1; objnum < 40; objnum++) {
        std::string text = show_object(pdf, objnum);
        if (text.find("/ProcSet") == std::string::npos || text.find("/Type") != std::string::npos) continue;
        (first_resources.empty() ? first_resources : second_resources) = text;
    }
    // Page 1 must list all five spaces, the patterns included, even though only the spot colours
    // were drawn with.
    for (int index : {red, gray, yellow, pattern, spot_pattern})
        EXPECT_NE(std::string::npos, first_resources.find(cs_name(tag, index) + " ")) << first_resources;
    EXPECT_NE(std::string::npos, second_resources.find("/ProcSet")) << second_resources;
    EXPECT_EQ(std::string::npos, second_resources.find("/ColorSpace")) << second_resources;
}

// An input file written with known object offsets.
struct InputFile {
    std::string bytes;
    // Maps each object number to its full text, header and endobj included.
    std::map<int64_t, std::string> objects;  // complete object texts
    // Byte position at which each object's header starts.
    std::map<int64_t, int64_t> offsets;
    // Byte position of the xref table, as given after startxref.
    int64_t xref = 0;
    // The highest object number written.
    int64_t last = 0;
};

// Objects are written in ascending number order because the map is ordered. The xref table covers
// 0 through last, and numbers with no object become free entries at offset 0. Each entry is 20
// bytes: 10 digits, a space, a 5-digit generation, a space, a letter, a space and a newline. For
// example, objects 1 to 11 give /Size 12.
InputFile build_input(const std::map<int64_t, std::string>& bodies) {
    InputFile in;
    in.bytes = "%PDF-1.4\n";
    for (const auto& [num, body] : bodies) {
        in.offsets[num] = int64_t(in.bytes.size());
        in.objects[num] = std::to_string(num) + " 0 obj\n" + body + "\nendobj";
        in.bytes += in.objects[num] + "\n";
        in.last = num;
    }
    in.xref = int64_t(in.bytes.size());
    in.bytes += "xref\n0 " + std::to_string(in.last + 1) + "\n0000000000 65535 f \n";
    for (int64_t n = 1; n <= in.last; n++) {
        char entry[32];
        auto it = in.offsets.find(n);
        snprintf(entry, sizeof entry, "%010lld 00000 %c \n", it == in.offsets.end() ? 0LL : (long long)it->second,
                 it == in.offsets.end() ? 'f' : 'n');
        in.bytes += entry;
    }
    in.bytes += "trailer\n<< /Size " + std::to_string(in.last + 1) + " /Root 1 0 R >>\nstartxref\n" +
                std::to_string(in.xref) + "\n%%EOF\n";
    return in;
}

std::string stream(const std::string& data) {
    // /Length counts only the data; the newline before endstream is not part of it.
    return "<< /Length " + std::to_string(data.size()) + " >>\nstream\n" + data + "\nendstream";
}

// Defines one named space, /CsA: a Separation from white to green over RGB.
const char GREEN_SPACE[] =
    "<< /CsA [/Separation /Green /DeviceRGB << /FunctionType 2 /Domain [0 1] /C0 [1 1 1] /C1 [0 1 0] /N 1 >>] >>";

std::string page(const std::string& contents, const std::string& resources) {
    return "<< /Type /Page /Parent 2 0 R /Contents " + contents + " /Resources " + resources + " >>";
}

// Four pages drawing their left half green: page 3 through an inline
// /ColorSpace dictionary, pages 4 and 10 through the shared object 9, page 5
// with a device colour and no /ColorSpace.
InputFile colour_space_input() {
    // Each drawing page selects /CsA at tint 1 and fills the left 100 points, which renders green.
    const std::string draw = "/CsA cs 1 scn 0 0 100 200 re f";
    return build_input({
        {1, "<< /Type /Catalog /Pages 2 0 R >>"},
        {2, "<< /Type /Pages /Kids [3 0 R 4 0 R 5 0 R 10 0 R] /Count 4 /MediaBox [0 0 200 200] >>"},
        {3, page("6 0 R", std::string("<< /ColorSpace ") + GREEN_SPACE + " >>")},
        {4, page("7 0 R", "<< /ColorSpace 9 0 R >>")},
        {5, page("8 0 R", "<< /ProcSet [/PDF] >>")},
        {6, stream(draw)},
        {7, stream(draw)},
        {8, stream("0 1 0 rg 0 0 100 200 re f")},
        {9, GREEN_SPACE},
        {10, page("11 0 R", "<< /ColorSpace 9 0 R >>")},
        {11, stream(draw)},
    });
}

struct StampedPage {
    int64_t objnum;
    const char* contents;
    const char* resources;
    float base[4];  // the spot colour's alternate: gray, RGB or CMYK by count
    // A count of 1, 3 or 4 chooses gray, RGB or CMYK in stamp_page.
    int count;
    // The colour expected in the right half, equal to the base because the tint is 1.
    Rgb expected;
};

// Page 3's empty resources make stamp_page use the inline /CsA dictionary that page already has.
// Pages 4 and 10 share object 9, and page 5 has no /ColorSpace.
const StampedPage STAMPED_PAGES[] = {
    {3, "6 0 R", "", {1, 0, 0, 0}, 3, {255, 0, 0}},
    {4, "7 0 R", "<< /ColorSpace 9 0 R >>", {0, 0, 1, 0}, 3, {0, 0, 255}},
    {5, "8 0 R", "<< /ProcSet [/PDF] >>", {0.5f, 0, 0, 0}, 1, {128, 128, 128}},
    {10, "11 0 R", "<< /ColorSpace 9 0 R >>", {0, 0, 0, 1}, 4, {0, 0, 0}},
};

// Draws the right half of one input page in a new spot colour and writes the
// page anew with its resources merged, as the page overlay does.
void stamp_page(GenHandle* h, const StampedPage& p) {
    begin_input_page(h);
    // The base colour is set before color_add_space so the new spot space takes it as its
    // alternate.
    if (p.count == 1) color_setcolor(h, "fill", "gray", p.base[0], 0, 0, 0);
    if (p.count == 3) color_setcolor(h, "fill", "rgb", p.base[0], p.base[1], p.base[2], 0);
    if (p.count == 4) color_setcolor(h, "fill", "cmyk", p.base[0], p.base[1], p.base[2], p.base[3]);
    // Each page gets its own spot named after its object, so the table indices 0 to 3 follow the
    // order of STAMPED_PAGES.
    int spot = color_add_space(h, COLOR_SEPARATION, ("Stamp " + std::to_string(p.objnum)).c_str());
    color_setcolor(h, "both", "spot", float(spot), 1, 0, 0);
    path_rect(h, 100, 0, 100, 200);
    path_fill_stroke(h);
    // The content stream is closed before the resources are merged and the page is written anew.
    wr_end_content_stream(h);
    std::string resources = *p.resources ? p.resources : std::string("<< /ColorSpace ") + GREEN_SPACE + " >>";
    // The merged text is what rewrite_input_page writes as the page's new resources.
    color_merge_page_resources(h, resources);
    rewrite_input_page(h, p.objnum, p.contents, resources);
}

// The update reads input objects either from the file itself (where a
// rewritten object is found at its new offset) or through a reader that only
// knows the input's own versions.
class ColorUpdate : public ::testing::TestWithParam<bool> {};

TEST_P(ColorUpdate, SpacesMergeIntoDirectReferencedAndMissingDictionaries) {
    // false reads input objects from the file being updated. true reads them through the lambda,
    // which returns only the original texts.
    const bool through_reader = GetParam();
    TempDir dir;
    InputFile in = colour_space_input();
    std::string pdf = dir.file("update.pdf");
    GenHandle* h = open_update_of(pdf, in.bytes, in.last, in.xref, in.offsets);
    ASSERT_NE(nullptr, h);
    if (through_reader)
        h->update.read_input_object = [&in](int64_t objnum, std::string* text) {
            auto it = in.objects.find(objnum);
            if (it == in.objects.end()) return false;
            *text = it->second;
            return true;
        };
    // Pages are stamped in the order 3, 4, 5 and 10, so pages 4 and 10 both merge into the shared
    // object 9.
    for (const StampedPage& p : STAMPED_PAGES) stamp_page(h, p);
    const std::string tag = h->res_tag;
    // The spaces are written as objects only after every page is stamped, and then the update is
    // finished.
    color_write_spaces(h);
    wr_finish_update(h, 0, 0);
    ASSERT_EQ(1, gen_close(h));

    std::string out = read_file(pdf);
    // The update only appends, so the input bytes stay unchanged at the start of the file.
    EXPECT_EQ(in.bytes, out.substr(0, in.bytes.size()));
    CommandResult check = qpdf_check(pdf);
    EXPECT_EQ(0, check.status) << check.output;
    // The shared dictionary is written once, keeps its own space and lists
    // every stamp space once.
    EXPECT_EQ(1, object_versions(out.substr(in.bytes.size()), 9));
    std::string shared = show_object(pdf, 9);
    EXPECT_NE(std::string::npos, shared.find("/CsA")) << shared;
    // Each of the four stamp names must appear exactly once in object 9.
    for (int i = 0; i < 4; i++) expect_listed_once(shared, cs_name(tag, i));
    // On every page the left half stays green and the right half shows that page's stamp, within a
    // tolerance of 40.
    for (int i = 0; i < 4; i++)
        expect_rendered(pdf, i + 1, {{50, 100, {0, 255, 0}}, {150, 100, STAMPED_PAGES[i].expected}}, 40);
}

INSTANTIATE_TEST_SUITE_P(ReadPaths, ColorUpdate, ::testing::Values(false, true));

// A page whose /ColorSpace names an object that cannot be read, or that holds
// no dictionary, gets none of its new spaces listed; the next page lists only
// its own.
TEST(ColorUpdateFailure, SharedDictionaryThatFailsLeavesNothingForTheNextPage) {
    struct Case {
        const char* what;
        const char* shared;
    } cases[] = {{"missing object", "<< /ColorSpace 12 0 R >>"}, {"no dictionary", "<< /ColorSpace 9 0 R >>"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TempDir dir;
        InputFile in = build_input({
            {1, "<< /Type /Catalog /Pages 2 0 R >>"},
            {2, "<< /Type /Pages /Kids [3 0 R 4 0 R] /Count 2 /MediaBox [0 0 200 200] >>"},
            {3, page("5 0 R", c.shared)},
            {4, page("6 0 R", "<< /ProcSet [/PDF] >>")},
            {5, stream("0 1 0 rg 0 0 100 200 re f")},
            {6, stream("0 1 0 rg 0 0 100 200 re f")},
            {9, "[/DeviceRGB]"},
        });
        std::string pdf = dir.file("update.pdf");
        GenHandle* h = open_update_of(pdf, in.bytes, in.last, in.xref, in.offsets);
        ASSERT_NE(nullptr, h);
        // Page 3 gets space 0 and page 4 gets space 1.
        stamp_page(h, {3, "5 0 R", c.shared, {1, 0, 0, 0}, 3, {255, 0, 0}});
        stamp_page(h, {4, "6 0 R", "<< /ProcSet [/PDF] >>", {0, 0, 1, 0}, 3, {0, 0, 255}});
        const std::string tag = h->res_tag;
        color_write_spaces(h);
        wr_finish_update(h, 0, 0);
        ASSERT_EQ(1, gen_close(h));

        CommandResult check = qpdf_check(pdf);
        EXPECT_EQ(0, check.status) << check.output;
        std::string second = show_object(pdf, 4);
        // Page 4 lists space 1 exactly once and does not list space 0, so the failed merge on page
        // 3 leaves nothing behind.
        expect_listed_once(second, cs_name(tag, 1));
        EXPECT_EQ(std::string::npos, second.find(cs_name(tag, 0) + " ")) << second;
        // The right half of page 2 renders blue, which is its stamp's RGB base.
        expect_rendered(pdf, 2, {{50, 100, {0, 255, 0}}, {150, 100, {0, 0, 255}}}, 40);
    }
}

}  // namespace
