// The conformance test of a stamped file, as a user's other PDF tools see it.
#pragma once

#include <ostream>
#include <string>
#include <vector>

struct CorpusEntry {
    std::string file;
    std::string password;    // empty when none is needed
    std::string encryption;  // "none", "R3-RC4", ...
    int pages = 0;
    bool oldest_xref_stream = false;
};

// Test output names an entry by its file.
void PrintTo(const CorpusEntry& entry, std::ostream* out);

// The files of the shared corpus as its manifest lists them.
std::vector<CorpusEntry> read_corpus_manifest();

// Checks a stamped output against its input: qpdf --check no worse, page count,
// boxes and rotation unchanged, and for the update path the input's bytes as
// the output's prefix. Returns an empty text when everything holds, else what failed.
std::string check_conformance(const std::string& input, const std::string& output, const std::string& password,
                              bool update_path);

// The numbers of the pages (1-based) whose text holds needle.
std::vector<int> pages_with_text(const std::string& path, const std::string& needle, const std::string& password,
                                 int page_count);
