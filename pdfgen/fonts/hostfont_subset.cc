// hostfont_: the TrueType subset of an embedded installed font, and the reader
// of its format-4 cmap through which each character shown finds its glyph.
//
// Glyph 0 of the subset is the font's .notdef, glyph i + 1 the glyph of
// glyph pair i (its CID under Identity-H), and the components of composite
// glyphs follow, their references renumbered. The subset uses long loca
// offsets, a format 3 post table, real table checksums and a directory
// sorted by tag; the table data follows in the order head, hhea, maxp, fpgm,
// cvt, prep, post, loca, hmtx, cmap, name, glyf.
#include <algorithm>
#include <cstring>
#include <map>

#include "pdfgen/fonts/hostfont.h"
#include "pdfgen/handle.h"
#include "pdfgen/output.h"
#include "platform/host_fonts.h"

namespace {

// Count of tables the subset writes. With 12 tables, the searchRange 128, entrySelector 3 and
// rangeShift 64 set below work out as 16 × 8, log2 of 8, and 12 × 16 − 128.
constexpr int SUBSET_TABLES = 12;
// hhea and maxp store glyph counts as uint16, so ids stops growing at 65535 entries, counting
// .notdef and components.
constexpr size_t MAX_SUBSET_GLYPHS = 65535;

// Flags of a composite glyph's components.
enum : uint16_t {
    // These bits of a component's flags word decide how many bytes the component takes and whether
    // another one follows. component_positions applies the sizes.
    ARG_1_AND_2_ARE_WORDS = 0x0001,
    WE_HAVE_A_SCALE = 0x0008,
    MORE_COMPONENTS = 0x0020,
    WE_HAVE_AN_X_AND_Y_SCALE = 0x0040,
    WE_HAVE_A_TWO_BY_TWO = 0x0080,
};

// Packs a four-character tag such as "glyf" into the big-endian 32-bit value that the device
// context's data call takes.
uint32_t tag_of(const char* tag) {
    return uint32_t(uint8_t(tag[0])) << 24 | uint32_t(uint8_t(tag[1])) << 16 | uint32_t(uint8_t(tag[2])) << 8 |
           uint8_t(tag[3]);
}

// get16, set16 and set32 read and write big-endian fields in place. Callers make sure at + 1, or
// at + 3 for set32, lies inside bytes.
uint16_t get16(const std::string& bytes, size_t at) {
    return uint16_t(uint8_t(bytes[at]) << 8 | uint8_t(bytes[at + 1]));
}

void set16(std::string& bytes, size_t at, uint16_t v) {
    bytes[at] = char(v >> 8);
    bytes[at + 1] = char(v & 0xFF);
}

void set32(std::string& bytes, size_t at, uint32_t v) {
    set16(bytes, at, uint16_t(v >> 16));
    set16(bytes, at + 2, uint16_t(v & 0xFFFF));
}

// Sums the bytes as big-endian 32-bit words, zero-filling a short last word and wrapping mod 2^32.
// For example, the 5 bytes 00 00 00 01 02 sum to 0x00000001 + 0x02000000 = 0x02000001. Trailing
// zero padding leaves the sum unchanged.
uint32_t checksum(const std::string& bytes) {
    uint32_t sum = 0;
    for (size_t i = 0; i < bytes.size(); i += 4) {
        uint32_t word = 0;
        for (size_t k = 0; k < 4; k++) word = word << 8 | (i + k < bytes.size() ? uint8_t(bytes[i + k]) : 0);
        sum += word;
    }
    return sum;
}

// Reads one table's bytes through the font's device context.
bool read_table_bytes(HostFontDc& dc, const char* tag, uint32_t offset, size_t count, std::string* out) {
    // The buffer is sized first so the data call writes straight into it. A zero count succeeds
    // without any call, which is how empty outlines and empty tables get through.
    out->assign(count, '\0');
    return count == 0 || dc.data(tag_of(tag), offset, &(*out)[0], count) == long(count);
}

// Glyph `id`'s outline from the glyf table, by loca offsets checked against
// the glyph count and the table; false when they do not fit.
bool read_outline(HostFontDc& dc, const HostFontTables* t, uint16_t id, std::string* out) {
    // The outline's end comes from loca entry id + 1, so id must be below loca.size() − 1. Equal
    // start and end give an empty outline.
    if (size_t(id) + 1 >= t->loca.size()) return false;
    uint32_t start = t->loca[id], end = t->loca[size_t(id) + 1];
    if (end < start) return false;
    return read_table_bytes(dc, "glyf", start, end - start, out);
}

// The component references of a composite outline: the byte position of each
// glyph index; false when the outline ends inside a component.
bool component_positions(const std::string& outline, std::vector<size_t>* positions) {
    // The glyph is simple when its first word (numberOfContours) is not negative, or when it is
    // shorter than the 10-byte glyph header. A simple glyph succeeds with no positions. Components
    // start right after the header.
    if (outline.size() < 10 || int16_t(get16(outline, 0)) >= 0) return true;
    size_t at = 10;
    uint16_t flags;
    do {
        if (at + 4 > outline.size()) return false;
        flags = get16(outline, at);
        positions->push_back(at + 2);
        // Each component is flags plus glyph index (4 bytes), then two arguments (2 bytes each if
        // they are words, 1 byte each otherwise), then an optional 2-, 4- or 8-byte transform. For
        // example, flags 0x0021 step 8 bytes, and another component follows.
        at += 4 + ((flags & ARG_1_AND_2_ARE_WORDS) ? 4 : 2);
        if (flags & WE_HAVE_A_SCALE)
            at += 2;
        else if (flags & WE_HAVE_AN_X_AND_Y_SCALE)
            at += 4;
        else if (flags & WE_HAVE_A_TWO_BY_TWO)
            at += 8;
        // This one check covers both the arguments and the transform of the component just stepped
        // over.
        if (at > outline.size()) return false;
    } while (flags & MORE_COMPONENTS);
    return true;
}

// Reads every subset glyph's outline, adding the components that composite
// glyphs use and renumbering their references; false when a read fails.
bool collect_outlines(HostFontDc& dc, const HostFontTables* t, HostFontSubsetGlyphs* g) {
    // Maps a source glyph id to its subset index. emplace keeps the first index when glyphs
    // repeat, so renumbered references to a repeated glyph all point at its first occurrence.
    std::map<uint16_t, uint16_t> subset_of;
    for (size_t i = 0; i < g->ids.size(); i++) subset_of.emplace(g->ids[i], uint16_t(i));
    // ids.size() is re-read on each pass. Components appended below therefore get their own
    // outlines read and their own components collected, at any nesting depth. outlines stays
    // parallel to ids.
    for (size_t i = 0; i < g->ids.size(); i++) {
        std::string outline;
        if (!read_outline(dc, t, g->ids[i], &outline)) return false;
        std::vector<size_t> positions;
        if (!component_positions(outline, &positions)) return false;
        for (size_t at : positions) {
            uint16_t component = get16(outline, at);
            // A component id outside the source loca could not be read later, so it ends the
            // subset here.
            if (size_t(component) + 1 >= t->loca.size()) return false;
            auto found = subset_of.find(component);
            if (found == subset_of.end()) {
                if (g->ids.size() >= MAX_SUBSET_GLYPHS) return false;
                // An unseen component takes the next subset index. For example, with ids {0, 36,
                // 52}, component 70 becomes index 3 and the reference in the outline is rewritten
                // to 3.
                found = subset_of.emplace(component, uint16_t(g->ids.size())).first;
                g->ids.push_back(component);
            }
            set16(outline, at, found->second);
        }
        g->outlines.push_back(std::move(outline));
    }
    return true;
}

// Within the stored metrics, the pair for id is returned as is. Beyond them, the last advance
// width is used with left_side_bearings[id − metrics.size()]; for example, 100 metrics and id 103
// use entry 3. Without hmtx data, a default-constructed metric comes back.
TtfLongMetric metric_of(const HostFontTables* t, uint16_t id) {
    TtfLongMetric m;
    if (!t->hmtx || t->hmtx->metrics.empty()) return m;
    const auto& metrics = t->hmtx->metrics;
    if (id < metrics.size()) return metrics[id];
    m.advance_width = metrics.back().advance_width;
    size_t extra = size_t(id) - metrics.size();
    if (extra < t->hmtx->left_side_bearings.size()) m.left_side_bearing = t->hmtx->left_side_bearings[extra];
    return m;
}

// One table as laid out in the file. bytes is what gets copied into the file; length is what the
// directory records.
struct SubsetTable {
    const char* tag;
    std::string bytes;  // padded where the table is padded
    size_t length;      // the table's own length
};

}  // namespace

