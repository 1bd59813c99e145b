// The generator's PNG reader: header and ancillary chunks through libpng, the
// image data passed through or decoded.
#include "fuzz/fuzz_target.h"
#include "fuzz/samples.h"

namespace {

std::vector<std::string> seeds() {
    return {fuzz::make_image("PNG", 8, 6),
            fuzz::make_image("PNG", 7, 5, {"type=gray"}),
            fuzz::make_image("PNG", 6, 6, {"type=palette"}),
            fuzz::make_image("PNG", 5, 7, {"alpha"}),
            fuzz::make_image("PNG", 9, 4, {"interlace"}),
            fuzz::make_image("PNG", 4, 4, {"depth=16"})};
}

void run(std::string_view data) { fuzz::read_generator_image("png", data); }

}  // namespace

FUZZ_TARGET(png_reader, seeds, run)
