// font_: finding a font by name and encoding, and the /Font entries of page
// resources, written for new pages or merged into the resources of an
// existing page.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

struct GenHandle;

// Index of the font `name` in `encoding` ("host", "builtin" or an encoding
// slot's name), reusing a record loaded before; -1 when the font or the
// encoding is not available or the arguments are refused.
int font_findfont(GenHandle* h, const char* name, const char* encoding, int embed);

// Index of the font installed in the system under this face name (at most
// 31 characters; a record of that name loaded before is reused); -1 when no
// installed font answers it or it cannot be embedded as asked.
int font_load_host_font(GenHandle* h, const char* face_name, int embed);

// Appends the name in PDF name syntax, without the leading slash: every byte
// outside 0x21..0x7E and each of "()<>[]{}/%#" as "#" and two upper-case
// hexadecimal digits.
void font_escape_name(const void* bytes, size_t length, std::string& out);

// The resource name of a font, "/F" + resource tag + index.
std::string font_resource_name(GenHandle* h, int index);

// Writes the /Font entry of the current page's resources dictionary when the
// page used fonts, and clears their marks.
void font_write_page_resources(GenHandle* h);

// The fonts the page used, in index order, taken: their marks are cleared.
std::vector<int> font_take_page_fonts(GenHandle* h);
// Appends the font's resource entry, "/F" + resource tag + index, its object
// and a blank.
void font_append_resource_entry(GenHandle* h, int index, std::string& out);
// "/Font << entries >> ": the /Font entry of resources that have none.
std::string font_new_resources_key(GenHandle* h, const std::vector<int>& fonts);

// Adds the fonts used on the page to a resources dictionary text (the text
// starts with the dictionary, or with the "/Resources" key before it). A /Font
// held in an input object is merged there and written once by font_write_all.
void font_merge_page_resources(GenHandle* h, std::string& resources);

// Adds the fonts used on the page to the /Font dictionary text (or the object
// text holding it) that they are missing from; true when an entry was added.
bool font_merge_inline_dict(GenHandle* h, std::string& dict);
