// StampDocument::drawText: one text item on the open page.

#include "stamping/text_renderer.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <string_view>
#include <strings.h>

#include "pdfgen/annots.h"
#include "pdfgen/color.h"
#include "pdfgen/fonts/font_lookup.h"
#include "pdfgen/fonts/font_table.h"
#include "pdfgen/fonts/hostfont.h"
#include "pdfgen/gstate.h"
#include "pdfgen/handle.h"
#include "pdfgen/pages.h"
#include "pdfgen/params.h"
#include "pdfgen/text.h"
#include "platform/host_fonts.h"
#include "platform/text.h"
#include "stamping/macro.h"
#include "stamping/reader/reader_document.h"
#include "stamping/stamp_document.h"

namespace {

struct Base14Font {
    const char* name;
    int code;
};

constexpr Base14Font kBase14Fonts[] = {
    {"Times-Roman", 100}, {"Times-Bold", 101},     {"Times-Italic", 102},      {"Times-BoldItalic", 103},
    {"Courier", 200},     {"Courier-Bold", 201},   {"Courier-Oblique", 202},   {"Courier-BoldOblique", 203},
    {"Helvetica", 300},   {"Helvetica-Bold", 301}, {"Helvetica-Oblique", 302}, {"Helvetica-BoldOblique", 303},
    {"Symbol", 400},      {"ZapfDingbats", 500},
};

// Blanks a padded line may start with.
constexpr int kMaxPadding = 2047;

// A width in whole points, truncated; widths beyond the int range are held at its ends.
int wholePoints(float w) {
    if (!(w < float(INT_MAX))) return w > 0 ? INT_MAX : 0;
    return w > float(INT_MIN) ? int(w) : INT_MIN;
}

int widthOf(GenHandle* h, const std::string& text, int font, int size) {
    return wholePoints(text_string_width(h, text.c_str(), font, float(size)));
}

// Breaks a stamp text into lines; the state of one run of layoutTextLines.
class LineBreaker {
public:
    LineBreaker(GenHandle* h, int font, int size, int boxWidth, int wordBreak, const std::string& text,
                TextLayout& layout)
        : h_(h), font_(font), size_(size), boxWidth_(boxWidth), wordBreak_(wordBreak != 0),
          text_(std::string_view(text).substr(0, text.find('\0'))), layout_(layout),
          singleByte_(font >= 0 && font < h->font.font_count && !h->font.fonts[font].is_cjk) {}

    // Runs until the text ends or maxLines (0: no limit besides 1024) are recorded.
    void run(int maxLines) {
        size_t n = 0;
        while (true) {
            n = skipFitting(n);
            size_t at = start_ + n;
            bool end = at >= text_.size();
            size_t step = end ? 0 : charLength(at);
            int w = lineWidth(n + step);
            if (!end && text_[at] == '\n') {
                record(n);
                start_ = at + 1;
                if (full(maxLines)) return;
            } else if (end) {
                if (n > 0) record(n);
                return;
            } else if (boxWidth_ > 0 && w > boxWidth_) {
                breakLine(n, false);
                if (full(maxLines)) return;
            } else if (w > h_->page.place_width - 2) {
                breakLine(n, true);
                if (full(0)) return;
            } else {
                n += step;
                continue;
            }
            n = 0;
        }
    }

private:
    // Bytes of the character at `at`: two for a double-byte character of a
    // CJK font, so that no line ends inside one. Other fonts take one byte a
    // character.
    size_t charLength(size_t at) const {
        if (singleByte_) return 1;
        const unsigned char* p = reinterpret_cast<const unsigned char*>(text_.data()) + at;
        return hostfont_char_length(h_->font.fonts[font_], p, text_.size() - at);
    }

    // The widths of all leading parts of the line that starts at start_, measured
    // in one pass when the line starts, not once per character.
    void measure() {
        if (measuredFrom_ != start_ || widths_.empty()) {
            widths_ = text_prefix_widths(h_, text_.data() + start_, text_.size() - start_, font_, float(size_));
            measuredFrom_ = start_;
        }
    }

    // The width of the next n bytes of the line that starts at start_.
    int lineWidth(size_t n) {
        measure();
        if (n < widths_.size() && !std::isnan(widths_[n])) return wholePoints(widths_[n]);
        return widthOf(h_, std::string(text_.substr(start_, n)), font_, size_);
    }

