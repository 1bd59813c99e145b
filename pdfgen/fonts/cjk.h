// cjk_: CID fonts addressed through a predefined CMap. They are never
// embedded: the document names the font and the viewer supplies the glyphs.
#pragma once

struct GenHandle;
struct FontRecord;

// The font `name` with CMap `cmap`: a record loaded before, or a new one;
// -1 when the CMap is not known or not allowed at the document's level.
int cjk_find_or_add_font(GenHandle* h, const char* name, const char* cmap);
// Fills the record with the built-in CID font of that name (letter case
// ignored), or with the metrics of STSong-Light under the name in name
// syntax; 1, or 0 for a CMap that cannot be used.
int cjk_load_font(GenHandle* h, FontRecord* font, const char* name, const char* cmap);
// The Type0 font of a CID font record, its CIDFontType0 descendant and its
// descriptor.
void cjk_write_type0(GenHandle* h, int index);
