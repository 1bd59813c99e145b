// The reader adapter: an existing PDF file opened for reading through Poppler.
//
// This is the only interface through which the engine reads input PDFs. It
// hands out project-owned values (ReaderObject, PageInfo, ...) and computes
// what the reader library does not give directly: the last startxref of the
// file, the kind of the oldest cross-reference section, the raw /ID and
// encryption strings, and the file key.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "stamping/reader/reader_object.h"

namespace stamping {

// runsOn: a damaged file whose objects do not end where the next begins (an
// array or dictionary not closed) so often that reading them would cost the
// reader far more than the file's size. pagesUnsettled: a damaged file whose
// table the reader rebuilt while it listed the pages, the list then read from
// the rebuilt table, which holds other objects than the opening one for what
// was read before: readers walking the pages show other pages and boxes.
// tooManyObjects: a damaged file that numbers its objects far past what its
// size can hold, for which the reader would keep millions of table slots and
// walk them all whenever a damaged stream leaves it looking for its end.
// unreadable: the system refused to open or read the file (systemError tells why).
// tableBeyondMemory: the table of as many objects as the file names
// (claimedObjects) would not fit the process's address space.
enum class OpenStatus {
    ok,
    needsPassword,
    damaged,
    runsOn,
    pagesUnsettled,
    tooManyObjects,
    unreadable,
    tableBeyondMemory
};

enum class XrefEntryType { free, uncompressed, compressed };

struct XrefEntry {
    XrefEntryType type = XrefEntryType::free;
    // File offset of an uncompressed object; object-stream number of a compressed one.
    int64_t offset = 0;
    // Generation of an uncompressed object; index within its object stream of a compressed one.
    int gen = 0;
};

enum class CryptMethod { none, rc4, aesV2, aesV3 };

struct EncryptionFacts {
    // The reader decrypts objects (false for Identity crypt filters even with /Encrypt).
    bool encrypted = false;
    bool hasEncryptDict = false;  // the trailer names an /Encrypt dictionary
    bool namesEncrypt = false;    // the trailer has an /Encrypt entry, whatever it holds
    // The dictionary's crypt filters for streams and strings are both
    // Identity: the file names its encryption but encrypts nothing.
    bool identityFilters = false;
    bool standardFilter = false;
    int version = 0;          // /V
    int revision = 0;         // /R
    int lengthBits = 0;       // /Length, 0 when absent
    std::string ownerHash;    // /O, raw bytes
    std::string userHash;     // /U, raw bytes
    int32_t permissions = 0;  // /P
    bool encryptMetadata = true;
    // Object number of the trailer's /Encrypt reference; 0 when it is a direct dictionary.
    int encryptObjnum = 0;
    CryptMethod method = CryptMethod::none;
    std::string fileKey;  // as the reader derived it; size() is the key length
    // The /Encrypt dictionary as the file stores it: strings not decrypted, and
    // the values it refers to written in place (its object numbers mean nothing
    // in another file). None when the trailer names no dictionary.
    ReaderObject dictionary;
};

// Where a stream's data lie in the file and how they are made readable, so
// that they can be read apart from the reader (ReaderDocument::placedData),
// in any thread. The object's key is wiped with the place.
struct StreamPlace {
    int64_t start = 0;   // offset of the data in the file
    int64_t length = 0;  // bytes of data (a read stops at the file's end)
    CryptMethod crypt = CryptMethod::none;
    uint8_t key[32] = {};  // the object's key for crypt
    int keyLength = 0;
    bool flate = false;  // the data inflate to the stream's content; else they are its content

    StreamPlace() = default;
    StreamPlace(const StreamPlace&) = default;
    StreamPlace& operator=(const StreamPlace&) = default;
    ~StreamPlace();
};

struct PageBox {
    double x1 = 0, y1 = 0, x2 = 0, y2 = 0;
    double width() const { return x2 - x1; }
    double height() const { return y2 - y1; }
};

// One page as the reader resolved it, inherited attributes included.
struct PageInfo {
    ObjectRef ref;
    PageBox mediaBox;
    PageBox cropBox;  // equals the media box when the page has no crop box
    bool hasCropBox = false;
    int rotation = 0;  // 0, 90, 180 or 270
};

struct FileIds {
    std::optional<std::string> first;
    std::optional<std::string> second;
};

class ReaderDocument {
public:
    ReaderDocument();
    ~ReaderDocument();
    ReaderDocument(const ReaderDocument&) = delete;
    ReaderDocument& operator=(const ReaderDocument&) = delete;

