// The resource configuration file and the encoding files it names: the
// configuration (first part of the input, up to a NUL) looked up by category
// and key, and the second part loaded as an encoding file.
#include <cstring>

#include "fuzz/fuzz_target.h"
#include "fuzz/samples.h"
#include "pdfgen/fonts/font_table.h"
#include "pdfgen/handle.h"
#include "pdfgen/resources.h"

namespace {

std::string input(const std::string& config, const std::string& encoding) {
    return config + std::string(1, '\0') + encoding;
}

std::vector<std::string> seeds() {
    return {
        input("PS-Resources-1.0\n.\n/fonts\nFontAFM\nFuzz=fuzz.afm\nA\\=B=c % note\n.\nEncoding\nmine==/abs\\\n.enc\n",
              "% glyphs\nA 0x41\nB 66\n0x42 67\n"),
        input("x\r\n.\r\nFontOutline\r\nFuzz=./a\\%b.ttf\r\n", "0x20AC 128\n0x0041 0x41\n0x0000 3\n")};
}

void run(std::string_view data) {
    std::vector<std::string> parts = fuzz::split_at_nul(data, 2);
    const std::string config = fuzz::write_scratch_file("fonts.upr", parts[0]);
    const std::string encoding = fuzz::write_scratch_file("mine.enc", parts.size() > 1 ? parts[1] : "");
    fuzz::MemoryHandle h;
    h.get()->resources.res_file = config;
    std::string value;
    for (const char* category : {"FontAFM", "FontPFM", "FontOutline", "Encoding"}) {
        res_lookup(h.get(), category, "Fuzz", 1, &value);
        res_lookup(h.get(), category, "A\\=B", 0, &value);
    }
    for (const ResourceCategory& c : h.get()->resources.res_list)
        fuzz::check(!c.entries.empty(), "a kept category holds the entries that made it");
    int slot = res_load_encoding(h.get(), encoding.c_str(), "mine");
    if (slot < 0) return;
    fuzz::check(slot == 3, "the first free slot");
    const EncodingVector* v = h.get()->font.encodings[slot];
    for (const char* glyph : v->glyph_names) fuzz::check(!glyph || strlen(glyph) <= 127, "glyph names fit a PDF name");
}

}  // namespace

FUZZ_TARGET(resource_config, seeds, run)
