// The text-file stamp: a whole plain-text file laid out line by line on new
// pages (StampDocument::drawTextFile), and the steps it is built from: reading
// and converting the file, splitting it into lines, wrapping long lines and
// breaking the lines into pages.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "stamping/stamp_params.h"

struct GenHandle;

// The encoding of a text file: by its byte-order mark, else UTF-8 when the
// file is well-formed UTF-8 that is not plain ASCII, else the host code page.
enum TextFileEncoding { kTextAnsi = 1, kTextUtf8 = 2, kTextUtf16le = 3, kTextUtf16be = 4 };

int detectTextEncoding(std::string_view bytes);

// The text behind a byte-order mark in the host code page (Windows-1252); a
// character it lacks becomes '?'.
std::string utf8ToAnsi(std::string_view text);
std::string utf16leToAnsi(std::string_view text);
std::string utf16beToAnsi(std::string_view text);

// A line of the list that marks a page break.
inline const std::string kTextPageBreak = "\f";

// Reading position in a converted text.
struct TextCursor {
    std::string_view text;
    size_t pos = 0;
};

// Reads one line into `line`: CR LF, CR or LF end it; a tab adds tabWidth
// blanks; with page breaks a form feed ends a line and is a line of its own,
// without them it is dropped; an empty line is one blank. Returns the line's
// length, 0 at the end of the text.
size_t readTextLine(TextCursor& cursor, std::string& line, int tabWidth, bool pageBreaks);

// Reads the item's file, converts it to the host code page and splits it into
// lines (page breaks as kTextPageBreak lines). 0 when it cannot be read.
int loadTextFile(const TextFileStampParams& item, std::vector<std::string>& lines);

// Where a cut at `position` (the first character that no longer fits) moves to
// keep a word whole: the count of letters to take along (the rest of the word
// when most of it is before the cut), or minus the count of the word's letters
// before the cut (the word goes to the next line).
long long wordBreakShift(std::string_view text, size_t position);

// The length of the next piece of `rest` that fits between the margins of a
// page `available` points wide; 0 when rest is empty. A piece holds at least
// one character, however narrow the page.
size_t fitTextLine(GenHandle* h, const TextFileStampParams& item, int font, long long available, std::string_view rest);

// Wraps every line to a page `pageWidth` points wide, as the item's wrap mode says.
void wrapTextFileLines(GenHandle* h, const TextFileStampParams& item, int pageWidth, int font,
                       std::vector<std::string>& lines);

// Grows the open page to hold every line, or inserts page breaks where a page
// is full, as the item says. Returns the height of the pages to draw on.
int paginateTextFileLines(GenHandle* h, const TextFileStampParams& item, int pageHeight,
                          std::vector<std::string>& lines);

// The item's font, selected at its size; -1 when it is not available.
int selectTextFileFont(GenHandle* h, const TextFileStampParams& item);

// A band from (x1, y1) to (x2, y2), y measured from the top of the page; 0
// (nothing drawn) when a corner lies outside 0..14399 or the corners share an x or a y.
int drawRectangle(GenHandle* h, long long x1, long long y1, long long x2, long long y2, int lineWidth, int strokeColor,
                  int fill, int fillColor);
