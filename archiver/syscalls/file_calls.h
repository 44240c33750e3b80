/*
 * file_calls.h --
 *
 *	The one table of the system calls a run makes on its files, and the
 *	record of the ones that failed.
 *
 *	Every call on the run's files (a look at a file or folder, an open,
 *	a read, a write, a seek, a cut, a reservation, a copy, a rename, a
 *	removal, a change of mode or time) goes through a slot of
 *	file_call_table, made with the wrappers below.  A wrapper makes the
 *	call, and when it fails keeps the call's name, its errno and the side
 *	of the run it was made for:
 *
 *	  INPUT    a file being zipped, a folder being scanned, the names or
 *	           the comments read from standard input;
 *	  ARCHIVE  the archive being read: the old archive and its parts,
 *	           the input of -FF, the looks at the archive's name;
 *	  OUTPUT   what the run writes: the temporary archive, split parts,
 *	           their placement under their names, standard output.
 *
 *	A look (the stat family, a folder's listing, readlink) answers one of
 *	three things: the file is there, it is not (ENOENT or ENOTDIR, and
 *	nothing else), or the look failed.  A failed look is never taken for
 *	an absence, an empty folder or an end.
 *
 *	A few answers are not failures and are not kept: a seek on a pipe
 *	(ESPIPE), a reservation or a send that the file system cannot make
 *	(EOPNOTSUPP, ENOSYS, EINVAL: the caller takes another way), a change
 *	of mode that a file system without modes refuses (EPERM, EOPNOTSUPP,
 *	ENOSYS from set_mode, whose caller says in a warning which mode the
 *	file kept), and access's answer that the file cannot be written.
 *
 *	The record says what failed; it decides nothing.  The code that
 *	meets a failure decides there and then, from the call's result and
 *	errno, whether the run goes on: it ends the run (on the call it has
 *	just seen fail, last_failed_call), or it answers the failure with a
 *	warning and goes on as if that call had been its last word.  The
 *	code a run ends with follows from the call (os/failed_calls.h): a
 *	read code only for a read, a write code only for the output, a
 *	damage code only for bytes that were read and are damaged.  The one
 *	failure that stays set for the rest of a run is the output stream's
 *	own, as stdio keeps a stream's error flag (io/output_calls.h).
 *
 *	An interrupted call (EINTR) is no failure and no end: read_fully and
 *	write_fully ask again, and so do the readers of answers.
 *
 *	The table is the seam of the fault tests: a test puts its own
 *	function into a slot, for example one that fails the n-th write, and
 *	reset_file_call_table puts the system's back.
 *
 *	A few calls on the run's files do not go through the table, each for
 *	its reason:
 *	  - the crash handler's (base/signals.cpp, base/handler_output.cpp):
 *	    async-signal-safe, made whatever a test put here; write_fully
 *	    and the grown archive's way back take the DIRECT route there;
 *	  - realpath of the archive's folder (io/start_checks.cpp): the C
 *	    library makes many looks in one call; a failure is kept here by
 *	    hand, with its errno;
 *	  - the duplicate of the archive's descriptor that a grown archive's
 *	    way back keeps (fcntl F_DUPFD_CLOEXEC, base/signals.cpp): it
 *	    touches no file;
 *	  - standard output's F_GETFL (io/stdout_archive.cpp), and the
 *	    duplicate of standard error's descriptor that comment answers are
 *	    read from, with its F_GETFL (driver/step4_finishing.cpp):
 *	    questions about descriptors the host owns;
 *	  - the message capture and the log file (base/messages.cpp,
 *	    driver/run_frame.cpp): the run's messages, not its files; a
 *	    message that the capture cannot take is no failure of the
 *	    archive (a listing that is the run's whole result is checked
 *	    where it is written).
 *
 *	This file stands beneath every other folder of the archiver: it
 *	includes nothing of the archiver, so that base/ may use it too.
 *
 *	State: file_call_table (the calls); the names of the descriptors the
 *	run opened through it; the last failed call, which every run forgets
 *	at its start (forget_failed_calls).
 */

