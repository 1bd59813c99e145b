/*
 * Compares two reader objects recursively and reports the first place where they differ as a path
 * string, or an empty string when they match. It also renders objects as PDF text for those
 * reports. difference dispatches on type and hands arrays and dictionaries to the two helpers. The
 * helpers call back into difference for each member, extending the path with an index or a key.
 * Dictionaries and streams count as the same kind, and reals compare within a tolerance.
 */
#include "fuzz/objects.h"

#include <cmath>

#include "stamping/reader/reader_document.h"
#include "stamping/reader/serializer.h"

namespace fuzz {

using stamping::DictEntry;
using stamping::ReaderObject;

namespace {

// Reals are written with twelve decimals; the reader reads digits one at a time.
bool same_real(double a, double b) { return std::fabs(a - b) <= 1e-11 + 1e-9 * std::fabs(a); }

// Item counts are compared first, so elements are visited pairwise only when the lengths match.
// For example, at "object", a third item that differs reports "object[2]: ...".
std::string items_difference(const ReaderObject& a, const ReaderObject& b, const std::string& at) {
    if (a.items().size() != b.items().size())
        return at + ": " + std::to_string(a.items().size()) + " items read back as " + std::to_string(b.items().size());
    for (size_t i = 0; i < a.items().size(); i++) {
        std::string d = difference(a.items()[i], b.items()[i], at + "[" + std::to_string(i) + "]");
        if (!d.empty()) return d;
    }
    return "";
}

std::string entries_difference(const ReaderObject& a, const ReaderObject& b, const std::string& at) {
    if (a.entries().size() != b.entries().size())
        return at + ": " + std::to_string(a.entries().size()) + " entries read back as " +
               std::to_string(b.entries().size());
    // Entries are compared in order, so the same keys in a different order report a key mismatch
    // rather than a match.
    for (size_t i = 0; i < a.entries().size(); i++) {
        const DictEntry& x = a.entries()[i];
        const DictEntry& y = b.entries()[i];
        if (x.key != y.key) return at + ": key /" + x.key + " read back as /" + y.key;
        std::string d = difference(x.value, y.value, at + "/" + x.key);
        if (!d.empty()) return d;
    }
    return "";
}

}  // namespace

std::string difference(const ReaderObject& a, const ReaderObject& b, const std::string& at) {
    const bool dicts = (a.isDict() || a.isStream()) && (b.isDict() || b.isStream());
    // Each message puts "read back as" straight after object_text, so it relies on that text
    // ending in a blank.
    if (a.type() != b.type() && !dicts) return at + ": " + object_text(a) + "read back as " + object_text(b);
    switch (a.type()) {
    case ReaderObject::Type::boolean: return a.boolValue() == b.boolValue() ? "" : at + ": boolean";
    case ReaderObject::Type::integer:
        return a.intValue() == b.intValue() ? "" : at + ": " + object_text(a) + "read back as " + object_text(b);
    case ReaderObject::Type::real:
        return same_real(a.number(), b.number()) ? "" : at + ": " + object_text(a) + "read back as " + object_text(b);
    case ReaderObject::Type::string:
    case ReaderObject::Type::name:
        return a.text() == b.text() ? "" : at + ": " + object_text(a) + "read back as " + object_text(b);
    case ReaderObject::Type::reference:
        return a.ref() == b.ref() ? "" : at + ": " + object_text(a) + "read back as " + object_text(b);
    case ReaderObject::Type::array: return items_difference(a, b, at);
    case ReaderObject::Type::dictionary:
    case ReaderObject::Type::stream: return entries_difference(a, b, at);
    // Any type not listed here counts as equal once the types have agreed above.
    default: return "";
    }
}

std::string object_text(const ReaderObject& o) {
    static const stamping::ReaderDocument none;
    std::string text = stamping::ObjectSerializer(none).text(o);
    // Long texts are cut to 200 characters plus "... ", and an empty text becomes "(nothing) ".
    // Both forms keep the trailing blank that the messages need.
    return text.size() > 200 ? text.substr(0, 200) + "... " : text.empty() ? "(nothing) " : text;
}

}  // namespace fuzz
