/*
 * record_buffer.h --
 *
 *	The growing byte buffer in which every header is assembled before it
 *	is written in one piece.  The buffer is allocated at 1,024 bytes when
 *	the first bytes are appended and always keeps one byte spare; it grows
 *	in steps of 1,024 bytes (or of the appended length, when that is
 *	larger).  Values are appended little-endian at the current length.  A
 *	buffer that cannot be allocated or grown ends the run through the
 *	fatal path with code 4 (MEM) and the operation's name.
 */

#ifndef KESTROVE_ARCHIVER_FORMAT_RECORD_BUFFER_H
#define KESTROVE_ARCHIVER_FORMAT_RECORD_BUFFER_H

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>

namespace archiver {

/* Allocation step and first size of a record buffer. */
constexpr std::size_t RECORD_BUFFER_STEP = 1024;

struct record_buffer {
    struct Free {
        void operator()(unsigned char *block) const noexcept { std::free(block); }
    };
    std::unique_ptr<unsigned char, Free> data;
    std::size_t length = 0;     /* bytes appended so far */
    std::size_t allocated = 0;  /* bytes allocated */

    const unsigned char *bytes() const { return data.get(); }
};

/*
 * Allocates the first 1,024 bytes when the buffer has none yet; failure
 * is fatal with code 4 and text.  The appenders below do this themselves;
 * callers use it to name the first allocation otherwise.
 */
void start_record_buffer(record_buffer &buffer, const char *text);

void append_ushort_to_mem(uint16_t value, record_buffer &buffer);
void append_ulong_to_mem(uint32_t value, record_buffer &buffer);
void append_int64_to_mem(uint64_t value, record_buffer &buffer);
void append_string_to_mem(const void *bytes, std::size_t count, record_buffer &buffer);

} // namespace archiver

#endif
