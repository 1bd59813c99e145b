/*
 * Reads an Adobe Font Metrics text file into a FontRecord and lays out its 256 widths.
 * afm_load_font opens the file and calls afm_read, which runs the sections in order: first the
 * header keywords, then the character metrics into entries sized in advance from the announced
 * count, then the kerning and composite sections, which are only skipped. All readers share one
 * token buffer and the FILE position, and report through the AFM_ section codes, which afm_read
 * turns into 1 or 0. afm_load_font then checks the name, lays out the widths for the chosen
 * encoding slot and computes the font flags.
 */
#include "pdfgen/fonts/afm.h"

#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <cstring>

#include "pdfgen/fonts/font_table.h"
#include "pdfgen/fonts/font_writer.h"
#include "pdfgen/handle.h"

// Must stay sorted in strcmp byte order for the bisection in afm_keyword_index, and in the same
// order as the Keyword enum; uppercase sorts before lowercase, so "CC" comes before "CapHeight".
const char* const AFM_KEYWORDS[AFM_KEYWORD_COUNT] = {
    "Ascender",
    "B",
    "C",
    "CC",
    "CapHeight",
    "CharWidth",
    "CharacterSet",
    "Characters",
    "Comment",
    "Descender",
    "EncodingScheme",
    "EndCharMetrics",
    "EndComposites",
    "EndFontMetrics",
    "EndKernData",
    "EndKernPairs",
    "EndTrackKern",
    "FamilyName",
    "FontBBox",
    "FontName",
    "FullName",
    "IsFixedPitch",
    "ItalicAngle",
    "KP",
    "KPX",
    "L",
    "N",
    "Notice",
    "PCC",
    "StartCharMetrics",
    "StartComposites",
    "StartFontMetrics",
    "StartKernData",
    "StartKernPairs",
    "StartTrackKern",
    "StdHW",
    "StdVW",
    "TrackKern",
    "UnderlinePosition",
    "UnderlineThickness",
    "Version",
    "W",
    "WX",
    "Weight",
    "XHeight",
};

