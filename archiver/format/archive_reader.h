/*
 * archive_reader.h --
 *
 *	Reading the archive a run updates: the end record within the last
 *	128 KiB of the input, the archive comment, the Zip64 end records,
 *	the central directory across the parts of a split archive, the offset
 *	adjustment for data in front of the archive (-A, -F), and the entry
 *	list with its two sorted name indexes.  Under -FF the salvage reads
 *	the input instead.
 *
 *	Every size and offset the archive claims is checked against the file
 *	before a seek or an allocation rests on it.
 */

#ifndef KESTROVE_ARCHIVER_FORMAT_ARCHIVE_READER_H
#define KESTROVE_ARCHIVER_FORMAT_ARCHIVE_READER_H

namespace archiver {

/*
 * Reads the archive named by archive_io.in_path into lists.zfiles, with
 * lists.zsort and lists.zsort_utf8, archive_io.zcomment, zipbeg, cenbeg,
 * zipfile_exists and the input-part state.  Returns 0 or a code of
 * ziperrors, with which the caller ends the run; the Unicode Path check
 * and a missing input that another output needs end the run at once, and
 * so does an archive that exists (stat says so) but cannot be opened, or
 * whose existence stat cannot tell (fatal 18 with the archive's name),
 * and one of whose calls failed, a read, a seek or a look at an open part
 * (fatal 11 with the part's name): never a code that says the archive is
 * damaged or ends early.
 */
int read_archive();

} // namespace archiver

#endif
