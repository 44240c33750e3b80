/*
 * archive_mode.h --
 *
 *	The mode and time of the files a run makes: every new file (the temporary
 *	archive, split parts, copies beside a name, -FF's archive) gets the
 *	archive's mode (zip_attributes) when it is made, before it takes any
 *	name.  A file system that refuses modes (EPERM, EOPNOTSUPP, ENOSYS)
 *	fails no run: the file keeps its mode, and once it holds its name a
 *	warning names it with the mode it kept.  A mode without the owner's
 *	read bit is given only once the file holds its name, since the run
 *	reads its own files again.
 *
 *	-o gives the new archive the time of its newest entry: a new file
 *	that takes the archive's name gets it before it does, so that a time
 *	that cannot be set (but for a refusal, EPERM, which is named once the
 *	file holds the name) ends the run with the old archive in place; an
 *	archive written in place is whole when it gets it, and a time that
 *	cannot be set is named in a warning.
 *
 *	State: archive_io.modes_kept, mode_lost_error and the archive_time
 *	members.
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

/*
 * -o: give_archive_time gives the new file path, which is to take the
 * archive's name, the time archive_io.archive_time (nothing when it is
 * 0).  Returns 0; or 14 (WRITE, errno set, the call kept) when the time
 * could not be set otherwise than by a refusal.  A refusal (EPERM) is
 * noted, and name_refused_archive_time names the archive with it once
 * the file holds its name.  give_archive_time_in_place gives the time
 * to the archive name, whole where it stands; a time it cannot set is
 * named in a warning, and the run goes on.
 */
int give_archive_time(const std::string &path);
void give_archive_time_in_place(const std::string &name);
void name_refused_archive_time(const std::string &name);

} // namespace archiver

#endif
