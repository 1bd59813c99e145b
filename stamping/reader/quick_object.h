// A quick reader for small plain objects: the reader library's parser costs
// tens of thousands of instructions per object, most of it on a page dictionary
// of a hundred bytes. This one takes only what it reads exactly as that parser
// does and declines everything else, which the library then parses itself.
#pragma once

#include <Object.h>

#include <cstddef>
#include <string_view>

#include "stamping/reader/reader_object.h"

class XRef;

namespace stamping {

// What a quick read of an object's value came to.
enum class QuickRead {
    parsed,      // the value, followed by "endobj"
    streamDict,  // a dictionary followed by "stream": a stream's (only when asked for)
    declined,    // text the quick reader leaves to the library
    cut,         // the text ends before the object does: more of it may settle it
};

// Reads the value that starts at pos in text (the bytes after "num gen obj")
// and must be followed by "endobj": dictionaries, arrays, integers that fit
// in an int, plain reals, names without '#', booleans, null and references,
// nested at most a few dozen levels, with no duplicate keys. Dictionaries and
// arrays are built on xref, as the library's parser builds them. With
// streamKeywordEnd given, a dictionary followed by the keyword "stream" is
// read too, as a stream's dictionary, and *streamKeywordEnd is set past the
// keyword. out is set only when the read is parsed or a stream's dictionary.
QuickRead readQuickObject(std::string_view text, size_t pos, XRef* xref, Object& out,
                          size_t* streamKeywordEnd = nullptr);
// What a look at a value keeps of it: its kind, a reference's target, an
// integer's value and a dictionary's /Length entry (its kind, and its target
// or value).
struct QuickLook {
    enum class Kind { none, reference, dictionary, other };
    Kind kind = Kind::none;
    ObjectRef ref;
    int integer = 0;  // the value of an integer
    Kind length = Kind::none;
    ObjectRef lengthRef;
    int lengthInteger = 0;
    bool isNone() const { return kind == Kind::none; }
    bool isDict() const { return kind == Kind::dictionary; }
};
// The same read keeping only that look at the value, building nothing.
QuickRead readQuickObject(std::string_view text, size_t pos, QuickLook& out, size_t* streamKeywordEnd = nullptr);

// Whether text starts with the header "num gen obj" plainly written: white
// space only around the numbers, written as digits, and the keyword ended
// within the text. Sets body past the keyword.
bool readQuickHeader(std::string_view text, int num, int gen, size_t& body);

// The same read into the project's value, the one the adapter converts the
// library's value into, without building the library's value first.
QuickRead readQuickObject(std::string_view text, size_t pos, ReaderObject& out, size_t* streamKeywordEnd = nullptr);

// Gives back the room the reads of the calling thread keep for the next read.
void releaseQuickObjectRoom();

}  // namespace stamping
