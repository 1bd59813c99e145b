// What tests of the reader adapter need beyond its interface.
#pragma once

#include "stamping/reader/reader_document.h"

namespace stamping {

// Opens the file with the pages as the reader library lists them (Poppler's
// Catalog), never the adapter's own walk of the page tree: what the walk
// gives is compared with it. The password serves as owner and user password.
OpenStatus openWithLibraryPageList(ReaderDocument& doc, const std::string& path,
                                   const std::optional<std::string>& password);

}  // namespace stamping
