// The readers of Type 1 programs for embedding (PFB segments, PFA text, text
// with a binary encrypted part), and the font program stream written from them.
#include "fuzz/fuzz_target.h"
#include "fuzz/samples.h"
#include "pdfgen/fonts/type1_program.h"
#include "pdfgen/source.h"
#include "tests/pdfgen/font_file_fixtures.h"

namespace {

// A Type 1 program in three parts: clear text that ends in currentfile eexec, 100 binary bytes,
// and a trailer of two lines of 64 zeros followed by cleartomark.
Type1Parts sample() {
    Type1Parts p;
    p.clear = "%!PS-AdobeFont-1.0: Fuzz 1.0\n/FontName /Fuzz def\ncurrentfile eexec\n";
    for (int i = 0; i < 100; i++) p.binary.push_back(char((i * 37 + 11) & 0xFF));
    for (int i = 0; i < 2; i++) p.trailer += std::string(64, '0') + "\n";
    p.trailer += "cleartomark\n";
    return p;
}

std::vector<std::string> seeds() {
    const Type1Parts p = sample();
    return {make_pfb(p), make_pfb(p, 3), make_pfa(p), make_pfa(p, "\r"), make_t1(p)};
}

void run(std::string_view data) {
    const std::string path = fuzz::write_scratch_file("font.t1", data);
    fuzz::MemoryHandle h;
    bool pfb = false;
    // A file the opener refuses yields null, and then nothing is checked; the opener also reports
    // whether it took the file as PFB.
    FILE* file = font_t1src_open(h.get(), path, &pfb);
    if (!file) return;
    FontT1Source state;
    DataSource source;
    font_t1src_source(&source, &state, file, pfb);
    source.init(h.get(), &source);
    // Sums the bytes that each fill makes available, until fill reports the end.
    int64_t delivered = 0;
    while (source.fill(h.get(), &source)) delivered += int64_t(source.avail);
    source.term(h.get(), &source);
    fclose(file);
    fuzz::check(!state.failed, "a program that passed the checks reads whole");
    // Every byte delivered belongs to one of the three parts whose lengths the reader recorded.
    fuzz::check(delivered == state.lengths[0] + state.lengths[1] + state.lengths[2], "the parts add up");
    fuzz::check(state.lengths[1] > 0, "an encrypted part");
    // Only a text-form program must have reached part 2, the trailer, by the end.
    fuzz::check(pfb || state.part == 2, "a text-form program ends in its trailer");
}

}  // namespace

FUZZ_TARGET(type1_program, seeds, run)
