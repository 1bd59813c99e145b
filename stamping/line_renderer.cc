// StampDocument::drawLine: one line item on the open page.

#include "stamping/line_renderer.h"

#include "pdfgen/color.h"
#include "pdfgen/gstate.h"
#include "pdfgen/handle.h"
#include "pdfgen/path.h"
#include "stamping/placement.h"
#include "stamping/stamp_document.h"
#include "stamping/text_renderer.h"

int lineStampLength(const GenHandle* h, int hPercent, int vPercent) {
    // On a page shown turned by a quarter, its height as shown is its width.
    bool turned = h->page_rotation == 90 || h->page_rotation == 270;
    double shownWidth = turned ? h->place_height : h->place_width;
    double shownHeight = turned ? h->place_width : h->place_height;
    if (vPercent >= 1) return int(vPercent * 0.01 * shownHeight);
    if (hPercent >= 1) return int(hPercent * 0.01 * shownWidth);
    return int(shownWidth);
}

int StampDocument::drawLine(const LineStampParams& item) {
    GenHandle* h = handle_;
    int total = item.rotation + h->page_rotation;
    int length = lineStampLength(h, item.hPercent, item.vPercent);
    size_t streams = h->page_streams.size();
    // The box is anchored as it will be drawn: a line turned by a quarter
    // stands lineWidth wide and length high.
    PlaceSize extents = place_rotated_size(float(length), float(item.lineWidth), total);
    PlaceFrame frame = stampFrame(h);
    PlaceBox box = place_anchor(frame, int(extents.width), int(extents.height), 1, 1, item.x, item.y);
    PlacePagePoint offset = place_offset(frame, item.dx, item.dy);

    gs_save(h);
    setStampColor(h, "stroke", item.color);
    gs_set_line_width(h, float(item.lineWidth));
    if (total != 0) {
        // Through the middle of the box, turned about its centre.
        PlacePagePoint c = place_page_centre(frame, box, offset);
        gs_translate(h, float(c.x), float(c.y));
        gs_rotate(h, float(total));
        path_moveto(h, float(-(length / 2)), 0);
        path_lineto(h, float(-(length / 2) + length), 0);
    } else {
        // Along the lower edge of the box.
        PlacePagePoint start = place_page_corner(frame, box, item.lineWidth, offset);
        path_moveto(h, float(start.x), float(start.y));
        path_lineto(h, float(start.x + length), float(start.y));
    }
    path_stroke(h);
    gs_restore(h);
    finishItemStreams(h, streams, item.layer);
    return 1;
}
