/*
 * Holds the constant CJK tables: the predefined CMaps with their ordering and the lowest
 * compatibility level that allows them, the CID orderings written into CIDSystemInfo, and the
 * built-in font metrics. cjk_find_cmap looks a CMap up by exact name, and the font loader reads
 * the other tables directly.
 */
#include "pdfgen/fonts/cjk_data.h"

#include <cstring>

// The third column is compared with the handle's compat value, and a CMap whose level exceeds it
// is refused. Lookup is linear and case-sensitive, so row order does not matter, but a duplicated
// name would hide the later row. Each H and V pair shares one ordering, which cjk_load_font
// compares against a built-in font's ordering.
const CMapEntry cjk_cmaps[CJK_CMAP_COUNT] = {
    {"GB-EUC-H", CJK_ORDERING_GB1, 12},
    {"GB-EUC-V", CJK_ORDERING_GB1, 12},
    {"GBpc-EUC-H", CJK_ORDERING_GB1, 12},
    {"GBpc-EUC-V", CJK_ORDERING_GB1, 13},
    {"GBK-EUC-H", CJK_ORDERING_GB1, 13},
    {"GBK-EUC-V", CJK_ORDERING_GB1, 13},
    {"GBKp-EUC-H", CJK_ORDERING_GB1, 14},
    {"GBKp-EUC-V", CJK_ORDERING_GB1, 14},
    {"GBK2K-H", CJK_ORDERING_GB1, 14},
    {"GBK2K-V", CJK_ORDERING_GB1, 14},
    {"UniGB-UCS2-H", CJK_ORDERING_GB1, 13},
    {"UniGB-UCS2-V", CJK_ORDERING_GB1, 13},
    {"B5pc-H", CJK_ORDERING_CNS1, 12},
    {"B5pc-V", CJK_ORDERING_CNS1, 12},
    {"HKscs-B5-H", CJK_ORDERING_CNS1, 14},
    {"HKscs-B5-V", CJK_ORDERING_CNS1, 14},
    {"ETen-B5-H", CJK_ORDERING_CNS1, 12},
    {"ETen-B5-V", CJK_ORDERING_CNS1, 12},
    {"ETenms-B5-H", CJK_ORDERING_CNS1, 13},
    {"ETenms-B5-V", CJK_ORDERING_CNS1, 13},
    {"CNS-EUC-H", CJK_ORDERING_CNS1, 12},
    {"CNS-EUC-V", CJK_ORDERING_CNS1, 12},
    {"UniCNS-UCS2-H", CJK_ORDERING_CNS1, 13},
    {"UniCNS-UCS2-V", CJK_ORDERING_CNS1, 13},
    {"83pv-RKSJ-H", CJK_ORDERING_JAPAN1, 12},
    {"90ms-RKSJ-H", CJK_ORDERING_JAPAN1, 12},
    {"90ms-RKSJ-V", CJK_ORDERING_JAPAN1, 12},
    {"90msp-RKSJ-H", CJK_ORDERING_JAPAN1, 13},
    {"90msp-RKSJ-V", CJK_ORDERING_JAPAN1, 13},
    {"90pv-RKSJ-H", CJK_ORDERING_JAPAN1, 12},
    {"Add-RKSJ-H", CJK_ORDERING_JAPAN1, 12},
    {"Add-RKSJ-V", CJK_ORDERING_JAPAN1, 12},
    {"EUC-H", CJK_ORDERING_JAPAN1, 13},
    {"EUC-V", CJK_ORDERING_JAPAN1, 13},
    {"Ext-RKSJ-H", CJK_ORDERING_JAPAN1, 12},
    {"Ext-RKSJ-V", CJK_ORDERING_JAPAN1, 12},
    {"H", CJK_ORDERING_JAPAN1, 12},
    {"V", CJK_ORDERING_JAPAN1, 12},
    {"UniJIS-UCS2-H", CJK_ORDERING_JAPAN1, 13},
    {"UniJIS-UCS2-V", CJK_ORDERING_JAPAN1, 13},
    {"UniJIS-UCS2-HW-H", CJK_ORDERING_JAPAN1, 13},
    {"UniJIS-UCS2-HW-V", CJK_ORDERING_JAPAN1, 13},
    {"KSC-EUC-H", CJK_ORDERING_KOREA1, 12},
    {"KSC-EUC-V", CJK_ORDERING_KOREA1, 12},
    {"KSCms-UHC-H", CJK_ORDERING_KOREA1, 12},
    {"KSCms-UHC-V", CJK_ORDERING_KOREA1, 12},
    {"KSCms-UHC-HW-H", CJK_ORDERING_KOREA1, 13},
    {"KSCms-UHC-HW-V", CJK_ORDERING_KOREA1, 13},
    {"KSCpc-EUC-H", CJK_ORDERING_KOREA1, 12},
    {"UniKS-UCS2-H", CJK_ORDERING_KOREA1, 13},
    {"UniKS-UCS2-V", CJK_ORDERING_KOREA1, 13},
    {"Identity-H", CJK_ORDERING_IDENTITY, 12},
    {"Identity-V", CJK_ORDERING_IDENTITY, 12},
};

