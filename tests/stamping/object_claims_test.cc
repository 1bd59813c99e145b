#include "stamping/reader/object_claims.h"

#include <gtest/gtest.h>

#include <string>

using namespace stamping;

// The object numbers a file names: /Size values and headers that begin a
// line, as the reader library finds them when it rebuilds a table; numbers
// anywhere else are content.
TEST(ObjectClaims, CountsSizeValuesAndHeadersThatBeginALine) {
    const struct {
        std::string bytes;
        uint64_t claimed;
    } cases[] = {
        {"", 0},
        {"1 0 obj", 2},
        {"%PDF-1.4\n12 0 obj\n<< >>\nendobj\n", 13},
        {"x\r  \t40 3 obj", 41},
        {"x\n40  0\tobj<<>>", 41},
        {"(text 900 0 obj)", 0},  // not at a line's start
        {"\n900 0 R obj", 0},     // no header
        {"\n900 obj", 0},         // no generation
        {"\n 900 0 endobj", 0},   // the end keyword is no header
        {"<< /Size 11000006 >>", 11000006},
        {"<</Size\r\n7/Root 1 0 R>>", 7},
        {"<< /Size [ 2 3 ] >>", 0},  // a sampled function's size
        {"<< /SizeX 90 /Size5 80 >>", 0},
        {"/Size 4 /Size 30 /Size 2", 30},
        {"\n5 0 obj << /Size 3 >>\n70 0 obj", 71},
        {"\n0 0 obj", 0},
    };
    for (const auto& c : cases) EXPECT_EQ(claimedObjectCount(c.bytes), c.claimed) << c.bytes;
}

// Numbers past the library's integers are passed over, as it passes over them.
TEST(ObjectClaims, NumbersPastTheLibrarysIntegersCountForNothing) {
    for (const std::string& number : {std::string("2147483648"), std::string("4294967302"),
                                      std::string("9223372036854775807"), std::string(40, '9')}) {
        EXPECT_EQ(claimedObjectCount("/Size " + number), 0u) << number;
        EXPECT_EQ(claimedObjectCount("\n" + number + " 0 obj"), 0u) << number;
    }
    EXPECT_EQ(claimedObjectCount("/Size 2147483647"), 2147483647u);
    EXPECT_EQ(claimedObjectCount("\n2147483646 0 obj"), 2147483647u);
}

// One object per byte, and at least a table the library walks quickly.
TEST(ObjectClaims, BoundGrowsWithTheFile) {
    EXPECT_EQ(objectCountBound(0), objectCountBound(1000));
    EXPECT_GE(objectCountBound(1000), 60000u);
    EXPECT_EQ(objectCountBound(uint64_t(1) << 30), uint64_t(1) << 30);
}
