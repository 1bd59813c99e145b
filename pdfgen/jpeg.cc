#include "pdfgen/jpeg.h"

#include <sys/stat.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "pdfgen/handle.h"
#include "pdfgen/image.h"

namespace {

// Up to this many bytes of a foreign header may precede the JPEG data.
constexpr int64_t JPEG_MAX_LEAD = 768;
constexpr size_t JPEG_CHUNK = 1024;
constexpr int JPEG_END = 256;
// Bytes of an APP0 or APP14 segment that are looked at.
constexpr size_t JPEG_KEPT = 255;

// What the marker scan has learnt so far.
struct JpegScan {
    FILE* f = nullptr;
    int64_t file_size = 0;
    bool adobe = false;
    ImageRecord* r = nullptr;
};

int read_u8(FILE* f) {
    int c = getc(f);
    return c == EOF ? -1 : c;
}

unsigned be16(const uint8_t* p) { return unsigned(p[0]) << 8 | p[1]; }

uint32_t be32(const uint8_t* p) { return uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | p[3]; }

// Moves n bytes on; false when the file ends inside them.
bool skip_bytes(JpegScan& s, int64_t n) {
    int64_t pos = ftello(s.f);
    if (pos < 0 || n > s.file_size - pos) return false;
    return fseeko(s.f, off_t(n), SEEK_CUR) == 0;
}

// The number of data bytes of the segment whose length field comes next;
// -1 when the field is cut off or below 2 (it counts its own two bytes).
int64_t segment_data_length(JpegScan& s) {
    int length = jpeg_read_u16(s.f);
    return length < 2 ? -1 : length - 2;
}

// Reads the first bytes of a segment of n data bytes (at most keep of them)
// and skips the rest.
bool read_segment_head(JpegScan& s, int64_t n, size_t keep, std::vector<uint8_t>* head) {
    head->resize(size_t(n < int64_t(keep) ? n : int64_t(keep)));
    if (fread(head->data(), 1, head->size(), s.f) != head->size()) return false;
    return skip_bytes(s, n - int64_t(head->size()));
}

// Finds the start-of-image marker within the first bytes and positions the
// file there; its offset is where the copied data begins.
bool find_start_of_image(JpegScan& s, int64_t* offset) {
    int64_t pos = 0;
    for (;;) {
        int c = read_u8(s.f);
        pos++;
        if (c < 0 || pos > JPEG_MAX_LEAD + 2) return false;
        if (c != 0xFF) continue;
        do {
            c = read_u8(s.f);
            pos++;
        } while (c == 0xFF);
        if (c < 0) return false;
        if (c == 0xD8) {
            *offset = pos - 2;
            return *offset <= JPEG_MAX_LEAD && fseeko(s.f, off_t(*offset), SEEK_SET) == 0;
        }
    }
}

// APP0: the JFIF pixel density.
bool read_jfif(JpegScan& s) {
    int64_t n = segment_data_length(s);
    std::vector<uint8_t> d;
    if (n < 0 || !read_segment_head(s, n, JPEG_KEPT, &d)) return false;
    if (n + 2 < 14 || memcmp(d.data(), "JFIF", 4) != 0) return true;
    int units = d[7];
    float x = float(be16(&d[8])), y = float(be16(&d[10]));
    if (x == 0 || y == 0) {
        s.r->resx = s.r->resy = 0;
    } else if (units == 0) {
        s.r->resx = -x;
        s.r->resy = -y;
    } else if (units == 2) {
        s.r->resx = x * 2.54f;
        s.r->resy = y * 2.54f;
    } else {
        s.r->resx = x;
        s.r->resy = y;
    }
    return true;
}

float fixed_16_16(const uint8_t* p) { return float(be16(p)) + float(be16(p + 2)) / 65536.0f; }

// Walks the Photoshop resource blocks for the resolution record (0x03ED).
// Every step is checked against the block's end in 64-bit arithmetic.
void walk_photoshop(JpegScan& s, const std::vector<uint8_t>& b) {
    const uint64_t n = b.size();
    uint64_t pos = 14;
    while (pos + 4 <= n && memcmp(&b[pos], "8BIM", 4) == 0) {
        pos += 4;
        if (pos + 3 > n) return;
        unsigned id = be16(&b[pos]);
        pos += 2;
        uint64_t name = (uint64_t(b[pos]) + 2) & ~uint64_t(1);
        pos += name;
        if (pos + 4 > n) return;
        uint64_t size = be32(&b[pos]);
        pos += 4;
        if (id == 0x03ED && size >= 16) {
            if (pos + 16 > n) return;
            s.r->resx = fixed_16_16(&b[pos]);
            s.r->resy = fixed_16_16(&b[pos + 8]);
            return;
        }
        pos += (size + 1) & ~uint64_t(1);
    }
}

// APP13: the Photoshop resolution.
bool read_photoshop(JpegScan& s) {
    int64_t n = segment_data_length(s);
    if (n < 0) return false;
    std::vector<uint8_t> block(static_cast<size_t>(n));
    if (fread(block.data(), 1, block.size(), s.f) != block.size()) return false;
    if (n >= 9 && memcmp(block.data(), "Photoshop", 9) == 0) walk_photoshop(s, block);
    return true;
}

// APP14: an Adobe segment (CMYK data stored inverted).
bool read_adobe(JpegScan& s) {
    int64_t n = segment_data_length(s);
    std::vector<uint8_t> d;
    if (n < 0 || !read_segment_head(s, n, JPEG_KEPT, &d)) return false;
    if (n + 2 >= 12 && memcmp(d.data(), "Adobe", 5) == 0) s.adobe = true;
    return true;
}

bool read_frame_header(JpegScan& s) {
    if (segment_data_length(s) < 0) return false;
    int precision = read_u8(s.f);
    int lines = jpeg_read_u16(s.f);
    int samples = jpeg_read_u16(s.f);
    int components = read_u8(s.f);
    if (precision < 0 || lines < 0 || samples < 0 || components < 0) return false;
    s.r->bpc = precision;
    s.r->height = float(lines);
    s.r->width = float(samples);
    s.r->components = components;
    return true;
}

bool skip_segment(JpegScan& s) {
    int64_t n = segment_data_length(s);
    return n >= 0 && skip_bytes(s, n);
}

enum class Scan { Next, Frame, Refuse };

Scan scan_marker(GenHandle* h, JpegScan& s, int marker) {
    switch (marker) {
    case 0x01:
    case 0xD0:
    case 0xD1:
    case 0xD2:
    case 0xD3:
    case 0xD4:
    case 0xD5:
    case 0xD6:
    case 0xD7:
    case 0xD8: return Scan::Next;
    case 0xC0:
    case 0xC1: return read_frame_header(s) ? Scan::Frame : Scan::Refuse;
    case 0xC2:
    case 0xCA:
        if (h->compat == 12) return Scan::Refuse;
        return read_frame_header(s) ? Scan::Frame : Scan::Refuse;
    case 0xC3:
    case 0xC5:
    case 0xC6:
    case 0xC7:
    case 0xC9:
    case 0xCB:
    case 0xCD:
    case 0xCE:
    case 0xCF:
    case 0xD9:
    case JPEG_END: return Scan::Refuse;
    case 0xE0: return read_jfif(s) ? Scan::Next : Scan::Refuse;
    case 0xED: return read_photoshop(s) ? Scan::Next : Scan::Refuse;
    case 0xEE: return read_adobe(s) ? Scan::Next : Scan::Refuse;
    default: return skip_segment(s) ? Scan::Next : Scan::Refuse;
    }
}

bool scan_to_frame(GenHandle* h, JpegScan& s) {
    for (;;) {
        Scan step = scan_marker(h, s, jpeg_next_marker(s.f));
        if (step != Scan::Next) return step == Scan::Frame;
    }
}

bool refuse_option(GenHandle* h, const char* file) {
    gen_error(h, GEN_ERR_RANGE, (std::string("bad option for JPEG image ") + file).c_str());
    return false;
}

bool apply_option(GenHandle* h, ImageRecord& r, const char* file, const std::string& option, int value) {
    if (option.empty()) return true;
    if (option == "masked") {
        if (value < 0) return true;
        const ImageRecord* mask = image_record(h, value);
        if (!mask || mask->strips != 1 || mask->colorspace != IMAGE_CS_MASK) return refuse_option(h, file);
        r.mask_image = value;
        return true;
    }
    if (option == "colorize") return image_colorize(h, r, value, file);
    // "mask" (a JPEG cannot be an image mask) and unknown options.
    return refuse_option(h, file);
}

bool set_colorspace(ImageRecord& r, bool adobe) {
    if (r.components == 1) {
        if (r.colorspace < IMAGE_CS_TABLE) r.colorspace = IMAGE_CS_GRAY;
    } else if (r.components == 3) {
        r.colorspace = IMAGE_CS_RGB;
    } else if (r.components == 4) {
        r.colorspace = IMAGE_CS_CMYK;
        if (adobe) r.invert = 1;
    } else {
        return false;
    }
    return true;
}

void src_jpeg_init(GenHandle* h, DataSource* s) {
    auto* r = static_cast<ImageRecord*>(s->private_data);
    s->buffer = static_cast<uint8_t*>(gen_alloc(h, JPEG_CHUNK));
    s->buffer_size = s->buffer ? JPEG_CHUNK : 0;
    s->failed = !s->buffer || fseeko(r->fp, off_t(r->reader_state[0]), SEEK_SET) != 0;
}

int src_jpeg_fill(GenHandle*, DataSource* s) {
    auto* r = static_cast<ImageRecord*>(s->private_data);
    if (s->failed) return 0;
    s->next = s->buffer;
    s->avail = fread(s->buffer, 1, s->buffer_size, r->fp);
    return s->avail > 0 ? 1 : 0;
}

void set_source(ImageRecord& r) {
    r.source = DataSource();
    r.source.init = src_jpeg_init;
    r.source.fill = src_jpeg_fill;
    r.source.term = src_buffer_term;
    r.source.private_data = &r;
}

bool read_header(GenHandle* h, JpegScan& s, const char* file, const char* option, int value) {
    ImageRecord& r = *s.r;
    int64_t start = 0;
    if (!find_start_of_image(s, &start) || !scan_to_frame(h, s)) return false;
    r.reader_state[0] = start;
    if (!(r.height > 0) || !(r.width > 0) || r.components <= 0 || r.bpc != 8) return false;
    return apply_option(h, r, file, option, value) && set_colorspace(r, s.adobe);
}

}  // namespace

