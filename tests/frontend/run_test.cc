/*
 * Checks the stamping run, from command line to output files, against a fake engine: FakeDocument
 * stands in for the PDF library, and FakeLog records what it was asked and says how it should
 * fail. Run tests go through run_front_end or stamp_files; TimeMark tests the trailer key rewrite;
 * OneFile drives stamp_one_file with a real background copy; further tests cover output names,
 * output modes and the help file. A fake PDF is text starting with %PDF, stamping appends kUpdate
 * to the work copy, and is_stamped_copy_of recognises the result once the time mark has replaced
 * its key. Many tests list the folder afterwards to show nothing was left behind.
 */
#include <gtest/gtest.h>

#include <grp.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <Magick++.h>

#include <algorithm>
#include <functional>
#include <memory>
#include <sstream>

#include "frontend/run.h"
#include "frontend/stamp_file.h"
#include "platform/scratch_folder.h"

namespace {

using frontend::PlannedStamp;

// A fake incremental update: a trailer holding the Lambkin key, then startxref and %%EOF with
// mixed line ends; the run must replace the key with the time mark.
const std::string kUpdate = "\n<< /Size 9 /Lambkin 1 >>\rstartxref\r\n777\r%%EOF\r\n";

// What the fake engine saw and how it should behave.
struct FakeLog {
    std::vector<std::string> opened;  // the work file of every open call
    std::vector<std::string> inputs;  // the input of every open call
    // Whether the work file held the input's bytes whole when each close began.
    std::vector<bool> copiedBeforeClose;
    std::vector<std::string> passwords;  // "-" for none
    // The page flags the run set for each file, one char per page.
    std::vector<std::vector<char>> flags;
    // The planned stamps handed to each stamp call.
    std::vector<std::vector<PlannedStamp>> stamps;
    std::vector<std::string> imageSources;  // the source of every image stamp
    std::vector<std::string> outputNames;   // the name given for the file macros
    // What the output name held while its file was being stamped ("-" when nothing).
    std::vector<std::string> outputWhileStamping;
    // Makes stamp return a failure with an empty reason, which the run reports as stamping failed.
    bool failStamp = false;
    bool exhaustMemory = false;  // stamping throws std::bad_alloc
    bool failClose = false;
    bool closeWhileCopying = false;  // the engine writes only past the input's bytes
    // How many closes had begun when each wait for the copy began.
    std::vector<size_t> closesBeforeCopyWait;
    std::vector<frontend::UndrawnStamp> undrawn;  // what stamping reports as not drawn
};

// A stand-in for the engine: a "PDF" is any file starting with %PDF; "%PAGES:n" gives
// its page count and "%NEEDS:pw" makes it encrypted. Stamping appends a fake update
// whose trailer holds the time-mark key.
class FakeDocument : public frontend::EngineDocument {
public:
    explicit FakeDocument(FakeLog& log) : log_(log) {}
    // Closes its own duplicate of the work file and, when freed is set, notes whether the output
    // name existed at the moment the document was destroyed.
    ~FakeDocument() override {
        if (fd_ >= 0) ::close(fd_);
        if (freed) freed->push_back(std::filesystem::exists(outputName_) ? outputName_ : "-");
    }

    // When set, each document notes as it goes its output's name, "-" when
    // nothing is there yet. It outlives the test's log: a run keeps its last
    // document until a later run.
    std::shared_ptr<std::vector<std::string>> freed;

    // Logs the call, then checks the file: content not starting with %PDF fails with that reason,
    // and a %NEEDS: line demands an owner password equal to the rest of that line, else kPassword.
    // The page count comes from %PAGES: or is 1. The work descriptor is duplicated so the fake
    // holds its own, and the update is placed at inputLength, just past the input's bytes.
    frontend::Failure open(const std::string& input, const frontend::WorkFile& work, const std::string* owner,
                           const std::string* user) override {
        log_.opened.push_back(work.path);
        log_.inputs.push_back(input);
        log_.passwords.push_back(owner ? *owner : "-");
        EXPECT_EQ(owner == nullptr, user == nullptr);
        std::string content = read_whole_file(input);
        if (content.rfind("%PDF", 0) != 0) return frontend::Failure::because("not a PDF file");
        size_t needs = content.find("%NEEDS:");
        if (needs != std::string::npos) {
            // The password runs from just after the seven characters of %NEEDS: to the end of that
            // line.
            std::string wanted = content.substr(needs + 7, content.find('\n', needs) - needs - 7);
            if (!owner || *owner != wanted) return frontend::Failure::of(frontend::Failure::kPassword, "");
        }
        size_t pages = content.find("%PAGES:");
        pageCount_ = pages == std::string::npos ? 1 : std::atoi(content.c_str() + pages + 7);
        input_ = content;
        if (fd_ >= 0) ::close(fd_);
        fd_ = dup(work.fd);
        updateAt_ = work.inputLength;
        return frontend::Failure();
    }
    int pageCount() override { return pageCount_; }
    void setOutputName(const std::string& path) override {
        log_.outputNames.push_back(path);
        outputName_ = path;
    }
    std::vector<frontend::UndrawnStamp> undrawnStamps() override { return log_.undrawn; }
    // Reads the selection as comma-separated numbers with atoi, so no ranges are understood; the
    // page count is ignored.
    std::vector<int> customPages(const std::string& text, int) override {
        std::vector<int> pages;
        std::stringstream in(text);
        for (std::string item; std::getline(in, item, ',');) pages.push_back(std::atoi(item.c_str()));
        return pages;
    }
    void setPageFlags(const std::vector<char>& flags) override { log_.flags.push_back(flags); }
    // Throws before logging anything when exhaustMemory is set; otherwise notes what the output
    // name held at this point, so tests can see the output was not yet replaced, then records the
    // plan and every image source.
    frontend::Failure stamp(const std::vector<PlannedStamp>& stamps) override {
        if (log_.exhaustMemory) throw std::bad_alloc();
        log_.outputWhileStamping.push_back(std::filesystem::exists(outputName_) ? read_whole_file(outputName_) : "-");
        log_.stamps.push_back(stamps);
        for (const PlannedStamp& s : stamps)
            if (s.kind == frontend::kStampImage) log_.imageSources.push_back(s.source);
        stamped_ = !log_.failStamp;
        return stamped_ ? frontend::Failure() : frontend::Failure::because("");
    }
    // A fake that writes only past the input's bytes does not need the whole copy first; the run
    // then closes before waiting for the copy.
    bool closeNeedsWholeCopy() override { return !log_.closeWhileCopying; }
    // Fails at once when failClose is set, logging nothing. Otherwise reads back the first
    // input-length bytes of the work file to note whether the copy was whole when close began, and
    // only after a successful stamp writes kUpdate at the input's end.
    frontend::Failure close() override {
        if (log_.failClose) return frontend::Failure::because("disk full");
        std::string copied(input_.size(), '\0');
        log_.copiedBeforeClose.push_back(pread(fd_, copied.data(), copied.size(), 0) == ssize_t(copied.size()) &&
                                         copied == input_);
        if (stamped_) {
            EXPECT_EQ(pwrite(fd_, kUpdate.data(), kUpdate.size(), updateAt_), ssize_t(kUpdate.size()));
        }
        return frontend::Failure();
    }

private:
    FakeLog& log_;
    std::string input_;
    int fd_ = -1;  // the work file, as the engine holds it
    // Offset just past the input's bytes in the work file, where the update goes.
    long long updateAt_ = 0;
    std::string outputName_;
    int pageCount_ = 0;
    bool stamped_ = false;
};

struct RunResult {
    int status;
    std::string out;
    std::string errors;
};

class Run : public ::testing::Test {
protected:
    // Each call makes new FakeDocuments that share the fixture's log, so a test resets log between
    // runs to read a single run's calls.
    RunResult run(const std::vector<std::string>& args) {
        std::ostringstream out, errors;
        frontend::EngineFactory engine = [this] { return std::make_unique<FakeDocument>(log); };
        int status = frontend::run_front_end(args, engine, out, errors);
        return {status, out.str(), errors.str()};
    }

    // A command line of words separated by single blanks (the tests' paths hold none).
    RunResult run(const std::string& line) {
        std::vector<std::string> args;
        std::istringstream in(line);
        for (std::string word; std::getline(in, word, ' ');) args.push_back(word);
        return run(args);
    }

    // A three-page fake PDF with optional extra header lines such as %NEEDS:, and a body naming
    // the file so different inputs have different bytes.
    std::string pdf(const std::string& name, const std::string& extra = "") {
        return dir.write(name,
                         "%PDF-1.4\n%PAGES:3\n" + extra + "% body of " + name + "\n" + std::string(100, 'b') + "\n");
    }

