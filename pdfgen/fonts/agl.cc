// agl_: lookups in the glyph list tables.
#include "pdfgen/fonts/agl.h"

#include <cstring>

#include "pdfgen/fonts/agl_data.h"

namespace {

// Bisects a table sorted by key. `compare(entry)` is negative when the key
// sorts before the entry, zero when they are equal, positive after it.
template <class Entry, class Compare> const Entry* agl_bisect(const Entry* table, size_t size, Compare compare) {
    size_t low = 0;
    size_t high = size;
    while (low < high) {
        size_t mid = (low + high) / 2;
        int order = compare(table[mid]);
        if (order == 0) return &table[mid];
        if (order < 0) {
            high = mid;
        } else {
            low = mid + 1;
        }
    }
    return nullptr;
}

}  // namespace

uint16_t agl_unicode_for_name(const char* name) {
    if (name == nullptr) return 0;
    // strcmp compares the bytes as unsigned char, the order of the table.
    const AglNameEntry* entry = agl_bisect(agl_name_table, agl_name_table_size,
                                           [name](const AglNameEntry& e) { return std::strcmp(name, e.name); });
    return entry != nullptr ? entry->unicode : 0;
}

const char* agl_name_for_unicode(GenHandle*, uint32_t value) {
    const AglCodeEntry* entry = agl_bisect(agl_code_table, agl_code_table_size, [value](const AglCodeEntry& e) {
        return value < e.unicode ? -1 : (value > e.unicode ? 1 : 0);
    });
    return entry != nullptr ? entry->name : nullptr;
}
