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

bool is_complete(const std::string& text, size_t pos, size_t length) {
    if (length == 0 || pos + length > text.size()) return false;
    for (size_t i = 1; i < length; ++i)
        if ((static_cast<unsigned char>(text[pos + i]) & 0xC0) != 0x80) return false;
    return true;
}

// Converts one UTF-8 character; '?' when iconv refuses it.
char convert_one(iconv_t cd, const char* in, size_t length) {
    char out = '?';
    char* src = const_cast<char*>(in);
    char* dst = &out;
    size_t inLeft = length;
    size_t outLeft = 1;
    if (iconv(cd, &src, &inLeft, &dst, &outLeft) == static_cast<size_t>(-1) || inLeft != 0) out = '?';
    iconv(cd, nullptr, nullptr, nullptr, nullptr);
    return out;
}

class Converter {
public:
    Converter() : cd_(iconv_open("CP1252", "UTF-8")) {}
    ~Converter() {
        if (ok()) iconv_close(cd_);
    }
    Converter(const Converter&) = delete;
    Converter& operator=(const Converter&) = delete;
    bool ok() const { return cd_ != reinterpret_cast<iconv_t>(-1); }
    iconv_t get() const { return cd_; }

private:
    iconv_t cd_;
};

}  // namespace

std::string utf8_to_cp1252(const std::string& utf8) {
    Converter converter;
    std::string result;
    result.reserve(utf8.size());
    size_t pos = 0;
    while (pos < utf8.size()) {
        unsigned char lead = static_cast<unsigned char>(utf8[pos]);
        size_t length = sequence_length(lead);
        if (length == 1) {
            result += static_cast<char>(lead);
            ++pos;
        } else if (!is_complete(utf8, pos, length)) {
            result += '?';
            ++pos;
        } else {
            result += converter.ok() ? convert_one(converter.get(), utf8.data() + pos, length) : '?';
            pos += length;
        }
    }
    return result;
}

}  // namespace platform
