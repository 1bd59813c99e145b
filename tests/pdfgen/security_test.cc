/*
 * Tests the writer's encryption: new documents encrypted with RC4 or AES, their permissions and
 * passwords, keys taken from an input document, AES padding and the random source. Documents are
 * written through write_encrypted or by calling the handle directly. They are then checked from
 * outside with qpdf, pdfinfo, pdftoppm and mutool through run_command, and by searching the file's
 * bytes for text that encryption must hide. getrandom is replaced for the whole test program so
 * that one test can make every random read fail; g_random_fails must be false again afterwards,
 * since the other tests need working random bytes.
 */
#include <sys/random.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <functional>
#include <string>

#include "pdfgen/ciphers.h"
#include "pdfgen/handle.h"
#include "pdfgen/info.h"
#include "pdfgen/output.h"
#include "pdfgen/pages.h"
#include "pdfgen/security.h"
#include "pdfgen/writer.h"
#include "support/fixtures.h"

// The system's random source, with a switch that makes it fail: the writer
// takes every random byte through it.
static bool g_random_fails = false;

// With C linkage this definition takes the place of the C library's getrandom in this program;
// while g_random_fails is off it passes the call straight to the kernel through syscall, so the
// bytes are the system's.
extern "C" ssize_t getrandom(void* buffer, size_t length, unsigned int flags) noexcept {
    if (g_random_fails) {
        // -1 with errno set is how getrandom reports an error, so callers see a failed read, not
        // short data.
        errno = EIO;
        return -1;
    }
    return syscall(SYS_getrandom, buffer, length, flags);
}