    // Opens the file read-only. Progress, when given, is set to 3, 5 and 7 while
    // the file opens and raised by one per eighth of the pages while they are listed.
    OpenStatus open(const std::string& path, const std::optional<std::string>& ownerPassword,
                    const std::optional<std::string>& userPassword, int* progress = nullptr);
    bool isOpen() const;
    // The system's error number when the last open was refused as unreadable.
    int systemError() const { return systemError_; }
    // The objects the file names, as far as the last open looked for them.
    uint64_t claimedObjects() const { return claimedObjects_; }
    const std::string& path() const;
    // PDF version as major * 10 + minor (14 for PDF 1.4).
    int pdfVersion() const;
    // Whether '#' is an ordinary character of a name, as in PDF 1.0 and 1.1:
    // objects whose names hold one are read with it, and names are written
    // back with their bytes as they stand.
    bool namesKeepHash() const;

    int pageCount() const;
    // Page i, 1-based; empty when out of range or unreadable. A page written
    // directly inside its parent's /Kids has no object of its own: ref.num is 0.
    std::optional<PageInfo> page(int i) const;
    // The dictionary of page i as the file holds it (not its inherited
    // attributes); none when out of range or unreadable.
    ReaderObject pageDict(int i) const;
    // Whether a page is written directly inside /Kids rather than referred to.
    bool hasDirectPages() const;
    // Whether the page tree lists one page object in more than one place.
    bool hasRepeatedPages() const;
    // The first page that is no page but another object the tree lists, which
    // readers count as a page all the same: the catalog, or a dictionary whose
    // /Type names something other than a page or a node. 0 when there is none.
    int firstForeignPage() const;
    // The resolved /Resources dictionary of page i, its own or else the
    // inherited one (inner references kept), as the reader read it when it
    // listed the pages; none when it has none.
    ReaderObject pageResources(int i) const;
    // The 1-based number of the page whose object this is; 0 when none.
    int pageNumberOf(ObjectRef ref) const;

    ObjectRef catalogRef() const;
    // The catalog's /Pages reference; num 0 when it is not a reference.
    ObjectRef pageTreeRef() const;
    // The trailer's /Info reference; num 0 when absent or direct.
    ObjectRef infoRef() const;
    // The trailer's /Info dictionary, followed; none when absent.
    ReaderObject infoDict() const;
    // A string of the Info dictionary converted to the reader's text encoding
    // (Latin-1); empty when absent or not a string.
    std::optional<std::string> infoText(std::string_view key) const;
    ReaderObject trailer() const;
    FileIds fileIds() const;

    // Where the "%PDF-" header lies in the file: offsets of the file count from
    // there (bytes before it, such as mail headers or a byte-order mark, are no
    // part of the PDF).
    int64_t headerOffset() const;
    // The opened file's size now, and its last byte; -1 and none when the file
    // cannot be read.
    int64_t fileLength() const;
    std::optional<unsigned char> lastByte() const;
    // Offset after the file's last "startxref"; empty when the tail holds none.
    std::optional<int64_t> lastStartxref() const;
    // Whether the end of the /Prev chain (the oldest section) is a cross-reference stream.
    bool oldestXrefIsStream() const;
    // Whether every section of the /Prev chain from the last "startxref" can
    // be read, down to one that names no /Prev: an update's /Prev points
    // there, so readers that follow the chain find the input's objects.
    bool xrefChainWhole() const;
    // Whether Poppler had to rebuild the cross-reference table; such a file
    // must not get an incremental update that points back into it.
    bool xrefReconstructed() const;
    // Reads the content streams of every page once: a table whose entries for
    // them are wrong is rebuilt by the reader now, and xrefReconstructed tells.
    void checkPageContents() const;
    // Whether the check met this content stream and found that the reader
    // cannot read it, as other readers do: its /Length is negative.
    bool isUnreadableContent(ObjectRef ref) const;
    // Whether the check met a content stream whose /Length names the stream
    // itself: readers find its end by searching, each in its own way.
    bool holdsSelfLengthContent() const;
    // Whether the check, having met a reference beyond the table, found the
    // file holding objects numbered beyond it: readers that rebuild the table
    // take them, others read null, and an update numbering its objects from
    // the table's end could take their very numbers.
    bool holdsObjectsBeyondTable() const;
    // Whether "num gen obj" stands where the table places every object it
    // lists in the file itself. An update leaves readers to find through the
    // table the objects it does not write again, fonts and images among them;
    // one that the table misplaces is found only by a reader that rebuilds it.
    // Cross-reference streams are found by their offsets and are not looked at.
    bool tableEntriesHold() const;
    // Makes the reader rebuild the table where an entry of the opening table
    // does not hold, and tells whether a rebuilt table keeps every object that
    // the opening table placed rightly where it was.
    bool rebuildKeepsHeldEntries() const;
    // Frees what tableEntriesHold recorded, for a file that takes no rewrite.
    void forgetTableEntries() const;
    int highestObjectNumber() const;
    XrefEntry xrefEntry(int num) const;
    // The numbers the table lists in use, or freed after use (a generation
    // above 0), in increasing order: the objects that exist, however many
    // entries a trailer's /Size claims. Worked out once.
    const std::vector<int>& listedObjectNumbers() const;

