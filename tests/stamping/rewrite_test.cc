// The rewrite of a whole input into a new file with a classic cross-reference
// table, judged by qpdf, poppler-utils and renders of every page; and the
// temporary file beside the output that replaces it.
#include <sys/stat.h>

#include <gtest/gtest.h>

#include <sstream>

#include "platform/files.h"
#include "stamping/reader/reader_document.h"
#include "stamping/rewrite.h"
#include "support/conformance.h"
#include "support/fixtures.h"
#include "support/made_inputs.h"
#include "support/tool.h"

namespace {

// An empty password adds nothing to the command; otherwise the quoted option ends in a space so
// that the path can follow it directly.
std::string qpdf_password(const std::string& password) {
    return password.empty() ? "" : "--password=" + shell_quote(password) + " ";
}

// The lines of qpdf --show-encryption that name the method and its key.
std::string encryption_method(const std::string& path, const std::string& password) {
    CommandResult r = run_command("qpdf --show-encryption " + qpdf_password(password) + shell_quote(path));
    std::istringstream lines(r.output);
    std::string line, kept;
    while (std::getline(lines, line)) {
        // rfind with position 0 can only match at the start, so these are prefix tests. Every
        // other line of the report is dropped, so comparing input and output looks only at the
        // kept lines.
        if (line.rfind("R = ", 0) == 0 || line.rfind("P = ", 0) == 0 ||
            line.find("encryption method") != std::string::npos || line.rfind("File is not encrypted", 0) == 0)
            kept += line + "\n";
    }
    return kept;
}

// Counts the entries qpdf marks as compressed, which are entries held in object streams. The
// search restarts one byte past each hit, so each occurrence is counted once.
int compressed_entries(const std::string& path, const std::string& password) {
    CommandResult r = run_command("qpdf --show-xref " + qpdf_password(password) + shell_quote(path));
    int count = 0;
    for (size_t at = r.output.find(": compressed"); at != std::string::npos; at = r.output.find(": compressed", at + 1))
        count++;
    return count;
}

// The number of outline items, as qpdf lists them.
int outline_items(const std::string& path, const std::string& password) {
    CommandResult r = run_command("qpdf --json=2 --json-key=outlines " + qpdf_password(password) + shell_quote(path));
    int count = 0;
    // Items are counted by the "dest" keys in qpdf's JSON, one per listed item. Input and output
    // are compared only by this count, not by titles or targets.
    for (size_t at = r.output.find("\"dest\""); at != std::string::npos; at = r.output.find("\"dest\"", at + 1))
        count++;
    return count;
}

// A grey render of one page at low resolution, as PGM bytes.
std::string render(const TempDir& dir, const std::string& path, const std::string& password, int page,
                   const std::string& tag) {
    // The same tag is reused for every page, so each render overwrites the previous one and is
    // read back straight away.
    std::string out = dir.file("render-" + tag);
    // pdftoppm takes the user password through -upw; an empty password adds no option.
    std::string pw = password.empty() ? "" : "-upw " + shell_quote(password) + " ";
    run_command("pdftoppm -gray -r 12 -f " + std::to_string(page) + " -l " + std::to_string(page) + " -singlefile " +
                pw + shell_quote(path) + " " + shell_quote(out));
    // With -singlefile, pdftoppm names the image after the given root plus the format's extension,
    // which is .pgm for a grey render, and adds no page suffix.
    return read_file(out + ".pgm");
}

// Every input the engine rewrites, and encrypted inputs of every other method
// (the one without a usable identifier is refused, below).
std::vector<CorpusEntry> rewrite_cases(const std::vector<CorpusEntry>& entries) {
    std::vector<CorpusEntry> cases;
    for (const CorpusEntry& e : entries) {
        // Encrypted inputs whose identifier is unusable are left out here; the tests below expect
        // the rewrite to refuse them.
        const bool encrypted = e.encryption != "none" && !e.encrypted_without_id;
        // An input is a case when its oldest table is a stream, when it is damaged, or when it is
        // encrypted with a usable identifier.
        if (e.oldest_xref_stream || e.damaged || encrypted) cases.push_back(e);
    }
    return cases;
}

std::vector<CorpusEntry> corpus_rewrite_cases() {
    std::vector<CorpusEntry> cases = rewrite_cases(read_corpus_manifest());
    // An empty list would leave the parameterised suite with no instance, so one default entry is
    // added. Its empty file name makes the test skip with a note instead.
    if (cases.empty()) cases.push_back(CorpusEntry());
    return cases;
}

class CorpusRewrite : public ::testing::TestWithParam<CorpusEntry> {};

// Rewrites each case and compares the result with the input: conformance, no compressed entries,
// the same outline count, the same encryption lines, a reopen with the same password, a classic
// oldest table, and identical grey renders of every page.
TEST_P(CorpusRewrite, KeepsPagesOutlinesAndEncryption) {
    const CorpusEntry& e = GetParam();
    if (e.file.empty()) GTEST_SKIP() << corpus_missing_note();
    TempDir dir;
    const std::string input = input_path(e);
    const std::string output = dir.file("rewritten.pdf");
    stamping::ReaderDocument doc;
    const std::optional<std::string> password =
        e.password.empty() ? std::nullopt : std::optional<std::string>(e.password);
    // The case's password is given both as the user and as the owner password; no password is
    // given at all when the entry has none.
    ASSERT_EQ(doc.open(input, password, password), stamping::OpenStatus::ok);
    const stamping::Failure rewritten = ovl_rewrite_into(doc, output);
    ASSERT_FALSE(rewritten.failed()) << rewritten.reason();

    EXPECT_EQ(check_conformance(input, output, e.password, false), "");
    // Zero compressed entries means every object sits in the classic cross-reference table rather
    // than in an object stream.
    EXPECT_EQ(compressed_entries(output, e.password), 0);
    EXPECT_EQ(outline_items(output, e.password), outline_items(input, e.password));
    EXPECT_EQ(encryption_method(output, e.password), encryption_method(input, e.password));

    stamping::ReaderDocument again;
    ASSERT_EQ(again.open(output, password, password), stamping::OpenStatus::ok) << "reopen with the same password";
    EXPECT_EQ(again.pageCount(), e.pages);
    EXPECT_FALSE(again.oldestXrefIsStream());
    // The renders are compared byte for byte. The input's render must not be empty, otherwise a
    // failed pdftoppm run would make two empty strings look equal.
    for (int p = 1; p <= e.pages; p++) {
        std::string before = render(dir, input, e.password, p, "in");
        ASSERT_FALSE(before.empty());
        EXPECT_EQ(render(dir, output, e.password, p, "out"), before) << "page " << p;
    }
}

std::string case_name(const ::testing::TestParamInfo<CorpusEntry>& info) { return entry_test_name(info.param); }

// The same test runs over the inputs the tests build themselves and over the corpus's manifest,
// each under its own suite name.
INSTANTIATE_TEST_SUITE_P(Made, CorpusRewrite, ::testing::ValuesIn(rewrite_cases(made_inputs())), case_name);
INSTANTIATE_TEST_SUITE_P(Corpus, CorpusRewrite, ::testing::ValuesIn(corpus_rewrite_cases()), case_name);

// The error text from list_files is discarded; the tests only check which names come back.
std::vector<std::string> folder_names(const std::string& folder) {
    std::vector<std::string> names;
    std::string why;
    platform::list_files(folder, names, why);
    return names;
}

// Its file key depends on an identifier the trailer does not hold in a usable
// form, which a new file cannot reproduce.
void expect_refused_without_identifier(const std::string& path) {
    TempDir dir;
    stamping::ReaderDocument doc;
    // The file is opened without any password, and the rewrite must then fail with exactly this
    // reason.
    ASSERT_EQ(doc.open(path, std::nullopt, std::nullopt), stamping::OpenStatus::ok);
    EXPECT_EQ(ovl_rewrite_into(doc, dir.file("out.pdf")).reason(), "the encrypted file has no identifier");
}

TEST(Rewrite, EncryptedInputWithoutIdentifierIsRefused) {
    expect_refused_without_identifier(made_input("rc4-128-no-id.pdf"));
}

TEST(RewriteCorpus, EncryptedInputWithoutIdentifierIsRefused) {
    SKIP_WITHOUT_CORPUS();
    expect_refused_without_identifier(corpus_file("invalid-id-xref.pdf"));
}

// Progress is reported per page copied, then once more when the document
// information is copied and the file is not yet finished.
TEST(Rewrite, ReportsEveryPageAndThenTheInformationBeforeTheFileEnds) {
    TempDir dir;
    stamping::ReaderDocument doc;
    ASSERT_EQ(doc.open(made_input("object-streams-1.pdf"), std::nullopt, std::nullopt), stamping::OpenStatus::ok);
    const std::string output = dir.file("out.pdf");
    std::vector<int> events;
    // This starts as true so that the check below also fails when the information callback is
    // never called.
    bool finished_at_info = true;
    // The first callback receives each copied page's number; the second runs once when the
    // document information is copied.
    const stamping::Failure rewritten = ovl_rewrite_into(
        doc, output, [&](int page) { events.push_back(page); },
        [&] {
            events.push_back(0);
            // Reads the output as written so far; no %%EOF yet means the file's end has not been
            // written at this point.
            finished_at_info = read_file(output).find("%%EOF") != std::string::npos;
        });
    ASSERT_FALSE(rewritten.failed()) << rewritten.reason();
    std::vector<int> expected;
    // For a three-page input the expected order is 1, 2, 3 and then 0, which stands for the
    // information event.
    for (int i = 1; i <= doc.pageCount(); i++) expected.push_back(i);
    expected.push_back(0);
    EXPECT_EQ(events, expected);
    EXPECT_FALSE(finished_at_info);
    EXPECT_NE(read_file(output).find("%%EOF"), std::string::npos);
}

TEST(RewriteFile, IsCreatedBesideTheOutputUnderAFreshName) {
    TempDir dir;
    const std::string output = dir.file("out.pdf");
    platform::TempFile a, b;
    ASSERT_FALSE(ovl_create_rewrite_file(output, a).failed());
    ASSERT_FALSE(ovl_create_rewrite_file(output, b).failed());
    EXPECT_NE(a.path(), b.path());
    for (const platform::TempFile* t : {&a, &b}) {
        // folder_of returns the folder with a trailing slash, hence the appended "/".
        EXPECT_EQ(platform::folder_of(t->path()), dir.path() + "/");
        EXPECT_EQ(t->path().rfind(output, 0), 0u);
        EXPECT_EQ(t->path().substr(t->path().size() - 4), ".pdf");
        // Together with the prefix and suffix checks, this needs at least one byte between the
        // output's name and the final ".pdf". For example, "out.pdf" plus "X.pdf" passes, while
        // "out.pdf" alone does not.
        EXPECT_GT(t->path().size(), output.size() + 4);
    }
    a.remove();
    b.remove();
    // After both removals nothing is left, so creating the names left no other files behind.
    EXPECT_TRUE(folder_names(dir.path()).empty());
}

TEST(RewriteFile, ReplacesTheOutputWithOneRename) {
    TempDir dir;
    const std::string output = dir.file("out.pdf");
    write_file(output, "old");
    // Sets a known mode to compare against after the replacement.
    chmod(output.c_str(), 0644);
    platform::TempFile temp;
    std::string why;
    ASSERT_FALSE(ovl_create_rewrite_file(output, temp).failed());
    ASSERT_TRUE(temp.write("new", why));
    const stamping::Failure replaced = ovl_replace_output(temp, output);
    ASSERT_FALSE(replaced.failed()) << replaced.reason();
    EXPECT_EQ(read_file(output), "new");
    struct stat st;
    ASSERT_EQ(0, stat(output.c_str(), &st));
    EXPECT_EQ(0644u, st.st_mode & 07777) << "the output keeps its permissions";
    // Only out.pdf remains, so the temporary file was renamed onto the output and not left beside
    // it.
    EXPECT_EQ(folder_names(dir.path()), std::vector<std::string>{"out.pdf"});
}

TEST(RewriteFile, FailedRenameKeepsTheOutputAndLeavesNoTemporaryFile) {
    TempDir dir;
    // A folder in the output's place: the rename fails, the folder stays.
    const std::string output = dir.file("out.pdf");
    std::string why;
    // The trailing slash makes out.pdf a folder, and the file inside it shows that the folder
    // survives the failed rename.
    ASSERT_TRUE(platform::create_folders(output + "/", why)) << why;
    write_file(output + "/kept", "kept");
    platform::TempFile temp;
    ASSERT_FALSE(ovl_create_rewrite_file(output, temp).failed());
    ASSERT_TRUE(temp.write("new", why));
    const stamping::Failure replaced = ovl_replace_output(temp, output);
    EXPECT_TRUE(replaced.failed());
    EXPECT_FALSE(replaced.reason().empty());
    EXPECT_EQ(read_file(output + "/kept"), "kept");
    // out.pdf is a folder and is not in this list, so the empty result means the temporary file
    // was removed after the rename failed.
    EXPECT_TRUE(folder_names(dir.path()).empty());
}

TEST(RewriteFile, AFailedRewriteIsReportedAndItsFileRemovedWithTheTemporary) {
    TempDir dir;
    stamping::ReaderDocument doc;
    ASSERT_EQ(doc.open(made_input("object-streams-1.pdf"), std::nullopt, std::nullopt), stamping::OpenStatus::ok);
    // The output's folder does not exist, so the rewrite must fail and give a reason.
    const stamping::Failure missing = ovl_rewrite_into(doc, dir.file("missing/folder/out.pdf"));
    EXPECT_TRUE(missing.failed());
    EXPECT_FALSE(missing.reason().empty());
    {
        platform::TempFile temp;
        ASSERT_FALSE(ovl_create_rewrite_file(dir.file("out.pdf"), temp).failed());
        const stamping::Failure rewritten = ovl_rewrite_into(doc, temp.path());
        ASSERT_FALSE(rewritten.failed()) << rewritten.reason();
    }
    EXPECT_TRUE(folder_names(dir.path()).empty());
}

}  // namespace

