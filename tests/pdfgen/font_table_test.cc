// The font table: the encoding slots a document starts with, the standard
// font records, growing the table and freeing it.
#include "pdfgen/fonts/font_table.h"

#include <gtest/gtest.h>

#include <cstring>
#include <new>
#include <string>

#include "pdfgen/fonts/font_lookup.h"
#include "pdfgen/handle.h"
#include "pdfgen/writer.h"

namespace {

// A handle with the tables of a document, writing nowhere.
struct DocHandle {
    // The handle is created during member initialization, so gen_init_document in the constructor
    // always receives a live handle; tests reach the document tables through d.h.
    GenHandle* h = gen_new();
    DocHandle() { gen_init_document(h); }
    // The tables are released with wr_free_tables before gen_delete, the same order the free-all
    // test follows by hand.
    ~DocHandle() {
        wr_free_tables(h);
        gen_delete(h);
    }
};

TEST(FontTable, StartsEmptyWithTheThreeBuiltInEncodings) {
    DocHandle d;
    GenHandle* h = d.h;
    EXPECT_EQ(0, h->font.font_count);
    EXPECT_EQ(16, h->font.font_capacity);
    // Slots 0 to 2 hold the built-in vectors; only the first two carry a PDF encoding name, so the
    // third is expected to have a null pdf_name.
    const char* names[3] = {"winansi", "macroman", "ebcdic"};
    const char* pdf_names[3] = {"WinAnsiEncoding", "MacRomanEncoding", nullptr};
    for (int slot = 0; slot < 3; slot++) {
        ASSERT_NE(nullptr, h->font.encodings[slot]);
        EXPECT_STREQ(names[slot], h->font.encodings[slot]->name);
        if (pdf_names[slot])
            EXPECT_STREQ(pdf_names[slot], h->font.encodings[slot]->pdf_name);
        else
            EXPECT_EQ(nullptr, h->font.encodings[slot]->pdf_name);
    }
    // Every slot from 3 up to FONT_ENCODING_SLOTS starts empty; loaded vectors go there, as slots
    // 3 and 4 do in the free-all test.
    for (int slot = 3; slot < FONT_ENCODING_SLOTS; slot++) EXPECT_EQ(nullptr, h->font.encodings[slot]) << slot;
    // glyph_names is indexed by byte code: codes 149 and 128 are named in winansi, while control
    // code 31 has no glyph and stays null.
    EXPECT_STREQ("bullet", h->font.encodings[0]->glyph_names[149]);
    EXPECT_STREQ("Euro", h->font.encodings[0]->glyph_names[128]);
    EXPECT_EQ(nullptr, h->font.encodings[0]->glyph_names[31]);
}

struct CoreCase {
    const char* name;
    int encoding;
    int expected;
};

TEST(FontTable, CoreMetricsMatchExactNameAndEncodingOnly) {
    // A match needs the exact case and no trailing blank, plus encoding 0 for the Latin faces and
    // -1 for Symbol and ZapfDingbats. Times-Roman with -1 and Helvetica with 1 both fail, and the
    // family name "Times" alone is not enough.
    const CoreCase cases[] = {
        {"Helvetica", 0, 1}, {"Helvetica", 1, 0},     {"helvetica", 0, 0},           {"Symbol", 0, 0},
        {"Symbol", -1, 1},   {"ZapfDingbats", -1, 1}, {"Courier-BoldOblique", 0, 1}, {"Times-Roman", -1, 0},
        {"Times", 0, 0},     {"Helvetica ", 0, 0},
    };
    DocHandle d;
    for (const CoreCase& c : cases) {
        FontRecord r;
        // The call returns 1 on a match and 0 otherwise. The record is checked only on a match,
        // where it keeps the given name and encoding, is not embedded and has no CID ordering.
        EXPECT_EQ(c.expected, font_core_metrics(d.h, &r, c.name, c.encoding)) << c.name << " " << c.encoding;
        if (c.expected) {
            EXPECT_EQ(c.name, r.name);
            EXPECT_EQ(c.encoding, r.encoding);
            EXPECT_EQ(0, r.embed);
            EXPECT_EQ(FONT_NO_CID_ORDERING, r.cid_ordering);
        }
    }
}

TEST(FontTable, CoreRecordsCarryTheStandardMetrics) {
    DocHandle d;
    FontRecord times;
    ASSERT_EQ(1, font_core_metrics(d.h, &times, "Times-Roman", 0));
    EXPECT_EQ(180, times.widths[39]);   // quotesingle
    EXPECT_EQ(350, times.widths[149]);  // bullet
    // Codes the metrics do not list fall back to a default: code 128 gets 500, while control codes
    // 0 to 31 get 250, as the loop checks.
    EXPECT_EQ(500, times.widths[128]);  // Euro, absent from the metrics
    for (int code = 0; code < 32; code++) EXPECT_EQ(250, times.widths[code]) << code;
    EXPECT_EQ("AdobeStandardEncoding", times.encoding_scheme);
    // Times-Roman gets 0x20. The bold italic variant adds 0x40 and 0x40000 to that, and Symbol,
    // with FontSpecific, gets 4 instead.
    EXPECT_EQ(0x20u, times.flags);
    EXPECT_EQ(-100, times.underline_position);
    EXPECT_EQ(50, times.underline_thickness);

    FontRecord bold_italic;
    ASSERT_EQ(1, font_core_metrics(d.h, &bold_italic, "Times-BoldItalic", 0));
    EXPECT_FLOAT_EQ(-15.0f, bold_italic.italic_angle);
    EXPECT_EQ(0x40060u, bold_italic.flags);

    FontRecord symbol;
    ASSERT_EQ(1, font_core_metrics(d.h, &symbol, "Symbol", -1));
    EXPECT_EQ("FontSpecific", symbol.encoding_scheme);
    EXPECT_EQ(4u, symbol.flags);
    EXPECT_EQ(700, symbol.cap_height);
    EXPECT_EQ(800, symbol.ascender);
    EXPECT_EQ(-200, symbol.descender);
    EXPECT_EQ(250, symbol.widths[0]);
}

TEST(FontTable, DefaultsLeaveObjectNumberWidthsAndEmbeddingAlone) {
    FontRecord r;
    r.name = "Old";
    r.embed = 1;
    r.obj_num = 42;
    r.widths[65] = 777;
    r.flags = 0x40000;
    r.font_data.assign(10, 1);
    r.track_kerns.resize(2);
    r.kern_pairs.names.emplace_back("A", "V");
    r.kern_pairs.values.emplace_back(-80.0f, 0.0f);
    r.composites.push_back(AfmComposite{"Aacute", {{"A", 0, 0}, {"acute", 194, 214}}});
    // The defaults clear the kern, composite, name and font data, reset flags and encoding, and
    // install a default box and heights. Embed, obj_num and widths pass through untouched, so a
    // caller reusing a record must reset those itself.
    font_record_defaults(&r);
    EXPECT_TRUE(r.track_kerns.empty());
    EXPECT_TRUE(r.kern_pairs.names.empty() && r.kern_pairs.values.empty());
    EXPECT_TRUE(r.composites.empty());
    EXPECT_TRUE(r.name.empty());
    EXPECT_EQ(FONT_ENCODING_BUILTIN, r.encoding);
    EXPECT_EQ(0u, r.flags);
    EXPECT_FLOAT_EQ(-50, r.bbox[0]);
    EXPECT_FLOAT_EQ(900, r.bbox[3]);
    EXPECT_EQ(700, r.cap_height);
    EXPECT_EQ(800, r.ascender);
    EXPECT_EQ(-200, r.descender);
    EXPECT_TRUE(r.font_data.empty());
    EXPECT_EQ(1, r.embed);
    EXPECT_EQ(42, r.obj_num);
    EXPECT_EQ(777, r.widths[65]);
}

// Adds a record the way a font loader does: fill the slot at font_count, then count it.
int add_record(GenHandle* h, const std::string& name) {
    // The table is grown before indexing because fonts has only font_capacity slots. font_count is
    // raised only after every step succeeds, so a failed lookup leaves the count unchanged and the
    // slot unclaimed.
    if (h->font.font_count == h->font.font_capacity && !font_grow_table(h)) return -1;
    FontRecord* r = &h->font.fonts[h->font.font_count];
    if (!font_core_metrics(h, r, "Helvetica", 0)) return -1;
    r->name = name;
    // wr_new_object reserves the object number the record will later be written under.
    r->obj_num = wr_new_object(h);
    return h->font.font_count++;
}

TEST(FontTable, SeventeenthFontGrowsTheTableAndKeepsEarlierRecords) {
    DocHandle d;
    GenHandle* h = d.h;
    // The first lookup fills index 0, and the add_record calls fill 1 to 16. The seventeenth
    // record overall must grow the table from 16 to 32 slots.
    int helvetica = font_findfont(h, "Helvetica", "host", 0);
    ASSERT_EQ(0, helvetica);
    int64_t helvetica_obj = h->font.fonts[0].obj_num;
    for (int i = 1; i < 17; i++) ASSERT_EQ(i, add_record(h, "Extra" + std::to_string(i)));
    EXPECT_EQ(17, h->font.font_count);
    EXPECT_EQ(32, h->font.font_capacity);
    EXPECT_EQ("Helvetica", h->font.fonts[0].name);
    // The name and object number of index 0 are compared after growth to show that existing
    // records survive the enlarged table.
    EXPECT_EQ(helvetica_obj, h->font.fonts[0].obj_num);
    for (int i = 1; i < 17; i++) EXPECT_EQ("Extra" + std::to_string(i), h->font.fonts[i].name);
    // A repeat lookup with the same name and encoding returns the existing index 0 rather than
    // adding a record. Times-Roman is new, lands at 17 and raises the count to 18.
    EXPECT_EQ(0, font_findfont(h, "Helvetica", "host", 0));
    EXPECT_EQ(17, font_findfont(h, "Times-Roman", "winansi", 0));
    EXPECT_EQ(18, h->font.font_count);
}

// A vector as an encoding file loader leaves it: every text from the handle's allocator.
EncodingVector* loaded_vector(GenHandle* h, const char* name) {
    // Placement new builds the vector inside memory from gen_alloc. The name, the unicode table
    // and every glyph string come from the same allocator, which is the form font_free_all is
    // expected to release.
    auto* v = new (gen_alloc(h, sizeof(EncodingVector))) EncodingVector();
    char* text = static_cast<char*>(gen_alloc(h, strlen(name) + 1));
    memcpy(text, name, strlen(name) + 1);
    v->name = text;
    auto* unicode = static_cast<uint16_t*>(gen_alloc(h, 256 * sizeof(uint16_t)));
    // This is an identity map, with each code mapping to the same Unicode value. Only codes 65 to
    // 90 get one-letter glyph names; the rest stay null.
    for (int code = 0; code < 256; code++) unicode[code] = uint16_t(code);
    v->unicode = unicode;
    for (int code = 65; code < 91; code++) {
        char* glyph = static_cast<char*>(gen_alloc(h, 2));
        glyph[0] = char(code);
        glyph[1] = 0;
        v->glyph_names[code] = glyph;
    }
    return v;
}

TEST(FontTable, FreeAllReleasesLoadedVectorsAndKeepsTheBuiltIns) {
    GenHandle* h = gen_new();
    gen_init_document(h);
    h->font.encodings[3] = loaded_vector(h, "upper");
    h->font.encodings[4] = loaded_vector(h, "upper2");
    ASSERT_EQ(0, font_findfont(h, "Courier", "host", 0));
    // After freeing, fonts must be null with a count of 0 and loaded slots 3 and 4 cleared. Slots
    // 0 to 2 must still point at the vectors font_builtin_encoding returns, which stay readable.
    font_free_all(h);
    EXPECT_EQ(nullptr, h->font.fonts);
    EXPECT_EQ(0, h->font.font_count);
    EXPECT_EQ(nullptr, h->font.encodings[3]);
    EXPECT_EQ(nullptr, h->font.encodings[4]);
    EXPECT_EQ(font_builtin_encoding(0), h->font.encodings[0]);
    EXPECT_EQ(font_builtin_encoding(2), h->font.encodings[2]);
    EXPECT_STREQ("winansi", font_builtin_encoding(0)->name);
    font_free_all(h);  // a second call finds nothing to free
    // Teardown after the repeated free-all follows the usual order.
    wr_free_tables(h);
    gen_delete(h);
}

TEST(FontTable, FreeRecordLeavesAnEmptyRecord) {
    DocHandle d;
    FontRecord r;
    ASSERT_EQ(1, font_core_metrics(d.h, &r, "Courier", 0));
    r.font_data.assign(100, 7);
    // The record must come back with an empty name, scheme and font data. The following call shows
    // that a null record is accepted.
    font_free_record(d.h, &r);
    EXPECT_TRUE(r.name.empty());
    EXPECT_TRUE(r.encoding_scheme.empty());
    EXPECT_TRUE(r.font_data.empty());
    font_free_record(d.h, nullptr);
}

TEST(FontTable, CurrentFontFollowsTheSaveLevel) {
    DocHandle d;
    // The value -1 means a live handle with no text font chosen; a null handle reads as index 0
    // and size 0 instead.
    EXPECT_EQ(-1, font_current_index(d.h)) << "no font set yet";
    EXPECT_EQ(0, font_current_index(nullptr));
    EXPECT_FLOAT_EQ(0, font_current_size(nullptr));
    int f = font_findfont(d.h, "Courier", "host", 0);
    ASSERT_GE(f, 0);
    // textstate is indexed by gstate_level. Level 0 holds size 12 and the copied level 1 holds 30,
    // so raising gstate_level to 1 changes the size read back.
    d.h->draw.textstate[0].font = f;
    d.h->draw.textstate[0].font_size = 12;
    d.h->draw.textstate[1] = d.h->draw.textstate[0];
    d.h->draw.textstate[1].font_size = 30;
    EXPECT_EQ(f, font_current_index(d.h));
    EXPECT_FLOAT_EQ(12, font_current_size(d.h));
    d.h->draw.gstate_level = 1;
    EXPECT_FLOAT_EQ(30, font_current_size(d.h));
    // The level is restored to 0 before the handle is torn down.
    d.h->draw.gstate_level = 0;
}

TEST(FontTable, TextWidthReadsEveryByteAsAnUnsignedCode) {
    DocHandle d;
    FontRecord r;
    ASSERT_EQ(1, font_core_metrics(d.h, &r, "Helvetica", 0));
    // "A" 667, e acute (0xE9) 556, Euro (0x80) 556, y diaeresis (0xFF) 500.
    const char text[] = "A\xE9\x80\xFF";
    // Each byte is looked up as an unsigned code, so bytes from 0x80 up index widths 128 to 255
    // rather than going negative, for a sum of 2279. The length is passed explicitly, so the
    // terminator is not counted, and a length of 0 yields 0.
    EXPECT_EQ(667 + 556 + 556 + 500, font_text_width(r, text, 4));
    EXPECT_EQ(0, font_text_width(r, text, 0));
}

}  // namespace
