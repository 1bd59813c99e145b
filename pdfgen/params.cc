/*
 * Sets and reads the generator's numeric parameters by key. Each key is first looked up in
 * PARAM_TABLE to get its row and the scopes that setting or getting it needs. The sixteen
 * box-corner rows are then handled by row arithmetic, and any other key by a name search in
 * SETTERS or GETTERS. Setters receive both the float value and its truncation, while getters
 * receive the truncated modifier. A key that is in the table but missing from the list for the
 * operation is reported as unusable there.
 */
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
#include "pdfgen/trans.h"

namespace {

// Table rows whose index the setters and getters rely on.
constexpr int ROW_FIRST_BOX = 18;    // "CropBox.llx"; four corners of four boxes follow
constexpr int ROW_FIRST_BLEED = 22;  // "BleedBox.llx": boxes from here on need PDF 1.3

// The value truncated toward zero; values no int holds (and NaN) become
// INT_MIN, which every range check refuses.
int truncate_to_int(float value) {
    // The test is written negated so that NaN, for which every comparison is false, also fails it.
    // float(INT_MAX) rounds up to 2^31, so the strict bound keeps int() in range. Truncation goes
    // toward zero, so 3.9 gives 3 and -2.7 gives -2.
    if (!(value > float(INT_MIN) && value < float(INT_MAX))) return INT_MIN;
    return int(value);
}

bool key_is(const char* key, const char* name) { return strcmp(key, name) == 0; }

// The row of a key, reported when the key is missing or unknown.
int find_row(GenHandle* h, const char* key) {
    // A null or empty key is reported here, so the callers only have to test for -1.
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
    // Outside a page only the level is stored, and the next content stream picks it up.
    if (gen_scope(h) != SCOPE_PAGE) {
        h->compress_level = n;
        return;
    }
    // The rest of the page goes into a new content stream with the new level.
    wr_end_content_stream(h);
    // The level changes between ending and beginning the streams. A held stream reads
    // compress_level when it is written at its end, and an unheld one opened its deflate state
    // when it began. Either way, the operators already written keep the old level.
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
    // These are the same bounds as the page-size check in gen_begin_page. Below compat 12 no side
    // is limited, and the box-value check still refuses values not above 0.
    if (h->compat >= 13 && (value < 3 || value > 14400))
        gen_error(h, GEN_ERR_VALUE, "page size outside 3..14400");
    else if (h->compat == 12 && (value < 72 || value > 3240))
        gen_error(h, GEN_ERR_STATE, "page size outside 72..3240");
    param_check_box_value(h, key, value, 12);
}

void set_box_corner(GenHandle* h, int row, const char* key, float value) {
    // The crop box rows (18..21) need compat 12; the bleed, trim and art boxes need 13.
    param_check_box_value(h, key, value, row < ROW_FIRST_BLEED ? 12 : 13);
    double* boxes[] = {h->page.crop_box, h->page.bleed_box, h->page.trim_box, h->page.art_box};
    // For example, row 25 gives k = 7, which sets bleed_box[3].
    int k = row - ROW_FIRST_BOX;
    boxes[k / 4][k % 4] = value;
}

// The text state of the current graphics-state level, so a getter sees what a save or restore left
// in effect.
const TextState& text_level(GenHandle* h) { return h->draw.textstate[h->draw.gstate_level]; }

float font_metric(GenHandle* h, int m, int32_t FontRecord::*field) {
    if (m < 0 || m >= h->font.font_count) {
        gen_error(h, GEN_ERR_RANGE, "font index outside the font table");
        return 0;
    }
    // Metrics are kept in thousandths of the font size: a cap_height of 718 reads as 0.718.
    return float(h->font.fonts[m].*field * 0.001);
}

float image_value(GenHandle* h, int m, float ImageRecord::*field) {
    const ImageRecord* record = image_record(h, m);
    // image_record gives null when no open image has index m, and the caller then gets 0 with an
    // error.
    if (record) return record->*field;
    gen_error(h, GEN_ERR_RANGE, "no open image with that index");
    return 0;
}

// Keys with a setter of their own: value as given, n truncated.
struct ParamSetter {
    const char* key;
    void (*set)(GenHandle* h, float value, int n);
};

const ParamSetter SETTERS[] = {
    {"compress", [](GenHandle* h, float, int n) { set_compress(h, n); }},
    {"floatdigits", [](GenHandle* h, float, int n) { set_float_digits(h, n); }},
    {"pagewidth",
     [](GenHandle* h, float v, int) {
         check_page_side(h, "pagewidth", v);
         h->page.page_width = v;
     }},
    {"pageheight",
     [](GenHandle* h, float v, int) {
         check_page_side(h, "pageheight", v);
         h->page.page_height = v;
     }},
    {"leading", [](GenHandle* h, float v, int) { text_set_leading(h, v); }},
    {"textrise", [](GenHandle* h, float v, int) { text_set_rise(h, v); }},
    {"horizscaling", [](GenHandle* h, float v, int) { text_set_horiz_scaling(h, v); }},
    {"textrendering", [](GenHandle* h, float, int n) { text_set_render_mode(h, n); }},
    {"charspacing", [](GenHandle* h, float v, int) { text_set_char_spacing(h, v); }},
    {"wordspacing", [](GenHandle* h, float v, int) { text_set_word_spacing(h, v); }},
    {"duration", [](GenHandle* h, float v, int) { trans_set_duration(h, v); }},
};

// Keys that can be read: m is the modifier truncated.
struct ParamGetter {
    const char* key;
    float (*get)(GenHandle* h, int m);
};

const ParamGetter GETTERS[] = {
    {"textx", [](GenHandle* h, int) { return text_level(h).text_matrix[4]; }},
    {"texty", [](GenHandle* h, int) { return text_level(h).text_matrix[5]; }},
    {"font", [](GenHandle* h, int) { return float(font_current_index(h)); }},
    {"fontsize", [](GenHandle* h, int) { return font_current_size(h); }},
    {"leading", [](GenHandle* h, int) { return text_level(h).leading; }},
    {"textrise", [](GenHandle* h, int) { return text_level(h).rise; }},
    {"horizscaling", [](GenHandle* h, int) { return text_level(h).horiz_scaling * 100; }},
    {"textrendering", [](GenHandle* h, int) { return float(text_level(h).render_mode); }},
    {"charspacing", [](GenHandle* h, int) { return text_level(h).char_spacing; }},
    {"wordspacing", [](GenHandle* h, int) { return text_level(h).word_spacing; }},
    {"capheight", [](GenHandle* h, int m) { return font_metric(h, m, &FontRecord::cap_height); }},
    {"ascender", [](GenHandle* h, int m) { return font_metric(h, m, &FontRecord::ascender); }},
    {"descender", [](GenHandle* h, int m) { return font_metric(h, m, &FontRecord::descender); }},
    {"currentx", [](GenHandle* h, int) { return h->draw.gstate[h->draw.gstate_level].cur_x; }},
    {"currenty", [](GenHandle* h, int) { return h->draw.gstate[h->draw.gstate_level].cur_y; }},
    {"imagewidth", [](GenHandle* h, int m) { return image_value(h, m, &ImageRecord::width); }},
    {"imageheight", [](GenHandle* h, int m) { return image_value(h, m, &ImageRecord::height); }},
    {"resx", [](GenHandle* h, int m) { return image_value(h, m, &ImageRecord::resx); }},
    {"resy", [](GenHandle* h, int m) { return image_value(h, m, &ImageRecord::resy); }},
};

}  // namespace