// These helpers append big-endian values and return the byte count, so the table writers can total
// what they wrote.
size_t hostfont_put_u16(GenHandle*, std::string& out, uint16_t value) {
    out += char(value >> 8);
    out += char(value & 0xFF);
    return 2;
}

size_t hostfont_put_u32(GenHandle* h, std::string& out, uint32_t value) {
    return hostfont_put_u16(h, out, uint16_t(value >> 16)) + hostfont_put_u16(h, out, uint16_t(value & 0xFFFF));
}

size_t hostfont_put_raw32(GenHandle*, std::string& out, const char* tag) {
    out.append(tag, 4);
    return 4;
}

size_t hostfont_put_bytes(GenHandle*, std::string& out, const void* bytes, size_t count) {
    out.append(static_cast<const char*>(bytes), count);
    return count;
}

// Bytes needed to reach the next multiple of 4: a length of 54 gives 2, and 56 gives 0.
size_t hostfont_pad4(size_t length) { return (4 - length % 4) % 4; }

size_t hostfont_put_pad4(GenHandle*, std::string& out, size_t length) {
    size_t pad = hostfont_pad4(length);
    out.append(pad, '\0');
    return pad;
}

// head is copied from the source except for checkSumAdjustment and indexToLocFormat. The final
// zero word brings the 54-byte table to 56 bytes, while the directory still records 54.
size_t hostfont_write_head(GenHandle* h, std::string& out, const HostFontTables* t) {
    const TtfHead& v = *t->head;
    size_t n = hostfont_put_u32(h, out, v.version) + hostfont_put_u32(h, out, v.font_revision);
    n += hostfont_put_u32(h, out, 0);  // checkSumAdjustment, set once the whole subset is known
    n += hostfont_put_u32(h, out, v.magic_number);
    n += hostfont_put_u16(h, out, v.flags) + hostfont_put_u16(h, out, v.units_per_em);
    // The 64-bit created and modified times are each split into high and low 32-bit halves.
    n += hostfont_put_u32(h, out, uint32_t(uint64_t(v.created) >> 32)) + hostfont_put_u32(h, out, uint32_t(v.created));
    n +=
        hostfont_put_u32(h, out, uint32_t(uint64_t(v.modified) >> 32)) + hostfont_put_u32(h, out, uint32_t(v.modified));
    for (int16_t value : {v.x_min, v.y_min, v.x_max, v.y_max}) n += hostfont_put_u16(h, out, uint16_t(value));
    n += hostfont_put_u16(h, out, v.mac_style) + hostfont_put_u16(h, out, v.lowest_rec_ppem);
    n += hostfont_put_u16(h, out, uint16_t(v.font_direction_hint));
    // The long format matches the 32-bit offsets that hostfont_write_loca emits.
    n += hostfont_put_u16(h, out, 1);  // long loca offsets
    n += hostfont_put_u16(h, out, uint16_t(v.glyph_data_format));
    return n + hostfont_put_u16(h, out, 0);
}

