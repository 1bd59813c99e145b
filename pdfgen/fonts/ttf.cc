// ttf_: reading TrueType and OpenType font programs into font records.
#include "pdfgen/fonts/ttf.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <new>
#include <strings.h>

#include "pdfgen/fonts/agl.h"
#include "pdfgen/fonts/core_metrics.h"
#include "pdfgen/fonts/font_table.h"
#include "pdfgen/fonts/font_writer.h"
#include "platform/host_fonts.h"

namespace {

// Name IDs 4 and 6 are the two entries of ttf_read_name's names array that the record uses: the
// full name is required, and the PostScript name is optional and falls back to the full name.
constexpr int FULL_NAME_ID = 4;
constexpr int POSTSCRIPT_NAME_ID = 6;
constexpr uint16_t WINDOWS_ENGLISH_US = 1033;
constexpr uint32_t FLAG_SYMBOLIC = 0x4;
constexpr size_t FACE_NAME_LIMIT = 31;

// Records why the read failed (the first reason wins) and returns false.
bool failed(TtfReader* r, int code, const char* text) {
    // Only the first failure is kept, so outer callers that fail again after an inner one do not
    // hide the original cause that ttf_fail later reports.
    if (r->error_code == 0) {
        r->error_code = code;
        r->error_text = text;
    }
    return false;
}

// Font data is big-endian: bytes 0x01 0x2C give 0x012C = 300.
uint16_t be16(const uint8_t* p) { return uint16_t(p[0] << 8 | p[1]); }

uint32_t be32(const uint8_t* p) { return uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | p[3]; }

// A glyph lookup that cannot be answered: -1, and the load fails.
int lookup_failed(TtfReader* r, int code, const char* text) {
    failed(r, code, text);
    return -1;
}

// The next count bytes of the window, or nullptr (and a failure) past its end.
const uint8_t* take(TtfReader* r, size_t count) {
    // The check subtracts the cursor from the limit rather than adding count to the cursor, so a
    // huge count cannot wrap the pointer past the limit and slip through.
    if (size_t(r->limit - r->cursor) < count) {
        failed(r, GEN_ERR_IO, "a read goes beyond the end of its table");
        return nullptr;
    }
    const uint8_t* p = r->cursor;
    r->cursor += count;
    return p;
}

// Bytes left in the window from the cursor.
size_t remaining(const TtfReader* r) { return size_t(r->limit - r->cursor); }

// The whole font program as the window.
void window_whole(TtfReader* r) {
    // ttf_parse_tables starts here, so the directory is read from offset 0 of the program and a
    // seek may reach any byte.
    r->window_start = r->cursor = r->data;
    r->limit = r->end;
}

// Opens the window of the table with this tag; a missing table fails the load.
bool enter(TtfReader* r, const char* tag) {
    // ttf_find_table compares four bytes, so a tag such as "CFF " must carry its trailing blank.
    int index = ttf_find_table(r, tag);
    if (index < 0) {
        std::string text = std::string("the font has no \"") + tag + "\" table";
        // failed copies the text into the reader's error_text, so the temporary string may go out
        // of scope after the call.
        return failed(r, GEN_ERR_IO, text.c_str());
    }
    return ttf_enter_table(r, index);
}

bool read_u16s(TtfReader* r, GenVec<uint16_t>& values, size_t count) {
    // The whole run is bounds-checked at once before the vector is resized, so on failure the
    // vector keeps its old contents.
    const uint8_t* p = take(r, count * 2);
    if (!p) return false;
    values.resize(count);
    for (size_t i = 0; i < count; i++) values[i] = be16(p + 2 * i);
    return true;
}

// Reads `count` 16-bit fields in order into the given places.
template <class... Fields> bool read_fields(TtfReader* r, Fields*... fields) {
    // All fields are checked in one take, so either every field is written or none is; each value
    // is cast from the unsigned 16-bit read, which makes int16_t fields signed.
    const uint8_t* p = take(r, 2 * sizeof...(fields));
    if (!p) return false;
    size_t i = 0;
    ((*fields = static_cast<Fields>(be16(p + 2 * i++))), ...);
    return true;
}

bool read_i64(TtfReader* r, int64_t* value) {
    // The two halves are read high word first, so 0x00000001 followed by 0x00000002 gives
    // 0x100000002.
    uint32_t high, low;
    if (!ttf_read_u32(r, &high) || !ttf_read_u32(r, &low)) return false;
    *value = int64_t(uint64_t(high) << 32 | low);
    return true;
}

// Narrows the window to a cmap subtable of `length` bytes at the cursor;
// false when the subtable does not fit in the cmap table.
bool narrow_to(TtfReader* r, uint32_t length) {
    // Comparing against remaining() measures from the cursor, so ttf_read_cmap4 first rewinds the
    // cursor to the subtable start; ttf_read_cmap restores the limit before the next record.
    if (length > remaining(r)) return failed(r, GEN_ERR_IO, "a cmap subtable goes beyond the cmap table");
    r->limit = r->cursor + length;
    return true;
}

// A texts's copy cut at its first NUL, the way a zero-terminated text reads.
std::string as_text(const std::string& bytes) { return bytes.substr(0, bytes.find('\0')); }

// Reads a name string at an offset counted from the start of the font data; the seek and the take
// both stay inside the name table's window.
bool read_name_string(TtfReader* r, int64_t at, uint16_t platform, uint16_t length, std::string* out) {
    if (!ttf_seek(r, at)) return false;
    const uint8_t* p = take(r, length);
    if (!p) return false;
    std::string text;
    if (platform == 3) {
        // Windows strings are UTF-16BE, and only the low byte of each unit is kept: bytes 00 41 00
        // 72 give "Ar". A trailing odd byte is never read because of the i + 1 < length test.
        for (size_t i = 0; i + 1 < length; i += 2) text += char(p[i + 1]);
    } else {
        text.assign(reinterpret_cast<const char*>(p), length);
    }
    *out = as_text(text);
    return true;
}

// v x 1000 / unitsPerEm, rounded half away from zero.
int scale(const TtfReader* r, double v) {
    // With unitsPerEm 2048, v = 1229 gives 600.098, which rounds to 600; v = -205 gives -100.098,
    // whose ceil(x - 0.5) is -100.
    double x = v * 1000.0 / r->head.units_per_em;
    return int(x < 0 ? std::ceil(x - 0.5) : std::floor(x + 0.5));
}

int stem_v_of(uint16_t weight_class) {
    // Weight class 400 gives t ≈ 6.154 and t² ≈ 37.87, so 87.87 truncates to 87; weight 700 gives
    // about 165.9, which truncates to 165.
    const float k = 0.015384615f;
    float t = float(weight_class) * k;
    return int(t * t + 50.0f);
}

// Symbol and ZapfDingbats taken from the installed fonts stand for the two
// symbolic standard fonts. Where they are installed as fonts whose Microsoft
// subtable claims Unicode but maps the fonts' own codes (as the URW fonts
// do), that subtable is read as a symbol one, so that their codes show the
// same glyphs as the standard fonts.
bool is_standard_symbolic_name(const char* name) {
    return strcasecmp(name, "Symbol") == 0 || strcasecmp(name, "ZapfDingbats") == 0;
}

struct EncodingChoice {
    // encoding is what the record gets; symbolic makes fill_widths look codes up at the OS/2
    // first-char page and sets the symbolic flag; changed makes read_program report that the
    // request was not met.
    int encoding = 0;
    bool symbolic = false;
    bool changed = false;  // reported with code 11
};

// The encoding the font can serve for the one asked for; false when none.
bool choose_encoding(TtfReader* r, int requested, bool cmap_symbol, EncodingChoice* c) {
    bool have4 = r->cmap4 != nullptr;
    bool have_bytes = r->byte_table != nullptr;
    // A request for the font's own encoding goes by what the cmap offers. A symbol Microsoft
    // subtable keeps it built in; a Unicode one falls back to encoding 0; a font with only a
    // Macintosh subtable falls back to encoding 1.
    if (requested == FONT_ENCODING_BUILTIN) {
        if (have4 && cmap_symbol) {
            c->encoding = FONT_ENCODING_BUILTIN;
            c->symbolic = true;
        } else if (have4) {
            c->encoding = 0;
            c->changed = true;
        } else {
            c->encoding = 1;
            c->changed = true;
        }
        return true;
    }
    if (requested == 0) {
        if (!have4) return failed(r, GEN_ERR_STATE, "the font has no Microsoft cmap for the WinAnsi encoding");
        // Asking for encoding 0 from a symbol subtable yields the built-in encoding, marked both
        // symbolic and changed.
        c->encoding = cmap_symbol ? FONT_ENCODING_BUILTIN : 0;
        c->symbolic = c->changed = cmap_symbol;
        return true;
    }
    if (requested == 1) {
        if (!have_bytes) return failed(r, GEN_ERR_STATE, "the font has no Macintosh cmap for the MacRoman encoding");
        c->encoding = 1;
        return true;
    }
    // Every other requested encoding is served through the Microsoft subtable and kept as asked.
    if (!have4) return failed(r, GEN_ERR_STATE, "the font has no Microsoft cmap for this encoding");
    c->encoding = requested;
    return true;
}

// Builds the Unicode table of a loaded encoding vector from its glyph names.
bool ensure_unicode_table(GenHandle* h, TtfReader* r, int slot) {
    // A slot at or beyond FONT_ENCODING_SLOTS, or one never loaded, fails instead of indexing out
    // of range.
    EncodingVector* v = slot < FONT_ENCODING_SLOTS ? h->font.encodings[slot] : nullptr;
    if (!v) return failed(r, GEN_ERR_INTERNAL, "the encoding slot is empty");
    // The table is built once per encoding vector and kept on it, so later fonts with the same
    // encoding reuse it.
    if (v->unicode) return true;
    uint16_t* table = static_cast<uint16_t*>(gen_alloc(h, 256 * sizeof(uint16_t)));
    if (!table) return failed(r, GEN_ERR_MEMORY, "no memory for the encoding's Unicode table");
    // Each of the 256 codes maps through its glyph name, so the Unicode lookups in fill_widths
    // follow the encoding vector's names.
    for (int code = 0; code < 256; code++) table[code] = agl_unicode_for_name(v->glyph_names[code]);
    v->unicode = table;
    return true;
}

bool fill_widths(GenHandle* h, TtfReader* r, FontRecord* font, bool symbolic) {
    // Needs ensure_unicode_table to have run for this encoding when it is not symbolic;
    // read_program calls it just before.
    const uint16_t* unicode = font->encoding >= 0 && !symbolic ? h->font.encodings[font->encoding]->unicode : nullptr;
    // Symbol fonts often put their codes on a private page. usFirstCharIndex 0xF020 gives base
    // 0xF000, so code 0x41 is looked up as 0xF041.
    int base = r->os2.us_first_char_index & 0xFF00;
    for (int i = 0; i < 256; i++) {
        int glyph;
        if (font->encoding == 1)
            glyph = ttf_cmap_byte_glyph(h, r, i);
        else if (symbolic)
            glyph = ttf_cmap4_glyph(h, r, base + i);
        else
            glyph = ttf_cmap4_glyph(h, r, unicode[i]);
        // A failed lookup has already recorded its reason in the reader; the -1 stops the loop, so
        // the widths are left partly filled and the load fails.
        int width = glyph < 0 ? -1 : ttf_glyph_width(h, r, glyph);
        if (width < 0) return false;
        font->widths[i] = width;
    }
    return true;
}

void fill_metrics(TtfReader* r, FontRecord* font) {
    font->stem_v = stem_v_of(r->os2.us_weight_class);
    font->italic_angle = r->post.italic_angle;
    font->fixed_pitch = int32_t(r->post.is_fixed_pitch);
    font->bbox[0] = float(scale(r, r->head.x_min));
    font->bbox[1] = float(scale(r, r->head.y_min));
    font->bbox[2] = float(scale(r, r->head.x_max));
    font->bbox[3] = float(scale(r, r->head.y_max));
    font->underline_position = scale(r, r->post.underline_position);
    font->underline_thickness = scale(r, r->post.underline_thickness);
    // s_cap_height and sx_height stay 0 when the OS/2 table is older than version 2 or too short,
    // because ttf_read_os2 skips those fields then. Only the cap height gets a fallback.
    font->cap_height = r->os2.s_cap_height != 0 ? scale(r, r->os2.s_cap_height) : 666;
    font->x_height = scale(r, r->os2.sx_height);
    font->ascender = scale(r, r->os2.s_typo_ascender);
    font->descender = scale(r, r->os2.s_typo_descender);
}

bool read_file(TtfReader* r, FontRecord* font, const char* file_name) {
    // The handle lives in the reader, so it is closed when the reader is reset or released on any
    // early return.
    r->file.reset(fopen(file_name, "rb"));
    FILE* file = r->file.get();
    if (!file) return failed(r, GEN_ERR_IO, "cannot open the font file");
    // The size comes from seeking to the end. An empty file (size 0) or a failed tell is refused
    // before anything is allocated.
    bool ok = fseeko(file, 0, SEEK_END) == 0;
    off_t size = ok ? ftello(file) : -1;
    ok = ok && size > 0 && fseeko(file, 0, SEEK_SET) == 0;
    if (ok) {
        font->font_data.resize(size_t(size));
        ok = fread(font->font_data.data(), 1, font->font_data.size(), file) == font->font_data.size();
    }
    // The file is closed before the result is decided, so it is never open once the program is in
    // memory.
    r->file.reset();
    return ok || failed(r, GEN_ERR_IO, "cannot read the font file");
}

// The steps after the font program is in memory.
bool read_program(GenHandle* h, TtfReader* r, FontRecord* font, const char* name, int encoding) {
    // The reader points into font_data, so the vector must not be resized while the reader is in
    // use.
    r->data = font->font_data.data();
    r->end = r->data + font->font_data.size();
    if (!ttf_parse_tables(h, r)) return false;
    // A "CFF " table takes precedence: the program is recorded as OpenType with its CFF range, and
    // glyf and loca are then not required.
    if (r->cff_offset >= 0) {
        font->font_type = FONT_OPENTYPE;
        font->cff_offset = r->cff_offset;
        font->cff_length = r->cff_length;
    } else {
        font->font_type = FONT_TRUETYPE;
        if (ttf_find_table(r, "glyf") < 0 || ttf_find_table(r, "loca") < 0)
            return failed(r, GEN_ERR_IO, "the font has neither CFF nor glyf and loca outlines");
    }
    font->char_metrics_count = 256;
    if (!r->cmap4 && !r->byte_table) return failed(r, GEN_ERR_IO, "the font has no usable cmap subtable");
    // file_name is set in ttf_read_font only when a file was given, so an empty name marks a font
    // taken from the installed ones.
    bool installed = r->file_name.empty();
    // A (3,0) subtable is symbolic by itself. A (3,1) subtable counts as symbolic only for an
    // installed Symbol or ZapfDingbats.
    bool cmap_symbol = r->cmap4 && (r->cmap4->encoding_id == 0 || (installed && is_standard_symbolic_name(name)));
    EncodingChoice choice;
    if (!choose_encoding(r, encoding, cmap_symbol, &choice)) return false;
    if (choice.changed) gen_error(h, GEN_ERR_VALUE, "the font's cmap serves another encoding than the one asked for");
    font->encoding = choice.encoding;
    if (choice.symbolic) font->flags |= FLAG_SYMBOLIC;
    // An installed font keeps the name it was asked by; a file font takes its own full name.
    font->name = installed ? name : r->names[FULL_NAME_ID];
    font->alt_name = r->has_name[POSTSCRIPT_NAME_ID] ? r->names[POSTSCRIPT_NAME_ID] : r->names[FULL_NAME_ID];
    // An installed font is written under the name that readers find it by, and
    // with the style they choose a stand-in by when they do not.
    if (installed) {
        font->base_font = ttf_installed_base_font(name, r->has_name[POSTSCRIPT_NAME_ID] ? font->alt_name : "");
        font->flags |= ttf_standard_name_flags(name);
    }
    font->flags |= ttf_style_flags(&r->os2, r->head);
    fill_metrics(r, font);
    // Only a Unicode Microsoft subtable gives the standard scheme; symbol subtables and
    // Macintosh-only fonts are font-specific.
    font->encoding_scheme = r->cmap4 && !cmap_symbol ? "AdobeStandardEncoding" : "FontSpecific";
    // A negative (built-in) encoding or a symbolic choice needs no Unicode table, since
    // fill_widths then reads codes directly.
    if (font->encoding >= 0 && !choice.symbolic && !ensure_unicode_table(h, r, font->encoding)) return false;
    return fill_widths(h, r, font, choice.symbolic);
}

}  // namespace

