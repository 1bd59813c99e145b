// Reading objects: small plain objects read quickly from the file's bytes,
// objects of object streams decoded by the adapter, the rest through the
// reader library's fetch, and the store of converted values behind fetch.

#include <Parser.h>
#include <Stream.h>
#include <XRef.h>

#include <zlib.h>

#include <algorithm>
#include <climits>
#include <map>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "stamping/reader/file_stream.h"
#include "stamping/reader/hash_names.h"
#include "stamping/reader/prefetch.h"
#include "stamping/reader/quick_object.h"
#include "stamping/reader/quick_read.h"
#include "stamping/reader/reader_document_impl.h"

namespace stamping {

namespace {

// How far reference chains are followed before giving up.
constexpr int kMaxReferenceHops = 32;

// How many values the store of converted objects holds before it starts
// anew: enough for the page tree and shared resources of large files, while
// damaged files whose objects run into each other do not pile up.
constexpr size_t kStoredValues = 1 << 18;

// Object streams decoded by the adapter: how many are held at once, and the
// most objects and decoded bytes of one it reads (the library reads larger
// ones), so that what it holds stays small whatever the file.
constexpr size_t kObjectStreamsHeld = 16;
constexpr int kObjectStreamObjects = 100000;
constexpr size_t kObjectStreamBytes = size_t(4) << 20;

// Inflates one whole zlib stream into out; false when the data are no such
// stream (cut short, damaged, a wrong checksum) or inflate to more than cap
// bytes. Bytes after the stream's end are left, as the library leaves them.
bool inflateWhole(std::string_view in, size_t cap, std::string& out) {
    z_stream z{};
    if (inflateInit(&z) != Z_OK) return false;
    z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(in.data()));
    z.avail_in = uInt(std::min(in.size(), size_t(UINT_MAX)));
    if (z.avail_in != in.size()) {
        inflateEnd(&z);
        return false;
    }
    out.assign(std::min(std::max<size_t>(in.size() * 4, 4096), cap), '\0');
    int rc = Z_OK;
    while (rc == Z_OK) {
        if (z.total_out == out.size()) {
            if (out.size() >= cap) break;
            out.resize(std::min(out.size() * 2, cap));
        }
        z.next_out = reinterpret_cast<Bytef*>(&out[z.total_out]);
        z.avail_out = uInt(std::min(out.size() - size_t(z.total_out), size_t(UINT_MAX)));
        rc = inflate(&z, Z_NO_FLUSH);
    }
    out.resize(z.total_out);
    inflateEnd(&z);
    return rc == Z_STREAM_END;
}

// The header of an object stream's data, before `first`: count pairs of an
// object number and an offset, written as plain digits between white space,
// the offsets starting at 0 and rising, each within the data. Each object's
// text starts at first plus its offset. False for anything else.
bool readObjectStreamHeader(std::string_view data, int count, size_t first,
                            std::vector<std::pair<int, size_t>>& objects) {
    if (first > data.size()) return false;
    const std::string_view head = data.substr(0, first);
    size_t at = 0;
    auto number = [&](int64_t& value) {
        while (at < head.size() && isPdfWhiteSpace(head[at])) ++at;
        const size_t begin = at;
        value = 0;
        while (at < head.size() && at - begin < 9 && head[at] >= '0' && head[at] <= '9')
            value = value * 10 + (head[at++] - '0');
        return at > begin && (at == head.size() || isPdfWhiteSpace(head[at]));
    };
    objects.clear();
    objects.reserve(size_t(count));
    for (int i = 0; i < count; i++) {
        int64_t num = 0, offset = 0;
        if (!number(num) || !number(offset)) return false;
        const size_t start = first + size_t(offset);
        if (i == 0 ? offset != 0 : start <= objects.back().second) return false;
        if (start >= data.size()) return false;
        objects.emplace_back(int(num), start);
    }
    while (at < head.size() && isPdfWhiteSpace(head[at])) ++at;
    return at == head.size();
}

size_t valueCount(const ReaderObject& o) {
    size_t count = 1;
    for (const ReaderObject& item : o.items()) count += valueCount(item);
    for (const DictEntry& e : o.entries()) count += valueCount(e.value);
    return count;
}

}  // namespace

