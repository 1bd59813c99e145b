// StampDocument::drawLine: one line item on the open page.

#include "stamping/line_renderer.h"

#include <cmath>

#include "pdfgen/color.h"
#include "pdfgen/gstate.h"
#include "pdfgen/handle.h"
#include "pdfgen/path.h"
#include "stamping/placement.h"
#include "stamping/stamp_document.h"
#include "stamping/text_renderer.h"

double lineStampLength(const GenHandle* h, int hPercent, int vPercent) {
    // On a page shown turned by a quarter, its height as shown is its width.
    bool turned = h->page.page_rotation == 90 || h->page.page_rotation == 270;
    double shownWidth = turned ? h->page.place_height : h->page.place_width;
    double shownHeight = turned ? h->page.place_width : h->page.place_height;
    if (vPercent >= 1) return std::trunc(vPercent * 0.01 * shownHeight);
    if (hPercent >= 1) return std::trunc(hPercent * 0.01 * shownWidth);
    return shownWidth;
}

stamping::Failure StampDocument::renderLine(const LineStampParams& item) {
    GenHandle* h = handle_.get();
    int total = item.rotation + h->page.page_rotation;
    double length = lineStampLength(h, item.hPercent, item.vPercent);
    size_t streams = h->page.page_streams.size();
    // The box is anchored as it will be drawn: a line turned by a quarter
    // stands lineWidth wide and length high.
    PlaceSize extents = place_rotated_size(float(length), float(item.lineWidth), total);
    PlaceFrame frame = stampFrame(h);
    PlaceBox box = place_anchor(frame, std::trunc(extents.width), std::trunc(extents.height), 1, 1, item.x, item.y);
    PlacePagePoint offset = place_offset(frame, item.dx, item.dy);
    // Turned: through the middle of the box, about its centre; else along the
    // lower edge of the box.
    PlacePagePoint at =
        total != 0 ? place_page_centre(frame, box, offset) : place_page_corner(frame, box, item.lineWidth, offset);
    stamping::Failure refusal = place_refusal(frame, {at.x - length, at.y - length, at.x + length, at.y + length});
    if (refusal.failed()) return refusal;

    gs_save(h);
    setStampColor(h, "stroke", item.color);
    gs_set_line_width(h, float(item.lineWidth));
    if (total != 0) {
        gs_translate(h, float(at.x), float(at.y));
        gs_rotate(h, float(total));
        path_moveto(h, float(-place_half(length)), 0);
        path_lineto(h, float(-place_half(length) + length), 0);
    } else {
        path_moveto(h, float(at.x), float(at.y));
        path_lineto(h, float(at.x + length), float(at.y));
    }
    path_stroke(h);
    gs_restore(h);
    finishItemStreams(h, streams, item.layer);
    return stamping::Failure();
}
