// hostfont_: fonts installed in the system, taken by face name. This header
// serves three files: hostfont_read.cc loads such a font (its whole file and
// copies of single tables, kept in a HostFontTables on the record),
// hostfont_subset.cc writes a TrueType subset of it and reads its format-4
// cmap, and hostfont_writer.cc writes its font objects. The text output
// records through hostfont_show_text the characters it shows in a CJK font,
// which the writers need for the widths and the subset.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <unordered_map>
#include <vector>

#include "pdfgen/fonts/font_table.h"
#include "pdfgen/fonts/ttf.h"

struct GenHandle;

namespace platform {
class HostFont;
}

// The device context of the graphics interface: an installed font selected by
// face name, whose tables are read with bounds.
using HostFontDc = platform::HostFont;

struct HostFontDirEntry {
    uint8_t tag[4] = {};  // as stored
    uint32_t checksum = 0, offset = 0, length = 0;
};

struct HostFontHmtx {
    std::vector<TtfLongMetric> metrics;       // numberOfHMetrics pairs
    std::vector<int16_t> left_side_bearings;  // of the glyphs after them
};

struct HostFontNames {
    std::string text[7];  // name IDs 0..6
    bool present[7] = {};
};

// One installed font's tables, owned by its FontRecord (host_tables). The
// record itself and its arrays come from the runtime heap; the small table
// records (head, hhea, hmtx, maxp, names, post, os2, cmap4) from the handle's
// allocator, which they go back to when the record is freed.
struct HostFontTables {
    char face_name[32] = {};
    uint32_t sfnt_version = 0;
    uint16_t num_tables = 0, search_range = 0, entry_selector = 0, range_shift = 0;
    std::vector<HostFontDirEntry> directory;
    GenPtr<TtfCmap4> cmap4;
    GenPtr<TtfHead> head;
    GenPtr<TtfHhea> hhea;
    GenPtr<HostFontHmtx> hmtx;
    GenPtr<TtfMaxp> maxp;
    GenPtr<HostFontNames> names;
    GenPtr<TtfPost> post;
    GenPtr<TtfOs2> os2;
    std::vector<uint32_t> loca;  // numGlyphs + 1 offsets, long form; empty when not read
    std::vector<uint8_t> cvt;    // its count of 16-bit entries is cvt.size() / 2
    std::vector<uint8_t> prep;
    std::vector<uint8_t> fpgm;
    // Working fields of the subset writer.
    uint16_t subset_glyph_count = 0;
    uint16_t subset_num_tables = 0, subset_search_range = 0, subset_entry_selector = 0, subset_range_shift = 0;
    std::vector<uint32_t> subset_loca;
    std::vector<uint8_t> subset_cmap;
    // Text output: the glyph pair of each code shown, and the Unicode value
    // and width (1/1000 em) of each code measured (-1: not yet known).
    std::unordered_map<uint32_t, uint32_t> pair_of_code;
    std::unordered_map<uint32_t, int32_t> code_unicode;
    std::unordered_map<uint32_t, int32_t> code_width;
};

// A bit set of n glyph ids: n bits, none set.
FontGlyphSet hostfont_new_bitset(unsigned n);

// Loading (hostfont_read.cc).
int hostfont_load_font(GenHandle* h, FontRecord* font, const char* face_name, int embed);
int hostfont_read_font(GenHandle* h, const char* face_name, FontRecord* font);
int hostfont_get_data(HostFontDc& dc, FontRecord* font);
int hostfont_read_tables(GenHandle* h, HostFontDc& dc, HostFontTables* t);
int hostfont_read_cmap(GenHandle* h, HostFontDc& dc, HostFontTables* t);
int hostfont_read_head(GenHandle* h, HostFontDc& dc, HostFontTables* t);
int hostfont_read_hhea(GenHandle* h, HostFontDc& dc, HostFontTables* t);
int hostfont_read_maxp(GenHandle* h, HostFontDc& dc, HostFontTables* t);
int hostfont_read_loca(GenHandle* h, HostFontDc& dc, HostFontTables* t);
int hostfont_read_fpgm(GenHandle* h, HostFontDc& dc, HostFontTables* t);
int hostfont_read_cvt(GenHandle* h, HostFontDc& dc, HostFontTables* t);
int hostfont_read_prep(GenHandle* h, HostFontDc& dc, HostFontTables* t);
int hostfont_read_hmtx(GenHandle* h, HostFontDc& dc, HostFontTables* t);
int hostfont_read_name(GenHandle* h, HostFontDc& dc, HostFontTables* t);
int hostfont_read_post(GenHandle* h, HostFontDc& dc, HostFontTables* t);
int hostfont_read_os2(GenHandle* h, HostFontDc& dc, HostFontTables* t);
// The glyph of a code by the format-4 cmap; 0 when the code has none.
int hostfont_cmap4_glyph(const HostFontTables* t, int code);
// Advance width of a glyph in 1/1000 em, truncated.
int hostfont_glyph_width(const HostFontTables* t, int glyph);
// Index of the directory entry of a 4-byte tag, or -1.
int hostfont_find_table(const HostFontTables* t, const char* tag);
std::string hostfont_strdup(const char* text);
void hostfont_swap16(void* value);
void hostfont_swap32(void* value);

