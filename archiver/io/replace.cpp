/*
 * replace.cpp --
 *
 *	Putting a finished file in the place of its final name.  The old
 *	file is never removed first: one rename swaps the two names at
 *	once, so that a run stopped at any moment (SIGKILL included) leaves
 *	the name holding the old file or the new one, never nothing.  The
 *	exception is a file with other hard links, which is written over in
 *	place: only the bytes that differ from the old ones are written, and
 *	from the first of them on the file is neither old nor new and the
 *	temporary file is the one whole copy of the new archive, which no
 *	failure and no crash signal removes (SIGKILL leaves it under its
 *	temporary name, unreported).
 */

#include "archiver/io/replace.h"

#include "archiver/base/messages.h"
#include "archiver/base/run_state.h"
#include "archiver/base/signals.h"
#include "archiver/base/ziperrors.h"
#include "archiver/io/archive_mode.h"
#include "archiver/io/name_links.h"
#include "archiver/io/output_calls.h"
#include "archiver/os/failed_calls.h"
#include "archiver/syscalls/file_calls.h"

#include <fcntl.h>
#include <limits.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <utility>

namespace archiver {

namespace {

/* The block a write in place, or a copy that cannot be sent, copies
 * through. */
constexpr std::size_t COPY_BLOCK = 65536;

/* The most one sendfile call is asked to send. */
constexpr std::size_t SEND_MAX = 1u << 30;

/* What the run says when a source cannot be opened. */
const char CANNOT_OPEN_SOURCE[] = " replace: can't open %s\n";

/* Says in the message stream that src cannot be opened. */
void say_cannot_open(const char *src)
{
    if (streams.mesg != nullptr) {
        SavedErrno saved;
        std::fprintf(streams.mesg, CANNOT_OPEN_SOURCE, src);
    }
}

/*
 *----------------------------------------------------------------------
 *
 * swap_into_place --
 *
 *	Moves src to target in one step.  An existing regular file
 *	(target_is_file) is swapped with src; otherwise, or where the file
 *	system cannot swap names, src is renamed to target.  System calls
 *	and bookkeeping only.
 *
 * Results:
 *	0, *swapped telling whether the old file now lies under src's
 *	name; or -1 with errno set, nothing moved.
 *
 *----------------------------------------------------------------------
 */
int swap_into_place(const char *src, const char *target, bool target_is_file, bool *swapped)
{
    *swapped = false;
    if (target_is_file) {
        if (file_call_table.renameat2(AT_FDCWD, src, AT_FDCWD, target, RENAME_EXCHANGE) == 0) {
            *swapped = true;
            return 0;
        }
        /* Only a file system that cannot swap names is answered with a
         * plain rename; any other failure is the placement's. */
        if (errno != EINVAL && errno != ENOSYS && errno != EOPNOTSUPP) {
            note_failed_call("renameat2", errno, FileSide::OUTPUT, CallKind::PLACE);
            return -1;
        }
    }
    return file_calls::rename(src, target, FileSide::OUTPUT);
}

/*
 *----------------------------------------------------------------------
 *
 * send_all --
 *
 *	Copies the whole file open on in_fd (size bytes) to out_fd, at its
 *	start: by sendfile, or through a block where the kernel cannot send
 *	between the two files.
 *
 * Results:
 *	true, or false with errno set (the failure kept for the output).
 *
 *----------------------------------------------------------------------
 */
bool send_all(int in_fd, int out_fd, off_t size)
{
    off_t sent = 0;
    while (sent < size) {
        const std::size_t want = static_cast<std::size_t>(
            std::min<off_t>(size - sent, static_cast<off_t>(SEND_MAX)));
        ssize_t n = file_calls::sendfile(out_fd, in_fd, nullptr, want, FileSide::OUTPUT);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n < 0 && sent == 0 && (errno == EINVAL || errno == ENOSYS)) {
            break;   /* copied through a block below */
        }
        if (n <= 0) {
            if (n == 0) {
                errno = EIO;   /* the finished file became shorter */
                note_failed_call("sendfile", errno, FileSide::OUTPUT, CallKind::WRITE);
            }
            return false;
        }
        sent += n;
    }
    if (sent == size) {
        return true;
    }
    std::unique_ptr<unsigned char[]> block(new (std::nothrow) unsigned char[COPY_BLOCK]);
    if (!block) {
        errno = ENOMEM;
        return false;
    }
    while (sent < size) {
        const std::size_t want = static_cast<std::size_t>(
            std::min<off_t>(size - sent, static_cast<off_t>(COPY_BLOCK)));
        switch (file_calls::read_fully(in_fd, block.get(), want, -1, FileSide::OUTPUT)) {
        case ReadEnd::WHOLE:
            break;
        case ReadEnd::SHORT:
            errno = EIO;   /* the finished file became shorter */
            note_failed_call("read", errno, FileSide::OUTPUT, CallKind::READ, nullptr, in_fd);
            return false;
        case ReadEnd::FAILED:
            return false;
        }
        if (!file_calls::write_fully(out_fd, block.get(), want, sent, FileSide::OUTPUT)) {
            return false;
        }
        sent += static_cast<off_t>(want);
    }
    return true;
}

/*
 *----------------------------------------------------------------------
 *
 * copy_into_folder --
 *
 *	Copies src into a new temporary file in target's folder, which gets
 *	the archive's mode.
 *
 * Results:
 *	0, or 4 (MEM), 10 (TEMP: src cannot be opened), 14 (WRITE: a call
 *	of the copy failed), 15 (CREAT: no temporary file).
 *
 * Side effects:
 *	copy names the new file, a run file (which a crash or a failure
 *	removes); after a failure it is removed already (or, when it
 *	cannot be, named in the warning "temporary zip file left as: ").
 *	An interrupt waits until the copy has ended.
 *
 *----------------------------------------------------------------------
 */
int copy_into_folder(const std::string &target, const char *src, std::string &copy)
{
    AbortDeferral hold_interrupts;
    int in_fd = file_calls::open(src, O_RDONLY | O_CLOEXEC, 0, FileSide::OUTPUT);
    if (in_fd < 0) {
        say_cannot_open(src);
        return ziperr::TEMP;
    }
    struct InputCloser {
        int fd;
        ~InputCloser() { file_calls::close(fd, FileSide::OUTPUT); }
    } close_input{in_fd};
    struct stat status;
    if (!file_calls::fstat(in_fd, &status, FileSide::OUTPUT)) {
        return ziperr::WRITE;
    }
    copy = folder_of(target) + TEMP_NAME_TEMPLATE;
    /* A crash while copying removes the partial copy with the run's own
     * files. */
    int out_fd = create_run_file(copy.data(), run_file_use::RUN_FILE);
    if (out_fd < 0) {
        return ziperr::CREAT;
    }
    int status_code = give_archive_mode(out_fd, copy);
    if (status_code == ziperr::OK && !send_all(in_fd, out_fd, status.st_size)) {
        status_code = errno == ENOMEM ? ziperr::MEM : ziperr::WRITE;
    }
    if (file_calls::close(out_fd, FileSide::OUTPUT) != 0 && status_code == ziperr::OK) {
        status_code = ziperr::WRITE;
    }
    if (status_code != ziperr::OK) {
        SavedErrno saved;
        remove_run_file(copy.c_str(), print_file_left);
        copy.clear();
    }
    return status_code;
}

/* The device of folder ("" the current one), from devices when it was
 * asked for before.  Returns 0, or the code of the look that failed, for
 * side. */
int folder_device(const std::string &folder, FolderDevices *devices, dev_t *device,
                  FileSide side)
{
    if (devices != nullptr) {
        for (const auto &[known, known_device] : devices->known) {
            if (known == folder) {
                *device = known_device;
                return ziperr::OK;
            }
        }
    }
    struct stat status;
    Look look = file_calls::stat(folder.empty() ? "." : folder.c_str(), &status, side);
    if (look == Look::FAILED) {
        return code_for_failed_call(*last_failed_call());
    }
    if (look == Look::ABSENT) {
        /* A folder that is not there: the rename will say so. */
        *device = 0;
        return ziperr::OK;
    }
    *device = status.st_dev;
    if (devices != nullptr) {
        devices->known.emplace_back(folder, status.st_dev);
    }
    return ziperr::OK;
}

/*
 *----------------------------------------------------------------------
 *
 * reserve_size --
 *
 *	Reserves the blocks that size bytes of fd need, without changing
 *	the file's size or bytes, so that a full file system refuses before
 *	anything is written.  Where the file system cannot reserve beyond
 *	the end of a file, posix_fallocate reserves the growth (the file
 *	then ends in zeros, *grown) and a failure cuts the file back to its
 *	old size.
 *
 * Results:
 *	true, or false with errno set (ENOSPC for a full file system).
 *
 *----------------------------------------------------------------------
 */
bool reserve_size(int fd, off_t old_size, off_t size, bool *grown)
{
    *grown = false;
    if (size == 0 ||
        file_calls::fallocate(fd, FALLOC_FL_KEEP_SIZE, 0, size, FileSide::OUTPUT) == 0) {
        return true;
    }
    if (errno != EOPNOTSUPP && errno != ENOSYS) {
        return false;
    }
    if (size <= old_size) {
        return true;
    }
    int failure = file_calls::posix_fallocate(fd, old_size, size - old_size, FileSide::OUTPUT);
    if (failure != 0) {
        file_calls::ftruncate(fd, old_size, FileSide::OUTPUT);
        errno = failure;
        return false;
    }
    *grown = true;
    return true;
}

/*
 *----------------------------------------------------------------------
 *
 * unchanged_prefix --
 *
 *	How many of the length bytes of data, meant for offset of the
 *	target, the target holds already: the old bytes there (within its
 *	old size) are read and compared.
 *
 * Results:
 *	The count, 0 for a target that cannot be read (opened for writing
 *	only) or at or beyond its old size; -1 with errno set when the read
 *	failed (kept for the output).
 *
 *----------------------------------------------------------------------
 */
ssize_t unchanged_prefix(PlacedFile &placed, const unsigned char *data, std::size_t length,
                         off_t offset)
{
    if (!placed.target_readable || offset >= placed.old_size) {
        return 0;
    }
    const std::size_t within =
        static_cast<std::size_t>(std::min<off_t>(static_cast<off_t>(length),
                                                 placed.old_size - offset));
    unsigned char *old_bytes = placed.block.get() + COPY_BLOCK;
    std::size_t got = 0;
    /* A target shorter than it was ends the comparison: what follows
     * differs. */
    if (file_calls::read_fully(placed.out_fd, old_bytes, within, offset, FileSide::OUTPUT, &got) ==
        ReadEnd::FAILED) {
        return -1;
    }
    if (std::memcmp(old_bytes, data, got) == 0) {
        return static_cast<ssize_t>(got);
    }
    /* Where they part, found a stretch at a time. */
    constexpr std::size_t STRETCH = 256;
    std::size_t same = 0;
    while (same + STRETCH <= got && std::memcmp(old_bytes + same, data + same, STRETCH) == 0) {
        same += STRETCH;
    }
    while (same < got && old_bytes[same] == data[same]) {
        same++;
    }
    return static_cast<ssize_t>(same);
}

/*
 *----------------------------------------------------------------------
 *
 * begin_touching --
 *
 *	Before the first byte of a write in place goes over the target:
 *	from here on src is the one whole copy of the new file, which no
 *	failure may remove and a crash settles (note_in_place_write).
 *	Bookkeeping only, with the crash signals held, so that a crash
 *	finds src either still a file of the run or settled as written.
 *
 *----------------------------------------------------------------------
 */
void begin_touching(PlacedFile &placed)
{
    if (placed.touched) {
        return;
    }
    CrashSignalsHeld hold_crashes;
    keep_run_file(placed.src.c_str());
    note_in_place_write(placed.src.c_str(), placed.target.c_str());
    placed.touched = true;
}

/*
 *----------------------------------------------------------------------
 *
 * copy_in_place --
 *
 *	The copy of a write in place: src's bytes from its start, through
 *	placed.block, over the target from its start.  Each block is first
 *	compared with the old bytes at its offset: the bytes the target
 *	holds already are not written again, so that the target stays the
 *	old file, byte for byte, until a byte that differs goes over (and an
 *	archive that shares its first bytes with the old one costs no
 *	writes for them).  System calls, and begin_touching's bookkeeping.
 *
 * Results:
 *	0, or 14 (WRITE) with errno set.  placed.touched tells whether a
 *	byte went over the target, placed.damaged whether one that differs
 *	went over its old bytes (rather than after them).
 *
 *----------------------------------------------------------------------
 */
int copy_in_place(PlacedFile &placed)
{
    off_t offset = 0;
    unsigned char *data = placed.block.get();
    for (;;) {
        std::size_t length = 0;
        if (file_calls::read_fully(placed.in_fd, data, COPY_BLOCK, offset, FileSide::OUTPUT,
                                   &length) == ReadEnd::FAILED) {
            return ziperr::WRITE;
        }
        if (length == 0) {
            break;
        }
        ssize_t same = unchanged_prefix(placed, data, length, offset);
        if (same < 0) {
            return ziperr::WRITE;
        }
        const std::size_t skip = static_cast<std::size_t>(same);
        if (skip < length) {
            begin_touching(placed);
            std::size_t written = 0;
            const bool ok = file_calls::write_fully(placed.out_fd, data + skip, length - skip,
                                                    offset + static_cast<off_t>(skip),
                                                    FileSide::OUTPUT, &written);
            /* The first byte written differs from the old one there. */
            if (written > 0 && offset + static_cast<off_t>(skip) < placed.old_size) {
                placed.damaged = true;
            }
            if (!ok) {
                return ziperr::WRITE;
            }
        }
        offset += static_cast<off_t>(length);
    }
    if (offset != placed.new_size) {
        errno = EIO;   /* the finished file changed under us */
        note_failed_call("pread", errno, FileSide::OUTPUT, CallKind::READ);
        return ziperr::WRITE;
    }
    return ziperr::OK;
}

/* Closes the descriptors of a write in place that did not happen, after
 * giving back the room reserved for it: the target keeps its bytes and
 * its old blocks only. */
void abandon_in_place(PlacedFile &placed)
{
    if (placed.out_fd >= 0) {
        file_calls::ftruncate(placed.out_fd, placed.old_size, FileSide::OUTPUT);
        file_calls::close(std::exchange(placed.out_fd, -1), FileSide::OUTPUT);
    }
    if (placed.in_fd >= 0) {
        file_calls::close(std::exchange(placed.in_fd, -1), FileSide::OUTPUT);
    }
}

} // namespace

