/*
 * crypt_write.cpp --
 *
 *	Encrypting writes of the archiver: the encryption header and the data
 *	writer of an entry.
 */

#include "archiver/crypt/crypt_write.h"

#include "archiver/crypt/crypt.h"
#include "archiver/base/run_state.h"
#include "archiver/io/split_output.h"

#include <unistd.h>

#include <cstdlib>
#include <ctime>

namespace archiver {

unsigned long encryption_header_calls = 0;

namespace {

/* Random bytes in front of the two check bytes. */
constexpr int RANDOM_HEADER_BYTES = ENCRYPTION_HEADER_SIZE - 2;

} // namespace

/*
 *----------------------------------------------------------------------
 *
 * encrypt_and_write --
 *
 *	Hands one block of entry data to the split-aware writer, encrypted
 *	first when the run has a password.
 *
 * Results:
 *	The number of bytes written; callers compare it with size * count.
 *
 * Side effects:
 *	With a password the buffer holds the encrypted bytes afterwards and
 *	the key registers have advanced over the plaintext.
 *
 *----------------------------------------------------------------------
 */
std::size_t encrypt_and_write(void *buffer, std::size_t size, std::size_t count)
{
    std::size_t total = size * count;
    if (settings.key && total != 0) {
        encrypt_in_place(static_cast<unsigned char *>(buffer), total);
    }
    return write_split_aware(buffer, size, count, record_kind::DATA);
}

/*
 *----------------------------------------------------------------------
 *
 * write_encryption_header --
 *
 *	Builds the 12-byte encryption header of an entry: ten random bytes,
 *	each passed once through a cipher keyed by the password, then the
 *	check bytes; the twelve are encrypted under a freshly keyed cipher and
 *	written as data.
 *
 * Results:
 *	The number of bytes written.
 *
 * Side effects:
 *	The first call of the process seeds the random generator with the
 *	time and the process id.  The key registers stand where the twelve
 *	header bytes leave them, ready for the entry's data.
 *
 *----------------------------------------------------------------------
 */
std::size_t write_encryption_header(const char *password, uint32_t check)
{
    if (++encryption_header_calls == 1) {
        std::srand(static_cast<unsigned>(std::time(nullptr)) ^ static_cast<unsigned>(getpid()));
    }
    unsigned char header[ENCRYPTION_HEADER_SIZE];
    init_cipher_keys(password);
    for (int i = 0; i < RANDOM_HEADER_BYTES; i++) {
        int r = (std::rand() >> 7) & 0xFF;
        header[i] = static_cast<unsigned char>(r ^ keystream_byte());
        update_cipher_keys(r);
    }
    header[RANDOM_HEADER_BYTES] = static_cast<unsigned char>((check >> 16) & 0xFF);
    header[RANDOM_HEADER_BYTES + 1] = static_cast<unsigned char>((check >> 24) & 0xFF);
    init_cipher_keys(password);
    encrypt_in_place(header, sizeof header);
    return write_split_aware(header, 1, sizeof header, record_kind::DATA);
}

} // namespace archiver
