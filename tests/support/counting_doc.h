// A generator handle whose allocator callbacks keep account of the blocks they
// hand out, so that a test can see a reader give back all that it took.
#pragma once

#include <cstddef>

struct GenHandle;

// A handle with a document's tables; the tables and the handle are freed with it.
struct CountingDoc {
    GenHandle* h = nullptr;
    CountingDoc();
    ~CountingDoc();
    CountingDoc(const CountingDoc&) = delete;
    CountingDoc& operator=(const CountingDoc&) = delete;
    // Blocks handed out since the document's tables were made and not given back.
    size_t leaked() const;

private:
    size_t after_setup_ = 0;
};
