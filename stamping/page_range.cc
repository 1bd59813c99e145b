/*
 * Turns a comma-separated page-range text into a flat list of page numbers and hands them out one
 * at a time. parse clears all earlier state, splits the text at commas and reads each trimmed
 * token into a Range. flatten then expands the ranges, in order, into values_. removeDuplicates
 * can then mark repeats with -1 and lower count_ to match. next walks values_ from the cursor and
 * skips those marks, so it yields pages only after a parse that produced some.
 */
#include "stamping/page_range.h"

#include <algorithm>
#include <climits>
#include <cstddef>

namespace {

// A token longer than this is refused rather than cut.
constexpr std::size_t kMaxTokenLength = 51;

// Removes trailing, then leading blanks; a text of blanks becomes empty.
void trimBlanks(std::string& text) {
    // Only the space character counts as a blank; tabs and other whitespace stay in the token and
    // make it fail to parse.
    const std::size_t last = text.find_last_not_of(' ');
    if (last == std::string::npos) {
        text.clear();
        return;
    }
    text.erase(last + 1);
    text.erase(0, text.find_first_not_of(' '));
}

bool isAllDigits(const std::string& text) {
    return !text.empty() && std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// Reads a text of digits; a value too large for an int reads as INT_MAX,
// which the page-count clamp then brings into range.
int readNumber(const std::string& digits) {
    long long value = 0;
    for (char c : digits) {
        value = value * 10 + (c - '0');
        // The check runs after every digit, so value never exceeds INT_MAX * 10 + 9 and cannot
        // overflow long long.
        if (value > INT_MAX) return INT_MAX;
    }
    return static_cast<int>(value);
}

// The page a number names: at most the page count, and at least page 1.
int pageOf(const std::string& digits, int pageCount) {
    const int page = std::min(readNumber(digits), pageCount);
    // A zero reads as page 1. For example, "0" against 10 pages gives min(0, 10) = 0, which
    // becomes 1. A page count of 0 or less turns every number into 1.
    return page > 0 ? page : 1;
}

// Splits at commas; empty tokens between adjacent commas are skipped.
std::vector<std::string> splitAtCommas(const std::string& text) {
    std::vector<std::string> tokens;
    std::size_t start = 0;
    // The `<=` lets the loop take the piece after the last comma. "1,,3" gives "1" and "3", while
    // "," gives no token at all, which parse reports as a syntax error.
    while (start <= text.size()) {
        std::size_t end = text.find(',', start);
        if (end == std::string::npos) end = text.size();
        if (end > start) tokens.push_back(text.substr(start, end - start));
        start = end + 1;
    }
    return tokens;
}

}  // namespace

bool PageRangeList::parse(const std::string& text, int pageCount, bool keepDuplicates) {
    values_.clear();
    ranges_.clear();
    count_ = 0;
    cursor_ = -1;
    errorText_.clear();
    if (text.empty()) {
        errorText_ = "Invalid custom pages range!";
        return false;
    }
    const std::vector<std::string> tokens = splitAtCommas(text);
    if (tokens.empty()) {
        setSyntaxError(text);
        return false;
    }
    for (const std::string& token : tokens) {
        Range range;
        range.token = token;
        if (!parseToken(range, pageCount)) {
            setSyntaxError(range.token);
            return false;
        }
        ranges_.push_back(range);
    }
    flatten();
    if (!keepDuplicates) removeDuplicates();
    return true;
}

bool PageRangeList::parseToken(Range& range, int pageCount) {
    std::string& token = range.token;
    trimBlanks(token);
    if (token.empty() || token.size() > kMaxTokenLength) return false;
    if (isAllDigits(token)) {
        range.kind = kSingle;
        range.from = range.to = pageOf(token, pageCount);
        return true;
    }
    // A lone "-" fails here, because its empty remainder is not all digits.
    if (token.front() == '-' && isAllDigits(token.substr(1))) {
        range.kind = kUpTo;
        range.from = 1;
        range.to = pageOf(token.substr(1), pageCount);
        return true;
    }
    if (token.back() == '-' && isAllDigits(token.substr(0, token.size() - 1))) {
        range.kind = kFrom;
        range.from = pageOf(token.substr(0, token.size() - 1), pageCount);
        range.to = pageCount;
        return true;
    }
    // "3-5-7" reaches this point, but its part after the first dash, "5-7", is not all digits, so
    // the token is refused. "5-3" parses, but flatten yields no page for it.
    const std::size_t dash = token.find('-');
    if (dash == std::string::npos || dash == 0 || dash + 1 == token.size()) return false;
    const std::string first = token.substr(0, dash);
    const std::string last = token.substr(dash + 1);
    if (!isAllDigits(first) || !isAllDigits(last)) return false;
    range.kind = kBetween;
    range.from = pageOf(first, pageCount);
    range.to = pageOf(last, pageCount);
    return true;
}

void PageRangeList::flatten() {
    for (const Range& range : ranges_) {
        for (int page = range.from; page <= range.to; ++page) {
            values_.push_back(page);
            // Stops ++page from overflowing when a range ends at INT_MAX, which is possible only
            // when the page count is INT_MAX.
            if (page == INT_MAX) break;
        }
    }
    // If every range is empty, as with "5-3", count_ stays 0 and cursor_ stays -1, even though
    // parse returns true.
    if (values_.empty()) return;
    count_ = static_cast<int>(values_.size());
    cursor_ = 0;
}

// Keeps the first occurrence of every page where it is; later ones become -1.
void PageRangeList::removeDuplicates() {
    if (values_.empty()) return;
    const int largest = *std::max_element(values_.begin(), values_.end());
    // Every stored value is at least 1 here, so indexing by value stays within largest + 1
    // entries.
    std::vector<bool> seen(static_cast<std::size_t>(largest) + 1, false);
    for (int& value : values_) {
        if (seen[value]) {
            value = -1;
            --count_;
        } else {
            seen[value] = true;
        }
    }
}

int PageRangeList::next() {
    if (cursor_ < 0) return 0;
    while (cursor_ < static_cast<int>(values_.size())) {
        const int value = values_[cursor_++];
        if (value > 0) return value;
    }
    return 0;
}

void PageRangeList::setSyntaxError(const std::string& text) {
    errorText_ = "Analysis syntax error,near by '" + text + "'";
}
