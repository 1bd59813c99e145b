/*
 * Builds the tail that an incremental update appends to an input PDF. Tables indexed by input
 * object number (in_offsets, in_gens, in_rewritten) record where input objects sit and which of
 * them the update writes anew. The list rewritten keeps the order in which numbers were marked.
 * wr_open_update attaches the file and points output at the input's end. Objects are then written
 * and registered, and wr_finish_update writes the shared dictionaries, the cross-reference section
 * and the trailer. Numbers this handle assigns are written plus objnum_base, so they follow the
 * input's numbers.
 */
#include "pdfgen/update.h"

#include <algorithm>

#include "pdfgen/handle.h"
#include "pdfgen/image.h"
#include "pdfgen/output.h"
#include "pdfgen/pages.h"
#include "pdfgen/resdict.h"
#include "pdfgen/scanner.h"
#include "pdfgen/writer.h"

// Indexed by decimal digit 0 through 9; the eleventh char is the terminating NUL.
const char WR_LENGTH_TAG_LETTERS[11] = "hkmpqrtvwx";

namespace {

// States of an input object in in_rewritten: listed among the objects the
// update writes anew, and written by this update.
constexpr uint8_t WR_LISTED = 1;
// The two states are separate bits: a number can be listed (kind 2) without its body being
// written, and each bit guards its own duplicate.
constexpr uint8_t WR_WRITTEN = 2;

// The table of a large update goes out in pieces of this many entries as it
// is written, not held whole.
constexpr int64_t kXrefEntriesHeld = 4096;

// The tables take every object of the input at once: a large input's
// tables then hold a slot per object, not up to twice as many, and are
// never copied while they grow.
void grow_input_tables(GenHandle* h, int64_t objnum) {
    if (size_t(objnum) < h->update.in_offsets.size()) return;
    size_t size = size_t(objnum) + 1;
    // A number within the input reserves the whole input range at once, and a number past it at
    // least doubles the tables. Example: with base 500, objnum 7 on empty tables gives 501 slots.
    if (objnum <= h->update.objnum_base)
        size = size_t(h->update.objnum_base) + 1;
    else
        size = std::max(size, h->update.in_offsets.size() * 2);
    // New slots read as unknown offset -1, generation -1 (which wr_input_gen reports as 0), and
    // state 0.
    h->update.in_offsets.resize(size, -1);
    h->update.in_gens.resize(size, -1);
    h->update.in_rewritten.resize(size, 0);
}

}  // namespace

// Object 0 heads the free list. Input objects then follow as one-entry subsections, since their
// numbers are scattered.
void wr_begin_update_xref(GenHandle* h) {
    out_puts(h, "xref\r");
    out_printf(h, "0 %ld\r", 1L);
    out_puts(h, "0000000000 65535 f\r\r");
}

// Object 12 at offset 3456 with generation 2 gives "12 1" and then "0000003456 00002 n".
void wr_write_input_subsection(GenHandle* h, int64_t objnum, int64_t offset) {
    out_printf(h, "%ld %ld\r", objnum, 1L);
    wr_write_xref_entry(h, offset, wr_input_gen(h, objnum));
}

// The update's own objects are contiguous from objnum_base + 1, so one subsection covers them.
// Entries always carry generation 0, and an own object with offset -1 comes out as a free entry.
void wr_write_new_subsection(GenHandle* h) {
    out_printf(h, "%ld %ld\r", h->update.objnum_base + 1, h->tables.obj_last);
    for (int64_t i = 1; i <= h->tables.obj_last; i++) {
        if (i % kXrefEntriesHeld == 0) out_flush(h);
        wr_write_xref_entry(h, h->tables.obj_offsets[size_t(i)], 0);
    }
}

// /Size counts input and new numbers together: base 120 with 15 new objects gives /Size 136. The
// dictionary is left open for further keys.
void wr_begin_update_trailer(GenHandle* h) {
    out_puts(h, "trailer");
    out_puts(h, " <<");
    out_printf(h, "/Size %ld ", h->update.objnum_base + h->tables.obj_last + 1);
    if (h->update.info_ref != 0)
        out_printf(h, "/Info %ld %d R ", h->update.info_ref, wr_input_gen(h, h->update.info_ref));
    if (h->update.root_objnum != 0)
        out_printf(h, "/Root %ld %d R ", h->update.root_objnum, wr_input_gen(h, h->update.root_objnum));
    if (h->update.prev_xref != 0) out_printf(h, "/Prev %ld ", h->update.prev_xref);
}

