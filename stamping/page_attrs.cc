#include "stamping/page_attrs.h"

#include <algorithm>

namespace stamping {

namespace {

// A box written as four direct numbers, taken as readers take it: each pair
// in order, a crop box clipped to the media box.
bool ownBoxIs(const ReaderObject* value, const PageBox& box, const PageBox* clipTo = nullptr) {
    if (!value || !value->isArray() || value->items().size() != 4) return false;
    for (const ReaderObject& item : value->items())
        if (!item.isNumber()) return false;
    const std::vector<ReaderObject>& v = value->items();
    PageBox own{std::min(v[0].number(), v[2].number()), std::min(v[1].number(), v[3].number()),
                std::max(v[0].number(), v[2].number()), std::max(v[1].number(), v[3].number())};
    if (clipTo) {
        // The media box is in order, as the reader keeps it.
        own = PageBox{std::clamp(own.x1, clipTo->x1, clipTo->x2), std::clamp(own.y1, clipTo->y1, clipTo->y2),
                      std::clamp(own.x2, clipTo->x1, clipTo->x2), std::clamp(own.y2, clipTo->y1, clipTo->y2)};
    }
    return own.x1 == box.x1 && own.y1 == box.y1 && own.x2 == box.x2 && own.y2 == box.y2;
}

ReaderObject boxArray(const PageBox& box) {
    return ReaderObject::makeArray({ReaderObject::makeReal(box.x1), ReaderObject::makeReal(box.y1),
                                    ReaderObject::makeReal(box.x2), ReaderObject::makeReal(box.y2)});
}

}  // namespace

std::vector<DictEntry> pageAttrsToWrite(const ReaderObject& page, const PageInfo& info) {
    // The page's own entries, the first of each key, in one pass.
    const ReaderObject* media = nullptr;
    const ReaderObject* crop = nullptr;
    const ReaderObject* rotate = nullptr;
    for (const DictEntry& e : page.entries()) {
        const std::string_view key = e.key;
        const ReaderObject** own = key == "MediaBox"  ? &media
                                   : key == "CropBox" ? &crop
                                   : key == "Rotate"  ? &rotate
                                                      : nullptr;
        if (own && !*own) *own = &e.value;
    }
    std::vector<DictEntry> entries;
    if (!ownBoxIs(media, info.mediaBox)) entries.push_back({"MediaBox", boxArray(info.mediaBox)});
    if (info.hasCropBox ? !ownBoxIs(crop, info.cropBox, &info.mediaBox) : crop != nullptr)
        entries.push_back({"CropBox", info.hasCropBox ? boxArray(info.cropBox) : ReaderObject()});
    const bool ownRotation = rotate && rotate->isInt() && (rotate->intValue() % 360 + 360) % 360 == info.rotation;
    if (info.rotation != 0 ? !ownRotation : rotate != nullptr && !ownRotation)
        entries.push_back({"Rotate", info.rotation != 0 ? ReaderObject::makeInt(info.rotation) : ReaderObject()});
    return entries;
}

}  // namespace stamping
