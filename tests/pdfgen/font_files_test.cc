// Documents set in fonts that come from files named by a resource
// configuration: AFM and PFM metrics, Type 1 programs in PFB, PFA and .t1 form,
// encoding files, and CID fonts through CMaps; plain and encrypted. They are
// judged by qpdf, Poppler and MuPDF as a user would open them.
#include <gtest/gtest.h>

#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "pdfgen/fonts/afm.h"
#include "pdfgen/fonts/font_lookup.h"
#include "pdfgen/fonts/font_table.h"
#include "pdfgen/handle.h"
#include "pdfgen/pages.h"
#include "pdfgen/security.h"
#include "pdfgen/text.h"
#include "pdfgen/writer.h"
#include "font_file_fixtures.h"
#include "support/fixtures.h"

namespace {

// The font is installed under this PostScript name too: every document here
// sets no_host_fonts, so that its files are read, not the installed font.
const char* const FONT = "NimbusSans-Regular";

// A folder holding the font files of one installed Type 1 font in every form
// and a configuration naming them.
class FontFiles : public ::testing::Test {
protected:
    // font.afm is written before pfm_from_afm runs, because that helper loads it from the folder.
    // The PFB is split into two binary segments so that the reader must join them. The PFA and the
    // untouched .t1 give the other two forms of the same program.
    void SetUp() override {
        std::string t1 = read_file(std::string(URW_DIR) + FONT + ".t1");
        std::string afm = read_file(std::string(URW_DIR) + FONT + ".afm");
        if (t1.empty() || afm.empty()) GTEST_SKIP() << "fonts-urw-base35 is not installed";
        // The split parts are kept for the tests that compare embedded lengths and bytes against
        // them.
        parts = split_type1(t1);
        write_file(dir.file("font.afm"), afm);
        write_file(dir.file("font.pfb"), make_pfb(parts, 2));
        write_file(dir.file("font.pfa"), make_pfa(parts));
        write_file(dir.file("font.t1"), t1);
        write_file(dir.file("font.pfm"), pfm_from_afm());
        // The encoding file puts A at 1, b at 2 (written in hexadecimal), c at 3 and Euro at 4.
        // EncodingFileGivesDifferences shows bytes 1..4 and expects the text "Abc€".
        write_file(dir.file("mine.enc"), "% codes 1..3 for the letters of \"Abc\"\nA 1\nb 0x02\nc 3\nEuro 4\n");
    }

    // PFM metrics with the AFM file's WinAnsi widths of codes 32..255.
    std::string pfm_from_afm() {
        // A separate handle loads the AFM into a FontRecord. It is released in the same order the
        // other tests use: free the tables, set the object scope, then delete.
        GenHandle* h = gen_new();
        gen_init_document(h);
        FontRecord f;
        afm_load_font(h, &f, FONT, 0, dir.file("font.afm").c_str());
        wr_free_tables(h);
        gen_set_scope(h, SCOPE_OBJECT);
        gen_delete(h);
        PfmSpec s;
        s.name = FONT;
        // Copies the 224 widths of codes 32..255, matching the default first_char and last_char of
        // PfmSpec. The other PFM fields keep their defaults.
        s.widths.assign(f.widths + 32, f.widths + 256);
        s.cap_height = f.cap_height;
        s.x_height = f.x_height;
        return make_pfm(s);
    }

    // A configuration with the given category blocks, in a file of its own.
    std::string config(const std::string& blocks) {
        // The blocks use relative names such as font.afm, and the line after the header names the
        // temporary folder. Each category block ends with a line holding ".".
        std::string path = dir.file("fonts.upr");
        write_file(path, "PS-Resources-1.0\n.\n/" + dir.path() + "\n" + blocks);
        return path;
    }

