/*
 * Finds a system font by name through fontconfig, opens it with FreeType, and serves its raw
 * bytes. select tries two routes in turn: fonts matching the family or its strong aliases, then
 * fonts whose full or PostScript name is the face. Each candidate goes to open, which keeps only
 * sfnt faces and works out a charset from the OS/2 code page bits, the family words, the family
 * languages and the cmaps. data builds the font's bytes lazily through buildWholeFont, either the
 * whole file or a collection member rebuilt as a standalone font, and caches them until the next
 * select or openFile.
 */
#include "platform/host_fonts.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <functional>
#include <strings.h>
#include <tuple>
#include <sys/stat.h>
#include <unistd.h>

#include <fontconfig/fontconfig.h>
#include <ft2build.h>
#include FT_FREETYPE_H
#include FT_TRUETYPE_TABLES_H

// Built with AddressSanitizer, the leak check passes over fontconfig itself:
// its configuration parser (fontconfig 2.14, as Debian 12 ships it) loses a
// few bytes once per process, which no caller can give back.
#if defined(__SANITIZE_ADDRESS__)
#define PLATFORM_LEAK_CHECKED 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define PLATFORM_LEAK_CHECKED 1
#endif
#endif
#ifdef PLATFORM_LEAK_CHECKED
extern "C" const char* __lsan_default_suppressions() { return "leak:libfontconfig.so\n"; }
// The tool's standard error stays as the user would see it.
extern "C" const char* __lsan_default_options() { return "print_suppressions=0"; }
#endif

