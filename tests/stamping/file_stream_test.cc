#include "stamping/reader/file_stream.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <memory>
#include <random>
#include <sstream>

#include "stamping/reader/reader_document.h"
#include "stamping/reader_fixtures.h"

using namespace stamping;
using namespace reader_fixtures;

namespace {

// The positions in the scripts below sit around 8192, a multiple of the block size.
constexpr int64_t kBlock = int64_t(BlockFileStream::kBlockSize);
static_assert(8192 % kBlock == 0);

// Bytes that differ from their neighbours and take every value, 0xff included.
std::string patternBytes(size_t size) {
    std::string bytes(size, '\0');
    for (size_t i = 0; i < size; ++i) bytes[i] = char((i * 131 + i / 251) & 0xff);
    return bytes;
}

// A stream made from the file and the sub-streams made from it, driven by a
// script of operations; every value the streams return is written to a log.
class Driver {
public:
    explicit Driver(std::unique_ptr<BaseStream> top) : top_(std::move(top)), current_(top_.get()) {}

    // Operations, separated by blanks: "sub:S:L" and "usub:S" make a limited or
    // unlimited sub-stream of the top stream and read from it, "copy" a copy of
    // the current one, "top" goes back to the top stream; "r" reset, "c" close,
    // "ur" unfilteredReset, "g" (or "gN", N times) getChar, "u" getUnfilteredChar,
    // "l" lookChar, "p" getPos, "s:P" setPos(P), "e:P" setPos(P, -1), "m:D"
    // moveStart(D), "n:N" reads N bytes in one call, "d:N" discardChars(N),
    // "line" getLine into 16 bytes, "st" getStart, "len" getLength.
    std::string run(const std::string& script) {
        std::istringstream in(script);
        std::ostringstream log;
        for (std::string op; in >> op;) {
            log << op << "=";
            step(op, log);
            log << "\n";
        }
        return log.str();
    }

private:
    static int64_t arg(const std::string& op, int index) {
        size_t at = 0;
        for (int k = 0; k <= index; ++k) at = op.find(':', at) + 1;
        return std::stoll(op.substr(at));
    }

    void take(Stream* stream) {
        owned_.emplace_back(stream);
        current_ = static_cast<BaseStream*>(stream);
    }

    void step(const std::string& op, std::ostringstream& log) {
        Stream* s = current_;
        if (op.rfind("sub:", 0) == 0) {
            take(top_->makeSubStream(arg(op, 0), true, arg(op, 1), Object(objNull)));
        } else if (op.rfind("usub:", 0) == 0) {
            take(top_->makeSubStream(arg(op, 0), false, 0, Object(objNull)));
        } else if (op == "copy") {
            take(current_->copy());
        } else if (op == "top") {
            current_ = top_.get();
        } else if (op == "r") {
            s->reset();
        } else if (op == "c") {
            s->close();
        } else if (op == "ur") {
            s->unfilteredReset();
        } else if (op[0] == 'g') {
            const int times = op.size() > 1 ? std::stoi(op.substr(1)) : 1;
            for (int k = 0; k < times; ++k) log << s->getChar() << ",";
        } else if (op == "u") {
            log << s->getUnfilteredChar();
        } else if (op == "l") {
            log << s->lookChar();
        } else if (op == "p") {
            log << s->getPos();
        } else if (op.rfind("s:", 0) == 0) {
            s->setPos(arg(op, 0));
        } else if (op.rfind("e:", 0) == 0) {
            s->setPos(arg(op, 0), -1);
        } else if (op.rfind("m:", 0) == 0) {
            current_->moveStart(arg(op, 0));
        } else if (op.rfind("n:", 0) == 0) {
            std::string buffer(size_t(arg(op, 0)), '\0');
            const int n = s->doGetChars(int(buffer.size()), reinterpret_cast<unsigned char*>(buffer.data()));
            log << n << ":" << hex(buffer.substr(0, size_t(std::max(n, 0))));
        } else if (op.rfind("d:", 0) == 0) {
            log << s->discardChars(unsigned(arg(op, 0)));
        } else if (op == "line") {
            char line[16];
            log << (s->getLine(line, sizeof line) ? hex(line) : "none");
        } else if (op == "st") {
            log << current_->getStart();
        } else if (op == "len") {
            log << current_->getLength();
        } else {
            ADD_FAILURE() << "unknown operation " << op;
        }
    }