int ttf_load_font(GenHandle* h, FontRecord* font, const char* name, int encoding, const char* file_name, int embed) {
    // The /Flags bits are computed only on success, after the record is complete.
    if (!ttf_read_font(h, file_name, name, font, encoding, embed)) return 0;
    font_compute_flags(h, font);
    return 1;
}

int ttf_read_font(GenHandle* h, const char* file_name, const char* name, FontRecord* font, int encoding, int) {
    // The reader is allocated through the handle, so an invalid handle is refused before anything
    // is allocated.
    if (!gen_valid(h) || !font || !name) return 0;
    GenPtr<TtfReader> r = gen_make<TtfReader>(h, h);
    if (!r) {
        gen_error(h, GEN_ERR_MEMORY, "no memory for the font reader");
        return 0;
    }
    // Defaults are set before any reading, so the failure path can free whatever the record picked
    // up.
    font_record_defaults(font);
    bool ok;
    // Vector resizes and string work inside the readers throw std::bad_alloc; catching it here
    // turns that into an ordinary failure with a memory code.
    try {
        if (file_name) {
            r->file_name = file_name;
            ok = read_file(r.get(), font, file_name);
        } else {
            ok =
                ttf_host_font_data(h, name, font) || failed(r.get(), GEN_ERR_IO, "the installed font is not available");
        }
        ok = ok && read_program(h, r.get(), font, name, encoding);
    } catch (const std::bad_alloc&) {
        ok = failed(r.get(), GEN_ERR_MEMORY, "no memory for the font's tables");
    }
    if (!ok) {
        // error_text is read before ttf_fail releases the reader; ttf_fail copies it into its
        // message first.
        ttf_fail(h, r, r->error_code, r->error_text.c_str());
        font_free_record(h, font);
        return 0;
    }
    return 1;
}

