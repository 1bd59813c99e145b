// The tool under the limits a user or a service may set (file size, memory,
// descriptors, threads): a file that hits one fails alone, with the file's
// name and the system's reason, leaves nothing behind, and the run goes on.
#include <gtest/gtest.h>

#include <dirent.h>
#include <sys/stat.h>

#include <algorithm>
#include <string>
#include <vector>

#include "support/fixtures.h"
#include "support/tool.h"

namespace {

const char kStamp[] = "LIMITMARK";

bool is_stamped(const std::string& path) { return page_text(path, 1).find(kStamp) != std::string::npos; }

// The names in a folder, sorted, hidden ones included.
std::vector<std::string> names_in(const std::string& folder) {
    std::vector<std::string> names;
    if (DIR* d = opendir(folder.c_str())) {
        while (dirent* e = readdir(d))
            if (std::string(e->d_name) != "." && std::string(e->d_name) != "..") names.push_back(e->d_name);
        closedir(d);
    }
    std::sort(names.begin(), names.end());
    return names;
}

// A folder everyone may use, for runs as another user.
void open_to_all(const TempDir& dir) { chmod(dir.path().c_str(), 0777); }

// With the file size limit's signal at its default, the file whose output
// would pass the limit fails with the system's reason; the process is not
// ended by the signal, and the files after it are stamped.
TEST(Limits, AFileSizeLimitFailsOneFileAndTheRunGoesOn) {
    TempDir in, out;
    std::string large = in.file("a-large.pdf");
    std::string small = in.file("b-small.pdf");
    write_fixture_pdf(large, 300);
    write_fixture_pdf(small, 1);
    const size_t blocks = read_file(large).size() / 1024 / 2;
    ASSERT_GT(blocks, read_file(small).size() / 1024 + 8);
    ToolRun run = run_pagestamp_limited("-f " + std::to_string(blocks),
                                        {"-i", large, "-i", small, "-o", out.path(), "-n", "all", "-tt", kStamp});
    EXPECT_EQ(1, run.status) << run.err;
    EXPECT_EQ("Stamping...\nStamped 1 file, 1 failed.\n", run.out);
    EXPECT_EQ("pagestamp: " + large + ": cannot write " + out.file("a-large.pdf") + ": File too large\n", run.err);
    EXPECT_EQ(std::vector<std::string>{"b-small.pdf"}, names_in(out.path()));
    EXPECT_TRUE(is_stamped(out.file("b-small.pdf")));
}

// When no thread can start (the process limit reached), the input of any
// size is copied without one, and an image stamp is converted all the same
// (the image library would end the process when its threads cannot start).
TEST(Limits, NoThreadCanStartAndEveryFileIsStamped) {
#if defined(__SANITIZE_ADDRESS__)
    GTEST_SKIP() << "the sanitizer's leak check needs a thread of its own at the end";
#endif
    TempDir in, out;
    open_to_all(in);
    open_to_all(out);
    std::string large = in.file("large.pdf");
    std::string small = in.file("small.pdf");
    write_fixture_pdf(large, 1000);
    write_fixture_pdf(small, 1);
    ASSERT_GT(read_file(large).size(), size_t(256) << 10);
    std::string image = in.file("logo.png");
    // Large enough for the image library to share its work out among threads.
    write_test_image(image, 1600, 1600, "red");
    for (const std::string& f : {large, small, image}) chmod(f.c_str(), 0644);
    ToolRun run = run_pagestamp_limited(
        "-u 1",
        {"-i", large, "-i", small, "-o", out.path(), "-n", "all", "-tt", kStamp, "-mi", image, "-ms", "100x100"}, true);
    EXPECT_EQ(0, run.status) << run.err;
    EXPECT_EQ("Stamping...\nDone!\n", run.out);
    EXPECT_EQ("", run.err);
    EXPECT_EQ((std::vector<std::string>{"large.pdf", "small.pdf"}), names_in(out.path()));
    for (const char* name : {"large.pdf", "small.pdf"}) {
        EXPECT_TRUE(is_stamped(out.file(name))) << name;
        EXPECT_FALSE(listed_images(out.file(name)).empty()) << name;
    }
}

// Under every descriptor limit a file is either stamped or fails with the
// system's reason; a sound file is never taken for a damaged one, nor sent
// down the rewrite path (its output then starts with the input's own bytes),
// and nothing is left behind.
TEST(Limits, TooFewDescriptorsAreNamedAsSuch) {
#if defined(__SANITIZE_ADDRESS__)
    GTEST_SKIP() << "the sanitizers' own checks need descriptors of their own";
#endif
    TempDir in;
    std::string plain = in.file("plain.pdf");
    std::string streams = in.file("streams.pdf");
    write_fixture_pdf(plain, 3);
    qpdf_object_streams(plain, streams);
    const std::string plainBytes = read_file(plain);
    bool stampedBoth = false;
    for (int limit = 4; limit <= 24 && !stampedBoth; limit++) {
        SCOPED_TRACE("ulimit -n " + std::to_string(limit));
        TempDir out;
        ToolRun run = run_pagestamp_limited("-n " + std::to_string(limit),
                                            {"-i", plain, "-i", streams, "-o", out.path(), "-n", "all", "-tt", kStamp});
        // Below some limit the program cannot even be loaded (the descriptors
        // the tests hold open count too).
        if (run.status == 127) continue;
        std::vector<std::string> names = names_in(out.path());
        for (const std::string& name : names) EXPECT_NE('.', name[0]) << name;
        size_t lines = 0;
        for (size_t at = 0; at < run.err.size(); at = run.err.find('\n', at) + 1, lines++) {
            const std::string line = run.err.substr(at, run.err.find('\n', at) - at);
            EXPECT_NE(std::string::npos, line.find(": Too many open files")) << line;
            EXPECT_EQ(std::string::npos, line.find("plain.pdf: stamping failed")) << line;
        }
        EXPECT_EQ(2 - names.size(), lines) << run.err;
        if (std::find(names.begin(), names.end(), "plain.pdf") != names.end()) {
            EXPECT_EQ(plainBytes, read_file(out.file("plain.pdf")).substr(0, plainBytes.size()));
            EXPECT_TRUE(is_stamped(out.file("plain.pdf")));
        }
        stampedBoth = run.status == 0 && names.size() == 2;
    }
    EXPECT_TRUE(stampedBoth);
}

}  // namespace
