#include "pdfgen/pages.h"

#include <algorithm>
#include <charconv>
#include <climits>
#include <cmath>
#include <cstring>

#include "pdfgen/annots.h"
#include "pdfgen/fonts/font_lookup.h"
#include "pdfgen/color.h"
#include "pdfgen/gstate.h"
#include "pdfgen/handle.h"
#include "pdfgen/image.h"
#include "pdfgen/output.h"
#include "pdfgen/pattern.h"
#include "pdfgen/scanner.h"
#include "pdfgen/security.h"
#include "pdfgen/text.h"
#include "pdfgen/trans.h"
#include "pdfgen/update.h"
#include "pdfgen/writer.h"

namespace {

// Held content streams shorter than this are written without Flate.
constexpr size_t FLATE_MINIMUM = 256;
// How many content streams an update remembers to name again, and the
// longest it remembers.
constexpr size_t SHARED_STREAMS = 16;
constexpr size_t SHARED_STREAM_MAX = 16384;
// What a held content stream reserves when it starts.
constexpr size_t HELD_STREAM_ROOM = 512;

struct ProcsetName {
    int bit;
    std::string_view name;  // a literal: its data ends in a NUL
};
const ProcsetName PROCSET_NAMES[] = {
    {PROCSET_IMAGEB, "/ImageB"}, {PROCSET_IMAGEC, "/ImageC"}, {PROCSET_IMAGEI, "/ImageI"}, {PROCSET_TEXT, "/Text"}};

void check_page_size(GenHandle* h, double width, double height) {
    if (!(width > 0) || !(height > 0)) gen_error(h, GEN_ERR_RANGE, " ");
    if (h->compat >= 13) {
        if (width < 3 || width > 14400 || height < 3 || height > 14400) gen_error(h, GEN_ERR_VALUE, " ");
    } else if (h->compat == 12) {
        if (width < 72 || width > 3240 || height < 72 || height > 3240) gen_error(h, GEN_ERR_STATE, " ");
    }
}

// A page side truncated to an integer; sides beyond the int range are reported
// by the size check and held at its ends, a side that is not a number is 0.
int truncate_side(double side) {
    if (std::isnan(side)) return 0;
    if (side >= double(INT_MAX)) return INT_MAX;
    if (side <= double(INT_MIN)) return INT_MIN;
    return int(side);
}

int64_t page_number_slot(GenHandle* h) { return h->page.insert_pos ? h->page.insert_pos : h->tables.page_count; }

void append_box(GenHandle* h, std::string& text, const char* key, const double box[4]) {
    if (box[0] == 0 && box[1] == 0 && box[2] == 0 && box[3] == 0) return;
    if (box[2] <= box[0] || box[3] <= box[1]) gen_error(h, GEN_ERR_RANGE, " ");
    text += key;
    text += "[";
    for (int i = 0; i < 4; i++) {
        text += wr_fixed6(box[i]);
        text += i < 3 ? " " : "] ";
    }
}

std::string page_object_text(GenHandle* h) {
    int64_t slot = page_number_slot(h);
    int64_t objnum = h->tables.page_objnums[size_t(slot)];
    std::string text = out_format(h, "%ld 0 obj ", h->update.objnum_base + objnum);
    text += " <<";
    int64_t leaf = h->page.insert_pos ? wr_page_leaf_of(h, h->page.insert_pos) : wr_next_page_leaf(h);
    // Five blanks leave room to rewrite the parent's number in place.
    text += out_format(h, "/Parent %ld     0 R ", h->update.objnum_base + leaf);
    text += "/MediaBox[0 0 " + wr_fixed6(h->page.page_width) + " " + wr_fixed6(h->page.page_height) + "] ";
    append_box(h, text, "/CropBox", h->page.crop_box);
    append_box(h, text, "/BleedBox", h->page.bleed_box);
    append_box(h, text, "/TrimBox", h->page.trim_box);
    append_box(h, text, "/ArtBox", h->page.art_box);
    text += "/Type /Page ";
    if (h->page.page_rotate == 90 || h->page.page_rotate == 180 || h->page.page_rotate == 270)
        text += out_format(h, "/Rotate %d ", h->page.page_rotate);
    if (h->page.duration > 0) text += "/Dur " + wr_fixed6(h->page.duration) + " ";
    trans_write_page_entry(h, text);
    text += "/Contents[";
    for (int64_t s : h->page.page_streams) text += out_format(h, "%ld 0 R ", h->update.objnum_base + s);
    text += "] ";
    h->page.page_resources_objnum = wr_new_object(h);
    text += out_format(h, "/Resources %ld 0 R ", h->update.objnum_base + h->page.page_resources_objnum);
    if (h->page.thumb_objnum != -1)
        text += out_format(h, "/Thumb %ld 0 R ", h->update.objnum_base + h->page.thumb_objnum);
    annot_write_annots_array(h, text);
    text += ">> ";
    text += "endobj ";
    return text;
}

void write_page_resources(GenHandle* h) {
    wr_begin_object(h, h->page.page_resources_objnum);
    out_puts(h, " <<");
    image_write_page_xobjects(h);
    wr_write_procset(h);
    font_write_page_resources(h);
    color_write_page_resources(h);
    pattern_write_page_resources(h);
    out_puts(h, ">> ");
    out_puts(h, "endobj ");
}

// The procedure set names the page uses that the array opening at `open` (or
// the single value there) does not hold as one of its own items: a name in a
// nested array or dictionary does not count. One pass over the items.
std::string missing_names(GenHandle* h, const std::string& text, size_t open, size_t close) {
    int held = 0;
    const ScTokenSpan first = sc_next_token(text, open);
    for (size_t pos = first.kind == ScToken::ArrayOpen ? first.end : first.begin;
         (h->page.procset & ~held) && pos < close;) {
        ScTokenSpan item = sc_next_token(text, pos);
        if (item.kind == ScToken::End || item.begin >= close) break;
        for (const ProcsetName& p : PROCSET_NAMES)
            if ((h->page.procset & p.bit) && sc_name_is(text, item, p.name.data())) held |= p.bit;
        pos = item.kind == ScToken::Name ? item.end : sc_skip_value(text, item.begin);
        if (pos == SC_NPOS) break;
    }
    return wr_procset_names(h, held);
}

// The names missing from the array that opens at `open` and closes just
// before `close`, added at its end.
void merge_procset_array(GenHandle* h, std::string& text, size_t open, size_t close) {
    std::string add = missing_names(h, text, open, close);
    if (!add.empty()) text.insert(close - 1, add);
}

// A /ProcSet array held in input object objnum: merged into the copy this
// update keeps of it, read from the input the first time, so that pages
// sharing it add their names to one new version written at the update's end.
void merge_procset_object(GenHandle* h, const std::string& resources, int64_t objnum) {
    WrMergedObject* kept = wr_merged_find(h->update.procset_objects, objnum);
    if (!kept) {
        WrMergedObject fresh;
        fresh.objnum = objnum;
        if (wr_dict_get_value(h, resources, &fresh.text, "/ProcSet") != 1) return;
        kept = &wr_merged_keep(h->update.procset_objects, std::move(fresh));
    }
    size_t open = wr_find_text(kept->text, 0, "[");
    if (open == SC_NPOS) return;
    std::string before = kept->text;
    wr_merge_procset_array(h, kept->text, open);
    if (kept->text != before) kept->changed = true;
}

// The end of a stream object and its length object.
void write_stream_end(GenHandle* h, int64_t length_objnum, int64_t length) {
    out_puts(h, "\rendstream ");
    out_puts(h, "endobj ");
    wr_begin_object(h, length_objnum);
    out_printf(h, "%ld ", length);
    out_puts(h, "endobj ");
}

// A content stream whose operators are held until it ends; its object number
// is taken when it is written. It starts with a line end: it follows content
// of the input, whose last line may be a comment that would take in its first.
void begin_held_stream(GenHandle* h) {
    h->page.page_streams.push_back(0);
    h->page.stream_layers.push_back(0);
    h->page.content_state = 1;
    h->out->holding = true;
    h->out->held.assign(1, '\n');
}

// Held content as a stream object of its own, compressed and encrypted before
// it is written, so that its /Length is a direct number: a reader that must
// rebuild the table of the stamped file (qpdf, where the input's table is
// damaged in ways poppler reads past) cannot resolve an indirect one, and
// drops the stream. Content too short for Flate to pay is written as it is:
// compression would save a few bytes at most, less than the /Filter entry
// costs, and take longer than the rest of the page.
int64_t write_held_stream(GenHandle* h, const std::string& content) {
    int64_t objnum = wr_begin_object(h, 0);
    std::string deflated;
    bool compress = h->compress_level != 0 && content.size() >= FLATE_MINIMUM && out_deflate_text(h, content, deflated);
    const std::string& data = compress ? deflated : content;
    std::string sealed;
    if (h->security.crypt_mode != 0)
        sealed = sec_encrypt_string(h, data.data(), data.size(), h->update.objnum_base + objnum, 0);
    const std::string& bytes = h->security.crypt_mode != 0 ? sealed : data;
    out_printf(h, " <</Length %ld ", int64_t(bytes.size()));
    if (compress) out_puts(h, "/Filter /FlateDecode ");
    out_puts(h, ">> ");
    out_puts(h, " stream\r\n");
    out_write(h, bytes.data(), bytes.size());
    out_puts(h, "\rendstream ");
    out_puts(h, "endobj ");
    return objnum;
}

// The object of held content: an earlier stream with the same content, or a
// new one, which is remembered for the pages to come.
int64_t shared_stream(GenHandle* h, std::string&& content) {
    std::vector<SharedStream>& known = h->update.shared_streams;
    for (auto k = known.begin(); k != known.end(); ++k) {
        if (k->content != content) continue;
        std::rotate(known.begin(), k, k + 1);
        return known.front().objnum;
    }
    int64_t objnum = write_held_stream(h, content);
    if (content.size() <= SHARED_STREAM_MAX) {
        if (known.size() == SHARED_STREAMS) known.pop_back();
        known.insert(known.begin(), SharedStream{std::move(content), objnum});
    }
    return objnum;
}

// A held stream that stayed empty is left out of the page.
void end_held_stream(GenHandle* h) {
    OutStream* o = h->out;
    o->holding = false;
    std::string content;
    content.swap(o->held);
    if (content.size() <= 1) {
        h->page.page_streams.pop_back();
        h->page.stream_layers.pop_back();
        return;
    }
    h->page.page_streams.back() = shared_stream(h, std::move(content));
}

}  // namespace

