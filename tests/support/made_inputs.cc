/*
 * Builds the PDF inputs the tests make themselves instead of reading corpus files. They are byte
 * strings assembled by hand with cross-reference tables or streams, a file from the project's
 * fixture writer, and files qpdf derives from those. makers() pairs each input's CorpusEntry with
 * a function that writes it. made_input builds a file on its first request into a process-wide
 * temporary folder, caches the path, and builds any source input first. Offsets recorded by
 * object_bytes feed the sections written after the objects, so objects are always laid out before
 * the section that lists them.
 */
#include "support/made_inputs.h"

#include <zlib.h>

#include <cstdio>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <regex>
#include <stdexcept>

#include "pdfgen/ciphers.h"
#include "support/fixtures.h"
#include "support/tool.h"

namespace {

const char kHelvetica[] = "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica /Encoding /WinAnsiEncoding >>";
const char kLetter[] = "/MediaBox [0 0 612 792]";

// A line of text in font /F1 at x, y.
std::string text_at(const std::string& text, int x, int y, int size = 24) {
    // The text goes into a literal string as it is, so callers keep its parentheses balanced and
    // avoid backslashes.
    return "BT /F1 " + std::to_string(size) + " Tf " + std::to_string(x) + " " + std::to_string(y) + " Td (" + text +
           ") Tj ET";
}

std::string ref(int num, int gen = 0) { return std::to_string(num) + " " + std::to_string(gen) + " R"; }

std::string offset_line(size_t offset, int gen, char kind) {
    char line[32];
    // Each table row is exactly 20 bytes: ten offset digits, a space, five generation digits, a
    // space, the kind, a space and a newline. entry_moved depends on that width.
    std::snprintf(line, sizeof line, "%010zu %05d %c \n", offset, gen, kind);
    return line;
}

// The objects written one after the other, with the offset of each.
std::string object_bytes(const std::vector<PdfObject>& objects, std::map<int, std::pair<size_t, int>>& where,
                         size_t start) {
    std::string bytes;
    // Offsets count from start, which must be the number of bytes already in front of these
    // objects in the file. If an object number repeats, the map keeps the later offset.
    for (const PdfObject& o : objects) {
        where[o.num] = {start + bytes.size(), o.gen};
        bytes += std::to_string(o.num) + " " + std::to_string(o.gen) + " obj\n" + o.text + "\nendobj\n";
    }
    return bytes;
}

const char kHeader[] = "%PDF-1.5\n%\xe2\xe3\xcf\xd3\n";

// A cross-reference section of the numbers from..to that `where` holds (the
// others free), then the trailer, startxref and %%EOF.
std::string table_section(const std::map<int, std::pair<size_t, int>>& where, int from, int to, size_t at,
                          const std::string& trailer) {
    // Writes one subsection from from to to. Numbers in it that no object uses become free entries
    // with generation 0, and object 0 heads the free list with generation 65535.
    std::string s = "xref\n" + std::to_string(from) + " " + std::to_string(to - from + 1) + "\n";
    for (int n = from; n <= to; n++) {
        auto it = where.find(n);
        if (n == 0)
            s += offset_line(0, 65535, 'f');
        else if (it == where.end())
            s += offset_line(0, 0, 'f');
        else
            s += offset_line(it->second.first, it->second.second, 'n');
    }
    // at is the offset of the "xref" keyword, which startxref has to name.
    return s + "trailer\n<< " + trailer + " >>\nstartxref\n" + std::to_string(at) + "\n%%EOF\n";
}

// Returns 0 for an empty list, which gives a table holding only entry 0.
int highest(const std::vector<PdfObject>& objects) {
    int top = 0;
    for (const PdfObject& o : objects) top = std::max(top, o.num);
    return top;
}

// One entry of a cross-reference stream with /W [1 4 2].
std::string xref_stream_entry(int type, size_t field2, int field3) {
    std::string e(7, '\0');
    e[0] = char(type);
    // field2 is written big-endian in four bytes and field3 in two, so an offset must fit 32 bits
    // and a generation 16. For example, type 1 at offset 0x1234 with generation 0 gives 01 00 00
    // 12 34 00 00.
    for (int i = 0; i < 4; i++) e[size_t(1 + i)] = char((field2 >> (8 * (3 - i))) & 0xFF);
    e[5] = char((field3 >> 8) & 0xFF);
    e[6] = char(field3 & 0xFF);
    return e;
}

// Appends an incremental update of these objects to a file whose newest
// section starts at prev; returns the new section's offset.
size_t append_update(std::string& pdf, const std::vector<PdfObject>& objects, int size, size_t prev,
                     const std::string& trailer_entries) {
    // The new objects follow the existing bytes, so their offsets start at the current file
    // length.
    std::map<int, std::pair<size_t, int>> where;
    pdf += object_bytes(objects, where, pdf.size());
    size_t at = pdf.size();
    pdf += "xref\n0 1\n" + offset_line(0, 65535, 'f');
    // Each object gets its own one-entry subsection, since updated numbers need not be contiguous;
    // the map yields them in ascending order.
    for (const auto& [num, place] : where)
        pdf += std::to_string(num) + " 1\n" + offset_line(place.first, place.second, 'n');
    // size must exceed the highest object number across all versions. /Root is always object 1,
    // and /Prev links back to the previous section, so readers walk the versions from newest to
    // oldest.
    pdf += "trailer\n<< /Size " + std::to_string(size) + " /Root 1 0 R /Prev " + std::to_string(prev) + " " +
           trailer_entries + " >>\nstartxref\n" + std::to_string(at) + "\n%%EOF\n";
    return at;
}

// --- The standard security handler, revision 3, for a file without /ID ---

const unsigned char kPad[32] = {0x28, 0xBF, 0x4E, 0x5E, 0x4E, 0x75, 0x8A, 0x41, 0x64, 0x00, 0x4E,
                                0x56, 0xFF, 0xFA, 0x01, 0x08, 0x2E, 0x2E, 0x00, 0xB6, 0xD0, 0x68,
                                0x3E, 0x80, 0x2F, 0x0C, 0xA9, 0xFE, 0x64, 0x53, 0x69, 0x7A};

// Keeps at most 32 bytes of the password and fills the rest from kPad, giving exactly 32 bytes; an
// empty password is kPad itself.
std::string padded(const std::string& password) {
    std::string p = password.substr(0, 32);
    return p + std::string(reinterpret_cast<const char*>(kPad), 32 - p.size());
}

std::string md5(const std::string& bytes) {
    uint8_t digest[16];
    md5_digest(bytes.data(), bytes.size(), digest);
    return std::string(reinterpret_cast<char*>(digest), 16);
}

// A fresh RC4 state is keyed on each call, so every call starts its keystream from the beginning.
std::string rc4(const std::string& key, const std::string& data) {
    Rc4State st;
    rc4_set_key(&st, int(key.size()), reinterpret_cast<const uint8_t*>(key.data()));
    std::string out(data.size(), '\0');
    rc4_crypt(&st, data.size(), reinterpret_cast<const uint8_t*>(data.data()), reinterpret_cast<uint8_t*>(&out[0]));
    return out;
}

// RC4 under the key, then 19 times under the key with each byte XORed by i.
std::string rc4_twenty(const std::string& key, std::string data) {
    // Pass 0 XORs each key byte with 0 and so uses the key unchanged. Each pass encrypts the
    // output of the pass before it.
    for (int i = 0; i < 20; i++) {
        std::string k = key;
        for (char& c : k) c = char(c ^ i);
        data = rc4(k, data);
    }
    return data;
}

std::string md5_fifty(std::string digest) {
    // Each round hashes the first 16 bytes of the previous digest; since MD5 digests are 16 bytes,
    // the substr only matters for a longer first input.
    for (int i = 0; i < 50; i++) digest = md5(digest.substr(0, 16));
    return digest;
}

std::string hex_of(const std::string& bytes) {
    static const char digits[] = "0123456789abcdef";
    std::string out;
    for (unsigned char c : bytes) {
        out += digits[c >> 4];
        out += digits[c & 15];
    }
    return out;
}

// An RC4 128-bit (revision 3) file with an empty user password and no /ID: its
// file key is made with an empty identifier, which a new file cannot reproduce.
std::string encrypted_without_id() {
    // Its four bytes, lowest first, are appended to the key hash below and written as /P.
    const int permissions = -4;
    // The owner key is the padded owner password hashed 51 times, counting the first md5 and fifty
    // more. O is the padded empty user password put through twenty RC4 passes under that key.
    std::string owner_key = md5_fifty(md5(padded("owner"))).substr(0, 16);
    std::string o = rc4_twenty(owner_key, padded(""));
    std::string p(4, '\0');
    for (int i = 0; i < 4; i++) p[size_t(i)] = char((uint32_t(permissions) >> (8 * i)) & 0xFF);
    // The file key hashes the padded user password, then O, then P. No identifier bytes follow P,
    // in line with the trailer below, which carries no /ID.
    std::string key = md5_fifty(md5(padded("") + o + p)).substr(0, 16);
    // U is the MD5 of the padded empty password after twenty RC4 passes under the file key, then
    // 16 zero bytes to make 32.
    std::string u = rc4_twenty(key, md5(padded(""))) + std::string(16, '\0');
    auto object_key = [&](int num) {
        // The per-object key is the file key, then the object number's low three bytes lowest
        // first, then two zero generation bytes, hashed with MD5; all 16 digest bytes are used.
        // Object 4 gives key + 04 00 00 00 00.
        std::string k = key + char(num & 0xFF) + char((num >> 8) & 0xFF) + char((num >> 16) & 0xFF) + '\0' + '\0';
        return md5(k);
    };
    // Only object 4's content stream is encrypted, under object 4's own key.
    std::string content = rc4(object_key(4), text_at("Encrypted without ID", 72, 600));
    // /Length 128 with /V 2 and /R 3 matches the 16-byte keys used above; the trailer names object
    // 7 as /Encrypt and gives no /ID.
    return pdf_with_table({{1, 0, "<< /Type /Catalog /Pages 2 0 R >>"},
                           {2, 0, "<< /Type /Pages /Kids [3 0 R] /Count 1 >>"},
                           {3, 0,
                            std::string("<< /Type /Page /Parent 2 0 R ") + kLetter +
                                " /Contents 4 0 R /Resources << /Font << /F1 5 0 R >> >> >>"},
                           {4, 0, pdf_stream("", content)},
                           {5, 0, kHelvetica},
                           {6, 0, "<< /Producer (hand) >>"},
                           {7, 0,
                            "<< /Filter /Standard /V 2 /R 3 /Length 128 /O <" + hex_of(o) + "> /U <" + hex_of(u) +
                                "> /P " + std::to_string(permissions) + " >>"}},
                          "/Encrypt 7 0 R");
}

// --- The hand-written inputs ---

// Eight pages of every rotation, with crop, bleed and trim boxes off 0,0 and
// media boxes of two sizes, sharing one resources object.
std::string boxes() {
    std::vector<PdfObject> objects = {{1, 0, "<< /Type /Catalog /Pages 2 0 R >>"},
                                      {2, 0,
                                       "<< /Type /Pages /Kids [3 0 R 4 0 R 5 0 R 6 0 R 7 0 R 8 0 R 9 0 R 10 0 R] "
                                       "/Count 8 >>"},
                                      {11, 0, "<< /Font << /F1 20 0 R >> /ProcSet [/PDF /Text] >>"},
                                      {20, 0, kHelvetica}};
    for (int i = 0; i < 8; i++) {
        // i from 0 to 7 gives rotations 0, 90, 180, 270 and then the same four again. The second
        // four use the media box that reaches past 0,0 on every side.
        int rotate = 90 * (i % 4);
        bool extended = i >= 4;
        std::string media = extended ? "[-10 -20 642 832]" : "[0 0 612 792]";
        // Page objects take numbers 3 to 10 and their content streams 12 to 19, clear of the
        // shared resources at 11 and the font at 20.
        objects.push_back({3 + i, 0,
                           "<< /Type /Page /Parent 2 0 R /MediaBox " + media +
                               " /CropBox [10 20 582 752] /BleedBox [20 40 552 712] /TrimBox [30 60 522 672]"
                               " /Rotate " +
                               std::to_string(rotate) + " /Resources 11 0 R /Contents " + ref(12 + i) + " >>"});
        std::string label = "Rotate: " + std::to_string(rotate) + (extended ? ", extended MediaBox" : "");
        objects.push_back({12 + i, 0, pdf_stream("", text_at(label, 150, 400))});
    }
    return pdf_with_table(objects, "/ID [<42ed290ee4e4c51171853f92a1a7642d><4529bd7e2686f4deaa59ab2fa8e0338d>]");
}

// Five pages whose boxes, rotation and resources come from two levels of the
// page tree; one page and one content stream carry generations other than 0,
// and two pages share a content stream.
std::string inherited_boxes() {
    // Page 3 takes everything from node 2. Pages under node 4 get its crop box and /Rotate 0
    // unless they set their own. Page 6 is object 6 generation 2, and its content is 12 generation
    // 1. Page 7 shows stream 13 and then reuses object 10, the content of page 3.
    return pdf_with_table(
        {{1, 0, "<< /Type /Catalog /Pages 2 0 R >>"},
         {2, 0,
          std::string("<< /Type /Pages /Kids [3 0 R 4 0 R] /Count 5 ") + kLetter + " /Rotate 90 /Resources 9 0 R >>"},
         {3, 0, "<< /Type /Page /Parent 2 0 R /Contents 10 0 R >>"},
         {4, 0,
          "<< /Type /Pages /Parent 2 0 R /Kids [5 0 R 6 2 R 7 0 R 8 0 R] /Count 4 /CropBox [10 20 582 752] "
          "/Rotate 0 >>"},
         {5, 0, "<< /Type /Page /Parent 4 0 R /Contents 11 0 R >>"},
         {6, 2,
          "<< /Type /Page /Parent 4 0 R /MediaBox [0 0 300 400] /CropBox [50 60 250 350] /Rotate 270 "
          "/Contents 12 1 R >>"},
         {7, 0, "<< /Type /Page /Parent 4 0 R /Rotate -90 /Contents [13 0 R 10 0 R] >>"},
         {8, 0, "<< /Type /Page /Parent 4 0 R /MediaBox [0 0 600 800] /Rotate 180 /Contents 14 0 R >>"},
         {9, 0, "<< /Font << /F1 15 0 R >> >>"},
         {10, 0, pdf_stream("", text_at("Shared content", 100, 300))},
         {11, 0, pdf_stream("", text_at("Inherited crop", 100, 300))},
         {12, 1, pdf_stream("", text_at("Generation one", 80, 200, 16))},
         {13, 0, pdf_stream("", text_at("Turned back", 100, 500))},
         {14, 0, pdf_stream("", text_at("Upside down", 100, 300))},
         {15, 0, kHelvetica}},
        "/ID [<00112233445566778899aabbccddeeff><00112233445566778899aabbccddeeff>]");
}

// One page of its own size and rotation, or with the rotation inherited.
std::string one_rotated_page(int rotate, bool inherited) {
    // The same /Rotate entry is placed on the parent when inherited and on the page otherwise, so
    // the two variants differ only in where the rotation sits.
    std::string rotation = "/Rotate " + std::to_string(rotate);
    return pdf_with_table(
        {{1, 0, "<< /Type /Catalog /Pages 2 0 R >>"},
         {2, 0,
          std::string("<< /Type /Pages /Kids [3 0 R] /Count 1 ") + kLetter + " " + (inherited ? rotation : "") + " >>"},
         {3, 0,
          "<< /Type /Page /Parent 2 0 R /Contents 4 0 R /Resources << /Font << /F1 5 0 R >> >> " +
              (inherited ? std::string() : rotation) + " >>"},
         {4, 0, pdf_stream("", text_at("Rotated page", 100, 400))},
         {5, 0, kHelvetica}},
        "/ID [<31415926535897932384626433832795><31415926535897932384626433832795>]");
}

// Pages with text in Helvetica, and Info strings when `info` is not empty.
std::vector<PdfObject> text_pages(int pages, const std::string& info) {
    std::string kids;
    // Page i is object 10+2i and its content is 11+2i, so three pages use objects 10 to 15, clear
    // of the catalog, tree, font, Info and outline objects numbered 1 to 7.
    for (int i = 0; i < pages; i++) kids += ref(10 + 2 * i) + " ";
    std::vector<PdfObject> objects = {{1, 0, "<< /Type /Catalog /Pages 2 0 R >>"},
                                      {2, 0,
                                       std::string("<< /Type /Pages /Kids [") + kids + "] /Count " +
                                           std::to_string(pages) + " " + kLetter +
                                           " /Resources << /Font << /F1 3 0 R >> >> >>"},
                                      {3, 0, kHelvetica}};
    // Object 4 exists only when info is given; callers then name it in the trailer with /Info 4 0
    // R themselves.
    if (!info.empty()) objects.push_back({4, 0, "<< " + info + " >>"});
    for (int i = 0; i < pages; i++) {
        objects.push_back({10 + 2 * i, 0, "<< /Type /Page /Parent 2 0 R /Contents " + ref(11 + 2 * i) + " >>"});
        objects.push_back({11 + 2 * i, 0,
                           pdf_stream("", text_at("Page " + std::to_string(i + 1) + " of the made input", 72, 700) +
                                              " 0 0 1 rg 72 300 200 100 re f")});
    }
    return objects;
}

// Text pages with an outline of two items, the second pointing at the last page.
std::vector<PdfObject> text_pages_with_outline(int pages) {
    std::vector<PdfObject> objects = text_pages(pages, "/Title (Made input) /Author (The tests)");
    // Replaces the catalog to add the outline; text_pages always puts the catalog first.
    objects[0].text = "<< /Type /Catalog /Pages 2 0 R /Outlines 5 0 R /PageMode /UseOutlines >>";
    objects.push_back({5, 0, "<< /Type /Outlines /First 6 0 R /Last 7 0 R /Count 2 >>"});
    objects.push_back({6, 0, "<< /Title (First) /Parent 5 0 R /Next 7 0 R /Dest [10 0 R /Fit] >>"});
    // The last page is object 10+2(pages-1), so four pages give object 16. pages must be at least
    // 1 for this to name a page.
    objects.push_back(
        {7, 0, "<< /Title (Last) /Parent 5 0 R /Prev 6 0 R /Dest [" + ref(10 + 2 * (pages - 1)) + " /Fit] >>"});
    return objects;
}

// Page 2 and the shared resources live in an object stream that only the
// cross-reference stream named by the table's /XRefStm lists.
std::string hybrid() {
    std::string page2 = "<< /Type /Page /Parent 2 0 R /Contents 6 0 R /Resources 9 0 R >>";
    std::string resources = "<< /Font << /F1 10 0 R >> >>";
    // The object stream's header pairs each number with an offset. Object 4 is at 0, and object 9
    // sits just past page 2's text and the space that separates them. /First is the header's
    // length, so offsets count from the first object.
    std::string head = "4 0 9 " + std::to_string(page2.size() + 1) + " ";
    std::string objstm =
        pdf_stream("/Type /ObjStm /N 2 /First " + std::to_string(head.size()), head + page2 + " " + resources);
    std::vector<PdfObject> plain = {
        {1, 0, "<< /Type /Catalog /Pages 2 0 R >>"},
        {2, 0, std::string("<< /Type /Pages /Kids [3 0 R 4 0 R] /Count 2 ") + kLetter + " >>"},
        {3, 0, "<< /Type /Page /Parent 2 0 R /Contents 5 0 R /Resources 9 0 R >>"},
        {5, 0, pdf_stream("", text_at("Page one of a hybrid file", 72, 700))},
        {6, 0, pdf_stream("", text_at("Page two, its dictionary packed", 72, 700))},
        {7, 0, objstm},
        {10, 0, kHelvetica}};
    std::string pdf = kHeader;
    std::map<int, std::pair<size_t, int>> where;
    pdf += object_bytes(plain, where, pdf.size());
    // Both are type 2 entries in object stream 7: object 4 at index 0 and object 9 at index 1.
    // /Index [4 1 9 1] lists exactly those two numbers.
    std::string entries = xref_stream_entry(2, 7, 0) + xref_stream_entry(2, 7, 1);
    size_t xref_stream_at = pdf.size();
    where[8] = {xref_stream_at, 0};
    // Object 8 is the cross-reference stream itself; recording its offset above gives it a row in
    // the table.
    pdf += "8 0 obj\n" + pdf_stream("/Type /XRef /Size 11 /W [1 4 2] /Index [4 1 9 1]", entries) + "\nendobj\n";
    // The table has no entries for the packed objects: readers that know
    // /XRefStm take them from the stream.
    size_t at = pdf.size();
    // The subsections 0–3, 5–8 and 10 leave out 4 and 9, while /Size 11 still covers them.
    pdf += "xref\n0 4\n" + offset_line(0, 65535, 'f');
    for (int n = 1; n <= 3; n++) pdf += offset_line(where[n].first, 0, 'n');
    pdf += "5 4\n";
    for (int n = 5; n <= 8; n++) pdf += offset_line(where[n].first, 0, 'n');
    pdf += "10 1\n" + offset_line(where[10].first, 0, 'n');
    pdf += "trailer\n<< /Size 11 /Root 1 0 R /XRefStm " + std::to_string(xref_stream_at) +
           " /ID [<6879627269646879627269646879627a><6879627269646879627269646879627a>] >>\nstartxref\n" +
           std::to_string(at) + "\n%%EOF\n";
    return pdf;
}

// Two updates on a first version: the first changes page 2's content, the
// second adds an Info dictionary.
std::string incremental() {
    std::vector<PdfObject> first = text_pages(2, "");
    std::string pdf = pdf_with_table(first, "/ID [<1111><2222>]");
    // Reads the first version's startxref value: 9 is the length of "startxref", and stoll skips
    // the newline before the digits.
    size_t prev = size_t(std::stoll(pdf.substr(pdf.rfind("startxref") + 9)));
    // Object 12 is page 2's dictionary in text_pages(2); the update replaces it with one pointing
    // at new content 20. /Size 21 covers that new object.
    prev = append_update(pdf,
                         {{12, 0, "<< /Type /Page /Parent 2 0 R /Contents 20 0 R >>"},
                          {20, 0, pdf_stream("", text_at("Page 2, second version", 72, 500))}},
                         21, prev, "/ID [<1111><3333>]");
    // Its /Prev is the first update's section, returned above, which chains three sections. /Size
    // 22 covers the Info object 21.
    append_update(pdf, {{21, 0, "<< /Title (Updated twice) >>"}}, 22, prev, "/Info 21 0 R /ID [<1111><4444>]");
    return pdf;
}

// The table's lines carry words and blank lines that are no part of it:
// readers rebuild it.
std::string damaged() {
    std::string pdf = pdf_with_table(text_pages(1, ""));
    // The search starts at the newline before "xref", and the first " f \n" after it is entry 0's
    // row.
    size_t table = pdf.rfind("\nxref\n");
    size_t first = pdf.find(" f \n", table);
    // first + 3 is the row's newline, so the words go in before it and lengthen the row past 20
    // bytes.
    pdf.insert(first + 3, "don't panic");
    // The first in-use row after entry 0 is object 1's.
    size_t second = pdf.find(" n \n", first);
    pdf.insert(second + 3, "life is too short");
    // second + 20 is the newline of the row just lengthened by 17 characters, so the search finds
    // a later row. Inserting at third + 4, after that row's newline, puts three blank lines
    // between rows.
    size_t third = pdf.find(" n \n", second + 20);
    pdf.insert(third + 4, "\n\n\n");
    return pdf;
}

// Links and notes in every form an /Annots entry takes: an array of
// references, a reference to an array, and a direct dictionary.
std::string annotated() {
    // Page 3 lists three references, among them a text note and its popup, which name each other.
    // Page 4 points at object 23, an array holding one link to page 3. Page 5 holds its square
    // annotation directly.
    return pdf_with_table(
        {{1, 0, "<< /Type /Catalog /Pages 2 0 R >>"},
         {2, 0,
          std::string("<< /Type /Pages /Kids [3 0 R 4 0 R 5 0 R] /Count 3 ") + kLetter +
              " /Resources << /Font << /F1 6 0 R >> >> >>"},
         {3, 0, "<< /Type /Page /Parent 2 0 R /Contents 7 0 R /Annots [20 0 R 21 0 R 22 0 R] >>"},
         {4, 0, "<< /Type /Page /Parent 2 0 R /Contents 8 0 R /Annots 23 0 R >>"},
         {5, 0,
          "<< /Type /Page /Parent 2 0 R /Contents 9 0 R /Annots [<< /Type /Annot /Subtype /Square "
          "/Rect [100 100 200 200] /C [1 0 0] >>] >>"},
         {6, 0, kHelvetica},
         {7, 0, pdf_stream("", text_at("Annotated page one", 72, 700))},
         {8, 0, pdf_stream("", text_at("Annotated page two", 72, 700))},
         {9, 0, pdf_stream("", text_at("Annotated page three", 72, 700))},
         {20, 0,
          "<< /Type /Annot /Subtype /Link /Rect [72 690 300 720] /Border [0 0 0] "
          "/A << /S /URI /URI (https://example.com/old) >> >>"},
         {21, 0, "<< /Type /Annot /Subtype /Text /Rect [400 700 420 720] /Contents (a note) /Popup 22 0 R >>"},
         {22, 0, "<< /Type /Annot /Subtype /Popup /Rect [420 600 600 700] /Parent 21 0 R >>"},
         {23, 0, "[24 0 R]"},
         {24, 0, "<< /Type /Annot /Subtype /Link /Rect [72 690 300 720] /Dest [3 0 R /Fit] >>"}},
        "/ID [<616e6e6f74617465642d6d6164652d31><616e6e6f74617465642d6d6164652d31>]");
}

// --- Inputs made by the project's writer and by qpdf ---

// The folder of this process's made inputs, removed when the process ends.
TempDir& made_folder() {
    // A function-local static, so the folder is created on first use.
    static TempDir folder;
    return folder;
}

std::string made_path(const std::string& name) { return made_folder().file(name); }

void qpdf(const std::string& options, const std::string& in, const std::string& out) {
    // --allow-weak-crypto lets qpdf write the RC4 and 40-bit inputs listed below.
    std::string cmd = "qpdf --allow-weak-crypto " + options + " " + shell_quote(in) + " " + shell_quote(out);
    CommandResult r = run_command(cmd);
    // qpdf exits with 3 when it wrote the file with warnings.
    if (r.status != 0 && r.status != 3) throw std::runtime_error(cmd + ": " + r.output);
}

std::string encrypt_options(const std::string& user, const std::string& owner, const std::string& bits_and_method) {
    // The trailing -- ends qpdf's encryption options, so more options can follow. bits_and_method
    // may carry extra flags, such as --use-aes, before it.
    return "--encrypt " + shell_quote(user) + " " + shell_quote(owner) + " " + bits_and_method + " --";
}

// A copy of the file with its /Encrypt dictionary's stream and string filters
// made the identity: nothing in it is encrypted, but a password still opens it.
std::string identity_crypt_filters(const std::string& encrypted, const std::string& password) {
    // Asks qpdf for the trailer to learn the /Encrypt object's number; a generation other than 0
    // is not matched and throws.
    std::string trailer =
        run_command("qpdf --password=" + shell_quote(password) + " --show-object=trailer " + shell_quote(encrypted))
            .output;
    std::smatch m;
    if (!std::regex_search(trailer, m, std::regex("/Encrypt ([0-9]+) 0 R")))
        throw std::runtime_error("no /Encrypt in " + encrypted);
    // Then prints that object itself.
    std::string dict = run_command("qpdf --password=" + shell_quote(password) + " --show-object=" + m[1].str() + " " +
                                   shell_quote(encrypted))
                           .output;
    // Cuts the printed text after its last >>, dropping anything qpdf prints after the dictionary.
    dict = dict.substr(0, dict.rfind(">>") + 2);
    dict = std::regex_replace(dict, std::regex("/StmF /StdCF"), "/StmF /Identity");
    // Strings are treated like streams, and /EFF keeps the standard filter named for embedded
    // files.
    dict = std::regex_replace(dict, std::regex("/StrF /StdCF"), "/StrF /Identity /EFF /StdCF");
    std::vector<PdfObject> objects = text_pages(2, "/Title (Identity filters)");
    // Only the dictionary is carried over. It becomes object 30 of a new file of two unencrypted
    // text pages, whose cross-reference stream also acts as the trailer.
    objects.push_back({30, 0, dict});
    return pdf_with_xref_stream(
        objects,
        "/Encrypt 30 0 R /Info 4 0 R /ID [<7f25422ce0bde941bb4347fd74e2b041><3f871713b6264f7cbb366bb963e9c0fb>]");
}

struct Maker {
    CorpusEntry entry;
    std::function<void(const std::string& path)> make;
};

CorpusEntry entry(const char* file, const char* password, const char* encryption, int pages, bool stream) {
    CorpusEntry e;
    e.file = file;
    e.password = password;
    e.encryption = encryption;
    e.pages = pages;
    e.oldest_xref_stream = stream;
    // Every entry built here is marked made, so input_path builds it instead of looking in the
    // corpus.
    e.made = true;
    return e;
}

std::function<void(const std::string&)> written(std::function<std::string()> text) {
    // The text function runs only when the file is first requested.
    return [text](const std::string& path) { write_file(path, text()); };
}

// qpdf applied to another made input.
std::function<void(const std::string&)> by_qpdf(const std::string& options, const std::string& source) {
    // made_input(source) builds the source first if it is not yet made; this nested call is why
    // made_input's lock is recursive.
    return [options, source](const std::string& path) { qpdf(options, made_input(source), path); };
}

const std::vector<Maker>& makers() {
    // Initialised once, on the first call, by a static local.
    static const std::vector<Maker> all = [] {
        std::vector<Maker> m;
        // The one input from the project's own writer: a cover page, a page turned 90 degrees with
        // crop values 20, 30, 280 and 380, and a default page, with a title and author.
        m.push_back({entry("written.pdf", "", "none", 3, false), [](const std::string& path) {
                         FixturePage cover;
                         cover.cover = true;
                         FixturePage turned;
                         turned.rotate = 90;
                         turned.crop[0] = 20;
                         turned.crop[1] = 30;
                         turned.crop[2] = 280;
                         turned.crop[3] = 380;
                         FixtureInfo info;
                         info.title = "Written by the project";
                         info.author = "pagestamp tests";
                         write_fixture_pdf(path, {cover, turned, FixturePage()}, info);
                     }});
        m.push_back({entry("text.pdf", "", "none", 3, false), written([] {
                         return pdf_with_table(text_pages(3, "/Title (Made input) /Author (The tests)"),
                                               "/Info 4 0 R /ID [<0123456789abcdef0123456789abcdef>"
                                               "<0123456789abcdef0123456789abcdef>]");
                     })});
        m.push_back({entry("boxes.pdf", "", "none", 8, false), written(boxes)});
        m.push_back({entry("inherited-boxes.pdf", "", "none", 5, false), written(inherited_boxes)});
        m.push_back(
            {entry("inherited-rotate.pdf", "", "none", 1, false), written([] { return one_rotated_page(90, true); })});
        m.push_back(
            {entry("rotated-180.pdf", "", "none", 1, false), written([] { return one_rotated_page(180, false); })});
        // Its trailer carries an Info dictionary but no /ID.
        m.push_back({entry("titled-no-id.pdf", "", "none", 1, false), written([] {
                         return pdf_with_table(text_pages(1, "/Title (PDF Example Document) /Producer (hand)"),
                                               "/Info 4 0 R");
                     })});
        m.push_back({entry("no-info.pdf", "", "none", 2, false), written([] {
                         return pdf_with_table(
                             text_pages(2, ""),
                             "/ID [<aa55aa55aa55aa55aa55aa55aa55aa55><aa55aa55aa55aa55aa55aa55aa55aa56>]");
                     })});
        m.push_back({entry("long-id.pdf", "", "none", 1, false), written([] {
                         return pdf_with_table(text_pages(1, ""),
                                               "/ID [<443a32303130303432333131333433382b303227303027>"
                                               "<e9bc9d63ed860a714470408b3664bfb8>]");
                     })});
        m.push_back({entry("incremental.pdf", "", "none", 2, false), written(incremental)});
        m.push_back({entry("hybrid.pdf", "", "none", 2, false), written(hybrid)});
        m.push_back({entry("annotated.pdf", "", "none", 3, false), written(annotated)});
        // damaged is set by hand here, just as read_corpus_manifest sets it from the name
        // bad-xref.pdf.
        CorpusEntry broken = entry("damaged.pdf", "", "none", 1, false);
        broken.damaged = true;
        m.push_back({broken, written(damaged)});
        m.push_back({entry("outlines.pdf", "", "none", 4, false), written([] {
                         return pdf_with_table(text_pages_with_outline(4), "/Info 4 0 R /ID [<5555><5555>]");
                     })});
        // oldest_xref_stream is true for the inputs qpdf writes with generated object streams,
        // including the linearized one. The linearized copy with streams disabled keeps a table.
        m.push_back(
            {entry("object-streams.pdf", "", "none", 4, true), by_qpdf("--object-streams=generate", "outlines.pdf")});
        // Writes its own one-page source into the same folder first, then lets qpdf pack it.
        m.push_back({entry("object-streams-1.pdf", "", "none", 1, true), [](const std::string& path) {
                         std::string source = made_path("object-streams-1.source.pdf");
                         write_file(source, pdf_with_table(text_pages(1, "/Title (One page)"), "/Info 4 0 R"));
                         qpdf("--object-streams=generate", source, path);
                     }});
        m.push_back({entry("linearized.pdf", "", "none", 3, true),
                     by_qpdf("--linearize --object-streams=generate", "text.pdf")});
        m.push_back({entry("linearized-table.pdf", "", "none", 3, false),
                     by_qpdf("--linearize --object-streams=disable", "text.pdf")});
        m.push_back({entry("rc4-40.pdf", "user", "R2-RC4", 3, false),
                     by_qpdf(encrypt_options("user", "owner", "40"), "text.pdf")});
        m.push_back({entry("rc4-128.pdf", "user", "R3-RC4", 3, false),
                     by_qpdf(encrypt_options("user", "owner", "128 --use-aes=n"), "text.pdf")});
        m.push_back({entry("rc4-128-v4.pdf", "", "R4-RC4", 3, false),
                     by_qpdf(encrypt_options("", "owner", "128 --use-aes=n --force-V4"), "text.pdf")});
        m.push_back({entry("aes-128.pdf", "", "R4-AESv2", 3, false),
                     by_qpdf(encrypt_options("", "owner", "128 --use-aes=y"), "text.pdf")});
        m.push_back({entry("aes-256.pdf", "user", "R6-AESv3", 3, false),
                     by_qpdf(encrypt_options("user", "owner", "256") + " --object-streams=disable", "text.pdf")});
        m.push_back({entry("aes-256-object-streams.pdf", "user", "R6-AESv3", 4, true),
                     by_qpdf(encrypt_options("user", "owner", "256") + " --object-streams=generate", "outlines.pdf")});
        m.push_back(
            {entry("rc4-128-object-streams.pdf", "", "R3-RC4", 4, true),
             by_qpdf(encrypt_options("", "owner", "128 --use-aes=n") + " --object-streams=generate", "outlines.pdf")});
        // The intermediate qpdf file is kept as identity-source.pdf. Its user password, asdfqwer,
        // is the one the entry records for opening the result.
        m.push_back({entry("identity-filters.pdf", "asdfqwer", "R6-none", 2, true), [](const std::string& path) {
                         std::string encrypted = made_path("identity-source.pdf");
                         qpdf(encrypt_options("asdfqwer", "owner", "256"), made_input("text.pdf"), encrypted);
                         write_file(path, identity_crypt_filters(encrypted, "asdfqwer"));
                     }});
        // encrypted_without_id is set by hand, as read_corpus_manifest does for
        // invalid-id-xref.pdf.
        CorpusEntry no_id = entry("rc4-128-no-id.pdf", "", "R3-RC4", 1, false);
        no_id.encrypted_without_id = true;
        m.push_back({no_id, written(encrypted_without_id)});
        // qpdf keeps the key and gives the copy an /ID whose first string is empty.
        m.push_back({entry("rc4-128-empty-id-object-streams.pdf", "", "R3-RC4", 1, true),
                     by_qpdf("--object-streams=generate", "rc4-128-no-id.pdf")});
        return m;
    }();
    return all;
}

}  // namespace

