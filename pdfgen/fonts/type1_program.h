// font_: the readers of Type 1 font programs for embedding, in text form
// (PFA: clear text, the encrypted part in hexadecimal, trailer; or, as in
// Debian's .t1 files, clear text, the encrypted part as raw binary, trailer)
// and in binary segments (PFB). Both are data sources that deliver the
// program in the form a /FontFile stream holds: clear text, the encrypted
// part as binary, trailer, counting the bytes of each part for /Length1-3.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

struct GenHandle;
struct DataSource;

// The state of one read of a program, the private data of its source.
struct FontT1Source {
    FILE* file = nullptr;  // owned by whoever opened it
    bool pfb = false;
    int part = 0;               // 0 clear text, 1 encrypted part, 2 trailer
    int64_t lengths[3] = {};    // bytes delivered of each part
    int64_t file_size = 0;      // PFB: segment lengths are checked against it
    int segments = 0;           // PFB: segments read
    bool at_line_start = true;  // PFA: the next piece starts a line
    int pending_nibble = -1;    // PFA: the first digit of a pair split by a line end
    bool form_known = false;    // text form: the encrypted part's form was decided
    bool binary = false;        // text form: the encrypted part is raw binary
    int64_t trailer_at = -1;    // text form, binary: file offset of the trailer
    bool failed = false;        // the program is malformed or the file was short
    bool ended = false;         // PFB: the end marker was read
    std::vector<uint8_t> buffer;
};

// Opens a Type 1 program for embedding and checks it whole: a PFB file
// (first byte 0x80) or a text-form file (starting "%!"), with an encrypted
// part and, in text form, the trailer after it.
// Returns the open file positioned at its start, with *pfb set, or nullptr
// (reported) when the file cannot be opened or holds no Type 1 program.
FILE* font_t1src_open(GenHandle* h, const std::string& path, bool* pfb);
// A data source over the open program; state lives as long as the source.
void font_t1src_source(DataSource* s, FontT1Source* state, FILE* file, bool pfb);

void font_t1src_init(GenHandle* h, DataSource* s);
// The next line (or piece of a long line) of a text-form program, or the next
// piece of its binary encrypted part; 0 at its end.
int font_t1src_read_pfa(GenHandle* h, DataSource* s);
// The next segment of a PFB program; 0 at its end marker.
int font_t1src_read_pfb(GenHandle* h, DataSource* s);
// Frees the reader's buffer; the file stays open.
void font_t1src_term(GenHandle* h, DataSource* s);
// Four bytes, least significant first; false on a short read.
bool font_read_le32(FILE* file, uint32_t* value);
