// The reader library's values turned into the project's: dictionaries,
// arrays and plain values converted whole, strings as their bytes, PDF text
// strings in the reader's text encoding.

#include <GlobalParams.h>
#include <PDFDocEncoding.h>
#include <Parser.h>
#include <Stream.h>
#include <UnicodeMap.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "stamping/reader/reader_document_impl.h"

namespace stamping {

namespace {

// Values nested deeper than this in one object are read as no value: no
// sound file comes near it, and damaged ones would otherwise cost every
// walk over the object that many levels of recursion.
constexpr int kMaxNesting = 256;

std::string gooBytes(const GooString* s) { return s ? s->toStr() : std::string(); }

// Whether some key stands more than once in the dictionary.
bool hasRepeatedKey(const Dict* dict) {
    const int n = dict->getLength();
    // Most dictionaries are short: their keys are compared pair by pair.
    constexpr int kComparedInPairs = 32;
    if (n <= kComparedInPairs) {
        for (int i = 1; i < n; ++i)
            for (int j = 0; j < i; ++j)
                if (std::strcmp(dict->getKey(i), dict->getKey(j)) == 0) return true;
        return false;
    }
    std::vector<std::string_view> keys;
    keys.reserve(size_t(n));
    for (int i = 0; i < n; ++i) keys.emplace_back(dict->getKey(i));
    std::sort(keys.begin(), keys.end());
    return std::adjacent_find(keys.begin(), keys.end()) != keys.end();
}

std::vector<ReaderObject> convertArray(const Array* array, int depth) {
    std::vector<ReaderObject> items;
    items.reserve(array->getLength());
    for (int i = 0; i < array->getLength(); ++i) items.push_back(convertObject(array->getNF(i), depth + 1));
    return items;
}

}  // namespace

// A key that stands more than once keeps only the value the reader's look-up
// gives, the one value readers take for it.
std::vector<DictEntry> convertDict(const Dict* dict, int depth) {
    std::vector<DictEntry> entries;
    if (!dict) return entries;
    const bool repeated = dict->getLength() > 1 && hasRepeatedKey(dict);
    if (repeated) {
        // The reader sorts a long dictionary's entries on its first look-up:
        // that comes first, before the entries are taken in order.
        const std::string first = dict->getKey(0);
        dict->lookupNF(first.c_str());
    }
    entries.reserve(dict->getLength());
    for (int i = 0; i < dict->getLength(); ++i) {
        if (repeated && &dict->getValNF(i) != &dict->lookupNF(dict->getKey(i))) continue;
        entries.push_back(DictEntry{dict->getKey(i), convertObject(dict->getValNF(i), depth + 1)});
    }
    return entries;
}

// Poppler aborts on a getter of the wrong type, so each branch tests the type first.
ReaderObject convertObject(const Object& o, int depth) {
    if (depth > kMaxNesting) return ReaderObject();
    switch (o.getType()) {
    case objBool: return ReaderObject::makeBool(o.getBool());
    case objInt: return ReaderObject::makeInt(o.getInt());
    case objInt64: return ReaderObject::makeInt(o.getInt64());
    case objReal: return ReaderObject::makeReal(o.getReal());
    case objString: return ReaderObject::makeString(gooBytes(o.getString()));
    case objHexString: return ReaderObject::makeString(gooBytes(o.getHexString()));
    case objName: return ReaderObject::makeName(o.getName());
    case objNull: return ReaderObject::makeNull();
    case objArray: return ReaderObject::makeArray(convertArray(o.getArray(), depth));
    case objDict: return ReaderObject::makeDict(convertDict(o.getDict(), depth));
    case objStream: return ReaderObject::makeStream(convertDict(o.getStream()->getDict(), depth));
    case objRef: return ReaderObject::makeRef(ObjectRef{o.getRefNum(), o.getRefGen()});
    default: return ReaderObject();
    }
}

std::optional<int64_t> objectInteger(const Object& o) {
    if (o.isInt()) return o.getInt();
    if (o.isInt64()) return o.getInt64();
    return std::nullopt;
}

int intOr(const Object& o, int fallback) { return o.isInt() ? o.getInt() : fallback; }

std::optional<std::string> stringBytes(const Object& o) {
    if (o.isString()) return gooBytes(o.getString());
    if (o.isHexString()) return gooBytes(o.getHexString());
    return std::nullopt;
}

std::string pdfTextToLatin1(std::string_view bytes) {
    initReaderLibrary();
    const UnicodeMap* map = globalParams->getTextEncoding();
    std::string out;
    auto put = [&](Unicode u) {
        char encoded[8];
        const int n = map ? map->mapUnicode(u, encoded, sizeof encoded) : 0;
        out.append(encoded, static_cast<size_t>(std::max(0, n)));
    };
    const bool utf16 = bytes.size() >= 2 && static_cast<unsigned char>(bytes[0]) == 0xfe &&
                       static_cast<unsigned char>(bytes[1]) == 0xff;
    if (utf16) {
        for (size_t i = 2; i + 1 < bytes.size(); i += 2) {
            put((static_cast<unsigned char>(bytes[i]) << 8) | static_cast<unsigned char>(bytes[i + 1]));
        }
    } else {
        for (char c : bytes) put(pdfDocEncoding[static_cast<unsigned char>(c)]);
    }
    return out;
}

ReaderObject parseObjectText(std::string_view text) {
    initReaderLibrary();
    std::string buffer(text);
    Parser parser(nullptr, new MemStream(buffer.data(), 0, Goffset(buffer.size()), Object(objNull)), false);
    return convertObject(parser.getObj());
}

}  // namespace stamping
