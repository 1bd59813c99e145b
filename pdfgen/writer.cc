/*
 * Writes a whole PDF file from a handle and supplies the stdio callbacks that the output layer
 * writes through. gen_begin_document opens a file, or memory, and writes the header. Objects take
 * numbers from wr_new_object, and wr_begin_object records each object's offset in obj_offsets.
 * Pages are grouped ten to a leaf as they are made. wr_finish_document then writes the remaining
 * dictionaries, the page tree built from those leaves, the catalog, deferred page objects, the
 * cross-reference table and the trailer, and finally rewrites the header in place. Every number
 * written is the handle's own number plus objnum_base.
 */
#include "pdfgen/writer.h"

#include <cerrno>
#include <cstring>

#include "pdfgen/fonts/font_table.h"
#include "pdfgen/fonts/font_writer.h"
#include "pdfgen/color.h"
#include "pdfgen/handle.h"
#include "pdfgen/image.h"
#include "pdfgen/info.h"
#include "pdfgen/outline.h"
#include "pdfgen/output.h"
#include "pdfgen/pages.h"
#include "pdfgen/pattern.h"
#include "pdfgen/scanner.h"
#include "pdfgen/security.h"
#include "platform/files.h"

// Some readers take only the first 19 characters of the header line and parse
// the rest as PDF tokens: the value has a comment mark at that point.
const char WR_HEADER_VALUE[17] = "%PageStamp%Gen01";

