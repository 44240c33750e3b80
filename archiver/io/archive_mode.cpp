/*
 * archive_mode.cpp --
 *
 *	The mode of the files a run makes (see archive_mode.h).
 */

#include "archiver/io/archive_mode.h"

#include "archiver/base/messages.h"
#include "archiver/base/run_state.h"
#include "archiver/base/ziperrors.h"
#include "archiver/os/failed_calls.h"
#include "archiver/os/unix_files.h"
#include "archiver/syscalls/file_calls.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstring>
#include <new>

namespace archiver {

namespace {

/* The warning of a file that kept another mode than the archive's:
 * the mode wanted, the mode kept, then the file's name. */
const char MODE_KEPT[] = "could not set mode %04o, mode %04o kept: ";

/* modes_kept's mark of a mode given only once the file holds its name. */
constexpr uint32_t MODE_SET_AFTER_PLACEMENT = 0xFFFFFFFFu;

/* The warning of an archive that could not be given its newest entry's
 * time: the system's reason, then the archive's name. */
const char TIME_NOT_SET[] = "could not make zip file as old as latest entry (%s): ";

void warn_time_not_set(int system_error, const std::string &name)
{
    print_warning(errbuf_printf(TIME_NOT_SET, std::strerror(system_error)), name.c_str());
}

} // namespace

/*
 *----------------------------------------------------------------------
 *
 * give_archive_mode --
 *
 *	Gives a new file of the run the archive's mode, while it is open
 *	and before it takes its name.
 *
 * Results:
 *	0; 4 (MEM) when the note of a mode kept finds no memory; 14 (WRITE,
 *	errno set, the failure kept for the output) when the change failed
 *	otherwise than by a refusal of the file system.
 *
 * Side effects:
 *	fchmod; a refusal is noted in archive_io.modes_kept with the mode
 *	the file kept (no failure of the run).  A mode without the owner's
 *	read bit is noted there to be given after the placement.
 *
 *----------------------------------------------------------------------
 */
int give_archive_mode(int fd, const std::string &path)
{
    const mode_t mode = static_cast<mode_t>(archive_io.zip_attributes & 07777);
    if (mode == 0) {
        return ziperr::OK;
    }
    uint32_t kept = MODE_SET_AFTER_PLACEMENT;
    if ((mode & S_IRUSR) != 0) {
        if (file_calls::set_mode_of(fd, mode) == 0) {
            return ziperr::OK;
        }
        if (!file_calls::mode_refused(errno)) {
            return ziperr::WRITE;
        }
        SavedErrno saved;
        struct stat status;
        kept = file_calls::fstat(fd, &status, FileSide::OUTPUT)
                   ? static_cast<uint32_t>(status.st_mode & 07777)
                   : 0600u;
    }
    try {
        archive_io.modes_kept[path] = kept;
    } catch (const std::bad_alloc &) {
        errno = ENOMEM;
        return ziperr::MEM;
    }
    return ziperr::OK;
}

/*
 *----------------------------------------------------------------------
 *
 * settle_archive_mode --
 *
 *	Once the file made as made_as holds name: a mode that waited for
 *	the placement is given, and one that could not be given is named.
 *
 * Side effects:
 *	The warning "could not set mode WANTED, mode KEPT kept: NAME" for a
 *	file system that refused the mode, and for a mode given after the
 *	placement whose change failed otherwise (its errno is then kept in
 *	archive_io.mode_lost_error for end_run_if_mode_lost).
 *
 *----------------------------------------------------------------------
 */
void settle_archive_mode(const std::string &made_as, const std::string &name)
{
    std::unordered_map<std::string, uint32_t> &kept_modes = archive_io.modes_kept;
    if (kept_modes.empty()) {
        return;
    }
    auto found = kept_modes.find(made_as);
    if (found == kept_modes.end()) {
        return;
    }
    SavedErrno saved;
    uint32_t kept = found->second;
    kept_modes.erase(found);
    const uint32_t wanted = archive_io.zip_attributes & 07777;
    if (kept == MODE_SET_AFTER_PLACEMENT) {
        if (file_calls::set_mode(name.c_str(), static_cast<mode_t>(wanted)) == 0) {
            return;
        }
        if (!file_calls::mode_refused(errno) && archive_io.mode_lost_error == 0) {
            archive_io.mode_lost_error = errno;
        }
        struct stat status;
        kept = file_calls::stat(name.c_str(), &status, FileSide::OUTPUT) == Look::FOUND
                   ? static_cast<uint32_t>(status.st_mode & 07777)
                   : 0600u;
    }
    print_warning(errbuf_printf(MODE_KEPT, wanted, kept), name.c_str());
}

/*
 *----------------------------------------------------------------------
 *
 * end_run_if_mode_lost --
 *
 *	Once every file of the run is in place: a mode given after the
 *	placement that failed otherwise than by a refusal (and was named)
 *	ends the run with the output's code, 14, and text.
 *
 *----------------------------------------------------------------------
 */
void end_run_if_mode_lost(const char *text)
{
    if (archive_io.mode_lost_error == 0) {
        return;
    }
    FailedCall call;
    call.call = "chmod";
    call.error = archive_io.mode_lost_error;
    call.side = FileSide::OUTPUT;
    call.kind = CallKind::PLACE;
    end_run_on_failed_call(call, text);
}

/*
 *----------------------------------------------------------------------
 *
 * give_archive_time, give_archive_time_in_place,
 * name_refused_archive_time --
 *
 *	-o: the new archive's time (see archive_mode.h).
 *
 *----------------------------------------------------------------------
 */
int give_archive_time(const std::string &path)
{
    ArchiveFiles &a = archive_io;
    if (a.archive_time == 0) {
        return ziperr::OK;
    }
    a.archive_time_given = 1;
    if (set_file_time(path.c_str(), a.archive_time) == 0) {
        a.archive_time_refused = 0;
        return ziperr::OK;
    }
    if (errno == EPERM) {
        a.archive_time_refused = EPERM;
        return ziperr::OK;
    }
    return ziperr::WRITE;
}

void give_archive_time_in_place(const std::string &name)
{
    ArchiveFiles &a = archive_io;
    if (a.archive_time == 0) {
        return;
    }
    a.archive_time_given = 1;
    a.archive_time_refused = 0;
    if (set_file_time(name.c_str(), a.archive_time) != 0) {
        warn_time_not_set(errno, name);
    }
}

void name_refused_archive_time(const std::string &name)
{
    if (archive_io.archive_time_refused != 0) {
        warn_time_not_set(archive_io.archive_time_refused, name);
        archive_io.archive_time_refused = 0;
    }
}

} // namespace archiver
