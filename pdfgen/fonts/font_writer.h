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
// The /Encoding entry of a simple font's dictionary: the name of a PDF base
// encoding, or a reference to a new encoding object, whose number is returned
// (0 when there is none to write; a built-in encoding writes no entry).
int64_t font_write_encoding_entry(GenHandle* h, const FontRecord& record);
// Writes that encoding object, with the /Differences of the record's
// encoding, when objnum is one (not 0).
void font_write_encoding_object(GenHandle* h, const FontRecord& record, int64_t objnum);
// Flushes the output after a font dictionary or encoding object when the
// handle's flush policy asks for it (bit 0x02).
void font_flush_if_asked(GenHandle* h);
// ORs the /Flags bits that the record's metrics imply into its flags.
void font_compute_flags(GenHandle* h, FontRecord* record);