namespace {

// Indexes of AFM_KEYWORDS.
enum Keyword : int {
    // A new keyword goes in here and in AFM_KEYWORDS at the same position, with AFM_KEYWORD_COUNT
    // raised to match.
    K_ASCENDER,
    K_B,
    K_C,
    K_CC,
    K_CAP_HEIGHT,
    K_CHAR_WIDTH,
    K_CHARACTER_SET,
    K_CHARACTERS,
    K_COMMENT,
    K_DESCENDER,
    K_ENCODING_SCHEME,
    K_END_CHAR_METRICS,
    K_END_COMPOSITES,
    K_END_FONT_METRICS,
    K_END_KERN_DATA,
    K_END_KERN_PAIRS,
    K_END_TRACK_KERN,
    K_FAMILY_NAME,
    K_FONT_BBOX,
    K_FONT_NAME,
    K_FULL_NAME,
    K_IS_FIXED_PITCH,
    K_ITALIC_ANGLE,
    K_KP,
    K_KPX,
    K_L,
    K_N,
    K_NOTICE,
    K_PCC,
    K_START_CHAR_METRICS,
    K_START_COMPOSITES,
    K_START_FONT_METRICS,
    K_START_KERN_DATA,
    K_START_KERN_PAIRS,
    K_START_TRACK_KERN,
    K_STD_HW,
    K_STD_VW,
    K_TRACK_KERN,
    K_UNDERLINE_POSITION,
    K_UNDERLINE_THICKNESS,
    K_VERSION,
    K_W,
    K_WX,
    K_WEIGHT,
    K_XHEIGHT,
};

// Metrics beyond this magnitude are no font's: they are held to it, so that
// every value stays printable as an integer.
constexpr double AFM_VALUE_LIMIT = 1e7;
// Every character entry takes at least "C", a separator, a code and another
// separator: an announced count beyond a quarter of the bytes left is false.
constexpr int64_t AFM_MIN_ENTRY_BYTES = 4;
// Width given to every code without a glyph when the font has no "space" glyph either.
constexpr int AFM_DEFAULT_WIDTH = 250;

bool is_line_end(int c) { return c == '\n' || c == '\r'; }

// Integer conversion of a token: its leading number, 0 when there is none.
int32_t to_int(const std::string& token) {
    // strtoll stops at the first non-digit, so "12.7" gives 12 and "abc" gives 0; a value beyond
    // the long long range saturates and the clamp then brings it to ±10000000.
    errno = 0;
    long long v = strtoll(token.c_str(), nullptr, 10);
    if (v > AFM_VALUE_LIMIT) return int32_t(AFM_VALUE_LIMIT);
    if (v < -AFM_VALUE_LIMIT) return int32_t(-AFM_VALUE_LIMIT);
    return int32_t(v);
}

// NaN and infinities become 0, the rest is held to ±1e7; a token with no leading number gives 0.
float to_real(const std::string& token) {
    double v = strtod(token.c_str(), nullptr);
    if (!std::isfinite(v)) return 0;
    if (v > AFM_VALUE_LIMIT) return float(AFM_VALUE_LIMIT);
    if (v < -AFM_VALUE_LIMIT) return float(-AFM_VALUE_LIMIT);
    return float(v);
}

// Reads and drops count tokens, returning false as soon as the file ends.
bool skip_tokens(FILE* file, std::string& buffer, int count) {
    for (int i = 0; i < count; i++)
        if (!afm_next_token(file, buffer)) return false;
    return true;
}

// Matches the Weight string exactly and is used only when the header left stem_v at 0; any other
// weight, including none, gives 109.
int stem_from_weight(const std::string& weight) {
    static const struct {
        const char* weight;
        int stem;
    } table[] = {{"Light", 71}, {"SemiBold", 135}, {"Bold", 165}, {"ExtraBold", 201}, {"Black", 241}};
    for (const auto& row : table)
        if (weight == row.weight) return row.stem;
    return 109;
}

// One keyword of the global section with its values; AFM_EARLY_END when the
// file ends inside it, else 0.
int read_header_value(FILE* file, FontRecord* font, int keyword, std::string& buffer, std::string& weight) {
    // Integer keywords are mapped to their field first and share one read; the second switch
    // handles the others.
    int32_t* int_field = nullptr;
    switch (keyword) {
    case K_ASCENDER: int_field = &font->ascender; break;
    case K_DESCENDER: int_field = &font->descender; break;
    case K_CAP_HEIGHT: int_field = &font->cap_height; break;
    case K_XHEIGHT: int_field = &font->x_height; break;
    case K_STD_VW: int_field = &font->stem_v; break;
    case K_STD_HW: int_field = &font->stem_h; break;
    case K_UNDERLINE_POSITION: int_field = &font->underline_position; break;
    case K_UNDERLINE_THICKNESS: int_field = &font->underline_thickness; break;
    default: break;
    }
    if (int_field) {
        if (!afm_next_token(file, buffer)) return AFM_EARLY_END;
        *int_field = to_int(buffer);
        return 0;
    }
    switch (keyword) {
    case K_ITALIC_ANGLE:
        if (!afm_next_token(file, buffer)) return AFM_EARLY_END;
        font->italic_angle = to_real(buffer);
        return 0;
    case K_FONT_BBOX:
        for (float& v : font->bbox) {
            if (!afm_next_token(file, buffer)) return AFM_EARLY_END;
            v = to_real(buffer);
        }
        return 0;
    case K_FONT_NAME:
        if (!afm_next_token(file, buffer)) return AFM_EARLY_END;
        font->name = buffer;
        return 0;
    case K_ENCODING_SCHEME:
        if (!afm_next_token(file, buffer)) return AFM_EARLY_END;
        // "StandardEncoding" is stored as "AdobeStandardEncoding"; any other scheme name is kept
        // as read.
        font->encoding_scheme = buffer == "StandardEncoding" ? "AdobeStandardEncoding" : buffer;
        return 0;
    case K_IS_FIXED_PITCH:
        if (!afm_next_token(file, buffer)) return AFM_EARLY_END;
        // Any value other than "false" counts as fixed pitch.
        font->fixed_pitch = buffer == "false" ? 0 : 1;
        return 0;
    case K_CHAR_WIDTH:
        // CharWidth carries two numbers, which are dropped; its presence alone marks the font
        // fixed pitch.
        if (!skip_tokens(file, buffer, 2)) return AFM_EARLY_END;
        font->fixed_pitch = 1;
        return 0;
    case K_CHARACTERS:
    case K_CHARACTER_SET:
    // Each of these takes one value that the record does not keep.
    case K_START_FONT_METRICS: return skip_tokens(file, buffer, 1) ? 0 : AFM_EARLY_END;
    case K_COMMENT:
    case K_FULL_NAME:
    case K_NOTICE:
    // Free-text values run to the end of the line and are discarded.
    case K_VERSION: afm_read_line(file, buffer); return 0;
    case K_FAMILY_NAME:
        afm_read_line(file, buffer);
        // A family name longer than three bytes that ends in " MM" switches the font type to
        // multiple master.
        if (buffer.size() > 3 && buffer.compare(buffer.size() - 3, 3, " MM") == 0) font->font_type = FONT_MMTYPE1;
        return 0;
    case K_WEIGHT:
        afm_read_line(file, buffer);
        weight = buffer;
        return 0;
    // Unknown keywords read no values here, so their values come back to the header loop as
    // tokens.
    default: return 0;
    }
}

// The entry the character keywords fill: the first C uses entry 0, each
// later C the next one.
struct CharCursor {
    // Entry being filled; it stays 0 until the second C keyword.
    size_t index = 0;
    size_t count_read = 0;  // C entries read
};

// One keyword of a character entry; AFM_EARLY_END, AFM_MALFORMED, or 0.
int read_char_value(FILE* file, FontRecord* font, int keyword, std::string& buffer, CharCursor& cur) {
    std::vector<AfmCharMetric>& metrics = font->char_metrics;
    if (keyword == K_C) {
        // The first C keeps index 0 and each later one advances, so with a count of 2 the third C
        // reaches index 2 and is malformed.
        if (cur.count_read > 0) cur.index++;
        cur.count_read++;
        if (cur.index >= metrics.size()) return AFM_MALFORMED;
    } else if (metrics.empty()) {
        // Other keywords before any C write into entry 0; only an empty array rejects them.
        return AFM_MALFORMED;
    }
    AfmCharMetric& m = metrics[cur.index];
    switch (keyword) {
    case K_C:
        if (!afm_next_token(file, buffer)) return AFM_EARLY_END;
        m.code = to_int(buffer);
        return 0;
    case K_WX:
        if (!afm_next_token(file, buffer)) return AFM_EARLY_END;
        m.wx = to_int(buffer);
        return 0;
    case K_W:
        if (!afm_next_token(file, buffer)) return AFM_EARLY_END;
        m.wx = to_int(buffer);
        if (!afm_next_token(file, buffer)) return AFM_EARLY_END;
        m.wy = to_int(buffer);
        return 0;
    case K_N:
        if (!afm_next_token(file, buffer)) return AFM_EARLY_END;
        m.name = buffer;
        return 0;
    case K_B:
        for (float& v : m.bbox) {
            if (!afm_next_token(file, buffer)) return AFM_EARLY_END;
            // Box values go through to_int, so a fractional coordinate is truncated.
            v = float(to_int(buffer));
        }
        return 0;
    case K_L: {
        AfmLigature lig;
        // Both names are read straight into the new ligature, which is appended only when both are
        // present.
        if (!afm_next_token(file, lig.successor) || !afm_next_token(file, lig.ligature)) return AFM_EARLY_END;
        m.ligatures.push_back(std::move(lig));
        return 0;
    }
    default: return 0;
    }
}

// The keywords read_char_value fills; in the character section anything else but Comment and the
// end keywords counts as unknown.
bool is_char_keyword(int keyword) {
    return keyword == K_C || keyword == K_WX || keyword == K_W || keyword == K_N || keyword == K_B || keyword == K_L;
}

// Skips a section that the record keeps no data for, up to one of its end keywords.
int skip_section(FILE* file, std::string& buffer, int end1, int end2) {
    // An EndFontMetrics met inside a skipped section ends the whole file's metrics.
    while (afm_next_token(file, buffer)) {
        int k = afm_keyword_index(buffer.c_str());
        if (k == end1 || k == end2) return AFM_SECTION_END;
        if (k == K_END_FONT_METRICS) return AFM_END_OF_METRICS;
    }
    return AFM_EARLY_END;
}

int64_t bytes_left(FILE* file) {
    // The position is restored before returning; -1 when the stream cannot seek or tell.
    int64_t here = ftello(file);
    if (here < 0 || fseeko(file, 0, SEEK_END) != 0) return -1;
    int64_t end = ftello(file);
    if (fseeko(file, here, SEEK_SET) != 0) return -1;
    return end - here;
}

// The count after "StartCharMetrics" and the zero-filled entries for it;
// false for a count that is missing, negative or more than the file can hold.
bool make_char_array(FILE* file, FontRecord* font, std::string& buffer) {
    if (!afm_next_token(file, buffer)) return false;
    errno = 0;
    char* end = nullptr;
    // A token that is not a number gives 0 and so an empty array.
    long long n = strtoll(buffer.c_str(), &end, 10);
    int64_t left = bytes_left(file);
    // With 400 bytes left counts up to 101 pass; the +1 admits one entry even when fewer than four
    // bytes remain.
    if (errno != 0 || n < 0 || left < 0 || n > left / AFM_MIN_ENTRY_BYTES + 1) return false;
    // Entries start value-initialized; read_char_value fills them in file order.
    font->char_metrics.assign(size_t(n), AfmCharMetric());
    font->char_metrics_count = int32_t(n);
    return true;
}

// Tokens after the character metrics, up to "EndFontMetrics".
bool read_trailing_sections(GenHandle* h, FILE* file, FontRecord* font, std::string& buffer) {
    // Tokens other than the three section starts and EndFontMetrics are ignored, including
    // StartKernData and EndKernData.
    while (afm_next_token(file, buffer)) {
        int result = AFM_SECTION_END;
        switch (afm_keyword_index(buffer.c_str())) {
        case K_END_FONT_METRICS: return true;
        case K_START_KERN_PAIRS:
            // Drops the count that follows the section keyword.
            if (!skip_tokens(file, buffer, 1)) return false;
            result = afm_read_kern_pairs(h, file, font, buffer);
            break;
        case K_START_TRACK_KERN:
            if (!skip_tokens(file, buffer, 1)) return false;
            result = afm_read_track_kern(h, file, font, buffer);
            break;
        case K_START_COMPOSITES:
            if (!skip_tokens(file, buffer, 1)) return false;
            result = afm_read_composites(h, file, font, buffer);
            break;
        default: break;
        }
        // An EndFontMetrics inside a section also finishes the file.
        if (result == AFM_END_OF_METRICS) return true;
        if (result < 0) return false;
    }
    // The file ended without EndFontMetrics.
    return false;
}

const EncodingVector* slot_vector(GenHandle* h, int encoding) {
    // A slot outside the table gives nullptr, which lay_out_widths treats as the font's own
    // encoding.
    if (encoding < 0 || encoding >= FONT_ENCODING_SLOTS) return nullptr;
    return h->font.encodings[encoding];
}

// Linear scan where the first entry with that name wins; unnamed entries never match.
int32_t width_of_glyph(const FontRecord& font, const char* glyph, int32_t fallback) {
    for (const AfmCharMetric& m : font.char_metrics)
        if (!m.name.empty() && m.name == glyph) return m.wx;
    return fallback;
}

void lay_out_widths(GenHandle* h, FontRecord* font, int encoding) {
    // Every code starts at the space width, or 250, so codes without a glyph still get a width.
    int32_t fallback = width_of_glyph(*font, "space", AFM_DEFAULT_WIDTH);
    const EncodingVector* v = slot_vector(h, encoding);
    for (int32_t& w : font->widths) w = fallback;
    // Without a vector the character codes place the widths directly; negative codes and codes
    // above 255 leave the fallback.
    if (!v) {
        for (const AfmCharMetric& m : font->char_metrics)
            if (m.code >= 0 && m.code <= 255) font->widths[m.code] = m.wx;
        return;
    }
    // With a vector each code takes the width of the glyph named there; a null name keeps the
    // fallback.
    for (int code = 0; code < 256; code++)
        if (v->glyph_names[code]) font->widths[code] = width_of_glyph(*font, v->glyph_names[code], fallback);
}

}  // namespace