namespace {

// Distinct passwords, long enough that a search of the written bytes is unlikely to match them by
// chance.
const char OWNER[] = "Own3r-Secret-Quokka";
const char USER[] = "us3r-Pass-Wombat";

// Settings for write_encrypted; the defaults give RC4 with a 16-byte key, no permissions granted
// and compression level 6, and each test changes only the fields it checks.
struct EncryptedDoc {
    int mode = CRYPT_RC4;
    uint32_t permissions = 0;
    int key_bytes = 16;
    const char* owner = OWNER;
    const char* user = USER;
    int compress = 6;
};

// One page filled black, with a title, encrypted as asked.
void write_encrypted(const std::string& path, const EncryptedDoc& d) {
    GenHandle* h = gen_new_document(path.c_str(), 14);
    ASSERT_NE(nullptr, h);
    h->compress_level = d.compress;
    const char title[] = "Plaintext Title Marker";
    // The title is set before encryption is chosen; later checks look for it both decrypted,
    // through pdfinfo, and absent from the raw bytes.
    info_set(h, INFO_TITLE, title, strlen(title), InfoForm::Plain);
    // Encryption is set before the first page, while no object is written yet; a later call is
    // refused, as EncryptionCannotChangeOnceObjectsAreWritten shows.
    sec_set_encryption(h, d.mode, d.permissions, d.key_bytes, d.owner, d.user);
    gen_begin_page(h, 200, 200, 0);
    // A black fill over the whole 200 by 200 page, so the rendered centre pixel is dark only when
    // the content stream decrypts.
    out_puts(h, "0 0 0 rg 0 0 200 200 re f\n");
    gen_end_page(h);
    // gen_close returns 1 when the document was written.
    ASSERT_EQ(1, gen_close(h));
}

std::string qpdf_encryption(const std::string& path, const std::string& password) {
    // With the password, qpdf can report R, the crypt method, the permissions and which password
    // matched.
    return run_command("qpdf --show-encryption --password=" + shell_quote(password) + " " + shell_quote(path)).output;
}

// The grey value of the page's centre pixel as poppler renders it.
int centre_grey(const std::string& path, const std::string& password, const TempDir& dir) {
    std::string out = dir.file("render");
    // At 18 pixels per inch the 200-point page renders to 50 by 50 pixels; -singlefile makes
    // pdftoppm write out plus ".pgm" with no page number.
    CommandResult r = run_command("pdftoppm -r 18 -gray -singlefile -upw " + shell_quote(password) + " " +
                                  shell_quote(path) + " " + shell_quote(out));
    if (r.status != 0) return -1;
    std::string pgm = read_file(out + ".pgm");
    // P5 header: magic, width, height, maxval, each followed by white space.
    size_t pos = 0;
    int fields[3] = {0, 0, 0};
    // The first search skips the magic; each pass of the loop then skips white space, reads one
    // number and moves to the white space after it, filling width, height and maxval in that
    // order.
    pos = pgm.find_first_of(" \n", pos);
    for (int& f : fields) {
        pos = pgm.find_first_not_of(" \n", pos);
        f = atoi(pgm.c_str() + pos);
        pos = pgm.find_first_of(" \n", pos);
    }
    // Pixel data starts one byte after the white space that ends maxval.
    size_t data = pos + 1;
    // Row height/2, column width/2, one byte per pixel: for 50 by 50 that is data + 25 * 50 + 25.
    size_t centre = data + size_t(fields[1] / 2) * size_t(fields[0]) + size_t(fields[0] / 2);
    // -1 when the render failed or the file is too short to hold that pixel.
    return centre < pgm.size() ? uint8_t(pgm[centre]) : -1;
}

// The value of one "Name: value" line of pdfinfo's output, blanks trimmed.
std::string pdfinfo_field(const std::string& output, const std::string& name) {
    // The name must start a line: first searched after a newline, then at the very start of the
    // output, which has no newline before it.
    size_t at = output.find("\n" + name + ":");
    if (output.compare(0, name.size() + 1, name + ":") == 0)
        at = 0;
    else if (at == std::string::npos)
        return "<missing>";
    else
        at++;
    // The value starts after the colon and any blanks and ends at the line's newline.
    size_t start = output.find_first_not_of(' ', at + name.size() + 1);
    size_t end = output.find('\n', at);
    if (start == std::string::npos || start > end) return "";
    return output.substr(start, end - start);
}

// qpdf_r and qpdf_method are texts expected in qpdf's encryption report; length is the text
// expected in the file's encryption dictionary.
struct MethodCase {
    const char* name;
    int mode;
    int key_bytes;
    const char* qpdf_r;
    const char* qpdf_method;  // qpdf names the method of crypt filters only
    const char* length;
};

TEST(SecurityNewDocument, EachMethodOpensWithEitherPasswordOnly) {
    // An AES request for a 5-byte key still writes a 128-bit key, while RC4 with 5 bytes gives
    // /Length 40 and R 2.
    const MethodCase cases[] = {
        {"rc4-40", CRYPT_RC4, 5, "R = 2", nullptr, "/Length 40"},
        {"rc4-128", CRYPT_RC4, 16, "R = 3", nullptr, "/Length 128"},
        {"aes-128", CRYPT_AESV2, 16, "R = 4", "AESv2", "/Length 128"},
        {"aes-128 asked with a short key", CRYPT_AESV2, 5, "R = 4", "AESv2", "/Length 128"},
    };
    TempDir dir;
    for (const MethodCase& c : cases) {
        SCOPED_TRACE(c.name);
        std::string path = dir.file("enc.pdf");
        EncryptedDoc d;
        d.mode = c.mode;
        d.key_bytes = c.key_bytes;
        write_encrypted(path, d);
        // Both passwords must open the file; a wrong one must fail with qpdf's invalid-password
        // message, and no password must fail too.
        EXPECT_EQ(0, qpdf_check(path, USER).status) << qpdf_check(path, USER).output;
        EXPECT_EQ(0, qpdf_check(path, OWNER).status);
        CommandResult wrong = qpdf_check(path, "not-the-password");
        EXPECT_NE(0, wrong.status);
        EXPECT_NE(std::string::npos, wrong.output.find("invalid password")) << wrong.output;
        EXPECT_NE(0, qpdf_check(path).status);

        std::string enc = qpdf_encryption(path, OWNER);
        EXPECT_NE(std::string::npos, enc.find(c.qpdf_r)) << enc;
        if (c.qpdf_method) {
            EXPECT_NE(std::string::npos, enc.find(c.qpdf_method)) << enc;
        }
        // The raw file bytes, searched for the /Length text here and for plaintext further on.
        std::string file = read_file(path);
        EXPECT_NE(std::string::npos, file.find(c.length));

        CommandResult info = run_command("pdfinfo -upw " + shell_quote(USER) + " " + shell_quote(path));
        EXPECT_EQ(0, info.status) << info.output;
        EXPECT_EQ("Plaintext Title Marker", pdfinfo_field(info.output, "Title"));
        // The Encrypted line must begin with "yes".
        EXPECT_EQ(0u, pdfinfo_field(info.output, "Encrypted").find("yes")) << info.output;
        EXPECT_EQ(0, run_command("pdfinfo -opw " + shell_quote(OWNER) + " " + shell_quote(path)).status);
        EXPECT_NE(0, run_command("pdfinfo -upw wrong " + shell_quote(path)).status);
        EXPECT_LT(centre_grey(path, USER, dir), 40) << "the page's content stream did not decrypt";

        // Neither password nor the title may appear in the file, in any case.
        EXPECT_EQ(std::string::npos, file.find(OWNER));
        EXPECT_EQ(std::string::npos, file.find(USER));
        EXPECT_EQ(std::string::npos, file.find("Plaintext Title Marker"));
        // The hex forms of the passwords, as out_hex writes them, must be absent too.
        EXPECT_EQ(std::string::npos, file.find(out_hex(OWNER, strlen(OWNER))));
        EXPECT_EQ(std::string::npos, file.find(out_hex(USER, strlen(USER))));
    }
}

TEST(SecurityNewDocument, PermissionsBecomeTheStandardPValue) {
    struct Case {
        uint32_t permissions;
        const char* p;
        const char* qpdf_print;
    };
    // "/P -3904" is the value for none of the asked bits; granted bits are added, so 0x4 | 0x800
    // gives -3904 + 4 + 2048 = -1852, all bits give -4 with the two low bits clear, and 0x3 sets
    // only those two low bits, which the value keeps clear, so it matches 0; the trailing blank
    // keeps a number from matching the start of a longer one.
    const Case cases[] = {
        {0, "/P -3904 ", "print low resolution: not allowed"},
        {0xFFFFFFFF, "/P -4 ", "print low resolution: allowed"},
        {0x4 | 0x800, "/P -1852 ", "print low resolution: allowed"},
        {0x3, "/P -3904 ", "print low resolution: not allowed"},
    };
    TempDir dir;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.p);
        std::string path = dir.file("perm.pdf");
        EncryptedDoc d;
        d.permissions = c.permissions;
        write_encrypted(path, d);
        EXPECT_NE(std::string::npos, read_file(path).find(c.p));
        EXPECT_NE(std::string::npos, qpdf_encryption(path, USER).find(c.qpdf_print));
        EXPECT_EQ(0, qpdf_check(path, USER).status);
    }
}

