/*
 * old_parts.cpp --
 *
 *	The parts of an old split archive that go when a new archive takes
 *	its name (see old_parts.h).
 */

#include "archiver/io/old_parts.h"

#include "archiver/base/messages.h"
#include "archiver/base/zip_records.h"
#include "archiver/io/split_output.h"
#include "archiver/os/calls/file_calls.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace archiver {

namespace {

/* The warning before the numbered files that stay beside a new archive
 * whose old archive could not be read: the reason, then its name. */
const char OLD_PARTS_NOT_COUNTED[] = "old zip file not read (%s), its parts stay: ";

/* What a look at a numbered part found. */
enum class PartLook {
    PART,       /* a regular file (the first: starting with the split signature) */
    ABSENT,     /* nothing of that name */
    NOT_PART,   /* something else stands there */
    FAILED,     /* the look failed; errno says why */
};

/* Whether the file at name, a regular file, starts with the split
 * signature; FAILED when it cannot be read. */
PartLook starts_with_split_signature(const std::string &name)
{
    int fd = file_calls::open(name.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC, 0,
                              FileSide::ARCHIVE);
    if (fd < 0) {
        return errno == ENOENT || errno == ENOTDIR ? PartLook::ABSENT : PartLook::FAILED;
    }
    unsigned char start[zip::SPANNING_MARKER_SIZE];
    std::size_t got = 0;
    PartLook look = PartLook::PART;
    while (got < sizeof start) {
        ssize_t n = file_calls::read(fd, start + got, sizeof start - got, FileSide::ARCHIVE);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n < 0) {
            look = PartLook::FAILED;
            break;
        }
        if (n == 0) {
            look = PartLook::NOT_PART;
            break;
        }
        got += static_cast<std::size_t>(n);
    }
    const int saved = errno;
    file_calls::close(fd, FileSide::ARCHIVE);
    errno = saved;
    if (look == PartLook::PART &&
        std::memcmp(start, zip::SPANNING_MARKER, sizeof start) != 0) {
        look = PartLook::NOT_PART;
    }
    return look;
}

/* Looks at the numbered part name (not following links: a link is no
 * part); the first part must also start with the split signature. */
PartLook look_at_part(const std::string &name, bool first)
{
    struct stat status;
    switch (file_calls::lstat(name.c_str(), &status, FileSide::ARCHIVE)) {
    case Look::ABSENT:
        return PartLook::ABSENT;
    case Look::FAILED:
        return PartLook::FAILED;
    case Look::FOUND:
        break;
    }
    if (!S_ISREG(status.st_mode)) {
        return PartLook::NOT_PART;
    }
    return first ? starts_with_split_signature(name) : PartLook::PART;
}

/* The old set is not known: its parts stay, and are named. */
OldParts unread_set(int error)
{
    OldParts old;
    old.unread = true;
    old.unread_error = error != 0 ? error : EIO;
    return old;
}

} // namespace

/*
 *----------------------------------------------------------------------
 *
 * find_old_parts --
 *
 *	Finds the numbered parts of the old set that the new one does not
 *	take over, and checks that they are parts.
 *
 * Results:
 *	The parts to remove (none when the old archive is one file, when
 *	its claims do not agree with the files, or when it could not be
 *	read: then unread is set).
 *
 * Side effects:
 *	Looks at the parts (lstat; the first one's first bytes are read),
 *	each failure kept for the archive's side.
 *
 *----------------------------------------------------------------------
 */
OldParts find_old_parts(const std::string &out_path, int64_t claimed, int read_error,
                        uint32_t new_parts)
{
    if (claimed < 0) {
        return unread_set(read_error);
    }
    OldParts old;
    const uint64_t count = std::min<uint64_t>(static_cast<uint64_t>(claimed), MAX_SPLIT_PARTS + 1);
    if (count <= std::max<uint32_t>(new_parts, 1)) {
        return old;
    }
    /* The first numbered part shows that the files are the set's. */
    switch (look_at_part(output_split_name(out_path, 0), true)) {
    case PartLook::FAILED:
        return unread_set(errno);
    case PartLook::ABSENT:
    case PartLook::NOT_PART:
        return old;
    case PartLook::PART:
        break;
    }
    for (uint64_t number = std::max<uint32_t>(new_parts, 1); number < count; number++) {
        std::string name = output_split_name(out_path, static_cast<unsigned long>(number - 1));
        const PartLook look = number == 1 ? PartLook::PART : look_at_part(name, false);
        if (look == PartLook::FAILED) {
            return unread_set(errno);
        }
        if (look == PartLook::NOT_PART) {
            old.to_remove.clear();   /* not the set the end record speaks of */
            return old;
        }
        if (look == PartLook::ABSENT) {
            break;                   /* the set ends where a part is missing */
        }
        old.to_remove.push_back(std::move(name));
    }
    return old;
}

/*
 *----------------------------------------------------------------------
 *
 * remove_old_parts --
 *
 *	Removes the old parts found, once the new archive has its name.
 *
 * Side effects:
 *	A part that is there and cannot be removed is named in the warning
 *	"old zip file left as: ".  For an old archive that could not be
 *	read, the warning "old zip file not read (REASON), its parts stay:
 *	NAME" and then "old zip file left as: " for each numbered file of
 *	its name from new_parts on, up to the first that is missing.
 *
 *----------------------------------------------------------------------
 */
void remove_old_parts(const std::string &out_path, const OldParts &old, uint32_t new_parts)
{
    for (const std::string &name : old.to_remove) {
        if (file_calls::unlink(name.c_str(), FileSide::OUTPUT) != 0 && errno != ENOENT) {
            print_file_left(OLD_ZIP_LEFT_AS, name.c_str());
        }
    }
    if (!old.unread) {
        return;
    }
    bool said = false;
    for (uint64_t number = std::max<uint32_t>(new_parts, 1); number <= MAX_SPLIT_PARTS;
         number++) {
        std::string name = output_split_name(out_path, static_cast<unsigned long>(number - 1));
        struct stat status;
        const Look look = file_calls::lstat(name.c_str(), &status, FileSide::ARCHIVE);
        if (look == Look::ABSENT) {
            break;
        }
        if (!said) {
            print_file_left(errbuf_printf(OLD_PARTS_NOT_COUNTED, std::strerror(old.unread_error)),
                            out_path.c_str());
            said = true;
        }
        print_file_left(OLD_ZIP_LEFT_AS, name.c_str());
        if (look == Look::FAILED) {
            break;   /* what lies beyond cannot be told either */
        }
    }
}

} // namespace archiver