/*
 *----------------------------------------------------------------------
 *
 * remove_left_file --
 *
 *	Removes a file the placement has done with (an old file swapped
 *	out, the original of a copy, a finished file written in place).
 *
 * Side effects:
 *	The file is taken off the run's books; one that is there and
 *	cannot be removed stays, and the warning text names it.
 *
 *----------------------------------------------------------------------
 */
void remove_left_file(const std::string &path, const char *text)
{
    /* Still on the books while it is removed: a crash meanwhile removes
     * it all the same. */
    const bool removed = file_calls::unlink(path.c_str(), FileSide::OUTPUT) == 0 || errno == ENOENT;
    SavedErrno saved;
    keep_run_file(path.c_str());
    if (!removed) {
        print_file_left(text, path.c_str());
    }
}

/*
 *----------------------------------------------------------------------
 *
 * keep_finished_file --
 *
 *	Takes a finished file off everything a failure or a crash removes:
 *	the run files, and the temporary archive when it is that file.
 *	Bookkeeping only.
 *
 *----------------------------------------------------------------------
 */
void keep_finished_file(const std::string &path)
{
    keep_run_file(path.c_str());
    if (archive_io.tempzip == path) {
        archive_io.tempzip.clear();
        forget_temporary_archive();
    }
}

PlacedFile::PlacedFile(PlacedFile &&other) noexcept
{
    *this = std::move(other);
}

