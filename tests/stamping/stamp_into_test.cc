// StampDocument::openInto: the engine reads the input and writes its update
// into another file, which a background copy fills with the input's bytes
// meanwhile. The result is the file that stamping a copy in place gives.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <limits.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <regex>
#include <set>

#include "platform/files.h"
#include "stamping/stamp_document.h"
#include "support/fixtures.h"
#include "support/made_inputs.h"

namespace {

std::optional<std::string> optional_password(const std::string& password) {
    if (password.empty()) return std::nullopt;
    return password;
}

StampCollector text_collector() {
    StampCollector c;
    TextStampParams text;
    text.text = "INTOMARK";
    text.fontSize = 30;
    text.rotation = 45;
    c.addText(text);
    return c;
}

// Flags every page, stamps and closes; the failure's reason, or "" when stamped.
// The copy ends where the front end waits for it: before the close when the
// close puts a rewritten copy in the target's place, after it otherwise.
std::string stamp_all_pages(StampDocument& doc, std::function<bool(std::string&)> copied = nullptr,
                            bool* replaced = nullptr) {
    std::string flags(size_t(doc.pageCount()), '\1');
    doc.setParam(kParamPageFlags, 0, 0, &flags, nullptr);
    StampCollector collector = text_collector();
    if (doc.stamp(collector, 1, 0) != 1) return "stamp: " + doc.failure();
    const bool copyFirst = doc.closeReplacesTarget();
    if (replaced) *replaced = copyFirst;
    std::string why;
    if (copied && copyFirst && !copied(why)) return "copy: " + why;
    if (doc.close() != 1) return "close: " + doc.failure();
    if (copied && !copyFirst && !copied(why)) return "copy: " + why;
    return "";
}

// Whether every descriptor of this process open on `path` is open for reading only.
bool open_read_only(const std::string& path) {
    std::string real = std::filesystem::canonical(path).string();
    for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) {
        std::error_code ec;
        std::filesystem::path target = std::filesystem::read_symlink(entry.path(), ec);
        if (ec || target.string() != real) continue;
        std::string info = read_file("/proc/self/fdinfo/" + entry.path().filename().string());
        size_t at = info.find("flags:");
        if (at == std::string::npos) return false;
        long flags = std::strtol(info.c_str() + at + 6, nullptr, 8);
        if ((flags & O_ACCMODE) != O_RDONLY) return false;
    }
    return true;
}

struct Stamped {
    std::string bytes;
    std::string why;        // "" when stamped
    bool replaced = false;  // the close put a rewritten copy in the target's place
};

// The library's own way: a copy of the input stamped in place.
Stamped stamp_in_place(const std::string& input, const std::string& password, const TempDir& dir) {
    std::string path = dir.file("in-place.pdf");
    write_file(path, read_file(input));
    StampDocument doc;
    if (doc.open(path, optional_password(password), optional_password(password), nullptr) != 1)
        return {"", "open: " + doc.failure()};
    std::string why = stamp_all_pages(doc);
    return {read_file(path), why};
}

// The front end's way: the input is read, and copied into a work file in
// another folder while the update is written into that file.
Stamped stamp_into(const std::string& input, const std::string& password, const TempDir& dir) {
    platform::TempFile work;
    std::string why;
    if (!work.create(dir.path(), "work-", ".pdf", why) || !work.start_copy(input, why)) return {"", why};
    StampDocument doc;
    UpdateTarget target{work.descriptor(), work.path(), int64_t(work.copy_length())};
    if (doc.openInto(input, target, optional_password(password), optional_password(password), nullptr) != 1)
        return {"", "open: " + doc.failure()};
    EXPECT_TRUE(open_read_only(input)) << "the input is opened for reading only";
    bool replaced = false;
    why = stamp_all_pages(
        doc,
        [&](std::string& copyWhy) {
            EXPECT_TRUE(open_read_only(input)) << "the input is opened for reading only";
            return work.finish_copy(copyWhy);
        },
        &replaced);
    return {read_file(work.path()), why, replaced};
}

// The inputs: made ones, and the same file with no line end after its last
// line and with bytes before its header.
struct Case {
    const char* name;
    std::string (*make)(const TempDir& dir);
    const char* password;
    bool encrypted;  // its streams are compared as qpdf decrypts them
    bool rewritten;  // it takes the rewrite path
};

std::string made(const char* name, const TempDir& dir) {
    std::string path = dir.file(std::string("in-") + name);
    write_file(path, read_file(made_input(name)));
    return path;
}

std::string no_final_line_end(const TempDir& dir) {
    std::string bytes = read_file(made_input("text.pdf"));
    while (!bytes.empty() && (bytes.back() == '\n' || bytes.back() == '\r')) bytes.pop_back();
    std::string path = dir.file("in-no-line-end.pdf");
    write_file(path, bytes);
    return path;
}

std::string bytes_before_header(const TempDir& dir) {
    std::string path = dir.file("in-preamble.pdf");
    write_file(path, "From: someone\r\nSubject: a PDF\r\n\r\n" + read_file(made_input("text.pdf")));
    return path;
}

const Case kCases[] = {
    {"plain", [](const TempDir& d) { return made("text.pdf", d); }, "", false, false},
    {"RC4", [](const TempDir& d) { return made("rc4-128.pdf", d); }, "user", true, false},
    {"AES", [](const TempDir& d) { return made("aes-128.pdf", d); }, "", true, false},
    {"no final line end", no_final_line_end, "", false, false},
    {"bytes before the header", bytes_before_header, "", false, false},
    {"object streams", [](const TempDir& d) { return made("object-streams.pdf", d); }, "", false, true},
    {"RC4 object streams", [](const TempDir& d) { return made("rc4-128-object-streams.pdf", d); }, "", true, true},
    {"damaged table", [](const TempDir& d) { return made("damaged.pdf", d); }, "", false, true},
};

