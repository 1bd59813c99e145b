// Runs the built tool over every file of the shared corpus and judges each
// result with independent PDF tools.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/conformance.h"
#include "support/fixtures.h"

namespace {

std::string stamp_command(const CorpusEntry& e, const std::string& output) {
    std::string cmd = std::string(PAGESTAMP_BIN) + " -i " + shell_quote(corpus_file(e.file)) + " -o " +
                      shell_quote(output) + " -n all -tt " + shell_quote("PSTAMPCHECK \\p/\\c");
    if (!e.password.empty()) cmd += " -w " + shell_quote(e.password);
    return cmd;
}

// Inputs that are rewritten before they take an update: the oldest
// cross-reference section is a stream, or the table had to be rebuilt.
bool needs_rewrite(const CorpusEntry& e) {
    return e.oldest_xref_stream || e.file == "bad-xref.pdf";
}

class CorpusStamp : public ::testing::TestWithParam<CorpusEntry> {};

TEST_P(CorpusStamp, StampsEveryPage) {
    const CorpusEntry& e = GetParam();
    TempDir dir;
    std::string output = dir.file("out.pdf");
    std::string input_before = read_file(corpus_file(e.file));
    CommandResult r = run_command(stamp_command(e, output));
    EXPECT_EQ(input_before, read_file(corpus_file(e.file)));
    ASSERT_EQ(0, r.status) << r.output;
    EXPECT_EQ("Stamping...\r\nDone!\r\n", r.output);
    // A rewritten input is a new file: it does not start with the input's bytes.
    EXPECT_EQ("", check_conformance(corpus_file(e.file), output, e.password, !needs_rewrite(e)));
    // No temporary file is left beside the output.
    EXPECT_EQ("out.pdf\n", run_command("ls -A " + shell_quote(dir.path())).output);
    // The time mark replaced the trailer key's name by six digits.
    std::string bytes = read_file(output);
    EXPECT_EQ(std::string::npos, bytes.find("/Lambkin", bytes.size() - 100));
}

std::string entry_name(const ::testing::TestParamInfo<CorpusEntry>& info) {
    std::string name;
    for (char c : info.param.file) name.push_back(isalnum(static_cast<unsigned char>(c)) ? c : '_');
    return name;
}

INSTANTIATE_TEST_SUITE_P(SharedCorpus, CorpusStamp, ::testing::ValuesIn(read_corpus_manifest()), entry_name);

}  // namespace
