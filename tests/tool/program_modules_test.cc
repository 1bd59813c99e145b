// The image kit and the stamping engine live in modules that the program
// loads from its own folder only when a run needs them: the program itself
// links neither ImageMagick nor the reader library, text and line stamps run
// without the image kit, and a file fails with the loader's reason when a
// module it needs cannot be loaded, wherever else a module may lie.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "support/fixtures.h"
#include "support/tool.h"

namespace {

const std::string kModule = "pagestamp-imagekit.so";
const std::string kEngine = "pagestamp-engine.so";
const std::string kBuildFolder = std::string(PAGESTAMP_BIN).substr(0, std::string(PAGESTAMP_BIN).rfind('/') + 1);

// A module that cannot be loaded from beside the program, and what the loader says.
struct BrokenModule {
    const char* name;
    std::string besideProgram;  // the module file's text beside the program; none when empty
    bool inWorkFolder;          // a working module in the current folder and the library path
    const char* reason;         // part of the loader's text
};
const BrokenModule kBrokenModules[] = {
    {"missing", "", false, "No such file or directory"},
    {"not a library", std::string(4096, 'x'), false, "invalid ELF header"},
    {"only in the current folder and the library path", "", true, "No such file or directory"},
};

// A copy of the built program in a folder of its own, with its engine and
// without its image kit.
class ProgramModules : public ::testing::Test {
protected:
    void SetUp() override {
        program = bin.file("pagestamp");
        ASSERT_EQ(0, run_command("cp " + shell_quote(PAGESTAMP_BIN) + " " + shell_quote(kBuildFolder + kEngine) + " " +
                                 shell_quote(bin.path()))
                         .status);
        input = work.file("in.pdf");
        write_fixture_pdf(input, 2);
        image = work.file("logo.png");
        write_test_image(image, 40, 20, "blue");
    }

    // Runs the copy in the work folder, with env ("NAME=value") added when not empty.
    ToolRun run(const std::vector<std::string>& args, const std::string& env = "") {
        std::string command = "cd " + shell_quote(work.path()) + " && ";
        if (!env.empty()) command += "env " + shell_quote(env) + " ";
        command += shell_quote(program);
        for (const std::string& a : args) command += " " + shell_quote(a);
        std::string errFile = work.file("stderr");
        CommandResult r = run_command("{ " + command + " 2>" + shell_quote(errFile) + "; }");
        return {r.status, r.output, read_file(errFile)};
    }

    // Lays the module `file` out as the case has it; the environment to run with.
    std::string breakModule(const std::string& file, const BrokenModule& c) {
        run_command("rm -f " + shell_quote(bin.file(file)) + " " + shell_quote(work.file(file)));
        if (!c.besideProgram.empty()) write_file(bin.file(file), c.besideProgram);
        if (!c.inWorkFolder) return "";
        EXPECT_EQ(0, run_command("cp " + shell_quote(kBuildFolder + file) + " " + shell_quote(work.path())).status);
        return "LD_LIBRARY_PATH=" + work.path();
    }

    TempDir bin;
    TempDir work;
    std::string program, input, image;
};

TEST_F(ProgramModules, TheProgramLoadsNeitherImageMagickNorTheReaderLibraryAtStart) {
    CommandResult libraries = run_command("ldd " + shell_quote(PAGESTAMP_BIN));
    ASSERT_EQ(0, libraries.status) << libraries.output;
    EXPECT_EQ(std::string::npos, libraries.output.find("libMagick")) << libraries.output;
    EXPECT_EQ(std::string::npos, libraries.output.find("libpoppler")) << libraries.output;
    CommandResult module = run_command("ldd " + shell_quote(kBuildFolder + kModule));
    EXPECT_NE(std::string::npos, module.output.find("libMagick++")) << module.output;
    CommandResult engine = run_command("ldd " + shell_quote(kBuildFolder + kEngine));
    EXPECT_NE(std::string::npos, engine.output.find("libpoppler")) << engine.output;
}

TEST_F(ProgramModules, TextAndLineStampsRunWithoutTheModule) {
    std::string output = work.file("out.pdf");
    ToolRun r = run({"-i", input, "-o", output, "-n", "all", "-tt", "NOKIT", "-le", "50"});
    EXPECT_EQ(0, r.status) << r.err;
    EXPECT_EQ("", r.err);
    EXPECT_NE(std::string::npos, page_text(output, 2).find("NOKIT"));
}

TEST_F(ProgramModules, TheModuleBesideTheProgramConvertsImages) {
    ASSERT_EQ(0, run_command("cp " + shell_quote(kBuildFolder + kModule) + " " + shell_quote(bin.path())).status);
    std::string output = work.file("out.pdf");
    ToolRun r = run({"-i", input, "-o", output, "-n", "all", "-mi", image});
    EXPECT_EQ(0, r.status) << r.err;
    EXPECT_EQ(2u, listed_images(output).size());
}

TEST_F(ProgramModules, AnImageStampFailsWhenTheModuleBesideTheProgramCannotBeLoaded) {
    const std::string modulePath = bin.file(kModule);
    for (const BrokenModule& c : kBrokenModules) {
        SCOPED_TRACE(c.name);
        const std::string env = breakModule(kModule, c);
        std::string output = work.file("out.pdf");
        ToolRun r = run({"-i", input, "-o", output, "-n", "all", "-tt", "TEXT", "-mi", image}, env);
        EXPECT_EQ(1, r.status);
        const std::string line = "pagestamp: " + input + ": stamp 2 (-mi " + image +
                                 ") cannot be drawn: the image kit module " + modulePath + " cannot be loaded: ";
        EXPECT_EQ(0u, r.err.find(line)) << r.err;
        EXPECT_NE(std::string::npos, r.err.find(c.reason, line.size())) << r.err;
        EXPECT_EQ(1, std::count(r.err.begin(), r.err.end(), '\n')) << r.err;
        EXPECT_FALSE(file_exists(output));
    }
}

// Without its engine the program fails every file with the loader's reason,
// and leaves nothing behind.
TEST_F(ProgramModules, EveryFileFailsWhenTheEngineBesideTheProgramCannotBeLoaded) {
    const std::string enginePath = bin.file(kEngine);
    const std::string second = work.file("second.pdf");
    write_fixture_pdf(second, 1);
    for (const BrokenModule& c : kBrokenModules) {
        SCOPED_TRACE(c.name);
        const std::string env = breakModule(kEngine, c);
        const std::string out = work.file("out") + "/";
        ToolRun r = run({"-i", input, "-i", second, "-o", out, "-n", "all", "-tt", "TEXT"}, env);
        EXPECT_EQ(1, r.status);
        for (const std::string& file : {input, second}) {
            const std::string line =
                "pagestamp: " + file + ": the stamping engine module " + enginePath + " cannot be loaded: ";
            const size_t at = r.err.find(line);
            ASSERT_NE(std::string::npos, at) << r.err;
            EXPECT_NE(std::string::npos, r.err.find(c.reason, at + line.size())) << r.err;
        }
        EXPECT_EQ(std::string::npos, r.err.find("Done!")) << r.err;
        EXPECT_EQ("", run_command("ls -A " + shell_quote(out)).output);
    }
}

}  // namespace
