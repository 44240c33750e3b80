/*
 * replace.h --
 *
 *	Putting a finished file in the place of its final name, so that the
 *	name holds the whole old file or the whole new one at every moment:
 *	one rename that swaps the new file in for the old one, which is then
 *	removed (after a copy into a temporary file in the same folder when
 *	the finished file lies on another file system).
 *	A symbolic link keeps pointing at its target, which is replaced; a
 *	file with other hard links is written over in place once its new
 *	size is reserved, and is neither old nor new while that write runs
 *	(the finished file, its one whole copy, is then kept whatever
 *	happens).  Every look at the name on the way (the links followed,
 *	the folder's file system) either answers or ends the placement
 *	before anything changes: a look that fails is never taken for "no
 *	file there" (name_links.h).  The mode of a new file of the run is
 *	archive_mode.h's, the checks made at the start of a run on the names
 *	it will replace start_checks.h's.
 *
 *	Every system call goes through the table of file calls
 *	(syscalls/file_calls.h): the looks at the names for the archive's
 *	side, everything else for the output's.  A failure of the placement
 *	is answered where it happens: by its code, or, for the removal of a
 *	file the placement has done with, by the warning that names the file
 *	left (the run goes on).
 */

#ifndef KESTROVE_ARCHIVER_IO_REPLACE_H
#define KESTROVE_ARCHIVER_IO_REPLACE_H

#include <sys/types.h>

#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace archiver {

/* The last component of every temporary file a run makes (the temporary
 * archive, the parts of a split archive, the copy beside a file that a
 * file from another file system replaces), completed by mkstemp. */
inline constexpr char TEMP_NAME_TEMPLATE[] = "ziXXXXXX";

/*
 * Puts the file src in the place of dest.  Returns 0, or a code of
 * ziperrors: 4 (MEM), 10 (TEMP: src cannot be opened), 14 (WRITE: a call
 * on the new file or its copy failed, or -o's time could not be given
 * it), 15 (CREAT; also a look at --out's name that failed), 18 (OPEN: a
 * look at the archive's name failed).  After a failure dest is as it was
 * and src is
 * kept, except after a write over a file with other hard links that
 * failed after its first byte that differs from the old ones (only those
 * are written): src then takes the name dest by a rename, as a file of
 * its own, and the warning "other hard links hold damaged bytes: " names
 * dest (when even that rename fails, dest holds the torn bytes and src
 * is kept).  The name dest is never removed.  An interrupt
 * that arrives meanwhile waits until replace has returned.  An old file
 * swapped out that cannot be removed is named in the warning "old zip
 * file left as: ".
 */
int replace(const char *dest, const char *src);

/*
 * A file put in place by place_file, and the way back: renamed, the new
 * file went from src to target by a rename (swapped: the old file now
 * lies under src).  A file written in place has no way back.
 */
struct PlacedFile {
    std::string target;    /* the name that holds the file, links followed */
    std::string src;       /* the file that takes it (a copy beside target
                            * once copy_next_to_target made one) */
    std::string written;   /* where src was written, when it was copied
                            * beside the target from another file system */
    bool target_is_file = false;
    bool in_place = false;  /* target has other hard links: written over */
    dev_t target_device = 0;   /* the file the walk through the links */
    ino_t target_inode = 0;    /* found under target */
    bool renamed = false;
    bool swapped = false;
    bool moved_after_failure = false;  /* a write in place failed and src
                                        * took the name instead */
    bool move_when_untouched = false;  /* so too when it failed before its
                                        * first byte that differs (a part of
                                        * a set whose other parts are new
                                        * already) */
    /* A write in place, made ready by prepare_in_place: both files open,
     * the new size reserved (to be given back when the old file stays),
     * the blocks to copy through and to compare with. */
    int in_fd = -1;
    int out_fd = -1;
    bool target_readable = false;  /* its old bytes can be compared */
    bool size_grown = false;       /* the reservation made it longer */
    off_t old_size = 0;
    off_t new_size = 0;
    std::unique_ptr<unsigned char[]> block;
    /* How far the write went: a byte over the target (touched), one that
     * differs over its old bytes or old bytes cut off (damaged). */
    bool touched = false;
    bool damaged = false;

