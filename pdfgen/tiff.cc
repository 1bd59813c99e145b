#include "pdfgen/tiff.h"

#include <sys/stat.h>
#include <tiffio.h>
#include <unistd.h>

#include <algorithm>
#include <cstdarg>
#include <cstring>
#include <string>
#include <vector>

#include "pdfgen/handle.h"
#include "pdfgen/image.h"

namespace {

constexpr uint16_t PHOTOMETRIC_ABSENT = 255;

// reader_state words of an open TIFF image.
enum : int { WORD_TIFF = 0, WORD_DECODED = 1, WORD_NEXT = 2 };

// What the opener takes from the directory.
struct TiffDir {
    uint32_t width = 0, height = 0;
    uint16_t bits = 1, samples = 1, compression = COMPRESSION_NONE, photometric = PHOTOMETRIC_ABSENT;
    uint16_t planar = PLANARCONFIG_CONTIG, extra = 0, ink_set = INKSET_CMYK;
    uint16_t predictor = 1;
    bool has_predictor = false;
    bool tiled = false;
    uint32_t group3 = 0;
    bool has_group3 = false;
    uint16_t *red = nullptr, *green = nullptr, *blue = nullptr;  // the ColorMap, null when absent
    uint64_t file_size = 0;
};

enum class Road { Raw, Decode, Refuse };

TIFF* tiff_of(const ImageRecord& r) { return reinterpret_cast<TIFF*>(intptr_t(r.reader_state[WORD_TIFF])); }

uint8_t* decoded_of(const ImageRecord& r) { return reinterpret_cast<uint8_t*>(intptr_t(r.reader_state[WORD_DECODED])); }

int tiff_silent(TIFF*, void*, const char*, const char*, va_list) { return 1; }

// The file through libtiff, every message of the library dropped and no
// single allocation above the image cap.
TIFF* open_tiff(const char* file) {
    int fd = image_open_fd(file);
    if (fd < 0) return nullptr;
    TIFFOpenOptions* opts = TIFFOpenOptionsAlloc();
    if (!opts) {
        close(fd);
        return nullptr;
    }
    TIFFOpenOptionsSetMaxSingleMemAlloc(opts, tmsize_t(IMAGE_MAX_BYTES));
    TIFFOpenOptionsSetErrorHandlerExtR(opts, tiff_silent, nullptr);
    TIFFOpenOptionsSetWarningHandlerExtR(opts, tiff_silent, nullptr);
    TIFF* tif = TIFFFdOpenExt(fd, file, "r", opts);
    TIFFOpenOptionsFree(opts);
    if (!tif) close(fd);
    return tif;
}

void read_directory(TIFF* tif, TiffDir& d) {
    TIFFGetField(tif, TIFFTAG_IMAGEWIDTH, &d.width);
    TIFFGetField(tif, TIFFTAG_IMAGELENGTH, &d.height);
    TIFFGetFieldDefaulted(tif, TIFFTAG_BITSPERSAMPLE, &d.bits);
    TIFFGetFieldDefaulted(tif, TIFFTAG_SAMPLESPERPIXEL, &d.samples);
    TIFFGetField(tif, TIFFTAG_COMPRESSION, &d.compression);
    if (!TIFFGetField(tif, TIFFTAG_PHOTOMETRIC, &d.photometric)) d.photometric = PHOTOMETRIC_ABSENT;
    TIFFGetFieldDefaulted(tif, TIFFTAG_PLANARCONFIG, &d.planar);
    TIFFGetFieldDefaulted(tif, TIFFTAG_INKSET, &d.ink_set);
    uint16_t* extra_types = nullptr;
    TIFFGetFieldDefaulted(tif, TIFFTAG_EXTRASAMPLES, &d.extra, &extra_types);
    d.has_predictor = TIFFGetField(tif, TIFFTAG_PREDICTOR, &d.predictor) == 1;
    d.has_group3 = TIFFGetField(tif, TIFFTAG_GROUP3OPTIONS, &d.group3) == 1;
    if (!TIFFGetField(tif, TIFFTAG_COLORMAP, &d.red, &d.green, &d.blue)) d.red = d.green = d.blue = nullptr;
    d.tiled = TIFFIsTiled(tif) != 0;
    struct stat st {};
    d.file_size = fstat(TIFFFileno(tif), &st) == 0 ? uint64_t(st.st_size) : 0;
}

void read_resolution(TIFF* tif, ImageRecord& r) {
    float x = 0, y = 0;
    uint16_t unit = RESUNIT_INCH;
    if (!TIFFGetField(tif, TIFFTAG_XRESOLUTION, &x) || !TIFFGetField(tif, TIFFTAG_YRESOLUTION, &y) ||
        !TIFFGetFieldDefaulted(tif, TIFFTAG_RESOLUTIONUNIT, &unit) || !(x > 0) || !(y > 0))
        return;
    if (unit == RESUNIT_INCH) {
        r.resx = x;
        r.resy = y;
    } else if (unit == RESUNIT_CENTIMETER) {
        r.resx = x * 2.54f;
        r.resy = y * 2.54f;
    } else if (unit == RESUNIT_NONE) {
        r.resx = -x;
        r.resy = -y;
    }
}

bool planar_separate(const TiffDir& d) { return d.planar == PLANARCONFIG_SEPARATE && d.samples > 1; }

bool predictor_unusable(const TiffDir& d) { return d.has_predictor && d.predictor != 1 && d.predictor != 2; }

// The strip layout of raw data: every strip that the rows need exists and
// lies whole inside the file, so a copy never comes up short.
bool strips_present(TIFF* tif, const TiffDir& d, uint32_t rows_per_strip, uint32_t* count) {
    uint64_t needed = (uint64_t(d.height) + rows_per_strip - 1) / rows_per_strip;
    if (needed > TIFFNumberOfStrips(tif)) return false;
    for (uint32_t s = 0; s < needed; s++) {
        int err = 0;
        uint64_t offset = TIFFGetStrileOffsetWithErr(tif, s, &err);
        uint64_t bytes = err ? 0 : TIFFGetStrileByteCountWithErr(tif, s, &err);
        if (err || bytes == 0 || bytes > IMAGE_MAX_BYTES || offset > d.file_size || bytes > d.file_size - offset)
            return false;
    }
    *count = uint32_t(needed);
    return true;
}

// LZW of the first TIFF releases (codes packed from the low bit) starts with
// the bytes 00 and an odd byte; PDF reads only the later form.
bool old_style_lzw(TIFF* tif) {
    uint8_t head[2] = {};
    return TIFFReadRawStrip(tif, 0, head, 2) == 2 && head[0] == 0 && (head[1] & 1);
}

// Raw CCITT data: bilevel samples whose polarity "/BlackIs1" can express
// (without a photometric tag, white is zero as in every fax).
bool ccitt_raw(const TiffDir& d, ImageRecord& r, const std::string& parms) {
    if (d.samples != 1 || d.bits != 1 ||
        (d.photometric != PHOTOMETRIC_MINISWHITE && d.photometric != PHOTOMETRIC_MINISBLACK &&
         d.photometric != PHOTOMETRIC_ABSENT))
        return false;
    r.decode_parms = parms;
    if (d.photometric == PHOTOMETRIC_MINISBLACK) r.decode_parms += "/BlackIs1 true";
    r.filter = IMAGE_FILTER_CCITT;
    r.bpc = 1;
    return true;
}

// Stored samples with white as 0 are drawn through the decode array 1 0.
void invert_white_is_zero(const TiffDir& d, ImageRecord& r) {
    if (d.photometric == PHOTOMETRIC_MINISWHITE) r.invert = !r.invert;
}

bool is_fax_coding(int compression) {
    return compression == COMPRESSION_CCITTRLE || compression == COMPRESSION_CCITTRLEW ||
           compression == COMPRESSION_CCITTFAX3 || compression == COMPRESSION_CCITTFAX4;
}

// Whether the strips can be copied as they are, per compression; fills the
// filter fields of a raw road.
Road choose_road(GenHandle* h, TIFF* tif, const TiffDir& d, ImageRecord& r) {
    // The fax codings hold bilevel images only; their decoder fills every row
    // the tags claim, whatever data there is, so a few bytes claiming other
    // samples would make the reader decode hundreds of megabytes of nothing.
    if (is_fax_coding(d.compression) && (d.samples != 1 || d.bits != 1)) return Road::Refuse;
    int compression = d.compression;
    if (h->image.tiff_lzw_only && compression != COMPRESSION_LZW) compression = 0;
    switch (compression) {
    case COMPRESSION_CCITTRLE:
        if (d.tiled || !ccitt_raw(d, r, "/EndOfBlock false/EncodedByteAlign true")) return Road::Decode;
        return Road::Raw;
    case COMPRESSION_CCITTFAX3:
        if (d.tiled || !ccitt_raw(d, r, d.has_group3 && (d.group3 & GROUP3OPT_2DENCODING) ? "/K 1" : ""))
            return Road::Decode;
        return Road::Raw;
    case COMPRESSION_CCITTFAX4:
        if (d.tiled || !ccitt_raw(d, r, "/K -1")) return Road::Decode;
        return Road::Raw;
    case COMPRESSION_LZW:
        if (predictor_unusable(d) || d.tiled || planar_separate(d) || d.extra > 0) return Road::Refuse;
        if (old_style_lzw(tif)) return Road::Decode;
        if (d.has_predictor) r.predictor = d.predictor;
        invert_white_is_zero(d, r);
        r.filter = IMAGE_FILTER_LZW;
        return Road::Raw;
    case COMPRESSION_JPEG: return Road::Refuse;
    case COMPRESSION_ADOBE_DEFLATE:
    case COMPRESSION_DEFLATE:
        if (d.extra > 0 || planar_separate(d) || d.tiled || predictor_unusable(d)) return Road::Refuse;
        if (d.has_predictor) r.predictor = d.predictor;
        invert_white_is_zero(d, r);
        r.filter = IMAGE_FILTER_FLATE;
        return Road::Raw;
    case COMPRESSION_PACKBITS:
        if (d.extra > 0 || planar_separate(d) || d.tiled) return Road::Decode;
        invert_white_is_zero(d, r);
        r.filter = IMAGE_FILTER_RUNLENGTH;
        return Road::Raw;
    default:
        // Uncompressed data, CCITT RLEW (rows aligned to 16-bit words, which
        // no PDF filter expresses) and every other scheme.
        return Road::Decode;
    }
}

void use_decoded(ImageRecord& r) {
    r.passthrough = 0;
    r.bpc = 8;
    r.filter = IMAGE_FILTER_NONE;
    r.predictor = 1;
    r.invert = 0;
    r.decode_parms.clear();
    r.strips = 1;
}

bool refuse_option(GenHandle* h, const char* file) {
    gen_error(h, GEN_ERR_RANGE, (std::string("bad option for TIFF image ") + file).c_str());
    return false;
}

bool apply_option(GenHandle* h, ImageRecord& r, const char* file, const std::string& option, int value) {
    if (option.empty() || option == "page") return true;
    if (option == "colorize") return image_colorize(h, r, value, file);
    if (option == "mask") {
        if (r.components != 1 || r.bpc != 1) return refuse_option(h, file);
        r.colorspace = IMAGE_CS_MASK;
        return true;
    }
    if (option == "masked") {
        if (value < 0) return true;
        if (!image_mask_usable(h, value, file)) return false;
        if (r.strips != 1) return refuse_option(h, file);
        r.mask_image = value;
        return true;
    }
    if (option == "invert") {
        r.invert = !r.invert;
        return true;
    }
    return refuse_option(h, file);
}

// The colour space by components; four components are CMYK only for
// separated CMYK inks and otherwise RGB with an extra sample, which the
// decoded road drops.
bool set_colorspace(const TiffDir& d, ImageRecord& r) {
    if (r.components == 1) {
        if (r.colorspace != IMAGE_CS_MASK && r.colorspace < IMAGE_CS_TABLE) r.colorspace = IMAGE_CS_GRAY;
    } else if (r.components == 3) {
        r.colorspace = IMAGE_CS_RGB;
    } else if (r.components == 4 && d.photometric == PHOTOMETRIC_SEPARATED) {
        if (d.ink_set != INKSET_CMYK) return false;
        r.colorspace = IMAGE_CS_CMYK;
    } else if (r.components == 4) {
        r.components = 3;
        r.colorspace = IMAGE_CS_RGB;
    } else {
        return false;
    }
    return true;
}

void set_palette(const TiffDir& d, ImageRecord& r) {
    int n = 1 << r.bpc;
    r.palette_size = n;
    r.palette.assign(768, 0);
    bool wide = tiff_palette_bits(n, d.red, d.green, d.blue) == 16;
    const uint16_t* maps[3] = {d.red, d.green, d.blue};
    for (int i = 0; i < n; i++)
        for (int c = 0; c < 3; c++) {
            unsigned v = maps[c][i];
            r.palette[size_t(i) * 3 + size_t(c)] = uint8_t(wide ? v * 255 / 65535 : v);
        }
}

// One XObject per strip, stacked by placing; the record ends up naming the
// first strip's XObject and the whole height.
void write_raw(GenHandle* h, int image, ImageRecord& r, uint32_t height, uint32_t rows_per_strip) {
    r.rows_per_strip = int(rows_per_strip);
    r.reader_state[WORD_NEXT] = 0;
    r.height = float(std::min(rows_per_strip, height));
    image_write_xobject(h, image, 1);
    int first_xobject = r.xobject;
    for (uint64_t k = 1; k * rows_per_strip < height; k++) {
        r.height = float(std::min<uint64_t>(rows_per_strip, height - k * rows_per_strip));
        r.reader_state[WORD_NEXT] = int64_t(k);
        image_write_xobject(h, image, 0);
    }
    r.height = float(height);
    r.xobject = first_xobject;
    std::vector<uint8_t>().swap(r.palette);
}

uint8_t scale_sample(unsigned v, int bits) { return uint8_t(bits == 8 ? v : v * 255 / ((1u << bits) - 1)); }

// Sample i of a line of samples packed at bits each, most significant first.
unsigned packed_sample(const uint8_t* line, size_t i, int bits) {
    if (bits == 8) return line[i];
    size_t bit = i * size_t(bits);
    return unsigned(line[bit / 8] >> (8 - bits - bit % 8)) & ((1u << bits) - 1);
}

// Separated CMYK read line by line into 4 bytes a pixel, bottom row first
// like the RGBA raster. Each line goes through a buffer of the library's own
// line size; separate planes are read plane by plane.
bool read_cmyk(GenHandle* h, TIFF* tif, const TiffDir& d, uint8_t* out) {
    tmsize_t line_size = TIFFScanlineSize(tif);
    size_t planes = d.planar == PLANARCONFIG_SEPARATE ? 4 : 1;
    size_t per_line = 4 / planes;
    if (line_size <= 0 || uint64_t(line_size) * 8 < uint64_t(d.width) * per_line * d.bits) return false;
    auto* line = static_cast<uint8_t*>(gen_alloc(h, size_t(line_size)));
    if (!line) return false;
    bool ok = true;
    for (size_t plane = 0; plane < planes && ok; plane++)
        for (uint32_t row = 0; row < d.height && ok; row++) {
            ok = TIFFReadScanline(tif, line, row, uint16_t(plane)) >= 0;
            uint8_t* slot = out + size_t(d.height - 1 - row) * d.width * 4;
            for (size_t x = 0; x < d.width && ok; x++)
                for (size_t s = 0; s < per_line; s++)
                    slot[x * 4 + plane + s] = scale_sample(packed_sample(line, x * per_line + s, d.bits), d.bits);
        }
    gen_free(h, line);
    return ok;
}

// The RGBA raster multiplies colours by an unassociated alpha, which the
// image then drops: a transparent pixel would turn black. Such alpha is
// renamed unspecified in the directory as read, so the colours come as
// stored, as for a PNG with alpha. Associated alpha is stored premultiplied
// and stays as it is.
bool keep_stored_colours(TIFF* tif) {
    uint16_t count = 0;
    uint16_t* types = nullptr;
    if (!TIFFGetField(tif, TIFFTAG_EXTRASAMPLES, &count, &types) || count == 0 || !types) return true;
    std::vector<uint16_t> kept(types, types + count);
    if (std::find(kept.begin(), kept.end(), uint16_t(EXTRASAMPLE_UNASSALPHA)) == kept.end()) return true;
    std::replace(kept.begin(), kept.end(), uint16_t(EXTRASAMPLE_UNASSALPHA), uint16_t(EXTRASAMPLE_UNSPECIFIED));
    return TIFFSetField(tif, TIFFTAG_EXTRASAMPLES, count, kept.data()) == 1;
}

// Decodes the whole image: CMYK to 4 bytes a pixel, everything else to the
// library's RGBA raster (palette and white-is-zero already turned into
// visible colours).
bool decode(GenHandle* h, TIFF* tif, const TiffDir& d, ImageRecord& r) {
    size_t bytes = size_t(d.width) * size_t(d.height) * 4;
    if (uint64_t(d.width) * d.height * 4 > IMAGE_MAX_BYTES) return false;
    auto* buffer = static_cast<uint8_t*>(gen_alloc(h, bytes));
    if (!buffer) {
        gen_error(h, GEN_ERR_MEMORY, " ");
        return false;
    }
    r.reader_state[WORD_DECODED] = intptr_t(buffer);
    if (r.colorspace == IMAGE_CS_CMYK) return read_cmyk(h, tif, d, buffer);
    if (!keep_stored_colours(tif)) return false;
    return TIFFReadRGBAImage(tif, d.width, d.height, reinterpret_cast<uint32_t*>(buffer), 1) == 1;
}

void src_tiff_init(GenHandle* h, DataSource* s) {
    auto* r = static_cast<ImageRecord*>(s->private_data);
    if (r->strips == 1) r->reader_state[WORD_NEXT] = 0;
    s->failed = false;
    s->buffer = nullptr;
    s->buffer_size = 0;
    if (r->passthrough) return;
    s->buffer_size = size_t(r->components) * size_t(r->width);
    s->buffer = static_cast<uint8_t*>(gen_alloc(h, s->buffer_size));
    s->failed = !s->buffer;
}

// The stored bytes of the next strip, as many as were actually read.
int fill_raw(GenHandle* h, DataSource* s, ImageRecord& r) {
    TIFF* tif = tiff_of(r);
    int64_t strip = r.reader_state[WORD_NEXT];
    if (strip >= r.strips || strip >= int64_t(TIFFNumberOfStrips(tif))) return 0;
    uint64_t n = TIFFGetStrileByteCount(tif, uint32_t(strip));
    if (n == 0 || n > IMAGE_MAX_BYTES) return 0;
    if (s->buffer_size < n) {
        auto* grown = static_cast<uint8_t*>(gen_realloc(h, s->buffer, size_t(n)));
        if (!grown) {
            gen_error(h, GEN_ERR_MEMORY, " ");
            return 0;
        }
        s->buffer = grown;
        s->buffer_size = size_t(n);
    }
    tmsize_t got = TIFFReadRawStrip(tif, uint32_t(strip), s->buffer, tmsize_t(n));
    if (got <= 0) {
        s->failed = true;
        return 0;
    }
    uint16_t fill_order = FILLORDER_MSB2LSB;
    TIFFGetFieldDefaulted(tif, TIFFTAG_FILLORDER, &fill_order);
    if (fill_order == FILLORDER_LSB2MSB) TIFFReverseBits(s->buffer, got);
    s->next = s->buffer;
    s->avail = size_t(got);
    r.reader_state[WORD_NEXT] = r.strips > 1 ? r.strips : strip + 1;
    return 1;
}

// One output row of the decoded image.
int fill_decoded(DataSource* s, ImageRecord& r) {
    int64_t row = r.reader_state[WORD_NEXT]++;
    size_t width = size_t(r.width);
    if (s->failed || row >= int64_t(r.height)) return 0;
    const uint8_t* src = decoded_of(r) + size_t(int64_t(r.height) - 1 - row) * width * 4;
    uint8_t* out = s->buffer;
    if (r.components == 4) {
        memcpy(out, src, width * 4);
    } else {
        const auto* pixels = reinterpret_cast<const uint32_t*>(src);
        for (size_t x = 0; x < width; x++) {
            uint32_t p = pixels[x];
            if (r.components == 1) {
                out[x] = uint8_t(TIFFGetR(p));
            } else if (r.components == 3) {
                out[x * 3] = uint8_t(TIFFGetR(p));
                out[x * 3 + 1] = uint8_t(TIFFGetG(p));
                out[x * 3 + 2] = uint8_t(TIFFGetB(p));
            } else {
                return 0;
            }
        }
    }
    s->next = s->buffer;
    s->avail = s->buffer_size;
    return 1;
}

int src_tiff_fill(GenHandle* h, DataSource* s) {
    auto* r = static_cast<ImageRecord*>(s->private_data);
    return r->passthrough ? fill_raw(h, s, *r) : fill_decoded(s, *r);
}

void set_source(ImageRecord& r) {
    r.source = DataSource();
    r.source.init = src_tiff_init;
    r.source.fill = src_tiff_fill;
    r.source.term = src_buffer_term;
    r.source.private_data = &r;
}

// Steps of the open up to the written XObjects; false refuses the file.
bool read_tiff(GenHandle* h, int image, ImageRecord& r, TIFF* tif, const char* file, const std::string& option,
               int value) {
    if (option == "page" && (value < 1 || TIFFSetDirectory(tif, tdir_t(value - 1)) != 1)) return false;
    TiffDir d;
    read_directory(tif, d);
    if (d.photometric == PHOTOMETRIC_MASK || d.photometric == PHOTOMETRIC_YCBCR || d.photometric == PHOTOMETRIC_CIELAB)
        return false;
    if (d.bits != 1 && d.bits != 2 && d.bits != 4 && d.bits != 8) return false;
    r.width = float(d.width);
    r.height = float(d.height);
    r.components = d.samples;
    r.bpc = d.bits;
    r.strips = 1;
    if (!image_size_ok(d.width, d.height, d.samples, d.bits)) return false;
    read_resolution(tif, r);

    Road road = choose_road(h, tif, d, r);
    if (road == Road::Refuse) return false;
    // RGB with a fourth sample that no tag names as extra: only decoding drops it.
    if (road == Road::Raw && d.samples == 4 && d.photometric != PHOTOMETRIC_SEPARATED) road = Road::Decode;
    uint32_t rows_per_strip = d.height;
    uint32_t strip_count = 1;
    if (road == Road::Raw) {
        uint32_t rps = 0;
        if (!TIFFGetFieldDefaulted(tif, TIFFTAG_ROWSPERSTRIP, &rps) || rps == 0) return false;
        rows_per_strip = std::min(rps, d.height);
        if (!strips_present(tif, d, rows_per_strip, &strip_count)) return false;
        r.passthrough = 1;
        r.strips = int(strip_count);
    } else {
        use_decoded(r);
        if (r.components == 1 && d.red) r.components = 3;
    }
    if (!apply_option(h, r, file, option, value) || !set_colorspace(d, r)) return false;

    set_source(r);
    r.in_use = 1;
    r.filename = file;
    if (r.passthrough) {
        if (d.photometric == PHOTOMETRIC_PALETTE) {
            if (!d.red || d.samples != 1) {
                image_warn(h, file);
                return false;
            }
            r.colorspace = IMAGE_CS_INDEXED;
            r.components = 1;
            set_palette(d, r);
        }
        write_raw(h, image, r, d.height, rows_per_strip);
        return true;
    }
    if (!decode(h, tif, d, r)) {
        image_warn(h, file);
        return false;
    }
    image_write_xobject(h, image, 1);
    return true;
}

}  // namespace

int tiff_palette_bits(int n, const uint16_t* red, const uint16_t* green, const uint16_t* blue) {
    for (int i = 0; i < n; i++)
        if (red[i] >= 256 || green[i] >= 256 || blue[i] >= 256) return 16;
    return 8;
}

int img_read_tiff(GenHandle* h, int image, const char* file, const char* option, int value) {
    ImageRecord& r = h->image.images[size_t(image)];
    TIFF* tif = open_tiff(file);
    if (!tif) return -1;
    r.colorspace = IMAGE_CS_GRAY;
    r.reader_state[WORD_TIFF] = intptr_t(tif);
    r.reader_state[WORD_DECODED] = 0;
    bool ok = read_tiff(h, image, r, tif, file, option, value);
    gen_free(h, decoded_of(r));
    r.reader_state[WORD_DECODED] = 0;
    r.reader_state[WORD_TIFF] = 0;
    TIFFClose(tif);
    return ok ? image : -1;
}
