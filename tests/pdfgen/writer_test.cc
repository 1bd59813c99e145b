/*
 * Tests the PDF writer end to end: documents are built with gen_new_document, begun and ended
 * pages and gen_close, then checked byte by byte or through the qpdf, pdfinfo and mutool
 * command-line tools. Some tests replace file output with the in-memory write and seek callbacks,
 * or memory with caller allocators; these share file-level globals that each test resets first.
 * Lower-level routines such as wr_merge_procset, wr_dict_get_value and wr_fixed6 are driven on
 * hand-made text, some on handles opened as updates of a small input. Handles made by gen_new are
 * set up with gen_init_document and are torn down with wr_free_tables, gen_set_scope and
 * gen_delete, in that order.
 */
#include <gtest/gtest.h>

#include <climits>
#include <cmath>
#include <regex>
#include <set>
#include <string>

#include "pdfgen/handle.h"
#include "pdfgen/output.h"
#include "pdfgen/pages.h"
#include "pdfgen/security.h"
#include "pdfgen/update.h"
#include "pdfgen/writer.h"
#include "pdfgen/update_fixtures.h"
#include "support/fixtures.h"
#include "support/tool.h"

namespace {

// Writes a document of `pages` pages, each with a small drawing.
void write_document(const std::string& path, int pages, int compress_level) {
    // ASSERT macros in a void helper return only from the helper, so the calling test carries on
    // and its later checks fail too.
    GenHandle* h = gen_new_document(path.c_str(), 14);
    ASSERT_NE(nullptr, h);
    h->compress_level = compress_level;
    for (int i = 0; i < pages; i++) {
        // Widths cycle through 200..206 and heights through 300..304, so pages differ in size;
        // index 1 is 201 x 301, which the compression test expects as page 2.
        gen_begin_page(h, 200 + i % 7, 300 + i % 5, 0);
        // The rectangle width runs from 50 to 89, so the content streams of neighbouring pages
        // differ.
        out_printf(h, "0 0 1 rg 10 10 %d %d re f\n", 50 + i % 40, 60);
        gen_end_page(h);
    }
    // gen_close returns 1 on success; a failed write gives -1, as the full-disk test shows.
    ASSERT_EQ(1, gen_close(h));
}

// mutool's output keeps its trailing line break, so callers cut it at the first CR or LF.
std::string mutool_show(const std::string& path, const std::string& what) {
    return run_command("mutool show " + shell_quote(path) + " " + what).output;
}

// Counts references of generation 0 such as "12 0 R"; used here to count the entries of a Kids
// array.
int count_refs(const std::string& text) {
    std::regex ref("\\d+ 0 R");
    return int(std::distance(std::sregex_iterator(text.begin(), text.end(), ref), std::sregex_iterator()));
}

// One expected page-tree shape: total pages, kids under the root, and the Count of the root's
// first kid.
struct TreeCase {
    int pages;
    int root_kids;
    const char* first_kid_count;  // mutool path value of Kids/1/Count (mutool counts from 1), "" when kids are pages
};

TEST(DocumentWriter, BalancedPageTreesPassCheckers) {
    // The cases show up to ten entries per node: 10 pages sit under the root, 11 pages give two
    // kids with 10 in the first, 100 give ten kids, 101 give two with 100 in the first, and 1001
    // give two with 1000 in the first.
    const TreeCase cases[] = {
        {1, 1, ""}, {10, 10, ""}, {11, 2, "10"}, {100, 10, "10"}, {101, 2, "100"}, {1001, 2, "1000"},
    };
    TempDir dir;
    for (const TreeCase& c : cases) {
        std::string path = dir.file("tree" + std::to_string(c.pages) + ".pdf");
        // Compression level 6 is used so the trees are checked with compressed content streams.
        write_document(path, c.pages, 6);
        CommandResult check = qpdf_check(path);
        EXPECT_EQ(0, check.status) << c.pages << " pages: " << check.output;
        // Besides the exit status, the check must print no warning at all.
        EXPECT_EQ(std::string::npos, check.output.find("WARNING")) << check.output;
        CommandResult info = run_command("pdfinfo " + shell_quote(path));
        // pdfinfo pads the field name to a fixed column, so the exact spacing is part of the
        // match.
        EXPECT_NE(std::string::npos, info.output.find("Pages:           " + std::to_string(c.pages))) << info.output;
        // The root's Kids must hold exactly the expected number of references.
        EXPECT_EQ(c.root_kids, count_refs(mutool_show(path, "trailer/Root/Pages/Kids"))) << c.pages;
        // An empty first_kid_count means the root's kids are pages, which carry no Count to
        // compare.
        if (*c.first_kid_count) {
            std::string count = mutool_show(path, "trailer/Root/Pages/Kids/1/Count");
            // Only the first line of the output is compared, so the trailing line break does not
            // matter.
            EXPECT_EQ(std::string(c.first_kid_count), count.substr(0, count.find_first_of("\r\n"))) << c.pages;
        }
    }
}

TEST(DocumentWriter, CompressionOnAndOffRenderAndCheckClean) {
    TempDir dir;
    // Level 0 must write no FlateDecode filter and level 6 must write one; both files must check
    // clean, render and report their page sizes.
    for (int level : {0, 6}) {
        std::string path = dir.file("c" + std::to_string(level) + ".pdf");
        write_document(path, 3, level);
        EXPECT_EQ(0, qpdf_check(path).status);
        std::string bytes = read_file(path);
        EXPECT_EQ(level != 0, bytes.find("/FlateDecode") != std::string::npos);
        CommandResult draw =
            run_command("mutool draw -o " + shell_quote(dir.file("p%d.png")) + " " + shell_quote(path));
        EXPECT_EQ(0, draw.status);
        EXPECT_EQ(std::string::npos, draw.output.find("error")) << draw.output;
        std::string sizes = run_command("pdfinfo -f 1 -l 3 " + shell_quote(path)).output;
        EXPECT_NE(std::string::npos, sizes.find("Page    2 size:  201 x 301 pts")) << sizes;
    }
}

TEST(DocumentWriter, FixedFormatsOfHeaderXrefAndTrailer) {
    TempDir dir;
    std::string path = dir.file("one.pdf");
    write_document(path, 1, 0);
    std::string bytes = read_file(path);
    // The header must start at offset 0 and be ended by a line feed; the writer mixes line ends,
    // so the LF here, the CRLF after "stream" and the CRs of the xref are each matched exactly.
    EXPECT_EQ(0u, bytes.find(std::string("%PDF-1.4 ") + WR_HEADER_VALUE + "\n"));
    EXPECT_NE(std::string::npos, bytes.find(" stream\r\n"));
    EXPECT_NE(std::string::npos, bytes.find("xref\r0 "));
    // The first xref entry heads the free list with generation 65535.
    EXPECT_NE(std::string::npos, bytes.find("0000000000 65535 f\r\r"));
    std::smatch m;
    // Both halves of the trailer ID are 32 upper-case hex digits, and for a new document they must
    // be equal.
    ASSERT_TRUE(std::regex_search(bytes, m, std::regex("/ID\\[<([0-9A-F]{32})><([0-9A-F]{32})>\\] ")));
    EXPECT_EQ(m[1], m[2]);
    // "%%EOF\r\n" is 7 bytes and must be the very last thing in the file.
    EXPECT_EQ(bytes.size() - 7, bytes.rfind("%%EOF\r\n"));
}

TEST(DocumentWriter, DocumentWithoutPagesHasAnEmptyTree) {
    TempDir dir;
    std::string path = dir.file("empty.pdf");
    GenHandle* h = gen_new_document(path.c_str(), 14);
    ASSERT_NE(nullptr, h);
    EXPECT_EQ(1, gen_close(h));
    std::string bytes = read_file(path);
    // Closing with no pages still writes a Pages node with a zero Count and an empty Kids array.
    EXPECT_NE(std::string::npos, bytes.find("/Type /Pages /Count 0 /Kids[]"));
}

TEST(DocumentWriter, UnwrittenNumbersAreFreeEntries) {
    TempDir dir;
    std::string path = dir.file("free.pdf");
    GenHandle* h = gen_new_document(path.c_str(), 14);
    // This number is allocated but never written, so its xref entry must be a free entry of
    // generation 0 while the file still checks clean.
    wr_new_object(h);  // allocated, never written
    gen_begin_page(h, 100, 100, 0);
    gen_end_page(h);
    EXPECT_EQ(1, gen_close(h));
    std::string bytes = read_file(path);
    EXPECT_NE(std::string::npos, bytes.find("0000000000 00000 f\r\r"));
    EXPECT_EQ(0, qpdf_check(path).status);
}

TEST(DocumentWriter, VersionCodesOutsideTheTableWritePdf14) {
    TempDir dir;
    // 9 and 19 fall back to the 1.4 header while 17 is written as 1.7; each case overwrites the
    // same file.
    for (int code : {9, 19, 17}) {
        std::string path = dir.file("v.pdf");
        GenHandle* h = gen_new_document(path.c_str(), code);
        gen_begin_page(h, 100, 100, 0);
        gen_end_page(h);
        gen_close(h);
        EXPECT_EQ(0u, read_file(path).find(code == 17 ? "%PDF-1.7 " : "%PDF-1.4 ")) << code;
    }
}

TEST(DocumentWriter, UnopenableFileGivesNoHandle) {
    // A path whose folder does not exist makes gen_new_document return null instead of a handle.
    EXPECT_EQ(nullptr, gen_new_document("/nonexistent-folder/x.pdf", 14));
}

TEST(DocumentWriter, FullDiskIsReportedAsFailure) {
    // /dev/full lets the open succeed but fails every write with no space left, so the failure has
    // to surface from gen_close as -1.
    if (!file_exists("/dev/full")) GTEST_SKIP();
    GenHandle* h = gen_new_document("/dev/full", 14);
    ASSERT_NE(nullptr, h);
    gen_begin_page(h, 100, 100, 0);
    gen_end_page(h);
    EXPECT_EQ(-1, gen_close(h));
}

TEST(DocumentWriter, EndingOutOfSequenceKeepsTheDocumentWhole) {
    TempDir dir;
    // A page left open is ended with the document: the eleventh page needs a second leaf.
    std::string open_page = dir.file("open.pdf");
    GenHandle* h = gen_new_document(open_page.c_str(), 14);
    for (int i = 0; i < 11; i++) {
        gen_begin_page(h, 100, 100, 0);
        out_puts(h, "0 0 1 rg 10 10 50 50 re f\n");
        // Page index 10 is never ended here, so gen_close must end it before finishing the tree.
        if (i < 10) gen_end_page(h);
    }
    EXPECT_EQ(1, gen_close(h));
    CommandResult check = qpdf_check(open_page);
    EXPECT_EQ(0, check.status) << check.output;
    // The first two characters hold the page count, without the line break.
    EXPECT_EQ("11", run_command("qpdf --show-npages " + shell_quote(open_page)).output.substr(0, 2));

    // A second end finds no document and writes nothing more.
    std::string twice = dir.file("twice.pdf");
    h = gen_new_document(twice.c_str(), 14);
    gen_begin_page(h, 100, 100, 0);
    gen_end_page(h);
    // Ending the document returns 1; the second end and the close after it return -1.
    EXPECT_EQ(1, gen_end_document(h));
    std::string written = read_file(twice);
    EXPECT_EQ(-1, gen_end_document(h));
    EXPECT_EQ(-1, gen_close(h));
    // Comparing the whole file shows that nothing was appended after the first end.
    EXPECT_EQ(written, read_file(twice));

    // A page begun while another is open ends that one first; the second of
    // them is the eleventh page.
    std::string begun = dir.file("begun.pdf");
    h = gen_new_document(begun.c_str(), 14);
    for (int i = 0; i < 9; i++) {
        gen_begin_page(h, 100, 100, 0);
        gen_end_page(h);
    }
    gen_begin_page(h, 100, 100, 0);
    out_puts(h, "0 0 1 rg 10 10 50 50 re f\n");
    gen_begin_page(h, 100, 100, 0);
    gen_end_page(h);
    gen_begin_page(h, 100, 100, 0);
    gen_end_page(h);
    EXPECT_EQ(1, gen_close(h));
    check = qpdf_check(begun);
    EXPECT_EQ(0, check.status) << check.output;
    // Nine ended pages, the open tenth, the eleventh whose begin ended it, and one more make 12.
    EXPECT_EQ("12", run_command("qpdf --show-npages " + shell_quote(begun)).output.substr(0, 2));
}

// A file kept in memory through the write and seek callbacks.
struct MemoryFile {
    // Grows as writes pass its end; a write after a seek back overwrites bytes in place.
    std::string bytes;
    // Where the next write lands; moved only by writes and successful seeks.
    size_t pos = 0;
};
// Global because the callbacks receive only the handle; each test resets it before use.
MemoryFile g_file;

size_t memory_write(GenHandle*, const void* data, size_t count) {
    // Extends the buffer only when the write would run past its end, so replace() then overwrites
    // count bytes at pos, as when the header is rewritten after a seek to 0.
    if (g_file.bytes.size() < g_file.pos + count) g_file.bytes.resize(g_file.pos + count);
    g_file.bytes.replace(g_file.pos, count, static_cast<const char*>(data), count);
    g_file.pos += count;
    // Every write is reported as complete.
    return count;
}

// Only whence 0 with a non-negative offset succeeds and returns 1; any other request returns 0 as
// a failure.
int memory_seek(GenHandle*, int64_t offset, int whence) {
    if (whence != 0 || offset < 0) return 0;
    g_file.pos = size_t(offset);
    return 1;
}

// Refuses every seek, so the writer cannot go back to rewrite the header.
int failing_seek(GenHandle*, int64_t, int) { return 0; }

TEST(DocumentWriter, HeaderIsRewrittenThroughTheSeekCallback) {
    for (bool seek_works : {true, false}) {
        // Reset on each pass so the second pass starts from an empty file.
        g_file = MemoryFile();
        // A null path gives a handle with no file; the callbacks set next receive the output.
        GenHandle* h = gen_new_document(nullptr, 14);
        h->file.write_proc = memory_write;
        h->file.seek_proc = seek_works ? memory_seek : failing_seek;
        gen_begin_page(h, 100, 100, 0);
        // Raising compat after the page began makes the writer seek back and rewrite the header as
        // 1.5; when the seek fails the header stays 1.4 and close returns -1, yet the file is
        // still ended.
        h->compat = 15;
        gen_end_page(h);
        EXPECT_EQ(seek_works ? 1 : -1, gen_close(h));
        EXPECT_EQ(0u, g_file.bytes.find(seek_works ? "%PDF-1.5 " : "%PDF-1.4 "));
        EXPECT_EQ(g_file.bytes.size() - 7, g_file.bytes.rfind("%%EOF\r\n")) << "nothing after the end";
    }
}

// After gen_end_document the same handle starts a second document with a null path, whose bytes
// stay in the handle's output buffer between base and cur.
TEST(DocumentWriter, HandleReusedForAnInMemoryDocument) {
    TempDir dir;
    GenHandle* h = gen_new_document(dir.file("first.pdf").c_str(), 14);
    gen_begin_page(h, 100, 100, 0);
    gen_end_page(h);
    ASSERT_EQ(1, gen_end_document(h));
    ASSERT_EQ(1, gen_begin_document(h, nullptr));
    gen_begin_page(h, 100, 100, 0);
    gen_end_page(h);
    EXPECT_EQ(1, gen_end_document(h));
    std::string memory(reinterpret_cast<char*>(h->out->base), size_t(h->out->cur - h->out->base));
    EXPECT_EQ(0u, memory.find("%PDF-1.4 "));
    EXPECT_EQ(memory.size() - 7, memory.rfind("%%EOF\r\n"));
    gen_delete(h);
}

TEST(DocumentWriter, CatalogStringsAreEncryptedWithTheDocument) {
    TempDir dir;
    // The URI base contains parentheses, which must come out escaped as \( and \) in the catalog
    // string qpdf shows after decrypting with the user password.
    for (int mode : {CRYPT_NONE, CRYPT_RC4, CRYPT_AESV2}) {
        std::string path = dir.file("uri" + std::to_string(mode) + ".pdf");
        GenHandle* h = gen_new_document(path.c_str(), 14);
        if (mode != CRYPT_NONE) sec_set_encryption(h, mode, 0, 16, "owner", "user");
        h->catalog.uri_base = "https://example.org/base (1)/";
        gen_begin_page(h, 100, 100, 0);
        gen_end_page(h);
        ASSERT_EQ(1, gen_close(h));
        EXPECT_EQ(0, qpdf_check(path, "user").status) << mode;
        std::string base = run_command("qpdf --password=user --decrypt --qdf " + shell_quote(path) + " -").output;
        EXPECT_NE(std::string::npos, base.find("/Base (https://example.org/base \\(1\\)/)")) << mode << base;
    }
}

TEST(DocumentWriter, EncryptedDocumentWithoutIdentifierGetsOne) {
    TempDir dir;
    std::string path = dir.file("id.pdf");
    GenHandle* h = gen_new_document(path.c_str(), 14);
    // The encryption is set from a caller's key rather than passwords; the writer must still give
    // the document an ID whose first half is not 32 zero digits.
    const uint8_t key[16] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16};
    ASSERT_TRUE(sec_use_input_key(h, CRYPT_RC4, key, 16, 16, 0));
    gen_begin_page(h, 100, 100, 0);
    gen_end_page(h);
    ASSERT_EQ(1, gen_close(h));
    std::string bytes = read_file(path);
    std::smatch m;
    ASSERT_TRUE(std::regex_search(bytes, m, std::regex("/ID\\[<([0-9A-F]{32})><([0-9A-F]{32})>\\] ")));
    EXPECT_NE(std::string(32, '0'), m[1].str());
}

