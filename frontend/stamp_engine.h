// The seam between the front end and the stamping engine: one document being
// stamped, seen through the few operations the front end needs.
#pragma once

#include <cstddef>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "stamping/failure.h"

namespace frontend {

using stamping::Failure;

// One stamp as the engine's parameter records take it. The fields carry the names of
// the records' fields; `kind` says which record (0 text, 1 image, 2 line) to fill.
struct PlannedStamp {
    int kind = 0;
    std::string font;    // text: a full font name (short codes already mapped)
    std::string text;    // text: in Windows-1252
    std::string source;  // image: the bytes of a baseline JPEG file
    int x = 0;           // anchor code -1..-9 in both
    int y = 0;
    int color = 0;  // text colour, or line colour
    int fontSize = 0;
    int outline = 0;
    int align = 0;
    int boxWidth = 0;  // text: 0, no wrap box
    int boxHeight = 0;
    int width = 0;  // image: drawn size in points
    int height = 0;
    int lineWidth = 0;  // line
    int hPercent = 0;
    int vPercent = 0;
    int dx = 0;
    int dy = 0;
    int rotation = 0;
    int layer = 0;
    int linkKind = 0;  // text and image
    std::string linkTarget;
    int linkPage = 0;
};

// A stamp the engine could not draw: its index in the list handed to `stamp`, and why.
struct UndrawnStamp {
    std::size_t stamp = 0;
    std::string why;
};

// A stamp drawn on a page it does not fit: its index in the list handed to
// `stamp`, the page (1-based) and what is wrong.
struct StampWarning {
    std::size_t stamp = 0;
    int page = 0;
    std::string why;
};

// The file an input's update is written into, beside the output, while the
// input's bytes are copied into it.
struct WorkFile {
    std::string path;
    int fd = -1;                // open for reading and writing; the engine writes through it
    long long inputLength = 0;  // the input's bytes the copy puts before the update
};

// One PDF file being stamped by the engine.
class EngineDocument {
public:
    virtual ~EngineDocument() = default;

    // Opens the input, for reading only, for an incremental update written into the
    // work file after the input's bytes. A kPassword failure when the file is
    // encrypted and the passwords do not open it; any other failure says why where
    // the engine can tell (else its reason is empty). Null passwords mean none.
    virtual Failure open(const std::string& input, const WorkFile& work, const std::string* ownerPassword,
                         const std::string* userPassword) = 0;

    virtual int pageCount() = 0;

    // The name that the file-name text macros show: the final output, never a
    // working copy that is stamped in its place.
    virtual void setOutputName(const std::string& path) = 0;

    // The pages a custom page-range text selects against the page count, duplicates
    // removed, in order of first mention; none when the text does not parse.
    virtual std::vector<int> customPages(const std::string& text, int pageCount) = 0;

    // One byte per page, non-zero for a page to stamp.
    virtual void setPageFlags(const std::vector<char>& flags) = 0;

    // Draws the stamps on the flagged pages; a failure says why where the engine
    // can tell. A write that failed is a kWrite failure: its reason names the
    // output and the system's reason, and is shown as it stands.
    virtual Failure stamp(const std::vector<PlannedStamp>& stamps) = 0;

    // The stamps that could not be drawn while stamping, each once.
    virtual std::vector<UndrawnStamp> undrawnStamps() = 0;
    // The stamps drawn as placed on pages they do not fit, page by page.
    virtual std::vector<StampWarning> stampWarnings() { return {}; }

    // Writes the update's end and closes the file, which on the rewrite path puts
    // a rewritten copy in the work file's place. Fails when it was not written whole.
    virtual Failure close() = 0;

    // Whether close needs the input's bytes whole in the work file; an engine
    // that writes only past them lets close run while the copy goes on.
    virtual bool closeNeedsWholeCopy() { return true; }
};

using EngineFactory = std::function<std::unique_ptr<EngineDocument>()>;

// A document of the stamping engine.
std::unique_ptr<EngineDocument> new_engine_document();

// Forgets what the engine keeps from one file to the next, once no document
// of it is left, so that the file after one that ran out of memory starts
// as the first did.
void forget_engine_state();

}  // namespace frontend
