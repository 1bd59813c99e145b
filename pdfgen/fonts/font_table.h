// font_: the font table of a document, its FontRecord, and the encoding slots
// that records point to.
//
// A font is known everywhere by its index in the table: records move when the
// table grows, so nothing outside this subsystem keeps a pointer to one.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

struct GenHandle;
struct HostFontTables;

constexpr int FONT_ENCODING_SLOTS = 128;
constexpr int FONT_INITIAL_CAPACITY = 16;

// Values of FontRecord::encoding outside the slot indexes.
constexpr int FONT_ENCODING_BUILTIN = -1;
constexpr int FONT_ENCODING_CMAP = -2;
constexpr int FONT_ENCODING_NONE = -3;

// FontRecord::font_type.
enum : int {
    FONT_TYPE1 = 0,
    FONT_OPENTYPE = 1,
    FONT_TRUETYPE = 2,
    FONT_MMTYPE1 = 3,
    FONT_TYPE0 = 6,
};

constexpr int FONT_NO_CID_ORDERING = 5;

// A ligature of an AFM character: followed by `successor` it becomes `ligature`.
struct AfmLigature {
    std::string successor;
    std::string ligature;
};

// An AFM track kerning entry: the kerning at a minimum and a maximum size.
struct AfmTrackKern {
    int32_t degree = 0;
    float min_size = 0, min_kern = 0;
    float max_size = 0, max_kern = 0;
};

// The AFM kerning pairs: the glyph names of each pair and its kerning vector.
struct AfmKernPairs {
    std::vector<std::pair<std::string, std::string>> names;
    std::vector<std::pair<float, float>> values;
};

// One part of an AFM composite character: a glyph and its displacement.
struct AfmCompositePart {
    std::string name;
    int32_t dx = 0, dy = 0;
};

// An AFM composite character: its name and the glyphs it is built from.
struct AfmComposite {
    std::string name;
    std::vector<AfmCompositePart> parts;
};

// The metrics of one character of an AFM file.
struct AfmCharMetric {
    int32_t code = 0;  // C value, -1 for an unencoded glyph
    int32_t wx = 0;    // advance width
    int32_t wy = 0;
    std::string name;  // N value; empty = none
    float bbox[4] = {0, 0, 0, 0};
    std::vector<AfmLigature> ligatures;  // L entries in file order
};

// A set of glyph ids: `count` bits, none set at first; empty when the font
// keeps no set.
struct FontGlyphSet {
    uint32_t count = 0;
    std::vector<uint8_t> bits;
};

// One character shown in an embedded installed font: its code in the text and
// its Unicode value. Its position in glyph_pairs gives its glyph in the subset.
struct FontGlyphPair {
    uint32_t code = 0;
    uint32_t unicode = 0;
};

// One font of the document. Made, moved and freed in font_table.cc, where the
// installed font's tables it may own are a complete type.
struct FontRecord {
    FontRecord();
    FontRecord(FontRecord&& other) noexcept;
    FontRecord& operator=(FontRecord&& other) noexcept;
    ~FontRecord();

    std::string name;                          // the font's own name; empty = none
    std::string asked_name;                    // the name font lookup was asked for, which a file may not give
    int32_t encoding = FONT_ENCODING_BUILTIN;  // slot index, or BUILTIN / CMAP
    // The encoding font lookup was asked for when it made the record, which the
    // font may serve with another (a symbol font asked for WinAnsi keeps its own).
    int32_t asked_encoding = FONT_ENCODING_NONE;
    int32_t used_on_page = 0;  // the page being written refers to the font
    int32_t embed = 0;
    std::string font_file;  // font program to embed; empty = none
    int64_t obj_num = 0;    // font dictionary, without objnum_base
    uint32_t flags = 0;     // PDF /Flags
    int32_t font_type = FONT_TYPE1;
    std::string alt_name;  // second name (PostScript or full name); never written
    // The name written as /BaseFont and /FontName when not empty: for an
    // installed font, the name by which readers find the face that was
    // measured (its PostScript name); empty: `name`.
    std::string base_font;
    std::string encoding_scheme;  // of the font program; for a CID font the CMap name
    int32_t cid_ordering = FONT_NO_CID_ORDERING;
    float italic_angle = 0;
    int32_t fixed_pitch = 0;
    float bbox[4] = {0, 0, 0, 0};  // llx lly urx ury in glyph units
    int32_t underline_position = 0;
    int32_t underline_thickness = 0;
    int32_t cap_height = 0;
    int32_t x_height = 0;
    int32_t ascender = 0;
    int32_t descender = 0;
    int32_t stem_v = 0;
    int32_t stem_h = 0;
    int32_t char_metrics_count = 0;           // 256 for a font read from its program, which keeps no per-code metrics
    std::vector<AfmCharMetric> char_metrics;  // the metrics of an AFM file; char_metrics_count of them
    // Further AFM sets, kept for complete ownership; no writer reads them.
    std::vector<AfmTrackKern> track_kerns;
    AfmKernPairs kern_pairs;
    std::vector<AfmComposite> composites;
    int32_t widths[256] = {};        // advance of each code in 1/1000 em; 0 for CID fonts
    std::vector<uint8_t> font_data;  // the whole font program when held in memory
    int64_t cff_offset = 0;          // the "CFF " table inside font_data
    int64_t cff_length = 0;
    std::unique_ptr<HostFontTables> host_tables;  // tables of an installed font
    FontGlyphSet glyph_set;                       // glyph ids used, for an installed font that is embedded
    std::vector<FontGlyphPair> glyph_pairs;  // characters used in an embedded installed font, in order of first use
    uint8_t charset = 0;                     // character set of an installed font
    int32_t is_cjk = 0;                      // charset is one of the four CJK sets
};

// An encoding a simple font can use. The three built-in vectors point into
// constant data; a vector loaded from a file owns every text and table it
// points to, all allocated through the handle's allocator (font_free_encoding).
struct EncodingVector {
    const char* name = nullptr;         // the name font lookup selects it by
    const char* pdf_name = nullptr;     // PDF base encoding; none: written with /Differences
    const uint16_t* unicode = nullptr;  // 256 values, 0 = none; may be absent
    const char* glyph_names[256] = {};  // none = no glyph (".notdef" on output)
};

// The name a font is written under: base_font when set, else name.
inline const std::string& font_written_name(const FontRecord& r) { return r.base_font.empty() ? r.name : r.base_font; }

// The built-in vectors of slots 0..2: "winansi", "macroman", "ebcdic".
const EncodingVector* font_builtin_encoding(int slot);

void font_init_table(GenHandle* h);
// Doubles the table's capacity; false when no memory was given.
bool font_grow_table(GenHandle* h);
void font_record_defaults(FontRecord* record);
// Fills the record from the standard font table when a font of that exact name
// is held there with that encoding index; 1 on a match, else 0.
int font_core_metrics(GenHandle* h, FontRecord* record, const char* name, int encoding);
// Releases what the record owns and leaves it empty.
void font_free_record(GenHandle* h, FontRecord* record);
void font_free_encoding(GenHandle* h, EncodingVector* vector);
void font_free_all(GenHandle* h);
// The font index and size in the text state of the current save level; both
// are reported when the table is empty or no font is set (index -1) and
// returned all the same. 0 for a handle that is not valid.
int font_current_index(GenHandle* h);
float font_current_size(GenHandle* h);

// Advance of a byte string in 1/1000 em; every byte indexes the widths as an
// unsigned code.
int64_t font_text_width(const FontRecord& record, const char* bytes, size_t count);
