// The PNG reader of the image table. Header, palette, transparency and
// resolution come through libpng; then, when the PNG's compressed data is
// usable as PDF Flate data with the PNG predictors (8 bits or less, gray, RGB
// or palette, not interlaced), the IDAT chunks are copied unchanged under
// predictor 15; otherwise libpng decodes the image (16-bit samples to 8, alpha
// dropped, interlacing undone) and the rows are written as image data.
#pragma once

#include <cstdint>
#include <cstdio>

struct GenHandle;
struct ImageRecord;

// Fills the taken record image from file and writes its XObject; the image
// index, or -1 when the file is refused.
int img_read_png(GenHandle* h, int image, const char* file, const char* option, int value);
// Reads the header of the PNG at the start of f: 1 when the signature is not
// a PNG's, 2 when the header or the chunks up to the image data are damaged,
// else 0. With 0 the record's passthrough says whether the compressed data
// can be copied; when it can, f stands at the first IDAT chunk's data, every
// chunk of the image data lies whole in the file and reader_state word 0
// holds the first chunk's length.
int png_check_header(GenHandle* h, ImageRecord& r, FILE* f);
// Four bytes big-endian; all bits set on a short read.
uint32_t png_read_u32(FILE* f);
