// An output stream over a file descriptor that writes whole lines, each with
// one write call. Runs started side by side on one terminal or pipe (the
// README's batch recipe runs one per core) then never cut into each other's
// lines, as they did when standard error took each piece of a message apart.
#pragma once

#include <streambuf>
#include <string>

namespace frontend {

class LineWriter : public std::streambuf {
public:
    explicit LineWriter(int fd) : fd_(fd) {}
    ~LineWriter() override;
    LineWriter(const LineWriter&) = delete;
    LineWriter& operator=(const LineWriter&) = delete;

protected:
    int_type overflow(int_type c) override;
    std::streamsize xsputn(const char* text, std::streamsize size) override;
    // Writes what is held, a line's start included.
    int sync() override;

private:
    // Writes the held text up to and with its last line end.
    void write_lines();
    bool write_out(size_t size);

    int fd_;
    std::string held_;
};

}  // namespace frontend
