#include "stamping/page_content.h"

#include <algorithm>

#include "stamping/reader/reader_document.h"

namespace stamping {

namespace {

// Data a page's streams decode to beyond this, through filters other than
// Flate, is not held for the scan.
constexpr uint64_t kMaxHeldContent = uint64_t(256) << 20;
// Pieces of Flate data inflated at a time when not inflated whole.
constexpr size_t kInflatePiece = 65536;
// The buffer that Flate data is inflated into whole: its first size, and the
// largest it grows to.
constexpr size_t kFirstBuffer = size_t(256) << 10;
constexpr size_t kLargestBuffer = size_t(16) << 20;

bool isFlate(const ReaderObject& value) {
    if (value.isName("FlateDecode")) return true;
    return value.isArray() && value.items().size() == 1 && value.items()[0].isName("FlateDecode");
}

// Parameters that change nothing of Flate's output: none, null, or no
// predictor beyond 1.
bool plainParams(const ReaderObject* params) {
    if (!params || params->isNull()) return true;
    const ReaderObject* dict = params;
    if (params->isArray()) {
        if (params->items().size() != 1) return false;
        dict = &params->items()[0];
        if (dict->isNull()) return true;
    }
    if (!dict->isDict()) return false;
    const ReaderObject* predictor = dict->find("Predictor");
    return !predictor || (predictor->isInt() && predictor->intValue() <= 1);
}

}  // namespace

// A stream the reader does not place, as streamData or, failing that, the
// reader library decodes it.
PageContent readPageContent(const ReaderDocument& doc, const std::vector<ObjectRef>& streams) {
    PageContent content;
    uint64_t held = 0;
    for (ObjectRef ref : streams) {
        if (std::optional<StreamPlace> place = doc.streamPlace(ref)) {
            const bool flate = place->flate;
            content.pieces.push_back(PageContent::Piece{std::move(place), std::string(), flate});
            continue;
        }
        const ReaderObject stream = doc.fetchWithoutStoring(ref);
        if (!stream.isStream()) continue;
        const ReaderObject* filter = stream.find("Filter");
        const bool none = !filter || filter->isNull();
        if (none || (isFlate(*filter) && plainParams(stream.find("DecodeParms")))) {
            if (std::optional<std::string> data = doc.streamData(ref.num, ref.gen)) {
                content.pieces.push_back(PageContent::Piece{std::nullopt, std::move(*data), !none});
                continue;
            }
        }
        PageContent::Piece piece;
        doc.decodeStream(ref, [&](std::string_view bytes) {
            held += bytes.size();
            if (held > kMaxHeldContent) return false;
            piece.bytes.append(bytes);
            return true;
        });
        if (held > kMaxHeldContent) {
            content.tooLarge = true;
            content.pieces.clear();
            return content;
        }
        content.pieces.push_back(std::move(piece));
    }
    return content;
}

ContentDecoder::ContentDecoder() : whole_(libdeflate_alloc_decompressor()), buffer_(kFirstBuffer) {}

ContentDecoder::~ContentDecoder() {
    if (whole_) libdeflate_free_decompressor(whole_);
    if (zlibReady_) inflateEnd(&zlib_);
}

Result<ContentFacts> ContentDecoder::scan(const PageContent& content, const ReaderDocument& doc) {
    ContentScan scan;
    for (const PageContent::Piece& piece : content.pieces) {
        if (&piece != &content.pieces.front()) scan.endStream();
        std::optional<std::string> placed;
        if (piece.place && !(placed = doc.placedData(*piece.place)))
            return Failure::because("its content cannot be read from the file");
        const std::string& data = placed ? *placed : piece.bytes;
        if (piece.flate)
            inflateInto(data, scan);
        else
            scan.feed(data.data(), data.size());
    }
    return scan.finish();
}

void ContentDecoder::inflateInto(const std::string& data, ContentScan& scan) {
    while (whole_) {
        size_t n = 0;
        const libdeflate_result result =
            libdeflate_zlib_decompress(whole_, data.data(), data.size(), buffer_.data(), buffer_.size(), &n);
        if (result == LIBDEFLATE_SUCCESS) {
            scan.feed(buffer_.data(), n);
            return;
        }
        if (result != LIBDEFLATE_INSUFFICIENT_SPACE || buffer_.size() >= kLargestBuffer) break;
        buffer_.resize(buffer_.size() * 4);
    }
    inflatePieces(data, scan);
}

// Data that stops inflating (damaged, or cut short) gives what inflated
// before, as readers take it.
void ContentDecoder::inflatePieces(const std::string& data, ContentScan& scan) {
    if (!zlibReady_) zlibReady_ = inflateInit(&zlib_) == Z_OK;
    if (!zlibReady_ || inflateReset(&zlib_) != Z_OK) return;
    auto* next = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
    size_t left = data.size();
    char piece[kInflatePiece];
    for (;;) {
        if (zlib_.avail_in == 0 && left > 0) {
            const size_t take = std::min<size_t>(left, 1u << 30);
            zlib_.next_in = next;
            zlib_.avail_in = uInt(take);
            next += take;
            left -= take;
        }
        zlib_.next_out = reinterpret_cast<Bytef*>(piece);
        zlib_.avail_out = uInt(sizeof piece);
        const int result = inflate(&zlib_, Z_NO_FLUSH);
        const size_t n = sizeof piece - zlib_.avail_out;
        scan.feed(piece, n);
        if (result != Z_OK || (n == 0 && zlib_.avail_in == 0 && left == 0)) return;
    }
}

}  // namespace stamping
