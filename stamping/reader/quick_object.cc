#include "stamping/reader/quick_object.h"

#include <Array.h>
#include <Dict.h>

#include <climits>
#include <cstdint>
#include <string>
#include <vector>

namespace stamping {

namespace {

// Deeper values are left to the library: page and resource dictionaries nest a few levels.
constexpr int kMaxDepth = 32;
// Longer names are left to the library, which warns about them.
constexpr size_t kMaxNameLength = 126;

// What each byte is to the quick reader, looked up once per byte.
enum ByteClass : unsigned char {
    kWhite = 1,      // white space as the library's lexer reads it, less the NUL byte
    kDelimiter = 2,  // ends a number, name or keyword
    kRegular = 4,    // may stand in a name or keyword as taken here: printable, no '#'
    kDigit = 8,
};

struct ByteClasses {
    unsigned char of[256] = {};
    constexpr ByteClasses() {
        for (int c = '!'; c < 0x7f; c++) of[c] = kRegular;
        for (unsigned char c : {' ', '\n', '\r', '\t', '\f'}) of[c] = kWhite;
        for (unsigned char c : {'(', ')', '<', '>', '[', ']', '{', '}', '/', '%'}) of[c] = kDelimiter;
        of[int('#')] = 0;
        for (int c = '0'; c <= '9'; c++) of[c] = kRegular | kDigit;
    }
};
constexpr ByteClasses kClasses;

bool isWhite(unsigned char c) { return kClasses.of[c] & kWhite; }
bool isDigit(unsigned char c) { return kClasses.of[c] & kDigit; }
bool isRegular(unsigned char c) { return kClasses.of[c] & kRegular; }

class QuickObjectReader {
public:
    QuickObjectReader(std::string_view text, XRef* xref) : text_(text), xref_(xref) {}

    QuickRead read(size_t pos, Object& out, size_t* streamKeywordEnd) {
        pos_ = pos;
        Object value;
        if (!readValue(next(), 0, value)) return result();
        const Token end = next();
        if (end.kind != Kind::keyword) return result();
        if (word(end) == "endobj") {
            out = std::move(value);
            return QuickRead::parsed;
        }
        if (!streamKeywordEnd || !value.isDict() || word(end) != "stream") return result();
        *streamKeywordEnd = end.end;
        out = std::move(value);
        return QuickRead::streamDict;
    }

private:
    enum class Kind { integer, real, name, keyword, dictOpen, dictClose, arrayOpen, arrayClose, bad };
    struct Token {
        Kind kind = Kind::bad;
        size_t begin = 0, end = 0;
        int integer = 0;
        double real = 0;
        bool signedNumber = false;
    };

    std::string_view text_;
    XRef* xref_;
    size_t pos_ = 0;
    bool cut_ = false;

    QuickRead result() const { return cut_ ? QuickRead::cut : QuickRead::declined; }

    unsigned char at(size_t i) const { return static_cast<unsigned char>(text_[i]); }
    std::string_view word(const Token& t) const { return text_.substr(t.begin, t.end - t.begin); }

    Token bad() {
        Token t;
        t.kind = Kind::bad;
        return t;
    }
    // A bad token that may be a good one when the text goes on.
    Token cut() {
        cut_ = true;
        return bad();
    }

    // A number, name or keyword must end at white space or a delimiter, which
    // the text has to hold, or the token could go on past it.
    Token ended(Token t) {
        if (t.end >= text_.size()) return cut();
        return kClasses.of[at(t.end)] & (kWhite | kDelimiter) ? t : bad();
    }

    Token next() {
        while (pos_ < text_.size() && isWhite(at(pos_))) ++pos_;
        if (pos_ >= text_.size()) return cut();
        Token t;
        t.begin = pos_;
        const unsigned char c = at(pos_);
        if (c == '/') {
            t = name();
        } else if (c == '<' || c == '>') {
            if (pos_ + 1 >= text_.size()) return cut();
            if (at(pos_ + 1) != c) return bad();
            t.kind = c == '<' ? Kind::dictOpen : Kind::dictClose;
            t.end = pos_ + 2;
        } else if (c == '[' || c == ']') {
            t.kind = c == '[' ? Kind::arrayOpen : Kind::arrayClose;
            t.end = pos_ + 1;
        } else if (isDigit(c) || c == '+' || c == '-' || c == '.') {
            t = number();
        } else if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z')) {
            t.kind = Kind::keyword;
            t.end = pos_;
            while (t.end < text_.size() && isRegular(at(t.end))) ++t.end;
            t = ended(t);
        } else {
            return bad();
        }
        if (t.kind != Kind::bad) pos_ = t.end;
        return t;
    }

