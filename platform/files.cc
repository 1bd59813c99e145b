#include "platform/files.h"

#include <dirent.h>
#include <fcntl.h>
#include <linux/fs.h>
#include <linux/magic.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/vfs.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cerrno>
#include <climits>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <mutex>
#include <new>
#include <system_error>
#include <thread>

#include "platform/threads.h"

namespace platform {

namespace {

std::string reason(const char* what) { return std::string(what) + ": " + std::strerror(errno); }

std::string with_slash(std::string folder) {
    if (folder.empty() || folder.back() != '/') folder += '/';
    return folder;
}

bool write_all(int fd, const char* data, size_t size) {
    while (size > 0) {
        ssize_t n = ::write(fd, data, size);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        data += n;
        size -= static_cast<size_t>(n);
    }
    return true;
}

// Opens a file for writing from its start: created when missing, emptied when
// it holds anything. A file that is already empty is not truncated: on ext4
// truncating a file, even an empty one, makes its close write all that was
// written to it out at once. -1 with errno set on failure.
int open_emptied(const std::string& path) {
    int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0666);
    if (fd < 0) return -1;
    struct stat st;
    if (::fstat(fd, &st) == 0 && st.st_size == 0) return fd;
    if (::ftruncate(fd, 0) == 0) return fd;
    int error = errno;
    ::close(fd);
    errno = error;
    return -1;
}

std::atomic<CopyWay> first_copy_way{CopyWay::clone};
std::atomic<CopyWay> copy_way_used{CopyWay::clone};

// The kernel copies a piece this large at a time, so that a cancelled copy
// stops soon.
constexpr size_t kKernelPiece = size_t(16) << 20;
// The end of a copy that goes on to the input's end, wherever that is.
constexpr unsigned long long kInputEnd = ~0ULL;
// Inputs up to this size are copied without a thread of their own.
constexpr unsigned long long kCopyHere = 256 << 10;
// Copies from this size on reserve their blocks first and, where the kernel's
// copy would move them 64 KB at a time, go through a pipe of their own.
constexpr unsigned long long kReserveFrom = 1 << 20;
// The pipe such a copy asks for: the most a user may have without privileges.
constexpr int kPipeSize = 1 << 20;

bool pwrite_all(int fd, const char* data, size_t size, unsigned long long at) {
    while (size > 0) {
        ssize_t n = ::pwrite(fd, data, size, static_cast<off_t>(at));
        if (n < 0 && errno == EINTR) continue;
        if (n == 0) errno = EIO;
        if (n <= 0) return false;
        data += n;
        at += static_cast<unsigned long long>(n);
        size -= static_cast<size_t>(n);
    }
    return true;
}

}  // namespace

// One copy of an input into a temporary file. The thread that copies touches
// nothing but the two descriptors and this state, which its owner reads only
// after joining it.
struct FileCopy {
    std::string from;
    struct stat started = {};  // the input as the copy found it
    int in = -1;
    int out = -1;  // the temporary file's own descriptor; not closed here
    CopyWay first = CopyWay::clone;
    unsigned long long length = 0;       // the input's size when the copy started
    unsigned long long end = kInputEnd;  // where the copy stops
    unsigned long long done = 0;         // bytes copied; the same offset in both files
    std::atomic<bool> cancelled{false};
    bool ok = false;
    std::string why;  // why it failed
    // What stopped the thread when it threw: a text it need not allocate.
    const char* thrown = nullptr;
    int write_error = 0;  // errno of a failed write into the temporary file
    Thread thread;
};

