/*
 * unix_files.cpp --
 *
 *	Examining files, their Unix extra fields, and small system wrappers.
 */

#include "archiver/os/unix_files.h"

#include "archiver/base/messages.h"
#include "archiver/base/run_state.h"
#include "archiver/base/signals.h"
#include "archiver/base/zip_records.h"
#include "archiver/os/dos_time.h"

#include <sys/stat.h>
#include <unistd.h>
#include <utime.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>
#include <string>

namespace archiver {

namespace {

/* The mode bits of the owner's write permission and of a symbolic link. */
constexpr mode_t OWNER_WRITE = 0200;
constexpr uint32_t FILE_TYPE_MASK = 0xF000;
constexpr uint32_t FILE_TYPE_SYMLINK = 0xA000;

/* The two extra fields of a new entry; their layouts are in
 * zip_records.h. */
constexpr uint16_t TIMESTAMP_ID = zip::extra::TIMESTAMP_ID;
constexpr unsigned char TIMESTAMP_FLAGS = zip::extra::TIMESTAMP_WRITTEN_FLAGS;
constexpr uint16_t TIMESTAMP_LOCAL_DATA = zip::extra::TIMESTAMP_LOCAL_DATA;
constexpr uint16_t TIMESTAMP_CENTRAL_DATA = zip::extra::TIMESTAMP_CENTRAL_DATA;
constexpr uint16_t UNIX_ID_ID = zip::extra::UNIX_ID_ID;
constexpr uint16_t UNIX_ID_DATA = zip::extra::UNIX_ID_DATA;
constexpr unsigned char UNIX_ID_VERSION = zip::extra::UNIX_ID_VERSION;
constexpr unsigned char UNIX_ID_SIZE = zip::extra::UNIX_ID_SIZE;

/* fcopy's buffer size. */
constexpr std::size_t FCOPY_BUFFER_SIZE = 16384;

void put16(byte_block &block, uint16_t value)
{
    block.push_back(static_cast<unsigned char>(value & 0xFF));
    block.push_back(static_cast<unsigned char>(value >> 8));
}

void put32(byte_block &block, uint32_t value)
{
    for (int shift = 0; shift < 32; shift += 8) {
        block.push_back(static_cast<unsigned char>((value >> shift) & 0xFF));
    }
}

/* A copy of path without one trailing "/"; fatal 4 (MEM) with what when
 * it cannot be made. */
std::string path_without_slash(const char *path, const char *what)
{
    try {
        std::string copy(path);
        if (!copy.empty() && copy.back() == '/') {
            copy.pop_back();
        }
        return copy;
    } catch (const std::bad_alloc &) {
        fatal_error(ziperr::MEM, what);
    }
}

/* The status of a path as the archiver examines it, through the table of
 * file calls: "-" is standard input (a failure there is an internal
 * error); with -y links are not followed. */
Look examine(const std::string &path, struct stat &status)
{
    if (path == "-") {
        if (!file_calls::fstat(STDIN_FILENO, &status, FileSide::INPUT)) {
            error("fstat(stdin)");
        }
        return Look::FOUND;
    }
    return settings.linkput ? file_calls::lstat(path.c_str(), &status, FileSide::INPUT)
                            : file_calls::stat(path.c_str(), &status, FileSide::INPUT);
}

} // namespace

/*
 *----------------------------------------------------------------------
 *
 * filetime --
 *
 *	Examines a file.
 *
 * Results:
 *	The MS-DOS date and time of its modification time, or 0 when it
 *	cannot be examined.  Attributes: the mode in the high 16 bits, the
 *	MS-DOS read-only bit when the owner may not write, the directory bit.
 *	*look, when given: whether the file is there, is not, or could not
 *	be examined.
 *
 * Side effects:
 *	A look that fails is kept for the input side, errno telling why.
 *
 *----------------------------------------------------------------------
 */
uint32_t filetime(const char *path, uint32_t *attributes, int64_t *size, file_times *times,
                  Look *look)
{
    std::string name = path_without_slash(path, "filetime");
    struct stat status {};
    const Look answer = examine(name, status);
    if (look != nullptr) {
        *look = answer;
    }
    if (answer != Look::FOUND) {
        return 0;
    }
    if (attributes != nullptr) {
        uint32_t a = static_cast<uint32_t>(status.st_mode) << 16;
        if ((status.st_mode & OWNER_WRITE) == 0) {
            a |= DOS_ATTR_READ_ONLY;
        }
        if (S_ISDIR(status.st_mode)) {
            a |= DOS_ATTR_DIRECTORY;
        }
        *attributes = a;
    }
    if (size != nullptr) {
        *size = S_ISREG(status.st_mode) ? static_cast<int64_t>(status.st_size) : -1;
    }
    if (times != nullptr) {
        times->access = status.st_atime;
        times->modification = status.st_mtime;
        times->creation = status.st_mtime;
    }
    return time_to_dos(status.st_mtime);
}

/*
 *----------------------------------------------------------------------
 *
 * set_extra_field --
 *
 *	Builds the extra blocks of a new entry from its file: the extended
 *	timestamp field (13 bytes local, 9 central), then the uid/gid field.
 *
 * Results:
 *	0; 18 (OPEN) when the file cannot be examined; 4 (MEM).
 *
 *----------------------------------------------------------------------
 */
int set_extra_field(archive_entry &entry)
{
    std::string name = path_without_slash(entry.fs_name.c_str(), "set_extra_field");
    struct stat status {};
    if (examine(name, status) != Look::FOUND) {
        return ziperr::OPEN;
    }
    try {
        byte_block local;
        local.reserve(4 + TIMESTAMP_LOCAL_DATA);
        put16(local, TIMESTAMP_ID);
        put16(local, TIMESTAMP_LOCAL_DATA);
        local.push_back(TIMESTAMP_FLAGS);
        put32(local, static_cast<uint32_t>(status.st_mtime));
        put32(local, static_cast<uint32_t>(status.st_atime));

        byte_block central(local.begin(), local.begin() + 4 + TIMESTAMP_CENTRAL_DATA);
        central[2] = static_cast<unsigned char>(TIMESTAMP_CENTRAL_DATA);
        central[3] = 0;

        entry.local_extra = std::move(local);
        entry.central_extra = std::move(central);
    } catch (const std::bad_alloc &) {
        return ziperr::MEM;
    }
    return add_unix_id_extra(entry, status);
}

/*
 *----------------------------------------------------------------------
 *
 * add_unix_id_extra --
 *
 *	Appends the 15-byte uid/gid field to the local and the central block.
 *
 * Results:
 *	0, or 4 (MEM) with the entry unchanged.
 *
 *----------------------------------------------------------------------
 */
int add_unix_id_extra(archive_entry &entry, const struct stat &status)
{
    try {
        byte_block field;
        put16(field, UNIX_ID_ID);
        put16(field, UNIX_ID_DATA);
        field.push_back(UNIX_ID_VERSION);
        field.push_back(UNIX_ID_SIZE);
        put32(field, static_cast<uint32_t>(status.st_uid));
        field.push_back(UNIX_ID_SIZE);
        put32(field, static_cast<uint32_t>(status.st_gid));

        byte_block local = entry.local_extra;
        byte_block central = entry.central_extra;
        local.insert(local.end(), field.begin(), field.end());
        central.insert(central.end(), field.begin(), field.end());
        entry.local_extra = std::move(local);
        entry.central_extra = std::move(central);
    } catch (const std::bad_alloc &) {
        return ziperr::MEM;
    }
    return ziperr::OK;
}

/*
 *----------------------------------------------------------------------
 *
 * set_file_time --
 *
 *	Sets the access and modification time of path to the calendar time
 *	of an MS-DOS date and time.
 *
 * Results:
 *	utime's result.
 *
 *----------------------------------------------------------------------
 */
int set_file_time(const char *path, uint32_t dos_datetime)
{
    struct utimbuf times {};
    times.actime = dos_to_time(dos_datetime);
    times.modtime = times.actime;
    return file_calls::utime(path, &times, FileSide::OUTPUT);
}

int is_symlink_mode(uint32_t attributes)
{
    return ((attributes >> 16) & FILE_TYPE_MASK) == FILE_TYPE_SYMLINK ? 1 : 0;
}

/*
 *----------------------------------------------------------------------
 *
 * link_target_length --
 *
 *	The size an entry stored with -y gives a symbolic link: the length
 *	of the path it holds.
 *
 * Results:
 *	That length, or -1 when path cannot be examined or is no link.
 *
 *----------------------------------------------------------------------
 */
int64_t link_target_length(const char *path)
{
    std::string name = path_without_slash(path, "filetime");
    struct stat status {};
    if (file_calls::lstat(name.c_str(), &status, FileSide::INPUT) != Look::FOUND ||
        !S_ISLNK(status.st_mode)) {
        return -1;
    }
    return static_cast<int64_t>(status.st_size);
}

int is_ascii_string(const char *text)
{
    if (text == nullptr) {
        return 0;
    }
    for (const unsigned char *p = reinterpret_cast<const unsigned char *>(text); *p; p++) {
        if (*p >= 0x80) {
            return 0;
        }
    }
    return 1;
}

Look get_file_mode(const char *path, mode_t *mode)
{
    struct stat status {};
    Look look = file_calls::stat(path, &status, FileSide::OUTPUT);
    *mode = look == Look::FOUND ? status.st_mode : 0;
    return look;
}

int remove_file(const char *path, FileSide side)
{
    return file_calls::unlink(path, side);
}

/*
 *----------------------------------------------------------------------
 *
 * remove_directory --
 *
 *	Removes the folder path when it is empty.
 *
 * Results:
 *	rmdir's result.
 *
 * Side effects:
 *	Through the table's slot: a folder that is not empty, no longer
 *	there, or no folder (a link to one) is answered, not failed; any
 *	other failure is kept for the input side.
 *
 *----------------------------------------------------------------------
 */
int remove_directory(const char *path)
{
    int rc = file_call_table.rmdir(path);
    if (rc != 0 && errno != ENOTEMPTY && errno != EEXIST && errno != ENOENT && errno != ENOTDIR) {
        const int system_error = errno;
        note_failed_call("rmdir", system_error, FileSide::INPUT, CallKind::PLACE, path);
        errno = system_error;
    }
    return rc;
}

char *duplicate_string(const char *text)
{
    return strdup(text);
}

/*
 *----------------------------------------------------------------------
 *
 * fcopy --
 *
 *	Copies count bytes (FCOPY_TO_END: all) from source to destination.
 *
 * Results:
 *	0; 4 (MEM) without a buffer; 10 (TEMP) after a short write, reported
 *	on the message stream; 11 (READ) when the source failed.
 *
 * Side effects:
 *	Acts on an interrupting signal between blocks.
 *
 *----------------------------------------------------------------------
 */
int fcopy(FILE *source, FILE *destination, uint64_t count)
{
    std::unique_ptr<char[]> buffer(new (std::nothrow) char[FCOPY_BUFFER_SIZE]);
    if (!buffer) {
        return ziperr::MEM;
    }
    if (count == 0) {
        return ziperr::OK;
    }
    const bool to_end = count == FCOPY_TO_END;
    uint64_t copied = 0;
    bool ended_on_empty_read = false;
    while (to_end || copied < count) {
        check_for_abort();
        std::size_t want = FCOPY_BUFFER_SIZE;
        if (!to_end && count - copied < want) {
            want = static_cast<std::size_t>(count - copied);
        }
        std::size_t got = file_calls::fread(buffer.get(), 1, want, source, FileSide::OUTPUT);
        if (got == 0) {
            ended_on_empty_read = true;
            break;
        }
        if (file_calls::fwrite(buffer.get(), 1, got, destination, FileSide::OUTPUT) != got) {
            if (streams.mesg != nullptr) {
                std::fputs(" fcopy: write error\n", streams.mesg);
            }
            return ziperr::TEMP;
        }
        copied += got;
    }
    if (ended_on_empty_read && std::ferror(source)) {
        return ziperr::READ;
    }
    return ziperr::OK;
}

} // namespace archiver