PlacedFile &PlacedFile::operator=(PlacedFile &&other) noexcept
{
    if (this != &other) {
        abandon_in_place(*this);
        target = std::move(other.target);
        src = std::move(other.src);
        written = std::move(other.written);
        target_is_file = other.target_is_file;
        in_place = other.in_place;
        target_device = other.target_device;
        target_inode = other.target_inode;
        renamed = other.renamed;
        swapped = other.swapped;
        moved_after_failure = other.moved_after_failure;
        move_when_untouched = other.move_when_untouched;
        target_readable = other.target_readable;
        size_grown = other.size_grown;
        touched = other.touched;
        damaged = other.damaged;
        in_fd = std::exchange(other.in_fd, -1);
        out_fd = std::exchange(other.out_fd, -1);
        old_size = other.old_size;
        new_size = other.new_size;
        block = std::move(other.block);
    }
    return *this;
}

PlacedFile::~PlacedFile()
{
    abandon_in_place(*this);
}

/*
 *----------------------------------------------------------------------
 *
 * prepare_in_place --
 *
 *	Makes a write over placed.target, a file with other hard links,
 *	ready: src is opened, the target opened for writing (not cut), its
 *	new size reserved and the block to copy through allocated, so that
 *	write_into_place needs nothing that can fail but the writing itself,
 *	and a full file system fails here while the target still holds its
 *	old bytes.  The room reserved is given back when the write does not
 *	happen (the PlacedFile's end).
 *
 * Results:
 *	0, or 4 (MEM), 10 (TEMP: src cannot be opened), 14 (WRITE: src
 *	cannot be measured, or the reservation failed), 15 (CREAT: the
 *	target cannot be opened, or another file stands under its name than
 *	the walk through the links found, ESTALE).  The target is as it was
 *	in every case.
 *
 *----------------------------------------------------------------------
 */
