#include "stamping/stamp_document.h"

#include <algorithm>
#include <cstring>

#include "pdfgen/handle.h"
#include "pdfgen/pages.h"
#include "pdfgen/security.h"
#include "stamping/copier.h"
#include "stamping/overlay.h"
#include "stamping/content_ahead.h"
#include "stamping/reader/reader_document.h"
#include "stamping/rewrite.h"

using stamping::Failure;

namespace {

// Progress codes of an opened file.
constexpr int kProgressStampBegins = 21;
constexpr int kProgressClosed = 99;
// Pages per progress step while stamping flagged pages.
constexpr double kProgressDivisor = 59.0;
// How far a stamp's box may pass the page's size and still count as fitting:
// boxes are measured in whole points.
constexpr double kFitTolerance = 1.0;

// Process-wide: whether the engine was started, and how many documents are
// constructed and not yet destroyed.
int engineStarted = 0;
int liveDocuments = 0;
// How many of those are StampEngineHolds.
int engineHolds = 0;

// The reader's settings are kept while a holder (a document or a
// StampEngineHold) lives and deleted with the last. The reader makes them
// when it first needs them: a run's start, which the copy of its first file
// waits on, does not read the reader's data folders.
void hold_reader_settings() {
    stamp_engine_init();
    liveDocuments++;
}

void release_reader_settings() {
    if (liveDocuments > 0) liveDocuments--;
    if (liveDocuments == 0) stamping::destroyReaderSettings();
}

// Passwords kept for the re-open of a rewritten copy are wiped when done.
void forget_password(std::optional<std::string>& password) {
    if (password) explicit_bzero(password->data(), password->size());
    password.reset();
}

// The copier option that a parameter id sets; null for other ids.
bool CopierState::*copier_option(int id) {
    switch (id) {
    case kParamCopyOutlines: return &CopierState::copy_outlines;
    case kParamCopyThreads: return &CopierState::copy_threads;
    case kParamCopyAcroForm: return &CopierState::copy_acroform;
    case kParamCopyMetadata: return &CopierState::copy_metadata;
    case kParamCopyViewerPrefs: return &CopierState::copy_viewerprefs;
    case kParamCopyStructTree: return &CopierState::copy_structtree;
    case kParamCopyAnnots: return &CopierState::copy_annots;
    default: return nullptr;
    }
}

}  // namespace

uint32_t stamp_set_perm_bit(uint32_t mask, int n) { return n >= 1 && n <= 32 ? mask | (uint32_t(1) << (n - 1)) : mask; }

void stamp_engine_init() {
    if (engineStarted != 0) return;
    engineStarted = 1;
    stamping::prepareReaderLibrary();
}

void stamp_reset_defaults(GenHandle* h) {
    h->font.default_encoding = "host";
    h->font.host_font_bold = false;
    h->font.host_font_italic = false;
    h->page.place_width = 594;
    h->page.place_height = 792;
    h->page.page_rotation = 0;
}

StampEngineHold::StampEngineHold() {
    hold_reader_settings();
    engineHolds++;
}

StampEngineHold::~StampEngineHold() {
    engineHolds--;
    release_reader_settings();
}

void stamp_engine_forget_state() {
    if (liveDocuments > engineHolds) return;
    stamping::destroyReaderSettings();
    stamping::releaseReaderRoom();
}

StampDocument::StampDocument() { hold_reader_settings(); }

void StampDocument::HandleDelete::operator()(GenHandle* h) const { gen_delete(h); }

StampDocument::~StampDocument() {
    close();
    release_reader_settings();
}

Failure StampDocument::generatorFailure(const std::string& refusal) const {
    return Failure::because(gen_error_reason(handle_.get())).within(refusal);
}

void StampDocument::noteItemFailure(size_t item, const std::string& why) {
    for (const ItemFailure& known : itemFailures_)
        if (known.item == item) return;
    itemFailures_.push_back({item, why.empty() ? "the item cannot be drawn" : why});
}

