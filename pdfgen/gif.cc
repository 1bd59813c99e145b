#include "pdfgen/gif.h"

#include <cstring>
#include <string>
#include <vector>

#include "pdfgen/handle.h"
#include "pdfgen/image.h"

namespace {

// reader_state words of the LZW re-packing.
enum : int {
    WORD_WIDTH = 0,
    WORD_NEXT = 1,
    WORD_IN_BITS = 2,
    WORD_IN_COUNT = 3,
    WORD_OUT_BYTE = 4,
    WORD_OUT_COUNT = 5
};
// Code widths that mark the end: the end code was met (the sub-blocks after
// it are skipped), or the block terminator was read.
constexpr int64_t WIDTH_ENDED = 0;
constexpr int64_t WIDTH_DONE = -1;

constexpr unsigned LZW_CLEAR = 256;
constexpr unsigned LZW_END = 257;
constexpr unsigned LZW_TABLE_SIZE = 4096;
constexpr int LZW_MAX_WIDTH = 12;
// One sub-block of 255 bytes re-packed, with the bits carried over and a final partial byte.
constexpr size_t GIF_OUT_BUFFER = 260;

unsigned le16(const uint8_t* p) { return unsigned(p[0]) | unsigned(p[1]) << 8; }

void lzw_start(int64_t* st) {
    st[WORD_WIDTH] = 9;
    st[WORD_NEXT] = LZW_END;
    st[WORD_IN_BITS] = st[WORD_IN_COUNT] = 0;
    st[WORD_OUT_BYTE] = st[WORD_OUT_COUNT] = 0;
}

// Writes code at width bits, most significant bit first, after the bits of
// the partial output byte; returns the bytes completed.
size_t put_code(int64_t* st, unsigned code, int width, uint8_t* out) {
    size_t n = 0;
    int b = int(st[WORD_OUT_COUNT]);
    int r = width;
    if (b > 0) {
        r = width + b - 8;
        out[n++] = uint8_t(unsigned(st[WORD_OUT_BYTE]) | (code >> r));
    }
    if (r >= 8) {
        r -= 8;
        out[n++] = uint8_t(code >> r);
    }
    st[WORD_OUT_COUNT] = r;
    st[WORD_OUT_BYTE] = r > 0 ? uint8_t(code << (8 - r)) : 0;
    return n;
}

// The partial output byte, its low bits 0.
size_t flush_partial(int64_t* st, uint8_t* out) {
    if (st[WORD_OUT_COUNT] == 0) return 0;
    out[0] = uint8_t(st[WORD_OUT_BYTE]);
    st[WORD_OUT_COUNT] = 0;
    st[WORD_OUT_BYTE] = 0;
    return 1;
}

// Re-packs the codes of one sub-block of n bytes into out (GIF_OUT_BUFFER
// bytes); the bits of a code cut by the block's end stay for the next one.
// Returns the bytes written, or -1 for codes that no LZW table holds (a code
// beyond the next entry, or any but clear and end once the table is full).
int lzw_repack(int64_t* st, const uint8_t* in, size_t n, uint8_t* out) {
    size_t written = 0;
    size_t pos = 0;
    while (st[WORD_WIDTH] > 0) {
        int width = int(st[WORD_WIDTH]);
        while (st[WORD_IN_COUNT] < width) {
            if (pos == n) return int(written);
            st[WORD_IN_BITS] |= int64_t(in[pos++]) << st[WORD_IN_COUNT];
            st[WORD_IN_COUNT] += 8;
        }
        unsigned code = unsigned(st[WORD_IN_BITS] & ((int64_t(1) << width) - 1));
        st[WORD_IN_BITS] >>= width;
        st[WORD_IN_COUNT] -= width;
        bool control = code == LZW_CLEAR || code == LZW_END;
        if (int64_t(code) > st[WORD_NEXT] || (st[WORD_NEXT] >= LZW_TABLE_SIZE && !control)) return -1;
        written += put_code(st, code, width, out + written);
        st[WORD_NEXT] += 1;
        if (code == LZW_CLEAR) {
            st[WORD_WIDTH] = 9;
            st[WORD_NEXT] = LZW_END;
        } else if (code == LZW_END) {
            written += flush_partial(st, out + written);
            st[WORD_WIDTH] = WIDTH_ENDED;
        } else if (st[WORD_NEXT] == int64_t(1) << width && width < LZW_MAX_WIDTH) {
            st[WORD_WIDTH] = width + 1;
        }
    }
    return int(written);
}

// Runs the re-packing over the image's sub-blocks without writing anything:
// the data must reach its block terminator and hold only codes a PDF LZW
// decoder takes, so that nothing is written for a cut or broken file.
bool lzw_data_ok(FILE* f) {
    int64_t st[6];
    lzw_start(st);
    uint8_t block[256];
    uint8_t out[GIF_OUT_BUFFER];
    bool any = false;
    for (;;) {
        int n = gif_read_block(f, block);
        if (n < 0) return false;
        if (n == 0) return any;
        any = true;
        if (st[WORD_WIDTH] > 0 && lzw_repack(st, block, size_t(n), out) < 0) return false;
    }
}

void src_gif_init(GenHandle* h, DataSource* s) {
    auto* r = static_cast<ImageRecord*>(s->private_data);
    s->buffer = static_cast<uint8_t*>(gen_alloc(h, GIF_OUT_BUFFER));
    s->buffer_size = s->buffer ? GIF_OUT_BUFFER : 0;
    s->next = s->buffer;
    s->avail = 0;
    s->failed = !s->buffer;
    lzw_start(r->reader_state);
}

// The data ends early: the image is left as written so far, its open refused.
int end_with_failure(GenHandle* h, DataSource* s, ImageRecord& r) {
    s->failed = true;
    r.reader_state[WORD_WIDTH] = WIDTH_DONE;
    gen_error(h, GEN_ERR_IO, r.filename.c_str());
    return 0;
}

// One sub-block re-packed per call.
int src_gif_fill(GenHandle* h, DataSource* s) {
    auto& r = *static_cast<ImageRecord*>(s->private_data);
    int64_t* st = r.reader_state;
    uint8_t block[256];
    s->next = s->buffer;
    s->avail = 0;
    while (!s->failed && st[WORD_WIDTH] != WIDTH_DONE) {
        int n = gif_read_block(r.fp, block);
        if (n < 0) return end_with_failure(h, s, r);
        if (n == 0) {
            st[WORD_WIDTH] = WIDTH_DONE;
            s->avail = flush_partial(st, s->buffer);
            return s->avail > 0 ? 1 : 0;
        }
        if (st[WORD_WIDTH] == WIDTH_ENDED) continue;
        int written = lzw_repack(st, block, size_t(n), s->buffer);
        if (written < 0) return end_with_failure(h, s, r);
        s->avail = size_t(written);
        return 1;
    }
    return 0;
}

void set_source(ImageRecord& r) {
    r.source = DataSource();
    r.source.init = src_gif_init;
    r.source.fill = src_gif_fill;
    r.source.term = src_buffer_term;
    r.source.private_data = &r;
}

// Options come before the file is read; only "masked" can refuse it.
bool apply_option(GenHandle* h, ImageRecord& r, const char* file, const std::string& option, int value,
                  bool* ignore_mask) {
    if (option.empty()) return true;
    if (option == "masked") {
        if (!image_mask_usable(h, value, file)) return false;
        r.mask_image = value;
    } else if (option == "ignoremask") {
        *ignore_mask = true;
    } else {
        // "mask" (a GIF cannot be an image mask) and unknown options.
        gen_error(h, GEN_ERR_RANGE, (std::string("option without effect for GIF image ") + file).c_str());
    }
    return true;
}

// The image descriptor of the first image, its local colour table and code
// size; the extensions before it are read on the way.
bool find_image(GenHandle* h, ImageRecord& r, FILE* f, const char* file) {
    for (;;) {
        int c = getc(f);
        if (c == EOF || c == 0x3B) return false;
        if (c == 0x21) {
            int label = getc(f);
            if (label == EOF) return false;
            if (gif_read_extension(h, r, f, label) != 0) {
                gen_error(h, GEN_ERR_IO, file);
                return false;
            }
            continue;
        }
        if (c != 0x2C) continue;
        uint8_t d[9];
        if (fread(d, 1, sizeof d, f) != sizeof d) return false;
        r.colorspace = IMAGE_CS_INDEXED;
        r.components = 1;
        r.bpc = 8;
        r.width = float(le16(d + 4));
        r.height = float(le16(d + 6));
        if (d[8] & 0x40) return false;
        if (d[8] & 0x80) {
            r.palette_size = 2 << (d[8] & 7);
            if (gif_read_colormap(f, r.palette_size, r.palette.data()) != 0) return false;
        }
        return getc(f) == 8 && image_size_ok(r.width, r.height, 1, 8);
    }
}

bool read_gif(GenHandle* h, int image, ImageRecord& r, FILE* f, const char* file, bool ignore_mask) {
    uint8_t head[6];
    if (fread(head, 1, sizeof head, f) != sizeof head || memcmp(head, "GIF", 3) != 0 ||
        (memcmp(head + 3, "87a", 3) != 0 && memcmp(head + 3, "89a", 3) != 0))
        return false;
    uint8_t screen[7];
    if (fread(screen, 1, sizeof screen, f) != sizeof screen) return false;
    r.palette.assign(768, 0);
    r.palette_size = 2 << (screen[4] & 7);
    if ((screen[4] & 0x80) && gif_read_colormap(f, r.palette_size, r.palette.data()) != 0) return false;
    if (screen[6] != 0) {
        r.resy = -1;
        r.resx = -(float(screen[6]) + 15) / 64;
    }
    if (!find_image(h, r, f, file)) return false;
    if (ignore_mask) r.colorkey = 0;
    int64_t data = ftello(f);
    if (data < 0 || !lzw_data_ok(f) || fseeko(f, data, SEEK_SET) != 0) return false;
    set_source(r);
    r.in_use = 1;
    r.filename = file;
    r.filter = IMAGE_FILTER_LZW;
    r.passthrough = 1;
    r.decode_parms = "/EarlyChange 0";
    image_write_xobject(h, image, 1);
    return !r.source.failed;
}

}  // namespace

