// The state of an open reader document, shared by the files that implement
// it, one concern each (reader_document.cc opens the file; reader_xref.cc,
// reader_damage.cc, reader_fetch.cc, reader_streams.cc, reader_pages.cc,
// reader_encryption.cc and reader_convert.cc do the rest), and the helpers
// those files share. Private to the reader adapter.
#pragma once

#include <Object.h>
#include <PDFDoc.h>
#include <Stream.h>
#include <XRef.h>

#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <unordered_set>
#include <utility>
#include <vector>

#include "pdfgen/scanner.h"
#include "stamping/reader/prefetch.h"
#include "stamping/reader/quick_object.h"
#include "stamping/reader/reader_document.h"

namespace stamping {

class BlockFileStream;

inline bool isPdfWhiteSpace(unsigned char c) {
    return c == ' ' || c == '\n' || c == '\r' || c == '\t' || c == '\f' || c == '\0';
}

inline bool isPdfDelimiter(char c) { return std::string_view("()<>[]{}/%").find(c) != std::string_view::npos; }

// The reader library made ready for a read: prepared, with its settings.
void initReaderLibrary();
void setProgress(int* progress, int value);

// The library's values as the project's (reader_convert.cc).
ReaderObject convertObject(const Object& o, int depth = 0);
std::vector<DictEntry> convertDict(const Dict* dict, int depth);
std::optional<int64_t> objectInteger(const Object& o);
int intOr(const Object& o, int fallback);
std::optional<std::string> stringBytes(const Object& o);

// The cross-reference table (reader_xref.cc).
bool tableFits(uint64_t objects);
bool tableTooLarge(XRef& xref, Goffset length);
std::optional<int64_t> findLastStartxref(int fd);

// What a walk of the /Prev chain from the newest section found: whether the
// oldest section read is a stream, and whether the chain ended where a
// section names no /Prev (not at a section that cannot be read, a loop or
// too many sections).
struct XrefChain {
    std::optional<bool> oldestIsStream;
    bool whole = false;
    // The object numbers of the cross-reference streams read, those a hybrid
    // file's tables name included: readers find them by offset, never
    // through their table entries.
    std::set<int> streamObjects;
    // Where the tables (not streams) read start, as the file's offsets count.
    std::vector<int64_t> tableOffsets;
};

XrefChain walkXrefChain(BaseStream* file, int fd, std::optional<int64_t> newest);
bool chainHoldsMainTable(PDFDoc& doc, const XrefChain& chain);
bool linearizedChainReadsWhole(PDFDoc& doc, int64_t startxref);

// A value the page tree walk looked at: a small plain object read quickly
// into a project value, or a value the reader library read, kept as its
// object. What the walk keeps of the latter (a page's dictionary, resources)
// is converted as a whole where it is kept, as the adapter converts any
// object the library gives.
class TreeValue {
public:
    TreeValue() : library_(objNull) {}
    explicit TreeValue(ReaderObject quick) : quick_(std::move(quick)), fromLibrary_(false) {}
    explicit TreeValue(Object library) : library_(std::move(library)) {}

    bool fromLibrary() const { return fromLibrary_; }
    const ReaderObject& quick() const { return quick_; }
    const Object& library() const { return library_; }

    bool isDict() const { return fromLibrary_ ? library_.isDict() : quick_.isDict(); }
    bool isArray() const { return fromLibrary_ ? library_.isArray() : quick_.isArray(); }
    bool isRef() const { return fromLibrary_ ? library_.isRef() : quick_.isRef(); }
    ObjectRef ref() const {
        if (!fromLibrary_) return quick_.ref();
        return library_.isRef() ? ObjectRef{library_.getRefNum(), library_.getRefGen()} : ObjectRef{};
    }
    // A dictionary whose /Type, not followed, is /Page.
    bool isPage() const {
        if (fromLibrary_) return library_.isDict("Page");
        const ReaderObject* type = quick_.find("Type");
        return quick_.isDict() && type && type->isName("Page");
    }
    // Of a dictionary.
    bool hasKey(const char* key) const {
        return fromLibrary_ ? library_.getDict()->hasKey(key) : quick_.find(key) != nullptr;
    }
    // Of an array: its length, and item k not followed.
    int length() const { return fromLibrary_ ? library_.arrayGetLength() : int(quick_.items().size()); }
    TreeValue item(int k) const {
        return fromLibrary_ ? TreeValue(library_.arrayGetNF(k).copy()) : TreeValue(quick_.items()[size_t(k)]);
    }
    // An integer the library reads as an int.
    std::optional<int> integer() const {
        if (fromLibrary_) return library_.isInt() ? std::optional<int>(library_.getInt()) : std::nullopt;
        return quick_.isInt() ? std::optional<int>(int(quick_.intValue())) : std::nullopt;
    }
    ReaderObject value() const { return fromLibrary_ ? convertObject(library_) : quick_; }
    TreeValue copy() const { return fromLibrary_ ? TreeValue(library_.copy()) : TreeValue(quick_); }

private:
    ReaderObject quick_;
    Object library_;
    bool fromLibrary_ = true;
};

// A set of objects by number and generation: a bit per number for the
// generation 0 that nearly every object has, which costs a large file a
// byte per eight objects where a hash set costs tens of bytes per object.
class ObjectSet {
public:
    void insert(int num, int gen) {
        if (num < 0) return;
        if (gen != 0) {
            others_.insert(uint64_t(uint32_t(num)) << 32 | uint32_t(gen));
            return;
        }
        if (size_t(num) >= firsts_.size()) firsts_.resize(size_t(num) + 1);
        firsts_[size_t(num)] = true;
    }
    bool contains(int num, int gen) const {
        if (num < 0) return false;
        if (gen != 0) return others_.count(uint64_t(uint32_t(num)) << 32 | uint32_t(gen)) > 0;
        return size_t(num) < firsts_.size() && firsts_[size_t(num)];
    }

private:
    std::vector<bool> firsts_;
    std::unordered_set<uint64_t> others_;
};

struct ReaderDocument::Impl {
    ~Impl() {
        if (fd >= 0) ::close(fd);
    }

