// The generator's JPEG reader: marker scan, frame header, resolution and the
// Adobe colour convention, the file copied as a DCTDecode image.
#include "fuzz/fuzz_target.h"
#include "fuzz/samples.h"

namespace {

std::vector<std::string> seeds() {
    return {fuzz::make_image("JPEG", 8, 6), fuzz::make_image("JPEG", 5, 9, {"type=gray"}),
            fuzz::make_image("JPEG", 7, 7, {"type=cmyk"}), fuzz::make_image("JPEG", 16, 3, {"interlace"}),
            fuzz::make_image("JPEG", 4, 4, {"jpeg:sampling-factor=2x2"})};
}

void run(std::string_view data) { fuzz::read_generator_image("jpeg", data); }

}  // namespace

FUZZ_TARGET(jpeg_reader, seeds, run)
