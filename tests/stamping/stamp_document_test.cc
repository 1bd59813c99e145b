/*
 * Exercises StampDocument from opening or creating a file, through setParam calls for page flags
 * and encryption, to stamp and close, and checks the bytes written against the input with qpdf,
 * pdfinfo, pdftotext and the reader fixtures. The usual call order is open or create, then
 * optional setParam calls, then one or more stamp calls, then close; several tests rely on that
 * order, for instance that flags are set before the stamp that reads them. Helpers in the
 * anonymous namespaces build collectors, stamp a copy of an input and compare the copy's trailer,
 * catalog, page tree and content streams with the input's. Further tests cover return codes,
 * progress, item failures, the lifetime of the reader's global settings, page insertion and
 * copying encryption into a new document.
 */
#include "stamping/stamp_document.h"

#include <gtest/gtest.h>
#include <sys/resource.h>
#include <GlobalParams.h>

#include <algorithm>
#include <csignal>
#include <regex>

#include "pdfgen/handle.h"
#include "stamping/reader/reader_document.h"
#include "stamping/reader_fixtures.h"
#include "stamping/update_checks.h"
#include "support/conformance.h"
#include "support/fixtures.h"
#include "support/made_inputs.h"
#include "support/tool.h"

using namespace update_checks;

namespace {

// Maps an empty password to no password, so entries without one open as unencrypted files would.
// Any other string is passed on unchanged.
std::optional<std::string> optional_password(const std::string& password) {
    if (password.empty()) return std::nullopt;
    return password;
}

// A collector whose items lie over, under and over the page's content. Lines
// add no text, so the pages' text stays that of the input.
StampCollector layered_collector() {
    StampCollector c;
    LineStampParams over;
    over.hPercent = 50;
    // The under item is a copy of over, so the two differ only in their layer. Layer 1 is the one
    // the wrapping check expects to find between the "q " stream and the old content.
    LineStampParams under = over;
    under.layer = 1;
    c.addLine(over);
    c.addLine(under);
    c.addLine(over);
    return c;
}

// Opens a copy, flags the pages given (all when empty), stamps and closes it.
void stamp_copy(const std::string& path, const std::string& password, StampCollector& collector,
                std::string flags = std::string()) {
    StampDocument doc;
    // The same password goes in both password slots. Because this helper returns void, a failed
    // ASSERT here leaves only the helper, which is why callers wrap it in ASSERT_NO_FATAL_FAILURE.
    ASSERT_EQ(doc.open(path, optional_password(password), optional_password(password), nullptr), 1) << doc.failure();
    // An empty flag string becomes one byte of 1 per page. For example, a 3-page input gets
    // "\1\1\1", so every page is flagged.
    if (flags.empty()) flags.assign(size_t(doc.pageCount()), '\1');
    EXPECT_EQ(doc.setParam(kParamPageFlags, 0, 0, &flags, nullptr), 1);
    // With page flags set, a second argument of 1 and a third argument of 0 stamps the flagged
    // pages. Other tests show that a second argument of 0 inserts a new page instead.
    ASSERT_EQ(doc.stamp(collector, 1, 0), 1) << doc.failure();
    ASSERT_EQ(doc.close(), 1) << doc.failure();
}

// The catalog keeps every entry (strings decrypted alike) but its page tree.
void expect_catalog_kept(const std::string& in, const std::string& out, const std::string& password) {
    // /Root's value reads like "12 0 R"; the substring before the first space, "12" here, is the
    // object number passed to show_object.
    std::string root = dict_value(show_object(in, "trailer", password), "/Root");
    std::string num = root.substr(0, root.find(' '));
    // Only the /Pages reference is cut from both sides before comparing, so the page tree may move
    // to a new object while every other catalog entry must match exactly.
    std::regex pages("/Pages [0-9]+ [0-9]+ R");
    EXPECT_EQ(std::regex_replace(show_object(out, num, password), pages, ""),
              std::regex_replace(show_object(in, num, password), pages, ""));
}

// Every page stamped with items on top has the content [the "q " stream, the
// streams of items underneath, the old content, the "Q " stream, the streams
// on top]; a page with all its items underneath (or none) [the streams of the
// items, the old content]. Pages keep their object number and generation.
void expect_contents_wrapped(const std::string& in, const std::string& out, const std::string& password,
                             const std::vector<bool>& stamped, bool items_underneath, bool items_on_top) {
    std::vector<PageContents> old_pages = page_contents(in, password);
    std::vector<PageContents> new_pages = page_contents(out, password);
    ASSERT_EQ(new_pages.size(), old_pages.size());
    // When items lie on top, one "q " stream comes first, so the search for the old content starts
    // one stream in and the underneath count leaves that stream out.
    const size_t wrapper = items_on_top ? 1 : 0;
    for (size_t i = 0; i < old_pages.size(); i++) {
        SCOPED_TRACE("page " + std::to_string(i + 1));
        const std::vector<std::string>& old_streams = old_pages[i].streams;
        const std::vector<std::string>& streams = new_pages[i].streams;
        EXPECT_EQ(new_pages[i].page, old_pages[i].page);
        if (!stamped[i]) {
            // An unflagged page must keep its stream list exactly as it was.
            EXPECT_EQ(streams, old_streams);
            continue;
        }
        ASSERT_FALSE(old_streams.empty());
        // std::search finds the old streams as one contiguous run in their old order. A page whose
        // old streams were split up or reordered fails here.
        auto old_at =
            std::search(streams.begin() + long(wrapper), streams.end(), old_streams.begin(), old_streams.end());
        ASSERT_NE(old_at, streams.end()) << "the old content is kept in order";
        // Worked example: streams [q, u1, old1, old2, Q, t1] with items on top gives old_at 2,
        // under 2-1=1 and after 1+1+2=4, so streams[4] is the "Q " stream.
        size_t under = size_t(old_at - streams.begin()) - wrapper;
        size_t after = under + wrapper + old_streams.size();
        // Streams between the wrapper and the old content count as underneath items; there must be
        // some exactly when items underneath were stamped.
        EXPECT_EQ(under > 0, items_underneath);
        if (!items_on_top) {
            EXPECT_EQ(after, streams.size()) << "nothing follows the old content";
            continue;
        }
        ASSERT_LT(after, streams.size()) << "the Q stream follows";
        // The bytes of the wrapper streams are read only on the first page; later pages are
        // checked for their positions only.
        if (i == 0) {
            EXPECT_EQ(stream_data(out, streams[0], password), "\nq ");
            EXPECT_EQ(stream_data(out, streams[after], password), "\nQ ");
        }
    }
}

// The inputs that take an update in place: an undamaged classic table.
std::vector<CorpusEntry> update_path_inputs(const std::vector<CorpusEntry>& entries) {
    std::vector<CorpusEntry> kept;
    for (const CorpusEntry& e : entries)
        if (!e.oldest_xref_stream && !e.damaged) kept.push_back(e);
    return kept;
}

// Stamps every page of one entry's copy with the three-line collector, then checks that the input
// survives as a prefix, that the catalog is kept and that every page is wrapped with items both
// under and over its content.
void expect_every_page_stamped(const CorpusEntry& e) {
    SCOPED_TRACE(e.file);
    TempDir dir;
    std::string in = input_path(e);
    std::string out = copy_input(dir, in);
    StampCollector collector = layered_collector();
    ASSERT_NO_FATAL_FAILURE(stamp_copy(out, e.password, collector));
    expect_update_keeps_input(in, out, e.password);
    expect_catalog_kept(in, out, e.password);
    expect_contents_wrapped(in, out, e.password, std::vector<bool>(size_t(e.pages), true), true, true);
}

void expect_every_other_page_stamped(const CorpusEntry& e) {
    // With one page, the alternating flags would flag every page, so such entries are skipped.
    if (e.pages < 2) return;
    SCOPED_TRACE(e.file);
    TempDir dir;
    std::string in = input_path(e);
    std::string out = copy_input(dir, in);
    std::string flags;
    std::vector<bool> stamped;
    for (int i = 0; i < e.pages; i++) {
        // Indices 0, 2, 4 and so on get a 1, which flags pages 1, 3, 5 and so on; the stamped
        // vector mirrors the flags so the wrapping check knows which pages to expect changed.
        flags.push_back(char(i % 2 == 0));
        stamped.push_back(i % 2 == 0);
    }
    StampCollector collector = layered_collector();
    ASSERT_NO_FATAL_FAILURE(stamp_copy(out, e.password, collector, flags));
    expect_update_keeps_input(in, out, e.password);
    expect_contents_wrapped(in, out, e.password, stamped, true, true);
}

}  // namespace

