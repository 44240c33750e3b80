/*
 * salvage.cpp --
 *
 *	The salvage of a damaged archive (-FF).  The archive's directory is
 *	not trusted: every part of the input is read from its first byte to
 *	its last for "PK" signatures.  Each local header found starts an
 *	entry, which the entry copy copies into the output at once; each
 *	central header found is matched by name and time to an entry already
 *	copied, which takes what only the central header holds, and that
 *	entry's local header in the output is written again.  The end
 *	record, when one is found, tells how many parts to expect and gives
 *	the archive comment.  The copy of an entry found by its local header
 *	is here too (salvage_entry, which zipcopy calls under -FF): that
 *	header is all there is to know of the entry.
 *
 *	Whatever a header claims, nothing is read past the end of the input:
 *	an entry the input cannot hold is dropped, the output is set back to
 *	where it began and the scan goes on just behind its signature, so
 *	the entries after a damaged one are still found.
 */

#include "archiver/format/salvage.h"

#include "archiver/base/answer_line.h"
#include "archiver/base/messages.h"
#include "archiver/base/progress.h"
#include "archiver/base/run_state.h"
#include "archiver/base/ziperrors.h"
#include "archiver/files/charsets.h"
#include "archiver/io/input_splits.h"
#include "archiver/io/output_calls.h"
#include "archiver/io/archive_reads.h"
#include "archiver/base/entries.h"
#include "archiver/format/entry_copy.h"
#include "archiver/format/header_writers.h"
#include "archiver/format/record_readers.h"
#include "archiver/format/extra_fields.h"
#include "archiver/base/zip_records.h"
#include "archiver/syscalls/file_calls.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>
#include <optional>
#include <string>
#include <unordered_map>

