// The generator's GIF reader: the blocks up to the first image, and its LZW
// codes re-packed for a PDF LZW stream.
#include "fuzz/fuzz_target.h"
#include "fuzz/samples.h"

namespace {

std::string le16(unsigned v) { return {char(v & 0xFF), char(v >> 8)}; }

// A GIF of w x h pixels whose codes start at 8 bits (the only size the reader
// takes, and one the image kit writes only for many colours): every pixel a
// literal code, a clear code before the widths would grow, sub-blocks of 60
// bytes; a transparent colour and a comment before the image.
std::string coded_gif(int w, int h) {
    std::string f = "GIF89a" + le16(unsigned(w)) + le16(unsigned(h)) + std::string("\xF7\x00\x00", 3);
    for (int i = 0; i < 256; i++) f += {char(i), char(255 - i), char(i * 3)};
    f += std::string("\x21\xF9\x04\x01\x00\x00\x05\x00", 8) + std::string("\x21\xFE\x02hi\x00", 6);
    f += "\x2C" + le16(0) + le16(0) + le16(unsigned(w)) + le16(unsigned(h)) + std::string(1, '\0') + "\x08";
    std::string codes;
    uint32_t bits = 0;
    int count = 0;
    auto emit = [&](unsigned code) {
        bits |= code << count;
        for (count += 9; count >= 8; count -= 8, bits >>= 8) codes.push_back(char(bits & 0xFF));
    };
    for (int i = 0; i < w * h; i++) {
        if (i % 250 == 0) emit(256);
        emit(unsigned(i * 7) % 256);
    }
    emit(257);
    if (count > 0) codes.push_back(char(bits & 0xFF));
    for (size_t pos = 0; pos < codes.size(); pos += 60) {
        std::string block = codes.substr(pos, 60);
        f += char(block.size()) + block;
    }
    return f + std::string(1, '\0') + "\x3B";
}

std::vector<std::string> seeds() { return {coded_gif(8, 6), coded_gif(40, 20), fuzz::make_image("GIF", 7, 4)}; }

void run(std::string_view data) {
    fuzz::read_generator_image("gif", data);
    fuzz::read_generator_image("gif", data, "ignoremask");
}

}  // namespace

FUZZ_TARGET(gif_reader, seeds, run)
