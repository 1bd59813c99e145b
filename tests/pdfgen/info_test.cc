/*
 * Tests the generator's document Info dictionary: how dates are formatted in the local zone, how
 * values and extra keys are escaped, encoded and encrypted in a new document, and how an
 * incremental update rewrites only the Info object of an existing file. New-document tests build a
 * one-page file with write_document and read it back with pdfinfo, mutool and qpdf, parsing their
 * text with field, show_info and raw_hex_value. Update tests first collect the input's trailer
 * numbers with read_facts. They then hand those numbers to write_info_update, which puts them into
 * a fresh handle's update and security state before any Info is written.
 */
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <functional>
#include <regex>
#include <string>
#include <vector>

#include "pdfgen/handle.h"
#include "pdfgen/info.h"
#include "pdfgen/output.h"
#include "pdfgen/pages.h"
#include "pdfgen/security.h"
#include "pdfgen/update.h"
#include "pdfgen/writer.h"
#include "support/fixtures.h"

namespace {

// Sets TZ for the life of the object.
class ZoneGuard {
public:
    // Records whether TZ was set, and its text, before overwriting it, so the destructor can
    // restore the earlier state; tzset makes the C library reread TZ so later time conversions use
    // the new zone.
    explicit ZoneGuard(const char* zone) {
        const char* old = getenv("TZ");
        had_ = old != nullptr;
        if (had_) old_ = old;
        setenv("TZ", zone, 1);
        tzset();
    }
    // An originally unset TZ is removed again rather than set to some value, so later tests see
    // the same environment as before.
    ~ZoneGuard() {
        if (had_)
            setenv("TZ", old_.c_str(), 1);
        else
            unsetenv("TZ");
        tzset();
    }

private:
    // had_ tells an unset TZ from a set one; old_ means something only when had_ is true.
    bool had_ = false;
    std::string old_;
};

// A one-page document; setup fills the Info before the page is written.
void write_document(const std::string& path, const std::function<void(GenHandle*)>& setup) {
    // ASSERT in this void helper returns from the helper only; the calling test keeps running and
    // fails on its later checks.
    GenHandle* h = gen_new_document(path.c_str(), 14);
    ASSERT_NE(nullptr, h);
    // setup runs before gen_begin_page, so every Info setting is made while the document has no
    // page yet.
    if (setup) setup(h);
    gen_begin_page(h, 200, 200, 0);
    out_puts(h, "0 0 1 rg 10 10 50 50 re f\n");
    gen_end_page(h);
    ASSERT_EQ(1, gen_close(h));
}

// Passes the string's size rather than relying on a terminator, so values with embedded zero bytes
// keep every byte.
void set_text(GenHandle* h, InfoSlot slot, const std::string& text, InfoForm form = InfoForm::Plain) {
    info_set(h, slot, text.data(), text.size(), form);
}

// -custom makes pdfinfo list non-standard keys too, and -isodates prints dates such as
// 2020-01-02T03:04:05+01:00, which the date checks rely on; options go before the path, e.g. "-upw
// user-pw".
std::string pdfinfo(const std::string& path, const std::string& options = "") {
    CommandResult r = run_command("pdfinfo -custom -isodates " + options + " " + shell_quote(path));
    EXPECT_EQ(0, r.status) << r.output;
    return r.output;
}

// The value of one "Name: value" line of pdfinfo's output, blanks trimmed at the start.
std::string field(const std::string& output, const std::string& name) {
    // Finds the name either at the very start of the output or right after a newline, so a name
    // cannot match inside a value on another line.
    size_t at = output.compare(0, name.size() + 1, name + ":") == 0 ? 0 : output.find("\n" + name + ":");
    if (at == std::string::npos) return "<missing>";
    // A match found after a newline points at the newline; stepping past it puts at on the name's
    // first letter. Example: in "Title:  Budget\nAuthor: A\n", "Author" is found at 14, at becomes
    // 15, start is 23 and end is 24, giving "A".
    if (at > 0) at++;
    size_t start = output.find_first_not_of(' ', at + name.size() + 1);
    size_t end = output.find('\n', at);
    // start past end means the line holds only spaces after the colon, so the value is empty.
    if (start == std::string::npos || start > end) return "";
    return output.substr(start, end - start);
}

// mutool prints the trailer's Info as PDF syntax, so tests can check raw forms such as names, hex
// strings and escapes that pdfinfo would decode.
std::string show_info(const std::string& path) {
    return run_command("mutool show " + shell_quote(path) + " trailer/Info").output;
}

// The cases cover whole, half and three-quarter hour offsets on both sides of UTC, and one zone in
// winter and summer, so daylight saving must come from the instant itself.
TEST(InfoDates, OffsetIsTheZonesRealOffsetFromUtc) {
    // 2025-12-06 05:46:40 UTC and 2025-07-01 12:00:00 UTC.
    const time_t winter = 1765000000, summer = 1751371200;
    struct Case {
        const char* zone;
        time_t when;
        const char* expected;
    };
    const Case cases[] = {
        {"UTC", winter, "D:20251206054640+00'00'"},
        {"Asia/Kolkata", winter, "D:20251206111640+05'30'"},
        {"America/St_Johns", winter, "D:20251206021640-03'30'"},
        {"America/Los_Angeles", winter, "D:20251205214640-08'00'"},
        {"America/Los_Angeles", summer, "D:20250701050000-07'00'"},
        {"Asia/Kathmandu", winter, "D:20251206113140+05'45'"},
    };
    for (const Case& c : cases) {
        // The guard ends with each loop pass, so every case starts again from the original TZ.
        ZoneGuard zone(c.zone);
        EXPECT_EQ(c.expected, info_format_date(c.when)) << c.zone;
    }
}

TEST(InfoNewDocument, EmptyInfoHoldsBlankProducerAndTheDatesInTheLocalZone) {
    ZoneGuard zone("Asia/Kolkata");
    TempDir dir;
    std::string path = dir.file("empty.pdf");
    // With no setup the Info still gets a Producer made of blanks and both dates, but no Title.
    write_document(path, nullptr);
    EXPECT_EQ(0, qpdf_check(path).status);
    std::string shown = show_info(path);
    // The encryption test later searches the file for this same run of blanks to show the default
    // Producer is not left in clear.
    EXPECT_NE(std::string::npos, shown.find("/Producer (                       )")) << shown;
    EXPECT_EQ(std::string::npos, shown.find("/Title")) << shown;
    std::string out = pdfinfo(path);
    EXPECT_TRUE(std::regex_match(field(out, "CreationDate"), std::regex(R"(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\+05:30)")))
        << out;
    // A new document gives both dates the same time, down to the second.
    EXPECT_EQ(field(out, "CreationDate"), field(out, "ModDate"));
}

TEST(InfoNewDocument, ValuesKeepEveryByteAndGoThroughTheEscapers) {
    TempDir dir;
    std::string path = dir.file("values.pdf");
    // "Ā€ x": UTF-16BE with a zero byte inside, which must not end the value.
    const std::string author("\xFE\xFF\x01\x00\x20\xAC\x00\x20\x00x", 10);
    write_document(path, [&](GenHandle* h) {
        // Unbalanced parentheses and a backslash must be escaped for the string to parse; pdfinfo
        // returning the same text proves the round trip.
        set_text(h, INFO_TITLE, "Budget (draft) \\ 2026) (");
        // The two-byte mark is skipped here because the /Author hex checked below holds it only
        // once, so info_set with Utf16 writes it itself.
        info_set(h, INFO_AUTHOR, author.data() + 2, author.size() - 2, InfoForm::Utf16);
        set_text(h, INFO_SUBJECT, std::string("line1\rline2\n", 12));
        set_text(h, INFO_PRODUCER, "pagestamp");
        // The ')' inside the date would end the string early and start a /Evil key; the escaped
        // form checked below shows the whole text stays one string.
        info_set_creation_date(h, "D:20200102030405+01'00') /Evil (x");
        // A key with a space and one with '/' and '#' must be written as escaped names; pdfinfo
        // listing them under their own text proves they decode back.
        info_add_key(h, "Project Code", "P(1)", 4, InfoForm::Plain);
        // Trapped is written as a name (/True), not a string, as the shown dictionary must
        // contain.
        info_add_key(h, "Trapped", "True", 4, InfoForm::Plain);
        info_add_key(h, "Weird/Key#", "v", 1, InfoForm::Plain);
    });
    CommandResult check = qpdf_check(path);
    EXPECT_EQ(0, check.status) << check.output;
    std::string out = pdfinfo(path);
    EXPECT_EQ("Budget (draft) \\ 2026) (", field(out, "Title"));
    EXPECT_EQ("\xC4\x80\xE2\x82\xAC x", field(out, "Author"));
    EXPECT_EQ("pagestamp", field(out, "Producer"));
    EXPECT_EQ("P(1)", field(out, "Project Code"));
    EXPECT_EQ("v", field(out, "Weird/Key#"));
    std::string shown = show_info(path);
    EXPECT_NE(std::string::npos, shown.find("/Trapped /True")) << shown;
    EXPECT_NE(std::string::npos, shown.find("/Author <FEFF010020AC00200078>")) << shown;
    EXPECT_NE(std::string::npos, shown.find("/CreationDate (D:20200102030405+01'00'\\) /Evil \\(x)")) << shown;
    // No "/Evil (" in the dictionary means the injected text never became a key of its own.
    EXPECT_EQ(std::string::npos, shown.find("/Evil (")) << shown;
}

TEST(InfoNewDocument, AddedKeysReplaceEarlierValuesAndModDateIsRefused) {
    GenHandle* h = gen_new_document(nullptr, 14);
    EXPECT_TRUE(info_add_key(h, "Dept", "a", 1, InfoForm::Plain));
    EXPECT_TRUE(info_add_key(h, "Dept", "bb", 2, InfoForm::Plain));
    EXPECT_TRUE(info_add_key(h, "Title", "T", 1, InfoForm::Plain));
    // ModDate cannot be set as an added key; the call says so by returning false.
    EXPECT_FALSE(info_add_key(h, "ModDate", "D:2000", 6, InfoForm::Plain));
    // Only Dept is in keys: Title went into its slot, and the second Dept replaced the first in
    // place instead of adding an entry.
    ASSERT_EQ(1u, h->info.keys.size());
    EXPECT_EQ("bb", h->info.keys[0].value.bytes);
    ASSERT_TRUE(h->info.slots[INFO_TITLE].has_value());
    EXPECT_EQ("T", h->info.slots[INFO_TITLE]->bytes);
    gen_close(h);
}

TEST(InfoNewDocument, OneEntryAndOneDateAsWritten) {
    GenHandle* h = gen_new_document(nullptr, 14);
    ASSERT_NE(nullptr, h);
    // Returns the bytes buffered since the last call and rewinds cur to base, so each check sees
    // only what the calls before it added.
    auto written = [h] {
        std::string text(reinterpret_cast<char*>(h->out->base), size_t(h->out->cur - h->out->base));
        h->out->cur = h->out->base;
        return text;
    };
    // Discards whatever the new handle has already buffered, so the first check starts empty.
    written();
    const InfoValue plain{InfoForm::Plain, "a(b"};
    const InfoValue utf16{InfoForm::Utf16, std::string("\xFE\xFF\0A", 4)};
    const std::string date = "D:20200102030405Z";
    info_write_entry(h, "/Title ", nullptr);
    info_write_date(h, &date, 2);
    // A missing value writes no key either, so a caller can pass an unset slot without checking it
    // first.
    EXPECT_EQ("", written());
    info_write_entry(h, "/Title ", &plain);
    // Plain values go in parentheses with '(' escaped; Utf16 values go out as lowercase hex,
    // unlike the uppercase hex of encrypted values checked later.
    EXPECT_EQ("/Title (a\\(b) ", written());
    info_write_entry(h, "/Author ", &utf16);
    EXPECT_EQ("/Author <feff0041> ", written());
    info_write_date(h, &date, INFO_CREATION_DATE);
    EXPECT_EQ("/CreationDate (D:20200102030405Z) ", written());
    // A null date means now: the written value is the current time as D: plus 14 digits and a zone
    // offset, as the pattern requires.
    info_write_date(h, nullptr, INFO_MOD_DATE);
    std::string now = written();
    EXPECT_TRUE(std::regex_match(now, std::regex(R"(/ModDate \(D:\d{14}[+-]\d\d'\d\d'\) )"))) << now;
    gen_close(h);
}

TEST(InfoNewDocument, EncryptedStringsAreUnreadableWithoutTheKeyAndReadableWithIt) {
    // Runs with RC4 and with AES; both must hide every string in the file and still decode with
    // the user password.
    for (int mode : {int(CRYPT_RC4), int(CRYPT_AESV2)}) {
        SCOPED_TRACE(mode);
        TempDir dir;
        std::string path = dir.file("secret.pdf");
        const std::string author("\xFE\xFF\x00S\x00\xE9\x00r", 8);
        write_document(path, [&](GenHandle* h) {
            set_text(h, INFO_TITLE, "Confidential Plan (A)");
            info_set(h, INFO_AUTHOR, author.data(), author.size(), InfoForm::Utf16);
            info_set_creation_date(h, "D:20200102030405+01'00'");
            info_add_key(h, "Codename", "Bluebird", 8, InfoForm::Plain);
            sec_set_encryption(h, mode, 0xFFFFFFFF, 16, "owner-pw", "user-pw");
        });
        EXPECT_EQ(0, qpdf_check(path, "user-pw").status);
        std::string out = pdfinfo(path, "-upw user-pw");
        EXPECT_EQ("Confidential Plan (A)", field(out, "Title"));
        EXPECT_EQ("S\xC3\xA9r", field(out, "Author"));
        EXPECT_EQ("Bluebird", field(out, "Codename"));
        // Only the start of the date is compared, down to the hour of the offset.
        EXPECT_EQ(0u, field(out, "CreationDate").find("2020-01-02T03:04:05+01"));
        std::string file = read_file(path);
        // The blank run is the default Producer, which must be encrypted like the values set in
        // setup.
        for (const char* plain : {"Confidential", "Bluebird", "D:2020", "                       "})
            EXPECT_EQ(std::string::npos, file.find(plain)) << plain;
    }
}

// The hex digits of an entry's string as written in the file.
std::string raw_hex_value(const std::string& file, const std::string& key) {
    // Takes the first "key <" in the file and returns the digits up to the next '>'; with no match
    // it returns "<missing>".
    size_t at = file.find(key + " <");
    if (at == std::string::npos) return "<missing>";
    at += key.size() + 2;
    return file.substr(at, file.find('>', at) - at);
}

// RC4 keeps the length, so n bytes give 2n digits (3 gives 6, 0 gives 0). AESV2 prefixes a 16-byte
// IV and pads to whole 16-byte blocks with at least one pad byte: 0 or 15 bytes become 16+16 = 32
// bytes, 64 digits; 16 or 17 bytes become 16+32 = 48 bytes, 96 digits.
TEST(InfoNewDocument, EncryptedValuesHaveTheLengthsOfTheirCipher) {
    struct Case {
        int mode;
        size_t text_length;
        size_t hex_digits;
    };
    const Case cases[] = {
        {CRYPT_RC4, 0, 0},     {CRYPT_RC4, 3, 6},     {CRYPT_RC4, 40, 80},   {CRYPT_AESV2, 0, 64},
        {CRYPT_AESV2, 15, 64}, {CRYPT_AESV2, 16, 96}, {CRYPT_AESV2, 17, 96},
    };
    TempDir dir;
    std::string path = dir.file("lengths.pdf");
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.mode << " " << c.text_length);
        write_document(path, [&](GenHandle* h) {
            set_text(h, INFO_TITLE, std::string(c.text_length, 'x'));
            sec_set_encryption(h, c.mode, 0, 16, "o", "u");
        });
        std::string hex = raw_hex_value(read_file(path), "/Title");
        EXPECT_EQ(c.hex_digits, hex.size()) << hex;
        // Encrypted values are written in uppercase hex only.
        EXPECT_EQ(std::string::npos, hex.find_first_not_of("0123456789ABCDEF")) << hex;
        EXPECT_EQ(0, qpdf_check(path, "u").status);
    }
}