size_t hostfont_write_hhea(GenHandle* h, std::string& out, const HostFontTables* t) {
    const TtfHhea& v = *t->hhea;
    size_t n = hostfont_put_u32(h, out, v.version);
    const int16_t fields[] = {v.ascender,
                              v.descender,
                              v.line_gap,
                              int16_t(v.advance_width_max),
                              v.min_left_side_bearing,
                              v.min_right_side_bearing,
                              v.x_max_extent,
                              v.caret_slope_rise,
                              v.caret_slope_run,
                              v.caret_offset,
                              v.reserved[0],
                              v.reserved[1],
                              v.reserved[2],
                              v.reserved[3],
                              v.metric_data_format};
    for (int16_t value : fields) n += hostfont_put_u16(h, out, uint16_t(value));
    // numberOfHMetrics equals the subset glyph count because hostfont_write_hmtx writes one long
    // metric per glyph. subset_glyph_count must therefore be set before this runs.
    return n + hostfont_put_u16(h, out, t->subset_glyph_count);
}

size_t hostfont_write_maxp(GenHandle* h, std::string& out, const HostFontTables* t) {
    const TtfMaxp& v = *t->maxp;
    // Version 1.0 with the subset's glyph count, followed by the 13 source limits unchanged, for
    // 32 bytes in all.
    size_t n = hostfont_put_u32(h, out, 0x00010000) + hostfont_put_u16(h, out, t->subset_glyph_count);
    const uint16_t fields[] = {v.max_points,
                               v.max_contours,
                               v.max_composite_points,
                               v.max_composite_contours,
                               v.max_zones,
                               v.max_twilight_points,
                               v.max_storage,
                               v.max_function_defs,
                               v.max_instruction_defs,
                               v.max_stack_elements,
                               v.max_size_of_instructions,
                               v.max_component_elements,
                               v.max_component_depth};
    for (uint16_t value : fields) n += hostfont_put_u16(h, out, value);
    return n;
}

