// hostfont_: the font objects of installed fonts and of fonts read from
// TrueType and OpenType programs. Without embedding a font is referred to by
// name: a simple font, or for the four CJK character sets a Type0 font with
// the predefined CMap of the set's code page. With embedding the simple font
// carries the whole program, and a CJK font becomes a Type0 font under
// Identity-H with a TrueType subset and a ToUnicode map.
//
// Type0 fonts carry /W widths of the characters the text used, from the
// font's own metrics: per CID of the predefined CMap, or per subset glyph.
#include <algorithm>
#include <map>

#include "pdfgen/fonts/font_writer.h"
#include "pdfgen/fonts/hostfont.h"
#include "pdfgen/fonts/hostfont_cid_data.h"
#include "pdfgen/handle.h"
#include "pdfgen/output.h"
#include "pdfgen/source.h"
#include "pdfgen/writer.h"
#include "platform/host_fonts.h"

namespace {

// Prefix written before the font's name in the BaseFont, FontName, ToUnicode Registry and CMapName
// of the embedded Identity-H font.
constexpr const char* SUBSET_TAG = "ABCDEF+";
// The ToUnicode entries are split into bfrange blocks of at most this many; 250 entries give
// blocks of 100, 100 and 50.
constexpr size_t TOUNICODE_BLOCK = 100;  // entries of one bfrange block

// Only these four character sets take the Type0 paths in hostfont_write_font; every other charset
// gets a simple font.
bool is_cjk_charset(int charset) {
    return charset == platform::kCharsetShiftJis || charset == platform::kCharsetHangeul ||
           charset == platform::kCharsetGb2312 || charset == platform::kCharsetBig5;
}

// Any charset other than the first three named maps to CNS1, so callers pass only a CJK charset.
const char* cid_ordering(int charset) {
    switch (charset) {
    case platform::kCharsetShiftJis: return "Japan1";
    case platform::kCharsetHangeul: return "Korea1";
    case platform::kCharsetGb2312: return "GB1";
    default: return "CNS1";
    }
}

// Linear search of hostfont_cid_maps; the first map with a matching charset wins, and nullptr
// means the charset has no predefined CMap.
const HostFontCidMap* cid_map(int charset) {
    for (const HostFontCidMap& map : hostfont_cid_maps)
        if (map.charset == charset) return &map;
    return nullptr;
}

// Prints objnum plus h->update.objnum_base through format, which must hold exactly one %ld
// conversion.
void put_ref(GenHandle* h, const char* format, int64_t objnum) {
    out_printf(h, format, h->update.objnum_base + objnum);
}

// The name comes from font_written_name and goes out through hostfont_put_name, so every BaseFont
// and FontName entry in this file uses the same name.
void write_name(GenHandle* h, const FontRecord& r) {
    const std::string& name = font_written_name(r);
    hostfont_put_name(h, name.data(), name.size());
}

// Prints 256 widths in 16 rows of 16, matching /FirstChar 0 and /LastChar 255, so r.widths must
// hold at least 256 entries.
void write_widths(GenHandle* h, const FontRecord& r) {
    out_puts(h, "/Widths [ ");
    for (int row = 0; row < 16; row++) {
        for (int col = 0; col < 16; col++) out_printf(h, " %d", int(r.widths[row * 16 + col]));
        out_putc(h, ' ');
    }
    out_puts(h, "] ");
}

struct SimpleDict {
    int64_t descriptor = 0;
    int64_t differences = 0;
};

// The simple font dictionary, shared by the writers without and with the font program.
SimpleDict write_simple_dict(GenHandle* h, int index, const char* after_name) {
    // Opens the font's own object r.obj_num. For an OpenType record the subtype is Type1,
    // otherwise TrueType.
    const FontRecord& r = h->font.fonts[index];
    SimpleDict d;
    wr_begin_object(h, r.obj_num);
    out_puts(h, " <<");
    out_puts(h, "/Type /Font ");
    out_puts(h, r.font_type == FONT_OPENTYPE ? "/Subtype /Type1 " : "/Subtype /TrueType ");
    out_printf(h, "/Name /F%d ", index);
    out_puts(h, "/BaseFont /");
    write_name(h, r);
    // after_name is the text that follows the name: two spaces without the program, one with it.
    out_puts(h, after_name);
    out_puts(h, "/FirstChar 0 ");
    out_puts(h, "/LastChar 255 ");
    write_widths(h, r);
    // The number returned here is handed back to the caller, which passes it to
    // font_write_encoding_object after the descriptor.
    d.differences = font_write_encoding_entry(h, r);
    // The descriptor's number is reserved now so its reference can be printed before the
    // descriptor object exists; the caller writes that object with this number.
    d.descriptor = wr_new_object(h);
    put_ref(h, "/FontDescriptor %ld 0 R ", d.descriptor);
    out_puts(h, ">> ");
    out_puts(h, "endobj ");
    return d;
}

// "/Registry" and "/Ordering" of a CIDSystemInfo, encrypted for its object
// when the document is.
void write_system_info(GenHandle* h, int64_t objnum, const char* ordering, const char* sep) {
    // Copied into strings so their bytes and sizes can be passed to the encrypting writer.
    std::string registry = "Adobe";
    std::string order = ordering;
    // Without encryption both values are literal strings. Otherwise each is written as hex of its
    // encrypted bytes, with objnum and 0 passed to the encryptor.
    if (h->security.crypt_mode == 0) {
        out_printf(h, "/Registry%s(Adobe) ", sep);
        out_printf(h, "/Ordering%s(%s) ", sep, ordering);
        return;
    }
    out_printf(h, "/Registry%s<", sep);
    out_put_encrypted_hex(h, objnum, 0, registry.data(), registry.size());
    out_puts(h, "> ");
    out_printf(h, "/Ordering%s<", sep);
    out_put_encrypted_hex(h, objnum, 0, order.data(), order.size());
    out_puts(h, "> ");
}

// "/W" of CIDs and their widths, runs of consecutive CIDs as one array.
void write_cid_widths(GenHandle* h, const std::map<uint32_t, int32_t>& widths) {
    // An empty map writes no /W key at all, which happens when the record has no host tables.
    if (widths.empty()) return;
    out_puts(h, "/W [");
    auto it = widths.begin();
    // std::map iterates in ascending CID order, so runs of consecutive CIDs are found in one pass.
    // For {1:500, 2:600, 3:700, 7:1000} the output is "/W [1 [ 500 600 700] 7 [ 1000] ] ".
    while (it != widths.end()) {
        uint32_t first = it->first;
        out_printf(h, "%ld [", int64_t(first));
        uint32_t next = first;
        while (it != widths.end() && it->first == next) {
            out_printf(h, " %d", int(it->second));
            ++it;
            ++next;
        }
        out_puts(h, "] ");
    }
    out_puts(h, "] ");
}

// The widths of the CIDs the text used, through the predefined CMap.
std::map<uint32_t, int32_t> predefined_cid_widths(FontRecord& r) {
    std::map<uint32_t, int32_t> widths;
    // Without host tables no width can be measured.
    if (!r.host_tables) return widths;
    for (const FontGlyphPair& pair : r.glyph_pairs) {
        int cid = hostfont_code_cid(r.charset, pair.code);
        // Codes the CMap does not map (-1), or that map to CID 0, are left out. Two codes with the
        // same CID keep the width of the later pair.
        if (cid > 0) widths[uint32_t(cid)] = hostfont_code_width(r, pair.code);
    }
    return widths;
}

// The widths of the subset's glyphs: pair i is CID i + 1.
std::map<uint32_t, int32_t> subset_cid_widths(FontRecord& r) {
    std::map<uint32_t, int32_t> widths;
    if (!r.host_tables) return widths;
    // The index limit keeps CIDs within 1..65535, the range of the ToUnicode codespace. CID 0 is
    // never given a width, and three pairs yield CIDs 1, 2 and 3.
    for (size_t i = 0; i < r.glyph_pairs.size() && i + 1 < 65536; i++)
        widths[uint32_t(i + 1)] = hostfont_code_width(r, r.glyph_pairs[i].code);
    return widths;
}

// An indirect object holding only a number. It carries a stream length that is known only after
// the stream has been written.
void write_length_object(GenHandle* h, int64_t objnum, int64_t length) {
    wr_begin_object(h, objnum);
    out_printf(h, "%ld ", length);
    out_puts(h, "endobj ");
}

void write_bbox(GenHandle* h, const FontRecord& r) {
    // Bounding box values are truncated to integers.
    out_printf(h, "/FontBBox [%d %d %d %d] ", int(r.bbox[0]), int(r.bbox[1]), int(r.bbox[2]), int(r.bbox[3]));
}

// Descriptor of the non-embedded CJK font. It has no FontFile entry, and StdVW repeats StemV only
// when StemV is positive.
void write_cjk_descriptor(GenHandle* h, const FontRecord& r, int64_t objnum) {
    wr_begin_object(h, objnum);
    out_puts(h, " <<");
    out_puts(h, "/Type /FontDescriptor ");
    out_puts(h, "/FontName /");
    write_name(h, r);
    out_puts(h, " ");
    out_printf(h, "/Flags %ld ", int64_t(r.flags));
    write_bbox(h, r);
    out_puts(h, "/MissingWidth 500 ");
    out_printf(h, "/ItalicAngle %d ", int(r.italic_angle));
    out_printf(h, "/StemV %d ", int(r.stem_v));
    if (r.stem_h > 0) out_printf(h, "/StemH %d ", int(r.stem_h));
    if (r.stem_v > 0) out_printf(h, "/StdVW %d ", int(r.stem_v));
    if (r.x_height > 0) out_printf(h, "/XHeight %d ", int(r.x_height));
    out_printf(h, "/CapHeight %d ", int(r.cap_height));
    out_printf(h, "/Ascent %d ", int(r.ascender));
    out_printf(h, "/Descent %d ", int(r.descender));
    out_puts(h, "/Leading 141 ");
    out_puts(h, "/MaxWidth 1000 ");
    out_puts(h, "/AvgWidth 500 ");
    out_puts(h, "/Style ");
    // Twelve zero bytes. When the document is encrypted they are written through the encryptor
    // like the other strings of this object.
    const unsigned char panose[12] = {};
    if (h->security.crypt_mode == 0) {
        out_puts(h, "<< /Panose <000000000000000000000000> >> ");
    } else {
        out_puts(h, "<< /Panose <");
        out_put_encrypted_hex(h, objnum, 0, panose, sizeof panose);
        out_puts(h, "> >> ");
    }
    out_puts(h, ">> ");
    out_puts(h, "endobj ");
}

}  // namespace

