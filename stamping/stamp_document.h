// StampDocument: one PDF document being produced by the stamping engine.
//
// It either creates a new PDF file (create) or opens an existing one and
// appends one incremental update to it (open). In both modes stamp draws the
// items of a StampCollector onto pages, and close writes the result.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include "platform/files.h"
#include "stamping/failure.h"
#include "stamping/macro.h"
#include "stamping/stamp_params.h"

struct GenHandle;

namespace stamping {
class ReaderDocument;
class ContentScanAhead;
}  // namespace stamping

// Parameter ids of StampDocument::setParam.
enum StampParam {
    kParamCopyEncryption = 177,   // source: a document whose encryption a new document takes over
    kParamCopyOutlines = 301,     // value: copy /Outlines
    kParamCopyThreads = 302,      // value: copy /Threads and the pages' /B beads
    kParamCopyAcroForm = 303,     // value: copy /AcroForm and Widget annotations
    kParamCopyMetadata = 304,     // value: copy /Metadata
    kParamCopyViewerPrefs = 305,  // value: copy /ViewerPreferences
    kParamCopyStructTree = 306,   // value: copy /StructTreeRoot
    kParamCopyAnnots = 307,       // value: copy annotations other than Widgets
    kParamCopySource = 311,       // text1: file name of a new copier source
    kParamPageFlags = 312,        // text1: one byte per page of the opened file, non-zero = stamp
    kParamEncryption = 313,       // value: kind; flags: permissions; text1, text2: owner and user password
};

// Encryption kinds of an opened file (StampDocument::encryptionKind).
enum StampCryptKind {
    kCryptNone = 0,
    kCryptRc4V1 = 1,  // RC4, encryption dictionary version 1
    kCryptRc4 = 2,    // RC4, any other version
    kCryptAes128 = 3,
    kCryptAes256 = 4,
};

// An item of a collector that could not be drawn: its index among the collector's
// items and why.
struct ItemFailure {
    size_t item = 0;
    std::string why;
};

// An item drawn on a page as placed that does not fit there: it is larger
// than the page, whatever its position, and part of it runs off the page.
// Its index among the collector's items, the page (1-based) and what is wrong.
struct ItemWarning {
    size_t item = 0;
    int page = 0;
    std::string why;
};

// Where StampDocument::openInto writes the update: a file other than the
// input, into which the caller copies the input's bytes while it is stamped.
struct UpdateTarget {
    int fd = -1;              // open for reading and writing; duplicated, never closed here
    std::string path;         // its name: a rewritten copy is made beside it and replaces it
    int64_t inputLength = 0;  // the bytes of the input it gets; the update starts there
};

// Sets PDF permission bit n (1-based) in mask.
uint32_t stamp_set_perm_bit(uint32_t mask, int n);

// One-time start-up of the engine: the reader library's preparation. Later
// calls return at once. The reader's shared settings live from their first
// use to the destruction of the last StampDocument.
void stamp_engine_init();

// Forgets what the engine keeps from one document to the next: the reader's
// shared settings (made again when next needed) and the room kept for reading
// objects, so that a file after one that failed for memory starts as the
// first did. Nothing while a StampDocument lives.
void stamp_engine_forget_state();

// Keeps the reader's shared settings alive as a StampDocument does, without
// being one: a run over many files holds one for its whole length, so that
// the settings (which read the reader's data folders) are made once a run
// rather than once a file.
class StampEngineHold {
public:
    StampEngineHold();
    ~StampEngineHold();
    StampEngineHold(const StampEngineHold&) = delete;
    StampEngineHold& operator=(const StampEngineHold&) = delete;
};

// Stamp defaults of a generator handle: text in the host encoding, installed
// fonts asked for neither bold nor italic, the placement box of a letter page.
void stamp_reset_defaults(GenHandle* h);

class StampDocument : public StampCollector {
public:
    StampDocument();
    virtual ~StampDocument();
    StampDocument(const StampDocument&) = delete;
    StampDocument& operator=(const StampDocument&) = delete;

    // Starts a new PDF file at path with a PDF version code (10..18 for
    // PDF 1.0..1.8). 1 on success; 0 for an empty path, a document that is
    // not closed, or a file that cannot be created.
    int create(const std::string& path, int pdfVersionCode);

    // Opens an existing PDF file for an incremental update. 1 on success, -2
    // when the file is encrypted and the passwords do not open it, -1 for any
    // other failure, 0 for an empty path or a document that is not closed.
    // progress (may be null) receives the progress codes of this document.
    int open(const std::string& path, const std::optional<std::string>& ownerPassword,
             const std::optional<std::string>& userPassword, int* progress);