    std::unique_ptr<BaseStream> top_;
    BaseStream* current_;
    std::vector<std::unique_ptr<Stream>> owned_;
};

// The same script run over the reader library's own file stream and over the
// block stream; the logs must be equal.
class BlockFileStreamTest : public testing::Test {
protected:
    std::string makeFile(size_t size) { return dir_.write("f" + std::to_string(size), patternBytes(size)); }

    static std::string runOnLibraryStream(const std::string& path, const std::string& script) {
        std::unique_ptr<GooFile> file = GooFile::open(path);
        if (!file) return "cannot open";
        Driver driver(std::make_unique<FileStream>(file.get(), 0, false, file->size(), Object(objNull)));
        return driver.run(script);
    }

    static std::string runOnBlockStream(const std::string& path, const std::string& script) {
        std::unique_ptr<BlockFileStream> stream = BlockFileStream::open(path);
        if (!stream) return "cannot open";
        Driver driver(std::move(stream));
        return driver.run(script);
    }

    void expectSameReads(const std::string& path, const std::string& script) {
        EXPECT_EQ(runOnBlockStream(path, script), runOnLibraryStream(path, script)) << script;
    }

    TempDir dir_;
};

TEST_F(BlockFileStreamTest, ReadsAsTheLibraryFileStreamDoes) {
    struct Case {
        const char* what;
        const char* script;
    };
    const Case cases[] = {
        {"the whole file in one call", "len st n:40000 p g l p"},
        {"the whole file byte by byte", "g9000 p l"},
        {"bytes across a block boundary", "s:8185 g12 p l n:10 p"},
        {"a read that ends on a block boundary", "s:8000 n:192 p l g p"},
        {"positions from the end of the file", "e:10 n:20 p e:0 p l g p e:99999 p g e:8193 g p"},
        {"positions past the end and before the start", "s:99999 l g p s:-5 g l p"},
        {"a limited sub-stream ends at its limit", "sub:8180:20 st len g25 p l r n:40 p"},
        {"a limited sub-stream whose limit lies past the file's end", "sub:16300:500 n:1000 p l g"},
        {"a limited sub-stream ending at the file's end", "sub:16000:384 n:1000 p l sub:24990:10 n:20 l p"},
        {"an empty limited sub-stream", "sub:100:0 l g p r n:5"},
        {"a position before a limited sub-stream's start", "sub:9000:10 s:8990 n:30 p l"},
        {"a position past a limited sub-stream's limit", "sub:9000:10 s:9005 g p s:9020 l p"},
        {"an unlimited sub-stream reads to the file's end", "usub:16380 st n:100 p l g usub:8191 g3 p"},
        // The library's stream reads on from its old place after moveStart until
        // the next reset or setPos (its callers always do one); the block stream
        // reads from the new start at once (below).
        {"moving the start", "m:5 st p r p g n:10 m:8190 st s:8195 g3 p"},
        {"moving the start of a sub-stream", "sub:8000:300 m:100 st p r n:400 p l"},
        {"reset, close and reset again", "g5 r g3 c p g r p g2"},
        {"unfiltered reads", "s:8190 u u p ur p u"},
        {"a copy starts over", "sub:8000:500 g10 copy st len p n:600 p l"},
        {"end of file read again", "e:1 g g l l p n:4 p"},
        {"discarding bytes", "d:9000 p g d:100000 p l"},
        {"lines", "line p line p s:8185 line p"},
    };
    // Smaller than one block, empty, an exact multiple of the block size, and longer.
    for (size_t size : {size_t(0), size_t(100), size_t(16384), size_t(25000)}) {
        const std::string path = makeFile(size);
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(c.what) + ", file of " + std::to_string(size) + " bytes");
            expectSameReads(path, c.script);
        }
    }
}

