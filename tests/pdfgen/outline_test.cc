/*
 * Checks outline (bookmark) writing three ways: external readers (qpdf JSON and mutool) must see
 * the titles, nesting, open/closed state and destination pages; the raw file bytes must hold the
 * expected /Count values and destination arrays; and outline_add must refuse bad parents, pages
 * and kinds. OutlineDocument builds one fixed three-page document that the first two tests share.
 * The first test writes it with no encryption, RC4 and AESV2 and reads it back with the user
 * password. Bookmarks are added after the pages so their destinations can point at pages that
 * already exist.
 */
#include <gtest/gtest.h>

#include <sstream>
#include <string>

#include "pdfgen/handle.h"
#include "pdfgen/outline.h"
#include "pdfgen/output.h"
#include "pdfgen/pages.h"
#include "pdfgen/security.h"
#include "pdfgen/writer.h"
#include "support/fixtures.h"

namespace {

// Passes the title as pointer plus explicit size. top defaults to 0 for the kinds that take no top
// coordinate.
int add(GenHandle* h, int parent, const std::string& title, int open, int kind, int page, int top = 0) {
    return outline_add(h, parent, title.data(), title.size(), open, kind, page, top);
}

// A document of three pages with an outline of two chapters: the first open
// with two sections, the second closed with three.
struct OutlineDocument {
    std::string long_title = std::string(5000, 'L') + " end";
    std::string odd_title = "Paren ( ) and \\ backslash";

