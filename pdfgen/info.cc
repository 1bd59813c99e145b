/*
 * Builds and writes the document information dictionary. info_set and info_add_key fill the
 * standard slots and custom keys in the handle's InfoState, and info_keep_input stores an input's
 * Info entries. info_write_dict, for a new document, and info_write_dict_update, for an update,
 * begin the object and set cipher_objnum and cipher_gen, which encrypt needs. put_body then writes
 * the input entries, the slots, the custom keys and the dates. An input entry takes precedence
 * over a slot or custom key of the same name, and without encryption the values feed doc_md5.
 */
#include "pdfgen/info.h"

#include <cstdio>

#include "pdfgen/handle.h"
#include "pdfgen/output.h"
#include "pdfgen/security.h"
#include "pdfgen/update.h"
#include "pdfgen/writer.h"

namespace {

// Indexed by InfoSlot, so both tables follow the enum's order. SLOT_NAMES is matched against input
// keys, and SLOT_KEYS is written as it stands, slash and trailing blank included.
const char* const SLOT_NAMES[INFO_SLOT_COUNT] = {"Title", "Author", "Subject", "Keywords", "Creator", "Producer"};
const char* const SLOT_KEYS[INFO_SLOT_COUNT] = {"/Title ",    "/Author ",  "/Subject ",
                                                "/Keywords ", "/Creator ", "/Producer "};

// A document without a producer still gets the entry, filled with blanks.
const char BLANK_PRODUCER[] = "                       ";

// Two digits per byte, high nibble first; for example 0xFE becomes "fe".
std::string hex_lower(const std::string& bytes) {
    static const char digits[] = "0123456789abcdef";
    std::string hex;
    hex.reserve(bytes.size() * 2);
    for (unsigned char c : bytes) {
        hex.push_back(digits[c >> 4]);
        hex.push_back(digits[c & 15]);
    }
    return hex;
}

void put_hex_string(GenHandle* h, const std::string& bytes, bool lower) {
    std::string hex = lower ? hex_lower(bytes) : out_hex(bytes.data(), bytes.size());
    out_putc(h, '<');
    out_write(h, hex.data(), hex.size());
    out_putc(h, '>');
}

// A value encrypted for the Info object being written.
std::string encrypt(GenHandle* h, const std::string& bytes) {
    // Uses the object number and generation that the write functions set before put_body runs, so
    // it must not be called before then.
    return sec_encrypt_string(h, bytes.data(), bytes.size(), h->info.cipher_objnum, h->info.cipher_gen);
}

void put_key(GenHandle* h, const std::string& key) {
    out_putc(h, '/');
    out_put_name(h, key.data(), key.size());
    out_putc(h, ' ');
}

// One value: without encryption a UTF-16 value is lower-case hex and a plain
// one a literal string, and both feed the document digest; with encryption the
// bytes are encrypted for the Info object and written as hex.
void put_value(GenHandle* h, const InfoValue& v) {
    bool utf16 = v.form == InfoForm::Utf16;
    if (h->security.crypt_mode == CRYPT_NONE) {
        if (utf16) {
            put_hex_string(h, v.bytes, true);
            md5_update(&h->doc_md5, v.bytes.data(), v.bytes.size());
        } else {
            out_put_literal(h, v.bytes.data(), v.bytes.size());
            // A plain value feeds the digest with its terminating zero byte (size + 1 bytes); a
            // UTF-16 value feeds it without one.
            md5_update(&h->doc_md5, v.bytes.c_str(), v.bytes.size() + 1);
        }
        return;
    }
    // Encrypted bytes are always written as hex, lower-case only for a UTF-16 value.
    put_hex_string(h, encrypt(h, v.bytes), utf16);
}

// Keys are compared as bytes, without the slash.
bool input_has(const GenHandle* h, const char* key) {
    for (const InfoInputEntry& e : h->info.input)
        if (e.key == key) return true;
    return false;
}

void put_input_entry(GenHandle* h, const InfoInputEntry& e) {
    put_key(h, e.key);
    // A non-string value is serialised PDF text and is written unchanged, even when the document
    // is encrypted.
    if (!e.is_string) {
        out_write(h, e.value.data(), e.value.size());
    } else if (h->security.crypt_mode == CRYPT_NONE) {
        out_put_literal(h, e.value.data(), e.value.size());
    } else {
        put_hex_string(h, encrypt(h, e.value), false);
    }
    out_putc(h, ' ');
}

void put_slots(GenHandle* h, bool defaults) {
    const InfoValue blank{InfoForm::Plain, BLANK_PRODUCER};
    for (int i = 0; i < INFO_SLOT_COUNT; i++) {
        // A slot the input already names is skipped, so the input's value stays and the key is not
        // written twice.
        if (input_has(h, SLOT_NAMES[i])) continue;
        const std::optional<InfoValue>& slot = h->info.slots[i];
        // A set slot wins; otherwise only the producer gets the blank default, and only when
        // defaults is true. A null value makes info_write_entry write nothing.
        const InfoValue* value = slot ? &*slot : (i == INFO_PRODUCER && defaults) ? &blank : nullptr;
        info_write_entry(h, SLOT_KEYS[i], value);
    }
}

// Custom keys end with a line end; /Trapped takes its value as a name.
void put_custom_keys(GenHandle* h) {
    for (const InfoKeyEntry& e : h->info.keys) {
        if (input_has(h, e.key.c_str())) continue;
        put_key(h, e.key);
        // The value's bytes become a name, so "True" is written as /True; this value does not feed
        // the digest.
        if (e.key == "Trapped") {
            out_putc(h, '/');
            out_put_name(h, e.value.bytes.data(), e.value.bytes.size());
        } else {
            put_value(h, e.value);
        }
        out_putc(h, '\r');
    }
}

// defaults: a blank /Producer and a /CreationDate of now when none is set; an
// update of an input that has an Info dictionary adds neither, so that only
// its /ModDate changes.
void put_body(GenHandle* h, bool defaults) {
    // One reading of the clock, so that both dates of a new document agree.
    std::string now = info_format_date(time(nullptr));
    out_puts(h, " <<");
    for (const InfoInputEntry& e : h->info.input)
        if (e.key != "ModDate") put_input_entry(h, e);
    put_slots(h, defaults);
    put_custom_keys(h);
    // Skipped when the input has a /CreationDate. Otherwise, with defaults the date is the
    // caller's date or now; without defaults it is written only when the caller set one.
    if (!input_has(h, "CreationDate") && (defaults || h->info.creation_date))
        info_write_date(h, h->info.creation_date ? &*h->info.creation_date : &now, INFO_CREATION_DATE);
    info_write_date(h, &now, INFO_MOD_DATE);
    out_puts(h, ">> ");
    out_puts(h, "endobj ");
}

}  // namespace

