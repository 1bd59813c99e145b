/*
 * Tests the serializer that turns reader objects back into PDF text: how reals, names and strings
 * are spelled, how references are renumbered, kept or written as null, how a page's /Contents
 * array is inlined, and how the boxes and other entries a page inherits from its tree are found
 * and appended. The round-trip tests serialise objects, write the texts into a new file with
 * buildPdf or numberedPdf, reopen that file and compare the two readings with difference, which
 * walks both objects together and names the path of the first mismatch. documentWith,
 * pageTreeDocument and OpenedFixture build and open the small inputs that most tests fetch their
 * objects from.
 */
#include "stamping/reader/serializer.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <map>

#include "stamping/reader_fixtures.h"
#include "support/conformance.h"
#include "support/made_inputs.h"

using namespace stamping;
using namespace reader_fixtures;

namespace {

// Deep comparison of two reader objects; the first difference is described.
std::string difference(const ReaderObject& a, const ReaderObject& b, const std::string& where = "") {
    // Types are compared first, so an integer never matches a real of equal value.
    if (a.type() != b.type()) return where + ": types differ";
    switch (a.type()) {
    case ReaderObject::Type::boolean: return a.boolValue() == b.boolValue() ? "" : where + ": booleans differ";
    case ReaderObject::Type::integer: return a.intValue() == b.intValue() ? "" : where + ": integers differ";
    // Reals are compared within 1e-9, since the serializer writes at most twelve decimals and
    // rounds there.
    case ReaderObject::Type::real: return std::abs(a.number() - b.number()) < 1e-9 ? "" : where + ": reals differ";
    case ReaderObject::Type::string:
    case ReaderObject::Type::name:
        return a.text() == b.text() ? "" : where + ": '" + a.text() + "' != '" + b.text() + "'";
    case ReaderObject::Type::reference: return a.ref() == b.ref() ? "" : where + ": references differ";
    case ReaderObject::Type::array:
        if (a.items().size() != b.items().size()) return where + ": array sizes differ";
        for (size_t i = 0; i < a.items().size(); ++i) {
            std::string d = difference(a.items()[i], b.items()[i], where + "[" + std::to_string(i) + "]");
            if (!d.empty()) return d;
        }
        return "";
    case ReaderObject::Type::dictionary:
    case ReaderObject::Type::stream:
        // Entries are compared in order, so the same keys in a different order count as a
        // difference. A stream is compared by its dictionary only.
        if (a.entries().size() != b.entries().size()) return where + ": dictionary sizes differ";
        for (size_t i = 0; i < a.entries().size(); ++i) {
            if (a.entries()[i].key != b.entries()[i].key) return where + ": keys differ at " + a.entries()[i].key;
            std::string d = difference(a.entries()[i].value, b.entries()[i].value, where + "/" + a.entries()[i].key);
            if (!d.empty()) return d;
        }
        return "";
    // Any other type, such as null, is equal once the types match.
    default: return "";
    }
}

// Objects 1 and 2 make an empty document; further objects follow as given.
std::string documentWith(const std::vector<std::string>& more, const std::string& trailerExtra = "") {
    // Because objects 1 and 2 come first, the first extra object gets number 3, which is the
    // number the tests fetch.
    std::vector<std::string> objects = {"<< /Type /Catalog /Pages 2 0 R >>", "<< /Type /Pages /Kids [] /Count 0 >>"};
    objects.insert(objects.end(), more.begin(), more.end());
    return buildPdf(objects, trailerExtra);
}

// A file holding the given object texts under their own numbers (gaps free).
std::string numberedPdf(const std::map<int, std::string>& objects, ObjectRef root) {
    std::string pdf = "%PDF-1.7\n";
    // The table covers numbers 0 to the highest one used. For example, objects {1, 5} give size 6,
    // and entries 0, 2, 3 and 4 are free; an empty map gives size 1, holding only entry 0.
    const int size = objects.empty() ? 1 : objects.rbegin()->first + 1;
    std::vector<size_t> offsets(size, 0);
    for (const auto& [num, text] : objects) {
        offsets[num] = pdf.size();
        pdf += std::to_string(num) + " 0 obj\n" + text + "\nendobj\n";
    }
    const size_t xref = pdf.size();
    pdf += "xref\n0 " + std::to_string(size) + "\n";
    for (int num = 0; num < size; ++num) {
        char line[32];
        // An offset of zero marks a free entry, which is unambiguous because the header always
        // comes before any object. Each entry is twenty bytes: ten digits, a space, five digits, a
        // space, the type letter, a space and a newline.
        std::snprintf(line, sizeof line, offsets[num] ? "%010zu 00000 n \n" : "%010zu 65535 f \n", offsets[num]);
        pdf += line;
    }
    // The trailer's root always refers to generation 0.
    return pdf + "trailer\n<< /Size " + std::to_string(size) + " /Root " + std::to_string(root.num) +
           " 0 R >>\nstartxref\n" + std::to_string(xref) + "\n%%EOF\n";
}

struct OpenedFixture {
    TempDir dir;
    ReaderDocument doc;
    // dir is declared before doc, so doc is destroyed first, before the folder that holds its
    // file. A failed open is recorded, and the test then goes on.
    explicit OpenedFixture(const std::string& pdf) {
        const std::string file = dir.write("fixture.pdf", pdf);
        EXPECT_EQ(doc.open(file, std::nullopt, std::nullopt), OpenStatus::ok);
    }
};

// A document whose page 1 (object 5) inherits from two levels of the tree.
// The middle node has a crop box whose last number is indirect.
std::string pageTreeDocument(const std::string& pageDict) {
    // Object 4 is the bare integer 400, used as the crop box's top. Object 6 is the resource
    // dictionary that the middle node passes down to the page.
    return buildPdf({"<< /Type /Catalog /Pages 2 0 R >>",
                     "<< /Type /Pages /Kids [3 0 R] /Count 1 /MediaBox [0 0 612 792] /Rotate 90 >>",
                     "<< /Type /Pages /Parent 2 0 R /Kids [5 0 R] /Count 1 /CropBox [10 20 300.5 4 0 R]"
                     " /Resources 6 0 R >>",
                     "400", pageDict, "<< /ProcSet [/PDF /Text] >>"});
}

}  // namespace