// A box wider or higher than the page cannot be placed on it whatever its
// position: the item is drawn as placed and the caller is told.
void StampDocument::warnIfLargerThanPage(double width, double height) {
    const GenHandle* h = handle_.get();
    if (width <= h->page.page_width + kFitTolerance && height <= h->page.page_height + kFitTolerance) return;
    itemWarnings_.push_back({currentItem_, h->page.current_page, "is larger than the page and runs off it"});
}

int StampDocument::fail(int result, Failure failure) {
    failure_ = std::move(failure);
    return result;
}

int StampDocument::fail(int result, const std::string& reason) { return fail(result, Failure::because(reason)); }

// A write that failed reads alike whichever file it was and whenever it
// failed: the output that cannot be written and the system's reason.
int StampDocument::failWrite(int result, const std::string& cause) {
    const std::string& output = outputName_.empty() ? target_ : outputName_;
    return fail(result, Failure::writing("cannot write " + output + ": " + cause));
}

// A page that could not be written: a failed write is named by the system's
// reason, not blamed on the page.
int StampDocument::failPage(int page, const Failure& failure) {
    if (failure.kind() == Failure::kWrite) return failWrite(-1, failure.reason());
    return fail(-1, failure.within("page " + std::to_string(page) + " cannot be stamped"));
}

// A page takes its stamps in one call: the update holds one version of it.
int StampDocument::failStampedAgain(int page) {
    return fail(-1, "page " + std::to_string(page) + " was stamped already in this update");
}

// The first flagged page that this update wrote already; 0 when none.
int StampDocument::firstStampedAgain(const std::vector<unsigned char>& flags) const {
    const int count = std::min(pageCount(), int(flags.size()));
    for (int i = 1; i <= count; i++)
        if (flags[size_t(i - 1)] != 0 && ovl_page_written(*reader_, handle_.get(), i)) return i;
    return 0;
}

int StampDocument::create(const std::string& path, int pdfVersionCode) {
    if (path.empty() || mode_ != kClosed) return 0;
    failure_ = Failure();
    handle_.reset(gen_new_document(path.c_str(), pdfVersionCode));
    if (!handle_) return fail(0, "the file cannot be created");
    stamp_reset_defaults(handle_.get());
    mode_ = kNewDocument;
    return 1;
}

stamping::Result<std::unique_ptr<stamping::ReaderDocument>>
StampDocument::openReader(const std::string& path, const std::optional<std::string>& ownerPassword,
                          const std::optional<std::string>& userPassword, int* progress) {
    auto reader = std::make_unique<stamping::ReaderDocument>();
    stamping::OpenStatus status = reader->open(path, ownerPassword, userPassword, progress);
    if (status == stamping::OpenStatus::needsPassword)
        return Failure::of(Failure::kPassword, "the file is encrypted and the password does not open it");
    if (status == stamping::OpenStatus::runsOn)
        return Failure::because("the file is too damaged to read: many of its objects run on into the rest of the "
                                "file (arrays or dictionaries not closed)");
    if (status == stamping::OpenStatus::tooManyObjects)
        return Failure::because("the file is too damaged to read: it numbers its objects far past what a file of "
                                "its size can hold");
    if (status == stamping::OpenStatus::pagesUnsettled)
        return Failure::because("the file is too damaged to read: its cross-reference table must be rebuilt, and "
                                "readers list other pages for it depending on when they rebuild it");
    if (status == stamping::OpenStatus::tableBeyondMemory)
        return Failure::because("not enough memory for the file's cross-reference table of " +
                                std::to_string(reader->claimedObjects()) + " objects");
    if (status == stamping::OpenStatus::unreadable)
        return Failure::because(std::string("cannot read the file: ") + std::strerror(reader->systemError()));
    if (status != stamping::OpenStatus::ok) return Failure::because("the file cannot be read as a PDF file");
    if (Failure refusal = ovl_encryption_refusal(*reader); refusal.failed()) return refusal;
    return {std::move(reader)};
}

