/*
 * Exercises the incremental update that stamps existing PDF files: a ReaderDocument opens the
 * file, ovl_update_refusal must give no reason, ovl_open_update yields a GenHandle, and each page
 * is wrapped in ovl_begin_page and ovl_end_page before ovl_close_update appends the update.
 * build_pdf writes small inputs with chosen object numbers and generations. The tests read the
 * result back with qpdf, pdftoppm, pdfinfo and pdftohtml and check how contents are wrapped in q/Q
 * with layer-1 streams beneath, how resources and inherited attributes are carried over, and how
 * the page tree is rebuilt. They also cover generations, encrypted strings, shared procedure sets,
 * annotations and the document information.
 */
#include "stamping/overlay.h"

#include <gtest/gtest.h>

#include <cctype>
#include <cstdio>
#include <cstring>
#include <functional>
#include <iterator>
#include <map>
#include <sstream>

#include "pdfgen/annots.h"
#include "pdfgen/fonts/font_lookup.h"
#include "pdfgen/fonts/font_table.h"
#include "pdfgen/handle.h"
#include "pdfgen/output.h"
#include "pdfgen/pages.h"
#include "pdfgen/scanner.h"
#include "stamping/reader/reader_document.h"
#include "stamping/reader_fixtures.h"
#include "stamping/update_checks.h"
#include "support/fixtures.h"
#include "support/made_inputs.h"
#include "support/tool.h"

using namespace update_checks;
using stamping::ReaderDocument;

