// hostfont_: loading an installed font by face name, and the characters of
// the CJK fonts among them.
#include <cmath>
#include <cstring>
#include <new>
#include <strings.h>

#include "pdfgen/fonts/agl.h"
#include "pdfgen/fonts/font_writer.h"
#include "pdfgen/fonts/hostfont.h"
#include "pdfgen/handle.h"
#include "platform/host_fonts.h"
#include "platform/text.h"

namespace {

// A 31-character name still leaves a terminating zero in the 32-byte face_name field, because
// memcpy copies only strlen bytes into the zeroed array.
constexpr size_t FACE_NAME_LIMIT = 31;
constexpr uint32_t FLAG_SYMBOLIC = 0x4;

// Big-endian reads of font data: the bytes 0x12 0x34 give 0x1234.
uint16_t be16(const uint8_t* p) { return uint16_t(p[0] << 8 | p[1]); }

uint32_t be32(const uint8_t* p) { return uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | p[3]; }

// Packs a four-character table tag into the big-endian number that dc.data looks tables up by. The
// code calls dc.data with tag 0 to address the whole font's bytes.
uint32_t tag_of(const char* tag) {
    return uint32_t(uint8_t(tag[0])) << 24 | uint32_t(uint8_t(tag[1])) << 16 | uint32_t(uint8_t(tag[2])) << 8 |
           uint8_t(tag[3]);
}

// Why a table that the metrics need could not be read, as the font's
// directory tells: missing, lying outside the font's bytes, or too short.
std::string table_problem(HostFontDc& dc, const HostFontTables* t, const char* tag) {
    // The size of the whole font; when it is negative, the bounds test below is skipped.
    const long size = dc.data(0, 0, nullptr, 0);
    for (const HostFontDirEntry& entry : t->directory) {
        if (memcmp(entry.tag, tag, 4) != 0) continue;
        // The offset is tested first so that size - offset cannot wrap. For example, offset 100
        // and length 50 in a 120-byte font give 50 > 20, so the table lies outside.
        if (size >= 0 && (entry.offset > uint64_t(size) || entry.length > uint64_t(size) - entry.offset))
            return std::string("its ") + tag + " table (" + std::to_string(entry.length) + " bytes at offset " +
                   std::to_string(entry.offset) + ") lies outside its " + std::to_string(size) + " bytes";
        return std::string("its ") + tag + " table is damaged";
    }
    return std::string("it has no ") + tag + " table";
}

// Reports a table the metrics need that could not be read; returns `read`.
bool required_table(GenHandle* h, HostFontDc& dc, const HostFontTables* t, const char* tag, bool read) {
    // Returning `read` lets these calls chain with &&, so only the first table that fails is
    // reported.
    if (!read) gen_error(h, GEN_ERR_IO, ("the installed font is damaged: " + table_problem(dc, t, tag)).c_str());
    return read;
}

// `count` bytes of a table from `offset`; false when the table has no such bytes.
bool read_at(HostFontDc& dc, const char* tag, uint32_t offset, size_t count, std::vector<uint8_t>* out) {
    // The buffer is sized and zeroed before the read. The read succeeds only when exactly count
    // bytes come back; otherwise it returns false.
    out->assign(count, 0);
    return dc.data(tag_of(tag), offset, out->data(), count) == long(count);
}

// The whole table; false when the font has none.
bool read_whole(HostFontDc& dc, const char* tag, std::vector<uint8_t>* out) {
    // A null buffer asks only for the table's size; a negative size means the table is absent.
    long size = dc.data(tag_of(tag), 0, nullptr, 0);
    return size >= 0 && read_at(dc, tag, 0, size_t(size), out);
}

// Big-endian fields taken in order from a table's bytes; reads past the end give 0.
class Fields {
public:
    explicit Fields(const std::vector<uint8_t>& bytes, size_t at = 0) : bytes_(bytes), at_(at) {}
    uint16_t u16() {
        if (!has(2)) return 0;
        at_ += 2;
        return be16(&bytes_[at_ - 2]);
    }
    int16_t i16() { return int16_t(u16()); }
    uint32_t u32() {
        if (!has(4)) return 0;
        at_ += 4;
        return be32(&bytes_[at_ - 4]);
    }
    // Leaves the destination untouched when fewer than count bytes remain.
    void bytes(void* out, size_t count) {
        if (!has(count)) return;
        memcpy(out, &bytes_[at_], count);
        at_ += count;
    }
    // at_ is tested against the size first, so the subtraction cannot wrap.
    bool has(size_t count) const { return at_ <= bytes_.size() && count <= bytes_.size() - at_; }

private:
    const std::vector<uint8_t>& bytes_;
    size_t at_;
};

// A small table record from the handle's allocator, kept in its slot.
template <class T> bool new_record(GenHandle* h, GenPtr<T>* slot) {
    *slot = gen_make<T>(h);
    // False when the handle's allocator gave no record.
    return *slot != nullptr;
}

int scale(const HostFontTables* t, double v) {
    // Converts font units to 1/1000 em, rounding half away from zero. At 2048 units per em, 1434
    // gives 700.2 and becomes 700, and -205 gives -100.1 and becomes -100. units_per_em is never 0
    // here, because hostfont_read_head refuses it and fill_record runs only after head was read.
    double x = v * 1000.0 / t->head->units_per_em;
    return int(x < 0 ? std::ceil(x - 0.5) : std::floor(x + 0.5));
}

// As in the TrueType reader: the standard symbolic names keep their fonts
// symbolic, whatever their Microsoft subtable claims.
bool is_standard_symbolic_name(const char* name) {
    // Compared without regard to case, so SYMBOL matches too.
    return strcasecmp(name, "Symbol") == 0 || strcasecmp(name, "ZapfDingbats") == 0;
}

bool is_cjk_charset(int charset) {
    // The four multibyte CJK character sets; any other charset gives a font that is not CJK.
    return charset == platform::kCharsetShiftJis || charset == platform::kCharsetHangeul ||
           charset == platform::kCharsetGb2312 || charset == platform::kCharsetBig5;
}

// The format-4 subtable at `offset` of the cmap table.
bool read_cmap4_subtable(GenHandle* h, HostFontDc& dc, HostFontTables* t, uint32_t offset, uint16_t encoding_id) {
    std::vector<uint8_t> header;
    if (!read_at(dc, "cmap", offset, 14, &header)) return false;
    Fields f(header);
    // Only the first four header fields are read here. searchRange, entrySelector and rangeShift
    // come from the same Fields after the record is allocated.
    uint16_t format = f.u16(), length = f.u16(), language = f.u16(), seg_count_x2 = f.u16();
    // Only format 4 with at least one segment is accepted; a segCountX2 of 1 gives 0 segments and
    // is refused.
    if (format != 4 || seg_count_x2 / 2 == 0) return false;
    size_t seg_count = seg_count_x2 / 2;
    std::vector<uint8_t> arrays;
    // Reads the four arrays of seg_count words plus the 2-byte pad after the end codes; 3 segments
    // read 26 bytes.
    if (!read_at(dc, "cmap", offset + 14, seg_count * 8 + 2, &arrays)) return false;
    t->cmap4 = gen_make<TtfCmap4>(h, h);
    if (!t->cmap4) return false;
    TtfCmap4* c = t->cmap4.get();
    c->encoding_id = encoding_id;
    c->format = format;
    c->length = length;
    c->language = language;
    c->seg_count_x2 = seg_count_x2;
    c->search_range = f.u16();
    c->entry_selector = f.u16();
    c->range_shift = f.u16();
    GenVec<uint16_t>* lists[] = {&c->end_codes, &c->start_codes, &c->id_deltas, &c->id_range_offsets};
    for (size_t list = 0; list < 4; list++) {
        // With 3 segments, the end codes start at byte 0, the start codes at 8, the deltas at 14
        // and the range offsets at 20. Every list after the first is shifted by the pad.
        size_t base = list * 2 * seg_count + (list > 0 ? 2 : 0);  // the reserved pad after the end codes
        lists[list]->resize(seg_count);
        for (size_t i = 0; i < seg_count; i++) (*lists[list])[i] = be16(&arrays[base + 2 * i]);
    }
    // The words left for the glyph-id array after the 16 bytes of header and pad and the 8 bytes
    // per segment: length 100 with 3 segments gives (100 - 16 - 24) / 2 = 30 ids.
    int count = (int(length) - 16 - 8 * int(seg_count)) / 2;
    c->glyph_id_count = 0;
    // A length too small to hold any id is accepted with an empty glyph array; lookups that need
    // the array then give glyph 0.
    if (count < 1) return true;
    std::vector<uint8_t> ids;
    // The ids start right after the range offsets, at offset + 16 + 8 * seg_count.
    if (!read_at(dc, "cmap", offset + 16 + uint32_t(seg_count) * 8, size_t(count) * 2, &ids)) return false;
    c->glyph_id_count = count;
    c->glyph_ids.resize(size_t(count));
    for (int i = 0; i < count; i++) c->glyph_ids[size_t(i)] = be16(&ids[2 * size_t(i)]);
    return true;
}

void fill_metrics(FontRecord* font, const HostFontTables* t) {
    // A missing OS/2 or post table is replaced by a default-constructed record rather than
    // dereferenced.
    const TtfOs2 os2 = t->os2 ? *t->os2 : TtfOs2();
    const TtfPost post = t->post ? *t->post : TtfPost();
    const float k = 0.015384615f;
    float weight = float(os2.us_weight_class) * k;
    // stem_v grows with the square of the weight class. A weight of 400 gives 6.15, squared 37.9,
    // plus 50, truncated to 87; a weight of 700 gives 165, which font_compute_flags treats as
    // force bold.
    font->stem_v = int(weight * weight + 50.0f);
    font->italic_angle = post.italic_angle;
    font->fixed_pitch = int32_t(post.is_fixed_pitch);
    // head is always present here, because hostfont_read_tables fails without it and fill_record
    // is not reached.
    font->bbox[0] = float(scale(t, t->head->x_min));
    font->bbox[1] = float(scale(t, t->head->y_min));
    font->bbox[2] = float(scale(t, t->head->x_max));
    font->bbox[3] = float(scale(t, t->head->y_max));
    font->underline_position = scale(t, post.underline_position);
    font->underline_thickness = scale(t, post.underline_thickness);
    font->cap_height = os2.s_cap_height != 0 ? scale(t, os2.s_cap_height) : 666;
    font->x_height = scale(t, os2.sx_height);
    font->ascender = scale(t, os2.s_typo_ascender);
    font->descender = scale(t, os2.s_typo_descender);
}

// The "CFF " table of an OpenType font with CFF outlines, inside font_data.
bool locate_cff(FontRecord* font, const HostFontTables* t) {
    int index = hostfont_find_table(t, "CFF ");
    if (index < 0) return false;
    const HostFontDirEntry& e = t->directory[size_t(index)];
    // The sum is taken in 64 bits so that a large offset plus length cannot wrap past the size
    // test.
    if (uint64_t(e.offset) + e.length > font->font_data.size()) return false;
    font->cff_offset = e.offset;
    font->cff_length = e.length;
    return true;
}

// Everything after the tables are read; false refuses the font.
bool fill_record(GenHandle* h, const char* face_name, FontRecord* font, HostFontTables* t) {
    // The sfnt version read by hostfont_read_tables. A CFF font must have its CFF table inside
    // font_data, or the font is refused.
    if (t->sfnt_version == 0x4F54544F) {
        // CFF outlines: written as such, never as TrueType.
        font->font_type = FONT_OPENTYPE;
        if (!locate_cff(font, t)) return false;
    } else {
        font->font_type = FONT_TRUETYPE;
    }
    font->char_metrics_count = 256;
    // Without a kept format-4 subtable no glyph or width can be found, so the font is refused.
    if (!t->cmap4) return false;
    // Encoding ID 0 under platform 3 is the symbol subtable. Symbolic fonts keep their built-in
    // encoding; all others use encoding slot 0.
    bool symbolic = t->cmap4->encoding_id == 0 || is_standard_symbolic_name(face_name);
    if (symbolic) font->flags |= FLAG_SYMBOLIC;
    font->encoding = symbolic ? FONT_ENCODING_BUILTIN : 0;
    font->name = hostfont_strdup(face_name);
    const HostFontNames* names = t->names.get();
    // The alternative name prefers name ID 6 and falls back to name ID 4.
    if (names && names->present[6])
        font->alt_name = names->text[6];
    else if (names && names->present[4])
        font->alt_name = names->text[4];
    // A simple font is written under the name that readers find its face by,
    // with the style they choose a stand-in by when they do not; a CJK font
    // keeps the name asked for, next to the character collection readers go by.
    if (!font->is_cjk)
        font->base_font = ttf_installed_base_font(face_name, names && names->present[6] ? names->text[6] : "");
    // Style and standard-name flags are ORed into flags that may already hold SYMBOLIC.
    font->flags |= ttf_style_flags(t->os2.get(), *t->head) | ttf_standard_name_flags(face_name);
    fill_metrics(font, t);
    font->encoding_scheme = symbolic ? "FontSpecific" : "AdobeStandardEncoding";
    const uint16_t* unicode = nullptr;
    if (!symbolic) {
        EncodingVector* v = h->font.encodings[font->encoding];
        if (!v) return false;
        // The Unicode values of an encoding's glyph names are worked out once and cached on the
        // shared vector, so later fonts with the same encoding reuse the table.
        if (!v->unicode) {
            uint16_t* table = static_cast<uint16_t*>(gen_alloc(h, 256 * sizeof(uint16_t)));
            if (!table) return false;
            for (int code = 0; code < 256; code++) table[code] = agl_unicode_for_name(v->glyph_names[code]);
            v->unicode = table;
        }
        unicode = v->unicode;
    }
    // A symbolic font looks code i up at the high byte of usFirstCharIndex plus i: a first char of
    // 0xF020 gives base 0xF000, so code 0x41 uses 0xF041. Without an OS/2 table the base is 0.
    int base = t->os2 ? t->os2->us_first_char_index & 0xFF00 : 0;
    for (int i = 0; i < 256; i++) {
        int code = symbolic ? base + i : unicode[i];
        // A code with no glyph maps to glyph 0 and gets that glyph's width.
        font->widths[i] = hostfont_glyph_width(t, hostfont_cmap4_glyph(t, code));
    }
    return true;
}

// The code written for the text's character at p (a lead and a trail byte
// make one code), and the character's length. A font that is not embedded
// reaches its glyphs through the predefined CMap of its code page: a
// character that CMap has no CID for would show as a blank or a box, so it
// is written and measured as '?'.
uint32_t code_at(const FontRecord& font, const unsigned char* p, size_t left, size_t* length) {
    *length = hostfont_char_length(font, p, left);
    uint32_t code = *length == 2 ? uint32_t(p[0]) << 8 | p[1] : p[0];
    if (!font.embed && font.is_cjk && hostfont_code_cid(font.charset, code) < 0) return '?';
    return code;
}

int32_t unicode_of(FontRecord& font, uint32_t code) {
    HostFontTables* t = font.host_tables.get();
    // Each code is converted only once; later calls, for widths or for shown text, read the cache.
    auto known = t->code_unicode.find(code);
    if (known != t->code_unicode.end()) return known->second;
    unsigned char bytes[2] = {uint8_t(code >> 8), uint8_t(code)};
    int codepage = platform::host_charset_codepage(font.charset);
    // A code above 0xFF is a lead byte plus a trail byte and is converted as two bytes; a one-byte
    // code passes only its low byte.
    int32_t unicode = int32_t(code > 0xFF ? platform::codepage_char_to_unicode(codepage, bytes, 2)
                                          : platform::codepage_char_to_unicode(codepage, bytes + 1, 1));
    t->code_unicode[code] = unicode;
    return unicode;
}

void set_glyph_bit(FontGlyphSet& set, int glyph) {
    // Glyphs outside the set's range are ignored. For example, glyph 10 sets bit 2 of byte 1.
    if (glyph >= 0 && uint32_t(glyph) < set.count) set.bits[size_t(glyph) / 8] |= uint8_t(1u << (glyph % 8));
}

}  // namespace

