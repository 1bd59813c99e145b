#include "pdfgen/text.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "pdfgen/fonts/font_table.h"
#include "pdfgen/fonts/hostfont.h"
#include "pdfgen/gstate.h"
#include "pdfgen/handle.h"
#include "pdfgen/output.h"
#include "pdfgen/pages.h"
#include "pdfgen/path.h"

namespace {

constexpr int TEXT_DRAW_SCOPES = SCOPE_PAGE | SCOPE_PATTERN | SCOPE_TEMPLATE;
constexpr int TEXT_WIDTH_SCOPES = SCOPE_DOCUMENT | SCOPE_PAGE | SCOPE_PATTERN | SCOPE_TEMPLATE | SCOPE_PATH;

TextState& level(GenHandle* h) { return h->draw.textstate[h->draw.gstate_level]; }

bool in_document_scope(GenHandle* h) { return gen_scope(h) == SCOPE_DOCUMENT; }

bool font_index_valid(GenHandle* h, int font) { return font >= 0 && font < h->font.font_count; }

// The text's length: the given one, or up to its terminator for 0.
size_t text_length(const char* text, size_t length) { return length != 0 ? length : strlen(text); }

bool matrix_is_identity(const float m[6]) {
    return m[0] == 1 && m[1] == 0 && m[2] == 0 && m[3] == 1 && m[4] == 0 && m[5] == 0;
}

void set_position(TextState& ts, float x, float y) {
    ts.text_matrix[4] = ts.line_matrix[4] = x;
    ts.text_matrix[5] = ts.line_matrix[5] = y;
}

// The state of a text object that starts, when none is open: returns the
// "BT " to write ("" when one is open) and sets write_matrix when the object's
// matrix must be set again.
const char* start_text_object(GenHandle* h, int& write_matrix) {
    if (h->page.content_state == 3) return "";
    h->page.procset |= PROCSET_TEXT;
    h->page.content_state = 3;
    h->draw.text_params_written = false;
    GState& g = h->draw.gstate[h->draw.gstate_level];
    g.cur_x = g.cur_y = 0;
    // "BT" starts at the identity: a matrix moved before must be set again,
    // or the next show would land at the origin.
    if (!matrix_is_identity(level(h).text_matrix)) write_matrix = 1;
    return "BT ";
}

// Opens a text object when none is open; false when no content stream is
// open, so that no operator lands outside a stream.
bool open_text_object(GenHandle* h, int write_matrix) {
    if (h->page.content_state == 0) return false;
    text_begin_object(h, write_matrix);
    return true;
}

// Leading, then the non-zero spacings, once per text object or after a change.
void write_kept_params(GenHandle* h) {
    if (h->draw.text_params_written) return;
    const TextState& ts = level(h);
    out_put_numbers(h, "", &ts.leading, 1, "TL ");
    if (ts.word_spacing != 0) out_put_numbers(h, "", &ts.word_spacing, 1, "Tw ");
    if (ts.char_spacing != 0) out_put_numbers(h, "", &ts.char_spacing, 1, "Tc ");
    h->draw.text_params_written = true;
}

// "/F<tag><index> <size> Tf", built in place: every stamped page sets its font.
void write_font_operator(GenHandle* h, const char* prefix, int font, float size) {
    char buf[96];
    char* p = buf;
    // The prefix is at most "BT ".
    for (const char* c = prefix; *c && p < buf + 8; c++) *p++ = *c;
    *p++ = '/';
    *p++ = 'F';
    for (const char* t = h->res_tag; *t && t < h->res_tag + sizeof h->res_tag; t++) *p++ = *t;
    p = out_format_int(p, font, 0, ' ', 10);
    *p++ = ' ';
    p = out_format_float(h, p, size);
    memcpy(p, " Tf ", 4);
    out_write(h, buf, size_t(p - buf) + 4);
}

// A show needs a font; without one the show is reported and nothing is written.
bool have_font(GenHandle* h) {
    if (font_index_valid(h, level(h).font)) return true;
    gen_error(h, GEN_ERR_STATE, "no font set for the text");
    return false;
}

void draw_decorations(GenHandle* h, const char* text, size_t length, float x, float y) {
    if (h->draw.underline) text_draw_underline(h, text, length, x, y);
    if (h->draw.overline) text_draw_overline(h, text, length, x, y);
    if (h->draw.strikeout) text_draw_strikeout(h, text, length, x, y);
}

// A font whose text is in the code page of a CJK character set: measured and
// shown character by character, each character recorded for the writers.
bool is_cjk_font(const FontRecord& font) { return font.is_cjk && font.host_tables; }

// The string, then what follows every show: a clipping render mode closes the
// text object, and the position moves by the width of the text.
void write_string(GenHandle* h, const char* text, size_t length, const char* op) {
    FontRecord& font = h->font.fonts[level(h).font];
    if (is_cjk_font(font)) {
        std::string shown = hostfont_show_text(h, font, text, length);
        out_put_literal_then(h, shown.data(), shown.size(), op);
    } else {
        out_put_literal_then(h, text, length, op);
    }
    TextState& ts = level(h);
    if (ts.render_mode >= 4) text_end_object(h);
    ts.text_matrix[4] += text_measure(h, text, length, ts.font, ts.font_size);
}

// Kinds of decoration line and where each lies relative to the baseline.
enum class Decoration { underline, overline, strikeout };

void draw_decoration(GenHandle* h, Decoration kind, const char* text, size_t length, float x, float y) {
    if (!gen_valid(h) || !text) return;
    const TextState& ts = level(h);
    if (!font_index_valid(h, ts.font)) return;
    const FontRecord& font = h->font.fonts[ts.font];
    if (font.encoding == FONT_ENCODING_CMAP) return;
    float w = text_measure(h, text, text_length(text, length), ts.font, ts.font_size);
    if (w == 0) return;
    float s = std::max(std::fabs(ts.text_matrix[0]), std::fabs(ts.text_matrix[3]));
    float line_width = std::fabs(font.underline_thickness * ts.horiz_scaling * ts.font_size * s * 0.001f);
    float offset = std::fabs(ts.horiz_scaling) * (font.underline_position * ts.font_size * 0.001f + ts.rise) * s;
    float ascent = font.ascender * ts.font_size * 0.001f;
    float line_y = y + offset;
    if (kind == Decoration::overline) line_y = y + ascent - offset;
    if (kind == Decoration::strikeout) line_y = y + 0.5f * ascent + offset;
    gs_save(h);
    gs_set_line_width(h, line_width);
    gs_set_line_cap(h, 0);
    gs_set_dash(h, 0, 0);
    path_moveto(h, x, line_y);
    path_lineto(h, x + w, line_y);
    path_stroke(h);
    gs_restore(h);
}

}  // namespace

