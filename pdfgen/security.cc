#include "pdfgen/security.h"

#include <cstring>
#include <vector>

#include "pdfgen/ciphers.h"
#include "pdfgen/handle.h"
#include "pdfgen/output.h"

namespace {

// The standard's object key: MD5 of the file key, the object number (3 bytes)
// and generation (2 bytes), low bytes first, with the "sAlT" suffix for AES.
int sec_object_key(const GenHandle* h, int64_t objnum, int gen, bool aes, uint8_t key[16]) {
    uint8_t input[32 + 9];
    int n = h->key_length;
    memcpy(input, h->file_key, size_t(n));
    input[n++] = uint8_t(objnum);
    input[n++] = uint8_t(objnum >> 8);
    input[n++] = uint8_t(objnum >> 16);
    input[n++] = uint8_t(gen);
    input[n++] = uint8_t(gen >> 8);
    if (aes) {
        memcpy(input + n, "sAlT", 4);
        n += 4;
    }
    md5_digest(input, size_t(n), key);
    int len = h->key_length + 5;
    return len < 16 ? len : 16;
}

}  // namespace

bool sec_is_aes(const GenHandle* h) {
    return h->crypt_mode == CRYPT_AESV2 || h->crypt_mode == CRYPT_AESV3;
}

void sec_set_object_key(GenHandle* h) {
    uint8_t key[16];
    int len = sec_object_key(h, h->out->objnum, h->out->gen, false, key);
    rc4_set_key(&h->out->rc4, len, key);
}

void sec_crypt(GenHandle* h, const uint8_t* in, size_t len, uint8_t* out) {
    rc4_crypt(&h->out->rc4, len, in, out);
}

std::string sec_aes_encrypt(GenHandle* h, const uint8_t* data, size_t len, int64_t objnum, int gen) {
    uint8_t key[32];
    int key_len = 16;
    if (h->crypt_mode == CRYPT_AESV3) {
        memcpy(key, h->file_key, 32);
        key_len = 32;
    } else {
        sec_object_key(h, objnum, gen, true, key);
    }
    size_t padded = (len / 16 + 1) * 16;
    std::string result(16 + padded, '\0');
    auto* out = reinterpret_cast<uint8_t*>(&result[0]);
    gen_random_bytes(out, 16);
    std::vector<uint8_t> plain(padded, uint8_t(padded - len));
    if (len) memcpy(plain.data(), data, len);
    AesCipher aes;
    aes.setKey(key, out, key_len, 16);
    aes.cipherBuffer(plain.data(), out + 16, padded, 1);
    return result;
}

std::string sec_encrypt_string(GenHandle* h, const void* bytes, size_t len, int64_t objnum, int gen) {
    const auto* b = static_cast<const uint8_t*>(bytes);
    if (sec_is_aes(h)) return sec_aes_encrypt(h, b, len, objnum, gen);
    std::string result(b, b + len);
    uint8_t key[16];
    Rc4State rc4;
    rc4_set_key(&rc4, sec_object_key(h, objnum, gen, false, key), key);
    rc4_crypt(&rc4, len, b, reinterpret_cast<uint8_t*>(&result[0]));
    return result;
}