    // Encryption is set before any page is begun. The three 200 by 200 pages exist before the
    // first bookmark, so destinations on pages 1 to 3 all resolve. Each add returns a handle that
    // later calls use as the parent.
    void write(const std::string& path, int crypt_mode) {
        GenHandle* h = gen_new_document(path.c_str(), 14);
        ASSERT_NE(nullptr, h);
        // The user password "user" is what the readers are given when this document is checked.
        if (crypt_mode != CRYPT_NONE) sec_set_encryption(h, crypt_mode, 0xFFFFFFFC, 16, "owner", "user");
        for (int i = 0; i < 3; i++) {
            gen_begin_page(h, 200, 200, 0);
            gen_end_page(h);
        }
        int one = add(h, 0, "Chapter 1", 1, OUTLINE_FIT, 1);
        add(h, one, "Section 1.1", 1, OUTLINE_XYZ, 2, 700);
        add(h, one, odd_title, 1, OUTLINE_FITH, 3);
        int two = add(h, 0, "Chapter 2", 0, OUTLINE_FITV, 3);
        add(h, two, "Section 2.1", 1, OUTLINE_FITB, 1);
        // An open child that has its own child gives the outline a third level, which the mutool
        // listing shows with three tabs.
        int nested = add(h, two, long_title, 1, OUTLINE_XYZ, 2, 0);
        // A top of 100000 comes out as null, the same as a top of 0; EntriesAreWrittenAsDesigned
        // expects "/XYZ null null 0" for both.
        add(h, nested, "Deep", 1, OUTLINE_XYZ, 3, 100000);
        ASSERT_EQ(1, gen_close(h));
    }
};

// Asks qpdf for only the outlines key. Only the output text is returned; the exit status is
// ignored, so a failure shows up as a missing title.
std::string outlines_json(const std::string& path, const std::string& password = "") {
    std::string cmd = "qpdf --json --json-key=outlines ";
    if (!password.empty()) cmd += "--password=" + shell_quote(password) + " ";
    return run_command(cmd + shell_quote(path)).output;
}

// The outline as qpdf lists it (each entry's destination before its kids,
// its title after them) and as mutool draws it (one line per entry, indented
// by depth, "+" before a closed entry with kids).
TEST(Outline, TitlesOrderNestingAndDestinationsAsReadersSeeThem) {
    TempDir dir;
    // Every mode rewrites the same file in the same TempDir, and each pass checks it
    // independently.
    for (int crypt_mode : {CRYPT_NONE, CRYPT_RC4, CRYPT_AESV2}) {
        SCOPED_TRACE(crypt_mode);
        OutlineDocument doc;
        std::string path = dir.file("outline.pdf");
        doc.write(path, crypt_mode);
        std::string password = crypt_mode == CRYPT_NONE ? "" : "user";
        CommandResult check = qpdf_check(path, password);
        EXPECT_EQ(0, check.status) << check.output;
        std::string json = outlines_json(path, password);
        size_t last = 0;
        // This is qpdf's order: children come before the parent's title, so Deep comes before
        // long_title. The doubled backslash is how JSON escapes the one backslash in odd_title.
        for (const std::string& title :
             {std::string("Section 1.1"), std::string("Paren ( ) and \\\\ backslash"), std::string("Chapter 1"),
              std::string("Section 2.1"), std::string("Deep"), doc.long_title, std::string("Chapter 2")}) {
            // Each search starts from the beginning of the JSON. The strictly growing positions
            // are what prove the order.
            size_t at = json.find("\"title\": \"" + title + "\"");
            ASSERT_NE(std::string::npos, at) << title.substr(0, 40) << "\n" << json.substr(0, 2000);
            EXPECT_GT(at, last) << title.substr(0, 40);
            last = at;
        }
        size_t pos = 0;
        // Destination pages in entry order: Chapter 1 on page 1, its sections on pages 2 and 3,
        // Chapter 2 on page 3, then Section 2.1, long_title and Deep on pages 1, 2 and 3.
        for (int page : {1, 2, 3, 3, 1, 2, 3}) {
            pos = json.find("\"destpageposfrom1\": ", pos);
            ASSERT_NE(std::string::npos, pos);
            // 20 is the length of the quoted key, colon and space, so stoi starts at the number.
            pos += 20;
            EXPECT_EQ(page, std::stoi(json.substr(pos))) << json.substr(pos - 200, 300);
        }
        std::string cmd =
            std::string("mutool show ") + (password.empty() ? "" : "-p user ") + shell_quote(path) + " outline";
        std::istringstream tree(run_command(cmd).output);
        // Only a prefix of each line is compared; for long_title the first four L's are enough. It
        // starts with "-" because it is open and has a child.
        const char* expected[] = {"-\t\"Chapter 1\"", "|\t\t\"Section 1.1\"", "|\t\t\"Paren ( ) and \\\\ backslash\"",
                                  "+\t\"Chapter 2\"", "|\t\t\"Section 2.1\"", "-\t\t\"LLLL",
                                  "|\t\t\t\"Deep\""};
        std::string line;
        for (const char* start : expected) {
            ASSERT_TRUE(std::getline(tree, line)) << start;
            EXPECT_EQ(0u, line.find(start)) << line.substr(0, 80);
        }
    }
}

// The entries as written: counts shown open and closed, the destination forms
// and the root without /Type.
TEST(Outline, EntriesAreWrittenAsDesigned) {
    TempDir dir;
    OutlineDocument doc;
    std::string path = dir.file("outline.pdf");
    doc.write(path, CRYPT_NONE);
    std::string file = read_file(path);
    // The root shows both chapters and the two sections of the open one.
    EXPECT_NE(std::string::npos, file.find(" <</Count 4 /First ")) << file;
    EXPECT_NE(std::string::npos, file.find("/Count 2  >> endobj")) << file;
    // Closed Chapter 2 stores the negative of what would show if it were opened: its two children
    // plus Deep under the open long_title, giving -3.
    EXPECT_NE(std::string::npos, file.find("/Count -3  >> endobj")) << file;
    // An XYZ destination writes null for left, the given top, and 0 for zoom.
    EXPECT_NE(std::string::npos, file.find("0 R /XYZ null 700 0] /Title(Section 1.1) ")) << file;
    EXPECT_NE(std::string::npos, file.find("0 R /XYZ null null 0] /Title(" + doc.long_title + ") ")) << file;
    EXPECT_NE(std::string::npos, file.find("0 R /XYZ null null 0] /Title(Deep) ")) << file;
    // The literal string escapes both parentheses and the backslash.
    EXPECT_NE(std::string::npos, file.find("0 R /FitH 2000] /Title(Paren \\( \\) and \\\\ backslash) ")) << file;
    EXPECT_NE(std::string::npos, file.find("0 R /FitV 0] /Title(Chapter 2) ")) << file;
    // FitB takes no operands, so the array closes right after the name.
    EXPECT_NE(std::string::npos, file.find("0 R /FitB]  /Title(Section 2.1) ")) << file;
    EXPECT_NE(std::string::npos, file.find("/Outlines ")) << file;
}

TEST(Outline, NoBookmarksWriteNoOutline) {
    TempDir dir;
    std::string path = dir.file("plain.pdf");
    GenHandle* h = gen_new_document(path.c_str(), 14);
    ASSERT_NE(nullptr, h);
    gen_begin_page(h, 100, 100, 0);
    gen_end_page(h);
    ASSERT_EQ(1, gen_close(h));
    // A document with pages but no bookmark has no /Outlines entry at all, and qpdf still accepts
    // it.
    EXPECT_EQ(std::string::npos, read_file(path).find("/Outlines"));
    EXPECT_EQ(0, qpdf_check(path).status);
}

// Refused bookmarks change nothing; a page the document never reached gives a
// bookmark without destination, not a reference to a page that is not there.
TEST(Outline, PagesAndParentsAreChecked) {
    TempDir dir;
    std::string path = dir.file("checked.pdf");
    GenHandle* h = gen_new_document(path.c_str(), 14);
    ASSERT_NE(nullptr, h);
    gen_begin_page(h, 100, 100, 0);
    gen_end_page(h);
    // Each refused call returns -1: parent 1 before any bookmark exists, page 0, kind 5, and
    // parent -1.
    EXPECT_EQ(-1, add(h, 1, "No parent yet", 1, OUTLINE_FIT, 1));
    EXPECT_EQ(-1, add(h, 0, "Page 0", 1, OUTLINE_FIT, 0));
    EXPECT_EQ(-1, add(h, 0, "Kind 5", 1, 5, 1));
    EXPECT_EQ(-1, add(h, -1, "Parent -1", 1, OUTLINE_FIT, 1));
    // outline_count is still 0, so the refused calls stored nothing.
    EXPECT_EQ(0, h->outline_count);
    // Page 9 is beyond the single page but still accepted. Handles count from 1 in order of
    // addition, so this bookmark is 1 and its child is 2.
    EXPECT_EQ(1, add(h, 0, "Beyond", 1, OUTLINE_FIT, 9));
    EXPECT_EQ(2, add(h, 1, "Child", 1, OUTLINE_FIT, 1));
    // Parent 3 does not exist yet, so the call is refused.
    EXPECT_EQ(-1, add(h, 3, "No such parent", 1, OUTLINE_FIT, 1));
    ASSERT_EQ(1, gen_close(h));
    std::string file = read_file(path);
    size_t beyond = file.find("/Title(Beyond) ");
    ASSERT_NE(std::string::npos, beyond) << file;
    // The search runs back from the title to the start of its object. Only the part before /Title
    // is checked for a /Dest key.
    size_t object = file.rfind(" obj ", beyond);
    EXPECT_EQ(std::string::npos, file.substr(object, beyond - object).find("/Dest")) << file.substr(object, 200);
    CommandResult check = qpdf_check(path);
    EXPECT_EQ(0, check.status) << check.output;
    EXPECT_NE(std::string::npos, outlines_json(path).find("\"title\": \"Child\""));
}

}  // namespace
