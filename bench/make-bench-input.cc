// Writes the benchmark's inputs with the generator:
//   make-bench-input text  OUT.pdf PAGES   Letter pages of Helvetica text
//   make-bench-input scan  OUT.pdf PAGES   the same pages, each over a JPEG image of its own
//   make-bench-input stamp OUT.pdf         one page with a rotated text, for overlay tools
//   make-bench-input logo  OUT.png         a small picture for image stamps
// Files are written with a classic cross-reference table. Text and image
// resources are written here as plain objects, and each page is pointed at
// them, so the inputs need nothing but the generator's page and object writers.
#include <Magick++.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "pdfgen/handle.h"
#include "pdfgen/output.h"
#include "pdfgen/pages.h"
#include "pdfgen/scanner.h"
#include "pdfgen/writer.h"

namespace {

const double PAGE_WIDTH = 612, PAGE_HEIGHT = 792;
const int LINES_PER_PAGE = 50;

// Scan images: gray, 100 dpi over the page, fine grain like a scanned sheet.
const int SCAN_WIDTH = 850, SCAN_HEIGHT = 1100;
const int SCAN_QUALITY = 25;

const char* const WORDS[] = {
    "the",      "quarterly", "report", "shows",  "that",   "revenue",    "grew",     "in",      "every", "region",
    "while",    "costs",     "stayed", "flat",   "and",    "margins",    "improved", "for",     "our",   "customers",
    "contract", "terms",     "apply",  "to",     "all",    "deliveries", "made",     "under",   "this",  "agreement",
    "payment",  "is",        "due",    "within", "thirty", "days",       "of",       "invoice", "date",  "unless",
};

// A small deterministic generator, so every run writes the same files.
struct Lcg {
    uint64_t state;
    explicit Lcg(uint64_t seed) : state(seed * 6364136223846793005ULL + 1442695040888963407ULL) {}
    uint32_t next() {
        state = state * 6364136223846793005ULL + 1442695040888963407ULL;
        return uint32_t(state >> 33);
    }
};

std::string text_line(Lcg& rng) {
    std::string line;
    while (line.size() < 85) {
        if (!line.empty()) line += ' ';
        line += WORDS[rng.next() % (sizeof WORDS / sizeof WORDS[0])];
    }
    return line;
}

void write_page_text(GenHandle* h, int page) {
    Lcg rng(uint64_t(page) + 1);
    out_puts(h, "BT /F1 10 Tf 12 TL 72 730 Td\n");
    out_printf(h, "(Page %d) Tj T*\n", page);
    for (int i = 0; i < LINES_PER_PAGE; i++) {
        out_puts(h, "(");
        out_puts(h, text_line(rng).c_str());
        out_puts(h, ") Tj T*\n");
    }
    out_puts(h, "ET\n");
}

int64_t write_font(GenHandle* h) {
    int64_t objnum = wr_begin_object(h, 0);
    out_puts(h, "<</Type/Font/Subtype/Type1/BaseFont/Helvetica/Encoding/WinAnsiEncoding>> endobj\r");
    return objnum;
}

int64_t write_resources(GenHandle* h, int64_t font, int64_t image) {
    int64_t objnum = wr_begin_object(h, 0);
    out_printf(h, "<</Font<</F1 %ld 0 R>>", font);
    if (image)
        out_printf(h, "/XObject<</Im1 %ld 0 R>>/ProcSet[/PDF/Text/ImageB]", image);
    else
        out_puts(h, "/ProcSet[/PDF/Text]");
    out_puts(h, ">> endobj\r");
    return objnum;
}

int64_t write_jpeg(GenHandle* h, const std::string& jpeg) {
    int64_t objnum = wr_begin_object(h, 0);
    out_printf(h,
               "<</Type/XObject/Subtype/Image/Width %d/Height %d/ColorSpace/DeviceGray"
               "/BitsPerComponent 8/Filter/DCTDecode/Length %ld>> stream\r\n",
               SCAN_WIDTH, SCAN_HEIGHT, int64_t(jpeg.size()));
    out_begin_stream(h, objnum, 0, false);
    out_write(h, jpeg.data(), jpeg.size());
    out_end_compress(h);
    out_puts(h, "\rendstream endobj\r");
    return objnum;
}

// Points the page just finished at a resources object of ours.
bool use_resources(GenHandle* h, int64_t resources) {
    if (h->tables.deferred_pages.empty()) return false;
    std::string& text = h->tables.deferred_pages.back().text;
    ScDictEntry e;
    if (!sc_dict_find(text, sc_dict_start(text), "/Resources", &e)) return false;
    text.replace(e.value_begin, e.value_end - e.value_begin, out_format(h, "%ld 0 R ", resources));
    return true;
}

// A gray sheet: a soft gradient with grain, and darker bands where lines of
// print would be; the seed makes every page's image different.
std::string make_scan_jpeg(int page) {
    std::vector<unsigned char> pixels(size_t(SCAN_WIDTH) * SCAN_HEIGHT);
    Lcg rng(uint64_t(page) * 7919 + 17);
    for (int y = 0; y < SCAN_HEIGHT; y++) {
        bool print = y > 80 && y < SCAN_HEIGHT - 80 && (y / 8) % 3 == 0;
        for (int x = 0; x < SCAN_WIDTH; x++) {
            int base = 235 - (x + y) / 80;
            if (print && x > 100 && x < SCAN_WIDTH - 100 && (rng.next() & 15) == 0) base = 60;
            int grain = int(rng.next() % 9) - 4;
            pixels[size_t(y) * SCAN_WIDTH + size_t(x)] = (unsigned char)std::clamp(base + grain, 0, 255);
        }
    }
    Magick::Image image;
    image.read(SCAN_WIDTH, SCAN_HEIGHT, "I", Magick::CharPixel, pixels.data());
    image.magick("JPEG");
    image.quality(SCAN_QUALITY);
    Magick::Blob blob;
    image.write(&blob);
    return std::string(static_cast<const char*>(blob.data()), blob.length());
}

std::vector<std::string> make_scan_jpegs(int pages) {
    std::vector<std::string> jpegs(size_t(pages) + 1);
    unsigned workers = std::max(1u, std::thread::hardware_concurrency());
    std::vector<std::thread> pool;
    for (unsigned w = 0; w < workers; w++)
        pool.emplace_back([&jpegs, pages, w, workers] {
            for (int p = 1 + int(w); p <= pages; p += int(workers)) jpegs[size_t(p)] = make_scan_jpeg(p);
        });
    for (std::thread& t : pool) t.join();
    return jpegs;
}

int write_pages(const char* path, int pages, bool scan) {
    std::vector<std::string> jpegs;
    if (scan) jpegs = make_scan_jpegs(pages);
    GenHandle* h = gen_new_document(path, 14);
    if (!h) return 1;
    int64_t font = write_font(h);
    int64_t shared = scan ? 0 : write_resources(h, font, 0);
    for (int p = 1; p <= pages; p++) {
        int64_t resources = shared;
        if (scan) resources = write_resources(h, font, write_jpeg(h, jpegs[size_t(p)]));
        gen_begin_page(h, PAGE_WIDTH, PAGE_HEIGHT, 0);
        if (scan) out_printf(h, "q %f 0 0 %f 0 0 cm /Im1 Do Q\n", PAGE_WIDTH, PAGE_HEIGHT);
        write_page_text(h, p);
        gen_end_page(h);
        if (!use_resources(h, resources)) {
            gen_close(h);
            return 1;
        }
    }
    return gen_close(h) < 0 ? 1 : 0;
}

int write_stamp(const char* path) {
    GenHandle* h = gen_new_document(path, 14);
    if (!h) return 1;
    int64_t resources = write_resources(h, write_font(h), 0);
    gen_begin_page(h, PAGE_WIDTH, PAGE_HEIGHT, 0);
    out_puts(h, "q 1 0 0 rg BT /F1 48 Tf 0.7071 0.7071 -0.7071 0.7071 200 250 Tm (CONFIDENTIAL) Tj ET Q\n");
    gen_end_page(h);
    bool ok = use_resources(h, resources);
    return gen_close(h) < 0 || !ok ? 1 : 0;
}

int write_logo(const char* path) {
    Magick::Image logo(Magick::Geometry(240, 120), Magick::Color("white"));
    logo.strokeColor("navy");
    logo.fillColor("orange");
    logo.strokeWidth(6);
    logo.draw(Magick::DrawableRectangle(10, 10, 230, 110));
    logo.fillColor("navy");
    logo.draw(Magick::DrawableCircle(120, 60, 150, 60));
    logo.magick("PNG");
    logo.write(path);
    return 0;
}

int usage() {
    fprintf(stderr, "usage: make-bench-input text|scan OUT.pdf PAGES | stamp OUT.pdf | logo OUT.png\n");
    return 2;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 3) return usage();
    Magick::InitializeMagick(argv[0]);
    std::string kind = argv[1];
    const char* out = argv[2];
    int result;
    try {
        if ((kind == "text" || kind == "scan") && argc > 3 && atoi(argv[3]) > 0)
            result = write_pages(out, atoi(argv[3]), kind == "scan");
        else if (kind == "stamp")
            result = write_stamp(out);
        else if (kind == "logo")
            result = write_logo(out);
        else
            return usage();
    } catch (const Magick::Exception& e) {
        fprintf(stderr, "make-bench-input: %s\n", e.what());
        result = 1;
    }
    if (result != 0) fprintf(stderr, "make-bench-input: writing %s failed\n", out);
    return result;
}
