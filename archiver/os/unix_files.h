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
 * input.  attributes, size (-1 for anything but a regular file) and times
 * may be NULL.  With -y a symbolic link is examined itself.
 */
uint32_t filetime(const char *path, uint32_t *attributes, int64_t *size, file_times *times);

/* Gives a new entry its extended-timestamp and uid/gid extra fields.
 * Returns 0, 18 (OPEN) when the file cannot be examined, 4 (MEM). */
int set_extra_field(archive_entry &entry);

/* Appends the uid/gid extra field of status to both extra blocks.
 * Returns 0 or 4 (MEM), which leaves the entry as it was. */
int add_unix_id_extra(archive_entry &entry, const struct stat &status);

/* Sets path's access and modification times to an MS-DOS date and time;
 * returns utime's result. */
int set_file_time(const char *path, uint32_t dos_datetime);

int is_symlink_mode(uint32_t attributes);

/* The length of the target of the symbolic link path, which is what an
 * entry stored with -y holds; -1 when path is no symbolic link. */
int64_t link_target_length(const char *path);
int is_ascii_string(const char *text);

int set_file_mode(const char *path, mode_t mode);   /* chmod */
mode_t get_file_mode(const char *path);             /* stat; 0 on failure */
int remove_file(const char *path);                  /* unlink */
int remove_directory(const char *path);             /* rmdir */

/* A malloc'ed copy of text (the caller frees it), or NULL. */
char *duplicate_string(const char *text);

/* All bits set: fcopy copies up to the end of the source. */
constexpr uint64_t FCOPY_TO_END = ~static_cast<uint64_t>(0);

/* Copies count bytes from source to destination.  Returns 0, 4 (MEM),
 * 10 (TEMP) after a short write, 11 (READ) after a read error. */
int fcopy(FILE *source, FILE *destination, uint64_t count);

} // namespace archiver

#endif
