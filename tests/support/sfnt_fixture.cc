/*
 * Builds small TrueType and CFF-flavoured sfnt fonts, and collections of them, as byte strings for
 * tests. sfnt_tables turns an SfntSpec into one byte string per table tag from the spec's glyphs,
 * cmap pairs, names and metric fields. sfnt_assemble lays those tables out behind a table
 * directory, and make_sfnt chains the two. make_collection wraps finished fonts into one
 * collection by adding each member's position to its table offsets. Every multi-byte value is
 * big-endian, written through be16 and be32 and read or patched in place with get16, get32 and
 * put16.
 */
#include "support/sfnt_fixture.h"

#include <algorithm>

// Each byte is cut out of v by shifting, so v = 0x1234 gives the bytes 0x12 then 0x34.
std::string be16(uint16_t v) { return std::string{char(v >> 8), char(v & 0xFF)}; }

std::string be32(uint32_t v) { return be16(uint16_t(v >> 16)) + be16(uint16_t(v & 0xFFFF)); }

// No bounds check: at + 1 must lie inside bytes.
void put16(std::string& bytes, size_t at, uint16_t v) {
    bytes[at] = char(v >> 8);
    bytes[at + 1] = char(v & 0xFF);
}

uint16_t get16(const std::string& bytes, size_t at) {
    // Each char goes through uint8_t first, so a byte of 0x80 or more is not sign-extended into
    // the high bits.
    return uint16_t(uint8_t(bytes[at]) << 8 | uint8_t(bytes[at + 1]));
}

uint32_t get32(const std::string& bytes, size_t at) { return uint32_t(get16(bytes, at)) << 16 | get16(bytes, at + 2); }