// What the update needs to know about its input, as a reader reports it.
struct InputFacts {
    // Object numbers are 0 when the trailer lacks the reference; size is the trailer's /Size,
    // startxref the offset after the file's last startxref keyword, and id stays empty unless
    // exactly two file IDs are found.
    int64_t size = 0, root = 0, info = 0, encrypt = 0, startxref = 0;
    std::string id[2];
};

std::string hex_bytes(const std::string& hex) {
    std::string bytes;
    // Turns each pair of hex digits into one byte; an odd last digit is dropped, so "41420" gives
    // two bytes.
    for (size_t i = 0; i + 1 < hex.size(); i += 2) bytes.push_back(char(std::stoi(hex.substr(i, 2), nullptr, 16)));
    return bytes;
}

int64_t trailer_ref(const std::string& trailer, const char* key) {
    std::smatch m;
    // Matches only "/Key N 0 R" with generation 0; no match returns 0, which the tests take to
    // mean no such object.
    if (!std::regex_search(trailer, m, std::regex(std::string("/") + key + R"( (\d+) 0 R)"))) return 0;
    return std::stoll(m[1]);
}

InputFacts read_facts(const std::string& path, const std::string& password = "") {
    InputFacts f;
    // The trailer comes from qpdf, decrypted with the password, while the IDs and startxref are
    // read from the raw file bytes.
    std::string trailer =
        run_command("qpdf --show-object=trailer --password=" + shell_quote(password) + " " + shell_quote(path)).output;
    f.root = trailer_ref(trailer, "Root");
    f.info = trailer_ref(trailer, "Info");
    f.encrypt = trailer_ref(trailer, "Encrypt");
    std::smatch m;
    if (std::regex_search(trailer, m, std::regex(R"(/Size (\d+))"))) f.size = std::stoll(m[1]);
    std::string file = read_file(path);
    std::vector<std::string> ids = trailer_ids(file);
    if (ids.size() == 2) {
        f.id[0] = ids[0];
        f.id[1] = ids[1];
    }
    // After earlier updates only the last startxref counts; the number after it is the newest xref
    // offset, which the update links back to.
    size_t at = file.rfind("startxref");
    f.startxref = std::stoll(file.substr(file.find_first_of("0123456789", at)));
    return f;
}

