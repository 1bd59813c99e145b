/*
 * Checks the parameter table and the setting and getting of values by key. Lookup is exact and
 * case-sensitive and returns a row index, and each row holds scope masks for set and get. The
 * ParamOps tests run on PageTest's handle h and read the generated content through taken(). Values
 * out of range are refused and the previous value stays, fractional values are truncated, and keys
 * without a setter or getter change nothing and read as 0.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <set>
#include <string>

#include "pdfgen/drawing_fixtures.h"
#include "pdfgen/fonts/font_lookup.h"
#include "pdfgen/handle.h"
#include "pdfgen/pages.h"
#include "pdfgen/params.h"
#include "pdfgen/text.h"
#include "support/fixtures.h"

namespace {

using ParamOps = PageTest;

TEST(ParamTable, KeysAreUniqueAndFoundExactly) {
    std::set<std::string> keys;
    for (const ParamDef& row : PARAM_TABLE) keys.insert(row.key);
    // As many distinct keys as PARAM_KEY_COUNT means no key appears twice in the table.
    EXPECT_EQ(size_t(PARAM_KEY_COUNT), keys.size());
    EXPECT_EQ(0, param_lookup("compress"));
    EXPECT_EQ(18, param_lookup("CropBox.llx"));
    EXPECT_EQ(73, param_lookup("base"));
    // Lookup is case-sensitive, and an empty or null key gives -1.
    EXPECT_EQ(-1, param_lookup("Compress"));
    EXPECT_EQ(-1, param_lookup("cropbox.llx"));
    EXPECT_EQ(-1, param_lookup(""));
    EXPECT_EQ(-1, param_lookup(nullptr));
    const ParamDef& image = PARAM_TABLE[param_lookup("imagewidth")];
    EXPECT_EQ(0, image.no_modifier);
    EXPECT_EQ(0x3e, image.get_scope);
    EXPECT_EQ(0x01, PARAM_TABLE[param_lookup("compatibility")].set_scope);
    EXPECT_EQ(0x1e, PARAM_TABLE[param_lookup("horizscaling")].set_scope);
}

TEST_F(ParamOps, FloatDigitsTakeOnly3To6Truncated) {
    // 2 and 7 are outside 3 to 6 and are refused, so the default 4 stays.
    param_set_value(h, "floatdigits", 2);
    EXPECT_EQ(4, h->float_digits);
    param_set_value(h, "floatdigits", 7);
    EXPECT_EQ(4, h->float_digits);
    // 6.9 is truncated to 6; NaN and 1e30 are then refused and leave it at 6.
    param_set_value(h, "floatdigits", 6.9f);
    EXPECT_EQ(6, h->float_digits);
    param_set_value(h, "floatdigits", std::numeric_limits<float>::quiet_NaN());
    param_set_value(h, "floatdigits", 1e30f);
    EXPECT_EQ(6, h->float_digits);
}

TEST_F(ParamOps, CompressInsideAPageStartsANewStream) {
    // Inside an open page, turning compression on starts a stream with a FlateDecode filter.
    param_set_value(h, "compress", 6);
    EXPECT_EQ(6, h->compress_level);
    EXPECT_NE(std::string::npos, taken().find("/Filter /FlateDecode"));
    size_t streams = h->page.page_streams.size();
    // Going back to 0 ends the current stream, shown by endstream, and opens one more stream whose
    // object has no /Filter.
    param_set_value(h, "compress", 0);
    EXPECT_EQ(0, h->compress_level);
    EXPECT_EQ(streams + 1, h->page.page_streams.size());
    std::string written = taken();
    EXPECT_NE(std::string::npos, written.find("endstream")) << written;
    size_t begin = written.rfind(" obj ");
    ASSERT_NE(std::string::npos, begin);
    EXPECT_EQ(std::string::npos, written.find("/Filter", begin)) << written;
    // 10 and -1 are out of range and leave the level at 0.
    param_set_value(h, "compress", 10);
    param_set_value(h, "compress", -1);
    EXPECT_EQ(0, h->compress_level);
}

TEST_F(ParamOps, PageSizeAndBoxesAreStoredEvenWhenReported) {
    h->compat = 14;
    // 20000 is kept even though it may be reported at compatibility 14. The boxes set at 11 are
    // kept as well.
    param_set_value(h, "pagewidth", 20000);
    EXPECT_EQ(20000, h->page.page_width);
    param_set_value(h, "pageheight", 500.5f);
    EXPECT_FLOAT_EQ(500.5f, float(h->page.page_height));
    h->compat = 11;
    param_set_value(h, "CropBox.llx", 5);
    EXPECT_EQ(5, h->page.crop_box[0]);
    param_set_value(h, "ArtBox.ury", 0);
    EXPECT_EQ(0, h->page.art_box[3]);
    param_set_value(h, "TrimBox.urx", 300);
    EXPECT_EQ(300, h->page.trim_box[2]);
    param_set_value(h, "BleedBox.lly", 7);
    EXPECT_EQ(7, h->page.bleed_box[1]);
    // The check returns the value it was given, 42.
    EXPECT_EQ(42, param_check_box_value(h, "CropBox.ury", 42, 13));
}

TEST_F(ParamOps, TextStateThroughTheKeys) {
    int f = font_findfont(h, "Helvetica", "host", 0);
    ASSERT_GE(f, 0);
    text_set_font(h, f, 12);
    param_set_value(h, "horizscaling", 50);
    EXPECT_EQ(50, param_get_value(h, "horizscaling", 0));
    // 1.9 truncates to render mode 1, and 9 is refused. Only "50 Tz 1 Tr " reaches the content,
    // never "9 Tr".
    param_set_value(h, "textrendering", 1.9f);
    EXPECT_EQ(1, param_get_value(h, "textrendering", 0));
    param_set_value(h, "textrendering", 9);
    EXPECT_EQ(1, param_get_value(h, "textrendering", 0));
    std::string written = taken();
    EXPECT_NE(std::string::npos, written.find("50 Tz 1 Tr ")) << written;
    EXPECT_EQ(std::string::npos, written.find("9 Tr")) << written;
    param_set_value(h, "charspacing", 2);
    param_set_value(h, "wordspacing", 3);
    param_set_value(h, "leading", 14);
    param_set_value(h, "textrise", -2);
    EXPECT_EQ(2, param_get_value(h, "charspacing", 0));
    EXPECT_EQ(3, param_get_value(h, "wordspacing", 0));
    EXPECT_EQ(14, param_get_value(h, "leading", 0));
    EXPECT_EQ(-2, param_get_value(h, "textrise", 0));
    EXPECT_EQ(12, param_get_value(h, "fontsize", 0));
    // A modifier where none is taken is reported; the value is still returned.
    EXPECT_EQ(f, param_get_value(h, "font", 1));
    text_show_xy(h, "A", 10, 20);
    EXPECT_EQ(20, param_get_value(h, "texty", 0));
    // 8.004 is the advance of "A" at size 12. The char spacing of 2 is added, and the sum is
    // halved by the 50 percent horizontal scaling, so x = 10 + 10.004 * 0.5.
    EXPECT_NEAR(10 + (8.004 + 2) * 0.5, param_get_value(h, "textx", 0), 1e-4);
}

TEST_F(ParamOps, FontMetricsByIndex) {
    int f = font_findfont(h, "Helvetica", "host", 0);
    ASSERT_GE(f, 0);
    // The modifier carries the font index. Helvetica's cap height and ascender are both 0.718, and
    // its descender is -0.207.
    EXPECT_FLOAT_EQ(0.718f, param_get_value(h, "capheight", float(f)));
    EXPECT_FLOAT_EQ(0.718f, param_get_value(h, "ascender", float(f)));
    EXPECT_FLOAT_EQ(-0.207f, param_get_value(h, "descender", float(f)));
    // An index that names no font, 3 or -1, gives 0.
    EXPECT_EQ(0, param_get_value(h, "capheight", 3));
    EXPECT_EQ(0, param_get_value(h, "ascender", -1));
    EXPECT_EQ(0, param_get_image_size(h, 1, 0));
    EXPECT_EQ(-1, param_get_image_size(h, 3, 0));
}

TEST_F(ParamOps, KeysWithoutSetterOrGetterChangeNothing) {
    // None of these calls changes the handle or writes content. A null key is accepted without
    // effect.
    param_set_value(h, "inheritgstate", 1);
    param_set_value(h, "fillrule", 1);
    param_set_value(h, "transition", 1);
    param_set_value(h, "nosuchkey", 1);
    param_set_value(h, nullptr, 1);
    EXPECT_EQ(0, h->draw.fill_rule);
    EXPECT_EQ(0, h->page.transition);
    EXPECT_EQ("", taken());
    EXPECT_EQ(0, param_get_value(h, "inheritgstate", 0));
    EXPECT_EQ(0, param_get_value(h, "fillrule", 0));
    EXPECT_EQ(0, param_get_value(h, "transition", 0));
    EXPECT_EQ(0, param_get_value(h, "nosuchkey", 0));
}

TEST(ParamHandle, VersionKeysAnswerWithoutAHandle) {
    // With a null handle the version keys and fontsize read as 0, and setting a value does
    // nothing.
    EXPECT_EQ(0, param_get_value(nullptr, "major", 0));
    EXPECT_EQ(0, param_get_value(nullptr, "minor", 0));
    EXPECT_EQ(0, param_get_value(nullptr, "revision", 0));
    EXPECT_EQ(0, param_get_value(nullptr, "fontsize", 0));
    param_set_value(nullptr, "compress", 1);
}

}  // namespace
