/*
 * Implements the immutable values that objects read from a PDF file are copied into. Strings,
 * names, arrays and dictionaries keep their contents in a reference-counted holder on the heap,
 * while numbers, booleans and references sit directly in the value's union. Each factory makes the
 * holder its type needs before setting the type tag. release frees that holder by the same
 * type-to-holder pairing. Accessors read through the holder and return shared empty constants for
 * any other type.
 */
#include "stamping/reader/reader_object.h"

#include <utility>

namespace stamping {

struct ReaderObject::TextShared : Shared {
    explicit TextShared(std::string t) : text(std::move(t)) {}
    std::string text;
};

struct ReaderObject::ItemsShared : Shared {
    explicit ItemsShared(std::vector<ReaderObject> i) : items(std::move(i)) {}
    std::vector<ReaderObject> items;
};

struct ReaderObject::EntriesShared : Shared {
    explicit EntriesShared(std::vector<DictEntry> e) : entries(std::move(e)) {}
    std::vector<DictEntry> entries;
};

namespace {

// Accessors return these by reference for objects of another type, so callers always get a
// reference that outlives the call.
const std::string kEmptyText;
const std::vector<ReaderObject> kNoItems;
const std::vector<DictEntry> kNoEntries;

}  // namespace

// Runs once the last sharing value is destroyed; each cast must match the holder its factory made,
// so string and name both free TextShared, and dictionary and stream both free EntriesShared.
void ReaderObject::release() {
    switch (type_) {
    case Type::string:
    case Type::name: delete static_cast<TextShared*>(value_.shared); break;
    case Type::array: delete static_cast<ItemsShared*>(value_.shared); break;
    case Type::dictionary:
    case Type::stream: delete static_cast<EntriesShared*>(value_.shared); break;
    default: break;
    }
}

ReaderObject ReaderObject::makeNull() {
    ReaderObject o;
    o.type_ = Type::null;
    return o;
}

ReaderObject ReaderObject::makeBool(bool value) {
    ReaderObject o;
    o.type_ = Type::boolean;
    o.value_.boolean = value;
    return o;
}

ReaderObject ReaderObject::makeInt(int64_t value) {
    ReaderObject o;
    o.type_ = Type::integer;
    o.value_.integer = value;
    return o;
}

ReaderObject ReaderObject::makeReal(double value) {
    ReaderObject o;
    o.type_ = Type::real;
    o.value_.real = value;
    return o;
}

ReaderObject ReaderObject::makeString(std::string bytes) {
    ReaderObject o;
    // The tag is set only after the allocation succeeds: if it throws, o is still none and its
    // destructor touches no holder.
    o.value_.shared = new TextShared(std::move(bytes));
    o.type_ = Type::string;
    return o;
}

ReaderObject ReaderObject::makeName(std::string name) {
    ReaderObject o;
    o.value_.shared = new TextShared(std::move(name));
    o.type_ = Type::name;
    return o;
}

ReaderObject ReaderObject::makeRef(ObjectRef ref) {
    ReaderObject o;
    o.type_ = Type::reference;
    o.value_.ref = ref;
    return o;
}

ReaderObject ReaderObject::makeArray(std::vector<ReaderObject> items) {
    ReaderObject o;
    o.value_.shared = new ItemsShared(std::move(items));
    o.type_ = Type::array;
    return o;
}

ReaderObject ReaderObject::makeDict(std::vector<DictEntry> entries) {
    ReaderObject o;
    o.value_.shared = new EntriesShared(std::move(entries));
    o.type_ = Type::dictionary;
    return o;
}

ReaderObject ReaderObject::makeStream(std::vector<DictEntry> entries) {
    // Only the tag changes, and the dictionary's EntriesShared holder is kept, which is why
    // entries and release treat both types alike.
    ReaderObject o = makeDict(std::move(entries));
    o.type_ = Type::stream;
    return o;
}

double ReaderObject::number() const {
    if (isInt()) return static_cast<double>(value_.integer);
    // For example, makeInt(3) gives 3.0, and a string gives 0.0.
    return isReal() ? value_.real : 0.0;
}

const std::string& ReaderObject::text() const {
    return isString() || isName() ? static_cast<const TextShared*>(value_.shared)->text : kEmptyText;
}

const std::vector<ReaderObject>& ReaderObject::items() const {
    return isArray() ? static_cast<const ItemsShared*>(value_.shared)->items : kNoItems;
}

const std::vector<DictEntry>& ReaderObject::entries() const {
    return isDict() || isStream() ? static_cast<const EntriesShared*>(value_.shared)->entries : kNoEntries;
}

const ReaderObject* ReaderObject::find(std::string_view key) const {
    // A linear scan in file order, so with duplicate keys the first entry wins; the pointer lives
    // only as long as some value shares this holder.
    for (const DictEntry& entry : entries()) {
        if (entry.key == key) return &entry.value;
    }
    return nullptr;
}

}  // namespace stamping
