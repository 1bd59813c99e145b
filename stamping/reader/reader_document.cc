// Opening an input PDF: the reader library reads its table in a thread of
// its own while the page tree is read ahead, then the checks that refuse a
// file, the encryption facts, the cross-reference chain and the page list.
// Also the document-wide facts (version, catalog, /Info, trailer, /ID, the
// file's bytes) and the reader library's process-wide settings.

#include "stamping/reader/reader_document.h"

#include <Error.h>
#include <GlobalParams.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <new>
#include <system_error>

#include "platform/memory.h"
#include "platform/threads.h"
#include "stamping/reader/file_stream.h"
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

// A password as the standard security handlers read it: AES-256 takes its first
// 127 bytes, the older handlers its first 32 (which Poppler cuts itself). A
// longer one overruns Poppler's buffers in the AES-256 check.
std::string readablePassword(const std::string& password) {
    constexpr size_t kMaxPasswordBytes = 127;
    return password.substr(0, kMaxPasswordBytes);
}

}  // namespace

// The reader library made ready for a read: prepared, with its settings.
void initReaderLibrary() {
    prepareReaderLibrary();
    createReaderSettings();
}

// The progress codes of the opening: 3 once the file is open, 5 once the
// library has read its table, 7 once the cross-reference chain is walked.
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
            impl_->cache.prefetch.run(impl_->fd, *impl_->lastStartxref, readAheadWholeOn ? kNeverDone : tableRead);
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
    impl_->cache.prefetch.clear();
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

size_t quickObjectReads(const ReaderDocument& doc) { return doc.isOpen() ? doc.impl_->counts.quickReads : 0; }

size_t prefetchedReads(const ReaderDocument& doc) { return doc.isOpen() ? doc.impl_->cache.prefetch.taken() : 0; }

size_t pageContentFetches(const ReaderDocument& doc) { return doc.isOpen() ? doc.impl_->counts.contentFetches : 0; }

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
