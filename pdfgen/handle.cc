/*
 * Creates and destroys generator handles, routes every allocation through the handle's callbacks,
 * and keeps its failure state. Error reporting keeps only the first report since the last clear.
 * Output failures and faults are sticky and decide what gen_end_document returns. A handle is made
 * by gen_create, takes its document tables in gen_init_document, writes them out in
 * gen_end_document, and is freed by gen_delete. gen_delete returns the handle's block through the
 * free callback that allocated it. Each document also gets a five-letter resource tag derived from
 * an MD5 digest.
 */
#include "pdfgen/handle.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <ctime>

#include "pdfgen/annots.h"
#include "pdfgen/append.h"
#include "pdfgen/fonts/font_table.h"
#include "pdfgen/color.h"
#include "pdfgen/image.h"
#include "pdfgen/info.h"
#include "pdfgen/outline.h"
#include "pdfgen/output.h"
#include "pdfgen/pages.h"
#include "pdfgen/pattern.h"
#include "pdfgen/scanner.h"
#include "pdfgen/security.h"
#include "pdfgen/text.h"
#include "pdfgen/trans.h"
#include "pdfgen/writer.h"

// The 26 letters plus the string terminator.
const char GEN_RESOURCE_ALPHABET[27] = "QWERTYUIOPASDFGHJKLZXCVBNM";

namespace {

// Stands in for a missing error callback so gen_create never calls a null pointer.
void gen_noop_error(GenHandle*, int, const char*) {}

// Milliseconds since an unspecified start, like the system tick count.
uint64_t tick_count() {
    // The monotonic clock gives milliseconds that wall-clock changes cannot move backwards.
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return uint64_t(ts.tv_sec) * 1000u + uint64_t(ts.tv_nsec) / 1000000u;
}

}  // namespace

// Each table's allocator is given this handle, so its memory comes from the handle's callbacks
// once they are set.
GenHandle::GenHandle(GenHandle* self) : tables(self), update(self), page(self), image(self) { md5_init(&doc_md5); }

WriterTables::WriterTables(GenHandle* h)
    : obj_offsets(GenAllocator<int64_t>(h)), obj_gens(GenAllocator<int>(h)), page_objnums(GenAllocator<int64_t>(h)),
      tree_leaves(GenAllocator<int64_t>(h)) {}

UpdateState::UpdateState(GenHandle* h)
    : in_offsets(GenAllocator<int64_t>(h)), in_gens(GenAllocator<int>(h)), in_page_objnums(GenAllocator<int64_t>(h)),
      rewritten(GenAllocator<int64_t>(h)), in_rewritten(GenAllocator<uint8_t>(h)) {}

ImageState::ImageState(GenHandle* h) : images(GenAllocator<ImageRecord>(h)), xobjects(GenAllocator<XObjectEntry>(h)) {}

PageState::PageState(GenHandle* h)
    : page_streams(GenAllocator<int64_t>(h)), stream_layers(GenAllocator<int>(h)),
      page_annots(GenAllocator<AnnotRecord>(h)) {}

void* gen_default_alloc(GenHandle* h, size_t size, const char*) {
    // A zero request is raised to 1 so that a null return always means the memory ran out.
    if (size == 0) size = 1;
    // The handle's own block is returned as allocated; table blocks are zeroed.
    return h ? calloc(1, size) : malloc(size);
}

void* gen_alloc_zeroed(GenHandle* h, size_t size, const char* caller) {
    if (size == 0) size = 1;
    // The caller's alloc_proc may not zero memory, so the block is cleared here.
    void* p = h->alloc_proc(h, size, caller);
    if (p) memset(p, 0, size);
    return p;
}

// A size of 0 would let realloc free the block; 1 keeps it alive.
void* gen_default_realloc(GenHandle*, void* block, size_t size, const char*) { return realloc(block, size ? size : 1); }

void gen_default_free(GenHandle*, void* block) { free(block); }

void* gen_alloc(GenHandle* h, size_t size) { return h->alloc_proc(h, size, " "); }

void* gen_realloc(GenHandle* h, void* block, size_t size) { return h->realloc_proc(h, block, size, " "); }

void gen_free(GenHandle* h, void* block) {
    if (block) h->free_proc(h, block);
}

void gen_error(GenHandle* h, int code, const char* message) {
    // Later reports are dropped while one is kept; error_proc is not called from here.
    if (!gen_valid(h) || h->failure.error_kept) return;
    h->failure.error_kept = true;
    h->failure.error_code = code;
    // Memory may be what ran out: a message that cannot be copied leaves its code.
    try {
        if (message) h->failure.error_text = message;
    } catch (const std::bad_alloc&) {
        h->failure.error_text.clear();
    }
}