std::string wr_fixed6(double value) {
    if (!std::isfinite(value)) value = 0;
    // Room for the largest double: 309 integer digits, the point and six decimals.
    char buf[400];
    auto r = std::to_chars(buf, buf + sizeof buf, value, std::chars_format::fixed, 6);
    return std::string(buf, r.ptr);
}

int wr_dict_get_value(GenHandle* h, const std::string& dict_text, std::string* out, const char* key) {
    if (!gen_valid(h) || !out) return -1;
    size_t dict = sc_dict_start(dict_text);
    ScDictEntry e;
    if (dict == SC_NPOS || !sc_dict_find(dict_text, dict, key, &e)) return 0;
    ScToken kind = sc_next_token(dict_text, e.value_begin).kind;
    if (kind == ScToken::DictOpen || kind == ScToken::ArrayOpen) {
        *out = dict_text.substr(e.value_begin, e.value_end - e.value_begin);
        return 1;
    }
    int64_t objnum;
    std::string object;
    if (!sc_parse_ref(dict_text, e.value_begin, &objnum, nullptr) || !sc_read_object(h, objnum, &object)) return -1;
    *out = std::move(object);
    return 1;
}

void wr_free_page_annots(GenHandle* h) { annot_free_page_list(h); }

void wr_end_open_page(GenHandle* h) {
    if (!(gen_scope(h) & (SCOPE_PAGE | SCOPE_PATH))) return;
    gen_error(h, GEN_ERR_STATE, " ");
    h->scope_depth = 0;
    gen_set_scope(h, SCOPE_PAGE);
    gen_end_page(h);
}

