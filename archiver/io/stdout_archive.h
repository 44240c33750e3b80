/*
 * stdout_archive.h --
 *
 *	A run whose archive goes to the process's standard output: the
 *	archive name "-", or no archive name at all.
 */

#ifndef KESTROVE_ARCHIVER_IO_STDOUT_ARCHIVE_H
#define KESTROVE_ARCHIVER_IO_STDOUT_ARCHIVE_H

namespace archiver {

/*
 * Turns the run into one that writes its archive to standard output:
 * from here on the run's messages go to the process's standard error, the
 * text captured so far first, and nothing is captured for resultsBuf;
 * zipfile becomes "-".  A terminal on
 * standard output ends the run with code 16 (PARMS), "cannot write zip
 * file to terminal".
 */
void select_stdout_archive();

/*
 * Whether standard output can take the archive at its own positions (the
 * rewrite of each local header): a regular file at offset 0, not opened
 * for appending.  Otherwise the entries carry data descriptors, as on a
 * pipe.
 */
bool stdout_archive_seekable();

} // namespace archiver

#endif
