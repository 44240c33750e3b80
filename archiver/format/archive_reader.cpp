/*
 * archive_reader.cpp --
 *
 *	read_archive: the end records, the offset adjustment, the pass over
 *	the central directory and the entry indexes.
 */

#include "archiver/format/archive_reader.h"

#include "archiver/base/messages.h"
#include "archiver/base/progress.h"
#include "archiver/base/run_state.h"
#include "archiver/files/charsets.h"
#include "archiver/io/input_splits.h"
#include "archiver/io/archive_reads.h"
#include "archiver/base/entries.h"
#include "archiver/format/record_readers.h"
#include "archiver/format/salvage.h"
#include "archiver/format/end_record_fit.h"
#include "archiver/format/extra_fields.h"
#include "archiver/base/zip_records.h"
#include "archiver/syscalls/file_calls.h"
#include "archiver/os/failed_calls.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstring>
#include <new>
#include <vector>

namespace archiver {

namespace {

/* How far before the end of the input the end record is looked for. */
constexpr int64_t END_SEARCH_SPAN = 131072;

/* Bytes of the locator after its signature, and of the Zip64 end record
 * after its signature (END_RECORD_REST: the end record's). */
constexpr std::size_t LOCATOR_REST = zip::zip64_locator::SIZE - 4;
constexpr std::size_t ZIP64_END_REST = zip::zip64_end::SIZE - 4;

/* Bytes of a central header after its signature. */
constexpr std::size_t CENTRAL_REST = zip::central::SIZE - 4;

/* Where the central directory would start before the end record if a
 * Zip64 end record and locator stood between them. */
constexpr int64_t ZIP64_RECORDS_SPAN = zip::zip64_end::SIZE + zip::zip64_locator::SIZE;

/* The highest Zip64 version needed to extract that is read (4.6). */
constexpr unsigned ZIP64_VERSION_READ = 46;


constexpr const char TRY_FF[] = "(try -FF)";

/* What one call of read_archive learns from the end records. */
struct directory_claims {
    int64_t end_position = 0;    /* just after the end record's signature */
    uint32_t cd_start_disk = 0;
    uint64_t expected = 0;       /* entries announced */
    uint64_t cd_size = 0;
    uint64_t cd_offset = 0;
    int64_t adjustment = 0;
    bool adjust_entries = false; /* entry offsets take the adjustment */
    bool zip64 = false;          /* the Zip64 end records count */
};

void close_input()
{
    archive_io.in_file.reset();
}

/* The distance from a claimed offset to where a record really stands;
 * false when it does not fit 64 signed bits. */
bool distance(int64_t found, uint64_t claimed, int64_t *result)
{
    return claimed <= static_cast<uint64_t>(INT64_MAX) &&
           !__builtin_sub_overflow(found, static_cast<int64_t>(claimed), result);
}

/* A claimed offset moved by the adjustment, or -1 when that leaves 64
 * signed bits. */
int64_t adjusted(uint64_t claimed, int64_t adjustment)
{
    int64_t result;
    if (claimed > static_cast<uint64_t>(INT64_MAX) ||
        __builtin_add_overflow(static_cast<int64_t>(claimed), adjustment, &result)) {
        return -1;
    }
    return result;
}

FILE *input()
{
    return archive_io.in_file.get();
}

/* The size of the open input part.  A look that fails ends the run, as
 * every call on the archive that fails does (io/archive_reads.h): what
 * the reader makes of the bytes it gets is damage or the archive, never
 * a read that failed. */
int64_t input_size()
{
    return archive_size(fileno(input()));
}

/* true when length bytes from position lie inside the open input part. */
bool inside_input(int64_t position, uint64_t length)
{
    int64_t size = input_size();
    return position >= 0 && position <= size && length <= static_cast<uint64_t>(size - position);
}

/* Positions the input part; a position no file has is not sought. */
bool seek_to(int64_t position)
{
    return position >= 0 && archive_seek(input(), static_cast<off_t>(position), SEEK_SET);
}

/* The position of the input part. */
int64_t position_of_input()
{
    return archive_tell(input());
}

/* Whether the part holds length more bytes at its position, read into
 * buffer. */
bool read_exactly(void *buffer, std::size_t length)
{
    return read_archive_exactly(input(), buffer, length);
}

/* A warning pair of -F and plain forms, the -F form followed by
 * "(try -FF)". */
void warn_fix_or_plain(const char *fix_text, const char *plain_text, const char *detail)
{
    if (settings.fix == FIX_NORMAL) {
        print_warning(fix_text, detail);
        print_warning(TRY_FF, "");
    } else {
        print_warning(plain_text, detail);
    }
}

/* The display form of a name: the name itself when it holds no control
 * byte, the usual case. */
std::string display_form(const std::string &name)
{
    bool plain = true;
    for (unsigned char c : name) {
        if (c < 0x20) {
            plain = false;
            break;
        }
    }
    if (plain) {
        return name;
    }
    std::optional<std::string> shown = local_to_display_string(name.c_str());
    return shown ? *shown : name;
}

/*
 * Finds the end record in the last 128 KiB of the input: the last
 * signature whose record fits the archive before it, or the record that
 * fits and holds it in its comment (see choose_end_record), so that an
 * end record inside an archive comment, or bytes that only look like
 * one, are passed over.  Reads the record and the archive comment, which
 * a copy of the record kept in the comment supplies; notes whether the
 * Zip64 end records count.
 */
int find_end_record(directory_claims &claims)
{
    FILE *in = input();
    const int64_t size = input_size();
    if (!seek_to(size > END_SEARCH_SPAN ? size - END_SEARCH_SPAN : 0)) {
        print_warning("unable to seek in input file (zf-04):  ", archive_io.in_path.c_str());
        close_input();
        return ziperr::READ;
    }
    std::vector<int64_t> found;
    while (scan_to_next_signature(in)) {
        if (signature_equals(zip::END_RECORD_SIG)) {
            found.push_back(position_of_input());
        }
    }
    std::clearerr(in);
    if (found.empty()) {
        close_input();
        if (settings.fix == FIX_NORMAL) {
            print_warning("bad archive - missing end signature", "");
            print_warning("(If downloaded, was binary mode used?  If not, the", "");
            print_warning(" archive may be scrambled and not recoverable)", "");
            print_warning("Can't use -F to fix (try -FF)", "");
        } else {
            print_warning("missing end signature--probably not a zip file (did you", "");
            print_warning("remember to use binary mode when you transferred it?)", "");
            print_warning("(if you are trying to read a damaged archive try -F)", "");
        }
        return ziperr::FORM;
    }

    const end_choice choice = choose_end_record(fileno(in), size, found);
    claims.end_position = choice.end_position;
    if (claims.end_position < 0) {
        close_input();
        if (choice.last_cut_short) {
            print_warning("end of central directory record cut short: ",
                          archive_io.in_path.c_str());
        } else if (settings.fix == FIX_NORMAL) {
            print_warning("bad archive - central directory does not end where the end record "
                          "begins",
                          "");
            print_warning(TRY_FF, "");
        } else {
            print_warning("central directory does not end where the end record begins:  ",
                          archive_io.in_path.c_str());
            print_warning("(if you are trying to read a damaged archive try -FF)", "");
        }
        return ziperr::FORM;
    }
    claims.zip64 = choice.fit == end_fit::ZIP64;

    if (!seek_to(claims.end_position)) {
        print_warning("unable to seek in input file (zf-05):  ", archive_io.in_path.c_str());
        close_input();
        return ziperr::READ;
    }
    /* Offsets count from the signature, which is not read again. */
    unsigned char record[zip::end::SIZE];
    if (!read_exactly(record + 4, END_RECORD_REST)) {
        print_warning("end of central directory record cut short: ",
                      archive_io.in_path.c_str());
        close_input();
        return ziperr::FORM;
    }
    split_in.current_in_disk = zip::get16(record + zip::end::DISK_NUMBER);
    split_in.total_disks = split_in.current_in_disk + 1;
    claims.cd_start_disk = zip::get16(record + zip::end::CD_START_DISK);
    claims.expected = zip::get16(record + zip::end::ENTRIES_TOTAL);
    claims.cd_size = zip::get32(record + zip::end::CD_SIZE);
    claims.cd_offset = zip::get32(record + zip::end::CD_OFFSET);
    /* A copy of the record kept in its comment holds the comment. */
    int64_t comment_position = claims.end_position;
    if (choice.comment_position != claims.end_position) {
        comment_position = choice.comment_position;
        if (!seek_to(comment_position) || !read_exactly(record + 4, END_RECORD_REST)) {
            print_warning("end of central directory record cut short: ",
                          archive_io.in_path.c_str());
            close_input();
            return ziperr::FORM;
        }
    }
    std::size_t comment_length = zip::get16(record + zip::end::COMMENT_LENGTH);
    if (comment_length > 0) {
        if (comment_position + static_cast<int64_t>(END_RECORD_REST + comment_length) > size) {
            return ziperr::EOF_;   /* the comment would run past the file */
        }
        archive_io.zcomment.resize(comment_length);
        if (!read_exactly(archive_io.zcomment.data(), comment_length)) {
            archive_io.zcomment.clear();
            return ziperr::EOF_;
        }
    }
    return 0;
}

/* true when name ends in ".zip", in either case, after more than three
 * characters. */
bool has_zip_suffix(const std::string &name)
{
    if (name.size() < 4) {
        return false;
    }
    std::string tail = name.substr(name.size() - 4);
    for (char &c : tail) {
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    }
    return tail == ".zip";
}

/* The checks on split archives and on repairs in place. */
int check_split_and_repair()
{
    bool in_place = archive_io.in_path == archive_io.out_path;
    if (split_in.total_disks > 1) {
        if (settings.adjust) {
            print_warning("Adjusting split archives not yet supported", "");
            return ziperr::FORM;
        }
        if (!has_zip_suffix(archive_io.in_path)) {
            print_warning("archive name must end in .zip for splits", "");
            close_input();
            return ziperr::PARMS;
        }
        if (!settings.show_files && in_place) {
            print_warning("cannot update a split archive (use --out option)", "");
            close_input();
            return ziperr::PARMS;
        }
    } else if (split_out.split_method != 0 && !settings.show_files && in_place) {
        print_warning("cannot update a split archive (use --out option)", "");
        close_input();
        return ziperr::PARMS;
    }
    if (settings.fix == FIX_NORMAL && in_place) {
        print_warning("must use --out when fixing an archive", "");
        close_input();
        return ziperr::PARMS;
    }
    return 0;
}

/*
 * Reads the Zip64 locator, whose signature has just been read, into
 * record, and checks that the end record follows it.  Returns 0, or 11
 * (READ) with a warning and the input closed.
 */
int read_locator(unsigned char (&record)[zip::zip64_locator::SIZE])
{
    if (!read_exactly(record + 4, LOCATOR_REST)) {
        const char *text = std::strerror(errno);
        close_input();
        print_warning("reading archive: ", text);
        return ziperr::READ;
    }
    if (!read_signature_matches(input(), zip::END_RECORD_SIG)) {
        close_input();
        print_warning("unable to read EOCD after seek: ", archive_io.in_path.c_str());
        return ziperr::READ;
    }
    return 0;
}

/* The start of the locator that ends where the end record begins. */
int64_t locator_position(const directory_claims &claims)
{
    return claims.end_position - 4 - zip::zip64_locator::SIZE;
}

/*
 * Works out how far the archive stands from where its offsets say
 * (-A, or -F on a single-disk input).
 */
int work_out_adjustment(directory_claims &claims)
{
    FILE *in = input();
    const int64_t end_start = claims.end_position - 4;
    if (claims.cd_size != zip::MARK32 && claims.cd_offset != zip::MARK32) {
        /* A directory that starts before the file does is looked for from
         * the file's start. */
        int64_t from = end_start - static_cast<int64_t>(claims.cd_size) - ZIP64_RECORDS_SPAN;
        if (!seek_to(from < 0 ? 0 : from)) {
            const char *text = std::strerror(errno);
            close_input();
            warn_fix_or_plain("could not seek back to start of central directory: ",
                              "reading archive fseek: ", text);
            return ziperr::FORM;
        }
        bool found = false;
        while (scan_to_next_signature(in)) {
            if (signature_equals(zip::CENTRAL_HEADER_SIG)) {
                found = true;
                break;
            }
        }
        if (!found) {
            print_warning("central dir not where expected - could not adjust offsets", "");
            print_warning(TRY_FF, "");
            return ziperr::FORM;
        }
        claims.adjustment = (position_of_input() - 4) - static_cast<int64_t>(claims.cd_offset);
    } else {
        int64_t locator = locator_position(claims);
        if (locator < 0 || !claims.zip64) {
            claims.adjustment = 0;
        } else if (!seek_to(locator)) {
            const char *text = std::strerror(errno);
            close_input();
            warn_fix_or_plain("could not seek back to Zip64 EOCDL: ", "reading archive fseek: ",
                              text);
            return ziperr::FORM;
        } else if (!read_signature_matches(in, zip::ZIP64_LOCATOR_SIG)) {
            claims.adjustment = 0;
        } else {
            unsigned char record[zip::zip64_locator::SIZE];
            int rc = read_locator(record);
            if (rc != 0) {
                return rc;
            }
            if (zip::get32(record + zip::zip64_locator::TOTAL_DISKS) != 1) {
                print_warning("Adjusting split archives not supported:  ",
                              archive_io.in_path.c_str());
                print_warning(TRY_FF, "");
                return ziperr::FORM;
            }
            uint64_t offset = zip::get64(record + zip::zip64_locator::END_RECORD_OFFSET);
            if (offset <= static_cast<uint64_t>(INT64_MAX) &&
                inside_input(static_cast<int64_t>(offset), 4) &&
                seek_to(static_cast<int64_t>(offset)) &&
                read_signature_matches(in, zip::ZIP64_END_RECORD_SIG)) {
                claims.adjustment = 0;
            } else {
                int64_t back = locator - ZIP64_END_SEARCH_BACK;
                if (!seek_to(back < 0 ? 0 : back)) {
                    const char *text = std::strerror(errno);
                    close_input();
                    warn_fix_or_plain("could not seek back to Zip64 EOCDR: ",
                                      "reading archive fseek: ", text);
                    return ziperr::FORM;
                }
                std::clearerr(in);
                if (!scan_to_next_signature(in) ||
                    !signature_equals(zip::ZIP64_END_RECORD_SIG) ||
                    !distance(position_of_input() - 4, offset, &claims.adjustment)) {
                    print_warning("Could not determine offset of entries", "");
                    print_warning(TRY_FF, "");
                    return ziperr::FORM;
                }
            }
        }
    }
    if (streams.noisy) {
        if (claims.adjustment != 0) {
            errbuf_printf("Zip entry offsets appear off by %s bytes - correcting...",
                          format_s64(claims.adjustment, nullptr, nullptr));
            print_info_line(errbuf, "");
        } else {
            print_info_line("Zip entry offsets do not need adjusting", "");
        }
    }
    return 0;
}

/* Follows the Zip64 locator to the Zip64 end record and reads it. */
int read_zip64_end_records(directory_claims &claims)
{
    FILE *in = input();
    const int64_t locator = locator_position(claims);
    unsigned char record[zip::zip64_locator::SIZE];
    int rc = read_locator(record);
    if (rc != 0) {
        return rc;
    }
    uint32_t record_disk = zip::get32(record + zip::zip64_locator::END_RECORD_DISK);
    uint64_t record_offset = zip::get64(record + zip::zip64_locator::END_RECORD_OFFSET);
    uint32_t disks = zip::get32(record + zip::zip64_locator::TOTAL_DISKS);
    /* The locator stands in the last part, so there is at least one. */
    split_in.total_disks = disks == 0 ? 1 : disks;
    split_in.current_in_disk = split_in.total_disks - 1;

    auto not_found = [&] {
        close_input();
        if (settings.fix == FIX_NORMAL) {
            print_warning("bad archive - Zip64 EOCDR not found in split:  ",
                          archive_io.in_path.c_str());
            print_warning(TRY_FF, "");
        } else {
            print_warning("Zip64 End Of Central Directory Record not found:  ",
                          archive_io.in_path.c_str());
        }
        return ziperr::FORM;
    };
    if (record_disk >= split_in.total_disks) {
        return not_found();
    }
    if (record_disk != split_in.total_disks - 1) {
        close_input();
        int code = open_input_part_or_ask(record_disk);
        if (code != 0) {
            return code;
        }
        in = input();
    }
    split_in.current_in_disk = record_disk;

    /* An offset outside the part is not sought: the record is looked for
     * before the locator instead. */
    int64_t position = adjusted(record_offset, claims.adjustment);
    bool at_offset = false;
    if (inside_input(position, zip::zip64_end::SIZE)) {
        if (!seek_to(position)) {
            const char *text = std::strerror(errno);
            close_input();
            print_warning("reading archive fseek: ", text);
            return ziperr::FORM;
        }
        at_offset = read_signature_matches(in, zip::ZIP64_END_RECORD_SIG);
    }
    if (!at_offset) {
        int64_t back = locator - ZIP64_END_SEARCH_BACK;
        if (!seek_to(back < 0 ? 0 : back)) {
            const char *text = std::strerror(errno);
            close_input();
            warn_fix_or_plain("bad archive - could not seek back to Zip64 EOCDR: ",
                              "reading archive fseek: ", text);
            return ziperr::FORM;
        }
        std::clearerr(in);
        if (!scan_to_next_signature(in) || !signature_equals(zip::ZIP64_END_RECORD_SIG) ||
            !distance(position_of_input() - 4, record_offset, &claims.adjustment)) {
            return not_found();
        }
        print_warning("Zip64 EOCDR not found where expected - compensating", "");
        print_warning("(try -A to adjust offsets)", "");
    }

    unsigned char record64[zip::zip64_end::SIZE];
    if (!read_exactly(record64 + 4, ZIP64_END_REST)) {
        if (settings.fix == FIX_NORMAL) {
            print_warning("bad archive - Zip64 EOCDR bad or truncated", "");
            print_warning(TRY_FF, "");
        } else {
            print_warning("Zip64 EOCD Record bad or truncated", "");
        }
        close_input();
        return ziperr::FORM;
    }
    unsigned version = zip::get16(record64 + zip::zip64_end::VERSION_NEEDED);
    claims.cd_start_disk = zip::get32(record64 + zip::zip64_end::CD_START_DISK);
    claims.expected = zip::get64(record64 + zip::zip64_end::ENTRIES_TOTAL);
    claims.cd_offset = zip::get64(record64 + zip::zip64_end::CD_OFFSET);
    if (version > ZIP64_VERSION_READ) {
        errbuf_printf("This archive requires version %d.%d", version / 10, version % 10);
        print_warning(errbuf, "");
        print_warning("Zip currently only supports up to version 4.6 archives", "");
        print_warning("(up to 4.5 if bzip2 is not compiled in)", "");
        if (settings.fix == FIX_NORMAL) {
            print_warning("If -F fails try -FF to try to salvage something", "");
        } else {
            print_warning("Try -F to attempt to read anyway", "");
            close_input();
            return ziperr::FORM;
        }
    }
    return 0;
}

/* Bytes that the Zip64 field of a central header must hold for the
 * values whose header fields carry the marker. */
std::size_t zip64_bytes_needed(const archive_entry &entry)
{
    return (entry.uncompressed_size == zip::MARK32 ? 8 : 0) +
           (entry.compressed_size == zip::MARK32 ? 8 : 0) +
           (entry.local_header_offset == zip::MARK32 ? 8 : 0) +
           (entry.disk_start == zip::MARK16 ? 4 : 0);
}

/* Takes the values of the central Zip64 field of entry.  Returns 0, or 3
 * after a warning when the field cannot supply them. */
int read_central_zip64_extra(archive_entry &entry)
{
    archive_io.zip64_entry = 0;
    const byte_block &block = entry.central_extra;
    const unsigned char *field = find_extra_field(zip::extra::ZIP64_ID, block.data(), block.size());
    if (field == nullptr) {
        return 0;
    }
    archive_io.zip64_entry = 1;
    std::size_t start = static_cast<std::size_t>(field - block.data()) + zip::extra::HEADER_SIZE;
    std::size_t length = zip::get16(field + 2);
    if (length > block.size() - start || length < zip64_bytes_needed(entry)) {
        print_warning("Zip64 extra field runs past its block or is too short: ",
                      display_form(entry.stored_name).c_str());
        return ziperr::FORM;
    }
    const unsigned char *data = field + zip::extra::HEADER_SIZE;
    if (entry.uncompressed_size == zip::MARK32) {
        entry.uncompressed_size = zip::get64(data);
        data += 8;
    }
    if (entry.compressed_size == zip::MARK32) {
        entry.compressed_size = zip::get64(data);
        data += 8;
    }
    if (entry.local_header_offset == zip::MARK32) {
        entry.local_header_offset = zip::get64(data);
        data += 8;
    }
    if (entry.disk_start == zip::MARK16) {
        entry.disk_start = zip::get32(data);
    }
    return 0;
}

/* State of the pass over the central directory. */
struct directory_pass {
    unsigned long disk = 0;
    int64_t part_size = -1;     /* of the part being read */
    bool zipbeg_set = false;
};

/* What parse_central_header returns for an entry passed over under -F. */
constexpr int SKIP_ENTRY = -1;

/*
 * Fills entry from the central header whose signature was just found.
 * Returns 0, SKIP_ENTRY, or an error code.
 */
int parse_central_header(archive_entry &entry, const directory_claims &claims,
                         directory_pass &pass)
{
    const bool fixing = settings.fix == FIX_NORMAL;
    if (settings.verbose && fixing) {
        std::fprintf(streams.mesg, "central directory header signature on disk %lu at %s\n",
                     pass.disk, format_u64(split_in.current_in_offset - 4, nullptr, nullptr));
    }
    unsigned char h[zip::central::SIZE];   /* offsets count from the signature */
    if (!read_exactly(h + 4, CENTRAL_REST)) {
        /* The part ends inside the header; a read that fails has ended
         * the run already, so -F passes over damage only. */
        print_warning("reading central directory: ", std::strerror(errno));
        if (!fixing) {
            return ziperr::EOF_;
        }
        print_warning("bad archive - error reading central directory", "");
        print_warning("skipping this entry...", "");
        return SKIP_ENTRY;
    }
    entry.version_made_by = zip::get16(h + zip::central::VERSION_MADE_BY);
    entry.dos_flag = (entry.version_made_by >> 8) == 0;
    entry.version_needed = zip::get16(h + zip::central::VERSION_NEEDED);
    entry.flags = zip::get16(h + zip::central::FLAGS);
    entry.method = zip::get16(h + zip::central::METHOD);
    entry.dos_time = zip::get32(h + zip::central::TIME);
    entry.crc32 = zip::get32(h + zip::central::CRC32);
    entry.compressed_size = zip::get32(h + zip::central::COMPRESSED_SIZE);
    entry.uncompressed_size = zip::get32(h + zip::central::UNCOMPRESSED_SIZE);
    entry.name_length = zip::get16(h + zip::central::NAME_LENGTH);
    std::size_t extra_length = zip::get16(h + zip::central::EXTRA_LENGTH);
    std::size_t comment_length = zip::get16(h + zip::central::COMMENT_LENGTH);
    entry.disk_start = zip::get16(h + zip::central::DISK_START);
    entry.internal_attributes = zip::get16(h + zip::central::INTERNAL_ATTRIBUTES);
    entry.external_attributes = zip::get32(h + zip::central::EXTERNAL_ATTRIBUTES);
    entry.local_header_offset = zip::get32(h + zip::central::LOCAL_HEADER_OFFSET);

    if (entry.name_length == 0) {
        /* The entry being read is already the last of the list. */
        errbuf_printf("%lu", static_cast<unsigned long>(lists.zfiles.size()));
        print_warning("zero-length name for entry #", errbuf);
        if (!fixing) {
            return ziperr::FORM;
        }
        print_warning("skipping this entry...", "");
        return SKIP_ENTRY;
    }
    /* Blocks that would run past the end of the part are not set aside:
     * the header ends early. */
    uint64_t blocks_end = split_in.current_in_offset + CENTRAL_REST + entry.name_length +
                          extra_length + comment_length;
    bool fits = pass.part_size >= 0 && blocks_end <= static_cast<uint64_t>(pass.part_size);
    if (fits) {
        entry.stored_name.resize(entry.name_length);
        entry.central_extra.resize(extra_length);
        entry.entry_comment.resize(comment_length);
    }
    if (!fits || !read_exactly(entry.stored_name.data(), entry.name_length) ||
        !read_exactly(entry.central_extra.data(), extra_length) ||
        !read_exactly(entry.entry_comment.data(), comment_length)) {
        if (!fixing) {
            return ziperr::EOF_;
        }
        print_warning("error reading entry:  ", std::strerror(errno));
        print_warning("skipping this entry...", "");
        return SKIP_ENTRY;
    }
    entry.stored_name.resize(std::strlen(entry.stored_name.c_str()));

    if (settings.unicode_mismatch != UNICODE_PATHS_NOT_READ) {
        if (entry.flags & zip::FLAG_UTF8) {
            entry.utf8_name = entry.stored_name;
            std::optional<std::string> local = utf8_to_local_string(entry.utf8_name.c_str());
            if (local) {
                entry.stored_name = std::move(*local);
            } else {
                print_warning("illegal UTF-8 name: ", entry.utf8_name.c_str());
            }
        } else {
            int code = read_central_unicode_path(entry);
            if (code != 0) {
                return code;
            }
        }
    }
    int code = read_central_zip64_extra(entry);
    if (code != 0) {
        return code;
    }
    if (claims.adjust_entries) {
        entry.local_header_offset += static_cast<uint64_t>(claims.adjustment);
    }
    if (entry.disk_start == 0 &&
        (!pass.zipbeg_set || entry.local_header_offset < archive_io.zipbeg)) {
        archive_io.zipbeg = entry.local_header_offset;
        pass.zipbeg_set = true;
    }
    entry.match_name = entry.stored_name;
    entry.fs_name = entry.match_name;
    entry.display_name = display_form(entry.stored_name);
    if (settings.unicode_mismatch != UNICODE_PATHS_NOT_READ && !entry.utf8_name.empty()) {
        std::optional<std::string> local = utf8_to_local_string(entry.utf8_name.c_str());
        std::string l = local ? std::move(*local) : entry.stored_name;
        entry.utf8_local_name = l;
        std::optional<std::string> escaped;
        if (settings.unicode_escape_all) {
            escaped = utf8_to_escape_string(entry.utf8_name.c_str());
        }
        entry.utf8_display_name = escaped ? std::move(*escaped) : std::move(l);
    }
    if (settings.verbose && settings.fix == 0) {
        warn_unusual_entry_fields(entry);
    }
    return 0;
}

/*
 * Reads the central header whose signature was just found into a new
 * entry at the end of zfiles, built in place.  Returns 0 (also for an
 * entry passed over under -F) or an error code; an entry that is not
 * read whole is not kept.
 */
int read_central_header(const directory_claims &claims, directory_pass &pass)
{
    archive_entry &entry = lists.zfiles.emplace_back();
    int code = parse_central_header(entry, claims, pass);
    if (code != 0) {
        lists.zfiles.pop_back();
    }
    return code == SKIP_ENTRY ? 0 : code;
}

/* The pass over the central directory, from its start disk on. */
int read_central_directory(directory_claims &claims)
{
    int64_t cenbeg = adjusted(claims.cd_offset, claims.adjustment);
    archive_io.cenbeg = static_cast<uint64_t>(cenbeg);
    archive_io.zipbeg = 0;
    if (split_in.current_in_disk != claims.cd_start_disk) {
        close_input();
    }
    split_in.current_in_disk = claims.cd_start_disk;

    directory_pass pass;
    bool skipped = false;
    for (unsigned long d = claims.cd_start_disk; d < split_in.total_disks; d++) {
        pass.disk = d;
        split_in.current_in_disk = d;
        std::string name = input_split_name(archive_io.in_path, d);
        if (!input()) {
            bool skip = false;
            while (!open_input_part(name)) {
                int answer = prompt_split_read_path(d);
                int ended = answer_ends_reading(answer, name);
                if (ended != 0) {
                    return ended;
                }
                if (answer == split_answer::SKIP) {
                    errbuf_printf("skipping disk %lu ...\n", d);
                    print_warning(errbuf, "");
                    skip = true;
                    break;
                }
                name = input_split_name(archive_io.in_path, d);
            }
            if (skip) {
                skipped = true;
                continue;
            }
        }
        FILE *in = input();
        pass.part_size = input_size();
        if (d == claims.cd_start_disk && !skipped) {
            /* The directory must start inside its part, and when that is
             * the last part the entries it announces must fit between its
             * start and the end of the file. */
            int64_t size = input_size();
            if (cenbeg < 0 || size < 0 || cenbeg > size || !seek_to(cenbeg)) {
                print_warning("unable to seek in input file (zf-06):  ", name.c_str());
                close_input();
                return ziperr::READ;
            }
            if (d + 1 == split_in.total_disks &&
                claims.expected > static_cast<uint64_t>(size - cenbeg) / zip::central::SIZE) {
                errbuf_printf("central directory of %s bytes cannot hold %s entries",
                              format_u64(static_cast<uint64_t>(size - cenbeg), nullptr, nullptr),
                              format_u64(claims.expected, nullptr, nullptr));
                print_warning(errbuf, "");
                close_input();
                return ziperr::FORM;
            }
        } else if (!seek_to(0)) {
            print_warning("unable to seek in input file (zf-06):  ", name.c_str());
            close_input();
            return ziperr::READ;
        }
        while (scan_to_next_signature(in)) {
            split_in.current_in_offset = static_cast<uint64_t>(position_of_input());
            if (signature_equals(zip::END_RECORD_SIG) ||
                signature_equals(zip::ZIP64_END_RECORD_SIG)) {
                break;
            }
            if (signature_equals(zip::CENTRAL_HEADER_SIG)) {
                int code = read_central_header(claims, pass);
                if (code != 0) {
                    return code;
                }
                continue;
            }
            const char *offset = format_u64(split_in.current_in_offset - 4, nullptr, nullptr);
            if (settings.fix != FIX_NORMAL) {
                errbuf_printf("unexpected signature on disk %lu at %s\n", d, offset);
                print_warning(errbuf, "");
                print_warning("archive not in correct format: ", name.c_str());
                print_warning("(try -F to attempt recovery)", "");
                close_input();
                return ziperr::FORM;
            }
            const unsigned char *sig = last_signature_bytes();
            errbuf_printf("bad archive - unexpected signature %02x %02x %02x %02x on disk %lu at %s\n",
                          sig[0], sig[1], sig[2], sig[3], d, offset);
            print_warning(errbuf, "");
            print_warning("skipping this signature...", "");
        }
        close_input();
        if (!signature_equals(zip::CENTRAL_HEADER_SIG)) {
            break;
        }
    }
    return 0;
}

/* The count check: 0 when the entries found match the count announced,
 * also when only its low 16 bits do. */
int check_entry_count(const directory_claims &claims)
{
    uint64_t found = lists.zfiles.size();
    if (claims.expected == found) {
        return 0;
    }
    errbuf_printf("expected %s entries but found %s",
                  format_u64(claims.expected, nullptr, nullptr),
                  format_u64(found, nullptr, nullptr));
    print_warning(errbuf, "");
    if (claims.expected == (found & 0xFFFF)) {
        print_warning("Off by mod 64KB - assume archive from old zip, continuing ...", "");
        return 0;
    }
    /* Only the salvage reads past a count that contradicts the directory. */
    print_warning(settings.fix == FIX_NORMAL
                      ? TRY_FF
                      : "(if you are trying to read a damaged archive try -FF)",
                  "");
    return ziperr::FORM;
}

/*
 * archive_exists --
 *	Whether the archive exists, as the file system says (stat, which
 *	follows links); whether it can be read is the open's question.  A
 *	name that leads nowhere (ENOENT, ENOTDIR) names a new archive.  Any
 *	other failure leaves the question open, and the run ends before
 *	anything changes (18 with the archive's name and the system's
 *	reason): taken for a new archive, an archive that exists would be
 *	replaced by one without its entries.
 */
bool archive_exists(const std::string &zipfile)
{
    struct stat status;
    switch (file_calls::stat(zipfile.c_str(), &status, FileSide::ARCHIVE)) {
    case Look::FOUND:
        return true;
    case Look::ABSENT:
        return false;
    case Look::FAILED:
        break;
    }
    end_run_on_failed_call(*last_failed_call(), zipfile.c_str());
}

/* Everything of read_archive after the input is open. */
int read_open_archive()
{
    directory_claims claims;
    int code = find_end_record(claims);
    if (code != 0) {
        return code;
    }
    /* An empty archive has no directory; an end record that counts no
     * entry before a directory of some size is read on, and the entries
     * found are counted. */
    if (claims.expected == 0 && claims.cd_size == 0) {
        /* What stands before its end record is the empty archive's
         * leading data (a stub, a runner), kept like any archive's. */
        if (!claims.zip64) {
            archive_io.zipbeg = static_cast<uint64_t>(claims.end_position - 4);
        }
        close_input();
        return 0;
    }
    code = check_split_and_repair();
    if (code != 0) {
        return code;
    }
    bool single_disk = split_in.total_disks == 1;
    if (settings.adjust || (settings.fix == FIX_NORMAL && single_disk)) {
        code = work_out_adjustment(claims);
        if (code != 0) {
            return code;
        }
        claims.adjust_entries = true;
    }
    if (claims.zip64) {
        if (!seek_to(locator_position(claims) + 4)) {
            const char *text = std::strerror(errno);
            close_input();
            warn_fix_or_plain("bad archive - could not seek back to Zip64 EOCDL: ",
                              "reading archive fseek: ", text);
            return ziperr::FORM;
        }
        code = read_zip64_end_records(claims);
        if (code != 0) {
            return code;
        }
    }
    code = read_central_directory(claims);
    if (code != 0) {
        return code;
    }
    return check_entry_count(claims);
}

} // namespace

/*
 *----------------------------------------------------------------------
 *
 * read_archive --
 *
 *	Reads the archive that the run updates.
 *
 * Results:
 *	0 or a code of ziperrors.
 *
 * Side effects:
 *	Fills the entry list and its indexes, the archive comment, zipbeg,
 *	cenbeg, zipfile_exists and the input-part state; warnings.  After a
 *	complete read no input part is open.  Ends the run (18) when the
 *	archive exists but cannot be opened, or when stat cannot tell
 *	whether it exists; and (11, with the part's name) when a call on the
 *	archive failed, a read, a seek or a look at an open part, whatever
 *	the reading made of the bytes it did not get: a read that fails is
 *	no end of the archive and no damage.
 *
 *----------------------------------------------------------------------
 */
int read_archive()
{
    archive_io.zipbeg = 0;
    release_entry_indexes();
    lists.zfiles.clear();
    lists.old_zcount = 0;
    archive_io.zcomment.clear();
    archive_io.zipfile_exists = 0;

    const std::string &zipfile = archive_io.zipfile;
    if (!zipfile.empty() && zipfile != "-") {
        archive_io.zipfile_exists = archive_exists(zipfile) ? 1 : 0;
    }
    if (settings.fix == FIX_SALVAGE) {
        return salvage_scan_archive();
    }
    if (!archive_io.zipfile_exists) {
        if (settings.zip_to_stdout || archive_io.in_path == archive_io.out_path) {
            return 0;
        }
        if (settings.fix == FIX_NORMAL) {
            print_warning("No .zip file found\n        ",
                          "(If all you have are splits (.z01, .z02, ...) and no .zip, try -FF)");
        }
        fatal_error(ziperr::OPEN, zipfile.c_str());
    }
    if (!open_input_part(archive_io.in_path)) {
        /* It exists and cannot be read: taken for a new archive, it would
         * be replaced by one without its entries. */
        fatal_error(ziperr::OPEN, zipfile.c_str());
    }

    int code = read_open_archive();

    lists.old_zcount = lists.zfiles.size();
    if (!lists.zfiles.empty()) {
        if (static_cast<uint64_t>(lists.zfiles.size()) * 4 > UINT32_MAX) {
            return ziperr::MEM;
        }
        build_entry_indexes(1);
    }
    return code;
}

} // namespace archiver