// Fetching with a generation that the table does not list makes Poppler
// rebuild the whole table, so the entry is checked first. With stream given,
// a stream of a plain file may come back as its dictionary alone, unread by
// the library (stream->found), with where its data lies.
Object ReaderDocument::Impl::fetchChecked(int num, int gen, QuickStream* stream) const {
    if (num < 0 || num >= xref()->getNumObjects()) return Object(objNull);
    const XRefEntry* entry = xref()->getEntry(num, false);
    if (!entry) return Object(objNull);
    const bool listed =
        (entry->type == xrefEntryUncompressed && entry->gen == gen) || (entry->type == xrefEntryCompressed && gen == 0);
    if (!listed) return Object(objNull);
    ++counts.parses;
    Object quick;
    if (quickObject(num, gen, quick, stream)) return quick;
    return xref()->fetch(num, gen);
}

// A small plain object read from the file's bytes as the reader library would
// parse it; false when it is not one (or not in a plain file), so the library
// parses it. A short read comes first, as most such objects are short.
bool ReaderDocument::Impl::quickObject(int num, int gen, Object& out, QuickStream* stream) const {
    return quickObjectRead(num, gen, [&](std::string_view text, size_t body, Goffset textStart) {
        // Objects inside object streams (no start in the file) are never streams.
        size_t keywordEnd = 0;
        const QuickRead read =
            readQuickObject(text, body, xref(), out, stream && textStart >= 0 ? &keywordEnd : nullptr);
        if (read == QuickRead::streamDict && !quickStreamData(text, keywordEnd, textStart, out, *stream))
            return QuickRead::declined;
        return read;
    });
}

// The same read into the project's value, without a stream's. textAt, when
// given, is set to where the object's text starts in the file, or to -1 for
// an object of an object stream.
bool ReaderDocument::Impl::quickObject(int num, int gen, ReaderObject& out, Goffset* textAt) const {
    // The read ahead made where the library's table places the object is the
    // read made here.
    const XRefEntry* entry = quickEntry(num);
    if (entry && entry->type == xrefEntryUncompressed && entry->gen == gen && entry->offset >= 0) {
        const Goffset position = doc->getBaseStream()->getStart() + entry->offset;
        std::optional<PageTreePrefetch::Read> read = cache.prefetch.take(num, gen, position);
        if (read) {
            if (!settled(read->result)) return false;
            noteHeaderFound(num, gen);
            out = std::move(read->value);
            if (textAt) *textAt = position;
            return true;
        }
    }
    return quickObjectRead(num, gen, [&](std::string_view text, size_t body, Goffset textStart) {
        if (textAt) *textAt = textStart;
        return readQuickObject(text, body, out);
    });
}

// The dictionary of an object read again from its text at a file position,
// with the steps of the quick read that gave it first; none when the bytes
// there no longer read as one.
ReaderObject ReaderDocument::Impl::dictAt(Goffset textAt, ObjectRef ref) const {
    auto* file = static_cast<BlockFileStream*>(doc->getBaseStream());
    ReaderObject out;
    const QuickRead result = quickReadObject(
        [&](char* buffer, size_t& n) {
            n = file->readAt(textAt, buffer, n);
            return true;
        },
        ref.num, ref.gen, [&](std::string_view text, size_t body) { return readQuickObject(text, body, out); });
    return result == QuickRead::parsed && out.isDict() ? out : ReaderObject();
}

