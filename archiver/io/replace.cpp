/*
 * replace.cpp --
 *
 *	Putting a finished file in the place of its final name.  The old
 *	file is never removed first: one rename swaps the two names at
 *	once, so that a run stopped at any moment (SIGKILL included) leaves
 *	the name holding the old file or the new one, never nothing.  The
 *	exception is a file with other hard links, which is written over in
 *	place: while that write runs the file is neither old nor new, and
 *	from its first byte the temporary file is the one whole copy of the
 *	new archive, which no failure and no crash signal removes (SIGKILL
 *	leaves it under its temporary name, unreported).
 */

#include "archiver/io/replace.h"

#include "archiver/base/messages.h"
#include "archiver/base/run_state.h"
#include "archiver/base/signals.h"
#include "archiver/base/ziperrors.h"
#include "archiver/io/output_calls.h"
#include "archiver/os/unix_files.h"

#include <fcntl.h>
#include <limits.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <new>
#include <utility>

namespace archiver {

ReplaceSeams replace_seams;

namespace {

/* The block a write in place copies through. */
constexpr std::size_t IN_PLACE_BLOCK = 65536;

/* Symbolic links followed before a name counts as a loop, as the
 * system's own limit for a path. */
constexpr int LINKS_FOLLOWED_MAX = 40;

/* Keeps errno across clean-up calls that may change it. */
class SavedErrno {
public:
    SavedErrno() : value_(errno) {}
    ~SavedErrno() { errno = value_; }
    SavedErrno(const SavedErrno &) = delete;
    SavedErrno &operator=(const SavedErrno &) = delete;

private:
    int value_;
};

/* The removal of an old file swapped out by swap_into_place. */
int remove_old_file(const char *path)
{
    return replace_seams.remove_old ? replace_seams.remove_old(path) : unlink(path);
}

/* path up to and including its last "/", or "" (the current folder). */
std::string folder_of(const std::string &path)
{
    std::size_t slash = path.rfind('/');
    return slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
}

/*
 *----------------------------------------------------------------------
 *
 * follow_links --
 *
 *	Follows path through symbolic links of its last component to the
 *	name that holds the file (which need not exist).  A relative link is
 *	taken from the folder of the link.
 *
 * Results:
 *	true, or false with errno set (ELOOP, or readlink's error).
 *
 * Side effects:
 *	path becomes the final name.  When final is given it receives the
 *	final name's status, its st_nlink 0 when there is no file.
 *
 *----------------------------------------------------------------------
 */
bool follow_links(std::string &path, struct stat *final = nullptr)
{
    for (int followed = 0; followed < LINKS_FOLLOWED_MAX; followed++) {
        struct stat status;
        if (lstat(path.c_str(), &status) != 0) {
            if (final != nullptr) {
                *final = {};
            }
            return true;
        }
        if (!S_ISLNK(status.st_mode)) {
            if (final != nullptr) {
                *final = status;
            }
            return true;
        }
        /* st_size is the link's length where the file system knows it. */
        std::string target(status.st_size > 0 ? static_cast<std::size_t>(status.st_size) + 1
                                               : static_cast<std::size_t>(PATH_MAX),
                           '\0');
        ssize_t length;
        for (;;) {
            length = readlink(path.c_str(), target.data(), target.size());
            if (length < 0) {
                return false;
            }
            if (static_cast<std::size_t>(length) < target.size()) {
                break;
            }
            target.resize(target.size() * 2);
        }
        target.resize(static_cast<std::size_t>(length));
        path = target.front() == '/' ? target : folder_of(path) + target;
    }
    errno = ELOOP;
    return false;
}

/*
 *----------------------------------------------------------------------
 *
 * swap_into_place --
 *
 *	Moves src to target in one step.  An existing regular file
 *	(target_is_file) is swapped with src; otherwise, or where the file
 *	system cannot swap names, src is renamed to target.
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
        if (renameat2(AT_FDCWD, src, AT_FDCWD, target, RENAME_EXCHANGE) == 0) {
            *swapped = true;
            return 0;
        }
        /* Only a file system that cannot swap names is answered with a
         * plain rename; any other failure is the placement's. */
        if (errno != EINVAL && errno != ENOSYS && errno != EOPNOTSUPP) {
            return -1;
        }
    }
    return std::rename(src, target);
}