int afm_keyword_index(const char* token) {
    // Bisection over the sorted table with an exclusive upper bound.
    int low = 0, high = AFM_KEYWORD_COUNT;
    while (low < high) {
        int mid = (low + high) / 2;
        int c = strcmp(token, AFM_KEYWORDS[mid]);
        if (c == 0) return mid;
        if (c < 0)
            high = mid;
        else
            low = mid + 1;
    }
    // Equal to the keyword count, one past the last index, so it matches no Keyword case.
    return AFM_UNKNOWN_KEYWORD;
}

bool afm_next_token(FILE* file, std::string& buffer) {
    buffer.clear();
    int c;
    // Blanks, tabs, line ends, commas and semicolons before a token are skipped.
    do {
        c = getc(file);
    } while (c == ' ' || c == '\t' || is_line_end(c) || c == ',' || c == ';');
    if (c == EOF) return false;
    // A colon is a token of its own.
    if (c == ':') {
        buffer = ":";
        return true;
    }
    // A token ends at a blank, tab, line end, semicolon or colon but not at a comma, so "1,2" is
    // one token.
    while (c != EOF && c != ' ' && c != '\t' && !is_line_end(c) && c != ';' && c != ':') {
        buffer.push_back(char(c));
        c = getc(file);
    }
    // The terminator is pushed back for the next call, except a colon, which is consumed.
    if (c != EOF && c != ':') ungetc(c, file);
    return true;
}

