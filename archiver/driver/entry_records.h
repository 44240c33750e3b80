/*
 * entry_records.h --
 *
 *	The records that a run keeps in its lists: the archive entries
 *	(`zfiles`), the files found on disk (`found`), the pending pattern
 *	nodes (`filterlist`) and the rows of the pattern array (`patterns`).
 *	Every name, block and comment is owned by its record, so releasing a
 *	list releases everything in it.
 */

#ifndef KESTROVE_ARCHIVER_DRIVER_ENTRY_RECORDS_H
#define KESTROVE_ARCHIVER_DRIVER_ENTRY_RECORDS_H

#include <cstdint>
#include <string>
#include <vector>

namespace archiver {

/* A block of bytes: an extra-field block or an entry comment.  Its length
 * is the block's size. */
using byte_block = std::vector<unsigned char>;

/*
 * One entry of the archive, old or new.  Names are the entry's own
 * copies; an empty utf8_* name means the entry has none.  name_length is
 * the length with which the entry's headers are counted, which need not
 * be that of stored_name.
 */
struct archive_entry {
    uint16_t version_made_by = 0;
    uint16_t version_needed = 0;
    uint16_t flags = 0;
    uint16_t method = 0;
    uint32_t dos_time = 0;           /* date in the high half, time in the low */
    uint32_t crc32 = 0;
    uint64_t compressed_size = 0;
    uint64_t uncompressed_size = 0;
    uint16_t name_length = 0;
    uint32_t disk_start = 0;
    uint16_t internal_attributes = 0;
    uint16_t local_flags = 0;
    uint64_t local_header_offset = 0;
    uint32_t external_attributes = 0; /* Unix mode in the high 16 bits */
    std::string fs_name;
    byte_block local_extra;
    byte_block central_extra;
    byte_block entry_comment;
    std::string stored_name;
    std::string match_name;
    std::string display_name;
    std::string utf8_name;
    std::string utf8_local_name;
    std::string utf8_display_name;
    int action_mark = 0;   /* 0 not selected, 1 selected, 2 asked for a comment */
    int remove_mark = 0;   /* -m removes the file although it is not selected */
    int is_current = 0;
    int dos_flag = 0;

    bool operator==(const archive_entry &) const = default;
};

/* A file found on disk that the run is to add. */
struct found_entry {
    std::string fs_name;
    std::string stored_name;
    std::string match_name;
    std::string display_name;
    std::string utf8_name;
    int dos_flag = 0;
    uint64_t file_size = 0;

    bool operator==(const found_entry &) const = default;
};

/* A pending -i, -x or -R pattern; kind is 'i', 'x' or 'R'. */
struct filter_node {
    char kind = 0;
    std::string pattern;

    bool operator==(const filter_node &) const = default;
};

/* A row of the pattern array. */
struct pattern_entry {
    std::string pattern;
    int kind = 0;

    bool operator==(const pattern_entry &) const = default;
};

} // namespace archiver

#endif
