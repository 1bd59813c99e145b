/*
 * Checks the DataSource readers, which read from memory or from a window of a file, and the
 * routines that copy a source into the output as hex with line breaks, as plain bytes, or
 * encrypted per object with RC4 or AES. Each test builds a source with src_memory_source or
 * src_file_source. It then either drives the source's init, fill and term callbacks directly or
 * passes it to a src_copy function. The result is compared with what the fixture's written()
 * returns.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "pdfgen/ciphers.h"
#include "pdfgen/handle.h"
#include "pdfgen/output.h"
#include "pdfgen/security.h"
#include "pdfgen/source.h"
#include "pdfgen/writer.h"
#include "support/fixtures.h"
#include "support/memory_document.h"

namespace {

using SourceTest = MemoryDocument;

TEST_F(SourceTest, HexCopyBreaksLinesEvery64Digits) {
    std::vector<uint8_t> data(33, 0xAB);
    DataSource s;
    // Only 32 of the 33 bytes are exposed. They give exactly 64 hex digits, so the line break
    // falls just before the closing "> ".
    src_memory_source(&s, data.data(), 32);
    src_copy_hex(h, &s, 1, 0);
    std::string line;
    for (int i = 0; i < 32; i++) line += "AB";
    EXPECT_EQ(line + "\r> ", written());
    // Rewinding the output cursor drops the first result, so written() holds only the second copy.
    h->out->cur = h->out->base;
    // With 33 bytes the 65th and 66th digits start a new line after the break.
    src_memory_source(&s, data.data(), 33);
    src_copy_hex(h, &s, 1, 0);
    EXPECT_EQ(line + "\rAB> ", written());
}

TEST_F(SourceTest, FileSourceDeliversTheRequestedWindow) {
    TempDir dir;
    std::string path = dir.file("data.bin");
    std::string bytes;
    for (int i = 0; i < 5000; i++) bytes.push_back(char(i * 7));
    write_file(path, bytes);
    DataSource s;
    // Offset 100 and length 2500 make fill deliver 1024, 1024 and then 452 bytes, since 2500 = 2 *
    // 1024 + 452.
    src_file_source(&s, path, 100, 2500);
    s.init(h, &s);
    std::vector<size_t> chunks;
    while (s.fill(h, &s)) chunks.push_back(s.avail);
    s.term(h, &s);
    EXPECT_EQ((std::vector<size_t>{1024, 1024, 452}), chunks);
    EXPECT_FALSE(s.failed);
    // The source has already been terminated, yet src_copy still reads the full window again from
    // its start.
    src_copy(h, &s);
    EXPECT_EQ(bytes.substr(100, 2500), written());
}

TEST_F(SourceTest, MissingOrShortFileYieldsNoDataAndFails) {
    DataSource s;
    // A length of 0 means to the end of the file, as the encrypted test's 3000-byte copy shows. A
    // missing file sets failed and writes nothing.
    src_file_source(&s, "/nonexistent/file.jpg", 0, 0);
    src_copy(h, &s);
    EXPECT_TRUE(s.failed);
    EXPECT_EQ("", written());
    TempDir dir;
    write_file(dir.file("short"), "abc");
    // Asking for 10 bytes from a 3-byte file also fails.
    src_file_source(&s, dir.file("short"), 0, 10);
    src_copy(h, &s);
    EXPECT_TRUE(s.failed);
}

TEST_F(SourceTest, EncryptedCopyMatchesOneRunOfTheCipher) {
    h->security.crypt_mode = CRYPT_RC4;
    h->security.key_length = 16;
    for (int i = 0; i < 16; i++) h->security.file_key[i] = uint8_t(i * 13 + 1);
    std::string data;
    for (int i = 0; i < 3000; i++) data.push_back(char(i * 31));
    TempDir dir;
    write_file(dir.file("img.jpg"), data);
    DataSource s;
    src_file_source(&s, dir.file("img.jpg"), 0, 0);
    // The copy is streamed in chunks, but the output must equal one RC4 run over the whole buffer
    // for object 5, generation 0. So the key stream has to continue across chunks.
    src_copy_encrypted(h, &s, 5, 0);
    EXPECT_EQ(sec_encrypt_string(h, data.data(), data.size(), 5, 0), written());
}

TEST_F(SourceTest, AesCopyStartsAtTheRecordedBodyAndDecrypts) {
    h->security.crypt_mode = CRYPT_AESV2;
    h->security.key_length = 16;
    for (int i = 0; i < 16; i++) h->security.file_key[i] = uint8_t(i + 3);
    out_puts(h, "4 0 obj <</Length 5 0 R>> stream\r\n");
    // This is where the stream body starts. The IV and ciphertext must go here, even though the
    // data itself contains the word stream.
    size_t body = size_t(h->out->cur - h->out->base);
    std::string data(100, 'x');
    data += "stream";  // a keyword inside the data must not move the body's start
    DataSource s;
    src_memory_source(&s, reinterpret_cast<const uint8_t*>(data.data()), data.size());
    src_copy_encrypted(h, &s, 4, 0);
    std::string out = written().substr(body);
    // A 16-byte IV comes first. Padding then rounds 106 bytes up to 7 blocks (106 / 16 + 1 = 7),
    // giving 112 bytes.
    ASSERT_EQ(16 + (data.size() / 16 + 1) * 16, out.size());
    // Decrypt with the object key and the stored IV.
    uint8_t key_input[21];
    for (int i = 0; i < 16; i++) key_input[i] = h->security.file_key[i];
    // The per-object key input is the file key, then the low bytes of object 4 and generation 0,
    // then the AES suffix. MD5 of it gives the 16-byte object key.
    const uint8_t tail[] = {4, 0, 0, 0, 0, 's', 'A', 'l', 'T'};
    std::string input(reinterpret_cast<char*>(key_input), 16);
    input.append(reinterpret_cast<const char*>(tail), 9);
    uint8_t key[16];
    md5_digest(input.data(), input.size(), key);
    AesCipher aes;
    // The first 16 output bytes are the IV.
    aes.setKey(key, reinterpret_cast<const uint8_t*>(out.data()), 16, 16);
    std::string plain(out.size() - 16, '\0');
    aes.decipherBuffer(reinterpret_cast<const uint8_t*>(out.data() + 16), reinterpret_cast<uint8_t*>(&plain[0]),
                       plain.size());
    // The last decrypted byte gives how many padding bytes to strip.
    plain.resize(plain.size() - size_t(uint8_t(plain.back())));
    EXPECT_EQ(data, plain);
}

}  // namespace
