// The TrueType and OpenType reader: the table directory, head, hhea, maxp,
// hmtx, name, post, OS/2 and CFF, the cmap subtables and the widths taken
// through them, for each of the encodings a font can be asked for.
#include "fuzz/fuzz_target.h"
#include "fuzz/samples.h"
#include "pdfgen/fonts/font_table.h"
#include "pdfgen/fonts/ttf.h"
#include "support/sfnt_fixture.h"

namespace {

std::vector<std::string> seeds() {
    SfntSpec symbol;
    symbol.cmap_encoding = 0;
    symbol.first_char = 0xF020;
    symbol.cmap = {{0xF041, 1}, {0xF061, 2}};
    SfntSpec mac;
    mac.cmap_glyph_array = true;
    mac.mac_cmap = {{'A', 1}, {'z', 2}};
    mac.number_of_hmetrics = 2;
    SfntSpec mac6;
    mac6.cmap.clear();
    mac6.mac_cmap_format = 6;
    mac6.mac_cmap = {{' ', 2}, {'A', 1}};
    SfntSpec cff;
    cff.cff = true;
    cff.os2_version = 1;
    return {make_sfnt(SfntSpec{}), make_sfnt(symbol), make_sfnt(mac), make_sfnt(mac6), make_sfnt(cff)};
}

void run(std::string_view data) {
    const std::string path = fuzz::write_scratch_file("font.ttf", data);
    fuzz::MemoryHandle h;
    for (int encoding : {0, -1, 1, 2}) {
        FontRecord font;
        if (!ttf_load_font(h.get(), &font, "Fuzz", encoding, path.c_str(), 0)) {
            fuzz::check(font.font_data.empty() && font.name.empty(), "a refused font left data in its record");
            continue;
        }
        fuzz::check(font.font_data.size() == data.size(), "the font program is not the file");
        fuzz::check(font.font_type == FONT_OPENTYPE || font.font_type == FONT_TRUETYPE, "unknown font type");
        if (font.font_type == FONT_OPENTYPE)
            fuzz::check(font.cff_offset >= 0 && uint64_t(font.cff_offset + font.cff_length) <= data.size(),
                        "the CFF table lies outside the font");
        for (int width : font.widths) fuzz::check(width >= 0 && width <= 65535 * 1000, "a width out of range");
        font_free_record(h.get(), &font);
    }
}

}  // namespace

FUZZ_TARGET(ttf_reader, seeds, run)