void gen_begin_page(GenHandle* h, double width, double height, int insert_at) {
    if (!gen_check(h, SCOPE_DOCUMENT)) return;
    // Only pages of new documents: the page scope of an update may be an overlay.
    if (h->update.objnum_base == 0) wr_end_open_page(h);
    check_page_size(h, width, height);
    // A document that appends pages to an input holds only its new pages in
    // the page table: there, pages are always added at the end. Elsewhere
    // positions count in the update's page list as it is, so that pages
    // inserted one after another can follow each other; beyond its last page appends.
    bool inserting = h->update.objnum_base > 0 && h->end_mode != 1;
    h->page.insert_pos = (inserting && insert_at >= 1 && insert_at <= h->tables.page_count) ? insert_at : 0;
    h->tables.page_count++;
    if (h->tables.page_objnums.size() <= size_t(h->tables.page_count))
        h->tables.page_objnums.resize(size_t(h->tables.page_count) + 1, -1);
    if (h->tables.page_objnums[size_t(h->tables.page_count)] == -1) {
        if (h->page.insert_pos) {
            for (int i = h->tables.page_count; i > h->page.insert_pos; i--)
                h->tables.page_objnums[size_t(i)] = h->tables.page_objnums[size_t(i - 1)];
            h->tables.page_objnums[size_t(h->page.insert_pos)] = wr_new_object(h);
        } else {
            h->tables.page_objnums[size_t(h->tables.page_count)] = wr_new_object(h);
        }
    }
    h->page.place_x0 = h->page.place_y0 = 0;
    h->page.place_width = truncate_side(width);
    h->page.place_height = truncate_side(height);
    h->page.page_width = width;
    h->page.page_height = height;
    h->page.thumb_objnum = -1;
    h->page.page_streams.clear();
    h->page.stream_layers.clear();
    h->page.content_state = 0;
    h->page.procset = 0;
    h->draw.gstate_level = 0;
    for (int i = 0; i < 4; i++)
        h->page.crop_box[i] = h->page.bleed_box[i] = h->page.trim_box[i] = h->page.art_box[i] = 0;
    gen_set_scope(h, SCOPE_PAGE);
    annot_clear_page_list(h);
    gs_init_level(h);
    color_init_level(h);
    text_init_level(h);
    wr_begin_content_stream(h);
}

