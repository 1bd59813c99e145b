// The AFM reader: a real metrics file, the keyword rules, the sections it
// reads over, and the malformed files it refuses.
#include "pdfgen/fonts/afm.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>

#include "pdfgen/fonts/font_table.h"
#include "pdfgen/handle.h"
#include "pdfgen/writer.h"
#include "support/fixtures.h"

namespace {

// Used only if present: the first test skips itself when this path does not exist, so its metric
// values hold for that installed file.
const char* const URW_AFM = "/usr/share/fonts/type1/urw-base35/NimbusSans-Regular.afm";

// Owns one generator handle for a load: the member initializer creates it before the constructor
// sets it up as a document, and the destructor frees the writer tables and sets the object scope
// before deleting the handle.
struct AfmHandle {
    GenHandle* h = gen_new();
    AfmHandle() { gen_init_document(h); }
    ~AfmHandle() {
        wr_free_tables(h);
        gen_set_scope(h, SCOPE_OBJECT);
        gen_delete(h);
    }
};

// Loads AFM text under the requested name and encoding slot.
int load(const std::string& text, FontRecord* font, const char* name = "Test-Font", int encoding = 0) {
    // Each call gets its own temporary folder and handle, so no load sees state left by another;
    // tests expect 1 for an accepted file and 0 for a refused one.
    TempDir dir;
    write_file(dir.file("font.afm"), text);
    AfmHandle a;
    return afm_load_font(a.h, font, name, encoding, dir.file("font.afm").c_str());
}

// The smallest header the tests build on; cases put their own lines between it and the metrics.
const std::string HEAD = "StartFontMetrics 4.1\nFontName Test-Font\nEncodingScheme AdobeStandardEncoding\n";
// Three entries to match the announced count: space at 32, A at 65 with a box and two ligatures,
// and an unencoded Euro (code -1) whose W gives a horizontal 640 and a vertical 20.
const std::string THREE_CHARS = "StartCharMetrics 3\n"
                                "C 32 ; WX 300 ; N space ; B 0 0 0 0 ;\n"
                                "C 65 ; WX 700 ; N A ; B 10 0 690 720 ; L B AB ; L C AC ;\n"
                                "C -1 ; W 640 20 ; N Euro ;\n"
                                "EndCharMetrics\n";

TEST(AfmReader, RealFileGivesItsMetricsAndWinAnsiWidths) {
    if (!file_exists(URW_AFM)) GTEST_SKIP() << "fonts-urw-base35 is not installed";
    AfmHandle a;
    FontRecord f;
    ASSERT_EQ(1, afm_load_font(a.h, &f, "NimbusSans-Regular", 0, URW_AFM));
    EXPECT_EQ("NimbusSans-Regular", f.name);
    EXPECT_EQ(FONT_TYPE1, f.font_type);
    EXPECT_EQ(0, f.encoding);
    EXPECT_EQ("AdobeStandardEncoding", f.encoding_scheme);
    EXPECT_EQ(0, f.fixed_pitch);
    EXPECT_EQ(729, f.cap_height);
    EXPECT_EQ(524, f.x_height);
    EXPECT_EQ(-151, f.underline_position);
    EXPECT_FLOAT_EQ(-210, f.bbox[0]);
    EXPECT_FLOAT_EQ(1075, f.bbox[3]);
    EXPECT_EQ(278, f.widths[' ']);
    EXPECT_EQ(667, f.widths['A']);
    EXPECT_EQ(556, f.widths[0x80]) << "Euro through the winansi glyph name";
    EXPECT_EQ(191, f.widths['\'']) << "quotesingle, not the code-39 glyph of the font's own encoding";
    EXPECT_EQ(278, f.widths[1]) << "codes without a glyph take the width of space";
    EXPECT_EQ(0x20u, f.flags & 0x20u);
    EXPECT_GT(f.char_metrics.size(), 300u);

    // Loaded again into a second record under the builtin encoding, so the two width tables can be
    // compared code by code.
    FontRecord own;
    ASSERT_EQ(1, afm_load_font(a.h, &own, "NimbusSans-Regular", FONT_ENCODING_BUILTIN, URW_AFM));
    EXPECT_EQ(222, own.widths['\'']) << "code 39 of the font's own encoding is quoteright";
}

TEST(AfmReader, CharacterMetricsAndWidthsByEncoding) {
    FontRecord f;
    // With FONT_ENCODING_BUILTIN, widths are indexed by the C codes in the file; entries keep file
    // order, which puts A at index 1 and Euro at index 2.
    ASSERT_EQ(1, load(HEAD + THREE_CHARS + "EndFontMetrics\n", &f, "Test-Font", FONT_ENCODING_BUILTIN));
    ASSERT_EQ(3u, f.char_metrics.size());
    const AfmCharMetric& a = f.char_metrics[1];
    EXPECT_EQ(65, a.code);
    EXPECT_EQ(700, a.wx);
    EXPECT_EQ("A", a.name);
    EXPECT_FLOAT_EQ(690, a.bbox[2]);
    ASSERT_EQ(2u, a.ligatures.size());
    EXPECT_EQ("C", a.ligatures[1].successor);
    EXPECT_EQ("AC", a.ligatures[1].ligature);
    EXPECT_EQ(-1, f.char_metrics[2].code);
    EXPECT_EQ(640, f.char_metrics[2].wx);
    EXPECT_EQ(20, f.char_metrics[2].wy);
    EXPECT_EQ(700, f.widths[65]);
    EXPECT_EQ(300, f.widths[66]) << "the width of space for codes without a metric";

    FontRecord w;
    // With encoding 0, Euro, which code -1 cannot reach, is found through its glyph name at
    // winansi code 128.
    ASSERT_EQ(1, load(HEAD + THREE_CHARS + "EndFontMetrics\n", &w, "Test-Font", 0));
    EXPECT_EQ(640, w.widths[0x80]) << "winansi code 128 is Euro";
    EXPECT_EQ(700, w.widths['A']);
}

// A pointer to a FontRecord member lets one loop check a different int32_t field for each case.
struct HeaderCase {
    const char* what;
    std::string header;  // lines between FontName and StartCharMetrics
    int32_t FontRecord::*field;
    int32_t expected;
};

TEST(AfmReader, GlobalSectionRules) {
    // Traced outcomes: only the lower-case spelling of false clears fixed pitch; CharWidth alone
    // sets it; a blank after Bold gives 109, the same as no Weight line; StdVW wins though Weight
    // follows it; MM counts only after a family name; 99999999999999 is held at 10000000.
    const HeaderCase cases[] = {
        {"IsFixedPitch true", "IsFixedPitch true\n", &FontRecord::fixed_pitch, 1},
        {"IsFixedPitch False", "IsFixedPitch False\n", &FontRecord::fixed_pitch, 1},
        {"IsFixedPitch false", "IsFixedPitch false\n", &FontRecord::fixed_pitch, 0},
        {"CharWidth", "CharWidth 600 0\n", &FontRecord::fixed_pitch, 1},
        {"Weight Bold", "Weight Bold\n", &FontRecord::stem_v, 165},
        {"Weight with a trailing blank", "Weight Bold \n", &FontRecord::stem_v, 109},
        {"Weight Light, CR line ends", "Weight Light\r", &FontRecord::stem_v, 71},
        {"no Weight", "", &FontRecord::stem_v, 109},
        {"StdVW wins over Weight", "StdVW 88\nWeight Black\n", &FontRecord::stem_v, 88},
        {"FamilyName MM", "FamilyName My Family MM\n", &FontRecord::font_type, FONT_MMTYPE1},
        {"FamilyName of only MM", "FamilyName  MM\n", &FontRecord::font_type, FONT_TYPE1},
        {"Ascender", "Ascender 718\n", &FontRecord::ascender, 718},
        {"Descender", "Descender -207\n", &FontRecord::descender, -207},
        {"huge values are held", "CapHeight 99999999999999\n", &FontRecord::cap_height, 10000000},
        {"unknown keywords are read over", "MetricsSets 0\nIsBaseFont true\nXHeight 512\n", &FontRecord::x_height, 512},
    };
    for (const HeaderCase& c : cases) {
        FontRecord f;
        // ASSERT stops the whole test at the first refused case, naming it through c.what.
        ASSERT_EQ(1, load(HEAD + c.header + THREE_CHARS + "EndFontMetrics\n", &f)) << c.what;
        EXPECT_EQ(c.expected, f.*c.field) << c.what;
    }
}

TEST(AfmReader, NamesAndEncodingScheme) {
    FontRecord f;
    // The call asks for Asked-Name while the file says Real-Name; the load still succeeds.
    ASSERT_EQ(1, load("StartFontMetrics 4.1\nFontName Real-Name\nEncodingScheme StandardEncoding\nItalicAngle "
                      "-12.5\n" +
                          THREE_CHARS + "EndFontMetrics\n",
                      &f, "Asked-Name"));
    EXPECT_EQ("Real-Name", f.name) << "a different name is reported and the file's name kept";
    EXPECT_EQ("AdobeStandardEncoding", f.encoding_scheme);
    EXPECT_FLOAT_EQ(-12.5f, f.italic_angle);
    EXPECT_EQ(0x40u, f.flags & 0x40u);

    FontRecord unnamed;
    ASSERT_EQ(1, load("StartFontMetrics 4.1\n" + THREE_CHARS + "EndFontMetrics\n", &unnamed, "Asked-Name"));
    EXPECT_EQ("Asked-Name", unnamed.name) << "a file without FontName is the font asked for";
    EXPECT_EQ("FontSpecific", unnamed.encoding_scheme);
    // Masking with 0x24 checks two bits at once: 0x4 must be set and 0x20 clear.
    EXPECT_EQ(0x4u, unnamed.flags & 0x24u);

    FontRecord nameless;
    // With no FontName line and no requested name there is no name to give the font, so the load
    // is refused.
    EXPECT_EQ(0, load("StartFontMetrics 4.1\n" + THREE_CHARS + "EndFontMetrics\n", &nameless, nullptr));
}

TEST(AfmReader, SectionsAfterTheMetricsAreReadOver) {
    // Kerning pairs, track kerning and composites, each in a well-formed section that the reader
    // passes over.
    const std::string kern = "StartKernData\nStartKernPairs 2\nKPX A B -30\nKPX B A -20\nEndKernPairs\n"
                             "StartTrackKern 1\nTrackKern -1 7 -0.5 36 -1.5\nEndTrackKern\nEndKernData\n"
                             "StartComposites 1\nCC Aacute 2 ; PCC A 0 0 ; PCC acute 100 200 ;\nEndComposites\n";
    FontRecord f;
    ASSERT_EQ(1, load(HEAD + THREE_CHARS + kern + "EndFontMetrics\n", &f));
    EXPECT_EQ(700, f.widths['A']);
    EXPECT_TRUE(f.track_kerns.empty());
    EXPECT_TRUE(f.kern_pairs.names.empty() && f.kern_pairs.values.empty());
    EXPECT_TRUE(f.composites.empty());
    FontRecord cut;
    EXPECT_EQ(0, load(HEAD + THREE_CHARS + "StartKernData\nStartKernPairs 2\nKPX A B -30\n", &cut))
        << "a file that ends inside a section";
    FontRecord end_inside;
    EXPECT_EQ(1, load(HEAD + THREE_CHARS + "StartComposites 1\nCC X 1 ; PCC A 0 0 ;\nEndFontMetrics\n", &end_inside))
        << "EndFontMetrics inside a skipped section ends the read";
}

TEST(AfmReader, MalformedFilesAreRefused) {
    // Each text must make the load return 0: wrong counts, a keyword unknown among the metrics,
    // truncation at three points, a negative count, a count the file cannot hold, and no bytes at
    // all.
    const struct {
        const char* what;
        std::string text;
    } cases[] = {
        {"more C entries than announced",
         HEAD + "StartCharMetrics 3\nC 1 ; WX 1 ;\nC 2 ; WX 2 ;\nC 3 ; WX 3 ;\nC 4 ; WX 4 ;\nEndCharMetrics\n"
                "EndFontMetrics\n"},
        {"fewer C entries than announced", HEAD + "StartCharMetrics 3\nC 1 ; WX 1 ;\nC 2 ; WX 2 ;\nEndCharMetrics\n"
                                                  "EndFontMetrics\n"},
        {"unknown keyword among the metrics",
         HEAD + "StartCharMetrics 1\nC 1 ; WX 1 ; VV 3 4 ;\nEndCharMetrics\nEndFontMetrics\n"},
        {"no EndFontMetrics", HEAD + THREE_CHARS},
        {"file ends in the header", HEAD + "CapHeight"},
        {"file ends in the metrics", HEAD + "StartCharMetrics 1\nC 1 ; WX"},
        {"negative count", HEAD + "StartCharMetrics -1\nEndCharMetrics\nEndFontMetrics\n"},
        {"count beyond the file", HEAD + "StartCharMetrics 2000000000\nC 1 ;\nEndCharMetrics\nEndFontMetrics\n"},
        {"empty file", ""},
    };
    for (const auto& c : cases) {
        FontRecord f;
        EXPECT_EQ(0, load(c.text, &f)) << c.what;
    }
    AfmHandle a;
    FontRecord f;
    EXPECT_EQ(0, afm_load_font(a.h, &f, "X", 0, "/nonexistent/font.afm"));
}

TEST(AfmReader, FontWithoutCharacterMetrics) {
    FontRecord f;
    // A header with no metrics section still loads, and every width, down to code 0, is 250.
    ASSERT_EQ(1, load(HEAD + "EndFontMetrics\n", &f));
    EXPECT_TRUE(f.char_metrics.empty());
    EXPECT_EQ(250, f.widths['A']);
    EXPECT_EQ(250, f.widths[0]);
}

TEST(AfmReader, Tokens) {
    TempDir dir;
    // Traced: the leading blank, comma and semicolon give no token; the colon in a:b splits it but
    // is dropped; CR LF ends c; a line-starting colon is its own token; the comma in e,f stays.
    write_file(dir.file("t"), " ,;a:b;c\r\n:d ; e,f");
    FILE* file = fopen(dir.file("t").c_str(), "rb");
    ASSERT_NE(nullptr, file);
    std::string token, all;
    while (afm_next_token(file, token)) all += "[" + token + "]";
    fclose(file);
    EXPECT_EQ("[a][b][c][:][d][e,f]", all);
}

TEST(AfmReader, KeywordTableIsInByteOrder) {
    // The keywords must be sorted by strcmp, that is by byte value, and each must be found at its
    // own index.
    EXPECT_TRUE(std::is_sorted(AFM_KEYWORDS, AFM_KEYWORDS + AFM_KEYWORD_COUNT,
                               [](const char* a, const char* b) { return strcmp(a, b) < 0; }));
    for (int i = 0; i < AFM_KEYWORD_COUNT; i++) EXPECT_EQ(i, afm_keyword_index(AFM_KEYWORDS[i]));
    // The lookup is case-sensitive, and the empty string is not a keyword.
    EXPECT_EQ(AFM_UNKNOWN_KEYWORD, afm_keyword_index("ascender"));
    EXPECT_EQ(AFM_UNKNOWN_KEYWORD, afm_keyword_index(""));
}

}  // namespace
