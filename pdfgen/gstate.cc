/*
 * Writes the PDF graphics-state operators of the content being written and mirrors each one in the
 * current save level's GState. Setters skip the write when the level already holds the value.
 * Saves copy the graphics, colour and text state up one level, and restores drop back one. Any
 * operator that arrives while a text object is open (content_state 3) first gets "ET " in the same
 * write and moves content_state to 1. Matrix operators fold their matrix into the level's ctm.
 */
#include "pdfgen/gstate.h"

#include <cmath>
#include <initializer_list>

#include "pdfgen/color.h"
#include "pdfgen/handle.h"
#include "pdfgen/output.h"

namespace {

// The path scope is not in this mask, so a setter called while a path is being built is reported
// as a wrong scope.
constexpr int GS_DRAW_SCOPES = SCOPE_PAGE | SCOPE_PATTERN | SCOPE_TEMPLATE;

GState& level(GenHandle* h) { return h->draw.gstate[h->draw.gstate_level]; }

// Operands that are not finite would be printed as 0 and corrupt the state.
bool finite_operands(GenHandle* h, std::initializer_list<float> values) {
    // Stops at the first value that is NaN or infinite, which is reported once as GEN_ERR_VALUE.
    for (float v : values)
        if (!std::isfinite(v)) {
            gen_error(h, GEN_ERR_VALUE, "operand is not a finite number");
            return false;
        }
    return true;
}

// Writes op, after an open text object closes: closed_then_op is both in one write.
void write_after_text_object(GenHandle* h, const char* closed_then_op, const char* op) {
    // State 3 is an open text object; closing it here moves the page to state 1 before the
    // operator is written.
    if (h->page.content_state != 3) {
        out_puts(h, op);
        return;
    }
    h->page.content_state = 1;
    out_puts(h, closed_then_op);
}

}  // namespace

// Resets the level in force, not level 0, and writes nothing, so the written content and the
// GState agree only where the caller arranges it.
void gs_init_level(GenHandle* h) {
    if (!gen_valid(h)) return;
    level(h) = GState();
    h->draw.fill_rule = 0;
}

void gs_close_text_object(GenHandle* h) {
    if (h->page.content_state != 3) return;
    out_puts(h, "ET ");
    h->page.content_state = 1;
}

void gs_save(GenHandle* h) {
    if (!gen_check(h, GS_DRAW_SCOPES)) return;
    int l = h->draw.gstate_level;
    // Levels run 0..GS_LEVELS-1, so the ninth save reaches level 9 and a tenth is refused before
    // anything is written.
    if (l >= GS_LEVELS - 1) {
        gen_error(h, GEN_ERR_STATE, "too many saved graphics states");
        return;
    }
    write_after_text_object(h, "ET q ", "q ");
    // The new level starts as a copy, so later setters compare against the values inherited from
    // the saved level.
    h->draw.gstate[l + 1] = h->draw.gstate[l];
    h->draw.colorstate[l + 1] = h->draw.colorstate[l];
    h->draw.textstate[l + 1] = h->draw.textstate[l];
    h->draw.gstate_level = l + 1;
}

int gs_restore(GenHandle* h) {
    if (!gen_check(h, GS_DRAW_SCOPES)) return 0;
    // At level 0 no "Q" is written, and the unchanged level 0 is returned.
    if (h->draw.gstate_level <= 0) {
        gen_error(h, GEN_ERR_STATE, "no saved graphics state");
        return h->draw.gstate_level;
    }
    write_after_text_object(h, "ET Q ", "Q ");
    return --h->draw.gstate_level;
}

bool gs_matrix_is_identity(const float m[6]) {
    return m[0] == 1.0f && m[1] == 0.0f && m[2] == 0.0f && m[3] == 1.0f && m[4] == 0.0f && m[5] == 0.0f;
}

// Computes m times ctm. For example, with ctm {2,0,0,2,0,0} and m {1,0,0,1,5,7}, ctm[4] becomes
// 5*2+7*0+0 = 10 and ctm[5] becomes 14, so the translation is scaled by the existing matrix.
void gs_matrix_multiply(float ctm[6], const float m[6]) {
    const float a = ctm[0], b = ctm[1], c = ctm[2], d = ctm[3], e = ctm[4], f = ctm[5];
    ctm[0] = m[0] * a + m[1] * c;
    ctm[1] = m[0] * b + m[1] * d;
    ctm[2] = m[2] * a + m[3] * c;
    ctm[3] = m[2] * b + m[3] * d;
    ctm[4] = m[4] * a + m[5] * c + e;
    ctm[5] = m[4] * b + m[5] * d + f;
}

