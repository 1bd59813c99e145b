// ovl_: stamps drawn onto the pages of an existing PDF file and appended to it
// as one incremental update.
//
// ovl_open_update makes a generator handle that writes after the last byte of
// the reader's file and fills it with what the update needs from the input.
// ovl_begin_page / ovl_end_page bracket the drawing on one existing page: the
// page's content is wrapped in a saved graphics state and the page object is
// written anew with the new streams in /Contents, merged /Resources and a
// /Parent in the update's page tree. ovl_close_update writes the update's end.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "stamping/content_scan.h"
#include "stamping/failure.h"
#include "stamping/reader/reader_object.h"

struct GenHandle;

// The highest object number an update gives. Readers commonly refuse numbers
// above 8388607 (2^23 - 1, the limit of Acrobat's object tables), so an input
// whose numbers reach it cannot take an update, and an update that would pass
// it fails.
constexpr int64_t OVL_MAX_OBJNUM = 8388607;

namespace stamping {
class ReaderDocument;
}  // namespace stamping

// The text of the input's /Encrypt dictionary as the file stores it: its
// strings as raw hex, byte for byte (the dictionary is never encrypted), the
// values it refers to written in place.
std::string ovl_encrypt_dict_text(const stamping::ReaderDocument& doc);

// Why the input cannot take an incremental update that points back into it
// (none when it can).
stamping::Failure ovl_update_refusal(const stamping::ReaderDocument& doc);

// Why the input's encryption cannot be kept in what is written from it, or
// none when it can: the reader must have opened the file with the standard
// security handler and its key, unless the file names Identity crypt filters
// and so encrypts nothing.
stamping::Failure ovl_encryption_refusal(const stamping::ReaderDocument& doc);

// Why the input's pages cannot be stamped at all, by an update or a rewrite
// (none when they can): its page tree lists another object, such as the
// catalog, as a page, which both would write once as a page and once as what
// it is.
stamping::Failure ovl_page_list_refusal(const stamping::ReaderDocument& doc);

// Whether the update wrote page i (1-based) of the input already.
bool ovl_page_written(const stamping::ReaderDocument& doc, const GenHandle* h, int i);

// A handle that appends an update to the reader's file, which it opens for
// reading and writing itself; fails when the file cannot be opened (with the
// system's reason) or the input lacks what an update needs. progress (may be
// null) is raised from 17 to 20.
stamping::Result<GenHandle*> ovl_open_update(const stamping::ReaderDocument& doc, int* progress);

// A handle that writes the update into another file, open for reading and
// writing as `fd` (duplicated; `fd` stays the caller's) and named `name`,
// from offset `length` on: the input's length, whose bytes the caller copies
// into that file before the update is closed. The input itself is only read
// through the reader. Fails as ovl_open_update.
stamping::Result<GenHandle*> ovl_open_update_into(const stamping::ReaderDocument& doc, int fd, const std::string& name,
                                                  int64_t length, int* progress);

// The page's own content streams that its new /Contents keeps, in order:
// those the reader reads as streams.
std::vector<stamping::ObjectRef> ovl_page_content_streams(const stamping::ReaderDocument& doc, int i);

// The first content stream of page i that the reader cannot read, as other
// readers do (its /Length is negative): the page
// would lose it to one reader or the other. num 0 when there is none.
stamping::ObjectRef ovl_unreadable_content(const stamping::ReaderDocument& doc, int i);

// The most saves the wrapper around a page's content adds, and the most
// restores it makes after it.
constexpr int64_t OVL_MAX_WRAP_SAVES = 65536;

// Why a page whose own content does what `content` tells cannot be stamped
// so that readers show the stamps on it (none when it can): what its content
// leaves open cannot be closed, or its restores make readers differ.
stamping::Failure ovl_content_refusal(const stamping::ContentFacts& content);

// Opens page i (1-based) for drawing: sets the placement box and rotation and
// leaves a content stream open for the renderers. The page's own content,
// whose facts are given, is wrapped so that streams after it are drawn in
// the state the page began with; without facts, for a page that gets no
// stream after its content, it is left as it is. Fails when the page is
// unknown, as ovl_end_page.
stamping::Failure ovl_begin_page(const stamping::ReaderDocument& doc, GenHandle* h, int i,
                                 const std::optional<stamping::ContentFacts>& content);

// Begins a new page of width x height points inserted at position insert_at
// (1-based; 0 or a position beyond the last page appends it), open for drawing.
void ovl_begin_new_page(GenHandle* h, double width, double height, int insert_at);

// Writes page i anew with the content streams drawn since ovl_begin_page.
// Fails when the page object cannot be read or the output failed: with the
// generator's fault, a kWrite failure with the system's reason, or the
// generator's first reason reported since it was last cleared (maybe none).
stamping::Failure ovl_end_page(const stamping::ReaderDocument& doc, GenHandle* h, int i);

// The end of the update: page tree, catalog, cross-reference section, trailer.
void ovl_write_update(GenHandle* h, const stamping::ReaderDocument& doc);

// Writes the end of the update when the handle's `modified` is set, closes the
// file and deletes the handle. Fails when anything was not written, with the
// cause where it is known: a kWrite failure with the system's reason, the
// generator's fault or reason, or object numbers beyond OVL_MAX_OBJNUM.
stamping::Failure ovl_close_update(GenHandle* h, const stamping::ReaderDocument& doc);