TEST(Serializer, RealsHaveTwelveDecimalsWithoutTrailingZeros) {
    // The cases show the rules: at most twelve decimals, trailing zeros dropped while one decimal
    // is kept, no exponent, so 1e20 is written out in full, and negative zero, values that round
    // to zero, NaN and infinities all written as 0.0.
    const struct {
        double value;
        const char* text;
    } cases[] = {
        {0.1, "0.1"},
        {5, "5.0"},
        {612, "612.0"},
        {-3, "-3.0"},
        {-0.0, "0.0"},
        {999999999999999.0, "999999999999999.0"},
        {1e15, "1000000000000000.0"},
        {0.5, "0.5"},
        {1.5e-7, "0.00000015"},
        {-0.001, "-0.001"},
        {2.0 / 3.0, "0.666666666667"},
        {-123456789.25, "-123456789.25"},
        {1e20, "100000000000000000000.0"},
        {1e-13, "0.0"},
        {-1e-13, "0.0"},
        {std::numeric_limits<double>::quiet_NaN(), "0.0"},
        {std::numeric_limits<double>::infinity(), "0.0"},
        {-std::numeric_limits<double>::infinity(), "0.0"},
    };
    for (const auto& c : cases) EXPECT_EQ(formatPdfReal(c.value), c.text) << c.value;
    // The most negative double has 309 integer digits; with the minus sign and ".0" that makes 312
    // characters.
    EXPECT_EQ(formatPdfReal(-1.7976931348623157e308).size(), 312u);  // the largest value is written whole
}

// Every byte other than a letter or a digit becomes # plus two lowercase hex digits, and a space
// follows the name. An empty name is a lone slash.
TEST(Serializer, NamesEscapeEveryByteButLettersAndDigits) {
    const struct {
        std::string name, text;
    } cases[] = {
        {"Font-Name", "/Font#2dName "},
        {"A B", "/A#20B "},
        {"Abc123", "/Abc123 "},
        {"", "/ "},
        {"#/()<>[]{}%", "/#23#2f#28#29#3c#3e#5b#5d#7b#7d#25 "},
        {"\xff\x01", "/#ff#01 "},
    };
    for (const auto& c : cases) {
        std::string out;
        appendPdfName(c.name, out);
        EXPECT_EQ(out, c.text);
    }
}

