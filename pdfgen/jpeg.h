// The JPEG reader of the image table: scans a JPEG file's markers for the
// frame header, the resolution and the Adobe colour convention, and has the
// file's bytes written unchanged as a DCTDecode image XObject.
#pragma once

#include <cstdio>
#include <string>

struct GenHandle;

// Fills the taken record image from file and writes its XObject; the image
// index, or -1 when the file is refused.
int img_read_jpeg(GenHandle* h, int image, const char* file, const char* option, int value);
// The same for the bytes of a JPEG file held in memory; name stands for the
// file in messages.
int img_read_jpeg_bytes(GenHandle* h, int image, const std::string& bytes, const char* name);
// Two bytes, big-endian; -1 at the end of the file.
int jpeg_read_u16(FILE* f);
// The next marker code after an 0xFF (fill bytes and stuffed zeros skipped);
// 256 at the end of the file.
int jpeg_next_marker(FILE* f);