    // Every file of the folder, to see that nothing else was left behind.
    std::vector<std::string> files_in(const std::string& folder) {
        // The reason from list_files is ignored; tests compare the names only.
        std::vector<std::string> names;
        std::string why;
        platform::list_files(folder, names, why);
        return names;
    }

    ScratchFolder dir;
    FakeLog log;
};

// The stamped form of a fake input: the input, the fake update, the time mark.
bool is_stamped_copy_of(const std::string& output, const std::string& input) {
    // The output must be the input's bytes followed by exactly as many bytes as kUpdate: the time
    // mark turns the seven-letter key into six digits and pads the end with a zero byte, so the
    // size holds, the key is gone, the last byte is zero, and %%EOF still follows the input.
    std::string content = read_whole_file(output);
    if (content.size() != input.size() + kUpdate.size() || content.compare(0, input.size(), input)) return false;
    return content.find("Lambkin") == std::string::npos && content.back() == '\0' &&
           content.find("%%EOF\r\n", input.size()) != std::string::npos;
}

TEST(OutputNames, EachModeNamesItsOutput) {
    struct Case {
        int mode;
        const char* output;
        const char* input;
        const char* name;
    };
    // Mode 1 puts _stamped before the input's last extension, keeping its case and folder; mode 2
    // uses the output as given; mode 3 joins the output folder and the input's file name. A name
    // that is only .pdf becomes _stamped.pdf.
    const Case cases[] = {
        {1, "", "/d/dir/name.pdf", "/d/dir/name_stamped.pdf"},
        {1, "", "rel/x.y.PDF", "rel/x.y_stamped.PDF"},
        {1, "", "/d/Scan.Pdf", "/d/Scan_stamped.Pdf"},
        {1, "", "/d/.pdf", "/d/_stamped.pdf"},
        {2, "/out/file.pdf", "/d/dir/name.pdf", "/out/file.pdf"},
        {3, "/out/", "/d/dir/name.PDF", "/out/name.PDF"},
        {3, "/out/", "scan/a.b.pdf", "/out/a.b.pdf"},
    };
    for (const Case& c : cases) EXPECT_EQ(frontend::output_name(c.mode, c.output, c.input), c.name) << c.input;
}

TEST(ChooseOutputMode, NormalisesTheOutputAndCreatesFolders) {
    ScratchFolder dir;
    struct Case {
        std::string output;
        size_t count;
        int mode;
        std::string normalised;
    };
    // An empty output is mode 1 whatever the count; a name ending in .pdf, in any case, is a file
    // (mode 2) for at most one input and a folder for more; any other name is a folder. Folder
    // outputs get a trailing slash with dot segments resolved, and the folders needed are created.
    const Case cases[] = {
        {"", 1, 1, ""},
        {"", 5, 1, ""},
        {dir / "one/x.pdf", 1, 2, dir / "one/x.pdf"},
        {dir / "one/X.PDF", 0, 2, dir / "one/X.PDF"},
        {dir / "two/x.pdf", 2, 3, dir / "two/x.pdf/"},
        {dir / "three", 1, 3, dir / "three/"},
        {dir / "three/", 1, 3, dir / "three/"},
        {dir / "four/./../four", 3, 3, dir / "four/"},
    };
    for (const Case& c : cases) {
        std::string output = c.output;
        EXPECT_EQ(frontend::choose_output_mode(output, c.count).value(), c.mode) << c.output;
        EXPECT_EQ(output, c.normalised) << c.output;
    }
    EXPECT_TRUE(platform::is_folder(dir / "one"));
    EXPECT_FALSE(platform::is_folder(dir / "one/x.pdf"));
    EXPECT_TRUE(platform::is_folder(dir / "two/x.pdf"));
    EXPECT_TRUE(platform::is_folder(dir / "three"));

    // A relative output is made absolute against the working directory, which is put back before
    // checking the result.
    std::string cwd = std::filesystem::current_path().string();
    std::filesystem::current_path(dir.path());
    std::string relative = "rel";
    EXPECT_EQ(frontend::choose_output_mode(relative, 2).value(), 3);
    std::filesystem::current_path(cwd);
    EXPECT_EQ(relative, dir / "rel/");

    // A slash plus kMaxValueLength characters is one over the limit.
    std::string tooLong = "/" + std::string(frontend::kMaxValueLength, 'x');
    const stamping::Result<int> refused = frontend::choose_output_mode(tooLong, 1);
    EXPECT_FALSE(refused.ok());
    EXPECT_NE(refused.failure().reason().find("longer than 255"), std::string::npos);

    // A file where the output folder must go: the folder and the system's reason.
    dir.write("file", "in the way");
    // An output under the file and the file's own name as a folder output both fail with the same
    // message, naming the blocking path and the system's text for an existing file.
    for (std::string output : {dir / "file/out.pdf", dir / "file"}) {
        const stamping::Result<int> blocked = frontend::choose_output_mode(output, 2);
        EXPECT_FALSE(blocked.ok()) << output;
        EXPECT_EQ(blocked.failure().reason(), "cannot create the folder " + dir / "file" + ": File exists") << output;
    }
}

class TimeMark : public ::testing::Test {
protected:
    // Writes content to a file, applies mark_trailer_time with the fixture's fixed time and
    // returns the file as it then is; a failure is reported, but the read still happens.
    std::string mark(const std::string& content) {
        std::string path = dir.write("f.pdf", content);
        const frontend::Failure failure = frontend::mark_trailer_time(path, time);
        EXPECT_FALSE(failure.failed()) << failure.reason();
        return read_whole_file(path);
    }
    ScratchFolder dir;
    // The expected marks, 070809, are its last three fields, two digits each.
    platform::LocalTime time{2024, 5, 6, 1, 7, 8, 9};
};

TEST_F(TimeMark, ReplacesTheKeyInTheLastHundredBytes) {
    std::string head(500, 'h');
    std::string tail = "/Lambkin 1 >> \rstartxref\r\r1234\r%%EOF\r\n";
    std::string marked = mark(head + tail);
    ASSERT_EQ(marked.size(), head.size() + tail.size());
    EXPECT_EQ(marked.substr(0, head.size()), head);
    // The key shrinks by one character, so what follows shifts left by one and a zero byte fills
    // the freed last place; the first 500 bytes are untouched.
    std::string expected = "/070809 1 >> \rstartxref\r\r1234\r%%EOF\r\n";
    EXPECT_EQ(marked.substr(head.size(), expected.size()), expected);
    EXPECT_EQ(marked.back(), '\0');
}

TEST_F(TimeMark, EdgesOfTheBlock) {
    struct Case {
        const char* name;
        size_t keyAt;  // offset of "Lambkin" counted back from the end
        bool replaced;
    };
    const Case cases[] = {
        {"key straddles the block start", 103, false},
        {"key starts the block", 100, true},
        {"key ends the file", 7, true},
        {"key cut by the end of file", 4, false},
    };
    for (const Case& c : cases) {
        // 300 dots, with the key, or only its first keyAt letters when keyAt is under 7, starting
        // keyAt bytes from the end. At 103 the key starts three bytes before the last 100 and is
        // skipped; at 100 it starts the block; at 4 only Lamb remains and nothing matches.
        std::string content(300, '.');
        content.replace(content.size() - c.keyAt, std::min<size_t>(7, c.keyAt),
                        std::string("Lambkin").substr(0, std::min<size_t>(7, c.keyAt)));
        std::string marked = mark(content);
        ASSERT_EQ(marked.size(), content.size()) << c.name;
        // The first 200 bytes lie outside the last-100 block and never change.
        EXPECT_EQ(marked.substr(0, 200), content.substr(0, 200)) << c.name;
        if (c.replaced) {
            EXPECT_NE(marked.find("070809"), std::string::npos) << c.name;
            EXPECT_EQ(marked.back(), '\0') << c.name;
        } else {
            EXPECT_EQ(marked, content) << c.name;
        }
    }
}

TEST_F(TimeMark, KeepsZeroBytesAndEveryKey) {
    // Length 23 keeps the zero byte at index 1 inside the string. Both keys are replaced, each
    // shortening the text by one, so two zero bytes pad the end and the size stays 100.
    std::string block = std::string("a\0b Lambkin x Lambkin y", 23);
    std::string content = std::string(100 - block.size(), 'z') + block;
    std::string marked = mark(content);
    std::string expected =
        std::string(100 - block.size(), 'z') + std::string("a\0b 070809 x 070809 y", 21) + std::string(2, '\0');
    EXPECT_EQ(marked, expected);
}

TEST_F(TimeMark, LeavesShortFilesAlone) {
    // Files shorter than the 100-byte block are left as they are, even when they begin with the
    // key; size 7 is the key alone.
    for (size_t size : {0, 1, 7, 99}) {
        std::string content =
            std::string("Lambkin").substr(0, std::min<size_t>(size, 7)) + std::string(size > 7 ? size - 7 : 0, 'q');
        EXPECT_EQ(mark(content), content) << size;
    }
    // A file that does not exist gives a failure with a non-empty reason.
    const frontend::Failure failure = frontend::mark_trailer_time(dir / "missing.pdf", time);
    EXPECT_TRUE(failure.failed());
    EXPECT_FALSE(failure.reason().empty());
}

TEST_F(Run, NoInputFound) {
    // An empty folder as the only input: a blank line and the notice go to standard output,
    // nothing to errors, and the engine is never asked to open anything.
    RunResult r = run("-i " + dir.path() + " -n all");
    EXPECT_EQ(r.out, "\nNo supported file input.\n");
    EXPECT_EQ(r.errors, "");
    EXPECT_EQ(r.status, 1);
    EXPECT_TRUE(log.opened.empty());
}

// Each -i that names nothing usable is named and fails the run; the usable ones
// are stamped all the same.
TEST_F(Run, InputsThatNameNothingUsableAreNamed) {
    std::string good = pdf("good.pdf");
    std::string text = dir.write("note.txt", "text");
    std::string fifo = dir / "pipe.pdf";
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    std::string locked = pdf("locked.pdf");
    chmod(locked.c_str(), 0);
    bool canReadAnything = access(locked.c_str(), R_OK) == 0;  // root reads every file
    // Seven -i values: each unusable one gets its own line in the order given, the locked file
    // only when it really cannot be read, and the count line sums stamped and failed files.
    RunResult r = run(std::vector<std::string>{"-i", dir / "missing.pdf", "-i", fifo, "-i", "/dev/null", "-i", text,
                                               "-i", "", "-i", locked, "-i", good, "-n", "all"});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, std::string("Stamping...\n") +
                         (canReadAnything ? "Stamped 2 files, 5 failed.\n" : "Stamped 1 file, 6 failed.\n"));
    std::string expected = "pagestamp: " + dir / "missing.pdf" + ": no such file or folder\n" + "pagestamp: " + fifo +
                           ": not a regular file (a FIFO, device or socket)\n" +
                           "pagestamp: /dev/null: not a regular file (a FIFO, device or socket)\n" +
                           "pagestamp: " + text + ": not a PDF file (its name does not end in .pdf)\n" +
                           "pagestamp: -i \"\" names no file or folder\n";
    if (!canReadAnything) expected += "pagestamp: " + locked + ": the file cannot be read\n";
    EXPECT_EQ(r.errors, expected);
    EXPECT_TRUE(platform::file_exists(dir / "good_stamped.pdf"));