// Parentheses and backslashes are escaped and CR becomes \r, while LF and high bytes stay raw. A
// single NUL byte makes the whole string hex.
TEST(Serializer, StringsAreEscapedLiteralsOrHexWithNul) {
    const struct {
        std::string bytes, text;
    } cases[] = {
        {"plain", "(plain) "},
        {"a(b)c\\", "(a\\(b\\)c\\\\) "},
        {"x\ry\nz", "(x\\ry\nz) "},
        {"\xff\x80", "(\xff\x80) "},
        {"", "() "},
        {std::string("A\0\n", 3), "<41000a> "},
    };
    for (const auto& c : cases) {
        std::string out;
        appendPdfString(c.bytes, out);
        EXPECT_EQ(out, c.text);
    }
    // The length is the data rounded up to the next multiple of 16, always adding at least one
    // byte of padding, plus 16 more: 100 gives 112 + 16 = 128, 0 gives 16 + 16 = 32, and 16 gives
    // 32 + 16 = 48.
    EXPECT_EQ(aesEncryptedLength(100), 128);
    EXPECT_EQ(aesEncryptedLength(0), 32);
    EXPECT_EQ(aesEncryptedLength(16), 48);
}

// Every object of a hand-written file is serialised, the texts are written as
// a new file, and both the reader and qpdf must see the same objects again.
TEST(Serializer, RoundTripKeepsEveryObject) {
    // Object 3 holds escaped names and strings, deep nesting, an integer one above 2^53, which a
    // double cannot hold exactly, an integer below the 32-bit range, and unbalanced parentheses
    // inside a string. Object 4 holds raw bytes and reals such as -.5.
    const std::vector<std::string> objects = {
        "<< /Type /Catalog /Pages 2 0 R /Extra 3 0 R >>",
        "<< /Type /Pages /Kids [] /Count 0 >>",
        "<< /Font-Name /A#20B /#23sharp /x#ff /Str (a\\(b\\)c\\\\d\\r\\n\\t\\001\\377) /Hex <00ff7f41>"
        " /Nest << /Deeper << /Arr [ [ [ 1 2.5 -0.001 ] ] << >> [] ] >> >> /Big 9007199254740993"
        " /Neg -2147483649 /Real 123456.654321 /Bool [true false] /Null null /Ref 4 0 R"
        " /Paren (unbalanced \\( inside) /Empty () >>",
        "[ (binary \\200\\201\\000 bytes) 0.00000015 -.5 ]",
    };
    TempDir dir;
    ReaderDocument original;
    ASSERT_EQ(original.open(dir.write("in.pdf", buildPdf(objects)), std::nullopt, std::nullopt), OpenStatus::ok);
    const ObjectSerializer serializer(original);
    std::vector<std::string> texts;
    // The texts are rebuilt in the same order, so each object keeps its number and the references
    // between them still hold.
    for (int n = 1; n <= 4; ++n) texts.push_back(serializer.text(original.fetch(n, 0)));
    const std::string copy = dir.write("out.pdf", buildPdf(texts));
    EXPECT_NE(run("qpdf --check '" + copy + "'").find("No syntax or stream encoding errors"), std::string::npos);
    ReaderDocument reread;
    ASSERT_EQ(reread.open(copy, std::nullopt, std::nullopt), OpenStatus::ok);
    // The new file's table must be read as written, without the reader rebuilding it.
    EXPECT_FALSE(reread.xrefReconstructed());
    for (int n = 1; n <= 4; ++n) {
        EXPECT_EQ(difference(original.fetch(n, 0), reread.fetch(n, 0)), "") << "object " << n << ": " << texts[n - 1];
    }
    // qpdf agrees on the values that matter most.
    const std::string shown = run("qpdf --show-object=3 '" + copy + "'");
    EXPECT_NE(shown.find("/Font-Name /A#20B"), std::string::npos) << shown;
    EXPECT_NE(shown.find("/Big 9007199254740993"), std::string::npos) << shown;
    EXPECT_NE(shown.find("/Hex <00ff7f41>"), std::string::npos) << shown;
}