// Parameterised over CorpusEntry so that each made input shows up as its own test, named by
// entry_test_name.
class MadeUpdateInput : public ::testing::TestWithParam<CorpusEntry> {};

TEST_P(MadeUpdateInput, EveryPageStamped) { expect_every_page_stamped(GetParam()); }

TEST_P(MadeUpdateInput, EveryOtherPageStamped) { expect_every_other_page_stamped(GetParam()); }

// Only made inputs that pass update_path_inputs are instantiated here.
INSTANTIATE_TEST_SUITE_P(Made, MadeUpdateInput, ::testing::ValuesIn(update_path_inputs(made_inputs())),
                         [](const ::testing::TestParamInfo<CorpusEntry>& info) { return entry_test_name(info.param); });

TEST(StampDocumentCorpus, StampsEveryPageOfEveryCorpusFileWithClassicTables) {
    SKIP_WITHOUT_CORPUS();
    // The corpus inputs are looped over inside one test, so a failure is told apart by the
    // SCOPED_TRACE of the file name.
    for (const CorpusEntry& e : update_path_inputs(read_corpus_manifest())) expect_every_page_stamped(e);
}

TEST(StampDocumentCorpus, StampsEveryOtherPageOfTheLongerCorpusFiles) {
    SKIP_WITHOUT_CORPUS();
    for (const CorpusEntry& e : update_path_inputs(read_corpus_manifest())) expect_every_other_page_stamped(e);
}

TEST(StampDocument, StampsAnAes256FileWithItsOwnKey) {
    TempDir dir;
    std::string in = dir.file("aes256.pdf");
    // Object streams are disabled, so the AES-256 input has a classic cross-reference table and
    // qualifies for an appended update.
    CommandResult made = run_command("qpdf --encrypt user owner 256 -- --object-streams=disable " +
                                     shell_quote(made_input("text.pdf")) + " " + shell_quote(in));
    ASSERT_EQ(made.status, 0) << made.output;
    std::string out = copy_input(dir, in);
    StampDocument doc;
    ASSERT_EQ(doc.open(out, std::nullopt, std::string("user"), nullptr), 1);
    EXPECT_EQ(doc.encryptionKind(), kCryptAes256);
    // This first open only reads the encryption kind. It is closed before stamp_copy reopens the
    // same file.
    doc.close();
    StampCollector collector;
    ASSERT_NO_FATAL_FAILURE(stamp_copy(out, "user", collector));
    expect_update_keeps_input(in, out, "user");
    expect_catalog_kept(in, out, "user");
    // The collector is empty, so the check expects no streams added before or after the old
    // content of any page.
    expect_contents_wrapped(in, out, "user", {true, true, true}, false, false);
}

TEST(StampDocument, StampsOnlyTheFlaggedPages) {
    TempDir dir;
    std::string in = made_input("boxes.pdf");
    std::string out = copy_input(dir, in);
    StampCollector collector;
    // Eight bytes for the eight pages of boxes.pdf; pages 1, 4 and 8 are flagged.
    ASSERT_NO_FATAL_FAILURE(stamp_copy(out, "", collector, std::string("\1\0\0\1\0\0\0\1", 8)));
    expect_update_keeps_input(in, out, "");
    expect_contents_wrapped(in, out, "", {true, false, false, true, false, false, false, true}, false, false);
}

TEST(StampDocument, FlagsBeyondTheGivenBytesAreOff) {
    TempDir dir;
    std::string in = made_input("boxes.pdf");
    std::string out = copy_input(dir, in);
    StampCollector collector;
    // Only two bytes are given, so just page 2 is flagged; pages 3 to 8 have no byte and the test
    // expects them to be left as they were.
    ASSERT_NO_FATAL_FAILURE(stamp_copy(out, "", collector, std::string("\0\1", 2)));
    expect_contents_wrapped(in, out, "", {false, true, false, false, false, false, false, false}, false, false);
}

TEST(StampDocument, WithoutFlagsStampsTheOneGivenPage) {
    TempDir dir;
    std::string in = made_input("boxes.pdf");
    std::string out = copy_input(dir, in);
    StampDocument doc;
    ASSERT_EQ(doc.open(out, std::nullopt, std::nullopt, nullptr), 1);
    StampCollector collector;
    // With no flags set, the third argument names a single page. The test expects page 0 and page
    // 9, which lies beyond the 8 pages, to return 0, while page 3 returns 1.
    EXPECT_EQ(doc.stamp(collector, 1, 0), 0);
    EXPECT_EQ(doc.stamp(collector, 1, 9), 0);
    EXPECT_EQ(doc.stamp(collector, 1, 3), 1);
    EXPECT_EQ(doc.close(), 1);
    expect_update_keeps_input(in, out, "");
    expect_contents_wrapped(in, out, "", {false, false, true, false, false, false, false, false}, false, false);
}

// A page takes its stamps in one call: a later call that names it again is
// refused before it writes anything, on the update path and on the rewrite
// path alike; the stamps of the earlier calls stay and the document goes on.
TEST(StampDocument, APageStampedAgainIsRefusedAndKeepsItsFirstStamp) {
    // The two inputs are a classic-table file and an object-stream file, so the same call sequence
    // runs once on each path.
    for (const char* input : {"boxes.pdf", "object-streams.pdf"}) {
        SCOPED_TRACE(input);
        TempDir dir;
        const std::string out = copy_input(dir, made_input(input));
        StampDocument doc;
        ASSERT_EQ(doc.open(out, std::nullopt, std::nullopt, nullptr), 1);
        // Each collector holds one text item whose words identify the call that drew it in the
        // final page text.
        auto collector = [](const char* words) {
            StampCollector c;
            TextStampParams text;
            text.text = words;
            c.addText(text);
            return c;
        };
        StampCollector first = collector("FIRSTCALL"), second = collector("LATERCALL");
        ASSERT_EQ(doc.stamp(first, 1, 1), 1) << doc.failure();
        // A second call for page 1 returns -1, and failure() must name "page 1 ".
        EXPECT_EQ(doc.stamp(second, 1, 1), -1);
        EXPECT_NE(doc.failure().find("page 1 "), std::string::npos) << doc.failure();
        // Pages 1 and 3 are flagged. Page 1 is already stamped, so the whole call is refused, and
        // page 3 must not receive LATERCALL from this refused call.
        std::string flags("\1\0\1", 3);
        ASSERT_EQ(doc.setParam(kParamPageFlags, 0, 0, &flags, nullptr), 1);
        EXPECT_EQ(doc.stamp(second, 1, 0), -1);
        // With page 1's flag cleared, only page 3 is left flagged and the call succeeds. The final
        // text checks then find FIRSTCALL on page 1 only and LATERCALL on page 3 only.
        flags[0] = 0;
        ASSERT_EQ(doc.setParam(kParamPageFlags, 0, 0, &flags, nullptr), 1);
        ASSERT_EQ(doc.stamp(second, 1, 0), 1) << doc.failure();
        ASSERT_EQ(doc.close(), 1) << doc.failure();
        EXPECT_EQ(qpdf_check(out).status, 0) << qpdf_check(out).output;
        EXPECT_EQ(pages_with_text(out, "FIRSTCALL", "", 4), std::vector<int>{1});
        EXPECT_EQ(pages_with_text(out, "LATERCALL", "", 4), std::vector<int>{3});
    }
}

