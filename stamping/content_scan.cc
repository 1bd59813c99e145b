#include "stamping/content_scan.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <cstring>
#include <limits>
#include <string_view>

#ifdef __SSE2__
#include <emmintrin.h>
#endif

namespace stamping {

namespace {

// Arrays and dictionaries nested deeper than this are kept as a count: the
// reader library's parser gives up at 500 levels.
constexpr size_t kKeptContainers = 500;
// Parentheses open in a string beyond this are not closed: no real content
// nests strings so deep.
constexpr int64_t kMaxStringDepth = 4096;

enum CharClass : unsigned char { kRegular = 0, kSpace = 1, kDelimiter = 2 };

constexpr std::array<unsigned char, 256> kClasses = [] {
    std::array<unsigned char, 256> table{};
    for (char c : {'\0', '\t', '\n', '\f', '\r', ' '}) table[static_cast<unsigned char>(c)] = kSpace;
    for (char c : {'(', ')', '<', '>', '[', ']', '{', '}', '/', '%'}) table[static_cast<unsigned char>(c)] = kDelimiter;
    return table;
}();

unsigned char classOf(char c) { return kClasses[static_cast<unsigned char>(c)]; }

// The first '(', ')' or backslash from p on, or end: sixteen bytes at a time
// where the processor compares them at once.
const char* stringByte(const char* p, const char* end) {
#ifdef __SSE2__
    const __m128i open = _mm_set1_epi8('('), close = _mm_set1_epi8(')'), slash = _mm_set1_epi8('\\');
    for (; end - p >= 16; p += 16) {
        const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
        const __m128i found = _mm_or_si128(_mm_or_si128(_mm_cmpeq_epi8(bytes, open), _mm_cmpeq_epi8(bytes, close)),
                                           _mm_cmpeq_epi8(bytes, slash));
        if (const int mask = _mm_movemask_epi8(found)) return p + __builtin_ctz(unsigned(mask));
    }
#endif
    for (; p < end; p++)
        if (*p == '(' || *p == ')' || *p == '\\') return p;
    return end;
}

bool isOperand(std::string_view token) {
    const char c = token[0];
    if (c == '/' || c == '+' || c == '-' || c == '.' || (c >= '0' && c <= '9')) return true;
    return token == "true" || token == "false" || token == "null";
}

// The operators that paint: paths, shadings, XObjects, text and inline images.
bool paints(std::string_view word) {
    static constexpr std::string_view kPainting[] = {"f", "F",  "f*", "B",  "B*", "b", "b*", "S",
                                                     "s", "sh", "Do", "Tj", "TJ", "'", "\"", "BI"};
    return std::find(std::begin(kPainting), std::end(kPainting), word) != std::end(kPainting);
}

int64_t integerOf(std::string_view token) {
    int64_t value = 0;
    const auto result = std::from_chars(token.data(), token.data() + token.size(), value);
    return result.ec == std::errc() && result.ptr == token.data() + token.size() ? value : 0;
}

// Components of an inline image's colour space given by name; 0 when the
// name is a resource of the page, whose size is not known here.
int64_t componentsOf(std::string_view name) {
    if (name == "/G" || name == "/DeviceGray" || name == "/I" || name == "/Indexed") return 1;
    if (name == "/RGB" || name == "/DeviceRGB") return 3;
    if (name == "/CMYK" || name == "/DeviceCMYK") return 4;
    return 0;
}

}  // namespace

void ContentScan::feed(const char* data, size_t size) {
    size_t i = 0;
    while (i < size) {
        switch (mode_) {
        case Mode::normal: i = scanNormal(data, i, size); break;
        case Mode::comment: {
            const void* cr = std::memchr(data + i, '\r', size - i);
            const void* lf = std::memchr(data + i, '\n', size - i);
            const char* end = data + size;
            if (cr) end = static_cast<const char*>(cr);
            if (lf && static_cast<const char*>(lf) < end) end = static_cast<const char*>(lf);
            if (end == data + size) return;
            mode_ = Mode::normal;
            i = size_t(end - data) + 1;
            break;
        }
        case Mode::string: i = scanString(data, i, size); break;
        case Mode::hexString: {
            const void* end = std::memchr(data + i, '>', size - i);
            if (!end) return;
            mode_ = Mode::normal;
            objectDone();
            i = size_t(static_cast<const char*>(end) - data) + 1;
            break;
        }
        case Mode::inlineData: i = scanInlineData(data, i, size); break;
        }
    }
}

// Runs of bytes of one class (a word, white space) are passed over in a loop
// of their own: most of a page's content outside its strings is words and
// the blanks between them.
size_t ContentScan::scanNormal(const char* data, size_t i, size_t size) {
    while (i < size) {
        const char c = data[i];
        if (angle_ != Angle::none) {
            const Angle angle = angle_;
            angle_ = Angle::none;
            if (angle == Angle::open) {
                if (c == '<') {
                    openContainer(true);
                    i++;
                    continue;
                }
                mode_ = Mode::hexString;
                return i;
            }
            if (c == '>') {
                closeContainer(true);
                i++;
                continue;
            }
        }
        const unsigned char kind = classOf(c);
        if (kind == kRegular) {
            size_t end = i + 1;
            while (end < size && classOf(data[end]) == kRegular) end++;
            if (tokenLength_ < sizeof token_)
                std::memcpy(token_ + tokenLength_, data + i, std::min(end - i, sizeof token_ - tokenLength_));
            tokenLength_ += end - i;
            i = end;
            continue;
        }
        endToken();
        i++;
        // The one byte after "ID" belongs to the keyword; the image data follows.
        if (mode_ != Mode::normal) return i;
        if (kind == kSpace) {
            while (i < size && classOf(data[i]) == kSpace) i++;
            continue;
        }
        delimiter(c);
        if (mode_ != Mode::normal) return i;
    }
    return i;
}

void ContentScan::delimiter(char c) {
    switch (c) {
    case '%': mode_ = Mode::comment; break;
    case '(':
        mode_ = Mode::string;
        stringDepth_ = 1;
        escape_ = false;
        break;
    case '<': angle_ = Angle::open; break;
    case '>': angle_ = Angle::close; break;
    case '[': openContainer(false); break;
    case ']': closeContainer(false); break;
    case '/':
        token_[0] = '/';
        tokenLength_ = 1;
        break;
    default: break;  // a stray ')', '{' or '}' is no object
    }
}

// Most strings hold no parenthesis and no backslash before their end: the
// bytes up to the next one that matters are passed over at once.
size_t ContentScan::scanString(const char* data, size_t i, size_t size) {
    while (i < size) {
        if (escape_) {
            escape_ = false;
            i++;
            continue;
        }
        const char* next = stringByte(data + i, data + size);
        if (next == data + size) return size;
        i = size_t(next - data) + 1;
        if (*next == '\\') {
            escape_ = true;
        } else if (*next == '(') {
            stringDepth_++;
        } else if (--stringDepth_ == 0) {
            mode_ = Mode::normal;
            objectDone();
            return i;
        }
    }
    return i;
}

// The image data is passed over by its length when that is known, and then
// up to "EI" standing as a word of its own.
size_t ContentScan::scanInlineData(const char* data, size_t i, size_t size) {
    while (i < size) {
        if (inlineSkip_ > 0) {
            const size_t n = size_t(std::min<int64_t>(inlineSkip_, int64_t(size - i)));
            i += n;
            inlineSkip_ -= int64_t(n);
            continue;
        }
        const char c = data[i++];
        const unsigned char kind = classOf(c);
        switch (inlineEnd_) {
        case 0: inlineEnd_ = kind == kSpace ? 1 : 0; break;
        case 1: inlineEnd_ = c == 'E' ? 2 : kind == kSpace ? 1 : 0; break;
        case 2: inlineEnd_ = c == 'I' ? 3 : kind == kSpace ? 1 : 0; break;
        default:
            if (kind != kRegular) {
                mode_ = Mode::normal;
                inlineEnd_ = 0;
                return i - 1;
            }
            inlineEnd_ = 0;
            break;
        }
    }
    return i;
}

void ContentScan::endStream() {
    if (mode_ != Mode::normal) return;
    endToken();
    // A '<' alone at the end of a stream begins a hex string; a '>' alone is
    // no token.
    if (angle_ == Angle::open) mode_ = Mode::hexString;
    angle_ = Angle::none;
}

void ContentScan::endToken() {
    if (tokenLength_ == 0) return;
    const bool whole = tokenLength_ <= sizeof token_;
    const std::string_view token(token_, std::min(tokenLength_, sizeof token_));
    tokenLength_ = 0;
    if (!containers_.empty() || deeper_ > 0) {
        objectDone();
        return;
    }
    if (inlineDict_) {
        if (token == "ID") {
            beginInlineData();
        } else if (token[0] == '/' && inlineKey_.empty()) {
            inlineKey_.assign(token);
        } else {
            inlineValue(whole ? token : std::string_view());
        }
        return;
    }
    if (whole && !isOperand(token)) keyword(token);
}

void ContentScan::keyword(std::string_view word) {
    if (word == "q") {
        depth_++;
        return;
    }
    if (word == "Q") {
        depth_--;
        unmatched_ = std::max(unmatched_, -depth_);
        return;
    }
    if (unmatched_ > 0 && paints(word)) paintsAfter_ = true;
    if (word == "BI") {
        inlineDict_ = true;
        inlineKey_.clear();
        inlineWidth_ = inlineHeight_ = 0;
        inlineBits_ = 8;
        inlineComponents_ = 0;
        inlineFiltered_ = inlineMask_ = false;
    }
}

// A value of the inline image's dictionary for the key before it; an empty
// token stands for a value that gives nothing (an array, a string, a token
// too long to keep).
void ContentScan::inlineValue(std::string_view token) {
    const std::string_view key = inlineKey_;
    if (key == "/W" || key == "/Width") inlineWidth_ = integerOf(token);
    if (key == "/H" || key == "/Height") inlineHeight_ = integerOf(token);
    if (key == "/BPC" || key == "/BitsPerComponent") inlineBits_ = integerOf(token);
    if (key == "/CS" || key == "/ColorSpace") inlineComponents_ = componentsOf(token);
    if (key == "/IM" || key == "/ImageMask") inlineMask_ = token == "true";
    if ((key == "/F" || key == "/Filter") && token != "[]") inlineFiltered_ = true;
    inlineKey_.clear();
}

// The data of an unfiltered image is as long as its rows; the end of other
// data is known only by the "EI" after it.
void ContentScan::beginInlineData() {
    inlineDict_ = false;
    mode_ = Mode::inlineData;
    const int64_t bits = inlineMask_ ? 1 : inlineBits_;
    const int64_t components = inlineMask_ ? 1 : inlineComponents_;
    const int64_t limit = std::numeric_limits<int32_t>::max();
    const bool known = !inlineFiltered_ && inlineWidth_ > 0 && inlineWidth_ <= limit && inlineHeight_ > 0 &&
                       inlineHeight_ <= limit && bits > 0 && bits <= 16 && components > 0;
    inlineSkip_ = known ? (inlineWidth_ * components * bits + 7) / 8 * inlineHeight_ : 0;
    inlineEnd_ = known ? 1 : 0;
}

void ContentScan::objectDone() {
    if (deeper_ > 0) return;
    if (!containers_.empty()) {
        Container& top = containers_.back();
        if (top.dict) top.odd = !top.odd;
        return;
    }
    // A string or a container as a value of an inline image's dictionary.
    if (inlineDict_ && !inlineKey_.empty()) inlineValue(std::string_view());
}

void ContentScan::openContainer(bool dict) {
    if (containers_.size() >= kKeptContainers) {
        deeper_++;
        return;
    }
    containers_.push_back(Container{dict, false});
}

// A closer of the other kind is an element of the open container, as the
// reader library's parser takes it.
void ContentScan::closeContainer(bool dict) {
    if (deeper_ > 0) {
        deeper_--;
        return;
    }
    if (containers_.empty()) return;
    if (containers_.back().dict != dict) {
        objectDone();
        return;
    }
    containers_.pop_back();
    objectDone();
}

ContentFacts ContentScan::finish() {
    endToken();
    ContentFacts facts;
    facts.unmatchedRestores = unmatched_;
    facts.balance = depth_;
    facts.paintsAfterUnmatchedRestore = paintsAfter_;
    if (mode_ == Mode::inlineData) {
        if (inlineSkip_ > 0 || inlineEnd_ != 3) facts.open = ContentOpen::inlineImage;
        return facts;
    }
    if (inlineDict_) {
        facts.open = ContentOpen::inlineImage;
        return facts;
    }
    if (deeper_ > 0 || (mode_ == Mode::string && stringDepth_ > kMaxStringDepth)) {
        facts.open = ContentOpen::tooDeep;
        return facts;
    }
    std::vector<Container> open = containers_;
    std::string& closers = facts.closers;
    if (mode_ == Mode::string) closers.append(size_t(stringDepth_), ')');
    if (mode_ == Mode::hexString || angle_ == Angle::open) closers += '>';
    if (!closers.empty()) {
        closers += ' ';
        if (!open.empty() && open.back().dict) open.back().odd = !open.back().odd;
    }
    while (!open.empty()) {
        const Container c = open.back();
        open.pop_back();
        if (c.dict) closers += c.odd ? "null >> " : ">> ";
        if (!c.dict) closers += "] ";
        if (!open.empty() && open.back().dict) open.back().odd = !open.back().odd;
    }
    if (!closers.empty()) facts.open = ContentOpen::closable;
    return facts;
}

}  // namespace stamping