// By default references are written unchanged. An offset mapper adds to the number and keeps the
// generation, so 4 5 R becomes 104 5 R; keepRefNumber leaves references to that number alone, and
// dropPagesKey removes the top-level /Pages entry.
TEST(Serializer, RenumberingMapsReferencesUnlessKept) {
    OpenedFixture f(documentWith({"<< /A 1 0 R /B [2 0 R << /C 4 5 R >>] /Pages 2 0 R >>"}));
    const ReaderObject dict = f.doc.fetch(3, 0);

    EXPECT_EQ(ObjectSerializer(f.doc).text(dict), "<< /A 1 0 R /B [ 2 0 R << /C 4 5 R >> ] /Pages 2 0 R >> ");

    SerializeOptions shifted;
    shifted.mapRef = offsetRefMapper(100);
    EXPECT_EQ(ObjectSerializer(f.doc, shifted).text(dict),
              "<< /A 101 0 R /B [ 102 0 R << /C 104 5 R >> ] /Pages 102 0 R >> ");

    SerializeOptions keep = shifted;
    keep.keepRefNumber = 2;
    keep.dropPagesKey = true;
    EXPECT_EQ(ObjectSerializer(f.doc, keep).text(dict), "<< /A 101 0 R /B [ 2 0 R << /C 104 5 R >> ] >> ");

    SerializeOptions mapped;
    std::vector<int> asked;
    mapped.mapRef = [&](ObjectRef r) {
        asked.push_back(r.num);
        return ObjectRef{static_cast<int>(asked.size()) + 10, 0};
    };
    EXPECT_EQ(ObjectSerializer(f.doc, mapped).text(dict),
              "<< /A 11 0 R /B [ 12 0 R << /C 13 0 R >> ] /Pages 14 0 R >> ");
    // The mapper is called for each reference in the order written, including the repeated
    // reference to 2, and is not cached. Its returned generation 0 replaces the original 5.
    EXPECT_EQ(asked, (std::vector<int>{1, 2, 4, 2}));
}

// A reference the format does not allow names no object: it is written as
// null, never mapped, so that no broken "n g R" reaches the output.
TEST(Serializer, ReferencesOutsideTheFormatsRangeAreWrittenAsNull) {
    // Generations 65536 and 70000 lie above the highest one the format allows, 65535.
    OpenedFixture f(documentWith({"<< /A 6 65536 R /B [4 70000 R 1 0 R] >>"}));
    const ReaderObject dict = f.doc.fetch(3, 0);
    EXPECT_EQ(ObjectSerializer(f.doc).text(dict), "<< /A null /B [ null 1 0 R ] >> ");
    SerializeOptions mapped;
    std::vector<int> asked;
    mapped.mapRef = [&](ObjectRef r) {
        asked.push_back(r.num);
        return ObjectRef{r.num + 10, 0};
    };
    EXPECT_EQ(ObjectSerializer(f.doc, mapped).text(dict), "<< /A null /B [ null 11 0 R ] >> ");
    // Only the valid reference reaches the mapper; references with number 0, a negative number or
    // a negative generation also come out as null.
    EXPECT_EQ(asked, (std::vector<int>{1}));
    for (ObjectRef bad : {ObjectRef{0, 0}, ObjectRef{-3, 0}, ObjectRef{5, -1}})
        EXPECT_EQ(ObjectSerializer(f.doc).text(ReaderObject::makeRef(bad)), "null ");
}

TEST(Serializer, DropPagesKeyActsOnTheTopDictionaryOnly) {
    OpenedFixture f(documentWith({"<< /Pages 2 0 R /Inner << /Pages 7 >> >>"}));
    SerializeOptions options;
    options.dropPagesKey = true;
    // Only the outermost dictionary loses its /Pages entry; a nested /Pages key is written as it
    // is.
    EXPECT_EQ(ObjectSerializer(f.doc, options).text(f.doc.fetch(3, 0)), "<< /Inner << /Pages 7 >> >> ");
}

