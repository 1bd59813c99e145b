// Threads that start at once beside the thread that starts them.
#pragma once

#include <cstddef>
#include <functional>
#include <memory>

namespace platform {

// A thread of the program. It runs on a stack of its own, mapped when it
// starts and given back to the system when it is joined: the C library keeps
// the stacks of ended threads (up to 40 MiB) for later ones, address space
// that a run under a memory limit needs for its next file. A second, small
// stack serves the signal handlers of the thread, so that a handler still
// runs when the thread's own stack has overflowed.
class Thread {
public:
    Thread();
    ~Thread();
    Thread(Thread&& other) noexcept;
    Thread& operator=(Thread&& other) noexcept;
    Thread(const Thread&) = delete;
    Thread& operator=(const Thread&) = delete;

    bool joinable() const { return running_ != nullptr; }
    // Waits for the work to end and gives the stacks back.
    void join();

    struct Running;

private:
    friend Thread start_thread(std::function<void()> work);
    std::unique_ptr<Running> running_;
};

// Starts work in a new thread, first placed on another processor than the
// calling thread's. A new thread is otherwise queued on its creator's
// processor and waits there, often for milliseconds, until the creator
// pauses or the scheduler moves one of them; the work handed to a thread
// here (a copy, a table read) runs beside a creator that does not pause.
// Once running, the thread may run on any processor the process may use.
// The work must not throw. Throws std::system_error when no thread can start
// (too many threads, no room for its stack, or, under an address-space limit,
// too little room left beside it).
Thread start_thread(std::function<void()> work);

// Gives the calling thread a stack for its signal handlers (threads started
// above have one already); for the program's first thread. False when the
// memory for it cannot be had.
bool give_signal_stack();

}  // namespace platform