TEST(DocumentWriter, CallerCatalogGetsThePageTreeInItsDictionary) {
    TempDir dir;
    // The second opening puts a comment holding << before the real dictionary, so the page tree
    // must go into the dictionary after the comment.
    for (const char* opening : {"<<", "%<< not the dictionary\r<<"}) {
        std::string path = dir.file("caller.pdf");
        GenHandle* h = gen_new_document(path.c_str(), 14);
        gen_begin_page(h, 100, 100, 0);
        gen_end_page(h);
        // The caller's catalog text must use this fresh object number in its obj header.
        int64_t catalog = wr_new_object(h);
        h->catalog.caller_catalog =
            std::to_string(catalog) + " 0 obj " + opening + "/Type /Catalog /PageLayout /OneColumn>> endobj ";
        ASSERT_EQ(1, gen_close(h));
        CommandResult check = qpdf_check(path);
        EXPECT_EQ(0, check.status) << opening << check.output;
        // The caller's /OneColumn entry must survive in the root the trailer points to.
        EXPECT_NE(std::string::npos,
                  run_command("mutool show " + shell_quote(path) + " trailer/Root").output.find("/OneColumn"));
    }
}

TEST(DocumentWriter, OffsetsBeyondTenDigitsFailTheDocument) {
    // WR_MAX_XREF_OFFSET must still fit the ten-digit offset field of the xref; one more must fail
    // the document.
    for (int64_t offset : {WR_MAX_XREF_OFFSET, WR_MAX_XREF_OFFSET + 1}) {
        GenHandle* h = gen_new_document(nullptr, 14);
        gen_begin_page(h, 100, 100, 0);
        gen_end_page(h);
        // Planting the offset of the first page's content stream makes the final xref have to
        // write it.
        h->tables.obj_offsets[size_t(h->page.page_streams[0])] = offset;
        EXPECT_EQ(offset > WR_MAX_XREF_OFFSET ? -1 : 1, gen_end_document(h)) << offset;
        gen_delete(h);

        // The same entries in the section of an update.
        h = gen_new();
        gen_init_document(h);
        wr_register_object(h, 3, offset, 0, 1);
        wr_write_update_xref(h, 0, 0);
        // gen_failed must report a failure for the oversized offset only.
        EXPECT_EQ(offset > WR_MAX_XREF_OFFSET, gen_failed(h)) << offset;
        wr_free_tables(h);
        gen_set_scope(h, SCOPE_OBJECT);
        gen_delete(h);
    }
}

