/*
 * Keeps the fill and stroke colour of each save level and writes colour operators into the content
 * only when a requested colour differs from what that level already holds. The public setters turn
 * a target name into fill and stroke bits, check the components, and pass through apply, which
 * compares against the ColorState at h->draw.gstate_level. Spot and pattern colours refer to
 * entries of h->colorspaces. Each entry takes its object number when it is added and is written
 * out by color_write_spaces. The resdict code lists entries in page resources through the SPACES
 * callbacks.
 */
#include "pdfgen/color.h"

#include <cstring>

#include "pdfgen/handle.h"
#include "pdfgen/output.h"
#include "pdfgen/pattern.h"
#include "pdfgen/resdict.h"
#include "pdfgen/writer.h"

namespace {

// Indexed by colour-space kind; write_pattern_space looks up the base kind's name here, so kind 1
// gives "DeviceRGB".
const char* const COLOR_SPACE_NAMES[] = {"DeviceGray", "DeviceRGB", "DeviceCMYK", "CalGray",    "CalRGB",
                                         "Lab",        "Indexed",   "Pattern",    "Separation", "Invalid_CS"};

// The scopes in which color_setcolor accepts a call; the other public setters check only
// gen_valid.
constexpr int COLOR_SCOPES = SCOPE_DOCUMENT | SCOPE_PAGE | SCOPE_PATTERN | SCOPE_TEMPLATE;
// The largest component accepted: 1 and a little rounding.
constexpr float COLOR_MAX = 1.000015f;
// The capacity that color_init_spaces reserves, and that color_grow_spaces uses when the table has
// no capacity.
constexpr size_t COLOR_INITIAL_SPACES = 4;

enum : int { PART_FILL = 1, PART_STROKE = 2 };

struct Target {
    const char* name;
    int parts;
};
// "both" sets both bits, so apply compares and stores fill and stroke each on its own.
const Target TARGETS[] = {{"fill", PART_FILL}, {"stroke", PART_STROKE}, {"both", PART_FILL | PART_STROKE}};

// The parts a target names; 0 for anything else.
int target_parts(const char* target) {
    if (!target) return 0;
    for (const Target& t : TARGETS)
        if (strcmp(target, t.name) == 0) return t.parts;
    return 0;
}

// Also false for NaN.
bool in_range(float v) { return v >= 0 && v <= COLOR_MAX; }

// The count of components c holds for a kind. It is 0 for pattern colours, so differs compares
// them only by kind and index.
int components_of(int kind) {
    switch (kind) {
    case COLOR_GRAY:
    case COLOR_SEPARATION: return 1;
    case COLOR_RGB: return 3;
    case COLOR_CMYK: return 4;
    default: return 0;
    }
}

// Whether a differs from b in its kind or in anything that kind uses.
bool differs(const ColorValue& a, const ColorValue& b) {
    if (a.kind != b.kind) return true;
    if ((a.kind == COLOR_SEPARATION || a.kind == COLOR_PATTERN) && a.index != b.index) return true;
    for (int i = 0; i < components_of(a.kind); i++)
        if (a.c[i] != b.c[i]) return true;
    return false;
}

// The operator that sets a device colour, "" for other kinds.
const char* device_operator(int kind, bool stroke) {
    switch (kind) {
    case COLOR_GRAY: return stroke ? "G " : "g ";
    case COLOR_RGB: return stroke ? "RG " : "rg ";
    case COLOR_CMYK: return stroke ? "K " : "k ";
    default: return "";
    }
}

// Writes the colour for fill, stroke or both. A device colour's operands are
// formatted once and both operators go out in one write.
void write_color(GenHandle* h, const ColorValue& v, bool fill, bool stroke) {
    if (v.kind == COLOR_SEPARATION) {
        // The spot colour's space is selected by its resource name, "/CS" plus tag plus table
        // index, before the tint on every write, because the current space may be another one.
        if (fill) out_printf(h, "/CS%s%d cs %f scn ", h->res_tag, v.index, v.c[0]);
        if (stroke) out_printf(h, "/CS%s%d CS %f SCN ", h->res_tag, v.index, v.c[0]);
        return;
    }
    int count = components_of(v.kind);
    // Nothing is written when neither part changed.
    if (count == 0 || (!fill && !stroke)) return;
    // Four numbers of at most 32 bytes and their blanks, twice, with the operators.
    char buf[2 * (4 * 33 + 4)];
    char* end = buf;
    for (int i = 0; i < count; i++) {
        end = out_format_float(h, end, v.c[i]);
        *end++ = ' ';
    }
    size_t operands = size_t(end - buf);
    if (fill) end = stpcpy(end, device_operator(v.kind, false));
    // Copies the operands again after the fill operator, so the stroke operator has its own
    // operands. Gray 0.5 on both parts gives the number, "g ", the number again, then "G ".
    if (fill && stroke) end = static_cast<char*>(memcpy(end, buf, operands)) + operands;
    if (stroke) end = stpcpy(end, device_operator(v.kind, true));
    out_write(h, buf, size_t(end - buf));
}

// Writes and stores each named part that differs; in document scope the colour
// is only stored.
void apply(GenHandle* h, int parts, const ColorValue& v) {
    // The state of the current save level.
    ColorState& state = h->draw.colorstate[h->draw.gstate_level];
    bool fill = (parts & PART_FILL) && differs(state.fill, v);
    bool stroke = (parts & PART_STROKE) && differs(state.stroke, v);
    // The stored state is updated in every scope, so a later call with the same colour writes
    // nothing.
    if (gen_scope(h) != SCOPE_DOCUMENT) write_color(h, v, fill, stroke);
    if (fill) state.fill = v;
    if (stroke) state.stroke = v;
}

// A float truncated to an int; -1 when it has no int value.
int truncated_index(float v) { return (v > -2147483648.0f && v < 2147483648.0f) ? int(v) : -1; }

size_t space_count(const GenHandle* h) { return h->colorspaces.size(); }

// Gives the resources code the entry's object number and access to its used flag.
ResdictEntry space_entry(GenHandle* h, size_t index) {
    ColorSpaceEntry& e = h->colorspaces[index];
    return {e.objnum, &e.used};
}

// The category that every resdict call here receives: the dictionary key, the resource name
// prefix, a label and the two table callbacks.
const ResdictCategory SPACES = {"/ColorSpace", "/CS", "colour-space", space_count, space_entry};

// A Separation space is written for a device colour only.
bool valid_alternate(int kind) { return kind == COLOR_GRAY || kind == COLOR_RGB || kind == COLOR_CMYK; }

void write_separation(GenHandle* h, const ColorSpaceEntry& e) {
    // A type 2 function with N 1 interpolates linearly from C0 at tint 0 to C1, the alternate
    // colour, at tint 1. An RGB alternate of (1,0,0) at tint 0.5 gives (1,0.5,0.5).
    out_puts(h, "[/Separation/");
    std::string name = out_escape_name(e.name.data(), e.name.size());
    out_write(h, name.data(), name.size());
    out_puts(h, " ");
    // Tint 0 is no ink at all: white in every alternate space.
    const float* c = e.alt.c;
    switch (e.alt.kind) {
    case COLOR_GRAY:
        out_puts(h, "/DeviceGray<< /Range[0 1] /C0[1] ");
        out_printf(h, "/C1[%f] ", c[0]);
        break;
    case COLOR_RGB:
        out_puts(h, "/DeviceRGB<< /Range[0 1 0 1 0 1] /C0[1 1 1] ");
        out_printf(h, "/C1[%f %f %f] ", c[0], c[1], c[2]);
        break;
    // Reached for CMYK. valid_base lets a Separation entry take only a device colour as its
    // alternate.
    default:
        out_puts(h, "/DeviceCMYK<< /Range[0 1 0 1 0 1 0 1] /C0[0 0 0 0] ");
        out_printf(h, "/C1[%f %f %f %f] ", c[0], c[1], c[2], c[3]);
        break;
    }
    out_puts(h, "/FunctionType 2 /Domain[0 1] /N 1 >> ] ");
}

void write_pattern_space(GenHandle* h, const ColorSpaceEntry& e) {
    // A pattern space over a spot colour writes that Separation array inline instead of referring
    // to its object.
    if (e.alt.kind == COLOR_SEPARATION) {
        out_puts(h, "[/Pattern");
        write_separation(h, h->colorspaces[size_t(e.alt.index)]);
        out_puts(h, "] ");
        return;
    }
    // An RGB base gives "[/Pattern/DeviceRGB] ".
    out_printf(h, "[/Pattern/%s] ", COLOR_SPACE_NAMES[e.alt.kind]);
}

// The fill colour a new entry takes as its base; false when the entry's kind
// cannot be written over it.
bool valid_base(GenHandle* h, int kind, const ColorValue& fill) {
    // A device colour can be the base of either kind. A spot colour can be the base only of a
    // pattern space, and only when its index names a Separation entry of the table.
    if (valid_alternate(fill.kind)) return true;
    return kind == COLOR_PATTERN && fill.kind == COLOR_SEPARATION && fill.index >= 0 &&
           size_t(fill.index) < h->colorspaces.size() && h->colorspaces[size_t(fill.index)].kind == COLOR_SEPARATION;
}

// The colour setters below a target name, given the parts it names.
void set_gray(GenHandle* h, int parts, float gray) {
    if (!gen_valid(h)) return;
    if (!in_range(gray)) {
        gen_error(h, GEN_ERR_VALUE, "gray component out of range");
        return;
    }
    ColorValue v;
    v.kind = COLOR_GRAY;
    v.c[0] = gray;
    apply(h, parts, v);
}

void set_rgb(GenHandle* h, int parts, float r, float g, float b) {
    if (!gen_valid(h)) return;
    if (!in_range(r) || !in_range(g) || !in_range(b)) {
        gen_error(h, GEN_ERR_VALUE, "RGB component out of range");
        return;
    }
    // Equal components go out as gray. So (0.5,0.5,0.5) writes one operand with g and compares
    // equal to a stored gray 0.5.
    if (r == g && g == b) {
        set_gray(h, parts, r);
        return;
    }
    ColorValue v;
    v.kind = COLOR_RGB;
    v.c[0] = r;
    v.c[1] = g;
    v.c[2] = b;
    apply(h, parts, v);
}

void set_cmyk(GenHandle* h, int parts, float c, float m, float y, float k) {
    if (!gen_valid(h)) return;
    // Unlike gray and RGB, out-of-range CMYK returns without reporting an error.
    if (!in_range(c) || !in_range(m) || !in_range(y) || !in_range(k)) return;
    ColorValue v;
    v.kind = COLOR_CMYK;
    v.c[0] = c;
    v.c[1] = m;
    v.c[2] = y;
    v.c[3] = k;
    apply(h, parts, v);
}

void set_spot(GenHandle* h, int parts, int index, float tint) {
    if (!gen_valid(h)) return;
    if (index < 0 || size_t(index) >= h->colorspaces.size()) {
        gen_error(h, GEN_ERR_RANGE, "no such colour space");
        return;
    }
    // True only for NaN.
    if (tint != tint) {
        gen_error(h, GEN_ERR_RANGE, "tint is not a number");
        return;
    }
    // An out-of-range tint is reported, but the colour is still applied.
    if (!in_range(tint)) gen_error(h, GEN_ERR_RANGE, "tint out of range");
    ColorValue v;
    v.kind = COLOR_SEPARATION;
    v.c[0] = tint;
    v.index = index;
    apply(h, parts, v);
    // Marked even when parts is 0 and nothing was written.
    h->colorspaces[size_t(index)].used = true;
}

// The setters of color_setcolor by space; a spot colour takes the table index
// from c[0] and the tint from c[1].
struct SpaceSetter {
    const char* name;
    void (*set)(GenHandle* h, int parts, const float c[4]);
};
const SpaceSetter SPACE_SETTERS[] = {
    {"gray", [](GenHandle* h, int parts, const float c[4]) { set_gray(h, parts, c[0]); }},
    {"rgb", [](GenHandle* h, int parts, const float c[4]) { set_rgb(h, parts, c[0], c[1], c[2]); }},
    {"cmyk", [](GenHandle* h, int parts, const float c[4]) { set_cmyk(h, parts, c[0], c[1], c[2], c[3]); }},
    {"spot", [](GenHandle* h, int parts, const float c[4]) { set_spot(h, parts, truncated_index(c[0]), c[1]); }},
};

}  // namespace

