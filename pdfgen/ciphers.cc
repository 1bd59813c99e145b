// md5_, rc4_, AesCipher: MD5 (RFC 1321), RC4, and Rijndael with the fast
// table-driven round of FIPS 197 (generalised to 24- and 32-byte blocks);
// AES itself runs on the processor's AES instructions where it has them.
#include "pdfgen/ciphers.h"

#include <atomic>
#include <cerrno>
#include <cstring>

#include <sys/random.h>

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
#define AES_INSTRUCTIONS 1
#endif

// ---------------------------------------------------------------------------
// MD5
// ---------------------------------------------------------------------------

namespace {

// Little-endian conversions between words and bytes.
void md5_encode(uint8_t* out, const uint32_t* in, size_t words) {
    for (size_t i = 0; i < words; ++i) {
        out[4 * i] = static_cast<uint8_t>(in[i]);
        out[4 * i + 1] = static_cast<uint8_t>(in[i] >> 8);
        out[4 * i + 2] = static_cast<uint8_t>(in[i] >> 16);
        out[4 * i + 3] = static_cast<uint8_t>(in[i] >> 24);
    }
}

void md5_decode(uint32_t* out, const uint8_t* in, size_t words) {
    for (size_t i = 0; i < words; ++i) {
        out[i] = uint32_t{in[4 * i]} | uint32_t{in[4 * i + 1]} << 8 | uint32_t{in[4 * i + 2]} << 16 |
                 uint32_t{in[4 * i + 3]} << 24;
    }
}

inline uint32_t rotl(uint32_t x, int n) { return (x << n) | (x >> (32 - n)); }

// Per-step constants of RFC 1321: the additive constant T[i] and the shift.
constexpr uint32_t kMd5T[64] = {
    0xd76aa478, 0xe8c7b756, 0x242070db, 0xc1bdceee, 0xf57c0faf, 0x4787c62a, 0xa8304613, 0xfd469501,
    0x698098d8, 0x8b44f7af, 0xffff5bb1, 0x895cd7be, 0x6b901122, 0xfd987193, 0xa679438e, 0x49b40821,
    0xf61e2562, 0xc040b340, 0x265e5a51, 0xe9b6c7aa, 0xd62f105d, 0x02441453, 0xd8a1e681, 0xe7d3fbc8,
    0x21e1cde6, 0xc33707d6, 0xf4d50d87, 0x455a14ed, 0xa9e3e905, 0xfcefa3f8, 0x676f02d9, 0x8d2a4c8a,
    0xfffa3942, 0x8771f681, 0x6d9d6122, 0xfde5380c, 0xa4beea44, 0x4bdecfa9, 0xf6bb4b60, 0xbebfbc70,
    0x289b7ec6, 0xeaa127fa, 0xd4ef3085, 0x04881d05, 0xd9d4d039, 0xe6db99e5, 0x1fa27cf8, 0xc4ac5665,
    0xf4292244, 0x432aff97, 0xab9423a7, 0xfc93a039, 0x655b59c3, 0x8f0ccc92, 0xffeff47d, 0x85845dd1,
    0x6fa87e4f, 0xfe2ce6e0, 0xa3014314, 0x4e0811a1, 0xf7537e82, 0xbd3af235, 0x2ad7d2bb, 0xeb86d391,
};
constexpr int kMd5Shift[4][4] = {{7, 12, 17, 22}, {5, 9, 14, 20}, {4, 11, 16, 23}, {6, 10, 15, 21}};

// The compression function: the four rounds of sixteen steps over one 64-byte block.
void md5_transform(uint32_t state[4], const uint8_t block[64]) {
    uint32_t x[16];
    md5_decode(x, block, 16);
    uint32_t a = state[0], b = state[1], c = state[2], d = state[3];
    for (int i = 0; i < 64; ++i) {
        const int round = i / 16;
        uint32_t f;
        int k;
        switch (round) {
        case 0:
            f = (b & c) | (~b & d);
            k = i;
            break;
        case 1:
            f = (b & d) | (c & ~d);
            k = (5 * i + 1) % 16;
            break;
        case 2:
            f = b ^ c ^ d;
            k = (3 * i + 5) % 16;
            break;
        default:
            f = c ^ (b | ~d);
            k = (7 * i) % 16;
            break;
        }
        const uint32_t rotated = rotl(a + f + x[k] + kMd5T[i], kMd5Shift[round][i % 4]);
        a = d;
        d = c;
        c = b;
        b = b + rotated;
    }
    state[0] += a;
    state[1] += b;
    state[2] += c;
    state[3] += d;
}

}  // namespace