    // Moves past the characters after the first n bytes of the line that
    // plainly fit, as run() would one at a time: one-byte characters other
    // than a line end whose measured width stays within both limits.
    size_t skipFitting(size_t n) {
        if (!singleByte_) return n;
        measure();
        const double pageLimit = h_->page.place_width - 2;
        const int boxLimit = boxWidth_ > 0 ? boxWidth_ : INT_MAX;
        const char* line = text_.data() + start_;
        const float* widths = widths_.data();
        const size_t last = std::min(text_.size() - start_, widths_.size() - 1);
        while (n < last && line[n] != '\n') {
            const float f = widths[n + 1];
            if (std::isnan(f)) break;
            const int w = wholePoints(f);
            if (w > boxLimit || w > pageLimit) break;
            n++;
        }
        return n;
    }

    bool full(int maxLines) const {
        int count = int(layout_.lines.size());
        return count >= kMaxTextLines || (maxLines > 0 && count >= maxLines);
    }

    // The line ends before the character at start + n, which overflowed. With
    // word break it ends at its last blank when it has one past its first
    // character; a box overflow keeps that blank for the next line. A line
    // without such a blank (a long word, or text of a script written without
    // blanks) ends at its last character that fits and the next line goes on
    // from the one that overflowed: no character is lost. A character wider
    // than the space has a line of its own, which it overflows.
    void breakLine(size_t n, bool pageOverflow) {
        size_t k = n > 0 ? n : charLength(start_);
        if (wordBreak_)
            for (size_t i = n; i-- > 1;)
                if (text_[start_ + i] == ' ') {
                    k = i;
                    break;
                }
        record(k);
        start_ += k;
        if (pageOverflow) skipBlanks();
    }

    void skipBlanks() {
        while (start_ < text_.size() && text_[start_] == ' ') start_++;
    }

    // Records the line of the next n bytes, its width taken from the widths
    // measured when it started.
    void record(size_t n) {
        int w = lineWidth(n);
        layout_.lines.emplace_back(text_.substr(start_, n));
        layout_.widths.push_back(w);
        layout_.widest = std::max(layout_.widest, w);
    }

    GenHandle* h_;
    int font_;
    int size_;
    int boxWidth_;
    bool wordBreak_;
    // The text up to its first zero byte; the caller's text outlives the breaker.
    std::string_view text_;
    size_t start_ = 0;
    TextLayout& layout_;
    std::vector<float> widths_;
    size_t measuredFrom_ = 0;
    bool singleByte_;
};

// The largest count of blanks, at most kMaxPadding, narrower than gap.
int blanksBelow(GenHandle* h, int font, int size, int gap) {
    int low = 0, high = kMaxPadding;
    while (low < high) {
        int mid = (low + high + 1) / 2;
        if (text_string_width(h, std::string(size_t(mid), ' ').c_str(), font, float(size)) < float(gap))
            low = mid;
        else
            high = mid - 1;
    }
    return low;
}

// The pages a page link may go to: this document's own.
int documentPageCount(const GenHandle* h) {
    return h->update.in_page_count > 0 ? h->update.in_page_count : h->tables.page_count;
}

// The document's part of the macro context: for an opened file its Info
// strings and the file the update goes into (not the input when the update
// goes into another file).
MacroContext documentMacros(const GenHandle* h, const stamping::ReaderDocument* reader, const std::string& outputName) {
    MacroContext context;
    context.outputPath = h->file.file_name;
    if (reader) {
        context.title = reader->infoText("Title");
        context.author = reader->infoText("Author");
        context.subject = reader->infoText("Subject");
    }
    if (!outputName.empty()) context.outputPath = outputName;
    return context;
}

// The text of an item on one page, in the code page of its font. The
// document's context serves every page in place: the page codes and the code
// page are set, and the output path goes into the code page for the expansion
// and back to UTF-8 afterwards.
std::string expandForPage(MacroContext& context, const std::string& text, int page, int pageCount, int codepage) {
    context.currentPage = page;
    context.pageCount = pageCount;
    context.codepage = codepage;
    // ASCII, as most paths are, reads the same in every code page.
    const std::string& path = context.outputPath;
    if (std::all_of(path.begin(), path.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; }))
        return macro_expand(context, text);
    struct PutBack {
        std::string& path;
        std::string utf8;
        ~PutBack() { path = std::move(utf8); }
    } putBack{context.outputPath, std::move(context.outputPath)};
    context.outputPath = platform::utf8_to_codepage(putBack.utf8, codepage);
    return macro_expand(context, text);
}

struct TextBox {
    int w = 0, ht = 0;  // unrotated
    double rotatedW = 0, rotatedH = 0;
    PlaceBox place;
    PlacePagePoint offset;
    // Where the origin moves (the box's centre when turned, else where the
    // first line starts) and the box's page-space rectangle.
    PlacePagePoint origin;
    double rect[4] = {0, 0, 0, 0};
};

