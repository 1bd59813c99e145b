// ttf_: the TrueType and OpenType reader. It fills a FontRecord from a font
// program held in memory: a font file, or the whole file of an installed font
// taken by face name. It reads the table directory and the tables that give
// metrics, names and the character map, settles the font's encoding from the
// one asked for and the cmap subtables present, and computes the 256 widths of
// that encoding. The program stays in the record's font_data for embedding.
//
// Every read goes through a cursor bounded by the table being read (and the
// data as a whole): a read, seek or skip beyond it fails the load, which then
// leaves the record empty and nothing of the reader allocated.
#pragma once

#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>

#include "pdfgen/handle.h"

struct FontRecord;

struct TtfDirEntry {
    char tag[5] = {};  // the four tag bytes and a terminator
    uint32_t checksum = 0;
    uint32_t offset = 0;
    uint32_t length = 0;
};

struct TtfHead {
    uint32_t version = 0, font_revision = 0, checksum_adjustment = 0, magic_number = 0;
    uint16_t flags = 0, units_per_em = 0;
    int64_t created = 0, modified = 0;
    int16_t x_min = 0, y_min = 0, x_max = 0, y_max = 0;
    uint16_t mac_style = 0, lowest_rec_ppem = 0;
    int16_t font_direction_hint = 0, index_to_loc_format = 0, glyph_data_format = 0;
};

struct TtfHhea {
    uint32_t version = 0;
    int16_t ascender = 0, descender = 0, line_gap = 0;
    uint16_t advance_width_max = 0;
    int16_t min_left_side_bearing = 0, min_right_side_bearing = 0, x_max_extent = 0;
    int16_t caret_slope_rise = 0, caret_slope_run = 0, caret_offset = 0;
    int16_t reserved[4] = {};
    int16_t metric_data_format = 0;
    uint16_t number_of_hmetrics = 0;
};

// maxp of version 1.0; a CFF font's version 0.5 table holds numGlyphs only.
struct TtfMaxp {
    uint32_t version = 0;
    uint16_t num_glyphs = 0, max_points = 0, max_contours = 0, max_composite_points = 0;
    uint16_t max_composite_contours = 0, max_zones = 0, max_twilight_points = 0, max_storage = 0;
    uint16_t max_function_defs = 0, max_instruction_defs = 0, max_stack_elements = 0;
    uint16_t max_size_of_instructions = 0, max_component_elements = 0, max_component_depth = 0;
};

struct TtfLongMetric {
    uint16_t advance_width = 0;
    int16_t left_side_bearing = 0;
};

struct TtfPost {
    uint32_t version = 0;
    float italic_angle = 0;
    int16_t underline_position = 0, underline_thickness = 0;
    uint32_t is_fixed_pitch = 0, min_mem_type42 = 0, max_mem_type42 = 0, min_mem_type1 = 0, max_mem_type1 = 0;
};

struct TtfOs2 {
    uint16_t version = 0;
    int16_t x_avg_char_width = 0;
    uint16_t us_weight_class = 0, us_width_class = 0, fs_type = 0;
    int16_t y_subscript_x_size = 0, y_subscript_y_size = 0, y_subscript_x_offset = 0, y_subscript_y_offset = 0;
    int16_t y_superscript_x_size = 0, y_superscript_y_size = 0, y_superscript_x_offset = 0;
    int16_t y_superscript_y_offset = 0, y_strikeout_size = 0, y_strikeout_position = 0, s_family_class = 0;
    uint8_t panose[10] = {};
    uint32_t ul_unicode_range[4] = {};
    char ach_vend_id[4] = {};
    uint16_t fs_selection = 0, us_first_char_index = 0, us_last_char_index = 0;
    int16_t s_typo_ascender = 0, s_typo_descender = 0, s_typo_line_gap = 0;
    uint16_t us_win_ascent = 0, us_win_descent = 0;
    uint32_t ul_code_page_range1 = 0, ul_code_page_range2 = 0;
    int16_t sx_height = 0, s_cap_height = 0;
    uint16_t us_default_char = 0, us_break_char = 0, us_max_context = 0;
};

// The Microsoft format-4 cmap subtable, (3,0) symbol or (3,1) Unicode BMP.
struct TtfCmap4 {
    explicit TtfCmap4(GenHandle* h)
        : end_codes(GenAllocator<uint16_t>(h)), start_codes(GenAllocator<uint16_t>(h)),
          id_deltas(GenAllocator<uint16_t>(h)), id_range_offsets(GenAllocator<uint16_t>(h)),
          glyph_ids(GenAllocator<uint16_t>(h)) {}
    uint16_t encoding_id = 0;  // 0 symbol, 1 Unicode BMP
    uint16_t format = 0, length = 0, language = 0, seg_count_x2 = 0;
    uint16_t search_range = 0, entry_selector = 0, range_shift = 0;
    GenVec<uint16_t> end_codes, start_codes, id_deltas, id_range_offsets;
    int glyph_id_count = 0;
    GenVec<uint16_t> glyph_ids;
};

// The Macintosh (1,0) subtable in format 0 or 6, as the glyph id of each byte
// code; format 6 gives 16-bit ids.
struct TtfByteTable {
    uint16_t format = 0, length = 0, language = 0, first_code = 0, entry_count = 0;
    uint16_t glyphs[256] = {};
};