#ifndef KESTROVE_ARCHIVER_SYSCALLS_FILE_CALLS_H
#define KESTROVE_ARCHIVER_SYSCALLS_FILE_CALLS_H

#include <dirent.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <utime.h>

#include <cstddef>
#include <cstdio>
#include <string>

namespace archiver {

/* The side of the run a call was made for. */
enum class FileSide : unsigned char {
    INPUT = 0,
    ARCHIVE = 1,
    OUTPUT = 2,
};
constexpr int FILE_SIDE_COUNT = 3;

/* What a call does, which decides the code of a run it ends. */
enum class CallKind : unsigned char {
    LOOK,       /* stat, lstat, fstat, a listing, readlink */
    OPEN,       /* open, fopen, opendir, mkstemp */
    READ,       /* read, pread, fread, a read of standard input */
    SEEK,       /* lseek, fseeko, ftello */
    WRITE,      /* write, pwrite, fwrite, fflush, copy, cut, reserve, sync */
    CLOSE,      /* close, fclose, closedir */
    PLACE,      /* rename, removal, change of mode or time */
};

/*
 * The system's calls, one slot each.  Each slot has the system call's
 * own signature (open takes its mode always); the defaults are the C
 * library's functions.
 */
struct FileCallTable {
    int (*stat)(const char *path, struct stat *status);
    int (*lstat)(const char *path, struct stat *status);
    int (*fstat)(int fd, struct stat *status);
    ssize_t (*readlink)(const char *path, char *buffer, std::size_t size);
    DIR *(*opendir)(const char *path);
    struct dirent *(*readdir)(DIR *folder);
    int (*closedir)(DIR *folder);
    int (*open)(const char *path, int flags, mode_t mode);
    int (*mkstemp)(char *path_template);
    ssize_t (*read)(int fd, void *buffer, std::size_t size);
    ssize_t (*pread)(int fd, void *buffer, std::size_t size, off_t offset);
    ssize_t (*write)(int fd, const void *data, std::size_t size);
    ssize_t (*pwrite)(int fd, const void *data, std::size_t size, off_t offset);
    off_t (*lseek)(int fd, off_t offset, int whence);
    int (*ftruncate)(int fd, off_t length);
    int (*fallocate)(int fd, int mode, off_t offset, off_t length);
    int (*posix_fallocate)(int fd, off_t offset, off_t length);
    ssize_t (*copy_file_range)(int in_fd, off_t *in_offset, int out_fd, off_t *out_offset,
                               std::size_t length, unsigned int flags);
    ssize_t (*sendfile)(int out_fd, int in_fd, off_t *in_offset, std::size_t length);
    int (*close)(int fd);
    int (*rename)(const char *from, const char *to);
    int (*renameat2)(int from_folder, const char *from, int to_folder, const char *to,
                     unsigned int flags);
    int (*unlink)(const char *path);
    int (*rmdir)(const char *path);
    int (*chmod)(const char *path, mode_t mode);
    int (*fchmod)(int fd, mode_t mode);
    int (*utime)(const char *path, const struct utimbuf *times);
    int (*access)(const char *path, int mode);
    FILE *(*fopen)(const char *path, const char *mode);
    FILE *(*fdopen)(int fd, const char *mode);
    std::size_t (*fread)(void *buffer, std::size_t size, std::size_t count, FILE *stream);
    std::size_t (*fwrite)(const void *data, std::size_t size, std::size_t count, FILE *stream);
    int (*fflush)(FILE *stream);
    int (*fseeko)(FILE *stream, off_t offset, int whence);
    off_t (*ftello)(FILE *stream);
    int (*fclose)(FILE *stream);
    int (*getc)(FILE *stream);
};

/* The table every call goes through; tests replace slots. */
extern FileCallTable file_call_table;

/* Puts the system's own calls back into every slot. */
void reset_file_call_table();

/* One failed call: its name ("stat", "write" ...), its errno, its side,
 * its kind, and the file's name (the path of a call on a name, the name
 * a descriptor or stream was opened under; empty when not known). */
struct FailedCall {
    const char *call = nullptr;
    int error = 0;
    FileSide side = FileSide::INPUT;
    CallKind kind = CallKind::LOOK;
    std::string name;

