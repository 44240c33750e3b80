/*
 * end_record.h --
 *
 *	Finding the end of central directory record of an archive among the
 *	last bytes of its file, the parts of a split archive it tells of, and
 *	the check of the end record's entry count against the central headers
 *	the directory holds.  Pure functions over bytes and numbers, so the
 *	mount and the tests share them.
 */

#ifndef KESTROVE_ZVFS_END_RECORD_H
#define KESTROVE_ZVFS_END_RECORD_H

#include "archiver/base/zip_records.h"

#include <cstddef>
#include <cstdint>

/* The end record lies in this many bytes at the end of its file: the
 * record itself and an archive comment of at most 65,535 bytes. */
constexpr size_t ZVFS_END_SEARCH_SPAN = zip::end::SIZE + 0xFFFF;

/*
 * The offset in tail of the end record of an archive whose file ends with
 * the length bytes of tail, the first of them at position tailStart of
 * the file; -1 when there is none.  Taken is the last record whose
 * central directory, by the record's own size and offset fields, ends
 * where the record begins; failing that (a directory offset that does not
 * count from the start of the file), the last record whose comment ends
 * exactly at the end of the file.
 */
int64_t ZvfsFindEndRecord(const unsigned char *tail, size_t length, uint64_t tailStart);

/* Whether the end record at this position of its file (its 22 bytes at
 * record) describes a central directory that ends where the record
 * begins. */
inline bool ZvfsDirectoryEndsAtRecord(const unsigned char *record, uint64_t position)
{
    return static_cast<uint64_t>(zip::get32(record + zip::end::CD_OFFSET)) +
               zip::get32(record + zip::end::CD_SIZE) == position;
}

/*
 * The number of files of a split archive whose last part holds this end
 * record, or 0 when the archive is one file: the record's own disk number
 * plus one, and at least 2 when the central directory starts on another
 * disk.  The entries of a split archive lie in files the mount does not
 * read.  (Entry counts that disagree are the count check's business.)
 */
inline uint32_t ZvfsSplitPartCount(const unsigned char *record)
{
    uint32_t disk = zip::get16(record + zip::end::DISK_NUMBER);
    if (disk > 0) {
        return disk + 1;
    }
    return zip::get16(record + zip::end::CD_START_DISK) != 0 ? 2 : 0;
}

/*
 * Whether an end record's 16-bit entry count agrees with the number of
 * central headers the directory holds: equal, or the low 16 bits of a
 * number that outgrew the field.
 */
inline bool ZvfsEntryCountAgrees(uint32_t count, uint64_t held)
{
    return count == (held & 0xFFFFu);
}

#endif
