/*
 * crypt.h --
 *
 *	The traditional ZIP encryption: a stream cipher over three 32-bit key
 *	registers, initialised from a password and advanced with every
 *	plaintext byte.  The registers are process-global and shared by the
 *	archiver (which encrypts entries it writes) and by the zvfs entry reader
 *	(which decrypts entries under the built-in archive password).  Each user
 *	initialises them at the start of every entry it handles.
 */

#ifndef KESTROVE_ARCHIVER_CRYPT_H
#define KESTROVE_ARCHIVER_CRYPT_H

#include <cstdint>

extern "C" {
/*
 * The CRC-32 table (zlib's get_crc_table) that the key update looks bytes up
 * in.  Whoever runs the primitives sets it first.
 */
extern const uint32_t *crc_32_tab;
}

namespace archiver {

/* Size of the encryption header in front of every encrypted entry's data. */
constexpr int ENCRYPTION_HEADER_SIZE = 12;

struct CipherKeys {
    uint32_t key0;
    uint32_t key1;
    uint32_t key2;
};

/* The three key registers (exposed for tests of the primitives). */
extern CipherKeys cipher_keys;

void init_cipher_keys(const char *password);
void update_cipher_keys(int byte);
int keystream_byte();

/* Decrypts count bytes in place: each byte is XORed with the key stream and
 * the registers advance with the plaintext. */
void decrypt_in_place(unsigned char *buffer, std::size_t count);

/* Encrypts count bytes in place; the registers advance with the plaintext. */
void encrypt_in_place(unsigned char *buffer, std::size_t count);

} // namespace archiver

#endif
