#include "pdfgen/resdict.h"

#include "pdfgen/handle.h"
#include "pdfgen/output.h"
#include "pdfgen/pages.h"
#include "pdfgen/scanner.h"

namespace {

bool any_used(GenHandle* h, const ResdictCategory& c) {
    for (size_t i = 0; i < c.count(h); i++)
        if (*c.entry(h, i).used) return true;
    return false;
}

std::string resource_name(GenHandle* h, const ResdictCategory& c, size_t index) {
    return out_format(h, "%s%s%d", c.prefix, h->res_tag, int(index));
}

std::string resource_entry(GenHandle* h, const ResdictCategory& c, size_t index) {
    return resource_name(h, c, index) + out_format(h, " %ld 0 R ", h->update.objnum_base + c.entry(h, index).objnum);
}

// The entries the page uses, their flags cleared; with a dictionary (the
// position of its "<<" in dict_text), only those it does not name yet.
std::string take_used_entries(GenHandle* h, const ResdictCategory& c, const std::string& dict_text = "",
                              size_t dict = SC_NPOS) {
    std::string text;
    for (size_t i = 0; i < c.count(h); i++) {
        ResdictEntry e = c.entry(h, i);
        if (!*e.used) continue;
        *e.used = false;
        if (dict != SC_NPOS && sc_dict_find(dict_text, dict, resource_name(h, c, i).c_str(), nullptr)) continue;
        text += resource_entry(h, c, i);
    }
    return text;
}

void report(GenHandle* h, int code, const ResdictCategory& c, const char* problem) {
    gen_error(h, code, (std::string(c.what) + problem).c_str());
}

// A merge that fails still settles the page's entries: left marked, they
// would be listed by the next page.
void clear_used(GenHandle* h, const ResdictCategory& c) {
    for (size_t i = 0; i < c.count(h); i++) *c.entry(h, i).used = false;
}

// A dictionary held in input object objnum: merged into the copy this update
// keeps of it, read from the input the first time, so that pages sharing it
// do not each write it again.
void merge_referenced_dict(GenHandle* h, const ResdictCategory& c, const std::string& resources, int64_t objnum) {
    if (WrMergedObject* kept = wr_merged_find(h->update.resdict_objects, objnum)) {
        resdict_merge_dict(h, c, kept->text);
        return;
    }
    WrMergedObject fresh;
    fresh.objnum = objnum;
    if (wr_dict_get_value(h, resources, &fresh.text, c.key) != 1) {
        clear_used(h, c);
        report(h, GEN_ERR_IO, c, " dictionary cannot be read");
        return;
    }
    if (resdict_merge_dict(h, c, fresh.text)) wr_merged_keep(h->update.resdict_objects, std::move(fresh));
}

}  // namespace

int resdict_write_page_resources(GenHandle* h, const ResdictCategory& c) {
    if (!gen_valid(h) || !any_used(h, c)) return 0;
    int listed = 0;
    out_puts(h, c.key);
    out_puts(h, " <<");
    for (size_t i = 0; i < c.count(h); i++) {
        ResdictEntry e = c.entry(h, i);
        if (!*e.used) continue;
        *e.used = false;
        std::string entry = resource_entry(h, c, i);
        out_write(h, entry.data(), entry.size());
        listed++;
    }
    out_puts(h, ">> ");
    return listed;
}

void resdict_merge_page_resources(GenHandle* h, const ResdictCategory& c, std::string& resources) {
    if (!gen_valid(h) || !any_used(h, c)) return;
    size_t dict = wr_skip_space(resources, 0);
    ScTokenSpan open = sc_next_token(resources, dict);
    if (open.kind != ScToken::DictOpen) {
        gen_error(h, GEN_ERR_VALUE, "resources are not a dictionary");
        return;
    }
    ScDictEntry e;
    if (!sc_dict_find(resources, dict, c.key, &e)) {
        resources.insert(open.end, std::string(c.key) + " << " + take_used_entries(h, c) + " >> ");
        return;
    }
    int64_t objnum;
    if (sc_next_token(resources, e.value_begin).kind == ScToken::DictOpen) {
        resources.insert(e.value_end - 2, take_used_entries(h, c, resources, e.value_begin));
    } else if (sc_parse_ref(resources, e.value_begin, &objnum, nullptr)) {
        merge_referenced_dict(h, c, resources, objnum);
    } else {
        // A value that is no dictionary names no resource: the page's own take its place.
        resources.replace(e.value_begin, e.value_end - e.value_begin, "<< " + take_used_entries(h, c) + ">>");
    }
}

bool resdict_merge_dict(GenHandle* h, const ResdictCategory& c, std::string& dict_text) {
    if (!gen_valid(h)) return false;
    size_t dict = sc_dict_start(dict_text);
    size_t close = dict == SC_NPOS ? SC_NPOS : wr_find_closing(dict_text, dict);
    if (close == SC_NPOS) {
        clear_used(h, c);
        report(h, GEN_ERR_VALUE, c, " resources are not a dictionary");
        return false;
    }
    std::string add;
    for (size_t i = 0; i < c.count(h); i++) {
        ResdictEntry e = c.entry(h, i);
        *e.used = false;
        if (e.objnum < 0) continue;
        if (!sc_dict_find(dict_text, dict, resource_name(h, c, i).c_str(), nullptr)) add += resource_entry(h, c, i);
    }
    dict_text.insert(close - 2, add);
    return true;
}

void resdict_write_merged(GenHandle* h) {
    if (!gen_valid(h)) return;
    for (const WrMergedObject& m : h->update.resdict_objects.list) wr_rewrite_input_object(h, m.objnum, m.text);
    wr_merged_clear(h->update.resdict_objects);
}
