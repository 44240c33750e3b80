/*
 * time_fields.cpp --
 *
 *	The time extra fields of an entry.  Each field of an extra block is a
 *	16-bit id, a 16-bit data length and the data, little-endian.
 */

#include "archiver/format/time_fields.h"

#include "archiver/format/zip_records.h"

namespace archiver {

namespace {

/* Field ids. */
constexpr uint16_t OLD_UNIX_FIELD = 0x5855;    /* access and modification time */
constexpr uint16_t TIMESTAMP_FIELD = 0x5455;   /* flags byte, then the times */
constexpr uint16_t UNIX_MARKER_FIELD = 0x7855; /* newer Unix field: old times void */

/* A field's header: its id and its data length. */
constexpr std::size_t FIELD_HEADER = 4;
constexpr std::size_t TIME_SIZE = 4;
/* Data of an old Unix field that carries both times. */
constexpr std::size_t OLD_UNIX_TIMES = 8;

int32_t get_time(const unsigned char *p)
{
    return static_cast<int32_t>(zip::get32(p));
}

/* The extended timestamp field's data: a flags byte, then the times it
 * names in the order modification, access, creation.  A central block's
 * field holds the modification time only. */
unsigned read_timestamp(const unsigned char *data, std::size_t size, int central,
                        extra_times *times)
{
    if (size == 0) {
        return 0;
    }
    unsigned flags = data[0];
    std::size_t at = 1;
    if (flags & EXTRA_TIME_MODIFICATION) {
        if (size <= TIME_SIZE) {
            flags &= ~EXTRA_TIME_MODIFICATION;
        } else {
            times->modification = get_time(data + at);
            at += TIME_SIZE;
        }
    }
    if (central) {
        return flags;
    }
    if (flags & EXTRA_TIME_ACCESS) {
        if (at + TIME_SIZE <= size) {
            times->access = get_time(data + at);
            at += TIME_SIZE;
        } else {
            flags &= ~EXTRA_TIME_ACCESS;
        }
    }
    if (flags & EXTRA_TIME_CREATION) {
        if (at + TIME_SIZE <= size) {
            times->creation = get_time(data + at);
        } else {
            flags &= ~EXTRA_TIME_CREATION;
        }
    }
    return flags;
}

} // namespace

/*
 *----------------------------------------------------------------------
 *
 * parse_time_extra_fields --
 *
 *	Walks the fields of an extra block in order.  An old Unix field
 *	gives both times while no newer field has been seen; the Unix
 *	marker field and the extended timestamp make earlier times void,
 *	and the timestamp gives the times it carries.  The walk stops where
 *	a field would run past the block.
 *
 * Results:
 *	The flags of the times taken: EXTRA_TIME_MODIFICATION, _ACCESS and
 *	_CREATION.
 *
 * Side effects:
 *	Stores the times taken in *times.
 *
 *----------------------------------------------------------------------
 */
unsigned parse_time_extra_fields(const unsigned char *block, std::size_t length, int central,
                                 extra_times *times)
{
    if (block == nullptr || length < FIELD_HEADER) {
        return 0;
    }
    unsigned flags = 0;
    bool newer_seen = false;
    std::size_t at = 0;
    while (length - at > FIELD_HEADER - 1) {
        uint16_t id = zip::get16(block + at);
        std::size_t size = zip::get16(block + at + 2);
        const unsigned char *data = block + at + FIELD_HEADER;
        if (size > length - at - FIELD_HEADER) {
            break;
        }
        switch (id) {
        case OLD_UNIX_FIELD:
            if (!newer_seen && size >= OLD_UNIX_TIMES) {
                times->access = get_time(data);
                times->modification = get_time(data + TIME_SIZE);
                flags |= EXTRA_TIME_MODIFICATION | EXTRA_TIME_ACCESS;
            }
            break;
        case UNIX_MARKER_FIELD:
            if (!newer_seen) {
                flags = 0;
                newer_seen = true;
            }
            break;
        case TIMESTAMP_FIELD:
            newer_seen = true;
            flags = read_timestamp(data, size, central, times);
            break;
        default:
            break;
        }
        at += FIELD_HEADER + size;
    }
    return flags;
}

/*
 *----------------------------------------------------------------------
 *
 * get_entry_extra_times --
 *
 *	Results:
 *		The flags of the times taken from the entry's local extra block,
 *		or, when it gives none, from its central block.
 *
 *----------------------------------------------------------------------
 */
unsigned get_entry_extra_times(const archive_entry &entry, extra_times *times)
{
    unsigned flags =
        parse_time_extra_fields(entry.local_extra.data(), entry.local_extra.size(), 0, times);
    if (flags == 0 && !entry.central_extra.empty() && entry.central_extra != entry.local_extra) {
        flags = parse_time_extra_fields(entry.central_extra.data(), entry.central_extra.size(), 1,
                                        times);
    }
    return flags;
}

} // namespace archiver