std::string pdf_stream(const std::string& dict_entries, const std::string& data) {
    // /Length is data's byte count. The newline in front of endstream is not counted in it.
    return "<< " + dict_entries + (dict_entries.empty() ? "" : " ") + "/Length " + std::to_string(data.size()) +
           " >>\nstream\n" + data + "\nendstream";
}

std::string deflated(const std::string& data) {
    // compressBound gives room for the worst case, and compress2 at level 9 sets size to the real
    // length, which the resize then keeps.
    uLongf size = compressBound(uLong(data.size()));
    std::string out(size, '\0');
    compress2(reinterpret_cast<Bytef*>(out.data()), &size, reinterpret_cast<const Bytef*>(data.data()),
              uLong(data.size()), 9);
    out.resize(size);
    return out;
}

const char kPlainHelvetica[] = "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>";

std::string content_showing(const std::string& text) {
    // Shows the text in /F1 at size 20 at 30,300, inside the 300 by 400 pages that text_page
    // builds.
    return pdf_stream("", "BT /F1 20 Tf 30 300 Td (" + text + ") Tj ET");
}

std::string text_page(int contents, const std::string& more, int parent) {
    // The page uses font object 3. When more is non-empty it goes in just before the closing >>.
    return "<< /Type /Page /Parent " + std::to_string(parent) + " 0 R /MediaBox [0 0 300 400] /Contents " +
           std::to_string(contents) + " 0 R /Resources << /Font << /F1 3 0 R >> >>" + (more.empty() ? "" : " " + more) +
           " >>";
}

