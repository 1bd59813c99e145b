// The cross-reference table: the search for the last "startxref", the walk
// of the /Prev chain with its trailer search (whether the oldest section is a
// stream, whether the chain reads whole), the number of objects the file
// claims against what memory can hold, and the table's entries.

#include <Parser.h>
#include <Stream.h>
#include <XRef.h>

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <cerrno>
#include <fstream>
#include <set>
#include <string>
#include <vector>

#include "platform/memory.h"
#include "stamping/reader/object_claims.h"
#include "stamping/reader/reader_document_impl.h"

namespace stamping {

namespace {

// How far /Prev chains are followed before giving up.
constexpr int kMaxXrefSections = 100000;

// The tail of the file is searched for "startxref" in pieces of this size.
constexpr std::streamoff kTailChunk = 65536;

// Files up to this size are searched for the object numbers they name before
// the reader library reads them: that takes a tenth of a millisecond or two,
// while searching a large file would cost a share of its stamping time.
constexpr Goffset kClaimsSearchedUpTo = 512 << 10;
// Of a larger file, this much of its end and of its newest cross-reference
// section is searched: the trailer or the stream dictionary that gives /Size.
constexpr Goffset kClaimsSearchedAtEnd = 64 << 10;
// What the adapter and the update keep per object of the input beside the
// library's table (offsets, generations, marks, the list of numbers).
constexpr uint64_t kOwnBytesPerObject = 32;

// Parses the decimal number that follows the last "startxref" in the text.
std::optional<int64_t> parseStartxrefValue(const std::string& text, size_t keyword) {
    size_t i = keyword + 9;
    while (i < text.size() && std::isspace(static_cast<unsigned char>(text[i]))) ++i;
    size_t digits = i;
    int64_t value = 0;
    while (i < text.size() && std::isdigit(static_cast<unsigned char>(text[i])) && i - digits < 18) {
        value = value * 10 + (text[i] - '0');
        ++i;
    }
    if (i == digits) return std::nullopt;
    return value;
}

// Reads exactly size bytes at offset; false when the file ends first or a read fails.
bool readExactly(int fd, int64_t offset, std::string& bytes) {
    size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t n = ::pread(fd, bytes.data() + done, bytes.size() - done, offset + int64_t(done));
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        done += size_t(n);
    }
    return true;
}

struct XrefSection {
    bool isStream = false;
    std::optional<int64_t> prev;
    int streamObjnum = 0;            // a stream's object number
    std::optional<int64_t> xrefStm;  // a table's /XRefStm: the stream of a hybrid file
};

// The dictionary of a trailer or of a cross-reference stream.
Dict* sectionDict(const Object& o) {
    if (o.isDict()) return o.getDict();
    return o.isStream() ? o.getStream()->getDict() : nullptr;
}

// The section's /Prev; -1, which ends no chain, when it is there but no
// integer: the reader follows some such values ("/Prev 1234 0 R" as offset
// 1234) where other readers stop.
std::optional<int64_t> prevOffset(const Object& dict) {
    Dict* d = sectionDict(dict);
    if (!d) return std::nullopt;
    const Object& prev = d->lookupNF("Prev");
    if (prev.isNull()) return std::nullopt;
    return objectInteger(prev).value_or(-1);
}

// Where the "trailer" keyword of the cross-reference table at `offset` starts,
// found by reading the file in large pieces: between "xref" and "trailer" a
// table holds only digits, white space and the letters n and f. Empty when the
// text there holds anything else (a comment, a damaged entry) or cannot be
// read: the caller then reads the table token by token.
std::optional<int64_t> findTrailerKeyword(int fd, int64_t offset) {
    if (fd < 0 || offset < 0) return std::nullopt;
    constexpr size_t kPiece = 65536;
    std::string piece(kPiece, '\0');
    int64_t at = offset;
    size_t size = 0;
    // The byte at pos, read with the piece that starts there when it lies outside; -1 past the end.
    auto byteAt = [&](int64_t pos) -> int {
        if (pos < at || pos >= at + int64_t(size)) {
            const ssize_t n = ::pread(fd, piece.data(), kPiece, pos);
            if (n <= 0) return -1;
            at = pos;
            size = size_t(n);
        }
        return static_cast<unsigned char>(piece[size_t(pos - at)]);
    };
    int64_t pos = offset;
    while (byteAt(pos) >= 0 && isPdfWhiteSpace(static_cast<unsigned char>(byteAt(pos)))) ++pos;
    for (const char* k = "xref"; *k; ++k, ++pos)
        if (byteAt(pos) != *k) return std::nullopt;
    if (byteAt(pos) < 0 || !isPdfWhiteSpace(static_cast<unsigned char>(byteAt(pos)))) return std::nullopt;
    // The bytes a table holds between "xref" and "trailer".
    static const auto tableBytes = [] {
        std::array<bool, 256> is{};
        for (int c = 0; c < 256; c++)
            is[size_t(c)] = std::isdigit(c) || isPdfWhiteSpace(static_cast<unsigned char>(c)) || c == 'n' || c == 'f';
        return is;
    }();
    for (;; ++pos) {
        // Runs of such bytes in the piece read are passed over at once.
        if (pos >= at && pos < at + int64_t(size)) {
            size_t i = size_t(pos - at);
            while (i < size && tableBytes[static_cast<unsigned char>(piece[i])]) ++i;
            pos = at + int64_t(i);
        }
        const int c = byteAt(pos);
        if (c < 0) return std::nullopt;
        if (tableBytes[size_t(c)]) continue;
        if (c != 't') return std::nullopt;
        const int64_t keyword = pos;
        for (const char* k = "trailer"; *k; ++k, ++pos)
            if (byteAt(pos) != *k) return std::nullopt;
        const int after = byteAt(pos);
        if (after >= 0 && !isPdfWhiteSpace(static_cast<unsigned char>(after)) && after != '<') return std::nullopt;
        return keyword;
    }
}

// The section of a table whose "trailer" keyword the parser has just read.
// The dictionary must close where it ends, with nothing in it the reader
// library would skip: one that runs to the end of the file, as the library
// takes it there, would take in the update written after it.
std::optional<XrefSection> tableSection(Parser& parser) {
    const Object trailer = parser.getObj(false, nullptr, cryptRC4, 0, 0, 0, 0, true);
    if (!trailer.isDict()) return std::nullopt;
    XrefSection section;
    section.prev = prevOffset(trailer);
    const Object& stream = trailer.dictLookupNF("XRefStm");
    if (stream.isInt() || stream.isInt64()) section.xrefStm = stream.getIntOrInt64();
    return section;
}

// Reads the cross-reference section at a file offset: a table ("xref" ...
// "trailer" << >>) or a stream object whose dictionary has /Type /XRef.
// `at` is a position in the file, the header's offset included.
std::optional<XrefSection> readXrefSection(BaseStream* file, int fd, int64_t at) {
    if (std::optional<int64_t> trailer = findTrailerKeyword(fd, at)) {
        Parser parser(nullptr, file->makeSubStream(*trailer, false, 0, Object(objNull)), false);
        Object keyword = parser.getObj(true);
        if (keyword.isCmd("trailer")) return tableSection(parser);
    }
    // Streams allowed: a cross-reference stream is parsed as one, its data untouched.
    Parser parser(nullptr, file->makeSubStream(at, false, 0, Object(objNull)), true);
    Object first = parser.getObj(true);
    if (first.isCmd("xref")) {
        for (;;) {
            Object token = parser.getObj(true);
            if (token.isEOF()) return std::nullopt;
            if (token.isCmd("trailer")) return tableSection(parser);
        }
    }
    if (!first.isInt()) return std::nullopt;
    Object gen = parser.getObj(true);
    Object keyword = parser.getObj(true);
    if (!gen.isInt() || !keyword.isCmd("obj")) return std::nullopt;
    Object dict = parser.getObj();
    Dict* d = sectionDict(dict);
    if (!d || !d->lookupNF("Type").isName("XRef")) return std::nullopt;
    XrefSection section;
    section.isStream = true;
    section.prev = prevOffset(dict);
    section.streamObjnum = first.getInt();
    return section;
}

// How far past its "xref" keyword a table's first entry may stand: the
// keyword and the first subsection's line.
constexpr int64_t kTableHead = 64;

}  // namespace

