/*
 * Provides shell and file helpers for the tests, a small reader for the /ID array of a PDF's
 * newest trailer, and a temporary-folder owner. run_command is the one route to outside tools, and
 * shell_quote turns any text into a single shell word for it. trailer_ids works on raw file bytes
 * through read_pdf_string, which decodes both hex and literal PDF strings.
 */
#include "support/fixtures.h"

#include <sys/wait.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <vector>

CommandResult run_command(const std::string& command) {
    CommandResult r;
    // Standard error is redirected into the pipe, so output holds both streams in the order they
    // were written. If popen fails, the result keeps status -1 and empty output.
    FILE* p = popen((command + " 2>&1").c_str(), "r");
    if (!p) return r;
    char buf[65536];
    size_t n;
    while ((n = fread(buf, 1, sizeof buf, p)) > 0) r.output.append(buf, n);
    int st = pclose(p);
    // A command ended by a signal also reports -1.
    r.status = WIFEXITED(st) ? WEXITSTATUS(st) : -1;
    return r;
}

std::string shell_quote(const std::string& text) {
    std::string q = "'";
    for (char c : text) {
        // A quote cannot appear inside single quotes, so it closes the quote, adds an escaped
        // quote and reopens: it's becomes 'it'\''s'.
        if (c == '\'')
            q += "'\\''";
        else
            q.push_back(c);
    }
    return q + "'";
}

std::string read_file(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

void write_file(const std::string& path, const std::string& bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), std::streamsize(bytes.size()));
    // The stream state is checked after the write, so a failed open and a short write both throw.
    if (!out) throw std::runtime_error("cannot write " + path);
}

bool file_exists(const std::string& path) { return std::filesystem::exists(path); }

namespace {

int hex_value(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// Reads the PDF string at `at` (after blanks) and moves `at` past it; false when none stands there.
bool read_pdf_string(const std::string& s, size_t& at, std::string& out) {
    at = s.find_first_not_of(" \t\r\n", at);
    if (at == std::string::npos) return false;
    out.clear();
    if (s[at] == '<') {
        int high = -1;
        for (++at; at < s.size() && s[at] != '>'; ++at) {
            int v = hex_value(s[at]);
            // Any character that is not a hex digit, such as a blank, is skipped without ending
            // the string.
            if (v < 0) continue;
            if (high < 0) {
                high = v;
            } else {
                out.push_back(char(high * 16 + v));
                high = -1;
            }
        }
        // An odd count of digits is completed with a final 0, so <123> reads as the bytes 0x12 and
        // 0x30.
        if (high >= 0) out.push_back(char(high * 16));
        // Steps past the closing '>'. If the string had no '>', at ends one past the end of the
        // text.
        ++at;
        return true;
    }
    if (s[at] != '(') return false;
    // Unescaped parentheses nest, and only the ')' that brings depth back to 0 ends the string, so
    // (a(b)c) reads as a(b)c.
    int depth = 1;
    for (++at; at < s.size(); ++at) {
        char c = s[at];
        if (c == '\\' && at + 1 < s.size()) {
            char e = s[++at];
            const std::string from = "nrtbf", to = "\n\r\t\b\f";
            size_t k = from.find(e);
            if (k != std::string::npos) {
                out.push_back(to[k]);
            } else if (e >= '0' && e <= '7') {
                int v = 0;
                // At most three octal digits make one byte: \101 gives 'A'. The digits start at
                // e's position, and the decrement below leaves at on the last digit, so the loop's
                // ++at moves past it.
                for (int n = 0; n < 3 && at < s.size() && s[at] >= '0' && s[at] <= '7'; ++n)
                    v = v * 8 + (s[at++] - '0');
                --at;
                out.push_back(char(v));
            } else if (e != '\r' && e != '\n') {
                // Reached for an escaped character that is not one of the five letters, an octal
                // digit or a line end; it stands for itself, so \( gives '('. A backslash before a
                // line end adds nothing.
                out.push_back(e);
            }
            continue;
        }
        if (c == '(') ++depth;
        if (c == ')' && --depth == 0) break;
        out.push_back(c);
    }
    ++at;
    return true;
}

}  // namespace

std::vector<std::string> trailer_ids(const std::string& bytes) {
    size_t trailer = bytes.rfind("trailer");
    // Searches for /ID after the last "trailer" keyword.
    size_t at = bytes.find("/ID", trailer == std::string::npos ? 0 : trailer);
    // A file with only a cross-reference stream has no trailer keyword; then the last /ID anywhere
    // in the bytes is used.
    if (trailer == std::string::npos) at = bytes.rfind("/ID");
    if (at == std::string::npos) return {};
    at = bytes.find('[', at);
    std::vector<std::string> ids(2);
    // Both strings must be read for a result. Otherwise the caller gets an empty vector, the same
    // as for no /ID.
    if (at == std::string::npos || !read_pdf_string(bytes, ++at, ids[0]) || !read_pdf_string(bytes, at, ids[1]))
        return {};
    return ids;
}

TempDir::TempDir() {
    const char* tmp = getenv("TMPDIR");
    // An empty TMPDIR counts as unset.
    std::string pattern = std::string(tmp && *tmp ? tmp : "/tmp") + "/pagestamp-test-XXXXXX";
    // mkdtemp overwrites the XXXXXX in place, so after the call the pattern holds the path of the
    // created folder.
    if (!mkdtemp(&pattern[0])) throw std::runtime_error("mkdtemp failed");
    path_ = pattern;
}

TempDir::~TempDir() {
    std::error_code ec;
    // The error_code overload keeps the destructor from throwing when removal fails.
    std::filesystem::remove_all(path_, ec);
}

// PAGESTAMP_CORPUS in the environment overrides the folder beside the checkout.
std::string corpus_file(const std::string& name) {
    const char* env = getenv("PAGESTAMP_CORPUS");
    // When the variable is unset or empty, the compile-time PAGESTAMP_CORPUS definition supplies
    // the folder.
    return std::string(env && *env ? env : PAGESTAMP_CORPUS) + "/" + name;
}

int occurrences(const std::string& text, const std::string& word) {
    int n = 0;
    // Each search restarts one byte after the previous match, not after its end, so "aa" counts
    // twice in "aaa".
    for (size_t at = text.find(word); at != std::string::npos; at = text.find(word, at + 1)) n++;
    return n;
}

CommandResult qpdf_check(const std::string& path, const std::string& password) {
    std::string cmd = "qpdf --check ";
    if (!password.empty()) cmd += "--password=" + shell_quote(password) + " ";
    return run_command(cmd + shell_quote(path));
}