// Characters of CJK fonts (hostfont_read.cc). A CJK font's text is in its
// code page: one byte, or a lead byte and a trail byte.
// Bytes of the character at p (1 or 2), of at most `left` bytes.
size_t hostfont_char_length(const FontRecord& font, const unsigned char* p, size_t left);
// Width in 1/1000 em of a CJK font's text, character by character.
int64_t hostfont_text_width(GenHandle* h, FontRecord& font, const char* text, size_t length);
// Records the characters of a shown text in a CJK font and returns the bytes
// to write: the text itself, or for an embedded font its CIDs, two bytes each.
std::string hostfont_show_text(GenHandle* h, FontRecord& font, const char* text, size_t length);
// Width in 1/1000 em of one character code of a CJK font.
int32_t hostfont_code_width(FontRecord& font, uint32_t code);

// The subset writer and cmap reader (hostfont_subset.cc). The subset is
// built in memory, table by table, before any of it is written: the put and
// table writers append to `out` and return the bytes they added.
// Writes the subset of the font's glyph pairs as a complete TrueType font into
// the stream being written; returns its length, 0 when it could not be built.
size_t hostfont_write_subset(GenHandle* h, FontRecord* font);
size_t hostfont_put_u16(GenHandle* h, std::string& out, uint16_t value);
size_t hostfont_put_u32(GenHandle* h, std::string& out, uint32_t value);
size_t hostfont_put_raw32(GenHandle* h, std::string& out, const char* tag);
size_t hostfont_put_bytes(GenHandle* h, std::string& out, const void* bytes, size_t count);
size_t hostfont_put_pad4(GenHandle* h, std::string& out, size_t length);
size_t hostfont_pad4(size_t length);
// The subset's glyphs: the font's glyph ids in subset order, and their outlines.
struct HostFontSubsetGlyphs {
    std::vector<uint16_t> ids;
    std::vector<std::string> outlines;
};
size_t hostfont_write_head(GenHandle* h, std::string& out, const HostFontTables* t);
size_t hostfont_write_hhea(GenHandle* h, std::string& out, const HostFontTables* t);
size_t hostfont_write_maxp(GenHandle* h, std::string& out, const HostFontTables* t);
size_t hostfont_write_fpgm(GenHandle* h, std::string& out, const HostFontTables* t);
size_t hostfont_write_cvt(GenHandle* h, std::string& out, const HostFontTables* t);
size_t hostfont_write_prep(GenHandle* h, std::string& out, const HostFontTables* t);
size_t hostfont_write_post(GenHandle* h, std::string& out, const HostFontTables* t);
size_t hostfont_write_loca(GenHandle* h, std::string& out, const HostFontTables* t);
size_t hostfont_write_hmtx(GenHandle* h, std::string& out, const HostFontTables* t, const HostFontSubsetGlyphs& g);
size_t hostfont_write_cmap(GenHandle* h, std::string& out, const HostFontTables* t);
size_t hostfont_write_name(GenHandle* h, std::string& out, HostFontDc& dc);
size_t hostfont_write_glyf(GenHandle* h, std::string& out, const HostFontSubsetGlyphs& g);
// The glyph of a Unicode value in the font's cmap, read afresh; 0 when it has none.
int hostfont_glyph_index(HostFontDc& dc, uint32_t unicode);

// The format-4 subtable of the font's last Microsoft (3,1) or (3,0) cmap
// record in host byte order: its 14-byte header (format, length, language,
// segCountX2, searchRange, entrySelector, rangeShift), then the rest as 16-bit
// words (end codes, the reserved pad, start codes, deltas, range offsets and
// the glyph-index array).
struct HostFontCmap4 {
    uint16_t header[7] = {};
    std::vector<uint16_t> words;
};
// Sets *length to that subtable's length (0 when there is none) and, when a
// buffer of at least that size is given, reads it there: 1 when it did.
int hostfont_cmap_find_unicode(HostFontDc& dc, HostFontCmap4* buffer, size_t buffer_size, size_t* length);
// Encoding record i of the cmap: platform, encoding and subtable offset.
int hostfont_cmap_read_record(HostFontDc& dc, int i, uint16_t* platform, uint16_t* encoding, uint32_t* offset);
int hostfont_cmap4_read_header(HostFontDc& dc, uint32_t offset, uint16_t header[7]);
// The subtable's words after its header, from the cmap at `offset`.
int hostfont_cmap4_read(HostFontDc& dc, uint32_t offset, HostFontCmap4* cmap);
// Big-endian words into host order.
void hostfont_cmap4_swap(HostFontCmap4* cmap, const uint8_t* bytes, size_t count);
// The first segment whose end code is at least `code`, or -1.
int hostfont_cmap4_find_segment(const HostFontCmap4* cmap, uint32_t code);
const uint16_t* hostfont_cmap4_end_codes(const HostFontCmap4* cmap);
const uint16_t* hostfont_cmap4_start_codes(const HostFontCmap4* cmap);
const uint16_t* hostfont_cmap4_deltas(const HostFontCmap4* cmap);
const uint16_t* hostfont_cmap4_range_offsets(const HostFontCmap4* cmap);

// The font objects (hostfont_writer.cc).
void hostfont_write_font(GenHandle* h, int index);
void hostfont_write_simple(GenHandle* h, int index);
void hostfont_write_cjk_type0(GenHandle* h, int index);
void hostfont_write_embedded(GenHandle* h, int index);
void hostfont_write_identity_type0(GenHandle* h, int index);
void hostfont_write_tounicode(GenHandle* h, int index, int64_t objnum);
void hostfont_put_name(GenHandle* h, const void* bytes, size_t length);
// The CID of a character code in the predefined CMap of a CJK character set,
// -1 when it maps none; and that CMap's name (nullptr for other sets).
int hostfont_code_cid(int charset, uint32_t code);
const char* hostfont_cmap_name(int charset);
