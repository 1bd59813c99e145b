// The image kit's decode of a stamp image in every raster format it takes,
// and its conversion to the JPEG that the stamp embeds.
#include <iterator>

#include "fuzz/fuzz_target.h"
#include "fuzz/samples.h"
#include "platform/image.h"

namespace {

// The format ids the front end hands the kit, by file extension.
const int kFormatIds[] = {0,
                          platform::kImageBmp,
                          platform::kImageGif,
                          platform::kImageJpeg,
                          platform::kImagePng,
                          platform::kImageIco,
                          platform::kImageTiff,
                          platform::kImageTga,
                          platform::kImagePcx,
                          platform::kImageWmf,
                          platform::kImageJp2,
                          platform::kImageJpc};

// One byte chooses the format hint; the image file follows.
std::string input(int formatId, const std::string& image) { return std::string(1, char(formatId)) + image; }

std::vector<std::string> seeds() {
    return {input(platform::kImagePng, fuzz::make_image("PNG", 6, 5, {"alpha"})),
            input(platform::kImageGif, fuzz::make_image("GIF", 7, 4)),
            input(platform::kImageBmp, fuzz::make_image("BMP", 3, 3)),
            input(platform::kImageTiff, fuzz::make_image("TIFF", 5, 5, {"compress=lzw"})),
            input(platform::kImageJpeg, fuzz::make_image("JPEG", 9, 2)),
            input(platform::kImageTga, fuzz::make_image("TGA", 4, 4, {"compress=rle"})),
            input(platform::kImagePcx, fuzz::make_image("PCX", 4, 6)),
            input(platform::kImageIco, fuzz::make_image("ICO", 16, 16)),
            input(0, fuzz::make_image("PPM", 4, 3)),
            input(platform::kImageJp2, fuzz::make_image("JP2", 8, 8))};
}

void run(std::string_view data) {
    if (data.empty()) return;
    const int formatId = kFormatIds[static_cast<unsigned char>(data[0]) % std::size(kFormatIds)];
    const std::string path = fuzz::write_scratch_file("stamp-image", data.substr(1));
    platform::JpegImage jpeg;
    std::string why;
    if (platform::convert_to_jpeg(path, formatId, jpeg, why)) {
        fuzz::check(jpeg.width > 0 && jpeg.height > 0, "an image of no pixels was converted");
        fuzz::check(fuzz::read_generator_image("jpeg", jpeg.bytes) >= 0,
                    "the converted JPEG is refused by the generator's reader");
    }
    fuzz::clear_scratch_folder();
}

}  // namespace

FUZZ_TARGET(image_kit, seeds, run)