void afm_read_line(FILE* file, std::string& buffer) {
    buffer.clear();
    int c;
    do {
        c = getc(file);
    } while (c == ' ' || c == '\t');
    // The line end is pushed back; the next afm_next_token skips it.
    while (c != EOF && !is_line_end(c)) {
        buffer.push_back(char(c));
        c = getc(file);
    }
    if (c != EOF) ungetc(c, file);
}

int afm_read_header(GenHandle*, FILE* file, FontRecord* font, std::string& buffer) {
    std::string weight;
    bool unknown = false;
    // Stays AFM_EARLY_END when the file ends before StartCharMetrics or EndFontMetrics.
    int result = AFM_EARLY_END;
    while (afm_next_token(file, buffer)) {
        int k = afm_keyword_index(buffer.c_str());
        if (k == K_START_CHAR_METRICS) {
            // The count after StartCharMetrics is left unread for make_char_array.
            result = unknown ? AFM_MALFORMED : AFM_SECTION_END;
            break;
        }
        if (k == K_END_FONT_METRICS) {
            result = AFM_END_OF_METRICS;
            break;
        }
        if (k == AFM_UNKNOWN_KEYWORD) unknown = true;
        // An early end inside a value stops the loop with result still AFM_EARLY_END.
        if (read_header_value(file, font, k, buffer, weight) == AFM_EARLY_END) break;
    }
    // Runs on every exit, so even a partial header gets a stem width.
    if (font->stem_v == 0) font->stem_v = stem_from_weight(weight);
    return result;
}