void wr_write_input_ids(GenHandle* h, const char* key) {
    if (!h->security.file_id_set) return;
    std::string a = out_hex(h->security.file_id_raw[0].data(), h->security.file_id_raw[0].size());
    std::string b = out_hex(h->security.file_id_raw[1].data(), h->security.file_id_raw[1].size());
    out_printf(h, "%s<%s><%s>] ", key, a.c_str(), b.c_str());
}

// xref is the offset taken before the section was written, in the update's frame.
void wr_end_update_file(GenHandle* h, int64_t xref) {
    out_printf(h, "\rstartxref\r\r%ld\r", xref);
    out_puts(h, "%%EOF\r\n");
}

// A generation never recorded (-1) and an out-of-range number both read as 0.
int wr_input_gen(const GenHandle* h, int64_t objnum) {
    if (objnum <= 0 || size_t(objnum) >= h->update.in_gens.size()) return 0;
    int gen = h->update.in_gens[size_t(objnum)];
    return gen > 0 ? gen : 0;
}

// Positive numbers are kept unique in rewritten through the WR_LISTED bit. Zero and negative
// numbers, which have no table slot, are kept unique by a linear search. The result is 1 either
// way.
int wr_mark_rewritten(GenHandle* h, int64_t objnum) {
    if (objnum > 0) {
        grow_input_tables(h, objnum);
        if (h->update.in_rewritten[size_t(objnum)] & WR_LISTED) return 1;
        h->update.in_rewritten[size_t(objnum)] |= WR_LISTED;
    } else if (std::find(h->update.rewritten.begin(), h->update.rewritten.end(), objnum) != h->update.rewritten.end()) {
        return 1;
    }
    h->update.rewritten.push_back(objnum);
    return 1;
}

// Numbers outside 1..objnum_base are the update's own and are granted untracked. The first claim
// sets WR_WRITTEN, so any second claim of the same input object faults the handle.
bool wr_claim_input_object(GenHandle* h, int64_t objnum) {
    if (!gen_valid(h)) return false;
    if (objnum <= 0 || objnum > h->update.objnum_base) return true;
    grow_input_tables(h, objnum);
    uint8_t& state = h->update.in_rewritten[size_t(objnum)];
    if (state & WR_WRITTEN) {
        gen_fault(h, out_format(h, "object %ld would be written twice in one update", objnum));
        return false;
    }
    state |= WR_WRITTEN;
    return true;
}

bool wr_input_object_written(const GenHandle* h, int64_t objnum) {
    return gen_valid(h) && objnum > 0 && size_t(objnum) < h->update.in_rewritten.size() &&
           (h->update.in_rewritten[size_t(objnum)] & WR_WRITTEN);
}

// kind 1 claims before touching the tables, so a refused claim records nothing. kind 0 keeps only
// the first offset (while the slot still holds -1) and returns 0 without listing the number. gen
// is stored only when it is positive. kind 2 only lists the number.
int wr_register_object(GenHandle* h, int64_t objnum, int64_t offset, int gen, int kind) {
    if (objnum <= 0) return 0;
    if (kind == 1 && !wr_claim_input_object(h, objnum)) return 0;
    grow_input_tables(h, objnum);
    size_t n = size_t(objnum);
    if (kind == 0) {
        if (h->update.in_offsets[n] == -1) {
            h->update.in_offsets[n] = offset;
            if (gen > 0) h->update.in_gens[n] = gen;
        }
        return 0;
    }
    if (kind == 1) {
        h->update.in_offsets[n] = offset;
        if (gen > 0) h->update.in_gens[n] = gen;
    }
    return wr_mark_rewritten(h, objnum);
}

// Each decimal digit maps to a letter through WR_LENGTH_TAG_LETTERS: 305 gives "(phr)".
std::string wr_format_length_tag(int64_t value) {
    if (value < 1) return std::string();
    char digits[WR_LTOA_SIZE];
    std::string tag = "(";
    for (const char* d = wr_ltoa(long(value), digits, 10); *d; d++) tag.push_back(WR_LENGTH_TAG_LETTERS[*d - '0']);
    tag.push_back(')');
    return tag;
}

