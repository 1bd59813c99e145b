/*
 * Tests the writer of incremental updates. A base file from the generator is read back for its
 * cross-reference facts, and then an update is appended: it registers every input object at its
 * offset, adds a content stream to page 1, rewrites that page and the catalog, and ends with a
 * section whose /Prev points back. Other tests fill the tables directly in memory by registering,
 * marking and claiming objects, then compare the text the section writer leaves in the output
 * buffer. Each handle goes gen_new, gen_init_document, table calls, then wr_free_tables, object
 * scope and gen_delete.
 */
#include <gtest/gtest.h>

#include <cstdio>
#include <regex>
#include <string>

#include "pdfgen/handle.h"
#include "pdfgen/info.h"
#include "pdfgen/output.h"
#include "pdfgen/pages.h"
#include "pdfgen/scanner.h"
#include "pdfgen/update.h"
#include "pdfgen/writer.h"
#include "support/fixtures.h"
#include "pdfgen/update_fixtures.h"

namespace {

// offsets holds -1 for free entries; root is the catalog's number taken from /Root.
struct XrefFacts {
    int64_t startxref = 0;
    std::vector<int64_t> offsets;  // index = object number
    int64_t root = 0;
};

// Reads the single cross-reference table of a file the generator wrote.
XrefFacts read_xref(const std::string& bytes) {
    XrefFacts f;
    size_t sx = bytes.rfind("startxref");
    // The table's offset is the first number after the last startxref.
    f.startxref = std::stoll(bytes.substr(bytes.find_first_of("0123456789", sx)));
    // Five characters skip "xref" and its single line-end byte to reach the subsection header.
    size_t pos = size_t(f.startxref) + 5;
    size_t end;
    std::string rest = bytes.substr(pos);
    int64_t first = wr_scan_number(rest, 0, &end);
    int64_t count = wr_scan_number(rest, end, &end);
    // Only a single subsection starting at object 0 is read.
    EXPECT_EQ(0, first);
    pos += end;
    f.offsets.resize(size_t(count), -1);
    // Entries start at object 0's free entry; each is 20 bytes, with its n or f at index 17, after
    // ten offset digits, a space, five generation digits and a space.
    pos = bytes.find("0000000000 65535 f", pos);
    for (int64_t i = 0; i < count; i++) {
        std::string entry = bytes.substr(pos + size_t(i) * 20, 20);
        f.offsets[size_t(i)] = entry[17] == 'n' ? std::stoll(entry.substr(0, 10)) : -1;
    }
    std::smatch m;
    // The first /Root reference in the file names the catalog.
    std::regex_search(bytes, m, std::regex("/Root (\\d+) 0 R"));
    f.root = std::stoll(m[1]);
    return f;
}

// Three pages, each with one blue square; gen_close must return 1.
void write_base(const std::string& path) {
    GenHandle* h = gen_new_document(path.c_str(), 14);
    for (int i = 0; i < 3; i++) {
        gen_begin_page(h, 300, 300, 0);
        out_puts(h, "0 0 1 rg 10 10 100 100 re f\n");
        gen_end_page(h);
    }
    ASSERT_EQ(1, gen_close(h));
}

// Appends an update that adds a content stream to page 1 and rewrites the catalog.
int write_update(const std::string& path, const XrefFacts& x, int64_t length) {
    GenHandle* h = gen_new();
    gen_init_document(h);
    FILE* f = fopen(path.c_str(), "r+b");
    // Returns -1 when the file cannot be reopened for update.
    if (!f) return -1;
    wr_open_update(h, f, path.c_str(), length);
    // New numbers follow the highest input object: a table of count + 1 entries makes objnum_base
    // count, so the update's first new object is count + 1.
    h->update.objnum_base = int64_t(x.offsets.size()) - 1;
    h->update.prev_xref = x.startxref;
    h->update.root_objnum = x.root;
    // Every input object is registered at its offset with generation 0, which lets sc_read_object
    // read it back below.
    for (size_t n = 1; n < x.offsets.size(); n++) wr_register_object(h, int64_t(n), x.offsets[n], 0, 0);
    EXPECT_TRUE(sc_read_object(h, x.root, &h->update.catalog_text));
    std::string pages_ref;
    ScDictEntry e;
    EXPECT_TRUE(sc_dict_find(h->update.catalog_text, sc_dict_start(h->update.catalog_text), "/Pages", &e));
    int64_t pages_root;
    sc_parse_ref(h->update.catalog_text, e.value_begin, &pages_root, nullptr);
    std::string tree;
    EXPECT_TRUE(sc_read_object(h, pages_root, &tree));
    EXPECT_TRUE(sc_dict_find(tree, sc_dict_start(tree), "/Kids", &e));
    int64_t page1;
    // The catalog's /Pages gives the page tree root, and the first reference in its /Kids is page
    // 1; value_begin + 1 steps past the opening bracket.
    sc_parse_ref(tree, e.value_begin + 1, &page1, nullptr);

    // wr_begin_object returns a number local to the update, so the page's reference to it adds
    // objnum_base.
    int64_t stream = wr_begin_object(h, 0);
    out_puts(h, " <</Length 25 >>  stream\r\n1 0 0 rg 50 50 20 20 re f\n\rendstream endobj ");
    std::string page;
    EXPECT_TRUE(sc_read_object(h, page1, &page));
    EXPECT_TRUE(sc_dict_find(page, sc_dict_start(page), "/Contents", &e));
    // /Contents is taken as an array: its brackets are stripped and the old references are put in
    // a new array with the new stream's reference after them.
    std::string old = page.substr(e.value_begin, e.value_end - e.value_begin);
    page.replace(e.value_begin, e.value_end - e.value_begin,
                 "[" + old.substr(1, old.size() - 2) + " " + std::to_string(h->update.objnum_base + stream) + " 0 R]");
    wr_rewrite_input_object(h, page1, page);
    // The catalog's offset is taken before it is written and is handed to wr_finish_update.
    int64_t root_offset = out_tell(h);
    wr_rewrite_catalog(h, pages_root);
    wr_finish_update(h, 0, root_offset);
    int result = gen_end_document(h);
    gen_delete(h);
    return result;
}

TEST(UpdateWriter, AppendsACheckedUpdateAfterUnchangedBytes) {
    TempDir dir;
    std::string path = dir.file("base.pdf");
    write_base(path);
    std::string before = read_file(path);
    XrefFacts x = read_xref(before);
    ASSERT_EQ(1, write_update(path, x, int64_t(before.size())));
    std::string after = read_file(path);
    ASSERT_GT(after.size(), before.size());
    // The input bytes must be left as they were, with the update only after them.
    EXPECT_EQ(before, after.substr(0, before.size()));
    CommandResult check = qpdf_check(path);
    EXPECT_EQ(0, check.status) << check.output;
    // The new trailer's /Prev names the base file's table offset.
    EXPECT_NE(std::string::npos, after.find("/Prev " + std::to_string(x.startxref) + " ", before.size()));
    std::string contents = run_command("mutool show " + shell_quote(path) + " pages/1/Contents").output;
    // Page 1's contents now hold two references, the old stream and the new one.
    EXPECT_EQ(2, int(std::count(contents.begin(), contents.end(), 'R'))) << contents;
    EXPECT_EQ("3", run_command("qpdf --show-npages " + shell_quote(path)).output.substr(0, 1));
    // The key of the time mark holds one letter per digit of the input's length.
    std::string tag = wr_format_length_tag(int64_t(before.size()));
    EXPECT_NE(std::string::npos, after.find("/Lambkin " + tag + " "));
    // The file ends in %%EOF followed by CR LF.
    EXPECT_EQ(after.size() - 7, after.rfind("%%EOF\r\n"));
}

TEST(UpdateWriter, SectionsListRewrittenObjectsOnceWithTheirGeneration) {
    GenHandle* h = gen_new();
    gen_init_document(h);
    wr_register_object(h, 7, 100, 2, 0);
    wr_register_object(h, 7, 555, 0, 0);  // first registration wins
    EXPECT_EQ(100, h->update.in_offsets[7]);
    wr_mark_rewritten(h, 7);
    // Marking an object twice keeps a single entry.
    wr_mark_rewritten(h, 7);
    EXPECT_EQ(1u, h->update.rewritten.size());
    // A number far past the current table grows the table to reach it.
    wr_register_object(h, 25000, 10, 0, 0);
    EXPECT_EQ(10, h->update.in_offsets[25000]);
    h->update.objnum_base = 30000;
    wr_register_object(h, 26000, 20, 0, 0);
    EXPECT_EQ(30001u, h->update.in_offsets.size()) << "the tables take every input object at once";
    h->out->flushed = 1000;
    // A generation of -1 keeps the registered generation 2, as the expected entry shows, while the
    // last argument makes the new offset 1200 replace the first one.
    wr_register_object(h, 7, 1200, -1, 1);
    wr_write_update_xref(h, 0, 0);
    std::string text(reinterpret_cast<char*>(h->out->base), size_t(h->out->cur - h->out->base));
    EXPECT_NE(std::string::npos, text.find("7 1\r0000001200 00002 n\r\r"));
    // The new objects' subsection starts at objnum_base + 1 and has no entries here, because no
    // new object was made.
    EXPECT_NE(std::string::npos, text.find("30001 0\rtrailer"));
    EXPECT_EQ(std::string::npos, text.find("/ID"));  // the input had none
    wr_free_tables(h);
    gen_set_scope(h, SCOPE_OBJECT);
    gen_delete(h);
}

// Fills the tables of a large update: `count` input objects rewritten at new
// offsets and as many new objects, then writes its cross-reference section.
void write_large_update_xref(GenHandle* h, int64_t count) {
    h->update.objnum_base = count;
    for (int64_t n = 1; n <= count; n++) wr_register_object(h, n, 100 * n, 0, 0);
    // Every odd object gets a new offset seven bytes past its input one, which puts it in the
    // section as rewritten.
    for (int64_t n = 1; n <= count; n += 2) wr_register_object(h, n, 100 * n + 7, -1, 1);
    // New objects record their offsets straight into the handle's table at the index wr_new_object
    // returns.
    for (int64_t n = 1; n <= count; n++) h->tables.obj_offsets[size_t(wr_new_object(h))] = 200 * n;
    wr_write_update_xref(h, 0, 0);
}

// A section of many thousand entries is written out in pieces as it grows:
// the file gets the very bytes that a section held whole in memory has.
TEST(UpdateWriter, LargeSectionWrittenInPiecesIsWhole) {
    const int64_t count = 30000;
    GenHandle* held = gen_new();
    gen_init_document(held);
    write_large_update_xref(held, count);
    const std::string whole(reinterpret_cast<char*>(held->out->base), size_t(held->out->cur - held->out->base));
    wr_free_tables(held);
    gen_set_scope(held, SCOPE_OBJECT);
    gen_delete(held);
    // The new objects' subsection starts at count + 1 and has count entries.
    ASSERT_NE(std::string::npos, whole.find(std::to_string(count + 1) + " " + std::to_string(count) + "\r"));

    TempDir dir;
    const std::string input = "%PDF-1.4\n";
    // This handle writes to a file, so the section is flushed in pieces as it grows, unlike the
    // first handle, which held it whole in memory.
    GenHandle* h = open_update_of(dir.file("large.pdf"), input);
    ASSERT_NE(h, nullptr);
    write_large_update_xref(h, count);
    gen_close(h);
    const std::string written = read_file(dir.file("large.pdf"));
    ASSERT_GE(written.size(), input.size() + whole.size());
    // Up to the trailer, whose time-mark key names the input's length.
    const size_t table = whole.find("trailer");
    ASSERT_NE(table, std::string::npos);
    // The written file is compared from just past the input for table bytes, against the start of
    // the in-memory section.
    EXPECT_TRUE(written.compare(input.size(), table, whole, 0, table) == 0);
}

TEST(UpdateWriter, MarkedNumbersWithoutANewOffsetKeepTheInputObject) {
    GenHandle* h = gen_new();
    gen_init_document(h);
    h->update.objnum_base = 20;
    wr_register_object(h, 7, 100, 0, 0);
    wr_mark_rewritten(h, 8);      // known to no table entry
    wr_mark_rewritten(h, 50000);  // beyond the table
    wr_register_object(h, 9, 400, 0, 1);
    wr_write_update_xref(h, 0, 0);
    std::string text(reinterpret_cast<char*>(h->out->base), size_t(h->out->cur - h->out->base));
    // Only object 9, registered with a new offset, gets an entry: 7 keeps its input object, 8 and
    // 50000 are marked but have no offset and are left out, and the new objects' subsection at 21
    // is empty.
    EXPECT_EQ("xref\r0 1\r0000000000 65535 f\r\r9 1\r0000000400 00000 n\r\r21 0\rtrailer",
              text.substr(0, text.find(" <<")));
    wr_free_tables(h);
    gen_set_scope(h, SCOPE_OBJECT);
    gen_delete(h);
}

TEST(UpdateWriter, LengthTagAndCatalogRewrite) {
    // A zero length gives an empty tag.
    EXPECT_EQ("", wr_format_length_tag(0));
    std::string tag = wr_format_length_tag(123456);
    // 123456 has six digits, and the tag is eight characters: an opening parenthesis, one letter
    // per digit taken from WR_LENGTH_TAG_LETTERS at the digit's value, and one character more.
    EXPECT_EQ(8u, tag.size());
    EXPECT_EQ(std::string("(") + WR_LENGTH_TAG_LETTERS[1] + WR_LENGTH_TAG_LETTERS[2], tag.substr(0, 3));

    GenHandle* h = gen_new();
    gen_init_document(h);
    struct Case {
        const char* in;
        const char* out;
    } cases[] = {
        {"1 0 obj <</Type /Catalog /Pages 3 0 R /Outlines 9 0 R>> endobj ",
         "1 0 obj <</Type /Catalog /Pages 42 0 R /Outlines 9 0 R>> endobj "},
        {"1 0 obj <</Type/Catalog/Pages 3 0 R>> endobj ", "1 0 obj <</Type/Catalog/Pages 42 0 R >> endobj "},
        // A /Pages key inside a nested dictionary is not the catalog's.
        {"1 0 obj <</A <</Pages 5 0 R>> /Pages 3 0 R>> endobj ",
         "1 0 obj <</A <</Pages 5 0 R>> /Pages 42 0 R >> endobj "},
        {"1 0 obj <</Type/Catalog>> endobj ", "1 0 obj <</Pages 42 0 R /Type/Catalog>> endobj "},
    };
    for (const Case& c : cases) {
        h->update.catalog_text = c.in;
        // Resetting cur drops the previous case's output, so only this rewrite is compared; the
        // cases show that an existing /Pages value is replaced and that a missing one is added
        // first after the opening brackets.
        h->out->cur = h->out->base;
        wr_rewrite_catalog(h, 42);
        EXPECT_EQ(c.out, std::string(reinterpret_cast<char*>(h->out->base), size_t(h->out->cur - h->out->base)));
    }
    wr_free_tables(h);
    gen_set_scope(h, SCOPE_OBJECT);
    gen_delete(h);
}

// An input object is written anew at most once in an update: a second write
// of the same number, by any path, is refused (nothing of it reaches the
// output) and fails the document with a reason that names the object.
TEST(UpdateWriter, AnInputObjectIsNeverWrittenTwiceInOneUpdate) {
    const struct {
        const char* name;
        int64_t second;  // the object the second write names
        void (*write)(GenHandle* h, int64_t objnum);
    } cases[] = {
        {"rewritten again", 7,
         [](GenHandle* h, int64_t n) { wr_rewrite_input_object(h, n, "7 0 obj <</Second true>> endobj"); }},
        {"registered again", 7,
         [](GenHandle* h, int64_t n) {
             // wr_register_object returns nonzero only when it accepts the registration, and only
             // then is the object text written, so a refused second registration leaves nothing in
             // the output.
             if (wr_register_object(h, n, out_tell(h), 0, 1) != 0) out_puts(h, "7 0 obj <</Second true>> endobj ");
         }},
        {"rewritten as the catalog", 7,
         [](GenHandle* h, int64_t n) {
             h->update.root_objnum = n;
             h->update.catalog_text = "7 0 obj <</Type /Catalog /Second true /Pages 3 0 R>> endobj ";
             wr_rewrite_catalog(h, 21);
         }},
        {"rewritten as the Info dictionary", 7,
         [](GenHandle* h, int64_t n) {
             // Pointing the Info dictionary at object 7 makes info_write_dict_update a second
             // write of that object.
             h->info.info_objnum = h->update.info_ref = n;
             info_write_dict_update(h);
         }},
        {"another object", 8,
         [](GenHandle* h, int64_t n) { wr_rewrite_input_object(h, n, "8 0 obj <</Second true>> endobj"); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        GenHandle* h = gen_new();
        gen_init_document(h);
        h->update.objnum_base = 20;
        h->out->flushed = 1000;
        wr_rewrite_input_object(h, 7, "7 0 obj <</First true>> endobj");
        // Only the cases naming object 7 again must fail; object 8 is a first write and must
        // succeed.
        const bool twice = c.second == 7;
        c.write(h, c.second);
        std::string text(reinterpret_cast<char*>(h->out->base), size_t(h->out->cur - h->out->base));
        size_t objects = 0;
        // Counts object headers in the buffer: one when the second write was refused, two when it
        // went through.
        for (size_t at = text.find(" 0 obj"); at != std::string::npos; at = text.find(" 0 obj", at + 1)) objects++;
        EXPECT_EQ(twice ? 1u : 2u, objects) << text;
        EXPECT_EQ(twice, gen_failed(h));
        EXPECT_EQ(twice, gen_failure_reason(h).find("object 7 ") != std::string::npos) << gen_failure_reason(h);
        // The update's own new objects are not input objects.
        EXPECT_TRUE(wr_claim_input_object(h, 21));
        EXPECT_TRUE(wr_claim_input_object(h, 21));
        wr_free_tables(h);
        gen_set_scope(h, SCOPE_OBJECT);
        gen_delete(h);
    }
}

TEST(UpdateWriter, ObjectNumbersNeedAHandle) {
    // Without a handle no number is given out, and the claim is refused.
    EXPECT_EQ(0, wr_new_object(nullptr));
    EXPECT_FALSE(wr_claim_input_object(nullptr, 7));
}

}  // namespace
