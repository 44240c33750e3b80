/*
 * split_placement.h --
 *
 *	Putting the parts of a split archive under their names: in
 *	automatic mode all together once the whole archive is written
 *	(put_split_archive_in_place), in pause mode each as soon as it is
 *	finished (place_paused_part), on the medium chosen for it.
 *
 *	Automatic mode goes part by part through four steps, one record per
 *	part:
 *
 *	  prepare  the name's links followed, the part copied beside its
 *	           name when it lies on another file system, a name with
 *	           other hard links opened and its new size reserved;
 *	  rename   the parts whose names have no other hard links take them,
 *	           the last part last, with interrupts and crash signals
 *	           held back once across all renames; one that cannot gives
 *	           the names taken back;
 *	  write    the names with other hard links written over in place;
 *	  finish   the old parts swapped out and the parts copies were made
 *	           from removed, modes that could not be set named.
 *
 *	Nothing changes before the first rename: a failure there ends the
 *	run with the old set as it was.
 */

#ifndef KESTROVE_ARCHIVER_IO_SPLIT_PLACEMENT_H
#define KESTROVE_ARCHIVER_IO_SPLIT_PLACEMENT_H

#include <string>

namespace archiver {

/*
 * Puts a finished split archive in place, its last part (tempzip) under
 * out_path included.  A copy that fails ends the run, its copies removed
 * and the finished parts kept where they were written, each named in the
 * warning "new zip file left as: "; a preparation that fails ends it with
 * nothing changed.  A part that cannot take its name: the names taken are
 * given back (a part whose name cannot be given back stays the new one
 * there), every new part not under its name is kept and named in the
 * warning "new zip file left as: ", and the run ends with the code of the
 * failure and "was replacing split file" ("was replacing the original zip
 * file" for the last part).  A write in place that fails gives the part
 * its name by a rename instead, and ends the run.  In pause mode only the
 * last part is put in place.
 */
void put_split_archive_in_place();

/*
 * Pause mode: puts the closed numbered part temp_path under part_name at
 * once, so that the medium can be changed (copied beside the name first
 * when it lies on another file system); the part is then a file of the
 * run under its name, which a failure of the run removes (or names,
 * "split left as: ").  When it cannot take the name: the warning "new
 * zip file left as: " names the file kept, and the run ends with the
 * code of the failure and "was replacing split file".
 */
void place_paused_part(const std::string &temp_path, const std::string &part_name);

} // namespace archiver

#endif
