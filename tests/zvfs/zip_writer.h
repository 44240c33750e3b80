/*
 * zip_writer.h --
 *
 *	A small ZIP writer for test fixtures.  It writes stored and deflated
 *	entries, optionally under the traditional encryption, with or without
 *	a data descriptor, and lets a test override every header field it
 *	needs in order to build damaged or unusual archives: sizes, CRC-32 and
 *	flags of the local and central headers, offsets, signatures, counts,
 *	leading bytes and an archive comment.
 */

#ifndef KESTROVE_TESTS_ZVFS_ZIP_WRITER_H
#define KESTROVE_TESTS_ZVFS_ZIP_WRITER_H

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace ziptest {

/* MS-DOS date and time of 1 January 2010, 00:00:00: the default stamp. */
constexpr uint16_t DEFAULT_DOS_DATE = ((2010 - 1980) << 9) | (1 << 5) | 1;
constexpr uint16_t DEFAULT_DOS_TIME = 0;

/* Packs a calendar date and time into the MS-DOS fields. */
uint16_t DosDate(int year, int month, int day);
uint16_t DosTime(int hour, int minute, int second);

struct Entry {
    std::string name;            /* stored name; a trailing "/" makes a directory */
    std::string data;            /* uncompressed content */
    bool deflate = false;        /* method 8 (raw deflate) instead of 0 */
    bool encrypt = false;        /* traditional encryption */
    std::string password;        /* empty: the built-in archive password */
    /* As a writer to a stream: flag bit 3, zero CRC and sizes in the local
     * header, and a data descriptor with the real ones behind the data;
     * an encryption header's check bytes then come from the time. */
    bool descriptor = false;
    uint16_t dosDate = DEFAULT_DOS_DATE;
    uint16_t dosTime = DEFAULT_DOS_TIME;

    /* Overrides of what the writer would put into the headers. */
    std::optional<uint32_t> localCompressedSize;
    std::optional<uint32_t> localUncompressedSize;
    std::optional<uint32_t> centralCompressedSize;
    std::optional<uint32_t> centralUncompressedSize;
    std::optional<uint32_t> centralLocalOffset;
    std::optional<uint32_t> centralCrc;
    std::optional<uint16_t> centralNameLength;
    std::optional<uint16_t> localFlags;
    std::optional<uint16_t> localMethod;
    std::optional<std::string> payload;  /* replaces the (compressed, encrypted) data */
    std::string localExtra;
    std::string centralExtra;
    std::string centralComment;
    bool badLocalSignature = false;
    bool badCentralSignature = false;
};

struct Archive {
    std::vector<Entry> entries;
    std::string leading;         /* bytes before the first local header */
    std::string comment;         /* archive comment behind the end record */
    std::optional<uint16_t> entryCount;     /* entries on this disk */
    std::optional<uint32_t> centralSize;    /* size of the central directory */
    std::optional<uint32_t> centralOffset;  /* its offset (zvfs does not read it) */
};

/* Raw deflate (no zlib header) of data, as ZIP method 8 stores it. */
std::string Deflate(const std::string &data);

/* Encrypts data (the entry's compressed bytes) under password and returns
 * the 12-byte encryption header followed by the encrypted data; the header's
 * check bytes are the top two bytes of check. */
std::string Encrypt(const std::string &data, const std::string &password, uint32_t check);

/* The built-in archive password of this build. */
std::string ArchivePassword();

/* The bytes of the whole archive. */
std::string Build(const Archive &archive);

/* Writes bytes to path; throws std::runtime_error on failure. */
void WriteFile(const std::string &path, const std::string &bytes);

/* Reads a whole file; throws std::runtime_error on failure. */
std::string ReadFile(const std::string &path);

} // namespace ziptest

#endif