// Appends an update that holds only the new Info object.
void write_info_update(const std::string& path, const InputFacts& f, std::vector<InfoInputEntry> entries,
                       const std::function<void(GenHandle*)>& setup = nullptr) {
    // Opened "r+b" so the existing bytes stay and the update is appended at length, the current
    // end.
    FILE* file = fopen(path.c_str(), "r+b");
    ASSERT_NE(nullptr, file);
    fseeko(file, 0, SEEK_END);
    int64_t length = ftello(file);
    GenHandle* h = gen_new();
    gen_init_document(h);
    wr_open_update(h, file, path.c_str(), length);
    // With /Size 7 the input uses objects 0 to 6 and the base is 6; the no-Info test expects the
    // first new object to be number 7, the input's /Size.
    h->update.objnum_base = f.size - 1;
    h->update.root_objnum = f.root;
    h->update.prev_xref = f.startxref;
    // The Info keeps the input's object number, so the update replaces that object instead of
    // adding another; 0 means the input has none.
    h->info.info_objnum = h->update.info_ref = f.info;
    h->security.file_id_raw[0] = f.id[0];
    h->security.file_id_raw[1] = f.id[1];
    // An empty first ID counts as no file ID at all.
    h->security.file_id_set = !f.id[0].empty();
    // setup runs before info_keep_input and before anything is written, so it can set new Info
    // values or install the input's encryption key.
    if (setup) setup(h);
    // As the engine does: only an input with Info has entries to keep.
    if (f.info != 0) info_keep_input(h, std::move(entries));
    // The offset where the Info object starts is taken before it is written and passed to
    // wr_finish_update for the new xref section.
    int64_t offset = out_tell(h);
    info_write_dict_update(h);
    wr_finish_update(h, offset, 0);
    out_flush(h);
    EXPECT_FALSE(gen_failed(h));
    wr_free_tables(h);
    gen_delete(h);
}

