// Names of PDF 1.0 and 1.1, where '#' is an ordinary character: where an
// object's value ends, whether its names hold '#', and the text the reader
// library reads those names from.
#include <gtest/gtest.h>

#include <string>

#include "stamping/reader/hash_names.h"
#include "stamping/reader/reader_document.h"

namespace {

using stamping::nameHashesEscaped;
using stamping::parseObjectText;
using stamping::valueExtent;

TEST(HashNames, TheValueEndsAtEndobjOrStreamOutsideStringsAndComments) {
    const struct {
        const char* text;
        size_t end;
        bool stream, hash;
    } cases[] = {
        {"<< /Fm#1 5 0 R >> endobj\n", 18, false, true},
        {"<< /Length 5 >>\nstream\nabc", 16, true, false},
        {"<< /S (endobj #1) /T <2341> >> endobj\n", 31, false, false},
        {"<< /A 1 % endobj #1\n>> endobj\n", 23, false, false},
        {"[/endobj /stream] endobj\n", 18, false, false},
        {"<< /A#41 1 >>endobj ", 13, false, true},
        {"<< /Fm#1 5 0 R >> endo", std::string::npos, false, true},
        {"<< /S (unclosed endobj", std::string::npos, false, false},
        // A keyword at the end of the text may go on past it.
        {"<< /A 1 >> endobj", std::string::npos, false, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        const stamping::ValueExtent extent = valueExtent(c.text, 0);
        EXPECT_EQ(extent.end, c.end);
        EXPECT_EQ(extent.stream, c.stream);
        EXPECT_EQ(extent.hashInName, c.hash);
    }
}

TEST(HashNames, EscapedNamesReadBackWithTheirHashes) {
    const std::string text = "<< /XObject << /Fm#1 5 0 R /A#41 /B# >> /S (#1 #41) /H <23> >>";
    const std::string escaped = nameHashesEscaped(text);
    EXPECT_EQ(escaped, "<< /XObject << /Fm#231 5 0 R /A#2341 /B#23 >> /S (#1 #41) /H <23> >>");
    const stamping::ReaderObject read = parseObjectText(escaped);
    const stamping::ReaderObject* xobjects = read.find("XObject");
    ASSERT_TRUE(xobjects && xobjects->isDict());
    const stamping::ReaderObject* form = xobjects->find("Fm#1");
    ASSERT_TRUE(form && form->isRef());
    EXPECT_EQ(form->ref().num, 5);
    const stamping::ReaderObject* a = xobjects->find("A#41");
    ASSERT_TRUE(a && a->isName("B#"));
    EXPECT_EQ(read.find("S")->text(), "#1 #41");
    EXPECT_EQ(nameHashesEscaped("<< /Plain 1 >>"), "<< /Plain 1 >>");
}

}  // namespace