// Whether the table of a file naming `objects` objects fits the memory left:
// the reader library's slots, a power of two of them (at least 1024), grown
// by doubling in one block (the old block and the new one at once), and the
// adapter's and the update's own tables. A large block needs address space
// the process has not mapped yet; a small one the heap may give from what it
// holds free.
bool tableFits(uint64_t objects) {
    uint64_t slots = 1024;
    while (slots < objects && slots < (uint64_t(1) << 40)) slots *= 2;
    const uint64_t block = slots * sizeof(XRefEntry) * 3 / 2;
    constexpr uint64_t kSmallBlock = 1 << 20;
    const uint64_t left = block <= kSmallBlock ? platform::memory_left() : platform::address_space_left();
    return block + objects * kOwnBytesPerObject <= left;
}

// Whether the library's table has more slots than the file can hold objects,
// whatever named them (a table section, a file too large to search first).
// The library sizes its table up to twice what a section names.
bool tableTooLarge(XRef& xref, Goffset length) {
    return uint64_t(std::max(0, xref.getNumObjects())) >
           2 * objectCountBound(uint64_t(std::max<Goffset>(length, 0))) + 1024;
}

// Searches the file backwards, a chunk at a time, for its last "startxref".
// Read through the document's own descriptor: a second one may not be had
// (the descriptor limit), and a sound file must not look damaged for that.
std::optional<int64_t> findLastStartxref(int fd) {
    struct stat st;
    if (fd < 0 || ::fstat(fd, &st) != 0) return std::nullopt;
    const std::streamoff size = st.st_size;
    if (size <= 0) return std::nullopt;
    std::streamoff end = size;
    // Each piece overlaps the next by enough to hold the keyword and its value.
    constexpr std::streamoff kOverlap = 40;
    while (end > 0) {
        const std::streamoff start = std::max<std::streamoff>(0, end - kTailChunk);
        const std::streamoff stop = std::min(size, end + kOverlap);
        std::string piece(static_cast<size_t>(stop - start), '\0');
        if (!readExactly(fd, start, piece)) return std::nullopt;
        const size_t at = piece.rfind("startxref");
        if (at != std::string::npos && start + static_cast<std::streamoff>(at) < end) {
            std::optional<int64_t> value = parseStartxrefValue(piece, at);
            if (value && *value >= size) return std::nullopt;
            return value;
        }
        end = start;
    }
    return std::nullopt;
}