TEST(DocumentWriter, EndingAPageThatIsNotOpenWritesNothing) {
    TempDir dir;
    std::string path = dir.file("one.pdf");
    GenHandle* h = gen_new_document(path.c_str(), 14);
    // Ending with no page open must be a no-op, as must the second end after the page.
    gen_end_page(h);
    gen_begin_page(h, 100, 100, 0);
    out_puts(h, "0 0 1 rg 10 10 50 50 re f\n");
    gen_end_page(h);
    gen_end_page(h);
    ASSERT_EQ(1, gen_close(h));
    EXPECT_EQ(0, qpdf_check(path).status) << qpdf_check(path).output;
    EXPECT_EQ(1, pdf_page_count(path));
    EXPECT_EQ("1", mutool_show(path, "trailer/Root/Pages/Count").substr(0, 1));
    // Every object of the file is written once: no second copy of the page.
    std::string bytes = read_file(path);
    // Records every object number that has a header; a number seen twice means an object was
    // written twice.
    std::regex header("(\\d+) \\d+ obj");
    std::set<std::string> seen;
    for (std::sregex_iterator it(bytes.begin(), bytes.end(), header), end; it != end; ++it)
        EXPECT_TRUE(seen.insert((*it)[1]).second) << "object " << (*it)[1] << " is written twice";
}

