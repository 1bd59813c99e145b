// The object copier on small hand-written files: what a page import and a
// catalog copy take along, what they leave out, and how they treat damaged
// references and long chains.
#include <gtest/gtest.h>

#include "pdfgen/handle.h"
#include "pdfgen/info.h"
#include "pdfgen/writer.h"
#include "stamping/copier.h"
#include "stamping/reader/reader_document.h"
#include "stamping/rewrite.h"
#include "stamping/reader_fixtures.h"
#include "support/fixtures.h"
#include "support/tool.h"

using reader_fixtures::buildPdf;
using stamping::ObjectRef;
using stamping::ReaderDocument;
using stamping::ReaderObject;

namespace {

// The 18 in /Length covers the 17 drawing characters and the newline that follows them; several
// fixtures use this as a page's /Contents, and the encrypted-copy test searches for its drawing
// text.
const char kContent[] = "<< /Length 18 >>\nstream\n0 0 m 100 100 l S\nendstream";

// Opens a fixture file written from objects.
class Source {
public:
    // The fixture objects are written by buildPdf with object i holding the i-th string, as every
    // "n 0 R" in these tests assumes; the file opens with no passwords, and a failed open is
    // recorded while the test goes on.
    Source(const reader_fixtures::TempDir& dir, const std::vector<std::string>& objects,
           const std::string& trailer = "") {
        path_ = dir.write("source.pdf", buildPdf(objects, trailer));
        EXPECT_EQ(doc_.open(path_, std::nullopt, std::nullopt), stamping::OpenStatus::ok);
    }
    // The opened document lives as long as the Source, so pages imported from it stay readable for
    // the whole test.
    const ReaderDocument& doc() const { return doc_; }
    const std::string& path() const { return path_; }

private:
    std::string path_;
    ReaderDocument doc_;
};

// A new document that takes copied pages; `set` chooses the copier options.
class Target {
public:
    // The handle is made on construction; the destructor closes it only when finish() has not
    // already done so, since finish() clears h_.
    explicit Target(const std::string& path) : path_(path), h_(gen_new_document(path.c_str(), 14)) {}
    ~Target() {
        if (h_) gen_close(h_);
    }
    GenHandle* h() { return h_; }
    // Pages are numbered from 1, and every page of doc is imported in order, so the output keeps
    // the source's page order.
    void importPages(const ReaderDocument& doc) {
        for (int i = 1; i <= doc.pageCount(); i++) EXPECT_TRUE(ovl_import_page(h_, doc, i));
    }
    // Closes the document and opens what was written.
    const ReaderDocument& finish() {
        // A close returning 1 is the success the test expects; clearing h_ afterwards keeps the
        // destructor from closing a second time.
        EXPECT_EQ(gen_close(h_), 1);
        h_ = nullptr;
        // The written file is opened into a member, so the returned reference stays valid as long
        // as the Target.
        EXPECT_EQ(written_.open(path_, std::nullopt, std::nullopt), stamping::OpenStatus::ok);
        return written_;
    }

private:
    std::string path_;
    GenHandle* h_;
    ReaderDocument written_;
};

// The page's info holds its reference, and the dictionary is fetched through it; page() is
// dereferenced unchecked, so the page must exist.
ReaderObject page_dict(const ReaderDocument& doc, int page) { return doc.fetch(doc.page(page)->ref); }

// How many objects of the file are dictionaries of the given /Type.
int objects_of_type(const ReaderDocument& doc, const std::string& type) {
    // Tries every object number from 1 to the highest with generation 0 and counts the
    // dictionaries whose /Type is that name; numbers with no object add nothing.
    int count = 0;
    for (int n = 1; n <= doc.highestObjectNumber(); n++) {
        const ReaderObject o = doc.fetch(n, 0);
        const ReaderObject* t = o.find("Type");
        if (t && t->isName(type)) count++;
    }
    return count;
}

// Both pages name font 5 and contents 7; each source object is copied once, so both /F1 entries
// refer to one object, the file holds one Font and one FontDescriptor, and both pages share one
// /Contents.
TEST(Copier, PagesSharingAFontGetOneCopyOfIt) {
    reader_fixtures::TempDir dir;
    Source source(dir, {"<< /Type /Catalog /Pages 2 0 R >>",
                        "<< /Type /Pages /Kids [3 0 R 4 0 R] /Count 2 /MediaBox [0 0 200 200] >>",
                        "<< /Type /Page /Parent 2 0 R /Contents 7 0 R /Resources << /Font << /F1 5 0 R >> >> >>",
                        "<< /Type /Page /Parent 2 0 R /Contents 7 0 R /Resources << /Font << /F1 5 0 R >> >> >>",
                        "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica /FontDescriptor 6 0 R >>",
                        "<< /Type /FontDescriptor /FontName /Helvetica /Flags 32 >>", kContent});
    Target target(dir.path() + "/out.pdf");
    target.importPages(source.doc());
    const ReaderDocument& out = target.finish();
    ASSERT_EQ(out.pageCount(), 2);
    const ReaderObject f1 = *out.lookup(out.lookup(page_dict(out, 1), "Resources"), "Font").find("F1");
    const ReaderObject f2 = *out.lookup(out.lookup(page_dict(out, 2), "Resources"), "Font").find("F1");
    ASSERT_TRUE(f1.isRef());
    EXPECT_EQ(f1.ref(), f2.ref());
    EXPECT_EQ(objects_of_type(out, "Font"), 1);
    EXPECT_EQ(objects_of_type(out, "FontDescriptor"), 1);
    EXPECT_EQ(page_dict(out, 1).find("Contents")->ref(), page_dict(out, 2).find("Contents")->ref());
    EXPECT_EQ(qpdf_check(dir.path() + "/out.pdf").status, 0);
}

// The copier's sources and options last one document: a second document of
// the same handle copies the same pages anew and starts with every option off
// (so its page holds no /Annots).
TEST(Copier, OneHandleCopiesIntoTwoDocumentsInARow) {
    // Two pages, only the first with a link annotation, both drawing the same contents object.
    reader_fixtures::TempDir dir;
    Source source(dir, {"<< /Type /Catalog /Pages 2 0 R >>",
                        "<< /Type /Pages /Kids [3 0 R 4 0 R] /Count 2 /MediaBox [0 0 200 200] >>",
                        "<< /Type /Page /Parent 2 0 R /Contents 5 0 R /Annots [6 0 R] >>",
                        "<< /Type /Page /Parent 2 0 R /Contents 5 0 R >>", kContent,
                        "<< /Type /Annot /Subtype /Link /Rect [0 0 10 10] /Border [0 0 0] >>"});
    const std::string first = dir.path() + "/first.pdf", second = dir.path() + "/second.pdf";
    GenHandle* h = gen_new_document(first.c_str(), 14);
    ASSERT_NE(h, nullptr);
    // Options and the source are set directly on the copier state, with the source index taken
    // from ovl_register_source, before the first document imports anything.
    h->copier.copy_annots = true;
    h->copier.source_index = ovl_register_source(h, source.path(), 1);
    h->copier.source_registered = true;
    for (int page = 1; page <= 2; page++) EXPECT_TRUE(ovl_import_page(h, source.doc(), page));
    ASSERT_EQ(gen_end_document(h), 1);
    // After gen_end_document, gen_begin_document starts the second file on the same handle; the
    // imports that follow copy the same source pages anew, with copy_annots off again.
    ASSERT_EQ(gen_begin_document(h, second.c_str()), 1);
    for (int page = 1; page <= 2; page++) EXPECT_TRUE(ovl_import_page(h, source.doc(), page));
    ASSERT_EQ(gen_end_document(h), 1);
    // The handle is released with gen_delete here because both documents have already been ended.
    gen_delete(h);
    for (const std::string& path : {first, second}) {
        EXPECT_EQ(qpdf_check(path).status, 0) << path;
        EXPECT_EQ(pdf_page_count(path), 2) << path;
    }
    ReaderDocument a, b;
    ASSERT_EQ(a.open(first, std::nullopt, std::nullopt), stamping::OpenStatus::ok);
    ASSERT_EQ(b.open(second, std::nullopt, std::nullopt), stamping::OpenStatus::ok);
    // In the first file the annotation reference resolves to a dictionary, so the link was copied,
    // not left pointing at nothing.
    EXPECT_TRUE(a.resolve(a.lookup(page_dict(a, 1), "Annots").items().at(0)).isDict());
    EXPECT_FALSE(page_dict(b, 1).find("Annots"));
}

// The two options are ints set to 0 or 1; the two flags are the annotations expected on the copied
// page.
struct AnnotCase {
    int copy_annots, copy_acroform;
    bool link_copied, widget_copied;
};

class CopierAnnots : public ::testing::TestWithParam<AnnotCase> {};

// The page's /Annots lists exactly the annotations copied, whether the page
// holds the array or refers to an array object; none copied, no /Annots.
TEST_P(CopierAnnots, AnnotationsFollowTheOptionsAndTheArrayListsOnlyTheCopied) {
    // Per the four rows, the link follows copy_annots alone and the widget follows copy_acroform
    // alone, whatever the other option says.
    const AnnotCase c = GetParam();
    // The page's /Annots is either the array itself or a reference to object 6, which holds the
    // same array.
    for (const char* annots_entry : {"[4 0 R 5 0 R]", "6 0 R"}) {
        SCOPED_TRACE(annots_entry);
        reader_fixtures::TempDir dir;
        Source source(
            dir, {"<< /Type /Catalog /Pages 2 0 R >>", "<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
                  std::string("<< /Type /Page /Parent 2 0 R /MediaBox [0 0 200 200] /Annots ") + annots_entry + " >>",
                  "<< /Type /Annot /Subtype /Link /Rect [0 0 10 10] /Border [0 0 0] >>",
                  "<< /Type /Annot /Subtype /Widget /FT /Tx /T (f) /Rect [0 0 10 10] /P 3 0 R >>", "[4 0 R 5 0 R]"});
        Target target(dir.path() + "/out.pdf");
        target.h()->copier.copy_annots = c.copy_annots;
        target.h()->copier.copy_acroform = c.copy_acroform;
        target.importPages(source.doc());
        const ReaderDocument& out = target.finish();
        std::vector<std::string> subtypes;
        for (const ReaderObject& item : out.lookup(page_dict(out, 1), "Annots").items())
            subtypes.push_back(out.lookup(out.resolve(item), "Subtype").text());
        std::vector<std::string> expected;
        if (c.link_copied) expected.push_back("Link");
        if (c.widget_copied) expected.push_back("Widget");
        EXPECT_EQ(subtypes, expected);
        // With nothing copied the page must lack the /Annots key altogether, not hold an empty
        // array.
        EXPECT_EQ(page_dict(out, 1).find("Annots") != nullptr, !expected.empty());
        EXPECT_EQ(qpdf_check(dir.path() + "/out.pdf").status, 0);
    }
}

INSTANTIATE_TEST_SUITE_P(Options, CopierAnnots,
                         ::testing::Values(AnnotCase{1, 1, true, true}, AnnotCase{1, 0, true, false},
                                           AnnotCase{0, 1, false, true}, AnnotCase{0, 0, false, false}));

// Bead 4 refers to thread 5, to itself as next and previous, and to page 3, and thread 5 is listed
// by the catalog's /Threads; with copy_threads 0 the page's /B is dropped, with 1 it keeps one
// bead whose /P resolves to the copied page.
TEST(Copier, BeadsAreCopiedOnlyWithThreads) {
    for (int threads : {0, 1}) {
        reader_fixtures::TempDir dir;
        Source source(dir, {"<< /Type /Catalog /Pages 2 0 R /Threads [5 0 R] >>",
                            "<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
                            "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 200 200] /B [4 0 R] >>",
                            "<< /Type /Bead /T 5 0 R /N 4 0 R /V 4 0 R /P 3 0 R /R [0 0 10 10] >>",
                            "<< /Type /Thread /F 4 0 R >>"});
        Target target(dir.path() + "/out.pdf");
        target.h()->copier.copy_threads = threads;
        target.importPages(source.doc());
        const ReaderDocument& out = target.finish();
        EXPECT_EQ(page_dict(out, 1).find("B") != nullptr, threads == 1) << "threads " << threads;
        if (threads) {
            const ReaderObject beads = out.lookup(page_dict(out, 1), "B");
            ASSERT_EQ(beads.items().size(), 1u);
            const ReaderObject bead = out.resolve(beads.items()[0]);
            ASSERT_TRUE(bead.isDict());
            EXPECT_EQ(out.resolve(*bead.find("P")).find("Type")->text(), "Page");
        }
    }
}

// Pages reach each other through links; a page without /Type is still a page.
TEST(Copier, LinkedPagesAreCopiedAsPagesOnly) {
    // Pages 3 and 4 lack /Type, and each page's link has a /Dest naming the other page.
    reader_fixtures::TempDir dir;
    Source source(dir, {"<< /Type /Catalog /Pages 2 0 R >>",
                        "<< /Type /Pages /Kids [3 0 R 4 0 R] /Count 2 /MediaBox [0 0 200 200] >>",
                        "<< /Parent 2 0 R /Resources << >> /Annots [5 0 R] >>",
                        "<< /Parent 2 0 R /Resources << >> /Annots [6 0 R] >>",
                        "<< /Type /Annot /Subtype /Link /Rect [0 0 10 10] /Dest [4 0 R /Fit] >>",
                        "<< /Type /Annot /Subtype /Link /Rect [0 0 10 10] /Dest [3 0 R /Fit] >>"});
    Target target(dir.path() + "/out.pdf");
    // Turns on the copier's options so that links and their destinations are copied too.
    ovl_copy_everything(target.h());
    target.importPages(source.doc());
    const ReaderDocument& out = target.finish();
    ASSERT_EQ(out.pageCount(), 2);
    for (int page = 1; page <= 2; page++) {
        const ReaderObject link = out.resolve(out.lookup(page_dict(out, page), "Annots").items()[0]);
        const ReaderObject dest = out.lookup(link, "Dest");
        ASSERT_TRUE(dest.isArray()) << "page " << page;
        // A destination must still name a page of the output: page 1's link points to page 2 and
        // page 2's to page 1, hence 3 - page.
        EXPECT_EQ(out.pageNumberOf(dest.items()[0].ref()), 3 - page);
    }
    // qpdf warns of the missing /Type in both.
    EXPECT_EQ(qpdf_check(dir.path() + "/out.pdf").status, qpdf_check(source.path()).status);
}

// The page inherits MediaBox, Rotate and Resources from node 2 and CropBox from node 4; the copy
// must write them onto the page itself, and its /Parent must be a Pages node of the output.
TEST(Copier, PageCarriesItsInheritedAttributes) {
    reader_fixtures::TempDir dir;
    // The root 2 holds the box, rotation and resources; 4 below it the crop box; 3 is the page.
    Source fixed(dir, {"<< /Type /Catalog /Pages 2 0 R >>",
                       "<< /Type /Pages /Kids [4 0 R] /Count 1 /MediaBox [0 0 300 400] /Rotate 90 "
                       "/Resources << /Font << /F1 5 0 R >> >> >>",
                       "<< /Type /Page /Parent 4 0 R /Contents 6 0 R >>",
                       "<< /Type /Pages /Kids [3 0 R] /Count 1 /Parent 2 0 R /CropBox [10 20 290 380] >>",
                       "<< /Type /Font /Subtype /Type1 /BaseFont /Courier >>", kContent});
    Target target(dir.path() + "/out.pdf");
    target.importPages(fixed.doc());
    const ReaderDocument& out = target.finish();
    const ReaderObject page = page_dict(out, 1);
    ASSERT_TRUE(page.find("MediaBox"));
    ASSERT_TRUE(page.find("CropBox"));
    EXPECT_EQ(page.find("Rotate")->intValue(), 90);
    EXPECT_TRUE(out.lookup(out.lookup(page, "Resources"), "Font").find("F1"));
    const stamping::PageInfo info = *out.page(1);
    EXPECT_EQ(info.rotation, 90);
    EXPECT_EQ(info.mediaBox.x2, 300);
    EXPECT_EQ(info.cropBox.x1, 10);
    EXPECT_EQ(info.cropBox.y2, 380);
    EXPECT_EQ(out.lookup(page, "Parent").find("Type")->text(), "Pages");
}

// Readers pass attributes down the tree that lists a page; its /Parent may
// be missing or name another node, which must not lose them.
TEST(Copier, PageTakesWhatTheListingTreePassesDown) {
    // Object 7 is an empty Pages node with its own box, rotation 180 and font F2; whether the page
    // names no parent or names 7, its attributes must come from the nodes 2 and 4 that list it in
    // /Kids.
    const struct {
        const char* name;
        const char* page;
    } cases[] = {
        {"no /Parent", "<< /Type /Page /Contents 6 0 R >>"},
        {"a /Parent that is another node", "<< /Type /Page /Parent 7 0 R /Contents 6 0 R >>"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        reader_fixtures::TempDir dir;
        Source source(dir, {"<< /Type /Catalog /Pages 2 0 R >>",
                            "<< /Type /Pages /Kids [4 0 R] /Count 1 /MediaBox [0 0 300 400] /Rotate 90 "
                            "/Resources << /Font << /F1 5 0 R >> >> >>",
                            c.page, "<< /Type /Pages /Kids [3 0 R] /Count 1 /Parent 2 0 R /CropBox [10 20 290 380] >>",
                            "<< /Type /Font /Subtype /Type1 /BaseFont /Courier >>", kContent,
                            "<< /Type /Pages /Kids [] /Count 0 /MediaBox [0 0 50 50] /Rotate 180 "
                            "/Resources << /Font << /F2 5 0 R >> >> >>"});
        // The reader itself already takes rotation from the listing tree, so `before` checks the
        // source before the copy is tested.
        const stamping::PageInfo before = *source.doc().page(1);
        ASSERT_EQ(before.rotation, 90);
        Target target(dir.path() + "/out.pdf");
        target.importPages(source.doc());
        const ReaderDocument& out = target.finish();
        const stamping::PageInfo after = *out.page(1);
        EXPECT_EQ(after.rotation, 90);
        EXPECT_EQ(after.mediaBox.x2, 300);
        EXPECT_EQ(after.mediaBox.y2, 400);
        EXPECT_TRUE(after.hasCropBox);
        EXPECT_EQ(after.cropBox.x1, 10);
        EXPECT_EQ(after.cropBox.y2, 380);
        const ReaderObject fonts = out.lookup(out.pageResources(1), "Font");
        EXPECT_TRUE(fonts.find("F1"));
        EXPECT_FALSE(fonts.find("F2"));
    }
}

// A trailer whose /Size claims a million entries the file does not hold:
// the reader's table has them all, but the copy's work and its map go by the
// objects the table lists.
TEST(Copier, ATrailerSizeOfAMillionSizesNothingByItsClaim) {
    // buildPdf writes "/Size 5 " (entries 0 to 4) for four objects; its 8 characters are replaced,
    // so the trailer claims 1048576 entries.
    reader_fixtures::TempDir dir;
    std::string pdf = buildPdf({"<< /Type /Catalog /Pages 2 0 R >>", "<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
                                "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 200 200] /Contents 4 0 R >>", kContent});
    const size_t size = pdf.find("/Size 5 ");
    ASSERT_NE(size, std::string::npos);
    pdf.replace(size, 8, "/Size 1048576 ");
    ReaderDocument doc;
    ASSERT_EQ(doc.open(dir.write("source.pdf", pdf), std::nullopt, std::nullopt), stamping::OpenStatus::ok);
    // The reader's table reaches the claimed size, 1048576 - 1 = 1048575, while only objects 1 to
    // 4 are listed.
    EXPECT_GE(doc.highestObjectNumber(), 1048575);
    EXPECT_EQ(doc.listedObjectNumbers(), (std::vector<int>{1, 2, 3, 4}));
    Target target(dir.path() + "/out.pdf");
    target.importPages(doc);
    // Target registers no source itself, so this reads the one the imports used; a map of at most
    // 5 entries shows it was sized by the listed objects, not by the claim.
    const CopySource& copy = target.h()->copier.sources.at(size_t(target.h()->copier.source_index));
    EXPECT_LE(copy.map.size(), 5u);
    const ReaderDocument& out = target.finish();
    EXPECT_EQ(out.pageCount(), 1);
    EXPECT_LT(out.highestObjectNumber(), 20);
}

// /A names an object number far beyond the file, /B names object 4 with generation 7 where the
// file's object 4 has generation 0, and /C names object 0; /Extra is the one reference to a real
// object.
TEST(Copier, ReferencesToNoObjectBecomeFreeNumbersAndTheMapStaysBounded) {
    reader_fixtures::TempDir dir;
    Source source(dir, {"<< /Type /Catalog /Pages 2 0 R >>", "<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
                        "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 200 200] "
                        "/Resources << /XObject << /A 2000000000 0 R /B 4 7 R /C 0 0 R >> >> /Extra 4 0 R >>",
                        "<< /Kept true >>"});
    Target target(dir.path() + "/out.pdf");
    target.importPages(source.doc());
    const CopySource& copy = target.h()->copier.sources.at(size_t(target.h()->copier.source_index));
    // Even with a reference to number 2000000000, the map stays within the source's highest object
    // number plus one.
    EXPECT_LE(copy.map.size(), size_t(source.doc().highestObjectNumber()) + 1);
    const ReaderDocument& out = target.finish();
    const ReaderObject page = page_dict(out, 1);
    const ReaderObject xobjects = out.lookup(out.lookup(page, "Resources"), "XObject");
    // The unreadable "0 0 R" is left out; the others point at nothing.
    EXPECT_FALSE(xobjects.find("C"));
    for (const char* key : {"A", "B"}) {
        ASSERT_TRUE(xobjects.find(key)) << key;
        EXPECT_TRUE(out.resolve(*xobjects.find(key)).isNone()) << key;
    }
    EXPECT_TRUE(out.lookup(page, "Extra").find("Kept")->boolValue());
    EXPECT_EQ(qpdf_check(dir.path() + "/out.pdf").status, 0);
}

// An outline chain far longer than a call stack could follow recursively.
TEST(Copier, LongOutlineChainIsCopiedWhole) {
    // Items are numbered 5 to 4 + items and chained by /Prev and /Next, so /Last is 50004.
    const int items = 50000;
    std::vector<std::string> objects = {"<< /Type /Catalog /Pages 2 0 R /Outlines 4 0 R >>",
                                        "<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
                                        "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 200 200] >>",
                                        "<< /Type /Outlines /First 5 0 R /Last " + std::to_string(4 + items) +
                                            " 0 R /Count " + std::to_string(items) + " >>"};
    for (int i = 0; i < items; i++) {
        const int n = 5 + i;
        std::string item = "<< /Title (item " + std::to_string(i) + ") /Parent 4 0 R /Dest [3 0 R /Fit]";
        if (i > 0) item += " /Prev " + std::to_string(n - 1) + " 0 R";
        if (i + 1 < items) item += " /Next " + std::to_string(n + 1) + " 0 R";
        objects.push_back(item + " >>");
    }
    reader_fixtures::TempDir dir;
    Source source(dir, objects);
    Target target(dir.path() + "/out.pdf");
    ovl_copy_everything(target.h());
    target.importPages(source.doc());
    ovl_copy_document_info(target.h(), source.doc());
    const ReaderDocument& out = target.finish();
    ReaderObject item = out.lookup(out.lookup(out.fetch(out.catalogRef()), "Outlines"), "First");
    int count = 0;
    // The walk stops after items + 1 steps, so a chain that loops cannot hang the test.
    for (; item.isDict() && count <= items; item = out.lookup(item, "Next")) count++;
    EXPECT_EQ(count, items);
}

// The trailer's /Info names object 7 while six objects are written.
TEST(Copier, OptionalCatalogEntriesStayBehindWhenTheirOptionIsOff) {
    reader_fixtures::TempDir dir;
    Source source(dir,
                  {"<< /Type /Catalog /Pages 2 0 R /Outlines 4 0 R /PageLabels 6 0 R >>",
                   "<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
                   "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 200 200] >>",
                   "<< /Type /Outlines /First 5 0 R /Last 5 0 R /Count 1 >>",
                   "<< /Title (only) /Parent 4 0 R /Dest [3 0 R /Fit] >>", "<< /Nums [0 << /S /r >>] >>"},
                  "/Info 7 0 R");
    Target target(dir.path() + "/out.pdf");
    target.importPages(source.doc());
    ovl_copy_document_info(target.h(), source.doc());
    const ReaderDocument& out = target.finish();
    const ReaderObject catalog = out.fetch(out.catalogRef());
    EXPECT_FALSE(catalog.find("Outlines"));
    EXPECT_TRUE(out.lookup(catalog, "PageLabels").find("Nums"));
    EXPECT_EQ(out.pageCount(), 1);
    EXPECT_EQ(qpdf_check(dir.path() + "/out.pdf").status, 0);
}

// Every reference of the file names an object the file holds.
void expect_no_reference_to_nothing(const ReaderDocument& out, const std::string& label) {
    // Every object that is not free is fetched, with its own generation when stored uncompressed
    // and 0 when compressed, and walked with an explicit stack; each reference found must name an
    // entry that is not free.
    for (int n = 1; n <= out.highestObjectNumber(); n++) {
        const stamping::XrefEntry entry = out.xrefEntry(n);
        if (entry.type == stamping::XrefEntryType::free) continue;
        const ReaderObject object = out.fetch(n, entry.type == stamping::XrefEntryType::uncompressed ? entry.gen : 0);
        // The pointers point into `object` and its items and entries, which stay unchanged while
        // the walk runs.
        std::vector<const ReaderObject*> stack{&object};
        while (!stack.empty()) {
            const ReaderObject* o = stack.back();
            stack.pop_back();
            if (o->isRef()) {
                EXPECT_NE(out.xrefEntry(o->ref().num).type, stamping::XrefEntryType::free)
                    << label << ": object " << n << " refers to " << o->ref().num;
            } else if (o->isArray()) {
                for (const ReaderObject& item : o->items()) stack.push_back(&item);
            } else if (o->isDict() || o->isStream()) {
                for (const stamping::DictEntry& e : o->entries()) stack.push_back(&e.value);
            }
        }
    }
}

// What an option leaves out leaves no reference behind, neither in the
// catalog (entries written in place included) nor on the page; what it takes
// along is copied whole.
TEST(Copier, OptionsLeaveNoReferenceToWhatTheyLeaveOut) {
    // A minimal XMP packet, kept as the body of the metadata stream object.
    const std::string xml = "<x:xmpmeta xmlns:x='adobe:ns:meta/'/>";
    // The catalog holds each optional entry, with /AcroForm written in place listing widget 8; the
    // page's /Annots is object 11 listing widget 8 and link 12, its /B holds bead 7, and struct
    // element 13 points back at the page.
    const std::vector<std::string> objects = {
        "<< /Type /Catalog /Pages 2 0 R /Outlines 4 0 R /Threads [6 0 R] /AcroForm << /Fields [8 0 R] >> "
        "/Metadata 9 0 R /ViewerPreferences << /HideToolbar true >> /StructTreeRoot 10 0 R >>",
        "<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
        "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 200 200] /Annots 11 0 R /B [7 0 R] /StructParents 0 >>",
        "<< /Type /Outlines /First 5 0 R /Last 5 0 R /Count 1 >>",
        "<< /Title (only) /Parent 4 0 R /Dest [3 0 R /Fit] >>",
        "<< /Type /Thread /F 7 0 R >>",
        "<< /Type /Bead /T 6 0 R /N 7 0 R /V 7 0 R /P 3 0 R /R [0 0 10 10] >>",
        "<< /Type /Annot /Subtype /Widget /FT /Tx /T (f) /Rect [0 0 10 10] /P 3 0 R >>",
        "<< /Type /Metadata /Subtype /XML /Length " + std::to_string(xml.size()) + " >>\nstream\n" + xml +
            "\nendstream",
        "<< /Type /StructTreeRoot /K 13 0 R >>",
        "[8 0 R 12 0 R]",
        "<< /Type /Annot /Subtype /Link /Rect [20 20 40 40] /Border [0 0 0] >>",
        "<< /Type /StructElem /S /Document /P 10 0 R /Pg 3 0 R >>"};
    // Member pointers let one loop set each copier option from its row.
    const struct {
        const char* key;
        bool CopierState::*option;
    } options[] = {
        {"Outlines", &CopierState::copy_outlines},
        {"Threads", &CopierState::copy_threads},
        {"AcroForm", &CopierState::copy_acroform},
        {"Metadata", &CopierState::copy_metadata},
        {"ViewerPreferences", &CopierState::copy_viewerprefs},
        {"StructTreeRoot", &CopierState::copy_structtree},
        {"Annots", &CopierState::copy_annots},
    };
    // Every option off, every option on, and each one on alone.
    std::vector<std::vector<bool>> settings = {std::vector<bool>(7, false), std::vector<bool>(7, true)};
    // Nine settings in all: every option off, every option on, and each of the seven on alone.
    for (size_t k = 0; k < 7; k++) {
        settings.push_back(std::vector<bool>(7, false));
        settings.back()[k] = true;
    }
    for (const std::vector<bool>& on : settings) {
        std::string label;
        for (size_t k = 0; k < 7; k++)
            if (on[k]) label += std::string(options[k].key) + " ";
        SCOPED_TRACE("on: " + label);
        reader_fixtures::TempDir dir;
        Source source(dir, objects);
        Target target(dir.path() + "/out.pdf");
        // The options are set before any page is imported.
        for (size_t k = 0; k < 7; k++) target.h()->copier.*options[k].option = on[k];
        target.importPages(source.doc());
        ovl_copy_document_info(target.h(), source.doc());
        const ReaderDocument& out = target.finish();
        const ReaderObject catalog = out.fetch(out.catalogRef());
        // The first six keys are catalog entries; /Annots, the seventh, lives only on the page and
        // is checked below.
        for (size_t k = 0; k < 6; k++) EXPECT_EQ(catalog.find(options[k].key) != nullptr, on[k]) << options[k].key;
        // The page keeps /B only with Threads on, and keeps /Annots when AcroForm brings the
        // widget or Annots brings the link.
        EXPECT_EQ(page_dict(out, 1).find("B") != nullptr, on[1]);
        EXPECT_EQ(page_dict(out, 1).find("Annots") != nullptr, on[2] || on[6]);
        expect_no_reference_to_nothing(out, label);
        const std::string path = dir.path() + "/out.pdf";
        EXPECT_EQ(qpdf_check(path).status, 0) << qpdf_check(path).output;
        // stderr goes into the captured output and stdout to /dev/null, so the output holds only
        // pdfinfo's complaints and must be empty.
        const CommandResult info = run_command("pdfinfo " + shell_quote(path) + " 2>&1 >/dev/null");
        EXPECT_EQ(info.output, "") << info.output;
    }
}

TEST(Copier, InfoEntriesFillWhatTheNewDocumentLeavesUnset) {
    reader_fixtures::TempDir dir;
    // The source's /Title is a literal string with escaped parentheses, /Author a hex string, and
    // /Custom an entry outside the usual ones.
    Source source(dir,
                  {"<< /Type /Catalog /Pages 2 0 R >>", "<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
                   "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 200 200] >>",
                   "<< /Title (A \\(title\\)) /Author <feff00e9> /Subject (input) /Custom (kept) >>"},
                  "/Info 4 0 R");
    Target target(dir.path() + "/out.pdf");
    target.importPages(source.doc());
    // Subject is set on the new document before the copy, so the source's "input" must not replace
    // "own".
    info_set(target.h(), INFO_SUBJECT, "own", 3, InfoForm::Plain);
    ovl_copy_document_info(target.h(), source.doc());
    const ReaderDocument& out = target.finish();
    EXPECT_EQ(out.infoText("Subject").value_or(""), "own");
    EXPECT_EQ(out.infoText("Title").value_or(""), "A (title)");
    // The hex /Author must read back as this one byte of text.
    EXPECT_EQ(out.infoText("Author").value_or(""), "\xe9");
    EXPECT_EQ(out.infoText("Custom").value_or(""), "kept");
}

// Only the header is changed, 8 bytes of "%PDF-1.x": 1.6 stays, 1.9 and 2.0 are capped at 1.7, and
// 1.2 comes out as 1.4.
TEST(Copier, VersionRisesToTheSourcesWithinOnePointSeven) {
    for (const auto& [header, expected] : std::vector<std::pair<std::string, std::string>>{
             {"%PDF-1.6", "%PDF-1.6"}, {"%PDF-1.9", "%PDF-1.7"}, {"%PDF-2.0", "%PDF-1.7"}, {"%PDF-1.2", "%PDF-1.4"}}) {
        reader_fixtures::TempDir dir;
        std::string pdf = buildPdf({"<< /Type /Catalog /Pages 2 0 R >>", "<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
                                    "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 200 200] >>"});
        pdf.replace(0, 8, header);
        const std::string path = dir.write("source.pdf", pdf);
        ReaderDocument doc;
        ASSERT_EQ(doc.open(path, std::nullopt, std::nullopt), stamping::OpenStatus::ok);
        // ovl_rewrite_into returns a Failure whose reason() explains any failure.
        const stamping::Failure rewritten = ovl_rewrite_into(doc, dir.path() + "/out.pdf");
        ASSERT_FALSE(rewritten.failed()) << rewritten.reason();
        EXPECT_EQ(read_file(dir.path() + "/out.pdf").substr(0, 8), expected) << header;
    }
}

// Metadata that an encrypted file keeps in clear stays in clear; the other
// streams are decrypted and encrypted again for their new numbers.
TEST(Copier, ClearMetadataStaysClearInAnEncryptedCopy) {
    reader_fixtures::TempDir dir;
    const std::string xml = "<x:xmpmeta xmlns:x='adobe:ns:meta/'>clear-metadata-marker</x:xmpmeta>";
    const std::string plain = dir.write(
        "plain.pdf",
        buildPdf({"<< /Type /Catalog /Pages 2 0 R /Metadata 5 0 R >>", "<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
                  "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 200 200] /Contents 4 0 R >>", kContent,
                  "<< /Type /Metadata /Subtype /XML /Length " + std::to_string(xml.size()) + " >>\nstream\n" + xml +
                      "\nendstream"}));
    // qpdf encrypts the same file three ways, 128-bit with AES, 128-bit without AES with V4
    // forced, and 256-bit, each time keeping the metadata in clear; the user password is u and the
    // owner password o.
    for (const char* aes : {"128 --use-aes=y", "128 --use-aes=n --force-V4", "256"}) {
        const std::string encrypted = dir.path() + "/enc.pdf";
        ASSERT_EQ(run_command(std::string("qpdf --allow-weak-crypto --encrypt u o ") + aes +
                              " --cleartext-metadata -- " + shell_quote(plain) + " " + shell_quote(encrypted))
                      .status,
                  0);
        ReaderDocument doc;
        ASSERT_EQ(doc.open(encrypted, std::string("u"), std::string("u")), stamping::OpenStatus::ok);
        const std::string out = dir.path() + "/out.pdf";
        const stamping::Failure rewritten = ovl_rewrite_into(doc, out);
        ASSERT_FALSE(rewritten.failed()) << rewritten.reason();
        // The marker must appear in the raw bytes of the copy, so the metadata was written
        // unencrypted.
        EXPECT_NE(read_file(out).find("clear-metadata-marker"), std::string::npos) << aes;
        EXPECT_EQ(qpdf_check(out, "u").status, 0) << aes;
        // A decrypted dump must hold both the drawing text and the marker, so the other streams
        // were encrypted again in a way the password opens.
        CommandResult text = run_command("qpdf --password=u --qdf --object-streams=disable " + shell_quote(out) + " -");
        EXPECT_NE(text.output.find("0 0 m 100 100 l S"), std::string::npos) << aes;
        EXPECT_NE(text.output.find("clear-metadata-marker"), std::string::npos) << aes;
    }
}

}  // namespace
