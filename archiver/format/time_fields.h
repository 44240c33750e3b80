/*
 * time_fields.h --
 *
 *	The reader of the time extra fields of an entry: the old Unix field
 *	(0x5855), the extended timestamp (0x5455) and the Unix marker field
 *	(0x7855) that makes an old field's times void.
 */

#ifndef KESTROVE_ARCHIVER_FORMAT_TIME_FIELDS_H
#define KESTROVE_ARCHIVER_FORMAT_TIME_FIELDS_H

#include "archiver/driver/entry_records.h"

#include <cstddef>
#include <cstdint>

namespace archiver {

/* The times an extra block can carry, as Unix times in seconds. */
struct extra_times {
    int32_t access = 0;
    int32_t modification = 0;
    int32_t creation = 0;
};

/* Flags of the times taken. */
constexpr unsigned EXTRA_TIME_MODIFICATION = 0x1;
constexpr unsigned EXTRA_TIME_ACCESS = 0x2;
constexpr unsigned EXTRA_TIME_CREATION = 0x4;

/*
 * Reads the times of an extra block of length bytes (a central block when
 * central is not 0: only its modification time counts).  Never reads past
 * the block, whatever its fields claim.  Returns the flags of the times
 * stored in *times.
 */
unsigned parse_time_extra_fields(const unsigned char *block, std::size_t length, int central,
                                 extra_times *times);

/* The times of an entry: from its local extra block, or when that gives
 * none, from its central block.  Returns the flags of the times taken. */
unsigned get_entry_extra_times(const archive_entry &entry, extra_times *times);

} // namespace archiver

#endif
