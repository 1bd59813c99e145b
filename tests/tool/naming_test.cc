// Where the built tool writes its outputs: beside each input, into one named
// file, or into a folder; and which files a folder input brings in.
#include <gtest/gtest.h>

#include <dirent.h>
#include <fcntl.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <string>
#include <thread>
#include <vector>

#include "support/fixtures.h"
#include "support/tool.h"

namespace {

const char kStamp[] = "NAMINGMARK";

std::vector<std::string> stamp_args(std::vector<std::string> files) {
    files.insert(files.end(), {"-n", "all", "-tt", kStamp});
    return files;
}

bool is_stamped(const std::string& path) { return page_text(path, 1).find(kStamp) != std::string::npos; }

void make_folder(const std::string& path) { ASSERT_EQ(0, mkdir(path.c_str(), 0755)) << path; }

TEST(OutputNames, BesideTheInputWithoutOutputOption) {
    TempDir dir;
    make_folder(dir.file("in"));
    std::string input = dir.file("in/report.v2.pdf");
    write_fixture_pdf(input, 2);
    std::string before = read_file(input);

    ToolRun run = run_pagestamp(stamp_args({"-i", input}));
    ASSERT_EQ(0, run.status) << run.err;
    EXPECT_TRUE(is_stamped(dir.file("in/report.v2_stamped.pdf")));
    EXPECT_EQ(before, read_file(input));
    EXPECT_EQ("", run.err);

    // A relative input name gets its output beside it, in the folder it names.
    ToolRun relative = run_pagestamp(stamp_args({"-i", "in/report.v2.pdf"}), dir.path());
    ASSERT_EQ(0, relative.status) << relative.err;
    EXPECT_TRUE(is_stamped(dir.file("in/report.v2_stamped.pdf")));
    EXPECT_FALSE(file_exists(dir.file("report.v2_stamped.pdf")));
}

TEST(OutputNames, OneInputIntoANamedFileWhoseFoldersAreCreated) {
    TempDir dir;
    std::string input = dir.file("a.pdf");
    write_fixture_pdf(input, 1);
    std::string output = dir.file("new/deeper/Result.PDF");

    ToolRun run = run_pagestamp(stamp_args({"-i", input, "-o", output}));
    ASSERT_EQ(0, run.status) << run.err;
    EXPECT_TRUE(is_stamped(output));
    EXPECT_FALSE(file_exists(dir.file("a_stamped.pdf")));
}

TEST(OutputNames, OneInputIntoAFolderWithOrWithoutTrailingSlash) {
    for (const char* folder : {"out", "out2/"}) {
        TempDir dir;
        std::string input = dir.file("a.pdf");
        write_fixture_pdf(input, 1);
        ToolRun run = run_pagestamp(stamp_args({"-i", input, "-o", dir.file(folder)}));
        ASSERT_EQ(0, run.status) << folder << ": " << run.err;
        std::string name = std::string(folder);
        if (name.back() != '/') name += '/';
        EXPECT_TRUE(is_stamped(dir.file(name + "a.pdf"))) << folder;
    }
}

// An output keeps its input's extension as written, beside the input and in a folder.
TEST(OutputNames, OutputsKeepTheInputsExtension) {
    TempDir dir;
    make_folder(dir.file("in"));
    for (const char* name : {"SCAN.PDF", "mixed.Pdf", "plain.pdf"}) write_fixture_pdf(dir.file("in/") + name, 1);

    ToolRun scanned = run_pagestamp(stamp_args({"-i", dir.file("in"), "-o", dir.file("out")}));
    ASSERT_EQ(0, scanned.status) << scanned.err;
    EXPECT_EQ("SCAN.PDF\nmixed.Pdf\nplain.pdf\n", run_command("ls -A " + shell_quote(dir.file("out"))).output);
    for (const char* name : {"SCAN.PDF", "mixed.Pdf", "plain.pdf"})
        EXPECT_TRUE(is_stamped(dir.file("out/") + name)) << name;

    ToolRun beside = run_pagestamp(stamp_args({"-i", dir.file("in/SCAN.PDF")}));
    ASSERT_EQ(0, beside.status) << beside.err;
    EXPECT_TRUE(is_stamped(dir.file("in/SCAN_stamped.PDF")));
    EXPECT_FALSE(file_exists(dir.file("in/SCAN_stamped.pdf")));
}

// An output folder that cannot be created is named with the system's reason, and
// nothing is stamped.
TEST(OutputNames, OutputFolderThatCannotBeCreatedIsNamed) {
    TempDir dir;
    write_fixture_pdf(dir.file("a.pdf"), 1);
    write_fixture_pdf(dir.file("b.pdf"), 1);
    write_file(dir.file("file.txt"), "in the way");
    make_folder(dir.file("closed"));
    // The test's folder is open to everyone; only its subfolder's mode stops the run.
    ASSERT_EQ(0, chmod(dir.path().c_str(), 0777));
    ASSERT_EQ(0, chmod(dir.file("closed").c_str(), 0555));
    const std::string before = run_command("ls -AR " + shell_quote(dir.path())).output;
    const struct {
        std::string output;
        std::string error;
    } cases[] = {
        {dir.file("file.txt/out"), "cannot create the folder " + dir.file("file.txt") + ": File exists"},
        {dir.file("file.txt/deeper/x.pdf"), "cannot create the folder " + dir.file("file.txt") + ": File exists"},
        {dir.file("closed/out"), "cannot create the folder " + dir.file("closed/out") + ": Permission denied"},
    };
    for (const auto& c : cases) {
        ToolRun run =
            run_pagestamp_unprivileged(stamp_args({"-i", dir.file("a.pdf"), "-i", dir.file("b.pdf"), "-o", c.output}));
        EXPECT_EQ(1, run.status) << c.output;
        EXPECT_EQ("", run.out) << c.output;
        EXPECT_EQ("pagestamp: " + c.error + "\n", run.err);
        EXPECT_EQ(before, run_command("ls -AR " + shell_quote(dir.path())).output) << c.output;
    }
}

// A read-only file named by -o stays as it is, though its folder may be written
// (where a rename could replace it); also when the tests run as root.
TEST(OutputNames, ReadOnlyOutputIsNotReplaced) {
    TempDir dir;
    std::string input = dir.file("a.pdf");
    write_fixture_pdf(input, 1);
    std::string kept = dir.file("kept.pdf");
    write_file(kept, "%PDF-1.4\n% read-only\n");
    ASSERT_EQ(0, chmod(kept.c_str(), 0444));
    ASSERT_EQ(0, chmod(dir.path().c_str(), 0777));
    ToolRun run = run_pagestamp_unprivileged(stamp_args({"-i", input, "-o", kept}));
    EXPECT_EQ(1, run.status);
    EXPECT_EQ("pagestamp: " + input + ": cannot write " + kept + ": Permission denied\n", run.err);
    EXPECT_EQ("%PDF-1.4\n% read-only\n", read_file(kept));
    EXPECT_EQ("a.pdf\nkept.pdf\n", run_command("ls -A " + shell_quote(dir.path())).output);
}

TEST(OutputNames, TwoInputsTakeAPdfNameAsAFolder) {
    TempDir dir;
    write_fixture_pdf(dir.file("a.pdf"), 1);
    write_fixture_pdf(dir.file("b.pdf"), 1);

    ToolRun run =
        run_pagestamp(stamp_args({"-i", dir.file("a.pdf"), "-i", dir.file("b.pdf"), "-o", dir.file("both.pdf")}));
    ASSERT_EQ(0, run.status) << run.err;
    EXPECT_TRUE(is_stamped(dir.file("both.pdf/a.pdf")));
    EXPECT_TRUE(is_stamped(dir.file("both.pdf/b.pdf")));
}

TEST(OutputNames, SameBaseNameFromTwoFoldersIsStampedOnceAndReported) {
    TempDir dir;
    make_folder(dir.file("x"));
    make_folder(dir.file("y"));
    write_fixture_pdf(dir.file("x/same.pdf"), 1);
    write_fixture_pdf(dir.file("y/same.pdf"), 3);

    ToolRun run =
        run_pagestamp(stamp_args({"-i", dir.file("x/same.pdf"), "-i", dir.file("y/same.pdf"), "-o", dir.file("out")}));
    EXPECT_EQ(1, run.status);
    EXPECT_EQ("Stamping...\nStamped 1 file, 1 failed.\n", run.out);
    // The first input's stamped copy stays; the second is named on standard error.
    EXPECT_EQ(1, pdf_page_count(dir.file("out/same.pdf")));
    EXPECT_TRUE(is_stamped(dir.file("out/same.pdf")));
    EXPECT_EQ(0u, run.err.find("pagestamp: " + dir.file("y/same.pdf") + ": ")) << run.err;
    EXPECT_EQ(1, std::count(run.err.begin(), run.err.end(), '\n')) << run.err;
}

TEST(OutputNames, OutputThatWouldOverwriteAnotherInputIsRefused) {
    TempDir dir;
    make_folder(dir.file("x"));
    make_folder(dir.file("y"));
    write_fixture_pdf(dir.file("x/b.pdf"), 1);
    write_fixture_pdf(dir.file("y/b.pdf"), 2);
    std::string other_before = read_file(dir.file("y/b.pdf"));

    // x/b.pdf would go to y/b.pdf, another input; y/b.pdf would be its own
    // output, which only -o naming that file allows: neither is stamped.
    ToolRun run =
        run_pagestamp(stamp_args({"-i", dir.file("x/b.pdf"), "-i", dir.file("y/b.pdf"), "-o", dir.file("y")}));
    EXPECT_EQ(1, run.status);
    EXPECT_EQ("pagestamp: " + dir.file("x/b.pdf") + ": not stamped: its output " + dir.file("y/b.pdf") +
                  " would overwrite the input file " + dir.file("y/b.pdf") + "\n" +
                  "pagestamp: " + dir.file("y/b.pdf") + ": not stamped: its output " + dir.file("y/b.pdf") +
                  " is the input file itself\n",
              run.err);
    EXPECT_EQ(other_before, read_file(dir.file("y/b.pdf")));
    EXPECT_EQ("b.pdf\n", run_command("ls -A " + shell_quote(dir.file("y"))).output);
}

// The output is built under a temporary name beside it: a file that fails
// leaves an output name that is a link, and the file it points to, as they
// were; a file that is stamped replaces the link, not what it points to.
TEST(OutputNames, OutputLinkIsReplacedOnlyByAFinishedFile) {
    TempDir dir;
    std::string input = dir.file("in.pdf");
    write_fixture_pdf(input, 2);
    std::string precious = dir.file("precious.pdf");
    write_file(precious, "someone's own file");
    std::string link = dir.file("out.pdf");
    ASSERT_EQ(0, symlink(precious.c_str(), link.c_str()));

    ToolRun failed = run_pagestamp({"-i", input, "-o", link, "-n", "all", "-tt", kStamp, "-tff", "NoSuchFace Zq"});
    EXPECT_EQ(1, failed.status);
    EXPECT_EQ("someone's own file", read_file(precious));
    struct stat st;
    ASSERT_EQ(0, lstat(link.c_str(), &st));
    EXPECT_TRUE(S_ISLNK(st.st_mode));
    EXPECT_EQ("in.pdf\nout.pdf\nprecious.pdf\n", run_command("ls -A " + shell_quote(dir.path())).output);

    ToolRun stamped = run_pagestamp(stamp_args({"-i", input, "-o", link}));
    EXPECT_EQ(0, stamped.status) << stamped.err;
    EXPECT_EQ("someone's own file", read_file(precious));
    ASSERT_EQ(0, lstat(link.c_str(), &st));
    EXPECT_TRUE(S_ISREG(st.st_mode));
    EXPECT_TRUE(is_stamped(link));
}

// The names in a folder, "." and ".." left out.
std::vector<std::string> folder_names(const std::string& folder) {
    std::vector<std::string> names;
    if (DIR* d = opendir(folder.c_str())) {
        while (dirent* e = readdir(d))
            if (std::string(e->d_name) != "." && std::string(e->d_name) != "..") names.push_back(e->d_name);
        closedir(d);
    }
    return names;
}

bool is_temporary(const std::string& name) { return name.rfind(".pagestamp-", 0) == 0; }

// A temporary name with a second ".pdf" inside: the rewritten copy of an input.
bool is_rewritten_copy(const std::string& name) {
    return is_temporary(name) && name.find(".pdf") != name.rfind(".pdf");
}

// Starts the tool with the ending and crash signals at their defaults (a test
// run may have been started ignoring some) and its output streams discarded.
pid_t start_pagestamp(const std::vector<std::string>& args) {
    std::vector<std::string> words = {PAGESTAMP_BIN};
    words.insert(words.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (std::string& w : words) argv.push_back(w.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    posix_spawnattr_t attr;
    posix_spawnattr_init(&attr);
    sigset_t defaults, none;
    sigemptyset(&defaults);
    sigemptyset(&none);
    for (int sig : {SIGINT, SIGTERM, SIGHUP, SIGABRT, SIGSEGV, SIGBUS}) sigaddset(&defaults, sig);
    posix_spawnattr_setsigdefault(&attr, &defaults);
    posix_spawnattr_setsigmask(&attr, &none);
    posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK);
    pid_t pid = -1;
    if (posix_spawn(&pid, argv[0], &actions, &attr, argv.data(), environ) != 0) pid = -1;
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attr);
    return pid;
}

// Inputs long enough to stamp that a run can be caught at work, made in
// `made`: a plain file of 2000 pages (the update path) and the same with
// object streams (the rewrite path).
struct LongInputs {
    std::string plain, streams;
};

LongInputs long_inputs(const TempDir& made) {
    LongInputs inputs{made.file("plain.pdf"), made.file("streams.pdf")};
    write_fixture_pdf(inputs.plain, 2000);
    qpdf_object_streams(inputs.plain, inputs.streams);
    return inputs;
}

// A folder run ended by a signal while a file is being stamped (its temporary
// file in place; on the rewrite path the rewritten copy as well) removes its
// temporary files and ends by that signal; every output is as it was before
// or a finished stamped file. The signals of a crash (an abort in a library,
// a bad access) are sent here as the test cannot make the tool crash; the
// sanitizer build reports those itself and ends by its own abort.
TEST(OutputNames, AKilledRunLeavesNoTemporaryFile) {
    TempDir made;
    const LongInputs inputs = long_inputs(made);
    const std::string &plain = inputs.plain, &streams = inputs.streams;
    struct Case {
        int sig;
        const std::string* input;
    };
    const Case cases[] = {{SIGTERM, &plain},   {SIGINT, &streams}, {SIGHUP, &plain},
                          {SIGABRT, &streams}, {SIGSEGV, &plain},  {SIGBUS, &streams}};
    const int files = 6;
    for (const Case& c : cases) {
        SCOPED_TRACE(strsignal(c.sig));
        TempDir dir;
        make_folder(dir.file("in"));
        make_folder(dir.file("out"));
        for (int i = 0; i < files; i++) {
            std::string name = "f" + std::to_string(i) + ".pdf";
            ASSERT_EQ(0, run_command("cp " + shell_quote(*c.input) + " " + shell_quote(dir.file("in/" + name))).status);
            write_file(dir.file("out/" + name), "older output");
        }
        pid_t pid = start_pagestamp(stamp_args({"-i", dir.file("in"), "-o", dir.file("out")}));
        ASSERT_GT(pid, 0);
        auto in_place = c.input == &streams ? is_rewritten_copy : is_temporary;
        bool seen = false;
        for (auto until = std::chrono::steady_clock::now() + std::chrono::seconds(30);
             !seen && std::chrono::steady_clock::now() < until;) {
            std::vector<std::string> names = folder_names(dir.file("out"));
            seen = std::any_of(names.begin(), names.end(), in_place);
            if (!seen) std::this_thread::sleep_for(std::chrono::microseconds(200));
        }
        kill(pid, c.sig);
        int status = 0;
        ASSERT_EQ(pid, waitpid(pid, &status, 0));
        ASSERT_TRUE(seen) << "no temporary file was seen";
#if defined(__SANITIZE_ADDRESS__)
        if (c.sig == SIGSEGV || c.sig == SIGBUS)
            EXPECT_TRUE(WIFSIGNALED(status) || (WIFEXITED(status) && WEXITSTATUS(status) != 0)) << status;
        else
#endif
            EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == c.sig) << status;
        std::vector<std::string> left = folder_names(dir.file("out"));
        EXPECT_EQ(size_t(files), left.size());
        for (const std::string& name : left) {
            EXPECT_FALSE(is_temporary(name)) << name;
            std::string output = dir.file("out/" + name);
            if (read_file(output) != "older output") {
                EXPECT_TRUE(is_stamped(output)) << name;
            }
        }
    }
}

