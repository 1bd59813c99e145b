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
    ASSERT_EQ(doc.open(path, optional_password(password), optional_password(password), nullptr), 1) << doc.failure();
    if (flags.empty()) flags.assign(size_t(doc.pageCount()), '\1');
    EXPECT_EQ(doc.setParam(kParamPageFlags, 0, 0, &flags, nullptr), 1);
    ASSERT_EQ(doc.stamp(collector, 1, 0), 1) << doc.failure();
    ASSERT_EQ(doc.close(), 1) << doc.failure();
}

// The catalog keeps every entry (strings decrypted alike) but its page tree.
void expect_catalog_kept(const std::string& in, const std::string& out, const std::string& password) {
    std::string root = dict_value(show_object(in, "trailer", password), "/Root");
    std::string num = root.substr(0, root.find(' '));
    std::regex pages("/Pages [0-9]+ [0-9]+ R");
    EXPECT_EQ(std::regex_replace(show_object(out, num, password), pages, ""),
              std::regex_replace(show_object(in, num, password), pages, ""));
}

// Every stamped page's content is [the "q " stream, the streams of items
// underneath, the old content, the "Q " stream, the streams on top]; pages keep
// their object number and generation.
void expect_contents_wrapped(const std::string& in, const std::string& out, const std::string& password,
                             const std::vector<bool>& stamped, bool items_underneath) {
    std::vector<PageContents> old_pages = page_contents(in, password);
    std::vector<PageContents> new_pages = page_contents(out, password);
    ASSERT_EQ(new_pages.size(), old_pages.size());
    for (size_t i = 0; i < old_pages.size(); i++) {
        SCOPED_TRACE("page " + std::to_string(i + 1));
        const std::vector<std::string>& old_streams = old_pages[i].streams;
        const std::vector<std::string>& streams = new_pages[i].streams;
        EXPECT_EQ(new_pages[i].page, old_pages[i].page);
        if (!stamped[i]) {
            EXPECT_EQ(streams, old_streams);
            continue;
        }
        ASSERT_FALSE(old_streams.empty());
        auto old_at = std::search(streams.begin() + 1, streams.end(), old_streams.begin(), old_streams.end());
        ASSERT_NE(old_at, streams.end()) << "the old content is kept in order";
        size_t under = size_t(old_at - streams.begin()) - 1;
        size_t restore = under + 1 + old_streams.size();
        ASSERT_LT(restore, streams.size()) << "the Q stream follows";
        EXPECT_EQ(under > 0, items_underneath);
        if (i == 0) {
            EXPECT_EQ(stream_data(out, streams[0], password), "q ");
            EXPECT_EQ(stream_data(out, streams[restore], password), "Q ");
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

void expect_every_page_stamped(const CorpusEntry& e) {
    SCOPED_TRACE(e.file);
    TempDir dir;
    std::string in = input_path(e);
    std::string out = copy_input(dir, in);
    StampCollector collector = layered_collector();
    ASSERT_NO_FATAL_FAILURE(stamp_copy(out, e.password, collector));
    expect_update_keeps_input(in, out, e.password);
    expect_catalog_kept(in, out, e.password);
    expect_contents_wrapped(in, out, e.password, std::vector<bool>(size_t(e.pages), true), true);
}

void expect_every_other_page_stamped(const CorpusEntry& e) {
    if (e.pages < 2) return;
    SCOPED_TRACE(e.file);
    TempDir dir;
    std::string in = input_path(e);
    std::string out = copy_input(dir, in);
    std::string flags;
    std::vector<bool> stamped;
    for (int i = 0; i < e.pages; i++) {
        flags.push_back(char(i % 2 == 0));
        stamped.push_back(i % 2 == 0);
    }
    StampCollector collector = layered_collector();
    ASSERT_NO_FATAL_FAILURE(stamp_copy(out, e.password, collector, flags));
    expect_update_keeps_input(in, out, e.password);
    expect_contents_wrapped(in, out, e.password, stamped, true);
}

}  // namespace

class MadeUpdateInput : public ::testing::TestWithParam<CorpusEntry> {};

TEST_P(MadeUpdateInput, EveryPageStamped) { expect_every_page_stamped(GetParam()); }

TEST_P(MadeUpdateInput, EveryOtherPageStamped) { expect_every_other_page_stamped(GetParam()); }

INSTANTIATE_TEST_SUITE_P(Made, MadeUpdateInput, ::testing::ValuesIn(update_path_inputs(made_inputs())),
                         [](const ::testing::TestParamInfo<CorpusEntry>& info) { return entry_test_name(info.param); });

TEST(StampDocumentCorpus, StampsEveryPageOfEveryCorpusFileWithClassicTables) {
    SKIP_WITHOUT_CORPUS();
    for (const CorpusEntry& e : update_path_inputs(read_corpus_manifest())) expect_every_page_stamped(e);
}

TEST(StampDocumentCorpus, StampsEveryOtherPageOfTheLongerCorpusFiles) {
    SKIP_WITHOUT_CORPUS();
    for (const CorpusEntry& e : update_path_inputs(read_corpus_manifest())) expect_every_other_page_stamped(e);
}

TEST(StampDocument, StampsAnAes256FileWithItsOwnKey) {
    TempDir dir;
    std::string in = dir.file("aes256.pdf");
    CommandResult made = run_command("qpdf --encrypt user owner 256 -- --object-streams=disable " +
                                     shell_quote(made_input("text.pdf")) + " " + shell_quote(in));
    ASSERT_EQ(made.status, 0) << made.output;
    std::string out = copy_input(dir, in);
    StampDocument doc;
    ASSERT_EQ(doc.open(out, std::nullopt, std::string("user"), nullptr), 1);
    EXPECT_EQ(doc.encryptionKind(), kCryptAes256);
    doc.close();
    StampCollector collector;
    ASSERT_NO_FATAL_FAILURE(stamp_copy(out, "user", collector));
    expect_update_keeps_input(in, out, "user");
    expect_catalog_kept(in, out, "user");
    expect_contents_wrapped(in, out, "user", {true, true, true}, false);
}

TEST(StampDocument, StampsOnlyTheFlaggedPages) {
    TempDir dir;
    std::string in = made_input("boxes.pdf");
    std::string out = copy_input(dir, in);
    StampCollector collector;
    ASSERT_NO_FATAL_FAILURE(stamp_copy(out, "", collector, std::string("\1\0\0\1\0\0\0\1", 8)));
    expect_update_keeps_input(in, out, "");
    expect_contents_wrapped(in, out, "", {true, false, false, true, false, false, false, true}, false);
}

TEST(StampDocument, FlagsBeyondTheGivenBytesAreOff) {
    TempDir dir;
    std::string in = made_input("boxes.pdf");
    std::string out = copy_input(dir, in);
    StampCollector collector;
    ASSERT_NO_FATAL_FAILURE(stamp_copy(out, "", collector, std::string("\0\1", 2)));
    expect_contents_wrapped(in, out, "", {false, true, false, false, false, false, false, false}, false);
}

TEST(StampDocument, WithoutFlagsStampsTheOneGivenPage) {
    TempDir dir;
    std::string in = made_input("boxes.pdf");
    std::string out = copy_input(dir, in);
    StampDocument doc;
    ASSERT_EQ(doc.open(out, std::nullopt, std::nullopt, nullptr), 1);
    StampCollector collector;
    EXPECT_EQ(doc.stamp(collector, 1, 0), 0);
    EXPECT_EQ(doc.stamp(collector, 1, 9), 0);
    EXPECT_EQ(doc.stamp(collector, 1, 3), 1);
    EXPECT_EQ(doc.close(), 1);
    expect_update_keeps_input(in, out, "");
    expect_contents_wrapped(in, out, "", {false, false, true, false, false, false, false, false}, false);
}

TEST(StampDocument, AllFlagsOffStillAppendsAnUpdate) {
    TempDir dir;
    std::string in = made_input("inherited-boxes.pdf");
    std::string out = copy_input(dir, in);
    StampCollector collector;
    ASSERT_NO_FATAL_FAILURE(stamp_copy(out, "", collector, std::string(5, '\0')));
    expect_update_keeps_input(in, out, "");
    expect_contents_wrapped(in, out, "", std::vector<bool>(5, false), false);
}

TEST(StampDocument, OpenTellsAMissingPasswordApart) {
    TempDir dir;
    std::string out = copy_input(dir, made_input("rc4-128.pdf"));
    StampDocument doc;
    EXPECT_EQ(doc.open(out, std::nullopt, std::nullopt, nullptr), -2);
    EXPECT_EQ(doc.open(out, std::string("wrong"), std::string("wrong"), nullptr), -2);
    EXPECT_EQ(doc.pageCount(), 0);
    EXPECT_EQ(doc.open(out, std::nullopt, std::string("user"), nullptr), 1);
    EXPECT_EQ(doc.pageCount(), 3);
    EXPECT_EQ(doc.close(), 1);
    EXPECT_EQ(read_file(out), read_file(made_input("rc4-128.pdf")))
        << "a document closed without stamping must leave the file alone";
}

TEST(StampDocument, OpenRefusesBadCalls) {
    TempDir dir;
    std::string out = copy_input(dir, made_input("boxes.pdf"));
    write_file(dir.file("junk.pdf"), "this is no PDF file\n");
    StampDocument doc;
    EXPECT_EQ(doc.open("", std::nullopt, std::nullopt, nullptr), 0);
    EXPECT_EQ(doc.open(dir.file("junk.pdf"), std::nullopt, std::nullopt, nullptr), -1);
    EXPECT_FALSE(doc.failure().empty());
    EXPECT_EQ(doc.open(dir.file("missing.pdf"), std::nullopt, std::nullopt, nullptr), -1);
    EXPECT_EQ(doc.open(out, std::nullopt, std::nullopt, nullptr), 1);
    EXPECT_EQ(doc.open(out, std::nullopt, std::nullopt, nullptr), 0) << "already open";
    EXPECT_EQ(doc.setParam(999, 0, 0, nullptr, nullptr), 0);
    EXPECT_EQ(doc.close(), 1);
    EXPECT_EQ(doc.setParam(kParamPageFlags, 0, 0, nullptr, nullptr), 0) << "closed";
    EXPECT_EQ(doc.close(), 1) << "closing a closed document does nothing";
}

struct CryptCase {
    std::string path;
    const char* password;
    int kind;
};

void expect_encryption_kinds(const std::vector<CryptCase>& cases) {
    for (const CryptCase& c : cases) {
        SCOPED_TRACE(c.path);
        StampDocument doc;
        EXPECT_EQ(doc.encryptionKind(), kCryptNone);
        std::optional<std::string> pw;
        if (c.password) pw = c.password;
        TempDir dir;
        ASSERT_EQ(doc.open(copy_input(dir, c.path), pw, pw, nullptr), 1);
        EXPECT_EQ(doc.encryptionKind(), c.kind);
    }
}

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
    ASSERT_EQ(doc.open(out, std::nullopt, std::nullopt, &progress), 1);
    EXPECT_EQ(progress, 20);
    std::string flags = std::string("\1\1\0\1\0\0\0\0", 8);
    doc.setParam(kParamPageFlags, 0, 0, &flags, nullptr);
    StampCollector collector;
    ASSERT_EQ(doc.stamp(collector, 1, 0), 1);
    EXPECT_EQ(progress, 21 + 3) << "one step per stamped page of a short document";
    EXPECT_EQ(doc.close(), 1);
    EXPECT_EQ(progress, 99);
}

// The file-size limit makes every write past the input's end fail.
class FileSizeLimit {
public:
    explicit FileSizeLimit(rlim_t bytes) {
        getrlimit(RLIMIT_FSIZE, &saved_);
        old_handler_ = signal(SIGXFSZ, SIG_IGN);
        rlimit limit = saved_;
        limit.rlim_cur = bytes;
        setrlimit(RLIMIT_FSIZE, &limit);
    }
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
        FileSizeLimit limit(read_file(out).size() + 100);
        stamped = doc.stamp(collector, 1, 0);
        closed = doc.close();
    }
    EXPECT_FALSE(stamped == 1 && closed == 1);
    EXPECT_EQ(closed, -1);
    EXPECT_FALSE(doc.failure().empty());
}

