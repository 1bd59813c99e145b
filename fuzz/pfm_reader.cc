// The PFM reader: the fixed fields, the offsets of the device name, the
// extended metrics, the driver name and the width table, the character set
// and family rules.
#include "fuzz/fuzz_target.h"
#include "fuzz/samples.h"
#include "pdfgen/fonts/font_table.h"
#include "pdfgen/fonts/pfm.h"
#include "tests/pdfgen/font_file_fixtures.h"

namespace {

std::vector<std::string> seeds() {
    PfmSpec standard;
    standard.widths = {250, 333, 408, 500};
    PfmSpec symbol;
    symbol.charset = 2;
    symbol.first_char = 0;
    symbol.italic = 1;
    symbol.slant = -120;
    PfmSpec decorative;
    decorative.pitch_and_family = 0x50;
    decorative.first_char = 200;
    decorative.last_char = 100;
    PfmSpec moved;
    moved.moved_tables = true;
    return {make_pfm(standard), make_pfm(symbol), make_pfm(decorative), make_pfm(moved)};
}

void run(std::string_view data) {
    const std::string path = fuzz::write_scratch_file("font.pfm", data);
    fuzz::MemoryHandle h;
    FontRecord font;
    if (!pfm_load_font(h.get(), &font, "Fuzz-Font", 0, path.c_str())) return;
    fuzz::check(!font.name.empty(), "a loaded font has a name");
    fuzz::check(font.encoding == 0 || font.encoding == FONT_ENCODING_BUILTIN, "the file's own encoding");
}

}  // namespace

FUZZ_TARGET(pfm_reader, seeds, run)
