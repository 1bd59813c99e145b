// What the built tool tells its user: the console texts on standard output,
// one line per failed file on standard error, the exit status and the help text.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/fixtures.h"
#include "support/tool.h"

namespace {

const std::string kRunTexts = "Stamping...\nDone!\n";
const std::string kNoInput = "\nNo supported file input.\n";

std::string help_text() { return read_file(std::string(PAGESTAMP_SOURCE_DIR) + "/frontend/Command line.txt"); }

TEST(Console, SuccessfulRunPrintsTheTwoTextsAndNothingElse) {
    TempDir dir;
    write_fixture_pdf(dir.file("a.pdf"), 1);
    write_fixture_pdf(dir.file("b.pdf"), 2);
    ToolRun run = run_pagestamp({"-i", dir.file("a.pdf"), "-i", dir.file("b.pdf"), "-n", "all", "-tt", "X"});
    EXPECT_EQ(0, run.status);
    EXPECT_EQ(kRunTexts, run.out);
    EXPECT_EQ("", run.err);
}

TEST(Console, NoSupportedInput) {
    TempDir dir;
    write_file(dir.file("notes.txt"), "text");
    const std::vector<std::vector<std::string>> cases = {
        {"-i", dir.file("missing.pdf"), "-n", "all"},
        {"-i", dir.file("notes.txt")},
        {"-n", "all", "-tt", "no input option"},
        {"-I", dir.file("a.pdf")},  // option names are case-sensitive
    };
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
    write_file(dir.file("a-broken.pdf"), "%PDF-1.4\nthis is not a PDF file\n");
    write_fixture_pdf(dir.file("b-good.pdf"), 1);
    std::string broken_before = read_file(dir.file("a-broken.pdf"));

    ToolRun run =
        run_pagestamp({"-i", dir.file("a-broken.pdf"), "-i", dir.file("b-good.pdf"), "-n", "all", "-tt", "GOODMARK"});
    EXPECT_EQ(1, run.status);
    EXPECT_EQ(kRunTexts, run.out);
    std::string prefix = "pagestamp: " + dir.file("a-broken.pdf") + ": ";
    EXPECT_EQ(0u, run.err.find(prefix)) << run.err;
    EXPECT_GT(run.err.size(), prefix.size() + 1) << "no reason given: " << run.err;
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
    ToolRun asked = run_pagestamp({"-h", "-i", dir.file("a.pdf"), "-n", "all", "-tt", "X"});
    EXPECT_EQ(0, asked.status) << asked.err;
    EXPECT_EQ(help + kRunTexts, asked.out);
    // The help text names every option the tool reads.
    for (const char* option :
         {"-i ",  "-o ",  "-n ",  "-w ", "-tt ", "-tfs ", "-tfc ", "-tff ", "-tfo", "-ta ", "-mi ", "-ms ",
          "-le ", "-lc ", "-lw ", "-tp", "-tr",  "-tx",   "-ty",   "-tl",   "-tcw", "-tcg", "-mcw", "-mcg"})
        EXPECT_NE(std::string::npos, help.find(option)) << option;
}

TEST(Console, UnknownOptionsAndStrayWordsAreIgnored) {
    TempDir dir;
    write_fixture_pdf(dir.file("a.pdf"), 1);
    ToolRun run = run_pagestamp(
        {"stray", "-zz", "value", "-i", dir.file("a.pdf"), "-n", "all", "-tt", "KEPTMARK", "-tq", "9", "more"});
    EXPECT_EQ(0, run.status) << run.err;
    EXPECT_EQ(kRunTexts, run.out);
    EXPECT_NE(std::string::npos, page_text(dir.file("a_stamped.pdf"), 1).find("KEPTMARK"));
    EXPECT_EQ(run.err, "pagestamp: stray argument \"stray\" ignored (not the value of an option)\n"
                       "pagestamp: unknown option -zz ignored\n"
                       "pagestamp: the argument after the unknown option -zz ignored\n"
                       "pagestamp: unknown option -tq ignored\n"
                       "pagestamp: the argument after the unknown option -tq ignored\n"
                       "pagestamp: stray argument \"more\" ignored (not the value of an option)\n");
}

TEST(Console, PathsAndTextsWithBlanks) {
    TempDir dir;
    write_fixture_pdf(dir.file("my report.pdf"), 1);
    ToolRun run = run_pagestamp(
        {"-i", dir.file("my report.pdf"), "-o", dir.file("out dir/final copy.pdf"), "-n", "all", "-tt", "two words"});
    ASSERT_EQ(0, run.status) << run.err;
    EXPECT_NE(std::string::npos, page_text(dir.file("out dir/final copy.pdf"), 1).find("two words"));
}

TEST(Console, OverLongValuesAndCommandLinesAreRefusedNotCut) {
    TempDir dir;
    write_fixture_pdf(dir.file("a.pdf"), 1);
    std::vector<std::string> many = {"-i", dir.file("a.pdf"), "-o", dir.file("many.pdf"), "-n", "all"};
    for (int i = 0; i < 120; i++) many.insert(many.end(), {"-tt", "abcdefgh"});
    const std::vector<std::vector<std::string>> cases = {
        {"-i", dir.file("a.pdf"), "-o", dir.file(std::string(300, 'o') + ".pdf"), "-n", "all", "-tt", "X"},
        {"-i", dir.file("a.pdf"), "-o", dir.file("text.pdf"), "-n", "all", "-tt", std::string(300, 't')},
        many,
    };
    for (const auto& args : cases) {
        ToolRun run = run_pagestamp(args);
        EXPECT_EQ(1, run.status);
        EXPECT_EQ(0u, run.err.find("pagestamp: ")) << run.err;
        // Nothing was written, under a shortened name or otherwise.
        EXPECT_EQ("a.pdf\n", run_command("ls -A " + shell_quote(dir.path())).output);
    }
}

// "cmake --install" puts the program and its help file under the prefix, where
// the installed program finds the help from any folder.
TEST(Console, InstalledProgramFindsItsHelpFile) {
    TempDir prefix;
    std::string build = std::string(PAGESTAMP_BIN).substr(0, std::string(PAGESTAMP_BIN).rfind('/'));
    CommandResult installed =
        run_command("cmake --install " + shell_quote(build) + " --prefix " + shell_quote(prefix.path()));
    ASSERT_EQ(0, installed.status) << installed.output;
    CommandResult help = run_command("cd / && " + shell_quote(prefix.file("bin/pagestamp")) + " -h");
    EXPECT_EQ(0, help.status);
    EXPECT_EQ(help_text(), help.output);
}

}  // namespace
