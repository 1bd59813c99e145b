// Threads that start at once beside the thread that starts them.
#pragma once

#include <functional>
#include <thread>

namespace platform {

// Starts work in a new thread, first placed on another processor than the
// calling thread's. A new thread is otherwise queued on its creator's
// processor and waits there, often for milliseconds, until the creator
// pauses or the scheduler moves one of them; the work handed to a thread
// here (a copy, a table read) runs beside a creator that does not pause.
// Once running, the thread may run on any processor the process may use.
// Throws std::system_error when no thread can start.
std::thread start_thread(std::function<void()> work);

}  // namespace platform
