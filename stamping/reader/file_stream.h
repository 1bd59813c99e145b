// The input file as the reader library's base stream, read in blocks.
//
// The reader library's own file stream reads 256 bytes per system call, and
// every object it fetches starts a new sub-stream that reads afresh. This
// stream reads the file in blocks kept in a small cache that it shares with
// all its sub-streams, so objects that lie close together cost one read. It
// reads as the library's file stream does: the same positions, limits and end
// of file. The cache is bounded whatever the file's size, and the file is only
// ever read.
#pragma once

// Object.h first: it includes Stream.h at its end, after what that needs.
#include <Object.h>
#include <Stream.h>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

namespace stamping {

class BlockFile;
struct FileBlock;

class BlockFileStream : public BaseStream {
public:
    // Blocks of one memory page: objects that lie together are read in one
    // call, while a read does not copy much more than the objects it is for
    // (those of a scanned page lie between images of tens of kilobytes). 256
    // of them keep the cache at 1 MB, enough for a cross-reference table and
    // the objects of the pages being read.
    static constexpr size_t kBlockSize = 4096;
    static constexpr size_t kCachedBlocks = 256;

    // The whole file, unlimited, its length the file's size; null when the
    // file cannot be opened.
    static std::unique_ptr<BlockFileStream> open(const std::string& path);
    ~BlockFileStream() override;

    BaseStream* copy() override;
    Stream* makeSubStream(Goffset startA, bool limitedA, Goffset lengthA, Object&& dictA) override;
    // Not the library's strFile: its code takes a stream of that kind for its own file stream.
    StreamKind getKind() const override { return strWeird; }
    void reset() override;
    void close() override;
    int getChar() override { return (bufPtr_ >= bufEnd_ && !fillBuf()) ? EOF : *bufPtr_++; }
    int lookChar() override { return (bufPtr_ >= bufEnd_ && !fillBuf()) ? EOF : *bufPtr_; }
    Goffset getPos() override { return bufPos_ + (bufPtr_ - bufBegin_); }
    // A negative dir counts pos back from the end of the file.
    void setPos(Goffset pos, int dir = 0) override;
    Goffset getStart() override { return start_; }
    // Reads go on from the new start at once (the library's stream reads on
    // from its old place until the next reset or setPos, which its callers
    // always make first).
    void moveStart(Goffset delta) override;
    int getUnfilteredChar() override { return getChar(); }
    void unfilteredReset() override { reset(); }

    // Copies up to n bytes of the file from offset on through the shared
    // cache, whatever this stream's start and limit; fewer at the end of the
    // file or when the file cannot be read there.
    size_t readAt(int64_t offset, char* buffer, size_t n);

private:
    BlockFileStream(std::shared_ptr<BlockFile> file, Goffset startA, bool limitedA, Goffset lengthA, Object&& dictA);
    // Kept out of getChar and lookChar, which the reader calls for every byte.
    [[gnu::noinline]] bool fillBuf();
    void dropBuffer();
    bool hasGetChars() override { return true; }
    int getChars(int nChars, unsigned char* buffer) override;

    std::shared_ptr<BlockFile> file_;
    Goffset start_;
    bool limited_;
    // Where the next bytes come from in the file.
    Goffset offset_;
    // The bytes buffered: a part of the block held, which the cache may
    // have dropped meanwhile; bufPos_ is the stream position of bufBegin_.
    std::shared_ptr<const FileBlock> block_;
    const unsigned char* bufBegin_ = nullptr;
    const unsigned char* bufPtr_ = nullptr;
    const unsigned char* bufEnd_ = nullptr;
    Goffset bufPos_;
    // The read position that close() brings back after a reset.
    Goffset savePos_ = 0;
    bool saved_ = false;
};

}  // namespace stamping