TEST(StampDocument, AllFlagsOffStillAppendsAnUpdate) {
    TempDir dir;
    std::string in = made_input("inherited-boxes.pdf");
    std::string out = copy_input(dir, in);
    StampCollector collector;
    // Five zero bytes cover all five pages. The test still expects an update appended after the
    // input's bytes, and no page's streams changed.
    ASSERT_NO_FATAL_FAILURE(stamp_copy(out, "", collector, std::string(5, '\0')));
    expect_update_keeps_input(in, out, "");
    expect_contents_wrapped(in, out, "", std::vector<bool>(5, false), false, false);
}

TEST(StampDocument, OpenTellsAMissingPasswordApart) {
    TempDir dir;
    std::string out = copy_input(dir, made_input("rc4-128.pdf"));
    StampDocument doc;
    // Both a missing password and a wrong one return -2, unlike the -1 of an unreadable file. A
    // failed open leaves pageCount at 0.
    EXPECT_EQ(doc.open(out, std::nullopt, std::nullopt, nullptr), -2);
    EXPECT_EQ(doc.open(out, std::string("wrong"), std::string("wrong"), nullptr), -2);
    EXPECT_EQ(doc.pageCount(), 0);
    EXPECT_EQ(doc.open(out, std::nullopt, std::string("user"), nullptr), 1);
    EXPECT_EQ(doc.pageCount(), 3);
    EXPECT_EQ(doc.close(), 1);
    // Opening with the right password and closing without any stamp call must leave the file byte
    // for byte as the input.
    EXPECT_EQ(read_file(out), read_file(made_input("rc4-128.pdf")))
        << "a document closed without stamping must leave the file alone";
}

TEST(StampDocument, OpenRefusesBadCalls) {
    TempDir dir;
    std::string out = copy_input(dir, made_input("boxes.pdf"));
    write_file(dir.file("junk.pdf"), "this is no PDF file\n");
    StampDocument doc;
    // The return codes are 0 for a refused call (empty path, already open, unknown parameter id,
    // setParam after close) and -1 for a file that could not be read, which also sets failure().
    EXPECT_EQ(doc.open("", std::nullopt, std::nullopt, nullptr), 0);
    EXPECT_EQ(doc.open(dir.file("junk.pdf"), std::nullopt, std::nullopt, nullptr), -1);
    EXPECT_FALSE(doc.failure().empty());
    EXPECT_EQ(doc.open(dir.file("missing.pdf"), std::nullopt, std::nullopt, nullptr), -1);
    EXPECT_EQ(doc.open(out, std::nullopt, std::nullopt, nullptr), 1);
    EXPECT_EQ(doc.open(out, std::nullopt, std::nullopt, nullptr), 0) << "already open";
    EXPECT_EQ(doc.setParam(999, 0, 0, nullptr, nullptr), 0);
    EXPECT_EQ(doc.close(), 1);
    EXPECT_EQ(doc.setParam(kParamPageFlags, 0, 0, nullptr, nullptr), 0) << "closed";
    // A second close returns 1 again.
    EXPECT_EQ(doc.close(), 1) << "closing a closed document does nothing";
}

struct CryptCase {
    std::string path;
    // A null password opens the file without one; otherwise the same string fills both password
    // slots.
    const char* password;
    int kind;
};

void expect_encryption_kinds(const std::vector<CryptCase>& cases) {
    for (const CryptCase& c : cases) {
        SCOPED_TRACE(c.path);
        StampDocument doc;
        // Before any open, the kind reads kCryptNone.
        EXPECT_EQ(doc.encryptionKind(), kCryptNone);
        std::optional<std::string> pw;
        if (c.password) pw = c.password;
        TempDir dir;
        ASSERT_EQ(doc.open(copy_input(dir, c.path), pw, pw, nullptr), 1);
        EXPECT_EQ(doc.encryptionKind(), c.kind);
    }
}

// rc4-128-v4.pdf and aes-128.pdf are opened without a password and must still report their kinds.
TEST(StampDocument, ReportsEncryptionKinds) {
    expect_encryption_kinds({{made_input("boxes.pdf"), nullptr, kCryptNone},
                             {made_input("rc4-40.pdf"), "user", kCryptRc4V1},
                             {made_input("rc4-128.pdf"), "user", kCryptRc4},
                             {made_input("rc4-128-v4.pdf"), nullptr, kCryptRc4},
                             {made_input("aes-128.pdf"), nullptr, kCryptAes128},
                             {made_input("aes-256.pdf"), "user", kCryptAes256}});
}

TEST(StampDocumentCorpus, ReportsEncryptionKinds) {
    SKIP_WITHOUT_CORPUS();
    expect_encryption_kinds({{corpus_file("boxes.pdf"), nullptr, kCryptNone},
                             {corpus_file("job-json-encrypt-40.pdf"), "u", kCryptRc4V1},
                             {corpus_file("20-pages.pdf"), "user", kCryptRc4},
                             {corpus_file("V4-aes.pdf"), nullptr, kCryptAes128},
                             {corpus_file("enc-XI-R6_V5_U-view_O-master.pdf"), "view", kCryptAes256}});
}

TEST(StampDocument, ReportsProgress) {
    TempDir dir;
    std::string out = copy_input(dir, made_input("boxes.pdf"));
    StampDocument doc;
    int progress = 0;
    // The int given to open receives progress values. The test expects 20 once open returns.
    ASSERT_EQ(doc.open(out, std::nullopt, std::nullopt, &progress), 1);
    EXPECT_EQ(progress, 20);
    std::string flags = std::string("\1\1\0\1\0\0\0\0", 8);
    doc.setParam(kParamPageFlags, 0, 0, &flags, nullptr);
    StampCollector collector;
    ASSERT_EQ(doc.stamp(collector, 1, 0), 1);
    // Three pages are flagged (1, 2 and 4), and the stamp must leave progress at 24. Close must
    // then bring it to 99.
    EXPECT_EQ(progress, 21 + 3) << "one step per stamped page of a short document";
    EXPECT_EQ(doc.close(), 1);
    EXPECT_EQ(progress, 99);
}

// The file-size limit makes every write past the input's end fail.
class FileSizeLimit {
public:
    // SIGXFSZ is ignored before the limit is lowered. A write past the limit then fails with an
    // error rather than ending the test process.
    explicit FileSizeLimit(rlim_t bytes) {
        getrlimit(RLIMIT_FSIZE, &saved_);
        old_handler_ = signal(SIGXFSZ, SIG_IGN);
        rlimit limit = saved_;
        limit.rlim_cur = bytes;
        setrlimit(RLIMIT_FSIZE, &limit);
    }
    // The limit is restored before the old handler, so no write under the old limit can meet the
    // ignored signal.
    ~FileSizeLimit() {
        setrlimit(RLIMIT_FSIZE, &saved_);
        signal(SIGXFSZ, old_handler_);
    }

private:
    rlimit saved_{};
    void (*old_handler_)(int) = nullptr;
};

