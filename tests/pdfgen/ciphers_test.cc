// Known-answer tests of MD5, RC4 and Rijndael/AES against published vectors,
// and the edge cases of their interfaces.
#include "pdfgen/ciphers.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

namespace {

using Bytes = std::vector<uint8_t>;

// Reads two hex digits per byte, so "0a1f" gives {0x0a, 0x1f}. The loop stops while at least two
// characters remain, so a trailing single digit is dropped.
Bytes from_hex(const std::string& hex) {
    Bytes out;
    for (size_t i = 0; i + 1 < hex.size(); i += 2) {
        out.push_back(static_cast<uint8_t>(std::stoi(hex.substr(i, 2), nullptr, 16)));
    }
    return out;
}

// Writes the high nibble then the low nibble of each byte in lowercase, so 0x3C becomes "3c". This
// matches the lowercase vectors compared against it.
std::string to_hex(const uint8_t* bytes, size_t n) {
    static const char digits[] = "0123456789abcdef";
    std::string out;
    for (size_t i = 0; i < n; ++i) {
        out += digits[bytes[i] >> 4];
        out += digits[bytes[i] & 0x0F];
    }
    return out;
}

std::string to_hex(const Bytes& bytes) { return to_hex(bytes.data(), bytes.size()); }

// Copies the characters as raw bytes, without a terminating zero.
Bytes text_bytes(const std::string& s) { return Bytes(s.begin(), s.end()); }

// One-shot digest of the whole string through md5_digest, rendered as 32 hex characters.
std::string md5_hex(const std::string& data) {
    uint8_t digest[16];
    md5_digest(data.data(), data.size(), digest);
    return to_hex(digest, 16);
}

// ---------------------------------------------------------------------------
// MD5
// ---------------------------------------------------------------------------

struct Md5Case {
    std::string message;
    std::string digest;
};

// The test suite of RFC 1321, appendix A.5.
const Md5Case kRfc1321Suite[] = {
    {"", "d41d8cd98f00b204e9800998ecf8427e"},
    {"a", "0cc175b9c0f1b6a831c399e269772661"},
    {"abc", "900150983cd24fb0d6963f7d28e17f72"},
    {"message digest", "f96b697d7cb7938d525a2f31aaf161d0"},
    {"abcdefghijklmnopqrstuvwxyz", "c3fcd3d76192e4007dfb496cca67e13b"},
    {"ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789", "d174ab98d277d9f5a5611c2c9f419d9f"},
    {"12345678901234567890123456789012345678901234567890123456789012345678901234567890",
     "57edf4a22be3c955ac49da2e2107b67a"},
};

// Each message is hashed in a single call and compared with its expected digest. The message is
// quoted in the failure output so the empty case stays visible.
TEST(Md5Test, Rfc1321Suite) {
    for (const Md5Case& c : kRfc1321Suite) {
        EXPECT_EQ(md5_hex(c.message), c.digest) << '"' << c.message << '"';
    }
}

// Splitting the input anywhere, in any chunk size, must not change the digest:
// this crosses the 64-byte block boundary from every side.
TEST(Md5Test, UpdatesInPiecesMatchOneShot) {
    // Entry 6 is the 80-digit message, so its 80 bytes run past one 64-byte block. Splits run from
    // 0 to 80 inclusive, which also passes a zero-length update at either end.
    const Md5Case& c = kRfc1321Suite[6];
    for (size_t split = 0; split <= c.message.size(); ++split) {
        Md5Context ctx;
        md5_init(&ctx);
        md5_update(&ctx, c.message.data(), split);
        md5_update(&ctx, c.message.data() + split, c.message.size() - split);
        uint8_t digest[16];
        md5_final(digest, &ctx);
        EXPECT_EQ(to_hex(digest, 16), c.digest) << "split at " << split;
    }
    // Chunk sizes from 1 to 70 include sizes above 64. The min trims the last piece: chunks of 70
    // give one update of 70 bytes and one of 10.
    for (size_t chunk = 1; chunk <= 70; ++chunk) {
        Md5Context ctx;
        md5_init(&ctx);
        for (size_t off = 0; off < c.message.size(); off += chunk) {
            md5_update(&ctx, c.message.data() + off, std::min(chunk, c.message.size() - off));
        }
        uint8_t digest[16];
        md5_final(digest, &ctx);
        EXPECT_EQ(to_hex(digest, 16), c.digest) << "chunks of " << chunk;
    }
}

// 1000 updates of 1000 bytes each feed one million 'a' bytes through a single context.
TEST(Md5Test, MillionAs) {
    const std::string block(1000, 'a');
    Md5Context ctx;
    md5_init(&ctx);
    for (int i = 0; i < 1000; ++i) {
        md5_update(&ctx, block.data(), block.size());
    }
    uint8_t digest[16];
    md5_final(digest, &ctx);
    EXPECT_EQ(to_hex(digest, 16), "7707d6ae4e027c70eea2a935c2296f21");
}

TEST(Md5Test, FinalZeroesTheContext) {
    Md5Context ctx;
    md5_init(&ctx);
    md5_update(&ctx, "abc", 3);
    uint8_t digest[16];
    md5_final(digest, &ctx);
    EXPECT_EQ(to_hex(digest, 16), "900150983cd24fb0d6963f7d28e17f72");

    // A value-initialized context serves as the all-zero pattern. The whole object must match it
    // byte for byte after md5_final.
    const Md5Context zero{};
    EXPECT_EQ(std::memcmp(&ctx, &zero, sizeof ctx), 0);
}

// A second final without md5_init digests the zeroed context, not the data again.
TEST(Md5Test, SecondFinalWithoutInitDigestsZeroedContext) {
    // Calls md5_final twice on one context with no md5_init in between.
    Md5Context ctx;
    md5_init(&ctx);
    md5_update(&ctx, "abc", 3);
    uint8_t first[16];
    uint8_t second[16];
    md5_final(first, &ctx);
    md5_final(second, &ctx);

    // A digest of a never-initialized, zeroed context is the reference for what the second final
    // must produce.
    Md5Context zeroed{};
    uint8_t of_zeroed[16];
    md5_final(of_zeroed, &zeroed);

    EXPECT_EQ(to_hex(second, 16), to_hex(of_zeroed, 16));
    // The second digest must differ from the first and from the digest of empty input, so a zeroed
    // context is not the state md5_init sets up.
    EXPECT_NE(to_hex(second, 16), to_hex(first, 16));
    EXPECT_NE(to_hex(second, 16), md5_hex(""));
}

// ---------------------------------------------------------------------------
// RC4
// ---------------------------------------------------------------------------

Bytes rc4(const Bytes& key, const Bytes& in) {
    // Sets up a fresh key schedule on every call, so each call starts at the beginning of the
    // keystream.
    Rc4State st;
    rc4_set_key(&st, static_cast<int>(key.size()), key.data());
    Bytes out(in.size());
    rc4_crypt(&st, in.size(), in.data(), out.data());
    return out;
}

TEST(Rc4Test, ClassicVectors) {
    struct Case {
        std::string key, plain, cipher;
    };
    const Case cases[] = {
        {"Key", "Plaintext", "bbf316e8d940af0ad3"},
        {"Wiki", "pedia", "1021bf0420"},
        {"Secret", "Attack at dawn", "4543cb48deea40ac797757fb1333"},
    };
    // Each key and plaintext is used as raw text bytes, and the ciphertext is compared in hex.
    for (const Case& c : cases) {
        EXPECT_EQ(to_hex(rc4(text_bytes(c.key), text_bytes(c.plain))), c.cipher) << c.key;
    }
}

// Keystream excerpts of RFC 6229 for the 40-bit and 128-bit keys the security handler uses.
TEST(Rc4Test, Rfc6229Keystream) {
    struct Case {
        std::string key;
        size_t offset;
        std::string stream;
    };
    const Case cases[] = {
        {"0102030405", 0, "b2396305f03dc027ccc3524a0a1118a8"},
        {"0102030405", 16, "6982944f18fc82d589c403a47a0d0919"},
        {"0102030405", 240, "28cb1132c96ce286421dcaadb8b69eae"},
        {"0102030405", 4096, "ff25b58995996707e51fbdf08b34d875"},
        {"0102030405060708090a0b0c0d0e0f10", 0, "9ac7cc9a609d1ef7b2932899cde41b97"},
        {"0102030405060708090a0b0c0d0e0f10", 16, "5248c4959014126a6e8a84f11d1a9e1c"},
        {"0102030405060708090a0b0c0d0e0f10", 256, "d39d566bc6bce3010768151549f3873f"},
        {"0102030405060708090a0b0c0d0e0f10", 4080, "ff38265c1642c1abe8d3c2fe5e572bf8"},
    };
    for (const Case& c : cases) {
        // Encrypting zero bytes returns the keystream itself. 4112 bytes covers the largest
        // window: offset 4096 plus 16 bytes.
        const Bytes stream = rc4(from_hex(c.key), Bytes(4112, 0));
        EXPECT_EQ(to_hex(stream.data() + c.offset, 16), c.stream) << c.key << " @" << c.offset;
    }
}

// The state carries on between calls, and in may equal out.
TEST(Rc4Test, StateCarriesOnAndWorksInPlace) {
    const Bytes key = text_bytes("Secret");
    Bytes data = text_bytes("Attack at dawn");
    Rc4State st;
    rc4_set_key(&st, static_cast<int>(key.size()), key.data());
    // Encrypts 5 bytes and then the other 9 in place. The result must equal the one-call classic
    // vector, so the state continues between calls.
    rc4_crypt(&st, 5, data.data(), data.data());
    rc4_crypt(&st, data.size() - 5, data.data() + 5, data.data() + 5);
    EXPECT_EQ(to_hex(data), "4543cb48deea40ac797757fb1333");

    // Re-keying restarts the keystream, and applying the same keystream again restores the
    // plaintext.
    rc4_set_key(&st, static_cast<int>(key.size()), key.data());
    rc4_crypt(&st, data.size(), data.data(), data.data());
    EXPECT_EQ(data, text_bytes("Attack at dawn"));
}

TEST(Rc4Test, EmptyKeyLeavesIdentityPermutation) {
    Rc4State st;
    // A zero-length key with a null pointer must leave both indexes at 0 and the permutation as 0,
    // 1, 2, and so on up to 255. ASSERT stops at the first wrong entry.
    rc4_set_key(&st, 0, nullptr);
    EXPECT_EQ(st.x, 0);
    EXPECT_EQ(st.y, 0);
    for (int i = 0; i < 256; ++i) {
        ASSERT_EQ(st.perm[i], i);
    }
}

// ---------------------------------------------------------------------------
// Rijndael / AES
// ---------------------------------------------------------------------------

Bytes aes_buffer(const Bytes& key, const Bytes& iv, const Bytes& in, int mode, int block = 16) {
    // An empty iv is passed as nullptr. The block length defaults to 16, and the output buffer has
    // the same size as the input.
    AesCipher aes;
    aes.setKey(key.data(), iv.empty() ? nullptr : iv.data(), static_cast<int>(key.size()), block);
    Bytes out(in.size());
    aes.cipherBuffer(in.data(), out.data(), in.size(), mode);
    return out;
}

const std::string kFipsPlain = "00112233445566778899aabbccddeeff";

// Each AES test runs on the processor's AES instructions (where it has them)
// and on the portable code.
class AesTest : public ::testing::TestWithParam<bool> {
protected:
    // The parameter chooses which code the test runs on. TearDown turns the instructions back on,
    // so tests that run later start from that setting.
    void SetUp() override { aes_set_instructions(GetParam()); }
    void TearDown() override { aes_set_instructions(true); }
};

// Names the two instances Instructions and Portable in the test output.
INSTANTIATE_TEST_SUITE_P(Code, AesTest, ::testing::Values(true, false), [](const ::testing::TestParamInfo<bool>& info) {
    return info.param ? "Instructions" : "Portable";
});

// FIPS 197, appendix C: key 00 01 02 ... of each length.
TEST_P(AesTest, Fips197AppendixC) {
    struct Case {
        int key_length;
        std::string cipher;
    };
    const Case cases[] = {
        {16, "69c4e0d86a7b0430d8cdb78070b4c55a"},
        {24, "dda97ca4864cdfe06eaf70a0ec0d7191"},
        {32, "8ea2b7ca516745bfeafc49904b496089"},
    };
    const Bytes plain = from_hex(kFipsPlain);
    for (const Case& c : cases) {
        // The key bytes are 0, 1, 2 and so on up to the key length minus one.
        Bytes key(static_cast<size_t>(c.key_length));
        for (size_t i = 0; i < key.size(); ++i) {
            key[i] = static_cast<uint8_t>(i);
        }
        AesCipher aes;
        aes.setKey(key.data(), nullptr, c.key_length, 16);
        // Stops this case if setKey refused the key, since the block calls below would then write
        // nothing.
        ASSERT_TRUE(aes.ready());

        uint8_t out16[16] = {};
        // cipherBlock16 and cipherBlock must give the same ciphertext for a 16-byte block.
        aes.cipherBlock16(plain.data(), out16);
        EXPECT_EQ(to_hex(out16, 16), c.cipher) << c.key_length;

        uint8_t out[16] = {};
        aes.cipherBlock(plain.data(), out);
        EXPECT_EQ(to_hex(out, 16), c.cipher) << c.key_length;

        uint8_t back[16] = {};
        // Deciphering the ciphertext must give the plaintext back.
        aes.decipherBlock(out, back);
        EXPECT_EQ(to_hex(back, 16), kFipsPlain) << c.key_length;
    }
}

// NIST SP 800-38A, appendix F: four blocks under each key in CBC, CFB128 and ECB.
const std::string kSp800Plain = "6bc1bee22e409f96e93d7e117393172aae2d8a571e03ac9c9eb76fac45af8e51"
                                "30c81c46a35ce411e5fbc1191a0a52eff69f2445df4f9b17ad2b417be66c3710";
const std::string kSp800Iv = "000102030405060708090a0b0c0d0e0f";

// One SP 800-38A case: the hex key, the mode number passed to cipherBuffer, and the expected
// 64-byte ciphertext.
struct ModeCase {
    std::string key;
    int mode;
    std::string cipher;
};

const ModeCase kSp800Cases[] = {
    {"2b7e151628aed2a6abf7158809cf4f3c", 1,
     "7649abac8119b246cee98e9b12e9197d5086cb9b507219ee95db113a917678b2"
     "73bed6b8e3c1743b7116e69e222295163ff1caa1681fac09120eca307586e1a7"},
    {"8e73b0f7da0e6452c810f32b809079e562f8ead2522c6b7b", 1,
     "4f021db243bc633d7178183a9fa071e8b4d9ada9ad7dedf4e5e738763f69145a"
     "571b242012fb7ae07fa9baac3df102e008b0e27988598881d920a9e64f5615cd"},
    {"603deb1015ca71be2b73aef0857d77811f352c073b6108d72d9810a30914dff4", 1,
     "f58c4c04d6e5f1ba779eabfb5f7bfbd69cfc4e967edb808d679f777bc6702c7d"
     "39f23369a9d9bacfa530e26304231461b2eb05e2c39be9fcda6c19078c6a9d1b"},
    {"2b7e151628aed2a6abf7158809cf4f3c", 2,
     "3b3fd92eb72dad20333449f8e83cfb4ac8a64537a0b3a93fcde3cdad9f1ce58b"
     "26751f67a3cbb140b1808cf187a4f4dfc04b05357c5d1c0eeac4c66f9ff7f2e6"},
    {"603deb1015ca71be2b73aef0857d77811f352c073b6108d72d9810a30914dff4", 2,
     "dc7e84bfda79164b7ecd8486985d386039ffed143b28b1c832113c6331e5407b"
     "df10132415e54b92a13ed0a8267ae2f975a385741ab9cef82031623d55b1e471"},
    {"2b7e151628aed2a6abf7158809cf4f3c", 0,
     "3ad77bb40d7a3660a89ecaf32466ef97f5d3d58503b9699de785895a96fdbaaf"
     "43b1cd7f598ece23881b00e3ed0306887b0c785e27e8ad3f8223207104725dd4"},
    {"603deb1015ca71be2b73aef0857d77811f352c073b6108d72d9810a30914dff4", 0,
     "f3eed1bdb5d2a03c064b5a7e3db181f8591ccb10d410ed26dc5ba74a31362870"
     "b6ed21b99ca6f4f9f153e7b1beafed1d23304b7a39f9f3ff067d8d8f9e24ecc7"},
};

// Each case enciphers all four 16-byte blocks in a single cipherBuffer call, starting from the
// shared IV.
TEST_P(AesTest, Sp800_38aModes) {
    for (const ModeCase& c : kSp800Cases) {
        EXPECT_EQ(to_hex(aes_buffer(from_hex(c.key), from_hex(kSp800Iv), from_hex(kSp800Plain), c.mode)), c.cipher)
            << c.key << " mode " << c.mode;
    }
}

// The current chain carries on: two calls of two blocks give the one-call result.
TEST_P(AesTest, ChainCarriesOnBetweenCalls) {
    // Each case is split into two calls of 32 bytes on one object, so whatever the object carries
    // between calls must continue exactly as in the single call.
    for (const ModeCase& c : kSp800Cases) {
        const Bytes key = from_hex(c.key);
        const Bytes iv = from_hex(kSp800Iv);
        const Bytes plain = from_hex(kSp800Plain);
        AesCipher aes;
        aes.setKey(key.data(), iv.data(), static_cast<int>(key.size()), 16);
        Bytes out(plain.size());
        aes.cipherBuffer(plain.data(), out.data(), 32, c.mode);
        aes.cipherBuffer(plain.data() + 32, out.data() + 32, 32, c.mode);
        EXPECT_EQ(to_hex(out), c.cipher) << c.key << " mode " << c.mode;
    }
}

TEST_P(AesTest, DecipherBufferInvertsCbc) {
    for (const ModeCase& c : kSp800Cases) {
        // Only the mode-1 (CBC) cases are inverted here.
        if (c.mode != 1) {
            continue;
        }
        const Bytes key = from_hex(c.key);
        const Bytes iv = from_hex(kSp800Iv);
        Bytes data = from_hex(c.cipher);
        AesCipher aes;
        aes.setKey(key.data(), iv.data(), static_cast<int>(key.size()), 16);
        aes.decipherBuffer(data.data(), data.data(), 16);  // in place, in two calls
        // The second call continues from the chain left by the first call of 16 bytes and works on
        // the remaining 48 bytes.
        aes.decipherBuffer(data.data() + 16, data.data() + 16, data.size() - 16);
        EXPECT_EQ(to_hex(data), kSp800Plain) << c.key;
    }
}

// Round trip of the AESV2 use: a fresh IV, a 16-byte key, padded data in CBC.
TEST_P(AesTest, CbcRoundTripWithRandomKeyAndIv) {
    // The key and IV are fresh random bytes, so the test checks the round trip only, not a fixed
    // ciphertext.
    uint8_t key[16];
    uint8_t iv[16];
    ASSERT_TRUE(gen_random_bytes(key, sizeof key));
    ASSERT_TRUE(gen_random_bytes(iv, sizeof iv));
    Bytes plain(16 * 37);
    for (size_t i = 0; i < plain.size(); ++i) {
        // The byte pattern wraps modulo 256 over 37 blocks of 16 bytes, which is 592 bytes.
        plain[i] = static_cast<uint8_t>(i * 31 + 7);
    }
    AesCipher enc;
    enc.setKey(key, iv, 16, 16);
    Bytes cipher(plain.size());
    enc.cipherBuffer(plain.data(), cipher.data(), plain.size(), 1);
    // Guards against a cipherBuffer that leaves the data unchanged, which would pass the round
    // trip trivially.
    EXPECT_NE(cipher, plain);

    // A separate object set up with the same key and IV starts decryption from the same chain the
    // encryption started from.
    AesCipher dec;
    dec.setKey(key, iv, 16, 16);
    Bytes back(cipher.size());
    dec.decipherBuffer(cipher.data(), back.data(), cipher.size());
    EXPECT_EQ(back, plain);
}

// Both codes give the same for every AES key length, data of many lengths
// and a chain carried over from call to call, in place or not.
TEST(AesCodes, InstructionsAndPortableCodeAgree) {
    for (int key_length : {16, 24, 32}) {
        uint8_t key[32], iv[16];
        // The key buffer holds 32 bytes. setKey receives key_length, which tells it how many of
        // these bytes are the key.
        ASSERT_TRUE(gen_random_bytes(key, sizeof key));
        ASSERT_TRUE(gen_random_bytes(iv, sizeof iv));
        Bytes plain(16 * 45);
        ASSERT_TRUE(gen_random_bytes(plain.data(), plain.size()));
        // The first index is the instructions flag as 0 or 1. The second index holds the
        // ciphertext at 0 and the decrypted copy at 1.
        Bytes results[2][2];
        for (bool instructions : {true, false}) {
            aes_set_instructions(instructions);
            AesCipher enc, dec;
            enc.setKey(key, iv, key_length, 16);
            dec.setKey(key, iv, key_length, 16);
            Bytes& cipher = results[instructions][0];
            cipher.assign(plain.size(), 0);
            // Encrypts in two calls of 7 blocks and 38 blocks, carrying the CBC chain across the
            // call boundary.
            enc.cipherBuffer(plain.data(), cipher.data(), 16 * 7, 1);
            enc.cipherBuffer(plain.data() + 16 * 7, cipher.data() + 16 * 7, plain.size() - 16 * 7, 1);
            Bytes& back = results[instructions][1];
            back = cipher;
            size_t at = 0;
            // Decrypts in place in five calls of 1, 5, 4, 9 and 26 blocks. These add up to all 45
            // blocks.
            for (size_t blocks : {1, 5, 4, 9, 26}) {
                dec.decipherBuffer(back.data() + at, back.data() + at, 16 * blocks);
                at += 16 * blocks;
            }
            EXPECT_EQ(back, plain) << key_length << (instructions ? " instructions" : " portable");
        }
        // Turns the instructions back on before the next key length, so a later test does not
        // inherit the portable setting.
        aes_set_instructions(true);
        // Both codes must produce the same ciphertext from the same key, IV and data.
        EXPECT_EQ(results[0][0], results[1][0]) << key_length;
    }
}

// Rijndael with 24- and 32-byte blocks, checked against an independent
// implementation: plaintext and key are the leading bytes of these two strings.
const std::string kRijndaelPlain = "3243f6a8885a308d313198a2e03707344a4093822299f31d0082efa98ec4e6c8";
// 32 bytes of key material. Each case takes its leading c.key bytes through the length passed to
// setKey.
const std::string kRijndaelKey = "2b7e151628aed2a6abf7158809cf4f3c762e7160f38b4da56a784d9045190cfe";

TEST(RijndaelTest, AllKeyAndBlockLengths) {
    struct Case {
        int block, key;
        std::string cipher;
    };
    const Case cases[] = {
        {16, 16, "3925841d02dc09fbdc118597196a0b32"},
        {16, 24, "f9fb29aefc384a250340d833b87ebc00"},
        {16, 32, "1a6e6c2c662e7da6501ffb62bc9e93f3"},
        {24, 16, "b24d275489e82bb8f7375e0d5fcdb1f481757c538b65148a"},
        {24, 24, "725ae43b5f3161de806a7c93e0bca93c967ec1ae1b71e1cf"},
        {24, 32, "0ebacf199e3315c2e34b24fcc7c46ef4388aa475d66c194c"},
        {32, 16, "7d15479076b69a46ffb3b3beae97ad8313f622f67fedb487de9f06b9ed9c8f19"},
        {32, 24, "5d7101727bb25781bf6715b0e6955282b9610e23a43c2eb062699f0ebf5887b2"},
        {32, 32, "a49406115dfb30a40418aafa4869b7c6a886ff31602a7dd19c889dc64f7e4e7a"},
    };
    const Bytes plain_all = from_hex(kRijndaelPlain);
    const Bytes key_all = from_hex(kRijndaelKey);
    for (const Case& c : cases) {
        // The plaintext is the leading c.block bytes of kRijndaelPlain.
        const Bytes plain(plain_all.begin(), plain_all.begin() + c.block);
        AesCipher aes;
        aes.setKey(key_all.data(), nullptr, c.key, c.block);
        ASSERT_TRUE(aes.ready());
        Bytes out(static_cast<size_t>(c.block));
        // Uses cipherBlock, which works on the block length given to setKey, since cipherBlock16
        // is limited to 16 bytes.
        aes.cipherBlock(plain.data(), out.data());
        EXPECT_EQ(to_hex(out), c.cipher) << "block " << c.block << " key " << c.key;

        Bytes back(out.size());
        aes.decipherBlock(out.data(), back.data());
        EXPECT_EQ(back, plain) << "block " << c.block << " key " << c.key;
    }
}

// Chained modes with the wide blocks; IV 00 01 02 ..., data byte i = 7i + 3.
TEST(RijndaelTest, WideBlockModes) {
    struct Case {
        int block, key, mode;
        std::string cipher;
    };
    const Case cases[] = {
        {32, 32, 1,
         "9e8f0a3b02dbaf2e9e2c02114152fbe6f8a55d30151aaa2c6c0e3d4d0aa30105"
         "405333b98c1a2edb114f041a09eb589803476b9042f42a529a79ac5f9442192a"},
        {32, 32, 2,
         "593d8b2b369bd372f217d0ee6744c8736b43cc4b2797b5a0a7aa9ca09f3ce6ca"
         "f0740b180822ff09e74013b803379a7201b565b85a1cfc0084691e0ac06fade5"},
        {24, 24, 1,
         "5069ac643a1a44bed8f7b3d57a9033b9eed6be2fe9405eee3d589d9054519209"
         "2bc1de827919691d6cb1c286540bc456"},
        {24, 16, 2,
         "ec2fc708ad36accddf5cf2e63a0166648c92f180a4faeae2b870b56a1955990b"
         "6a6633ac27790db3c3434dd599378ecf"},
    };
    const Bytes key_all = from_hex(kRijndaelKey);
    // 32 bytes of IV are enough for the widest block.
    Bytes iv(32);
    for (size_t i = 0; i < iv.size(); ++i) {
        iv[i] = static_cast<uint8_t>(i);
    }
    for (const Case& c : cases) {
        // Two blocks of data. The bytes wrap modulo 256: i = 40 gives 283, stored as 27.
        Bytes plain(static_cast<size_t>(2 * c.block));
        for (size_t i = 0; i < plain.size(); ++i) {
            plain[i] = static_cast<uint8_t>(7 * i + 3);
        }
        const Bytes key(key_all.begin(), key_all.begin() + c.key);
        const Bytes out = aes_buffer(key, iv, plain, c.mode, c.block);
        EXPECT_EQ(to_hex(out), c.cipher) << "block " << c.block << " key " << c.key << " mode " << c.mode;

        // Only the mode-1 (CBC) cases are deciphered back here.
        if (c.mode == 1) {
            AesCipher aes;
            aes.setKey(key.data(), iv.data(), c.key, c.block);
            Bytes back(out.size());
            aes.decipherBuffer(out.data(), back.data(), out.size());
            EXPECT_EQ(back, plain) << "block " << c.block << " key " << c.key;
        }
    }
}

// ---------------------------------------------------------------------------
// Refused keys and lengths: nothing is written
// ---------------------------------------------------------------------------

class AesRefusalTest : public ::testing::Test {
protected:
    // The key bytes are 1 to 32. The output is filled with the marker 0xEE, so any write shows up
    // as a changed byte.
    void SetUp() override {
        for (size_t i = 0; i < sizeof key_; ++i) {
            key_[i] = static_cast<uint8_t>(i + 1);
        }
        std::memset(in_, 0x5A, sizeof in_);
        std::memset(out_, 0xEE, sizeof out_);
    }

