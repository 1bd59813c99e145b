#include "stamping/reader/quick_object.h"

#include <Array.h>
#include <Dict.h>

#include <climits>
#include <cstdint>
#include <cstring>
#include <iterator>
#include <string>
#include <type_traits>
#include <utility>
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

// A name's characters, NUL-terminated as the library's values take them.
struct NameText {
    char chars[kMaxNameLength + 1];
    explicit NameText(std::string_view name) {
        std::memcpy(chars, name.data(), name.size());
        chars[name.size()] = '\0';
    }
};

// Values as the library's parser builds them.
struct LibraryValues {
    using Value = Object;
    XRef* xref;
    static void integer(Object& out, int v) { out = Object(v); }
    static void real(Object& out, double v) { out = Object(v); }
    static void name(Object& out, std::string_view v) { out = Object(objName, NameText(v).chars); }
    static void boolean(Object& out, bool v) { out = Object(v); }
    static void null(Object& out) { out = Object(objNull); }
    static void ref(Object& out, int num, int gen) { out = Object(Ref{num, gen}); }
};

// The entries and items of the dictionaries and arrays being read, stacked
// as they nest: a container takes its own off the top when it closes, in a
// vector of its size. The room stays for the next read (on this thread), so
// that a read allocates only what it hands out.
struct ProjectStacks {
    std::vector<DictEntry> entries;
    std::vector<ReaderObject> items;
};
thread_local ProjectStacks projectStacks;

// The elements of a stack from base on, moved out and taken off it.
template <typename T> std::vector<T> takeFrom(std::vector<T>& stack, size_t base) {
    std::vector<T> taken(std::make_move_iterator(stack.begin() + std::ptrdiff_t(base)),
                         std::make_move_iterator(stack.end()));
    stack.resize(base);
    return taken;
}

// The same values as the project's own, as the adapter converts the library's.
struct ProjectValues {
    using Value = ReaderObject;
    static void integer(ReaderObject& out, int v) { out = ReaderObject::makeInt(v); }
    static void real(ReaderObject& out, double v) { out = ReaderObject::makeReal(v); }
    static void name(ReaderObject& out, std::string_view v) { out = ReaderObject::makeName(std::string(v)); }
    static void boolean(ReaderObject& out, bool v) { out = ReaderObject::makeBool(v); }
    static void null(ReaderObject& out) { out = ReaderObject::makeNull(); }
    static void ref(ReaderObject& out, int num, int gen) { out = ReaderObject::makeRef(ObjectRef{num, gen}); }
};