TEST(StampDocument, AFailedWriteIsNeverReportedAsStamped) {
    TempDir dir;
    std::string out = copy_input(dir, made_input("boxes.pdf"));
    StampDocument doc;
    ASSERT_EQ(doc.open(out, std::nullopt, std::nullopt, nullptr), 1);
    std::string flags(8, '\1');
    doc.setParam(kParamPageFlags, 0, 0, &flags, nullptr);
    StampCollector collector;
    int stamped, closed;
    {
        // The limit leaves 100 bytes past the input's end, and stamp and close both run inside the
        // scope where it holds.
        FileSizeLimit limit(read_file(out).size() + 100);
        stamped = doc.stamp(collector, 1, 0);
        closed = doc.close();
    }
    // Either call may be the one to fail, but the two must not both report success, and close must
    // return -1 with a reason.
    EXPECT_FALSE(stamped == 1 && closed == 1);
    EXPECT_EQ(closed, -1);
    EXPECT_FALSE(doc.failure().empty());
}

TEST(StampDocument, CreatesANewDocumentOfTheCollectorsSize) {
    TempDir dir;
    std::string out = dir.file("new.pdf");
    StampDocument doc;
    // An empty path is refused with 0 before any file is made.
    EXPECT_EQ(doc.create("", 14), 0);
    ASSERT_EQ(doc.create(out, 14), 1);
    EXPECT_EQ(doc.create(out, 14), 0) << "already open";
    // The collector's second and third arguments are the page width and height, here 300 by 500
    // points, as pdfinfo checks below.
    StampCollector collector(0, 300, 500, 0);
    // On a created document, stamp with a second argument of 1 must yield exactly one page, as
    // pdfinfo's page count shows.
    EXPECT_EQ(doc.stamp(collector, 1, 0), 1);
    EXPECT_EQ(doc.close(), 1);
    EXPECT_EQ(qpdf_check(out).status, 0) << qpdf_check(out).output;
    std::string info = run_command("pdfinfo " + shell_quote(out)).output;
    EXPECT_NE(info.find("Pages:           1"), std::string::npos) << info;
    EXPECT_NE(info.find("300 x 500 pts"), std::string::npos) << info;
}

TEST(StampDocument, ResetDefaultsOfAHandle) {
    GenHandle* h = gen_new();
    // Every field is first set away from its default, so each expectation below proves that
    // stamp_reset_defaults wrote that field.
    h->font.default_encoding = "macroman";
    h->font.host_font_bold = h->font.host_font_italic = true;
    h->page.place_width = h->page.place_height = 10;
    h->page.page_rotation = 90;
    stamp_reset_defaults(h);
    EXPECT_EQ(h->font.default_encoding, "host");
    EXPECT_FALSE(h->font.host_font_bold);
    EXPECT_FALSE(h->font.host_font_italic);
    EXPECT_EQ(h->page.place_width, 594);
    EXPECT_EQ(h->page.place_height, 792);
    EXPECT_EQ(h->page.page_rotation, 0);
    gen_delete(h);
}

// The reader's shared settings are made when a document first opens a file
// and deleted with the last document, never made twice while documents live.
TEST(StampDocument, ReaderSettingsLiveFromTheirFirstUseToTheLastDocument) {
    // The settings are cleared first, so the test starts from null whatever earlier tests in this
    // process opened.
    stamping::destroyReaderSettings();
    TempDir dir;
    const std::string input = made_input("text.pdf");
    {
        StampDocument first;
        EXPECT_EQ(globalParams, nullptr) << "made before a file was opened";
        ASSERT_EQ(first.open(copy_input(dir, input), std::nullopt, std::nullopt, nullptr), 1) << first.failure();
        // The raw pointer is kept so later checks can tell the same object from a replacement.
        const GlobalParams* settings = globalParams.get();
        ASSERT_NE(settings, nullptr);
        {
            StampDocument second;
            ASSERT_EQ(second.open(copy_input(dir, input), std::nullopt, std::nullopt, nullptr), 1) << second.failure();
            // The second document's open must reuse the settings, not make new ones.
            EXPECT_EQ(globalParams.get(), settings);
            EXPECT_EQ(second.close(), 1);
        }
        EXPECT_EQ(globalParams.get(), settings) << "the first document still lives";
        EXPECT_EQ(first.close(), 1);
    }
    // Destroying the last document, after both closed, must reset globalParams to null.
    EXPECT_EQ(globalParams, nullptr);
}

// A run over many files holds the settings once: documents opened and closed
// one after another while the hold lives share one settings object, which
// the run's start does not make (the copy of its first file waits on that).
TEST(StampDocument, ReaderSettingsOutliveDocumentsWhileHeld) {
    stamping::destroyReaderSettings();
    TempDir dir;
    std::string input = made_input("text.pdf");
    {
        // StampEngineHold takes the place of the first document as a holder, but must not make the
        // settings itself.
        StampEngineHold hold;
        EXPECT_EQ(globalParams, nullptr) << "made when the run started";
        const GlobalParams* settings = nullptr;
        for (int i = 0; i < 2; i++) {
            StampDocument doc;
            std::string out = copy_input(dir, input);
            ASSERT_EQ(doc.open(out, std::nullopt, std::nullopt, nullptr), 1) << doc.failure();
            // The first document's open makes the settings. The second iteration must see the same
            // pointer, so the hold kept them through the first document's close and destruction.
            if (i == 0) settings = globalParams.get();
            ASSERT_NE(settings, nullptr);
            EXPECT_EQ(globalParams.get(), settings) << "the documents made or deleted the settings";
            EXPECT_EQ(doc.close(), 1);
        }
        EXPECT_EQ(globalParams.get(), settings) << "the documents deleted the settings";
    }
    EXPECT_EQ(globalParams, nullptr) << "the hold was the last holder";
}

// qpdf's lines that name the encryption's revision, permissions and method.
std::string encryption_shown(const std::string& path, const std::string& password) {
    std::string kept;
    for (const std::string& line :
         lines_of(output_of("qpdf --show-encryption " + password_arg(password) + shell_quote(path))))
        if (line.rfind("R = ", 0) == 0 || line.rfind("P = ", 0) == 0 || line.find("method") != std::string::npos)
            kept += line + "\n";
    return kept;
}

