// The encryption facts of a file: its /Encrypt dictionary as the file stores
// it (strings not decrypted), the handler's values, and the file key the
// reader library derived.

#include <Parser.h>
#include <Stream.h>
#include <XRef.h>

#include "stamping/reader/reader_document_impl.h"

namespace stamping {

namespace {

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

}  // namespace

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

const EncryptionFacts& ReaderDocument::encryption() const {
    static const EncryptionFacts kNone;
    return isOpen() ? impl_->encryption : kNone;
}

}  // namespace stamping
