#include "stamping/reader/prefetch.h"

#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <set>
#include <string>
#include <string_view>

#include "pdfgen/scanner.h"
#include "stamping/reader/quick_read.h"

namespace stamping {

namespace {

// Bounds of the read ahead: the bytes of one table section, the sections of
// the /Prev chain, and the objects read. The objects wait, parsed, until the
// walk takes them: reading ahead the whole tree of a file of a hundred
// thousand pages would hold them all at once, while the first few thousand
// already keep the read ahead busy until the library has read its table.
constexpr int64_t kMaxSectionBytes = int64_t(32) << 20;
constexpr size_t kMaxSections = 64;
constexpr size_t kMaxReads = size_t(1) << 14;
// Object numbers above this are left to the library.
constexpr size_t kMaxEntries = size_t(1) << 23;
// How far into the file the header may stand, as the reader library looks.
constexpr size_t kHeaderSearch = 1024;

uint64_t key(int num, int gen) { return uint64_t(uint32_t(num)) << 32 | uint32_t(gen); }

bool isWhite(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\0'; }

// Up to n bytes of the file at position, n set to how many were read.
bool readAt(int fd, int64_t position, char* buffer, size_t& n) {
    if (position < 0) return false;
    size_t done = 0;
    while (done < n) {
        const ssize_t got = ::pread(fd, buffer + done, n - done, off_t(position) + off_t(done));
        if (got < 0) return false;
        if (got == 0) break;
        done += size_t(got);
    }
    n = done;
    return true;
}

// The text of a table section read from the file piece by piece, as it is
// parsed: a large table is never held whole.
class SectionText {
public:
    SectionText(int fd, int64_t at) : fd_(fd), base_(at) {}

    void skipWhite() {
        for (;;) {
            while (pos_ < bytes_.size() && isWhite(bytes_[pos_])) ++pos_;
            if (pos_ < bytes_.size() || !fill()) return;
        }
    }

    // The word when it stands here, ended by white space or a delimiter.
    bool keyword(std::string_view word) {
        if (!ensure(word.size() + 1) || std::string_view(bytes_).substr(pos_, word.size()) != word) return false;
        const char after = bytes_[pos_ + word.size()];
        if (!isWhite(after) && after != '<') return false;
        pos_ += word.size();
        return true;
    }

    // A run of decimal digits ended by white space.
    bool number(int64_t& value) {
        ensure(kLongestToken);
        const size_t start = pos_;
        value = 0;
        while (pos_ < bytes_.size() && bytes_[pos_] >= '0' && bytes_[pos_] <= '9' && pos_ - start < 18)
            value = value * 10 + (bytes_[pos_++] - '0');
        return pos_ > start && pos_ < bytes_.size() && isWhite(bytes_[pos_]);
    }

    // One letter ended by white space.
    bool letter(char& c) {
        if (!ensure(2) || !isWhite(bytes_[pos_ + 1])) return false;
        c = bytes_[pos_++];
        return true;
    }

    // The dictionary that opens here, as its text.
    bool dictionary(std::string& text) {
        ensure(kLongestTrailer);
        const std::string rest = bytes_.substr(pos_, kLongestTrailer);
        if (rest.compare(0, 2, "<<") != 0) return false;
        const size_t end = wr_find_closing(rest, 0);
        if (end == SC_NPOS) return false;
        text = rest.substr(0, end);
        return true;
    }

private:
    static constexpr size_t kPiece = 64 * 1024;
    static constexpr size_t kLongestToken = 64;
    static constexpr size_t kLongestTrailer = 16 * 1024;

    // Whether n bytes stand from the parse position on, read as far as the
    // file and the section's bound allow.
    bool ensure(size_t n) {
        while (bytes_.size() - pos_ < n)
            if (!fill()) break;
        return bytes_.size() - pos_ >= n;
    }

    // The next piece of the file after what was parsed; false at its end.
    bool fill() {
        if (read_ >= kMaxSectionBytes) return false;
        bytes_.erase(0, pos_);
        base_ += int64_t(pos_);
        pos_ = 0;
        const size_t held = bytes_.size();
        bytes_.resize(held + kPiece);
        size_t n = kPiece;
        if (!readAt(fd_, base_ + int64_t(held), bytes_.data() + held, n)) n = 0;
        bytes_.resize(held + n);
        read_ += int64_t(n);
        return n > 0;
    }

    int fd_;
    int64_t base_;  // the file position of bytes_[0]
    std::string bytes_;
    size_t pos_ = 0;
    int64_t read_ = 0;
};

}  // namespace

void PageTreePrefetch::run(int fd, int64_t startxref, const std::atomic<bool>& done) {
    clear();
    char head[kHeaderSearch];
    size_t n = sizeof head;
    if (fd < 0 || !readAt(fd, 0, head, n)) return;
    const std::string_view start(head, n);
    const size_t header = start.find("%PDF-");
    header_ = header == std::string_view::npos ? 0 : int64_t(header);
    ObjectRef root;
    if (!readTables(fd, startxref, root)) {
        std::vector<Entry>().swap(entries_);
        return;
    }
    readTree(fd, root, done);
    // The table served the reads, and its memory goes; the reads stay until
    // the walk takes them.
    std::vector<Entry>().swap(entries_);
}

std::optional<PageTreePrefetch::Read> PageTreePrefetch::take(int num, int gen, int64_t position) {
    auto it = reads_.find(key(num, gen));
    if (it == reads_.end() || it->second.position != position) return std::nullopt;
    Read read = std::move(it->second);
    reads_.erase(it);
    ++taken_;
    return read;
}

void PageTreePrefetch::clear() {
    // Their memory goes too: a large file's table holds a slot per object.
    std::vector<Entry>().swap(entries_);
    std::unordered_map<uint64_t, Read>().swap(reads_);
}

// The sections of the /Prev chain from the newest on, each a table ("xref"
// ... "trailer" << >>); the newest trailer names the catalog.
bool PageTreePrefetch::readTables(int fd, int64_t startxref, ObjectRef& root) {
    std::set<int64_t> seen;
    std::optional<int64_t> at = startxref;
    bool newest = true;
    while (at && seen.size() < kMaxSections && seen.insert(*at).second) {
        std::string trailer;
        if (!readSection(fd, header_ + *at, trailer)) return false;
        ScDictEntry entry;
        // Encrypted objects and hybrid tables are read the library's way only.
        if (sc_dict_find(trailer, 0, "/Encrypt", &entry) || sc_dict_find(trailer, 0, "/XRefStm", &entry)) return false;
        if (newest) {
            int64_t num = 0;
            int gen = 0;
            if (!sc_dict_find(trailer, 0, "/Root", &entry) || !sc_parse_ref(trailer, entry.value_begin, &num, &gen) ||
                num <= 0 || num > INT32_MAX)
                return false;
            root = ObjectRef{int(num), gen};
            newest = false;
        }
        at.reset();
        if (sc_dict_find(trailer, 0, "/Prev", &entry)) {
            size_t end = 0;
            const int64_t prev = wr_scan_number(trailer, entry.value_begin, &end);
            if (prev < 0 || end != entry.value_end) return false;
            at = prev;
        }
    }
    return !newest && !at;
}

// One table section at a file position: its entries where no newer section
// gave one, and the text of its trailer dictionary.
bool PageTreePrefetch::readSection(int fd, int64_t at, std::string& trailer) {
    SectionText text(fd, at);
    text.skipWhite();
    if (!text.keyword("xref")) return false;
    for (;;) {
        text.skipWhite();
        if (text.keyword("trailer")) break;
        int64_t first = 0, count = 0;
        if (!text.number(first)) return false;
        text.skipWhite();
        if (!text.number(count) || first > INT32_MAX || count > INT32_MAX - first) return false;
        for (int64_t i = 0; i < count; ++i) {
            int64_t offset = 0, gen = 0;
            char kind = 0;
            text.skipWhite();
            if (!text.number(offset)) return false;
            text.skipWhite();
            if (!text.number(gen) || gen > INT32_MAX) return false;
            text.skipWhite();
            if (!text.letter(kind) || (kind != 'n' && kind != 'f')) return false;
            const size_t num = size_t(first + i);
            if (num >= kMaxEntries) return false;
            if (num >= entries_.size()) entries_.resize(num + 1);
            // An entry of a newer section, free or not, stands.
            if (entries_[num].offset == kUnset) entries_[num] = Entry{kind == 'n' ? offset : kFree, int(gen)};
        }
    }
    text.skipWhite();
    return text.dictionary(trailer);
}

// Object ref read as the quick reader reads it where the table places it;
// null when it is not a dictionary read whole.
const ReaderObject* PageTreePrefetch::readObject(int fd, ObjectRef ref) {
    if (reads_.size() >= kMaxReads) return nullptr;
    if (ref.num < 0 || size_t(ref.num) >= entries_.size()) return nullptr;
    const Entry& entry = entries_[size_t(ref.num)];
    if (entry.offset < 0 || entry.gen != ref.gen) return nullptr;
    const uint64_t k = key(ref.num, ref.gen);
    if (reads_.count(k)) return nullptr;
    Read read;
    read.position = header_ + entry.offset;
    read.result =
        quickReadObject([&](char* buffer, size_t& n) { return readAt(fd, read.position, buffer, n); }, ref.num, ref.gen,
                        [&](std::string_view text, size_t body) { return readQuickObject(text, body, read.value); });
    const ReaderObject& value = reads_.emplace(k, std::move(read)).first->second.value;
    return value.isDict() ? &value : nullptr;
}

// The page tree from the catalog down, and the resources its nodes and
// pages name by reference, each object once.
void PageTreePrefetch::readTree(int fd, ObjectRef root, const std::atomic<bool>& done) {
    const ReaderObject* catalog = readObject(fd, root);
    const ReaderObject* pages = catalog ? catalog->find("Pages") : nullptr;
    if (!pages || !pages->isRef()) return;
    std::vector<ObjectRef> pending{pages->ref()};
    while (!pending.empty() && reads_.size() < kMaxReads && !done.load(std::memory_order_relaxed)) {
        const ObjectRef ref = pending.back();
        pending.pop_back();
        const ReaderObject* node = readObject(fd, ref);
        if (!node) continue;
        const ReaderObject* resources = node->find("Resources");
        if (resources && resources->isRef()) readObject(fd, resources->ref());
        const ReaderObject* kids = node->find("Kids");
        if (!kids || !kids->isArray()) continue;
        // Taken from the back: the first kid is read first, as the walk reads them.
        for (auto kid = kids->items().rbegin(); kid != kids->items().rend(); ++kid)
            if (kid->isRef()) pending.push_back(kid->ref());
    }
}

}  // namespace stamping
