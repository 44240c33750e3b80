/*
 * crc32_fold.h --
 *
 *	The CRC-32 of the ZIP format (zlib's crc32) over an entry's data.  On
 *	processors with carry-less multiplication the bulk of a block is
 *	folded 64 bytes at a time, which makes the CRC a small fraction of the
 *	time deflate takes; elsewhere, and for the few bytes left over, zlib's
 *	crc32 does the work.  The result is zlib's in every case.
 */

#ifndef KESTROVE_ARCHIVER_COMPRESS_CRC32_FOLD_H
#define KESTROVE_ARCHIVER_COMPRESS_CRC32_FOLD_H

#include <cstddef>
#include <cstdint>

namespace archiver {

/* crc32(crc, data, length) as zlib computes it. */
uint32_t update_crc32(uint32_t crc, const unsigned char *data, std::size_t length);

} // namespace archiver

#endif
