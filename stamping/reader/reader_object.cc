#include "stamping/reader/reader_object.h"

#include <utility>

namespace stamping {

namespace {

const std::string kEmptyText;
const std::vector<ReaderObject> kNoItems;
const std::vector<DictEntry> kNoEntries;

}  // namespace

ReaderObject ReaderObject::makeNull() {
    ReaderObject o;
    o.type_ = Type::null;
    return o;
}

ReaderObject ReaderObject::makeBool(bool value) {
    ReaderObject o;
    o.type_ = Type::boolean;
    o.bool_ = value;
    return o;
}

ReaderObject ReaderObject::makeInt(int64_t value) {
    ReaderObject o;
    o.type_ = Type::integer;
    o.int_ = value;
    return o;
}

ReaderObject ReaderObject::makeReal(double value) {
    ReaderObject o;
    o.type_ = Type::real;
    o.real_ = value;
    return o;
}

ReaderObject ReaderObject::makeString(std::string bytes) {
    ReaderObject o;
    o.type_ = Type::string;
    o.text_ = std::move(bytes);
    return o;
}

ReaderObject ReaderObject::makeName(std::string name) {
    ReaderObject o;
    o.type_ = Type::name;
    o.text_ = std::move(name);
    return o;
}

ReaderObject ReaderObject::makeRef(ObjectRef ref) {
    ReaderObject o;
    o.type_ = Type::reference;
    o.ref_ = ref;
    return o;
}

ReaderObject ReaderObject::makeArray(std::vector<ReaderObject> items) {
    ReaderObject o;
    o.type_ = Type::array;
    o.items_ = std::make_shared<const std::vector<ReaderObject>>(std::move(items));
    return o;
}

ReaderObject ReaderObject::makeDict(std::vector<DictEntry> entries) {
    ReaderObject o;
    o.type_ = Type::dictionary;
    o.entries_ = std::make_shared<const std::vector<DictEntry>>(std::move(entries));
    return o;
}

ReaderObject ReaderObject::makeStream(std::vector<DictEntry> entries) {
    ReaderObject o = makeDict(std::move(entries));
    o.type_ = Type::stream;
    return o;
}

double ReaderObject::number() const {
    if (isInt()) return static_cast<double>(int_);
    return isReal() ? real_ : 0.0;
}

const std::string& ReaderObject::text() const { return isString() || isName() ? text_ : kEmptyText; }

const std::vector<ReaderObject>& ReaderObject::items() const { return isArray() && items_ ? *items_ : kNoItems; }

const std::vector<DictEntry>& ReaderObject::entries() const {
    return (isDict() || isStream()) && entries_ ? *entries_ : kNoEntries;
}

const ReaderObject* ReaderObject::find(std::string_view key) const {
    for (const DictEntry& entry : entries()) {
        if (entry.key == key) return &entry.value;
    }
    return nullptr;
}

}  // namespace stamping
