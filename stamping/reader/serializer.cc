/*
 * Writes reader objects as PDF text, each token followed by one blank, and inspects page
 * dictionaries. ObjectSerializer sends a top-level dictionary or stream through appendDict with
 * the per-object options on; nested values go through appendValue, which recurses without them.
 * The free functions escape names, strings and reals the same way for both paths. TextTokens walks
 * raw dictionary text for hasPageBox, while climbPageTree follows resolved /Parent links for the
 * helpers that copy inherited boxes and entries.
 */
#include "stamping/reader/serializer.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <cstring>
#include <set>
#include <utility>

namespace stamping {

namespace {

constexpr char kHexDigits[] = "0123456789abcdef";
// How many levels of /Parent are climbed before giving up.
constexpr int kMaxTreeDepth = 256;
// The highest generation a cross-reference entry can hold.
constexpr int kMaxGeneration = 65535;

bool isAsciiAlnum(unsigned char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9');
}

// High nibble first, in lowercase: 0x2d gives "2d".
void appendHexByte(unsigned char c, std::string& out) {
    out += kHexDigits[c >> 4];
    out += kHexDigits[c & 0x0f];
}

// Room for any 64-bit integer, a sign and a blank.
constexpr size_t kIntegerText = 22;

// Writes the digits with no terminator and returns the position past the last one; the buffer must
// hold kIntegerText bytes (INT64_MIN takes 20).
char* integerText(int64_t value, char* at) { return std::to_chars(at, at + kIntegerText, value).ptr; }

// For example, 42 becomes "42 ".
void appendInteger(int64_t value, std::string& out) {
    char text[kIntegerText];
    char* end = integerText(value, text);
    *end++ = ' ';
    out.append(text, size_t(end - text));
}

// Whole numbers, most of a page's boxes, written as the general form of
// formatPdfReal gives them: the integer and ".0".
bool isWholeReal(double value) { return std::fabs(value) < 1e15 && value == std::trunc(value); }

// A byte that stands in a name as it is: a regular character, neither white
// space nor a delimiter.
bool isNameByte(char c) { return std::string_view("\0\t\n\f\r ()<>[]{}/%", 16).find(c) == std::string_view::npos; }

// The cast cannot overflow because isWholeReal caps the magnitude below 1e15; 612.0 gives "612.0",
// or "612.0 " with the blank.
void appendWholeReal(double value, std::string& out, bool blank) {
    char text[kIntegerText + 3];
    char* end = integerText(int64_t(value), text);
    *end++ = '.';
    *end++ = '0';
    if (blank) *end++ = ' ';
    out.append(text, size_t(end - text));
}

}  // namespace

// Any byte other than an ASCII letter or digit is written as #xx, even ones a name could hold as
// they are: "Fm-1" becomes "/Fm#2d1 " and an empty name becomes "/ ".
void appendPdfName(std::string_view name, std::string& out) {
    // A short name of letters and digits, most names, goes in one append.
    char whole[66];
    // The fast path needs '/', the name and the blank to fit in 66 bytes, so names of up to 64
    // characters qualify.
    if (name.size() + 2 <= sizeof whole &&
        std::all_of(name.begin(), name.end(), [](char c) { return isAsciiAlnum(static_cast<unsigned char>(c)); })) {
        whole[0] = '/';
        memcpy(whole + 1, name.data(), name.size());
        whole[name.size() + 1] = ' ';
        out.append(whole, name.size() + 2);
        return;
    }
    out += '/';
    size_t i = 0;
    while (i < name.size()) {
        size_t run = i;
        while (run < name.size() && isAsciiAlnum(static_cast<unsigned char>(name[run]))) ++run;
        out.append(name.data() + i, run - i);
        // When the alphanumeric run reaches the end there is no byte left to escape.
        if (run == name.size()) break;
        out += '#';
        appendHexByte(static_cast<unsigned char>(name[run]), out);
        i = run + 1;
    }
    out += ' ';
}

// For example, "ab" becomes "<6162> ".
void appendPdfHexString(std::string_view bytes, std::string& out) {
    out += '<';
    for (char c : bytes) appendHexByte(static_cast<unsigned char>(c), out);
    out += "> ";
}

void appendPdfString(std::string_view bytes, std::string& out) {
    // Text with a NUL byte is written in hex as a whole; any other text becomes a literal string.
    if (bytes.find('\0') != std::string_view::npos) {
        appendPdfHexString(bytes, out);
        return;
    }
    out += '(';
    for (char c : bytes) {
        // Backslash and both parentheses are escaped, so unbalanced parentheses in the text still
        // read back as they were.
        if (c == '\\' || c == '(' || c == ')') {
            out += '\\';
            out += c;
        } else if (c == '\r') {
            out += "\\r";
        } else {
            out += c;
        }
    }
    out += ") ";
}

// NaN and infinities are written as 0.0.
std::string formatPdfReal(double value) {
    if (!std::isfinite(value)) value = 0.0;
    if (isWholeReal(value)) {
        std::string text;
        appendWholeReal(value, text, false);
        return text;
    }
    // Fixed notation with twelve decimals needs at most 309 integer digits.
    std::array<char, 400> buffer;
    const auto result =
        std::to_chars(buffer.data(), buffer.data() + buffer.size(), value, std::chars_format::fixed, 12);
    std::string text(buffer.data(), result.ptr);
    while (text.size() >= 2 && text.back() == '0' && text[text.size() - 2] != '.') text.pop_back();
    // A tiny negative such as -1e-13 rounds to "-0.000000000000", which trims to "-0.0" and is
    // written as 0.0.
    if (text == "-0.0") text = "0.0";
    return text;
}

// Rounds n up to the next multiple of 16 strictly above it, then adds 16: 20 gives 48, and 16 also
// gives 48, since a full block still gains a block.
int64_t aesEncryptedLength(int64_t n) { return (n / 16 + 2) * 16; }

// Shifts only the object number, not the generation: with offset 100, "5 0 R" becomes "105 0 R".
RefMapper offsetRefMapper(int offset) {
    return [offset](ObjectRef ref) { return ObjectRef{ref.num + offset, ref.gen}; };
}

ObjectSerializer::ObjectSerializer(const ReaderDocument& doc, SerializeOptions options)
    : doc_(doc), options_(std::move(options)) {}

std::string ObjectSerializer::text(const ReaderObject& object) const {
    std::string out;
    out.reserve(256);
    append(object, out);
    return out;
}

// Only a dictionary or stream passed here gets the top-level options; a stream contributes its
// dictionary and no data.
void ObjectSerializer::append(const ReaderObject& object, std::string& out) const {
    if (object.isDict() || object.isStream()) {
        appendDict(object, true, out);
    } else {
        appendValue(object, out);
    }
}

// A value with no PDF text writes nothing, not even its key.
void ObjectSerializer::appendEntry(const DictEntry& entry, std::string& out) const {
    if (!entry.value.isNone()) appendTopEntry(entry, false, out);
}

// Each case ends with a blank, so arrays come out as "[ 1 2.0 /A ] "; a none item in an array
// simply disappears.
void ObjectSerializer::appendValue(const ReaderObject& object, std::string& out) const {
    switch (object.type()) {
    case ReaderObject::Type::boolean: out += object.boolValue() ? "true " : "false "; break;
    case ReaderObject::Type::integer: appendInteger(object.intValue(), out); break;
    case ReaderObject::Type::real:
        if (isWholeReal(object.number())) {
            appendWholeReal(object.number(), out, true);
        } else {
            out += formatPdfReal(object.number());
            out += ' ';
        }
        break;
    case ReaderObject::Type::string:
        // When set, writeString receives the bytes and options_.owner and takes over the whole
        // string token.
        if (options_.writeString) {
            options_.writeString(object.text(), options_.owner, out);
        } else {
            appendPdfString(object.text(), out);
        }
        break;
    case ReaderObject::Type::name: appendName(object.text(), out); break;
    case ReaderObject::Type::null: out += "null "; break;
    case ReaderObject::Type::array:
        out += "[ ";
        for (const ReaderObject& item : object.items()) appendValue(item, out);
        out += "] ";
        break;
    case ReaderObject::Type::dictionary:
    case ReaderObject::Type::stream: appendDict(object, false, out); break;
    case ReaderObject::Type::reference: appendRef(object.ref(), out); break;
    case ReaderObject::Type::none: break;
    }
}

// Only the top dictionary takes the options that concern one object: the page
// mode's /Contents, the catalog's /Pages and the stream's /Length.
void ObjectSerializer::appendDict(const ReaderObject& dict, bool top, std::string& out) const {
    out += "<< ";
    bool lengthWritten = false;
    // lengthWritten tracks whether the stream's own dictionary had /Length, so the value in
    // options is never written twice.
    for (const DictEntry& entry : dict.entries()) {
        // A value without PDF text (an unreadable token) would leave its key without a value.
        if (entry.value.isNone()) continue;
        if (top) {
            if (options_.dropPagesKey && entry.key == "Pages") continue;
            lengthWritten = lengthWritten || (dict.isStream() && entry.key == "Length");
            appendTopEntry(entry, dict.isStream(), out);
        } else {
            appendName(entry.key, out);
            appendValue(entry.value, out);
        }
    }
    // A stream whose dictionary lacks /Length still gets one, appended last, when a length is
    // given.
    if (top && dict.isStream() && options_.streamLength && !lengthWritten) {
        out += "/Length ";
        appendInteger(*options_.streamLength, out);
    }
    out += ">> ";
}

// A name of a file whose names keep '#' is written with its bytes as they
// stand, which that file's version and every reader read as they read the
// input: written with escapes, "Fm#1" would become a name the page's
// content, copied as it stands, does not use.
void ObjectSerializer::appendName(std::string_view name, std::string& out) const {
    // In a file that keeps '#', a name holding white space, a delimiter or NUL still takes the
    // escaping path.
    if (!doc_.namesKeepHash() || !std::all_of(name.begin(), name.end(), isNameByte)) return appendPdfName(name, out);
    out += '/';
    out += name;
    out += ' ';
}

void ObjectSerializer::appendTopEntry(const DictEntry& entry, bool isStream, std::string& out) const {
    appendName(entry.key, out);
    // For a stream, the given length replaces whatever /Length held, including a reference.
    if (isStream && entry.key == "Length" && options_.streamLength) {
        appendInteger(*options_.streamLength, out);
        return;
    }
    // A /Contents reference to an array is replaced by that array's items; a reference to anything
    // else, such as a single stream, stays a reference.
    if (options_.inlineContentsArray && entry.value.isRef() && entry.key == "Contents") {
        const ReaderObject contents = doc_.resolve(entry.value);
        if (contents.isArray()) {
            appendValue(contents, out);
            return;
        }
    }
    appendValue(entry.value, out);
}

void ObjectSerializer::appendRef(ObjectRef ref, std::string& out) const {
    // A reference the format does not allow (number below 1, generation outside
    // 0 to 65535) names no object: readers take it as null, and so it is written.
    if (ref.num < 1 || ref.gen < 0 || ref.gen > kMaxGeneration) {
        out += "null ";
        return;
    }
    // A keepRefNumber of 0 keeps nothing unmapped; the validity check above runs on the reference
    // before mapping.
    if (options_.mapRef && !(options_.keepRefNumber != 0 && ref.num == options_.keepRefNumber)) {
        ref = options_.mapRef(ref);
    }
    // Room for two integers, the blank between them and " R " with no terminator: 20 + 1 + 20 + 3
    // bytes fits in 46.
    char text[2 * kIntegerText + 2];
    char* end = integerText(ref.num, text);
    *end++ = ' ';
    end = integerText(ref.gen, end);
    memcpy(end, " R ", 3);
    out.append(text, size_t(end + 3 - text));
}

namespace {

// A minimal PDF tokenizer, enough to walk the entries of a dictionary text.
class TextTokens {
public:
    // The string kind covers both literal and hex strings; word covers numbers, keywords and
    // booleans. Token text points into the input, which must outlive the tokens.
    enum class Kind { end, dictOpen, dictClose, arrayOpen, arrayClose, name, string, word };
    struct Token {
        Kind kind = Kind::end;
        std::string_view text;
    };

