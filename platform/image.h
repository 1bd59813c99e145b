// The image kit: turns a raster image file into baseline JPEG bytes that the PDF
// writer can place. The decoding is done by the module pagestamp-imagekit.so
// (ImageMagick), loaded from the program's own files on the first conversion.
#pragma once

#include <string>

namespace platform {

// Format ids, used as a first guess when an image is loaded.
enum ImageFormatId {
    kImageBmp = 1,
    kImageGif = 2,
    kImageJpeg = 3,
    kImagePng = 4,
    kImageIco = 5,
    kImageTiff = 6,
    kImageTga = 7,
    kImagePcx = 8,
    kImageWmf = 10,
    kImageJp2 = 11,
    kImageJpc = 12,
};

// A converted image: the bytes of a baseline JPEG file and the size of the
// image in pixels, as it is shown (a photo's recorded orientation applied).
struct JpegImage {
    std::string bytes;
    int width = 0;
    int height = 0;
};

// Loads the raster image at `path`, trying the format `formatId` first and then the
// format its content shows; only raster formats are read, and the path is opened as
// a plain file whatever it looks like. The image is turned upright, raised to
// 24-bit RGB with any transparency laid on white and encoded as a baseline JPEG of
// quality 85 in memory: no file is written anywhere. Returns false with a reason
// when the image cannot be loaded or is too large for the kit's memory, the JPEG
// cannot be made or the image kit module cannot be loaded.
bool convert_to_jpeg(const std::string& path, int formatId, JpegImage& out, std::string& why);

}  // namespace platform
