#include <gtest/gtest.h>

#include "platform/text.h"

namespace {

struct Case {
    const char* name;
    std::string utf8;
    std::string cp1252;
};

TEST(Utf8ToCp1252, ConvertsCharacterByCharacter) {
    const Case cases[] = {
        {"ascii", "Hello, world", "Hello, world"},
        {"latin and punctuation", "Caf\xC3\xA9 \xE2\x80\x93 10 \xE2\x82\xAC", "Caf\xE9 \x96 10 \x80"},
        {"quotes and ellipsis", "\xE2\x80\x9Cok\xE2\x80\x9D\xE2\x80\xA6", "\x93ok\x94\x85"},
        {"unmappable cjk",
         "a\xE4\xB8\xAD"
         "b",
         "a?b"},
        {"unmappable emoji", "\xF0\x9F\x98\x80!", "?!"},
        {"mixed unmappable", "\xC3\xBC\xE2\x86\x92\xC3\x9F", "\xFC?\xDF"},
        {"lone continuation byte",
         "a\x80"
         "b",
         "a?b"},
        {"cut sequence at end", "ab\xC3", "ab?"},
        {"invalid lead byte",
         "\xFF"
         "x",
         "?x"},
        {"empty", "", ""},
    };
    for (const Case& c : cases) EXPECT_EQ(platform::utf8_to_cp1252(c.utf8), c.cp1252) << c.name;
}

TEST(Utf8ToCp1252, KeepsControlCharactersAndNul) {
    std::string text("a\nb\0c", 5);
    EXPECT_EQ(platform::utf8_to_cp1252(text), text);
}

}  // namespace
