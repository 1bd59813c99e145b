// The image kit lives in a module that the program loads from its own folder
// only when an image stamp needs it: the program itself does not link
// ImageMagick, text and line stamps run without the module, and an image stamp
// fails the file with the loader's reason when the module cannot be loaded,
// wherever else a module may lie.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "support/fixtures.h"
#include "support/tool.h"

namespace {

const std::string kModule = "pagestamp-imagekit.so";
const std::string kBuildFolder = std::string(PAGESTAMP_BIN).substr(0, std::string(PAGESTAMP_BIN).rfind('/') + 1);

// A copy of the built program alone in a folder of its own.
class ImageKitModule : public ::testing::Test {
protected:
    void SetUp() override {
        program = bin.file("pagestamp");
        ASSERT_EQ(0, run_command("cp " + shell_quote(PAGESTAMP_BIN) + " " + shell_quote(program)).status);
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

    TempDir bin;
    TempDir work;
    std::string program, input, image;
};

TEST_F(ImageKitModule, TheProgramDoesNotLoadImageMagickAtStart) {
    CommandResult libraries = run_command("ldd " + shell_quote(PAGESTAMP_BIN));
    ASSERT_EQ(0, libraries.status) << libraries.output;
    EXPECT_EQ(std::string::npos, libraries.output.find("libMagick")) << libraries.output;
    CommandResult module = run_command("ldd " + shell_quote(kBuildFolder + kModule));
    EXPECT_NE(std::string::npos, module.output.find("libMagick++")) << module.output;
}

TEST_F(ImageKitModule, TextAndLineStampsRunWithoutTheModule) {
    std::string output = work.file("out.pdf");
    ToolRun r = run({"-i", input, "-o", output, "-n", "all", "-tt", "NOKIT", "-le", "50"});
    EXPECT_EQ(0, r.status) << r.err;
    EXPECT_EQ("", r.err);
    EXPECT_NE(std::string::npos, page_text(output, 2).find("NOKIT"));
}

TEST_F(ImageKitModule, TheModuleBesideTheProgramConvertsImages) {
    ASSERT_EQ(0, run_command("cp " + shell_quote(kBuildFolder + kModule) + " " + shell_quote(bin.path())).status);
    std::string output = work.file("out.pdf");
    ToolRun r = run({"-i", input, "-o", output, "-n", "all", "-mi", image});
    EXPECT_EQ(0, r.status) << r.err;
    EXPECT_EQ(2u, listed_images(output).size());
}

TEST_F(ImageKitModule, AnImageStampFailsWhenTheModuleBesideTheProgramCannotBeLoaded) {
    struct Case {
        const char* name;
        std::string besideProgram;  // the module file's text beside the program; none when empty
        bool moduleInWorkFolder;    // a working module in the current folder and the library path
        const char* reason;         // part of the loader's text
    };
    const Case cases[] = {
        {"missing", "", false, "No such file or directory"},
        {"not a library", std::string(4096, 'x'), false, "invalid ELF header"},
        {"only in the current folder and the library path", "", true, "No such file or directory"},
    };
    const std::string modulePath = bin.file(kModule);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        run_command("rm -f " + shell_quote(modulePath) + " " + shell_quote(work.file(kModule)));
        if (!c.besideProgram.empty()) write_file(modulePath, c.besideProgram);
        if (c.moduleInWorkFolder) {
            std::string copy = "cp " + shell_quote(kBuildFolder + kModule) + " " + shell_quote(work.path());
            ASSERT_EQ(0, run_command(copy).status);
        }
        std::string output = work.file("out.pdf");
        ToolRun r = run({"-i", input, "-o", output, "-n", "all", "-tt", "TEXT", "-mi", image},
                        c.moduleInWorkFolder ? "LD_LIBRARY_PATH=" + work.path() : "");
        EXPECT_EQ(1, r.status);
        const std::string line = "pagestamp: " + input + ": stamp 2 (-mi " + image +
                                 ") cannot be drawn: the image kit module " + modulePath + " cannot be loaded: ";
        EXPECT_EQ(0u, r.err.find(line)) << r.err;
        EXPECT_NE(std::string::npos, r.err.find(c.reason, line.size())) << r.err;
        EXPECT_EQ(1, std::count(r.err.begin(), r.err.end(), '\n')) << r.err;
        EXPECT_FALSE(file_exists(output));
    }
}

}  // namespace