// Blocks of the caller's allocator are counted, so that a free routine the
// caller left out cannot be mistaken for one that ran.
int g_caller_blocks = 0;
// Each block adds one to the count; a size of 0 asks calloc for one byte so a usable block comes
// back.
void* caller_alloc(GenHandle*, size_t size, const char*) {
    g_caller_blocks++;
    return calloc(1, size ? size : 1);
}
// Resizing leaves the count alone, since the block stays with the caller's allocator.
void* caller_realloc(GenHandle*, void* block, size_t size, const char*) { return realloc(block, size ? size : 1); }
void caller_free(GenHandle*, void* block) {
    // A null block is not counted, matching free(nullptr) doing nothing.
    if (block) g_caller_blocks--;
    free(block);
}

TEST(DocumentWriter, AnIncompleteSetOfAllocatorsFallsBackToTheDefaults) {
    TempDir dir;
    struct Case {
        GenAllocProc alloc;
        GenReallocProc realloc;
        GenFreeProc free;
        bool defaults;
    } cases[] = {
        {caller_alloc, nullptr, nullptr, true},
        {caller_alloc, caller_realloc, nullptr, true},
        {caller_alloc, nullptr, caller_free, true},
        {caller_alloc, caller_realloc, caller_free, false},
    };
    int n = 0;
    for (const Case& c : cases) {
        g_caller_blocks = 0;
        std::string path = dir.file("alloc" + std::to_string(n++) + ".pdf");
        GenHandle* h = gen_create(nullptr, c.alloc, c.realloc, c.free, nullptr);
        ASSERT_NE(nullptr, h);
        // Only the full set of three routines is taken; with any left out, the handle uses
        // gen_default_alloc.
        EXPECT_EQ(c.defaults, h->alloc_proc == gen_default_alloc) << n;
        ASSERT_EQ(1, gen_begin_document(h, path.c_str()));
        for (int i = 0; i < 30; i++) {
            gen_begin_page(h, 100, 100, 0);
            gen_end_page(h);
        }
        ASSERT_EQ(1, gen_close(h));
        // Whichever allocators were chosen, every block taken from caller_alloc must have been
        // returned through caller_free by the close.
        EXPECT_EQ(0, g_caller_blocks) << "every block of the caller's allocator went back to it";
        EXPECT_EQ(0, qpdf_check(path).status) << qpdf_check(path).output;
        EXPECT_EQ(30, pdf_page_count(path));
    }
}

