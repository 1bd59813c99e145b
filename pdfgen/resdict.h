// resdict_: the named page resources of one category (colour spaces,
// patterns): the category's entry in the resources of a new page, and the
// merge of the page's entries into the resources text of an existing page in
// an update. Entry i of a category's table has the resource name prefix +
// resource tag + i.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

struct GenHandle;

// One entry of a category's table, as the resources see it.
struct ResdictEntry {
    int64_t objnum;  // relative to objnum_base; negative = no object
    bool* used;      // the current page uses it and its resources do not list it yet
};

// A category: its resources key, its names and how to reach its table.
struct ResdictCategory {
    const char* key;     // "/ColorSpace"
    const char* prefix;  // resource-name prefix of the entries, "/CS"
    const char* what;    // the category in messages, "colour-space"
    size_t (*count)(const GenHandle* h);
    ResdictEntry (*entry)(GenHandle* h, size_t index);
};

// The category's entry of a new page's resources: the used entries, their
// flags cleared; nothing when none is used. Returns the number listed.
int resdict_write_page_resources(GenHandle* h, const ResdictCategory& c);
// Merges the used entries into the resources dictionary text of an existing
// page: into its inline dictionary of the category (names it holds already are
// not added again), into a dictionary object of its own (merged into a copy
// kept until resdict_write_merged, so one shared by several pages is written
// once), or as a new entry of the resources.
void resdict_merge_page_resources(GenHandle* h, const ResdictCategory& c, std::string& resources);
// Adds every entry of the table that the dictionary text (object text or bare
// dictionary) does not hold yet, before its closing ">>", and clears every
// used flag (also when it fails). False when the text holds no dictionary.
bool resdict_merge_dict(GenHandle* h, const ResdictCategory& c, std::string& dict_text);
// Writes every dictionary object merged in this update (of either category);
// called once before the update's cross-reference section.
void resdict_write_merged(GenHandle* h);
