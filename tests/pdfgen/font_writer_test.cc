// Font objects of new documents, judged by the readers a user would open them
// with: pdffonts, pdftotext and qpdf.
#include "pdfgen/fonts/font_writer.h"

#include <gtest/gtest.h>

#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "pdfgen/fonts/core_metrics.h"
#include "pdfgen/fonts/font_lookup.h"
#include "pdfgen/fonts/font_table.h"
#include "pdfgen/handle.h"
#include "pdfgen/output.h"
#include "pdfgen/pages.h"
#include "pdfgen/writer.h"
#include "support/fixtures.h"

namespace {

// These are the twelve Latin standard faces; Symbol and ZapfDingbats are not among them.
const char* const LATIN_CORE_FONTS[] = {
    "Courier",     "Courier-Bold",   "Courier-Oblique",   "Courier-BoldOblique",
    "Helvetica",   "Helvetica-Bold", "Helvetica-Oblique", "Helvetica-BoldOblique",
    "Times-Roman", "Times-Bold",     "Times-Italic",      "Times-BoldItalic",
};

// Shows text in a font on the current page the way text output does: mark the
// font used and select it by its resource name.
void show(GenHandle* h, int font, double y, const std::string& text) {
    // The flag must be set while the page is open for the font to appear in that page's resources,
    // as the per-page test checks.
    h->font.fonts[font].used_on_page = 1;
    out_printf(h, "BT %s 11 Tf 40 %f Td ", font_resource_name(h, font).c_str(), y);
    out_put_literal(h, text.data(), text.size());
    out_puts(h, " Tj ET\n");
}

// Writes a document with one page per entry of `pages`.
std::string write_document(const TempDir& dir, const std::vector<std::function<void(GenHandle*)>>& pages) {
    std::string path = dir.file("fonts.pdf");
    // Each callback writes into a page opened just before it at 612 by 792, and the page is closed
    // right after.
    GenHandle* h = gen_new_document(path.c_str(), 14);
    EXPECT_NE(nullptr, h);
    for (const auto& page : pages) {
        gen_begin_page(h, 612, 792, 0);
        page(h);
        gen_end_page(h);
    }
    EXPECT_EQ(1, gen_close(h));
    return path;
}

struct FontLine {
    std::string name, type, encoding, embedded;
};

// The rows of pdffonts for the given pages.
std::vector<FontLine> pdffonts(const std::string& path, int first = 0, int last = 0) {
    // With first left at 0 every page is listed; otherwise -f and -l restrict the listing to the
    // given range.
    std::string range = first ? " -f " + std::to_string(first) + " -l " + std::to_string(last) : "";
    CommandResult r = run_command("pdffonts" + range + " " + shell_quote(path));
    EXPECT_EQ(0, r.status) << r.output;
    std::vector<FontLine> rows;
    std::istringstream in(r.output);
    std::string line;
    int n = 0;
    while (std::getline(in, line)) {
        if (n++ < 2) continue;  // header and rule
        std::istringstream fields(line);
        FontLine f;
        std::string word1, word2;
        // The type column is read as two words, such as "Type 1"; a one-word type would shift the
        // encoding and embedded columns by one word.
        fields >> f.name >> word1 >> word2 >> f.encoding >> f.embedded;
        f.type = word1 + " " + word2;
        rows.push_back(f);
    }
    return rows;
}

std::string pdftotext(const std::string& path) {
    // Output is decoded to UTF-8 on standard output, so non-ASCII text can be compared against
    // UTF-8 literals.
    CommandResult r = run_command("pdftotext -enc UTF-8 " + shell_quote(path) + " -");
    EXPECT_EQ(0, r.status) << r.output;
    return r.output;
}

TEST(FontWriter, TwelveLatinCoreFontsAreListedUnembeddedWithWinAnsi) {
    TempDir dir;
    std::string path = write_document(dir, {[](GenHandle* h) {
                                          double y = 740;
                                          for (const char* name : LATIN_CORE_FONTS) {
                                              int f = font_findfont(h, name, "host", 0);
                                              ASSERT_GE(f, 0) << name;
                                              show(h, f, y, std::string("Sample in ") + name);
                                              y -= 30;
                                          }
                                      }});
    CommandResult check = qpdf_check(path);
    EXPECT_EQ(0, check.status) << check.output;
    std::vector<FontLine> rows = pdffonts(path);
    // Twelve rows mean each font is listed exactly once, although all twelve are on one page.
    ASSERT_EQ(12u, rows.size());
    for (const char* name : LATIN_CORE_FONTS) {
        bool found = false;
        for (const FontLine& row : rows) {
            if (row.name != name) continue;
            found = true;
            EXPECT_EQ("Type 1", row.type) << name;
            EXPECT_EQ("WinAnsi", row.encoding) << name;
            EXPECT_EQ("no", row.embedded) << name;
        }
        EXPECT_TRUE(found) << name;
    }
    std::string text = pdftotext(path);
    for (const char* name : LATIN_CORE_FONTS)
        EXPECT_NE(std::string::npos, text.find(std::string("Sample in ") + name + "\n")) << name;
}

TEST(FontWriter, WinAnsiTextAboveAsciiReadsBack) {
    TempDir dir;
    std::string path = write_document(dir, {[](GenHandle* h) {
                                          int f = font_findfont(h, "Times-Roman", "host", 0);
                                          // The literal is split after \x80 because a hex escape
                                          // takes every following hex digit, so "\x805" would
                                          // become a single escape.
                                          show(h, f, 700,
                                               "Caf\xE9 \x80"
                                               "5 \x93quoted\x94 na\xEFve");
                                      }});
    EXPECT_NE(std::string::npos, pdftotext(path).find("Café €5 “quoted” naïve"));
}

// The bytes of object `objnum` in a file written without object streams.
std::string object_text(const std::string& file, int64_t objnum) {
    std::string head = std::to_string(objnum) + " 0 obj ";
    size_t at = 0;
    while ((at = file.find(head, at)) != std::string::npos) {
        // A match must start the text or follow whitespace, so a lookup of 4 does not stop inside
        // "14 0 obj ".
        if (at == 0 || file[at - 1] == ' ' || file[at - 1] == '\r' || file[at - 1] == '\n') break;
        at++;
    }
    if (at == std::string::npos) return "";
    size_t end = file.find("endobj", at);
    // The text runs through "endobj" plus the one character after it, which is why the expected
    // texts end in "endobj ".
    return file.substr(at, end + 7 - at);
}

TEST(FontWriter, StandardFontsGetTheShortDictionary) {
    TempDir dir;
    int64_t helvetica = 0, symbol = 0;
    std::string path = write_document(dir, {[&](GenHandle* h) {
                                          int f = font_findfont(h, "Helvetica", "host", 0);
                                          int s = font_findfont(h, "Symbol", "builtin", 0);
                                          show(h, f, 700, "abc");
                                          show(h, s, 650, "abc");
                                          helvetica = h->font.fonts[f].obj_num;
                                          symbol = h->font.fonts[s].obj_num;
                                      }});
    std::string file = read_file(path);
    // A standard face that is not embedded gets only type, subtype, encoding and base font, with
    // no widths or descriptor. Symbol, looked up as builtin, also has no /Encoding.
    EXPECT_EQ(std::to_string(helvetica) +
                  " 0 obj  <</Type /Font /Subtype /Type1 /Encoding /WinAnsiEncoding /BaseFont /Helvetica >> endobj ",
              object_text(file, helvetica));
    EXPECT_EQ(std::to_string(symbol) + " 0 obj  <</Type /Font /Subtype /Type1 /BaseFont /Symbol >> endobj ",
              object_text(file, symbol));
    std::vector<FontLine> rows = pdffonts(path);
    ASSERT_EQ(2u, rows.size());
    EXPECT_EQ("Symbol", rows[1].name);
    EXPECT_EQ("no", rows[1].embedded);
}

TEST(FontWriter, PagesListOnlyTheFontsTheyUsed) {
    TempDir dir;
    std::string path = write_document(dir, {[](GenHandle* h) {
                                                int a = font_findfont(h, "Courier", "host", 0);
                                                // Times-Bold takes index 1 but is unused on page 1,
                                                // so page 1 lists only Courier and
                                                // Helvetica-Oblique. Page 3 then uses it directly by
                                                // index 1, and page 2 draws only a path and lists no
                                                // fonts.
                                                font_findfont(h, "Times-Bold", "host", 0);
                                                int c = font_findfont(h, "Helvetica-Oblique", "host", 0);
                                                show(h, a, 700, "first");
                                                show(h, c, 650, "third");
                                            },
                                            [](GenHandle* h) { out_puts(h, "0 0 m 100 100 l S\n"); },
                                            [](GenHandle* h) { show(h, 1, 700, "second"); }});
    EXPECT_EQ(0, qpdf_check(path).status);
    std::vector<FontLine> page1 = pdffonts(path, 1, 1);
    ASSERT_EQ(2u, page1.size());
    EXPECT_EQ("Courier", page1[0].name);
    EXPECT_EQ("Helvetica-Oblique", page1[1].name);
    EXPECT_TRUE(pdffonts(path, 2, 2).empty());
    std::vector<FontLine> page3 = pdffonts(path, 3, 3);
    ASSERT_EQ(1u, page3.size());
    EXPECT_EQ("Times-Bold", page3[0].name);
}

// Adds a font under a name outside the standard set, the way a metrics file
// loader would: the standard metrics of `metrics`, then the given encoding.
int add_custom_font(GenHandle* h, const char* metrics, const char* name, int encoding) {
    // The table is grown before writing past capacity, and the record is counted only after every
    // step succeeds.
    if (h->font.font_count == h->font.font_capacity && !font_grow_table(h)) return -1;
    FontRecord* r = &h->font.fonts[h->font.font_count];
    if (!font_core_metrics(h, r, metrics, 0)) return -1;
    r->name = name;
    // The encoding overrides the one the metrics lookup set; the tests pass 2 for the ebcdic
    // built-in slot, or 0.
    r->encoding = encoding;
    r->obj_num = wr_new_object(h);
    return h->font.font_count++;
}

// The whitespace-separated items between `open` and the next "]" after it.
std::vector<std::string> array_items(const std::string& text, const std::string& open) {
    size_t at = text.find(open);
    if (at == std::string::npos) return {};
    at += open.size();
    // The items are the whitespace-split words between open and the next "]".
    std::istringstream in(text.substr(at, text.find(']', at) - at));
    std::vector<std::string> items;
    std::string item;
    while (in >> item) items.push_back(item);
    return items;
}

// The object number that follows `key` in a dictionary text ("key N 0 R").
int64_t referenced(const std::string& text, const std::string& key) {
    size_t at = text.find(key);
    // stoll reads the leading object number after key; an absent key gives 0.
    return at == std::string::npos ? 0 : std::stoll(text.substr(at + key.size()));
}

TEST(FontWriter, OtherFontsGetWidthsADescriptorAndAnEncodingObject) {
    TempDir dir;
    int64_t font_obj = 0;
    std::string path = write_document(
        dir, {[&](GenHandle* h) {
            int f = add_custom_font(h, "Times-Italic", "Times-Italic(EBCDIC)", 2);
            ASSERT_GE(f, 0);
            font_obj = h->font.fonts[f].obj_num;
            show(h, f, 700, "\xC8\x85\x93\x93\x96\x40\xE6\x96\x99\x93\x84");  // "Hello World" in code page 1047
        }});
    CommandResult check = qpdf_check(path);
    EXPECT_EQ(0, check.status) << check.output;
    std::vector<FontLine> rows = pdffonts(path);
    ASSERT_EQ(1u, rows.size());
    EXPECT_EQ("Times-Italic(EBCDIC)", rows[0].name);
    EXPECT_EQ("Custom", rows[0].encoding);
    EXPECT_EQ("no", rows[0].embedded);
    EXPECT_NE(std::string::npos, pdftotext(path).find("Hello World"));

    std::string file = read_file(path);
    std::string font = object_text(file, font_obj);
    // FirstChar 0 and LastChar 255 give one width per byte code.
    EXPECT_NE(std::string::npos, font.find("/Subtype /Type1 /FirstChar 0 /LastChar 255 /Widths[ "));
    std::vector<std::string> widths = array_items(font, "/Widths[");
    ASSERT_EQ(256u, widths.size());
    const FontCoreMetrics* italic = font_core_entry(font_core_find_name("Times-Italic"));
    // The widths are the Times-Italic standard metrics unchanged, since only the name and encoding
    // were altered.
    for (int code = 0; code < 256; code++) EXPECT_EQ(std::to_string(italic->widths[code]), widths[size_t(code)]);
    // The parentheses in the name are written as # escapes of their hex codes, as PDF names
    // require for delimiter characters.
    EXPECT_NE(std::string::npos, font.find("/BaseFont /Times-Italic#28EBCDIC#29 "));

    int64_t descriptor = referenced(font, "/FontDescriptor "), encoding = referenced(font, "/Encoding ");
    std::string desc = object_text(file, descriptor);
    // The descriptor values come from the Times-Italic metrics, and there is no /FontFile because
    // the font is not embedded.
    EXPECT_NE(std::string::npos, desc.find("/Type /FontDescriptor /Ascent 683 /CapHeight 653 /Descent -217 "));
    EXPECT_NE(std::string::npos, desc.find("/Flags 96 /FontBBox[-169 -217 1010 883] "));
    EXPECT_NE(std::string::npos, desc.find("/FontName /Times-Italic#28EBCDIC#29 /ItalicAngle -15 /StemV 76 /StemH 32 "
                                           "/XHeight 441 >> endobj "));
    EXPECT_EQ(std::string::npos, desc.find("/FontFile"));

    std::vector<std::string> names = array_items(object_text(file, encoding), "/Differences[");
    // The array holds starting code 0 followed by 256 names, one per code.
    ASSERT_EQ(257u, names.size());
    EXPECT_EQ("0", names[0]);
    EXPECT_EQ("/.notdef", names[1 + 0]);
    // Code 0x40 maps to space and 0xC8 to H, as the ebcdic vector names them; unnamed codes become
    // /.notdef.
    EXPECT_EQ("/space", names[1 + 0x40]);
    EXPECT_EQ("/H", names[1 + 0xC8]);
    EXPECT_EQ("/.notdef", names[1 + 255]);
}

TEST(FontWriter, TheShortFormIsOnlyForUnembeddedStandardNames) {
    TempDir dir;
    int64_t courier = 0;
    std::string path = write_document(dir, {[&](GenHandle* h) {
                                          int f = add_custom_font(h, "Courier", "Courier", 0);
                                          // Embedding a standard name rules out the short form, so
                                          // the written dictionary must reference a
                                          // /FontDescriptor.
                                          h->font.fonts[f].embed = 1;
                                          courier = h->font.fonts[f].obj_num;
                                          show(h, f, 700, "x");
                                      }});
    EXPECT_NE(std::string::npos, object_text(read_file(path), courier).find("/FontDescriptor "));
}

struct FlagsCase {
    const char* name;
    const char* scheme;
    float italic_angle;
    int fixed_pitch;
    int stem_v;
    uint32_t expected;
};

TEST(FontWriter, ComputedFlags) {
    // RegularSC, Caps and SC gain 0x20000 while S and Pi do not. stem_v 140 adds 0x40000 where 135
    // does not, and a Bold name adds it at stem_v 80. A negative italic angle adds 0x40, fixed
    // pitch adds 1, and FontSpecific gives 4 in place of 0x20.
    const FlagsCase cases[] = {
        {"Garamond-RegularSC", "AdobeStandardEncoding", 0, 0, 80, 0x20020},
        {"Garamond-Caps", "AdobeStandardEncoding", 0, 0, 80, 0x20020},
        {"Heavy", "AdobeStandardEncoding", 0, 0, 140, 0x40020},
        {"Light", "AdobeStandardEncoding", 0, 0, 135, 0x20},
        {"Sans-BoldOblique", "AdobeStandardEncoding", -12, 0, 80, 0x40060},
        {"Mono", "AdobeStandardEncoding", 0, 1, 80, 0x21},
        {"Pi", "FontSpecific", 0, 0, 80, 0x4},
        {"S", "FontSpecific", 0, 0, 80, 0x4},
        {"SC", "FontSpecific", 0, 0, 80, 0x20004},
    };
    for (const FlagsCase& c : cases) {
        FontRecord r;
        // Defaults run first so flags start at 0; font_compute_flags is called with a null handle.
        font_record_defaults(&r);
        r.name = c.name;
        r.encoding_scheme = c.scheme;
        r.italic_angle = c.italic_angle;
        r.fixed_pitch = c.fixed_pitch;
        r.stem_v = c.stem_v;
        font_compute_flags(nullptr, &r);
        EXPECT_EQ(c.expected, r.flags) << c.name;
    }
    FontRecord cid;
    // A Type 0 record skips the defaults, and its flags stay 0 even with the name Bold.
    cid.font_type = FONT_TYPE0;
    cid.name = "Bold";
    font_compute_flags(nullptr, &cid);
    EXPECT_EQ(0u, cid.flags) << "CID fonts keep their flags";
}

}  // namespace