// Where the box of a text item goes in page space.
void placeTextBox(GenHandle* h, const TextStampParams& item, int total, TextBox& box) {
    PlaceFrame frame = stampFrame(h);
    if (total != 0) {
        box.origin = place_page_centre(frame, box.place, box.offset);
        box.rect[0] = box.origin.x - place_half(box.rotatedW);
        box.rect[1] = box.origin.y - place_half(box.rotatedH);
        box.rect[2] = box.origin.x + place_half(box.rotatedW);
        box.rect[3] = box.origin.y + place_half(box.rotatedH);
    } else {
        box.origin = place_page_corner(frame, box.place, item.fontSize - 2.0, box.offset);
        box.rect[0] = box.origin.x;
        box.rect[1] = box.origin.y + item.fontSize - box.ht;
        box.rect[2] = box.origin.x + box.w;
        box.rect[3] = box.origin.y + item.fontSize;
    }
}

// Moves the origin to where the first line starts and adds the item's link
// over its box.
void addStampLink(GenHandle* h, const TextStampParams& item, int total, const TextBox& box) {
    if (total != 0) {
        gs_translate(h, float(box.origin.x), float(box.origin.y));
        gs_rotate(h, float(total));
        text_set_pos(h, float(-(box.w / 2)), float(box.ht / 2 - item.fontSize));
    } else {
        text_set_pos(h, float(box.origin.x), float(box.origin.y));
    }
    const float rect[4] = {float(box.rect[0]), float(box.rect[1]), float(box.rect[2]), float(box.rect[3])};
    addStampLinkAnnot(h, rect, item.linkKind, item.linkTarget, item.linkPage, "retain");
}

void drawLines(GenHandle* h, const TextLayout& layout) {
    for (const std::string& line : layout.lines) {
        text_show_len(h, line.c_str(), line.size());
        text_continue(h, "");
    }
}

}  // namespace

// The standard names, in any letter case, go through font lookup: in their
// exact spelling the twelve Latin ones are the unembedded standard fonts, the
// others are taken from the installed fonts. Every other name is an installed
// face. No font is embedded.
int findStampFont(GenHandle* h, const std::string& name) {
    if (stamp_base14_code(name) != 0) return font_findfont(h, name.c_str(), h->font.default_encoding.c_str(), 0);
    return font_load_host_font(h, name.c_str(), 0);
}

int stamp_base14_code(const std::string& name) {
    for (const Base14Font& f : kBase14Fonts)
        if (strcasecmp(f.name, name.c_str()) == 0) return f.code;
    return 0;
}

void layoutTextLines(GenHandle* h, int font, int size, int boxWidth, int boxHeight, int wordBreak,
                     const std::string& text, TextLayout& layout) {
    layout = TextLayout();
    if (size < 1) return;
    int maxLines = 0;
    if (boxHeight > 0) {
        // A box lower than one line holds none.
        maxLines = boxHeight / size;
        if (maxLines == 0) return;
    }
    LineBreaker(h, font, size, boxWidth, wordBreak, text, layout).run(maxLines);
}

void justifyTextLines(GenHandle* h, int font, int size, int width, bool centre, bool right, TextLayout& layout) {
    if (!centre && !right) return;
    for (size_t i = 0; i < layout.lines.size(); i++) {
        if (layout.widths[i] >= width) continue;
        int gap = width - layout.widths[i];
        if (centre) gap /= 2;
        if (gap <= 0) continue;
        int n = blanksBelow(h, font, size, gap);
        if (n > 0) layout.lines[i].insert(0, size_t(n), ' ');
    }
}

PlaceFrame stampFrame(const GenHandle* h) {
    PlaceFrame frame;
    frame.x0 = h->page.place_x0;
    frame.y0 = h->page.place_y0;
    frame.width = h->page.place_width;
    frame.height = h->page.place_height;
    frame.rotation = h->page.page_rotation;
    return frame;
}

void setStampColor(GenHandle* h, const char* target, int color) {
    const float scale = 0.00392156862745098f;
    float red = float(color & 0xFF) * scale;
    float green = float((color >> 8) & 0xFF) * scale;
    float blue = float((color >> 16) & 0xFF) * scale;
    color_setcolor(h, target, "rgb", red, green, blue, 0);
}

