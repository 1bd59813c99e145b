// The TIFF reader of the image table: one page (directory) of a TIFF file read
// through libtiff. Strips that PDF can read as they are stored (CCITT fax,
// LZW, Flate, PackBits) are copied raw under the matching filter, one image
// XObject per strip; everything else is decoded to 8-bit samples.
#pragma once

#include <cstdint>

struct GenHandle;

// Fills the taken record image from page 1 of file (or the page that the
// option "page" names) and writes its XObjects; the image index, or -1 when
// the file is refused.
int img_read_tiff(GenHandle* h, int image, const char* file, const char* option, int value);
// 16 when any of the n entries of the three colour-map arrays is 256 or more
// (16-bit values), else 8.
int tiff_palette_bits(int n, const uint16_t* red, const uint16_t* green, const uint16_t* blue);
