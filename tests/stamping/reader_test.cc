/*
 * Tests ReaderDocument, the reader over a PDF file: opening with and without passwords, the
 * encryption facts it keeps, the walk of the page tree and the attributes each page inherits,
 * cross-reference entries, stream data, info strings and how damaged files are read. Each check
 * runs over made inputs and, behind SKIP_WITHOUT_CORPUS, over the corpus, and its results are
 * compared with outside readings: qpdf for keys, table entries and raw stream data, mutool for
 * boxes and rotation, and the reader library's own page list for the walk. Files for single cases
 * are built in a TempDir with buildPdf, withUpdate and pageTree, so each case writes out all its
 * objects.
 */
#include "stamping/reader/reader_document.h"

#include "stamping/reader/reader_document_testing.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <regex>
#include <set>

#include "stamping/reader_fixtures.h"
#include "support/conformance.h"
#include "support/made_inputs.h"
#include "support/poppler_objects.h"

using namespace stamping;
using namespace reader_fixtures;

namespace {

// An empty password in the entry means none, and is passed to open as nullopt rather than as a
// string.
std::optional<std::string> passwordOf(const CorpusEntry& e) {
    if (e.password.empty()) return std::nullopt;
    return e.password;
}

// qpdf's password option, quoted for the shell, or nothing when the entry has no password.
std::string passwordArg(const CorpusEntry& e) { return e.password.empty() ? "" : " --password='" + e.password + "'"; }

// The entry of a made input, or of a corpus file, by its name.
CorpusEntry entryOf(const std::string& file) {
    // Made inputs are looked up first, so a made file is taken over a corpus file of the same
    // name.
    if (const CorpusEntry* made = made_entry(file)) return *made;
    for (const CorpusEntry& e : read_corpus_manifest())
        if (e.file == file) return e;
    // An unknown name gives a default-constructed entry rather than stopping here.
    return CorpusEntry();
}

// Gives the page's first content object, kept as a reference where the file writes one, so that
// its number can be handed on to streamData and to qpdf.
ReaderObject firstContentStream(const ReaderDocument& doc, const PageInfo& page) {
    const ReaderObject pageDict = doc.fetch(page.ref);
    const ReaderObject* contents = pageDict.find("Contents");
    if (!contents) return ReaderObject();
    ReaderObject value = *contents;
    // A reference is resolved only when it leads to an array; a reference to a stream stays a
    // reference, which the stream data check needs for its object number.
    if (value.isRef() && doc.resolve(value).isArray()) value = doc.resolve(value);
    // An empty array is returned as it is, so the caller's isRef check fails instead of reading
    // past the end.
    if (value.isArray() && !value.items().empty()) value = value.items()[0];
    return value;
}

}  // namespace

// Opens one entry with its password as both user and owner password and compares what open found
// with the entry's description: pages, the kind of the oldest table, whether the table was
// rebuilt, encryption and progress.
void expectOpensAsDescribed(const CorpusEntry& e) {
    SCOPED_TRACE(e.file);
    ReaderDocument doc;
    int progress = 0;
    ASSERT_EQ(doc.open(input_path(e), passwordOf(e), passwordOf(e), &progress), OpenStatus::ok);
    EXPECT_EQ(doc.pageCount(), e.pages);
    EXPECT_EQ(doc.oldestXrefIsStream(), e.oldest_xref_stream);
    EXPECT_EQ(doc.xrefReconstructed(), e.damaged);
    // An entry of encryption R6-none counts as not encrypted but still as having an /Encrypt
    // dictionary, as the next two checks require.
    const bool encrypted = e.encryption != "none" && e.encryption != "R6-none";
    EXPECT_EQ(doc.encryption().encrypted, encrypted);
    EXPECT_EQ(doc.encryption().hasEncryptDict, e.encryption != "none");
    // open raises the counter through the pointer; with pages it ends at 15, as
    // expectWalkMatchesTheLibrary explains.
    EXPECT_EQ(progress, 15);
    for (int i = 1; i <= doc.pageCount(); ++i) {
        ASSERT_TRUE(doc.page(i)) << "page " << i;
        // pageNumberOf must invert page(): each page's own object maps back to its number.
        EXPECT_EQ(doc.pageNumberOf(doc.page(i)->ref), i);
    }
    // Page numbers count from 1: page 0 and one past the count give nothing.
    EXPECT_FALSE(doc.page(0));
    EXPECT_FALSE(doc.page(doc.pageCount() + 1));
}

// Runs over every made input; the corpus test below runs the same check over every manifest entry.
TEST(ReaderDocument, OpensEveryMadeInputAsDescribed) {
    for (const CorpusEntry& e : made_inputs()) expectOpensAsDescribed(e);
}

TEST(ReaderDocumentCorpus, OpensEveryCorpusFileAsTheManifestDescribes) {
    SKIP_WITHOUT_CORPUS();
    for (const CorpusEntry& e : read_corpus_manifest()) expectOpensAsDescribed(e);
}

// With identity crypt filters nothing is encrypted: such a file opens without a password.
void expectPasswordNeeded(const CorpusEntry& e) {
    // Files without a password, and those whose crypt filters are identity, open with any
    // password, so they are passed over.
    if (e.password.empty() || e.encryption == "R6-none") return;
    SCOPED_TRACE(e.file);
    ReaderDocument doc;
    // The same wrong password is given as user and owner password, so neither can unlock the file.
    EXPECT_EQ(doc.open(input_path(e), std::string("wrong"), std::string("wrong")), OpenStatus::needsPassword);
    EXPECT_FALSE(doc.isOpen());
    // The failed open leaves no document open; no password at all must fail the same way, and
    // pageCount then reads 0.
    EXPECT_EQ(doc.open(input_path(e), std::nullopt, std::nullopt), OpenStatus::needsPassword);
    EXPECT_EQ(doc.pageCount(), 0);
}

TEST(ReaderDocument, WrongOrMissingPasswordNeedsPassword) {
    for (const CorpusEntry& e : made_inputs()) expectPasswordNeeded(e);
}

TEST(ReaderDocumentCorpus, WrongOrMissingPasswordNeedsPassword) {
    SKIP_WITHOUT_CORPUS();
    for (const CorpusEntry& e : read_corpus_manifest()) expectPasswordNeeded(e);
}

// Text that is no PDF opens as damaged, while a path that does not exist is unreadable, with
// ENOENT kept in systemError.
TEST(ReaderDocument, DamagedOrMissingFileIsDamaged) {
    TempDir dir;
    const std::string garbage = dir.write("garbage.pdf", "this is not a PDF file at all\n");
    ReaderDocument doc;
    EXPECT_EQ(doc.open(garbage, std::nullopt, std::nullopt), OpenStatus::damaged);
    EXPECT_EQ(doc.open(dir.path() + "/missing.pdf", std::nullopt, std::nullopt), OpenStatus::unreadable);
    EXPECT_EQ(ENOENT, doc.systemError());
    EXPECT_FALSE(doc.isOpen());
    // After the failed opens no startxref value is kept.
    EXPECT_FALSE(doc.lastStartxref());
}

// What one encrypted file must report: /V, /R, /Length in bits, the crypt method, and the byte
// sizes of the file key and of /O and /U.
struct EncryptionCase {
    const char* file;
    int v, r, lengthBits;
    CryptMethod method;
    // The hashes are sized as the file stores them, so a case can list a size other than 32 or 48,
    // as one corpus case does.
    size_t keyBytes, hashBytes;
};

void expectEncryptionFacts(const EncryptionCase& c) {
    SCOPED_TRACE(c.file);
    const CorpusEntry e = entryOf(c.file);
    ReaderDocument doc;
    ASSERT_EQ(doc.open(input_path(e), passwordOf(e), passwordOf(e)), OpenStatus::ok);
    const EncryptionFacts& facts = doc.encryption();
    EXPECT_TRUE(facts.encrypted);
    EXPECT_TRUE(facts.standardFilter);
    EXPECT_EQ(facts.version, c.v);
    EXPECT_EQ(facts.revision, c.r);
    EXPECT_EQ(facts.lengthBits, c.lengthBits);
    EXPECT_EQ(facts.method, c.method);
    EXPECT_EQ(facts.fileKey.size(), c.keyBytes);
    EXPECT_EQ(facts.ownerHash.size(), c.hashBytes);
    EXPECT_EQ(facts.userHash.size(), c.hashBytes);
    EXPECT_GT(facts.encryptObjnum, 0);
    // qpdf prints the file key and /P; the key is searched for in the lower-case hex that hex()
    // writes.
    const std::string shown =
        run("qpdf --show-encryption-key --show-encryption" + passwordArg(e) + " '" + input_path(e) + "'");
    EXPECT_NE(shown.find("Encryption key = " + hex(facts.fileKey)), std::string::npos) << shown;
    // The newline after P makes the match whole: P = -4 would otherwise also match a line reading
    // P = -44.
    EXPECT_NE(shown.find("P = " + std::to_string(facts.permissions) + "\n"), std::string::npos) << shown;
}

TEST(ReaderDocument, EncryptionFactsOfEncryptedFiles) {
    // Each row gives file, /V, /R, /Length, method, key bytes and hash bytes; the key bytes are
    // the bits over 8, so 40 bits give 5 and 128 give 16.
    const EncryptionCase cases[] = {
        {"rc4-40.pdf", 1, 2, 40, CryptMethod::rc4, 5, 32},
        {"rc4-128.pdf", 2, 3, 128, CryptMethod::rc4, 16, 32},
        {"rc4-128-v4.pdf", 4, 4, 128, CryptMethod::rc4, 16, 32},
        {"aes-128.pdf", 4, 4, 128, CryptMethod::aesV2, 16, 32},
        {"aes-256.pdf", 5, 6, 256, CryptMethod::aesV3, 32, 48},
        {"aes-256-object-streams.pdf", 5, 6, 256, CryptMethod::aesV3, 32, 48},
        {"rc4-128-no-id.pdf", 2, 3, 128, CryptMethod::rc4, 16, 32},
    };
    for (const EncryptionCase& c : cases) expectEncryptionFacts(c);
}

TEST(ReaderDocumentCorpus, EncryptionFactsOfEncryptedFiles) {
    SKIP_WITHOUT_CORPUS();
    const EncryptionCase cases[] = {
        {"enc-R2_V1_U-view_O-master.pdf", 1, 2, 40, CryptMethod::rc4, 5, 32},
        {"enc-R3_V2_U-view_O-master.pdf", 2, 3, 128, CryptMethod::rc4, 16, 32},
        {"V4.pdf", 4, 4, 128, CryptMethod::rc4, 16, 32},
        {"V4-aes.pdf", 4, 4, 128, CryptMethod::aesV2, 16, 32},
        {"enc-XI-R6_V5_U-view_O-master.pdf", 5, 6, 256, CryptMethod::aesV3, 32, 127},
        {"job-json-encrypt-40.pdf", 1, 2, 40, CryptMethod::rc4, 5, 32},
    };
    for (const EncryptionCase& c : cases) expectEncryptionFacts(c);
}

// The /Encrypt object of this file is a plain dictionary in the file; its /O
// and /U must come back exactly as written, not decrypted.
TEST(ReaderDocument, OwnerAndUserHashesAreTheFileBytes) {
    // This file has no /ID, and its /Encrypt dictionary is object 7.
    const std::string path = made_input("rc4-128-no-id.pdf");
    ReaderDocument doc;
    ASSERT_EQ(doc.open(path, std::nullopt, std::nullopt), OpenStatus::ok);
    const EncryptionFacts& e = doc.encryption();
    EXPECT_EQ(e.encryptObjnum, 7);
    // The file is read through cat so that its bytes can be searched for /O and /U written as hex
    // strings in the form hex() gives.
    const std::string bytes = run("cat '" + path + "'");
    EXPECT_NE(bytes.find("/O <" + hex(e.ownerHash) + ">"), std::string::npos);
    EXPECT_NE(bytes.find("/U <" + hex(e.userHash) + ">"), std::string::npos);
    // 32 bytes, as the RC4 cases above list.
    EXPECT_EQ(e.ownerHash.size(), 32u);
}

TEST(ReaderDocumentCorpus, OwnerAndUserHashesAreTheFileBytes) {
    SKIP_WITHOUT_CORPUS();
    ReaderDocument doc;
    ASSERT_EQ(doc.open(corpus("invalid-id-xref.pdf"), std::nullopt, std::nullopt), OpenStatus::ok);
    const EncryptionFacts& e = doc.encryption();
    // qpdf --show-object prints the /Encrypt dictionary, where /U is looked for in hex.
    const std::string object =
        run("qpdf --show-object=" + std::to_string(e.encryptObjnum) + " '" + corpus("invalid-id-xref.pdf") + "'");
    EXPECT_EQ(e.ownerHash.size(), 32u);
    // The first eight bytes of /O are compared with a fixed literal, so a value altered by
    // decryption would fail.
    EXPECT_EQ(e.ownerHash.substr(0, 8), "$Q/D:9't");
    EXPECT_NE(object.find("/U <" + hex(e.userHash) + ">"), std::string::npos) << object;
    EXPECT_EQ(e.encryptObjnum, 7);
}