int ttf_host_font_data(GenHandle* h, const char* face_name, FontRecord* font) {
    // Face names longer than FACE_NAME_LIMIT characters are refused before the host is asked.
    if (!gen_valid(h) || !face_name || strlen(face_name) > FACE_NAME_LIMIT) return 0;
    platform::HostFont dc;
    if (!dc.select(face_name, h->font.host_font_bold, h->font.host_font_italic)) return 0;
    // The first call passes no buffer and returns the size; the second call fills the buffer.
    // Fewer than 10 bytes cannot hold a font header and are refused.
    long size = dc.data(0, 0, nullptr, 0);
    if (size < 10) return 0;
    font->font_data.resize(size_t(size));
    const uint8_t* p = font->font_data.data();
    bool ok = dc.data(0, 0, font->font_data.data(), font->font_data.size()) == size &&
              (memcmp(p, "\x00\x01\x00\x00", 4) == 0 || memcmp(p, "OTTO", 4) == 0);
    // Swapping with an empty vector releases the buffer's memory, not only its size.
    if (!ok) std::vector<uint8_t>().swap(font->font_data);
    return ok;
}

uint32_t ttf_style_flags(const TtfOs2* os2, const TtfHead& head) {
    uint32_t flags = 0;
    // The high byte of sFamilyClass is the class: 0x0105 gives class 1. Classes 1 to 5 and 7 count
    // as serif, and class 10 counts as script.
    int family_class = os2 ? os2->s_family_class >> 8 : 0;
    // PANOSE of Latin text: serif styles 2 (cove) to 10 (triangle); 11 on are sans.
    bool latin_text = os2 && os2->panose[0] == 2;
    bool serif_style = latin_text && os2->panose[1] >= 2 && os2->panose[1] <= 10;
    if ((family_class >= 1 && family_class <= 5) || family_class == 7 || serif_style) flags |= FONT_FLAG_SERIF;
    // PANOSE family kind 3 also marks a script face.
    if (family_class == 10 || (os2 && os2->panose[0] == 3)) flags |= FONT_FLAG_SCRIPT;
    uint16_t selection = os2 ? os2->fs_selection : 0;
    // fsSelection bit 0 or macStyle bit 1 means italic; fsSelection bit 5 or macStyle bit 0 means
    // bold.
    if ((selection & 0x01) || (head.mac_style & 0x02)) flags |= FONT_FLAG_ITALIC;
    if ((selection & 0x20) || (head.mac_style & 0x01)) flags |= FONT_FLAG_FORCE_BOLD;
    return flags;
}

