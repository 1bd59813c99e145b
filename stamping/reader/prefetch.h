// The page tree of a plain file read ahead from its bytes while the reader
// library reads its cross-reference table in another thread. The objects are
// found through the file's own tables and read with the quick reader's very
// steps; the reader takes such a read only where the library's table places
// the object at the same position, so a table read otherwise costs a read
// ahead, never a wrong value.
#pragma once

#include <atomic>
#include <cstdint>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "stamping/reader/quick_object.h"
#include "stamping/reader/reader_object.h"

namespace stamping {

class PageTreePrefetch {
public:
    // One object read ahead: where its bytes start in the file and what the
    // quick reader made of them.
    struct Read {
        int64_t position = 0;
        QuickRead result = QuickRead::declined;
        ReaderObject value;
    };

    // Reads ahead through fd, whose last "startxref" names `startxref`: the
    // catalog the trailer names, the page tree's nodes and pages, and the
    // resources they name by reference, until `done` is set (the library read
    // its table: what is left is read as before). Tables it cannot read
    // plainly (a cross-reference stream, an encrypted file, damage) end the
    // read ahead.
    void run(int fd, int64_t startxref, const std::atomic<bool>& done);

    // The read of object num of generation gen made from `position`, handed
    // over once; none when it was not read there.
    std::optional<Read> take(int num, int gen, int64_t position);

    // How many reads were handed over.
    size_t taken() const { return taken_; }

    void clear();

private:
    static constexpr int64_t kUnset = -2, kFree = -1;
    struct Entry {
        int64_t offset = kUnset;  // kFree for a free entry
        int gen = 0;
    };
    bool readTables(int fd, int64_t startxref, ObjectRef& root);
    bool readSection(int fd, int64_t at, std::string& trailer);
    const ReaderObject* readObject(int fd, ObjectRef ref);
    void readTree(int fd, ObjectRef root, const std::atomic<bool>& done);

    int64_t header_ = 0;                        // where the file's header starts
    std::vector<Entry> entries_;                // by number: the newest section's entry wins
    std::unordered_map<uint64_t, Read> reads_;  // by number and generation
    size_t taken_ = 0;
};

}  // namespace stamping