int hostfont_code_cid(int charset, uint32_t code) {
    // Characters outside 16 bits, or a charset without a map, have no CID.
    const HostFontCidMap* map = cid_map(charset);
    if (!map || code > 0xFFFF) return -1;
    const HostFontCidRange* end = map->ranges + map->count;
    // upper_bound needs the ranges sorted by low and not overlapping. It finds the first range
    // starting above code; the step back gives the last range starting at or below it. For a range
    // low 0x20, high 0x7E, cid 1, code 0x41 gives 1 + 0x21 = 34.
    const HostFontCidRange* range =
        std::upper_bound(map->ranges, end, code, [](uint32_t c, const HostFontCidRange& r) { return c < r.low; });
    // A code below the first range's low has no range before it.
    if (range == map->ranges) return -1;
    --range;
    return code <= range->high ? int(range->cid + (code - range->low)) : -1;
}

const char* hostfont_cmap_name(int charset) {
    const HostFontCidMap* map = cid_map(charset);
    // nullptr for a charset with no predefined CMap.
    return map ? map->cmap_name : nullptr;
}

void hostfont_write_font(GenHandle* h, int index) {
    const FontRecord& r = h->font.fonts[index];
    // Two choices select one of four writers: embed picks a program-carrying form, and the charset
    // picks Type0 or simple.
    bool cjk = is_cjk_charset(r.charset);
    if (r.embed)
        cjk ? hostfont_write_identity_type0(h, index) : hostfont_write_embedded(h, index);
    else
        cjk ? hostfont_write_cjk_type0(h, index) : hostfont_write_simple(h, index);
}