template <typename Values> class QuickObjectReader {
public:
    using Value = typename Values::Value;

    QuickObjectReader(std::string_view text, Values values) : text_(text), values_(values) {}

    QuickRead read(size_t pos, Value& out, size_t* streamKeywordEnd) {
        pos_ = pos;
        Value value;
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
    Values values_;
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
        // A '/' at the end of the text may start a name that goes on past it.
        if (t.end == t.begin) return t.end >= text_.size() ? cut() : bad();
        if (t.end - t.begin > kMaxNameLength) return bad();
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

    // The first byte after white space from the read position on; -1 at
    // the end of the text, where the next token is cut.
    int ahead() {
        size_t i = pos_;
        while (i < text_.size() && isWhite(at(i))) ++i;
        if (i < text_.size()) return at(i);
        cut_ = true;
        return -1;
    }

    // An integer, or the reference "num gen R" that an unsigned one starts.
    // The tokens after it are read ahead only when their first bytes can
    // start a generation and "R": others are read in turn as what they are.
    bool readInteger(const Token& t, Value& out) {
        if (!t.signedNumber) {
            const int genByte = ahead();
            if (genByte < 0) return false;
            const size_t start = pos_;
            const Token gen = isDigit(static_cast<unsigned char>(genByte)) ? next() : bad();
            const int rByte = gen.kind == Kind::integer && !gen.signedNumber ? ahead() : 0;
            if (rByte < 0) return false;
            if (rByte == 'R') {
                const Token r = next();
                if (r.kind == Kind::keyword && word(r) == "R") {
                    // Object 0 is no object: such a reference is left to the library.
                    if (t.integer == 0) return false;
                    Values::ref(out, t.integer, gen.integer);
                    return true;
                }
            }
            if (cut_) return false;
            pos_ = start;
        }
        Values::integer(out, t.integer);
        return true;
    }

    bool readValue(const Token& t, int depth, Value& out) {
        switch (t.kind) {
        case Kind::integer: return readInteger(t, out);
        case Kind::real: Values::real(out, t.real); return true;
        case Kind::name: Values::name(out, word(t)); return true;
        case Kind::keyword: return keywordValue(word(t), out);
        case Kind::dictOpen: return depth < kMaxDepth && readDict(depth, out);
        case Kind::arrayOpen: return depth < kMaxDepth && readArray(depth, out);
        default: return false;
        }
    }

    static bool keywordValue(std::string_view word, Value& out) {
        if (word == "true" || word == "false") {
            Values::boolean(out, word == "true");
            return true;
        }
        if (word != "null") return false;
        Values::null(out);
        return true;
    }

    bool readDict(int depth, Value& out) {
        if constexpr (std::is_same_v<Value, Object>) {
            Object dict(new Dict(values_.xref));
            Dict* entries = dict.getDict();
            for (;;) {
                const Token key = next();
                if (key.kind == Kind::dictClose) break;
                if (key.kind != Kind::name) return false;
                const NameText name(word(key));
                for (int i = 0; i < entries->getLength(); i++)
                    if (std::strcmp(name.chars, entries->getKey(i)) == 0) return false;
                Object value;
                if (!readValue(next(), depth + 1, value)) return false;
                entries->add(name.chars, std::move(value));
            }
            out = std::move(dict);
        } else {
            std::vector<DictEntry>& entries = projectStacks.entries;
            const size_t base = entries.size();
            for (;;) {
                const Token key = next();
                if (key.kind == Kind::dictClose) break;
                if (key.kind != Kind::name) return false;
                const std::string_view name = word(key);
                for (size_t i = base; i < entries.size(); i++)
                    if (entries[i].key == name) return false;
                ReaderObject value;
                if (!readValue(next(), depth + 1, value)) return false;
                entries.push_back(DictEntry{std::string(name), std::move(value)});
            }
            out = ReaderObject::makeDict(takeFrom(entries, base));
        }
        return true;
    }

    bool readArray(int depth, Value& out) {
        if constexpr (std::is_same_v<Value, Object>) {
            Object array(new Array(values_.xref));
            for (;;) {
                const Token item = next();
                if (item.kind == Kind::arrayClose) break;
                Object value;
                if (!readValue(item, depth + 1, value)) return false;
                array.arrayAdd(std::move(value));
            }
            out = std::move(array);
        } else {
            std::vector<ReaderObject>& items = projectStacks.items;
            const size_t base = items.size();
            for (;;) {
                const Token item = next();
                if (item.kind == Kind::arrayClose) break;
                ReaderObject value;
                if (!readValue(item, depth + 1, value)) return false;
                items.push_back(std::move(value));
            }
            out = ReaderObject::makeArray(takeFrom(items, base));
        }
        return true;
    }
};

}  // namespace

QuickRead readQuickObject(std::string_view text, size_t pos, XRef* xref, Object& out, size_t* streamKeywordEnd) {
    return QuickObjectReader<LibraryValues>(text, LibraryValues{xref}).read(pos, out, streamKeywordEnd);
}

QuickRead readQuickObject(std::string_view text, size_t pos, ReaderObject& out, size_t* streamKeywordEnd) {
    // What a declined read left on the stacks goes.
    projectStacks.entries.clear();
    projectStacks.items.clear();
    return QuickObjectReader<ProjectValues>(text, ProjectValues{}).read(pos, out, streamKeywordEnd);
}

}  // namespace stamping
