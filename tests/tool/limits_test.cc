// The tool under the limits a user or a service may set (file size, memory,
// descriptors, threads): a file that hits one fails alone, with the file's
// name and the system's reason, leaves nothing behind, and the run goes on.
#include <gtest/gtest.h>

#include <dirent.h>
#include <sys/stat.h>

#include <algorithm>
#include <csignal>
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

// The sanitizer build reserves terabytes of address space for itself: it
// cannot run under an address-space limit at all.
#if defined(__SANITIZE_ADDRESS__)
#define SKIP_UNDER_ADDRESS_LIMIT() GTEST_SKIP() << "the sanitizer build cannot run under an address-space limit"
#else
#define SKIP_UNDER_ADDRESS_LIMIT() (void)0
#endif

// The failure lines of a run, each with the file it names.
std::vector<std::string> lines_of(const std::string& text) {
    std::vector<std::string> lines;
    for (size_t at = 0; at < text.size();) {
        size_t end = text.find('\n', at);
        if (end == std::string::npos) end = text.size();
        lines.push_back(text.substr(at, end - at));
        at = end + 1;
    }
    return lines;
}

// After a file that ran out of memory, every later file is judged on its own:
// under each address-space limit at which a small file alone is stamped (in a
// standard font), it is stamped after a large file (object streams, read with
// helper threads) too, whether the large one was stamped or failed for
// memory. Nothing crashes and no work file is left.
TEST(Limits, AFileThatRanOutOfMemorySpoilsNoLaterFile) {
    SKIP_UNDER_ADDRESS_LIMIT();
    TempDir in;
    std::string small = in.file("b-small.pdf");
    write_fixture_pdf(small, 2);
    std::string plain = in.file("plain.pdf");
    write_fixture_pdf(plain, 20000);
    std::string large = in.file("a-large.pdf");
    qpdf_object_streams(plain, large);
    std::string other = in.file("c-small.pdf");
    ASSERT_EQ(0, run_command("cp " + shell_quote(small) + " " + shell_quote(other)).status);
    const std::vector<std::string> stamp = {"-n", "all", "-tt", kStamp, "-tff", "Helvetica-Bold"};
    auto run_under = [&](int kb, const std::vector<std::string>& inputs, const TempDir& out) {
        std::vector<std::string> args;
        for (const std::string& input : inputs) args.insert(args.end(), {"-i", input});
        args.insert(args.end(), {"-o", out.path()});
        args.insert(args.end(), stamp.begin(), stamp.end());
        return run_pagestamp_limited("-v " + std::to_string(kb), args);
    };
    // The lowest limit, in steps of 2 MiB, under which the small file alone is stamped.
    int alone = 0;
    for (int kb = 16 << 10; kb <= 128 << 10 && alone == 0; kb += 2 << 10) {
        TempDir out;
        if (run_under(kb, {small}, out).status == 0) alone = kb;
    }
    ASSERT_NE(0, alone) << "the small file is stamped under no limit up to 128 MiB";
    int largeFailed = 0;
    for (int kb = alone; kb <= alone + (24 << 10); kb += 2 << 10) {
        SCOPED_TRACE("ulimit -v " + std::to_string(kb));
        TempDir out;
        ToolRun run = run_under(kb, {large, small, other}, out);
        std::vector<std::string> names = names_in(out.path());
        for (const std::string& name : names) EXPECT_NE('.', name[0]) << name;
        // The reader library still ends the process when its memory runs out
        // where the tool cannot foresee it ("Out of memory"): the run stops,
        // leaving no work file (the README names the limit).
        if (run.status == 128 + SIGABRT && run.err.find("Out of memory") != std::string::npos) continue;
        EXPECT_TRUE(run.status == 0 || run.status == 1) << run.status << "\n" << run.err;
        EXPECT_TRUE(std::find(names.begin(), names.end(), "b-small.pdf") != names.end()) << run.err;
        EXPECT_TRUE(std::find(names.begin(), names.end(), "c-small.pdf") != names.end()) << run.err;
        for (const std::string& line : lines_of(run.err)) {
            EXPECT_EQ(0u, line.find("pagestamp: " + large + ": ")) << line;
            EXPECT_NE(std::string::npos, line.find("memory")) << line;
        }
        if (!run.err.empty()) largeFailed++;
    }
    // The sweep must have passed through limits at which the large file
    // failed and the files after it were judged.
    EXPECT_GT(largeFailed, 0);
}

// A file whose cross-reference table (as many objects as its /Size names)
// cannot fit the address-space limit is refused before the reader library
// runs out of memory on it, which would end the process; the run goes on.
TEST(Limits, ATableBeyondTheAddressSpaceFailsItsFile) {
    SKIP_UNDER_ADDRESS_LIMIT();
    TempDir in, out;
    std::string fixture = in.file("fixture.pdf");
    write_fixture_pdf(fixture, 1);
    std::string bytes = read_file(fixture);
    const size_t size = bytes.rfind("/Size ");
    ASSERT_NE(std::string::npos, size);
    const size_t end = bytes.find_first_not_of("0123456789", size + 6);
    // Three million objects, in a file long enough to hold as many (a comment after its end).
    bytes.replace(size + 6, end - (size + 6), "3000000");
    bytes += "%" + std::string(4 << 20, 'x') + "\n";
    std::string claims = in.file("a-claims.pdf");
    write_file(claims, bytes);
    std::string small = in.file("b-small.pdf");
    write_fixture_pdf(small, 1);
    ToolRun run =
        run_pagestamp_limited("-v 150000", {"-i", claims, "-i", small, "-o", out.path(), "-n", "all", "-tt", kStamp});
    EXPECT_EQ(1, run.status);
    EXPECT_EQ("pagestamp: " + claims + ": not enough memory for the file's cross-reference table of 3000000 objects\n",
              run.err);
    EXPECT_EQ(std::vector<std::string>{"b-small.pdf"}, names_in(out.path()));
    EXPECT_TRUE(is_stamped(out.file("b-small.pdf")));
}

// An image whose pixels cannot fit the address-space limit is refused before
// the image library runs out of memory on it (which overflowed the stack of
// its thread).
TEST(Limits, AnImageBeyondTheAddressSpaceFailsItsFile) {
    SKIP_UNDER_ADDRESS_LIMIT();
    TempDir in, out;
    std::string input = in.file("in.pdf");
    write_fixture_pdf(input, 1);
    std::string image = in.file("photo.png");
    write_test_image(image, 3500, 3500, "red");
    ToolRun run = run_pagestamp_limited("-v 200000", {"-i", input, "-o", out.path(), "-n", "all", "-mi", image});
    EXPECT_EQ(1, run.status);
    EXPECT_EQ("pagestamp: " + input + ": stamp 1 (-mi " + image +
                  ") cannot be drawn: cannot decode the image (PNG): not enough memory to convert the image "
                  "(3500 x 3500 pixels)\n",
              run.err);
    EXPECT_TRUE(names_in(out.path()).empty());
}

}  // namespace