namespace platform {

namespace {

// The process's FreeType library, made on first use; a start that failed
// (memory running out while one file was stamped) is tried again by the next
// use, so that it fails no later file.
FT_Library freetype() {
    // The holder's destructor ends the library at process exit; a null library means not yet
    // started or a failed start.
    struct Library {
        FT_Library library = nullptr;
        ~Library() {
            if (library) FT_Done_FreeType(library);
        }
    };
    static Library instance;
    // A failed start resets the handle to null so that the next call tries FT_Init_FreeType again.
    if (!instance.library && FT_Init_FreeType(&instance.library) != 0) instance.library = nullptr;
    return instance.library;
}

// Fontconfig's configuration, loaded on first use; tried again as FreeType is.
bool fontconfig_ready() {
    static bool ready = false;
    // Only success is remembered; a false result leaves ready false, so the next call runs FcInit
    // again.
    if (!ready) ready = FcInit() == FcTrue;
    return ready;
}

// Big-endian reads, as sfnt data is stored: for the bytes 00 00 01 02, be32 gives 258.
uint32_t be32(const uint8_t* p) { return uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | p[3]; }

uint16_t be16(const uint8_t* p) { return uint16_t(p[0] << 8 | p[1]); }

// Appends v big-endian, most significant byte first, matching be32.
void put32(std::vector<uint8_t>& out, uint32_t v) {
    for (int shift = 24; shift >= 0; shift -= 8) out.push_back(uint8_t(v >> shift));
}

using RangeReader = std::function<bool(uint64_t offset, size_t count, uint8_t* out)>;

// One 16-byte table record of an sfnt offset table, each field read big-endian.
struct DirEntry {
    uint32_t tag, checksum, offset, length;
};

// The standalone font of the face whose offset table lies at `at`.
std::vector<uint8_t> rebuild_face(const RangeReader& read, uint64_t at) {
    // The 12-byte offset table holds the table count at bytes 4 and 5; it is copied unchanged into
    // the result, so the version and search fields stay as they were.
    uint8_t header[12];
    if (!read(at, 12, header)) return {};
    uint16_t count = be16(header + 4);
    std::vector<uint8_t> dir(size_t(count) * 16);
    // A face with no tables, or a directory cut short by the source's end, yields an empty vector,
    // which every caller treats as failure.
    if (count == 0 || !read(at + 12, dir.size(), dir.data())) return {};
    std::vector<DirEntry> entries(count);
    // total is the standalone size: the header, 16 bytes per record and each table padded to a
    // multiple of 4; two tables of 5 and 8 bytes give 12 + 32 + 8 + 8 = 60.
    uint64_t total = 12 + uint64_t(count) * 16;
    for (uint16_t i = 0; i < count; i++) {
        const uint8_t* p = dir.data() + 16 * i;
        entries[i] = {be32(p), be32(p + 4), be32(p + 8), be32(p + 12)};
        total += (uint64_t(entries[i].length) + 3) & ~uint64_t(3);
    }
    // Fonts over 2 GiB are refused, which also keeps the 32-bit offsets written below from
    // wrapping.
    if (total > (uint64_t(1) << 31)) return {};
    std::vector<uint8_t> out(header, header + 12);
    out.reserve(size_t(total));
    // Tables are laid out in directory order right after the directory, so each record gets a new
    // offset counted from the start of the new font; checksums are kept as read.
    uint32_t offset = uint32_t(12 + size_t(count) * 16);
    for (const DirEntry& e : entries) {
        put32(out, e.tag);
        put32(out, e.checksum);
        put32(out, offset);
        put32(out, e.length);
        offset += (e.length + 3) & ~3u;
    }
    for (const DirEntry& e : entries) {
        size_t start = out.size();
        // resize zero-fills the padding; the read then fills only the table's own length.
        out.resize(start + ((size_t(e.length) + 3) & ~size_t(3)), 0);
        // Record offsets are read as positions in the whole source, so a table reaching past the
        // source's end fails the whole rebuild.
        if (e.length > 0 && !read(e.offset, e.length, out.data() + start)) return {};
    }
    return out;
}

std::vector<uint8_t> collection_member(const RangeReader& read, int index) {
    uint8_t header[12];
    // A negative index, or a source that does not start with the ttcf tag, gives nothing.
    if (index < 0 || !read(0, 12, header) || memcmp(header, "ttcf", 4) != 0) return {};
    // Bytes 8 to 11 give the face count, then one 4-byte offset per face follows from byte 12;
    // index 2 reads its offset at byte 20.
    uint32_t faces = be32(header + 8);
    if (uint32_t(index) >= faces) return {};
    uint8_t offset[4];
    if (!read(12 + 4 * uint64_t(index), 4, offset)) return {};
    return rebuild_face(read, be32(offset));
}

// Reads of a file by offset, each checked against the file's size.
class FileRanges {
public:
    // A file that cannot be opened leaves fd_ negative and size_ zero, so ok() is false and any
    // read of one byte or more fails.
    explicit FileRanges(const std::string& path) : fd_(::open(path.c_str(), O_RDONLY | O_CLOEXEC)) {
        struct stat st {};
        if (fd_ >= 0 && fstat(fd_, &st) == 0) size_ = uint64_t(st.st_size);
    }
    ~FileRanges() {
        if (fd_ >= 0) ::close(fd_);
    }
    FileRanges(const FileRanges&) = delete;
    FileRanges& operator=(const FileRanges&) = delete;
    bool ok() const { return fd_ >= 0; }
    uint64_t size() const { return size_; }
    bool read(uint64_t offset, size_t count, uint8_t* out) const {
        // The check is written so that offset + count cannot overflow: offset 10 with count 5
        // against size 12 fails because 5 > 2.
        if (offset > size_ || count > size_ - offset) return false;
        size_t done = 0;
        while (done < count) {
            // pread moves no shared file position; short reads are looped, and an end of file or
            // an error (n <= 0) fails the read.
            ssize_t n = pread(fd_, out + done, count - done, off_t(offset + done));
            if (n <= 0) return false;
            done += size_t(n);
        }
        return true;
    }

private:
    int fd_;
    uint64_t size_ = 0;
};

// Collects the values at index 0, 1 and so on until fontconfig reports no match; each becomes a
// std::string, so it outlives the pattern.
std::vector<std::string> pattern_strings(FcPattern* p, const char* object) {
    std::vector<std::string> values;
    FcChar8* s;
    for (int i = 0; FcPatternGetString(p, object, i, &s) == FcResultMatch; i++)
        values.emplace_back(reinterpret_cast<const char*>(s));
    return values;
}

// Family names compare as fontconfig compares them: ignoring blanks and the
// case of ASCII letters.
bool same_family(const std::string& a, const std::string& b) {
    // Only spaces are dropped and only A to Z folded: "DejaVu Sans" matches "dejavusans", but
    // "Deja-Vu" does not match "DejaVu".
    auto folded = [](const std::string& text) {
        std::string out;
        for (char c : text)
            if (c != ' ') out += (c >= 'A' && c <= 'Z') ? char(c - 'A' + 'a') : c;
        return out;
    };
    return folded(a) == folded(b);
}

// The families the substituted request binds strongly: the face asked for and
// the aliases the configuration gives it.
std::vector<std::string> strong_families(FcPattern* request) {
    std::vector<std::string> families;
    FcValue value;
    FcValueBinding binding;
    // Values bound weakly, and values that are not strings, are skipped, so only the family asked
    // for and its strongly bound aliases count.
    for (int i = 0; FcPatternGetWithBinding(request, FC_FAMILY, i, &value, &binding) == FcResultMatch; i++)
        if (binding != FcValueBindingWeak && value.type == FcTypeString)
            families.emplace_back(reinterpret_cast<const char*>(value.u.s));
    return families;
}

// A font answers when any of its family names equals any strong family under same_family.
bool answers_request(FcPattern* font, const std::vector<std::string>& strong) {
    for (const std::string& family : pattern_strings(font, FC_FAMILY))
        for (const std::string& wanted : strong)
            if (same_family(family, wanted)) return true;
    return false;
}

// What open needs to try one font: its file, its face index in that file (0 when fontconfig gives
// none), and its family names and their languages.
struct Candidate {
    std::string file;
    int index = 0;
    std::vector<std::string> families, langs;
};

Candidate candidate_of(FcPattern* font) {
    Candidate c;
    FcChar8* file;
    if (FcPatternGetString(font, FC_FILE, 0, &file) == FcResultMatch) c.file = reinterpret_cast<const char*>(file);
    if (FcPatternGetInteger(font, FC_INDEX, 0, &c.index) != FcResultMatch) c.index = 0;
    c.families = pattern_strings(font, FC_FAMILY);
    c.langs = pattern_strings(font, FC_FAMILYLANG);
    return c;
}

// The fonts of the family route, best first: fontconfig's order of the fonts
// that answer the request by family or alias.
std::vector<Candidate> family_candidates(const std::string& face, bool bold, bool italic) {
    std::vector<Candidate> found;
    FcPattern* request = FcPatternCreate();
    if (!request) return found;
    FcPatternAddString(request, FC_FAMILY, reinterpret_cast<const FcChar8*>(face.c_str()));
    // Bold and italic become weight and slant; configuration substitution, then default
    // substitution, fill in the request before it is sorted.
    FcPatternAddInteger(request, FC_WEIGHT, bold ? FC_WEIGHT_BOLD : FC_WEIGHT_REGULAR);
    FcPatternAddInteger(request, FC_SLANT, italic ? FC_SLANT_ITALIC : FC_SLANT_ROMAN);
    FcConfigSubstitute(nullptr, request, FcMatchPattern);
    FcDefaultSubstitute(request);
    std::vector<std::string> strong = strong_families(request);
    FcResult result;
    // With trimming off, FcFontSort ranks the fonts by closeness; the filter keeps those of a
    // strong family, so this route tries no fallback face of another family.
    FcFontSet* sorted = FcFontSort(nullptr, request, FcFalse, nullptr, &result);
    for (int i = 0; sorted && i < sorted->nfont; i++)
        if (answers_request(sorted->fonts[i], strong)) found.push_back(candidate_of(sorted->fonts[i]));
    if (sorted) FcFontSetDestroy(sorted);
    FcPatternDestroy(request);
    return found;
}

// The fonts whose full name or PostScript name is the face, in file order.
std::vector<Candidate> name_candidates(const std::string& face) {
    std::vector<Candidate> found;
    // The full name is tried first; PostScript names are listed only when no font had that full
    // name.
    for (const char* key : {FC_FULLNAME, FC_POSTSCRIPT_NAME}) {
        FcPattern* p = FcPatternCreate();
        FcObjectSet* os = FcObjectSetBuild(FC_FILE, FC_INDEX, FC_FAMILY, FC_FAMILYLANG, nullptr);
        if (p && os) {
            FcPatternAddString(p, key, reinterpret_cast<const FcChar8*>(face.c_str()));
            FcFontSet* listed = FcFontList(nullptr, p, os);
            for (int i = 0; listed && i < listed->nfont; i++) found.push_back(candidate_of(listed->fonts[i]));
            if (listed) FcFontSetDestroy(listed);
        }
        if (os) FcObjectSetDestroy(os);
        if (p) FcPatternDestroy(p);
        if (!found.empty()) break;
    }
    // Sorting by file and index makes the choice among fonts of the same name independent of
    // fontconfig's listing order.
    std::sort(found.begin(), found.end(), [](const Candidate& a, const Candidate& b) {
        return std::tie(a.file, a.index) < std::tie(b.file, b.index);
    });
    return found;
}

// Words of a family name that name the script of a CJK font.
int script_of_word(const std::string& word) {
    struct Word {
        const char* text;
        int charset;
    };
    // Matches are whole words and case-sensitive: "Noto Sans CJK JP" gives Shift-JIS through "JP",
    // while "jp" gives kCharsetAnsi, meaning no script.
    static const Word words[] = {
        {"JP", kCharsetShiftJis},    {"Japanese", kCharsetShiftJis}, {"KR", kCharsetHangeul},
        {"Korean", kCharsetHangeul}, {"SC", kCharsetGb2312},         {"CN", kCharsetGb2312},
        {"TC", kCharsetBig5},        {"TW", kCharsetBig5},           {"HK", kCharsetBig5},
    };
    for (const Word& w : words)
        if (word == w.text) return w.charset;
    return kCharsetAnsi;
}

// Maps a family language tag to a CJK charset; a bare "zh" without a region names none.
int script_of_lang(const std::string& lang) {
    if (lang == "ja") return kCharsetShiftJis;
    if (lang == "ko") return kCharsetHangeul;
    if (lang == "zh-cn" || lang == "zh-sg") return kCharsetGb2312;
    if (lang == "zh-tw" || lang == "zh-hk" || lang == "zh-mo") return kCharsetBig5;
    return kCharsetAnsi;
}

std::vector<std::string> words_of(const std::string& text) {
    std::vector<std::string> words;
    std::string word;
    // The appended space flushes the last word; repeated separators make no empty words:
    // "Source_Han-Sans  SC" gives Source, Han, Sans, SC.
    for (char c : text + " ") {
        if (c == ' ' || c == '-' || c == '_') {
            if (!word.empty()) words.push_back(word);
            word.clear();
        } else {
            word += c;
        }
    }
    return words;
}

// The standard font names, which fontconfig does not know as families: each
// means a family it binds to the metric-compatible faces, and a style.
struct StandardFace {
    const char* name;
    const char* family;
    bool bold, italic;
};

constexpr StandardFace kStandardFaces[] = {
    {"Times-Roman", "Times", false, false},
    {"Times-Bold", "Times", true, false},
    {"Times-Italic", "Times", false, true},
    {"Times-BoldItalic", "Times", true, true},
    {"Courier", "Courier", false, false},
    {"Courier-Bold", "Courier", true, false},
    {"Courier-Oblique", "Courier", false, true},
    {"Courier-BoldOblique", "Courier", true, true},
    {"Helvetica", "Helvetica", false, false},
    {"Helvetica-Bold", "Helvetica", true, false},
    {"Helvetica-Oblique", "Helvetica", false, true},
    {"Helvetica-BoldOblique", "Helvetica", true, true},
};

// The comparison ignores case: "helvetica-bold" finds Helvetica, bold.
const StandardFace* standard_face(const std::string& name) {
    for (const StandardFace& f : kStandardFaces)
        if (strcasecmp(f.name, name.c_str()) == 0) return &f;
    return nullptr;
}

bool has(const std::vector<int>& sets, int charset) {
    return std::find(sets.begin(), sets.end(), charset) != sets.end();
}

}  // namespace

int host_charset_codepage(int charset) {
    // Any charset other than the four CJK ones, the symbol charset included, maps to 1252.
    switch (charset) {
    case kCharsetShiftJis: return 932;
    case kCharsetHangeul: return 949;
    case kCharsetGb2312: return 936;
    case kCharsetBig5: return 950;
    default: return 1252;
    }
}

int host_font_codepage(const std::string& faceName) {
    HostFont font;
    // The face is looked up in regular style; a face that cannot be found also gives 1252.
    return font.select(faceName, false, false) ? host_charset_codepage(font.charset()) : 1252;
}

int host_cjk_charset(uint32_t codePageRange1, const std::vector<std::string>& families,
                     const std::vector<std::string>& familyLangs) {
    // Code pages 932, 936, 949 and 950 are bits 17 to 20.
    std::vector<int> covered;
    // The order of this list decides when several scripts are covered and nothing else chooses:
    // simplified Chinese, traditional Chinese, Japanese, Korean.
    const std::pair<int, int> bits[] = {
        {18, kCharsetGb2312}, {20, kCharsetBig5}, {17, kCharsetShiftJis}, {19, kCharsetHangeul}};
    for (auto [bit, charset] : bits)
        if (codePageRange1 & (1u << bit)) covered.push_back(charset);
    // With one covered code page there is nothing to choose; with none the font is not treated as
    // CJK.
    if (covered.size() <= 1) return covered.empty() ? kCharsetAnsi : covered[0];
    // A family word naming a covered script wins first: a font covering all four pages whose
    // family is "Noto Sans CJK KR" gives Hangeul.
    for (const std::string& family : families)
        for (const std::string& word : words_of(family)) {
            int named = script_of_word(word);
            if (has(covered, named)) return named;
        }
    // Family languages decide only when they point to exactly one covered script, each counted
    // once; otherwise the first covered one in list order is taken, GB2312 when bits 17 and 18 are
    // both set.
    std::vector<int> langs;
    for (const std::string& lang : familyLangs) {
        int named = script_of_lang(lang);
        if (has(covered, named) && !has(langs, named)) langs.push_back(named);
    }
    return langs.size() == 1 ? langs[0] : covered[0];
}

std::vector<uint8_t> host_font_collection_member(const uint8_t* data, size_t size, int index) {
    // Wraps a buffer in memory as a range reader with the same bounds check FileRanges makes, so
    // one rebuild serves both memory and files.
    RangeReader read = [data, size](uint64_t offset, size_t count, uint8_t* out) {
        if (offset > size || count > size - offset) return false;
        memcpy(out, data + offset, count);
        return true;
    };
    return collection_member(read, index);
}

// Owns one FreeType face, freed when the HostFont drops or replaces it.
struct HostFont::Face {
    FT_Face face = nullptr;
    ~Face() {
        if (face) FT_Done_Face(face);
    }
};

HostFont::HostFont() = default;
HostFont::~HostFont() = default;

bool HostFont::select(const std::string& faceName, bool bold, bool italic) {
    // The previous font and its cached bytes go first, so a failed select leaves no font selected.
    face_.reset();
    whole_.clear();
    wholeBuilt_ = false;
    if (faceName.empty() || !fontconfig_ready() || !freetype()) return false;
    std::string family = faceName;
    // A standard name becomes its family, and its style adds to the one asked for; it never takes
    // away bold or italic.
    if (const StandardFace* standard = standard_face(faceName)) {
        family = standard->family;
        bold = bold || standard->bold;
        italic = italic || standard->italic;
    }
    for (const Candidate& c : family_candidates(family, bold, italic))
        if (open(c.file, c.index, c.langs, c.families)) return true;
    // The name route searches with the name as given, not the mapped family.
    for (const Candidate& c : name_candidates(faceName))
        if (open(c.file, c.index, c.langs, c.families)) return true;
    return false;
}

bool HostFont::openFile(const std::string& file, int index) {
    face_.reset();
    whole_.clear();
    wholeBuilt_ = false;
    if (!freetype()) return false;
    // A probe face supplies the family name, as no fontconfig record gives families or languages
    // here; open then opens the face anew.
    FT_Face probe = nullptr;
    if (FT_New_Face(freetype(), file.c_str(), index, &probe) != 0) return false;
    std::vector<std::string> families;
    if (probe->family_name) families.emplace_back(probe->family_name);
    FT_Done_Face(probe);
    return open(file, index, {}, families);
}

bool HostFont::open(const std::string& file, int index, const std::vector<std::string>& familyLangs,
                    const std::vector<std::string>& families) {
    auto face = std::make_unique<Face>();
    if (FT_New_Face(freetype(), file.c_str(), index, &face->face) != 0) return false;
    // A face that is not sfnt is refused, and it is freed with the holder; face_ is only replaced
    // once the face is accepted.
    if (!FT_IS_SFNT(face->face)) return false;
    face_ = std::move(face);
    file_ = file;
    index_ = index;
    const TT_OS2* os2 = static_cast<const TT_OS2*>(FT_Get_Sfnt_Table(face_->face, FT_SFNT_OS2));
    // Code page bits are taken only from OS/2 version 1 or later; FreeType reports a font without
    // an OS/2 table as version 0xFFFF.
    uint32_t pages = os2 && os2->version != 0xFFFF && os2->version >= 1 ? uint32_t(os2->ulCodePageRange1) : 0;
    charset_ = host_cjk_charset(pages, families, familyLangs);
    // A font that is not CJK is marked symbol when its first Windows cmap (platform 3) has
    // encoding 0; later Windows cmaps are not looked at.
    if (charset_ == kCharsetAnsi) {
        for (int i = 0; i < face_->face->num_charmaps; i++) {
            const FT_CharMap map = face_->face->charmaps[i];
            if (map->platform_id != 3) continue;
            if (map->encoding_id == 0) charset_ = kCharsetSymbol;
            break;
        }
    }
    return true;
}

bool HostFont::buildWholeFont() {
    // Built at most once per selected font: wholeBuilt_ records a failed build too, so a bad file
    // is not read again on every call.
    if (wholeBuilt_) return !whole_.empty();
    wholeBuilt_ = true;
    FileRanges file(file_);
    if (!file.ok()) return false;
    RangeReader read = [&file](uint64_t offset, size_t count, uint8_t* out) { return file.read(offset, count, out); };
    uint8_t tag[4];
    if (!file.read(0, 4, tag)) return false;
    // A collection gives its face rebuilt as a standalone font; a single font is read whole when
    // under 2 GiB, and otherwise whole_ stays empty.
    if (memcmp(tag, "ttcf", 4) == 0) {
        whole_ = collection_member(read, index_);
    } else if (file.size() < (uint64_t(1) << 31)) {
        whole_.resize(size_t(file.size()));
        if (!file.read(0, whole_.size(), whole_.data())) whole_.clear();
    }
    return !whole_.empty();
}

long HostFont::data(uint32_t tag, uint32_t offset, void* buffer, size_t count) {
    if (!face_ || !buildWholeFont()) return -1;
    uint64_t start = 0, length = whole_.size();
    // Tag 0 means the whole font; any other tag is looked up in the table directory of the built
    // bytes.
    if (tag != 0) {
        if (whole_.size() < 12) return -1;
        uint16_t tables = be16(whole_.data() + 4);
        length = 0;
        bool found = false;
        // The search stops at the first record with the tag, or before a record that would run
        // past the buffer.
        for (uint16_t i = 0; i < tables && !found && 12 + 16 * size_t(i + 1) <= whole_.size(); i++) {
            const uint8_t* e = whole_.data() + 12 + 16 * size_t(i);
            if (be32(e) != tag) continue;
            found = true;
            start = be32(e + 8);
            length = be32(e + 12);
        }
        // A missing tag, or a table whose range lies outside the built bytes, gives -1.
        if (!found || start > whole_.size() || length > whole_.size() - start) return -1;
    }
    if (offset > length) return -1;
    uint64_t available = length - offset;
    // A null buffer asks for a size: the bytes from offset to the range's end, so a 100-byte table
    // at offset 30 gives 70.
    if (!buffer) return long(available);
    // A count larger than what is left fails instead of copying fewer bytes.
    if (count > available) return -1;
    memcpy(buffer, whole_.data() + start + offset, count);
    return long(count);
}

}  // namespace platform
