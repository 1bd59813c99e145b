/*
 * Maps a standard font name to its code by a linear, case-insensitive scan of a fixed
 * fourteen-entry table.
 */
#include "stamping/base14_names.h"

#include <strings.h>

namespace {

struct Base14Font {
    const char* name;
    int code;
};

constexpr Base14Font kBase14Fonts[] = {
    {"Times-Roman", 100}, {"Times-Bold", 101},     {"Times-Italic", 102},      {"Times-BoldItalic", 103},
    {"Courier", 200},     {"Courier-Bold", 201},   {"Courier-Oblique", 202},   {"Courier-BoldOblique", 203},
    {"Helvetica", 300},   {"Helvetica-Bold", 301}, {"Helvetica-Oblique", 302}, {"Helvetica-BoldOblique", 303},
    {"Symbol", 400},      {"ZapfDingbats", 500},
};

}  // namespace

int stamp_base14_code(const std::string& name) {
    for (const Base14Font& f : kBase14Fonts)
        if (strcasecmp(f.name, name.c_str()) == 0) return f.code;
    // No table entry uses 0, so it tells callers the name is not a standard font.
    return 0;
}
