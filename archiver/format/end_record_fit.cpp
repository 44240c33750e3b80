/*
 * end_record_fit.cpp --
 *
 *	The examination of an end record candidate: does the central
 *	directory it describes (or the Zip64 end record its locator leads
 *	to) end where the end records begin?  A few bytes are read here and
 *	there, as many times as the end of the file holds candidates, from
 *	the file with pread, leaving the reader's stream and its buffer as
 *	they are.
 */

#include "archiver/format/end_record_fit.h"

#include "archiver/io/archive_reads.h"
#include "archiver/io/name_links.h"
#include "archiver/os/failed_calls.h"
#include "archiver/syscalls/file_calls.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <vector>

namespace archiver {

namespace {

/* The longest comment an end record can count. */
constexpr int64_t LONGEST_COMMENT = 0xFFFF;

/* Reads length bytes at position of the archive open on fd into buffer:
 * false when they do not all lie inside the file of size bytes.  A read
 * that fails ends the run. */
bool read_at(int fd, int64_t size, int64_t position, void *buffer, std::size_t length)
{
    if (position < 0 || position > size || length > static_cast<uint64_t>(size - position)) {
        return false;
    }
    return archive_read_at(fd, buffer, length, static_cast<off_t>(position));
}

/* Whether an examination found the record to fit. */
bool fits(end_fit fit)
{
    return fit == end_fit::PLAIN || fit == end_fit::ZIP64;
}

/* Reads the fixed fields of the end record whose signature ends at
 * position into record (its first four bytes are left as they are). */
bool read_end_record(int fd, int64_t size, int64_t position,
                     unsigned char (&record)[zip::end::SIZE])
{
    return read_at(fd, size, position, record + 4, END_RECORD_REST);
}

/* Where the comment of the end record read into record, whose signature
 * ends at position, ends. */
int64_t comment_end(const unsigned char (&record)[zip::end::SIZE], int64_t position)
{
    return position + static_cast<int64_t>(END_RECORD_REST) +
           zip::get16(record + zip::end::COMMENT_LENGTH);
}

/* Whether signature stands at position of the file. */
bool signature_at(int fd, int64_t size, int64_t position, const unsigned char *signature)
{
    unsigned char bytes[4];
    return read_at(fd, size, position, bytes, sizeof bytes) &&
           std::memcmp(bytes, signature, 4) == 0;
}

/* Whether a fixed field of the end record agrees with the value of the
 * Zip64 end record: it is the marker, or the value's low bits (as old
 * writers count entries modulo 65,536). */
bool field_agrees(uint64_t field, uint64_t value, uint64_t marker)
{
    return field == marker || field == (value & marker);
}

/*
 * Whether a central directory of size bytes, which claims to start at
 * offset, ends where the records after it begin, at records_start in the
 * file.  The claims hold as they stand when offset + size is that
 * position.  Otherwise the archive stands elsewhere in the file than its
 * offsets say (data in front of it: -A and -F correct the offsets), and
 * the directory must be seen to start size bytes before records_start;
 * a directory of no size then proves nothing and is not taken.
 */
bool directory_ends_at(int fd, int64_t file_size, int64_t records_start, uint64_t offset,
                       uint64_t size)
{
    if (size > static_cast<uint64_t>(records_start)) {
        return false;
    }
    const int64_t start = records_start - static_cast<int64_t>(size);
    if (offset == static_cast<uint64_t>(start)) {
        return true;
    }
    return size != 0 && signature_at(fd, file_size, start, zip::CENTRAL_HEADER_SIG);
}

/*
 * Finds the Zip64 end record of the locator at locator: where the locator
 * says, or else (an archive behind other data) the first signature from
 * 80 bytes before the locator on, as the reading of the record does.
 * Returns its position, or -1 when neither is a Zip64 end record that
 * ends before the locator.
 */
int64_t find_zip64_end_record(int fd, int64_t file_size, int64_t locator, uint64_t claimed)
{
    const int64_t room = locator - zip::zip64_end::SIZE;
    if (room < 0) {
        return -1;
    }
    if (claimed <= static_cast<uint64_t>(room) &&
        signature_at(fd, file_size, static_cast<int64_t>(claimed), zip::ZIP64_END_RECORD_SIG)) {
        return static_cast<int64_t>(claimed);
    }
    /* The bytes from there up to the locator's signature, which ends the
     * search at the latest; a signature is "PK" and two bytes below 16. */
    const int64_t back = std::max<int64_t>(locator - ZIP64_END_SEARCH_BACK, 0);
    unsigned char bytes[ZIP64_END_SEARCH_BACK + 4];
    const std::size_t length = static_cast<std::size_t>(locator + 4 - back);
    if (!read_at(fd, file_size, back, bytes, length)) {
        return -1;
    }
    for (std::size_t i = 0; i + 4 <= length; i++) {
        if (bytes[i] == 'P' && bytes[i + 1] == 'K' && bytes[i + 2] < 16 && bytes[i + 3] < 16) {
            const int64_t position = back + static_cast<int64_t>(i);
            return std::memcmp(bytes + i, zip::ZIP64_END_RECORD_SIG, 4) == 0 && position <= room
                       ? position
                       : -1;
        }
    }
    return -1;
}

} // namespace

/*
 *----------------------------------------------------------------------
 *
 * examine_end_record --
 *
 *	Examines the end record whose signature ends at end_position of the
 *	file open on fd (file_size bytes long): a Zip64 locator just before
 *	it counts only when it leads to a Zip64 end record that agrees with
 *	the end record and whose directory ends where that record begins;
 *	else the end record's own directory must end where the end record
 *	begins.  A directory that starts in another part of a split archive
 *	cannot be measured here and is taken as it stands.
 *
 * Results:
 *	What fits (end_fit).
 *
 * Side effects:
 *	None: the file is read with positioned reads, so a stream open on
 *	it keeps its position and its buffer.
 *
 *----------------------------------------------------------------------
 */
end_fit examine_end_record(int fd, int64_t file_size, int64_t end_position)
{
    unsigned char record[zip::end::SIZE];
    if (!read_at(fd, file_size, end_position, record + 4, END_RECORD_REST)) {
        return end_fit::CUT_SHORT;
    }
    const int64_t end_start = end_position - 4;
    const uint16_t this_disk = zip::get16(record + zip::end::DISK_NUMBER);
    const uint16_t cd_disk = zip::get16(record + zip::end::CD_START_DISK);
    const uint16_t entries = zip::get16(record + zip::end::ENTRIES_TOTAL);
    const uint32_t cd_size = zip::get32(record + zip::end::CD_SIZE);
    const uint32_t cd_offset = zip::get32(record + zip::end::CD_OFFSET);

    const int64_t locator = end_start - zip::zip64_locator::SIZE;
    unsigned char loc[zip::zip64_locator::SIZE];
    if (locator >= 0 && read_at(fd, file_size, locator, loc, sizeof loc) &&
        std::memcmp(loc, zip::ZIP64_LOCATOR_SIG, 4) == 0) {
        const uint32_t record_disk = zip::get32(loc + zip::zip64_locator::END_RECORD_DISK);
        const uint64_t claimed = zip::get64(loc + zip::zip64_locator::END_RECORD_OFFSET);
        const uint32_t disks =
            std::max<uint32_t>(zip::get32(loc + zip::zip64_locator::TOTAL_DISKS), 1);
        const bool parts_agree =
            record_disk < disks && field_agrees(this_disk, disks - 1, zip::MARK16);
        if (parts_agree && record_disk != disks - 1) {
            return end_fit::ZIP64;   /* the record lies in another part */
        }
        const int64_t at =
            parts_agree ? find_zip64_end_record(fd, file_size, locator, claimed) : -1;
        unsigned char r64[zip::zip64_end::SIZE];
        if (at >= 0 && read_at(fd, file_size, at, r64, sizeof r64)) {
            const uint32_t cd_disk64 = zip::get32(r64 + zip::zip64_end::CD_START_DISK);
            const uint64_t entries64 = zip::get64(r64 + zip::zip64_end::ENTRIES_TOTAL);
            const uint64_t size64 = zip::get64(r64 + zip::zip64_end::CD_SIZE);
            const uint64_t offset64 = zip::get64(r64 + zip::zip64_end::CD_OFFSET);
            uint64_t claimed_end;
            const bool agrees = field_agrees(cd_disk, cd_disk64, zip::MARK16) &&
                                field_agrees(entries, entries64, zip::MARK16) &&
                                field_agrees(cd_size, size64, zip::MARK32) &&
                                field_agrees(cd_offset, offset64, zip::MARK32);
            if (agrees && cd_disk64 != record_disk) {
                return end_fit::ZIP64;   /* the directory starts in another part */
            }
            /* Moved behind other data, the record and its directory
             * moved alike. */
            if (agrees && !__builtin_add_overflow(offset64, size64, &claimed_end) &&
                (static_cast<uint64_t>(at) == claimed || claimed_end == claimed) &&
                directory_ends_at(fd, file_size, at, offset64, size64)) {
                return end_fit::ZIP64;
            }
        }
    }
    if (cd_disk != this_disk) {
        /* The directory starts in an earlier part and cannot be measured
         * here: the record must at least be one that a split archive can
         * end with, its comment inside the file. */
        const uint16_t on_this_disk = zip::get16(record + zip::end::ENTRIES_THIS_DISK);
        const uint64_t comment = zip::get16(record + zip::end::COMMENT_LENGTH);
        const uint64_t room = static_cast<uint64_t>(file_size - end_position) - END_RECORD_REST;
        const bool plausible = cd_disk < this_disk && this_disk != zip::MARK16 &&
                               on_this_disk <= entries && comment <= room;
        return plausible ? end_fit::PLAIN : end_fit::NO_FIT;
    }
    return directory_ends_at(fd, file_size, end_start, cd_offset, cd_size) ? end_fit::PLAIN
                                                                      : end_fit::NO_FIT;
}

/*
 *----------------------------------------------------------------------
 *
 * choose_end_record --
 *
 *	Chooses the end record of the file open on fd (file_size bytes
 *	long) among the signatures found at its end (positions just after
 *	each signature, in file order).  The last record that fits (see
 *	examine_end_record) is the first choice; an empty archive behind
 *	other data is taken only when its record is the only one there.  A
 *	record that comes before the choice, fits, and whose comment begins
 *	at or before the choice's signature and runs exactly to the end of
 *	the file holds the choice in its comment (an archive kept in an
 *	archive's comment), and is taken instead.  The comment is then the
 *	one of the last record after the choice that repeats its directory
 *	(disks, counts, size and offset) and whose comment lies inside the
 *	file: a copy of the end record kept in the comment is the end
 *	record, and its comment the archive's.
 *
 * Results:
 *	The choice; end_position -1 when no record fits, with
 *	last_cut_short telling whether the last one is cut short.
 *
 * Side effects:
 *	None (positioned reads).
 *
 *----------------------------------------------------------------------
 */
end_choice choose_end_record(int fd, int64_t file_size, const std::vector<int64_t> &found)
{
    end_choice choice;
    std::size_t chosen = found.size();
    for (std::size_t i = found.size(); i-- > 0;) {
        end_fit fit = examine_end_record(fd, file_size, found[i]);
        if (i + 1 == found.size()) {
            choice.last_cut_short = fit == end_fit::CUT_SHORT;
        }
        if (fits(fit)) {
            chosen = i;
            choice.fit = fit;
            break;
        }
    }
    if (chosen == found.size()) {
        /* An empty archive behind other data fits no directory.  It is
         * taken only as the one end record there is: the last record of
         * a damaged archive's comment would otherwise make the archive
         * empty. */
        if (found.size() == 1 && empty_archive_ends_file(fd, file_size, found.front())) {
            choice.end_position = choice.comment_position = found.front();
            choice.fit = end_fit::PLAIN;
        }
        return choice;
    }

    /* Only a record less than a longest comment before the end of the
     * file can hold the choice in its comment. */
    const int64_t reach = file_size - static_cast<int64_t>(END_RECORD_REST) - LONGEST_COMMENT;
    unsigned char record[zip::end::SIZE];
    for (std::size_t j = chosen; j-- > 0 && found[j] >= reach;) {
        if (read_end_record(fd, file_size, found[j], record) &&
            found[chosen] - 4 >= found[j] + static_cast<int64_t>(END_RECORD_REST) &&
            comment_end(record, found[j]) == file_size) {
            end_fit fit = examine_end_record(fd, file_size, found[j]);
            if (fits(fit)) {
                chosen = j;
                choice.fit = fit;
            }
        }
    }
    choice.end_position = choice.comment_position = found[chosen];

    unsigned char directory[zip::end::SIZE];
    if (!read_end_record(fd, file_size, found[chosen], directory)) {
        return choice;
    }
    for (std::size_t k = found.size(); k-- > chosen + 1;) {
        if (read_end_record(fd, file_size, found[k], record) &&
            std::memcmp(record + zip::end::DISK_NUMBER, directory + zip::end::DISK_NUMBER,
                        zip::end::COMMENT_LENGTH - zip::end::DISK_NUMBER) == 0 &&
            comment_end(record, found[k]) <= file_size) {
            choice.comment_position = found[k];
            break;
        }
    }
    return choice;
}

/*
 *----------------------------------------------------------------------
 *
 * empty_archive_ends_file --
 *
 *	Tells whether the end record whose signature ends at end_position
 *	is that of an archive without entries whose comment ends the file.
 *	Such an archive behind other data (a stub, a runner with an empty
 *	archive) has no directory whose place would show where it begins,
 *	so examine_end_record does not take it; the reader falls back on
 *	it when it is the only end record at the end of the file (else it
 *	may be the last bytes of a damaged archive's comment).  Its offset
 *	says nothing that a run relies on.
 *
 * Results:
 *	True when the record counts no entry and no directory bytes, names
 *	part 0 only, and its comment ends exactly at file_size.
 *
 * Side effects:
 *	None (positioned reads).
 *
 *----------------------------------------------------------------------
 */
bool empty_archive_ends_file(int fd, int64_t file_size, int64_t end_position)
{
    unsigned char record[zip::end::SIZE];
    if (!read_at(fd, file_size, end_position, record + 4, END_RECORD_REST)) {
        return false;
    }
    const uint64_t comment = zip::get16(record + zip::end::COMMENT_LENGTH);
    return zip::get16(record + zip::end::DISK_NUMBER) == 0 &&
           zip::get16(record + zip::end::CD_START_DISK) == 0 &&
           zip::get16(record + zip::end::ENTRIES_THIS_DISK) == 0 &&
           zip::get16(record + zip::end::ENTRIES_TOTAL) == 0 &&
           zip::get32(record + zip::end::CD_SIZE) == 0 &&
           static_cast<uint64_t>(file_size - end_position) == END_RECORD_REST + comment;
}

} // namespace archiver