    bool operator==(const FailedCall &) const = default;
};

/*
 * Keeps a failed call as the last one.  system_error 0 is kept as EIO (a
 * stream in error that no longer knows why).  The file's name is name,
 * or else that of descriptor fd when the run opened it through the
 * table.  The wrappers below call it; code that sees a failure the table
 * cannot (a stream found in error, a short count) calls it too.
 */
void note_failed_call(const char *call, int system_error, FileSide side, CallKind kind,
                      const char *name = nullptr, int fd = -1);

/* The failed call kept last: the one a caller that has just seen its call
 * fail ends the run on, or answers.  NULL when none failed. */
const FailedCall *last_failed_call();

/* Forgets the failed calls: the start of each run. */
void forget_failed_calls();

/* The name fd was opened under through the table, or "". */
const char *name_of_descriptor(int fd);

/* Gives fd, opened by a slot of the table called bare (where nothing may
 * allocate), the name the record is to name it by. */
void name_descriptor(int fd, const char *path);

/* Which way read_fully and write_fully make their calls: through the
 * table, failures kept; or DIRECT, the system's own calls with nothing
 * kept, async-signal-safe (the crash handler's). */
enum class CallRoute : unsigned char {
    TABLE,
    DIRECT,
};

/* How read_fully ended. */
enum class ReadEnd : unsigned char {
    WHOLE,      /* every byte asked for was read */
    SHORT,      /* the file ended first: *got tells how far it went */
    FAILED,     /* a read failed (errno set, kept) */
};

/* The answer of a look. */
enum class Look {
    FOUND,      /* the status was read */
    ABSENT,     /* nothing of that name: ENOENT or ENOTDIR */
    FAILED,     /* any other failure, kept for side; errno tells why */
};

/*
 * The wrappers.  Each makes its call through the table and, when the
 * call fails, keeps it for side; it returns what the call returns, with
 * errno as the call left it.  The looks answer Look; an absence is not
 * kept as a failure.  A read (read, pread, fread, getc) that a signal
 * interrupted (EINTR) is no failure either: it lost no byte, and its
 * caller asks again (read_fully does).
 */
namespace file_calls {

Look stat(const char *path, struct stat *status, FileSide side);
Look lstat(const char *path, struct stat *status, FileSide side);
bool fstat(int fd, struct stat *status, FileSide side);
ssize_t readlink(const char *path, char *buffer, std::size_t size, FileSide side);

/*
 * opendir: a folder that is not there answers NULL with errno ENOENT or
 * ENOTDIR, not kept.  next_folder_entry: the next entry, or NULL at the
 * end of the listing (*failed false) or when the listing failed (*failed
 * true, kept).  close_folder: closedir, its failure kept.
 */
DIR *opendir(const char *path, FileSide side);
struct dirent *next_folder_entry(DIR *folder, FileSide side, bool *failed);
bool close_folder(DIR *folder, FileSide side);

int open(const char *path, int flags, mode_t mode, FileSide side);
int make_temporary(char *path_template, FileSide side);
ssize_t read(int fd, void *buffer, std::size_t size, FileSide side);
ssize_t pread(int fd, void *buffer, std::size_t size, off_t offset, FileSide side);
ssize_t write(int fd, const void *data, std::size_t size, FileSide side);
ssize_t pwrite(int fd, const void *data, std::size_t size, off_t offset, FileSide side);
off_t lseek(int fd, off_t offset, int whence, FileSide side);
int ftruncate(int fd, off_t length, FileSide side);
/* fallocate: EOPNOTSUPP and ENOSYS (a file system that cannot reserve)
 * are not kept. */
int fallocate(int fd, int mode, off_t offset, off_t length, FileSide side);
/* posix_fallocate's result is the errno, not -1; it is returned so. */
int posix_fallocate(int fd, off_t offset, off_t length, FileSide side);
/* sendfile: EINVAL and ENOSYS (files the kernel cannot send between)
 * are not kept; the caller copies through a buffer instead. */
ssize_t sendfile(int out_fd, int in_fd, off_t *in_offset, std::size_t length, FileSide side);
int close(int fd, FileSide side);
int rename(const char *from, const char *to, FileSide side);
int renameat2(int from_folder, const char *from, int to_folder, const char *to,
              unsigned int flags, FileSide side);
int unlink(const char *path, FileSide side);
int utime(const char *path, const struct utimbuf *times, FileSide side);

/*
 * access: 0, or -1; a look at whether path may be written or searched.
 * EACCES, EROFS, ETXTBSY (it may not) and ENOENT, ENOTDIR (it is not
 * there) are answers, not kept; any other failure is.
 */
int access(const char *path, int mode, FileSide side);

/*
 * read_fully: reads size bytes of fd into buffer, at offset (pread) or,
 * when offset is negative, at the descriptor's position (read), going on
 * after short reads and asking again after EINTR.  *got counts the
 * bytes read.  A file that ends first is told from a read that fails.
 *
 * write_fully: writes size bytes of data to fd at offset (pwrite) or at
 * its position, likewise; a write that takes no byte fails with ENOSPC.
 * Returns true, or false with errno set (kept, on the TABLE route);
 * *written counts the bytes that went out.
 *
 * ftruncate_by: ftruncate on the route given.
 */
ReadEnd read_fully(int fd, void *buffer, std::size_t size, off_t offset, FileSide side,
                   std::size_t *got = nullptr);
bool write_fully(int fd, const void *data, std::size_t size, off_t offset, FileSide side,
                 std::size_t *written = nullptr, CallRoute route = CallRoute::TABLE);
int ftruncate_by(int fd, off_t length, FileSide side, CallRoute route);

/*
 * set_mode, set_mode_of: chmod and fchmod of a file the run writes.  A
 * refusal by a file system without modes (mode_refused: EPERM,
 * EOPNOTSUPP, ENOSYS) is not kept and fails no run: the caller names
 * the file and the mode it kept in a warning.  Any other failure is the
 * output's, kept as such; the caller ends the run on it.
 */
int set_mode(const char *path, mode_t mode);
int set_mode_of(int fd, mode_t mode);
bool mode_refused(int system_error);

/*
 * The stream calls.  fread and fwrite keep a short count as a failure
 * only when the stream is in error (a short fread at the end of the
 * input is no failure; the caller tells the two apart with ferror, as
 * before).  fseeko and ftello do not keep ESPIPE (a pipe cannot seek,
 * which callers ask on purpose).  fclose keeps a failure of the flush
 * and of the close alike.
 */
FILE *fopen(const char *path, const char *mode, FileSide side);
/* fopen of a file that may not be there (a part of the archive asked for
 * by its name): NULL with errno ENOENT or ENOTDIR is an absence, not
 * kept; any other failure is. */
FILE *fopen_if_there(const char *path, const char *mode, FileSide side);
FILE *fdopen(int fd, const char *mode, FileSide side);
std::size_t fread(void *buffer, std::size_t size, std::size_t count, FILE *stream,
                  FileSide side);
std::size_t fwrite(const void *data, std::size_t size, std::size_t count, FILE *stream,
                   FileSide side);
int fflush(FILE *stream, FileSide side);
int fseeko(FILE *stream, off_t offset, int whence, FileSide side);
off_t ftello(FILE *stream, FileSide side);
int fclose(FILE *stream, FileSide side);
/* release: fclose of a stream the run has done with or gives up on, when
 * the run state lets it go (FileCloser): through the table, its failure
 * not kept, since nothing the run still needs went through it unchecked
 * (the output is closed through io/output_calls.h before). */
void release(FILE *stream);
/* getc: EOF at the end of the input is no failure; a stream in error is. */
int getc(FILE *stream, FileSide side);

} // namespace file_calls

} // namespace archiver

#endif
