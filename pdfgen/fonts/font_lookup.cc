#include "pdfgen/fonts/font_lookup.h"

#include <charconv>
#include <cstring>
#include <vector>

#include "pdfgen/fonts/afm.h"
#include "pdfgen/fonts/cjk.h"
#include "pdfgen/fonts/font_table.h"
#include "pdfgen/fonts/hostfont.h"
#include "pdfgen/fonts/pfm.h"
#include "pdfgen/fonts/ttf.h"
#include "pdfgen/handle.h"
#include "pdfgen/output.h"
#include "pdfgen/pages.h"
#include "pdfgen/resources.h"
#include "pdfgen/scanner.h"
#include "pdfgen/writer.h"

namespace {

constexpr int FINDFONT_SCOPES = SCOPE_DOCUMENT | SCOPE_PAGE | SCOPE_PATTERN | SCOPE_TEMPLATE;

void report_missing(GenHandle* h, const char* what, const char* name) {
    if (!h->tolerate_encoding_errors) return;
    std::string message = std::string(what) + " not available: " + name;
    gen_error(h, GEN_ERR_STATE, message.c_str());
}

// The encoding slot named by `encoding`, or FONT_ENCODING_BUILTIN for
// "builtin"; false when no slot holds that name.
bool find_encoding_slot(GenHandle* h, const char* encoding, int* slot) {
    if (strcmp(encoding, "builtin") == 0) {
        *slot = FONT_ENCODING_BUILTIN;
        return true;
    }
    if (strcmp(encoding, "host") == 0) encoding = "winansi";
    for (int i = 0; i < FONT_ENCODING_SLOTS && h->font.encodings[i]; i++) {
        if (h->font.encodings[i]->name && strcmp(h->font.encodings[i]->name, encoding) == 0) {
            *slot = i;
            return true;
        }
    }
    return false;
}

// The slot of an encoding file that the configuration names for `encoding`,
// loaded into the next free slot; -1 when there is none or it cannot be read.
int load_configured_encoding(GenHandle* h, const char* encoding) {
    std::string path;
    if (!res_lookup(h, "Encoding", encoding, 1, &path)) {
        report_missing(h, "encoding", encoding);
        return -1;
    }
    int slot = res_load_encoding(h, path.c_str(), encoding);
    return slot < 0 ? -1 : slot;
}

// A record of that name in that encoding, or made when that name and that
// encoding were asked for: a font that serves a request with another encoding,
// or a font file that gives its font another name, is loaded once.
int find_loaded(GenHandle* h, const char* name, int encoding) {
    for (int i = 0; i < h->font.font_count; i++) {
        const FontRecord& r = h->font.fonts[i];
        bool same_encoding = r.encoding == encoding || r.asked_encoding == encoding;
        if (same_encoding && (r.name == name || r.asked_name == name)) return i;
    }
    return -1;
}

// A Multiple Master instance ("MyFont_MM_400_600") is looked up as its base
// font, the name cut right after "MM".
std::string work_name_of(const std::string& name) {
    size_t mm = name.find("MM_");
    return mm == std::string::npos ? name : name.substr(0, mm + 2);
}

// Fills the record from the first source that knows the font: the standard
// fonts; then the AFM and PFM files of the configuration as already read; the
// font installed in the system under that face name (unless no_host_fonts is
// set); the font-outline (TrueType or OpenType) files as already read; then
// the same files after reading the configuration. `outline` receives the
// font-outline file that filled it.
bool load_from_sources(GenHandle* h, FontRecord* record, const std::string& work_name, int encoding, int embed,
                       std::string* outline) {
    if (font_core_metrics(h, record, work_name.c_str(), encoding)) return true;
    const char* name = work_name.c_str();
    std::string path;
    for (int load_config = 0; load_config <= 1; load_config++) {
        if (res_lookup(h, "FontAFM", name, load_config, &path) &&
            afm_load_font(h, record, name, encoding, path.c_str()))
            return true;
        if (res_lookup(h, "FontPFM", name, load_config, &path) &&
            pfm_load_font(h, record, name, encoding, path.c_str()))
            return true;
        if (load_config == 0 && !h->font.no_host_fonts && ttf_load_font(h, record, name, encoding, nullptr, embed))
            return true;
        if (res_lookup(h, "FontOutline", name, load_config, &path) &&
            ttf_load_font(h, record, name, encoding, path.c_str(), embed)) {
            *outline = path;
            return true;
        }
    }
    return false;
}

// The font program to embed: a program held in memory, else the
// configuration's "FontOutline" file of the font; false when there is none.
bool find_program_file(GenHandle* h, FontRecord* record, const std::string& work_name) {
    if (record->font_type < FONT_TYPE1 || record->font_type > FONT_MMTYPE1) return false;
    if (!record->font_data.empty()) return true;
    return res_lookup(h, "FontOutline", work_name.c_str(), 1, &record->font_file);
}

int find_by_name(GenHandle* h, const char* name) {
    for (int i = 0; i < h->font.font_count; i++)
        if (h->font.fonts[i].name == name) return i;
    return -1;
}

// An embedded CJK font is written as a TrueType subset, which needs the
// font's glyf outlines: a font with CFF outlines cannot be embedded so.
bool can_embed_host_font(const FontRecord& r) {
    if (r.font_type < FONT_TYPE1 || r.font_type > FONT_MMTYPE1) return false;
    if (!r.is_cjk) return true;
    return r.font_type == FONT_TRUETYPE && r.host_tables && !r.host_tables->loca.empty();
}

// Room for "/F", the resource tag and an int.
constexpr size_t FONT_NAME_SIZE = 2 + sizeof(GenHandle::res_tag) + 12;

// "/F", the resource tag and the font's index: the font's name in resources.
char* font_name(GenHandle* h, int index, char* at) {
    *at++ = '/';
    *at++ = 'F';
    for (size_t k = 0; k + 1 < sizeof h->res_tag && h->res_tag[k]; k++) *at++ = h->res_tag[k];
    return std::to_chars(at, at + 12, index).ptr;
}

void append_font_name(GenHandle* h, int index, std::string& out) {
    char name[FONT_NAME_SIZE];
    out.append(name, size_t(font_name(h, index, name) - name));
}

// The entries of the used fonts that the dictionary opening at dict_pos does
// not name yet.
std::string missing_entries(GenHandle* h, const std::string& text, size_t dict_pos, const std::vector<int>& used) {
    std::string add;
    std::string name;
    for (int index : used) {
        name.clear();
        append_font_name(h, index, name);
        if (!sc_dict_find(text, dict_pos, name.c_str(), nullptr)) font_append_resource_entry(h, index, add);
    }
    return add;
}

// Inserts the missing entries before the close of the dictionary at dict_pos,
// which ends at `close` (SC_NPOS: not known yet).
bool merge_into_dict(GenHandle* h, std::string& text, size_t dict_pos, const std::vector<int>& used,
                     size_t close = SC_NPOS) {
    if (close == SC_NPOS) close = wr_find_closing(text, dict_pos);
    if (close == SC_NPOS) {
        gen_error(h, GEN_ERR_VALUE, "unbalanced /Font dictionary");
        return false;
    }
    std::string add = missing_entries(h, text, dict_pos, used);
    if (add.empty()) return false;
    text.insert(close - 2, add);
    return true;
}

// A /Font held in an input object: the object is merged once per update and
// rewritten by font_write_all, so pages sharing it do not each write it again.
void merge_into_object(GenHandle* h, const std::string& resources, int64_t objnum, const std::vector<int>& used) {
    WrMergedObject* merged = wr_merged_find(h->font.font_merged_objects, objnum);
    std::string text;
    if (merged) {
        text = merged->text;
    } else if (wr_dict_get_value(h, resources, &text, "/Font") != 1) {
        gen_error(h, GEN_ERR_IO, "cannot read the /Font object");
        return;
    }
    size_t dict = sc_dict_start(text);
    if (dict == SC_NPOS) {
        gen_error(h, GEN_ERR_VALUE, "the /Font object is not a dictionary");
        return;
    }
    if (!merge_into_dict(h, text, dict, used)) return;
    if (merged)
        merged->text = std::move(text);
    else
        wr_merged_keep(h->font.font_merged_objects, WrMergedObject{objnum, std::move(text)});
}

// Position of the resources dictionary: the text's first token, or the one
// after a leading "/Resources" key.
size_t resources_dict_start(const std::string& text) {
    ScTokenSpan t = sc_next_token(text, 0);
    if (sc_name_is(text, t, "/Resources")) t = sc_next_token(text, t.end);
    return t.kind == ScToken::DictOpen ? t.begin : SC_NPOS;
}

}  // namespace

