// Stamp placement: anchors, displacements and rotated extents, judged in the
// frame of the page as a viewer shows it.

#include "stamping/placement.h"

#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <limits>
#include <sstream>
#include <string>
#include <vector>

namespace {

// A rectangle on the page as shown: x to the right, y downwards, from the
// top-left corner of the visible page.
struct ShownRect {
    // Edges in points on the shown page; page_rect_to_shown builds them so that left <= right and
    // top <= bottom.
    double left, top, right, bottom;
};

// Where a page-space point appears on the page as shown. /Rotate turns the
// page clockwise for display; for 90 the lower-left corner of the crop box
// comes to the top-left.
void page_to_shown(const PlaceFrame& f, double px, double py, double& sx, double& sy) {
    // u and v are offsets from the crop box's lower-left corner, so the switch below works for any
    // crop origin.
    const double u = px - f.x0;
    const double v = py - f.y0;
    switch (f.rotation) {
    // For 90, page y becomes shown x and page x runs downwards. The crop box's lower-left (u 0, v
    // 0) lands at shown (0, 0), and its upper-right lands at (height, width).
    case 90:
        sx = v;
        sy = u;
        return;
    // Turned half way, the lower-left corner goes to the shown top-right: page x runs leftwards
    // and page y downwards.
    case 180:
        sx = f.width - u;
        sy = v;
        return;
    // For 270, the lower-left corner lands at the shown bottom-right, (height, width).
    case 270:
        sx = f.height - v;
        sy = f.width - u;
        return;
    // Any other value, 0 included, is shown unturned; only y is flipped, because page space grows
    // upwards.
    default:
        sx = u;
        sy = f.height - v;
        return;
    }
}

// Only quarter turns of 90 and 270 swap the visible width and height; the next two helpers rely on
// this.
bool shown_sideways(const PlaceFrame& f) { return f.rotation == 90 || f.rotation == 270; }

double shown_width(const PlaceFrame& f) { return shown_sideways(f) ? f.height : f.width; }

double shown_height(const PlaceFrame& f) { return shown_sideways(f) ? f.width : f.height; }

ShownRect page_rect_to_shown(const PlaceFrame& f, double llx, double lly, double urx, double ury) {
    double ax, ay, bx, by;
    page_to_shown(f, llx, lly, ax, ay);
    page_to_shown(f, urx, ury, bx, by);
    // After turning, the two corners may trade places, so min and max rebuild an upright rectangle
    // from them.
    return {std::min(ax, bx), std::min(ay, by), std::max(ax, bx), std::max(ay, by)};
}

// Places a w x h item the way every stamp renderer does and returns the
// page-space box it covers: rotated items are drawn about the box centre,
// unrotated ones from the box's corner.
void place_like_renderer(const PlaceFrame& f, int item_rotation, int w, int h, int x, int y, int dx, int dy,
                         double& llx, double& lly, double& urx, double& ury) {
    // The drawing is turned by the item's turn plus the page's. Only a sum of exactly 0 takes the
    // corner path, so an item at 270 on a page at 90 gives 360 and is still centred.
    const int total = item_rotation + f.rotation;
    // The displacement is converted from shown-page directions into page space before either path
    // uses it.
    const PlacePagePoint off = place_offset(f, dx, dy);
    if (total != 0) {
        // Bounding box of the turned item, truncated to whole points for place_anchor; quarter
        // turns give exact sizes, so nothing is lost.
        const PlaceSize s = place_rotated_size(static_cast<float>(w), static_cast<float>(h), total);
        const PlaceBox box = place_anchor(f, static_cast<int>(s.width), static_cast<int>(s.height), 1, 1, x, y);
        // The anchored box's centre in page space is where the turned item is centred.
        const PlacePagePoint c = place_page_centre(f, box, off);
        llx = c.x - s.width / 2;
        urx = c.x + s.width / 2;
        lly = c.y - s.height / 2;
        ury = c.y + s.height / 2;
        return;
    }
    // Unturned items anchor their own size and extend up and right from the corner.
    // place_page_corner takes h to step from the box's top edge down to its lower edge.
    const PlaceBox box = place_anchor(f, w, h, 1, 1, x, y);
    const PlacePagePoint corner = place_page_corner(f, box, h, off);
    llx = corner.x;
    lly = corner.y;
    urx = llx + w;
    ury = lly + h;
}

// Where a position sits across and down the page as shown.
enum Column { LEFT, CENTRE_COLUMN, RIGHT };
enum Row { TOP, MIDDLE_ROW, BOTTOM };

// The front end's positions 1 to 9 as the user sees them.
struct Position {
    // Tests request position n with the anchor code -n.
    int number;
    Column column;
    Row row;
};

// Numbers 1 to 8 run clockwise round the edge from the top-left, and 9 is the centre. The array is
// in number order, so kPositions[n - 1] is position n.
const Position kPositions[] = {
    {1, LEFT, TOP},         {2, CENTRE_COLUMN, TOP}, {3, RIGHT, TOP},
    {4, RIGHT, MIDDLE_ROW}, {5, RIGHT, BOTTOM},      {6, CENTRE_COLUMN, BOTTOM},
    {7, LEFT, BOTTOM},      {8, LEFT, MIDDLE_ROW},   {9, CENTRE_COLUMN, MIDDLE_ROW},
};

// Checks that a box shown on the page sits at the position, one point clear
// of the page's edges (half a point of rounding allowed for odd sizes and for
// centring), moved by the displacement.
void expect_at_position(const ShownRect& r, const Position& p, double page_w, double page_h, int dx, int dy) {
    // Half a point for truncated halves, plus a little for floating-point error.
    const double tol = 0.5 + 1e-3;
    switch (p.column) {
    // One point in from the left edge, then moved by dx; the right and centre cases measure the
    // right edge and the midpoint the same way.
    case LEFT: EXPECT_NEAR(r.left, 1 + dx, tol); break;
    case RIGHT: EXPECT_NEAR(r.right, page_w - 1 + dx, tol); break;
    case CENTRE_COLUMN: EXPECT_NEAR((r.left + r.right) / 2, page_w / 2 + dx, tol); break;
    }
    switch (p.row) {
    case TOP: EXPECT_NEAR(r.top, 1 + dy, tol); break;
    case BOTTOM: EXPECT_NEAR(r.bottom, page_h - 1 + dy, tol); break;
    case MIDDLE_ROW: EXPECT_NEAR((r.top + r.bottom) / 2, page_h / 2 + dy, tol); break;
    }
}

// Frames given as x0, y0, width, height and rotation; tests overwrite the rotation.
const PlaceFrame kCropBoxes[] = {
    {0, 0, 595, 842, 0},       // A4 media box
    {36, -20, 612, 792, 0},    // crop box away from the origin
    {-300, 150, 421, 298, 0},  // negative origin, landscape
    {13, 7, 401, 603, 0},      // odd sizes
};

// Covers every crop box, page turn, item turn, size, displacement and position: 4 x 4 x 4 x 2 x 2
// x 9 = 2304 placements, each checked on the shown page.
TEST(PlaceAnchor, AnchoredBoxesLandWhereTheAnchorSaysOnThePageAsShown) {
    const int rotations[] = {0, 90, 180, 270};
    const struct { int w, h; } sizes[] = {{120, 40}, {101, 37}};
    const struct { int dx, dy; } offsets[] = {{0, 0}, {15, -25}};

    for (const PlaceFrame& crop : kCropBoxes) {
        for (int page_rotation : rotations) {
            PlaceFrame f = crop;
            f.rotation = page_rotation;
            for (int item_rotation : rotations) {
                for (const auto& size : sizes) {
                    for (const auto& off : offsets) {
                        for (const Position& p : kPositions) {
                            SCOPED_TRACE(::testing::Message()
                                         << "crop " << f.x0 << "," << f.y0 << " " << f.width << "x" << f.height
                                         << " /Rotate " << page_rotation << " item " << item_rotation << " box "
                                         << size.w << "x" << size.h << " offset " << off.dx << "," << off.dy
                                         << " position " << p.number);
                            double llx, lly, urx, ury;
                            // The negated position number is passed as the anchor code for both x
                            // and y.
                            place_like_renderer(f, item_rotation, size.w, size.h, -p.number, -p.number, off.dx, off.dy,
                                                llx, lly, urx, ury);
                            const ShownRect r = page_rect_to_shown(f, llx, lly, urx, ury);
                            // An item turned by 90 or 270 must show its width and height swapped;
                            // page_rect_to_shown undoes the page's own turn.
                            const bool turned = item_rotation % 180 != 0;
                            EXPECT_NEAR(r.right - r.left, turned ? size.h : size.w, 1e-3);
                            EXPECT_NEAR(r.bottom - r.top, turned ? size.w : size.h, 1e-3);
                            // The position is judged against the shown page size, so on a page at
                            // 90 the columns span the crop box's height.
                            expect_at_position(r, p, shown_width(f), shown_height(f), off.dx, off.dy);
                        }
                    }
                }
            }
        }
    }
}

// Each quarter turn moves a code two steps back round the ring of 1 to 8. Position 1 at 90 becomes
// 1 - 2, wrapping to 7, the bottom-left of the unrotated page; at 180 it becomes 5.
TEST(PlaceAnchor, RotationShiftMovesCodesAlongTheRing) {
    // Position on the page as shown -> code on the unrotated page, for 90, 180, 270.
    const int expected[8][3] = {
        {7, 5, 3}, {8, 6, 4}, {1, 7, 5}, {2, 8, 6}, {3, 1, 7}, {4, 2, 8}, {5, 3, 1}, {6, 4, 2},
    };
    const int rotations[] = {90, 180, 270};
    const PlaceFrame unrotated{0, 0, 600, 800, 0};
    for (int pos = 1; pos <= 8; pos++) {
        for (int i = 0; i < 3; i++) {
            SCOPED_TRACE(::testing::Message() << "position " << pos << " rotation " << rotations[i]);
            PlaceFrame f = unrotated;
            f.rotation = rotations[i];
            const PlaceBox got = place_anchor(f, 50, 20, 1, 1, -pos, -pos);
            const int code = expected[pos - 1][i];
            // The rotated frame must give exactly what the unrotated frame gives for the shifted
            // code, in all four fields.
            const PlaceBox want = place_anchor(unrotated, 50, 20, 1, 1, -code, -code);
            EXPECT_EQ(got.x, want.x);
            EXPECT_EQ(got.y, want.y);
            EXPECT_EQ(got.centre_x, want.centre_x);
            EXPECT_EQ(got.centre_y, want.centre_y);
        }
    }
}

// x and y are the top-left of a 100 x 20 box, measured from the crop box's top-left with y
// downwards, and the centre adds half the size. Code -7 gives y 800 - 20 - 1 = 779 and centre y
// 789.
TEST(PlaceAnchor, CornersAndCentresOnAnUnrotatedPage) {
    const PlaceFrame f{0, 0, 600, 800, 0};
    const struct {
        int code, x, y, cx, cy;
    } cases[] = {
        {-1, 1, 1, 51, 11},       {-2, 250, 1, 300, 11},    {-3, 499, 1, 549, 11},
        {-4, 499, 390, 549, 400}, {-5, 499, 779, 549, 789}, {-6, 250, 779, 300, 789},
        {-7, 1, 779, 51, 789},    {-8, 1, 390, 51, 400},    {-9, 250, 390, 300, 400},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.code);
        const PlaceBox b = place_anchor(f, 100, 20, 1, 1, c.code, c.code);
        EXPECT_EQ(b.x, c.x);
        EXPECT_EQ(b.y, c.y);
        EXPECT_EQ(b.centre_x, c.cx);
        EXPECT_EQ(b.centre_y, c.cy);
    }
}

