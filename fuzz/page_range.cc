// Page-range texts of the -n option, read against a page count.
#include <set>

#include "fuzz/fuzz_target.h"
#include "stamping/page_range.h"

namespace {

// The -n value is at most this long on the command line.
constexpr size_t kMaxText = 255;

// Two bytes of page count, one of flags, then the text.
std::string input(int pageCount, bool keepDuplicates, const std::string& text) {
    std::string data;
    data += char(pageCount >> 8);
    data += char(pageCount & 0xff);
    data += char(keepDuplicates ? 1 : 0);
    return data + text;
}

std::vector<std::string> seeds() {
    return {input(10, false, "1,3-5,8-"),  input(3, true, "1,1,2-3,-2"),    input(0, false, "5"),
            input(65535, false, "-9,20-"), input(7, false, " 2 - 4 ,, 6 "), input(4, false, "99999999999-3")};
}

void run(std::string_view data) {
    if (data.size() < 3) return;
    const int pageCount = (static_cast<unsigned char>(data[0]) << 8) | static_cast<unsigned char>(data[1]);
    const bool keepDuplicates = data[2] & 1;
    const std::string text(data.substr(3, kMaxText));
    PageRangeList list;
    const bool parsed = list.parse(text, pageCount, keepDuplicates);
    const int count = list.count();
    if (!parsed) {
        fuzz::check(count == 0 && list.next() == 0, "a failed parse selects pages");
        return;
    }
    std::set<int> seen;
    int taken = 0;
    for (int page = list.next(); page != 0; page = list.next()) {
        fuzz::check(page >= 1 && page <= std::max(pageCount, 1), "page " + std::to_string(page) + " out of range");
        fuzz::check(keepDuplicates || seen.insert(page).second, "page " + std::to_string(page) + " selected twice");
        ++taken;
    }
    fuzz::check(taken == count, "count " + std::to_string(count) + " but " + std::to_string(taken) + " pages given");
}

}  // namespace

FUZZ_TARGET(page_range, seeds, run)