namespace {

// One indirect object for build_pdf: its number, generation and the text between the header and
// endobj.
struct Obj {
    int num;
    int gen;
    std::string body;
};

// /Length counts only `data`, not the newlines written after "stream" and before "endstream"; for
// data "abc" it is 3.
std::string stream_obj(const std::string& dict_extra, const std::string& data) {
    return "<< /Length " + std::to_string(data.size()) + " " + dict_extra + ">>\nstream\n" + data + "\nendstream";
}

// A PDF file with the given objects (any numbers and generations), one
// cross-reference table and a trailer with /Root and `trailer_extra`.
std::string build_pdf(const std::vector<Obj>& objects, const std::string& root, const std::string& trailer_extra = "") {
    // The second line is a comment of high bytes, the usual way of marking a PDF file as binary.
    std::string pdf = "%PDF-1.4\n%\xe2\xe3\xcf\xd3\n";
    // A std::map keeps the numbers sorted for the table; a later object with the same number
    // replaces the earlier offset.
    std::map<int, std::pair<size_t, int>> entries;
    for (const Obj& o : objects) {
        entries[o.num] = {pdf.size(), o.gen};
        pdf += std::to_string(o.num) + " " + std::to_string(o.gen) + " obj\n" + o.body + "\nendobj\n";
    }
    // The table runs from 0 to the highest number, so `objects` must not be empty; objects 1 to 4
    // give /Size 5.
    int size = entries.rbegin()->first + 1;
    size_t xref = pdf.size();
    pdf += "xref\n0 " + std::to_string(size) + "\n";
    // Each number gets a 20-byte entry; a number with no object is free, and object 0 is the free
    // head with generation 65535, as the format requires.
    for (int n = 0; n < size; n++) {
        // 32 bytes hold the 20 characters and the terminator.
        char line[32];
        auto e = entries.find(n);
        if (e == entries.end())
            snprintf(line, sizeof line, "%010d %05d f \n", 0, n == 0 ? 65535 : 0);
        else
            snprintf(line, sizeof line, "%010zu %05d n \n", e->second.first, e->second.second);
        pdf += line;
    }
    // trailer_extra is spliced into the trailer dictionary as raw text, for example an /Info
    // dictionary.
    pdf += "trailer\n<< /Size " + std::to_string(size) + " /Root " + root + " " + trailer_extra + " >>\nstartxref\n" +
           std::to_string(xref) + "\n%%EOF\n";
    return pdf;
}

const char* const HELVETICA = "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>";

// Draws the text in 12-point /F1, so every page using it must map /F1 to a font in its resources.
std::string text_content(const std::string& text) { return "BT /F1 12 Tf 20 40 Td (" + text + ") Tj ET"; }

// A stamp drawn into the open content stream of the page being overlaid; a
// layer-1 stamp gets a stream of its own, as the renderers do.
void draw_stand_in(GenHandle* h, const std::string& operators, int layer) {
    // A layer-1 stamp ends the open stream so that it starts a stream of its own; the last entry
    // of stream_layers belongs to the stream just begun, and marking it 1 lets ovl_end_page place
    // that stream beneath the page's content.
    if (layer != 0) wr_end_content_stream(h);
    wr_begin_content_stream(h);
    if (layer != 0) h->page.stream_layers.back() = 1;
    out_puts(h, operators.c_str());
}

// Opens the file, overlays the given pages with the drawing and closes the update.
void overlay_pages(const std::string& path, const std::vector<int>& pages,
                   const std::vector<std::pair<std::string, int>>& stamps = {}, const std::string& password = "") {
    // The same password is passed as both the user and the owner password; an empty one means
    // none.
    ReaderDocument doc;
    std::optional<std::string> pw;
    if (!password.empty()) pw = password;
    ASSERT_EQ(doc.open(path, pw, pw), stamping::OpenStatus::ok);
    // An empty reason means the file may be updated.
    ASSERT_EQ(ovl_update_refusal(doc).reason(), "");
    // Pages are numbered from 1 and are begun and ended one after another, never nested.
    GenHandle* h = ovl_open_update(doc, nullptr).value();
    ASSERT_NE(h, nullptr);
    for (int i : pages) {
        ASSERT_FALSE(ovl_begin_page(doc, h, i, stamping::ContentFacts()).failed());
        for (const auto& s : stamps) draw_stand_in(h, s.first, s.second);
        ASSERT_FALSE(ovl_end_page(doc, h, i).failed());
    }
    // Marks the update as changed; ObjectsInObjectStreamsAreReadThroughTheReader never sets it and
    // expects the file unchanged after closing.
    h->update.modified = true;
    ASSERT_FALSE(ovl_close_update(h, doc).failed());
}

// Opens the file, lets `draw` work on each given page between the begin and
// the end of its overlay, and closes the update.
void overlay_with(const std::string& path, const std::vector<int>& pages,
                  const std::function<void(GenHandle*, int page)>& draw) {
    // The same sequence as overlay_pages, with `draw` working on the page's handle while the page
    // is open.
    ReaderDocument doc;
    ASSERT_EQ(doc.open(path, std::nullopt, std::nullopt), stamping::OpenStatus::ok);
    ASSERT_EQ(ovl_update_refusal(doc).reason(), "");
    GenHandle* h = ovl_open_update(doc, nullptr).value();
    ASSERT_NE(h, nullptr);
    for (int i : pages) {
        ASSERT_FALSE(ovl_begin_page(doc, h, i, stamping::ContentFacts()).failed());
        draw(h, i);
        ASSERT_FALSE(ovl_end_page(doc, h, i).failed());
    }
    h->update.modified = true;
    ASSERT_FALSE(ovl_close_update(h, doc).failed());
}

// How often object n is listed in the file's last cross-reference section
// (a subsection "n 1" of its own, or within the subsection of new objects).
int listed_in_last_section(const std::string& pdf, int n) {
    // Takes the last cross-reference section whose keyword is set off by carriage returns and
    // stops at "trailer"; -1 means no such section was found.
    std::string bytes = read_file(pdf);
    size_t at = bytes.rfind("\rxref\r");
    if (at == std::string::npos) return -1;
    // Skips the six characters of "\rxref\r".
    at += 6;
    std::istringstream in(bytes.substr(at, bytes.find("trailer", at) - at));
    int count = 0;
    // Each subsection is a header "first count" followed by `count` entries of three tokens;
    // reading stops at the first token that is not a number. A subsection "8 1" with one entry
    // gives 1 for n = 8.
    for (long first = 0, entries = 0; in >> first >> entries;) {
        for (long k = 0; k < entries; k++) {
            std::string offset, gen, kind;
            in >> offset >> gen >> kind;
            if (first + k == n) count++;
        }
    }
    return count;
}

// The pages that Poppler's links of the document lead to, as pdftohtml lists
// them ("link to page 0" for a destination that names no page).
std::vector<std::string> link_targets(const std::string& pdf) {
    // -xml puts each link in the output, where the regex collects the target pages in the order
    // they appear.
    std::string xml = output_of("pdftohtml -xml -i -stdout " + shell_quote(pdf));
    std::vector<std::string> pages;
    std::regex link("link to page ([0-9]+)");
    for (std::sregex_iterator it(xml.begin(), xml.end(), link), end; it != end; ++it) pages.push_back((*it)[1]);
    return pages;
}

struct Rgb {
    int r, g, b;
};

// Renders page 1 at 72 dpi and gives the colour at (x, y) from the top left.
class Rendering {
public:
    // At 72 dpi one pixel is one point, and -singlefile writes exactly base.ppm.
    Rendering(const TempDir& dir, const std::string& pdf) {
        std::string base = dir.file("render");
        run_command("pdftoppm -r 72 -f 1 -l 1 -singlefile " + shell_quote(pdf) + " " + shell_quote(base));
        ppm_ = read_file(base + ".ppm");
        int max = 0, used = 0;
        // %n stores how many bytes the header used; the pixels start after the single whitespace
        // byte that follows the maximum value. If the header cannot be parsed, data_ stays 0 and
        // at() reports no colour.
        if (sscanf(ppm_.c_str(), "P6 %d %d %d%n", &width_, &height_, &max, &used) == 3) data_ = size_t(used) + 1;
    }
    Rgb at(int x, int y) const {
        // Three bytes per pixel, row by row; for a width of 200, pixel (10, 10) starts at data_ +
        // 6030.
        size_t i = data_ + 3 * (size_t(y) * size_t(width_) + size_t(x));
        // A missing render or a point outside the image gives -1 values, which near() never
        // accepts.
        if (data_ == 0 || i + 2 >= ppm_.size()) return {-1, -1, -1};
        auto c = [&](size_t k) { return int(static_cast<unsigned char>(ppm_[k])); };
        return {c(i), c(i + 1), c(i + 2)};
    }

private:
    std::string ppm_;
    int width_ = 0, height_ = 0;
    size_t data_ = 0;
};

bool near(Rgb c, int r, int g, int b) {
    // Each channel may be off by less than 30, which allows for anti-aliasing at the edges.
    return std::abs(c.r - r) < 30 && std::abs(c.g - g) < 30 && std::abs(c.b - b) < 30;
}

// Follows /Root to the catalog and /Pages to the tree's root, keeping the object number in front
// of the first space of "N G R".
std::string catalog_pages_root(const std::string& pdf, const std::string& password = "") {
    std::string root = dict_value(show_object(pdf, "trailer", password), "/Root");
    std::string pages = dict_value(show_object(pdf, root.substr(0, root.find(' ')), password), "/Pages");
    return pages.substr(0, pages.find(' '));
}

std::vector<std::string> kids_of(const std::string& pdf, const std::string& node) {
    std::string kids = dict_value(show_object(pdf, node, ""), "/Kids");
    std::vector<std::string> nums;
    // Captures the object number of each reference in /Kids.
    std::regex ref("([0-9]+) [0-9]+ R");
    for (std::sregex_iterator it(kids.begin(), kids.end(), ref), end; it != end; ++it) nums.push_back((*it)[1]);
    return nums;
}

std::string count_of(const std::string& pdf, const std::string& node) {
    return dict_value(show_object(pdf, node, ""), "/Count");
}

// A document of n pages of text, all below one /Pages node.
std::string flat_document(int n) {
    std::vector<Obj> objs = {{1, 0, "<< /Type /Catalog /Pages 2 0 R >>"}, {3, 0, HELVETICA}};
    std::string kids;
    for (int i = 0; i < n; i++) {
        int page = 10 + 2 * i;
        kids += std::to_string(page) + " 0 R ";
        objs.push_back({page, 0,
                        "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 200 200] /Resources << /Font << /F1 3 0 R >> >> "
                        "/Contents " +
                            std::to_string(page + 1) + " 0 R >>"});
        objs.push_back({page + 1, 0, stream_obj("", text_content("page " + std::to_string(i + 1)))});
    }
    objs.push_back({2, 0, "<< /Type /Pages /Kids [" + kids + "] /Count " + std::to_string(n) + " >>"});
    return build_pdf(objs, "1 0 R");
}

}  // namespace

