#include "pdfgen/fonts/pfm.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "pdfgen/fonts/font_table.h"
#include "pdfgen/fonts/font_writer.h"
#include "pdfgen/handle.h"

namespace {

// Offsets of the fields read, from the start of the file.
enum : size_t {
    PFM_VERSION = 0,
    PFM_ASCENT = 74,
    PFM_ITALIC = 80,
    PFM_WEIGHT = 83,
    PFM_CHARSET = 85,
    PFM_PITCH_AND_FAMILY = 90,
    PFM_MAX_WIDTH = 93,
    PFM_FIRST_CHAR = 95,
    PFM_LAST_CHAR = 96,
    PFM_DEVICE = 101,
    PFM_EXT_METRICS = 119,
    PFM_EXTENT_TABLE = 123,
    PFM_DRIVER_INFO = 139,
    PFM_HEADER_SIZE = 147,  // the header and its extension
};

// Offsets in the extended text metrics, from their start; the last field read
// ends at ETM_READ_SIZE.
enum : size_t {
    ETM_CAP_HEIGHT = 14,
    ETM_X_HEIGHT = 16,
    ETM_LOWER_DESCENT = 20,
    ETM_SLANT = 22,
    ETM_UNDERLINE_OFFSET = 32,
    ETM_UNDERLINE_WIDTH = 34,
    ETM_READ_SIZE = 36,
};

constexpr char PFM_DEVICE_NAME[] = "PostScript";
constexpr size_t PFM_DEVICE_NAME_SIZE = sizeof PFM_DEVICE_NAME - 1;

enum : int { FAMILY_ROMAN = 0x10, FAMILY_SCRIPT = 0x40, FAMILY_DECORATIVE = 0x50 };
enum : uint32_t { FLAG_SERIF = 0x2, FLAG_SCRIPT = 0x8 };

constexpr int PFM_DEFAULT_WIDTH = 250;

struct PfmFile {
    const uint8_t* data;
    int64_t size;

