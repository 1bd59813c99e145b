/*
 * Buffers everything written for a document in one growable byte block per handle and hands it to
 * the handle's write procedure when flushed; without a write procedure the bytes stay in the
 * buffer. Stream data written between out_begin_stream and out_end_compress goes through a shared
 * deflate state. It is either RC4-encrypted as it is produced, or left plain and AES-encrypted as
 * a whole at the end, and it is never flushed while open. While holding is set, writes collect in
 * the held string instead. The remaining functions format numbers, printf-style text, literal
 * strings, names and hex for PDF syntax, writing through out_write.
 */
#include "pdfgen/output.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <cstring>

#include "pdfgen/handle.h"
#include "pdfgen/security.h"

namespace {

// The first buffer is 64 KiB, and growth doubles from there.
constexpr size_t OUT_INITIAL = 65536;
// 5 MiB: above this capacity, bit 0x20 of the flush policy makes out_reserve flush before growing.
constexpr size_t OUT_FLUSH_LIMIT = 0x500000;
constexpr int OUT_MAX_WIDTH = 1024;
// 1 GiB per deflate call, so avail_in, an unsigned, never overflows.
constexpr size_t OUT_DEFLATE_PIECE = 1u << 30;

size_t out_used(const OutStream* o) { return size_t(o->cur - o->base); }

size_t out_capacity(const OutStream* o) { return size_t(o->end - o->base); }

// A stream whose data is being compressed or encrypted stays in the buffer
// until its end, so it can be finished in place.
bool out_stream_open(const OutStream* o) { return o->compressing || o->encrypting; }

// Any crypt mode that is not AES encrypts with RC4, in place as data is written.
bool out_rc4(const GenHandle* h) { return h->security.crypt_mode != 0 && !sec_is_aes(h); }

bool out_grow(GenHandle* h, size_t need) {
    OutStream* o = h->out;
    size_t used = out_used(o);
    // Doubles until the free space covers need: with 65536 bytes, 60000 used and need 10000, the
    // capacity becomes 131072.
    size_t cap = out_capacity(o) ? out_capacity(o) : OUT_INITIAL;
    while (cap - used < need) cap *= 2;
    auto* p = static_cast<uint8_t*>(gen_realloc(h, o->base, cap));
    if (!p) {
        // A failed grow marks the handle's output as failed, so out_write drops every later write.
        gen_error(h, GEN_ERR_MEMORY, " ");
        gen_io_failed(h);
        return false;
    }
    o->base = p;
    o->cur = p + used;
    o->end = p + cap;
    return true;
}

}  // namespace

void out_init(GenHandle* h) {
    void* block = gen_alloc(h, sizeof(OutStream));
    // The stream is built in place in memory from the handle's allocator; out_free destroys it the
    // same way.
    h->out = block ? new (block) OutStream() : nullptr;
    // Without a stream nothing can be written: every document of the handle fails.
    if (!h->out) {
        gen_error(h, GEN_ERR_MEMORY, " ");
        gen_io_failed(h);
    }
}

void out_open_buffer(GenHandle* h) {
    OutStream* o = h->out;
    if (!o) return;
    // Resets the stream for a new document: any deflate state is ended, the buffer is replaced by
    // a fresh 64 KiB one, and every counter and flag is cleared.
    if (o->zs_ready) deflateEnd(&o->zs);
    o->zs_ready = false;
    gen_free(h, o->base);
    o->base = static_cast<uint8_t*>(gen_alloc(h, OUT_INITIAL));
    o->cur = o->base;
    o->end = o->base ? o->base + OUT_INITIAL : nullptr;
    if (!o->base) gen_io_failed(h);
    o->flushed = 0;
    o->origin = 0;
    o->compressing = 0;
    o->encrypting = false;
    o->holding = false;
    o->held.clear();
    // zlib gets the handle's allocator through opaque. zs_ready is false, so the next compressed
    // stream initialises the state.
    memset(&o->zs, 0, sizeof o->zs);
    o->zs.zalloc = out_zalloc;
    o->zs.zfree = [](void* opaque, void* block) { gen_free(static_cast<GenHandle*>(opaque), block); };
    o->zs.opaque = h;
}

