// Names of PDF 1.0 and 1.1, where '#' is an ordinary character of a name.
//
// From PDF 1.2 on, '#' and two hex digits in a name stand for one byte. The
// reader library applies that rule to every file, and reads '#' and one hex
// digit as an escape that takes the next byte whatever it is, a blank or a
// delimiter too: "/Fm#1 5 0 R" becomes one name and a number, and the
// reference is lost. qpdf and MuPDF read the name Fm#1 and its reference, as
// the file's version says. The adapter reads the objects of such a file whose
// names hold '#' from text in which each such '#' is written as "#23", which
// the library reads back as the '#' itself.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace stamping {

// Where the value of an object ends: the keyword "endobj", or "stream" after
// a stream's dictionary, outside strings and comments.
struct ValueExtent {
    size_t end = std::string_view::npos;  // where the keyword starts; npos when the text ends first
    bool stream = false;                  // the keyword is "stream"
    bool hashInName = false;              // a name of the value holds '#'
};

// The extent of the value that starts at pos in text (the bytes after "num gen obj").
ValueExtent valueExtent(std::string_view text, size_t pos);

// The text with every '#' inside a name written as "#23"; strings and
// comments are left as they stand.
std::string nameHashesEscaped(std::string_view text);

}  // namespace stamping