namespace {

// Indexed by compat minus 10. Every line is nine characters long, so the header rewritten at the
// end overwrites exactly the bytes written first.
const char* const HEADER_LINES[] = {"%PDF-1.0 ", "%PDF-1.1 ", "%PDF-1.2 ", "%PDF-1.3 ", "%PDF-1.4 ",
                                    "%PDF-1.5 ", "%PDF-1.6 ", "%PDF-1.7 ", "%PDF-1.8 "};

// Indexed by catalog.page_mode 1 to 6; 0 and any other value write no /PageMode.
const char* const PAGE_MODES[] = {nullptr,
                                  "/PageMode /UseNone ",
                                  "/PageMode /UseOutlines ",
                                  "/PageMode /UseThumbs ",
                                  "/PageMode /FullScreen ",
                                  "/PageMode /UseOC ",
                                  "/PageMode /UseAttachments "};

// Indexed by catalog.open_fit 1 to 4; each format takes the absolute number of the page object.
const char* const OPEN_FITS[] = {nullptr, "/OpenAction[%ld 0 R /Fit] ", "/OpenAction[%ld 0 R /FitH] ",
                                 "/OpenAction[%ld 0 R /FitV 0] ", "/OpenAction[%ld 0 R /FitB] "};

struct ViewerPref {
    int bit;
    const char* text;
};
// Bits of catalog.viewer_prefs; matching entries come out in this order.
const ViewerPref VIEWER_PREFS[] = {{0x1000, "/HideToolbar true "},   {0x2000, "/HideMenubar true "},
                                   {0x4000, "/HideWindowUI true "},  {0x8000, "/FitWindow true "},
                                   {0x10000, "/CenterWindow true "}, {0x20000, "/DisplayDocTitle true "}};

// Gives the largest power of ten d with d * 10 >= count: counts 11 to 100 give 10, and 101 to 1000
// give 100.
int64_t largest_power_of_ten_below(int64_t count) {
    int64_t d = 1;
    while (d * 10 < count) d *= 10;
    return d;
}

// open_page is clamped into 1..total, input pages included, and stored back. Only a page of this
// handle can be the target, and page_objnums is 1-based. Without a valid fit, page 1 writes
// nothing and a later page gets /Fit. Example: open_page 5 with 3 own and 4 input pages stays 5,
// which exceeds 3, so no entry is written.
void wr_write_open_action(GenHandle* h) {
    int total = h->tables.page_count + h->update.in_page_count;
    if (h->catalog.open_page > total) h->catalog.open_page = total;
    if (h->catalog.open_page < 1) h->catalog.open_page = 1;
    if (h->tables.page_count < 1 || h->catalog.open_page > h->tables.page_count) return;
    int64_t page = h->update.objnum_base + h->tables.page_objnums[size_t(h->catalog.open_page)];
    if (h->catalog.open_fit >= 1 && h->catalog.open_fit <= 4)
        out_printf(h, OPEN_FITS[h->catalog.open_fit], page);
    else if (h->catalog.open_page > 1)
        out_printf(h, OPEN_FITS[1], page);
}

void wr_write_viewer_prefs(GenHandle* h) {
    if (!h->catalog.viewer_prefs) return;
    std::string entry = wr_viewer_prefs_entry(h);
    out_write(h, entry.data(), entry.size());
}

// A string of the catalog, encrypted for the catalog object when encryption is on.
void wr_put_catalog_string(GenHandle* h, const std::string& text) {
    // Encryption is keyed to the catalog's number with generation 0, which wr_write_own_catalog
    // assigns before it writes any string.
    if (!h->security.crypt_mode) {
        out_put_literal(h, text.data(), text.size());
        return;
    }
    out_putc(h, '<');
    out_put_encrypted_hex(h, h->catalog.catalog_objnum, 0, text.data(), text.size());
    out_putc(h, '>');
}

// References held as own numbers are written plus objnum_base. outline_write_all runs after
// endobj, so the outline objects follow the catalog rather than sit inside it.
void wr_write_own_catalog(GenHandle* h, int64_t root) {
    h->catalog.catalog_objnum = wr_begin_object(h, h->catalog.catalog_objnum);
    out_puts(h, " <<");
    out_puts(h, "/Type /Catalog ");
    if (h->catalog.metadata_ref > 0)
        out_printf(h, "/Metadata %ld 0 R ", h->update.objnum_base + h->catalog.metadata_ref);
    if (h->catalog.threads_ref > 0) out_printf(h, "/Threads %ld 0 R ", h->update.objnum_base + h->catalog.threads_ref);
    wr_write_open_action(h);
    if (h->catalog.page_mode >= 1 && h->catalog.page_mode <= 6) out_puts(h, PAGE_MODES[h->catalog.page_mode]);
    wr_write_viewer_prefs(h);
    if (!h->catalog.uri_base.empty()) {
        out_puts(h, "/URI<</Base ");
        wr_put_catalog_string(h, h->catalog.uri_base);
        out_puts(h, ">> ");
    }
    out_printf(h, "/Pages %ld 0 R ", h->update.objnum_base + root);
    outline_write_catalog_entry(h);
    out_puts(h, ">> ");
    out_puts(h, "endobj ");
    outline_write_all(h);
}

// The copier's catalog text gets the new page tree right after the "<<" that
// opens its dictionary.
void wr_write_caller_catalog(GenHandle* h, int64_t root) {
    // The text is taken to begin with its object number, which strtoll reads back to set
    // catalog_objnum for the trailer's /Root. Its offset is recorded only when that number is one
    // of this handle's. Without a dictionary, /Pages is appended at the end. The text is cleared
    // after writing.
    std::string& text = h->catalog.caller_catalog;
    size_t dict = sc_dict_start(text);
    size_t open = dict == SC_NPOS ? text.size() : dict + 2;
    text.insert(open, out_format(h, " /Pages %ld 0 R ", h->update.objnum_base + root));
    h->catalog.catalog_objnum = strtoll(text.c_str(), nullptr, 10) - h->update.objnum_base;
    if (h->catalog.catalog_objnum > 0 && h->catalog.catalog_objnum <= h->tables.obj_last)
        h->tables.obj_offsets[size_t(h->catalog.catalog_objnum)] = out_tell(h);
    out_write(h, text.data(), text.size());
    text.clear();
}

// Without encryption the identifier digests the document's Info values, the
// cross-reference offset, a random nonce and the file name.
void wr_document_id(GenHandle* h, int64_t xref, uint8_t id[16]) {
    // The low four bytes of the offset, least significant first, join the digest, and the random
    // nonce makes two identical documents differ. The digest is reset afterwards for the next
    // document.
    uint8_t bytes[4] = {uint8_t(xref), uint8_t(xref >> 8), uint8_t(xref >> 16), uint8_t(xref >> 24)};
    md5_update(&h->doc_md5, bytes, 4);
    uint8_t nonce[16];
    gen_random_bytes(nonce, sizeof nonce);
    md5_update(&h->doc_md5, nonce, sizeof nonce);
    if (h->file.has_file_name && h->file.file_name != "-")
        md5_update(&h->doc_md5, h->file.file_name.data(), h->file.file_name.size());
    md5_final(id, &h->doc_md5);
    md5_init(&h->doc_md5);
}

// /Size counts this handle's objects only, 0 through obj_last, matching the single-subsection
// table.
void wr_write_trailer(GenHandle* h, int64_t xref) {
    out_puts(h, "trailer\r");
    out_puts(h, " <<");
    out_printf(h, "/Size %ld ", h->tables.obj_last + 1);
    out_printf(h, "/Root %ld 0 R ", h->update.objnum_base + h->catalog.catalog_objnum);
    if (h->info.info_objnum > 0) out_printf(h, "/Info %ld 0 R ", h->update.objnum_base + h->info.info_objnum);
    if (h->security.crypt_mode) out_printf(h, "/Encrypt %ld 0 R ", h->security.encrypt_objnum);
    out_write(h, h->trailer_extra.data(), h->trailer_extra.size());
    // When no identifier is set, one is made first. The first half is built from file_id when
    // there are no raw bytes, and the second half repeats the first when it has no raw bytes of
    // its own, unless the identifier came from the input.
    if (h->security.crypt_mode) {
        if (!h->security.file_id_set) sec_make_file_id(h);
        // An input's identifier goes in as it is, also when empty: readers
        // derive the input's file key from it.
        const bool raw = h->security.file_id_is_input;
        std::string a = raw || !h->security.file_id_raw[0].empty()
                            ? out_hex(h->security.file_id_raw[0].data(), h->security.file_id_raw[0].size())
                            : out_hex(h->security.file_id[0], 16);
        std::string b = !raw && h->security.file_id_raw[1].empty()
                            ? a
                            : out_hex(h->security.file_id_raw[1].data(), h->security.file_id_raw[1].size());
        out_printf(h, "/ID[<%s><%s>] ", a.c_str(), b.c_str());
    } else {
        uint8_t id[16];
        wr_document_id(h, xref, id);
        std::string hex = out_hex(id, 16);
        // A copy of an input keeps its permanent identifier; the second is this file's own.
        std::string first = h->security.file_id_is_input
                                ? out_hex(h->security.file_id_raw[0].data(), h->security.file_id_raw[0].size())
                                : hex;
        out_printf(h, "/ID[<%s><%s>] ", first.c_str(), hex.c_str());
    }
    out_puts(h, ">> ");
    out_printf(h, "\rstartxref\r%ld\r", xref);
    out_puts(h, "%%EOF\r\n");
}

// The header is written again at the start of the file, with the version as it
// stands at the end. Standard output cannot go back.
void wr_rewrite_header(GenHandle* h) {
    // No rewrite happens without seekable callbacks, on standard output, or after a failure.
    if (!h->file.write_proc || !h->file.seek_proc || h->file.out_file == stdout || gen_failed(h)) return;
    // Seeking writes out what the file's buffer holds: a failure is the write's.
    errno = 0;
    if (!h->file.seek_proc(h, 0, 0)) {
        gen_write_failed(h, errno);
        return;
    }
    // wr_file_write writes at flushed, so setting flushed to 0 puts the header at the file's
    // start. The header has the same length as before, so no object moves; flushed is restored
    // afterwards.
    int64_t saved = h->out->flushed;
    h->out->flushed = 0;
    wr_write_header(h);
    out_flush(h);
    h->out->flushed = saved;
}

}  // namespace