FontGlyphSet hostfont_new_bitset(unsigned n) {
    FontGlyphSet set;
    set.count = n;
    // Rounded up to whole bytes: 10 glyphs take 2 bytes.
    set.bits.assign((size_t(n) + 7) / 8, 0);
    return set;
}

int hostfont_load_font(GenHandle* h, FontRecord* font, const char* face_name, int) {
    if (!hostfont_read_font(h, face_name, font)) return 0;
    // Flags are computed after reading so that they are ORed into those fill_record has already
    // set.
    font_compute_flags(h, font);
    return 1;
}

int hostfont_read_font(GenHandle* h, const char* face_name, FontRecord* font) {
    // Names longer than FACE_NAME_LIMIT are refused before any font is selected, since the name is
    // copied into the 32-byte face_name field.
    if (!gen_valid(h) || !font || !face_name || strlen(face_name) > FACE_NAME_LIMIT) return 0;
    HostFontDc dc;
    if (!dc.select(face_name, false, false)) {
        gen_error(h, GEN_ERR_VALUE, "no installed font has this name");
        return 0;
    }
    // Symbol and ZapfDingbats get the symbol charset, whatever the installed font reports.
    font->charset = uint8_t(is_standard_symbolic_name(face_name) ? platform::kCharsetSymbol : dc.charset());
    font->is_cjk = is_cjk_charset(font->charset) ? 1 : 0;
    font->host_tables = std::make_unique<HostFontTables>();
    HostFontTables* t = font->host_tables.get();
    memcpy(t->face_name, face_name, strlen(face_name));
    font_record_defaults(font);
    bool ok;
    // Allocations in the reads may throw bad_alloc. It becomes a memory error and goes through the
    // same cleanup as any other failure.
    try {
        ok = hostfont_get_data(dc, font);
        if (!ok) gen_error(h, GEN_ERR_IO, "the installed font's file cannot be read");
        // If the data cannot be read, no tables are read either. fill_record needs the cmap, head
        // and hmtx that hostfont_read_tables fills in.
        ok = ok && hostfont_read_tables(h, dc, t) && fill_record(h, face_name, font, t);
    } catch (const std::bad_alloc&) {
        gen_error(h, GEN_ERR_MEMORY, " ");
        ok = false;
    }
    if (!ok) {
        // On failure, the record's contents are freed, including the tables created above.
        font_free_record(h, font);
        return 0;
    }
    return 1;
}

