// The reader adapter's quick reading of small plain objects: whatever it
// reads from an object's text must be the value the reader library's parser
// reads from the same text. A stream's dictionary read up to "stream" must be
// the dictionary the parser reads when that keyword is "endobj" instead.
#include <cstring>

#include "fuzz/fuzz_target.h"
#include "stamping/reader/quick_object.h"
#include "stamping/reader/reader_document.h"
#include "support/poppler_objects.h"

namespace {

// The seeds cover a page dictionary ending in endobj, numbers with signs and with leading or
// trailing points, nested empty containers, an over-long real, a name escape followed by a
// comment, and a stream dictionary ending in the stream keyword.
std::vector<std::string> seeds() {
    return {"<</Parent 7 0 R /MediaBox[0 0 612.000000 792.000000] /Type /Page /Contents[5 0 R ] /Resources 3 0 R >>"
            "\nendobj\n",
            "[-0 +5 .5 5. 0.1 -.25 2147483647 1 0 R true false null /N]endobj ",
            "<< /A << /B [ [ ] << >> ] >> /C 1.000000000000000000001 >> endobj\n",
            "-123.456 endobj\n",
            "<< /A#20 (s) % c\n>> endobj\n",
            "<</Length 12 0 R /Filter/FlateDecode>>stream\r\nxyz"};
}

// Whether the project's value is the library's one as the adapter converts it.
bool sameValue(const stamping::ReaderObject& p, const Object& o) {
    using Type = stamping::ReaderObject::Type;
    // Recurses over the library object, so arrays and dictionaries match only when every member
    // matches in order.
    switch (o.getType()) {
    case objBool: return p.isBool() && p.boolValue() == o.getBool();
    case objInt: return p.isInt() && p.intValue() == o.getInt();
    case objReal: {
        const double x = p.number(), y = o.getReal();
        // Reals compare by their bits, so -0.0 and 0.0 differ, and a value must be read to exactly
        // the same double.
        return p.isReal() && std::memcmp(&x, &y, sizeof x) == 0;
    }
    case objName: return p.isName(o.getName());
    case objNull: return p.isNull();
    case objRef: return p.isRef() && p.ref().num == o.getRefNum() && p.ref().gen == o.getRefGen();
    case objArray:
        if (!p.isArray() || int(p.items().size()) != o.arrayGetLength()) return false;
        for (int i = 0; i < o.arrayGetLength(); i++)
            if (!sameValue(p.items()[size_t(i)], o.arrayGetNF(i))) return false;
        return true;
    case objDict:
        // Only a plain dictionary on the project side matches the library's dictionary; a stream
        // there does not.
        if (p.type() != Type::dictionary || int(p.entries().size()) != o.dictGetLength()) return false;
        for (int i = 0; i < o.dictGetLength(); i++) {
            const stamping::DictEntry& e = p.entries()[size_t(i)];
            if (e.key != o.dictGetKey(i) || !sameValue(e.value, o.dictGetValNF(i))) return false;
        }
        return true;
    default: return false;
    }
}

void compare(const Object& quick, const std::string& text) {
    const Object library = poppler_parse(text);
    fuzz::check(same_poppler_object(quick, library), "quick read " + describe_poppler_object(quick) +
                                                         " differs from the library's " +
                                                         describe_poppler_object(library));
}

void run(std::string_view data) {
    // The reader library is prepared before any library object is built.
    stamping::prepareReaderLibrary();
    Object quick;
    size_t keywordEnd = 0;
    const stamping::QuickRead read = stamping::readQuickObject(data, 0, nullptr, quick, &keywordEnd);
    // Read into the project's value, the text reads alike, to the same value.
    stamping::ReaderObject project;
    size_t projectEnd = 0;
    // The same text is read into the project's own value and must give the same kind of result.
    const stamping::QuickRead projectRead = stamping::readQuickObject(data, 0, project, &projectEnd);
    fuzz::check(projectRead == read, "the project's value reads otherwise than the library's");
    // A look that builds nothing reads alike and keeps a dictionary's /Length.
    stamping::QuickLook look;
    size_t lookEnd = 0;
    fuzz::check(stamping::readQuickObject(data, 0, look, &lookEnd) == read, "the look reads otherwise");
    // Only these two results carry a value. The project's value must end where the library's
    // keyword ended and must hold the same contents.
    if (read == stamping::QuickRead::parsed || read == stamping::QuickRead::streamDict) {
        fuzz::check(projectEnd == keywordEnd && sameValue(project, quick),
                    "the project's value differs from the library's " + describe_poppler_object(quick));
        const Object* length =
            quick.isDict() && quick.getDict()->hasKey("Length") ? &quick.dictLookupNF("Length") : nullptr;
        using Kind = stamping::QuickLook::Kind;
        // The look's /Length kind is derived from the library's dictionary: missing, a reference,
        // a dictionary or anything else. For a reference, its number and generation must match as
        // well.
        const Kind lengthKind = !length            ? Kind::none
                                : length->isRef()  ? Kind::reference
                                : length->isDict() ? Kind::dictionary
                                                   : Kind::other;
        fuzz::check(lookEnd == keywordEnd && look.isDict() == quick.isDict() && look.length == lengthKind &&
                        (lengthKind != Kind::reference ||
                         (look.lengthRef.num == length->getRefNum() && look.lengthRef.gen == length->getRefGen())),
                    "the look at " + describe_poppler_object(quick) + " differs");
    }
    // A whole object is checked against the library's own parse of the same text.
    if (read == stamping::QuickRead::parsed) return compare(quick, std::string(data));
    if (read != stamping::QuickRead::streamDict) return;
    const std::string_view keyword = "stream";
    // keywordEnd must lie just past "stream". For example, in "<<...>>stream\r\nxyz" it points at
    // the carriage return.
    fuzz::check(keywordEnd >= keyword.size() && keywordEnd <= data.size() &&
                    data.substr(keywordEnd - keyword.size(), keyword.size()) == keyword,
                "a stream's dictionary not ended by the keyword \"stream\"");
    // The text up to the keyword, with "stream" swapped for "endobj" and a newline added, is the
    // dictionary as a plain object, and the library must parse it to the quick value.
    std::string asObject(data.substr(0, keywordEnd));
    asObject.replace(asObject.size() - keyword.size(), keyword.size(), "endobj");
    compare(quick, asObject + "\n");
}

}  // namespace

FUZZ_TARGET(quick_object, seeds, run)
