// StampDocument::drawImage: one image item on the open page.

#include "stamping/image_renderer.h"

#include <cmath>
#include <cstdio>
#include <cstring>
#include <memory>

#include "pdfgen/gstate.h"
#include "pdfgen/handle.h"
#include "pdfgen/image.h"
#include "pdfgen/pages.h"
#include "pdfgen/params.h"
#include "stamping/placement.h"
#include "stamping/stamp_document.h"
#include "stamping/text_renderer.h"

namespace {

// Natural sizes from this many points on are refused.
constexpr float kMaxNaturalSize = 14400;

enum ImageCode { kNoImage = 0, kTiff = 1, kJpeg = 2, kGif = 3, kPng = 4 };

// A drawn side and its scale: a given size scales the natural one; none keeps
// it, and then a percentage of at least 1 scales it. Sides are whole points.
void sizeSide(double& side, float& scale, float natural, int percent) {
    if (side == 0) {
        scale = 1;
        side = std::trunc(natural);
    } else {
        scale = float(side / natural);
    }
    if (percent >= 1 && scale == 1) {
        scale = float(percent) * 0.01f;
        side = std::trunc(side * scale);
    }
}

int openImage(GenHandle* h, const ImageStampParams& item, int code) {
    if (code == kTiff) return image_open_by_code_page(h, kTiff, item.source.c_str(), item.tiffPage);
    return image_open_by_code(h, code, item.source.c_str());
}

// Whether natural sides can be drawn: from kMaxNaturalSize on they are
// refused, and so is a side of 0, which would make the scale infinite.
bool drawableSize(float nw, float nh) { return nw > 0 && nh > 0 && nw < kMaxNaturalSize && nh < kMaxNaturalSize; }

// The drawn size of an image item, as placed (turned) and unturned, and the
// scale from its natural size; whole points.
struct ImageSize {
    double width = 0, height = 0;  // of the box as placed
    double uw = 0, uh = 0;         // unturned
    float sx = 1, sy = 1;
};

ImageSize sizeImage(const ImageStampParams& item, float nw, float nh, int total) {
    ImageSize s;
    s.uw = item.width;
    s.uh = item.height;
    sizeSide(s.uw, s.sx, nw, item.widthPercent);
    sizeSide(s.uh, s.sy, nh, item.heightPercent);
    s.width = s.uw;
    s.height = s.uh;
    if (total != 0) {
        PlaceSize r = place_rotated_size(float(s.uw), float(s.uh), total);
        s.width = std::trunc(r.width);
        s.height = std::trunc(r.height);
    }
    return s;
}

// Where an image item goes in page space: the point the origin moves to (the
// box's centre when turned, else its lower-left corner) and the box around it.
struct ImagePlace {
    PlacePagePoint origin;
    float rect[4] = {0, 0, 0, 0};
    stamping::Failure refusal;  // why it cannot be placed; none when it can
};

ImagePlace placeImageBox(GenHandle* h, const ImageStampParams& item, const ImageSize& s, int total) {
    PlaceFrame frame = stampFrame(h);
    int x = item.x == 0 ? 1 : item.x;
    int y = item.y == 0 ? 1 : item.y;
    PlaceBox box = place_anchor(frame, s.width, s.height, 1, 1, x, y);
    PlacePagePoint offset = place_offset(frame, item.dx, item.dy);
    ImagePlace place;
    double rect[4];
    if (total != 0) {
        // Centred on the box's centre.
        place.origin = place_page_centre(frame, box, offset);
        rect[0] = place.origin.x - place_half(s.width);
        rect[1] = place.origin.y - place_half(s.height);
        rect[2] = place.origin.x + place_half(s.width);
        rect[3] = place.origin.y + place_half(s.height);
    } else {
        place.origin = place_page_corner(frame, box, s.height, offset);
        rect[0] = place.origin.x;
        rect[1] = place.origin.y;
        rect[2] = place.origin.x + s.width;
        rect[3] = place.origin.y + s.height;
    }
    place.refusal = place_refusal(frame, {rect[0], rect[1], rect[2], rect[3]});
    for (int k = 0; k < 4; k++) place.rect[k] = float(rect[k]);
    return place;
}

// Inside the item's saved state: moves and turns the origin, adds the link
// over the box and draws the image at its natural size, scaled to the box.
void placeImage(GenHandle* h, const ImageStampParams& item, int image, const ImageSize& s, const ImagePlace& place,
                int total) {
    float px, py;
    if (total != 0) {
        gs_translate(h, float(place.origin.x), float(place.origin.y));
        gs_rotate(h, float(total));
        px = float(-place_half(s.uw)) / s.sx;
        py = float(-place_half(s.uh)) / s.sy;
    } else {
        px = float(place.origin.x) / s.sx;
        py = float(place.origin.y) / s.sy;
    }
    gs_scale(h, s.sx, s.sy);
    addStampLinkAnnot(h, place.rect, item.linkKind, item.linkTarget, item.linkPage, nullptr);
    image_place(h, image, px, py, 1);
}

}  // namespace