void hostfont_write_simple(GenHandle* h, int index) {
    // The simple writers release r.host_tables once the objects are out, so nothing after this may
    // measure the font.
    SimpleDict d = write_simple_dict(h, index, "  ");
    FontRecord& r = h->font.fonts[index];
    font_write_descriptor(h, r, d.descriptor, -1);
    font_write_encoding_object(h, r, d.differences);
    font_flush_if_asked(h);
    r.host_tables.reset();
}

void hostfont_write_embedded(GenHandle* h, int index) {
    SimpleDict d = write_simple_dict(h, index, " ");
    FontRecord& r = h->font.fonts[index];
    // The program's number is reserved before the descriptor so the descriptor can refer to it.
    int64_t program = wr_new_object(h);
    // Flags are set to 4 on the record before font_write_descriptor receives it.
    r.flags = 4;
    font_write_descriptor(h, r, d.descriptor, program);
    font_write_encoding_object(h, r, d.differences);
    const uint8_t* data = r.font_data.data();
    size_t size = r.font_data.size();
    if (r.font_type == FONT_OPENTYPE) {
        // Only the CFF table of an OpenType program is embedded. The sum is taken in 64 bits so it
        // cannot wrap. An offset of 200 and length of 900 in a 1000-byte program fail the test and
        // give an empty stream.
        bool inside = r.cff_offset >= 0 && uint64_t(r.cff_offset) + uint64_t(r.cff_length) <= size;
        data += inside ? r.cff_offset : 0;
        size = inside ? size_t(r.cff_length) : 0;
    }
    wr_begin_object(h, program);
    out_puts(h, " <<");
    int64_t length = wr_new_object(h);
    put_ref(h, "/Length %ld 0 R ", length);
    int64_t length1 = 0;
    // A Type1C program has no /Length1. A TrueType program's /Length1 is the whole font_data size,
    // before compression.
    if (r.font_type == FONT_OPENTYPE) {
        out_puts(h, "/Subtype /Type1C ");
    } else {
        length1 = wr_new_object(h);
        put_ref(h, "/Length1 %ld 0 R ", length1);
    }
    // An empty program is never flate-compressed.
    bool compress = h->compress_level != 0 && size > 0;
    if (compress) out_puts(h, "/Filter /FlateDecode ");
    out_puts(h, ">> ");
    out_puts(h, " stream\r\n");
    // Length counts the bytes between "stream\r\n" and "\rendstream" as written, compressed or
    // encrypted. Its object follows the stream because the count is known only then.
    int64_t start = out_tell(h);
    DataSource source;
    src_memory_source(&source, data, size);
    if (compress)
        src_copy_compressed(h, &source, program, 0);
    else
        src_copy_encrypted(h, &source, program, 0);
    int64_t end = out_tell(h);
    out_puts(h, "\rendstream ");
    out_puts(h, "endobj ");
    write_length_object(h, length, end - start);
    if (length1) write_length_object(h, length1, int64_t(r.font_data.size()));
    font_flush_if_asked(h);
    r.host_tables.reset();
}

