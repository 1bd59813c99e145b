// The line stamp renderer (StampDocument::drawLine): a straight line along the
// x axis of its box, as long as a share of the page's width or height as
// shown and as high as its line width; a vertical line is a line item turned
// by 90 or 270 degrees.
#pragma once

struct GenHandle;

// The length of a line item on the open page: vPercent of the page height as
// shown, else hPercent of its width, else the whole width; in whole points.
double lineStampLength(const GenHandle* h, int hPercent, int vPercent);
