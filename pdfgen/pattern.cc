#include "pdfgen/pattern.h"

#include <cstring>

#include "pdfgen/color.h"
#include "pdfgen/handle.h"
#include "pdfgen/output.h"
#include "pdfgen/resdict.h"

namespace {

constexpr size_t PATTERN_INITIAL_CAPACITY = 4;

enum : int { PART_FILL = 1, PART_STROKE = 2 };

int target_parts(const char* target) {
    if (!target) return 0;
    if (strcmp(target, "fill") == 0) return PART_FILL;
    if (strcmp(target, "stroke") == 0) return PART_STROKE;
    if (strcmp(target, "both") == 0) return PART_FILL | PART_STROKE;
    return 0;
}

// The operators of one part: fill or stroke.
struct PartOps {
    const char* pattern_space;  // a coloured pattern's space
    const char* space_op;       // after a colour space of the table
    const char* color_op;       // after the pattern's name
};
const PartOps FILL_OPS = {"/Pattern cs ", "cs ", "scn "};
const PartOps STROKE_OPS = {"/Pattern CS ", "CS ", "SCN "};

// A pattern colour; an uncoloured pattern keeps the colour it is painted in.
ColorValue pattern_color(int index, const ColorValue* base) {
    ColorValue v;
    v.kind = COLOR_PATTERN;
    v.index = index;
    if (base) {
        for (int i = 0; i < 4; i++) v.c[i] = base->c[i];
        v.base_kind = base->kind;
        v.base_index = base->index;
    }
    return v;
}

// The colour a part paints in: an uncoloured pattern's own base, else the
// colour itself.
ColorValue painted_color(const ColorValue& v) {
    if (v.kind != COLOR_PATTERN) return v;
    ColorValue base = v;
    base.kind = v.base_kind;
    base.index = v.base_index;
    base.base_kind = COLOR_INVALID;
    return base;
}

// One part of a pattern colour. An uncoloured pattern gets a pattern colour
// space over the part's own current colour, which gives its components; a
// colour that cannot be such a base refuses the part.
bool set_part(GenHandle* h, int index, bool fill) {
    const PartOps& ops = fill ? FILL_OPS : STROKE_OPS;
    ColorState& state = h->draw.colorstate[h->draw.gstate_level];
    ColorValue& current = fill ? state.fill : state.stroke;
    if (h->patterns[size_t(index)].paint_type == PATTERN_UNCOLORED) {
        ColorValue base = painted_color(current);
        int space = color_add_space_over(h, COLOR_PATTERN, nullptr, base);
        if (space < 0) return false;
        out_printf(h, "/CS%s%d %s", h->res_tag, space, ops.space_op);
        color_put_components(h, fill ? 1 : 0);
        out_printf(h, "/P%s%d %s", h->res_tag, index, ops.color_op);
        current = pattern_color(index, &base);
        return true;
    }
    out_puts(h, ops.pattern_space);
    out_printf(h, "/P%s%d %s", h->res_tag, index, ops.color_op);
    current = pattern_color(index, nullptr);
    return true;
}

void store_part(GenHandle* h, int index, bool fill) {
    ColorState& state = h->draw.colorstate[h->draw.gstate_level];
    ColorValue& current = fill ? state.fill : state.stroke;
    ColorValue base = painted_color(current);
    bool uncolored = h->patterns[size_t(index)].paint_type == PATTERN_UNCOLORED;
    current = pattern_color(index, uncolored ? &base : nullptr);
}

size_t pattern_count(const GenHandle* h) { return h->patterns.size(); }

ResdictEntry pattern_entry(GenHandle* h, size_t index) {
    PatternEntry& e = h->patterns[index];
    return {e.objnum, &e.used};
}

const ResdictCategory PATTERNS = {"/Pattern", "/P", "pattern", pattern_count, pattern_entry};

}  // namespace

void pattern_init(GenHandle* h) {
    if (!gen_valid(h)) return;
    GenVec<PatternEntry>(GenAllocator<PatternEntry>(h)).swap(h->patterns);
    h->patterns.reserve(PATTERN_INITIAL_CAPACITY);
}

void pattern_free(GenHandle* h) {
    if (!gen_valid(h)) return;
    GenVec<PatternEntry>(GenAllocator<PatternEntry>(h)).swap(h->patterns);
}

void color_put_components(GenHandle* h, int fill) {
    if (!gen_valid(h)) return;
    const ColorState& state = h->draw.colorstate[h->draw.gstate_level];
    ColorValue v = painted_color(fill ? state.fill : state.stroke);
    switch (v.kind) {
    case COLOR_GRAY:
    case COLOR_SEPARATION: out_printf(h, "%f", v.c[0]); break;
    case COLOR_RGB: out_printf(h, "%f %f %f", v.c[0], v.c[1], v.c[2]); break;
    case COLOR_CMYK: out_printf(h, "%f %f %f %f", v.c[0], v.c[1], v.c[2], v.c[3]); break;
    default: gen_error(h, GEN_ERR_RANGE, "colour has no components"); break;
    }
}

void pattern_set_color(GenHandle* h, const char* target, int index) {
    if (!gen_check(h, SCOPE_DOCUMENT | SCOPE_PAGE | SCOPE_PATTERN | SCOPE_TEMPLATE)) return;
    int parts = target_parts(target);
    if (parts == 0) gen_error(h, GEN_ERR_RANGE, "unknown colour target");
    // The pattern being defined cannot hold a pattern: its content would name a
    // resource that nothing lists (and, for itself, paint itself forever).
    if (gen_scope(h) == SCOPE_PATTERN) {
        gen_error(h, GEN_ERR_STATE, "pattern colour inside a pattern");
        return;
    }
    if (index < 0 || size_t(index) >= h->patterns.size() || h->patterns[size_t(index)].objnum < 0) {
        gen_error(h, GEN_ERR_RANGE, "no such pattern");
        return;
    }
    // Outside a page the colour is only stored, as the other colour setters do.
    if (gen_scope(h) == SCOPE_DOCUMENT) {
        if (parts & PART_FILL) store_part(h, index, true);
        if (parts & PART_STROKE) store_part(h, index, false);
        return;
    }
    bool set = false;
    if ((parts & PART_FILL) && set_part(h, index, true)) set = true;
    if ((parts & PART_STROKE) && set_part(h, index, false)) set = true;
    if (set) h->patterns[size_t(index)].used = true;
}

int pattern_write_page_resources(GenHandle* h) { return resdict_write_page_resources(h, PATTERNS); }

void pattern_merge_page_resources(GenHandle* h, std::string& resources) {
    resdict_merge_page_resources(h, PATTERNS, resources);
}

bool pattern_merge_pattern_dict(GenHandle* h, std::string& dict_text) {
    return resdict_merge_dict(h, PATTERNS, dict_text);
}