int hostfont_get_data(HostFontDc& dc, FontRecord* font) {
    long size = dc.data(0, 0, nullptr, 0);
    // A failed size query or a size below 10 bytes is refused before anything is allocated.
    if (size < 10) return 0;
    font->font_data.resize(size_t(size));
    bool ok = dc.data(0, 0, font->font_data.data(), font->font_data.size()) == size;
    const uint8_t* p = font->font_data.data();
    // The first four bytes must match one of the two accepted sfnt versions. On failure the
    // buffer's memory is released, not just cleared, by swapping it with an empty vector.
    ok = ok && (memcmp(p, "\x00\x01\x00\x00", 4) == 0 || memcmp(p, "OTTO", 4) == 0);
    if (!ok) std::vector<uint8_t>().swap(font->font_data);
    return ok;
}

int hostfont_read_tables(GenHandle* h, HostFontDc& dc, HostFontTables* t) {
    std::vector<uint8_t> header(12);
    // The 12-byte offset table: version, table count and the three search fields.
    if (dc.data(0, 0, header.data(), 12) != 12) return 0;
    Fields f(header);
    t->sfnt_version = f.u32();
    t->num_tables = f.u16();
    t->search_range = f.u16();
    t->entry_selector = f.u16();
    t->range_shift = f.u16();
    // Each directory entry is 16 bytes, read from the whole font starting at offset 12; 0 tables
    // give an empty directory.
    std::vector<uint8_t> dir(size_t(t->num_tables) * 16);
    if (dc.data(0, 12, dir.data(), dir.size()) != long(dir.size())) return 0;
    t->directory.resize(t->num_tables);
    for (size_t i = 0; i < t->directory.size(); i++) {
        const uint8_t* e = &dir[16 * i];
        HostFontDirEntry& entry = t->directory[i];
        memcpy(entry.tag, e, 4);
        entry.checksum = be32(e + 4);
        entry.offset = be32(e + 8);
        entry.length = be32(e + 12);
    }
    // The cmap result is not checked here; fill_record refuses the font when no format-4 subtable
    // was kept.
    hostfont_read_cmap(h, dc, t);
    // The metrics every width and scaled value comes from are required.
    bool metrics = required_table(h, dc, t, "head", hostfont_read_head(h, dc, t)) &&
                   required_table(h, dc, t, "hhea", hostfont_read_hhea(h, dc, t)) &&
                   required_table(h, dc, t, "maxp", hostfont_read_maxp(h, dc, t));
    // Optional tables: a failed read leaves the field empty and does not refuse the font. loca
    // needs head and maxp, so it must come after them.
    hostfont_read_loca(h, dc, t);
    hostfont_read_fpgm(h, dc, t);
    hostfont_read_cvt(h, dc, t);
    hostfont_read_prep(h, dc, t);
    // hmtx is read only if the earlier required tables succeeded, and it takes its counts from
    // hhea and maxp.
    metrics = metrics && required_table(h, dc, t, "hmtx", hostfont_read_hmtx(h, dc, t));
    hostfont_read_name(h, dc, t);
    hostfont_read_post(h, dc, t);
    hostfont_read_os2(h, dc, t);
    return metrics;
}