TEST(Serializer, StringWriterGetsTheBytesAndTheOwner) {
    OpenedFixture f(documentWith({"<< /S (a\\)b) /T [ <00> ] >>"}));
    SerializeOptions options;
    options.owner = ObjectRef{42, 3};
    std::vector<std::string> seen;
    options.writeString = [&](std::string_view bytes, ObjectRef owner, std::string& out) {
        seen.emplace_back(bytes);
        EXPECT_EQ(owner, (ObjectRef{42, 3}));
        out += "<enc";
        out += std::to_string(bytes.size());
        out += "> ";
    };
    // The writer gets the decoded bytes (the escaped literal gives "a)b" and the hex string gives
    // one NUL) and the owner from the options. What it appends replaces the usual string text.
    EXPECT_EQ(ObjectSerializer(f.doc, options).text(f.doc.fetch(3, 0)), "<< /S <enc3> /T [ <enc1> ] >> ");
    EXPECT_EQ(seen, (std::vector<std::string>{"a)b", std::string(1, '\0')}));
}

TEST(Serializer, StreamIsWrittenAsItsDictionaryWithTheGivenLength) {
    OpenedFixture f(documentWith({"<< /Length 4 0 R /Filter /FlateDecode >>\nstream\nabcdefgh\nendstream", "8",
                                  "<< /Filter /FlateDecode >>\nstream\nabcdefgh\nendstream"}));
    const ReaderObject stream = f.doc.fetch(3, 0);
    ASSERT_TRUE(stream.isStream());
    // Only the dictionary is written, and without a length option an indirect /Length is kept as
    // it is.
    EXPECT_EQ(ObjectSerializer(f.doc).text(stream), "<< /Length 4 0 R /Filter /FlateDecode >> ");
    SerializeOptions options;
    options.streamLength = aesEncryptedLength(100);
    EXPECT_EQ(ObjectSerializer(f.doc, options).text(stream), "<< /Length 128 /Filter /FlateDecode >> ");
    // The given length replaces an existing /Length in place and is appended at the end when the
    // dictionary has none, as object 5 shows.
    EXPECT_EQ(ObjectSerializer(f.doc, options).text(f.doc.fetch(5, 0)), "<< /Filter /FlateDecode /Length 128 >> ");
}

TEST(Serializer, PageModeInlinesOnlyThePagesOwnContentsArray) {
    OpenedFixture f(documentWith({
        "<< /Type /Page /Contents 4 0 R /Annots [ << /Contents 4 0 R >> ] /Sub << /Contents 4 0 R >> >>",
        "[ 5 0 R 6 0 R ]",
        "<< /Length 0 >>\nstream\n\nendstream",
        "<< /Length 0 >>\nstream\n\nendstream",
        "<< /Contents 5 0 R >>",
        // An array holding a dictionary that refers back to the array.
        "<< /Contents 9 0 R >>",
        "[ << /Contents 9 0 R >> ]",
    }));
    // Objects: 3 is the page, 4 is its contents array, 5 and 6 are streams, 7 refers to a stream,
    // 8 refers to array 9, and 9 is an array whose dictionary refers back to it.
    SerializeOptions page;
    page.inlineContentsArray = true;
    EXPECT_EQ(ObjectSerializer(f.doc, page).text(f.doc.fetch(3, 0)),
              "<< /Type /Page /Contents [ 5 0 R 6 0 R ] /Annots [ << /Contents 4 0 R >> ] "
              "/Sub << /Contents 4 0 R >> >> ");
    // The top-level /Contents is inlined only when it resolves to an array; object 7's points to a
    // stream, so it stays a reference.
    EXPECT_EQ(ObjectSerializer(f.doc, page).text(f.doc.fetch(7, 0)), "<< /Contents 5 0 R >> ");
    // The inlined array's inner /Contents 9 0 R stays a reference, so the self-reference is
    // written once and not followed again. The dictionary needs no /Type /Page to be inlined.
    EXPECT_EQ(ObjectSerializer(f.doc, page).text(f.doc.fetch(8, 0)), "<< /Contents [ << /Contents 9 0 R >> ] >> ");
    // Without page mode, the page's contents stay a reference.
    EXPECT_EQ(ObjectSerializer(f.doc).text(f.doc.fetch(3, 0)).find("[ 5 0 R"), std::string::npos);
}

