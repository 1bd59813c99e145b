/*
 * Collects a page's annotations and writes them as PDF objects. The annot_add_* calls append an
 * AnnotRecord to the handle's page list, and each record takes the border style current at that
 * moment. When the page dictionary is written, annot_write_annots_array (a new page) or
 * annot_merge_page_annots (an input page in an update) numbers the records and puts their
 * references into it. annot_write_page_annots must come after that, because each object is written
 * under the number assigned then, and its strings are encrypted with it. Object numbers are kept
 * relative and are printed added to h->update.objnum_base.
 */
#include "pdfgen/annots.h"

#include <cstring>
#include <utility>

#include "pdfgen/handle.h"
#include "pdfgen/output.h"
#include "pdfgen/pages.h"
#include "pdfgen/scanner.h"
#include "pdfgen/source.h"
#include "pdfgen/update.h"
#include "pdfgen/writer.h"

namespace {

// One destination kind: the keyword a caller names it by, the /Dest array for a page in this file,
// and the text that follows the page index in a link to another file.
struct DestKind {
    const char* keyword;
    const char* local;   // with the page's object number and generation
    const char* remote;  // after the page index of another file
};
const DestKind DEST_KINDS[] = {
    {"retain", "/Dest[%ld %d R /XYZ null null 0] ", "/XYZ null null 0"},
    {"fitpage", "/Dest[%ld %d R /Fit] ", "/Fit"},
    {"fitwidth", "/Dest[%ld %d R /FitH 0] ", "/FitH 2000"},
    {"fitheight", "/Dest[%ld %d R /FitV 0] ", "/FitV 0"},
    {"fitbbox", "/Dest[%ld %d R /FitB] ", "/FitB"},
};
constexpr int DEST_COUNT = int(sizeof DEST_KINDS / sizeof DEST_KINDS[0]);

// Icons 0..3 are those of attachments, 4..10 those of notes.
const char* const ICON_NAMES[] = {"Graph", "Paperclip", "Pushpin",      "Tag", "Comment", "Insert",
                                  "Note",  "Paragraph", "NewParagraph", "Key", "Help"};
constexpr int ICON_COUNT = int(sizeof ICON_NAMES / sizeof ICON_NAMES[0]);
constexpr int NOTE_DEFAULT_ICON = 6;
constexpr int ATTACHMENT_DEFAULT_ICON = 2;

const char* const BORDER_STYLE_NAMES[] = {"S", "D", "B", "I", "U"};
constexpr int BORDER_STYLE_COUNT = int(sizeof BORDER_STYLE_NAMES / sizeof BORDER_STYLE_NAMES[0]);

// Annotation flags of an attachment: print, no zoom, no rotation.
constexpr int ATTACHMENT_FLAGS = 28;

// Page numbers above the largest object number a PDF file may use cannot name a page.
constexpr int MAX_LINK_PAGE = 8388607;

// Any index outside the table falls back to the first entry, retain.
const DestKind& dest_kind(const AnnotRecord& r) { return DEST_KINDS[r.dest >= 0 && r.dest < DEST_COUNT ? r.dest : 0]; }

// A null keyword gives the caller's fallback: 0 (retain) for local links and 1 (fitpage) for links
// to other files. An unknown keyword reports a range error and yields 0.
int dest_from_keyword(GenHandle* h, const char* keyword, int fallback) {
    if (!keyword) return fallback;
    for (int i = 0; i < DEST_COUNT; i++)
        if (strcmp(keyword, DEST_KINDS[i].keyword) == 0) return i;
    gen_error(h, GEN_ERR_RANGE, keyword);
    return 0;
}

AnnotRecord link_record(int kind, double llx, double lly, double urx, double ury) {
    AnnotRecord r;
    r.kind = kind;
    r.rect[0] = llx;
    r.rect[1] = lly;
    r.rect[2] = urx;
    r.rect[3] = ury;
    return r;
}

// A border equal to this one (solid, width 1, black, dashes of 3 on 3) makes annot_write_border
// write nothing, not even /C.
bool is_default_border(const AnnotBorder& b) {
    return b.style == 0 && b.width == 1 && b.color[0] == 0 && b.color[1] == 0 && b.color[2] == 0 && b.dash_on == 3 &&
           b.dash_off == 3;
}

// A string of the annotation's object: escaped, or encrypted for that object.
void put_string(GenHandle* h, const AnnotRecord& r, const std::string& s) {
    // Encryption uses r.objnum with generation 0, so number_annots must have numbered the record
    // before its object is written.
    if (h->security.crypt_mode == 0) {
        out_put_literal(h, s.data(), s.size());
        return;
    }
    out_putc(h, '<');
    out_put_encrypted_hex(h, r.objnum, 0, s.data(), s.size());
    out_putc(h, '>');
}

void put_file_entry(GenHandle* h, const AnnotRecord& r) {
    out_puts(h, "/F");
    put_string(h, r, r.target);
    out_putc(h, ' ');
}

void put_uri_action(GenHandle* h, const AnnotRecord& r) {
    out_puts(h, "/A<</S/URI/URI");
    put_string(h, r, r.target);
    // An encrypted string ends in the hex closing '>', so a blank keeps it apart from the
    // dictionary's closing '>>'.
    out_puts(h, h->security.crypt_mode == 0 ? ">> " : " >> ");
}

void put_rect(GenHandle* h, const AnnotRecord& r) {
    out_printf(h, "/Rect[%f %f %f %f] ", r.rect[0], r.rect[1], r.rect[2], r.rect[3]);
}

void put_icon(GenHandle* h, const AnnotRecord& r, int default_icon) {
    // Nothing is written for the kind's default icon, or for an index outside ICON_NAMES.
    if (r.icon != default_icon && r.icon >= 0 && r.icon < ICON_COUNT) out_printf(h, "/Name/%s ", ICON_NAMES[r.icon]);
}

// The object number of a page for a link to it. Entries up to page_count
// belong to pages already begun (in an update, the input's pages, whose
// relative numbers are zero or negative and may equal the -1 that marks a
// free entry); a later page gets its number now and keeps it when written.
int64_t link_page_objnum(GenHandle* h, int page) {
    // Out-of-range pages become page 1. Example: with page_count 3, a link to page 5 grows the
    // table to six entries filled with -1, and page 5 gets a new object number now. A second link
    // to page 5 finds that number and reuses it.
    if (page < 1 || page > MAX_LINK_PAGE) page = 1;
    if (h->tables.page_objnums.size() <= size_t(page)) h->tables.page_objnums.resize(size_t(page) + 1, -1);
    if (page > h->tables.page_count && h->tables.page_objnums[size_t(page)] == -1)
        h->tables.page_objnums[size_t(page)] = wr_new_object(h);
    return h->update.objnum_base + h->tables.page_objnums[size_t(page)];
}

void write_note(GenHandle* h, const AnnotRecord& r) {
    out_puts(h, "/Subtype /Text ");
    put_rect(h, r);
    annot_write_border(h, r);
    if (r.open) out_puts(h, "/Open true ");
    put_icon(h, r, NOTE_DEFAULT_ICON);
    out_puts(h, "/Contents");
    put_string(h, r, r.contents);
    out_putc(h, ' ');
    if (!r.title.empty()) {
        out_puts(h, "/T");
        put_string(h, r, r.title);
        out_putc(h, ' ');
    }
}

// A page of the input keeps its generation; pages the document writes have 0.
void write_local_link(GenHandle* h, const AnnotRecord& r) {
    out_puts(h, "/Subtype/Link ");
    put_rect(h, r);
    annot_write_border(h, r);
    int64_t objnum = link_page_objnum(h, r.page);
    // Relative numbers of zero or below are input objects, so an objnum at or under the base takes
    // the input's generation.
    int gen = objnum <= h->update.objnum_base ? wr_input_gen(h, objnum) : 0;
    out_printf(h, dest_kind(r).local, objnum, gen);
}

void write_pdf_link(GenHandle* h, const AnnotRecord& r) {
    put_rect(h, r);
    annot_write_border(h, r);
    out_puts(h, "/A");
    out_puts(h, " <<");
    out_puts(h, "/Type/Action/S/GoToR ");
    // The remote page index is zero-based, and the kind text starts with a slash. Page 3 with the
    // default fitpage gives /D[2/Fit].
    out_printf(h, "/D[%d%s] ", r.page - 1, dest_kind(r).remote);
    out_puts(h, "/F");
    out_puts(h, " <<");
    out_puts(h, "/Type/FileSpec ");
    put_file_entry(h, r);
    put_uri_action(h, r);
    out_puts(h, ">> ");
    out_puts(h, ">> ");
    out_puts(h, "/Subtype/Link ");
}

void write_web_link(GenHandle* h, const AnnotRecord& r) {
    put_rect(h, r);
    annot_write_border(h, r);
    put_uri_action(h, r);
    out_puts(h, "/Subtype /Link ");
}

void write_launch_link(GenHandle* h, const AnnotRecord& r) {
    put_rect(h, r);
    annot_write_border(h, r);
    out_puts(h, "/A");
    out_puts(h, " <<");
    out_puts(h, "/Type /Action /S /Launch ");
    out_puts(h, "/F");
    out_puts(h, " <<");
    out_puts(h, "/Type /FileSpec ");
    put_file_entry(h, r);
    out_puts(h, ">> ");
    out_puts(h, ">> ");
    out_puts(h, "/Subtype /Link ");
}

void write_attachment(GenHandle* h, AnnotRecord& r) {
    out_puts(h, "/Subtype/FileAttachment ");
    put_rect(h, r);
    annot_write_border(h, r);
    put_icon(h, r, ATTACHMENT_DEFAULT_ICON);
    if (!r.title.empty()) {
        out_puts(h, "/T");
        put_string(h, r, r.title);
        out_putc(h, ' ');
    }
    if (!r.contents.empty()) {
        out_puts(h, "/Contents");
        put_string(h, r, r.contents);
        out_putc(h, ' ');
    }
    // These are the annotation's flags; the file spec's own /F follows inside /FS.
    out_printf(h, "/F %d ", ATTACHMENT_FLAGS);
    out_puts(h, "/FS");
    out_puts(h, " <<");
    out_puts(h, "/Type /FileSpec ");
    put_file_entry(h, r);
    // The embedded file's number is taken here, while the annotation is written.
    // write_embedded_file reads file_objnum to write that object later, so it must not run before
    // this.
    r.file_objnum = wr_new_object(h);
    out_printf(h, "/EF<</F %ld 0 R>> ", h->update.objnum_base + r.file_objnum);
    out_puts(h, ">> ");
}

void write_annot_object(GenHandle* h, AnnotRecord& r) {
    wr_begin_object(h, r.objnum);
    out_puts(h, " <<");
    switch (r.kind) {
    case ANNOT_NOTE: write_note(h, r); break;
    case ANNOT_LOCAL_LINK: write_local_link(h, r); break;
    case ANNOT_PDF_LINK: write_pdf_link(h, r); break;
    case ANNOT_WEB_LINK: write_web_link(h, r); break;
    case ANNOT_LAUNCH_LINK: write_launch_link(h, r); break;
    case ANNOT_ATTACHMENT: write_attachment(h, r); break;
    // An unknown kind reports an internal error, but the object still gets /Type and its closing.
    default: gen_error(h, GEN_ERR_INTERNAL, " "); break;
    }
    out_puts(h, "/Type /Annot ");
    out_puts(h, ">> ");
    out_puts(h, "endobj ");
}

void write_embedded_file(GenHandle* h, const AnnotRecord& r) {
    wr_begin_object(h, r.file_objnum);
    out_puts(h, "<</Type/EmbeddedFile ");
    if (!r.mime_type.empty()) {
        out_puts(h, "/Subtype /");
        out_put_name(h, r.mime_type.data(), r.mime_type.size());
        out_putc(h, ' ');
    }
    if (h->compress_level != 0) out_puts(h, "/Filter/FlateDecode ");
    // The stream's size is known only after copying. So /Length points to an object written after
    // endstream, holding the bytes counted between the two out_tell calls: a copy from offset 1000
    // to 1450 gives 450.
    int64_t length_objnum = wr_new_object(h);
    out_printf(h, "/Length %ld 0 R ", h->update.objnum_base + length_objnum);
    out_puts(h, ">> ");
    out_puts(h, " stream\r\n");
    // A file that cannot be read is reported by the source and leaves the stream empty.
    DataSource source;
    src_file_source(&source, r.target, 0, 0);
    int64_t start = out_tell(h);
    src_copy_compressed(h, &source, r.file_objnum, 0);
    int64_t end = out_tell(h);
    out_puts(h, "\rendstream ");
    out_puts(h, "endobj ");
    wr_begin_object(h, length_objnum);
    out_printf(h, "%ld ", end - start);
    out_puts(h, "endobj ");
    // Bit 0x02 of the flush policy flushes the output after each embedded file.
    if (h->flush_policy & 0x02) out_flush(h);
}

// Numbers the page's annotations and returns their references, each followed
// by a blank, or with a blank on both sides when merged.
std::string number_annots(GenHandle* h, const char* format) {
    // Each record gets a fresh relative number. The merge format's leading blank keeps the first
    // reference from running into an existing token.
    std::string refs;
    for (AnnotRecord& r : h->page.page_annots) {
        r.objnum = wr_new_object(h);
        refs += out_format(h, format, h->update.objnum_base + r.objnum);
    }
    return refs;
}

// Extends an /Annots array held in an input object of its own and writes the
// object anew; false when there is no such array (a reference to null, to a
// free object or to another kind of value), which holds no annotation.
bool merge_indirect_annots(GenHandle* h, const std::string& page_text, int64_t objnum, const std::string& refs) {
    std::string object;
    // Takes the text of the object that /Annots refers to; when the lookup fails, the caller
    // replaces the page's value with a new array.
    if (wr_dict_get_value(h, page_text, &object, "/Annots") != 1) return false;
    // The array must be the first token after the obj keyword; anything else counts as no array.
    size_t header = wr_find_text(object, 0, "obj");
    if (header == SC_NPOS) return false;
    ScTokenSpan open = sc_next_token(object, header + 3);
    if (open.kind != ScToken::ArrayOpen) return false;
    size_t close = wr_find_closing(object, open.begin);
    if (close == SC_NPOS) return false;
    // close - 1 puts the references before the closing bracket, and the whole object is then
    // written anew in the update.
    object.insert(close - 1, refs);
    wr_rewrite_input_object(h, objnum, object);
    return true;
}

}  // namespace

