// Runs the built tool over every made input and every file of the shared
// corpus (when it is there) and judges each result with independent PDF tools.
#include <gtest/gtest.h>

#include <cstdio>
#include <sstream>
#include <string>
#include <vector>

#include "support/conformance.h"
#include "support/fixtures.h"
#include "support/made_inputs.h"

namespace {

std::string stamp_command(const CorpusEntry& e, const std::string& output) {
    std::string cmd = std::string(PAGESTAMP_BIN) + " -i " + shell_quote(input_path(e)) + " -o " + shell_quote(output) +
                      " -n all -tt " + shell_quote("PSTAMPCHECK \\p/\\c");
    if (!e.password.empty()) cmd += " -w " + shell_quote(e.password);
    return cmd;
}

// Inputs that are rewritten before they take an update: the oldest
// cross-reference section is a stream, or the table had to be rebuilt.
bool needs_rewrite(const CorpusEntry& e) { return e.oldest_xref_stream || e.damaged; }

// What qpdf reports of a file's encryption, without its warnings about the file.
std::string encryption_facts(const std::string& path, const std::string& password) {
    std::string cmd = "qpdf ";
    if (!password.empty()) cmd += "--password=" + shell_quote(password) + " ";
    std::string out = run_command(cmd + "--show-encryption " + shell_quote(path)).output;
    std::string facts, line;
    std::istringstream lines(out);
    while (std::getline(lines, line))
        if (line.rfind("WARNING", 0) != 0 && line.find("succeeded with warnings") == std::string::npos)
            facts += line + "\n";
    return facts;
}

double smallest_page_side(const std::string& path, const std::string& password) {
    std::string cmd = "pdfinfo ";
    if (!password.empty()) cmd += "-upw " + shell_quote(password) + " ";
    std::string out = run_command(cmd + shell_quote(path)).output;
    size_t at = out.find("Page size:");
    if (at == std::string::npos) return 0;
    double w = 0, h = 0;
    sscanf(out.c_str() + at, "Page size: %lf x %lf", &w, &h);
    return w < h ? w : h;
}

class CorpusStamp : public ::testing::TestWithParam<CorpusEntry> {};

TEST_P(CorpusStamp, StampsEveryPage) {
    const CorpusEntry& e = GetParam();
    if (e.file.empty()) GTEST_SKIP() << corpus_missing_note();
    TempDir dir;
    std::string output = dir.file("out.pdf");
    std::string input = input_path(e);
    std::string input_before = read_file(input);
    CommandResult r = run_command(stamp_command(e, output));
    EXPECT_EQ(input_before, read_file(input));
    ASSERT_EQ(0, r.status) << r.output;
    // Pages smaller than an inch cannot show a 16-point stamp inside their
    // crop box: the run says so, and the stamp is kept as placed.
    bool tiny_pages = smallest_page_side(output, e.password) < 72;
    std::string said = r.output;
    if (tiny_pages) {
        size_t at = said.find(": warning: stamp 1 (-tt) on page");
        ASSERT_NE(std::string::npos, at) << said;
        size_t begin = said.rfind('\n', at) + 1;
        size_t end = said.find('\n', at);
        std::string line = said.substr(begin, end - begin);
        EXPECT_EQ(0u, line.find("pagestamp: ")) << line;
        EXPECT_NE(std::string::npos, line.find(e.file)) << line;
        EXPECT_NE(std::string::npos, line.find("it is larger than the page and runs off it")) << line;
        said.erase(begin, end + 1 - begin);
    }
    EXPECT_EQ("Stamping...\nDone!\n", said);
    // A rewritten input is a new file: it does not start with the input's bytes.
    EXPECT_EQ("", check_conformance(input, output, e.password, !needs_rewrite(e)));
    // The stamp, with its page codes expanded, is on every page.
    if (tiny_pages) return;
    std::vector<int> all;
    for (int p = 1; p <= e.pages; p++) all.push_back(p);
    EXPECT_EQ(all, pages_with_text(output, "PSTAMPCHECK", e.password, e.pages));
    std::string first = run_command("pdftotext -q -l 1 " +
                                    (e.password.empty() ? std::string() : "-upw " + shell_quote(e.password) + " ") +
                                    shell_quote(output) + " -")
                            .output;
    EXPECT_NE(std::string::npos, first.find("PSTAMPCHECK 1/" + std::to_string(e.pages))) << first;
    // An encrypted input stays encrypted with the same method.
    EXPECT_EQ(encryption_facts(input, e.password), encryption_facts(output, e.password));
    // No temporary file is left beside the output.
    EXPECT_EQ("out.pdf\n", run_command("ls -A " + shell_quote(dir.path())).output);
    // The time mark replaced the trailer key's name by six digits.
    std::string bytes = read_file(output);
    EXPECT_EQ(std::string::npos, bytes.find("/Lambkin", bytes.size() - 100));
}

std::string entry_name(const ::testing::TestParamInfo<CorpusEntry>& info) { return entry_test_name(info.param); }

INSTANTIATE_TEST_SUITE_P(Made, CorpusStamp, ::testing::ValuesIn(made_inputs()), entry_name);
INSTANTIATE_TEST_SUITE_P(SharedCorpus, CorpusStamp, ::testing::ValuesIn(corpus_cases()), entry_name);

}  // namespace