// Deferred texts carry absolute numbers. Subtracting objnum_base gives the own number, whose
// offset is recorded before the text goes out, and only when that number is in range.
void wr_write_deferred(GenHandle* h) {
    for (DeferredObject& d : h->tables.deferred_pages) {
        int64_t own = d.objnum - h->update.objnum_base;
        wr_start_object_line(h);
        if (own > 0 && own <= h->tables.obj_last) h->tables.obj_offsets[size_t(own)] = out_tell(h);
        out_write(h, d.text.data(), d.text.size());
    }
    h->tables.deferred_pages.clear();
}

// A nonzero mask with none of the six known bits still yields a dictionary, holding
// /DisplayDocTitle.
std::string wr_viewer_prefs_entry(const GenHandle* h) {
    std::string text = "/ViewerPreferences <<";
    bool any = false;
    for (const ViewerPref& p : VIEWER_PREFS) {
        if (h->catalog.viewer_prefs & p.bit) {
            text += p.text;
            any = true;
        }
    }
    if (!any) text += "/DisplayDocTitle true ";
    return text + ">> ";
}

// The name "-" writes to standard output. wr_buffer_file ignores a null file, so it can run before
// the check. On failure the tables are freed and the handle returns to object scope. Without a
// name, the document is built in memory.
int gen_begin_document(GenHandle* h, const char* filename) {
    if (!gen_check(h, SCOPE_OBJECT)) return -1;
    h->end_mode = 0;
    gen_init_document(h);
    if (filename && *filename) {
        FILE* f = strcmp(filename, "-") == 0 ? stdout : platform::open_for_writing(filename);
        wr_buffer_file(h, f);
        if (!f) {
            wr_free_tables(h);
            h->scope_depth = 0;
            gen_set_scope(h, SCOPE_OBJECT);
            return -1;
        }
        wr_use_file(h, f, filename);
    } else {
        // In memory: no callback of an earlier document of this handle stays.
        h->file.write_proc = nullptr;
        h->file.read_proc = nullptr;
        h->file.seek_proc = nullptr;
        h->file.tell_proc = nullptr;
    }
    wr_write_header(h);
    return 1;
}

