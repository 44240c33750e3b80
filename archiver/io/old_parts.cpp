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
#include "archiver/syscalls/file_calls.h"
#include "archiver/os/failed_calls.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace archiver {

namespace {

/* What a look at a numbered part found. */
enum class PartLook {
    PART,       /* a regular file (the first: starting with the split signature) */
    ABSENT,     /* nothing of that name */
    NOT_PART,   /* something else stands there */
};

/* Ends the run on the call that failed while the old set was looked at
 * (name the file looked at), before anything is placed. */
[[noreturn]] void end_run_on_old_set_failure(const std::string &name)
{
    end_run_on_failed_call(*last_failed_call(), name.c_str());
}

/* Whether the file at name, a regular file, starts with the split
 * signature.  A call that fails ends the run. */
PartLook starts_with_split_signature(const std::string &name)
{
    int fd = file_calls::open(name.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC, 0,
                              FileSide::ARCHIVE);
    if (fd < 0) {
        if (errno == ENOENT || errno == ENOTDIR) {
            return PartLook::ABSENT;
        }
        end_run_on_old_set_failure(name);
    }
    unsigned char start[zip::SPANNING_MARKER_SIZE];
    const ReadEnd end = file_calls::read_fully(fd, start, sizeof start, -1, FileSide::ARCHIVE);
    const FailedCall failure = end == ReadEnd::FAILED ? *last_failed_call() : FailedCall();
    file_calls::close(fd, FileSide::ARCHIVE);
    if (end == ReadEnd::FAILED) {
        end_run_on_failed_call(failure, name.c_str());
    }
    if (end == ReadEnd::SHORT || std::memcmp(start, zip::SPANNING_MARKER, sizeof start) != 0) {
        return PartLook::NOT_PART;
    }
    return PartLook::PART;
}

/* Looks at the numbered part name (not following links: a link is no
 * part); the first part must also start with the split signature.  A
 * look that fails ends the run.  *found, when given, is the part's
 * status. */
PartLook look_at_part(const std::string &name, bool first, struct stat *found = nullptr)
{
    struct stat status {};
    if (found == nullptr) {
        found = &status;
    }
    switch (file_calls::lstat(name.c_str(), found, FileSide::ARCHIVE)) {
    case Look::ABSENT:
        return PartLook::ABSENT;
    case Look::FAILED:
        end_run_on_old_set_failure(name);
    case Look::FOUND:
        break;
    }
    if (!S_ISREG(found->st_mode)) {
        return PartLook::NOT_PART;
    }
    return first ? starts_with_split_signature(name) : PartLook::PART;
}

/* The numbered files of out_path from number first on (1 for .z01), up
 * to the first that is not there, into old.stay: what stays beside an
 * old archive whose parts could not be counted.  A look that fails ends
 * the run. */
void list_uncounted_parts(const std::string &out_path, uint32_t first, OldParts &old)
{
    for (uint64_t number = first; number <= MAX_SPLIT_PARTS; number++) {
        std::string name = output_split_name(out_path, static_cast<unsigned long>(number - 1));
        struct stat status;
        Look look = file_calls::lstat(name.c_str(), &status, FileSide::ARCHIVE);
        if (look == Look::FAILED) {
            end_run_on_old_set_failure(name);
        }
        if (look == Look::ABSENT) {
            return;
        }
        old.stay.push_back(std::move(name));
    }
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
 *	The parts to remove (none when the old archive is one file, or when
 *	its claims do not agree with the files).
 *
 * Side effects:
 *	Looks at the parts (lstat; the first one's first bytes are read); a
 *	look or read that fails ends the run with its code and the part's
 *	name, before anything is placed.
 *
 *----------------------------------------------------------------------
 */
OldParts find_old_parts(const std::string &out_path, int64_t claimed, uint32_t new_parts,
                        bool counted)
{
    OldParts old;
    const uint32_t first_left = std::max<uint32_t>(new_parts, 1);
    if (!counted) {
        list_uncounted_parts(out_path, first_left, old);
        return old;
    }
    if (claimed <= 0) {
        return old;
    }
    const uint64_t count = std::min<uint64_t>(static_cast<uint64_t>(claimed), MAX_SPLIT_PARTS + 1);
    if (count <= first_left) {
        return old;
    }
    /* The first numbered part shows that the files are the set's. */
    struct stat first {};
    if (look_at_part(output_split_name(out_path, 0), true, &first) != PartLook::PART) {
        list_uncounted_parts(out_path, first_left, old);
        return old;
    }
    for (uint64_t number = first_left; number < count; number++) {
        std::string name = output_split_name(out_path, static_cast<unsigned long>(number - 1));
        struct stat status = first;
        const PartLook look = number == 1 ? PartLook::PART : look_at_part(name, false, &status);
        if (look == PartLook::NOT_PART) {
            /* Not the set the end record speaks of. */
            old.to_remove.clear();
            list_uncounted_parts(out_path, first_left, old);
            return old;
        }
        if (look == PartLook::ABSENT) {
            break;                   /* the set ends where a part is missing */
        }
        old.to_remove.push_back(OldPart{std::move(name), status.st_dev, status.st_ino});
    }
    return old;
}

/*
 *----------------------------------------------------------------------
 *
 * remove_old_parts --
 *
 *	Removes the old parts found, once the new archive has its name, each
 *	only while it is the file that was found.
 *
 * Side effects:
 *	A part that is another file now is named in the warning "not counted
 *	as a part of the old zip file, left as it is: "; one that cannot be
 *	looked at or removed in "old zip file left as: ".
 *
 *----------------------------------------------------------------------
 */
void remove_old_parts(const OldParts &old)
{
    for (const OldPart &part : old.to_remove) {
        const char *name = part.name.c_str();
        /* Only the file that was found goes: something that took its name
         * meanwhile is not the old set's. */
        struct stat status;
        switch (file_calls::lstat(name, &status, FileSide::OUTPUT)) {
        case Look::ABSENT:
            continue;
        case Look::FAILED:
            print_file_left(OLD_ZIP_LEFT_AS, name);
            continue;
        case Look::FOUND:
            break;
        }
        if (!S_ISREG(status.st_mode) || status.st_dev != part.device ||
            status.st_ino != part.inode) {
            print_file_left(OLD_PART_NOT_COUNTED, name);
            continue;
        }
        if (file_calls::unlink(name, FileSide::OUTPUT) != 0 && errno != ENOENT) {
            print_file_left(OLD_ZIP_LEFT_AS, name);
        }
    }
    for (const std::string &name : old.stay) {
        print_file_left(OLD_PART_NOT_COUNTED, name.c_str());
    }
}

} // namespace archiver
