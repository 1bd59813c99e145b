// The inputs the tests make are what their entries say, as qpdf and poppler
// see them: whole (but the damaged one), of their page count, encrypted with
// their method and opened with their password.
#include "support/made_inputs.h"

#include <gtest/gtest.h>

#include <string>

#include "support/fixtures.h"
#include "support/tool.h"

namespace {

class MadeInput : public ::testing::TestWithParam<CorpusEntry> {};

TEST_P(MadeInput, IsWhatItsEntrySays) {
    const CorpusEntry& e = GetParam();
    std::string path = input_path(e);
    EXPECT_EQ(e.pages, pdf_page_count(path, e.password));
    CommandResult check = qpdf_check(path, e.password);
    if (e.damaged) {
        std::string info = run_command("mutool info " + shell_quote(path)).output;
        EXPECT_NE(std::string::npos, info.find("repair")) << info;
        EXPECT_EQ(std::string::npos, check.output.find("can't find PDF header")) << check.output;
    } else if (e.encrypted_without_id) {
        EXPECT_EQ(3, check.status) << check.output;
        EXPECT_NE(std::string::npos, check.output.find("/ID in trailer")) << check.output;
    } else {
        EXPECT_EQ(0, check.status) << check.output;
    }
    std::string shown =
        run_command("qpdf --show-encryption " +
                    (e.password.empty() ? std::string() : "--password=" + shell_quote(e.password) + " ") +
                    shell_quote(path))
            .output;
    if (e.encryption == "none") {
        EXPECT_NE(std::string::npos, shown.find("File is not encrypted")) << shown;
    } else {
        std::string revision = "R = " + e.encryption.substr(1, 1);
        EXPECT_NE(std::string::npos, shown.find(revision)) << shown;
    }
    Raster page = render_page(path, 1, 20, e.password);
    auto marked = [](const unsigned char* p) { return p[0] < 200 || p[1] < 200 || p[2] < 200; };
    EXPECT_GT(find_pixels(page, marked).count, 10) << "page 1 shows nothing";
}

INSTANTIATE_TEST_SUITE_P(Made, MadeInput, ::testing::ValuesIn(made_inputs()),
                         [](const ::testing::TestParamInfo<CorpusEntry>& info) { return entry_test_name(info.param); });

// Two processes that make the same input each make their own.
TEST(MadeInputs, EachProcessHasItsOwnFolder) {
    std::string path = made_input("text.pdf");
    EXPECT_EQ(path, made_input("text.pdf"));
    EXPECT_NE(std::string::npos, path.find("/pagestamp-test-"));
    EXPECT_THROW(made_input("no-such-input.pdf"), std::runtime_error);
}

}  // namespace