    std::string path;
    std::unique_ptr<PDFDoc> doc;
    // The file opened once more, to read stream data in one piece; -1 when it cannot be.
    int fd = -1;
    // Set by Poppler's callback whenever it rebuilds the cross-reference table.
    std::shared_ptr<bool> reconstructed = std::make_shared<bool>(false);
    EncryptionFacts encryption;
    std::optional<int64_t> lastStartxref;
    bool oldestIsStream = false;
    bool xrefChainWhole = false;
    std::set<int> xrefStreamObjects;
    // Where a page's resources are: kept in resources (a dictionary, or none);
    // its own /Resources dictionary, in its dictionary read again; the object
    // resources refers to, read again where resourcesAt places it. Resources
    // that only one page has are read again rather than kept for every page
    // of a large file.
    enum class ResourcesHeld : uint8_t { kept, inPageDict, atOffset };
    // The page list the adapter builds itself by walking the page tree. Past
    // the first pages, a page's dictionary, as the walk parsed it, is read
    // again from where the walk read it whenever it is asked for, rather than
    // kept for every page of a large file; one read otherwise (written inside
    // /Kids, in an object stream or by the reader library) is kept. Poppler's
    // list serves instead when the walk fails, unless it misses pages that
    // the walk, tried once more after it, lists.
    struct OwnPage {
        ObjectRef ref;
        // Where the page object's text starts in the file; -1 when dict keeps it.
        Goffset textAt = -1;
        ReaderObject dict;
        ReaderObject resources;
        uint32_t boxes = 0;  // its boxes and rotation: an index in pageBoxes
        ResourcesHeld resourcesHeld = ResourcesHeld::kept;
        // Whether the page's bytes settled, as the walk read them, that the
        // reader finds its content where the table places it.
        bool contentsSettled = false;
        // Whether its dictionary names an object beyond the table.
        bool namesBeyondTable = false;
        // Whether its /Type names something other than a page or a node.
        bool foreignType = false;
    };
    std::vector<OwnPage> ownPages;
    // By page index in increasing order, where the text of the resources
    // object of a page that holds them atOffset starts.
    std::vector<std::pair<size_t, Goffset>> resourcesAt;
    // The boxes and rotations of the pages, each once for a run of pages
    // that share them (their ref unset).
    std::vector<PageInfo> pageBoxes;
    // By object number, the first page (1-based) that is that object; 0 for none.
    std::vector<int> pageOfObject;
    size_t pageObjects = 0;  // how many numbers pageOfObject gives a page
    bool useOwnPages = false;
    bool directPages = false;
    // Whether the reader had rebuilt its table by the end of the walk, whose
    // kept page dictionaries come from the table as it was then.
    bool rebuiltBeforeWalkEnded = false;
    // Where the table placed each object the walk read from it before the
    // reader rebuilt it: a reader that rebuilds the table at another moment
    // of its walk takes the rebuilt table's objects there.
    struct WalkRead {
        int num = 0;
        XRefEntryType type = xrefEntryFree;
        Goffset offset = 0;
        int gen = 0;
    };
    std::vector<WalkRead> walkReads;
    // Whether the page list in use was begun on the table the file opened
    // with: such a list took the objects a reader walking the tree in its
    // order takes, whenever the table was rebuilt.
    bool walkBegunOnOpeningTable = false;
    bool libraryListBegunOnOpeningTable = false;
    // What the page list holds besides pages, worked out when first asked.
    struct PageListFacts {
        bool repeated = false;
        int foreignPage = 0;
    };
    bool quickObjects = true;