TEST(Pages, BoxesUseSixDecimalsAndProcsetMerges) {
    TempDir dir;
    std::string path = dir.file("boxes.pdf");
    GenHandle* h = gen_new_document(path.c_str(), 14);
    // A 595 x 842 page with a crop box of 10 10 500.5 800 and rotation 90; each box number must be
    // printed with six decimals.
    gen_begin_page(h, 595, 842, 0);
    h->page.crop_box[0] = 10;
    h->page.crop_box[1] = 10;
    h->page.crop_box[2] = 500.5;
    h->page.crop_box[3] = 800;
    h->page.page_rotate = 90;
    gen_end_page(h);
    gen_close(h);
    std::string bytes = read_file(path);
    EXPECT_NE(std::string::npos, bytes.find("/MediaBox[0 0 595.000000 842.000000] "));
    EXPECT_NE(std::string::npos, bytes.find("/CropBox[10.000000 10.000000 500.500000 800.000000] "));
    EXPECT_NE(std::string::npos, bytes.find("/Rotate 90 "));
    EXPECT_EQ(0, qpdf_check(path).status);
}

TEST(Pages, SidesOutsideEveryLimitStayDefined) {
    struct Case {
        double value;
        const char* printed;
        int truncated;
    } cases[] = {
        {612, "612.000000", 612},  {-1.5, "-1.500000", -1},    {NAN, "0.000000", 0},
        {1e300, nullptr, INT_MAX}, {-1e300, nullptr, INT_MIN},
    };
    for (const Case& c : cases) {
        std::string printed = wr_fixed6(c.value);
        if (c.printed) {
            EXPECT_EQ(c.printed, printed);
        } else {
            // All 301 integer digits and six decimals, as the runtime's "%f" prints them.
            EXPECT_EQ(301u + 7 + (c.value < 0), printed.size());
            EXPECT_EQ(".000000", printed.substr(printed.size() - 7));
        }
        GenHandle* h = gen_new_document(nullptr, 14);
        gen_begin_page(h, c.value, 100, 0);
        // place_width holds the side truncated toward zero, so -1.5 becomes -1.
        EXPECT_EQ(c.truncated, h->page.place_width) << c.value;
        gen_end_page(h);
        gen_end_document(h);
        gen_delete(h);
    }
}

