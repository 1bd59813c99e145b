/*
 * Checks how a page's display duration and transition style reach the written PDF. The first test
 * sets both before each page, writes a document, finds each page object by its recorded number and
 * looks for the expected /Dur and /Trans text, then has qpdf and mutool read the file. The second
 * test calls trans_set_duration and trans_write_page_entry directly on a handle and checks that a
 * new document resets both settings.
 */
#include <gtest/gtest.h>

#include <limits>
#include <string>
#include <vector>

#include "pdfgen/handle.h"
#include "pdfgen/pages.h"
#include "pdfgen/params.h"
#include "pdfgen/trans.h"
#include "pdfgen/writer.h"
#include "support/fixtures.h"

namespace {

// The inputs for one page and the exact text expected in its page dictionary; an empty string
// means the key must not appear at all.
struct PageSettings {
    float duration;
    int transition;
    const char* dur;    // expected /Dur text, "" for none
    const char* trans;  // expected /Trans text, "" for none
};

// Zero and negative durations write no /Dur, and transition 0 writes no /Trans; durations print
// with six decimals, so 2.5 becomes 2.500000.
const PageSettings PAGES[] = {
    {0, 0, "", ""},
    {5, 2, "/Dur 5.000000 ", "/Trans <</S/Blinds>> "},
    {-1, 7, "", "/Trans <</S/R>> "},
    {2.5f, 1, "/Dur 2.500000 ", "/Trans <</S/Split>> "},
    {0.25f, 0, "/Dur 0.250000 ", ""},
};

// Finds the object header followed by a dictionary that opens with /Parent and returns the text up
// to endobj, or an empty string when no such object exists; with no later endobj, the rest of the
// file is returned.
std::string page_object(const std::string& file, int page_objnum) {
    std::string head = std::to_string(page_objnum) + " 0 obj ";
    size_t at = file.find(head + " <</Parent");
    if (at == std::string::npos) return std::string();
    return file.substr(at, file.find("endobj", at) - at);
}

// Each page carries the settings in force when it was written: the duration
// set through the "duration" parameter, the transition from the handle.
TEST(Transitions, PagesCarryTheSettingsInForce) {
    TempDir dir;
    std::string path = dir.file("show.pdf");
    GenHandle* h = gen_new_document(path.c_str(), 14);
    ASSERT_NE(nullptr, h);
    std::vector<int64_t> objnums;
    for (const PageSettings& p : PAGES) {
        param_set_value(h, "duration", p.duration);
        h->page.transition = p.transition;
        gen_begin_page(h, 100, 100, 0);
        // Read between begin and end page, taking the number stored at the index given by the
        // current page count.
        objnums.push_back(h->tables.page_objnums[size_t(h->tables.page_count)]);
        gen_end_page(h);
    }
    ASSERT_EQ(1, gen_close(h));
    CommandResult check = qpdf_check(path);
    EXPECT_EQ(0, check.status) << check.output;
    std::string file = read_file(path);
    for (size_t i = 0; i < objnums.size(); i++) {
        SCOPED_TRACE(i);
        std::string page = page_object(file, int(objnums[i]));
        ASSERT_FALSE(page.empty());
        // An empty expected string checks that the key is absent rather than matched.
        if (*PAGES[i].dur)
            EXPECT_NE(std::string::npos, page.find(PAGES[i].dur)) << page;
        else
            EXPECT_EQ(std::string::npos, page.find("/Dur")) << page;
        if (*PAGES[i].trans)
            EXPECT_NE(std::string::npos, page.find(PAGES[i].trans)) << page;
        else
            EXPECT_EQ(std::string::npos, page.find("/Trans")) << page;
    }
    // Another reader sees them too.
    std::string shown = run_command("mutool show " + shell_quote(path) + " " + std::to_string(objnums[1])).output;
    // objnums[1] belongs to the second row, with duration 5 and transition 2.
    EXPECT_NE(std::string::npos, shown.find("/Dur 5")) << shown;
    EXPECT_NE(std::string::npos, shown.find("/Blinds")) << shown;
}

TEST(Transitions, SettingsAreClearedForEachDocumentAndCheckedForNumbers) {
    GenHandle* h = gen_new();
    gen_init_document(h);
    // The infinite duration set next is refused, so the earlier 3 stays.
    trans_set_duration(h, 3);
    h->page.transition = 4;
    trans_set_duration(h, std::numeric_limits<float>::infinity());
    EXPECT_EQ(3, h->page.duration);
    std::string text;
    trans_write_page_entry(h, text);
    EXPECT_EQ("/Trans <</S/Wipe>> ", text);
    // Transition 8 has no entry, so nothing is written.
    h->page.transition = 8;
    text.clear();
    trans_write_page_entry(h, text);
    EXPECT_EQ("", text);
    wr_free_tables(h);
    // The tables are freed and the scope set back before a second gen_init_document, which must
    // return both settings to zero.
    gen_set_scope(h, SCOPE_OBJECT);
    gen_init_document(h);
    EXPECT_EQ(0, h->page.duration);
    EXPECT_EQ(0, h->page.transition);
    wr_free_tables(h);
    gen_set_scope(h, SCOPE_OBJECT);
    gen_delete(h);
}

}  // namespace