// Runs read(text, body, textStart) on the object's text from the file, a
// short piece first and a longer one when the short one cuts the object;
// true when it reads the object (parsed or as a stream's dictionary).
template <typename Read> bool ReaderDocument::Impl::quickObjectRead(int num, int gen, Read read) const {
    const XRefEntry* entry = quickEntry(num);
    if (!entry) return false;
    if (entry->type == xrefEntryCompressed)
        return gen == 0 &&
               settled(compressedObjectRead(num, [&](std::string_view text) { return read(text, 0, Goffset(-1)); }));
    const Goffset textStart = doc->getBaseStream()->getStart() + xref()->getEntry(num, false)->offset;
    const QuickRead result =
        quickReadObject([&](char* buffer, size_t& n) { return objectBytes(num, gen, buffer, n); }, num, gen,
                        [&](std::string_view text, size_t body) { return read(text, body, textStart); });
    if (!settled(result)) return false;
    noteHeaderFound(num, gen);
    return true;
}

// Runs read(text) on the text of object num, which the table places in an
// object stream, followed by a line "endobj".
template <typename Read> QuickRead ReaderDocument::Impl::compressedObjectRead(int num, Read read) const {
    const XRefEntry* entry = xref()->getEntry(num, false);
    const ObjectStreamText* stream = objectStreamText(int(entry->offset));
    if (!stream || entry->gen < 0 || size_t(entry->gen) >= stream->objects.size()) return QuickRead::declined;
    const size_t index = size_t(entry->gen);
    if (stream->objects[index].first != num) return QuickRead::declined;
    const size_t start = stream->objects[index].second;
    const size_t end = index + 1 < stream->objects.size() ? stream->objects[index + 1].second : stream->texts.size();
    return read(std::string_view(stream->texts).substr(start, end - start));
}

// Object stream num decoded, when the library would read it as it stands: a
// plain stream read quickly with direct /N and /First, no filter but
// /FlateDecode without parameters, data that inflate whole, and a header of
// object numbers and offsets written plainly. None for anything else, and
// once the library rebuilt its table: the library reads those.
const ReaderDocument::Impl::ObjectStreamText* ReaderDocument::Impl::objectStreamText(int num) const {
    if (*reconstructed) return nullptr;
    auto known = cache.objectStreams.find(num);
    if (known != cache.objectStreams.end()) return known->second ? &*known->second : nullptr;
    if (cache.objectStreams.size() >= kObjectStreamsHeld) cache.objectStreams.clear();
    // Marked as left to the library while it is read: a /Length inside the
    // stream itself comes back here.
    cache.objectStreams[num] = std::nullopt;
    std::optional<ObjectStreamText> decoded = decodeObjectStream(num);
    std::optional<ObjectStreamText>& slot = cache.objectStreams[num];
    slot = std::move(decoded);
    return slot ? &*slot : nullptr;
}

std::optional<ReaderDocument::Impl::ObjectStreamText> ReaderDocument::Impl::decodeObjectStream(int num) const {
    const XRefEntry* entry = quickEntry(num);
    QuickStream stream;
    Object dict;
    if (!entry || entry->type != xrefEntryUncompressed || !quickObject(num, 0, dict, &stream) || !stream.found ||
        !dict.isDict())
        return std::nullopt;
    const Object count = dict.dictLookupNF("N").copy(), first = dict.dictLookupNF("First").copy();
    const Object filter = dict.dictLookupNF("Filter").copy();
    if (!count.isInt() || count.getInt() <= 0 || count.getInt() > kObjectStreamObjects || !first.isInt() ||
        first.getInt() < 0 || !(filter.isNull() || filter.isName("FlateDecode")))
        return std::nullopt;
    for (const char* key : {"DecodeParms", "DP", "F", "FFilter", "FDecodeParms"})
        if (!dict.dictLookupNF(key).isNull()) return std::nullopt;
    if (stream.length > Goffset(kObjectStreamBytes)) return std::nullopt;
    std::optional<std::string> raw = fileBytes(stream.start, stream.length);
    if (!raw) return std::nullopt;
    std::string data;
    if (filter.isNull()) {
        data = std::move(*raw);
    } else if (!inflateWhole(*raw, kObjectStreamBytes, data)) {
        return std::nullopt;
    }
    std::vector<std::pair<int, size_t>> starts;
    if (!readObjectStreamHeader(data, count.getInt(), size_t(first.getInt()), starts)) return std::nullopt;
    static constexpr std::string_view kEnd = "\nendobj\n";
    ObjectStreamText text;
    text.texts.reserve(data.size() + starts.size() * kEnd.size());
    for (size_t i = 0; i < starts.size(); i++) {
        const size_t end = i + 1 < starts.size() ? starts[i + 1].second : data.size();
        text.objects.emplace_back(starts[i].first, text.texts.size());
        text.texts.append(data, starts[i].second, end - starts[i].second);
        text.texts += kEnd;
    }
    return text;
}