int hostfont_read_cmap(GenHandle* h, HostFontDc& dc, HostFontTables* t) {
    std::vector<uint8_t> header;
    if (!read_at(dc, "cmap", 0, 4, &header)) return 0;
    // numTables is at offset 2, after the version.
    uint16_t count = be16(&header[2]);
    // More than 32 encoding records, that is more than 256 bytes, are refused.
    if (size_t(count) * 8 > 256) return 0;
    std::vector<uint8_t> records;
    if (!read_at(dc, "cmap", 4, size_t(count) * 8, &records)) return 0;
    for (uint16_t i = 0; i < count; i++) {
        const uint8_t* r = &records[8 * size_t(i)];
        // Only platform 3 records count, and only the first one is tried. A zero offset or a
        // failed subtable ends the search with 0; later records are not tried.
        if (be16(r) != 3) continue;
        uint32_t offset = be32(r + 4);
        if (offset == 0) return 0;
        if (read_cmap4_subtable(h, dc, t, offset, be16(r + 2))) return 1;
        // Drops the record that read_cmap4_subtable allocated before its glyph-id read failed.
        t->cmap4.reset();
        return 0;
    }
    return 0;
}

int hostfont_read_head(GenHandle* h, HostFontDc& dc, HostFontTables* t) {
    std::vector<uint8_t> bytes;
    // The 54 bytes cover every field of the table read below.
    if (!read_at(dc, "head", 0, 54, &bytes)) return 0;
    Fields f(bytes);
    TtfHead v;
    v.version = f.u32();
    v.font_revision = f.u32();
    v.checksum_adjustment = f.u32();
    v.magic_number = f.u32();
    v.flags = f.u16();
    v.units_per_em = f.u16();
    v.created = int64_t(uint64_t(f.u32()) << 32 | f.u32());
    v.modified = int64_t(uint64_t(f.u32()) << 32 | f.u32());
    v.x_min = f.i16();
    v.y_min = f.i16();
    v.x_max = f.i16();
    v.y_max = f.i16();
    v.mac_style = f.u16();
    v.lowest_rec_ppem = f.u16();
    v.font_direction_hint = f.i16();
    v.index_to_loc_format = f.i16();
    v.glyph_data_format = f.i16();
    // Every scaled value divides by unitsPerEm.
    if (v.units_per_em == 0 || !new_record(h, &t->head)) return 0;
    *t->head = v;
    return 1;
}

