// Opening an input PDF: the reader library reads its table in a thread of
// its own while the page tree is read ahead, then the checks that refuse a
// file, the encryption facts, the cross-reference chain and the page list.
// Also the document-wide facts (version, catalog, /Info, trailer, /ID, the
// file's bytes) and the reader library's process-wide settings.

#include "stamping/reader/reader_document.h"

#include <Catalog.h>
#include <Error.h>
#include <GlobalParams.h>
#include <Page.h>
#include <Parser.h>
#include <Stream.h>
#include <XRef.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <climits>
#include <cmath>
#include <cstring>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <new>
#include <set>
#include <string>
#include <string_view>
#include <system_error>
#include <unordered_set>
#include <vector>

#include "pdfgen/ciphers.h"
#include "pdfgen/security.h"
#include "platform/memory.h"
#include "platform/threads.h"
#include "stamping/reader/file_stream.h"
#include "stamping/reader/quick_object.h"
#include "stamping/reader/quick_read.h"
#include "stamping/reader/reader_document_impl.h"
#include "stamping/reader/reader_document_testing.h"

namespace stamping {

namespace {

// Files smaller than this are opened without reading their page tree ahead.
constexpr Goffset kReadAheadFrom = 256 << 10;

void ignoreReaderMessage(ErrorCategory, Goffset, const char*) {}

// Whether documents opened from now on read small plain objects themselves.
bool quickObjectsOn = true;
// Whether the page tree is read ahead to its end, however soon the library
// reads its table (tests count the reads made ahead).
bool readAheadWholeOn = false;
const std::atomic<bool> kNeverDone{false};

CryptMethod cryptMethodOf(CryptAlgorithm algorithm) {
    switch (algorithm) {
    case cryptRC4: return CryptMethod::rc4;
    case cryptAES: return CryptMethod::aesV2;
    case cryptAES256: return CryptMethod::aesV3;
    default: return CryptMethod::none;
    }
}

PageBox pageBoxOf(const PDFRectangle* r) { return r ? PageBox{r->x1, r->y1, r->x2, r->y2} : PageBox{}; }

// Bounds of the page tree walked by the adapter itself.
constexpr size_t kMaxTreeDepth = 256;
constexpr size_t kMaxPages = size_t(1) << 22;
// The walk keeps the dictionaries of this many pages as it parsed them; those
// of the pages after are read again from the file when they are asked for.
constexpr size_t kKeptPageDicts = 4096;

// How deep the values of the /Encrypt dictionary are followed.
constexpr int kMaxStoredDepth = 8;

// The page attributes a level of the page tree passes down, worked out level by
// level as the reader library does: a level's value replaces the one from above
// only when it is usable, so a malformed box or rotation leaves the inherited one.
struct TreeAttrs {
    PageBox mediaBox{0, 0, 612, 792};  // letter when no level gives one
    PageBox cropBox;
    bool hasCropBox = false;
    int rotation = 0;
    ReaderObject resources;
};

// A box of four numbers, corners put in order; none when it is not one, or
// when all four are zero (which the reader takes as no box).
std::optional<PageBox> boxOf(const Object& o) {
    if (!o.isArray() || o.arrayGetLength() != 4) return std::nullopt;
    double v[4];
    for (int k = 0; k < 4; k++) {
        Object n = o.arrayGet(k);
        if (!n.isNum()) return std::nullopt;
        v[k] = n.getNum();
    }
    if (v[0] == 0 && v[1] == 0 && v[2] == 0 && v[3] == 0) return std::nullopt;
    return PageBox{std::min(v[0], v[2]), std::min(v[1], v[3]), std::max(v[0], v[2]), std::max(v[1], v[3])};
}

// A box from four numbers, as boxOf reads them: numbers given as references
// are fetched, as the library's array look-up fetches them.
std::optional<PageBox> boxOf(const TreeValue& o, XRef* xref) {
    if (o.fromLibrary()) return boxOf(o.library());
    const ReaderObject& array = o.quick();
    if (!array.isArray() || array.items().size() != 4) return std::nullopt;
    double v[4];
    for (size_t k = 0; k < 4; k++) {
        const ReaderObject& item = array.items()[k];
        if (item.isRef()) {
            Object n = xref->fetch(item.ref().num, item.ref().gen);
            if (!n.isNum()) return std::nullopt;
            v[k] = n.getNum();
        } else {
            if (!item.isNumber()) return std::nullopt;
            v[k] = item.number();
        }
    }
    if (v[0] == 0 && v[1] == 0 && v[2] == 0 && v[3] == 0) return std::nullopt;
    return PageBox{std::min(v[0], v[2]), std::min(v[1], v[3]), std::max(v[0], v[2]), std::max(v[1], v[3])};
}

// The attributes below a dictionary of the page tree (a node or a page);
// lookup(dict, key) gives a value of the dictionary, a reference followed,
// and resourcesOf(dict) its /Resources so.
template <typename Lookup, typename Resources>
TreeAttrs attrsBelow(const TreeAttrs& above, const TreeValue& dict, XRef* xref, Lookup lookup, Resources resourcesOf) {
    TreeAttrs attrs = above;
    if (std::optional<PageBox> media = boxOf(lookup(dict, "MediaBox"), xref)) attrs.mediaBox = *media;
    if (std::optional<PageBox> crop = boxOf(lookup(dict, "CropBox"), xref)) {
        attrs.cropBox = *crop;
        attrs.hasCropBox = true;
    }
    if (!attrs.hasCropBox) attrs.cropBox = attrs.mediaBox;
    // On a dictionary typed /Page, a crop box wider or taller than the media
    // box takes the media box's extent in that direction.
    if (dict.isPage()) {
        PageBox& c = attrs.cropBox;
        const PageBox& m = attrs.mediaBox;
        if (c.width() > m.width()) c.x1 = m.x1, c.x2 = m.x2;
        if (c.height() > m.height()) c.y1 = m.y1, c.y2 = m.y2;
    }
    if (std::optional<int> rotate = lookup(dict, "Rotate").integer()) attrs.rotation = (*rotate % 360 + 360) % 360;
    const TreeValue resources = resourcesOf(dict);
    if (resources.isDict()) attrs.resources = resources.value();
    return attrs;
}

// A coordinate moved into [low, high], as the reader clips a box.
double clipped(double v, double low, double high) { return v < low ? low : v > high ? high : v; }

// A page's boxes and rotation: its crop box clipped to its media box.
PageInfo pageInfoOf(ObjectRef ref, const TreeAttrs& attrs) {
    PageInfo info;
    info.ref = ref;
    info.mediaBox = attrs.mediaBox;
    const PageBox& m = attrs.mediaBox;
    const PageBox& c = attrs.cropBox;
    info.cropBox = PageBox{clipped(c.x1, m.x1, m.x2), clipped(c.y1, m.y1, m.y2), clipped(c.x2, m.x1, m.x2),
                           clipped(c.y2, m.y1, m.y2)};
    info.hasCropBox = attrs.hasCropBox;
    info.rotation = attrs.rotation;
    return info;
}

// Raises a progress value by one for each eighth of the expected pages listed.
class EighthsProgress {
public:
    EighthsProgress(int* progress, int64_t expected) : progress_(progress), expected_(expected) {}
    void listed(int64_t pages) {
        for (; eighths_ < 8 && pages >= expected_ * (eighths_ + 1) / 8; ++eighths_)
            if (progress_) ++*progress_;
    }
    void finish() { listed(expected_); }

private:
    int* progress_;
    int64_t expected_;
    int eighths_ = 0;
};

// How many pages the reader library lists at most: the root's /Count when it
// is a number from 1 to the number of objects, else none.
int64_t pageCountLimit(const TreeValue& count, int objects) {
    double value = 0;
    if (count.fromLibrary()) {
        const Object& c = count.library();
        if (c.isInt()) value = c.getInt();
        if (c.isInt64()) value = double(c.getInt64());
        if (c.isReal()) value = std::trunc(c.getReal());
    } else {
        if (count.quick().isInt()) value = double(count.quick().intValue());
        if (count.quick().isReal()) value = std::trunc(count.quick().number());
    }
    return value >= 1 && value <= objects ? int64_t(value) : 0;
}

// A password as the standard security handlers read it: AES-256 takes its first
// 127 bytes, the older handlers its first 32 (which Poppler cuts itself). A
// longer one overruns Poppler's buffers in the AES-256 check.
std::string readablePassword(const std::string& password) {
    constexpr size_t kMaxPasswordBytes = 127;
    return password.substr(0, kMaxPasswordBytes);
}

std::string readWholeStream(Stream* raw) {
    std::string data;
    raw->reset();
    unsigned char buffer[16384];
    for (int n; (n = raw->doGetChars(sizeof buffer, buffer)) > 0;) {
        data.append(reinterpret_cast<const char*>(buffer), static_cast<size_t>(n));
    }
    raw->close();
    return data;
}

// Takes the padding off the last block of decrypted AES data; false when the
// last byte names no padding.
bool withoutAesPadding(std::string& plain) {
    const unsigned char pad = plain.empty() ? 0 : static_cast<unsigned char>(plain.back());
    if (pad < 1 || pad > 16) return false;
    plain.resize(plain.size() - pad);
    return true;
}

// Whether a stream dictionary names /FlateDecode alone without a predictor
// (true) or no filter (false), as values of its own; none for anything else:
// other filters, values given by reference or in the short names that the
// library also takes (/F, /DP), which are left to the library.
std::optional<bool> plainFlate(Dict* dict) {
    if (!dict->lookupNF("F").isNull() || !dict->lookupNF("DP").isNull()) return std::nullopt;
    const Object& filter = dict->lookupNF("Filter");
    if (filter.isNull()) return dict->lookupNF("DecodeParms").isNull() ? std::optional<bool>(false) : std::nullopt;
    const bool flate = filter.isName("FlateDecode") ||
                       (filter.isArray() && filter.arrayGetLength() == 1 && filter.arrayGetNF(0).isName("FlateDecode"));
    if (!flate) return std::nullopt;
    const Object* params = &dict->lookupNF("DecodeParms");
    if (params->isArray()) {
        if (params->arrayGetLength() != 1) return std::nullopt;
        params = &params->arrayGetNF(0);
    }
    if (params->isNull()) return true;
    if (!params->isDict()) return std::nullopt;
    const Object& predictor = params->dictLookupNF("Predictor");
    if (predictor.isNull() || (predictor.isInt() && predictor.getInt() == 1)) return true;
    return std::nullopt;
}

// AES data decrypted as the library's decryption stream gives them: the
// first 16 bytes are the IV, every whole block after it is deciphered in
// CBC, a partial block at the end is dropped, and the last block, when no
// byte follows it, loses the padding its last byte names (the whole block
// when that names none).
std::string aesDecryptedAsReader(const std::string& data, const StreamPlace& place) {
    if (data.size() < 32) return std::string();
    const auto* bytes = reinterpret_cast<const uint8_t*>(data.data());
    const size_t whole = (data.size() - 16) / 16 * 16;
    std::string plain(whole, '\0');
    AesCipher aes;
    aes.setKey(place.key, bytes, place.keyLength, 16);
    aes.decipherBuffer(bytes + 16, reinterpret_cast<uint8_t*>(plain.data()), whole);
    if ((data.size() - 16) % 16 != 0) return plain;
    const unsigned char last = static_cast<unsigned char>(plain.back());
    plain.resize(plain.size() - (last >= 1 && last <= 16 ? last : 16));
    return plain;
}

}  // namespace

// The reader library made ready for a read: prepared, with its settings.
void initReaderLibrary() {
    prepareReaderLibrary();
    createReaderSettings();
}

void setProgress(int* progress, int value) {
    if (progress) *progress = value;
}

Dict* ReaderDocument::Impl::trailerDict() const {
    Object* trailer = xref()->getTrailerDict();
    return trailer && trailer->isDict() ? trailer->getDict() : nullptr;
}

// PDF 1.0 and 1.1 (the catalog's /Version included): '#' is an ordinary
// character of a name.
bool ReaderDocument::Impl::namesKeepHash() const {
    return doc->getPDFMajorVersion() * 10 + doc->getPDFMinorVersion() < 12;
}

// An object of the page tree as fetchChecked gives it, read quickly into a
// project value when it can be; textAt, when given, is set to where the text
// of an object read quickly from the file starts, else to -1.
TreeValue ReaderDocument::Impl::treeObject(int num, int gen, Goffset* textAt) const {
    if (textAt) *textAt = -1;
    if (num < 0 || num >= xref()->getNumObjects()) return TreeValue();
    const XRefEntry* entry = xref()->getEntry(num, false);
    if (!entry) return TreeValue();
    const bool listed =
        (entry->type == xrefEntryUncompressed && entry->gen == gen) || (entry->type == xrefEntryCompressed && gen == 0);
    if (!listed) return TreeValue();
    ++parses;
    ReaderObject quick;
    TreeValue value =
        quickObject(num, gen, quick, textAt) ? TreeValue(std::move(quick)) : TreeValue(xref()->fetch(num, gen));
    if (textAt && value.fromLibrary()) *textAt = -1;
    noteWalkRead(num);
    return value;
}

// A value of a dictionary of the page tree, a reference followed once, as the
// library's look-up does: an object that the table lists where it stands is
// read quickly when it can be. Such reads stand for the library's own and
// count as none.
TreeValue ReaderDocument::Impl::treeLookup(const TreeValue& dict, const char* key) const {
    return treeLookup(dict, key, [this](ObjectRef ref) { return treeFetch(ref); });
}

// The same look-up with follow(ref) reading the object a reference names.
template <typename Follow>
TreeValue ReaderDocument::Impl::treeLookup(const TreeValue& dict, const char* key, Follow follow) const {
    ObjectRef ref;
    if (dict.fromLibrary()) {
        const Object& value = dict.library().dictLookupNF(key);
        if (!value.isRef()) return TreeValue(value.copy());
        ref = ObjectRef{value.getRefNum(), value.getRefGen()};
    } else {
        const ReaderObject* value = dict.quick().find(key);
        if (!value) return TreeValue();
        if (!value->isRef()) return TreeValue(*value);
        ref = value->ref();
    }
    return follow(ref);
}

// The object a value of the page tree refers to, read as treeLookup reads it;
// textAt, when given, is set as treeObject sets it.
TreeValue ReaderDocument::Impl::treeFetch(ObjectRef ref, Goffset* textAt) const {
    if (textAt) *textAt = -1;
    ReaderObject quick;
    TreeValue value = quickObject(ref.num, ref.gen, quick, textAt) ? TreeValue(std::move(quick))
                                                                   : TreeValue(xref()->fetch(ref.num, ref.gen));
    if (textAt && value.fromLibrary()) *textAt = -1;
    noteWalkRead(ref.num);
    return value;
}

// Notes where the table places an object the walk has just read, while the
// table is the one the file opened with; a read that made the reader rebuild
// it came from the rebuilt table.
void ReaderDocument::Impl::noteWalkRead(int num) const {
    if (*reconstructed || num < 0 || num >= xref()->getNumObjects()) return;
    const XRefEntry* entry = xref()->getEntry(num, false);
    if (entry && entry->type != xrefEntryFree) walkReads.push_back({num, entry->type, entry->offset, entry->gen});
}

// The text of the object that starts at a file position, from its first
// byte that is no white space up to its "endobj", or of a bounded piece.
std::string ReaderDocument::Impl::objectTextAt(Goffset offset) const {
    constexpr Goffset kCompared = 4096;
    std::string text = fileBytes(doc->getBaseStream()->getStart() + offset, kCompared).value_or("");
    text.erase(0, std::min(text.size(), text.find_first_not_of(" \t\r\n\f", 0)));
    const size_t end = text.find("endobj");
    if (end != std::string::npos) text.resize(end);
    return text;
}

// Whether the table the reader rebuilt during the walk places an object the
// walk read before elsewhere, holding other text there, or names another
// catalog: readers then list other pages or boxes depending on when they
// rebuild the table.
bool ReaderDocument::Impl::rebuildMovedWalkReads() const {
    for (const WalkRead& read : walkReads) {
        if (read.num >= xref()->getNumObjects()) return true;
        const XRefEntry* entry = xref()->getEntry(read.num, false);
        if (!entry || entry->type != read.type || entry->gen != read.gen) return true;
        if (entry->offset == read.offset) continue;
        if (read.type != xrefEntryUncompressed || objectTextAt(entry->offset) != objectTextAt(read.offset)) return true;
    }
    return false;
}

// An object parsed as the file stores it, its strings not decrypted: the
// encryption dictionary and what it refers to are never encrypted, whatever
// the reader's table flags say after it was rebuilt.
Object ReaderDocument::Impl::storedObject(int num, int gen) const {
    if (num < 0 || num >= xref()->getNumObjects()) return Object(objNull);
    const XRefEntry* entry = xref()->getEntry(num);
    if (!entry || entry->type != xrefEntryUncompressed) return fetchChecked(num, gen);
    if (entry->gen != gen) return Object(objNull);
    BaseStream* file = doc->getBaseStream();
    Parser parser(xref(), file->makeSubStream(file->getStart() + entry->offset, false, 0, Object(objNull)), true);
    Object n = parser.getObj(true), g = parser.getObj(true), keyword = parser.getObj(true);
    if (!n.isInt() || n.getInt() != num || !g.isInt() || g.getInt() != gen || !keyword.isCmd("obj"))
        return Object(objNull);
    return parser.getObj();
}

// A value of the encryption dictionary with what it refers to written in place.
ReaderObject ReaderDocument::Impl::storedValue(const Object& o, int depth) const {
    if (depth > kMaxStoredDepth) return ReaderObject::makeNull();
    if (o.isRef()) return storedValue(storedObject(o.getRefNum(), o.getRefGen()), depth + 1);
    if (o.isDict()) {
        std::vector<DictEntry> entries;
        Dict* dict = o.getDict();
        for (int i = 0; i < dict->getLength(); ++i)
            entries.push_back(DictEntry{dict->getKey(i), storedValue(dict->getValNF(i), depth + 1)});
        return ReaderObject::makeDict(std::move(entries));
    }
    if (o.isArray()) {
        std::vector<ReaderObject> items;
        for (int i = 0; i < o.arrayGetLength(); ++i) items.push_back(storedValue(o.arrayGetNF(i), depth + 1));
        return ReaderObject::makeArray(std::move(items));
    }
    return convertObject(o);
}

void ReaderDocument::Impl::readEncryption() {
    encryption = EncryptionFacts{};
    encryption.encrypted = xref()->isEncrypted();
    Dict* trailer = trailerDict();
    if (!trailer) return;
    const Object entry = trailer->lookupNF("Encrypt").copy();
    if (entry.isNull()) return;
    encryption.namesEncrypt = true;
    // The special flags mark the /Encrypt object unencrypted, so /O and /U
    // come back raw. Scanning them reads every cross-reference section again,
    // so a file without /Encrypt is spared it.
    xref()->scanSpecialFlags();
    if (entry.isRef()) encryption.encryptObjnum = entry.getRefNum();
    Object dictObject = follow(entry);
    if (dictObject.isDict()) {
        encryption.hasEncryptDict = true;
        encryption.dictionary = storedValue(entry, 0);
        Dict* dict = dictObject.getDict();
        encryption.standardFilter = dict->lookupNF("Filter").isName("Standard");
        encryption.version = intOr(dict->lookupNF("V"), 0);
        encryption.revision = intOr(dict->lookupNF("R"), 0);
        encryption.lengthBits = intOr(dict->lookupNF("Length"), 0);
        encryption.ownerHash = stringBytes(dict->lookupNF("O")).value_or("");
        encryption.userHash = stringBytes(dict->lookupNF("U")).value_or("");
        encryption.permissions =
            static_cast<int32_t>(static_cast<uint32_t>(objectInteger(dict->lookupNF("P")).value_or(0)));
        const Object& metadata = dict->lookupNF("EncryptMetadata");
        encryption.encryptMetadata = !metadata.isBool() || metadata.getBool();
        encryption.identityFilters = encryption.version >= 4 && dict->lookup("StmF").isName("Identity") &&
                                     dict->lookup("StrF").isName("Identity");
    }
    if (!encryption.encrypted) return;
    unsigned char* key = nullptr;
    CryptAlgorithm algorithm = cryptRC4;
    int keyLength = 0;
    xref()->getEncryptionParameters(&key, &algorithm, &keyLength);
    encryption.method = cryptMethodOf(algorithm);
    if (key && keyLength > 0) encryption.fileKey.assign(reinterpret_cast<const char*>(key), keyLength);
}

// Lists the pages with the adapter's own walk; when it fails, with Poppler's
// list, as the reader library builds it, page by page.
void ReaderDocument::Impl::listPages(int* progress, bool libraryList) {
    if (!libraryList && walkPageTree(progress, true)) {
        useOwnPages = true;
        return;
    }
    clearOwnPages();
    setProgress(progress, 7);
    loadPages(progress);
    if (!libraryList) choosePageList();
}

// Loads Poppler's page list once, raising the progress by one per eighth of the pages.
void ReaderDocument::Impl::loadPages(int* progress) const {
    libraryListBegunOnOpeningTable = !*reconstructed;
    Catalog* catalog = doc->getCatalog();
    const int count = std::max(0, catalog->getNumPages());
    EighthsProgress eighths(progress, count);
    for (int i = 1; i <= count; ++i) {
        catalog->getPage(i);
        eighths.listed(i);
    }
}

// Walks the page tree from the catalog, pages referred to or written in place
// alike, carrying the inherited attributes down and raising the progress by
// one per eighth of the pages the root counts. False when a kid cannot be
// read, a node is met twice (a loop, or a node two parents share), the tree
// is too deep, or, when the count limits it, it holds more pages than the
// reader library would list: Poppler's list then serves, as the library reads
// such trees.
bool ReaderDocument::Impl::walkPageTree(int* progress, bool countLimited) {
    clearOwnPages();
    walkBegunOnOpeningTable = !*reconstructed;
    Object catalog = fetchChecked(xref()->getRootNum(), xref()->getRootGen());
    noteWalkRead(xref()->getRootNum());
    if (!catalog.isDict()) return false;
    struct Frame {
        TreeValue kids;
        int next = 0;
        TreeAttrs attrs;
    };
    std::vector<Frame> stack;
    std::set<int> nodes;
    auto lookup = [this](const TreeValue& dict, const char* key) { return treeLookup(dict, key); };
    // Pages often share one resources object: it is read and converted once
    // for them all, while the reader keeps its table (a rebuilt one may
    // place the object elsewhere).
    ObjectRef resourcesRef;
    ReaderObject resources;
    Goffset resourcesReadAt = -1;  // where resources was read quickly; -1 when not
    auto resourcesOf = [&](const TreeValue& dict) {
        return treeLookup(dict, "Resources", [&](ObjectRef ref) {
            if (resources.isDict() && ref == resourcesRef && !*reconstructed) return TreeValue(resources);
            Goffset at = -1;
            TreeValue value = treeFetch(ref, &at);
            if (!value.isDict() || *reconstructed) return value;
            resourcesRef = ref;
            resources = value.value();
            resourcesReadAt = at;
            return value.fromLibrary() ? TreeValue(resources) : std::move(value);
        });
    };
    // The pages in a row whose own /Resources refers to one object read
    // quickly: one such page alone reads the object again when asked for it.
    struct ResourcesRun {
        ObjectRef ref;
        size_t first = 0;
        size_t pages = 0;
        Goffset at = -1;
    } run;
    auto endRun = [&] {
        if (run.pages == 1 && run.at >= 0 && ownPages[run.first].textAt >= 0) {
            OwnPage& page = ownPages[run.first];
            page.resources = ReaderObject::makeRef(run.ref);
            page.resourcesHeld = ResourcesHeld::atOffset;
            resourcesAt.emplace_back(run.first, run.at);
        }
        run = ResourcesRun{};
    };
    auto enter = [&](const TreeValue& node, const TreeAttrs& above) {
        Frame frame;
        frame.kids = treeLookup(node, "Kids");
        if (!frame.kids.isArray() || stack.size() >= kMaxTreeDepth) return false;
        frame.attrs = attrsBelow(above, node, xref(), lookup, resourcesOf);
        stack.push_back(std::move(frame));
        return true;
    };
    // The catalog's /Pages is followed once, as the reader library does.
    const Object& rootRef = catalog.getDict()->lookupNF("Pages");
    const TreeValue root =
        rootRef.isRef() ? treeObject(rootRef.getRefNum(), rootRef.getRefGen()) : TreeValue(rootRef.copy());
    if (!root.isDict()) return false;
    if (rootRef.isRef()) nodes.insert(rootRef.getRefNum());
    const int64_t count = pageCountLimit(treeLookup(root, "Count"), xref()->getNumObjects());
    const int64_t limit = countLimited ? std::min<int64_t>(count, kMaxPages) : int64_t(kMaxPages);
    EighthsProgress eighths(progress, count);
    ownPages.reserve(size_t(std::min<int64_t>(count, kMaxPages)));
    if (!enter(root, TreeAttrs{})) return false;
    while (!stack.empty()) {
        Frame& frame = stack.back();
        if (frame.next >= frame.kids.length()) {
            stack.pop_back();
            continue;
        }
        const TreeValue kidRef = frame.kids.item(frame.next++);
        const ObjectRef ref = kidRef.ref();
        if (ref.num > 0 && nodes.count(ref.num)) return false;
        Goffset textAt = -1;
        const TreeValue kid = kidRef.isRef() ? treeObject(ref.num, ref.gen, &textAt) : kidRef.copy();
        if (!kid.isDict()) return false;
        if (!kid.isPage() && kid.hasKey("Kids")) {
            if (ref.num > 0) nodes.insert(ref.num);
            if (!enter(kid, frame.attrs)) return false;
            continue;
        }
        if (int64_t(ownPages.size()) >= limit) return false;
        TreeAttrs attrs = attrsBelow(frame.attrs, kid, xref(), lookup, resourcesOf);
        OwnPage own;
        own.ref = ref;
        own.boxes = boxesIndex(pageInfoOf(ObjectRef{}, attrs));
        own.resources = std::move(attrs.resources);
        ReaderObject dict = kid.value();
        // Resources of the page's own: a dictionary written in it, or an
        // object it refers to (the one resourcesOf read last).
        const ReaderObject* ownResources = kid.fromLibrary() ? nullptr : dict.find("Resources");
        const bool inDict = ownResources && ownResources->isDict();
        const bool referred = ownResources && ownResources->isRef() && own.resources.isDict() &&
                              ownResources->ref() == resourcesRef && !*reconstructed;
        if (!referred || !(run.ref == resourcesRef) || run.pages == 0) endRun();
        if (referred) {
            if (run.pages == 0) run = ResourcesRun{resourcesRef, ownPages.size(), 0, resourcesReadAt};
            run.pages++;
        }
        // Checked while the page's neighbourhood in the file is in the block
        // cache: its content object often lies beside the resources just read.
        own.contentsSettled = ref.num > 0 && quickPageContentsCheck(Ref{ref.num, ref.gen}, &dict);
        own.namesBeyondTable = namesBeyondTable(dict, 0);
        const ReaderObject* type = dict.find("Type");
        own.foreignType = type && type->isName() && !type->isName("Page") && !type->isName("Pages");
        own.textAt = ref.num > 0 && ownPages.size() >= kKeptPageDicts ? textAt : -1;
        if (own.textAt < 0) {
            own.dict = std::move(dict);
        } else if (inDict) {
            own.resources = ReaderObject();
            own.resourcesHeld = ResourcesHeld::inPageDict;
        }
        ownPages.push_back(std::move(own));
        if (ref.num > 0) notePageObject(ref.num, ownPages.size());
        checkEntriesUpTo(ref.num);
        directPages = directPages || ref.num == 0;
        eighths.listed(int64_t(ownPages.size()));
    }
    endRun();
    if (ownPages.empty()) return false;
    eighths.finish();
    rebuiltBeforeWalkEnded = *reconstructed;
    return true;
}

const ReaderDocument::Impl::PageListFacts& ReaderDocument::Impl::listFacts() const {
    if (pageListFacts) return *pageListFacts;
    PageListFacts facts;
    const int count = useOwnPages ? int(ownPages.size()) : std::max(0, doc->getCatalog()->getNumPages());
    const int root = xref()->getRootNum();
    // The walk numbered each page object at its first place.
    size_t objects = 0;
    std::unordered_set<int> seen;
    for (int i = 1; i <= count; i++) {
        Ref ref{0, 0};
        if (useOwnPages) {
            ref = Ref{ownPages[size_t(i - 1)].ref.num, ownPages[size_t(i - 1)].ref.gen};
        } else if (Page* p = doc->getCatalog()->getPage(i)) {
            ref = p->getRef();
        }
        if (ref.num < 1) continue;
        objects++;
        if (!useOwnPages && !seen.insert(ref.num).second) facts.repeated = true;
        if (facts.foreignPage != 0) continue;
        bool foreign = ref.num == root;
        if (!foreign && useOwnPages) {
            foreign = ownPages[size_t(i - 1)].foreignType;
        } else if (!foreign) {
            const Object page = pageObject(i);
            const Object type = page.isDict() ? page.getDict()->lookupNF("Type").copy() : Object(objNull);
            foreign = type.isName() && !type.isName("Page") && !type.isName("Pages");
        }
        if (foreign) facts.foreignPage = i;
    }
    if (useOwnPages) facts.repeated = objects > pageObjects;
    pageListFacts = facts;
    return *pageListFacts;
}

void ReaderDocument::Impl::clearOwnPages() {
    pageListFacts.reset();
    std::vector<OwnPage>().swap(ownPages);
    std::vector<std::pair<size_t, Goffset>>().swap(resourcesAt);
    std::vector<PageInfo>().swap(pageBoxes);
    std::vector<int>().swap(pageOfObject);
    lastDictAt = -1;
    lastDict = ReaderObject();
    pageObjects = 0;
    useOwnPages = false;
    directPages = false;
}

// Poppler's page list serves unless it misses a page; then the adapter's own
// walk does, when it reads every page, whatever the root's count.
void ReaderDocument::Impl::choosePageList() {
    Catalog* catalog = doc->getCatalog();
    const int count = catalog->getNumPages();
    bool missing = false;
    for (int i = 1; i <= count && !missing; i++) missing = catalog->getPage(i) == nullptr;
    if (!missing) return;
    useOwnPages = walkPageTree(nullptr, false);
    if (!useOwnPages) clearOwnPages();
}

// The dictionary of own page i (1-based) as the walk read it; none when out
// of range, or when the reader rebuilt its table after the walk: a page that
// has an object of its own is then read from the rebuilt table, as any object.
ReaderObject ReaderDocument::Impl::keptPageDict(int i) const {
    if (!useOwnPages || i < 1 || size_t(i) > ownPages.size()) return ReaderObject();
    const OwnPage& page = ownPages[size_t(i - 1)];
    if (page.ref.num > 0 && *reconstructed && !rebuiltBeforeWalkEnded) return ReaderObject();
    return ownPageDict(page);
}

// The dictionary of an own page: kept, or read again where the walk read it.
ReaderObject ReaderDocument::Impl::ownPageDict(const OwnPage& page) const {
    if (page.textAt < 0) return page.dict;
    if (page.textAt != lastDictAt) {
        lastDict = dictAt(page.textAt, page.ref);
        lastDictAt = page.textAt;
    }
    return lastDict;
}

// The resources of an own page as the walk resolved them; none when it had none.
ReaderObject ReaderDocument::Impl::ownPageResources(const OwnPage& page) const {
    ReaderObject resources;
    switch (page.resourcesHeld) {
    case ResourcesHeld::kept: resources = page.resources; break;
    case ResourcesHeld::inPageDict:
        if (const ReaderObject* own = ownPageDict(page).find("Resources")) resources = *own;
        break;
    case ResourcesHeld::atOffset: {
        const size_t i = size_t(&page - ownPages.data());
        auto at = std::lower_bound(resourcesAt.begin(), resourcesAt.end(), std::make_pair(i, Goffset(-1)));
        if (at != resourcesAt.end() && at->first == i) resources = dictAt(at->second, page.resources.ref());
        break;
    }
    }
    return resources.isDict() ? resources : ReaderObject();
}

// The page (1-based) whose object is (num, gen), at its first place; 0 when none.
int ReaderDocument::Impl::ownPageNumber(int num, int gen) const {
    if (!useOwnPages || num < 1 || size_t(num) >= pageOfObject.size()) return 0;
    const int i = pageOfObject[size_t(num)];
    return i > 0 && ownPages[size_t(i - 1)].ref.gen == gen ? i : 0;
}

// The kept dictionary of the page whose object is (num, gen); none when none.
ReaderObject ReaderDocument::Impl::keptPageObject(int num, int gen) const {
    const int i = ownPageNumber(num, gen);
    return i > 0 ? keptPageDict(i) : ReaderObject();
}

// Notes that page i (1-based) is object num, unless an earlier page is.
void ReaderDocument::Impl::notePageObject(int num, size_t i) {
    if (size_t(num) >= pageOfObject.size()) pageOfObject.resize(size_t(num) + 1);
    if (pageOfObject[size_t(num)] != 0) return;
    pageOfObject[size_t(num)] = int(i);
    ++pageObjects;
}

// The index in pageBoxes of a page's boxes and rotation: pages next to each
// other mostly share them. Compared bit for bit, as they are written out.
uint32_t ReaderDocument::Impl::boxesIndex(const PageInfo& info) {
    auto same = [](const PageInfo& a, const PageInfo& b) {
        return std::memcmp(&a.mediaBox, &b.mediaBox, sizeof a.mediaBox) == 0 &&
               std::memcmp(&a.cropBox, &b.cropBox, sizeof a.cropBox) == 0 && a.hasCropBox == b.hasCropBox &&
               a.rotation == b.rotation;
    };
    if (pageBoxes.empty() || !same(pageBoxes.back(), info)) pageBoxes.push_back(info);
    return uint32_t(pageBoxes.size() - 1);
}

// Page i (1-based) of the own list.
PageInfo ReaderDocument::Impl::ownPageInfo(int i) const {
    const OwnPage& page = ownPages[size_t(i - 1)];
    PageInfo info = pageBoxes[page.boxes];
    info.ref = page.ref;
    return info;
}

// The dictionary of page i (1-based) fetched, when the walk kept none; null
// when there is none.
Object ReaderDocument::Impl::pageObject(int i) const {
    if (useOwnPages) {
        if (i < 1 || size_t(i) > ownPages.size()) return Object(objNull);
        const ObjectRef ref = ownPages[size_t(i - 1)].ref;
        return fetchChecked(ref.num, ref.gen);
    }
    Page* p = doc->getCatalog()->getPage(i);
    if (!p) return Object(objNull);
    return fetchChecked(p->getRef().num, p->getRef().gen);
}

ReaderDocument::ReaderDocument() = default;
ReaderDocument::~ReaderDocument() = default;

OpenStatus ReaderDocument::open(const std::string& path, const std::optional<std::string>& ownerPassword,
                                const std::optional<std::string>& userPassword, int* progress) {
    initReaderLibrary();
    systemError_ = 0;
    claimedObjects_ = 0;
    impl_ = std::make_unique<Impl>();
    impl_->path = path;
    impl_->quickObjects = quickObjectsOn;
    impl_->fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (impl_->fd < 0) {
        systemError_ = errno;
        return OpenStatus::unreadable;
    }
    setProgress(progress, 3);
    std::optional<GooString> owner, user;
    if (ownerPassword) owner.emplace(readablePassword(*ownerPassword));
    if (userPassword) user.emplace(readablePassword(*userPassword));
    errno = 0;
    std::unique_ptr<BlockFileStream> file = BlockFileStream::open(path);
    if (!file) {
        systemError_ = errno;
        return systemError_ != 0 ? OpenStatus::unreadable : OpenStatus::damaged;
    }
    const Goffset length = file->getLength();
    if (impl_->namesTooManyObjects(length)) return OpenStatus::tooManyObjects;
    std::shared_ptr<bool> flag = impl_->reconstructed;
    impl_->lastStartxref = findLastStartxref(impl_->fd);
    // A table that the address space (ulimit -v) cannot hold is not read: the
    // library would run out of memory on the way, and some of its failures
    // end the process.
    if (platform::address_space_left() != UINT64_MAX) {
        claimedObjects_ = impl_->claimedObjects(length);
        if (!tableFits(claimedObjects_)) return OpenStatus::tableBeyondMemory;
    }
    // The library reads its table in a thread of its own while the page tree
    // is read ahead from the file's bytes, until the table is read; in this
    // thread when no other can start, and for a small file, whose table takes
    // less than starting a thread. The document takes the stream over.
    const bool ahead =
        impl_->quickObjects && impl_->lastStartxref && (readAheadWholeOn || file->getLength() >= kReadAheadFrom);
    std::exception_ptr failed;
    std::atomic<bool> tableRead{false};
    auto readTable = [&, stream = file.release()] {
        try {
            impl_->doc = std::make_unique<PDFDoc>(stream, owner, user, nullptr, [flag] { *flag = true; });
        } catch (...) {
            failed = std::current_exception();
        }
        tableRead = true;
    };
    platform::Thread library;
    try {
        if (ahead) library = platform::start_thread(std::ref(readTable));
    } catch (const std::system_error&) {
        // No thread: the table is read below.
    }
    if (!library.joinable()) readTable();
    try {
        if (library.joinable())
            impl_->prefetch.run(impl_->fd, *impl_->lastStartxref, readAheadWholeOn ? kNeverDone : tableRead);
    } catch (...) {
        library.join();
        throw;
    }
    if (library.joinable()) library.join();
    if (failed) std::rethrow_exception(failed);
    setProgress(progress, 5);
    if (!impl_->doc->isOk()) {
        const bool wrongPassword = impl_->doc->getErrorCode() == errEncrypted;
        impl_->doc.reset();
        return wrongPassword ? OpenStatus::needsPassword : OpenStatus::damaged;
    }
    if (tableTooLarge(*impl_->xref(), length)) {
        impl_->doc.reset();
        return OpenStatus::tooManyObjects;
    }
    if (*impl_->reconstructed && impl_->objectsRunOn(listedObjectNumbers())) {
        impl_->doc.reset();
        return OpenStatus::runsOn;
    }
    impl_->readEncryption();
    const XrefChain chain = walkXrefChain(impl_->doc->getBaseStream(), impl_->fd, impl_->lastStartxref);
    impl_->oldestIsStream = chain.oldestIsStream.value_or(impl_->xref()->isXRefStream());
    impl_->xrefChainWhole = chain.whole && chainHoldsMainTable(*impl_->doc, chain) &&
                            linearizedChainReadsWhole(*impl_->doc, *impl_->lastStartxref);
    impl_->xrefStreamObjects = chain.streamObjects;
    setProgress(progress, 7);
    const bool rebuiltBeforeListing = *impl_->reconstructed;
    const Ref root{impl_->xref()->getRootNum(), impl_->xref()->getRootGen()};
    impl_->listPages(progress, libraryPageList_);
    impl_->prefetch.clear();
    // A table rebuilt while the pages were listed, and a list begun on the
    // rebuilt table, which holds other objects than the opening one for what
    // was read before: readers walking the tree show the opening table's.
    const bool listBegunOnOpeningTable =
        impl_->useOwnPages ? impl_->walkBegunOnOpeningTable : impl_->libraryListBegunOnOpeningTable;
    const bool rebuiltWhileListing = !rebuiltBeforeListing && *impl_->reconstructed;
    if (rebuiltWhileListing && !listBegunOnOpeningTable &&
        (root != Ref{impl_->xref()->getRootNum(), impl_->xref()->getRootGen()} || impl_->rebuildMovedWalkReads())) {
        impl_->doc.reset();
        return OpenStatus::pagesUnsettled;
    }
    std::vector<Impl::WalkRead>().swap(impl_->walkReads);
    return OpenStatus::ok;
}

OpenStatus openWithLibraryPageList(ReaderDocument& doc, const std::string& path,
                                   const std::optional<std::string>& password) {
    doc.libraryPageList_ = true;
    const OpenStatus status = doc.open(path, password, password);
    doc.libraryPageList_ = false;
    return status;
}

void setQuickObjectReading(bool on) { quickObjectsOn = on; }

void setReadAheadWhole(bool on) { readAheadWholeOn = on; }

size_t quickObjectReads(const ReaderDocument& doc) { return doc.isOpen() ? doc.impl_->quickReads : 0; }

size_t prefetchedReads(const ReaderDocument& doc) { return doc.isOpen() ? doc.impl_->prefetch.taken() : 0; }

size_t pageContentFetches(const ReaderDocument& doc) { return doc.isOpen() ? doc.impl_->contentFetches : 0; }

bool ReaderDocument::isOpen() const { return impl_ && impl_->doc; }

const std::string& ReaderDocument::path() const {
    static const std::string kNoPath;
    return impl_ ? impl_->path : kNoPath;
}

bool ReaderDocument::namesKeepHash() const { return isOpen() && impl_->namesKeepHash(); }

int ReaderDocument::pdfVersion() const {
    if (!isOpen()) return 0;
    return impl_->doc->getPDFMajorVersion() * 10 + impl_->doc->getPDFMinorVersion();
}

int ReaderDocument::pageCount() const {
    if (!isOpen()) return 0;
    if (impl_->useOwnPages) return int(impl_->ownPages.size());
    return std::max(0, impl_->doc->getCatalog()->getNumPages());
}

std::optional<PageInfo> ReaderDocument::page(int i) const {
    if (i < 1 || i > pageCount()) return std::nullopt;
    if (impl_->useOwnPages) return impl_->ownPageInfo(i);
    Page* p = impl_->doc->getCatalog()->getPage(i);
    if (!p) return std::nullopt;
    PageInfo info;
    const Ref ref = p->getRef();
    info.ref = ObjectRef{ref.num, ref.gen};
    info.mediaBox = pageBoxOf(p->getMediaBox());
    info.cropBox = pageBoxOf(p->getCropBox());
    info.hasCropBox = p->isCropped();
    info.rotation = p->getRotate();
    return info;
}

ReaderObject ReaderDocument::pageDict(int i) const {
    if (i < 1 || i > pageCount()) return ReaderObject();
    if (impl_->namesKeepHash()) {
        const std::optional<PageInfo> info = page(i);
        if (info && info->ref.num > 0)
            if (std::optional<ReaderObject> raw = impl_->hashNamedObject(info->ref.num, info->ref.gen)) return *raw;
    }
    if (ReaderObject kept = impl_->keptPageDict(i); !kept.isNone()) return kept;
    Object page = impl_->pageObject(i);
    return page.isDict() ? convertObject(page) : ReaderObject();
}

bool ReaderDocument::hasDirectPages() const { return isOpen() && impl_->directPages; }

bool ReaderDocument::hasRepeatedPages() const { return isOpen() && impl_->listFacts().repeated; }

int ReaderDocument::firstForeignPage() const { return isOpen() ? impl_->listFacts().foreignPage : 0; }

ReaderObject ReaderDocument::pageResources(int i) const {
    if (i < 1 || i > pageCount()) return ReaderObject();
    // Names that keep '#' are read from the page tree's own objects, not
    // from the library's resolved dictionary.
    if (impl_->namesKeepHash()) {
        ReaderObject level = pageDict(i);
        for (size_t depth = 0; level.isDict() && depth < kMaxTreeDepth; depth++) {
            const ReaderObject* value = level.find("Resources");
            if (takesPageAttribute(*this, "Resources", value)) return resolve(*value);
            level = lookup(level, "Parent");
        }
    }
    if (impl_->useOwnPages) return impl_->ownPageResources(impl_->ownPages[size_t(i - 1)]);
    Page* p = impl_->doc->getCatalog()->getPage(i);
    const Object* resources = p ? p->getResourceDictObject() : nullptr;
    return resources && resources->isDict() ? convertObject(*resources) : ReaderObject();
}

int ReaderDocument::pageNumberOf(ObjectRef ref) const {
    if (!isOpen() || ref.num <= 0) return 0;
    if (impl_->useOwnPages) {
        return impl_->ownPageNumber(ref.num, ref.gen);
    }
    return impl_->doc->getCatalog()->findPage(Ref{ref.num, ref.gen});
}

ObjectRef ReaderDocument::catalogRef() const {
    if (!isOpen()) return ObjectRef{};
    return ObjectRef{impl_->xref()->getRootNum(), impl_->xref()->getRootGen()};
}

ObjectRef ReaderDocument::pageTreeRef() const {
    if (!isOpen()) return ObjectRef{};
    const ObjectRef root = catalogRef();
    Object catalog = impl_->fetchChecked(root.num, root.gen);
    if (!catalog.isDict()) return ObjectRef{};
    const Object& pages = catalog.getDict()->lookupNF("Pages");
    return pages.isRef() ? ObjectRef{pages.getRefNum(), pages.getRefGen()} : ObjectRef{};
}

ObjectRef ReaderDocument::infoRef() const {
    Dict* trailer = isOpen() ? impl_->trailerDict() : nullptr;
    if (!trailer) return ObjectRef{};
    const Object& info = trailer->lookupNF("Info");
    return info.isRef() ? ObjectRef{info.getRefNum(), info.getRefGen()} : ObjectRef{};
}

ReaderObject ReaderDocument::infoDict() const {
    Dict* trailer = isOpen() ? impl_->trailerDict() : nullptr;
    if (!trailer) return ReaderObject();
    Object info = impl_->follow(trailer->lookupNF("Info"));
    return info.isDict() ? convertObject(info) : ReaderObject();
}

std::optional<std::string> ReaderDocument::infoText(std::string_view key) const {
    const ReaderObject text = lookup(infoDict(), key);
    if (!text.isString()) return std::nullopt;
    return pdfTextToLatin1(text.text());
}

ReaderObject ReaderDocument::trailer() const {
    if (!isOpen()) return ReaderObject();
    const Object* trailer = impl_->xref()->getTrailerDict();
    return trailer ? convertObject(*trailer) : ReaderObject();
}

FileIds ReaderDocument::fileIds() const {
    FileIds ids;
    Dict* trailer = isOpen() ? impl_->trailerDict() : nullptr;
    if (!trailer) return ids;
    Object id = impl_->follow(trailer->lookupNF("ID"));
    if (!id.isArray()) return ids;
    Array* array = id.getArray();
    if (array->getLength() > 0) ids.first = stringBytes(array->getNF(0));
    if (array->getLength() > 1) ids.second = stringBytes(array->getNF(1));
    return ids;
}

int64_t ReaderDocument::headerOffset() const {
    // The reader moves the start of its file stream to the header it found.
    BaseStream* file = isOpen() ? impl_->doc->getBaseStream() : nullptr;
    return file ? std::max<Goffset>(0, file->getStart()) : 0;
}

int64_t ReaderDocument::fileLength() const {
    struct stat st;
    if (!isOpen() || impl_->fd < 0 || ::fstat(impl_->fd, &st) != 0) return -1;
    return int64_t(st.st_size);
}

std::optional<unsigned char> ReaderDocument::lastByte() const {
    const int64_t length = fileLength();
    unsigned char byte = 0;
    if (length <= 0 || ::pread(impl_->fd, &byte, 1, off_t(length - 1)) != 1) return std::nullopt;
    return byte;
}

const EncryptionFacts& ReaderDocument::encryption() const {
    static const EncryptionFacts kNone;
    return isOpen() ? impl_->encryption : kNone;
}

// The file's bytes from start on, length of them or up to the end of the
// file; nullopt when the file cannot be read there.
std::optional<std::string> ReaderDocument::Impl::fileBytes(Goffset start, Goffset length) const {
    struct stat st;
    if (fd < 0 || start < 0 || length < 0 || ::fstat(fd, &st) != 0) return std::nullopt;
    // A damaged /Length may claim far more than the file holds: the reader
    // stops at its end, and so does this read, without a buffer of that size.
    length = std::min<Goffset>(length, std::max<Goffset>(0, Goffset(st.st_size) - start));
    std::string data(static_cast<size_t>(length), '\0');
    size_t done = 0;
    while (done < data.size()) {
        const ssize_t n = ::pread(fd, data.data() + done, data.size() - done, start + static_cast<Goffset>(done));
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return std::nullopt;
        if (n == 0) break;
        done += static_cast<size_t>(n);
    }
    data.resize(done);
    return data;
}

// A stream of a plain file whose data the library would take as it stands is
// read from the file (data, the same bytes raw or decrypted, as nothing is
// encrypted), without the library building its filters; otherwise the
// library's stream object.
Object ReaderDocument::Impl::streamOrData(int num, int gen, std::optional<std::string>& data) const {
    QuickStream stream;
    Object o = fetchChecked(num, gen, &stream);
    if (!stream.found) return o;
    data = fileBytes(stream.start, stream.length);
    return data ? Object(objNull) : fetchChecked(num, gen);
}

// The /Length a stream's dictionary gives, when it can be trusted: a
// non-negative integer, written directly or in another object, within the
// file and followed by the keyword "endstream".
std::optional<Goffset> ReaderDocument::Impl::declaredLength(Stream* stream, int num, Goffset start) const {
    Dict* dict = stream->getDict();
    if (!dict) return std::nullopt;
    Object length = dict->lookupNF("Length").copy();
    // The reader takes a reference to the stream itself as no length.
    if (length.isRef() && length.getRefNum() == num) return std::nullopt;
    if (length.isRef()) length = fetchChecked(length);
    const std::optional<int64_t> value = objectInteger(length);
    struct stat st;
    if (!value || *value < 0 || ::fstat(fd, &st) != 0 || *value > Goffset(st.st_size) - start) return std::nullopt;
    if (!endstreamAt(start + *value)) return std::nullopt;
    return *value;
}

// Where a stream's data ends, from its start in the file: its /Length when
// that can be trusted, else before the first "endstream" after the start,
// less the line end before it. (The reader repairs such a stream otherwise:
// after a wrong /Length, or one that is no integer or names the stream
// itself, it may take in what follows, up to another stream's end.) None
// when no "endstream" comes before the next "endobj" or the file's end: the
// data cannot be told from what follows it.
std::optional<Goffset> ReaderDocument::Impl::dataLength(Stream* stream, int num, Goffset start) const {
    if (std::optional<Goffset> declared = declaredLength(stream, num, start)) return declared;
    struct stat st;
    if (fd < 0 || start < 0 || ::fstat(fd, &st) != 0) return std::nullopt;
    constexpr std::string_view kEnd = "endstream", kEndObj = "endobj";
    constexpr size_t kPiece = 65536;
    for (Goffset at = start; at < Goffset(st.st_size); at += Goffset(kPiece)) {
        // Each piece starts with the last bytes of the one before, so that a
        // keyword across the border is found.
        const size_t overlap = at == start ? 0 : kEnd.size() - 1;
        const std::optional<std::string> bytes = fileBytes(at - Goffset(overlap), Goffset(kPiece + overlap));
        if (!bytes || bytes->size() <= overlap) return std::nullopt;
        const size_t end = bytes->find(kEnd), endobj = bytes->find(kEndObj);
        if (endobj < end) return std::nullopt;
        if (end == std::string::npos) continue;
        const Goffset found = at - Goffset(overlap) + Goffset(end) - start;
        // The line end before the keyword belongs to it, not to the data.
        const std::string before =
            fileBytes(start + std::max<Goffset>(0, found - 2), std::min<Goffset>(found, 2)).value_or("");
        Goffset eol = 0;
        if (!before.empty() && before.back() == '\n') eol = before.size() == 2 && before[0] == '\r' ? 2 : 1;
        if (!before.empty() && before.back() == '\r') eol = 1;
        return found - eol;
    }
    return std::nullopt;
}

// The data of stream object num as the reader made it, as the file holds
// it (raw) or decrypted; none when its end cannot be told. The file's bytes
// are read in one piece, not through the reader's block cache, which they
// would only push out. Decrypted data serves only when the reader took the
// data where it ends.
std::optional<std::string> ReaderDocument::Impl::streamBytes(Stream* stream, int num, int gen, bool raw) const {
    Stream* undecoded = stream->getUndecodedStream();
    Stream* below = undecoded && undecoded->getKind() == strCrypt ? undecoded->getNextStream() : undecoded;
    auto* file = dynamic_cast<BlockFileStream*>(below);
    if (!file) return std::nullopt;
    const std::optional<Goffset> length = dataLength(stream, num, file->getStart());
    if (!length) return std::nullopt;
    if (raw || undecoded == below) return fileBytes(file->getStart(), *length);
    if (*length == file->getLength()) return readWholeStream(undecoded);
    if (*length > file->getLength()) return decryptedAnew(file->getStart(), *length, num, gen);
    return decryptedPrefix(readWholeStream(undecoded), *length);
}

// The data decrypted anew from the file's bytes, where the reader took less
// than the data: a table it rebuilt ends the stream at the "endstream" after
// it, and a last byte of ciphertext that is white space passes for the line
// end before the keyword. The object's key is made as the standard security
// handler makes it; AES data loses its IV and the padding of its last block.
std::optional<std::string> ReaderDocument::Impl::decryptedAnew(Goffset start, Goffset length, int num, int gen) const {
    const CryptMethod method = encryption.method;
    const std::string& fileKey = encryption.fileKey;
    if (method == CryptMethod::none || fileKey.empty() || fileKey.size() > 32) return std::nullopt;
    std::optional<std::string> data = fileBytes(start, length);
    if (!data) return std::nullopt;
    uint8_t key[32];
    int keyLength = 32;
    if (method == CryptMethod::aesV3) {
        if (fileKey.size() != 32) return std::nullopt;
        std::memcpy(key, fileKey.data(), 32);
    } else {
        keyLength = sec_object_key_from(reinterpret_cast<const uint8_t*>(fileKey.data()), int(fileKey.size()), num, gen,
                                        method == CryptMethod::aesV2, key);
    }
    auto* bytes = reinterpret_cast<uint8_t*>(data->data());
    std::optional<std::string> plain;
    if (method == CryptMethod::rc4) {
        Rc4State rc4;
        rc4_set_key(&rc4, keyLength, key);
        rc4_crypt(&rc4, data->size(), bytes, bytes);
        explicit_bzero(&rc4, sizeof rc4);
        plain = std::move(data);
    } else if (data->size() >= 32 && data->size() % 16 == 0) {
        AesCipher aes;
        aes.setKey(key, bytes, method == CryptMethod::aesV3 ? 32 : 16, 16);
        plain.emplace(data->size() - 16, '\0');
        aes.decipherBuffer(bytes + 16, reinterpret_cast<uint8_t*>(plain->data()), plain->size());
        if (!withoutAesPadding(*plain)) plain.reset();
    }
    explicit_bzero(key, sizeof key);
    return plain;
}

// A rebuilt table can end a stream where a later stream ends: the reader
// then decrypts more than the data. The decryption of the data is the start
// of that: for RC4 as many bytes as the data holds; for AES the blocks after
// the 16-byte IV, less the padding of the last one. None when the data
// cannot be AES data.
std::optional<std::string> ReaderDocument::Impl::decryptedPrefix(std::string longer, Goffset length) const {
    if (encryption.method == CryptMethod::rc4) {
        if (Goffset(longer.size()) < length) return std::nullopt;
        longer.resize(static_cast<size_t>(length));
        return longer;
    }
    if (length < 32 || length % 16 != 0 || Goffset(longer.size()) < length - 16) return std::nullopt;
    longer.resize(static_cast<size_t>(length - 16));
    if (!withoutAesPadding(longer)) return std::nullopt;
    return longer;
}

std::optional<std::string> ReaderDocument::streamData(int num, int gen) const {
    if (!isOpen()) return std::nullopt;
    std::optional<std::string> data;
    Object o = impl_->streamOrData(num, gen, data);
    if (data) return data;
    if (!o.isStream()) return std::nullopt;
    return impl_->streamBytes(o.getStream(), num, gen, false);
}

StreamPlace::~StreamPlace() { explicit_bzero(key, sizeof key); }

// The dictionary of a stream of an encrypted file read quickly, with where
// its data lie (stream.found), when the library would take the data where
// they stand (as quickStreamData tells) and decrypt them: its own strings,
// left encrypted here, say nothing of where or how. Null when the quick
// reading does not settle it. The library would build the stream with its
// decoding filters for this.
Object ReaderDocument::Impl::encryptedStreamDict(int num, int gen, QuickStream& stream) const {
    if (!quickObjects || num < 0 || num >= xref()->getNumObjects()) return Object(objNull);
    const XRefEntry* entry = xref()->getEntry(num, false);
    if (!entry || entry->type != xrefEntryUncompressed || entry->gen != gen || !entry->obj.isNull() ||
        entry->getFlag(XRefEntry::Parsing) || entry->getFlag(XRefEntry::Unencrypted))
        return Object(objNull);
    const Goffset textStart = doc->getBaseStream()->getStart() + entry->offset;
    Object dict;
    const QuickRead result = quickReadObject(
        [&](char* buffer, size_t& n) { return objectBytes(num, gen, buffer, n); }, num, gen,
        [&](std::string_view text, size_t body) {
            size_t keywordEnd = 0;
            const QuickRead read = readQuickObject(text, body, xref(), dict, &keywordEnd);
            if (read != QuickRead::streamDict) return QuickRead::declined;
            return quickStreamData(text, keywordEnd, textStart, dict, stream) ? read : QuickRead::declined;
        });
    if (result != QuickRead::streamDict || !stream.found) {
        stream.found = false;
        return Object(objNull);
    }
    ++parses;
    return dict;
}

// The place is taken where streamData takes the data: a stream read quickly
// (the dictionary, and where the data lie), else the library's stream, whose
// data the adapter reads from the file where they end as the library reads
// them. The data of an encrypted file's stream read quickly are decrypted
// as the library decrypts every stream of the file.
std::optional<StreamPlace> ReaderDocument::Impl::streamPlace(int num, int gen) const {
    QuickStream quick;
    const bool encrypted = xref()->isEncrypted();
    Object o = encrypted ? encryptedStreamDict(num, gen, quick) : Object(objNull);
    if (!quick.found) o = fetchChecked(num, gen, &quick);
    Dict* dict = quick.found && o.isDict() ? o.getDict() : o.isStream() ? o.getStream()->getDict() : nullptr;
    if (!dict) return std::nullopt;
    const std::optional<bool> flate = plainFlate(dict);
    if (!flate) return std::nullopt;
    StreamPlace place;
    place.flate = *flate;
    if (quick.found) {
        place.start = quick.start;
        place.length = quick.length;
        if (encrypted && !objectKey(num, gen, place)) return std::nullopt;
        return place;
    }
    if (!o.isStream()) return std::nullopt;
    Stream* stream = o.getStream();
    Stream* undecoded = stream->getUndecodedStream();
    Stream* below = undecoded && undecoded->getKind() == strCrypt ? undecoded->getNextStream() : undecoded;
    auto* file = dynamic_cast<BlockFileStream*>(below);
    if (!file) return std::nullopt;
    const std::optional<Goffset> length = dataLength(stream, num, file->getStart());
    if (!length) return std::nullopt;
    place.start = file->getStart();
    place.length = *length;
    if (undecoded == below) return place;
    // Decrypted data serve only where the library takes them as they end.
    if (*length != file->getLength() || !objectKey(num, gen, place)) return std::nullopt;
    return place;
}

// The key the library's decryption stream makes for the object.
bool ReaderDocument::Impl::objectKey(int num, int gen, StreamPlace& place) const {
    const std::string& fileKey = encryption.fileKey;
    const auto* key = reinterpret_cast<const uint8_t*>(fileKey.data());
    switch (encryption.method) {
    case CryptMethod::rc4:
        if (fileKey.empty() || fileKey.size() > 16) return false;
        place.keyLength = sec_object_key_from(key, int(fileKey.size()), num, gen, false, place.key);
        break;
    case CryptMethod::aesV2:
        if (fileKey.empty() || fileKey.size() > 16) return false;
        sec_object_key_from(key, int(fileKey.size()), num, gen, true, place.key);
        place.keyLength = 16;
        break;
    case CryptMethod::aesV3:
        if (fileKey.size() != 32) return false;
        std::memcpy(place.key, key, 32);
        place.keyLength = 32;
        break;
    default: return false;
    }
    place.crypt = encryption.method;
    return true;
}

std::optional<StreamPlace> ReaderDocument::streamPlace(ObjectRef ref) const {
    if (!isOpen()) return std::nullopt;
    return impl_->streamPlace(ref.num, ref.gen);
}

std::optional<std::string> ReaderDocument::placedData(const StreamPlace& place) const {
    std::optional<std::string> data = impl_->fileBytes(place.start, place.length);
    if (!data || place.crypt == CryptMethod::none) return data;
    if (place.crypt != CryptMethod::rc4) return aesDecryptedAsReader(*data, place);
    Rc4State rc4;
    rc4_set_key(&rc4, place.keyLength, place.key);
    auto* bytes = reinterpret_cast<uint8_t*>(data->data());
    rc4_crypt(&rc4, data->size(), bytes, bytes);
    explicit_bzero(&rc4, sizeof rc4);
    return data;
}

bool ReaderDocument::decodeStream(ObjectRef ref, const std::function<bool(std::string_view)>& sink) const {
    if (!isOpen()) return false;
    Object o = impl_->fetchChecked(ref.num, ref.gen);
    if (!o.isStream()) return false;
    Stream* stream = o.getStream();
    stream->reset();
    unsigned char buffer[16384];
    for (int n; (n = stream->doGetChars(sizeof buffer, buffer)) > 0;)
        if (!sink(std::string_view(reinterpret_cast<const char*>(buffer), size_t(n)))) break;
    stream->close();
    return true;
}

std::optional<std::string> ReaderDocument::rawStreamData(int num, int gen) const {
    if (!isOpen()) return std::nullopt;
    std::optional<std::string> data;
    Object o = impl_->streamOrData(num, gen, data);
    if (data) return data;
    if (!o.isStream()) return std::nullopt;
    return impl_->streamBytes(o.getStream(), num, gen, true);
}

void prepareReaderLibrary() {
    static std::once_flag once;
    std::call_once(once, [] { setErrorCallback(ignoreReaderMessage); });
}

void createReaderSettings() {
    if (globalParams) return;
    // The library ends the process when it cannot have the memory for its
    // settings (half a megabyte): without room for them the file fails.
    constexpr uint64_t kSettingsRoom = 2 << 20;
    if (platform::memory_left() < kSettingsRoom) throw std::bad_alloc();
    // Made whole before they are put in place: settings left half made by a
    // failure (memory running out) would serve every later file.
    auto settings = std::make_unique<GlobalParams>();
    settings->setupBaseFonts(nullptr);
    settings->setTextEncoding("Latin1");
    globalParams = std::move(settings);
}

void destroyReaderSettings() { globalParams.reset(); }

void releaseReaderRoom() { releaseQuickObjectRoom(); }

bool takesPageAttribute(const ReaderDocument& doc, std::string_view key, const ReaderObject* value) {
    if (!value) return false;
    // Looked at once: what is not stored yet stays so, as on a walk over every page.
    auto followed = [&doc](const ReaderObject& o) { return o.isRef() ? doc.fetchWithoutStoring(o.ref()) : o; };
    const ReaderObject v = followed(*value);
    if (key == "Resources") return v.isDict();
    if (key == "Rotate") return v.isInt() && v.intValue() >= INT_MIN && v.intValue() <= INT_MAX;
    if (!v.isArray() || v.items().size() != 4) return false;
    bool allZero = true;
    for (const ReaderObject& item : v.items()) {
        const ReaderObject n = followed(item);
        if (!n.isNumber()) return false;
        allZero = allZero && n.number() == 0;
    }
    return !allZero;
}

}  // namespace stamping