    // A folder's own entries: a FIFO ending in .pdf is named, never opened.
    std::string folder = dir / "scans";
    // log is reset so the open count covers this run only; only a.pdf reaches the engine.
    pdf("scans/a.pdf");
    ASSERT_EQ(mkfifo((folder + "/b.pdf").c_str(), 0600), 0);
    log = FakeLog();
    RunResult scanned = run("-i " + folder + " -n all");
    EXPECT_EQ(scanned.status, 1);
    EXPECT_EQ(scanned.errors, "pagestamp: " + folder + "/b.pdf: not a regular file (a FIFO, device or socket)\n");
    EXPECT_EQ(log.opened.size(), 1u);
}

TEST_F(Run, NoPageSelectedFailsTheFile) {
    std::string a = pdf("a.pdf");
    // Without -n no page is selected and the file fails before stamp is called; the fake reads -n
    // 5,9 as pages 5 and 9, both beyond the file's 3 pages, so that file fails too.
    RunResult none = run("-i " + a + " -tt x");
    EXPECT_EQ(none.status, 1);
    EXPECT_EQ(none.out, "Stamping...\nStamped 0 files, 1 failed.\n");
    EXPECT_EQ(none.errors,
              "pagestamp: " + a + ": no page selected: give -n (first, last, even, odd, all or page numbers)\n");
    EXPECT_FALSE(platform::file_exists(dir / "a_stamped.pdf"));
    EXPECT_TRUE(log.stamps.empty());

    RunResult outside = run("-i " + a + " -n 5,9");
    EXPECT_EQ(outside.status, 1);
    EXPECT_EQ(outside.errors, "pagestamp: " + a + ": -n \"5,9\" selects no page of this 3-page file\n");
    EXPECT_FALSE(platform::file_exists(dir / "a_stamped.pdf"));
}

TEST_F(Run, AStampThatCannotBeDrawnFailsTheFile) {
    std::string a = pdf("a.pdf");
    std::string before = read_whole_file(a);
    // Each entry holds a zero-based stamp index and a reason; the message counts from 1 and names
    // the option that opened the record, so index 1 is stamp 2 (-tt).
    log.undrawn = {{1, "font \"NoSuchFace Zq\" is not available"}};
    RunResult r = run(std::vector<std::string>{"-i", a, "-n", "all", "-tt", "one", "-tt", "two", "-tff",
                                               "NoSuchFace Zq", "-le", "50"});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "Stamping...\nStamped 0 files, 1 failed.\n");
    EXPECT_EQ(r.errors,
              "pagestamp: " + a + ": stamp 2 (-tt) cannot be drawn: font \"NoSuchFace Zq\" is not available\n");
    EXPECT_FALSE(platform::file_exists(dir / "a_stamped.pdf"));
    EXPECT_EQ(read_whole_file(a), before);
    EXPECT_EQ(files_in(dir.path()), std::vector<std::string>{"a.pdf"});

    // Several undrawn stamps are joined into one line with semicolons; with -o naming the input,
    // the input keeps its bytes and no work copy remains.
    log.undrawn = {{0, "first"}, {2, "third"}};
    RunResult two = run("-i " + a + " -o " + a + " -n all -tt one -tt two -le 50");
    EXPECT_EQ(two.status, 1);
    EXPECT_EQ(two.errors,
              "pagestamp: " + a + ": stamp 1 (-tt) cannot be drawn: first; stamp 3 (-le) cannot be drawn: third\n");
    EXPECT_EQ(read_whole_file(a), before) << "an input that is its own output stays as it was";
    EXPECT_EQ(files_in(dir.path()), std::vector<std::string>{"a.pdf"});
}

TEST_F(Run, StampsBesideEachInputAndKeepsTheInputs) {
    std::string a = pdf("in/a.pdf");
    std::string b = pdf("in/b.PDF");
    dir.write("in/c.txt", "text");
    std::string inA = read_whole_file(a), inB = read_whole_file(b);
    // The folder input picks up .pdf files in either case and skips c.txt; each output goes beside
    // its input with _stamped, and the inputs keep their bytes.
    RunResult r = run("-i " + dir / "in" + " -n all -tt Hello");
    EXPECT_EQ(r.status, 0) << r.errors;
    EXPECT_EQ(r.out, "Stamping...\nDone!\n");
    EXPECT_EQ(r.errors, "");
    EXPECT_TRUE(is_stamped_copy_of(dir / "in/a_stamped.pdf", inA));
    EXPECT_TRUE(is_stamped_copy_of(dir / "in/b_stamped.PDF", inB));
    EXPECT_EQ(read_whole_file(a), inA);
    EXPECT_EQ(read_whole_file(b), inB);
    ASSERT_EQ(log.flags.size(), 2u);
    // -n all flags the fake's three pages, and each file is opened once without a password.
    EXPECT_EQ(log.flags[0], (std::vector<char>{1, 1, 1}));
    EXPECT_EQ(log.passwords, (std::vector<std::string>{"-", "-"}));
}

// Each file's engine document is freed only once its output is in place; the
// run's last one is left to the process's end, and a later run frees it.
TEST_F(Run, EngineDocumentsGoOnlyOnceTheirOutputsAreInPlace) {
    // freed is shared with every document the factory makes and outlives them, so the test can
    // read it after the run.
    auto freed = std::make_shared<std::vector<std::string>>();
    frontend::EngineFactory engine = [this, freed] {
        auto document = std::make_unique<FakeDocument>(log);
        document->freed = freed;
        return document;
    };
    std::ostringstream out, errors;
    frontend::RunOptions options = frontend::reset_options();
    options.inputFiles = {pdf("a.pdf"), pdf("b.pdf")};
    options.output = dir / "out/";
    options.pages = "all";
    // After two files only a's document has been destroyed, and out/a.pdf already existed then;
    // b's document, the run's last, is still alive.
    EXPECT_EQ(frontend::stamp_files(options, engine, out, errors), 0) << errors.str();
    EXPECT_EQ(*freed, (std::vector<std::string>{dir / "out/a.pdf"}));

    options.inputFiles = {pdf("c.pdf")};
    // The next run frees b's document, whose output was already in place, and keeps c's.
    EXPECT_EQ(frontend::stamp_files(options, engine, out, errors), 0) << errors.str();
    EXPECT_EQ(*freed, (std::vector<std::string>{dir / "out/a.pdf", dir / "out/b.pdf"}));
}

