#include "platform/memory.h"

#include <fcntl.h>
#include <malloc.h>
#include <sys/resource.h>
#include <unistd.h>

#include <optional>

namespace platform {

namespace {

bool address_space_limited() {
    struct rlimit limit;
    return getrlimit(RLIMIT_AS, &limit) == 0 && limit.rlim_cur != RLIM_INFINITY;
}

// The address space the process maps now, from /proc/self/statm, read
// without allocating (memory may be what is short); nothing when it cannot be read.
std::optional<uint64_t> address_space_used() {
    const int fd = ::open("/proc/self/statm", O_RDONLY | O_CLOEXEC);
    if (fd < 0) return std::nullopt;
    char text[64];
    const ssize_t n = ::read(fd, text, sizeof text - 1);
    ::close(fd);
    if (n <= 0) return std::nullopt;
    uint64_t pages = 0;
    ssize_t i = 0;
    for (; i < n && text[i] >= '0' && text[i] <= '9'; i++) pages = pages * 10 + uint64_t(text[i] - '0');
    if (i == 0) return std::nullopt;
    return pages * static_cast<uint64_t>(sysconf(_SC_PAGESIZE));
}

}  // namespace

void keep_freed_memory() {
    mallopt(M_MMAP_THRESHOLD, 32 << 20);
    mallopt(M_TRIM_THRESHOLD, 256 << 20);
    if (address_space_limited()) mallopt(M_ARENA_MAX, 1);
}

void release_freed_memory() { malloc_trim(0); }

uint64_t address_space_left() {
    struct rlimit limit;
    if (getrlimit(RLIMIT_AS, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY) return UINT64_MAX;
    const std::optional<uint64_t> used = address_space_used();
    if (!used) return UINT64_MAX;
    return *used < limit.rlim_cur ? limit.rlim_cur - *used : 0;
}

uint64_t memory_left() {
    const uint64_t unmapped = address_space_left();
    if (unmapped == UINT64_MAX) return unmapped;
    // What the heap holds free is mapped already and serves small blocks too.
    return unmapped + mallinfo2().fordblks;
}

}  // namespace platform