void* out_zalloc(void* opaque, unsigned items, unsigned size) {
    return gen_alloc(static_cast<GenHandle*>(opaque), size_t(items) * size);
}

bool out_reserve(GenHandle* h, size_t n) {
    OutStream* o = h->out;
    if (!o || !o->base) return false;
    // Bit 0x10 tries a flush first. out_flush does nothing inside an open stream or without a
    // write procedure, and in those cases the buffer grows instead.
    while (size_t(o->end - o->cur) < n) {
        if (h->flush_policy & 0x10) {
            out_flush(h);
            if (size_t(o->end - o->cur) >= n) break;
        }
        if ((h->flush_policy & 0x20) && out_capacity(o) > OUT_FLUSH_LIMIT) {
            out_flush(h);
            if (size_t(o->end - o->cur) >= n) break;
        }
        return out_grow(h, n);
    }
    return true;
}

void out_flush(GenHandle* h) {
    OutStream* o = h->out;
    // An open stream must stay whole in the buffer for deflate's finish and for AES; memory output
    // keeps everything.
    if (!o || !o->base || !h->file.write_proc || out_stream_open(o)) return;
    size_t count = out_used(o);
    if (count == 0) return;
    // After a failure the bytes are dropped but still counted, so out_tell keeps matching offsets
    // already recorded.
    if (!gen_failed(h)) {
        errno = 0;
        if (h->file.write_proc(h, o->base, count) != count) gen_write_failed(h, errno);
    }
    o->flushed += int64_t(count);
    o->cur = o->base;
}

int64_t out_tell(GenHandle* h) {
    OutStream* o = h->out;
    // The offset within the document: bytes flushed plus bytes buffered, less origin.
    return o ? o->flushed + int64_t(out_used(o)) - o->origin : 0;
}

int out_buffer_pending(GenHandle* h) {
    OutStream* o = h->out;
    // Reports waiting bytes only for memory output, where nothing is ever flushed.
    return (o && !h->file.write_proc && o->base && o->cur != o->base) ? 1 : 0;
}

void out_free(GenHandle* h) {
    OutStream* o = h->out;
    if (!o) return;
    if (o->zs_ready) deflateEnd(&o->zs);
    gen_free(h, o->base);
    o->~OutStream();
    gen_free(h, o);
    h->out = nullptr;
}

void out_begin_compress(GenHandle* h, int64_t objnum, int gen) {
    out_begin_stream(h, objnum, gen, h->compress_level > 0);
}

void out_begin_stream(GenHandle* h, int64_t objnum, int gen, bool compress) {
    OutStream* o = h->out;
    if (!o || !o->base) return;
    // data_start is the buffer offset where the stream's data begins; AES rewrites the data from
    // there at the end.
    o->data_start = out_used(o);
    o->compressing = 0;
    o->encrypting = h->security.crypt_mode != 0;
    if (o->encrypting) {
        o->objnum = h->update.objnum_base + objnum;
        o->gen = gen;
        // RC4 needs this object's key before any data byte is written.
        if (out_rc4(h)) sec_set_object_key(h);
    }
    // If deflate cannot be set up, the error is raised and compressing stays 0, so the stream is
    // written uncompressed.
    if (!compress || !out_deflate_ready(h)) return;
    o->compressing = 1;
}

