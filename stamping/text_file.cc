// StampDocument::drawTextFile: a plain-text file laid out over new pages.

#include "stamping/text_file.h"

#include <algorithm>
#include <cstdio>
#include <memory>
#include <new>

#include "pdfgen/fonts/hostfont.h"
#include "pdfgen/gstate.h"
#include "pdfgen/handle.h"
#include "pdfgen/pages.h"
#include "pdfgen/params.h"
#include "pdfgen/path.h"
#include "pdfgen/text.h"
#include "platform/text.h"
#include "stamping/macro.h"
#include "stamping/placement.h"
#include "stamping/stamp_document.h"
#include "stamping/text_renderer.h"

namespace {

// The largest page side the generator writes.
constexpr long long kMaxPageSide = 14400;

int effectiveTabWidth(int tabWidth) {
    if (tabWidth > 16) return 16;
    return tabWidth < 1 ? 4 : tabWidth;
}

// Form feeds break pages only when the page does not grow to hold every line.
bool honoursPageBreaks(const TextFileStampParams& item) { return item.growHeight == 0 && item.paginate == 1; }

bool readWholeFile(const std::string& path, std::string& bytes) {
    if (path.empty()) return false;
    std::unique_ptr<FILE, int (*)(FILE*)> file(fopen(path.c_str(), "rb"), fclose);
    if (!file) return false;
    char chunk[65536];
    size_t n;
    while ((n = fread(chunk, 1, sizeof chunk, file.get())) > 0) bytes.append(chunk, n);
    return !ferror(file.get());
}

bool hasUtf8Mark(std::string_view bytes) { return bytes.substr(0, 3) == "\xEF\xBB\xBF"; }

void putTextChar(std::string& out, size_t count, char c) { out.append(count, c); }

bool isLetter(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }

// Bytes of the character at pos: two for a double-byte character of a CJK font.
size_t charLength(GenHandle* h, int font, std::string_view text, size_t pos) {
    const auto* p = reinterpret_cast<const unsigned char*>(text.data()) + pos;
    return std::max<size_t>(1, hostfont_char_length(h->font.fonts[size_t(font)], p, text.size() - pos));
}

float textWidth(GenHandle* h, int font, int size, std::string_view text) {
    return text_string_width_len(h, text.data(), text.size(), font, float(size));
}

// A width in whole points, truncated; beyond any page it is held at a bound
// that sums of widths and margins cannot overflow.
long long truncated(double width) {
    constexpr double kBound = 1e15;
    if (!(width < kBound)) return width > 0 ? (long long)kBound : 0;
    return (long long)width;
}

// The length of the longest prefix of rest whose width stays within `room`
// points, in whole characters.
size_t prefixWithin(GenHandle* h, int font, int size, std::string_view rest, long long room) {
    double width = 0;
    size_t fits = 0;
    while (fits < rest.size()) {
        size_t step = charLength(h, font, rest, fits);
        width += textWidth(h, font, size, rest.substr(fits, step));
        if (truncated(width) > room) break;
        fits += step;
    }
    return fits;
}

// A word break at the cut `fits` of rest: the rest of the word is taken along
// while the piece stays on the page (it may run into the right margin);
// otherwise the word goes to the next piece, unless it began this one.
size_t moveCutToWordBreak(GenHandle* h, const TextFileStampParams& item, int font, long long available,
                          std::string_view rest, size_t fits) {
    const long long shift = wordBreakShift(rest, fits);
    if (shift == 0) return fits;
    if (shift > 0) {
        const size_t extended = fits + size_t(shift);
        const long long width = truncated(textWidth(h, font, item.fontSize, rest.substr(0, extended)));
        if (width + item.leftMargin <= available) return extended;
    }
    // The cut moves back to where the word starts; its separator stays on this line.
    size_t wordStart = fits;
    while (wordStart > 0 && isLetter(rest[wordStart - 1])) wordStart--;
    return wordStart >= 1 ? wordStart : fits;
}

// Ends the open page and begins the next one, right after it in the document.
void beginNextPage(GenHandle* h, double width, double height) {
    int next = h->page.insert_pos > 0 ? h->page.insert_pos + 1 : 0;
    gen_end_page(h);
    gen_begin_page(h, width, height, next);
    h->page.current_page = h->page.insert_pos > 0 ? h->page.insert_pos : h->tables.page_count;
}

// One line at (x, y) from the top-left corner, turned by r degrees about the
// centre of its own box.
void drawTextFileLine(GenHandle* h, const TextFileStampParams& item, const std::string& line, float lineWidth,
                      long long x, long long y, int r) {
    const float size = float(item.fontSize);
    if (item.backColor != -1)
        drawRectangle(h, x, y - 2, x + (long long)lineWidth, y + item.fontSize - 2, 1, item.backColor, 1,
                      item.backColor);
    if (item.outline) param_set_value(h, macro_textrendering_key(), 1);
    float px = float(x);
    float py = float(h->page.place_height - y) - size;
    if (r != 0) {
        PlaceSize turned = place_rotated_size(lineWidth, size, r);
        gs_save(h);
        gs_translate(h, float(x) + turned.width / 2, float(h->page.place_height - y) - turned.height / 2);
        gs_rotate(h, float(r));
        px = -lineWidth / 2;
        py = -size / 2;
    }
    text_set_pos(h, px, py);
    setStampColor(h, "both", item.color);
    text_show_len(h, line.data(), line.size());
    text_continue(h, "");
    if (r != 0) gs_restore(h);
    if (item.outline) param_set_value(h, macro_textrendering_key(), 0);
}

}  // namespace