/*
 *----------------------------------------------------------------------
 *
 * remove_swapped_out --
 *
 *	Removes the old file that a swap left under path.
 *
 * Side effects:
 *	One that cannot be removed stays, and the warning "old zip file left
 *	as: " names it.
 *
 *----------------------------------------------------------------------
 */
void remove_swapped_out(const char *path)
{
    if (remove_old_file(path) != 0) {
        SavedErrno saved;
        print_warning(OLD_ZIP_LEFT_AS, path);
    }
}

/*
 *----------------------------------------------------------------------
 *
 * rename_over --
 *
 *	Renames src to target in one step, so that target names the old
 *	file or the new one at every moment.  An existing regular file is
 *	swapped with src (RENAME_EXCHANGE) and then removed under src's
 *	name: a rename onto an existing file makes ext4 start writing the
 *	whole new file back at once (its guard for files replaced by
 *	rename), which costs as long as a copy of a large archive, while a
 *	swap leaves the new file to the usual write-back, as a removal
 *	followed by a rename always did.  Where the file system cannot swap
 *	names, plain rename(2) replaces target.
 *
 * Results:
 *	0, or -1 with errno set.
 *
 * Side effects:
 *	After a swap the old file lives under src's name until it is
 *	removed; a run killed in between leaves it there, as its temporary
 *	file, and one that cannot be removed is named in a warning.
 *
 *----------------------------------------------------------------------
 */
int rename_over(const char *src, const char *target, bool target_is_file)
{
    bool swapped = false;
    if (swap_into_place(src, target, target_is_file, &swapped) != 0) {
        return -1;
    }
    if (swapped) {
        remove_swapped_out(src);
    }
    return 0;
}

/*
 *----------------------------------------------------------------------
 *
 * copy_into_folder --
 *
 *	Copies src into a new temporary file in target's folder.
 *
 * Results:
 *	0, or 4 (MEM), 10 (TEMP: src cannot be opened), 11 (READ), 14
 *	(WRITE), 15 (CREAT: no temporary file).
 *
 * Side effects:
 *	copy names the new file, a run file (which a crash or a failure
 *	removes); after a failure it is removed already.  An interrupt
 *	waits until the copy has ended.
 *
 *----------------------------------------------------------------------
 */
int copy_into_folder(const std::string &target, const char *src, std::string &copy)
{
    AbortDeferral hold_interrupts;
    FILE *in = std::fopen(src, "rb");
    if (in == nullptr) {
        if (streams.mesg != nullptr) {
            std::fprintf(streams.mesg, " replace: can't open %s\n", src);
        }
        return ziperr::TEMP;
    }
    copy = folder_of(target) + TEMP_NAME_TEMPLATE;
    /* A crash while copying removes the partial copy with the run's own
     * files. */
    int fd;
    try {
        fd = create_run_file(copy.data(), run_file_use::RUN_FILE);
    } catch (...) {
        std::fclose(in);
        throw;
    }
    if (fd < 0) {
        SavedErrno saved;
        std::fclose(in);
        return ziperr::CREAT;
    }
    FILE *out = fdopen(fd, "wb");
    if (out == nullptr) {
        SavedErrno saved;
        close(fd);
        unlink(copy.c_str());
        forget_run_file(copy.c_str());
        std::fclose(in);
        return ziperr::CREAT;
    }
    int status = fcopy(in, out, FCOPY_TO_END);
    if (status == ziperr::TEMP) {
        status = ziperr::WRITE;   /* fcopy's short write */
    }
    {
        SavedErrno saved;
        std::fclose(in);
    }
    if (std::fclose(out) != 0 && status == ziperr::OK) {
        status = ziperr::WRITE;
    }
    if (status != ziperr::OK) {
        SavedErrno saved;
        unlink(copy.c_str());
        forget_run_file(copy.c_str());
    }
    return status;
}