// Expected /Contents: q, the layer-1 stamp, the old stream, Q, then the layer-0 stamp. The
// unclosed scale doubles the green square to cover 50 to 150, so pixel (100, 100) is green over
// the red underlay. The blue stamp at 150 to 190 is drawn after Q, so it is not scaled; without
// the Q it would fall off the page.
TEST(Overlay, StampsLieUnderAndOverTheContentInAStateOfTheirOwn) {
    TempDir dir;
    // The page's content scales the page by 2 and leaves the colour green,
    // without restoring either.
    std::string pdf = build_pdf({{1, 0, "<< /Type /Catalog /Pages 2 0 R >>"},
                                 {2, 0, "<< /Type /Pages /Kids [3 0 R] /Count 1 >>"},
                                 {3, 0, "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 200 200] /Contents 4 0 R >>"},
                                 {4, 0, stream_obj("", "2 0 0 2 0 0 cm 0 1 0 rg 25 25 50 50 re f")}},
                                "1 0 R");
    std::string in = dir.file("in.pdf");
    write_file(in, pdf);
    std::string out = copy_input(dir, in);
    ASSERT_NO_FATAL_FAILURE(
        overlay_pages(out, {1}, {{"0 0 1 rg 150 150 40 40 re f ", 0}, {"1 0 0 rg 0 0 200 200 re f ", 1}}));
    expect_update_keeps_input(in, out);
    std::vector<PageContents> pages = page_contents(out, "");
    ASSERT_EQ(pages.size(), 1u);
    ASSERT_EQ(pages[0].streams.size(), 5u);
    EXPECT_EQ(pages[0].streams[2], "4 0 R");
    // Every stream written by the update begins with a newline.
    EXPECT_EQ(stream_data(out, pages[0].streams[0], ""), "\nq ");
    EXPECT_EQ(stream_data(out, pages[0].streams[1], ""), "\n1 0 0 rg 0 0 200 200 re f ");
    EXPECT_EQ(stream_data(out, pages[0].streams[3], ""), "\nQ ");
    EXPECT_EQ(stream_data(out, pages[0].streams[4], ""), "\n0 0 1 rg 150 150 40 40 re f ");
    Rendering page(dir, out);
    EXPECT_TRUE(near(page.at(10, 10), 255, 0, 0)) << "the stamp underneath shows where the page is empty";
    EXPECT_TRUE(near(page.at(100, 100), 0, 255, 0)) << "the page's content covers the stamp underneath";
    EXPECT_TRUE(near(page.at(170, 30), 0, 0, 255)) << "the stamp on top is drawn unscaled";
}

// Expects the pages' /Contents to be [q, old..., Q, the streams drawn on top].
void expect_wrapped(const std::string& in, const std::string& out, size_t page) {
    // Checks only the wrap: the old streams must follow q unchanged and in order, with Q right
    // after them; any layer-1 stamp would break this, so it is used only for pages stamped without
    // one.
    std::vector<PageContents> before = page_contents(in, ""), after = page_contents(out, "");
    ASSERT_GT(after.size(), page);
    const std::vector<std::string>& old = before[page].streams;
    const std::vector<std::string>& now = after[page].streams;
    ASSERT_GE(now.size(), old.size() + 2);
    EXPECT_EQ(std::vector<std::string>(now.begin() + 1, now.begin() + 1 + long(old.size())), old);
    EXPECT_EQ(stream_data(out, now[0], ""), "\nq ");
    EXPECT_EQ(stream_data(out, now[old.size() + 1], ""), "\nQ ");
}

// The page's /Contents refers to array object 5; the page is expected to receive an inline array
// holding the wrap, while object 5 stays as it was.
TEST(Overlay, AnIndirectContentsArrayIsWrittenInlineAndExtended) {
    TempDir dir;
    std::string in = dir.file("in.pdf");
    write_file(in, build_pdf({{1, 0, "<< /Type /Catalog /Pages 2 0 R >>"},
                              {2, 0, "<< /Type /Pages /Kids [3 0 R] /Count 1 >>"},
                              {3, 0,
                               "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 200 200] /Contents 5 0 R "
                               "/Resources << /Font << /F1 4 0 R >> >> >>"},
                              {4, 0, HELVETICA},
                              {5, 0, "[6 0 R 7 0 R]"},
                              {6, 0, stream_obj("", "BT /F1 12 Tf 20 40 Td ")},
                              {7, 0, stream_obj("", "(split) Tj ET")}},
                             "1 0 R"));
    std::string out = copy_input(dir, in);
    ASSERT_NO_FATAL_FAILURE(overlay_pages(out, {1}));
    expect_update_keeps_input(in, out);
    expect_wrapped(in, out, 0);
    EXPECT_EQ(show_object(out, "5", ""), show_object(in, "5", "")) << "the old array stays as it was";
    EXPECT_NE(show_object(out, "3", "").find("/Contents ["), std::string::npos);
}

// With no old streams, the wrap is just q and Q, and the blue stamp filling the page shows in the
// centre pixel.
TEST(Overlay, APageWithoutContentsGetsOne) {
    TempDir dir;
    std::string in = dir.file("in.pdf");
    write_file(in, build_pdf({{1, 0, "<< /Type /Catalog /Pages 2 0 R >>"},
                              {2, 0, "<< /Type /Pages /Kids [3 0 R] /Count 1 >>"},
                              {3, 0, "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 200 200] >>"}},
                             "1 0 R"));
    std::string out = copy_input(dir, in);
    ASSERT_NO_FATAL_FAILURE(overlay_pages(out, {1}, {{"0 0 1 rg 0 0 200 200 re f ", 0}}));
    expect_update_keeps_input(in, out);
    expect_wrapped(in, out, 0);
    Rendering page(dir, out);
    EXPECT_TRUE(near(page.at(100, 100), 0, 0, 255));
}

// Object 7 is shared by both pages; only page 3 is overlaid, so its copy becomes an inline
// dictionary with the font and /ProcSet added, while object 7 and page 5 stay unchanged.
TEST(Overlay, SharedResourcesAreCopiedIntoTheOverlaidPageOnly) {
    TempDir dir;
    std::string in = dir.file("in.pdf");
    write_file(in, build_pdf({{1, 0, "<< /Type /Catalog /Pages 2 0 R >>"},
                              {2, 0, "<< /Type /Pages /Kids [3 0 R 5 0 R] /Count 2 >>"},
                              {3, 0,
                               "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 200 200] /Resources 7 0 R "
                               "/Contents 4 0 R >>"},
                              {4, 0, stream_obj("", text_content("first"))},
                              {5, 0,
                               "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 200 200] /Resources 7 0 R "
                               "/Contents 6 0 R >>"},
                              {6, 0, stream_obj("", text_content("second"))},
                              {7, 0, "<< /Font << /F1 8 0 R >> >>"},
                              {8, 0, HELVETICA}},
                             "1 0 R"));
    std::string out = copy_input(dir, in);
    ASSERT_NO_FATAL_FAILURE(overlay_pages(out, {1}));
    expect_update_keeps_input(in, out);
    EXPECT_EQ(show_object(out, "7", ""), show_object(in, "7", ""));
    std::string first = show_object(out, "3", "");
    EXPECT_EQ(dict_value(first, "/Resources").rfind("<<", 0), 0u) << first;
    EXPECT_NE(first.find("/ProcSet [ /PDF ]"), std::string::npos) << first;
    EXPECT_NE(first.find("/F1 8 0 R"), std::string::npos) << first;
    EXPECT_EQ(show_object(out, "5", ""), show_object(in, "5", ""));
}

