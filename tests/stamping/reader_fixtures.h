// Helpers for the reader and serialiser tests: temporary folders, small PDF
// files written by hand, the corpus folder and runs of outside checkers.
#pragma once

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace reader_fixtures {

class TempDir {
public:
    TempDir() {
        const char* base = std::getenv("TMPDIR");
        std::string pattern = std::string(base && *base ? base : "/tmp") + "/reader-test-XXXXXX";
        if (mkdtemp(pattern.data())) path_ = pattern;
    }
    ~TempDir() {
        std::error_code ignored;
        if (!path_.empty()) std::filesystem::remove_all(path_, ignored);
    }
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;

    const std::string& path() const { return path_; }
    std::string write(const std::string& name, const std::string& bytes) const {
        const std::string file = path_ + "/" + name;
        std::ofstream(file, std::ios::binary) << bytes;
        return file;
    }

private:
    std::string path_;
};

// A complete PDF with objects 1..n (object 1 is the catalog), a correct
// cross-reference table and a trailer holding /Size, /Root and `trailerExtra`.
inline std::string buildPdf(const std::vector<std::string>& objects, const std::string& trailerExtra = "") {
    std::string pdf = "%PDF-1.4\n%\xe2\xe3\xcf\xd3\n";
    std::vector<size_t> offsets;
    for (size_t i = 0; i < objects.size(); ++i) {
        offsets.push_back(pdf.size());
        pdf += std::to_string(i + 1) + " 0 obj\n" + objects[i] + "\nendobj\n";
    }
    const size_t xref = pdf.size();
    pdf += "xref\n0 " + std::to_string(objects.size() + 1) + "\n0000000000 65535 f \n";
    for (size_t offset : offsets) {
        char line[32];
        std::snprintf(line, sizeof line, "%010zu 00000 n \n", offset);
        pdf += line;
    }
    pdf += "trailer\n<< /Size " + std::to_string(objects.size() + 1) + " /Root 1 0 R " + trailerExtra +
           " >>\nstartxref\n" + std::to_string(xref) + "\n%%EOF\n";
    return pdf;
}

// `pdf` with an update appended that gives object num the value `object`, in
// a table section of one entry whose /Prev is `prev` (as written) and whose
// /Size is `size`.
inline std::string withUpdate(const std::string& pdf, int num, const std::string& object, int size,
                              const std::string& prev) {
    std::string out = pdf;
    const size_t at = out.size();
    out += std::to_string(num) + " 0 obj\n" + object + "\nendobj\n";
    const size_t xref = out.size();
    char entry[32];
    std::snprintf(entry, sizeof entry, "%010zu 00000 n \n", at);
    out += "xref\n" + std::to_string(num) + " 1\n" + entry + "trailer\n<< /Size " + std::to_string(size) +
           " /Root 1 0 R /Prev " + prev + " >>\nstartxref\n" + std::to_string(xref) + "\n%%EOF\n";
    return out;
}

// The corpus folder: $PAGESTAMP_CORPUS when set (a worktree elsewhere), else the build's default.
inline std::string corpus(const std::string& name) {
    const char* dir = std::getenv("PAGESTAMP_CORPUS");
    return std::string(dir && *dir ? dir : PAGESTAMP_CORPUS) + "/" + name;
}

// Standard output of a shell command; arguments are the tests' own.
inline std::string run(const std::string& command) {
    std::string out;
    FILE* pipe = popen((command + " 2>/dev/null").c_str(), "r");
    if (!pipe) return out;
    char buffer[4096];
    for (size_t n; (n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0;) out.append(buffer, n);
    pclose(pipe);
    return out;
}

inline std::string hex(const std::string& bytes) {
    static const char digits[] = "0123456789abcdef";
    std::string out;
    for (unsigned char c : bytes) {
        out += digits[c >> 4];
        out += digits[c & 15];
    }
    return out;
}

}  // namespace reader_fixtures
