// outline_: the bookmarks (document outline) of a new document. Entry 0 of the
// table is the outline root; entries 1..outline_count are bookmarks, each
// written as one object at the end of the document, and the catalog names the
// root under /Outlines.
#pragma once

#include <cstdint>
#include <string>

struct GenHandle;

// Destination kinds of a bookmark.
enum : int { OUTLINE_XYZ = 0, OUTLINE_FIT = 1, OUTLINE_FITH = 2, OUTLINE_FITV = 3, OUTLINE_FITB = 4 };

struct OutlineEntry {
    int64_t objnum = 0;  // relative to objnum_base
    int64_t prev = 0;    // object number of the previous sibling, 0 = none
    int64_t next = 0;    // object number of the next sibling, 0 = none
    int parent = 0;      // index of the parent entry (0 = the root)
    int first = 0;       // index of the first child, 0 = none
    int last = 0;        // index of the last child
    std::string title;
    int count = 0;  // descendants shown when the entry is open; 0 = not written
    int open = 1;   // 1 open (count written positive), 0 closed (negative)
    int dest_kind = OUTLINE_XYZ;
    int page = 0;
    int top = 0;  // top coordinate of an XYZ destination
};

void outline_init(GenHandle* h);
void outline_free(GenHandle* h);

// Adds a bookmark as the last child of the entry parent (0 = a top-level
// bookmark) and returns its index, or -1 when refused: a parent that is no
// entry, a page below 1 or a destination kind outside 0..4. The title is taken
// as bytes of the given length. The page is checked again when the outline is
// written, against the pages the document has then.
int outline_add(GenHandle* h, int parent, const char* title, size_t title_len, int open, int dest_kind, int page,
                int top);

// The root and every bookmark; nothing without bookmarks.
void outline_write_all(GenHandle* h);
void outline_write_item(GenHandle* h, int index);
// "/Outlines n 0 R " inside the catalog, only when bookmarks exist.
void outline_write_catalog_entry(GenHandle* h);