    // Writes one page with "Sample" (or the given bytes) in the font that
    // font_findfont gives; the index, or -1.
    int write_page(const std::string& pdf, const std::string& upr, const char* encoding, int embed,
                   const std::string& text = "Sample Text", int crypt = 0, bool ascii_hex = false) {
        // no_host_fonts keeps installed fonts out of the search, so that the configured files are
        // the ones read.
        GenHandle* h = gen_new_document(pdf.c_str(), 14);
        h->font.no_host_fonts = true;
        EXPECT_NE(nullptr, h);
        // Encryption is set before the first page, with owner and user passwords, so that every
        // stream written afterwards is encrypted.
        if (crypt) sec_set_encryption(h, crypt, 0, 16, "owner", "user");
        h->ascii_hex = ascii_hex;
        h->resources.res_file = upr;
        gen_begin_page(h, 300, 100, 0);
        // A negative result skips the text and the page is still closed. Callers assert on the
        // returned index.
        int font = font_findfont(h, FONT, encoding, embed);
        if (font >= 0) {
            text_set_font(h, font, 24);
            // The explicit length lets control bytes such as "\x01" through.
            text_show_xy_len(h, text.data(), text.size(), 20, 40);
        }
        gen_end_page(h);
        // gen_close must report 1, so a failure while finishing the file fails the test even when
        // the font was found.
        EXPECT_EQ(1, gen_close(h));
        return font;
    }