void md5_init(Md5Context* ctx) {
    ctx->count[0] = ctx->count[1] = 0;
    ctx->state[0] = 0x67452301;
    ctx->state[1] = 0xEFCDAB89;
    ctx->state[2] = 0x98BADCFE;
    ctx->state[3] = 0x10325476;
}

void md5_update(Md5Context* ctx, const void* bytes, size_t length) {
    const uint8_t* input = static_cast<const uint8_t*>(bytes);
    size_t index = (ctx->count[0] >> 3) & 0x3F;

    // The bit count is kept modulo 2^64, as the padding records it.
    const uint64_t bits = (uint64_t{ctx->count[1]} << 32 | ctx->count[0]) + (uint64_t{length} << 3);
    ctx->count[0] = static_cast<uint32_t>(bits);
    ctx->count[1] = static_cast<uint32_t>(bits >> 32);

    const size_t part = 64 - index;
    size_t i = 0;
    if (length >= part) {
        std::memcpy(&ctx->buffer[index], input, part);
        md5_transform(ctx->state, ctx->buffer);
        for (i = part; i + 63 < length; i += 64) {
            md5_transform(ctx->state, &input[i]);
        }
        index = 0;
    }
    if (length > i) {
        std::memcpy(&ctx->buffer[index], &input[i], length - i);
    }
}

void md5_final(uint8_t digest[16], Md5Context* ctx) {
    static const uint8_t padding[64] = {0x80};
    uint8_t bits[8];
    md5_encode(bits, ctx->count, 2);

    const size_t index = (ctx->count[0] >> 3) & 0x3F;
    const size_t pad_length = index < 56 ? 56 - index : 120 - index;
    md5_update(ctx, padding, pad_length);
    md5_update(ctx, bits, 8);

    md5_encode(digest, ctx->state, 4);
    std::memset(ctx, 0, sizeof *ctx);
}

void md5_digest(const void* bytes, size_t length, uint8_t digest[16]) {
    Md5Context ctx;
    md5_init(&ctx);
    md5_update(&ctx, bytes, length);
    md5_final(digest, &ctx);
}

// ---------------------------------------------------------------------------
// RC4
// ---------------------------------------------------------------------------

// A missing or empty key leaves the identity permutation rather than divide by
// a zero key length; a key longer than 256 bytes uses its first 256.
void rc4_set_key(Rc4State* st, int key_length, const uint8_t* key) {
    st->x = 0;
    st->y = 0;
    for (int i = 0; i < 256; ++i) {
        st->perm[i] = i;
    }
    if (key == nullptr || key_length < 1) {
        return;
    }
    int j = 0;
    for (int i = 0; i < 256; ++i) {
        j = (j + st->perm[i] + key[i % key_length]) & 0xFF;
        const int t = st->perm[i];
        st->perm[i] = st->perm[j];
        st->perm[j] = t;
    }
}

void rc4_crypt(Rc4State* st, size_t length, const uint8_t* in, uint8_t* out) {
    int x = st->x;
    int y = st->y;
    int* perm = st->perm;
    for (size_t i = 0; i < length; ++i) {
        x = (x + 1) & 0xFF;
        const int sx = perm[x];
        y = (y + sx) & 0xFF;
        const int sy = perm[y];
        perm[x] = sy;
        perm[y] = sx;
        out[i] = static_cast<uint8_t>(in[i] ^ perm[(sx + sy) & 0xFF]);
    }
    st->x = x;
    st->y = y;
}

// ---------------------------------------------------------------------------
// Rijndael / AES
// ---------------------------------------------------------------------------