TEST(FolderInputs, EveryPdfOfTheFolderButNoSubfolder) {
    TempDir dir;
    make_folder(dir.file("in"));
    make_folder(dir.file("in/sub"));
    make_folder(dir.file("in/folder.pdf"));
    write_fixture_pdf(dir.file("in/b.pdf"), 1);
    write_fixture_pdf(dir.file("in/a.pdf"), 1);
    write_fixture_pdf(dir.file("in/Upper.PDF"), 1);
    write_fixture_pdf(dir.file("in/sub/deep.pdf"), 1);
    write_fixture_pdf(dir.file("in/not-a-pdf.txt"), 1);

    ToolRun run = run_pagestamp(stamp_args({"-i", dir.file("in"), "-o", dir.file("out")}));
    ASSERT_EQ(0, run.status) << run.err;
    EXPECT_EQ("Stamping...\nDone!\n", run.out);
    EXPECT_TRUE(is_stamped(dir.file("out/a.pdf")));
    EXPECT_TRUE(is_stamped(dir.file("out/b.pdf")));
    EXPECT_TRUE(is_stamped(dir.file("out/Upper.PDF")));
    EXPECT_FALSE(file_exists(dir.file("out/deep.pdf")));
    EXPECT_FALSE(file_exists(dir.file("out/not-a-pdf.pdf")));
    EXPECT_FALSE(file_exists(dir.file("out/folder.pdf")));
    EXPECT_FALSE(file_exists(dir.file("in/sub/deep_stamped.pdf")));
}