// A password is given, yet the open must report nothing encrypted: the /Encrypt dictionary is
// there, of revision 6, but its method is none.
void expectIdentityFiltersReadAsPlain(const std::string& path) {
    ReaderDocument doc;
    ASSERT_EQ(doc.open(path, std::string("asdfqwer"), std::string("asdfqwer")), OpenStatus::ok);
    EXPECT_FALSE(doc.encryption().encrypted);
    EXPECT_TRUE(doc.encryption().hasEncryptDict);
    EXPECT_EQ(doc.encryption().method, CryptMethod::none);
    EXPECT_EQ(doc.encryption().revision, 6);
}

TEST(ReaderDocument, IdentityCryptFiltersLeaveTheFileReadableAsPlain) {
    expectIdentityFiltersReadAsPlain(made_input("identity-filters.pdf"));
}

TEST(ReaderDocumentCorpus, IdentityCryptFiltersLeaveTheFileReadableAsPlain) {
    SKIP_WITHOUT_CORPUS();
    expectIdentityFiltersReadAsPlain(corpus("nontrivial-crypt-filter.pdf"));
}

// qpdf writes every attribute a page inherits into the page itself, where
// "mutool pages" shows it.
void expectBoxesAsMuPdfReadsThem(const std::string& path) {
    SCOPED_TRACE(path);
    TempDir dir;
    const std::string pushed = dir.path() + "/pushed.pdf";
    // --pages . rewrites the file through qpdf with inherited attributes written into each page;
    // the reader still opens the original path, so the walk must find by inheritance what mutool
    // reads directly.
    run("qpdf --qdf --object-streams=disable '" + path + "' --pages . -- '" + pushed + "'");
    // Lines of mutool's listing: the start of a page with its number, a box with its four edges,
    // and a rotation that may be negative.
    const std::regex pageRe(R"re(<page pagenum="(\d+)">)re");
    const std::regex boxRe(R"re(<(MediaBox|CropBox) l="([-\d.]+)" b="([-\d.]+)" r="([-\d.]+)" t="([-\d.]+)" />)re");
    const std::regex rotateRe(R"re(<Rotate v="(-?\d+)" />)re");
    {
        ReaderDocument doc;
        ASSERT_EQ(doc.open(path, std::nullopt, std::nullopt), OpenStatus::ok);
        const std::string pages = run(std::string("mutool pages '") + pushed + "'");
        std::istringstream lines(pages);
        std::string line;
        // The page read from mutool's output so far; its rotation field doubles as a flag, set to
        // -1 once a Rotate line was seen.
        std::optional<PageInfo> page;
        int checked = 0;
        // Edges agree within 0.01, allowing for the decimal text mutool prints.
        auto near = [](double a, const std::string& b) { return std::abs(a - std::stod(b)) < 0.01; };
        while (std::getline(lines, line)) {
            std::smatch m;
            if (std::regex_search(line, m, pageRe)) {
                page = doc.page(std::stoi(m[1]));
                ASSERT_TRUE(page);
                ++checked;
            } else if (page && std::regex_search(line, m, boxRe)) {
                // A MediaBox line checks mediaBox and a CropBox line cropBox; a CropBox line also
                // requires hasCropBox.
                const PageBox& box = m[1] == "MediaBox" ? page->mediaBox : page->cropBox;
                EXPECT_TRUE(near(box.x1, m[2]) && near(box.y1, m[3]) && near(box.x2, m[4]) && near(box.y2, m[5]))
                    << line << " page " << checked;
                if (m[1] == "CropBox") {
                    EXPECT_TRUE(page->hasCropBox);
                }
            } else if (page && std::regex_search(line, m, rotateRe)) {
                // mutool's value is brought into 0 to 359 first: -90 gives (-90 % 360 + 360) % 360
                // = 270.
                EXPECT_EQ(page->rotation, (std::stoi(m[1]) % 360 + 360) % 360) << "page " << checked;
                // Marks the page so that the end-of-page check below does not also require 0.
                page->rotation = -1;  // seen
            } else if (page && line == "</page>") {
                // A page that mutool listed without Rotate must have rotation 0.
                if (page->rotation != -1) {
                    EXPECT_EQ(page->rotation, 0) << "page " << checked;
                }
            }
        }
        // Every page the reader lists must have been met in mutool's output.
        EXPECT_EQ(checked, doc.pageCount());
    }
}

TEST(ReaderDocument, PageBoxesAndRotationMatchMuPdf) {
    for (const char* file : {"boxes.pdf", "inherited-boxes.pdf", "rotated-180.pdf", "inherited-rotate.pdf",
                             "written.pdf", "object-streams.pdf"})
        expectBoxesAsMuPdfReadsThem(made_input(file));
}

TEST(ReaderDocumentCorpus, PageBoxesAndRotationMatchMuPdf) {
    SKIP_WITHOUT_CORPUS();
    for (const char* file :
         {"boxes.pdf", "boxes2.pdf", "minimal-rotated.pdf", "inherited-rotate.pdf", "fxo-red-rotate.pdf",
          "habibi-rotated.pdf", "annotations-rotated-90.pdf", "annotations-rotated-270.pdf", "pdflatex-4-pages.pdf"})
        expectBoxesAsMuPdfReadsThem(corpus(file));
}

TEST(ReaderDocument, PageResourcesAreInheritedFromTheTree) {
    TempDir dir;
    const std::string file =
        dir.write("inherit.pdf", buildPdf({"<< /Type /Catalog /Pages 2 0 R >>",
                                           "<< /Type /Pages /Kids [3 0 R] /Count 1 /Rotate -90 /MediaBox [0 0 300 400]"
                                           " /Resources << /Font << /F1 4 0 R >> >> >>",
                                           "<< /Type /Page /Parent 2 0 R >>",
                                           "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>"}));
    ReaderDocument doc;
    ASSERT_EQ(doc.open(file, std::nullopt, std::nullopt), OpenStatus::ok);
    const std::optional<PageInfo> page = doc.page(1);
    ASSERT_TRUE(page);
    EXPECT_EQ(page->ref, (ObjectRef{3, 0}));
    // The node's /Rotate -90 is inherited and brought to 270.
    EXPECT_EQ(page->rotation, 270);
    EXPECT_EQ(page->mediaBox.width(), 300);
    // With no crop box of its own, the page's crop box is its media box, 300 by 400, and
    // hasCropBox stays false.
    EXPECT_FALSE(page->hasCropBox);
    EXPECT_EQ(page->cropBox.height(), 400);
    const ReaderObject resources = doc.pageResources(1);
    ASSERT_TRUE(resources.isDict());
    const ReaderObject* fonts = resources.find("Font");
    ASSERT_TRUE(fonts);
    EXPECT_EQ(fonts->find("F1")->ref(), (ObjectRef{4, 0}));
    EXPECT_EQ(doc.catalogRef(), (ObjectRef{1, 0}));
    EXPECT_EQ(doc.pageTreeRef(), (ObjectRef{2, 0}));
    // Object 4 is a font, not a page, so its page number is 0.
    EXPECT_EQ(doc.pageNumberOf(ObjectRef{4, 0}), 0);
}

// Poppler stops at a page written directly inside /Kids; the adapter's walk
// lists every page, in order, with its inherited attributes, as Poppler would.
TEST(ReaderDocument, PagesWrittenInsideKidsAreListedWithTheirAttributes) {
    TempDir dir;
    const std::string file = dir.write(
        "direct.pdf",
        buildPdf({"<< /Type /Catalog /Pages 2 0 R >>",
                  "<< /Type /Pages /Count 3 /Rotate -90 /MediaBox [0 0 300 400] /Resources << /Font << /F1 4 0 R >> >>"
                  " /Kids [<< /Type /Page /Parent 2 0 R /CropBox [10 10 500 200] >> 3 0 R"
                  " << /Type /Pages /Parent 2 0 R /Rotate 180 /Count 1 /Kids [<< /Type /Page /MediaBox [0 0 50 60]"
                  " /Resources << >> >>] >>] >>",
                  "<< /Type /Page /Parent 2 0 R /Rotate 45 >>",
                  "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>"}));
    ReaderDocument doc;
    ASSERT_EQ(doc.open(file, std::nullopt, std::nullopt), OpenStatus::ok);
    ASSERT_EQ(doc.pageCount(), 3);
    EXPECT_TRUE(doc.hasDirectPages());
    const std::optional<PageInfo> first = doc.page(1), second = doc.page(2), third = doc.page(3);
    ASSERT_TRUE(first && second && third);
    // A page written inside /Kids has no object of its own, so its ref number is 0.
    EXPECT_EQ(first->ref.num, 0);
    EXPECT_EQ(first->rotation, 270);
    EXPECT_TRUE(first->hasCropBox);
    EXPECT_EQ(first->cropBox.width(), 300) << "a crop box wider than the media box takes its width, as in Poppler";
    // The crop box [10 10 500 200] is wider than the 300 of the media box, so it takes that width,
    // 300, while its height stays 200 - 10 = 190.
    EXPECT_EQ(first->cropBox.height(), 190);
    EXPECT_EQ(doc.pageResources(1).find("Font")->find("F1")->ref(), (ObjectRef{4, 0}));
    EXPECT_EQ(second->ref, (ObjectRef{3, 0}));
    // The page's own /Rotate 45 is no multiple of 90 and comes back as 45.
    EXPECT_EQ(second->rotation, 45) << "as Poppler gives it";
    // Object 3 is the second page, after the one written inside /Kids.
    EXPECT_EQ(doc.pageNumberOf(ObjectRef{3, 0}), 2);
    EXPECT_EQ(third->rotation, 180);
    EXPECT_EQ(third->mediaBox.height(), 60);
    // The third page's empty /Resources replaces the inherited fonts rather than merging with
    // them.
    EXPECT_FALSE(doc.pageResources(3).find("Font"));
    EXPECT_TRUE(doc.pageDict(1).find("CropBox"));
    EXPECT_TRUE(doc.pageDict(3).find("MediaBox"));
}

namespace {

// An object as text, references kept, to compare two readings of it.
std::string objectText(const ReaderObject& o) {
    // References are kept as n g R, not followed, so both readings compare as written.
    std::ostringstream out;
    switch (o.type()) {
    case ReaderObject::Type::none: return "none";
    case ReaderObject::Type::null: return "null";
    case ReaderObject::Type::boolean: return o.boolValue() ? "true" : "false";
    case ReaderObject::Type::integer:
    // Integers and reals print alike through the stream, so 180 and 180.0 compare equal between
    // the two readings.
    case ReaderObject::Type::real: out << o.number(); return out.str();
    // Strings are written in hex so that zero bytes and escapes compare exactly.
    case ReaderObject::Type::string: return "(" + hex(o.text()) + ")";
    case ReaderObject::Type::name: return "/" + o.text();
    case ReaderObject::Type::reference: out << o.ref().num << " " << o.ref().gen << " R"; return out.str();
    case ReaderObject::Type::array:
        out << "[";
        // Nested values recurse, so a whole tree of values becomes one line to compare.
        for (const ReaderObject& item : o.items()) out << " " << objectText(item);
        out << " ]";
        return out.str();
    case ReaderObject::Type::dictionary:
    case ReaderObject::Type::stream:
        out << "<<";
        for (const DictEntry& e : o.entries()) out << " /" << e.key << " " << objectText(e.value);
        out << " >>";
        return out.str();
    }
    // Reached only for a type value outside the listed cases.
    return "";
}

// Writes ref, both boxes, the crop flag and rotation on one line, so a page compares in one check
// and a difference shows whole.
std::string pageText(const std::optional<PageInfo>& p) {
    if (!p) return "no page";
    std::ostringstream out;
    auto box = [&out](const PageBox& b) { out << "[" << b.x1 << " " << b.y1 << " " << b.x2 << " " << b.y2 << "]"; };
    out << p->ref.num << " " << p->ref.gen << " R media ";
    box(p->mediaBox);
    out << " crop ";
    box(p->cropBox);
    out << (p->hasCropBox ? " cropped" : " not cropped") << " rotate " << p->rotation;
    return out.str();
}

// Opens the file twice, pages listed by the adapter's walk and by the reader
// library's Catalog, and compares every page the library lists: ref, boxes,
// rotation, resources, dictionary and the page number of its object. Where
// the library lists them all, the walk lists as many; otherwise (it stops at
// a page written inside /Kids) the walk lists `ownPages` when that is given.
void expectWalkMatchesTheLibrary(const std::string& path, const std::optional<std::string>& password,
                                 std::optional<int> ownPages = std::nullopt) {
    SCOPED_TRACE(path);
    ReaderDocument own, library;
    int progress = 0;
    ASSERT_EQ(own.open(path, password, password, &progress), OpenStatus::ok);
    // A file with pages ends at 15 and one without at 7, so eight steps of one account for 15 - 7.
    EXPECT_EQ(progress, own.pageCount() > 0 ? 15 : 7) << "raised by one per eighth of the pages";
    // openWithLibraryPageList opens a second document whose pages come from the library's Catalog
    // rather than from the walk.
    ASSERT_EQ(openWithLibraryPageList(library, path, password), OpenStatus::ok);
    int listed = 0;
    while (listed < library.pageCount() && library.page(listed + 1)) ++listed;
    if (listed == library.pageCount()) {
        EXPECT_EQ(own.pageCount(), library.pageCount());
    } else {
        // Where the library stops early the walk may list more pages, never fewer.
        EXPECT_GE(own.pageCount(), listed);
    }
    if (ownPages) {
        EXPECT_EQ(own.pageCount(), *ownPages);
    }
    // Only the pages both lists hold are compared.
    for (int i = 1; i <= listed && i <= own.pageCount(); ++i) {
        SCOPED_TRACE("page " + std::to_string(i));
        EXPECT_EQ(pageText(own.page(i)), pageText(library.page(i)));
        EXPECT_EQ(objectText(own.pageResources(i)), objectText(library.pageResources(i)));
        EXPECT_EQ(objectText(own.pageDict(i)), objectText(library.pageDict(i)));
        // The library's ref is asked of both documents, so the two answers concern the same
        // object.
        EXPECT_EQ(own.pageNumberOf(library.page(i)->ref), library.pageNumberOf(library.page(i)->ref));
    }
    // The library's list never holds a page written inside /Kids, since it stops before one.
    EXPECT_FALSE(library.hasDirectPages());
}

// A file whose catalog's /Pages is object 2, the other objects as given from 2 on.
std::string pageTree(std::vector<std::string> objects) {
    // Object 1 is the catalog, so the first object given becomes object 2, the root.
    objects.insert(objects.begin(), "<< /Type /Catalog /Pages 2 0 R >>");
    return buildPdf(objects);
}

}  // namespace