int hostfont_read_hhea(GenHandle* h, HostFontDc& dc, HostFontTables* t) {
    std::vector<uint8_t> bytes;
    // The record is allocated before parsing, so it stays set even if the fields read as 0.
    if (!read_at(dc, "hhea", 0, 36, &bytes) || !new_record(h, &t->hhea)) return 0;
    Fields f(bytes);
    TtfHhea& v = *t->hhea;
    v.version = f.u32();
    v.ascender = f.i16();
    v.descender = f.i16();
    v.line_gap = f.i16();
    v.advance_width_max = f.u16();
    v.min_left_side_bearing = f.i16();
    v.min_right_side_bearing = f.i16();
    v.x_max_extent = f.i16();
    v.caret_slope_rise = f.i16();
    v.caret_slope_run = f.i16();
    v.caret_offset = f.i16();
    for (int16_t& r : v.reserved) r = f.i16();
    v.metric_data_format = f.i16();
    v.number_of_hmetrics = f.u16();
    return 1;
}

// The 32-byte table of version 1.0; a CFF font's version 0.5 holds numGlyphs only.
int hostfont_read_maxp(GenHandle* h, HostFontDc& dc, HostFontTables* t) {
    std::vector<uint8_t> bytes;
    if (!read_at(dc, "maxp", 0, 6, &bytes)) return 0;
    uint32_t version = be32(bytes.data());
    if (version >= 0x00010000 && !read_at(dc, "maxp", 0, 32, &bytes)) return 0;
    if (!new_record(h, &t->maxp)) return 0;
    Fields f(bytes);
    TtfMaxp& v = *t->maxp;
    v.version = f.u32();
    v.num_glyphs = f.u16();
    // A version below 1.0 stops after numGlyphs; the other fields are not assigned.
    if (version < 0x00010000) return 1;
    // The 13 remaining fields in table order, filling bytes 6 through 31.
    uint16_t* rest[] = {&v.max_points,
                        &v.max_contours,
                        &v.max_composite_points,
                        &v.max_composite_contours,
                        &v.max_zones,
                        &v.max_twilight_points,
                        &v.max_storage,
                        &v.max_function_defs,
                        &v.max_instruction_defs,
                        &v.max_stack_elements,
                        &v.max_size_of_instructions,
                        &v.max_component_elements,
                        &v.max_component_depth};
    for (uint16_t* field : rest) *field = f.u16();
    return 1;
}

