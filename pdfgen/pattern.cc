#include "pdfgen/pattern.h"

#include <cstring>

#include "pdfgen/color.h"
#include "pdfgen/handle.h"
#include "pdfgen/output.h"
#include "pdfgen/pages.h"
#include "pdfgen/scanner.h"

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
    ColorState& state = h->colorstate[h->gstate_level];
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
    ColorState& state = h->colorstate[h->gstate_level];
    ColorValue& current = fill ? state.fill : state.stroke;
    ColorValue base = painted_color(current);
    bool uncolored = h->patterns[size_t(index)].paint_type == PATTERN_UNCOLORED;
    current = pattern_color(index, uncolored ? &base : nullptr);
}

bool any_used(const GenHandle* h) {
    for (const PatternEntry& e : h->patterns)
        if (e.used) return true;
    return false;
}

std::string resource_name(GenHandle* h, size_t index) { return out_format(h, "/P%s%d", h->res_tag, int(index)); }

std::string resource_entry(GenHandle* h, size_t index) {
    return resource_name(h, index) + out_format(h, " %ld 0 R ", h->objnum_base + h->patterns[index].objnum);
}

// The entries the page uses, their flags cleared.
std::string take_used_entries(GenHandle* h) {
    std::string text;
    for (size_t i = 0; i < h->patterns.size(); i++) {
        if (!h->patterns[i].used) continue;
        h->patterns[i].used = false;
        text += resource_entry(h, i);
    }
    return text;
}

void merge_referenced_dict(GenHandle* h, const std::string& resources, int64_t objnum) {
    std::string object;
    if (wr_dict_get_value(h, resources, &object, "/Pattern") != 1) {
        gen_error(h, GEN_ERR_IO, "pattern dictionary cannot be read");
        return;
    }
    if (pattern_merge_pattern_dict(h, object)) wr_rewrite_input_object(h, objnum, object);
}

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
    const ColorState& state = h->colorstate[h->gstate_level];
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

int pattern_write_page_resources(GenHandle* h) {
    if (!gen_valid(h) || !any_used(h)) return 0;
    int listed = 0;
    out_puts(h, "/Pattern");
    out_puts(h, " <<");
    for (size_t i = 0; i < h->patterns.size(); i++) {
        if (!h->patterns[i].used) continue;
        h->patterns[i].used = false;
        std::string entry = resource_entry(h, i);
        out_write(h, entry.data(), entry.size());
        listed++;
    }
    out_puts(h, ">> ");
    return listed;
}

void pattern_merge_page_resources(GenHandle* h, std::string& resources) {
    if (!gen_valid(h) || !any_used(h)) return;
    size_t dict = wr_skip_space(resources, 0);
    WrTokenSpan open = wr_next_token(resources, dict);
    if (open.kind != WrToken::DictOpen) {
        gen_error(h, GEN_ERR_VALUE, "resources are not a dictionary");
        return;
    }
    WrDictEntry e;
    if (!wr_dict_find(resources, dict, "/Pattern", &e)) {
        resources.insert(open.end, "/Pattern << " + take_used_entries(h) + " >> ");
        return;
    }
    int64_t objnum;
    if (wr_next_token(resources, e.value_begin).kind == WrToken::DictOpen) {
        resources.insert(e.value_end - 2, take_used_entries(h));
    } else if (wr_parse_ref(resources, e.value_begin, &objnum, nullptr)) {
        merge_referenced_dict(h, resources, objnum);
    } else {
        // A value that is no dictionary names no pattern: the page's own take its place.
        resources.replace(e.value_begin, e.value_end - e.value_begin, "<< " + take_used_entries(h) + ">>");
    }
}

bool pattern_merge_pattern_dict(GenHandle* h, std::string& dict_text) {
    if (!gen_valid(h)) return false;
    size_t dict = wr_dict_start(dict_text);
    size_t close = dict == WR_NPOS ? WR_NPOS : wr_find_closing(dict_text, dict);
    if (close == WR_NPOS) {
        gen_error(h, GEN_ERR_VALUE, "pattern resources are not a dictionary");
        return false;
    }
    std::string add;
    for (size_t i = 0; i < h->patterns.size(); i++) {
        h->patterns[i].used = false;
        if (h->patterns[i].objnum < 0) continue;
        if (!wr_dict_find(dict_text, dict, resource_name(h, i).c_str(), nullptr)) add += resource_entry(h, i);
    }
    dict_text.insert(close - 2, add);
    return true;
}