TEST(StampDocument, CreatesANewDocumentOfTheCollectorsSize) {
    TempDir dir;
    std::string out = dir.file("new.pdf");
    StampDocument doc;
    EXPECT_EQ(doc.create("", 14), 0);
    ASSERT_EQ(doc.create(out, 14), 1);
    EXPECT_EQ(doc.create(out, 14), 0) << "already open";
    StampCollector collector(0, 300, 500, 0);
    EXPECT_EQ(doc.stamp(collector, 1, 0), 1);
    EXPECT_EQ(doc.close(), 1);
    EXPECT_EQ(qpdf_check(out).status, 0) << qpdf_check(out).output;
    std::string info = run_command("pdfinfo " + shell_quote(out)).output;
    EXPECT_NE(info.find("Pages:           1"), std::string::npos) << info;
    EXPECT_NE(info.find("300 x 500 pts"), std::string::npos) << info;
}

TEST(StampDocument, ResetDefaultsOfAHandle) {
    GenHandle* h = gen_new();
    h->default_encoding = "macroman";
    h->host_font_bold = h->host_font_italic = 1;
    h->place_width = h->place_height = 10;
    h->page_rotation = 90;
    stamp_reset_defaults(h);
    EXPECT_EQ(h->default_encoding, "host");
    EXPECT_EQ(h->host_font_bold, 0);
    EXPECT_EQ(h->host_font_italic, 0);
    EXPECT_EQ(h->place_width, 594);
    EXPECT_EQ(h->place_height, 792);
    EXPECT_EQ(h->page_rotation, 0);
    gen_delete(h);
}

