/*
 * Converts text between UTF-8, UTF-16 and the code pages through iconv one character at a time:
 * the readers find and check each character's bytes themselves and hand only that character to a
 * Converter, so a character iconv refuses becomes one '?' and the rest goes on. The double-byte
 * helpers classify lead bytes by fixed ranges per code page.
 */
#include "platform/text.h"

#include <iconv.h>

namespace platform {

namespace {

// Length of the UTF-8 sequence that starts with `lead`, 0 for a byte that cannot start one.
size_t sequence_length(unsigned char lead) {
    if (lead < 0x80) return 1;
    if (lead >= 0xC2 && lead <= 0xDF) return 2;
    if (lead >= 0xE0 && lead <= 0xEF) return 3;
    if (lead >= 0xF0 && lead <= 0xF4) return 4;
    return 0;
}

// True when all length bytes lie within text and each byte after the lead is a continuation byte;
// overlong or surrogate forms are not checked here, so iconv decides on them.
bool is_complete(const std::string& text, size_t pos, size_t length) {
    if (length == 0 || pos + length > text.size()) return false;
    for (size_t i = 1; i < length; ++i)
        if ((static_cast<unsigned char>(text[pos + i]) & 0xC0) != 0x80) return false;
    return true;
}

const char* iconv_name(int codepage) {
    switch (codepage) {
    case 932: return "CP932";
    case 936: return "CP936";
    case 949: return "CP949";
    case 950: return "CP950";
    default: return "CP1252";
    }
}

// An iconv conversion, opened on the first character it converts: most texts
// are plain ASCII and never need it.
class Converter {
public:
    Converter(const char* to, const char* from) : to_(to), from_(from) {}
    ~Converter() {
        if (ok()) iconv_close(cd_);
    }
    Converter(const Converter&) = delete;
    Converter& operator=(const Converter&) = delete;

    // Converts one whole character into at most `room` bytes; the count
    // written, 0 when iconv refuses it.
    size_t convert(const char* in, size_t length, char* out, size_t room) {
        // opened_ is set even when iconv_open fails, so a failed open is not retried for each
        // character; ok() then stays false and every call returns 0.
        if (!opened_) {
            cd_ = iconv_open(to_, from_);
            opened_ = true;
        }
        if (!ok()) return 0;
        char* src = const_cast<char*>(in);
        char* dst = out;
        size_t inLeft = length;
        size_t outLeft = room;
        size_t result = iconv(cd_, &src, &inLeft, &dst, &outLeft);
        // Resets the descriptor's shift state, so nothing from this character carries into the
        // next call.
        iconv(cd_, nullptr, nullptr, nullptr, nullptr);
        // A partly converted character counts as refused.
        if (result == static_cast<size_t>(-1) || inLeft != 0) return 0;
        return room - outLeft;
    }

private:
    bool ok() const { return cd_ != reinterpret_cast<iconv_t>(-1); }

