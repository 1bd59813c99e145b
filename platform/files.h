// Files and paths on Linux: copies, removal, renames, exclusive temporary files,
// folder scans and the program's own folder.
#pragma once

#include <cstdio>
#include <memory>
#include <string>
#include <vector>

namespace platform {

// The temporary folder: $TMPDIR when set and not empty, else /tmp; always ends in '/'.
std::string temp_folder();

// The folder holding the running program (from /proc/self/exe), ending in '/'.
std::string program_folder();

// The program's own files: modules it loads and data it reads.
enum class ProgramFileKind { kModule, kData };

// The path of one of the program's own files: where "cmake --install" puts it
// relative to the program in <prefix>/bin (<prefix>/lib/pagestamp/ for
// modules, <prefix>/share/pagestamp/ for data) when it is there, else beside
// the program, as in the build tree.
std::string program_file(ProgramFileKind kind, const std::string& name);

// The absolute form of a path, with "." and ".." resolved by text (no link is followed).
std::string full_path(const std::string& path);

// The folder part of a path including its final '/', or "" when it has none.
std::string folder_of(const std::string& path);

// True when the path names a regular file this process can open for reading.
bool file_exists(const std::string& path);

// True when the path names a folder.
bool is_folder(const std::string& path);

// What a path names, links followed. kMissing also when the path cannot be
// looked at; `error`, when given, then holds the system's reason (ENOENT for
// a path that names nothing, EACCES, ELOOP ...).
enum class PathKind { kMissing, kRegular, kFolder, kOther };
PathKind path_kind(const std::string& path, int* error = nullptr);

// What tells one existing file from another: its device and inode.
struct FileId {
    unsigned long long device = 0;
    unsigned long long inode = 0;
    bool operator<(const FileId& other) const {
        return device != other.device ? device < other.device : inode < other.inode;
    }
    bool operator==(const FileId& other) const { return device == other.device && inode == other.inode; }
};

// The identity of an existing file; false when the path names none.
bool file_id(const std::string& path, FileId& id);

// Whether a file name is one that TempFile::create makes with this prefix and
// suffix: the prefix, six letters or digits, the suffix.
bool is_temporary_name(const std::string& name, const std::string& prefix, const std::string& suffix);

// Names (not paths) of the entries of a folder that are not folders, sorted by name.
// Returns false with a reason when the folder cannot be read.
bool list_files(const std::string& folder, std::vector<std::string>& names, std::string& why);

// Creates every folder named by the text before each '/' of the path; existing
// folders are fine. The part after the last '/' is not created. False, with the
// folder and the system's reason, when a folder cannot be created (no permission,
// a file in its place).
bool create_folders(const std::string& path, std::string& why);

// The ways TempFile::start_copy moves the bytes, tried in this order: the file
// system shares the input's extents with the copy (a reflink), the kernel moves
// a large file through a pipe of 1 MiB (splice) where its own copy would use a
// pipe of 64 KB, the kernel copies them (copy_file_range), a loop reads and
// writes them through a buffer. A way the file systems or the kernel cannot
// serve hands on to the next, which goes on where it stopped.
enum class CopyWay { clone, pipe, kernel, buffer };

// The first way a copy tries (clone unless changed), so that tests can take
// each road; and the way that finished the last copy.
void set_first_copy_way(CopyWay way);
CopyWay last_copy_way();

// The largest file open_regular_file takes when no other cap is given.
constexpr unsigned long long kNoSizeCap = ~0ULL;

// Opens a regular file for reading, never waiting on a FIFO or a device: the open
// does not block and the file must be a regular one of at most maxBytes. -1 with
// the reason when it cannot be opened or is refused.
int open_regular_file(const std::string& path, unsigned long long maxBytes, std::string& why);

// The whole content of a regular file (as open_regular_file takes it) into bytes.
bool read_regular_file(const std::string& path, unsigned long long maxBytes, std::string& bytes, std::string& why);

// Opens a file to be written from its start, as fopen's "wb" does: created
// when missing, emptied when it holds anything; null on failure. An empty file
// is left untouched, which spares ext4 writing the whole file out when it is
// closed.
FILE* open_for_writing(const std::string& path);

// Gives `to` the permission bits of `from`.
bool copy_mode(const std::string& from, const std::string& to, std::string& why);

// Gives `path`, a finished file about to take the name `output`, the permission
// bits of the file `output` names (links followed), or those of a newly created
// file (0666 less the umask) when it names none.
bool give_output_mode(const std::string& output, const std::string& path, std::string& why);

// False with the reason when `output` names an existing file that this process
// may not write: a rename would replace a file the user keeps read-only.
bool may_replace(const std::string& output, std::string& why);

bool remove_file(const std::string& path, std::string& why);
bool rename_file(const std::string& from, const std::string& to, std::string& why);

struct FileCopy;

// A file created exclusively under an unguessable name; removed when the object dies
// unless it was kept, and when the process is ended by a signal or a crash (see
// remove_temporaries_on_signals).
class TempFile {
public:
    TempFile();
    ~TempFile();
    TempFile(TempFile&& other) noexcept;
    TempFile& operator=(TempFile&& other) noexcept;
    TempFile(const TempFile&) = delete;
    TempFile& operator=(const TempFile&) = delete;