size_t hostfont_write_fpgm(GenHandle* h, std::string& out, const HostFontTables* t) {
    size_t n = hostfont_put_bytes(h, out, t->fpgm.data(), t->fpgm.size());
    return n + hostfont_put_pad4(h, out, n);
}

size_t hostfont_write_cvt(GenHandle* h, std::string& out, const HostFontTables* t) {
    size_t n = hostfont_put_bytes(h, out, t->cvt.data(), t->cvt.size());
    return n + hostfont_put_pad4(h, out, n);
}

size_t hostfont_write_prep(GenHandle* h, std::string& out, const HostFontTables* t) {
    size_t n = hostfont_put_bytes(h, out, t->prep.data(), t->prep.size());
    return n + hostfont_put_pad4(h, out, n);
}

// Format 3: the subset carries no glyph names.
size_t hostfont_write_post(GenHandle* h, std::string& out, const HostFontTables* t) {
    // Without a source post table, a default-constructed TtfPost supplies every value.
    const TtfPost v = t->post ? *t->post : TtfPost();
    size_t n = hostfont_put_u32(h, out, 0x00030000);
    // The float angle becomes 16.16 fixed point. For example, −12.5 gives −819200, stored as
    // 0xFFF38000.
    n += hostfont_put_u32(h, out, uint32_t(int32_t(v.italic_angle * 65536.0f)));
    n += hostfont_put_u16(h, out, uint16_t(v.underline_position)) +
         hostfont_put_u16(h, out, uint16_t(v.underline_thickness));
    for (uint32_t value : {v.is_fixed_pitch, v.min_mem_type42, v.max_mem_type42, v.min_mem_type1, v.max_mem_type1})
        n += hostfont_put_u32(h, out, value);
    return n;
}

size_t hostfont_write_loca(GenHandle* h, std::string& out, const HostFontTables* t) {
    size_t n = 0;
    // One 32-bit offset per subset glyph plus the closing end offset.
    for (uint32_t offset : t->subset_loca) n += hostfont_put_u32(h, out, offset);
    return n;
}

