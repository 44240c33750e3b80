/*
 * crypt_write.h --
 *
 *	The archiver's side of the traditional encryption: the 12-byte
 *	encryption header in front of an entry's data, and the writer through
 *	which every byte of an entry's data goes, encrypting it while the run
 *	has a password (`settings.key`).  Both write through the split-aware
 *	output as data.
 */

#ifndef KESTROVE_ARCHIVER_CRYPT_CRYPT_WRITE_H
#define KESTROVE_ARCHIVER_CRYPT_CRYPT_WRITE_H

#include <cstddef>
#include <cstdint>

namespace archiver {

/* Calls of write_encryption_header in this process; the first one seeds
 * the random generator. */
extern unsigned long encryption_header_calls;

/*
 * Encrypts the size * count bytes of buffer in place when the run has a
 * password, then writes them as data.  Returns what the split-aware
 * writer returns: the number of bytes written.
 */
std::size_t encrypt_and_write(void *buffer, std::size_t size, std::size_t count);

/*
 * Writes the encryption header of one entry: 10 random bytes and the check
 * bytes (bits 16-23 and 24-31 of check), all encrypted under password, and
 * leaves the key registers ready for the entry's data.  Returns the number
 * of bytes written (12 when the write was whole).
 */
std::size_t write_encryption_header(const char *password, uint32_t check);

} // namespace archiver

#endif