std::string gen_error_reason(const GenHandle* h) {
    if (!gen_valid(h) || !h->failure.error_kept) return std::string();
    // Returns a message only if it has a non-blank character. A blank " ", as sent by
    // gen_io_failed, falls back to the code's meaning, giving "the output cannot be written".
    if (h->failure.error_text.find_first_not_of(' ') != std::string::npos) return h->failure.error_text;
    switch (h->failure.error_code) {
    case GEN_ERR_MEMORY: return "not enough memory";
    case GEN_ERR_IO: return "the output cannot be written";
    case GEN_ERR_STATE: return "an operation out of its order";
    case GEN_ERR_RANGE: return "a value out of range";
    case GEN_ERR_INTERNAL: return "an internal failure";
    case GEN_ERR_VALUE: return "a value the operation cannot take";
    // Covers code 0 and any code not listed.
    default: return "an operation in the wrong state";
    }
}

void gen_clear_error(GenHandle* h) {
    if (!gen_valid(h)) return;
    h->failure.error_kept = false;
    h->failure.error_code = 0;
    h->failure.error_text.clear();
}

bool gen_valid(const GenHandle* h) { return h && h->magic == GEN_MAGIC; }

int gen_scope(const GenHandle* h) { return h->scope_stack[h->scope_depth]; }

void gen_set_scope(GenHandle* h, int scope) { h->scope_stack[h->scope_depth] = scope; }

bool gen_check(GenHandle* h, int scope_mask) {
    if (!gen_valid(h)) return false;
    // A scope mismatch is reported with code 0 but still returns true, so the operation continues.
    if (!(gen_scope(h) & scope_mask)) gen_error(h, 0, "wrong scope");
    return true;
}

void gen_io_failed(GenHandle* h) {
    h->failure.io_failed = true;
    gen_error(h, GEN_ERR_IO, " ");
}

void gen_write_failed(GenHandle* h, int error) {
    // Only the errno of the first failure is kept; later failures keep io_failed set but do not
    // replace it.
    if (!h->failure.io_failed) h->failure.io_error = error;
    gen_io_failed(h);
}

void gen_fault(GenHandle* h, const std::string& reason) {
    if (h->failure.fault.empty())
        h->failure.fault = reason.empty() ? std::string("the document cannot be written whole") : reason;
}

bool gen_failed(const GenHandle* h) { return h->failure.io_failed || !h->failure.fault.empty(); }

std::string gen_failure_reason(const GenHandle* h) {
    if (!h) return std::string();
    if (!h->failure.fault.empty()) return h->failure.fault;
    // An I/O failure without an errno yields an empty reason.
    return h->failure.io_failed && h->failure.io_error != 0 ? std::strerror(h->failure.io_error) : std::string();
}

GenHandle* gen_create(GenErrorProc error_proc, GenAllocProc alloc_proc, GenReallocProc realloc_proc,
                      GenFreeProc free_proc, void* opaque) {
    if (!error_proc) error_proc = gen_noop_error;
    // The three routines work as a set: blocks of one allocator cannot be grown
    // or freed by another, so an incomplete set is replaced by the defaults.
    if (!alloc_proc || !realloc_proc || !free_proc) {
        alloc_proc = gen_default_alloc;
        realloc_proc = gen_default_realloc;
        free_proc = gen_default_free;
    }
    void* block = alloc_proc(nullptr, sizeof(GenHandle), " ");
    if (!block) {
        // A stack handle stands in so the callback receives the caller's opaque value even though
        // no handle exists.
        GenHandle probe(nullptr);
        probe.opaque = opaque;
        error_proc(&probe, GEN_ERR_MEMORY, " ");
        return nullptr;
    }
    // Placement new is given the block as self, so member tables allocate through this handle once
    // the callbacks below are stored.
    GenHandle* h = new (block) GenHandle(static_cast<GenHandle*>(block));
    h->error_proc = error_proc;
    h->alloc_proc = alloc_proc;
    h->alloc_zeroed_proc = gen_alloc_zeroed;
    h->realloc_proc = realloc_proc;
    h->free_proc = free_proc;
    h->opaque = opaque;
    // The output stream is set up after the callbacks, since it may allocate through them.
    out_init(h);
    return h;
}

GenHandle* gen_new() { return gen_create(nullptr, nullptr, nullptr, nullptr, nullptr); }

GenHandle* gen_new_entry() { return gen_new(); }