XrefChain walkXrefChain(BaseStream* file, int fd, std::optional<int64_t> newest) {
    XrefChain chain;
    std::set<int64_t> seen;
    std::optional<int64_t> offset = newest;
    while (offset && *offset >= 0 && seen.size() < kMaxXrefSections && seen.insert(*offset).second) {
        // Offsets of the file count from its header, where the reader's stream starts.
        std::optional<XrefSection> section = readXrefSection(file, fd, file->getStart() + *offset);
        if (!section) break;
        chain.oldestIsStream = section->isStream;
        if (section->isStream) chain.streamObjects.insert(section->streamObjnum);
        if (!section->isStream) chain.tableOffsets.push_back(*offset);
        if (section->xrefStm) {
            std::optional<XrefSection> stream = readXrefSection(file, fd, file->getStart() + *section->xrefStm);
            if (stream && stream->isStream) chain.streamObjects.insert(stream->streamObjnum);
        }
        offset = section->prev;
    }
    chain.whole = newest && !offset;
    return chain;
}

// Whether the /Prev chain holds the main table of a file the reader library
// takes as linearized. The library reads that table's entries straight from
// where the linearization dictionary places them; an update that points back
// into the file reaches only the sections of the chain, which in a damaged
// file may leave that table out, and with it objects the pages use.
bool chainHoldsMainTable(PDFDoc& doc, const XrefChain& chain) {
    if (!doc.isLinearized()) return true;
    // The linearization dictionary is the file's first object; /T places the main table's entries.
    BaseStream* file = doc.getBaseStream();
    Parser parser(nullptr, file->makeSubStream(file->getStart(), false, 0, Object(objNull)), false);
    Object num = parser.getObj(), gen = parser.getObj(), keyword = parser.getObj(), dict = parser.getObj();
    if (!num.isInt() || !gen.isInt() || !keyword.isCmd("obj") || !dict.isDict()) return true;
    const Object& t = dict.dictLookupNF("T");
    const int64_t entries = t.isInt() ? t.getInt() : 0;
    if (entries <= 0) return true;
    return std::any_of(chain.tableOffsets.begin(), chain.tableOffsets.end(),
                       [entries](int64_t table) { return table < entries && entries - table <= kTableHead; });
}