// Compression is off so the stream text can be read from the buffer; with content_state set as the
// test sets it, ending the page must close the BT with ET before endstream.
TEST(Pages, OpenTextObjectIsClosedWithItsStream) {
    GenHandle* h = gen_new_document(nullptr, 14);
    h->compress_level = 0;
    gen_begin_page(h, 100, 100, 0);
    out_puts(h, "BT ");
    h->page.content_state = 3;
    gen_end_page(h);
    std::string memory(reinterpret_cast<char*>(h->out->base), size_t(h->out->cur - h->out->base));
    EXPECT_NE(std::string::npos, memory.find(" stream\r\nBT ET \rendstream "));
    gen_end_document(h);
    gen_delete(h);
}

TEST(Pages, ProcsetHeldInAnObjectOfItsOwnIsWrittenOnceWhenANameIsMissing) {
    TempDir dir;
    std::string path = dir.file("in.pdf");
    // In object 5, /ImageC follows a % and so lies in a comment up to the line end; only /PDF and
    // /Text count as present.
    std::string body = "%PDF-1.4\n5 0 obj [/PDF % /ImageC\n/Text] endobj\n";
    GenHandle* h = open_update_of(path, body);
    ASSERT_NE(nullptr, h);
    h->update.objnum_base = 5;
    wr_register_object(h, 5, 9, 0, 0);
    std::string resources = "<</ProcSet 5 0 R>>";
    // The first merge asks only for Text, which the array already holds.
    h->page.procset = PROCSET_TEXT;
    wr_merge_procset(h, resources);
    // Pages sharing the object each merge into the one copy of the update.
    for (int page = 0; page < 3; page++) {
        h->page.procset = PROCSET_TEXT | PROCSET_IMAGEC;
        wr_merge_procset(h, resources);
    }
    // The resources keep their reference; the missing name goes into the referenced object
    // instead.
    EXPECT_EQ("<</ProcSet 5 0 R>>", resources);
    EXPECT_TRUE(h->update.rewritten.empty()) << "written at the update's end";
    // Nothing has reached the output before wr_write_procset_objects runs.
    EXPECT_EQ(h->out->cur, h->out->base);
    wr_write_procset_objects(h);
    EXPECT_EQ(1u, h->update.rewritten.size());
    // The object starts a line of its own, after the input's last byte.
    EXPECT_EQ(int64_t(body.size()) + 1, h->update.in_offsets[5]);
    std::string written(reinterpret_cast<char*>(h->out->base), size_t(h->out->cur - h->out->base));
    // /ImageC is added once after /Text despite three merges, and the commented line is kept as it
    // was.
    EXPECT_EQ("\r5 0 obj [/PDF % /ImageC\n/Text/ImageC] endobj ", written);
    // Empties the output buffer before the document is ended.
    h->out->cur = h->out->base;
    gen_end_document(h);
    gen_delete(h);
}

