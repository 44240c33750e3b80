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

/* The run's failed calls: the first of each side, the first and the last
 * of all, and how many there were. */
struct FailedCalls {
    FailedCall first_of[FILE_SIDE_COUNT];
    FailedCall first;
    FailedCall last;
    unsigned long count = 0;
};
FailedCalls failed_calls;

/* Whether a look's failure means that nothing is there. */
bool means_absent(int system_error)
{
    return system_error == ENOENT || system_error == ENOTDIR;
}

/* Keeps the failure of the call just made (errno) and gives back what
 * it returned; errno is left as the call left it. */
template <typename Result>
Result failed(Result result, const char *call, FileSide side, CallKind kind)
{
    int saved = errno;
    note_failed_call(call, saved, side, kind);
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
Look look_answer(int result, const char *call, FileSide side)
{
    if (result == 0) {
        return Look::FOUND;
    }
    if (means_absent(errno)) {
        return Look::ABSENT;
    }
    failed(0, call, side, CallKind::LOOK);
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
 * note_failed_call, first_failed_call, forget_failed_calls,
 * failed_call_count --
 *
 *	The record of the run's failed calls.  The first failure of a side
 *	and the first of the run are kept; the rest follow from them, and
 *	are counted.
 *
 *----------------------------------------------------------------------
 */
void note_failed_call(const char *call, int system_error, FileSide side, CallKind kind)
{
    FailedCall record;
    record.call = call;
    record.error = system_error != 0 ? system_error : EIO;
    record.side = side;
    record.kind = kind;
    FailedCall &of_side = failed_calls.first_of[static_cast<int>(side)];
    if (of_side.call == nullptr) {
        of_side = record;
    }
    if (failed_calls.first.call == nullptr) {
        failed_calls.first = record;
    }
    failed_calls.last = record;
    failed_calls.count++;
}

const FailedCall *first_failed_call(FileSide side)
{
    const FailedCall &record = failed_calls.first_of[static_cast<int>(side)];
    return record.call != nullptr ? &record : nullptr;
}

const FailedCall *last_failed_call()
{
    return failed_calls.last.call != nullptr ? &failed_calls.last : nullptr;
}

const FailedCall *first_failed_call()
{
    return failed_calls.first.call != nullptr ? &failed_calls.first : nullptr;
}

void forget_failed_calls()
{
    failed_calls = FailedCalls();
}

unsigned long failed_call_count()
{
    return failed_calls.count;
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
    return look_answer(file_call_table.stat(path, status), "stat", side);
}

Look lstat(const char *path, struct stat *status, FileSide side)
{
    return look_answer(file_call_table.lstat(path, status), "lstat", side);
}

bool fstat(int fd, struct stat *status, FileSide side)
{
    if (file_call_table.fstat(fd, status) == 0) {
        return true;
    }
    return failed(false, "fstat", side, CallKind::LOOK);
}

ssize_t readlink(const char *path, char *buffer, std::size_t size, FileSide side)
{
    ssize_t length = file_call_table.readlink(path, buffer, size);
    return length < 0 ? failed(length, "readlink", side, CallKind::LOOK) : length;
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
        return failed(folder, "opendir", side, CallKind::OPEN);
    }
    return folder;
}

struct dirent *next_folder_entry(DIR *folder, FileSide side, bool *failed_listing)
{
    errno = 0;
    struct dirent *entry = file_call_table.readdir(folder);
    *failed_listing = entry == nullptr && errno != 0;
    if (*failed_listing) {
        return failed(entry, "getdents64", side, CallKind::LOOK);
    }
    return entry;
}

bool close_folder(DIR *folder, FileSide side)
{
    if (folder == nullptr || file_call_table.closedir(folder) == 0) {
        return true;
    }
    return failed(false, "closedir", side, CallKind::CLOSE);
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
    return fd < 0 ? failed(fd, "open", side, CallKind::OPEN) : fd;
}

int make_temporary(char *path_template, FileSide side)
{
    int fd = file_call_table.mkstemp(path_template);
    return fd < 0 ? failed(fd, "mkstemp", side, CallKind::OPEN) : fd;
}

ssize_t read(int fd, void *buffer, std::size_t size, FileSide side)
{
    ssize_t got = file_call_table.read(fd, buffer, size);
    return got < 0 && !interrupted(errno) ? failed(got, "read", side, CallKind::READ) : got;
}

ssize_t pread(int fd, void *buffer, std::size_t size, off_t offset, FileSide side)
{
    ssize_t got = file_call_table.pread(fd, buffer, size, offset);
    return got < 0 && !interrupted(errno) ? failed(got, "pread", side, CallKind::READ) : got;
}

ssize_t write(int fd, const void *data, std::size_t size, FileSide side)
{
    ssize_t put = file_call_table.write(fd, data, size);
    return put < 0 ? failed(put, "write", side, CallKind::WRITE) : put;
}

ssize_t pwrite(int fd, const void *data, std::size_t size, off_t offset, FileSide side)
{
    ssize_t put = file_call_table.pwrite(fd, data, size, offset);
    return put < 0 ? failed(put, "pwrite", side, CallKind::WRITE) : put;
}

off_t lseek(int fd, off_t offset, int whence, FileSide side)
{
    off_t position = file_call_table.lseek(fd, offset, whence);
    if (position < 0 && errno != ESPIPE) {
        return failed(position, "lseek", side, CallKind::SEEK);
    }
    return position;
}

int ftruncate(int fd, off_t length, FileSide side)
{
    int rc = file_call_table.ftruncate(fd, length);
    return rc != 0 ? failed(rc, "ftruncate", side, CallKind::WRITE) : rc;
}

int fallocate(int fd, int mode, off_t offset, off_t length, FileSide side)
{
    int rc = file_call_table.fallocate(fd, mode, offset, length);
    if (rc != 0 && errno != EOPNOTSUPP && errno != ENOSYS) {
        return failed(rc, "fallocate", side, CallKind::WRITE);
    }
    return rc;
}

int posix_fallocate(int fd, off_t offset, off_t length, FileSide side)
{
    int rc = file_call_table.posix_fallocate(fd, offset, length);
    if (rc != 0) {
        errno = rc;
        failed(rc, "fallocate", side, CallKind::WRITE);
    }
    return rc;
}

ssize_t sendfile(int out_fd, int in_fd, off_t *in_offset, std::size_t length, FileSide side)
{
    ssize_t sent = file_call_table.sendfile(out_fd, in_fd, in_offset, length);
    if (sent < 0 && errno != EINVAL && errno != ENOSYS) {
        return failed(sent, "sendfile", side, CallKind::WRITE);
    }
    return sent;
}

int close(int fd, FileSide side)
{
    int rc = file_call_table.close(fd);
    return rc != 0 ? failed(rc, "close", side, CallKind::CLOSE) : rc;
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
    return rc != 0 ? failed(rc, "rename", side, CallKind::PLACE) : rc;
}

int renameat2(int from_folder, const char *from, int to_folder, const char *to,
              unsigned int flags, FileSide side)
{
    int rc = file_call_table.renameat2(from_folder, from, to_folder, to, flags);
    return rc != 0 ? failed(rc, "renameat2", side, CallKind::PLACE) : rc;
}

int unlink(const char *path, FileSide side)
{
    int rc = file_call_table.unlink(path);
    return rc != 0 ? failed(rc, "unlink", side, CallKind::PLACE) : rc;
}

int utime(const char *path, const struct utimbuf *times, FileSide side)
{
    int rc = file_call_table.utime(path, times);
    return rc != 0 ? failed(rc, "utime", side, CallKind::PLACE) : rc;
}

int access(const char *path, int mode, FileSide side)
{
    int rc = file_call_table.access(path, mode);
    if (rc != 0 && errno != EACCES && errno != EROFS && errno != ETXTBSY &&
        !means_absent(errno)) {
        return failed(rc, "access", side, CallKind::LOOK);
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
    return rc != 0 && !mode_refused(errno) ? failed(rc, "chmod", FileSide::OUTPUT,
                                                    CallKind::PLACE)
                                           : rc;
}

int set_mode_of(int fd, mode_t mode)
{
    int rc = file_call_table.fchmod(fd, mode);
    return rc != 0 && !mode_refused(errno) ? failed(rc, "fchmod", FileSide::OUTPUT,
                                                    CallKind::PLACE)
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
    return stream == nullptr ? failed(stream, "open", side, CallKind::OPEN) : stream;
}

FILE *fopen_if_there(const char *path, const char *mode, FileSide side)
{
    FILE *stream = file_call_table.fopen(path, mode);
    if (stream == nullptr && !means_absent(errno)) {
        return failed(stream, "open", side, CallKind::OPEN);
    }
    return stream;
}

FILE *fdopen(int fd, const char *mode, FileSide side)
{
    FILE *stream = file_call_table.fdopen(fd, mode);
    return stream == nullptr ? failed(stream, "fdopen", side, CallKind::OPEN) : stream;
}

std::size_t fread(void *buffer, std::size_t size, std::size_t count, FILE *stream,
                  FileSide side)
{
    errno = 0;
    std::size_t got = file_call_table.fread(buffer, size, count, stream);
    if (got < count && std::ferror(stream) && !interrupted(errno)) {
        return failed(got, "read", side, CallKind::READ);
    }
    return got;
}

std::size_t fwrite(const void *data, std::size_t size, std::size_t count, FILE *stream,
                   FileSide side)
{
    errno = 0;
    std::size_t put = file_call_table.fwrite(data, size, count, stream);
    if (put < count || std::ferror(stream)) {
        return failed(put, "write", side, CallKind::WRITE);
    }
    return put;
}

int fflush(FILE *stream, FileSide side)
{
    int rc = file_call_table.fflush(stream);
    return rc != 0 ? failed(rc, "write", side, CallKind::WRITE) : rc;
}

int fseeko(FILE *stream, off_t offset, int whence, FileSide side)
{
    int rc = file_call_table.fseeko(stream, offset, whence);
    if (rc != 0 && errno != ESPIPE) {
        return failed(rc, "lseek", side, CallKind::SEEK);
    }
    return rc;
}

off_t ftello(FILE *stream, FileSide side)
{
    off_t position = file_call_table.ftello(stream);
    if (position < 0 && errno != ESPIPE) {
        return failed(position, "lseek", side, CallKind::SEEK);
    }
    return position;
}

int fclose(FILE *stream, FileSide side)
{
    int rc = file_call_table.fclose(stream);
    return rc != 0 ? failed(rc, "close", side, CallKind::CLOSE) : rc;
}

int getc(FILE *stream, FileSide side)
{
    errno = 0;
    int c = file_call_table.getc(stream);
    if (c == EOF && std::ferror(stream) && !interrupted(errno)) {
        return failed(c, "read", side, CallKind::READ);
    }
    return c;
}

} // namespace file_calls

} // namespace archiver