int hostfont_read_loca(GenHandle*, HostFontDc& dc, HostFontTables* t) {
    if (!t->head || !t->maxp) return 0;
    size_t entries = size_t(t->maxp->num_glyphs) + 1;
    bool long_offsets = t->head->index_to_loc_format != 0;
    std::vector<uint8_t> bytes;
    // num_glyphs + 1 entries, so that the end of the last glyph is known.
    if (!read_at(dc, "loca", 0, entries * (long_offsets ? 4 : 2), &bytes)) return 0;
    t->loca.resize(entries);
    for (size_t i = 0; i < entries; i++)
        t->loca[i] = long_offsets ? be32(&bytes[4 * i]) : uint32_t(be16(&bytes[2 * i])) * 2;
    // The offsets are now held in long form, so the format field is set to match, whatever the
    // font stored.
    t->head->index_to_loc_format = 1;
    return 1;
}

int hostfont_read_fpgm(GenHandle*, HostFontDc& dc, HostFontTables* t) {
    return hostfont_find_table(t, "fpgm") >= 0 && read_whole(dc, "fpgm", &t->fpgm);
}

int hostfont_read_cvt(GenHandle*, HostFontDc& dc, HostFontTables* t) {
    if (hostfont_find_table(t, "cvt ") < 0 || !read_whole(dc, "cvt ", &t->cvt)) return 0;
    // Drops an odd trailing byte so the size is a whole number of 16-bit entries: 7 bytes keep 6.
    t->cvt.resize(t->cvt.size() / 2 * 2);
    return 1;
}

int hostfont_read_prep(GenHandle*, HostFontDc& dc, HostFontTables* t) {
    return hostfont_find_table(t, "prep") >= 0 && read_whole(dc, "prep", &t->prep);
}

int hostfont_read_hmtx(GenHandle* h, HostFontDc& dc, HostFontTables* t) {
    if (!t->hhea || !t->maxp) return 0;
    size_t metrics = t->hhea->number_of_hmetrics;
    // numberOfHMetrics must lie between 1 and numGlyphs: 0 leaves no advance width, and a larger
    // count would make num_glyphs - metrics wrap below.
    if (metrics == 0 || metrics > t->maxp->num_glyphs) return 0;
    std::vector<uint8_t> bytes;
    if (!read_at(dc, "hmtx", 0, metrics * 4, &bytes) || !new_record(h, &t->hmtx)) return 0;
    t->hmtx->metrics.resize(metrics);
    for (size_t i = 0; i < metrics; i++) {
        t->hmtx->metrics[i].advance_width = be16(&bytes[4 * i]);
        t->hmtx->metrics[i].left_side_bearing = int16_t(be16(&bytes[4 * i + 2]));
    }
    // The side bearings of the other glyphs, as far as the table holds them.
    long rest = dc.data(tag_of("hmtx"), uint32_t(metrics * 4), nullptr, 0);
    // The bearing count is limited both by the glyphs after the long metrics and by the whole
    // words the table holds there: 10 glyphs, 4 metrics and 8 bytes left give min(6, 4) = 4.
    size_t extra = std::min(size_t(t->maxp->num_glyphs) - metrics, size_t(rest > 0 ? rest : 0) / 2);
    // If the bearings cannot be read, the long metrics are kept and the read still succeeds.
    if (extra > 0 && read_at(dc, "hmtx", uint32_t(metrics * 4), extra * 2, &bytes)) {
        t->hmtx->left_side_bearings.resize(extra);
        for (size_t i = 0; i < extra; i++) t->hmtx->left_side_bearings[i] = int16_t(be16(&bytes[2 * i]));
    }
    return 1;
}

