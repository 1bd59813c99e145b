/*
 * Checks PageRangeList, which turns page-range text into an ordered list of pages for a document
 * of a given page count. parse returns false on bad text and leaves a message in errorText. count
 * gives how many pages are selected, and next hands them out one at a time, returning 0 once none
 * remain. The cases show that numbers clamp into 1 to the page count, open ends run to the first
 * or last page, and each parse replaces the previous result.
 */
#include "stamping/page_range.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// Every page the list hands out, in order.
std::vector<int> drain(PageRangeList& list) {
    std::vector<int> pages;
    // count() is read once to start the loop, so the number of pages drained does not depend on
    // whether next() lowers count.
    for (int i = list.count(); i > 0; --i) pages.push_back(list.next());
    return pages;
}

// One selection case: the range text, the document's page count, whether repeated pages are kept,
// and the pages expected in hand-out order.
struct SelectCase {
    std::string text;
    int pageCount;
    bool keepDuplicates;
    std::vector<int> pages;
};

class PageRangeSelect : public ::testing::TestWithParam<SelectCase> {};

TEST_P(PageRangeSelect, SelectsPagesInOrder) {
    const SelectCase& c = GetParam();
    PageRangeList list;
    // errorText is printed only when parse fails, to show why a case was refused.
    ASSERT_TRUE(list.parse(c.text, c.pageCount, c.keepDuplicates)) << list.errorText();
    EXPECT_EQ(list.count(), static_cast<int>(c.pages.size()));
    EXPECT_EQ(drain(list), c.pages);
    // After the last page, next() returns 0, which is how a caller sees the end.
    EXPECT_EQ(list.next(), 0);
}

// For example "8-" on 10 pages gives 8, 9, 10 and "-3" gives 1, 2, 3. "0" clamps up to 1 and "12"
// clamps down to 10. "5-3" parses but selects nothing. Without keepDuplicates a page stays at its
// first appearance, so "2,2,1-3" gives 2, 1, 3.
INSTANTIATE_TEST_SUITE_P(
    Texts, PageRangeSelect,
    ::testing::Values(SelectCase{"1,3-5,8-", 10, false, {1, 3, 4, 5, 8, 9, 10}}, SelectCase{"-3", 10, false, {1, 2, 3}},
                      SelectCase{"12", 10, false, {10}}, SelectCase{"0", 10, false, {1}},
                      SelectCase{"7-20", 10, false, {7, 8, 9, 10}}, SelectCase{"20-25", 10, false, {10}},
                      SelectCase{"0-2", 10, false, {1, 2}}, SelectCase{"5-3", 10, false, {}},
                      SelectCase{"5-3,2", 10, false, {2}}, SelectCase{"2,2,1-3", 10, false, {2, 1, 3}},
                      SelectCase{"2,2,1-3", 10, true, {2, 2, 1, 2, 3}},
                      SelectCase{"4-,1-6", 6, false, {4, 5, 6, 1, 2, 3}}, SelectCase{" 1 , 3 ", 10, false, {1, 3}},
                      SelectCase{",,2,,4,", 10, false, {2, 4}}, SelectCase{"007", 10, false, {7}},
                      // Numbers beyond the int range clamp like any other large number.
                      SelectCase{"99999999999999999999", 10, false, {10}},
                      SelectCase{"3-99999999999999999999", 5, false, {3, 4, 5}},
                      SelectCase{"-99999999999999999999", 3, false, {1, 2, 3}}));

struct ErrorCase {
    std::string text;
    std::string error;
};

class PageRangeError : public ::testing::TestWithParam<ErrorCase> {};

// A failed parse must leave an empty list as well as a message.
TEST_P(PageRangeError, FailsAndSelectsNoPage) {
    const ErrorCase& c = GetParam();
    PageRangeList list;
    EXPECT_FALSE(list.parse(c.text, 10, false));
    EXPECT_EQ(list.errorText(), c.error);
    EXPECT_EQ(list.count(), 0);
    EXPECT_EQ(list.next(), 0);
}

// The message quotes the offending token with its surrounding spaces trimmed, so "2, 1 - 3 ,4"
// reports '1 - 3'. Empty text has a message of its own.
INSTANTIATE_TEST_SUITE_P(Texts, PageRangeError,
                         ::testing::Values(ErrorCase{"", "Invalid custom pages range!"},
                                           ErrorCase{",,,", "Analysis syntax error,near by ',,,'"},
                                           ErrorCase{"1 - 3", "Analysis syntax error,near by '1 - 3'"},
                                           ErrorCase{"2, 1 - 3 ,4", "Analysis syntax error,near by '1 - 3'"},
                                           ErrorCase{"1,x", "Analysis syntax error,near by 'x'"},
                                           ErrorCase{"1,  ", "Analysis syntax error,near by ''"},
                                           ErrorCase{"-", "Analysis syntax error,near by '-'"},
                                           ErrorCase{"1-2-3", "Analysis syntax error,near by '1-2-3'"},
                                           ErrorCase{"--3", "Analysis syntax error,near by '--3'"},
                                           ErrorCase{"+3", "Analysis syntax error,near by '+3'"},
                                           ErrorCase{"3--", "Analysis syntax error,near by '3--'"}));

// A 51-character number is accepted and clamps to page 4. A 52-character one is refused even after
// a valid token, and it is quoted in full.
TEST(PageRangeList, RefusesTokenLongerThanItsLimit) {
    const std::string digits51(51, '1');
    const std::string digits52(52, '1');
    PageRangeList list;
    EXPECT_TRUE(list.parse(digits51, 4, false));
    EXPECT_EQ(drain(list), std::vector<int>{4});
    EXPECT_FALSE(list.parse("2," + digits52, 4, false));
    EXPECT_EQ(list.errorText(), "Analysis syntax error,near by '" + digits52 + "'");
    EXPECT_EQ(list.count(), 0);
}

// A failed parse clears the pages from the earlier success, and a later success clears the error
// text.
TEST(PageRangeList, NewParseReplacesEarlierResult) {
    PageRangeList list;
    ASSERT_TRUE(list.parse("1-3", 10, false));
    EXPECT_FALSE(list.parse("1,x", 10, false));
    EXPECT_EQ(list.next(), 0);
    ASSERT_TRUE(list.parse("5", 10, false));
    EXPECT_TRUE(list.errorText().empty());
    EXPECT_EQ(drain(list), std::vector<int>{5});
}

TEST(PageRangeList, UnparsedListSelectsNothing) {
    PageRangeList list;
    EXPECT_EQ(list.count(), 0);
    EXPECT_EQ(list.next(), 0);
}

// Three overlapping open ranges on 200000 pages leave each page once: the first handed out is 1,
// the last is 200000, and then next() returns 0.
TEST(PageRangeList, ManyDuplicatesOfLargeDocument) {
    PageRangeList list;
    ASSERT_TRUE(list.parse("1-,1-,200000-", 200000, false));
    EXPECT_EQ(list.count(), 200000);
    EXPECT_EQ(list.next(), 1);
    int last = 1;
    for (int i = 1; i < 200000; ++i) last = list.next();
    EXPECT_EQ(last, 200000);
    EXPECT_EQ(list.next(), 0);
}

}  // namespace