// Random operations on several streams at once, over a file larger than the
// cache: blocks are dropped while streams still read them.
TEST_F(BlockFileStreamTest, ReadsAsTheLibraryFileStreamDoesUnderCachePressure) {
    const int64_t size = 2 * kBlock * int64_t(BlockFileStream::kCachedBlocks) + 77;
    const std::string path = makeFile(size_t(size));
    // A stream keeps reading the block it holds after others have pushed it out of the cache.
    expectSameReads(path,
                    "g usub:" + std::to_string(kBlock) + " n:" + std::to_string(size - 2 * kBlock) + " top g8000 p l");
    std::mt19937 random(12345);
    auto any = [&](int64_t bound) { return int64_t(random() % uint64_t(bound)); };
    std::string script;
    for (int k = 0; k < 3000; ++k) {
        switch (any(9)) {
        case 0: script += " sub:" + std::to_string(any(size + 100)) + ":" + std::to_string(any(3 * kBlock)); break;
        case 1: script += " usub:" + std::to_string(any(size)); break;
        case 2: script += " s:" + std::to_string(any(size + 10)); break;
        case 3: script += " e:" + std::to_string(any(size)); break;
        case 4: script += " n:" + std::to_string(any(2 * kBlock)); break;
        case 5: script += " g" + std::to_string(1 + any(20)); break;
        case 6: script += " top"; break;
        case 7: script += " r"; break;
        default: script += " l p"; break;
        }
    }
    expectSameReads(path, script);
}

TEST_F(BlockFileStreamTest, ReadsFromTheNewStartRightAfterMovingIt) {
    std::unique_ptr<BlockFileStream> stream = BlockFileStream::open(makeFile(100));
    ASSERT_TRUE(stream);
    EXPECT_EQ(stream->getChar(), 0);
    stream->moveStart(5);
    EXPECT_EQ(stream->getPos(), 5);
    EXPECT_EQ(stream->getChar(), static_cast<unsigned char>(patternBytes(6)[5]));
    EXPECT_EQ(stream->getPos(), 6);
}

TEST_F(BlockFileStreamTest, RefusesAFileThatCannotBeOpened) {
    EXPECT_EQ(BlockFileStream::open(dir_.path() + "/missing.pdf"), nullptr);
}

// Another program shortens the file while it is open: reads end where the
// file ends now (or give what was read before), and never fail otherwise.
TEST_F(BlockFileStreamTest, AFileShortenedAfterOpeningReadsAsEnded) {
    const std::string path = makeFile(size_t(5 * kBlock));
    std::unique_ptr<BlockFileStream> stream = BlockFileStream::open(path);
    ASSERT_TRUE(stream);
    EXPECT_EQ(stream->getChar(), 0);
    ASSERT_EQ(::truncate(path.c_str(), 100), 0);
    stream->setPos(3 * kBlock);
    EXPECT_EQ(stream->getChar(), EOF);
    stream->setPos(0, -1);
    EXPECT_EQ(stream->getPos(), 100);
    char buffer[64];
    EXPECT_EQ(stream->readAt(4 * kBlock, buffer, sizeof buffer), 0u);
}

TEST_F(BlockFileStreamTest, ADocumentShortenedAfterOpeningDoesNotBreakTheReader) {
    std::vector<std::string> objects = {"<< /Type /Catalog /Pages 2 0 R >>"};
    std::string kids;
    const int pages = 60;
    const std::string content = "BT /F1 12 Tf 72 720 Td (" + std::string(900, 'x') + ") Tj ET";
    for (int i = 0; i < pages; ++i) kids += std::to_string(3 + 2 * i) + " 0 R ";
    objects.push_back("<< /Type /Pages /Kids [" + kids + "] /Count " + std::to_string(pages) + " >>");
    for (int i = 0; i < pages; ++i) {
        objects.push_back("<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Contents " +
                          std::to_string(4 + 2 * i) + " 0 R >>");
        objects.push_back("<< /Length " + std::to_string(content.size()) + " >>\nstream\n" + content + "\nendstream");
    }
    const std::string path = dir_.write("shortened.pdf", buildPdf(objects));
    ReaderDocument doc;
    ASSERT_EQ(doc.open(path, std::nullopt, std::nullopt), OpenStatus::ok);
    ASSERT_EQ(doc.pageCount(), pages);
    ASSERT_EQ(::truncate(path.c_str(), 20000), 0);
    // Contents that lie past the cut make the reader rebuild its table from what is left.
    doc.checkPageContents();
    for (int i = 1; i <= pages; ++i) {
        doc.page(i);
        doc.streamData(4 + 2 * (i - 1), 0);
        doc.fetch(4 + 2 * (i - 1), 0);
    }
    // What lay before the cut still reads whole.
    const std::optional<std::string> first = doc.streamData(4, 0);
    EXPECT_EQ(first, content);
}

}  // namespace