// An /Encrypt dictionary held in the trailer itself is repeated, as it stands,
// in the update's trailer; the stamped file opens with its password only.
TEST(StampDocument, RepeatsAnEncryptionDictionaryHeldInTheTrailer) {
    struct Case {
        const char* options;
    } cases[] = {{"128 --use-aes=n"}, {"40"}, {"128 --use-aes=y"}, {"256"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.options);
        TempDir dir;
        std::string referenced = dir.file("referenced.pdf");
        CommandResult made = run_command("qpdf --allow-weak-crypto --encrypt u o " + std::string(c.options) +
                                         " -- --object-streams=disable " + shell_quote(made_input("text.pdf")) + " " +
                                         shell_quote(referenced));
        ASSERT_EQ(made.status, 0) << made.output;
        // The trailer follows the cross-reference table, so it can grow without
        // moving anything that an offset points at.
        std::string bytes = read_file(referenced);
        std::smatch m;
        // The captured group is the object number of the /Encrypt dictionary, which qpdf then
        // prints.
        ASSERT_TRUE(std::regex_search(bytes, m, std::regex("/Encrypt ([0-9]+) 0 R")));
        std::string dict =
            output_of("qpdf --password=u --show-object=" + std::string(m[1]) + " " + shell_quote(referenced));
        // The reference is swapped for the dictionary text up to its last ">>", which drops
        // anything qpdf prints after the dictionary. The result is a trailer holding the
        // dictionary inline.
        bytes.replace(size_t(m.position(0)), size_t(m.length(0)), "/Encrypt " + dict.substr(0, dict.rfind(">>") + 2));
        std::string in = dir.file("direct.pdf");
        write_file(in, bytes);
        ASSERT_EQ(qpdf_check(in, "u").status, 0) << qpdf_check(in, "u").output;
        std::string out = copy_input(dir, in);

        StampCollector collector = layered_collector();
        TextStampParams text;
        text.text = "DIRECTMARK";
        collector.addText(text);
        StampDocument doc;
        ASSERT_EQ(doc.open(out, std::nullopt, std::string("u"), nullptr), 1) << doc.failure();
        std::string flags(size_t(doc.pageCount()), '\1');
        EXPECT_EQ(doc.setParam(kParamPageFlags, 0, 0, &flags, nullptr), 1);
        ASSERT_EQ(doc.stamp(collector, 1, 0), 1) << doc.failure();
        ASSERT_EQ(doc.close(), 1) << doc.failure();

        std::string after = read_file(out);
        // The update is whatever follows the input's bytes, and it must carry the dictionary
        // inline, not a reference to an object.
        ASSERT_EQ(after.compare(0, bytes.size(), bytes), 0) << "the input's bytes changed";
        std::string update = after.substr(bytes.size());
        EXPECT_NE(update.find("/Encrypt <<"), std::string::npos) << update.substr(update.rfind("trailer"));
        EXPECT_EQ(qpdf_check(out, "u").status, 0) << qpdf_check(out, "u").output;
        EXPECT_EQ(qpdf_check(out, "o").status, 0) << qpdf_check(out, "o").output;
        // Both passwords open the stamped file, but qpdf must fail without a password.
        EXPECT_NE(qpdf_check(out).status, 0) << "opens without a password";
        EXPECT_EQ(encryption_shown(out, "u"), encryption_shown(in, "u"));
        std::string shown = page_text(out, "u");
        EXPECT_NE(shown.find("DIRECTMARK"), std::string::npos) << shown;
        // The first 10 characters of the input's trimmed page text must still appear next to the
        // new mark.
        EXPECT_NE(shown.find(trimmed(page_text(in, "u")).substr(0, 10)), std::string::npos) << shown;
    }
}

TEST(StampDocument, EncryptsANewDocumentAsAsked) {
    struct Case {
        int kind;
        int flags;
        const char* revision;
        const char* method;  // qpdf names the method of crypt filters only
        const char* print;
        const char* modify;
    };
    // The pairs tested are kind 3 with flags 1, expecting revision 4 with AESv2 and
    // high-resolution printing allowed; kind 40 with flags 4, expecting revision 2; and kind 128
    // with flags 0, expecting revision 3.
    const Case cases[] = {{3, 1, "R = 4", "AESv2", "print high resolution: allowed", "modify anything: not allowed"},
                          {40, 4, "R = 2", "", "print high resolution: not allowed", "modify other: allowed"},
                          {128, 0, "R = 3", "", "print high resolution: not allowed", "modify other: not allowed"}};
    // The owner password is longer than 32 characters. The last check shows that its first 32
    // characters alone act as the owner password and reveal the user password.
    const std::string owner = "an owner password longer than thirty-two characters";
    const std::string user = "user";
    for (const Case& c : cases) {
        SCOPED_TRACE(c.kind);
        TempDir dir;
        std::string out = dir.file("new.pdf");
        StampDocument doc;
        ASSERT_EQ(doc.create(out, 14), 1);
        EXPECT_EQ(doc.setParam(kParamEncryption, c.kind, c.flags, &owner, &user), 1);
        StampCollector collector;
        // The stamp's return value is not checked here; only the written file is.
        doc.stamp(collector, 1, 0);
        ASSERT_EQ(doc.close(), 1);
        EXPECT_EQ(qpdf_check(out, user).status, 0) << qpdf_check(out, user).output;
        std::string shown = output_of("qpdf --show-encryption " + password_arg(user) + shell_quote(out));
        for (const char* expected : {c.revision, c.method, c.print, c.modify})
            EXPECT_NE(shown.find(expected), std::string::npos) << expected << "\n" << shown;
        std::string as_owner =
            output_of("qpdf --show-encryption " + password_arg(owner.substr(0, 32)) + shell_quote(out));
        EXPECT_NE(as_owner.find("User password = user"), std::string::npos) << "the owner password is cut to 32";
    }
}

TEST(StampDocument, AnUpdateKeepsTheInputsEncryptionWhateverIsAsked) {
    TempDir dir;
    std::string in = made_input("inherited-boxes.pdf");
    std::string out = copy_input(dir, in);
    StampDocument doc;
    ASSERT_EQ(doc.open(out, std::nullopt, std::nullopt, nullptr), 1);
    std::string owner = "o", user = "u";
    // setParam accepts the request with 1, yet the check below expects the update to leave the
    // unencrypted input as it was.
    EXPECT_EQ(doc.setParam(kParamEncryption, 3, 0, &owner, &user), 1);
    StampCollector collector;
    EXPECT_EQ(doc.stamp(collector, 1, 1), 1);
    EXPECT_EQ(doc.close(), 1);
    expect_update_keeps_input(in, out);
}

namespace {

// Adds an item drawn as "DRAWNMARK" and one that names a font no system has;
// returns the drawn item's parameters.
TextStampParams add_drawn_and_fontless(StampCollector& collector) {
    TextStampParams drawn;
    drawn.text = "DRAWNMARK";
    collector.addText(drawn);
    TextStampParams noFont = drawn;
    // The fontless item copies the drawn one, so its font name is the only thing that can keep it
    // from being drawn.
    noFont.font = "NoSuchFace Zq";
    collector.addText(noFont);
    return drawn;
}

}  // namespace

// Items that cannot be drawn are left out and listed once each, with why, on
// the update path and the rewrite path alike; the other items are drawn.
TEST(StampDocument, ItemsThatCannotBeDrawnAreListedOnceWithWhy) {
    TempDir dir;
    std::string table = dir.file("table.pdf");
    // A 3-page classic-table file and an object-stream copy of it run through the same checks.
    write_fixture_pdf(table, 3);
    std::string streams = dir.file("streams.pdf");
    qpdf_object_streams(table, streams);
    std::string missing = dir.file("missing.png");
    for (const std::string& in : {table, streams}) {
        SCOPED_TRACE(in);
        std::string out = copy_input(dir, in);
        StampCollector collector;
        TextStampParams drawn = add_drawn_and_fontless(collector);
        ImageStampParams noImage;
        noImage.source = missing;
        collector.addImage(noImage);
        TextStampParams tiny = drawn;
        // A font size of 0 fails as below 1 point. The default line after it is expected to draw
        // and to report no failure.
        tiny.fontSize = 0;
        collector.addText(tiny);
        collector.addLine(LineStampParams());
        StampDocument doc;
        ASSERT_EQ(doc.open(out, std::nullopt, std::nullopt, nullptr), 1);
        std::string flags(3, '\1');
        doc.setParam(kParamPageFlags, 0, 0, &flags, nullptr);
        ASSERT_EQ(doc.stamp(collector, 1, 0), 1) << doc.failure();
        ASSERT_EQ(doc.close(), 1) << doc.failure();
        const std::vector<ItemFailure>& failures = doc.itemFailures();
        ASSERT_EQ(failures.size(), 3u);
        EXPECT_EQ(failures[0].item, 1u);
        EXPECT_EQ(failures[0].why, "font \"NoSuchFace Zq\" is not available: no installed font has this name");
        EXPECT_EQ(failures[1].item, 2u);
        EXPECT_EQ(failures[1].why,
                  "the image file \"" + missing + "\" is missing or not a JPEG, TIFF, GIF or PNG file");
        EXPECT_EQ(failures[2].item, 3u);
        EXPECT_EQ(failures[2].why, "the font size 0 is below 1 point");
        EXPECT_EQ(pages_with_text(out, "DRAWNMARK", "", 3), (std::vector<int>{1, 2, 3}));
    }
}

