// The adapter's quick reading of small plain objects, checked against the
// reader library's parser: for every text it either declines or gives the
// very value the library gives, reals bit for bit.
#include "stamping/reader/quick_object.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <cstring>
#include <random>

#include "stamping/reader/reader_document.h"
#include "stamping/reader/reader_document_testing.h"
#include "stamping/reader_fixtures.h"
#include "support/conformance.h"
#include "support/made_inputs.h"
#include "support/poppler_objects.h"

using namespace stamping;
using namespace reader_fixtures;

namespace {

// The quick reading of a value followed by "endobj", without a file.
QuickRead quickRead(const std::string& text, Object& out) {
    // The quick reader is given the value with "endobj" after it, because a value that is not
    // closed off reads as cut rather than parsed; an empty text thus becomes "\nendobj\n", which
    // the cases below expect to be declined.
    return readQuickObject(text + "\nendobj\n", 0, nullptr, out);
}

// Types must match first. Reals are then compared by their bytes. Every other value is compared
// through all of its accessors, whatever its type, and arrays and dictionaries are compared
// recursively, item by item and entry by entry.
bool sameReaderObject(const ReaderObject& a, const ReaderObject& b) {
    if (a.type() != b.type()) return false;
    if (a.isReal()) {
        // Comparing with == would treat 0.0 and -0.0 as equal. memcmp tells them apart, so a quick
        // "-0.0" must keep its sign bit exactly as the library does.
        const double x = a.number(), y = b.number();
        return std::memcmp(&x, &y, sizeof x) == 0;
    }
    // Each scalar accessor is called for every type, so a mismatch in any field counts, not only
    // in the field the type uses.
    if (a.boolValue() != b.boolValue() || a.intValue() != b.intValue() || a.text() != b.text() || a.ref() != b.ref())
        return false;
    // The sizes are checked before the loops, so the indexes into b below stay in range.
    if (a.items().size() != b.items().size() || a.entries().size() != b.entries().size()) return false;
    for (size_t i = 0; i < a.items().size(); i++)
        if (!sameReaderObject(a.items()[i], b.items()[i])) return false;
    for (size_t i = 0; i < a.entries().size(); i++) {
        // Entries are compared by position, so the same keys in another order count as different;
        // "<< /Z 1 /A 2 /M 3 >>" checks that the quick reading keeps the file's key order.
        if (a.entries()[i].key != b.entries()[i].key) return false;
        if (!sameReaderObject(a.entries()[i].value, b.entries()[i].value)) return false;
    }
    return true;
}

// Checks that the quick reading of text parses (or declines, as expected)
// and then agrees with the library.
void expectQuickAsLibrary(const std::string& text, bool parsed) {
    SCOPED_TRACE("text: " + text);
    prepareReaderLibrary();
    Object quick;
    const QuickRead read = quickRead(text, quick);
    // The verdict must be parsed exactly when the case expects it; a declined or cut text only has
    // to agree with the other readings' verdicts below.
    EXPECT_EQ(read == QuickRead::parsed, parsed);
    // Read into the project's value, the text reads alike and gives what the
    // adapter makes of the library's value.
    ReaderObject project;
    // All three targets must give the same QuickRead for a text. This way, whether a text is
    // taken, declined or cut never depends on what is being built.
    EXPECT_EQ(readQuickObject(text + "\nendobj\n", 0, project), read);
    // A look that builds nothing reads alike and keeps a dictionary's /Length.
    QuickLook look;
    EXPECT_EQ(readQuickObject(text + "\nendobj\n", 0, look), read);
    // With no parsed value there is nothing to compare against the library, so the checks stop
    // here.
    if (read != QuickRead::parsed) return;
    EXPECT_EQ(look.isDict(), project.isDict());
    const ReaderObject* length = project.isDict() ? project.find("Length") : nullptr;
    // A non-dictionary or a dictionary without /Length gives none. For example, "<< /Length 12 0 R
    // /Filter /FlateDecode >>" gives reference with lengthRef 12 0, "<< /Length << >> >>" gives
    // dictionary, and "<< /Length 1402 >>" gives other.
    EXPECT_EQ(look.length, !length            ? QuickLook::Kind::none
                           : length->isRef()  ? QuickLook::Kind::reference
                           : length->isDict() ? QuickLook::Kind::dictionary
                                              : QuickLook::Kind::other);
    if (length && length->isRef()) {
        EXPECT_EQ(look.lengthRef, length->ref());
    }
    // Two separate agreements are checked: the poppler Object against poppler's own parse, and the
    // project's value against parseObjectText.
    const Object library = poppler_parse(text);
    EXPECT_TRUE(same_poppler_object(quick, library))
        << "quick: " << describe_poppler_object(quick) << "\nlibrary: " << describe_poppler_object(library);
    EXPECT_TRUE(sameReaderObject(project, parseObjectText(text)));
}

// Parsed cases must match the library exactly, while every declined case must be left to it. The
// examples include signed and leading-zero integers, reals with a missing whole or fractional
// part, and nesting.
TEST(QuickObject, ReadsPlainValuesAsTheLibraryDoes) {
    const struct {
        const char* text;
        bool parsed;
    } cases[] = {
        {"<</Parent 7 0 R /MediaBox[0 0 612.000000 792.000000] /Type /Page /Contents[5 0 R ] /Resources 3 0 R >>",
         true},
        {"<</Type/Pages/Kids[1 0 R 2 0 R]/Count 2>>", true},
        {"<< /A << /B [ 1 [ 2 [ 3 ] ] << >> ] >> /C [] /D <<>> >>", true},
        {"\r\n\t\f<<\r/A\n1\t/B\f[true false null]>>", true},
        {"[-0 +5 .5 5. 0.1 612.000000 -.25 +.75 -3.14159 000123 2147483647 -2147483647 -0.0 0.]", true},
        {"[0 1 2 R 3]", true},
        {"[1 0 R 2 0 R 3 65535 R]", true},
        {"12 0 R", true},
        {"42", true},
        {"-7", true},
        {"3.5", true},
        {"/Name", true},
        {"/a.b-c_d*1", true},
        {"true", true},
        {"null", true},
        {"<< /Z 1 /A 2 /M 3 >>", true},
        {"<< /Length 12 0 R /Filter /FlateDecode >>", true},
        {"<< /Filter [/A85 /Fl] /Length 1402 >>", true},
        {"<< /A << /Length 5 0 R >> /B [<< /Length 6 >>] >>", true},
        {"<< /Length << >> >>", true},
        // Integers beyond an int become other types in the library.
        {"2147483648", false},
        {"-2147483648", false},
        {"99999999999", false},
        // The library's lexer reads no exponent, nor signs in odd places.
        {"1e5", false},
        {"1.2.3", false},
        {"--5", false},
        {"5-", false},
        {"1.5-2", false},
        {"+", false},
        {".", false},
        {"-", false},
        // Names with escapes or bytes beyond ASCII, and empty names.
        {"/A#20B", false},
        {"/caf\xe9", false},
        {"<< / 1 >>", false},
        {"/trailing#", false},
        // Strings, comments, streams and other syntax.
        {"(string)", false},
        {"<414243>", false},
        {"<< /A 1 % comment\n >>", false},
        {"<< /Length 3 >>\nstream\nabc\nendstream", false},
        {"{ 1 }", false},
        {"<< /A 1 /A 2 >>", false},
        {"<< /A >>", false},
        {"<< 1 2 >>", false},
        {"[1 2", false},
        {"<< /A 1", false},
        {"0 0 R", false},
        {"5 -1 R", false},
        {"+5 0 R", false},
        {"R", false},
        {"true1", false},
        {"obj", false},
        {"\x01\x02", false},
        {"", false},
        {"1 2", false},
    };
    // Each case runs through all three quick targets and both library comparisons.
    for (const auto& c : cases) expectQuickAsLibrary(c.text, c.parsed);
}

// A text that reads whole is cut wherever it ends early: a longer read
// settles it, rather than the library's parser.
TEST(QuickObject, TextsEndingEarlyAreCut) {
    // "<< /A 1 /B 2 0 R /C [0 1 /R] >>" puts a name /R after two integers, so a cut that falls
    // inside it must not be taken for a reference.
    const char* const texts[] = {
        "<</Parent 7 0 R /MediaBox[0 0 612.000000 792.000000] /Type /Page /Contents[5 0 R ] /Resources 3 0 R >>",
        "[1 2 3 0 R 4 5.5 6 -7 8 0 R]",
        "<< /A 1 /B 2 0 R /C [0 1 /R] >>",
        "5 0 R",
        "12",
        "<< /Length 5 >>"};
    for (const std::string text : texts) {
        // The trailing blank closes the keyword, so the whole text is known to end there.
        const std::string whole = text + " endobj ";
        Object object;
        // The whole text must parse first; otherwise the prefixes below would say nothing about
        // cutting.
        ASSERT_EQ(readQuickObject(whole, 0, nullptr, object), QuickRead::parsed) << text;
        // n runs up to size minus 2, so every prefix is tried except the whole text. For "12
        // endobj " that is "" through "12 endobj". The test expects even "12 endobj" to be cut,
        // because nothing after the keyword yet shows that it ends there. The empty prefix is also
        // expected to be cut, unlike "" followed by endobj, which is declined.
        for (size_t n = 0; n + 1 < whole.size(); n++) {
            SCOPED_TRACE(whole.substr(0, n));
            Object quick;
            ReaderObject project;
            // The view ends at n while whole's later bytes still follow it in memory, so the
            // reader must stop at the view's size rather than at the string's end.
            EXPECT_EQ(readQuickObject(std::string_view(whole).substr(0, n), 0, nullptr, quick), QuickRead::cut);
            EXPECT_EQ(readQuickObject(std::string_view(whole).substr(0, n), 0, project), QuickRead::cut);
        }
    }
}

// body is the offset just past the "obj" keyword. In "12 0 obj <<" that is 8. In "\r\n 7 3\tobj\n"
// three leading blanks, "7 3", a tab and "obj" give 10. The header is rejected when a blank or
// delimiter does not follow "obj", when the number or generation differs from the one asked for,
// or when there is a sign, "-0", a real, a comment or a NUL byte. Leading zeros are accepted.
TEST(QuickObject, ReadsPlainObjectHeaders) {
    const struct {
        std::string text;
        int num, gen;
        bool read;
        size_t body;
    } cases[] = {
        {"12 0 obj <<", 12, 0, true, 8},        {"12 0 obj<<", 12, 0, true, 8},
        {"\r\n 7 3\tobj\n", 7, 3, true, 10},    {"012 00 obj ", 12, 0, true, 10},
        {"12 0 obj", 12, 0, false, 0},          {"12 0 objx ", 12, 0, false, 0},
        {"12 0 obj#", 12, 0, false, 0},         {"12 1 obj ", 12, 0, false, 0},
        {"13 0 obj ", 12, 0, false, 0},         {"+12 0 obj ", 12, 0, false, 0},
        {"12 -0 obj ", 12, 0, false, 0},        {"12.0 0 obj ", 12, 0, false, 0},
        {"12 0 % note\nobj ", 12, 0, false, 0}, {std::string("12\0 0 obj ", 10), 12, 0, false, 0},
        {"12 0 R ", 12, 0, false, 0},           {"", 12, 0, false, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        size_t body = 0;
        // body is compared only when the header is read, since a rejected header leaves it
        // unspecified here.
        EXPECT_EQ(readQuickHeader(c.text, c.num, c.gen, body), c.read);
        if (c.read) {
            EXPECT_EQ(body, c.body);
        }
    }
}

// Twenty nested arrays are read quickly and forty are declined, which places the quick reader's
// depth limit between those two depths.
TEST(QuickObject, DeclinesDeepNesting) {
    expectQuickAsLibrary(std::string(20, '[') + std::string(20, ']'), true);
    expectQuickAsLibrary(std::string(40, '[') + std::string(40, ']'), false);
}

// A number of the forms read quickly: digits before and after a point, either may be missing.
std::string randomNumber(std::mt19937& random) {
    // Each digit is drawn uniformly from 0 to 9; leading zeros are allowed, as in "000123".
    auto digits = [&random](int count) {
        std::string s;
        for (int i = 0; i < count; i++) s += char('0' + random() % 10);
        return s;
    };
    // The empty sign appears twice, so half of the numbers are unsigned and a quarter each carry -
    // or +.
    static const char* const signs[] = {"", "", "-", "+"};
    std::string text = signs[random() % 4];
    // whole gives 1 to 11 integer digits, so some integer parts pass INT_MAX and must be declined.
    // fraction gives 1 to 25 digits after a bare point, or 0 to 24 after integer digits, which
    // allows forms like "5.".
    const int whole = int(random() % 11), fraction = int(random() % 25);
    // The four forms are digits alone, digits and a point, a point and digits, and digits on both
    // sides.
    switch (random() % 4) {
    case 0: return text + digits(whole + 1);
    case 1: return text + digits(whole + 1) + ".";
    case 2: return text + "." + digits(fraction + 1);
    default: return text + digits(whole + 1) + "." + digits(fraction);
    }
}

TEST(QuickObject, ReadsRealsBitForBitAsTheLibrary) {
    // These cases cover values that round when read as a double, more digits than a double holds,
    // a value below 1e-29, and both spellings of negative zero, each of which must match the
    // library bit for bit.
    const char* const fixed[] = {"0.1",
                                 "0.3",
                                 "0.7",
                                 "612.000000",
                                 "792.0",
                                 "1.7976931348623157",
                                 "-0.0",
                                 "-.0",
                                 "123.456789012345678901234567890",
                                 "2147483647.99999999999999999",
                                 "0.000000000000000000000000000001",
                                 "1.00000000000000000000000000000000000000001"};
    for (const char* text : fixed) expectQuickAsLibrary(text, true);
    // The fixed seed makes every run draw the same 20000 numbers, so a failure can be reproduced.
    std::mt19937 random(20261213);
    std::string array = "[";
    for (int i = 0; i < 20000; i++) {
        const std::string number = randomNumber(random);
        Object quick;
        // A declined number is checked, rather than skipped, so that the quick reader cannot pass
        // by simply declining hard reals.
        if (quickRead(number, quick) != QuickRead::parsed) {
            // Only numbers whose integer part goes beyond an int are left to the library.
            const size_t digits = number.find_first_of("0123456789.");
            EXPECT_GT(std::stoll("0" + number.substr(digits, number.find('.') - digits)), INT_MAX) << number;
            continue;
        }
        const Object library = poppler_parse(number);
        // ASSERT stops the loop at the first disagreement instead of reporting thousands.
        ASSERT_TRUE(same_poppler_object(quick, library)) << number << ": quick " << describe_poppler_object(quick)
                                                         << ", library " << describe_poppler_object(library);
    }
}

// A file whose object 4 is `object` (the header included) with a table entry
// of generation gen; objects 1 to 3 are a catalog, a page tree and a page.
// A file whose object 4 is `object` (its table entry of generation gen) and
// whose object 5 holds `five`.
std::string fileWithObject(const std::string& object, int gen, const std::string& five = "null") {
    // Object 4 is given whole, with its header, so cases can misspell the header or name another
    // object.
    const std::string objects[] = {"1 0 obj\n<< /Type /Catalog /Pages 2 0 R >>\nendobj\n",
                                   "2 0 obj\n<< /Type /Pages /Kids [3 0 R] /Count 1 >>\nendobj\n",
                                   "3 0 obj\n<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] >>\nendobj\n",
                                   object + "\n", "5 0 obj\n" + five + "\nendobj\n"};
    std::string pdf = "%PDF-1.4\n";
    // The table lists 6 entries; entry 0 is the usual free head, with generation 65535.
    std::string table = "xref\n0 6\n0000000000 65535 f \n";
    for (size_t i = 0; i < std::size(objects); i++) {
        char line[32];
        // Each line is 20 bytes: a 10-digit offset, a 5-digit generation, "n", a blank and a line
        // feed. The offset is taken before the object is appended, so it points at that object's
        // first byte. Only index 3, object 4, gets gen.
        std::snprintf(line, sizeof line, "%010zu %05d n \n", pdf.size(), i == 3 ? gen : 0);
        table += line;
        pdf += objects[i];
    }
    // startxref gives the offset of the "xref" keyword.
    const size_t xref = pdf.size();
    return pdf + table + "trailer\n<< /Size 6 /Root 1 0 R >>\nstartxref\n" + std::to_string(xref) + "\n%%EOF\n";
}

// Turns the quick reading back on when a test ends.
class QuickReadingSwitch {
public:
    // Restoring in the destructor keeps quick reading on for later tests even when an ASSERT
    // leaves the scope early.
    ~QuickReadingSwitch() { setQuickObjectReading(true); }
    void set(bool on) { setQuickObjectReading(on); }
};

// quickReads counts only the reads done by fetch. The data fields are optionals, so a fetch
// without stream data equals only another fetch without it.
struct Fetched {
    ReaderObject object;
    size_t quickReads = 0;
    std::optional<std::string> data, rawData;
};

// An object fetched from a file, with how many objects that fetch read
// quickly, and a stream's data.
Fetched fetchFrom(const std::string& path, ObjectRef ref, bool quick) {
    QuickReadingSwitch reading;
    reading.set(quick);
    ReaderDocument doc;
    Fetched fetched;
    // When opening fails, the default value is returned, with no object and no quick reads.
    if (doc.open(path, std::nullopt, std::nullopt) != OpenStatus::ok) return fetched;
    // Reads done while opening are subtracted out, so only this fetch is counted; reads made by
    // the stream calls below fall outside the count too.
    const size_t before = quickObjectReads(doc);
    fetched.object = doc.fetch(ref);
    fetched.quickReads = quickObjectReads(doc) - before;
    fetched.data = doc.streamData(ref.num, ref.gen);
    fetched.rawData = doc.rawStreamData(ref.num, ref.gen);
    return fetched;
}

TEST(QuickObject, FetchesFromFilesAsTheLibrary) {
    const std::string page = "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612.5 792] /Resources 3 0 R >>";
    std::string midSized = "<< /Widths [";
    // The 200 integers make a dictionary longer than the first short read yet within the longest.
    // The 1500 copies of " 1.5" in large exceed the longest read.
    for (int i = 0; i < 200; i++) midSized += " " + std::to_string(i * 7 % 1000);
    midSized += " ] >>";
    std::string large = "[";
    for (int i = 0; i < 1500; i++) large += " 1.5";
    large += " ]";
    const std::string stream = "4 0 obj\n<< /Length 3 /Filter /FlateDecode >>\nstream";
    const struct {
        const char* name;
        std::string object;
        int entryGen;
        int fetchGen;
        size_t quickReads;
        // Object 5 defaults to null, and cases with an indirect /Length fill it.
        std::string five = "null";
    } cases[] = {
        {"a page dictionary", "4 0 obj\n" + page + "\nendobj", 0, 0, 1},
        {"endobj right after the value", "4 0 obj" + page + "endobj", 0, 0, 1},
        {"a non-zero generation", "4 3 obj\n[1 2 3]\nendobj", 3, 3, 1},
        {"an object past the first short read", "4 0 obj\n" + midSized + "\nendobj", 0, 0, 1},
        {"an object past the longest read", "4 0 obj\n" + large + "\nendobj", 0, 0, 0},
        {"no endobj", "4 0 obj\n" + page + "\n", 0, 0, 0},
        {"a string", "4 0 obj\n<< /T (title) >>\nendobj", 0, 0, 0},
        {"a number glued to endobj", "4 0 obj\n42endobj", 0, 0, 0},
        {"a misspelt header", "4 0 obk\n" + page + "\nendobj", 0, 0, 0},
        {"another object's header", "5 0 obj\n" + page + "\nendobj", 0, 0, 0},
        {"a header of another generation", "4 1 obj\n" + page + "\nendobj", 0, 0, 0},
        {"garbage", "\x01\x02\x03 garbage", 0, 0, 0},
        // Streams: the dictionary and the data are read quickly only where
        // the library would take both as they stand.
        {"a stream", stream + "\nabc\nendstream\nendobj", 0, 0, 1},
        {"a stream after CR LF", stream + "\r\nabc\r\nendstream\r\nendobj", 0, 0, 1},
        {"a stream after a CR alone", stream + "\rabc endstream endobj", 0, 0, 1},
        {"a stream ended by a delimiter", stream + "\nabc\nendstream%\nendobj", 0, 0, 1},
        {"a stream at the end of the file", stream + "\nabc\nendstream", 0, 0, 1},
        {"an indirect /Length", "4 0 obj\n<< /Length 5 0 R >>\nstream\nabc\nendstream\nendobj", 0, 0, 2, "3"},
        // The /Length object alone is read quickly.
        {"an indirect /Length that is no integer", "4 0 obj\n<< /Length 5 0 R >>\nstream\nabc\nendstream\nendobj", 0, 0,
         1, "3.0"},
        {"a /Length too short", "4 0 obj\n<< /Length 2 >>\nstream\nabc\nendstream\nendobj", 0, 0, 0},
        {"a /Length too long", "4 0 obj\n<< /Length 9 >>\nstream\nabc\nendstream\nendobj", 0, 0, 0},
        {"a negative /Length", "4 0 obj\n<< /Length -1 >>\nstream\nabc\nendstream\nendobj", 0, 0, 0},
        // The library reads such a stream up to the end of the file.
        {"a /Length far beyond the file", "4 0 obj\n<< /Length 99999999999 >>\nstream\nabc\nendstream\nendobj", 0, 0,
         0},
        {"a /Length of the largest int", "4 0 obj\n<< /Length 2147483647 >>\nstream\nabc\nendstream\nendobj", 0, 0, 0},
        {"an indirect /Length far beyond the file", "4 0 obj\n<< /Length 5 0 R >>\nstream\nabc\nendstream\nendobj", 0,
         0, 0, "99999999999"},
        {"no /Length", "4 0 obj\n<< /L 3 >>\nstream\nabc\nendstream\nendobj", 0, 0, 0},
        {"blanks before the line end", stream + "  \nabc\nendstream\nendobj", 0, 0, 0},
        {"a blank and no line end", stream + " abc\nendstream\nendobj", 0, 0, 0},
        {"a /Length of 0", "4 0 obj\n<< /Length 0 >>\nstream\n\nendstream\nendobj", 0, 0, 1},
        {"data holding the keyword", "4 0 obj\n<< /Length 13 >>\nstream\na endstream b\nendstream\nendobj", 0, 0, 1},
        {"a /Length that ends at the keyword inside the data",
         "4 0 obj\n<< /Length 1 >>\nstream\na endstream b\nendstream\nendobj", 0, 0, 1},
        {"a byte 0 before endstream", stream + "\nabc" + '\0' + "endstream\nendobj", 0, 0, 1},
        {"an indirect /Length to the stream itself", "4 0 obj\n<< /Length 4 0 R >>\nstream\nabc\nendstream\nendobj", 0,
         0, 0},
        {"an indirect /Length of another generation", "4 0 obj\n<< /Length 5 1 R >>\nstream\nabc\nendstream\nendobj", 0,
         0, 0, "3"},
        {"endstream glued to endobj", stream + "\nabc\nendstreamendobj", 0, 0, 0},
        {"a comment before endstream", stream + "\nabc\n% note\nendstream\nendobj", 0, 0, 0},
        {"a stream that is no dictionary's", "4 0 obj\n[1]\nstream\nabc\nendstream\nendobj", 0, 0, 0},
    };
    // Every case writes to the same path, overwriting the previous file.
    TempDir dir;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string path = dir.write("object.pdf", fileWithObject(c.object, c.entryGen, c.five));
        // The same object is fetched twice, with quick reading off and on. The library run must
        // count no quick reads, and the value, decoded data and raw data must agree.
        const Fetched library = fetchFrom(path, ObjectRef{4, c.fetchGen}, false);
        const Fetched quick = fetchFrom(path, ObjectRef{4, c.fetchGen}, true);
        EXPECT_EQ(library.quickReads, 0u);
        EXPECT_EQ(quick.quickReads, c.quickReads);
        EXPECT_TRUE(sameReaderObject(quick.object, library.object));
        EXPECT_EQ(quick.data, library.data);
        EXPECT_EQ(quick.rawData, library.rawData);
        // The object must not be None, so a case read quickly cannot pass merely because both
        // fetches failed alike.
        if (c.quickReads > 0) {
            EXPECT_FALSE(quick.object.isNone());
        }
    }
}

// A file whose objects 4 and 5 lie in object stream 6 (indexes 0 and 1, or
// as `indexes` gives them), listed by a cross-reference stream: the stream's
// dictionary entries beyond /Type, /Length and /N come from `extra`, its data
// from `data` (compressed when `flate`).
std::string fileWithObjectStream(const std::string& extra, const std::string& data, bool flate, int count = 2,
                                 std::pair<int, int> indexes = {0, 1}) {
    // /Length below is the stored size, the compressed one when flate is set.
    const std::string stored = flate ? deflated(data) : data;
    std::string pdf = "%PDF-1.5\n";
    // There is one slot for each of objects 0 to 7. Objects 4 and 5 keep offset 0 because they lie
    // in the object stream.
    std::vector<size_t> offsets(8, 0);
    const std::string plain[] = {"<< /Type /Catalog /Pages 2 0 R >>", "<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
                                 "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 200 200] >>"};
    for (int i = 1; i <= 3; i++) {
        offsets[size_t(i)] = pdf.size();
        pdf += std::to_string(i) + " 0 obj\n" + plain[i - 1] + "\nendobj\n";
    }
    offsets[6] = pdf.size();
    // /N comes from count, apart from the header, so count 3 claims more objects than the header
    // lists.
    pdf += "6 0 obj\n<< /Type /ObjStm /N " + std::to_string(count) + " /Length " + std::to_string(stored.size()) +
           (flate ? " /Filter /FlateDecode " : " ") + extra + " >>\nstream\n" + stored + "\nendstream\nendobj\n";
    offsets[7] = pdf.size();
    std::string entries;
    // With /W [1 4 2], each entry is one type byte, a 4-byte big-endian field and a 2-byte third
    // field. For example, entry(2, 6, 1) gives the bytes 02 00 00 00 06 00 01: object stream 6,
    // index 1.
    auto entry = [&entries](int type, size_t field, int third) {
        entries += char(type);
        for (int shift = 24; shift >= 0; shift -= 8) entries += char((field >> shift) & 0xFF);
        entries += char((third >> 8) & 0xFF);
        entries += char(third & 0xFF);
    };
    entry(0, 0, 65535);
    for (int i = 1; i <= 3; i++) entry(1, offsets[size_t(i)], 0);
    // The indexes give the slot of objects 4 and 5 in the object stream; {1, 0} swaps them.
    entry(2, 6, indexes.first);
    entry(2, 6, indexes.second);
    entry(1, offsets[6], 0);
    entry(1, offsets[7], 0);
    pdf += "7 0 obj\n<< /Type /XRef /Size 8 /W [1 4 2] /Root 1 0 R /Length " + std::to_string(entries.size()) +
           " >>\nstream\n" + entries + "\nendstream\nendobj\n";
    // startxref points at the cross-reference stream, object 7; there is no classic trailer.
    return pdf + "startxref\n" + std::to_string(offsets[7]) + "\n%%EOF\n";
}

// Objects in object streams are read quickly where the library would take
// the stream as it stands, and give the library's very values; any other
// stream or object text is left to the library.
TEST(QuickObject, ReadsObjectsInObjectStreamsAsTheLibrary) {
    const std::string four = "<< /A 1 /B [2 3.5 /Name] /C 3 0 R >>", five = "[/N 12 true null]";
    // The header: object 4 at offset 0, object 5 after it and a line end.
    auto header = [&](const std::string& a, const std::string& b) { return "4 " + a + " 5 " + b + "\n"; };
    // Object 5 starts after four and its line feed, so its offset is four.size() + 1.
    const std::string plainHeader = header("0", std::to_string(four.size() + 1));
    // /First is the header's length, so the offsets count from the first byte after the header.
    auto first = [](const std::string& head) { return "/First " + std::to_string(head.size()); };
    const std::string plainData = plainHeader + four + "\n" + five + "\n";
    const std::string junk = "<< /A 1 >> junk\n";
    const std::string junkHeader = header("0", std::to_string(junk.size()));
    // A leading blank shifts both objects by one, so the offsets still point at them but the first
    // offset is not 0.
    const std::string shifted = header("1", std::to_string(four.size() + 2));
    const std::string realHeader = "4 0 5 " + std::to_string(four.size() + 1) + ".0\n";
    const std::string stream = "<< /Length 3 >> stream\nabc\nendstream\n";
    const std::string streamHeader = header("0", std::to_string(stream.size()));
    std::string damaged = fileWithObjectStream(first(plainHeader), plainData, true);
    // The first "stream\n" in the file is object 6's keyword, since no earlier object holds a
    // stream. Twelve bytes past its start is the sixth byte of the compressed data, which XOR 0x55
    // changes.
    damaged[damaged.find("stream\n") + 12] ^= 0x55;
    const struct {
        const char* name;
        std::string pdf;
        bool quick;  // object 4 read from the object stream quickly
    } cases[] = {
        {"compressed", fileWithObjectStream(first(plainHeader), plainData, true), true},
        {"stored as it stands", fileWithObjectStream(first(plainHeader), plainData, false), true},
        {"a header whose offsets do not start at 0",
         fileWithObjectStream(first(shifted), shifted + " " + four + "\n" + five, true), false},
        {"a real offset in the header", fileWithObjectStream(first(realHeader), realHeader + four + "\n" + five, true),
         false},
        {"more objects than the header lists", fileWithObjectStream(first(plainHeader), plainData, true, 3), false},
        {"text after the object", fileWithObjectStream(first(junkHeader), junkHeader + junk + five, true), false},
        {"a stream inside", fileWithObjectStream(first(streamHeader), streamHeader + stream + five, true), false},
        {"damaged compressed data", damaged, false},
        {"decode parameters",
         fileWithObjectStream(first(plainHeader) + " /DecodeParms << /Predictor 1 >>", plainData, true), false},
        {"an index that lists another object", fileWithObjectStream(first(plainHeader), plainData, true, 2, {1, 0}),
         false},
        {"no /First", fileWithObjectStream("", plainData, true), false},
    };
    TempDir dir;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string path = dir.write("objstm.pdf", c.pdf);
        // Both objects are compared with the library in every case; only object 4's quick count is
        // checked.
        for (int num : {4, 5}) {
            SCOPED_TRACE(num);
            const Fetched library = fetchFrom(path, ObjectRef{num, 0}, false);
            const Fetched quick = fetchFrom(path, ObjectRef{num, 0}, true);
            EXPECT_TRUE(sameReaderObject(quick.object, library.object));
            if (num == 4) {
                // The object stream's dictionary is read quickly in every case.
                EXPECT_EQ(quick.quickReads >= 2, c.quick) << quick.quickReads;
                if (c.quick) {
                    EXPECT_FALSE(quick.object.isNone());
                }
            }
        }
    }
}