// The walk of the page tree gives each page as the reader library gives it:
// attributes inherited level by level, malformed values passed over, boxes
// clipped and rotations normalised as the library does, and for trees the walk
// does not take (loops, shared nodes, kids that are no dictionaries, a /Count
// below the pages), the library's own list.
TEST(ReaderDocument, PageTreeWalkMatchesTheReaderLibrary) {
    // Fonts name object 20, which no case writes, so both readings must keep the reference as
    // written.
    const std::string fonts = "/Resources << /Font << /F1 20 0 R >> >>";
    const struct {
        const char* name;
        std::string pdf;
        // The page count the walk must give, which follows /Count only in part: 1 where /Count 1
        // stands over two pages, 0 where /Count is no number, and 3 where a page is written inside
        // /Kids although /Count says 2.
        int ownPages;
    } cases[] = {
        {"attributes inherited at several levels",
         pageTree({"<< /Type /Pages /Count 4 /MediaBox [0 0 300 400] " + fonts + " /Kids [3 0 R 4 0 R] >>",
                   "<< /Type /Pages /Parent 2 0 R /Count 3 /CropBox [10 20 200 300] /Rotate 90 /Kids [5 0 R 6 0 R 7 0 "
                   "R] >>",
                   "<< /Type /Page /Parent 2 0 R /Rotate 180 /Resources << /ProcSet [/PDF] >> >>",
                   "<< /Type /Page /Parent 3 0 R >>",
                   "<< /Type /Page /Parent 3 0 R /MediaBox [50 50 150 150] /Rotate 270 >>",
                   "<< /Type /Page /Parent 3 0 R /CropBox [0 0 100 100] /Resources 8 0 R >>", "<< /XObject << >> >>"}),
         4},
        {"crop boxes larger than the media box or outside it",
         pageTree({"<< /Type /Pages /Count 5 /MediaBox [0 0 300 400] /Kids [3 0 R 4 0 R 5 0 R 6 0 R 7 0 R] >>",
                   "<< /Type /Page /Parent 2 0 R /CropBox [10 10 500 200] >>",
                   "<< /Parent 2 0 R /CropBox [10 10 500 200] >>",
                   "<< /Type /Page /Parent 2 0 R /CropBox [-50 -60 350 450] >>",
                   "<< /Type /Page /Parent 2 0 R /CropBox [400 500 600 700] >>",
                   "<< /Type /Page /Parent 2 0 R /CropBox [200 300 100 -20] >>"}),
         5},
        {"a node's crop box beyond its pages' media boxes",
         pageTree({"<< /Type /Pages /Count 2 /CropBox [0 0 500 500] /Kids [3 0 R 4 0 R] >>",
                   "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 100 200] >>",
                   "<< /Parent 2 0 R /MediaBox [0 0 100 200] >>"}),
         2},
        {"rotations",
         pageTree({"<< /Type /Pages /Count 8 /Rotate 90 /Kids [3 0 R 4 0 R 5 0 R 6 0 R 7 0 R 8 0 R 9 0 R 10 0 R] >>",
                   "<< /Type /Page /Parent 2 0 R /Rotate -90 >>", "<< /Type /Page /Parent 2 0 R /Rotate 450 >>",
                   "<< /Type /Page /Parent 2 0 R /Rotate 45 >>", "<< /Type /Page /Parent 2 0 R /Rotate -450 >>",
                   "<< /Type /Page /Parent 2 0 R /Rotate 180.0 >>", "<< /Type /Page /Parent 2 0 R /Rotate /R >>",
                   "<< /Type /Page /Parent 2 0 R /Rotate 11 0 R >>", "<< /Type /Page /Parent 2 0 R >>", "-720"}),
         8},
        {"missing and malformed media boxes",
         pageTree({"<< /Type /Pages /Count 7 /Kids [3 0 R 4 0 R 5 0 R 6 0 R 7 0 R 8 0 R 9 0 R] >>",
                   "<< /Type /Page /Parent 2 0 R >>", "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 0 0] >>",
                   "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 a 100] >>",
                   "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 100] >>",
                   "<< /Type /Page /Parent 2 0 R /MediaBox [300 400 0 0] >>",
                   "<< /Type /Page /Parent 2 0 R /MediaBox 10 0 R >>",
                   "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 11 0 R 200.5] >>", "[0 0 123 456]", "321"}),
         7},
        {"malformed boxes keep the inherited ones",
         pageTree({"<< /Type /Pages /Count 2 /MediaBox [0 0 300 400] /CropBox [10 10 20 20] /Kids [3 0 R 4 0 R] >>",
                   "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 0 0] /CropBox [1 2 3] >>",
                   "<< /Type /Page /Parent 2 0 R /MediaBox null /CropBox [0 0 0 0] >>"}),
         2},
        {"resources own, inherited, by reference and unusable",
         pageTree({"<< /Type /Pages /Count 5 " + fonts + " /Kids [3 0 R 4 0 R 5 0 R 6 0 R 7 0 R] >>",
                   "<< /Type /Page /Parent 2 0 R /Resources 8 0 R >>",
                   "<< /Type /Page /Parent 2 0 R /Resources 9 0 R >>",
                   "<< /Type /Page /Parent 2 0 R /Resources null >>", "<< /Type /Page /Parent 2 0 R /Resources [1] >>",
                   "<< /Type /Page /Parent 2 0 R /Resources 10 0 R >>", "<< /ProcSet [/PDF /Text] >>", "7", "8 0 R"}),
         5},
        {"resources objects that pages and nodes share, in turn",
         pageTree({"<< /Type /Pages /Count 5 /Resources 8 0 R /Kids [3 0 R 4 0 R 5 0 R 6 0 R 7 0 R] >>",
                   "<< /Type /Page /Parent 2 0 R /Resources 8 0 R >>",
                   "<< /Type /Page /Parent 2 0 R /Resources 9 0 R >>",
                   "<< /Type /Page /Parent 2 0 R /Resources 8 0 R >>", "<< /Type /Page /Parent 2 0 R >>",
                   "<< /Type /Page /Parent 2 0 R /Resources 9 0 R >>", "<< /ProcSet [/PDF] >>",
                   "<< /Font << /F1 20 0 R >> >>"}),
         5},
        {"nested nodes",
         pageTree({"<< /Type /Pages /Count 3 /Kids [3 0 R 7 0 R] /Rotate 90 >>",
                   "<< /Type /Pages /Parent 2 0 R /Count 2 /Kids [4 0 R] /MediaBox [0 0 10 20] >>",
                   "<< /Type /Pages /Parent 3 0 R /Count 2 /Kids [5 0 R] /Rotate 180 >>",
                   "<< /Type /Pages /Parent 4 0 R /Count 2 /Kids [6 0 R 8 0 R] >>", "<< /Type /Page /Parent 5 0 R >>",
                   "<< /Type /Page /Parent 2 0 R >>", "<< /Type /Page /Parent 5 0 R /Rotate 0 >>"}),
         3},
        {"no /Type on pages and nodes",
         pageTree({"<< /Count 2 /Kids [3 0 R] /MediaBox [0 0 50 50] >>",
                   "<< /Parent 2 0 R /Count 2 /Kids [4 0 R 5 0 R] >>", "<< /Parent 3 0 R >>",
                   "<< /Parent 3 0 R /Rotate 90 >>"}),
         2},
        {"a node typed /Page is a page",
         pageTree({"<< /Type /Pages /Count 2 /Kids [3 0 R 4 0 R] >>",
                   "<< /Type /Page /Parent 2 0 R /Kids [4 0 R] /MediaBox [0 0 10 10] >>",
                   "<< /Type /Page /Parent 2 0 R >>"}),
         2},
        {"the same page twice",
         pageTree({"<< /Type /Pages /Count 3 /Kids [3 0 R 4 0 R 3 0 R] >>",
                   "<< /Type /Page /Parent 2 0 R /Rotate 90 >>", "<< /Type /Page /Parent 2 0 R >>"}),
         3},
        {"a page written inside /Kids",
         pageTree(
             {"<< /Type /Pages /Count 3 /MediaBox [0 0 300 400] /Kids [3 0 R << /Type /Page /Rotate 90 >> 4 0 R] >>",
              "<< /Type /Page /Parent 2 0 R >>", "<< /Type /Page /Parent 2 0 R /Rotate 180 >>"}),
         3},
        {"a page written inside /Kids, /Count below the pages",
         pageTree({"<< /Type /Pages /Count 2 /Kids [3 0 R << /Type /Page /Rotate 90 >> 4 0 R] >>",
                   "<< /Type /Page /Parent 2 0 R >>", "<< /Type /Page /Parent 2 0 R /Rotate 180 >>"}),
         3},
        {"a root written inside the catalog",
         buildPdf({"<< /Type /Catalog /Pages << /Type /Pages /Count 2 /Rotate 90 /Kids [2 0 R 3 0 R] >> >>",
                   "<< /Type /Page /MediaBox [0 0 10 10] >>", "<< /Type /Page >>"}),
         2},
        {"/Count above the pages",
         pageTree({"<< /Type /Pages /Count 5 /Kids [3 0 R 4 0 R] >>", "<< /Type /Page /Parent 2 0 R >>",
                   "<< /Type /Page /Parent 2 0 R >>"}),
         2},
        {"/Count below the pages",
         pageTree({"<< /Type /Pages /Count 1 /Kids [3 0 R 4 0 R] >>", "<< /Type /Page /Parent 2 0 R >>",
                   "<< /Type /Page /Parent 2 0 R >>"}),
         1},
        {"/Count not a number",
         pageTree({"<< /Type /Pages /Count /Two /Kids [3 0 R 4 0 R] >>", "<< /Type /Page /Parent 2 0 R >>",
                   "<< /Type /Page /Parent 2 0 R >>"}),
         0},
        {"a loop",
         pageTree({"<< /Type /Pages /Count 2 /Kids [3 0 R 4 0 R] >>", "<< /Type /Page /Parent 2 0 R >>",
                   "<< /Type /Pages /Parent 2 0 R /Count 1 /Kids [2 0 R 5 0 R] >>",
                   "<< /Type /Page /Parent 4 0 R /Rotate 90 >>"}),
         2},
        {"a node two parents share",
         pageTree({"<< /Type /Pages /Count 4 /Kids [3 0 R 4 0 R] >>",
                   "<< /Type /Pages /Parent 2 0 R /Count 2 /Kids [5 0 R] /Rotate 90 >>",
                   "<< /Type /Pages /Parent 2 0 R /Count 2 /Kids [5 0 R] >>",
                   "<< /Type /Pages /Parent 3 0 R /Count 2 /Kids [6 0 R 7 0 R] >>", "<< /Type /Page /Parent 5 0 R >>",
                   "<< /Type /Page /Parent 5 0 R /Rotate 180 >>"}),
         4},
        {"a kid that is no dictionary",
         pageTree({"<< /Type /Pages /Count 2 /Kids [3 0 R 4 0 R 5 0 R] >>", "<< /Type /Page /Parent 2 0 R >>", "42",
                   "<< /Type /Page /Parent 2 0 R /Rotate 90 >>"}),
         2},
        {"a kid that is a free object",
         pageTree({"<< /Type /Pages /Count 2 /Kids [3 0 R 9 0 R 4 0 R] >>", "<< /Type /Page /Parent 2 0 R >>",
                   "<< /Type /Page /Parent 2 0 R /Rotate 90 >>"}),
         2},
        {"inherited values that refer to null and to missing objects",
         pageTree({"<< /Type /Pages /Count 3 /MediaBox [0 0 300 400] /Rotate 90 " + fonts + " /Kids [3 0 R 4 0 R] >>",
                   "<< /Type /Page /Parent 2 0 R /MediaBox 7 0 R /Rotate 7 0 R /Resources 7 0 R >>",
                   "<< /Type /Pages /Parent 2 0 R /Count 2 /Kids [5 0 R 6 0 R] /MediaBox 7 0 R /Rotate 9 0 R "
                   "/Resources 7 0 R >>",
                   "<< /Type /Page /Parent 4 0 R /Resources 30 0 R >>",
                   "<< /Type /Page /Parent 4 0 R /MediaBox 8 0 R /CropBox 30 0 R >>", "null", "[0 0 200 300]"}),
         3},
        {"page contents of the wrong type",
         pageTree({"<< /Type /Pages /Count 2 /Kids [3 0 R 4 0 R] >>", "<< /Type /Page /Parent 2 0 R /Contents 7 >>",
                   "<< /Type /Page /Parent 2 0 R /Rotate 90 >>"}),
         2},
    };
    TempDir dir;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case writes over the same file name in one folder.
        const std::string file = dir.write("tree.pdf", c.pdf);
        expectWalkMatchesTheLibrary(file, std::nullopt, c.ownPages);
        // The same tree in an encrypted file, its objects in object streams.
        const std::string encrypted = dir.path() + "/encrypted.pdf";
        // qpdf encrypts with 256-bit keys and packs objects into object streams, so the same tree
        // is read through decryption and compressed entries, with the user password given to both
        // readings.
        run("qpdf --encrypt user owner 256 -- --object-streams=generate '" + file + "' '" + encrypted + "'");
        expectWalkMatchesTheLibrary(encrypted, "user", c.ownPages);
    }
}