size_t hostfont_write_hmtx(GenHandle* h, std::string& out, const HostFontTables* t, const HostFontSubsetGlyphs& g) {
    size_t n = 0;
    // One long metric per id, in subset order, so hmtx entries line up with the glyphs in glyf.
    for (uint16_t id : g.ids) {
        TtfLongMetric m = metric_of(t, id);
        n += hostfont_put_u16(h, out, m.advance_width) + hostfont_put_u16(h, out, uint16_t(m.left_side_bearing));
    }
    return n;
}

size_t hostfont_write_cmap(GenHandle* h, std::string& out, const HostFontTables* t) {
    size_t n = hostfont_put_bytes(h, out, t->subset_cmap.data(), t->subset_cmap.size());
    return n + hostfont_put_pad4(h, out, n);
}

size_t hostfont_write_name(GenHandle* h, std::string& out, HostFontDc& dc) {
    // The call with no buffer is used to get the table's size. A missing or unreadable name table
    // yields an empty table of length 0 rather than an error.
    long size = dc.data(tag_of("name"), 0, nullptr, 0);
    std::string name;
    if (size <= 0 || !read_table_bytes(dc, "name", 0, size_t(size), &name)) return 0;
    return hostfont_put_bytes(h, out, name.data(), name.size());
}

size_t hostfont_write_glyf(GenHandle* h, std::string& out, const HostFontSubsetGlyphs& g) {
    size_t n = 0;
    // Outlines are placed back to back with no padding, matching the offsets that subset_loca
    // built from their sizes.
    for (const std::string& outline : g.outlines) n += hostfont_put_bytes(h, out, outline.data(), outline.size());
    return n;
}

