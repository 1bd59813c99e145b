// StampDocument's page templates and the rewrite path: an input that cannot
// take an incremental update pointing back into it is copied whole into a
// temporary file beside it (a new file with a classic cross-reference table),
// the copy is stamped by an update, and at close it replaces the opened file.
#include <algorithm>
#include <cmath>

#include "pdfgen/handle.h"
#include "stamping/overlay.h"
#include "stamping/reader/reader_document.h"
#include "stamping/rewrite.h"
#include "stamping/stamp_document.h"

using stamping::Failure;

namespace {

// Progress codes of the rewrite path: the copy's pages and document
// information copied, the copy written (file closed), then re-opened.
constexpr int kProgressStampBegins = 21;
constexpr int kProgressInfoCopied = 51;
constexpr int kProgressCopyWritten = 52;
constexpr int kProgressCopyReopened = 53;
// Pages per progress step while copying and while stamping the copy.
constexpr double kCopyDivisor = 28.0;
constexpr double kStampDivisor = 27.0;

int nearest(double x) { return int(std::floor(x + 0.5)); }

}  // namespace

StampDocument* StampDocument::usePageAsTemplate(int page) {
    if (!reader_ || page < 1 || page > pageCount()) return nullptr;
    const std::optional<stamping::PageInfo> info = reader_->page(page);
    if (!info) return nullptr;
    const stamping::PageBox& box = info->cropBox;
    const bool turned = info->rotation == 90 || info->rotation == 270;
    const int width = nearest(turned ? box.height() : box.width());
    const int height = nearest(turned ? box.width() : box.height());
    setup(0, width, height, 0);
    setTemplate(this, page);
    return this;
}

int StampDocument::importTemplatePage(const StampCollector& collector) {
    const StampDocument* source = collector.templateDoc();
    if (mode_ != kNewDocument || !source || !source->reader_) return 0;
    return ovl_import_page(handle_.get(), *source->reader_, collector.templatePage()) ? 1 : 0;
}

int StampDocument::copyDocumentInfo(const StampDocument& source) {
    if (mode_ != kNewDocument || !source.reader_) return 0;
    ovl_copy_document_info(handle_.get(), *source.reader_);
    return 1;
}

// Inputs whose oldest cross-reference section is a stream, whose table the
// reader had to rebuild (also only to find the pages' content) or places an
// object where it does not stand, whose /Prev chain breaks off before its end
// (the reader may have found the rest otherwise, as through a linearized
// file's hints), holding objects beyond its table that the content check
// found, with a page that is no object of its own, with a content stream
// whose /Length names the stream itself (the copy gives it its length), or
// with a page object listed in several places (each place is a page of its own, with
// stamps of its own, while an update has one version of the object) cannot
// take an update that points back into them.
bool StampDocument::needsRewrite() const {
    if (!reader_) return false;
    // The entries are checked before the content check, which may make the
    // reader rebuild the table.
    const bool entriesHold = reader_->tableEntriesHold();
    reader_->checkPageContents();
    const bool rewrite = reader_->oldestXrefIsStream() || reader_->xrefReconstructed() || !reader_->xrefChainWhole() ||
                         reader_->holdsObjectsBeyondTable() || reader_->hasDirectPages() ||
                         reader_->hasRepeatedPages() || reader_->holdsSelfLengthContent() || !entriesHold;
    // Where each object stands matters only to a rewrite from a rebuilt table.
    if (!rewrite) reader_->forgetTableEntries();
    return rewrite;
}

// The first call rewrites the opened file into a temporary copy and re-opens
// it; this and every later call stamp the flagged pages of the copy (target
// kRewriteOverlay) or insert a page into it, all in one update of the copy.
int StampDocument::stampViaRewrite(const StampCollector& collector, int target,
                                   const std::vector<unsigned char>& flags) {
    int result = openRewrittenCopy();
    if (result != 1) return result;
    if (target == kRewriteOverlay) {
        // Refused before anything is written: the stamps of earlier calls stay.
        if (int again = secondary_->firstStampedAgain(flags)) return failStampedAgain(again);
        result = stampRewrittenCopy(collector, flags);
    } else {
        result = secondary_->insertPage(collector, target);
        takeItemFailures(*secondary_);
        if (result != 1) fail(result, "the rewritten file cannot take the new page: " + secondary_->failure());
    }
    // A copy that failed part-way replaces nothing.
    if (result != 1) dropRewrittenCopy();
    return result;
}

