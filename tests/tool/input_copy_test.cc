// The input is copied into the work file beside the output while the engine
// reads the input itself: the input is never written, and a copy that fails
// fails its file with the system's reason, leaving the output as it was.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <string>
#include <vector>

#include "support/fixtures.h"
#include "support/tool.h"

namespace {

const char kStamp[] = "COPYMARK";

std::string listing(const std::string& folder) { return run_command("ls -A " + shell_quote(folder)).output; }

// An input in a folder nobody may write to, stamped into another folder, on the
// update path and on the rewrite path (object streams): its bytes, its time and
// its folder stay as they were.
TEST(InputCopy, TheInputIsNeverWritten) {
    TempDir made;
    std::string plain = made.file("plain.pdf");
    write_fixture_pdf(plain, 30);
    std::string streams = made.file("streams.pdf");
    qpdf_object_streams(plain, streams);
    for (const std::string* source : {&plain, &streams}) {
        SCOPED_TRACE(*source);
        TempDir in, out;
        std::string input = in.file("in.pdf");
        write_file(input, read_file(*source));
        std::string before = read_file(input);
        ASSERT_EQ(chmod(input.c_str(), 0444), 0);
        ASSERT_EQ(chmod(in.path().c_str(), 0555), 0);
        struct stat st_before, st_after;
        ASSERT_EQ(stat(input.c_str(), &st_before), 0);
        std::string output = out.file("out.pdf");
        ToolRun run = run_pagestamp({"-i", input, "-o", output, "-n", "all", "-tt", kStamp});
        chmod(in.path().c_str(), 0755);
        EXPECT_EQ(run.status, 0) << run.err;
        ASSERT_EQ(stat(input.c_str(), &st_after), 0);
        EXPECT_TRUE(read_file(input) == before);
        EXPECT_EQ(st_after.st_mtim.tv_sec, st_before.st_mtim.tv_sec);
        EXPECT_EQ(st_after.st_mtim.tv_nsec, st_before.st_mtim.tv_nsec);
        EXPECT_EQ(listing(in.path()), "in.pdf\n");
        EXPECT_EQ(listing(out.path()), "out.pdf\n");
        CommandResult check = qpdf_check(output);
        EXPECT_EQ(check.status, 0) << check.output;
        EXPECT_EQ(pdf_page_count(output), 30);
        EXPECT_NE(page_text(output, 30).find(kStamp), std::string::npos);
    }
}

// A file size limit below the input's size stops the copy into the work file:
// the file fails with the system's reason, the older output stays, and no
// temporary file is left.
TEST(InputCopy, ACopyThatFailsNamesTheSystemsReason) {
    TempDir in;
    std::string input = in.file("in.pdf");
    write_fixture_pdf(input, 400);
    size_t size = read_file(input).size();
    ASSERT_GT(size, size_t(64) << 10);
    TempDir out;
    std::string output = out.file("out.pdf");
    write_file(output, "older output");
    std::string command = "ulimit -f " + std::to_string(size / 2048) + "; trap '' XFSZ; exec " +
                          shell_quote(PAGESTAMP_BIN) + " -i " + shell_quote(input) + " -o " + shell_quote(output) +
                          " -n all -tt " + kStamp + " 2>&1";
    CommandResult run = run_command("bash -c " + shell_quote(command));
    EXPECT_NE(0, run.status) << run.output;
    EXPECT_NE(std::string::npos,
              run.output.find("pagestamp: " + input + ": cannot write " + output + ": File too large\n"))
        << run.output;
    EXPECT_EQ("older output", read_file(output));
    EXPECT_EQ("out.pdf\n", listing(out.path()));
}

}  // namespace