int prepare_in_place(PlacedFile &placed)
{
    if (placed.out_fd >= 0) {
        return ziperr::OK;
    }
    /* The new bytes of a block, then the old ones they are compared
     * with. */
    placed.block.reset(new (std::nothrow) unsigned char[2 * COPY_BLOCK]);
    if (!placed.block) {
        return ziperr::MEM;
    }
    int in_fd = file_calls::open(placed.src.c_str(), O_RDONLY | O_CLOEXEC, 0, FileSide::OUTPUT);
    if (in_fd < 0) {
        say_cannot_open(placed.src.c_str());
        return ziperr::TEMP;
    }
    placed.in_fd = in_fd;
    struct stat new_status;
    if (!file_calls::fstat(in_fd, &new_status, FileSide::OUTPUT)) {
        return ziperr::WRITE;
    }
    placed.new_size = new_status.st_size;
    /* Read too, so that the bytes it holds already are not written
     * again; a target that may only be written is written whole.  The
     * name is not followed again: a link that stands there now is not
     * the file the walk found. */
    const int flags = O_CLOEXEC | O_NOCTTY | O_NOFOLLOW;
    int out_fd = file_calls::open(placed.target.c_str(), O_RDWR | flags, 0, FileSide::OUTPUT);
    placed.target_readable = out_fd >= 0;
    if (out_fd < 0 && errno == EACCES) {
        out_fd = file_calls::open(placed.target.c_str(), O_WRONLY | flags, 0, FileSide::OUTPUT);
    }
    if (out_fd < 0) {
        return ziperr::CREAT;
    }
    struct stat old_status;
    if (!file_calls::fstat(out_fd, &old_status, FileSide::OUTPUT)) {
        SavedErrno saved;
        file_calls::close(out_fd, FileSide::OUTPUT);
        return ziperr::WRITE;
    }
    /* Something else took the name since the walk: nothing is written
     * over it. */
    if (old_status.st_dev != placed.target_device || old_status.st_ino != placed.target_inode) {
        file_calls::close(out_fd, FileSide::OUTPUT);
        errno = ESTALE;
        return ziperr::CREAT;
    }
    placed.old_size = old_status.st_size;
    placed.out_fd = out_fd;
    if (!reserve_size(out_fd, old_status.st_size, new_status.st_size, &placed.size_grown)) {
        return ziperr::WRITE;
    }
    return ziperr::OK;
}