namespace {

bool stop_if_cancelled(const FileCopy& c) {
    if (!c.cancelled) return false;
    errno = ECANCELED;
    return true;
}

// Copies the rest of the input through a buffer, at the copy's own offsets;
// false with errno set on a failed read or write.
bool copy_through_buffer(FileCopy& c) {
    copy_way_used = CopyWay::buffer;
    std::vector<char> buffer(1 << 16);
    while (c.done < c.end) {
        if (stop_if_cancelled(c)) return false;
        size_t want = static_cast<size_t>(std::min<unsigned long long>(buffer.size(), c.end - c.done));
        ssize_t n = ::pread(c.in, buffer.data(), want, static_cast<off_t>(c.done));
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return false;
        if (n == 0) return true;
        if (!pwrite_all(c.out, buffer.data(), static_cast<size_t>(n), c.done)) {
            c.write_error = errno;
            return false;
        }
        c.done += static_cast<unsigned long long>(n);
    }
    return true;
}

// Errors of copy_file_range that mean the kernel cannot copy between these
// files (other file systems, kernels without it, files it refuses), not that
// a read or write failed.
bool kernel_cannot_copy(int error) {
    return error == ENOSYS || error == EXDEV || error == EINVAL || error == EOPNOTSUPP || error == EBADF ||
           error == ETXTBSY || error == EPERM;
}

// Lets the kernel copy, piece by piece at explicit offsets, as long as it
// can; the buffer loop copies whatever it leaves: everything when it cannot
// copy these files, the rest when it stops before the end (file systems that
// give no size, such as /proc, read as empty to it).
bool copy_in_kernel(FileCopy& c) {
    copy_way_used = CopyWay::kernel;
    while (c.done < c.end) {
        if (stop_if_cancelled(c)) return false;
        loff_t from = static_cast<loff_t>(c.done), to = from;
        size_t want = static_cast<size_t>(std::min<unsigned long long>(kKernelPiece, c.end - c.done));
        ssize_t n = ::copy_file_range(c.in, &from, c.out, &to, want, 0);
        if (n > 0) {
            c.done += static_cast<unsigned long long>(n);
            continue;
        }
        if (n < 0 && errno == EINTR) continue;
        if (n < 0 && !kernel_cannot_copy(errno)) {
            // Errors that only writing gives.
            if (errno == ENOSPC || errno == EFBIG || errno == EDQUOT) c.write_error = errno;
            return false;
        }
        break;
    }
    if (c.done >= c.end) return true;
    return copy_through_buffer(c);
}

// Whether the kernel's copy into this file moves the bytes 64 KB at a time
// through a pipe of its own (ext2/3/4, tmpfs): file systems that copy by
// themselves (a server-side copy over the network) keep the kernel's copy.
bool kernel_copies_through_small_pipe(int out) {
    struct statfs fs;
    return ::fstatfs(out, &fs) == 0 && (fs.f_type == EXT4_SUPER_MAGIC || fs.f_type == TMPFS_MAGIC);
}

// The two ends of a pipe, closed when it goes.
struct CopyPipe {
    int ends[2] = {-1, -1};
    CopyPipe() {
        if (::pipe2(ends, O_CLOEXEC) != 0) ends[0] = ends[1] = -1;
    }
    // The reason of a failed copy stays in errno.
    ~CopyPipe() {
        const int error = errno;
        for (int end : ends)
            if (end >= 0) ::close(end);
        errno = error;
    }
    CopyPipe(const CopyPipe&) = delete;
    CopyPipe& operator=(const CopyPipe&) = delete;
};

// Moves what the pipe holds into the copy at its offset; false with errno set
// when the write fails.
bool drain_pipe(FileCopy& c, int from, size_t held) {
    while (held > 0) {
        loff_t to = static_cast<loff_t>(c.done);
        ssize_t n = ::splice(from, nullptr, c.out, &to, held, SPLICE_F_MOVE);
        if (n < 0 && errno == EINTR) continue;
        if (n == 0) errno = EIO;
        if (n <= 0) return false;
        held -= static_cast<size_t>(n);
        c.done += static_cast<unsigned long long>(n);
    }
    return true;
}

// Moves the bytes through a pipe of 1 MiB, piece by piece at the copy's
// offsets: a file system takes a write of 1 MiB at a fraction of the cost of
// sixteen of 64 KB, and the copy of a large file ends sooner. What the pipe
// cannot move (no pipe of that size, files it cannot splice, an input that
// stops before its end) is left to the kernel's copy, from where it stopped:
// the pipe is empty whenever a piece begins.
bool copy_through_pipe(FileCopy& c) {
    copy_way_used = CopyWay::pipe;
    CopyPipe pipe;
    const int room = pipe.ends[1] >= 0 ? ::fcntl(pipe.ends[1], F_SETPIPE_SZ, kPipeSize) : -1;
    if (room < kPipeSize) return copy_in_kernel(c);
    while (c.done < c.end) {
        if (stop_if_cancelled(c)) return false;
        loff_t from = static_cast<loff_t>(c.done);
        size_t want = static_cast<size_t>(std::min<unsigned long long>(room, c.end - c.done));
        ssize_t n = ::splice(c.in, &from, pipe.ends[1], nullptr, want, SPLICE_F_MOVE);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0 && !kernel_cannot_copy(errno)) return false;
        if (n <= 0) break;
        if (!drain_pipe(c, pipe.ends[0], static_cast<size_t>(n))) {
            if (kernel_cannot_copy(errno)) break;
            c.write_error = errno;
            return false;
        }
    }
    if (c.done >= c.end) return true;
    return copy_in_kernel(c);
}