int StampDocument::failOpen(const Failure& failure) {
    return fail(failure.kind() == Failure::kPassword ? -2 : -1, failure);
}

void StampDocument::takeOpenedFile(std::unique_ptr<stamping::ReaderDocument> reader, const std::string& target,
                                   const std::optional<std::string>& ownerPassword,
                                   const std::optional<std::string>& userPassword, int* progress) {
    reader_ = std::move(reader);
    target_ = target;
    infoTexts_.reset();
    progress_ = progress;
    ownerPassword_ = ownerPassword;
    userPassword_ = userPassword;
    stamp_reset_defaults(handle_.get());
    mode_ = kOpenedFile;
}

int StampDocument::open(const std::string& path, const std::optional<std::string>& ownerPassword,
                        const std::optional<std::string>& userPassword, int* progress) {
    if (path.empty() || mode_ != kClosed) return 0;
    failure_ = Failure();
    auto reader = openReader(path, ownerPassword, userPassword, progress);
    if (!reader.ok()) return failOpen(reader.failure());
    stamping::Result<GenHandle*> update = ovl_open_update(*reader.value(), progress);
    if (!update.ok()) return failOpen(update.failure());
    handle_.reset(update.value());
    takeOpenedFile(std::move(reader.value()), path, ownerPassword, userPassword, progress);
    return 1;
}

int StampDocument::openInto(const std::string& inputPath, const UpdateTarget& target,
                            const std::optional<std::string>& ownerPassword,
                            const std::optional<std::string>& userPassword, int* progress) {
    if (target.fd < 0 || target.path.empty()) return 0;
    if (inputPath.empty() || mode_ != kClosed) return 0;
    failure_ = Failure();
    auto reader = openReader(inputPath, ownerPassword, userPassword, progress);
    if (!reader.ok()) return failOpen(reader.failure());
    // The update points into the bytes the copy holds: they must be the ones read.
    if (reader.value()->fileLength() != target.inputLength) return fail(-1, "the file changed while it was copied");
    stamping::Result<GenHandle*> update =
        ovl_open_update_into(*reader.value(), target.fd, target.path, target.inputLength, progress);
    if (!update.ok()) return failOpen(update.failure());
    handle_.reset(update.value());
    takeOpenedFile(std::move(reader.value()), target.path, ownerPassword, userPassword, progress);
    return 1;
}

int StampDocument::close() {
    int result = 1;
    const std::string whole = "the output file could not be written whole";
    // Set when the failure is taken over as it stands.
    bool failed = false;
    if (mode_ != kClosed) closeImages();
    if (mode_ == kNewDocument) {
        result = gen_close(handle_.release()) == 1 ? 1 : -1;
        if (result != 1) fail(result, whole);
    } else if (mode_ == kOpenedFile) {
        // A failure is named with the generator's reason of the close's own.
        gen_clear_error(handle_.get());
        const Failure update = ovl_close_update(handle_.release(), *reader_);
        if (update.failed()) result = -1;
        if (update.kind() == Failure::kWrite) {
            failWrite(result, update.reason());
            failed = true;
        }
        // The rewritten copy's own update is written before the copy replaces the file.
        if (secondary_ && secondary_->close() != 1) {
            result = fail(-1, secondary_->failure_);
            failed = true;
        }
        secondary_.reset();
        if (result == 1 && rewritten_.valid() && (result = replaceWithRewrittenCopy()) != 1) failed = true;
        if (progress_) *progress_ = kProgressClosed;
        if (result != 1 && !failed) fail(result, update.within(whole));
    }
    handle_.reset();
    contentAhead_.reset();
    closedReader_ = std::move(reader_);
    target_.clear();
    progress_ = nullptr;
    pageFlags_.reset();
    forget_password(ownerPassword_);
    forget_password(userPassword_);
    rewritten_.remove();
    mode_ = kClosed;
    return result;
}

int StampDocument::pageCount() const { return reader_ ? reader_->pageCount() : 0; }