void gs_concat(GenHandle* h, const float m[6]) {
    if (!gen_valid(h)) return;
    if (!finite_operands(h, {m[0], m[1], m[2], m[3], m[4], m[5]})) return;
    // An identity matrix writes nothing and leaves ctm as it is.
    if (gs_matrix_is_identity(m)) return;
    // An open text object ends in the same write as the operator.
    const char* end_text = "";
    if (h->page.content_state == 3) {
        h->page.content_state = 1;
        end_text = "ET ";
    }
    out_put_numbers(h, end_text, m, 6, "cm ");
    gs_matrix_multiply(level(h).ctm, m);
}

void gs_translate(GenHandle* h, float tx, float ty) {
    if (!gen_check(h, GS_DRAW_SCOPES) || !finite_operands(h, {tx, ty})) return;
    if (tx == 0 && ty == 0) return;
    const float m[6] = {1, 0, 0, 1, tx, ty};
    gs_concat(h, m);
}

void gs_scale(GenHandle* h, float sx, float sy) {
    if (!gen_check(h, GS_DRAW_SCOPES) || !finite_operands(h, {sx, sy})) return;
    if (sx == 0 || sy == 0) gen_error(h, GEN_ERR_RANGE, "scale factor 0");
    if (sx == 1 && sy == 1) return;
    const float m[6] = {sx, 0, 0, sy, 0, 0};
    gs_concat(h, m);
}

void gs_rotate(GenHandle* h, float degrees) {
    if (!gen_check(h, GS_DRAW_SCOPES) || !finite_operands(h, {degrees})) return;
    if (degrees == 0) return;
    // The constant is pi/180. At 90 degrees c comes out only close to 0 and s comes out 1, so the
    // matrix is not exactly {0,1,-1,0}.
    const float phi = float(degrees * 0.017453292519943295);
    const float c = float(std::cos(phi)), s = float(std::sin(phi));
    const float m[6] = {c, s, -s, c, 0, 0};
    gs_concat(h, m);
}

void gs_set_dash(GenHandle* h, float on, float off) {
    if (!gen_check(h, GS_DRAW_SCOPES) || !finite_operands(h, {on, off})) return;
    // A negative length is ignored without a report.
    if (on < 0 || off < 0) return;
    GState& g = level(h);
    // Both zero switches dashing off, and writes only when a dash is in force. A nonzero pair is
    // written on every call, even when it repeats.
    if (on == 0 && off == 0) {
        if (!g.dash_on) return;
        out_puts(h, "[] 0 d ");
        g.dash_on = 0;
        return;
    }
    out_printf(h, "[%f %f] 0 d ", on, off);
    g.dash_on = 1;
}

void gs_set_flat(GenHandle* h, float flatness) {
    if (!gen_check(h, GS_DRAW_SCOPES)) return;
    // The negated form also rejects NaN. The default -1 differs from every accepted value, so the
    // first call on a level always writes.
    if (!(flatness >= 0 && flatness <= 100)) return;
    GState& g = level(h);
    if (g.flatness == flatness) return;
    out_put_numbers(h, "", &flatness, 1, "i ");
    g.flatness = flatness;
}

void gs_set_line_join(GenHandle* h, int join) {
    if (!gen_check(h, GS_DRAW_SCOPES)) return;
    if (join < 0 || join > 2) return;
    GState& g = level(h);
    if (g.line_join == join) return;
    out_printf(h, "%d j ", join);
    g.line_join = join;
}

void gs_set_line_cap(GenHandle* h, int cap) {
    if (!gen_check(h, GS_DRAW_SCOPES)) return;
    if (cap < 0 || cap > 2) return;
    GState& g = level(h);
    if (g.line_cap == cap) return;
    out_printf(h, "%d J ", cap);
    g.line_cap = cap;
}

void gs_set_miter_limit(GenHandle* h, float miter) {
    if (!gen_check(h, GS_DRAW_SCOPES) || !finite_operands(h, {miter})) return;
    if (miter < 1) return;
    GState& g = level(h);
    if (g.miter_limit == miter) return;
    out_put_numbers(h, "", &miter, 1, "M ");
    g.miter_limit = miter;
}

void gs_set_line_width(GenHandle* h, float width) {
    if (!gen_check(h, GS_DRAW_SCOPES) || !finite_operands(h, {width})) return;
    if (width <= 0) return;
    GState& g = level(h);
    if (g.line_width == width) return;
    out_put_numbers(h, "", &width, 1, "w ");
    g.line_width = width;
}

void gs_reset_defaults(GenHandle* h) {
    if (!gen_valid(h)) return;
    color_set_gray(h, "both", 0);
    gs_set_line_width(h, 1);
    gs_set_line_cap(h, 0);
    gs_set_line_join(h, 0);
    gs_set_miter_limit(h, 10);
    gs_set_dash(h, 0, 0);
    // Flatness is restored to 1 only on a level that has written it; a level that never wrote it
    // keeps the viewer's default.
    if (level(h).flatness != -1) gs_set_flat(h, 1);
}
