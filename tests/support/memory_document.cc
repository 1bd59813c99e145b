/*
 * Sets up and tears down a test fixture's generator handle with an in-memory document, and returns
 * every byte written to its output buffer.
 */
#include "support/memory_document.h"

#include "pdfgen/handle.h"
#include "pdfgen/output.h"
#include "pdfgen/writer.h"

void MemoryDocument::SetUp() {
    h = gen_new();
    gen_init_document(h);
}

void MemoryDocument::TearDown() {
    wr_free_tables(h);
    gen_set_scope(h, SCOPE_OBJECT);
    gen_delete(h);
}

std::string MemoryDocument::written() const {
    return std::string(reinterpret_cast<char*>(h->out->base), size_t(h->out->cur - h->out->base));
}