// Past its first pages, the walk keeps no page dictionary but reads each
// again from the file when it is asked for: a file of 4,200 pages whose
// dictionaries differ (rotations, strings with escapes, reals, nested
// arrays, a page written plainly after one whose header runs on a line of
// its own) gives every page's dictionary as the library gives it, also
// after another page was read, and the page number of each page's object.
// So do their resources: written in the page, an object of one page's own,
// one shared by pages in a row or apart, or inherited from the node.
TEST(ReaderDocument, PageDictionariesPastTheKeptOnesAreReadAgainAsTheWalkReadThem) {
    constexpr int kPages = 4200;
    std::vector<std::string> objects = {"<< /Type /Catalog /Pages 2 0 R >>"};
    std::string kids;
    // The pages are objects 3 to 4202, listed in order in one /Kids.
    for (int i = 0; i < kPages; i++) kids += std::to_string(i + 3) + " 0 R ";
    objects.push_back("<< /Type /Pages /Count " + std::to_string(kPages) + " /Kids [" + kids +
                      "] /Resources << /ProcSet [/PDF] >> >>");
    // shared is 4203, the first number after the pages; resources objects follow from there, 4203
    // and 4204 first and then one for each page that has its own.
    const int shared = kPages + 3;
    std::vector<std::string> resources = {"<< /Font << /F1 1 0 R >> >>", "<< /XObject << /X1 1 0 R >> >>"};
    for (int i = 0; i < kPages; i++) {
        // Widths cycle through 200 to 206 so that neighbouring dictionaries differ.
        std::string page = "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 " + std::to_string(200 + i % 7) + " 300]";
        // Every third page has /Rotate 90 times i % 4, one of 0, 90, 180 and 270.
        if (i % 3 == 0) page += " /Rotate " + std::to_string(90 * (i % 4));
        // Every fifth page has a string with an escaped and an octal-escaped parenthesis, which
        // reads back as a)b) followed by the page's index.
        if (i % 5 == 0) page += " /PieceInfo << /X (a\\)b\\051 " + std::to_string(i) + ") /Y [1.25 -0.5 [/N]] >>";
        if (i % 11 == 0) page += " /UserUnit 1.5";
        const std::string n = std::to_string(i);
        // i % 40 / 8 takes groups of eight pages in each forty: 0 writes resources in the page, 1
        // gives each page an object of its own, 2 uses the shared 4203, 3 alternates 4203 and 4204
        // by parity, and 4 writes none, so those pages inherit the node's.
        switch (i % 40 / 8) {
        case 0: page += " /Resources << /Font << /F" + n + " 1 0 R >> /ProcSet [/PDF /Text] >>"; break;
        case 1:
            // The number the new object gets once appended: shared plus the resources listed so
            // far.
            page += " /Resources " + std::to_string(shared + int(resources.size())) + " 0 R";
            resources.push_back("<< /Font << /G" + n + " 1 0 R >> >>");
            break;
        case 2: page += " /Resources " + std::to_string(shared) + " 0 R"; break;
        case 3: page += " /Resources " + std::to_string(shared + i % 2) + " 0 R"; break;
        }
        objects.push_back(page + " >>");
    }
    objects.insert(objects.end(), resources.begin(), resources.end());
    TempDir dir;
    const std::string file = dir.write("many.pdf", buildPdf(objects));
    expectWalkMatchesTheLibrary(file, std::nullopt);
    ReaderDocument doc;
    ASSERT_EQ(doc.open(file, std::nullopt, std::nullopt), OpenStatus::ok);
    ASSERT_EQ(doc.pageCount(), kPages);
    // Page 4186 is index 4185: 4185 % 3 == 0 gives /Rotate 90 * (4185 % 4) = 90, and 4185 % 5 == 0
    // gives /PieceInfo.
    const int late = 4186;  // with a rotation and a piece of information
    const std::string dict = objectText(doc.pageDict(late));
    // A fetch of the page's object and a second page read must give the same text as the first
    // read.
    EXPECT_EQ(objectText(doc.fetch(doc.page(late)->ref)), dict);
    EXPECT_EQ(objectText(doc.pageDict(late)), dict) << "read again, it changed";
    EXPECT_NE(dict.find("(612962292034313835)"), std::string::npos) << "the string a)b) 4185, in hex: " << dict;
    EXPECT_EQ(doc.page(late)->rotation, 90);
    // Resources asked for before the dictionary and after, and twice.
    const struct {
        int page;
        const char* resources;
    } cases[] = {
        {4121, "<< /Font << /F4120 1 0 R >> /ProcSet [ /PDF /Text ] >>"},
        {4129, "<< /Font << /G4128 1 0 R >> >>"},
        {4130, "<< /Font << /G4129 1 0 R >> >>"},
        {4137, "<< /Font << /F1 1 0 R >> >>"},
        {4145, "<< /Font << /F1 1 0 R >> >>"},
        {4146, "<< /XObject << /X1 1 0 R >> >>"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(objectText(doc.pageResources(c.page)), c.resources) << "page " << c.page;
        // The middle read goes through the page dictionary's own /Resources, between two reads
        // through pageResources.
        EXPECT_EQ(objectText(doc.lookup(doc.pageDict(c.page), "Resources")), c.resources) << "page " << c.page;
        EXPECT_EQ(objectText(doc.pageResources(c.page)), c.resources) << "page " << c.page;
    }
    // Index 4152 falls in group 4, which writes no /Resources, so the node's /ProcSet [/PDF] is
    // inherited.
    EXPECT_EQ(objectText(doc.pageResources(4153)), "<< /ProcSet [ /PDF ] >>") << "inherited";
}

// What a page list holds besides pages, told alike from the adapter's walk and
// from the reader library's list: a page object listed in two places, and the
// first place that lists the catalog or an object typed as no page.
TEST(ReaderDocument, PageListsTellRepeatedAndForeignPages) {
    const std::string page = "<< /Type /Page /Parent 2 0 R >>";
    const std::string font = "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>";
    // repeated tells whether a page is listed twice; foreign is the place, from 1, of the first
    // listed object that is no page, 0 when there is none.
    const struct {
        const char* name;
        std::string kids;
        bool repeated;
        int foreign;
    } cases[] = {
        {"pages only", "[3 0 R 4 0 R]", false, 0},
        {"a page twice", "[3 0 R 4 0 R 3 0 R]", true, 0},
        {"the catalog", "[3 0 R 1 0 R 4 0 R]", false, 2},
        {"a font, then the catalog", "[3 0 R 5 0 R 1 0 R]", false, 2},
        {"a page without /Type and a node without /Kids", "[6 0 R 7 0 R]", false, 0},
    };
    TempDir dir;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string file =
            dir.write("tree.pdf", pageTree({"<< /Type /Pages /Count 3 /Kids " + c.kids + " >>", page, page, font,
                                            "<< /Parent 2 0 R >>", "<< /Type /Pages /Parent 2 0 R >>"}));
        ReaderDocument own, library;
        ASSERT_EQ(own.open(file, std::nullopt, std::nullopt), OpenStatus::ok);
        ASSERT_EQ(openWithLibraryPageList(library, file, std::nullopt), OpenStatus::ok);
        for (const ReaderDocument* doc : {&own, &library}) {
            // Both documents must list at least two pages, so that the checks below read whole
            // lists.
            ASSERT_GE(doc->pageCount(), 2);
            EXPECT_EQ(doc->hasRepeatedPages(), c.repeated);
            EXPECT_EQ(doc->firstForeignPage(), c.foreign);
        }
    }
}

// Pages that share a resources object: the table entry of the second page is
// off, so the reader rebuilds its table while the walk reads it, and the
// rebuilt table takes the resources object written last in the file. Pages
// read from then on get that one, as the library's own list gives them.
TEST(ReaderDocument, PageTreeWalkReadsSharedResourcesAnewFromARebuiltTable) {
    std::string pdf = pageTree(
        {"<< /Type /Pages /Count 3 /Kids [3 0 R 4 0 R 6 0 R] >>", "<< /Type /Page /Parent 2 0 R /Resources 5 0 R >>",
         "<< /Type /Page /Parent 2 0 R /Resources 5 0 R >>", "<< /Font << /F1 7 0 R >> >>",
         "<< /Type /Page /Parent 2 0 R /Resources 5 0 R >>", "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>"});
    // entry_moved puts object 4's table entry three bytes off, so reading the second page finds no
    // header there and the reader rebuilds its table during the walk.
    pdf = entry_moved(pdf, 4, 3);
    // A second object 5 appended after the table, with no entry of its own; the rebuilt table
    // takes this one, as it stands later in the file.
    pdf += "5 0 obj\n<< /ProcSet [/PDF] >>\nendobj\n";
    TempDir dir;
    const std::string file = dir.write("rebuilt.pdf", pdf);
    expectWalkMatchesTheLibrary(file, std::nullopt, 3);
    ReaderDocument doc;
    ASSERT_EQ(doc.open(file, std::nullopt, std::nullopt), OpenStatus::ok);
    EXPECT_TRUE(doc.xrefReconstructed());
    // Page 1 was read before the rebuild, so it keeps the first object 5 with its fonts.
    EXPECT_TRUE(doc.pageResources(1).find("Font"));
    for (int page : {2, 3}) {
        EXPECT_TRUE(doc.pageResources(page).find("ProcSet")) << "page " << page;
        EXPECT_FALSE(doc.pageResources(page).find("Font")) << "page " << page;
    }
}

TEST(ReaderDocumentCorpus, PageTreeWalkMatchesTheReaderLibrary) {
    SKIP_WITHOUT_CORPUS();
    for (const CorpusEntry& e : read_corpus_manifest()) expectWalkMatchesTheLibrary(input_path(e), passwordOf(e));
}

// The /ID strings must come back as raw bytes: the first compared as text, the second in hex, and
// a file without /ID gives neither.
void expectTrailerIds(const std::string& longId, const std::string& noId) {
    ReaderDocument doc;
    ASSERT_EQ(doc.open(longId, std::nullopt, std::nullopt), OpenStatus::ok);
    const FileIds ids = doc.fileIds();
    ASSERT_TRUE(ids.first && ids.second);
    EXPECT_EQ(*ids.first, "D:20100423113438+02'00'");
    EXPECT_EQ(hex(*ids.second), "e9bc9d63ed860a714470408b3664bfb8");

    ASSERT_EQ(doc.open(noId, std::nullopt, std::nullopt), OpenStatus::ok);
    EXPECT_FALSE(doc.fileIds().first);
    EXPECT_FALSE(doc.fileIds().second);
}