int font_findfont(GenHandle* h, const char* name, const char* encoding, int embed) {
    if (!gen_check(h, FINDFONT_SCOPES)) return -1;
    if (!name || !*name || !encoding || !*encoding || (embed != 0 && embed != 1)) return -1;
    if (!h->font.fonts) return -1;
    int slot;
    if (!find_encoding_slot(h, encoding, &slot)) {
        // Not an encoding: a CMap of a CID font, which PDF 1.2 cannot use.
        int cid = cjk_find_or_add_font(h, name, encoding);
        if (cid >= 0) return h->compat == 12 ? -1 : cid;
        slot = load_configured_encoding(h, encoding);
        if (slot < 0) return -1;
    }
    int found = find_loaded(h, name, slot);
    if (found >= 0) return found;
    std::string work_name = work_name_of(name);
    bool multiple_master = work_name.size() != strlen(name);
    if (multiple_master && embed) return -1;
    if (h->font.font_count == h->font.font_capacity && !font_grow_table(h)) return -1;
    FontRecord* record = &h->font.fonts[h->font.font_count];
    std::string outline;
    if (!load_from_sources(h, record, work_name, slot, embed, &outline)) {
        font_free_record(h, record);
        report_missing(h, "font", name);
        return -1;
    }
    if (multiple_master) record->name = name;
    // A font that serves the request with another name or encoding is reused for it.
    record->asked_name = name;
    record->asked_encoding = slot;
    record->font_file = outline;
    if (embed && !find_program_file(h, record, work_name)) {
        font_free_record(h, record);
        return -1;
    }
    record->obj_num = wr_new_object(h);
    record->embed = embed;
    return h->font.font_count++;
}

