// StampDocument on inputs that cannot take an update in place: the input is
// rewritten into a temporary file beside the output, stamped there, and moved
// over the output at close. Also the page templates the rewrite is built from.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cmath>

#include "platform/files.h"
#include "stamping/reader/reader_document.h"
#include "stamping/reader_fixtures.h"
#include "stamping/stamp_document.h"
#include "stamping/update_checks.h"
#include "support/conformance.h"
#include "support/fixtures.h"
#include "support/made_inputs.h"
#include "support/tool.h"

using namespace update_checks;

namespace {

// An empty password becomes no password at all, so the open calls below never pass an empty
// string.
std::optional<std::string> optional_password(const std::string& password) {
    if (password.empty()) return std::nullopt;
    return password;
}

// Opens the file without a password and flags its first page.
void open_with_first_page_flagged(StampDocument& doc, const std::string& path) {
    ASSERT_EQ(doc.open(path, std::nullopt, std::nullopt, nullptr), 1);
    // One flag byte per page, with pages past the end of the string left unflagged; a nonzero byte
    // marks a page for the next stamp call.
    std::string flags = "\1";
    doc.setParam(kParamPageFlags, 0, 0, &flags, nullptr);
}

// The marker text is what pages_with_text searches for to find stamped pages.
StampCollector one_item_collector() {
    StampCollector c;
    TextStampParams text;
    text.text = "PSTAMPREWRITE";
    c.addText(text);
    return c;
}

// A listing failure is ignored here, and whatever names were gathered are returned.
std::vector<std::string> folder_names(const std::string& folder) {
    std::vector<std::string> names;
    std::string why;
    platform::list_files(folder, names, why);
    return names;
}

// Renders one page in gray at 12 dpi to base.pgm and returns its bytes, so two renders compare
// equal only when the page looks the same at that size.
std::string render(const std::string& pdf, const std::string& password, int page, const std::string& base) {
    run_command("pdftoppm -gray -r 12 -singlefile -f " + std::to_string(page) + " -l " + std::to_string(page) + " " +
                poppler_password_arg(password) + shell_quote(pdf) + " " + shell_quote(base));
    return read_file(base + ".pgm");
}

// A file of these objects (object 1 the catalog) whose only cross-reference
// section is a stream, as qpdf writes it: such a file takes the rewrite path.
std::string xref_stream_input(const TempDir& dir, const std::vector<std::string>& objects,
                              const std::string& trailer = "") {
    // The table is first written as a classic file and then given to qpdf, which writes object and
    // cross-reference streams.
    const std::string table = dir.file("table.pdf"), streams = dir.file("streams.pdf");
    write_file(table, reader_fixtures::buildPdf(objects, trailer));
    qpdf_object_streams(table, streams);
    return streams;
}

// Objects are numbered from 1 in list order, so this page expects its content stream as the fourth
// object and Helvetica as the fifth.
const char kTextPage[] =
    "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 300 300] /Contents 4 0 R /Resources << /Font << /F1 5 0 R >> >> >>";
const char kHelvetica[] = "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>";

// The text goes between parentheses unescaped, so callers pass plain words without parentheses or
// backslashes; the Length is taken from the operators as built.
std::string text_stream(const std::string& text) {
    const std::string ops = "BT /F1 12 Tf 20 40 Td (" + text + ") Tj ET";
    return "<< /Length " + std::to_string(ops.size()) + " >>\nstream\n" + ops + "\nendstream";
}

// Parameterised over corpus entries, each naming one input and its password.
class StampRewrite : public ::testing::TestWithParam<CorpusEntry> {};

TEST_P(StampRewrite, StampsTheRewrittenCopyAndReplacesTheOutput) {
    const CorpusEntry& c = GetParam();
    // An empty entry is the placeholder used when no corpus is present, so the test skips.
    if (c.file.empty()) GTEST_SKIP() << corpus_missing_note();
    TempDir dir;
    const std::string in = input_path(c);
    const std::string out = copy_input(dir, in);
    StampDocument doc;
    // The entry's password is passed in both password slots; for an unencrypted entry both are
    // absent.
    ASSERT_EQ(doc.open(out, optional_password(c.password), optional_password(c.password), nullptr), 1);
    // Only the first page is stamped; the others must come out as they were.
    std::string flags(size_t(doc.pageCount()), '\0');
    flags[0] = 1;
    doc.setParam(kParamPageFlags, 0, 0, &flags, nullptr);
    StampCollector collector = one_item_collector();
    // With flags set, a third argument of 0 stamps the flagged pages.
    ASSERT_EQ(doc.stamp(collector, 1, 0), 1) << doc.failure();
    ASSERT_EQ(doc.close(), 1) << doc.failure();

    // Only the output remains in the folder: the rewritten copy has replaced it and no temporary
    // file is left.
    EXPECT_EQ(folder_names(dir.path()), std::vector<std::string>{"out.pdf"});
    EXPECT_EQ(check_conformance(in, out, c.password, false), "");
    stamping::ReaderDocument result;
    ASSERT_EQ(result.open(out, optional_password(c.password), optional_password(c.password)), stamping::OpenStatus::ok);
    // The result has a classic cross-reference table that reads without being rebuilt, as the
    // rewrite produces.
    EXPECT_FALSE(result.oldestXrefIsStream());
    EXPECT_FALSE(result.xrefReconstructed());
    std::vector<PageContents> before = page_contents(in, c.password), after = page_contents(out, c.password);
    ASSERT_EQ(after.size(), before.size());
    // The first page gains at least three content streams, the stamp wrapped between a save and a
    // restore.
    EXPECT_GE(after[0].streams.size(), before[0].streams.size() + 3) << "q, the stamp and Q around the content";
    EXPECT_EQ(pages_with_text(out, "PSTAMPREWRITE", c.password, int(after.size())), std::vector<int>{1});
    // Only pages 2 and 3 are compared: their stream counts are kept and they render the same as in
    // the input.
    for (size_t i = 1; i < before.size() && i < 3; i++) {
        EXPECT_EQ(after[i].streams.size(), before[i].streams.size());
        EXPECT_EQ(render(out, c.password, int(i) + 1, dir.file("after")),
                  render(in, c.password, int(i) + 1, dir.file("before")))
            << "page " << i + 1;
    }
}

// The inputs of each kind that takes the rewrite path.
std::vector<CorpusEntry> rewrite_inputs(const std::vector<CorpusEntry>& entries,
                                        const std::vector<std::string>& names) {
    // Entries are kept in the order of the names. A name missing from the entries adds nothing,
    // and a name that matches several entries adds each of them.
    std::vector<CorpusEntry> kept;
    for (const std::string& name : names)
        for (const CorpusEntry& e : entries)
            if (e.file == name) kept.push_back(e);
    return kept;
}

std::vector<CorpusEntry> corpus_rewrite_cases() {
    std::vector<CorpusEntry> cases =
        rewrite_inputs(read_corpus_manifest(),
                       {"bad-xref.pdf", "pdflatex-outline.pdf", "c-object-streams.pdf", "encrypted-with-images.pdf",
                        "enc-XI-R6_V5_U-view_O-master.pdf", "nontrivial-crypt-filter.pdf"});
    // The placeholder keeps the instantiation from being empty, and the test then skips it.
    if (cases.empty()) cases.push_back(CorpusEntry());
    return cases;
}

std::string rewrite_case_name(const ::testing::TestParamInfo<CorpusEntry>& info) { return entry_test_name(info.param); }

// Made inputs that take the rewrite path: damaged, with object streams, linearized, encrypted with
// object streams, and with identity filters.
INSTANTIATE_TEST_SUITE_P(Made, StampRewrite,
                         ::testing::ValuesIn(rewrite_inputs(made_inputs(),
                                                            {"damaged.pdf", "object-streams.pdf", "linearized.pdf",
                                                             "rc4-128-object-streams.pdf", "aes-256-object-streams.pdf",
                                                             "identity-filters.pdf"})),
                         rewrite_case_name);
INSTANTIATE_TEST_SUITE_P(Corpus, StampRewrite, ::testing::ValuesIn(corpus_rewrite_cases()), rewrite_case_name);

// Without flags the third argument names the one page to stamp.
TEST(StampRewrite, WithoutFlagsStampsTheOneGivenPage) {
    TempDir dir;
    const std::string in = made_input("object-streams.pdf");
    const std::string out = copy_input(dir, in);
    StampDocument doc;
    ASSERT_EQ(doc.open(out, std::nullopt, std::nullopt, nullptr), 1);
    StampCollector collector = one_item_collector();
    // Page 9 of this four-page file is refused with 0, and that refusal does not stop the next
    // call.
    EXPECT_EQ(doc.stamp(collector, 1, 9), 0);
    ASSERT_EQ(doc.stamp(collector, 1, 2), 1) << doc.failure();
    ASSERT_EQ(doc.close(), 1);
    std::vector<PageContents> before = page_contents(in, ""), after = page_contents(out, "");
    ASSERT_EQ(after.size(), 4u);
    EXPECT_EQ(pages_with_text(out, "PSTAMPREWRITE", "", 4), std::vector<int>{2});
    // Only the second page may change; the stream counts of the other three are unchanged.
    for (size_t i = 0; i < 4; i++) {
        if (i != 1) {
            EXPECT_EQ(after[i].streams.size(), before[i].streams.size());
        }
    }
}

// The file-name macro names the output, not the rewritten copy it passes through.
TEST(StampRewrite, FileNameMacroNamesTheOutput) {
    // Copied under a chosen name so that the expansion of the macro can be checked against it.
    TempDir dir;
    const std::string out = copy_input(dir, made_input("object-streams-1.pdf"), "named-output.pdf");
    StampDocument doc;
    ASSERT_NO_FATAL_FAILURE(open_with_first_page_flagged(doc, out));
    StampCollector collector;
    TextStampParams text;
    // The backslash sequence in the text is the macro that expands to the file name.
    text.text = "NAME=\\f";
    collector.addText(text);
    ASSERT_EQ(doc.stamp(collector, 1, 0), 1) << doc.failure();
    ASSERT_EQ(doc.close(), 1);
    const std::string text_out = run_command("pdftotext -q " + shell_quote(out) + " -").output;
    const size_t at = text_out.find("NAME=named-output.pdf");
    ASSERT_NE(at, std::string::npos) << text_out;
    const size_t end = at + std::string("NAME=named-output.pdf").size();
    // The name must end at a space or at the end of the text, so a longer name that merely starts
    // with the output's name does not pass.
    EXPECT_TRUE(end == text_out.size() || isspace(static_cast<unsigned char>(text_out[end]))) << text_out;
}

// Notes the progress value when the rewritten copy begins to be written and
// when it is written.
class ProgressWatchingDocument : public StampDocument {
public:
    // Holds a reference to the caller's progress value, which must outlive this document.
    explicit ProgressWatchingDocument(const int& progress) : progress_(progress) {}
    std::vector<int> seen;

protected:
    // Records the progress before and after the base class writes the copy, without changing its
    // result.
    int writeRewrittenCopy(const std::string& path) override {
        seen.push_back(progress_);
        const int written = StampDocument::writeRewrittenCopy(path);
        seen.push_back(progress_);
        return written;
    }

private:
    const int& progress_;
};

// The progress runs: the file opened (20), the rewrite begun (21), the copy
// written (52, after its pages and its document information), the copy
// re-opened (53), one step for each page stamped, a later call stamping into
// the same copy without copying again, and the close (99).
TEST(StampRewrite, ProgressRunsThroughTheRewriteSteps) {
    TempDir dir;
    const std::string out = copy_input(dir, made_input("object-streams.pdf"));
    int progress = 0;
    ProgressWatchingDocument doc(progress);
    ASSERT_EQ(doc.open(out, std::nullopt, std::nullopt, &progress), 1);
    EXPECT_EQ(progress, 20) << "the file opened and its update prepared";
    // The explicit length keeps the zero bytes: flags for pages 1 and 3 of four.
    std::string flags("\1\0\1\0", 4);
    doc.setParam(kParamPageFlags, 0, 0, &flags, nullptr);
    StampCollector collector;
    ASSERT_EQ(doc.stamp(collector, 1, 0), 1) << doc.failure();
    // The progress is 21 when the copy starts and 52 once it is written.
    EXPECT_EQ(doc.seen, (std::vector<int>{21, 52})) << "the rewrite begun, then the copy written";
    EXPECT_EQ(progress, 55) << "53 after the re-open, one step for each of the two pages";
    // Again the length is needed; without it the string would end at the first zero byte and flag
    // nothing.
    flags.assign("\0\1\0\0", 4);
    doc.setParam(kParamPageFlags, 0, 0, &flags, nullptr);
    ASSERT_EQ(doc.stamp(collector, 1, 0), 1) << doc.failure();
    // The second stamp goes into the existing copy, so writeRewrittenCopy is not called again.
    EXPECT_EQ(doc.seen.size(), 2u) << "the copy is written once";
    EXPECT_EQ(progress, 56) << "one step for the one page";
    EXPECT_EQ(doc.close(), 1);
    EXPECT_EQ(progress, 99);
}

// Later stamps go into the same rewritten copy: the pages stamped by each call
// keep their stamps, and only one temporary file exists at a time.
TEST(StampRewrite, ASecondStampGoesIntoTheSameCopy) {
    TempDir dir;
    const std::string in = made_input("object-streams.pdf");
    const std::string out = copy_input(dir, in);
    StampDocument doc;
    ASSERT_NO_FATAL_FAILURE(open_with_first_page_flagged(doc, out));
    StampCollector collector = one_item_collector();
    ASSERT_EQ(doc.stamp(collector, 1, 0), 1);
    // Flags for the third page only, after the first call stamped page 1.
    std::string second(4, '\0');
    second[2] = 1;
    doc.setParam(kParamPageFlags, 0, 0, &second, nullptr);
    ASSERT_EQ(doc.stamp(collector, 1, 0), 1);
    // Between the stamps the folder holds the output and exactly one copy; a second stamp does not
    // make another.
    EXPECT_EQ(folder_names(dir.path()).size(), 2u) << "the output and one rewritten copy";
    ASSERT_EQ(doc.close(), 1);
    EXPECT_EQ(folder_names(dir.path()), std::vector<std::string>{"out.pdf"});
    // The stamps of both calls survive in the final file, on pages 1 and 3.
    EXPECT_EQ(pages_with_text(out, "PSTAMPREWRITE", "", 4), (std::vector<int>{1, 3}));
}

// The output's name taken by a folder when the copy is to replace it: the
// close fails, the folder is untouched and no temporary file stays behind.
TEST(StampRewrite, AFailedReplacementKeepsWhatIsThereAndLeavesNoTemporaryFile) {
    TempDir dir;
    const std::string out = copy_input(dir, made_input("object-streams-1.pdf"));
    StampDocument doc;
    ASSERT_NO_FATAL_FAILURE(open_with_first_page_flagged(doc, out));
    StampCollector collector = one_item_collector();
    ASSERT_EQ(doc.stamp(collector, 1, 0), 1);
    std::string why;
    // The output is removed and a folder with a file in it takes its name, so moving the copy over
    // it has to fail.
    ASSERT_TRUE(platform::remove_file(out, why));
    ASSERT_EQ(mkdir(out.c_str(), 0700), 0);
    write_file(out + "/kept", "kept");
    // The close reports -1 with a message, and the file inside the folder is left as it was.
    EXPECT_EQ(doc.close(), -1);
    EXPECT_NE(doc.failure().find("cannot replace the output"), std::string::npos) << doc.failure();
    EXPECT_EQ(read_file(out + "/kept"), "kept");
    // The listing is expected to hold no names: the copy is removed when the replacement fails.
    EXPECT_EQ(folder_names(dir.path()), std::vector<std::string>{});
}

TEST(StampRewrite, NoRoomForTheTemporaryFileFailsTheStampCleanly) {
    TempDir dir;
    const std::string in = made_input("object-streams-1.pdf");
    const std::string out = copy_input(dir, in);
    StampDocument doc;
    ASSERT_NO_FATAL_FAILURE(open_with_first_page_flagged(doc, out));
    // The folder is gone: no temporary file can be made beside the output.
    std::string why;
    // Both the output and its folder are removed before the first stamp, so the temporary copy has
    // no place to be made.
    ASSERT_TRUE(platform::remove_file(out, why));
    ASSERT_EQ(rmdir(dir.path().c_str()), 0);
    StampCollector collector = one_item_collector();
    // The stamp returns 0 and sets a failure message instead of failing at the close.
    EXPECT_EQ(doc.stamp(collector, 1, 0), 0);
    EXPECT_FALSE(doc.failure().empty());
    // Nothing was written, so the close still returns 1.
    EXPECT_EQ(doc.close(), 1);
    ASSERT_EQ(mkdir(dir.path().c_str(), 0700), 0);
}

// Hands over a copy encrypted anew under the same passwords: it opens, but
// AES-256 gives it a key of its own, as a faulty copy would have.
class CopyUnderAnotherKey : public StampDocument {
protected:
    // Runs the normal write first and re-encrypts only a copy that was written, under the same
    // user and owner passwords.
    int writeRewrittenCopy(const std::string& path) override {
        const int written = StampDocument::writeRewrittenCopy(path);
        if (written != 1) return written;
        const std::string again = path + ".again";
        // qpdf writes beside the copy and the result is moved over it, so the document re-opens a
        // file that has the same passwords but a new key.
        CommandResult r = run_command("qpdf --password=user --encrypt user owner 256 -- " + shell_quote(path) + " " +
                                      shell_quote(again) + " && mv " + shell_quote(again) + " " + shell_quote(path));
        EXPECT_EQ(r.status, 0) << r.output;
        return written;
    }
};

// A rewritten copy that opens with the input's passwords to another key is
// refused before it replaces anything: the output keeps its bytes and no
// temporary file stays behind.
TEST(StampRewrite, ACopyUnderAnotherKeyIsRefusedAndReplacesNothing) {
    TempDir dir;
    const std::string out = copy_input(dir, made_input("aes-256-object-streams.pdf"));
    const std::string before = read_file(out);
    {
        CopyUnderAnotherKey doc;
        // The first password slot is left empty and the second given as user.
        ASSERT_EQ(doc.open(out, std::nullopt, std::string("user"), nullptr), 1);
        std::string flags = "\1";
        doc.setParam(kParamPageFlags, 0, 0, &flags, nullptr);
        StampCollector collector = one_item_collector();
        // The mismatch of keys fails the stamp with -1 rather than the close.
        EXPECT_EQ(doc.stamp(collector, 1, 0), -1);
        EXPECT_NE(doc.failure().find("the rewritten file does not open with the input's encryption key"),
                  std::string::npos)
            << doc.failure();
        // After the refused stamp the close has nothing to replace and returns 1.
        EXPECT_EQ(doc.close(), 1);
    }
    // The output still has its first bytes, and the folder lists only the output.
    EXPECT_TRUE(read_file(out) == before) << "the output was replaced";
    EXPECT_EQ(folder_names(dir.path()), std::vector<std::string>{"out.pdf"});
}

TEST(PageTemplate, DescribesThePageAsDrawn) {
    TempDir dir;
    StampDocument doc;
    ASSERT_EQ(doc.open(copy_input(dir, made_input("boxes.pdf")), std::nullopt, std::nullopt, nullptr), 1);
    // Page numbers start at 1, and 0 or one past the last page give no template.
    EXPECT_EQ(doc.usePageAsTemplate(0), nullptr);
    EXPECT_EQ(doc.usePageAsTemplate(doc.pageCount() + 1), nullptr);
    stamping::ReaderDocument reader;
    ASSERT_EQ(reader.open(made_input("boxes.pdf"), std::nullopt, std::nullopt), stamping::OpenStatus::ok);
    for (int page = 1; page <= reader.pageCount(); page++) {
        const stamping::PageInfo info = *reader.page(page);
        // The template is the document itself, set to that page, with the page setup taken from
        // the page as drawn.
        StampDocument* t = doc.usePageAsTemplate(page);
        ASSERT_EQ(t, &doc);
        EXPECT_EQ(t->templateDoc(), &doc);
        EXPECT_EQ(t->templatePage(), page);
        // For a quarter or three-quarter turn the drawn width is the crop box height. For example,
        // a 300 by 200 crop box turned 90 has a width of 200; either way the width is rounded half
        // up.
        const bool turned = info.rotation == 90 || info.rotation == 270;
        const double w = turned ? info.cropBox.height() : info.cropBox.width();
        EXPECT_EQ(t->pageSetup().width(0), int(std::floor(w + 0.5))) << "page " << page;
    }
    doc.close();
}

TEST(PageTemplate, ImportCopiesThePageIntoANewDocument) {
    TempDir dir;
    StampDocument source;
    ASSERT_EQ(source.open(copy_input(dir, made_input("boxes.pdf")), std::nullopt, std::nullopt, nullptr), 1);
    StampDocument target;
    const std::string made = dir.file("new.pdf");
    // A document made by create has no pages until templates are stamped into it.
    ASSERT_EQ(target.create(made, 14), 1);
    StampCollector empty;
    // A collector with no template document gives 0 when asked to import a page.
    EXPECT_EQ(target.importTemplatePage(empty), 0);
    // Pages are imported from last to first, and -1, -1 stamps the template as a new page.
    for (int page = source.pageCount(); page >= 1; page--)
        ASSERT_EQ(target.stamp(*source.usePageAsTemplate(page), -1, -1), 1);
    EXPECT_EQ(target.copyDocumentInfo(source), 1);
    ASSERT_EQ(target.close(), 1);
    EXPECT_EQ(qpdf_check(made).status, 0);
    stamping::ReaderDocument in, out;
    ASSERT_EQ(in.open(made_input("boxes.pdf"), std::nullopt, std::nullopt), stamping::OpenStatus::ok);
    ASSERT_EQ(out.open(made, std::nullopt, std::nullopt), stamping::OpenStatus::ok);
    ASSERT_EQ(out.pageCount(), in.pageCount());
    for (int page = 1; page <= in.pageCount(); page++) {
        // The output is reversed, so with 3 pages output page 1 is compared with source page 3.
        const int from = in.pageCount() + 1 - page;
        EXPECT_EQ(out.page(page)->rotation, in.page(from)->rotation) << "page " << page;
        EXPECT_EQ(out.page(page)->cropBox.width(), in.page(from)->cropBox.width()) << "page " << page;
    }
    source.close();
}

// Pages of an AES-128 file copied into a new file encrypted with RC4 under its
// own passwords: every string and stream is decrypted and encrypted again.
TEST(PageTemplate, ImportIntoAnOutputWithOtherEncryption) {
    TempDir dir;
    const std::string in = made_input("aes-128.pdf");
    StampDocument source;
    ASSERT_EQ(source.open(copy_input(dir, in, "in.pdf"), std::nullopt, std::nullopt, nullptr), 1);
    // The source's encryption is read as AES-128 before its pages are copied.
    ASSERT_EQ(source.encryptionKind(), kCryptAes128);
    StampDocument target;
    const std::string made = dir.file("new.pdf");
    ASSERT_EQ(target.create(made, 14), 1);
    const std::string owner = "owner", user = "user";
    // The target is encrypted under owner and user, different from the source.
    ASSERT_EQ(target.setParam(kParamEncryption, 0, 7, &owner, &user), 1);
    for (int page = 1; page <= 3; page++) ASSERT_EQ(target.stamp(*source.usePageAsTemplate(page), -1, -1), 1);
    ASSERT_EQ(target.close(), 1);
    source.close();
    EXPECT_EQ(qpdf_check(made, "user").status, 0);
    // The output's encryption shows revision 3, not the source's method.
    EXPECT_NE(output_of("qpdf --show-encryption --password=user " + shell_quote(made)).find("R = 3"),
              std::string::npos);
    // Each page renders the same with the user password as the input does with none.
    for (int page = 1; page <= 3; page++)
        EXPECT_EQ(render(made, "user", page, dir.file("after")), render(in, "", page, dir.file("before")))
            << "page " << page;
}

TEST(PageTemplate, APageIsImportedOnceUnlessItsSourceIsRegisteredAnew) {
    TempDir dir;
    const std::string path = copy_input(dir, made_input("object-streams-1.pdf"), "in.pdf");
    StampDocument source;
    ASSERT_EQ(source.open(path, std::nullopt, std::nullopt, nullptr), 1);
    StampDocument target;
    const std::string made = dir.file("new.pdf");
    ASSERT_EQ(target.create(made, 14), 1);
    // The first import of page 1 succeeds.
    EXPECT_EQ(target.stamp(*source.usePageAsTemplate(1), -1, -1), 1);
    // Importing the same page again gives 0 and adds nothing.
    EXPECT_EQ(target.stamp(*source.usePageAsTemplate(1), -1, -1), 0);
    // Registering the source path anew lets the same page be imported once more.
    EXPECT_EQ(target.setParam(kParamCopySource, 0, 0, &path, nullptr), 1);
    EXPECT_EQ(target.stamp(*source.usePageAsTemplate(1), -1, -1), 1);
    ASSERT_EQ(target.close(), 1);
    EXPECT_EQ(qpdf_check(made).status, 0);
    stamping::ReaderDocument out;
    ASSERT_EQ(out.open(made, std::nullopt, std::nullopt), stamping::OpenStatus::ok);
    ASSERT_EQ(out.pageCount(), 2);
    // The two imports are separate page objects, not two references to one.
    EXPECT_NE(out.page(1)->ref, out.page(2)->ref);
    source.close();
}

TEST(StampRewrite, TheCopyKeepsTheInputsInfoAndChangesOnlyModDate) {
    TempDir dir;
    // Objects 1 to 6 in order, so the trailer's Info entry names the sixth, the information
    // dictionary.
    const std::string in =
        xref_stream_input(dir,
                          {"<< /Type /Catalog /Pages 2 0 R >>", "<< /Type /Pages /Kids [3 0 R] /Count 1 >>", kTextPage,
                           text_stream("info"), kHelvetica, "<< /Title (Only a title) /Subject () /Custom (kept) >>"},
                          "/Info 6 0 R");
    const std::string out = copy_input(dir, in);
    StampDocument doc;
    ASSERT_NO_FATAL_FAILURE(open_with_first_page_flagged(doc, out));
    StampCollector collector = one_item_collector();
    ASSERT_EQ(doc.stamp(collector, 1, 1), 1) << doc.failure();
    ASSERT_EQ(doc.close(), 1);
    EXPECT_EQ(qpdf_check(out).status, 0) << qpdf_check(out).output;
    EXPECT_EQ(pages_with_text(out, "PSTAMPREWRITE", "", 1), std::vector<int>{1});
    // The copy keeps the title and the empty subject and gains a modification date, but no
    // producer or creation date is added.
    const std::string info = output_of("pdfinfo " + shell_quote(out));
    EXPECT_NE(info.find("Only a title"), std::string::npos) << info;
    EXPECT_NE(info.find("\nSubject:"), std::string::npos) << "an empty string is kept too\n" << info;
    EXPECT_NE(info.find("ModDate:"), std::string::npos) << info;
    EXPECT_EQ(info.find("Producer:"), std::string::npos) << info;
    EXPECT_EQ(info.find("CreationDate:"), std::string::npos) << info;
    // The custom entry survives as well.
    const std::string custom = output_of("pdfinfo -custom " + shell_quote(out));
    EXPECT_NE(custom.find("kept"), std::string::npos) << custom;
}

// Pages inserted into an input that takes the rewrite path go into its
// rewritten copy, with the stamps of its own pages, in one update of the copy.
TEST(StampRewrite, InsertsPagesIntoTheRewrittenCopy) {
    // Three inputs that take the rewrite path: one unencrypted, and one each with RC4-128 and
    // AES-256.
    for (const char* name : {"object-streams.pdf", "rc4-128-object-streams.pdf", "aes-256-object-streams.pdf"}) {
        SCOPED_TRACE(name);
        const CorpusEntry* entry = made_entry(name);
        ASSERT_NE(entry, nullptr);
        TempDir dir;
        const std::string in = input_path(*entry);
        const std::string out = copy_input(dir, in);
        StampDocument doc;
        int progress = 0;
        ASSERT_EQ(doc.open(out, optional_password(entry->password), optional_password(entry->password), &progress), 1);
        // A collector with kind 0 and 200 by 300 gives the size of each inserted page.
        StampCollector inserted(0, 200, 300, 0);
        TextStampParams text;
        text.text = "PSTAMPINSERTED";
        inserted.addText(text);
        // A second argument of 0 inserts a new page; the third argument 2 puts it at position 2.
        ASSERT_EQ(doc.stamp(inserted, 0, 2), 1) << doc.failure();
        // The insert alone writes and re-opens the copy, reaching 53.
        EXPECT_EQ(progress, 53) << "the copy written and re-opened";
        // Flags are sized after the insert, so they cover the input's pages plus the new one.
        std::string flags(size_t(doc.pageCount()), '\0');
        flags[0] = 1;
        doc.setParam(kParamPageFlags, 0, 0, &flags, nullptr);
        StampCollector stamped = one_item_collector();
        ASSERT_EQ(doc.stamp(stamped, 1, 0), 1) << doc.failure();
        text.text = "PSTAMPAPPENDED";
        StampCollector appended(0, 200, 300, 0);
        appended.addText(text);
        // A position of 0 appends the new page after the last one.
        ASSERT_EQ(doc.stamp(appended, 0, 0), 1) << doc.failure();
        EXPECT_EQ(folder_names(dir.path()).size(), 2u) << "the output and one rewritten copy";
        ASSERT_EQ(doc.close(), 1) << doc.failure();
        EXPECT_EQ(progress, 99);

        EXPECT_EQ(folder_names(dir.path()), std::vector<std::string>{"out.pdf"});
        EXPECT_EQ(qpdf_check(out, entry->password).status, 0) << qpdf_check(out, entry->password).output;
        // The input's pages, plus one inserted page and one appended page.
        const int count = entry->pages + 2;
        ASSERT_EQ(pdf_page_count(out, entry->password), count);
        EXPECT_EQ(pages_with_text(out, "PSTAMPINSERTED", entry->password, count), std::vector<int>{2});
        EXPECT_EQ(pages_with_text(out, "PSTAMPAPPENDED", entry->password, count), std::vector<int>{count});
        EXPECT_EQ(pages_with_text(out, "PSTAMPREWRITE", entry->password, count), std::vector<int>{1});
        // The input's pages keep their order around the new one.
        for (int page = 1; page <= entry->pages; page++) {
            const std::string own = "Page " + std::to_string(page) + " of the made input";
            EXPECT_EQ(pages_with_text(out, own, entry->password, count), std::vector<int>{page < 2 ? page : page + 1});
        }
        stamping::ReaderDocument result;
        ASSERT_EQ(result.open(out, optional_password(entry->password), optional_password(entry->password)),
                  stamping::OpenStatus::ok);
        EXPECT_FALSE(result.oldestXrefIsStream());
        // The output's encryption reads the same as the input's.
        EXPECT_EQ(output_of("qpdf --show-encryption --password=owner " + shell_quote(out)),
                  output_of("qpdf --show-encryption --password=owner " + shell_quote(in)));
    }
}

}  // namespace