// A page's /Resources that names no dictionary is passed over, as readers
// do: the page keeps drawing with the resources it inherits.
TEST(Overlay, ResourcesThatAreNoDictionaryGiveWayToTheInheritedOnes) {
    TempDir dir;
    std::string in = dir.file("in.pdf");
    write_file(in, build_pdf({{1, 0, "<< /Type /Catalog /Pages 2 0 R >>"},
                              {2, 0,
                               "<< /Type /Pages /Kids [3 0 R] /Count 1 /Resources << /Font << /F1 8 0 R >> >> "
                               "/MediaBox [0 0 200 200] >>"},
                              {3, 0, "<< /Type /Page /Parent 2 0 R /Resources 9 0 R /Contents 4 0 R >>"},
                              {4, 0, stream_obj("", text_content("inherited"))},
                              {8, 0, HELVETICA},
                              {9, 0, "[ /NotADictionary ]"}},
                             "1 0 R"));
    std::string out = copy_input(dir, in);
    ASSERT_NO_FATAL_FAILURE(overlay_pages(out, {1}));
    expect_update_keeps_input(in, out);
    std::string page = show_object(out, "3", "");
    EXPECT_EQ(dict_value(page, "/Resources").rfind("<<", 0), 0u) << page;
    EXPECT_NE(page.find("/F1 8 0 R"), std::string::npos) << page;
}

// Only page 2, the middle of three, is overlaid, so expect_wrapped looks at index 1; the media box
// is an indirect array on the root and the rotation sits on inner node 3.
TEST(Overlay, PagesKeepWhatTheyInheritFromTheOldPageTree) {
    TempDir dir;
    std::string in = dir.file("in.pdf");
    // The root holds the boxes and resources, an inner node the rotation; the
    // media box is given by reference.
    std::vector<Obj> objs = {{1, 0, "<< /Type /Catalog /Pages 2 0 R >>"},
                             {2, 0,
                              "<< /Type /Pages /Kids [3 0 R] /Count 3 /MediaBox 9 0 R /CropBox [10 10 290 390] "
                              "/Resources << /Font << /F1 8 0 R >> >> >>"},
                             {3, 0, "<< /Type /Pages /Parent 2 0 R /Kids [4 0 R 5 0 R 6 0 R] /Count 3 /Rotate 90 >>"},
                             {8, 0, HELVETICA},
                             {9, 0, "[0 0 300 400]"}};
    for (int i = 0; i < 3; i++) {
        objs.push_back({4 + i, 0, "<< /Type /Page /Parent 3 0 R /Contents " + std::to_string(10 + i) + " 0 R >>"});
        objs.push_back({10 + i, 0, stream_obj("", text_content("inherited " + std::to_string(i + 1)))});
    }
    write_file(in, build_pdf(objs, "1 0 R"));
    std::string out = copy_input(dir, in);
    ASSERT_NO_FATAL_FAILURE(overlay_pages(out, {2}));
    expect_update_keeps_input(in, out);
    expect_wrapped(in, out, 1);
    EXPECT_NE(document_info(in, "").find("rot:   90"), std::string::npos) << document_info(in, "");
}

// A page's own box or rotation that readers pass over (not four numbers, no
// integer) leaves the one from the tree in force; written anew below the
// update's tree, the page must show what it showed before, stamped or not.
TEST(Overlay, PagesKeepTheBoxesAndRotationReadersTook) {
    TempDir dir;
    std::string in = dir.file("in.pdf");
    std::vector<Obj> objs = {{1, 0, "<< /Type /Catalog /Pages 2 0 R >>"},
                             {2, 0,
                              "<< /Type /Pages /Kids [3 0 R 4 0 R 5 0 R] /Count 3 /MediaBox [0 0 300 400] "
                              "/CropBox [10 10 290 390] /Rotate 90 >>"},
                             {3, 0, "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 6 bad 792] /Contents 10 0 R >>"},
                             {4, 0, "<< /Type /Page /Parent 2 0 R /Rotate /Left /CropBox [1 2 3] /Contents 11 0 R >>"},
                             {5, 0, "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 6 792 1] /Contents 12 0 R >>"}};
    for (int i = 0; i < 3; i++)
        objs.push_back({10 + i, 0, stream_obj("", text_content("page " + std::to_string(i + 1)))});
    write_file(in, build_pdf(objs, "1 0 R"));
    std::string out = copy_input(dir, in);
    ASSERT_NO_FATAL_FAILURE(overlay_pages(out, {1, 2}));
    expect_update_keeps_input(in, out);
    const auto pages = [](const std::string& path) {
        // -box makes pdfinfo print each page's boxes and rotation; only the lines starting "Page "
        // are compared.
        std::istringstream info(output_of("pdfinfo -f 1 -l 3 -box " + shell_quote(path)));
        std::string lines, line;
        while (std::getline(info, line))
            if (line.rfind("Page ", 0) == 0) lines += line + "\n";
        return lines;
    };
    const std::string before = pages(in);
    EXPECT_NE(before.find("rot:   90"), std::string::npos) << before;
    EXPECT_EQ(pages(out), before);
}