int StampDocument::encryptionKind() const {
    if (!handle_ || !reader_) return kCryptNone;
    const stamping::EncryptionFacts& facts = reader_->encryption();
    if (!facts.encrypted) return kCryptNone;
    switch (facts.method) {
    case stamping::CryptMethod::rc4: return facts.version == 1 ? kCryptRc4V1 : kCryptRc4;
    case stamping::CryptMethod::aesV2: return kCryptAes128;
    case stamping::CryptMethod::aesV3: return kCryptAes256;
    default: return kCryptNone;
    }
}

int StampDocument::setParam(int id, int value, int flags, const std::string* text1, const std::string* text2) {
    if (!handle_) return 0;
    if (bool CopierState::*option = copier_option(id)) {
        handle_->copier.*option = value != 0;
        return 1;
    }
    switch (id) {
    case kParamCopySource:
        if (text1 && !text1->empty()) {
            handle_->copier.source_index = ovl_register_source(handle_.get(), *text1, 1);
            handle_->copier.source_registered = true;
        }
        return 1;
    case kParamPageFlags:
        if (text1) setPageFlags(*text1);
        return 1;
    case kParamEncryption: return setEncryption(value, flags, text1, text2);
    default: return 0;
    }
}

int StampDocument::setParam(int id, const StampDocument* source, int flags) {
    if (!handle_ || id != kParamCopyEncryption) return 0;
    return copyEncryption(source, flags);
}

// An update always keeps the encryption of its input, so only a new document
// takes over another's.
int StampDocument::copyEncryption(const StampDocument* source, int flags) {
    if (mode_ != kNewDocument || !source) return 1;
    if (flags == 0 && handle_->security.crypt_mode != CRYPT_NONE) return 1;
    if (source->encryptionKind() == kCryptNone) {
        sec_set_encryption(handle_.get(), CRYPT_NONE, 64, 16, nullptr, nullptr);
        if (handle_->security.crypt_mode != CRYPT_NONE)
            return fail(0, "the encryption cannot be turned off once the document has objects");
        return 1;
    }
    if (Failure failure = ovl_take_encryption(handle_.get(), *source->reader_); failure.failed())
        return fail(0, failure);
    return 1;
}

void StampDocument::setPageFlags(const std::string& bytes) {
    // Pages beyond the given bytes are not stamped.
    std::vector<unsigned char> flags(size_t(pageCount()), 0);
    for (size_t k = 0; k < flags.size() && k < bytes.size(); k++) flags[k] = static_cast<unsigned char>(bytes[k]);
    pageFlags_ = std::move(flags);
}

// Output encryption by kind: 1, 5 or 40 RC4 with a 40-bit key, 3 AES-128, any
// other kind RC4 with a 128-bit key. The flags grant permissions: 1 printing,
// 2 copying, 4 changing.
// An update always keeps the encryption of its input, so only a new document takes them.
// Once the document has objects (pages, or the /Encrypt object of a document
// that took over another's encryption) a change is refused with 0.
int StampDocument::setEncryption(int kind, int flags, const std::string* owner, const std::string* user) {
    if (mode_ != kNewDocument) return 1;
    if (kind == 0 && flags == 0 && !owner && !user) {
        sec_set_encryption(handle_.get(), CRYPT_NONE, 64, 16, nullptr, nullptr);
        if (handle_->security.crypt_mode != CRYPT_NONE)
            return fail(0, "the encryption cannot be turned off once the document has objects");
        return 1;
    }
    int mode = kind == 3 ? CRYPT_AESV2 : CRYPT_RC4;
    int key_bytes = kind == 1 || kind == 5 || kind == 40 ? 5 : 16;
    uint32_t permissions = 0;
    if (flags & 1) permissions = stamp_set_perm_bit(stamp_set_perm_bit(permissions, 3), 12);
    if (flags & 2) permissions = stamp_set_perm_bit(stamp_set_perm_bit(permissions, 5), 10);
    if (flags & 4) {
        for (int bit : {4, 6, 9, 11}) permissions = stamp_set_perm_bit(permissions, bit);
    }
    if (!sec_set_encryption(handle_.get(), mode, permissions, key_bytes, owner ? owner->c_str() : nullptr,
                            user ? user->c_str() : nullptr))
        return fail(0, "the encryption cannot be changed once the document has objects");
    return 1;
}

