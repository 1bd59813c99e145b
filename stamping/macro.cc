#include "stamping/macro.h"

#include <algorithm>
#include <charconv>
#include <climits>
#include <cstdio>
#include <utility>

#include "platform/text.h"

namespace {

// Bates numbers wider than this are refused.
constexpr std::size_t kMaxBatesWidth = 127;

// The result of an expansion, kept within its bound.
class BoundedText {
public:
    // Starts with room for the text and a few numbers, not grown from nothing.
    BoundedText(std::size_t limit, std::size_t expected) : limit_(limit) { text_.reserve(std::min(limit, expected)); }

    // Appends what fits; the text is full once the bound is reached.
    void put(const std::string& piece) { put(piece, 0, piece.size()); }
    void put(const std::string& piece, std::size_t from, std::size_t count) {
        text_.append(piece, from, std::min(count, limit_ - text_.size()));
    }
    void put(const char* piece, std::size_t count) { text_.append(piece, std::min(count, limit_ - text_.size())); }
    void put(char c) {
        if (!full()) text_.push_back(c);
    }
    bool full() const { return text_.size() >= limit_; }
    std::string take() { return std::move(text_); }

private:
    std::size_t limit_;
    std::string text_;
};

struct Number {
    long long value;
    std::size_t end;  // index after the sign and digits read
};

// Reads an optional sign and the decimal digits that directly follow it at
// `pos`; a value beyond the range of long long saturates.
Number readNumber(const std::string& text, std::size_t pos) {
    bool negative = false;
    if (pos < text.size() && (text[pos] == '+' || text[pos] == '-')) {
        negative = text[pos] == '-';
        ++pos;
    }
    long long value = 0;
    for (; pos < text.size() && text[pos] >= '0' && text[pos] <= '9'; ++pos) {
        const int digit = text[pos] - '0';
        if (__builtin_mul_overflow(value, 10LL, &value) ||
            __builtin_add_overflow(value, negative ? -digit : digit, &value)) {
            value = negative ? LLONG_MIN : LLONG_MAX;
        }
    }
    return {value, pos};
}

long long saturatingAdd(long long a, long long b) {
    long long sum = 0;
    if (__builtin_add_overflow(a, b, &sum)) return b > 0 ? LLONG_MAX : LLONG_MIN;
    return sum;
}

// The value in decimal, zero-padded to `width` characters (a sign included).
std::string formatNumber(long long value, int width) {
    const int length = std::snprintf(nullptr, 0, "%0*lld", width, value);
    std::string digits(static_cast<std::size_t>(length) + 1, '\0');
    std::snprintf(&digits[0], digits.size(), "%0*lld", width, value);
    digits.resize(static_cast<std::size_t>(length));
    return digits;
}

std::string twoDigits(int value) { return formatNumber(value, 2); }

bool isBatesStop(char c) {
    switch (c) {
    case '\0':
    case ' ':
    case '\t':
    case '\n':
    case '\v':
    case '\f':
    case '\r':
    case '/':
    case '<':
    case '>':
    case '[':
    case ']': return true;
    default: return false;
    }
}

class Expander {
public:
    Expander(const MacroContext& context, const std::string& text)
        : context_(context), text_(text), out_(text.size() + MACRO_EXTRA_ROOM, text.size() + 32),
          doubleByte_(platform::codepage_is_double_byte(context.codepage)) {}

    std::string run() {
        std::size_t i = 0;
        while (i < text_.size() && !out_.full()) {
            if (text_[i] == '\\' && i + 1 < text_.size()) {
                i = expandCode(i + 1);
                continue;
            }
            // The plain text up to the next code goes in one piece.
            const std::size_t next = nextBackslash(i);
            out_.put(text_, i, next - i);
            i = next;
        }
        return out_.take();
    }

private:
    // Bytes of the character at pos: two for a double-byte character.
    std::size_t charLength(std::size_t pos) const {
        if (!doubleByte_) return 1;
        const auto* p = reinterpret_cast<const unsigned char*>(text_.data()) + pos;
        return platform::codepage_char_length(context_.codepage, p, text_.size() - pos);
    }

    // The index of the first backslash after the character at `from` that is a
    // character of its own, not the trail byte of a double-byte one; the
    // text's size when there is none.
    std::size_t nextBackslash(std::size_t from) const {
        if (!doubleByte_) return std::min(text_.find('\\', from + 1), text_.size());
        std::size_t at = from + charLength(from);
        while (at < text_.size() && text_[at] != '\\') at += charLength(at);
        return at;
    }