// An item that is not drawn leaves nothing in the page's /Contents, also when
// it is the page's last item, on the update path and the rewrite path alike.
TEST(StampDocument, AnItemNotDrawnLeavesNoEmptyContentStream) {
    TempDir dir;
    std::string table = dir.file("table.pdf");
    FixturePage drawing;
    drawing.content = "10 10 m 100 100 l S";
    // Each of the two pages already has content of its own, so the stream counts below have a
    // known base.
    write_fixture_pdf(table, {drawing, drawing});
    std::string streams = dir.file("streams.pdf");
    qpdf_object_streams(table, streams);
    for (const std::string& in : {table, streams}) {
        SCOPED_TRACE(in);
        std::string out = copy_input(dir, in);
        StampCollector collector;
        add_drawn_and_fontless(collector);
        stamp_copy(out, "", collector);
        std::vector<PageContents> before = page_contents(in, ""), after = page_contents(out, "");
        ASSERT_EQ(after.size(), 2u);
        for (size_t page = 0; page < after.size(); page++) {
            // q, the page's own content, Q and the one drawn item.
            EXPECT_EQ(after[page].streams.size(), before[page].streams.size() + 3) << page;
            // Every stream, trimmed of whitespace, must hold some content, so the fontless item
            // must not leave an empty stream even though it is added last.
            for (const std::string& s : after[page].streams)
                EXPECT_NE(trimmed(stream_data(out, s, "")), "") << "page " << page + 1 << ": " << s;
        }
        EXPECT_EQ(pages_with_text(out, "DRAWNMARK", "", 2), (std::vector<int>{1, 2}));
    }
}

