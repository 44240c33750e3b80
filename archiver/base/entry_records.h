/*
 * entry_records.h --
 *
 *	The records that a run keeps in its lists: the archive entries
 *	(`zfiles`), the files found on disk (`found`), the pending pattern
 *	nodes (`filterlist`) and the rows of the pattern array (`patterns`).
 *	Every name, block and comment is owned by its record, so releasing a
 *	list releases everything in it.
 */

#ifndef KESTROVE_ARCHIVER_BASE_ENTRY_RECORDS_H
#define KESTROVE_ARCHIVER_BASE_ENTRY_RECORDS_H

#include "archiver/base/zip_records.h"

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace archiver {

/* A block of bytes: an extra-field block or an entry comment.  Its length
 * is the block's size. */
using byte_block = std::vector<unsigned char>;

/* An entry whose file lies in a folder the scan could not list: -FS keeps
 * it as the archive holds it (the update selection makes it a current,
 * selected entry). */
constexpr int MARK_KEPT_UNCHECKED = 3;

/*
 * One entry of the archive, old or new.  Names are the entry's own
 * copies; an empty utf8_* name means the entry has none.  name_length is
 * the length with which the entry's headers are counted, which need not
 * be that of stored_name.  A run keeps every entry until its central
 * directory is written, so the record is laid out without padding holes,
 * and a new entry keeps no match name and, once written, only the names
 * that are read again (see the entry pass).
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
    /* Small values, kept in the four bytes that would otherwise pad the
     * record before its names. */
    int action_mark : 8 = 0;   /* 0 not selected, 1 selected, 2 asked for a comment,
                                * MARK_KEPT_UNCHECKED */
    int remove_mark : 8 = 0;   /* -m removes the file although it is not selected */
    int is_current : 8 = 0;
    int dos_flag : 8 = 0;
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

    bool operator==(const archive_entry &) const = default;
};

/* The bytes entry's central header takes in the archive, its name counted
 * by name_length: the fixed fields, the name, the extra block and the
 * comment. */
inline uint64_t central_header_length(const archive_entry &entry)
{
    return zip::central::SIZE + uint64_t{entry.name_length} + entry.central_extra.size() +
           entry.entry_comment.size();
}

/*
 * A file found on disk that the run is to add.  A scan finds hundreds of
 * thousands of them, so a node keeps its names in one block: the stored
 * name, and the path, the display form and the UTF-8 form only where they
 * differ from it (for most names none does).  The match name is the
 * stored name.  Every name is read as a view whose text is followed by a
 * NUL, so that its data() can go to the system's calls.
 */
class found_entry {
public:
    found_entry() = default;
    /* utf8_name none: the name has no UTF-8 form. */
    found_entry(std::string_view fs_name, std::string_view stored_name,
                std::string_view display_name, std::optional<std::string_view> utf8_name,
                int dos_flag = 0);
    found_entry(const found_entry &other);
    found_entry &operator=(const found_entry &other);
    found_entry(found_entry &&) noexcept = default;
    found_entry &operator=(found_entry &&) noexcept = default;

    std::string_view fs_name() const;
    std::string_view stored_name() const;
    std::string_view match_name() const { return stored_name(); }
    std::string_view display_name() const;
    /* Empty when the name has none. */
    std::string_view utf8_name() const;
    bool has_utf8_name() const;

    int dos_flag = 0;
    uint64_t file_size = 0;

    bool operator==(const found_entry &other) const;

private:
    std::unique_ptr<char[]> names_;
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