int font_load_host_font(GenHandle* h, const char* face_name, int embed) {
    if (!gen_check(h, FINDFONT_SCOPES)) return -1;
    if (!face_name || !*face_name || (embed != 0 && embed != 1) || !h->font.fonts) return -1;
    int found = find_by_name(h, face_name);
    if (found >= 0) return found;
    std::string work_name = work_name_of(face_name);
    bool instance = work_name.size() != strlen(face_name);
    if (instance && embed) return -1;
    if (h->font.font_count == h->font.font_capacity && !font_grow_table(h)) return -1;
    FontRecord* record = &h->font.fonts[h->font.font_count];
    if (!hostfont_load_font(h, record, work_name.c_str(), embed)) {
        font_free_record(h, record);
        report_missing(h, "font", face_name);
        return -1;
    }
    if (instance) record->name = hostfont_strdup(face_name);
    record->font_file.clear();
    if (embed) {
        if (!can_embed_host_font(*record)) {
            font_free_record(h, record);
            return -1;
        }
        record->glyph_set = hostfont_new_bitset(65535);
    }
    record->obj_num = wr_new_object(h);
    record->embed = embed;
    record->glyph_pairs.reserve(1024);
    return h->font.font_count++;
}

void font_escape_name(const void* bytes, size_t length, std::string& out) { out += out_escape_name(bytes, length); }

std::string font_resource_name(GenHandle* h, int index) {
    std::string name;
    append_font_name(h, index, name);
    return name;
}

void font_write_page_resources(GenHandle* h) {
    std::vector<int> used = font_take_page_fonts(h);
    if (used.empty()) return;
    out_puts(h, "/Font");
    out_puts(h, " <<");
    std::string entries;
    for (int index : used) font_append_resource_entry(h, index, entries);
    out_write(h, entries.data(), entries.size());
    out_puts(h, ">> ");
}

bool font_merge_inline_dict(GenHandle* h, std::string& dict) {
    std::vector<int> used = font_take_page_fonts(h);
    if (used.empty()) return false;
    size_t start = sc_dict_start(dict);
    if (start == SC_NPOS) start = wr_skip_space(dict, 0);
    if (sc_next_token(dict, start).kind != ScToken::DictOpen) return false;
    return merge_into_dict(h, dict, start, used);
}

void font_merge_page_resources(GenHandle* h, std::string& resources) {
    std::vector<int> used = font_take_page_fonts(h);
    if (used.empty()) return;
    size_t dict = resources_dict_start(resources);
    if (dict == SC_NPOS) {
        if (sc_next_token(resources, 0).kind == ScToken::End)
            resources = "<<" + font_new_resources_key(h, used) + ">>";
        else
            gen_error(h, GEN_ERR_VALUE, "resources are not a dictionary");
        return;
    }
    ScDictEntry e;
    if (!sc_dict_find(resources, dict, "/Font", &e)) {
        resources.insert(dict + 2, font_new_resources_key(h, used));
        return;
    }
    int64_t objnum;
    int gen;
    ScTokenSpan value = sc_next_token(resources, e.value_begin);
    if (value.kind == ScToken::DictOpen) {
        merge_into_dict(h, resources, value.begin, used, e.value_end);
    } else if (sc_parse_ref(resources, e.value_begin, &objnum, &gen)) {
        merge_into_object(h, resources, objnum, used);
    } else {
        // Anything else (null, say) names no font: the page's fonts replace it.
        resources.replace(e.key_begin, e.value_end - e.key_begin, font_new_resources_key(h, used));
    }
}

std::vector<int> font_take_page_fonts(GenHandle* h) {
    std::vector<int> used;
    for (int i = 0; i < h->font.font_count; i++) {
        if (h->font.fonts[i].used_on_page != 1) continue;
        h->font.fonts[i].used_on_page = 0;
        used.push_back(i);
    }
    return used;
}

void font_append_resource_entry(GenHandle* h, int index, std::string& out) {
    char entry[FONT_NAME_SIZE + 30];
    char* end = font_name(h, index, entry);
    *end++ = ' ';
    end = std::to_chars(end, end + 21, h->update.objnum_base + h->font.fonts[index].obj_num).ptr;
    memcpy(end, " 0 R ", 5);
    out.append(entry, size_t(end + 5 - entry));
}

std::string font_new_resources_key(GenHandle* h, const std::vector<int>& fonts) {
    std::string key = "/Font << ";
    for (int index : fonts) font_append_resource_entry(h, index, key);
    key += " >> ";
    return key;
}
