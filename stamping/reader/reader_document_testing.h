// What tests of the reader adapter need beyond its interface.
#pragma once

#include "stamping/reader/reader_document.h"

namespace stamping {

// Opens the file with the pages as the reader library lists them (Poppler's
// Catalog), never the adapter's own walk of the page tree: what the walk
// gives is compared with it. The password serves as owner and user password.
OpenStatus openWithLibraryPageList(ReaderDocument& doc, const std::string& path,
                                   const std::optional<std::string>& password);

// Turns the quick reading of small plain objects on or off (it is on) for the
// documents opened after the call: what the reader library's parser gives
// instead is compared with it.
void setQuickObjectReading(bool on);
// How many of the document's objects were read quickly, not by the library.
size_t quickObjectReads(const ReaderDocument& doc);
// How many of those reads were made ahead, while the library read its table.
size_t prefetchedReads(const ReaderDocument& doc);
// Makes the read ahead of documents opened after the call go on to the page
// tree's end even when the library has read its table before (it stops then):
// what it reads no longer depends on how fast the two are.
void setReadAheadWhole(bool on);
// How many page contents the content check fetched through the reader library.
size_t pageContentFetches(const ReaderDocument& doc);

}  // namespace stamping
