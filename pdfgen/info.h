// info_: the document information dictionary (the trailer's /Info): its text
// slots, custom keys, the PDF dates, the Info object of a new document and the
// Info object of an incremental update.
#pragma once

#include <cstddef>
#include <cstdint>
#include <ctime>
#include <optional>
#include <string>
#include <vector>

struct GenHandle;

// How a value's bytes are meant: plain (PDFDocEncoding or the host encoding)
// or UTF-16BE text that begins with its byte-order mark FE FF.
enum class InfoForm { Plain, Utf16 };

struct InfoValue {
    InfoForm form = InfoForm::Plain;
    std::string bytes;
};

// The standard text slots, in the order the writer writes them.
enum InfoSlot : int {
    INFO_TITLE,
    INFO_AUTHOR,
    INFO_SUBJECT,
    INFO_KEYWORDS,
    INFO_CREATOR,
    INFO_PRODUCER,
    INFO_SLOT_COUNT
};

// A caller's key of its own (the name without the slash).
struct InfoKeyEntry {
    std::string key;
    InfoValue value;
};

// One entry of an input's Info dictionary, kept by an update. A string value
// holds the string's decrypted bytes, which are encrypted again for the
// update's Info object; any other value holds its serialised PDF text, written
// as it stands.
struct InfoInputEntry {
    std::string key;  // the name's bytes, without the slash, unescaped
    bool is_string = false;
    std::string value;
};

// The information of the document being written; lives in the handle.
struct InfoState {
    int64_t info_objnum = 0;  // the Info object of the document, 0 until there is one
    std::optional<InfoValue> slots[INFO_SLOT_COUNT];
    std::vector<InfoKeyEntry> keys;
    std::optional<std::string> creation_date;  // text of /CreationDate, else now
    std::vector<InfoInputEntry> input;         // the Info entries of the input
    bool input_kept = false;                   // the input had an Info dictionary
    // The Info object being written, whose key encrypts its strings.
    int64_t cipher_objnum = 0;
    int cipher_gen = 0;
};

// Which date info_write_date writes.
enum : int { INFO_CREATION_DATE = 0, INFO_MOD_DATE = 1 };

void info_init(GenHandle* h);
void info_free(GenHandle* h);

// A UTF-16 value gets the byte-order mark FE FF in front when it lacks one.
void info_set(GenHandle* h, InfoSlot slot, const void* bytes, size_t len, InfoForm form);
// Adds a key, or replaces the value of a key added before. The name of a
// standard slot sets that slot and "CreationDate" the creation date; "ModDate"
// is refused (false), since the writer always sets it to the time of writing.
bool info_add_key(GenHandle* h, const std::string& key, const void* bytes, size_t len, InfoForm form);
void info_set_creation_date(GenHandle* h, const std::string& text);
// Takes the entries of the input's Info dictionary for the Info object of an
// update or of a copy of the input. The object then holds what the input had
// and a new /ModDate, without the defaults of a document of its own.
void info_keep_input(GenHandle* h, std::vector<InfoInputEntry> entries);

// "D:YYYYMMDDHHmmSS" followed by the zone's offset from UTC, "+HH'mm'" or "-HH'mm'".
std::string info_format_date(time_t when);

// The Info object of a new document; feeds the written values of an
// unencrypted document into doc_md5.
void info_write_dict(GenHandle* h);
// One standard entry: the key literal (such as "/Title "), the value and a
// blank; nothing when value is null. Without encryption the value feeds doc_md5.
void info_write_entry(GenHandle* h, const char* key, const InfoValue* value);
// /CreationDate (which INFO_CREATION_DATE) or /ModDate (INFO_MOD_DATE) with the
// text, or the current time when text is null; another which writes nothing.
// Dates never feed doc_md5.
void info_write_date(GenHandle* h, const std::string* text, int which);
// The Info object of an update: a new version of the input's Info object (its
// number and generation) or a new object when the input had none (info_ref is
// then set to it). Every input entry is kept; /ModDate becomes the current time.
// The caller records the offset taken just before the call.
void info_write_dict_update(GenHandle* h);