    // Opens an existing PDF file as open does, but for reading only: its update
    // is written into the target, after the input's bytes, which the caller
    // copies there meanwhile. The rewrite path puts its copy beside the target
    // and replaces the target with it; the input is never written. Fails (-1)
    // as well when the input is not inputLength bytes long.
    int openInto(const std::string& inputPath, const UpdateTarget& target,
                 const std::optional<std::string>& ownerPassword, const std::optional<std::string>& userPassword,
                 int* progress);

    // Finishes the document in its mode and closes it: 1 when the result was
    // written whole (or nothing was open), -1 when a write or close failed.
    int close();

    // Whether close puts a rewritten copy in the target's place, so that the
    // copy of the input into the target must be over first. An update alone
    // is written past the input's bytes and may end while they are copied.
    bool closeReplacesTarget() const { return rewritten_.valid() || secondary_ != nullptr; }

    // Pages of the opened file; 0 when no file is open.
    int pageCount() const;
    // StampCryptKind of the opened file.
    int encryptionKind() const;

    // 1 when the parameter was taken; 0 when the document is closed or the id unknown.
    int setParam(int id, int value, int flags, const std::string* text1, const std::string* text2);
    // kParamCopyEncryption: this new document takes over the encryption of the
    // source's opened file (method, file key, /Encrypt dictionary, identifiers),
    // so that it opens with the source's passwords; a source that is not
    // encrypted turns encryption off. With flags 0 an encryption this document
    // has already is kept. A null source, or an opened file (whose update keeps
    // its own encryption), changes nothing. 1 when done; 0 when the document is
    // closed, the id is not kParamCopyEncryption, or the encryption cannot be
    // carried over (failure() says why).
    int setParam(int id, const StampDocument* source, int flags);

    // Draws the collector's items. On a new document: on a new page of the
    // collector's size. On an opened file with action 1: on every flagged page,
    // or on page `page` when no page flags were set; with any other action on a
    // new page of the collector's size inserted at position `page` (the page
    // that is there and those after it move up; a position beyond the last page
    // appends). 1 on success, 0 for a refused call, -1 when the file cannot take
    // the update or a page failed.
    int stamp(StampCollector& collector, int action, int page);

    // Draws every item of the collector on the page open in the handle; each
    // item gets a content stream of its own, marked with the item's layer.
    int applyItems(const StampCollector& collector);

    // The renderers: each draws one item on the page open in the handle into
    // content streams of its own, marked with the item's layer. 1 when the
    // item was drawn, 0 when it cannot be (nothing is written then, and the
    // item is listed in itemFailures).
    int drawText(const TextStampParams& item);
    int drawImage(const ImageStampParams& item);
    int drawLine(const LineStampParams& item);
    // Lays the item's text file out from the open new page on (the collector's
    // page setup gives the size of the pages it adds); refused on pages of the
    // opened file.
    int drawTextFile(const TextFileStampParams& item, const StampCollector& collector);

    // Page templates and the rewrite path. usePageAsTemplate describes page
    // `page` of the opened file in this document's own collector part and returns
    // this document, to be handed to another document's stamp; null when no file
    // is open or the page is out of range.
    StampDocument* usePageAsTemplate(int page);
    // Copies the collector's template page into this new document as a new
    // page: 1, or 0 when there is no template or it cannot be copied.
    int importTemplatePage(const StampCollector& collector);
    // Copies the catalog entries and the document information of the source's
    // opened file into this new document: 1, or 0 when either is not open.
    int copyDocumentInfo(const StampDocument& source);

    // Why the last open, stamp or close failed; empty when none did.
    const std::string& failure() const { return failure_.reason(); }
    // Whether that failure was a write that failed (of the output, or of the
    // rewritten copy that replaces it): failure() then names the output and
    // the system's reason.
    bool writeFailed() const { return failure_.kind() == stamping::Failure::kWrite; }

    // The items that could not be drawn, each once with its first reason, in
    // the order they failed: the caller decides what a left-out item means.
    const std::vector<ItemFailure>& itemFailures() const { return itemFailures_; }
    // The items drawn on pages they do not fit, page by page in the order drawn.
    const std::vector<ItemWarning>& itemWarnings() const { return itemWarnings_; }

    // The name the file-name text macros show; empty: the opened file's own.
    void setOutputName(const std::string& path) {
        outputName_ = path;
        infoTexts_.reset();
    }

protected:
    // Writes the opened file's rewritten copy at path: 1, else the failure's
    // code (failure() says why). Virtual so that tests can hand over a copy
    // that differs from the input, as a faulty copier's would, and see it refused.
    virtual int writeRewrittenCopy(const std::string& path);

private:
    enum Mode { kClosed = 0, kNewDocument = 1, kOpenedFile = 2 };
    // The target of stampViaRewrite that stamps the flagged pages; any other
    // value inserts a page at that position.
    static constexpr int kRewriteOverlay = -888;

