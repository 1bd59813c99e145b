// A run that cannot do what was asked says so: a stamp that cannot be drawn,
// an input that names nothing usable and a value that cannot be read are each
// named on standard error; a file that cannot be stamped as asked leaves no
// output and makes the exit status 1.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "support/fixtures.h"
#include "support/tool.h"

namespace {

const std::string kRunTexts = "Stamping...\nDone!\n";
const std::string kOneFailed = "Stamping...\nStamped 0 files, 1 failed.\n";

std::string listing(const TempDir& dir) { return run_command("ls -A " + shell_quote(dir.path())).output; }

TEST(StampFailures, AFontThatIsNotAvailableFailsTheFile) {
    TempDir dir;
    std::string input = dir.file("in.pdf");
    write_fixture_pdf(input, 2);
    ToolRun run = run_pagestamp(
        {"-i", input, "-n", "all", "-tt", "Present", "-tt", "Missing", "-tff", "NoSuchFace Zq", "-le", "50"});
    EXPECT_EQ(1, run.status);
    EXPECT_EQ(kOneFailed, run.out);
    EXPECT_EQ("pagestamp: " + input +
                  ": stamp 2 (-tt) cannot be drawn: font \"NoSuchFace Zq\" is not available: no installed font has "
                  "this name\n",
              run.err);
    EXPECT_EQ("in.pdf\n", listing(dir)) << "no output is left for the file";
}

// An installed font that fontconfig lists but whose metrics cannot be read
// (an hmtx table that claims 2 GB) is refused with what is wrong with it,
// not as a font that is not there.
TEST(StampFailures, ADamagedInstalledFontIsNamedWithWhatIsWrong) {
    const std::string original = "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf";
    if (!file_exists(original)) GTEST_SKIP() << "DejaVu Sans is not installed";
    TempDir dir;
    ASSERT_EQ(0, mkdir(dir.file("fonts").c_str(), 0755));
    std::string font = read_file(original);
    auto be = [&font](size_t at, int bytes) {
        uint32_t v = 0;
        for (int i = 0; i < bytes; i++) v = v << 8 | static_cast<unsigned char>(font[at + size_t(i)]);
        return v;
    };
    uint32_t offset = 0;
    for (uint32_t i = 0, tables = be(4, 2); i < tables; i++) {
        const size_t entry = 12 + 16 * size_t(i);
        if (font.compare(entry, 4, "hmtx") != 0) continue;
        offset = be(entry + 8, 4);
        font.replace(entry + 12, 4, std::string("\x7F\xFF\xFF\xFF", 4));
    }
    ASSERT_NE(0u, offset);
    write_file(dir.file("fonts/DejaVuSans.ttf"), font);
    const std::string config = dir.file("fonts.conf");
    write_file(config, "<?xml version=\"1.0\"?>\n<fontconfig><dir>" + dir.file("fonts") + "</dir><cachedir>" +
                           dir.file("cache") + "</cachedir></fontconfig>\n");
    EXPECT_NE(std::string::npos,
              run_command("FONTCONFIG_FILE=" + shell_quote(config) + " fc-list").output.find("DejaVu Sans"));
    std::string input = dir.file("in.pdf");
    write_fixture_pdf(input, 1);
    ToolRun run = run_pagestamp({"-i", input, "-n", "all", "-tt", "Text", "-tff", "DejaVu Sans"}, "",
                                "FONTCONFIG_FILE=" + config);
    EXPECT_EQ(1, run.status);
    EXPECT_EQ("pagestamp: " + input +
                  ": stamp 1 (-tt) cannot be drawn: font \"DejaVu Sans\" is not available: the installed font is "
                  "damaged: its hmtx table (2147483647 bytes at offset " +
                  std::to_string(offset) + ") lies outside its " + std::to_string(font.size()) + " bytes\n",
              run.err);
}

TEST(StampFailures, AFontSizeBelowOneFailsTheFile) {
    TempDir dir;
    std::string input = dir.file("in.pdf");
    write_fixture_pdf(input, 1);
    for (const char* size : {"0", "-5"}) {
        ToolRun run = run_pagestamp({"-i", input, "-n", "all", "-tt", "NOSIZE", "-tfs", size, "-tt", "OTHER"});
        EXPECT_EQ(1, run.status) << size;
        EXPECT_EQ(std::string("pagestamp: -tfs ") + size + " is below 1; a font size is at least 1 point\n" +
                      "pagestamp: " + input + ": stamp 1 (-tt) cannot be drawn: the font size " + size +
                      " is below 1 point\n",
                  run.err);
        EXPECT_EQ("in.pdf\n", listing(dir)) << size;
    }
}

TEST(StampFailures, AnImageThatCannotBeReadFailsTheFile) {
    TempDir dir;
    std::string input = dir.file("in.pdf");
    write_fixture_pdf(input, 1);
    std::string broken = dir.file("broken.png");
    write_file(broken, "this is no image");
    // The header of an enhanced metafile, which no reader here decodes.
    std::string emf = dir.file("drawing.emf");
    std::string header(88, '\0');
    header[0] = 1;
    header.replace(40, 4, " EMF");
    write_file(emf, header);
    std::string folder = dir.file("folder.png");
    mkdir(folder.c_str(), 0700);
    // A FIFO would wait for a writer and a device read without end: neither is opened.
    std::string fifo = dir.file("pipe.png");
    mkfifo(fifo.c_str(), 0600);
    for (const std::string& image : {dir.file("missing.png"), broken, emf, folder, fifo, std::string("/dev/zero")}) {
        std::string output = dir.file("out.pdf");
        ToolRun run = run_pagestamp({"-i", input, "-o", output, "-n", "all", "-tt", "FIRST", "-mi", image});
        EXPECT_EQ(1, run.status) << image;
        EXPECT_EQ(kOneFailed, run.out) << image;
        std::string prefix = "pagestamp: " + input + ": stamp 2 (-mi " + image + ") cannot be drawn: ";
        EXPECT_EQ(0u, run.err.find(prefix)) << run.err;
        EXPECT_GT(run.err.size(), prefix.size() + 1) << run.err;
        EXPECT_EQ(1, std::count(run.err.begin(), run.err.end(), '\n')) << run.err;
        EXPECT_FALSE(file_exists(output)) << image;
    }
    ToolRun emfRun = run_pagestamp({"-i", input, "-n", "all", "-mi", emf});
    EXPECT_NE(std::string::npos, emfRun.err.find("EMF images cannot be read")) << emfRun.err;
}

// Each -i that names nothing usable is named and fails the run; the usable
// inputs are stamped all the same.
TEST(StampFailures, InputsThatNameNothingUsable) {
    TempDir dir;
    std::string good = dir.file("good.pdf");
    write_fixture_pdf(good, 1);
    std::string fifo = dir.file("pipe.pdf");
    ASSERT_EQ(0, mkfifo(fifo.c_str(), 0600));
    std::string text = dir.file("notes.txt");
    write_file(text, "text");
    ToolRun run = run_pagestamp({"-i", dir.file("missing.pdf"), "-i", fifo, "-i", "/dev/null", "-i", text, "-i", good,
                                 "-n", "all", "-tt", "GOODMARK"});
    EXPECT_EQ(1, run.status);
    EXPECT_EQ("Stamping...\nStamped 1 file, 4 failed.\n", run.out);
    EXPECT_EQ("pagestamp: " + dir.file("missing.pdf") + ": no such file or folder\n" + "pagestamp: " + fifo +
                  ": not a regular file (a FIFO, device or socket)\n" +
                  "pagestamp: /dev/null: not a regular file (a FIFO, device or socket)\n" + "pagestamp: " + text +
                  ": not a PDF file (its name does not end in .pdf)\n",
              run.err);
    EXPECT_NE(std::string::npos, page_text(dir.file("good_stamped.pdf"), 1).find("GOODMARK"));

    ToolRun alone = run_pagestamp({"-i", fifo, "-n", "all"});
    EXPECT_EQ(1, alone.status);
    EXPECT_EQ("\nNo supported file input.\n", alone.out);
}

// An input that the system will not let the user read is named with the
// system's reason, not as missing: a file without read permission, a file in
// a folder without search permission, and a loop of symbolic links.
TEST(StampFailures, InputsTheSystemRefusesAreNamedWithItsReason) {
    TempDir dir;
    chmod(dir.path().c_str(), 0777);
    std::string good = dir.file("good.pdf");
    write_fixture_pdf(good, 1);
    chmod(good.c_str(), 0644);
    std::string unreadable = dir.file("unreadable.pdf");
    write_fixture_pdf(unreadable, 1);
    chmod(unreadable.c_str(), 0);
    ASSERT_EQ(0, mkdir(dir.file("closed").c_str(), 0777));
    write_fixture_pdf(dir.file("closed/inside.pdf"), 1);
    chmod(dir.file("closed").c_str(), 0);
    std::string loop = dir.file("loop.pdf");
    ASSERT_EQ(0, symlink("loop.pdf", loop.c_str()));
    ToolRun run = run_pagestamp_unprivileged({"-i", unreadable, "-i", dir.file("closed/inside.pdf"), "-i", loop, "-i",
                                              good, "-n", "all", "-tt", "GOODMARK"});
    chmod(dir.file("closed").c_str(), 0755);
    EXPECT_EQ(1, run.status);
    EXPECT_EQ("Stamping...\nStamped 1 file, 3 failed.\n", run.out);
    EXPECT_EQ("pagestamp: " + unreadable + ": cannot open: Permission denied\n" +
                  "pagestamp: " + dir.file("closed/inside.pdf") + ": cannot open: Permission denied\n" +
                  "pagestamp: " + loop + ": cannot open: Too many levels of symbolic links\n",
              run.err);
    EXPECT_NE(std::string::npos, page_text(dir.file("good_stamped.pdf"), 1).find("GOODMARK"));
}

// Values that cannot be read as their option expects are named one line each;
// the run goes on with the values the options then take.
TEST(StampFailures, ValuesThatCannotBeReadAreNamed) {
    TempDir dir;
    std::string input = dir.file("in.pdf");
    write_fixture_pdf(input, 1);
    std::string output = dir.file("out.pdf");
    ToolRun run = run_pagestamp({"-i", input, "-o", output, "-n", "all", "-tt", "VALUEMARK", "-tfc", "red", "-tr",
                                 "abc", "-tp", "99999999999"});
    EXPECT_EQ(0, run.status) << run.err;
    EXPECT_EQ(kRunTexts, run.out);
    EXPECT_EQ("pagestamp: -tfc \"red\" is not a whole number; read as 0\n"
              "pagestamp: -tr \"abc\" is not a whole number; read as 0\n"
              "pagestamp: -tp 99999999999 is not 1 to 9; 1 (top left) is used\n",
              run.err);
    // -tp 99999999999 is taken as 1: top left; -tfc red as 0: black.
    std::vector<PageWords> words = word_boxes(output);
    ASSERT_EQ(1u, words.size());
    ShownRect mark = words_box(words[0], "VALUEMARK");
    EXPECT_LT(mark.x0, 10) << to_string(mark);
    EXPECT_LT(mark.y0, 10) << to_string(mark);
    EXPECT_GT(find_pixels(render_page(output, 1, 72), is_darkish).count, 20);
}

}  // namespace
