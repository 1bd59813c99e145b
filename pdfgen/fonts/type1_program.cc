#include "pdfgen/fonts/type1_program.h"

#include <cctype>
#include <cstring>

#include "pdfgen/handle.h"
#include "pdfgen/source.h"

namespace {

// A PFA line longer than this arrives in pieces.
constexpr size_t PFA_PIECE = 255;

FontT1Source* state_of(DataSource* s) { return static_cast<FontT1Source*>(s->private_data); }

int fail(GenHandle* h, FontT1Source* t, const char* what) {
    t->failed = true;
    gen_error(h, GEN_ERR_IO, what);
    return 0;
}

int deliver(DataSource* s, FontT1Source* t, size_t count) {
    t->lengths[t->part] += int64_t(count);
    s->next = t->buffer.data();
    s->avail = count;
    return 1;
}

// The next piece of a line into the buffer, up to and including its LF; CR LF
// and a lone CR end a line as LF. False at the end of the file.
bool read_piece(FontT1Source* t) {
    t->buffer.clear();
    int c;
    while (t->buffer.size() < PFA_PIECE && (c = getc(t->file)) != EOF) {
        if (c == '\r') {
            int next = getc(t->file);
            if (next != '\n' && next != EOF) ungetc(next, t->file);
            c = '\n';
        }
        t->buffer.push_back(uint8_t(c));
        if (c == '\n') break;
    }
    return !t->buffer.empty();
}

bool piece_ends_line(const FontT1Source* t) { return t->buffer.back() == '\n'; }

bool starts_with(const std::vector<uint8_t>& b, const char* text) {
    size_t n = strlen(text);
    return b.size() >= n && memcmp(b.data(), text, n) == 0;
}

// The trailer begins with a line of zeros.
bool zero_line(const std::vector<uint8_t>& b) {
    if (b.empty() || b[0] != '0') return false;
    for (uint8_t c : b)
        if (c != '0' && c != '\n') return false;
    return true;
}

int hex_value(uint8_t c) {
    if (c >= '0' && c <= '9') return c - '0';
    c = uint8_t(toupper(c));
    return c >= 'A' && c <= 'F' ? c - 'A' + 10 : -1;
}

// Turns the hexadecimal digits of the buffer into bytes in place; a pair may
// be split by a line end. False for a character that is neither a digit nor
// white space.
bool decode_hex(FontT1Source* t, size_t* count) {
    size_t out = 0;
    for (uint8_t c : t->buffer) {
        if (isspace(c)) continue;
        int v = hex_value(c);
        if (v < 0) return false;
        if (t->pending_nibble < 0) {
            t->pending_nibble = v;
        } else {
            t->buffer[out++] = uint8_t(t->pending_nibble << 4 | v);
            t->pending_nibble = -1;
        }
    }
    *count = out;
    return true;
}

int64_t size_of(FILE* file) {
    int64_t here = ftello(file);
    if (here < 0 || fseeko(file, 0, SEEK_END) != 0) return -1;
    int64_t end = ftello(file);
    return fseeko(file, here, SEEK_SET) == 0 ? end : -1;
}

// The part a PFB segment of this type belongs to, given the part so far; -1
// when the segment comes out of order. Consecutive segments of one type form
// one part.
int pfb_part(const FontT1Source* t, int type) {
    if (type == 1) {
        if (t->part == 0) return 0;
        return 2;
    }
    if (type == 2 && t->segments > 0 && t->part <= 1) return 1;
    return -1;
}

// Runs a source to its end without writing anything: whether the program
// reads whole and has an encrypted part.
bool dry_run(GenHandle* h, FILE* file, bool pfb) {
    FontT1Source state;
    DataSource s;
    font_t1src_source(&s, &state, file, pfb);
    s.init(h, &s);
    while (s.fill(h, &s)) {
    }
    s.term(h, &s);
    return !state.failed && (!pfb || state.ended) && state.lengths[1] > 0;
}

}  // namespace

