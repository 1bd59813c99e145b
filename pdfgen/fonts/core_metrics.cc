// font_: lookups in the table of the 14 standard fonts and in the short codes.
#include "pdfgen/fonts/core_metrics.h"

#include <strings.h>

#include <cstring>

namespace {

// Pairs a short font code with the standard font name it stands for; the codes are matched
// case-insensitively.
struct ShortFontCode {
    const char* code;
    const char* name;
};

// ZapfDingbats has no short code.
const ShortFontCode short_font_codes[] = {
    {"ftr", "Times-Roman"}, {"ftb", "Times-Bold"},     {"fti", "Times-Italic"},      {"ftbi", "Times-BoldItalic"},
    {"fc", "Courier"},      {"fcb", "Courier-Bold"},   {"fco", "Courier-Oblique"},   {"fcbo", "Courier-BoldOblique"},
    {"fh", "Helvetica"},    {"fhb", "Helvetica-Bold"}, {"fho", "Helvetica-Oblique"}, {"fhbo", "Helvetica-BoldOblique"},
    {"fs", "Symbol"},
};

}  // namespace

const FontCoreMetrics* font_core_entry(int index) {
    if (index < 0 || index >= FONT_CORE_COUNT) return nullptr;
    return &font_core_table[index];
}

// Only the first table row with that name is compared. A name that is present but held with
// another encoding gives -1, not a search for a later row.
int font_core_find(const char* name, int32_t encoding) {
    int index = font_core_find_name(name);
    if (index < 0 || font_core_table[index].encoding != encoding) return -1;
    return index;
}

int font_core_find_name(const char* name) {
    if (name == nullptr) return -1;
    // Linear, byte-exact search. The first row whose name matches wins.
    for (int i = 0; i < FONT_CORE_COUNT; ++i) {
        if (std::strcmp(font_core_table[i].name, name) == 0) return i;
    }
    return -1;
}

const char* font_core_name_for_code(const char* code) {
    if (code == nullptr) return nullptr;
    for (const ShortFontCode& entry : short_font_codes) {
        // strcasecmp ignores case, so "FTR" and "ftr" both give "Times-Roman". An unknown code, or
        // a null code, gives nullptr.
        if (strcasecmp(entry.code, code) == 0) return entry.name;
    }
    return nullptr;
}