void annot_init_defaults(GenHandle* h) {
    if (!gen_valid(h)) return;
    h->border_style = AnnotBorder();
}

void annot_set_border_style(GenHandle* h, const char* style, double width) {
    if (!gen_check(h, SCOPE_DOCUMENT | SCOPE_PAGE)) return;
    // A null style means solid. An unknown name reports a range error and leaves the style as it
    // was.
    if (!style || strcmp(style, "solid") == 0)
        h->border_style.style = 0;
    else if (strcmp(style, "dashed") == 0)
        h->border_style.style = 1;
    else
        gen_error(h, GEN_ERR_RANGE, style);
    if (width < 0) gen_error(h, GEN_ERR_RANGE, " ");
    h->border_style.width = width;
}

void annot_add_locallink(GenHandle* h, double llx, double lly, double urx, double ury, int page, const char* dest) {
    if (!gen_check(h, SCOPE_PAGE)) return;
    // Pages beyond MAX_LINK_PAGE, which no object number could name, are refused before any record
    // is made.
    if (page < 1 || page > MAX_LINK_PAGE) {
        gen_error(h, GEN_ERR_RANGE, " ");
        return;
    }
    AnnotRecord r = link_record(ANNOT_LOCAL_LINK, llx, lly, urx, ury);
    r.page = page;
    r.dest = dest_from_keyword(h, dest, 0);
    annot_append(h, std::move(r));
}