namespace archiver {

namespace {

/* total_disks while the number of parts is still open, and after the
 * user said the archive is split. */
constexpr unsigned long DISKS_UNKNOWN = 1000000;
constexpr unsigned long DISKS_SPLIT = 100000;

/* How far before the input's end the end record is looked for. */
constexpr off_t END_SEARCH = 262144;

/* The end record's fields after its signature. */
constexpr std::size_t END_FIELDS = zip::end::SIZE - 4;

/* The central header's fields after its signature. */
constexpr std::size_t CENTRAL_FIELDS = zip::central::SIZE - 4;

/* The longest answer to the single-disk question. */
constexpr std::size_t ANSWER_MAX = 99;

/* The state of one salvage. */
struct salvage_scan {
    unsigned long disk = 0;        /* the part being scanned */
    bool after_central = false;    /* a central header was the last header handled */
    bool input_ended = false;      /* the last copy met the end of the input (2) */
    /* The length of each copied entry's local header as first written. */
    std::unordered_map<const archive_entry *, uint64_t> header_lengths;
};

/* Closes and forgets the input part. */
void close_input()
{
    archive_io.in_file.reset();
}

/* Positions the input part; a seek that fails ends the run, and so does
 * one of a part that cannot be positioned: the salvage passes over
 * damage, never over bytes it could not reach. */
void seek_input(FILE *in, off_t position)
{
    if (!archive_seek(in, position, SEEK_SET)) {
        end_run_on_archive_failure();
    }
}

/* The offset of the signature just found, in unsigned decimal. */
const char *signature_offset()
{
    return format_u64(split_in.current_in_offset - 4, "", "u");
}

/* The display form of a name read from the archive. */
std::string display_of(const std::string &name)
{
    std::optional<std::string> shown = local_to_display_string(name.c_str());
    return shown ? std::move(*shown) : name;
}

/* true when name ends in a dot, a z and digits: the name of a numbered
 * part of a split archive, not of the archive. */
bool names_a_part(const std::string &name)
{
    std::size_t digits = 0;
    std::size_t at = name.size();
    while (at > 0 && std::isdigit(static_cast<unsigned char>(name[at - 1]))) {
        at--;
        digits++;
    }
    return digits >= 2 && at >= 2 && (name[at - 1] == 'z' || name[at - 1] == 'Z') &&
           name[at - 2] == '.';
}

/* Asks on standard output whether the archive is a single file. */
void ask_single_disk()
{
    flush_before_question();
    std::fputs("Is this a single-disk archive?  (y/n): ", stdout);
    std::fflush(stdout);
    std::string answer;
    if (read_answer_line(stdin, ANSWER_MAX, answer) == AnswerEnd::FAILED) {
        end_run_on_read_failure(READING_ANSWERS);
    }
    if (!answer.empty() && (answer[0] == 'y' || answer[0] == 'Y')) {
        print_info_line("  Assuming single-disk archive", "");
        split_in.total_disks = 1;
    } else {
        split_in.total_disks = DISKS_SPLIT;
    }
}

/*
 * Looks for the end record in the last 256 KiB of the open input and
 * takes from it the number of parts and the archive comment.  A call on
 * the input that fails ends the run (11).
 */
void read_end_record()
{
    FILE *in = archive_io.in_file.get();
    const int64_t size = archive_size(fileno(in));
    seek_input(in, size > END_SEARCH ? size - END_SEARCH : 0);
    bool found = false;
    off_t after_signature = 0;
    while (scan_to_next_signature(in)) {
        if (signature_equals(zip::END_RECORD_SIG)) {
            found = true;
            after_signature = archive_tell(in);
        }
    }
    if (!found) {
        print_warning("Missing end (EOCDR) signature - either this archive\n"
                      "                     is not readable or the end is damaged",
                      "");
        return;
    }
    std::clearerr(in);
    seek_input(in, after_signature);
    unsigned char fields[END_FIELDS];
    std::size_t got = archive_read(in, fields, sizeof fields);
    if (got < sizeof fields) {
        errbuf_printf("End record (EOCDR) only %s bytes - assume truncated",
                      format_u64(got, "", "u"));
        print_warning(errbuf, "");
        return;
    }
    const unsigned long disk = zip::get16(fields + (zip::end::DISK_NUMBER - 4));
    const unsigned long cd_disk = zip::get16(fields + (zip::end::CD_START_DISK - 4));
    const std::size_t comment_length = zip::get16(fields + (zip::end::COMMENT_LENGTH - 4));
    if (disk + 1 != 65536 && cd_disk > disk + 1) {
        /* Numbers no archive can have: as good as no end record. */
        print_warning("End record (EOCDR) has bad disk numbers - ignoring EOCDR", "");
        return;
    }
    split_in.current_in_disk = disk;
    split_in.total_disks = disk + 1;
    if (comment_length > 0) {
        std::string comment(comment_length, '\0');
        if (read_archive_exactly(in, comment.data(), comment_length)) {
            archive_io.zcomment = std::move(comment);
        } else {
            archive_io.zcomment.clear();
            print_warning("zipfile comment truncated - ignoring", "");
        }
    }
    if (split_in.total_disks == 1) {
        print_info_line(" Found end record (EOCDR) - says expect single disk archive", "");
    } else {
        errbuf_printf(" Found end record (EOCDR) - says expect %lu splits", split_in.total_disks);
        print_info_line(errbuf, "");
    }
    if (!archive_io.zcomment.empty()) {
        print_info_line("  Found archive comment", "");
    }
}

/*
 * Puts the input back just behind the signature of the entry whose copy
 * failed, in the part where it stands, so that the scan finds what lies
 * inside the bytes the copy had taken.  Returns 0, or 11 when the part
 * does not open again; a seek that fails ends the run (11).
 */
int set_input_back(unsigned long disk, uint64_t offset)
{
    if (split_in.current_in_disk != disk || !archive_io.in_file) {
        std::string name = input_split_name(archive_io.in_path, disk);
        if (!open_input_part(name)) {
            print_warning("could not open input archive: ", name.c_str());
            return ziperr::READ;
        }
        split_in.current_in_disk = disk;
    }
    std::clearerr(archive_io.in_file.get());
    seek_input(archive_io.in_file.get(), static_cast<off_t>(offset));
    return 0;
}

/* A local header: the entry is copied and joins zfiles.  Returns 0 or a
 * code that ends the salvage. */
int salvage_local_header(salvage_scan &scan)
{
    const unsigned long disk = scan.disk;
    const uint64_t after_signature = split_in.current_in_offset;
    const std::string offset = signature_offset();
    if (settings.verbose) {
        errbuf_printf(" Local (%2lu %6s):", disk + 1, offset.c_str());
        print_info_text(errbuf, 0);
    }
    archive_entry entry;
    int result = zipcopy(entry);
    if (scan.after_central) {
        errbuf_printf("Entry after central directory found (%2lu %6s)...", disk + 1,
                      offset.c_str());
        print_info_text(errbuf, 1);
    }
    if (result == ziperr::EOF_) {
        scan.input_ended = true;
        return 0;
    }
    scan.after_central = false;
    /* A damaged entry is passed over; one that memory ran out for is not
     * damaged, and the archive would come out without it. */
    if (result == ziperr::MEM) {
        return result;
    }
    if (result != 0) {
        return set_input_back(disk, after_signature);
    }
    progress.files_total++;
    progress.bytes_total += entry.compressed_size;
    const uint64_t header_length = archive_io.copied_header_length;
    lists.zfiles.push_back(std::move(entry));
    scan.header_lengths[&lists.zfiles.back()] = header_length;
    /* The copy may have gone on into the next part. */
    scan.disk = split_in.current_in_disk;
    return 0;
}

/* The index of the entries copied so far, by match_name. */
int index_copied_entries()
{
    lists.zsort.clear();
    if (lists.zfiles.empty()) {
        return 0;
    }
    if (static_cast<uint64_t>(lists.zfiles.size()) * 4 > UINT32_MAX) {
        return ziperr::MEM;
    }
    try {
        lists.zsort.reserve(lists.zfiles.size());
        for (archive_entry &entry : lists.zfiles) {
            lists.zsort.push_back(&entry);
        }
    } catch (const std::bad_alloc &) {
        return ziperr::MEM;
    }
    std::stable_sort(lists.zsort.begin(), lists.zsort.end(),
                     [](const archive_entry *a, const archive_entry *b) {
                         return compare_match_names(a, b) < 0;
                     });
    return 0;
}

/*
 * The local header of entry as a rewrite with its final values would
 * write it, made on a copy of the entry in memory.  Returns false when it
 * cannot be made.
 */
bool rewritten_header(const archive_entry &entry, archive_entry &copy, std::string &bytes)
{
    char *buffer = nullptr;
    std::size_t length = 0;
    FILE *memory = open_memstream(&buffer, &length);
    if (memory == nullptr) {
        return false;
    }
    /* The stream's close leaves its buffer here, also when the header
     * writer ends the run or the copy runs out of memory. */
    struct buffer_release {
        char *&buffer;
        ~buffer_release() { std::free(buffer); }
    } release{buffer};
    /* The header writer writes a rewrite to `y`: here, to memory. */
    struct output_swap {
        FILE *real;
        bool swapped = true;
        explicit output_swap(FILE *memory) : real(archive_io.y.release())
        {
            archive_io.y.reset(memory);
        }
        /* Puts the real output back and closes the memory stream: false
         * when the stream could not keep all its bytes. */
        bool restore()
        {
            swapped = false;
            FILE *memory = archive_io.y.release();
            archive_io.y.reset(real);
            return memory == nullptr || std::fclose(memory) == 0;
        }
        ~output_swap()
        {
            if (swapped) {
                restore();
            }
        }
    };
    int code;
    {
        output_swap swap(memory);
        copy = entry;
        code = putlocal(copy, 1);
        /* A memory stream fails only for want of memory. */
        if (!swap.restore()) {
            fatal_error(ziperr::MEM, "rewriting local header");
        }
        if (code == 0) {
            bytes.assign(buffer, length);
        }
    }
    return code == 0;
}

/*
 * Writes the local header of entry in the output again, with what the
 * central header added.  Returns 0, or 14 when the output cannot be
 * positioned.  A header that cannot be rewritten in its own length is
 * left as it was, with a warning.
 */
int rewrite_local_header(salvage_scan &scan, archive_entry &entry)
{
    auto known = scan.header_lengths.find(&entry);
    const uint64_t first_length = known == scan.header_lengths.end() ? 0 : known->second;
    /* The rewrite's Zip64 field is the one this entry's own header has. */
    const bool has_zip64 =
        find_extra_field(zip::extra::ZIP64_ID, entry.local_extra.data(), entry.local_extra.size()) !=
        nullptr;
    archive_io.zip64_entry = has_zip64;
    const bool needs_zip64 = local_needs_zip64(entry);
    if (entry.disk_start != split_out.current_disk || (needs_zip64 && !has_zip64) ||
        (needs_zip64 && settings.force_zip64 == 0)) {
        print_warning("Error rewriting local header", "");
        return 0;
    }
    archive_entry rewritten;
    std::string bytes;
    if (!rewritten_header(entry, rewritten, bytes)) {
        print_warning("Error rewriting local header", "");
        return 0;
    }
    if (bytes.size() != first_length) {
        print_warning("local header would change its length - not rewritten: ",
                      entry.display_name.c_str());
        return 0;
    }

    FILE *y = archive_io.y.get();
    off_t position = output_flush(y) ? output_tell(y) : -1;
    if (position < 0 ||
        !output_seek(y, static_cast<off_t>(entry.local_header_offset), SEEK_SET)) {
        const char *text = std::strerror(errno);
        close_input();
        print_warning("writing archive seek: ", text);
        return ziperr::WRITE;
    }
    if (output_write(y, bytes.data(), bytes.size()) != bytes.size()) {
        end_run_if_output_failed("write error on zip file");
        print_warning("Error rewriting local header", "");
    } else {
        entry = std::move(rewritten);
    }
    if (!output_seek(y, position, SEEK_SET)) {
        const char *text = std::strerror(errno);
        close_input();
        print_warning("write archive seek: ", text);
        return ziperr::WRITE;
    }
    if (output_tell(y) != position) {
        const char *text = std::strerror(errno);
        close_input();
        print_warning("seek after local: ", text);
        return ziperr::WRITE;
    }
    return 0;
}

/* A central header: merged into the entry copied under its name.
 * Returns 0 or a code that ends the salvage. */
int salvage_central_header(salvage_scan &scan)
{
    if (!scan.after_central) {
        print_info_line("Central Directory found...", "");
        if (index_copied_entries() != 0) {
            return ziperr::MEM;
        }
    }
    scan.after_central = true;
    if (settings.verbose) {
        errbuf_printf(" Cen   (%2lu %6s): ", scan.disk + 1, signature_offset());
        print_info_text(errbuf, 0);
    }
    FILE *in = archive_io.in_file.get();
    unsigned char fields[CENTRAL_FIELDS];
    if (!read_archive_exactly(in, fields, sizeof fields)) {
        print_warning("reading central directory: ", "unexpected end of archive");
        print_warning("bad archive - error reading central directory", "");
        print_warning("skipping this entry...", "");
        return 0;
    }
    auto field16 = [&](int offset) { return zip::get16(fields + (offset - 4)); };
    auto field32 = [&](int offset) { return zip::get32(fields + (offset - 4)); };
    const std::size_t name_length = field16(zip::central::NAME_LENGTH);
    const std::size_t extra_length = field16(zip::central::EXTRA_LENGTH);
    const std::size_t comment_length = field16(zip::central::COMMENT_LENGTH);
    if (name_length == 0) {
        print_warning("zero-length name for entry #",
                      format_u64(lists.zfiles.size() + 1, "", "u"));
        print_warning("skipping this entry...", "");
        return 0;
    }
    std::string name(name_length, '\0');
    byte_block extra(extra_length);
    byte_block comment(comment_length);
    if (!read_archive_exactly(in, name.data(), name_length) ||
        !read_archive_exactly(in, extra.data(), extra_length) ||
        !read_archive_exactly(in, comment.data(), comment_length)) {
        print_warning("error reading entry:  ", "unexpected end of archive");
        print_warning("skipping this entry...", "");
        return 0;
    }
    name.resize(std::strlen(name.c_str()));

    archive_entry *entry = find_entry_by_name(name.c_str());
    const uint32_t dos_time = field32(zip::central::TIME);
    if (entry == nullptr || entry->dos_time != dos_time) {
        errbuf_printf("no local entry: %s", display_of(name).c_str());
        print_info_text(errbuf, 1);
        return 0;
    }
    if (settings.verbose) {
        errbuf_printf("updating: %s", entry->display_name.c_str());
        print_info_text(errbuf, 0);
    }
    const uint32_t crc = field32(zip::central::CRC32);
    if (entry->crc32 != crc) {
        errbuf_printf("local (%lu) and cen (%lu) crc mismatch",
                      static_cast<unsigned long>(entry->crc32), static_cast<unsigned long>(crc));
        print_warning(errbuf, "");
    }
    entry->version_made_by = field16(zip::central::VERSION_MADE_BY);
    entry->central_extra = std::move(extra);
    entry->entry_comment = std::move(comment);
    entry->internal_attributes = field16(zip::central::INTERNAL_ATTRIBUTES);
    entry->external_attributes = field32(zip::central::EXTERNAL_ATTRIBUTES);
    entry->dos_flag = (entry->version_made_by >> 8) == 0;
    if (settings.unicode_mismatch != UNICODE_PATHS_NOT_READ && entry->utf8_name.empty()) {
        if (entry->flags & zip::FLAG_UTF8) {
            try {
                entry->utf8_name = entry->stored_name;
            } catch (const std::bad_alloc &) {
                fatal_error(ziperr::MEM, "reading archive");
            }
        } else {
            read_central_unicode_path(*entry);
        }
    }
    if (settings.verbose) {
        warn_unusual_entry_fields(*entry);
    }
    int code = rewrite_local_header(scan, *entry);
    if (code != 0) {
        return code;
    }
    if (settings.verbose) {
        print_info_text("", 1);
    }
    return 0;
}

/* An unexpected signature is reported and passed over. */
void report_signature(unsigned long disk)
{
    const unsigned char *sig = last_signature_bytes();
    errbuf_printf("unexpected signature %02x %02x %02x %02x on disk %lu at %s\n", sig[0], sig[1],
                  sig[2], sig[3], disk, signature_offset());
    print_warning(errbuf, "");
    print_warning("skipping this signature...", "");
}

/* Scans the open part for signatures.  Returns 0 or a code that ends the
 * salvage; a read that fails ends the run (11), so the scan stops at the
 * end of the part alone. */
int scan_part(salvage_scan &scan)
{
    for (;;) {
        FILE *in = archive_io.in_file.get();
        if (in == nullptr) {
            break;
        }
        std::clearerr(in);
        if (!scan_to_next_signature(in)) {
            break;
        }
        off_t position = archive_tell(archive_io.in_file.get());
        if (position < 0) {
            end_run_on_archive_failure();
        }
        split_in.current_in_offset = static_cast<uint64_t>(position);
        int code = 0;
        if (signature_equals(zip::END_RECORD_SIG)) {
            errbuf_printf("EOCDR found (%2lu %6s)...", scan.disk + 1, signature_offset());
            print_info_text(errbuf, 1);
        } else if (signature_equals(zip::ZIP64_END_RECORD_SIG)) {
            errbuf_printf("Zip64 EOCDR found (%2lu %6s)...", scan.disk + 1, signature_offset());
            print_info_text(errbuf, 1);
        } else if (signature_equals(zip::ZIP64_LOCATOR_SIG)) {
            errbuf_printf("Zip64 EOCDL found (%2lu %6s)...", scan.disk + 1, signature_offset());
            print_info_text(errbuf, 1);
        } else if (signature_equals(zip::LOCAL_HEADER_SIG)) {
            code = salvage_local_header(scan);
            if (scan.input_ended) {
                return 0;
            }
        } else if (signature_equals(zip::CENTRAL_HEADER_SIG)) {
            code = salvage_central_header(scan);
        } else if (signature_equals(zip::SPANNING_MARKER) && lists.zfiles.empty()) {
            print_info_line(split_in.total_disks == 1
                                ? "  Found spanning marker, but did not expect split "
                                  "(multi-disk) archive..."
                                : "  Found spanning marker - expected as this is split "
                                  "(multi-disk) archive...",
                            "");
        } else {
            report_signature(scan.disk);
        }
        if (code != 0) {
            return code;
        }
    }
    return 0;
}

/*
 * Sets the output back to where the entry being salvaged began: its
 * bytes are cut off, so that the next entry is written over them and no
 * stale byte outlives the run.  When the entry's data has already
 * crossed into a later part of a split output the bytes stay where they
 * are, unreferenced, and only the count is corrected.
 */
void set_output_back(uint64_t tempzn_start, uint64_t header_length)
{
    SplitOutputState &s = split_out;
    split_in.skip_this_disk = 0;
    if (s.current_local_disk != s.current_disk || s.current_local_file) {
        archive_io.tempzn = tempzn_start + header_length + s.bytes_this_entry;
        return;
    }
    FILE *y = archive_io.y.get();
    if (!output_flush(y) ||
        !output_seek(y, static_cast<off_t>(s.current_local_offset), SEEK_SET)) {
        fatal_error(ziperr::WRITE, "seek failed on output file");
    }
    /* Only a regular file can be cut; what else could be set back has
     * nothing behind the position. */
    if (output_is_regular_file(y) && !output_cut(y, static_cast<off_t>(s.current_local_offset))) {
        fatal_error(ziperr::WRITE, "write error on zip file");
    }
    s.bytes_this_split = s.current_local_offset;
    s.bytes_this_entry = 0;
    archive_io.tempzn = tempzn_start;
}

} // namespace

/*
 *----------------------------------------------------------------------
 *
 * salvage_scan_archive --
 *
 *	Salvages what can be read of the input archive into the output.
 *
 * Results:
 *	0 when the scan ended; 2 the user ended reading at a missing part;
 *	3 the archive name names a part; 4 no memory; 9 the user quit at a
 *	missing part; 11 a part that the scan had read is no longer there;
 *	14 the output could not be positioned.
 *
 * Side effects:
 *	Reads every part of the input; writes the entries found to the
 *	output; fills zfiles, zsort, the archive comment, the progress
 *	totals and the input-part state; may ask on standard output whether
 *	the archive is a single file; warnings and information lines.  An
 *	archive that exists but cannot be opened ends the run (18), and so
 *	does a call on the input that fails (11, with the name of the part):
 *	neither is an archive's end.
 *
 *----------------------------------------------------------------------
 */
int salvage_scan_archive()
{
    SplitInputState &in = split_in;
    const std::string &in_path = archive_io.in_path;
    in.total_disks = DISKS_UNKNOWN;

    if (names_a_part(in_path)) {
        print_warning("if archive to fix is split archive, need to provide\n"
                      "      path of the last split with .zip extension,\n"
                      "      even if it doesn't exist (zip will ask for splits)",
                      "");
        return ziperr::FORM;
    }

    if (!open_input_part(in_path)) {
        /* An archive that exists and cannot be read is no missing last
         * part of a split archive. */
        if (archive_io.zipfile_exists) {
            fatal_error(ziperr::OPEN, archive_io.zipfile.c_str());
        }
        print_warning("could not open input archive: ", in_path.c_str());
    } else {
        read_end_record();
        if (!streams.noisy) {
            in.total_disks = 1;
        } else if (in.total_disks == DISKS_UNKNOWN) {
            ask_single_disk();
        }
        close_input();
    }
    print_info_line("Scanning for entries...", "");
    in.current_in_disk = 0;

    salvage_scan scan;
    while (scan.disk < in.total_disks) {
        in.current_in_disk = scan.disk;
        std::string name = input_split_name(in_path, scan.disk);
        bool skipped = false;
        while (!open_input_part(name)) {
            int answer = prompt_split_read_path(scan.disk);
            int ended = answer_ends_reading(answer, name);
            if (ended != 0) {
                return ended;
            }
            if (answer == split_answer::SKIP) {
                print_info_text("", 1);
                errbuf_printf("skipping disk %lu ...\n", scan.disk);
                print_warning(errbuf, "");
                in.skip_this_disk = 0;
                skipped = true;
                break;
            }
            name = input_split_name(in_path, scan.disk);
        }
        if (skipped) {
            scan.disk++;
            continue;
        }
        int code = scan_part(scan);
        close_input();
        if (code != 0) {
            return code;
        }
        if (scan.input_ended) {
            return 0;
        }
        scan.disk++;
    }
    return 0;
}

/*
 *----------------------------------------------------------------------
 *
 * salvage_entry --
 *
 *	The salvage copy of one entry (zipcopy under -FF): the input stands
 *	just after a local header signature, and that header is all there is
 *	to know of the entry.  The header is written anew, the data copied up
 *	to the size it gives or, for an entry with a data descriptor, up to
 *	the descriptor that ends it.
 *
 * Results:
 *	0, or a code of ziperrors as zipcopy's.
 *
 * Side effects:
 *	Fills entry from the header (and the descriptor); " copying: NAME "
 *	and its size on the message line; warnings.  A failed copy sets the
 *	output back to where the entry began.
 *
 *----------------------------------------------------------------------
 */
int salvage_entry(archive_entry &entry)
{
    std::unique_ptr<archive_entry> record;
    uint64_t csize_field = 0;
    uint64_t usize_field = 0;
    int code = read_local_record(record, &csize_field, &usize_field);
    if (code != 0) {
        return code;
    }
    record->compressed_size = csize_field;
    record->uncompressed_size = usize_field;
    /* The name's flag bit must survive the header writer's name choice:
     * a UTF-8 name stays one. */
    record->flags = record->local_flags;
    const std::string raw_name = record->stored_name;
    code = read_local_zip64_extra(*record);
    if (code != 0 && code != 1) {
        print_warning("Skipping:  ", "");
        return code;
    }
    const int input_zip64 = code;
    record->version_made_by = 0;
    if (settings.unicode_mismatch != UNICODE_PATHS_NOT_READ &&
        (record->local_flags & zip::FLAG_UTF8)) {
        record->utf8_name = record->stored_name;
    }

    entry.flags = record->local_flags;
    entry.compressed_size = record->compressed_size;
    entry.uncompressed_size = record->uncompressed_size;
    entry.display_name = display_of(record->stored_name);
    errbuf_printf(" copying: %s ", entry.display_name.c_str());
    print_info_text(errbuf, 0);
    entry.crc32 = record->crc32;

    const uint64_t tempzn_start = archive_io.tempzn;
    if (putlocal(*record, 0) != 0) {
        print_info_text("", 1);
        set_output_back(tempzn_start, 0);
        return ziperr::TEMP;
    }
    entry.disk_start = static_cast<uint32_t>(split_out.current_local_disk);
    entry.local_header_offset = split_out.current_local_offset;
    archive_io.copied_header_length = split_out.bytes_this_split - split_out.current_local_offset;
    const uint64_t header_length = zip::local::SIZE + record->name_length +
                                   record->local_extra.size();
    archive_io.tempzn += header_length;
    const int output_zip64 = has_zip64_field(record->local_extra);

    /* The input's descriptor has the form its own header announced. */
    archive_io.zip64_entry = input_zip64;
    const bool to_descriptor = (record->local_flags & zip::FLAG_DATA_DESCRIPTOR) != 0;
    code = copy_archive_bytes(to_descriptor ? COPY_TO_DESCRIPTOR : record->compressed_size);
    archive_io.zip64_entry = output_zip64;
    if (code == ziperr::ABORT) {
        fatal_error(ziperr::ABORT, "Could not find split");
    }
    if (code == ziperr::EOF_ || split_in.skip_this_disk) {
        print_info_text("", 1);
        print_warning("aborting: ", entry.display_name.c_str());
        set_output_back(tempzn_start, header_length);
        return code == ziperr::EOF_ ? code : (code != 0 ? code : ziperr::FORM);
    }
    /* A copy that ran to the end of the input met no descriptor that
     * ends the entry: the entry's end is unknown, not short, and the
     * bytes copied belong to the entries after it. */
    if (to_descriptor && (code == 0 || code == ziperr::READ)) {
        if (code == ziperr::READ || !archive_io.des_good) {
            print_info_text("", 1);
            print_warning("no end of stream entry found: ", entry.display_name.c_str());
            print_warning("rewinding and scanning for later entries", "");
            set_output_back(tempzn_start, header_length);
            return ziperr::FORM;
        }
        record->crc32 = archive_io.des_crc;
        record->compressed_size = archive_io.des_csize;
        record->uncompressed_size = archive_io.des_usize;
        int written = write_copy_descriptor(*record);
        if (written != 0) {
            print_info_text("", 1);
            set_output_back(tempzn_start, header_length);
            return written;
        }
    }
    if (code != 0) {
        /* A truncated entry, or a failed write: nothing of it stays. */
        errbuf_printf(" (%s bytes)", format_u64(record->compressed_size, "", "u"));
        print_info_text(errbuf, 1);
        if (code == ziperr::READ) {
            print_warning("entry truncated: ", entry.display_name.c_str());
            errbuf_printf("expected compressed/stored size %s, actual %s",
                          format_u64(record->compressed_size, "", "u"),
                          format_u64(split_out.bytes_this_entry, "", "u"));
            print_warning(errbuf, "");
        }
        set_output_back(tempzn_start, header_length);
        return code;
    }
    archive_io.tempzn += record->compressed_size;
    finish_header_part();

    try {
        entry.version_needed = record->version_needed;
        entry.method = record->method;
        entry.dos_time = record->dos_time;
        entry.crc32 = record->crc32;
        entry.flags = record->local_flags;
        entry.local_flags = record->local_flags;
        entry.uncompressed_size = record->uncompressed_size;
        entry.compressed_size = record->compressed_size;
        entry.name_length = record->name_length;
        entry.central_extra = record->local_extra;
        entry.local_extra = std::move(record->local_extra);
        entry.entry_comment.clear();
        entry.internal_attributes = 0;
        entry.external_attributes = 0;
        entry.fs_name = std::move(record->fs_name);
        entry.stored_name = std::move(record->stored_name);
        entry.utf8_name = std::move(record->utf8_name);
        /* Central headers are matched by the name as the local header
         * spells it. */
        entry.match_name = raw_name;
    } catch (const std::bad_alloc &) {
        return ziperr::MEM;
    }
    errbuf_printf(" (%s bytes)", format_u64(entry.compressed_size, "", "u"));
    print_info_text(errbuf, 1);
    return 0;
}

} // namespace archiver