    // Returns false as soon as any output byte no longer holds the 0xEE marker.
    bool out_untouched() const {
        for (uint8_t b : out_) {
            if (b != 0xEE) {
                return false;
            }
        }
        return true;
    }

    uint8_t key_[32];
    uint8_t in_[64];
    uint8_t out_[64];
};

TEST_F(AesRefusalTest, InvalidLengthsLeaveCipherNotReady) {
    struct Case {
        int key_length, block_length;
    };
    // Each case has a key length or a block length outside 16, 24 and 32, including 0, negative
    // values and 64.
    const Case cases[] = {{20, 16}, {0, 16}, {-16, 16}, {15, 16}, {64, 16}, {16, 20}, {16, 0}, {16, 64}};
    for (const Case& c : cases) {
        AesCipher aes;
        aes.setKey(key_, nullptr, c.key_length, c.block_length);
        EXPECT_FALSE(aes.ready()) << c.key_length << "/" << c.block_length;
        // Every entry point is called on the refused cipher, and none of them may write to out_.
        aes.cipherBuffer(in_, out_, 32, 1);
        aes.decipherBuffer(in_, out_, 32);
        aes.cipherBlock(in_, out_);
        aes.decipherBlock(in_, out_);
        aes.cipherBlock16(in_, out_);
        EXPECT_TRUE(out_untouched()) << c.key_length << "/" << c.block_length;
    }
}

TEST_F(AesRefusalTest, TwentyByteKeyWritesNothing) {
    AesCipher aes;
    // Passes an IV as well, so the refusal does not depend on a missing IV.
    aes.setKey(key_, key_, 20, 16);
    EXPECT_FALSE(aes.ready());
    aes.cipherBuffer(in_, out_, 16, 1);
    EXPECT_TRUE(out_untouched());
}

TEST_F(AesRefusalTest, MissingKeyLeavesCipherNotReady) {
    AesCipher aes;
    // A null key is refused, and a default-constructed cipher is not ready before any setKey.
    aes.setKey(nullptr, nullptr, 16, 16);
    EXPECT_FALSE(aes.ready());
    EXPECT_FALSE(AesCipher().ready());
}

// A refused setKey also drops the key set before it.
TEST_F(AesRefusalTest, RefusedSetKeyDropsEarlierKey) {
    AesCipher aes;
    aes.setKey(key_, nullptr, 16, 16);
    ASSERT_TRUE(aes.ready());
    // A refused second setKey must leave the object unusable rather than keep the earlier 16-byte
    // key.
    aes.setKey(key_, nullptr, 20, 16);
    EXPECT_FALSE(aes.ready());
    aes.cipherBuffer(in_, out_, 16, 1);
    EXPECT_TRUE(out_untouched());
}

TEST_F(AesRefusalTest, LengthNotAMultipleOfTheBlockWritesNothing) {
    AesCipher aes;
    aes.setKey(key_, nullptr, 16, 16);
    ASSERT_TRUE(aes.ready());
    // Every mode is tried with each length, including zero. The output must keep the marker for
    // every length listed.
    for (size_t n : {size_t{17}, size_t{0}, size_t{15}, size_t{33}}) {
        for (int mode : {0, 1, 2}) {
            aes.cipherBuffer(in_, out_, n, mode);
        }
        aes.decipherBuffer(in_, out_, n);
        EXPECT_TRUE(out_untouched()) << n;
    }

    AesCipher wide;
    // A 32-byte block length is accepted, but 16 bytes of data is less than one block, and
    // cipherBlock16 writes nothing for a 32-byte block.
    wide.setKey(key_, nullptr, 16, 32);
    ASSERT_TRUE(wide.ready());
    wide.cipherBuffer(in_, out_, 16, 1);
    wide.cipherBlock16(in_, out_);
    EXPECT_TRUE(out_untouched());
}

// ---------------------------------------------------------------------------
// Random bytes
// ---------------------------------------------------------------------------

TEST(RandomBytesTest, FillsTheWholeBuffer) {
    std::vector<uint8_t> a(4096, 0);
    std::vector<uint8_t> b(4096, 0);
    ASSERT_TRUE(gen_random_bytes(a.data(), a.size()));
    ASSERT_TRUE(gen_random_bytes(b.data(), b.size()));
    // Two calls must give different contents.
    EXPECT_NE(a, b);
    // Every 64-byte stretch got bytes: a stretch of zeros is out of reach by chance.
    for (size_t off = 0; off < a.size(); off += 64) {
        // Compares each 64-byte slice with 64 zero bytes.
        EXPECT_NE(std::vector<uint8_t>(a.begin() + off, a.begin() + off + 64), std::vector<uint8_t>(64, 0)) << off;
    }
    // A null buffer with length 0 must still report success.
    EXPECT_TRUE(gen_random_bytes(nullptr, 0));
}

}  // namespace
