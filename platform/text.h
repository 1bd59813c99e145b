// Text conversion between UTF-8 and the host encoding (Windows-1252).
#pragma once

#include <string>

namespace platform {

// Converts UTF-8 text to Windows-1252 one character at a time: a character that
// Windows-1252 cannot hold, and a byte that is not valid UTF-8, becomes '?'.
std::string utf8_to_cp1252(const std::string& utf8);

}  // namespace platform