void wr_begin_content_stream(GenHandle* h) {
    if (h->page.content_state != 0) return;
    if (h->update.share_streams && h->out) {
        begin_held_stream(h);
        // Room for a stamp's operators at once, not grown from nothing each page.
        h->out->held.reserve(HELD_STREAM_ROOM);
        return;
    }
    int64_t objnum = wr_begin_object(h, 0);
    h->page.page_streams.push_back(objnum);
    h->page.stream_layers.push_back(0);
    h->page.content_state = 1;
    out_puts(h, " <<");
    h->page.length_objnum = wr_new_object(h);
    out_printf(h, "/Length %ld 0 R ", h->update.objnum_base + h->page.length_objnum);
    if (h->compress_level != 0) out_puts(h, "/Filter /FlateDecode ");
    out_puts(h, ">> ");
    out_puts(h, " stream\r\n");
    out_begin_compress(h, objnum, 0);
    h->page.stream_start = out_tell(h);
}

void wr_end_content_stream(GenHandle* h) {
    if (h->page.content_state == 0) return;
    text_end_object(h);
    h->page.content_state = 0;
    if (h->out && h->out->holding) {
        end_held_stream(h);
        return;
    }
    out_end_compress(h);
    write_stream_end(h, h->page.length_objnum, out_tell(h) - h->page.stream_start);
}