/*
 *----------------------------------------------------------------------
 *
 * write_into_place --
 *
 *	Writes src over placed.target, prepared by prepare_in_place, so that
 *	every name of the target sees the new file.
 *
 * Results:
 *	0, or 14 (WRITE) with errno set (or a code of prepare_in_place).
 *
 * Side effects:
 *	On success src is removed (one that cannot be is named in the
 *	warning "temporary zip file left as: ").  Only bytes that differ
 *	from the old ones go over the target (copy_in_place).  A write that
 *	fails after the first of them leaves the target neither old nor new
 *	(placed.damaged; and one that fails before it, with
 *	placed.move_when_untouched, old while the parts around it are new):
 *	src, the whole new file, then takes the name by a rename, as a file
 *	of its own (placed.moved_after_failure; for a damaged target the
 *	warning "other hard links hold damaged bytes: " names it), or, when
 *	even that fails, stays where it is.  Otherwise the target is the old
 *	file, byte for byte: it is cut back to its old size, which gives
 *	back the room reserved and any byte written after its old end, and
 *	src is kept, off the run's books, for the caller to name.  The name
 *	is never removed.  From the first byte that goes over on, src is off
 *	the run's books, and a crash signal settles it as this does
 *	(note_in_place_write).  Nothing but the warning allocates: the
 *	preparation allocated what the write needs.
 *
 *----------------------------------------------------------------------
 */
