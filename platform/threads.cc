#include "platform/threads.h"

#include <pthread.h>
#include <sched.h>
#include <signal.h>
#include <sys/mman.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <system_error>
#include <utility>

#include "platform/memory.h"

namespace platform {

namespace {

// The stack of the signal handlers: they only remove files and end the process.
constexpr size_t kSignalStackBytes = 64 << 10;
// The address space a thread's stack must leave for the work of the process.
constexpr uint64_t kRoomBesideAStack = 32 << 20;

size_t page_size() { return static_cast<size_t>(sysconf(_SC_PAGESIZE)); }

// The stack size a thread gets by default (the stack limit, usually 8 MiB).
size_t default_stack_bytes() {
    size_t size = 0;
    pthread_attr_t attr;
    if (pthread_getattr_default_np(&attr) == 0) {
        pthread_attr_getstacksize(&attr, &size);
        pthread_attr_destroy(&attr);
    }
    const size_t page = page_size();
    size = size >= (size_t(1) << 20) ? size : size_t(8) << 20;
    return (size + page - 1) / page * page;
}

bool use_signal_stack(void* base, size_t size) {
    stack_t stack = {};
    stack.ss_sp = base;
    stack.ss_size = size;
    return sigaltstack(&stack, nullptr) == 0;
}

}  // namespace

// One mapping, from its low end: a guard page, the signal stack, a guard
// page, the thread's stack (which grows down towards the second guard).
struct Thread::Running {
    pthread_t id{};
    void* mapping = MAP_FAILED;
    size_t mapped = 0;
    void* signalStack = nullptr;
    std::function<void()> work;
    cpu_set_t allowed{};
    bool elsewhere = false;
    // The thread takes back every allowed processor only after it was moved,
    // so that the move cannot come after and keep it away for good.
    std::atomic<bool> moved{true};

    ~Running() {
        if (mapping != MAP_FAILED) munmap(mapping, mapped);
    }
};

namespace {

void* run_thread(void* argument) noexcept {
    auto* running = static_cast<Thread::Running*>(argument);
    use_signal_stack(running->signalStack, kSignalStackBytes);
    while (!running->moved.load(std::memory_order_acquire)) sched_yield();
    if (running->elsewhere) sched_setaffinity(0, sizeof running->allowed, &running->allowed);
    running->work();
    // The signal stack goes with the mapping once the thread is joined.
    stack_t off = {};
    off.ss_flags = SS_DISABLE;
    sigaltstack(&off, nullptr);
    return nullptr;
}

}  // namespace

Thread::Thread() = default;

Thread::~Thread() {
    if (joinable()) join();
}

Thread::Thread(Thread&& other) noexcept : running_(std::move(other.running_)) {}

Thread& Thread::operator=(Thread&& other) noexcept {
    if (this != &other) {
        if (joinable()) join();
        running_ = std::move(other.running_);
    }
    return *this;
}

void Thread::join() {
    if (!running_) return;
    pthread_join(running_->id, nullptr);
    running_.reset();
}

Thread start_thread(std::function<void()> work) {
    auto running = std::make_unique<Thread::Running>();
    running->work = std::move(work);
    const size_t page = page_size();
    const size_t stack = default_stack_bytes();
    running->mapped = page + kSignalStackBytes + page + stack;
    // Under an address-space limit (ulimit -v) a thread starts only where its
    // stack leaves room for the work it shares: the caller does the work
    // itself instead.
    if (address_space_left() < running->mapped + kRoomBesideAStack)
        throw std::system_error(ENOMEM, std::generic_category(), "no room for a thread stack");
    running->mapping = mmap(nullptr, running->mapped, PROT_READ | PROT_WRITE,
                            MAP_PRIVATE | MAP_ANONYMOUS | MAP_STACK | MAP_NORESERVE, -1, 0);
    if (running->mapping == MAP_FAILED) throw std::system_error(errno, std::generic_category(), "no thread stack");
    char* low = static_cast<char*>(running->mapping);
    running->signalStack = low + page;
    char* stackBase = low + page + kSignalStackBytes + page;
    if (mprotect(low, page, PROT_NONE) != 0 || mprotect(low + page + kSignalStackBytes, page, PROT_NONE) != 0)
        throw std::system_error(errno, std::generic_category(), "no thread stack");

    CPU_ZERO(&running->allowed);
    const int here = sched_getcpu();
    running->elsewhere = sched_getaffinity(0, sizeof running->allowed, &running->allowed) == 0 && here >= 0 &&
                         here < CPU_SETSIZE && CPU_ISSET(here, &running->allowed) && CPU_COUNT(&running->allowed) > 1;
    running->moved = !running->elsewhere;

    pthread_attr_t attr;
    pthread_attr_init(&attr);
    pthread_attr_setstack(&attr, stackBase, stack);
    const int error = pthread_create(&running->id, &attr, run_thread, running.get());
    pthread_attr_destroy(&attr);
    if (error != 0) throw std::system_error(error, std::generic_category(), "no thread");
    if (running->elsewhere) {
        cpu_set_t others = running->allowed;
        CPU_CLR(here, &others);
        pthread_setaffinity_np(running->id, sizeof others, &others);
        running->moved.store(true, std::memory_order_release);
    }
    Thread thread;
    thread.running_ = std::move(running);
    return thread;
}

bool give_signal_stack() {
    void* stack = mmap(nullptr, kSignalStackBytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (stack == MAP_FAILED) return false;
    if (use_signal_stack(stack, kSignalStackBytes)) return true;
    munmap(stack, kSignalStackBytes);
    return false;
}

}  // namespace platform
