// The generator's TIFF reader: the directory through libtiff, strips passed
// through raw under their PDF filter or the image decoded, on page 1 and on a
// later page.
#include "fuzz/fuzz_target.h"
#include "fuzz/samples.h"

namespace {

std::vector<std::string> seeds() {
    return {fuzz::make_image("TIFF", 8, 6),
            fuzz::make_image("TIFF", 9, 5, {"compress=lzw"}),
            fuzz::make_image("TIFF", 7, 7, {"compress=zip", "type=gray"}),
            fuzz::make_image("TIFF", 6, 4, {"compress=rle", "type=palette"}),
            fuzz::make_image("TIFF", 16, 8, {"compress=fax"}),
            fuzz::make_image("TIFF", 5, 5, {"type=cmyk"}),
            fuzz::make_image("TIFF", 6, 6, {"alpha"}),
            fuzz::make_image("TIFF", 12, 40, {"compress=lzw", "tiff:rows-per-strip=7"})};
}

void run(std::string_view data) {
    fuzz::read_generator_image("tiff", data);
    fuzz::read_generator_image("tiff", data, "page", 2);
}

}  // namespace

FUZZ_TARGET(tiff_reader, seeds, run)
