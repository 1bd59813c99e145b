/*
 * Tests for the plain records and helpers behind stamping: page sizes and rotation, rounding, the
 * default values of each stamp record, and the collector that gathers stamp items. PageSetup
 * methods taking a side or a rotation read the stored value when given 0 or -1 and set it when
 * given a positive value. A kind from 1 to 12 takes its size from the paper table. Setting a side
 * switches the setup to kind 0. StampCollector copies each record it is given into a StampItem in
 * call order, and setup() empties those items.
 */
#include "stamping/stamp_params.h"

#include <gtest/gtest.h>

#include <climits>
#include <cmath>
#include <string>

namespace {

// A fresh setup is paper kind 1 with 594 by 792 and no rotation; a -1 argument only reads.
TEST(PageSetup, DefaultIsFirstPaperKind) {
    PageSetup setup;
    EXPECT_EQ(setup.paperKind(), 1);
    EXPECT_EQ(setup.width(-1), 594);
    EXPECT_EQ(setup.height(-1), 792);
    EXPECT_EQ(setup.rotation(-1), 0);
}

TEST(PageSetup, PaperTable) {
    const struct {
        int kind;
        int width;
        int height;
    } table[] = {{1, 594, 792}, {2, 2380, 3368}, {3, 1684, 2380}, {4, 1190, 1684}, {5, 842, 1190},  {6, 421, 595},
                 {7, 297, 421}, {8, 501, 709},   {9, 612, 792},   {10, 612, 1008}, {11, 1224, 792}, {12, 792, 1224}};
    // Each of the twelve table kinds fills both sides and returns true.
    for (const auto& row : table) {
        int width = 0;
        int height = 0;
        EXPECT_TRUE(PageSetup::paperSize(row.kind, width, height)) << row.kind;
        EXPECT_EQ(width, row.width) << row.kind;
        EXPECT_EQ(height, row.height) << row.kind;
    }
    // Kinds outside 1 to 12, both ends of int included, return false and leave the outputs alone;
    // the preset 7 and 8 would show any write.
    for (int kind : {0, 13, -1, INT_MAX}) {
        int width = 7;
        int height = 8;
        EXPECT_FALSE(PageSetup::paperSize(kind, width, height)) << kind;
        EXPECT_EQ(width, 7);
        EXPECT_EQ(height, 8);
    }
}

// An argument of 0 reads like -1. Kind 5 ignores its stored 100 by 200 and gives 842 by 1190,
// while kind 0 gives back the stored sizes.
TEST(PageSetup, TableKindWinsOverStoredSize) {
    PageSetup setup(5, 100, 200, 0);
    EXPECT_EQ(setup.width(0), 842);
    EXPECT_EQ(setup.height(0), 1190);
    PageSetup custom(0, 100, 200, 0);
    EXPECT_EQ(custom.width(0), 100);
    EXPECT_EQ(custom.height(0), 200);
}

// A positive width is stored and drops the kind to 0. The height then stays the paper's 792, not a
// stored value.
TEST(PageSetup, SettingOneSideKeepsTheOther) {
    PageSetup setup;
    EXPECT_EQ(setup.width(300), 300);
    EXPECT_EQ(setup.paperKind(), 0);
    EXPECT_EQ(setup.height(-1), 792);
    EXPECT_EQ(setup.width(-1), 300);

    // The other side is the paper's even when a different size was stored.
    PageSetup a3(5, 594, 792, 0);
    EXPECT_EQ(a3.height(500), 500);
    EXPECT_EQ(a3.width(-1), 842);
    PageSetup a3Wide(5, 0, 0, 0);
    EXPECT_EQ(a3Wide.width(1000), 1000);
    EXPECT_EQ(a3Wide.height(-1), 1190);
}

// The rotation is brought to the nearest quarter turn after whole turns are removed, and an exact
// half goes to the lower quarter, so 45 gives 0 and -45 gives -90, read as 270. INT_MAX leaves 127
// after whole turns, nearest 90. INT_MIN leaves -128, that is 232, nearest 270.
TEST(PageSetup, RotationNormalisesToQuarterTurns) {
    const struct {
        int stored;
        int expected;
    } table[] = {{0, 0},     {45, 0},    {46, 90},   {100, 90},      {135, 90},    {136, 180},
                 {225, 180}, {226, 270}, {315, 270}, {316, 0},       {360, 0},     {450, 90},
                 {-90, 270}, {-45, 270}, {-44, 0},   {INT_MIN, 270}, {INT_MAX, 90}};
    for (const auto& row : table) {
        PageSetup setup(1, 594, 792, row.stored);
        EXPECT_EQ(setup.rotation(-1), row.expected) << row.stored;
        EXPECT_EQ(setup.rotation(0), row.expected) << row.stored;
    }
    // A positive rotation is normalised when set, so 100 is returned and later read as 90.
    PageSetup setup;
    EXPECT_EQ(setup.rotation(100), 90);
    EXPECT_EQ(setup.rotation(-1), 90);
}

// Halves round toward plus infinity, so -2.5 gives -2 while -2.51 gives -3. Values beyond int
// clamp to INT_MAX or INT_MIN, and NaN gives 0.
TEST(RoundToInt, RoundsHalfUpAndSaturates) {
    EXPECT_EQ(roundToInt(2.5), 3);
    EXPECT_EQ(roundToInt(2.49), 2);
    EXPECT_EQ(roundToInt(-2.5), -2);
    EXPECT_EQ(roundToInt(-2.51), -3);
    EXPECT_EQ(roundToInt(1e300), INT_MAX);
    EXPECT_EQ(roundToInt(-1e300), INT_MIN);
    EXPECT_EQ(roundToInt(std::nan("")), 0);
}

TEST(StampParams, RecordDefaults) {
    const TextStampParams text;
    EXPECT_EQ(text.font, "Courier");
    EXPECT_EQ(text.x, 64);
    EXPECT_EQ(text.y, 64);
    EXPECT_EQ(text.color, 255);
    EXPECT_EQ(text.fontSize, 16);
    EXPECT_EQ(text.wordBreak, 1);
    // A box side of -1 is the text record's default for both box sides.
    EXPECT_EQ(text.boxWidth, -1);
    EXPECT_EQ(text.boxHeight, -1);
    const ImageStampParams image;
    EXPECT_EQ(image.sourceKind, 0);
    EXPECT_EQ(image.tiffPage, 1);
    EXPECT_EQ(image.width, 0);
    const LineStampParams line;
    EXPECT_EQ(line.lineWidth, 1);
    EXPECT_EQ(line.color, 0);
    // A default item is of the head kind and carries no record, so every typed accessor returns
    // null.
    const StampItem head;
    EXPECT_EQ(head.kind(), kItemHead);
    EXPECT_EQ(head.text(), nullptr);
    EXPECT_EQ(head.image(), nullptr);
    EXPECT_EQ(head.line(), nullptr);
}

TEST(StampCollector, KeepsItemsInOrderWithTheirKinds) {
    StampCollector collector;
    TextStampParams text;
    text.text = "Page \\p";
    ImageStampParams image;
    image.source = "/tmp/logo.jpg";
    LineStampParams line;
    line.vPercent = 50;
    // Each add returns 1 and appends one item, and the items keep the order of the calls.
    EXPECT_EQ(collector.addText(text), 1);
    EXPECT_EQ(collector.addImage(image), 1);
    EXPECT_EQ(collector.addLine(line), 1);

    const std::vector<StampItem>& items = collector.items();
    ASSERT_EQ(items.size(), 3u);
    EXPECT_EQ(items[0].kind(), kItemText);
    ASSERT_NE(items[0].text(), nullptr);
    EXPECT_EQ(items[0].text()->text, "Page \\p");
    // An accessor for a kind the item does not hold returns null, as the image accessor on a text
    // item does here.
    EXPECT_EQ(items[0].image(), nullptr);
    EXPECT_EQ(items[1].kind(), kItemImage);
    ASSERT_NE(items[1].image(), nullptr);
    EXPECT_EQ(items[1].image()->source, "/tmp/logo.jpg");
    EXPECT_EQ(items[2].kind(), kItemLine);
    ASSERT_NE(items[2].line(), nullptr);
    EXPECT_EQ(items[2].line()->vPercent, 50);
}

TEST(StampCollector, HoldsCopiesOfTheRecords) {
    StampCollector collector;
    TextStampParams text;
    text.font = "Helvetica";
    text.text = "Draft";
    text.linkKind = kLinkWeb;
    text.linkTarget = "https://example.org/";
    // The collector keeps its own copy: the edits below, fontSize included, never reach the held
    // record, which still has the default 16.
    collector.addText(text);
    text.font = "Symbol";
    text.text = "changed";
    text.linkTarget.clear();
    text.fontSize = 99;

    const TextStampParams* held = collector.items().at(0).text();
    ASSERT_NE(held, nullptr);
    EXPECT_EQ(held->font, "Helvetica");
    EXPECT_EQ(held->text, "Draft");
    EXPECT_EQ(held->linkTarget, "https://example.org/");
    EXPECT_EQ(held->fontSize, 16);
}

// With sourceKind 1 the source is raw pixels. Exactly width times height times components bytes
// are kept, here 2 by 3 by 3 = 18, and the text after them is cut off. Overwriting the caller's
// string afterwards leaves the held copy as it was.
TEST(StampCollector, CopiesRawPixels) {
    StampCollector collector;
    ImageStampParams image;
    image.sourceKind = 1;
    image.width = 2;
    image.height = 3;
    image.components = 3;
    image.source = std::string(18, '\x7f') + "trailing bytes are not pixels";
    ASSERT_EQ(collector.addImage(image), 1);
    image.source.assign(18, '\0');
    const ImageStampParams* held = collector.items().at(0).image();
    ASSERT_NE(held, nullptr);
    EXPECT_EQ(held->source, std::string(18, '\x7f'));
}

TEST(StampCollector, RefusesMissingPixels) {
    ImageStampParams base;
    base.sourceKind = 1;
    base.width = 4;
    base.height = 4;
    base.components = 1;
    base.source.assign(16, 'p');
    const struct {
        const char* what;
        int width;
        int height;
        int components;
        std::size_t bytes;
    } table[] = {
        {"zero width", 0, 4, 1, 16},
        {"zero components", 4, 4, 0, 16},
        {"two negative sides", -4, -4, 1, 16},
        {"fewer bytes than pixels", 4, 4, 1, 15},
        {"product beyond memory", INT_MAX, INT_MAX, INT_MAX, 16},
    };
    // Each row is refused with 0 and adds nothing. Both sides and the components must be positive,
    // since -4 by -4 would make the 16 bytes fit. The source must hold every pixel, and a product
    // of three INT_MAX values is refused as well.
    for (const auto& row : table) {
        StampCollector collector;
        ImageStampParams image = base;
        image.width = row.width;
        image.height = row.height;
        image.components = row.components;
        image.source.resize(row.bytes, 'p');
        EXPECT_EQ(collector.addImage(image), 0) << row.what;
        EXPECT_TRUE(collector.items().empty()) << row.what;
    }
    // The unchanged base, 4 by 4 by 1 = 16 bytes, is accepted, so each row fails only on the field
    // it changed.
    StampCollector collector;
    EXPECT_EQ(collector.addImage(base), 1);
}

TEST(StampCollector, SetupEmptiesTheItems) {
    // Kind 0 with 300 by 400 and a quarter turn makes a custom page setup from the constructor.
    StampCollector collector(0, 300, 400, 90);
    EXPECT_EQ(collector.pageSetup().width(-1), 300);
    EXPECT_EQ(collector.pageSetup().height(-1), 400);
    EXPECT_EQ(collector.pageSetup().rotation(-1), 90);
    collector.addLine(LineStampParams());
    collector.addText(TextStampParams());
    // setup returns 1, drops the items added before and takes kind 9, whose table width 612
    // replaces the earlier size; no template document is left set.
    EXPECT_EQ(collector.setup(9, 0, 0, 0), 1);
    EXPECT_TRUE(collector.items().empty());
    EXPECT_EQ(collector.pageSetup().paperKind(), 9);
    EXPECT_EQ(collector.pageSetup().width(-1), 612);
    EXPECT_EQ(collector.templateDoc(), nullptr);
}

}  // namespace
