// The boxes and rotation readers take for a page, from the page itself or
// from the page tree above it. A page written anew hangs below a tree that
// passes nothing down, so it has to carry them itself.
#pragma once

#include <vector>

#include "stamping/reader/reader_document.h"
#include "stamping/reader/reader_object.h"

namespace stamping {

// The entries a page written anew needs so that readers see the boxes and
// rotation the reader resolved for it: one per attribute its own entry does
// not give as it stands (missing, inherited, or a value readers pass over).
// An entry whose value is none is to be left out.
std::vector<DictEntry> pageAttrsToWrite(const ReaderObject& page, const PageInfo& info);

}  // namespace stamping