uint32_t ttf_standard_name_flags(const char* name) {
    int index = -1;
    // Matching ignores letter case, but the flag test below uses the table's own spelling, so
    // "times-roman" still yields serif.
    for (int i = 0; i < FONT_CORE_COUNT && index < 0; i++)
        if (strcasecmp(font_core_table[i].name, name) == 0) index = i;
    if (index < 0) return 0;
    const char* standard = font_core_table[index].name;
    return strncmp(standard, "Times", 5) == 0 || strncmp(standard, "Courier", 7) == 0 ? FONT_FLAG_SERIF : 0;
}

std::string ttf_installed_base_font(const char* asked, const std::string& postscript) {
    // A case-insensitive match returns the canonical spelling: "symbol" gives "Symbol".
    for (const char* standard : {"Symbol", "ZapfDingbats"})
        if (strcasecmp(asked, standard) == 0) return standard;
    // A PostScript name is at most 63 printable characters, without blanks or delimiters.
    bool valid = !postscript.empty() && postscript.size() <= 63 &&
                 std::all_of(postscript.begin(), postscript.end(),
                             [](char c) { return c > ' ' && c < 0x7F && !strchr("[](){}<>/%", c); });
    return valid ? postscript : "";
}

int ttf_parse_tables(GenHandle* h, TtfReader* r) {
    window_whole(r);
    uint32_t version;
    uint16_t num_tables;
    // The four 16-bit fields after numTables are skipped; each 16-byte directory record starts at
    // offset 12.
    if (!ttf_read_u32(r, &version) || !ttf_read_u16(r, &num_tables) || !ttf_seek(r, 12)) return 0;
    if (version == 0x74746366)  // "ttcf"
        return failed(r, GEN_ERR_IO, "the file is a font collection, not one font");
    // Each table is read in a fixed order: hmtx needs hhea and maxp already read, and later width
    // and metric scaling needs head.
    r->directory.resize(num_tables);
    for (TtfDirEntry& entry : r->directory)
        if (!ttf_read_dir_entry(r, &entry)) return 0;
    return ttf_read_cmap(h, r) && ttf_read_head(h, r) && ttf_read_hhea(h, r) && ttf_read_maxp(h, r) &&
           ttf_read_hmtx(h, r) && ttf_read_name(h, r) && ttf_read_post(h, r) && ttf_read_os2(h, r) &&
           ttf_find_cff(h, r);
}

