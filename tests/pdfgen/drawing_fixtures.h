// Helpers of the drawing tests: a page of an in-memory document whose content
// operators can be read back, and rendering of written files to pixels.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <initializer_list>
#include <string>
#include <vector>

#include "pdfgen/handle.h"
#include "pdfgen/output.h"
#include "pdfgen/pages.h"
#include "pdfgen/writer.h"
#include "support/fixtures.h"

// An open page of an uncompressed in-memory document; taken() returns what
// was written since the last call.
class PageTest : public ::testing::Test {
protected:
    void SetUp() override {
        h = gen_new();
        gen_init_document(h);
        h->compress_level = 0;
        gen_begin_page(h, 200, 200, 0);
        taken();
    }
    void TearDown() override {
        h->scope_depth = 0;
        wr_free_tables(h);
        gen_set_scope(h, SCOPE_OBJECT);
        gen_delete(h);
    }
    std::string taken() {
        size_t used = size_t(h->out->cur - h->out->base);
        std::string text(reinterpret_cast<const char*>(h->out->base) + mark, used - mark);
        mark = used;
        return text;
    }
    GenHandle* h = nullptr;
    size_t mark = 0;
};

struct Rgb {
    int r = -1, g = -1, b = -1;
    bool operator==(const Rgb& o) const { return r == o.r && g == o.g && b == o.b; }
};

inline std::ostream& operator<<(std::ostream& s, const Rgb& c) {
    return s << "rgb(" << c.r << "," << c.g << "," << c.b << ")";
}

// A page rendered at 72 dpi, so one pixel is one point.
class PageRaster {
public:
    // tool "pdftoppm" or "mutool".
    PageRaster(const std::string& pdf, int page, const std::string& tool) {
        TempDir dir;
        std::string out = dir.file("page.ppm");
        std::string cmd = tool == "mutool"
                              ? "mutool draw -q -r 72 -c rgb -o " + shell_quote(out) + " " + shell_quote(pdf) + " " +
                                    std::to_string(page)
                              : "pdftoppm -r 72 -f " + std::to_string(page) + " -l " + std::to_string(page) +
                                    " -singlefile " + shell_quote(pdf) + " " + shell_quote(dir.file("page"));
        CommandResult r = run_command(cmd);
        if (r.status == 0) parse(read_file(out));
        ok_ = !pixels_.empty();
        log_ = r.output;
    }
    bool ok() const { return ok_; }
    const std::string& log() const { return log_; }
    // The colour at (x, y) in PDF points, y upwards from the bottom edge.
    Rgb at(int x, int y) const {
        Rgb c;
        int row = height_ - 1 - y;
        if (x < 0 || x >= width_ || row < 0 || row >= height_) return c;
        size_t i = (size_t(row) * size_t(width_) + size_t(x)) * 3;
        c.r = pixels_[i];
        c.g = pixels_[i + 1];
        c.b = pixels_[i + 2];
        return c;
    }

private:
    // Binary PPM (P6, maxval 255).
    void parse(const std::string& data) {
        size_t pos = 0;
        auto field = [&]() {
            while (pos < data.size() && (isspace(static_cast<unsigned char>(data[pos])) || data[pos] == '#')) {
                if (data[pos] == '#')
                    while (pos < data.size() && data[pos] != '\n') pos++;
                else
                    pos++;
            }
            size_t start = pos;
            while (pos < data.size() && !isspace(static_cast<unsigned char>(data[pos]))) pos++;
            return data.substr(start, pos - start);
        };
        if (field() != "P6") return;
        width_ = std::stoi(field());
        height_ = std::stoi(field());
        if (field() != "255") return;
        pos++;
        size_t size = size_t(width_) * size_t(height_) * 3;
        if (data.size() - pos < size) return;
        pixels_.assign(data.begin() + long(pos), data.begin() + long(pos + size));
    }
    int width_ = 0, height_ = 0;
    std::vector<uint8_t> pixels_;
    bool ok_ = false;
    std::string log_;
};

// Colours within a small tolerance of anti-aliasing and colour management.
inline bool near(const Rgb& a, const Rgb& b, int tolerance = 12) {
    return std::abs(a.r - b.r) <= tolerance && std::abs(a.g - b.g) <= tolerance && std::abs(a.b - b.b) <= tolerance;
}

// A point of a rendered page and the colour expected there.
struct ExpectedPixel {
    int x, y;
    Rgb color;
};

// Renders the page with both renderers and expects each colour there.
inline void expect_rendered(const std::string& pdf, int page, std::initializer_list<ExpectedPixel> pixels,
                            int tolerance = 12) {
    for (const char* tool : {"pdftoppm", "mutool"}) {
        PageRaster r(pdf, page, tool);
        ASSERT_TRUE(r.ok()) << tool << ": " << r.log();
        for (const ExpectedPixel& p : pixels)
            EXPECT_TRUE(near(p.color, r.at(p.x, p.y), tolerance))
                << tool << " page " << page << " at " << p.x << "," << p.y << ": " << r.at(p.x, p.y);
    }
}

// A resources text before and after the merge of a page's entries.
struct MergeCase {
    const char* what;
    const char* resources;
    const char* expected;  // "@" stands for the page's entries
};

// Merges one used table entry into each case's text: the entry stands in
// place of "@" and its used flag is cleared. A page that uses nothing leaves
// the text alone, and a name the page's own dictionary (already_named) holds
// is not added a second time.
inline void expect_merges(GenHandle* h, void (*merge)(GenHandle*, std::string&), bool* used, const std::string& entry,
                          std::initializer_list<MergeCase> cases, const std::string& already_named) {
    for (const MergeCase& c : cases) {
        *used = true;
        std::string text = c.resources;
        merge(h, text);
        std::string expected = c.expected;
        expected.replace(expected.find('@'), 1, entry);
        EXPECT_EQ(expected, text) << c.what;
        EXPECT_FALSE(*used) << c.what;
    }
    std::string unused = "<< >>";
    merge(h, unused);
    EXPECT_EQ("<< >>", unused);
    *used = true;
    std::string named = already_named;
    merge(h, named);
    EXPECT_EQ(already_named, named);
    EXPECT_FALSE(*used);
}

// Expects name in text exactly once, followed by a blank.
inline void expect_listed_once(const std::string& text, const std::string& name) {
    size_t first = text.find(name + " ");
    EXPECT_NE(std::string::npos, first) << name << " in " << text;
    EXPECT_EQ(std::string::npos, text.find(name + " ", first + 1)) << name << " in " << text;
}