GenHandle* gen_new_document(const char* filename, int compat) {
    GenHandle* h = gen_new_entry();
    if (!h) return nullptr;
    h->compat = compat;
    // If the document cannot begin, the new handle is freed and null is returned.
    if (gen_begin_document(h, filename) == -1) {
        gen_delete_entry(h);
        return nullptr;
    }
    return h;
}

void gen_init_document(GenHandle* h) {
    wr_alloc_tables(h);
    image_init_table(h);
    image_init_xobjects(h);
    font_init_table(h);
    trans_init(h);
    outline_init(h);
    out_open_buffer(h);
    color_init_spaces(h);
    pattern_init(h);
    // Level 0 is set before the per-level text and colour initialisers run.
    h->draw.gstate_level = 0;
    text_init_level(h);
    color_init_level(h);
    annot_init_defaults(h);
    gen_make_resource_tag(h);
    info_init(h);
}

void gen_make_resource_tag_from(GenHandle* h, const uint8_t block[16]) {
    uint8_t digest[16];
    // The block is mixed into the running context. The context is then re-initialised so the next
    // tag starts fresh.
    md5_update(&h->doc_md5, block, 16);
    md5_final(digest, &h->doc_md5);
    md5_init(&h->doc_md5);
    // Each letter is a digest byte modulo 26. For example, byte 27 gives index 1, which is 'W'.
    for (int i = 0; i < 5; i++) h->res_tag[i] = GEN_RESOURCE_ALPHABET[digest[i] % 26];
    h->res_tag[5] = 0;
}

void gen_make_resource_tag(GenHandle* h) {
    uint8_t block[16] = {};
    char ticks[WR_LTOA_SIZE];
    wr_ltoa(long(tick_count()), ticks, 10);
    // At most 15 digits are copied, so block[15] stays 0 as a terminator.
    memcpy(block, ticks, std::min<size_t>(strlen(ticks), 15));
    // The tick count alone repeats between documents made in one millisecond;
    // random bytes after its terminator keep tags of such documents apart.
    size_t used = strlen(reinterpret_cast<char*>(block)) + 1;
    if (used < 16) gen_random_bytes(block + used, 16 - used);
    gen_make_resource_tag_from(h, block);
}

int gen_end_document(GenHandle* h) {
    if (!gen_check(h, SCOPE_DOCUMENT)) return -1;
    // Without an open document the tables are already freed: nothing to end.
    if (gen_scope(h) == SCOPE_OBJECT) return -1;
    // The error scope skips finishing, but output is still flushed and the tables are freed.
    if (gen_scope(h) != SCOPE_ERROR) {
        // end_mode 1 finishes an append and 3 finishes nothing; any other value finishes a new
        // document. A document with no pages is reported but still ended.
        if (h->end_mode != 3) wr_end_open_page(h);
        if (h->tables.page_count == 0) gen_error(h, GEN_ERR_STATE, " ");
        if (h->end_mode == 1)
            wr_finish_append(h);
        else if (h->end_mode != 3)
            wr_finish_document(h);
    }
    out_flush(h);
    wr_free_tables(h);
    sec_end_document(h);
    bool failed = gen_failed(h);
    // Returning to the object scope at depth 0 lets the handle begin another document or be
    // deleted.
    h->scope_depth = 0;
    gen_set_scope(h, SCOPE_OBJECT);
    return failed ? -1 : 1;
}

int gen_close(GenHandle* h) {
    if (!gen_valid(h)) return -1;
    int result = gen_end_document(h);
    // The handle is freed whatever the end returned.
    gen_delete_entry(h);
    return result;
}

void gen_delete(GenHandle* h) {
    if (!gen_valid(h) || !h->error_proc) return;
    if (!gen_check(h, SCOPE_OBJECT)) return;
    if (gen_scope(h) != SCOPE_ERROR && out_buffer_pending(h)) gen_error(h, GEN_ERR_STATE, " ");
    // Tables are still held only while a document is open, that is, when the scope is not the
    // object scope.
    if (gen_scope(h) != SCOPE_OBJECT) wr_free_tables(h);
    sec_wipe(h);
    out_free(h);
    res_free(h);
    // The magic is cleared before the block is freed, so the record no longer marks a live handle.
    h->magic = 0;
    // The free callback is read before the destructor ends the object. It is passed null, matching
    // the null handle given to alloc_proc in gen_create.
    GenFreeProc free_proc = h->free_proc;
    h->~GenHandle();
    free_proc(nullptr, h);
}

void gen_delete_entry(GenHandle* h) { gen_delete(h); }