int ttf_find_table(const TtfReader* r, const char* tag) {
    // A linear search; with duplicate tags the first entry wins.
    for (size_t i = 0; i < r->directory.size(); i++)
        if (memcmp(r->directory[i].tag, tag, 4) == 0) return int(i);
    return -1;
}

int ttf_read_cmap(GenHandle* h, TtfReader* r) {
    if (!enter(r, "cmap")) return 0;
    // Subtable offsets are counted from the start of the cmap table, so its start and end are kept
    // while the window is moved.
    const uint8_t* table = r->window_start;
    const uint8_t* table_end = r->limit;
    uint16_t version, count;
    if (!ttf_read_u16(r, &version) || !ttf_read_u16(r, &count)) return 0;
    for (uint16_t i = 0; i < count; i++) {
        // ttf_read_cmap4 narrows the limit to its subtable, so the whole cmap window is restored
        // before each record.
        r->limit = table_end;
        uint16_t platform, encoding;
        uint32_t offset;
        if (!ttf_seek(r, table - r->data + 4 + 8 * int64_t(i)) || !ttf_read_u16(r, &platform) ||
            !ttf_read_u16(r, &encoding) || !ttf_read_u32(r, &offset))
            return 0;
        int64_t at = table - r->data + int64_t(offset);
        uint16_t format;
        // The format is peeked and the cursor is moved back, so each subtable reader reads its own
        // header from the start.
        if (!ttf_seek(r, at) || !ttf_read_u16(r, &format) || !ttf_seek(r, at)) return 0;
        bool ok = true;
        // Only the first Macintosh (1,0) subtable in format 0 or 6 is kept, and other formats of
        // it are passed over. A second Microsoft (3,0) or (3,1) subtable fails the load.
        if (platform == 1 && encoding == 0 && !r->byte_table && format == 0) {
            ok = ttf_read_cmap0(h, r);
        } else if (platform == 1 && encoding == 0 && !r->byte_table && format == 6) {
            ok = ttf_read_cmap6(h, r);
        } else if (platform == 3 && (encoding == 0 || encoding == 1)) {
            if (r->cmap4) return failed(r, GEN_ERR_IO, "the font has two Microsoft (3,0) or (3,1) cmap subtables");
            if (format != 4) return failed(r, GEN_ERR_IO, "the Microsoft cmap subtable is not in format 4");
            ok = ttf_read_cmap4(h, r, encoding);
        }
        if (!ok) return 0;
    }
    r->limit = table_end;
    return 1;
}

int ttf_read_cmap0(GenHandle* h, TtfReader* r) {
    TtfByteTable t;
    if (!read_fields(r, &t.format, &t.length, &t.language)) return 0;
    // Each of the 256 bytes is the glyph id of its code.
    const uint8_t* glyphs = take(r, 256);
    if (!glyphs) return 0;
    std::copy(glyphs, glyphs + 256, t.glyphs);
    t.entry_count = 256;
    r->byte_table = gen_make<TtfByteTable>(h, t);
    return r->byte_table ? 1 : failed(r, GEN_ERR_MEMORY, "no memory for the cmap");
}

int ttf_read_cmap6(GenHandle* h, TtfReader* r) {
    TtfByteTable t;
    if (!read_fields(r, &t.format, &t.length, &t.language, &t.first_code, &t.entry_count)) return 0;
    // Limits the range to the 256-entry array: first_code 32 with 95 entries ends at code 126.
    // Codes outside the range keep glyph 0.
    if (int(t.first_code) + int(t.entry_count) > 256)
        return failed(r, GEN_ERR_IO, "the Macintosh cmap subtable maps codes above 255");
    GenVec<uint16_t> ids{GenAllocator<uint16_t>(h)};
    if (!read_u16s(r, ids, t.entry_count)) return 0;
    for (size_t i = 0; i < ids.size(); i++) t.glyphs[t.first_code + i] = ids[i];
    r->byte_table = gen_make<TtfByteTable>(h, t);
    return r->byte_table ? 1 : failed(r, GEN_ERR_MEMORY, "no memory for the cmap");
}

