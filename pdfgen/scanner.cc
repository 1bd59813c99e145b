#include "pdfgen/scanner.h"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <cstring>

#include "pdfgen/handle.h"
#include "pdfgen/output.h"

int wr_strnicmp(const char* a, const char* b, size_t n) {
    for (size_t i = 0; i < n; i++) {
        int ca = tolower(static_cast<unsigned char>(a[i]));
        int cb = tolower(static_cast<unsigned char>(b[i]));
        if (ca != cb) return ca - cb;
        if (ca == 0) return 0;
    }
    return 0;
}

int wr_stricmp(const char* a, const char* b) { return wr_strnicmp(a, b, SIZE_MAX); }

char* wr_ltoa(long value, char* buffer, int radix) {
    char* end = buffer;
    if (radix >= 2 && radix <= 36) end = std::to_chars(buffer, buffer + WR_LTOA_SIZE - 1, value, radix).ptr;
    *end = 0;
    return buffer;
}

namespace {

// Classes of the bytes of PDF text, looked up rather than compared: the
// scanner runs over every page object an update writes.
// CHAR_NAME_STOP: where the bytes of a name may end ("#" may escape a
// delimiter). CHAR_LEVEL: the bytes the search for a closing token looks at.
enum : uint8_t { CHAR_SPACE = 1, CHAR_DELIMITER = 2, CHAR_NAME_STOP = 4, CHAR_LEVEL = 8 };

struct CharClasses {
    uint8_t of[256] = {};
    CharClasses() {
        for (unsigned char c : {'\0', '\t', '\n', '\f', '\r', ' '}) of[c] = CHAR_SPACE | CHAR_DELIMITER;
        for (unsigned char c : {'/', '[', ']', '<', '>', '(', ')', '{', '}', '%'}) of[c] = CHAR_DELIMITER;
        for (int c = 0; c < 256; c++)
            if (of[c] & CHAR_DELIMITER) of[c] |= CHAR_NAME_STOP;
        of[static_cast<unsigned char>('#')] |= CHAR_NAME_STOP;
        for (unsigned char c : {'(', '/', '%', '[', '<', ']', '>'}) of[c] |= CHAR_LEVEL;
    }
};

const CharClasses CHAR_CLASSES;

bool has_class(int c, uint8_t mask) { return c >= 0 && c < 256 && (CHAR_CLASSES.of[c] & mask) != 0; }

}  // namespace

bool sc_is_space(int c) { return has_class(c, CHAR_SPACE); }

bool sc_is_delimiter(int c) { return has_class(c, CHAR_DELIMITER); }

size_t wr_skip_space(const std::string& text, size_t pos) {
    const size_t size = text.size();
    while (pos < size && (CHAR_CLASSES.of[static_cast<unsigned char>(text[pos])] & CHAR_SPACE)) pos++;
    return pos;
}

size_t wr_skip_to_delimiter(const std::string& text, size_t pos) {
    const size_t size = text.size();
    while (pos < size && !(CHAR_CLASSES.of[static_cast<unsigned char>(text[pos])] & CHAR_DELIMITER)) pos++;
    return pos;
}

namespace {

// Skips white space and comments.
size_t skip_filler(const std::string& text, size_t pos) {
    for (;;) {
        pos = wr_skip_space(text, pos);
        if (pos >= text.size() || text[pos] != '%') return pos;
        while (pos < text.size() && text[pos] != '\r' && text[pos] != '\n') pos++;
    }
}

// End of a literal string whose "(" is at pos: nested parentheses balance,
// a backslash escapes the next byte.
size_t literal_end(const std::string& text, size_t pos) {
    int depth = 0;
    for (size_t i = pos; i < text.size(); i++) {
        char c = text[i];
        if (c == '\\') {
            i++;
        } else if (c == '(') {
            depth++;
        } else if (c == ')') {
            if (--depth == 0) return i + 1;
        }
    }
    return text.size();
}

bool is_number_start(char c) { return (c >= '0' && c <= '9') || c == '+' || c == '-' || c == '.'; }

}  // namespace

