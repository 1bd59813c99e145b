/*
 * Implements the standard security handler's key derivation and output encryption for a generator
 * handle. sec_set_encryption stores the passwords, makes the file identifier, then derives O, the
 * file key and U, and wipes the passwords; sec_use_input_key instead adopts a file key taken from
 * an input. The state in h->security then drives the /Encrypt dictionary, per-object RC4 keying of
 * the output stream through sec_set_object_key and sec_crypt, and string or data encryption
 * through sec_encrypt_string and sec_aes_encrypt. sec_wipe and sec_end_document clear the secrets
 * and reset the handle.
 */
#include "pdfgen/security.h"

#include <cstring>
#include <string>
#include <vector>

#include "pdfgen/ciphers.h"
#include "pdfgen/handle.h"
#include "pdfgen/output.h"
#include "pdfgen/writer.h"

namespace {

// The padding string of the standard security handler.
const uint8_t PASSWORD_PAD[32] = {0x28, 0xBF, 0x4E, 0x5E, 0x4E, 0x75, 0x8A, 0x41, 0x64, 0x00, 0x4E,
                                  0x56, 0xFF, 0xFA, 0x01, 0x08, 0x2E, 0x2E, 0x00, 0xB6, 0xD0, 0x68,
                                  0x3E, 0x80, 0x2F, 0x0C, 0xA9, 0xFE, 0x64, 0x53, 0x69, 0x7A};

// Fixed dictionary body for AES-128: revision 4, version 4, one crypt filter with a 16-byte key
// used for both strings and streams; only /P, /O and /U vary and are appended after it.
const char AES_ENCRYPT_TEXT[] =
    "/Filter/Standard/Length 128/R 4/V 4/CF<</StdCF<</Length 16/AuthEvent/DocOpen/CFM/AESV2>>>>"
    "/StrF/StdCF/StmF/StdCF ";

// explicit_bzero is used so clearing keys and passwords is not dropped as a dead store before the
// buffer goes out of scope.
void wipe(void* bytes, size_t n) { explicit_bzero(bytes, n); }

// The first min(len, 32) bytes of a password, then the start of the padding string.
void pad_password(const uint8_t* password, int len, uint8_t out[32]) {
    // A longer password is cut: with len 40 all 32 bytes come from the password; with len 3 the
    // first 3 bytes are the password and the other 29 are the first 29 padding bytes.
    int n = len < 32 ? len : 32;
    memcpy(out, password, size_t(n));
    memcpy(out + n, PASSWORD_PAD, size_t(32 - n));
}

// Returns the stored length, at most 32; the buffer is zeroed first so bytes past the text stay
// zero, and null gives length 0, the empty password.
int store_password(const char* text, uint8_t out[32]) {
    wipe(out, 32);
    if (!text) return 0;
    size_t n = strnlen(text, 32);
    memcpy(out, text, n);
    return int(n);
}

void rc4_once(const uint8_t* key, int key_len, const uint8_t* in, size_t len, uint8_t* out) {
    Rc4State rc4;
    rc4_set_key(&rc4, key_len, key);
    rc4_crypt(&rc4, len, in, out);
    wipe(&rc4, sizeof rc4);
}

// Revision 3 and later: 19 further RC4 passes with the key XORed with 1..19.
void rc4_passes_r3(const uint8_t* key, int key_len, uint8_t* data, size_t len) {
    uint8_t k[16];
    for (int i = 1; i <= 19; i++) {
        // Pass i uses every key byte XORed with i, so pass 1 flips the low bit of each byte; only
        // the first key_len bytes of k are set and used.
        for (int j = 0; j < key_len; j++) k[j] = uint8_t(key[j] ^ i);
        rc4_once(k, key_len, data, len, data);
    }
    wipe(k, sizeof k);
}

// Hashes the first n bytes of d 50 times in place, each digest replacing the previous one.
void md5_rounds_50(uint8_t d[16], int n) {
    for (int i = 0; i < 50; i++) md5_digest(d, size_t(n), d);
}

// The O value: RC4 of the padded user password under a key made from the
// owner password (the user password when the owner password is empty).
void sec_compute_owner_key(GenHandle* h) {
    uint8_t padded[32], d[16];
    if (h->security.owner_password_len > 0)
        pad_password(h->security.owner_password, h->security.owner_password_len, padded);
    else
        pad_password(h->security.user_password, h->security.user_password_len, padded);
    md5_digest(padded, 32, d);
    // Only the 128-bit case (revision 3) strengthens the digest; for a 5-byte key the first 5
    // bytes of the single digest serve directly as the RC4 key.
    if (h->security.key_length == 16) md5_rounds_50(d, 16);
    pad_password(h->security.user_password, h->security.user_password_len, padded);
    // O must be computed before the file key, because sec_compute_file_key hashes o_value.
    rc4_once(d, h->security.key_length, padded, 32, h->security.o_value);
    if (h->security.key_length == 16) rc4_passes_r3(d, h->security.key_length, h->security.o_value, 32);
    wipe(padded, sizeof padded);
    wipe(d, sizeof d);
}

// The file key from the user password, O, /P and the first file identifier.
void sec_compute_file_key(GenHandle* h) {
    uint8_t padded[32], d[16];
    pad_password(h->security.user_password, h->security.user_password_len, padded);
    uint32_t p = uint32_t(h->security.permissions);
    // /P enters the hash as four bytes, low byte first: permissions -3904 (0xFFFFF0C0) gives C0 F0
    // FF FF.
    uint8_t pbytes[4] = {uint8_t(p), uint8_t(p >> 8), uint8_t(p >> 16), uint8_t(p >> 24)};
    Md5Context ctx;
    md5_init(&ctx);
    md5_update(&ctx, padded, 32);
    md5_update(&ctx, h->security.o_value, 32);
    md5_update(&ctx, pbytes, 4);
    // The file identifier must already be set; sec_set_encryption makes it before this runs.
    md5_update(&ctx, h->security.file_id[0], 16);
    md5_final(d, &ctx);
    if (h->security.key_length == 16) md5_rounds_50(d, 16);
    wipe(h->security.file_key, sizeof h->security.file_key);
    // Only the first key_length bytes of the 16-byte digest become the key; the rest of file_key
    // stays zero.
    memcpy(h->security.file_key, d, size_t(h->security.key_length));
    wipe(padded, sizeof padded);
    wipe(d, sizeof d);
}

void sec_compute_user_key_r2(GenHandle* h) {
    sec_compute_file_key(h);
    rc4_once(h->security.file_key, h->security.key_length, PASSWORD_PAD, 32, h->security.u_value);
}

void sec_compute_user_key_r3(GenHandle* h) {
    sec_compute_file_key(h);
    uint8_t x[16];
    Md5Context ctx;
    md5_init(&ctx);
    md5_update(&ctx, PASSWORD_PAD, 32);
    md5_update(&ctx, h->security.file_id[0], 16);
    md5_final(x, &ctx);
    // Revision 3 U: the MD5 of the padding and identifier, encrypted 20 times in total, fills the
    // first 16 bytes and the last 16 are zero.
    rc4_once(h->security.file_key, h->security.key_length, x, 16, x);
    rc4_passes_r3(h->security.file_key, h->security.key_length, x, 16);
    memcpy(h->security.u_value, x, 16);
    memset(h->security.u_value + 16, 0, 16);
}

void put_hex_entry(GenHandle* h, const char* key, const uint8_t value[32]) {
    std::string hex = out_hex(value, 32);
    out_printf(h, "%s<%s> ", key, hex.c_str());
}

void sec_write_encrypt_dict_rc4(GenHandle* h) {
    h->security.encrypt_objnum = wr_begin_object(h, 0);
    out_puts(h, " <<");
    out_puts(h, "/Filter /Standard ");
    out_puts(h, "/V 2 ");
    // /Length is in bits: 5 bytes give 40, 16 bytes give 128, and the revision follows the same
    // choice.
    out_printf(h, "/Length %d ", h->security.key_length * 8);
    out_puts(h, h->security.key_length == 16 ? "/R 3 " : "/R 2 ");
    out_printf(h, "/P %d ", h->security.permissions);
    put_hex_entry(h, "/O", h->security.o_value);
    put_hex_entry(h, "/U", h->security.u_value);
    out_puts(h, ">> ");
    out_puts(h, "endobj ");
}

void sec_write_encrypt_dict_aes(GenHandle* h) {
    h->security.encrypt_objnum = wr_begin_object(h, 0);
    out_puts(h, " <<");
    out_puts(h, AES_ENCRYPT_TEXT);
    out_printf(h, "/P %d ", h->security.permissions);
    put_hex_entry(h, "/O", h->security.o_value);
    put_hex_entry(h, "/U", h->security.u_value);
    out_puts(h, ">> ");
    out_puts(h, "endobj ");
}

// The object key under the handle's file key.
int sec_object_key(const GenHandle* h, int64_t objnum, int gen, bool aes, uint8_t key[16]) {
    return sec_object_key_from(h->security.file_key, h->security.key_length, objnum, gen, aes, key);
}

}  // namespace

