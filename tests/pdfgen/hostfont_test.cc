// Installed fonts: loading by face name, the font objects written without and
// with the font program, the TrueType subset of embedded CJK fonts and its
// ToUnicode map; judged by qpdf, Poppler, MuPDF and FreeType. The fonts are
// those of the Debian packages scripts/install-deps installs, and fonts made
// in code, installed for this process through fontconfig.
#include "pdfgen/fonts/hostfont.h"

#include <gtest/gtest.h>

#include <fontconfig/fontconfig.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "pdfgen/fonts/font_lookup.h"
#include "pdfgen/fonts/font_table.h"
#include "pdfgen/handle.h"
#include "pdfgen/output.h"
#include "pdfgen/pages.h"
#include "pdfgen/security.h"
#include "pdfgen/text.h"
#include "pdfgen/writer.h"
#include "platform/host_fonts.h"
#include "platform/text.h"
#include "support/counting_doc.h"
#include "support/fixtures.h"
#include "support/sfnt_fixture.h"

namespace {

// Makes a font of this description an installed font of this process; false
// when fontconfig refuses the font.
bool install(const TempDir& dir, const SfntSpec& spec) {
    // The file is written into dir, which must outlive the font's use by this process.
    std::string path = dir.file(spec.full_name + ".ttf");
    write_file(path, make_sfnt(spec));
    // Passing nullptr adds the file to the application fonts of fontconfig's current
    // configuration.
    return FcInit() == FcTrue &&
           FcConfigAppFontAddFile(nullptr, reinterpret_cast<const FcChar8*>(path.c_str())) == FcTrue;
}

// One installed face and what its loaded record must hold. A width of 0 skips the width check, and
// encoding -1 must go with flag bit 0x4.
struct LoadCase {
    const char* face;
    int type;
    int charset;
    int encoding;
    unsigned char code;
    int width;
    const char* alt_name;
};

TEST(HostFontLoad, InstalledFacesFillTheirRecords) {
    const LoadCase cases[] = {
        {"DejaVu Sans", FONT_TRUETYPE, 0, 0, 'A', 684, "DejaVuSans"},
        {"Nimbus Sans", FONT_OPENTYPE, 0, 0, 'A', 667, "NimbusSans-Regular"},
        {"Symbol", FONT_OPENTYPE, 2, -1, 'a', 631, "StandardSymbolsPS"},
        {"WenQuanYi Micro Hei", FONT_TRUETYPE, 134, 0, 'A', 607, "WenQuanYiMicroHei"},
        {"Noto Sans CJK KR", FONT_OPENTYPE, 129, 0, 'A', 0, "NotoSansCJKkr-Regular"},
    };
    for (const LoadCase& c : cases) {
        // CountingDoc counts the allocations still live, so leaked() shows what the record failed
        // to release.
        CountingDoc d;
        FontRecord f;
        ASSERT_EQ(1, hostfont_load_font(d.h, &f, c.face, 0)) << c.face;
        EXPECT_EQ(c.face, f.name);
        EXPECT_EQ(c.alt_name, f.alt_name) << c.face;
        EXPECT_EQ(c.type, f.font_type) << c.face;
        EXPECT_EQ(c.charset, f.charset) << c.face;
        // is_cjk is set exactly when the charset is 128 or more.
        EXPECT_EQ(c.charset >= 128 ? 1 : 0, f.is_cjk) << c.face;
        EXPECT_EQ(c.encoding, f.encoding) << c.face;
        EXPECT_EQ(c.encoding == -1, (f.flags & 0x4) != 0) << c.face;
        if (c.width) {
            EXPECT_EQ(c.width, f.widths[c.code]) << c.face;
        }
        EXPECT_EQ(256, f.char_metrics_count);
        ASSERT_TRUE(f.host_tables) << c.face;
        EXPECT_STREQ(c.face, f.host_tables->face_name);
        ASSERT_GE(f.font_data.size(), 12u);
        // An OpenType font's data starts with the OTTO tag, and its CFF table lies inside that
        // data. A TrueType font's loca holds one offset per glyph plus an end offset.
        if (c.type == FONT_OPENTYPE) {
            EXPECT_EQ(0, memcmp(f.font_data.data(), "OTTO", 4)) << c.face;
            ASSERT_GT(f.cff_length, 0);
            EXPECT_LE(uint64_t(f.cff_offset + f.cff_length), f.font_data.size());
            EXPECT_TRUE(f.host_tables->loca.empty()) << c.face << ": no glyf outlines";
        } else {
            EXPECT_EQ(size_t(f.host_tables->maxp->num_glyphs) + 1, f.host_tables->loca.size()) << c.face;
        }
        font_free_record(d.h, &f);
        EXPECT_EQ(0u, d.leaked()) << c.face << ": the tables go with the record";
    }
}

// Installed fonts are written under the names readers find their faces by,
// with the style flags readers choose a stand-in by: through the installed-font
// lookup and, for the standard names in any letter case, through font lookup.
TEST(HostFontLoad, WrittenNamesAndStylesOfInstalledFaces) {
    const uint32_t serif = FONT_FLAG_SERIF, italic = FONT_FLAG_ITALIC, bold = FONT_FLAG_FORCE_BOLD;
    struct Case {
        const char* face;
        bool standard;  // asked through font lookup
        const char* written;
        uint32_t style;  // of serif, italic and bold, the bits set
    };
    const Case cases[] = {
        {"DejaVu Sans", false, "DejaVuSans", 0},
        {"DejaVu Serif Bold", false, "DejaVuSerif-Bold", serif | bold},
        {"Liberation Serif", false, "LiberationSerif", serif},
        {"Arial", false, "LiberationSans", 0},
        {"Symbol", false, "Symbol", 0},
        {"WenQuanYi Micro Hei", false, "WenQuanYi Micro Hei", 0},  // a CJK font keeps the name asked for
        {"times-bold", true, "NimbusRoman-Bold", serif | bold},
        {"TIMES-ITALIC", true, "NimbusRoman-Italic", serif | italic},
        {"courier", true, "NimbusMonoPS-Regular", serif},
        {"helvetica-boldoblique", true, "NimbusSans-BoldItalic", italic | bold},
        {"symbol", true, "Symbol", 0},
        {"zapfDingbats", true, "ZapfDingbats", 0},
    };
    for (const Case& c : cases) {
        CountingDoc d;
        // Standard names go through font_findfont with "host"; other faces load directly.
        int index = c.standard ? font_findfont(d.h, c.face, "host", 0) : font_load_host_font(d.h, c.face, 0);
        ASSERT_GE(index, 0) << c.face;
        const FontRecord& f = d.h->font.fonts[index];
        EXPECT_EQ(c.face, f.name) << "the record keeps the name asked for";
        EXPECT_EQ(c.written, font_written_name(f)) << c.face;
        // Only the serif, italic and bold bits are compared, so other flags may differ.
        EXPECT_EQ(c.style, f.flags & (serif | italic | bold)) << c.face << " flags " << f.flags;
    }
}

TEST(HostFontLoad, PostScriptNamesAreWrittenOnlyWhenValid) {
    // A PostScript name is written only when it is nonempty, free of blanks, parentheses and
    // slashes, pure ASCII and at most 63 characters. Here 63 characters pass and 64 do not.
    const std::pair<std::string, std::string> cases[] = {
        {"NimbusRoman-Bold", "NimbusRoman-Bold"},
        {"", ""},
        {"Two Words", ""},
        {"A(b)", ""},
        {"Name/Slash", ""},
        {std::string(63, 'n'), std::string(63, 'n')},
        {std::string(64, 'n'), ""},
        {"Caf\xe9", ""},
    };
    for (const auto& [postscript, written] : cases)
        EXPECT_EQ(written, ttf_installed_base_font("Some Face", postscript)) << postscript;
    // The standard names Symbol and ZapfDingbats, matched in any letter case, win over the font's
    // own PostScript name, even an empty one.
    EXPECT_EQ("Symbol", ttf_installed_base_font("SYMBOL", "StandardSymbolsPS"));
    EXPECT_EQ("ZapfDingbats", ttf_installed_base_font("zapfdingbats", ""));
}

TEST(HostFontLoad, StyleFlagsFromTheFontsOwnTables) {
    struct Case {
        const char* what;
        int16_t family_class;
        uint8_t panose0, panose1;
        uint16_t fs_selection, mac_style;
        uint32_t flags;
    };
    // The family class keeps the class in its high byte, e.g. 2 << 8 | 5 is class 2, subclass 5.
    // Classes 2 and 7 give serif, 10 gives script, and 8 gives nothing. PANOSE family 2 gives
    // serif with serif style 2 or 10, family 4 ignores the serif style, and family 3 is script.
    // fsSelection bit 0 and macStyle bit 1 mean italic; fsSelection bit 5 and macStyle bit 0 mean
    // bold.
    const Case cases[] = {
        {"nothing told", 0, 0, 0, 0, 0, 0},
        {"transitional serif class", 2 << 8 | 5, 0, 0, 0, 0, FONT_FLAG_SERIF},
        {"freeform serif class", 7 << 8, 0, 0, 0, 0, FONT_FLAG_SERIF},
        {"sans serif class", 8 << 8 | 5, 0, 0, 0, 0, 0},
        {"script class", 10 << 8, 0, 0, 0, 0, FONT_FLAG_SCRIPT},
        {"PANOSE cove serif", 0, 2, 2, 0, 0, FONT_FLAG_SERIF},
        {"PANOSE triangle serif", 0, 2, 10, 0, 0, FONT_FLAG_SERIF},
        {"PANOSE normal sans", 0, 2, 11, 0, 0, 0},
        {"PANOSE serif style of a decorative font", 0, 4, 2, 0, 0, 0},
        {"PANOSE hand written", 0, 3, 0, 0, 0, FONT_FLAG_SCRIPT},
        {"italic by fsSelection", 0, 0, 0, 0x01, 0, FONT_FLAG_ITALIC},
        {"italic by macStyle", 0, 0, 0, 0, 0x02, FONT_FLAG_ITALIC},
        {"bold by fsSelection", 0, 0, 0, 0x20, 0, FONT_FLAG_FORCE_BOLD},
        {"bold italic by macStyle", 0, 0, 0, 0, 0x03, FONT_FLAG_ITALIC | FONT_FLAG_FORCE_BOLD},
    };
    for (const Case& c : cases) {
        TtfOs2 os2;
        os2.s_family_class = c.family_class;
        os2.panose[0] = c.panose0;
        os2.panose[1] = c.panose1;
        os2.fs_selection = c.fs_selection;
        TtfHead head;
        head.mac_style = c.mac_style;
        EXPECT_EQ(c.flags, ttf_style_flags(&os2, head)) << c.what;
    }
    TtfHead italic;
    italic.mac_style = 0x02;
    // Without an OS/2 table the style comes from head's macStyle alone.
    EXPECT_EQ(FONT_FLAG_ITALIC, ttf_style_flags(nullptr, italic)) << "a font without OS/2";
}

TEST(HostFontLoad, FacesThatAreNotAvailable) {
    CountingDoc d;
    // Each refused face must leave the record without tables or data, and leave nothing allocated.
    for (const char* face : {"NoSuchFontXyz", "sans-serif", "", "DejaVu Sans DejaVu Sans DejaVu Sa"}) {
        FontRecord f;
        EXPECT_EQ(0, hostfont_load_font(d.h, &f, face, 0)) << face;
        EXPECT_FALSE(f.host_tables) << face;
        EXPECT_TRUE(f.font_data.empty()) << face;
        EXPECT_EQ(0u, d.leaked()) << face;
    }
}

TEST(HostFontLoad, FontsMadeInCodeAndTheirDamage) {
    TempDir dir;
    SfntSpec good;
    good.full_name = "Pagestamp Probe Good";
    good.cmap = {{'A', 1}, {'b', 2}};
    good.cmap_glyph_array = true;
    ASSERT_TRUE(install(dir, good));
    CountingDoc d;
    FontRecord f;
    ASSERT_EQ(1, hostfont_load_font(d.h, &f, good.full_name.c_str(), 0));
    // A maps to glyph 1 and b to glyph 2; c has no cmap entry, so its width falls back to glyph
    // 0's.
    EXPECT_EQ(600, f.widths['A']);
    EXPECT_EQ(700, f.widths['b']);
    EXPECT_EQ(500, f.widths['c']) << "no glyph: the width of glyph 0";
    EXPECT_EQ(87, f.stem_v);
    EXPECT_EQ(1, hostfont_cmap4_glyph(f.host_tables.get(), 'A'));
    // The format 4 cmap lookup returns glyph 0 for an unmapped code.
    EXPECT_EQ(0, hostfont_cmap4_glyph(f.host_tables.get(), 0x1234));
    EXPECT_EQ(4u, f.host_tables->cvt.size()) << "cvt: two 16-bit values";
    EXPECT_EQ(3u, f.host_tables->fpgm.size());
    font_free_record(d.h, &f);

    struct Damage {
        const char* what;
        std::function<void(SfntSpec&)> change;
    };
    const Damage cases[] = {
        {"unitsPerEm 0", [](SfntSpec& s) { s.units_per_em = 0; }},
        {"numberOfHMetrics 0", [](SfntSpec& s) { s.number_of_hmetrics = 0; }},
        {"numberOfHMetrics above numGlyphs", [](SfntSpec& s) { s.number_of_hmetrics = 9; }},
        {"no Microsoft cmap",
         [](SfntSpec& s) {
             s.cmap.clear();
             s.mac_cmap = {{'A', 1}};
         }},
    };
    // n gives each damaged font its own full name, so fontconfig holds each one as a separate
    // face.
    int n = 0, installed = 0;
    for (const Damage& c : cases) {
        SfntSpec spec;
        spec.full_name = "Pagestamp Probe Damaged " + std::to_string(n++);
        c.change(spec);
        // A font fontconfig refuses is not installed at all, which is as good.
        if (!install(dir, spec)) continue;
        installed++;
        FontRecord damaged;
        EXPECT_EQ(0, hostfont_load_font(d.h, &damaged, spec.full_name.c_str(), 0)) << c.what;
        EXPECT_FALSE(damaged.host_tables) << c.what;
        EXPECT_EQ(0u, d.leaked()) << c.what;
    }
    EXPECT_GE(installed, 3) << "fontconfig takes most of these fonts, so the loader must refuse them";
}

// A document of one page with each text in its installed font; the output
// uncompressed unless asked otherwise.
struct Shown {
    const char* face;
    std::string text;  // UTF-8
    int embed = 0;
};

std::string write_document(const TempDir& dir, const std::string& name, const std::vector<Shown>& texts, int crypt = 0,
                           int compress = 0, std::vector<int>* fonts = nullptr) {
    std::string path = dir.file(name);
    GenHandle* h = gen_new_document(path.c_str(), 14);
    EXPECT_NE(nullptr, h);
    h->compress_level = compress;
    if (crypt) sec_set_encryption(h, crypt, 0, 16, "owner", "user");
    // The page is 40 units taller for each text, and the lines are drawn upward from y = 30.
    gen_begin_page(h, 500, 60 + 40 * double(texts.size()), 0);
    float y = 30;
    for (const Shown& s : texts) {
        int f = font_load_host_font(h, s.face, s.embed);
        // fonts receives every result, failed ones included, in the order of texts.
        if (fonts) fonts->push_back(f);
        EXPECT_GE(f, 0) << s.face;
        // A font that failed is recorded by the expectation above, and its text is skipped.
        if (f < 0) continue;
        const FontRecord& r = h->font.fonts[f];
        // CJK fonts take their text in their charset's code page; all other fonts take code page
        // 1252.
        int codepage = r.is_cjk ? platform::host_charset_codepage(r.charset) : 1252;
        std::string bytes = platform::utf8_to_codepage(s.text, codepage);
        text_set_font(h, f, 20);
        text_show_xy_len(h, bytes.data(), bytes.size(), 20, y);
        y += 40;
    }
    gen_end_page(h);
    EXPECT_EQ(1, gen_close(h));
    return path;
}

std::string pdftotext(const std::string& path, const std::string& password = "") {
    // Poppler tools take the user password with -upw.
    std::string pw = password.empty() ? "" : " -upw " + shell_quote(password);
    return run_command("pdftotext" + pw + " " + shell_quote(path) + " -").output;
}

std::string pdffonts(const std::string& path, const std::string& password = "") {
    std::string pw = password.empty() ? "" : " -upw " + shell_quote(password);
    return run_command("pdffonts" + pw + " " + shell_quote(path)).output;
}

std::string mutool_text(const std::string& path, const std::string& password = "") {
    std::string pw = password.empty() ? "" : " -p " + shell_quote(password);
    // The text goes to standard output, with errors merged into it so they show in failures.
    return run_command("mutool draw -q -N -F txt -o -" + pw + " " + shell_quote(path) + " 2>&1").output;
}

// The pdffonts row of a font: its name and the columns after it, blanks squeezed.
std::string font_row(const std::string& listing, const std::string& name) {
    // The name must open a line and be followed by a blank, so a longer name that starts with it
    // cannot match.
    size_t at = listing.find("\n" + name + " ");
    if (at == std::string::npos) return "";
    std::string row = listing.substr(at + 1, listing.find('\n', at + 1) - at - 1);
    std::string squeezed;
    for (char c : row)
        if (c != ' ' || (squeezed.size() && squeezed.back() != ' ')) squeezed += c;
    return squeezed;
}

bool has(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

// The embedded font programs of a document, by qpdf.
std::vector<std::string> font_programs(const std::string& pdf) {
    // JSON without stream data, searched for each /FontFile2 reference.
    std::string json = run_command("qpdf --json=2 --json-stream-data=none " + shell_quote(pdf)).output;
    std::vector<std::string> programs;
    for (size_t at = json.find("\"/FontFile2\": \""); at != std::string::npos;
         at = json.find("\"/FontFile2\": \"", at + 1)) {
        // 15 is the length of the quoted key, colon, blank and opening quote, so start points at
        // the object number.
        size_t start = at + 15;
        int objnum = std::stoi(json.substr(start, json.find(' ', start) - start));
        // Filtered stream data is the decompressed font program; only /FontFile2 programs,
        // TrueType ones, are gathered.
        programs.push_back(
            run_command("qpdf --show-object=" + std::to_string(objnum) + " --filtered-stream-data " + shell_quote(pdf))
                .output);
    }
    return programs;
}

// Seven faces, none embedded, each with text in its own script.
const std::vector<Shown> kReferred = {
    {"DejaVu Sans", "Hello DejaVu"},     {"Nimbus Sans", "Nimbus text"},      {"Symbol", "abc"},
    {"WenQuanYi Micro Hei", "中文 ABC"}, {"Noto Sans CJK JP", "テスト 漢字"}, {"Noto Sans CJK KR", "한국어"},
    {"Noto Sans CJK TC", "中文"},
};

TEST(HostFontWriters, FontsReferredToByNameWithoutTheirPrograms) {
    TempDir dir;
    std::string pdf = write_document(dir, "referred.pdf", kReferred);
    std::string file = read_file(pdf);
    // A simple font is written under its PostScript name, by which readers find it.
    EXPECT_TRUE(has(file, "/Type /Font /Subtype /TrueType /Name /F0 /BaseFont /DejaVuSans  /FirstChar 0 "
                          "/LastChar 255 /Widths [  "))
        << "a simple TrueType font";
    EXPECT_TRUE(has(file, "/Subtype /Type1 /Name /F1 /BaseFont /NimbusSans-Regular  ")) << "CFF outlines: Type1";
    EXPECT_TRUE(has(file, "/FontName /DejaVuSans ")) << "the descriptor names it so too";
    EXPECT_TRUE(has(file, "/BaseFont /Symbol  /FirstChar")) << "the symbolic font has no /Encoding";
    EXPECT_TRUE(has(file, "/Encoding /GBK-EUC-H ") && has(file, "/Encoding /90ms-RKSJ-H ") &&
                has(file, "/Encoding /KSCms-UHC-H ") && has(file, "/Encoding /ETen-B5-H "));
    EXPECT_TRUE(has(file, "/Subtype /CIDFontType2 /BaseFont /WenQuanYi#20Micro#20Hei /WinCharSet 134/FontDescriptor"));
    EXPECT_TRUE(has(file, "/Subtype /CIDFontType0 /BaseFont /Noto#20Sans#20CJK#20JP /WinCharSet 128/FontDescriptor"))
        << "a CJK font with CFF outlines is a CIDFontType0";
    EXPECT_TRUE(has(file, "/CIDSystemInfo << /Registry(Adobe) /Ordering(Korea1) /Supplement 2 >> /W ["));
    EXPECT_TRUE(has(file, "/Style << /Panose <000000000000000000000000> >> >> endobj"));
    // 中 is GBK D6D0, CID 4559 of Adobe-GB1 in GBK-EUC-H, one em wide in the font.
    EXPECT_TRUE(has(file, "/W [846 [ 607 621 603] 3795 [ 1000] 4559 [ 1000] 7716 [ 259] ] "))
        << "the widths of the CIDs used (A B C, 文, 中, the blank), from the font";
    // The first two values are worked numbers: 中 is GBK D6D0 and maps to CID 4559, and 'A' under
    // Shift-JIS gives 231 + 0x41 - 0x20 = 264. A code the CMap lacks, or a charset that is not
    // CJK, gives -1.
    EXPECT_EQ(4559, hostfont_code_cid(134, 0xD6D0));
    EXPECT_EQ(231 + 'A' - 0x20, hostfont_code_cid(128, 'A'));
    EXPECT_EQ(-1, hostfont_code_cid(128, 0x80FF));
    EXPECT_EQ(-1, hostfont_code_cid(0, 'A'));

    CommandResult check = qpdf_check(pdf);
    EXPECT_EQ(0, check.status) << check.output;
    std::string fonts = pdffonts(pdf);
    // The first 36 characters cover name, type, encoding and the embedded, subset and ToUnicode
    // columns.
    EXPECT_EQ("DejaVuSans TrueType WinAnsi no no no", font_row(fonts, "DejaVuSans").substr(0, 36)) << fonts;
    EXPECT_TRUE(has(font_row(fonts, "Noto Sans CJK JP"), "CID Type 0 90ms-RKSJ-H no")) << fonts;
    EXPECT_TRUE(has(font_row(fonts, "WenQuanYi Micro Hei"), "CID TrueType GBK-EUC-H no")) << fonts;
    std::string text = pdftotext(pdf);
    // The Symbol font's a, b and c read back as Greek letters.
    for (const char* expected : {"Hello DejaVu", "Nimbus text", "αβχ", "中文", "テスト 漢字", "한국어"})
        EXPECT_TRUE(has(text, expected)) << expected << " in " << text;
    std::string drawn = mutool_text(pdf);
    for (const char* expected : {"Hello DejaVu", "テスト", "한국어"})
        EXPECT_TRUE(has(drawn, expected)) << expected << " in " << drawn;
}

TEST(HostFontWriters, EncryptedDocumentsEncryptTheirStrings) {
    TempDir dir;
    for (int crypt : {int(CRYPT_RC4), int(CRYPT_AESV2)}) {
        std::string pdf = write_document(dir, "enc" + std::to_string(crypt) + ".pdf", kReferred, crypt, 6);
        CommandResult check = qpdf_check(pdf, "user");
        EXPECT_EQ(0, check.status) << check.output;
        std::string text = pdftotext(pdf, "user");
        EXPECT_TRUE(has(text, "中文") && has(text, "テスト") && has(text, "한국어") && has(text, "Hello")) << text;
        CommandResult json = run_command("qpdf --password=user --json=2 --json-key=qpdf " + shell_quote(pdf));
        // In qpdf's JSON, u: marks a string read as Unicode and b: one shown as hex bytes, so
        // these values come out decrypted.
        EXPECT_TRUE(has(json.output, "\"/Ordering\": \"u:Japan1\"")) << crypt;
        EXPECT_TRUE(has(json.output, "\"/Registry\": \"u:Adobe\"")) << crypt;
        // Twelve zero bytes, encrypted and decrypted whole.
        EXPECT_TRUE(has(json.output, "\"/Panose\": \"b:000000000000000000000000\"")) << crypt;
    }
}

TEST(HostFontWriters, EmbeddedSimpleFontsCarryTheWholeProgram) {
    TempDir dir;
    std::vector<int> fonts;
    std::string pdf = write_document(
        dir, "embedded.pdf", {{"DejaVu Sans", "Embedded DejaVu", 1}, {"Nimbus Sans", "Embedded CFF", 1}}, 0, 6, &fonts);
    CommandResult check = qpdf_check(pdf);
    EXPECT_EQ(0, check.status) << check.output;
    std::string listing = pdffonts(pdf);
    EXPECT_TRUE(has(font_row(listing, "DejaVuSans"), "TrueType WinAnsi yes no")) << listing;
    EXPECT_TRUE(has(font_row(listing, "NimbusSans-Regular"), "Type 1C WinAnsi yes no")) << listing;
    std::string text = pdftotext(pdf);
    EXPECT_TRUE(has(text, "Embedded DejaVu") && has(text, "Embedded CFF")) << text;
    EXPECT_TRUE(has(mutool_text(pdf), "Embedded CFF"));
    // The TrueType program is the font file as it stands.
    std::vector<std::string> programs = font_programs(pdf);
    // Only the TrueType program is a /FontFile2; the CFF one is found by its /Type1C subtype
    // below.
    ASSERT_EQ(1u, programs.size());
    // Byte for byte the installed file, so it is embedded whole and not subset.
    EXPECT_TRUE(programs[0] == read_file("/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf"));
    std::string json = run_command("qpdf --json=2 --json-stream-data=none " + shell_quote(pdf)).output;
    EXPECT_TRUE(has(json, "\"/Subtype\": \"/Type1C\""));
}

TEST(HostFontWriters, EmbeddingNeedsOutlinesASubsetCanHold) {
    CountingDoc d;
    gen_set_scope(d.h, SCOPE_DOCUMENT);
    // The refused load adds no record, as the count of 0 shows.
    EXPECT_EQ(-1, font_load_host_font(d.h, "Noto Sans CJK JP", 1)) << "CFF outlines are never subset as glyf";
    EXPECT_EQ(0, d.h->font.font_count);
    int f = font_load_host_font(d.h, "Noto Sans CJK JP", 0);
    EXPECT_EQ(0, f);
    // The existing record's index is returned even when embedding is now asked for.
    EXPECT_EQ(f, font_load_host_font(d.h, "Noto Sans CJK JP", 1)) << "a record of that name is reused";
    EXPECT_EQ(-1, font_load_host_font(d.h, "DejaVu Sans_MM_400", 1)) << "an instance is never embedded";
    EXPECT_EQ(-1, font_load_host_font(d.h, "NoSuchFontXyz", 0));
    // Only the one CJK record was ever added.
    EXPECT_EQ(1, d.h->font.font_count);
}

// A TrueType font file's tables: tag -> (offset, length).
std::map<std::string, std::pair<uint32_t, uint32_t>> directory_of(const std::string& font) {
    std::map<std::string, std::pair<uint32_t, uint32_t>> tables;
    // numTables sits at offset 4; each 16-byte record from offset 12 holds tag, checksum, offset
    // and length.
    for (size_t i = 0; i < get16(font, 4); i++) {
        size_t at = 12 + 16 * i;
        tables[font.substr(at, 4)] = {get32(font, at + 8), get32(font, at + 12)};
    }
    return tables;
}

uint32_t checksum(const std::string& bytes, size_t at, size_t length) {
    // The sum of big-endian 32-bit words, wrapping modulo 2^32, with a short last word padded with
    // zeros.
    uint32_t sum = 0;
    for (size_t i = 0; i < length; i += 4) {
        uint32_t word = 0;
        for (size_t k = 0; k < 4; k++) word = word << 8 | (i + k < length ? uint8_t(bytes[at + i + k]) : 0);
        sum += word;
    }
    return sum;
}

// Checks the structure of a subset: the directory sorted by tag, tables inside
// the file and 4-byte aligned, their checksums and the whole file's; returns
// the glyph count.
int check_subset(const std::string& font) {
    auto tables = directory_of(font);
    EXPECT_EQ(12u, tables.size());
    std::string previous;
    // The tags are read in directory order to check the sort.
    for (size_t i = 0; i < get16(font, 4); i++) {
        std::string tag = font.substr(12 + 16 * i, 4);
        EXPECT_LT(previous, tag) << "the directory is sorted";
        previous = tag;
        auto [offset, length] = tables[tag];
        EXPECT_EQ(0u, offset % 4) << tag;
        EXPECT_LE(uint64_t(offset) + length, font.size()) << tag;
        // head's checksum is computed with checkSumAdjustment as zero, so it cannot be rebuilt
        // from the stored table.
        if (tag != "head") {
            EXPECT_EQ(get32(font, 12 + 16 * i + 4), checksum(font, offset, length)) << tag;
        }
    }
    // A correct checkSumAdjustment makes the whole file sum to this fixed TrueType constant.
    EXPECT_EQ(0xB1B0AFBAu, checksum(font, 0, font.size())) << "checkSumAdjustment";
    auto [head, head_length] = tables["head"];
    // indexToLocFormat at offset 50 of head.
    EXPECT_EQ(1, get16(font, head + 50)) << "long loca offsets";
    // numGlyphs is at maxp + 4 and numberOfHMetrics at hhea + 34. When they are equal, hmtx holds
    // 4 bytes for every glyph.
    int glyphs = get16(font, tables["maxp"].first + 4);
    EXPECT_EQ(glyphs, get16(font, tables["hhea"].first + 34));
    EXPECT_EQ(uint32_t(4 * (glyphs + 1)), tables["loca"].second);
    EXPECT_EQ(uint32_t(4 * glyphs), tables["hmtx"].second);
    uint32_t loca = tables["loca"].first;
    // loca offsets never decrease, and the last one equals glyf's length.
    for (int g = 0; g < glyphs; g++) EXPECT_LE(get32(font, loca + 4 * g), get32(font, loca + 4 * g + 4));
    EXPECT_EQ(tables["glyf"].second, get32(font, loca + 4 * glyphs));
    // post version 3.0 carries no glyph names.
    EXPECT_EQ(0x00030000u, get32(font, tables["post"].first));
    return glyphs;
}

TEST(HostFontSubset, EmbeddedCjkFontIsATrueTypeSubsetUnderIdentityH) {
    TempDir dir;
    for (int crypt : {int(CRYPT_NONE), int(CRYPT_AESV2)}) {
        std::string pdf = write_document(dir, "subset" + std::to_string(crypt) + ".pdf",
                                         {{"WenQuanYi Micro Hei", "中文 中 ABC", 1}}, crypt, 6);
        std::string password = crypt ? "user" : "";
        CommandResult check = qpdf_check(pdf, password);
        EXPECT_EQ(0, check.status) << check.output;
        std::string listing = pdffonts(pdf, password);
        // The ABCDEF+ prefix marks a subset; embedded, subset and ToUnicode must all be yes.
        EXPECT_TRUE(has(font_row(listing, "ABCDEF+WenQuanYi Micro Hei"), "CID TrueType Identity-H yes yes yes"))
            << listing;
        EXPECT_TRUE(has(pdftotext(pdf, password), "中文 中 ABC"));
        EXPECT_TRUE(has(mutool_text(pdf, password), "中文 中 ABC"));
        // font_programs runs qpdf without a password, so the encrypted file's program is not
        // examined.
        if (crypt) continue;
        std::vector<std::string> programs = font_programs(pdf);
        ASSERT_EQ(1u, programs.size());
        // .notdef, then 中 文 blank A B C: each character once.
        EXPECT_EQ(7, check_subset(programs[0]));
        std::string path = dir.file("subset.ttf");
        write_file(path, programs[0]);
        platform::HostFont opened;
        EXPECT_TRUE(opened.openFile(path, 0)) << "FreeType opens the subset";
        std::string file = read_file(pdf);
        // CIDs follow the subset's glyph order: 中 and 文 at 1000, the blank at 259, A at 607.
        EXPECT_TRUE(has(file, "/DW 1000 /W [1 [ 1000 1000 259 607")) << "the widths of CIDs 1.. from the font";
    }
}

TEST(HostFontSubset, CompositeGlyphsBringTheirComponents) {
    TempDir dir;
    SfntSpec spec;
    spec.full_name = "Pagestamp Probe CJK";
    spec.code_page_range1 = 1u << 18;  // GB2312
    spec.glyphs = {SfntGlyph(500), SfntGlyph(600), SfntGlyph(700), SfntGlyph(800), SfntGlyph(900)};
    spec.glyphs[3].components = {1, 2};  // 中: two simple glyphs
    spec.glyphs[4].components = {3};     // 文: a composite of a composite
    spec.cmap = {{'A', 1}, {0x4E2D, 3}, {0x6587, 4}};
    ASSERT_TRUE(install(dir, spec));
    std::string pdf = write_document(dir, "composite.pdf", {{"Pagestamp Probe CJK", "文", 1}}, 0, 0);
    CommandResult check = qpdf_check(pdf);
    EXPECT_EQ(0, check.status) << check.output;
    std::vector<std::string> programs = font_programs(pdf);
    ASSERT_EQ(1u, programs.size());
    const std::string& font = programs[0];
    // .notdef, 文 (4), then its component 中 (3) and that one's components 1 and 2.
    ASSERT_EQ(5, check_subset(font));
    auto tables = directory_of(font);
    uint32_t glyf = tables["glyf"].first, loca = tables["loca"].first;
    // A glyph's bytes start at glyf plus its loca offset.
    auto glyph_at = [&](int g) { return glyf + get32(font, loca + 4 * g); };
    // numberOfContours of -1 (0xFFFF) marks a composite glyph.
    EXPECT_EQ(0xFFFF, get16(font, glyph_at(1))) << "glyph 1 is the composite 文";
    // After the 10-byte glyph header and the 2-byte flags comes the first component's glyph index.
    EXPECT_EQ(2, get16(font, glyph_at(1) + 12)) << "its component renumbered: 中 is glyph 2";
    EXPECT_EQ(3, get16(font, glyph_at(2) + 12)) << "中's first component";
    // These component records span 8 bytes each, so the second index sits 8 bytes after the first.
    EXPECT_EQ(4, get16(font, glyph_at(2) + 20)) << "中's second component";
    uint32_t hmtx = tables["hmtx"].first;
    // hmtx holds 4 bytes a glyph, so +4 is glyph 1's advance and +8 is glyph 2's.
    EXPECT_EQ(900, get16(font, hmtx + 4)) << "glyph 1 keeps the advance of font glyph 4";
    EXPECT_EQ(800, get16(font, hmtx + 8));
    EXPECT_TRUE(has(read_file(pdf), "/W [1 [ 900] ")) << "CID 1 is 文";
    EXPECT_TRUE(has(pdftotext(pdf), "文"));
}

TEST(HostFontSubset, ToUnicodeBlocksHoldAtMostAHundredEntries) {
    TempDir dir;
    // 150 distinct characters of the CJK Unified Ideographs that GBK holds, 15 a line.
    std::string text;
    std::vector<Shown> lines;
    for (uint32_t u = 0x4E00; u < 0x4E00 + 150; u++) {
        // Three-byte UTF-8 of a code point from U+0800 to U+FFFF.
        std::string c = {char(0xE0 | (u >> 12)), char(0x80 | ((u >> 6) & 0x3F)), char(0x80 | (u & 0x3F))};
        text += c;
        // A new line every 45 bytes, i.e. 15 characters of 3 bytes.
        if (lines.empty() || lines.back().text.size() == 45) lines.push_back({"WenQuanYi Micro Hei", "", 1});
        lines.back().text += c;
    }
    std::string pdf = write_document(dir, "many.pdf", lines, 0, 0);
    std::string file = read_file(pdf);
    // 150 mappings split into blocks of 100 and 50; CID 0x65 = 101 maps to U+4E00 + 100 = U+4E64.
    EXPECT_TRUE(has(file, "100 beginbfrange <0001> <0001> <4E00>  "));
    EXPECT_TRUE(has(file, "50 beginbfrange <0065> <0065> <4E64>  "));
    EXPECT_FALSE(has(file, "150 beginbfrange"));
    std::string read = pdftotext(pdf);
    for (const Shown& line : lines) EXPECT_TRUE(has(read, line.text)) << line.text << " in " << read;
    EXPECT_EQ(0, qpdf_check(pdf).status);
}

TEST(HostFontText, CjkTextIsMeasuredAndRecordedByCharacter) {
    CountingDoc d;
    GenHandle* h = d.h;
    gen_set_scope(h, SCOPE_DOCUMENT);
    int f = font_load_host_font(h, "WenQuanYi Micro Hei", 0);
    ASSERT_GE(f, 0);
    FontRecord& r = h->font.fonts[f];
    std::string bytes = platform::utf8_to_codepage("中文A中", 936);
    // Code page 936 gives two bytes each to 中 and 文 and one to A.
    EXPECT_EQ(7u, bytes.size());
    // 3607 font units at size 10 are 36.07.
    EXPECT_FLOAT_EQ(36.07f, text_string_width(h, bytes.c_str(), f, 10)) << "1000 + 1000 + 607 + 1000";
    // A lead byte starts a two-byte character.
    EXPECT_EQ(2u, hostfont_char_length(r, reinterpret_cast<const unsigned char*>(bytes.data()), 7));
    // Leading parts end after whole characters only.
    std::vector<float> widths = text_prefix_widths(h, bytes.data(), bytes.size(), f, 10);
    // One width for each prefix length from 0 to 7.
    ASSERT_EQ(8u, widths.size());
    // Bytes 0–1 are 中, 2–3 文, 4 A and 5–6 中 again, so lengths 1, 3 and 6 end inside a character.
    for (size_t inside : {1, 3, 6}) EXPECT_TRUE(std::isnan(widths[inside])) << inside;
    for (size_t end : {2, 4, 5, 7}) EXPECT_EQ(text_string_width_len(h, bytes.data(), end, f, 10), widths[end]) << end;
    std::string shown = hostfont_show_text(h, r, bytes.data(), bytes.size());
    EXPECT_EQ(bytes, shown) << "unembedded: the text as it stands";
    // The second 中 adds no pair.
    ASSERT_EQ(3u, r.glyph_pairs.size()) << "each character once, in order of first use";
    EXPECT_EQ(0xD6D0u, r.glyph_pairs[0].code);
    EXPECT_EQ(0x4E2Du, r.glyph_pairs[0].unicode);
    EXPECT_EQ(uint32_t('A'), r.glyph_pairs[2].code);
}

// A character of a font's code page that the predefined CMap has no CID for
// would show as a blank or a box: a font that is not embedded measures and
// writes it as '?'. An embedded font reaches it through its own CIDs.
TEST(HostFontText, CharactersThePredefinedCMapLacksAreShownAsQuestionMarks) {
    struct Case {
        const char* face;
        const char* text;
        const char* shown;
    };
    const Case cases[] = {
        {"WenQuanYi Micro Hei", "中€文", "中?文"},     // GBK 80
        {"Noto Sans CJK KR", "한€®ㅤ", "한???"},  // Unified Hangul A2E6, A2E7, A4D4
        {"Noto Sans CJK TC", "€ˉ功", "??功"},          // Big5 A3E1, A3BC
        {"Noto Sans CJK JP", "\uE000テ", "?テ"},       // Shift-JIS F040
    };
    for (const Case& c : cases) {
        CountingDoc d;
        GenHandle* h = d.h;
        gen_set_scope(h, SCOPE_DOCUMENT);
        int f = font_load_host_font(h, c.face, 0);
        ASSERT_GE(f, 0) << c.face;
        FontRecord& r = h->font.fonts[f];
        int codepage = platform::host_charset_codepage(r.charset);
        std::string bytes = platform::utf8_to_codepage(c.text, codepage);
        std::string shown = platform::utf8_to_codepage(c.shown, codepage);
        // No '?' comes from the conversion itself, so any '?' below was put there by show_text.
        ASSERT_EQ(std::string::npos, bytes.find('?')) << c.face << ": the code page holds every character";
        EXPECT_EQ(shown, hostfont_show_text(h, r, bytes.data(), bytes.size())) << c.face;
        // The width is measured as if the text already held the question marks.
        EXPECT_EQ(text_string_width(h, shown.c_str(), f, 10), text_string_width(h, bytes.c_str(), f, 10)) << c.face;
        std::vector<float> widths = text_prefix_widths(h, bytes.data(), bytes.size(), f, 10);
        EXPECT_EQ(text_string_width(h, shown.c_str(), f, 10), widths.back()) << c.face;
    }
    CountingDoc d;
    gen_set_scope(d.h, SCOPE_DOCUMENT);
    int embedded = font_load_host_font(d.h, "WenQuanYi Micro Hei", 1);
    ASSERT_GE(embedded, 0);
    std::string euro = platform::utf8_to_codepage("€", 936);
    // The embedded font writes CID 1 as two bytes, the euro being the first character used.
    EXPECT_EQ(std::string("\0\1", 2), hostfont_show_text(d.h, d.h->font.fonts[embedded], euro.data(), euro.size()));
    // The pair keeps the character's Unicode value, here the euro sign U+20AC.
    EXPECT_EQ(0x20ACu, d.h->font.fonts[embedded].glyph_pairs[0].unicode);
}

}  // namespace
