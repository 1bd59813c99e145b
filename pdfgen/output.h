// out_: the output stream of a handle, the PDF number formatter, the string,
// name and hex escapers, and Flate compression with per-object encryption of
// stream data.
#pragma once

#include <cstdarg>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>

#include <zlib.h>

#include "pdfgen/ciphers.h"

struct GenHandle;

struct OutStream {
    int64_t objnum = 0;  // object whose data is being encrypted (with objnum_base)
    int gen = 0;
    Rc4State rc4{};
    uint8_t* base = nullptr;
    uint8_t* cur = nullptr;
    uint8_t* end = nullptr;
    int64_t flushed = 0;  // bytes handed to write_proc so far (or the input's length in an update)
    // The file position that offsets count from: in an update, where the input's
    // "%PDF-" header lies, since readers take its offsets from there.
    int64_t origin = 0;
    int compressing = 0;      // a deflate stream is open
    bool encrypting = false;  // the open stream's data is encrypted at its end or as it is written
    size_t data_start = 0;    // buffer index of the open stream's first data byte
    bool holding = false;     // writes are kept in held: a content stream written when it ends
    std::string held;
    bool zs_ready = false;  // zs is set up (kept between streams)
    int zs_level = 0;       // the level zs was set up with
    z_stream zs{};
};

void out_init(GenHandle* h);
void out_open_buffer(GenHandle* h);
void* out_zalloc(void* opaque, unsigned items, unsigned size);
bool out_reserve(GenHandle* h, size_t n);
void out_flush(GenHandle* h);
int64_t out_tell(GenHandle* h);
int out_buffer_pending(GenHandle* h);
void out_free(GenHandle* h);

// Starts the data of one stream object: compressed when the level is above 0,
// encrypted for (objnum_base + objnum, gen) when encryption is on. The stream
// data begins at the current position.
void out_begin_compress(GenHandle* h, int64_t objnum, int gen);
// As out_begin_compress, with compression chosen by the caller: data that is
// already encoded is only encrypted.
void out_begin_stream(GenHandle* h, int64_t objnum, int gen, bool compress);
void out_end_compress(GenHandle* h);
// Sets up the handle's deflate state for a new stream at the handle's level;
// false (reported) when zlib cannot.
bool out_deflate_ready(GenHandle* h);
// The data Flate-compressed whole into deflated, with the handle's deflate
// state, for a stream whose /Length is written before its data. False for
// data too large for one call, or when zlib fails.
bool out_deflate_text(GenHandle* h, std::string_view data, std::string& deflated);

void out_write(GenHandle* h, const void* bytes, size_t count);
// Inline, so that the length of a literal text is counted when compiled.
inline void out_puts(GenHandle* h, const char* text) {
    if (text) out_write(h, text, strlen(text));
}
void out_putc(GenHandle* h, int ch);
// The compiler checks the arguments as for printf, whose conversions these share.
void out_printf(GenHandle* h, const char* format, ...) __attribute__((format(printf, 2, 3)));
// The generator's formatter: %%, %c, %d, %ld, %X, %lX, %s, %f with an optional
// "0" fill and a width; appends to dst.
void out_vformat(GenHandle* h, std::string& dst, const char* format, va_list args);
std::string out_format(GenHandle* h, const char* format, ...) __attribute__((format(printf, 2, 3)));
// Writes prefix, then each value as "%f" does followed by a blank, then op:
// the operands and operator of a content stream operator, in one write and
// without parsing a format.
void out_put_numbers(GenHandle* h, const char* prefix, const float* values, int count, const char* op);
// Writes value in radix 10 or 16, filled to width; dst needs room for
// max(width, 20) + 2 bytes.
char* out_format_int(char* dst, int64_t value, int width, char fill, int radix);
// Writes a real number with float_digits decimals, trailing zeros cut, never an
// exponent or "-0"; dst needs room for 32 bytes.
char* out_format_float(GenHandle* h, char* dst, double x);
// Same rule with an explicit number of decimals, for callers without a handle.
std::string out_real(double x, int digits);

// Escapers. The literal string writes "(" ... ")" with \n \r ( ) \ escaped.
void out_put_literal(GenHandle* h, const void* bytes, size_t count);
// The literal string and then the text after it (its operator), in one write.
void out_put_literal_then(GenHandle* h, const void* bytes, size_t count, const char* after);
// The characters of a name (without the leading "/"), escaped with #xx.
void out_put_name(GenHandle* h, const void* bytes, size_t count);
// Encrypts text for one object and writes it as upper-case hex digits.
void out_put_encrypted_hex(GenHandle* h, int64_t objnum, int gen, const void* text, size_t count);

// Texts that are either plain (ending in one zero byte) or UTF-16BE (starting
// FE FF and ending in a zero code unit 00 00, which a UTF-16BE text must carry).
// A literal string of the whole text without its terminator.
void out_put_text(GenHandle* h, const char* text);
// As out_put_text; with encryption on the text is ciphertext of count bytes.
void out_put_text_len(GenHandle* h, const char* text, size_t count);
// Bytes of the text with its terminator (two bytes for UTF-16BE).
size_t out_text_size(const char* text);
// Byte offset of the first 00 00 code unit of a UTF-16BE text (FE FF counted).
size_t out_utf16_length(const char* text);
// A copy from the handle's allocator with its terminator and one more zero
// byte; nullptr for nullptr. Freed with gen_free.
char* out_strdup(GenHandle* h, const char* text);
// The value of an environment variable, or nullptr when it is not set.
const char* out_getenv(const char* name);

// The escapers as pure functions over strings, for callers that build text.
std::string out_escape_literal(const void* bytes, size_t count);
std::string out_escape_name(const void* bytes, size_t count);
std::string out_hex(const void* bytes, size_t count);
