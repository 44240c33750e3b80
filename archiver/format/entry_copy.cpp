/*
 * entry_copy.cpp --
 *
 *	The copy of one entry from the input archive to the output: the
 *	local header is read into a temporary record, checked against the
 *	entry's central values, written anew, and the data follows byte for
 *	byte.  The data is neither inflated nor checked.  Under -FF zipcopy
 *	hands the entry to the salvage's copy (salvage_entry, salvage.cpp),
 *	which shares the header reading and the descriptor writing here.
 */

#include "archiver/format/entry_copy.h"

#include "archiver/base/messages.h"
#include "archiver/base/progress.h"
#include "archiver/base/run_state.h"
#include "archiver/base/ziperrors.h"
#include "archiver/files/charsets.h"
#include "archiver/io/input_splits.h"
#include "archiver/io/archive_reads.h"
#include "archiver/io/split_output.h"
#include "archiver/format/header_writers.h"
#include "archiver/format/record_readers.h"
#include "archiver/format/salvage.h"
#include "archiver/format/extra_fields.h"
#include "archiver/base/zip_records.h"
#include "archiver/syscalls/file_calls.h"

#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>
#include <new>
#include <optional>
#include <string>

namespace archiver {

namespace {

/* Highest values a salvaged local header may hold. */
constexpr unsigned MAX_HOST = 40;
constexpr unsigned MAX_VERSION = 100;
constexpr unsigned MAX_METHOD = 200;

/* Closes and forgets the input part. */
void close_input()
{
    archive_io.in_file.reset();
}

/*
 * Opens the input part that holds entry, asking for it when it cannot be
 * opened.  Returns 0, 9 when the user quits, 3 when the part is to be
 * skipped; with messages off a part that does not open ends the run.
 */
int open_entry_part(const archive_entry &entry)
{
    if (entry.disk_start != split_in.current_in_disk && archive_io.in_file) {
        close_input();
    }
    split_in.current_in_disk = entry.disk_start;
    if (archive_io.in_file) {
        return 0;
    }
    std::string name = input_split_name(archive_io.in_path, entry.disk_start);
    while (!open_input_part(name)) {
        if (!streams.noisy) {
            fatal_error(ziperr::OPEN, name.c_str());
        }
        int answer = prompt_split_read_path(entry.disk_start);
        if (answer == split_answer::ABORT) {
            return ziperr::ABORT;
        }
        if (answer == split_answer::SKIP && settings.fix != 0) {
            return ziperr::FORM;
        }
        name = input_split_name(archive_io.in_path, entry.disk_start);
    }
    return 0;
}

/*
 * Whether the local header read into record carries the entry's CRC-32:
 * in its own field, or, written with a data descriptor, in the descriptor
 * after the entry's data.  The input stays where the data begins; a
 * read, seek or look that fails ends the run.
 */
bool local_crc_agrees(const archive_entry &entry, const archive_entry &record,
                      int64_t part_size)
{
    if (record.crc32 == entry.crc32) {
        return true;
    }
    if (!(record.local_flags & zip::FLAG_DATA_DESCRIPTOR)) {
        return false;
    }
    FILE *in = archive_io.in_file.get();
    const off_t data_start = archive_tell(in);
    if (data_start < 0) {
        return false;
    }
    const bool agrees = descriptor_crc_agrees(
        in, part_size, entry.local_header_offset,
        zip::local::SIZE + static_cast<uint64_t>(record.name_length) + record.local_extra.size(),
        entry.compressed_size, entry.crc32);
    return archive_seek(in, data_start, SEEK_SET) && agrees;
}

/*
 * The normal copy (no -FF): the header is looked for where the central
 * directory says, compared with it, and written with the central values.
 */
int copy_entry(archive_entry &entry)
{
    int code = open_entry_part(entry);
    if (code != 0) {
        return code;
    }
    int64_t part_size = -1;
    code = find_local_header(entry, &part_size);
    if (code != 0) {
        return code;
    }
    std::unique_ptr<archive_entry> record;
    uint64_t csize_field = 0;
    uint64_t usize_field = 0;
    code = read_local_record(record, &csize_field, &usize_field);
    if (code != 0) {
        return code;
    }
    record->flags = entry.flags;
    code = read_local_zip64_extra(*record);
    if (code != 0 && code != 1) {
        return code;
    }
    record->version_made_by = entry.version_made_by;

    if (settings.unicode_mismatch != UNICODE_PATHS_NOT_READ) {
        if (entry.flags & zip::FLAG_UTF8) {
            record->utf8_name = record->stored_name;
            std::optional<std::string> local = utf8_to_local_string(record->utf8_name.c_str());
            if (local) {
                record->stored_name = std::move(*local);
            }
        } else {
            code = read_local_unicode_path(*record);
            if (code != 0) {
                return code;
            }
        }
    }

    /* The central header names the entry by the entry's own UTF-8 name
     * (from its flag or its central Unicode Path field); the new local
     * header must name it the same way, whichever block held the field. */
    if (record->stored_name == entry.stored_name) {
        record->utf8_name = entry.utf8_name;
    }

    const char *name = entry.stored_name.c_str();
    if (record->version_needed != entry.version_needed) {
        print_warning("Local Version Needed To Extract does not match CD: ", name);
    }
    if (record->local_flags != entry.flags) {
        print_warning("Local Entry Flag does not match CD: ", name);
    }
    if (!(entry.flags & zip::FLAG_DATA_DESCRIPTOR) && record->crc32 != entry.crc32) {
        print_warning("Local Entry CRC does not match CD: ", name);
    }
    if (record->stored_name != entry.stored_name) {
        print_warning("Local Entry name does not match CD: ", name);
        if (!local_crc_agrees(entry, *record, part_size)) {
            /* Another entry's header: the offset was read against
             * another base, or is wrong. */
            close_input();
            print_warning("Did not find entry for ", name);
            return ziperr::FORM;
        }
    }
    record->compressed_size = entry.compressed_size;
    record->uncompressed_size = entry.uncompressed_size;

    /* An unencrypted copy carries its sizes in its local header and needs
     * no descriptor; an encrypted one keeps its flags, and its
     * descriptor. */
    if (!(entry.flags & zip::FLAG_ENCRYPTED)) {
        const uint16_t clear = static_cast<uint16_t>(~zip::FLAG_DATA_DESCRIPTOR);
        entry.flags &= clear;
        record->flags &= clear;
        record->local_flags &= clear;
        entry.local_flags = record->local_flags;
    }
    record->crc32 = entry.crc32;

    if (putlocal_copied(*record) != 0) {
        return ziperr::TEMP;
    }
    /* The central header takes flag bit 11 as the local header has it. */
    const uint16_t utf8 = zip::FLAG_UTF8;
    entry.flags = static_cast<uint16_t>((entry.flags & ~utf8) | (record->flags & utf8));
    entry.local_flags = static_cast<uint16_t>((entry.local_flags & ~utf8) |
                                              (record->local_flags & utf8));
    entry.disk_start = static_cast<uint32_t>(split_out.current_local_disk);
    entry.local_header_offset = split_out.current_local_offset;
    archive_io.copied_header_length = split_out.bytes_this_split - split_out.current_local_offset;
    archive_io.tempzn += zip::local::SIZE + record->name_length + record->local_extra.size() +
                         record->compressed_size;
    /* The descriptor's sizes are 8 bytes wide when the new local header
     * has a Zip64 field. */
    archive_io.zip64_entry = has_zip64_field(record->local_extra);

    code = copy_archive_bytes(record->compressed_size);
    if (code == ziperr::ABORT) {
        fatal_error(ziperr::ABORT, "Could not find split");
    }
    if (code == ziperr::EOF_) {
        print_warning("aborting: ", entry.display_name.c_str());
        return code;
    }
    if (split_in.skip_this_disk) {
        print_warning("aborting: ", entry.display_name.c_str());
        return code != 0 ? code : ziperr::FORM;
    }
    if (entry.flags & zip::FLAG_DATA_DESCRIPTOR) {
        int written = write_copy_descriptor(*record);
        if (written != 0) {
            return written;
        }
    }
    finish_header_part();
    return code;
}

} // namespace

/*
 *----------------------------------------------------------------------
 *
 * has_zip64_field --
 *
 * Results:
 *	1 when block holds a Zip64 field, else 0.
 *
 *----------------------------------------------------------------------
 */
int has_zip64_field(const byte_block &block)
{
    return find_extra_field(zip::extra::ZIP64_ID, block.data(), block.size()) != nullptr;
}

/*
 *----------------------------------------------------------------------
 *
 * read_local_record --
 *
 *	Reads the 26 bytes of a local header after its signature, then its
 *	name and extra block, into a new record.  Under -FF a header whose
 *	values no archiver writes is taken for a stray signature.
 *
 * Results:
 *	0 with out set and the header's 32-bit size fields in *csize_field
 *	and *usize_field, or the code of the failure: 2 (EOF), 3 (FORM), 4
 *	(MEM).  A read that fails ends the run.
 *
 * Side effects:
 *	Reads the input; warnings.  Without -FF a failed read of the fixed
 *	fields, or no memory for the record, closes the input part.
 *
 *----------------------------------------------------------------------
 */
int read_local_record(std::unique_ptr<archive_entry> &out, uint64_t *csize_field,
                      uint64_t *usize_field)
{
    const bool salvage = settings.fix == FIX_SALVAGE;
    FILE *in = archive_io.in_file.get();
    unsigned char header[zip::local::SIZE];
    if (!read_archive_exactly(in, header + 4, zip::local::SIZE - 4)) {
        print_warning("reading local entry: ", "unexpected end of archive");
        if (!salvage) {
            close_input();
            return ziperr::EOF_;
        }
        /* In a damaged archive a cut header is just another damaged
         * entry: the scan goes on behind its signature. */
        return ziperr::FORM;
    }
    auto record = std::unique_ptr<archive_entry>(new (std::nothrow) archive_entry);
    if (!record) {
        print_warning("reading entry", "");
        if (!salvage) {
            close_input();
        }
        return ziperr::MEM;
    }
    take_local_header_fields(*record, header);
    *csize_field = zip::get32(header + zip::local::COMPRESSED_SIZE);
    *usize_field = zip::get32(header + zip::local::UNCOMPRESSED_SIZE);
    const std::size_t extra_length = zip::get16(header + zip::local::EXTRA_LENGTH);

    if (salvage) {
        unsigned host = record->version_needed >> 8;
        unsigned version = record->version_needed & 0xFF;
        const char *problem = nullptr;
        if (host > MAX_HOST) {
            problem = errbuf_printf("Illegal host system mapping in local header:  %u", host);
        } else if (version > MAX_VERSION) {
            problem = errbuf_printf("Illegal PK version mapping in local header:  %u", version);
        } else if (record->method > MAX_METHOD) {
            problem = errbuf_printf("Unrecognized compression method in local header:  %u",
                                    record->method);
        } else if (record->name_length == 0) {
            /* A stray signature rather than a header: skipped, and the
             * scan goes on behind it. */
            problem = "zero-length name in local header";
        }
        if (problem != nullptr) {
            print_warning(problem, "");
            print_warning("Skipping:  ", "");
            return ziperr::FORM;
        }
    } else if (record->name_length == 0) {
        /* Reading the empty name delivers nothing. */
        return ziperr::EOF_;
    }

    try {
        record->stored_name.resize(record->name_length);
        record->local_extra.resize(extra_length);
    } catch (const std::bad_alloc &) {
        return ziperr::MEM;
    }
    if (!read_archive_exactly(in, record->stored_name.data(), record->name_length) ||
        !read_archive_exactly(in, record->local_extra.data(), extra_length)) {
        if (salvage) {
            print_warning("reading local entry: ", "header cut short");
            print_warning("Skipping:  ", "");
            return ziperr::FORM;
        }
        return ziperr::EOF_;
    }
    /* The name is what precedes its first NUL. */
    record->stored_name.resize(std::strlen(record->stored_name.c_str()));
    record->fs_name = record->stored_name;
    out = std::move(record);
    return 0;
}

/*
 *----------------------------------------------------------------------
 *
 * finish_header_part --
 *
 *	The part that holds the new local header is finished once nothing
 *	more is rewritten in it: in automatic split mode a held part whose
 *	entry has gone on into a later part is closed.
 *
 *----------------------------------------------------------------------
 */
void finish_header_part()
{
    if (split_out.split_method == 1 && split_out.current_local_disk != split_out.current_disk) {
        finish_held_split();
    }
}

/*
 *----------------------------------------------------------------------
 *
 * write_copy_descriptor --
 *
 *	Writes the copy's data descriptor and counts it in tempzn.
 *
 * Results:
 *	0 or 10 (TEMP).
 *
 *----------------------------------------------------------------------
 */
int write_copy_descriptor(const archive_entry &record)
{
    int code = write_data_descriptor(record);
    archive_io.tempzn += archive_io.zip64_entry ? zip::descriptor::ZIP64_SIZE
                                                : zip::descriptor::SIZE;
    return code;
}

/*
 *----------------------------------------------------------------------
 *
 * zipcopy --
 *
 *	Copies one entry of the input archive into the output archive: its
 *	local header, its data and, when it keeps one, its data descriptor.
 *
 * Results:
 *	0 or a code of ziperrors (see entry_copy.h).
 *
 * Side effects:
 *	Reads the input (opening and changing parts), writes the output,
 *	advances tempzn; the entry's position, flags and, under -FF, all of
 *	its header fields; warnings for mismatches between the local and
 *	central headers.
 *
 *----------------------------------------------------------------------
 */
int zipcopy(archive_entry &entry)
{
    /* Where this entry begins: a caller that sets the output back after
     * a failure comes here, never over the entry before it.  A part still
     * held for the entry before is finished first, as the next local
     * header would do. */
    if (split_out.current_local_file) {
        finish_held_split();
    }
    split_out.current_local_disk = split_out.current_disk;
    split_out.current_local_offset = split_out.bytes_this_split;
    split_out.bytes_this_entry = 0;
    archive_io.copied_header_length = 0;

    if (settings.fix == FIX_SALVAGE) {
        return salvage_entry(entry);
    }
    return copy_entry(entry);
}

} // namespace archiver
