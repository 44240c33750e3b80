/*
 * record_buffer.cpp --
 *
 *	The growing buffer in which the header writers assemble a record.
 */

#include "archiver/format/record_buffer.h"

#include "archiver/base/messages.h"
#include "archiver/base/ziperrors.h"
#include "archiver/base/zip_records.h"

#include <algorithm>
#include <cstring>

namespace archiver {

namespace {

/*
 * Makes sure at least `needed` bytes are free (the one spare byte
 * included), growing by `step`; an allocation failure is fatal with
 * code 4 and text.
 */
void reserve_free(record_buffer &buffer, std::size_t needed, std::size_t step, const char *text)
{
    if (!buffer.data) {
        start_record_buffer(buffer, text);
    }
    if (buffer.allocated - buffer.length >= needed) {
        return;
    }
    /* The step keeps the one spare byte also when it is just short of
     * the need (1,024 bytes appended to a full buffer). */
    step = std::max(step, needed - (buffer.allocated - buffer.length));
    std::size_t size = buffer.allocated + step;
    void *grown = std::realloc(buffer.data.get(), size);
    if (grown == nullptr) {
        fatal_error(ziperr::MEM, text);
    }
    (void)buffer.data.release();
    buffer.data.reset(static_cast<unsigned char *>(grown));
    buffer.allocated = size;
}

} // namespace

/*
 *----------------------------------------------------------------------
 *
 * start_record_buffer --
 *
 *	Gives a buffer without storage its first 1,024 bytes.
 *
 * Side effects:
 *	Fatal error 4 (MEM) with text when they cannot be allocated.
 *
 *----------------------------------------------------------------------
 */
void start_record_buffer(record_buffer &buffer, const char *text)
{
    if (buffer.data) {
        return;
    }
    buffer.data.reset(static_cast<unsigned char *>(std::malloc(RECORD_BUFFER_STEP)));
    if (!buffer.data) {
        fatal_error(ziperr::MEM, text);
    }
    buffer.allocated = RECORD_BUFFER_STEP;
    buffer.length = 0;
}

/*
 *----------------------------------------------------------------------
 *
 * append_ushort_to_mem, append_ulong_to_mem, append_int64_to_mem --
 *
 *	Append a 16-, 32- or 64-bit value little-endian, first growing the
 *	buffer by 1,024 bytes when fewer than 3, 5 or 9 bytes are free.
 *
 *----------------------------------------------------------------------
 */
void append_ushort_to_mem(uint16_t value, record_buffer &buffer)
{
    reserve_free(buffer, 3, RECORD_BUFFER_STEP, "append_ushort_to_mem");
    zip::put16(buffer.data.get() + buffer.length, value);
    buffer.length += 2;
}

void append_ulong_to_mem(uint32_t value, record_buffer &buffer)
{
    reserve_free(buffer, 5, RECORD_BUFFER_STEP, "append_ulong_to_mem");
    zip::put32(buffer.data.get() + buffer.length, value);
    buffer.length += 4;
}

void append_int64_to_mem(uint64_t value, record_buffer &buffer)
{
    reserve_free(buffer, 9, RECORD_BUFFER_STEP, "append_int64_to_mem");
    zip::put64(buffer.data.get() + buffer.length, value);
    buffer.length += 8;
}

/*
 *----------------------------------------------------------------------
 *
 * append_string_to_mem --
 *
 *	Appends count bytes, first growing the buffer by the larger of
 *	1,024 and count when fewer than count + 1 bytes are free.
 *
 *----------------------------------------------------------------------
 */
void append_string_to_mem(const void *bytes, std::size_t count, record_buffer &buffer)
{
    reserve_free(buffer, count + 1, std::max(RECORD_BUFFER_STEP, count), "append_string_to_mem");
    if (count != 0) {
        std::memcpy(buffer.data.get() + buffer.length, bytes, count);
    }
    buffer.length += count;
}

} // namespace archiver