// A damaged file whose catalog is also its first page (one dictionary holds
// /Pages and the page's keys; a table the reader rebuilds can make it so):
// the page keeps the number it is copied under and the catalog takes one of
// its own, so the copy's page tree lists pages only.
TEST(Rewrite, ACatalogThatIsAlsoAPageIsCopiedApartFromIt) {
    const std::string font = "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>";
    const std::string page = "/Parent 2 0 R /MediaBox [0 0 300 400] /Resources << /Font << /F1 3 0 R >> >>";
    // Object 1 has both a /Pages key and page keys, and object 2 lists it as the first kid. Object
    // 11 is the second page; both pages share parent 2, the box and the font.
    const std::vector<PdfObject> objects = {
        {1, 0, "<< /Type /Page /Pages 2 0 R /Contents 20 0 R " + page + " >>"},
        {2, 0, "<< /Type /Pages /Kids [1 0 R 11 0 R] /Count 2 >>"},
        {3, 0, font},
        {11, 0, "<< /Type /Page /Contents 21 0 R " + page + " >>"},
        {20, 0, pdf_stream("", "BT /F1 20 Tf 30 300 Td (Page one) Tj ET")},
        {21, 0, pdf_stream("", "BT /F1 20 Tf 30 300 Td (Page two) Tj ET")},
    };
    TempDir dir;
    const std::string input = dir.file("in.pdf"), output = dir.file("out.pdf");
    write_file(input, pdf_with_table(objects));
    stamping::ReaderDocument doc;
    ASSERT_EQ(doc.open(input, std::nullopt, std::nullopt), stamping::OpenStatus::ok);
    // The reader must see the input's catalog as page 1 before the rewrite.
    ASSERT_EQ(doc.pageNumberOf(doc.catalogRef()), 1);
    const stamping::Failure rewritten = ovl_rewrite_into(doc, output);
    ASSERT_FALSE(rewritten.failed()) << rewritten.reason();
    stamping::ReaderDocument copy;
    ASSERT_EQ(copy.open(output, std::nullopt, std::nullopt), stamping::OpenStatus::ok);
    ASSERT_EQ(copy.pageCount(), 2);
    // In the copy, the catalog must not be found among the pages.
    EXPECT_EQ(copy.pageNumberOf(copy.catalogRef()), 0);
    EXPECT_EQ(copy.firstForeignPage(), 0);
    EXPECT_EQ(qpdf_check(output).status, 0) << qpdf_check(output).output;
    EXPECT_NE(page_text(output, 1).find("Page one"), std::string::npos);
    EXPECT_NE(page_text(output, 2).find("Page two"), std::string::npos);
}
