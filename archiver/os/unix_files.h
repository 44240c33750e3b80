/*
 * unix_files.h --
 *
 *	The archiver's Unix layer: examining a file (MS-DOS time, attributes,
 *	size, times), the Unix extra fields of a new entry, setting a file's
 *	time, and the few system calls and copies that other parts use by
 *	name.
 */

#ifndef KESTROVE_ARCHIVER_OS_UNIX_FILES_H
#define KESTROVE_ARCHIVER_OS_UNIX_FILES_H

#include "archiver/base/entry_records.h"
#include "archiver/syscalls/file_calls.h"

#include <sys/stat.h>

#include <cstdint>
#include <cstdio>
#include <ctime>

namespace archiver {

/* Attribute bits of the low byte: MS-DOS read-only and directory. */
constexpr uint32_t DOS_ATTR_READ_ONLY = 0x01;
constexpr uint32_t DOS_ATTR_DIRECTORY = 0x10;

/* A file's times; the third slot always holds the modification time. */
struct file_times {
    time_t access = 0;
    time_t modification = 0;
    time_t creation = 0;
};

/*
 * The MS-DOS date and time of path's modification time, or 0 when the
 * file cannot be examined (and nothing is written then).  "-" is standard
 * input.  attributes, size (-1 for anything but a regular file), times
 * and look may be NULL; look tells whether the file was there (FOUND),
 * is not (ABSENT) or could not be examined (FAILED, errno telling why
 * and the failure kept for the input side).  With -y a symbolic link is
 * examined itself.
 */
uint32_t filetime(const char *path, uint32_t *attributes, int64_t *size, file_times *times,
                  Look *look = nullptr);

/* Gives a new entry its extended-timestamp and uid/gid extra fields.
 * Returns 0, 18 (OPEN) when the file cannot be examined (errno tells
 * why), 4 (MEM). */
int set_extra_field(archive_entry &entry);

/* Appends the uid/gid extra field of status to both extra blocks.
 * Returns 0 or 4 (MEM), which leaves the entry as it was. */
int add_unix_id_extra(archive_entry &entry, const struct stat &status);

/* Sets the access and modification times of path, the archive written,
 * to an MS-DOS date and time; returns utime's result (a failure kept for
 * the output side). */
int set_file_time(const char *path, uint32_t dos_datetime);

int is_symlink_mode(uint32_t attributes);

/* The length of the target of the symbolic link path, which is what an
 * entry stored with -y holds; -1 when path is no symbolic link or cannot
 * be examined. */
int64_t link_target_length(const char *path);
int is_ascii_string(const char *text);

/* The mode of path, a file the run is to replace, in *mode: FOUND, ABSENT
 * (a new file), or FAILED (errno telling why, kept for the output side). */
Look get_file_mode(const char *path, mode_t *mode);

/* unlink: a file the run wrote (OUTPUT), or one it moved into the archive
 * (-m, INPUT); a failure is kept for that side. */
int remove_file(const char *path, FileSide side = FileSide::OUTPUT);

/* rmdir of a folder a moved file was in (-m): a folder that is not empty
 * stays, and that is no failure; any other failure is kept for the input
 * side. */
int remove_directory(const char *path);

/* A malloc'ed copy of text (the caller frees it), or NULL. */
char *duplicate_string(const char *text);

/* All bits set: fcopy copies up to the end of the source. */
constexpr uint64_t FCOPY_TO_END = ~static_cast<uint64_t>(0);

/* Copies count bytes from source to destination, both files the run
 * wrote (their failures kept for the output side).  Returns 0, 4 (MEM),
 * 10 (TEMP) after a short write, 11 (READ) after a read error. */
int fcopy(FILE *source, FILE *destination, uint64_t count);

} // namespace archiver

#endif