void text_end_object(GenHandle* h) {
    if (!gen_valid(h) || h->page.content_state != 3) return;
    out_puts(h, "ET ");
    h->page.content_state = 1;
}

void text_init_level(GenHandle* h) {
    if (!gen_valid(h)) return;
    level(h) = TextState();
    h->draw.text_params_written = false;
    h->draw.underline = h->draw.overline = h->draw.strikeout = false;
}

void text_begin_object(GenHandle* h, int write_matrix) {
    if (!gen_valid(h) || h->page.content_state == 0) return;
    // A new object's "BT" goes out with the matrix that follows it.
    const char* begin = start_text_object(h, write_matrix);
    if (!write_matrix) {
        out_puts(h, begin);
        return;
    }
    out_put_numbers(h, begin, level(h).text_matrix, 6, "Tm ");
}

// Character and word spacing: a zero is written at once, any other value
// before the next show.
static void set_spacing(GenHandle* h, float TextState::*field, float value, const char* op) {
    if (!gen_valid(h)) return;
    if (!in_document_scope(h)) {
        if (value == 0 && open_text_object(h, 0)) out_printf(h, op, value);
        h->draw.text_params_written = false;
    }
    level(h).*field = value;
}

void text_set_char_spacing(GenHandle* h, float spacing) { set_spacing(h, &TextState::char_spacing, spacing, "%f Tc "); }

void text_set_word_spacing(GenHandle* h, float spacing) { set_spacing(h, &TextState::word_spacing, spacing, "%f Tw "); }

void text_set_horiz_scaling(GenHandle* h, float percent) {
    if (!gen_valid(h)) return;
    if (percent == 0) gen_error(h, GEN_ERR_RANGE, "horizontal scaling 0");
    TextState& ts = level(h);
    if (!in_document_scope(h)) {
        if (ts.horiz_scaling * 100 == percent) return;
        if (open_text_object(h, 0)) out_printf(h, "%f Tz ", percent);
    }
    ts.horiz_scaling = percent * 0.01f;
}

