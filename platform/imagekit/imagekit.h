// The entry point of the image kit module (pagestamp-imagekit.so), which holds
// every call into ImageMagick. The program loads the module only when an image
// stamp needs it, so that runs without one never load ImageMagick.
#pragma once

#include <stddef.h>

extern "C" {

// Receives bytes from the module: the JPEG bytes on success, the reason on failure.
typedef void (*imagekit_sink)(void* context, const char* data, size_t size);

// Decodes the raster image held in image[0..size), trying the format formatId
// first (an ImageFormatId, 0 for none) and then the format its content shows,
// turns it upright by its recorded orientation and encodes it as a baseline
// JPEG of quality 85 in 24-bit RGB with any transparency laid on white, all in
// memory. On success hands the JPEG bytes to sink once, sets width and height
// to the upright image's size in pixels and returns 1; on failure hands the
// reason to sink once and returns 0. Nothing is printed on standard error.
// Safe to call from several threads; the calls run one at a time.
typedef int (*imagekit_to_jpeg_fn)(const char* image, size_t size, int formatId, int* width, int* height,
                                   imagekit_sink sink, void* context);

int pagestamp_imagekit_to_jpeg(const char* image, size_t size, int formatId, int* width, int* height,
                               imagekit_sink sink, void* context);
}

// The file name of the module, looked for in the program's own folder, and the
// name of its entry point.
#define IMAGEKIT_MODULE_NAME "pagestamp-imagekit.so"
#define IMAGEKIT_ENTRY_NAME "pagestamp_imagekit_to_jpeg"