TEST(Serializer, HasPageBoxFindsOnlyTheTopLevelKey) {
    const struct {
        const char* text;
        bool found;
    } cases[] = {
        {"3 0 obj << /Type /Page /MediaBox [ 0 0 612 792 ] >> endobj ", true},
        {"<< /A 3 0 R /MediaBox 4 0 R >>", true},
        {"<< /K <3c3e> /T (a\\)b>>) /MediaBox [] >>", true},
        {"<<\n/MediaBox[0 0 1 1]>>", true},
        {"<< /CropBox [ 0 0 1 1 ] >> ", false},
        {"<< /Resources << /MediaBox [ 0 0 1 1 ] >> >> ", false},
        {"<< /Kids [ << /MediaBox [ 0 0 1 1 ] >> ] >> ", false},
        {"<< /T (/MediaBox) >> ", false},
        {"<< /MediaBoxes [ 0 0 1 1 ] >> ", false},
        {"<< /A /MediaBox >> ", false},
        {"<< /mediabox [ 0 0 1 1 ] >> ", false},
        {"<< /A 1 >> endobj << /MediaBox [ ] >> ", false},
        {"3 0 obj << /A 1 endobj /MediaBox [ ] >> ", false},
        {"", false},
        {"<< /A (unterminated /MediaBox", false},
        {"<< /A >> /MediaBox [ ] ", false},
    };
    // /MediaBox counts only as an exact, case-sensitive key of the outermost dictionary. Matches
    // inside strings, nested dictionaries, arrays, name values, or after the dictionary or endobj
    // ends are rejected, and so are empty and unterminated texts.
    for (const auto& c : cases) EXPECT_EQ(hasPageBox(c.text), c.found) << c.text;
}

TEST(Serializer, InheritedMediaBoxComesFromTheNearestLevel) {
    const struct {
        const char* page;
        const char* box;  // null: nothing appended
    } cases[] = {
        // The middle node's crop box wins over the root's media box.
        {"<< /Type /Page /Parent 3 0 R >>", "/MediaBox [ 10 20 300.5 400 ] "},
        // The page's own crop box comes first.
        {"<< /Type /Page /Parent 3 0 R /CropBox [1 2 3.25 4] >>", "/MediaBox [ 1 2 3.25 4 ] "},
        // A page's own media box (indirect elements followed).
        {"<< /Type /Page /Parent 3 0 R /MediaBox [0 0 4 0 R 4 0 R] >>", "/MediaBox [ 0 0 400 400 ] "},
        // A box that is not four numbers is passed over.
        {"<< /Type /Page /Parent 3 0 R /CropBox [1 2 3] >>", "/MediaBox [ 10 20 300.5 400 ] "},
        // A page that is its own parent, and a page without parent or box.
        {"<< /Type /Page /Parent 5 0 R >>", nullptr},
        {"<< /Type /Page >>", nullptr},
    };
    // A fresh document is built for each case, because the page's dictionary is object 5 itself.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.page);
        OpenedFixture f(pageTreeDocument(c.page));
        std::string out = "start ";
        const bool appended = appendInheritedMediaBox(f.doc, f.doc.fetch(5, 0), out);
        EXPECT_EQ(appended, c.box != nullptr);
        EXPECT_EQ(out, std::string("start ") + (c.box ? c.box : ""));
    }
}

TEST(Serializer, ParentLoopsEndTheClimb) {
    // Page 3 -> node 4 -> node 5 -> node 4 ...: no level has a box.
    OpenedFixture f(documentWith(
        {"<< /Type /Page /Parent 4 0 R >>", "<< /Type /Pages /Parent 5 0 R >>", "<< /Type /Pages /Parent 4 0 R >>"}));
    std::string out;
    // The climb 3 → 4 → 5 → 4 stops at the repeat instead of looping, and all three helpers report
    // that nothing was found.
    EXPECT_FALSE(appendInheritedMediaBox(f.doc, f.doc.fetch(3, 0), out));
    EXPECT_FALSE(appendInheritedEntry(f.doc, f.doc.fetch(3, 0), "Rotate", ObjectSerializer(f.doc), out));
    EXPECT_EQ(out, "");
    EXPECT_TRUE(pageBox(f.doc, f.doc.fetch(3, 0)).isNone());
}

