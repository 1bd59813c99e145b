// wr_: the document writer of new files: object numbers and offsets, the page
// tree, catalog, cross-reference table and trailer; the per-document tables and
// the default file callbacks.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>

struct GenHandle;

// Sixteen printable characters written after the header's version.
extern const char WR_HEADER_VALUE[17];

int gen_begin_document(GenHandle* h, const char* filename);
void wr_write_header(GenHandle* h);
int64_t wr_new_object(GenHandle* h);
int64_t wr_begin_object(GenHandle* h, int64_t objnum);
// Ends the line before an object is begun, when the handle keeps objects on
// lines of their own; callers that record an object's offset call it first.
void wr_start_object_line(GenHandle* h);
int64_t wr_next_page_leaf(GenHandle* h);
int64_t wr_page_leaf_of(GenHandle* h, int p);
void wr_finish_document(GenHandle* h);
// The page tree's nodes over count pages, ten to a leaf, below the node parent
// (as written: objnum_base included; -1 for the root, which has none) of
// generation parent_gen; returns the relative number of the topmost node.
int64_t wr_write_page_subtree(GenHandle* h, int64_t parent, int parent_gen, const int64_t* leaves, const int64_t* pages,
                              int64_t count);
// One /Pages node; parent and parent_gen as for wr_write_page_subtree, kids relative.
void wr_write_pages_node(GenHandle* h, int64_t objnum, int64_t parent, int parent_gen, const int64_t* kids, int nkids,
                         int64_t count);
// The page objects kept back until the tree was written, at their recorded numbers.
void wr_write_deferred(GenHandle* h);
// The catalog's /ViewerPreferences entry for the handle's viewer_prefs bits.
std::string wr_viewer_prefs_entry(const GenHandle* h);
// The cross-reference table of a new document, starting at "xref".
void wr_write_xref_table(GenHandle* h);
// The largest offset a cross-reference entry can hold.
constexpr int64_t WR_MAX_XREF_OFFSET = 9999999999;
// One 20-byte entry: "n" for an object written at offset, else a free entry.
void wr_write_xref_entry(GenHandle* h, int64_t offset, int gen);

void wr_alloc_tables(GenHandle* h);
void wr_free_tables(GenHandle* h);
int wr_close_file(GenHandle* h);

size_t wr_file_write(GenHandle* h, const void* bytes, size_t count);
size_t wr_file_read(GenHandle* h, void* buffer, size_t count);
int wr_file_seek(GenHandle* h, int64_t offset, int whence);
int64_t wr_file_tell(GenHandle* h);
// Gives a file just opened, before any other call on it, a buffer that holds
// many pages of an update, so that the output stream's flush after each page
// is not a system call. The handle keeps the buffer until the file is closed.
void wr_buffer_file(GenHandle* h, FILE* file);
// Installs the four default file callbacks over out_file.
void wr_use_file(GenHandle* h, FILE* file, const char* name);