    explicit TextTokens(std::string_view text) : text_(text) {}

    Token next();
    // Skips one value whose first token has been read.
    void skipValue(const Token& first);

private:
    // NUL counts as white space, as PDF defines it.
    static bool isSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\0'; }
    static bool isDelimiter(char c) {
        return isSpace(c) || c == '(' || c == ')' || c == '<' || c == '>' || c == '[' || c == ']' || c == '{' ||
               c == '}' || c == '/' || c == '%';
    }
    void skipSpaceAndComments();
    void skipLiteralString();
    size_t wordEnd(size_t from) const;

    std::string_view text_;
    size_t pos_ = 0;
};

void TextTokens::skipSpaceAndComments() {
    while (pos_ < text_.size()) {
        if (isSpace(text_[pos_])) {
            ++pos_;
        } else if (text_[pos_] == '%') {
            while (pos_ < text_.size() && text_[pos_] != '\n' && text_[pos_] != '\r') ++pos_;
        } else {
            return;
        }
    }
}

// The opening '(' brings the depth to 1, and a backslash skips the byte after it, so "(a\)b)" ends
// at the last ')'. An unbalanced string runs to the end of the text.
void TextTokens::skipLiteralString() {
    int depth = 0;
    for (; pos_ < text_.size(); ++pos_) {
        const char c = text_[pos_];
        if (c == '\\') {
            ++pos_;
        } else if (c == '(') {
            ++depth;
        } else if (c == ')' && --depth == 0) {
            ++pos_;
            return;
        }
    }
}

size_t TextTokens::wordEnd(size_t from) const {
    while (from < text_.size() && !isDelimiter(text_[from])) ++from;
    return from;
}

TextTokens::Token TextTokens::next() {
    skipSpaceAndComments();
    if (pos_ >= text_.size()) return {};
    const size_t start = pos_;
    const std::string_view rest = text_.substr(pos_);
    auto token = [&](Kind kind, size_t end) {
        // Every token takes at least one byte, so a stray ')', '>' or '{' becomes a one-byte word
        // and the tokenizer cannot stall.
        pos_ = std::max(end, start + 1);
        return Token{kind, text_.substr(start, pos_ - start)};
    };
    // "<<" is tested before the single '<' of a hex string.
    if (rest.substr(0, 2) == "<<") return token(Kind::dictOpen, start + 2);
    if (rest.substr(0, 2) == ">>") return token(Kind::dictClose, start + 2);
    switch (rest[0]) {
    case '[': return token(Kind::arrayOpen, start + 1);
    case ']': return token(Kind::arrayClose, start + 1);
    case '(': skipLiteralString(); return token(Kind::string, pos_);
    case '<': {
        // An unclosed hex string takes the rest of the text.
        const size_t close = text_.find('>', start);
        return token(Kind::string, close == std::string_view::npos ? text_.size() : close + 1);
    }
    case '/': return token(Kind::name, wordEnd(start + 1));
    default: return token(Kind::word, wordEnd(start));
    }
}

void TextTokens::skipValue(const Token& first) {
    if (first.kind == Kind::dictOpen || first.kind == Kind::arrayOpen) {
        int depth = 1;
        // Opening and closing tokens are counted alike whatever their kind, so "[ << ] >>" also
        // balances.
        while (depth > 0) {
            const Token t = next();
            if (t.kind == Kind::end) return;
            if (t.kind == Kind::dictOpen || t.kind == Kind::arrayOpen) ++depth;
            if (t.kind == Kind::dictClose || t.kind == Kind::arrayClose) --depth;
        }
        return;
    }
    // An integer may start a reference "num gen R".
    if (first.kind != Kind::word) return;
    const size_t saved = pos_;
    const Token gen = next();
    const Token r = next();
    // Anything other than "word R" after a word is put back, so "/K 1 /L 2" skips only the 1.
    if (!(gen.kind == Kind::word && r.kind == Kind::word && r.text == "R")) pos_ = saved;
}

// Calls visit for the top dictionary, then for each /Parent level, until visit
// returns true. A level seen before, or a tree deeper than the cap, ends the climb.
template <typename Visit> bool climbPageTree(const ReaderDocument& doc, const ReaderObject& pageDict, Visit visit) {
    std::set<int> seen;
    ReaderObject level = pageDict;
    // Only parents reached by reference are recorded as seen; a chain of direct parent
    // dictionaries is bounded by kMaxTreeDepth alone.
    for (int depth = 0; depth < kMaxTreeDepth && level.isDict(); ++depth) {
        if (visit(level)) return true;
        const ReaderObject* parent = level.find("Parent");
        if (!parent) return false;
        if (parent->isRef() && !seen.insert(parent->ref().num).second) return false;
        level = doc.resolve(*parent);
    }
    return false;
}

// The four numbers of a box array, references followed; empty when the
// array is not four numbers.
std::optional<std::array<ReaderObject, 4>> boxNumbers(const ReaderDocument& doc, const ReaderObject& box) {
    if (!box.isArray() || box.items().size() != 4) return std::nullopt;
    std::array<ReaderObject, 4> numbers;
    for (size_t i = 0; i < 4; ++i) {
        numbers[i] = doc.resolve(box.items()[i]);
        if (!numbers[i].isNumber()) return std::nullopt;
    }
    return numbers;
}

}  // namespace

// Looks for a /MediaBox key at the top level of the first dictionary in an object's text, such as
// "3 0 obj << ... >> endobj". Keys inside nested values are skipped with their values, /CropBox
// does not count, and reaching "endobj" first gives false.
bool hasPageBox(std::string_view text) {
    TextTokens tokens(text);
    TextTokens::Token t;
    do {
        t = tokens.next();
        if (t.kind == TextTokens::Kind::word && t.text == "endobj") return false;
    } while (t.kind != TextTokens::Kind::end && t.kind != TextTokens::Kind::dictOpen);
    for (;;) {
        const TextTokens::Token key = tokens.next();
        if (key.kind == TextTokens::Kind::end || key.kind == TextTokens::Kind::dictClose) return false;
        if (key.kind == TextTokens::Kind::word && key.text == "endobj") return false;
        if (key.kind == TextTokens::Kind::name && key.text == "/MediaBox") return true;
        // A token that is not a name, where a key is expected, is passed over without reading a
        // value for it.
        if (key.kind != TextTokens::Kind::name) continue;
        const TextTokens::Token value = tokens.next();
        if (value.kind == TextTokens::Kind::end || value.kind == TextTokens::Kind::dictClose) return false;
        tokens.skipValue(value);
    }
}

// Reads only the page's own dictionary, with no inheritance, and prefers /CropBox. It accepts an
// array of any length and returns a none object when neither key holds an array.
ReaderObject pageBox(const ReaderDocument& doc, const ReaderObject& dict) {
    for (const char* key : {"CropBox", "MediaBox"}) {
        const ReaderObject* value = dict.find(key);
        if (!value) continue;
        ReaderObject box = doc.resolve(*value);
        if (box.isArray()) return box;
    }
    return ReaderObject();
}

bool appendInheritedMediaBox(const ReaderDocument& doc, const ReaderObject& pageDict, std::string& out) {
    return climbPageTree(doc, pageDict, [&](const ReaderObject& level) {
        std::optional<std::array<ReaderObject, 4>> numbers;
        for (const char* key : {"CropBox", "MediaBox"}) {
            const ReaderObject* value = level.find(key);
            if (value && (numbers = boxNumbers(doc, doc.resolve(*value)))) break;
        }
        if (!numbers) return false;
        out += "/MediaBox [ ";
        for (const ReaderObject& n : *numbers) {
            out += n.isInt() ? std::to_string(n.intValue()) : formatPdfReal(n.number());
            out += ' ';
        }
        out += "] ";
        return true;
    });
}

bool appendInheritedEntry(const ReaderDocument& doc, const ReaderObject& pageDict, std::string_view key,
                          const ObjectSerializer& serializer, std::string& out) {
    // A page that holds the key itself copies nothing. A null value higher up lets the climb go
    // on, and a resolved dictionary is written with the serializer's top-level options.
    if (!pageDict.isDict() || pageDict.find(key)) return false;
    return climbPageTree(doc, pageDict, [&](const ReaderObject& level) {
        const ReaderObject* value = level.find(key);
        if (!value) return false;
        const ReaderObject resolved = doc.resolve(*value);
        if (resolved.isNone() || resolved.isNull()) return false;
        appendPdfName(key, out);
        serializer.append(resolved, out);
        return true;
    });
}

}  // namespace stamping