// On a page 595 wide the halves truncate separately. 595 / 2 = 297 less 100 / 2 gives x 247, and
// the centre is 247 + 50 = 297, not 297.5.
TEST(PlaceAnchor, OddSizesTruncateEachHalf) {
    const PlaceBox b = place_anchor({0, 0, 595, 842, 0}, 100, 20, 1, 1, -2, -2);
    EXPECT_EQ(b.x, 247);
    EXPECT_EQ(b.centre_x, 297);
}

// Non-negative values pass through for any rotation and crop origin. The centre adds the truncated
// halves: 40 + 101 / 2 = 90 and 0 + 31 / 2 = 15.
TEST(PlaceAnchor, ExplicitPositionsAreNeverShifted) {
    for (int rotation : {0, 90, 180, 270, 45}) {
        SCOPED_TRACE(rotation);
        const PlaceBox b = place_anchor({10, 20, 595, 842, rotation}, 101, 31, 1, 1, 40, 0);
        EXPECT_EQ(b.x, 40);
        EXPECT_EQ(b.y, 0);
        EXPECT_EQ(b.centre_x, 90);
        EXPECT_EQ(b.centre_y, 15);
    }
}

// When x and y are not the same code, each negative value is only moved round the ring and then
// used as a coordinate, so the centre is the value plus half the box. At 90, -2 becomes -8 and -5
// becomes -3. A -9 in either coordinate leaves both as given.
TEST(PlaceAnchor, MixedCodesAreUsedAsPlainValues) {
    const struct {
        int rotation, x, y, want_x, want_y;
    } cases[] = {
        {0, -2, -5, -2, -5},   {90, -2, -5, -8, -3},  // each code shifted on its own
        {180, -2, -5, -6, -1}, {90, -9, -3, -9, -3},  // a -9 stops the shift of the other
        {270, -3, -9, -3, -9}, {90, -1, 0, -7, 0},    // an explicit value beside a code
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(::testing::Message() << c.rotation << ": " << c.x << "," << c.y);
        const PlaceBox b = place_anchor({0, 0, 600, 800, c.rotation}, 40, 10, 1, 1, c.x, c.y);
        EXPECT_EQ(b.x, c.want_x);
        EXPECT_EQ(b.y, c.want_y);
        EXPECT_EQ(b.centre_x, c.want_x + 20);
        EXPECT_EQ(b.centre_y, c.want_y + 5);
    }
}

