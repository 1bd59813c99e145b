// md5_, rc4_, AesCipher: the digest and ciphers of the security handler and of
// the generator's identifiers: MD5 as RFC 1321 defines it, RC4 (ARCFOUR) as the
// PDF standard security handler uses it, and Rijndael, which is AES as FIPS 197
// defines it when its blocks are 16 bytes.
#pragma once

#include <cstddef>
#include <cstdint>

struct Md5Context {
    uint32_t state[4];
    uint32_t count[2];  // bit count, low word first
    uint8_t buffer[64];
};

void md5_init(Md5Context* ctx);
void md5_update(Md5Context* ctx, const void* bytes, size_t length);
// Writes the digest, then zeroes the whole context.
void md5_final(uint8_t digest[16], Md5Context* ctx);
// One-shot digest of a buffer.
void md5_digest(const void* bytes, size_t length, uint8_t digest[16]);

struct Rc4State {
    int x;
    int y;
    int perm[256];
};

void rc4_set_key(Rc4State* st, int key_length, const uint8_t* key);
// Keystream XOR; in may equal out; the state carries on between calls.
void rc4_crypt(Rc4State* st, size_t length, const uint8_t* in, uint8_t* out);

// Rijndael with 16-, 24- or 32-byte keys and blocks (AES when the block is 16 bytes).
class AesCipher {
public:
    AesCipher();
    virtual ~AesCipher();
    // Leaves the key not ready unless the key is given and both lengths are 16, 24 or 32.
    // A null chain means an all-zero initial chain block.
    void setKey(const uint8_t* key, const uint8_t* chain, int key_length, int block_length);
    // Single blocks; each writes nothing unless the key is ready (and, for
    // cipherBlock16, the block length is 16).
    void cipherBlock16(const uint8_t in[16], uint8_t out[16]);
    void cipherBlock(const uint8_t* in, uint8_t* out);
    void decipherBlock(const uint8_t* in, uint8_t* out);
    // mode 1 CBC, 2 CFB, any other value ECB; nothing happens unless the key is
    // ready and n is a positive multiple of the block length.
    void cipherBuffer(const uint8_t* in, uint8_t* out, size_t n, int mode);
    // CBC decryption, the inverse of cipherBuffer in mode 1.
    void decipherBuffer(const uint8_t* in, uint8_t* out, size_t n);
    bool ready() const { return key_ready_; }

private:
    void expandEncryptionKey(const uint8_t* key, int nk, int nb);
    void deriveDecryptionKey(int nb);
    bool acceptsLength(size_t n) const;

    bool key_ready_ = false;
    int key_length_ = 0;
    int block_length_ = 0;
    int rounds_ = 0;
    uint32_t enc_keys_[15][8] = {};
    uint32_t dec_keys_[15][8] = {};
    // The round keys of 16-byte blocks in byte order, for the AES instructions.
    uint8_t enc_bytes_[15][16] = {};
    uint8_t dec_bytes_[15][16] = {};
    uint8_t initial_chain_[32] = {};
    uint8_t chain_[32] = {};
};

// Whether AES uses the processor's AES instructions where it has them (the
// default); off, the portable code runs everywhere. For tests that check
// that both give the same.
void aes_set_instructions(bool use);

// Fills a buffer with bytes from the system's random source; false when it fails.
bool gen_random_bytes(uint8_t* out, size_t n);
