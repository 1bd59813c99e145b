// Stamp parameter records and the collector that carries them to a document.
//
// A caller describes what to draw as a StampCollector: the setup of pages to
// create and a list of items, each holding its own copy of one parameter
// record. Positions and sizes are PDF points, colours are 0xBBGGRR (red in the
// low byte), angles are degrees.
#pragma once

#include <string>
#include <utility>
#include <variant>
#include <vector>

class StampDocument;

// floor(x + 0.5) as an int; values beyond the int range saturate, NaN gives 0.
int roundToInt(double x);

// The size and rotation of a page to create.
class PageSetup {
public:
    PageSetup() = default;
    PageSetup(int paperKind, int width, int height, int rotation);

    // Size of a paper kind 1..12; false (outputs untouched) for any other kind.
    static bool paperSize(int kind, int& width, int& height);

    // Below 1: the current width. Otherwise sets a custom width (the height
    // stays that of the paper kind) and returns it.
    int width(int w);
    // As width, with the roles of width and height exchanged.
    int height(int h);
    // Above 0: stores r. Normalises the stored angle to 0, 90, 180 or 270,
    // keeps and returns it.
    int rotation(int r);

    int paperKind() const { return paperKind_; }

private:
    int paperKind_ = 1;  // 1..12: a paper size; 0: custom width and height
    int width_ = 594;
    int height_ = 792;
    int rotation_ = 0;
};

// Link kinds of text and image stamps.
enum StampLinkKind {
    kLinkNone = 0,
    kLinkWeb = 1,
    kLinkPage = 2,
    kLinkLaunch = 3,
    kLinkOtherPdf = 4,
};

struct TextStampParams {
    std::string font = "Courier";  // standard font name or installed face name
    std::string text;              // may hold text macros; line feeds break lines
    int x = 64;                    // top-left corner from the left and top edges,
    int y = 64;                    // or an anchor code -1..-9 in both
    int color = 255;
    int fontSize = 16;
    int outline = 0;    // 1: outlined glyphs
    int rotation = 0;   // added to the page's rotation
    int layer = 0;      // 0: on top of the page content; 1: underneath
    int wordBreak = 1;  // 1: too long lines break at the last blank
    int boxWidth = -1;  // wrap box; below 1 means none
    int boxHeight = -1;
    int align = 0;  // 17 centre, 18 right, anything else left
    int dx = 0;
    int dy = 0;  // positive moves down
    int linkKind = kLinkNone;
    std::string linkTarget;  // URI or file name of the link
    int linkPage = 0;
};

// What the source of an image item holds.
enum ImageSourceKind {
    kImageSourceFile = 0,    // the path of an image file
    kImageSourcePixels = 1,  // width x height x components pixel bytes (any kind not listed)
    kImageSourceJpeg = 2,    // the bytes of a JPEG file
};

struct ImageStampParams {
    int sourceKind = kImageSourceFile;
    std::string source;  // by sourceKind: a path, pixel bytes or JPEG bytes
    int tiffPage = 1;
    int x = 0;
    int y = 0;
    int width = 0;  // drawn size; 0: from the image
    int height = 0;
    int components = 0;  // bytes per pixel of raw pixels
    int dx = 0;
    int dy = 0;
    int rotation = 0;
    int layer = 0;  // as TextStampParams::layer
    int widthPercent = 0;
    int heightPercent = 0;
    int linkKind = kLinkNone;
    std::string linkTarget;
    int linkPage = 0;
};

struct LineStampParams {
    int x = 0;
    int y = 0;
    int color = 0;
    int lineWidth = 1;  // also the height of the line's box
    int dx = 0;
    int dy = 0;
    int rotation = 0;
    int layer = 0;     // as TextStampParams::layer
    int hPercent = 0;  // length in percent of the page width
    int vPercent = 0;  // length in percent of the page height; wins when at least 1
};

// A whole plain-text file (ANSI, or UTF-8 or UTF-16 with a byte-order mark)
// laid out line by line on pages of a new document, from the top margin.
struct TextFileStampParams {
    std::string path;              // the text file
    std::string font = "Courier";  // standard font name or installed face name
    int fontSize = 12;             // also the line height
    int color = 0;
    int backColor = -1;  // colour of a band behind each line; -1: none
    int leftMargin = 36;
    int rightMargin = 36;
    int topMargin = 36;
    int bottomMargin = 36;
    int tabWidth = 4;    // blanks per tab; above 16 counts as 16, below 1 as 4
    int outline = 0;     // non-zero: outlined glyphs
    int rotation = 0;    // each line is turned by (360 - rotation) mod 360
    int growWidth = 0;   // non-zero: the page is widened to the longest line (no wrapping)
    int wrapMode = 1;    // 0 no wrapping; 1 at word boundaries; other values at any character
    int growHeight = 0;  // non-zero: the page is made tall enough for all lines
    int paginate = 1;    // 1 (without growHeight): form feeds and full pages start new pages
};

enum StampItemKind {
    kItemHead = -1,
    kItemText = 0,
    kItemImage = 1,
    kItemLine = 2,
    kItemTextFile = 3,
};

// One item of a collector: its kind and its own copy of a parameter record.
// A default item is the empty head: kind -1, no payload.
class StampItem {
public:
    StampItem() = default;
    explicit StampItem(TextStampParams params) : payload_(std::move(params)) {}
    explicit StampItem(ImageStampParams params) : payload_(std::move(params)) {}
    explicit StampItem(LineStampParams params) : payload_(std::move(params)) {}
    explicit StampItem(TextFileStampParams params) : payload_(std::move(params)) {}

    int kind() const { return static_cast<int>(payload_.index()) - 1; }

    // The payload of the matching kind, null for any other kind.
    const TextStampParams* text() const { return std::get_if<TextStampParams>(&payload_); }
    const ImageStampParams* image() const { return std::get_if<ImageStampParams>(&payload_); }
    const LineStampParams* line() const { return std::get_if<LineStampParams>(&payload_); }
    const TextFileStampParams* textFile() const { return std::get_if<TextFileStampParams>(&payload_); }

private:
    // The alternatives are in kind order, starting with the head.
    std::variant<std::monostate, TextStampParams, ImageStampParams, LineStampParams, TextFileStampParams> payload_;
};

class StampCollector {
public:
    StampCollector() = default;
    StampCollector(int paperKind, int width, int height, int rotation);

    // Stores the page setup and empties the item list; returns 1.
    int setup(int paperKind, int width, int height, int rotation);

    // Append an item holding a copy of the record. Return 1, or 0 when the
    // record is refused (raw pixels that are missing or too few).
    int addText(const TextStampParams& params);
    int addImage(const ImageStampParams& params);
    int addLine(const LineStampParams& params);
    // A text file laid out over pages of a new document; only a new document
    // (or a page inserted into an opened file) can draw it.
    int addTextFile(const TextFileStampParams& params);

    PageSetup& pageSetup() { return setup_; }
    const PageSetup& pageSetup() const { return setup_; }
    const std::vector<StampItem>& items() const { return items_; }

    // A page of another document to copy instead of drawing the items; null
    // when there is none.
    StampDocument* templateDoc() const { return templateDoc_; }
    int templatePage() const { return templatePage_; }

protected:
    void setTemplate(StampDocument* doc, int page) {
        templateDoc_ = doc;
        templatePage_ = page;
    }

private:
    PageSetup setup_;
    std::vector<StampItem> items_;
    StampDocument* templateDoc_ = nullptr;  // not owned
    int templatePage_ = 0;
};
