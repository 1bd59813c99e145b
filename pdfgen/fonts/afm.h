// afm_: the reader of Adobe Font Metrics files, which fills a FontRecord for
// an unembedded Type 1 font: global metrics, the character metrics, and from
// them the 256 widths of the requested encoding.
#pragma once

#include <cstdio>
#include <string>

struct GenHandle;
struct FontRecord;

// Section results: the end of the font metrics was met ("EndFontMetrics"),
// the section ended correctly, it is malformed, the file ended early.
enum : int { AFM_END_OF_METRICS = 1, AFM_SECTION_END = 0, AFM_MALFORMED = -1, AFM_EARLY_END = -2 };

// Fills the record from the file, with the widths laid out for encoding slot
// `encoding` (-1: the font's own); 1, or 0 when the file cannot be read.
int afm_load_font(GenHandle* h, FontRecord* font, const char* name, int encoding, const char* file_name);
int afm_read(GenHandle* h, FILE* file, FontRecord* font);
int afm_read_header(GenHandle* h, FILE* file, FontRecord* font, std::string& buffer);
// The character metrics section, filling the entries already made in the
// record's char_metrics (one per announced character).
int afm_read_char_metrics(GenHandle* h, FILE* file, FontRecord* font, std::string& buffer);
int afm_read_track_kern(GenHandle* h, FILE* file, FontRecord* font, std::string& buffer);
int afm_read_kern_pairs(GenHandle* h, FILE* file, FontRecord* font, std::string& buffer);
int afm_read_composites(GenHandle* h, FILE* file, FontRecord* font, std::string& buffer);
// The next token into buffer; false at the end of the file.
bool afm_next_token(FILE* file, std::string& buffer);
// The rest of the line (blanks and tabs before it skipped) into buffer.
void afm_read_line(FILE* file, std::string& buffer);
// The index of a keyword in the keyword table, or AFM_UNKNOWN_KEYWORD.
int afm_keyword_index(const char* token);

constexpr int AFM_KEYWORD_COUNT = 45;
constexpr int AFM_UNKNOWN_KEYWORD = AFM_KEYWORD_COUNT;
// The keywords in byte order.
extern const char* const AFM_KEYWORDS[AFM_KEYWORD_COUNT];