void info_init(GenHandle* h) { h->info = InfoState(); }

void info_free(GenHandle* h) { h->info = InfoState(); }

void info_set(GenHandle* h, InfoSlot slot, const void* bytes, size_t len, InfoForm form) {
    if (!gen_valid(h) || slot < 0 || slot >= INFO_SLOT_COUNT) return;
    InfoValue v;
    v.form = form;
    const char* b = static_cast<const char*>(bytes);
    // The mark is added when the first two bytes are not FE FF, including when len < 2; for
    // example 00 41 becomes FE FF 00 41.
    if (form == InfoForm::Utf16 && !(len >= 2 && uint8_t(b[0]) == 0xFE && uint8_t(b[1]) == 0xFF)) v.bytes = "\xFE\xFF";
    v.bytes.append(b, len);
    h->info.slots[slot] = std::move(v);
}

bool info_add_key(GenHandle* h, const std::string& key, const void* bytes, size_t len, InfoForm form) {
    if (!gen_valid(h) || key.empty() || key == "ModDate") return false;
    for (int i = 0; i < INFO_SLOT_COUNT; i++) {
        // A standard name sets that slot, keeping the given form.
        if (key == SLOT_NAMES[i]) {
            info_set(h, InfoSlot(i), bytes, len, form);
            return true;
        }
    }
    if (key == "CreationDate") {
        // The text is taken as it stands; form plays no part.
        info_set_creation_date(h, std::string(static_cast<const char*>(bytes), len));
        return true;
    }
    InfoValue v{form, std::string(static_cast<const char*>(bytes), len)};
    // Replacing an existing key keeps its place in the write order.
    for (InfoKeyEntry& e : h->info.keys) {
        if (e.key == key) {
            e.value = std::move(v);
            return true;
        }
    }
    h->info.keys.push_back(InfoKeyEntry{key, std::move(v)});
    return true;
}

