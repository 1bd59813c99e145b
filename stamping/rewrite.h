// ovl_ rewrite: an input copied whole, page by page, into a new PDF file with
// a classic cross-reference table, together with its encryption, catalog
// entries and document information.
//
// The engine rewrites inputs that cannot take an incremental update pointing
// back into them (oldest cross-reference section a stream, or a table the
// reader had to reconstruct). The new file is written into a temporary file
// beside the output, stamped by an update, and then moved over the output.
#pragma once

#include <functional>
#include <string>

#include "platform/files.h"
#include "stamping/failure.h"

struct GenHandle;

namespace stamping {
class ReaderDocument;
}

// The copier options all on: outlines, threads, forms, metadata, viewer
// preferences, structure tree and annotations are carried over.
void ovl_copy_everything(GenHandle* h);

// The new document of h takes over doc's encryption: the same method, file key,
// /Encrypt dictionary and identifiers, so it opens with the input's passwords.
// Fails when that cannot be done (not the standard handler, or an identifier
// the key depends on is missing).
stamping::Failure ovl_take_encryption(GenHandle* h, const stamping::ReaderDocument& doc);

// Copies page `page` of doc as the next page of h's new document; the version
// code rises to the source's (clamped to 1.0..1.7). With `again`, a page copied
// before is copied once more under a new number. False when the page cannot be read.
bool ovl_import_page(GenHandle* h, const stamping::ReaderDocument& doc, int page, bool again = false);

// Copies doc's catalog entries (as the copier options say) into the catalog of
// h's new document, and its document information dictionary.
void ovl_copy_document_info(GenHandle* h, const stamping::ReaderDocument& doc);

// Whether a signature field of doc's form holds a signature: /FT /Sig, its own
// or inherited, with a /V dictionary that has a /ByteRange.
bool ovl_has_filled_signature(const stamping::ReaderDocument& doc);

// Writes doc whole into a new PDF file at path; page_copied (may be empty) is
// called with each page's number once it is copied, info_copied (may be empty)
// once the catalog entries and document information are copied, before the
// file is finished. Fails when anything could not be copied or written, and
// for a signed file: its signature covers the file's bytes, which a rewritten
// file does not keep. A write that failed is a kWrite failure with the
// system's reason alone.
stamping::Failure ovl_rewrite_into(const stamping::ReaderDocument& doc, const std::string& path,
                                   const std::function<void(int page)>& page_copied = {},
                                   const std::function<void()>& info_copied = {});

// Creates the temporary rewrite file beside `output`: created exclusively, its
// name the output's name, six unguessable characters and ".pdf".
stamping::Failure ovl_create_rewrite_file(const std::string& output, platform::TempFile& temp);

// Moves the temporary file over `output` with one rename. When the rename
// fails the output stays as it was and the temporary file is removed.
stamping::Failure ovl_replace_output(platform::TempFile& temp, const std::string& output);
