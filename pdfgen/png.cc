#include "pdfgen/png.h"

#include <png.h>
#include <sys/stat.h>
#include <zlib.h>

#include <algorithm>
#include <csetjmp>
#include <cstring>
#include <string>
#include <vector>

#include "pdfgen/handle.h"
#include "pdfgen/image.h"
#include "pdfgen/output.h"

namespace {

// reader_state words.
enum : int { WORD_IDAT_LEFT = 0, WORD_ROW_BYTES = 3, WORD_ROWS = 4, WORD_NEXT_ROW = 5 };

constexpr uint32_t CHUNK_IHDR = 0x49484452;
constexpr uint32_t CHUNK_IDAT = 0x49444154;
constexpr uint32_t PNG_MAX_CHUNK_LENGTH = 0x7FFFFFFF;
constexpr size_t PASSTHROUGH_BUFFER = 8192;
// libpng's own limits: image sides, cached ancillary chunks and the memory
// one ancillary chunk may take.
constexpr png_uint_32 PNG_MAX_SIDE = png_uint_32(1) << 24;
constexpr png_uint_32 PNG_MAX_CACHED_CHUNKS = 1000;
constexpr png_alloc_size_t PNG_MAX_CHUNK_MEMORY = png_alloc_size_t(8) << 20;

// One read through libpng. Every libpng call is made inside a guard function
// that sets `failure` first: a libpng error jumps back there across libpng's
// own frames only, and the guard returns false. Nothing in a guard has a
// destructor, so no C++ object is ever skipped by the jump.
struct PngSession {
    jmp_buf failure;
    png_structp png;
    png_infop info;
};

// What the guards read from the header and the ancillary chunks.
struct PngHeader {
    png_uint_32 width, height;
    int depth, color_type;
    png_colorp palette;
    int palette_count;
    png_bytep trans_alpha;
    int trans_count;
    png_color_16p trans_color;
    png_uint_32 x_ppm, y_ppm;
    float aspect;
};

[[noreturn]] void png_error_cb(png_structp png, png_const_charp) {
    longjmp(static_cast<PngSession*>(png_get_error_ptr(png))->failure, 1);
}

void png_warning_cb(png_structp, png_const_charp) {}

png_voidp png_alloc_cb(png_structp png, png_alloc_size_t size) {
    return gen_alloc(static_cast<GenHandle*>(png_get_mem_ptr(png)), size);
}

void png_free_cb(png_structp png, png_voidp block) { gen_free(static_cast<GenHandle*>(png_get_mem_ptr(png)), block); }

bool guard_create(PngSession* s, GenHandle* h) {
    s->png = nullptr;
    s->info = nullptr;
    if (setjmp(s->failure)) return false;
    s->png =
        png_create_read_struct_2(PNG_LIBPNG_VER_STRING, s, png_error_cb, png_warning_cb, h, png_alloc_cb, png_free_cb);
    if (s->png) s->info = png_create_info_struct(s->png);
    return s->info != nullptr;
}

void destroy(PngSession* s) {
    if (s->png) png_destroy_read_struct(&s->png, s->info ? &s->info : nullptr, nullptr);
    s->png = nullptr;
    s->info = nullptr;
}

// Ancillary chunks the reader never uses are skipped unread: libpng would
// otherwise allocate a text or profile chunk of whatever length it claims.
void skip_unused_chunks(png_structp png) {
    static const png_byte unused[] = "bKGD\0cHRM\0eXIf\0gAMA\0hIST\0iCCP\0iTXt\0oFFs\0pCAL\0"
                                     "sCAL\0sPLT\0sRGB\0sBIT\0tEXt\0tIME\0zTXt";
    png_set_keep_unknown_chunks(png, PNG_HANDLE_CHUNK_NEVER, nullptr, 0);
    png_set_keep_unknown_chunks(png, PNG_HANDLE_CHUNK_NEVER, unused, int(sizeof unused / 5));
}

// The header and every chunk up to the image data, with the transformations
// that a decode would need: 16-bit samples to 8, alpha dropped, interlacing undone.
bool guard_read_info(PngSession* s, FILE* f, PngHeader* out) {
    if (setjmp(s->failure)) return false;
    png_structp png = s->png;
    png_infop info = s->info;
    png_init_io(png, f);
    png_set_sig_bytes(png, 8);
    png_set_user_limits(png, PNG_MAX_SIDE, PNG_MAX_SIDE);
    png_set_chunk_cache_max(png, PNG_MAX_CACHED_CHUNKS);
    png_set_chunk_malloc_max(png, PNG_MAX_CHUNK_MEMORY);
    skip_unused_chunks(png);
    png_read_info(png, info);
    int interlace = 0;
    png_get_IHDR(png, info, &out->width, &out->height, &out->depth, &out->color_type, &interlace, nullptr, nullptr);
    // Samples keep their full range: shifting them down to the significant
    // bits of an sBIT chunk would leave them darker than 8-bit samples read.
    if (out->depth == 16) png_set_strip_16(png);
    if (out->color_type & PNG_COLOR_MASK_ALPHA) png_set_strip_alpha(png);
    out->palette = nullptr;
    out->palette_count = 0;
    if (out->color_type == PNG_COLOR_TYPE_PALETTE) png_get_PLTE(png, info, &out->palette, &out->palette_count);
    png_set_interlace_handling(png);
    out->x_ppm = png_get_x_pixels_per_meter(png, info);
    out->y_ppm = png_get_y_pixels_per_meter(png, info);
    out->aspect = png_get_pixel_aspect_ratio(png, info);
    out->trans_alpha = nullptr;
    out->trans_count = 0;
    out->trans_color = nullptr;
    if (png_get_valid(png, info, PNG_INFO_tRNS))
        png_get_tRNS(png, info, &out->trans_alpha, &out->trans_count, &out->trans_color);
    return true;
}

bool guard_update(PngSession* s, size_t* row_bytes) {
    if (setjmp(s->failure)) return false;
    png_read_update_info(s->png, s->info);
    *row_bytes = png_get_rowbytes(s->png, s->info);
    return true;
}

bool guard_read_image(PngSession* s, png_bytepp rows) {
    if (setjmp(s->failure)) return false;
    png_read_image(s->png, rows);
    return true;
}

// Fields of the record from the header, by colour type.
void take_header(ImageRecord& r, const PngHeader& p) {
    r.width = float(p.width);
    r.height = float(p.height);
    r.bpc = p.depth == 16 ? 8 : p.depth;
    if (p.color_type == PNG_COLOR_TYPE_PALETTE) {
        r.colorspace = IMAGE_CS_INDEXED;
        r.components = 1;
        int n = p.palette ? p.palette_count : 0;
        r.palette_size = n;
        r.palette.resize(size_t(n) * 3);
        for (int i = 0; i < n; i++) {
            r.palette[size_t(i) * 3] = p.palette[i].red;
            r.palette[size_t(i) * 3 + 1] = p.palette[i].green;
            r.palette[size_t(i) * 3 + 2] = p.palette[i].blue;
        }
    } else if (p.color_type & PNG_COLOR_MASK_COLOR) {
        r.colorspace = IMAGE_CS_RGB;
        r.components = 3;
    } else {
        r.colorspace = IMAGE_CS_GRAY;
        r.components = 1;
    }
}

void take_resolution(ImageRecord& r, const PngHeader& p) {
    if (p.x_ppm != 0 && p.y_ppm != 0) {
        r.resx = float(p.x_ppm * 0.0254);
        r.resy = float(p.y_ppm * 0.0254);
    } else {
        r.resy = -p.aspect;
        r.resx = p.aspect != 0 ? -1.0f : 0.0f;
    }
}

// The colour key of a tRNS chunk, at the depth of the samples written: a
// 16-bit key loses its low byte as the samples do.
void take_transparency(ImageRecord& r, const PngHeader& p) {
    if (p.trans_count < 1) return;
    int shift = p.depth == 16 ? 8 : 0;
    if (p.color_type == PNG_COLOR_TYPE_GRAY && p.trans_color) {
        r.colorkey = 1;
        r.colorkey_value[0] = uint8_t(p.trans_color->gray >> shift);
    } else if (p.color_type == PNG_COLOR_TYPE_RGB && p.trans_color) {
        r.colorkey = 1;
        r.colorkey_value[0] = uint8_t(p.trans_color->red >> shift);
        r.colorkey_value[1] = uint8_t(p.trans_color->green >> shift);
        r.colorkey_value[2] = uint8_t(p.trans_color->blue >> shift);
    } else if (p.color_type == PNG_COLOR_TYPE_PALETTE && p.trans_alpha) {
        for (int i = 0; i < p.trans_count; i++)
            if (p.trans_alpha[i] < 128) {
                r.colorkey = 1;
                r.colorkey_value[0] = uint8_t(i);
                break;
            }
    }
}

bool refuse_option(GenHandle* h, const char* file) {
    gen_error(h, GEN_ERR_RANGE, (std::string("bad option for PNG image ") + file).c_str());
    return false;
}

bool apply_option(GenHandle* h, ImageRecord& r, const char* file, const std::string& option, int value,
                  bool* ignore_mask) {
    if (option.empty()) return true;
    if (option == "colorize") return image_colorize(h, r, value, file);
    if (option == "mask") {
        if (r.components != 1 || r.bpc != 1) return refuse_option(h, file);
        r.colorspace = IMAGE_CS_MASK;
        return true;
    }
    if (option == "masked") {
        if (value < 0) return true;
        if (!image_mask_usable(h, value, file)) return false;
        r.mask_image = value;
        return true;
    }
    if (option == "ignoremask") {
        *ignore_mask = true;
        return true;
    }
    return refuse_option(h, file);
}

uint64_t file_size(FILE* f) {
    struct stat st {};
    return fstat(fileno(f), &st) == 0 ? uint64_t(st.st_size) : 0;
}

// Walks the consecutive IDAT chunks from the first one's data: each lies whole
// in the file and a chunk of another type follows them. f returns to the
// first chunk's data.
bool idat_chain_ok(FILE* f, uint32_t first_length) {
    int64_t start = ftello(f);
    uint64_t size = file_size(f);
    uint32_t length = first_length;
    for (;;) {
        int64_t pos = ftello(f);
        if (pos < 0 || length > PNG_MAX_CHUNK_LENGTH || uint64_t(pos) + length + 4 + 8 > size) return false;
        if (fseeko(f, off_t(length) + 4, SEEK_CUR) != 0) return false;
        length = png_read_u32(f);
        uint32_t type = png_read_u32(f);
        if (length > PNG_MAX_CHUNK_LENGTH) return false;
        if (type != CHUNK_IDAT) break;
    }
    return fseeko(f, start, SEEK_SET) == 0;
}

void src_png_init(GenHandle* h, DataSource* s) {
    auto* r = static_cast<ImageRecord*>(s->private_data);
    s->failed = false;
    s->buffer = nullptr;
    s->avail = 0;
    if (r->passthrough) {
        s->buffer = static_cast<uint8_t*>(gen_alloc(h, PASSTHROUGH_BUFFER));
        s->buffer_size = s->buffer ? PASSTHROUGH_BUFFER : 0;
        s->next = s->buffer;
        s->failed = !s->buffer;
    } else {
        r->reader_state[WORD_NEXT_ROW] = 0;
        s->buffer_size = size_t(r->reader_state[WORD_ROW_BYTES]);
    }
}

// The image data ends early: no more data follows, what was written stays, and
// the open is refused (which closes the image).
int png_error_close(GenHandle* h, DataSource* s, ImageRecord& r) {
    s->failed = true;
    r.reader_state[WORD_IDAT_LEFT] = 0;
    gen_error(h, GEN_ERR_IO, r.filename.c_str());
    return 0;
}

// After the data of an IDAT chunk: skips its CRC and returns the length of the
// next IDAT chunk with data, or 0 when a chunk of another type follows.
uint32_t next_idat_length(FILE* f) {
    for (;;) {
        png_read_u32(f);
        uint32_t length = png_read_u32(f);
        uint32_t type = png_read_u32(f);
        if (type != CHUNK_IDAT || length > PNG_MAX_CHUNK_LENGTH) return 0;
        if (length > 0) return length;
    }
}

// Fills the buffer from the IDAT chunks, one after the other; a chunk of
// another type ends the data.
int fill_passthrough(GenHandle* h, DataSource* s, ImageRecord& r) {
    int64_t& left = r.reader_state[WORD_IDAT_LEFT];
    if (s->failed || left == 0) return 0;
    s->next = s->buffer;
    s->avail = 0;
    while (left > 0 && s->avail < s->buffer_size) {
        size_t n = size_t(std::min<int64_t>(left, int64_t(s->buffer_size - s->avail)));
        if (fread(s->buffer + s->avail, 1, n, r.fp) != n) return png_error_close(h, s, r);
        s->avail += n;
        left -= int64_t(n);
        if (left == 0) left = next_idat_length(r.fp);
    }
    return 1;
}

int fill_decoded(DataSource* s, ImageRecord& r) {
    int64_t row = r.reader_state[WORD_NEXT_ROW];
    if (row >= int64_t(r.height)) return 0;
    const auto* rows = reinterpret_cast<const uint8_t*>(intptr_t(r.reader_state[WORD_ROWS]));
    s->next = rows + size_t(row) * s->buffer_size;
    s->avail = s->buffer_size;
    r.reader_state[WORD_NEXT_ROW] = row + 1;
    return 1;
}

// Frees the pass-through buffer; the decoded rows belong to the reader.
void src_png_term(GenHandle* h, DataSource* s) {
    if (static_cast<ImageRecord*>(s->private_data)->passthrough) gen_free(h, s->buffer);
    s->buffer = nullptr;
}

int src_png_fill(GenHandle* h, DataSource* s) {
    auto* r = static_cast<ImageRecord*>(s->private_data);
    return r->passthrough ? fill_passthrough(h, s, *r) : fill_decoded(s, *r);
}

void set_source(ImageRecord& r) {
    r.source = DataSource();
    r.source.init = src_png_init;
    r.source.fill = src_png_fill;
    r.source.term = src_png_term;
    r.source.private_data = &r;
}

// What a pass through hands to a PDF reader must be whole: the IDAT data,
// read from f standing at the first chunk's data, inflates to its end
// and gives every row with a known filter byte. f returns to where it stood.
bool idat_inflates(GenHandle* h, const ImageRecord& r, FILE* f) {
    const uint64_t row = (uint64_t(r.width) * uint64_t(r.components) * uint64_t(r.bpc) + 7) / 8 + 1;
    const uint64_t expected = row * uint64_t(r.height);
    int64_t start = ftello(f);
    std::vector<uint8_t> in(PASSTHROUGH_BUFFER), out(PASSTHROUGH_BUFFER);
    z_stream zs{};
    zs.zalloc = out_zalloc;
    zs.zfree = [](void* opaque, void* block) { gen_free(static_cast<GenHandle*>(opaque), block); };
    zs.opaque = h;
    if (start < 0 || inflateInit(&zs) != Z_OK) return false;
    uint64_t left = uint64_t(r.reader_state[WORD_IDAT_LEFT]), produced = 0;
    int status = Z_OK;
    bool ok = true;
    while (ok && status == Z_OK && left > 0) {
        size_t n = size_t(std::min<uint64_t>(left, in.size()));
        ok = fread(in.data(), 1, n, f) == n;
        left -= n;
        if (ok && left == 0) left = next_idat_length(f);
        zs.next_in = in.data();
        zs.avail_in = unsigned(n);
        while (ok && status == Z_OK && zs.avail_in > 0) {
            zs.next_out = out.data();
            zs.avail_out = unsigned(out.size());
            status = inflate(&zs, Z_NO_FLUSH);
            size_t got = out.size() - zs.avail_out;
            for (uint64_t k = (row - produced % row) % row; k < got && produced + k < expected; k += row)
                ok = ok && out[size_t(k)] <= 4;
            produced += got;
        }
    }
    inflateEnd(&zs);
    return ok && status == Z_STREAM_END && produced >= expected && fseeko(f, start, SEEK_SET) == 0;
}

// The pass-through road: a second handle on the file stands at the image
// data; false when the image must be decoded (or the header check failed).
// Data that does not inflate whole is left to the decoder, which refuses it.
bool open_passthrough(GenHandle* h, ImageRecord& r, const char* file) {
    FILE* second = image_fopen(file);
    if (second && png_check_header(h, r, second) == 0 && r.passthrough && idat_inflates(h, r, second)) {
        fclose(r.fp);
        r.fp = second;
        r.predictor = 15;
        r.filter = IMAGE_FILTER_FLATE;
        return true;
    }
    if (second) fclose(second);
    r.passthrough = 0;
    return false;
}

// Decodes every row into one block (reader_state word 4), its size checked first.
bool decode_rows(GenHandle* h, PngSession* s, ImageRecord& r, uint32_t height) {
    size_t row_bytes = 0;
    if (!guard_update(s, &row_bytes) || row_bytes == 0 || uint64_t(row_bytes) * height > IMAGE_MAX_BYTES) return false;
    auto* rows = static_cast<uint8_t*>(gen_alloc(h, row_bytes * height));
    auto* pointers = static_cast<png_bytep*>(gen_alloc(h, sizeof(png_bytep) * height));
    r.reader_state[WORD_ROWS] = intptr_t(rows);
    r.reader_state[WORD_ROW_BYTES] = int64_t(row_bytes);
    bool ok = rows && pointers;
    if (!ok) gen_error(h, GEN_ERR_MEMORY, " ");
    for (uint32_t i = 0; ok && i < height; i++) pointers[i] = rows + size_t(i) * row_bytes;
    ok = ok && guard_read_image(s, pointers);
    gen_free(h, pointers);
    return ok;
}

bool read_png(GenHandle* h, int image, ImageRecord& r, PngSession* s, const char* file, const std::string& option,
              int value) {
    uint8_t signature[8];
    if (fread(signature, 1, sizeof signature, r.fp) != sizeof signature || !png_check_sig(signature, 8)) return false;
    PngHeader p{};
    if (!guard_read_info(s, r.fp, &p)) return false;
    take_header(r, p);
    if (!image_size_ok(r.width, r.height, r.components, r.bpc)) return false;
    bool ignore_mask = false;
    if (!apply_option(h, r, file, option, value, &ignore_mask)) return false;
    take_resolution(r, p);
    take_transparency(r, p);
    if (ignore_mask) r.colorkey = 0;
    set_source(r);
    if (!open_passthrough(h, r, file) && !decode_rows(h, s, r, p.height)) return false;
    r.in_use = 1;
    r.filename = file;
    image_write_xobject(h, image, 1);
    return !r.source.failed;
}

}  // namespace