size_t hostfont_write_subset(GenHandle* h, FontRecord* font) {
    // The source head, hhea, maxp, hmtx and loca are required. The device context must also select
    // the face, since glyf, name and cmap are read through it.
    HostFontTables* t = font->host_tables.get();
    HostFontDc dc;
    if (!t || !t->head || !t->hhea || !t->maxp || !t->hmtx || t->loca.empty() ||
        !dc.select(t->face_name, false, false)) {
        gen_error(h, GEN_ERR_IO, "the installed font cannot be read for its subset");
        return 0;
    }
    HostFontSubsetGlyphs g;
    // Subset glyph 0 is the source .notdef, so pair i becomes subset glyph i + 1. A character the
    // cmap cannot map also gets source glyph 0.
    g.ids.push_back(0);
    for (const FontGlyphPair& pair : font->glyph_pairs) {
        // Pairs beyond the 65535-entry limit are not added.
        if (g.ids.size() >= MAX_SUBSET_GLYPHS) break;
        g.ids.push_back(uint16_t(hostfont_glyph_index(dc, pair.unicode)));
    }
    if (!collect_outlines(dc, t, &g)) {
        gen_error(h, GEN_ERR_IO, "the installed font's outlines cannot be read for its subset");
        return 0;
    }
    // The table writers below read these subset_* fields (hhea, maxp, loca, cmap and the
    // directory), so they must be set before any writer runs.
    t->subset_glyph_count = uint16_t(g.ids.size());
    t->subset_num_tables = SUBSET_TABLES;
    t->subset_search_range = 128;
    t->subset_entry_selector = 3;
    t->subset_range_shift = 64;
    // subset_loca starts at 0 and adds each outline's size. For example, outlines of 0, 120 and 48
    // bytes give 0, 0, 120, 168.
    t->subset_loca.assign(1, 0);
    for (const std::string& outline : g.outlines)
        t->subset_loca.push_back(t->subset_loca.back() + uint32_t(outline.size()));
    // A Macintosh (1,0) format-6 subtable mapping code i to glyph i, as far as one byte reaches.
    uint16_t entries = uint16_t(std::min<size_t>(g.ids.size(), 256));
    t->subset_cmap.clear();
    std::string cmap;
    // The cmap header is version 0 with one record for platform 1, encoding 0, at offset 12, right
    // after the 4-byte header and the 8-byte record.
    hostfont_put_u16(h, cmap, 0);
    hostfont_put_u16(h, cmap, 1);
    hostfont_put_u16(h, cmap, 1);
    hostfont_put_u16(h, cmap, 0);
    hostfont_put_u32(h, cmap, 12);
    // Writes format 6, the length, language 0, firstCode 0 and entryCount, followed by the glyph
    // ids 0 to entries − 1.
    for (uint16_t v : {uint16_t(6), uint16_t(10 + 2 * entries), uint16_t(0), uint16_t(0), entries})
        hostfont_put_u16(h, cmap, v);
    for (uint16_t i = 0; i < entries; i++) hostfont_put_u16(h, cmap, i);
    t->subset_cmap.assign(cmap.begin(), cmap.end());

    SubsetTable tables[SUBSET_TABLES] = {{"head", "", 0}, {"hhea", "", 0}, {"maxp", "", 0}, {"fpgm", "", 0},
                                         {"cvt ", "", 0}, {"prep", "", 0}, {"post", "", 0}, {"loca", "", 0},
                                         {"hmtx", "", 0}, {"cmap", "", 0}, {"name", "", 0}, {"glyf", "", 0}};
    // The writers run in array order, which is also the order the data lands in the file. head
    // comes first, so its checkSumAdjustment sits at a known place.
    hostfont_write_head(h, tables[0].bytes, t);
    hostfont_write_hhea(h, tables[1].bytes, t);
    hostfont_write_maxp(h, tables[2].bytes, t);
    hostfont_write_fpgm(h, tables[3].bytes, t);
    hostfont_write_cvt(h, tables[4].bytes, t);
    hostfont_write_prep(h, tables[5].bytes, t);
    hostfont_write_post(h, tables[6].bytes, t);
    hostfont_write_loca(h, tables[7].bytes, t);
    hostfont_write_hmtx(h, tables[8].bytes, t, g);
    hostfont_write_cmap(h, tables[9].bytes, t);
    hostfont_write_name(h, tables[10].bytes, dc);
    hostfont_write_glyf(h, tables[11].bytes, g);
    // These are unpadded sizes: fixed sizes for head, hhea, maxp and post, and source or byte
    // sizes for the rest. They are taken before the loop below pads.
    const size_t lengths[SUBSET_TABLES] = {54,
                                           36,
                                           32,
                                           t->fpgm.size(),
                                           t->cvt.size(),
                                           t->prep.size(),
                                           32,
                                           tables[7].bytes.size(),
                                           tables[8].bytes.size(),
                                           t->subset_cmap.size(),
                                           tables[10].bytes.size(),
                                           tables[11].bytes.size()};
    for (int i = 0; i < SUBSET_TABLES; i++) {
        tables[i].length = lengths[i];
        // Every table is padded to a multiple of 4 so each offset stays 4-aligned. Tables that
        // their writers already padded get nothing more.
        hostfont_put_pad4(h, tables[i].bytes, tables[i].bytes.size());
    }

    std::string file;
    // The offset table: sfnt version 1.0, then numTables and the three binary-search fields.
    hostfont_put_u32(h, file, 0x00010000);
    for (uint16_t v : {t->subset_num_tables, t->subset_search_range, t->subset_entry_selector, t->subset_range_shift})
        hostfont_put_u16(h, file, v);
    std::vector<const SubsetTable*> by_tag;
    for (const SubsetTable& table : tables) by_tag.push_back(&table);
    // The directory is sorted on the four tag bytes. For example, "cvt " sorts after "cmap" and
    // before "fpgm".
    std::sort(by_tag.begin(), by_tag.end(),
              [](const SubsetTable* a, const SubsetTable* b) { return memcmp(a->tag, b->tag, 4) < 0; });
    std::map<const SubsetTable*, uint32_t> offset_of;
    // Data starts after the 12-byte offset table and the 16-byte directory records: 12 + 16 × 12 =
    // 204. Offsets follow array order, not tag order.
    uint32_t offset = 12 + 16 * SUBSET_TABLES;
    for (const SubsetTable& table : tables) {
        offset_of[&table] = offset;
        offset += uint32_t(table.bytes.size());
    }
    for (const SubsetTable* table : by_tag) {
        hostfont_put_raw32(h, file, table->tag);
        // Checksums cover the padded bytes, which zero padding leaves unchanged. head's checksum
        // is taken while checkSumAdjustment is still 0.
        hostfont_put_u32(h, file, checksum(table->bytes));
        hostfont_put_u32(h, file, offset_of[table]);
        hostfont_put_u32(h, file, uint32_t(table->length));
    }
    // head is the first table after the directory, so its checkSumAdjustment lies 8 bytes past
    // head_at.
    size_t head_at = file.size();
    for (const SubsetTable& table : tables) hostfont_put_bytes(h, file, table.bytes.data(), table.bytes.size());
    // The whole file's checksum is taken while that field is still 0, then subtracted from
    // 0xB1B0AFBA.
    set32(file, head_at + 8, 0xB1B0AFBA - checksum(file));
    out_write(h, file.data(), file.size());
    return file.size();
}

