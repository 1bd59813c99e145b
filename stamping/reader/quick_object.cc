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

// Values as the library's parser builds them; a value of no type stands for none.
struct LibraryValues {
    using Value = Object;
    XRef* xref;
    static Object integer(int v) { return Object(v); }
    static Object real(double v) { return Object(v); }
    static Object name(std::string_view v) { return Object(objName, NameText(v).chars); }
    static Object boolean(bool v) { return Object(v); }
    static Object null() { return Object(objNull); }
    static Object ref(int num, int gen) { return Object(Ref{num, gen}); }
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

// Values looked at and dropped: only a reference's target, an integer's value
// and a dictionary's /Length are kept.
struct LookValues {
    using Value = QuickLook;
    static QuickLook other() {
        QuickLook look;
        look.kind = QuickLook::Kind::other;
        return look;
    }
    static QuickLook integer(int v) {
        QuickLook look = other();
        look.integer = v;
        return look;
    }
    static QuickLook real(double) { return other(); }
    static QuickLook name(std::string_view) { return other(); }
    static QuickLook boolean(bool) { return other(); }
    static QuickLook null() { return other(); }
    static QuickLook ref(int num, int gen) {
        QuickLook look;
        look.kind = QuickLook::Kind::reference;
        look.ref = ObjectRef{num, gen};
        return look;
    }
};
// The keys of the dictionaries being looked at, stacked as they nest.
thread_local std::vector<std::string_view> lookKeys;

// The same values as the project's own, as the adapter converts the library's.
struct ProjectValues {
    using Value = ReaderObject;
    static ReaderObject integer(int v) { return ReaderObject::makeInt(v); }
    static ReaderObject real(double v) { return ReaderObject::makeReal(v); }
    static ReaderObject name(std::string_view v) { return ReaderObject::makeName(std::string(v)); }
    static ReaderObject boolean(bool v) { return ReaderObject::makeBool(v); }
    static ReaderObject null() { return ReaderObject::makeNull(); }
    static ReaderObject ref(int num, int gen) { return ReaderObject::makeRef(ObjectRef{num, gen}); }
};

template <typename Values> class QuickObjectReader {
public:
    using Value = typename Values::Value;

    QuickObjectReader(std::string_view text, Values values) : text_(text), values_(values) {}

    QuickRead read(size_t pos, Value& out, size_t* streamKeywordEnd) {
        pos_ = pos;
        Value value = readValue(next(), 0);
        if (value.isNone()) return result();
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

    Token bad() { return Token(); }

    // Marks t as no token; cut when it may be one if the text goes on.
    void fail(Token& t, bool cut) {
        t.kind = Kind::bad;
        cut_ = cut_ || cut;
    }

    // A number, name or keyword must end at white space or a delimiter, which
    // the text has to hold, or the token could go on past it.
    void ended(Token& t) {
        if (t.end >= text_.size()) return fail(t, true);
        if (!(kClasses.of[at(t.end)] & (kWhite | kDelimiter))) fail(t, false);
    }

    // The token from the read position on, white space skipped; the read
    // position moves past it unless it is bad. One token object is filled
    // throughout, so that it is built where the caller keeps it.
    Token next() {
        Token t;
        const size_t size = text_.size();
        size_t i = pos_;
        while (i < size && isWhite(at(i))) ++i;
        pos_ = i;
        if (i >= size) {
            fail(t, true);
            return t;
        }
        t.begin = i;
        const unsigned char c = at(i);
        if (c == '/') {
            name(t);
        } else if (c == '<' || c == '>') {
            if (i + 1 >= size || at(i + 1) != c) {
                fail(t, i + 1 >= size);
            } else {
                t.kind = c == '<' ? Kind::dictOpen : Kind::dictClose;
                t.end = i + 2;
            }
        } else if (c == '[' || c == ']') {
            t.kind = c == '[' ? Kind::arrayOpen : Kind::arrayClose;
            t.end = i + 1;
        } else if (isDigit(c) || c == '+' || c == '-' || c == '.') {
            number(t);
        } else if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z')) {
            size_t end = i;
            while (end < size && isRegular(at(end))) ++end;
            t.kind = Kind::keyword;
            t.end = end;
            ended(t);
        } else {
            fail(t, false);
        }
        if (t.kind != Kind::bad) pos_ = t.end;
        return t;
    }

    void name(Token& t) {
        const size_t size = text_.size();
        size_t end = pos_ + 1;
        while (end < size && isRegular(at(end))) ++end;
        t.kind = Kind::name;
        t.begin = pos_ + 1;
        t.end = end;
        // A '/' at the end of the text may start a name that goes on past it.
        if (t.end == t.begin) return fail(t, t.end >= text_.size());
        if (t.end - t.begin > kMaxNameLength) return fail(t, false);
        ended(t);
    }

    // Numbers as the library's lexer reads them: an integer while it fits in
    // an int; a real from its integer part and then each fraction digit times
    // a scale that shrinks tenfold per digit, the sign applied last. The same
    // operations give the same double, bit for bit.
    void number(Token& t) {
        size_t i = pos_;
        const bool negative = at(i) == '-';
        t.signedNumber = at(i) == '+' || negative;
        if (t.signedNumber) ++i;
        int64_t whole = 0;
        size_t digits = 0;
        for (; i < text_.size() && isDigit(at(i)); ++i, ++digits) {
            whole = whole * 10 + (at(i) - '0');
            if (whole > INT_MAX) return fail(t, false);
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
        if (digits == 0) return fail(t, i >= text_.size());
        t.integer = int(negative ? -whole : whole);
        t.end = i;
        ended(t);
    }

    // Where the next token starts, white space skipped from the read
    // position on; the size of the text at its end, where that token is cut.
    size_t ahead() {
        size_t i = pos_;
        while (i < text_.size() && isWhite(at(i))) ++i;
        if (i >= text_.size()) cut_ = true;
        return i;
    }

    // Where the keyword "R" that starts at i ends; 0 when no such keyword
    // starts there (cut when the letters run to the end of the text).
    size_t keywordREnd(size_t i) {
        if (at(i) != 'R') return 0;
        size_t end = i + 1;
        while (end < text_.size() && isRegular(at(end))) ++end;
        if (end >= text_.size()) {
            cut_ = true;
            return 0;
        }
        return end == i + 1 && kClasses.of[at(end)] & (kWhite | kDelimiter) ? end : 0;
    }

    // An integer, or the reference "num gen R" that an unsigned one starts.
    // The tokens after it are read ahead only when their first bytes can
    // start a generation and "R": others are read in turn as what they are.
    Value readInteger(const Token& t) {
        if (!t.signedNumber) {
            const size_t genAt = ahead();
            if (cut_) return Value();
            const size_t start = pos_;
            const Token gen = isDigit(at(genAt)) ? next() : bad();
            if (gen.kind == Kind::integer && !gen.signedNumber) {
                const size_t rAt = ahead();
                if (cut_) return Value();
                if (const size_t rEnd = keywordREnd(rAt)) {
                    // Object 0 is no object: such a reference is left to the library.
                    if (t.integer == 0) return Value();
                    pos_ = rEnd;
                    return Values::ref(t.integer, gen.integer);
                }
            }
            if (cut_) return Value();
            pos_ = start;
        }
        return Values::integer(t.integer);
    }

    // The value that starts with token t; none when it is not read here.
    Value readValue(const Token& t, int depth) {
        switch (t.kind) {
        case Kind::integer: return readInteger(t);
        case Kind::real: return Values::real(t.real);
        case Kind::name: return Values::name(word(t));
        case Kind::keyword: return keywordValue(word(t));
        case Kind::dictOpen: return depth < kMaxDepth ? readDict(depth) : Value();
        case Kind::arrayOpen: return depth < kMaxDepth ? readArray(depth) : Value();
        default: return Value();
        }
    }

    static Value keywordValue(std::string_view word) {
        if (word == "true" || word == "false") return Values::boolean(word == "true");
        return word == "null" ? Values::null() : Value();
    }

    Value readDict(int depth) {
        if constexpr (std::is_same_v<Value, Object>) {
            Object dict(new Dict(values_.xref));
            Dict* entries = dict.getDict();
            for (;;) {
                const Token key = next();
                if (key.kind == Kind::dictClose) break;
                if (key.kind != Kind::name) return Value();
                const NameText name(word(key));
                for (int i = 0; i < entries->getLength(); i++)
                    if (std::strcmp(name.chars, entries->getKey(i)) == 0) return Value();
                Object value = readValue(next(), depth + 1);
                if (value.isNone()) return Value();
                entries->add(name.chars, std::move(value));
            }
            return dict;
        } else if constexpr (std::is_same_v<Value, ReaderObject>) {
            std::vector<DictEntry>& entries = projectStacks.entries;
            const size_t base = entries.size();
            for (;;) {
                const Token key = next();
                if (key.kind == Kind::dictClose) break;
                if (key.kind != Kind::name) return Value();
                const std::string_view name = word(key);
                for (size_t i = base; i < entries.size(); i++)
                    if (entries[i].key == name) return Value();
                ReaderObject value = readValue(next(), depth + 1);
                if (value.isNone()) return Value();
                entries.emplace_back();
                entries.back().key.assign(name.data(), name.size());
                entries.back().value = std::move(value);
            }
            return ReaderObject::makeDict(takeFrom(entries, base));
        } else {
            QuickLook dict;
            dict.kind = QuickLook::Kind::dictionary;
            const size_t base = lookKeys.size();
            for (;;) {
                const Token key = next();
                if (key.kind == Kind::dictClose) break;
                if (key.kind != Kind::name) return Value();
                const std::string_view name = word(key);
                for (size_t i = base; i < lookKeys.size(); i++)
                    if (lookKeys[i] == name) return Value();
                const QuickLook value = readValue(next(), depth + 1);
                if (value.isNone()) return Value();
                lookKeys.push_back(name);
                if (name == "Length") {
                    dict.length = value.kind;
                    dict.lengthRef = value.ref;
                    dict.lengthInteger = value.integer;
                }
            }
            lookKeys.resize(base);
            return dict;
        }
    }

    Value readArray(int depth) {
        if constexpr (std::is_same_v<Value, Object>) {
            Object array(new Array(values_.xref));
            for (;;) {
                const Token item = next();
                if (item.kind == Kind::arrayClose) break;
                Object value = readValue(item, depth + 1);
                if (value.isNone()) return Value();
                array.arrayAdd(std::move(value));
            }
            return array;
        } else if constexpr (std::is_same_v<Value, ReaderObject>) {
            std::vector<ReaderObject>& items = projectStacks.items;
            const size_t base = items.size();
            for (;;) {
                const Token item = next();
                if (item.kind == Kind::arrayClose) break;
                ReaderObject value = readValue(item, depth + 1);
                if (value.isNone()) return Value();
                items.push_back(std::move(value));
            }
            return ReaderObject::makeArray(takeFrom(items, base));
        } else {
            for (;;) {
                const Token item = next();
                if (item.kind == Kind::arrayClose) break;
                if (readValue(item, depth + 1).isNone()) return Value();
            }
            return LookValues::other();
        }
    }
};

}  // namespace

QuickRead readQuickObject(std::string_view text, size_t pos, XRef* xref, Object& out, size_t* streamKeywordEnd) {
    return QuickObjectReader<LibraryValues>(text, LibraryValues{xref}).read(pos, out, streamKeywordEnd);
}

QuickRead readQuickObject(std::string_view text, size_t pos, QuickLook& out, size_t* streamKeywordEnd) {
    lookKeys.clear();
    return QuickObjectReader<LookValues>(text, LookValues{}).read(pos, out, streamKeywordEnd);
}

bool readQuickHeader(std::string_view text, int num, int gen, size_t& body) {
    size_t i = 0;
    auto skipWhite = [&] {
        while (i < text.size() && isWhite(static_cast<unsigned char>(text[i]))) ++i;
    };
    // Each token must end at white space or a delimiter within the text.
    auto ended = [&] {
        return i < text.size() && kClasses.of[static_cast<unsigned char>(text[i])] & (kWhite | kDelimiter);
    };
    for (const int want : {num, gen}) {
        skipWhite();
        const size_t start = i;
        int64_t value = 0;
        for (; i < text.size() && isDigit(static_cast<unsigned char>(text[i])); ++i) {
            value = value * 10 + (text[i] - '0');
            if (value > INT_MAX) return false;
        }
        if (i == start || !ended() || value != want) return false;
    }
    skipWhite();
    if (text.substr(i, 3) != "obj") return false;
    i += 3;
    if (!ended()) return false;
    body = i;
    return true;
}

void releaseQuickObjectRoom() {
    ProjectStacks().entries.swap(projectStacks.entries);
    ProjectStacks().items.swap(projectStacks.items);
    std::vector<std::string_view>().swap(lookKeys);
}

QuickRead readQuickObject(std::string_view text, size_t pos, ReaderObject& out, size_t* streamKeywordEnd) {
    // What a declined read left on the stacks goes.
    projectStacks.entries.clear();
    projectStacks.items.clear();
    return QuickObjectReader<ProjectValues>(text, ProjectValues{}).read(pos, out, streamKeywordEnd);
}

}  // namespace stamping
