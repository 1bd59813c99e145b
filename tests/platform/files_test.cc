#include <gtest/gtest.h>

#include <fcntl.h>
#include <linux/magic.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/vfs.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <climits>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <new>
#include <set>

#include "platform/files.h"
#include "platform/scratch_folder.h"
#include "platform/threads.h"

namespace {

// While set, allocating a buffer of the size the copy thread reads through
// fails as when memory runs out.
std::atomic<bool> copy_buffers_fail{false};
constexpr std::size_t kCopyBufferSize = 1 << 16;

}  // namespace

// The replaced allocation functions allocate with malloc, so their delete
// frees with free; the compiler, seeing free called from an operator delete,
// takes it for a mismatch.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
void* operator new(std::size_t size) {
    if (size == kCopyBufferSize && copy_buffers_fail) throw std::bad_alloc();
    if (void* p = std::malloc(size ? size : 1)) return p;
    throw std::bad_alloc();
}
void operator delete(void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }
#pragma GCC diagnostic pop

namespace {

TEST(TempFolder, FollowsTmpdirAndEndsInSlash) {
    const char* saved = std::getenv("TMPDIR");
    std::string keep = saved ? saved : "";
    setenv("TMPDIR", "/var/tmp", 1);
    EXPECT_EQ(platform::temp_folder(), "/var/tmp/");
    setenv("TMPDIR", "", 1);
    EXPECT_EQ(platform::temp_folder(), "/tmp/");
    unsetenv("TMPDIR");
    EXPECT_EQ(platform::temp_folder(), "/tmp/");
    if (saved) setenv("TMPDIR", keep.c_str(), 1);
}

TEST(ProgramFolder, IsTheFolderOfThisTestBinary) {
    std::string folder = platform::program_folder();
    ASSERT_FALSE(folder.empty());
    EXPECT_EQ(folder.back(), '/');
    EXPECT_TRUE(platform::is_folder(folder));
}

TEST(FullPath, ResolvesRelativeAndDotParts) {
    EXPECT_EQ(platform::full_path("/a/b/../c/./d.pdf"), "/a/c/d.pdf");
    EXPECT_EQ(platform::full_path("/a/b/"), "/a/b/");
    EXPECT_EQ(platform::full_path("/a/b/."), "/a/b");
    std::string cwd = std::filesystem::current_path().string();
    EXPECT_EQ(platform::full_path("x.pdf"), cwd + "/x.pdf");
    EXPECT_EQ(platform::folder_of("/a/b/c.pdf"), "/a/b/");
    EXPECT_EQ(platform::folder_of("c.pdf"), "");
}

TEST(Files, ExistenceAndFolders) {
    ScratchFolder dir;
    std::string file = dir.write("a.pdf", "x");
    EXPECT_TRUE(platform::file_exists(file));
    EXPECT_FALSE(platform::file_exists(dir / "missing.pdf"));
    EXPECT_FALSE(platform::file_exists(dir.path()));
    EXPECT_TRUE(platform::is_folder(dir.path()));
    EXPECT_FALSE(platform::is_folder(file));
    platform::FileId a, b;
    ASSERT_TRUE(platform::file_id(file, a));
    ASSERT_TRUE(platform::file_id(dir.path() + "./a.pdf", b));
    EXPECT_TRUE(a == b);
    EXPECT_FALSE(platform::file_id(dir / "missing.pdf", b));
}

TEST(Files, ListFilesIsSortedAndSkipsFolders) {
    ScratchFolder dir;
    dir.write("b.pdf", "");
    dir.write("A.PDF", "");
    dir.write("c.txt", "");
    dir.write("sub/d.pdf", "");
    std::vector<std::string> names;
    std::string why;
    ASSERT_TRUE(platform::list_files(dir.path(), names, why));
    EXPECT_EQ(names, (std::vector<std::string>{"A.PDF", "b.pdf", "c.txt"}));
    EXPECT_FALSE(platform::list_files(dir / "missing", names, why));
    EXPECT_FALSE(why.empty());
}

TEST(Files, CreateFoldersMakesEveryFolderButTheLastPart) {
    ScratchFolder dir;
    std::string why;
    EXPECT_TRUE(platform::create_folders(dir / "x/y/z.pdf", why)) << why;
    EXPECT_TRUE(platform::is_folder(dir / "x/y"));
    EXPECT_FALSE(platform::is_folder(dir / "x/y/z.pdf"));
    EXPECT_TRUE(platform::create_folders(dir / "x/y/", why)) << why;
    EXPECT_TRUE(platform::is_folder(dir / "x/y"));

    // A file where a folder must go names that folder and the system's reason.
    dir.write("x/file", "in the way");
    EXPECT_FALSE(platform::create_folders(dir / "x/file/z/out.pdf", why));
    EXPECT_EQ(why, "cannot create the folder " + dir / "x/file" + ": File exists");
}

// Reading never waits on a FIFO nor runs on without end from a device, and a
// file above the cap is refused before anything is read.
TEST(Files, OpenRegularFileRefusesPipesDevicesAndOversizedFiles) {
    ScratchFolder dir;
    ASSERT_EQ(mkfifo((dir / "pipe").c_str(), 0600), 0);
    for (const std::string& path : {dir / "pipe", std::string("/dev/zero"), dir.path(), dir / "missing"}) {
        std::string why, bytes;
        EXPECT_EQ(platform::open_regular_file(path, platform::kNoSizeCap, why), -1) << path;
        EXPECT_FALSE(why.empty()) << path;
        EXPECT_FALSE(platform::read_regular_file(path, platform::kNoSizeCap, bytes, why)) << path;
    }
    std::string file = dir.write("ten", "0123456789");
    std::string why, bytes;
    EXPECT_FALSE(platform::read_regular_file(file, 9, bytes, why));
    EXPECT_NE(why.find("larger than 9 bytes"), std::string::npos) << why;
    ASSERT_TRUE(platform::read_regular_file(file, 10, bytes, why)) << why;
    EXPECT_EQ(bytes, "0123456789");
    // The descriptor is a blocking one again, ready for plain reads.
    int fd = platform::open_regular_file(file, 10, why);
    ASSERT_GE(fd, 0);
    EXPECT_EQ(fcntl(fd, F_GETFL) & O_NONBLOCK, 0);
    close(fd);
}

// Each way of copying, forced as the first one tried, copies files of every
// size whole; a way the file systems cannot serve hands on to the next.
class CopyWays : public ::testing::TestWithParam<platform::CopyWay> {
protected:
    void SetUp() override { platform::set_first_copy_way(GetParam()); }
    void TearDown() override { platform::set_first_copy_way(platform::CopyWay::clone); }
};

// Bytes that differ from one position to the next, so that a piece copied
// twice, left out or moved shows.
std::string patterned(size_t size) {
    std::string bytes(size, '\0');
    for (size_t i = 0; i < size; i++) bytes[i] = char((i * 131 + i / 4093) & 0xFF);
    return bytes;
}

// Copies `from` into a new temporary file of `dir`, kept under `to`.
bool copy_to(const std::string& from, const std::string& dir, const std::string& to, std::string& why) {
    platform::TempFile temp;
    if (!temp.create(dir, "copy-", ".pdf", why) || !temp.copy_from(from, why)) return false;
    if (std::rename(temp.path().c_str(), to.c_str()) != 0) return false;
    temp.keep();
    return true;
}

TEST_P(CopyWays, CopyFilesWhole) {
    ScratchFolder dir;
    std::string to = dir / "to.pdf";
    for (size_t size : {size_t(0), size_t(1), size_t(65536), size_t(65537), size_t(3 << 20) + 4099}) {
        std::string content = patterned(size);
        std::string from = dir.write("from.pdf", content);
        std::string why;
        ASSERT_TRUE(copy_to(from, dir.path(), to, why)) << size << ": " << why;
        EXPECT_TRUE(read_whole_file(to) == content) << size << " bytes";
    }
    // The way that copied the largest file: a file system that cannot share
    // extents hands the clone on to the pipe on ext2/3/4 and tmpfs (whose copy
    // the kernel moves through a pipe of 64 KB), elsewhere to the kernel.
    platform::CopyWay used = platform::last_copy_way();
    struct statfs fs;
    ASSERT_EQ(statfs(dir.path().c_str(), &fs), 0);
    const bool pipeServes = fs.f_type == EXT4_SUPER_MAGIC || fs.f_type == TMPFS_MAGIC;
    if (GetParam() != platform::CopyWay::clone) {
        EXPECT_EQ(GetParam(), used);
    } else if (used != platform::CopyWay::clone) {
        EXPECT_EQ(used, pipeServes ? platform::CopyWay::pipe : platform::CopyWay::kernel);
    }
}

TEST_P(CopyWays, FilesWithoutAKnownSizeAreCopiedWhole) {
    // /proc gives its files no size: the kernel copy reads them as empty, so
    // the buffer loop copies what they hold.
    ScratchFolder dir;
    std::string content = read_whole_file("/proc/version");
    ASSERT_FALSE(content.empty());
    std::string why;
    ASSERT_TRUE(copy_to("/proc/version", dir.path(), dir / "version", why)) << why;
    EXPECT_EQ(read_whole_file(dir / "version"), content);
    EXPECT_EQ(platform::CopyWay::buffer, platform::last_copy_way());
}

// In a child process: copies under a file size limit of 64 KB, where writes
// stop short of what they ask and are then refused. Exits with 0 when the copy
// failed with that reason and its temporary file is gone.
[[noreturn]] void copy_under_size_limit(const std::string& from, const std::string& dir) {
    struct rlimit limit = {65536, 65536};
    setrlimit(RLIMIT_FSIZE, &limit);
    signal(SIGXFSZ, SIG_IGN);
    std::string why, path;
    bool copied = false;
    {
        platform::TempFile temp;
        copied = temp.create(dir, "cut-", ".pdf", why) && temp.copy_from(from, why);
        path = temp.path();
    }
    bool removed = !path.empty() && !platform::file_exists(path);
    bool named = why.find(strerror(EFBIG)) != std::string::npos;
    std::exit(!copied && removed && named ? 0 : 1);
}

TEST_P(CopyWays, CopyCutShortFailsAndLeavesNothing) {
    ScratchFolder dir;
    std::string from = dir.write("from.pdf", patterned(300000));
    std::string why;
    ASSERT_TRUE(copy_to(from, dir.path(), dir / "to.pdf", why)) << why;
    if (platform::last_copy_way() == platform::CopyWay::clone) GTEST_SKIP() << "a clone writes no data to cut short";
    // The kernel copy and the buffer loop both write up to the limit and are
    // then refused.
    EXPECT_EXIT(copy_under_size_limit(from, dir.path()), ::testing::ExitedWithCode(0), "");
}

// Memory running out in the thread that copies fails the copy with that
// reason, as any other failure of it does, and the temporary file goes.
TEST(TempFile, ACopyThatRunsOutOfMemoryFailsWithTheReason) {
    ScratchFolder dir;
    std::string from = dir.write("from.pdf", patterned(300000));
    platform::set_first_copy_way(platform::CopyWay::buffer);
    std::string path, why;
    {
        platform::TempFile temp;
        ASSERT_TRUE(temp.create(dir.path(), "work-", ".pdf", why)) << why;
        path = temp.path();
        copy_buffers_fail = true;
        const bool started = temp.start_copy(from, why);
        const bool finished = started && temp.finish_copy(why);
        copy_buffers_fail = false;
        EXPECT_TRUE(started) << why;
        EXPECT_FALSE(finished);
    }
    platform::set_first_copy_way(platform::CopyWay::clone);
    EXPECT_EQ(why, "cannot copy the input: not enough memory");
    EXPECT_FALSE(platform::file_exists(path));
}

// A temporary file is filled through the descriptor that created it: a link
// or another file put under its name in between takes nothing, and the copy
// lands in the file that was created.
TEST_P(CopyWays, TemporaryCopyGoesToTheFileItCreated) {
    ScratchFolder dir;
    std::string content = patterned(200000);
    std::string from = dir.write("from.pdf", content);
    std::string victim = dir.write("victim.pdf", "kept");
    for (bool link : {true, false}) {
        SCOPED_TRACE(link ? "a link under its name" : "another file under its name");
        platform::TempFile temp;
        std::string why;
        ASSERT_TRUE(temp.create(dir.path(), "work-", ".pdf", why)) << why;
        std::string created = dir / "created.pdf";
        ASSERT_EQ(rename(temp.path().c_str(), created.c_str()), 0);
        if (link)
            ASSERT_EQ(symlink(victim.c_str(), temp.path().c_str()), 0);
        else
            dir.write(temp.path().substr(dir.path().size()), "planted");
        ASSERT_TRUE(temp.copy_from(from, why)) << why;
        EXPECT_TRUE(read_whole_file(created) == content);
        EXPECT_EQ(read_whole_file(victim), "kept");
        if (!link) {
            EXPECT_EQ(read_whole_file(temp.path()), "planted");
        }
        // The descriptor serves one copy only.
        EXPECT_FALSE(temp.copy_from(from, why));
        EXPECT_FALSE(why.empty());
    }
}

// A copy in the background writes at offsets of its own: what is written
// after the input's end through the file's descriptor meanwhile stays where
// it was put, and the copy is whole once finished.
TEST_P(CopyWays, CopyInTheBackgroundLeavesWritesPastTheInputAlone) {
    ScratchFolder dir;
    std::string content = patterned(size_t(40) << 20);
    std::string from = dir.write("from.pdf", content);
    const std::string tail = "\rappended while copying\r\n";
    platform::TempFile temp;
    std::string why;
    ASSERT_TRUE(temp.create(dir.path(), "work-", ".pdf", why) && temp.start_copy(from, why)) << why;
    ASSERT_EQ(temp.copy_length(), content.size());
    int fd = dup(temp.descriptor());
    ASSERT_GE(fd, 0);
    FILE* file = fdopen(fd, "r+b");
    ASSERT_NE(file, nullptr);
    ASSERT_EQ(fseeko(file, off_t(content.size()), SEEK_SET), 0);
    for (char c : tail) fputc(c, file);
    ASSERT_EQ(fflush(file), 0);
    ASSERT_TRUE(temp.finish_copy(why)) << why;
    EXPECT_EQ(temp.descriptor(), -1);
    EXPECT_EQ(fclose(file), 0);
    EXPECT_TRUE(read_whole_file(temp.path()) == content + tail);
    EXPECT_FALSE(temp.finish_copy(why)) << "a copy is finished once";
}

// A cancelled copy stops and leaves the file part-copied; removing a file
// whose copy runs, or letting it go, stops the copy first.
TEST_P(CopyWays, ACopyCanBeCancelledOrDroppedWhileItRuns) {
    ScratchFolder dir;
    std::string from = dir.write("from.pdf", patterned(size_t(64) << 20));
    std::string why;
    {
        platform::TempFile temp;
        ASSERT_TRUE(temp.create(dir.path(), "work-", ".pdf", why) && temp.start_copy(from, why)) << why;
        temp.cancel_copy();
        EXPECT_LE(read_whole_file(temp.path()).size(), size_t(64) << 20);
        EXPECT_FALSE(temp.finish_copy(why));
        temp.cancel_copy();
    }
    std::string path;
    {
        platform::TempFile temp;
        ASSERT_TRUE(temp.create(dir.path(), "work-", ".pdf", why) && temp.start_copy(from, why)) << why;
        path = temp.path();
        platform::TempFile moved = std::move(temp);
    }
    EXPECT_FALSE(platform::file_exists(path));
}

// Others read the input by its name while it is copied: a copy whose input
// was written to, or replaced under its name, since it started fails.
TEST_P(CopyWays, ACopyWhoseInputChangedFails) {
    ScratchFolder dir;
    std::string content = patterned(size_t(1) << 20);
    for (const char* change : {"appended to", "overwritten", "replaced"}) {
        SCOPED_TRACE(change);
        std::string from = dir.write("from.pdf", content);
        // An old time, so that a write at once shows as a change of time.
        struct timespec old_times[2] = {{1000, 0}, {1000, 0}};
        ASSERT_EQ(utimensat(AT_FDCWD, from.c_str(), old_times, 0), 0);
        platform::TempFile temp;
        std::string why;
        ASSERT_TRUE(temp.create(dir.path(), "work-", ".pdf", why) && temp.start_copy(from, why)) << why;
        if (std::string(change) == "appended to") {
            std::ofstream(from, std::ios::binary | std::ios::app) << "more";
        } else if (std::string(change) == "overwritten") {
            int fd = open(from.c_str(), O_WRONLY);
            ASSERT_EQ(pwrite(fd, "X", 1, 100), 1);
            close(fd);
        } else {
            std::string other = dir.write("other.pdf", content);
            ASSERT_EQ(rename(other.c_str(), from.c_str()), 0);
        }
        EXPECT_FALSE(temp.finish_copy(why));
        EXPECT_EQ(why, "the input changed while it was copied");
    }
}

std::string way_name(const ::testing::TestParamInfo<platform::CopyWay>& info) {
    const char* const names[] = {"Clone", "Pipe", "Kernel", "Buffer"};
    return names[int(info.param)];
}

INSTANTIATE_TEST_SUITE_P(Ways, CopyWays,
                         ::testing::Values(platform::CopyWay::clone, platform::CopyWay::pipe, platform::CopyWay::kernel,
                                           platform::CopyWay::buffer),
                         way_name);

TEST(Files, OpenForWritingStartsTheFileAnew) {
    ScratchFolder dir;
    for (const std::string& before : {std::string("an older and longer content"), std::string()}) {
        std::string path = dir.write("out.pdf", before);
        FILE* file = platform::open_for_writing(path);
        ASSERT_NE(file, nullptr);
        EXPECT_GE(std::fputs("new", file), 0);
        EXPECT_EQ(std::fclose(file), 0);
        EXPECT_EQ(read_whole_file(path), "new");
    }
    FILE* file = platform::open_for_writing(dir / "created.pdf");
    ASSERT_NE(file, nullptr);
    std::fclose(file);
    EXPECT_TRUE(platform::file_exists(dir / "created.pdf"));
    EXPECT_EQ(platform::open_for_writing(dir / "missing/folder.pdf"), nullptr);
}

TEST(Files, RenameAndRemove) {
    ScratchFolder dir;
    std::string a = dir.write("a", "1");
    std::string why;
    ASSERT_TRUE(platform::rename_file(a, dir / "b", why));
    EXPECT_EQ(read_whole_file(dir / "b"), "1");
    ASSERT_TRUE(platform::remove_file(dir / "b", why));
    EXPECT_FALSE(platform::remove_file(dir / "b", why));
}

TEST(TempFile, NamesAreUniqueExclusiveAndRemoved) {
    ScratchFolder dir;
    std::set<std::string> names;
    std::vector<platform::TempFile> files(20);
    std::string why;
    for (platform::TempFile& file : files) {
        ASSERT_TRUE(file.create(dir.path(), "pre-", ".jpg", why)) << why;
        EXPECT_EQ(file.path().rfind(dir / "pre-", 0), 0u);
        EXPECT_EQ(file.path().substr(file.path().size() - 4), ".jpg");
        struct stat st;
        ASSERT_EQ(stat(file.path().c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 077, 0u) << "temporary files are private";
        names.insert(file.path());
    }
    EXPECT_EQ(names.size(), files.size());
    ASSERT_TRUE(files[0].write("content", why));
    EXPECT_EQ(read_whole_file(files[0].path()), "content");
    files.clear();
    for (const std::string& name : names) EXPECT_FALSE(platform::file_exists(name));
}

TEST(TempFile, KeepLeavesTheFileAndMoveTransfersOwnership) {
    ScratchFolder dir;
    std::string why;
    std::string kept;
    {
        platform::TempFile file;
        ASSERT_TRUE(file.create(dir.path(), "k", "", why));
        kept = file.path();
        file.keep();
    }
    EXPECT_TRUE(platform::file_exists(kept));

    std::string moved;
    {
        platform::TempFile outer;
        {
            platform::TempFile inner;
            ASSERT_TRUE(inner.create(dir.path(), "m", "", why));
            moved = inner.path();
            outer = std::move(inner);
        }
        EXPECT_TRUE(platform::file_exists(moved));
    }
    EXPECT_FALSE(platform::file_exists(moved));
}

TEST(TempFile, CopyFromWhatIsNoFileFailsWithItsReason) {
    ScratchFolder dir;
    ASSERT_EQ(mkfifo((dir / "pipe.pdf").c_str(), 0600), 0);
    for (const std::string& from : {dir / "missing.pdf", dir / "pipe.pdf", dir.path()}) {
        platform::TempFile temp;
        std::string why;
        ASSERT_TRUE(temp.create(dir.path(), "t", ".pdf", why)) << why;
        EXPECT_FALSE(temp.copy_from(from, why)) << from;
        EXPECT_FALSE(why.empty()) << from;
    }
}

// Recurses until the stack overflows.
int overflow_the_stack(int depth) {
    volatile char frame[1024];
    frame[0] = char(depth);
    if (depth == INT_MAX) return frame[0];
    return overflow_the_stack(depth + 1) + frame[0];
}

// A process that crashes, or that a library ends with exit(), while a
// temporary file is in place removes the file first and ends as it would
// have: the handler runs on a stack of its own, so that a stack that
// overflowed (in the program's first thread or in one it started) reaches it
// too. Each case runs in a child process of its own.
TEST(TempFile, ACrashOrALibrarysExitRemovesTheFile) {
    struct Case {
        const char* what;
        int sig;  // the signal that ends the child; 0 for exit(3)
        void (*crash)();
    };
    const Case cases[] = {
        {"abort", SIGABRT, [] { std::abort(); }},
        {"stack overflow", SIGSEGV, [] { overflow_the_stack(0); }},
        {"stack overflow in a thread", SIGSEGV, [] { platform::start_thread([] { overflow_the_stack(0); }).join(); }},
        {"exit", 0, [] { std::exit(3); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ScratchFolder dir;
        pid_t child = fork();
        ASSERT_NE(-1, child);
        if (child == 0) {
            platform::remove_temporaries_on_signals();
            platform::TempFile file;
            std::string why;
            if (!file.create(dir.path(), "crash-", ".pdf", why) || !file.write("work", why)) _exit(99);
            c.crash();
            _exit(98);
        }
        int status = 0;
        ASSERT_EQ(child, waitpid(child, &status, 0));
        std::string why;
        std::vector<std::string> left;
        ASSERT_TRUE(platform::list_files(dir.path(), left, why)) << why;
        EXPECT_TRUE(left.empty()) << left[0];
        if (c.sig == 0) {
            EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 3) << status;
        } else {
#if defined(__SANITIZE_ADDRESS__)
            // The sanitizer reports a bad access itself and ends by its own abort.
            EXPECT_TRUE(WIFSIGNALED(status) || (WIFEXITED(status) && WEXITSTATUS(status) < 90)) << status;
#else
            EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == c.sig) << status;
#endif
        }
    }
}

TEST(TempFile, FailsInAMissingFolder) {
    ScratchFolder dir;
    platform::TempFile file;
    std::string why;
    EXPECT_FALSE(file.create(dir / "missing/", "x", "", why));
    EXPECT_FALSE(why.empty());
    EXPECT_FALSE(file.valid());
}

}  // namespace