bool out_deflate_ready(GenHandle* h) {
    OutStream* o = h->out;
    // One deflate state serves every stream of the handle: setting it up and
    // freeing it for each small content stream costs more than the compression.
    int level = h->compress_level < 1 ? 1 : h->compress_level > 9 ? 9 : h->compress_level;
    // The same level needs only a reset; a different level needs the state rebuilt.
    if (o->zs_ready && o->zs_level == level) {
        o->zs_ready = deflateReset(&o->zs) == Z_OK;
    } else {
        if (o->zs_ready) deflateEnd(&o->zs);
        o->zs_ready = deflateInit(&o->zs, level) == Z_OK;
        o->zs_level = level;
    }
    if (!o->zs_ready) {
        gen_error(h, GEN_ERR_INTERNAL, " ");
        gen_io_failed(h);
        return false;
    }
    o->zs.avail_in = 0;
    return true;
}

bool out_deflate_text(GenHandle* h, std::string_view data, std::string& deflated) {
    OutStream* o = h->out;
    // This reuses and resets the shared state, so it must not run while a compressed stream is
    // open. Input above 1 GiB is refused.
    if (!o || data.size() > OUT_DEFLATE_PIECE || !out_deflate_ready(h)) return false;
    deflated.resize(deflateBound(&o->zs, uLong(data.size())));
    o->zs.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
    o->zs.avail_in = unsigned(data.size());
    o->zs.next_out = reinterpret_cast<Bytef*>(deflated.data());
    o->zs.avail_out = unsigned(deflated.size());
    // The bound holds the whole output: one call finishes the stream.
    if (deflate(&o->zs, Z_FINISH) != Z_STREAM_END) {
        gen_error(h, GEN_ERR_INTERNAL, " ");
        return false;
    }
    // The string is shrunk to what deflate produced: avail_out is the unused tail of the bound.
    deflated.resize(deflated.size() - o->zs.avail_out);
    return true;
}

namespace {

// Runs deflate over its pending input into the buffer; RC4 encrypts what it produced.
bool out_deflate_step(GenHandle* h, int flush, size_t room) {
    OutStream* o = h->out;
    // room is a minimum; deflate may then fill all the free space in the buffer.
    if (!out_reserve(h, room)) return false;
    o->zs.next_out = o->cur;
    o->zs.avail_out = unsigned(o->end - o->cur);
    int rc = deflate(&o->zs, flush);
    uint8_t* produced_end = o->zs.next_out;
    // The new bytes are encrypted in place before cur moves past them; AES is left for the end.
    if (out_rc4(h)) sec_crypt(h, o->cur, size_t(produced_end - o->cur), o->cur);
    o->cur = produced_end;
    // False ends the caller's loop both at the end of the stream and on an error; Z_BUF_ERROR only
    // means no progress this round.
    if (rc == Z_STREAM_END) return false;
    if (rc != Z_OK && rc != Z_BUF_ERROR) {
        gen_error(h, GEN_ERR_INTERNAL, " ");
        gen_io_failed(h);
        return false;
    }
    return true;
}

// AES replaces the stream's data, from its recorded start, by IV and ciphertext.
void out_aes_finish(GenHandle* h) {
    OutStream* o = h->out;
    size_t len = out_used(o) - o->data_start;
    std::string sealed = sec_aes_encrypt(h, o->base + o->data_start, len, o->objnum, o->gen);
    o->cur = o->base + o->data_start;
    // encrypting is still set, so this reserve can only grow the buffer, never flush it, and
    // data_start stays valid.
    if (!out_reserve(h, sealed.size())) return;
    memcpy(o->cur, sealed.data(), sealed.size());
    o->cur += sealed.size();
}

}  // namespace

void out_end_compress(GenHandle* h) {
    OutStream* o = h->out;
    if (!o || !out_stream_open(o)) return;
    if (o->compressing) {
        // No more input: each Z_FINISH round reserves 128 bytes, and rounds continue until deflate
        // reports the end.
        o->zs.next_in = nullptr;
        o->zs.avail_in = 0;
        // Each round finishes at least some output; a stream that never ends is a zlib fault.
        for (int rounds = 0; rounds < 1 << 20 && out_deflate_step(h, Z_FINISH, 128); rounds++) {
        }
        o->compressing = 0;
    }
    // AES runs after deflate's last bytes, so it covers the compressed data when there is any.
    if (o->encrypting && sec_is_aes(h) && !gen_failed(h)) out_aes_finish(h);
    o->encrypting = false;
}