int write_into_place(PlacedFile &placed)
{
    int status = prepare_in_place(placed);
    if (status != ziperr::OK) {
        return status;
    }
    const char *src = placed.src.c_str();
    const char *target = placed.target.c_str();
    if (placed.size_grown) {
        begin_touching(placed);   /* the reservation made it longer */
    }
    status = copy_in_place(placed);
    if (status == ziperr::OK) {
        /* Cut at any size, so that the file ends where the new one
         * does, whatever lies after that. */
        if (placed.new_size != placed.old_size) {
            begin_touching(placed);
        }
        if (file_calls::ftruncate(placed.out_fd, placed.new_size, FileSide::OUTPUT) != 0) {
            status = ziperr::WRITE;
        } else if (placed.new_size < placed.old_size) {
            placed.damaged = true;   /* old bytes cut off */
        }
    }
    int failure = errno;
    if (status != ziperr::OK && !placed.damaged) {
        /* Not a byte that differs went over the old ones: the target is
         * the old file, and gives back the room reserved for the new
         * bytes and any byte written after its end.  A target whose
         * size cannot be put back is the old file no more. */
        if (file_calls::ftruncate(placed.out_fd, placed.old_size, FileSide::OUTPUT) != 0 &&
            placed.touched) {
            placed.damaged = true;
        }
    }
    const int out_fd = std::exchange(placed.out_fd, -1);
    if (file_calls::close(out_fd, FileSide::OUTPUT) != 0 && status == ziperr::OK) {
        status = ziperr::WRITE;
        failure = errno;
        placed.damaged = placed.damaged || placed.touched;
    }
    file_calls::close(std::exchange(placed.in_fd, -1), FileSide::OUTPUT);
    /* The caller reports the failure of the write, not of what followed. */
    struct ErrnoAtEnd {
        int value;
        ~ErrnoAtEnd() { errno = value; }
    } errno_at_end{failure};
    if (status == ziperr::OK) {
        {
            CrashSignalsHeld hold_crashes;
            begin_touching(placed);
            note_in_place_written();
        }
        if (file_calls::unlink(src, FileSide::OUTPUT) != 0 && errno != ENOENT) {
            print_file_left(TEMPORARY_ZIP_LEFT_AS, src);
        }
        forget_in_place_write();
        return status;
    }
    /* Torn, or left old where the new file is wanted: the new file takes
     * the name whole instead, as a file of its own.  Left old otherwise,
     * the target keeps its other links and the new file is kept for the
     * caller to name. */
    {
        CrashSignalsHeld hold_crashes;
        keep_run_file(src);
        if (placed.damaged || placed.move_when_untouched) {
            placed.moved_after_failure = file_calls::rename(src, target, FileSide::OUTPUT) == 0;
        }
        forget_in_place_write();
    }
    if (placed.moved_after_failure && placed.damaged) {
        print_file_left(LINKS_HOLD_DAMAGED_BYTES, target);
    }
    if (placed.moved_after_failure) {
        settle_archive_mode(placed.src, placed.target);
    }
    return status;
}

/*
 *----------------------------------------------------------------------
 *
 * prepare_placement --
 *
 *	Works out how src is to take the place of dest, without changing
 *	anything: dest is followed through symbolic links to the name that
 *	holds the file (so a link keeps pointing at its replaced target); a
 *	file there with other hard links is to be written over in place, so
 *	that the other names see the new file; any other name gets src by
 *	one swap or rename.
 *
 * Results:
 *	0, or the code of a look at the name that failed (18, OPEN: errno
 *	says why), or 15 (CREAT) for a loop of links.
 *
 * Side effects:
 *	placed holds everything the renames need: preparing allocates,
 *	rename_into_place and take_back do not.
 *
 *----------------------------------------------------------------------
 */
int prepare_placement(const char *dest, const char *src, PlacedFile &placed)
{
    placed = PlacedFile{};
    placed.target = dest;
    placed.src = src;
    struct stat status;
    int code = follow_links(placed.target, &status);
    if (code != ziperr::OK) {
        return code;
    }
    placed.target_is_file = status.st_nlink > 0 && S_ISREG(status.st_mode);
    placed.in_place = placed.target_is_file && status.st_nlink > 1;
    placed.target_device = status.st_dev;
    placed.target_inode = status.st_ino;
    return ziperr::OK;
}

