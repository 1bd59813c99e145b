// Project-owned copies of objects read from an existing PDF file.
//
// The reader adapter converts every object it hands out into a ReaderObject,
// so no reader-library type is visible outside stamping/reader/. References
// stay references: following them is the reader document's job.
#pragma once

#include <atomic>
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace stamping {

struct ObjectRef {
    int num = 0;
    int gen = 0;
};

inline bool operator==(ObjectRef a, ObjectRef b) { return a.num == b.num && a.gen == b.gen; }
inline bool operator!=(ObjectRef a, ObjectRef b) { return !(a == b); }

struct DictEntry;

class ReaderObject {
public:
    enum class Type { none, boolean, integer, real, string, name, null, array, dictionary, stream, reference };

    ReaderObject() = default;
    ReaderObject(const ReaderObject& other) : type_(other.type_), value_(other.value_) { hold(); }
    ReaderObject(ReaderObject&& other) noexcept : type_(other.type_), value_(other.value_) { other.type_ = Type::none; }
    ReaderObject& operator=(const ReaderObject& other) {
        ReaderObject copy(other);
        swap(copy);
        return *this;
    }
    ReaderObject& operator=(ReaderObject&& other) noexcept {
        ReaderObject taken(std::move(other));
        swap(taken);
        return *this;
    }
    ~ReaderObject() {
        if (shares() && value_.shared->refs.fetch_sub(1, std::memory_order_acq_rel) == 1) release();
    }

    static ReaderObject makeNull();
    static ReaderObject makeBool(bool value);
    static ReaderObject makeInt(int64_t value);
    static ReaderObject makeReal(double value);
    static ReaderObject makeString(std::string bytes);
    static ReaderObject makeName(std::string name);
    static ReaderObject makeRef(ObjectRef ref);
    static ReaderObject makeArray(std::vector<ReaderObject> items);
    static ReaderObject makeDict(std::vector<DictEntry> entries);
    // A stream is kept as its dictionary; the data is read separately.
    static ReaderObject makeStream(std::vector<DictEntry> entries);

    Type type() const { return type_; }
    bool isNone() const { return type_ == Type::none; }
    bool isNull() const { return type_ == Type::null; }
    bool isBool() const { return type_ == Type::boolean; }
    bool isInt() const { return type_ == Type::integer; }
    bool isReal() const { return type_ == Type::real; }
    bool isNumber() const { return isInt() || isReal(); }
    bool isString() const { return type_ == Type::string; }
    bool isName() const { return type_ == Type::name; }
    bool isName(std::string_view name) const { return isName() && text() == name; }
    bool isArray() const { return type_ == Type::array; }
    bool isDict() const { return type_ == Type::dictionary; }
    bool isStream() const { return type_ == Type::stream; }
    bool isRef() const { return type_ == Type::reference; }

    // Accessors give a neutral value (false, 0, empty) for an object of another type.
    bool boolValue() const { return isBool() && value_.boolean; }
    int64_t intValue() const { return isInt() ? value_.integer : 0; }
    // The value of an integer or a real.
    double number() const;
    // The bytes of a string or the characters of a name.
    const std::string& text() const;
    ObjectRef ref() const { return isRef() ? value_.ref : ObjectRef{}; }
    const std::vector<ReaderObject>& items() const;
    // Entries of a dictionary or of a stream's dictionary, in file order.
    const std::vector<DictEntry>& entries() const;
    // The value stored under a key of a dictionary or stream dictionary, not
    // followed; null when absent.
    const ReaderObject* find(std::string_view key) const;

private:
    // What a string, name, array or dictionary holds, on the heap with a
    // count of the values that share it: objects never change once made, so
    // a copy of a large dictionary costs no more than one of a number. Every
    // value is two words, which keeps the page dictionaries a document holds
    // small.
    struct Shared {
        std::atomic<int> refs{1};
    };
    struct TextShared;
    struct ItemsShared;
    struct EntriesShared;

    bool shares() const {
        constexpr unsigned kSharing = 1u << unsigned(Type::string) | 1u << unsigned(Type::name) |
                                      1u << unsigned(Type::array) | 1u << unsigned(Type::dictionary) |
                                      1u << unsigned(Type::stream);
        return (1u << unsigned(type_)) & kSharing;
    }
    void hold() const {
        if (shares()) value_.shared->refs.fetch_add(1, std::memory_order_relaxed);
    }
    // Frees the held part, once no value shares it any more.
    void release();
    void swap(ReaderObject& other) noexcept {
        std::swap(type_, other.type_);
        std::swap(value_, other.value_);
    }

    Type type_ = Type::none;
    union Value {
        bool boolean;
        int64_t integer;
        double real;
        ObjectRef ref;
        Shared* shared;
    } value_{};
};

struct DictEntry {
    std::string key;
    ReaderObject value;
};

}  // namespace stamping