void addStampLinkAnnot(GenHandle* h, const float rect[4], int linkKind, const std::string& target, int page,
                       const char* pageDest) {
    switch (linkKind) {
    case kLinkWeb:
        annot_set_border_style(h, "solid", 0);
        if (!target.empty()) annot_add_weblink(h, rect[0], rect[1], rect[2], rect[3], target.c_str());
        break;
    case kLinkPage:
        annot_set_border_style(h, "solid", 0);
        page = std::max(1, std::min(page, documentPageCount(h)));
        annot_add_locallink(h, rect[0], rect[1], rect[2], rect[3], page, pageDest);
        break;
    case kLinkLaunch: {
        annot_set_border_style(h, "solid", 0);
        if (target.empty()) break;
        std::string file = target;
        std::replace(file.begin(), file.end(), '\\', '/');
        annot_add_launchlink(h, rect[0], rect[1], rect[2], rect[3], file.c_str());
        break;
    }
    case kLinkOtherPdf:
        // The other file's pages are unknown here: only the lower bound holds.
        annot_set_border_style(h, "solid", 0);
        if (!target.empty())
            annot_add_pdflink(h, rect[0], rect[1], rect[2], rect[3], target.c_str(), std::max(page, 1), nullptr);
        break;
    default: break;
    }
}

void finishItemStreams(GenHandle* h, size_t firstStreamCount, int layer) {
    wr_end_content_stream(h);
    size_t first = firstStreamCount > 0 ? firstStreamCount - 1 : 0;
    for (size_t k = first; k < h->page.stream_layers.size(); k++) h->page.stream_layers[k] = layer;
}

stamping::Failure StampDocument::renderText(const TextStampParams& item) {
    GenHandle* h = handle_.get();
    // The size divides the box height; below 1 nothing can be laid out.
    if (item.fontSize < 1)
        return stamping::Failure::because("the font size " + std::to_string(item.fontSize) + " is below 1 point");
    int total = item.rotation + h->page.page_rotation;
    // The Info strings are read once per document, the page codes every time.
    if (!infoTexts_) infoTexts_ = documentMacros(h, reader_.get(), outputName_);
    size_t streams = h->page.page_streams.size();
    int f = findStampFont(h, item.font);
    if (f < 0) return generatorFailure("font \"" + item.font + "\" is not available");
    // The text is in the font's code page; the file name, as every path, is UTF-8.
    const FontRecord& font = h->font.fonts[f];
    std::string text = expandForPage(*infoTexts_, item.text, h->page.current_page, documentPageCount(h),
                                     font.is_cjk ? platform::host_charset_codepage(font.charset) : 1252);
    int x = item.x == 0 ? 1 : item.x;
    int y = item.y == 0 ? 1 : item.y;

    TextLayout layout;
    layoutTextLines(h, f, item.fontSize, item.boxWidth, item.boxHeight, item.wordBreak, text, layout);
    TextBox box;
    box.w = item.boxWidth >= 1 ? item.boxWidth : layout.widest;
    long long lineHeights = (item.fontSize + 2LL) * static_cast<long long>(layout.lines.size());
    box.ht = item.boxHeight >= 1 ? item.boxHeight : int(std::min<long long>(lineHeights, INT_MAX));
    justifyTextLines(h, f, item.fontSize, box.w, item.align == 17, item.align == 18, layout);
    box.rotatedW = box.w;
    box.rotatedH = box.ht;
    if (total != 0) {
        PlaceSize r = place_rotated_size(float(box.w), float(box.ht), total);
        box.rotatedW = std::trunc(r.width);
        box.rotatedH = std::trunc(r.height);
    }
    PlaceFrame frame = stampFrame(h);
    box.place = place_anchor(frame, box.rotatedW, box.rotatedH, 1, 1, x, y);
    box.offset = place_offset(frame, item.dx, item.dy);
    placeTextBox(h, item, total, box);
    stamping::Failure refusal =
        place_refusal(frame, {box.origin.x, box.origin.y, box.rect[0], box.rect[1], box.rect[2], box.rect[3]});
    if (refusal.failed()) return refusal;
    warnIfLargerThanPage(box.rotatedW, box.rotatedH);

    // Everything the item sets, font and render mode included, stays inside
    // its saved state, so nothing carries over into the page's own content.
    gs_save(h);
    text_set_font(h, f, float(item.fontSize));
    setStampColor(h, "both", item.color);
    if (item.outline) param_set_value(h, macro_textrendering_key(), 1);
    addStampLink(h, item, total, box);
    drawLines(h, layout);
    if (item.outline) param_set_value(h, macro_textrendering_key(), 0);
    gs_restore(h);
    finishItemStreams(h, streams, item.layer);
    return stamping::Failure();
}