// A run killed outright (SIGKILL) leaves its hidden work file beside the
// output, and on the rewrite path the rewritten copy beside that; another run
// may be writing them at the same moment. A later run over the folder takes
// neither for an input, but a file of the user's with a like name it does.
TEST(FolderInputs, TheToolsOwnWorkFilesAreNoInputs) {
    TempDir made;
    const LongInputs inputs = long_inputs(made);
    const std::string &plain = inputs.plain, &streams = inputs.streams;
    for (const std::string* input : {&plain, &streams}) {
        SCOPED_TRACE(*input);
        TempDir dir;
        make_folder(dir.file("in"));
        ASSERT_EQ(0, run_command("cp " + shell_quote(*input) + " " + shell_quote(dir.file("in/a.pdf"))).status);
        pid_t pid = start_pagestamp(stamp_args({"-i", dir.file("in")}));
        ASSERT_GT(pid, 0);
        auto in_place = input == &streams ? is_rewritten_copy : is_temporary;
        std::vector<std::string> left;
        for (auto until = std::chrono::steady_clock::now() + std::chrono::seconds(30);
             std::none_of(left.begin(), left.end(), in_place) && std::chrono::steady_clock::now() < until;) {
            left = folder_names(dir.file("in"));
            std::this_thread::sleep_for(std::chrono::microseconds(200));
        }
        kill(pid, SIGKILL);
        int status = 0;
        ASSERT_EQ(pid, waitpid(pid, &status, 0));
        left = folder_names(dir.file("in"));
        ASSERT_EQ(input == &streams ? 2 : 1, std::count_if(left.begin(), left.end(), is_temporary))
            << "the killed run left no work file behind";
        write_fixture_pdf(dir.file("in/.pagestamp-notes.pdf"), 1);

        ToolRun run = run_pagestamp(stamp_args({"-i", dir.file("in")}));
        EXPECT_EQ(0, run.status) << run.err;
        EXPECT_EQ("", run.err);
        EXPECT_TRUE(is_stamped(dir.file("in/a_stamped.pdf")));
        EXPECT_TRUE(is_stamped(dir.file("in/.pagestamp-notes_stamped.pdf")));
        std::vector<std::string> after = folder_names(dir.file("in"));
        EXPECT_EQ(left.size() + 3, after.size());
    }
}

TEST(FolderInputs, FilesAreTakenInNameOrder) {
    // Damaged files fail one by one, so standard error shows the order of the run.
    TempDir dir;
    make_folder(dir.file("in"));
    for (const char* name : {"m.pdf", "c.pdf", "x.pdf", "a.pdf"}) write_file(dir.file("in/") + name, "not a PDF");

    ToolRun run = run_pagestamp(stamp_args({"-i", dir.file("in")}));
    EXPECT_EQ(1, run.status);
    std::vector<size_t> at;
    for (const char* name : {"a.pdf", "c.pdf", "m.pdf", "x.pdf"}) {
        at.push_back(run.err.find("in/" + std::string(name) + ": "));
        EXPECT_NE(std::string::npos, at.back()) << name << "\n" << run.err;
    }
    EXPECT_TRUE(std::is_sorted(at.begin(), at.end())) << run.err;
    for (const char* name : {"a", "c", "m", "x"})
        EXPECT_FALSE(file_exists(dir.file("in/") + name + "_stamped.pdf")) << name;
}

}  // namespace
