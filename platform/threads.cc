#include "platform/threads.h"

#include <pthread.h>
#include <sched.h>

#include <atomic>
#include <memory>
#include <utility>

namespace platform {

std::thread start_thread(std::function<void()> work) {
    cpu_set_t allowed;
    CPU_ZERO(&allowed);
    const int here = sched_getcpu();
    const bool elsewhere = sched_getaffinity(0, sizeof allowed, &allowed) == 0 && here >= 0 && here < CPU_SETSIZE &&
                           CPU_ISSET(here, &allowed) && CPU_COUNT(&allowed) > 1;
    // The thread takes back every allowed processor only after it was moved,
    // so that the move cannot come after and keep it away for good.
    auto moved = std::make_shared<std::atomic<bool>>(!elsewhere);
    std::thread thread([moved, allowed, elsewhere, work = std::move(work)] {
        while (!moved->load(std::memory_order_acquire)) sched_yield();
        if (elsewhere) sched_setaffinity(0, sizeof allowed, &allowed);
        work();
    });
    if (elsewhere) {
        cpu_set_t others = allowed;
        CPU_CLR(here, &others);
        pthread_setaffinity_np(thread.native_handle(), sizeof others, &others);
        moved->store(true, std::memory_order_release);
    }
    return thread;
}

}  // namespace platform
