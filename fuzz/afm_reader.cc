// The AFM reader: global metrics, character metrics, the sections read over,
// and the widths laid out for an encoding slot and for the font's own.
#include "fuzz/fuzz_target.h"
#include "fuzz/samples.h"
#include "pdfgen/fonts/afm.h"
#include "pdfgen/fonts/font_table.h"

namespace {

// Three seeds. The first two are AFM 4.1 texts sharing a header and three character metrics: a
// space, an A with a ligature, and an unencoded Euro (C -1) with a W pair. The second adds a kern
// pair and a composite. The third is a 2.0 text with CR line ends and a font-wide CharWidth.
std::vector<std::string> seeds() {
    const std::string head = "StartFontMetrics 4.1\nFontName Fuzz-Font\nWeight Bold\nItalicAngle -12.5\n"
                             "IsFixedPitch false\nFontBBox -50 -200 1000 900\nEncodingScheme StandardEncoding\n";
    const std::string chars = "StartCharMetrics 3\nC 32 ; WX 250 ; N space ; B 0 0 0 0 ;\n"
                              "C 65 ; WX 700 ; N A ; B 10 0 690 720 ; L B AB ;\nC -1 ; W 556 0 ; N Euro ;\n"
                              "EndCharMetrics\n";
    return {head + chars + "EndFontMetrics\n",
            head + chars +
                "StartKernData\nStartKernPairs 1\nKPX A B -30\nEndKernPairs\nEndKernData\n"
                "StartComposites 1\nCC Aacute 2 ; PCC A 0 0 ; PCC acute 100 200 ;\nEndComposites\nEndFontMetrics\n",
            "StartFontMetrics 2.0\r FamilyName Fuzz MM\r CharWidth 600 0\r EndFontMetrics\r"};
}

// Loads the fuzz bytes from a scratch file twice: once with encoding 0 and once with the font's
// built-in encoding. A load that fails skips the checks for that encoding.
void run(std::string_view data) {
    const std::string path = fuzz::write_scratch_file("font.afm", data);
    fuzz::MemoryHandle h;
    for (int encoding : {0, FONT_ENCODING_BUILTIN}) {
        FontRecord font;
        if (!afm_load_font(h.get(), &font, "Fuzz-Font", encoding, path.c_str())) continue;
        fuzz::check(!font.name.empty(), "a loaded font has a name");
        fuzz::check(font.encoding == encoding, "the encoding asked for");
        // The count the loader records must match the number of metric entries it actually stored.
        fuzz::check(font.char_metrics.size() == size_t(font.char_metrics_count), "the announced metrics");
    }
}

}  // namespace

// Registers run with its seeds under the name afm_reader.
FUZZ_TARGET(afm_reader, seeds, run)
