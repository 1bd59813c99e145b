// Helpers shared by the tests: temporary folders, files, and running the
// independent PDF tools that judge what the project writes.
#pragma once

#include <string>
#include <vector>

struct CommandResult {
    int status = -1;     // exit status, -1 when the command could not run
    std::string output;  // standard output and standard error together
};

// Runs a shell command and collects its output.
CommandResult run_command(const std::string& command);
// Quotes a text for the shell.
std::string shell_quote(const std::string& text);

std::string read_file(const std::string& path);
void write_file(const std::string& path, const std::string& bytes);
bool file_exists(const std::string& path);

// How many times word stands in text, overlapping ones counted.
int occurrences(const std::string& text, const std::string& word);

// The two file identifiers of the newest trailer in a file's bytes, as stored (hex or literal strings);
// empty when the trailer has no /ID. Read from the bytes because qpdf prints an identifier that
// looks like text as a literal string.
std::vector<std::string> trailer_ids(const std::string& bytes);

// A fresh folder under $TMPDIR (or /tmp), removed with everything in it.
class TempDir {
public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    const std::string& path() const { return path_; }
    std::string file(const std::string& name) const { return path_ + "/" + name; }

private:
    std::string path_;
};

// The path of a file of the shared test corpus.
std::string corpus_file(const std::string& name);

// "qpdf --check" of a file: status 0 means no errors and no warnings.
CommandResult qpdf_check(const std::string& path, const std::string& password = "");
