// src_: data sources, pulled chunk by chunk while a stream body is written, and
// the copies of a source into the stream being written (plain, compressed,
// already encoded but encrypted, ASCIIHex).
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

struct GenHandle;
struct DataSource;

using SourceInit = void (*)(GenHandle*, DataSource*);
using SourceFill = int (*)(GenHandle*, DataSource*);
using SourceTerm = void (*)(GenHandle*, DataSource*);

struct DataSource {
    const uint8_t* next = nullptr;  // first byte delivered by the last fill
    size_t avail = 0;               // bytes delivered by the last fill
    SourceInit init = nullptr;
    SourceFill fill = nullptr;
    SourceTerm term = nullptr;
    uint8_t* buffer = nullptr;  // working buffer, or a memory source's data
    size_t buffer_size = 0;
    void* private_data = nullptr;  // file source: the open file; image readers: their record
    std::string path;              // file source: the file to read
    int64_t start_offset = 0;      // file source: where reading starts
    int64_t length = 0;            // file source: bytes to deliver, 0 = to the end
    int64_t bytes_read = 0;
    bool failed = false;  // the file could not be opened or was short
};

// A file source over path from start_offset, length bytes (0 = to the end).
void src_file_source(DataSource* s, const std::string& path, int64_t start_offset, int64_t length);
void src_file_init(GenHandle* h, DataSource* s);
int src_file_fill(GenHandle* h, DataSource* s);
void src_file_term(GenHandle* h, DataSource* s);
// A memory source delivering size bytes at data in one piece.
void src_memory_source(DataSource* s, const uint8_t* data, size_t size);
int src_memory_fill(GenHandle* h, DataSource* s);
void src_buffer_term(GenHandle* h, DataSource* s);

void src_copy(GenHandle* h, DataSource* s);
void src_copy_compressed(GenHandle* h, DataSource* s, int64_t objnum, int gen);
void src_copy_encrypted(GenHandle* h, DataSource* s, int64_t objnum, int gen);
// ASCIIHex text, 64 digits a line, then "> "; encrypted for (objnum, gen) in an
// encrypted document.
void src_copy_hex(GenHandle* h, DataSource* s, int64_t objnum, int gen);