std::vector<PdfObject> two_text_pages() {
    // Objects 10 and 11 are the pages, showing contents 20 and 21. The unused numbers 4 to 9 and
    // 12 to 19 become free rows in the table.
    return {{1, 0, "<< /Type /Catalog /Pages 2 0 R >>"},
            {2, 0, "<< /Type /Pages /Kids [10 0 R 11 0 R] /Count 2 >>"},
            {3, 0, kPlainHelvetica},
            {10, 0, text_page(20)},
            {11, 0, text_page(21)},
            {20, 0, content_showing("Page one")},
            {21, 0, content_showing("Page two")}};
}

std::string pdf_with_table(const std::vector<PdfObject>& objects, const std::string& trailer_entries) {
    std::string pdf = kHeader;
    std::map<int, std::pair<size_t, int>> where;
    pdf += object_bytes(objects, where, pdf.size());
    int top = highest(objects);
    size_t at = pdf.size();
    // The table spans 0 to the highest number, and /Size is one more. /Root is fixed at object 1,
    // and trailer_entries follow it.
    return pdf +
           table_section(where, 0, top, at, "/Size " + std::to_string(top + 1) + " /Root 1 0 R " + trailer_entries);
}

std::string pdf_with_xref_stream(const std::vector<PdfObject>& objects, const std::string& trailer_entries) {
    std::string pdf = kHeader;
    std::map<int, std::pair<size_t, int>> where;
    pdf += object_bytes(objects, where, pdf.size());
    // The stream takes the next number and lists itself: its offset is recorded in where before
    // the entries are built.
    int self = highest(objects) + 1;
    size_t at = pdf.size();
    where[self] = {at, 0};
    std::string entries;
    for (int n = 0; n <= self; n++) {
        auto it = where.find(n);
        // Numbers no object has become type 0 free entries, with object 0 given generation 65535.
        // Present ones are type 1, with their offset and generation.
        entries += it == where.end() ? xref_stream_entry(0, 0, n == 0 ? 65535 : 0)
                                     : xref_stream_entry(1, it->second.first, it->second.second);
    }
    pdf += std::to_string(self) + " 0 obj\n" +
           pdf_stream("/Type /XRef /Size " + std::to_string(self + 1) + " /W [1 4 2] /Root 1 0 R " + trailer_entries,
                      entries) +
           "\nendobj\n";
    // There is no xref keyword or trailer: the stream dictionary holds /Root and the trailer
    // entries, and startxref points at the stream object.
    return pdf + "startxref\n" + std::to_string(at) + "\n%%EOF\n";
}

