#include "pdfgen/append.h"

#include <algorithm>
#include <cctype>
#include <string>
#include <vector>

#include "pdfgen/color.h"
#include "pdfgen/fonts/font_writer.h"
#include "pdfgen/handle.h"
#include "pdfgen/info.h"
#include "pdfgen/output.h"
#include "pdfgen/scanner.h"
#include "pdfgen/security.h"
#include "pdfgen/update.h"
#include "pdfgen/writer.h"

namespace {

const char* const OPEN_FITS[] = {nullptr, "/OpenAction[%ld %d R /Fit] ", "/OpenAction[%ld %d R /FitH] ",
                                 "/OpenAction[%ld %d R /FitV 0] ", "/OpenAction[%ld %d R /FitB] "};

// Page modes this end writes; 5 and 6 only remove the input's entry.
const char* const PAGE_MODES[] = {nullptr, "/PageMode /UseNone ", "/PageMode /UseOutlines ", "/PageMode /UseThumbs ",
                                  "/PageMode /FullScreen "};

// The pages of the input that can be named: those whose objects were read,
// and no more than its root counts.
int input_pages(const GenHandle* h) {
    int64_t read = int64_t(h->update.in_page_objnums.size());
    return int(std::min<int64_t>(h->update.in_page_count < 0 ? 0 : h->update.in_page_count, read));
}

// --- Dictionary edits, token-aware: entries are found at the dictionary's own
// level and replaced whole, so no other entry is cut into. ---

// Replaces the entry key (key and value) by entry, or, when the dictionary has
// none, puts entry right before its closing ">>". An empty entry only removes.
void replace_entry(std::string& text, size_t dict, const char* key, const std::string& entry) {
    ScDictEntry e;
    if (sc_dict_find(text, dict, key, &e)) {
        text.replace(e.key_begin, e.value_end - e.key_begin, entry);
        return;
    }
    if (entry.empty()) return;
    size_t close = wr_find_closing(text, dict);
    if (close != SC_NPOS) text.insert(close - 2, entry);
}

// Sets the value of key, or adds the entry right after the dictionary's "<<".
void set_value(std::string& text, size_t dict, const char* key, const std::string& value) {
    ScDictEntry e;
    if (sc_dict_find(text, dict, key, &e)) {
        text.replace(e.value_begin, e.value_end - e.value_begin, value);
        return;
    }
    text.insert(sc_next_token(text, dict).end, std::string(key) + " " + value + " ");
}

// Clamps open_page to the pages of the whole document; false when there is no
// page at all.
bool clamp_open_page(GenHandle* h) {
    int total = input_pages(h) + h->tables.page_count;
    if (h->catalog.open_page > total) h->catalog.open_page = total;
    if (h->catalog.open_page < 1) h->catalog.open_page = 1;
    return total > 0;
}

std::string open_action_entry(GenHandle* h) {
    if (!clamp_open_page(h)) return std::string();
    int fit =
        h->catalog.open_fit >= 1 && h->catalog.open_fit <= 4 ? h->catalog.open_fit : (h->catalog.open_page > 1 ? 1 : 0);
    if (fit == 0) return std::string();
    int in_pages = input_pages(h);
    int64_t page;
    int gen = 0;
    if (h->catalog.open_page <= in_pages) {
        page = h->update.in_page_objnums[size_t(h->catalog.open_page - 1)];
        gen = wr_input_gen(h, page);
    } else {
        page = h->update.objnum_base + h->tables.page_objnums[size_t(h->catalog.open_page - in_pages)];
    }
    return out_format(h, OPEN_FITS[fit], page, gen);
}

std::string page_mode_entry(GenHandle* h) {
    return h->catalog.page_mode >= 1 && h->catalog.page_mode <= 4 ? PAGE_MODES[h->catalog.page_mode] : std::string();
}

bool catalog_changes(const GenHandle* h) {
    return h->catalog.viewer_prefs != 0 || h->catalog.page_mode != 0 || h->catalog.open_fit != 0 ||
           h->catalog.open_page > 1;
}

// The position of the "<<" of an object text whose dictionary is complete;
// otherwise the input cannot take the new pages and the document is not
// written whole.
size_t whole_dict(GenHandle* h, const std::string& text) {
    size_t dict = sc_dict_start(text);
    if (dict != SC_NPOS && wr_find_closing(text, dict) != SC_NPOS) return dict;
    gen_error(h, GEN_ERR_VALUE, "object is not a complete dictionary");
    gen_io_failed(h);
    return SC_NPOS;
}

std::string edited_catalog(GenHandle* h) {
    std::string text = h->update.catalog_text;
    size_t dict = whole_dict(h, text);
    if (dict == SC_NPOS) return text;
    if (h->catalog.open_fit != 0 || h->catalog.open_page > 1)
        replace_entry(text, dict, "/OpenAction", open_action_entry(h));
    if (h->catalog.viewer_prefs != 0) replace_entry(text, dict, "/ViewerPreferences", wr_viewer_prefs_entry(h));
    if (h->catalog.page_mode != 0) replace_entry(text, dict, "/PageMode", page_mode_entry(h));
    return text;
}

// The array that an object text "n g obj [ ... ] endobj" holds, or empty.
std::string object_array(const std::string& object) {
    size_t pos = 0;
    for (int i = 0; i < 3; i++) pos = sc_next_token(object, pos).end;
    ScTokenSpan v = sc_next_token(object, pos);
    if (v.kind != ScToken::ArrayOpen) return std::string();
    size_t close = wr_find_closing(object, v.begin);
    return close == SC_NPOS ? std::string() : object.substr(v.begin, close - v.begin);
}

// The subtree becomes the last kid of the root's /Kids array. An array held in
// an object of its own is taken into the root with the kid added; the input's
// object stays as it was.
void add_kid(GenHandle* h, std::string& text, size_t dict, int64_t subtree) {
    std::string kid = out_format(h, " %ld 0 R ", h->update.objnum_base + subtree);
    ScDictEntry e;
    if (!sc_dict_find(text, dict, "/Kids", &e)) {
        set_value(text, dict, "/Kids", "[" + kid + "]");
        return;
    }
    int64_t num;
    if (sc_next_token(text, e.value_begin).kind == ScToken::ArrayOpen) {
        text.insert(e.value_end - 1, kid);
        return;
    }
    if (sc_parse_ref(text, e.value_begin, &num, nullptr)) {
        std::string object;
        std::string array = sc_read_object(h, num, &object) ? object_array(object) : std::string();
        if (array.empty()) {
            // The input's pages cannot be kept together with the new ones.
            gen_error(h, GEN_ERR_IO, "page-tree kids cannot be read");
            gen_io_failed(h);
            return;
        }
        array.insert(array.size() - 1, kid);
        text.replace(e.value_begin, e.value_end - e.value_begin, array);
        return;
    }
    text.replace(e.value_begin, e.value_end - e.value_begin, "[" + kid + "]");
}

std::string edited_root(GenHandle* h, int64_t subtree) {
    std::string text = h->update.pages_root_text;
    size_t dict = whole_dict(h, text);
    if (dict == SC_NPOS) return text;
    char count[WR_LTOA_SIZE];
    set_value(text, dict, "/Count", wr_ltoa(long(h->update.in_page_count) + h->tables.page_count, count, 10));
    if (subtree > 0) add_kid(h, text, dict, subtree);
    return text;
}

// A name's bytes with its "#xx" escapes resolved.
std::string unescaped_name(const std::string& name) {
    std::string out;
    for (size_t i = 0; i < name.size(); i++) {
        if (name[i] == '#' && i + 2 < name.size() && isxdigit(static_cast<unsigned char>(name[i + 1])) &&
            isxdigit(static_cast<unsigned char>(name[i + 2]))) {
            out.push_back(char(std::stoi(name.substr(i + 1, 2), nullptr, 16)));
            i += 2;
        } else {
            out.push_back(name[i]);
        }
    }
    return out;
}

// A value's text with every string in it, at any depth, written as hex of its
// bytes encrypted for object `owner` (generation 0).
std::string encrypted_strings(GenHandle* h, const std::string& text, size_t begin, size_t end, int64_t owner) {
    std::string out;
    size_t pos = begin;
    for (ScTokenSpan t = sc_next_token(text, pos); t.kind != ScToken::End && t.end <= end;
         t = sc_next_token(text, pos)) {
        out.append(text, pos, t.begin - pos);
        if (t.kind == ScToken::String || t.kind == ScToken::HexString) {
            std::string bytes = sc_string_bytes(text, t);
            std::string sealed = sec_encrypt_string(h, bytes.data(), bytes.size(), owner, 0);
            out += "<" + out_hex(sealed.data(), sealed.size()) + ">";
        } else {
            out.append(text, t.begin, t.end - t.begin);
        }
        pos = t.end;
    }
    out.append(text, pos, end - pos);
    return out;
}

// The entries of the Info dictionary that opens at `dict`. Values stay as the
// input wrote them, unless `owner` names the new object they move into: then
// strings are taken as their bytes, which that object writes (and encrypts)
// anew, and in an encrypted document the strings nested in other values are
// encrypted for it here.
std::vector<InfoInputEntry> info_entries(GenHandle* h, const std::string& text, size_t dict, int64_t owner) {
    std::vector<InfoInputEntry> entries;
    size_t pos = sc_next_token(text, dict).end;
    for (;;) {
        ScTokenSpan k = sc_next_token(text, pos);
        if (k.kind != ScToken::Name) break;
        size_t end = sc_skip_value(text, k.end);
        if (end == SC_NPOS) break;
        ScTokenSpan value = sc_next_token(text, k.end);
        std::string key = unescaped_name(text.substr(k.begin + 1, k.end - k.begin - 1));
        bool is_string = owner != 0 && (value.kind == ScToken::String || value.kind == ScToken::HexString);
        std::string kept;
        if (is_string)
            kept = sc_string_bytes(text, value);
        else if (owner != 0 && h->security.crypt_mode != CRYPT_NONE)
            kept = encrypted_strings(h, text, value.begin, end, owner);
        else
            kept = text.substr(value.begin, end - value.begin);
        entries.push_back(InfoInputEntry{key, is_string, kept});
        pos = end;
    }
    return entries;
}

// The input's Info entries. An Info object keeps its number and generation,
// so strings encrypted for it stay valid as written. An Info dictionary held
// in the trailer itself moves into the new Info object (the next number
// taken): trailer strings are never encrypted, so they are written anew,
// encrypted for that object.
void keep_input_info(GenHandle* h) {
    if (h->info.input_kept) return;
    if (h->update.info_ref == 0 && !h->update.trailer_info_text.empty()) {
        size_t dict = sc_dict_start(h->update.trailer_info_text);
        int64_t owner = h->update.objnum_base + h->tables.obj_last + 1;
        if (dict != SC_NPOS) info_keep_input(h, info_entries(h, h->update.trailer_info_text, dict, owner));
        return;
    }
    if (h->update.info_ref <= 0 || h->update.info_ref > h->update.objnum_base) return;
    std::string object;
    if (!sc_read_object(h, h->update.info_ref, &object)) return;
    size_t dict = sc_dict_start(object);
    if (dict == SC_NPOS) return;
    info_keep_input(h, info_entries(h, object, dict, 0));
}

void write_xref(GenHandle* h, int64_t x_cat, int64_t x_info, int64_t x_root) {
    wr_begin_update_xref(h);
    if (x_cat != 0) wr_write_input_subsection(h, h->update.root_objnum, x_cat);
    wr_write_input_subsection(h, h->update.pages_root_objnum, x_root);
    // An Info object this end created is listed once, among the new objects.
    if (h->update.info_ref <= h->update.objnum_base) wr_write_input_subsection(h, h->update.info_ref, x_info);
    if (h->tables.obj_last > 0) wr_write_new_subsection(h);
}

void write_trailer(GenHandle* h, int64_t x_xref) {
    wr_begin_update_trailer(h);
    if (h->security.crypt_mode != 0 && h->security.encrypt_objnum != 0) {
        out_printf(h, "/Encrypt %ld %d R", h->security.encrypt_objnum, wr_input_gen(h, h->security.encrypt_objnum));
    } else if (h->security.crypt_mode != 0 && !h->security.encrypt_text.empty()) {
        // A dictionary held in the input's trailer is repeated as it stands.
        out_puts(h, "/Encrypt ");
        out_write(h, h->security.encrypt_text.data(), h->security.encrypt_text.size());
        out_putc(h, ' ');
    }
    // An input without /ID gets none, since an encrypted input's key was made
    // without one.
    wr_write_input_ids(h, "/ID[");
    out_puts(h, ">> ");
    wr_end_update_file(h, x_xref);
}

}  // namespace

