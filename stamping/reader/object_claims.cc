#include "stamping/reader/object_claims.h"

#include <algorithm>
#include <climits>
#include <cstring>
#include <optional>

namespace stamping {

namespace {

// A table of a million slots takes the reader library 40 MB and a few
// milliseconds to walk.
constexpr uint64_t kBoundFloor = uint64_t(1) << 20;
// The library takes object numbers and /Size values up to this and passes
// over larger ones.
constexpr uint64_t kLargestTaken = INT32_MAX;

bool isDigit(char c) { return c >= '0' && c <= '9'; }

// White space inside a line, as the reader library skips it there.
bool isLineSpace(char c) { return c == ' ' || c == '\t' || c == '\f' || c == '\0'; }

bool isSpace(char c) { return isLineSpace(c) || c == '\r' || c == '\n'; }

bool isDelimiter(char c) { return std::strchr("()<>[]{}/%", c) != nullptr && c != '\0'; }

// The decimal number starting at `at`, `at` moved past its digits; 0 for a
// number the library passes over.
uint64_t numberAt(std::string_view bytes, size_t& at) {
    uint64_t value = 0;
    for (; at < bytes.size() && isDigit(bytes[at]); ++at)
        value = std::min(kLargestTaken + 1, value * 10 + uint64_t(bytes[at] - '0'));
    return value > kLargestTaken ? 0 : value;
}

// The start of the digits that end just before `end`, or npos when none do.
size_t digitsBefore(std::string_view bytes, size_t end) {
    size_t start = end;
    while (start > 0 && isDigit(bytes[start - 1])) --start;
    return start == end ? std::string_view::npos : start;
}

// White space ending just before `end`, at least one character; npos when none.
size_t spaceBefore(std::string_view bytes, size_t end) {
    size_t start = end;
    while (start > 0 && isLineSpace(bytes[start - 1])) --start;
    return start == end ? std::string_view::npos : start;
}

// The object number of the header whose keyword "obj" stands at `at`, when
// the header begins a line.
std::optional<uint64_t> headerNumber(std::string_view bytes, size_t at) {
    constexpr size_t npos = std::string_view::npos;
    size_t gen = spaceBefore(bytes, at);
    if (gen != npos) gen = digitsBefore(bytes, gen);
    size_t num = gen != npos ? spaceBefore(bytes, gen) : npos;
    if (num != npos) num = digitsBefore(bytes, num);
    if (num == npos) return std::nullopt;
    size_t lineStart = num;
    while (lineStart > 0 && isLineSpace(bytes[lineStart - 1])) --lineStart;
    if (lineStart > 0 && bytes[lineStart - 1] != '\n' && bytes[lineStart - 1] != '\r') return std::nullopt;
    return numberAt(bytes, num);
}

// The integer after the key /Size whose "z" stands at `at`; 0 when the key is
// another name or no integer follows.
uint64_t sizeValue(std::string_view bytes, size_t at) {
    if (at < 3 || bytes.compare(at - 3, 5, "/Size") != 0) return 0;
    size_t value = at + 2;
    if (value < bytes.size() && !isSpace(bytes[value]) && !isDelimiter(bytes[value])) return 0;
    while (value < bytes.size() && isSpace(bytes[value])) ++value;
    return numberAt(bytes, value);
}

// Each position of `c` in the bytes, in order, to `found`.
template <typename Found> void eachOf(std::string_view bytes, char c, Found found) {
    const char* begin = bytes.data();
    const char* end = begin + bytes.size();
    for (const char* p = begin; p < end; ++p) {
        p = static_cast<const char*>(std::memchr(p, c, size_t(end - p)));
        if (!p) return;
        found(size_t(p - begin));
    }
}

}  // namespace

uint64_t objectCountBound(uint64_t length) { return std::max(length, kBoundFloor); }

uint64_t claimedObjectCount(std::string_view bytes) {
    uint64_t claimed = 0;
    // "j" and "z" are rare outside the keyword and the key, so few places are looked at closely.
    eachOf(bytes, 'j', [&](size_t at) {
        if (at < 2 || bytes.compare(at - 2, 3, "obj") != 0) return;
        if (const std::optional<uint64_t> num = headerNumber(bytes, at - 2); num && *num > 0)
            claimed = std::max(claimed, *num + 1);
    });
    eachOf(bytes, 'z', [&](size_t at) { claimed = std::max(claimed, sizeValue(bytes, at)); });
    return claimed;
}

}  // namespace stamping
