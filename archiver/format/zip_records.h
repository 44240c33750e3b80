/*
 * zip_records.h --
 *
 *	The one definition of the ZIP records that both the archiver and the
 *	zvfs file system read and write: signatures, fixed sizes and the byte
 *	offsets of their fields.  All integers in the records are unsigned and
 *	little-endian.
 */

#ifndef KESTROVE_ARCHIVER_FORMAT_ZIP_RECORDS_H
#define KESTROVE_ARCHIVER_FORMAT_ZIP_RECORDS_H

#include <cstdint>
#include <cstring>

namespace zip {

/* Signatures as the four bytes that open each record. */
constexpr unsigned char LOCAL_HEADER_SIG[4] = {0x50, 0x4B, 0x03, 0x04};
constexpr unsigned char CENTRAL_HEADER_SIG[4] = {0x50, 0x4B, 0x01, 0x02};
constexpr unsigned char END_RECORD_SIG[4] = {0x50, 0x4B, 0x05, 0x06};
constexpr unsigned char DATA_DESCRIPTOR_SIG[4] = {0x50, 0x4B, 0x07, 0x08};
constexpr unsigned char ZIP64_END_RECORD_SIG[4] = {0x50, 0x4B, 0x06, 0x06};
constexpr unsigned char ZIP64_LOCATOR_SIG[4] = {0x50, 0x4B, 0x06, 0x07};

/* Local file header: 30 fixed bytes, then the name and the extra block. */
namespace local {
constexpr int SIZE = 30;
constexpr int VERSION_NEEDED = 4;
constexpr int FLAGS = 6;
constexpr int METHOD = 8;
constexpr int TIME = 10;
constexpr int DATE = 12;
constexpr int CRC32 = 14;
constexpr int COMPRESSED_SIZE = 18;
constexpr int UNCOMPRESSED_SIZE = 22;
constexpr int NAME_LENGTH = 26;
constexpr int EXTRA_LENGTH = 28;
} // namespace local

/* Central directory header: 46 fixed bytes, then name, extra and comment. */
namespace central {
constexpr int SIZE = 46;
constexpr int VERSION_MADE_BY = 4;
constexpr int VERSION_NEEDED = 6;
constexpr int FLAGS = 8;
constexpr int METHOD = 10;
constexpr int TIME = 12;
constexpr int DATE = 14;
constexpr int CRC32 = 16;
constexpr int COMPRESSED_SIZE = 20;
constexpr int UNCOMPRESSED_SIZE = 24;
constexpr int NAME_LENGTH = 28;
constexpr int EXTRA_LENGTH = 30;
constexpr int COMMENT_LENGTH = 32;
constexpr int DISK_START = 34;
constexpr int INTERNAL_ATTRIBUTES = 36;
constexpr int EXTERNAL_ATTRIBUTES = 38;
constexpr int LOCAL_HEADER_OFFSET = 42;
} // namespace central

/* End of central directory record: 22 fixed bytes, then the comment. */
namespace end {
constexpr int SIZE = 22;
constexpr int DISK_NUMBER = 4;
constexpr int CD_START_DISK = 6;
constexpr int ENTRIES_THIS_DISK = 8;
constexpr int ENTRIES_TOTAL = 10;
constexpr int CD_SIZE = 12;
constexpr int CD_OFFSET = 16;
constexpr int COMMENT_LENGTH = 20;
} // namespace end

/* General purpose flag bits. */
constexpr unsigned FLAG_ENCRYPTED = 0x0001;
constexpr unsigned FLAG_DATA_DESCRIPTOR = 0x0008;
constexpr unsigned FLAG_UTF8 = 0x0800;

/* Compression methods. */
constexpr unsigned METHOD_STORED = 0;
constexpr unsigned METHOD_DEFLATED = 8;

inline uint16_t get16(const unsigned char *p)
{
    return static_cast<uint16_t>(p[0] | (p[1] << 8));
}

inline uint32_t get32(const unsigned char *p)
{
    return static_cast<uint32_t>(p[0]) | (static_cast<uint32_t>(p[1]) << 8) |
           (static_cast<uint32_t>(p[2]) << 16) | (static_cast<uint32_t>(p[3]) << 24);
}

inline uint64_t get64(const unsigned char *p)
{
    return static_cast<uint64_t>(get32(p)) | (static_cast<uint64_t>(get32(p + 4)) << 32);
}

inline bool has_signature(const unsigned char *p, const unsigned char (&sig)[4])
{
    return std::memcmp(p, sig, 4) == 0;
}

} // namespace zip

#endif