int hostfont_read_name(GenHandle* h, HostFontDc& dc, HostFontTables* t) {
    std::vector<uint8_t> header;
    if (!read_at(dc, "name", 0, 6, &header) || !new_record(h, &t->names)) return 0;
    // count is the number of 12-byte name records after the 6-byte header; string_offset is where
    // their strings begin.
    uint16_t count = be16(&header[2]), string_offset = be16(&header[4]);
    HostFontNames& names = *t->names;
    for (uint16_t i = 0; i < count; i++) {
        std::vector<uint8_t> record;
        if (!read_at(dc, "name", 6 + 12 * uint32_t(i), 12, &record)) return 0;
        Fields f(record);
        uint16_t platform = f.u16(), encoding = f.u16(), language = f.u16(), id = f.u16(), length = f.u16(),
                 offset = f.u16();
        (void)encoding;
        // Only name IDs 0 to 6 are kept, and the first accepted record for an ID wins.
        if (id >= 7 || names.present[id]) continue;
        // Platform 3 records are accepted only with language 0x409; platform 1 records are
        // accepted in any language.
        if (!(platform == 3 && language == 0x409) && platform != 1) continue;
        std::vector<uint8_t> bytes;
        // String offsets are relative to string_offset. A failed record or string read stops the
        // loop with 0, but the names found so far stay present.
        if (!read_at(dc, "name", uint32_t(string_offset) + offset, length, &bytes)) return 0;
        std::string text;
        // Platform 3 strings are 16-bit big-endian, and only the low byte of each unit is kept: 00
        // 41 00 72 gives Ar, and an odd trailing byte is dropped.
        if (platform == 3)
            for (size_t k = 0; k + 1 < bytes.size(); k += 2) text += char(bytes[k + 1]);
        else
            text.assign(bytes.begin(), bytes.end());
        // The text stops at its first NUL byte.
        names.text[id] = text.substr(0, text.find('\0'));
        names.present[id] = true;
    }
    return 1;
}

int hostfont_read_post(GenHandle* h, HostFontDc& dc, HostFontTables* t) {
    std::vector<uint8_t> bytes;
    if (!read_at(dc, "post", 0, 32, &bytes) || !new_record(h, &t->post)) return 0;
    Fields f(bytes);
    TtfPost& v = *t->post;
    v.version = f.u32();
    // italicAngle is 16.16 fixed point: 0xFFF48000 reads as -753664, which gives -11.5.
    v.italic_angle = float(int32_t(f.u32()) / 65536.0);
    v.underline_position = f.i16();
    v.underline_thickness = f.i16();
    v.is_fixed_pitch = f.u32();
    v.min_mem_type42 = f.u32();
    v.max_mem_type42 = f.u32();
    v.min_mem_type1 = f.u32();
    v.max_mem_type1 = f.u32();
    return 1;
}

// The table as its version lays it out, the fields beyond its end 0.
int hostfont_read_os2(GenHandle* h, HostFontDc& dc, HostFontTables* t) {
    std::vector<uint8_t> bytes;
    // At least the 2-byte version is needed. Fields past the end of a shorter table read as 0
    // through Fields.
    if (!read_whole(dc, "OS/2", &bytes) || bytes.size() < 2 || !new_record(h, &t->os2)) return 0;
    Fields f(bytes);
    TtfOs2& v = *t->os2;
    v.version = f.u16();
    v.x_avg_char_width = f.i16();
    v.us_weight_class = f.u16();
    v.us_width_class = f.u16();
    v.fs_type = f.u16();
    int16_t* metrics[] = {&v.y_subscript_x_size,     &v.y_subscript_y_size,     &v.y_subscript_x_offset,
                          &v.y_subscript_y_offset,   &v.y_superscript_x_size,   &v.y_superscript_y_size,
                          &v.y_superscript_x_offset, &v.y_superscript_y_offset, &v.y_strikeout_size,
                          &v.y_strikeout_position,   &v.s_family_class};
    for (int16_t* field : metrics) *field = f.i16();
    f.bytes(v.panose, 10);
    for (uint32_t& range : v.ul_unicode_range) range = f.u32();
    f.bytes(v.ach_vend_id, 4);
    v.fs_selection = f.u16();
    v.us_first_char_index = f.u16();
    v.us_last_char_index = f.u16();
    v.s_typo_ascender = f.i16();
    v.s_typo_descender = f.i16();
    v.s_typo_line_gap = f.i16();
    v.us_win_ascent = f.u16();
    v.us_win_descent = f.u16();
    // Fields added in version 1 and version 2 tables are read only when the version has them;
    // otherwise those members are not assigned.
    if (v.version >= 1) {
        v.ul_code_page_range1 = f.u32();
        v.ul_code_page_range2 = f.u32();
    }
    if (v.version >= 2) {
        v.sx_height = f.i16();
        v.s_cap_height = f.i16();
        v.us_default_char = f.u16();
        v.us_break_char = f.u16();
        v.us_max_context = f.u16();
    }
    return 1;
}

int hostfont_cmap4_glyph(const HostFontTables* t, int code) {
    const TtfCmap4* c = t ? t->cmap4.get() : nullptr;
    if (!c || code < 0) return 0;
    size_t seg_count = c->end_codes.size();
    size_t i = 0;
    while (i < seg_count && c->end_codes[i] < code) i++;
    if (i == seg_count || code < c->start_codes[i]) return 0;
    // With no range offset, the glyph is the code plus the delta, modulo 65536: code 0x41 with
    // delta 0xFFE3 gives 0x10024 & 0xFFFF = 0x24.
    if (c->id_range_offsets[i] == 0) return (code + c->id_deltas[i]) & 0xFFFF;
    // The range offset counts bytes from its own slot, and the range-offset array ends seg_count -
    // i words later, where glyph_ids begins. Example: range offset 8, i 1, 3 segments and code
    // start + 2 give 4 + 2 + 1 - 3 = 4.
    int64_t at = c->id_range_offsets[i] / 2 + (code - c->start_codes[i]) + int64_t(i) - int64_t(seg_count);
    if (at < 0 || at >= int64_t(c->glyph_ids.size())) return 0;
    uint16_t value = c->glyph_ids[size_t(at)];
    // A glyph of 0 in the array stays 0; any other value gets the delta added.
    return value == 0 ? 0 : (value + c->id_deltas[i]) & 0xFFFF;
}