void annot_add_pdflink(GenHandle* h, double llx, double lly, double urx, double ury, const char* filename, int page,
                       const char* dest) {
    if (!gen_check(h, SCOPE_PAGE)) return;
    if (!filename) {
        gen_error(h, GEN_ERR_VALUE, " ");
        return;
    }
    AnnotRecord r = link_record(ANNOT_PDF_LINK, llx, lly, urx, ury);
    r.target = filename;
    r.page = page;
    r.dest = dest_from_keyword(h, dest, 1);
    annot_append(h, std::move(r));
}

void annot_add_weblink(GenHandle* h, double llx, double lly, double urx, double ury, const char* uri) {
    if (!gen_check(h, SCOPE_PAGE)) return;
    if (!uri) {
        gen_error(h, GEN_ERR_VALUE, " ");
        return;
    }
    if (!*uri) gen_error(h, GEN_ERR_VALUE, " ");
    AnnotRecord r = link_record(ANNOT_WEB_LINK, llx, lly, urx, ury);
    r.target = uri;
    annot_append(h, std::move(r));
}

void annot_add_launchlink(GenHandle* h, double llx, double lly, double urx, double ury, const char* filename) {
    if (!gen_check(h, SCOPE_PAGE)) return;
    if (!filename) {
        gen_error(h, GEN_ERR_VALUE, " ");
        return;
    }
    AnnotRecord r = link_record(ANNOT_LAUNCH_LINK, llx, lly, urx, ury);
    r.target = filename;
    annot_append(h, std::move(r));
}