/*
 *----------------------------------------------------------------------
 *
 * copy_beside --
 *
 *	Copies src into a new temporary file in target's folder, then
 *	renames that over target.  Used when src lies on another file
 *	system: the old file is untouched until the rename.
 *
 * Results:
 *	0, or 4 (MEM), 10 (TEMP: src cannot be opened), 11 (READ), 14
 *	(WRITE), 15 (CREAT: no temporary file, or the rename failed).
 *
 * Side effects:
 *	On success src is removed (one that cannot be is named in the
 *	warning "temporary zip file left as: "); on failure the temporary
 *	copy is removed and src kept.  While it exists the copy is one of
 *	the run's files, which a crash removes.
 *
 *----------------------------------------------------------------------
 */
int copy_beside(const std::string &target, const char *src, bool target_is_file)
{
    std::string copy;
    int status = copy_into_folder(target, src, copy);
    if (status != ziperr::OK) {
        return status;
    }
    if (rename_over(copy.c_str(), target.c_str(), target_is_file) != 0) {
        SavedErrno saved;
        unlink(copy.c_str());
        forget_run_file(copy.c_str());
        return ziperr::CREAT;
    }
    forget_run_file(copy.c_str());
    if (remove_file(src) != 0 && errno != ENOENT) {
        SavedErrno saved;
        print_warning(TEMPORARY_ZIP_LEFT_AS, src);
    }
    return ziperr::OK;
}

/* The device of folder ("" the current one), from devices when it was
 * asked for before; false when it cannot be examined. */
bool folder_device(const std::string &folder, FolderDevices *devices, dev_t *device)
{
    if (devices != nullptr) {
        for (const auto &[known, known_device] : devices->known) {
            if (known == folder) {
                *device = known_device;
                return true;
            }
        }
    }
    struct stat status;
    if (stat(folder.empty() ? "." : folder.c_str(), &status) != 0) {
        return false;
    }
    *device = status.st_dev;
    if (devices != nullptr) {
        devices->known.emplace_back(folder, status.st_dev);
    }
    return true;
}

/* Whether the file at path lies on another file system than the folder
 * of target; false when either cannot be examined (the move then
 * finds out).  A temporary file lies where its folder does. */
bool on_another_file_system(const char *path, const std::string &target,
                            FolderDevices *devices)
{
    dev_t file_device, folder_device_of_target;
    return folder_device(folder_of(path), devices, &file_device) &&
           folder_device(folder_of(target), devices, &folder_device_of_target) &&
           file_device != folder_device_of_target;
}

/*
 *----------------------------------------------------------------------
 *
 * reserve_size --
 *
 *	Reserves the blocks that size bytes of fd need, without changing
 *	the file's size or bytes, so that a full file system refuses before
 *	anything is written.  Where the file system cannot reserve beyond
 *	the end of a file, posix_fallocate reserves the growth and a
 *	failure cuts the file back to its old size.
 *
 * Results:
 *	true, or false with errno set (ENOSPC for a full file system).
 *
 *----------------------------------------------------------------------
 */
bool reserve_size(int fd, off_t old_size, off_t size)
{
    if (size == 0 || fallocate(fd, FALLOC_FL_KEEP_SIZE, 0, size) == 0) {
        return true;
    }
    if (errno != EOPNOTSUPP && errno != ENOSYS) {
        return false;
    }
    if (size <= old_size) {
        return true;
    }
    int failure = posix_fallocate(fd, old_size, size - old_size);
    if (failure != 0) {
        int cut = ftruncate(fd, old_size);
        (void)cut;
        errno = failure;
        return false;
    }
    return true;
}

/*
 *----------------------------------------------------------------------
 *
 * write_all_at, copy_in_place --
 *
 *	The copy of a write in place, system calls only: src's bytes from
 *	its start, in placed.block, over the target from its start.
 *
 * Results:
 *	0, or 11 (READ) or 14 (WRITE) with errno set; *written whether a
 *	byte went over the target.
 *
 *----------------------------------------------------------------------
 */