    TempDir dir;
    Type1Parts parts;
};

struct FontRow {
    std::string name, type, encoding, embedded;
};

// The rows of pdffonts, read by its fixed columns (names may hold blanks).
std::vector<FontRow> pdffonts(const std::string& path, const std::string& password = "") {
    // -upw is added only when a password is given. The same pattern is repeated for mutool -p and
    // qpdf --password.
    std::string pw = password.empty() ? "" : " -upw " + shell_quote(password);
    CommandResult r = run_command("pdffonts" + pw + " " + shell_quote(path));
    EXPECT_EQ(0, r.status) << r.output;
    // Each column is cut at a fixed offset with its trailing blanks removed. A line too short for
    // a column gives an empty field.
    auto column = [](const std::string& line, size_t at, size_t width) {
        std::string text = at < line.size() ? line.substr(at, width) : "";
        while (!text.empty() && text.back() == ' ') text.pop_back();
        return text;
    };
    std::vector<FontRow> rows;
    std::istringstream in(r.output);
    std::string line;
    for (int n = 0; std::getline(in, line); n++) {
        // The first two lines of the output are the header and its rule of dashes.
        if (n < 2) continue;
        // The columns are name (0, width 36), type (37, width 17), encoding (55, width 16) and
        // embedded (72, width 3).
        rows.push_back({column(line, 0, 36), column(line, 37, 17), column(line, 55, 16), column(line, 72, 3)});
    }
    return rows;
}

// The text MuPDF draws from the page, and what it said on the way.
CommandResult mutool_text(const std::string& path, const std::string& password = "") {
    std::string pw = password.empty() ? "" : " -p " + shell_quote(password);
    // stderr is merged into the output, so MuPDF's warnings appear next to the extracted text.
    return run_command("mutool draw -q -N -F txt -o -" + pw + " " + shell_quote(path) + " 2>&1");
}

// Renders the page with MuPDF into a PNG; what it reports (nothing for a
// sound file: a font program it cannot load is reported).
CommandResult mutool_render(const std::string& path, const std::string& png, const std::string& password = "") {
    std::string pw = password.empty() ? "" : " -p " + shell_quote(password);
    // With -q and stderr merged, any message MuPDF prints ends up in the output, which
    // expect_clean requires to be empty.
    return run_command("mutool draw -q -N -r 72 -o " + shell_quote(png) + pw + " " + shell_quote(path) + " 2>&1");
}

// The font programs MuPDF extracts from the file, concatenated.
std::string extracted_programs(const TempDir& dir, const std::string& path, const std::string& password = "") {
    std::string pw = password.empty() ? "" : " -p " + shell_quote(password);
    // mutool extract writes into the current directory, so it runs after a cd into the given
    // folder. Files named "font-..." are concatenated in the order ls lists them.
    run_command("cd " + shell_quote(dir.path()) + " && mutool extract" + pw + " " + shell_quote(path));
    CommandResult list = run_command("ls " + shell_quote(dir.path()) + " | grep '^font-'");
    std::string all;
    std::istringstream in(list.output);
    std::string name;
    while (std::getline(in, name)) all += read_file(dir.file(name));
    return all;
}

// /Length1, /Length2 and /Length3 of the document's embedded font program,
// as qpdf resolves them; empty when there is none.
std::vector<long> program_lengths(const std::string& pdf, const std::string& password = "") {
    std::string pw = password.empty() ? "" : " --password=" + shell_quote(password);
    auto show = [&](const std::string& objnum) {
        return run_command("qpdf" + pw + " --show-object=" + objnum + " " + shell_quote(pdf)).output;
    };
    std::string file = read_file(pdf);
    std::smatch m;
    // The search runs on the raw file bytes. The regex requires a blank after "/FontFile", so
    // FontFile2 and FontFile3 references do not match.
    if (!std::regex_search(file, m, std::regex("/FontFile (\\d+) 0 R"))) return {};
    std::string dict = show(m[1]);
    std::vector<long> lengths;
    for (const char* key : {"/Length1", "/Length2", "/Length3"}) {
        // Each length must be an indirect reference. qpdf shows that object, whose output is the
        // number parsed below. A direct length makes the whole result empty.
        if (!std::regex_search(dict, m, std::regex(std::string(key) + " (\\d+) 0 R"))) return {};
        lengths.push_back(std::stol(show(m[1])));
    }
    return lengths;
}

// qpdf finds no fault, and MuPDF and Poppler render the page without a word.
void expect_clean(const std::string& pdf, const std::string& password = "") {
    // Three independent checks: qpdf's structural check, MuPDF rendering to PNG, and Poppler
    // rendering at 30 dpi. Both renderers must print nothing.
    CommandResult check = qpdf_check(pdf, password);
    EXPECT_EQ(0, check.status) << check.output;
    CommandResult render = mutool_render(pdf, pdf + ".png", password);
    EXPECT_EQ(0, render.status) << render.output;
    EXPECT_EQ("", render.output) << "MuPDF reports nothing about the file";
    EXPECT_TRUE(file_exists(pdf + ".png"));
    std::string pw = password.empty() ? "" : " -upw " + shell_quote(password);
    CommandResult poppler = run_command("pdftoppm -r 30 -png" + pw + " " + shell_quote(pdf) + " " +
                                        shell_quote(pdf + "-poppler") + " 2>&1");
    EXPECT_EQ(0, poppler.status) << poppler.output;
    EXPECT_EQ("", poppler.output) << "Poppler reports nothing about the file";
}

TEST_F(FontFiles, AfmMetricsWithoutEmbedding) {
    std::string pdf = dir.file("afm.pdf");
    // The AFM alone is enough when embed is 0. With the "host" encoding the font is reported as
    // WinAnsi.
    ASSERT_GE(write_page(pdf, config("FontAFM\nNimbusSans-Regular=font.afm\n.\n"), "host", 0), 0);
    expect_clean(pdf);
    std::vector<FontRow> rows = pdffonts(pdf);
    ASSERT_EQ(1u, rows.size());
    EXPECT_EQ(FONT, rows[0].name);
    EXPECT_EQ("Type 1", rows[0].type);
    EXPECT_EQ("WinAnsi", rows[0].encoding);
    EXPECT_EQ("no", rows[0].embedded);
    std::string file = read_file(pdf);
    // The widths run from code 0 to 255, and the cap height 729 comes from the AFM, so both show
    // that the descriptor was filled from the file.
    EXPECT_NE(std::string::npos, file.find("/FirstChar 0 /LastChar 255 /Widths[  278 ")) << "widths of the AFM file";
    EXPECT_NE(std::string::npos, file.find("/CapHeight 729 ")) << "descriptor from the AFM file";
    EXPECT_NE(std::string::npos, mutool_text(pdf).output.find("Sample Text"));
}

// The program is embedded from each of its file forms as the clear text, the
// encrypted part in binary and the trailer, with the length of each part.
TEST_F(FontFiles, EmbeddedProgramsInEachFileForm) {
    // The expected /Length1, /Length2 and /Length3 are the sizes of the clear text, the binary
    // part and the trailer, as split_type1 cut the installed .t1.
    const std::vector<long> part_lengths = {long(parts.clear.size()), long(parts.binary.size()),
                                            long(parts.trailer.size())};
    for (const char* program : {"font.pfb", "font.pfa", "font.t1"}) {
        std::string pdf = dir.file(std::string(program) + ".pdf");
        std::string upr =
            config("FontAFM\nNimbusSans-Regular=font.afm\n.\nFontOutline\nNimbusSans-Regular=" + std::string(program) +
                   "\n.\n");
        ASSERT_GE(write_page(pdf, upr, "host", 1), 0) << program;
        expect_clean(pdf);
        std::vector<FontRow> rows = pdffonts(pdf);
        ASSERT_EQ(1u, rows.size()) << program;
        EXPECT_EQ("Type 1", rows[0].type) << program;
        EXPECT_EQ("yes", rows[0].embedded) << program;
        EXPECT_NE(std::string::npos, mutool_text(pdf).output.find("Sample Text")) << program;
        EXPECT_EQ(part_lengths, program_lengths(pdf)) << program << ": clear text, encrypted part, trailer";
        TempDir out;
        std::string expected_clear = parts.clear;
        // The text forms are read with their line ends as LF.
        if (std::string(program) != "font.pfb") expected_clear.back() = '\n';
        std::string extracted = extracted_programs(out, pdf);
        // The first run of 64 zeros starts the trailer. Its offset equals clear text plus binary
        // size only if nothing was added or dropped before it.
        EXPECT_EQ(expected_clear.size() + parts.binary.size(), extracted.find(std::string(64, '0')))
            << program << ": clear text and encrypted part as the file gives them";
        EXPECT_EQ(0u, extracted.find(expected_clear)) << program;
        EXPECT_EQ(parts.binary, extracted.substr(expected_clear.size(), parts.binary.size())) << program;
    }
}

TEST_F(FontFiles, PfmMetricsWithAnEmbeddedProgram) {
    std::string pdf = dir.file("pfm.pdf");
    std::string upr = config("FontPFM\nNimbusSans-Regular=font.pfm\n.\nFontOutline\nNimbusSans-Regular=font.pfb\n.\n");
    ASSERT_GE(write_page(pdf, upr, "host", 1), 0);
    expect_clean(pdf);
    std::vector<FontRow> rows = pdffonts(pdf);
    ASSERT_EQ(1u, rows.size());
    EXPECT_EQ(FONT, rows[0].name);
    EXPECT_EQ("yes", rows[0].embedded);
    // Codes 0 and 1 lie below the PFM's first code, 32, and get width 250.
    EXPECT_NE(std::string::npos, read_file(pdf).find("/Widths[  250 250 ")) << "PFM widths below its first code";
    EXPECT_NE(std::string::npos, mutool_text(pdf).output.find("Sample Text"));
}

TEST_F(FontFiles, EncodingFileGivesDifferences) {
    std::string pdf = dir.file("enc.pdf");
    std::string upr = config("FontAFM\nNimbusSans-Regular=font.afm\n.\nFontOutline\nNimbusSans-Regular=font.pfb\n.\n"
                             "Encoding\nmine=mine.enc\n.\n");
    // The four bytes select A, b, c and Euro through the encoding file.
    ASSERT_GE(write_page(pdf, upr, "mine", 1, "\x01\x02\x03\x04"), 0);
    expect_clean(pdf);
    std::vector<FontRow> rows = pdffonts(pdf);
    ASSERT_EQ(1u, rows.size());
    EXPECT_EQ("Custom", rows[0].encoding);
    std::string file = read_file(pdf);
    // The Differences array starts at code 0 with .notdef and lists A, b, c and Euro at codes
    // 1..4. The widths by glyph name are 278, then 667 for A, 556 for b, 500 for c and 556 for
    // Euro.
    EXPECT_NE(std::string::npos, file.find("/Differences[0 /.notdef /A /b /c /Euro /.notdef "));
    EXPECT_NE(std::string::npos, file.find("/Widths[  278 667 556 500 556 ")) << "widths by glyph name";
    EXPECT_NE(std::string::npos, mutool_text(pdf).output.find("Abc€"));
    // Poppler must also map the custom codes back to "Abc€", not only MuPDF.
    CommandResult text = run_command("pdftotext " + shell_quote(pdf) + " -");
    EXPECT_NE(std::string::npos, text.output.find("Abc€")) << text.output;
}

// The clear text of the program must not appear in the file's bytes. After decryption with the
// user password, the extracted program must begin with that clear text.
TEST_F(FontFiles, EncryptedDocumentsEncryptTheProgram) {
    for (int crypt : {CRYPT_RC4, CRYPT_AESV2}) {
        std::string pdf = dir.file("crypt" + std::to_string(crypt) + ".pdf");
        std::string upr =
            config("FontAFM\nNimbusSans-Regular=font.afm\n.\nFontOutline\nNimbusSans-Regular=font.pfb\n.\n");
        ASSERT_GE(write_page(pdf, upr, "host", 1, "Sample Text", crypt), 0);
        expect_clean(pdf, "user");
        EXPECT_EQ(std::string::npos, read_file(pdf).find("currentfile eexec")) << "no clear program in the file";
        std::vector<FontRow> rows = pdffonts(pdf, "user");
        ASSERT_EQ(1u, rows.size());
        EXPECT_EQ("yes", rows[0].embedded);
        EXPECT_NE(std::string::npos, mutool_text(pdf, "user").output.find("Sample Text")) << crypt;
        TempDir out;
        EXPECT_EQ(0u, extracted_programs(out, pdf, "user").find(parts.clear)) << "the program decrypts to the file's";
    }
}

TEST_F(FontFiles, ProgramInAsciiHex) {
    // The int casts give the braced list a single element type.
    for (int crypt : {int(CRYPT_NONE), int(CRYPT_AESV2)}) {
        std::string pdf = dir.file("hex" + std::to_string(crypt) + ".pdf");
        std::string password = crypt ? "user" : "";
        std::string upr =
            config("FontAFM\nNimbusSans-Regular=font.afm\n.\nFontOutline\nNimbusSans-Regular=font.pfa\n.\n");
        ASSERT_GE(write_page(pdf, upr, "host", 1, "Sample Text", crypt, true), 0);
        expect_clean(pdf, password);
        // The program stream carries the ASCIIHexDecode filter. Its lengths and its decoded bytes
        // must still match the split program.
        EXPECT_NE(std::string::npos, read_file(pdf).find("/Filter /ASCIIHexDecode /Length "));
        EXPECT_NE(std::string::npos, mutool_text(pdf, password).output.find("Sample Text")) << crypt;
        TempDir out;
        std::string extracted = extracted_programs(out, pdf, password);
        // The trailer zeros fall right after the binary part, so the embedded data is the decoded
        // binary and not the PFA's hexadecimal lines.
        EXPECT_EQ(parts.clear.size() + parts.binary.size(), extracted.find(std::string(64, '0'))) << crypt;
        const std::vector<long> part_lengths = {long(parts.clear.size()), long(parts.binary.size()),
                                                long(parts.trailer.size())};
        EXPECT_EQ(part_lengths, program_lengths(pdf, password)) << "the program's parts, not the hexadecimal";
    }
}

// A program that is not whole is left out, and the document stays sound.
TEST_F(FontFiles, ProgramThatIsNoType1FontIsNotEmbedded) {
    // Three incomplete programs: a PFB with no trailer segment and no end marker, a PFA cut at
    // half the offset of its trailer zeros, and a .t1 cut in the middle of its binary part.
    std::string pfa = make_pfa(parts);
    const struct {
        const char* file;
        std::string bytes;
    } programs[] = {
        {"no-end.pfb", pfb_segment(1, parts.clear) + pfb_segment(2, parts.binary)},
        {"cut-in-hex.pfa", pfa.substr(0, pfa.find(std::string(64, '0')) / 2)},
        {"cut-in-binary.t1", make_t1(parts).substr(0, parts.clear.size() + parts.binary.size() / 2)},
    };
    for (const auto& p : programs) {
        write_file(dir.file(p.file), p.bytes);
        std::string pdf = dir.file(std::string(p.file) + ".pdf");
        std::string upr =
            config("FontAFM\nNimbusSans-Regular=font.afm\n.\nFontOutline\nNimbusSans-Regular=" + std::string(p.file) +
                   "\n.\n");
        // The font is still found through its AFM metrics, but no FontFile is written and pdffonts
        // reports it unembedded.
        ASSERT_GE(write_page(pdf, upr, "host", 1), 0) << p.file;
        expect_clean(pdf);
        std::vector<FontRow> rows = pdffonts(pdf);
        ASSERT_EQ(1u, rows.size()) << p.file;
        EXPECT_EQ("no", rows[0].embedded) << p.file;
        EXPECT_EQ(std::string::npos, read_file(pdf).find("/FontFile")) << p.file;
    }
}

// The entry's value is "=" followed by a full path, the form these tests use for files outside the
// folder. A missing file is recorded as a failure, not a skip.
TEST_F(FontFiles, FontOutlineFilesOfTrueTypeAndOpenType) {
    const struct {
        const char* path;
        int font_type;
        const char* full_name;
        int width_of_a;
    } cases[] = {
        {"/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf", FONT_TRUETYPE, "DejaVu Sans", 684},
        {"/usr/share/fonts/opentype/urw-base35/NimbusSans-Regular.otf", FONT_OPENTYPE, "Nimbus Sans", 667},
    };
    for (const auto& c : cases) {
        if (!file_exists(c.path)) {
            ADD_FAILURE() << c.path << " is not installed (scripts/install-deps installs it)";
            continue;
        }
        std::string upr = config("FontOutline\nOutlined=" + std::string("=") + c.path + "\n.\n");
        GenHandle* h = gen_new_document(dir.file("outline.pdf").c_str(), 14);
        h->font.no_host_fonts = true;
        h->resources.res_file = upr;
        int plain = font_findfont(h, "Outlined", "host", 0);
        ASSERT_GE(plain, 0) << c.path;
        const FontRecord& r = h->font.fonts[plain];
        EXPECT_EQ(c.font_type, r.font_type) << c.path;
        // The record takes the full name from the font file, not the configured key "Outlined".
        EXPECT_EQ(c.full_name, r.name) << "a font file is named by its full name";
        EXPECT_EQ(plain, font_findfont(h, "Outlined", "host", 0)) << "asked again by the same name: loaded once";
        EXPECT_FALSE(r.font_data.empty()) << c.path;
        EXPECT_EQ(c.path, r.font_file) << c.path;
        // The advance width of 'A' comes from the file: 684 for DejaVu Sans and 667 for Nimbus
        // Sans.
        EXPECT_EQ(c.width_of_a, r.widths['A']) << c.path;
        EXPECT_EQ(0, r.embed);
        // A request with another encoding and embedding returns a record with embed set to 1 and
        // the same font file.
        int embedded = font_findfont(h, "Outlined", "macroman", 1);
        ASSERT_GE(embedded, 0) << "the program in memory can be embedded";
        EXPECT_EQ(1, h->font.fonts[embedded].embed);
        EXPECT_EQ(c.path, h->font.fonts[embedded].font_file);
        wr_free_tables(h);
        gen_set_scope(h, SCOPE_OBJECT);
        gen_delete(h);
    }
    // A Type 1 outline with no AFM or PFM entry gives no metrics, so the lookup fails.
    std::string upr = config("FontOutline\nOutlined=font.pfb\n.\n");
    GenHandle* h = gen_new_document(dir.file("outline.pdf").c_str(), 14);
    h->font.no_host_fonts = true;
    h->resources.res_file = upr;
    EXPECT_EQ(-1, font_findfont(h, "Outlined", "host", 0)) << "a Type 1 program gives no metrics";
    wr_free_tables(h);
    gen_set_scope(h, SCOPE_OBJECT);
    gen_delete(h);
}

TEST_F(FontFiles, DocumentsInTrueTypeAndOpenTypeFiles) {
    const struct {
        const char* path;
        const char* type;  // as pdffonts names it
    } fonts[] = {
        {"/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf", "TrueType"},
        {"/usr/share/fonts/opentype/urw-base35/NimbusSans-Regular.otf", "Type 1C"},
    };
    for (const auto& f : fonts) {
        if (!file_exists(f.path)) {
            ADD_FAILURE() << f.path << " is not installed (scripts/install-deps installs it)";
            continue;
        }
        std::string upr = config("FontOutline\nNimbusSans-Regular==" + std::string(f.path) + "\n.\n");
        // Every combination writes its own file, named by its embed and crypt values.
        for (int embed : {0, 1}) {
            for (int crypt : {int(CRYPT_NONE), int(CRYPT_AESV2)}) {
                std::string what =
                    std::string(f.path) + " embed " + std::to_string(embed) + " crypt " + std::to_string(crypt);
                std::string pdf = dir.file("outline" + std::to_string(embed) + std::to_string(crypt) + ".pdf");
                std::string password = crypt ? "user" : "";
                ASSERT_GE(write_page(pdf, upr, "host", embed, "Sample Text", crypt), 0) << what;
                expect_clean(pdf, password);
                std::vector<FontRow> rows = pdffonts(pdf, password);
                ASSERT_EQ(1u, rows.size()) << what;
                EXPECT_EQ(embed ? "yes" : "no", rows[0].embedded) << what;
                // The font type is compared only for embedded fonts, where pdffonts reports the
                // program's own type, TrueType or Type 1C.
                if (embed) {
                    EXPECT_EQ(f.type, rows[0].type) << what;
                }
                EXPECT_NE(std::string::npos, mutool_text(pdf, password).output.find("Sample Text")) << what;
            }
        }
    }
}

// The configuration is read only when neither the standard fonts nor the
// installed ones know the font: an installed font wins over a configured file
// of the same name, and its lookup leaves the configuration unread.
TEST_F(FontFiles, ConfigurationIsReadOnlyAfterTheInstalledFonts) {
    // This test leaves no_host_fonts unset, so the installed fonts are searched before the
    // configuration.
    if (!file_exists("/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf")) {
        ADD_FAILURE() << "DejaVu Sans is not installed (scripts/install-deps installs it)";
        return;
    }
    // The configuration maps the installed name "DejaVu Sans" to the Type 1 AFM. Getting TrueType
    // back shows that the installed font was taken.
    std::string upr = config("FontAFM\nDejaVu Sans=font.afm\nConfigured-Sans=font.afm\n.\n");
    GenHandle* h = gen_new_document(dir.file("installed.pdf").c_str(), 14);
    h->resources.res_file = upr;
    gen_begin_page(h, 100, 100, 0);
    int installed = font_findfont(h, "DejaVu Sans", "host", 0);
    ASSERT_GE(installed, 0);
    EXPECT_EQ(FONT_TRUETYPE, h->font.fonts[installed].font_type) << "the installed font, not the configured AFM file";
    // The first lookup must not read the configuration. The second, for a name only the
    // configuration knows, sets res_loaded.
    EXPECT_FALSE(h->resources.res_loaded) << "the configuration is not read for an installed font";
    int configured = font_findfont(h, "Configured-Sans", "host", 0);
    ASSERT_GE(configured, 0) << "a font that is not installed comes from the configuration";
    EXPECT_EQ(FONT_TYPE1, h->font.fonts[configured].font_type);
    EXPECT_TRUE(h->resources.res_loaded);
    gen_end_page(h);
    gen_close(h);
}

// The same name has both an AFM and a PFM entry. The non-empty per-glyph metrics show that the AFM
// was taken.
TEST_F(FontFiles, LookupOrderAndRefusals) {
    std::string upr = config("FontAFM\nNimbusSans-Regular=font.afm\n.\nFontPFM\nNimbusSans-Regular=font.pfm\n.\n"
                             "Encoding\nbroken=missing.enc\n.\n");
    GenHandle* h = gen_new_document(dir.file("order.pdf").c_str(), 14);
    h->font.no_host_fonts = true;
    h->resources.res_file = upr;
    gen_begin_page(h, 100, 100, 0);
    int afm = font_findfont(h, FONT, "host", 0);
    ASSERT_GE(afm, 0);
    EXPECT_FALSE(h->font.fonts[afm].char_metrics.empty()) << "the AFM file comes before the PFM file";
    EXPECT_EQ(afm, font_findfont(h, FONT, "host", 0));
    // Embedding needs a FontOutline entry, so the same font found with metrics alone is refused
    // when embed is 1.
    EXPECT_EQ(-1, font_findfont(h, FONT, "macroman", 1)) << "no FontOutline entry: nothing to embed";
    // An encoding file that cannot be read and an unknown encoding name both refuse the font, just
    // as an unknown font name does.
    EXPECT_EQ(-1, font_findfont(h, FONT, "broken", 0)) << "an encoding file that cannot be read";
    EXPECT_EQ(-1, font_findfont(h, FONT, "nosuchencoding", 0));
    EXPECT_EQ(-1, font_findfont(h, "Unknown-Font", "host", 0));
    // The count is taken first, to show that refusing the Multiple Master instance name leaves no
    // record behind.
    int count = h->font.font_count;
    EXPECT_EQ(-1, font_findfont(h, "NimbusSans-Regular_MM_400", "host", 1))
        << "Multiple Master instances embed nothing";
    EXPECT_EQ(count, h->font.font_count);
    gen_end_page(h);
    gen_close(h);
}

}  // namespace