namespace {

// The write into the buffer or through deflate, apart from out_write so that
// the write into held content, made for every operator of a stamp, stays short.
__attribute__((noinline)) void out_write_stream(GenHandle* h, OutStream* o, const void* bytes, size_t count) {
    if (!o->compressing) {
        // Reserve is called only when the free space is short, keeping the common path to a copy.
        if (size_t(o->end - o->cur) < count && !out_reserve(h, count)) return;
        memcpy(o->cur, bytes, count);
        if (o->encrypting && out_rc4(h)) sec_crypt(h, o->cur, count, o->cur);
        o->cur += count;
        return;
    }
    // deflate counts its input in 32 bits: a larger write goes in pieces.
    const auto* next = static_cast<const Bytef*>(bytes);
    while (count > 0) {
        size_t piece = count < OUT_DEFLATE_PIECE ? count : OUT_DEFLATE_PIECE;
        o->zs.next_in = const_cast<Bytef*>(next);
        o->zs.avail_in = unsigned(piece);
        while (o->zs.avail_in > 0) {
            // Each round reserves a quarter of the remaining input plus 16 bytes; with 1000 bytes
            // left that is 266.
            if (!out_deflate_step(h, Z_NO_FLUSH, o->zs.avail_in / 4 + 16)) return;
        }
        next += piece;
        count -= piece;
    }
}

}  // namespace

void out_write(GenHandle* h, const void* bytes, size_t count) {
    // Nothing is written for an empty write or once the handle has failed.
    if (!h || !h->out || count == 0 || gen_failed(h)) return;
    OutStream* o = h->out;
    if (o->holding) {
        // Held bytes are stored as given, with no compression or encryption.
        o->held.append(static_cast<const char*>(bytes), count);
        return;
    }
    out_write_stream(h, o, bytes, count);
}

void out_putc(GenHandle* h, int ch) {
    char c = char(ch);
    out_write(h, &c, 1);
}

namespace {

// Two ASCII digits for each value 0..99, found at offset 2 times the value.
constexpr char DIGIT_PAIRS[] = "00010203040506070809101112131415161718192021222324252627282930313233343536373839"
                               "40414243444546474849505152535455565758596061626364656667686970717273747576777879"
                               "8081828384858687888990919293949596979899";

int decimal_length(uint64_t v) {
    int n = 1;
    // Four digits per step: 123456 gives n 5 and v 12 after one step, then 6.
    for (; v >= 10000; v /= 10000) n += 4;
    return v >= 1000 ? n + 3 : v >= 100 ? n + 2 : v >= 10 ? n + 1 : n;
}

// The n decimal digits of v, most significant first, two at a time.
char* out_put_digits(char* dst, uint64_t v, int n) {
    // Fills backwards from dst + n and writes no terminator; n must equal the digit count.
    char* p = dst + n;
    while (v >= 100) {
        const char* pair = DIGIT_PAIRS + 2 * (v % 100);
        v /= 100;
        *--p = pair[1];
        *--p = pair[0];
    }
    if (v >= 10) {
        *--p = DIGIT_PAIRS[2 * v + 1];
        *--p = DIGIT_PAIRS[2 * v];
    } else {
        *--p = char('0' + v);
    }
    return dst + n;
}

char* out_put_decimal(char* dst, uint64_t v) { return out_put_digits(dst, v, decimal_length(v)); }

}  // namespace

