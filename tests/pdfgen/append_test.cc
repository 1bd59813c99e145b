#include <gtest/gtest.h>

#include <functional>
#include <regex>
#include <string>
#include <vector>

#include "pdfgen/fonts/font_lookup.h"
#include "pdfgen/append.h"
#include "pdfgen/handle.h"
#include "pdfgen/output.h"
#include "pdfgen/writer.h"
#include "pdfgen/pages.h"
#include "pdfgen/text.h"
#include "support/append_input.h"
#include "support/fixtures.h"
#include "support/made_inputs.h"
#include "support/tool.h"

namespace {

const char kHelvetica[] = "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>";
const char kIds[] = "/ID [<0a1b2c3d4e5f60718293a4b5c6d7e8f9><00ff00ff00ff00ff00ff00ff00ff00ff>]";

std::string page_content(const std::string& text) { return "BT /F1 12 Tf 20 300 Td (" + text + ") Tj ET"; }

// Five pages: page 1 hangs below the root, pages 2 to 5 below an inner node
// (objects 5 to 8). The root's dictionary text and the catalog's can be
// replaced; object 30 holds the root's kids for an indirect /Kids.
struct AppendInput {
    std::string catalog = "<< /Type /Catalog /Pages 2 0 R >>";
    std::string root = "<< /Type /Pages /Count 5 /Kids [3 0 R 4 0 R] /MediaBox [0 0 300 400] "
                       "/Resources << /Font << /F1 9 0 R >> >> >>";
    bool info = true;
    std::string ids = kIds;
    std::vector<PdfObject> extra;
};

std::string input_pdf(const AppendInput& in) {
    std::vector<PdfObject> objects = {
        {1, 0, in.catalog},
        {2, 0, in.root},
        {3, 0, "<< /Type /Page /Parent 2 0 R /Contents 10 0 R >>"},
        {4, 0, "<< /Type /Pages /Parent 2 0 R /Count 4 /Kids [5 0 R 6 0 R 7 0 R 8 0 R] >>"},
        {9, 0, kHelvetica},
        {30, 0, "[3 0 R 4 0 R]"},
    };
    for (int i = 0; i < 4; i++)
        objects.push_back({5 + i, 0, "<< /Type /Page /Parent 4 0 R /Contents " + std::to_string(11 + i) + " 0 R >>"});
    for (int i = 0; i < 5; i++)
        objects.push_back({10 + i, 0, pdf_stream("", page_content("Input page " + std::to_string(i + 1)))});
    objects.insert(objects.end(), in.extra.begin(), in.extra.end());
    if (in.info) objects.push_back({15, 0, "<< /Title (Append base) /Author (The tests) >>"});
    return pdf_with_table(objects, std::string(in.info ? "/Info 15 0 R " : "") + in.ids);
}

// Appends count pages, each saying "New page k", and ends the document;
// position is what each page asks for as its place.
int append_pages(GenHandle* h, int count, int position = 0) {
    int font = font_findfont(h, "Helvetica", "host", 0);
    for (int k = 1; k <= count; k++) {
        gen_begin_page(h, 300, 400, position);
        text_set_font(h, font, 12);
        text_show_xy(h, ("New page " + std::to_string(k)).c_str(), 20, 300);
        gen_end_page(h);
    }
    return gen_end_document(h);
}

// The text of every page, in order.
std::vector<std::string> page_texts(const std::string& path, const std::string& password = "") {
    std::string cmd = "pdftotext -q ";
    if (!password.empty()) cmd += "-upw " + shell_quote(password) + " ";
    std::string all = run_command(cmd + shell_quote(path) + " -").output;
    std::vector<std::string> pages;
    size_t start = 0;
    for (size_t ff; (ff = all.find('\f', start)) != std::string::npos; start = ff + 1)
        pages.push_back(trimmed(all.substr(start, ff - start)));
    return pages;
}

std::vector<std::string> expected_texts(int input_pages, int new_pages) {
    std::vector<std::string> texts;
    for (int i = 1; i <= input_pages; i++) texts.push_back("Input page " + std::to_string(i));
    for (int k = 1; k <= new_pages; k++) texts.push_back("New page " + std::to_string(k));
    return texts;
}

std::string mutool_show(const std::string& path, const std::string& what, const std::string& password = "") {
    std::string cmd = "mutool show ";
    if (!password.empty()) cmd += "-p " + shell_quote(password) + " ";
    std::string out = run_command(cmd + shell_quote(path) + " " + what).output;
    return out;
}

std::string qpdf_object(const std::string& path, const std::string& what, const std::string& password = "") {
    std::string cmd = "qpdf --show-object=" + what + " ";
    if (!password.empty()) cmd += "--password=" + shell_quote(password) + " ";
    return run_command(cmd + shell_quote(path)).output;
}

int count_refs(const std::string& text) {
    std::regex ref("\\d+ 0 R");
    return int(std::distance(std::sregex_iterator(text.begin(), text.end(), ref), std::sregex_iterator()));
}

std::string first_line(const std::string& text) { return text.substr(0, text.find_first_of("\r\n")); }

int64_t startxref_of(const std::string& bytes) {
    size_t at = bytes.rfind("startxref");
    return at == std::string::npos ? -1 : std::stoll(bytes.substr(at + 9));
}

// What every appended file must show: checkers find no fault, the pages come
// in order, the input's bytes stand unchanged in front, and the new section
// points back at the input's.
void expect_sound_append(const std::string& input_bytes, const std::string& path, int input_pages, int new_pages,
                         const std::string& password = "") {
    CommandResult check = qpdf_check(path, password);
    EXPECT_EQ(0, check.status) << check.output;
    EXPECT_EQ(std::string::npos, check.output.find("WARNING")) << check.output;
    EXPECT_EQ(input_pages + new_pages, pdf_page_count(path, password));
    EXPECT_EQ(expected_texts(input_pages, new_pages), page_texts(path, password));
    std::string out = read_file(path);
    ASSERT_GT(out.size(), input_bytes.size());
    EXPECT_EQ(input_bytes, out.substr(0, input_bytes.size()));
    std::string tail = out.substr(out.rfind("trailer"));
    EXPECT_NE(std::string::npos, tail.find("/Prev " + std::to_string(startxref_of(input_bytes)) + " ")) << tail;
    EXPECT_EQ(std::string::npos, tail.find("Lambkin")) << tail;
}

// One append to the five-page input: the handle can be set up before the
// pages are added and looked at before it is freed.
struct AppendSteps {
    int new_pages = 1;
    std::string password;
    int position = 0;
    std::function<void(GenHandle*)> prepare;
    std::function<void(GenHandle*)> inspect;
};

// Writes the input's bytes to path, appends to it and checks what every
// appended file must show. Call it under ASSERT_NO_FATAL_FAILURE.
void append_checked(const std::string& path, const std::string& input_bytes, const AppendSteps& steps) {
    write_file(path, input_bytes);
    GenHandle* h = open_for_append(path, steps.password);
    ASSERT_NE(nullptr, h);
    if (steps.prepare) steps.prepare(h);
    ASSERT_EQ(1, append_pages(h, steps.new_pages, steps.position));
    if (steps.inspect) steps.inspect(h);
    gen_delete(h);
    expect_sound_append(input_bytes, path, 5, steps.new_pages, steps.password);
}

AppendSteps pages(int new_pages) {
    AppendSteps steps;
    steps.new_pages = new_pages;
    return steps;
}

struct CountCase {
    int new_pages;
    int subtree_kids;  // kids of the node the input's root gains
    const char* first_kid_count;
};

TEST(AppendEnd, PagesHangBelowTheInputRootAsOneSubtree) {
    const CountCase cases[] = {{3, 3, ""}, {25, 3, "10"}, {100, 10, "10"}, {101, 2, "100"}};
    TempDir dir;
    std::string bytes = input_pdf(AppendInput());
    for (const CountCase& c : cases) {
        SCOPED_TRACE(c.new_pages);
        std::string path = dir.file("append" + std::to_string(c.new_pages) + ".pdf");
        ASSERT_NO_FATAL_FAILURE(append_checked(path, bytes, pages(c.new_pages)));
        EXPECT_EQ(std::to_string(5 + c.new_pages), first_line(mutool_show(path, "trailer/Root/Pages/Count")));
        // The root keeps its own two kids; the subtree is the third.
        EXPECT_EQ(3, count_refs(mutool_show(path, "trailer/Root/Pages/Kids")));
        EXPECT_EQ(std::to_string(c.new_pages), first_line(mutool_show(path, "trailer/Root/Pages/Kids/3/Count")));
        EXPECT_EQ(c.subtree_kids, count_refs(mutool_show(path, "trailer/Root/Pages/Kids/3/Kids")));
        if (*c.first_kid_count) {
            EXPECT_EQ(c.first_kid_count, first_line(mutool_show(path, "trailer/Root/Pages/Kids/3/Kids/1/Count")));
        }
        // The input's Info and identifiers stay.
        EXPECT_NE(std::string::npos, run_command("pdfinfo " + shell_quote(path)).output.find("Append base"));
        std::string tail = read_file(path).substr(bytes.size());
        EXPECT_NE(std::string::npos,
                  tail.find("/ID[<0A1B2C3D4E5F60718293A4B5C6D7E8F9><00FF00FF00FF00FF00FF00FF00FF00FF>]"))
            << tail.substr(tail.rfind("trailer"));
    }
}

struct KidsCase {
    const char* what;
    const char* root;
};

// The subtree joins the array of /Kids itself: not an array that follows it,
// nor one inside a string, and an array held in an object of its own is taken
// into the root.
TEST(AppendEnd, KidsArrayIsFoundWhateverItsForm) {
    const KidsCase cases[] = {
        {"indirect kids, later array", "<< /Type /Pages /Kids 30 0 R /Count 5 /MediaBox [0 0 300 400] "
                                       "/Resources << /Font << /F1 9 0 R >> >> >>"},
        {"kids before count", "<< /Type /Pages /Kids [3 0 R 4 0 R] /Count 5 /MediaBox [0 0 300 400] "
                              "/Resources << /Font << /F1 9 0 R >> >> >>"},
        {"names in a string", "<< /Type /Pages /PieceInfo << /Note (/Kids [ /Count 9 ]) >> /Count 5 "
                              "/Kids [3 0 R 4 0 R] /MediaBox [0 0 300 400] /Resources << /Font << /F1 9 0 R >> >> >>"},
        {"count held in an object", "<< /Type /Pages /Count 31 0 R /Kids [3 0 R 4 0 R] /MediaBox [0 0 300 400] "
                                    "/Resources << /Font << /F1 9 0 R >> >> >>"},
    };
    TempDir dir;
    for (const KidsCase& c : cases) {
        SCOPED_TRACE(c.what);
        AppendInput in;
        in.root = c.root;
        in.extra.push_back({31, 0, "5"});
        std::string bytes = input_pdf(in);
        std::string path = dir.file("kids.pdf");
        ASSERT_NO_FATAL_FAILURE(append_checked(path, bytes, pages(2)));
        std::string root = qpdf_object(path, "2");
        EXPECT_NE(std::string::npos, root.find("/Count 7")) << root;
        EXPECT_EQ(3, count_refs(mutool_show(path, "trailer/Root/Pages/Kids")));
        EXPECT_EQ(std::string::npos, root.find("/MediaBox [ 0 0 300 400 1")) << root;
    }
}

struct CryptCase {
    int bits;
    bool aes;
};

// An encrypted input keeps its /Encrypt object and identifiers; the new
// objects are encrypted with its file key and every reader opens the result.
TEST(AppendEnd, EncryptedInputsStayEncryptedAndReadable) {
    const CryptCase cases[] = {{128, false}, {128, true}, {256, true}};
    TempDir dir;
    write_file(dir.file("plain.pdf"), input_pdf(AppendInput()));
    for (const CryptCase& c : cases) {
        SCOPED_TRACE(std::to_string(c.bits) + (c.aes ? " AES" : " RC4"));
        std::string path = dir.file("crypt.pdf");
        qpdf_encrypt(dir.file("plain.pdf"), path, "user", "owner", c.bits, c.aes);
        std::string bytes = read_file(path);
        std::string ids = qpdf_object(path, "trailer", "user");
        ids = ids.substr(ids.find("/ID"), ids.find(']', ids.find("/ID")) - ids.find("/ID"));
        AppendSteps steps = pages(3);
        steps.password = "user";
        ASSERT_NO_FATAL_FAILURE(append_checked(path, bytes, steps));
        std::string trailer = qpdf_object(path, "trailer", "user");
        EXPECT_NE(std::string::npos, trailer.find(ids)) << trailer;
        EXPECT_NE(std::string::npos, trailer.find("/Encrypt")) << trailer;
        CommandResult info = run_command("pdfinfo -upw user " + shell_quote(path));
        EXPECT_NE(std::string::npos, info.output.find("Append base")) << info.output;
        EXPECT_NE(std::string::npos, info.output.find("Encrypted:       yes")) << info.output;
        // Nothing of the new pages is readable without the key.
        EXPECT_EQ(std::string::npos, read_file(path).find("New page"));
    }
}

// An /Encrypt dictionary held in the input's trailer itself is repeated in the
// appended section's trailer, so the newest trailer still says how the file is
// encrypted.
TEST(AppendEnd, EncryptionDictionaryHeldInTheTrailerIsRepeated) {
    const CryptCase cases[] = {{128, false}, {128, true}, {256, true}};
    TempDir dir;
    write_file(dir.file("plain.pdf"), input_pdf(AppendInput()));
    for (const CryptCase& c : cases) {
        SCOPED_TRACE(std::to_string(c.bits) + (c.aes ? " AES" : " RC4"));
        std::string referenced = dir.file("referenced.pdf");
        qpdf_encrypt(dir.file("plain.pdf"), referenced, "user", "owner", c.bits, c.aes);
        // The trailer follows the cross-reference table, so it can grow without
        // moving anything an offset points at.
        std::string bytes = read_file(referenced);
        std::smatch m;
        ASSERT_TRUE(std::regex_search(bytes, m, std::regex("/Encrypt ([0-9]+) 0 R")));
        std::string dict = qpdf_object(referenced, m[1], "user");
        dict = dict.substr(0, dict.rfind(">>") + 2);
        bytes.replace(size_t(m.position(0)), size_t(m.length(0)), "/Encrypt " + dict);
        std::string path = dir.file("direct.pdf");
        AppendSteps steps = pages(2);
        steps.password = "user";
        ASSERT_NO_FATAL_FAILURE(append_checked(path, bytes, steps));
        std::string out = read_file(path);
        std::string tail = out.substr(out.rfind("trailer"));
        EXPECT_NE(std::string::npos, tail.find("/Encrypt <<")) << tail;
        std::string shown = "qpdf --password=user --show-encryption ";
        EXPECT_EQ(run_command(shown + shell_quote(referenced)).output, run_command(shown + shell_quote(path)).output);
        EXPECT_NE(0, qpdf_check(path).status) << "opens without a password";
        EXPECT_EQ(std::string::npos, out.find("New page"));
    }
}

struct CatalogCase {
    const char* what;
    int open_fit, open_page, page_mode, viewer_prefs;
    const char* expected_entries[3];
    const char* gone;
    const char* target;  // mutool path of the page the open action names, or ""
};

// The catalog is written anew only for an open action, a page mode or viewer
// preferences; each replaces the input's entry whole, whatever its form.
TEST(AppendEnd, CatalogEditsReplaceWholeEntries) {
    const CatalogCase cases[] = {
        {"fit width on the last page",
         2,
         99,
         0,
         0,
         {"/FitH ]", "/PageMode /UseThumbs", ""},
         "/JavaScript",
         "trailer/Root/Pages/Kids/3/Kids/3"},
        {"input page 3", 0, 3, 0, 0, {"/OpenAction [ 6 0 R /Fit ]", "", ""}, "/JavaScript", ""},
        {"page mode and preferences",
         0,
         1,
         2,
         1,
         {"/PageMode /UseOutlines", "/ViewerPreferences << /DisplayDocTitle true >>", "/JavaScript"},
         "/HideToolbar",
         ""},
        {"page mode removed", 0, 1, 5, 0, {"/OpenAction", "", ""}, "/PageMode", ""},
    };
    TempDir dir;
    AppendInput in;
    in.catalog = "<< /Type /Catalog /OpenAction << /S /JavaScript /JS (app.alert\\(']'\\)) >> /Pages 2 0 R "
                 "/PageMode /UseThumbs /ViewerPreferences << /HideToolbar true >> >>";
    std::string bytes = input_pdf(in);
    for (const CatalogCase& c : cases) {
        SCOPED_TRACE(c.what);
        std::string path = dir.file("catalog.pdf");
        AppendSteps steps = pages(3);
        steps.prepare = [&c](GenHandle* h) {
            h->catalog.open_fit = c.open_fit;
            h->catalog.open_page = c.open_page;
            h->catalog.page_mode = c.page_mode;
            h->catalog.viewer_prefs = c.viewer_prefs;
        };
        steps.inspect = [&c](GenHandle* h) { EXPECT_EQ(c.open_page > 8 ? 8 : c.open_page, h->catalog.open_page); };
        ASSERT_NO_FATAL_FAILURE(append_checked(path, bytes, steps));
        std::string catalog = qpdf_object(path, "1");
        for (const char* entry : c.expected_entries)
            if (*entry) {
                EXPECT_NE(std::string::npos, catalog.find(entry)) << catalog;
            }
        EXPECT_EQ(std::string::npos, catalog.find(c.gone)) << catalog;
        EXPECT_NE(std::string::npos, catalog.find("/Pages 2 0 R")) << catalog;
        if (*c.target) {
            EXPECT_EQ(mutool_show(path, c.target), mutool_show(path, "trailer/Root/OpenAction/1"));
        }
    }
}

TEST(AppendEnd, UnchangedCatalogIsNotWrittenAgain) {
    TempDir dir;
    std::string bytes = input_pdf(AppendInput());
    std::string path = dir.file("same.pdf");
    ASSERT_NO_FATAL_FAILURE(append_checked(path, bytes, pages(1)));
    std::string tail = read_file(path).substr(bytes.size());
    EXPECT_EQ(std::string::npos, tail.find("\r1 1\r")) << tail.substr(tail.find("xref"));
    EXPECT_EQ(std::string::npos, tail.find(" 1 0 obj")) << tail;
    EXPECT_NE(std::string::npos, tail.find("/Root 1 0 R ")) << tail;
}

// An input without Info gets one of its own, listed once; an input with one
// keeps every entry and only its /ModDate changes.
TEST(AppendEnd, InfoIsKeptOrMade) {
    TempDir dir;
    for (bool info : {true, false}) {
        SCOPED_TRACE(info);
        AppendInput in;
        in.info = info;
        std::string bytes = input_pdf(in);
        std::string path = dir.file("info.pdf");
        int64_t info_ref = 0;
        AppendSteps steps = pages(2);
        steps.inspect = [&info_ref](GenHandle* h) { info_ref = h->update.info_ref; };
        ASSERT_NO_FATAL_FAILURE(append_checked(path, bytes, steps));
        std::string text = qpdf_object(path, "trailer");
        EXPECT_NE(std::string::npos, text.find("/Info " + std::to_string(info_ref) + " 0 R")) << text;
        std::string dict = qpdf_object(path, std::to_string(info_ref));
        EXPECT_NE(std::string::npos, dict.find("/ModDate")) << dict;
        if (info) {
            EXPECT_EQ(15, info_ref);
            EXPECT_NE(std::string::npos, dict.find("/Title (Append base)")) << dict;
            EXPECT_NE(std::string::npos, dict.find("/Author (The tests)")) << dict;
        } else {
            EXPECT_GT(info_ref, 31);
        }
    }
}

// An Info dictionary held in the input's trailer moves into a new Info object
// of the appended section with every entry; its strings are read as their
// bytes and written anew.
TEST(AppendEnd, InfoHeldInTheTrailerIsKept) {
    TempDir dir;
    AppendInput in;
    in.info = false;
    in.ids = std::string("/Info << /Title (Held \\(in\\) the \\124railer) /Author <5468652074657374> "
                         "/Keywords (joined \\\nline) /Trapped /False /Custom [1 (two)] >> ") +
             kIds;
    std::string bytes = input_pdf(in);
    std::string path = dir.file("direct.pdf");
    write_file(path, bytes);
    GenHandle* h = open_for_append(path);
    ASSERT_NE(nullptr, h);
    ASSERT_EQ(1, append_pages(h, 2));
    int64_t info_ref = h->update.info_ref;
    gen_delete(h);
    expect_sound_append(bytes, path, 5, 2);
    EXPECT_GT(info_ref, 31);
    std::string trailer = qpdf_object(path, "trailer");
    EXPECT_NE(std::string::npos, trailer.find("/Info " + std::to_string(info_ref) + " 0 R")) << trailer;
    std::string shown = run_command("pdfinfo " + shell_quote(path)).output;
    for (const char* line :
         {"Title:           Held (in) the Trailer", "Author:          The test", "Keywords:        joined line"})
        EXPECT_NE(std::string::npos, shown.find(line)) << line << "\n" << shown;
    std::string dict = qpdf_object(path, std::to_string(info_ref));
    for (const char* entry : {"/Trapped /False", "/Custom [ 1 (two) ]", "/ModDate"})
        EXPECT_NE(std::string::npos, dict.find(entry)) << entry << "\n" << dict;
}

// In an encrypted input, a trailer's Info strings are not encrypted; moved
// into the new Info object, every one of them is encrypted for it, those
// nested in arrays and dictionaries as well.
TEST(AppendEnd, EncryptedInputsEncryptEveryStringOfTheInfoHeldInTheTrailer) {
    const CryptCase cases[] = {{128, false}, {128, true}, {256, true}};
    TempDir dir;
    AppendInput in;
    in.info = false;
    in.ids = std::string("/Info << /Title (Held in the trailer) /Custom [1 (nested) << /Deep <64656570> >>] "
                         "/Table << /Note (inner) >> >> ") +
             kIds;
    write_file(dir.file("plain.pdf"), input_pdf(in));
    for (const CryptCase& c : cases) {
        SCOPED_TRACE(std::to_string(c.bits) + (c.aes ? " AES" : " RC4"));
        std::string path = dir.file("crypt.pdf");
        qpdf_encrypt(dir.file("plain.pdf"), path, "user", "owner", c.bits, c.aes);
        std::string trailer = qpdf_object(path, "trailer", "user");
        ASSERT_NE(std::string::npos, trailer.find("/Info << ")) << trailer;
        AppendSteps steps = pages(1);
        steps.password = "user";
        int64_t info_ref = 0;
        steps.inspect = [&info_ref](GenHandle* h) { info_ref = h->update.info_ref; };
        ASSERT_NO_FATAL_FAILURE(append_checked(path, read_file(path), steps));
        std::string dict = qpdf_object(path, std::to_string(info_ref), "user");
        for (const char* entry : {"/Title (Held in the trailer)", "/Custom [ 1 (nested) << /Deep (deep) >> ]",
                                  "/Table << /Note (inner) >>"})
            EXPECT_NE(std::string::npos, dict.find(entry)) << entry << "\n" << dict;
        CommandResult info = run_command("pdfinfo -upw user " + shell_quote(path));
        EXPECT_NE(std::string::npos, info.output.find("Title:           Held in the trailer")) << info.output;
    }
}

// A root whose /Count says more pages than the tree holds: the open action
// still names only a page that exists.
TEST(AppendEnd, OpenPageIsBoundedByThePagesRead) {
    TempDir dir;
    std::string bytes = input_pdf(AppendInput());
    std::string path = dir.file("bounded.pdf");
    write_file(path, bytes);
    GenHandle* h = open_for_append(path);
    ASSERT_NE(nullptr, h);
    h->update.in_page_count = 50;
    h->catalog.open_page = 40;
    ASSERT_EQ(1, append_pages(h, 2));
    EXPECT_EQ(7, h->catalog.open_page);
    gen_delete(h);
    EXPECT_EQ(mutool_show(path, "trailer/Root/Pages/Kids/3/Kids/2"), mutool_show(path, "trailer/Root/OpenAction/1"));
}

// Only new pages are in the page table: a position among the input's pages
// cannot be taken, and the page goes to the end.
TEST(AppendEnd, InsertPositionIsIgnored) {
    TempDir dir;
    std::string bytes = input_pdf(AppendInput());
    AppendSteps steps = pages(2);
    steps.position = 4;
    ASSERT_NO_FATAL_FAILURE(append_checked(dir.file("insert.pdf"), bytes, steps));
}

TEST(AppendEnd, NoNewPagesLeavesTheTreeAsItWas) {
    TempDir dir;
    std::string bytes = input_pdf(AppendInput());
    std::string path = dir.file("none.pdf");
    ASSERT_NO_FATAL_FAILURE(append_checked(path, bytes, pages(0)));
    EXPECT_EQ(2, count_refs(mutool_show(path, "trailer/Root/Pages/Kids")));
}

struct IdCase {
    const char* ids;       // the input trailer's /ID entry
    const char* expected;  // what the new trailer holds
};

// The identifiers are the input's bytes, whatever string form they had; an
// input without them gets none.
TEST(AppendEnd, IdentifiersKeepTheirBytes) {
    const IdCase cases[] = {
        {"/ID [(a\\)b\\\\c\\101) <00ff>]", "/ID[<6129625C6341><00FF>] "},
        {"/ID [<0102030405060708090a0b0c0d0e0f10> <0102030405060708090a0b0c0d0e0f10>]",
         "/ID[<0102030405060708090A0B0C0D0E0F10><0102030405060708090A0B0C0D0E0F10>] "},
        {"", ">> \rstartxref"},
    };
    TempDir dir;
    for (const IdCase& c : cases) {
        SCOPED_TRACE(c.ids);
        AppendInput in;
        in.ids = c.ids;
        std::string bytes = input_pdf(in);
        std::string path = dir.file("ids.pdf");
        ASSERT_NO_FATAL_FAILURE(append_checked(path, bytes, pages(1)));
        std::string tail = read_file(path).substr(bytes.size());
        tail = tail.substr(tail.rfind("trailer"));
        EXPECT_NE(std::string::npos, tail.find(c.expected)) << tail;
        if (!*c.ids) {
            EXPECT_EQ(std::string::npos, tail.find("/ID")) << tail;
        }
    }
}

// The end written into memory for a handle filled by hand: the input's
// numbers run to 30, its root is object 2 and its catalog object 1.
class AppendText : public ::testing::Test {
protected:
    void SetUp() override {
        h = gen_new();
        gen_init_document(h);
        h->end_mode = 1;
        h->compress_level = 0;
        h->update.objnum_base = 30;
        h->update.root_objnum = 1;
        h->update.pages_root_objnum = 2;
        h->update.prev_xref = 999;
        h->update.in_page_count = 5;
        for (int64_t page : {3, 5, 6, 7, 8}) h->update.in_page_objnums.push_back(page);
        h->update.catalog_text = "1 0 obj << /Type /Catalog /Pages 2 0 R >> endobj";
        h->update.pages_root_text = "2 0 obj << /Type /Pages /Count 5 /Kids [3 0 R 4 0 R] >> endobj";
    }
    void TearDown() override { gen_delete(h); }
    // Adds pages and ends the document; returns what was written.
    std::string end_with(int pages, int* result) {
        for (int i = 0; i < pages; i++) {
            gen_begin_page(h, 100, 100, 0);
            gen_end_page(h);
        }
        std::string text;
        leaf = h->update.objnum_base + h->tables.tree_leaves[0];
        wr_finish_append(h);
        text.assign(reinterpret_cast<char*>(h->out->base), size_t(h->out->cur - h->out->base));
        *result = gen_failed(h) ? -1 : 1;
        wr_free_tables(h);
        gen_set_scope(h, SCOPE_OBJECT);
        return text;
    }
    GenHandle* h = nullptr;
    int64_t leaf = 0;  // the new pages' leaf
};

struct RootCase {
    const char* what;
    const char* root;
    const char* expected;  // "@" stands for the new subtree's reference
    int result;
};

TEST_F(AppendText, RootGainsTheCountAndTheSubtree) {
    const RootCase cases[] = {
        {"count, then kids", "2 0 obj << /Type /Pages /Count 5 /Kids [3 0 R 4 0 R] >> endobj",
         "2 0 obj << /Type /Pages /Count 8 /Kids [3 0 R 4 0 R@] >> endobj ", 1},
        {"neither count nor kids", "2 0 obj << /Type /Pages >> endobj",
         "2 0 obj <</Kids [@] /Count 8  /Type /Pages >> endobj ", 1},
        {"kids not an array", "2 0 obj << /Kids null /Count 5 >> endobj", "2 0 obj << /Kids [@] /Count 8 >> endobj ",
         1},
        {"a dictionary cut short", "2 0 obj << /Type /Pages /Count 5 /Kids [3 0 R", "", -1},
        {"no dictionary", "2 0 obj [3 0 R] endobj", "", -1},
    };
    for (const RootCase& c : cases) {
        SCOPED_TRACE(c.what);
        TearDown();
        SetUp();
        h->update.pages_root_text = c.root;
        int result = 0;
        std::string text = end_with(3, &result);
        EXPECT_EQ(c.result, result);
        if (c.result != 1) continue;
        std::string expected = c.expected;
        EXPECT_NE(std::string::npos, text.find(std::to_string(leaf) + " 0 obj  <</Type /Pages /Count 3 /Parent 2 0 R "))
            << text;
        expected.replace(expected.find('@'), 1, " " + std::to_string(leaf) + " 0 R ");
        EXPECT_NE(std::string::npos, text.find(expected)) << text;
    }
}

TEST_F(AppendText, CatalogCutShortFailsOnlyWhenItMustBeEdited) {
    h->update.catalog_text = "1 0 obj << /Type /Catalog /Pages 2 0 R /OpenAction [3 0 R /Fit";
    int result = 0;
    end_with(1, &result);
    EXPECT_EQ(1, result);
    TearDown();
    SetUp();
    h->update.catalog_text = "1 0 obj << /Type /Catalog /Pages 2 0 R /OpenAction [3 0 R /Fit";
    h->catalog.page_mode = 2;
    end_with(1, &result);
    EXPECT_EQ(-1, result);
}

// Without new pages and with the input's Info, nothing new is numbered: no
// subsection of new objects, and /Size stays the input's.
TEST_F(AppendText, NoNewObjectsNoNewSubsection) {
    h->update.info_ref = h->info.info_objnum = 9;
    int result = 0;
    std::string text = end_with(0, &result);
    EXPECT_EQ(1, result);
    std::string xref = text.substr(text.find("xref\r"));
    EXPECT_EQ(0u, xref.find("xref\r0 1\r0000000000 65535 f\r\r2 1\r")) << xref;
    EXPECT_NE(std::string::npos, xref.find("\r9 1\r")) << xref;
    EXPECT_EQ(std::string::npos, xref.find("\r31 ")) << xref;
    EXPECT_NE(std::string::npos, xref.find("trailer <</Size 31 /Info 9 0 R /Root 1 0 R /Prev 999 >> \rstartxref\r\r"))
        << xref;
    EXPECT_NE(std::string::npos, text.find("2 0 obj << /Type /Pages /Count 5 /Kids [3 0 R 4 0 R] >> endobj "));
}

}  // namespace