// The state of one read of a font program.
struct TtfReader {
    explicit TtfReader(GenHandle* h)
        : hmtx(GenAllocator<TtfLongMetric>(h)), left_side_bearings(GenAllocator<int16_t>(h)),
          directory(GenAllocator<TtfDirEntry>(h)) {}
    TtfHead head;
    TtfHhea hhea;
    GenVec<TtfLongMetric> hmtx;
    GenVec<int16_t> left_side_bearings;  // glyphs numberOfHMetrics .. numGlyphs-1
    TtfMaxp maxp;
    std::string names[7];  // name IDs 0..6
    bool has_name[7] = {};
    TtfPost post;
    TtfOs2 os2;
    int64_t cff_offset = -1;  // the "CFF " table, -1 when there is none
    int64_t cff_length = 0;
    // The font program and the cursor; reads stay between window_start and limit.
    const uint8_t* data = nullptr;
    const uint8_t* end = nullptr;
    const uint8_t* cursor = nullptr;
    const uint8_t* window_start = nullptr;
    const uint8_t* limit = nullptr;
    std::unique_ptr<FILE, int (*)(FILE*)> file{nullptr, fclose};  // open while the file is read
    GenVec<TtfDirEntry> directory;
    std::string file_name;  // empty when the font is an installed one
    GenPtr<TtfCmap4> cmap4;
    GenPtr<TtfByteTable> byte_table;
    bool have_head = false, have_hhea = false, have_maxp = false;
    // Why the read failed: the report code and text given to ttf_fail.
    int error_code = 0;
    std::string error_text;
};

// Fills `font` from the font file file_name, or, without one, from the
// installed font of face name `name`; on success adds the /Flags bits. 1 when
// filled, 0 when not (the record then holds nothing of the font).
int ttf_load_font(GenHandle* h, FontRecord* font, const char* name, int encoding, const char* file_name, int embed);
int ttf_read_font(GenHandle* h, const char* file_name, const char* name, FontRecord* font, int encoding, int embed);
// The whole file of the installed font of this face name into font_data.
int ttf_host_font_data(GenHandle* h, const char* face_name, FontRecord* font);

// /Flags bits of a font descriptor that tell a font's style.
constexpr uint32_t FONT_FLAG_SERIF = 0x2;
constexpr uint32_t FONT_FLAG_SCRIPT = 0x8;
constexpr uint32_t FONT_FLAG_ITALIC = 0x40;
constexpr uint32_t FONT_FLAG_FORCE_BOLD = 0x40000;

// The /Flags bits that a font's own tables tell of its design: serif and
// script (OS/2 family class or PANOSE), italic and bold (OS/2 fsSelection or
// head macStyle; bold as ForceBold). os2 may be null.
uint32_t ttf_style_flags(const TtfOs2* os2, const TtfHead& head);
// The /Flags bits of a standard font name in any letter case that its
// installed stand-in may not tell itself: serif for Times and Courier.
uint32_t ttf_standard_name_flags(const char* name);
// The name to write for the installed font asked for as `asked`, whose
// PostScript name is `postscript` (empty when it has none): the standard name
// itself for Symbol and ZapfDingbats in any letter case, which readers know
// only so; else the PostScript name when it is a valid one; else empty (the
// asked name is written).
std::string ttf_installed_base_font(const char* asked, const std::string& postscript);

int ttf_parse_tables(GenHandle* h, TtfReader* r);
// Index of the directory entry of a 4-character tag, or -1.
int ttf_find_table(const TtfReader* r, const char* tag);
int ttf_read_cmap(GenHandle* h, TtfReader* r);
int ttf_read_cmap0(GenHandle* h, TtfReader* r);
int ttf_read_cmap6(GenHandle* h, TtfReader* r);
int ttf_read_cmap4(GenHandle* h, TtfReader* r, uint16_t encoding_id);
int ttf_read_head(GenHandle* h, TtfReader* r);
int ttf_read_hhea(GenHandle* h, TtfReader* r);
int ttf_read_maxp(GenHandle* h, TtfReader* r);
int ttf_read_hmtx(GenHandle* h, TtfReader* r);
int ttf_read_name(GenHandle* h, TtfReader* r);
int ttf_read_post(GenHandle* h, TtfReader* r);
int ttf_read_os2(GenHandle* h, TtfReader* r);
int ttf_find_cff(GenHandle* h, TtfReader* r);

// Glyph lookups; -1 when the table they need is missing or the lookup leaves it.
int ttf_cmap_byte_glyph(GenHandle* h, TtfReader* r, int code);
int ttf_cmap4_glyph(GenHandle* h, TtfReader* r, int code);
// Advance width of a glyph in 1/1000 em; -1 without the metrics.
int ttf_glyph_width(GenHandle* h, TtfReader* r, int glyph);

// Releases the reader (everything of it but the font data, which the record
// holds) and reports the failure with the file name, if any.
void ttf_fail(GenHandle* h, GenPtr<TtfReader>& r, int code, const char* text);

// Bounded big-endian cursor reads: false past the window.
bool ttf_seek(TtfReader* r, int64_t offset);
int64_t ttf_tell(const TtfReader* r);
bool ttf_read_u16(TtfReader* r, uint16_t* value);
bool ttf_read_i16(TtfReader* r, int16_t* value);
bool ttf_read_u32(TtfReader* r, uint32_t* value);
bool ttf_read_i32(TtfReader* r, int32_t* value);
bool ttf_read_bytes(TtfReader* r, void* buffer, size_t count);
bool ttf_read_dir_entry(TtfReader* r, TtfDirEntry* entry);
// Opens the window of directory entry `index`; false when the table lies
// outside the data.
bool ttf_enter_table(TtfReader* r, int index);