int StampDocument::openRewrittenCopy() {
    if (secondary_) return 1;
    if (!reader_->rebuildKeepsHeldEntries())
        return fail(-1, "the file is too damaged to read: its cross-reference table must be rebuilt, and readers "
                        "show other objects for it depending on when they rebuild it");
    if (progress_) *progress_ = kProgressStampBegins;
    platform::TempFile copy;
    // Beside the file the update goes into, which it replaces: never beside the input.
    if (Failure failure = ovl_create_rewrite_file(target_, copy); failure.failed()) return fail(0, failure);
    int result = writeRewrittenCopy(copy.path());
    if (result != 1) return result;
    auto secondary = std::make_unique<StampDocument>();
    // Stamps that name their file name this document's output, not the copy.
    secondary->setOutputName(outputName_.empty() ? target_ : outputName_);
    const int opened = secondary->open(copy.path(), ownerPassword_, userPassword_, nullptr);
    if (opened != 1)
        return fail(opened < 0 ? opened : -1, "the rewritten file cannot be opened: " + secondary->failure());
    if (Failure refusal = ovl_update_refusal(*secondary->reader_); refusal.failed())
        return fail(-1, refusal.within("the rewritten file cannot take the update"));
    // The copy must open with the input's passwords to the input's own key, or
    // what it holds could not be read.
    const stamping::EncryptionFacts &input = reader_->encryption(), &written = secondary->reader_->encryption();
    if (input.encrypted != written.encrypted || input.method != written.method || input.fileKey != written.fileKey)
        return fail(-1, "the rewritten file does not open with the input's encryption key");
    if (progress_) *progress_ = kProgressCopyReopened;
    secondary_ = std::move(secondary);
    // An earlier rewritten copy is removed; this one replaces the file at close.
    rewritten_ = std::move(copy);
    return 1;
}

// The opened file copied page by page into a new file at path, with its
// encryption, catalog entries and document information.
int StampDocument::writeRewrittenCopy(const std::string& path) {
    const int count = pageCount();
    double step = count / kCopyDivisor, acc = step;
    auto page_copied = [&](int page) { advanceProgress(step, acc, page); };
    auto info_copied = [this] {
        if (progress_) *progress_ = kProgressInfoCopied;
    };
    const Failure failure = ovl_rewrite_into(*reader_, path, page_copied, info_copied);
    if (failure.kind() == Failure::kWrite) return failWrite(-1, failure.reason());
    if (failure.failed()) return fail(-1, failure);
    if (progress_) *progress_ = kProgressCopyWritten;
    return 1;
}

// The flagged pages of the rewritten copy stamped as its update.
int StampDocument::stampRewrittenCopy(const StampCollector& collector, const std::vector<unsigned char>& flags) {
    StampDocument& copy = *secondary_;
    // The copy has as many pages as this file; a flag beyond either count is never read.
    const int count = std::min(copy.pageCount(), int(flags.size()));
    double step = copy.pageCount() / kStampDivisor, acc = step;
    copy.planContentScans(collector, flags);
    for (int i = 1; i <= count; i++) {
        if (flags[size_t(i - 1)] == 0) continue;
        if (Failure failure = copy.stampPage(collector, i); failure.failed()) {
            copy.failPage(i, failure);
            return fail(-1, copy.failure_);
        }
        advanceProgress(step, acc, i);
    }
    takeItemFailures(copy);
    copy.handle_->update.modified = true;
    return 1;
}

void StampDocument::takeItemFailures(const StampDocument& other) {
    for (const ItemFailure& failure : other.itemFailures()) noteItemFailure(failure.item, failure.why);
    // Every page of this document is stamped in the other once it exists.
    itemWarnings_ = other.itemWarnings_;
}

void StampDocument::dropRewrittenCopy() {
    secondary_.reset();
    rewritten_.remove();
}

int StampDocument::replaceWithRewrittenCopy() {
    if (Failure failure = ovl_replace_output(rewritten_, target_); failure.failed())
        return fail(-1, failure.within("the rewritten file cannot replace the output"));
    return 1;
}