int ttf_read_cmap4(GenHandle* h, TtfReader* r, uint16_t encoding_id) {
    r->cmap4 = gen_make<TtfCmap4>(h, h);
    if (!r->cmap4) return failed(r, GEN_ERR_MEMORY, "no memory for the cmap");
    TtfCmap4* c = r->cmap4.get();
    c->encoding_id = encoding_id;
    const uint8_t* start = r->cursor;
    if (!read_fields(r, &c->format, &c->length, &c->language, &c->seg_count_x2, &c->search_range, &c->entry_selector,
                     &c->range_shift))
        return 0;
    // Rewinds to the subtable start so that narrow_to measures length from there. The arrays then
    // start 14 bytes in, after the header.
    r->cursor = start;
    if (!narrow_to(r, c->length) || !ttf_seek(r, start - r->data + 14)) return 0;
    int seg_count = c->seg_count_x2 / 2;
    if (seg_count == 0) return failed(r, GEN_ERR_IO, "the format-4 cmap subtable has no segments");
    // 16 bytes are the 14-byte header and the 2-byte pad, and 8 × segCount bytes are the four
    // segment arrays. Length 56 with 4 segments leaves (56 - 16 - 32) / 2 = 4 glyph ids.
    c->glyph_id_count = (int(c->length) - 16 - 8 * seg_count) / 2;
    if (c->glyph_id_count < 0 || c->glyph_id_count >= int(c->length))
        return failed(r, GEN_ERR_IO, "the format-4 cmap subtable's counts do not fit its length");
    uint16_t pad;
    if (!read_u16s(r, c->end_codes, size_t(seg_count))) return 0;
    // seg_count is at least 1 here, so back() has an element to read.
    if (c->end_codes.back() != 0xFFFF) return failed(r, GEN_ERR_IO, "the format-4 cmap's last end code is not FFFF");
    return ttf_read_u16(r, &pad) && read_u16s(r, c->start_codes, size_t(seg_count)) &&
           read_u16s(r, c->id_deltas, size_t(seg_count)) && read_u16s(r, c->id_range_offsets, size_t(seg_count)) &&
           read_u16s(r, c->glyph_ids, size_t(c->glyph_id_count));
}

int ttf_read_head(GenHandle*, TtfReader* r) {
    TtfHead& t = r->head;
    if (!enter(r, "head")) return 0;
    bool ok = ttf_read_u32(r, &t.version) && ttf_read_u32(r, &t.font_revision) &&
              ttf_read_u32(r, &t.checksum_adjustment) && ttf_read_u32(r, &t.magic_number) &&
              read_fields(r, &t.flags, &t.units_per_em) && read_i64(r, &t.created) && read_i64(r, &t.modified) &&
              read_fields(r, &t.x_min, &t.y_min, &t.x_max, &t.y_max, &t.mac_style, &t.lowest_rec_ppem,
                          &t.font_direction_hint, &t.index_to_loc_format, &t.glyph_data_format);
    if (!ok) return 0;
    // scale and ttf_glyph_width divide by unitsPerEm, so 0 is refused here.
    if (t.units_per_em == 0) return failed(r, GEN_ERR_IO, "the font's unitsPerEm is 0");
    r->have_head = true;
    return 1;
}

int ttf_read_hhea(GenHandle*, TtfReader* r) {
    TtfHhea& t = r->hhea;
    if (!enter(r, "hhea")) return 0;
    bool ok = ttf_read_u32(r, &t.version) &&
              read_fields(r, &t.ascender, &t.descender, &t.line_gap, &t.advance_width_max, &t.min_left_side_bearing,
                          &t.min_right_side_bearing, &t.x_max_extent, &t.caret_slope_rise, &t.caret_slope_run,
                          &t.caret_offset, &t.reserved[0], &t.reserved[1], &t.reserved[2], &t.reserved[3],
                          &t.metric_data_format, &t.number_of_hmetrics);
    // ttf_read_hmtx checks this flag and the maxp one before reading.
    r->have_hhea = ok;
    return ok;
}

int ttf_read_maxp(GenHandle*, TtfReader* r) {
    TtfMaxp& t = r->maxp;
    if (!enter(r, "maxp") || !ttf_read_u32(r, &t.version) || !ttf_read_u16(r, &t.num_glyphs)) return 0;
    // Version 0.5, the table of CFF fonts, ends after numGlyphs.
    if (t.version >= 0x00010000 &&
        !read_fields(r, &t.max_points, &t.max_contours, &t.max_composite_points, &t.max_composite_contours,
                     &t.max_zones, &t.max_twilight_points, &t.max_storage, &t.max_function_defs,
                     &t.max_instruction_defs, &t.max_stack_elements, &t.max_size_of_instructions,
                     &t.max_component_elements, &t.max_component_depth))
        return 0;
    r->have_maxp = true;
    return 1;
}

int ttf_read_hmtx(GenHandle*, TtfReader* r) {
    if (!r->have_hhea || !r->have_maxp) return failed(r, GEN_ERR_INTERNAL, "hmtx needs hhea and maxp");
    size_t metrics = r->hhea.number_of_hmetrics;
    // This bound keeps num_glyphs - metrics from underflowing below.
    if (metrics == 0 || metrics > r->maxp.num_glyphs)
        return failed(r, GEN_ERR_IO, "the font's numberOfHMetrics is 0 or above its glyph count");
    if (!enter(r, "hmtx")) return 0;
    const uint8_t* p = take(r, metrics * 4);
    if (!p) return 0;
    r->hmtx.resize(metrics);
    for (size_t i = 0; i < metrics; i++) {
        r->hmtx[i].advance_width = be16(p + 4 * i);
        r->hmtx[i].left_side_bearing = int16_t(be16(p + 4 * i + 2));
    }
    // The side bearings of the remaining glyphs, as far as the table holds them.
    size_t extra = std::min(size_t(r->maxp.num_glyphs) - metrics, remaining(r) / 2);
    p = take(r, extra * 2);
    r->left_side_bearings.resize(extra);
    for (size_t i = 0; i < extra; i++) r->left_side_bearings[i] = int16_t(be16(p + 2 * i));
    return 1;
}

