// A whole stamp run on a PDF file: the reader opens it, the stamps are drawn
// on its pages and the result is written as an update of the file, or through
// a rewritten copy when the file cannot take an update. Whatever the reader
// library could read, it must read again after stamping, with the same pages
// showing what they showed before.
#include "fuzz/fuzz_target.h"
#include "fuzz/samples.h"
#include "stamping/reader/reader_document.h"
#include "stamping/stamp_document.h"

#include <cmath>
#include <set>

namespace {

// The first byte chooses the stamps; the PDF file follows.
enum Stamps : unsigned char {
    kText = 1,
    kImage = 2,
    kLine = 4,
    kUnderneath = 8,  // the stamps go under the page content
    kRotated = 16,
    kLinks = 32,
    kOnlyFirstPage = 64,
};

// Stamping every page of a long file adds nothing the first pages do not show.
constexpr int kMaxPages = 16;

std::string input(unsigned char stamps, const std::string& pdf) { return std::string(1, char(stamps)) + pdf; }

std::vector<std::string> seeds() {
    fuzz::SamplePage rotated;
    rotated.rotate = 90;
    rotated.width = 612;
    const std::string plain = fuzz::make_pdf({fuzz::SamplePage(), rotated}, "Title");
    const unsigned char all = kText | kImage | kLine | kLinks;
    std::vector<std::string> seeds = {input(all, plain), input(kText | kUnderneath | kRotated, plain)};
    // Object streams and a cross-reference stream: the rewrite path.
    const std::string streams = fuzz::qpdf_variant(plain, "--object-streams=generate");
    if (!streams.empty()) seeds.push_back(input(all, streams));
    // Encrypted with an empty user password.
    const std::string rc4 = fuzz::qpdf_variant(plain, "--encrypt '' owner 128 --use-aes=n --");
    if (!rc4.empty()) seeds.push_back(input(kText | kLine, rc4));
    const std::string aes = fuzz::qpdf_variant(plain, "--encrypt '' owner 128 --use-aes=y --");
    if (!aes.empty()) seeds.push_back(input(kText | kLinks, aes));
    // A damaged table that the reader rebuilds: the rewrite path as well.
    std::string damaged = plain;
    const size_t xref = damaged.rfind("xref");
    if (xref != std::string::npos) damaged.replace(xref, 4, "xreF");
    seeds.push_back(input(all | kOnlyFirstPage, damaged));
    // An update on top of an update.
    const std::string incremental = fuzz::qpdf_variant(plain, "--linearize");
    if (!incremental.empty()) seeds.push_back(input(kLine, incremental));
    return seeds;
}

// A small JPEG file for the image stamps, made once.
const std::string& jpeg_path() {
    static const std::string path = [] {
        static const std::string folder = [] {
            const char* tmp = getenv("TMPDIR");
            std::string pattern = std::string(tmp && *tmp ? tmp : "/tmp") + "/pagestamp-fuzz-jpeg-XXXXXX";
            if (!mkdtemp(pattern.data())) abort();
            return pattern;
        }();
        const std::string file = folder + "/stamp.jpg";
        const std::string bytes = fuzz::make_image("JPEG", 6, 4);
        FILE* out = fopen(file.c_str(), "wb");
        if (!out || fwrite(bytes.data(), 1, bytes.size(), out) != bytes.size() || fclose(out) != 0) abort();
        atexit([] {
            remove((folder + "/stamp.jpg").c_str());
            remove(folder.c_str());
        });
        return file;
    }();
    return path;
}

StampCollector collector(unsigned char stamps) {
    StampCollector c;
    const int layer = stamps & kUnderneath ? 1 : 0;
    const int rotation = stamps & kRotated ? 30 : 0;
    if (stamps & kText) {
        TextStampParams text;
        text.font = "Helvetica";
        text.text = "Page \\p of \\c \\T";
        text.x = text.y = -2;
        text.layer = layer;
        text.rotation = rotation;
        if (stamps & kLinks) {
            text.linkKind = kLinkWeb;
            text.linkTarget = "http://example.com/(x)";
        }
        c.addText(text);
    }
    if (stamps & kImage) {
        ImageStampParams image;
        image.source = jpeg_path();
        image.x = image.y = -9;
        image.width = 40;
        image.height = 30;
        image.layer = layer;
        image.rotation = rotation;
        if (stamps & kLinks) {
            image.linkKind = kLinkPage;
            image.linkPage = 1;
        }
        c.addImage(image);
    }
    if (stamps & kLine) {
        LineStampParams line;
        line.x = line.y = -6;
        line.hPercent = 80;
        line.lineWidth = 2;
        line.layer = layer;
        line.rotation = rotation;
        c.addLine(line);
    }
    return c;
}

// What a reader shows of a page: its boxes and rotation, its content (the
// stored bytes of its content streams, one after another) and the names of
// its resources.
struct PageSeen {
    bool found = false;
    bool catalog = false;  // a damaged file lists its catalog as a page
    stamping::PageBox mediaBox, cropBox;
    int rotation = 0;
    std::string contents;
    std::set<std::string> resources;
};

// The kinds of resources a page's content draws with.
const std::set<std::string> kResourceKinds = {"ExtGState", "ColorSpace", "Pattern",   "Shading",
                                              "XObject",   "Font",       "Properties"};

// A stream whose /Length falls short is repaired by the reader library: before
// it rebuilt its table it takes the keyword "endstream" into the data, after
// it the data ends before the keyword. Which one a reading sees depends on
// what it fetched first; the content is the same, so the keyword is left out.
std::string stream_bytes(const stamping::ReaderDocument& doc, const stamping::ReaderObject& ref) {
    if (!ref.isRef()) return "";
    std::string bytes = doc.streamData(ref.ref().num, ref.ref().gen).value_or("");
    constexpr std::string_view kKeyword = "endstream";
    size_t end = bytes.find_last_not_of(" \t\r\n\f");
    if (end != std::string::npos && end + 1 >= kKeyword.size() &&
        bytes.compare(end + 1 - kKeyword.size(), kKeyword.size(), kKeyword) == 0)
        bytes.resize(end + 1 - kKeyword.size());
    return bytes;
}

PageSeen see_page(const stamping::ReaderDocument& doc, int i) {
    PageSeen seen;
    const std::optional<stamping::PageInfo> info = doc.page(i);
    if (!info) return seen;
    seen.found = true;
    seen.catalog = info->ref == doc.catalogRef();
    seen.mediaBox = info->mediaBox;
    seen.cropBox = info->cropBox;
    seen.rotation = info->rotation;
    const stamping::ReaderObject page = doc.pageDict(i);
    const stamping::ReaderObject* contents = page.find("Contents");
    if (contents) {
        const stamping::ReaderObject value = doc.resolve(*contents);
        if (value.isArray()) {
            for (const stamping::ReaderObject& item : value.items()) seen.contents += stream_bytes(doc, item);
        } else {
            seen.contents = stream_bytes(doc, *contents);
        }
    }
    const stamping::ReaderObject resources = doc.pageResources(i);
    for (const stamping::DictEntry& category : resources.entries()) {
        if (!kResourceKinds.count(category.key)) continue;
        const stamping::ReaderObject names = doc.resolve(category.value);
        // Such a dictionary has no /Type: one with it is another object a damaged file names here.
        if (names.find("Type")) continue;
        // A name whose value the reader could not read names nothing to draw with.
        for (const stamping::DictEntry& name : names.entries())
            if (!name.value.isNone()) seen.resources.insert(category.key + "/" + name.key);
    }
    return seen;
}

struct Reading {
    bool ok = false;
    bool rebuilt = false;
    int pages = 0;
    std::vector<PageSeen> seen;
};

Reading read(const std::string& path) {
    stamping::ReaderDocument doc;
    Reading r;
    r.ok = doc.open(path, std::nullopt, std::nullopt) == stamping::OpenStatus::ok;
    if (!r.ok) return r;
    r.rebuilt = doc.xrefReconstructed();
    r.pages = doc.pageCount();
    for (int i = 1; i <= std::min(r.pages, kMaxPages); i++) r.seen.push_back(see_page(doc, i));
    return r;
}

// Boxes are written back with twelve decimals at most.
bool same_box(const stamping::PageBox& a, const stamping::PageBox& b) {
    const auto near = [](double x, double y) { return std::fabs(x - y) <= 1e-9 * std::max(1.0, std::fabs(x)); };
    return near(a.x1, b.x1) && near(a.y1, b.y1) && near(a.x2, b.x2) && near(a.y2, b.y2);
}

// A stamped page shows what it showed before: the same boxes and rotation,
// its content unchanged within the stamps' content, and its resources.
void check_page(const PageSeen& before, const PageSeen& after, int i) {
    const std::string page = "page " + std::to_string(i) + ": ";
    fuzz::check(after.found == before.found, page + "found in one file only");
    // The update writes the catalog anew over such a page.
    if (before.catalog) return;
    fuzz::check(same_box(after.mediaBox, before.mediaBox) && same_box(after.cropBox, before.cropBox),
                page + "its boxes changed");
    fuzz::check(after.rotation == before.rotation, page + "its rotation changed");
    fuzz::check(after.contents.find(before.contents) != std::string::npos, page + "its content changed");
    for (const std::string& name : before.resources)
        fuzz::check(after.resources.count(name) == 1, page + "lost its resource " + name);
}

void run(std::string_view data) {
    if (data.empty()) return;
    const unsigned char stamps = static_cast<unsigned char>(data[0]);
    const std::string_view pdf = data.substr(1);
    const std::string in = fuzz::write_scratch_file("in.pdf", pdf);
    const Reading before = read(in);
    if (!before.ok) {
        fuzz::clear_scratch_folder();
        return;
    }
    const std::string out = fuzz::write_scratch_file("out.pdf", pdf);
    int stamped = 0;
    std::string why;
    {
        StampDocument doc;
        if (doc.open(out, std::nullopt, std::nullopt, nullptr) == 1) {
            const int count = doc.pageCount();
            std::string flags(size_t(std::max(count, 0)), '\0');
            for (int i = 0; i < count && i < kMaxPages; i++) flags[size_t(i)] = i == 0 || !(stamps & kOnlyFirstPage);
            doc.setParam(kParamPageFlags, 0, 0, &flags, nullptr);
            StampCollector items = collector(stamps);
            stamped = count > 0 && doc.stamp(items, 1, 0) == 1;
            why = doc.failure();
            stamped = doc.close() == 1 && stamped;
        }
    }
    fuzz::check(fuzz::read_file(in) == std::string(pdf), "the input file was changed");
    // The copy written for the rewrite path is the project's own file.
    fuzz::check(why.find("rewritten file cannot take the update") == std::string::npos, why);
    if (stamped) {
        const Reading after = read(out);
        fuzz::check(after.ok, "the stamped file cannot be read");
        fuzz::check(!after.rebuilt, "the stamped file's cross-reference table is damaged");
        fuzz::check(after.pages == before.pages, "the stamped file has " + std::to_string(after.pages) +
                                                     " pages instead of " + std::to_string(before.pages));
        for (size_t i = 0; i < before.seen.size(); i++) check_page(before.seen[i], after.seen[i], int(i) + 1);
    }
    fuzz::clear_scratch_folder();
}

}  // namespace

FUZZ_TARGET(stamp_run, seeds, run)