// The catalog is written once per update; a later call stops at the refused claim. An existing
// /Pages value is replaced from the end of its key through the spaces after the old value. Without
// the key, /Pages goes right after "<<". Text with no dictionary is written unchanged.
void wr_rewrite_catalog(GenHandle* h, int64_t pages_root) {
    if (!wr_claim_input_object(h, h->update.root_objnum)) return;
    std::string text = h->update.catalog_text;
    std::string value = out_format(h, " %ld 0 R ", pages_root);
    size_t dict = sc_dict_start(text);
    ScDictEntry e;
    if (dict != SC_NPOS && sc_dict_find(text, dict, "/Pages", &e)) {
        size_t rest = wr_skip_space(text, e.value_end);
        text.replace(e.key_end, rest - e.key_end, value);
    } else if (dict != SC_NPOS) {
        text.insert(dict + 2, "/Pages" + value);
    }
    out_write(h, text.data(), text.size());
}

// Entries go out in this order: Info (only when it is an input object), Root, then each listed
// number in listing order, skipping Info and Root when their entries were already written, then
// the new objects.
void wr_write_update_xref(GenHandle* h, int64_t info_offset, int64_t root_offset) {
    wr_begin_update_xref(h);
    // An Info object the update created is listed once, among its new objects.
    bool info_is_input = h->update.info_ref > 0 && h->update.info_ref <= h->update.objnum_base;
    if (info_offset != 0 && info_is_input) wr_write_input_subsection(h, h->update.info_ref, info_offset);
    if (root_offset != 0) wr_write_input_subsection(h, h->update.root_objnum, root_offset);
    int64_t listed = 0;
    for (int64_t n : h->update.rewritten) {
        if (++listed % kXrefEntriesHeld == 0) out_flush(h);
        if (n == h->update.info_ref && info_offset != 0) continue;
        if (n == h->update.root_objnum && root_offset != 0) continue;
        // A number marked without a recorded offset keeps the input's object:
        // a free entry would delete it.
        int64_t offset = n > 0 && size_t(n) < h->update.in_offsets.size() ? h->update.in_offsets[size_t(n)] : -1;
        if (offset > 0) wr_write_input_subsection(h, n, offset);
    }
    wr_write_new_subsection(h);
    wr_begin_update_trailer(h);
    // An input's /Encrypt object keeps its generation; otherwise a direct dictionary text is
    // copied in.
    if (h->security.encrypt_objnum != 0) {
        out_printf(h, "/Encrypt %ld %d R ", h->security.encrypt_objnum, wr_input_gen(h, h->security.encrypt_objnum));
    } else if (!h->security.encrypt_text.empty()) {
        out_puts(h, "/Encrypt ");
        out_write(h, h->security.encrypt_text.data(), h->security.encrypt_text.size());
        out_putc(h, ' ');
    }
    out_write(h, h->trailer_extra.data(), h->trailer_extra.size());
    wr_write_input_ids(h, "/ID [");
    // The time-mark key: the front end replaces the word Lambkin, which stays
    // within the file's last 100 bytes, by the time the file was stamped.
    std::string tag = wr_format_length_tag(h->update.input_length);
    out_printf(h, "/Lambkin %s ", tag.empty() ? "()" : tag.c_str());
    out_puts(h, ">> ");
}

// The shared dictionaries are objects listed in the section, so they must be written before the
// offset is taken. The line end comes first, so the section begins at the measured offset.
void wr_finish_update(GenHandle* h, int64_t info_offset, int64_t root_offset) {
    image_write_xobject_dicts(h);
    resdict_write_merged(h);
    wr_write_procset_objects(h);
    out_putc(h, '\r');
    int64_t xref = out_tell(h);
    wr_write_update_xref(h, info_offset, root_offset);
    wr_end_update_file(h, xref);
}

// Setting flushed to input_length makes the first write land at the input's end. origin moves
// offsets into the input's frame; a header offset outside the input falls back to 0.
void wr_open_update(GenHandle* h, FILE* file, const char* name, int64_t input_length, int64_t header_offset) {
    wr_use_file(h, file, name);
    h->update.input_length = input_length;
    h->out->flushed = input_length;
    h->out->origin = header_offset >= 0 && header_offset < input_length ? header_offset : 0;
    h->end_mode = 3;
    // The stamps of many pages draw the same content.
    h->update.share_streams = true;
    h->update.objects_on_lines = true;
}

// Nothing written means out_tell plus origin still equals the input length. A handle without
// output counts as empty.
bool wr_update_is_empty(GenHandle* h) { return !h->out || out_tell(h) + h->out->origin == h->update.input_length; }
