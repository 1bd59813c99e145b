// The built tool takes each argument as the shell gave it: quotes, backslashes,
// blanks and option-like words inside a value belong to the value.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/fixtures.h"
#include "support/tool.h"

namespace {

TEST(Arguments, TextValuesAreTakenVerbatim) {
    TempDir dir;
    std::string input = dir.file("in.pdf");
    write_fixture_pdf(input, 1);
    const struct {
        const char* value;
        const char* shown;  // as pdftotext reads the stamp
    } cases[] = {
        {"Say \"hi\" now", "Say \"hi\" now"},
        {"x\" -o other.pdf -tt \"boo", "x\" -o other.pdf -tt \"boo"},
        {"C:\\\\dir\\\\file", "C:\\dir\\file"},  // the text code \\ is one backslash
        {"-o", "-o"},
        {"'single' and \"double\"", "'single' and \"double\""},
    };
    for (const auto& c : cases) {
        std::string output = dir.file("out.pdf");
        // Run in the folder, so that a value taken for an option would write there.
        ToolRun run = run_pagestamp({"-i", input, "-o", output, "-n", "all", "-tt", c.value, "-tff", "fh"}, dir.path());
        EXPECT_EQ(0, run.status) << c.value << ": " << run.err;
        EXPECT_EQ("", run.err) << c.value;
        EXPECT_NE(std::string::npos, page_text(output, 1).find(c.shown)) << c.value << ": " << page_text(output, 1);
        EXPECT_EQ("in.pdf\nout.pdf\n", run_command("ls -A " + shell_quote(dir.path())).output) << c.value;
    }
}

// Outside input in a value never changes which path is written.
TEST(Arguments, PathsWithQuotesAndBlanksNameExactlyOneFile) {
    TempDir dir;
    std::string input = dir.file("in \"quoted\" name.pdf");
    write_fixture_pdf(input, 1);
    std::string output = dir.file("out \" -o x.pdf.pdf");
    ToolRun run = run_pagestamp({"-i", input, "-o", output, "-n", "all", "-tt", "PATHMARK"}, dir.path());
    ASSERT_EQ(0, run.status) << run.err;
    EXPECT_NE(std::string::npos, page_text(output, 1).find("PATHMARK"));
    EXPECT_FALSE(file_exists(dir.file("x.pdf")));
    EXPECT_EQ("in \"quoted\" name.pdf\nout \" -o x.pdf.pdf\n", run_command("ls -A " + shell_quote(dir.path())).output);
}

TEST(Arguments, PasswordsAreTakenVerbatim) {
    TempDir dir;
    std::string plain = dir.file("plain.pdf");
    write_fixture_pdf(plain, 1);
    const std::string password = "pw -tt \"a b\\c";
    std::string locked = dir.file("locked.pdf");
    qpdf_encrypt(plain, locked, password, "owner", 128, true);
    std::string output = dir.file("out.pdf");
    expect_stamped(locked, output, {"-n", "all", "-tt", "LOCKMARK"}, password);
    EXPECT_NE(std::string::npos, page_text(output, 1, password).find("LOCKMARK"));
    EXPECT_EQ(std::string::npos, page_text(output, 1, password).find("a b")) << "the password became no stamp";
}

}  // namespace