bool write_all_at(int fd, const unsigned char *data, std::size_t length, off_t offset)
{
    while (length > 0) {
        ssize_t n = pwrite(fd, data, length, offset);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n <= 0) {
            if (n == 0) {
                errno = ENOSPC;
            }
            return false;
        }
        data += n;
        length -= static_cast<std::size_t>(n);
        offset += n;
    }
    return true;
}

int copy_in_place(PlacedFile &placed, bool *written)
{
    off_t offset = 0;
    for (;;) {
        ssize_t got = pread(placed.in_fd, placed.block.get(), IN_PLACE_BLOCK, offset);
        if (got < 0 && errno == EINTR) {
            continue;
        }
        if (got < 0) {
            return ziperr::READ;
        }
        if (got == 0) {
            break;
        }
        *written = true;
        if (!write_all_at(placed.out_fd, placed.block.get(), static_cast<std::size_t>(got),
                          offset)) {
            return ziperr::WRITE;
        }
        offset += got;
    }
    if (offset != placed.new_size) {
        errno = EIO;   /* the finished file changed under us */
        return ziperr::READ;
    }
    return ziperr::OK;
}

} // namespace

PlacedFile::PlacedFile(PlacedFile &&other) noexcept
{
    *this = std::move(other);
}

PlacedFile &PlacedFile::operator=(PlacedFile &&other) noexcept
{
    if (this != &other) {
        if (in_fd >= 0) {
            close(in_fd);
        }
        if (out_fd >= 0) {
            close(out_fd);
        }
        target = std::move(other.target);
        src = std::move(other.src);
        target_is_file = other.target_is_file;
        in_place = other.in_place;
        renamed = other.renamed;
        swapped = other.swapped;
        moved_after_failure = other.moved_after_failure;
        move_when_untouched = other.move_when_untouched;
        in_fd = std::exchange(other.in_fd, -1);
        out_fd = std::exchange(other.out_fd, -1);
        new_size = other.new_size;
        block = std::move(other.block);
    }
    return *this;
}

