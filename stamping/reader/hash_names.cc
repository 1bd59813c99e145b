#include "stamping/reader/hash_names.h"

namespace stamping {

namespace {

bool isWhite(char c) { return c == ' ' || c == '\n' || c == '\r' || c == '\t' || c == '\f' || c == '\0'; }

bool isDelimiter(char c) {
    switch (c) {
    case '(':
    case ')':
    case '<':
    case '>':
    case '[':
    case ']':
    case '{':
    case '}':
    case '/':
    case '%': return true;
    default: return false;
    }
}

bool isRegular(char c) { return !isWhite(c) && !isDelimiter(c); }

// The end of a literal string whose "(" is at pos: nested parentheses
// balance, a backslash escapes the next byte; npos when the text ends first.
size_t literalEnd(std::string_view text, size_t pos) {
    int depth = 0;
    for (size_t i = pos; i < text.size(); i++) {
        if (text[i] == '\\') {
            i++;
        } else if (text[i] == '(') {
            depth++;
        } else if (text[i] == ')' && --depth == 0) {
            return i + 1;
        }
    }
    return std::string_view::npos;
}

// Walks the tokens of text from pos, calling name(begin, end) for each name's
// characters (after its '/'), until keyword(begin, end) returns true for a
// keyword; returns where that keyword starts, or npos.
template <typename Name, typename Keyword>
size_t walkTokens(std::string_view text, size_t pos, Name&& name, Keyword&& keyword) {
    size_t i = pos;
    while (i < text.size()) {
        const char c = text[i];
        if (isWhite(c)) {
            i++;
        } else if (c == '%') {
            while (i < text.size() && text[i] != '\r' && text[i] != '\n') i++;
        } else if (c == '(') {
            i = literalEnd(text, i);
        } else if (c == '<' && i + 1 < text.size() && text[i + 1] == '<') {
            i += 2;
        } else if (c == '<') {
            i = text.find('>', i);
            if (i != std::string_view::npos) i++;
        } else if (c == '/') {
            size_t end = i + 1;
            while (end < text.size() && isRegular(text[end])) end++;
            name(i + 1, end);
            i = end;
        } else if (isRegular(c)) {
            size_t end = i + 1;
            while (end < text.size() && isRegular(text[end])) end++;
            // A keyword that runs to the end of the text may go on past it.
            if (end < text.size() && keyword(i, end)) return i;
            if (end >= text.size()) return std::string_view::npos;
            i = end;
        } else {
            i++;
        }
    }
    return std::string_view::npos;
}

}  // namespace

ValueExtent valueExtent(std::string_view text, size_t pos) {
    ValueExtent extent;
    bool hash = false;
    extent.end = walkTokens(
        text, pos,
        [&](size_t begin, size_t end) {
            hash = hash || text.substr(begin, end - begin).find('#') != std::string_view::npos;
        },
        [&](size_t begin, size_t end) {
            const std::string_view word = text.substr(begin, end - begin);
            extent.stream = word == "stream";
            return word == "endobj" || extent.stream;
        });
    extent.hashInName = hash;
    if (extent.end == std::string_view::npos) extent.stream = false;
    return extent;
}

std::string nameHashesEscaped(std::string_view text) {
    std::string out;
    out.reserve(text.size() + 16);
    size_t copied = 0;
    walkTokens(
        text, 0,
        [&](size_t begin, size_t end) {
            for (size_t k = begin; k < end; k++) {
                if (text[k] != '#') continue;
                out.append(text, copied, k - copied);
                out += "#23";
                copied = k + 1;
            }
        },
        [](size_t, size_t) { return false; });
    out.append(text, copied, std::string_view::npos);
    return out;
}

}  // namespace stamping
