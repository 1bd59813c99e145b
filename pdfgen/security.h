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

// Encryption of a new document from passwords. mode 0 turns encryption off;
// mode 3 is AES-128 (AESV2, revision 4, always a 16-byte key); any other mode
// RC4 with a key of key_bytes (5: 40-bit, revision 2; 16: 128-bit, revision 3).
// /P gets the permission bits with bits 1-2 cleared and the bits the standard
// requires set. Passwords are cut to 32 bytes; null is the empty password.
// Computes the file identifier, O, U and the file key; the passwords are wiped
// as soon as the keys are made. Refused (reported, false, nothing changed)
// once the document has objects.
bool sec_set_encryption(GenHandle* h, int mode, uint32_t permissions, int key_bytes, const char* owner,
                        const char* user);
// file_id[0] (and the trailer's second identifier): MD5 of the Info texts that
// are set and of a random nonce.
void sec_make_file_id(GenHandle* h);
// Takes over the file key of an encrypted input as the PDF reader computed it.
// method: CRYPT_RC4, CRYPT_AESV2 or CRYPT_AESV3; declared_length: the key length
// in bytes that the input's /Encrypt /Length states (0 when it states none).
// RC4 and AES-128 keys hold 5 to 16 bytes, AES-256 keys 32; a key that does not
// fit its method or the declared length is refused (false, nothing changed).
// encrypt_objnum: the input's /Encrypt object for an update (0 for an update
// whose input holds the dictionary in its trailer, encrypt_text), 0 for a new
// document, which then writes its own /Encrypt from o_value, u_value and
// permissions (not possible for AES-256, which is refused there).
bool sec_use_input_key(GenHandle* h, int method, const uint8_t* key, int key_length, int declared_length,
                       int64_t encrypt_objnum);
// The /Encrypt object of a new document (the AES form when crypt_mode is 3).
void sec_write_encrypt_dict(GenHandle* h);
// Wipes passwords, O, U, the file key and the output's cipher state.
void sec_wipe(GenHandle* h);
// The end of a document: its encryption (method, keys, /Encrypt object and
// identifiers) is wiped and cleared, so a next document of the handle starts
// unencrypted and sets its own.
void sec_end_document(GenHandle* h);

// The standard's key of object (objnum, gen) under a file key of at most 32
// bytes: MD5 of the file key, the object number (3 bytes) and generation (2
// bytes), low bytes first, with the "sAlT" suffix for AES. Returns how many of
// its bytes RC4 takes (the key length plus 5, at most 16); AES takes all 16.
int sec_object_key_from(const uint8_t* file_key, int key_length, int64_t objnum, int gen, bool aes, uint8_t key[16]);
bool sec_is_aes(const GenHandle* h);
// Keys the output stream's RC4 state for its current object.
void sec_set_object_key(GenHandle* h);
void sec_crypt(GenHandle* h, const uint8_t* in, size_t len, uint8_t* out);
// AES: returns a fresh random IV followed by the padded CBC ciphertext.
std::string sec_aes_encrypt(GenHandle* h, const uint8_t* data, size_t len, int64_t objnum, int gen);
// The encrypted bytes of a string of object (objnum, gen) under the handle's method.
std::string sec_encrypt_string(GenHandle* h, const void* bytes, size_t len, int64_t objnum, int gen);
