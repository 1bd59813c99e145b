/*
 * Checks ReaderObject, the PDF value type: building values of each kind through the make*
 * factories, reading them back, and what copies, assignments and moves keep. nestedDict builds one
 * dictionary that nests every kind of value, and expectNested checks all of it, so a test can drop
 * copies in any order and re-check the ones left. Copies share what they hold, which the tests
 * prove by comparing the addresses that entries() gives for different copies.
 */
#include "stamping/reader/reader_object.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

namespace stamping {
namespace {

// A dictionary holding every kind of value, nested: /A [1 2.5 (s) /N true null 3 0 R] /D << /K (v) >>.
ReaderObject nestedDict() {
    // Seven items, one of each scalar kind plus a reference; expectNested reads them by index, so
    // this order is fixed.
    std::vector<ReaderObject> items;
    items.push_back(ReaderObject::makeInt(1));
    items.push_back(ReaderObject::makeReal(2.5));
    // The string is built with an explicit length of 3 so that it holds a zero byte; a value that
    // stopped at the first zero would fail the text() check.
    items.push_back(ReaderObject::makeString(std::string("s\0t", 3)));
    items.push_back(ReaderObject::makeName("N"));
    items.push_back(ReaderObject::makeBool(true));
    items.push_back(ReaderObject::makeNull());
    items.push_back(ReaderObject::makeRef(ObjectRef{3, 0}));
    std::vector<DictEntry> inner;
    inner.push_back(DictEntry{"K", ReaderObject::makeString("v")});
    std::vector<DictEntry> entries;
    entries.push_back(DictEntry{"A", ReaderObject::makeArray(std::move(items))});
    entries.push_back(DictEntry{"D", ReaderObject::makeDict(std::move(inner))});
    return ReaderObject::makeDict(std::move(entries));
}

void expectNested(const ReaderObject& dict) {
    ASSERT_TRUE(dict.isDict());
    const ReaderObject* array = dict.find("A");
    ASSERT_TRUE(array && array->isArray());
    const std::vector<ReaderObject>& items = array->items();
    ASSERT_EQ(items.size(), 7u);
    EXPECT_EQ(items[0].intValue(), 1);
    EXPECT_EQ(items[1].number(), 2.5);
    EXPECT_EQ(items[2].text(), std::string("s\0t", 3));
    EXPECT_TRUE(items[3].isName("N"));
    EXPECT_TRUE(items[4].boolValue());
    EXPECT_TRUE(items[5].isNull());
    EXPECT_EQ(items[6].ref(), (ObjectRef{3, 0}));
    const ReaderObject* inner = dict.find("D");
    ASSERT_TRUE(inner && inner->isDict());
    ASSERT_TRUE(inner->find("K"));
    EXPECT_EQ(inner->find("K")->text(), "v");
}

// Copies share what they hold: each must stay whole when the others go,
// whatever order they go in.
TEST(ReaderObject, CopiesOutliveTheOriginalAndEachOther) {
    std::vector<ReaderObject> copies;
    {
        // original and assigned end at the closing brace, so the checks after it read only the
        // copies.
        ReaderObject original = nestedDict();
        copies.push_back(original);
        // A copy of the array held inside the dictionary, not of the dictionary: copies[1] is that
        // array.
        copies.push_back(*original.find("A"));
        ReaderObject assigned = ReaderObject::makeInt(7);
        // Assigning over an integer replaces a value of another type with the shared dictionary.
        assigned = original;
        copies.push_back(assigned);
    }
    expectNested(copies[0]);
    expectNested(copies[2]);
    // After the erase, copies[0] is the array and copies[1] the assigned dictionary; the array
    // must outlive the copy of its parent.
    copies.erase(copies.begin());
    ASSERT_TRUE(copies[0].isArray());
    EXPECT_EQ(copies[0].items().size(), 7u);
    expectNested(copies[1]);
    // Stored elements point into the shared part: it is the same one.
    const ReaderObject again = copies[1];
    EXPECT_EQ(&again.entries(), &copies[1].entries());
}

TEST(ReaderObject, AssignmentsKeepOrReplaceTheHeldValue) {
    ReaderObject dict = nestedDict();
    const ReaderObject& self = dict;
    // Self-assignment through a const reference must leave the value whole rather than let go of
    // what it holds first.
    dict = self;
    expectNested(dict);
    dict = std::move(dict);
    expectNested(dict);

    ReaderObject name = ReaderObject::makeName("Page");
    name = dict;
    expectNested(name);
    // Replacing dict must leave name untouched, though the two shared what they held.
    dict = ReaderObject::makeName("Page");
    EXPECT_TRUE(dict.isName("Page"));
    expectNested(name);

    ReaderObject moved = std::move(name);
    expectNested(moved);
    // What a value was moved out of holds nothing, and reads as such.
    EXPECT_TRUE(name.isNone());  // NOLINT(bugprone-use-after-move)
    // A moved-from value still answers accessors, with empty entries and a null find, so readers
    // need not check isNone first.
    EXPECT_TRUE(name.entries().empty());
    EXPECT_EQ(name.find("A"), nullptr);
}

// Each accessor gives its neutral value for every other type of value.
TEST(ReaderObject, AccessorsOfAnotherTypeAreNeutral) {
    const std::vector<ReaderObject> values = {
        ReaderObject(),
        ReaderObject::makeNull(),
        ReaderObject::makeBool(true),
        ReaderObject::makeInt(5),
        ReaderObject::makeReal(1.5),
        ReaderObject::makeString("str"),
        ReaderObject::makeName("Name"),
        ReaderObject::makeRef(ObjectRef{4, 1}),
        ReaderObject::makeArray({ReaderObject::makeInt(1)}),
        nestedDict(),
        ReaderObject::makeStream({DictEntry{"Length", ReaderObject::makeInt(3)}}),
    };
    for (const ReaderObject& v : values) {
        SCOPED_TRACE(int(v.type()));
        // Each line below pairs an accessor with its type test: intValue gives 5 only for the
        // integer, number gives 5.0 for it and 1.5 for the real, text is empty for all but the
        // string and the name, and every other case gives 0, false or empty.
        EXPECT_EQ(v.boolValue(), v.isBool());
        EXPECT_EQ(v.intValue(), v.isInt() ? 5 : 0);
        EXPECT_EQ(v.number(), v.isInt() ? 5.0 : v.isReal() ? 1.5 : 0.0);
        EXPECT_EQ(v.text().empty(), !v.isString() && !v.isName());
        EXPECT_EQ(v.ref(), (v.isRef() ? ObjectRef{4, 1} : ObjectRef{}));
        EXPECT_EQ(v.items().empty(), !v.isArray());
        // A stream answers entries() with its dictionary, as a dictionary does.
        EXPECT_EQ(v.entries().empty(), !v.isDict() && !v.isStream());
    }
    // find also works on a stream, reading its dictionary.
    EXPECT_EQ(values.back().find("Length")->intValue(), 3);
}

}  // namespace
}  // namespace stamping