// The centre code needs no shift, so even 45 matches the quarter turns here.
TEST(PlaceAnchor, CentreOnEveryRotation) {
    for (int rotation : {0, 90, 180, 270, 45}) {
        SCOPED_TRACE(rotation);
        const PlaceBox b = place_anchor({0, 0, 600, 800, rotation}, 100, 20, 1, 1, -9, -9);
        EXPECT_EQ(b.x, 250);
        EXPECT_EQ(b.y, 390);
        EXPECT_EQ(b.centre_x, 300);
        EXPECT_EQ(b.centre_y, 400);
    }
}

// The top-left as shown on a page at 90 is the unrotated bottom-left: x 1, y 800 - 20 - 1 = 779.
TEST(PlaceAnchor, TopLeftOnAPageTurnedBy90IsTheUnrotatedBottomLeft) {
    const PlaceBox b = place_anchor({0, 0, 600, 800, 90}, 100, 20, 1, 1, -1, -1);
    EXPECT_EQ(b.x, 1);
    EXPECT_EQ(b.y, 800 - 20 - 1);
}

// Rotations such as 45, 360, -90 and 1 neither shift codes nor turn the displacement. Only dy is
// negated, because page y grows upwards.
TEST(PlaceAnchor, OtherRotationsCountAsUnrotated) {
    const PlaceFrame unrotated{0, 0, 600, 800, 0};
    for (int rotation : {45, 360, -90, 1}) {
        SCOPED_TRACE(rotation);
        const PlaceFrame f{0, 0, 600, 800, rotation};
        for (int code = -1; code >= -9; code--) {
            const PlaceBox got = place_anchor(f, 100, 20, 1, 1, code, code);
            const PlaceBox want = place_anchor(unrotated, 100, 20, 1, 1, code, code);
            EXPECT_EQ(got.x, want.x);
            EXPECT_EQ(got.y, want.y);
        }
        const PlacePagePoint o = place_offset(f, 7, 11);
        EXPECT_EQ(o.x, 7);
        EXPECT_EQ(o.y, -11);
    }
}

