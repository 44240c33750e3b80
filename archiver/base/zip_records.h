/*
 * zip_records.h --
 *
 *	The one definition of the ZIP records that both the archiver and the
 *	zvfs file system read and write: signatures, fixed sizes and the byte
 *	offsets of their fields.  All integers in the records are unsigned and
 *	little-endian.
 */

#ifndef KESTROVE_ARCHIVER_BASE_ZIP_RECORDS_H
#define KESTROVE_ARCHIVER_BASE_ZIP_RECORDS_H

#include <cstddef>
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

/* Data descriptor, after an entry's data when flag bit 3 is set: the
 * signature, the CRC-32 and the two sizes, 4 bytes each (16 in all) or,
 * for an entry whose local header has the Zip64 field, 8 bytes each (24). */
namespace descriptor {
constexpr int SIZE = 16;
constexpr int ZIP64_SIZE = 24;
constexpr int CRC32 = 4;
constexpr int COMPRESSED_SIZE = 8;
constexpr int UNCOMPRESSED_SIZE = 12;        /* 32-bit form */
constexpr int ZIP64_UNCOMPRESSED_SIZE = 16;  /* 64-bit form */
} // namespace descriptor

/* Zip64 end of central directory record: 56 bytes. */
namespace zip64_end {
constexpr int SIZE = 56;
constexpr int RECORD_SIZE = 4;          /* 8 bytes: size of the rest, 44 */
constexpr uint64_t REST_SIZE = 44;
constexpr int VERSION_MADE_BY = 12;
constexpr int VERSION_NEEDED = 14;
constexpr int DISK_NUMBER = 16;         /* 4 bytes */
constexpr int CD_START_DISK = 20;       /* 4 bytes */
constexpr int ENTRIES_THIS_DISK = 24;   /* 8 bytes */
constexpr int ENTRIES_TOTAL = 32;       /* 8 bytes */
constexpr int CD_SIZE = 40;             /* 8 bytes */
constexpr int CD_OFFSET = 48;           /* 8 bytes */
/* What the archiver writes: made by Unix (host 3), version 3.1; needs
 * version 4.5. */
constexpr uint16_t MADE_BY_VALUE = 0x031F;
constexpr uint16_t NEEDED_VALUE = 45;
} // namespace zip64_end

/* Zip64 end of central directory locator: 20 bytes, directly after the
 * Zip64 end record. */
namespace zip64_locator {
constexpr int SIZE = 20;
constexpr int END_RECORD_DISK = 4;      /* 4 bytes */
constexpr int END_RECORD_OFFSET = 8;    /* 8 bytes */
constexpr int TOTAL_DISKS = 16;         /* 4 bytes */
} // namespace zip64_locator

/* Spanning marker: 4 bytes at the start of the first part of an archive
 * written in parts, before its first local header.  Its bytes are those
 * of the data descriptor's signature. */
constexpr unsigned char SPANNING_MARKER[4] = {0x50, 0x4B, 0x07, 0x08};
constexpr int SPANNING_MARKER_SIZE = 4;

/* Marker values of the fixed fields whose real value lies in the Zip64
 * field or the Zip64 end records. */
constexpr uint32_t MARK32 = 0xFFFFFFFFu;
constexpr uint16_t MARK16 = 0xFFFF;

/* Versions needed to extract. */
constexpr uint16_t VERSION_STORED = 10;
constexpr uint16_t VERSION_DEFLATED = 20;
constexpr uint16_t VERSION_ZIP64 = 45;

/*
 * Extra fields.  An extra block is a sequence of fields, each a 2-byte id,
 * a 2-byte data length and that many data bytes; a block holds at most
 * 65,535 bytes.
 */
namespace extra {
constexpr int HEADER_SIZE = 4;
constexpr std::size_t BLOCK_MAX = 0xFFFF;

/* 0x0001 Zip64 extended information.  Local form: data length 16, the
 * uncompressed and the compressed size (8 bytes each), always both.
 * Central form: only the values whose fixed field holds the marker, in
 * the order uncompressed size (8), compressed size (8), local header
 * offset (8), disk number start (4). */
constexpr uint16_t ZIP64_ID = 0x0001;
constexpr uint16_t ZIP64_LOCAL_DATA = 16;

/* 0x7075 ("up") Unicode Path: version (1 byte) = 1, the CRC-32 (4) of the
 * name in the header's name field, then the UTF-8 name (data length - 5
 * bytes, no NUL). */
constexpr uint16_t UNICODE_PATH_ID = 0x7075;
constexpr unsigned char UNICODE_PATH_VERSION = 1;
constexpr uint16_t UNICODE_PATH_FIXED = 5;

/* 0x5455 ("UT") extended timestamp: flags (1 byte: bit 0 modification,
 * bit 1 access, bit 2 a third time), then the present times, 4 bytes each
 * (Unix seconds) in bit order.  Written with flags 3: the local form
 * carries the modification and access times (data length 9), the central
 * form the modification time only (data length 5). */
constexpr uint16_t TIMESTAMP_ID = 0x5455;
constexpr unsigned char TIMESTAMP_MODIFIED = 0x01;
constexpr unsigned char TIMESTAMP_ACCESSED = 0x02;
constexpr unsigned char TIMESTAMP_CREATED = 0x04;
constexpr unsigned char TIMESTAMP_WRITTEN_FLAGS = 3;
constexpr uint16_t TIMESTAMP_LOCAL_DATA = 9;
constexpr uint16_t TIMESTAMP_CENTRAL_DATA = 5;

/* 0x7875 ("ux") Unix uid/gid: data length 11: version (1) = 1, uid size
 * (1) = 4, uid (4), gid size (1) = 4, gid (4); the same in both blocks. */
constexpr uint16_t UNIX_ID_ID = 0x7875;
constexpr uint16_t UNIX_ID_DATA = 11;
constexpr unsigned char UNIX_ID_VERSION = 1;
constexpr unsigned char UNIX_ID_SIZE = 4;

/* 0x5855 ("UX") old Unix field: access time (4), modification time (4);
 * further bytes are not read.  Never written. */
constexpr uint16_t OLD_UNIX_ID = 0x5855;
constexpr uint16_t OLD_UNIX_TIMES_DATA = 8;

/* 0x7855 ("Ux") Unix field of the published standard: read as a marker
 * only.  Never written. */
constexpr uint16_t UNIX_STANDARD_ID = 0x7855;
} // namespace extra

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

/* Little-endian stores, the counterparts of get16, get32 and get64. */
inline void put16(unsigned char *p, uint16_t value)
{
    p[0] = static_cast<unsigned char>(value);
    p[1] = static_cast<unsigned char>(value >> 8);
}

inline void put32(unsigned char *p, uint32_t value)
{
    put16(p, static_cast<uint16_t>(value));
    put16(p + 2, static_cast<uint16_t>(value >> 16));
}

inline void put64(unsigned char *p, uint64_t value)
{
    put32(p, static_cast<uint32_t>(value));
    put32(p + 4, static_cast<uint32_t>(value >> 32));
}

/* Whether the high word of a 64-bit value is non-zero (the value is 2^32
 * or more). */
inline bool high_word_set(uint64_t value)
{
    return (value >> 32) != 0;
}

inline bool has_signature(const unsigned char *p, const unsigned char (&sig)[4])
{
    return std::memcmp(p, sig, 4) == 0;
}

} // namespace zip

#endif
