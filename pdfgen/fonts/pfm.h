// pfm_: the reader of Windows printer font metrics files (PFM) written for a
// PostScript device, which fills a FontRecord for an unembedded Type 1 font.
#pragma once

#include <cstdio>

struct GenHandle;
struct FontRecord;

// Fills the record from the file; the encoding is the file's own (0 for the
// standard character set, -1 for a symbol font), a request for another one
// is only reported. 1, or 0 when the file cannot be read or is refused.
int pfm_load_font(GenHandle* h, FontRecord* font, const char* name, int encoding, const char* file_name);
int pfm_read(GenHandle* h, FILE* file, FontRecord* font, const char* file_name);