TEST_F(Run, OutputFileAndOutputFolder) {
    std::string a = pdf("a.pdf");
    std::string b = pdf("sub/b.pdf");
    std::string inA = read_whole_file(a), inB = read_whole_file(b);

    // An output ending in .pdf with a single input is written as that file.
    RunResult one = run("-i " + a + " -o " + dir / "out/single.pdf" + " -n all");
    EXPECT_EQ(one.status, 0) << one.errors;
    EXPECT_TRUE(is_stamped_copy_of(dir / "out/single.pdf", inA));

    // With two inputs the same .pdf name becomes a folder holding each input under its own name.
    RunResult two = run("-i " + a + " -i " + b + " -o " + dir / "out/both.pdf" + " -n all");
    EXPECT_EQ(two.status, 0) << two.errors;
    EXPECT_TRUE(is_stamped_copy_of(dir / "out/both.pdf/a.pdf", inA));
    EXPECT_TRUE(is_stamped_copy_of(dir / "out/both.pdf/b.pdf", inB));

    // An output without a .pdf ending is a folder, with or without the trailing slash.
    for (const char* folder : {"f1", "f2/"}) {
        RunResult r = run("-i " + a + " -o " + dir / folder + " -n all");
        EXPECT_EQ(r.status, 0) << r.errors;
        EXPECT_TRUE(is_stamped_copy_of(dir / "f1/a.pdf", inA)) << folder;
    }
    EXPECT_TRUE(is_stamped_copy_of(dir / "f2/a.pdf", inA));
}

TEST_F(Run, FileThatDoesNotOpenLosesItsCopyAndIsReported) {
    std::string bad = dir.write("bad.pdf", "not a pdf at all");
    std::string good = pdf("good.pdf");
    // The non-PDF file fails with the fake's own reason and does not stop the good file.
    RunResult r = run("-i " + bad + " -i " + good + " -n all");
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "Stamping...\nStamped 1 file, 1 failed.\n");
    EXPECT_EQ(r.errors, "pagestamp: " + bad + ": not a PDF file\n");
    EXPECT_FALSE(platform::file_exists(dir / "bad_stamped.pdf"));
    EXPECT_TRUE(platform::file_exists(dir / "good_stamped.pdf"));
    EXPECT_EQ(read_whole_file(bad), "not a pdf at all");
}

TEST_F(Run, PasswordIsTriedOnlyWhenTheFileAsksAndNeverShown) {
    std::string locked = pdf("locked.pdf", "%NEEDS:s3cret\n");
    // The first open goes without a password, logged as -; the fake answers kPassword and the run
    // opens again with an empty password, so two opens are logged, and the message asks for -w.
    RunResult without = run("-i " + locked + " -n all");
    EXPECT_EQ(without.status, 1);
    EXPECT_NE(without.errors.find(locked + ": the file is encrypted: give its password with -w"), std::string::npos);
    EXPECT_EQ(log.passwords, (std::vector<std::string>{"-", ""}));

    log = FakeLog();
    // A wrong password has its own message, and the guessed value appears in neither stream.
    RunResult wrong = run("-i " + locked + " -w guess" + " -n all");
    EXPECT_EQ(wrong.status, 1);
    EXPECT_NE(wrong.errors.find(locked + ": the password does not open the encrypted file"), std::string::npos);
    EXPECT_EQ(wrong.errors.find("guess"), std::string::npos);
    EXPECT_EQ(wrong.out.find("guess"), std::string::npos);

    log = FakeLog();
    RunResult right = run("-i " + locked + " -w s3cret" + " -n all");
    EXPECT_EQ(right.status, 0) << right.errors;
    EXPECT_EQ(log.passwords, (std::vector<std::string>{"-", "s3cret"}));
    EXPECT_TRUE(is_stamped_copy_of(dir / "locked_stamped.pdf", read_whole_file(locked)));
}

TEST_F(Run, FailedCopyNeverStampsAnOlderOutput) {
    // A folder named d.pdf given as an input cannot be copied: the file fails before the engine
    // opens anything, the existing d_stamped.pdf keeps its bytes, and the message names that
    // output path.
    std::filesystem::create_directories(dir / "d.pdf");
    std::string older = dir.write("d_stamped.pdf", "%PDF-1.4\n% older output\n");
    frontend::RunOptions options = frontend::reset_options();
    options.inputFiles = {dir / "d.pdf"};
    std::ostringstream out, errors;
    frontend::EngineFactory engine = [this] { return std::make_unique<FakeDocument>(log); };
    EXPECT_EQ(frontend::stamp_files(options, engine, out, errors), 1);
    EXPECT_TRUE(log.opened.empty());
    EXPECT_EQ(read_whole_file(older), "%PDF-1.4\n% older output\n");
    EXPECT_NE(errors.str().find(dir / "d.pdf: cannot copy to " + older), std::string::npos) << errors.str();
}

TEST_F(Run, MemoryRunningOutFailsOnlyThatFile) {
    std::string a = pdf("a.pdf");
    // The bad_alloc thrown from stamp is caught and reported for this file alone.
    log.exhaustMemory = true;
    RunResult r = run("-i " + a + " -n all");
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.errors, "pagestamp: " + a + ": not enough memory\n");
    EXPECT_FALSE(std::filesystem::exists(dir / "a_stamped.pdf"));
}

TEST_F(Run, StampOrCloseFailureIsReportedAndLeavesNoOutput) {
    std::string a = pdf("a.pdf");
    std::string before = read_whole_file(a);
    // failStamp's empty reason is reported as stamping failed, while failClose's own reason is
    // passed on as given; neither leaves an output or changes the input.
    log.failStamp = true;
    RunResult stampFails = run("-i " + a + " -n all");
    EXPECT_EQ(stampFails.status, 1);
    EXPECT_EQ(stampFails.errors, "pagestamp: " + a + ": stamping failed\n");
    EXPECT_FALSE(std::filesystem::exists(dir / "a_stamped.pdf"));

    log = FakeLog();
    log.failClose = true;
    RunResult closeFails = run("-i " + a + " -n all");
    EXPECT_EQ(closeFails.status, 1);
    EXPECT_EQ(closeFails.errors, "pagestamp: " + a + ": disk full\n");
    EXPECT_FALSE(std::filesystem::exists(dir / "a_stamped.pdf"));
    EXPECT_EQ(read_whole_file(a), before);
}

TEST_F(Run, SameBaseNameFromTwoFoldersIsStampedOnceAndReported) {
    std::string first = pdf("x/report.pdf", "% first\n");
    std::string second = pdf("y/report.pdf", "% second\n");
    // Both folders hold report.pdf, so both map to out/report.pdf: the first in order is stamped
    // and the second refused before it is opened, with a message naming both inputs.
    RunResult r = run("-i " + dir / "x" + " -i " + dir / "y" + " -o " + dir / "out" + " -n all");
    EXPECT_EQ(r.status, 1);
    EXPECT_TRUE(is_stamped_copy_of(dir / "out/report.pdf", read_whole_file(first)));
    EXPECT_EQ(r.errors, "pagestamp: " + dir / "y/report.pdf" + ": not stamped: its output " + dir / "out/report.pdf" +
                            " is also the output of " + dir / "x/report.pdf" + "\n");
    EXPECT_EQ(log.opened.size(), 1u);
}

TEST_F(Run, FileNamedTwiceIsStampedTwice) {
    std::string a = pdf("a.pdf");
    // a is named directly and again through its folder: the same input with the same output is no
    // clash, so it is opened and stamped twice and the run succeeds.
    RunResult r = run("-i " + a + " -i " + dir.path() + " -o " + dir / "out" + " -n all");
    EXPECT_EQ(r.status, 0) << r.errors;
    EXPECT_EQ(log.opened.size(), 2u);
    EXPECT_TRUE(is_stamped_copy_of(dir / "out/a.pdf", read_whole_file(a)));
}

