// macro_: the backslash codes of stamp texts, expanded for each page.
//
//   \D date day-month-year      \d date month-day-year     \t time
//   \p page number              \P page number with offset and width
//   \c page count               \B \b Bates numbers on page count / page
//   \T \A \S title, author, subject of the document
//   \F folder and \f name of the output file
//   \H "XXX"   \h "1"   \n line feed   \\ backslash
// Any other code stays as written.
#pragma once

#include <cstddef>
#include <ctime>
#include <functional>
#include <optional>
#include <string>

// What the codes are replaced with, for the page being stamped.
struct MacroContext {
    int currentPage = 0;  // 1 = first page
    int pageCount = 0;    // pages of the document being stamped
    // The output file as the user will find it: the final name, never a
    // temporary file the output passes through.
    std::string outputPath;
    // The document's Info strings in Latin1; absent ones keep their code.
    std::optional<std::string> title;
    std::optional<std::string> author;
    std::optional<std::string> subject;
    // Local date and time; when empty, the system's local clock is read.
    std::function<std::tm()> localTime;
    // The code page of the text (1252, or 932, 936, 949, 950 for a CJK font):
    // a double-byte character is read whole, so that a trail byte 0x5C is
    // never taken for the backslash of a code.
    int codepage = 1252;
};

// Room an expansion may take beyond the length of the text: the result holds
// at most text.size() + MACRO_EXTRA_ROOM characters, and expansion stops there.
constexpr std::size_t MACRO_EXTRA_ROOM = 10239;

// The text with every code replaced.
std::string macro_expand(const MacroContext& context, const std::string& text);

// The parameter key that switches outlined text on and off.
const char* macro_textrendering_key();
