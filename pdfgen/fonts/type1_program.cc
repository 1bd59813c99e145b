#include "pdfgen/fonts/type1_program.h"

#include <algorithm>
#include <cctype>
#include <cstring>

#include "pdfgen/handle.h"
#include "pdfgen/source.h"

namespace {

// A PFA line longer than this arrives in pieces.
constexpr size_t PFA_PIECE = 255;
// A binary encrypted part arrives in pieces of this size.
constexpr size_t BINARY_PIECE = 4096;
// The trailer: lines of 512 zeros in all, then "cleartomark", near the end.
constexpr int TRAILER_ZEROS = 512;
constexpr int64_t TRAILER_SEARCH = 65536;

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

bool postscript_space(uint8_t c) { return c == 0 || c == '\t' || c == '\n' || c == '\f' || c == '\r' || c == ' '; }

// After "eexec" the encrypted part is binary when its first byte is no white
// space and one of its first four bytes is neither a hexadecimal digit nor
// white space (hexadecimal digits may be split by line ends anywhere). The
// file stays where it was.
bool binary_follows(FILE* file) {
    int64_t here = ftello(file);
    uint8_t b[4];
    size_t n = fread(b, 1, 4, file);
    if (here < 0 || fseeko(file, here, SEEK_SET) != 0 || n < 4 || postscript_space(b[0])) return false;
    for (uint8_t c : b)
        if (hex_value(c) < 0 && !postscript_space(c)) return true;
    return false;
}

// The offset where the trailer of a binary encrypted part starts: the zeros
// before the last "cleartomark" of the file, at most 512 of them with the
// line ends between them, none before `start`. -1 when there is no such
// trailer. The file stays where it was.
int64_t find_binary_trailer(FILE* file, int64_t start, int64_t size) {
    int64_t from = size - start > TRAILER_SEARCH ? size - TRAILER_SEARCH : start;
    std::vector<uint8_t> tail(size_t(size - from));
    bool read = fseeko(file, from, SEEK_SET) == 0 && fread(tail.data(), 1, tail.size(), file) == tail.size();
    if (fseeko(file, start, SEEK_SET) != 0 || !read) return -1;
    static const char mark[] = "cleartomark";
    const uint8_t* found = std::find_end(tail.data(), tail.data() + tail.size(), mark, mark + sizeof mark - 1);
    if (found == tail.data() + tail.size()) return -1;
    size_t at = size_t(found - tail.data());
    size_t first_zero = at;
    int zeros = 0;
    while (at > 0 && zeros < TRAILER_ZEROS && (tail[at - 1] == '0' || tail[at - 1] == '\r' || tail[at - 1] == '\n')) {
        at--;
        if (tail[at] == '0') {
            zeros++;
            first_zero = at;
        }
    }
    return zeros > 0 ? from + int64_t(first_zero) : -1;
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

// Decides, once the "eexec" line has been read, whether the encrypted part
// is hexadecimal or binary; a binary one ends where its trailer starts.
bool choose_form(GenHandle* h, FontT1Source* t) {
    t->form_known = true;
    t->binary = binary_follows(t->file);
    if (!t->binary) return true;
    int64_t start = ftello(t->file);
    t->trailer_at = start < 0 ? -1 : find_binary_trailer(t->file, start, t->file_size);
    if (t->trailer_at <= start) return fail(h, t, "binary Type 1 program without its trailer");
    return true;
}

// The next piece of a binary encrypted part, at most `left` bytes.
int read_binary(GenHandle* h, DataSource* s, FontT1Source* t, int64_t left) {
    size_t count = left < int64_t(BINARY_PIECE) ? size_t(left) : BINARY_PIECE;
    t->buffer.resize(count);
    if (fread(t->buffer.data(), 1, count, t->file) != count) return fail(h, t, "truncated Type 1 program");
    return deliver(s, t, count);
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
    t->form_known = t->binary = false;
    t->trailer_at = -1;
    t->failed = t->ended = false;
    t->file_size = size_of(t->file);
    if (t->file_size < 0) t->failed = true;
}

int font_t1src_read_pfa(GenHandle* h, DataSource* s) {
    FontT1Source* t = state_of(s);
    if (t->part == 1 && !t->form_known && !choose_form(h, t)) return 0;
    if (t->part == 1 && t->binary) {
        if (t->failed) return 0;
        int64_t here = ftello(t->file);
        if (here < 0) return fail(h, t, "cannot read a Type 1 program");
        if (here < t->trailer_at) return read_binary(h, s, t, t->trailer_at - here);
        t->part = 2;
        t->at_line_start = true;
    }
    for (;;) {
        if (t->failed) return 0;
        if (!read_piece(t)) {
            // The trailer of zeros shows that the encrypted part is whole.
            if (t->part == 1) return fail(h, t, "Type 1 program cut off in its encrypted part");
            return 0;
        }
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
