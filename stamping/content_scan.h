// What a page's own content does to what is drawn after it: a tokenizer over
// the decoded content, fed in pieces as its streams decode, that counts the
// saves and restores of the graphics state and tells what the content leaves
// open at its end. What the update draws after the content is drawn in a
// known graphics state only when the wrapper around the content allows for
// both.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace stamping {

// What the content leaves open at its end, which would swallow whatever
// is drawn after it.
enum class ContentOpen {
    nothing,
    closable,     // strings, hex strings, arrays, dictionaries: ContentFacts::closers closes them
    inlineImage,  // an inline image's dictionary or data: no text closes it soundly
    tooDeep,      // arrays and dictionaries nested deeper than readers parse
};

struct ContentFacts {
    // The most restores (Q) beyond the saves (q) before them at any point:
    // each pops a save made before the content, so the content must be
    // opened with as many saves more for the state after it to be known.
    int64_t unmatchedRestores = 0;
    // Saves minus restores over the whole content.
    int64_t balance = 0;
    // Whether the content paints after its first unmatched restore. Readers
    // differ there (one stops drawing the page, another ignores the
    // restore), and saves added before the content change how the rest is
    // drawn.
    bool paintsAfterUnmatchedRestore = false;
    ContentOpen open = ContentOpen::nothing;
    // The text that closes what is left open, innermost first, when that is
    // closable; it must follow a line end, which ends a comment left open.
    std::string closers;
};

class ContentScan {
public:
    // Feeds the next piece of decoded content.
    void feed(const char* data, size_t size);
    // Marks the end of one of the page's streams, before the next one's
    // content is fed. Readers end a word there (poppler's lexer looks no
    // further for its next byte, MuPDF puts a blank between streams), while
    // a string or a comment goes on into the next stream.
    void endStream();
    // The facts about the content once all of it was fed.
    ContentFacts finish();

private:
    enum class Mode { normal, comment, string, hexString, inlineData };
    enum class Angle { none, open, close };  // a '<' or '>' that may be doubled
    struct Container {
        bool dict = false;
        bool odd = false;  // a dictionary holding a key without its value
    };

    size_t scanNormal(const char* data, size_t i, size_t size);
    size_t scanString(const char* data, size_t i, size_t size);
    size_t scanInlineData(const char* data, size_t i, size_t size);
    void delimiter(char c);
    void endToken();
    void keyword(std::string_view word);
    void inlineValue(std::string_view token);
    void beginInlineData();
    void objectDone();
    void openContainer(bool dict);
    void closeContainer(bool dict);

    Mode mode_ = Mode::normal;
    Angle angle_ = Angle::none;
    // The regular token being read (its first bytes, enough for every word
    // looked at) and its whole length.
    char token_[16] = {};
    size_t tokenLength_ = 0;
    int64_t stringDepth_ = 0;  // parentheses open in a literal string
    bool escape_ = false;      // a backslash just read in a literal string
    std::vector<Container> containers_;
    int64_t deeper_ = 0;  // containers opened beyond those kept
    int64_t depth_ = 0;   // saves minus restores so far
    int64_t unmatched_ = 0;
    bool paintsAfter_ = false;
    // The inline image being read: whether its dictionary is open, the
    // values that give its data length, and how far its end was seen.
    bool inlineDict_ = false;
    std::string inlineKey_;
    int64_t inlineWidth_ = 0, inlineHeight_ = 0, inlineBits_ = 8, inlineComponents_ = 0;
    bool inlineFiltered_ = false, inlineMask_ = false;
    int64_t inlineSkip_ = 0;  // data bytes still to pass over before the end is looked for
    int inlineEnd_ = 0;       // 0 data; 1 after white space; 2 after "E"; 3 after "EI"
};

}  // namespace stamping