InfoInputEntry string_entry(const std::string& key, const std::string& value) {
    // string_entry marks its value as a string; value_entry carries raw PDF syntax such as
    // "/False" or "[1 2 (three)]" to be written as it is.
    return InfoInputEntry{key, true, value};
}

InfoInputEntry value_entry(const std::string& key, const std::string& text) { return InfoInputEntry{key, false, text}; }

// The kept entries come from the caller, not from the file: here they include keys the file lacks,
// and all must appear after the update, with ModDate replaced and Subject added by setup.
TEST(InfoUpdate, KeepsEveryInputEntryAndChangesOnlyModDate) {
    TempDir dir;
    std::string path = dir.file("base.pdf");
    write_document(path, [](GenHandle* h) {
        set_text(h, INFO_TITLE, "Base (v1)");
        info_set_creation_date(h, "D:20200102030405+01'00'");
    });
    InputFacts f = read_facts(path);
    ASSERT_GT(f.info, 0);
    std::vector<InfoInputEntry> entries = {
        string_entry("Title", "Base (v1)"),
        string_entry("Producer", "Other Tool 3.1"),
        string_entry("CreationDate", "D:20200102030405+01'00'"),
        string_entry("ModDate", "D:20210101000000Z"),
        value_entry("Trapped", "/False"),
        value_entry("Pages", "[1 2 (three)]"),
        string_entry("Dept", std::string("R&D\0x", 5)),
        string_entry("A B", "spaced key"),
    };
    write_info_update(path, f, entries, [](GenHandle* h) { set_text(h, INFO_SUBJECT, "added by the update"); });
    CommandResult check = qpdf_check(path);
    EXPECT_EQ(0, check.status) << check.output;
    InputFacts after = read_facts(path);
    EXPECT_EQ(f.info, after.info) << "the Info object keeps its number";
    EXPECT_EQ(f.id[0], after.id[0]);
    std::string out = pdfinfo(path);
    EXPECT_EQ("Base (v1)", field(out, "Title"));
    EXPECT_EQ("Other Tool 3.1", field(out, "Producer"));
    EXPECT_EQ("added by the update", field(out, "Subject"));
    EXPECT_EQ(0u, field(out, "CreationDate").find("2020-01-02T03:04:05+01"));
    EXPECT_NE("2021-01-01T00:00:00Z", field(out, "ModDate"));
    EXPECT_EQ("spaced key", field(out, "A B"));
    std::string shown = show_info(path);
    EXPECT_NE(std::string::npos, shown.find("/Trapped /False")) << shown;
    EXPECT_NE(std::string::npos, shown.find("/Pages [ 1 2 (three) ]")) << shown;
    // Dept holds a zero byte, so it is written as hex; only the first bytes are checked.
    EXPECT_NE(std::string::npos, shown.find("/Dept <52264400")) << shown;
    // The first and last /ModDate being at the same place means the input's ModDate was dropped,
    // not written beside the new one.
    EXPECT_EQ(shown.find("/ModDate"), shown.rfind("/ModDate")) << "one /ModDate only";
}

