/*
 * Reads the shared corpus's tab-separated manifest into entries, names those entries for
 * parameterized tests, and judges a stamped output against its input by running qpdf, pdfinfo and
 * pdftotext through run_command. corpus_cases is what a suite iterates; when the manifest cannot
 * be read it still yields one empty entry, so the suite has a case that can skip.
 * check_conformance runs every check and appends each failure to one text, so an empty result
 * means all of them held.
 */
#include "support/conformance.h"

#include <cctype>
#include <fstream>
#include <sstream>

#include "support/fixtures.h"

void PrintTo(const CorpusEntry& entry, std::ostream* out) { *out << entry.file; }

bool corpus_available() { return std::ifstream(corpus_file("manifest.tsv")).good(); }

std::string corpus_missing_note() {
    return "no shared corpus at " + corpus_file("") +
           " (set PAGESTAMP_CORPUS to its folder): the corpus layer is skipped";
}

std::vector<CorpusEntry> corpus_cases() {
    std::vector<CorpusEntry> entries = read_corpus_manifest();
    // A parameterized suite with no cases would not run at all; this one empty-named entry gives
    // it a case, which entry_test_name names no_corpus and SKIP_WITHOUT_CORPUS skips.
    if (entries.empty()) entries.push_back(CorpusEntry());
    return entries;
}

std::string entry_test_name(const CorpusEntry& entry) {
    if (entry.file.empty()) return "no_corpus";
    std::string name;
    // Each byte that is not a letter or digit becomes '_', so "bad-xref.pdf" gives "bad_xref_pdf";
    // the cast to unsigned char keeps isalnum from seeing negative values for bytes above 127.
    for (char c : entry.file) name += std::isalnum(static_cast<unsigned char>(c)) ? c : '_';
    return name;
}

std::vector<CorpusEntry> read_corpus_manifest() {
    std::vector<CorpusEntry> entries;
    // When the manifest cannot be opened, the first getline fails, the loop never runs and the
    // result is empty.
    std::ifstream in(corpus_file("manifest.tsv"));
    std::string line;
    std::getline(in, line);  // header
    while (std::getline(in, line)) {
        std::istringstream fields(line);
        CorpusEntry e;
        std::string password, pages, xref;
        // Columns are taken in order: file, password, encryption, pages, then the xref kind;
        // anything after the fifth tab is ignored.
        std::getline(fields, e.file, '\t');
        std::getline(fields, password, '\t');
        std::getline(fields, e.encryption, '\t');
        std::getline(fields, pages, '\t');
        std::getline(fields, xref, '\t');
        // A blank row, or one whose first column is empty, yields no file name and is dropped.
        if (e.file.empty()) continue;
        // A lone "-" in the password column stands for no password.
        e.password = password == "-" ? "" : password;
        // stoi throws on a pages column that holds no number, which ends the whole read with an
        // exception.
        e.pages = std::stoi(pages);
        e.oldest_xref_stream = xref == "stream";
        // These two flags come only from the file names, not from any manifest column.
        e.damaged = e.file == "bad-xref.pdf";
        e.encrypted_without_id = e.file == "invalid-id-xref.pdf";
        entries.push_back(e);
    }
    return entries;
}

namespace {

std::string password_option(const std::string& tool, const std::string& password) {
    // With no password nothing is added. Otherwise the trailing space lets the option be placed
    // straight before the quoted path.
    if (password.empty()) return "";
    // qpdf takes the password as --password=; the poppler tools (pdfinfo, pdftotext) take it after
    // -upw.
    if (tool == "qpdf") return "--password=" + shell_quote(password) + " ";
    return "-upw " + shell_quote(password) + " ";
}

// pdfinfo's per-page boxes and rotation, with the lines that differ by design removed.
std::string page_geometry(const std::string& path, const std::string& password) {
    // -f 1 -l 100000 asks for every page up to 100000, so pdfinfo prints one set of box and
    // rotation lines per page.
    CommandResult r =
        run_command("pdfinfo -box -f 1 -l 100000 " + password_option("pdfinfo", password) + shell_quote(path));
    std::istringstream lines(r.output);
    std::string line, kept;
    while (std::getline(lines, line)) {
        // rfind at position 0 only matches at the start, so this keeps lines with the "Page " or
        // "Pages:" prefix; the count line and the per-page lines therefore both take part in the
        // comparison.
        if (line.rfind("Page ", 0) == 0 || line.rfind("Pages:", 0) == 0) kept += line + "\n";
    }
    return kept;
}

}  // namespace

std::string check_conformance(const std::string& input, const std::string& output, const std::string& password,
                              bool update_path) {
    std::string why;
    CommandResult in_check = qpdf_check(input, password);
    CommandResult out_check = qpdf_check(output, password);
    // Fails when the output's qpdf status exceeds the input's, or when the input checked clean and
    // the output did not. The second clause catches an output status of -1: with input 0 and
    // output -1, the first test is false but the second is true.
    if (out_check.status > in_check.status || (in_check.status == 0 && out_check.status != 0))
        why += "qpdf --check worse than the input's:\n" + out_check.output + "\n";
    std::string in_geometry = page_geometry(input, password);
    std::string out_geometry = page_geometry(output, password);
    // Both geometry texts go into the message, separated by "---", so the difference can be read
    // from the test log.
    if (in_geometry != out_geometry) why += "page geometry changed:\n" + in_geometry + "---\n" + out_geometry;
    if (update_path) {
        std::string in_bytes = read_file(input);
        std::string out_bytes = read_file(output);
        // The update path must only append. The output has to be strictly longer than the input
        // and must hold every input byte unchanged at the start; an output equal in size fails.
        if (out_bytes.size() <= in_bytes.size() || out_bytes.compare(0, in_bytes.size(), in_bytes) != 0)
            why += "the output does not start with the input's bytes\n";
    }
    return why;
}

std::vector<int> pages_with_text(const std::string& path, const std::string& needle, const std::string& password,
                                 int page_count) {
    std::vector<int> found;
    // pdftotext runs once per page, from 1 to page_count. A page whose extraction fails gives
    // output without the needle and is simply not listed.
    for (int p = 1; p <= page_count; p++) {
        // "-" as the output file sends the text to standard output, where run_command collects it;
        // -q keeps pdftotext's own messages out of that text.
        CommandResult r = run_command("pdftotext -q -f " + std::to_string(p) + " -l " + std::to_string(p) + " " +
                                      password_option("pdftotext", password) + shell_quote(path) + " -");
        if (r.output.find(needle) != std::string::npos) found.push_back(p);
    }
    return found;
}
