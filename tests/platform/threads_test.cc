#include <gtest/gtest.h>
#include <sched.h>

#include <atomic>
#include <chrono>

#include "platform/threads.h"

namespace {

cpu_set_t allowed_now() {
    cpu_set_t set;
    CPU_ZERO(&set);
    sched_getaffinity(0, sizeof set, &set);
    return set;
}

// The work runs while its creator keeps busy; the thread that runs it may use
// every processor the process may, and the creator keeps its own.
TEST(StartThread, RunsBesideABusyCreatorAndKeepsEveryProcessor) {
    const cpu_set_t before = allowed_now();
    if (CPU_COUNT(&before) < 2) GTEST_SKIP() << "one processor only";
    std::atomic<bool> ran{false};
    cpu_set_t inside;
    CPU_ZERO(&inside);
    int workerCpu = -1;
    platform::Thread thread = platform::start_thread([&] {
        workerCpu = sched_getcpu();
        inside = allowed_now();
        ran = true;
    });
    // The creator does not pause: the work must start all the same.
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (!ran && std::chrono::steady_clock::now() < until) {
    }
    thread.join();
    ASSERT_TRUE(ran);
    EXPECT_TRUE(CPU_EQUAL(&before, &inside));
    EXPECT_NE(-1, workerCpu);
    const cpu_set_t after = allowed_now();
    EXPECT_TRUE(CPU_EQUAL(&before, &after));
}

// A process bound to one processor still runs the work there, on the one it has.
TEST(StartThread, RunsWhereTheProcessHasOneProcessor) {
    const cpu_set_t before = allowed_now();
    const int here = sched_getcpu();
    ASSERT_GE(here, 0);
    cpu_set_t one;
    CPU_ZERO(&one);
    CPU_SET(here, &one);
    ASSERT_EQ(0, sched_setaffinity(0, sizeof one, &one));
    cpu_set_t inside;
    CPU_ZERO(&inside);
    bool ran = false;
    platform::Thread thread = platform::start_thread([&] {
        inside = allowed_now();
        ran = true;
    });
    thread.join();
    sched_setaffinity(0, sizeof before, &before);
    EXPECT_TRUE(ran);
    EXPECT_TRUE(CPU_EQUAL(&one, &inside));
}

}  // namespace