namespace {

// A collector of one text item whose pages are width x height points.
StampCollector text_collector(const std::string& text, int width = 200, int height = 300) {
    // The first and last constructor arguments are passed as 0; width and height set the size of
    // any page this collector makes.
    StampCollector c(0, width, height, 0);
    TextStampParams item;
    item.text = text;
    c.addText(item);
    return c;
}

// The "n g R" of every page, in order.
std::vector<std::string> page_refs(const std::string& pdf, const std::string& password) {
    std::vector<std::string> refs;
    for (const PageContents& p : page_contents(pdf, password)) refs.push_back(p.page);
    return refs;
}

// What an update that inserted pages keeps of its input: the input's bytes, no
// problem qpdf finds, a trailer chained to the input's newest section with its
// /Root and /ID, and the input's pages in their order with `inserted` pages of
// their own at the given positions (1-based, in the output).
void expect_pages_inserted(const std::string& in, const std::string& out, const std::string& password,
                           const std::vector<int>& inserted) {
    const std::string before = read_file(in), after = read_file(out);
    ASSERT_GT(after.size(), before.size());
    EXPECT_EQ(after.compare(0, before.size(), before), 0) << "the input's bytes changed";
    EXPECT_EQ(qpdf_check(out, password).status, 0) << qpdf_check(out, password).output;
    const std::string old_trailer = show_object(in, "trailer", password);
    const std::string new_trailer = show_object(out, "trailer", password);
    // The new trailer's /Prev must equal the input's last startxref, chaining the update to the
    // input's newest section.
    EXPECT_EQ(dict_value(new_trailer, "/Prev"), std::to_string(last_startxref(before)));
    EXPECT_EQ(dict_value(new_trailer, "/Root"), dict_value(old_trailer, "/Root"));
    EXPECT_EQ(dict_value(new_trailer, "/ID"), dict_value(old_trailer, "/ID"));
    std::vector<std::string> old_refs = page_refs(in, password), new_refs = page_refs(out, password);
    ASSERT_EQ(new_refs.size(), old_refs.size() + inserted.size());
    std::vector<std::string> kept;
    // Worked example: inserted {2} and new refs [a, x, b, c] require that x is not an old ref, and
    // that kept = [a, b, c] equals the old order.
    for (size_t i = 0; i < new_refs.size(); i++) {
        bool added = std::find(inserted.begin(), inserted.end(), int(i) + 1) != inserted.end();
        if (added)
            EXPECT_EQ(std::find(old_refs.begin(), old_refs.end(), new_refs[i]), old_refs.end()) << "page " << i + 1;
        else
            kept.push_back(new_refs[i]);
    }
    EXPECT_EQ(kept, old_refs) << "the input's pages keep their order";
    EXPECT_EQ(pdf_page_count(out, password), int(new_refs.size()));
}

TEST(PageInsert, InsertsANewPageAtThePositionAsked) {
    // Positions beyond the last page (and 0) append.
    const std::pair<int, int> cases[] = {{1, 1}, {2, 2}, {3, 3}, {4, 4}, {0, 4}, {99, 4}, {-5, 4}};
    for (auto [position, lands] : cases) {
        SCOPED_TRACE("position " + std::to_string(position));
        TempDir dir;
        const std::string in = made_input("text.pdf");
        const std::string out = copy_input(dir, in);
        StampDocument doc;
        ASSERT_EQ(doc.open(out, std::nullopt, std::nullopt, nullptr), 1);
        StampCollector collector = text_collector("PSTAMPINSERTED");
        // A second argument of 0 inserts a new page at the given position instead of stamping
        // existing pages.
        ASSERT_EQ(doc.stamp(collector, 0, position), 1) << doc.failure();
        ASSERT_EQ(doc.close(), 1) << doc.failure();
        ASSERT_NO_FATAL_FAILURE(expect_pages_inserted(in, out, "", {lands}));
        EXPECT_EQ(pages_with_text(out, "PSTAMPINSERTED", "", 4), std::vector<int>{lands});
        std::vector<PageBoxes> boxes = page_boxes(out);
        ASSERT_EQ(boxes.size(), 4u);
        // The media box's third and fourth values are the inserted page's width and height, 200
        // and 300 from text_collector's defaults.
        EXPECT_EQ(boxes[size_t(lands - 1)].media[2], 200);
        EXPECT_EQ(boxes[size_t(lands - 1)].media[3], 300);
        // The input's pages keep their text and their inherited boxes.
        for (int page = 1, input_page = 1; page <= 4; page++) {
            if (page == lands) continue;
            EXPECT_EQ(trimmed(::page_text(out, page)), trimmed(::page_text(in, input_page))) << "page " << page;
            EXPECT_EQ(boxes[size_t(page - 1)].media[2], 612) << "page " << page;
            input_page++;
        }
    }
}

// Pages inserted one after another, before, among and after the leaves of a
// longer document's page tree, together with stamps on its own pages.
TEST(PageInsert, InsertsAndStampsInAnyOrder) {
    TempDir dir;
    const std::string in = dir.file("in.pdf");
    write_fixture_pdf(in, 25);
    const std::string out = copy_input(dir, in);
    StampDocument doc;
    ASSERT_EQ(doc.open(out, std::nullopt, std::nullopt, nullptr), 1);
    StampCollector first = text_collector("PSTAMPFIRST"), second = text_collector("PSTAMPSECOND");
    StampCollector among = text_collector("PSTAMPAMONG"), last = text_collector("PSTAMPLAST");
    // The first insert lands at position 1 before the flags are set.
    ASSERT_EQ(doc.stamp(first, 0, 1), 1);
    std::string flags(25, '\0');
    // Bytes 0 and 24 flag the input's first and last of 25 pages. The final check finds the
    // overlay on output pages 3 and 39, where those input pages end up, so the flags count the
    // input's pages and not the page inserted at 1.
    flags[0] = flags[24] = 1;
    doc.setParam(kParamPageFlags, 0, 0, &flags, nullptr);
    StampCollector overlay = text_collector("PSTAMPOVERLAY");
    ASSERT_EQ(doc.stamp(overlay, 1, 0), 1);
    // Right after the first inserted page, then twelve among the pages of one leaf.
    ASSERT_EQ(doc.stamp(second, 0, 2), 1);
    // Each insert at 8 goes in ahead of the previous one, so the twelve pages fill positions 8 to
    // 19.
    for (int i = 0; i < 12; i++) ASSERT_EQ(doc.stamp(among, 0, 8), 1);
    // Position 0 appends; with 25 input pages and 15 inserts the document ends at page 40.
    ASSERT_EQ(doc.stamp(last, 0, 0), 1);
    ASSERT_EQ(doc.close(), 1) << doc.failure();
    std::vector<int> inserted = {1, 2, 40};
    for (int page = 8; page < 20; page++) inserted.push_back(page);
    ASSERT_NO_FATAL_FAILURE(expect_pages_inserted(in, out, "", inserted));
    EXPECT_EQ(pages_with_text(out, "PSTAMPFIRST", "", 40), std::vector<int>{1});
    EXPECT_EQ(pages_with_text(out, "PSTAMPSECOND", "", 40), std::vector<int>{2});
    EXPECT_EQ(pages_with_text(out, "PSTAMPAMONG", "", 40).size(), 12u);
    EXPECT_EQ(pages_with_text(out, "PSTAMPLAST", "", 40), std::vector<int>{40});
    // The input's first and last pages, wherever they are now, keep their stamps.
    EXPECT_EQ(pages_with_text(out, "PSTAMPOVERLAY", "", 40), (std::vector<int>{3, 39}));
}

TEST(PageInsert, InsertsIntoEncryptedFiles) {
    for (const char* name : {"rc4-40.pdf", "rc4-128.pdf", "rc4-128-v4.pdf", "aes-128.pdf", "aes-256.pdf"}) {
        SCOPED_TRACE(name);
        const CorpusEntry* entry = made_entry(name);
        ASSERT_NE(entry, nullptr);
        TempDir dir;
        const std::string in = made_input(name);
        const std::string out = copy_input(dir, in);
        StampDocument doc;
        ASSERT_EQ(doc.open(out, optional_password(entry->password), optional_password(entry->password), nullptr), 1);
        StampCollector collector = text_collector("PSTAMPSEALED");
        ASSERT_EQ(doc.stamp(collector, 0, 2), 1) << doc.failure();
        ASSERT_EQ(doc.close(), 1) << doc.failure();
        ASSERT_NO_FATAL_FAILURE(expect_pages_inserted(in, out, entry->password, {2}));
        EXPECT_EQ(pages_with_text(out, "PSTAMPSEALED", entry->password, 4), std::vector<int>{2});
        // The insert must not change anything qpdf reports about the input's encryption.
        EXPECT_EQ(output_of("qpdf --show-encryption " + password_arg(entry->password) + shell_quote(out)),
                  output_of("qpdf --show-encryption " + password_arg(entry->password) + shell_quote(in)));
    }
}

// A text file laid out on pages inserted into an existing file: its pages
// follow each other at the position asked.
TEST(PageInsert, ATextFileFillsPagesInsertedOneAfterAnother) {
    TempDir dir;
    const std::string in = made_input("text.pdf");
    const std::string out = copy_input(dir, in);
    TextFileStampParams item;
    item.path = dir.file("file.txt");
    // The two form feeds split the file into three pages, which are inserted at 2, 3 and 4 of a
    // 6-page result.
    write_file(item.path, "PSTAMPONE\fPSTAMPTWO\fPSTAMPTHREE\n");
    StampCollector collector;
    collector.addTextFile(item);
    StampDocument doc;
    ASSERT_EQ(doc.open(out, std::nullopt, std::nullopt, nullptr), 1);
    ASSERT_EQ(doc.stamp(collector, 0, 2), 1) << doc.failure();
    EXPECT_TRUE(doc.itemFailures().empty());
    ASSERT_EQ(doc.close(), 1) << doc.failure();
    ASSERT_NO_FATAL_FAILURE(expect_pages_inserted(in, out, "", {2, 3, 4}));
    EXPECT_EQ(pages_with_text(out, "PSTAMPONE", "", 6), std::vector<int>{2});
    EXPECT_EQ(pages_with_text(out, "PSTAMPTWO", "", 6), std::vector<int>{3});
    EXPECT_EQ(pages_with_text(out, "PSTAMPTHREE", "", 6), std::vector<int>{4});
}

// A new document takes over the encryption of an opened file: it opens with
// the same passwords in qpdf and Poppler, under the same method.
TEST(CopyEncryption, ANewDocumentOpensWithTheSourcesPasswords) {
    for (const char* name : {"rc4-40.pdf", "rc4-128.pdf", "rc4-128-v4.pdf", "aes-128.pdf", "aes-256.pdf"}) {
        SCOPED_TRACE(name);
        const CorpusEntry* entry = made_entry(name);
        ASSERT_NE(entry, nullptr);
        TempDir dir;
        const std::string in = made_input(name);
        StampDocument source;
        ASSERT_EQ(source.open(copy_input(dir, in, "in.pdf"), optional_password(entry->password),
                              optional_password(entry->password), nullptr),
                  1);
        const std::string made = dir.file("new.pdf");
        StampDocument doc;
        ASSERT_EQ(doc.create(made, 14), 1);
        // The third argument 1 lets the source's encryption replace the new document's own; the
        // CopyEncryption flag cases below trace what 0 does.
        ASSERT_EQ(doc.setParam(kParamCopyEncryption, &source, 1), 1) << doc.failure();
        StampCollector collector = text_collector("PSTAMPCOPIED");
        ASSERT_EQ(doc.stamp(collector, 0, 0), 1);
        ASSERT_EQ(doc.close(), 1) << doc.failure();
        // The copied encryption must open with the entry's user password and with "owner", the
        // owner password used for these made inputs.
        for (const std::string& password : {entry->password, std::string("owner")}) {
            EXPECT_EQ(qpdf_check(made, password).status, 0) << password << ": " << qpdf_check(made, password).output;
        }
        for (const std::string& option : {"-upw " + shell_quote(entry->password), std::string("-opw owner")}) {
            EXPECT_NE(output_of("pdftotext " + option + " " + shell_quote(made) + " -").find("PSTAMPCOPIED"),
                      std::string::npos)
                << option;
        }
        // Where the user password is not empty, pdfinfo without one must fail.
        if (!entry->password.empty()) {
            EXPECT_NE(run_command("pdfinfo " + shell_quote(made)).status, 0) << "the user password is needed";
        }
        // The same handler, revision, permissions and passwords as the source's.
        EXPECT_EQ(output_of("qpdf --show-encryption --password=owner " + shell_quote(made)),
                  output_of("qpdf --show-encryption --password=owner " + shell_quote(in)));
        source.close();
    }
}

// qpdf finds no fault in the file and opens it with password as its user
// password; an empty password: the file is not encrypted.
void expect_sound_with_user_password(const std::string& path, const std::string& password) {
    EXPECT_EQ(qpdf_check(path, password).status, 0) << qpdf_check(path, password).output;
    const std::string shown = output_of("qpdf --show-encryption " + password_arg(password) + shell_quote(path));
    if (password.empty())
        EXPECT_NE(shown.find("File is not encrypted"), std::string::npos) << shown;
    else
        EXPECT_NE(shown.find("User password = " + password), std::string::npos) << shown;
}

TEST(CopyEncryption, FlagsDecideWhetherAnEncryptionSetAlreadyStays) {
    TempDir dir;
    StampDocument plain, sealed;
    ASSERT_EQ(plain.open(copy_input(dir, made_input("text.pdf"), "plain.pdf"), std::nullopt, std::nullopt, nullptr), 1);
    ASSERT_EQ(sealed.open(copy_input(dir, made_input("rc4-128.pdf"), "sealed.pdf"), std::string("user"),
                          std::string("user"), nullptr),
              1);
    const std::string owner = "mine", user = "me";
    struct Case {
        const StampDocument* source;
        int flags;
        const char* password;  // that opens the result; empty: not encrypted
    };
    // Traced from the cases: flags 0 keeps the encryption already set (password "me") whatever the
    // source has. Flags 1 takes the source's state, which is none for the plain file and "user"
    // for the sealed one. A null source with flags 1 leaves "me".
    const Case cases[] = {
        {&plain, 0, "me"}, {&plain, 1, ""}, {&sealed, 0, "me"}, {&sealed, 1, "user"}, {nullptr, 1, "me"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.source == &plain ? "plain"
                                 : c.source         ? "sealed"
                                                    : "none") +
                     " flags " + std::to_string(c.flags));
        const std::string made = dir.file("new.pdf");
        StampDocument doc;
        ASSERT_EQ(doc.create(made, 14), 1);
        ASSERT_EQ(doc.setParam(kParamEncryption, 128, 0, &owner, &user), 1);
        EXPECT_EQ(doc.setParam(kParamCopyEncryption, c.source, c.flags), 1) << doc.failure();
        StampCollector collector = text_collector("PSTAMPFLAGS");
        ASSERT_EQ(doc.stamp(collector, 0, 0), 1);
        ASSERT_EQ(doc.close(), 1);
        expect_sound_with_user_password(made, c.password);
    }
}