int gif_read_colormap(FILE* f, int count, uint8_t* palette) {
    size_t n = size_t(count) * 3;
    return fread(palette, 1, n, f) == n ? 0 : 1;
}

int gif_read_block(FILE* f, uint8_t* buffer) {
    int n = getc(f);
    if (n == EOF) return -1;
    if (n > 0 && fread(buffer, 1, size_t(n), f) != size_t(n)) return -1;
    return n;
}

int gif_read_extension(GenHandle*, ImageRecord& r, FILE* f, int label) {
    uint8_t block[256];
    int n = gif_read_block(f, block);
    // A graphic control block names the transparent colour of the image after
    // it; the last one before the image counts.
    if (label == 0xF9 && n >= 4) {
        r.colorkey = block[0] & 0x01;
        r.colorkey_value[0] = block[3];
    }
    while (n > 0) n = gif_read_block(f, block);
    return n;
}

int img_read_gif(GenHandle* h, int image, const char* file, const char* option, int value) {
    ImageRecord& r = h->image.images[size_t(image)];
    bool ignore_mask = false;
    if (!apply_option(h, r, file, option ? option : "", value, &ignore_mask)) return -1;
    FILE* f = image_fopen(file);
    if (!f) {
        image_warn(h, file);
        return -1;
    }
    r.fp = f;
    bool ok = read_gif(h, image, r, f, file, ignore_mask);
    fclose(f);
    r.fp = nullptr;
    std::vector<uint8_t>().swap(r.palette);
    if (!ok) image_warn(h, file);
    return ok ? image : -1;
}
