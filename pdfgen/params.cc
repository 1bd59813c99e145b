#include "pdfgen/params.h"

#include <climits>
#include <cmath>
#include <cstring>
#include <string>

#include "pdfgen/fonts/font_table.h"
#include "pdfgen/handle.h"
#include "pdfgen/image.h"
#include "pdfgen/output.h"
#include "pdfgen/pages.h"
#include "pdfgen/text.h"

namespace {

// Table rows whose index the setters and getters rely on.
constexpr int ROW_FIRST_BOX = 18;   // "CropBox.llx"; four corners of four boxes follow
constexpr int ROW_FIRST_BLEED = 22; // "BleedBox.llx": boxes from here on need PDF 1.3

// The value truncated toward zero; values no int holds (and NaN) become
// INT_MIN, which every range check refuses.
int truncate_to_int(float value) {
    if (!(value > float(INT_MIN) && value < float(INT_MAX))) return INT_MIN;
    return int(value);
}

bool key_is(const char* key, const char* name) {
    return strcmp(key, name) == 0;
}

// The row of a key, reported when the key is missing or unknown.
int find_row(GenHandle* h, const char* key) {
    if (!key || !*key) {
        gen_error(h, GEN_ERR_RANGE, "empty parameter key");
        return -1;
    }
    int row = param_lookup(key);
    if (row < 0) gen_error(h, GEN_ERR_RANGE, (std::string("unknown parameter ") + key).c_str());
    return row;
}

void report_unsupported(GenHandle* h, const char* key) {
    gen_error(h, GEN_ERR_RANGE, (std::string("parameter cannot be used here: ") + key).c_str());
}

void set_compress(GenHandle* h, int n) {
    if (n < 0 || n > 9) {
        gen_error(h, GEN_ERR_RANGE, "compression level outside 0..9");
        return;
    }
    if (gen_scope(h) != SCOPE_PAGE) {
        h->compress_level = n;
        return;
    }
    // The rest of the page goes into a new content stream with the new level.
    wr_end_content_stream(h);
    h->compress_level = n;
    wr_begin_content_stream(h);
}

void set_float_digits(GenHandle* h, int n) {
    if (n < 3 || n > 6) {
        gen_error(h, GEN_ERR_RANGE, "decimals outside 3..6");
        return;
    }
    h->float_digits = n;
}

void check_page_side(GenHandle* h, const char* key, float value) {
    if (h->compat >= 13 && (value < 3 || value > 14400))
        gen_error(h, GEN_ERR_VALUE, "page size outside 3..14400");
    else if (h->compat == 12 && (value < 72 || value > 3240))
        gen_error(h, GEN_ERR_STATE, "page size outside 72..3240");
    param_check_box_value(h, key, value, 12);
}

void set_box_corner(GenHandle* h, int row, const char* key, float value) {
    param_check_box_value(h, key, value, row < ROW_FIRST_BLEED ? 12 : 13);
    double* boxes[] = {h->crop_box, h->bleed_box, h->trim_box, h->art_box};
    int k = row - ROW_FIRST_BOX;
    boxes[k / 4][k % 4] = value;
}

// The text state setters; false when the key is none of them.
bool set_text_param(GenHandle* h, const char* key, float value, int n) {
    if (key_is(key, "leading"))
        text_set_leading(h, value);
    else if (key_is(key, "textrise"))
        text_set_rise(h, value);
    else if (key_is(key, "horizscaling"))
        text_set_horiz_scaling(h, value);
    else if (key_is(key, "textrendering"))
        text_set_render_mode(h, n);
    else if (key_is(key, "charspacing"))
        text_set_char_spacing(h, value);
    else if (key_is(key, "wordspacing"))
        text_set_word_spacing(h, value);
    else
        return false;
    return true;
}

const TextState& text_level(GenHandle* h) {
    return h->textstate[h->gstate_level];
}

// The current font index or size, reported when no font is set.
const TextState& current_font_state(GenHandle* h) {
    const TextState& ts = text_level(h);
    if (h->font_count == 0 || ts.font == -1) gen_error(h, GEN_ERR_STATE, "no font set");
    return ts;
}

bool get_font_metric(GenHandle* h, const char* key, int m, float* value) {
    const int32_t FontRecord::*field = nullptr;
    if (key_is(key, "capheight")) field = &FontRecord::cap_height;
    if (key_is(key, "ascender")) field = &FontRecord::ascender;
    if (key_is(key, "descender")) field = &FontRecord::descender;
    if (!field) return false;
    if (m < 0 || m >= h->font_count) {
        gen_error(h, GEN_ERR_RANGE, "font index outside the font table");
        *value = 0;
        return true;
    }
    *value = float(h->fonts[m].*field * 0.001);
    return true;
}

bool get_image_value(GenHandle* h, const char* key, int m, float* value) {
    const float ImageRecord::*field = nullptr;
    if (key_is(key, "imagewidth")) field = &ImageRecord::width;
    if (key_is(key, "imageheight")) field = &ImageRecord::height;
    if (key_is(key, "resx")) field = &ImageRecord::resx;
    if (key_is(key, "resy")) field = &ImageRecord::resy;
    if (!field) return false;
    const ImageRecord* record = image_record(h, m);
    if (!record) gen_error(h, GEN_ERR_RANGE, "no open image with that index");
    *value = record ? record->*field : 0;
    return true;
}

bool get_text_value(GenHandle* h, const char* key, float* value) {
    const TextState& ts = text_level(h);
    if (key_is(key, "textx"))
        *value = ts.text_matrix[4];
    else if (key_is(key, "texty"))
        *value = ts.text_matrix[5];
    else if (key_is(key, "font"))
        *value = float(current_font_state(h).font);
    else if (key_is(key, "fontsize"))
        *value = current_font_state(h).font_size;
    else if (key_is(key, "leading"))
        *value = ts.leading;
    else if (key_is(key, "textrise"))
        *value = ts.rise;
    else if (key_is(key, "horizscaling"))
        *value = ts.horiz_scaling * 100;
    else if (key_is(key, "textrendering"))
        *value = float(ts.render_mode);
    else if (key_is(key, "charspacing"))
        *value = ts.char_spacing;
    else if (key_is(key, "wordspacing"))
        *value = ts.word_spacing;
    else
        return false;
    return true;
}

}  // namespace