TEST(SecurityNewDocument, PasswordEdgeCases) {
    TempDir dir;
    std::string path = dir.file("edge.pdf");
    {
        SCOPED_TRACE("empty user password: opens without one, the owner password still works");
        EncryptedDoc d;
        // A null user password gives an empty one, so qpdf opens the file without any password.
        d.user = nullptr;
        write_encrypted(path, d);
        EXPECT_EQ(0, qpdf_check(path).status);
        EXPECT_EQ(0, qpdf_check(path, OWNER).status);
        // qpdf reports which password matched; the owner password must still be recognised as the
        // owner's.
        EXPECT_NE(std::string::npos, qpdf_encryption(path, OWNER).find("Supplied password is owner password"));
    }
    {
        SCOPED_TRACE("empty owner password: the user password serves as both");
        EncryptedDoc d;
        d.owner = "";
        d.mode = CRYPT_AESV2;
        write_encrypted(path, d);
        EXPECT_EQ(0, qpdf_check(path, USER).status);
        EXPECT_NE(std::string::npos, qpdf_encryption(path, USER).find("Supplied password is owner password"));
    }
    {
        SCOPED_TRACE("passwords longer than 32 bytes count with their first 32");
        // Only the first 32 bytes of each password count, so the 32-byte prefixes open the file
        // while a 31-byte prefix of the user password does not.
        std::string owner(40, 'o'), user = "0123456789abcdef0123456789ABCDEF-and-more";
        EncryptedDoc d;
        d.owner = owner.c_str();
        d.user = user.c_str();
        write_encrypted(path, d);
        EXPECT_EQ(0, qpdf_check(path, user.substr(0, 32)).status);
        EXPECT_EQ(0, qpdf_check(path, owner.substr(0, 32)).status);
        EXPECT_NE(0, qpdf_check(path, user.substr(0, 31)).status);
    }
}