TEST(ReaderDocumentCorpus, TrailerIdsAreTheRawBytes) {
    SKIP_WITHOUT_CORPUS();
    expectTrailerIds(corpus("long-id-linearized.pdf"), corpus("google-doc-document.pdf"));
}

TEST(ReaderDocument, TrailerIdsAreTheRawBytes) {
    expectTrailerIds(made_input("long-id.pdf"), made_input("titled-no-id.pdf"));
    ReaderDocument doc;

    TempDir dir;
    // An /ID whose second item is a number: the first string keeps its zero bytes and the second
    // is left out.
    const std::string file =
        dir.write("id.pdf", buildPdf({"<< /Type /Catalog /Pages 2 0 R >>", "<< /Type /Pages /Kids [] /Count 0 >>"},
                                     "/ID [<00ff00> 5]"));
    ASSERT_EQ(doc.open(file, std::nullopt, std::nullopt), OpenStatus::ok);
    ASSERT_TRUE(doc.fileIds().first);
    EXPECT_EQ(*doc.fileIds().first, std::string("\0\xff\0", 3));
    EXPECT_FALSE(doc.fileIds().second);
}

void expectLastStartxrefFromTheTail(const CorpusEntry& e) {
    SCOPED_TRACE(e.file);
    ReaderDocument doc;
    ASSERT_EQ(doc.open(input_path(e), passwordOf(e), passwordOf(e)), OpenStatus::ok);
    std::ifstream in(input_path(e), std::ios::binary);
    const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // rfind takes the last startxref, the newest when the file has updates.
    const size_t at = bytes.rfind("startxref");
    ASSERT_NE(at, std::string::npos);
    ASSERT_TRUE(doc.lastStartxref());
    // substr(at + 9) skips the nine letters of startxref, and stoll skips the white space after
    // them.
    EXPECT_EQ(*doc.lastStartxref(), std::stoll(bytes.substr(at + 9)));
}

TEST(ReaderDocumentCorpus, LastStartxrefComesFromTheFileTail) {
    SKIP_WITHOUT_CORPUS();
    for (const CorpusEntry& e : read_corpus_manifest()) expectLastStartxrefFromTheTail(e);
}

TEST(ReaderDocument, LastStartxrefComesFromTheFileTail) {
    for (const CorpusEntry& e : made_inputs()) expectLastStartxrefFromTheTail(e);
    // An incremental update: the value of the last of several startxref lines,
    // with more trailing garbage than Poppler searches (so it rebuilds the table).
    TempDir dir;
    // A second section is appended whose /Prev is the first table's offset, then 70000 spaces
    // after %%EOF.
    std::string pdf = buildPdf({"<< /Type /Catalog /Pages 2 0 R >>", "<< /Type /Pages /Kids [] /Count 0 >>"});
    const size_t xref2 = pdf.size();
    pdf += "xref\n0 1\n0000000000 65535 f \ntrailer\n<< /Size 3 /Root 1 0 R /Prev " +
           std::to_string(pdf.find("xref\n")) + " >>\nstartxref\n" + std::to_string(xref2) + "\n%%EOF\n" +
           std::string(70000, ' ');
    ReaderDocument doc;
    ASSERT_EQ(doc.open(dir.write("update.pdf", pdf), std::nullopt, std::nullopt), OpenStatus::ok);
    // The value comes from the last startxref even though the table had to be rebuilt.
    EXPECT_EQ(doc.lastStartxref(), static_cast<int64_t>(xref2));
    EXPECT_FALSE(doc.oldestXrefIsStream());
    EXPECT_TRUE(doc.xrefReconstructed());
}

TEST(ReaderDocument, PrevChainLoopsEnd) {
    TempDir dir;
    std::string pdf = buildPdf({"<< /Type /Catalog /Pages 2 0 R >>", "<< /Type /Pages /Kids [] /Count 0 >>"});
    const size_t xref = pdf.find("xref\n");
    // The trailer's /Prev points at its own section.
    const size_t trailer = pdf.find("/Root 1 0 R");
    // Inserting /Prev before /Root moves nothing ahead of the table, so xref is still the
    // section's offset and /Prev names the section it belongs to.
    pdf.insert(trailer, "/Prev " + std::to_string(xref) + " ");
    ReaderDocument doc;
    // open must end rather than follow /Prev round the loop.
    ASSERT_EQ(doc.open(dir.write("loop.pdf", pdf), std::nullopt, std::nullopt), OpenStatus::ok);
    EXPECT_FALSE(doc.oldestXrefIsStream());
    EXPECT_EQ(doc.lastStartxref(), static_cast<int64_t>(xref));
}

// A table appended to a file whose only section is a stream: the /Prev chain
// leads from the table to the stream, whatever bytes the table holds.
TEST(ReaderDocument, PrevChainFromATableReachesAStream) {
    const std::string base = made_input("object-streams-1.pdf");
    ReaderDocument original;
    ASSERT_EQ(original.open(base, std::nullopt, std::nullopt), OpenStatus::ok);
    ASSERT_TRUE(original.oldestXrefIsStream());
    std::ifstream in(base, std::ios::binary);
    const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // The appended trailer: /Size one past the highest number, /Root the original catalog, and
    // /Prev the original startxref, which names the stream section.
    const std::string trailer = "/Size " + std::to_string(original.highestObjectNumber() + 1) + " /Root " +
                                std::to_string(original.catalogRef().num) + " 0 R /Prev " +
                                std::to_string(*original.lastStartxref()) + " >>";
    const struct {
        const char* name;
        std::string table;
    } cases[] = {
        {"plain", "xref\n0 1\n0000000000 65535 f \ntrailer\n<< " + trailer},
        {"trailer next to its dictionary", "xref\r\n0 1\r\n0000000000 65535 f\r\ntrailer<< " + trailer},
        {"comment among the entries", "xref\n0 1\n% kept\n0000000000 65535 f \ntrailer\n<< " + trailer},
        {"white space before the keyword", "\n\nxref\n0 1\n0000000000 65535 f \ntrailer << " + trailer},
    };
    TempDir dir;
    for (const auto& c : cases) {
        // Bytes before the header, as a mail header leaves them, move the whole
        // file; its offsets still count from the header.
        for (const std::string before : {"", "Received: by hand\r\n"}) {
            SCOPED_TRACE(std::string(c.name) + (before.empty() ? "" : ", bytes before the header"));
            // The table starts after a newline added to the original bytes, so its offset is
            // bytes.size() + 1; offsets count from the header, so the same value is written
            // whether or not bytes come before it.
            const std::string pdf =
                before + bytes + "\n" + c.table + "\nstartxref\n" + std::to_string(bytes.size() + 1) + "\n%%EOF\n";
            ReaderDocument doc;
            ASSERT_EQ(doc.open(dir.write("update.pdf", pdf), std::nullopt, std::nullopt), OpenStatus::ok);
            // None of the table's spellings may make the reader rebuild its table.
            EXPECT_FALSE(doc.xrefReconstructed());
            EXPECT_EQ(doc.lastStartxref(), static_cast<int64_t>(bytes.size() + 1));
            EXPECT_TRUE(doc.oldestXrefIsStream());
        }
    }
}

void expectXrefEntriesAsQpdfShowsThem(const CorpusEntry& e) {
    // qpdf's lines for a table entry at an offset and for one inside an object stream.
    const std::regex used(R"re((\d+)/(\d+): uncompressed; offset = (\d+))re");
    const std::regex packed(R"re((\d+)/(\d+): compressed; stream = (\d+), index = (\d+))re");
    {
        SCOPED_TRACE(e.file);
        ReaderDocument doc;
        ASSERT_EQ(doc.open(input_path(e), passwordOf(e), passwordOf(e)), OpenStatus::ok);
        const std::string shown = run("qpdf --show-xref" + passwordArg(e) + " '" + input_path(e) + "'");
        // qpdf lists every generation of a number; the newest section's entry is the last.
        std::map<int, std::string> lastLine;
        std::istringstream lines(shown);
        for (std::string line; std::getline(lines, line);) {
            std::smatch m;
            if (std::regex_search(line, m, used) || std::regex_search(line, m, packed))
                lastLine[std::stoi(m[1])] = line;
        }
        int checked = 0;
        for (const auto& [num, line] : lastLine) {
            std::smatch m;
            const XrefEntry e = doc.xrefEntry(num);
            if (std::regex_search(line, m, used)) {
                EXPECT_EQ(e.type, XrefEntryType::uncompressed) << line;
                EXPECT_EQ(e.gen, std::stoi(m[2])) << line;
                EXPECT_EQ(e.offset, std::stoll(m[3])) << line;
            } else if (std::regex_search(line, m, packed)) {
                EXPECT_EQ(e.type, XrefEntryType::compressed) << line;
                // For a compressed entry offset holds the object stream's number and gen the index
                // within it, the stream and index that qpdf shows.
                EXPECT_EQ(e.offset, std::stoll(m[3])) << line;
                EXPECT_EQ(e.gen, std::stoi(m[4])) << line;
            }
            ++checked;
        }
        EXPECT_GT(checked, 0);
        // Number 0, one past the highest and a negative number all read as free.
        EXPECT_EQ(doc.xrefEntry(0).type, XrefEntryType::free);
        EXPECT_EQ(doc.xrefEntry(doc.highestObjectNumber() + 1).type, XrefEntryType::free);
        EXPECT_EQ(doc.xrefEntry(-1).type, XrefEntryType::free);
    }
}

TEST(ReaderDocument, XrefEntriesMatchQpdf) {
    for (const char* file : {"object-streams.pdf", "hybrid.pdf", "incremental.pdf", "aes-128.pdf",
                             "aes-256-object-streams.pdf", "linearized.pdf", "inherited-boxes.pdf"})
        expectXrefEntriesAsQpdfShowsThem(entryOf(file));
}

TEST(ReaderDocumentCorpus, XrefEntriesMatchQpdf) {
    SKIP_WITHOUT_CORPUS();
    for (const char* file : {"c-object-streams.pdf", "hybrid-xref.pdf", "incremental-2.pdf", "V4-aes.pdf",
                             "enc-XI-R6_V5_U-view_O-master.pdf", "c-linearized.pdf"})
        expectXrefEntriesAsQpdfShowsThem(entryOf(file));
}

TEST(ReaderDocument, FetchChecksTheGenerationWithoutRebuildingTheTable) {
    ReaderDocument doc;
    ASSERT_EQ(doc.open(made_input("object-streams.pdf"), std::nullopt, std::nullopt), OpenStatus::ok);
    int packed = 0;
    // Takes the first compressed object that fetches as a dictionary.
    for (int n = 1; n <= doc.highestObjectNumber() && !packed; n++)
        if (doc.xrefEntry(n).type == XrefEntryType::compressed && doc.fetch(n, 0).isDict()) packed = n;
    ASSERT_GT(packed, 0);
    // For a compressed entry offset is the number of the stream holding it.
    const int objectStream = int(doc.xrefEntry(packed).offset);
    EXPECT_TRUE(doc.fetch(objectStream, 0).isStream());
    EXPECT_TRUE(doc.fetch(packed, 0).isDict());
    // A wrong generation gives none, for the object stream and for the packed object, which reads
    // at generation 0 but not at 1.
    EXPECT_TRUE(doc.fetch(objectStream, 3).isNone());
    EXPECT_TRUE(doc.fetch(packed, 1).isNone());
    EXPECT_TRUE(doc.fetch(0, 0).isNone());
    EXPECT_TRUE(doc.fetch(doc.highestObjectNumber() + 5, 0).isNone());
    EXPECT_TRUE(doc.fetch(-3, 0).isNone());
    // None of these requests made the reader rebuild its table.
    EXPECT_FALSE(doc.xrefReconstructed());
}

void expectStreamDataAsQpdfShowsIt(const CorpusEntry& e) {
    SCOPED_TRACE(e.file);
    ReaderDocument doc;
    ASSERT_EQ(doc.open(input_path(e), passwordOf(e), passwordOf(e)), OpenStatus::ok);
    // The first content object must be a reference so that its number can be given to qpdf.
    const ReaderObject contents = firstContentStream(doc, *doc.page(1));
    ASSERT_TRUE(contents.isRef());
    const std::optional<std::string> data = doc.streamData(contents.ref().num, contents.ref().gen);
    ASSERT_TRUE(data);
    // --raw-stream-data gives the bytes decrypted but not decoded through their filters, which is
    // what streamData must give.
    const std::string expected = run("qpdf --show-object=" + std::to_string(contents.ref().num) + " --raw-stream-data" +
                                     passwordArg(e) + " '" + input_path(e) + "'");
    EXPECT_FALSE(expected.empty());
    EXPECT_EQ(*data, expected);
    EXPECT_FALSE(doc.streamData(doc.catalogRef().num, doc.catalogRef().gen));  // the catalog is no stream
}

