// StampDocument::drawImage: one image item on the open page.

#include "stamping/image_renderer.h"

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
// it, and then a percentage of at least 1 scales it.
void sizeSide(int& side, float& scale, float natural, int percent) {
    if (side == 0) {
        scale = 1;
        side = int(natural);
    } else {
        scale = float(side) / natural;
    }
    if (percent >= 1 && scale == 1) {
        scale = float(percent) * 0.01f;
        side = int(float(side) * scale);
    }
}

int openImage(GenHandle* h, const ImageStampParams& item, int code) {
    if (code == kTiff) return image_open_by_code_page(h, kTiff, item.source.c_str(), item.tiffPage);
    return image_open_by_code(h, code, item.source.c_str());
}

// Whether an open image can be drawn: natural sides from kMaxNaturalSize on
// are refused, and so is a side of 0, which would make the scale infinite.
bool drawableSize(GenHandle* h, int image) {
    float nw = param_get_image_size(h, 1, image);
    float nh = param_get_image_size(h, 2, image);
    return nw > 0 && nh > 0 && nw < kMaxNaturalSize && nh < kMaxNaturalSize;
}

// The drawn size of an image item, as placed (turned) and unturned, and the
// scale from its natural size.
struct ImageSize {
    int width = 0, height = 0;  // of the box as placed
    int uw = 0, uh = 0;         // unturned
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
        s.width = int(r.width);
        s.height = int(r.height);
    }
    return s;
}

// Inside the item's saved state: moves and turns the origin, adds the link
// over the box and draws the image at its natural size, scaled to the box.
void placeImage(GenHandle* h, const ImageStampParams& item, int image, const ImageSize& s, int total) {
    PlaceFrame frame = stampFrame(h);
    int x = item.x == 0 ? 1 : item.x;
    int y = item.y == 0 ? 1 : item.y;
    PlaceBox box = place_anchor(frame, s.width, s.height, 1, 1, x, y);
    PlacePagePoint offset = place_offset(frame, item.dx, item.dy);
    float rect[4];
    float px, py;
    if (total != 0) {
        // Centred on the box's centre.
        PlacePagePoint c = place_page_centre(frame, box, offset);
        gs_translate(h, float(c.x), float(c.y));
        gs_rotate(h, float(total));
        rect[0] = float(c.x - s.width / 2);
        rect[1] = float(c.y - s.height / 2);
        rect[2] = float(c.x + s.width / 2);
        rect[3] = float(c.y + s.height / 2);
        px = float(-(s.uw / 2)) / s.sx;
        py = float(-(s.uh / 2)) / s.sy;
    } else {
        PlacePagePoint corner = place_page_corner(frame, box, s.height, offset);
        rect[0] = float(corner.x);
        rect[1] = float(corner.y);
        rect[2] = float(corner.x + s.width);
        rect[3] = float(corner.y + s.height);
        px = float(corner.x) / s.sx;
        py = float(corner.y) / s.sy;
    }
    gs_scale(h, s.sx, s.sy);
    addStampLinkAnnot(h, rect, item.linkKind, item.linkTarget, item.linkPage, nullptr);
    image_place(h, image, px, py, 1);
}

}  // namespace

int imageStampFormat(const std::string& path) {
    std::unique_ptr<FILE, int (*)(FILE*)> file(fopen(path.c_str(), "rb"), fclose);
    if (!file) return kNoImage;
    unsigned char head[10];
    if (fread(head, 1, sizeof head, file.get()) != sizeof head) return kNoImage;
    if ((head[0] == 'I' && head[1] == 'I') || (head[0] == 'M' && head[1] == 'M')) return kTiff;
    if (head[0] == 0xFF && head[1] == 0xD8) return kJpeg;
    if (memcmp(head, "GIF", 3) == 0) return kGif;
    if (head[0] == 0x89 && memcmp(head + 1, "PNG", 3) == 0) return kPng;
    return kNoImage;
}

// The image file of an item, opened (and so written) the first time a page of
// this document shows it and placed on every later page; or why it cannot be
// drawn. Either is kept until the document closes, so an image is written once
// per document, and one that was refused is not written again.
const StampDocument::DocumentImage& StampDocument::documentImage(const ImageStampParams& item) {
    std::pair<std::string, int> key(item.source, item.tiffPage);
    auto known = images_.find(key);
    if (known != images_.end()) return known->second;
    GenHandle* h = handle_;
    DocumentImage image;
    int code = imageStampFormat(item.source);
    if (code == kNoImage) {
        image.refusal = "the image file \"" + item.source + "\" is missing or not a JPEG, TIFF, GIF or PNG file";
    } else if ((image.index = openImage(h, item, code)) < 0) {
        image.refusal = "the image file \"" + item.source + "\" cannot be read";
    } else if (!drawableSize(h, image.index)) {
        image_close(h, image.index);
        image.index = -1;
        image.refusal = "the image's own size cannot be placed";
    }
    return images_.emplace(std::move(key), std::move(image)).first->second;
}

void StampDocument::closeImages() {
    for (const auto& [key, image] : images_)
        if (image.index >= 0) image_close(handle_, image.index);
    images_.clear();
}

int StampDocument::drawImage(const ImageStampParams& item) {
    GenHandle* h = handle_;
    // Raw pixels are not a file name; the generator reads images from files only.
    if (item.sourceKind != 0) return refuseItem("the image is not given as a file");
    int total = item.rotation + h->page_rotation;
    size_t streams = h->page_streams.size();
    const DocumentImage& image = documentImage(item);
    if (image.index < 0) return refuseItem(image.refusal);
    ImageSize size =
        sizeImage(item, param_get_image_size(h, 1, image.index), param_get_image_size(h, 2, image.index), total);
    gs_save(h);
    placeImage(h, item, image.index, size, total);
    gs_restore(h);
    finishItemStreams(h, streams, item.layer);
    return 1;
}