int sec_object_key_from(const uint8_t* file_key, int key_length, int64_t objnum, int gen, bool aes, uint8_t key[16]) {
    // Room for a 32-byte file key, 5 object bytes and the 4-byte AES suffix: 41 bytes.
    uint8_t input[32 + 9];
    int n = key_length;
    memcpy(input, file_key, size_t(n));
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
    explicit_bzero(input, sizeof input);
    // A 5-byte file key gives a 10-byte RC4 key; a 16-byte one gives 21, capped at 16.
    int len = key_length + 5;
    return len < 16 ? len : 16;
}

bool sec_is_aes(const GenHandle* h) {
    return h->security.crypt_mode == CRYPT_AESV2 || h->security.crypt_mode == CRYPT_AESV3;
}

void sec_set_object_key(GenHandle* h) {
    uint8_t key[16];
    // Keys the state from the output's current object number and generation, so it must run after
    // those are set and before that object's data goes through sec_crypt.
    int len = sec_object_key(h, h->out->objnum, h->out->gen, false, key);
    rc4_set_key(&h->out->rc4, len, key);
    wipe(key, sizeof key);
}

// The RC4 state advances with every call, so the bytes of one object must pass through in order
// and without gaps after sec_set_object_key.
void sec_crypt(GenHandle* h, const uint8_t* in, size_t len, uint8_t* out) { rc4_crypt(&h->out->rc4, len, in, out); }