TEST(Pages, DictValuesAreCopiedOrReadThroughTheirReference) {
    TempDir dir;
    std::string path = dir.file("in.pdf");
    std::string body = "%PDF-1.4\n7 0 obj <</F1 2 0 R /T (>>)>> endobj\n";
    GenHandle* h = open_update_of(path, body);
    ASSERT_NE(nullptr, h);
    wr_register_object(h, 7, 9, 0, 0);
    // The dictionary mixes a reference, a nested dictionary whose string holds >>, nested arrays,
    // a name value and a reference to an object the input lacks.
    std::string dict = "<</Font 7 0 R /XObject <</I1 3 0 R /S (>>)>> /ProcSet [/PDF [/Text]] /Bad /Name /Gone 9 0 R>>";
    struct Case {
        const char* key;
        int result;
        std::string value;
    } cases[] = {
        {"/Font", 1, "7 0 obj <</F1 2 0 R /T (>>)>> endobj"},
        {"/XObject", 1, "<</I1 3 0 R /S (>>)>>"},
        {"/ProcSet", 1, "[/PDF [/Text]]"},
        {"/I1", 0, "untouched"},  // not at the dictionary's own level
        {"/Pattern", 0, "untouched"},
        {"/Bad", -1, "untouched"},
        {"/Gone", -1, "untouched"},  // no such object in the input
    };
    for (const Case& c : cases) {
        std::string out = "untouched";
        // 1 copies the value, or reads the referenced object whole; 0 means the key is not at the
        // dictionary's own level; -1 means the value cannot be used; out changes only on 1.
        EXPECT_EQ(c.result, wr_dict_get_value(h, dict, &out, c.key)) << c.key;
        EXPECT_EQ(c.value, out) << c.key;
    }
    std::string out;
    // The text may also be a whole object with its obj header; the lookup goes into its
    // dictionary.
    EXPECT_EQ(1, wr_dict_get_value(h, "12 0 obj <</Annots [1 0 R]>> endobj", &out, "/Annots"));
    EXPECT_EQ("[1 0 R]", out);
    gen_end_document(h);
    gen_delete(h);
}