TEST_F(Run, InputThatIsItsOwnOutputIsReplacedOnlyWhenStamped) {
    std::string a = pdf("a.pdf");
    // A mode other than the usual default, so keeping it after the replacement is visible.
    chmod(a.c_str(), 0640);
    std::string inA = read_whole_file(a);
    // With -o naming the input, the engine works on a separate copy while reading the input, the
    // copy is whole before close, the file-name macros see the input's own name, and the input
    // holds its old bytes until the stamped file replaces it, with no work file left.
    RunResult r = run("-i " + a + " -o " + a + " -n all");
    EXPECT_EQ(r.status, 0) << r.errors;
    EXPECT_TRUE(is_stamped_copy_of(a, inA));
    struct stat st;
    ASSERT_EQ(stat(a.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0640u);
    EXPECT_EQ(files_in(dir.path()), (std::vector<std::string>{"a.pdf"}));
    EXPECT_NE(log.opened[0], a) << "the stamping works on a copy";
    EXPECT_EQ(log.inputs[0], a) << "and reads the input itself";
    EXPECT_EQ(log.copiedBeforeClose, (std::vector<bool>{true})) << "the copy is whole before the update ends";
    EXPECT_EQ(log.outputNames[0], a) << "file-name macros show the final name";
    EXPECT_EQ(log.outputWhileStamping[0], inA) << "the input stays whole until its copy is";

    std::string stamped = read_whole_file(a);
    log = FakeLog();
    // A failing stamp over the already stamped file leaves it as it was; a file that does not open
    // is left alone too.
    log.failStamp = true;
    RunResult failed = run("-i " + a + " -o " + a + " -n all");
    EXPECT_EQ(failed.status, 1);
    EXPECT_EQ(read_whole_file(a), stamped);
    EXPECT_EQ(files_in(dir.path()), (std::vector<std::string>{"a.pdf"}));

    std::string bad = dir.write("bad.pdf", "garbage");
    RunResult notOpened = run("-i " + bad + " -o " + bad + " -n all");
    EXPECT_EQ(notOpened.status, 1);
    EXPECT_EQ(read_whole_file(bad), "garbage");
    EXPECT_EQ(files_in(dir.path()), (std::vector<std::string>{"a.pdf", "bad.pdf"}));
}

// Only -o naming the input file replaces it: a folder output in which an input
// would be its own output refuses that input, however the folder is spelled.
TEST_F(Run, FolderOutputThatLandsOnItsInputIsRefused) {
    std::string a = pdf("in/a.pdf");
    std::string b = pdf("in/b.pdf");
    std::string inA = read_whole_file(a), inB = read_whole_file(b);
    // link points at in, so some lines reach the input folder through another spelling; all five
    // must be refused before any open, with no file added or changed.
    ASSERT_EQ(symlink((dir / "in").c_str(), (dir / "link").c_str()), 0);
    const std::vector<std::string> lines = {
        "-i " + a + " -o " + dir / "in",
        "-i " + a + " -o " + dir / "in/./",
        "-i " + a + " -o " + dir / "link",
        "-i " + dir / "in" + " -o " + dir / "in",
        "-i " + dir / "link" + " -o " + dir / "in/",
    };
    for (const std::string& line : lines) {
        log = FakeLog();
        RunResult r = run(line + " -n all");
        EXPECT_EQ(r.status, 1) << line;
        EXPECT_EQ(r.out.rfind("Stamping...\nStamped 0 files, ", 0), 0u) << line << ": " << r.out;
        EXPECT_NE(r.errors.find(": not stamped: its output "), std::string::npos) << line << ": " << r.errors;
        EXPECT_NE(r.errors.find(" is the input file itself\n"), std::string::npos) << line << ": " << r.errors;
        EXPECT_TRUE(log.opened.empty()) << line;
        EXPECT_EQ(read_whole_file(a), inA) << line;
        EXPECT_EQ(read_whole_file(b), inB) << line;
        EXPECT_EQ(files_in(dir / "in"), (std::vector<std::string>{"a.pdf", "b.pdf"})) << line;
    }
    // With the folder as both input and output, each input gets its own refusal line, in listing
    // order.
    RunResult two = run("-i " + dir / "in" + " -o " + dir / "in" + " -n all");
    EXPECT_EQ(two.errors, "pagestamp: " + a + ": not stamped: its output " + a + " is the input file itself\n" +
                              "pagestamp: " + b + ": not stamped: its output " + b + " is the input file itself\n");
}

// The output name only ever holds a finished file: while the file is stamped it
// holds what it held before, and a failure leaves it, and what it links to, alone.
TEST_F(Run, OutputNameHoldsOnlyAFinishedFile) {
    std::string a = pdf("a.pdf");
    std::string inA = read_whole_file(a);
    std::string older = dir.write("out/older.pdf", "%PDF-1.4\n% older output\n");
    chmod(older.c_str(), 0604);
    // Replacing an existing output: during stamping the name still held the older file, and
    // afterwards it holds the stamped copy with the older file's permission bits.
    RunResult over = run("-i " + a + " -o " + older + " -n all");
    EXPECT_EQ(over.status, 0) << over.errors;
    EXPECT_EQ(log.outputWhileStamping, (std::vector<std::string>{"%PDF-1.4\n% older output\n"}));
    EXPECT_TRUE(is_stamped_copy_of(older, inA));
    struct stat st;
    ASSERT_EQ(stat(older.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0604u) << "the permissions of the file it replaces";

    log = FakeLog();
    RunResult fresh = run("-i " + a + " -o " + dir / "out/new.pdf" + " -n all");
    EXPECT_EQ(fresh.status, 0) << fresh.errors;
    EXPECT_EQ(log.outputWhileStamping, (std::vector<std::string>{"-"}));
    // umask can only be read by setting it, so it is set and put back at once; a new output gets
    // 0666 less the mask.
    mode_t mask = umask(022);
    umask(mask);
    ASSERT_EQ(stat((dir / "out/new.pdf").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0666u & ~mask) << "the permissions of a new file";

    // A failing file whose output name is a link: the link and its target stay.
    std::string target = dir.write("target.pdf", "%PDF-1.4\n% someone's file\n");
    ASSERT_EQ(symlink(target.c_str(), (dir / "out/link.pdf").c_str()), 0);
    // Three failures in turn: stamp fails, close fails, and an input that does not open. Each must
    // leave the symbolic link and its target as they were and add no file to out.
    for (int failure = 0; failure < 3; failure++) {
        log = FakeLog();
        log.failStamp = failure == 0;
        log.failClose = failure == 1;
        std::string input = failure == 2 ? dir.write("bad.pdf", "garbage") : a;
        RunResult r = run("-i " + input + " -o " + dir / "out/link.pdf" + " -n all");
        EXPECT_EQ(r.status, 1) << failure;
        EXPECT_EQ(read_whole_file(target), "%PDF-1.4\n% someone's file\n") << failure;
        EXPECT_TRUE(std::filesystem::is_symlink(dir / "out/link.pdf")) << failure;
        EXPECT_EQ(files_in(dir / "out"), (std::vector<std::string>{"link.pdf", "new.pdf", "older.pdf"})) << failure;
    }
    // Stamped, the link itself is replaced; what it pointed to is not touched.
    log = FakeLog();
    // A successful run replaces the link itself with a regular file.
    RunResult linked = run("-i " + a + " -o " + dir / "out/link.pdf" + " -n all");
    EXPECT_EQ(linked.status, 0) << linked.errors;
    EXPECT_FALSE(std::filesystem::is_symlink(dir / "out/link.pdf"));
    EXPECT_TRUE(is_stamped_copy_of(dir / "out/link.pdf", inA));
    EXPECT_EQ(read_whole_file(target), "%PDF-1.4\n% someone's file\n");
}

// A command line with an unknown word, or an -n selection no file can have, is
// refused before any file or folder is touched.
TEST_F(Run, RefusedCommandLineTouchesNothing) {
    std::string a = pdf("a.pdf");
    // The usage lines printed after every refusal of the command line.
    const std::string usage =
        "Usage: pagestamp -i <input> [-i <input> ...] [-o <output>] -n <pages> [stamp options ...]; "
        "pagestamp -h shows every option.\n";
    struct Case {
        std::vector<std::string> args;
        std::string error;
    };
    // -n values are checked while the line is read, so a selection no file can satisfy refuses the
    // whole command with kExitUsage.
    const Case cases[] = {
        {{"-n", "all", "-tfz", "30"}, "pagestamp: unknown option -tfz\n"},
        {{"-n", "all", "-tt", "x", "more"},
         "pagestamp: unexpected argument \"more\": neither an option nor the value of one\n"},
        {{"-n", "alll"},
         "pagestamp: unknown page selection -n \"alll\": give first, last, even, odd, all, or page numbers such "
         "as 1,3-5,8-\n"},
        {{"-n", "1,x"},
         "pagestamp: unknown page selection -n \"1,x\": give first, last, even, odd, all, or page numbers such as "
         "1,3-5,8-\n"},
    };
    for (const Case& c : cases) {
        // -o names a folder that does not exist yet, so a refused run that created it would show.
        std::vector<std::string> args = {"-i", a, "-o", dir / "out"};
        args.insert(args.end(), c.args.begin(), c.args.end());
        RunResult r = run(args);
        EXPECT_EQ(r.status, frontend::kExitUsage) << c.error;
        EXPECT_EQ(r.out, "") << c.error;
        EXPECT_EQ(r.errors, c.error + usage);
        EXPECT_TRUE(log.opened.empty()) << c.error;
        EXPECT_EQ(files_in(dir.path()), std::vector<std::string>{"a.pdf"}) << c.error;
        EXPECT_FALSE(platform::is_folder(dir / "out")) << c.error;
    }
}

// Without -w the password comes from the environment; every -w value is handed back
// to be wiped from the process's arguments, also when the command is refused.
TEST_F(Run, PasswordFromTheEnvironmentAndWipedArguments) {
    std::string locked = pdf("locked.pdf", "%NEEDS:s3cret\n");
    std::vector<size_t> wiped;
    // process carries the environment's password and a callback that receives each argument index
    // to wipe; wiped collects them.
    frontend::ProcessContext process;
    process.environmentPassword = "s3cret";
    process.forgetArgument = [&wiped](size_t index) { wiped.push_back(index); };
    auto runIn = [&](const std::vector<std::string>& args) {
        std::ostringstream out, errors;
        frontend::EngineFactory engine = [this] { return std::make_unique<FakeDocument>(log); };
        int status = frontend::run_front_end(args, engine, out, errors, process);
        return RunResult{status, out.str(), errors.str()};
    };

    // No -w: the first open goes without a password, the retry uses the environment's one, and
    // there is nothing to wipe.
    RunResult fromEnvironment = runIn({"-i", locked, "-n", "all"});
    EXPECT_EQ(fromEnvironment.status, 0) << fromEnvironment.errors;
    EXPECT_EQ(log.passwords, (std::vector<std::string>{"-", "s3cret"}));
    EXPECT_TRUE(wiped.empty());

    log = FakeLog();
    // The -w at index 2 has its value at index 3; that value is used and wiped, even though the
    // environment holds the right one.
    RunResult given = runIn({"-i", locked, "-w", "guess", "-n", "all"});
    EXPECT_EQ(given.status, 1) << "-w comes before the environment";
    EXPECT_EQ(log.passwords, (std::vector<std::string>{"-", "guess"}));
    EXPECT_EQ(wiped, std::vector<size_t>{3});
    EXPECT_EQ(given.errors.find("guess"), std::string::npos);

    wiped.clear();
    // The -w at index 3 is the value of -tt, so only index 1 is wiped; -bogus then refuses the
    // line, and the wipe still happens.
    RunResult refused = runIn({"-w", "pw", "-tt", "-w", "-bogus"});
    EXPECT_EQ(refused.status, frontend::kExitUsage);
    EXPECT_EQ(wiped, std::vector<size_t>{1});
}

// The child's exit status when it cannot write or enter the test's folder; other non-zero values
// are failures.
const int kFolderOutOfReach = 4;

// Runs the test's body in a child process; when the test runs as root, the child
// first drops to the user nobody, as root may write every file. The child's
// findings come back as its exit status (0 when they held; kFolderOutOfReach when
// that user cannot write the folder the test works in).
int in_unprivileged_child(const std::string& folder, const std::function<bool()>& body) {
    // The child ends with _exit, so it runs no atexit handlers and flushes no stdio buffers
    // inherited from the parent. Supplementary groups and the group id are dropped before the user
    // id, since a process that is no longer root cannot change them; 65534 is the id taken as the
    // user nobody, and a failed drop exits with 3.
    pid_t child = fork();
    if (child == 0) {
        if (geteuid() == 0 && (setgroups(0, nullptr) != 0 || setgid(65534) != 0 || setuid(65534) != 0)) _exit(3);
        if (access(folder.c_str(), W_OK | X_OK) != 0) _exit(kFolderOutOfReach);
        _exit(body() ? 0 : 1);
    }
    int status = 0;
    // -1 when the fork or the wait fails or the child did not exit normally; otherwise the child's
    // exit status.
    if (child < 0 || waitpid(child, &status, 0) != child || !WIFEXITED(status)) return -1;
    return WEXITSTATUS(status);
}

TEST_F(Run, ReadOnlyOutputIsNotReplaced) {
    std::string a = pdf("a.pdf");
    std::string kept = dir.write("kept.pdf", "%PDF-1.4\n% read-only\n");
    chmod(kept.c_str(), 0444);
    // The folder is open to everyone, so that only the file's own mode keeps it.
    chmod(dir.path().c_str(), 0777);
    // The input must stay readable by the unprivileged user.
    chmod(a.c_str(), 0644);
    RunResult r;
    // r is filled in the child's own copy of memory, so the parent learns the outcome only through
    // the lambda's result turned into the exit status.
    int checked = in_unprivileged_child(dir.path(), [&] {
        r = run("-i " + a + " -o " + kept + " -n all");
        return r.status == 1 && r.errors == "pagestamp: " + a + ": cannot write " + kept + ": Permission denied\n";
    });
    // When the unprivileged user cannot reach the folder the test cannot run, so it is skipped
    // rather than failed.
    if (checked == kFolderOutOfReach) GTEST_SKIP() << "the user nobody cannot reach " << dir.path();
    EXPECT_EQ(checked, 0) << "the run in the child did not refuse the read-only output";
    EXPECT_EQ(read_whole_file(kept), "%PDF-1.4\n% read-only\n");
    EXPECT_EQ(files_in(dir.path()), (std::vector<std::string>{"a.pdf", "kept.pdf"}));
}

TEST_F(Run, OutputLinkedToTheInputNeverChangesTheInput) {
    std::string a = pdf("a.pdf");
    std::string inA = read_whole_file(a);
    // hard.pdf is a second name for the input's own file; writing the output in place would change
    // the input too, so the input's unchanged bytes show that the name was replaced by a new file.
    ASSERT_EQ(link(a.c_str(), (dir / "hard.pdf").c_str()), 0);
    RunResult hard = run("-i " + a + " -o " + dir / "hard.pdf" + " -n all");
    EXPECT_EQ(hard.status, 0) << hard.errors;
    EXPECT_TRUE(is_stamped_copy_of(dir / "hard.pdf", inA));
    EXPECT_EQ(read_whole_file(a), inA);

    // A symbolic link to the input as the output is likewise replaced, and the input is untouched.
    ASSERT_EQ(symlink(a.c_str(), (dir / "soft.pdf").c_str()), 0);
    RunResult soft = run("-i " + a + " -o " + dir / "soft.pdf" + " -n all");
    EXPECT_EQ(soft.status, 0) << soft.errors;
    EXPECT_TRUE(is_stamped_copy_of(dir / "soft.pdf", inA));
    EXPECT_EQ(read_whole_file(a), inA);
}

TEST_F(Run, OutputThatWouldOverwriteAnotherInputIsRefused) {
    std::string a = pdf("a.pdf");
    // a_stamped.pdf is both an input from the folder and a's output name: a is refused, the older
    // file keeps its bytes, and it is stamped itself into a_stamped_stamped.pdf.
    std::string older = pdf("a_stamped.pdf", "% from an earlier run\n");
    std::string olderContent = read_whole_file(older);
    RunResult r = run("-i " + dir.path() + " -n all");
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.errors.find(a + ": not stamped: its output " + older + " would overwrite the input file " + older),
              std::string::npos)
        << r.errors;
    EXPECT_EQ(read_whole_file(older), olderContent);
    EXPECT_TRUE(is_stamped_copy_of(dir / "a_stamped_stamped.pdf", olderContent));
}

TEST_F(Run, OverLongTextsAreRefused) {
    std::string a = pdf("a.pdf");
    // A refused command line: exit status 2 with the usage.
    RunResult longLine = run("-i " + a + " -tt " + std::string(1100, 'x'));
    EXPECT_EQ(longLine.status, frontend::kExitUsage);
    EXPECT_NE(longLine.errors.find("command line is longer than 1023"), std::string::npos);
    EXPECT_NE(longLine.errors.find("\nUsage: pagestamp"), std::string::npos) << longLine.errors;
    EXPECT_TRUE(log.opened.empty());

    // A 300-character value keeps the line under that limit but is over the limit for one value,
    // and is likewise refused before any file is touched.
    RunResult longValue = run("-i " + a + " -tt " + std::string(300, 'x'));
    EXPECT_EQ(longValue.status, frontend::kExitUsage);
    EXPECT_EQ(longValue.out, "");
    EXPECT_NE(longValue.errors.find("\nUsage: pagestamp"), std::string::npos) << longValue.errors;
    EXPECT_TRUE(log.opened.empty());

    // deep is the scratch path padded to 230 characters plus a slash, so the input path is 231 +
    // 20 + 4 = 255 characters and fits, while its output with _stamped is 231 + 20 + 12 = 263,
    // over the 259 limit; that file fails alone.
    std::string deep = dir.path() + std::string(230 - dir.path().size(), 'd') + "/";
    std::filesystem::create_directories(deep);
    std::string input = deep + std::string(20, 'n') + ".pdf";
    std::ofstream(input) << "%PDF-1.4\n";
    RunResult longOutput = run("-i " + input + " -n all");
    EXPECT_EQ(longOutput.status, 1);
    EXPECT_NE(longOutput.errors.find("output name is longer than 259"), std::string::npos);
    EXPECT_FALSE(platform::file_exists(deep + std::string(20, 'n') + "_stamped.pdf"));
}

TEST_F(Run, HelpAloneIsACompleteRun) {
    // The help file beside the built program; it must be present and non-empty for the comparisons
    // to mean anything.
    std::string help = read_whole_file(platform::program_folder() + "Command line.txt");
    ASSERT_FALSE(help.empty());
    // No arguments, each help option, and help with options but no input all end with status 0 and
    // only the help on standard output.
    for (const std::vector<std::string>& args :
         {std::vector<std::string>{}, {"-?"}, {"-h"}, {"--help"}, {"-h", "-n", "all", "-tt", "x"}}) {
        RunResult r = run(args);
        EXPECT_EQ(r.status, 0) << args.size();
        EXPECT_EQ(r.out, help) << "no \"No supported file input.\" after the help";
        EXPECT_EQ(r.errors, "");
    }
    std::string a = pdf("a.pdf");
    // Help with an input prints the help and then stamps as usual.
    RunResult withInput = run({"--help", "-i", a, "-n", "all"});
    EXPECT_EQ(withInput.status, 0) << withInput.errors;
    EXPECT_EQ(withInput.out, help + "Stamping...\nDone!\n");
    EXPECT_TRUE(platform::file_exists(dir / "a_stamped.pdf"));
}

// --version prints the name and version and ends the run, inputs or not.
TEST_F(Run, VersionEndsTheRun) {
    std::string a = pdf("a.pdf");
    // --version alone, and --version among inputs and stamp options, prints only the version and
    // opens nothing.
    for (const std::vector<std::string>& args :
         {std::vector<std::string>{"--version"}, {"-i", a, "--version", "-n", "all", "-tt", "x"}}) {
        RunResult r = run(args);
        EXPECT_EQ(r.status, 0) << args.size();
        EXPECT_EQ(r.out, frontend::program_version() + "\n");
        EXPECT_EQ(r.errors, "");
    }
    EXPECT_TRUE(log.opened.empty());
    EXPECT_FALSE(platform::file_exists(dir / "a_stamped.pdf"));
    EXPECT_EQ(run(std::vector<std::string>{"--version", "-tfs"}).status, frontend::kExitUsage)
        << "a refused line is refused all the same";
}

TEST(HelpFile, NamesEveryOptionAndTextCode) {
    // The help text is read from the source tree, not from the copy beside the program.
    std::string help = read_whole_file(std::string(PAGESTAMP_SOURCE_DIR) + "/frontend/Command line.txt");
    // Trailing blanks in the list require those options to be followed by a blank, as where their
    // values are shown, not just to appear inside longer words.
    for (const char* option : {"-?",    "-h",    "--help", "'-?'", "-i ",  "-o ",  "-n ",  "-w ",  "-tt ",     "-tfs ",
                               "-tfc ", "-tff ", "-tfo",   "-ta ", "-tp",  "-mp",  "-lp",  "-tr",  "-mr",      "-lr",
                               "-tx",   "-mx",   "-lx",    "-ty",  "-my",  "-ly",  "-tl",  "-ml",  "-ll",      "-tcw",
                               "-mcw",  "-tcg",  "-mcg",   "-mi ", "-ms ", "-le ", "-lc ", "-lw ", "--version"})
        EXPECT_NE(help.find(option), std::string::npos) << option;
    // Every text code, each with an example after it on its line.
    for (const char* code : {"\\p ", "\\c ", "\\P ", "\\b[...]", "\\B[...]", "\\D ", "\\d ", "\\t ", "\\f ", "\\F ",
                             "\\T ", "\\A ", "\\S ", "\\n ", "\\\\ "}) {
        // A code is looked for after twenty blanks, its column in the help, and the rest of its
        // line must run past 50 characters, taken as its example.
        size_t at = help.find(std::string("                    ") + code);
        ASSERT_NE(at, std::string::npos) << code;
        std::string line = help.substr(at, help.find('\n', at) - at);
        EXPECT_GT(line.size(), 50u) << "no example: " << line;
    }
    for (const char* fact : {"red in the low byte", "255 red", "65280 green", "16711680 blue", "whole points",
                             "No supported file input.", "placed as a JPEG", "transparency is laid on white"})
        EXPECT_NE(help.find(fact), std::string::npos) << fact;
    EXPECT_EQ(help.find('\r'), std::string::npos);
    // Plain ASCII, every line of which fits a terminal of 80 columns.
    EXPECT_TRUE(std::all_of(help.begin(), help.end(), [](char c) { return c > 0; }));
    std::istringstream lines(help);
    for (std::string line; std::getline(lines, line);) EXPECT_LE(line.size(), 80u) << line;
}

class OneFile : public ::testing::Test {
protected:
    // Stamps the file into a work file beside it that a background copy fills;
    // `copyFails` stands in for a copy that failed. True when it was stamped,
    // else false with the reason in `why`.
    bool stamp(const std::string& path, const frontend::RunOptions& options, std::string& why, bool copyFails = false) {
        // A TempFile is created in the scratch folder and its copy of the input started; WorkFile
        // carries its path, descriptor and the input's length. The CopyFinished callback first
        // logs how many closes had begun, then reports either the simulated failure or the real
        // finish_copy result.
        platform::TempFile work;
        if (!work.create(dir.path(), "work-", ".pdf", why) || !work.start_copy(path, why)) return false;
        frontend::WorkFile target{work.path(), work.descriptor(), static_cast<long long>(work.copy_length())};
        frontend::CopyFinished copied = [&] {
            log.closesBeforeCopyWait.push_back(log.copiedBeforeClose.size());
            std::string copyWhy;
            if (copyFails) return frontend::Failure::because("cannot copy: No space left on device");
            return work.finish_copy(copyWhy) ? frontend::Failure() : frontend::Failure::because(copyWhy);
        };
        // document is the fixture's single FakeDocument, reused across calls, and path serves both
        // as the input and as the output name; the failure reason is copied out even on success.
        const auto stamped = frontend::stamp_one_file(document, path, target, copied, path, options);
        why = stamped.failure().reason();
        return stamped.ok();
    }

    FakeDocument document{log};
    FakeLog log;
    ScratchFolder dir;
};

// The update's end waits for the copy; a copy that failed fails the file with its
// reason, and the update is never finished.
TEST_F(OneFile, TheCopyIsWholeBeforeTheUpdateEnds) {
    // A body of 300000 bytes gives the background copy real work while the file is opened.
    std::string pdfPath = dir.write("doc.pdf", "%PDF-1.4\n%PAGES:2\n" + std::string(300000, 'x') + "\n");
    frontend::RunOptions options = frontend::reset_options();
    options.pages = "all";
    new_stamp_record(options, frontend::kStampText);
    std::string why;
    EXPECT_TRUE(stamp(pdfPath, options, why)) << why;
    // closeNeedsWholeCopy is true here, so the run waits for the copy before close, and close sees
    // the whole input.
    EXPECT_EQ(log.copiedBeforeClose, (std::vector<bool>{true}));

    log = FakeLog();
    // With a failed copy the file fails with the copy's reason and close is never called, so no
    // copy check is logged.
    EXPECT_FALSE(stamp(pdfPath, options, why, true));
    EXPECT_EQ(why, "cannot copy: No space left on device");
    EXPECT_TRUE(log.copiedBeforeClose.empty());
}

// An engine that writes only past the input's bytes ends its update while the
// copy goes on, and the file waits for the copy afterwards: a copy that failed
// still fails the file with its reason, and one that failed the close too
// names the copy.
TEST_F(OneFile, AnUpdateWrittenPastTheInputEndsWhileTheCopyGoesOn) {
    std::string pdfPath = dir.write("doc.pdf", "%PDF-1.4\n%PAGES:2\n" + std::string(300000, 'x') + "\n");
    frontend::RunOptions options = frontend::reset_options();
    options.pages = "all";
    new_stamp_record(options, frontend::kStampText);
    std::string why;
    // With closeWhileCopying the close comes before the wait: a successful close is logged first,
    // giving 1; a failing close returns before logging, giving 0. Either way the reported reason
    // is the copy's.
    for (bool failClose : {false, true}) {
        SCOPED_TRACE(failClose ? "the close fails too" : "the close succeeds");
        log = FakeLog();
        log.closeWhileCopying = true;
        log.failClose = failClose;
        EXPECT_FALSE(stamp(pdfPath, options, why, true));
        EXPECT_EQ(why, "cannot copy: No space left on device");
        EXPECT_EQ(log.closesBeforeCopyWait, (std::vector<size_t>{failClose ? 0u : 1u}));
    }
    log = FakeLog();
    log.closeWhileCopying = true;
    // A copy that succeeds after the close lets the file succeed.
    EXPECT_TRUE(stamp(pdfPath, options, why)) << why;
    EXPECT_EQ(log.closesBeforeCopyWait, (std::vector<size_t>{1}));
}

TEST_F(OneFile, PageSelectionWords) {
    struct Case {
        const char* selection;
        int count;
        std::vector<char> flags;
    };
    // Words match in any case; numbers go through the fake's comma list, so 3,1,9,0,-2 on three
    // pages keeps pages 1 and 3 and drops 9, 0 and -2; an empty selection flags nothing, and a
    // zero-page file gives an empty list.
    const Case cases[] = {
        {"first", 3, {1, 0, 0}},
        {"last", 3, {0, 0, 1}},
        {"LAST", 1, {1}},
        {"even", 5, {0, 1, 0, 1, 0}},
        {"EVEN", 4, {0, 1, 0, 1}},
        {"odd", 5, {1, 0, 1, 0, 1}},
        {"all", 3, {1, 1, 1}},
        {"", 3, {0, 0, 0}},
        {"3,1,9,0,-2", 3, {1, 0, 1}},
        {"first", 0, {}},
    };
    for (const Case& c : cases)
        EXPECT_EQ(frontend::page_flags(frontend::select_pages(c.selection, c.count, document), c.count), c.flags)
            << c.selection << " of " << c.count;
}

TEST_F(OneFile, RecordsBecomeStampsInOrder) {
    frontend::RunOptions options = frontend::reset_options();
    new_stamp_record(options, frontend::kStampText);
    frontend::StampRecord& text = options.stamps.back();
    // UTF-8 for an accented e and a euro sign; the plan holds them as one byte each, 0xE9 and
    // 0x80.
    text.text = "Caf\xC3\xA9 \xE2\x82\xAC";
    text.font = "fhb";
    text.position = 2;
    text.offsetX = 4;
    text.offsetY = -5;
    text.linkKind = 1;
    text.linkUrl = "https://example.com";
    text.align = 17;
    new_stamp_record(options, frontend::kStampLine);
    options.stamps.back().lineVertical = 1;
    options.stamps.back().lineLength = 40;
    options.stamps.back().lineColor = 99;
    new_stamp_record(options, frontend::kStampLine);
    options.stamps.back().lineLength = 70;

    // images receives the converted pictures of image records; there are none here.
    std::vector<platform::JpegImage> images;
    std::vector<PlannedStamp> plan;
    const frontend::Failure planned = frontend::plan_stamps(options.stamps, images, plan);
    ASSERT_FALSE(planned.failed()) << planned.reason();
    ASSERT_EQ(plan.size(), 3u);
    // Fields the record leaves unset come out as defaults: font size 16, colour 255, layer 1, line
    // width 1. Position 2 gives x and y of -2, a line's default position gives x of -5, and the
    // offsets pass through as dx and dy.
    EXPECT_EQ(plan[0].kind, 0);
    EXPECT_EQ(plan[0].font, "Helvetica-Bold");
    EXPECT_EQ(plan[0].text, "Caf\xE9 \x80");
    EXPECT_EQ(plan[0].x, -2);
    EXPECT_EQ(plan[0].y, -2);
    EXPECT_EQ(plan[0].dx, 4);
    EXPECT_EQ(plan[0].dy, -5);
    EXPECT_EQ(plan[0].fontSize, 16);
    EXPECT_EQ(plan[0].color, 255);
    EXPECT_EQ(plan[0].layer, 1);
    EXPECT_EQ(plan[0].align, 17);
    EXPECT_EQ(plan[0].boxWidth, 0);
    EXPECT_EQ(plan[0].linkKind, 1);
    EXPECT_EQ(plan[0].linkTarget, "https://example.com");
    // A vertical line puts its length in vPercent and a horizontal one in hPercent, the other
    // staying 0.
    EXPECT_EQ(plan[1].kind, 2);
    EXPECT_EQ(plan[1].vPercent, 40);
    EXPECT_EQ(plan[1].hPercent, 0);
    EXPECT_EQ(plan[1].color, 99);
    EXPECT_EQ(plan[1].lineWidth, 1);
    EXPECT_EQ(plan[1].x, -5);
    EXPECT_EQ(plan[2].hPercent, 70);
    EXPECT_EQ(plan[2].vPercent, 0);
}

TEST_F(OneFile, EachImageRecordGetsItsOwnJpeg) {
    // Magick++ is initialised before any image is made; two plain-colour pictures of different
    // sizes and formats become the image sources.
    Magick::InitializeMagick(nullptr);
    Magick::Image red(Magick::Geometry(30, 20), Magick::Color("red"));
    red.write(dir / "red.png");
    Magick::Image blue(Magick::Geometry(8, 9), Magick::Color("blue"));
    blue.write(dir / "blue.gif");
    std::string pdfPath = dir.write("doc.pdf", "%PDF-1.4\n%PAGES:2\n");

    frontend::RunOptions options = frontend::reset_options();
    options.pages = "all";
    new_stamp_record(options, frontend::kStampImage);
    options.stamps.back().text = dir / "red.png";
    new_stamp_record(options, frontend::kStampImage);
    options.stamps.back().text = dir / "blue.gif";
    options.stamps.back().imageWidth = 100;
    options.stamps.back().imageHeight = 50;

    std::string why;
    EXPECT_TRUE(stamp(pdfPath, options, why)) << why;
    ASSERT_EQ(log.stamps.size(), 1u);
    const std::vector<PlannedStamp>& plan = log.stamps[0];
    ASSERT_EQ(plan.size(), 2u);
    // The first record keeps the picture's own 30 by 20 pixels; the second takes the size set on
    // its record.
    EXPECT_EQ(plan[0].width, 30);
    EXPECT_EQ(plan[0].height, 20);
    EXPECT_EQ(plan[1].width, 100);
    EXPECT_EQ(plan[1].height, 50);
    // Each record's own picture, as JPEG bytes.
    ASSERT_EQ(log.imageSources.size(), 2u);
    // Every source begins with the JPEG start-of-image marker.
    for (const std::string& jpeg : log.imageSources) EXPECT_EQ(jpeg.compare(0, 2, "\xFF\xD8"), 0);
    EXPECT_NE(log.imageSources[0], log.imageSources[1]);
    EXPECT_EQ(log.flags[0], (std::vector<char>{1, 1}));
}

// An image that cannot be loaded fails the file before anything is stamped.
TEST_F(OneFile, AnImageThatCannotBeLoadedFailsTheFile) {
    std::string pdfPath = dir.write("doc.pdf", "%PDF-1.4\n%PAGES:2\n");
    std::string notImage = dir.write("text.png", "this is no image");
    // A missing file and a file that is no image both fail the second record, named with its
    // number and path.
    for (const std::string& image : {dir / "missing.png", notImage}) {
        frontend::RunOptions options = frontend::reset_options();
        options.pages = "all";
        new_stamp_record(options, frontend::kStampText);
        new_stamp_record(options, frontend::kStampImage);
        options.stamps.back().text = image;
        std::string why;
        EXPECT_FALSE(stamp(pdfPath, options, why));
        EXPECT_EQ(why.rfind("stamp 2 (-mi " + image + ") cannot be drawn: ", 0), 0u) << why;
        // The picture is converted while the file is opened: a file that
        // cannot be opened still names its own failure.
        EXPECT_FALSE(stamp(dir.write("no.pdf", "no PDF"), options, why));
        EXPECT_EQ(why, "not a PDF file");
    }
    // Across all these runs stamp was never reached.
    EXPECT_TRUE(log.stamps.empty());
}

}  // namespace
