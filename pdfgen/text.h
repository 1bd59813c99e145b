// text_: text objects, the text state of every save level, font selection,
// showing strings and measuring them with the widths of a font record.
//
// A text object opens on the first operator that needs one and stays open
// across shows and parameter changes; path and graphics-state operators, the
// end of a content stream and a show in a clipping render mode close it.
// Leading, word and character spacing are kept and written before the next
// show; the other setters write their operator when the value changes.
#pragma once

#include <cstddef>
#include <vector>

struct GenHandle;

// The text state of one save level; the handle holds one per graphics level.
struct TextState {
    float char_spacing = 0;
    float word_spacing = 0;
    float horiz_scaling = 1;  // a fraction: 1 = 100 percent
    float leading = 0;
    int font = -1;  // index into the font table; -1 = none set
    float font_size = 0;
    float text_matrix[6] = {1, 0, 0, 1, 0, 0};  // e f = the current text position
    int render_mode = 0;
    float rise = 0;
    float line_matrix[6] = {1, 0, 0, 1, 0, 0};  // start of the current line
};

// Writes "ET " when a text object is open.
void text_end_object(GenHandle* h);
// The current level to the defaults; kept parameters and decorations cleared.
void text_init_level(GenHandle* h);
// Opens a text object when none is open; with write_matrix, writes the text matrix.
void text_begin_object(GenHandle* h, int write_matrix);

void text_set_char_spacing(GenHandle* h, float spacing);
void text_set_word_spacing(GenHandle* h, float spacing);
void text_set_horiz_scaling(GenHandle* h, float percent);
void text_set_leading(GenHandle* h, float leading);
void text_set_render_mode(GenHandle* h, int mode);
void text_set_rise(GenHandle* h, float rise);
void text_set_pos(GenHandle* h, float x, float y);
// Selects font `font` of the table at `size`; the leading becomes the size.
void text_set_font(GenHandle* h, int font, float size);

// The show operations take the text's byte length; 0 means up to its terminator.
void text_show(GenHandle* h, const char* text);
void text_show_len(GenHandle* h, const char* text, size_t length);
void text_show_xy(GenHandle* h, const char* text, float x, float y);
void text_show_xy_len(GenHandle* h, const char* text, size_t length, float x, float y);
// Shows the text at the start of the next line, one leading lower.
void text_continue(GenHandle* h, const char* text);
void text_continue_len(GenHandle* h, const char* text, size_t length);

// Width in user units of the text in font `font` at `size`, with the spacing,
// scaling and matrix of the current level.
float text_string_width(GenHandle* h, const char* text, int font, float size);
float text_string_width_len(GenHandle* h, const char* text, size_t length, int font, float size);
float text_measure(GenHandle* h, const char* text, size_t length, int font, float size);
// The widths text_string_width_len gives for the leading parts of a text
// without NUL bytes, all in one pass: element i for its first i bytes, NaN
// where i falls inside a character of a two-byte font.
std::vector<float> text_prefix_widths(GenHandle* h, const char* text, size_t length, int font, float size);

void text_draw_underline(GenHandle* h, const char* text, size_t length, float x, float y);
void text_draw_overline(GenHandle* h, const char* text, size_t length, float x, float y);
void text_draw_strikeout(GenHandle* h, const char* text, size_t length, float x, float y);
