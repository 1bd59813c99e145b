/*
 * Collects stream output in held_ and writes everything up to its last newline once a newline
 * arrives, so a partial line waits for its end. sync, called by the destructor too, writes
 * whatever is left.
 */
#include "frontend/line_writer.h"

#include <unistd.h>

#include <cerrno>

namespace frontend {

LineWriter::~LineWriter() { sync(); }

LineWriter::int_type LineWriter::overflow(int_type c) {
    if (traits_type::eq_int_type(c, traits_type::eof())) return traits_type::not_eof(c);
    held_ += traits_type::to_char_type(c);
    if (c == '\n') write_lines();
    return c;
}

std::streamsize LineWriter::xsputn(const char* text, std::streamsize size) {
    held_.append(text, static_cast<size_t>(size));
    write_lines();
    return size;
}

int LineWriter::sync() { return write_out(held_.size()) ? 0 : -1; }

void LineWriter::write_lines() {
    size_t end = held_.rfind('\n');
    if (end != std::string::npos) write_out(end + 1);
}

// A failed write drops the text: there is nowhere else to say so.
bool LineWriter::write_out(size_t size) {
    size_t done = 0;
    bool ok = true;
    while (done < size) {
        ssize_t n = ::write(fd_, held_.data() + done, size - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            ok = false;
            break;
        }
        done += static_cast<size_t>(n);
    }
    // The requested length is erased even after a failed write, so a broken descriptor never makes
    // held_ grow.
    held_.erase(0, size);
    return ok;
}

}  // namespace frontend
