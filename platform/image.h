// The image kit: turns a raster image file into a baseline JPEG file that the PDF
// writer can place. The decoding is done by the module pagestamp-imagekit.so
// (ImageMagick), loaded from the program's own folder on the first conversion.
#pragma once

#include <string>

#include "platform/files.h"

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

// A converted image: the JPEG file (removed when this object dies) and the size of
// the loaded image in pixels.
struct JpegImage {
    TempFile file;
    int width = 0;
    int height = 0;
};

// Loads the raster image at `path`, trying the format `formatId` first and then the
// format its content shows; only raster formats are read, and the path is opened as
// a plain file whatever it looks like. The image is raised to 24-bit RGB with any
// transparency laid on white and saved as a baseline JPEG of quality 85 into a new
// temporary file in the temporary folder. Returns false with a reason when the image
// cannot be loaded, the JPEG cannot be written or the image kit module cannot be
// loaded.
bool convert_to_jpeg(const std::string& path, int formatId, JpegImage& out, std::string& why);

}  // namespace platform
