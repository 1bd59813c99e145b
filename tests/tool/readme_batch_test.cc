// The README's "Large batches" recipe, run as written there: its script and its
// find | xargs command, with the built program first on the PATH, over more
// files than one command line can name.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/fixtures.h"
#include "support/tool.h"

namespace {

// The indented code blocks of a Markdown text, each without its indent.
std::vector<std::string> code_blocks(const std::string& markdown) {
    std::vector<std::string> blocks;
    std::string block;
    size_t start = 0;
    while (start < markdown.size()) {
        size_t end = markdown.find('\n', start);
        if (end == std::string::npos) end = markdown.size();
        std::string line = markdown.substr(start, end - start);
        start = end + 1;
        if (line.rfind("    ", 0) == 0) {
            block += line.substr(4) + "\n";
        } else if (!line.empty() && !block.empty()) {
            blocks.push_back(block);
            block.clear();
        }
    }
    if (!block.empty()) blocks.push_back(block);
    return blocks;
}

// The first block that starts with `head`; a test failure when there is none.
std::string block_starting(const std::vector<std::string>& blocks, const std::string& head) {
    for (const std::string& b : blocks)
        if (b.rfind(head, 0) == 0) return b;
    ADD_FAILURE() << "the README has no code block starting with " << head;
    return "";
}

struct Batch {
    std::string script;   // stamp-batch.sh
    std::string command;  // find scans ... | xargs ... on one machine
};

Batch readme_batch() {
    std::string readme = read_file(std::string(PAGESTAMP_SOURCE_DIR) + "/README.md");
    size_t section = readme.find("## Large batches");
    EXPECT_NE(std::string::npos, section);
    std::vector<std::string> blocks = code_blocks(readme.substr(section, readme.find("\n## ", section + 1) - section));
    return {block_starting(blocks, "#!/bin/"), block_starting(blocks, "find scans ")};
}

// Runs the README's command in `dir` (which holds stamp-batch.sh) over the files
// under `scans`, a folder given by its absolute path, as "scans" stands for.
CommandResult run_batch(const Batch& batch, const std::string& dir, const std::string& scans) {
    std::string program = std::string(PAGESTAMP_BIN);
    std::string bin = program.substr(0, program.rfind('/'));
    std::string command = batch.command;
    while (!command.empty() && command.back() == '\n') command.pop_back();
    command.replace(0, std::string("find scans").size(), "find " + shell_quote(scans));
    return run_command("cd " + shell_quote(dir) + " && PATH=" + shell_quote(bin) + ":\"$PATH\" && { " + command +
                       "; } 2>&1");
}

// 60 files named by absolute paths of 40 characters, and then names of many
// bytes (two per character) and of different lengths: every file is stamped,
// every run's command line within the limit.
TEST(ReadmeBatch, StampsEveryFileWhateverTheNames) {
    Batch batch = readme_batch();
    ASSERT_FALSE(batch.script.empty());
    ASSERT_FALSE(batch.command.empty());
    TempDir dir;
    write_file(dir.file("stamp-batch.sh"), batch.script);
    std::string scans = dir.file("scans");
    run_command("mkdir " + shell_quote(scans));
    std::string base = dir.file("base.pdf");
    write_fixture_pdf(base, 1);

    std::vector<std::string> inputs;
    const size_t folder = scans.size() + 1;
    for (int i = 0; i < 60; i++) {
        std::string number = (i < 10 ? "0" : "") + std::to_string(i);
        size_t pad = folder + 2 + 4 < 40 ? 40 - folder - 2 - 4 : 1;
        inputs.push_back(scans + "/" + std::string(pad, 'f') + number + ".pdf");
    }
    ASSERT_EQ(40u, inputs[0].size()) << "the test folder's path is too long for names of 40 characters";
    for (int i = 0; i < 30; i++) {
        std::string name;
        for (int c = 0; c < 10 + 3 * i; c++) name += "é";
        inputs.push_back(scans + "/" + name + std::to_string(i) + ".pdf");
    }
    for (const std::string& input : inputs) run_command("cp " + shell_quote(base) + " " + shell_quote(input));

    CommandResult run = run_batch(batch, dir.path(), scans);
    EXPECT_EQ(0, run.status) << run.output;
    EXPECT_EQ(std::string::npos, run.output.find("pagestamp:")) << run.output;
    for (const std::string& input : inputs) {
        std::string output = input.substr(0, input.size() - 4) + "_stamped.pdf";
        ASSERT_TRUE(file_exists(output)) << output;
        EXPECT_EQ("Page 1 of 1", trimmed(page_text(output, 1))) << output;
    }
}

// A failed file is named and makes xargs end with 123; the other files are
// stamped all the same.
TEST(ReadmeBatch, FailedFilesAreNamed) {
    Batch batch = readme_batch();
    ASSERT_FALSE(batch.script.empty());
    TempDir dir;
    write_file(dir.file("stamp-batch.sh"), batch.script);
    std::string scans = dir.file("scans");
    run_command("mkdir " + shell_quote(scans));
    for (int i = 0; i < 30; i++) write_fixture_pdf(scans + "/good" + std::to_string(i) + ".pdf", 1);
    write_file(scans + "/broken.pdf", "%PDF-1.4\nnot a PDF\n");
    CommandResult run = run_batch(batch, dir.path(), scans);
    EXPECT_EQ(123, run.status) << run.output;
    EXPECT_NE(std::string::npos, run.output.find("pagestamp: " + scans + "/broken.pdf: ")) << run.output;
    for (int i = 0; i < 30; i++) EXPECT_TRUE(file_exists(scans + "/good" + std::to_string(i) + "_stamped.pdf")) << i;
}

}  // namespace
