/*
 * old_parts.h --
 *
 *	The numbered parts of an old split archive that a new archive
 *	replaces under the same name (an older set of more parts, or a split
 *	archive replaced by one file).  They go only when they are parts of
 *	the old set: the old archive's end record says that it is the last
 *	of N parts, with disk numbers that agree (archive_part_count), the
 *	first numbered part starts with the split signature, and every part
 *	to go is a regular file; otherwise the files stay as they are.  What
 *	is to go is worked out before anything is placed, and removed once
 *	the new archive is in place.  When the old archive could not be read
 *	(a look, its open or a read failed), nothing is known of its set:
 *	the numbered files of its name that stay are named in warnings.
 */

#ifndef KESTROVE_ARCHIVER_IO_OLD_PARTS_H
#define KESTROVE_ARCHIVER_IO_OLD_PARTS_H

#include <cstdint>
#include <string>
#include <vector>

namespace archiver {

/* The old set as it was found before the placement. */
struct OldParts {
    std::vector<std::string> to_remove;  /* its numbered parts the new set
                                          * does not take over, checked */
    bool unread = false;                 /* the old archive could not be read */
    int unread_error = 0;                /* and why (errno) */
};

/*
 * Works out, before anything is placed, which numbered parts of the old
 * archive at out_path go once a new archive of new_parts parts (its last
 * part included) has its name.  claimed is archive_part_count's answer
 * for out_path: the old archive's count of parts, 0 for none, or -1 (with
 * read_error the errno) when it could not be read.  The parts from
 * new_parts on are taken up to the first that is missing, and never
 * beyond the numbers a part can have.  A look at a part that fails makes
 * the set unread too.  Changes nothing.
 */
OldParts find_old_parts(const std::string &out_path, int64_t claimed, int read_error,
                        uint32_t new_parts);

/*
 * Once the new archive is in place under out_path: removes the parts
 * find_old_parts found (one that cannot be removed is named in the
 * warning "old zip file left as: "); for an old archive that could not be
 * read, says so and names each numbered file of its name from new_parts
 * on that stays ("old zip file left as: ").
 */
void remove_old_parts(const std::string &out_path, const OldParts &old, uint32_t new_parts);

} // namespace archiver

#endif
