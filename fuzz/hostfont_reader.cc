// The installed-font reader on a font file opened as if installed: the offset
// table and directory, the table copies (cmap, head, hhea, maxp, loca, fpgm,
// cvt, prep, hmtx, name, post, OS/2), the format-4 cmap lookups and the cmap
// reader of the subset writer, every read bounded by its table.
#include "fuzz/fuzz_target.h"
#include "fuzz/samples.h"
#include "pdfgen/fonts/hostfont.h"
#include "platform/host_fonts.h"
#include "support/sfnt_fixture.h"

namespace {

std::vector<std::string> seeds() {
    SfntSpec composite;
    composite.glyphs = {SfntGlyph(500), SfntGlyph(600), SfntGlyph(700), SfntGlyph(800)};
    composite.glyphs[3].components = {1, 2};
    composite.cmap = {{'A', 1}, {0x4E2D, 3}};
    composite.code_page_range1 = 1u << 18;
    SfntSpec array;
    array.cmap_glyph_array = true;
    array.number_of_hmetrics = 1;
    SfntSpec symbol;
    symbol.cmap_encoding = 0;
    symbol.cmap = {{0xF041, 1}};
    return {make_sfnt(SfntSpec{}), make_sfnt(composite), make_sfnt(array), make_sfnt(symbol)};
}

void run(std::string_view data) {
    const std::string path = fuzz::write_scratch_file("font.ttf", data);
    platform::HostFont dc;
    if (!dc.openFile(path, 0)) return;
    fuzz::MemoryHandle h;
    FontRecord font;
    font.host_tables = std::make_unique<HostFontTables>();
    HostFontTables* tables = font.host_tables.get();
    hostfont_get_data(dc, &font);
    if (hostfont_read_tables(h.get(), dc, tables)) {
        for (int code : {0, int('A'), 0x4E2D, 0xF041, 0xFFFF}) {
            int glyph = hostfont_cmap4_glyph(tables, code);
            fuzz::check(glyph >= 0 && glyph <= 0xFFFF, "a glyph id out of range");
            fuzz::check(hostfont_glyph_width(tables, glyph) >= 0, "a negative width");
            fuzz::check(hostfont_glyph_index(dc, uint32_t(code)) <= 0xFFFF, "a glyph id out of range");
        }
        if (!tables->loca.empty())
            fuzz::check(tables->loca.size() == size_t(tables->maxp->num_glyphs) + 1, "loca of another glyph count");
    }
    font_free_record(h.get(), &font);
}

}  // namespace

FUZZ_TARGET(hostfont_reader, seeds, run)