// Whether the reader library reads the /Prev chain of a file it takes as
// linearized without rebuilding the table when it reads it as it will under an
// update: section by section from the newest, no longer by the linearization
// dictionary. Read that other way it passes over damage in the main table
// (an entry of the free list written wrongly) that the update's readers would
// rebuild the table for.
bool linearizedChainReadsWhole(PDFDoc& doc, int64_t startxref) {
    if (!doc.isLinearized()) return true;
    std::unique_ptr<BaseStream> file(doc.getBaseStream()->copy());
    bool rebuilt = false;
    XRef chain(file.get(), startxref, 0, &rebuilt, false);
    for (int num = 0; chain.isOk() && !rebuilt && num < chain.getNumObjects(); ++num) chain.getEntry(num, false);
    return chain.isOk() && !rebuilt;
}

std::optional<int64_t> ReaderDocument::lastStartxref() const { return isOpen() ? impl_->lastStartxref : std::nullopt; }

int ReaderDocument::highestObjectNumber() const { return isOpen() ? impl_->xref()->getNumObjects() - 1 : -1; }

XrefEntry ReaderDocument::xrefEntry(int num) const {
    XrefEntry result;
    if (num < 0 || num > highestObjectNumber()) return result;
    // Without a complaint: the reader formats one for every entry that its
    // table lacks, and a trailer's /Size can claim millions of them.
    const XRefEntry* entry = impl_->xref()->getEntry(num, false);
    if (!entry) return result;
    if (entry->type == xrefEntryUncompressed) result.type = XrefEntryType::uncompressed;
    if (entry->type == xrefEntryCompressed) result.type = XrefEntryType::compressed;
    result.offset = entry->offset;
    result.gen = entry->gen;
    return result;
}

const std::vector<int>& ReaderDocument::listedObjectNumbers() const {
    static const std::vector<int> kNone;
    if (!isOpen()) return kNone;
    XRef* xref = impl_->xref();
    // A table the reader rebuilds meanwhile lists other objects.
    const std::pair<int, bool> table{xref->getNumObjects(), *impl_->reconstructed};
    if (!impl_->cache.listedNumbers || impl_->cache.listedTable != table) {
        impl_->cache.listedTable = table;
        std::vector<int> numbers;
        for (int num = 1; num < xref->getNumObjects(); num++) {
            const XRefEntry* entry = xref->getEntry(num, false);
            if (!entry) continue;
            if (entry->type == xrefEntryUncompressed || entry->type == xrefEntryCompressed || entry->gen > 0)
                numbers.push_back(num);
        }
        impl_->cache.listedNumbers = std::move(numbers);
    }
    return *impl_->cache.listedNumbers;
}

// Whether a small file names more objects than it can hold: checked before the
// reader library reads it, which would make a slot for each.
bool ReaderDocument::Impl::namesTooManyObjects(Goffset length) const {
    if (length <= 0 || length > kClaimsSearchedUpTo) return false;
    const std::optional<std::string> bytes = fileBytes(0, length);
    return bytes && claimedObjectCount(*bytes) > objectCountBound(uint64_t(length));
}

// The most objects the file names by its object headers and /Size values:
// searched in the whole of a small file, in the end and the newest section
// of a larger one.
uint64_t ReaderDocument::Impl::claimedObjects(Goffset length) const {
    if (length <= kClaimsSearchedUpTo) {
        const std::optional<std::string> bytes = fileBytes(0, length);
        return bytes ? claimedObjectCount(*bytes) : 0;
    }
    const std::optional<int64_t> places[] = {int64_t(length - kClaimsSearchedAtEnd), lastStartxref};
    uint64_t claimed = 0;
    for (const std::optional<int64_t>& at : places) {
        const std::optional<std::string> bytes = at ? fileBytes(*at, kClaimsSearchedAtEnd) : std::nullopt;
        if (bytes) claimed = std::max(claimed, claimedObjectCount(*bytes));
    }
    return claimed;
}

}  // namespace stamping