// The copy by the first way that serves it after the clone: the pipe for a
// large file where the kernel's copy is a small pipe's, else the kernel's
// copy, else the buffer loop. A way forced first is taken whatever the file.
bool copy_bytes(FileCopy& c) {
    switch (c.first) {
    case CopyWay::buffer: return copy_through_buffer(c);
    case CopyWay::kernel: return copy_in_kernel(c);
    case CopyWay::pipe: return copy_through_pipe(c);
    case CopyWay::clone: break;
    }
    const bool large = c.end != kInputEnd && c.end - c.done >= kReserveFrom;
    return large && kernel_copies_through_small_pipe(c.out) ? copy_through_pipe(c) : copy_in_kernel(c);
}

// Reserves the blocks of a large copy in one call. File systems that
// allocate blocks as writes come in (ext4's delayed allocation) spend about a
// fifth of a copy's time on it, page by page. The file's size stays as it
// is; a file system that cannot reserve (or has no room) leaves it to the
// copy, which then fails or succeeds as it would have.
void reserve_blocks(const FileCopy& c) {
    if (c.end == kInputEnd || c.end - c.done < kReserveFrom) return;
    (void)::fallocate(c.out, FALLOC_FL_KEEP_SIZE, static_cast<off_t>(c.done), static_cast<off_t>(c.end - c.done));
}

// The copy thread's work: the bytes of the input, by the first way that serves
// them after the clone. Whatever stops it, memory running out included, is
// carried back to the owner, which reads it after joining the thread.
void run_copy(FileCopy* c) noexcept {
    c->ok = false;
    try {
        reserve_blocks(*c);
        bool ok = copy_bytes(*c);
        if (!ok)
            c->why = reason("cannot copy the input");
        else if (c->end != kInputEnd && c->done < c->end)
            c->why = "cannot copy the input: it became shorter while it was copied";
        c->ok = c->why.empty();
    } catch (const std::bad_alloc&) {
        c->thrown = "not enough memory";
    } catch (...) {
        c->thrown = "an unexpected failure";
    }
}

// Whether the input is still the file the copy started from, as it was then:
// others (the engine) read it by its name meanwhile, and what they read must be
// what was copied. Files that give no size are not judged.
bool input_unchanged(const FileCopy& c) {
    if (c.end == kInputEnd) return true;
    struct stat now, named;
    return ::fstat(c.in, &now) == 0 && now.st_size == c.started.st_size &&
           now.st_mtim.tv_sec == c.started.st_mtim.tv_sec && now.st_mtim.tv_nsec == c.started.st_mtim.tv_nsec &&
           ::stat(c.from.c_str(), &named) == 0 && named.st_dev == c.started.st_dev && named.st_ino == c.started.st_ino;
}

// The paths of the temporary files in place, where a signal handler can read
// them without allocating: fixed slots, each marked in use only once its path
// is whole. A path that finds no slot is left out.
constexpr int kTempSlots = 64;
struct TempSlot {
    volatile sig_atomic_t used;
    char path[PATH_MAX];
};
TempSlot temp_slots[kTempSlots];

// Temporary files are made in more than one thread (an image converted while
// a file is opened): a slot is taken under this lock.
std::mutex temp_slots_lock;

