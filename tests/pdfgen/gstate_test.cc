/*
 * Tests the graphics-state and path operators on the page that PageTest opens. Each setter writes
 * its content-stream operator only for a valid value that differs from the current one. Non-finite
 * operands write nothing and change no state. Save and restore nest to nine levels above level 0.
 * Matrix concatenation follows the order of cm, and the path operators enter and leave path scope.
 * A last test writes a whole file, checks it with qpdf and samples rendered pixels. taken()
 * returns what was written since its last call.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <string>

#include "pdfgen/color.h"
#include "pdfgen/drawing_fixtures.h"
#include "pdfgen/gstate.h"
#include "pdfgen/handle.h"
#include "pdfgen/pages.h"
#include "pdfgen/path.h"
#include "pdfgen/writer.h"

namespace {

using GStateOps = PageTest;

// One setter case: a label, the calls to make, and the exact text they must write.
struct OpCase {
    const char* what;
    std::function<void(GenHandle*)> run;
    const char* expected;
};

TEST_F(GStateOps, EachSetterWritesOnlyWhatChanges) {
    // Identity transforms, zero width, flatness over 100, negative dashes, out-of-range join and
    // cap, a miter below 1, and the default miter of 10 all write nothing. A repeated dash is
    // written again, unlike a repeated width, while switching the dash off is written once. A
    // reset writes only the values that differ from the defaults.
    const OpCase cases[] = {
        {"translate 0 0", [](GenHandle* g) { gs_translate(g, 0, 0); }, ""},
        {"scale 1 1", [](GenHandle* g) { gs_scale(g, 1, 1); }, ""},
        {"rotate 0", [](GenHandle* g) { gs_rotate(g, 0); }, ""},
        {"identity",
         [](GenHandle* g) {
             const float m[6] = {1, 0, 0, 1, 0, 0};
             gs_concat(g, m);
         },
         ""},
        {"reset on a fresh level", [](GenHandle* g) { gs_reset_defaults(g); }, ""},
        {"rotate 90", [](GenHandle* g) { gs_rotate(g, 90); }, "0 1 -1 0 0 0 cm "},
        {"translate", [](GenHandle* g) { gs_translate(g, 10.5f, -3); }, "1 0 0 1 10.5 -3 cm "},
        {"width 2 twice",
         [](GenHandle* g) {
             gs_set_line_width(g, 2);
             gs_set_line_width(g, 2);
         },
         "2 w "},
        {"width 0", [](GenHandle* g) { gs_set_line_width(g, 0); }, ""},
        {"first flatness",
         [](GenHandle* g) {
             gs_set_flat(g, 1);
             gs_set_flat(g, 1);
         },
         "1 i "},
        {"flatness over 100", [](GenHandle* g) { gs_set_flat(g, 101); }, ""},
        {"dash twice",
         [](GenHandle* g) {
             gs_set_dash(g, 3, 3);
             gs_set_dash(g, 3, 3);
         },
         "[3 3] 0 d [3 3] 0 d "},
        {"dash off twice",
         [](GenHandle* g) {
             gs_set_dash(g, 3, 3);
             gs_set_dash(g, 0, 0);
             gs_set_dash(g, 0, 0);
         },
         "[3 3] 0 d [] 0 d "},
        {"dash off while solid", [](GenHandle* g) { gs_set_dash(g, 0, 0); }, ""},
        {"negative dash", [](GenHandle* g) { gs_set_dash(g, -1, 3); }, ""},
        {"join 3, cap 5",
         [](GenHandle* g) {
             gs_set_line_join(g, 3);
             gs_set_line_cap(g, 5);
         },
         ""},
        {"join and cap below 0",
         [](GenHandle* g) {
             gs_set_line_join(g, -1);
             gs_set_line_cap(g, -2);
         },
         ""},
        {"join 1, cap 2",
         [](GenHandle* g) {
             gs_set_line_join(g, 1);
             gs_set_line_cap(g, 2);
             gs_set_line_join(g, 1);
         },
         "1 j 2 J "},
        {"miter below 1",
         [](GenHandle* g) {
             gs_set_miter_limit(g, 0.5f);
             gs_set_miter_limit(g, 10);
         },
         ""},
        {"miter 4", [](GenHandle* g) { gs_set_miter_limit(g, 4); }, "4 M "},
        {"reset after changes",
         [](GenHandle* g) {
             gs_set_line_width(g, 3);
             gs_set_dash(g, 2, 1);
             gs_set_flat(g, 5);
             gs_reset_defaults(g);
         },
         "3 w [2 1] 0 d 5 i 1 w [] 0 d 1 i "},
        {"reset of the colour",
         [](GenHandle* g) {
             color_set_rgb(g, "both", 1, 0, 0);
             gs_reset_defaults(g);
         },
         "1 0 0 rg 1 0 0 RG 0 g 0 G "},
    };
    for (const OpCase& c : cases) {
        // Each case runs in its own saved level so its changes cannot leak into the next. The q is
        // discarded by the taken() call that follows.
        gs_save(h);
        taken();
        c.run(h);
        EXPECT_EQ(c.expected, taken()) << c.what;
        // The Q written here is discarded by the next case's first taken().
        gs_restore(h);
    }
}

TEST_F(GStateOps, NonFiniteOperandsAreRefused) {
    const float nan = NAN, inf = INFINITY;
    const float m[6] = {1, 0, 0, nan, 0, 0};
    gs_concat(h, m);
    gs_translate(h, inf, 0);
    gs_scale(h, 2, nan);
    gs_rotate(h, inf);
    gs_set_line_width(h, inf);
    gs_set_line_width(h, nan);
    gs_set_miter_limit(h, inf);
    gs_set_flat(h, nan);
    gs_set_dash(h, nan, 2);
    path_moveto(h, nan, 1);
    path_rect(h, 0, 0, inf, 5);
    EXPECT_EQ("", taken());
    // A default-constructed GState holds the values that a refused operand must leave untouched.
    const GState fresh;
    const GState& g = h->draw.gstate[0];
    for (int i = 0; i < 6; i++) EXPECT_EQ(fresh.ctm[i], g.ctm[i]);
    EXPECT_EQ(1, g.line_width);
    // The refused moveto and rect never entered path scope.
    EXPECT_EQ(SCOPE_PAGE, gen_scope(h));
}

TEST_F(GStateOps, RestoredLevelHoldsTheSavedValues) {
    gs_set_line_width(h, 2);
    color_set_rgb(h, "fill", 1, 0, 0);
    gs_save(h);
    gs_set_line_width(h, 3);
    color_set_rgb(h, "fill", 0, 1, 0);
    EXPECT_EQ(0, gs_restore(h));
    // Setting the outer level's values again writes nothing, which proves the restore brought back
    // width 2 and red fill.
    gs_set_line_width(h, 2);
    color_set_rgb(h, "fill", 1, 0, 0);
    EXPECT_EQ("2 w 1 0 0 rg q 3 w 0 1 0 rg Q ", taken());
}

TEST_F(GStateOps, TenLevelsAndRefusedSavesAndRestoresWriteNothing) {
    std::string q;
    for (int i = 1; i <= 9; i++) {
        gs_save(h);
        q += "q ";
        EXPECT_EQ(i, h->draw.gstate_level);
    }
    // A tenth save is refused: the level stays 9 and no q is written.
    gs_save(h);
    EXPECT_EQ(9, h->draw.gstate_level);
    EXPECT_EQ(q, taken());
    // Each restore returns the level it leaves behind, from 8 down to 0.
    for (int i = 8; i >= 0; i--) EXPECT_EQ(i, gs_restore(h));
    // A restore at level 0 returns 0 and writes nothing, so exactly nine Q appear.
    EXPECT_EQ(0, gs_restore(h));
    EXPECT_EQ(0, h->draw.gstate_level);
    std::string restores;
    for (int i = 0; i < 9; i++) restores += "Q ";
    EXPECT_EQ(restores, taken());
}

TEST_F(GStateOps, ConcatenationFollowsTheOrderOfCm) {
    gs_translate(h, 10, 20);
    // Scaling after the translation gives S x T = [2 0 0 3 10 20]: the scale multiplies a and d,
    // and the offset stays 10, 20.
    gs_scale(h, 2, 3);
    const float* ctm = h->draw.gstate[0].ctm;
    const float scaled[6] = {2, 0, 0, 3, 10, 20};
    for (int i = 0; i < 6; i++) EXPECT_FLOAT_EQ(scaled[i], ctm[i]) << i;
    gs_rotate(h, 90);
    // R x CTM: a' = c, b' = d, c' = -a, d' = -b.
    const float rotated[6] = {0, 3, -2, 0, 10, 20};
    for (int i = 0; i < 6; i++) EXPECT_NEAR(rotated[i], ctm[i], 1e-5) << i;
    // Each call writes only its own operand matrix, never the accumulated CTM.
    EXPECT_EQ("1 0 0 1 10 20 cm 2 0 0 3 0 0 cm 0 1 -1 0 0 0 cm ", taken());
}

TEST_F(GStateOps, ZeroScaleIsStillApplied) {
    gs_scale(h, 0, 2);
    // A zero scale is written and applied even though it leaves the matrix singular.
    EXPECT_EQ("0 0 0 2 0 0 cm ", taken());
    EXPECT_EQ(0, h->draw.gstate[0].ctm[0]);
}

using PathOps = PageTest;

TEST_F(PathOps, PathScopeIsEnteredAndLeft) {
    path_moveto(h, 10, 20);
    EXPECT_EQ(SCOPE_PATH, gen_scope(h));
    // content_state moves from 1 to 2 while a path is open and returns to 1 after painting.
    EXPECT_EQ(2, h->page.content_state);
    path_lineto(h, 30, 40);
    EXPECT_EQ(30, h->draw.gstate[0].cur_x);
    path_stroke(h);
    EXPECT_EQ("10 20 m 30 40 l S ", taken());
    EXPECT_EQ(SCOPE_PAGE, gen_scope(h));
    EXPECT_EQ(0, h->scope_depth);
    EXPECT_EQ(1, h->page.content_state);
    // Painting clears the current point, but start_x keeps the start of the last subpath.
    EXPECT_EQ(0, h->draw.gstate[0].cur_x);
    EXPECT_EQ(10, h->draw.gstate[0].start_x);

    path_rect(h, 1, 2, 3, 4);
    path_moveto(h, 5, 5);
    // A rectangle and a moveto share one path, and B fills and strokes it all.
    path_fill_stroke(h);
    EXPECT_EQ("1 2 3 4 re 5 5 m B ", taken());
    EXPECT_EQ(0, h->scope_depth);
}

TEST_F(PathOps, OperatorsOutsideAPathWriteNothing) {
    // With no path open, lineto and the painting operators are ignored, and no scope is pushed.
    path_lineto(h, 1, 1);
    path_stroke(h);
    path_fill_stroke(h);
    EXPECT_EQ("", taken());
    EXPECT_EQ(SCOPE_PAGE, gen_scope(h));
    EXPECT_EQ(0, h->scope_depth);
}

TEST_F(PathOps, FillRules) {
    h->draw.fill_rule = 1;
    path_rect(h, 0, 0, 5, 5);
    path_fill_stroke(h);
    EXPECT_EQ("0 0 5 5 re B* ", taken());
    // An unknown fill rule writes the path with no painting operator, yet path scope is still
    // left.
    h->draw.fill_rule = 7;
    path_rect(h, 0, 0, 5, 5);
    path_fill_stroke(h);
    EXPECT_EQ("0 0 5 5 re ", taken());
    EXPECT_EQ(SCOPE_PAGE, gen_scope(h));
    // Initialising a level puts the fill rule back to 0.
    gs_init_level(h);
    EXPECT_EQ(0, h->draw.fill_rule);
}

TEST_F(PathOps, AnOpenTextObjectIsClosedFirst) {
    h->page.content_state = 3;
    path_moveto(h, 1, 2);
    // With content_state 3 the open text object is ended with ET before the path starts, and again
    // before a save.
    EXPECT_EQ("ET 1 2 m ", taken());
    path_stroke(h);
    h->page.content_state = 3;
    gs_save(h);
    EXPECT_EQ("S ET q ", taken());
}

TEST_F(PathOps, FullScopeStackRefusesThePath) {
    // With the scope stack at depth 3, path scope cannot be pushed, so the whole path is dropped.
    h->scope_depth = 3;
    gen_set_scope(h, SCOPE_PAGE);
    path_moveto(h, 1, 2);
    path_lineto(h, 3, 4);
    EXPECT_EQ("", taken());
    EXPECT_EQ(3, h->scope_depth);
}

// A new file drawn with the operators, judged by qpdf and two renderers.
TEST(DrawingFile, LinesRectanglesDashesAndTransformsRender) {
    TempDir dir;
    std::string pdf = dir.file("drawing.pdf");
    GenHandle* h = gen_new_document(pdf.c_str(), 14);
    ASSERT_NE(nullptr, h);
    gen_begin_page(h, 200, 200, 0);
    // A thick red line along y = 20 with a dash of 20 on, 20 off.
    color_setcolor(h, "stroke", "rgb", 1, 0, 0, 0);
    gs_set_line_width(h, 8);
    gs_set_dash(h, 20, 20);
    path_moveto(h, 0, 20);
    path_lineto(h, 200, 20);
    path_stroke(h);
    gs_set_dash(h, 0, 0);
    // A blue square filled and stroked after a translation and a 45 degree turn.
    gs_save(h);
    gs_translate(h, 100, 100);
    gs_rotate(h, 45);
    color_setcolor(h, "both", "rgb", 0, 0, 1, 0);
    gs_set_line_width(h, 1);
    path_rect(h, -30, -30, 60, 60);
    path_fill_stroke(h);
    gs_restore(h);
    gen_end_page(h);
    // gen_close returns 1 once the file is written.
    ASSERT_EQ(1, gen_close(h));

    CommandResult check = qpdf_check(pdf);
    EXPECT_EQ(0, check.status) << check.output;
    // The dashes along y = 20; the turned square covers its centre and the
    // points 38 above and below it, outside an unturned square of half-side 30.
    expect_rendered(pdf, 1,
                    {{10, 20, {255, 0, 0}},
                     {30, 20, {255, 255, 255}},
                     {50, 20, {255, 0, 0}},
                     {100, 100, {0, 0, 255}},
                     {100, 138, {0, 0, 255}},
                     {100, 62, {0, 0, 255}},
                     {128, 128, {255, 255, 255}}});
}

}  // namespace
