// place_: where a stamp's box goes on the page.
//
// A stamp is placed by an explicit position or by one of nine anchor codes,
// plus a displacement, on a page that may be shown rotated. These functions
// turn that description into numbers; they write nothing. The renderers use
// the numbers to move the origin and rotate before drawing.
//
// Placement coordinates are whole points measured from the top-left corner of
// the placement box, y growing downwards. Page space is the PDF's own, y
// growing upwards: page x = x0 + x, page y = y0 + height - y. The numbers are
// held as doubles (whole values, every half truncated toward zero), so that
// sums of page boxes, stamp sizes and user offsets near the int range are
// exact; place_in_range tells whether a result can be written at all.
#pragma once

#include <initializer_list>
#include <string>

#include "stamping/failure.h"

// Anchor codes: the front end's positions 1 to 9 stored as -1 to -9. An
// anchor applies only when x and y hold the same code. Codes -1 to -8 run
// clockwise around the page from its top-left corner.
enum : int {
    PLACE_TOP_LEFT = -1,
    PLACE_TOP_CENTRE = -2,
    PLACE_TOP_RIGHT = -3,
    PLACE_MIDDLE_RIGHT = -4,
    PLACE_BOTTOM_RIGHT = -5,
    PLACE_BOTTOM_CENTRE = -6,
    PLACE_BOTTOM_LEFT = -7,
    PLACE_MIDDLE_LEFT = -8,
    PLACE_CENTRE = -9,
};

// The placement box (the page's crop box, else its media box) and the
// rotation the page is shown with. A rotation other than 90, 180 or 270
// counts as 0.
struct PlaceFrame {
    double x0 = 0;  // page-space lower-left corner
    double y0 = 0;
    double width = 0;
    double height = 0;
    int rotation = 0;
};

// A box resolved into placement coordinates: its top-left corner and centre.
struct PlaceBox {
    double x = 0;
    double y = 0;
    double centre_x = 0;
    double centre_y = 0;
};

// A whole-point position or displacement in page space (y upwards).
struct PlacePagePoint {
    double x = 0;
    double y = 0;
};

// The largest magnitude of a page coordinate a stamp may be placed at: the
// largest integer of the format. A page box or a stamp beyond it cannot be
// placed (readers differ on such numbers, and no page reaches them).
constexpr double PLACE_LIMIT = 2147483647.0;

// Why a stamp cannot be placed on the frame with these page-space coordinates
// (its box and the point its origin moves to): a frame or a coordinate that is
// not finite or beyond PLACE_LIMIT. None when it can.
stamping::Failure place_refusal(const PlaceFrame& frame, std::initializer_list<double> coordinates);

struct PlacePoint {
    float x = 0;
    float y = 0;
};

struct PlaceSize {
    float width = 0;
    float height = 0;
};

// Resolves x and y (explicit values, or an anchor code in both) into the top-
// left corner and centre of a box bw x bh. An anchored box stays mx, my clear
// of the edges; an anchor names a place on the page as shown, so it is moved
// along the ring of codes by the page rotation. Explicit positions and mixed
// codes are kept as they are; their centre is x + bw/2, y + bh/2.
PlaceBox place_anchor(const PlaceFrame& frame, double bw, double bh, int mx, int my, int x, int y);

// Turns a displacement (dx to the right, dy downwards on the page as shown)
// into a page-space delta.
PlacePagePoint place_offset(const PlaceFrame& frame, int dx, int dy);

// Rotates a point about the origin by angle degrees, clockwise for a y-up
// frame. Multiples of 90 degrees are exact.
PlacePoint place_rotate_point(PlacePoint p, int angle);

// The extents of the bounding box of a w x h box turned by angle degrees.
// Multiples of 90 degrees give exactly w x h or h x w.
PlaceSize place_rotated_size(float w, float h, int angle);

// The page-space point of the box centre, displaced by offset: where a
// renderer moves the origin before rotating by the item's total rotation.
PlacePagePoint place_page_centre(const PlaceFrame& frame, const PlaceBox& box, PlacePagePoint offset);

// The page-space lower-left corner of an unrotated box of height bh whose
// top-left corner is box.x, box.y, displaced by offset.
PlacePagePoint place_page_corner(const PlaceFrame& frame, const PlaceBox& box, double bh, PlacePagePoint offset);

// Half of a whole-point extent, truncated toward zero as integer halving does.
double place_half(double extent);
