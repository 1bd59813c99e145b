// Text conversion between UTF-8 and the host encodings: Windows-1252, and the
// code pages of the Chinese, Japanese and Korean character sets (932 Shift-JIS,
// 936 GBK, 949 Unified Hangul, 950 Big5), in which one character is one byte
// or a lead byte and a trail byte.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace platform {

// True when the bytes are well-formed UTF-8: no stray continuation byte, no
// truncated, overlong or surrogate sequence, nothing above U+10FFFF.
bool is_utf8(std::string_view bytes);

// Converts UTF-8 text to Windows-1252 one character at a time: a character that
// Windows-1252 cannot hold, and a byte that is not valid UTF-8, becomes '?'.
std::string utf8_to_cp1252(const std::string& utf8);

// Converts UTF-16 code units (little- or big-endian, no byte-order mark) to
// Windows-1252 one character at a time: a surrogate pair is one character; a
// character Windows-1252 cannot hold, a lone surrogate and an odd last byte
// become '?'.
std::string utf16_to_cp1252(const std::string& utf16, bool bigEndian);

// As utf8_to_cp1252, into code page 1252, 932, 936, 949 or 950; any other
// code page is taken as 1252.
std::string utf8_to_codepage(const std::string& utf8, int codepage);

// True for the code pages whose characters may take two bytes (932, 936, 949, 950).
bool codepage_is_double_byte(int codepage);

// Bytes of the character of that code page that starts at p, 1 or 2 (a lead
// byte with no trail byte after it counts as one).
size_t codepage_char_length(int codepage, const unsigned char* p, size_t left);

// The Unicode value of one character of that code page (one or two bytes); 0
// when the code page has no character there.
uint32_t codepage_char_to_unicode(int codepage, const unsigned char* bytes, size_t count);

}  // namespace platform
