// The readers of Type 1 programs for embedding: PFB segments, PFA text and
// text with a binary encrypted part deliver the clear text, the encrypted
// part as binary and the trailer, with the length of each part; malformed or
// cut-off programs are refused before anything is written.
#include "pdfgen/fonts/type1_program.h"

#include <gtest/gtest.h>

#include <string>

#include "pdfgen/handle.h"
#include "pdfgen/source.h"
#include "pdfgen/writer.h"
#include "font_file_fixtures.h"
#include "support/fixtures.h"

namespace {

// Owns a generator handle for one read; teardown frees the writer's tables and sets object scope
// before deleting the handle, the same order the update tests follow.
struct ProgramHandle {
    GenHandle* h = gen_new();
    ProgramHandle() { gen_init_document(h); }
    ~ProgramHandle() {
        wr_free_tables(h);
        gen_set_scope(h, SCOPE_OBJECT);
        gen_delete(h);
    }
};

// What one read yields: opened is false when font_t1src_open refused the file, and then bytes
// stays empty and lengths stay zero; lengths holds the sizes of the clear text, the encrypted part
// and the trailer, in that order.
struct ReadResult {
    bool opened = false;
    std::string bytes;
    int64_t lengths[3] = {};
};

// Opens the program through the checks and reads it whole.
ReadResult read_program(const std::string& file_bytes) {
    TempDir dir;
    // The bytes go to a file first because font_t1src_open takes a path, not a buffer.
    write_file(dir.file("font"), file_bytes);
    ProgramHandle p;
    ReadResult r;
    bool pfb = false;
    // font_t1src_open runs the checks and reports through pfb whether the file is in PFB segments;
    // a null result means the file was refused and nothing is read.
    FILE* file = font_t1src_open(p.h, dir.file("font"), &pfb);
    if (!file) return r;
    r.opened = true;
    FontT1Source state;
    DataSource s;
    // The source is bound to state, which collects the part lengths as data passes through, so
    // lengths only mean something once the fill loop has drained the source.
    font_t1src_source(&s, &state, file, pfb);
    // init, repeated fill and term must come in that order; each fill exposes avail bytes at next,
    // and they are appended before the next fill can replace them.
    s.init(p.h, &s);
    while (s.fill(p.h, &s)) r.bytes.append(reinterpret_cast<const char*>(s.next), s.avail);
    s.term(p.h, &s);
    fclose(file);
    // Copied after term, so the counts cover everything the source delivered.
    for (int i = 0; i < 3; i++) r.lengths[i] = state.lengths[i];
    return r;
}

// A small program in three parts: clear text ending in the eexec line, 700 binary bytes, and a
// trailer of eight lines of 64 zeros followed by cleartomark; because 37 is odd, the byte pattern
// runs through all 256 values.
Type1Parts small_parts() {
    Type1Parts p;
    p.clear = "%!PS-AdobeFont-1.0: Test 1.0\n/FontName /Test def\ncurrentfile eexec\n";
    for (int i = 0; i < 700; i++) p.binary.push_back(char((i * 37 + 11) & 0xFF));
    for (int i = 0; i < 8; i++) p.trailer += std::string(64, '0') + "\n";
    p.trailer += "cleartomark\n";
    return p;
}

// The output must be the three parts joined, and each recorded length must equal its part's size;
// the ASSERT stops early on a refused file, so the later checks don't report on empty data.
void expect_parts(const ReadResult& r, const Type1Parts& p, const char* what) {
    ASSERT_TRUE(r.opened) << what;
    EXPECT_EQ(p.clear + p.binary + p.trailer, r.bytes) << what;
    EXPECT_EQ(int64_t(p.clear.size()), r.lengths[0]) << what;
    EXPECT_EQ(int64_t(p.binary.size()), r.lengths[1]) << what;
    EXPECT_EQ(int64_t(p.trailer.size()), r.lengths[2]) << what;
}

TEST(Type1Program, PfbSegmentsOfOneTypeFormOnePart) {
    Type1Parts p = small_parts();
    expect_parts(read_program(make_pfb(p)), p, "one segment per part");
    // With five binary segments the reader must still report a single binary length.
    expect_parts(read_program(make_pfb(p, 5)), p, "binary in five segments");
    // Consecutive segments of one type join into one part, an empty type 2 segment adds nothing,
    // and the two bytes at the end are the end marker that the "no end marker" case cuts off.
    std::string split_clear = pfb_segment(1, p.clear.substr(0, 10)) + pfb_segment(1, p.clear.substr(10)) +
                              pfb_segment(2, p.binary) + pfb_segment(2, "") + pfb_segment(1, p.trailer.substr(0, 3)) +
                              pfb_segment(1, p.trailer.substr(3)) + "\x80\x03";
    expect_parts(read_program(split_clear), p, "clear text and trailer in pieces, an empty segment");
    // Without a trailer segment the trailer length is zero and the output ends after the binary.
    Type1Parts no_trailer = p;
    no_trailer.trailer.clear();
    expect_parts(read_program(pfb_segment(1, p.clear) + pfb_segment(2, p.binary) + "\x80\x03"), no_trailer,
                 "no trailer segment");
}

TEST(Type1Program, MalformedPfbIsRefused) {
    Type1Parts p = small_parts();
    std::string good = make_pfb(p);
    // A binary segment header whose length field names far more bytes than follow it.
    std::string huge = pfb_segment(1, p.clear) + std::string("\x80\x02\xF0\xFF\xFF\x7F", 6) + p.binary + "\x80\x03";
    const struct {
        const char* what;
        std::string bytes;
    } cases[] = {
        {"no end marker", good.substr(0, good.size() - 2)},
        {"cut inside a segment", good.substr(0, good.size() / 2)},
        {"segment length beyond the file", huge},
        {"binary before clear text", pfb_segment(2, p.binary) + pfb_segment(1, p.trailer) + "\x80\x03"},
        {"binary after the trailer", pfb_segment(1, p.clear) + pfb_segment(2, p.binary) + pfb_segment(1, p.trailer) +
                                         pfb_segment(2, p.binary) + "\x80\x03"},
        {"no encrypted part", pfb_segment(1, p.clear) + "\x80\x03"},
        {"unknown segment type", pfb_segment(1, p.clear) + pfb_segment(4, p.binary) + "\x80\x03"},
        {"bad marker", pfb_segment(1, p.clear) + "\x7F\x02" + good.substr(good.find('\x02') + 1)},
    };
    // Every case must be refused at open, before any byte is read.
    for (const auto& c : cases) EXPECT_FALSE(read_program(c.bytes).opened) << c.what;
}

TEST(Type1Program, PfaHexBecomesBinary) {
    Type1Parts p = small_parts();
    expect_parts(read_program(make_pfa(p)), p, "LF line ends");

    // CR LF and lone CR line ends read as LF; upper- and lower-case digits;
    // a pair split by a line end; a blank line inside the encrypted part.
    std::string crlf;
    // Every LF becomes CR LF, in the clear text as well, and the reader must turn them back into
    // LF.
    for (char c : make_pfa(p)) crlf += c == '\n' ? std::string("\r\n") : std::string(1, c);
    expect_parts(read_program(crlf), p, "CR LF line ends");
    std::string pfa = make_pfa(p);
    // hex is the offset of the first hexadecimal digit, just past the eexec line.
    size_t hex = pfa.find("eexec\n") + 6;
    // Two line ends after the third digit split a digit pair and leave a blank line in the
    // encrypted part.
    pfa.insert(hex + 3, "\n\n");
    // The first 200 characters from hex, the inserted line ends among them, become upper case;
    // toupper leaves line ends as they are.
    for (size_t i = hex; i < hex + 200; i++) pfa[i] = char(toupper(pfa[i]));
    // cr turns every LF into a lone CR, in the clear text as well as the hexadecimal.
    std::string cr = pfa;
    for (char& c : cr)
        if (c == '\n') c = '\r';
    expect_parts(read_program(pfa), p, "split pair and upper case");
    expect_parts(read_program(cr), p, "lone CR line ends");
}

TEST(Type1Program, PfaLinesLongerThanAPieceAndBadDigits) {
    Type1Parts p = small_parts();
    // A 600-character comment line makes the clear text hold a line longer than one piece of
    // reading.
    p.clear = "%!PS-AdobeFont-1.0: Test\n%" + std::string(600, 'c') + "\ncurrentfile eexec\n";
    // The empty second argument gives, per this case's label, the encrypted part in one long line;
    // a line end is then put back before the first run of zeros so that the trailer starts a line
    // of its own.
    std::string one_line = make_pfa(p, "");
    one_line.insert(one_line.find(std::string(64, '0')), "\n");
    expect_parts(read_program(one_line), p, "encrypted part in one long line");

    std::string bad = make_pfa(p);
    // Offset 10 past "eexec\n" lies inside the hexadecimal, which starts at offset 6.
    bad[bad.find("eexec\n") + 10] = 'G';
    EXPECT_FALSE(read_program(bad).opened) << "a character that is no hexadecimal digit";
    EXPECT_FALSE(read_program("%!PS-AdobeFont-1.0\n/FontName /X def\n").opened) << "no encrypted part";
    // Bytes that read neither as PFB segments nor as PostScript text are refused.
    EXPECT_FALSE(read_program(std::string("\x00\x01\x00\x00", 4) + "true type").opened) << "not a Type 1 program";
    ProgramHandle h;
    bool pfb;
    // A path that cannot be opened gives null.
    EXPECT_EQ(nullptr, font_t1src_open(h.h, "/nonexistent/font.pfb", &pfb));
}

// A PFA file ends in its trailer of zeros; a file cut off before it, inside
// the encrypted part, is refused.
TEST(Type1Program, PfaCutOffInItsEncryptedPartIsRefused) {
    Type1Parts p = small_parts();
    std::string pfa = make_pfa(p);
    size_t hex = pfa.find("eexec\n") + 6;
    size_t trailer = pfa.find(std::string(64, '0'));
    // Each cut falls before the trailer's first zero, from one digit into the hexadecimal up to
    // the trailer's own start, so every one must be refused.
    for (size_t cut : {hex + 1, hex + 64, hex + 65, trailer - 1, trailer}) {
        // cut - hex is the position inside the hexadecimal, shown in the failure message.
        EXPECT_FALSE(read_program(pfa.substr(0, cut)).opened) << "cut at " << cut - hex << " into the hexadecimal";
    }
    expect_parts(read_program(pfa), p, "the whole file");
}

// The binary form: clear text, then the encrypted part as raw bytes, then the
// trailer, which is found from the end of the file.
TEST(Type1Program, BinaryEncryptedPartAfterTheClearText) {
    Type1Parts p = small_parts();
    expect_parts(read_program(make_t1(p)), p, "LF line ends");

    Type1Parts ending_in_zeros = p;
    // Zero digits and line ends at the end of the binary look like the start of a trailer; because
    // the trailer is found from the end of the file, these bytes must still count as binary.
    ending_in_zeros.binary += "00\r\n0";
    expect_parts(read_program(make_t1(ending_in_zeros)), ending_in_zeros,
                 "an encrypted part ending in zero digits and line ends");

    Type1Parts short_trailer = p;
    // Only two lines of zeros and text after cleartomark still form a trailer.
    short_trailer.trailer = std::string(64, '0') + "\n" + std::string(64, '0') + "\ncleartomark{restore}if\n";
    expect_parts(read_program(make_t1(short_trailer)), short_trailer, "fewer zeros, text after cleartomark");

    // A lone CR after "eexec" and between the zeros, as the installed fonts have.
    Type1Parts cr = p;
    // The eexec line ends in a lone CR and every trailer LF becomes CR; read_as is the unchanged
    // original because the reader delivers these line ends as LF.
    cr.clear.back() = '\r';
    for (char& c : cr.trailer)
        if (c == '\n') c = '\r';
    Type1Parts read_as = p;
    expect_parts(read_program(make_t1(cr)), read_as, "lone CR line ends");

    Type1Parts long_binary = p;
    // 20000 more bytes make the encrypted part far larger than one piece, so it arrives over many
    // fills.
    for (int i = 0; i < 20000; i++) long_binary.binary.push_back(char((i * 101 + 7) & 0xFF));
    expect_parts(read_program(make_t1(long_binary)), long_binary, "an encrypted part of many pieces");
}

TEST(Type1Program, BinaryEncryptedPartWithoutItsTrailerIsRefused) {
    Type1Parts p = small_parts();
    std::string t1 = make_t1(p);
    const struct {
        const char* what;
        std::string bytes;
    } cases[] = {
        {"cut off in the encrypted part", t1.substr(0, p.clear.size() + p.binary.size() / 2)},
        {"cut off before cleartomark", t1.substr(0, t1.size() - 12)},
        {"no zeros before cleartomark", p.clear + p.binary + "cleartomark\n"},
    };
    // In each case no run of zeros before cleartomark ends the file, so the search from the end
    // finds no trailer and the file is refused.
    for (const auto& c : cases) EXPECT_FALSE(read_program(c.bytes).opened) << c.what;
}

TEST(Type1Program, InstalledProgramSplitsAndReadsBack) {
    std::string t1 = read_file(std::string(URW_DIR) + "NimbusSans-Regular.t1");
    // The test is skipped when the installed font is missing or reads as empty.
    if (t1.empty()) GTEST_SKIP() << "fonts-urw-base35 is not installed";
    // The assertions require a binary part and a trailer that starts with a line of 64 zeros.
    Type1Parts p = split_type1(t1);
    ASSERT_FALSE(p.binary.empty());
    ASSERT_EQ(0u, p.trailer.find(std::string(64, '0')));
    expect_parts(read_program(make_pfb(p, 3)), p, "PFB");
    // normalized maps CR LF and lone CR to LF in the clear text and trailer only, because the PFA
    // and raw forms deliver line ends that way while the PFB form keeps them as they are.
    Type1Parts normalized = p;
    for (std::string* part : {&normalized.clear, &normalized.trailer}) {
        std::string out;
        for (size_t i = 0; i < part->size(); i++) {
            if ((*part)[i] == '\r') {
                out.push_back('\n');
                // A CR followed by LF is one line end, so the LF is skipped.
                if (i + 1 < part->size() && (*part)[i + 1] == '\n') i++;
            } else {
                out.push_back((*part)[i]);
            }
        }
        *part = out;
    }
    expect_parts(read_program(make_pfa(p)), normalized, "PFA, line ends read as LF");
    expect_parts(read_program(t1), normalized, "the installed file as it stands");
}

}  // namespace
