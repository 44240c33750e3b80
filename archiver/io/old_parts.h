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
 *	the new archive is in place.  A call that fails while the old set is
 *	looked at (a look at the old archive or a part, an open, a read) is
 *	no answer: it ends the run before anything is placed, the old set as
 *	it was.
 */

#ifndef KESTROVE_ARCHIVER_IO_OLD_PARTS_H
#define KESTROVE_ARCHIVER_IO_OLD_PARTS_H

#include <sys/types.h>

#include <cstdint>
#include <string>
#include <vector>

namespace archiver {

/* A numbered part of the old set that is to go, and the file it was when
 * it was found: only that file is removed. */
struct OldPart {
    std::string name;
    dev_t device = 0;
    ino_t inode = 0;
};

/* The old set as it was found before the placement. */
struct OldParts {
    std::vector<OldPart> to_remove;      /* its numbered parts the new set
                                          * does not take over, checked */
    std::vector<std::string> stay;       /* numbered files beside an old
                                          * archive whose parts could not be
                                          * counted: they stay, named */
};

/*
 * Works out, before anything is placed, which numbered parts of the old
 * archive at out_path go once a new archive of new_parts parts (its last
 * part included) has its name.  claimed is the old archive's count of
 * parts (archive_part_count), 0 for none.  The parts from new_parts on are
 * taken up to the first that is missing, and never beyond the numbers a
 * part can have.  A look at a part that fails (or the read of the first
 * part's signature) ends the run with the code of that call (18 for a
 * look or an open, 11 for a read) and the part's name.  counted false:
 * archive_part_count found a file whose count it could not take.
 * Changes nothing.
 */
OldParts find_old_parts(const std::string &out_path, int64_t claimed, uint32_t new_parts,
                        bool counted = true);

/*
 * Once the new archive is in place: removes the parts find_old_parts
 * found, each only when it is still the file it was then (one that is
 * another file now is named in the warning "not counted as a part of the
 * old zip file, left as it is: "; one that cannot be looked at or
 * removed in the warning "old zip file left as: "), and names each
 * numbered file that
 * stays beside an old archive whose parts could not be counted (counted
 * false, or files that are not the set the old archive speaks of) in
 * the warning "not counted as a part of the old zip file, left as it
 * is: ".
 */
void remove_old_parts(const OldParts &old);

} // namespace archiver

#endif
