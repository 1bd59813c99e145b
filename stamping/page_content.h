// A page's own content read for the content scan: its streams are taken from
// the reader in order (the main thread's part, since the reader serves one
// thread), most as the place of their data in the file, and read, decrypted,
// decoded and scanned afterwards, in any thread.
#pragma once

#include <libdeflate.h>
#include <zlib.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "stamping/content_scan.h"
#include "stamping/failure.h"
#include "stamping/reader/reader_document.h"
#include "stamping/reader/reader_object.h"

namespace stamping {

// A page's content streams as the reader gave them.
struct PageContent {
    struct Piece {
        // Where the data lie, to be read and decrypted; else the data, in bytes.
        std::optional<StreamPlace> place;
        std::string bytes;
        bool flate = false;  // the data are still to inflate; else decoded already
    };
    std::vector<Piece> pieces;
    // Decoded data beyond what is kept for a page: its content is not scanned.
    bool tooLarge = false;
};

// The streams in order: a stream whose only filter is /FlateDecode without a
// predictor (or that has none) as the place of its data; any other as the
// reader library decodes it.
PageContent readPageContent(const ReaderDocument& doc, const std::vector<ObjectRef>& streams);

// Decodes and scans a page's content; one per thread, reused page after page.
// Flate data is inflated whole into a buffer kept from page to page, which is
// several times faster than inflating it piece by piece; data that does not
// inflate whole (damaged, cut short, or larger than the buffer grows) is
// inflated piece by piece, as far as it goes.
class ContentDecoder {
public:
    ContentDecoder();
    ~ContentDecoder();
    ContentDecoder(const ContentDecoder&) = delete;
    ContentDecoder& operator=(const ContentDecoder&) = delete;

    // The facts of the content, whose placed data are read from doc; fails
    // when they cannot be read.
    Result<ContentFacts> scan(const PageContent& content, const ReaderDocument& doc);

private:
    void inflateInto(const std::string& data, ContentScan& scan);
    void inflatePieces(const std::string& data, ContentScan& scan);

    libdeflate_decompressor* whole_ = nullptr;
    z_stream zlib_{};
    bool zlibReady_ = false;
    std::vector<char> buffer_;
};

}  // namespace stamping