int detectTextEncoding(std::string_view bytes) {
    if (bytes.substr(0, 2) == "\xFF\xFE") return kTextUtf16le;
    if (bytes.substr(0, 2) == "\xFE\xFF") return kTextUtf16be;
    if (hasUtf8Mark(bytes)) return kTextUtf8;
    // Text files on Linux are UTF-8, mostly without a mark. Plain ASCII reads
    // the same either way.
    const bool ascii = std::all_of(bytes.begin(), bytes.end(), [](char c) { return (unsigned char)c < 0x80; });
    return !ascii && platform::is_utf8(bytes) ? kTextUtf8 : kTextAnsi;
}

std::string utf8ToAnsi(std::string_view text) { return platform::utf8_to_cp1252(std::string(text)); }

std::string utf16leToAnsi(std::string_view text) { return platform::utf16_to_cp1252(std::string(text), false); }

std::string utf16beToAnsi(std::string_view text) { return platform::utf16_to_cp1252(std::string(text), true); }

size_t readTextLine(TextCursor& cursor, std::string& line, int tabWidth, bool pageBreaks) {
    line.clear();
    const std::string_view text = cursor.text;
    if (cursor.pos >= text.size()) return 0;
    while (cursor.pos < text.size()) {
        const char c = text[cursor.pos];
        if (c == '\r' || c == '\n') {
            cursor.pos++;
            if (c == '\r' && cursor.pos < text.size() && text[cursor.pos] == '\n') cursor.pos++;
            break;
        }
        if (c == '\f' && pageBreaks) {
            // The form feed ends the line before it and is a line of its own.
            if (!line.empty()) break;
            cursor.pos++;
            line = kTextPageBreak;
            return line.size();
        }
        cursor.pos++;
        if (c == '\f') continue;
        putTextChar(line, c == '\t' ? size_t(tabWidth) : 1, c == '\t' ? ' ' : c);
    }
    if (line.empty()) line = " ";
    return line.size();
}

int loadTextFile(const TextFileStampParams& item, std::vector<std::string>& lines) {
    lines.clear();
    try {
        std::string bytes;
        if (!readWholeFile(item.path, bytes)) return 0;
        const std::string_view view = bytes;
        std::string text;
        switch (detectTextEncoding(view)) {
        case kTextUtf16le: text = utf16leToAnsi(view.substr(2)); break;
        case kTextUtf16be: text = utf16beToAnsi(view.substr(2)); break;
        case kTextUtf8: text = utf8ToAnsi(view.substr(hasUtf8Mark(view) ? 3 : 0)); break;
        default: text.swap(bytes); break;
        }
        TextCursor cursor{text, 0};
        const int tabWidth = effectiveTabWidth(item.tabWidth);
        const bool pageBreaks = honoursPageBreaks(item);
        std::string line;
        while (readTextLine(cursor, line, tabWidth, pageBreaks) > 0) lines.push_back(line);
    } catch (const std::bad_alloc&) {
        lines.clear();
        return 0;
    }
    return 1;
}

long long wordBreakShift(std::string_view text, size_t position) {
    long long after = 0, before = 0;
    for (size_t i = position; i < text.size() && isLetter(text[i]); i++) after++;
    for (size_t i = std::min(position + 1, text.size()); i-- > 0 && isLetter(text[i]);) before++;
    return before > after ? after : -before;
}

size_t fitTextLine(GenHandle* h, const TextFileStampParams& item, int font, long long available,
                   std::string_view rest) {
    if (rest.empty()) return 0;
    const long long room = available - item.leftMargin - item.rightMargin;
    size_t fits = prefixWithin(h, font, item.fontSize, rest, room);
    if (fits == rest.size()) return fits;
    // Not even one character fits: it takes a piece of its own all the same.
    if (fits == 0) return charLength(h, font, rest, 0);
    if (item.wrapMode == 1) fits = moveCutToWordBreak(h, item, font, available, rest, fits);
    return fits;
}

void wrapTextFileLines(GenHandle* h, const TextFileStampParams& item, int pageWidth, int font,
                       std::vector<std::string>& lines) {
    if (item.growWidth != 0 || item.wrapMode == 0) return;
    std::vector<std::string> wrapped;
    wrapped.reserve(lines.size());
    for (const std::string& line : lines) {
        if (line == kTextPageBreak) {
            wrapped.push_back(line);
            continue;
        }
        std::string_view rest = line;
        while (size_t n = fitTextLine(h, item, font, pageWidth, rest)) {
            wrapped.emplace_back(rest.substr(0, n));
            rest.remove_prefix(n);
        }
    }
    lines.swap(wrapped);
}

