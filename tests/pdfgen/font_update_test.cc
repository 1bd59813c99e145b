// Fonts added to existing pages by an incremental update, where the pages
// share one /Font object: the update must list the new fonts on every page and
// write that object once, whether it is read from its offset or fetched
// through the reader from an object stream.
#include <gtest/gtest.h>

#include <cstdio>
#include <functional>
#include <iterator>
#include <map>
#include <regex>
#include <string>
#include <vector>

#include "pdfgen/fonts/font_lookup.h"
#include "pdfgen/fonts/font_table.h"
#include "pdfgen/fonts/font_writer.h"
#include "pdfgen/handle.h"
#include "pdfgen/output.h"
#include "pdfgen/pages.h"
#include "pdfgen/update.h"
#include "pdfgen/writer.h"
#include "support/fixtures.h"
#include "support/tool.h"

namespace {

// A small input: three pages sharing one content stream and, through their
// own resources dictionaries, one /Font object (4) naming Courier.
struct InputFile {
    // Offsets are measured from the start of bytes, so this header must come before any object.
    std::string bytes = "%PDF-1.4\n%\xE2\xE3\xCF\xD3\n";
    std::map<int64_t, int64_t> offsets;
    int64_t xref = 0;

    void add(int64_t num, const std::string& body) {
        // An object's offset is the byte count just before its header, which is the value the xref
        // table later lists.
        offsets[num] = int64_t(bytes.size());
        bytes += std::to_string(num) + " 0 obj\n" + body + "\nendobj\n";
    }