bool font_read_le32(FILE* file, uint32_t* value) {
    uint8_t b[4];
    if (fread(b, 1, 4, file) != 4) return false;
    *value = uint32_t(b[0]) | uint32_t(b[1]) << 8 | uint32_t(b[2]) << 16 | uint32_t(b[3]) << 24;
    return true;
}

void font_t1src_source(DataSource* s, FontT1Source* state, FILE* file, bool pfb) {
    *s = DataSource();
    *state = FontT1Source();
    state->file = file;
    state->pfb = pfb;
    s->private_data = state;
    s->init = font_t1src_init;
    s->fill = pfb ? font_t1src_read_pfb : font_t1src_read_pfa;
    s->term = font_t1src_term;
}

void font_t1src_init(GenHandle*, DataSource* s) {
    FontT1Source* t = state_of(s);
    t->part = 0;
    for (int64_t& length : t->lengths) length = 0;
    std::vector<uint8_t>().swap(t->buffer);
    t->segments = 0;
    t->at_line_start = true;
    t->pending_nibble = -1;
    t->failed = t->ended = false;
    t->file_size = size_of(t->file);
    if (t->file_size < 0) t->failed = true;
}

int font_t1src_read_pfa(GenHandle* h, DataSource* s) {
    FontT1Source* t = state_of(s);
    for (;;) {
        if (t->failed || !read_piece(t)) return 0;
        bool line_start = t->at_line_start;
        t->at_line_start = piece_ends_line(t);
        if (t->part == 1 && line_start && zero_line(t->buffer)) t->part = 2;
        if (t->part != 1) {
            int part = t->part;
            if (part == 0 && line_start && starts_with(t->buffer, "currentfile eexec")) t->part = 1;
            t->lengths[part] += int64_t(t->buffer.size());
            s->next = t->buffer.data();
            s->avail = t->buffer.size();
            return 1;
        }
        size_t count;
        if (!decode_hex(t, &count)) return fail(h, t, "malformed hexadecimal in a Type 1 program");
        if (count > 0) return deliver(s, t, count);
    }
}

int font_t1src_read_pfb(GenHandle* h, DataSource* s) {
    FontT1Source* t = state_of(s);
    for (;;) {
        if (t->failed || t->ended) return 0;
        int marker = getc(t->file);
        int type = getc(t->file);
        if (marker != 0x80 || type == EOF) return fail(h, t, "truncated PFB segment");
        if (type == 3) {
            if (t->part == 0) return fail(h, t, "PFB program without an encrypted part");
            t->ended = true;
            return 0;
        }
        int part = pfb_part(t, type);
        if (part < 0) return fail(h, t, "PFB segment out of order");
        uint32_t length;
        if (!font_read_le32(t->file, &length)) return fail(h, t, "truncated PFB segment");
        int64_t here = ftello(t->file);
        if (here < 0 || int64_t(length) > t->file_size - here)
            return fail(h, t, "PFB segment beyond the end of the file");
        t->buffer.resize(length);
        if (length > 0 && fread(t->buffer.data(), 1, length, t->file) != length)
            return fail(h, t, "truncated PFB segment");
        t->part = part;
        t->segments++;
        if (length > 0) return deliver(s, t, length);
    }
}

void font_t1src_term(GenHandle*, DataSource* s) {
    FontT1Source* t = state_of(s);
    std::vector<uint8_t>().swap(t->buffer);
}

FILE* font_t1src_open(GenHandle* h, const std::string& path, bool* pfb) {
    FILE* file = fopen(path.c_str(), "rb");
    if (!file) {
        gen_error(h, GEN_ERR_IO, path.c_str());
        return nullptr;
    }
    int first = getc(file);
    int second = getc(file);
    *pfb = first == 0x80;
    bool plausible = *pfb || (first == '%' && second == '!');
    if (!plausible || fseeko(file, 0, SEEK_SET) != 0 || !dry_run(h, file, *pfb) || fseeko(file, 0, SEEK_SET) != 0) {
        fclose(file);
        gen_error(h, GEN_ERR_IO, (path + " holds no Type 1 program").c_str());
        return nullptr;
    }
    return file;
}
