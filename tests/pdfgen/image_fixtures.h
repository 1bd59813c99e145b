// Fixtures of the image tests: JPEG files made with Magick++ and spliced by
// hand, and readers of what pdfimages and pdftoppm say about a written PDF.
#pragma once

#include <Magick++.h>

#include <cstdint>
#include <sstream>
#include <string>
#include <vector>

#include "support/fixtures.h"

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

// Renders page 1 at 72 dpi (one pixel per point).
inline Raster render(const std::string& pdf, const std::string& dir) {
    Raster r;
    std::string base = dir + "/render";
    run_command("pdftoppm -r 72 -f 1 -l 1 -singlefile " + shell_quote(pdf) + " " + shell_quote(base));
    std::string ppm = read_file(base + ".ppm");
    std::istringstream in(ppm);
    std::string magic;
    int maxval = 0;
    in >> magic >> r.width >> r.height >> maxval;
    in.get();
    r.rgb = ppm.substr(size_t(in.tellg()));
    return r;
}

// Whether two colours differ by at most tolerance in every channel.
inline bool near(uint32_t a, uint32_t b, int tolerance = 40) {
    for (int shift = 0; shift <= 16; shift += 8) {
        int d = int((a >> shift) & 0xFF) - int((b >> shift) & 0xFF);
        if (d > tolerance || d < -tolerance) return false;
    }
    return true;
}

}  // namespace imgfix