std::string sec_aes_encrypt(GenHandle* h, const uint8_t* data, size_t len, int64_t objnum, int gen) {
    uint8_t key[32];
    int key_len = 16;
    if (h->security.crypt_mode == CRYPT_AESV3) {
        // AES-256 encrypts with the 32-byte file key itself; there is no per-object key.
        memcpy(key, h->security.file_key, 32);
        key_len = 32;
    } else {
        sec_object_key(h, objnum, gen, true, key);
    }
    // Padding always adds 1 to 16 bytes, each holding the pad count: 5 bytes pad to 16 with value
    // 11, and 16 bytes pad to 32 with value 16.
    size_t padded = (len / 16 + 1) * 16;
    std::string result(16 + padded, '\0');
    auto* out = reinterpret_cast<uint8_t*>(&result[0]);
    // Without fresh random bytes the IV would be all zeros: the output is failed.
    if (!gen_random_bytes(out, 16)) gen_io_failed(h);
    std::vector<uint8_t> plain(padded, uint8_t(padded - len));
    if (len) memcpy(plain.data(), data, len);
    AesCipher aes;
    // The first 16 bytes of the result serve as the IV and precede the ciphertext in the returned
    // text.
    aes.setKey(key, out, key_len, 16);
    aes.cipherBuffer(plain.data(), out + 16, padded, 1);
    wipe(key, sizeof key);
    return result;
}

std::string sec_encrypt_string(GenHandle* h, const void* bytes, size_t len, int64_t objnum, int gen) {
    const auto* b = static_cast<const uint8_t*>(bytes);
    // No key: the document took over encryption whose crypt filters are all
    // Identity, so strings stay as they are.
    if (h->security.key_length == 0) return std::string(b, b + len);
    if (sec_is_aes(h)) return sec_aes_encrypt(h, b, len, objnum, gen);
    std::string result(b, b + len);
    uint8_t key[16];
    Rc4State rc4;
    // RC4 keeps the length, so the result buffer starts as a copy of the input and is overwritten
    // with the cipher bytes.
    rc4_set_key(&rc4, sec_object_key(h, objnum, gen, false, key), key);
    rc4_crypt(&rc4, len, b, reinterpret_cast<uint8_t*>(&result[0]));
    wipe(key, sizeof key);
    wipe(&rc4, sizeof rc4);
    return result;
}

bool sec_set_encryption(GenHandle* h, int mode, uint32_t permissions, int key_bytes, const char* owner,
                        const char* user) {
    if (!gen_check(h, SCOPE_OBJECT | SCOPE_DOCUMENT)) return false;
    // Objects already written carry the old setting: a change now would leave
    // a document that no reader can decrypt.
    if (gen_scope(h) != SCOPE_OBJECT && h->tables.obj_last > 0) {
        gen_error(h, GEN_ERR_STATE, "encryption set after the first object");
        return false;
    }
    if (mode == CRYPT_NONE) {
        h->security.crypt_mode = CRYPT_NONE;
        return true;
    }
    // AES-128 ignores key_bytes; a bad RC4 length is reported but then falls back to 16 bytes
    // instead of failing.
    if (mode == CRYPT_AESV2) key_bytes = 16;
    if (key_bytes != 5 && key_bytes != 16) {
        gen_error(h, GEN_ERR_VALUE, "key length");
        key_bytes = 16;
    }
    h->security.crypt_mode = mode == CRYPT_AESV2 ? CRYPT_AESV2 : CRYPT_RC4;
    h->security.key_length = key_bytes;
    // Bits 1 and 2 are cleared and the high bits set; permissions 0 gives 0xFFFFF0C0, stored as
    // -3904.
    h->security.permissions = int32_t((permissions & 0xFFFFFFFCu) | 0xFFFFF0C0u);
    h->security.encrypt_objnum = 0;
    h->security.owner_password_len = store_password(owner, h->security.owner_password);
    h->security.user_password_len = store_password(user, h->security.user_password);
    // Order matters: the identifier feeds the file key and U, and O feeds the file key, so the
    // identifier comes first and O before U.
    sec_make_file_id(h);
    sec_compute_owner_key(h);
    if (key_bytes == 16)
        sec_compute_user_key_r3(h);
    else
        sec_compute_user_key_r2(h);
    wipe(h->security.owner_password, 32);
    wipe(h->security.user_password, 32);
    h->security.owner_password_len = h->security.user_password_len = 0;
    return true;
}