int afm_read_char_metrics(GenHandle*, FILE* file, FontRecord* font, std::string& buffer) {
    CharCursor cur;
    bool unknown = false;
    while (afm_next_token(file, buffer)) {
        int k = afm_keyword_index(buffer.c_str());
        // Succeeds only when every announced entry got its C and no unknown keyword appeared; a
        // count of 3 with two C entries is malformed.
        if (k == K_END_CHAR_METRICS)
            return !unknown && cur.count_read == font->char_metrics.size() ? AFM_SECTION_END : AFM_MALFORMED;
        if (k == K_END_FONT_METRICS) return AFM_END_OF_METRICS;
        if (k == K_COMMENT) {
            // Comment text is consumed to the line end so its words are not read as keywords.
            afm_read_line(file, buffer);
        } else if (is_char_keyword(k)) {
            int result = read_char_value(file, font, k, buffer, cur);
            if (result != 0) return result;
        } else {
            unknown = true;
        }
    }
    return AFM_EARLY_END;
}

int afm_read_track_kern(GenHandle*, FILE* file, FontRecord*, std::string& buffer) {
    return skip_section(file, buffer, K_END_TRACK_KERN, K_END_KERN_DATA);
}

int afm_read_kern_pairs(GenHandle*, FILE* file, FontRecord*, std::string& buffer) {
    return skip_section(file, buffer, K_END_KERN_PAIRS, K_END_KERN_DATA);
}

