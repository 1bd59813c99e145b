// The reader library's own parse of a value's text, and a deep comparison of
// its objects: for checks of the adapter's quick object reading against it.
#pragma once

#include <Object.h>
#include <Parser.h>
#include <Stream.h>

#include <cstdio>
#include <cstring>
#include <string>

// The value at the start of text as the library's parser reads it (streams not allowed).
inline Object poppler_parse(const std::string& text) {
    std::string buffer = text;
    Parser parser(nullptr, new MemStream(buffer.data(), 0, Goffset(buffer.size()), Object(objNull)), false);
    return parser.getObj();
}

// Whether a and b are the same value: types, numbers bit for bit, names,
// references, array items and dictionary keys in order.
inline bool same_poppler_object(const Object& a, const Object& b) {
    if (a.getType() != b.getType()) return false;
    switch (a.getType()) {
    case objBool: return a.getBool() == b.getBool();
    case objInt: return a.getInt() == b.getInt();
    case objInt64: return a.getInt64() == b.getInt64();
    case objReal: {
        const double x = a.getReal(), y = b.getReal();
        return std::memcmp(&x, &y, sizeof x) == 0;
    }
    case objName: return std::strcmp(a.getName(), b.getName()) == 0;
    case objRef: return a.getRef() == b.getRef();
    case objArray:
        if (a.arrayGetLength() != b.arrayGetLength()) return false;
        for (int i = 0; i < a.arrayGetLength(); i++)
            if (!same_poppler_object(a.arrayGetNF(i), b.arrayGetNF(i))) return false;
        return true;
    case objDict:
        if (a.dictGetLength() != b.dictGetLength()) return false;
        for (int i = 0; i < a.dictGetLength(); i++) {
            if (std::strcmp(a.dictGetKey(i), b.dictGetKey(i)) != 0) return false;
            if (!same_poppler_object(a.dictGetValNF(i), b.dictGetValNF(i))) return false;
        }
        return true;
    case objNull: return true;
    default: return false;  // strings, streams and the rest are never read quickly
    }
}

// A short text of a value for failure messages: reals with all their digits.
inline std::string describe_poppler_object(const Object& o) {
    char number[64];
    switch (o.getType()) {
    case objBool: return o.getBool() ? "true" : "false";
    case objInt: return std::to_string(o.getInt());
    case objInt64: return std::to_string(o.getInt64()) + "L";
    case objReal: std::snprintf(number, sizeof number, "%.17g", o.getReal()); return number;
    case objName: return std::string("/") + o.getName();
    case objRef: return std::to_string(o.getRefNum()) + " " + std::to_string(o.getRefGen()) + " R";
    case objNull: return "null";
    case objArray: {
        std::string s = "[";
        for (int i = 0; i < o.arrayGetLength(); i++) s += " " + describe_poppler_object(o.arrayGetNF(i));
        return s + " ]";
    }
    case objDict: {
        std::string s = "<<";
        for (int i = 0; i < o.dictGetLength(); i++)
            s += std::string(" /") + o.dictGetKey(i) + " " + describe_poppler_object(o.dictGetValNF(i));
        return s + " >>";
    }
    default: return std::string("(") + o.getTypeName() + ")";
    }
}