TEST(Serializer, InheritedEntriesAreCopiedWhenThePageLacksThem) {
    OpenedFixture f(pageTreeDocument("<< /Type /Page /Parent 3 0 R /Rotate 180 >>"));
    const ReaderObject page = f.doc.fetch(5, 0);
    const ObjectSerializer serializer(f.doc);
    std::string out;
    // The page has its own /Rotate, so nothing is inherited and false is returned. Resources comes
    // from the middle node with the 6 0 R resolved into its dictionary, while CropBox is copied
    // with its indirect element kept.
    EXPECT_FALSE(appendInheritedEntry(f.doc, page, "Rotate", serializer, out));
    EXPECT_TRUE(appendInheritedEntry(f.doc, page, "Resources", serializer, out));
    EXPECT_TRUE(appendInheritedEntry(f.doc, page, "CropBox", serializer, out));
    EXPECT_FALSE(appendInheritedEntry(f.doc, page, "Missing", serializer, out));
    EXPECT_EQ(out, "/Resources << /ProcSet [ /PDF /Text ] >> /CropBox [ 10 20 300.5 4 0 R ] ");

    OpenedFixture g(pageTreeDocument("<< /Type /Page /Parent 3 0 R >>"));
    out.clear();
    EXPECT_TRUE(appendInheritedEntry(g.doc, g.doc.fetch(5, 0), "Rotate", ObjectSerializer(g.doc), out));
    EXPECT_EQ(out, "/Rotate 90 ");
    // pageBox also works on a tree node, returning the middle node's own crop box.
    const ReaderObject box = pageBox(g.doc, g.doc.fetch(3, 0));
    ASSERT_TRUE(box.isArray());
    EXPECT_EQ(box.items()[2].number(), 300.5);
}

// The page text an update writes: the page serialised in page mode, with the
// inherited attributes added, appended as a new version of the page. Another
// reader must then see the same boxes and rotation as before.
TEST(Serializer, RewrittenPageKeepsItsInheritedAttributes) {
    TempDir dir;
    std::string pdf = pageTreeDocument("<< /Type /Page /Parent 3 0 R >>");
    ReaderDocument doc;
    ASSERT_EQ(doc.open(dir.write("tree.pdf", pdf), std::nullopt, std::nullopt), OpenStatus::ok);
    const std::optional<PageInfo> before = doc.page(1);
    ASSERT_TRUE(before);
    SerializeOptions options;
    options.inlineContentsArray = true;
    const ObjectSerializer serializer(doc, options);
    const ReaderObject page = doc.fetch(5, 0);
    std::string text = serializer.text(page);
    ASSERT_FALSE(hasPageBox(text));
    // The three bytes removed are the closing ">> ", so the inherited entries go inside the
    // dictionary.
    text.erase(text.size() - 3);  // the closing ">> "
    ASSERT_TRUE(appendInheritedMediaBox(doc, page, text));
    for (const char* key : {"Rotate", "Resources"}) appendInheritedEntry(doc, page, key, serializer, text);
    text += ">> ";
    ASSERT_TRUE(hasPageBox(text));
    // The update re-parents the page into a new tree without inherited values.
    const size_t parent = text.find("/Parent 3 0 R");
    ASSERT_NE(parent, std::string::npos);
    // Both strings are thirteen bytes long.
    text.replace(parent, 13, "/Parent 7 0 R");
    const size_t xref = pdf.rfind("startxref\n");
    // The text after "startxref\n" (ten bytes) up to the line end is the old table's offset, which
    // the update's /Prev points to.
    const std::string prev = pdf.substr(xref + 10, pdf.find('\n', xref + 10) - xref - 10);
    const size_t pageAt = pdf.size();
    pdf += "5 0 obj " + text + "endobj\n";
    const size_t treeAt = pdf.size();
    pdf += "7 0 obj << /Type /Pages /Kids [ 5 0 R ] /Count 1 >> endobj\n";
    const size_t catalogAt = pdf.size();
    pdf += "1 0 obj << /Type /Catalog /Pages 7 0 R >> endobj\n";
    const size_t updateXref = pdf.size();
    char entries[200];
    // Three one-entry subsections give the new offsets of the catalog, page and tree; /Size 8
    // covers objects 0 to 7.
    std::snprintf(entries, sizeof entries, "xref\n1 1\n%010zu 00000 n \n5 1\n%010zu 00000 n \n7 1\n%010zu 00000 n \n",
                  catalogAt, pageAt, treeAt);
    pdf += std::string(entries) + "trailer << /Size 8 /Root 1 0 R /Prev " + prev + " >>\nstartxref\n" +
           std::to_string(updateXref) + "\n%%EOF\n";
    const std::string updated = dir.write("updated.pdf", pdf);
    EXPECT_NE(run("qpdf --check '" + updated + "'").find("No syntax or stream encoding errors"), std::string::npos);
    const std::string pages = run("mutool pages '" + updated + "'");
    // The root's Rotate 90 and the middle node's crop box reach the page only through what was
    // appended.
    EXPECT_NE(pages.find(R"(<MediaBox l="10" b="20" r="300.5" t="400" />)"), std::string::npos) << pages;
    EXPECT_NE(pages.find(R"(<Rotate v="90" />)"), std::string::npos) << pages;
    ReaderDocument after;
    ASSERT_EQ(after.open(updated, std::nullopt, std::nullopt), OpenStatus::ok);
    EXPECT_EQ(after.page(1)->rotation, before->rotation);
    EXPECT_EQ(after.page(1)->cropBox.width(), before->cropBox.width());
    EXPECT_TRUE(after.pageResources(1).find("ProcSet"));
}

