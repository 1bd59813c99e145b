// ovl_ object copier: moves objects of an existing PDF, read through the
// reader, into a new document that the generator is writing.
//
// A page is copied with everything it reaches (other pages are never
// followed), or the catalog's entries are copied for a new catalog. Objects
// get new numbers through a map kept per source file, so an object reached
// twice, or from several pages of one source, is copied once. References to
// objects that are not copied point at numbers that are never written, which
// readers take as null.
//
// The walk over references uses an explicit stack, so long outline or bead
// chains cannot overflow the call stack. Stream data comes from the reader
// decrypted (still filtered, with its true length) and is encrypted again for
// its new object when the output is encrypted.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

struct GenHandle;
struct InfoInputEntry;

namespace stamping {
class ReaderDocument;
struct DictEntry;
struct ObjectRef;
}  // namespace stamping

// One object copied and waiting to be written.
struct CopiedObject {
    enum Kind { kObject = 10, kStream = 11, kPage = 12 };
    int kind = kObject;
    int64_t objnum = 0;  // output number; every copied object has generation 0
    std::string text;    // the object's value as PDF text (a stream's dictionary)
    std::string data;    // a stream's data, still filtered, not encrypted
    bool encrypt_data = false;
};
using CopyList = std::vector<CopiedObject>;

// Index (1-based) of the source named file_name; a new entry unless force is 0
// and an entry of that exact name exists.
int ovl_register_source(GenHandle* h, const std::string& file_name, int force);

// The output number of a source object in the map of source_index; a new one on
// first use (*existed = 0), the known one after (*existed = 1). A reference that
// names no object of the reader's table (out of range, free, another
// generation) gets the source's one never-written number.
int64_t ovl_map_object(GenHandle* h, const stamping::ReaderDocument& doc, stamping::ObjectRef ref, int* existed);

// Copies page page_number of doc and everything it reaches into list; the page
// is the last entry. The page carries its inherited /Resources, /MediaBox,
// /CropBox and /Rotate; its /Parent is set when the list is written. A page
// already copied from the current source is not copied again (nothing is
// listed); a source registered anew (force) copies it again, and so does
// `again`, under a new number (a page the page tree lists twice). A page
// written inside its parent's /Kids always gets a new number.
void ovl_copy_page_objects(const stamping::ReaderDocument& doc, GenHandle* h, int page_number, CopyList& list,
                           bool again = false);

// Copies the catalog's entries (all but /Pages, and the optional ones only when
// their copier options are on) and what they reach; pages are not followed.
// Returns the new catalog's complete object text, for caller_catalog.
std::string ovl_copy_catalog_entries(const stamping::ReaderDocument& doc, GenHandle* h, CopyList& list);

// The entries of the trailer's /Info dictionary for the new document's Info
// object (strings as their bytes, other values as renumbered PDF text); what
// they refer to is copied into list. Empty when the input has none.
std::vector<InfoInputEntry> ovl_copy_info(const stamping::ReaderDocument& doc, GenHandle* h, CopyList& list);

// The entries of doc's trailer that PDF does not define (an application's
// own keys), which a copy keeps as qpdf does. The keys of a cross-reference
// stream's dictionary and the time mark of an earlier stamping are not kept.
std::vector<stamping::DictEntry> ovl_private_trailer_entries(const stamping::ReaderDocument& doc);

// Copies what doc's private trailer entries reach into list and returns the
// entries as trailer text ("/Key value "), references renumbered.
std::string ovl_copy_trailer_entries(const stamping::ReaderDocument& doc, GenHandle* h, CopyList& list);

// Writes every listed object; pages join the page tree. The list is emptied.
void ovl_write_copied(GenHandle* h, CopyList& list);