void sec_make_file_id(GenHandle* h) {
    static const InfoSlot order[] = {INFO_KEYWORDS, INFO_SUBJECT, INFO_TITLE, INFO_CREATOR, INFO_AUTHOR};
    Md5Context ctx;
    md5_init(&ctx);
    // Only set Info slots contribute, in this fixed order; the random nonce below keeps two
    // documents with equal Info from sharing an identifier.
    for (InfoSlot slot : order) {
        const std::optional<InfoValue>& v = h->info.slots[slot];
        if (v) md5_update(&ctx, v->bytes.data(), v->bytes.size());
    }
    uint8_t nonce[16];
    gen_random_bytes(nonce, sizeof nonce);
    md5_update(&ctx, nonce, sizeof nonce);
    md5_final(h->security.file_id[0], &ctx);
    // Both identifiers start equal, and the raw input forms are cleared so the generated ones are
    // written.
    memcpy(h->security.file_id[1], h->security.file_id[0], 16);
    h->security.file_id_raw[0].clear();
    h->security.file_id_raw[1].clear();
    h->security.file_id_set = true;
    h->security.file_id_is_input = false;
}

bool sec_use_input_key(GenHandle* h, int method, const uint8_t* key, int key_length, int declared_length,
                       int64_t encrypt_objnum) {
    if (!gen_check(h, SCOPE_OBJECT | SCOPE_DOCUMENT)) return false;
    // An AES-256 key serves only an update, which keeps the input's /Encrypt.
    bool keeps_dict = encrypt_objnum != 0 || !h->security.encrypt_text.empty();
    // AES-256 needs exactly 32 bytes and a kept input /Encrypt, either an object number or trailer
    // text; other methods take 5 to 16 bytes.
    bool fits = method == CRYPT_AESV3 ? key_length == 32 && keeps_dict : key_length >= 5 && key_length <= 16;
    if (!key || !fits || (declared_length != 0 && declared_length != key_length)) {
        gen_error(h, GEN_ERR_VALUE, "encryption key length");
        return false;
    }
    // Any method other than the two AES values is treated as RC4.
    h->security.crypt_mode = method == CRYPT_AESV2 || method == CRYPT_AESV3 ? method : CRYPT_RC4;
    h->security.key_length = key_length;
    wipe(h->security.file_key, sizeof h->security.file_key);
    memcpy(h->security.file_key, key, size_t(key_length));
    h->security.encrypt_objnum = encrypt_objnum;
    return true;
}

void sec_write_encrypt_dict(GenHandle* h) {
    if (h->security.crypt_mode == CRYPT_AESV3) {
        // A new document cannot state an AES-256 handler: O and U of that
        // revision are not held here. Writing it otherwise makes it unreadable.
        gen_error(h, GEN_ERR_VALUE, "AES-256 encryption of a new document");
        gen_io_failed(h);
        return;
    }
    if (h->security.crypt_mode == CRYPT_AESV2)
        sec_write_encrypt_dict_aes(h);
    else
        sec_write_encrypt_dict_rc4(h);
}

void sec_end_document(GenHandle* h) {
    sec_wipe(h);
    h->security.crypt_mode = CRYPT_NONE;
    h->security.key_length = 0;
    // -4 sets every bit except bits 1 and 2, the resting /P value.
    h->security.permissions = -4;
    h->security.encrypt_objnum = 0;
    memset(h->security.file_id, 0, sizeof h->security.file_id);
    h->security.file_id_raw[0].clear();
    h->security.file_id_raw[1].clear();
    h->security.file_id_set = false;
    h->security.file_id_is_input = false;
}

void sec_wipe(GenHandle* h) {
    wipe(h->security.owner_password, sizeof h->security.owner_password);
    wipe(h->security.user_password, sizeof h->security.user_password);
    wipe(h->security.o_value, sizeof h->security.o_value);
    wipe(h->security.u_value, sizeof h->security.u_value);
    wipe(h->security.file_key, sizeof h->security.file_key);
    h->security.owner_password_len = h->security.user_password_len = 0;
    // The output's RC4 state is cleared only when an output exists.
    if (h->out) wipe(&h->out->rc4, sizeof h->out->rc4);
}
