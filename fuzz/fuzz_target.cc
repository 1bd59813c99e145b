/*
 * Holds the shared frame of the fuzz targets: a list of targets filled by static registration, a
 * failure path that either aborts or throws, and a scratch folder for each process. scratch_folder
 * makes the folder on its first call and arranges its removal at exit. clear_scratch_folder and
 * write_scratch_file both go through scratch_folder, so whichever is called first also creates the
 * folder. split_at_nul cuts fuzz data into parts.
 */
#include "fuzz/fuzz_target.h"

#include <dirent.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>

namespace fuzz {

namespace {

// When set, fail throws Failure instead of aborting; it starts false, so by default a failure
// aborts.
bool throwing = false;

void remove_scratch_folder() {
    clear_scratch_folder();
    rmdir(scratch_folder().c_str());
}

}  // namespace

std::vector<Target>& targets() {
    // This is a function-local static, so registrations made from other files' static initializers
    // find the vector already built, whatever order those initializers run in.
    static std::vector<Target> all;
    return all;
}

bool register_target(const char* name, SeedMaker seeds, Runner run) {
    targets().push_back(Target{name, seeds, run});
    // The return value only lets FUZZ_TARGET store the call in a static bool.
    return true;
}

void fail(const std::string& message) {
    if (throwing) throw Failure{message};
    fprintf(stderr, "fuzz: wrong result: %s\n", message.c_str());
    abort();
}

void fail_by_throwing(bool on) { throwing = on; }

const std::string& scratch_folder() {
    // mkdtemp fills in the XXXXXX in place, so pattern ends up holding the path it made.
    static const std::string folder = [] {
        const char* tmp = getenv("TMPDIR");
        std::string pattern = std::string(tmp && *tmp ? tmp : "/tmp") + "/pagestamp-fuzz-XXXXXX";
        if (!mkdtemp(pattern.data())) {
            perror("fuzz: cannot make a scratch folder");
            abort();
        }
        return pattern;
    }();
    static const bool removed_at_exit = atexit(remove_scratch_folder) == 0;
    (void)removed_at_exit;
    return folder;
}

void clear_scratch_folder() {
    const std::string& folder = scratch_folder();
    DIR* dir = opendir(folder.c_str());
    if (!dir) return;
    while (dirent* entry = readdir(dir)) {
        std::string name = entry->d_name;
        if (name != "." && name != "..") unlink((folder + "/" + name).c_str());
    }
    closedir(dir);
}

std::string write_scratch_file(const std::string& name, std::string_view bytes) {
    std::string path = scratch_folder() + "/" + name;
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), std::streamsize(bytes.size()));
    return path;
}

std::string read_file(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream content;
    content << in.rdbuf();
    return content.str();
}

std::vector<std::string> split_at_nul(std::string_view data, size_t max_parts) {
    std::vector<std::string> parts;
    // The loop stops one part short of max_parts, so the last part takes the rest, NULs included:
    // "a\0b\0c" with max_parts 2 gives "a" and "b\0c".
    while (parts.size() + 1 < max_parts) {
        size_t nul = data.find('\0');
        if (nul == std::string_view::npos) break;
        parts.emplace_back(data.substr(0, nul));
        data.remove_prefix(nul + 1);
    }
    parts.emplace_back(data);
    return parts;
}

}  // namespace fuzz
