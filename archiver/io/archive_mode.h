/*
 * archive_mode.h --
 *
 *	The mode of the files a run makes: every new file (the temporary
 *	archive, split parts, copies beside a name, -FF's archive) gets the
 *	archive's mode (zip_attributes) when it is made, before it takes any
 *	name.  A file system that refuses modes (EPERM, EOPNOTSUPP, ENOSYS)
 *	fails no run: the file keeps its mode, and once it holds its name a
 *	warning names it with the mode it kept.  A mode without the owner's
 *	read bit is given only once the file holds its name, since the run
 *	reads its own files again.
 *
 *	State: archive_io.modes_kept and archive_io.mode_lost_error.
 */

#ifndef KESTROVE_ARCHIVER_IO_ARCHIVE_MODE_H
#define KESTROVE_ARCHIVER_IO_ARCHIVE_MODE_H

#include <string>

namespace archiver {

/*
 * Gives the new file open on fd (path) the archive's mode.  Returns 0;
 * or 4 (MEM, errno ENOMEM) when the note of a mode kept finds no memory;
 * or 14 (WRITE, errno set, the call kept) when the change failed
 * otherwise than by a refusal.  Either failure leaves fd open for the
 * caller to close, and the caller ends the run before anything is
 * placed.
 */
int give_archive_mode(int fd, const std::string &path);

/*
 * Once the file made as made_as holds name: a mode that waited for the
 * placement is given, and one that could not be given is named in the
 * warning "could not set mode WANTED, mode KEPT kept: NAME".  A mode
 * given after the placement whose change failed otherwise than by a
 * refusal is named all the same, and end_run_if_mode_lost ends the run
 * on it once everything is in place.
 */
void settle_archive_mode(const std::string &made_as, const std::string &name);
void end_run_if_mode_lost(const char *text);

} // namespace archiver

#endif