TEST(ReaderDocument, StreamDataIsDecryptedButStillFilteredAsQpdfShowsIt) {
    for (const char* file : {"rc4-40.pdf", "rc4-128-v4.pdf", "aes-128.pdf", "aes-256-object-streams.pdf",
                             "object-streams.pdf", "written.pdf", "rc4-128-no-id.pdf"})
        expectStreamDataAsQpdfShowsIt(entryOf(file));
}

TEST(ReaderDocumentCorpus, StreamDataIsDecryptedButStillFilteredAsQpdfShowsIt) {
    SKIP_WITHOUT_CORPUS();
    for (const char* file : {"enc-R2_V1_U-view_O-master.pdf", "V4.pdf", "V4-aes.pdf",
                             "enc-XI-R6_V5_U-view_O-master.pdf", "pdflatex-4-pages.pdf", "inherited-rotate.pdf"})
        expectStreamDataAsQpdfShowsIt(entryOf(file));
}

TEST(ReaderDocument, LongStreamDataComesBackWhole) {
    // Far more than the reader's own file stream holds at a time, with bytes
    // of every value; read as the file stores it, with or without decryption.
    std::string data(70000, '\0');
    // i * 7 alone runs through all 256 byte values, 7 being odd; adding i / 251 shifts that cycle
    // as it goes.
    for (size_t i = 0; i < data.size(); ++i) data[i] = static_cast<char>((i * 7 + i / 251) & 0xff);
    // Each 'end' becomes 'End', so no run of bytes inside the data reads as endstream.
    for (size_t at = data.find("end"); at != std::string::npos; at = data.find("end", at)) data[at] = 'E';
    TempDir dir;
    const std::string file = dir.write(
        "long.pdf", buildPdf({"<< /Type /Catalog /Pages 2 0 R >>", "<< /Type /Pages /Kids [] /Count 0 >>",
                              "<< /Length " + std::to_string(data.size()) + " >>\nstream\n" + data + "\nendstream",
                              "<< /Length 5 >>\nstream\nshort\nendstream"}));
    ReaderDocument doc;
    ASSERT_EQ(doc.open(file, std::nullopt, std::nullopt), OpenStatus::ok);
    // With no /Filter, both streamData and rawStreamData give the bytes as stored.
    EXPECT_TRUE(doc.streamData(3, 0) == data);
    EXPECT_TRUE(doc.rawStreamData(3, 0) == data);
    EXPECT_EQ(doc.streamData(4, 0), "short");
}

TEST(ReaderDocument, ObjectsAreProjectValues) {
    TempDir dir;
    const std::string file =
        dir.write("values.pdf",
                  buildPdf({"<< /Type /Catalog /Pages 2 0 R /V 3 0 R >>", "<< /Type /Pages /Kids [] /Count 0 >>",
                            "[ true false 12 -3.5 9007199254740993 (a\\)b) <00ff> /N#20x null 2 0 R << /K [1] >> ]"}));
    ReaderDocument doc;
    ASSERT_EQ(doc.open(file, std::nullopt, std::nullopt), OpenStatus::ok);
    const ReaderObject array = doc.fetch(3, 0);
    ASSERT_TRUE(array.isArray());
    const std::vector<ReaderObject>& items = array.items();
    ASSERT_EQ(items.size(), 11u);
    EXPECT_TRUE(items[0].boolValue());
    EXPECT_TRUE(items[1].isBool() && !items[1].boolValue());
    EXPECT_EQ(items[2].intValue(), 12);
    EXPECT_EQ(items[3].number(), -3.5);
    // 9007199254740993 is 2^53 + 1, which a double cannot hold, so the integer must be read as an
    // integer rather than through a real.
    EXPECT_EQ(items[4].intValue(), 9007199254740993LL);
    // The source text (a\\)b) is (a\)b) in the file; the escaped parenthesis reads back as a)b.
    EXPECT_EQ(items[5].text(), "a)b");
    EXPECT_EQ(items[6].text(), std::string("\0\xff", 2));
    // #20 in a name stands for a space, so /N#20x reads as N x.
    EXPECT_TRUE(items[7].isName("N x"));
    EXPECT_TRUE(items[8].isNull());
    EXPECT_EQ(items[9].ref(), (ObjectRef{2, 0}));
    EXPECT_EQ(items[10].find("K")->items()[0].intValue(), 1);
    EXPECT_TRUE(doc.resolve(items[9]).isDict());
    // lookup follows /V 3 0 R to the array; a missing key gives none.
    EXPECT_TRUE(doc.lookup(doc.fetch(1, 0), "V").isArray());
    EXPECT_TRUE(doc.lookup(doc.fetch(1, 0), "Missing").isNone());
    // Wrong-type accessors give neutral values instead of stopping the program.
    EXPECT_EQ(items[5].intValue(), 0);
    EXPECT_TRUE(items[2].text().empty());
    EXPECT_TRUE(items[2].items().empty());
    EXPECT_EQ(items[2].find("K"), nullptr);
}

TEST(ReaderDocument, InfoStringsAreConvertedToLatin1) {
    TempDir dir;
    const std::string file = dir.write(
        "info.pdf", buildPdf({"<< /Type /Catalog /Pages 2 0 R >>", "<< /Type /Pages /Kids [] /Count 0 >>",
                              "<< /Title <feff00e9004100200416> /Author (Caf\xe9 \x83) /Subject 4 0 R /Keywords 7 >>",
                              "(indirect)"},
                             "/Info 3 0 R"));
    ReaderDocument doc;
    ASSERT_EQ(doc.open(file, std::nullopt, std::nullopt), OpenStatus::ok);
    EXPECT_EQ(doc.infoRef(), (ObjectRef{3, 0}));
    // The UTF-16 title holds e-acute, A, a space and U+0416; the last is dropped, leaving three
    // bytes.
    EXPECT_EQ(doc.infoText("Title"), std::string("\xe9"
                                                 "A "));            // U+0416 has no Latin-1 form
    EXPECT_EQ(doc.infoText("Author"), std::string("Caf\xe9 ..."));  // PDFDoc 0x83, the ellipsis, spelled out
    // /Subject is a reference and is followed to its string.
    EXPECT_EQ(doc.infoText("Subject"), "indirect");
    // /Keywords is a number, not a string, so it gives no text; /Creator is not there at all.
    EXPECT_FALSE(doc.infoText("Keywords"));
    EXPECT_FALSE(doc.infoText("Creator"));
}

TEST(ReaderDocument, PdfTextConversion) {
    const struct {
        std::string in, out;
    } cases[] = {
        {"plain", "plain"},
        {"", ""},
        {std::string("\xfe\xff", 2), ""},
        {std::string("\xfe\xff\x00\x41\x00", 5), "A"},                 // a dangling byte is dropped
        {std::string("\xfe\xff\xd8\x3d\xde\x00\x00\xfc", 8), "\xfc"},  // surrogates are not Latin-1
        {"\xa0\xe4", "\xe4"},                                          // PDFDoc 0xa0 is the euro sign
    };
    // The input is shown in hex on failure, since it may hold unprintable bytes.
    for (const auto& c : cases) EXPECT_EQ(pdfTextToLatin1(c.in), c.out) << hex(c.in);
}

// ---- damaged files: each object parsed once, nesting cut ----

namespace {

// A file without cross-reference table (the reader rebuilds it) whose pages
// share a resources object and a parent whose dictionaries never close: each
// parse of either runs to the end of the file.
std::string unclosedSharedObjects(int pages) {
    std::string kids;
    for (int i = 0; i < pages; ++i) kids += std::to_string(5 + i) + " 0 R ";
    // No table at all, only a trailer naming /Root, so the reader must rebuild its table from the
    // object headers.
    std::string pdf = "%PDF-1.4\n1 0 obj << /Type /Catalog /Pages 2 0 R >> endobj\ntrailer << /Root 1 0 R >>\n";
    pdf += "2 0 obj << /Type /Pages /Count " + std::to_string(pages) + " /Kids [ " + kids +
           "] /MediaBox [0 0 200 200] /Resources 3 0 R\n";
    for (int i = 0; i < pages; ++i) pdf += std::to_string(5 + i) + " 0 obj << /Type /Page /Parent 2 0 R\n";
    pdf += "3 0 obj << /Font << /F1 4 0 R >> /X ";
    // 2000 unclosed dictionaries, far deeper than the 257 levels at most that the nesting test
    // lets a value keep.
    for (int i = 0; i < 2000; ++i) pdf += "<< /A\n";
    return pdf;
}

// Depth counted in arrays and dictionaries: [ [ 1 ] ] gives 2 and a scalar 0.
int nesting(const ReaderObject& o) {
    int deepest = 0;
    for (const ReaderObject& item : o.items()) deepest = std::max(deepest, nesting(item));
    for (const DictEntry& e : o.entries()) deepest = std::max(deepest, nesting(e.value));
    return o.isArray() || o.isDict() ? deepest + 1 : deepest;
}

}  // namespace

TEST(ReaderDocument, EachObjectIsParsedOnceWhateverTheLookUps) {
    TempDir dir;
    ReaderDocument doc;
    ASSERT_EQ(doc.open(dir.write("unclosed.pdf", unclosedSharedObjects(40)), std::nullopt, std::nullopt),
              OpenStatus::ok);
    ASSERT_EQ(doc.pageCount(), 40);
    ASSERT_TRUE(doc.xrefReconstructed());
    EXPECT_EQ(doc.objectParses(), 2u + 40) << "the walk of the page tree: the catalog, the root and each page";
    for (int i = 1; i <= doc.pageCount(); ++i) {
        const ReaderObject page = doc.fetch(doc.page(i)->ref);
        EXPECT_TRUE(doc.pageDict(i).find("Parent"));
        EXPECT_TRUE(doc.lookup(page, "Parent").isDict());
        // The parent's /Resources is 3 0 R, the shared object, resolved here for every page.
        EXPECT_TRUE(doc.lookup(doc.lookup(page, "Parent"), "Resources").isDict());
    }
    EXPECT_EQ(doc.objectParses(), 2u + 40 + 2) << "the pages not again; their parent and the resources once each";
    // Copies share what they hold: a value taken from a fetched object stays valid.
    const ReaderObject resources = doc.fetch(3, 0);
    EXPECT_EQ(&resources.entries(), &doc.fetch(3, 0).entries());
    // A walk that reads each object once takes stored objects from the store
    // and adds none to it.
    EXPECT_EQ(&resources.entries(), &doc.fetchWithoutStoring(ObjectRef{3, 0}).entries());
    EXPECT_EQ(doc.objectParses(), 2u + 40 + 2);
    // The catalog was parsed during the walk but never stored, so each fetchWithoutStoring parses
    // it again.
    EXPECT_TRUE(doc.fetchWithoutStoring(ObjectRef{1, 0}).isDict());
    EXPECT_TRUE(doc.fetchWithoutStoring(ObjectRef{1, 0}).isDict());
    EXPECT_EQ(doc.objectParses(), 2u + 40 + 2 + 2) << "the catalog, parsed on each read";
}

TEST(ReaderDocument, ValuesNestedTooDeeplyAreLeftOut) {
    TempDir dir;
    std::string deep;
    // 400 levels of arrays, written as the value of /Deep.
    for (int i = 0; i < 400; ++i) deep += "[ ";
    for (int i = 0; i < 400; ++i) deep += "] ";
    const std::string pdf = buildPdf({"<< /Type /Catalog /Pages 2 0 R >>", "<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
                                      "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 10 10] /Deep 4 0 R >>",
                                      "<< /Shallow [ [ 1 ] ] /Deep " + deep + ">>"});
    ReaderDocument doc;
    ASSERT_EQ(doc.open(dir.write("deep.pdf", pdf), std::nullopt, std::nullopt), OpenStatus::ok);
    const ReaderObject object = doc.fetch(4, 0);
    ASSERT_TRUE(object.isDict());
    // The shallow array, two levels, comes back whole.
    EXPECT_EQ(nesting(*object.find("Shallow")), 2);
    // The cut keeps the outer levels: at least 200 and at most 257, counting the dictionary
    // itself.
    EXPECT_GE(nesting(object), 200) << "ordinary depths are kept";
    EXPECT_LE(nesting(object), 257);
}

TEST(ReaderDocument, ObjectTextIsReadAsTheReaderReadsFiles) {
    // The comment after /N#20m is skipped and the text after the closing >> is ignored, leaving
    // four keys.
    const ReaderObject dict = parseObjectText("<< /A [1 2.5 (x\\)y) <00ff>] /B 7 0 R /C /N#20m % c\n /D true >> junk");
    ASSERT_TRUE(dict.isDict());
    ASSERT_EQ(dict.entries().size(), 4u);
    EXPECT_EQ(dict.find("A")->items()[2].text(), "x)y");
    EXPECT_EQ(dict.find("A")->items()[3].text(), std::string("\0\xff", 2));
    EXPECT_EQ(dict.find("B")->ref(), (ObjectRef{7, 0}));
    EXPECT_EQ(dict.find("C")->text(), "N m");
    EXPECT_TRUE(parseObjectText("").isNone());
    EXPECT_TRUE(parseObjectText("<< /S 1 >> stream\nxx\nendstream").isNone()) << "streams are not read";
}