char* out_format_int(char* dst, int64_t value, int width, char fill, int radix) {
    // Zero is written as width zeros whatever the fill, with at least one: width 3 gives 000.
    if (value == 0) {
        int n = width > 1 ? width : 1;
        for (int i = 0; i < n; i++) *dst++ = '0';
        *dst = 0;
        return dst;
    }
    uint64_t mag;
    if (radix == 16) {
        // Negative values that fit in 32 bits print as their 32-bit pattern, so -1 gives FFFFFFFF;
        // smaller values use all 64 bits.
        mag = uint64_t(value) & (value < 0 && value >= INT32_MIN ? 0xFFFFFFFFu : ~uint64_t(0));
    } else {
        // The sign comes before the padding, and width counts digits only: %05d of -42 gives
        // -00042.
        if (value < 0) *dst++ = '-';
        // Unsigned subtraction also gives the magnitude of INT64_MIN.
        mag = value < 0 ? uint64_t(0) - uint64_t(value) : uint64_t(value);
    }
    if (radix == 10) {
        int n = decimal_length(mag);
        for (int i = n; i < width; i++) *dst++ = fill;
        dst = out_put_digits(dst, mag, n);
        *dst = 0;
        return dst;
    }
    // 24 places are more than the 16 hex digits of a 64-bit value.
    char digits[24];
    int n = 0;
    do {
        digits[n++] = "0123456789ABCDEF"[mag % unsigned(radix)];
        mag /= unsigned(radix);
    } while (mag);
    for (int i = n; i < width; i++) *dst++ = fill;
    while (n) *dst++ = digits[--n];
    *dst = 0;
    return dst;
}

namespace {

char* out_format_real(char* dst, double x, int digits) {
    static const double scale[] = {1, 10, 100, 1000, 10000, 100000, 1000000};
    if (digits < 0) digits = 0;
    if (digits > 6) digits = 6;
    // Non-finite values and magnitudes below 1.5e-05 print as 0.
    if (!std::isfinite(x) || std::fabs(x) < 1.5e-05) {
        *dst++ = '0';
        *dst = 0;
        return dst;
    }
    char* start = dst;
    if (x < 0) {
        *dst++ = '-';
        x = -x;
    }
    // From 32768 up only the rounded whole number is written: 40000.6 gives 40001.
    if (x >= 32768) {
        double r = std::floor(x + 0.5);
        int64_t v = r >= 9.2e18 ? INT64_MAX : int64_t(r);
        return out_format_int(dst, v, 0, ' ', 10);
    }
    // x is positive here, so truncation rounds down as floor would.
    int64_t i = int64_t(x);
    double ip = double(i);
    // A whole number has no decimals; most operands of a stamp are.
    if (ip == x) {
        dst = out_put_decimal(dst, uint64_t(i));
        *dst = 0;
        return dst;
    }
    // Example with 4 digits: 2.5 gives q 5000, written as 2.5; 0.05 gives q 500, written as 0.05.
    int64_t q = int64_t((x - ip) * scale[digits] + 0.5);
    // Rounding can carry into the whole part: 1.99999 gives q 10000, so the result is 2.
    if (q >= int64_t(scale[digits])) {
        i++;
        q = 0;
    }
    // A negative value that rounds to zero drops its minus sign: -0.00002 gives 0.
    if (i == 0 && q == 0) dst = start;
    dst = out_put_decimal(dst, uint64_t(i));
    if (q > 0) {
        // The decimals without their trailing zeros, the leading ones kept.
        int n = digits;
        while (q % 10 == 0) {
            q /= 10;
            n--;
        }
        *dst++ = '.';
        int length = decimal_length(uint64_t(q));
        // Leading zeros are restored: q 5 with n 2 gives 05.
        for (int k = length; k < n; k++) *dst++ = '0';
        dst = out_put_digits(dst, uint64_t(q), length);
    }
    *dst = 0;
    return dst;
}

}  // namespace

char* out_format_float(GenHandle* h, char* dst, double x) {
    // Values beyond the 32-bit range are reported but still written.
    if (std::fabs(x) > 2147483647.0 && std::isfinite(x)) gen_error(h, GEN_ERR_RANGE, " ");
    // Without a handle, four decimals are used.
    return out_format_real(dst, x, h ? h->float_digits : 4);
}

std::string out_real(double x, int digits) {
    char buf[40];
    out_format_real(buf, x, digits);
    return buf;
}