int jpeg_read_u16(FILE* f) {
    int hi = read_u8(f);
    int lo = read_u8(f);
    return hi < 0 || lo < 0 ? -1 : hi << 8 | lo;
}

int jpeg_next_marker(FILE* f) {
    for (;;) {
        int c;
        do {
            c = read_u8(f);
        } while (c >= 0 && c != 0xFF);
        do {
            c = read_u8(f);
        } while (c == 0xFF);
        if (c < 0) return JPEG_END;
        if (c != 0) return c;
    }
}

namespace {

// Reads the JPEG data of f (size bytes) into record image; f is closed.
int read_jpeg_from(GenHandle* h, int image, FILE* f, int64_t size, const char* file, const char* option, int value) {
    ImageRecord& r = h->image.images[size_t(image)];
    JpegScan s;
    s.f = f;
    s.file_size = size;
    s.r = &r;
    r.fp = f;
    r.filter = IMAGE_FILTER_DCT;
    r.passthrough = 1;
    r.colorspace = IMAGE_CS_GRAY;
    set_source(r);
    bool ok = read_header(h, s, file, option, value);
    if (ok) {
        r.in_use = 1;
        r.filename = file;
        image_write_xobject(h, image, 1);
    }
    fclose(f);
    r.fp = nullptr;
    return ok ? image : -1;
}

}  // namespace

int img_read_jpeg(GenHandle* h, int image, const char* file, const char* option, int value) {
    // A regular file only, as for every image reader: opening a pipe could
    // wait forever, and its data could not be read twice (scanned, then
    // copied from the start-of-image offset).
    FILE* f = image_fopen(file);
    if (!f) return -1;
    struct stat st {};
    int64_t size = fstat(fileno(f), &st) == 0 ? int64_t(st.st_size) : 0;
    return read_jpeg_from(h, image, f, size, file, option, value);
}

int img_read_jpeg_bytes(GenHandle* h, int image, const std::string& bytes, const char* name) {
    if (bytes.empty() || bytes.size() > IMAGE_MAX_BYTES) return -1;
    // Read through a stream over the bytes, which stay the caller's until
    // the image is written.
    FILE* f = fmemopen(const_cast<char*>(bytes.data()), bytes.size(), "rb");
    if (!f) return -1;
    return read_jpeg_from(h, image, f, int64_t(bytes.size()), name, "", 0);
}