// The reader's shared settings are made with the first document and deleted
// with the last, never made twice while documents live.
TEST(StampDocument, ReaderSettingsLiveFromTheFirstDocumentToTheLast) {
    stamping::destroyReaderSettings();
    const GlobalParams* settings = nullptr;
    {
        StampDocument first;
        settings = globalParams.get();
        ASSERT_NE(settings, nullptr);
        {
            StampDocument second;
            EXPECT_EQ(globalParams.get(), settings);
            TempDir dir;
            std::string out = copy_input(dir, made_input("text.pdf"));
            ASSERT_EQ(second.open(out, std::nullopt, std::nullopt, nullptr), 1) << second.failure();
            EXPECT_EQ(second.close(), 1);
        }
        EXPECT_EQ(globalParams.get(), settings) << "the first document still lives";
    }
    EXPECT_EQ(globalParams, nullptr);
    stamp_engine_init();
    StampDocument again;
    EXPECT_NE(globalParams, nullptr);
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
        ASSERT_TRUE(std::regex_search(bytes, m, std::regex("/Encrypt ([0-9]+) 0 R")));
        std::string dict =
            output_of("qpdf --password=u --show-object=" + std::string(m[1]) + " " + shell_quote(referenced));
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
        ASSERT_EQ(after.compare(0, bytes.size(), bytes), 0) << "the input's bytes changed";
        std::string update = after.substr(bytes.size());
        EXPECT_NE(update.find("/Encrypt <<"), std::string::npos) << update.substr(update.rfind("trailer"));
        EXPECT_EQ(qpdf_check(out, "u").status, 0) << qpdf_check(out, "u").output;
        EXPECT_EQ(qpdf_check(out, "o").status, 0) << qpdf_check(out, "o").output;
        EXPECT_NE(qpdf_check(out).status, 0) << "opens without a password";
        EXPECT_EQ(encryption_shown(out, "u"), encryption_shown(in, "u"));
        std::string shown = page_text(out, "u");
        EXPECT_NE(shown.find("DIRECTMARK"), std::string::npos) << shown;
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
    const Case cases[] = {{3, 1, "R = 4", "AESv2", "print high resolution: allowed", "modify anything: not allowed"},
                          {40, 4, "R = 2", "", "print high resolution: not allowed", "modify other: allowed"},
                          {128, 0, "R = 3", "", "print high resolution: not allowed", "modify other: not allowed"}};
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
    EXPECT_EQ(doc.setParam(kParamEncryption, 3, 0, &owner, &user), 1);
    StampCollector collector;
    EXPECT_EQ(doc.stamp(collector, 1, 1), 1);
    EXPECT_EQ(doc.close(), 1);
    expect_update_keeps_input(in, out);
}