int imageStampFormat(const std::string& path) {
    std::unique_ptr<FILE, int (*)(FILE*)> file(image_fopen(path.c_str()), fclose);
    if (!file) return kNoImage;
    unsigned char head[10];
    if (fread(head, 1, sizeof head, file.get()) != sizeof head) return kNoImage;
    if ((head[0] == 'I' && head[1] == 'I') || (head[0] == 'M' && head[1] == 'M')) return kTiff;
    if (head[0] == 0xFF && head[1] == 0xD8) return kJpeg;
    if (memcmp(head, "GIF", 3) == 0) return kGif;
    if (head[0] == 0x89 && memcmp(head + 1, "PNG", 3) == 0) return kPng;
    return kNoImage;
}

// The image of an item (a file, or JPEG bytes), opened (and so written) the
// first time a page of this document shows it and placed on every later page;
// or why it cannot be drawn. Either is kept until the document closes, so an image is written once
// per document, and one that was refused is not written again.
const StampDocument::DocumentImage& StampDocument::documentImage(const ImageStampParams& item) {
    std::tuple<int, std::string, int> key(item.sourceKind, item.source, item.tiffPage);
    auto known = images_.find(key);
    if (known != images_.end()) return known->second;
    GenHandle* h = handle_.get();
    DocumentImage image;
    if (item.sourceKind == kImageSourceJpeg) {
        image.index = image_open_jpeg_bytes(h, item.source, "JPEG image");
        if (image.index < 0) image.refusal = generatorFailure("the JPEG image cannot be read");
    } else {
        int code = imageStampFormat(item.source);
        if (code == kNoImage)
            image.refusal = stamping::Failure::because("the image file \"" + item.source +
                                                       "\" is missing or not a JPEG, TIFF, GIF or PNG file");
        else if ((image.index = openImage(h, item, code)) < 0)
            image.refusal = generatorFailure("the image file \"" + item.source + "\" cannot be read");
    }
    if (image.index >= 0) {
        image.width = param_get_image_size(h, 1, image.index);
        image.height = param_get_image_size(h, 2, image.index);
        if (!drawableSize(image.width, image.height)) {
            image_close(h, image.index);
            image.index = -1;
            image.refusal = stamping::Failure::because("the image's own size cannot be placed");
        }
    }
    return images_.emplace(std::move(key), std::move(image)).first->second;
}

void StampDocument::closeImages() {
    for (const auto& [key, image] : images_)
        if (image.index >= 0) image_close(handle_.get(), image.index);
    images_.clear();
}

stamping::Failure StampDocument::renderImage(const ImageStampParams& item) {
    GenHandle* h = handle_.get();
    // Raw pixels are not a file name; the generator reads images from files
    // and JPEG bytes only.
    if (item.sourceKind != kImageSourceFile && item.sourceKind != kImageSourceJpeg)
        return stamping::Failure::because("the image is not given as a file");
    int total = item.rotation + h->page.page_rotation;
    size_t streams = h->page.page_streams.size();
    const DocumentImage& image = documentImage(item);
    if (image.index < 0) return image.refusal;
    ImageSize size = sizeImage(item, image.width, image.height, total);
    ImagePlace place = placeImageBox(h, item, size, total);
    if (place.refusal.failed()) return place.refusal;
    warnIfLargerThanPage(size.width, size.height);
    gs_save(h);
    placeImage(h, item, image.index, size, place, total);
    gs_restore(h);
    finishItemStreams(h, streams, item.layer);
    return stamping::Failure();
}
