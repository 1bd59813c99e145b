// Local time and a monotonic tick count.
#pragma once

#include <cstdint>

namespace platform {

struct LocalTime {
    int year;     // e.g. 2024
    int month;    // 1..12
    int day;      // 1..31
    int weekday;  // 0 Sunday .. 6 Saturday
    int hour;     // 0..23
    int minute;   // 0..59
    int second;   // 0..60
};

// The current local time.
LocalTime local_time();

// Milliseconds from an arbitrary fixed point; never goes backwards.
std::uint64_t tick_count_ms();

}  // namespace platform
