// The resource configuration file and encoding files: the rules of the
// configuration format, where its name comes from, and encodings loaded into
// the handle's slots.
#include "pdfgen/resources.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "pdfgen/fonts/font_table.h"
#include "pdfgen/handle.h"
#include "pdfgen/writer.h"
#include "support/fixtures.h"

namespace {

// A handle with an open document, so that the encoding slots exist.
struct ResHandle {
    GenHandle* h = gen_new();
    ResHandle() { gen_init_document(h); }
    ~ResHandle() {
        wr_free_tables(h);
        gen_set_scope(h, SCOPE_OBJECT);
        gen_delete(h);
    }
};

// Sets the environment variable " " for the life of the object.
struct ConfigVariable {
    // The third argument 1 overwrites any value already set, so each test sees exactly the value
    // it passes; the destructor removes the variable again so it cannot reach later tests.
    explicit ConfigVariable(const std::string& value) { setenv(" ", value.c_str(), 1); }
    ~ConfigVariable() { unsetenv(" "); }
};

std::string lookup(GenHandle* h, const char* category, const char* key, int load = 1) {
    std::string value;
    return res_lookup(h, category, key, load, &value) ? value : "<none>";
}

struct ConfigCase {
    const char* what;
    std::string body;  // the text after the header
    const char* category;
    const char* key;
    const char* expected;
};

TEST(ResourceConfig, FormatRules) {
    // A 3000-byte value, for the case that checks that lines of any length are read whole.
    const std::string long_value(3000, 'v');
    // The rules these rows show: a line that is only "." ends the current category; a line
    // starting with "/" sets a directory, with a leading "./" dropped, that prefixes later
    // relative values even across categories; "==" gives a value the directory does not touch; an
    // unescaped "%" starts a comment, while "\%" is kept with its backslash; a backslash at the
    // line end joins the next line until an empty one; the first of two equal keys wins.
    const ConfigCase cases[] = {
        {"plain entry", ".\nFontAFM\nFoo=foo.afm\n.\n", "FontAFM", "Foo", "foo.afm"},
        {"directory line", "/fonts\nFontAFM\nFoo=foo.afm\n.\n", "FontAFM", "Foo", "fonts/foo.afm"},
        {"directory without ./", "/./fonts\nFontAFM\nFoo=foo.afm\n", "FontAFM", "Foo", "fonts/foo.afm"},
        {"directory across categories", "/d\nFontPFM\nA=a\n.\nFontAFM\nFoo=foo.afm\n", "FontAFM", "Foo", "d/foo.afm"},
        {"directory inside a category", "FontAFM\nA=a\n/late\nFoo=foo.afm\n", "FontAFM", "Foo", "late/foo.afm"},
        {"absolute value", "/fonts\nFontAFM\nFoo==/abs/foo.afm\n", "FontAFM", "Foo", "/abs/foo.afm"},
        {"leading ./ without directory", "FontAFM\nFoo=./foo.afm\n", "FontAFM", "Foo", "foo.afm"},
        {"comment", "FontAFM\nFoo=a%b\n", "FontAFM", "Foo", "a"},
        {"escaped percent", "FontAFM\nFoo=a\\%b\n", "FontAFM", "Foo", "a\\%b"},
        {"whole-line comment", "% note\nFontAFM\n%Foo=x\nFoo=y\n", "FontAFM", "Foo", "y"},
        {"escaped equals in the key", "FontAFM\nA\\=B=c\n", "FontAFM", "A\\=B", "c"},
        {"line starting with = is ignored", "FontAFM\n=foo\nFoo=bar\n", "FontAFM", "=foo", "<none>"},
        {"trailing blanks, CR LF", "FontAFM\r\nFoo=foo.afm \t\r\n", "FontAFM", "Foo", "foo.afm"},
        {"continued line", "FontAFM\nFoo=a\\\nb\\\nc\n", "FontAFM", "Foo", "abc"},
        {"empty line ends the joining", "FontAFM\nFoo=a\\\n\nBar=b\n", "FontAFM", "Bar", "b"},
        {"first entry of a repeated key", "FontAFM\nFoo=1\nFoo=2\n", "FontAFM", "Foo", "1"},
        {"other category dropped", "Fonts\nFoo=foo.afm\n.\nFontAFM\nBar=b\n", "Fonts", "Foo", "<none>"},
        {"category names are byte-exact", "fontafm\nFoo=foo.afm\n", "FontAFM", "Foo", "<none>"},
        {"a period ends the category", "FontAFM\n.\nFoo=foo.afm\n", "FontAFM", "Foo", "<none>"},
        {"lines of any length", "FontAFM\nFoo=" + long_value + "\n", "FontAFM", "Foo", long_value.c_str()},
        {"last line without a line end", "Encoding\nmine=mine.enc", "Encoding", "mine", "mine.enc"},
    };
    // Each case gets a fresh directory and handle, so no case sees a file or a loaded list left by
    // an earlier one.
    for (const ConfigCase& c : cases) {
        TempDir dir;
        // Every body follows a header line and the "." that ends the header; without that "."
        // nothing is read, as the next test shows.
        write_file(dir.file("res.upr"), "header line\n.\n" + c.body);
        ResHandle r;
        // Setting res_file points the handle at the file; the lookup, with its default load of 1,
        // is what reads it.
        r.h->resources.res_file = dir.file("res.upr");
        EXPECT_EQ(c.expected, lookup(r.h, c.category, c.key)) << c.what;
    }
}

TEST(ResourceConfig, WithoutHeaderEndTheFileHoldsNothing) {
    TempDir dir;
    // The file has a category and an entry but no "." line, so every line counts as header and the
    // lookup finds nothing.
    write_file(dir.file("res.upr"), "FontAFM\nFoo=foo.afm\n");
    ResHandle r;
    r.h->resources.res_file = dir.file("res.upr");
    EXPECT_EQ("<none>", lookup(r.h, "FontAFM", "Foo"));
}

TEST(ResourceConfig, NameComesFromTheVariableThenTheHandle) {
    TempDir dir;
    write_file(dir.file("env.upr"), ".\nFontAFM\nFoo=from-env\n");
    write_file(dir.file("handle.upr"), ".\nFontAFM\nFoo=from-handle\n");
    {
        // The variable names env.upr while the handle names handle.upr; the lookup reads the
        // variable's file.
        ConfigVariable v(dir.file("env.upr"));
        ResHandle r;
        r.h->resources.res_file = dir.file("handle.upr");
        EXPECT_EQ("from-env", lookup(r.h, "FontAFM", "Foo"));
    }
    {
        ConfigVariable v("  ");  // blank: not a name
        ResHandle r;
        r.h->resources.res_file = dir.file("handle.upr");
        // With the blank variable passed over, the value comes from the handle's own file.
        EXPECT_EQ("from-handle", lookup(r.h, "FontAFM", "Foo"));
    }
    // No name at all: nothing is read, not even a file called " ".
    ResHandle r;
    EXPECT_EQ("<none>", lookup(r.h, "FontAFM", "Foo"));
    // Even with no file to read, the attempt counts: res_loaded is set and the list stays empty.
    EXPECT_TRUE(r.h->resources.res_loaded);
    EXPECT_TRUE(r.h->resources.res_list.empty());
}

TEST(ResourceConfig, FileIsTriedOnlyOnceAndOnlyWhenLoadingIsAsked) {
    TempDir dir;
    ResHandle r;
    r.h->resources.res_file = dir.file("later.upr");
    // A load of 0 only looks in entries already held and tries no file.
    EXPECT_EQ("<none>", lookup(r.h, "FontAFM", "Foo", 0));
    EXPECT_FALSE(r.h->resources.res_loaded) << "a lookup without loading reads nothing";
    // The first lookup with load 1 tries the file, which does not exist yet, and marks the attempt
    // as made.
    EXPECT_EQ("<none>", lookup(r.h, "FontAFM", "Foo", 1));
    EXPECT_TRUE(r.h->resources.res_loaded);
    // Written only after the failed attempt, so the next load-1 lookup shows whether the handle
    // tries the file again.
    write_file(dir.file("later.upr"), ".\nFontAFM\nFoo=foo.afm\n");
    EXPECT_EQ("<none>", lookup(r.h, "FontAFM", "Foo", 1)) << "the missing file is not tried again";

    // A second handle with the same name, whose first load-1 lookup comes after the file exists.
    ResHandle loaded;
    loaded.h->resources.res_file = dir.file("later.upr");
    EXPECT_EQ("<none>", lookup(loaded.h, "FontAFM", "Foo", 0));
    EXPECT_EQ("foo.afm", lookup(loaded.h, "FontAFM", "Foo", 1));
    EXPECT_EQ("foo.afm", lookup(loaded.h, "FontAFM", "Foo", 0)) << "once read, lookups without loading see it";
}

TEST(ResourceConfig, EntriesAddedByTheCallerAndFreeing) {
    ResHandle r;
    res_add(r.h, "FontOutline", "F", "f.pfb", "dir");
    // "Other" is not a category the handle keeps, so this entry is dropped, as the list size of 1
    // confirms; a null directory is accepted.
    res_add(r.h, "Other", "F", "x", nullptr);
    // The directory is joined to the value with "/": "dir" and "f.pfb" give "dir/f.pfb".
    EXPECT_EQ("dir/f.pfb", lookup(r.h, "FontOutline", "F", 0));
    EXPECT_EQ(1u, r.h->resources.res_list.size());
    // res_free empties the list, after which a lookup without loading finds nothing.
    res_free(r.h);
    EXPECT_TRUE(r.h->resources.res_list.empty());
    EXPECT_EQ("<none>", lookup(r.h, "FontOutline", "F", 0));
}

// Writes text to enc.txt in dir, replacing any earlier content, and loads it under name; returns
// what res_load_encoding returns, the slot index on success and -3 on each failure these tests
// check.
int load_encoding(GenHandle* h, const TempDir& dir, const std::string& text, const char* name = "mine") {
    write_file(dir.file("enc.txt"), text);
    return res_load_encoding(h, dir.file("enc.txt").c_str(), name);
}

TEST(EncodingFile, GlyphNameForm) {
    TempDir dir;
    ResHandle r;
    // Glyph-name form: each entry is a glyph name then a code in hex or decimal; "%" comments,
    // blank lines, a backslash-continued line and a CR LF end are all accepted.
    int slot = load_encoding(r.h, dir,
                             "% my encoding\n"
                             "A 0x41\n"
                             "B 66 % decimal\n"
                             "\n"
                             "0x42 67\n"
                             "first 200\n"
                             "second 200\n"
                             "joined\\\n 0x30\r\n"
                             "\xFE\xFFname 5\n");
    ASSERT_EQ(3, slot) << "the first slot after the built-in ones";
    const EncodingVector* v = r.h->font.encodings[3];
    EXPECT_STREQ("mine", v->name);
    // In glyph-name form the vector has no PDF name and no Unicode table; only glyph_names is
    // filled.
    EXPECT_EQ(nullptr, v->pdf_name);
    EXPECT_EQ(nullptr, v->unicode);
    // Codes index glyph_names directly: "A 0x41" fills entry 65 and "B 66" fills entry 66.
    EXPECT_STREQ("A", v->glyph_names[0x41]);
    EXPECT_STREQ("B", v->glyph_names[66]);
    // The file's first entry is in glyph-name form, and "0x42" on a later line is then read as a
    // name, not as a Unicode value.
    EXPECT_STREQ("0x42", v->glyph_names[67]) << "a glyph name in the glyph-name form";
    EXPECT_STREQ("second", v->glyph_names[200]) << "a later line replaces an earlier one";
    // "joined\" continues onto " 0x30", so the name "joined" lands at code 0x30, with the trailing
    // CR dropped.
    EXPECT_STREQ("joined", v->glyph_names[0x30]);
    EXPECT_STREQ("\xFE\xFFname", v->glyph_names[5]) << "a name that starts FE FF is bytes, not UTF-16";
    // Codes that no line mentions stay null.
    EXPECT_EQ(nullptr, v->glyph_names[0x44]);
    EXPECT_EQ(4, load_encoding(r.h, dir, "C 1\n", "other")) << "the next free slot";
}

TEST(EncodingFile, UnicodeForm) {
    TempDir dir;
    ResHandle r;
    // Unicode form: each entry is a 16-bit value then a code; the name comes from the glyph list
    // and the value goes into the unicode table.
    int slot = load_encoding(r.h, dir, "0x0041 0x41\n0x20AC 128\n0x0000 3\n0xF8FF 4\n0x10041 5\n");
    ASSERT_EQ(3, slot);
    const EncodingVector* v = r.h->font.encodings[3];
    ASSERT_NE(nullptr, v->unicode);
    EXPECT_STREQ("A", v->glyph_names[0x41]);
    EXPECT_EQ(0x41, v->unicode[0x41]);
    EXPECT_STREQ("Euro", v->glyph_names[128]);
    EXPECT_EQ(0x20AC, v->unicode[128]);
    // Value 0 at code 3 leaves the name null.
    EXPECT_EQ(nullptr, v->glyph_names[3]) << "value 0 gives no name";
    EXPECT_EQ(nullptr, v->glyph_names[4]) << "a value the glyph list does not know";
    EXPECT_EQ(0xF8FF, v->unicode[4]);
    // 0x10041 does not fit 16 bits, so code 5 gets neither a name nor a value, while the unknown
    // 16-bit value at code 4 keeps its value without a name.
    EXPECT_EQ(nullptr, v->glyph_names[5]);
    EXPECT_EQ(0, v->unicode[5]) << "no 16-bit value";
}

TEST(EncodingFile, FailuresLeaveTheSlotEmpty) {
    const struct {
        const char* what;
        std::string text;
    } cases[] = {
        {"code above 255", "A 256\n"},
        {"negative code", "A -1\n"},
        {"no code", "A 65\nB\n"},
        {"unicode line without a code", "0x41 65\n0x42\n"},
        {"glyph line in a unicode file", "0x41 65\nB 66\n"},
        {"glyph name longer than 127 bytes", std::string(128, 'g') + " 65\n"},
    };
    for (const auto& c : cases) {
        TempDir dir;
        ResHandle r;
        // Each failure returns -3 and leaves slot 3 null, so none of these partly read files
        // becomes a usable encoding.
        EXPECT_EQ(-3, load_encoding(r.h, dir, c.text)) << c.what;
        EXPECT_EQ(nullptr, r.h->font.encodings[3]) << c.what;
    }
    ResHandle r;
    // A file that cannot be opened fails the same way, with -3.
    EXPECT_EQ(-3, res_load_encoding(r.h, "/nonexistent/enc.txt", "x"));
    TempDir dir;
    // 128 bytes failed above while 127 load into slot 3, so a glyph name may be at most 127 bytes.
    EXPECT_EQ(3, load_encoding(r.h, dir, std::string(127, 'g') + " 65\n")) << "127 bytes fit";
}

TEST(EncodingFile, AllSlotsTakenIsRefused) {
    TempDir dir;
    ResHandle r;
    write_file(dir.file("enc.txt"), "A 65\n");
    // Slots below 3 are built in, so each load from 3 up to FONT_ENCODING_SLOTS - 1 takes the next
    // slot in order.
    for (int slot = 3; slot < FONT_ENCODING_SLOTS; slot++) {
        std::string name = "e" + std::to_string(slot);
        ASSERT_EQ(slot, res_load_encoding(r.h, dir.file("enc.txt").c_str(), name.c_str()));
    }
    // With every slot filled, one more load is refused with -3.
    EXPECT_EQ(-3, res_load_encoding(r.h, dir.file("enc.txt").c_str(), "one-too-many"));
}

}  // namespace