// The table's entry for object num when the object may be read quickly: a
// plain file, and an object the library does not hold in memory (it hands
// those out as they stand).
const XRefEntry* ReaderDocument::Impl::quickEntry(int num) const {
    if (!quickObjects || xref()->isEncrypted() || num < 0 || num >= xref()->getNumObjects()) return nullptr;
    const XRefEntry* entry = xref()->getEntry(num, false);
    if (!entry || !entry->obj.isNull() || entry->getFlag(XRefEntry::Parsing)) return nullptr;
    return entry;
}

// Whether a quick read gave the object, counted when it did.
bool ReaderDocument::Impl::settled(QuickRead result) const {
    if (result != QuickRead::parsed && result != QuickRead::streamDict) return false;
    ++counts.quickReads;
    return true;
}

// Where the data of a stream lies, as the library's parser finds it when it
// needs no repair: from past the line end after "stream", /Length bytes (a
// direct integer or an integer object read quickly), followed by the
// keyword "endstream". False when the library could find otherwise: it
// searches for "endstream" and corrects /Length when the two disagree, and
// after rebuilding its table it takes the stream ends it found.
bool ReaderDocument::Impl::quickStreamData(std::string_view text, size_t keywordEnd, Goffset textStart,
                                           const Object& dict, QuickStream& stream) const {
    if (*reconstructed || keywordEnd >= text.size()) return false;
    size_t at = keywordEnd;
    if (text[at] == '\n') {
        at += 1;
    } else if (text[at] == '\r' && at + 1 < text.size()) {
        at += text[at + 1] == '\n' ? 2 : 1;
    } else {
        return false;
    }
    Object length = dict.dictLookupNF("Length").copy();
    if (length.isRef() && !quickObject(length.getRefNum(), length.getRefGen(), length)) return false;
    if (!length.isInt() || length.getInt() < 0) return false;
    const Goffset start = textStart + Goffset(at);
    if (!endstreamAt(start + length.getInt())) return false;
    stream.found = true;
    stream.start = start;
    stream.length = length.getInt();
    return true;
}

// Whether the library's lexer reads the keyword "endstream" at offset: white
// space first, then the keyword, ended by white space, a delimiter or the end
// of the file. A comment on the way is left to the library.
bool ReaderDocument::Impl::endstreamAt(Goffset offset) const {
    constexpr std::string_view kKeyword = "endstream";
    char bytes[64];
    auto* file = static_cast<BlockFileStream*>(doc->getBaseStream());
    const size_t n = file->readAt(offset, bytes, sizeof bytes);
    size_t i = 0;
    while (i < n && isPdfWhiteSpace(bytes[i])) ++i;
    if (n - i < kKeyword.size() || std::string_view(bytes + i, kKeyword.size()) != kKeyword) return false;
    i += kKeyword.size();
    if (i == n) return n < sizeof bytes;
    return isPdfWhiteSpace(bytes[i]) || isPdfDelimiter(bytes[i]);
}

Object ReaderDocument::Impl::fetchChecked(const Object& ref) const {
    return ref.isRef() ? fetchChecked(ref.getRefNum(), ref.getRefGen()) : Object(objNull);
}

// The file's bytes from the table's entry for object num on (at most want),
// when the entry is an uncompressed one of generation gen
// and "num gen obj" stands there: what the reader library checks before it
// takes the object, and rebuilds the table when it does not hold. Sets body
// past "obj".
bool ReaderDocument::Impl::quickObjectText(int num, int gen, size_t want, std::string& text, size_t& body) const {
    if (!stamping::quickObjectText([&](char* buffer, size_t& n) { return objectBytes(num, gen, buffer, n); }, num, gen,
                                   want, text, body))
        return false;
    if (want <= kQuickLookFirst) noteHeaderFound(num, gen);
    return true;
}