void hostfont_write_cjk_type0(GenHandle* h, int index) {
    FontRecord& r = h->font.fonts[index];
    // The descriptor and descendant numbers are reserved first because the Type0 and descendant
    // dictionaries refer to them before they are written.
    int64_t descriptor = wr_new_object(h);
    int64_t descendant = wr_new_object(h);
    wr_begin_object(h, r.obj_num);
    out_puts(h, " <<");
    out_puts(h, "/Type /Font ");
    out_puts(h, "/Subtype /Type0 ");
    out_puts(h, "/BaseFont /");
    write_name(h, r);
    out_puts(h, " ");
    put_ref(h, "/DescendantFonts [%ld 0 R] ", descendant);
    // The encoding is the predefined CMap named by the charset's map, not Identity-H.
    out_printf(h, "/Encoding /%s ", hostfont_cmap_name(r.charset));
    out_puts(h, ">> ");
    out_puts(h, "endobj ");

    wr_begin_object(h, descendant);
    out_puts(h, " <<");
    out_puts(h, "/Type /Font ");
    // A font with CFF outlines is a CIDFontType0, never a TrueType one.
    out_puts(h, r.font_type == FONT_OPENTYPE ? "/Subtype /CIDFontType0 " : "/Subtype /CIDFontType2 ");
    out_puts(h, "/BaseFont /");
    write_name(h, r);
    out_puts(h, " ");
    out_printf(h, "/WinCharSet %d", int(r.charset));
    put_ref(h, "/FontDescriptor %ld 0 R ", descriptor);
    out_puts(h, "/CIDSystemInfo ");
    out_puts(h, "<< ");
    write_system_info(h, descendant, cid_ordering(r.charset), "");
    out_puts(h, "/Supplement 2 ");
    out_puts(h, ">> ");
    // Widths are keyed by CID through the charset's CMap, since the text uses the CMap's codes.
    write_cid_widths(h, predefined_cid_widths(r));
    out_puts(h, ">> ");
    out_puts(h, "endobj ");

    write_cjk_descriptor(h, r, descriptor);
    font_flush_if_asked(h);
}