int hostfont_glyph_width(const HostFontTables* t, int glyph) {
    if (!t || !t->hmtx || t->hmtx->metrics.empty() || !t->head) return 0;
    // Glyphs beyond the long metrics take the last advance width, and negative glyphs take glyph
    // 0's width.
    size_t index = std::min(size_t(glyph < 0 ? 0 : glyph), t->hmtx->metrics.size() - 1);
    // Integer division truncates: an advance of 1229 at 2048 units per em gives 1229000 / 2048 =
    // 600.
    return int(t->hmtx->metrics[index].advance_width) * 1000 / t->head->units_per_em;
}

int hostfont_find_table(const HostFontTables* t, const char* tag) {
    for (size_t i = 0; i < t->directory.size(); i++)
        if (memcmp(t->directory[i].tag, tag, 4) == 0) return int(i);
    return -1;
}

std::string hostfont_strdup(const char* text) { return text ? std::string(text) : std::string(); }

void hostfont_swap16(void* value) {
    uint8_t* p = static_cast<uint8_t*>(value);
    // Converts the value in place from big-endian to host order.
    uint16_t v = be16(p);
    memcpy(p, &v, 2);
}

void hostfont_swap32(void* value) {
    uint8_t* p = static_cast<uint8_t*>(value);
    uint32_t v = be32(p);
    memcpy(p, &v, 4);
}

size_t hostfont_char_length(const FontRecord& font, const unsigned char* p, size_t left) {
    // A font that is not CJK is measured as single-byte code page 1252 text.
    int codepage = font.is_cjk ? platform::host_charset_codepage(font.charset) : 1252;
    return left == 0 ? 0 : platform::codepage_char_length(codepage, p, left);
}

int64_t hostfont_text_width(GenHandle*, FontRecord& font, const char* text, size_t length) {
    const unsigned char* p = reinterpret_cast<const unsigned char*>(text);
    int64_t width = 0;
    size_t n;
    for (size_t at = 0; at < length; at += n) {
        uint32_t code = code_at(font, p + at, length - at, &n);
        // With host tables, the width comes from the cached code width; without them, from the
        // widths entry for the character's first byte.
        width += font.host_tables ? hostfont_code_width(font, code) : font.widths[p[at]];
    }
    return width;
}

int32_t hostfont_code_width(FontRecord& font, uint32_t code) {
    HostFontTables* t = font.host_tables.get();
    if (!t) return 0;
    auto known = t->code_width.find(code);
    if (known != t->code_width.end()) return known->second;
    // The code goes to Unicode through the code page, then to a glyph through the format-4 cmap,
    // then to its advance width; the result is cached per code.
    int32_t width = hostfont_glyph_width(t, hostfont_cmap4_glyph(t, unicode_of(font, code)));
    t->code_width[code] = width;
    return width;
}

std::string hostfont_show_text(GenHandle*, FontRecord& font, const char* text, size_t length) {
    HostFontTables* t = font.host_tables.get();
    // Without host tables, the text is returned unchanged and nothing is recorded.
    if (!t) return std::string(text, length);
    const unsigned char* p = reinterpret_cast<const unsigned char*>(text);
    std::string shown;
    size_t n;
    for (size_t at = 0; at < length; at += n) {
        uint32_t code = code_at(font, p + at, length - at, &n);
        auto known = t->pair_of_code.find(code);
        uint32_t index;
        // A code seen before reuses its pair. So each distinct code enters glyph_pairs once, in
        // the order it was first shown, and its glyph is marked in glyph_set for the subset.
        if (known != t->pair_of_code.end()) {
            index = known->second;
        } else {
            index = uint32_t(font.glyph_pairs.size());
            int32_t unicode = unicode_of(font, code);
            font.glyph_pairs.push_back({code, uint32_t(unicode)});
            t->pair_of_code[code] = index;
            set_glyph_bit(font.glyph_set, hostfont_cmap4_glyph(t, unicode));
        }
        if (font.embed) {
            // Glyph 0 of the subset is .notdef: pair i is CID i + 1.
            uint32_t cid = index + 1;
            // The CID is written as two bytes, high byte first: pair index 0x12F gives CID 0x130,
            // written as the bytes 0x01 0x30.
            shown += char(cid >> 8);
            shown += char(cid & 0xFF);
        } else {
            // Text in a font that is not embedded keeps the code's bytes, lead byte first; a code
            // that code_at replaced is written as '?'.
            if (code > 0xFF) shown += char(code >> 8);
            shown += char(code & 0xFF);
        }
    }
    return shown;
}