TEST(SecurityNewDocument, UncompressedDocumentsAreEncryptedToo) {
    TempDir dir;
    std::string path = dir.file("plain.pdf");
    for (int mode : {int(CRYPT_RC4), int(CRYPT_AESV2)}) {
        EncryptedDoc d;
        d.mode = mode;
        // Level 0 leaves the content stream unfiltered, so only encryption keeps its text "0 0 200
        // 200 re" out of the file.
        d.compress = 0;
        write_encrypted(path, d);
        EXPECT_NE(0, qpdf_check(path).status);
        EXPECT_EQ(0, qpdf_check(path, USER).status);
        EXPECT_EQ(std::string::npos, read_file(path).find("0 0 200 200 re"));
        EXPECT_LT(centre_grey(path, USER, dir), 40);
    }
}

TEST(SecurityNewDocument, ModeZeroWritesAPlainDocument) {
    TempDir dir;
    std::string path = dir.file("off.pdf");
    EncryptedDoc d;
    // CRYPT_NONE writes no /Encrypt entry and leaves the title readable in the file bytes.
    d.mode = CRYPT_NONE;
    write_encrypted(path, d);
    EXPECT_EQ(0, qpdf_check(path).status);
    EXPECT_EQ(std::string::npos, read_file(path).find("/Encrypt"));
    EXPECT_NE(std::string::npos, read_file(path).find("Plaintext Title Marker"));
}

TEST(SecurityNewDocument, EncryptionCannotChangeOnceObjectsAreWritten) {
    TempDir dir;
    std::string path = dir.file("late.pdf");
    GenHandle* h = gen_new_document(path.c_str(), 14);
    // The page is ended before encryption is asked for, so objects are already written.
    gen_begin_page(h, 200, 200, 0);
    gen_end_page(h);
    // The refused call leaves the mode at CRYPT_NONE, and the document still closes as a plain one
    // that opens without a password.
    EXPECT_FALSE(sec_set_encryption(h, CRYPT_AESV2, 0, 16, OWNER, USER));
    EXPECT_EQ(CRYPT_NONE, h->security.crypt_mode);
    ASSERT_EQ(1, gen_close(h));
    EXPECT_EQ(0, qpdf_check(path).status);
}