// Sums near the int range are exact (no wrap, no clamp); whether they can be
// placed is place_refusal's call.
TEST(PlaceAnchor, ExtremeValuesAreExact) {
    const int big = std::numeric_limits<int>::max();
    const int small = std::numeric_limits<int>::min();
    const double dbig = big, dsmall = small;
    // Sizes are passed as doubles, so a box of int-max points centres at int max plus int max / 2,
    // truncated, without overflow.
    const PlaceBox explicit_box = place_anchor({0, 0, 600, 800, 0}, dbig, dbig, 1, 1, big, big);
    EXPECT_EQ(explicit_box.centre_x, dbig + 1073741823);
    EXPECT_EQ(explicit_box.centre_y, dbig + 1073741823);

    // Code -5 is the bottom-right, so x = width - w - 1, int max minus int min minus 1. y is the
    // same, and the centre adds int min / 2 = -1073741824.
    const PlaceBox far = place_anchor({0, 0, dbig, dbig, 0}, dsmall, dsmall, 1, 1, -5, -5);
    EXPECT_EQ(far.x, dbig - dsmall - 1);
    EXPECT_EQ(far.centre_y, dbig + 1073741824 - 1);

    // At 180, x is negated and y kept, so negating int min gives 2147483648 as a double rather
    // than wrapping.
    const PlacePagePoint o = place_offset({0, 0, 600, 800, 180}, small, small);
    EXPECT_EQ(o.x, -dsmall);
    EXPECT_EQ(o.y, dsmall);

    // The box adds nothing here, so x is x0 + dx and y is y0 + height + dy: two and three times
    // int max.
    const PlacePagePoint c = place_page_centre({dbig, dbig, dbig, dbig, 0}, PlaceBox{}, {dbig, dbig});
    EXPECT_EQ(c.x, 2 * dbig);
    EXPECT_EQ(c.y, 3 * dbig);

    // Odd extents halve as integers do, toward zero.
    EXPECT_EQ(place_half(101), 50);
    EXPECT_EQ(place_half(-101), -50);
}

