// font_: the font objects written at the end of a document or update: font
// dictionaries, font descriptors and encoding objects with /Differences.
#pragma once

#include <cstdint>

struct GenHandle;
struct FontRecord;
struct EncodingVector;

// Writes every font of the table at its object number, and the input /Font
// objects that the update merged entries into.
void font_write_all(GenHandle* h);
void font_write_type1(GenHandle* h, int index);
// The /FontDescriptor object; font_file -1 when no font program is embedded.
void font_write_descriptor(GenHandle* h, const FontRecord& record, int64_t descriptor, int64_t font_file);
void font_write_differences(GenHandle* h, const EncodingVector& vector, int64_t objnum);
// ORs the /Flags bits that the record's metrics imply into its flags.
void font_compute_flags(GenHandle* h, FontRecord* record);