int ttf_read_name(GenHandle*, TtfReader* r) {
    if (!enter(r, "name")) return 0;
    int64_t table = r->window_start - r->data;
    uint16_t format, count, string_offset;
    if (!read_fields(r, &format, &count, &string_offset)) return 0;
    if (format != 0) return failed(r, GEN_ERR_IO, "the name table is not in format 0");
    for (uint16_t i = 0; i < count; i++) {
        uint16_t platform, encoding, language, name_id, length, offset;
        // Each name record is 12 bytes and follows the 6-byte header; string offsets are counted
        // from string_offset within the table.
        if (!ttf_seek(r, table + 6 + 12 * int64_t(i)) ||
            !read_fields(r, &platform, &encoding, &language, &name_id, &length, &offset))
            return 0;
        // Only IDs 0 to 6 are kept, and the first accepted record of an ID wins.
        if (name_id >= 7 || r->has_name[name_id]) continue;
        // Windows records count only in US English; Macintosh records count in any language.
        if (!(platform == 3 && language == WINDOWS_ENGLISH_US) && platform != 1) continue;
        if (platform == 3 && length % 2 != 0) return failed(r, GEN_ERR_IO, "a Windows name string has an odd length");
        if (!read_name_string(r, table + string_offset + offset, platform, length, &r->names[name_id])) return 0;
        r->has_name[name_id] = true;
    }
    if (!r->has_name[FULL_NAME_ID]) return failed(r, GEN_ERR_IO, "the font has no full name");
    return 1;
}

int ttf_read_post(GenHandle*, TtfReader* r) {
    TtfPost& t = r->post;
    int32_t angle;
    if (!enter(r, "post") || !ttf_read_u32(r, &t.version) || !ttf_read_i32(r, &angle) ||
        !read_fields(r, &t.underline_position, &t.underline_thickness) || !ttf_read_u32(r, &t.is_fixed_pitch) ||
        !ttf_read_u32(r, &t.min_mem_type42) || !ttf_read_u32(r, &t.max_mem_type42) ||
        !ttf_read_u32(r, &t.min_mem_type1) || !ttf_read_u32(r, &t.max_mem_type1))
        return 0;
    // italicAngle is 16.16 fixed point: 0xFFF40000 read as int32 is -786432, which gives -12.0.
    t.italic_angle = float(angle / 65536.0);
    return 1;
}

// The OS/2 fields up to usLastCharIndex are required; the later ones are read
// as far as the table (whose length grew with its versions) holds them.
int ttf_read_os2(GenHandle*, TtfReader* r) {
    TtfOs2& t = r->os2;
    if (!enter(r, "OS/2")) return 0;
    bool ok =
        read_fields(r, &t.version, &t.x_avg_char_width, &t.us_weight_class, &t.us_width_class, &t.fs_type,
                    &t.y_subscript_x_size, &t.y_subscript_y_size, &t.y_subscript_x_offset, &t.y_subscript_y_offset,
                    &t.y_superscript_x_size, &t.y_superscript_y_size, &t.y_superscript_x_offset,
                    &t.y_superscript_y_offset, &t.y_strikeout_size, &t.y_strikeout_position, &t.s_family_class) &&
        ttf_read_bytes(r, t.panose, 10);
    for (uint32_t& range : t.ul_unicode_range) ok = ok && ttf_read_u32(r, &range);
    ok = ok && ttf_read_bytes(r, t.ach_vend_id, 4) &&
         read_fields(r, &t.fs_selection, &t.us_first_char_index, &t.us_last_char_index);
    if (!ok) return 0;
    // The optional groups are read only when the bytes remain, so their reads cannot fail; fields
    // of a shorter table keep their zero defaults.
    if (remaining(r) >= 10)
        read_fields(r, &t.s_typo_ascender, &t.s_typo_descender, &t.s_typo_line_gap, &t.us_win_ascent,
                    &t.us_win_descent);
    if (t.version >= 1 && remaining(r) >= 8) {
        ttf_read_u32(r, &t.ul_code_page_range1);
        ttf_read_u32(r, &t.ul_code_page_range2);
    }
    if (t.version >= 2 && remaining(r) >= 10)
        read_fields(r, &t.sx_height, &t.s_cap_height, &t.us_default_char, &t.us_break_char, &t.us_max_context);
    return 1;
}

int ttf_find_cff(GenHandle*, TtfReader* r) {
    int index = ttf_find_table(r, "CFF ");
    if (index < 0) return 1;
    const TtfDirEntry& e = r->directory[size_t(index)];
    int64_t size = r->end - r->data;
    // The end is tested as length against size minus offset, so offset plus length cannot overflow
    // the sum.
    if (int64_t(e.offset) > size || int64_t(e.length) > size - int64_t(e.offset))
        return failed(r, GEN_ERR_IO, "the CFF table lies outside the font data");
    r->cff_offset = e.offset;
    r->cff_length = e.length;
    return 1;
}