    // Creates an empty private file in `folder` ("" is the current folder) whose name starts with `prefix`
    // and ends with `suffix`. Returns false with a reason when it cannot.
    bool create(const std::string& folder, const std::string& prefix, const std::string& suffix, std::string& why);

    const std::string& path() const { return path_; }
    bool valid() const { return !path_.empty(); }

    // Writes the bytes as the whole content of the file.
    bool write(const std::string& bytes, std::string& why);

    // Copies the regular file `from` into the just-created file through the
    // descriptor that created it, so that another file put under its name
    // cannot take the copy; the descriptor is closed afterwards. Once only.
    bool copy_from(const std::string& from, std::string& why);

    // Starts copying the regular file `from` into the just-created file, as
    // copy_from does, and returns while a background thread copies: a clone is
    // made at once, a copy of the bytes goes on behind (a small file's bytes
    // are copied before it returns, a thread costing more; so are all of them
    // when no thread can start). The copy writes at offsets of its own, never
    // moving the descriptor's file offset, so others may write past the
    // input's end (copy_length) meanwhile. False with the reason when the
    // input cannot be opened.
    bool start_copy(const std::string& from, std::string& why);

    // The bytes the started copy puts into the file: the input's size when it started.
    unsigned long long copy_length() const;

    // Waits for the started copy and closes the descriptor; false with the
    // system's reason when the copy failed or was cancelled, and when the input
    // was changed, or another file put under its name, since the copy started.
    bool finish_copy(std::string& why);

    // The system's error number when the last finished copy failed writing
    // into the file (the disk full, the file size limit); 0 otherwise.
    int copy_write_error() const { return copy_write_error_; }

    // Stops the started copy between two pieces and waits for it; nothing when
    // none runs. The file is left part-copied.
    void cancel_copy();

    // The descriptor that created the file, open for reading and writing until
    // copy_from, finish_copy, keep or remove; -1 after.
    int descriptor() const { return fd_; }

    // The file is no longer removed by this object (it was renamed or handed on).
    void keep();

    // Removes the file now.
    void remove();

private:
    void close_descriptor();

    std::string path_;
    int fd_ = -1;                     // open from create until copy_from, finish_copy, keep or remove
    int slot_ = -1;                   // where a signal handler finds the path, -1 when nowhere
    std::unique_ptr<FileCopy> copy_;  // the started copy, until it is finished or cancelled
    int copy_write_error_ = 0;
};

// From now on SIGINT, SIGTERM, SIGHUP and SIGXCPU first remove every
// temporary file still in place (a TempFile neither kept nor removed), then
// end the process as they would have; so do a crash (SIGABRT, SIGSEGV,
// SIGBUS, SIGILL, SIGFPE: the calling thread's signal stack serves a stack
// that overflowed) and a call of exit() from a library. Signals the process
// was started to ignore stay ignored.
void remove_temporaries_on_signals();

}  // namespace platform