TEST(SecurityNewDocument, EachDocumentOfAReusedHandleHasItsOwnEncryption) {
    TempDir dir;
    // The second document sets encryption of its own, or none.
    for (bool second_encrypted : {true, false}) {
        std::string first = dir.file("first.pdf"), second = dir.file("second.pdf");
        GenHandle* h = gen_new_document(first.c_str(), 14);
        ASSERT_NE(nullptr, h);
        EXPECT_TRUE(sec_set_encryption(h, CRYPT_AESV2, 0, 16, OWNER, USER));
        gen_begin_page(h, 100, 100, 0);
        gen_end_page(h);
        // gen_end_document finishes the first file and gen_begin_document starts the second on the
        // same handle; the first document's encryption must not carry over.
        ASSERT_EQ(1, gen_end_document(h));
        ASSERT_EQ(1, gen_begin_document(h, second.c_str()));
        // When second_encrypted is false nothing is set, so the second file must come out
        // unencrypted.
        if (second_encrypted) sec_set_encryption(h, CRYPT_RC4, 0, 16, "other owner", "other user");
        gen_begin_page(h, 100, 100, 0);
        out_puts(h, "0 0 0 rg 0 0 100 100 re f\n");
        gen_end_page(h);
        ASSERT_EQ(1, gen_close(h));

        EXPECT_EQ(0, qpdf_check(first, USER).status) << qpdf_check(first, USER).output;
        const std::string password = second_encrypted ? "other user" : "";
        CommandResult check = qpdf_check(second, password);
        EXPECT_EQ(0, check.status) << second_encrypted << check.output;
        // RC4 with a 16-byte key shows as R 3; an unencrypted file shows as "File is not
        // encrypted".
        EXPECT_NE(std::string::npos,
                  qpdf_encryption(second, password).find(second_encrypted ? "R = 3" : "File is not encrypted"))
            << qpdf_encryption(second, password);
        // mutool must draw the second file with the same password, empty when none was set.
        EXPECT_EQ(
            0,
            run_command("mutool draw -q -o /dev/null -p " + shell_quote(password) + " " + shell_quote(second)).status);
    }
}

TEST(SecurityFileId, DiffersBetweenRunsAndPasswordsStayOutOfTheHandle) {
    // Two handles given the same passwords: file IDs are random per handle and the file keys
    // differ too, while O, computed from the passwords alone, is the same.
    GenHandle* a = gen_new();
    GenHandle* b = gen_new();
    sec_set_encryption(a, CRYPT_RC4, 0, 16, OWNER, USER);
    sec_set_encryption(b, CRYPT_RC4, 0, 16, OWNER, USER);
    EXPECT_NE(0, memcmp(a->security.file_id[0], b->security.file_id[0], 16));
    EXPECT_EQ(0, memcmp(a->security.o_value, b->security.o_value, 32)) << "O depends only on the passwords";
    EXPECT_NE(0, memcmp(a->security.file_key, b->security.file_key, 16));
    // The password buffers stay zero, so the passwords themselves are not kept on the handle after
    // the call.
    const uint8_t zeros[32] = {};
    EXPECT_EQ(0, memcmp(a->security.owner_password, zeros, 32));
    EXPECT_EQ(0, memcmp(a->security.user_password, zeros, 32));
    // sec_wipe clears 32 bytes each of the key, O and U.
    sec_wipe(a);
    EXPECT_EQ(0, memcmp(a->security.file_key, zeros, 32));
    EXPECT_EQ(0, memcmp(a->security.o_value, zeros, 32));
    EXPECT_EQ(0, memcmp(a->security.u_value, zeros, 32));
    gen_delete(a);
    gen_delete(b);
}

