/*
 * file_calls.cpp --
 *
 *	The table of the run's file calls, its wrappers, and the record of
 *	the calls that failed (see file_calls.h).
 */

#include "archiver/syscalls/file_calls.h"

#include <fcntl.h>
#include <sys/sendfile.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <new>
#include <string>
#include <vector>

namespace archiver {

namespace {

/* open and mkstemp as plain functions of fixed arity: the C library's
 * open is variadic, and mkstemp may be a macro of the large-file
 * interface. */
int system_open(const char *path, int flags, mode_t mode)
{
    return ::open(path, flags, mode);
}

int system_mkstemp(char *path_template)
{
    return mkstemp(path_template);
}

int system_getc(FILE *stream)
{
    return std::getc(stream);
}

constexpr FileCallTable SYSTEM_CALLS = {
    ::stat,      ::lstat,     ::fstat,     ::readlink,          ::opendir,   ::readdir,
    ::closedir,  system_open, system_mkstemp, ::read,           ::pread,     ::write,
    ::pwrite,    ::lseek,     ::ftruncate, ::fallocate,         ::posix_fallocate,
    ::copy_file_range,        ::sendfile,  ::close,     ::rename,
    ::renameat2, ::unlink,    ::rmdir,     ::chmod,             ::fchmod,    ::utime,
    ::access,    std::fopen,  ::fdopen,    std::fread,          std::fwrite, std::fflush,
    ::fseeko,    ::ftello,    std::fclose, system_getc,
};

/* The last failed call of the run. */
FailedCall last_failure;
bool failure_kept = false;

/* The names of the descriptors opened through the table, by descriptor:
 * the record names the file a call on a descriptor failed on. */
std::vector<std::string> descriptor_names;

/* Remembers the name fd was opened under.  Only for the record's sake:
 * memory that runs out leaves the descriptor without a name. */
void remember_name(int fd, const char *path)
{
    if (fd < 0 || path == nullptr) {
        return;
    }
    try {
        const std::size_t index = static_cast<std::size_t>(fd);
        if (descriptor_names.size() <= index) {
            descriptor_names.resize(index + 1);
        }
        descriptor_names[index] = path;
    } catch (const std::bad_alloc &) {
    }
}

/* Forgets the name of a descriptor that is closed. */
void forget_name(int fd)
{
    if (fd >= 0 && static_cast<std::size_t>(fd) < descriptor_names.size()) {
        descriptor_names[static_cast<std::size_t>(fd)].clear();
    }
}

/* Whether a look's failure means that nothing is there. */
bool means_absent(int system_error)
{
    return system_error == ENOENT || system_error == ENOTDIR;
}

/* Keeps the failure of the call just made (errno) and gives back what
 * it returned; errno is left as the call left it. */
template <typename Result>
Result failed(Result result, const char *call, FileSide side, CallKind kind,
              const char *name = nullptr, int fd = -1)
{
    int saved = errno;
    note_failed_call(call, saved, side, kind, name, fd);
    errno = saved;
    return result;
}

/* failed() for a call on stream, whose descriptor (for its name) is
 * asked for only once errno is saved: fileno sets it on a stream without
 * one. */
template <typename Result>
Result failed_on(Result result, const char *call, FileSide side, CallKind kind, FILE *stream)
{
    const int saved = errno;
    const int fd = stream != nullptr ? fileno(stream) : -1;
    note_failed_call(call, saved, side, kind, nullptr, fd);
    errno = saved;
    return result;
}

/* Whether a read's failure is no failure: a signal interrupted it, no
 * byte was lost, and the caller asks again. */
bool interrupted(int system_error)
{
    return system_error == EINTR;
}

/* A look's answer from its result. */
Look look_answer(int result, const char *call, FileSide side, const char *path)
{
    if (result == 0) {
        return Look::FOUND;
    }
    if (means_absent(errno)) {
        return Look::ABSENT;
    }
    failed(0, call, side, CallKind::LOOK, path);
    return Look::FAILED;
}

} // namespace

FileCallTable file_call_table = SYSTEM_CALLS;

void reset_file_call_table()
{
    file_call_table = SYSTEM_CALLS;
}

/*
 *----------------------------------------------------------------------
 *
 * note_failed_call, last_failed_call, forget_failed_calls,
 * name_of_descriptor --
 *
 *	The record of the run's failed calls: the last one, with the name
 *	of its file.  It tells what failed; the caller decides what follows.
 *
 *----------------------------------------------------------------------
 */
void note_failed_call(const char *call, int system_error, FileSide side, CallKind kind,
                      const char *name, int fd)
{
    last_failure.call = call;
    last_failure.error = system_error != 0 ? system_error : EIO;
    last_failure.side = side;
    last_failure.kind = kind;
    try {
        last_failure.name = name != nullptr ? name : name_of_descriptor(fd);
    } catch (const std::bad_alloc &) {
        last_failure.name.clear();
    }
    failure_kept = true;
}

const FailedCall *last_failed_call()
{
    return failure_kept ? &last_failure : nullptr;
}

void forget_failed_calls()
{
    last_failure = FailedCall();
    failure_kept = false;
}

void name_descriptor(int fd, const char *path)
{
    remember_name(fd, path);
}

const char *name_of_descriptor(int fd)
{
    if (fd < 0 || static_cast<std::size_t>(fd) >= descriptor_names.size()) {
        return "";
    }
    return descriptor_names[static_cast<std::size_t>(fd)].c_str();
}

namespace file_calls {

/*
 *----------------------------------------------------------------------
 *
 * The looks --
 *
 *	stat, lstat: Look::FOUND, ABSENT (ENOENT, ENOTDIR) or FAILED (kept).
 *	fstat: whether it succeeded.  readlink: its length, or -1 (kept).
 *
 *----------------------------------------------------------------------
 */
Look stat(const char *path, struct stat *status, FileSide side)
{
    return look_answer(file_call_table.stat(path, status), "stat", side, path);
}

Look lstat(const char *path, struct stat *status, FileSide side)
{
    return look_answer(file_call_table.lstat(path, status), "lstat", side, path);
}

bool fstat(int fd, struct stat *status, FileSide side)
{
    if (file_call_table.fstat(fd, status) == 0) {
        return true;
    }
    return failed(false, "fstat", side, CallKind::LOOK, nullptr, fd);
}

ssize_t readlink(const char *path, char *buffer, std::size_t size, FileSide side)
{
    ssize_t length = file_call_table.readlink(path, buffer, size);
    return length < 0 ? failed(length, "readlink", side, CallKind::LOOK, path) : length;
}

/*
 *----------------------------------------------------------------------
 *
 * opendir, next_folder_entry, close_folder --
 *
 *	A folder's listing.  readdir tells the end of the listing from its
 *	failure only by errno, which must be 0 before the call.
 *
 *----------------------------------------------------------------------
 */
DIR *opendir(const char *path, FileSide side)
{
    DIR *folder = file_call_table.opendir(path);
    if (folder == nullptr && !means_absent(errno)) {
        return failed(folder, "opendir", side, CallKind::OPEN, path);
    }
    if (folder != nullptr) {
        remember_name(dirfd(folder), path);
    }
    return folder;
}

struct dirent *next_folder_entry(DIR *folder, FileSide side, bool *failed_listing)
{
    errno = 0;
    struct dirent *entry = file_call_table.readdir(folder);
    *failed_listing = entry == nullptr && errno != 0;
    if (*failed_listing) {
        return failed(entry, "getdents64", side, CallKind::LOOK, nullptr, dirfd(folder));
    }
    return entry;
}

bool close_folder(DIR *folder, FileSide side)
{
    if (folder == nullptr) {
        return true;
    }
    const int fd = dirfd(folder);
    const bool closed = file_call_table.closedir(folder) == 0;
    if (!closed) {
        failed(false, "closedir", side, CallKind::CLOSE, nullptr, fd);
    }
    forget_name(fd);
    return closed;
}

/*
 *----------------------------------------------------------------------
 *
 * The descriptor calls --
 *
 *	Each returns what its system call returns; a failure is kept.
 *
 *----------------------------------------------------------------------
 */
int open(const char *path, int flags, mode_t mode, FileSide side)
{
    int fd = file_call_table.open(path, flags, mode);
    if (fd < 0) {
        return failed(fd, "open", side, CallKind::OPEN, path);
    }
    remember_name(fd, path);
    return fd;
}

int make_temporary(char *path_template, FileSide side)
{
    int fd = file_call_table.mkstemp(path_template);
    if (fd < 0) {
        return failed(fd, "mkstemp", side, CallKind::OPEN, path_template);
    }
    remember_name(fd, path_template);
    return fd;
}

ssize_t read(int fd, void *buffer, std::size_t size, FileSide side)
{
    ssize_t got = file_call_table.read(fd, buffer, size);
    return got < 0 && !interrupted(errno) ? failed(got, "read", side, CallKind::READ, nullptr, fd)
                                          : got;
}

ssize_t pread(int fd, void *buffer, std::size_t size, off_t offset, FileSide side)
{
    ssize_t got = file_call_table.pread(fd, buffer, size, offset);
    return got < 0 && !interrupted(errno)
               ? failed(got, "pread", side, CallKind::READ, nullptr, fd)
               : got;
}

ssize_t write(int fd, const void *data, std::size_t size, FileSide side)
{
    ssize_t put = file_call_table.write(fd, data, size);
    return put < 0 ? failed(put, "write", side, CallKind::WRITE, nullptr, fd) : put;
}

ssize_t pwrite(int fd, const void *data, std::size_t size, off_t offset, FileSide side)
{
    ssize_t put = file_call_table.pwrite(fd, data, size, offset);
    return put < 0 ? failed(put, "pwrite", side, CallKind::WRITE, nullptr, fd) : put;
}

off_t lseek(int fd, off_t offset, int whence, FileSide side)
{
    off_t position = file_call_table.lseek(fd, offset, whence);
    if (position < 0 && errno != ESPIPE) {
        return failed(position, "lseek", side, CallKind::SEEK, nullptr, fd);
    }
    return position;
}

int ftruncate(int fd, off_t length, FileSide side)
{
    int rc = file_call_table.ftruncate(fd, length);
    return rc != 0 ? failed(rc, "ftruncate", side, CallKind::WRITE, nullptr, fd) : rc;
}

int fallocate(int fd, int mode, off_t offset, off_t length, FileSide side)
{
    int rc = file_call_table.fallocate(fd, mode, offset, length);
    if (rc != 0 && errno != EOPNOTSUPP && errno != ENOSYS) {
        return failed(rc, "fallocate", side, CallKind::WRITE, nullptr, fd);
    }
    return rc;
}

int posix_fallocate(int fd, off_t offset, off_t length, FileSide side)
{
    int rc = file_call_table.posix_fallocate(fd, offset, length);
    if (rc != 0) {
        errno = rc;
        failed(rc, "fallocate", side, CallKind::WRITE, nullptr, fd);
    }
    return rc;
}

ssize_t sendfile(int out_fd, int in_fd, off_t *in_offset, std::size_t length, FileSide side)
{
    ssize_t sent = file_call_table.sendfile(out_fd, in_fd, in_offset, length);
    if (sent < 0 && errno != EINVAL && errno != ENOSYS) {
        return failed(sent, "sendfile", side, CallKind::WRITE, nullptr, out_fd);
    }
    return sent;
}

int close(int fd, FileSide side)
{
    int rc = file_call_table.close(fd);
    if (rc != 0) {
        failed(rc, "close", side, CallKind::CLOSE, nullptr, fd);
    }
    forget_name(fd);
    return rc;
}

/*
 *----------------------------------------------------------------------
 *
 * The calls on names --
 *
 *	rename, renameat2, unlink, utime: 0, or -1
 *	with the failure kept.
 *
 *----------------------------------------------------------------------
 */
int rename(const char *from, const char *to, FileSide side)
{
    int rc = file_call_table.rename(from, to);
    return rc != 0 ? failed(rc, "rename", side, CallKind::PLACE, from) : rc;
}

int renameat2(int from_folder, const char *from, int to_folder, const char *to,
              unsigned int flags, FileSide side)
{
    int rc = file_call_table.renameat2(from_folder, from, to_folder, to, flags);
    return rc != 0 ? failed(rc, "renameat2", side, CallKind::PLACE, from) : rc;
}

int unlink(const char *path, FileSide side)
{
    int rc = file_call_table.unlink(path);
    return rc != 0 ? failed(rc, "unlink", side, CallKind::PLACE, path) : rc;
}

int utime(const char *path, const struct utimbuf *times, FileSide side)
{
    int rc = file_call_table.utime(path, times);
    return rc != 0 ? failed(rc, "utime", side, CallKind::PLACE, path) : rc;
}

int access(const char *path, int mode, FileSide side)
{
    int rc = file_call_table.access(path, mode);
    if (rc != 0 && errno != EACCES && errno != EROFS && errno != ETXTBSY &&
        !means_absent(errno)) {
        return failed(rc, "access", side, CallKind::LOOK, path);
    }
    return rc;
}

/*
 *----------------------------------------------------------------------
 *
 * mode_refused, set_mode, set_mode_of --
 *
 *	A change of mode that a file system without modes refuses (vfat,
 *	some network file systems: EPERM; EOPNOTSUPP, which is ENOTSUP
 *	here; ENOSYS) fails no run and is not kept; any other failure of
 *	the change is the output's.
 *
 *----------------------------------------------------------------------
 */
bool mode_refused(int system_error)
{
    return system_error == EPERM || system_error == EOPNOTSUPP || system_error == ENOSYS;
}

int set_mode(const char *path, mode_t mode)
{
    int rc = file_call_table.chmod(path, mode);
    return rc != 0 && !mode_refused(errno)
               ? failed(rc, "chmod", FileSide::OUTPUT, CallKind::PLACE, path)
               : rc;
}

int set_mode_of(int fd, mode_t mode)
{
    int rc = file_call_table.fchmod(fd, mode);
    return rc != 0 && !mode_refused(errno)
               ? failed(rc, "fchmod", FileSide::OUTPUT, CallKind::PLACE, nullptr, fd)
               : rc;
}

/*
 *----------------------------------------------------------------------
 *
 * The stream calls --
 *
 *	See file_calls.h for what counts as a failure of each.
 *
 *----------------------------------------------------------------------
 */
FILE *fopen(const char *path, const char *mode, FileSide side)
{
    FILE *stream = file_call_table.fopen(path, mode);
    if (stream == nullptr) {
        return failed(stream, "open", side, CallKind::OPEN, path);
    }
    remember_name(fileno(stream), path);
    return stream;
}

FILE *fopen_if_there(const char *path, const char *mode, FileSide side)
{
    FILE *stream = file_call_table.fopen(path, mode);
    if (stream == nullptr && !means_absent(errno)) {
        return failed(stream, "open", side, CallKind::OPEN, path);
    }
    if (stream != nullptr) {
        remember_name(fileno(stream), path);
    }
    return stream;
}

FILE *fdopen(int fd, const char *mode, FileSide side)
{
    FILE *stream = file_call_table.fdopen(fd, mode);
    return stream == nullptr ? failed(stream, "fdopen", side, CallKind::OPEN, nullptr, fd)
                             : stream;
}

std::size_t fread(void *buffer, std::size_t size, std::size_t count, FILE *stream,
                  FileSide side)
{
    errno = 0;
    std::size_t got = file_call_table.fread(buffer, size, count, stream);
    if (got < count && std::ferror(stream) && !interrupted(errno)) {
        return failed_on(got, "read", side, CallKind::READ, stream);
    }
    return got;
}

std::size_t fwrite(const void *data, std::size_t size, std::size_t count, FILE *stream,
                   FileSide side)
{
    errno = 0;
    std::size_t put = file_call_table.fwrite(data, size, count, stream);
    if (put < count || std::ferror(stream)) {
        return failed_on(put, "write", side, CallKind::WRITE, stream);
    }
    return put;
}

int fflush(FILE *stream, FileSide side)
{
    int rc = file_call_table.fflush(stream);
    return rc != 0 ? failed_on(rc, "write", side, CallKind::WRITE, stream) : rc;
}

int fseeko(FILE *stream, off_t offset, int whence, FileSide side)
{
    int rc = file_call_table.fseeko(stream, offset, whence);
    if (rc != 0 && errno != ESPIPE) {
        return failed_on(rc, "lseek", side, CallKind::SEEK, stream);
    }
    return rc;
}

off_t ftello(FILE *stream, FileSide side)
{
    off_t position = file_call_table.ftello(stream);
    if (position < 0 && errno != ESPIPE) {
        return failed_on(position, "lseek", side, CallKind::SEEK, stream);
    }
    return position;
}

int fclose(FILE *stream, FileSide side)
{
    const int fd = fileno(stream);
    int rc = file_call_table.fclose(stream);
    if (rc != 0) {
        failed(rc, "close", side, CallKind::CLOSE, nullptr, fd);
    }
    forget_name(fd);
    return rc;
}

void release(FILE *stream)
{
    if (stream == nullptr) {
        return;
    }
    const int saved = errno;
    const int fd = fileno(stream);
    file_call_table.fclose(stream);
    forget_name(fd);
    errno = saved;
}

int getc(FILE *stream, FileSide side)
{
    errno = 0;
    int c = file_call_table.getc(stream);
    if (c == EOF && std::ferror(stream) && !interrupted(errno)) {
        return failed_on(c, "read", side, CallKind::READ, stream);
    }
    return c;
}

/*
 *----------------------------------------------------------------------
 *
 * read_fully --
 *
 *	Reads size bytes of fd, at offset or (offset negative) at its
 *	position, however many calls it takes.
 *
 * Results:
 *	WHOLE; SHORT when the file ended first; FAILED with errno set (the
 *	failure kept for side).  *got, when given, counts the bytes read.
 *
 * Side effects:
 *	A read that a signal interrupted is made again.
 *
 *----------------------------------------------------------------------
 */
ReadEnd read_fully(int fd, void *buffer, std::size_t size, off_t offset, FileSide side,
                   std::size_t *got)
{
    unsigned char *to = static_cast<unsigned char *>(buffer);
    std::size_t done = 0;
    ReadEnd end = ReadEnd::WHOLE;
    while (done < size) {
        ssize_t n = offset >= 0 ? pread(fd, to + done, size - done,
                                        offset + static_cast<off_t>(done), side)
                                : read(fd, to + done, size - done, side);
        if (n < 0 && interrupted(errno)) {
            continue;
        }
        if (n < 0) {
            end = ReadEnd::FAILED;
            break;
        }
        if (n == 0) {
            end = ReadEnd::SHORT;
            break;
        }
        done += static_cast<std::size_t>(n);
    }
    if (got != nullptr) {
        *got = done;
    }
    return end;
}

/*
 *----------------------------------------------------------------------
 *
 * write_fully --
 *
 *	Writes size bytes to fd, at offset or (offset negative) at its
 *	position, however many calls it takes.  On the DIRECT route only
 *	async-signal-safe calls are made and nothing is kept.
 *
 * Results:
 *	true; or false with errno set (ENOSPC for a write that took no
 *	byte), the failure kept for side on the TABLE route.  *written,
 *	when given, counts the bytes that went out.
 *
 * Side effects:
 *	A write that a signal interrupted is made again.
 *
 *----------------------------------------------------------------------
 */
bool write_fully(int fd, const void *data, std::size_t size, off_t offset, FileSide side,
                 std::size_t *written, CallRoute route)
{
    const unsigned char *from = static_cast<const unsigned char *>(data);
    std::size_t done = 0;
    bool whole = true;
    while (done < size) {
        const off_t at = offset + static_cast<off_t>(done);
        ssize_t n;
        if (route == CallRoute::DIRECT) {
            n = offset >= 0 ? ::pwrite(fd, from + done, size - done, at)
                            : ::write(fd, from + done, size - done);
        } else {
            n = offset >= 0 ? file_call_table.pwrite(fd, from + done, size - done, at)
                            : file_call_table.write(fd, from + done, size - done);
        }
        if (n < 0 && interrupted(errno)) {
            continue;
        }
        if (n <= 0) {
            if (n == 0) {
                errno = ENOSPC;
            }
            if (route == CallRoute::TABLE) {
                failed(0, offset >= 0 ? "pwrite" : "write", side, CallKind::WRITE, nullptr, fd);
            }
            whole = false;
            break;
        }
        done += static_cast<std::size_t>(n);
    }
    if (written != nullptr) {
        *written = done;
    }
    return whole;
}

int ftruncate_by(int fd, off_t length, FileSide side, CallRoute route)
{
    if (route == CallRoute::DIRECT) {
        return ::ftruncate(fd, length);
    }
    return ftruncate(fd, length, side);
}

} // namespace file_calls

} // namespace archiver