namespace {

constexpr uint8_t xtime(uint8_t b) { return static_cast<uint8_t>((b << 1) ^ ((b & 0x80) ? 0x1B : 0x00)); }

constexpr uint8_t gf_mul(uint8_t a, uint8_t b) {
    uint8_t product = 0;
    while (b != 0) {
        if (b & 1) {
            product ^= a;
        }
        a = xtime(a);
        b >>= 1;
    }
    return product;
}

constexpr uint32_t word(uint8_t b0, uint8_t b1, uint8_t b2, uint8_t b3) {
    return uint32_t{b0} << 24 | uint32_t{b1} << 16 | uint32_t{b2} << 8 | b3;
}

constexpr uint32_t rotr(uint32_t x, int n) { return n == 0 ? x : (x >> n) | (x << (32 - n)); }

// The S-box and its inverse, and the four round tables for each direction,
// derived at compile time from the field arithmetic that defines them.
struct AesTables {
    uint8_t sbox[256] = {};
    uint8_t inv_sbox[256] = {};
    uint32_t te[4][256] = {};
    uint32_t td[4][256] = {};
};

constexpr AesTables make_aes_tables() {
    AesTables t;
    // Walk the multiplicative group with generator 3 to pair each element with its inverse.
    uint8_t inverse[256] = {};
    uint8_t p = 1;
    uint8_t q = 1;
    do {
        p = static_cast<uint8_t>(p ^ xtime(p));  // p *= 3
        q = static_cast<uint8_t>(q ^ (q << 1));  // q /= 3
        q = static_cast<uint8_t>(q ^ (q << 2));
        q = static_cast<uint8_t>(q ^ (q << 4));
        if (q & 0x80) {
            q ^= 0x09;
        }
        inverse[p] = q;
    } while (p != 1);
    for (int i = 0; i < 256; ++i) {
        const uint8_t b = inverse[i];
        const uint8_t s = static_cast<uint8_t>(b ^ ((b << 1) | (b >> 7)) ^ ((b << 2) | (b >> 6)) ^
                                               ((b << 3) | (b >> 5)) ^ ((b << 4) | (b >> 4)) ^ 0x63);
        t.sbox[i] = s;
        t.inv_sbox[s] = static_cast<uint8_t>(i);
    }
    for (int i = 0; i < 256; ++i) {
        const uint8_t s = t.sbox[i];
        const uint8_t v = t.inv_sbox[i];
        const uint32_t e = word(gf_mul(s, 2), s, s, gf_mul(s, 3));
        const uint32_t d = word(gf_mul(v, 14), gf_mul(v, 9), gf_mul(v, 13), gf_mul(v, 11));
        for (int k = 0; k < 4; ++k) {
            t.te[k][i] = rotr(e, 8 * k);
            t.td[k][i] = rotr(d, 8 * k);
        }
    }
    return t;
}

constexpr AesTables kAes = make_aes_tables();

constexpr int kMaxRounds = 14;
constexpr int kMaxBlockWords = 8;

inline uint8_t byte_of(uint32_t w, int n) { return static_cast<uint8_t>(w >> (24 - 8 * n)); }

inline uint32_t load_be(const uint8_t* p) { return word(p[0], p[1], p[2], p[3]); }

inline void store_be(uint8_t* p, uint32_t w) {
    for (int n = 0; n < 4; ++n) {
        p[n] = byte_of(w, n);
    }
}

uint32_t sub_word(uint32_t w) {
    return word(kAes.sbox[byte_of(w, 0)], kAes.sbox[byte_of(w, 1)], kAes.sbox[byte_of(w, 2)], kAes.sbox[byte_of(w, 3)]);
}

// InvMixColumns of one round-key word (the table lookups undo the S-box first).
uint32_t inv_mix_word(uint32_t w) {
    uint32_t r = 0;
    for (int n = 0; n < 4; ++n) {
        r ^= kAes.td[n][kAes.sbox[byte_of(w, n)]];
    }
    return r;
}

// Column offset read for row 'row' (1 to 3) of a block of NB words: the
// Rijndael row shifts (1, 2, 3; or 1, 3, 4 for 8-word blocks), mirrored when deciphering.
template <int NB, bool Inverse> constexpr int row_offset(int row) {
    const int shift = (NB == 8 && row > 1) ? row + 1 : row;
    return Inverse ? NB - shift : shift;
}

// One block of NB words through the table-driven cipher: forward, or the
// equivalent inverse cipher with the decryption round keys.
template <int NB, bool Inverse>
void rijndael_block(const uint32_t (*rk)[8], int rounds, const uint8_t* in, uint8_t* out) {
    const uint32_t(*table)[256] = Inverse ? kAes.td : kAes.te;
    const uint8_t* sbox = Inverse ? kAes.inv_sbox : kAes.sbox;
    constexpr int c1 = row_offset<NB, Inverse>(1);
    constexpr int c2 = row_offset<NB, Inverse>(2);
    constexpr int c3 = row_offset<NB, Inverse>(3);
    uint32_t s[NB];
    uint32_t t[NB];
    for (int j = 0; j < NB; ++j) {
        s[j] = load_be(in + 4 * j) ^ rk[0][j];
    }
    for (int r = 1; r < rounds; ++r) {
        for (int j = 0; j < NB; ++j) {
            t[j] = table[0][byte_of(s[j], 0)] ^ table[1][byte_of(s[(j + c1) % NB], 1)] ^
                   table[2][byte_of(s[(j + c2) % NB], 2)] ^ table[3][byte_of(s[(j + c3) % NB], 3)] ^ rk[r][j];
        }
        std::memcpy(s, t, sizeof s);
    }
    for (int j = 0; j < NB; ++j) {
        const uint32_t w = word(sbox[byte_of(s[j], 0)], sbox[byte_of(s[(j + c1) % NB], 1)],
                                sbox[byte_of(s[(j + c2) % NB], 2)], sbox[byte_of(s[(j + c3) % NB], 3)]);
        store_be(out + 4 * j, w ^ rk[rounds][j]);
    }
}

template <bool Inverse>
void rijndael_block_any(int nb, const uint32_t (*rk)[8], int rounds, const uint8_t* in, uint8_t* out) {
    switch (nb) {
    case 4: rijndael_block<4, Inverse>(rk, rounds, in, out); break;
    case 6: rijndael_block<6, Inverse>(rk, rounds, in, out); break;
    default: rijndael_block<8, Inverse>(rk, rounds, in, out); break;
    }
}

bool valid_rijndael_length(int length) { return length == 16 || length == 24 || length == 32; }

std::atomic<bool> aes_instructions_wanted{true};

// Whether AES blocks go through the processor's AES instructions.
bool aes_instructions() {
#ifdef AES_INSTRUCTIONS
    static const bool present = __builtin_cpu_supports("aes") && __builtin_cpu_supports("sse2");
    return present && aes_instructions_wanted.load(std::memory_order_relaxed);
#else
    return false;
#endif
}

#ifdef AES_INSTRUCTIONS

// Round keys in the order of their bytes, as the instructions take them.
__attribute__((target("sse2"))) inline __m128i round_key(const uint8_t (*keys)[16], int r) {
    return _mm_loadu_si128(reinterpret_cast<const __m128i*>(keys[r]));
}

__attribute__((target("aes,sse2"))) void aesni_cipher_block(const uint8_t (*keys)[16], int rounds, const uint8_t* in,
                                                            uint8_t* out) {
    __m128i s = _mm_xor_si128(_mm_loadu_si128(reinterpret_cast<const __m128i*>(in)), round_key(keys, 0));
    for (int r = 1; r < rounds; ++r) s = _mm_aesenc_si128(s, round_key(keys, r));
    s = _mm_aesenclast_si128(s, round_key(keys, rounds));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out), s);
}

