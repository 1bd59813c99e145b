// sec_: the standard security handler: keys from passwords, per-object keys,
// encryption of strings and stream data, the /Encrypt dictionary and the file
// identifier.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

struct GenHandle;

// crypt_mode values: 0 none, 3 AES-128 (AESV2), 4 AES-256 under the 32-byte file
// key of an input (AESV3, no per-object key), any other non-zero value RC4.
enum : int { CRYPT_NONE = 0, CRYPT_RC4 = 1, CRYPT_AESV2 = 3, CRYPT_AESV3 = 4 };

bool sec_is_aes(const GenHandle* h);
// Keys the output stream's RC4 state for its current object.
void sec_set_object_key(GenHandle* h);
void sec_crypt(GenHandle* h, const uint8_t* in, size_t len, uint8_t* out);
// AES: returns a fresh random IV followed by the padded CBC ciphertext.
std::string sec_aes_encrypt(GenHandle* h, const uint8_t* data, size_t len, int64_t objnum, int gen);
// The encrypted bytes of a string of object (objnum, gen) under the handle's method.
std::string sec_encrypt_string(GenHandle* h, const void* bytes, size_t len, int64_t objnum, int gen);