namespace {

// Every key of ours stands once and holds the value the library's look-up
// gives (the texts hold integers, references and dictionaries of them).
void expectValuesLookedUp(const ReaderObject& ours, const Object& library) {
    ASSERT_TRUE(ours.isDict());
    ASSERT_TRUE(library.isDict());
    std::set<std::string> keys, libraryKeys;
    for (int i = 0; i < library.dictGetLength(); i++) libraryKeys.insert(library.dictGetKey(i));
    for (const DictEntry& e : ours.entries()) {
        SCOPED_TRACE(e.key);
        EXPECT_TRUE(keys.insert(e.key).second) << "the key stands twice";
        // dictLookupNF gives the library's value without following references, so a reference
        // compares as a reference.
        const Object& value = library.dictLookupNF(e.key.c_str());
        if (value.isDict()) {
            expectValuesLookedUp(e.value, value);
        } else if (value.isRef()) {
            EXPECT_EQ(e.value.ref(), (ObjectRef{value.getRefNum(), value.getRefGen()}));
        } else {
            ASSERT_TRUE(value.isInt());
            EXPECT_EQ(e.value.intValue(), value.getInt());
        }
    }
    // Both must hold the same set of keys, so no key the library sees is lost.
    EXPECT_EQ(keys, libraryKeys);
}

}  // namespace

// A key that stands twice in a dictionary (once written with #xx escapes, say)
// has one value for readers, the one the library's look-up gives; with both
// kept, an update that replaces the first would leave the second in force.
TEST(ReaderDocument, AKeyStandingTwiceHasTheValueTheLibraryLooksUp) {
    std::string longDict = "<<";
    // Forty keys /K0 to /K39; the longer texts repeat /K7 and /K39 at their end.
    for (int i = 0; i < 40; i++) longDict += " /K" + std::to_string(i) + " " + std::to_string(i);
    // /Cont#65nts is /Contents written with an escape, so that text holds one key twice.
    const std::string texts[] = {
        "<< /Rotate 90 /Type 1 /Rotate 180 >>",
        "<< /Contents 4 0 R /Cont#65nts 5 0 R >>",
        "<< /A 1 /A 2 /A 3 /B << /C 1 /D 2 /C 3 >> >>",
        longDict + " /K7 100 /K39 200 >>",
        longDict + " >>",
    };
    for (const std::string& text : texts) {
        SCOPED_TRACE(text);
        // poppler_parse reads the same text with the library, giving the values ours must match.
        expectValuesLookedUp(parseObjectText(text), poppler_parse(text));
    }
    // A page of a file, read by the walk of the page tree and by a fetch.
    TempDir dir;
    const std::string pdf = pageTree({"<< /Type /Pages /Count 1 /Kids [3 0 R] >>",
                                      "<< /Type /Page /Parent 2 0 R /Rotate 90 /MediaBox [0 0 10 10] /Rotate 180 >>"});
    ReaderDocument doc;
    ASSERT_EQ(doc.open(dir.write("twice.pdf", pdf), std::nullopt, std::nullopt), OpenStatus::ok);
    // The later /Rotate 180 is the one the library looks up.
    EXPECT_EQ(doc.page(1)->rotation, 180);
    for (const ReaderObject& page : {doc.pageDict(1), doc.fetch(doc.page(1)->ref)}) {
        // Four keys, with the repeated /Rotate counted once: /Type, /Parent, /Rotate and
        // /MediaBox.
        EXPECT_EQ(page.entries().size(), 4u);
        ASSERT_TRUE(page.find("Rotate"));
        EXPECT_EQ(page.find("Rotate")->intValue(), 180);
    }
}

namespace {

// One page whose /Contents is `contents`; object 4 is a stream with an
// indirect /Length (object 5), object 6 an array of 4 and 7, object 7 a
// stream. The table entries of the objects in `moved` point three bytes past
// their objects, where "n g obj" does not stand. `padding` bytes lengthen the
// page dictionary.
std::string contentsPage(const std::string& contents, size_t padding) {
    // The padding string stands before /Contents, so a long dictionary pushes /Contents further
    // from the object's start.
    return "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 200 200] /Pad (" + std::string(padding, 'x') + ") /Contents " +
           contents + " >>";
}

std::vector<std::string> contentsObjects(const std::string& page) {
    return {"<< /Type /Catalog /Pages 2 0 R >>",
            "<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
            page,
            "<< /Length 5 0 R >>\nstream\n0 0 m 9 9 l S\nendstream",
            "13",
            "[4 0 R 7 0 R]",
            "<< /Length 12 >>\nstream\n1 1 m 8 8 l S\nendstream"};
}

std::string pageWithContents(const std::string& contents, const std::vector<int>& moved, size_t padding = 0) {
    std::string pdf = buildPdf(contentsObjects(contentsPage(contents, padding)));
    // Each object named in moved gets its table entry put three bytes off.
    for (int num : moved) pdf = entry_moved(pdf, num, 3);
    return pdf;
}

// The same objects with the page inside an object stream (object 9) and a
// cross-reference stream (object 10, its rows unfiltered); object 8 is free.
std::string pageInObjectStreamWithContents(const std::string& contents, const std::vector<int>& moved,
                                           size_t padding = 0) {
    const std::vector<std::string> objects = contentsObjects(contentsPage(contents, padding));
    std::string pdf = "%PDF-1.5\n%\xe2\xe3\xcf\xd3\n";
    // Offsets by object number, 0 to 10; object 3 and object 8 get no bytes of their own, 8 being
    // free.
    std::vector<size_t> offsets(11, 0);
    for (size_t num = 1; num <= objects.size(); ++num) {
        if (num == 3) continue;
        offsets[num] = pdf.size();
        pdf += std::to_string(num) + " 0 obj\n" + objects[num - 1] + "\nendobj\n";
    }
    // The object stream's index pairs object 3 with offset 0, so /First is the index's length, 4.
    const std::string header = "3 0 ";
    offsets[9] = pdf.size();
    pdf += "9 0 obj\n<< /Type /ObjStm /N 1 /First " + std::to_string(header.size()) + " /Length " +
           std::to_string(header.size() + objects[2].size()) + " >>\nstream\n" + header + objects[2] +
           "\nendstream\nendobj\n";
    offsets[10] = pdf.size();
    std::string rows;
    // Each row is one type byte, a 4-byte big-endian field and a 2-byte big-endian last field, as
    // /W [1 4 2] lays them out.
    auto row = [&rows](int type, uint32_t field, uint16_t last) {
        rows += char(type);
        for (int shift = 24; shift >= 0; shift -= 8) rows += char((field >> shift) & 0xff);
        rows += char(last >> 8);
        rows += char(last & 0xff);
    };
    for (int num = 0; num <= 10; ++num) {
        const bool shifted = std::find(moved.begin(), moved.end(), num) != moved.end();
        if (num == 0 || num == 8) {
            // Object 0 heads the free list with generation 65535; object 8 is free with generation
            // 0.
            row(0, 0, num == 0 ? 65535 : 0);
        } else if (num == 3) {
            // Object 3 is compressed: type 2, in stream 9, at index 0.
            row(2, 9, 0);
        } else {
            // A moved object's offset is three bytes past its header.
            row(1, uint32_t(offsets[size_t(num)] + (shifted ? 3 : 0)), 0);
        }
    }
    // /Size 11 covers numbers 0 to 10; the stream has no /Filter, so its rows are read as written.
    pdf += "10 0 obj\n<< /Type /XRef /Size 11 /W [1 4 2] /Root 1 0 R /Length " + std::to_string(rows.size()) +
           " >>\nstream\n" + rows + "\nendstream\nendobj\nstartxref\n" + std::to_string(offsets[10]) + "\n%%EOF\n";
    return pdf;
}

}  // namespace

// The page content check reads the bytes at each content object's offset;
// whatever the reader would rebuild the table for must still make it do so,
// and a sound file must not.
TEST(ReaderDocument, PageContentCheckFindsWhatTheReaderRebuildsTheTableFor) {
    const struct {
        const char* name;
        std::string contents;
        std::vector<int> moved;
        size_t padding;
        // rebuilt tells whether checkPageContents must make the reader rebuild: every case that
        // moves an entry the contents reach, directly, through /Length or through an array, and
        // the generation 65536; freed objects and numbers past the table do not.
        bool rebuilt;
    } cases[] = {
        {"a stream", "4 0 R", {}, 0, false},
        {"an array object", "6 0 R", {}, 0, false},
        {"an array in the page", "[4 0 R 7 0 R]", {}, 0, false},
        {"a long page dictionary", "6 0 R", {}, 6000, false},
        {"a freed object", "[4 0 R 8 0 R]", {}, 0, false},
        {"a number past the table that the file does not hold", "[4 0 R 40 0 R]", {}, 0, false},
        {"the stream moved", "4 0 R", {4}, 0, true},
        {"its /Length object moved", "4 0 R", {5}, 0, true},
        {"the array object moved", "6 0 R", {6}, 0, true},
        {"a stream of the array object moved", "6 0 R", {7}, 0, true},
        {"a stream of the page's array moved", "[4 0 R 7 0 R]", {7}, 0, true},
        {"a stream moved, long page dictionary", "6 0 R", {7}, 6000, true},
        {"a generation beyond the format", "4 65536 R", {}, 0, true},
    };
    TempDir dir;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ReaderDocument doc;
        ASSERT_EQ(doc.open(dir.write("contents.pdf", pageWithContents(c.contents, c.moved, c.padding)), std::nullopt,
                           std::nullopt),
                  OpenStatus::ok);
        // The open itself must not rebuild: the moved entries are only met by the check.
        ASSERT_FALSE(doc.xrefReconstructed());
        doc.checkPageContents();
        EXPECT_EQ(doc.xrefReconstructed(), c.rebuilt);
        // The page is read from the rebuilt table as from the first.
        EXPECT_TRUE(doc.pageDict(1).find("Contents"));
        EXPECT_TRUE(doc.fetch(doc.page(1)->ref).find("Contents"));
    }
}

// Headers the quick look does not take as plain (a comment inside, white
// space beyond its first bytes) are read by the scanner: the check settles
// them without the reader's fetch, as it settles plain ones.
TEST(ReaderDocument, PageContentCheckSettlesHeadersWrittenOddly) {
    const struct {
        const char* name;
        std::string streamHeader, lengthHeader;
    } cases[] = {
        {"plain headers", "4 0 obj", "5 0 obj"},
        {"a comment in the stream's header", "4 0 % note\nobj", "5 0 obj"},
        {"a /Length header beyond the first bytes", "4 0 obj", "5" + std::string(70, ' ') + "0 obj"},
        {"both", "4\r\n0 %\robj", "5 0" + std::string(80, '\n') + "obj"},
    };
    TempDir dir;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string texts[] = {
            "1 0 obj\n<< /Type /Catalog /Pages 2 0 R >>", "2 0 obj\n<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
            "3 0 obj\n<< /Type /Page /Parent 2 0 R /MediaBox [0 0 200 200] /Contents 4 0 R >>",
            c.streamHeader + "\n<< /Length 5 0 R >>\nstream\n0 0 m 9 9 l S\nendstream", c.lengthHeader + "\n13"};
        // The table is built by hand because buildPdf writes each header as n 0 obj itself.
        std::string pdf = "%PDF-1.4\n";
        std::string table = "xref\n0 6\n0000000000 65535 f \n";
        for (const std::string& text : texts) {
            char line[32];
            // Each entry is the offset of the object's header text, so an oddly written header
            // still stands where the table points.
            std::snprintf(line, sizeof line, "%010zu 00000 n \n", pdf.size());
            table += line;
            pdf += text + "\nendobj\n";
        }
        const size_t xref = pdf.size();
        pdf += table + "trailer\n<< /Size 6 /Root 1 0 R >>\nstartxref\n" + std::to_string(xref) + "\n%%EOF\n";
        ReaderDocument doc;
        ASSERT_EQ(doc.open(dir.write("headers.pdf", pdf), std::nullopt, std::nullopt), OpenStatus::ok);
        doc.checkPageContents();
        EXPECT_FALSE(doc.xrefReconstructed());
        // pageContentFetches counts content objects the check had to fetch through the reader; 0
        // means the scanner settled both headers itself.
        EXPECT_EQ(pageContentFetches(doc), 0u);
        EXPECT_EQ(doc.streamData(4, 0), "0 0 m 9 9 l S");
    }
}