int StampDocument::stamp(StampCollector& collector, int action, int page) {
    if (mode_ == kNewDocument) {
        if (collector.templateDoc()) return importTemplatePage(collector);
        drawOnNewPage(collector, 0);
        return 1;
    }
    if (mode_ != kOpenedFile) return 0;
    if (Failure refusal = ovl_page_list_refusal(*reader_); refusal.failed()) return fail(-1, refusal);
    if (action != 1) return insertPage(collector, page);
    if (secondary_ || needsRewrite()) {
        if (pageFlags_) return stampViaRewrite(collector, kRewriteOverlay, *pageFlags_);
        if (page < 1 || page > pageCount()) return 0;
        std::vector<unsigned char> single(size_t(pageCount()), 0);
        single[size_t(page - 1)] = 1;
        return stampViaRewrite(collector, kRewriteOverlay, single);
    }
    if (Failure refusal = ovl_update_refusal(*reader_); refusal.failed()) return fail(-1, refusal);
    if (!pageFlags_) {
        if (page < 1 || page > pageCount()) return 0;
        if (ovl_page_written(*reader_, handle_.get(), page)) return failStampedAgain(page);
        if (Failure failure = stampPage(collector, page); failure.failed()) return failPage(page, failure);
        handle_->update.modified = true;
        return 1;
    }
    return stampFlaggedPages(collector);
}

// A new page inserted into the opened file; an input that cannot take an
// update in place gets it in its rewritten copy.
int StampDocument::insertPage(const StampCollector& collector, int page) {
    if (secondary_ || needsRewrite()) return stampViaRewrite(collector, page, {});
    if (Failure refusal = ovl_update_refusal(*reader_); refusal.failed()) return fail(-1, refusal);
    drawOnNewPage(collector, page);
    if (gen_failed(handle_.get())) return fail(-1, "the new page could not be written");
    handle_->update.modified = true;
    return 1;
}

// A page of the collector's size, at position insertAt of an opened file (0, or
// a position beyond its pages, appends), with the collector's items drawn on it.
void StampDocument::drawOnNewPage(const StampCollector& collector, int insertAt) {
    PageSetup setup = collector.pageSetup();
    if (mode_ == kOpenedFile)
        ovl_begin_new_page(handle_.get(), setup.width(-1), setup.height(-1), insertAt);
    else
        gen_begin_page(handle_.get(), setup.width(-1), setup.height(-1), insertAt);
    handle_->page.current_page = handle_->page.insert_pos > 0 ? handle_->page.insert_pos : handle_->tables.page_count;
    newPageOpen_ = true;
    applyItems(collector);
    newPageOpen_ = false;
    gen_end_page(handle_.get());
}

namespace {

// Whether an item is drawn after the page's own content, on top of it. Only
// then is that content scanned and wrapped: see StampDocument::stampPage.
bool drawsOnTop(const StampCollector& collector) {
    for (const StampItem& item : collector.items()) {
        const TextStampParams* text = item.text();
        const ImageStampParams* image = item.image();
        const LineStampParams* line = item.line();
        if ((text && text->layer == 0) || (image && image->layer == 0) || (line && line->layer == 0)) return true;
    }
    return false;
}

}  // namespace

// The content of the flagged pages is scanned ahead of their stamping, when
// a stamp is drawn on top of it.
void StampDocument::planContentScans(const StampCollector& collector, const std::vector<unsigned char>& flags) {
    std::vector<int> pages;
    const int count = std::min(pageCount(), int(flags.size()));
    if (drawsOnTop(collector))
        for (int i = 1; i <= count; i++)
            if (flags[size_t(i - 1)] != 0) pages.push_back(i);
    if (!contentAhead_) contentAhead_ = std::make_unique<stamping::ContentScanAhead>(*reader_);
    contentAhead_->plan(std::move(pages));
}