// The handle owns the 64 KiB buffer, and wr_close_file releases it after fclose. setvbuf has to
// come before any I/O on the stream. When it fails, the buffer is dropped and the stream keeps its
// own.
void wr_buffer_file(GenHandle* h, FILE* file) {
    if (!file || file == stdout) return;
    h->file.out_file_buffer.resize(size_t(1) << 16);
    if (setvbuf(file, h->file.out_file_buffer.data(), _IOFBF, h->file.out_file_buffer.size()) != 0)
        std::vector<char>().swap(h->file.out_file_buffer);
}

// has_file_name tells a null name from an empty one; wr_close_file closes only a file that has a
// name.
void wr_use_file(GenHandle* h, FILE* file, const char* name) {
    h->file.out_file = file;
    h->file.out_file_writing = false;
    h->file.write_proc = wr_file_write;
    h->file.read_proc = wr_file_read;
    h->file.seek_proc = wr_file_seek;
    h->file.tell_proc = wr_file_tell;
    h->file.file_name = name ? name : "";
    h->file.has_file_name = name != nullptr;
}

// compat 10 to 18 selects versions 1.0 to 1.8, and any other value writes 1.4. The header is 26
// bytes: a nine-character line, a 16-byte value and a newline.
void wr_write_header(GenHandle* h) {
    int index = h->compat - 10;
    out_puts(h, index >= 0 && index <= 8 ? HEADER_LINES[index] : HEADER_LINES[4]);
    out_write(h, WR_HEADER_VALUE, 16);
    out_putc(h, '\n');
}

