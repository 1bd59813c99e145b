// Standard error is written a whole line at a time, so that runs side by side
// on one pipe never cut into each other's lines.
#include "frontend/line_writer.h"

#include <gtest/gtest.h>
#include <poll.h>
#include <unistd.h>

#include <ostream>
#include <string>

namespace {

struct Pipe {
    int fds[2] = {-1, -1};
    Pipe() { EXPECT_EQ(0, pipe(fds)); }
    ~Pipe() {
        close(fds[0]);
        if (fds[1] >= 0) close(fds[1]);
    }
    bool readable() {
        pollfd p = {fds[0], POLLIN, 0};
        return poll(&p, 1, 0) == 1;
    }
    std::string take() {
        char buffer[256];
        ssize_t n = read(fds[0], buffer, sizeof buffer);
        return n > 0 ? std::string(buffer, size_t(n)) : std::string();
    }
};

TEST(LineWriter, WritesNothingUntilALineEndsThenTheWholeLine) {
    Pipe pipe;
    frontend::LineWriter lines(pipe.fds[1]);
    std::ostream out(&lines);
    out << "pagestamp: "
        << "/in/a.pdf"
        << ": " << 42;
    EXPECT_FALSE(pipe.readable());
    out << " failed\nnext";
    EXPECT_EQ("pagestamp: /in/a.pdf: 42 failed\n", pipe.take());
    EXPECT_FALSE(pipe.readable());
    out << '\n';
    EXPECT_EQ("next\n", pipe.take());
}

TEST(LineWriter, ALineLeftOpenIsWrittenAtTheEnd) {
    Pipe pipe;
    {
        frontend::LineWriter lines(pipe.fds[1]);
        std::ostream out(&lines);
        out << "usage";
        EXPECT_FALSE(pipe.readable());
    }
    EXPECT_EQ("usage", pipe.take());
}

}  // namespace