int paginateTextFileLines(GenHandle* h, const TextFileStampParams& item, int pageHeight,
                          std::vector<std::string>& lines) {
    const long long size = item.fontSize;
    const long long margins = (long long)item.topMargin + item.bottomMargin;
    long long height = pageHeight;
    bool breakFullPages = item.paginate != 0;
    if (item.growHeight != 0) {
        const long long needed = (long long)lines.size() * size + margins;
        if (needed > height) {
            height = std::min(needed, kMaxPageSide);
            h->page.page_height = double(height);
            h->page.place_height = int(height);
        }
        // Lines that even the tallest page cannot hold go on to further pages.
        breakFullPages = needed > kMaxPageSide;
    }
    std::vector<std::string> paged;
    paged.reserve(lines.size());
    long long n = 0;
    for (std::string& line : lines) {
        if (line == kTextPageBreak) {
            paged.push_back(std::move(line));
            n = 0;
            continue;
        }
        // The line being added must fit; a page holds at least one line.
        if (breakFullPages && n > 0 && item.topMargin + (n + 1) * size + item.bottomMargin > height) {
            paged.push_back(kTextPageBreak);
            n = 0;
        }
        paged.push_back(std::move(line));
        n++;
    }
    // A page break at the very end would only add an empty page.
    while (!paged.empty() && paged.back() == kTextPageBreak) paged.pop_back();
    lines.swap(paged);
    return int(height);
}

int selectTextFileFont(GenHandle* h, const TextFileStampParams& item) {
    int font = findStampFont(h, item.font);
    if (font >= 0) text_set_font(h, font, float(item.fontSize));
    return font;
}

int drawRectangle(GenHandle* h, long long x1, long long y1, long long x2, long long y2, int lineWidth, int strokeColor,
                  int fill, int fillColor) {
    for (long long v : {x1, y1, x2, y2})
        if (v < 0 || v >= kMaxPageSide) return 0;
    if (x1 == x2 || y1 == y2) return 0;
    const float xMin = float(std::min(x1, x2)), xMax = float(std::max(x1, x2));
    const float yMin = float(std::min(y1, y2)), yMax = float(std::max(y1, y2));
    lineWidth = std::clamp(lineWidth, 1, 1000);
    gs_save(h);
    setStampColor(h, "stroke", strokeColor);
    if (fill) setStampColor(h, "fill", fillColor);
    gs_set_line_width(h, float(lineWidth));
    // From the top-right corner, with negative sides.
    path_rect(h, xMax, float(h->page.place_height) - yMin, xMin - xMax, yMin - yMax);
    if (fill)
        path_fill_stroke(h);
    else
        path_stroke(h);
    gs_restore(h);
    return 1;
}

stamping::Failure StampDocument::renderTextFile(const TextFileStampParams& item, const StampCollector& collector) {
    using stamping::Failure;
    GenHandle* h = handle_.get();
    if (!newPageOpen_) return Failure::because("a text file is laid out only on new pages");
    if (item.fontSize < 1)
        return Failure::because("the font size " + std::to_string(item.fontSize) + " is below 1 point");
    PageSetup setup = collector.pageSetup();
    const int setupWidth = setup.width(-1);
    const int setupHeight = setup.height(-1);
    h->page.page_rotate = setup.rotation(-1);
    const int r = (360 - item.rotation) % 360;
    std::vector<std::string> lines;
    if (!loadTextFile(item, lines)) return Failure::because("the text file \"" + item.path + "\" cannot be read");
    const int font = selectTextFileFont(h, item);
    if (font < 0) return generatorFailure("font \"" + item.font + "\" is not available");
    wrapTextFileLines(h, item, setupWidth, font, lines);
    const int pageHeight = paginateTextFileLines(h, item, setupHeight, lines);

    long long width = setupWidth;
    long long x = item.leftMargin, y = item.topMargin;
    long long onPage = 0;
    for (const std::string& line : lines) {
        if (line == kTextPageBreak) {
            width = setupWidth;
            beginNextPage(h, double(width), double(pageHeight));
            text_set_font(h, font, float(item.fontSize));
            onPage = 0;
            continue;
        }
        if (onPage == 0) {
            x = item.leftMargin;
            y = item.topMargin;
        } else {
            y += item.fontSize;
        }
        const float lineWidth = textWidth(h, font, item.fontSize, line);
        const long long needed = truncated(lineWidth) + item.leftMargin + item.rightMargin;
        if (item.growWidth != 0 && needed > width) {
            width = std::min(needed, kMaxPageSide);
            h->page.place_width = int(width);
            h->page.page_width = double(width);
        }
        drawTextFileLine(h, item, line, lineWidth, x, y, r);
        onPage++;
    }
    return Failure();
}
