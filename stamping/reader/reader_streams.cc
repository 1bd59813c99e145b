// Stream data: where a stream's data lie and end in the file, read in one
// piece apart from the reader library's block cache, decrypted as the
// library decrypts them (anew where a rebuilt table ends a stream elsewhere),
// and the places of streams that other threads read by offset alone.

#include <Object.h>
#include <Stream.h>
#include <XRef.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <functional>
#include <string>
#include <string_view>

#include "pdfgen/ciphers.h"
#include "pdfgen/security.h"
#include "stamping/reader/file_stream.h"
#include "stamping/reader/quick_object.h"
#include "stamping/reader/quick_read.h"
#include "stamping/reader/reader_document_impl.h"

namespace stamping {

namespace {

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
    const std::optional<FileData> data = fileData(stream, num);
    if (!data) return std::nullopt;
    BlockFileStream* file = data->file;
    if (raw || !data->decrypted) return fileBytes(file->getStart(), data->length);
    if (data->length == file->getLength()) return readWholeStream(data->undecoded);
    if (data->length > file->getLength()) return decryptedAnew(file->getStart(), data->length, num, gen);
    return decryptedPrefix(readWholeStream(data->undecoded), data->length);
}

// None when the data are not the file's bytes (decrypted at most) or their
// end cannot be told.
std::optional<ReaderDocument::Impl::FileData> ReaderDocument::Impl::fileData(Stream* stream, int num) const {
    FileData data;
    data.undecoded = stream->getUndecodedStream();
    Stream* below =
        data.undecoded && data.undecoded->getKind() == strCrypt ? data.undecoded->getNextStream() : data.undecoded;
    data.file = dynamic_cast<BlockFileStream*>(below);
    if (!data.file) return std::nullopt;
    data.decrypted = data.undecoded != below;
    const std::optional<Goffset> length = dataLength(stream, num, data.file->getStart());
    if (!length) return std::nullopt;
    data.length = *length;
    return data;
}

// The data of stream object num, as the file holds it (raw) or decrypted. A
// stream of a plain file whose data the library would take as it stands is
// read from the file (the same bytes raw or decrypted, as nothing is
// encrypted), without the library building its filters; otherwise from the
// library's stream object (streamBytes).
std::optional<std::string> ReaderDocument::Impl::streamData(int num, int gen, bool raw) const {
    QuickStream quick;
    Object o = fetchChecked(num, gen, &quick);
    if (quick.found) {
        if (std::optional<std::string> data = fileBytes(quick.start, quick.length)) return data;
        o = fetchChecked(num, gen);
    }
    if (!o.isStream()) return std::nullopt;
    return streamBytes(o.getStream(), num, gen, raw);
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
    return impl_->streamData(num, gen, false);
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
    ++counts.parses;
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
    const std::optional<FileData> data = fileData(o.getStream(), num);
    if (!data) return std::nullopt;
    place.start = data->file->getStart();
    place.length = data->length;
    if (!data->decrypted) return place;
    // Decrypted data serve only where the library takes them as they end.
    if (data->length != data->file->getLength() || !objectKey(num, gen, place)) return std::nullopt;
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
    return impl_->streamData(num, gen, true);
}

}  // namespace stamping