// Once a new document has objects (a page, or the /Encrypt object of an
// encryption taken over from another document), output encryption can no
// longer change: the call is refused with 0 and a reason, and the document is
// written with the encryption it began with.
TEST(CopyEncryption, EncryptionSetAfterTheDocumentBeganIsRefused) {
    TempDir dir;
    StampDocument sealed;
    ASSERT_EQ(sealed.open(copy_input(dir, made_input("rc4-128.pdf"), "sealed.pdf"), std::string("user"),
                          std::string("user"), nullptr),
              1);
    const std::string owner = "mine", user = "me";
    struct Case {
        const char* what;
        bool taken_over;  // encryption copied from the sealed file first
        bool page_first;  // a page written before the encryption is set
        bool turn_off;    // every argument zero: encryption off
        int result;
        const char* password;  // that opens the result; empty: not encrypted
    };
    // Both kinds of change are refused once an encryption was taken over, and the taken-over
    // password stays. Setting passwords after a page is refused and leaves the file unencrypted,
    // but turning encryption off after a page succeeds, since the document was never encrypted.
    const Case cases[] = {
        {"passwords after taking over", true, false, false, 0, "user"},
        {"off after taking over", true, false, true, 0, "user"},
        {"passwords after a page", false, true, false, 0, ""},
        {"off after a page, never on", false, true, true, 1, ""},
        {"passwords before anything", false, false, false, 1, "me"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string made = dir.file("new.pdf");
        StampDocument doc;
        ASSERT_EQ(doc.create(made, 14), 1);
        if (c.taken_over) {
            ASSERT_EQ(doc.setParam(kParamCopyEncryption, &sealed, 1), 1) << doc.failure();
        }
        StampCollector collector = text_collector("PSTAMPBEGUN");
        if (c.page_first) {
            ASSERT_EQ(doc.stamp(collector, 0, 0), 1);
        }
        const int result = c.turn_off ? doc.setParam(kParamEncryption, 0, 0, nullptr, nullptr)
                                      : doc.setParam(kParamEncryption, 128, 0, &owner, &user);
        EXPECT_EQ(result, c.result);
        // failure() must be empty exactly when the call returned 1, so a refusal always carries a
        // reason.
        EXPECT_EQ(doc.failure().empty(), c.result == 1) << doc.failure();
        if (!c.page_first) {
            ASSERT_EQ(doc.stamp(collector, 0, 0), 1);
        }
        ASSERT_EQ(doc.close(), 1);
        expect_sound_with_user_password(made, c.password);
    }
}

TEST(CopyEncryption, RefusedWhereItCannotApply) {
    TempDir dir;
    StampDocument sealed;
    ASSERT_EQ(
        sealed.open(copy_input(dir, made_input("aes-128.pdf"), "sealed.pdf"), std::nullopt, std::nullopt, nullptr), 1);
    StampDocument closed;
    // A document neither opened nor created refuses the copy with 0.
    EXPECT_EQ(closed.setParam(kParamCopyEncryption, &sealed, 1), 0);
    // Another id with a document is no parameter.
    StampDocument made;
    ASSERT_EQ(made.create(dir.file("made.pdf"), 14), 1);
    // The document-pointer overload used with kParamEncryption is refused with 0.
    EXPECT_EQ(made.setParam(kParamEncryption, &sealed, 1), 0);
    // Once pages are written, their content would not match another encryption.
    StampCollector collector = text_collector("PSTAMPLATE");
    ASSERT_EQ(made.stamp(collector, 0, 0), 1);
    // After a page is written, the copy is refused with a reason, and the file closes unencrypted.
    EXPECT_EQ(made.setParam(kParamCopyEncryption, &sealed, 1), 0);
    EXPECT_FALSE(made.failure().empty());
    ASSERT_EQ(made.close(), 1);
    EXPECT_NE(output_of("qpdf --show-encryption " + shell_quote(dir.file("made.pdf"))).find("not encrypted"),
              std::string::npos);
    // An update keeps its input's own encryption.
    const std::string in = made_input("text.pdf");
    const std::string out = copy_input(dir, in);
    StampDocument opened;
    ASSERT_EQ(opened.open(out, std::nullopt, std::nullopt, nullptr), 1);
    // An opened document accepts the copy request with 1, but after a stamped line the update must
    // still keep the unencrypted input intact.
    EXPECT_EQ(opened.setParam(kParamCopyEncryption, &sealed, 1), 1);
    StampCollector line;
    line.addLine(LineStampParams());
    EXPECT_EQ(opened.stamp(line, 1, 1), 1);
    ASSERT_EQ(opened.close(), 1);
    expect_update_keeps_input(in, out);
}

}  // namespace
