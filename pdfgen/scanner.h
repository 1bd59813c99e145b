// sc_: the text scanner over PDF object text. Every search, balance and key
// match here is token-aware: literal strings, hex strings and comments are
// skipped whole, and keys match only as whole names at a dictionary's own level.
// The case-blind comparisons, wr_ltoa, and the key searches, skips and number
// read that the generator's modules share keep the writer's wr_ names.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

struct GenHandle;

constexpr size_t SC_NPOS = std::string::npos;

enum class ScToken { End, Name, Number, String, HexString, DictOpen, DictClose, ArrayOpen, ArrayClose, Keyword };

struct ScTokenSpan {
    ScToken kind = ScToken::End;
    size_t begin = 0;  // first byte of the token
    size_t end = 0;    // one past its last byte
};

// A key and its value inside a dictionary text.
struct ScDictEntry {
    size_t key_begin = 0;
    size_t key_end = 0;
    size_t value_begin = 0;
    size_t value_end = 0;
};

int wr_strnicmp(const char* a, const char* b, size_t n);
int wr_stricmp(const char* a, const char* b);
// Room for any long in any radix: 64 binary digits, a sign and the terminator.
constexpr size_t WR_LTOA_SIZE = 66;
// value as text in radix 2 to 36 (lower-case letters), into a buffer of
// WR_LTOA_SIZE bytes; returns buffer (empty text for another radix).
char* wr_ltoa(long value, char* buffer, int radix);

bool sc_is_space(int c);
bool sc_is_delimiter(int c);
size_t wr_skip_space(const std::string& text, size_t pos);
size_t wr_skip_to_delimiter(const std::string& text, size_t pos);

// The next token at or after pos; comments and white space are skipped.
ScTokenSpan sc_next_token(const std::string& text, size_t pos);
// The end of the complete value (object) starting at pos: a dictionary, array,
// string, name, number, keyword or an "n g R" reference. SC_NPOS when unbalanced.
size_t sc_skip_value(const std::string& text, size_t pos);
// For a text whose token at pos is the open token ("<<" or "["), the position
// just past the balancing close token; SC_NPOS when the text ends first.
size_t wr_find_closing(const std::string& text, size_t pos);

// Searches forward from pos for the token text (a name such as "/Font" matches
// whole names only; other texts match whole tokens). SC_NPOS when absent.
// wr_find_key stops at the keyword "endobj".
size_t wr_find_key(const std::string& text, size_t pos, const char* key);
size_t wr_find_text(const std::string& text, size_t pos, const char* token);

// Finds a key at the top level of the dictionary that opens at dict_pos ("<<").
bool sc_dict_find(const std::string& text, size_t dict_pos, const char* key, ScDictEntry* entry);
// The position of the first "<<" of an object text (after "n g obj").
size_t sc_dict_start(const std::string& text);
// The bytes a literal or hex string token stands for: escapes and octal codes
// resolved, an unescaped line end read as LF, a backslash before a line end
// dropped with it; hex digits taken in pairs, white space skipped, an odd last
// digit followed by 0.
std::string sc_string_bytes(const std::string& text, const ScTokenSpan& token);
// Whether a name token reads as `name` ("/Font") to the reader library: "#"
// and a hex digit take the next character as the second digit (dropped when it
// is none), and the name ends at a byte 0.
bool sc_name_is(const std::string& text, const ScTokenSpan& token, const char* name);
// Reads "n g R" at pos; false when the value is not a reference.
bool sc_parse_ref(const std::string& text, size_t pos, int64_t* num, int* gen);
// Reads an unsigned decimal number at or after pos (skipping white space);
// sets *end past it. Returns -1 when there is none or it overflows.
int64_t wr_scan_number(const std::string& text, size_t pos, size_t* end);

// Reads the object objnum of the input file from its recorded offset through
// "endobj", using the handle's seek and read callbacks. Only uncompressed
// entries with a valid offset are read; the "n g obj" header must match.
bool sc_read_object(GenHandle* h, int64_t objnum, std::string* out);