// Returns the new own number, or 0 when the handle is invalid. When the tables are not exactly one
// short, for instance when they are longer than obj_last, they are resized and the slot is reset
// to offset -1 and generation 0.
int64_t wr_new_object(GenHandle* h) {
    if (!gen_valid(h)) return 0;
    h->tables.obj_last++;
    size_t size = size_t(h->tables.obj_last) + 1;
    // Objects are numbered one after another: the tables mostly grow by one.
    if (h->tables.obj_offsets.size() + 1 == size && h->tables.obj_gens.size() + 1 == size) {
        h->tables.obj_offsets.push_back(-1);
        h->tables.obj_gens.push_back(0);
        return h->tables.obj_last;
    }
    h->tables.obj_offsets.resize(size, -1);
    h->tables.obj_gens.resize(size, 0);
    h->tables.obj_offsets[size_t(h->tables.obj_last)] = -1;
    h->tables.obj_gens[size_t(h->tables.obj_last)] = 0;
    return h->tables.obj_last;
}

void wr_start_object_line(GenHandle* h) {
    if (h->update.objects_on_lines) out_putc(h, '\r');
}

// A number outside 1..obj_last is replaced by a fresh one, so passing 0 allocates. The offset is
// taken after the optional line break, at the object's first digit. Example: base 100 and own
// number 7 write "107 0 obj ".
int64_t wr_begin_object(GenHandle* h, int64_t objnum) {
    if (objnum <= 0 || objnum > h->tables.obj_last) objnum = wr_new_object(h);
    wr_start_object_line(h);
    h->tables.obj_offsets[size_t(objnum)] = out_tell(h);
    char buf[40];
    char* end = out_format_int(buf, h->update.objnum_base + objnum, 0, ' ', 10);
    memcpy(end, " 0 obj ", 7);
    out_write(h, buf, size_t(end - buf) + 7);
    return objnum;
}

// leaf_fill counts the pages in the current leaf, and the eleventh page opens a new leaf object:
// pages 1 to 10 share leaf 0, pages 11 to 20 leaf 1. Leaf 0's object is made on the first page.
// Returns the own number of the page's leaf.
int64_t wr_next_page_leaf(GenHandle* h) {
    if (h->tables.tree_leaves.empty()) h->tables.tree_leaves.push_back(0);
    if (h->tables.leaf_fill == 10) {
        h->tables.leaf_index++;
        h->tables.tree_leaves.push_back(wr_new_object(h));
        h->tables.leaf_fill = 1;
    } else {
        h->tables.leaf_fill++;
    }
    if (h->tables.leaf_index == 0 && h->tables.tree_leaves[0] == 0) h->tables.tree_leaves[0] = wr_new_object(h);
    return h->tables.tree_leaves[size_t(h->tables.leaf_index)];
}

// Advances the leaf count just as wr_next_page_leaf does, then maps page p to leaf (p-1)/10,
// clamped to the last leaf: page 23 gives leaf 2.
int64_t wr_page_leaf_of(GenHandle* h, int p) {
    wr_next_page_leaf(h);
    size_t leaf = p >= 1 ? size_t(p - 1) / 10 : 0;
    if (leaf >= h->tables.tree_leaves.size()) leaf = h->tables.tree_leaves.size() - 1;
    return h->tables.tree_leaves[leaf];
}

// Up to ten pages make one leaf node, which reuses the preallocated leaf number when there is one.
// Larger counts split into subtrees of d pages plus a remainder: 250 pages give d = 100, two full
// subtrees and one of 50. Since count <= 10 * d, at most ten kids arise. Each full subtree
// consumes d / 10 leaves.
int64_t wr_write_page_subtree(GenHandle* h, int64_t parent, int parent_gen, const int64_t* leaves, const int64_t* pages,
                              int64_t count) {
    if (count <= 10) {
        int64_t leaf = count > 0 && leaves[0] > 0 ? leaves[0] : wr_new_object(h);
        wr_write_pages_node(h, leaf, parent, parent_gen, pages, int(count), count);
        return leaf;
    }
    int64_t node = wr_new_object(h);
    int64_t d = largest_power_of_ten_below(count);
    int64_t full = count / d, rest = count % d;
    int64_t kids[10];
    int nkids = 0;
    for (int64_t i = 0; i < full; i++) {
        // The parent goes down as an absolute number, while kids stay own numbers until
        // wr_write_pages_node adds the base.
        kids[nkids++] = wr_write_page_subtree(h, h->update.objnum_base + node, 0, leaves, pages, d);
        leaves += d / 10;
        pages += d;
    }
    if (rest > 0) kids[nkids++] = wr_write_page_subtree(h, h->update.objnum_base + node, 0, leaves, pages, rest);
    wr_write_pages_node(h, node, parent, parent_gen, kids, nkids, count);
    return node;
}

