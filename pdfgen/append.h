// wr_: the end of a document that adds pages at the end of an existing PDF
// file (end_mode 1). The input's bytes stay as they are; after the objects the
// new pages wrote, this end appends the font and colour-space objects, a
// subtree of /Pages nodes holding the new pages, the catalog when its open
// action, page mode or viewer preferences change, the Info object, a new
// version of the input's page-tree root with the subtree as its last kid, the
// new page objects, a cross-reference section and a trailer chained to the
// input's newest section.
//
// The handle is prepared by its caller: the document tables of
// gen_init_document and end_mode 1; objnum_base = the input's highest object
// number; output going to the end of the input file with the stream's flushed
// count equal to the input's length; prev_xref, root_objnum and catalog_text,
// pages_root_objnum and pages_root_text (complete object texts),
// in_page_count and in_page_objnums; info_ref and info_objnum both the
// input's Info number, or both 0 (with trailer_info_text holding the Info
// dictionary when the trailer holds it directly); the input's identifiers in file_id_raw;
// for an encrypted input its file key and /Encrypt object (or, when the
// trailer holds that dictionary directly, encrypt_text with its text). The input's
// objects that this end reads (an indirect /Kids array, the Info dictionary)
// come through sc_read_object. New pages are made with gen_begin_page and
// gen_end_page at insert position 0.
#pragma once

#include <cstdint>

struct GenHandle;

// Called by gen_end_document in place of the end of a new document; writes
// everything from the fonts to "%%EOF" but does not flush.
void wr_finish_append(GenHandle* h);
// Writes the /Pages nodes for count new pages under the existing node parent
// (an absolute object number) and returns the relative number of the topmost
// node written.
int64_t wr_write_append_subtree(GenHandle* h, int64_t parent, const int64_t* leaves, const int64_t* pages,
                                int64_t count);