// place_refusal takes a frame and a brace list of coordinates. It fails when the page box or any
// coordinate falls outside the int range, and infinity and NaN count as outside.
TEST(PlaceRefusal, BoxesAndCoordinatesBeyondTheIntRange) {
    const double big = std::numeric_limits<int>::max();
    const PlaceFrame page{0, 0, 612, 792, 0};
    EXPECT_FALSE(place_refusal(page, {0, 0, 612, 792}).failed());
    EXPECT_FALSE(place_refusal(page, {-big, big}).failed());
    EXPECT_FALSE(place_refusal({-big, -big, big, big, 0}, {0}).failed());
    // A frame fails when its origin or its far edge (x0 + width or y0 + height) is out of range;
    // x0 at int max with width 1 is one past.
    struct Case {
        PlaceFrame frame;
        double coordinate;
        const char* starts;
    } cases[] = {
        {page, big + 1, "the stamp would lie beyond 2147483647 points"},
        {page, -big - 1, "the stamp would lie beyond"},
        {page, std::numeric_limits<double>::infinity(), "the stamp would lie beyond"},
        {page, std::nan(""), "the stamp would lie beyond"},
        {{3e9, 0, 612, 792, 0}, 0, "the page box lies beyond 2147483647 points"},
        {{0, 0, 3e9, 792, 90}, 0, "the page box lies beyond"},
        {{big, 0, 1, 792, 0}, 0, "the page box lies beyond"},
        {{0, -big, 612, -1, 0}, 0, "the page box lies beyond"},
    };
    for (const Case& c : cases) {
        std::string why = place_refusal(c.frame, {1, c.coordinate}).reason();
        // rfind at position 0 can only match at the start, so only the prefix of the reason is
        // compared.
        EXPECT_EQ(why.rfind(c.starts, 0), 0u) << why;
    }
}

// At 90, a move right and down on the shown page becomes +dy in page x and +dx in page y, matching
// page_to_shown.
TEST(PlaceOffset, DisplacementFollowsThePageAsShown) {
    const struct {
        int rotation, ox, oy;
    } cases[] = {
        {0, 7, -11},
        {90, 11, 7},
        {180, -7, 11},
        {270, -11, -7},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.rotation);
        const PlacePagePoint o = place_offset({0, 0, 600, 800, c.rotation}, 7, 11);
        EXPECT_EQ(o.x, c.ox);
        EXPECT_EQ(o.y, c.oy);
    }
}

// Page space grows upwards, so clockwise takes (1, 0) to (0, -1). In general x' = x cos t + y sin
// t and y' = y cos t - x sin t, and a negative angle turns the other way.
TEST(PlaceRotatePoint, TurnsClockwiseInPageSpace) {
    const PlacePoint quarter = place_rotate_point({1, 0}, 90);
    EXPECT_EQ(quarter.x, 0.0f);
    EXPECT_EQ(quarter.y, -1.0f);

    const PlacePoint thirty = place_rotate_point({10, 5}, 30);
    const double t = 30 * 3.14159265358979323846 / 180;
    EXPECT_NEAR(thirty.x, 10 * std::cos(t) + 5 * std::sin(t), 1e-4);
    EXPECT_NEAR(thirty.y, 5 * std::cos(t) - 10 * std::sin(t), 1e-4);

    const PlacePoint back = place_rotate_point({3, 4}, -90);
    EXPECT_EQ(back.x, -4.0f);
    EXPECT_EQ(back.y, 3.0f);
}

TEST(PlaceRotatedSize, QuarterTurnsGiveExactWholeSizes) {
    // Callers truncate the extents to ints; a value a hair below a whole
    // number would lose a point.
    for (int w = 1; w <= 300; w += 7) {
        for (int h = 1; h <= 300; h += 11) {
            for (int angle : {0, 90, 180, 270, 360, -90, -180, 450, 720}) {
                SCOPED_TRACE(::testing::Message() << w << "x" << h << " by " << angle);
                const PlaceSize s = place_rotated_size(static_cast<float>(w), static_cast<float>(h), angle);
                // Normalised so negative angles count too: -90 gives (-90 + 180) % 180 = 90, a
                // turned box.
                const bool turned = ((angle % 180) + 180) % 180 != 0;
                EXPECT_EQ(static_cast<int>(s.width), turned ? h : w);
                EXPECT_EQ(static_cast<int>(s.height), turned ? w : h);
            }
        }
    }
}

