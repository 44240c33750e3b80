/*
 * end_record_fit.h --
 *
 *	Which end record of an archive to trust.  The end of an archive may
 *	hold several end record signatures (inside an archive comment, inside
 *	a name or a stored file); the reader takes the last one whose records
 *	fit the archive before it: the central directory it describes ends
 *	where the end records begin.  A record that fits and whose comment
 *	runs to the end of the file holds what follows it, archives included,
 *	as its comment; a later copy of it gives the archive its comment.
 *	Every record is checked against the file's size before it is read;
 *	a read that fails ends the run (io/archive_reads.h).
 */

#ifndef KESTROVE_ARCHIVER_FORMAT_END_RECORD_FIT_H
#define KESTROVE_ARCHIVER_FORMAT_END_RECORD_FIT_H

#include "archiver/base/zip_records.h"
#include "archiver/syscalls/file_calls.h"

#include <cstddef>
#include <cstdint>
#include <vector>

namespace archiver {

/* Bytes of the end record after its signature. */
constexpr std::size_t END_RECORD_REST = zip::end::SIZE - 4;

/* How far before its locator a Zip64 end record is looked for when it is
 * not where the locator says (an archive behind other data). */
constexpr int64_t ZIP64_END_SEARCH_BACK = 80;

/* What the examination of an end record found. */
enum class end_fit {
    CUT_SHORT,   /* fewer than its fixed bytes lie in the file */
    NO_FIT,      /* its directory does not end where it begins */
    PLAIN,       /* its own values fit */
    ZIP64,       /* the values of the Zip64 end record its locator finds fit */
};

/*
 * Examines the end record whose signature ends at end_position of the
 * file open on fd, file_size bytes long, with positioned reads only.
 */
end_fit examine_end_record(int fd, int64_t file_size, int64_t end_position);

/*
 * Whether the end record whose signature ends at end_position describes
 * an archive without entries (no entry, a directory of no size, one part)
 * and its comment ends the file: the one end record that may stand behind
 * other data without a directory to show where the archive begins.
 */
bool empty_archive_ends_file(int fd, int64_t file_size, int64_t end_position);

/* The end record the reader takes among the signatures at the end of a
 * file. */
struct end_choice {
    int64_t end_position = -1;      /* just after its signature; -1: none fits */
    int64_t comment_position = -1;  /* the record whose comment is the archive's */
    end_fit fit = end_fit::NO_FIT;
    bool last_cut_short = false;    /* the last signature's record is cut short */
};

/*
 * Chooses among the end record signatures found (positions just after
 * each signature, in file order) of the file open on fd, file_size bytes
 * long: the last record that fits, or the earlier record that fits and
 * holds it in a comment that runs to the end of the file; a later record
 * that repeats the chosen record's directory gives the comment.
 */
end_choice choose_end_record(int fd, int64_t file_size, const std::vector<int64_t> &found);

/*
 * How many parts the archive at path says it has (the disk of its end
 * record plus one, or the Zip64 locator's count), when its disk numbers
 * agree with the count (1 when they do not); 0 when there is no regular
 * file there or it has no end record that fits.  *counted (when given)
 * is false when a regular file is there whose count could not be taken:
 * no end record fits, or its disk numbers disagree.  A call on the file
 * that fails (a look at it, its open, a read of its bytes) ends the run
 * with its code and the file's name.
 */
int64_t archive_part_count(const char *path, bool *counted = nullptr);

} // namespace archiver

#endif