namespace archiver {

/*
 *----------------------------------------------------------------------
 *
 * archive_part_count --
 *
 *	How many parts the archive at path says it has: its end record's
 *	disk number plus one, or the Zip64 locator's count of disks when
 *	the Zip64 end records are the ones that fit.  The end record is
 *	chosen with the reader's rules (choose_end_record) among the
 *	signatures in the last 65,557 bytes of the file, an end record and
 *	the longest comment it can count, where the end record of any
 *	archive lies.  A count is taken only when the disk numbers agree
 *	with it: the directory starts on a part at or before the last, the
 *	part holds no more entries than the archive, a Zip64 locator names
 *	a part of the set and the end record's disk agrees with its count.
 *	Only a regular file is opened (a FIFO or a device is no archive,
 *	and opening one may wait or act).
 *
 * Results:
 *	The count, 1 for an archive whose claims do not agree; 0 when there
 *	is no file, it is not a regular file, or it holds no end record that
 *	fits.
 *
 * Side effects:
 *	A call on the file that fails (a look, its open, a read of its
 *	bytes) ends the run with its code and the file's name: what could
 *	not be read may be the very end record.
 *
 *----------------------------------------------------------------------
 */
int64_t archive_part_count(const char *path, bool *counted)
{
    bool counted_here = true;
    if (counted == nullptr) {
        counted = &counted_here;
    }
    *counted = true;
    struct stat status;
    Look look = file_calls::stat(path, &status, FileSide::ARCHIVE);
    if (look == Look::FAILED) {
        end_run_on_failed_call(*last_failed_call(), path,
                               look_failure_code(path, *last_failed_call()));
    }
    if (look == Look::ABSENT || !S_ISREG(status.st_mode)) {
        return 0;
    }
    int fd = file_calls::open(path, O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC, 0,
                              FileSide::ARCHIVE);
    if (fd < 0) {
        if (errno == ENOENT || errno == ENOTDIR) {
            return 0;
        }
        end_run_on_failed_call(*last_failed_call(), path,
                               look_failure_code(path, *last_failed_call()));
    }
    /* Closed however this ends, the run's end included; a close that
     * fails loses nothing that was read. */
    struct Closer {
        int fd;
        ~Closer() { file_calls::close(fd, FileSide::ARCHIVE); }
    } closer{fd};
    if (!file_calls::fstat(fd, &status, FileSide::ARCHIVE)) {
        end_run_on_archive_failure();
    }
    if (!S_ISREG(status.st_mode)) {
        return 0;   /* replaced meanwhile by something that is no archive */
    }
    const int64_t size = status.st_size;
    const int64_t span = std::min<int64_t>(size, zip::end::SIZE + LONGEST_COMMENT);
    std::vector<unsigned char> tail(static_cast<std::size_t>(span));
    if (!archive_read_at(fd, tail.data(), tail.size(), static_cast<off_t>(size - span))) {
        /* The file said how long it is: a read that comes short is the
         * file's failure. */
        note_failed_call("pread", EIO, FileSide::ARCHIVE, CallKind::READ, path);
        end_run_on_archive_failure();
    }
    std::vector<int64_t> found;
    for (std::size_t k = 0; k + 4 <= tail.size(); k++) {
        if (std::memcmp(tail.data() + k, zip::END_RECORD_SIG, 4) == 0) {
            found.push_back(size - span + static_cast<int64_t>(k) + 4);
        }
    }
    const end_choice choice = choose_end_record(fd, size, found);
    unsigned char record[zip::end::SIZE];
    const bool have_record =
        choice.end_position >= 0 && read_end_record(fd, size, choice.end_position, record);
    if (!have_record) {
        *counted = false;
        return 0;
    }
    const uint16_t this_disk = zip::get16(record + zip::end::DISK_NUMBER);
    const uint16_t cd_disk = zip::get16(record + zip::end::CD_START_DISK);
    const uint16_t on_this_disk = zip::get16(record + zip::end::ENTRIES_THIS_DISK);
    const uint16_t entries = zip::get16(record + zip::end::ENTRIES_TOTAL);
    unsigned char locator[zip::zip64_locator::SIZE];
    const bool have_locator =
        choice.fit == end_fit::ZIP64 &&
        read_at(fd, size, choice.end_position - 4 - zip::zip64_locator::SIZE, locator,
                sizeof locator);
    if (have_locator) {
        const uint32_t disks = zip::get32(locator + zip::zip64_locator::TOTAL_DISKS);
        const uint32_t record_disk = zip::get32(locator + zip::zip64_locator::END_RECORD_DISK);
        const bool agrees = disks >= 1 && record_disk < disks &&
                            (this_disk == zip::MARK16 || this_disk == ((disks - 1) & 0xFFFF));
        *counted = agrees;
        return agrees ? disks : 1;
    }
    const bool agrees = this_disk != zip::MARK16 && cd_disk <= this_disk &&
                        (on_this_disk <= entries || entries == zip::MARK16);
    *counted = agrees;
    return agrees ? static_cast<int64_t>(this_disk) + 1 : 1;
}

} // namespace archiver