/*
 *----------------------------------------------------------------------
 *
 * rename_into_place --
 *
 *	The rename of a placement prepared for one (not in_place).  System
 *	calls and bookkeeping only, so that it may run with the crash
 *	signals held.
 *
 * Results:
 *	0, or -1 with errno set (EXDEV: src lies on another file system).
 *
 * Side effects:
 *	placed.renamed; placed.swapped, when the old file now lies under
 *	src's name until finish_placement.
 *
 *----------------------------------------------------------------------
 */
int rename_into_place(PlacedFile &placed)
{
    bool swapped = false;
    if (swap_into_place(placed.src.c_str(), placed.target.c_str(), placed.target_is_file,
                        &swapped) != 0) {
        return -1;
    }
    placed.renamed = true;
    placed.swapped = swapped;
    return 0;
}

/*
 *----------------------------------------------------------------------
 *
 * copy_next_to_target --
 *
 *	Brings a finished file from another file system into the folder of
 *	the name it is to take, so that putting it there is one rename (and
 *	a write in place that fails can still give it the name).
 *
 * Results:
 *	0, or 4 (MEM), 10 (TEMP), 14 (WRITE), 15 (CREAT), or the code of a
 *	look at a folder that failed; a failure leaves no copy.
 *
 * Side effects:
 *	placed.src becomes the copy made, a run file, and placed.written
 *	the file it was made from; nothing changes when src lies on the
 *	folder's file system already.
 *
 *----------------------------------------------------------------------
 */
int copy_next_to_target(PlacedFile &placed, FolderDevices *devices)
{
    dev_t src_device = 0;
    dev_t target_device = 0;
    int code = folder_device(folder_of(placed.src), devices, &src_device, FileSide::OUTPUT);
    if (code == ziperr::OK) {
        code = folder_device(folder_of(placed.target), devices, &target_device,
                             FileSide::ARCHIVE);
    }
    if (code != ziperr::OK || src_device == target_device || target_device == 0) {
        return code;
    }
    std::string copy;
    code = copy_into_folder(placed.target, placed.src.c_str(), copy);
    if (code != ziperr::OK) {
        return code;
    }
    placed.written = std::move(placed.src);
    placed.src = std::move(copy);
    return ziperr::OK;
}

/*
 *----------------------------------------------------------------------
 *
 * place_file --
 *
 *	Puts src in the place of dest: prepare_placement, then the rename
 *	(through a copy beside the target when src lies on another file
 *	system) or the write in place.  Under -o the file that takes the name
 *	gets the archive's time before the rename; a target written in place
 *	gets it once whole.
 *
 * Results:
 *	0, or a code as replace.
 *
 * Side effects:
 *	Until the rename the old file is whole under its name, and after
 *	it the new one is; a file written in place holds neither from its
 *	first byte that differs to its last (see write_into_place).  placed
 *	tells how to take the step back; an old file swapped out lies under
 *	placed.src's name until finish_placement.  src is gone after a
 *	write in place; a copy's original goes with finish_placement.
 *
 *----------------------------------------------------------------------
 */
int place_file(const char *dest, const char *src, PlacedFile &placed)
{
    int status = prepare_placement(dest, src, placed);
    if (status != ziperr::OK) {
        return status;
    }
    if (placed.in_place) {
        status = write_into_place(placed);
        if (status == ziperr::OK) {
            give_archive_time_in_place(placed.target);
        }
        return status;
    }
    status = give_archive_time(placed.src);
    if (status != ziperr::OK) {
        return status;
    }
    if (rename_into_place(placed) == 0) {
        return ziperr::OK;
    }
    if (errno != EXDEV) {
        return ziperr::CREAT;
    }
    /* Another file system: a copy beside the target takes the name. */
    std::string copy;
    status = copy_into_folder(placed.target, src, copy);
    if (status == ziperr::OK) {
        status = give_archive_time(copy);
        if (status != ziperr::OK) {
            SavedErrno saved;
            remove_run_file(copy.c_str(), print_file_left);
        }
    }
    if (status != ziperr::OK) {
        return status;
    }
    placed.written = placed.src;
    placed.src = copy;
    if (rename_into_place(placed) != 0) {
        SavedErrno saved;
        remove_run_file(copy.c_str(), print_file_left);
        placed.src = std::move(placed.written);
        placed.written.clear();
        return ziperr::CREAT;
    }
    return ziperr::OK;
}

