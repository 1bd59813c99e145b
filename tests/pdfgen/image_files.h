// Image files of the variants the readers take, made in the tests: TIFF with
// libtiff, PNG with libpng, GIF with a small encoder of the tests' own (so a
// test can choose its colour tables, extensions and LZW codes), and pixel
// patterns to fill them with.
#pragma once

#include <png.h>
#include <tiffio.h>

#include <algorithm>
#include <csetjmp>
#include <cstdarg>
#include <cstdint>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "support/fixtures.h"

namespace imgfile {

// Row after row of samples packed at bits (1 to 8) each, most significant
// first, rows starting on a byte; or 16-bit samples.
inline std::string pack_rows(const std::vector<unsigned>& samples, size_t per_row, int bits) {
    std::string out;
    if (bits == 16) {
        // Two bytes a sample in the machine's order, as libtiff takes them.
        for (unsigned v : samples) {
            uint16_t sample = uint16_t(v);
            out.append(reinterpret_cast<const char*>(&sample), 2);
        }
        return out;
    }
    size_t row_bytes = (per_row * size_t(bits) + 7) / 8;
    for (size_t row = 0; row * per_row < samples.size(); row++) {
        std::string line(row_bytes, '\0');
        for (size_t i = 0; i < per_row; i++) {
            size_t bit = i * size_t(bits);
            unsigned v = samples[row * per_row + i] & ((1u << bits) - 1);
            line[bit / 8] = char(uint8_t(line[bit / 8]) | uint8_t(v << (8 - bits - bit % 8)));
        }
        out += line;
    }
    return out;
}

// A pattern of w x h pixels with c samples each, every sample below 2^bits,
// that differs from pixel to pixel so a misplaced row or sample shows.
inline std::vector<unsigned> pattern(int w, int h, int c, int bits) {
    std::vector<unsigned> v;
    unsigned max = (1u << bits) - 1;
    for (int y = 0; y < h; y++)
        for (int x = 0; x < w; x++)
            for (int s = 0; s < c; s++) v.push_back(unsigned(x * 7 + y * 13 + s * 101 + (x * y) % 5) % (max + 1));
    return v;
}

// ---------------------------------------------------------------- TIFF

struct TiffSpec {
    uint32_t width = 16, height = 8;
    uint16_t samples = 1, bits = 8;
    uint16_t photometric = PHOTOMETRIC_MINISBLACK;
    uint16_t compression = COMPRESSION_NONE;
    uint16_t planar = PLANARCONFIG_CONTIG;
    uint32_t rows_per_strip = 0;  // 0: the whole image in one strip
    uint16_t predictor = 0;       // 0: none written
    uint16_t fill_order = 0;      // 0: none written
    uint16_t ink_set = 0;         // 0: none written
    uint32_t group3 = 0;
    uint32_t tile = 0;  // tile side, 0: strips
    std::vector<uint16_t> colormap;
    std::vector<uint16_t> extra;  // ExtraSamples types
    float xres = 0, yres = 0;
    uint16_t unit = 0;
    std::vector<unsigned> samples_data;  // contig pixels, samples at bits each
};

inline int tiff_quiet(TIFF*, void*, const char*, const char*, va_list) { return 1; }

// Opens a TIFF with libtiff's messages dropped for this file only: the
// library's global handlers belong to the image kit, which learns of errors
// through them.
inline TIFF* tiff_open(const std::string& path, const char* mode) {
    TIFFOpenOptions* opts = TIFFOpenOptionsAlloc();
    TIFFOpenOptionsSetErrorHandlerExtR(opts, tiff_quiet, nullptr);
    TIFFOpenOptionsSetWarningHandlerExtR(opts, tiff_quiet, nullptr);
    TIFF* t = TIFFOpenExt(path.c_str(), mode, opts);
    TIFFOpenOptionsFree(opts);
    return t;
}

inline bool write_tiff_page(TIFF* t, const TiffSpec& s) {
    TIFFSetField(t, TIFFTAG_IMAGEWIDTH, s.width);
    TIFFSetField(t, TIFFTAG_IMAGELENGTH, s.height);
    TIFFSetField(t, TIFFTAG_SAMPLESPERPIXEL, s.samples);
    TIFFSetField(t, TIFFTAG_BITSPERSAMPLE, s.bits);
    TIFFSetField(t, TIFFTAG_PHOTOMETRIC, s.photometric);
    TIFFSetField(t, TIFFTAG_COMPRESSION, s.compression);
    TIFFSetField(t, TIFFTAG_PLANARCONFIG, s.planar);
    if (s.predictor) TIFFSetField(t, TIFFTAG_PREDICTOR, s.predictor);
    if (s.fill_order) TIFFSetField(t, TIFFTAG_FILLORDER, s.fill_order);
    if (s.ink_set) TIFFSetField(t, TIFFTAG_INKSET, s.ink_set);
    if (s.compression == COMPRESSION_CCITTFAX3) TIFFSetField(t, TIFFTAG_GROUP3OPTIONS, s.group3);
    if (!s.colormap.empty()) {
        size_t n = s.colormap.size() / 3;
        TIFFSetField(t, TIFFTAG_COLORMAP, s.colormap.data(), s.colormap.data() + n, s.colormap.data() + 2 * n);
    }
    if (!s.extra.empty()) TIFFSetField(t, TIFFTAG_EXTRASAMPLES, uint16_t(s.extra.size()), s.extra.data());
    if (s.unit) {
        TIFFSetField(t, TIFFTAG_XRESOLUTION, s.xres);
        TIFFSetField(t, TIFFTAG_YRESOLUTION, s.yres);
        TIFFSetField(t, TIFFTAG_RESOLUTIONUNIT, s.unit);
    }
    size_t per_row = size_t(s.width) * s.samples;
    if (s.tile) {
        TIFFSetField(t, TIFFTAG_TILEWIDTH, s.tile);
        TIFFSetField(t, TIFFTAG_TILELENGTH, s.tile);
        tmsize_t tile_size = TIFFTileSize(t);
        for (uint32_t ty = 0; ty < s.height; ty += s.tile)
            for (uint32_t tx = 0; tx < s.width; tx += s.tile) {
                std::vector<unsigned> part;
                for (uint32_t y = ty; y < ty + s.tile; y++)
                    for (uint32_t x = tx; x < tx + s.tile; x++)
                        for (uint16_t c = 0; c < s.samples; c++)
                            part.push_back(
                                y < s.height && x < s.width ? s.samples_data[(y * s.width + x) * s.samples + c] : 0);
                std::string bytes = pack_rows(part, size_t(s.tile) * s.samples, s.bits);
                bytes.resize(size_t(tile_size));
                if (TIFFWriteTile(t, &bytes[0], tx, ty, 0, 0) < 0) return false;
            }
        return TIFFWriteDirectory(t) == 1;
    }
    TIFFSetField(t, TIFFTAG_ROWSPERSTRIP, s.rows_per_strip ? s.rows_per_strip : s.height);
    if (s.planar == PLANARCONFIG_SEPARATE) {
        for (uint16_t c = 0; c < s.samples; c++)
            for (uint32_t y = 0; y < s.height; y++) {
                std::vector<unsigned> plane;
                for (uint32_t x = 0; x < s.width; x++)
                    plane.push_back(s.samples_data[(y * s.width + x) * s.samples + c]);
                std::string line = pack_rows(plane, s.width, s.bits);
                if (TIFFWriteScanline(t, &line[0], y, c) < 0) return false;
            }
    } else {
        std::string rows = pack_rows(s.samples_data, per_row, s.bits);
        size_t row_bytes = rows.size() / s.height;
        for (uint32_t y = 0; y < s.height; y++)
            if (TIFFWriteScanline(t, &rows[y * row_bytes], y, 0) < 0) return false;
    }
    return TIFFWriteDirectory(t) == 1;
}

// Writes the pages to path; false when libtiff refused something.
inline bool write_tiff(const std::string& path, const std::vector<TiffSpec>& pages) {
    TIFF* t = tiff_open(path, "w");
    if (!t) return false;
    bool ok = true;
    for (const TiffSpec& s : pages) ok = ok && write_tiff_page(t, s);
    TIFFClose(t);
    return ok;
}

inline bool write_tiff(const std::string& path, const TiffSpec& spec) {
    return write_tiff(path, std::vector<TiffSpec>{spec});
}

// ---------------------------------------------------------------- PNG

struct PngSpec {
    uint32_t width = 16, height = 8;
    int color_type = PNG_COLOR_TYPE_GRAY;
    int depth = 8;
    bool interlace = false;
    std::vector<uint8_t> palette;  // RGB triples
    std::vector<uint8_t> trns_alpha;
    bool trns_key = false;
    png_color_16 key{};
    uint32_t ppm_x = 0, ppm_y = 0;
    int ppm_unit = -1;     // -1: no pHYs
    int sbit = 0;          // significant bits of every channel, 0: no sBIT
    size_t idat_size = 0;  // largest IDAT chunk, 0: libpng's default
    bool text_after_idat = false;
    std::vector<unsigned> samples_data;  // every channel, alpha included
};

inline int png_channels(int color_type) {
    switch (color_type) {
    case PNG_COLOR_TYPE_GRAY_ALPHA: return 2;
    case PNG_COLOR_TYPE_RGB: return 3;
    case PNG_COLOR_TYPE_RGB_ALPHA: return 4;
    default: return 1;
    }
}

// Rows of 16-bit samples are written big-endian, as PNG stores them.
inline std::string png_rows(const PngSpec& s) {
    size_t per_row = size_t(s.width) * size_t(png_channels(s.color_type));
    if (s.depth != 16) return pack_rows(s.samples_data, per_row, s.depth);
    std::string out;
    for (unsigned v : s.samples_data) {
        out.push_back(char(v >> 8));
        out.push_back(char(v & 0xFF));
    }
    return out;
}

inline bool write_png_guarded(png_structp png, png_infop info, FILE* f, const PngSpec& s,
                              std::vector<png_bytep>& rows) {
    if (setjmp(png_jmpbuf(png))) return false;
    png_init_io(png, f);
    if (s.idat_size) png_set_compression_buffer_size(png, s.idat_size);
    png_set_IHDR(png, info, s.width, s.height, s.depth, s.color_type,
                 s.interlace ? PNG_INTERLACE_ADAM7 : PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT,
                 PNG_FILTER_TYPE_DEFAULT);
    std::vector<png_color> plte;
    for (size_t i = 0; i + 2 < s.palette.size(); i += 3)
        plte.push_back({s.palette[i], s.palette[i + 1], s.palette[i + 2]});
    if (!plte.empty()) png_set_PLTE(png, info, plte.data(), int(plte.size()));
    if (!s.trns_alpha.empty() || s.trns_key) {
        png_color_16 key = s.key;
        png_set_tRNS(png, info, s.trns_alpha.empty() ? nullptr : s.trns_alpha.data(), int(s.trns_alpha.size()),
                     s.trns_key ? &key : nullptr);
    }
    if (s.ppm_unit >= 0) png_set_pHYs(png, info, s.ppm_x, s.ppm_y, s.ppm_unit);
    if (s.sbit) {
        png_color_8 bits{};
        bits.red = bits.green = bits.blue = bits.gray = bits.alpha = png_byte(s.sbit);
        png_set_sBIT(png, info, &bits);
    }
    png_write_info(png, info);
    png_write_image(png, rows.data());
    if (s.text_after_idat) {
        png_text text{};
        text.compression = PNG_TEXT_COMPRESSION_NONE;
        text.key = const_cast<char*>("Comment");
        text.text = const_cast<char*>("after the image data");
        png_set_text(png, info, &text, 1);
    }
    png_write_end(png, info);
    return true;
}

inline bool write_png(const std::string& path, const PngSpec& s) {
    std::string data = png_rows(s);
    size_t row_bytes = data.size() / s.height;
    std::vector<png_bytep> rows;
    for (uint32_t y = 0; y < s.height; y++) rows.push_back(reinterpret_cast<png_bytep>(&data[y * row_bytes]));
    FILE* f = fopen(path.c_str(), "wb");
    if (!f) return false;
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png_create_info_struct(png);
    bool ok = write_png_guarded(png, info, f, s, rows);
    png_destroy_write_struct(&png, &info);
    fclose(f);
    return ok;
}

// ---------------------------------------------------------------- GIF

inline std::string le16(unsigned v) { return {char(v & 0xFF), char(v >> 8)}; }

// LZW codes of the pixel indexes, packed from the low bit as GIF stores them,
// or from the high bit as a PDF LZW stream with /EarlyChange 0 holds the same
// codes. A full table is followed by a clear code unless clear_when_full is false.
inline std::string gif_lzw(const std::vector<uint8_t>& pixels, int min_code_size, bool clear_when_full,
                           bool msb_first = false) {
    const unsigned clear = 1u << min_code_size, end = clear + 1;
    std::string out;
    uint32_t bits = 0;
    int count = 0;
    int width = min_code_size + 1;
    auto emit = [&](unsigned code) {
        if (msb_first) {
            bits = bits << width | code;
            count += width;
            for (; count >= 8; count -= 8) out.push_back(char((bits >> (count - 8)) & 0xFF));
            return;
        }
        bits |= code << count;
        count += width;
        while (count >= 8) {
            out.push_back(char(bits & 0xFF));
            bits >>= 8;
            count -= 8;
        }
    };
    std::map<std::pair<unsigned, unsigned>, unsigned> table;
    unsigned next = end + 1;
    emit(clear);
    unsigned prefix = pixels[0];
    for (size_t i = 1; i < pixels.size(); i++) {
        auto found = table.find({prefix, pixels[i]});
        if (found != table.end()) {
            prefix = found->second;
            continue;
        }
        emit(prefix);
        if (next < 4096) {
            table[{prefix, pixels[i]}] = next++;
            if (next > (1u << width) && width < 12) width++;
        } else if (clear_when_full) {
            emit(clear);
            table.clear();
            next = end + 1;
            width = min_code_size + 1;
        }
        prefix = pixels[i];
    }
    emit(prefix);
    emit(end);
    if (count > 0) out.push_back(char(msb_first ? (bits << (8 - count)) & 0xFF : bits & 0xFF));
    return out;
}

// Data cut into sub-blocks of up to 255 bytes, then the block terminator.
inline std::string sub_blocks(const std::string& data, size_t block = 255) {
    std::string out;
    for (size_t pos = 0; pos < data.size(); pos += block) {
        std::string part = data.substr(pos, block);
        out.push_back(char(part.size()));
        out += part;
    }
    out.push_back('\0');
    return out;
}

struct GifSpec {
    int width = 16, height = 8;
    std::vector<uint8_t> pixels;  // indexes, row after row
    std::vector<uint8_t> global;  // RGB triples (2, 4 ... 256 entries), empty for none
    std::vector<uint8_t> local;
    int transparent = -1;
    std::string version = "89a";
    uint8_t aspect = 0;
    bool interlaced = false;
    int min_code_size = 8;
    bool clear_when_full = true;
    size_t block = 255;
    std::string before_image;  // extension blocks, as stored
    std::string after_image;   // blocks between the image and the trailer
};

inline uint8_t table_bits(const std::vector<uint8_t>& table) {
    uint8_t n = 0;
    while ((2u << n) < table.size() / 3) n++;
    return n;
}

// A graphic control extension with the transparent index, when t >= 0.
inline std::string graphic_control(int t) {
    return std::string("\x21\xF9\x04", 3) + char(t >= 0 ? 1 : 0) + std::string(2, '\0') + char(t >= 0 ? t : 0) +
           std::string(1, '\0');
}

// A colour table padded to the power of two its size field says.
inline std::string stored_table(const std::vector<uint8_t>& table) {
    std::string t(table.begin(), table.end());
    t.resize(size_t(6) << table_bits(table), '\0');
    return t;
}

inline std::string gif_image(const GifSpec& s) {
    std::string d = "\x2C" + le16(0) + le16(0) + le16(unsigned(s.width)) + le16(unsigned(s.height));
    uint8_t packed = s.interlaced ? 0x40 : 0;
    if (!s.local.empty()) packed |= uint8_t(0x80 | table_bits(s.local));
    d.push_back(char(packed));
    if (!s.local.empty()) d += stored_table(s.local);
    d.push_back(char(s.min_code_size));
    d += sub_blocks(gif_lzw(s.pixels, s.min_code_size, s.clear_when_full), s.block);
    return d;
}

inline std::string gif_file(const GifSpec& s) {
    std::string f = "GIF" + s.version + le16(unsigned(s.width)) + le16(unsigned(s.height));
    uint8_t packed = s.global.empty() ? 0 : uint8_t(0x80 | 0x70 | table_bits(s.global));
    f.push_back(char(packed));
    f.push_back('\0');
    f.push_back(char(s.aspect));
    if (!s.global.empty()) f += stored_table(s.global);
    f += s.before_image;
    if (s.transparent >= 0) f += graphic_control(s.transparent);
    f += gif_image(s) + s.after_image + "\x3B";
    return f;
}

// A colour table of n entries, each different.
inline std::vector<uint8_t> color_table(int n, int seed = 0) {
    std::vector<uint8_t> t;
    for (int i = 0; i < n; i++) {
        t.push_back(uint8_t(i * 37 + seed));
        t.push_back(uint8_t(255 - i * 11));
        t.push_back(uint8_t(i * 5 + seed * 3));
    }
    return t;
}

}  // namespace imgfile

