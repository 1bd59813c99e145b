// Font files made by the tests: PFM metrics written from given values, and the
// PFB, PFA and .t1 forms of a Type 1 program taken from an installed font.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

// The installed Type 1 fonts (Debian package fonts-urw-base35).
constexpr const char* URW_DIR = "/usr/share/fonts/type1/urw-base35/";

// The values a PFM file holds, at their offsets in the file.
struct PfmSpec {
    int version = 0x0100;
    int ascent = 718;
    int italic = 0;
    int weight = 400;
    int charset = 0;
    int pitch_and_family = 0x20;  // swiss
    int max_width = 1000;
    int first_char = 32;
    int last_char = 255;
    std::vector<int> widths;  // for first_char..last_char; missing ones are 500
    std::string name = "Test-Font";
    int cap_height = 718;
    int x_height = 523;
    int lower_descent = 207;
    int slant = 0;
    int underline_offset = 100;
    int underline_width = 50;
    std::string device = "PostScript";
    // The device name right after the header and the extended text metrics
    // after the width table, as some font editors place them; else the
    // extended text metrics at 147 and the device name at 199.
    bool moved_tables = false;
};

inline void put16(std::string& b, size_t at, int v) {
    b[at] = char(v & 0xFF);
    b[at + 1] = char((v >> 8) & 0xFF);
}

inline void put32(std::string& b, size_t at, uint32_t v) {
    put16(b, at, int(v & 0xFFFF));
    put16(b, at + 2, int(v >> 16));
}

// The extended text metrics (52 bytes) with the fields a reader takes.
inline std::string pfm_ext_metrics(const PfmSpec& s) {
    std::string m(52, '\0');
    put16(m, 0, 52);
    put16(m, 14, s.cap_height);
    put16(m, 16, s.x_height);
    put16(m, 20, s.lower_descent);
    put16(m, 22, s.slant);
    put16(m, 32, s.underline_offset);
    put16(m, 34, s.underline_width);
    return m;
}

// A PFM file: header, extension, extended text metrics, device name, width
// table and driver name, each table where the header says.
inline std::string make_pfm(const PfmSpec& s) {
    std::string b(147, '\0');
    put16(b, 0, s.version);
    put16(b, 74, s.ascent);
    b[80] = char(s.italic);
    put16(b, 83, s.weight);
    b[85] = char(s.charset);
    b[90] = char(s.pitch_and_family);
    put16(b, 93, s.max_width);
    b[95] = char(s.first_char);
    b[96] = char(s.last_char);
    put16(b, 117, 30);
    auto put_ext_metrics = [&] {
        put32(b, 119, uint32_t(b.size()));
        b += pfm_ext_metrics(s);
    };
    if (!s.moved_tables) put_ext_metrics();
    put32(b, 101, uint32_t(b.size()));
    b += s.device;
    b.push_back('\0');
    put32(b, 123, uint32_t(b.size()));
    for (int c = s.first_char; c <= s.last_char; c++) {
        size_t i = size_t(c - s.first_char);
        int w = i < s.widths.size() ? s.widths[i] : 500;
        b.push_back(char(w & 0xFF));
        b.push_back(char(w >> 8));
    }
    if (s.moved_tables) put_ext_metrics();
    put32(b, 139, uint32_t(b.size()));
    b += s.name;
    b.push_back('\0');
    put32(b, 2, uint32_t(b.size()));
    return b;
}

// The three parts of a Type 1 program: the clear text up to and including the
// "eexec" line, the binary part, and the trailer of zeros and "cleartomark".
struct Type1Parts {
    std::string clear, binary, trailer;
};

// Splits an installed .t1 program (clear text, binary eexec part, trailer).
inline Type1Parts split_type1(const std::string& t1) {
    Type1Parts p;
    size_t eexec = t1.find("currentfile eexec");
    if (eexec == std::string::npos) return p;
    // The binary part starts after the line end of the "eexec" line.
    size_t binary = eexec + 17;
    if (binary < t1.size() && t1[binary] == '\r') binary++;
    if (binary < t1.size() && t1[binary] == '\n') binary++;
    size_t mark = t1.rfind("cleartomark");
    if (mark == std::string::npos) return p;
    // The trailer holds 512 zeros in lines before "cleartomark".
    size_t start = mark;
    int zeros = 0;
    while (start > binary && zeros < 512) {
        char c = t1[start - 1];
        if (c == '0')
            zeros++;
        else if (c != '\r' && c != '\n')
            break;
        start--;
    }
    p.clear = t1.substr(0, binary);
    p.binary = t1.substr(binary, start - binary);
    p.trailer = t1.substr(start);
    return p;
}

inline std::string pfb_segment(int type, const std::string& body) {
    std::string s = {char(0x80), char(type), 0, 0, 0, 0};
    put32(s, 2, uint32_t(body.size()));
    return s + body;
}

// The PFB form; pieces > 1 splits the binary part into that many segments.
inline std::string make_pfb(const Type1Parts& p, int pieces = 1) {
    std::string out = pfb_segment(1, p.clear);
    size_t step = (p.binary.size() + size_t(pieces) - 1) / size_t(pieces);
    for (size_t at = 0; at < p.binary.size(); at += step) out += pfb_segment(2, p.binary.substr(at, step));
    out += pfb_segment(1, p.trailer);
    return out + std::string{char(0x80), char(3)};
}

// The form of Debian's .t1 files: the binary part right after the clear text.
inline std::string make_t1(const Type1Parts& p) { return p.clear + p.binary + p.trailer; }

// The PFA form: the binary part as lines of 64 hexadecimal digits.
inline std::string make_pfa(const Type1Parts& p, const char* line_end = "\n") {
    static const char digits[] = "0123456789abcdef";
    std::string out = p.clear;
    if (!out.empty() && out.back() == '\r') out += "\n";
    for (size_t i = 0; i < p.binary.size(); i++) {
        uint8_t c = uint8_t(p.binary[i]);
        out.push_back(digits[c >> 4]);
        out.push_back(digits[c & 15]);
        if (i % 32 == 31) out += line_end;
    }
    out += line_end;
    return out + p.trailer;
}
