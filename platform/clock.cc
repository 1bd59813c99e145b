/*
 * Reads the local calendar time into a LocalTime and gives milliseconds from the monotonic clock,
 * which changes to the system time do not move.
 */
#include "platform/clock.h"

#include <ctime>

namespace platform {

LocalTime local_time() {
    std::time_t now = std::time(nullptr);
    struct tm parts {};
    localtime_r(&now, &parts);
    // tm counts years from 1900 and months from 0, so both are shifted to calendar numbers.
    return LocalTime{parts.tm_year + 1900, parts.tm_mon + 1, parts.tm_mday, parts.tm_wday,
                     parts.tm_hour,        parts.tm_min,     parts.tm_sec};
}

std::uint64_t tick_count_ms() {
    struct timespec ts {};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    // Nanoseconds are divided down, dropping any part below a millisecond.
    return static_cast<std::uint64_t>(ts.tv_sec) * 1000u + static_cast<std::uint64_t>(ts.tv_nsec) / 1000000u;
}

}  // namespace platform
