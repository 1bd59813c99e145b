/*
 * Keeps the document's font table and its encoding slots. The table is one block of FontRecords,
 * and every slot up to the capacity holds a constructed record. font_init_table frees any previous
 * state, allocates the initial capacity and points the first slots at constant built-in vectors.
 * font_grow_table doubles the block by moving the records, so pointers to records go stale after
 * it. font_free_all releases the records, the merged /Font objects and the loaded encodings. The
 * other functions fill records, read the current text state and measure text.
 */
#include "pdfgen/fonts/font_table.h"

#include <cstring>
#include <new>

#include "pdfgen/fonts/builtin_encodings.h"
#include "pdfgen/fonts/core_metrics.h"
#include "pdfgen/fonts/hostfont.h"
#include "pdfgen/handle.h"
#include "pdfgen/pages.h"
#include "pdfgen/text.h"

namespace {

// Copies pointers only: the vector shares the constant strings and tables of its source and owns
// none of them.
EncodingVector make_builtin(const FontBuiltinEncoding& source) {
    EncodingVector v;
    v.name = source.name;
    v.pdf_name = source.pdf_name;
    v.unicode = source.unicode;
    for (int code = 0; code < 256; code++) v.glyph_names[code] = source.glyph_names[code];
    return v;
}

// Records are kept constructed in every slot of the table's block, so a slot
// past font_count is an empty record ready to be filled.
FontRecord* alloc_records(GenHandle* h, int capacity) {
    void* block = gen_alloc(h, sizeof(FontRecord) * size_t(capacity));
    if (!block) return nullptr;
    FontRecord* records = static_cast<FontRecord*>(block);
    // Placement-new makes every slot a live record, so later code can move-assign into slots past
    // font_count.
    for (int i = 0; i < capacity; i++) new (&records[i]) FontRecord();
    return records;
}

void destroy_records(GenHandle* h, FontRecord* records, int capacity) {
    // Every slot up to the capacity is destroyed, not only the first font_count, because all of
    // them were constructed.
    for (int i = 0; i < capacity; i++) records[i].~FontRecord();
    gen_free(h, records);
}

void copy_core_metrics(FontRecord* r, const FontCoreMetrics& c) {
    *r = FontRecord();
    r->name = c.name;
    r->encoding = c.encoding;
    r->flags = c.flags;
    r->font_type = FONT_TYPE1;
    r->encoding_scheme = c.encoding_scheme;
    r->cid_ordering = FONT_NO_CID_ORDERING;
    r->italic_angle = c.italic_angle;
    r->fixed_pitch = c.fixed_pitch;
    for (int i = 0; i < 4; i++) r->bbox[i] = c.bbox[i];
    r->underline_position = c.underline_position;
    r->underline_thickness = c.underline_thickness;
    r->cap_height = c.cap_height;
    r->x_height = c.x_height;
    r->ascender = c.ascender;
    r->descender = c.descender;
    r->stem_v = c.stem_v;
    r->stem_h = c.stem_h;
    memcpy(r->widths, c.widths, sizeof r->widths);
}

// The text state that holds the current font.
const TextState* current_text_state(GenHandle* h) {
    if (!gen_valid(h)) return nullptr;
    // Each save level has its own text state, so the font read here is the one of the current
    // gstate_level.
    const TextState& ts = h->draw.textstate[h->draw.gstate_level];
    if (h->font.font_count == 0 || ts.font == -1) gen_error(h, GEN_ERR_STATE, "no font set");
    return &ts;
}

}  // namespace

FontRecord::FontRecord() = default;
FontRecord::FontRecord(FontRecord&& other) noexcept = default;
FontRecord& FontRecord::operator=(FontRecord&& other) noexcept = default;
FontRecord::~FontRecord() = default;

const EncodingVector* font_builtin_encoding(int slot) {
    // A function-local static, so it is built once, on the first call.
    static const EncodingVector builtins[FONT_BUILTIN_ENCODING_COUNT] = {
        make_builtin(font_builtin_encodings[0]),
        make_builtin(font_builtin_encodings[1]),
        make_builtin(font_builtin_encodings[2]),
    };
    if (slot < 0 || slot >= FONT_BUILTIN_ENCODING_COUNT) return nullptr;
    return &builtins[slot];
}

void font_init_table(GenHandle* h) {
    // Freeing first lets init run again without leaking the old table.
    font_free_all(h);
    h->font.fonts = alloc_records(h, FONT_INITIAL_CAPACITY);
    // On a failed allocation the capacity stays 0, and font_grow_table then starts at
    // FONT_INITIAL_CAPACITY.
    h->font.font_capacity = h->font.fonts ? FONT_INITIAL_CAPACITY : 0;
    h->font.font_count = 0;
    // The built-in slots point at constants that are never written through.
    for (int slot = 0; slot < FONT_BUILTIN_ENCODING_COUNT; slot++)
        h->font.encodings[slot] = const_cast<EncodingVector*>(font_builtin_encoding(slot));
    // Null slots end the search in find_encoding_slot, which stops at the first empty slot.
    for (int slot = FONT_BUILTIN_ENCODING_COUNT; slot < FONT_ENCODING_SLOTS; slot++) h->font.encodings[slot] = nullptr;
}