void info_set_creation_date(GenHandle* h, const std::string& text) {
    if (gen_valid(h)) h->info.creation_date = text;
}

void info_keep_input(GenHandle* h, std::vector<InfoInputEntry> entries) {
    if (!gen_valid(h)) return;
    h->info.input = std::move(entries);
    h->info.input_kept = true;
}

std::string info_format_date(time_t when) {
    tm local{};
    localtime_r(&when, &local);
    // tm_gmtoff is in seconds; for example -19800 s becomes -330 minutes, which is written as
    // "-05'30'".
    long offset = local.tm_gmtoff / 60;
    char sign = offset < 0 ? '-' : '+';
    if (offset < 0) offset = -offset;
    char text[64];
    snprintf(text, sizeof text, "D:%04d%02d%02d%02d%02d%02d%c%02ld'%02ld'", local.tm_year + 1900, local.tm_mon + 1,
             local.tm_mday, local.tm_hour, local.tm_min, local.tm_sec, sign, offset / 60, offset % 60);
    return text;
}

void info_write_entry(GenHandle* h, const char* key, const InfoValue* value) {
    if (!gen_valid(h) || !value) return;
    out_puts(h, key);
    put_value(h, *value);
    out_putc(h, ' ');
}

void info_write_date(GenHandle* h, const std::string* text, int which) {
    if (!gen_valid(h) || (which != INFO_CREATION_DATE && which != INFO_MOD_DATE)) return;
    std::string date = text ? *text : info_format_date(time(nullptr));
    out_puts(h, which == INFO_CREATION_DATE ? "/CreationDate " : "/ModDate ");
    if (h->security.crypt_mode == CRYPT_NONE)
        out_put_literal(h, date.data(), date.size());
    else
        put_hex_string(h, encrypt(h, date), false);
    out_putc(h, ' ');
}

void info_write_dict(GenHandle* h) {
    if (!gen_check(h, SCOPE_DOCUMENT)) return;
    // The number that encrypts the strings is the written number: the object number plus
    // objnum_base.
    h->info.info_objnum = wr_begin_object(h, h->info.info_objnum);
    h->info.cipher_objnum = h->update.objnum_base + h->info.info_objnum;
    h->info.cipher_gen = 0;
    put_body(h, !h->info.input_kept);
}

void info_write_dict_update(GenHandle* h) {
    if (!gen_check(h, SCOPE_DOCUMENT | SCOPE_PAGE)) return;
    bool had_info = h->info.info_objnum != 0;
    if (had_info) {
        if (!wr_claim_input_object(h, h->info.info_objnum)) return;
        // An existing Info object keeps the input's own number and generation, with no base added.
        h->info.cipher_objnum = h->info.info_objnum;
        h->info.cipher_gen = wr_input_gen(h, h->info.info_objnum);
        out_printf(h, "%ld %d obj ", h->info.cipher_objnum, h->info.cipher_gen);
    } else {
        // A new object gets the based number, which is stored as both info_objnum and the
        // trailer's info_ref.
        h->info.cipher_objnum = h->update.objnum_base + wr_begin_object(h, 0);
        h->info.cipher_gen = 0;
        h->info.info_objnum = h->update.info_ref = h->info.cipher_objnum;
    }
    // Defaults apply only when the input had no Info object and no entries were kept.
    put_body(h, !had_info && !h->info.input_kept);
}