    // The code open returns for a failure to open.
    int failOpen(const stamping::Failure& failure);
    stamping::Result<std::unique_ptr<stamping::ReaderDocument>>
    openReader(const std::string& path, const std::optional<std::string>& ownerPassword,
               const std::optional<std::string>& userPassword, int* progress);
    void takeOpenedFile(std::unique_ptr<stamping::ReaderDocument> reader, const std::string& target,
                        const std::optional<std::string>& ownerPassword, const std::optional<std::string>& userPassword,
                        int* progress);
    void setPageFlags(const std::string& bytes);
    int setEncryption(int kind, int flags, const std::string* owner, const std::string* user);
    int stampFlaggedPages(const StampCollector& collector);
    void planContentScans(const StampCollector& collector, const std::vector<unsigned char>& flags);
    stamping::Failure stampPage(const StampCollector& collector, int page);
    void drawOnNewPage(const StampCollector& collector, int insertAt);
    int insertPage(const StampCollector& collector, int page);
    int copyEncryption(const StampDocument* source, int flags);
    void advanceProgress(double step, double& acc, int page);
    // The public operations' code of a failure, which is kept for failure().
    int fail(int result, stamping::Failure failure);
    int fail(int result, const std::string& reason);
    // A write of the output (or of what replaces it) that failed, for the system's reason.
    int failWrite(int result, const std::string& cause);
    int failPage(int page, const stamping::Failure& failure);
    int failStampedAgain(int page);
    int firstStampedAgain(const std::vector<unsigned char>& flags) const;
    // The refusal followed by the generator's own reason, when it gave one.
    stamping::Failure generatorFailure(const std::string& refusal) const;
    // The renderers' work: why the item cannot be drawn, when it cannot.
    stamping::Failure renderText(const TextStampParams& item);
    stamping::Failure renderImage(const ImageStampParams& item);
    stamping::Failure renderLine(const LineStampParams& item);
    stamping::Failure renderTextFile(const TextFileStampParams& item, const StampCollector& collector);
    void noteItemFailure(size_t item, const std::string& why);
    void warnIfLargerThanPage(double width, double height);
    bool needsRewrite() const;
    // An image file open in the handle: its index and natural size, or -1
    // and why it cannot be drawn.
    struct DocumentImage {
        int index = -1;
        float width = 0, height = 0;
        stamping::Failure refusal;
    };
    const DocumentImage& documentImage(const ImageStampParams& item);
    void closeImages();
    int stampViaRewrite(const StampCollector& collector, int target, const std::vector<unsigned char>& flags);
    int openRewrittenCopy();
    int stampRewrittenCopy(const StampCollector& collector, const std::vector<unsigned char>& flags);
    void takeItemFailures(const StampDocument& other);
    void dropRewrittenCopy();
    int replaceWithRewrittenCopy();

    // Frees a generator handle that no close has taken (gen_delete).
    struct HandleDelete {
        void operator()(GenHandle* h) const;
    };

    int mode_ = kClosed;
    std::unique_ptr<stamping::ReaderDocument> reader_;  // the opened file
    // The reader of the file closed last, freed with the document (or at the
    // next close): freeing all it read takes milliseconds, which its owner can
    // put after the output is in place.
    std::unique_ptr<stamping::ReaderDocument> closedReader_;
    // The document being written; null when closed. An update reads input
    // objects through the reader, so the handle is declared after it and goes
    // first. close hands it to the function that ends and frees it.
    std::unique_ptr<GenHandle, HandleDelete> handle_;
    std::string target_;       // the file the update goes into
    int* progress_ = nullptr;  // the caller's progress value, may be null
    std::optional<std::vector<unsigned char>> pageFlags_;
    stamping::Failure failure_;
    std::string outputName_;
    std::vector<ItemFailure> itemFailures_;
    std::vector<ItemWarning> itemWarnings_;
    size_t currentItem_ = 0;  // the item being drawn
    // The opened file's Info strings for the text macros, read once.
    std::optional<MacroContext> infoTexts_;
    // Images opened in this document, by source kind, source and TIFF page.
    std::map<std::tuple<int, std::string, int>, DocumentImage> images_;
    // Kept from open for the re-open of the rewritten copy.
    std::optional<std::string> ownerPassword_;
    std::optional<std::string> userPassword_;
    // The rewritten copy that replaces the opened file at close, and the
    // document that stamps it (and inserts pages into it) as an update of its own.
    platform::TempFile rewritten_;
    std::unique_ptr<StampDocument> secondary_;
    // The scans of the pages' content, made ahead.
    std::unique_ptr<stamping::ContentScanAhead> contentAhead_;
    // A page begun by this document is open (not a page of the opened file):
    // a text file may end it and add pages after it.
    bool newPageOpen_ = false;
};
