/*
 * Implements the page setup and the item collector. PageSetup reads the size of a paper kind from
 * a fixed table, and turns into a custom size (kind 0) once a width or height is set.
 * StampCollector appends one item per add call, and setup replaces the page setup and empties the
 * list. Raw-pixel images are checked against components x height x width bytes before they are
 * stored.
 */
#include "stamping/stamp_params.h"

#include <climits>
#include <cmath>
#include <cstdint>

namespace {

struct PaperSize {
    int width;
    int height;
};

// Paper kinds 1..12, width x height in points.
constexpr PaperSize kPaperSizes[] = {
    {594, 792}, {2380, 3368}, {1684, 2380}, {1190, 1684}, {842, 1190}, {421, 595},
    {297, 421}, {501, 709},   {612, 792},   {612, 1008},  {1224, 792}, {792, 1224},
};
// Twelve entries, so paperSize accepts kinds 1..12 only.
constexpr int kPaperKinds = sizeof(kPaperSizes) / sizeof(kPaperSizes[0]);

// Byte count of raw pixels, or 0 when a dimension is below 1 or the product
// does not fit.
std::size_t pixelByteCount(const ImageStampParams& params) {
    if (params.components < 1 || params.width < 1 || params.height < 1) return 0;
    std::uint64_t bytes = static_cast<std::uint64_t>(params.components) * static_cast<std::uint64_t>(params.height);
    // The product is checked in 64 bits; e.g. components 3, height 1000 and width 2000 give
    // 6,000,000 bytes.
    if (__builtin_mul_overflow(bytes, static_cast<std::uint64_t>(params.width), &bytes)) return 0;
    if (bytes > SIZE_MAX) return 0;
    return static_cast<std::size_t>(bytes);
}

}  // namespace

int roundToInt(double x) {
    if (std::isnan(x)) return 0;
    // Halves round upward: 2.5 gives 3 and -2.5 gives -2.
    const double rounded = std::floor(x + 0.5);
    if (rounded >= static_cast<double>(INT_MAX)) return INT_MAX;
    if (rounded <= static_cast<double>(INT_MIN)) return INT_MIN;
    return static_cast<int>(rounded);
}

PageSetup::PageSetup(int paperKind, int width, int height, int rotation)
    : paperKind_(paperKind), width_(width), height_(height), rotation_(rotation) {}

bool PageSetup::paperSize(int kind, int& width, int& height) {
    if (kind < 1 || kind > kPaperKinds) return false;
    width = kPaperSizes[kind - 1].width;
    height = kPaperSizes[kind - 1].height;
    return true;
}

int PageSetup::width(int w) {
    int tableWidth = 0;
    int tableHeight = 0;
    const bool inTable = paperSize(paperKind_, tableWidth, tableHeight);
    // Leaving a table kind copies the other side from the table, so it stays as it was; e.g. kind
    // 9 then width(700) keeps height 792.
    if (w < 1) return inTable ? tableWidth : width_;
    if (inTable) height_ = tableHeight;
    paperKind_ = 0;
    width_ = w;
    return width_;
}

int PageSetup::height(int h) {
    int tableWidth = 0;
    int tableHeight = 0;
    const bool inTable = paperSize(paperKind_, tableWidth, tableHeight);
    if (h < 1) return inTable ? tableHeight : height_;
    if (inTable) width_ = tableWidth;
    paperKind_ = 0;
    height_ = h;
    return height_;
}

int PageSetup::rotation(int r) {
    // An r of 0 or below keeps the stored angle, which is still normalised.
    if (r > 0) rotation_ = r;
    // The double modulo maps negatives into 0..359; e.g. -90 gives 270 and 350 gives 0.
    const int angle = ((rotation_ % 360) + 360) % 360;
    if (angle <= 45) {
        rotation_ = 0;
    } else if (angle <= 135) {
        rotation_ = 90;
    } else if (angle <= 225) {
        rotation_ = 180;
    } else if (angle <= 315) {
        rotation_ = 270;
    } else {
        rotation_ = 0;
    }
    return rotation_;
}

StampCollector::StampCollector(int paperKind, int width, int height, int rotation)
    : setup_(paperKind, width, height, rotation) {}

int StampCollector::setup(int paperKind, int width, int height, int rotation) {
    setup_ = PageSetup(paperKind, width, height, rotation);
    items_.clear();
    return 1;
}

int StampCollector::addText(const TextStampParams& params) {
    items_.emplace_back(params);
    return 1;
}

int StampCollector::addImage(const ImageStampParams& params) {
    // Files and JPEG bytes are stored without any size check.
    if (params.sourceKind == kImageSourceFile || params.sourceKind == kImageSourceJpeg) {
        items_.emplace_back(params);
        return 1;
    }
    const std::size_t bytes = pixelByteCount(params);
    // Extra bytes are accepted and cut off by the resize; too few are refused.
    if (bytes == 0 || params.source.size() < bytes) return 0;
    ImageStampParams copy = params;
    copy.source.resize(bytes);
    items_.emplace_back(std::move(copy));
    return 1;
}

int StampCollector::addLine(const LineStampParams& params) {
    items_.emplace_back(params);
    return 1;
}

int StampCollector::addTextFile(const TextFileStampParams& params) {
    items_.emplace_back(params);
    return 1;
}