int note_temporary(const std::string& path) {
    if (path.size() >= PATH_MAX) return -1;
    std::lock_guard<std::mutex> hold(temp_slots_lock);
    for (int i = 0; i < kTempSlots; i++) {
        if (temp_slots[i].used) continue;
        std::memcpy(temp_slots[i].path, path.c_str(), path.size() + 1);
        std::atomic_signal_fence(std::memory_order_seq_cst);
        temp_slots[i].used = 1;
        return i;
    }
    return -1;
}

void forget_temporary(int slot) {
    if (slot >= 0) temp_slots[slot].used = 0;
}

// Only async-signal-safe calls.
void remove_temporaries() {
    int saved = errno;
    for (TempSlot& slot : temp_slots)
        if (slot.used) ::unlink(slot.path);
    errno = saved;
}

// The signal's default action by raising it again (SA_RESETHAND restored it;
// it is delivered on return).
void remove_temporaries_and_end(int sig) {
    remove_temporaries();
    ::raise(sig);
}

const int kEndingSignals[] = {SIGINT, SIGTERM, SIGHUP, SIGXCPU};

// The signals of a crash, in this process or in a library it calls (abort,
// a bad access, a stack that overflowed), and what each did before.
const int kCrashSignals[] = {SIGABRT, SIGSEGV, SIGBUS, SIGILL, SIGFPE};
struct sigaction crash_actions_before[NSIG];

// The handler runs on the thread's signal stack, so that a stack overflow
// reaches it too. The action from before comes back (the default, or a
// sanitizer's handler that reports the crash); a fault of the program's own
// comes again when the handler returns, any other crash is raised again (and
// delivered on return).
void remove_temporaries_and_crash(int sig, siginfo_t* info, void*) {
    remove_temporaries();
    ::sigaction(sig, &crash_actions_before[sig], nullptr);
    const bool fault = sig != SIGABRT && info && info->si_code > 0;
    if (!fault) ::raise(sig);
}

// Blocks the ending signals; with crashes as well those of a crash, which
// another process may send too: while a temporary file is made and noted, so
// that none is left between the two.
class EndingSignalsBlocked {
public:
    explicit EndingSignalsBlocked(bool crashes = false) {
        sigset_t set;
        sigemptyset(&set);
        for (int sig : kEndingSignals) sigaddset(&set, sig);
        if (crashes)
            for (int sig : kCrashSignals) sigaddset(&set, sig);
        ::sigprocmask(SIG_BLOCK, &set, &saved_);
    }
    ~EndingSignalsBlocked() { ::sigprocmask(SIG_SETMASK, &saved_, nullptr); }
    EndingSignalsBlocked(const EndingSignalsBlocked&) = delete;
    EndingSignalsBlocked& operator=(const EndingSignalsBlocked&) = delete;

private:
    sigset_t saved_;
};

}  // namespace

void remove_temporaries_on_signals() {
    // A library that ends the process with exit() (a worker thread that could
    // not start) leaves none either.
    std::atexit(remove_temporaries);
    give_signal_stack();
    for (int sig : kCrashSignals) {
        struct sigaction& old = crash_actions_before[sig];
        if (::sigaction(sig, nullptr, &old) != 0 || old.sa_handler == SIG_IGN) continue;
        struct sigaction action = {};
        action.sa_sigaction = remove_temporaries_and_crash;
        sigemptyset(&action.sa_mask);
        action.sa_flags = SA_SIGINFO | SA_ONSTACK;
        ::sigaction(sig, &action, nullptr);
    }
    for (int sig : kEndingSignals) {
        struct sigaction old = {};
        // A signal the process was started to ignore (nohup) stays ignored.
        if (::sigaction(sig, nullptr, &old) != 0 || old.sa_handler == SIG_IGN) continue;
        struct sigaction action = {};
        action.sa_handler = remove_temporaries_and_end;
        sigemptyset(&action.sa_mask);
        for (int other : kEndingSignals) sigaddset(&action.sa_mask, other);
        action.sa_flags = SA_RESETHAND;
        ::sigaction(sig, &action, nullptr);
    }
}

std::string temp_folder() {
    const char* dir = std::getenv("TMPDIR");
    return with_slash(dir && *dir ? dir : "/tmp");
}

