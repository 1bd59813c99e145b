/*
 * Keeps the bookmark tree as a flat table in the handle and writes it as PDF outline objects.
 * outline_add appends entries and creates the root at index 0 on first use. It links each new
 * bookmark as its parent's last child: first and last hold table indexes, while prev and next hold
 * sibling object numbers. Object numbers are reserved when entries are added, but the objects are
 * written only by outline_write_all, which computes the visible counts and then writes the root
 * and each bookmark in index order. Stored object numbers are relative and are made absolute with
 * the update's base.
 */
#include "pdfgen/outline.h"

#include "pdfgen/handle.h"
#include "pdfgen/output.h"
#include "pdfgen/security.h"
#include "pdfgen/writer.h"

namespace {

// The destination texts by kind; an XYZ destination with a usable top uses the
// second form.
const char* const DEST_TEXTS[] = {"/Dest[%ld 0 R /XYZ null null 0] ", "/Dest[%ld 0 R /Fit] ",
                                  "/Dest[%ld 0 R /FitH 2000] ", "/Dest[%ld 0 R /FitV 0] ", "/Dest[%ld 0 R /FitB]  "};
const char XYZ_TOP_TEXT[] = "/Dest[%ld 0 R /XYZ null %ld 0] ";

// Kinds index DEST_TEXTS, so this check keeps the index within its five entries.
bool valid_kind(int kind) { return kind >= OUTLINE_XYZ && kind <= OUTLINE_FITB; }

int64_t absolute(const GenHandle* h, int64_t objnum) { return h->update.objnum_base + objnum; }

// The entries shown below each entry when it is open: a child counts once, and
// its own descendants too when it is open. Children always follow their parent
// in the table, so one pass from the end finishes every entry before its parent.
void compute_counts(GenHandle* h) {
    // Reset first, so writing the outline twice does not add new counts on top of the previous
    // ones.
    for (OutlineEntry& e : h->outlines) e.count = 0;
    // Example: the root has an open A whose children are B and C. C and B each add 1 to A, so
    // A.count is 2; then A adds 1 + 2 = 3 to the root. If A were closed it would add only 1.
    for (int i = h->outline_count; i >= 1; i--) {
        const OutlineEntry& e = h->outlines[size_t(i)];
        h->outlines[size_t(e.parent)].count += 1 + (e.open ? e.count : 0);
    }
}

// The page object a bookmark points at: only pages the document has written.
int64_t page_object(GenHandle* h, int page) {
    // page_objnums may be shorter than the page count, and an entry of 0 marks a page without an
    // object yet; both give -1.
    if (page < 1 || page > h->tables.page_count || size_t(page) >= h->tables.page_objnums.size()) return -1;
    int64_t objnum = h->tables.page_objnums[size_t(page)];
    return objnum > 0 ? absolute(h, objnum) : -1;
}

void write_destination(GenHandle* h, const OutlineEntry& e) {
    // On either error no /Dest is written, but the caller still writes the rest of the bookmark
    // object.
    if (!valid_kind(e.dest_kind)) {
        gen_error(h, GEN_ERR_RANGE, "unknown bookmark destination");
        return;
    }
    int64_t page = page_object(h, e.page);
    if (page < 0) {
        gen_error(h, GEN_ERR_RANGE, "bookmark page outside the document");
        return;
    }
    // A top of 0, a negative top or one above 99999 falls back to the plain XYZ form: top 720
    // writes /XYZ null 720 0, while top 0 writes /XYZ null null 0.
    if (e.dest_kind == OUTLINE_XYZ && e.top >= 1 && e.top <= 99999)
        out_printf(h, XYZ_TOP_TEXT, page, long(e.top));
    else
        out_printf(h, DEST_TEXTS[e.dest_kind], page);
}

// The title as a literal string, encrypted for the bookmark's own object when
// encryption is on.
void write_title(GenHandle* h, const OutlineEntry& e) {
    out_puts(h, "/Title");
    if (h->security.crypt_mode == CRYPT_NONE) {
        out_put_literal(h, e.title.data(), e.title.size());
    } else {
        // Encrypted with generation 0 under the bookmark's own absolute object number.
        std::string sealed = sec_encrypt_string(h, e.title.data(), e.title.size(), absolute(h, e.objnum), 0);
        out_put_literal(h, sealed.data(), sealed.size());
    }
    out_puts(h, " ");
}

void write_root(GenHandle* h) {
    const OutlineEntry& root = h->outlines[0];
    wr_begin_object(h, root.objnum);
    out_puts(h, " <<");
    // The root's count sums its top-level children as if the root were open; a count of zero
    // leaves /Count out.
    if (root.count != 0) out_printf(h, "/Count %d ", root.count);
    // This is called only when at least one bookmark exists, so first and last name real entries.
    out_printf(h, "/First %ld 0 R ", absolute(h, h->outlines[size_t(root.first)].objnum));
    out_printf(h, "/Last %ld 0 R ", absolute(h, h->outlines[size_t(root.last)].objnum));
    out_puts(h, ">> ");
    out_puts(h, "endobj ");
}

}  // namespace