    const EncryptionFacts& encryption() const;

    // The object (num, gen), strings decrypted; none when the number is out of
    // range, free, or listed with another generation (a null object also reads as none).
    ReaderObject fetch(int num, int gen) const;
    ReaderObject fetch(ObjectRef ref) const { return fetch(ref.num, ref.gen); }
    // The same for a caller that reads each object once (a walk over the whole
    // file): what is not stored yet is not stored, so the walk does not hold
    // every object of the file at once.
    ReaderObject fetchWithoutStoring(ObjectRef ref) const;
    // What fetchWithoutStoring would give, told without building the value: a
    // stream, another value, or none (null, or an object that does not read).
    enum class ObjectKind { none, stream, other };
    ObjectKind objectKind(ObjectRef ref) const;
    // Whether the object reads as another value; content objects the page
    // content check saw are told without reading them again.
    bool readsAsNoStream(ObjectRef ref) const;
    // Whether the object reads as a stream; content objects the page content
    // check saw are told without reading them again.
    bool readsAsStream(ObjectRef ref) const;
    // How many objects have been parsed for this document, by the reader
    // library or by the adapter's quick reading of small plain objects: each
    // object is parsed once, whatever the number of look-ups.
    size_t objectParses() const;
    // Follows references (a bounded chain) to a direct object.
    ReaderObject resolve(const ReaderObject& object) const;
    // The value of a dictionary entry, followed; none when absent.
    ReaderObject lookup(const ReaderObject& dict, std::string_view key) const;
    // A stream's data decrypted but still filtered; empty when (num, gen) is not a
    // stream, or when its /Length cannot be trusted and no "endstream" tells
    // where its data ends.
    std::optional<std::string> streamData(int num, int gen) const;
    // Feeds sink the data of stream object ref in pieces, decrypted and
    // decoded through all its filters as the reader library decodes it, until
    // the data ends or sink returns false. False when ref reads as no stream.
    bool decodeStream(ObjectRef ref, const std::function<bool(std::string_view)>& sink) const;
    // Where the data of stream object ref lie, for a stream whose data are
    // the file's bytes as the reader takes them (decrypted), with no filter
    // or only /FlateDecode without a predictor: streamData gives the same
    // bytes. None for any other stream, whose data the reader library
    // decodes. The stream's dictionary is read once.
    std::optional<StreamPlace> streamPlace(ObjectRef ref) const;
    // The data at a place streamPlace gave, decrypted; none when the file
    // cannot be read. It reads the file by offset alone, so it may be called
    // from any thread while the document is open.
    std::optional<std::string> placedData(const StreamPlace& place) const;
    // A stream's bytes as the file stores them, not decrypted: for streams that an
    // encrypted file keeps in clear (metadata with /EncryptMetadata false, the
    // Identity crypt filter). Empty as streamData is.
    std::optional<std::string> rawStreamData(int num, int gen) const;

private:
    friend OpenStatus openWithLibraryPageList(ReaderDocument& doc, const std::string& path,
                                              const std::optional<std::string>& password);
    friend size_t quickObjectReads(const ReaderDocument& doc);
    friend size_t prefetchedReads(const ReaderDocument& doc);
    friend size_t pageContentFetches(const ReaderDocument& doc);

    struct Impl;
    std::unique_ptr<Impl> impl_;
    // Pages listed by the reader library's own page list only (for tests that
    // compare it with the adapter's walk).
    bool libraryPageList_ = false;
    int systemError_ = 0;
    uint64_t claimedObjects_ = 0;
};

// Whether the reader takes this value of an attribute that pages inherit
// (/MediaBox, /CropBox, /Rotate or /Resources) at its level of the page tree:
// a box of four numbers not all zero, an integer rotation, a dictionary of
// resources, a reference followed once. With any other value, or none, the
// one from the level above stays in force.
bool takesPageAttribute(const ReaderDocument& doc, std::string_view key, const ReaderObject* value);

// Reads the first object of a PDF text as the reader library reads objects
// (references stay references); none when the text starts with no object or
// with a stream, whose data it does not read.
ReaderObject parseObjectText(std::string_view text);

// The reader library's process-wide state. prepareReaderLibrary is its one-time
// preparation (its messages silenced). createReaderSettings makes its shared
// settings object (text encoding Latin-1, base fonts set up) unless one exists;
// destroyReaderSettings deletes it. A reader document used while none exists
// makes one itself. releaseReaderRoom gives back what the calling thread keeps
// for the next read.
void prepareReaderLibrary();
void createReaderSettings();
void destroyReaderSettings();
void releaseReaderRoom();

// Turns a PDF text string (UTF-16BE with byte-order mark, else PDFDocEncoding)
// into the reader's text encoding; characters it cannot encode are dropped.
std::string pdfTextToLatin1(std::string_view bytes);

}  // namespace stamping
