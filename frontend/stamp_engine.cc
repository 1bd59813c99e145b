// The stamping engine's side of the seam: EngineDocument over StampDocument,
// PageRangeList and StampCollector.
#include "frontend/stamp_engine.h"

#include <optional>

#include "stamping/page_range.h"
#include "stamping/stamp_document.h"
#include "stamping/stamp_params.h"

namespace frontend {

namespace {

// Turns a possibly null pointer into an optional: null gives nullopt, and a string gives a
// std::string built from it. This keeps "no password" apart from an empty password given on
// purpose.
std::optional<std::string> optional_text(const std::string* text) {
    return text ? std::optional<std::string>(*text) : std::nullopt;
}

// Fills the engine's text record field by field from a planned stamp. Only the text fields are
// copied; source, width, height, lineWidth and the line percentages are left at the record's own
// defaults.
TextStampParams text_params(const PlannedStamp& s) {
    TextStampParams p;
    p.font = s.font;
    p.text = s.text;
    p.x = s.x;
    p.y = s.y;
    p.color = s.color;
    p.fontSize = s.fontSize;
    p.outline = s.outline;
    p.rotation = s.rotation;
    p.layer = s.layer;
    p.align = s.align;
    p.boxWidth = s.boxWidth;
    p.boxHeight = s.boxHeight;
    p.dx = s.dx;
    p.dy = s.dy;
    p.linkKind = s.linkKind;
    p.linkTarget = s.linkTarget;
    p.linkPage = s.linkPage;
    return p;
}

// Fills the image record. sourceKind is always JPEG because PlannedStamp.source carries JPEG
// bytes. The drawn size comes from width and height, and the link fields are copied as they are
// for text.
ImageStampParams image_params(const PlannedStamp& s) {
    ImageStampParams p;
    p.sourceKind = kImageSourceJpeg;
    p.source = s.source;
    p.width = s.width;
    p.height = s.height;
    p.x = s.x;
    p.y = s.y;
    p.dx = s.dx;
    p.dy = s.dy;
    p.rotation = s.rotation;
    p.layer = s.layer;
    p.linkKind = s.linkKind;
    p.linkTarget = s.linkTarget;
    p.linkPage = s.linkPage;
    return p;
}

// Fills the line record. Lines take no font, text or link; hPercent and vPercent carry the line's
// length in one direction.
LineStampParams line_params(const PlannedStamp& s) {
    LineStampParams p;
    p.x = s.x;
    p.y = s.y;
    p.color = s.color;
    p.lineWidth = s.lineWidth;
    p.dx = s.dx;
    p.dy = s.dy;
    p.rotation = s.rotation;
    p.layer = s.layer;
    p.hPercent = s.hPercent;
    p.vPercent = s.vPercent;
    return p;
}

class StampEngineDocument : public EngineDocument {
public:
    // Maps the engine's integer result onto a Failure. A result of 1 is success and -2 is
    // kPassword; any other value is kFailed and carries the document's own failure text, which may
    // be empty.
    Failure open(const std::string& input, const WorkFile& work, const std::string* ownerPassword,
                 const std::string* userPassword) override {
        // Aggregate order: descriptor, path, then the count of input bytes the update is written
        // after.
        UpdateTarget target{work.fd, work.path, work.inputLength};
        int result = doc_.openInto(input, target, optional_text(ownerPassword), optional_text(userPassword), nullptr);
        if (result == 1) return Failure();
        return Failure::of(result == -2 ? Failure::kPassword : Failure::kFailed, doc_.failure());
    }

    int pageCount() override { return doc_.pageCount(); }

    void setOutputName(const std::string& path) override { doc_.setOutputName(path); }

    // An empty result means the text did not parse against pageCount. Otherwise the list yields
    // exactly count() pages through successive next() calls.
    std::vector<int> customPages(const std::string& text, int pageCount) override {
        PageRangeList list;
        std::vector<int> pages;
        if (!list.parse(text, pageCount, false)) return pages;
        // The loop counter only counts the calls to next(); it is never used as a page or an
        // index.
        for (int i = list.count(); i > 0; i--) pages.push_back(list.next());
        return pages;
    }

    // The per-page bytes go to the engine as a string through the generic setParam call. The two
    // zero arguments and the null last pointer are passed as they stand.
    void setPageFlags(const std::vector<char>& flags) override {
        std::string bytes(flags.begin(), flags.end());
        doc_.setParam(kParamPageFlags, 0, 0, &bytes, nullptr);
    }

    // Stamps with kind 0, 1 and 2 are added to the collector in the order of the list, through
    // addText, addImage and addLine respectively.
    Failure stamp(const std::vector<PlannedStamp>& stamps) override {
        StampCollector collector;
        for (const PlannedStamp& s : stamps) {
            if (s.kind == 0) collector.addText(text_params(s));
            if (s.kind == 1) collector.addImage(image_params(s));
            if (s.kind == 2) collector.addLine(line_params(s));
        }
        // The engine returns 1 for success. Any other result is reported through lastFailure,
        // which tells a failed write apart from other failures.
        return doc_.stamp(collector, 1, 0) == 1 ? Failure() : lastFailure();
    }

    // Each engine item failure becomes one UndrawnStamp, keeping the item index and the reason.
    std::vector<UndrawnStamp> undrawnStamps() override {
        std::vector<UndrawnStamp> undrawn;
        for (const ItemFailure& failure : doc_.itemFailures()) undrawn.push_back({failure.item, failure.why});
        return undrawn;
    }

    // Each engine item warning becomes one StampWarning, keeping the item index, the page and the
    // reason.
    std::vector<StampWarning> stampWarnings() override {
        std::vector<StampWarning> warnings;
        for (const ItemWarning& w : doc_.itemWarnings()) warnings.push_back({w.item, w.page, w.why});
        return warnings;
    }

    // When close replaces the target file, the input's bytes must already be copied in full before
    // close runs.
    bool closeNeedsWholeCopy() override { return doc_.closeReplacesTarget(); }

    Failure close() override { return doc_.close() == 1 ? Failure() : lastFailure(); }

private:
    // The document's last failure: its reason, and whether it was a write.
    Failure lastFailure() const {
        // kWrite is chosen only when the document reports a failed write. stamp_one_file then
        // shows that failure's reason unchanged.
        return Failure::of(doc_.writeFailed() ? Failure::kWrite : Failure::kFailed, doc_.failure());
    }

    // Owned by value, so each EngineDocument wraps exactly one StampDocument for its whole life.
    StampDocument doc_;
};

}  // namespace

// Returns a new StampEngineDocument, handed to the caller through unique_ptr.
std::unique_ptr<EngineDocument> new_engine_document() { return std::make_unique<StampEngineDocument>(); }

// Forwards to the engine's global reset; the caller runs it only once no document is left.
void forget_engine_state() { stamp_engine_forget_state(); }

}  // namespace frontend
