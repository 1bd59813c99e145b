// The conformance test of a stamped file, as a user's other PDF tools see it.
#pragma once

#include <ostream>
#include <string>
#include <vector>

// A file of the shared corpus, or an input the tests make (support/made_inputs.h).
struct CorpusEntry {
    std::string file;
    std::string password;    // empty when none is needed
    std::string encryption;  // "none", "R3-RC4", ...
    int pages = 0;
    bool oldest_xref_stream = false;
    bool made = false;                  // made by the tests, not a corpus file
    bool damaged = false;               // its cross-reference table is rebuilt by readers
    bool encrypted_without_id = false;  // its file key was made without a usable /ID
};

// Test output names an entry by its file.
void PrintTo(const CorpusEntry& entry, std::ostream* out);

// The files of the shared corpus as its manifest lists them; none when the
// corpus folder is missing.
std::vector<CorpusEntry> read_corpus_manifest();

// True when the corpus folder ($PAGESTAMP_CORPUS, else ../shared/corpus beside
// the checkout) holds its manifest.
bool corpus_available();

// The one line a test that walks the corpus gives when it skips.
std::string corpus_missing_note();

// In a GoogleTest body: skips the test with one line when the corpus is missing.
#define SKIP_WITHOUT_CORPUS()                                                                                          \
    if (!corpus_available()) GTEST_SKIP() << corpus_missing_note()

// The corpus files for a test suite that runs once per file; when the corpus is
// missing, one entry with an empty name, for which the test skips.
std::vector<CorpusEntry> corpus_cases();

// A test name for an entry: its file name with every other character than a
// letter or digit turned into '_'; "no_corpus" for the empty entry.
std::string entry_test_name(const CorpusEntry& entry);

// Checks a stamped output against its input: qpdf --check no worse, page count,
// boxes and rotation unchanged, and for the update path the input's bytes as
// the output's prefix. Returns an empty text when everything holds, else what failed.
std::string check_conformance(const std::string& input, const std::string& output, const std::string& password,
                              bool update_path);

// The numbers of the pages (1-based) whose text holds needle.
std::vector<int> pages_with_text(const std::string& path, const std::string& needle, const std::string& password,
                                 int page_count);
