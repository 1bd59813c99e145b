// The backslash codes of stamp texts, expanded for a page.
#include "fuzz/fuzz_target.h"
#include "stamping/macro.h"

namespace {

// The bytes are written big-endian, most significant first, so 258 becomes 00 00 01 02.
std::string int32_bytes(int32_t value) {
    std::string bytes;
    for (int shift = 24; shift >= 0; shift -= 8) bytes += char((uint32_t(value) >> shift) & 0xff);
    return bytes;
}

// This is the inverse of int32_bytes, reading four bytes from `at`; the caller must have at + 4
// bytes available.
int32_t int32_at(std::string_view data, size_t at) {
    uint32_t value = 0;
    for (size_t i = 0; i < 4; i++) value = value << 8 | static_cast<unsigned char>(data[at + i]);
    return int32_t(value);
}

// Four bytes of page, four of page count (big-endian), then NUL-separated
// parts: the text, the output path, title, author and subject.
std::string input(int32_t page, int32_t count, std::vector<std::string> parts) {
    std::string data = int32_bytes(page) + int32_bytes(count);
    // A single NUL goes between parts and none before the first, so split_at_nul gives the parts
    // back in order.
    for (size_t i = 0; i < parts.size(); i++) data += (i ? std::string(1, '\0') : "") + parts[i];
    return data;
}

std::vector<std::string> seeds() {
    return {input(1, 3, {"Page \\p of \\c", "/out/a.pdf"}),
            input(2, 9, {"\\P2+3 \\b[0100] \\B[7] \\D \\d \\t", "x.pdf"}),
            input(9, 9, {"\\T / \\A / \\S \\F\\f \\H\\h \\n \\\\ \\q \\", "/a/b/c.pdf", "Title", "Au", "Sub"}),
            input(0, 0, {"\\P-5 \\P9+99999 \\b[999999999999] \\B[", ""}),
            input(1, 9,
                  {"\x95\x5C\\p \\\x95\x5C\\b[\x83\x5D]\\B\x83\x5D"
                   "1] \x81",
                   "/out/a.pdf"}),
            input(INT32_MAX, INT32_MIN, {"\\P+1 \\P9-9 \\b[0000000000000000000099] \\B[9]", "/"})};
}

// A fixed clock makes date and time codes expand the same way on every run; tm_year counts from
// 1900 and tm_mon from 0.
std::tm fixed_time() {
    std::tm t{};
    t.tm_year = 124;
    t.tm_mon = 1;
    t.tm_mday = 29;
    t.tm_hour = 23;
    t.tm_min = 59;
    t.tm_sec = 58;
    return t;
}

void run(std::string_view data) {
    // Inputs shorter than the eight header bytes are skipped, which keeps both int32_at reads in
    // bounds.
    if (data.size() < 8) return;
    // At most five parts are taken, so any further NULs stay inside the subject.
    std::vector<std::string> parts = fuzz::split_at_nul(data.substr(8), 5);
    MacroContext context;
    context.currentPage = int32_at(data, 0);
    context.pageCount = int32_at(data, 4);
    context.localTime = fixed_time;
    // The page number also picks the code page the text is read in.
    const int codepages[] = {1252, 932, 936, 949, 950};
    // The cast to uint32_t keeps the index non-negative: page -1 becomes 4294967295, which is 0
    // mod 5 and so picks 1252.
    context.codepage = codepages[uint32_t(context.currentPage) % 5];
    if (parts.size() > 1) context.outputPath = parts[1];
    if (parts.size() > 2) context.title = parts[2];
    if (parts.size() > 3) context.author = parts[3];
    if (parts.size() > 4) context.subject = parts[4];
    // split_at_nul always returns at least one part, so parts[0] exists even when the text is
    // empty.
    const std::string& text = parts[0];
    const std::string expanded = macro_expand(context, text);
    fuzz::check(expanded.size() <= text.size() + MACRO_EXTRA_ROOM, "the expansion outgrew its room");
}

}  // namespace

FUZZ_TARGET(macros, seeds, run)