namespace {

// The last field asks for 32-bit loca offsets, which is the form add_outlines writes.
std::string head_table(const SfntSpec& s) {
    std::string t = be32(0x00010000) + be32(0x00010000) + be32(0) + be32(0x5F0F3CF5);
    t += be16(0x000B) + be16(s.units_per_em);
    t += be32(0) + be32(1) + be32(0) + be32(2);  // created, modified
    for (int16_t v : s.bbox) t += be16(uint16_t(v));
    t += be16(0) + be16(8) + be16(2) + be16(1) + be16(0);  // macStyle .. glyphDataFormat (long loca)
    return t;
}

// A negative number_of_hmetrics means one metric per glyph; with -1 and 5 glyphs the count is 5.
uint16_t metric_count(const SfntSpec& s) {
    return uint16_t(s.number_of_hmetrics >= 0 ? s.number_of_hmetrics : int(s.glyphs.size()));
}

std::string hhea_table(const SfntSpec& s) {
    std::string t = be32(0x00010000);
    t += be16(800) + be16(uint16_t(-200)) + be16(90) + be16(1000);
    for (int i = 0; i < 11; i++) t += be16(0);
    // numberOfHMetrics comes last and must agree with the pairs that hmtx_table writes.
    t += be16(metric_count(s));
    return t;
}

std::string maxp_table(const SfntSpec& s) {
    // CFF fonts get the short maxp that holds only the glyph count; TrueType fonts add 13 more
    // fields.
    if (s.cff) return be32(0x00005000) + be16(uint16_t(s.glyphs.size()));
    std::string t = be32(0x00010000) + be16(uint16_t(s.glyphs.size()));
    for (int i = 0; i < 13; i++) t += be16(i == 11 ? 1 : 16);  // maxComponentElements 1 as an example value
    return t;
}

std::string hmtx_table(const SfntSpec& s) {
    std::string t;
    // The min keeps a number_of_hmetrics above the glyph count from reading past the glyphs. With
    // 5 glyphs and 3 metrics the table is 3 advance-and-lsb pairs and then 2 lone lsb values, 16
    // bytes in all.
    size_t metrics = std::min<size_t>(metric_count(s), s.glyphs.size());
    for (size_t i = 0; i < s.glyphs.size(); i++) {
        if (i < metrics) t += be16(s.glyphs[i].advance);
        t += be16(uint16_t(s.glyphs[i].lsb));
    }
    return t;
}

// A format-4 subtable: one segment per run of consecutive codes and glyphs,
// then the closing FFFF segment.
std::string cmap4_subtable(const SfntSpec& s) {
    std::vector<std::pair<uint16_t, uint16_t>> map = s.cmap;
    // Sorting orders the pairs by code, so runs can be found in one pass.
    std::sort(map.begin(), map.end());
    struct Segment {
        uint16_t start, end;
        std::vector<uint16_t> glyphs;
    };
    std::vector<Segment> segs;
    for (auto [code, glyph] : map) {
        // A pair extends the last segment only when both its code and its glyph follow on; (65,3),
        // (66,4), (67,9) give the segments 65-66 and 67-67.
        if (!segs.empty() && segs.back().end + 1 == code && segs.back().glyphs.back() + 1 == glyph) {
            segs.back().end = code;
            segs.back().glyphs.push_back(glyph);
        } else {
            segs.push_back({code, code, {glyph}});
        }
    }
    // The closing segment uses delta 1, so code 0xFFFF maps to (0xFFFF + 1) mod 65536, which is
    // glyph 0.
    segs.push_back({0xFFFF, 0xFFFF, {0}});
    size_t n = segs.size();
    std::string ends, starts, deltas, offsets, array;
    size_t array_words = 0;
    for (size_t i = 0; i < n; i++) {
        const Segment& g = segs[i];
        ends += be16(g.end);
        starts += be16(g.start);
        bool last = i + 1 == n;
        if (s.cmap_glyph_array && !last) {
            deltas += be16(0);
            // Words from this idRangeOffset entry to the segment's first glyph.
            offsets += be16(uint16_t(2 * (n - i + array_words)));
            for (uint16_t glyph : g.glyphs) array += be16(glyph);
            array_words += g.glyphs.size();
        } else {
            // The delta wraps modulo 65536; code 65 mapped to glyph 3 stores 3 - 65, which is
            // 0xFFC2.
            deltas += be16(uint16_t(last ? 1 : g.glyphs[0] - g.start));
            offsets += be16(0);
        }
    }
    // 16 bytes cover the seven header words and the reserved pad; the four per-segment arrays take
    // 2n bytes each.
    uint16_t length = uint16_t(16 + 8 * n + array.size());
    return be16(4) + be16(length) + be16(0) + be16(uint16_t(2 * n)) + be16(0) + be16(0) + be16(0) + ends + be16(0) +
           starts + deltas + offsets + array;
}

std::string cmap0_subtable(const SfntSpec& s) {
    std::string glyphs(256, '\0');
    // The codes must be below 256 and the glyphs must fit in one byte, since each glyph is stored
    // as a char.
    for (auto [code, glyph] : s.mac_cmap) glyphs[code] = char(glyph);
    return be16(0) + be16(262) + be16(0) + glyphs;
}

std::string cmap6_subtable(const SfntSpec& s) {
    // Pairs compare by code first, so low and high give the smallest and largest codes. The caller
    // ensures mac_cmap is not empty.
    auto [low, high] = std::minmax_element(s.mac_cmap.begin(), s.mac_cmap.end());
    uint16_t first = low->first;
    // Codes in the range that have no pair map to glyph 0; codes 32 and 34 give first 32, a count
    // of 3 and a middle entry of 0.
    std::vector<uint16_t> glyphs(size_t(high->first - first + 1), 0);
    for (auto [code, glyph] : s.mac_cmap) glyphs[code - first] = glyph;
    std::string t = be16(6) + be16(uint16_t(10 + 2 * glyphs.size())) + be16(0) + be16(first);
    t += be16(uint16_t(glyphs.size()));
    for (uint16_t glyph : glyphs) t += be16(glyph);
    return t;
}

std::string cmap_table(const SfntSpec& s) {
    std::vector<std::pair<std::pair<uint16_t, uint16_t>, std::string>> subs;
    // The Macintosh subtable uses format 6 only when mac_cmap_format is 6, and format 0 otherwise.
    // It comes before the Windows one, and a map with no pairs gets no subtable.
    if (!s.mac_cmap.empty()) subs.push_back({{1, 0}, s.mac_cmap_format == 6 ? cmap6_subtable(s) : cmap0_subtable(s)});
    if (!s.cmap.empty()) subs.push_back({{3, s.cmap_encoding}, cmap4_subtable(s)});
    std::string head = be16(0) + be16(uint16_t(subs.size()));
    std::string body;
    // Subtable offsets count from the table start, past the 4-byte header and one 8-byte record
    // per subtable.
    size_t offset = 4 + 8 * subs.size();
    for (auto& [ids, bytes] : subs) {
        head += be16(ids.first) + be16(ids.second) + be32(uint32_t(offset + body.size()));
        body += bytes;
    }
    return head + body;
}

std::string utf16(const std::string& text) {
    std::string out;
    // Each byte is widened to one 16-bit unit, so only ASCII text becomes correct UTF-16.
    for (char c : text) out += be16(uint8_t(c));
    return out;
}

// Names 1, 2, 4 and 6 on the Macintosh and the Windows platform.
std::string name_table(const SfntSpec& s) {
    struct Entry {
        uint16_t platform, encoding, language, id;
        std::string bytes;
    };
    std::vector<Entry> entries;
    auto add = [&](uint16_t id, const std::string& text) {
        // An empty name adds no records on either platform.
        if (text.empty()) return;
        entries.push_back({1, 0, 0, id, text});
        entries.push_back({3, 1, 0x409, id, utf16(text)});
    };
    add(1, "Test");
    add(2, "Regular");
    add(4, s.full_name);
    add(6, s.postscript_name);
    std::sort(entries.begin(), entries.end(), [](const Entry& a, const Entry& b) { return a.platform < b.platform; });
    std::string records, strings;
    for (const Entry& e : entries) {
        records += be16(e.platform) + be16(e.encoding) + be16(e.language) + be16(e.id) +
                   be16(uint16_t(e.bytes.size())) + be16(uint16_t(strings.size()));
        strings += e.bytes;
    }
    // The strings start after the 6-byte header and the 12-byte records, and each record's offset
    // counts from there.
    return be16(0) + be16(uint16_t(entries.size())) + be16(uint16_t(6 + records.size())) + records + strings;
}

std::string post_table(const SfntSpec& s) {
    return be32(0x00030000) + be32(uint32_t(s.italic_angle)) + be16(uint16_t(-100)) + be16(50) + be32(s.fixed_pitch) +
           be32(0) + be32(0) + be32(0) + be32(0);
}

std::string os2_table(const SfntSpec& s) {
    // With the fields below, version 0 gives 78 bytes, version 1 gives 86 and version 2 gives 96.
    std::string t = be16(s.os2_version) + be16(500) + be16(s.weight_class) + be16(5) + be16(0);
    for (int i = 0; i < 11; i++) t += be16(0);
    t += std::string(10, '\0');                           // panose
    t += be32(1) + be32(0) + be32(0) + be32(0) + "TEST";  // unicode ranges, vendor
    t += be16(0x40) + be16(s.first_char) + be16(0xFFFF);
    t += be16(uint16_t(s.typo_ascender)) + be16(uint16_t(s.typo_descender)) + be16(90) + be16(900) + be16(250);
    if (s.os2_version >= 1) t += be32(s.code_page_range1) + be32(0);
    if (s.os2_version >= 2)
        t += be16(uint16_t(s.x_height)) + be16(uint16_t(s.cap_height)) + be16(0) + be16(32) + be16(2);
    return t;
}

// A closed square of four on-curve points.
std::string simple_glyph() {
    // One contour with the bounding box 10,0 to 400,700.
    std::string g = be16(1) + be16(10) + be16(0) + be16(400) + be16(700);
    g += be16(3) + be16(0);                                      // endPts, no instructions
    g += std::string(4, char(0x01));                             // on-curve, long coordinates
    // Each point has flag 0x01 alone, so both coordinates are 16-bit deltas. x runs 10, 400, 400,
    // 10 and y runs 0, 0, 700, 700.
    g += be16(10) + be16(390) + be16(0) + be16(uint16_t(-390));  // x deltas
    g += be16(0) + be16(0) + be16(700) + be16(0);                // y deltas
    return g;
}

std::string composite_glyph(const std::vector<uint16_t>& components) {
    // A contour count of -1 marks a composite, with the same bounding box as simple_glyph.
    std::string g = be16(uint16_t(-1)) + be16(10) + be16(0) + be16(400) + be16(700);
    for (size_t i = 0; i < components.size(); i++) {
        uint16_t flags = 0x0001 | 0x0002;  // word arguments, arguments are offsets
        // Every component but the last sets 0x0020, so a reader knows another component follows.
        if (i + 1 < components.size()) flags |= 0x0020;
        // Component i is offset 100 * i units to the right, with no vertical offset.
        g += be16(flags) + be16(components[i]) + be16(uint16_t(100 * i)) + be16(0);
    }
    return g;
}

void add_outlines(const SfntSpec& s, SfntTables& t) {
    // loca starts at 0 and gains each glyph's end offset, so it holds one entry more than there
    // are glyphs.
    std::string glyf, loca = be32(0);
    for (const SfntGlyph& g : s.glyphs) {
        // Components take precedence over the empty flag, and an empty glyph adds no bytes, which
        // leaves two equal loca entries.
        if (!g.components.empty())
            glyf += composite_glyph(g.components);
        else if (!g.empty)
            glyf += simple_glyph();
        while (glyf.size() % 4) glyf += '\0';
        // The padding keeps every offset a multiple of 4.
        loca += be32(uint32_t(glyf.size()));
    }
    t["glyf"] = glyf;
    t["loca"] = loca;
    t["cvt "] = be16(10) + be16(20);
    t["fpgm"] = std::string("\xB0\x01\x2C", 3);
    t["prep"] = std::string("\xB0\x00", 2);
}

// A small name-keyed CFF program: header, name, top DICT, string and
// subroutine indexes; enough for a reader that keeps the table whole.
std::string cff_table() {
    // The CFF program is the same whatever the spec, while maxp still takes its glyph count from
    // the spec.
    std::string cff = std::string("\x01\x00\x04\x01", 4);
    cff += be16(1) + std::string("\x01\x01\x09", 3) + "TestSans";
    cff += be16(1) + std::string("\x01\x01\x02", 3) + std::string("\x8b\x11", 2);  // top DICT: CharStrings 0
    cff += be16(0) + be16(0);                                                      // strings, global subrs
    return cff;
}

}  // namespace