/*
 *----------------------------------------------------------------------
 *
 * take_back --
 *
 *	Undoes a placement that renamed or swapped: the name holds the old
 *	file again (or none), and the new one lies under its temporary name.
 *	System calls and bookkeeping only.
 *
 * Results:
 *	0, or -1 (errno set) when that cannot be done; a file written in
 *	place has no way back.
 *
 *----------------------------------------------------------------------
 */
int take_back(const PlacedFile &placed)
{
    if (!placed.renamed) {
        errno = EINVAL;
        return -1;
    }
    if (placed.swapped) {
        return file_calls::renameat2(AT_FDCWD, placed.src.c_str(), AT_FDCWD,
                                     placed.target.c_str(), RENAME_EXCHANGE, FileSide::OUTPUT);
    }
    return file_calls::rename(placed.target.c_str(), placed.src.c_str(), FileSide::OUTPUT);
}

/*
 *----------------------------------------------------------------------
 *
 * finish_placement --
 *
 *	Ends a placement that put its file under the name.
 *
 * Side effects:
 *	The old file a swap left under placed.src is removed ("old zip file
 *	left as: " when it cannot be), the file a copy was made from too
 *	("temporary zip file left as: "); a file that took the name by a
 *	rename and could not be given the archive's mode is named with the
 *	mode it kept.
 *
 *----------------------------------------------------------------------
 */
void finish_placement(const PlacedFile &placed)
{
    if (placed.swapped) {
        remove_left_file(placed.src, OLD_ZIP_LEFT_AS);
    }
    if (!placed.written.empty()) {
        remove_left_file(placed.written, TEMPORARY_ZIP_LEFT_AS);
    }
    if (placed.renamed) {
        settle_archive_mode(placed.src, placed.target);
    }
}

/*
 *----------------------------------------------------------------------
 *
 * replace --
 *
 *	Puts src in the place of dest for good (place_file), and removes
 *	what the placement has done with.
 *
 * Results:
 *	0, or a code as place_file.
 *
 * Side effects:
 *	src is gone after success.  An interrupt waits until the
 *	replacement has ended: it never stops half-way, and its own
 *	failures are cleaned up here.
 *
 *----------------------------------------------------------------------
 */
int replace(const char *dest, const char *src)
{
    AbortDeferral hold_interrupts;
    PlacedFile placed;
    int status = place_file(dest, src, placed);
    if (status == ziperr::OK) {
        finish_placement(placed);
    }
    return status;
}

/*
 *----------------------------------------------------------------------
 *
 * replace_or_keep --
 *
 *	Puts a finished temporary file in its place, or keeps it where it is
 *	and ends the run.
 *
 * Side effects:
 *	On failure: the file taken off the run's books (keep_run_file;
 *	tempzip cleared when it names the file), the warning "new zip file
 *	left as: " (unless a write in place that failed half-way gave the
 *	name the file instead), then the fatal path with replace's code and
 *	text, errno that of the call that failed.  An interrupt waits until
 *	the file is in place or the warning has named it.
 *
 *----------------------------------------------------------------------
 */
void replace_or_keep(const std::string &dest, const std::string &temp_path, const char *text)
{
    end_run_if_output_failed("write error on zip file");
    int status;
    int system_error = 0;
    {
        AbortDeferral hold_interrupts;
        PlacedFile placed;
        status = place_file(dest.c_str(), temp_path.c_str(), placed);
        if (status == ziperr::OK) {
            finish_placement(placed);
        } else {
            system_error = errno;
            const std::string kept = temp_path;
            keep_finished_file(kept);
            /* A write in place that failed half-way has given the name the
             * new archive instead, and said so. */
            if (!placed.moved_after_failure) {
                print_file_left(NEW_ZIP_LEFT_AS, kept.c_str());
            }
        }
    }
    if (status != ziperr::OK) {
        check_for_abort();
        /* The report names the system's reason for the failed replace. */
        errno = system_error;
        fatal_error(status, text);
    }
}

/*
 *----------------------------------------------------------------------
 *
 * set_output_file_type --
 *
 *	The hook that gives a finished archive file, or a part that has its
 *	name, a file type: files have none on this system.
 *
 * Results:
 *	0.
 *
 *----------------------------------------------------------------------
 */
int set_output_file_type(const char * /*path*/)
{
    return 0;
}

} // namespace archiver
