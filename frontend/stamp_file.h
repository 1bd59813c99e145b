// Stamping one file: open with the password retry, page selection, the stamps built
// from the command line's records (images converted to JPEG), stamp and close.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "frontend/options.h"
#include "frontend/stamp_engine.h"
#include "platform/image.h"

namespace frontend {

// The pages the -n text selects: "first", "last", "even", "odd", "all" in any letter
// case, otherwise a custom page-range text read by the engine.
std::vector<int> select_pages(const std::string& selection, int pageCount, EngineDocument& document);

// True when the -n text is a page word in any letter case or a page-range text that
// parses (whatever page numbers it names: they are clamped to each file's pages).
bool is_page_selection(const std::string& selection);

// One byte per page, 1 for every selected page; pages outside 1..pageCount are ignored.
std::vector<char> page_flags(const std::vector<int>& pages, int pageCount);

// The picture of an image record converted to JPEG bytes, or why it cannot be loaded.
using ConvertedImage = stamping::Result<platform::JpegImage>;

// The pictures of the image records converted in order.
std::vector<ConvertedImage> convert_images(const std::vector<StampRecord>& records);

// The stamps of the records in order into `stamps`. Image records are converted to
// JPEG images kept in `images`, or taken in order from `converted` when given.
// Fails, naming the stamp, when an image cannot be loaded.
Failure plan_stamps(const std::vector<StampRecord>& records, std::vector<platform::JpegImage>& images,
                    std::vector<PlannedStamp>& stamps, std::vector<ConvertedImage>* converted = nullptr);

// What stamp_one_file waits for before the update's end is written: the input
// copied whole into the work file; fails when it was not.
using CopyFinished = std::function<Failure()>;

// Stamps the input into the work file: opens it (with the -w password when the file
// asks for one), flags the selected pages, stamps every record, waits for the copy
// and closes the document, which writes the update. `outputName` is the name the
// stamped file will have. A file of which no page is selected, or on which a stamp
// cannot be drawn, is not stamped: the failure tells why. A stamped file gives a
// warning line for each stamp drawn on pages it does not fit.
stamping::Result<std::vector<std::string>> stamp_one_file(EngineDocument& document, const std::string& input,
                                                          const WorkFile& work, const CopyFinished& copied,
                                                          const std::string& outputName, const RunOptions& options);

// One line for each stamp and reason of the warnings, naming the stamp and
// the pages (runs of pages as ranges).
std::vector<std::string> warning_lines(const std::vector<StampRecord>& records,
                                       const std::vector<StampWarning>& warnings);

}  // namespace frontend