std::string program_folder() {
    std::error_code ec;
    std::filesystem::path exe = std::filesystem::read_symlink("/proc/self/exe", ec);
    if (ec) return "./";
    return with_slash(exe.parent_path().string());
}

std::string program_file(ProgramFileKind kind, const std::string& name) {
    std::string folder = program_folder();
    if (folder.empty() || folder[0] != '/') return folder + name;
    const char* installed = kind == ProgramFileKind::kModule ? PAGESTAMP_MODULE_DIR : PAGESTAMP_DATA_DIR;
    std::string path = full_path(folder + "../" + installed + "/" + name);
    return path_kind(path) == PathKind::kRegular ? path : folder + name;
}

std::string full_path(const std::string& path) {
    if (path.empty()) return path;
    std::error_code ec;
    std::filesystem::path abs = std::filesystem::absolute(path, ec);
    if (ec) return path;
    std::string result = abs.lexically_normal().string();
    // "dir/." normalises to "dir/"; keep a trailing slash only where the user wrote one.
    if (result.size() > 1 && result.back() == '/' && path.back() != '/') result.pop_back();
    return result;
}

std::string folder_of(const std::string& path) {
    size_t slash = path.rfind('/');
    return slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
}

bool file_exists(const std::string& path) {
    std::string why;
    int fd = open_regular_file(path, kNoSizeCap, why);
    if (fd < 0) return false;
    ::close(fd);
    return true;
}

bool is_folder(const std::string& path) {
    struct stat st;
    return !path.empty() && ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

PathKind path_kind(const std::string& path, int* error) {
    struct stat st;
    if (path.empty() || ::stat(path.c_str(), &st) != 0) {
        if (error) *error = path.empty() ? ENOENT : errno;
        return PathKind::kMissing;
    }
    if (S_ISREG(st.st_mode)) return PathKind::kRegular;
    if (S_ISDIR(st.st_mode)) return PathKind::kFolder;
    return PathKind::kOther;
}

bool file_id(const std::string& path, FileId& id) {
    struct stat st;
    if (path.empty() || ::stat(path.c_str(), &st) != 0) return false;
    id.device = static_cast<unsigned long long>(st.st_dev);
    id.inode = static_cast<unsigned long long>(st.st_ino);
    return true;
}

bool is_temporary_name(const std::string& name, const std::string& prefix, const std::string& suffix) {
    constexpr size_t kUnique = 6;  // the XXXXXX that mkstemp fills
    if (name.size() != prefix.size() + kUnique + suffix.size() || name.compare(0, prefix.size(), prefix) != 0 ||
        name.compare(prefix.size() + kUnique, suffix.size(), suffix) != 0)
        return false;
    return std::all_of(name.begin() + static_cast<long>(prefix.size()),
                       name.begin() + static_cast<long>(prefix.size() + kUnique),
                       [](unsigned char c) { return std::isalnum(c) != 0; });
}

bool list_files(const std::string& folder, std::vector<std::string>& names, std::string& why) {
    names.clear();
    DIR* dir = ::opendir(folder.empty() ? "." : folder.c_str());
    if (!dir) {
        why = reason("cannot read folder");
        return false;
    }
    std::string prefix = with_slash(folder);
    while (struct dirent* entry = ::readdir(dir)) {
        std::string name = entry->d_name;
        if (name == "." || name == "..") continue;
        if (!is_folder(prefix + name)) names.push_back(name);
    }
    ::closedir(dir);
    std::sort(names.begin(), names.end());
    return true;
}

bool create_folders(const std::string& path, std::string& why) {
    for (size_t slash = path.find('/', 1); slash != std::string::npos; slash = path.find('/', slash + 1)) {
        std::string folder = path.substr(0, slash);
        if (::mkdir(folder.c_str(), 0777) == 0) continue;
        int error = errno;
        if (is_folder(folder)) continue;
        why = "cannot create the folder " + folder + ": " + std::strerror(error);
        return false;
    }
    return true;
}

FILE* open_for_writing(const std::string& path) {
    int fd = open_emptied(path);
    if (fd < 0) return nullptr;
    FILE* file = ::fdopen(fd, "wb");
    if (!file) ::close(fd);
    return file;
}

void set_first_copy_way(CopyWay way) { first_copy_way = way; }

CopyWay last_copy_way() { return copy_way_used; }

bool copy_mode(const std::string& from, const std::string& to, std::string& why) {
    struct stat st;
    if (::stat(from.c_str(), &st) == 0 && ::chmod(to.c_str(), st.st_mode & 07777) == 0) return true;
    why = reason("cannot copy the permissions");
    return false;
}

bool give_output_mode(const std::string& output, const std::string& path, std::string& why) {
    struct stat st;
    mode_t mode;
    if (::stat(output.c_str(), &st) == 0) {
        mode = st.st_mode & 07777;
    } else {
        // The umask can only be read by setting it; it is put back at once.
        mode_t mask = ::umask(022);
        ::umask(mask);
        mode = 0666 & ~mask;
    }
    if (::chmod(path.c_str(), mode) == 0) return true;
    why = reason("cannot set the permissions");
    return false;
}

bool may_replace(const std::string& output, std::string& why) {
    if (::access(output.c_str(), F_OK) != 0 || ::access(output.c_str(), W_OK) == 0) return true;
    why = std::strerror(errno);
    return false;
}

int open_regular_file(const std::string& path, unsigned long long maxBytes, std::string& why) {
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) {
        why = reason("cannot open");
        return -1;
    }
    struct stat st;
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        why = "not a regular file";
    } else if (static_cast<unsigned long long>(st.st_size) > maxBytes) {
        why = "the file is larger than " + std::to_string(maxBytes) + " bytes";
    } else if (::fcntl(fd, F_SETFL, 0) != 0) {
        why = reason("cannot open");
    } else {
        return fd;
    }
    ::close(fd);
    return -1;
}

