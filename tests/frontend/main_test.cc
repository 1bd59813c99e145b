/*
 * Runs the built program through the shell and checks its exit status, standard output and
 * standard error. run_program sends output and errors to files in a scratch folder and reads them
 * back once the child has ended. The tests cover the help text, arguments holding blanks, and an
 * empty input argument.
 */
#include <gtest/gtest.h>

#include <sys/wait.h>

#include <cstdlib>

#include "platform/scratch_folder.h"

namespace {

struct Outcome {
    // The child's exit code, or -1 when it did not exit normally.
    int status;
    std::string out;
    std::string errors;
};

// Runs the built program with the arguments, each quoted for the shell.
Outcome run_program(const ScratchFolder& dir, const std::vector<std::string>& arguments) {
    std::string command = "'" + std::string(PAGESTAMP_BIN) + "'";
    for (const std::string& argument : arguments) command += " '" + argument + "'";
    command += " >'" + dir / "out.txt" + "' 2>'" + dir / "err.txt" + "'";
    // std::system returns a wait status, so the exit code is taken out with WEXITSTATUS.
    int raw = std::system(command.c_str());
    return {WIFEXITED(raw) ? WEXITSTATUS(raw) : -1, read_whole_file(dir / "out.txt"), read_whole_file(dir / "err.txt")};
}

TEST(Program, EmptyCommandLinePrintsTheHelpFile) {
    ScratchFolder dir;
    Outcome r = run_program(dir, {});
    EXPECT_EQ(r.status, 0);
    std::string help = read_whole_file(std::string(PAGESTAMP_SOURCE_DIR) + "/frontend/Command line.txt");
    EXPECT_EQ(r.out, help);
}

TEST(Program, ArgumentsWithBlanksStayOneValue) {
    ScratchFolder work;
    // The output files go into a separate folder, so the scanned folder holds only the one input.
    ScratchFolder dir;
    std::string folder = dir / "my scans";
    std::string input = dir.write("my scans/not really.pdf", "plain text, not a PDF");
    Outcome r = run_program(work, {"-i", folder, "-n", "all", "-tt", "two words"});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "Stamping...\nStamped 0 files, 1 failed.\n");
    // rfind with position 0 checks that the errors begin with the program name and the input path.
    EXPECT_EQ(r.errors.rfind("pagestamp: " + input + ": ", 0), 0u) << r.errors;
    // A failed file is left unchanged, and no stamped copy is written beside it.
    EXPECT_EQ(read_whole_file(input), "plain text, not a PDF");
    EXPECT_FALSE(platform::file_exists(dir / "my scans/not really_stamped.pdf"));
}

TEST(Program, EmptyArgumentAndNoInput) {
    ScratchFolder dir;
    Outcome r = run_program(dir, {"-i", ""});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "\nNo supported file input.\n");
    EXPECT_EQ(r.errors, "pagestamp: -i \"\" names no file or folder\n");
}

// The shell leaves "-?" as it is when no file name matches it; quoted, it always does.
TEST(Program, HelpOptionsPrintTheHelpFileAndSucceed) {
    ScratchFolder dir;
    std::string help = read_whole_file(std::string(PAGESTAMP_SOURCE_DIR) + "/frontend/Command line.txt");
    for (const char* option : {"-?", "-h", "--help"}) {
        Outcome r = run_program(dir, {option});
        EXPECT_EQ(r.status, 0) << option;
        EXPECT_EQ(r.out, help) << option;
        EXPECT_EQ(r.errors, "") << option;
    }
}

}  // namespace