namespace {

int hex_value(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

bool is_hex_digit(char c) { return hex_value(c) >= 0; }

// The end of a name's characters from pos. The reader library reads "#" and a
// hex digit as an escape that takes the next character whatever it is, white
// space and delimiters too, so the name runs on past it.
size_t skip_name(const std::string& text, size_t pos) {
    const size_t size = text.size();
    while (pos < size) {
        const char c = text[pos];
        if (!(CHAR_CLASSES.of[static_cast<unsigned char>(c)] & CHAR_NAME_STOP)) {
            pos++;
        } else if (c == '#') {
            pos = pos + 1 < size && is_hex_digit(text[pos + 1]) ? std::min(size, pos + 3) : pos + 1;
        } else {
            break;
        }
    }
    return pos;
}

}  // namespace

ScTokenSpan sc_next_token(const std::string& text, size_t pos) {
    ScTokenSpan t;
    pos = skip_filler(text, pos);
    t.begin = pos;
    if (pos >= text.size()) {
        t.end = pos;
        return t;
    }
    char c = text[pos];
    if (c == '(') {
        t.kind = ScToken::String;
        t.end = literal_end(text, pos);
    } else if (c == '<' && pos + 1 < text.size() && text[pos + 1] == '<') {
        t.kind = ScToken::DictOpen;
        t.end = pos + 2;
    } else if (c == '<') {
        size_t close = text.find('>', pos);
        t.kind = ScToken::HexString;
        t.end = close == std::string::npos ? text.size() : close + 1;
    } else if (c == '>' && pos + 1 < text.size() && text[pos + 1] == '>') {
        t.kind = ScToken::DictClose;
        t.end = pos + 2;
    } else if (c == '[' || c == ']') {
        t.kind = c == '[' ? ScToken::ArrayOpen : ScToken::ArrayClose;
        t.end = pos + 1;
    } else if (c == '/') {
        t.kind = ScToken::Name;
        t.end = skip_name(text, pos + 1);
    } else {
        t.kind = is_number_start(c) ? ScToken::Number : ScToken::Keyword;
        t.end = wr_skip_to_delimiter(text, pos);
        // A stray delimiter such as ")" or "{" is a token of its own.
        if (t.end == pos) t.end = pos + 1;
    }
    return t;
}

namespace {

std::string hex_bytes(const std::string& text, size_t begin, size_t end) {
    std::string out;
    int high = -1;
    for (size_t i = begin; i < end; i++) {
        int v = hex_value(text[i]);
        if (v < 0) continue;
        if (high < 0) {
            high = v;
        } else {
            out.push_back(char(high * 16 + v));
            high = -1;
        }
    }
    if (high >= 0) out.push_back(char(high * 16));
    return out;
}

// Passes over a line end (CR, LF or CR LF) at i; returns where it stops.
size_t skip_line_end(const std::string& text, size_t i, size_t end) {
    if (i < end && text[i] == '\r') {
        i++;
        return i < end && text[i] == '\n' ? i + 1 : i;
    }
    return i < end && text[i] == '\n' ? i + 1 : i;
}

char escaped_byte(char c) {
    switch (c) {
    case 'n': return '\n';
    case 'r': return '\r';
    case 't': return '\t';
    case 'b': return '\b';
    case 'f': return '\f';
    default: return c;
    }
}

std::string literal_bytes(const std::string& text, size_t begin, size_t end) {
    std::string out;
    size_t i = begin;
    while (i < end) {
        char c = text[i];
        if (c == '\r' || c == '\n') {
            out.push_back('\n');
            i = skip_line_end(text, i, end);
        } else if (c != '\\') {
            out.push_back(c);
            i++;
        } else if (++i >= end) {
            break;
        } else if (text[i] == '\r' || text[i] == '\n') {
            i = skip_line_end(text, i, end);
        } else if (text[i] >= '0' && text[i] <= '7') {
            int v = 0;
            for (int k = 0; k < 3 && i < end && text[i] >= '0' && text[i] <= '7'; k++) v = v * 8 + (text[i++] - '0');
            out.push_back(char(v & 0xFF));
        } else {
            out.push_back(escaped_byte(text[i++]));
        }
    }
    return out;
}

}  // namespace

std::string sc_string_bytes(const std::string& text, const ScTokenSpan& token) {
    if (token.end <= token.begin + 1 || token.end > text.size()) return std::string();
    // An unclosed string runs to the end of the text; a closed one loses its delimiter.
    char last = text[token.end - 1];
    if (token.kind == ScToken::HexString)
        return hex_bytes(text, token.begin + 1, last == '>' ? token.end - 1 : token.end);
    if (token.kind == ScToken::String)
        return literal_bytes(text, token.begin + 1, last == ')' ? token.end - 1 : token.end);
    return std::string();
}

namespace {

// The name a token with "#" escapes reads as, compared with `name`.
bool escaped_name_is(const std::string& text, const ScTokenSpan& token, const char* name) {
    std::string read = "/";
    for (size_t i = token.begin + 1; i < token.end; i++) {
        if (text[i] != '#' || i + 1 >= token.end || !is_hex_digit(text[i + 1])) {
            read.push_back(text[i]);
            continue;
        }
        int low = i + 2 < token.end ? hex_value(text[i + 2]) : -1;
        read.push_back(char(hex_value(text[i + 1]) * 16 + std::max(low, 0)));
        i += 2;
    }
    // The library keeps names as C strings: a byte 0 ends the name.
    read.resize(strlen(read.c_str()));
    return read == name;
}

// sc_name_is for a name of known length: a token without "#" reads as
// itself, so only its bytes are compared.
bool name_is(const std::string& text, const ScTokenSpan& token, const char* name, size_t name_length) {
    if (token.kind != ScToken::Name) return false;
    const size_t length = token.end - token.begin;
    const char* bytes = text.data() + token.begin;
    if (memchr(bytes, '#', length) != nullptr) return escaped_name_is(text, token, name);
    return length == name_length && memcmp(bytes, name, length) == 0;
}

}  // namespace

bool sc_name_is(const std::string& text, const ScTokenSpan& token, const char* name) {
    return name_is(text, token, name, strlen(name));
}

// Walks the bytes rather than the tokens: only delimiters open or close a
// level or start a string, name or comment, so the bytes of numbers and
// keywords are passed one by one. This runs over every page dictionary an
// update edits, several times, and must stop where the tokens would.
size_t wr_find_closing(const std::string& text, size_t pos) {
    const size_t size = text.size();
    int depth = 0;
    while (pos < size) {
        const char c = text[pos];
        if (!(CHAR_CLASSES.of[static_cast<unsigned char>(c)] & CHAR_LEVEL)) {
            pos++;
            continue;
        }
        switch (c) {
        case '(': pos = literal_end(text, pos); break;
        case '/': pos = skip_name(text, pos + 1); break;
        case '%':
            while (pos < size && text[pos] != '\r' && text[pos] != '\n') pos++;
            break;
        case '[':
        case '<':
            if (c == '<' && (pos + 1 >= size || text[pos + 1] != '<')) {
                size_t close = text.find('>', pos);
                pos = close == std::string::npos ? size : close + 1;
                break;
            }
            depth++;
            pos += c == '<' ? 2 : 1;
            break;
        case ']':
        case '>':
            if (c == '>' && (pos + 1 >= size || text[pos + 1] != '>')) {
                pos++;
                break;
            }
            pos += c == '>' ? 2 : 1;
            if (--depth == 0) return pos;
            if (depth < 0) return SC_NPOS;
            break;
        default: pos++;
        }
    }
    return SC_NPOS;
}

namespace {

bool is_digits(const std::string& text, const ScTokenSpan& t) {
    if (t.kind != ScToken::Number) return false;
    for (size_t i = t.begin; i < t.end; i++)
        if (text[i] < '0' || text[i] > '9') return false;
    return true;
}

// The shape "n g R" from the number token a, with numbers of any size: the
// position past "R", or SC_NPOS. A value of that shape is skipped whole even
// when its numbers are out of range, so that the keys after it stay in step.
size_t ref_end(const std::string& text, const ScTokenSpan& a, ScTokenSpan* gen_token) {
    if (!is_digits(text, a)) return SC_NPOS;
    ScTokenSpan b = sc_next_token(text, a.end);
    if (!is_digits(text, b)) return SC_NPOS;
    ScTokenSpan r = sc_next_token(text, b.end);
    if (r.kind != ScToken::Keyword || r.end - r.begin != 1 || text[r.begin] != 'R') return SC_NPOS;
    if (gen_token) *gen_token = b;
    return r.end;
}

// Reads "n g R" from the number token a: the position past "R", or SC_NPOS
// when the value is no reference the format allows (a generation above 65535,
// a number beyond 64 bits).
size_t parse_ref(const std::string& text, const ScTokenSpan& a, int64_t* num, int* gen) {
    ScTokenSpan b;
    size_t end_of_ref = ref_end(text, a, &b);
    if (end_of_ref == SC_NPOS) return SC_NPOS;
    size_t end;
    int64_t n = wr_scan_number(text, a.begin, &end);
    if (n < 0 || n > INT32_MAX || end != a.end) return SC_NPOS;
    int64_t g = wr_scan_number(text, b.begin, &end);
    if (g < 0 || g > 65535 || end != b.end) return SC_NPOS;
    if (num) *num = n;
    if (gen) *gen = int(g);
    return end_of_ref;
}

}  // namespace

bool sc_parse_ref(const std::string& text, size_t pos, int64_t* num, int* gen) {
    return parse_ref(text, sc_next_token(text, pos), num, gen) != SC_NPOS;
}

size_t sc_skip_value(const std::string& text, size_t pos) {
    ScTokenSpan t = sc_next_token(text, pos);
    switch (t.kind) {
    case ScToken::End:
    case ScToken::DictClose:
    case ScToken::ArrayClose: return SC_NPOS;
    case ScToken::DictOpen:
    case ScToken::ArrayOpen: return wr_find_closing(text, t.begin);
    case ScToken::Number: {
        size_t end = ref_end(text, t, nullptr);
        return end != SC_NPOS ? end : t.end;
    }
    default: return t.end;
    }
}

namespace {

bool token_is(const std::string& text, const ScTokenSpan& t, const char* s) {
    size_t n = strlen(s);
    return t.end - t.begin == n && text.compare(t.begin, n, s) == 0;
}

size_t find_token(const std::string& text, size_t pos, const char* token, bool stop_at_endobj) {
    for (;;) {
        ScTokenSpan t = sc_next_token(text, pos);
        if (t.kind == ScToken::End) return SC_NPOS;
        if (token_is(text, t, token)) return t.begin;
        if (stop_at_endobj && t.kind == ScToken::Keyword && token_is(text, t, "endobj")) return SC_NPOS;
        pos = t.end;
    }
}

}  // namespace

size_t wr_find_key(const std::string& text, size_t pos, const char* key) { return find_token(text, pos, key, true); }

size_t wr_find_text(const std::string& text, size_t pos, const char* token) {
    return find_token(text, pos, token, false);
}

bool sc_dict_find(const std::string& text, size_t dict_pos, const char* key, ScDictEntry* entry) {
    ScTokenSpan open = sc_next_token(text, dict_pos);
    if (open.kind != ScToken::DictOpen) return false;
    size_t pos = open.end;
    const size_t key_length = strlen(key);
    for (;;) {
        ScTokenSpan k = sc_next_token(text, pos);
        if (k.kind != ScToken::Name) return false;
        size_t value_end = sc_skip_value(text, k.end);
        if (value_end == SC_NPOS) return false;
        if (name_is(text, k, key, key_length)) {
            if (entry) {
                entry->key_begin = k.begin;
                entry->key_end = k.end;
                entry->value_begin = sc_next_token(text, k.end).begin;
                entry->value_end = value_end;
            }
            return true;
        }
        pos = value_end;
    }
}

size_t sc_dict_start(const std::string& text) {
    size_t pos = 0;
    for (;;) {
        ScTokenSpan t = sc_next_token(text, pos);
        if (t.kind == ScToken::End) return SC_NPOS;
        if (t.kind == ScToken::DictOpen) return t.begin;
        if (t.kind != ScToken::Number && !(t.kind == ScToken::Keyword && token_is(text, t, "obj"))) return SC_NPOS;
        pos = t.end;
    }
}

int64_t wr_scan_number(const std::string& text, size_t pos, size_t* end) {
    pos = wr_skip_space(text, pos);
    size_t start = pos;
    int64_t value = 0;
    while (pos < text.size() && text[pos] >= '0' && text[pos] <= '9') {
        int digit = text[pos] - '0';
        if (value > (INT64_MAX - digit) / 10) {
            if (end) *end = pos;
            return -1;
        }
        value = value * 10 + digit;
        pos++;
    }
    if (end) *end = pos;
    return pos == start ? -1 : value;
}

namespace {

constexpr size_t SC_WINDOW = 0x50000;

// Scans the object text from *pos for the keyword "endobj" as a token, so that
// the word inside a string or a comment does not end the object; stream data is
// passed over up to "endstream". Returns the position just past "endobj", or
// SC_NPOS when the text ends first: *pos is then where the scan goes on once
// more text is read. A token that reaches the end of the text may be cut, so it
// counts only when the input has ended.
size_t find_endobj(const std::string& text, size_t* pos, bool input_ended) {
    for (;;) {
        ScTokenSpan t = sc_next_token(text, *pos);
        if (t.kind == ScToken::End || (t.end >= text.size() && !input_ended)) return SC_NPOS;
        if (t.kind == ScToken::Keyword && token_is(text, t, "endobj")) return t.end;
        if (t.kind == ScToken::Keyword && token_is(text, t, "stream")) {
            size_t data_end = text.find("endstream", t.end);
            if (data_end == std::string::npos) return SC_NPOS;
            *pos = data_end + 9;
            continue;
        }
        *pos = t.end;
    }
}

// Reads from the current file position until the text holds "endobj"; a short
// read ends the input.
bool read_through_endobj(GenHandle* h, std::string* out) {
    std::string chunk(SC_WINDOW, '\0');
    size_t pos = 0;
    for (;;) {
        size_t n = h->file.read_proc(h, &chunk[0], chunk.size());
        out->append(chunk.data(), n);
        bool ended = n < chunk.size();
        size_t end = find_endobj(*out, &pos, ended);
        if (end != SC_NPOS) {
            out->resize(end);
            return true;
        }
        if (ended) return false;
    }
}

bool header_matches(const std::string& text, int64_t objnum) {
    size_t end;
    if (wr_scan_number(text, 0, &end) != objnum) return false;
    int64_t gen = wr_scan_number(text, end, &end);
    if (gen < 0) return false;
    ScTokenSpan t = sc_next_token(text, end);
    return token_is(text, t, "obj");
}

}  // namespace

bool sc_read_object(GenHandle* h, int64_t objnum, std::string* out) {
    out->clear();
    if (h->update.read_input_object) return h->update.read_input_object(objnum, out);
    if (objnum <= 0 || size_t(objnum) >= h->update.in_offsets.size()) return false;
    int64_t offset = h->update.in_offsets[size_t(objnum)];
    if (offset <= 0 || !h->file.seek_proc || !h->file.read_proc) return false;
    // Offsets of the input count from its header.
    if (!h->file.seek_proc(h, offset + (h->out ? h->out->origin : 0), 0)) return false;
    if (!read_through_endobj(h, out) || !header_matches(*out, objnum)) {
        out->clear();
        return false;
    }
    return true;
}
