// Opening an input PDF: the reader library reads its table in a thread of
// its own while the page tree is read ahead, then the checks that refuse a
// file, the encryption facts, the cross-reference chain and the page list.
// Also the document-wide facts (version, catalog, /Info, trailer, /ID, the
// file's bytes) and the reader library's process-wide settings.

#include "stamping/reader/reader_document.h"

#include <Error.h>
#include <GlobalParams.h>
#include <Parser.h>
#include <Stream.h>
#include <XRef.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <new>
#include <string>
#include <string_view>
#include <system_error>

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

// How deep the values of the /Encrypt dictionary are followed.
constexpr int kMaxStoredDepth = 8;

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

}  // namespace stamping
