/*
 * Writes the path part of the content stream. path_moveto or path_rect opens a path from a page,
 * pattern or template scope by pushing the path scope, path_lineto extends it, and painting pops
 * it. Opening closes any text object and sets content_state to 2; painting sets it back to 1 and
 * zeroes the current point of the current graphics state level. A call whose coordinates are not
 * finite writes nothing.
 */
#include "pdfgen/path.h"

#include <cmath>

#include "pdfgen/gstate.h"
#include "pdfgen/handle.h"
#include "pdfgen/output.h"

namespace {

constexpr int PATH_START_SCOPES = SCOPE_PAGE | SCOPE_PATTERN | SCOPE_TEMPLATE | SCOPE_PATH;

GState& level(GenHandle* h) { return h->draw.gstate[h->draw.gstate_level]; }

bool finite_point(GenHandle* h, float x, float y) {
    if (std::isfinite(x) && std::isfinite(y)) return true;
    gen_error(h, GEN_ERR_VALUE, "coordinate is not a finite number");
    return false;
}

// Pushes the path scope unless a path is already being built; false when the
// scope stack is full.
bool path_enter(GenHandle* h) {
    if (gen_scope(h) == SCOPE_PATH) return true;
    // The depth is incremented before the store, so refusing at 3 keeps the highest index written
    // at 3.
    if (h->scope_depth >= 3) {
        gen_error(h, GEN_ERR_INTERNAL, "scope stack full");
        return false;
    }
    gs_close_text_object(h);
    h->page.content_state = 2;
    h->scope_stack[++h->scope_depth] = SCOPE_PATH;
    return true;
}

void path_leave(GenHandle* h) {
    h->page.content_state = 1;
    if (h->scope_depth == 0)
        gen_error(h, GEN_ERR_INTERNAL, "scope stack empty");
    else
        h->scope_depth--;
    // After painting, the current point reads as 0, 0 rather than the path's last point.
    level(h).cur_x = level(h).cur_y = 0;
}

// Path construction and painting outside a path would leave operators the
// content stream cannot take.
bool in_path(GenHandle* h) {
    if (gen_scope(h) == SCOPE_PATH) return true;
    gen_error(h, GEN_ERR_STATE, "no path is being built");
    return false;
}

void start_subpath(GenHandle* h, float x, float y) {
    GState& g = level(h);
    g.cur_x = g.start_x = x;
    g.cur_y = g.start_y = y;
}

}  // namespace

void path_moveto(GenHandle* h, float x, float y) {
    if (!gen_check(h, PATH_START_SCOPES) || !finite_point(h, x, y)) return;
    if (!path_enter(h)) return;
    start_subpath(h, x, y);
    const float xy[2] = {x, y};
    out_put_numbers(h, "", xy, 2, "m ");
}

void path_lineto(GenHandle* h, float x, float y) {
    if (!gen_valid(h) || !in_path(h) || !finite_point(h, x, y)) return;
    const float xy[2] = {x, y};
    out_put_numbers(h, "", xy, 2, "l ");
    level(h).cur_x = x;
    level(h).cur_y = y;
}

void path_rect(GenHandle* h, float x, float y, float width, float height) {
    // Width and height get the same finiteness check as a point; a negative size is passed on
    // unchanged.
    if (!gen_check(h, PATH_START_SCOPES) || !finite_point(h, x, y) || !finite_point(h, width, height)) return;
    if (!path_enter(h)) return;
    start_subpath(h, x, y);
    const float box[4] = {x, y, width, height};
    out_put_numbers(h, "", box, 4, "re ");
}

void path_stroke(GenHandle* h) {
    if (!gen_valid(h) || !in_path(h)) return;
    out_puts(h, "S ");
    path_leave(h);
}

void path_fill_stroke(GenHandle* h) {
    // Unlike path_stroke, this reports no error outside a path.
    if (!gen_valid(h) || gen_scope(h) != SCOPE_PATH) return;
    if (h->draw.fill_rule == 0)
        out_puts(h, "B ");
    else if (h->draw.fill_rule == 1)
        out_puts(h, "B* ");
    else
        gen_error(h, GEN_ERR_INTERNAL, "unknown fill rule");
    // The scope is popped even when an unknown fill rule wrote no operator.
    path_leave(h);
}