void hostfont_write_identity_type0(GenHandle* h, int index) {
    FontRecord& r = h->font.fonts[index];
    // Three numbers are reserved ahead: descriptor, descendant and program. The ToUnicode number
    // is reserved while the Type0 dictionary is open, since it is referred to there.
    int64_t descriptor = wr_new_object(h);
    int64_t descendant = wr_new_object(h);
    int64_t program = wr_new_object(h);
    wr_begin_object(h, r.obj_num);
    out_puts(h, " <<");
    out_puts(h, "/Type /Font ");
    out_puts(h, "/Subtype /Type0 ");
    out_printf(h, "/Name /F%d ", index);
    out_printf(h, "/BaseFont /%s", SUBSET_TAG);
    write_name(h, r);
    out_puts(h, " ");
    put_ref(h, "/DescendantFonts [%ld 0 R] ", descendant);
    out_puts(h, "/Encoding /Identity-H ");
    int64_t to_unicode = wr_new_object(h);
    put_ref(h, "/ToUnicode %ld 0 R ", to_unicode);
    out_puts(h, ">> ");
    out_puts(h, "endobj ");

    wr_begin_object(h, descendant);
    out_puts(h, " <<");
    out_puts(h, "/Type /Font ");
    out_puts(h, "/Subtype /CIDFontType2 ");
    out_printf(h, "/BaseFont /%s", SUBSET_TAG);
    write_name(h, r);
    out_puts(h, " ");
    put_ref(h, "/FontDescriptor %ld 0 R ", descriptor);
    out_puts(h, "/CIDSystemInfo ");
    out_puts(h, "<< ");
    // The separator is a space here; the predefined path passes none.
    write_system_info(h, descendant, "Identity", " ");
    out_puts(h, "/Supplement 0 ");
    out_puts(h, ">> ");
    out_puts(h, "/DW 1000 ");
    // Subset widths are keyed by glyph position, matching CID i + 1 of pair i.
    write_cid_widths(h, subset_cid_widths(r));
    out_puts(h, ">> ");
    out_puts(h, "endobj ");

    wr_begin_object(h, descriptor);
    out_puts(h, " <<");
    out_puts(h, "/Type /FontDescriptor ");
    out_printf(h, "/FontName /%s", SUBSET_TAG);
    write_name(h, r);
    out_puts(h, " ");
    // Flags are overwritten with 4 before being printed.
    r.flags = 4;
    out_printf(h, "/Flags %ld ", int64_t(r.flags));
    write_bbox(h, r);
    out_puts(h, "/MissingWidth 500 ");
    out_printf(h, "/ItalicAngle %d ", int(r.italic_angle));
    out_printf(h, "/StemV %d ", int(r.stem_v));
    if (r.stem_h > 0) out_printf(h, "/StemH %d ", int(r.stem_h));
    if (r.x_height > 0) out_printf(h, "/XHeight %d ", int(r.x_height));
    out_printf(h, "/CapHeight %d ", int(r.cap_height));
    out_printf(h, "/Ascent %d ", int(r.ascender));
    out_printf(h, "/Descent %d ", int(r.descender));
    put_ref(h, "/FontFile2 %ld 0 R ", program);
    out_puts(h, ">> ");
    out_puts(h, "endobj ");

    wr_begin_object(h, program);
    out_puts(h, " <<");
    int64_t length = wr_new_object(h);
    put_ref(h, "/Length %ld 0 R ", length);
    int64_t length1 = wr_new_object(h);
    put_ref(h, "/Length1 %ld 0 R ", length1);
    // Unlike the simple embedded path, compression here does not depend on the size.
    bool compress = h->compress_level != 0;
    if (compress) out_puts(h, "/Filter /FlateDecode ");
    out_puts(h, ">> ");
    out_puts(h, " stream\r\n");
    int64_t start = out_tell(h);
    // out_begin_stream routes the subset through compression when asked. hostfont_write_subset
    // returns the program's length before compression, which becomes /Length1, while /Length comes
    // from the file positions.
    out_begin_stream(h, program, 0, compress);
    size_t program_length = hostfont_write_subset(h, &r);
    out_end_compress(h);
    int64_t end = out_tell(h);
    out_puts(h, "\rendstream ");
    out_puts(h, "endobj ");
    write_length_object(h, length, end - start);
    write_length_object(h, length1, int64_t(program_length));
    // The ToUnicode stream fills the object reserved while the Type0 dictionary was written.
    hostfont_write_tounicode(h, index, to_unicode);
    font_flush_if_asked(h);
}