int StampDocument::stampFlaggedPages(const StampCollector& collector) {
    if (int again = firstStampedAgain(*pageFlags_)) return failStampedAgain(again);
    planContentScans(collector, *pageFlags_);
    if (progress_) *progress_ = kProgressStampBegins;
    int count = pageCount();
    double step = count / kProgressDivisor;
    double acc = step;
    for (int i = 1; i <= count; i++) {
        if ((*pageFlags_)[size_t(i - 1)] == 0) continue;
        if (Failure failure = stampPage(collector, i); failure.failed()) return failPage(i, failure);
        advanceProgress(step, acc, i);
    }
    handle_->update.modified = true;
    return 1;
}

// A page's own content is scanned, and wrapped by what the scan finds, only
// when a stamp is drawn after it. With every stamp underneath, the stamps'
// streams come first, each restoring every state it saves, and the content
// follows unwrapped: it begins in the state it began in before, so every
// reader draws it as it did, whatever it leaves open or restores. Nothing
// follows it for an open string, a comment or an unmatched restore to take
// in. A save put before it would change it: poppler stops drawing a page at
// a restore that pops no save of the content's, and would go on past that
// restore instead.
Failure StampDocument::stampPage(const StampCollector& collector, int page) {
    if (const stamping::ObjectRef unread = ovl_unreadable_content(*reader_, page); unread.num != 0)
        return Failure::because("its content stream (object " + std::to_string(unread.num) +
                                ") has a negative /Length, which some readers cannot read at all");
    std::optional<stamping::ContentFacts> wrap;
    if (drawsOnTop(collector)) {
        if (!contentAhead_) contentAhead_ = std::make_unique<stamping::ContentScanAhead>(*reader_);
        stamping::PageScan scan = contentAhead_->take(page);
        if (!scan.ok()) return scan.failure();
        if (Failure refusal = ovl_content_refusal(scan.value()); refusal.failed()) return refusal;
        wrap = std::move(scan.value());
    }
    // A page that fails is named with the generator's reason of the page's own.
    gen_clear_error(handle_.get());
    if (Failure failure = ovl_begin_page(*reader_, handle_.get(), page, wrap); failure.failed()) return failure;
    applyItems(collector);
    gen_clear_error(handle_.get());
    return ovl_end_page(*reader_, handle_.get(), page);
}

void StampDocument::advanceProgress(double step, double& acc, int page) {
    if (!progress_) return;
    if (step <= 1.0 || int(acc) <= page) {
        ++*progress_;
        acc += step;
    }
}

int StampDocument::applyItems(const StampCollector& collector) {
    const std::vector<StampItem>& items = collector.items();
    for (size_t i = 0; i < items.size(); i++) {
        // Each item draws into content streams of its own, and is refused
        // with the generator's reasons of its own.
        wr_begin_content_stream(handle_.get());
        gen_clear_error(handle_.get());
        currentItem_ = i;
        Failure failure;
        if (const TextStampParams* text = items[i].text())
            failure = renderText(*text);
        else if (const ImageStampParams* image = items[i].image())
            failure = renderImage(*image);
        else if (const LineStampParams* line = items[i].line())
            failure = renderLine(*line);
        else if (const TextFileStampParams* textFile = items[i].textFile())
            failure = renderTextFile(*textFile, collector);
        if (failure.failed()) noteItemFailure(i, failure.reason());
    }
    return 1;
}

int StampDocument::drawText(const TextStampParams& item) { return renderText(item).failed() ? 0 : 1; }

int StampDocument::drawImage(const ImageStampParams& item) { return renderImage(item).failed() ? 0 : 1; }

int StampDocument::drawLine(const LineStampParams& item) { return renderLine(item).failed() ? 0 : 1; }

int StampDocument::drawTextFile(const TextFileStampParams& item, const StampCollector& collector) {
    return renderTextFile(item, collector).failed() ? 0 : 1;
}
