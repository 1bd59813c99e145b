// res_: the resource configuration that tells font lookup which AFM, PFM,
// font-outline and encoding file belongs to a name, and the loader of
// encoding files into the handle's encoding slots.
//
// The configuration file is named by the environment variable " " or the
// handle's res_file; an empty or blank name means no configuration. It is
// tried at most once per handle, the first time a lookup asks for it.
#pragma once

#include <cstdio>
#include <string>
#include <vector>

struct GenHandle;

struct ResourceEntry {
    std::string key;
    std::string value;  // the path with the directory prefix applied
};

// One kept category ("FontOutline", "FontAFM", "FontPFM", "Encoding"): its
// entries in the order of the file; a repeated key adds a second entry, and
// lookups find the first.
struct ResourceCategory {
    std::string name;
    std::vector<ResourceEntry> entries;
};

// The value of `key` in `category`. With `load`, a configuration not yet
// tried is read first. False when there is none.
bool res_lookup(GenHandle* h, const char* category, const char* key, int load, std::string* value);
// Adds an entry of a kept category; entries of other categories are dropped.
// `value` is the text after the entry's "=": a second "=" first makes it an
// absolute value; otherwise the directory (nullptr when none is in force) is
// put before it, or a leading "./" is removed.
void res_add(GenHandle* h, const char* category, const char* key, const char* value, const char* directory);
void res_load_config(GenHandle* h);
// The next line of the file, comments cut, trailing white space removed and
// lines ending in a backslash joined with the next; false at the end of the
// file. Lines may be of any length. `line_number` (optional) counts the
// physical lines read.
bool res_read_line(FILE* file, std::string* line, int* line_number);
// Cuts the comment (from the first "%" not preceded by a backslash) and the
// trailing blanks, tabs, CR and LF.
void res_strip_comment(std::string& line);
void res_free(GenHandle* h);
// Loads an encoding file into the first empty encoding slot under `name`;
// the slot index, or -3 when the file cannot be read or no slot is free.
int res_load_encoding(GenHandle* h, const char* path, const char* name);
