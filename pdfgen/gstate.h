// gs_: the graphics state of the content being written: ten save levels, the
// transformation matrix and the line style. Each setter writes its operator
// only when the value differs from what the current level holds.
#pragma once

struct GenHandle;

constexpr int GS_LEVELS = 10;

// One save level of the graphics state: the values last written on it.
struct GState {
    float ctm[6] = {1, 0, 0, 1, 0, 0};
    float cur_x = 0, cur_y = 0;      // current point of the path being built
    float start_x = 0, start_y = 0;  // start of the current subpath
    float line_width = 1;
    int line_cap = 0;
    int line_join = 0;
    float miter_limit = 10;
    float flatness = -1;  // -1: never written on this level
    int dash_on = 0;      // a dash pattern is in force
};

// Current level to the defaults; the fill rule to nonzero winding.
void gs_init_level(GenHandle* h);
// Writes "ET " when a text object is open.
void gs_close_text_object(GenHandle* h);
void gs_save(GenHandle* h);
// Returns the level in force afterwards.
int gs_restore(GenHandle* h);
void gs_concat(GenHandle* h, const float m[6]);
void gs_translate(GenHandle* h, float tx, float ty);
void gs_scale(GenHandle* h, float sx, float sy);
void gs_rotate(GenHandle* h, float degrees);
void gs_set_dash(GenHandle* h, float on, float off);
void gs_set_flat(GenHandle* h, float flatness);
void gs_set_line_join(GenHandle* h, int join);
void gs_set_line_cap(GenHandle* h, int cap);
void gs_set_miter_limit(GenHandle* h, float miter);
void gs_set_line_width(GenHandle* h, float width);
// Black fill and stroke and the default line style, written only where the
// level differs from them.
void gs_reset_defaults(GenHandle* h);

bool gs_matrix_is_identity(const float m[6]);
// ctm = m x ctm, the order of the "cm" operator.
void gs_matrix_multiply(float ctm[6], const float m[6]);
