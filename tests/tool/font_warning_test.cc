#include <gtest/gtest.h>

#include "support/fixtures.h"

namespace {

// A face this build cannot set leaves its text stamp out, says so on standard
// error, and still writes the update with the other stamps.
TEST(ToolFonts, UnavailableFontIsReportedAndLeftOut) {
    TempDir dir;
    std::string out = dir.file("out.pdf");
    CommandResult r = run_command(std::string(PAGESTAMP_BIN) + " -i " + shell_quote(corpus_file("boxes.pdf")) + " -o " +
                                  shell_quote(out) + " -n all -tt Missing -tff NoSuchFace -tt Present");
    EXPECT_EQ(0, r.status) << r.output;
    EXPECT_NE(std::string::npos, r.output.find("boxes.pdf: font \"NoSuchFace\" is not available")) << r.output;
    std::string text = run_command("pdftotext -f 1 -l 1 " + shell_quote(out) + " -").output;
    EXPECT_NE(std::string::npos, text.find("Present"));
    EXPECT_EQ(std::string::npos, text.find("Missing"));
}

}  // namespace
