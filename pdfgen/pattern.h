// pattern_: the document's table of tiling patterns and what pages need of it:
// selecting a pattern as the fill or stroke colour (through color_setcolor with
// the space "pattern"), the /Pattern entry of a new page's resources, and the
// merge of a page's patterns into the resources of an existing page in an
// update. Index i of the table is the resource name "/P" + resource tag + i.
//
// The table's rows (the pattern objects and their content) are made by the
// caller; the operations here work on whatever rows exist.
#pragma once

#include <cstdint>
#include <string>

struct GenHandle;

enum : int { PATTERN_COLORED = 1, PATTERN_UNCOLORED = 2 };

struct PatternEntry {
    int64_t objnum = -1;  // relative to objnum_base; -1 = no object
    int paint_type = PATTERN_COLORED;
    bool used = false;  // the current page uses it and its resources do not list it yet
};

void pattern_init(GenHandle* h);
void pattern_free(GenHandle* h);

// Selects pattern index as the "fill", "stroke" or "both" colour. An
// uncoloured pattern is painted in the current colour of that part, through a
// pattern colour space made over it.
void pattern_set_color(GenHandle* h, const char* target, int index);
// The components of the current fill (fill != 0) or stroke colour, without a
// trailing blank.
void color_put_components(GenHandle* h, int fill);

// The /Pattern entry of a new page's resources; returns the number of patterns listed.
int pattern_write_page_resources(GenHandle* h);
// Merges the page's patterns into the resources dictionary text of an existing
// page. A /Pattern dictionary held in an object of its own is written anew as
// part of the update.
void pattern_merge_page_resources(GenHandle* h, std::string& resources);
// Adds every pattern of the table that the dictionary text (object text or
// bare dictionary) does not hold yet, before its closing ">>", so a dictionary
// that several pages share keeps the patterns of every page. False when the
// text holds no dictionary.
bool pattern_merge_pattern_dict(GenHandle* h, std::string& dict_text);
