// Judging an incremental update with independent readers (qpdf, poppler-utils):
// what the stamped copy must keep of its input and what it must add.
#pragma once

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "support/fixtures.h"

namespace update_checks {

// Standard output of a command; what it says on standard error is dropped.
inline std::string output_of(const std::string& command) {
    return run_command("{ " + command + " 2>/dev/null; }").output;
}

inline std::string password_arg(const std::string& password) {
    return password.empty() ? std::string() : "--password=" + shell_quote(password) + " ";
}

inline std::string poppler_password_arg(const std::string& password) {
    return password.empty() ? std::string() : "-upw " + shell_quote(password) + " ";
}

// A writable copy of a file in the folder.
inline std::string copy_input(const TempDir& dir, const std::string& source, const std::string& name = "out.pdf") {
    std::string path = dir.file(name);
    write_file(path, read_file(source));
    return path;
}

inline std::vector<std::string> lines_of(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

// The problems qpdf --check reports, with the file's name taken out. Remarks on
// the linearization hint tables are left out: an updated file is no longer
// linearized, so they cannot be compared.
inline std::set<std::string> check_problems(const std::string& pdf, const std::string& password) {
    std::set<std::string> problems;
    for (std::string line : lines_of(qpdf_check(pdf, password).output)) {
        if (line.find("WARNING") == std::string::npos && line.find("rror") == std::string::npos) continue;
        if (line.rfind("No syntax or stream encoding errors", 0) == 0 || line == "errors that qpdf cannot detect")
            continue;
        if (line.find("hint table") != std::string::npos || line.find("linearization") != std::string::npos ||
            line.find("first page section") != std::string::npos)
            continue;
        for (size_t at; (at = line.find(pdf)) != std::string::npos;) line.replace(at, pdf.size(), "FILE");
        problems.insert(line);
    }
    return problems;
}

// pdfinfo's description of the document and of every page (size, rotation and
// the five boxes), without the lines that an update changes by nature; with
// `dates` false also without the dates and the producer, which an update adds
// to an input without Info.
inline std::string document_info(const std::string& pdf, const std::string& password, bool dates = true) {
    std::string kept;
    for (const std::string& line :
         lines_of(output_of("pdfinfo -box -f 1 -l 100000 " + poppler_password_arg(password) + shell_quote(pdf)))) {
        if (line.rfind("File size:", 0) == 0 || line.rfind("Optimized:", 0) == 0 || line.rfind("ModDate:", 0) == 0)
            continue;
        if (!dates && (line.rfind("CreationDate:", 0) == 0 || line.rfind("Producer:", 0) == 0)) continue;
        kept += line + "\n";
    }
    return kept;
}

inline std::string page_text(const std::string& pdf, const std::string& password) {
    return output_of("pdftotext " + poppler_password_arg(password) + shell_quote(pdf) + " -");
}

struct PageContents {
    std::string page;                  // "n g R" of the page object
    std::vector<std::string> streams;  // "n g R" of each content stream, in order
};

// Every page with its content streams, as qpdf lists them.
inline std::vector<PageContents> page_contents(const std::string& pdf, const std::string& password) {
    std::vector<PageContents> pages;
    static const std::regex page_line("^page [0-9]+: ([0-9]+ [0-9]+ R)");
    static const std::regex stream_line("^    ([0-9]+ [0-9]+ R)");
    std::string listing = output_of("qpdf --show-pages " + password_arg(password) + shell_quote(pdf));
    for (const std::string& line : lines_of(listing)) {
        std::smatch m;
        if (std::regex_search(line, m, page_line))
            pages.push_back({m[1], {}});
        else if (!pages.empty() && std::regex_search(line, m, stream_line))
            pages.back().streams.push_back(m[1]);
    }
    return pages;
}

// The decoded data of a stream object given as "n g R".
inline std::string stream_data(const std::string& pdf, const std::string& ref, const std::string& password) {
    std::istringstream in(ref);
    int num = 0, gen = 0;
    in >> num >> gen;
    return output_of("qpdf --show-object=" + std::to_string(num) + "," + std::to_string(gen) +
                     " --filtered-stream-data " + password_arg(password) + shell_quote(pdf));
}

inline std::string show_object(const std::string& pdf, const std::string& object, const std::string& password) {
    return output_of("qpdf --show-object=" + object + " " + password_arg(password) + shell_quote(pdf));
}

// The value of a key in qpdf's text of a dictionary: the text from the key to
// the next key at any level (enough for numbers, references and /ID arrays).
inline std::string dict_value(const std::string& dict, const std::string& key) {
    std::smatch m;
    if (!std::regex_search(dict, m, std::regex(key + " ((\\[[^\\]]*\\])|[^/>]*)"))) return std::string();
    std::string value = m[1];
    while (!value.empty() && value.back() == ' ') value.pop_back();
    return value;
}

// The offset after the last "startxref" of a file's bytes; -1 when there is none.
inline int64_t last_startxref(const std::string& bytes) {
    size_t at = bytes.rfind("startxref");
    if (at == std::string::npos) return -1;
    return std::strtoll(bytes.c_str() + at + 9, nullptr, 10);
}

// The update's Info object keeps every entry of the input's Info and only
// changes /ModDate; an input without Info gets one.
inline void expect_info_kept(const std::string& in, const std::string& out, const std::string& password,
                             const std::string& old_info, const std::string& new_info) {
    ASSERT_FALSE(new_info.empty());
    std::string object = new_info.substr(0, new_info.find(" R"));
    for (char& c : object) c = c == ' ' ? ',' : c;
    std::string after = show_object(out, object, password);
    EXPECT_NE(after.find("/ModDate"), std::string::npos) << after;
    if (old_info.empty()) return;
    EXPECT_EQ(new_info, old_info);
    std::regex mod_date("/ModDate (\\([^)]*\\)|<[^>]*>) ?");
    EXPECT_EQ(std::regex_replace(after, mod_date, ""),
              std::regex_replace(show_object(in, object, password), mod_date, ""));
}

// The copy begins with the input's bytes, has no problem the input lacks and
// shows the same document, pages, boxes and text; its trailer chains to the
// input's newest cross-reference section and keeps its identifiers.
inline void expect_update_keeps_input(const std::string& in, const std::string& out, const std::string& password = "") {
    std::string before = read_file(in), after = read_file(out);
    ASSERT_GT(after.size(), before.size());
    EXPECT_EQ(after.compare(0, before.size(), before), 0) << "the input's bytes changed";
    if (before.back() != '\n' && before.back() != '\r') {
        EXPECT_TRUE(after[before.size()] == '\r' || after[before.size()] == '\n') << "the update starts a new line";
    }
    if (qpdf_check(in, password).status == 0) {
        EXPECT_EQ(qpdf_check(out, password).status, 0) << qpdf_check(out, password).output;
    }
    std::set<std::string> old_problems = check_problems(in, password);
    for (const std::string& p : check_problems(out, password))
        EXPECT_TRUE(old_problems.count(p)) << "new problem: " << p;
    std::string old_trailer = show_object(in, "trailer", password);
    std::string new_trailer = show_object(out, "trailer", password);
    std::string old_info = dict_value(old_trailer, "/Info");
    EXPECT_EQ(document_info(out, password, !old_info.empty()), document_info(in, password, !old_info.empty()));
    EXPECT_EQ(page_text(out, password), page_text(in, password));
    EXPECT_EQ(dict_value(new_trailer, "/Prev"), std::to_string(last_startxref(before)));
    EXPECT_EQ(dict_value(new_trailer, "/ID"), dict_value(old_trailer, "/ID"));
    EXPECT_EQ(dict_value(new_trailer, "/Root"), dict_value(old_trailer, "/Root"));
    expect_info_kept(in, out, password, old_info, dict_value(new_trailer, "/Info"));
}

}  // namespace update_checks