    Token name() {
        Token t;
        t.kind = Kind::name;
        t.begin = pos_ + 1;
        t.end = t.begin;
        while (t.end < text_.size() && isRegular(at(t.end))) ++t.end;
        if (t.end == t.begin || t.end - t.begin > kMaxNameLength) return bad();
        return ended(t);
    }

    // Numbers as the library's lexer reads them: an integer while it fits in
    // an int; a real from its integer part and then each fraction digit times
    // a scale that shrinks tenfold per digit, the sign applied last. The same
    // operations give the same double, bit for bit.
    Token number() {
        Token t;
        size_t i = pos_;
        const bool negative = at(i) == '-';
        t.signedNumber = at(i) == '+' || negative;
        if (t.signedNumber) ++i;
        int64_t whole = 0;
        size_t digits = 0;
        for (; i < text_.size() && isDigit(at(i)); ++i, ++digits) {
            whole = whole * 10 + (at(i) - '0');
            if (whole > INT_MAX) return bad();
        }
        t.kind = Kind::integer;
        if (i < text_.size() && at(i) == '.') {
            t.kind = Kind::real;
            double value = double(whole), scale = 0.1;
            for (++i; i < text_.size() && isDigit(at(i)); ++i, ++digits) {
                value = value + scale * (at(i) - '0');
                scale *= 0.1;
            }
            t.real = negative ? -value : value;
        }
        if (digits == 0) return i >= text_.size() ? cut() : bad();
        t.integer = int(negative ? -whole : whole);
        t.begin = pos_;
        t.end = i;
        return ended(t);
    }

    // An integer, or the reference "num gen R" that an unsigned one starts.
    bool readInteger(const Token& t, Object& out) {
        if (!t.signedNumber) {
            const size_t start = pos_;
            const Token gen = next();
            if (gen.kind == Kind::integer && !gen.signedNumber) {
                const Token r = next();
                if (r.kind == Kind::keyword && word(r) == "R") {
                    // Object 0 is no object: such a reference is left to the library.
                    if (t.integer == 0) return false;
                    out = Object(Ref{t.integer, gen.integer});
                    return true;
                }
            }
            if (cut_) return false;
            pos_ = start;
        }
        out = Object(t.integer);
        return true;
    }

    bool readValue(const Token& t, int depth, Object& out) {
        switch (t.kind) {
        case Kind::integer: return readInteger(t, out);
        case Kind::real: out = Object(t.real); return true;
        case Kind::name: out = Object(objName, std::string(word(t)).c_str()); return true;
        case Kind::keyword: return keywordValue(word(t), out);
        case Kind::dictOpen: return depth < kMaxDepth && readDict(depth, out);
        case Kind::arrayOpen: return depth < kMaxDepth && readArray(depth, out);
        default: return false;
        }
    }

    static bool keywordValue(std::string_view word, Object& out) {
        if (word == "true" || word == "false") {
            out = Object(word == "true");
            return true;
        }
        if (word != "null") return false;
        out = Object(objNull);
        return true;
    }

    bool readDict(int depth, Object& out) {
        Object dict(new Dict(xref_));
        Dict* entries = dict.getDict();
        for (;;) {
            const Token key = next();
            if (key.kind == Kind::dictClose) break;
            if (key.kind != Kind::name) return false;
            const std::string name(word(key));
            for (int i = 0; i < entries->getLength(); i++)
                if (name == entries->getKey(i)) return false;
            Object value;
            if (!readValue(next(), depth + 1, value)) return false;
            entries->add(name.c_str(), std::move(value));
        }
        out = std::move(dict);
        return true;
    }

    bool readArray(int depth, Object& out) {
        Object array(new Array(xref_));
        for (;;) {
            const Token item = next();
            if (item.kind == Kind::arrayClose) break;
            Object value;
            if (!readValue(item, depth + 1, value)) return false;
            array.arrayAdd(std::move(value));
        }
        out = std::move(array);
        return true;
    }
};

}  // namespace

QuickRead readQuickObject(std::string_view text, size_t pos, XRef* xref, Object& out, size_t* streamKeywordEnd) {
    return QuickObjectReader(text, xref).read(pos, out, streamKeywordEnd);
}

}  // namespace stamping