// Up to n bytes of the file from the table's entry for object num on, into
// buffer, n set to how many: false when the entry is no uncompressed one of
// generation gen. Read through the reader's block cache: the reader reads
// these same objects next.
bool ReaderDocument::Impl::objectBytes(int num, int gen, char* buffer, size_t& n) const {
    if (num < 0 || num >= xref()->getNumObjects()) return false;
    const XRefEntry* entry = xref()->getEntry(num, false);
    if (!entry || entry->type != xrefEntryUncompressed || entry->gen != gen || entry->offset < 0) return false;
    auto* file = static_cast<BlockFileStream*>(doc->getBaseStream());
    n = file->readAt(file->getStart() + entry->offset, buffer, n);
    return true;
}

// Whether quickObjectText finds the object's header in its first piece:
// told from a few bytes when the header is written plainly there (a header
// found in a piece is found in any longer one).
bool ReaderDocument::Impl::headerAt(int num, int gen) const {
    if (!*reconstructed && cache.headersFound.contains(num, gen)) return true;
    char piece[64];
    size_t n = sizeof piece, body = 0;
    if (!objectBytes(num, gen, piece, n)) return false;
    if (readQuickHeader(std::string_view(piece, n), num, gen, body)) {
        noteHeaderFound(num, gen);
        return true;
    }
    std::string text;
    return quickObjectText(num, gen, kQuickLookFirst, text, body);
}

// An object of a file whose names keep '#' that has such a name, read from
// its text with each '#' of a name escaped for the reader library (see
// hash_names.h); strings are decrypted as the library decrypts them. None for
// other objects, which the library reads as they are.
std::optional<ReaderObject> ReaderDocument::Impl::hashNamedObject(int num, int gen) const {
    if (!namesKeepHash()) return std::nullopt;
    constexpr size_t kLongest = size_t(16) << 20;
    std::string text;
    for (size_t want = kQuickLookBytes;; want *= 16) {
        text.resize(want);
        size_t n = want, body = 0;
        if (!objectBytes(num, gen, text.data(), n)) return std::nullopt;
        text.resize(n);
        if (!readQuickHeader(text, num, gen, body)) return std::nullopt;
        const ValueExtent extent = valueExtent(text, body);
        if (extent.end == std::string_view::npos) {
            if (n < want || want >= kLongest) return std::nullopt;
            continue;
        }
        if (!extent.hashInName) return std::nullopt;
        std::string value = nameHashesEscaped(std::string_view(text).substr(body, extent.end - body));
        Parser parser(nullptr, new MemStream(value.data(), 0, Goffset(value.size()), Object(objNull)), false);
        Object o;
        if (xref()->isEncrypted()) {
            unsigned char* key = nullptr;
            CryptAlgorithm algorithm = cryptRC4;
            int length = 0;
            xref()->getEncryptionParameters(&key, &algorithm, &length);
            o = parser.getObj(false, key, algorithm, length, num, gen);
        } else {
            o = parser.getObj();
        }
        if (extent.stream) return o.isDict() ? ReaderObject::makeStream(convertDict(o.getDict(), 0)) : ReaderObject();
        return o.isNull() ? ReaderObject() : convertObject(o);
    }
}

ReaderObject ReaderDocument::Impl::convertedObject(int num, int gen) const {
    if (std::optional<ReaderObject> raw = hashNamedObject(num, gen)) return *raw;
    if (ReaderObject page = keptPageObject(num, gen); !page.isNone()) return page;
    // An object of an object stream (never a stream) read quickly goes
    // straight into the project's value.
    const XRefEntry* entry = num >= 0 && num < xref()->getNumObjects() ? xref()->getEntry(num, false) : nullptr;
    ReaderObject quick;
    if (entry && entry->type == xrefEntryCompressed && gen == 0 && quickObject(num, gen, quick)) {
        ++counts.parses;
        return quick;
    }
    // A stream's dictionary is all a converted object holds of it.
    QuickStream stream;
    Object o = fetchChecked(num, gen, &stream);
    if (stream.found) return ReaderObject::makeStream(convertDict(o.getDict(), 0));
    return o.isNull() ? ReaderObject() : convertObject(o);
}