void color_init_level(GenHandle* h) {
    if (!gen_valid(h)) return;
    ColorState& state = h->draw.colorstate[h->draw.gstate_level];
    state.fill.kind = state.stroke.kind = COLOR_GRAY;
    state.fill.c[0] = state.stroke.c[0] = 0;
}

void color_set_gray(GenHandle* h, const char* target, float gray) { set_gray(h, target_parts(target), gray); }

void color_set_rgb(GenHandle* h, const char* target, float r, float g, float b) {
    set_rgb(h, target_parts(target), r, g, b);
}

void color_set_cmyk(GenHandle* h, const char* target, float c, float m, float y, float k) {
    set_cmyk(h, target_parts(target), c, m, y, k);
}

void color_set_spot(GenHandle* h, const char* target, int index, float tint) {
    set_spot(h, target_parts(target), index, tint);
}

void color_setcolor(GenHandle* h, const char* target, const char* space, float c1, float c2, float c3, float c4) {
    if (!gen_check(h, COLOR_SCOPES)) return;
    const int parts = target_parts(target);
    // An unknown target is reported, but the call goes on with parts 0. The space is still
    // checked, and apply then changes nothing.
    if (parts == 0) gen_error(h, GEN_ERR_RANGE, "unknown colour target");
    if (!space || !*space) {
        gen_error(h, GEN_ERR_RANGE, "no colour space");
        return;
    }
    const float c[4] = {c1, c2, c3, c4};
    for (const SpaceSetter& s : SPACE_SETTERS)
        if (strcmp(space, s.name) == 0) {
            s.set(h, parts, c);
            return;
        }
    if (strcmp(space, "pattern") == 0) {
        // The raw target string goes on, and pattern_set_color parses it itself.
        pattern_set_color(h, target, truncated_index(c1));
        return;
    }
    gen_error(h, GEN_ERR_RANGE, "unknown colour space");
}

