/*
 * Checks annotation output by building PDFs through the generator and reading them back with
 * external tools (qpdf, pdfinfo, pdftoppm, pdfdetach, mutool) instead of the library's own parser.
 * New documents follow gen_new_document, gen_begin_page, the annot_add calls, gen_end_page and
 * finally gen_close. Updates go through more steps: read_input_facts asks qpdf for the trailer,
 * the encryption key and the page objects, open_update loads those into a fresh handle and
 * registers the xref entries, and overlay_links reads, merges and rewrites one page at a time.
 * wr_finish_update and gen_close then append the update to the same file.
 */
#include <gtest/gtest.h>

#include <cstdio>
#include <regex>
#include <string>
#include <vector>

#include "pdfgen/annots.h"
#include "pdfgen/handle.h"
#include "pdfgen/output.h"
#include "pdfgen/pages.h"
#include "pdfgen/scanner.h"
#include "pdfgen/security.h"
#include "pdfgen/update.h"
#include "pdfgen/writer.h"
#include "support/fixtures.h"

namespace {

// ---- helpers over the independent tools ----

std::string password_arg(const std::string& password) {
    // Adds a --password option only when a password is given, so calls on unencrypted files run
    // the plain command; the value goes through shell_quote to stay one argument.
    return password.empty() ? "" : " --password=" + shell_quote(password);
}

// A non-zero exit status records a failure, but the output is still returned, so callers search
// whatever text qpdf printed.
std::string show_object(const std::string& path, int64_t objnum, const std::string& password = "") {
    CommandResult r =
        run_command("qpdf --show-object=" + std::to_string(objnum) + password_arg(password) + " " + shell_quote(path));
    EXPECT_EQ(0, r.status) << r.output;
    return r.output;
}

// Object numbers of the pages, in page order.
std::vector<int64_t> page_objects(const std::string& path, const std::string& password = "") {
    // Each "page N: OBJ GEN R" line gives only OBJ; for example "page 2: 4 0 R" yields 4.
    CommandResult r = run_command("qpdf --show-pages" + password_arg(password) + " " + shell_quote(path));
    std::vector<int64_t> pages;
    std::regex line(R"(page \d+: (\d+) \d+ R)");
    for (std::sregex_iterator it(r.output.begin(), r.output.end(), line), end; it != end; ++it)
        pages.push_back(std::stoll((*it)[1]));
    return pages;
}

// Collects the object number of every "N G R" reference, in the order they appear in the text.
std::vector<int64_t> refs_in(const std::string& text) {
    std::vector<int64_t> refs;
    std::regex ref(R"((\d+) \d+ R)");
    for (std::sregex_iterator it(text.begin(), text.end(), ref), end; it != end; ++it)
        refs.push_back(std::stoll((*it)[1]));
    return refs;
}

// The annotation objects of a page, following an indirect /Annots array.
std::vector<int64_t> page_annots(const std::string& path, int64_t page, const std::string& password = "") {
    // An indirect /Annots is followed to the array object; otherwise the bracketed direct array is
    // searched; a page without /Annots gives an empty list.
    std::string text = show_object(path, page, password);
    std::smatch m;
    if (std::regex_search(text, m, std::regex(R"(/Annots (\d+) \d+ R)")))
        return refs_in(show_object(path, std::stoll(m[1]), password));
    if (std::regex_search(text, m, std::regex(R"(/Annots \[([^\]]*)\])"))) return refs_in(m[1]);
    return {};
}

// pdfinfo takes the user password through -upw, unlike qpdf's --password.
std::string pdfinfo_urls(const std::string& path, const std::string& password = "") {
    std::string pw = password.empty() ? "" : " -upw " + shell_quote(password);
    CommandResult r = run_command("pdfinfo -url" + pw + " " + shell_quote(path));
    EXPECT_EQ(0, r.status) << r.output;
    return r.output;
}

bool lists_url(const std::string& urls, int page, const std::string& url) {
    std::string line = std::to_string(page) + "  Annotation    " + url + "\n";
    return urls.find(line) != std::string::npos;
}

// Renders one page in grey and counts the pixels that are not white.
int dark_pixels(const TempDir& dir, const std::string& path, int page) {
    // At 72 dpi one pixel covers one point, so a 200 by 200 point page renders as 200 by 200 grey
    // pixels.
    std::string prefix = dir.file("render");
    std::string p = std::to_string(page);
    CommandResult r = run_command("pdftoppm -gray -r 72 -singlefile -f " + p + " -l " + p + " " + shell_quote(path) +
                                  " " + shell_quote(prefix));
    EXPECT_EQ(0, r.status) << r.output;
    std::string pgm = read_file(prefix + ".pgm");
    int width = 0, height = 0, maxval = 0, used = 0;
    // %n records how many header bytes were read; the +1 below skips the single whitespace byte
    // after maxval that comes before the pixel data. An unreadable header returns -1.
    if (sscanf(pgm.c_str(), "P5 %d %d %d%n", &width, &height, &maxval, &used) != 3) return -1;
    int dark = 0;
    // Any grey value under 200 counts as dark, so light anti-aliasing at the edges is not counted.
    for (size_t i = size_t(used) + 1; i < pgm.size(); i++)
        if (uint8_t(pgm[i]) < 200) dark++;
    return dark;
}

// ---- new documents ----

GenHandle* new_document(const std::string& path) {
    GenHandle* h = gen_new_document(path.c_str(), 14);
    EXPECT_NE(nullptr, h);
    return h;
}

// A 20 by 20 point open text note; icon 4 is written as /Name /Comment, as the first test checks.
AnnotRecord note(const char* contents, const char* title) {
    AnnotRecord r;
    r.kind = ANNOT_NOTE;
    r.rect[0] = 10, r.rect[1] = 10, r.rect[2] = 30, r.rect[3] = 30;
    r.icon = 4;
    r.open = 1;
    r.contents = contents;
    r.title = title;
    return r;
}

// Page 1 holds four links of different kinds, a note and an attachment; page 2 holds nothing; page
// 3 holds a web link and an attachment whose file cannot be read.
TEST(AnnotNewDocument, LinksOfEveryKindNotesAndAttachments) {
    TempDir dir;
    std::string path = dir.file("links.pdf");
    std::string attached = dir.file("data.txt");
    write_file(attached, "attached bytes (with parentheses)\n");
    GenHandle* h = new_document(path);
    gen_begin_page(h, 300, 300, 0);
    // Unbalanced parentheses and a backslash must come back from pdfinfo unchanged, so the writer
    // has to escape them inside the literal string.
    annot_add_weblink(h, 10, 10, 100, 40, "http://example.com/a)b\\c(d");
    annot_add_launchlink(h, 10, 50, 100, 80, "docs/read me (1).txt");
    annot_add_pdflink(h, 10, 90, 100, 120, "other (v2).pdf", 2, nullptr);
    annot_add_locallink(h, 10, 130, 100, 160, 3, "fitpage");
    annot_append(h, note("Hello (world) \\ bye", "Me"));
    AnnotRecord file;
    file.kind = ANNOT_ATTACHMENT;
    file.rect[0] = 200, file.rect[1] = 200, file.rect[2] = 220, file.rect[3] = 220;
    file.icon = 2;
    file.target = attached;
    file.mime_type = "text/plain";
    file.contents = "the data";
    annot_append(h, file);
    gen_end_page(h);
    gen_begin_page(h, 300, 300, 0);
    gen_end_page(h);
    gen_begin_page(h, 300, 300, 0);
    annot_add_weblink(h, 10, 10, 100, 40, "https://example.org/3");
    // A file that cannot be read gives an empty embedded file.
    file.target = dir.file("missing.txt");
    annot_append(h, file);
    gen_end_page(h);
    ASSERT_EQ(1, gen_close(h));

    CommandResult check = qpdf_check(path);
    EXPECT_EQ(0, check.status) << check.output;
    std::string urls = pdfinfo_urls(path);
    EXPECT_TRUE(lists_url(urls, 1, "http://example.com/a)b\\c(d")) << urls;
    EXPECT_TRUE(lists_url(urls, 3, "https://example.org/3")) << urls;

    std::vector<int64_t> pages = page_objects(path);
    ASSERT_EQ(3u, pages.size());
    // A page with no annotations gets no /Annots key at all, not an empty array.
    EXPECT_TRUE(page_annots(path, pages[1]).empty());
    EXPECT_EQ(std::string::npos, show_object(path, pages[1]).find("/Annots"));
    std::vector<int64_t> annots = page_annots(path, pages[0]);
    ASSERT_EQ(6u, annots.size());
    // Annotations appear in the page's array in the order they were added.
    const char* subtypes[] = {"/Subtype /Link", "/Subtype /Link", "/Subtype /Link",
                              "/Subtype /Link", "/Subtype /Text", "/Subtype /FileAttachment"};
    std::vector<std::string> objects;
    for (size_t i = 0; i < annots.size(); i++) {
        objects.push_back(show_object(path, annots[i]));
        EXPECT_NE(std::string::npos, objects[i].find(subtypes[i])) << objects[i];
        EXPECT_NE(std::string::npos, objects[i].find("/Type /Annot")) << objects[i];
    }
    EXPECT_NE(std::string::npos, objects[1].find("/S /Launch")) << objects[1];
    EXPECT_NE(std::string::npos, objects[1].find("/F (docs/read me \\(1\\).txt)")) << objects[1];
    // Page 2 of the other file is written as 1 in the remote destination.
    EXPECT_NE(std::string::npos, objects[2].find("/D [ 1 /Fit ]")) << objects[2];
    EXPECT_NE(std::string::npos, objects[2].find("/F (other \\(v2\\).pdf)")) << objects[2];
    // The link to page 3 took that page's number before the page was written.
    EXPECT_NE(std::string::npos, objects[3].find("/Dest [ " + std::to_string(pages[2]) + " 0 R /Fit ]")) << objects[3];
    EXPECT_NE(std::string::npos, objects[4].find("/Contents (Hello \\(world\\) \\\\ bye)")) << objects[4];
    EXPECT_NE(std::string::npos, objects[4].find("/Name /Comment")) << objects[4];
    EXPECT_NE(std::string::npos, objects[4].find("/Open true")) << objects[4];
    // Attachment icon 2 writes no /Name entry.
    EXPECT_EQ(std::string::npos, objects[5].find("/Name")) << objects[5];

    // Runs inside the temporary folder so the names given to pdfdetach are relative; file 2 is the
    // attachment whose source was missing and must come out as an existing, empty file.
    CommandResult saved = run_command("cd " + shell_quote(dir.path()) +
                                      " && pdfdetach -list links.pdf && pdfdetach -save 1 -o out.txt links.pdf" +
                                      " && pdfdetach -save 2 -o empty.txt links.pdf");
    EXPECT_EQ(0, saved.status) << saved.output;
    EXPECT_NE(std::string::npos, saved.output.find("2 embedded files")) << saved.output;
    EXPECT_EQ(read_file(attached), read_file(dir.file("out.txt")));
    EXPECT_TRUE(file_exists(dir.file("empty.txt")));
    EXPECT_EQ("", read_file(dir.file("empty.txt")));
    std::smatch m;
    // The MIME type becomes the stream's /Subtype name, with the slash written as #2f.
    ASSERT_TRUE(std::regex_search(objects[5], m, std::regex(R"(/EF << /F (\d+) 0 R >>)"))) << objects[5];
    EXPECT_NE(std::string::npos, show_object(path, std::stoll(m[1])).find("/Subtype /text#2fplain"));
}

TEST(AnnotNewDocument, UrlsAndFileNamesCannotBreakOutOfTheirString) {
    // Each URL tries to close its string early or leave a dangling backslash; each must reach
    // pdfinfo unchanged as one link.
    const char* hostile[] = {
        "http://x/)>>/Subtype/Text/Contents(evil",
        "http://x/\\)>> endobj 1 0 obj <<",
        "http://x/a\\",
        "http://x/(unbalanced",
    };
    TempDir dir;
    std::string path = dir.file("hostile.pdf");
    GenHandle* h = new_document(path);
    gen_begin_page(h, 300, 300, 0);
    double y = 10;
    for (const char* uri : hostile) {
        annot_add_weblink(h, 10, y, 100, y + 20, uri);
        y += 30;
    }
    annot_add_launchlink(h, 10, y, 100, y + 20, "a)>>/S/URI/URI(http://evil/");
    gen_end_page(h);
    ASSERT_EQ(1, gen_close(h));

    CommandResult check = qpdf_check(path);
    EXPECT_EQ(0, check.status) << check.output;
    std::string urls = pdfinfo_urls(path);
    for (const char* uri : hostile) EXPECT_TRUE(lists_url(urls, 1, uri)) << uri << "\n" << urls;
    EXPECT_EQ(std::string::npos, urls.find("http://evil/")) << urls;
    std::vector<int64_t> pages = page_objects(path);
    ASSERT_EQ(1u, pages.size());
    std::vector<int64_t> annots = page_annots(path, pages[0]);
    // Four web links and one launch link, all of subtype Link: nothing injected became an
    // annotation of its own.
    ASSERT_EQ(5u, annots.size());
    for (int64_t a : annots) EXPECT_NE(std::string::npos, show_object(path, a).find("/Subtype /Link"));
}

TEST(AnnotNewDocument, BorderlessStampLinksDrawNoFrame) {
    TempDir dir;
    std::string path = dir.file("borders.pdf");
    GenHandle* h = new_document(path);
    // The stamp renderers' borderless link.
    gen_begin_page(h, 200, 200, 0);
    // Width 0 with the solid style is the borderless link; rendering page 1 must then leave no
    // dark pixel.
    annot_set_border_style(h, "solid", 0);
    annot_add_weblink(h, 50, 50, 150, 150, "http://example.com/");
    gen_end_page(h);
    // A dashed red border of 3 points shows that a frame would be seen.
    gen_begin_page(h, 200, 200, 0);
    annot_set_border_style(h, "dashed", 3);
    // The colour is written straight into the handle after the style is set; the dashed link must
    // then show /C [ 1 0 0 ].
    h->border_style.color[0] = 1;
    annot_add_weblink(h, 50, 50, 150, 150, "http://example.com/");
    gen_end_page(h);
    // The default border writes no border entries.
    gen_begin_page(h, 200, 200, 0);
    annot_init_defaults(h);
    annot_add_weblink(h, 50, 50, 150, 150, "http://example.com/");
    gen_end_page(h);
    ASSERT_EQ(1, gen_close(h));

    CommandResult check = qpdf_check(path);
    EXPECT_EQ(0, check.status) << check.output;
    // Page 2 uses the same rectangle, so more than 100 dark pixels show that a visible frame would
    // have been caught on page 1.
    EXPECT_EQ(0, dark_pixels(dir, path, 1));
    EXPECT_GT(dark_pixels(dir, path, 2), 100);
    std::vector<int64_t> pages = page_objects(path);
    ASSERT_EQ(3u, pages.size());
    std::string borderless = show_object(path, page_annots(path, pages[0]).at(0));
    EXPECT_NE(std::string::npos, borderless.find("/W 0")) << borderless;
    std::string dashed = show_object(path, page_annots(path, pages[1]).at(0));
    EXPECT_NE(std::string::npos, dashed.find("/S /D")) << dashed;
    // A dash width of 3 gives the dash array [ 3 3 ].
    EXPECT_NE(std::string::npos, dashed.find("/D [ 3 3 ]")) << dashed;
    EXPECT_NE(std::string::npos, dashed.find("/C [ 1 0 0 ]")) << dashed;
    std::string plain = show_object(path, page_annots(path, pages[2]).at(0));
    // After annot_init_defaults none of /BS, /Border or /C is written.
    EXPECT_EQ(std::string::npos, plain.find("/BS")) << plain;
    EXPECT_EQ(std::string::npos, plain.find("/Border")) << plain;
    EXPECT_EQ(std::string::npos, plain.find("/C ")) << plain;
}

TEST(AnnotRecords, AddOperationsCheckTheirArguments) {
    // A bare handle in page scope, so records can be inspected in h->page without writing a file.
    GenHandle* h = gen_new();
    gen_init_document(h);
    gen_set_scope(h, SCOPE_PAGE);
    // An unknown style name gives style 0, the same as solid; dashed gives 1, and a negative width
    // is kept as it is.
    annot_set_border_style(h, "dotted", 2);
    EXPECT_EQ(0, h->border_style.style);
    EXPECT_EQ(2, h->border_style.width);
    annot_set_border_style(h, "dashed", -1);
    EXPECT_EQ(1, h->border_style.style);
    EXPECT_EQ(-1, h->border_style.width);

    // A null target adds no record for any of the four link kinds.
    annot_add_locallink(h, 0, 0, 1, 1, 0, nullptr);
    annot_add_weblink(h, 0, 0, 1, 1, nullptr);
    annot_add_launchlink(h, 0, 0, 1, 1, nullptr);
    annot_add_pdflink(h, 0, 0, 1, 1, nullptr, 1, nullptr);
    EXPECT_TRUE(h->page.page_annots.empty());

    // An empty URL is kept, unlike a null one.
    annot_add_weblink(h, 0, 0, 1, 1, "");
    // An unknown destination name gives dest 0; fitbbox gives 4; the page number is kept.
    annot_add_locallink(h, 1, 2, 3, 4, 5, "nonsense");
    annot_add_locallink(h, 1, 2, 3, 4, 5, "fitbbox");
    // A negative remote page is stored as given, and with a null destination name the dest is 1.
    annot_add_pdflink(h, 1, 2, 3, 4, "x.pdf", -2, nullptr);
    ASSERT_EQ(4u, h->page.page_annots.size());
    EXPECT_EQ(ANNOT_WEB_LINK, h->page.page_annots[0].kind);
    EXPECT_EQ("", h->page.page_annots[0].target);
    EXPECT_EQ(0, h->page.page_annots[1].dest);
    EXPECT_EQ(4, h->page.page_annots[2].dest);
    EXPECT_EQ(5, h->page.page_annots[2].page);
    EXPECT_EQ(1, h->page.page_annots[3].dest);
    EXPECT_EQ(-2, h->page.page_annots[3].page);
    EXPECT_EQ(4, h->page.page_annots[3].rect[3]);
    // Each record copies the border style in force when it was added, here dashed with width -1.
    EXPECT_EQ(1, h->page.page_annots[3].border.style);
    EXPECT_EQ(-1, h->page.page_annots[3].border.width);
    annot_free_page_list(h);
    EXPECT_TRUE(h->page.page_annots.empty());
    gen_set_scope(h, SCOPE_DOCUMENT);
    gen_delete(h);
}

// ---- merges into existing pages ----

struct MergeCase {
    // A page object's text and the text expected after the merge.
    const char* page;
    const char* merged;
};

TEST(AnnotMerge, DirectArraysAndPagesWithoutAnnots) {
    // Traced cases: a missing /Annots is added before the final >>; a direct array gets the new
    // reference appended after its last entry, even after a nested direct dictionary; /Annots
    // inside a string or a nested dictionary is not the page's key; /Annots null is replaced.
    const MergeCase cases[] = {
        {"<< /Type /Page >>", "<< /Type /Page  /Annots [ 12 0 R ] >>"},
        {"3 0 obj << /Type /Page >> endobj ", "3 0 obj << /Type /Page  /Annots [ 12 0 R ] >> endobj "},
        {"<< /Annots [ 5 0 R ] >>", "<< /Annots [ 5 0 R  12 0 R ] >>"},
        {"<< /Annots [ << /Rect [ 0 0 1 1 ] >> ] /Type /Page >>",
         "<< /Annots [ << /Rect [ 0 0 1 1 ] >>  12 0 R ] /Type /Page >>"},
        {"<< /T (x /Annots [ >>) /Type /Page >>", "<< /T (x /Annots [ >>) /Type /Page  /Annots [ 12 0 R ] >>"},
        {"<< /PieceInfo << /Annots [ 1 0 R ] >> >>", "<< /PieceInfo << /Annots [ 1 0 R ] >>  /Annots [ 12 0 R ] >>"},
        {"<< /Annots null /Type /Page >>", "<< /Annots [ 12 0 R ] /Type /Page >>"},
    };
    for (const MergeCase& c : cases) {
        GenHandle* h = gen_new();
        gen_init_document(h);
        // The merge names the new annotation 12, which is objnum_base 11 plus the record's
        // relative number 1.
        h->update.objnum_base = 11;
        gen_set_scope(h, SCOPE_PAGE);
        annot_add_weblink(h, 0, 0, 1, 1, "http://example.com/");
        std::string text = c.page;
        annot_merge_page_annots(h, text);
        EXPECT_EQ(c.merged, text) << c.page;
        // The merge gives the first new annotation relative number 1.
        EXPECT_EQ(1, h->page.page_annots[0].objnum);
        annot_free_page_list(h);
        gen_set_scope(h, SCOPE_DOCUMENT);
        gen_delete(h);
    }
}

// Builds a PDF from object bodies numbered 1..n, with a classic xref table.
std::string build_pdf(const std::vector<std::string>& bodies, const std::string& trailer_extra) {
    // The second line is a comment of bytes above 127.
    std::string pdf = "%PDF-1.4\n%\xE2\xE3\xCF\xD3\n";
    std::vector<size_t> offsets;
    for (size_t i = 0; i < bodies.size(); i++) {
        offsets.push_back(pdf.size());
        pdf += std::to_string(i + 1) + " 0 obj\n" + bodies[i] + "\nendobj\n";
    }
    size_t xref = pdf.size();
    // Each entry written below is 20 bytes (10 digits, blank, 5 digits, blank, n, blank, newline);
    // object 0 is the free head of the list, so /Size is the body count plus one.
    pdf += "xref\n0 " + std::to_string(bodies.size() + 1) + "\n0000000000 65535 f \n";
    for (size_t off : offsets) {
        char entry[32];
        snprintf(entry, sizeof entry, "%010zu 00000 n \n", off);
        pdf += entry;
    }
    // Object 1 is always the root, so the first body must be the catalog.
    pdf += "trailer\n<< /Size " + std::to_string(bodies.size() + 1) + " /Root 1 0 R " + trailer_extra + ">>\n";
    pdf += "startxref\n" + std::to_string(xref) + "\n%%EOF\n";
    return pdf;
}

// The URI goes into a literal string unescaped, so callers pass only strings without parentheses
// or backslashes.
std::string link_body(const char* uri) {
    return std::string("<< /Type /Annot /Subtype /Link /Rect [ 10 10 50 50 ] /Border [ 0 0 0 ] /A << /S /URI /URI (") +
           uri + ") >> >>";
}

// Three pages: without /Annots, with a direct array (holding a reference and a
// direct annotation), and with an array of its own; the last page is object 9
// of 10, so its number relative to the update's base is -1.
std::string annotated_input() {
    // Bodies are numbered by position from 1: pages are 3, 4 and 9, object 7 is page 9's
    // annotation array naming 8, and object 10 is the info dictionary.
    std::vector<std::string> objects = {
        "<< /Type /Catalog /Pages 2 0 R >>",
        "<< /Type /Pages /Kids [ 3 0 R 4 0 R 9 0 R ] /Count 3 /MediaBox [ 0 0 200 200 ] >>",
        "<< /Type /Page /Parent 2 0 R /Contents 6 0 R >>",
        "<< /Type /Page /Parent 2 0 R /Contents 6 0 R /Annots [ 5 0 R " + link_body("http://old.example/b2") + " ] >>",
        link_body("http://old.example/b"),
        "<< /Length 21 >>\nstream\n0 g 10 10 20 20 re f\n\nendstream",
        "[ 8 0 R ]",
        link_body("http://old.example/c"),
        "<< /Type /Page /Parent 2 0 R /Contents 6 0 R /Annots 7 0 R >>",
        "<< /Producer (annotation fixture) >>",
    };
    return build_pdf(objects, "/Info 10 0 R ");
}

// Filled by read_input_facts; a number stays 0 when the trailer has no such reference.
struct InputFacts {
    int64_t size = 0;
    int64_t root = 0;
    int64_t info = 0;
    int64_t encrypt = 0;
    int64_t startxref = 0;
    std::vector<std::string> ids;
    int crypt_mode = 0;
    std::string key;
    std::vector<int64_t> pages;
};

// Reads pairs of hex digits; an odd last digit is dropped, so "0a1" gives one byte.
std::string unhex(const std::string& hex) {
    std::string bytes;
    for (size_t i = 0; i + 1 < hex.size(); i += 2) bytes.push_back(char(std::stoi(hex.substr(i, 2), nullptr, 16)));
    return bytes;
}

// Returns 0 when the key is absent or is not an indirect reference.
int64_t trailer_ref(const std::string& trailer, const char* key) {
    std::smatch m;
    if (!std::regex_search(trailer, m, std::regex(std::string(key) + R"( (\d+) \d+ R)"))) return 0;
    return std::stoll(m[1]);
}

// What an update of the file needs, as qpdf sees it.
InputFacts read_input_facts(const std::string& path, const std::string& password) {
    InputFacts f;
    // The trailer is read through qpdf, so an encrypted file needs its password here too.
    std::string trailer =
        run_command("qpdf --show-object=trailer" + password_arg(password) + " " + shell_quote(path)).output;
    std::smatch m;
    if (std::regex_search(trailer, m, std::regex(R"(/Size (\d+))"))) f.size = std::stoll(m[1]);
    f.root = trailer_ref(trailer, "/Root");
    f.info = trailer_ref(trailer, "/Info");
    f.encrypt = trailer_ref(trailer, "/Encrypt");
    std::string bytes = read_file(path);
    f.ids = trailer_ids(bytes);
    // The last startxref is the newest; +9 skips the keyword, and stoll skips the newline before
    // the offset.
    size_t sx = bytes.rfind("startxref");
    f.startxref = std::stoll(bytes.substr(sx + 9));
    if (f.encrypt) {
        std::string enc = run_command("qpdf --show-encryption --show-encryption-key" + password_arg(password) + " " +
                                      shell_quote(path))
                              .output;
        if (std::regex_search(enc, m, std::regex(R"(Encryption key = ([0-9a-f]+))"))) f.key = unhex(m[1]);
        // The string method decides the mode; any encryption that is neither AESv3 nor AESv2 is
        // taken as RC4.
        if (enc.find("string encryption method: AESv3") != std::string::npos)
            f.crypt_mode = CRYPT_AESV3;
        else if (enc.find("string encryption method: AESv2") != std::string::npos)
            f.crypt_mode = CRYPT_AESV2;
        else
            f.crypt_mode = CRYPT_RC4;
    }
    f.pages = page_objects(path, password);
    return f;
}

// A handle that appends an update to the file, set up from its facts.
GenHandle* open_update(const std::string& path, const std::string& password, const InputFacts& f) {
    GenHandle* h = gen_new();
    gen_init_document(h);
    // Compression is set to 0 for the update.
    h->compress_level = 0;
    FILE* file = fopen(path.c_str(), "r+b");
    EXPECT_NE(nullptr, file);
    wr_open_update(h, file, path.c_str(), int64_t(read_file(path).size()));
    // New objects are numbered relative to this base; the fixture's /Size 11 gives base 10, so its
    // first new object becomes 11.
    h->update.objnum_base = f.size - 1;
    h->update.root_objnum = f.root;
    h->update.info_ref = f.info;
    h->update.prev_xref = f.startxref;
    h->security.encrypt_objnum = f.encrypt;
    // The file IDs are copied only when the trailer held both.
    if (f.ids.size() == 2) {
        h->security.file_id_raw[0] = f.ids[0];
        h->security.file_id_raw[1] = f.ids[1];
        h->security.file_id_set = true;
    }
    h->security.crypt_mode = f.crypt_mode;
    h->security.key_length = int(f.key.size());
    std::copy(f.key.begin(), f.key.end(), h->security.file_key);
    // Only uncompressed entries match this pattern, so an object inside an object stream is never
    // registered; the encryption test disables object streams for that reason.
    CommandResult xref = run_command("qpdf --show-xref" + password_arg(password) + " " + shell_quote(path));
    std::regex entry(R"((\d+)/(\d+): uncompressed; offset = (\d+))");
    for (std::sregex_iterator it(xref.output.begin(), xref.output.end(), entry), end; it != end; ++it)
        wr_register_object(h, std::stoll((*it)[1]), std::stoll((*it)[3]), std::stoi((*it)[2]), 0);
    // Pages are stored relative to the base: with base 10, objects 3, 4 and 9 become -7, -6 and
    // -1.
    for (int64_t p : f.pages) h->tables.page_objnums.push_back(p - h->update.objnum_base);
    h->tables.page_count = int(f.pages.size());
    h->update.in_page_count = h->tables.page_count;
    gen_set_scope(h, SCOPE_DOCUMENT);
    return h;
}

// Draws nothing but links: the page object is read, merged and written anew.
void overlay_links(GenHandle* h, int64_t page, const std::vector<std::string>& uris, int local_page,
                   const std::vector<AnnotRecord>& others = {}) {
    // Starts from an empty page list with borderless links, stacked 30 points apart from y = 100.
    gen_set_scope(h, SCOPE_PAGE);
    annot_clear_page_list(h);
    annot_set_border_style(h, "solid", 0);
    double y = 100;
    for (const std::string& uri : uris) {
        annot_add_weblink(h, 100, y, 190, y + 20, uri.c_str());
        y += 30;
    }
    if (local_page) annot_add_locallink(h, 10, 150, 50, 190, local_page, nullptr);
    for (const AnnotRecord& r : others) annot_append(h, r);
    std::string text;
    ASSERT_TRUE(sc_read_object(h, page, &text));
    // The merge gives each new annotation its number and adds it to the page text; the page is
    // then rewritten under its old number before the annotations are written under theirs.
    annot_merge_page_annots(h, text);
    wr_rewrite_input_object(h, page, text);
    annot_write_page_annots(h);
    annot_free_page_list(h);
    gen_set_scope(h, SCOPE_DOCUMENT);
}

TEST(AnnotMerge, UpdateKeepsEveryExistingAnnotation) {
    TempDir dir;
    std::string path = dir.file("update.pdf");
    write_file(path, annotated_input());
    InputFacts facts = read_input_facts(path, "");
    ASSERT_EQ(3u, facts.pages.size());
    GenHandle* h = open_update(path, "", facts);
    // Page object 3 also gets a local link to page 3 of the document, which is object 9.
    overlay_links(h, 3, {"http://new.example/a"}, 3);
    overlay_links(h, 4, {"http://new.example/b"}, 0);
    // Page 9's annotations live in indirect array 7, so the merge has to extend that array rather
    // than the page.
    overlay_links(h, 9, {"http://new.example/c1", "http://new.example/c2"}, 0);
    wr_finish_update(h, 0, 0);
    ASSERT_EQ(1, gen_close(h));

    CommandResult check = qpdf_check(path);
    EXPECT_EQ(0, check.status) << check.output;
    std::string urls = pdfinfo_urls(path);
    EXPECT_TRUE(lists_url(urls, 1, "http://new.example/a")) << urls;
    EXPECT_TRUE(lists_url(urls, 2, "http://old.example/b")) << urls;
    EXPECT_TRUE(lists_url(urls, 2, "http://old.example/b2")) << urls;
    EXPECT_TRUE(lists_url(urls, 2, "http://new.example/b")) << urls;
    EXPECT_TRUE(lists_url(urls, 3, "http://old.example/c")) << urls;
    EXPECT_TRUE(lists_url(urls, 3, "http://new.example/c1")) << urls;
    EXPECT_TRUE(lists_url(urls, 3, "http://new.example/c2")) << urls;

    // The array of page 3 was written anew under its own number, which the page still names.
    std::vector<int64_t> annots = page_annots(path, 9);
    ASSERT_EQ(3u, annots.size());
    // The old link 8 stays first, before the two new ones.
    EXPECT_EQ(8, annots[0]);
    EXPECT_NE(std::string::npos, show_object(path, 9).find("/Annots 7 0 R"));
    // The link to page 3 names object 9, not a new number.
    std::vector<int64_t> first = page_annots(path, 3);
    ASSERT_EQ(2u, first.size());
    // With a null destination name the local link is written as /XYZ null null 0 on the target
    // page.
    EXPECT_NE(std::string::npos, show_object(path, first[1]).find("/Dest [ 9 0 R /XYZ null null 0 ]"));
    // mutool reads the same object as a second, independent reader.
    CommandResult dest = run_command("mutool show " + shell_quote(path) + " " + std::to_string(first[1]));
    EXPECT_NE(std::string::npos, dest.output.find("/Dest [ 9 0 R /XYZ null null 0 ]")) << dest.output;
}

// Encryption arguments for qpdf and the crypt mode read_input_facts must detect for them.
struct CryptCase {
    const char* qpdf_args;
    int crypt_mode;
};

TEST(AnnotMerge, EncryptedUpdateEncryptsAnnotationStrings) {
    const CryptCase cases[] = {
        {"128 --use-aes=n", CRYPT_RC4},
        {"128 --use-aes=y", CRYPT_AESV2},
        {"256", CRYPT_AESV3},
    };
    const std::string uri = "http://secret.example/(x)";
    for (const CryptCase& c : cases) {
        TempDir dir;
        std::string plain = dir.file("plain.pdf");
        std::string path = dir.file("enc.pdf");
        write_file(plain, annotated_input());
        // Object streams are disabled so that every object is listed in the xref as uncompressed
        // and open_update can register it.
        CommandResult enc =
            run_command(std::string("qpdf --allow-weak-crypto --object-streams=disable --encrypt user owner ") +
                        c.qpdf_args + " -- " + shell_quote(plain) + " " + shell_quote(path));
        ASSERT_EQ(0, enc.status) << enc.output;
        InputFacts facts = read_input_facts(path, "user");
        ASSERT_EQ(c.crypt_mode, facts.crypt_mode) << c.qpdf_args;
        ASSERT_EQ(3u, facts.pages.size());
        GenHandle* h = open_update(path, "user", facts);
        // The third page gets a web link and a note, adding two strings of its own, contents and
        // title, that need encrypting.
        overlay_links(h, facts.pages[2], {uri}, 0, {note("secret note (1)", "secret title")});
        wr_finish_update(h, 0, 0);
        ASSERT_EQ(1, gen_close(h));

        CommandResult check = qpdf_check(path, "user");
        EXPECT_EQ(0, check.status) << c.qpdf_args << "\n" << check.output;
        std::string urls = pdfinfo_urls(path, "user");
        EXPECT_TRUE(lists_url(urls, 3, uri)) << c.qpdf_args << "\n" << urls;
        EXPECT_TRUE(lists_url(urls, 3, "http://old.example/c")) << c.qpdf_args << "\n" << urls;
        std::vector<int64_t> annots = page_annots(path, facts.pages[2], "user");
        // The old link plus the two added: the web link and the note.
        ASSERT_EQ(3u, annots.size());
        std::string text = show_object(path, annots[2], "user");
        EXPECT_NE(std::string::npos, text.find("/Contents (secret note \\(1\\))")) << c.qpdf_args << "\n" << text;
        EXPECT_NE(std::string::npos, text.find("/T (secret title)")) << c.qpdf_args << "\n" << text;
        std::string bytes = read_file(path);
        // Every plain string that was added holds "secret" (the URL's host, the note's contents
        // and title), so none of it may appear unencrypted in the file's bytes.
        EXPECT_EQ(std::string::npos, bytes.find("secret")) << c.qpdf_args;
    }
}

}  // namespace
