// Stamping one file: open with the password retry, page selection, the stamps built
// from the command line's records (images converted to JPEG), stamp and close.
#pragma once

#include <ostream>
#include <string>
#include <vector>

#include "frontend/options.h"
#include "frontend/stamp_engine.h"
#include "platform/image.h"

namespace frontend {

enum StampOutcome {
    kNotOpened,   // the file did not open as a PDF (or the password did not open it)
    kNotStamped,  // opened, but stamping or writing the update failed
    kStamped,
};

// The pages the -n text selects: "first", "last", "even", "odd", "all" in any letter
// case, otherwise a custom page-range text read by the engine.
std::vector<int> select_pages(const std::string& selection, int pageCount, EngineDocument& document);

// One byte per page, 1 for every selected page; pages outside 1..pageCount are ignored.
std::vector<char> page_flags(const std::vector<int>& pages, int pageCount);

// The stamps of the records in order. Image records are converted to JPEG files kept
// in `images` (removed when it goes); an image that cannot be loaded drops its stamp,
// with a warning on `errors` naming the file `input`.
std::vector<PlannedStamp> plan_stamps(const std::vector<StampRecord>& records, std::vector<platform::JpegImage>& images,
                                      const std::string& input, std::ostream& errors);

// Stamps the file at `path` in place: opens it (with the -w password when the file
// asks for one), flags the selected pages, stamps every record, and closes it, which
// writes the update. `outputName` is the name the stamped file will have; `label`
// names the file in warnings; `why` tells a failure.
StampOutcome stamp_one_file(EngineDocument& document, const std::string& path, const std::string& outputName,
                            const RunOptions& options, const std::string& label, std::ostream& errors,
                            std::string& why);

}  // namespace frontend