PlacedFile::~PlacedFile()
{
    if (in_fd >= 0) {
        close(in_fd);
    }
    if (out_fd >= 0) {
        close(out_fd);
    }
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
 *	old bytes.
 *
 * Results:
 *	0, or 4 (MEM), 10 (TEMP: src cannot be opened), 11 (READ), 14
 *	(WRITE: the reservation failed), 15 (CREAT: the target cannot be
 *	opened).  The target is as it was in every case.
 *
 *----------------------------------------------------------------------
 */
int prepare_in_place(PlacedFile &placed)
{
    if (placed.out_fd >= 0) {
        return ziperr::OK;
    }
    placed.block.reset(new (std::nothrow) unsigned char[IN_PLACE_BLOCK]);
    if (!placed.block) {
        return ziperr::MEM;
    }
    int in_fd = open(placed.src.c_str(), O_RDONLY | O_CLOEXEC);
    if (in_fd < 0) {
        if (streams.mesg != nullptr) {
            SavedErrno saved;
            std::fprintf(streams.mesg, " replace: can't open %s\n", placed.src.c_str());
        }
        return ziperr::TEMP;
    }
    placed.in_fd = in_fd;
    struct stat new_status;
    if (fstat(in_fd, &new_status) != 0) {
        return ziperr::READ;
    }
    placed.new_size = new_status.st_size;
    int out_fd = open(placed.target.c_str(), O_WRONLY | O_CLOEXEC | O_NOCTTY);
    if (out_fd < 0) {
        return ziperr::CREAT;
    }
    placed.out_fd = out_fd;
    struct stat old_status;
    if (fstat(out_fd, &old_status) != 0 ||
        !reserve_size(out_fd, old_status.st_size, new_status.st_size)) {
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
 *	0, or 11 (READ) or 14 (WRITE) with errno set.
 *
 * Side effects:
 *	On success src is removed (one that cannot be is named in the
 *	warning "temporary zip file left as: ").  A write that fails after
 *	its first byte leaves the target neither old nor new (and one that
 *	fails before it, with placed.move_when_untouched, old while the
 *	parts around it are new): src, the whole new file, then takes the
 *	name by a rename, as a file of its own (placed.moved_after_failure;
 *	when bytes had gone over, the warning "other hard links hold damaged
 *	bytes: " names it), or, when even that fails, stays where it is.
 *	Otherwise the target keeps its old bytes.  The name is never
 *	removed.  From
 *	the first byte on src is off the run's books, and a crash signal
 *	settles it as this does (note_in_place_write).  Nothing here
 *	allocates.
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
    /* From here on src is the one whole copy of the new file: no failure
     * may remove it, and a crash settles it. */
    keep_run_file(src);
    note_in_place_write(src, target);
    bool written = false;
    status = copy_in_place(placed, &written);
    auto cut = replace_seams.cut_in_place ? replace_seams.cut_in_place : ::ftruncate;
    if (status == ziperr::OK && cut(placed.out_fd, placed.new_size) != 0) {
        status = ziperr::WRITE;
    }
    const int out_fd = std::exchange(placed.out_fd, -1);
    if (close(out_fd) != 0 && status == ziperr::OK) {
        status = ziperr::WRITE;
    }
    SavedErrno saved;
    close(std::exchange(placed.in_fd, -1));
    if (status == ziperr::OK) {
        note_in_place_written();
        if (remove_file(src) != 0 && errno != ENOENT) {
            print_warning(TEMPORARY_ZIP_LEFT_AS, src);
        }
        forget_in_place_write();
        return status;
    }
    /* Torn, or left old where the new file is wanted: the new file takes
     * the name whole instead, as a file of its own. */
    {
        CrashSignalsHeld hold_crashes;
        if (written || placed.move_when_untouched) {
            placed.moved_after_failure = std::rename(src, target) == 0;
        }
        forget_in_place_write();
    }
    if (placed.moved_after_failure && written) {
        print_warning(LINKS_HOLD_DAMAGED_BYTES, target);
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
 *	0, or 15 (CREAT) when the links cannot be followed.
 *
 * Side effects:
 *	placed holds everything the placement needs: preparing allocates,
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
    if (!follow_links(placed.target, &status)) {
        return ziperr::CREAT;
    }
    placed.target_is_file = status.st_nlink > 0 && S_ISREG(status.st_mode);
    placed.in_place = placed.target_is_file && status.st_nlink > 1;
    return ziperr::OK;
}

/*
 *----------------------------------------------------------------------
 *
 * rename_into_place --
 *
 *	The rename of a placement prepared for one (not in_place).  System
 *	calls only, so that it may run with the crash signals held.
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
 * place_file --
 *
 *	Puts src in the place of dest: prepare_placement, then the rename
 *	(through a copy beside the target when src lies on another file
 *	system) or the write in place.
 *
 * Results:
 *	0, or 4 (MEM), 10 (TEMP), 11 (READ), 14 (WRITE), 15 (CREAT).
 *
 * Side effects:
 *	Until the rename the old file is whole under its name, and after
 *	it the new one is; a file written in place holds neither from its
 *	first byte written to its last (see overwrite_in_place).  placed
 *	tells how to take the step back; an old file swapped out lies under
 *	src's name until finish_placement.  src is gone after a write in
 *	place or a copy.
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
        return write_into_place(placed);
    }
    if (rename_into_place(placed) == 0) {
        return ziperr::OK;
    }
    if (errno == EXDEV) {
        return copy_beside(placed.target, src, placed.target_is_file);
    }
    return ziperr::CREAT;
}

/*
 *----------------------------------------------------------------------
 *
 * take_back --
 *
 *	Undoes a placement that renamed or swapped: the name holds the old
 *	file again (or none), and the new one lies under its temporary name.
 *
 * Results:
 *	0, or -1 (errno set) when that cannot be done; a file written in
 *	place or copied from another file system has no way back.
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
        return renameat2(AT_FDCWD, placed.src.c_str(), AT_FDCWD, placed.target.c_str(),
                         RENAME_EXCHANGE);
    }
    return std::rename(placed.target.c_str(), placed.src.c_str());
}

void finish_placement(const PlacedFile &placed)
{
    if (placed.swapped) {
        remove_swapped_out(placed.src.c_str());
        keep_run_file(placed.src.c_str());
    }
}

/*
 *----------------------------------------------------------------------
 *
 * copy_beside_target --
 *
 *	Brings a finished file from another file system into the folder of
 *	the name it is to take, so that putting it there is one rename.
 *
 * Results:
 *	0, or 4 (MEM), 10 (TEMP), 11 (READ), 14 (WRITE), 15 (CREAT); a
 *	failure leaves no copy.
 *
 * Side effects:
 *	copy names the copy made, a run file, or is empty when src is on
 *	the folder's file system already.  src is left as it is.
 *
 *----------------------------------------------------------------------
 */
int copy_beside_target(const char *dest, const std::string &src, std::string &copy,
                       FolderDevices *devices)
{
    copy.clear();
    std::string target = dest;
    if (!follow_links(target) || !on_another_file_system(src.c_str(), target, devices)) {
        return ziperr::OK;
    }
    return copy_into_folder(target, src.c_str(), copy);
}

/*
 *----------------------------------------------------------------------
 *
 * replace --
 *
 *	Puts src in the place of dest for good (place_file), and removes
 *	the old file it swapped out.
 *
 * Results:
 *	0, or 4 (MEM), 10 (TEMP), 11 (READ), 14 (WRITE), 15 (CREAT).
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
 *	text.  An interrupt waits until the file is in place or the warning
 *	has named it.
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
            std::string kept = temp_path;
            keep_run_file(kept.c_str());
            if (archive_io.tempzip == kept) {
                archive_io.tempzip.clear();
            }
            /* A write in place that failed half-way has given the name the
             * new archive instead, and said so. */
            if (!placed.moved_after_failure) {
                print_warning(NEW_ZIP_LEFT_AS, kept.c_str());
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
 * can_replace --
 *
 *	Checks at the start of a run that dest can take the finished file
 *	at its end.  Nothing is opened, created or emptied: an existing
 *	--out file keeps its bytes until replace swaps it.
 *
 * Results:
 *	true, *mode the mode (type and permissions) of the file dest leads
 *	to, 0 when there is none yet; or false with errno set: the file is not
 *	writable or is a folder, or the folder of a new one cannot take it.
 *
 *----------------------------------------------------------------------
 */
bool can_replace(const char *dest, mode_t *mode)
{
    *mode = 0;
    std::string target = dest;
    if (!follow_links(target)) {
        return false;
    }
    struct stat status;
    if (stat(target.c_str(), &status) == 0) {
        if (S_ISDIR(status.st_mode)) {
            errno = EISDIR;
            return false;
        }
        if (access(target.c_str(), W_OK) != 0) {
            return false;
        }
        *mode = status.st_mode;
        return true;
    }
    if (errno != ENOENT) {
        return false;
    }
    std::string folder = folder_of(target);
    return access(folder.empty() ? "." : folder.c_str(), W_OK | X_OK) == 0;
}

/*
 *----------------------------------------------------------------------
 *
 * names_same_file --
 *
 *	Results:
 *		true when a and b name one file (see replace.h).
 *
 *----------------------------------------------------------------------
 */
bool names_same_file(const char *a, const char *b)
{
    struct stat a_status, b_status;
    if (stat(a, &a_status) == 0) {
        return stat(b, &b_status) == 0 && a_status.st_dev == b_status.st_dev &&
               a_status.st_ino == b_status.st_ino;
    }
    auto canonical = [](const char *name) {
        std::string path = name;
        follow_links(path);
        std::string folder = folder_of(path);
        std::string last = path.substr(folder.size());
        char *real = realpath(folder.empty() ? "." : folder.c_str(), nullptr);
        if (real == nullptr) {
            return path;
        }
        std::string result = real;
        std::free(real);
        if (result.back() != '/') {
            result += '/';
        }
        return result + last;
    };
    return canonical(a) == canonical(b);
}

} // namespace archiver
