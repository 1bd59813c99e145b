/*
 * Builds a generator handle whose allocation callbacks record every live block in one file-level
 * set. The count taken after gen_init_document is the baseline, and leaked() reports only the
 * blocks taken since then and not given back.
 */
#include "support/counting_doc.h"

#include <cstdlib>
#include <set>

#include "pdfgen/handle.h"
#include "pdfgen/writer.h"

namespace {

// Blocks the handle's allocator hands out and has not taken back.
std::set<void*> g_live;

void* counting_alloc(GenHandle*, size_t size, const char*) {
    // A zero-size request still gets a one-byte block, so every call yields a real pointer to
    // track.
    void* p = calloc(1, size ? size : 1);
    g_live.insert(p);
    return p;
}

void* counting_realloc(GenHandle*, void* block, size_t size, const char*) {
    g_live.erase(block);
    void* p = realloc(block, size ? size : 1);
    g_live.insert(p);
    return p;
}

void counting_free(GenHandle*, void* block) {
    g_live.erase(block);
    free(block);
}

}  // namespace

CountingDoc::CountingDoc() {
    g_live.clear();
    h = gen_create(nullptr, counting_alloc, counting_realloc, counting_free, nullptr);
    gen_init_document(h);
    after_setup_ = g_live.size();
}

CountingDoc::~CountingDoc() {
    wr_free_tables(h);
    gen_set_scope(h, SCOPE_OBJECT);
    gen_delete(h);
}

size_t CountingDoc::leaked() const { return g_live.size() - after_setup_; }