// A box turned by t is w|cos t| + h|sin t| wide and w|sin t| + h|cos t| high. At 30 degrees that
// is 86.6 + 10 = 96.6 by 50 + 17.32 = 67.32.
TEST(PlaceRotatedSize, BoundingBoxOfTurnedBox) {
    const struct {
        float w, h;
        int angle;
        float want_w, want_h;
    } cases[] = {
        {100, 20, 45, 84.8528f, 84.8528f},
        {100, 20, 30, 96.6025f, 67.3205f},
        {100, 20, 135, 84.8528f, 84.8528f},
        {100, 20, 210, 96.6025f, 67.3205f},
        {100, 20, 330, 96.6025f, 67.3205f},
        {100, 20, -30, 96.6025f, 67.3205f},
        {0, 0, 45, 0, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.angle);
        const PlaceSize s = place_rotated_size(c.w, c.h, c.angle);
        EXPECT_NEAR(s.width, c.want_w, 1e-3);
        EXPECT_NEAR(s.height, c.want_h, 1e-3);
    }
    // -90 and 270 must agree exactly, not merely within tolerance.
    const PlaceSize minus = place_rotated_size(100, 20, -90);
    const PlaceSize plus = place_rotated_size(100, 20, 270);
    EXPECT_EQ(minus.width, plus.width);
    EXPECT_EQ(minus.height, plus.height);
}

// For code -1 the corner is x0 + box x + dx, and y is the crop box's top (y0 + height) less box y,
// less h, plus dy. The centre uses centre x 51 and centre y 1 + 30 / 2 = 16 in the same way.
TEST(PlacePageCorner, ConvertsTheTopLeftCornerToPageSpace) {
    const PlaceFrame f{36, -20, 612, 792, 0};
    const PlaceBox box = place_anchor(f, 100, 30, 1, 1, -1, -1);
    const PlacePagePoint corner = place_page_corner(f, box, 30, {5, -6});
    EXPECT_EQ(corner.x, 36 + 1 + 5);
    EXPECT_EQ(corner.y, -20 + 792 - 1 - 30 - 6);
    const PlacePagePoint centre = place_page_centre(f, box, {5, -6});
    EXPECT_EQ(centre.x, 36 + 5 + 51);
    EXPECT_EQ(centre.y, -20 + 792 - 16 - 6);
}

// ---- Rendered check: a viewer shows the placed stamps where the anchors say.

std::string make_temp_dir() {
    const char* tmp = std::getenv("TMPDIR");
    std::string pattern = std::string(tmp && *tmp ? tmp : "/tmp") + "/placement-XXXXXX";
    // mkdtemp rewrites the XXXXXX in place, so the pattern is copied into a writable,
    // null-terminated buffer.
    std::vector<char> buf(pattern.begin(), pattern.end());
    buf.push_back('\0');
    // An empty result means no directory was made.
    if (!mkdtemp(buf.data())) return "";
    return buf.data();
}