// CBC decryption of n bytes (whole blocks), four blocks at a time: the
// blocks do not wait for each other, so the instructions overlap. The
// ciphertext is loaded before any output is stored, so in may equal out.
// chain holds the block before the first and is left holding the last.
__attribute__((target("aes,sse2"))) void aesni_cbc_decipher(const uint8_t (*keys)[16], int rounds, uint8_t* chain,
                                                            const uint8_t* in, uint8_t* out, size_t n) {
    __m128i previous = _mm_loadu_si128(reinterpret_cast<const __m128i*>(chain));
    const __m128i first = round_key(keys, 0), last = round_key(keys, rounds);
    size_t off = 0;
    for (; off + 64 <= n; off += 64) {
        __m128i c[4], s[4];
        for (int k = 0; k < 4; ++k) {
            c[k] = _mm_loadu_si128(reinterpret_cast<const __m128i*>(in + off + 16 * k));
            s[k] = _mm_xor_si128(c[k], first);
        }
        for (int r = 1; r < rounds; ++r) {
            const __m128i key = round_key(keys, r);
            for (int k = 0; k < 4; ++k) s[k] = _mm_aesdec_si128(s[k], key);
        }
        for (int k = 0; k < 4; ++k) {
            s[k] = _mm_xor_si128(_mm_aesdeclast_si128(s[k], last), k == 0 ? previous : c[k - 1]);
            _mm_storeu_si128(reinterpret_cast<__m128i*>(out + off + 16 * k), s[k]);
        }
        previous = c[3];
    }
    for (; off < n; off += 16) {
        const __m128i c = _mm_loadu_si128(reinterpret_cast<const __m128i*>(in + off));
        __m128i s = _mm_xor_si128(c, first);
        for (int r = 1; r < rounds; ++r) s = _mm_aesdec_si128(s, round_key(keys, r));
        s = _mm_xor_si128(_mm_aesdeclast_si128(s, last), previous);
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out + off), s);
        previous = c;
    }
    _mm_storeu_si128(reinterpret_cast<__m128i*>(chain), previous);
}