    PlacedFile() = default;
    PlacedFile(PlacedFile &&other) noexcept;
    PlacedFile &operator=(PlacedFile &&other) noexcept;
    PlacedFile(const PlacedFile &) = delete;
    PlacedFile &operator=(const PlacedFile &) = delete;
    ~PlacedFile();
};

/*
 * replace in steps, for files that take their places together:
 * prepare_placement works out how src is to take the place of dest (it
 * follows the links and looks at the target; it changes nothing); for a
 * target with other hard links prepare_in_place opens both files,
 * reserves the new size and gets the block to copy through (a full file
 * system fails here, before anything is written).  Both allocate and
 * return codes as replace.  rename_into_place (system calls and
 * bookkeeping only: returns 0, or -1 with errno set) and write_into_place
 * (system calls and bookkeeping only, but for the warning of a torn
 * write; codes as replace: a write that fails after its first byte that
 * differs, or before it when move_when_untouched is set, gives the name
 * src by a rename instead) then put it there, an old file swapped out
 * staying under src's name; take_back undoes a renamed placement
 * (returns 0, or -1 with errno set), and finish_placement removes the old
 * file (warning "old zip file left as: " when it cannot) and what src was
 * copied from, and says when the file that took the name kept another
 * mode than the archive's.  place_file does the first steps as replace does, a
 * copy beside the target included.
 */
int prepare_placement(const char *dest, const char *src, PlacedFile &placed);
int prepare_in_place(PlacedFile &placed);
int rename_into_place(PlacedFile &placed);
int write_into_place(PlacedFile &placed);
int place_file(const char *dest, const char *src, PlacedFile &placed);
int take_back(const PlacedFile &placed);
void finish_placement(const PlacedFile &placed);

/* A finished file the run keeps whatever happens from here on (the caller
 * names it): taken off the run's books, and off tempzip when it is the
 * temporary archive. */
void keep_finished_file(const std::string &path);

/* Removes a file the placement has done with (an old file swapped out,
 * the file a copy was made from), taking it off the run's books; one
 * that is there and cannot be removed stays, named in the warning text. */
void remove_left_file(const std::string &path, const char *text);

/* The devices of the folders asked for so far, so that the many parts
 * of a split archive ask once for their folders. */
struct FolderDevices {
    std::vector<std::pair<std::string, dev_t>> known;
};

/*
 * For a placement prepared (not in place) whose src lies on another file
 * system than the folder of its target: copies src into a new run file
 * in that folder, which becomes placed.src (placed.written keeps where
 * it was written), so that placing it is one rename; otherwise changes
 * nothing.  src is left as it is.  Returns 0, or a code as replace (no
 * copy left).  An interrupt waits until the copy has ended.  devices
 * (may be NULL) keeps the folders' devices for the next calls.
 */
int copy_next_to_target(PlacedFile &placed, FolderDevices *devices = nullptr);

/*
 * Puts temp_path in the place of dest with replace.  When that fails the
 * file stays under its temporary name: it is taken off the run's books
 * first (tempzip and the crash removal, when tempzip names it), then the
 * warning "new zip file left as: " names it, and the run ends with
 * replace's code and text (an interrupt that arrived meanwhile ends it
 * with code 9 instead, after the warning).  Returns when the file is in
 * place.
 */
void replace_or_keep(const std::string &dest, const std::string &temp_path, const char *text);

/* Sets the type of a finished archive file, or of a part once it has its
 * name: files have no type to set on this system.  Returns 0. */
int set_output_file_type(const char *path);

} // namespace archiver

#endif