namespace {

// Formatted pieces gather here and reach the string in a few appends: a page
// of an update formats tens of operators, most of them a handful of bytes.
class FormatSink {
public:
    explicit FormatSink(std::string& dst) : dst_(dst) {}
    FormatSink(const FormatSink&) = delete;
    FormatSink& operator=(const FormatSink&) = delete;

    // A piece that does not fit the free space flushes the buffer; a piece larger than the whole
    // buffer goes straight to the string.
    void put(const char* text, size_t n) {
        if (n > sizeof buf_ - used_) {
            flush();
            if (n > sizeof buf_) {
                dst_.append(text, n);
                return;
            }
        }
        memcpy(buf_ + used_, text, n);
        used_ += n;
    }
    void put(char c) {
        if (used_ == sizeof buf_) flush();
        buf_[used_++] = c;
    }

    void flush() {
        dst_.append(buf_, used_);
        used_ = 0;
    }

    // Whether everything put so far is still in the buffer, none of it in the string.
    bool only_buffered() const { return dst_.empty(); }
    const char* buffered() const { return buf_; }
    size_t buffered_size() const { return used_; }

private:
    std::string& dst_;
    char buf_[256];
    size_t used_ = 0;
};

void out_format_into(GenHandle* h, FormatSink& out, const char* format, va_list args) {
    char num[OUT_MAX_WIDTH + 40];
    for (const char* p = format; *p; p++) {
        if (*p != '%') {
            // Text up to the next % or the terminator goes out in one put, and p is left on its
            // last byte before the loop's increment.
            const char* stop = strchrnul(p, '%');
            out.put(p, size_t(stop - p));
            p = stop - 1;
            continue;
        }
        p++;
        char fill = ' ';
        int width = 0;
        // The accepted form is % followed by an optional 0 for zero fill, a width, an optional l,
        // and one of % c d X s f.
        if (*p == '0') {
            fill = '0';
            p++;
        }
        // No PDF text needs a wider field; the cap keeps the width from overflowing.
        while (*p >= '0' && *p <= '9') {
            if (width < OUT_MAX_WIDTH) width = width * 10 + (*p - '0');
            p++;
        }
        // The num buffer has room for the widest field plus a number.
        if (width > OUT_MAX_WIDTH) width = OUT_MAX_WIDTH;
        bool is_long = false;
        if (*p == 'l') {
            is_long = true;
            p++;
        }
        switch (*p) {
        case '%': out.put('%'); break;
        case 'c': out.put(char(va_arg(args, int))); break;
        case 'd':
        case 'X': {
            // Without l an int is taken; with l a long.
            int64_t v = is_long ? int64_t(va_arg(args, long)) : int64_t(va_arg(args, int));
            const char* end = out_format_int(num, v, width, fill, *p == 'd' ? 10 : 16);
            out.put(num, size_t(end - num));
            break;
        }
        case 's': {
            const char* s = va_arg(args, const char*);
            // A null string writes nothing.
            if (s) out.put(s, strlen(s));
            break;
        }
        case 'f': {
            // %f ignores width and fill; the number of decimals comes from the handle.
            const char* end = out_format_float(h, num, va_arg(args, double));
            out.put(num, size_t(end - num));
            break;
        }
        // A format ending in % stops here, so p never steps past the terminator.
        case 0: gen_error(h, GEN_ERR_INTERNAL, " "); return;
        default:
            // An unknown letter is reported; with l, one long argument is still taken.
            if (is_long) va_arg(args, long);
            gen_error(h, GEN_ERR_INTERNAL, " ");
            break;
        }
    }
}

}  // namespace

void out_vformat(GenHandle* h, std::string& dst, const char* format, va_list args) {
    // Appends to dst without clearing it.
    FormatSink out(dst);
    out_format_into(h, out, format, args);
    out.flush();
}

std::string out_format(GenHandle* h, const char* format, ...) {
    std::string text;
    va_list args;
    va_start(args, format);
    out_vformat(h, text, format, args);
    va_end(args);
    return text;
}

