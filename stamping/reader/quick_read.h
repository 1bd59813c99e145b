// One object of a plain file read quickly from its bytes: the text from the
// object's offset on, its header checked as the reader library checks it,
// then the quick reader run on it. The bytes come from a reader given by the
// caller, so that objects read ahead from the file and objects read where the
// library's table places them go through the very same steps.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "pdfgen/scanner.h"
#include "stamping/reader/quick_object.h"

namespace stamping {

// The quick reader looks at a short piece first, as most small objects are
// short, and at a longer one when the short one cuts the object.
constexpr size_t kQuickLookFirst = 512;
constexpr size_t kQuickLookBytes = 4096;

// The object's text, at most want bytes from `bytes` (bool(char* buffer,
// size_t& n): up to n bytes from the object's offset on, n set to how many;
// false when the object has no such offset), when "num gen obj" stands
// there: what the reader library checks before it takes the object, and
// rebuilds the table when it does not hold. Sets body past "obj".
template <typename Bytes>
bool quickObjectText(Bytes&& bytes, int num, int gen, size_t want, std::string& text, size_t& body) {
    text.resize(std::min(want, kQuickLookBytes));
    size_t n = text.size();
    if (!bytes(text.data(), n)) return false;
    text.resize(n);
    // Most headers are written plainly, which the quick reader tells at once;
    // the scanner reads any other.
    if (readQuickHeader(text, num, gen, body)) return true;
    auto isNumber = [&text](const ScTokenSpan& t, int value) {
        size_t end = 0;
        return t.kind == ScToken::Number && wr_scan_number(text, t.begin, &end) == value && end == t.end;
    };
    const ScTokenSpan n1 = sc_next_token(text, 0), n2 = sc_next_token(text, n1.end),
                      keyword = sc_next_token(text, n2.end);
    // The keyword must end before the bytes read do, or it could go on in the file.
    if (!isNumber(n1, num) || !isNumber(n2, gen) || keyword.kind != ScToken::Keyword || keyword.end >= text.size() ||
        text.compare(keyword.begin, keyword.end - keyword.begin, "obj") != 0)
        return false;
    body = keyword.end;
    return true;
}

// Runs read(text, body) on the object's text, a short piece first and a
// longer one when the short one cuts the object: the last read's result, or
// declined when the bytes hold no such object.
template <typename Bytes, typename Read> QuickRead quickReadObject(Bytes&& bytes, int num, int gen, Read&& read) {
    // The first piece is read in place when its header is plain; the
    // scanner's look at the header, and a longer piece, take a copy.
    char first[kQuickLookFirst];
    size_t n = sizeof first, body = 0;
    if (!bytes(first, n)) return QuickRead::declined;
    const bool plain = readQuickHeader(std::string_view(first, n), num, gen, body);
    if (plain) {
        const QuickRead result = read(std::string_view(first, n), body);
        if (result != QuickRead::cut || n < sizeof first) return result;
    }
    std::string text;
    for (size_t want : {kQuickLookFirst, kQuickLookBytes}) {
        if (plain && want == kQuickLookFirst) continue;
        if (!quickObjectText(bytes, num, gen, want, text, body)) return QuickRead::declined;
        const QuickRead result = read(std::string_view(text), body);
        if (result != QuickRead::cut || text.size() < want) return result;
    }
    return QuickRead::declined;
}

}  // namespace stamping