void text_set_leading(GenHandle* h, float leading) {
    if (!gen_valid(h)) return;
    TextState& ts = level(h);
    if (ts.leading == leading) return;
    ts.leading = leading;
    h->draw.text_params_written = false;
}

// Outside a content stream (document scope) the mode is only stored: there is
// no stream the operator could go into.
void text_set_render_mode(GenHandle* h, int mode) {
    if (!gen_valid(h)) return;
    if (mode < 0 || mode > 7) {
        gen_error(h, GEN_ERR_VALUE, "render mode outside 0..7");
        return;
    }
    TextState& ts = level(h);
    if (ts.render_mode == mode) return;
    if (!in_document_scope(h) && open_text_object(h, 0)) out_printf(h, "%d Tr ", mode);
    ts.render_mode = mode;
}

void text_set_rise(GenHandle* h, float rise) {
    if (!gen_valid(h)) return;
    TextState& ts = level(h);
    if (!in_document_scope(h)) {
        if (ts.rise == rise) return;
        if (open_text_object(h, 0)) out_printf(h, "%f Ts ", rise);
    }
    ts.rise = rise;
}

void text_set_pos(GenHandle* h, float x, float y) {
    if (!gen_check(h, TEXT_DRAW_SCOPES)) return;
    set_position(level(h), x, y);
    text_begin_object(h, 1);
}

void text_set_font(GenHandle* h, int font, float size) {
    if (!gen_check(h, TEXT_DRAW_SCOPES)) return;
    if (!font_index_valid(h, font)) {
        gen_error(h, GEN_ERR_RANGE, "font index outside the font table");
        return;
    }
    if (size == 0) gen_error(h, GEN_ERR_RANGE, "font size 0");
    h->font.fonts[font].used_on_page = 1;
    TextState& ts = level(h);
    ts.font_size = size;
    ts.font = font;
    if (h->page.content_state != 0) {
        // An object opened here has its "BT" (and a matrix it must set again)
        // written before the operator; the "BT" alone goes in the same write.
        int write_matrix = 0;
        const char* begin = start_text_object(h, write_matrix);
        if (write_matrix) {
            out_put_numbers(h, begin, ts.text_matrix, 6, "Tm ");
            begin = "";
        }
        write_font_operator(h, begin, font, size);
    }
    text_set_leading(h, size);
}

void text_show(GenHandle* h, const char* text) { text_show_len(h, text, 0); }

void text_show_len(GenHandle* h, const char* text, size_t length) {
    if (!gen_check(h, TEXT_DRAW_SCOPES)) return;
    if (!have_font(h) || !text) return;
    length = text_length(text, length);
    if (length == 0) return;
    const TextState& ts = level(h);
    draw_decorations(h, text, length, ts.text_matrix[4], ts.text_matrix[5]);
    if (h->page.content_state != 3 && !open_text_object(h, 1)) return;
    write_kept_params(h);
    write_string(h, text, length, "Tj ");
}

void text_show_xy(GenHandle* h, const char* text, float x, float y) { text_show_xy_len(h, text, 0, x, y); }

void text_show_xy_len(GenHandle* h, const char* text, size_t length, float x, float y) {
    if (!gen_check(h, TEXT_DRAW_SCOPES)) return;
    if (!text) {
        set_position(level(h), x, y);
        return;
    }
    length = text_length(text, length);
    if (length == 0 || !have_font(h)) return;
    draw_decorations(h, text, length, x, y);
    set_position(level(h), x, y);
    if (!open_text_object(h, 1)) return;
    write_kept_params(h);
    write_string(h, text, length, "Tj ");
}

void text_continue(GenHandle* h, const char* text) { text_continue_len(h, text, 0); }

void text_continue_len(GenHandle* h, const char* text, size_t length) {
    if (!gen_check(h, TEXT_DRAW_SCOPES)) return;
    if (!text) text = "";
    length = text_length(text, length);
    TextState& ts = level(h);
    ts.text_matrix[4] = ts.line_matrix[4];
    ts.text_matrix[5] -= ts.leading;
    if (!have_font(h)) return;
    draw_decorations(h, text, length, ts.text_matrix[4], ts.text_matrix[5]);
    if (h->page.content_state == 3) {
        write_kept_params(h);
        write_string(h, text, length, "'\n");
        return;
    }
    if (!open_text_object(h, 1)) return;
    write_kept_params(h);
    write_string(h, text, length, "Tj ");
}