void out_put_numbers(GenHandle* h, const char* prefix, const float* values, int count, const char* op) {
    char buf[256];
    size_t used = 0;
    for (const char* c = prefix; *c; c++) {
        if (used == sizeof buf) {
            out_write(h, buf, used);
            used = 0;
        }
        buf[used++] = *c;
    }
    for (int i = 0; i < count; i++) {
        // A number takes at most 32 bytes, its blank one more.
        if (used > sizeof buf - 33) {
            out_write(h, buf, used);
            used = 0;
        }
        // out_format_float writes at buf + used and returns the end, so used becomes the new
        // length.
        used = size_t(out_format_float(h, buf + used, values[i]) - buf);
        buf[used++] = ' ';
    }
    for (const char* c = op; *c; c++) {
        if (used == sizeof buf) {
            out_write(h, buf, used);
            used = 0;
        }
        buf[used++] = *c;
    }
    out_write(h, buf, used);
}

// An operator fits the sink's buffer and goes out from there in one write;
// only a longer text is gathered in a string first.
void out_printf(GenHandle* h, const char* format, ...) {
    std::string text;
    FormatSink out(text);
    va_list args;
    va_start(args, format);
    out_format_into(h, out, format, args);
    va_end(args);
    if (out.only_buffered()) {
        out_write(h, out.buffered(), out.buffered_size());
        return;
    }
    out.flush();
    out_write(h, text.data(), text.size());
}

std::string out_escape_literal(const void* bytes, size_t count) {
    const auto* b = static_cast<const uint8_t*>(bytes);
    std::string s;
    // Example: the bytes a(b give (a\(b); other bytes, zero included, are copied as they are.
    s.reserve(count + 2);
    s.push_back('(');
    for (size_t i = 0; i < count; i++) {
        switch (b[i]) {
        case '\n': s += "\\n"; break;
        case '\r': s += "\\r"; break;
        case '(': s += "\\("; break;
        case ')': s += "\\)"; break;
        case '\\': s += "\\\\"; break;
        default: s.push_back(char(b[i]));
        }
    }
    s.push_back(')');
    return s;
}

std::string out_escape_name(const void* bytes, size_t count) {
    const auto* b = static_cast<const uint8_t*>(bytes);
    std::string s;
    s.reserve(count);
    for (size_t i = 0; i < count; i++) {
        uint8_t c = b[i];
        // Bytes outside 0x21..0x7E, delimiters and # become #XX, so a space gives #20. Zero is
        // caught by the range test before strchr, which would otherwise match the terminator. No
        // leading slash is added.
        if (c < 0x21 || c > 0x7E || strchr("()<>[]{}/%#", c)) {
            s.push_back('#');
            s.push_back("0123456789ABCDEF"[c >> 4]);
            s.push_back("0123456789ABCDEF"[c & 15]);
        } else {
            s.push_back(char(c));
        }
    }
    return s;
}

std::string out_hex(const void* bytes, size_t count) {
    const auto* b = static_cast<const uint8_t*>(bytes);
    std::string s;
    // Uppercase, two characters per byte, with no angle brackets.
    s.reserve(count * 2);
    for (size_t i = 0; i < count; i++) {
        s.push_back("0123456789ABCDEF"[b[i] >> 4]);
        s.push_back("0123456789ABCDEF"[b[i] & 15]);
    }
    return s;
}

namespace {

// The letter after the backslash for each byte a literal string escapes, 0 for the others.
constexpr struct LiteralEscapes {
    // Filled at compile time with the same five escapes as out_escape_literal.
    char letter[256] = {};
    constexpr LiteralEscapes() {
        letter[uint8_t('\n')] = 'n';
        letter[uint8_t('\r')] = 'r';
        letter[uint8_t('(')] = '(';
        letter[uint8_t(')')] = ')';
        letter[uint8_t('\\')] = '\\';
    }
    char operator[](uint8_t b) const { return letter[b]; }
} LITERAL_ESCAPES;

}  // namespace

