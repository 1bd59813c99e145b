// color_: the fill and stroke colours of every save level, and the document's
// table of colour spaces (spot colours and pattern spaces). Each table entry
// becomes one object at the end of the document and is listed under
// /ColorSpace in the resources of every page that used it: a new page's
// resources, or the resources text of an existing page in an update.
#pragma once

#include <cstdint>
#include <string>

struct GenHandle;

// Colour-space kinds.
enum : int {
    COLOR_GRAY = 0,
    COLOR_RGB = 1,
    COLOR_CMYK = 2,
    COLOR_CALGRAY = 3,
    COLOR_CALRGB = 4,
    COLOR_LAB = 5,
    COLOR_INDEXED = 6,
    COLOR_PATTERN = 7,
    COLOR_SEPARATION = 8,
    COLOR_INVALID = 9,
};

// One colour: its kind and components; a spot colour keeps its tint in c[0]
// and its colour-space entry in index, a pattern colour its pattern in index.
// An uncoloured pattern also keeps the colour it is painted in: base_kind and
// base_index with the components in c (base_kind COLOR_INVALID for none).
struct ColorValue {
    int kind = COLOR_GRAY;
    float c[4] = {0, 0, 0, 0};
    int index = 0;
    int base_kind = COLOR_INVALID;
    int base_index = 0;
};

// The colours of one save level.
struct ColorState {
    ColorValue fill;
    ColorValue stroke;
};

// An entry of the colour-space table; its index i is the resource name
// "/CS" + resource tag + i.
struct ColorSpaceEntry {
    int64_t objnum = 0;  // without objnum_base
    bool used = false;   // the current page uses it and its resources do not list it yet
    std::string name;    // colorant of a spot colour
    int kind = COLOR_SEPARATION;
    ColorValue alt;  // the fill colour in force when the entry was made
};

// Sets the "fill", "stroke" or "both" colour in the space "gray", "rgb",
// "cmyk", "spot" (c1 = table index, c2 = tint) or "pattern" (c1 = pattern index).
void color_setcolor(GenHandle* h, const char* target, const char* space, float c1, float c2, float c3, float c4);
void color_set_gray(GenHandle* h, const char* target, float gray);
void color_set_rgb(GenHandle* h, const char* target, float r, float g, float b);
void color_set_cmyk(GenHandle* h, const char* target, float c, float m, float y, float k);
void color_set_spot(GenHandle* h, const char* target, int index, float tint);

// Fill and stroke of the current level to black.
void color_init_level(GenHandle* h);
void color_init_spaces(GenHandle* h);
void color_grow_spaces(GenHandle* h);
void color_free_spaces(GenHandle* h);
// Adds a Separation (kind 8, with its colorant name) or a pattern space
// (kind 7) whose base is the current fill colour; returns its index, or -1
// when refused.
int color_add_space(GenHandle* h, int kind, const char* name);
// The same over a base colour of the caller's choice.
int color_add_space_over(GenHandle* h, int kind, const char* name, const ColorValue& base);

// The /ColorSpace entry of a new page's resources; returns the number of
// spaces listed.
int color_write_page_resources(GenHandle* h);
// Merges the page's colour spaces into the resources dictionary text of an
// existing page. A /ColorSpace dictionary held in an object of its own is
// written anew as part of the update.
void color_merge_page_resources(GenHandle* h, std::string& resources);
// Adds every entry of the table that the dictionary text (object text or bare
// dictionary) does not hold yet, before its closing ">>", so a dictionary that
// several pages share keeps the spaces of every page. False when the text
// holds no dictionary.
bool color_merge_space_dict(GenHandle* h, std::string& dict_text);
// Writes every entry of the table as an object.
void color_write_spaces(GenHandle* h);