TEST(Pages, ProcsetMergeIntoResourceTexts) {
    GenHandle* h = gen_new();
    gen_init_document(h);
    // Both ImageC and Text are wanted; missing names are appended ImageC first, then Text, so the
    // outputs show which names were found.
    h->page.procset = PROCSET_IMAGEC | PROCSET_TEXT;
    struct Case {
        std::string in, out;
    } cases[] = {
        {"<</Font 5 0 R>>", "<</ProcSet[/PDF /ImageC/Text] /Font 5 0 R>>"},
        {"<</ProcSet[/PDF/Text]/Font<</F1 2 0 R>>>>", "<</ProcSet[/PDF/Text/ImageC]/Font<</F1 2 0 R>>>>"},
        {"<</ProcSet /PDF>>", "<</ProcSet [/PDF/ImageC/Text ]>>"},
        // A name inside a string is not a procedure set.
        {"<</ProcSet[/PDF (/Text)]>>", "<</ProcSet[/PDF (/Text)/ImageC/Text]>>"},
        // Nor is a name of a nested value; the single name of the value counts.
        {"<</ProcSet[/PDF [/Text] <</ImageC 1>>]>>", "<</ProcSet[/PDF [/Text] <</ImageC 1>>/ImageC/Text]>>"},
        {"<</ProcSet /Text>>", "<</ProcSet [/Text/ImageC ]>>"},
    };
    // A dictionary without ProcSet gets a new array with /PDF in front of its other keys; an
    // existing array gets the missing names before its ']'; a single name becomes an array of that
    // name, the missing names and a space.
    for (Case& c : cases) {
        std::string text = c.in;
        wr_merge_procset(h, text);
        EXPECT_EQ(c.out, text);
    }
    // Teardown of a handle made by gen_new: tables freed, scope set, then deleted.
    wr_free_tables(h);
    gen_set_scope(h, SCOPE_OBJECT);
    gen_delete(h);
}

}  // namespace