uint32_t png_read_u32(FILE* f) {
    uint8_t b[4];
    if (fread(b, 1, 4, f) != 4) return 0xFFFFFFFF;
    return uint32_t(b[0]) << 24 | uint32_t(b[1]) << 16 | uint32_t(b[2]) << 8 | b[3];
}

int png_check_header(GenHandle*, ImageRecord& r, FILE* f) {
    static const uint8_t signature[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
    uint8_t head[8];
    if (fread(head, 1, 8, f) != 8 || memcmp(head, signature, 8) != 0) return 1;
    if (png_read_u32(f) != 13 || png_read_u32(f) != CHUNK_IHDR) return 2;
    uint8_t ihdr[13 + 4];
    if (fread(ihdr, 1, sizeof ihdr, f) != sizeof ihdr) return 2;
    int depth = ihdr[8], color_type = ihdr[9], interlace = ihdr[12];
    if (depth > 8 || color_type > PNG_COLOR_TYPE_PALETTE || interlace != 0) {
        r.passthrough = 0;
        return 0;
    }
    r.passthrough = 1;
    for (;;) {
        uint32_t length = png_read_u32(f);
        uint32_t type = png_read_u32(f);
        if (length > PNG_MAX_CHUNK_LENGTH) return 2;
        if (type == CHUNK_IDAT && length > 0) {
            r.reader_state[WORD_IDAT_LEFT] = length;
            return idat_chain_ok(f, length) ? 0 : 2;
        }
        if (fseeko(f, off_t(length) + 4, SEEK_CUR) != 0 || ftello(f) > int64_t(file_size(f))) return 2;
    }
}

int img_read_png(GenHandle* h, int image, const char* file, const char* option, int value) {
    ImageRecord& r = h->image.images[size_t(image)];
    PngSession s;
    if (!guard_create(&s, h)) {
        destroy(&s);
        gen_error(h, GEN_ERR_MEMORY, " ");
        return -1;
    }
    r.reader_state[WORD_ROWS] = 0;
    r.fp = image_fopen(file);
    bool ok = r.fp && read_png(h, image, r, &s, file, option ? option : "", value);
    if (r.fp) fclose(r.fp);
    r.fp = nullptr;
    gen_free(h, reinterpret_cast<void*>(intptr_t(r.reader_state[WORD_ROWS])));
    r.reader_state[WORD_ROWS] = 0;
    std::vector<uint8_t>().swap(r.palette);
    destroy(&s);
    if (!ok) image_warn(h, file);
    return ok ? image : -1;
}
