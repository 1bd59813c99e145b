/*
 * Loads and writes CID-keyed CJK fonts that are named through a predefined CMap and never
 * embedded. cjk_find_or_add_font reuses a matching record or appends one, filling it from the
 * built-in metrics table through cjk_load_font and reserving its object number. cjk_write_type0
 * later writes the Type0 font, its descendant and its descriptor under that number. Records are
 * matched by name and CMap together, so one font used with two CMaps gives two records.
 */
#include "pdfgen/fonts/cjk.h"

#include <cstring>
#include <string>

#include "pdfgen/fonts/cjk_data.h"
#include "pdfgen/fonts/font_lookup.h"
#include "pdfgen/fonts/font_table.h"
#include "pdfgen/fonts/font_writer.h"
#include "pdfgen/handle.h"
#include "pdfgen/output.h"
#include "pdfgen/writer.h"

namespace {

// Only ASCII a to z are folded, and strings of different lengths never match.
bool same_ignoring_case(const char* a, const char* b) {
    for (; *a && *b; a++, b++) {
        char x = *a >= 'a' && *a <= 'z' ? char(*a - 32) : *a;
        char y = *b >= 'a' && *b <= 'z' ? char(*b - 32) : *b;
        if (x != y) return false;
    }
    return *a == *b;
}

// Linear scan; the first row whose name matches wins.
const CjkFontMetrics* find_builtin(const char* name) {
    for (const CjkFontMetrics& f : cjk_fonts)
        if (same_ignoring_case(f.name, name)) return &f;
    return nullptr;
}

void copy_metrics(FontRecord* r, const CjkFontMetrics& m, const std::string& name) {
    *r = FontRecord();
    // The record is reset first, so nothing from an earlier use of the slot remains.
    r->name = name;
    r->encoding = FONT_ENCODING_CMAP;
    r->font_type = FONT_TYPE0;
    r->cid_ordering = m.ordering;
    r->flags = m.flags;
    r->fixed_pitch = 1;
    r->italic_angle = 0;
    for (int i = 0; i < 4; i++) r->bbox[i] = m.bbox[i];
    r->underline_position = -100;
    r->underline_thickness = 50;
    r->cap_height = m.cap_height;
    r->x_height = m.x_height;
    r->ascender = m.ascender;
    r->descender = m.descender;
    r->stem_v = m.stem_v;
    r->stem_h = m.stem_h;
}

std::string escaped(const char* name) {
    std::string out;
    font_escape_name(name, strlen(name), out);
    return out;
}

// A record loaded before: a built-in font keeps the name as it was asked
// for, any other font the name in name syntax.
int find_loaded(GenHandle* h, const char* name, const char* cmap) {
    // Both spellings are tried because a built-in font keeps the asked name and any other font the
    // escaped one.
    std::string name_syntax = escaped(name);
    for (int i = 0; i < h->font.font_count; i++) {
        const FontRecord& r = h->font.fonts[i];
        if (r.encoding == FONT_ENCODING_CMAP && (r.name == name || r.name == name_syntax) && r.encoding_scheme == cmap)
            return i;
    }
    return -1;
}

void write_system_info(GenHandle* h, int64_t objnum, const CidOrdering& o) {
    // Unencrypted documents get literal strings; otherwise Registry and Ordering are written as
    // encrypted hex strings keyed to the descendant's object number and generation 0.
    if (h->security.crypt_mode == 0) {
        out_printf(h, "/CIDSystemInfo<</Registry(Adobe)/Ordering(%s)/Supplement %d>> ", o.name, o.supplement);
        return;
    }
    out_puts(h, "/CIDSystemInfo<</Registry<");
    out_put_encrypted_hex(h, objnum, 0, "Adobe", 5);
    out_puts(h, ">/Ordering<");
    out_put_encrypted_hex(h, objnum, 0, o.name, strlen(o.name));
    out_puts(h, ">");
    out_printf(h, "/Supplement %d>> ", o.supplement);
}

}  // namespace

