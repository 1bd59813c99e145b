// Installed fonts by face name, on fontconfig and FreeType: the Linux
// counterpart of a font created by face name and selected into a device
// context, with its character set and its TrueType data.
//
// Which installed font answers a face name: fontconfig's best match for the
// family (bold and italic as asked) counts when one of its family names is the
// face asked for or a family that the configuration binds to that face as its
// alias (strong or "same" bindings, as for Arial to a metric-compatible
// face). The families every request falls back to are bound weakly: a match
// found only through them is fontconfig's last-resort default, and the face is
// not available. A face name that is no family may still be a font's full name
// or PostScript name ("DejaVu Sans Bold", "DejaVuSans-Bold"). The twelve
// Latin standard font names, in any letter case, ask for their family and
// style ("times-bold": Times, bold). Only TrueType and OpenType fonts count.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace platform {

// Character sets of installed fonts, by their Windows numbers.
enum HostCharset : int {
    kCharsetAnsi = 0,
    kCharsetSymbol = 2,
    kCharsetShiftJis = 128,
    kCharsetHangeul = 129,
    kCharsetGb2312 = 134,
    kCharsetBig5 = 136,
};

// A 4-character table tag as a big-endian number.
constexpr uint32_t host_font_tag(const char (&tag)[5]) {
    return uint32_t(uint8_t(tag[0])) << 24 | uint32_t(uint8_t(tag[1])) << 16 | uint32_t(uint8_t(tag[2])) << 8 |
           uint8_t(tag[3]);
}

class HostFont {
public:
    HostFont();
    ~HostFont();
    HostFont(const HostFont&) = delete;
    HostFont& operator=(const HostFont&) = delete;

    // Selects the installed font of this face name; false when none answers it.
    bool select(const std::string& faceName, bool bold, bool italic);
    // Selects face `index` of this font file, as if it were installed (its
    // character set then follows its own family name).
    bool openFile(const std::string& file, int index);

    // The font's data, as GetFontData gives it: with tag 0 the whole font
    // (one face of a collection rebuilt as a standalone font), with a tag that
    // table. Copies `count` bytes from `offset` into buffer and returns the
    // count; with no buffer returns the bytes there are from `offset`. -1 when
    // no font is selected, the table is missing or the read would go past its
    // end.
    long data(uint32_t tag, uint32_t offset, void* buffer, size_t count);

    // The character set (GetTextCharset): a CJK set when the font covers one
    // by its OS/2 code pages (a font covering several takes the one of its own
    // language, as its name or its localised family names tell; without a
    // single answer the first it covers of GB2312, Big5, Shift-JIS, Hangeul),
    // else kCharsetSymbol when its first Microsoft cmap subtable is the symbol
    // one, else kCharsetAnsi.
    int charset() const { return charset_; }

    const std::string& file() const { return file_; }
    int faceIndex() const { return index_; }

private:
    struct Face;
    bool open(const std::string& file, int index, const std::vector<std::string>& familyLangs,
              const std::vector<std::string>& families);
    bool buildWholeFont();

    std::unique_ptr<Face> face_;
    std::string file_;
    int index_ = 0;
    int charset_ = kCharsetAnsi;
    std::vector<uint8_t> whole_;  // the standalone font, made on first request
    bool wholeBuilt_ = false;
};

// The code page of a character set: 932, 949, 936 or 950 for the four CJK
// sets, the counterpart of the ANSI code page of a system set up for that
// script; 1252 for any other.
int host_charset_codepage(int charset);

// The code page of the text of a stamp set in the installed font of this face
// name: its character set's, 1252 when no installed font answers the name.
int host_font_codepage(const std::string& faceName);

// The CJK character set a font covers, from its OS/2 code-page bits, the
// script named in its family names (JP, KR, SC, TC ...) and the languages of
// its localised family names ("ja", "zh-cn" ...); kCharsetAnsi for none.
int host_cjk_charset(uint32_t codePageRange1, const std::vector<std::string>& families,
                     const std::vector<std::string>& familyLangs);

// Rebuilds face `index` of a TrueType collection as a standalone font: the
// offset table, a directory and the face's tables, each 4-byte aligned. Empty
// when the collection or the face is malformed.
std::vector<uint8_t> host_font_collection_member(const uint8_t* data, size_t size, int index);

}  // namespace platform