// References to objects the input lacks, and to a page tree node the copy
// leaves behind, become null objects in the copy: the reader would rebuild the
// copy's table on a reference to a free entry, and the update would be refused.
TEST(StampRewrite, ReferencesToNothingReadAsNullInTheCopy) {
    TempDir dir;
    const std::string out = dir.file("out.pdf");
    // Only four objects exist, so the page's resources point at a missing object 9, and its extra
    // entry points back at the page tree node.
    write_file(out, reader_fixtures::buildPdf({"<< /Type /Catalog /Pages 2 0 R >>",
                                               "<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
                                               "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 300 300] /Resources 9 0 R "
                                               "/Contents 4 0 R /Tree 2 0 R >>",
                                               text_stream("Kept")}));
    StampDocument doc;
    // This call is not wrapped in ASSERT_NO_FATAL_FAILURE, unlike the calls above it.
    open_with_first_page_flagged(doc, out);
    StampCollector collector = one_item_collector();
    ASSERT_EQ(doc.stamp(collector, 1, 0), 1) << doc.failure();
    ASSERT_EQ(doc.close(), 1) << doc.failure();
    stamping::ReaderDocument result;
    ASSERT_EQ(result.open(out, std::nullopt, std::nullopt), stamping::OpenStatus::ok);
    // The result reads without a rebuilt table, and qpdf's check passes on it.
    EXPECT_FALSE(result.xrefReconstructed());
    EXPECT_EQ(run_command("qpdf --check " + shell_quote(out)).status, 0);
    EXPECT_EQ(pages_with_text(out, "PSTAMPREWRITE", "", 1), std::vector<int>{1});
}