// Items that cannot be drawn are left out and listed once each, with why, on
// the update path and the rewrite path alike; the other items are drawn.
TEST(StampDocument, ItemsThatCannotBeDrawnAreListedOnceWithWhy) {
    TempDir dir;
    std::string table = dir.file("table.pdf");
    write_fixture_pdf(table, 3);
    std::string streams = dir.file("streams.pdf");
    CommandResult made =
        run_command("qpdf --object-streams=generate " + shell_quote(table) + " " + shell_quote(streams));
    ASSERT_EQ(made.status, 0) << made.output;
    std::string missing = dir.file("missing.png");
    for (const std::string& in : {table, streams}) {
        SCOPED_TRACE(in);
        std::string out = copy_input(dir, in);
        StampCollector collector;
        TextStampParams drawn;
        drawn.text = "DRAWNMARK";
        collector.addText(drawn);
        TextStampParams noFont = drawn;
        noFont.font = "NoSuchFace Zq";
        collector.addText(noFont);
        ImageStampParams noImage;
        noImage.source = missing;
        collector.addImage(noImage);
        TextStampParams tiny = drawn;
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
        EXPECT_EQ(failures[0].why, "font \"NoSuchFace Zq\" is not available");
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
    write_fixture_pdf(table, {drawing, drawing});
    std::string streams = dir.file("streams.pdf");
    CommandResult made =
        run_command("qpdf --object-streams=generate " + shell_quote(table) + " " + shell_quote(streams));
    ASSERT_EQ(made.status, 0) << made.output;
    for (const std::string& in : {table, streams}) {
        SCOPED_TRACE(in);
        std::string out = copy_input(dir, in);
        StampCollector collector;
        TextStampParams drawn;
        drawn.text = "DRAWNMARK";
        collector.addText(drawn);
        TextStampParams noFont = drawn;
        noFont.font = "NoSuchFace Zq";
        collector.addText(noFont);
        stamp_copy(out, "", collector);
        std::vector<PageContents> before = page_contents(in, ""), after = page_contents(out, "");
        ASSERT_EQ(after.size(), 2u);
        for (size_t page = 0; page < after.size(); page++) {
            // q, the page's own content, Q and the one drawn item.
            EXPECT_EQ(after[page].streams.size(), before[page].streams.size() + 3) << page;
            for (const std::string& s : after[page].streams)
                EXPECT_NE(trimmed(stream_data(out, s, "")), "") << "page " << page + 1 << ": " << s;
        }
        EXPECT_EQ(pages_with_text(out, "DRAWNMARK", "", 2), (std::vector<int>{1, 2}));
    }
}
