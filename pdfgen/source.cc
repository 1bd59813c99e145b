/*
 * Sources are set up by a builder that stores init, fill and term callbacks, then driven by
 * src_copy: init once, fill until it returns 0, then term. Each fill exposes next and avail for
 * out_write to copy. File sources read at most SRC_CHUNK bytes a fill into a buffer from the
 * handle, and report an I/O error when the open fails or the read comes up short. Memory sources
 * hand over their whole block in one fill. The compressed, encrypted and hex copies run the same
 * loop between the begin and end calls of an output stream.
 */
#include "pdfgen/source.h"

#include <cstdio>

#include "pdfgen/handle.h"
#include "pdfgen/output.h"

namespace {

constexpr size_t SRC_CHUNK = 1024;

void src_noop(GenHandle*, DataSource*) {}

}  // namespace

void src_file_source(DataSource* s, const std::string& path, int64_t start_offset, int64_t length) {
    *s = DataSource();
    s->init = src_file_init;
    s->fill = src_file_fill;
    s->term = src_file_term;
    s->path = path;
    s->start_offset = start_offset;
    s->length = length;
}

void src_file_init(GenHandle* h, DataSource* s) {
    s->bytes_read = 0;
    s->private_data = nullptr;
    s->failed = false;
    // The buffer comes first: when it cannot be allocated, no file is opened and the source is
    // marked failed.
    s->buffer = static_cast<uint8_t*>(gen_alloc(h, SRC_CHUNK));
    s->buffer_size = SRC_CHUNK;
    FILE* f = s->buffer ? fopen(s->path.c_str(), "rb") : nullptr;
    if (f && s->start_offset != 0 && fseeko(f, off_t(s->start_offset), SEEK_SET) != 0) {
        fclose(f);
        f = nullptr;
    }
    if (!f) {
        s->failed = true;
        gen_error(h, GEN_ERR_IO, s->path.c_str());
        return;
    }
    s->private_data = f;
}

int src_file_fill(GenHandle*, DataSource* s) {
    auto* f = static_cast<FILE*>(s->private_data);
    if (!f) return 0;
    size_t n = SRC_CHUNK;
    // A set length caps each read; for example, length 2500 gives fills of 1024, 1024 and 452
    // bytes, then left is 0 and the fill returns 0.
    if (s->length != 0) {
        int64_t left = s->length - s->bytes_read;
        if (left <= 0) return 0;
        if (int64_t(n) > left) n = size_t(left);
    }
    s->next = s->buffer;
    s->avail = fread(s->buffer, 1, n, f);
    s->bytes_read += int64_t(s->avail);
    return s->avail > 0 ? 1 : 0;
}

void src_file_term(GenHandle* h, DataSource* s) {
    gen_free(h, s->buffer);
    s->buffer = nullptr;
    if (auto* f = static_cast<FILE*>(s->private_data)) fclose(f);
    s->private_data = nullptr;
    // Only a source not already failed is checked, so a failed open is not reported twice; a file
    // that ends before length bytes leaves bytes_read short.
    if (!s->failed && s->length != 0 && s->bytes_read != s->length) {
        s->failed = true;
        gen_error(h, GEN_ERR_IO, s->path.c_str());
    }
}

void src_memory_source(DataSource* s, const uint8_t* data, size_t size) {
    *s = DataSource();
    s->init = src_noop;
    s->fill = src_memory_fill;
    s->term = src_noop;
    s->buffer = const_cast<uint8_t*>(data);
    s->buffer_size = size;
}

int src_memory_fill(GenHandle*, DataSource* s) {
    // A fresh memory source has next null, so the first fill delivers the block and sets next, and
    // every later fill ends the source.
    if (s->next) return 0;
    s->next = s->buffer ? s->buffer : reinterpret_cast<const uint8_t*>("");
    s->avail = s->buffer_size;
    return 1;
}

// Frees the working buffer only; it suits sources whose buffer came from gen_alloc or gen_realloc.
void src_buffer_term(GenHandle* h, DataSource* s) {
    gen_free(h, s->buffer);
    s->buffer = nullptr;
}

void src_copy(GenHandle* h, DataSource* s) {
    s->init(h, s);
    while (s->fill(h, s)) out_write(h, s->next, s->avail);
    s->term(h, s);
}

void src_copy_compressed(GenHandle* h, DataSource* s, int64_t objnum, int gen) {
    out_begin_compress(h, objnum, gen);
    src_copy(h, s);
    out_end_compress(h);
}

// The output stream encrypts as the data is written (RC4) or at the stream's
// end from its recorded start (AES); nothing is flushed in between.
void src_copy_encrypted(GenHandle* h, DataSource* s, int64_t objnum, int gen) {
    out_begin_stream(h, objnum, gen, false);
    src_copy(h, s);
    out_end_compress(h);
}

void src_copy_hex(GenHandle* h, DataSource* s, int64_t objnum, int gen) {
    static const char digits[] = "0123456789ABCDEF";
    out_begin_stream(h, objnum, gen, false);
    s->init(h, s);
    // column lives outside the fill loop, so a line break falls after every 64 digits (32 input
    // bytes) even where one chunk ends and the next begins.
    int column = 0;
    std::string line;
    while (s->fill(h, s)) {
        line.clear();
        for (size_t i = 0; i < s->avail; i++) {
            line.push_back(digits[s->next[i] >> 4]);
            line.push_back(digits[s->next[i] & 15]);
            column += 2;
            if (column == 64) {
                line.push_back('\r');
                column = 0;
            }
        }
        out_write(h, line.data(), line.size());
    }
    s->term(h, s);
    // The ">" ends the ASCIIHex data.
    out_puts(h, "> ");
    out_end_compress(h);
}
