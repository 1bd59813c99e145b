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

// Inputs that need a rewrite before they can take an update: the oldest
// cross-reference section is a stream, or the table had to be rebuilt.
bool needs_rewrite(const CorpusEntry& e) {
    return e.oldest_xref_stream || e.file == "bad-xref.pdf";
}

class CorpusStamp : public ::testing::TestWithParam<CorpusEntry> {};

TEST_P(CorpusStamp, StampsEveryPageOrRefusesCleanly) {
    const CorpusEntry& e = GetParam();
    TempDir dir;
    std::string output = dir.file("out.pdf");
    std::string input_before = read_file(corpus_file(e.file));
    CommandResult r = run_command(stamp_command(e, output));
    EXPECT_EQ(input_before, read_file(corpus_file(e.file)));
    if (needs_rewrite(e)) {
        EXPECT_NE(0, r.status) << r.output;
        EXPECT_FALSE(file_exists(output));
        EXPECT_NE(std::string::npos, r.output.find(e.file + ": ")) << r.output;
        return;
    }
    ASSERT_EQ(0, r.status) << r.output;
    EXPECT_EQ("Stamping...\r\nDone!\r\n", r.output);
    EXPECT_EQ("", check_conformance(corpus_file(e.file), output, e.password, true));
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