TEST(SecurityInputKey, KeyLengthMustFitTheMethodAndTheDeclaredLength) {
    struct Case {
        int method;
        int key_length;
        int declared;
        int64_t objnum;
        bool accepted;
        int mode;
    };
    // The rules these rows show: RC4 takes 5 to 16 bytes, AESV2 exactly 16 and AESV3 exactly 32; a
    // nonzero declared length must equal the key length; the one row with object number 0 is
    // refused; a refused key leaves crypt_mode at 0.
    const Case cases[] = {
        {CRYPT_RC4, 5, 5, 9, true, CRYPT_RC4},
        {CRYPT_RC4, 16, 0, 9, true, CRYPT_RC4},
        {CRYPT_RC4, 16, 5, 9, false, 0},
        {CRYPT_RC4, 4, 0, 9, false, 0},
        {CRYPT_RC4, 17, 0, 9, false, 0},
        {CRYPT_RC4, 32, 32, 9, false, 0},
        {CRYPT_AESV2, 16, 16, 9, true, CRYPT_AESV2},
        {CRYPT_AESV2, 32, 0, 9, false, 0},
        {CRYPT_AESV3, 32, 32, 9, true, CRYPT_AESV3},
        {CRYPT_AESV3, 16, 0, 9, false, 0},
        {CRYPT_AESV3, 32, 0, 0, false, 0},
    };
    uint8_t key[32];
    // Key bytes 1 to 32, so a copy taken from the wrong place would not match.
    for (int i = 0; i < 32; i++) key[i] = uint8_t(i + 1);
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.method << " " << c.key_length << " " << c.declared);
        GenHandle* h = gen_new();
        EXPECT_EQ(c.accepted, sec_use_input_key(h, c.method, key, c.key_length, c.declared, c.objnum));
        EXPECT_EQ(c.mode, h->security.crypt_mode);
        if (c.accepted) {
            // An accepted key is copied into file_key with its length, and the object number is
            // kept as encrypt_objnum.
            EXPECT_EQ(c.key_length, h->security.key_length);
            EXPECT_EQ(0, memcmp(key, h->security.file_key, size_t(c.key_length)));
            EXPECT_EQ(c.objnum, h->security.encrypt_objnum);
        }
        gen_delete(h);
    }
}

TEST(SecurityAes, PaddingGrowsEveryLengthToTheNextFullBlock) {
    // Pairs of plaintext length and output length: a 16-byte IV, then the text padded to the next
    // full block, with a whole block of padding when the length is already a multiple of 16, so 16
    // gives 16 + 32 = 48 and 0 gives 32.
    const size_t lengths[][2] = {{0, 32}, {1, 32}, {15, 32}, {16, 48}, {17, 48}, {32, 64}};
    GenHandle* h = gen_new();
    uint8_t key[16] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16};
    // An input key lets the test encrypt without a document; the declared length 16 matches the
    // key.
    ASSERT_TRUE(sec_use_input_key(h, CRYPT_AESV2, key, 16, 16, 3));
    std::string plain(40, 'x');
    for (const auto& c : lengths) {
        std::string a = sec_aes_encrypt(h, reinterpret_cast<const uint8_t*>(plain.data()), c[0], 7, 0);
        std::string b = sec_aes_encrypt(h, reinterpret_cast<const uint8_t*>(plain.data()), c[0], 7, 0);
        EXPECT_EQ(c[1], a.size()) << c[0];
        // Two encryptions of the same text must begin with different 16 bytes, the IV.
        EXPECT_NE(a.substr(0, 16), b.substr(0, 16)) << "every encryption takes a fresh IV";
    }
    gen_delete(h);
}

TEST(SecurityAes, AFailedRandomSourceFailsTheDocument) {
    TempDir dir;
    std::string path = dir.file("aes.pdf");
    GenHandle* h = gen_new_document(path.c_str(), 14);
    ASSERT_NE(nullptr, h);
    // Encryption is set while the random source still works; the source fails only from the page
    // on.
    sec_set_encryption(h, CRYPT_AESV2, 0, 16, OWNER, USER);
    g_random_fails = true;
    gen_begin_page(h, 100, 100, 0);
    out_puts(h, "0 0 0 rg 0 0 100 100 re f\n");
    gen_end_page(h);
    const int closed = gen_close(h);
    // Reset right after closing, so later tests in this program get working random bytes.
    g_random_fails = false;
    // Without random bytes every IV would be zero: the document is not reported as written.
    EXPECT_EQ(-1, closed);
}

}  // namespace