// A page whose own boxes readers take as they stand (a crop box beyond the
// media box is clipped the same way below any tree) and that inherits
// nothing is left as it is when it is not stamped.
TEST(Overlay, PagesWithBoxesOfTheirOwnAreNotWrittenAgain) {
    TempDir dir;
    std::string in = dir.file("in.pdf");
    std::vector<Obj> objs = {{1, 0, "<< /Type /Catalog /Pages 2 0 R >>"},
                             {2, 0, "<< /Type /Pages /Kids [3 0 R 4 0 R] /Count 2 >>"}};
    for (int i = 0; i < 2; i++)
        objs.push_back({3 + i, 0,
                        "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 300 400] /CropBox [-10 -10 310 410] "
                        "/Rotate 90 /Resources << >> /Contents " +
                            std::to_string(10 + i) + " 0 R >>"});
    for (int i = 0; i < 2; i++) objs.push_back({10 + i, 0, stream_obj("", text_content("p" + std::to_string(i)))});
    write_file(in, build_pdf(objs, "1 0 R"));
    std::string out = copy_input(dir, in);
    ASSERT_NO_FATAL_FAILURE(overlay_pages(out, {1}));
    expect_update_keeps_input(in, out);
    const std::string bytes = read_file(out);
    // A header counts only at the start of the file or after a non-digit, so "13 0 obj" is not
    // counted as "3 0 obj".
    const auto versions = [&bytes](const std::string& header) {
        int n = 0;
        for (size_t at = bytes.find(header); at != std::string::npos; at = bytes.find(header, at + 1))
            n += at == 0 || !std::isdigit(static_cast<unsigned char>(bytes[at - 1]));
        return n;
    };
    // Page 3 appears in the input and again in the update; page 4 appears only in the input.
    EXPECT_EQ(versions("3 0 obj"), 2);
    EXPECT_EQ(versions("4 0 obj"), 1);
}

// The catalog, the /Pages node and the page have generations 2, 1 and 4, and each rewritten object
// must keep its own; "1,2" names object 1 generation 2 for qpdf.
TEST(Overlay, RewrittenPagesAndCatalogKeepTheirGeneration) {
    TempDir dir;
    std::string in = dir.file("in.pdf");
    write_file(in, build_pdf({{1, 2, "<< /Type /Catalog /Pages 2 1 R /Lang (en) >>"},
                              {2, 1, "<< /Type /Pages /Kids [3 4 R] /Count 1 >>"},
                              {3, 4, "<< /Type /Page /Parent 2 1 R /MediaBox [0 0 200 200] /Contents 5 0 R >>"},
                              {5, 0, stream_obj("", "0 0 1 rg 0 0 10 10 re f")}},
                             "1 2 R"));
    std::string out = copy_input(dir, in);
    ASSERT_NO_FATAL_FAILURE(overlay_pages(out, {1}));
    expect_update_keeps_input(in, out);
    std::vector<PageContents> pages = page_contents(out, "");
    ASSERT_EQ(pages.size(), 1u);
    EXPECT_EQ(pages[0].page, "3 4 R");
    EXPECT_NE(show_object(out, "1,2", "").find("/Lang (en)"), std::string::npos);
    std::string xref = output_of("qpdf --show-xref " + shell_quote(out));
    EXPECT_NE(xref.find("1/2: uncompressed"), std::string::npos) << xref;
    EXPECT_NE(xref.find("3/4: uncompressed"), std::string::npos) << xref;
}

// flat_document writes no /ID, and the update must not add one.
TEST(Overlay, AnInputWithoutIdentifiersGetsNone) {
    TempDir dir;
    std::string in = dir.file("in.pdf");
    write_file(in, flat_document(1));
    std::string out = copy_input(dir, in);
    ASSERT_NO_FATAL_FAILURE(overlay_pages(out, {1}));
    expect_update_keeps_input(in, out);
    EXPECT_EQ(dict_value(show_object(out, "trailer", ""), "/ID"), "");
}

// Overlaying the first and last page makes the update write a new tree. 7 pages fit in one node
// holding the pages directly; 25 split into nodes of 10, 10 and 5; 125 split into 100 and 25, the
// first with 10 kids and the second with 3 (10, 10 and 5 pages).
TEST(Overlay, BuildsABalancedPageTree) {
    struct Case {
        int pages;
        std::vector<std::string> counts;  // /Count of each kid of the new root
    };
    const Case cases[] = {{7, {}}, {25, {"10", "10", "5"}}, {125, {"100", "25"}}};
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.pages) + " pages");
        TempDir dir;
        std::string in = dir.file("in.pdf");
        write_file(in, flat_document(c.pages));
        std::string out = copy_input(dir, in);
        ASSERT_NO_FATAL_FAILURE(overlay_pages(out, {1, c.pages}));
        expect_update_keeps_input(in, out);
        std::string root = catalog_pages_root(out);
        EXPECT_EQ(count_of(out, root), std::to_string(c.pages));
        std::vector<std::string> kids = kids_of(out, root);
        if (c.counts.empty()) {
            EXPECT_EQ(kids.size(), size_t(c.pages)) << "one leaf holds the pages";
            continue;
        }
        std::vector<std::string> counts;
        for (const std::string& kid : kids) counts.push_back(count_of(out, kid));
        EXPECT_EQ(counts, c.counts);
        if (c.pages == 125) {
            EXPECT_EQ(kids_of(out, kids[0]).size(), 10u);
            EXPECT_EQ(kids_of(out, kids[1]).size(), 3u);
        }
    }
}