bool font_grow_table(GenHandle* h) {
    // Doubles the capacity, for example 16 to 32. A capacity of 0 becomes FONT_INITIAL_CAPACITY.
    int capacity = h->font.font_capacity > 0 ? h->font.font_capacity * 2 : FONT_INITIAL_CAPACITY;
    FontRecord* records = alloc_records(h, capacity);
    if (!records) return false;
    // All old slots, filled or empty, are moved into the already-constructed slots of the new
    // block before the old block is destroyed.
    for (int i = 0; i < h->font.font_capacity; i++) records[i] = std::move(h->font.fonts[i]);
    if (h->font.fonts) destroy_records(h, h->font.fonts, h->font.font_capacity);
    h->font.fonts = records;
    h->font.font_capacity = capacity;
    return true;
}

void font_record_defaults(FontRecord* r) {
    r->name.clear();
    r->encoding = FONT_ENCODING_BUILTIN;
    r->used_on_page = 0;
    r->flags = 0;
    r->font_type = FONT_TYPE1;
    r->alt_name.clear();
    r->base_font.clear();
    r->encoding_scheme.clear();
    r->cid_ordering = FONT_NO_CID_ORDERING;
    r->italic_angle = 0;
    r->fixed_pitch = 0;
    const float bbox[4] = {-50, -200, 1000, 900};
    for (int i = 0; i < 4; i++) r->bbox[i] = bbox[i];
    r->underline_position = -100;
    r->underline_thickness = 50;
    r->cap_height = 700;
    r->x_height = 0;
    r->ascender = 800;
    r->descender = -200;
    r->stem_v = 0;
    r->stem_h = 0;
    r->char_metrics_count = 0;
    // Swapping with an empty vector releases the storage, which clear() would keep.
    std::vector<AfmCharMetric>().swap(r->char_metrics);
    std::vector<AfmTrackKern>().swap(r->track_kerns);
    r->kern_pairs = AfmKernPairs();
    std::vector<AfmComposite>().swap(r->composites);
    std::vector<uint8_t>().swap(r->font_data);
    r->cff_offset = 0;
    r->cff_length = 0;
}

int font_core_metrics(GenHandle*, FontRecord* record, const char* name, int encoding) {
    int index = font_core_find(name, encoding);
    if (index < 0) return 0;
    copy_core_metrics(record, *font_core_entry(index));
    return 1;
}

void font_free_record(GenHandle*, FontRecord* record) {
    // Assigning a fresh record destroys the old contents, including host_tables and font_data.
    if (record) *record = FontRecord();
}

void font_free_encoding(GenHandle* h, EncodingVector* v) {
    if (!v) return;
    // Every pointer is returned to the handle's allocator. The built-in vectors never reach this,
    // because font_free_all starts past the built-in slots.
    gen_free(h, const_cast<char*>(v->name));
    gen_free(h, const_cast<char*>(v->pdf_name));
    gen_free(h, const_cast<uint16_t*>(v->unicode));
    for (const char* glyph : v->glyph_names) gen_free(h, const_cast<char*>(glyph));
    v->~EncodingVector();
    gen_free(h, v);
}

void font_free_all(GenHandle* h) {
    wr_merged_clear(h->font.font_merged_objects);
    // Merged objects are cleared even when there is no table.
    if (!h->font.fonts) return;
    destroy_records(h, h->font.fonts, h->font.font_capacity);
    h->font.fonts = nullptr;
    h->font.font_capacity = 0;
    h->font.font_count = 0;
    for (int slot = FONT_BUILTIN_ENCODING_COUNT; slot < FONT_ENCODING_SLOTS; slot++) {
        font_free_encoding(h, h->font.encodings[slot]);
        h->font.encodings[slot] = nullptr;
    }
}

int font_current_index(GenHandle* h) {
    const TextState* ts = current_text_state(h);
    // After the error is reported, the stored index (possibly -1) is still returned.
    return ts ? ts->font : 0;
}

float font_current_size(GenHandle* h) {
    const TextState* ts = current_text_state(h);
    return ts ? ts->font_size : 0;
}

int64_t font_text_width(const FontRecord& record, const char* bytes, size_t count) {
    int64_t width = 0;
    // The unsigned char cast maps byte 0xE9 to widths[233] instead of a negative index. For
    // example, bytes 0x41 0x42 sum widths[65] + widths[66].
    for (size_t i = 0; i < count; i++) width += record.widths[static_cast<unsigned char>(bytes[i])];
    return width;
}
