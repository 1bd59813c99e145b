// The text stamp renderer (StampDocument::drawText) and what the image and
// line renderers share with it: the placement frame of the open page, stamp
// colours, links over a stamp's box, and marking an item's content streams
// with its layer.
#pragma once

#include <string>
#include <vector>

#include "stamping/placement.h"

struct GenHandle;

// Code of a standard font name, compared without regard to letter case:
// Times 100..103, Courier 200..203, Helvetica 300..303, Symbol 400,
// ZapfDingbats 500; 0 for any other name.
int stamp_base14_code(const std::string& name);

// A stamp's font by name, not embedded: a standard name through font lookup,
// any other name as an installed face; -1 when it is not available.
int findStampFont(GenHandle* h, const std::string& name);

// Lines of a stamp text as broken by layoutTextLines.
struct TextLayout {
    std::vector<std::string> lines;
    std::vector<int> widths;  // each line's width in points, truncated
    int widest = 0;
};

constexpr int kMaxTextLines = 1024;

// Breaks text into lines at line feeds, at the box width (when above 0) and at
// the placement width: with word break at the line's last blank, else (and on
// a line without one) after its last character that fits; no character is
// dropped. A box height above 0 limits the lines to as many as fit at this size.
void layoutTextLines(GenHandle* h, int font, int size, int boxWidth, int boxHeight, int wordBreak,
                     const std::string& text, TextLayout& layout);

// Pads lines narrower than width with leading blanks: centred or right-aligned.
void justifyTextLines(GenHandle* h, int font, int size, int width, bool centre, bool right, TextLayout& layout);

// The placement box and rotation of the page open in the handle.
PlaceFrame stampFrame(const GenHandle* h);

// Fill (target "both") or stroke colour from a stamp colour 0xBBGGRR.
void setStampColor(GenHandle* h, const char* target, int color);

// A borderless link over rect (llx, lly, urx, ury) of the given kind. A page
// link goes to a page of this document, limited to its pages; a link to a
// page of another file gets at least page 1.
void addStampLinkAnnot(GenHandle* h, const float rect[4], int linkKind, const std::string& target, int page,
                       const char* pageDest);

// Ends the item's content stream; the streams from the one open when the item
// began up to the one just ended get the layer. The next item opens its own,
// so no empty stream is left at the end of a page.
void finishItemStreams(GenHandle* h, size_t firstStreamCount, int layer);