// A direct object as it is, a reference followed (a bounded chain).
Object ReaderDocument::Impl::follow(const Object& o) const {
    Object current = o.copy();
    for (int hops = 0; current.isRef() && hops < kMaxReferenceHops; ++hops) current = fetchChecked(current);
    return current.isRef() ? Object(objNull) : std::move(current);
}

ReaderObject ReaderDocument::fetch(int num, int gen) const {
    if (!isOpen()) return ReaderObject();
    const auto key = std::make_pair(num, gen);
    auto known = impl_->cache.converted.find(key);
    if (known != impl_->cache.converted.end()) return known->second;
    ReaderObject object = impl_->convertedObject(num, gen);
    const size_t values = valueCount(object);
    if (impl_->cache.convertedValues + values > kStoredValues) {
        impl_->cache.converted.clear();
        impl_->cache.convertedValues = 0;
    }
    impl_->cache.converted.emplace(key, object);
    impl_->cache.convertedValues += values;
    return object;
}

ReaderObject ReaderDocument::fetchWithoutStoring(ObjectRef ref) const {
    if (!isOpen()) return ReaderObject();
    auto known = impl_->cache.converted.find(std::make_pair(ref.num, ref.gen));
    return known != impl_->cache.converted.end() ? known->second : impl_->convertedObject(ref.num, ref.gen);
}

ReaderDocument::ObjectKind ReaderDocument::objectKind(ObjectRef ref) const {
    if (!isOpen()) return ObjectKind::none;
    auto known = impl_->cache.converted.find(std::make_pair(ref.num, ref.gen));
    if (known != impl_->cache.converted.end()) {
        if (known->second.isNone()) return ObjectKind::none;
        return known->second.isStream() ? ObjectKind::stream : ObjectKind::other;
    }
    if (!impl_->keptPageObject(ref.num, ref.gen).isNone()) return ObjectKind::other;
    Impl::QuickStream stream;
    const Object o = impl_->fetchChecked(ref.num, ref.gen, &stream);
    if (stream.found || o.isStream()) return ObjectKind::stream;
    // Null, and what converts to nothing (an error, a keyword), is none.
    switch (o.getType()) {
    case objNull:
    case objError:
    case objEOF:
    case objCmd:
    case objNone:
    case objDead: return ObjectKind::none;
    default: return ObjectKind::other;
    }
}

bool ReaderDocument::readsAsNoStream(ObjectRef ref) const {
    if (!isOpen()) return false;
    if (!*impl_->reconstructed && impl_->checks.contentStreams.contains(ref.num, ref.gen)) return false;
    return objectKind(ref) == ObjectKind::other;
}

bool ReaderDocument::readsAsStream(ObjectRef ref) const {
    if (!isOpen()) return false;
    if (!*impl_->reconstructed && impl_->checks.contentStreams.contains(ref.num, ref.gen))
        return !impl_->checks.unreadableContents.contains(ref.num, ref.gen);
    return objectKind(ref) == ObjectKind::stream;
}

size_t ReaderDocument::objectParses() const { return isOpen() ? impl_->counts.parses : 0; }

ReaderObject ReaderDocument::resolve(const ReaderObject& object) const {
    ReaderObject current = object;
    for (int hops = 0; current.isRef() && hops < kMaxReferenceHops; ++hops) current = fetch(current.ref());
    return current.isRef() ? ReaderObject() : current;
}

ReaderObject ReaderDocument::lookup(const ReaderObject& dict, std::string_view key) const {
    const ReaderObject* value = dict.find(key);
    return value ? resolve(*value) : ReaderObject();
}

}  // namespace stamping
