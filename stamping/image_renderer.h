// The image stamp renderer (StampDocument::drawImage): an image file drawn at
// a given or natural size, scaled by percentages, placed and turned like the
// other stamps, with an optional link over it.
#pragma once

#include <string>

// The generator's code of an image file by its first bytes: 1 TIFF, 2 JPEG,
// 3 GIF, 4 PNG; 0 for a file that cannot be read, is shorter than 10 bytes
// or matches none of them.
int imageStampFormat(const std::string& path);
