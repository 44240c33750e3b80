/*
 * end_record.cpp --
 *
 *	The search for an archive's end record (see end_record.h).
 */

#include "zvfs/end_record.h"

/*
 *----------------------------------------------------------------------
 *
 * ZvfsFindEndRecord --
 *
 *	Looks through the last bytes of an archive file for its end of
 *	central directory record.  An archive comment may hold the bytes of
 *	an end record's signature, or a whole archive; such a false record
 *	lies behind the real one, and its directory fields (counting from the
 *	start of its own archive) do not describe a directory that ends
 *	where it begins.  The real record's do, unless the archive's offsets
 *	count from somewhere else than the start of its file; for that case
 *	the record whose comment ends where the file ends is taken.
 *
 * Results:
 *	The offset of the record in tail, or -1 when no record qualifies.
 *	Only whole 22-byte records inside tail are considered.
 *
 * Side effects:
 *	None.
 *
 *----------------------------------------------------------------------
 */
int64_t ZvfsFindEndRecord(const unsigned char *tail, size_t length, uint64_t tailStart)
{
    if (length < static_cast<size_t>(zip::end::SIZE)) {
        return -1;
    }
    int64_t fallback = -1;
    for (size_t i = length - zip::end::SIZE + 1; i-- > 0;) {
        const unsigned char *p = tail + i;
        if (p[0] != zip::END_RECORD_SIG[0] || !zip::has_signature(p, zip::END_RECORD_SIG)) {
            continue;
        }
        if (ZvfsDirectoryEndsAtRecord(p, tailStart + i)) {
            return static_cast<int64_t>(i);
        }
        if (fallback < 0 &&
            i + zip::end::SIZE + zip::get16(p + zip::end::COMMENT_LENGTH) == length) {
            fallback = static_cast<int64_t>(i);
        }
    }
    return fallback;
}