TEST(InfoUpdate, InputWithoutInfoGetsANewInfoObject) {
    TempDir dir;
    std::string base = dir.file("base.pdf"), path = dir.file("noinfo.pdf");
    write_document(base, nullptr);
    // qpdf --empty with --pages copies only the pages into a new file, which leaves it without an
    // Info dictionary.
    ASSERT_EQ(0, run_command("qpdf --empty --pages " + shell_quote(base) + " -- " + shell_quote(path)).status);
    InputFacts f = read_facts(path);
    ASSERT_EQ(0, f.info);
    write_info_update(path, f, {});
    CommandResult check = qpdf_check(path);
    EXPECT_EQ(0, check.status) << check.output;
    InputFacts after = read_facts(path);
    EXPECT_EQ(f.size, after.info) << "the new Info object is the update's first object";
    // It is listed once, as the update's one new object: no subsection of its own.
    std::string file = read_file(path);
    // The last "xref\r0 1\r" starts the update's xref section; the new object's subsection header
    // must occur in it exactly once.
    std::string section = file.substr(file.rfind("xref\r0 1\r"));
    std::string header = "\r" + std::to_string(f.size) + " 1\r";
    size_t first = section.find(header);
    EXPECT_NE(std::string::npos, first) << section;
    EXPECT_EQ(std::string::npos, section.find(header, first + 1)) << section;
    std::string out = pdfinfo(path);
    EXPECT_NE("<missing>", field(out, "CreationDate"));
    EXPECT_NE("<missing>", field(out, "ModDate"));
}

