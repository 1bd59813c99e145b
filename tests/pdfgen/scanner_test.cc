/*
 * Tests the text scanner that reads and edits objects of an existing PDF: bracket matching,
 * tokens, string bytes, dictionary key search, references and numbers, number-to-text conversion,
 * and reading objects from an input file by number. Most tests run the scanner on in-memory
 * strings and compare offsets, which are byte positions just past the thing found. The
 * object-reading tests first open a file for update, through wr_open_update or open_update_of, and
 * register each object's offset with wr_register_object; only then do they call sc_read_object.
 * They end with gen_end_document and gen_delete.
 */
#include <gtest/gtest.h>

#include <climits>
#include <cstdio>
#include <string>
#include <vector>

#include "pdfgen/handle.h"
#include "pdfgen/scanner.h"
#include "pdfgen/update.h"
#include "pdfgen/writer.h"
#include "stamping/reader/reader_document.h"
#include "pdfgen/update_fixtures.h"
#include "support/fixtures.h"

namespace {

TEST(Scanner, FindClosingSkipsStringsAndComments) {
    // wr_find_closing returns the offset just past the bracket that closes the one at the start:
    // "<</A <</B 1>> /C 2>>" is 20 bytes, so 20; brackets inside strings, escaped parentheses, hex
    // strings and comments do not count, and an array that is never closed gives SC_NPOS.
    struct Case {
        std::string text;
        size_t expected;
    } cases[] = {
        {"<</A <</B 1>> /C 2>> tail", 20}, {"[1 [2] 3", SC_NPOS},      {"<</T (a >> b) /U 1>>", 20},
        {"<</T (a \\) >> b) /U 1>>", 23},  {"<</T <3E3E> /U 1>>", 18}, {"<</T 1 % >> comment\n /U 2>>", 27},
    };
    for (const Case& c : cases) EXPECT_EQ(c.expected, wr_find_closing(c.text, 0)) << c.text;
}

// The closing bracket as the tokens find it, one token after another.
size_t closing_by_tokens(const std::string& text, size_t pos) {
    // depth counts open dictionaries and arrays; tokens before the first opener leave it at 0, so
    // the result is the end of the first bracket opened at or after pos, while a closer met at
    // depth 0 drives it to -1 and gives SC_NPOS.
    int depth = 0;
    for (;;) {
        ScTokenSpan t = sc_next_token(text, pos);
        // Running out of text before depth returns to 0 means there is no closing bracket.
        if (t.kind == ScToken::End) return SC_NPOS;
        if (t.kind == ScToken::DictOpen || t.kind == ScToken::ArrayOpen) depth++;
        if (t.kind == ScToken::DictClose || t.kind == ScToken::ArrayClose) {
            if (--depth == 0) return t.end;
            if (depth < 0) return SC_NPOS;
        }
        pos = t.end;
    }
}

TEST(Scanner, FindClosingStopsWhereTheTokensStop) {
    // Bytes that start or end tokens, escapes, line ends and the name escape
    // that runs a name past a delimiter.
    const std::string alphabet = "<<>>[]()/%#\\\r\n 0a1F.R{}";
    // A fixed-seed linear congruential generator, so every run checks the same 20000 texts and a
    // failure can be reproduced from the printed text and position.
    unsigned seed = 12345;
    auto next = [&seed] {
        seed = seed * 1103515245u + 12345u;
        // Bits 16 to 30 of the state, giving values 0 to 32767.
        return (seed >> 16) & 0x7fff;
    };
    for (int round = 0; round < 20000; round++) {
        // Texts are 1 to 40 bytes long, built only from the alphabet, and the start position is
        // any byte in them.
        std::string text(1 + next() % 40, ' ');
        for (char& c : text) c = alphabet[next() % alphabet.size()];
        size_t pos = next() % text.size();
        // The token walk is the reference: wr_find_closing must stop at the same offset, or give
        // SC_NPOS in the same cases.
        ASSERT_EQ(closing_by_tokens(text, pos), wr_find_closing(text, pos)) << text << " from " << pos;
    }
}

TEST(Scanner, StringTokensGiveTheirBytes) {
    struct Case {
        std::string text;
        std::string bytes;
    } cases[] = {
        {"(plain)", "plain"},
        {"(a \\(b\\) \\\\ c)", "a (b) \\ c"},
        {"(\\n\\r\\t\\b\\f\\q)", "\n\r\t\b\fq"},
        {"(\\101\\0612\\7)", "A12\a"},
        {"(nested (kept) here)", "nested (kept) here"},
        {"(cr\rlf\ncrlf\r\nend)", "cr\nlf\ncrlf\nend"},
        {"(joined \\\r\nline)", "joined line"},
        {"()", ""},
        {"<48 65 6c6C6F>", "Hello"},
        {"<414>", std::string("A@")},
        {"<>", ""},
        {"(unclosed", "unclosed"},
    };
    // Octal escapes take at most three digits, so "\0612" is "1" then "2"; an unknown escape such
    // as "\q" keeps only the letter; any line end inside a string becomes "\n", and a backslash
    // before one removes it; a hex string skips blanks, reads digits of either case and treats an
    // odd final digit as followed by 0, so "<414>" gives "A@"; a string that is never closed gives
    // what it holds.
    for (const Case& c : cases) EXPECT_EQ(c.bytes, sc_string_bytes(c.text, sc_next_token(c.text, 0))) << c.text;
    // An octal escape can give a zero byte, which the std::string result keeps.
    EXPECT_EQ(std::string(1, '\0'), sc_string_bytes("(\\000)", sc_next_token("(\\000)", 0)));
    // A token that is not a string gives no bytes.
    EXPECT_EQ("", sc_string_bytes("/Name", sc_next_token("/Name", 0)));
}

TEST(Scanner, KeysMatchWholeNamesAtTheDictionaryLevel) {
    std::string text = "<</Font1 1 0 R /ExtGState <</G <</Font [2 0 R 12]>> >> /T (/Font) /Font 3 0 R>>";
    ScDictEntry e;
    // Only whole keys of the outer dictionary match: "/Font1" is longer, the "/Font" in the nested
    // dictionary is a level down and "(/Font)" is a string value, so the match is the last key,
    // whose value is "3 0 R".
    ASSERT_TRUE(sc_dict_find(text, 0, "/Font", &e));
    EXPECT_EQ("3 0 R", text.substr(e.value_begin, e.value_end - e.value_begin));
    // "/G" exists only in the nested dictionary, so it is not found.
    EXPECT_FALSE(sc_dict_find(text, 0, "/G", &e));
    // The search ends with the dictionary that starts at 0, so "/Parent" after endobj is not
    // found.
    EXPECT_EQ(SC_NPOS, wr_find_key("<</A 1>> endobj /Parent 2 0 R", 0, "/Parent"));
    // wr_find_text gives the offset of the key itself, 2 here, and rejects a name that only begins
    // with it.
    EXPECT_EQ(2u, wr_find_text("<</Contents 4 0 R>>", 0, "/Contents"));
    EXPECT_EQ(SC_NPOS, wr_find_text("<</Contentsx 4 0 R>>", 0, "/Contents"));
}

// Keys written with "#" escapes are found under the name the reader library
// reads: a merge that missed one would add the key a second time.
TEST(Scanner, EscapedKeysMatchTheNameTheReaderReads) {
    // The rows cover a valid "#" pair, a "#00", pairs with one or no valid hex digit and a "#"
    // that ends a name; each key is given as the reader library reads it.
    struct Case {
        std::string dict;
        const char* key;  // as the reader reads it
        std::string value;
    } cases[] = {
        {"<</XObj#65ct 5 0 R>>", "/XObject", "5 0 R"},
        {"<</XObject#00junk /Name /A 2>>", "/XObject", "/Name"},
        {"<</F#41 5>>", "/FA", "5"},
        {"<</B#4G 2>>", "/B@", "2"},
        {"<</H#4/I 7>>", "/H@I", "7"},
        {"<</E#zz 4>>", "/E#zz", "4"},
        {"<</G# 6>>", "/G#", "6"},
    };
    for (const Case& c : cases) {
        // The reader parses the same text first, confirming that it really reads the key of the
        // row, without its "/", before the scanner is asked for it.
        stamping::ReaderObject read = stamping::parseObjectText(c.dict);
        ASSERT_TRUE(read.isDict()) << c.dict;
        EXPECT_NE(nullptr, read.find(std::string(c.key).substr(1))) << c.dict;
        ScDictEntry e;
        // sc_dict_find is given the read form and must find the escaped key together with its
        // whole value.
        ASSERT_TRUE(sc_dict_find(c.dict, 0, c.key, &e)) << c.dict;
        EXPECT_EQ(c.value, c.dict.substr(e.value_begin, e.value_end - e.value_begin)) << c.dict;
    }
    ScDictEntry e;
    // Matching is on the read name, so the escaped spelling itself finds nothing.
    EXPECT_FALSE(sc_dict_find("<</F#41 5>>", 0, "/F#41", &e));
}

TEST(Scanner, ValuesReferencesAndNumbers) {
    int64_t num = 0;
    int gen = 0;
    // Leading blanks are skipped and "R" may be followed straight by a delimiter; "obj" in place
    // of "R" makes no reference.
    EXPECT_TRUE(sc_parse_ref(" 15 2 R/X", 0, &num, &gen));
    EXPECT_EQ(15, num);
    EXPECT_EQ(2, gen);
    EXPECT_FALSE(sc_parse_ref("15 2 obj", 0, &num, &gen));
    // Readers take object numbers up to 2^31 - 1; a larger one makes no reference.
    EXPECT_TRUE(sc_parse_ref("2147483647 0 R", 0, &num, &gen));
    // A number past 2^31 - 1 fails, whether or not it fits in 64 bits.
    EXPECT_FALSE(sc_parse_ref("2147483648 0 R", 0, &num, &gen));
    EXPECT_FALSE(sc_parse_ref("6527290621272173227 0 R", 0, &num, &gen));
    // sc_skip_value returns the offset just past one value: the reference "15 0 R" ends at 6,
    // while a lone number followed by a name ends at 2.
    EXPECT_EQ(6u, sc_skip_value("15 0 R /Next", 0));
    EXPECT_EQ(2u, sc_skip_value("15 /Next", 0));
    size_t end;
    // Scanning starts at 9, the blank after "/Contents"; leading blanks are skipped and end is set
    // to 12, just past "15".
    EXPECT_EQ(15, wr_scan_number("/Contents 15 0 R", 9, &end));
    EXPECT_EQ(12u, end);
    // A number too large for the result gives -1.
    EXPECT_EQ(-1, wr_scan_number("99999999999999999999", 0, &end));
    // From 1, just after the "/", the name runs to the "<" at 9.
    EXPECT_EQ(9u, wr_skip_to_delimiter("/FontName<<", 1));
    // sc_dict_start finds the "<<" after the object header, at 9.
    EXPECT_EQ(9u, sc_dict_start("12 0 obj <</A 1>> endobj"));
}

// A generation above 65535 makes no reference, but the three tokens are still
// skipped as one value, so that the keys after it stay in step and an edit
// replaces the value whole.
TEST(Scanner, GenerationsBeyond65535AreNoReferencesButOneValue) {
    int64_t num = 0;
    int gen = 0;
    EXPECT_TRUE(sc_parse_ref("6 65535 R", 0, &num, &gen));
    // Generations above 65535, numbers that overflow and negative object numbers all give no
    // reference.
    for (const char* text : {"6 65536 R", "6 99999999999999999999 R", "99999999999999999999 0 R", "-6 0 R"})
        EXPECT_FALSE(sc_parse_ref(text, 0, &num, &gen)) << text;
    // Yet "6 65536 R" is skipped as one value ending at 9, so the key search after it lands on
    // "/Contents" instead of reading "65536" or "R" as values of their own.
    EXPECT_EQ(9u, sc_skip_value("6 65536 R /Next", 0));
    const std::string page = "<< /Parent 6 65536 R /Contents 4 0 R >>";
    ScDictEntry e;
    ASSERT_TRUE(sc_dict_find(page, 0, "/Parent", &e));
    EXPECT_EQ("6 65536 R", page.substr(e.value_begin, e.value_end - e.value_begin));
    ASSERT_TRUE(sc_dict_find(page, 0, "/Contents", &e));
    EXPECT_EQ("4 0 R", page.substr(e.value_begin, e.value_end - e.value_begin));
}

TEST(Scanner, LongsAsTextInAnyRadix) {
    struct Case {
        long value;
        int radix;
        const char* text;
    } cases[] = {
        {0, 10, "0"},
        {1234567, 10, "1234567"},
        {-42, 10, "-42"},
        {255, 16, "ff"},
        {5, 2, "101"},
        {35, 36, "z"},
        {LONG_MIN, 2, "-1000000000000000000000000000000000000000000000000000000000000000"},
        {LONG_MAX, 10, "9223372036854775807"},
        {12, 1, ""},
        {12, 37, ""},
    };
    // A radix outside 2 to 36 gives an empty string; LONG_MIN in base 2 gives its whole 64-digit
    // magnitude after the sign.
    for (const Case& c : cases) {
        // A buffer of WR_LTOA_SIZE holds even the longest text here, LONG_MIN in base 2, 65
        // characters.
        char buffer[WR_LTOA_SIZE];
        EXPECT_STREQ(c.text, wr_ltoa(c.value, buffer, c.radix)) << c.value << " radix " << c.radix;
    }
}

TEST(Scanner, ReadsInputObjectsOnlyWithAMatchingHeader) {
    TempDir dir;
    std::string path = dir.file("in.pdf");
    // "%PDF-1.4\n" is 9 bytes, so object 1 starts at offset 9; its string holds "endobj", which
    // must not end the object.
    std::string body = "%PDF-1.4\n1 0 obj <</A (endobj inside)>> endobj\n2 0 obj <</B 2>> endobj\n";
    // Object 3 has blanks on both sides of its dictionary, so it starts past the first run of
    // padding and its text spans more than one read window.
    write_file(path, body + std::string(0x60000, ' ') + "3 0 obj <</C 3>> " + std::string(0x60000, ' ') + "endobj\n");
    GenHandle* h = gen_new();
    gen_init_document(h);
    FILE* f = fopen(path.c_str(), "r+b");
    ASSERT_NE(nullptr, f);
    wr_open_update(h, f, path.c_str(), 0);
    wr_register_object(h, 1, 9, 0, 0);
    wr_register_object(h, 2, int64_t(body.find("2 0 obj")), 0, 0);
    wr_register_object(h, 3, int64_t(body.size() + 0x60000), 0, 0);
    wr_register_object(h, 4, 9, 0, 0);  // points at object 1: header mismatch
    std::string text;
    EXPECT_TRUE(sc_read_object(h, 2, &text));
    EXPECT_EQ("2 0 obj <</B 2>> endobj", text);
    EXPECT_TRUE(sc_read_object(h, 3, &text));  // longer than one read window
    // The text runs from "3 0 obj" to "endobj": 17 bytes before the padding and 6 after it, 23
    // beyond the padding.
    EXPECT_EQ(0x60000u + 23, text.size());
    EXPECT_FALSE(sc_read_object(h, 4, &text));
    // An unregistered number and a negative one both fail.
    EXPECT_FALSE(sc_read_object(h, 99, &text));
    EXPECT_FALSE(sc_read_object(h, -1, &text));
    gen_end_document(h);
    gen_delete(h);
}

TEST(Scanner, ObjectEndsAtTheEndobjToken) {
    TempDir dir;
    std::string path = dir.file("in.pdf");
    struct Case {
        std::string object;
    } cases[] = {
        {"1 0 obj <</A (endobj inside) /B 1>> endobj"},
        {"2 0 obj <</A 1 % endobj in a comment\r/B <656E646F626A>>> endobj"},
        {"3 0 obj <</Length 12>> stream\r\n(endobj) ()\n\rendstream endobj"},
        // The keyword straddles the end of the first read window.
        {"4 0 obj <</A (" + std::string(0x50000 - 20, 'x') + ")>> endobj"},
        {"5 0 obj <</A 1>>endobj"},
    };
    // Each offset is recorded before its object is appended; the rows put "endobj" in a string,
    // after a comment, next to a hex string and inside stream data of the declared length, and the
    // fourth row's string is sized so the keyword crosses the end of the first read window.
    std::string body = "%PDF-1.4\n";
    std::vector<int64_t> offsets;
    for (const Case& c : cases) {
        offsets.push_back(int64_t(body.size()));
        body += c.object + "\n";
    }
    body.resize(body.size() - 1);  // the last object ends the file
    GenHandle* h = open_update_of(path, body);
    ASSERT_NE(nullptr, h);
    for (size_t i = 0; i < offsets.size(); i++) wr_register_object(h, int64_t(i) + 1, offsets[i], 0, 0);
    for (size_t i = 0; i < offsets.size(); i++) {
        std::string text;
        EXPECT_TRUE(sc_read_object(h, int64_t(i) + 1, &text));
        // Each read must give the object exactly, from its header to its own endobj, even the
        // fifth, whose endobj follows ">>" directly.
        EXPECT_EQ(cases[i].object, text) << i + 1;
    }
    gen_end_document(h);
    gen_delete(h);
}

}  // namespace
