// Objects of an input file written back as PDF text: the object is read from
// a small file through the reader, written by the serialiser, and the text
// must read back as the same object (with the edits the options ask for).
#include <algorithm>
#include <map>

#include "fuzz/fuzz_target.h"
#include "fuzz/objects.h"
#include "stamping/reader/hash_names.h"
#include "stamping/reader/reader_document.h"
#include "stamping/reader/serializer.h"

namespace {

using stamping::DictEntry;
using stamping::ObjectRef;
using stamping::ReaderDocument;
using stamping::ReaderObject;

enum Flags : unsigned char {
    kHexStrings = 1,       // strings through a writer of hex strings
    kDropPages = 2,        // the top dictionary's /Pages left out
    kRenumber = 4,         // references renumbered, those to object 4 kept
    kStreamLength = 8,     // a stream's /Length replaced
    kInlineContents = 16,  // /Contents referring to an array written as the array
    kVersion10 = 32        // a file of PDF 1.0, whose names keep '#'
};

// A file whose object 4 is the text; object 3, a page, refers to it, and
// object 5 is an array of references for /Contents.
std::string make_file(std::string_view object, bool version10) {
    const std::string objects[] = {
        "<< /Type /Catalog /Pages 2 0 R >>", "<< /Type /Pages /Kids [3 0 R] /Count 1 /CropBox [0 0 50 60] >>",
        "<< /Type /Page /Parent 2 0 R /X 4 0 R /Contents 5 0 R >>", std::string(object), "[ 4 0 R 3 0 R ]"};
    std::string pdf = version10 ? "%PDF-1.0\n" : "%PDF-1.4\n";
    std::vector<size_t> offsets;
    for (size_t i = 0; i < std::size(objects); i++) {
        offsets.push_back(pdf.size());
        pdf += std::to_string(i + 1) + " 0 obj\n" + objects[i] + "\nendobj\n";
    }
    const size_t xref = pdf.size();
    pdf += "xref\n0 " + std::to_string(offsets.size() + 1) + "\n0000000000 65535 f \n";
    for (size_t offset : offsets) {
        char line[32];
        snprintf(line, sizeof line, "%010zu 00000 n \n", offset);
        pdf += line;
    }
    return pdf + "trailer\n<< /Size 6 /Root 1 0 R >>\nstartxref\n" + std::to_string(xref) + "\n%%EOF\n";
}

std::string input(unsigned char flags, const std::string& object) { return std::string(1, char(flags)) + object; }

std::vector<std::string> seeds() {
    return {input(0, "<< /Type /Font /Name /Font-Name /A#20B 1 /R 0.1 /Neg -0.001 /Big 5.0 /S (a\\\\b\\(c\\)\\r) >>"),
            input(kHexStrings | kRenumber, "[ 1 0 R 4 0 R <00ff41> (x) true false null 612 -7 ]"),
            input(kDropPages | kInlineContents, "<< /Pages 2 0 R /Contents 5 0 R /MediaBox [0 0 612 792] >>"),
            input(kStreamLength, "<< /Length 100 /Filter /FlateDecode >>\nstream\nxxxx\nendstream"),
            input(kStreamLength, "<< /Filter /FlateDecode >>\nstream\nxxxx\nendstream"),
            input(0, "<< /Parent 2 0 R /Nested << /A [ << /B [ [ [ ] ] ] >> ] >> >>"),
            input(kRenumber, "<< /Parent 3 0 R /MediaBox [ 0 0 1.5 2 ] >>"),
            input(kVersion10, "<< /XObject << /Fm#1 5 0 R /A#41 [/B#2 (#1) % #3\n/C] >> /Font-Name 1 >>")};
}

// The file's view of an object after the serialiser's edits, as the text must read back.
class Expected {
public:
    Expected(const ReaderDocument& doc, unsigned char flags, std::map<int, int>& numbers)
        : doc_(doc), flags_(flags), numbers_(numbers) {}

    ObjectRef mapped(ObjectRef ref) const {
        if (!(flags_ & kRenumber) || ref.num == 4) return ref;
        auto known = numbers_.find(ref.num);
        if (known == numbers_.end()) known = numbers_.emplace(ref.num, int(numbers_.size()) + 1000).first;
        return ObjectRef{known->second, 0};
    }

    // Values without PDF text leave the arrays and dictionaries that hold them.
    ReaderObject value(const ReaderObject& o) const {
        if (o.isArray()) {
            std::vector<ReaderObject> items;
            for (const ReaderObject& item : o.items())
                if (!item.isNone()) items.push_back(value(item));
            return ReaderObject::makeArray(std::move(items));
        }
        if (o.isDict() || o.isStream()) {
            std::vector<DictEntry> entries;
            for (const DictEntry& e : o.entries())
                if (!e.value.isNone()) entries.push_back(DictEntry{e.key, value(e.value)});
            return ReaderObject::makeDict(std::move(entries));
        }
        if (o.isRef()) {
            // A reference the format does not allow names no object: it is written as null.
            const ObjectRef ref = o.ref();
            if (ref.num < 1 || ref.gen < 0 || ref.gen > 65535) return ReaderObject::makeNull();
            return ReaderObject::makeRef(mapped(ref));
        }
        return o;
    }