void gen_end_page(GenHandle* h) {
    if (!gen_check(h, SCOPE_PAGE)) return;
    // Without an open page there is nothing to end: going on would write the
    // last page a second time.
    if (!(h->scope_stack[0] & SCOPE_PAGE)) return;
    if (h->draw.gstate_level > 0) gen_error(h, GEN_ERR_STATE, " ");
    text_init_level(h);
    color_init_level(h);
    wr_end_content_stream(h);
    std::string text = page_object_text(h);
    h->tables.deferred_pages.push_back(
        {h->update.objnum_base + h->tables.page_objnums[size_t(page_number_slot(h))], std::move(text)});
    annot_write_page_annots(h);
    write_page_resources(h);
    wr_free_page_annots(h);
    gen_set_scope(h, SCOPE_DOCUMENT);
    if (h->flush_policy & 0x01) out_flush(h);
}

void wr_write_procset(GenHandle* h) {
    out_puts(h, "/ProcSet[/PDF ");
    for (const ProcsetName& p : PROCSET_NAMES)
        if (h->page.procset & p.bit) out_puts(h, p.name.data());
    out_puts(h, "] ");
}

int wr_procset_bit(std::string_view name) {
    for (const ProcsetName& p : PROCSET_NAMES)
        if (name == p.name.substr(1)) return p.bit;
    return 0;
}

std::string wr_procset_names(GenHandle* h, int held) {
    std::string names;
    for (const ProcsetName& p : PROCSET_NAMES)
        if ((h->page.procset & p.bit) && !(held & p.bit)) names += p.name;
    return names;
}

void wr_merge_procset_array(GenHandle* h, std::string& text, size_t pos) {
    size_t close = wr_find_closing(text, pos);
    if (close != SC_NPOS) merge_procset_array(h, text, pos, close);
}

void wr_rewrite_input_object(GenHandle* h, int64_t objnum, const std::string& object_text) {
    wr_start_object_line(h);
    if (wr_register_object(h, objnum, out_tell(h), -1, 1) == 0) return;
    out_write(h, object_text.data(), object_text.size());
    out_putc(h, ' ');
}

WrMergedObject* wr_merged_find(WrMergedObjects& kept, int64_t objnum) {
    auto found = kept.index.find(objnum);
    return found == kept.index.end() ? nullptr : &kept.list[found->second];
}

WrMergedObject& wr_merged_keep(WrMergedObjects& kept, WrMergedObject object) {
    // Kept to the update's end, one for each page when every page has its
    // own: without the room its text was built in.
    object.text.shrink_to_fit();
    kept.index.emplace(object.objnum, kept.list.size());
    kept.list.push_back(std::move(object));
    return kept.list.back();
}

void wr_merged_clear(WrMergedObjects& kept) {
    kept.list.clear();
    kept.index.clear();
}

void wr_merge_procset(GenHandle* h, std::string& resources) {
    size_t dict = wr_skip_space(resources, 0);
    ScDictEntry e;
    if (!sc_dict_find(resources, dict, "/ProcSet", &e)) {
        std::string add = "/ProcSet[/PDF " + wr_procset_names(h, 0) + "] ";
        resources.insert(sc_next_token(resources, dict).end, add);
        return;
    }
    ScTokenSpan v = sc_next_token(resources, e.value_begin);
    if (v.kind == ScToken::ArrayOpen) {
        // The entry's value ends where the array closes.
        merge_procset_array(h, resources, e.value_begin, e.value_end);
        return;
    }
    int64_t num;
    int gen;
    if (sc_parse_ref(resources, e.value_begin, &num, &gen)) {
        merge_procset_object(h, resources, num);
        return;
    }
    if (v.kind == ScToken::Name) {
        std::string name = resources.substr(v.begin, v.end - v.begin);
        std::string array = "[" + name + missing_names(h, name, 0, name.size()) + " ]";
        resources.replace(v.begin, v.end - v.begin, array);
    }
}

void wr_write_procset_objects(GenHandle* h) {
    for (const WrMergedObject& o : h->update.procset_objects.list)
        if (o.changed) wr_rewrite_input_object(h, o.objnum, o.text);
    wr_merged_clear(h->update.procset_objects);
}
