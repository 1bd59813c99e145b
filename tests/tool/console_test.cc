// What the built tool tells its user: the console texts on standard output,
// one line per failed file on standard error, the exit status and the help text.
#include <gtest/gtest.h>

#include <algorithm>
#include <regex>
#include <string>
#include <vector>

#include "support/fixtures.h"
#include "support/tool.h"

namespace {

// The standard output of a run in which every file was stamped.
const std::string kRunTexts = "Stamping...\nDone!\n";
// Printed on standard output when no input could be used, beginning with an empty line.
const std::string kNoInput = "\nNo supported file input.\n";
// Follows the line that names the reason, on standard error, in every refused command.
const std::string kUsage = "Usage: pagestamp -i <input> [-i <input> ...] [-o <output>] -n <pages> [stamp options ...]; "
                           "pagestamp -h shows every option.\n";

// -R lists subfolders too, so an output folder written anywhere under dir changes the listing.
std::string listing(const TempDir& dir) { return run_command("ls -AR " + shell_quote(dir.path())).output; }

// The help file as it lies in the source tree; the help output is compared with it byte for byte.
std::string help_text() { return read_file(std::string(PAGESTAMP_SOURCE_DIR) + "/frontend/Command line.txt"); }

TEST(Console, SuccessfulRunPrintsTheTwoTextsAndNothingElse) {
    TempDir dir;
    write_fixture_pdf(dir.file("a.pdf"), 1);
    write_fixture_pdf(dir.file("b.pdf"), 2);
    // Without -o the outputs go beside their inputs, as the _stamped names in the next tests show.
    ToolRun run = run_pagestamp({"-i", dir.file("a.pdf"), "-i", dir.file("b.pdf"), "-n", "all", "-tt", "X"});
    EXPECT_EQ(0, run.status);
    EXPECT_EQ(kRunTexts, run.out);
    EXPECT_EQ("", run.err);
}

TEST(Console, NoSupportedInput) {
    TempDir dir;
    write_file(dir.file("notes.txt"), "text");
    // The cases give a missing file, a text file with no -n, and no -i at all; args[1] names each
    // case in failure messages.
    const std::vector<std::vector<std::string>> cases = {
        {"-i", dir.file("missing.pdf"), "-n", "all"},
        {"-i", dir.file("notes.txt")},
        {"-n", "all", "-tt", "no input option"},
    };
    // a.pdf is written but named by no case, so the missing a_stamped.pdf shows that no run picked
    // up a file it was not given.
    write_fixture_pdf(dir.file("a.pdf"), 1);
    for (const auto& args : cases) {
        ToolRun run = run_pagestamp(args);
        EXPECT_EQ(1, run.status) << args[1];
        EXPECT_EQ(kNoInput, run.out) << args[1];
    }
    EXPECT_FALSE(file_exists(dir.file("a_stamped.pdf")));
}

TEST(Console, FailedFileIsNamedOnStandardErrorAndTheRunGoesOn) {
    TempDir dir;
    // A PDF header followed by text that holds no PDF objects.
    write_file(dir.file("a-broken.pdf"), "%PDF-1.4\nthis is not a PDF file\n");
    write_fixture_pdf(dir.file("b-good.pdf"), 1);
    // Kept so the test can show that the failed input is left as it was.
    std::string broken_before = read_file(dir.file("a-broken.pdf"));

    ToolRun run =
        run_pagestamp({"-i", dir.file("a-broken.pdf"), "-i", dir.file("b-good.pdf"), "-n", "all", "-tt", "GOODMARK"});
    EXPECT_EQ(1, run.status);
    EXPECT_EQ("Stamping...\nStamped 1 file, 1 failed.\n", run.out);
    std::string prefix = "pagestamp: " + dir.file("a-broken.pdf") + ": ";
    // Position 0 means standard error starts with the program name and the failed path.
    EXPECT_EQ(0u, run.err.find(prefix)) << run.err;
    // The +1 allows for the newline, so at least one character of reason must follow the prefix.
    EXPECT_GT(run.err.size(), prefix.size() + 1) << "no reason given: " << run.err;
    // A single newline, at the end, makes the failure exactly one line.
    EXPECT_EQ(1, std::count(run.err.begin(), run.err.end(), '\n')) << run.err;
    EXPECT_EQ('\n', run.err.back());
    EXPECT_FALSE(file_exists(dir.file("a-broken_stamped.pdf")));
    EXPECT_EQ(broken_before, read_file(dir.file("a-broken.pdf")));
    EXPECT_NE(std::string::npos, page_text(dir.file("b-good_stamped.pdf"), 1).find("GOODMARK"));
}

TEST(Console, HelpTextForHelpOptionsAndForAnEmptyCommandLine) {
    std::string help = help_text();
    ASSERT_FALSE(help.empty());
    for (const std::vector<std::string>& args :
         {std::vector<std::string>{}, {"-?"}, {"-h"}, {"--help"}, {"-?", "-n", "all"}}) {
        ToolRun run = run_pagestamp(args);
        EXPECT_EQ(0, run.status) << args.size();
        EXPECT_EQ(help, run.out) << "the help alone is a whole run, with no \"No supported file input.\"";
        EXPECT_EQ("", run.err);
    }
    // With an input the run goes on after the help.
    TempDir dir;
    write_fixture_pdf(dir.file("a.pdf"), 1);
    // With an input after -h, the help comes first and the stamping run follows.
    ToolRun asked = run_pagestamp({"-h", "-i", dir.file("a.pdf"), "-n", "all", "-tt", "X"});
    EXPECT_EQ(0, asked.status) << asked.err;
    EXPECT_EQ(help + kRunTexts, asked.out);
    // The help text names every option the tool reads.
    for (const char* option :
         {"-i ",  "-o ",  "-n ",  "-w ", "-tt ", "-tfs ", "-tfc ", "-tff ", "-tfo", "-ta ", "-mi ", "-ms ",
          "-le ", "-lc ", "-lw ", "-tp", "-tr",  "-tx",   "-ty",   "-tl",   "-tcw", "-tcg", "-mcw", "-mcg"})
        EXPECT_NE(std::string::npos, help.find(option)) << option;
}

// A misspelt option, an option glued to its value, a stray word (an unquoted *.pdf
// after one -i gives them) or an unknown page selection refuses the whole command: one line naming the word, the
// usage, exit status 2, and not a file or folder written.
TEST(Console, UnknownWordsRefuseTheWholeCommand) {
    TempDir dir;
    // Three inputs, so a stray second or third path can be tested after one -i.
    for (const char* name : {"a.pdf", "b.pdf", "c.pdf"}) write_fixture_pdf(dir.file(name), 1);
    // Every refused case must leave the listing exactly as it was here.
    const std::string before = listing(dir);
    // out is never created, so any case that wrote its output would change the listing.
    const std::string out = dir.file("out");
    const struct {
        std::vector<std::string> args;
        std::string error;
    } cases[] = {
        {{"-i", dir.file("a.pdf"), "-o", out, "-n", "all", "-tt", "X", "-tfz", "30"},
         "pagestamp: unknown option -tfz\n"},
        {{"-i", dir.file("a.pdf"), "--output", out, "-n", "all"}, "pagestamp: unknown option --output\n"},
        {{"-I", dir.file("a.pdf"), "-n", "all"}, "pagestamp: unknown option -I\n"},  // names are case-sensitive
        {{"-i", dir.file("a.pdf"), dir.file("b.pdf"), dir.file("c.pdf"), "-o", out, "-n", "all"},
         "pagestamp: unexpected argument \"" + dir.file("b.pdf") +
             "\": each input needs its own -i, or give their folder with -i\n"},
        {{"-i", dir.file("a.pdf"), "-o" + out, "-n", "all", "-tt", "X"},
         "pagestamp: -o is glued to other text; its value must be the next argument\n"},
        {{"-i", dir.file("a.pdf"), "-o", out, "-n", "all", "-tt", "X", "-tfs30"},
         "pagestamp: -tfs is glued to other text; its value must be the next argument\n"},
        {{"-i", dir.file("a.pdf"), "-o", out, "-n", "all", "-tt", "X", "more"},
         "pagestamp: unexpected argument \"more\": neither an option nor the value of one\n"},
        {{"-i", dir.file("a.pdf"), "-o", out, "-n", "alll", "-tt", "X"},
         "pagestamp: unknown page selection -n \"alll\": give first, last, even, odd, all, or page numbers such as "
         "1,3-5,8-\n"},
        // An option at the end of the line has no value; without it the output would go elsewhere.
        {{"-i", dir.file("a.pdf"), "-n", "all", "-tt", "X", "-o"},
         "pagestamp: -o has no value; its value must be the next argument\n"},
        {{"-i", dir.file("a.pdf"), "-o", out, "-n", "all", "-tt"},
         "pagestamp: -tt has no value; its value must be the next argument\n"},
        {{"-i", dir.file("a.pdf"), "-o", out, "-n", "all", "-le"},
         "pagestamp: -le has no value; its value must be the next argument\n"},
        {{"-i", dir.file("a.pdf"), "-o", out, "-n", "all", "-tt", "X", "-tff"},
         "pagestamp: -tff has no value; its value must be the next argument\n"},
        {{"-i", dir.file("a.pdf"), "-o", out, "-n", "all", "-tt", "X", "-w"},
         "pagestamp: -w has no value; its value must be the next argument\n"},
        {{"-o", out, "-n", "all", "-tt", "X", "-i"},
         "pagestamp: -i has no value; its value must be the next argument\n"},
        // Longer than the limits: refused, not cut.
        {{"-i", dir.file("a.pdf"), "-o", out, "-n", "all", "-tt", std::string(300, 't')},
         "pagestamp: the value of option -tt is longer than 255 characters\n"},
    };
    for (const auto& c : cases) {
        ToolRun run = run_pagestamp(c.args);
        // Refusals exit with 2, print nothing on standard output and put exactly the reason and
        // the usage on standard error.
        EXPECT_EQ(2, run.status) << c.error;
        EXPECT_EQ("", run.out) << c.error;
        EXPECT_EQ(c.error + kUsage, run.err);
        EXPECT_EQ(before, listing(dir)) << c.error;
    }
}

// A run ends with "Done!" only when everything was done; otherwise with how many
// files were stamped and how many failed, each failure named on standard error.
TEST(Console, RunThatFailedEndsWithWhatHappened) {
    TempDir dir;
    write_fixture_pdf(dir.file("good.pdf"), 1);
    // bad1 has a PDF header and bad2 none; missing.pdf is never created, so it fails as a third
    // kind.
    write_file(dir.file("bad1.pdf"), "%PDF-1.4\nnot a PDF\n");
    write_file(dir.file("bad2.pdf"), "not a PDF either\n");
    const struct {
        std::vector<std::string> inputs;
        std::string out;
        long errors;
    } cases[] = {
        {{"bad1.pdf", "bad2.pdf"}, "Stamping...\nStamped 0 files, 2 failed.\n", 2},
        {{"bad1.pdf", "good.pdf", "missing.pdf"}, "Stamping...\nStamped 1 file, 2 failed.\n", 2},
        {{"good.pdf", "good.pdf"}, "Stamping...\nDone!\n", 0},
    };
    for (const auto& c : cases) {
        std::vector<std::string> args;
        for (const std::string& input : c.inputs) args.insert(args.end(), {"-i", dir.file(input)});
        args.insert(args.end(), {"-o", dir.file("out"), "-n", "all", "-tt", "X"});
        ToolRun run = run_pagestamp(args);
        // The status is 0 only when no file failed, and 1 otherwise.
        EXPECT_EQ(c.errors == 0 ? 0 : 1, run.status) << c.out;
        EXPECT_EQ(c.out, run.out);
        // Each failed file gives one line on standard error, so the newlines count the failures.
        EXPECT_EQ(c.errors, std::count(run.err.begin(), run.err.end(), '\n')) << run.err;
    }
    // All three runs write into the same out folder, and good.pdf is its only file: failed inputs
    // leave nothing there, and both runs of good.pdf write that one name.
    EXPECT_EQ("good.pdf\n", run_command("ls -A " + shell_quote(dir.file("out"))).output);
}

TEST(Console, PathsAndTextsWithBlanks) {
    TempDir dir;
    write_fixture_pdf(dir.file("my report.pdf"), 1);
    // "out dir" does not exist before the run, so the run has to create that folder.
    ToolRun run = run_pagestamp(
        {"-i", dir.file("my report.pdf"), "-o", dir.file("out dir/final copy.pdf"), "-n", "all", "-tt", "two words"});
    ASSERT_EQ(0, run.status) << run.err;
    EXPECT_NE(std::string::npos, page_text(dir.file("out dir/final copy.pdf"), 1).find("two words"));
}

// Values and command lines longer than the limits refuse the command as the help
// says: the reason and the usage, exit status 2, nothing written under a
// shortened name or otherwise.
TEST(Console, OverLongValuesAndCommandLinesAreRefusedNotCut) {
    TempDir dir;
    write_fixture_pdf(dir.file("a.pdf"), 1);
    std::vector<std::string> many = {"-i", dir.file("a.pdf"), "-o", dir.file("many.pdf"), "-n", "all"};
    // Each "-tt abcdefgh" pair adds about 13 characters with its blanks, some 1560 for 120 pairs,
    // well past 1023, while every single value stays short.
    for (int i = 0; i < 120; i++) many.insert(many.end(), {"-tt", "abcdefgh"});
    const struct {
        std::vector<std::string> args;
        std::string error;
    } cases[] = {
        {{"-i", dir.file("a.pdf"), "-o", dir.file(std::string(300, 'o') + ".pdf"), "-n", "all", "-tt", "X"},
         "pagestamp: the value of option -o is longer than 255 characters\n"},
        {{"-i", dir.file("a.pdf"), "-o", dir.file("text.pdf"), "-n", "all", "-tt", std::string(300, 't')},
         "pagestamp: the value of option -tt is longer than 255 characters\n"},
        {many, "pagestamp: the command line is longer than 1023 characters\n"},
    };
    for (const auto& c : cases) {
        ToolRun run = run_pagestamp(c.args);
        EXPECT_EQ(2, run.status) << c.error;
        EXPECT_EQ("", run.out);
        EXPECT_EQ(c.error + kUsage, run.err);
        // Only a.pdf may remain, so neither a shortened name nor any other output was written.
        EXPECT_EQ("a.pdf\n", run_command("ls -A " + shell_quote(dir.path())).output);
    }
}

// --version names the program and its version, as the build's project gives it,
// and stamps nothing.
TEST(Console, VersionIsPrinted) {
    std::string cmake = read_file(std::string(PAGESTAMP_SOURCE_DIR) + "/CMakeLists.txt");
    std::smatch version;
    // The expected version is read from the project() line of the top-level CMakeLists.txt.
    ASSERT_TRUE(std::regex_search(cmake, version, std::regex("project\\(pagestamp VERSION ([0-9.]+)")));
    TempDir dir;
    write_fixture_pdf(dir.file("a.pdf"), 1);
    for (const std::vector<std::string>& args :
         {std::vector<std::string>{"--version"}, {"--version", "-i", dir.file("a.pdf"), "-n", "all", "-tt", "X"}}) {
        ToolRun run = run_pagestamp(args);
        EXPECT_EQ(0, run.status);
        EXPECT_EQ("pagestamp " + version[1].str() + "\n", run.out);
        EXPECT_EQ("", run.err);
    }
    EXPECT_EQ("a.pdf\n", run_command("ls -A " + shell_quote(dir.path())).output);
}

// "cmake --install" puts the program alone in bin, its help file in
// share/pagestamp and its image kit in lib/pagestamp, where the installed
// program finds them from any folder.
TEST(Console, InstalledProgramFindsItsOwnFiles) {
    TempDir prefix;
    // The build folder is the program's folder, without its trailing slash.
    std::string build = std::string(PAGESTAMP_BIN).substr(0, std::string(PAGESTAMP_BIN).rfind('/'));
    CommandResult installed =
        run_command("cmake --install " + shell_quote(build) + " --prefix " + shell_quote(prefix.path()));
    ASSERT_EQ(0, installed.status) << installed.output;
    EXPECT_EQ("bin/pagestamp\nlib/pagestamp/pagestamp-imagekit.so\nshare/pagestamp/Command line.txt\n",
              run_command("cd " + shell_quote(prefix.path()) + " && find . -type f | cut -c3- | sort").output);
    std::string program = shell_quote(prefix.file("bin/pagestamp"));
    // Running from / means the installed program cannot find its help file relative to the current
    // folder.
    CommandResult help = run_command("cd / && " + program + " -h");
    EXPECT_EQ(0, help.status);
    EXPECT_EQ(help_text(), help.output);

    TempDir dir;
    write_fixture_pdf(dir.file("a.pdf"), 1);
    write_test_image(dir.file("logo.png"), 40, 30, "red");
    // 2>&1 joins standard error into the output, so any message at all breaks the match with
    // kRunTexts.
    CommandResult stamped = run_command("cd / && " + program + " -i " + shell_quote(dir.file("a.pdf")) + " -o " +
                                        shell_quote(dir.file("out.pdf")) + " -n all -mi " +
                                        shell_quote(dir.file("logo.png")) + " -mp 1 -ml 1 2>&1");
    EXPECT_EQ(0, stamped.status) << stamped.output;
    EXPECT_EQ(kRunTexts, stamped.output);
    std::vector<ListedImage> images = listed_images(dir.file("out.pdf"));
    ASSERT_EQ(1u, images.size());
    // The width of 40 shows that the listed image is the red logo written above.
    EXPECT_EQ(40, images[0].width);
}

}  // namespace