    // Where the data of a stream read quickly lies in the file.
    struct QuickStream {
        bool found = false;
        Goffset start = 0, length = 0;
    };
    // Where the data of a library stream lie in the file: the file stream
    // below it, under the decryption stream when there is one (undecoded is
    // then that one), and the length dataLength tells.
    struct FileData {
        Stream* undecoded = nullptr;
        BlockFileStream* file = nullptr;
        Goffset length = 0;
        bool decrypted = false;
    };
    // An object stream decoded by the adapter: the text of each object
    // followed by a line "endobj" (the end of its text ends it for the
    // library's parser, as the keyword does for the quick reader), one after
    // another, and each object's number and where its text starts (the next
    // one's start, or the end, ends it).
    struct ObjectStreamText {
        std::string texts;
        std::vector<std::pair<int, size_t>> objects;
    };

    // What reads work out once and keep so as not to work it out again:
    // dropping any of it changes no answer, only how long answers take.
    // Const methods change the document only here, in the findings of the
    // checks and in the counts of reads below.
    struct Cache {
        // Every object converted so far, by number and generation: the reader
        // library parses an object anew on each fetch, from its offset up to its
        // end (in a damaged file, up to the end of the file), and pages share
        // their page tree nodes and often their resources.
        std::map<std::pair<int, int>, ReaderObject> converted;
        size_t convertedValues = 0;
        // Object streams decoded so far, by number; none for a stream left to
        // the library. Started anew when full.
        std::map<int, std::optional<ObjectStreamText>> objectStreams;
        // The dictionary of the own page read again last, and where its text
        // starts: a page's dictionary and its resources are asked for in turn.
        Goffset lastDictAt = -1;
        ReaderObject lastDict;
        // The numbers the table lists, with the table's size and whether it
        // was rebuilt when they were listed.
        std::optional<std::vector<int>> listedNumbers;
        std::pair<int, bool> listedTable{0, false};
        std::optional<PageListFacts> pageListFacts;
        // The numbers the file holds a header of anywhere: read once, when a
        // content reference to an entry the table marks free is met.
        std::optional<std::vector<int>> heldAnywhere;
        // Objects whose header "num gen obj" a read found, within the first piece
        // the quick reader looks at, where the opening table places them: the
        // check of the table's entries needs no look at them again.
        ObjectSet headersFound;
        // The page tree read ahead while the library read its table, taken
        // by the quick reads.
        PageTreePrefetch prefetch;
    };
    mutable Cache cache;
    void noteHeaderFound(int num, int gen) const {
        if (!*reconstructed) cache.headersFound.insert(num, gen);
    }

    // What the checks that const methods run when first asked found: kept,
    // as they answer what the rewrite decision asks.
    struct Findings {
        bool contentsChecked = false;
        // Content objects the content check saw as a dictionary followed by
        // "stream" where the table places them: the reader reads each as a
        // stream, or as nothing when it cannot make one, never as another value.
        ObjectSet contentStreams;
        // Content streams the check saw that the reader cannot read, however
        // other readers read them: the /Length is negative.
        ObjectSet unreadableContents;
        // Whether the check saw a content stream whose /Length names the stream
        // itself, which the reader reads only by searching for its end.
        bool selfLengthContent = false;
        // What the check of the opening table's entries found: where the entries
        // that hold place their objects, and the first entry that does not.
        bool entriesChecked = false;
        int entriesCheckedUpTo = 0;  // the check's last object number; 0 before it begins
        // By object number, where the table places an object whose entry holds; -1 for the others.
        std::vector<Goffset> heldOffsets;
        std::optional<Ref> misplacedEntry;
        // The numbers at or beyond the opening table's size that the file holds
        // a header "num gen obj" for: read once, when a reference beyond the
        // table is met.
        std::optional<std::vector<int>> heldBeyond;
    };
    mutable Findings checks;

    // Counts of reads, for tests: the objects parsed (by the reader library
    // or quickly), those read quickly, and the page contents the content
    // check had to fetch through the library.
    struct Counts {
        size_t parses = 0;
        size_t quickReads = 0;
        size_t contentFetches = 0;
    };
    mutable Counts counts;