#endif

// The round keys of 16-byte blocks as bytes, for the instructions.
void round_key_bytes(const uint32_t (*keys)[8], int rounds, uint8_t (*bytes)[16]) {
    for (int r = 0; r <= rounds; ++r)
        for (int j = 0; j < 4; ++j) store_be(bytes[r] + 4 * j, keys[r][j]);
}

void xor_block(uint8_t* out, const uint8_t* a, const uint8_t* b, int length) {
    for (int i = 0; i < length; ++i) {
        out[i] = static_cast<uint8_t>(a[i] ^ b[i]);
    }
}

}  // namespace

AesCipher::AesCipher() = default;

// The round keys are derived from the file key: they do not outlive the cipher.
AesCipher::~AesCipher() {
    explicit_bzero(enc_keys_, sizeof enc_keys_);
    explicit_bzero(dec_keys_, sizeof dec_keys_);
    explicit_bzero(enc_bytes_, sizeof enc_bytes_);
    explicit_bzero(dec_bytes_, sizeof dec_bytes_);
}

void aes_set_instructions(bool use) { aes_instructions_wanted.store(use, std::memory_order_relaxed); }

// An invalid call also drops any earlier key, so that nothing is ever
// encrypted under a key the caller meant to replace.
void AesCipher::setKey(const uint8_t* key, const uint8_t* chain, int key_length, int block_length) {
    key_ready_ = false;
    if (key == nullptr || !valid_rijndael_length(key_length) || !valid_rijndael_length(block_length)) {
        return;
    }
    key_length_ = key_length;
    block_length_ = block_length;
    const int nk = key_length / 4;
    const int nb = block_length / 4;
    rounds_ = (nk > nb ? nk : nb) + 6;

    if (chain != nullptr) {
        std::memcpy(initial_chain_, chain, static_cast<size_t>(block_length));
    } else {
        std::memset(initial_chain_, 0, sizeof initial_chain_);
    }
    std::memcpy(chain_, initial_chain_, sizeof chain_);

    expandEncryptionKey(key, nk, nb);
    deriveDecryptionKey(nb);
    if (nb == 4) {
        round_key_bytes(enc_keys_, rounds_, enc_bytes_);
        round_key_bytes(dec_keys_, rounds_, dec_bytes_);
    }
    key_ready_ = true;
}

// The Rijndael key schedule: nb x (rounds + 1) words, laid out one round per row.
void AesCipher::expandEncryptionKey(const uint8_t* key, int nk, int nb) {
    uint32_t w[(kMaxRounds + 1) * kMaxBlockWords];
    const int total = nb * (rounds_ + 1);
    uint8_t rcon = 1;
    for (int i = 0; i < total; ++i) {
        if (i < nk) {
            w[i] = load_be(key + 4 * i);
            continue;
        }
        uint32_t temp = w[i - 1];
        if (i % nk == 0) {
            temp = sub_word(rotr(temp, 24)) ^ (uint32_t{rcon} << 24);
            rcon = xtime(rcon);
        } else if (nk > 6 && i % nk == 4) {
            temp = sub_word(temp);
        }
        w[i] = w[i - nk] ^ temp;
    }
    for (int i = 0; i < total; ++i) {
        enc_keys_[i / nb][i % nb] = w[i];
    }
}