void hostfont_write_tounicode(GenHandle* h, int index, int64_t objnum) {
    const FontRecord& r = h->font.fonts[index];
    wr_begin_object(h, objnum);
    out_puts(h, " <<");
    int64_t length = wr_new_object(h);
    put_ref(h, "/Length %ld 0 R ", length);
    out_puts(h, ">> ");
    out_puts(h, " stream\r\n");
    int64_t start = out_tell(h);
    // The CMap text is never compressed; false is passed for compression.
    out_begin_stream(h, objnum, 0, false);
    out_puts(h, "/CIDInit /ProcSet findresource begin  ");
    out_puts(h, "12 dict begin ");
    out_puts(h, "begincmap ");
    out_puts(h, "/CIDSystemInfo ");
    out_puts(h, "<< ");
    out_printf(h, "/Registry /%s", SUBSET_TAG);
    write_name(h, r);
    out_puts(h, " ");
    out_puts(h, "/Ordering (Tavo1) ");
    out_puts(h, "/Supplement 0 ");
    out_puts(h, ">> def ");
    out_printf(h, "/CMapName /%s", SUBSET_TAG);
    write_name(h, r);
    out_puts(h, " def ");
    out_puts(h, "/CMapType 2 def ");
    out_puts(h, "1 begincodespacerange ");
    out_puts(h, "<0000> <FFFF> ");
    out_puts(h, "endcodespacerange ");
    // Pair i is CID i + 1; characters with no Unicode value are left out.
    std::vector<std::pair<uint32_t, uint32_t>> entries;
    for (size_t i = 0; i < r.glyph_pairs.size() && i + 1 < 65536; i++)
        if (r.glyph_pairs[i].unicode != 0) entries.emplace_back(uint32_t(i + 1), r.glyph_pairs[i].unicode & 0xFFFF);
    size_t at = 0;
    // The loop body runs at least once, so an empty list still writes one block headed "0
    // beginbfrange".
    do {
        size_t n = std::min(TOUNICODE_BLOCK, entries.size() - at);
        out_printf(h, "%d beginbfrange ", int(n));
        for (size_t k = at; k < at + n; k++)
            out_printf(h, "<%04X> <%04X> <%04X>  ", entries[k].first, entries[k].first, entries[k].second);
        out_puts(h, "endbfrange ");
        at += n;
    } while (at < entries.size());
    out_puts(h, "endcmap ");
    out_puts(h, "CMapName currentdict /CMap defineresource pop ");
    out_puts(h, "end ");
    out_puts(h, "end ");
    out_end_compress(h);
    int64_t end = out_tell(h);
    out_puts(h, "\rendstream ");
    out_puts(h, "endobj ");
    write_length_object(h, length, end - start);
}

// Every font name in this file is written through this single entry point.
void hostfont_put_name(GenHandle* h, const void* bytes, size_t length) { out_put_name(h, bytes, length); }