int param_lookup(const char* key) {
    // The search is linear over PARAM_KEY_COUNT rows, and the first exact match wins.
    if (!key) return -1;
    for (int i = 0; i < PARAM_KEY_COUNT; i++)
        if (key_is(key, PARAM_TABLE[i].key)) return i;
    return -1;
}

float param_check_box_value(GenHandle* h, const char* key, float value, int min_compat) {
    if (h->compat < min_compat) {
        // The message carries the key and the version it needs, split into digits: 13 becomes "1
        // 3".
        std::string message = out_format(h, "%s %d %d", key, min_compat / 10, min_compat % 10);
        gen_error(h, GEN_ERR_STATE, message.c_str());
    }
    // The value is reported but still returned unchanged, so the caller stores it.
    if (value <= 0) gen_error(h, GEN_ERR_RANGE, "box value not above 0");
    return value;
}

void param_set_value(GenHandle* h, const char* key, float value) {
    if (!gen_valid(h)) return;
    int row = find_row(h, key);
    if (row < 0) return;
    // Each row names the scope in which it may be set.
    gen_check(h, PARAM_TABLE[row].set_scope);
    // A value that is not a number would be written as one and corrupt the
    // content or the page object.
    if (!std::isfinite(value)) {
        gen_error(h, GEN_ERR_RANGE, "parameter value is not a finite number");
        return;
    }
    // Computed before the branch, but only the SETTERS use n.
    int n = truncate_to_int(value);
    // There are four boxes with four values each, so sixteen rows start at ROW_FIRST_BOX.
    if (row >= ROW_FIRST_BOX && row < ROW_FIRST_BOX + 16) {
        set_box_corner(h, row, key, value);
        return;
    }
    for (const ParamSetter& s : SETTERS)
        if (key_is(key, s.key)) {
            s.set(h, value, n);
            return;
        }
    report_unsupported(h, key);
}

float param_get_value(GenHandle* h, const char* key, float modifier) {
    // These three keys answer 0 before the handle is even checked.
    if (key && (key_is(key, "major") || key_is(key, "minor") || key_is(key, "revision"))) return 0;
    if (!gen_valid(h)) return 0;
    int row = find_row(h, key);
    if (row < 0) return 0;
    gen_check(h, PARAM_TABLE[row].get_scope);
    // The error is reported, but the getter still runs with the truncated modifier.
    if (PARAM_TABLE[row].no_modifier == 1 && modifier != 0)
        gen_error(h, GEN_ERR_RANGE, "modifier not used by this key");
    int m = truncate_to_int(modifier);
    for (const ParamGetter& g : GETTERS)
        if (key_is(key, g.key)) return g.get(h, m);
    report_unsupported(h, key);
    return 0;
}

float param_get_image_size(GenHandle* h, int which, int image) {
    // A which of 1 reads the width and 2 reads the height; any other value gives -1 without an
    // error.
    if (which == 1) return param_get_value(h, "imagewidth", float(image));
    if (which == 2) return param_get_value(h, "imageheight", float(image));
    return -1;
}