// A parent of -1 marks the root, which gets no /Parent.
void wr_write_pages_node(GenHandle* h, int64_t objnum, int64_t parent, int parent_gen, const int64_t* kids, int nkids,
                         int64_t count) {
    wr_begin_object(h, objnum);
    out_puts(h, " <<");
    out_puts(h, "/Type /Pages ");
    out_printf(h, "/Count %ld ", count);
    if (parent != -1) out_printf(h, "/Parent %ld %d R ", parent, parent_gen);
    out_puts(h, "/Kids[");
    for (int i = 0; i < nkids; i++) out_printf(h, "%ld 0 R ", h->update.objnum_base + kids[i]);
    out_puts(h, "]");
    out_puts(h, ">> ");
    out_puts(h, "endobj ");
}

// Formatted in place: an update writes one entry per object it holds.
void wr_write_xref_entry(GenHandle* h, int64_t offset, int gen) {
    // Each entry is 20 bytes: a ten-digit offset, a space, a five-digit generation, the type and a
    // two-byte line end. Offset 1234 with generation 0 gives "0000001234 00000 n". An offset of 0
    // or below writes a free entry of zeros.
    bool used = offset > 0;
    // An entry holds ten digits: an object beyond them cannot be indexed, and the
    // file is not written whole.
    if (offset > WR_MAX_XREF_OFFSET) gen_io_failed(h);
    char entry[64];
    char* end = out_format_int(entry, used ? offset : 0, 10, '0', 10);
    *end++ = ' ';
    end = out_format_int(end, used ? gen : 0, 5, '0', 10);
    memcpy(end, used ? " n\r\r" : " f\r\r", 4);
    out_write(h, entry, size_t(end + 4 - entry));
}

// One subsection runs from 0 through obj_last, with object 0 heading the free list.
void wr_write_xref_table(GenHandle* h) {
    out_puts(h, "xref\r");
    out_printf(h, "0 %ld\r", h->tables.obj_last + 1);
    out_puts(h, "0000000000 65535 f\r\r");
    for (int64_t i = 1; i <= h->tables.obj_last; i++)
        wr_write_xref_entry(h, h->tables.obj_offsets[size_t(i)], h->tables.obj_gens[size_t(i)]);
}

// Info, fonts and colour spaces are written before the tree, whose inner nodes take the last
// object numbers. Leaves are added until each ten pages have one. The root, the catalog pointing
// at it, the deferred pages and the encryption dictionary follow, and the xref offset is taken
// after a line end. Output is flushed before the header rewrite seeks to the start.
void wr_finish_document(GenHandle* h) {
    info_write_dict(h);
    font_write_all(h);
    color_write_spaces(h);
    if (h->tables.tree_leaves.empty()) h->tables.tree_leaves.push_back(0);
    // The tree reads one leaf per ten pages; a page that never ended took none.
    while (int64_t(h->tables.tree_leaves.size()) * 10 < h->tables.page_count)
        h->tables.tree_leaves.push_back(wr_new_object(h));
    // page_objnums is 1-based; data() + 1 skips its placeholder.
    int64_t root = wr_write_page_subtree(h, -1, 0, h->tables.tree_leaves.data(), h->tables.page_objnums.data() + 1,
                                         h->tables.page_count);
    if (!h->catalog.caller_catalog.empty())
        wr_write_caller_catalog(h, root);
    else
        wr_write_own_catalog(h, root);
    wr_write_deferred(h);
    // A document that took over an input's /Encrypt object has written it already.
    if (h->security.crypt_mode && h->security.encrypt_objnum == 0) sec_write_encrypt_dict(h);
    out_putc(h, '\r');
    int64_t xref = out_tell(h);
    wr_write_xref_table(h);
    wr_write_trailer(h, xref);
    out_flush(h);
    wr_rewrite_header(h);
}

