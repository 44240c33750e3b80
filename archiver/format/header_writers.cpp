/*
 * header_writers.cpp --
 *
 *	The header writers and the Zip64 and Unicode Path fields they put
 *	into an entry's extra blocks (through the block walks of
 *	extra_fields.cpp).  Every record is assembled whole in a record
 *	buffer and handed to the split-aware writer in one call, so that a
 *	split never cuts a header.
 */

#include "archiver/format/header_writers.h"

#include "archiver/base/messages.h"
#include "archiver/base/run_state.h"
#include "archiver/base/ziperrors.h"
#include "archiver/io/output_calls.h"
#include "archiver/io/split_output.h"
#include "archiver/format/record_buffer.h"
#include "archiver/format/extra_fields.h"
#include "archiver/base/zip_records.h"

#include <zlib.h>

#include <algorithm>
#include <cstring>
#include <new>
#include <string>

namespace archiver {

namespace {

/*
 * Puts a field into one of an entry's blocks; the texts name the
 * allocation that failed, for a block that was empty and for one that
 * had to grow.  A block that would exceed 65,535 bytes is fatal (BIG).
 */
void place_field_or_die(byte_block &block, uint16_t id, const unsigned char *data,
                        std::size_t data_length, const char *new_block_text,
                        const char *grow_text)
{
    const char *text = block.empty() ? new_block_text : grow_text;
    bool placed = false;
    try {
        placed = put_extra_field(block, id, data, data_length);
    } catch (const std::bad_alloc &) {
        fatal_error(ziperr::MEM, text);
    }
    if (!placed) {
        fatal_error(ziperr::BIG, "extra field too long");
    }
}

/* The name a header writes, and whether it needs a Unicode Path field
 * beside it. */
struct header_name {
    std::string written;   /* path prefix and the chosen name */
    bool unicode_field = false;
};

/*
 * Chooses the name of a local (central false) or central header:
 * the UTF-8 name under -UN=UTF8 (and, for the local header of a new
 * entry, in a UTF-8 locale) or when flag bit 11 is already set, else the
 * stored name with a Unicode Path field.  Sets or clears bit 11 as the
 * rule says.  A copied entry (copied: the local header of an entry copied
 * from the old archive) keeps the form its central header has, so that
 * both of its headers name it alike.
 */
header_name choose_name(archive_entry &entry, bool central, bool copied)
{
    header_name name;
    const std::string *chosen = &entry.stored_name;
    if (!entry.utf8_name.empty()) {
        if (settings.utf8_force || (!central && !copied && using_utf8)) {
            entry.flags |= zip::FLAG_UTF8;
            if (!central) {
                entry.local_flags |= zip::FLAG_UTF8;
            }
            chosen = &entry.utf8_name;
        } else if (entry.flags & zip::FLAG_UTF8) {
            chosen = &entry.utf8_name;
        } else {
            name.unicode_field = true;
        }
    } else {
        entry.flags &= static_cast<uint16_t>(~zip::FLAG_UTF8);
        entry.local_flags &= static_cast<uint16_t>(~zip::FLAG_UTF8);
    }
    try {
        if (settings.path_prefix) {
            name.written = *settings.path_prefix + *chosen;
        } else {
            name.written = *chosen;
        }
    } catch (const std::bad_alloc &) {
        fatal_error(ziperr::MEM, "putlocal path prefix");
    }
    if (name.written.size() > 0xFFFF) {
        fatal_error(ziperr::BIG, "entry name too long");
    }
    return name;
}

/* Puts the Unicode Path field for the written name into block. */
void place_unicode_path(const archive_entry &entry, const header_name &name, byte_block &block,
                        const char *new_block_text)
{
    std::string utf8;
    byte_block data;
    try {
        utf8 = settings.path_prefix ? *settings.path_prefix + entry.utf8_name : entry.utf8_name;
        data.resize(zip::extra::UNICODE_PATH_FIXED + utf8.size());
    } catch (const std::bad_alloc &) {
        fatal_error(ziperr::MEM, new_block_text);
    }
    if (data.size() > zip::extra::BLOCK_MAX - zip::extra::HEADER_SIZE) {
        fatal_error(ziperr::BIG, "extra field too long");
    }
    data[0] = zip::extra::UNICODE_PATH_VERSION;
    uLong crc = crc32(0L, Z_NULL, 0);
    crc = crc32_z(crc, reinterpret_cast<const Bytef *>(name.written.data()), name.written.size());
    zip::put32(data.data() + 1, static_cast<uint32_t>(crc));
    std::memcpy(data.data() + zip::extra::UNICODE_PATH_FIXED, utf8.data(), utf8.size());
    place_field_or_die(block, zip::extra::UNICODE_PATH_ID, data.data(), data.size(),
                       new_block_text, "UTF-8 Path Extra Field");
}

/* Adds to tempzn the difference between the name written and the
 * entry's name_length (which the callers count). */
void correct_running_count(const archive_entry &entry, const header_name &name)
{
    archive_io.tempzn += name.written.size();
    archive_io.tempzn -= entry.name_length;
}

/* Appends an extra block or comment to a record buffer when it is not
 * empty. */
void append_block(const byte_block &block, record_buffer &buffer)
{
    if (!block.empty()) {
        append_string_to_mem(block.data(), block.size(), buffer);
    }
}

/* The 32-bit form of a value that the Zip64 field may carry. */
uint32_t size32(uint64_t value, bool marked)
{
    return marked ? zip::MARK32 : static_cast<uint32_t>(value);
}

void print_too_big(const archive_entry &entry)
{
    print_warning("Entry too big:", entry.display_name.c_str());
}

/* The grown archive's restore through the writers; their failures are
 * fatal errors inside the fatal path, reported and not acted on again. */
void write_restored_central_header(const archive_entry &entry)
{
    /* The entry is one of lists.zfiles, owned by the run; the writer may
     * give its central block a Unicode Path or Zip64 field. */
    int status = write_central_header(const_cast<archive_entry &>(entry));
    if (status != 0) {
        fatal_error(status, "was rewriting the central directory");
    }
}

void write_restored_end_records(uint64_t entry_count, uint64_t directory_size,
                                uint64_t directory_offset, const std::string &comment)
{
    int status = write_end_records(entry_count, directory_size, directory_offset,
                                   static_cast<uint16_t>(comment.size()), comment.data());
    if (status != 0) {
        fatal_error(status, "was rewriting the end records");
    }
}

} // namespace

static int write_local_header(archive_entry &entry, int rewrite, bool copied);

/*
 *----------------------------------------------------------------------
 *
 * local_needs_zip64 --
 *
 * Results:
 *	Whether the entry's local header needs the Zip64 field: a size of
 *	2^32 or more, -fz, or standard input (whose size is not known
 *	before its data) unless -fz- forbids it.
 *
 *----------------------------------------------------------------------
 */
bool local_needs_zip64(const archive_entry &entry)
{
    return zip::high_word_set(entry.compressed_size) ||
           zip::high_word_set(entry.uncompressed_size) || settings.force_zip64 == 1 ||
           (entry.fs_name == "-" && settings.force_zip64 != 0);
}

/*
 *----------------------------------------------------------------------
 *
 * putlocal_copied --
 *
 *	The first write of the local header of an entry copied from the old
 *	archive (see putlocal), whose name keeps the form of the entry's
 *	central header: the UTF-8 name with flag bit 11 only when the entry
 *	has that bit or -UN=UTF8 asks for it, else the stored name with a
 *	Unicode Path field when the entry has a UTF-8 name.
 *
 * Results:
 *	As putlocal's.
 *
 *----------------------------------------------------------------------
 */
int putlocal_copied(archive_entry &entry)
{
    return write_local_header(entry, 0, true);
}

/*
 *----------------------------------------------------------------------
 *
 * putlocal --
 *
 *	Writes the entry's local header, first (rewrite 0) or again in place
 *	with the final sizes (rewrite 1).
 *
 * Results:
 *	0, or 10 (TEMP) when fewer bytes were written than the header holds.
 *
 * Side effects:
 *	Decides zip64_entry (first write) and may set zip64_archive
 *	(rewrite); raises version_needed to 45 for Zip64 and puts it back to
 *	20 when a rewrite finds the sizes small after all; places the Zip64
 *	and Unicode Path fields in local_extra; sets or clears flag bit 11.
 *	A first write corrects tempzn for a name written in another length
 *	than name_length.  In automatic split mode a rewrite finishes a held
 *	part.  Sizes that need Zip64 where it cannot be had end the run with
 *	code 6 (BIG).
 *
 *----------------------------------------------------------------------
 */
int putlocal(archive_entry &entry, int rewrite)
{
    return write_local_header(entry, rewrite, false);
}

/* The body of putlocal and putlocal_copied; copied: the entry is copied
 * from the old archive and its name keeps its central header's form. */
static int write_local_header(archive_entry &entry, int rewrite, bool copied)
{
    ArchiveFiles &a = archive_io;
    const bool needed = local_needs_zip64(entry);
    bool write_zip64_field = false;

    if (!rewrite) {
        a.zip64_entry = 0;
        if (needed && settings.force_zip64 == 0) {
            print_too_big(entry);
            fatal_error(ziperr::BIG, "Large entry support disabled with -fz- but needed");
        }
        if (needed) {
            a.zip64_entry = 1;
            entry.version_needed = std::max(entry.version_needed, zip::VERSION_ZIP64);
            write_zip64_field = true;
        }
    } else {
        const int first_had_zip64 = a.zip64_entry;
        a.zip64_entry = 0;
        if (needed && settings.force_zip64 == 0) {
            print_too_big(entry);
            fatal_error(ziperr::BIG, "Large entry support disabled with -fz- but entry needs");
        }
        if (needed && !first_had_zip64) {
            print_too_big(entry);
            fatal_error(ziperr::BIG, "Poor compression resulted in unexpectedly large entry - try -fz");
        }
        if (needed) {
            a.zip64_entry = 1;
            a.zip64_archive = 1;
            entry.version_needed = std::max(entry.version_needed, zip::VERSION_ZIP64);
            write_zip64_field = true;
        } else if (first_had_zip64) {
            /* The field stays, so the header keeps its length. */
            entry.version_needed = zip::VERSION_DEFLATED;
            write_zip64_field = true;
        }
    }

    header_name name = choose_name(entry, false, copied);
    if (write_zip64_field) {
        unsigned char data[zip::extra::ZIP64_LOCAL_DATA];
        zip::put64(data, entry.uncompressed_size);
        zip::put64(data + 8, entry.compressed_size);
        place_field_or_die(entry.local_extra, zip::extra::ZIP64_ID, data, sizeof data,
                           "Zip64 local extra field", "Zip64 Extra Field");
    }
    if (name.unicode_field) {
        place_unicode_path(entry, name, entry.local_extra, "UTF-8 Path local extra field");
    }

    record_buffer buffer;
    start_record_buffer(buffer, "append_ulong_to_mem");
    append_string_to_mem(zip::LOCAL_HEADER_SIG, 4, buffer);
    append_ushort_to_mem(entry.version_needed, buffer);
    append_ushort_to_mem(entry.local_flags, buffer);
    append_ushort_to_mem(entry.method, buffer);
    append_ushort_to_mem(static_cast<uint16_t>(entry.dos_time), buffer);
    append_ushort_to_mem(static_cast<uint16_t>(entry.dos_time >> 16), buffer);
    append_ulong_to_mem(entry.crc32, buffer);
    append_ulong_to_mem(size32(entry.compressed_size, a.zip64_entry != 0), buffer);
    append_ulong_to_mem(size32(entry.uncompressed_size, a.zip64_entry != 0), buffer);
    append_ushort_to_mem(static_cast<uint16_t>(name.written.size()), buffer);
    append_ushort_to_mem(static_cast<uint16_t>(entry.local_extra.size()), buffer);
    append_string_to_mem(name.written.data(), name.written.size(), buffer);
    append_block(entry.local_extra, buffer);

    std::size_t written;
    if (!rewrite) {
        written = write_split_aware(buffer.bytes(), 1, buffer.length, record_kind::LOCAL_HEADER);
        correct_running_count(entry, name);
    } else if (split_out.split_method == 1) {
        written = output_write(local_header_stream(), buffer.bytes(), buffer.length);
        if (split_out.current_local_disk != split_out.current_disk) {
            finish_held_split();
        }
    } else {
        written = output_write(a.y.get(), buffer.bytes(), buffer.length);
    }
    return written == buffer.length ? ziperr::OK : ziperr::TEMP;
}

/*
 *----------------------------------------------------------------------
 *
 * add_central_zip64_extra --
 *
 *	Puts the central Zip64 field, holding the values whose fixed fields
 *	get the marker, into the entry's central block.
 *
 * Results:
 *	0; 6 (BIG) under -fz- when a value needs it (warning, block
 *	unchanged); 4 (MEM) when the block cannot be built (unchanged).
 *
 *----------------------------------------------------------------------
 */
int add_central_zip64_extra(archive_entry &entry)
{
    unsigned char data[28];
    std::size_t length = 0;
    if (zip::high_word_set(entry.uncompressed_size) || settings.force_zip64 == 1) {
        zip::put64(data + length, entry.uncompressed_size);
        length += 8;
    }
    if (zip::high_word_set(entry.compressed_size)) {
        zip::put64(data + length, entry.compressed_size);
        length += 8;
    }
    if (zip::high_word_set(entry.local_header_offset)) {
        zip::put64(data + length, entry.local_header_offset);
        length += 8;
    }
    if (entry.disk_start > 0xFFFF) {
        zip::put32(data + length, entry.disk_start);
        length += 4;
    }
    if (length == 0) {
        return ziperr::OK;
    }
    if (settings.force_zip64 == 0) {
        print_warning("Large entry support disabled using -fz- but needed", "");
        return ziperr::BIG;
    }
    try {
        if (!append_extra_field(entry.central_extra, zip::extra::ZIP64_ID, data, length)) {
            return ziperr::BIG;
        }
    } catch (const std::bad_alloc &) {
        return ziperr::MEM;
    }
    return ziperr::OK;
}

/*
 *----------------------------------------------------------------------
 *
 * write_central_header --
 *
 *	Writes the entry's central header as a central-header record.
 *
 * Results:
 *	0; 10 (TEMP) after a short write; 4 or 6 from
 *	add_central_zip64_extra, when nothing is written.
 *
 * Side effects:
 *	Flag bit 11, central_extra (Unicode Path, Zip64), tempzn corrected
 *	for the name's written length; the split counters of the central
 *	directory.
 *
 *----------------------------------------------------------------------
 */
int write_central_header(archive_entry &entry)
{
    header_name name = choose_name(entry, true, false);
    if (name.unicode_field) {
        place_unicode_path(entry, name, entry.central_extra, "UTF-8 Path cen extra field");
    }
    const bool big_compressed = zip::high_word_set(entry.compressed_size);
    const bool big_uncompressed =
        zip::high_word_set(entry.uncompressed_size) || settings.force_zip64 == 1;
    const bool big_offset = zip::high_word_set(entry.local_header_offset);
    const bool big_disk = entry.disk_start > 0xFFFF;
    if (big_compressed || big_uncompressed || big_offset || big_disk) {
        int status = add_central_zip64_extra(entry);
        if (status != ziperr::OK) {
            return status;
        }
    }

    record_buffer buffer;
    append_string_to_mem(zip::CENTRAL_HEADER_SIG, 4, buffer);
    append_ushort_to_mem(entry.version_made_by, buffer);
    append_ushort_to_mem(entry.version_needed, buffer);
    append_ushort_to_mem(entry.flags, buffer);
    append_ushort_to_mem(entry.method, buffer);
    append_ushort_to_mem(static_cast<uint16_t>(entry.dos_time), buffer);
    append_ushort_to_mem(static_cast<uint16_t>(entry.dos_time >> 16), buffer);
    append_ulong_to_mem(entry.crc32, buffer);
    append_ulong_to_mem(size32(entry.compressed_size, big_compressed), buffer);
    append_ulong_to_mem(size32(entry.uncompressed_size, big_uncompressed), buffer);
    append_ushort_to_mem(static_cast<uint16_t>(name.written.size()), buffer);
    append_ushort_to_mem(static_cast<uint16_t>(entry.central_extra.size()), buffer);
    append_ushort_to_mem(static_cast<uint16_t>(entry.entry_comment.size()), buffer);
    append_ushort_to_mem(big_disk ? zip::MARK16 : static_cast<uint16_t>(entry.disk_start), buffer);
    append_ushort_to_mem(entry.internal_attributes, buffer);
    append_ulong_to_mem(entry.external_attributes, buffer);
    append_ulong_to_mem(size32(entry.local_header_offset, big_offset), buffer);
    append_string_to_mem(name.written.data(), name.written.size(), buffer);
    append_block(entry.central_extra, buffer);
    append_block(entry.entry_comment, buffer);

    std::size_t written =
        write_split_aware(buffer.bytes(), 1, buffer.length, record_kind::CENTRAL_HEADER);
    correct_running_count(entry, name);
    return written == buffer.length ? ziperr::OK : ziperr::TEMP;
}

/*
 *----------------------------------------------------------------------
 *
 * write_data_descriptor --
 *
 *	Writes the entry's data descriptor, with 8-byte sizes when the
 *	entry's local header has the Zip64 field (zip64_entry).
 *
 * Results:
 *	0, or 10 (TEMP) after a short write.
 *
 * Side effects:
 *	In automatic split mode a held part (the entry's data crossed into
 *	another part) is closed and named.
 *
 *----------------------------------------------------------------------
 */
int write_data_descriptor(const archive_entry &entry)
{
    record_buffer buffer;
    append_string_to_mem(zip::DATA_DESCRIPTOR_SIG, 4, buffer);
    append_ulong_to_mem(entry.crc32, buffer);
    if (archive_io.zip64_entry) {
        append_int64_to_mem(entry.compressed_size, buffer);
        append_int64_to_mem(entry.uncompressed_size, buffer);
    } else {
        append_ulong_to_mem(static_cast<uint32_t>(entry.compressed_size), buffer);
        append_ulong_to_mem(static_cast<uint32_t>(entry.uncompressed_size), buffer);
    }
    std::size_t written =
        write_split_aware(buffer.bytes(), 1, buffer.length, record_kind::OTHER_HEADER);
    /* No rewrite follows a descriptor: the part that holds the entry's
     * local header is finished now. */
    if (split_out.split_method == 1 && split_out.current_local_disk != split_out.current_disk) {
        finish_held_split();
    }
    return written == buffer.length ? ziperr::OK : ziperr::TEMP;
}

/*
 *----------------------------------------------------------------------
 *
 * archive_comment_to_write --
 *
 *	The archive comment a run writes, kept from the old archive or
 *	given with -z.  A signature of an end record, a Zip64 end record or
 *	a Zip64 locator in it would be taken for the archive's own records
 *	by readers that search from the end of the file (an archive or an
 *	old end record kept in the comment), so the comment ends before the
 *	first of them.
 *
 * Results:
 *	The comment, cut before the first such signature.
 *
 * Side effects:
 *	The warning "archive comment cut before an end-record signature"
 *	when the comment was cut.
 *
 *----------------------------------------------------------------------
 */
std::string archive_comment_to_write(const std::string &comment)
{
    static const unsigned char *const signatures[] = {
        zip::END_RECORD_SIG, zip::ZIP64_END_RECORD_SIG, zip::ZIP64_LOCATOR_SIG};
    std::size_t cut = comment.size();
    for (const unsigned char *signature : signatures) {
        const std::string text(reinterpret_cast<const char *>(signature), 4);
        cut = std::min(cut, comment.find(text));
    }
    if (cut == comment.size()) {
        return comment;
    }
    print_warning("archive comment cut before an end-record signature", "");
    return comment.substr(0, cut);
}

/*
 *----------------------------------------------------------------------
 *
 * write_end_records --
 *
 *	Writes the block of end records in one piece: the Zip64 end record
 *	and its locator when the archive needs them, then the end of central
 *	directory record and the comment.  The Zip64 records are written when
 *	the directory's size, the entry count or directory_offset need more
 *	than their fixed fields hold (the count more than 0xFFFF), when the
 *	directory starts at 2^32 or more in its part, when an entry's header
 *	kept a Zip64 field (zip64_archive), under -fz (the end record's
 *	offset is then always the marker), and when the block lies on part
 *	65,535 or later or the directory starts there.
 *
 * Results:
 *	0, or 10 (TEMP) after a short write.
 *
 * Side effects:
 *	zip64_eocd_disk and zip64_eocd_offset name where the Zip64 end
 *	record goes: the current part, or the start of the next one when the
 *	block moves there whole.  cd_start_disk becomes 0 when no central
 *	header was written.
 *
 *----------------------------------------------------------------------
 */
int write_end_records(uint64_t entry_count, uint64_t directory_size, uint64_t directory_offset,
                      uint16_t comment_length, const char *comment)
{
    SplitOutputState &s = split_out;
    const std::size_t comment_bytes = (comment != nullptr && comment_length != 0) ? comment_length : 0;
    if (s.cd_start_disk < 0) {
        s.cd_start_disk = 0;
    }
    bool zip64 = zip::high_word_set(directory_size) || zip::high_word_set(entry_count) ||
                 entry_count > 0xFFFF || zip::high_word_set(directory_offset) ||
                 zip::high_word_set(s.cd_start_offset) || archive_io.zip64_archive ||
                 settings.force_zip64 == 1 ||
                 static_cast<unsigned long>(s.cd_start_disk) >= 0xFFFF;

    /* Where the block lands: it moves whole to a new part when the
     * current one lacks the room. */
    unsigned long disk = s.current_disk;
    uint64_t entries_this_disk = s.cd_entries_this_disk;
    uint64_t offset_on_disk = s.bytes_this_split;
    for (int pass = 0; pass < 2; pass++) {
        const uint64_t block_size =
            (zip64 ? zip::zip64_end::SIZE + zip::zip64_locator::SIZE : 0) + zip::end::SIZE +
            comment_bytes;
        if (s.split_method != 0 && s.split_size != 0 &&
            (s.bytes_this_split >= s.split_size ||
             s.split_size - s.bytes_this_split < block_size)) {
            disk = s.current_disk + 1;
            entries_this_disk = 0;
            offset_on_disk = 0;
        }
        /* 65,535 parts or more: the part count needs the Zip64 records. */
        if (zip64 || disk + 1 < 0xFFFF) {
            break;
        }
        zip64 = true;
    }
    split_in.zip64_eocd_disk = disk;
    split_in.zip64_eocd_offset = offset_on_disk;

    record_buffer buffer;
    if (zip64) {
        append_string_to_mem(zip::ZIP64_END_RECORD_SIG, 4, buffer);
        append_int64_to_mem(zip::zip64_end::REST_SIZE, buffer);
        append_ushort_to_mem(zip::zip64_end::MADE_BY_VALUE, buffer);
        append_ushort_to_mem(zip::zip64_end::NEEDED_VALUE, buffer);
        append_ulong_to_mem(static_cast<uint32_t>(disk), buffer);
        append_ulong_to_mem(static_cast<uint32_t>(s.cd_start_disk), buffer);
        append_int64_to_mem(entries_this_disk, buffer);
        append_int64_to_mem(entry_count, buffer);
        append_int64_to_mem(directory_size, buffer);
        append_int64_to_mem(s.cd_start_offset, buffer);

        append_string_to_mem(zip::ZIP64_LOCATOR_SIG, 4, buffer);
        append_ulong_to_mem(static_cast<uint32_t>(split_in.zip64_eocd_disk), buffer);
        append_int64_to_mem(split_in.zip64_eocd_offset, buffer);
        append_ulong_to_mem(static_cast<uint32_t>(disk + 1), buffer);
    }

    auto limit16 = [](uint64_t value) {
        return value >= 0xFFFF ? zip::MARK16 : static_cast<uint16_t>(value);
    };
    append_string_to_mem(zip::END_RECORD_SIG, 4, buffer);
    append_ushort_to_mem(limit16(disk), buffer);
    append_ushort_to_mem(limit16(static_cast<uint64_t>(s.cd_start_disk)), buffer);
    append_ushort_to_mem(limit16(entries_this_disk), buffer);
    append_ushort_to_mem(limit16(s.total_cd_entries), buffer);
    append_ulong_to_mem(size32(directory_size, zip::high_word_set(directory_size)), buffer);
    append_ulong_to_mem(size32(s.cd_start_offset, settings.force_zip64 == 1 ||
                                                      zip::high_word_set(s.cd_start_offset)),
                        buffer);
    append_ushort_to_mem(comment_length, buffer);
    if (comment_bytes != 0) {
        append_string_to_mem(comment, comment_bytes, buffer);
    }

    std::size_t written =
        write_split_aware(buffer.bytes(), 1, buffer.length, record_kind::OTHER_HEADER);
    return written == buffer.length ? ziperr::OK : ziperr::TEMP;
}

/*
 *----------------------------------------------------------------------
 *
 * install_grow_restore_writers --
 *
 *	Gives the fatal path the header writers for putting a grown archive
 *	back.
 *
 * Side effects:
 *	Fills the empty slots of grow_restore_writers.
 *
 *----------------------------------------------------------------------
 */
void install_grow_restore_writers()
{
    if (grow_restore_writers.central_header == nullptr) {
        grow_restore_writers.central_header = write_restored_central_header;
    }
    if (grow_restore_writers.end_records == nullptr) {
        grow_restore_writers.end_records = write_restored_end_records;
    }
}

} // namespace archiver
