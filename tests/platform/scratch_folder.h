// A fresh folder under the temporary folder for one test, removed with everything in it.
#pragma once

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "platform/files.h"

// Owns one temporary folder, made on construction and removed with its contents on destruction, so
// copying is forbidden.
class ScratchFolder {
public:
    ScratchFolder() {
        std::string pattern = platform::temp_folder() + "pagestamp-test-XXXXXX";
        std::string buffer = pattern;
        // mkdtemp replaces the trailing XXXXXX in place; without a folder no test can run, so it
        // aborts.
        if (!mkdtemp(buffer.data())) std::abort();
        path_ = buffer + "/";
    }
    ~ScratchFolder() {
        std::error_code ec;
        // The error_code overload keeps the destructor from throwing.
        std::filesystem::remove_all(path_, ec);
    }
    ScratchFolder(const ScratchFolder&) = delete;
    ScratchFolder& operator=(const ScratchFolder&) = delete;

    // The folder, ending in '/'.
    const std::string& path() const { return path_; }
    std::string operator/(const std::string& name) const { return path_ + name; }

    // Creates any folders named in name, writes content as binary and returns the full path.
    std::string write(const std::string& name, const std::string& content) const {
        std::string file = path_ + name;
        std::filesystem::create_directories(std::filesystem::path(file).parent_path());
        std::ofstream(file, std::ios::binary) << content;
        return file;
    }

private:
    std::string path_;
};

inline std::string read_whole_file(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    // A file that can't be opened gives an empty string.
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}
