// Fixtures of the image tests: JPEG files made with Magick++ and spliced by
// hand, and readers of what pdfimages and pdftoppm say about a written PDF.
#pragma once

#include <Magick++.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "pdfgen/handle.h"
#include "pdfgen/image.h"
#include "pdfgen/pages.h"
#include "support/fixtures.h"
#include "support/memory_document.h"

namespace imgfix {

enum class Kind { Gray, Rgb, Cmyk };

// A solid JPEG of w x h pixels in the colour (an ImageMagick colour name).
inline std::string make_jpeg(int w, int h, const char* color, Kind kind, bool progressive = false) {
    Magick::InitializeMagick(nullptr);
    Magick::Image img{Magick::Geometry(size_t(w), size_t(h)), Magick::Color(color)};
    img.magick("JPEG");
    if (kind == Kind::Gray) img.type(Magick::GrayscaleType);
    if (kind == Kind::Cmyk) img.colorSpace(Magick::CMYKColorspace);
    if (progressive) img.interlaceType(Magick::PlaneInterlace);
    img.quality(90);
    Magick::Blob blob;
    img.write(&blob);
    return std::string(static_cast<const char*>(blob.data()), blob.length());
}

// A marker segment: FF, the marker, the length (counting itself) and the data.
inline std::string segment(int marker, const std::string& data) {
    size_t length = data.size() + 2;
    std::string s = {char(0xFF), char(marker), char(length >> 8), char(length & 0xFF)};
    return s + data;
}

// The offset of the first frame header (SOF0..SOF15 other than DHT/JPG/DAC).
inline size_t frame_offset(const std::string& jpeg) {
    size_t pos = 2;
    while (pos + 4 <= jpeg.size()) {
        int m = uint8_t(jpeg[pos + 1]);
        if (m >= 0xC0 && m <= 0xCF && m != 0xC4 && m != 0xC8 && m != 0xCC) return pos;
        pos += 2 + (size_t(uint8_t(jpeg[pos + 2])) << 8 | uint8_t(jpeg[pos + 3]));
    }
    return std::string::npos;
}

// The JPEG with extra bytes (whole segments) placed right before its frame header.
inline std::string before_frame(const std::string& jpeg, const std::string& extra) {
    std::string out = jpeg;
    out.insert(frame_offset(jpeg), extra);
    return out;
}

inline std::string be16(unsigned v) { return {char(v >> 8), char(v & 0xFF)}; }

inline std::string be32(uint32_t v) { return be16(v >> 16) + be16(v & 0xFFFF); }

// One row of "pdfimages -list".
struct ImageRow {
    int page = 0;
    std::string type;
    int width = 0, height = 0;
    std::string color;
    int comp = 0, bpc = 0;
    std::string enc;
    int object = 0;
};

inline std::vector<ImageRow> list_images(const std::string& pdf) {
    CommandResult r = run_command("pdfimages -list " + shell_quote(pdf));
    std::vector<ImageRow> rows;
    std::istringstream in(r.output);
    std::string line;
    int n = 0;
    while (std::getline(in, line)) {
        if (n++ < 2) continue;
        std::istringstream f(line);
        ImageRow row;
        std::string num, interp;
        if (f >> row.page >> num >> row.type >> row.width >> row.height >> row.color >> row.comp >> row.bpc >>
            row.enc >> interp >> row.object)
            rows.push_back(row);
    }
    return rows;
}

struct Raster {
    int width = 0, height = 0;
    std::string rgb;
    // The colour at (x, y) from the top-left corner, as 0xRRGGBB.
    uint32_t at(int x, int y) const {
        size_t i = (size_t(y) * size_t(width) + size_t(x)) * 3;
        return uint32_t(uint8_t(rgb[i])) << 16 | uint32_t(uint8_t(rgb[i + 1])) << 8 | uint8_t(rgb[i + 2]);
    }
};

// Renders a page (page 1 unless given) at the resolution given.
inline Raster render_at(const std::string& pdf, const std::string& dir, int dpi, int page = 1) {
    Raster r;
    std::string base = dir + "/render";
    std::string p = std::to_string(page);
    run_command("pdftoppm -r " + std::to_string(dpi) + " -f " + p + " -l " + p + " -singlefile " + shell_quote(pdf) +
                " " + shell_quote(base));
    std::string ppm = read_file(base + ".ppm");
    std::istringstream in(ppm);
    std::string magic;
    int maxval = 0;
    in >> magic >> r.width >> r.height >> maxval;
    in.get();
    r.rgb = ppm.substr(size_t(in.tellg()));
    return r;
}

// Renders page 1 at 72 dpi (one pixel per point).
inline Raster render(const std::string& pdf, const std::string& dir) { return render_at(pdf, dir, 72); }

// Renders page 1 with one pixel per point, each pixel taken from the centre
// of its 4 x 4 block of a rendering at 288 dpi: the renderer stretches an
// image drawn one pixel per device pixel by a pixel and blends its columns,
// but enlarges by repeating pixels, so the centres show the image's own samples.
inline Raster render_pixels(const std::string& pdf, const std::string& dir, int page = 1) {
    Raster big = render_at(pdf, dir, 288, page);
    Raster r;
    r.width = big.width / 4;
    r.height = big.height / 4;
    for (int y = 0; y < r.height; y++)
        for (int x = 0; x < r.width; x++)
            r.rgb += big.rgb.substr((size_t(4 * y + 2) * size_t(big.width) + size_t(4 * x + 2)) * 3, 3);
    return r;
}

// An image file decoded by ImageMagick (its first frame, or the page given),
// as 8-bit RGB; alpha is left out as the PDF image leaves it out.
inline Raster decode_with_magick(const std::string& path, int page = 0) {
    Magick::InitializeMagick(nullptr);
    Magick::Image img;
    img.read(path + "[" + std::to_string(page) + "]");
    Raster r;
    r.width = int(img.columns());
    r.height = int(img.rows());
    r.rgb.resize(size_t(r.width) * size_t(r.height) * 3);
    img.write(0, 0, img.columns(), img.rows(), "RGB", Magick::CharPixel, &r.rgb[0]);
    return r;
}

// The number of pixels in which two rasters differ by more than tolerance in
// any channel (ImageMagick's absolute error count); -1 when their sizes differ.
inline long differing_pixels(const Raster& a, const Raster& b, int tolerance = 0) {
    if (a.width != b.width || a.height != b.height || a.rgb.size() != b.rgb.size()) return -1;
    long n = 0;
    for (size_t i = 0; i < a.rgb.size(); i += 3)
        for (size_t c = 0; c < 3; c++) {
            int d = int(uint8_t(a.rgb[i + c])) - int(uint8_t(b.rgb[i + c]));
            if (d > tolerance || d < -tolerance) {
                n++;
                break;
            }
        }
    return n;
}

// The stream data of an object as stored (raw) or decoded by qpdf (filtered).
inline std::string stream_data(const std::string& pdf, int object, bool filtered) {
    std::string how = filtered ? " --filtered-stream-data " : " --raw-stream-data ";
    return run_command("(qpdf --show-object=" + std::to_string(object) + how + shell_quote(pdf) + " 2>/dev/null)")
        .output;
}

// Writes a one-page PDF as large as the image (one point a pixel) showing it
// at its natural size; setup runs on the new handle first. The image index,
// or -1 when the open was refused (the page then stays empty).
inline int write_placed(const std::string& pdf, const char* type, const std::string& file, const char* option = "",
                        int value = 0, const std::function<void(GenHandle*)>& setup = {}) {
    GenHandle* h = gen_new_document(pdf.c_str(), 14);
    if (setup) setup(h);
    int image = image_open(h, type, file.c_str(), option, value);
    const ImageRecord* r = image_record(h, image);
    gen_begin_page(h, r ? r->width : 10, r ? r->height : 10, 0);
    if (r) image_place(h, image, 0, 0, 1);
    gen_end_page(h);
    EXPECT_EQ(1, gen_close(h));
    return image;
}

// Whether two colours differ by at most tolerance in every channel.
inline bool near(uint32_t a, uint32_t b, int tolerance = 40) {
    for (int shift = 0; shift <= 16; shift += 8) {
        int d = int((a >> shift) & 0xFF) - int((b >> shift) & 0xFF);
        if (d > tolerance || d < -tolerance) return false;
    }
    return true;
}

// A document writing into memory, for opening image files made from bytes.
class ReaderDocument : public MemoryDocument {
protected:
    // Writes the bytes to a fresh file of the folder; its path.
    std::string file(const std::string& bytes) {
        std::string path = dir.file("in" + std::to_string(serial++));
        write_file(path, bytes);
        return path;
    }
    int open(const char* type, const std::string& bytes, const char* option = "", int value = 0) {
        return image_open(h, type, file(bytes).c_str(), option, value);
    }
    // The open is refused and leaves the output and the XObject table as they were.
    void expect_refused(const char* type, const std::string& bytes, const char* option = "", int value = 0) {
        size_t before = written().size();
        int xobjects = h->image.xobject_count;
        EXPECT_EQ(-1, open(type, bytes, option, value));
        EXPECT_EQ(before, written().size());
        EXPECT_EQ(xobjects, h->image.xobject_count);
    }
    TempDir dir;
    int serial = 0;
};

}  // namespace imgfix