    unsigned u8(size_t at) const { return data[at]; }
    unsigned u16(size_t at) const { return unsigned(data[at]) | unsigned(data[at + 1]) << 8; }
    int s16(size_t at) const { return int16_t(uint16_t(u16(at))); }
    uint32_t u32(size_t at) const { return uint32_t(u16(at)) | uint32_t(u16(at + 2)) << 16; }
    // The character range is empty when the last code comes before the first.
    int64_t char_count() const { return int64_t(u8(PFM_LAST_CHAR)) - int64_t(u8(PFM_FIRST_CHAR)) + 1; }
    // Whether `count` bytes at `at` lie inside the file.
    bool inside(int64_t at, int64_t count) const { return at <= size && count <= size - at; }
    // A field of the extended text metrics, which lie where the header says.
    int etm16(size_t field) const { return s16(u32(PFM_EXT_METRICS) + field); }
};

// The file's bytes, from the handle's allocator, released with the reader.
struct PfmBuffer {
    GenHandle* h;
    uint8_t* data = nullptr;
    int64_t size = 0;
    ~PfmBuffer() { gen_free(h, data); }
};

// The whole file into buf; false when its size cannot be found or it cannot be read.
bool read_whole(FILE* file, PfmBuffer& buf) {
    if (fseeko(file, 0, SEEK_END) != 0) return false;
    int64_t size = ftello(file);
    if (size <= 0 || uint64_t(size) > SIZE_MAX || fseeko(file, 0, SEEK_SET) != 0) return false;
    buf.data = static_cast<uint8_t*>(gen_alloc(buf.h, size_t(size)));
    if (!buf.data) return false;
    buf.size = size;
    return fread(buf.data, 1, size_t(size), file) == size_t(size);
}

bool driver_name_inside(const PfmFile& f) {
    int64_t at = f.u32(PFM_DRIVER_INFO);
    if (at >= f.size) return false;
    return memchr(f.data + at, 0, size_t(f.size - at)) != nullptr;
}

bool width_table_inside(const PfmFile& f) {
    int64_t count = f.char_count();
    if (count <= 0) return true;
    return int64_t(f.u32(PFM_EXTENT_TABLE)) + 2 * count <= f.size;
}

// The device name and the extended text metrics lie at the offsets the
// header gives: font editors place them differently.
bool device_is_postscript(const PfmFile& f) {
    int64_t at = f.u32(PFM_DEVICE);
    return f.inside(at, PFM_DEVICE_NAME_SIZE) && memcmp(f.data + at, PFM_DEVICE_NAME, PFM_DEVICE_NAME_SIZE) == 0;
}

bool checks_pass(const PfmFile& f) {
    if (f.size < int64_t(PFM_HEADER_SIZE)) return false;
    unsigned version = f.u16(PFM_VERSION);
    if (version != 0x0100 && version != 0x0200) return false;
    if (!device_is_postscript(f) || !f.inside(f.u32(PFM_EXT_METRICS), ETM_READ_SIZE)) return false;
    return driver_name_inside(f) && width_table_inside(f);
}

void read_widths(const PfmFile& f, FontRecord* font) {
    for (int32_t& w : font->widths) w = PFM_DEFAULT_WIDTH;
    int first = int(f.u8(PFM_FIRST_CHAR));
    int64_t count = f.char_count();
    size_t table = f.u32(PFM_EXTENT_TABLE);
    for (int64_t i = 0; i < count; i++) font->widths[first + i] = int32_t(f.u16(table + 2 * size_t(i)));
    bool same = count > 0;
    for (int64_t i = 1; i < count && same; i++) same = font->widths[first + i] == font->widths[first];
    font->fixed_pitch = same ? 1 : 0;
}

// The record from a checked file; false for a character set it cannot use.
bool fill_record(const PfmFile& f, FontRecord* font) {
    font_record_defaults(font);
    font->font_type = FONT_TYPE1;
    const float k = 0.015384615f;
    float scaled = float(f.u16(PFM_WEIGHT)) * k;
    font->stem_v = int32_t(scaled * scaled + 50.0f);
    int family = int(f.u8(PFM_PITCH_AND_FAMILY) & 0xF0);
    if (family == FAMILY_ROMAN) font->flags |= FLAG_SERIF;
    if (family == FAMILY_SCRIPT) font->flags |= FLAG_SCRIPT;
    unsigned charset = f.u8(PFM_CHARSET);
    if (family == FAMILY_DECORATIVE || charset == 2) {
        font->encoding = FONT_ENCODING_BUILTIN;
        font->encoding_scheme = "FontSpecific";
    } else if (charset == 0) {
        font->encoding = 0;
        font->encoding_scheme = "AdobeStandardEncoding";
    } else {
        return false;
    }
    font->name = reinterpret_cast<const char*>(f.data + f.u32(PFM_DRIVER_INFO));
    read_widths(f, font);
    font->italic_angle = f.u8(PFM_ITALIC) ? float(f.etm16(ETM_SLANT)) * 0.1f : 0.0f;
    font->cap_height = f.etm16(ETM_CAP_HEIGHT);
    font->x_height = f.etm16(ETM_X_HEIGHT);
    font->descender = -f.etm16(ETM_LOWER_DESCENT);
    font->ascender = int32_t(f.u16(PFM_ASCENT));
    font->underline_position = -f.etm16(ETM_UNDERLINE_OFFSET);
    font->underline_thickness = f.etm16(ETM_UNDERLINE_WIDTH);
    font->bbox[0] = -200;
    font->bbox[1] = float(font->descender);
    font->bbox[2] = float(f.u16(PFM_MAX_WIDTH));
    font->bbox[3] = float(font->ascender);
    return true;
}

}  // namespace

int pfm_read(GenHandle* h, FILE* file, FontRecord* font, const char*) {
    PfmBuffer buf{h};
    if (!read_whole(file, buf)) return 0;
    PfmFile f{buf.data, buf.size};
    if (!checks_pass(f)) return 0;
    return fill_record(f, font) ? 1 : 0;
}

int pfm_load_font(GenHandle* h, FontRecord* font, const char* name, int encoding, const char* file_name) {
    if (!gen_valid(h) || !font || !file_name) return 0;
    FILE* file = fopen(file_name, "rb");
    if (!file) return 0;
    int ok = pfm_read(h, file, font, file_name);
    fclose(file);
    if (!ok) {
        gen_error(h, GEN_ERR_STATE, file_name);
        return 0;
    }
    bool symbol = font->encoding == FONT_ENCODING_BUILTIN;
    if ((!symbol && encoding != 0) || (symbol && encoding != FONT_ENCODING_BUILTIN)) gen_error(h, GEN_ERR_VALUE, name);
    bool asked = name && *name;
    if (asked && font->name != name) gen_error(h, GEN_ERR_VALUE, file_name);
    // A file with an empty driver name is the font that was asked for.
    if (font->name.empty()) {
        if (!asked) return 0;
        font->name = name;
    }
    font_compute_flags(h, font);
    return 1;
}
