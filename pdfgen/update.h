// wr_: what only an incremental update needs on the writer side: the table of
// the input's objects, the input objects the update writes anew, the rewritten
// catalog, and the update's cross-reference section and trailer.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>

struct GenHandle;

// One lower-case letter per decimal digit for the trailer's time-mark key.
extern const char WR_LENGTH_TAG_LETTERS[11];

// Claims an input object for the update, which writes it anew once: false,
// and the document fails, when the update wrote it already. Numbers of the
// update's own objects are always granted.
bool wr_claim_input_object(GenHandle* h, int64_t objnum);
// Whether the update wrote the input object already.
bool wr_input_object_written(const GenHandle* h, int64_t objnum);
// kind 0: records offset (and gen when >= 0) while the entry is unknown;
// kind 1: records them unconditionally and marks the object rewritten, once
// claimed (0, nothing recorded, when the claim is refused);
// kind 2: only marks it rewritten.
int wr_register_object(GenHandle* h, int64_t objnum, int64_t offset, int gen, int kind);
int wr_mark_rewritten(GenHandle* h, int64_t objnum);
// "(" + one letter per digit of value + ")"; empty for values below 1.
std::string wr_format_length_tag(int64_t value);
// Writes the input's catalog anew with its /Pages value replaced.
void wr_rewrite_catalog(GenHandle* h, int64_t pages_root);
void wr_write_update_xref(GenHandle* h, int64_t info_offset, int64_t root_offset);
// The pieces of an update's cross-reference section and trailer that every
// end adding to an input writes alike: "xref" with the head of the free list;
// a one-entry subsection for an input object written anew at offset (with its
// generation); the subsection of the objects this handle numbered; "trailer"
// with /Size, /Info, /Root and /Prev; the input's identifiers byte for byte
// after key ("/ID [" or "/ID["), none for an input without them; and the end
// of the file after the trailer.
void wr_begin_update_xref(GenHandle* h);
void wr_write_input_subsection(GenHandle* h, int64_t objnum, int64_t offset);
void wr_write_new_subsection(GenHandle* h);
void wr_begin_update_trailer(GenHandle* h);
void wr_write_input_ids(GenHandle* h, const char* key);
void wr_end_update_file(GenHandle* h, int64_t xref);
// Generation of an input object as recorded when the update was opened (0 when unknown).
int wr_input_gen(const GenHandle* h, int64_t objnum);
// The end of an update after its last object: the input dictionaries that
// pages share and the update merged, a line end, the cross-reference section
// and trailer, "startxref" and "%%EOF".
void wr_finish_update(GenHandle* h, int64_t info_offset, int64_t root_offset);
// Attaches an open input file (read-write) to a handle prepared with
// gen_init_document: output goes to the file's end, at input_length. Offsets
// are counted in the input's own frame, from its header at header_offset (the
// bytes before it, such as mail headers, are no part of the PDF).
void wr_open_update(GenHandle* h, FILE* file, const char* name, int64_t input_length, int64_t header_offset = 0);
// True while nothing of the update has been written.
bool wr_update_is_empty(GenHandle* h);