struct EncryptedInputCase {
    // qpdf_options encrypt the input with qpdf; method is the matching crypt mode passed to
    // sec_use_input_key.
    const char* name;
    const char* qpdf_options;
    int method;
};

// The hex file key qpdf reports for a password.
std::string qpdf_file_key(const std::string& path, const std::string& password) {
    std::string out = run_command("qpdf --show-encryption --show-encryption-key --password=" + shell_quote(password) +
                                  " " + shell_quote(path))
                          .output;
    std::smatch m;
    // Returns an empty string when qpdf prints no key, and the caller stops on that.
    return std::regex_search(out, m, std::regex("Encryption key = ([0-9a-f]+)")) ? hex_bytes(m[1]) : std::string();
}

// The update must encrypt its new Info strings with the input's own file key, so readers decrypt
// them through the input's Encrypt dictionary.
TEST(InfoUpdate, EncryptedInputGetsItsInfoStringsEncryptedWithItsKey) {
    const EncryptedInputCase cases[] = {
        {"rc4-128", "--allow-weak-crypto --encrypt user owner 128 --use-aes=n --", CRYPT_RC4},
        {"aes-128", "--encrypt user owner 128 --use-aes=y --", CRYPT_AESV2},
        {"aes-256", "--encrypt user owner 256 --", CRYPT_AESV3},
    };
    for (const EncryptedInputCase& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        std::string base = dir.file("base.pdf"), path = dir.file("enc.pdf");
        write_document(base, [](GenHandle* h) { set_text(h, INFO_TITLE, "Sealed Title"); });
        ASSERT_EQ(0, run_command(std::string("qpdf --object-streams=disable ") + c.qpdf_options + " " +
                                 shell_quote(base) + " " + shell_quote(path))
                         .status);
        InputFacts f = read_facts(path, "user");
        std::string key = qpdf_file_key(path, "user");
        ASSERT_FALSE(key.empty());
        write_info_update(path, f, {string_entry("Title", "Sealed Title"), string_entry("Keywords", "k1, k2")},
                          [&](GenHandle* h) {
                              // ASSERT inside this lambda ends only the lambda; write_info_update
                              // still goes on and writes the update.
                              ASSERT_TRUE(sec_use_input_key(h, c.method, reinterpret_cast<const uint8_t*>(key.data()),
                                                            int(key.size()), int(key.size()), f.encrypt));
                          });
        CommandResult check = qpdf_check(path, "user");
        EXPECT_EQ(0, check.status) << check.output;
        std::string out = pdfinfo(path, "-upw user");
        EXPECT_EQ("Sealed Title", field(out, "Title"));
        EXPECT_EQ("k1, k2", field(out, "Keywords"));
        EXPECT_NE("<missing>", field(out, "ModDate"));
        // The keywords are new to the file; finding them in clear would mean they were written
        // unencrypted.
        EXPECT_EQ(std::string::npos, read_file(path).find("k1, k2"));
    }
}

}  // namespace