// Indexed by the CJK_ORDERING_ value; cjk_write_type0 writes the name as Ordering and the number
// as Supplement, with Registry always Adobe.
const CidOrdering cjk_orderings[CJK_ORDERING_COUNT] = {
    {"GB1", 0}, {"CNS1", 1}, {"Japan1", 2}, {"Korea1", 1}, {"Identity", 0},
};

// Rows 8 to 13 are fonts whose names are GBK-coded Chinese text, kept in
// name syntax.
const CjkFontMetrics cjk_fonts[CJK_FONT_COUNT] = {
    {"HeiseiKakuGo-W5", CJK_ORDERING_JAPAN1, 4, {-92, -250, 1010, 922}, 737, 553, 752, -221, 114, 0},
    {"HeiseiMin-W3", CJK_ORDERING_JAPAN1, 6, {-123, -257, 1001, 910}, 709, 450, 723, -241, 69, 0},
    {"HYGoThic-Medium", CJK_ORDERING_KOREA1, 6, {-6, -145, 1003, 880}, 737, 553, 752, -271, 58, 0},
    {"HYSMyeongJo-Medium", CJK_ORDERING_KOREA1, 6, {0, -148, 1001, 880}, 737, 553, 752, -271, 58, 0},
    {"MHei-Medium", CJK_ORDERING_CNS1, 6, {-45, -250, 1015, 887}, 737, 553, 752, -271, 58, 0},
    {"MSung-Light", CJK_ORDERING_CNS1, 6, {-160, -259, 1015, 888}, 737, 553, 752, -271, 58, 0},
    {"STSong-Light", CJK_ORDERING_GB1, 4, {-250, -143, 600, 857}, 857, 599, 857, -143, 91, 91},
    {"#B7#C2#CB#CE#5FGB2312", CJK_ORDERING_GB1, 4, {-250, -143, 600, 857}, 857, 599, 857, -143, 91, 91},
    {"#CB#CE#CC#E5", CJK_ORDERING_GB1, 4, {-250, -143, 600, 857}, 857, 599, 857, -143, 91, 91},
    {"#C1#A5#CA#E9", CJK_ORDERING_GB1, 4, {-250, -143, 600, 857}, 857, 599, 857, -143, 91, 91},
    {"#BF#AC#CC#E5#5FGB2312", CJK_ORDERING_GB1, 4, {-250, -143, 600, 857}, 857, 599, 857, -143, 91, 91},
    {"#BA#DA#CC#E5", CJK_ORDERING_GB1, 4, {-250, -143, 600, 857}, 857, 599, 857, -143, 91, 91},
    {"#D3#D7#D4#B2", CJK_ORDERING_GB1, 4, {-250, -143, 600, 857}, 857, 599, 857, -143, 91, 91},
};

// Exact, case-sensitive linear match; a null name and an unknown name both give nullptr.
const CMapEntry* cjk_find_cmap(const char* name) {
    if (!name) return nullptr;
    for (const CMapEntry& e : cjk_cmaps)
        if (strcmp(e.name, name) == 0) return &e;
    return nullptr;
}