    // Objects are added in number order from 1 to 9 with none missing. Pages 3, 6 and 8 share one
    // text, so all of them point at content 5 and font dictionary 4, which maps /F1 to Courier
    // object 9.
    InputFile() {
        add(1, "<< /Type /Catalog /Pages 2 0 R >>");
        add(2, "<< /Type /Pages /Kids [3 0 R 6 0 R 8 0 R] /Count 3 >>");
        std::string page = "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 300 300] /Contents 5 0 R "
                           "/Resources << /Font 4 0 R /ProcSet [/PDF /Text] >> >>";
        add(3, page);
        add(4, "<< /F1 9 0 R >>");
        std::string content = "BT /F1 12 Tf 20 250 Td (Original) Tj ET";
        add(5, "<< /Length " + std::to_string(content.size()) + " >>\nstream\n" + content + "\nendstream");
        add(6, page);
        add(7, "<< /Producer (fixture) >>");
        add(8, page);
        add(9, "<< /Type /Font /Subtype /Type1 /BaseFont /Courier /Encoding /WinAnsiEncoding >>");
        xref = int64_t(bytes.size());
        // The subsection covers objects 0 to 9, with entry 0 as the free-list head. std::map
        // iterates by object number, so the lines come out in the order the subsection needs.
        bytes += "xref\n0 10\n0000000000 65535 f \n";
        for (auto& o : offsets) {
            char line[32];
            // Each entry is exactly 20 bytes: a ten-digit offset, a five-digit generation, the
            // letter n, and a space plus newline.
            snprintf(line, sizeof line, "%010lld 00000 n \n", static_cast<long long>(o.second));
            bytes += line;
        }
        // startxref gives the offset recorded just before the xref keyword was appended.
        bytes += "trailer\n<< /Size 10 /Root 1 0 R /Info 7 0 R >>\nstartxref\n" + std::to_string(xref) + "\n%%EOF\n";
    }
};

// What the update needs to know of one input page.
struct InputPage {
    int64_t objnum;
    std::string parent, contents, font;  // references as "n g R"
};

// One stamp per page, in the font named for that page.
struct UpdatePlan {
    std::vector<InputPage> pages;
    std::vector<const char*> fonts;  // per page
    // highest is the input's top object number and becomes the base for new numbers; root and
    // prev_xref feed the update's trailer.
    int64_t highest = 0;
    int64_t root = 0;
    int64_t prev_xref = 0;
};

// Writes the update the way the engine overlays pages: a new content stream per
// page, the page written anew with the resources merged, the fonts at the end.
bool write_update(const std::string& path, const UpdatePlan& plan, const std::map<int64_t, int64_t>& offsets,
                  const std::function<bool(int64_t, std::string*)>& reader) {
    // The file is opened for both reading and writing so the update is appended to the input; its
    // current length marks where the new section starts.
    FILE* file = fopen(path.c_str(), "r+b");
    if (!file) return false;
    fseeko(file, 0, SEEK_END);
    int64_t length = ftello(file);
    GenHandle* h = gen_new();
    gen_init_document(h);
    wr_open_update(h, file, path.c_str(), length);
    // Registering every input offset lets the writer locate input objects. With an empty map, any
    // input object it needs must come through reader.
    for (auto& o : offsets) wr_register_object(h, o.first, o.second, 0, 0);
    // New objects are numbered above objnum_base, so they cannot collide with the input's numbers
    // 1 to highest.
    h->update.objnum_base = plan.highest;
    h->update.root_objnum = plan.root;
    h->update.prev_xref = plan.prev_xref;
    if (reader) h->update.read_input_object = reader;
    for (size_t p = 0; p < plan.pages.size(); p++) {
        const InputPage& page = plan.pages[p];
        int f = font_findfont(h, plan.fonts[p], "host", 0);
        if (f < 0) return false;
        wr_begin_content_stream(h);
        // The font is marked used before the resources are merged, so the merge knows to add an
        // entry for it on this page.
        h->font.fonts[f].used_on_page = 1;
        out_printf(h, "BT %s 14 Tf 20 100 Td (Stamp %d) Tj ET", font_resource_name(h, f).c_str(), int(p + 1));
        wr_end_content_stream(h);
        std::string resources = "<< /Font " + page.font + " /ProcSet [/PDF /Text] >>";
        // resources names the page's shared /Font reference, and the page text below is built from
        // the merged result.
        font_merge_page_resources(h, resources);
        // The page keeps its original contents and appends the new stream, whose number is the
        // writer-local one offset by objnum_base. The input page is replaced under its old object
        // number.
        std::string text = std::to_string(page.objnum) + " 0 obj << /Type /Page /Parent " + page.parent +
                           " /MediaBox [0 0 300 300] /Contents [" + page.contents + " " +
                           std::to_string(h->update.objnum_base + h->page.page_streams.back()) + " 0 R] /Resources " +
                           resources + " >> endobj";
        wr_rewrite_input_object(h, page.objnum, text);
    }
    // Fonts are written only after every page is done, so the shared font dictionary is written
    // once and holds the entries from all pages.
    font_write_all(h);
    wr_finish_update(h, 0, 0);
    // gen_close returns 1 on success, and only then is the update reported as written.
    return gen_close(h) == 1;
}

int count_of(const std::string& text, const std::regex& pattern) {
    // The result is the number of non-overlapping matches of pattern in text.
    return int(std::distance(std::sregex_iterator(text.begin(), text.end(), pattern), std::sregex_iterator()));
}

void expect_stamped(const std::string& path, const std::vector<std::string>& page_fonts) {
    CommandResult check = qpdf_check(path);
    EXPECT_EQ(0, check.status) << check.output;
    for (size_t p = 0; p < page_fonts.size(); p++) {
        std::string n = std::to_string(p + 1);
        CommandResult fonts = run_command("pdffonts -f " + n + " -l " + n + " " + shell_quote(path));
        // The leading newline and trailing blank make a name match the whole first column, not a
        // prefix of another name. Courier must survive from the input dictionary alongside the new
        // font.
        EXPECT_NE(std::string::npos, fonts.output.find("\nCourier ")) << "page " << n << "\n" << fonts.output;
        EXPECT_NE(std::string::npos, fonts.output.find("\n" + page_fonts[p] + " ")) << "page " << n << "\n"
                                                                                    << fonts.output;
        CommandResult text = run_command("pdftotext -f " + n + " -l " + n + " " + shell_quote(path) + " -");
        EXPECT_NE(std::string::npos, text.output.find("Stamp " + n)) << text.output;
        // "Original" comes from the input content stream, which stays first in the page's contents
        // array.
        EXPECT_NE(std::string::npos, text.output.find("Original")) << text.output;
    }
}

TEST(FontUpdate, SharedFontObjectGetsEveryNewFontAndIsWrittenOnce) {
    TempDir dir;
    InputFile input;
    std::string path = dir.file("shared.pdf");
    write_file(path, input.bytes);
    UpdatePlan plan;
    for (int64_t num : {3, 6, 8}) plan.pages.push_back({num, "2 0 R", "5 0 R", "4 0 R"});
    // Two pages share Helvetica, so only two new fonts arise, at indexes 0 and 1 of the handle's
    // table.
    plan.fonts = {"Helvetica", "Helvetica", "Times-Bold"};
    plan.highest = 9;
    plan.root = 1;
    plan.prev_xref = input.xref;
    ASSERT_TRUE(write_update(path, plan, input.offsets, nullptr));

    expect_stamped(path, {"Helvetica", "Helvetica", "Times-Bold"});
    std::string file = read_file(path);
    EXPECT_EQ(0, file.compare(0, input.bytes.size(), input.bytes)) << "the input bytes stay as they were";
    // The regex needs whitespace or the start of the text before "4", so "14 0 obj" is not
    // counted. Two hits mean the input object plus exactly one rewritten copy.
    EXPECT_EQ(2, count_of(file, std::regex("(^|[\\s])4 0 obj"))) << "the input's version and one new version";
    std::string update = file.substr(input.bytes.size());
    // Resource names end in the font's table index. One entry each for index 0 and index 1 shows
    // that Helvetica, though used on two pages, went into the single rewritten dictionary once.
    EXPECT_EQ(1, count_of(update, std::regex("/F[A-Z]{5}0 \\d+ 0 R"))) << update;
    EXPECT_EQ(1, count_of(update, std::regex("/F[A-Z]{5}1 \\d+ 0 R"))) << update;
}

// The text after the first blank of a command's output line, minus the line end.
std::string trimmed(std::string text) {
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
    return text;
}

std::string reference_after(const std::string& text, const std::string& key) {
    std::smatch m;
    // This captures the "n g R" reference after key, allowing blanks between them, and returns an
    // empty string when key is absent.
    if (!std::regex_search(text, m, std::regex(key + "\\s*(\\d+ \\d+ R)"))) return "";
    return m[1];
}

TEST(FontUpdate, SharedFontObjectInAnObjectStreamIsFetchedThroughTheReader) {
    TempDir dir;
    InputFile input;
    std::string plain = dir.file("plain.pdf"), path = dir.file("packed.pdf");
    write_file(plain, input.bytes);
    // qpdf packs the objects into object streams, so the font dictionary no longer sits at a byte
    // offset of its own.
    qpdf_object_streams(plain, path);

    auto show = [&](const std::string& what) {
        return trimmed(run_command("qpdf --show-object=" + what + " " + shell_quote(path)).output);
    };
    UpdatePlan plan;
    std::string trailer = show("trailer");
    // The trailer's /Size is one past the highest object number, hence the -1.
    plan.highest = std::stoll(std::regex_replace(trailer, std::regex("^.*/Size (\\d+).*$"), "$1")) - 1;
    plan.root = std::stoll(reference_after(trailer, "/Root"));
    // The number after the last "startxref" is where the packed file's cross-reference section
    // starts; stoll skips the line end before it.
    std::string tail = read_file(path).substr(read_file(path).rfind("startxref") + 9);
    plan.prev_xref = std::stoll(tail);
    std::string pages = run_command("qpdf --show-pages " + shell_quote(path)).output;
    // Page object numbers come from qpdf's page list. Each page's parent, contents and font
    // references are then read from its shown dictionary.
    const std::regex page_line("page \\d+: (\\d+) 0 R");
    for (auto it = std::sregex_iterator(pages.begin(), pages.end(), page_line); it != std::sregex_iterator(); ++it) {
        int64_t num = std::stoll((*it)[1]);
        std::string page = show(std::to_string(num));
        plan.pages.push_back({num, reference_after(page, "/Parent"), reference_after(page, "/Contents"),
                              reference_after(page, "/Font")});
    }
    ASSERT_EQ(3u, plan.pages.size());
    // stoll stops at the first blank, turning "N 0 R" into N.
    int64_t font_object = std::stoll(plan.pages[0].font);
    plan.fonts = {"Times-Roman", "Helvetica-Bold", "Times-Roman"};

    int reads = 0;
    auto reader = [&](int64_t num, std::string* text) {
        reads++;
        *text = std::to_string(num) + " 0 obj " + show(std::to_string(num)) + " endobj";
        return true;
    };
    // Objects inside object streams have no offsets of their own.
    ASSERT_TRUE(write_update(path, plan, {}, reader));
    // Only the shared font dictionary is needed from the input, and three pages referring to it
    // must still cause just one read.
    EXPECT_EQ(1, reads) << "the shared object is read once";
    expect_stamped(path, {"Times-Roman", "Helvetica-Bold", "Times-Roman"});
    std::string merged = show(std::to_string(font_object));
    // Two new resource entries must sit beside the input's /F1 entry in the merged dictionary as
    // qpdf reads it back.
    EXPECT_EQ(2, count_of(merged, std::regex("/F[A-Z]{5}\\d+ \\d+ 0 R"))) << merged;
    EXPECT_NE(std::string::npos, merged.find("/F1 ")) << merged;
}

}  // namespace
