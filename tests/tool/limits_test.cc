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

}  // namespace