void annot_append(GenHandle* h, AnnotRecord record) {
    if (!gen_valid(h)) return;
    // The border is copied at append time, so a later annot_set_border_style changes only
    // annotations added after it.
    record.border = h->border_style;
    h->page.page_annots.push_back(std::move(record));
}

void annot_clear_page_list(GenHandle* h) {
    if (!gen_valid(h)) return;
    h->page.page_annots.clear();
}

void annot_write_annots_array(GenHandle* h, std::string& page_text) {
    // Writes nothing, not even an empty /Annots, when the page has no annotations.
    if (!gen_valid(h) || h->page.page_annots.empty()) return;
    page_text += "/Annots[";
    page_text += number_annots(h, "%ld 0 R ");
    page_text += "] ";
}

void annot_merge_page_annots(GenHandle* h, std::string& page_text) {
    if (!gen_valid(h) || h->page.page_annots.empty()) return;
    size_t dict = sc_dict_start(page_text);
    // The page text must hold a dictionary with a closing '>>' before any number is taken.
    if (dict == SC_NPOS || wr_find_closing(page_text, dict) == SC_NPOS) {
        gen_error(h, GEN_ERR_INTERNAL, "page is not a dictionary");
        return;
    }
    std::string refs = number_annots(h, " %ld 0 R ");
    ScDictEntry e;
    if (!sc_dict_find(page_text, dict, "/Annots", &e)) {
        // With no /Annots key, a new array goes in two characters before the end that
        // wr_find_closing reports, ahead of the closing '>>'.
        size_t close = wr_find_closing(page_text, dict) - 2;
        page_text.insert(close, " /Annots [" + refs + "] ");
        return;
    }
    ScTokenSpan value = sc_next_token(page_text, e.value_begin);
    int64_t num;
    int gen;
    // A direct array takes the references before its ']'; a reference is followed into the object
    // it names.
    if (value.kind == ScToken::ArrayOpen) {
        page_text.insert(e.value_end - 1, refs);
    } else if (!sc_parse_ref(page_text, e.value_begin, &num, &gen) || !merge_indirect_annots(h, page_text, num, refs)) {
        // null or any other value holds no annotation: the page gets a new array.
        page_text.replace(e.value_begin, e.value_end - e.value_begin, "[" + refs + "]");
    }
}

