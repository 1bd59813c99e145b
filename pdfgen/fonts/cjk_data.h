// cjk_: the constant tables of CID-keyed fonts: the predefined CMaps that a
// document may name, the CID orderings (registry Adobe), and the metrics of
// the built-in CID fonts that viewers supply.
#pragma once

#include <cstdint>

// Rows of the CID ordering table.
enum : int32_t {
    CJK_ORDERING_GB1 = 0,
    CJK_ORDERING_CNS1 = 1,
    CJK_ORDERING_JAPAN1 = 2,
    CJK_ORDERING_KOREA1 = 3,
    CJK_ORDERING_IDENTITY = 4,
};

// A predefined CMap with its CID ordering and the lowest compatibility level
// (12 = PDF 1.2, 13 = PDF 1.3, 14 = PDF 1.4) at which it may be named.
struct CMapEntry {
    const char* name;
    int32_t ordering;
    int32_t level;
};

struct CidOrdering {
    const char* name;
    int32_t supplement;
};

// A built-in CID font. Every one is fixed-pitch and upright, with the
// underline -100 and 50 and no widths.
struct CjkFontMetrics {
    const char* name;  // in PDF name syntax
    int32_t ordering;
    uint32_t flags;
    float bbox[4];
    int32_t cap_height;
    int32_t x_height;
    int32_t ascender;
    int32_t descender;
    int32_t stem_v;
    int32_t stem_h;
};

constexpr int CJK_CMAP_COUNT = 53;
constexpr int CJK_ORDERING_COUNT = 5;
constexpr int CJK_FONT_COUNT = 13;
// The row of the CID font table whose metrics a font not in it gets.
constexpr int CJK_DEFAULT_FONT = 6;  // STSong-Light

extern const CMapEntry cjk_cmaps[CJK_CMAP_COUNT];
extern const CidOrdering cjk_orderings[CJK_ORDERING_COUNT];
extern const CjkFontMetrics cjk_fonts[CJK_FONT_COUNT];

// The CMap of that name (byte-exact), or nullptr.
const CMapEntry* cjk_find_cmap(const char* name);