    ReaderObject top(const ReaderObject& o, std::optional<int64_t> length) const {
        if (!o.isDict() && !o.isStream()) return value(o);
        std::vector<DictEntry> entries;
        bool has_length = false;
        for (const DictEntry& e : o.entries()) {
            if (e.value.isNone() || ((flags_ & kDropPages) && e.key == "Pages")) continue;
            if (o.isStream() && e.key == "Length" && length) {
                entries.push_back(DictEntry{e.key, ReaderObject::makeInt(*length)});
                has_length = true;
                continue;
            }
            ReaderObject v = e.value;
            if ((flags_ & kInlineContents) && e.key == "Contents" && v.isRef()) {
                const ReaderObject contents = doc_.resolve(v);
                if (contents.isArray()) v = contents;
            }
            entries.push_back(DictEntry{e.key, value(v)});
        }
        if (o.isStream() && length && !has_length)
            entries.push_back(DictEntry{"Length", ReaderObject::makeInt(*length)});
        return ReaderObject::makeDict(std::move(entries));
    }

private:
    const ReaderDocument& doc_;
    unsigned char flags_;
    std::map<int, int>& numbers_;
};

void check_page_box(const ReaderDocument& doc, const ReaderObject& object, const std::string& text) {
    // The text holds every entry that has a value, also a key given twice.
    bool box = false;
    for (const DictEntry& e : object.entries()) box = box || (e.key == "MediaBox" && !e.value.isNone());
    fuzz::check(stamping::hasPageBox(text) == box, "hasPageBox disagrees with the dictionary");
    std::string inherited;
    if (!stamping::appendInheritedMediaBox(doc, object, inherited)) {
        fuzz::check(inherited.empty(), "no box found but text appended");
        return;
    }
    const ReaderObject read = stamping::parseObjectText("<< " + inherited + ">>");
    const ReaderObject* array = read.find("MediaBox");
    fuzz::check(read.entries().size() == 1 && array && array->items().size() == 4,
                "the inherited box is no box: " + inherited);
    for (const ReaderObject& n : array->items())
        fuzz::check(n.isNumber(), "the inherited box holds no number: " + inherited);
}

// Whether every name and key of the object is made of regular characters.
bool names_stand_as_they_are(const ReaderObject& o) {
    auto regular = [](const std::string& name) {
        return name.find_first_of(std::string_view("\0\t\n\f\r ()<>[]{}/%", 16)) == std::string::npos;
    };
    if (o.isName()) return regular(o.text());
    if (o.isArray()) return std::all_of(o.items().begin(), o.items().end(), names_stand_as_they_are);
    if (o.isDict() || o.isStream())
        return std::all_of(o.entries().begin(), o.entries().end(),
                           [&](const DictEntry& e) { return regular(e.key) && names_stand_as_they_are(e.value); });
    return true;
}

void run(std::string_view data) {
    if (data.empty()) return;
    const unsigned char flags = static_cast<unsigned char>(data[0]);
    const std::string path = fuzz::write_scratch_file("object.pdf", make_file(data.substr(1), flags & kVersion10));
    ReaderDocument doc;
    if (doc.open(path, std::nullopt, std::nullopt) != stamping::OpenStatus::ok) return;
    const ReaderObject object = doc.fetch(4, 0);

    std::map<int, int> numbers;
    Expected expected(doc, flags, numbers);
    stamping::SerializeOptions options;
    if (flags & kHexStrings)
        options.writeString = [](std::string_view bytes, ObjectRef, std::string& out) {
            stamping::appendPdfHexString(bytes, out);
        };
    options.dropPagesKey = flags & kDropPages;
    if (flags & kRenumber) {
        options.mapRef = [&expected](ObjectRef ref) { return expected.mapped(ref); };
        options.keepRefNumber = 4;
    }
    if (flags & kStreamLength) options.streamLength = int64_t(data.size()) * 3;
    options.inlineContentsArray = flags & kInlineContents;
    const std::string text = stamping::ObjectSerializer(doc, options).text(object);

    if (object.isNone()) {
        fuzz::check(text.empty(), "an object without PDF text was written as \"" + text + "\"");
        return;
    }
    fuzz::check(!text.empty() && text.back() == ' ', "the text does not end in a blank");
    // Names of PDF 1.0 are written with their bytes, '#' included, and read
    // back as that version reads them. A name holding a byte that no name of
    // PDF 1.0 holds comes only from an object the library read with escapes
    // (its end could not be told); it is written with escapes, which readers
    // decode whatever the version, and the text has no one reading to check.
    if (doc.namesKeepHash() && !names_stand_as_they_are(object)) return;
    const ReaderObject read = stamping::parseObjectText(doc.namesKeepHash() ? stamping::nameHashesEscaped(text) : text);
    const std::string d = fuzz::difference(expected.top(object, options.streamLength), read, "object");
    fuzz::check(d.empty(), d + " in " + text);
    if (object.isDict()) check_page_box(doc, object, text);
}

}  // namespace

FUZZ_TARGET(serializer, seeds, run)