bool read_regular_file(const std::string& path, unsigned long long maxBytes, std::string& bytes, std::string& why) {
    int fd = open_regular_file(path, maxBytes, why);
    if (fd < 0) return false;
    bytes.clear();
    std::vector<char> buffer(1 << 16);
    bool ok = true;
    for (;;) {
        ssize_t n = ::read(fd, buffer.data(), buffer.size());
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
            why = reason("cannot read");
            ok = false;
            break;
        }
        if (n == 0) break;
        // A file that grows while it is read stays within the cap.
        if (bytes.size() + static_cast<size_t>(n) > maxBytes) {
            why = "the file is larger than " + std::to_string(maxBytes) + " bytes";
            ok = false;
            break;
        }
        bytes.append(buffer.data(), static_cast<size_t>(n));
    }
    ::close(fd);
    return ok;
}

bool remove_file(const std::string& path, std::string& why) {
    if (::unlink(path.c_str()) == 0) return true;
    why = reason("cannot remove");
    return false;
}

bool rename_file(const std::string& from, const std::string& to, std::string& why) {
    if (::rename(from.c_str(), to.c_str()) == 0) return true;
    why = reason("cannot rename");
    return false;
}

TempFile::TempFile() = default;

TempFile::~TempFile() { remove(); }

TempFile::TempFile(TempFile&& other) noexcept
    : path_(std::move(other.path_)), fd_(other.fd_), slot_(other.slot_), copy_(std::move(other.copy_)) {
    other.path_.clear();
    other.fd_ = -1;
    other.slot_ = -1;
}

TempFile& TempFile::operator=(TempFile&& other) noexcept {
    if (this != &other) {
        remove();
        path_ = std::move(other.path_);
        fd_ = other.fd_;
        slot_ = other.slot_;
        copy_ = std::move(other.copy_);
        other.path_.clear();
        other.fd_ = -1;
        other.slot_ = -1;
    }
    return *this;
}

bool TempFile::create(const std::string& folder, const std::string& prefix, const std::string& suffix,
                      std::string& why) {
    remove();
    std::string name = (folder.empty() ? "./" : with_slash(folder)) + prefix + "XXXXXX" + suffix;
    std::vector<char> buffer(name.begin(), name.end());
    buffer.push_back('\0');
    EndingSignalsBlocked blocked(true);
    int fd = ::mkostemps(buffer.data(), static_cast<int>(suffix.size()), O_CLOEXEC);
    if (fd < 0) {
        why = reason("cannot create a temporary file");
        return false;
    }
    fd_ = fd;
    path_ = buffer.data();
    slot_ = note_temporary(path_);
    return true;
}

