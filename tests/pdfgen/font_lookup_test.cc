// Font lookup and the /Font entries of page resources: lookups that reuse,
// load or refuse; merges into resources texts of existing pages; a /Font
// object shared by pages merged once per update.
#include "pdfgen/fonts/font_lookup.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <initializer_list>
#include <map>
#include <string>

#include "pdfgen/fonts/font_table.h"
#include "pdfgen/fonts/font_writer.h"
#include "pdfgen/handle.h"
#include "pdfgen/output.h"
#include "pdfgen/scanner.h"
#include "pdfgen/writer.h"

namespace {

// Collects what a handle writes.
std::string g_written;
// Appends every byte to the global buffer and reports the full count as written, so the output
// layer never sees a short write; the buffer is shared by all tests and cleared by each DocHandle.
size_t capture_write(GenHandle*, const void* bytes, size_t count) {
    g_written.append(static_cast<const char*>(bytes), count);
    return count;
}

// Wraps one fresh document handle whose output is captured in memory; output() flushes first so
// buffered bytes reach the capture before it is read.
struct DocHandle {
    GenHandle* h = gen_new();
    DocHandle() {
        gen_init_document(h);
        // Copies the five letters and the terminating null, so every resource name in these tests
        // reads "/FTAGQW" followed by the font index.
        memcpy(h->res_tag, "TAGQW", 6);
        // Clearing happens before the write hook is installed, so only output written after
        // construction is captured.
        g_written.clear();
        h->file.write_proc = capture_write;
    }
    ~DocHandle() { gen_delete(h); }
    std::string output() {
        out_flush(h);
        return g_written;
    }
};

// Records take indexes in order of first lookup: Times-Roman 0, Courier 1, Symbol 2. The "winansi"
// lookup and the embed-1 lookup are both expected to return index 0, and index 0 keeps embed 0.
TEST(FontFindfont, ReusesARecordOnlyForTheSameNameAndEncoding) {
    DocHandle d;
    GenHandle* h = d.h;
    int times = font_findfont(h, "Times-Roman", "host", 0);
    ASSERT_EQ(0, times);
    EXPECT_EQ(times, font_findfont(h, "Times-Roman", "host", 0));
    EXPECT_EQ(times, font_findfont(h, "Times-Roman", "winansi", 0));
    EXPECT_EQ(times, font_findfont(h, "Times-Roman", "host", 1)) << "reuse whatever embedding is asked";
    int courier = font_findfont(h, "Courier", "host", 0);
    EXPECT_EQ(1, courier);
    int symbol = font_findfont(h, "Symbol", "builtin", 0);
    EXPECT_EQ(2, symbol);
    EXPECT_EQ(FONT_ENCODING_BUILTIN, h->font.fonts[symbol].encoding);
    EXPECT_EQ(3, h->font.font_count);
    EXPECT_NE(h->font.fonts[times].obj_num, h->font.fonts[courier].obj_num);
    EXPECT_GT(h->font.fonts[times].obj_num, 0);
    EXPECT_EQ(0, h->font.fonts[times].used_on_page);
    EXPECT_EQ(0, h->font.fonts[times].embed);
    // The resource name is "/F", the tag and the index, so index 2 gives "/FTAGQW2".
    EXPECT_EQ("/FTAGQW2", font_resource_name(h, symbol));
}

struct RefusedCase {
    const char* name;
    const char* encoding;
    int embed;
    const char* why;
};

// Each case must return -1, leave the count at 1 (Courier alone), leave slot 1 without a name and
// take no object number.
TEST(FontFindfont, RefusalsLeaveTheTableUnchanged) {
    const RefusedCase cases[] = {
        {"Times-Roman", "macroman", 0, "not a standard record in that encoding"},
        {"Symbol", "host", 0, "Symbol is held in its own encoding only"},
        {"ZapfDingbats", "host", 0, "ZapfDingbats likewise"},
        {"helvetica", "host", 0, "names are case-sensitive"},
        {"Arial", "host", 0, "installed fonts are not looked up when no_host_fonts is set"},
        {"Helvetica", "latin9", 0, "no such encoding"},
        {"Helvetica", "Host", 0, "encoding names are case-sensitive"},
        {"Helvetica", "host", 1, "a standard font has no program to embed"},
        {"Helvetica", "host", 2, "embed flag out of range"},
        {"", "host", 0, "empty name"},
        {"Helvetica", "", 0, "empty encoding"},
        {nullptr, "host", 0, "no name"},
        {"Helvetica", nullptr, 0, "no encoding"},
        {"MyFont_MM_400_600", "host", 1, "a Multiple Master instance is never embedded"},
        {"Helvetica_MM_400", "host", 0, "looked up as Helvetica_MM"},
    };
    DocHandle d;
    GenHandle* h = d.h;
    // With installed-font lookup switched off, "Arial" can only fail.
    h->font.no_host_fonts = true;
    ASSERT_EQ(0, font_findfont(h, "Courier", "host", 0));
    // Taken after Courier's lookup, so any later change to obj_last can only come from a refused
    // lookup.
    int64_t last_object = h->tables.obj_last;
    for (const RefusedCase& c : cases) {
        EXPECT_EQ(-1, font_findfont(h, c.name, c.encoding, c.embed)) << c.why;
        EXPECT_EQ(1, h->font.font_count) << c.why;
        EXPECT_TRUE(h->font.fonts[1].name.empty()) << c.why << ": the failed slot holds nothing";
    }
    EXPECT_EQ(last_object, h->tables.obj_last) << "no object number taken by a refusal";
    // Helvetica gets index 1 because none of the refusals kept that slot.
    EXPECT_EQ(1, font_findfont(h, "Helvetica", "host", 0)) << "the slot is reused";
    EXPECT_EQ(-1, font_findfont(nullptr, "Helvetica", "host", 0));
}

TEST(FontFindfont, EncodingsResolveInSlotOrderUpToTheFirstEmptySlot) {
    DocHandle d;
    GenHandle* h = d.h;
    // Static so the pointer stored in the handle stays valid for the whole test.
    static EncodingVector late;
    late.name = "late";
    h->font.encodings[5] = &late;  // slot 3 and 4 are empty, so slot 5 is never reached
    EXPECT_EQ(-1, font_findfont(h, "Helvetica", "late", 0));
    h->font.encodings[5] = nullptr;
}

// Marks fonts as used on the page, as text output does when it selects them.
void use_fonts(GenHandle* h, std::initializer_list<int> indexes) {
    // Sets the per-page flag that page-resource output and merging read and then clear.
    for (int i : indexes) h->font.fonts[i].used_on_page = 1;
}

// Fixes the indexes: Helvetica 0, Times-Roman 1, Courier 2.
struct Fonts3 : DocHandle {
    Fonts3() {
        font_findfont(h, "Helvetica", "host", 0);
        font_findfont(h, "Times-Roman", "host", 0);
        font_findfont(h, "Courier", "host", 0);
    }
    // Builds the expected resource entry for index i, with a trailing space, e.g. "/FTAGQW1 <obj>
    // 0 R ".
    std::string entry(int i) {
        return "/FTAGQW" + std::to_string(i) + " " + std::to_string(h->font.fonts[i].obj_num) + " 0 R ";
    }
};

// Fonts are flagged in the order 2, 0 but must be written in index order 0, 2; writing clears the
// flags, so a second call writes nothing.
TEST(FontPageResources, NewPageListsTheUsedFontsInIndexOrder) {
    Fonts3 f;
    use_fonts(f.h, {2, 0});
    font_write_page_resources(f.h);
    EXPECT_EQ("/Font <<" + f.entry(0) + f.entry(2) + ">> ", f.output());
    EXPECT_EQ(0, f.h->font.fonts[0].used_on_page);
    EXPECT_EQ(0, f.h->font.fonts[2].used_on_page);
    g_written.clear();
    font_write_page_resources(f.h);
    EXPECT_EQ("", f.output()) << "a page that used no font gets no /Font entry";
}

// A missing /Font key is inserted at the start of the dictionary as "/Font << ", the entries and "
// >> ", ahead of the existing keys.
TEST(FontPageResources, MergeAddsAFontKeyWhereThereIsNone) {
    Fonts3 f;
    use_fonts(f.h, {0, 1});
    std::string res = "<</ProcSet [/PDF /Text]>>";
    font_merge_page_resources(f.h, res);
    EXPECT_EQ("<</Font << " + f.entry(0) + f.entry(1) + " >> /ProcSet [/PDF /Text]>>", res);
    EXPECT_EQ(0, f.h->font.fonts[0].used_on_page);
}

// The /Font dictionary of a merged resources text, as text.
std::string font_value(const std::string& res) {
    // Skips one leading name token such as /Resources, then looks up /Font in the dictionary that
    // follows; it returns "(none)" when there is no such key.
    ScTokenSpan t = sc_next_token(res, 0);
    if (t.kind == ScToken::Name) t = sc_next_token(res, t.end);
    ScDictEntry e;
    if (!sc_dict_find(res, t.begin, "/Font", &e)) return "(none)";
    return res.substr(e.value_begin, e.value_end - e.value_begin);
}

struct MergeCase {
    const char* resources;
    const char* unchanged_part;  // text that must survive the merge as it stands
    const char* why;
};

// Each case needs a fresh handle because merging clears the flag. The /Font value must hold only
// the Times-Roman entry, so a new top-level key was added and the nested or quoted look-alike was
// left as it was.
TEST(FontPageResources, MergeMatchesOnlyTheTopLevelFontKey) {
    const MergeCase cases[] = {
        {"<< /Font1 << /X 1 0 R >> >>", "/Font1 << /X 1 0 R >>", "a longer key is another key"},
        {"<< /ExtGState << /GS1 << /Font [9 0 R 12] >> >> >>", "/GS1 << /Font [9 0 R 12] >>",
         "an ExtGState's /Font is not the resources' /Font"},
        {"<< /Properties << /P (/Font << >>) >> >>", "/P (/Font << >>)", "inside a string"},
        {"% /Font << >>\r<< /XObject << /Im1 4 0 R >> >>", "/XObject << /Im1 4 0 R >>", "inside a comment"},
        {"/Resources << /ProcSet [/PDF] >>", "/ProcSet [/PDF]", "a leading /Resources key"},
    };
    for (const MergeCase& c : cases) {
        Fonts3 f;
        use_fonts(f.h, {1});
        std::string res = c.resources;
        font_merge_page_resources(f.h, res);
        EXPECT_NE(std::string::npos, res.find(c.unchanged_part)) << c.why << ": " << res;
        EXPECT_EQ("<< " + f.entry(1) + " >>", font_value(res)) << c.why << ": " << res;
    }
}

// The new entries go just before the closing ">>" of the inline /Font dictionary. Neither the
// nested /F1 dictionary nor the ">>" inside the string (a>>b) may be taken as its end.
TEST(FontPageResources, MergeIntoAnInlineFontDictionaryBalancesNestedDictionaries) {
    Fonts3 f;
    use_fonts(f.h, {0, 2});
    std::string res = "<< /Font << /F1 << /Type /Font /Subtype /Type1 /BaseFont /Helvetica >> /F2 (a>>b) >> "
                      "/XObject << /Im0 8 0 R >> >>";
    font_merge_page_resources(f.h, res);
    EXPECT_EQ("<< /F1 << /Type /Font /Subtype /Type1 /BaseFont /Helvetica >> /F2 (a>>b) " + f.entry(0) + f.entry(2) +
                  ">>",
              font_value(res));
    EXPECT_NE(std::string::npos, res.find("/XObject << /Im0 8 0 R >> >>"));
}

// The text already holds index 0's entry, so the first merge changes nothing. The second merge
// then appends only index 1's entry.
TEST(FontPageResources, MergeSkipsNamesAlreadyPresent) {
    Fonts3 f;
    std::string res = "<< /Font << " + f.entry(0) + ">> >>";
    std::string before = res;
    use_fonts(f.h, {0});
    font_merge_page_resources(f.h, res);
    EXPECT_EQ(before, res);
    use_fonts(f.h, {0, 1});
    font_merge_page_resources(f.h, res);
    EXPECT_EQ("<< " + f.entry(0) + f.entry(1) + ">>", font_value(res));
}

// Builds forty records by hand: it grows the table whenever it is full, takes Courier's metrics,
// sets a distinct name and takes a new object number.
TEST(FontPageResources, MergeGrowsTheTextAsFarAsNeeded) {
    DocHandle d;
    GenHandle* h = d.h;
    // Forty fonts into a text of a few bytes: the text grows, nothing is cut.
    for (int i = 0; i < 40; i++) {
        if (h->font.font_count == h->font.font_capacity) {
            ASSERT_TRUE(font_grow_table(h));
        }
        FontRecord* r = &h->font.fonts[h->font.font_count];
        ASSERT_EQ(1, font_core_metrics(h, r, "Courier", 0));
        r->name = "Face" + std::to_string(i);
        r->obj_num = wr_new_object(h);
        r->used_on_page = 1;
        h->font.font_count++;
    }
    std::string res = "<<>>";
    font_merge_page_resources(h, res);
    ScDictEntry e;
    ASSERT_TRUE(sc_dict_find(res, 0, "/Font", &e));
    for (int i = 0; i < 40; i++)
        EXPECT_TRUE(sc_dict_find(res, e.value_begin, ("/FTAGQW" + std::to_string(i)).c_str(), nullptr)) << i;
    // After growth, the outer dictionary's closing ">>" is still the last two bytes.
    EXPECT_EQ(res.size() - 2, res.rfind(">>"));
}

// An empty text becomes a dictionary holding only /Font. A null /Font value is replaced by a
// dictionary while /ProcSet survives.
TEST(FontPageResources, EmptyResourcesBecomeADictionaryAndANullFontIsReplaced) {
    Fonts3 f;
    use_fonts(f.h, {2});
    std::string empty;
    font_merge_page_resources(f.h, empty);
    EXPECT_EQ("<< " + f.entry(2) + " >>", font_value(empty));
    // Flagged again because the previous merge cleared the flag.
    use_fonts(f.h, {2});
    std::string null_font = "<< /Font null /ProcSet [/PDF] >>";
    font_merge_page_resources(f.h, null_font);
    EXPECT_EQ("<< " + f.entry(2) + " >>", font_value(null_font));
    EXPECT_NE(std::string::npos, null_font.find("/ProcSet [/PDF]"));
}

// Appends before the first dictionary's closing ">>" and leaves the object header and "endobj" in
// place. It returns true only when something was added.
TEST(FontPageResources, InlineDictMergeKeepsTheObjectAroundIt) {
    Fonts3 f;
    use_fonts(f.h, {1});
    std::string object = "12 0 obj <</F1 5 0 R>> endobj";
    EXPECT_TRUE(font_merge_inline_dict(f.h, object));
    EXPECT_EQ("12 0 obj <</F1 5 0 R" + f.entry(1) + ">> endobj", object);
    use_fonts(f.h, {1});
    EXPECT_FALSE(font_merge_inline_dict(f.h, object)) << "already present";
}

// An update's input objects, served the way the engine's reader serves them.
struct SharedFontUpdate : Fonts3 {
    // Input object 7 is a /Font dictionary that every page in these tests refers to by reference.
    std::map<int64_t, std::string> input{{7, "7 0 obj\r<< /F1 3 0 R /F2 4 0 R >>\rendobj"}};
    int reads = 0;
    SharedFontUpdate() {
        // With base 20, references written by the update add 20 to a font's object number, as
        // shared_entry does.
        h->update.objnum_base = 20;
        // Counts every read and fails for any number that is not in the map.
        h->update.read_input_object = [this](int64_t num, std::string* text) {
            reads++;
            auto it = input.find(num);
            if (it == input.end()) return false;
            *text = it->second;
            return true;
        };
    }
    std::string shared_entry(int i) {
        return "/FTAGQW" + std::to_string(i) + " " + std::to_string(20 + h->font.fonts[i].obj_num) + " 0 R ";
    }
};

// All three pages refer to object 7, so each page's text stays the same. The object is read once,
// and each font entry is appended once even though page 2 uses index 0 again.
TEST(FontPageResources, SharedFontObjectIsMergedOnceAndWrittenOncePerUpdate) {
    SharedFontUpdate u;
    GenHandle* h = u.h;
    const char* pages[] = {"<< /Font 7 0 R >>", "<</ProcSet[/PDF]/Font 7 0 R>>", "<< /Font 7 0 R >>"};
    const std::initializer_list<int> used[] = {{0}, {0}, {2}};
    for (int p = 0; p < 3; p++) {
        use_fonts(h, used[p]);
        std::string res = pages[p];
        font_merge_page_resources(h, res);
        EXPECT_EQ(pages[p], res) << "the page keeps its reference";
    }
    EXPECT_EQ(1, u.reads) << "the merged text is kept, not read again";
    ASSERT_EQ(1u, h->font.font_merged_objects.list.size());
    EXPECT_EQ("7 0 obj\r<< /F1 3 0 R /F2 4 0 R " + u.shared_entry(0) + u.shared_entry(2) + ">>\rendobj",
              h->font.font_merged_objects.list[0].text);

    // Writing the update emits object 7 once, records it once as rewritten and empties the merged
    // list.
    font_write_all(h);
    std::string out = u.output();
    size_t first = out.find("7 0 obj");
    ASSERT_NE(std::string::npos, first);
    EXPECT_EQ(std::string::npos, out.find("7 0 obj", first + 1)) << "written once";
    EXPECT_EQ(1, std::count(h->update.rewritten.begin(), h->update.rewritten.end(), 7));
    EXPECT_TRUE(h->font.font_merged_objects.list.empty());
}

// The input object already holds index 1's entry under its shifted number, so nothing is kept,
// written or recorded.
TEST(FontPageResources, SharedFontObjectThatAlreadyNamesTheFontsIsNotRewritten) {
    SharedFontUpdate u;
    GenHandle* h = u.h;
    u.input[7] = "7 0 obj << /F1 3 0 R " + u.shared_entry(1) + ">> endobj";
    use_fonts(h, {1});
    std::string res = "<< /Font 7 0 R >>";
    font_merge_page_resources(h, res);
    EXPECT_TRUE(h->font.font_merged_objects.list.empty());
    font_write_all(h);
    EXPECT_EQ(std::string::npos, u.output().find("7 0 obj"));
    EXPECT_TRUE(h->update.rewritten.empty());
}

// Object 9 is not in the input, so the read fails. The page text and the merged list stay as they
// were, but the used flag is still cleared.
TEST(FontPageResources, UnreadableSharedFontObjectLeavesEverythingAsItWas) {
    SharedFontUpdate u;
    GenHandle* h = u.h;
    use_fonts(h, {0});
    std::string res = "<< /Font 9 0 R >>";
    font_merge_page_resources(h, res);
    EXPECT_EQ("<< /Font 9 0 R >>", res);
    EXPECT_TRUE(h->font.font_merged_objects.list.empty());
    EXPECT_EQ(0, h->font.fonts[0].used_on_page);
}

}  // namespace