std::string entry_moved(std::string pdf, int num, int by) {
    // Finds the newest table, skips its first subsection header, then steps num rows of 20 bytes.
    // num counts from the subsection's first number, which is 0 in pdf_with_table's output, so num
    // 3 lands 60 bytes past the header.
    const size_t entry = pdf.find('\n', pdf.rfind("\nxref\n") + 6) + 1 + size_t(num) * 20;
    // Adds by to the ten-digit offset and pads it back to ten digits: 0000000123 moved by 5
    // becomes 0000000128.
    const std::string moved = std::to_string(std::stoll(pdf.substr(entry, 10)) + by);
    if (moved.size() > 10) throw std::length_error("a table offset has ten digits");
    return pdf.replace(entry, 10, std::string(10 - moved.size(), '0') + moved);
}

const std::vector<CorpusEntry>& made_inputs() {
    // Copies only the entries; no file is built here.
    static const std::vector<CorpusEntry> entries = [] {
        std::vector<CorpusEntry> all;
        for (const Maker& m : makers()) all.push_back(m.entry);
        return all;
    }();
    return entries;
}

const CorpusEntry* made_entry(const std::string& name) {
    for (const CorpusEntry& e : made_inputs())
        if (e.file == name) return &e;
    // nullptr when no made input has that name.
    return nullptr;
}

std::string made_input(const std::string& name) {
    // The lock is recursive because a maker from by_qpdf calls made_input for its source while the
    // outer call still holds it. made maps names to the paths already written.
    static std::recursive_mutex lock;
    static std::map<std::string, std::string> made;
    std::lock_guard<std::recursive_mutex> guard(lock);
    auto known = made.find(name);
    // A built input is returned without rebuilding, so each file is made at most once per process.
    if (known != made.end()) return known->second;
    for (const Maker& m : makers()) {
        if (m.entry.file != name) continue;
        std::string path = made_path(name);
        m.make(path);
        // Recorded only after make returns, so a maker that throws leaves the name unbuilt and a
        // later call tries again.
        made[name] = path;
        return path;
    }
    throw std::runtime_error("no made input is called " + name);
}

std::string input_path(const CorpusEntry& entry) {
    // Made inputs live in the process's temporary folder; all others are looked up in the corpus
    // folder.
    return entry.made ? made_input(entry.file) : corpus_file(entry.file);
}