// The bytes with what differs between any two runs by design made alike: the
// tag of the resource names (random for each document) and the random /ID of
// a rewritten copy.
std::string normalised(std::string bytes) {
    static const std::regex tag("/F([A-Z]{5})[0-9]+"), id("/ID *\\[ *<[0-9A-Fa-f]*> *<[0-9A-Fa-f]*> *\\]");
    std::set<std::string> tags;
    for (std::sregex_iterator m(bytes.begin(), bytes.end(), tag), end; m != end; ++m) tags.insert((*m)[1]);
    for (const std::string& t : tags)
        for (size_t at = bytes.find(t); at != std::string::npos; at = bytes.find(t, at)) bytes.replace(at, 5, "TTTTT");
    std::string out = bytes;
    for (std::sregex_iterator m(bytes.begin(), bytes.end(), id), end; m != end; ++m)
        for (size_t k = bytes.find('[', size_t(m->position())); k < size_t(m->position() + m->length()); k++)
            if (std::isxdigit(static_cast<unsigned char>(out[k]))) out[k] = '0';
    return out;
}

// What qpdf reads in an encrypted file, written decrypted with a fixed /ID and
// normalised: what two runs whose encrypted bytes differ have in common.
std::string decrypted(const std::string& bytes, const std::string& password, const TempDir& dir) {
    std::string in = dir.file("encrypted.pdf"), out = dir.file("decrypted.pdf");
    write_file(in, bytes);
    run_command("qpdf --qdf --decrypt --static-id --password=" + shell_quote(password) + " " + shell_quote(in) + " " +
                shell_quote(out));
    return normalised(read_file(out));
}

TEST(StampInto, WritesWhatStampingInPlaceWrites) {
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        TempDir inputs, in_place, into;
        std::string input = c.make(inputs);
        std::string before = read_file(input);
        struct stat st_before, st_after;
        ASSERT_EQ(stat(input.c_str(), &st_before), 0);
        ASSERT_EQ(chmod(input.c_str(), 0444), 0);
        Stamped a, b;
        // The update's /ModDate is the clock's second: both runs must see the same one.
        for (int attempt = 0; attempt < 3; attempt++) {
            time_t started = time(nullptr);
            a = stamp_in_place(input, c.password, in_place);
            b = stamp_into(input, c.password, into);
            if (time(nullptr) == started) break;
        }
        ASSERT_EQ(a.why, "");
        ASSERT_EQ(b.why, "");
        EXPECT_EQ(b.replaced, c.rewritten) << "only the rewrite path waits for the copy before its close";
        ASSERT_GT(b.bytes.size(), before.size());
        if (!c.rewritten) {
            ASSERT_TRUE(b.bytes.compare(0, before.size(), before) == 0) << "the input's bytes come first";
            // The update starts on a line of its own.
            EXPECT_TRUE(before.back() == '\n' || before.back() == '\r' || b.bytes[before.size()] == '\r');
        }
        // The rewritten copy was made beside the work file and took its place: nothing is left there.
        EXPECT_EQ(run_command("ls -A " + shell_quote(into.path())).output, "");
        std::string written = into.file("written.pdf");
        write_file(written, b.bytes);
        if (c.encrypted) {
            EXPECT_EQ(a.bytes.size(), b.bytes.size());
            TempDir work;
            EXPECT_TRUE(decrypted(a.bytes, c.password, work) == decrypted(b.bytes, c.password, work));
        } else {
            EXPECT_TRUE(normalised(a.bytes) == normalised(b.bytes))
                << "sizes " << a.bytes.size() << " and " << b.bytes.size();
        }
        CommandResult check = qpdf_check(written, c.password);
        EXPECT_EQ(check.status, 0) << check.output;
        EXPECT_TRUE(read_file(input) == before) << "the input is never written";
        ASSERT_EQ(stat(input.c_str(), &st_after), 0);
        EXPECT_EQ(st_after.st_mtim.tv_sec, st_before.st_mtim.tv_sec);
        EXPECT_EQ(st_after.st_mtim.tv_nsec, st_before.st_mtim.tv_nsec);
        // Nothing is left beside the input.
        EXPECT_EQ(run_command("ls -A " + shell_quote(inputs.path())).output,
                  std::filesystem::path(input).filename().string() + "\n");
    }
}

// The update points into the bytes the copy holds: an input of another length
// than the copy's (it changed in between) is refused, and nothing is written.
TEST(StampInto, RefusesAnInputThatIsNotAsLongAsItsCopy) {
    TempDir dir;
    std::string input = made("text.pdf", dir);
    long long length = (long long)read_file(input).size();
    for (long long copied : {length - 1, length + 1}) {
        platform::TempFile work;
        std::string why;
        ASSERT_TRUE(work.create(dir.path(), "work-", ".pdf", why)) << why;
        StampDocument doc;
        UpdateTarget target{work.descriptor(), work.path(), copied};
        EXPECT_EQ(doc.openInto(input, target, std::nullopt, std::nullopt, nullptr), -1);
        EXPECT_EQ(doc.failure(), "the file changed while it was copied");
        EXPECT_EQ(read_file(work.path()), "");
    }
}

}  // namespace