void out_put_literal(GenHandle* h, const void* bytes, size_t count) { out_put_literal_then(h, bytes, count, ""); }

// Escaped in pieces through a buffer on the stack: a shown string is
// written on every stamped page.
void out_put_literal_then(GenHandle* h, const void* bytes, size_t count, const char* after) {
    const auto* b = static_cast<const uint8_t*>(bytes);
    char buf[256];
    size_t used = 0;
    buf[used++] = '(';
    for (size_t i = 0; i < count;) {
        // Each byte takes at most two; room is kept for the closing parenthesis.
        size_t stop = std::min(count, i + (sizeof buf - 1 - used) / 2);
        // A full buffer is written, and the piece is recomputed from an empty buffer.
        if (stop == i) {
            out_write(h, buf, used);
            used = 0;
            continue;
        }
        for (; i < stop; i++) {
            const char escaped = LITERAL_ESCAPES[b[i]];
            if (escaped) buf[used++] = '\\';
            buf[used++] = escaped ? escaped : char(b[i]);
        }
    }
    buf[used++] = ')';
    // after follows the closing parenthesis in the same write, with a flush whenever the buffer is
    // full.
    for (const char* c = after; *c; c++) {
        if (used == sizeof buf) {
            out_write(h, buf, used);
            used = 0;
        }
        buf[used++] = *c;
    }
    out_write(h, buf, used);
}

void out_put_name(GenHandle* h, const void* bytes, size_t count) {
    // Writes the escaped name without a leading slash.
    std::string s = out_escape_name(bytes, count);
    out_write(h, s.data(), s.size());
}

void out_put_encrypted_hex(GenHandle* h, int64_t objnum, int gen, const void* text, size_t count) {
    // Encrypted under the object's absolute number and written as bare hex digits.
    std::string sealed = sec_encrypt_string(h, text, count, h->update.objnum_base + objnum, gen);
    std::string hex = out_hex(sealed.data(), sealed.size());
    out_write(h, hex.data(), hex.size());
}

namespace {

// A text starting with the bytes FE FF is UTF-16BE; an empty text fails at the first byte, so the
// second byte is not read.
bool out_is_utf16(const char* text) { return uint8_t(text[0]) == 0xFE && uint8_t(text[1]) == 0xFF; }

}  // namespace

size_t out_utf16_length(const char* text) {
    size_t n = 0;
    while (text[n] != 0 || text[n + 1] != 0) n += 2;
    return n;
}

// The size includes the terminator, one byte or two.
size_t out_text_size(const char* text) { return out_is_utf16(text) ? out_utf16_length(text) + 2 : strlen(text) + 1; }

void out_put_text(GenHandle* h, const char* text) {
    if (!text) return;
    // The size counts the terminator; a UTF-16BE text's second zero byte
    // is the one more left out.
    size_t count = out_text_size(text) - 1;
    if (out_is_utf16(text)) count--;
    out_put_literal(h, text, count);
}

void out_put_text_len(GenHandle* h, const char* text, size_t count) {
    if (!h || !text) return;
    // With encryption off, count is ignored and the text is measured by its terminator; with
    // encryption on, exactly count bytes are written, zeros included.
    if (h->security.crypt_mode == 0)
        out_put_text(h, text);
    else
        out_put_literal(h, text, count);
}

char* out_strdup(GenHandle* h, const char* text) {
    if (!text) return nullptr;
    size_t size = out_text_size(text);
    // One zero more than the measured size, so a UTF-16BE copy ends with three zero bytes.
    auto* copy = static_cast<char*>(gen_alloc(h, size + 1));
    if (!copy) return nullptr;
    memcpy(copy, text, size);
    copy[size] = 0;
    return copy;
}

// A null name gives null instead of calling getenv.
const char* out_getenv(const char* name) { return name ? getenv(name) : nullptr; }