    XRef* xref() const { return doc->getXRef(); }
    Dict* trailerDict() const;
    Object fetchChecked(int num, int gen, QuickStream* stream = nullptr) const;
    Object fetchChecked(const Object& ref) const;
    bool quickObject(int num, int gen, Object& out, QuickStream* stream = nullptr) const;
    bool quickObject(int num, int gen, ReaderObject& out, Goffset* textAt = nullptr) const;
    template <typename Read> bool quickObjectRead(int num, int gen, Read read) const;
    template <typename Read> QuickRead compressedObjectRead(int num, Read read) const;
    const ObjectStreamText* objectStreamText(int num) const;
    std::optional<ObjectStreamText> decodeObjectStream(int num) const;
    bool quickStreamData(std::string_view text, size_t keywordEnd, Goffset textStart, const Object& dict,
                         QuickStream& stream) const;
    bool endstreamAt(Goffset offset) const;
    std::optional<std::string> fileBytes(Goffset start, Goffset length) const;
    bool namesTooManyObjects(Goffset length) const;
    uint64_t claimedObjects(Goffset length) const;
    TreeValue treeObject(int num, int gen, Goffset* textAt = nullptr);
    ReaderObject dictAt(Goffset textAt, ObjectRef ref) const;
    TreeValue treeLookup(const TreeValue& dict, const char* key);
    template <typename Follow> TreeValue treeLookup(const TreeValue& dict, const char* key, Follow follow);
    TreeValue treeFetch(ObjectRef ref, Goffset* textAt = nullptr);
    ReaderObject convertedObject(int num, int gen) const;
    bool namesKeepHash() const;
    std::optional<ReaderObject> hashNamedObject(int num, int gen) const;
    Object follow(const Object& o) const;
    std::optional<Goffset> declaredLength(Stream* stream, int num, Goffset start) const;
    std::optional<Goffset> dataLength(Stream* stream, int num, Goffset start) const;
    std::optional<FileData> fileData(Stream* stream, int num) const;
    std::optional<std::string> streamBytes(Stream* stream, int num, int gen, bool raw) const;
    std::optional<std::string> streamData(int num, int gen, bool raw) const;
    std::optional<StreamPlace> streamPlace(int num, int gen) const;
    Object encryptedStreamDict(int num, int gen, QuickStream& stream) const;
    bool objectKey(int num, int gen, StreamPlace& place) const;
    std::optional<std::string> decryptedAnew(Goffset start, Goffset length, int num, int gen) const;
    std::optional<std::string> decryptedPrefix(std::string longer, Goffset length) const;
    Object storedObject(int num, int gen) const;
    ReaderObject storedValue(const Object& o, int depth) const;
    void readEncryption();
    void listPages(int* progress, bool libraryList);
    void loadPages(int* progress);
    bool walkPageTree(int* progress, bool countLimited);
    void noteWalkRead(int num);
    std::string objectTextAt(Goffset offset) const;
    bool rebuildMovedWalkReads() const;
    void clearOwnPages();
    void choosePageList();
    ReaderObject keptPageDict(int i) const;
    ReaderObject ownPageDict(const OwnPage& page) const;
    ReaderObject ownPageResources(const OwnPage& page) const;
    int ownPageNumber(int num, int gen) const;
    ReaderObject keptPageObject(int num, int gen) const;
    void notePageObject(int num, size_t i);
    uint32_t boxesIndex(const PageInfo& info);
    PageInfo ownPageInfo(int i) const;
    bool namesBeyondTable(const ReaderObject& value, int depth) const;
    Object pageObject(int i) const;
    const PageListFacts& listFacts() const;
    bool isFreed(int num) const;
    bool heldBeyondTable(int num) const;
    bool heldInFile(int num) const;
    bool passedOver(int num) const;
    void fetchRefsBeyondTable(const ReaderObject& value, int depth) const;
    bool quickObjectText(int num, int gen, size_t want, std::string& text, size_t& body) const;
    bool objectBytes(int num, int gen, char* buffer, size_t& n) const;
    const XRefEntry* quickEntry(int num) const;
    bool settled(QuickRead result) const;
    bool headerAt(int num, int gen) const;
    bool quickValue(int num, int gen, std::string& text, ScTokenSpan& value) const;
    bool quickContentCheck(int num, int gen, bool arrayAllowed) const;
    void noteContentLength(std::string_view value, int num, int gen) const;
    std::optional<bool> lookedContentCheck(int num, int gen, std::string_view text, size_t body) const;
    void fetchContents(const ReaderObject& value) const;
    bool quickPageContentsCheck(Ref page, const ReaderObject* kept) const;
    bool keptContentsCheck(const ReaderObject& page) const;
    void checkPageContents(Ref page, const ReaderObject* kept) const;
    bool objectsRunOn(const std::vector<int>& listed) const;
    void checkEntriesUpTo(int last) const;
    std::optional<bool> valueCloses(Goffset at, Goffset end) const;
};

}  // namespace stamping