float text_string_width(GenHandle* h, const char* text, int font, float size) {
    return text_string_width_len(h, text, 0, font, size);
}

float text_string_width_len(GenHandle* h, const char* text, size_t length, int font, float size) {
    if (!gen_check(h, TEXT_WIDTH_SCOPES)) return 0;
    if (!text || !*text) return 0;
    if (!font_index_valid(h, font)) {
        gen_error(h, GEN_ERR_RANGE, "font index outside the font table");
        return 0;
    }
    if (size == 0) gen_error(h, GEN_ERR_RANGE, "font size 0");
    return text_measure(h, text, length, font, size);
}

namespace {

// Adds up the advances of the characters of a text as its width does, and
// calls at(end, sum) after each character with the byte where it ends.
template <class At>
double sum_advances(GenHandle* h, FontRecord& record, const char* text, size_t length, float size, At at) {
    // The spacings are read once: what `at` stores could otherwise be taken
    // to change them.
    const TextState& ts = level(h);
    const float char_spacing = ts.char_spacing;
    const float word_spacing = ts.word_spacing;
    const unsigned char* bytes = reinterpret_cast<const unsigned char*>(text);
    double sum = 0;
    if (!is_cjk_font(record)) {
        // One byte a character, its width from the font's table.
        for (size_t i = 0; i < length; i++) {
            sum += double(record.widths[bytes[i]]) * double(size) * 0.001 + char_spacing;
            if (bytes[i] == ' ') sum += word_spacing;
            at(i + 1, sum);
        }
        return sum;
    }
    size_t n;
    for (size_t i = 0; i < length; i += n) {
        n = hostfont_char_length(record, bytes + i, length - i);
        int64_t width = hostfont_text_width(h, record, text + i, n);
        sum += double(width) * double(size) * 0.001 + char_spacing;
        // Word spacing goes with the one-byte blank, which an embedded CJK
        // font's two-byte codes never are.
        if (n == 1 && bytes[i] == ' ' && !record.embed) sum += word_spacing;
        at(i + n, sum);
    }
    return sum;
}

// The factors that turn a sum of advances into a width.
struct WidthScale {
    double matrix;
    double horizontal;
    float of(double sum) const { return float(sum * matrix * horizontal); }
};

WidthScale width_scale(GenHandle* h) {
    const TextState& ts = level(h);
    return {ts.text_matrix[0], ts.horiz_scaling};
}

float scaled_width(GenHandle* h, double sum) { return width_scale(h).of(sum); }

}  // namespace

float text_measure(GenHandle* h, const char* text, size_t length, int font, float size) {
    if (!gen_valid(h) || !text || !font_index_valid(h, font)) return 0;
    FontRecord& record = h->font.fonts[font];
    if (record.encoding == FONT_ENCODING_CMAP) return 0;
    length = text_length(text, length);
    return scaled_width(h, sum_advances(h, record, text, length, size, [](size_t, double) {}));
}

std::vector<float> text_prefix_widths(GenHandle* h, const char* text, size_t length, int font, float size) {
    std::vector<float> widths(length + 1, std::nanf(""));
    widths[0] = 0;
    // What refuses a text (the state, the font) refuses each of its parts.
    bool measurable = gen_check(h, TEXT_WIDTH_SCOPES) && text;
    if (measurable && !font_index_valid(h, font)) {
        gen_error(h, GEN_ERR_RANGE, "font index outside the font table");
        measurable = false;
    }
    if (!measurable || h->font.fonts[font].encoding == FONT_ENCODING_CMAP) {
        std::fill(widths.begin(), widths.end(), 0.0f);
        return widths;
    }
    if (size == 0) gen_error(h, GEN_ERR_RANGE, "font size 0");
    const WidthScale scale = width_scale(h);
    sum_advances(h, h->font.fonts[font], text, length, size,
                 [&](size_t end, double sum) { widths[end] = scale.of(sum); });
    return widths;
}

void text_draw_underline(GenHandle* h, const char* text, size_t length, float x, float y) {
    draw_decoration(h, Decoration::underline, text, length, x, y);
}

void text_draw_overline(GenHandle* h, const char* text, size_t length, float x, float y) {
    draw_decoration(h, Decoration::overline, text, length, x, y);
}

void text_draw_strikeout(GenHandle* h, const char* text, size_t length, float x, float y) {
    draw_decoration(h, Decoration::strikeout, text, length, x, y);
}