int param_lookup(const char* key) {
    if (!key) return -1;
    for (int i = 0; i < PARAM_KEY_COUNT; i++)
        if (key_is(key, PARAM_TABLE[i].key)) return i;
    return -1;
}

float param_check_box_value(GenHandle* h, const char* key, float value, int min_compat) {
    if (h->compat < min_compat) {
        std::string message = out_format(h, "%s %d %d", key, min_compat / 10, min_compat % 10);
        gen_error(h, GEN_ERR_STATE, message.c_str());
    }
    if (value <= 0) gen_error(h, GEN_ERR_RANGE, "box value not above 0");
    return value;
}

void param_set_value(GenHandle* h, const char* key, float value) {
    if (!gen_valid(h)) return;
    int row = find_row(h, key);
    if (row < 0) return;
    gen_check(h, PARAM_TABLE[row].set_scope);
    // A value that is not a number would be written as one and corrupt the
    // content or the page object.
    if (!std::isfinite(value)) {
        gen_error(h, GEN_ERR_RANGE, "parameter value is not a finite number");
        return;
    }
    int n = truncate_to_int(value);
    if (key_is(key, "compress"))
        set_compress(h, n);
    else if (key_is(key, "floatdigits"))
        set_float_digits(h, n);
    else if (key_is(key, "pagewidth") || key_is(key, "pageheight")) {
        check_page_side(h, key, value);
        (key_is(key, "pagewidth") ? h->page_width : h->page_height) = value;
    } else if (row >= ROW_FIRST_BOX && row < ROW_FIRST_BOX + 16)
        set_box_corner(h, row, key, value);
    else if (!set_text_param(h, key, value, n))
        report_unsupported(h, key);
}

float param_get_value(GenHandle* h, const char* key, float modifier) {
    if (key && (key_is(key, "major") || key_is(key, "minor") || key_is(key, "revision"))) return 0;
    if (!gen_valid(h)) return 0;
    int row = find_row(h, key);
    if (row < 0) return 0;
    gen_check(h, PARAM_TABLE[row].get_scope);
    if (PARAM_TABLE[row].no_modifier == 1 && modifier != 0) gen_error(h, GEN_ERR_RANGE, "modifier not used by this key");
    int m = truncate_to_int(modifier);
    float value = 0;
    if (get_text_value(h, key, &value) || get_font_metric(h, key, m, &value) || get_image_value(h, key, m, &value))
        return value;
    const GState& g = h->gstate[h->gstate_level];
    if (key_is(key, "currentx")) return g.cur_x;
    if (key_is(key, "currenty")) return g.cur_y;
    report_unsupported(h, key);
    return 0;
}

float param_get_image_size(GenHandle* h, int which, int image) {
    if (which == 1) return param_get_value(h, "imagewidth", float(image));
    if (which == 2) return param_get_value(h, "imageheight", float(image));
    return -1;
}
