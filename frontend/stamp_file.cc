#include "frontend/stamp_file.h"

#include <algorithm>
#include <functional>
#include <future>
#include <memory>
#include <thread>
#include <system_error>

#include "platform/host_fonts.h"
#include "platform/threads.h"
#include "platform/text.h"
#include "stamping/page_range.h"
#include "stamping/text_renderer.h"

namespace frontend {

namespace {

// The conversion of the image records' pictures, started in a thread of its
// own; none when there is no image record. Where no thread can start, the
// conversion is left to plan_stamps. Any way out waits for the thread.
class ImagesAhead {
public:
    explicit ImagesAhead(const std::vector<StampRecord>& records) {
        if (std::none_of(records.begin(), records.end(), [](const StampRecord& r) { return r.type == kStampImage; }))
            return;
        auto task = std::make_shared<std::packaged_task<std::vector<ConvertedImage>()>>(
            [&records] { return convert_images(records); });
        converted_ = task->get_future();
        try {
            thread_ = platform::start_thread([task] { (*task)(); });
        } catch (const std::system_error&) {
            converted_ = {};
        }
    }
    ~ImagesAhead() {
        if (thread_.joinable()) thread_.join();
    }
    ImagesAhead(const ImagesAhead&) = delete;
    ImagesAhead& operator=(const ImagesAhead&) = delete;

