/*
 * crypt.cpp --
 *
 *	The primitives of the traditional ZIP encryption, as the ZIP application
 *	note publishes them.
 */

#include "archiver/crypt/crypt.h"

#include <cstddef>

const uint32_t *crc_32_tab = nullptr;

namespace archiver {

namespace {
/* Initial register values and the multiplier of the key update. */
constexpr uint32_t KEY0_INIT = 0x12345678u;
constexpr uint32_t KEY1_INIT = 0x23456789u;
constexpr uint32_t KEY2_INIT = 0x34567890u;
constexpr uint32_t KEY1_MULTIPLIER = 134775813u;

inline uint32_t crc_step(uint32_t value, uint32_t byte)
{
    return crc_32_tab[(value ^ byte) & 0xFFu] ^ (value >> 8);
}
} // namespace

CipherKeys cipher_keys = {KEY0_INIT, KEY1_INIT, KEY2_INIT};

/*
 * init_cipher_keys --
 *	Sets the registers to their initial values, then advances them with each
 *	byte of the password (as unsigned bytes) up to its NUL.
 */
void init_cipher_keys(const char *password)
{
    cipher_keys = {KEY0_INIT, KEY1_INIT, KEY2_INIT};
    for (const unsigned char *p = reinterpret_cast<const unsigned char *>(password); *p; ++p) {
        update_cipher_keys(*p);
    }
}

/*
 * update_cipher_keys --
 *	Advances the registers with one plaintext byte; only the low 8 bits of
 *	the argument count.
 */
void update_cipher_keys(int byte)
{
    cipher_keys.key0 = crc_step(cipher_keys.key0, static_cast<uint32_t>(byte) & 0xFFu);
    cipher_keys.key1 = (cipher_keys.key1 + (cipher_keys.key0 & 0xFFu)) * KEY1_MULTIPLIER + 1u;
    cipher_keys.key2 = crc_step(cipher_keys.key2, cipher_keys.key1 >> 24);
}

/*
 * keystream_byte --
 *	The next key-stream byte, from key 2; changes no register.
 */
int keystream_byte()
{
    uint32_t t = (cipher_keys.key2 & 0xFFFFu) | 2u;
    return static_cast<int>(((t * (t ^ 1u)) >> 8) & 0xFFu);
}

void decrypt_in_place(unsigned char *buffer, std::size_t count)
{
    for (std::size_t i = 0; i < count; ++i) {
        int plain = buffer[i] ^ keystream_byte();
        update_cipher_keys(plain);
        buffer[i] = static_cast<unsigned char>(plain);
    }
}

void encrypt_in_place(unsigned char *buffer, std::size_t count)
{
    for (std::size_t i = 0; i < count; ++i) {
        int t = keystream_byte();
        update_cipher_keys(buffer[i]);
        buffer[i] = static_cast<unsigned char>(buffer[i] ^ t);
    }
}

} // namespace archiver