SfntTables sfnt_tables(const SfntSpec& s) {
    SfntTables t;
    t["head"] = head_table(s);
    t["hhea"] = hhea_table(s);
    t["maxp"] = maxp_table(s);
    t["hmtx"] = hmtx_table(s);
    t["cmap"] = cmap_table(s);
    t["name"] = name_table(s);
    t["post"] = post_table(s);
    t["OS/2"] = os2_table(s);
    // A CFF font gets a CFF table in place of glyf, loca and the TrueType program tables.
    if (s.cff)
        t["CFF "] = cff_table();
    else
        add_outlines(s, t);
    return t;
}

std::string sfnt_assemble(const SfntTables& tables, uint32_t version) {
    uint16_t n = uint16_t(tables.size());
    // power ends as the largest power of two not above n; with 12 tables it is 8, giving
    // searchRange 128, entrySelector 3 and rangeShift 64.
    uint16_t power = 1, selector = 0;
    while (power * 2 <= n) {
        power *= 2;
        selector++;
    }
    std::string head =
        be32(version) + be16(n) + be16(uint16_t(power * 16)) + be16(selector) + be16(uint16_t(n * 16 - power * 16));
    std::string body;
    // The tables follow the 12-byte header and one 16-byte record per table, in the map's
    // iteration order.
    size_t offset = 12 + 16 * size_t(n);
    for (const auto& [tag, bytes] : tables) {
        // Checksums are written as 0, and the length recorded is the one before padding.
        head += tag.substr(0, 4) + be32(0) + be32(uint32_t(offset + body.size())) + be32(uint32_t(bytes.size()));
        body += bytes;
        while (body.size() % 4) body += '\0';
    }
    return head + body;
}