namespace imgfile {

// ---------------------------------------------------------------- TIFF by hand

// One directory entry: type 3 (SHORT), 4 (LONG) or 5 (RATIONAL, values in pairs).
struct TiffTag {
    uint16_t tag;
    uint16_t type;
    std::vector<uint32_t> values;
};

inline std::string le32(uint32_t v) { return le16(v & 0xFFFF) + le16(v >> 16); }

// A little-endian TIFF of one directory: data at offset 8, then the entries
// in tag order, then the values that do not fit an entry. Files no writer
// would make: strips that point anywhere, counts that disagree.
inline std::string tiff_bytes(std::vector<TiffTag> tags, const std::string& data) {
    std::sort(tags.begin(), tags.end(), [](const TiffTag& a, const TiffTag& b) { return a.tag < b.tag; });
    uint32_t ifd = uint32_t(8 + data.size() + data.size() % 2);
    std::string out = std::string("II*\0", 4) + le32(ifd) + data;
    if (data.size() % 2) out.push_back('\0');
    uint32_t extra_at = ifd + 2 + uint32_t(tags.size()) * 12 + 4;
    std::string entries = le16(unsigned(tags.size())), extra;
    for (const TiffTag& t : tags) {
        std::string v;
        for (uint32_t x : t.values) v += t.type == 3 ? le16(x) : le32(x);
        uint32_t count = uint32_t(t.type == 5 ? t.values.size() / 2 : t.values.size());
        entries += le16(t.tag) + le16(t.type) + le32(count);
        if (v.size() <= 4) {
            entries += v + std::string(4 - v.size(), '\0');
        } else {
            entries += le32(extra_at + uint32_t(extra.size()));
            extra += v;
        }
    }
    return out + entries + le32(0) + extra;
}

// The tags of a strip image; the strips as given.
inline std::vector<TiffTag> strip_tags(uint32_t w, uint32_t h, uint16_t bits, uint16_t samples, uint16_t photometric,
                                       uint16_t compression, uint32_t rows_per_strip, std::vector<uint32_t> offsets,
                                       std::vector<uint32_t> counts) {
    std::vector<uint32_t> bps(samples, bits);
    return {{256, 4, {w}},
            {257, 4, {h}},
            {258, 3, bps},
            {259, 3, {compression}},
            {262, 3, {photometric}},
            {273, 4, std::move(offsets)},
            {277, 3, {samples}},
            {278, 4, {rows_per_strip}},
            {279, 4, std::move(counts)}};
}

}  // namespace imgfile