int hostfont_cmap_read_record(HostFontDc& dc, int i, uint16_t* platform, uint16_t* encoding, uint32_t* offset) {
    uint8_t record[8];
    // Encoding records follow the 4-byte cmap header at 8 bytes each: platform, encoding and a
    // 32-bit subtable offset. Record i is read at 4 + 8 × i.
    if (i < 0 || dc.data(tag_of("cmap"), 4 + 8 * uint32_t(i), record, 8) != 8) return 0;
    hostfont_swap16(record);
    hostfont_swap16(record + 2);
    hostfont_swap32(record + 4);
    memcpy(platform, record, 2);
    memcpy(encoding, record + 2, 2);
    memcpy(offset, record + 4, 4);
    return 1;
}

// The seven header words are format, length, language, segCountX2, searchRange, entrySelector and
// rangeShift, taken from the 14 bytes at the subtable offset.
int hostfont_cmap4_read_header(HostFontDc& dc, uint32_t offset, uint16_t header[7]) {
    uint8_t bytes[14];
    if (dc.data(tag_of("cmap"), offset, bytes, 14) != 14) return 0;
    for (int i = 0; i < 7; i++) {
        hostfont_swap16(bytes + 2 * i);
        memcpy(&header[i], bytes + 2 * i, 2);
    }
    return 1;
}

int hostfont_cmap4_read(HostFontDc& dc, uint32_t offset, HostFontCmap4* cmap) {
    // header[1] is the subtable length including its 14-byte header. The rest, length − 14 bytes,
    // is read from offset + 14; for example, a length of 40 gives 13 words.
    size_t length = cmap->header[1];
    if (length < 14) return 0;
    std::vector<uint8_t> rest(length - 14);
    if (!rest.empty() && dc.data(tag_of("cmap"), offset + 14, rest.data(), rest.size()) != long(rest.size())) return 0;
    hostfont_cmap4_swap(cmap, rest.data(), rest.size());
    return 1;
}

void hostfont_cmap4_swap(HostFontCmap4* cmap, const uint8_t* bytes, size_t count) {
    // count / 2 drops an odd trailing byte.
    cmap->words.resize(count / 2);
    for (size_t i = 0; i < cmap->words.size(); i++) {
        uint8_t word[2] = {bytes[2 * i], bytes[2 * i + 1]};
        hostfont_swap16(word);
        memcpy(&cmap->words[i], word, 2);
    }
}