void color_init_spaces(GenHandle* h) {
    if (!gen_valid(h)) return;
    // Swapping with a new empty vector that uses h's allocator drops any earlier entries along
    // with their storage.
    GenVec<ColorSpaceEntry>(GenAllocator<ColorSpaceEntry>(h)).swap(h->colorspaces);
    h->colorspaces.reserve(COLOR_INITIAL_SPACES);
}

void color_grow_spaces(GenHandle* h) {
    if (!gen_valid(h)) return;
    // Doubles the capacity: 0 becomes 4, and 4 becomes 8.
    h->colorspaces.reserve(h->colorspaces.capacity() ? 2 * h->colorspaces.capacity() : COLOR_INITIAL_SPACES);
}

void color_free_spaces(GenHandle* h) {
    if (!gen_valid(h)) return;
    GenVec<ColorSpaceEntry>(GenAllocator<ColorSpaceEntry>(h)).swap(h->colorspaces);
}

int color_add_space(GenHandle* h, int kind, const char* name) {
    if (!gen_valid(h)) return -1;
    // The base is the fill colour of the current save level.
    return color_add_space_over(h, kind, name, h->draw.colorstate[h->draw.gstate_level].fill);
}

int color_add_space_over(GenHandle* h, int kind, const char* name, const ColorValue& base) {
    if (!gen_valid(h)) return -1;
    if (kind != COLOR_PATTERN && kind != COLOR_SEPARATION) {
        gen_error(h, GEN_ERR_INTERNAL, "unknown colour-space kind");
        return -1;
    }
    if (kind == COLOR_SEPARATION && (!name || !*name)) {
        gen_error(h, GEN_ERR_RANGE, "spot colour without a colorant name");
        return -1;
    }
    if (!valid_base(h, kind, base)) {
        gen_error(h, GEN_ERR_RANGE, "fill colour cannot be the base of a colour space");
        return -1;
    }
    // Grows the capacity before push_back by doubling it.
    if (h->colorspaces.size() == h->colorspaces.capacity()) color_grow_spaces(h);
    ColorSpaceEntry e;
    // The object number is taken now, though only color_write_spaces writes the object.
    e.objnum = wr_new_object(h);
    // Starts as used, so the current page's resources list the new entry.
    e.used = true;
    if (kind == COLOR_SEPARATION) e.name = name;
    e.kind = kind;
    e.alt = base;
    h->colorspaces.push_back(std::move(e));
    // The position in the table is the index that spot and pattern colours store and that the
    // resource name carries.
    return int(h->colorspaces.size() - 1);
}

int color_write_page_resources(GenHandle* h) { return resdict_write_page_resources(h, SPACES); }

void color_merge_page_resources(GenHandle* h, std::string& resources) {
    resdict_merge_page_resources(h, SPACES, resources);
}

bool color_merge_space_dict(GenHandle* h, std::string& dict_text) { return resdict_merge_dict(h, SPACES, dict_text); }

void color_write_spaces(GenHandle* h) {
    if (!gen_valid(h)) return;
    // Every entry is written in table order under its reserved number, whether or not any page
    // listed it.
    for (const ColorSpaceEntry& e : h->colorspaces) {
        wr_begin_object(h, e.objnum);
        if (e.kind == COLOR_SEPARATION)
            write_separation(h, e);
        else
            write_pattern_space(h, e);
        out_puts(h, "endobj ");
    }
}
