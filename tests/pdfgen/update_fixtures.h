// Helpers of the tests that append an update to an input file by hand: the
// handle over the file, and input pages written anew as the page overlay
// writes them.
#pragma once

#include <cstdint>
#include <cstdio>
#include <iterator>
#include <regex>
#include <string>

#include "pdfgen/color.h"
#include "pdfgen/gstate.h"
#include "pdfgen/handle.h"
#include "pdfgen/output.h"
#include "pdfgen/pages.h"
#include "pdfgen/update.h"
#include "support/fixtures.h"

// Writes the input's bytes to path and returns a handle whose update goes
// after them; null when the file cannot be opened for writing.
inline GenHandle* open_update_of(const std::string& path, const std::string& bytes) {
    write_file(path, bytes);
    FILE* f = fopen(path.c_str(), "r+b");
    if (!f) return nullptr;
    GenHandle* h = gen_new();
    gen_init_document(h);
    wr_open_update(h, f, path.c_str(), int64_t(bytes.size()));
    return h;
}

// The same, set to continue the input: new objects numbered after last, the
// input's table at prev_xref, its catalog object 1 and its objects at their
// offsets.
template <typename Offsets>
GenHandle* open_update_of(const std::string& path, const std::string& bytes, int64_t last, int64_t prev_xref,
                          const Offsets& offsets) {
    GenHandle* h = open_update_of(path, bytes);
    if (!h) return nullptr;
    h->update.objnum_base = last;
    h->update.prev_xref = prev_xref;
    h->update.root_objnum = 1;
    for (const auto& [num, offset] : offsets) wr_register_object(h, num, offset, 0, 0);
    return h;
}

// Begins the new content stream of an input page: page scope and the first
// graphics-state level reset.
inline void begin_input_page(GenHandle* h) {
    gen_set_scope(h, SCOPE_PAGE);
    h->page.page_streams.clear();
    h->page.stream_layers.clear();
    h->draw.gstate_level = 0;
    gs_init_level(h);
    color_init_level(h);
    wr_begin_content_stream(h);
}

// Writes input page objnum anew (the new stream ended) with its own contents
// followed by the new stream, and the resources given, then returns to
// document scope.
inline void rewrite_input_page(GenHandle* h, int64_t objnum, const std::string& own_contents,
                               const std::string& resources) {
    std::string contents =
        "[" + own_contents + " " + std::to_string(h->update.objnum_base + h->page.page_streams[0]) + " 0 R]";
    std::string text = std::to_string(objnum) + " 0 obj << /Type /Page /Parent 2 0 R /Contents " + contents +
                       " /Resources " + resources + " >> endobj";
    wr_rewrite_input_object(h, objnum, text);
    out_flush(h);
    gen_set_scope(h, SCOPE_DOCUMENT);
}

// How many versions of object objnum the bytes hold (its "n g obj" headers).
inline int object_versions(const std::string& bytes, int64_t objnum) {
    std::regex header("(^|[^0-9])" + std::to_string(objnum) + " [0-9]+ obj");
    return int(std::distance(std::sregex_iterator(bytes.begin(), bytes.end(), header), std::sregex_iterator()));
}
