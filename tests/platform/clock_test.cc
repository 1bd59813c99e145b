/*
 * Checks that the platform clock gives local-time fields within calendar ranges and a millisecond
 * tick count that does not decrease between two reads.
 */
#include <gtest/gtest.h>

#include "platform/clock.h"

namespace {

TEST(Clock, LocalTimeFieldsAreInRange) {
    platform::LocalTime t = platform::local_time();
    EXPECT_GE(t.year, 2000);
    EXPECT_GE(t.month, 1);
    EXPECT_LE(t.month, 12);
    EXPECT_GE(t.day, 1);
    EXPECT_LE(t.day, 31);
    EXPECT_GE(t.hour, 0);
    EXPECT_LE(t.hour, 23);
    EXPECT_GE(t.minute, 0);
    EXPECT_LE(t.minute, 59);
    EXPECT_GE(t.second, 0);
    // 60 is allowed so that a leap second passes.
    EXPECT_LE(t.second, 60);
}

TEST(Clock, TickCountNeverGoesBackwards) {
    std::uint64_t first = platform::tick_count_ms();
    std::uint64_t second = platform::tick_count_ms();
    EXPECT_LE(first, second);
}

}  // namespace