int afm_read_composites(GenHandle*, FILE* file, FontRecord*, std::string& buffer) {
    // Composites have a single end keyword, passed as both ends.
    return skip_section(file, buffer, K_END_COMPOSITES, K_END_COMPOSITES);
}

int afm_read(GenHandle* h, FILE* file, FontRecord* font) {
    std::string buffer;
    // Set after the defaults because a FamilyName ending in " MM" may change it during the header.
    font_record_defaults(font);
    font->font_type = FONT_TYPE1;
    int result = afm_read_header(h, file, font, buffer);
    // Only an early end in the header fails here; a malformed header still goes on to the
    // character metrics.
    if (result == AFM_EARLY_END) return 0;
    if (result != AFM_END_OF_METRICS) {
        if (!make_char_array(file, font, buffer)) return 0;
        result = afm_read_char_metrics(h, file, font, buffer);
        if (result < 0) return 0;
        // Skipped when EndFontMetrics came inside the character section.
        if (result != AFM_END_OF_METRICS && !read_trailing_sections(h, file, font, buffer)) return 0;
    }
    // A file without EncodingScheme is marked font-specific.
    if (font->encoding_scheme.empty()) font->encoding_scheme = "FontSpecific";
    return 1;
}

int afm_load_font(GenHandle* h, FontRecord* font, const char* name, int encoding, const char* file_name) {
    if (!gen_valid(h) || !font || !file_name) return 0;
    FILE* file = fopen(file_name, "rb");
    // A file that cannot be opened fails without an error report; a failed read reports the file
    // name.
    if (!file) return 0;
    int ok = afm_read(h, file, font);
    fclose(file);
    if (!ok) {
        gen_error(h, GEN_ERR_STATE, file_name);
        return 0;
    }
    // Reported, but loading goes on, and every width then takes the 250 fallback.
    if (font->char_metrics.empty()) gen_error(h, GEN_ERR_STATE, "font metrics without character metrics");
    bool asked = name && *name;
    // A different FontName is reported and the file's name is kept.
    if (asked && font->name != name) gen_error(h, GEN_ERR_VALUE, name);
    // A file without FontName is the font that was asked for.
    if (font->name.empty()) {
        // With neither a FontName nor a requested name the load fails without a report.
        if (!asked) return 0;
        font->name = name;
    }
    font->encoding = encoding;
    // The slot is passed as given; -1 lies outside the table and takes the widths from the file's
    // codes.
    lay_out_widths(h, font, encoding);
    font_compute_flags(h, font);
    return 1;
}