int ttf_cmap_byte_glyph(GenHandle*, TtfReader* r, int code) {
    if (!r->byte_table) return lookup_failed(r, GEN_ERR_INTERNAL, "no Macintosh cmap to look a code up in");
    if (code < 0 || code > 255) return lookup_failed(r, GEN_ERR_IO, "a code outside the Macintosh cmap");
    // Codes that a format-6 table does not cover give glyph 0.
    return r->byte_table->glyphs[code];
}

int ttf_cmap4_glyph(GenHandle*, TtfReader* r, int code) {
    const TtfCmap4* c = r->cmap4.get();
    if (!c) return lookup_failed(r, GEN_ERR_INTERNAL, "no Microsoft cmap to look a code up in");
    size_t seg_count = c->end_codes.size();
    size_t i = 0;
    while (i < seg_count && c->end_codes[i] < code) i++;
    if (i == seg_count) return lookup_failed(r, GEN_ERR_IO, "a code beyond every cmap segment");
    // A code in the gap before the segment's start maps to glyph 0.
    if (code < c->start_codes[i]) return 0;
    // Without a range offset, the delta is added modulo 65536: code 0x41 with delta 0xFFE3 gives
    // glyph 0x24.
    if (c->id_range_offsets[i] == 0) return (code + c->id_deltas[i]) & 0xFFFF;
    // idRangeOffset counts bytes from its own slot, and seg_count - i slots of that array remain
    // before glyph_ids. With 3 segments, i = 1 and offset 4, this gives 2 + 1 - 3 = 0 plus code -
    // start.
    int64_t at = c->id_range_offsets[i] / 2 + int64_t(i) - int64_t(seg_count) + (code - c->start_codes[i]);
    if (at < 0 || at >= c->glyph_id_count)
        return lookup_failed(r, GEN_ERR_IO, "a cmap segment points outside its glyphs");
    uint16_t value = c->glyph_ids[size_t(at)];
    return value == 0 ? 0 : (value + c->id_deltas[i]) & 0xFFFF;
}

int ttf_glyph_width(GenHandle*, TtfReader* r, int glyph) {
    if (r->hmtx.empty() || !r->have_head || !r->have_hhea)
        return lookup_failed(r, GEN_ERR_INTERNAL, "no metrics to take a glyph width from");
    // Glyphs past the long metrics share the last advance width, so the index is clamped to the
    // last entry.
    size_t index = std::min(size_t(glyph < 0 ? 0 : glyph), r->hmtx.size() - 1);
    // Integer division truncates: advance 1229 at 2048 units per em gives 600.
    return int(r->hmtx[index].advance_width) * 1000 / r->head.units_per_em;
}

void ttf_fail(GenHandle* h, GenPtr<TtfReader>& r, int code, const char* text) {
    // The message is built before the reader is released, because both the file name and, from
    // ttf_read_font, the text itself live in the reader.
    std::string message = text ? text : "cannot read the font";
    if (r && !r->file_name.empty()) message += ": " + r->file_name;
    r.reset();
    gen_error(h, code, message.c_str());
}

bool ttf_seek(TtfReader* r, int64_t offset) {
    // Offsets are absolute from the start of the data but must stay within the current window. The
    // limit itself is allowed as an end position.
    if (offset < r->window_start - r->data || offset > r->limit - r->data)
        return failed(r, GEN_ERR_IO, "a seek goes outside its table");
    r->cursor = r->data + offset;
    return true;
}

int64_t ttf_tell(const TtfReader* r) { return r->cursor - r->data; }

bool ttf_read_u16(TtfReader* r, uint16_t* value) {
    const uint8_t* p = take(r, 2);
    if (p) *value = be16(p);
    return p != nullptr;
}

bool ttf_read_i16(TtfReader* r, int16_t* value) {
    uint16_t v;
    if (!ttf_read_u16(r, &v)) return false;
    *value = int16_t(v);
    return true;
}

bool ttf_read_u32(TtfReader* r, uint32_t* value) {
    const uint8_t* p = take(r, 4);
    if (p) *value = be32(p);
    return p != nullptr;
}

bool ttf_read_i32(TtfReader* r, int32_t* value) {
    uint32_t v;
    if (!ttf_read_u32(r, &v)) return false;
    *value = int32_t(v);
    return true;
}

bool ttf_read_bytes(TtfReader* r, void* buffer, size_t count) {
    const uint8_t* p = take(r, count);
    if (p) memcpy(buffer, p, count);
    return p != nullptr;
}

bool ttf_read_dir_entry(TtfReader* r, TtfDirEntry* entry) {
    return ttf_read_bytes(r, entry->tag, 4) && ttf_read_u32(r, &entry->checksum) && ttf_read_u32(r, &entry->offset) &&
           ttf_read_u32(r, &entry->length);
}

bool ttf_enter_table(TtfReader* r, int index) {
    // The window is only moved after the entry is checked; a failed check leaves the cursor where
    // it was.
    if (index < 0 || size_t(index) >= r->directory.size()) return failed(r, GEN_ERR_INTERNAL, "no such table");
    const TtfDirEntry& e = r->directory[size_t(index)];
    int64_t size = r->end - r->data;
    if (int64_t(e.offset) > size || int64_t(e.length) > size - int64_t(e.offset)) {
        // tag holds four bytes and a terminator, so it joins the string as text.
        std::string text = std::string("the \"") + e.tag + "\" table lies outside the font data";
        return failed(r, GEN_ERR_IO, text.c_str());
    }
    // The cursor and window start both begin at the table, so a following ttf_seek may not go back
    // before it.
    r->window_start = r->cursor = r->data + e.offset;
    r->limit = r->window_start + e.length;
    return true;
}
