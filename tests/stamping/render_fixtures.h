// Helpers of the renderer tests: stamping new documents and copies of input
// files, and reading back what poppler's tools see on a page.
#pragma once

#include <gtest/gtest.h>

#include <regex>
#include <string>
#include <vector>

#include "stamping/stamp_document.h"
#include "support/fixtures.h"

namespace render_fixtures {

// A new one-page document holding the collector's items.
inline void stamp_new(const std::string& path, StampCollector& collector) {
    StampDocument doc;
    ASSERT_EQ(1, doc.create(path, 14)) << doc.failure();
    ASSERT_EQ(1, doc.stamp(collector, 0, 0)) << doc.failure();
    ASSERT_EQ(1, doc.close()) << doc.failure();
}

// A copy of an input file in dir, under the input's own name, with the items
// stamped on the flagged pages (every page when flags is empty); returns the
// copy's path.
inline std::string stamp_copy_of(const TempDir& dir, const std::string& input, StampCollector& collector,
                                 std::string flags = std::string()) {
    std::string path = dir.file(input.substr(input.rfind('/') + 1));
    write_file(path, read_file(input));
    StampDocument doc;
    EXPECT_EQ(1, doc.open(path, std::nullopt, std::nullopt, nullptr)) << doc.failure();
    if (flags.empty()) flags.assign(size_t(doc.pageCount()), '\1');
    doc.setParam(kParamPageFlags, 0, 0, &flags, nullptr);
    EXPECT_EQ(1, doc.stamp(collector, 1, 0)) << doc.failure();
    EXPECT_EQ(1, doc.close()) << doc.failure();
    return path;
}

// One word of "pdftotext -bbox": its text and box in points from the top-left
// of the crop box as shown.
struct Word {
    std::string text;
    double xMin = 0, yMin = 0, xMax = 0, yMax = 0;
};

inline std::vector<Word> words(const std::string& pdf, int page) {
    std::string p = std::to_string(page);
    CommandResult r = run_command("pdftotext -cropbox -bbox -f " + p + " -l " + p + " " + shell_quote(pdf) + " -");
    std::vector<Word> result;
    std::regex word(
        "<word xMin=\"([-0-9.]+)\" yMin=\"([-0-9.]+)\" xMax=\"([-0-9.]+)\" yMax=\"([-0-9.]+)\">([^<]*)</word>");
    for (std::sregex_iterator i(r.output.begin(), r.output.end(), word), end; i != end; ++i) {
        Word w;
        w.xMin = std::stod((*i)[1]);
        w.yMin = std::stod((*i)[2]);
        w.xMax = std::stod((*i)[3]);
        w.yMax = std::stod((*i)[4]);
        w.text = (*i)[5];
        result.push_back(w);
    }
    return result;
}

// The first word with that text, or a word with an empty text.
inline Word find_word(const std::vector<Word>& all, const std::string& text) {
    for (const Word& w : all)
        if (w.text == text) return w;
    return Word();
}

inline std::string page_text(const std::string& pdf, int page) {
    std::string p = std::to_string(page);
    return run_command("pdftotext -layout -f " + p + " -l " + p + " " + shell_quote(pdf) + " -").output;
}

// The decompressed content streams of a page, in order.
inline std::vector<std::string> page_streams(const std::string& pdf, int page) {
    CommandResult pages = run_command("qpdf --show-pages " + shell_quote(pdf));
    std::string marker = "page " + std::to_string(page) + ":";
    size_t at = pages.output.find(marker);
    if (at == std::string::npos) return {};
    size_t end = pages.output.find("\npage ", at + 1);
    std::string block = pages.output.substr(at, end == std::string::npos ? std::string::npos : end - at);
    std::vector<std::string> streams;
    std::regex ref("\n +([0-9]+) ([0-9]+) R");
    for (std::sregex_iterator i(block.begin(), block.end(), ref), e; i != e; ++i) {
        std::string obj = (*i)[1].str() + "," + (*i)[2].str();
        streams.push_back(
            run_command("qpdf " + shell_quote(pdf) + " --show-object=" + obj + " --filtered-stream-data").output);
    }
    return streams;
}

// The page's content streams joined, one line end after each.
inline std::string page_content(const std::string& pdf, int page) {
    std::string content;
    for (const std::string& s : page_streams(pdf, page)) content += s + "\n";
    return content;
}

}  // namespace render_fixtures
