// PageRangeList: turns a custom page-range text such as "1,3-5,8-" into the
// page numbers it selects, clamped to a document's page count, and hands them
// out one by one.
#pragma once

#include <string>
#include <vector>

class PageRangeList {
public:
    PageRangeList() = default;

    // Parses `text` against `pageCount`. Returns true when every token parsed;
    // otherwise the error text is set and the list selects no page.
    bool parse(const std::string& text, int pageCount, bool keepDuplicates);

    // Number of distinct selected pages.
    int count() const { return count_; }

    // The next selected page, 0 when there is none left.
    int next();

    // Message of the last failed parse.
    const std::string& errorText() const { return errorText_; }

private:
    enum RangeKind { kSingle = 1, kUpTo = 2, kFrom = 3, kBetween = 4 };

    struct Range {
        std::string token;
        int kind = 0;
        int from = 0;
        int to = 0;
    };

    static bool parseToken(Range& range, int pageCount);
    void flatten();
    void removeDuplicates();
    void setSyntaxError(const std::string& text);

    std::vector<int> values_;  // flattened pages; a removed duplicate holds -1
    int count_ = 0;
    int cursor_ = -1;  // -1 until a parse succeeded
    std::string errorText_;
    std::vector<Range> ranges_;
};