// qpdf encrypts a plain file with each method, object streams disabled. After the page with the
// annotation is rewritten, qpdf must still decrypt the note with its escaped brackets to the same
// text, and the stamp stream must decrypt to the drawn operators.
TEST(Overlay, StringsOfEncryptedInputsAreEncryptedForTheirPage) {
    struct Case {
        const char* name;
        const char* qpdf_args;
    };
    const Case cases[] = {
        {"RC4 40", "40"}, {"RC4 128", "128 --use-aes=n"}, {"AES 128", "128 --use-aes=y"}, {"AES 256", "256"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        std::string plain = dir.file("plain.pdf");
        write_file(plain, build_pdf({{1, 0, "<< /Type /Catalog /Pages 2 0 R /Lang (en-GB) >>"},
                                     {2, 0, "<< /Type /Pages /Kids [3 0 R] /Count 1 >>"},
                                     {3, 0,
                                      "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 200 200] /Contents 4 0 R "
                                      "/Annots [ << /Type /Annot /Subtype /Text /Rect [0 0 20 20] "
                                      "/Contents (a note \\(with brackets\\)) >> ] "
                                      "/Resources << /Font << /F1 5 0 R >> >> >>"},
                                     {4, 0, stream_obj("", text_content("secret text"))},
                                     {5, 0, HELVETICA}},
                                    "1 0 R"));
        std::string in = dir.file("in.pdf");
        // The arguments after --encrypt are the user password, the owner password and the key
        // length with its options.
        CommandResult made = run_command(std::string("qpdf --allow-weak-crypto --encrypt user owner ") + c.qpdf_args +
                                         " -- --object-streams=disable " + shell_quote(plain) + " " + shell_quote(in));
        ASSERT_EQ(made.status, 0) << made.output;
        std::string out = copy_input(dir, in);
        ASSERT_NO_FATAL_FAILURE(overlay_pages(out, {1}, {{"0 0 1 rg 150 150 40 40 re f ", 0}}, "user"));
        expect_update_keeps_input(in, out, "user");
        std::vector<PageContents> pages = page_contents(out, "user");
        ASSERT_EQ(pages.size(), 1u);
        // The page's object number is the part of "N G R" before the first space.
        std::string page_num = pages[0].page.substr(0, pages[0].page.find(' '));
        EXPECT_NE(show_object(out, page_num, "user").find("/Contents (a note \\(with brackets\\))"), std::string::npos)
            << show_object(out, page_num, "user");
        EXPECT_EQ(stream_data(out, pages[0].streams.back(), "user"), "\n0 0 1 rg 150 150 40 40 re f ");
        EXPECT_NE(output_of("qpdf --show-object=trailer " + password_arg("user") + shell_quote(out)).find("/Encrypt"),
                  std::string::npos);
    }
}

// Looks for the first object stored in an object stream that is not itself a stream, then reads it
// through the handle; the text must begin with its header and hold a dictionary.
TEST(Overlay, ObjectsInObjectStreamsAreReadThroughTheReader) {
    TempDir dir;
    std::string in = made_input("hybrid.pdf");
    std::string out = copy_input(dir, in);
    ReaderDocument doc;
    ASSERT_EQ(doc.open(out, std::nullopt, std::nullopt), stamping::OpenStatus::ok);
    int compressed = 0;
    // The loop ends as soon as one object is found.
    for (int n = 1; n <= doc.highestObjectNumber() && !compressed; n++)
        if (doc.xrefEntry(n).type == stamping::XrefEntryType::compressed && !doc.fetch(n, 0).isStream()) compressed = n;
    ASSERT_GT(compressed, 0);
    GenHandle* h = ovl_open_update(doc, nullptr).value();
    ASSERT_NE(h, nullptr);
    std::string text;
    ASSERT_TRUE(sc_read_object(h, compressed, &text));
    EXPECT_EQ(text.rfind(std::to_string(compressed) + " 0 obj ", 0), 0u) << text;
    EXPECT_NE(sc_dict_start(text), SC_NPOS) << text;
    EXPECT_FALSE(ovl_close_update(h, doc).failed());
    // Nothing was marked modified, so closing leaves the file byte for byte as it was.
    EXPECT_EQ(read_file(out), read_file(in)) << "an update without content appends nothing";
}

// The page's /ProcSet refers to object 9 generation 1; adding /Text must rewrite object 9 in the
// update under generation 1, and the page keeps the same reference.
TEST(Overlay, AProcSetHeldInAnObjectIsWrittenAnewUnderItsGeneration) {
    TempDir dir;
    std::string in = dir.file("in.pdf");
    write_file(in, build_pdf({{1, 0, "<< /Type /Catalog /Pages 2 0 R >>"},
                              {2, 0, "<< /Type /Pages /Kids [3 0 R] /Count 1 >>"},
                              {3, 0,
                               "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 200 200] /Contents 4 0 R "
                               "/Resources << /ProcSet 9 1 R /Font << /F1 5 0 R >> >> >>"},
                              {4, 0, stream_obj("", text_content("procset"))},
                              {5, 0, HELVETICA},
                              {9, 1, "[/PDF]"}},
                             "1 0 R"));
    std::string out = copy_input(dir, in);
    ReaderDocument doc;
    ASSERT_EQ(doc.open(out, std::nullopt, std::nullopt), stamping::OpenStatus::ok);
    GenHandle* h = ovl_open_update(doc, nullptr).value();
    ASSERT_NE(h, nullptr);
    ASSERT_FALSE(ovl_begin_page(doc, h, 1, stamping::ContentFacts()).failed());
    // Set between begin and end, so ovl_end_page sees the bit when it writes the resources.
    h->page.procset |= PROCSET_TEXT;
    ASSERT_FALSE(ovl_end_page(doc, h, 1).failed());
    h->update.modified = true;
    ASSERT_FALSE(ovl_close_update(h, doc).failed());
    expect_update_keeps_input(in, out);
    EXPECT_NE(show_object(out, "9,1", "").find("/Text"), std::string::npos) << show_object(out, "9,1", "");
    EXPECT_NE(output_of("qpdf --show-xref " + shell_quote(out)).find("9/1: uncompressed"), std::string::npos);
    EXPECT_NE(show_object(out, "3", "").find("/ProcSet 9 1 R"), std::string::npos) << show_object(out, "3", "");
}

// Page 2 has generation 2; each page gets a link to the other, and pdftohtml must resolve both
// targets.
TEST(Overlay, LinksReachPagesOfAnyGeneration) {
    TempDir dir;
    std::string in = dir.file("in.pdf");
    write_file(in, build_pdf({{1, 0, "<< /Type /Catalog /Pages 2 0 R >>"},
                              {2, 0, "<< /Type /Pages /Kids [3 0 R 7 2 R] /Count 2 >>"},
                              {3, 0, "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 200 200] /Contents 4 0 R >>"},
                              {4, 0, stream_obj("", "0 0 1 rg 0 0 10 10 re f")},
                              {7, 2, "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 200 200] /Contents 4 0 R >>"}},
                             "1 0 R"));
    std::string out = copy_input(dir, in);
    // Page 1 links to page 2 (generation 2), page 2 back to page 1.
    ASSERT_NO_FATAL_FAILURE(overlay_with(out, {1, 2}, [](GenHandle* h, int page) {
        // A link over the rectangle from (10, 10) to (100, 100) leading to the other page, shown
        // to fit the page.
        annot_add_locallink(h, 10, 10, 100, 100, page == 1 ? 2 : 1, "fitpage");
    }));
    expect_update_keeps_input(in, out);
    std::vector<std::string> targets = link_targets(out);
    EXPECT_EQ(targets, (std::vector<std::string>{"2", "1"}));
}

// Pages 1 and 2 have an /Annots holding no array, so each gets a new array with only its new link;
// page 3's array gains the link after the old one.
TEST(Overlay, APageWhoseAnnotsHoldNoArrayGetsANewOne) {
    TempDir dir;
    std::string in = dir.file("in.pdf");
    const std::string page = "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 200 200] /Contents 9 0 R /Annots ";
    // /Annots: a reference to null, a direct null, a reference to an array.
    write_file(in,
               build_pdf({{1, 0, "<< /Type /Catalog /Pages 2 0 R >>"},
                          {2, 0, "<< /Type /Pages /Kids [3 0 R 4 0 R 5 0 R] /Count 3 >>"},
                          {3, 0, page + "20 0 R >>"},
                          {4, 0, page + "null >>"},
                          {5, 0, page + "23 0 R >>"},
                          {9, 0, stream_obj("", "0 0 1 rg 0 0 10 10 re f")},
                          {20, 0, "null"},
                          {23, 0, "[24 0 R]"},
                          {24, 0, "<< /Type /Annot /Subtype /Link /Rect [0 0 5 5] /A << /S /URI /URI (old:x) >> >>"}},
                         "1 0 R"));
    std::string out = copy_input(dir, in);
    ASSERT_NO_FATAL_FAILURE(overlay_with(out, {1, 2, 3}, [](GenHandle* h, int page) {
        annot_add_weblink(h, 10, 10, 100, 100, ("https://example.org/" + std::to_string(page)).c_str());
    }));
    expect_update_keeps_input(in, out);
    // Each line gives a page number and a link's address, in page order and array order.
    std::vector<std::string> urls = url_lines(out);
    EXPECT_EQ(urls, (std::vector<std::string>{"1 https://example.org/1", "2 https://example.org/2", "3 old:x",
                                              "3 https://example.org/3"}));
}

// All three pages share procedure set object 8, and each adds another name; object 8 must end with
// every name, be written once and be listed once in the update's table.
TEST(Overlay, AProcSetSharedByPagesIsWrittenOnceWithEveryName) {
    TempDir dir;
    std::string in = dir.file("in.pdf");
    const std::string page =
        "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 200 200] /Contents 9 0 R /Resources << /ProcSet 8 0 R >> >>";
    write_file(in, build_pdf({{1, 0, "<< /Type /Catalog /Pages 2 0 R >>"},
                              {2, 0, "<< /Type /Pages /Kids [3 0 R 4 0 R 5 0 R] /Count 3 >>"},
                              {3, 0, page},
                              {4, 0, page},
                              {5, 0, page},
                              {8, 0, "[/PDF]"},
                              {9, 0, stream_obj("", "0 0 1 rg 0 0 10 10 re f")}},
                             "1 0 R"));
    std::string out = copy_input(dir, in);
    // Each page uses another procedure set.
    ASSERT_NO_FATAL_FAILURE(overlay_with(out, {1, 2, 3}, [](GenHandle* h, int page) {
        // Page 1 adds /ImageC, page 2 /Text and page 3 /ImageB.
        h->page.procset |= page == 1 ? PROCSET_IMAGEC : page == 2 ? PROCSET_TEXT : PROCSET_IMAGEB;
    }));
    expect_update_keeps_input(in, out);
    std::string procset = show_object(out, "8", "");
    for (const char* name : {"/PDF", "/ImageC", "/Text", "/ImageB"})
        EXPECT_NE(procset.find(name), std::string::npos) << name << " " << procset;
    EXPECT_EQ(listed_in_last_section(out, 8), 1);
    // The update is everything appended after the input's bytes.
    std::string update = read_file(out).substr(read_file(in).size());
    // find and rfind agree only if the header occurs at most once.
    EXPECT_EQ(update.find("8 0 obj"), update.rfind("8 0 obj")) << "written once";
}

// /Info is a direct dictionary in the trailer; after the update the trailer refers to one new
// object, listed once, that keeps the title and adds a /ModDate.
TEST(Overlay, AnInfoHeldInTheTrailerIsKeptInOneNewObject) {
    TempDir dir;
    std::string in = dir.file("in.pdf");
    write_file(in, build_pdf({{1, 0, "<< /Type /Catalog /Pages 2 0 R >>"},
                              {2, 0, "<< /Type /Pages /Kids [3 0 R] /Count 1 >>"},
                              {3, 0, "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 200 200] /Contents 4 0 R >>"},
                              {4, 0, stream_obj("", "0 0 1 rg 0 0 10 10 re f")}},
                             "1 0 R", "/Info << /Title (Held in the trailer) >>"));
    std::string out = copy_input(dir, in);
    ASSERT_NO_FATAL_FAILURE(overlay_pages(out, {1}));
    CommandResult check = qpdf_check(out);
    EXPECT_EQ(check.status, 0) << check.output;
    std::string info = dict_value(show_object(out, "trailer", ""), "/Info");
    ASSERT_FALSE(info.empty());
    // stoi reads the leading object number of "N G R".
    const int objnum = std::stoi(info);
    EXPECT_EQ(listed_in_last_section(out, objnum), 1);
    std::string fields = output_of("pdfinfo " + shell_quote(out));
    EXPECT_NE(fields.find("Held in the trailer"), std::string::npos) << fields;
    EXPECT_NE(fields.find("ModDate:"), std::string::npos) << fields;
    // Only /ModDate is new: no blank /Producer or /CreationDate of a document of its own.
    EXPECT_EQ(fields.find("Producer:"), std::string::npos) << fields;
    EXPECT_EQ(fields.find("CreationDate:"), std::string::npos) << fields;
}

namespace {

// The object's last version in the file, from "num 0 obj" through "endobj".
std::string last_object_text(const std::string& pdf, int num) {
    const std::string bytes = read_file(pdf);
    const std::string header = std::to_string(num) + " 0 obj";
    size_t at = std::string::npos;
    for (size_t k = bytes.find(header); k != std::string::npos; k = bytes.find(header, k + 1))
        if (k == 0 || isspace(static_cast<unsigned char>(bytes[k - 1]))) at = k;
    if (at == std::string::npos) return "";
    return bytes.substr(at, bytes.find("endobj", at) + 6 - at);
}

}  // namespace

// The page's resources with the procedure sets and fonts it uses added where
// they are missing; the text is the same whether the resources are merged
// while written or as a text afterwards (a /ProcSet name, a /Font object).
TEST(Overlay, ResourcesGetTheMissingProcSetNamesAndFonts) {
    // Each case is one page's /Resources and the procedure sets it gains; expected is the text the
    // rewritten page must contain, with {F} replaced by the new font's entry.
    const struct {
        const char* resources;
        int procset;
        const char* expected;  // {F}: the entry of the page's font
    } cases[] = {
        {"<< /Font << /F1 8 0 R >> /ProcSet [/PDF] >>", PROCSET_TEXT,
         "<< /Font << /F1 8 0 R {F}>> /ProcSet [ /PDF /Text] >> "},
        {"<< >>", PROCSET_TEXT, "<</Font << {F} >> /ProcSet[/PDF /Text]  >> "},
        // A name in a nested array does not count; one the array holds is not repeated.
        {"<< /ProcSet [/PDF [/Text] /ImageB] /XObject << >> /Font << /F1 8 0 R >> >>", PROCSET_TEXT | PROCSET_IMAGEB,
         "<< /ProcSet [ /PDF [ /Text ] /ImageB /Text] /XObject << >> /Font << /F1 8 0 R {F}>> >> "},
        {"<< /ProcSet [/PDF /Text] /Font << /FTESTA0 8 0 R >> >>", PROCSET_TEXT,
         "<< /ProcSet [ /PDF /Text ] /Font << /FTESTA0 8 0 R >> >> "},
        {"<< /ProcSet /PDF /Font << /F1 8 0 R >> >>", PROCSET_TEXT,
         "<< /ProcSet [/PDF/Text ] /Font << /F1 8 0 R {F}>> >> "},
        // The font goes into the /Font object, written anew.
        {"<< /Font 7 0 R >>", PROCSET_TEXT, "<</ProcSet[/PDF /Text]  /Font 7 0 R >> "},
        {"<< /Font null /ProcSet [/PDF] >>", 0, "<< /Font << {F} >>  /ProcSet [ /PDF ] >> "},
    };
    // One page per case, objects 10 onward, all drawing stream 9 with its /F1.
    const int count = int(std::size(cases));
    std::vector<Obj> objs = {{1, 0, "<< /Type /Catalog /Pages 2 0 R >>"},
                             {7, 0, "<< /F1 8 0 R >>"},
                             {8, 0, HELVETICA},
                             {9, 0, stream_obj("", text_content("page"))}};
    std::string kids;
    for (int i = 0; i < count; i++) {
        kids += std::to_string(10 + i) + " 0 R ";
        objs.push_back(
            {10 + i, 0,
             std::string("<< /Type /Page /Parent 2 0 R /MediaBox [0 0 200 200] /Contents 9 0 R /Resources ") +
                 cases[i].resources + " >>"});
    }
    objs.push_back({2, 0, "<< /Type /Pages /Kids [" + kids + "] /Count " + std::to_string(count) + " >>"});
    TempDir dir;
    std::string in = dir.file("in.pdf");
    write_file(in, build_pdf(objs, "1 0 R"));
    std::string out = copy_input(dir, in);
    std::vector<int> pages;
    for (int i = 1; i <= count; i++) pages.push_back(i);
    std::string font_entry;
    ASSERT_NO_FATAL_FAILURE(overlay_with(out, pages, [&](GenHandle* h, int page) {
        // The six bytes include the terminator; the tag becomes part of the font's resource name,
        // /FTESTA0, which is why the case already holding /FTESTA0 gains no second entry.
        memcpy(h->res_tag, "TESTA", 6);
        // The first font found gets index 0; the assertion runs on every page, so every page uses
        // the same font.
        const int font = font_findfont(h, "Helvetica", "host", 0);
        ASSERT_EQ(font, 0);
        // Only fonts marked as used on the page are added to its resources.
        h->font.fonts[font].used_on_page = 1;
        h->page.procset |= cases[page - 1].procset;
        // The object number is the update's base plus the font's number; it is overwritten on each
        // page, and every case expects the same value.
        font_entry = "/FTESTA0 " + std::to_string(h->update.objnum_base + h->font.fonts[font].obj_num) + " 0 R ";
    }));
    expect_update_keeps_input(in, out);
    for (int i = 0; i < count; i++) {
        std::string expected = cases[i].expected;
        const size_t f = expected.find("{F}");
        if (f != std::string::npos) expected.replace(f, 3, font_entry);
        EXPECT_NE(last_object_text(out, 10 + i).find("/Resources " + expected), std::string::npos)
            << cases[i].resources << "\n"
            << last_object_text(out, 10 + i);
    }
    // Where /Font refers to object 7, the font entry goes into object 7 instead of the page,
    // without the trailing space.
    EXPECT_NE(show_object(out, "7", "").find(font_entry.substr(0, font_entry.size() - 1)), std::string::npos);
}

// Entries a page lacks come first, each once; those it has keep their place.
TEST(Overlay, APageGetsItsMissingEntriesOnce) {
    // The page has no /Parent, /Contents or /Resources, a crop box of zeros and an entry of its
    // own; it inherits the media box and rotation from node 2.
    TempDir dir;
    std::string in = dir.file("in.pdf");
    write_file(in, build_pdf({{1, 0, "<< /Type /Catalog /Pages 2 0 R >>"},
                              {2, 0, "<< /Type /Pages /Kids [3 0 R] /Count 1 /MediaBox [0 0 200 200] /Rotate 90 >>"},
                              {3, 0, "<< /Type /Page /CropBox [0 0 0 0] /Extra (kept) >>"}},
                             "1 0 R"));
    std::string out = copy_input(dir, in);
    ASSERT_NO_FATAL_FAILURE(overlay_pages(out, {1}, {{"0 0 1 rg 0 0 10 10 re f", 0}}));
    expect_update_keeps_input(in, out);
    const std::string page = last_object_text(out, 3);
    // The missing /Parent, /Resources, /Contents, /Rotate and /MediaBox come first, the box
    // written as reals; /Type and /Extra follow in their old order, and the written page has no
    // /CropBox. /Contents holds only q, Q and the stamp.
    const std::regex expected(
        "^3 0 obj <</Parent [0-9]+ 0 R /Resources <</ProcSet\\[/PDF \\]  >>  /Contents \\[ [0-9]+ 0 R [0-9]+ 0 R "
        "[0-9]+ 0 R \\] /Rotate 90  /MediaBox \\[ 0\\.0 0\\.0 200\\.0 200\\.0 \\]   /Type /Page  /Extra \\(kept\\) "
        ">> endobj$");
    EXPECT_TRUE(std::regex_search(page, expected)) << page;
    // pdfinfo must still report the inherited rotation of 90.
    EXPECT_TRUE(std::regex_search(output_of("pdfinfo " + shell_quote(out)), std::regex("Page rot: +90"))) << out;
}