// The input's root keeps its generation.
int64_t wr_write_append_subtree(GenHandle* h, int64_t parent, const int64_t* leaves, const int64_t* pages,
                                int64_t count) {
    return wr_write_page_subtree(h, parent, wr_input_gen(h, parent), leaves, pages, count);
}

void wr_finish_append(GenHandle* h) {
    if (!gen_valid(h)) return;
    font_write_all(h);
    color_write_spaces(h);
    int64_t subtree = 0;
    if (h->tables.page_count > 0) {
        // One leaf per ten pages; a page that never ended took none.
        while (int64_t(h->tables.tree_leaves.size()) * 10 < h->tables.page_count)
            h->tables.tree_leaves.push_back(wr_new_object(h));
        subtree = wr_write_append_subtree(h, h->update.pages_root_objnum, h->tables.tree_leaves.data(),
                                          h->tables.page_objnums.data() + 1, h->tables.page_count);
    }
    int64_t x_cat = 0;
    if (catalog_changes(h) && wr_claim_input_object(h, h->update.root_objnum)) {
        std::string catalog = edited_catalog(h);
        x_cat = out_tell(h);
        out_write(h, catalog.data(), catalog.size());
        out_putc(h, ' ');
    }
    keep_input_info(h);
    int64_t x_info = out_tell(h);
    info_write_dict_update(h);
    std::string root = edited_root(h, subtree);
    int64_t x_root = out_tell(h);
    if (wr_claim_input_object(h, h->update.pages_root_objnum)) {
        out_write(h, root.data(), root.size());
        out_putc(h, ' ');
    }
    wr_write_deferred(h);
    out_putc(h, '\r');
    int64_t x_xref = out_tell(h);
    write_xref(h, x_cat, x_info, x_root);
    write_trailer(h, x_xref);
}