// With no buffer, or a buffer_size below the subtable length, this returns 0 but still stores the
// length, so a caller can size the read first. It also fails when no platform 3 record with
// encoding 1 or 0 leads to a format 4 subtable.
int hostfont_cmap_find_unicode(HostFontDc& dc, HostFontCmap4* buffer, size_t buffer_size, size_t* length) {
    *length = 0;
    uint8_t count_bytes[2];
    if (dc.data(tag_of("cmap"), 2, count_bytes, 2) != 2) return 0;
    hostfont_swap16(count_bytes);
    uint16_t count;
    memcpy(&count, count_bytes, 2);
    bool found = false;
    uint32_t subtable = 0;
    // When several records match, the last one read is used.
    for (int i = 0; i < count; i++) {
        uint16_t platform, encoding;
        uint32_t offset;
        if (!hostfont_cmap_read_record(dc, i, &platform, &encoding, &offset)) return 0;
        if (platform == 3 && (encoding == 1 || encoding == 0)) {
            found = true;
            subtable = offset;
        }
    }
    uint16_t header[7];
    if (!found || !hostfont_cmap4_read_header(dc, subtable, header) || header[0] != 4) return 0;
    *length = header[1];
    if (!buffer || *length > buffer_size) return 0;
    memcpy(buffer->header, header, sizeof header);
    return hostfont_cmap4_read(dc, subtable, buffer);
}

int hostfont_cmap4_find_segment(const HostFontCmap4* cmap, uint32_t code) {
    // header[3] is segCountX2. The words hold the end codes, a pad word, the start codes, deltas
    // and range offsets, then the glyph id array, so at least 4 × segCount + 1 words are needed.
    size_t seg_count = cmap->header[3] / 2;
    if (cmap->words.size() < 4 * seg_count + 1) return -1;
    const uint16_t* ends = hostfont_cmap4_end_codes(cmap);
    // Returns the first segment whose end code reaches code. The caller still checks the start
    // code, because code may fall in a gap before that segment.
    for (size_t i = 0; i < seg_count; i++)
        if (ends[i] >= code) return int(i);
    return -1;
}

const uint16_t* hostfont_cmap4_end_codes(const HostFontCmap4* cmap) { return cmap->words.data(); }

const uint16_t* hostfont_cmap4_start_codes(const HostFontCmap4* cmap) {
    // Start codes follow the end codes and the pad word, at segCount + 1. Deltas and range offsets
    // each sit segCount words further on.
    return cmap->words.data() + cmap->header[3] / 2 + 1;
}

const uint16_t* hostfont_cmap4_deltas(const HostFontCmap4* cmap) {
    return cmap->words.data() + 2 * (cmap->header[3] / 2) + 1;
}

const uint16_t* hostfont_cmap4_range_offsets(const HostFontCmap4* cmap) {
    return cmap->words.data() + 3 * (cmap->header[3] / 2) + 1;
}

int hostfont_glyph_index(HostFontDc& dc, uint32_t unicode) {
    size_t length = 0;
    // This first call only reports the subtable length. The cmap is read afresh for every
    // character looked up.
    hostfont_cmap_find_unicode(dc, nullptr, 0, &length);
    HostFontCmap4 cmap;
    if (length == 0 || !hostfont_cmap_find_unicode(dc, &cmap, length, &length)) return 0;
    int i = hostfont_cmap4_find_segment(&cmap, unicode);
    if (i < 0 || unicode < hostfont_cmap4_start_codes(&cmap)[i]) return 0;
    uint16_t delta = hostfont_cmap4_deltas(&cmap)[i];
    uint16_t range = hostfont_cmap4_range_offsets(&cmap)[i];
    // With no range offset, the glyph is code plus delta mod 65536. For example, code 0x41 with
    // delta 0xFFE3 gives 0x24 = 36.
    if (range == 0) return (unicode + delta) & 0xFFFF;
    // The standard addressing: from the segment's own range-offset word.
    size_t at = size_t(hostfont_cmap4_range_offsets(&cmap) - cmap.words.data()) + size_t(i) + range / 2 +
                (unicode - hostfont_cmap4_start_codes(&cmap)[i]);
    // at starts from segment i's own range-offset word, then adds range / 2 and code − start. For
    // example, range offsets at word 7, segment 1, range 4, start 0x41 and code 0x43 give 7 + 1 +
    // 2 + 2 = 12. A zero glyph id found there means the code is unmapped.
    if (at >= cmap.words.size() || cmap.words[at] == 0) return 0;
    return (cmap.words[at] + delta) & 0xFFFF;
}