bool TempFile::copy_from(const std::string& from, std::string& why) {
    return start_copy(from, why) && finish_copy(why);
}

bool TempFile::start_copy(const std::string& from, std::string& why) {
    if (fd_ < 0 || copy_) {
        why = "the temporary file is no longer open";
        return false;
    }
    int in = open_regular_file(from, kNoSizeCap, why);
    if (in < 0) return false;
    auto copy = std::make_unique<FileCopy>();
    struct stat& st = copy->started;
    if (::fstat(in, &st) != 0) {
        why = reason("cannot copy the input");
        ::close(in);
        return false;
    }
    copy->from = from;
    copy->in = in;
    copy->out = fd_;
    copy->first = first_copy_way;
    copy->length = static_cast<unsigned long long>(st.st_size);
    // A file that gives no size (as those of /proc) is copied to its end.
    if (st.st_size > 0) copy->end = copy->length;
    copy_ = std::move(copy);
    if (copy_->first == CopyWay::clone) {
        copy_way_used = CopyWay::clone;
        // A clone shares the whole file or changes nothing, at once.
        if (::ioctl(fd_, FICLONE, in) == 0) {
            copy_->ok = true;
            return true;
        }
    }
    // A small input is copied here and now: starting and joining a thread
    // costs more than its copy, which matters in a run over many files.
    if (copy_->end != kInputEnd && copy_->length <= kCopyHere) {
        run_copy(copy_.get());
        return true;
    }
    try {
        // The ending signals stay with the threads that handle them.
        EndingSignalsBlocked blocked;
        FileCopy* copy = copy_.get();
        copy_->thread = start_thread([copy] { run_copy(copy); });
    } catch (const std::system_error&) {
        // No thread can start (the thread limit, no room for its stack): the
        // copy is made here, as a small file's is.
        run_copy(copy_.get());
    }
    return true;
}

unsigned long long TempFile::copy_length() const { return copy_ ? copy_->length : 0; }

bool TempFile::finish_copy(std::string& why) {
    if (!copy_) {
        why = "no copy was started";
        return false;
    }
    if (copy_->thread.joinable()) copy_->thread.join();
    bool ok = copy_->ok;
    copy_write_error_ = ok ? 0 : copy_->write_error;
    if (!ok) why = copy_->thrown ? std::string("cannot copy the input: ") + copy_->thrown : copy_->why;
    if (ok && !input_unchanged(*copy_)) {
        why = "the input changed while it was copied";
        ok = false;
    }
    ::close(copy_->in);
    copy_.reset();
    int out = fd_;
    fd_ = -1;
    // A close that fails reports a write that failed late.
    if (::close(out) != 0 && ok) {
        copy_write_error_ = errno;
        why = reason("cannot write the output");
        ok = false;
    }
    return ok;
}

void TempFile::cancel_copy() {
    if (!copy_) return;
    copy_->cancelled = true;
    if (copy_->thread.joinable()) copy_->thread.join();
    ::close(copy_->in);
    copy_.reset();
}

void TempFile::keep() {
    cancel_copy();
    close_descriptor();
    forget_temporary(slot_);
    slot_ = -1;
    path_.clear();
}

void TempFile::close_descriptor() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
}

bool TempFile::write(const std::string& bytes, std::string& why) {
    int fd = ::open(path_.c_str(), O_WRONLY | O_TRUNC | O_CLOEXEC | O_NOFOLLOW);
    if (fd < 0) {
        why = reason("cannot open the temporary file");
        return false;
    }
    bool ok = write_all(fd, bytes.data(), bytes.size());
    if (!ok) why = reason("cannot write the temporary file");
    if (::close(fd) != 0 && ok) {
        why = reason("cannot write the temporary file");
        ok = false;
    }
    return ok;
}

void TempFile::remove() {
    cancel_copy();
    close_descriptor();
    if (!path_.empty()) ::unlink(path_.c_str());
    forget_temporary(slot_);
    slot_ = -1;
    path_.clear();
}

}  // namespace platform