// Every table starts with a placeholder at index 0, so object and page numbers index the tables
// directly. Each per-document field is reset here, so settings of an earlier document do not carry
// into the next.
void wr_alloc_tables(GenHandle* h) {
    h->tables.obj_offsets.assign(1, -1);
    h->tables.obj_offsets.reserve(2048);
    h->tables.obj_gens.assign(1, 0);
    h->tables.obj_gens.reserve(2048);
    h->tables.obj_last = 0;
    h->catalog.metadata_ref = h->catalog.threads_ref = 0;
    h->catalog.caller_catalog.clear();
    h->page.page_streams.clear();
    h->page.stream_layers.clear();
    h->tables.page_objnums.assign(1, -1);
    h->tables.page_objnums.reserve(512);
    h->tables.page_count = 0;
    h->update.in_offsets.clear();
    h->update.in_gens.clear();
    h->update.rewritten.clear();
    h->update.in_rewritten.clear();
    wr_merged_clear(h->update.procset_objects);
    wr_merged_clear(h->update.resdict_objects);
    h->update.input_length = h->update.objnum_base = h->update.prev_xref = h->update.root_objnum = h->update.info_ref =
        0;
    h->update.input_ends_line = true;
    h->update.catalog_text.clear();
    h->update.trailer_info_text.clear();
    h->security.encrypt_text.clear();
    h->trailer_extra.clear();
    h->update.pages_root_objnum = 0;
    h->update.pages_root_text.clear();
    h->update.in_page_count = h->page.page_rotate = 0;
    h->update.in_page_objnums.clear();
    h->tables.tree_leaves.assign(1, 0);
    h->tables.leaf_index = h->tables.leaf_fill = 0;
    h->file.out_file = nullptr;
    h->file.file_name.clear();
    h->file.has_file_name = false;
    h->catalog.catalog_objnum = 0;
    h->catalog.page_mode = h->catalog.open_fit = h->catalog.viewer_prefs = 0;
    h->catalog.open_page = 1;
    h->catalog.uri_base.clear();
    md5_init(&h->doc_md5);
    h->page.insert_pos = 0;
    h->tables.deferred_pages.clear();
    h->update.modified = false;
    // The copier's sources and options belong to one document: a map of an
    // earlier document would name its numbers, and its pages count as copied.
    h->copier.sources.clear();
    h->copier.source_index = 0;
    h->copier.source_registered = false;
    h->copier.copy_outlines = h->copier.copy_threads = h->copier.copy_acroform = h->copier.copy_metadata = false;
    h->copier.copy_viewerprefs = h->copier.copy_structtree = h->copier.copy_annots = false;
    h->copier.annot_copy_mode = 0;
    h->update.wrap_streams.clear();
    h->update.share_streams = false;
    h->update.shared_streams.clear();
    h->scope_depth = 0;
    gen_set_scope(h, SCOPE_DOCUMENT);
}

// Swapping with an empty vector frees the capacity, which clear keeps.
template <class V> static void release(V& v) { V().swap(v); }