void outline_init(GenHandle* h) {
    if (!gen_valid(h)) return;
    // Swapping with an empty vector built on the handle's allocator releases the old storage,
    // which clear would keep.
    GenVec<OutlineEntry>(GenAllocator<OutlineEntry>(h)).swap(h->outlines);
    h->outline_count = 0;
}

void outline_free(GenHandle* h) {
    if (!gen_valid(h)) return;
    GenVec<OutlineEntry>(GenAllocator<OutlineEntry>(h)).swap(h->outlines);
    h->outline_count = 0;
}

int outline_add(GenHandle* h, int parent, const char* title, size_t title_len, int open, int dest_kind, int page,
                int top) {
    if (!gen_check(h, SCOPE_DOCUMENT | SCOPE_PAGE)) return -1;
    if (parent < 0 || parent > h->outline_count) {
        gen_error(h, GEN_ERR_RANGE, "no such parent bookmark");
        return -1;
    }
    if (!valid_kind(dest_kind) || page < 1) {
        gen_error(h, GEN_ERR_RANGE, "bookmark destination out of range");
        return -1;
    }
    // The root is created with the first bookmark, so its object number is taken just before the
    // first child's.
    if (h->outlines.empty()) {
        h->outlines.emplace_back();
        h->outlines[0].objnum = wr_new_object(h);
    }
    OutlineEntry e;
    e.objnum = wr_new_object(h);
    e.parent = parent;
    // A null title leaves the title empty.
    if (title) e.title.assign(title, title_len);
    e.open = open ? 1 : 0;
    e.dest_kind = dest_kind;
    e.page = page;
    e.top = top;
    // The new index equals the table's size once the root exists, so push_back below places the
    // entry there.
    int index = h->outline_count + 1;
    OutlineEntry& p = h->outlines[size_t(parent)];
    // An existing last child gets the new entry as its next sibling; otherwise the new entry also
    // becomes the first child.
    if (p.last != 0) {
        OutlineEntry& sibling = h->outlines[size_t(p.last)];
        sibling.next = e.objnum;
        e.prev = sibling.objnum;
    } else {
        p.first = index;
    }
    p.last = index;
    // p and sibling are references into the table and are not used after this push_back, which may
    // move it.
    h->outlines.push_back(std::move(e));
    h->outline_count = index;
    return index;
}

void outline_write_all(GenHandle* h) {
    if (!gen_valid(h) || h->outline_count == 0) return;
    compute_counts(h);
    write_root(h);
    for (int i = 1; i <= h->outline_count; i++) outline_write_item(h, i);
}

void outline_write_item(GenHandle* h, int index) {
    if (!gen_valid(h)) return;
    if (index < 1 || index > h->outline_count) {
        gen_error(h, GEN_ERR_RANGE, "no such bookmark");
        return;
    }
    const OutlineEntry& e = h->outlines[size_t(index)];
    wr_begin_object(h, e.objnum);
    out_puts(h, " <<");
    out_printf(h, "/Parent %ld 0 R  ", absolute(h, h->outlines[size_t(e.parent)].objnum));
    write_destination(h, e);
    write_title(h, e);
    if (e.prev != 0) out_printf(h, "/Prev %ld 0 R  ", absolute(h, e.prev));
    if (e.next != 0) out_printf(h, "/Next %ld 0 R  ", absolute(h, e.next));
    if (e.first != 0) {
        out_printf(h, "/First %ld 0 R  ", absolute(h, h->outlines[size_t(e.first)].objnum));
        out_printf(h, "/Last %ld 0 R  ", absolute(h, h->outlines[size_t(e.last)].objnum));
    }
    // A closed entry's count is written negative; a bookmark without children has 0 and gets no
    // /Count.
    if (e.count != 0) out_printf(h, "/Count %d  ", e.open ? e.count : -e.count);
    out_puts(h, ">> ");
    out_puts(h, "endobj ");
}

void outline_write_catalog_entry(GenHandle* h) {
    if (!gen_valid(h) || h->outline_count == 0) return;
    out_printf(h, "/Outlines %ld 0 R ", absolute(h, h->outlines[0].objnum));
}