void annot_write_page_annots(GenHandle* h) {
    if (!gen_valid(h)) return;
    // All annotation objects come first, then the embedded files, whose numbers write_attachment
    // assigns in the first loop.
    for (AnnotRecord& r : h->page.page_annots) write_annot_object(h, r);
    for (const AnnotRecord& r : h->page.page_annots)
        if (r.kind == ANNOT_ATTACHMENT) write_embedded_file(h, r);
}

void annot_write_border(GenHandle* h, const AnnotRecord& record) {
    if (!gen_valid(h)) return;
    const AnnotBorder& b = record.border;
    if (is_default_border(b)) return;
    // Attachments get only /C, with no /BS or /Border entries.
    if (record.kind != ANNOT_ATTACHMENT) {
        bool dashed = b.style == 1;
        out_puts(h, "/BS");
        out_puts(h, " <<");
        out_puts(h, "/Type/Border ");
        // Without /W a viewer draws the default width of 1 point.
        out_printf(h, "/W %f ", b.width);
        // Style 0 is solid, so /S is written only for the other styles within BORDER_STYLE_NAMES.
        if (b.style > 0 && b.style < BORDER_STYLE_COUNT) out_printf(h, "/S/%s ", BORDER_STYLE_NAMES[b.style]);
        if (dashed) out_printf(h, "/D[%f %f] ", b.dash_on, b.dash_off);
        out_puts(h, ">> ");
        out_printf(h, "/Border[0 0 %f", b.width);
        // The /Border dash array is left out when both dash lengths are zero.
        if (dashed && (b.dash_on != 0 || b.dash_off != 0)) out_printf(h, "[%f %f]", b.dash_on, b.dash_off);
        out_puts(h, "] ");
    }
    out_printf(h, "/C[%f %f %f] ", b.color[0], b.color[1], b.color[2]);
}

void annot_free_page_list(GenHandle* h) {
    if (!gen_valid(h)) return;
    // Any record whose kind lies outside ANNOT_NOTE..ANNOT_ATTACHMENT reports an internal error,
    // yet the list is still freed.
    for (const AnnotRecord& r : h->page.page_annots)
        if (r.kind < ANNOT_NOTE || r.kind > ANNOT_ATTACHMENT) gen_error(h, GEN_ERR_INTERNAL, " ");
    // Swapping with an empty vector releases the storage, which clear() would keep.
    GenVec<AnnotRecord>(GenAllocator<AnnotRecord>(h)).swap(h->page.page_annots);
}