    // Expands the code whose letter is at `letter`; returns the index after
    // everything the code consumed.
    std::size_t expandCode(std::size_t letter) {
        const char code = text_[letter];
        const std::size_t after = letter + 1;
        switch (code) {
        case 'D': putDate(now().tm_mday, now().tm_mon + 1); return after;
        case 'd': putDate(now().tm_mon + 1, now().tm_mday); return after;
        case 't': putTime(); return after;
        case 'p': putNumber(context_.currentPage); return after;
        case 'P': return putPageNumber(after);
        case 'c': putNumber(context_.pageCount); return after;
        case 'B': return putBatesNumber(letter, context_.pageCount);
        case 'b': return putBatesNumber(letter, context_.currentPage);
        case 'T': putInfo(context_.title, code); return after;
        case 'A': putInfo(context_.author, code); return after;
        case 'S': putInfo(context_.subject, code); return after;
        case 'F': out_.put(folderPart()); return after;
        case 'f': out_.put(namePart()); return after;
        case 'H': out_.put("XXX"); return after;
        case 'h': out_.put('1'); return after;
        case 'n': out_.put('\n'); return after;
        case '\\': out_.put('\\'); return after;
        default: {
            // The letter may be a whole double-byte character.
            const std::size_t length = charLength(letter);
            out_.put(text_, letter - 1, 1 + length);
            return letter + length;
        }
        }
    }

    // A number in decimal, as std::to_string writes it, without a string of its own.
    void putNumber(int value) {
        char digits[16];
        const std::to_chars_result end = std::to_chars(digits, digits + sizeof digits, value);
        out_.put(digits, static_cast<std::size_t>(end.ptr - digits));
    }

    void putCode(char code) {
        out_.put('\\');
        out_.put(code);
    }

    // The local time of the first date or time code, kept for the rest of
    // the text so that one text shows one moment.
    const std::tm& now() {
        if (!now_) {
            if (context_.localTime) {
                now_ = context_.localTime();
            } else {
                const std::time_t seconds = std::time(nullptr);
                std::tm local{};
                localtime_r(&seconds, &local);
                now_ = local;
            }
        }
        return *now_;
    }

    void putDate(int first, int second) {
        out_.put(twoDigits(first) + "-" + twoDigits(second) + "-" + formatNumber(now().tm_year + 1900, 4));
    }

    void putTime() {
        const std::tm& t = now();
        out_.put(twoDigits(t.tm_hour) + ":" + twoDigits(t.tm_min) + ":" + twoDigits(t.tm_sec));
    }

    // \P: the page number plus a signed offset, zero-padded when a width
    // digit 1..9 stands before the sign.
    std::size_t putPageNumber(std::size_t pos) {
        int width = 0;
        if (pos + 1 < text_.size() && text_[pos] >= '1' && text_[pos] <= '9' &&
            (text_[pos + 1] == '+' || text_[pos + 1] == '-')) {
            width = text_[pos] - '0';
            ++pos;
        }
        const Number offset = readNumber(text_, pos);
        out_.put(formatNumber(saturatingAdd(context_.currentPage, offset.value), width));
        return offset.end;
    }

    // \B[nnn] and \b[nnn]: base + nnn - 1, zero-padded to the digits between
    // the brackets. Without a closing bracket (or when too wide) the code is
    // dropped and the text goes on after its letter.
    std::size_t putBatesNumber(std::size_t letter, long long base) {
        // The character after the letter, the opening bracket, is skipped unchecked.
        const std::size_t start = letter + 1 < text_.size() ? letter + 1 + charLength(letter + 1) : text_.size();
        std::size_t stop = start;
        while (stop < text_.size() && !isBatesStop(text_[stop])) stop += charLength(stop);
        if (stop >= text_.size() || text_[stop] != ']' || stop - start > kMaxBatesWidth) {
            return letter + 1;
        }
        long long value = readNumber(text_.substr(start, stop - start), 0).value;
        if (value <= 0) value = 1;
        out_.put(formatNumber(saturatingAdd(base, value - 1), static_cast<int>(stop - start)));
        return stop + 1;
    }

    void putInfo(const std::optional<std::string>& info, char code) {
        if (info) {
            out_.put(*info);
        } else {
            putCode(code);
        }
    }

    // The folder of the output path, without the final separator; empty for
    // a bare name.
    std::string folderPart() const {
        const std::size_t slash = context_.outputPath.rfind('/');
        return slash == std::string::npos ? std::string() : context_.outputPath.substr(0, slash);
    }

    std::string namePart() const {
        const std::size_t slash = context_.outputPath.rfind('/');
        return slash == std::string::npos ? context_.outputPath : context_.outputPath.substr(slash + 1);
    }

    const MacroContext& context_;
    const std::string& text_;
    BoundedText out_;
    bool doubleByte_;
    std::optional<std::tm> now_;
};

}  // namespace

std::string macro_expand(const MacroContext& context, const std::string& text) { return Expander(context, text).run(); }

const char* macro_textrendering_key() { return "textrendering"; }
