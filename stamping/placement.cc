// place_: anchors, displacements and rotated extents of stamp boxes.

#include "stamping/placement.h"

#include <cmath>

namespace {

bool is_ring_code(int v) { return v <= PLACE_TOP_LEFT && v >= PLACE_MIDDLE_LEFT; }

// Moves a ring code by the page rotation, so that a place named on the page
// as shown lands on the matching place of the unrotated page. A page turned
// by 90 degrees moves every place two steps along the ring.
int shift_code(int code, int rotation) {
    if (!is_ring_code(code)) return code;
    switch (rotation) {
    case 90:
        code += 2;
        if (code >= 0) code -= 8;
        break;
    case 180:
        code -= 4;
        if (code < -8) code += 8;
        break;
    case 270:
        code -= 2;
        if (code < -8) code += 8;
        break;
    default: break;
    }
    return code;
}

// Where an anchored box sits along one axis: at the near edge, in the middle
// or at the far edge.
enum Side { NEAR, MIDDLE, FAR };

struct AnchorSides {
    Side x;
    Side y;
};

// Indexed by -code - 1, for codes -1 to -9.
constexpr AnchorSides kAnchorSides[9] = {
    {NEAR, NEAR},      // top-left
    {MIDDLE, NEAR},    // top-centre
    {FAR, NEAR},       // top-right
    {FAR, MIDDLE},     // middle-right
    {FAR, FAR},        // bottom-right
    {MIDDLE, FAR},     // bottom-centre
    {NEAR, FAR},       // bottom-left
    {NEAR, MIDDLE},    // middle-left
    {MIDDLE, MIDDLE},  // centre
};

struct AxisPlace {
    double start;
    double centre;
};

// Start and centre of a box of the given size on an axis of the given
// length; every half truncates toward zero.
AxisPlace place_on_axis(Side side, double length, double size, double margin) {
    switch (side) {
    case NEAR: return {margin, margin + place_half(size)};
    case MIDDLE: return {place_half(length - size), place_half(length)};
    case FAR:
    default: return {length - size - margin, length - place_half(size) - margin};
    }
}

// Cosine and sine of a whole number of degrees; quarter turns are exact so
// that their rotated extents are whole numbers, not a hair below them.
void cos_sin(int angle, double& c, double& s) {
    int r = angle % 360;
    if (r < 0) r += 360;
    switch (r) {
    case 0:
        c = 1;
        s = 0;
        return;
    case 90:
        c = 0;
        s = 1;
        return;
    case 180:
        c = -1;
        s = 0;
        return;
    case 270:
        c = 0;
        s = -1;
        return;
    default: break;
    }
    const double t = r * (3.14159265358979323846 / 180.0);
    c = std::cos(t);
    s = std::sin(t);
}

}  // namespace

double place_half(double extent) { return std::trunc(extent / 2); }

namespace {

bool in_range(std::initializer_list<double> values) {
    for (double v : values)
        if (!std::isfinite(v) || std::fabs(v) > PLACE_LIMIT) return false;
    return true;
}

}  // namespace

stamping::Failure place_refusal(const PlaceFrame& frame, std::initializer_list<double> coordinates) {
    auto limit = [] { return std::to_string(static_cast<long long>(PLACE_LIMIT)); };
    if (!in_range({frame.x0, frame.y0, frame.width, frame.height, frame.x0 + frame.width, frame.y0 + frame.height}))
        return stamping::Failure::because("the page box lies beyond " + limit() +
                                          " points, where no stamp can be placed");
    if (!in_range(coordinates))
        return stamping::Failure::because("the stamp would lie beyond " + limit() + " points from the page's origin");
    return stamping::Failure();
}

PlaceBox place_anchor(const PlaceFrame& frame, double bw, double bh, int mx, int my, int x, int y) {
    if (x != PLACE_CENTRE && y != PLACE_CENTRE) {
        x = shift_code(x, frame.rotation);
        y = shift_code(y, frame.rotation);
    }
    PlaceBox box;
    box.x = x;
    box.y = y;
    box.centre_x = x + place_half(bw);
    box.centre_y = y + place_half(bh);
    if (x != y || x > PLACE_TOP_LEFT || x < PLACE_CENTRE) return box;

    const AnchorSides& sides = kAnchorSides[-x - 1];
    const AxisPlace px = place_on_axis(sides.x, frame.width, bw, mx);
    const AxisPlace py = place_on_axis(sides.y, frame.height, bh, my);
    box.x = px.start;
    box.centre_x = px.centre;
    box.y = py.start;
    box.centre_y = py.centre;
    return box;
}

PlacePagePoint place_offset(const PlaceFrame& frame, int dx, int dy) {
    const double x = dx;
    const double y = dy;
    switch (frame.rotation) {
    case 90: return {y, x};
    case 180: return {-x, y};
    case 270: return {-y, -x};
    default: return {x, -y};
    }
}

namespace {

PlacePoint rotate_by(PlacePoint p, double c, double s) {
    return {static_cast<float>(p.x * c + p.y * s), static_cast<float>(p.y * c - p.x * s)};
}

}  // namespace

PlacePoint place_rotate_point(PlacePoint p, int angle) {
    double c = 1;
    double s = 0;
    cos_sin(angle, c, s);
    return rotate_by(p, c, s);
}

PlaceSize place_rotated_size(float w, float h, int angle) {
    int r = angle % 360;
    if (r < 0) r += 360;
    double cosine = 1;
    double sine = 0;
    cos_sin(r, cosine, sine);
    const PlacePoint a = rotate_by({w, 0}, cosine, sine);
    const PlacePoint b = rotate_by({w, h}, cosine, sine);
    const PlacePoint c = rotate_by({0, h}, cosine, sine);

    // The fourth corner is the origin, so every extreme starts at 0; which
    // corner gives which of the others depends on the quadrant.
    float max_x = 0, min_x = 0, max_y = 0, min_y = 0;
    if (r <= 90) {
        min_y = a.y;
        max_x = b.x;
        max_y = c.y;
    } else if (r <= 180) {
        min_x = a.x;
        min_y = b.y;
        max_x = c.x;
    } else if (r <= 270) {
        max_y = a.y;
        min_x = b.x;
        min_y = c.y;
    } else {
        max_x = a.x;
        max_y = b.y;
        min_x = c.x;
    }
    return {max_x - min_x, max_y - min_y};
}

PlacePagePoint place_page_centre(const PlaceFrame& frame, const PlaceBox& box, PlacePagePoint offset) {
    return {frame.x0 + offset.x + box.centre_x, frame.y0 + frame.height - box.centre_y + offset.y};
}

PlacePagePoint place_page_corner(const PlaceFrame& frame, const PlaceBox& box, double bh, PlacePagePoint offset) {
    return {frame.x0 + offset.x + box.x, frame.y0 + frame.height - box.y - bh + offset.y};
}
