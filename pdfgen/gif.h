// The GIF reader of the image table: the first image of a GIF file, without
// decoding its pixels. Its colour table becomes an Indexed palette, a
// transparent colour a colour-key mask, and its LZW codes are re-packed code
// for code from GIF's low-bit-first sub-blocks into a PDF LZW stream with
// "/EarlyChange 0", so a PDF reader decodes exactly the GIF's pixel indexes.
#pragma once

#include <cstdint>
#include <cstdio>

struct GenHandle;
struct ImageRecord;

// Fills the taken record image from file and writes its XObject; the image
// index, or -1 when the file is refused.
int img_read_gif(GenHandle* h, int image, const char* file, const char* option, int value);
// Reads count RGB triples into palette (room for 256); 0 on success, 1 on a short read.
int gif_read_colormap(FILE* f, int count, uint8_t* palette);
// Reads the data sub-blocks of an extension with the given label up to its
// terminator; a graphic control block with a transparent colour turns the
// record's colour key. 0 on success, -1 when the file ends inside them.
int gif_read_extension(GenHandle* h, ImageRecord& r, FILE* f, int label);
// Reads one data sub-block whole into buffer (256 bytes) and returns its
// length; 0 is the block terminator, -1 a file that ends inside the block.
int gif_read_block(FILE* f, uint8_t* buffer);
