/*
 * Reads the resource configuration into per-category key/value lists on the handle, and reads
 * encoding files into encoding vectors held in the handle's encoding slots. read_config skips the
 * file's header, then takes "/" lines as the directory in force, "." lines as the end of a
 * category, the next other line as a category name and the lines after it as key=value entries
 * handed to res_add. res_lookup reads the configuration lazily, at most once per handle, guarded
 * by res_loaded. Encoding files are parsed line by line with LineScan, in glyph-name form or in
 * Unicode form, as decided by their first line.
 */
#include "pdfgen/resources.h"

#include <cctype>
#include <cstdint>
#include <cstring>
#include <new>

#include "pdfgen/fonts/agl.h"
#include "pdfgen/fonts/font_table.h"
#include "pdfgen/handle.h"
#include "pdfgen/output.h"

namespace {

// res_add stores entries of these categories only; entries of any other category are dropped.
const char* const KEPT_CATEGORIES[] = {"FontOutline", "FontAFM", "FontPFM", "Encoding"};

// Glyph names of encoding files, as PDF names, are at most this long.
constexpr size_t GLYPH_NAME_MAX = 127;

bool is_blank(char c) { return c == ' ' || c == '\t'; }

bool is_space(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\f' || c == '\v'; }

bool is_kept(const char* category) {
    for (const char* kept : KEPT_CATEGORIES)
        if (strcmp(category, kept) == 0) return true;
    return false;
}

// Messages reach gen_error only when tolerate_encoding_errors is set; otherwise the caller sees
// just the return value.
void report(GenHandle* h, int code, const std::string& message) {
    if (h->tolerate_encoding_errors) gen_error(h, code, message.c_str());
}

// One physical line without its LF; false at the end of the file.
bool read_raw_line(FILE* file, std::string* line) {
    // A last line without an LF still counts; the CR of a CR LF stays in the line for
    // res_strip_comment to remove.
    line->clear();
    int c;
    while ((c = getc(file)) != EOF) {
        if (c == '\n') return true;
        line->push_back(char(c));
    }
    return !line->empty();
}

bool blank_text(const char* text) {
    if (!text) return true;
    for (; *text; text++)
        if (!is_space(*text)) return false;
    return true;
}

// The configuration file's name: the environment variable " ", else the
// handle's res_file; empty when neither names a file.
std::string config_name(GenHandle* h) {
    const char* env = out_getenv(" ");
    // A variable made only of white space counts as unset.
    if (!blank_text(env)) return env;
    if (!blank_text(h->resources.res_file.c_str())) return h->resources.res_file;
    return "";
}

ResourceCategory* find_category(GenHandle* h, const char* name) {
    for (ResourceCategory& c : h->resources.res_list)
        if (c.name == name) return &c;
    return nullptr;
}

// Everything up to and including the first line that starts with ".".
void skip_header(FILE* file) {
    std::string line;
    while (read_raw_line(file, &line))
        if (!line.empty() && line[0] == '.') return;
}

// Position of the "=" that splits an entry line, or npos: the first one that
// is not the line's first character and not preceded by a backslash.
size_t entry_split(const std::string& line) {
    // Starting at 1 means a line that begins with "=" does not split there. Example: "a\=b=c"
    // splits at 4, so the key is "a\=b" (its backslash kept) and the value is "c".
    for (size_t i = 1; i < line.size(); i++)
        if (line[i] == '=' && line[i - 1] != '\\') return i;
    return std::string::npos;
}

void read_config(GenHandle* h, FILE* file) {
    skip_header(file);
    std::string line, category, directory;
    bool in_category = false, has_directory = false;
    while (res_read_line(file, &line, nullptr)) {
        if (line.empty()) continue;
        if (line[0] == '/') {
            // "/./fonts" gives directory "fonts"; "/usr/fonts" gives "usr/fonts", because the
            // leading slash is dropped.
            directory = line.compare(1, 2, "./") == 0 ? line.substr(3) : line.substr(1);
            has_directory = true;
        } else if (line[0] == '.') {
            // A "." line closes the category, so the next non-empty line names a new one.
            in_category = false;
        } else if (!in_category) {
            category = line;
            in_category = true;
        } else {
            size_t split = entry_split(line);
            // A line with no splitting "=" is skipped silently.
            if (split == std::string::npos) continue;
            std::string key = line.substr(0, split);
            res_add(h, category.c_str(), key.c_str(), line.c_str() + split + 1,
                    has_directory ? directory.c_str() : nullptr);
        }
    }
}

// A small reader over one line of an encoding file, in the manner of the
// "%s", "%x" and "%d" conversions, bounded by the line.
struct LineScan {
    const std::string& text;
    size_t pos = 0;

    void skip_space() {
        while (pos < text.size() && is_space(text[pos])) pos++;
    }
    bool literal(const char* s) {
        size_t n = strlen(s);
        if (text.compare(pos, n, s) != 0) return false;
        pos += n;
        return true;
    }
    bool word(std::string* out) {
        skip_space();
        size_t start = pos;
        while (pos < text.size() && !is_space(text[pos])) pos++;
        *out = text.substr(start, pos - start);
        return pos > start;
    }
    bool hex(uint32_t* value) {
        skip_space();
        uint64_t v = 0;
        size_t start = pos;
        for (; pos < text.size() && isxdigit(uint8_t(text[pos])); pos++) {
            // "| 0x20" lowercases a letter digit. Once the value passes 32 bits the whole read
            // fails, so nine "F" digits are rejected.
            v = v * 16 + uint64_t(isdigit(uint8_t(text[pos])) ? text[pos] - '0' : (text[pos] | 0x20) - 'a' + 10);
            if (v > 0xFFFFFFFFu) return false;
        }
        *value = uint32_t(v);
        return pos > start;
    }
    bool decimal(int64_t* value) {
        skip_space();
        bool negative = false;
        if (pos < text.size() && (text[pos] == '-' || text[pos] == '+')) negative = text[pos++] == '-';
        size_t start = pos;
        int64_t v = 0;
        for (; pos < text.size() && isdigit(uint8_t(text[pos])); pos++)
            if (v < 1000000) v = v * 10 + (text[pos] - '0');
        *value = negative ? -v : v;
        return pos > start;
    }
    // " 0x%x", failing that " %d", from the current position.
    bool code(int64_t* value) {
        size_t start = pos;
        skip_space();
        uint32_t hex_value;
        if (literal("0x") && hex(&hex_value)) {
            *value = hex_value;
            return true;
        }
        // Without "0x" and hex digits after it, the scan rewinds and reads the text as a decimal
        // instead.
        pos = start;
        return decimal(value);
    }
};

bool unicode_form(const std::string& first_line) {
    LineScan scan{first_line};
    uint32_t value;
    // literal skips no space, so a first line such as "  0x41 65" selects the glyph-name form.
    return scan.literal("0x") && scan.hex(&value);
}

struct EncodingLine {
    std::string glyph;  // glyph-name form
    uint32_t unicode = 0;
    int code = 0;
};

bool parse_encoding_line(const std::string& line, bool unicode, EncodingLine* out) {
    LineScan scan{line};
    int64_t code;
    if (unicode) {
        if (!scan.literal("0x") || !scan.hex(&out->unicode) || !scan.code(&code)) return false;
    } else {
        // In glyph-name form the first word, at most 127 bytes, is the glyph name and the code
        // follows it.
        if (!scan.word(&out->glyph) || out->glyph.size() > GLYPH_NAME_MAX || !scan.code(&code)) return false;
    }
    // A code outside 0..255 rejects the line, and with it the whole file.
    if (code < 0 || code > 255) return false;
    out->code = int(code);
    return true;
}

// A copy of a name from the handle's allocator. Names are bytes: one that
// starts FE FF is not a UTF-16 text, so this is no out_strdup.
char* copy_name(GenHandle* h, const char* name) {
    size_t size = strlen(name) + 1;
    auto* copy = static_cast<char*>(gen_alloc(h, size));
    if (copy) memcpy(copy, name, size);
    return copy;
}

EncodingVector* new_vector(GenHandle* h, const char* name) {
    void* block = gen_alloc(h, sizeof(EncodingVector));
    if (!block) return nullptr;
    auto* v = new (block) EncodingVector();
    v->name = copy_name(h, name);
    return v;
}

void set_glyph(GenHandle* h, EncodingVector* v, int code, const char* glyph) {
    // The previous name of the code is freed, so when a code is listed twice the last line wins.
    gen_free(h, const_cast<char*>(v->glyph_names[code]));
    v->glyph_names[code] = glyph ? copy_name(h, glyph) : nullptr;
}

// Unicode form: the value goes into the vector's table, the glyph list's name
// for it becomes the glyph name.
bool set_unicode(GenHandle* h, EncodingVector* v, const EncodingLine& line) {
    // The 256-entry table is allocated on the first Unicode line of the vector and reused after
    // that.
    if (!v->unicode) v->unicode = static_cast<uint16_t*>(h->alloc_zeroed_proc(h, 256 * sizeof(uint16_t), " "));
    if (!v->unicode) return false;
    const char* glyph = nullptr;
    // Unicode value 0 leaves the code without a glyph name.
    if (line.unicode != 0) {
        glyph = agl_name_for_unicode(h, line.unicode);
        if (!glyph) report(h, GEN_ERR_VALUE, out_format(h, "no glyph name for U+%04lX", long(line.unicode)));
    }
    // The table holds 16 bits, so a value above 0xFFFF is stored as 0. Example: U+1F600 stores 0,
    // though a glyph name is still looked up for it.
    const_cast<uint16_t*>(v->unicode)[line.code] = line.unicode <= 0xFFFF ? uint16_t(line.unicode) : 0;
    set_glyph(h, v, line.code, glyph);
    return true;
}

// Reads the lines of an encoding file into the vector; the failing line's
// number, or 0 when every line was accepted.
int read_encoding(GenHandle* h, FILE* file, EncodingVector* v) {
    std::string line;
    int line_number = 0;
    bool first = true, unicode = false;
    while (res_read_line(file, &line, &line_number)) {
        // Blank lines and lines starting with CR are skipped and do not decide the form.
        if (line.empty() || line[0] == '\r') continue;
        // Only the first accepted line sets the form; every later line must follow it.
        if (first) unicode = unicode_form(line);
        first = false;
        EncodingLine parsed;
        if (!parse_encoding_line(line, unicode, &parsed)) return line_number;
        if (!unicode)
            set_glyph(h, v, parsed.code, parsed.glyph.c_str());
        else if (!set_unicode(h, v, parsed))
            return line_number;
    }
    return 0;
}

}  // namespace

bool res_lookup(GenHandle* h, const char* category, const char* key, int load, std::string* value) {
    if (!gen_valid(h) || !category || !key) return false;
    // With load set, an empty category list on a handle whose configuration has not been tried
    // triggers the read before the search.
    if (load && h->resources.res_list.empty() && !h->resources.res_loaded) res_load_config(h);
    for (;;) {
        if (const ResourceCategory* c = find_category(h, category)) {
            for (const ResourceEntry& e : c->entries) {
                if (e.key != key) continue;
                if (value) *value = e.value;
                return true;
            }
            // Before the configuration has been read, a missing key falls through so the loop can
            // load it and search once more.
            if (h->resources.res_loaded) return false;
        }
        if (!load) return false;
        if (!h->resources.res_loaded) {
            // res_load_config sets res_loaded, so this retry happens at most once and the loop
            // ends.
            res_load_config(h);
            continue;
        }
        report(h, GEN_ERR_INTERNAL, std::string("no resource category ") + category);
        return false;
    }
}

void res_add(GenHandle* h, const char* category, const char* key, const char* value, const char* directory) {
    if (!gen_valid(h) || !category || !key || !value || !is_kept(category)) return;
    std::string stored;
    // The value is the text after the splitting "=": the line "k==/x" gives "=/x" and stores "/x".
    // With directory "fonts", the value "a.afm" is stored as "fonts/a.afm".
    if (value[0] == '=')
        stored = value + 1;
    else if (directory)
        stored = std::string(directory) + "/" + value;
    else
        stored = strncmp(value, "./", 2) == 0 ? value + 2 : value;
    ResourceCategory* c = find_category(h, category);
    if (!c) {
        // push_back may reallocate res_list, so category pointers taken before a res_add can
        // dangle afterwards.
        h->resources.res_list.push_back(ResourceCategory{category, {}});
        c = &h->resources.res_list.back();
    }
    c->entries.push_back(ResourceEntry{key, stored});
}

void res_load_config(GenHandle* h) {
    if (!gen_valid(h) || h->resources.res_loaded) return;
    // The flag is set before the file is opened, so a missing or unreadable file is never tried
    // again.
    h->resources.res_loaded = true;
    std::string name = config_name(h);
    if (name.empty()) return;
    FILE* file = fopen(name.c_str(), "rb");
    if (!file) {
        report(h, GEN_ERR_IO, "cannot open the resource configuration " + name);
        return;
    }
    read_config(h, file);
    fclose(file);
}

void res_strip_comment(std::string& line) {
    for (size_t i = 0; i < line.size(); i++) {
        // An escaped "\%" does not start a comment, and its backslash is kept: "a\%b % c" becomes
        // "a\%b".
        if (line[i] == '%' && (i == 0 || line[i - 1] != '\\')) {
            line.resize(i);
            break;
        }
    }
    while (!line.empty() && (is_blank(line.back()) || line.back() == '\r' || line.back() == '\n')) line.pop_back();
}

bool res_read_line(FILE* file, std::string* line, int* line_number) {
    if (!read_raw_line(file, line)) return false;
    if (line_number) ++*line_number;
    res_strip_comment(*line);
    std::string next;
    // The trailing backslash is removed and the next physical line is appended after its own
    // comment is cut; an empty or missing next line ends the joining.
    while (!line->empty() && line->back() == '\\') {
        line->pop_back();
        if (!read_raw_line(file, &next)) break;
        if (line_number) ++*line_number;
        res_strip_comment(next);
        if (next.empty()) break;
        *line += next;
    }
    return true;
}

void res_free(GenHandle* h) {
    if (!h) return;
    // Swapping with an empty vector releases the storage, which clear would keep.
    std::vector<ResourceCategory>().swap(h->resources.res_list);
}

int res_load_encoding(GenHandle* h, const char* path, const char* name) {
    if (!gen_valid(h) || !path || !name) return -3;
    int slot = 0;
    while (slot < FONT_ENCODING_SLOTS && h->font.encodings[slot]) slot++;
    if (slot == FONT_ENCODING_SLOTS) {
        gen_error(h, GEN_ERR_INTERNAL, "every encoding slot is taken");
        return -3;
    }
    FILE* file = fopen(path, "rb");
    if (!file) {
        report(h, GEN_ERR_IO, std::string("cannot open the encoding file ") + path);
        return -3;
    }
    EncodingVector* v = new_vector(h, name);
    // When the vector or its name cannot be allocated, -1 stands in for a line number and takes
    // the failure path.
    int failed_line = v && v->name ? read_encoding(h, file, v) : -1;
    fclose(file);
    if (failed_line != 0) {
        // A rejected file frees the partly filled vector, so the slot stays empty.
        font_free_encoding(h, v);
        report(h, GEN_ERR_IO, out_format(h, "line %d of the encoding file %s", failed_line, path));
        return -3;
    }
    h->font.encodings[slot] = v;
    return slot;
}