std::string make_sfnt(const SfntSpec& spec) {
    // The version is chosen by spec.cff, so it matches the outline tables that sfnt_tables wrote.
    return sfnt_assemble(sfnt_tables(spec), spec.cff ? 0x4F54544F : 0x00010000);
}

std::string make_collection(const std::vector<std::string>& fonts) {
    std::string header = "ttcf" + be32(0x00010000) + be32(uint32_t(fonts.size()));
    // The first member starts after the 12-byte header and one 4-byte offset per font; two fonts
    // give a first base of 20.
    size_t offset = header.size() + 4 * fonts.size();
    std::string body;
    for (const std::string& font : fonts) {
        uint32_t base = uint32_t(offset + body.size());
        header += be32(base);
        // The member's table offsets count from the start of the collection.
        std::string member = font;
        // Each font must be laid out as sfnt_assemble writes it: numTables at byte 4, and the
        // offset field 8 bytes into each 16-byte record.
        uint16_t n = get16(member, 4);
        for (uint16_t i = 0; i < n; i++) {
            size_t at = 12 + 16 * size_t(i) + 8;
            uint32_t v = get32(member, at) + base;
            // The rebased 32-bit offset is stored as two 16-bit halves.
            put16(member, at, uint16_t(v >> 16));
            put16(member, at + 2, uint16_t(v & 0xFFFF));
        }
        body += member;
        while (body.size() % 4) body += '\0';
    }
    return header + body;
}