int cjk_load_font(GenHandle* h, FontRecord* font, const char* name, const char* cmap) {
    const CMapEntry* entry = cjk_find_cmap(cmap);
    // A CMap whose level is above the document's compatibility is refused, e.g. level 14 at
    // compatibility 13.
    if (!entry || !name || entry->level > h->compat) return 0;
    // Identity CMaps fit every ordering; any other mismatch is reported, yet the font still loads.
    if (const CjkFontMetrics* builtin = find_builtin(name)) {
        if (entry->ordering != CJK_ORDERING_IDENTITY && entry->ordering != builtin->ordering)
            gen_error(h, GEN_ERR_RANGE, (std::string(name) + " " + cmap).c_str());
        copy_metrics(font, *builtin, builtin->name);
        return 1;
    }
    // Unknown names take the default row's metrics under the escaped name.
    copy_metrics(font, cjk_fonts[CJK_DEFAULT_FONT], escaped(name));
    return 1;
}

int cjk_find_or_add_font(GenHandle* h, const char* name, const char* cmap) {
    if (!gen_valid(h) || !name || !cmap || !h->font.fonts) return -1;
    int found = find_loaded(h, name, cmap);
    if (found >= 0) return found;
    // The table grows before the pointer is taken, since growing may move it.
    if (h->font.font_count == h->font.font_capacity && !font_grow_table(h)) return -1;
    FontRecord* r = &h->font.fonts[h->font.font_count];
    if (!cjk_load_font(h, r, name, cmap)) {
        font_free_record(h, r);
        return -1;
    }
    r->encoding_scheme = cmap;
    // Built-in fonts are renamed to the spelling asked for, which find_loaded compares against.
    if (find_builtin(name)) r->name = name;
    r->obj_num = wr_new_object(h);
    r->encoding = FONT_ENCODING_CMAP;
    r->embed = 0;
    // The count rises only on success, so a failed load leaves the slot free for reuse.
    return h->font.font_count++;
}

void cjk_write_type0(GenHandle* h, int index) {
    const FontRecord& r = h->font.fonts[index];
    wr_begin_object(h, r.obj_num);
    out_puts(h, " <<");
    out_puts(h, "/Type /Font ");
    out_puts(h, "/Subtype /Type0 ");
    out_printf(h, "/BaseFont /%s-%s ", r.name.c_str(), r.encoding_scheme.c_str());
    out_printf(h, "/Encoding /%s ", r.encoding_scheme.c_str());
    // Object numbers are reserved while writing, and references add objnum_base.
    int64_t descendant = wr_new_object(h);
    out_printf(h, "/DescendantFonts[%ld 0 R] ", h->update.objnum_base + descendant);
    out_puts(h, ">> ");
    out_puts(h, "endobj ");

    wr_begin_object(h, descendant);
    out_puts(h, " <<");
    out_puts(h, "/Type /Font ");
    out_puts(h, "/Subtype /CIDFontType0 ");
    out_printf(h, "/BaseFont /%s ", r.name.c_str());
    int64_t descriptor = wr_new_object(h);
    out_printf(h, "/FontDescriptor %ld 0 R ", h->update.objnum_base + descriptor);
    int ordering = r.cid_ordering;
    if (ordering > CJK_ORDERING_KOREA1) gen_error(h, GEN_ERR_INTERNAL, "CID font without a CJK ordering");
    // Orderings outside the table fall back to Identity, so cjk_orderings is never indexed out of
    // bounds.
    if (ordering < 0 || ordering >= CJK_ORDERING_COUNT) ordering = CJK_ORDERING_IDENTITY;
    write_system_info(h, descendant, cjk_orderings[ordering]);
    out_puts(h, ">> ");
    out_puts(h, "endobj ");
    font_write_descriptor(h, r, descriptor, -1);
}
