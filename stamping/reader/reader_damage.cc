// What the reader finds damaged, or reads otherwise than other readers do,
// that sends a file down the rewrite path rather than an incremental update:
// a table the reader rebuilt, a /Prev chain that does not read whole or ends
// in a cross-reference stream (the chain is walked in reader_xref.cc), table
// entries that do not place their objects, page content the reader takes
// otherwise than other readers (a /Length that is negative or names its
// stream, references beyond the table). Pages written in place or listed
// twice, which also call for the rewrite, are found by the page tree walk
// (reader_pages.cc). Also the check that refuses a file with a rebuilt table
// whose objects run on past their end.

#include <XRef.h>

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "pdfgen/scanner.h"
#include "stamping/reader/quick_object.h"
#include "stamping/reader/quick_read.h"
#include "stamping/reader/reader_document_impl.h"

namespace stamping {

namespace {

// How many times the file's size the reader may be made to parse by objects
// that run on past their end: each fetch of one parses on up to the end of
// the file.
constexpr Goffset kRunOnBudget = 16;
// Below this many bytes such parsing takes well under a second: small files
// are read whatever the share of such objects.
constexpr Goffset kRunOnFloor = Goffset(8) << 20;

// What a value in an object's text names for the reader: a reference the
// format allows, no reference, or one the format does not allow (a
// generation beyond 65535), which the reader still takes as a reference.
enum class TextRef { none, ref, other };

TextRef textRef(const std::string& text, size_t pos, int& num, int& gen) {
    int64_t n = 0;
    if (sc_parse_ref(text, pos, &n, &gen)) {
        num = int(n);
        return TextRef::ref;
    }
    const ScTokenSpan t = sc_next_token(text, pos);
    return t.kind == ScToken::Number && sc_skip_value(text, pos) != t.end ? TextRef::other : TextRef::none;
}

// Whether every reference among the values from pos to end settles as check
// says; a value the reader takes as a reference the format does not allow
// settles nothing.
template <typename Check> bool refsSettle(const std::string& text, size_t pos, size_t end, Check check) {
    while (pos < end) {
        const size_t next = sc_skip_value(text, pos);
        if (next == SC_NPOS || next > end) break;
        int n = 0, g = 0;
        const TextRef kind = textRef(text, pos, n, g);
        if (kind == TextRef::other || (kind == TextRef::ref && !check(n, g))) return false;
        pos = next;
    }
    return true;
}

// How deep the values of a page are followed for references beyond the table.
constexpr int kBeyondTableDepth = 32;

// Notes in found the number of a header "num gen obj" whose keyword "obj"
// starts at at in text, when num is at least from.
void noteHeaderAt(std::string_view text, size_t at, int from, std::vector<int>& found) {
    auto space = [](char c) { return isPdfWhiteSpace(c); };
    auto digit = [](char c) { return c >= '0' && c <= '9'; };
    size_t i = at;
    auto skip = [&](auto pred) {
        const size_t end = i;
        while (i > 0 && pred(text[i - 1])) --i;
        return end - i;
    };
    if (skip(space) == 0 || skip(digit) == 0 || skip(space) == 0) return;
    const size_t end = i;
    const size_t digits = skip(digit);
    if (digits == 0 || digits > 9) return;
    if (i > 0 && !space(text[i - 1]) && !isPdfDelimiter(text[i - 1])) return;
    const int num = std::stoi(std::string(text.substr(i, end - i)));
    if (num >= from) found.push_back(num);
}

// The numbers at least from that the file read through fd holds a header of,
// sorted, each once. The file is read in pieces that overlap by more than a
// plainly written header, so none is cut.
std::vector<int> headersFrom(int fd, int from) {
    constexpr size_t kPiece = size_t(1) << 20, kOverlap = 64;
    std::vector<char> buffer(kPiece + kOverlap);
    std::vector<int> found;
    size_t kept = 0;
    off_t at = 0;
    for (;;) {
        const ssize_t n = ::pread(fd, buffer.data() + kept, kPiece, at);
        if (n < 0 && errno == EINTR) continue;
        const bool last = n <= 0;
        const size_t size = kept + (last ? 0 : size_t(n));
        const std::string_view text(buffer.data(), size);
        for (size_t k = text.find("obj"); k != std::string_view::npos; k = text.find("obj", k + 1)) {
            // The byte after the keyword must be known: at the end of a piece it comes with the next.
            if (k + 3 == size && !last) break;
            if (k + 3 < size && !std::isspace(static_cast<unsigned char>(text[k + 3])) &&
                !isPdfDelimiter(text[k + 3]) && text[k + 3] != '\0')
                continue;
            noteHeaderAt(text, k, from, found);
        }
        if (last) break;
        at += n;
        kept = std::min(size, kOverlap);
        std::memmove(buffer.data(), buffer.data() + size - kept, kept);
    }
    std::sort(found.begin(), found.end());
    found.erase(std::unique(found.begin(), found.end()), found.end());
    return found;
}

}  // namespace

// An object number the table lists as free, or does not list at all.
bool ReaderDocument::Impl::isFreed(int num) const {
    if (num < 0 || num >= xref()->getNumObjects()) return true;
    const XRefEntry* entry = xref()->getEntry(num, false);
    return !entry || entry->type == xrefEntryFree;
}

// Whether num lies beyond the table and the file holds a header of it, which
// a reader that rebuilds the table finds. The file is read for headers the
// first time a reference beyond the table is met, never on the plain path.
bool ReaderDocument::Impl::heldBeyondTable(int num) const {
    if (num < xref()->getNumObjects() || fd < 0) return false;
    if (!checks.heldBeyond) checks.heldBeyond = headersFrom(fd, xref()->getNumObjects());
    return std::binary_search(checks.heldBeyond->begin(), checks.heldBeyond->end(), num);
}

// Whether the file holds a header of num, which a reader that rebuilds the
// table finds: beyond the table, or in it under an entry marked free. The
// file is read for headers the first time such a reference is met.
bool ReaderDocument::Impl::heldInFile(int num) const {
    if (num >= xref()->getNumObjects()) return heldBeyondTable(num);
    if (num < 1 || fd < 0) return false;
    if (!cache.heldAnywhere) cache.heldAnywhere = headersFrom(fd, 0);
    return std::binary_search(cache.heldAnywhere->begin(), cache.heldAnywhere->end(), num);
}

// References the content check passes over: to numbers the table does not
// list in use and the file holds nothing of, which every reader takes as
// null (the update drops them). One that the file holds (beyond the table,
// or under an entry marked free) is fetched: the reader rebuilds its table
// and draws it while qpdf and MuPDF take it as null, and the file takes the
// rewrite from the rebuilt table, which keeps what the reader draws.
bool ReaderDocument::Impl::passedOver(int num) const { return isFreed(num) && !heldInFile(num); }

// Fetches what a page's own values name beyond the table and the file holds:
// the reader rebuilds its table for it, as it does when it draws the page,
// and the copy made from the rebuilt table keeps it. An update would point
// back to it as it stands.
void ReaderDocument::Impl::fetchRefsBeyondTable(const ReaderObject& value, int depth) const {
    if (depth > kBeyondTableDepth || *reconstructed) return;
    if (value.isRef()) {
        if (heldBeyondTable(value.ref().num)) xref()->fetch(value.ref().num, value.ref().gen);
    } else if (value.isArray()) {
        for (const ReaderObject& item : value.items()) fetchRefsBeyondTable(item, depth + 1);
    } else if (value.isDict()) {
        for (const DictEntry& entry : value.entries()) fetchRefsBeyondTable(entry.value, depth + 1);
    }
}

// The object's text as quickObjectText reads it and the first token of its
// value, with a dictionary or array value closed within the bytes read: most
// page and stream dictionaries are short, so a short read comes first.
bool ReaderDocument::Impl::quickValue(int num, int gen, std::string& text, ScTokenSpan& value) const {
    for (size_t want : {kQuickLookFirst, kQuickLookBytes}) {
        size_t body = 0;
        if (!quickObjectText(num, gen, want, text, body)) return false;
        value = sc_next_token(text, body);
        const bool open = value.kind == ScToken::DictOpen || value.kind == ScToken::ArrayOpen;
        if (value.end < text.size() && (!open || wr_find_closing(text, value.begin) != SC_NPOS)) return true;
        if (text.size() < want) return false;
    }
    return false;
}

// Whether a look at the file's bytes settles that the reader takes a content
// object (and the /Length it refers to, or the streams of a content array)
// from where the table places it. False when it cannot tell.
bool ReaderDocument::Impl::quickContentCheck(int num, int gen, bool arrayAllowed) const {
    if (passedOver(num)) return true;
    if (isFreed(num)) return false;
    // The first piece is looked at in place when its header is plain.
    char first[kQuickLookFirst];
    size_t n = sizeof first, body = 0;
    if (objectBytes(num, gen, first, n) && readQuickHeader(std::string_view(first, n), num, gen, body)) {
        noteHeaderFound(num, gen);
        if (std::optional<bool> settled = lookedContentCheck(num, gen, std::string_view(first, n), body))
            return *settled;
    }
    std::string text;
    ScTokenSpan value;
    if (!quickValue(num, gen, text, value)) return false;
    if (value.kind == ScToken::ArrayOpen) {
        return arrayAllowed && refsSettle(text, value.end, wr_find_closing(text, value.begin) - 1,
                                          [this](int n, int g) { return quickContentCheck(n, g, false); });
    }
    if (value.kind == ScToken::DictOpen) {
        const ScTokenSpan after = sc_next_token(text, wr_find_closing(text, value.begin));
        if (after.kind == ScToken::Keyword && after.end < text.size() &&
            text.compare(after.begin, after.end - after.begin, "stream") == 0)
            checks.contentStreams.insert(num, gen);
    }
    ScDictEntry length;
    if (value.kind != ScToken::DictOpen || !sc_dict_find(text, value.begin, "/Length", &length)) return true;
    if (checks.contentStreams.contains(num, gen))
        noteContentLength(std::string_view(text).substr(length.value_begin, length.value_end - length.value_begin), num,
                          gen);
    return refsSettle(text, length.value_begin, length.value_end, [this](int n, int g) { return headerAt(n, g); });
}

// Notes what a content stream's /Length value, as its text, makes of the
// stream for the reader: a negative number leaves it unread, a reference to
// the stream itself leaves its end to a search.
void ReaderDocument::Impl::noteContentLength(std::string_view value, int num, int gen) const {
    const std::string text(value);
    int64_t n = 0;
    int g = 0;
    if (sc_parse_ref(text, 0, &n, &g)) {
        if (n == num && g == gen) checks.selfLengthContent = true;
        return;
    }
    const ScTokenSpan t = sc_next_token(text, 0);
    if (t.kind == ScToken::Number && t.end > t.begin && text[t.begin] == '-' &&
        text.find_first_not_of("-0.", t.begin) < t.end)
        checks.unreadableContents.insert(num, gen);
}

// The check of a content object from the quick reader's look at its text:
// where it reads a stream's dictionary, the scanner reads the same one, with
// the same /Length. Empty when the look does not tell: not a stream's
// dictionary, or a /Length reference that the format does not allow.
std::optional<bool> ReaderDocument::Impl::lookedContentCheck(int num, int gen, std::string_view text,
                                                             size_t body) const {
    QuickLook look;
    size_t keywordEnd = 0;
    if (readQuickObject(text, body, look, &keywordEnd) != QuickRead::streamDict) return std::nullopt;
    const bool lengthRef = look.length == QuickLook::Kind::reference;
    if (lengthRef && look.lengthRef.gen > 65535) return std::nullopt;
    checks.contentStreams.insert(num, gen);
    if (lengthRef && look.lengthRef == ObjectRef{num, gen}) checks.selfLengthContent = true;
    if (look.length == QuickLook::Kind::other && look.lengthInteger < 0) checks.unreadableContents.insert(num, gen);
    if (!lengthRef) return true;
    return headerAt(look.lengthRef.num, look.lengthRef.gen);
}

// The reader's own fetch of a /Contents value: it rebuilds the table when it
// must. What passedOver names is not fetched.
void ReaderDocument::Impl::fetchContents(const ReaderObject& value) const {
    ++counts.contentFetches;
    if (value.isArray()) {
        for (const ReaderObject& item : value.items()) {
            if (*reconstructed) return;
            if (item.isRef() && !passedOver(item.ref().num)) xref()->fetch(item.ref().num, item.ref().gen);
        }
        return;
    }
    if (!value.isRef() || passedOver(value.ref().num)) return;
    Object contents = xref()->fetch(value.ref().num, value.ref().gen);
    if (!contents.isArray()) return;
    auto freed = [this](const Object& o) { return o.isRef() && passedOver(o.getRefNum()); };
    for (int k = 0; k < contents.arrayGetLength() && !*reconstructed; k++) {
        if (!freed(contents.arrayGetNF(k))) contents.arrayGet(k);
    }
}

// Whether a look at the file's bytes settles that the reader finds the
// page's content where the table places it; false when it cannot tell. The
// content objects are named by the page's dictionary as the walk kept it,
// which is what the reader's own fetch would follow, else by the page
// object's bytes.
bool ReaderDocument::Impl::quickPageContentsCheck(Ref page, const ReaderObject* kept) const {
    if (kept) return keptContentsCheck(*kept);
    std::string text;
    ScTokenSpan dict;
    if (!quickValue(page.num, page.gen, text, dict) || dict.kind != ScToken::DictOpen) return false;
    ScDictEntry contents;
    if (!sc_dict_find(text, dict.begin, "/Contents", &contents)) return true;
    const ScTokenSpan value = sc_next_token(text, contents.value_begin);
    const bool array = value.kind == ScToken::ArrayOpen;
    const size_t begin = array ? value.end : contents.value_begin;
    const size_t end = array ? contents.value_end - 1 : contents.value_end;
    return refsSettle(text, begin, end, [&](int n, int g) { return quickContentCheck(n, g, !array); });
}

// The look from a parsed page dictionary, also one read from an object
// stream (content objects, being streams or arrays of them, are looked at in
// the file wherever the page lies). Values that are no references are never
// fetched, so they settle.
bool ReaderDocument::Impl::keptContentsCheck(const ReaderObject& page) const {
    if (!page.isDict()) return false;
    const ReaderObject* value = page.find("Contents");
    if (value && value->isRef()) return quickContentCheck(value->ref().num, value->ref().gen, true);
    if (!value || !value->isArray()) return true;
    for (const ReaderObject& item : value->items())
        if (item.isRef() && !quickContentCheck(item.ref().num, item.ref().gen, false)) return false;
    return true;
}

// Whether the reader finds a page's content where the table places it. The
// page object's bytes usually settle it; what they do not goes through the
// reader's fetch, which builds every stream with its filters, from the page's
// dictionary as the walk kept it (else fetched now).
void ReaderDocument::Impl::checkPageContents(Ref page, const ReaderObject* kept) const {
    if (quickPageContentsCheck(page, kept)) return;
    if (kept) return fetchContents(kept->isDict() && kept->find("Contents") ? *kept->find("Contents") : ReaderObject());
    Object pageDict = xref()->fetch(page);
    if (pageDict.isDict()) fetchContents(convertObject(pageDict.dictLookupNF("Contents")));
}

// Whether the value of the object at offset `at` (an array or dictionary)
// closes before `end`, where the next object begins; empty when no object
// header stands there. A short piece is read first, the whole span only when
// the value does not close in it, so the file is read at most once over all
// objects.
std::optional<bool> ReaderDocument::Impl::valueCloses(Goffset at, Goffset end) const {
    for (Goffset want : {Goffset(kQuickLookBytes), end - at}) {
        const std::optional<std::string> text = fileBytes(at, std::min(want, end - at));
        if (!text) return std::nullopt;
        ScTokenSpan num = sc_next_token(*text, 0);
        ScTokenSpan gen = sc_next_token(*text, num.end);
        ScTokenSpan keyword = sc_next_token(*text, gen.end);
        if (num.kind != ScToken::Number || gen.kind != ScToken::Number || keyword.kind != ScToken::Keyword ||
            text->compare(keyword.begin, keyword.end - keyword.begin, "obj") != 0)
            return std::nullopt;
        const ScTokenSpan value = sc_next_token(*text, keyword.end);
        if (value.kind != ScToken::DictOpen && value.kind != ScToken::ArrayOpen) return true;
        if (wr_find_closing(*text, value.begin) != SC_NPOS) return true;
        if (Goffset(text->size()) >= end - at) return false;
    }
    return false;
}

// Whether the objects of a rebuilt table that do not close before the next
// one begins would make the reader parse more than kRunOnBudget times the
// file: it parses such an object on to the end of the file each time it
// fetches it, so a file of many of them costs time and memory that grow with
// the square of its size.
bool ReaderDocument::Impl::objectsRunOn(const std::vector<int>& listed) const {
    struct stat st;
    if (fd < 0 || ::fstat(fd, &st) != 0) return false;
    const Goffset size = Goffset(st.st_size);
    const Goffset start = doc->getBaseStream()->getStart();
    std::vector<Goffset> offsets;
    for (int num : listed) {
        const XRefEntry* entry = xref()->getEntry(num, false);
        if (entry && entry->type == xrefEntryUncompressed && entry->offset >= 0 && start + entry->offset < size)
            offsets.push_back(start + entry->offset);
    }
    std::sort(offsets.begin(), offsets.end());
    offsets.erase(std::unique(offsets.begin(), offsets.end()), offsets.end());
    Goffset cost = 0;
    for (size_t k = 0; k < offsets.size(); k++) {
        const Goffset end = k + 1 < offsets.size() ? offsets[k + 1] : size;
        if (valueCloses(offsets[k], end) == false) cost += size - offsets[k];
        if (cost > std::max(kRunOnBudget * size, kRunOnFloor)) return true;
    }
    return false;
}

// Whether a page's value names, within the depth the content check follows,
// an object numbered beyond the table.
bool ReaderDocument::Impl::namesBeyondTable(const ReaderObject& value, int depth) const {
    if (depth > kBeyondTableDepth) return false;
    if (value.isRef()) return value.ref().num >= xref()->getNumObjects();
    if (value.isArray()) {
        for (const ReaderObject& item : value.items())
            if (namesBeyondTable(item, depth + 1)) return true;
    } else if (value.isDict()) {
        for (const DictEntry& entry : value.entries())
            if (namesBeyondTable(entry.value, depth + 1)) return true;
    }
    return false;
}

bool ReaderDocument::oldestXrefIsStream() const { return isOpen() && impl_->oldestIsStream; }

bool ReaderDocument::xrefChainWhole() const { return isOpen() && impl_->xrefChainWhole; }

bool ReaderDocument::xrefReconstructed() const { return isOpen() && *impl_->reconstructed; }

void ReaderDocument::checkPageContents() const {
    if (!isOpen() || impl_->checks.contentsChecked) return;
    impl_->checks.contentsChecked = true;
    for (int i = 1; i <= pageCount() && !*impl_->reconstructed; i++) {
        if (impl_->useOwnPages) {
            const Impl::OwnPage& page = impl_->ownPages[size_t(i - 1)];
            const ObjectRef ref = page.ref;
            if (page.contentsSettled && !page.namesBeyondTable) continue;
            const ReaderObject dict = impl_->ownPageDict(page);
            impl_->fetchRefsBeyondTable(dict, 0);
            if (page.contentsSettled) continue;
            if (ref.num > 0) {
                impl_->checkPageContents(Ref{ref.num, ref.gen}, dict.isNone() ? nullptr : &dict);
            } else {
                const ReaderObject* contents = dict.find("Contents");
                impl_->fetchContents(contents ? *contents : ReaderObject());
            }
        } else if (Page* p = impl_->doc->getCatalog()->getPage(i)) {
            impl_->checkPageContents(p->getRef(), nullptr);
        }
    }
}

bool ReaderDocument::holdsSelfLengthContent() const { return isOpen() && impl_->checks.selfLengthContent; }

bool ReaderDocument::isUnreadableContent(ObjectRef ref) const {
    return isOpen() && impl_->checks.unreadableContents.contains(ref.num, ref.gen);
}

bool ReaderDocument::holdsObjectsBeyondTable() const {
    return isOpen() && impl_->checks.heldBeyond && !impl_->checks.heldBeyond->empty();
}

// Records where the entries that hold place their objects, and the first
// entry that does not.
bool ReaderDocument::tableEntriesHold() const {
    if (!isOpen()) return false;
    if (*impl_->reconstructed) {
        // What a check begun before the table was rebuilt noted serves nothing.
        if (!impl_->checks.entriesChecked) std::vector<Goffset>().swap(impl_->checks.heldOffsets);
        return false;
    }
    impl_->checkEntriesUpTo(impl_->xref()->getNumObjects() - 1);
    impl_->checks.entriesChecked = true;
    return !impl_->checks.misplacedEntry;
}

// Checks the opening table's entries in the order of their numbers, on from
// where the check stopped up to object last: the header of each object that
// stands where its entry places it is noted with that place, and the first
// entry whose object does not stand there. The walk of the page tree checks
// the entries up to each page's object as it lists the pages: generators
// number a page's objects near one another and write them together, so
// their bytes are still in the reader's block cache.
void ReaderDocument::Impl::checkEntriesUpTo(int last) const {
    if (*reconstructed) return;
    const int count = xref()->getNumObjects();
    last = std::min(last, count - 1);
    if (last <= checks.entriesCheckedUpTo) return;
    if (checks.entriesCheckedUpTo == 0) {
        checks.heldOffsets.assign(size_t(std::max(0, count)), -1);
        checks.misplacedEntry.reset();
    }
    // A table the library reads on demand may list more objects by now.
    if (checks.heldOffsets.size() < size_t(count)) checks.heldOffsets.resize(size_t(count), -1);
    for (int num = checks.entriesCheckedUpTo + 1; num <= last; num++) {
        const XRefEntry* entry = xref()->getEntry(num, false);
        if (!entry || entry->type != xrefEntryUncompressed || xrefStreamObjects.count(num)) continue;
        if (headerAt(num, entry->gen))
            checks.heldOffsets[size_t(num)] = entry->offset;
        else if (!checks.misplacedEntry)
            checks.misplacedEntry = Ref{num, entry->gen};
    }
    checks.entriesCheckedUpTo = last;
}

// A table the reader rebuilds (at the latest now, where an entry does not
// hold, so that a copy reads from one table) must keep the objects that the
// opening table placed rightly: where it takes another definition of such an
// object, one further on in the file, readers show one or the other
// depending on when they rebuild.
void ReaderDocument::forgetTableEntries() const {
    if (!isOpen()) return;
    impl_->checks.entriesChecked = false;
    impl_->checks.entriesCheckedUpTo = 0;
    impl_->checks.misplacedEntry.reset();
    std::vector<Goffset>().swap(impl_->checks.heldOffsets);
}

bool ReaderDocument::rebuildKeepsHeldEntries() const {
    if (!isOpen() || !impl_->checks.entriesChecked) return true;
    XRef* xref = impl_->xref();
    if (impl_->checks.misplacedEntry && !*impl_->reconstructed)
        xref->fetch(impl_->checks.misplacedEntry->num, impl_->checks.misplacedEntry->gen);
    if (!*impl_->reconstructed) return true;
    const std::vector<Goffset>& held = impl_->checks.heldOffsets;
    for (size_t num = 1; num < held.size() && int(num) < xref->getNumObjects(); num++) {
        if (held[num] < 0) continue;
        const XRefEntry* entry = xref->getEntry(int(num), false);
        if (entry && entry->type == xrefEntryUncompressed && entry->offset != held[num]) return false;
    }
    return true;
}

}  // namespace stamping
