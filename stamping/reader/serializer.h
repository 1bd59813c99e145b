// Writes objects read from an existing PDF back out as PDF text, and the small
// text operations on page dictionaries that the update and the copier share.
//
// Every element written ends with one blank. Texts grow in std::string, so no
// element is ever cut, however long.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "stamping/reader/reader_document.h"
#include "stamping/reader/reader_object.h"

namespace stamping {

// Gives the output reference for an input reference (renumbering).
using RefMapper = std::function<ObjectRef(ObjectRef)>;
// Appends the PDF token for a string that belongs to the object `owner`
// (an encrypting writer encrypts it with that object's key).
using StringWriter = std::function<void(std::string_view bytes, ObjectRef owner, std::string& out)>;

struct SerializeOptions {
    // Empty: every reference is written as it is.
    RefMapper mapRef;
    // With mapRef: references to this object number stay as they are (0: none).
    int keepRefNumber = 0;
    // Page mode: a /Contents entry of the top dictionary that refers to an array
    // is written as that array, so that new streams can be added to it.
    bool inlineContentsArray = false;
    // The top dictionary's /Pages entry is left out.
    bool dropPagesKey = false;
    // For a stream: its /Length is written as this value (added when missing).
    std::optional<int64_t> streamLength;
    // Empty: strings are written as plain escaped literals (appendPdfString).
    StringWriter writeString;
    // The object the text belongs to, handed to writeString.
    ObjectRef owner;
};

class ObjectSerializer {
public:
    explicit ObjectSerializer(const ReaderDocument& doc, SerializeOptions options = {});

    // Appends the object's text: a stream as its dictionary only.
    void append(const ReaderObject& object, std::string& out) const;
    std::string text(const ReaderObject& object) const;
    // Appends one entry of a top dictionary ("/Key value ") as append writes it.
    void appendEntry(const DictEntry& entry, std::string& out) const;

private:
    void appendValue(const ReaderObject& object, std::string& out) const;
    void appendDict(const ReaderObject& dict, bool top, std::string& out) const;
    void appendTopEntry(const DictEntry& entry, bool isStream, std::string& out) const;
    void appendRef(ObjectRef ref, std::string& out) const;
    void appendName(std::string_view name, std::string& out) const;

    const ReaderDocument& doc_;
    SerializeOptions options_;
};

// "/" and the name with every byte other than an ASCII letter or digit written
// as "#" and two lower-case hex digits, then a blank.
void appendPdfName(std::string_view name, std::string& out);
// A literal "(...)" with backslash, parentheses and CR escaped; a string
// holding a NUL byte as lower-case hex "<...>". Then a blank.
void appendPdfString(std::string_view bytes, std::string& out);
void appendPdfHexString(std::string_view bytes, std::string& out);
// Twelve decimals, trailing zeros removed but one digit kept after the point
// (5.0, 0.5, -0.001); a value that is not finite is written as 0.0.
std::string formatPdfReal(double value);
// Size of n bytes encrypted with AES: the IV and the padded data.
int64_t aesEncryptedLength(int64_t n);
// Renumbering that adds an offset to every object number.
RefMapper offsetRefMapper(int offset);

// Whether the top dictionary of an object text has a /MediaBox entry. The scan
// follows PDF tokens, so a /MediaBox in a nested dictionary or in a string does
// not count; it stops at "endobj".
bool hasPageBox(std::string_view text);
// The dictionary's /CropBox, else its /MediaBox (references followed); none
// when it has neither as an array.
ReaderObject pageBox(const ReaderDocument& doc, const ReaderObject& dict);
// Appends "/MediaBox [ x1 y1 x2 y2 ] " from the nearest level of the page tree
// (the page itself first) that has a usable crop or media box, the crop box
// taking precedence. Returns false, appending nothing, when no level has one.
bool appendInheritedMediaBox(const ReaderDocument& doc, const ReaderObject& pageDict, std::string& out);
// For an inheritable key (/Resources, /CropBox, /Rotate) that the page does not
// hold itself: appends "/Key value " with the nearest ancestor's value
// (followed). Returns false when the page holds the key or no ancestor does.
bool appendInheritedEntry(const ReaderDocument& doc, const ReaderObject& pageDict, std::string_view key,
                          const ObjectSerializer& serializer, std::string& out);

}  // namespace stamping
