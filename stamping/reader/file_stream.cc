#include "stamping/reader/file_stream.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>
#include <utility>

namespace stamping {

namespace {

constexpr size_t kBlockSize = BlockFileStream::kBlockSize;
// Block i is kept in set i % kSets, in whichever of its kWays slots was used
// least recently: neighbouring blocks fall into different sets, and a look-up
// reads a few slots that lie side by side.
constexpr size_t kWays = 4;
constexpr size_t kSets = BlockFileStream::kCachedBlocks / kWays;
static_assert(kSets * kWays == BlockFileStream::kCachedBlocks);

}  // namespace

struct FileBlock {
    int64_t index = -1;
    size_t size = 0;  // less than kBlockSize only at the end of the file
    unsigned char bytes[kBlockSize];
};

// The descriptor and the blocks read so far, shared by a stream and all its
// sub-streams. Used from one thread, as the reader library uses a document.
class BlockFile {
public:
    explicit BlockFile(int fd) : fd_(fd) {}
    ~BlockFile() { ::close(fd_); }
    BlockFile(const BlockFile&) = delete;
    BlockFile& operator=(const BlockFile&) = delete;

    // The file's size now; -1 when it cannot be told.
    int64_t size() const {
        struct stat st;
        return ::fstat(fd_, &st) == 0 ? int64_t(st.st_size) : -1;
    }

    // The block of the given index; null past the end of the file or when it cannot be read.
    std::shared_ptr<const FileBlock> block(int64_t index) {
        if (index < 0) return nullptr;
        Slot* set = &slots_[size_t(index % int64_t(kSets)) * kWays];
        Slot* oldest = set;
        for (size_t w = 0; w < kWays; ++w) {
            if (set[w].index == index) {
                set[w].lastUse = ++uses_;
                return set[w].block;
            }
            if (set[w].lastUse < oldest->lastUse) oldest = &set[w];
        }
        // The set's least recently used block makes room; its memory is taken
        // over unless a stream still reads it.
        if (!oldest->block || oldest->block.use_count() > 1) oldest->block = std::make_shared<FileBlock>();
        oldest->index = -1;
        if (!readBlock(index, *oldest->block)) return nullptr;
        oldest->index = index;
        oldest->lastUse = ++uses_;
        return oldest->block;
    }

private:
    struct Slot {
        int64_t index = -1;
        uint64_t lastUse = 0;  // 0: never used
        std::shared_ptr<FileBlock> block;
    };

    bool readBlock(int64_t index, FileBlock& block) const {
        block.index = index;
        block.size = 0;
        const int64_t at = index * int64_t(kBlockSize);
        while (block.size < kBlockSize) {
            const ssize_t n = ::pread(fd_, block.bytes + block.size, kBlockSize - block.size, at + int64_t(block.size));
            if (n < 0 && errno == EINTR) continue;
            if (n < 0) return false;
            if (n == 0) break;
            block.size += size_t(n);
        }
        return block.size > 0;
    }

    int fd_;
    std::array<Slot, BlockFileStream::kCachedBlocks> slots_;
    uint64_t uses_ = 0;
};

std::unique_ptr<BlockFileStream> BlockFileStream::open(const std::string& path) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return nullptr;
    auto file = std::make_shared<BlockFile>(fd);
    const int64_t size = file->size();
    if (size < 0) return nullptr;
    return std::unique_ptr<BlockFileStream>(new BlockFileStream(std::move(file), 0, false, size, Object(objNull)));
}

BlockFileStream::BlockFileStream(std::shared_ptr<BlockFile> file, Goffset startA, bool limitedA, Goffset lengthA,
                                 Object&& dictA)
    : BaseStream(std::move(dictA), lengthA), file_(std::move(file)), start_(startA), limited_(limitedA),
      offset_(startA), bufPos_(startA) {}

BlockFileStream::~BlockFileStream() { close(); }

// The reader library takes ownership of the streams it is handed.
BaseStream* BlockFileStream::copy() { return new BlockFileStream(file_, start_, limited_, length, dict.copy()); }

Stream* BlockFileStream::makeSubStream(Goffset startA, bool limitedA, Goffset lengthA, Object&& dictA) {
    return new BlockFileStream(file_, startA, limitedA, lengthA, std::move(dictA));
}

void BlockFileStream::dropBuffer() {
    bufBegin_ = bufPtr_ = bufEnd_ = nullptr;
    block_.reset();
}

void BlockFileStream::reset() {
    savePos_ = offset_;
    offset_ = start_;
    saved_ = true;
    dropBuffer();
    bufPos_ = start_;
}

void BlockFileStream::close() {
    if (saved_) {
        offset_ = savePos_;
        saved_ = false;
    }
}

// Moves the buffer on to the next bytes: the rest of the block that holds
// the read position, cut at the stream's limit.
bool BlockFileStream::fillBuf() {
    bufPos_ += bufEnd_ - bufBegin_;
    bufBegin_ = bufPtr_ = bufEnd_ = nullptr;
    if (limited_ && bufPos_ >= start_ + length) return false;
    if (offset_ < 0) return false;
    const int64_t index = offset_ / int64_t(kBlockSize);
    if (!block_ || block_->index != index) block_ = file_->block(index);
    if (!block_) return false;
    const size_t from = size_t(offset_ - index * int64_t(kBlockSize));
    if (from >= block_->size) return false;
    Goffset n = Goffset(block_->size - from);
    if (limited_) n = std::min(n, start_ + length - bufPos_);
    bufBegin_ = bufPtr_ = block_->bytes + from;
    bufEnd_ = bufBegin_ + n;
    offset_ += n;
    return true;
}

void BlockFileStream::setPos(Goffset pos, int dir) {
    if (dir >= 0) {
        offset_ = bufPos_ = pos;
    } else {
        const Goffset size = file_->size();
        if (pos > size) pos = size;
        offset_ = bufPos_ = size - pos;
    }
    dropBuffer();
}

void BlockFileStream::moveStart(Goffset delta) {
    start_ += delta;
    offset_ = bufPos_ = start_;
    dropBuffer();
}

int BlockFileStream::getChars(int nChars, unsigned char* buffer) {
    int n = 0;
    while (n < nChars) {
        if (bufPtr_ >= bufEnd_ && !fillBuf()) break;
        const int m = int(std::min<Goffset>(bufEnd_ - bufPtr_, nChars - n));
        std::memcpy(buffer + n, bufPtr_, size_t(m));
        bufPtr_ += m;
        n += m;
    }
    return n;
}

size_t BlockFileStream::readAt(int64_t offset, char* buffer, size_t n) {
    size_t done = 0;
    while (done < n && offset >= 0) {
        const int64_t at = offset + int64_t(done);
        const std::shared_ptr<const FileBlock> block = file_->block(at / int64_t(kBlockSize));
        const size_t from = size_t(at % int64_t(kBlockSize));
        if (!block || from >= block->size) break;
        const size_t m = std::min(block->size - from, n - done);
        std::memcpy(buffer + done, block->bytes + from, m);
        done += m;
    }
    return done;
}

}  // namespace stamping