bool sameBox(const PageBox& a, const PageBox& b) {
    // The coordinates are compared with ==, so the boxes must agree exactly.
    return a.x1 == b.x1 && a.y1 == b.y1 && a.x2 == b.x2 && a.y2 == b.y2;
}

std::optional<std::string> passwordOf(const CorpusEntry& e) {
    // An empty password becomes nullopt, so the file is opened without one.
    if (e.password.empty()) return std::nullopt;
    return e.password;
}

// Every object of a file, in an object stream or not, fetched with and
// without the quick reading; returns how many were read quickly.
size_t expectEveryObjectAsLibrary(const std::string& path, const std::optional<std::string>& password) {
    SCOPED_TRACE(path);
    QuickReadingSwitch reading;
    ReaderDocument library, quick;
    // The switch is flipped between the two opens. The library document, opened with quick reading
    // off, must still count no quick reads at the end, after it has been fetched from with quick
    // reading on.
    reading.set(false);
    if (library.open(path, password, password) != OpenStatus::ok) return 0;
    reading.set(true);
    EXPECT_EQ(quick.open(path, password, password), OpenStatus::ok);
    EXPECT_EQ(quick.highestObjectNumber(), library.highestObjectNumber());
    EXPECT_EQ(quick.pageCount(), library.pageCount());
    // The walk of the page tree reads nodes, pages and what they inherit quickly too.
    for (int i = 1; i <= std::min(quick.pageCount(), library.pageCount()); i++) {
        const PageInfo a = *quick.page(i), b = *library.page(i);
        EXPECT_TRUE(a.ref == b.ref && a.rotation == b.rotation && a.hasCropBox == b.hasCropBox) << "page " << i;
        EXPECT_TRUE(sameBox(a.mediaBox, b.mediaBox) && sameBox(a.cropBox, b.cropBox)) << "page " << i;
        EXPECT_TRUE(sameReaderObject(quick.pageResources(i), library.pageResources(i))) << "page " << i;
    }
    for (int num = 0; num <= library.highestObjectNumber(); num++) {
        const XrefEntry entry = library.xrefEntry(num);
        if (entry.type == XrefEntryType::free) continue;
        // Objects in object streams are fetched as generation 0, while the stream calls still get
        // the entry's own gen.
        const ObjectRef ref{num, entry.type == XrefEntryType::compressed ? 0 : entry.gen};
        EXPECT_TRUE(sameReaderObject(quick.fetch(ref), library.fetch(ref))) << "object " << num;
        EXPECT_EQ(quick.streamData(num, entry.gen), library.streamData(num, entry.gen)) << "object " << num;
        EXPECT_EQ(quick.rawStreamData(num, entry.gen), library.rawStreamData(num, entry.gen)) << "object " << num;
        // A stream placed for reading apart gives the same data there.
        for (const ReaderDocument* doc : {&quick, &library}) {
            // A stream read through its place must yield the same bytes as streamData, in both
            // documents.
            if (std::optional<StreamPlace> place = doc->streamPlace(ref)) {
                EXPECT_EQ(doc->placedData(*place), doc->streamData(num, entry.gen)) << "object " << num;
            }
        }
    }
    EXPECT_EQ(quickObjectReads(library), 0u);
    // An encrypted file is expected to get no quick reads at all.
    if (quick.encryption().encrypted) {
        EXPECT_EQ(quickObjectReads(quick), 0u);
    }
    return quickObjectReads(quick);
}

TEST(QuickObject, MadeInputsReadAsTheLibrary) {
    size_t quickReads = 0;
    for (const CorpusEntry& e : made_inputs()) quickReads += expectEveryObjectAsLibrary(input_path(e), passwordOf(e));
    // At least one quick read is required across the inputs, so the test cannot pass with quick
    // reading never engaged.
    EXPECT_GT(quickReads, 0u);
}

TEST(QuickObjectCorpus, EveryObjectReadsAsTheLibrary) {
    // The corpus run is skipped where no corpus is present.
    SKIP_WITHOUT_CORPUS();
    size_t quickReads = 0;
    for (const CorpusEntry& e : read_corpus_manifest())
        quickReads += expectEveryObjectAsLibrary(input_path(e), passwordOf(e));
    EXPECT_GT(quickReads, 0u);
}

}  // namespace