// Every object of a file (encrypted ones decrypted) is serialised and read
// back from a plain file: the reader must see the same values.
void expectEveryObjectReadsBackTheSame(const CorpusEntry& e) {
    SCOPED_TRACE(e.file);
    const std::optional<std::string> password =
        e.password.empty() ? std::nullopt : std::optional<std::string>(e.password);
    ReaderDocument doc;
    ASSERT_EQ(doc.open(input_path(e), password, password), OpenStatus::ok);
    const ObjectSerializer serializer(doc);
    std::map<int, std::string> texts;
    std::map<int, ReaderObject> originals;
    bool skipped = false;
    for (int num = 1; num <= doc.highestObjectNumber(); ++num) {
        const XrefEntry entry = doc.xrefEntry(num);
        if (entry.type == XrefEntryType::free) continue;
        // For a compressed entry the generation is taken as 0 and its gen field is not used.
        const int gen = entry.type == XrefEntryType::compressed ? 0 : entry.gen;
        // The plain file writes generation 0 only; references to others then point nowhere.
        if (gen != 0) {
            skipped = true;
            continue;
        }
        const ReaderObject object = doc.fetch(num, gen);
        if (object.isNone()) continue;
        if (object.isStream()) {
            EXPECT_TRUE(doc.streamData(num, gen)) << num;
        }
        texts[num] = serializer.text(object);
        // The copy writes a stream's dictionary text without data, so it reads back as a plain
        // dictionary, and the stream is compared through one made from its entries.
        originals[num] = object.isStream() ? ReaderObject::makeDict(object.entries()) : object;
    }
    // In the corpus's hybrid-xref.pdf the cross-reference stream's own entry points
    // at object 1, so fetching it makes Poppler rebuild the table; the reader must say so.
    EXPECT_EQ(doc.xrefReconstructed(), e.damaged || (!e.made && e.file == "hybrid-xref.pdf"));
    TempDir dir;
    ReaderDocument reread;
    ASSERT_EQ(reread.open(dir.write("copy.pdf", numberedPdf(texts, doc.catalogRef())), std::nullopt, std::nullopt),
              OpenStatus::ok);
    // When generations were skipped, references to them point to missing objects, so an untouched
    // table is required only when nothing was skipped.
    if (!skipped) {
        EXPECT_FALSE(reread.xrefReconstructed());
    }
    // Each object is fetched from the copy under its own number at generation 0.
    for (const auto& [num, object] : originals) {
        EXPECT_EQ(difference(object, reread.fetch(num, 0)), "")
            << "object " << num << ": " << texts[num].substr(0, 300);
    }
}

TEST(Serializer, EveryObjectOfTheMadeInputsReadsBackTheSame) {
    for (const CorpusEntry& e : made_inputs()) expectEveryObjectReadsBackTheSame(e);
}

TEST(SerializerCorpus, EveryCorpusObjectReadsBackTheSame) {
    SKIP_WITHOUT_CORPUS();
    // Each manifest entry goes through the same serialise, write and reread checks as the built
    // inputs.
    for (const CorpusEntry& e : read_corpus_manifest()) expectEveryObjectReadsBackTheSame(e);
}