int run(const std::vector<std::string>& args) {
    // fork and exec pass the arguments to the program as given, without a shell.
    const pid_t pid = fork();
    if (pid == 0) {
        std::vector<char*> argv;
        for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
        argv.push_back(nullptr);
        // execvp searches PATH for the program named by the first argument.
        execvp(argv[0], argv.data());
        // Reached only when exec fails. _exit skips the parent's stdio buffers and exit handlers,
        // and 127 tells the caller.
        _exit(127);
    }
    int status = 0;
    if (pid < 0 || waitpid(pid, &status, 0) < 0) return -1;
    // The exit code after a normal exit; -1 after a signal or a failed fork or wait.
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// One page to draw: its frame, the number of the position it targets in kPositions, and its
// content stream.
struct RenderedPage {
    PlaceFrame frame;
    int position;
    std::string content;
};

// The drawing of one stamp: a grey w x h item with a black 10 x 10 mark in
// its own top-left corner, placed and turned as the renderers do.
std::string stamp_content(const PlaceFrame& f, int w, int h, int code, int dx, int dy) {
    std::ostringstream s;
    const PlacePagePoint off = place_offset(f, dx, dy);
    // Only the page's turn applies here, so this mirrors place_like_renderer with the item
    // unturned.
    if (f.rotation != 0) {
        const PlaceSize size = place_rotated_size(static_cast<float>(w), static_cast<float>(h), f.rotation);
        const PlaceBox box =
            place_anchor(f, static_cast<int>(size.width), static_cast<int>(size.height), 1, 1, code, code);
        const PlacePagePoint c = place_page_centre(f, box, off);
        // The drawing is turned counter-clockwise by the page's rotation, and the viewer's
        // clockwise turn undoes it, so the item should show upright.
        const PlacePoint unit = place_rotate_point({1, 0}, -f.rotation);  // counter-clockwise
        // Translate to the centre, then rotate with the matrix [cos sin -sin cos]; q and Q keep
        // the transform from reaching later drawing.
        s << "q 1 0 0 1 " << c.x << " " << c.y << " cm " << unit.x << " " << unit.y << " " << -unit.y << " " << unit.x
          << " 0 0 cm ";
        // The item is drawn around the origin; -w / 2 and -h / 2 are int divisions.
        s << "0.5 g " << -w / 2 << " " << -h / 2 << " " << w << " " << h << " re f ";
        // The mark's top lies on h / 2, the item's own top edge, at its left end.
        s << "0 g " << -w / 2 << " " << h / 2 - 10 << " 10 10 re f Q\n";
        return s.str();
    }
    const PlaceBox box = place_anchor(f, w, h, 1, 1, code, code);
    const PlacePagePoint ll = place_page_corner(f, box, h, off);
    s << "0.5 g " << ll.x << " " << ll.y << " " << w << " " << h << " re f ";
    // Unturned, the mark sits at the grey box's top-left, h - 10 above its lower edge.
    s << "0 g " << ll.x << " " << ll.y + h - 10 << " 10 10 re f\n";
    return s.str();
}

// A PDF whose pages have a media box larger than their crop box, so that only
// the crop box is visible.
std::string build_pdf(const std::vector<RenderedPage>& pages) {
    // Objects are numbered in the order of the add calls: catalog 1, page tree 2, then page i at 3
    // + 2i with its contents at 4 + 2i. This matches the Kids and /Contents references.
    std::string out = "%PDF-1.4\n";
    std::vector<size_t> offsets;
    auto add = [&](const std::string& body) {
        // Each object's byte offset is recorded before it is appended, for the cross-reference
        // table.
        offsets.push_back(out.size());
        out += std::to_string(offsets.size()) + " 0 obj\n" + body + "\nendobj\n";
    };
    std::string kids;
    for (size_t i = 0; i < pages.size(); i++) kids += std::to_string(3 + 2 * i) + " 0 R ";
    add("<< /Type /Catalog /Pages 2 0 R >>");
    add("<< /Type /Pages /Count " + std::to_string(pages.size()) + " /Kids [" + kids + "] >>");
    for (size_t i = 0; i < pages.size(); i++) {
        const PlaceFrame& f = pages[i].frame;
        std::ostringstream page;
        // The media box reaches 40 points past the crop box on every side, so drawing outside the
        // crop box would show if the media box were rendered.
        page << "<< /Type /Page /Parent 2 0 R /MediaBox [" << f.x0 - 40 << " " << f.y0 - 40 << " "
             << f.x0 + f.width + 40 << " " << f.y0 + f.height + 40 << "] /CropBox [" << f.x0 << " " << f.y0 << " "
             << f.x0 + f.width << " " << f.y0 + f.height << "] /Rotate " << f.rotation << " /Contents " << 4 + 2 * i
             << " 0 R >>";
        add(page.str());
        // /Length counts only the content, which ends in its own newline before endstream.
        add("<< /Length " + std::to_string(pages[i].content.size()) + " >>\nstream\n" + pages[i].content + "endstream");
    }
    const size_t xref = out.size();
    // Entry 0 is the head of the free list. Each entry is exactly 20 bytes: a ten-digit offset,
    // generation 00000, n, a space and a newline.
    out += "xref\n0 " + std::to_string(offsets.size() + 1) + "\n0000000000 65535 f \n";
    for (size_t off : offsets) {
        char line[32];
        snprintf(line, sizeof line, "%010zu 00000 n \n", off);
        out += line;
    }
    // startxref gives the byte offset of the xref keyword recorded above.
    out += "trailer\n<< /Size " + std::to_string(offsets.size() + 1) + " /Root 1 0 R >>\nstartxref\n" +
           std::to_string(xref) + "\n%%EOF\n";
    return out;
}

struct Gray {
    int width = 0, height = 0;
    std::vector<unsigned char> pixels;
};

// Reads a binary greyscale PGM (P5) whose maximum value is 255.
bool read_pgm(const std::string& path, Gray& g) {
    std::ifstream in(path, std::ios::binary);
    std::string magic;
    int max = 0;
    in >> magic >> g.width >> g.height >> max;
    if (!in || magic != "P5" || max != 255) return false;
    // Skips the single whitespace byte that ends the header, so the pixel data starts at the next
    // read.
    in.get();
    g.pixels.resize(static_cast<size_t>(g.width) * g.height);
    in.read(reinterpret_cast<char*>(g.pixels.data()), static_cast<std::streamsize>(g.pixels.size()));
    // False if fewer than width x height bytes could be read.
    return static_cast<bool>(in);
}

// Bounding box, in pixels, of the pixels darker than the threshold.
bool dark_box(const Gray& g, int threshold, int& left, int& top, int& right, int& bottom) {
    // The bounds start inverted so the first dark pixel sets all four; right stays -1 when none is
    // found.
    left = g.width;
    top = g.height;
    right = -1;
    bottom = -1;
    for (int y = 0; y < g.height; y++) {
        for (int x = 0; x < g.width; x++) {
            if (g.pixels[static_cast<size_t>(y) * g.width + x] >= threshold) continue;
            left = std::min(left, x);
            right = std::max(right, x);
            top = std::min(top, y);
            bottom = std::max(bottom, y);
        }
    }
    return right >= 0;
}

// Displacements that keep a stamp on the page: away from the edge it touches.
int inward_dx(const Position& p) { return p.column == RIGHT ? -7 : 7; }

int inward_dy(const Position& p) { return p.row == BOTTOM ? -11 : 11; }

// Renders 72 pages: two crop boxes, four turns and nine positions, each with one stamp.
TEST(PlaceRendered, ViewerShowsStampsAtTheirAnchorsUpright) {
    const int w = 120, h = 40;
    const PlaceFrame crops[] = {{50, 30, 595, 842, 0}, {-150, -80, 500, 300, 0}};
    std::vector<RenderedPage> pages;
    for (const PlaceFrame& crop : crops) {
        for (int rotation : {0, 90, 180, 270}) {
            for (const Position& p : kPositions) {
                PlaceFrame f = crop;
                f.rotation = rotation;
                pages.push_back({f, p.number, stamp_content(f, w, h, -p.number, inward_dx(p), inward_dy(p))});
            }
        }
    }
    const std::string dir = make_temp_dir();
    ASSERT_FALSE(dir.empty());
    const std::string pdf = dir + "/stamps.pdf";
    {
        std::ofstream out(pdf, std::ios::binary);
        out << build_pdf(pages);
        ASSERT_TRUE(out.good());
    }
    // qpdf must accept the file before rendering starts; run returns 127 if it cannot be started.
    ASSERT_EQ(run({"qpdf", "--check", pdf}), 0);

    for (size_t i = 0; i < pages.size(); i++) {
        const RenderedPage& page = pages[i];
        const Position& p = kPositions[page.position - 1];
        SCOPED_TRACE(::testing::Message() << "crop origin " << page.frame.x0 << "," << page.frame.y0 << " /Rotate "
                                          << page.frame.rotation << " position " << page.position);
        const std::string n = std::to_string(i + 1);
        const std::string prefix = dir + "/page" + n;
        // At 72 dpi one pixel is one point. Anti-aliasing is off, -cropbox renders only the crop
        // box, and -singlefile writes prefix.pgm for page n alone.
        ASSERT_EQ(run({"pdftoppm", "-gray", "-r", "72", "-aa", "no", "-aaVector", "no", "-cropbox", "-f", n, "-l", n,
                       "-singlefile", pdf, prefix}),
                  0);
        Gray g;
        ASSERT_TRUE(read_pgm(prefix + ".pgm", g));
        std::remove((prefix + ".pgm").c_str());
        // The image has the shown size, swapped for quarter turns.
        EXPECT_EQ(g.width, shown_width(page.frame));
        EXPECT_EQ(g.height, shown_height(page.frame));

        int left, top, right, bottom;
        // Values below 250 catch both the grey item and the black mark, so this box is the whole
        // stamp.
        ASSERT_TRUE(dark_box(g, 250, left, top, right, bottom));
        // dark_box gives inclusive pixel indices, so adding one turns right and bottom into edges.
        const ShownRect stamp{double(left), double(top), double(right + 1), double(bottom + 1)};
        EXPECT_NEAR(stamp.right - stamp.left, w, 1);
        EXPECT_NEAR(stamp.bottom - stamp.top, h, 1);
        expect_at_position(stamp, p, g.width, g.height, inward_dx(p), inward_dy(p));

        // The mark of the item's top-left corner is at the stamp's top-left: upright.
        int mark_left, mark_top, mark_right, mark_bottom;
        // Values below 64 catch only the black mark.
        ASSERT_TRUE(dark_box(g, 64, mark_left, mark_top, mark_right, mark_bottom));
        EXPECT_NEAR(mark_left, left, 1);
        EXPECT_NEAR(mark_top, top, 1);
        EXPECT_NEAR(mark_right + 1 - mark_left, 10, 1);
    }
    std::remove(pdf.c_str());
    // rmdir removes only an empty directory, which is why each PGM and the PDF are removed first.
    rmdir(dir.c_str());
}

}  // namespace
