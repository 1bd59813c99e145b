// agl_: the Adobe Glyph List (version 1.2), translating glyph names to Unicode
// values and back. Both lookups bisect constant tables: they allocate nothing
// and return the stored value or a pointer to the stored name, which callers
// copy when they keep it.
#pragma once

#include <cstdint>

struct GenHandle;

// Unicode value of a glyph name; 0 for a null name or a name not in the list.
uint16_t agl_unicode_for_name(const char* name);

// Glyph name of a Unicode value, or nullptr for a value not in the list (every
// value above 0xFFFF). The handle is not used.
const char* agl_name_for_unicode(GenHandle* handle, uint32_t value);