    const char* to_;
    const char* from_;
    bool opened_ = false;
    iconv_t cd_ = reinterpret_cast<iconv_t>(-1);
};

// One Unicode character in Windows-1252; '?' when it has none.
char codepoint_to_cp1252(Converter& converter, uint32_t cp) {
    if (cp < 0x80) return char(cp);
    // Lays cp out as UTF-32LE, low byte first: 0x20AC becomes AC 20 00 00.
    const char in[4] = {char(cp & 0xFF), char((cp >> 8) & 0xFF), char((cp >> 16) & 0xFF), char(cp >> 24)};
    char out[4];
    // A result of other than exactly one byte falls back to '?'.
    return converter.convert(in, sizeof in, out, sizeof out) == 1 ? out[0] : '?';
}

bool is_high_surrogate(uint32_t unit) { return unit >= 0xD800 && unit <= 0xDBFF; }
bool is_low_surrogate(uint32_t unit) { return unit >= 0xDC00 && unit <= 0xDFFF; }

}  // namespace

bool is_utf8(std::string_view bytes) {
    size_t pos = 0;
    while (pos < bytes.size()) {
        const unsigned char lead = static_cast<unsigned char>(bytes[pos]);
        const size_t length = sequence_length(lead);
        if (length == 0 || bytes.size() - pos < length) return false;
        // The second byte's range excludes overlong forms, surrogates and
        // values above U+10FFFF.
        unsigned char low = 0x80, high = 0xBF;
        // For example lead E0 allows second bytes A0 to BF only, so the overlong E0 80 80 is
        // rejected; ED stops at 9F to keep surrogates out.
        if (lead == 0xE0) low = 0xA0;
        if (lead == 0xED) high = 0x9F;
        if (lead == 0xF0) low = 0x90;
        if (lead == 0xF4) high = 0x8F;
        for (size_t i = 1; i < length; i++) {
            const unsigned char c = static_cast<unsigned char>(bytes[pos + i]);
            if (c < (i == 1 ? low : 0x80) || c > (i == 1 ? high : 0xBF)) return false;
        }
        pos += length;
    }
    return true;
}

std::string utf16_to_cp1252(const std::string& utf16, bool bigEndian) {
    Converter converter("CP1252", "UTF-32LE");
    auto unit_at = [&](size_t pos) {
        uint32_t a = static_cast<unsigned char>(utf16[pos]), b = static_cast<unsigned char>(utf16[pos + 1]);
        return bigEndian ? a << 8 | b : b << 8 | a;
    };
    std::string result;
    result.reserve(utf16.size() / 2 + 1);
    size_t pos = 0;
    for (; pos + 1 < utf16.size(); pos += 2) {
        uint32_t unit = unit_at(pos);
        // pos + 3 < size ensures both bytes of the low unit exist. Example: D83D then DE00 gives
        // 0x10000 + (0x3D << 10) + 0x200 = 0x1F600.
        if (is_high_surrogate(unit) && pos + 3 < utf16.size() && is_low_surrogate(unit_at(pos + 2))) {
            pos += 2;
            unit = 0x10000 + ((unit - 0xD800) << 10) + (unit_at(pos) - 0xDC00);
        } else if (is_high_surrogate(unit) || is_low_surrogate(unit)) {
            result += '?';
            continue;
        }
        result += codepoint_to_cp1252(converter, unit);
    }
    // An odd byte left over after the last whole unit.
    if (pos < utf16.size()) result += '?';
    return result;
}

std::string utf8_to_codepage(const std::string& utf8, int codepage) {
    // ASCII is the same in every code page: the leading run of it is taken as it is.
    size_t pos = 0;
    while (pos < utf8.size() && static_cast<unsigned char>(utf8[pos]) < 0x80) ++pos;
    // All ASCII: returned as is, and iconv is never opened.
    if (pos == utf8.size()) return utf8;
    Converter converter(iconv_name(codepage), "UTF-8");
    std::string result;
    result.reserve(utf8.size());
    result.assign(utf8, 0, pos);
    while (pos < utf8.size()) {
        unsigned char lead = static_cast<unsigned char>(utf8[pos]);
        size_t length = sequence_length(lead);
        if (length == 1) {
            result += static_cast<char>(lead);
            ++pos;
        } else if (!is_complete(utf8, pos, length)) {
            result += '?';
            // Skipping one byte only lets the next byte start a sequence of its own.
            ++pos;
        } else {
            char out[4];
            size_t n = converter.convert(utf8.data() + pos, length, out, sizeof out);
            // The target code pages hold a character in one or two bytes, so longer output is
            // refused too.
            if (n == 0 || n > 2)
                result += '?';
            else
                result.append(out, n);
            pos += length;
        }
    }
    return result;
}

std::string utf8_to_cp1252(const std::string& utf8) { return utf8_to_codepage(utf8, 1252); }

bool codepage_is_double_byte(int codepage) {
    return codepage == 932 || codepage == 936 || codepage == 949 || codepage == 950;
}

size_t codepage_char_length(int codepage, const unsigned char* p, size_t left) {
    // With fewer than two bytes left the answer is what is left: 1, or 0 for none.
    if (left < 2) return left;
    unsigned char lead = p[0];
    bool double_byte = false;
    // Only 932 has two lead ranges; any code page not named here is one byte per character.
    if (codepage == 932)
        double_byte = (lead >= 0x81 && lead <= 0x9F) || (lead >= 0xE0 && lead <= 0xFC);
    else if (codepage == 936 || codepage == 949 || codepage == 950)
        double_byte = lead >= 0x81 && lead <= 0xFE;
    return double_byte ? 2 : 1;
}

uint32_t codepage_char_to_unicode(int codepage, const unsigned char* bytes, size_t count) {
    if (count == 0 || count > 2) return 0;
    Converter converter("UTF-32BE", iconv_name(codepage));
    unsigned char out[8];
    size_t n = converter.convert(reinterpret_cast<const char*>(bytes), count, reinterpret_cast<char*>(out), sizeof out);
    // UTF-32BE gives exactly four bytes per character, assembled high byte first; anything else
    // means no character.
    if (n != 4) return 0;
    return uint32_t(out[0]) << 24 | uint32_t(out[1]) << 16 | uint32_t(out[2]) << 8 | out[3];
}

}  // namespace platform
