// CID fonts through predefined CMaps: finding and adding records, the
// compatibility levels of the CMaps, names kept in name syntax, and the Type0
// fonts written for them, plain and encrypted.
#include "pdfgen/fonts/cjk.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "pdfgen/fonts/cjk_data.h"
#include "pdfgen/fonts/font_lookup.h"
#include "pdfgen/fonts/font_table.h"
#include "pdfgen/handle.h"
#include "pdfgen/pages.h"
#include "pdfgen/security.h"
#include "pdfgen/text.h"
#include "pdfgen/writer.h"
#include "support/fixtures.h"

namespace {

// Owns a document-level handle for the font tests at a chosen compatibility level, 14 by default,
// and releases the handle when the test ends.
struct CjkHandle {
    GenHandle* h = gen_new();
    // The compatibility level is stored before gen_init_document runs; the CMapLevels test shows
    // that CMap lookups then depend on it.
    explicit CjkHandle(int compat = 14) {
        h->compat = compat;
        gen_init_document(h);
    }
    // Teardown frees the tables first, then returns the handle to object scope, then deletes it;
    // ColorDocumentScope tears a handle down in the same order.
    ~CjkHandle() {
        wr_free_tables(h);
        gen_set_scope(h, SCOPE_OBJECT);
        gen_delete(h);
    }
};

TEST(CjkFonts, BuiltinFontsAreFoundAndReused) {
    CjkHandle c(13);
    GenHandle* h = c.h;
    // The first record added gets index 0. STSong-Light with a UCS-2 CMap becomes a GB1 font that
    // is written as an unembedded Type0 font with fixed pitch.
    int song = cjk_find_or_add_font(h, "STSong-Light", "UniGB-UCS2-H");
    ASSERT_EQ(0, song);
    const FontRecord& r = h->font.fonts[song];
    EXPECT_EQ(CJK_ORDERING_GB1, r.cid_ordering);
    EXPECT_EQ(FONT_ENCODING_CMAP, r.encoding);
    EXPECT_EQ(FONT_TYPE0, r.font_type);
    EXPECT_EQ("UniGB-UCS2-H", r.encoding_scheme);
    EXPECT_EQ(0, r.embed);
    EXPECT_EQ(1, r.fixed_pitch);
    EXPECT_EQ(857, r.cap_height);
    EXPECT_EQ(91, r.stem_h);
    // The width table entry for a plain code such as 'A' stays 0 in a CID record.
    EXPECT_EQ(0, r.widths['A']);
    EXPECT_GT(r.obj_num, 0);
    // Asking again with the same name and CMap returns the existing index instead of adding a
    // record, and font_findfont reaches that same record.
    EXPECT_EQ(song, cjk_find_or_add_font(h, "STSong-Light", "UniGB-UCS2-H"));
    EXPECT_EQ(song, font_findfont(h, "STSong-Light", "UniGB-UCS2-H", 0)) << "through font lookup";

    // Built-in metrics are matched regardless of case, so the cap height is 857 again. The record
    // itself is new (index 1) and keeps the name as written, so record reuse compares names
    // exactly.
    int lower = cjk_find_or_add_font(h, "stsong-light", "UniGB-UCS2-H");
    ASSERT_EQ(1, lower);
    EXPECT_EQ("stsong-light", h->font.fonts[lower].name) << "named as asked";
    EXPECT_EQ(857, h->font.fonts[lower].cap_height);
    // Name and CMap together identify a record, so the same font with GB-EUC-H becomes index 2.
    EXPECT_EQ(2, cjk_find_or_add_font(h, "STSong-Light", "GB-EUC-H")) << "another CMap, another record";

    // A Japan1 font asked for with a GB1 CMap still gets a record, and that record carries its own
    // Japan1 ordering and metrics.
    int mincho = cjk_find_or_add_font(h, "HeiseiMin-W3", "UniGB-UCS2-H");
    ASSERT_GE(mincho, 0) << "a CMap of another ordering is reported, not refused";
    EXPECT_EQ(CJK_ORDERING_JAPAN1, h->font.fonts[mincho].cid_ordering);
    EXPECT_EQ(723, h->font.fonts[mincho].ascender);
    EXPECT_EQ(6u, h->font.fonts[mincho].flags);
}

TEST(CjkFonts, CMapLevels) {
    // Each CMap needs a minimum level: GBKp-EUC-H needs 14, UniCNS-UCS2-H needs 13 and B5pc-H
    // needs 12. At levels 10 and 11 all three lookups return -1.
    for (int compat : {10, 11, 12, 13, 14}) {
        CjkHandle c(compat);
        int gbkp = cjk_find_or_add_font(c.h, "MSung-Light", "GBKp-EUC-H");
        int unicode = cjk_find_or_add_font(c.h, "MSung-Light", "UniCNS-UCS2-H");
        int big5 = cjk_find_or_add_font(c.h, "MSung-Light", "B5pc-H");
        EXPECT_EQ(compat >= 14, gbkp >= 0) << compat;
        EXPECT_EQ(compat >= 13, unicode >= 0) << compat;
        EXPECT_EQ(compat >= 12, big5 >= 0) << compat;
    }
    CjkHandle c;
    // An unknown CMap, and a CMap name that differs only in the case of one letter, are both
    // refused with -1.
    EXPECT_EQ(-1, cjk_find_or_add_font(c.h, "STSong-Light", "NoSuch-CMap"));
    EXPECT_EQ(-1, cjk_find_or_add_font(c.h, "STSong-Light", "uniGB-UCS2-H")) << "CMap names are byte-exact";
    // Refused requests leave the font table empty.
    EXPECT_EQ(0, c.h->font.font_count);
}

TEST(CjkFonts, FontLookupRefusesCidFontsInPdf12) {
    CjkHandle c(12);
    gen_set_scope(c.h, SCOPE_DOCUMENT);
    // At level 12 the CID record is created, because its font_count is 1, but font_findfont still
    // answers -1.
    EXPECT_EQ(-1, font_findfont(c.h, "STSong-Light", "GB-EUC-H", 0));
    EXPECT_EQ(1, c.h->font.font_count) << "the CID record stays in the table";
}

TEST(CjkFonts, OtherFontsGetTheDefaultMetricsUnderANameInNameSyntax) {
    CjkHandle c;
    GenHandle* h = c.h;
    // A font outside the built-in set gets the STSong-Light metrics whatever its CMap: GB1
    // ordering, flags 4 and a bbox starting at -250.
    int plain = cjk_find_or_add_font(h, "MyGothic", "90ms-RKSJ-H");
    ASSERT_GE(plain, 0);
    EXPECT_EQ("MyGothic", h->font.fonts[plain].name);
    EXPECT_EQ(CJK_ORDERING_GB1, h->font.fonts[plain].cid_ordering) << "the metrics of STSong-Light";
    EXPECT_EQ(4u, h->font.fonts[plain].flags);
    EXPECT_FLOAT_EQ(-250, h->font.fonts[plain].bbox[0]);

    const char gbk[] = "\xCB\xCE\xCC\xE5 (x)";
    // Bytes outside the regular characters are escaped to #XX. Here the four high bytes give 12
    // characters, the space becomes #20 and the parentheses become #28 and #29, while x stays as
    // it is.
    int escaped = cjk_find_or_add_font(h, gbk, "GBK-EUC-H");
    ASSERT_GE(escaped, 0);
    EXPECT_EQ("#CB#CE#CC#E5#20#28x#29", h->font.fonts[escaped].name);
    EXPECT_EQ(escaped, cjk_find_or_add_font(h, gbk, "GBK-EUC-H")) << "the same request reuses the record";
    const std::string long_name(5000, '\xB0');
    // Each of the 5000 bytes becomes three characters, so the stored name is 15000 long; no length
    // limit cuts it.
    int longer = cjk_find_or_add_font(h, long_name.c_str(), "GBK-EUC-H");
    ASSERT_GE(longer, 0);
    EXPECT_EQ(15000u, h->font.fonts[longer].name.size()) << "names of any length";

    // This name matches a built-in font without regard to case and is stored exactly as passed, so
    // its '#' signs are not escaped to #23 as ordinary '#' bytes are.
    int builtin = cjk_find_or_add_font(h, "#cb#ce#cc#e5", "GBK-EUC-H");
    ASSERT_GE(builtin, 0);
    EXPECT_EQ("#cb#ce#cc#e5", h->font.fonts[builtin].name) << "a built-in font in name syntax, asked in lower case";
}

TEST(FontEscapeName, BytesOutsideTheRegularCharacters) {
    const struct {
        std::string in;
        const char* out;
    } cases[] = {
        {"\xC1\xA5", "#C1#A5"},
        {"a b", "a#20b"},
        {"()<>[]{}/%#", "#28#29#3C#3E#5B#5D#7B#7D#2F#25#23"},
        {std::string("x\0y", 3), "x#00y"},
        {"Regular-Name_1", "Regular-Name_1"},
    };
    for (const auto& c : cases) {
        // font_escape_name appends to its output, so the "keep:" prefix must survive. The length
        // is passed explicitly, so the embedded NUL in the fourth case is escaped as #00 instead
        // of ending the input.
        std::string out = "keep:";
        font_escape_name(c.in.data(), c.in.size(), out);
        EXPECT_EQ(std::string("keep:") + c.out, out);
    }
}

// Writes a page with Chinese and Japanese text in two built-in CID fonts.
std::string write_cjk(const TempDir& dir, const char* name, int crypt) {
    std::string pdf = dir.file(name);
    // Level 14 admits every CMap used on this page.
    GenHandle* h = gen_new_document(pdf.c_str(), 14);
    // With a non-zero crypt the file gets owner and user passwords; the readers below open it with
    // the user password.
    if (crypt) sec_set_encryption(h, crypt, 0, 16, "owner", "user");
    gen_begin_page(h, 300, 100, 0);
    int song = font_findfont(h, "STSong-Light", "UniGB-UCS2-H", 0);
    int mincho = font_findfont(h, "HeiseiMin-W3", "UniJIS-UCS2-H", 0);
    EXPECT_GE(song, 0);
    EXPECT_GE(mincho, 0);
    text_set_font(h, song, 24);
    // Each string holds two 2-byte codes read through the current font's UCS-2 CMap, hence the
    // length of 4.
    text_show_xy_len(h, "\x4E\x2D\x65\x87", 4, 20, 40);
    text_set_font(h, mincho, 24);
    text_show_xy_len(h, "\x65\xE5\x67\x2C", 4, 120, 40);
    gen_end_page(h);
    // gen_close returns 1 once the file is written.
    EXPECT_EQ(1, gen_close(h));
    return pdf;
}

TEST(CjkFonts, Type0FontsReadBackInQpdfPopplerAndMuPdf) {
    TempDir dir;
    // Three runs write the same page unencrypted, with RC4 and with AES, each to its own file
    // named after the crypt value.
    for (int crypt : {int(CRYPT_NONE), int(CRYPT_RC4), int(CRYPT_AESV2)}) {
        std::string name = "cjk" + std::to_string(crypt) + ".pdf";
        std::string pdf = write_cjk(dir, name.c_str(), crypt);
        std::string password = crypt ? "user" : "";
        CommandResult check = qpdf_check(pdf, password);
        EXPECT_EQ(0, check.status) << check.output;
        std::string pw = crypt ? " -upw user" : "";
        CommandResult fonts = run_command("pdffonts" + pw + " " + shell_quote(pdf));
        // pdffonts must report the Type0 name as font name plus CMap, the type CID Type 0, the
        // CMap as encoding and "no" for embedded, which matches embed 0.
        EXPECT_NE(std::string::npos, fonts.output.find("STSong-Light-UniGB-UCS2-H            CID Type 0        "
                                                       "UniGB-UCS2-H     no"))
            << fonts.output;
        EXPECT_NE(std::string::npos, fonts.output.find("HeiseiMin-W3-UniJIS-UCS2-H")) << fonts.output;
        std::string mpw = crypt ? " -p user" : "";
        CommandResult text = run_command("mutool draw -q -N -F txt -o -" + mpw + " " + shell_quote(pdf) + " 2>&1");
        // Text extraction must yield both scripts, which needs the content decrypted and the codes
        // read through the right CMaps.
        EXPECT_NE(std::string::npos, text.output.find("中文")) << text.output;
        EXPECT_NE(std::string::npos, text.output.find("日本")) << text.output;
        // The descendant's system info decrypts to the registry and ordering.
        std::string qpw = crypt ? " --password=user" : "";
        // qpdf's JSON v2 marks decoded text strings with a u: prefix, so these finds match the
        // registry and ordering after decryption.
        CommandResult json = run_command("qpdf" + qpw + " --json=2 --json-key=qpdf " + shell_quote(pdf));
        EXPECT_NE(std::string::npos, json.output.find("\"/Ordering\": \"u:GB1\"")) << crypt;
        EXPECT_NE(std::string::npos, json.output.find("\"/Ordering\": \"u:Japan1\"")) << crypt;
        EXPECT_NE(std::string::npos, json.output.find("\"/Registry\": \"u:Adobe\"")) << crypt;
        if (crypt) {
            // In an encrypted file the literal string (Adobe) must not appear anywhere in the raw
            // bytes.
            EXPECT_EQ(std::string::npos, read_file(pdf).find("(Adobe)")) << "no clear string";
        }
    }
}

TEST(CjkFonts, WrittenObjects) {
    TempDir dir;
    std::string file = read_file(write_cjk(dir, "objects.pdf", 0));
    EXPECT_NE(std::string::npos,
              file.find("<</Type /Font /Subtype /Type0 /BaseFont /STSong-Light-UniGB-UCS2-H /Encoding /UniGB-UCS2-H "
                        "/DescendantFonts["));
    EXPECT_NE(std::string::npos,
              file.find("<</Type /Font /Subtype /CIDFontType0 /BaseFont /STSong-Light /FontDescriptor "));
    EXPECT_NE(std::string::npos, file.find("/CIDSystemInfo<</Registry(Adobe)/Ordering(Japan1)/Supplement 2>> "));
    EXPECT_NE(std::string::npos, file.find("/FontName /HeiseiMin-W3 /ItalicAngle 0 /StemV 69 /XHeight 450 >>"));
}

TEST(CjkFonts, NameInNameSyntaxIsWrittenOnce) {
    TempDir dir;
    std::string pdf = dir.file("gbk.pdf");
    GenHandle* h = gen_new_document(pdf.c_str(), 14);
    gen_begin_page(h, 300, 100, 0);
    // A name outside the built-in set is passed as raw bytes, and the text shown is a single
    // 2-byte code.
    int f = font_findfont(h, "\xCB\xCE\xCC\xE5", "GBK-EUC-H", 0);
    ASSERT_GE(f, 0);
    text_set_font(h, f, 24);
    text_show_xy_len(h, "\xD6\xD0", 2, 20, 40);
    gen_end_page(h);
    ASSERT_EQ(1, gen_close(h));
    EXPECT_EQ(0, qpdf_check(pdf).status);
    std::string file = read_file(pdf);
    // The name is escaped exactly once, since escaping twice would turn each '#' into #23. It
    // appears in the Type0 name with -GBK-EUC-H appended and in the descriptor.
    EXPECT_NE(std::string::npos, file.find("/BaseFont /#CB#CE#CC#E5-GBK-EUC-H "));
    EXPECT_NE(std::string::npos, file.find("/FontName /#CB#CE#CC#E5 ")) << "the descriptor names the same font";
}

}  // namespace