    bool started() const { return converted_.valid(); }
    std::vector<ConvertedImage> take() { return converted_.get(); }

private:
    std::future<std::vector<ConvertedImage>> converted_;
    platform::Thread thread_;
};

const char* const kPageWords[] = {"first", "last", "even", "odd", "all"};

std::vector<int> every_page_from(int first, int step, int pageCount) {
    std::vector<int> pages;
    for (int page = first; page <= pageCount; page += step) pages.push_back(page);
    return pages;
}

// The code page a text stamp's UTF-8 text is converted to: Windows-1252 for
// the standard fonts and most installed ones, the code page of its character
// set for an installed CJK font (932, 936, 949 or 950), as a system set up
// for that script would hold such text.
int text_codepage(const std::string& font) {
    return stamp_base14_code(font) != 0 ? 1252 : platform::host_font_codepage(font);
}

PlannedStamp plan_text(const StampRecord& record) {
    PlannedStamp stamp;
    stamp.kind = kStampText;
    stamp.font = font_from_code(record.font);
    stamp.text = platform::utf8_to_codepage(record.text, text_codepage(stamp.font));
    stamp.color = record.color;
    stamp.fontSize = record.fontSize;
    stamp.outline = record.outline;
    stamp.align = record.align;
    return stamp;
}

PlannedStamp plan_image(const StampRecord& record, const platform::JpegImage& image) {
    PlannedStamp stamp;
    stamp.kind = kStampImage;
    stamp.source = image.bytes;
    bool ownSize = record.imageWidth < 1;
    stamp.width = ownSize ? image.width : record.imageWidth;
    stamp.height = ownSize ? image.height : record.imageHeight;
    return stamp;
}

PlannedStamp plan_line(const StampRecord& record) {
    PlannedStamp stamp;
    stamp.kind = kStampLine;
    stamp.color = record.lineColor;
    stamp.lineWidth = record.lineWidth;
    stamp.vPercent = record.lineVertical ? record.lineLength : 0;
    stamp.hPercent = record.lineVertical ? 0 : record.lineLength;
    return stamp;
}

// The fields every kind takes from its record: anchor, offsets, rotation, layer and,
// for text and image stamps, the link.
void plan_common(const StampRecord& record, PlannedStamp& stamp) {
    stamp.x = stamp.y = -record.position;
    stamp.dx = record.offsetX;
    stamp.dy = record.offsetY;
    stamp.rotation = record.rotation;
    stamp.layer = record.layer;
    if (record.type != kStampLine) {
        stamp.linkKind = record.linkKind;
        stamp.linkTarget = record.linkUrl;
        stamp.linkPage = record.linkPage;
    }
}

// A stamp as the command line gave it: its number among the stamps, its option and,
// for an image, its file.
std::string stamp_label(const std::vector<StampRecord>& records, size_t index) {
    const StampRecord& record = records[index];
    std::string label = "stamp " + std::to_string(index + 1);
    if (record.type == kStampText) return label + " (-tt)";
    if (record.type == kStampImage) return label + " (-mi " + record.text + ")";
    return label + " (-le)";
}

std::string undrawn_reason(const std::vector<StampRecord>& records, const std::vector<UndrawnStamp>& undrawn) {
    std::string why;
    for (const UndrawnStamp& u : undrawn) {
        if (!why.empty()) why += "; ";
        std::string label = u.stamp < records.size() ? stamp_label(records, u.stamp) : "a stamp";
        why += label + " cannot be drawn: " + u.why;
    }
    return why;
}

std::string no_page_reason(const std::string& selection, int pageCount) {
    if (selection.empty()) return "no page selected: give -n (first, last, even, odd, all or page numbers)";
    return "-n \"" + selection + "\" selects no page of this " + std::to_string(pageCount) + "-page file";
}

Failure open_with_password_retry(EngineDocument& document, const std::string& input, const WorkFile& work,
                                 const std::string& password) {
    Failure failure = document.open(input, work, nullptr, nullptr);
    if (failure.kind() == Failure::kPassword) failure = document.open(input, work, &password, &password);
    if (failure.kind() == Failure::kPassword && password.empty())
        return Failure::because("the file is encrypted: give its password with -w or in PAGESTAMP_PASSWORD");
    if (failure.kind() == Failure::kPassword) return Failure::because("the password does not open the encrypted file");
    if (failure.failed() && failure.reason().empty()) return Failure::because("cannot open the file as a PDF document");
    return failure;
}

// The picture of an image record converted to JPEG bytes.
ConvertedImage convert_image(const StampRecord& record) {
    platform::JpegImage image;
    std::string why;
    int format = image_format_from_ext(path_extension(record.text));
    if (!platform::convert_to_jpeg(record.text, format, image, why)) return Failure::because(why);
    return image;
}

}  // namespace

std::vector<int> select_pages(const std::string& selection, int pageCount, EngineDocument& document) {
    std::string word = lower_case(selection);
    if (word == "first") return {1};
    if (word == "last") return {pageCount};
    if (word == "even") return every_page_from(2, 2, pageCount);
    if (word == "odd") return every_page_from(1, 2, pageCount);
    if (word == "all") return every_page_from(1, 1, pageCount);
    return document.customPages(selection, pageCount);
}

bool is_page_selection(const std::string& selection) {
    std::string word = lower_case(selection);
    for (const char* known : kPageWords)
        if (word == known) return true;
    // A text parses the same against any page count; one page keeps the list short.
    PageRangeList list;
    return list.parse(selection, 1, false);
}

std::vector<char> page_flags(const std::vector<int>& pages, int pageCount) {
    std::vector<char> flags(static_cast<size_t>(std::max(pageCount, 0)), 0);
    for (int page : pages)
        if (page >= 1 && page <= pageCount) flags[static_cast<size_t>(page - 1)] = 1;
    return flags;
}

std::vector<ConvertedImage> convert_images(const std::vector<StampRecord>& records) {
    std::vector<ConvertedImage> converted;
    for (const StampRecord& record : records)
        if (record.type == kStampImage) converted.push_back(convert_image(record));
    return converted;
}

Failure plan_stamps(const std::vector<StampRecord>& records, std::vector<platform::JpegImage>& images,
                    std::vector<PlannedStamp>& stamps, std::vector<ConvertedImage>* converted) {
    images.reserve(images.size() + records.size());
    size_t taken = 0;
    for (size_t i = 0; i < records.size(); i++) {
        const StampRecord& record = records[i];
        PlannedStamp stamp;
        if (record.type == kStampText) {
            stamp = plan_text(record);
        } else if (record.type == kStampImage) {
            ConvertedImage c =
                converted && taken < converted->size() ? std::move((*converted)[taken++]) : convert_image(record);
            if (!c.ok()) return Failure::because(stamp_label(records, i) + " cannot be drawn: " + c.failure().reason());
            images.push_back(std::move(c.value()));
            stamp = plan_image(record, images.back());
        } else {
            stamp = plan_line(record);
        }
        plan_common(record, stamp);
        stamps.push_back(std::move(stamp));
    }
    return Failure();
}

std::vector<std::string> warning_lines(const std::vector<StampRecord>& records,
                                       const std::vector<StampWarning>& warnings) {
    // Pages of each stamp and reason, in the order first met.
    std::vector<std::pair<const StampWarning*, std::vector<int>>> groups;
    for (const StampWarning& w : warnings) {
        auto group = std::find_if(groups.begin(), groups.end(),
                                  [&w](const auto& g) { return g.first->stamp == w.stamp && g.first->why == w.why; });
        if (group == groups.end()) group = groups.insert(groups.end(), {&w, {}});
        group->second.push_back(w.page);
    }
    std::vector<std::string> lines;
    for (auto& [first, pages] : groups) {
        std::sort(pages.begin(), pages.end());
        pages.erase(std::unique(pages.begin(), pages.end()), pages.end());
        std::string list;
        for (size_t k = 0; k < pages.size();) {
            size_t run = k;
            while (run + 1 < pages.size() && pages[run + 1] == pages[run] + 1) run++;
            if (!list.empty()) list += ", ";
            list += std::to_string(pages[k]);
            if (run > k) list += "-" + std::to_string(pages[run]);
            k = run + 1;
        }
        const std::string label = first->stamp < records.size() ? stamp_label(records, first->stamp) : "a stamp";
        lines.push_back("warning: " + label + " on page" + (pages.size() > 1 ? "s " : " ") + list + ": it " +
                        first->why + " (drawn as placed)");
    }
    return lines;
}

stamping::Result<std::vector<std::string>> stamp_one_file(EngineDocument& document, const std::string& input,
                                                          const WorkFile& work, const CopyFinished& copied,
                                                          const std::string& outputName, const RunOptions& options) {
    // The pictures of image stamps are converted while the input is opened:
    // loading the image kit takes milliseconds. Any way out waits for them.
    ImagesAhead converting(options.stamps);
    if (Failure failure = open_with_password_retry(document, input, work, options.password); failure.failed())
        return failure;
    document.setOutputName(outputName);
    int count = document.pageCount();
    std::vector<char> flags = page_flags(select_pages(options.pages, count, document), count);
    if (std::find(flags.begin(), flags.end(), 1) == flags.end())
        return Failure::because(no_page_reason(options.pages, count));
    document.setPageFlags(flags);
    std::vector<platform::JpegImage> images;
    std::vector<PlannedStamp> stamps;
    const bool convertedAhead = converting.started();
    std::vector<ConvertedImage> converted;
    if (convertedAhead) converted = converting.take();
    if (Failure failure = plan_stamps(options.stamps, images, stamps, convertedAhead ? &converted : nullptr);
        failure.failed())
        return failure;
    const Failure stamped = document.stamp(stamps);
    const std::string undrawn = undrawn_reason(options.stamps, document.undrawnStamps());
    if (!undrawn.empty()) return Failure::because(undrawn);
    // The rewrite path replaces the work file, so the copy is over first. An
    // update is written past the input's bytes: its end is written while the
    // copy goes on, and a copy that failed still fails the file.
    const bool copyFirst = document.closeNeedsWholeCopy();
    Failure copy = copyFirst ? copied() : Failure();
    if (copy.failed()) return copy;
    const Failure closed = document.close();
    if (!copyFirst) copy = copied();
    if (copy.failed()) return copy;
    // A write that failed names the output and the system's reason as it stands.
    if (stamped.failed()) return stamped.kind() == Failure::kWrite ? stamped : stamped.within("stamping failed");
    if (closed.failed()) return closed.reason().empty() ? Failure::because("the update was not written") : closed;
    return warning_lines(options.stamps, document.stampWarnings());
}

}  // namespace frontend