// The file is closed first, while write_proc still shows that a file is attached. Handle-allocated
// tables are swapped with empty vectors built on an allocator of the same handle, which releases
// their memory.
void wr_free_tables(GenHandle* h) {
    if (h->file.write_proc) wr_close_file(h);
    release(h->copier.sources);
    h->tables.deferred_pages.clear();
    h->update.catalog_text.clear();
    h->update.trailer_info_text.clear();
    h->update.pages_root_text.clear();
    h->catalog.caller_catalog.clear();
    release(h->tables.deferred_pages);
    h->update.procset_objects = WrMergedObjects();
    h->update.resdict_objects = WrMergedObjects();
    GenAllocator<int64_t> a64(h);
    GenAllocator<int> a32(h);
    GenVec<int64_t>(a64).swap(h->update.in_offsets);
    GenVec<int>(a32).swap(h->update.in_gens);
    GenVec<int64_t>(a64).swap(h->update.rewritten);
    GenVec<uint8_t>(GenAllocator<uint8_t>(h)).swap(h->update.in_rewritten);
    GenVec<int>(a32).swap(h->tables.obj_gens);
    GenVec<int64_t>(a64).swap(h->tables.obj_offsets);
    GenVec<int64_t>(a64).swap(h->page.page_streams);
    std::vector<SharedStream>().swap(h->update.shared_streams);
    GenVec<int>(a32).swap(h->page.stream_layers);
    GenVec<int64_t>(a64).swap(h->tables.page_objnums);
    GenVec<int64_t>(a64).swap(h->tables.tree_leaves);
    h->resources.res_file.clear();
    h->catalog.uri_base.clear();
    image_free_table(h);
    image_free_xobjects(h);
    GenVec<int64_t>(a64).swap(h->update.in_page_objnums);
    info_free(h);
    font_free_all(h);
    outline_free(h);
    color_free_spaces(h);
    pattern_free(h);
}

// The name "-" is standard output, which is flushed and never closed. A close or flush failure is
// recorded on the handle and returns 0. out_file is cleared and the buffer is freed in every case.
int wr_close_file(GenHandle* h) {
    int result = 1;
    if (h->file.out_file && h->file.has_file_name && h->file.write_proc) {
        if (h->file.file_name != "-") {
            if (fclose(h->file.out_file) != 0) {
                gen_write_failed(h, errno);
                result = 0;
            }
        } else if (fflush(h->file.out_file) != 0) {
            gen_write_failed(h, errno);
            result = 0;
        }
        h->file.file_name.clear();
        h->file.has_file_name = false;
    }
    h->file.out_file = nullptr;
    std::vector<char>().swap(h->file.out_file_buffer);
    return result;
}

// Writes at the output's own offset, so reads of the input through the same
// file (an update) never move where the output goes.
// A write that follows a write where the file stands goes on without a seek,
// which would drop the stream's buffer and cost system calls on every page of
// an update. After a read or a seek the file is positioned anew, as stdio
// requires between reading and writing.
size_t wr_file_write(GenHandle* h, const void* bytes, size_t count) {
    // flushed is where the output stands in the file. A short write clears out_file_writing, so
    // the next write seeks again.
    if (!h->file.out_file) return 0;
    bool positioned =
        h->file.out_file == stdout || (h->file.out_file_writing && ftello(h->file.out_file) == off_t(h->out->flushed));
    h->file.out_file_writing = false;
    if (!positioned && fseeko(h->file.out_file, off_t(h->out->flushed), SEEK_SET) != 0) return 0;
    size_t written = fwrite(bytes, 1, count, h->file.out_file);
    h->file.out_file_writing = written == count;
    return written;
}

// A read moves the file position, so it clears out_file_writing and the next write positions the
// file anew.
size_t wr_file_read(GenHandle* h, void* buffer, size_t count) {
    h->file.out_file_writing = false;
    return h->file.out_file ? fread(buffer, 1, count, h->file.out_file) : 0;
}

// whence 0, 1 and 2 map to SEEK_SET, SEEK_CUR and SEEK_END. Returns 1 on success and 0 without a
// file or on failure.
int wr_file_seek(GenHandle* h, int64_t offset, int whence) {
    h->file.out_file_writing = false;
    int w = whence == 2 ? SEEK_END : whence == 1 ? SEEK_CUR : SEEK_SET;
    return h->file.out_file && fseeko(h->file.out_file, off_t(offset), w) == 0 ? 1 : 0;
}

// A failed ftello reads as position 0.
int64_t wr_file_tell(GenHandle* h) {
    if (!h->file.out_file) return 0;
    off_t pos = ftello(h->file.out_file);
    return pos < 0 ? 0 : int64_t(pos);
}