// A page inside an object stream has no bytes of its own to look at: its
// content objects are looked at from its parsed dictionary, and only what
// that look cannot settle is fetched through the reader library.
// The content check remembers the content objects it saw as streams; what it
// then tells of them must be what reading them tells.
TEST(ReaderDocument, ContentObjectsReadAsTheyAreAfterTheContentCheck) {
    // The contents list objects of every kind: 4 a stream, 5 a dictionary without stream, 6 a
    // number, 7 a stream whose /Length 99 does not fit, 8 a stream and 9 null.
    const std::string pdf = buildPdf({"<< /Type /Catalog /Pages 2 0 R >>", "<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
                                      "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 200 200] "
                                      "/Contents [4 0 R 5 0 R 6 0 R 7 0 R 8 0 R 9 0 R] >>",
                                      "<< /Length 8 >>\nstream\n0 0 m S \nendstream", "<< /Length 8 >>", "12",
                                      "<< /Length 99 >>\nstream\n0 0 m S \nendstream",
                                      "<< /Length 8 >>\nstream\n0 0 m S \nendstream", "null"});
    const struct {
        int num;
        ReaderDocument::ObjectKind kind;
    } cases[] = {
        {4, ReaderDocument::ObjectKind::stream}, {5, ReaderDocument::ObjectKind::other},
        {6, ReaderDocument::ObjectKind::other},  {7, ReaderDocument::ObjectKind::stream},
        {8, ReaderDocument::ObjectKind::stream}, {9, ReaderDocument::ObjectKind::none},
    };
    TempDir dir;
    // Each case is read once without the check and once after it, and the answers must agree.
    for (bool checked : {false, true}) {
        ReaderDocument doc;
        ASSERT_EQ(doc.open(dir.write("kinds.pdf", pdf), std::nullopt, std::nullopt), OpenStatus::ok);
        if (checked) doc.checkPageContents();
        for (const auto& c : cases) {
            SCOPED_TRACE(std::to_string(c.num) + (checked ? " after the check" : ""));
            EXPECT_EQ(doc.objectKind(ObjectRef{c.num, 0}), c.kind);
            // readsAsNoStream is true only for objects that are there and are no stream; null
            // counts as none, not as other.
            EXPECT_EQ(doc.readsAsNoStream(ObjectRef{c.num, 0}), c.kind == ReaderDocument::ObjectKind::other);
            EXPECT_EQ(doc.fetchWithoutStoring(ObjectRef{c.num, 0}).isStream(),
                      c.kind == ReaderDocument::ObjectKind::stream);
        }
    }
}

TEST(ReaderDocument, PageContentCheckLooksAtContentsOfPagesInObjectStreams) {
    const struct {
        const char* name;
        std::string contents;
        std::vector<int> moved;
        bool fetched;
    } cases[] = {
        {"a stream", "4 0 R", {}, false},
        {"an array object", "6 0 R", {}, false},
        {"an array in the page", "[4 0 R 7 0 R]", {}, false},
        {"a freed object", "[4 0 R 8 0 R]", {}, false},
        {"no references", "[null 5]", {}, false},
        {"the stream moved", "4 0 R", {4}, true},
        {"its /Length object moved", "4 0 R", {5}, true},
        {"a stream of the array object moved", "6 0 R", {7}, true},
        {"a stream of the page's array moved", "[4 0 R 7 0 R]", {7}, true},
        {"a generation beyond the format", "4 65536 R", {}, true},
    };
    TempDir dir;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ReaderDocument doc;
        ASSERT_EQ(doc.open(dir.write("objstm.pdf", pageInObjectStreamWithContents(c.contents, c.moved)), std::nullopt,
                           std::nullopt),
                  OpenStatus::ok);
        // The page must sit in the object stream, so the check has no bytes of the page's own to
        // look at.
        ASSERT_EQ(doc.xrefEntry(doc.page(1)->ref.num).type, XrefEntryType::compressed);
        doc.checkPageContents();
        // fetched tells whether any content object had to be fetched through the library: only the
        // moved entries and the generation 65536 need it.
        EXPECT_EQ(pageContentFetches(doc) > 0, c.fetched);
        EXPECT_TRUE(doc.pageDict(1).find("Contents"));
    }
}

// An update's /Prev points at the file's last "startxref": the chain from
// there must reach a section without /Prev, or readers that follow it miss
// objects that the reader found otherwise.
TEST(ReaderDocument, XrefChainIsWholeOnlyDownToASectionWithoutPrev) {
    const std::vector<std::string> objects = {"<< /Type /Catalog /Pages 2 0 R >>",
                                              "<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
                                              "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 200 200] >>"};
    const std::string plain = buildPdf(objects);
    // rfind finds the newline before the last xref, and + 1 steps past it to the keyword.
    const size_t firstXref = plain.rfind("\nxref\n") + 1;
    // A second section that replaces the page and points back at the first.
    auto updated = [&](const std::string& prev) {
        // withUpdate gives page 3 a 300 by 300 box, /Size 4 and the /Prev text given.
        return withUpdate(plain, 3, "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 300 300] >>", 4, prev);
    };
    const struct {
        const char* name;
        std::string pdf;
        bool whole;
    } cases[] = {
        {"one section", plain, true},
        {"two sections", updated(std::to_string(firstXref)), true},
        {"a /Prev past the end of the file", updated("999999"), false},
        {"a /Prev at no section", updated("9"), false},
        // The reader library takes the dictionary as it stands at the end of
        // the file; an update after it would be read into it.
        {"a trailer that runs to the end of the file", buildPdf(objects, "/Info <<"), false},
        // The reader takes "/Prev n 0 R" as offset n; other readers stop there.
        {"a /Prev written as a reference", updated(std::to_string(firstXref) + " 0 R"), false},
        {"a /Prev written as a real", updated(std::to_string(firstXref) + ".0"), false},
        {"a /Prev to its own section",
         [&] {
             // The update's section starts at the same offset whatever /Prev says, since /Prev
             // follows it; a first build with a placeholder finds that offset and the second
             // points /Prev at it.
             const std::string pdf = updated("0000000000");
             return updated(std::to_string(pdf.rfind("\nxref\n") + 1));
         }(),
         false},
    };
    TempDir dir;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ReaderDocument doc;
        ASSERT_EQ(doc.open(dir.write("chain.pdf", c.pdf), std::nullopt, std::nullopt), OpenStatus::ok);
        EXPECT_EQ(doc.xrefChainWhole(), c.whole);
    }
}

// The page tree read ahead while the library reads its table stands for the
// walk's own reads where the library's table places each object at the same
// position: in the newest section of an updated file, and nowhere in a file
// whose table the library rebuilt.
TEST(ReaderDocument, PageTreeReadAheadStandsForTheWalksReads) {
    const std::vector<std::string> objects = {
        "<< /Type /Catalog /Pages 2 0 R >>", "<< /Type /Pages /Kids [3 0 R 5 0 R] /Count 2 >>",
        "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 200 200] /Resources 4 0 R >>", "<< /ProcSet [/PDF] >>",
        "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 300 300] /Resources 4 0 R >>"};
    const std::string plain = buildPdf(objects);
    // An update gives page 5 another box.
    const std::string prev = plain.substr(plain.rfind("startxref") + 10);
    const std::string updated =
        withUpdate(plain, 5, "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 400 400] /Resources 4 0 R >>", 6,
                   prev.substr(0, prev.find('\n')));
    // The table places page 5 where page 3 stands: the read ahead there, like
    // the walk's own, leaves the object to the library, which finds it
    // elsewhere once it rebuilt its table.
    std::string misplaced = plain;
    // entries points at the first table entry, just past the 9 bytes of xref\n0 6\n, so the entry
    // of object 5 begins 5 * 20 = 100 bytes on.
    const size_t entries = misplaced.rfind("xref\n0 6\n") + 9;  // each entry 20 bytes
    // Copies the ten-digit offset of object 3 over that of object 5, so the table sends page 5 to
    // page 3's bytes.
    misplaced.replace(entries + 5 * 20, 10, misplaced.substr(entries + 3 * 20, 10));
    // A table longer than the pieces the read ahead takes of it at a time.
    std::vector<std::string> many = objects;
    // Null objects up to 6000 make a long table.
    many.resize(6000, "null");
    const std::string large = buildPdf(many);
    // Offsets count from the header, wherever it stands.
    const std::string preamble = "From: someone\r\n\r\n" + plain;
    // A "startxref" that names no table: nothing is read ahead.
    std::string lost = plain;
    // A digit put before the startxref number makes it name no table.
    lost.insert(lost.rfind("startxref\n") + 10, "1");
    const struct {
        const char* name;
        const std::string& pdf;
        size_t readAhead;  // reads taken from those made ahead
        // The width of page 2: 400 only in the updated file, where the update replaced object 5.
        double lastWidth;
    } cases[] = {{"plain", plain, 4, 300},
                 {"updated", updated, 4, 400},
                 {"misplaced", misplaced, 4, 300},
                 {"large table", large, 4, 300},
                 {"bytes before the header", preamble, 4, 300},
                 {"lost", lost, 0, 300}};
    TempDir dir;
    // setReadAheadWhole is a global switch, turned off again after the loop.
    setReadAheadWhole(true);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ReaderDocument doc;
        ASSERT_EQ(doc.open(dir.write(std::string(c.name) + ".pdf", c.pdf), std::nullopt, std::nullopt), OpenStatus::ok);
        ASSERT_EQ(doc.pageCount(), 2);
        EXPECT_EQ(doc.page(2)->mediaBox.width(), c.lastWidth);
        // prefetchedReads counts object reads answered from what was read ahead; 4 wherever the
        // startxref names a table, 0 where it names none.
        EXPECT_EQ(prefetchedReads(doc), c.readAhead) << "of " << quickObjectReads(doc) << " quick reads";
        for (int i = 1; i <= 2; ++i) EXPECT_TRUE(doc.pageResources(i).find("ProcSet")) << "page " << i;
    }
    setReadAheadWhole(false);
}

// ---- files numbering their objects past what they can hold ----

namespace {

// A file whose info dictionary is followed by the keyword "stream" and no
// "endstream": the reader looks for its end object by object through its
// whole table.
std::string brokenInfoStream(const std::string& trailerSize) {
    // The info object opens a stream and never ends it; the bytes after stream open strings,
    // dictionaries and arrays.
    std::string pdf = buildPdf({"<< /Type /Catalog /Pages 2 0 R >>", "<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
                                "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 200 200] >>",
                                "<< /Title <414243> /Length 5 >>\nstream\n(((((( <<<<<< [[[[ ]]]] (((("},
                               "/Info 4 0 R");
    // /Size 5 and its space are 8 bytes, replaced by the size given.
    const size_t size = pdf.find("/Size 5 ");
    return pdf.replace(size, 8, "/Size " + trailerSize + " ");
}

}  // namespace

// The reader library keeps a table slot for each number up to the largest a
// file names. A file numbering its objects far past what its size can hold is
// refused before the library reads it: a few kilobytes naming object eleven
// million would take it half a gigabyte and, with a damaged stream, minutes.
// Numbers a file of its size can hold, and numbers the library meets only in
// its table sections, leave it as it is or refuse it after the library read it.
TEST(ReaderDocument, FilesNumberingObjectsPastWhatTheyCanHoldAreRefused) {
    std::string rebuilt = brokenInfoStream("5");
    // A digit put before the startxref offset makes it point nowhere, so the table is rebuilt from
    // object headers.
    rebuilt.replace(rebuilt.rfind("startxref\n") + 10, 0, "9");
    const std::string listed = buildPdf({"<< /Type /Catalog /Pages 2 0 R >>", "<< /Type /Pages /Kids [] /Count 0 >>"});
    std::string farSection = listed;
    // A one-entry section for object 11000000, put before the trailer so that it belongs to the
    // table.
    farSection.insert(farSection.find("trailer"), "11000000 1\n0000000009 00000 n \n");
    const struct {
        const char* name;
        std::string pdf;
        // Numbers near eleven million are refused in these few-kilobyte files, while 60000 is
        // accepted.
        OpenStatus status;
    } cases[] = {
        {"a trailer's /Size", brokenInfoStream("11000006"), OpenStatus::tooManyObjects},
        {"a header in a file whose table is rebuilt", rebuilt + "11000000 0 obj\n<< >>\nendobj\n",
         OpenStatus::tooManyObjects},
        {"a table section", farSection, OpenStatus::tooManyObjects},
        {"a /Size a little past the objects", brokenInfoStream("60000"), OpenStatus::ok},
        {"a header a little past the objects", rebuilt + "60000 0 obj\n<< >>\nendobj\n", OpenStatus::ok},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case gets a folder of its own.
        TempDir dir;
        ReaderDocument doc;
        EXPECT_EQ(doc.open(dir.write("in.pdf", c.pdf), std::nullopt, std::nullopt), c.status);
        // A refused file is left closed.
        EXPECT_EQ(doc.isOpen(), c.status == OpenStatus::ok);
    }
}
