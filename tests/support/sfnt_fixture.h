// Small TrueType and OpenType fonts made in code, for the font readers' and
// writers' tests: every table is built from a description, and tests change
// or drop single tables to make the damaged fonts they need.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <utility>
#include <vector>

// A glyph outline: a simple square, or a composite of other glyphs.
struct SfntGlyph {
    SfntGlyph(uint16_t advance_width = 500) : advance(advance_width) {}
    uint16_t advance;
    int16_t lsb = 10;
    bool empty = false;                // no outline (a blank)
    std::vector<uint16_t> components;  // a composite of these glyphs
};

struct SfntSpec {
    bool cff = false;  // "OTTO" with a CFF table; else glyf and loca
    uint16_t units_per_em = 1000;
    std::vector<SfntGlyph> glyphs = {SfntGlyph{}, SfntGlyph{600}, SfntGlyph{700}};
    int number_of_hmetrics = -1;  // -1: one metric per glyph
    // Microsoft format-4 subtable: code -> glyph; its encoding ID (1 Unicode, 0 symbol);
    // none when the map is empty.
    std::vector<std::pair<uint16_t, uint16_t>> cmap = {{'A', 1}, {'B', 2}};
    uint16_t cmap_encoding = 1;
    bool cmap_glyph_array = false;  // map through idRangeOffset and the glyph array
    // Macintosh (1,0) subtable: code -> glyph; none when empty. Format 0 holds
    // glyph ids of one byte; format 6 covers the codes from the lowest to the
    // highest mapped one with 16-bit ids.
    std::vector<std::pair<uint8_t, uint16_t>> mac_cmap;
    uint16_t mac_cmap_format = 0;
    std::string full_name = "Test Sans";
    std::string postscript_name = "TestSans";
    uint16_t weight_class = 400;
    uint16_t first_char = 0x20;
    int16_t cap_height = 700;
    int16_t x_height = 500;
    uint16_t os2_version = 3;
    uint32_t code_page_range1 = 1;  // Latin 1
    int32_t italic_angle = 0;       // 16.16
    uint32_t fixed_pitch = 0;
    int16_t bbox[4] = {-100, -200, 900, 800};
    int16_t typo_ascender = 800, typo_descender = -200;
};

// Tag -> table bytes.
using SfntTables = std::map<std::string, std::string>;

SfntTables sfnt_tables(const SfntSpec& spec);
// The font file: offset table, directory (in tag order), the tables 4-byte aligned.
std::string sfnt_assemble(const SfntTables& tables, uint32_t version = 0x00010000);
std::string make_sfnt(const SfntSpec& spec);

// Big-endian pieces for building or patching tables.
std::string be16(uint16_t v);
std::string be32(uint32_t v);
void put16(std::string& bytes, size_t at, uint16_t v);
uint16_t get16(const std::string& bytes, size_t at);
uint32_t get32(const std::string& bytes, size_t at);

// A TrueType collection holding these fonts.
std::string make_collection(const std::vector<std::string>& fonts);