// Round keys of the equivalent inverse cipher: reversed order, inner ones through InvMixColumns.
void AesCipher::deriveDecryptionKey(int nb) {
    for (int r = 0; r <= rounds_; ++r) {
        for (int j = 0; j < nb; ++j) {
            const uint32_t k = enc_keys_[rounds_ - r][j];
            dec_keys_[r][j] = (r == 0 || r == rounds_) ? k : inv_mix_word(k);
        }
    }
}

void AesCipher::cipherBlock16(const uint8_t in[16], uint8_t out[16]) {
    if (!key_ready_ || block_length_ != 16) {
        return;
    }
#ifdef AES_INSTRUCTIONS
    if (aes_instructions()) {
        aesni_cipher_block(enc_bytes_, rounds_, in, out);
        return;
    }
#endif
    rijndael_block<4, false>(enc_keys_, rounds_, in, out);
}

void AesCipher::cipherBlock(const uint8_t* in, uint8_t* out) {
    if (!key_ready_) {
        return;
    }
    if (block_length_ == 16) {
        cipherBlock16(in, out);
        return;
    }
    rijndael_block_any<false>(block_length_ / 4, enc_keys_, rounds_, in, out);
}

void AesCipher::decipherBlock(const uint8_t* in, uint8_t* out) {
    if (!key_ready_) {
        return;
    }
    rijndael_block_any<true>(block_length_ / 4, dec_keys_, rounds_, in, out);
}

bool AesCipher::acceptsLength(size_t n) const {
    return key_ready_ && n > 0 && n % static_cast<size_t>(block_length_) == 0;
}

void AesCipher::cipherBuffer(const uint8_t* in, uint8_t* out, size_t n, int mode) {
    if (!acceptsLength(n)) {
        return;
    }
    const size_t bl = static_cast<size_t>(block_length_);
    uint8_t block[kMaxBlockWords * 4];
    for (size_t off = 0; off < n; off += bl) {
        switch (mode) {
        case 1:  // CBC: encrypt chain XOR input; the result is the next chain
            xor_block(block, chain_, in + off, block_length_);
            cipherBlock(block, chain_);
            std::memcpy(out + off, chain_, bl);
            break;
        case 2:  // CFB, full-block feedback: input XOR encrypted chain; the result is the next chain
            cipherBlock(chain_, block);
            xor_block(chain_, block, in + off, block_length_);
            std::memcpy(out + off, chain_, bl);
            break;
        default:  // ECB
            std::memcpy(block, in + off, bl);
            cipherBlock(block, out + off);
            break;
        }
    }
}

void AesCipher::decipherBuffer(const uint8_t* in, uint8_t* out, size_t n) {
    if (!acceptsLength(n)) {
        return;
    }
#ifdef AES_INSTRUCTIONS
    if (block_length_ == 16 && aes_instructions()) {
        aesni_cbc_decipher(dec_bytes_, rounds_, chain_, in, out, n);
        return;
    }
#endif
    const size_t bl = static_cast<size_t>(block_length_);
    uint8_t cipher_text[kMaxBlockWords * 4];
    uint8_t plain[kMaxBlockWords * 4];
    for (size_t off = 0; off < n; off += bl) {
        std::memcpy(cipher_text, in + off, bl);  // in may equal out
        decipherBlock(cipher_text, plain);
        xor_block(out + off, plain, chain_, block_length_);
        std::memcpy(chain_, cipher_text, bl);
    }
}

// ---------------------------------------------------------------------------
// Random bytes
// ---------------------------------------------------------------------------

bool gen_random_bytes(uint8_t* out, size_t n) {
    size_t filled = 0;
    while (filled < n) {
        const ssize_t got = getrandom(out + filled, n - filled, 0);
        if (got < 0) {
            if (errno == EINTR) {
                continue;
            }
            return false;
        }
        filled += static_cast<size_t>(got);
    }
    return true;
}
