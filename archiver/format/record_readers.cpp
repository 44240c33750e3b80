/*
 * record_readers.cpp --
 *
 *	The readers shared by the archive reader, the salvage, the entry copy
 *	and the writing pass.
 */

#include "archiver/format/record_readers.h"

#include "archiver/base/messages.h"
#include "archiver/base/run_state.h"
#include "archiver/files/charsets.h"
#include "archiver/format/extra_fields.h"
#include "archiver/io/input_splits.h"
#include "archiver/io/archive_reads.h"
#include "archiver/base/zip_records.h"
#include "archiver/syscalls/file_calls.h"

#include <sys/stat.h>

#include <zlib.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <new>

namespace archiver {

namespace {

constexpr std::size_t FIELD_HEADER = zip::extra::HEADER_SIZE;
constexpr std::size_t UNICODE_FIELD_FIXED = zip::extra::UNICODE_PATH_FIXED;
constexpr uint64_t SIZE_IN_ZIP64 = zip::MARK32;

constexpr const char BAD_UNICODE_FIELD[] =
    "Unicode Path extra field runs past its block or is too short: ";
constexpr const char BAD_ZIP64_FIELD[] =
    "Zip64 extra field runs past its block or is too short: ";

/* The display form of an entry's stored name, for messages. */
std::string display_of(const archive_entry &entry)
{
    std::optional<std::string> shown = local_to_display_string(entry.stored_name.c_str());
    return shown ? *shown : entry.stored_name;
}

/* Closes the input part. */
void close_input()
{
    archive_io.in_file.reset();
}

/*
 * The field of id in block with its data bounded by the block.  Sets
 * *found when the block has such a field; returns its data length in
 * *data_length and a pointer to its data, or NULL when the field's data
 * runs past the block.
 */
const unsigned char *bounded_field(uint16_t id, const byte_block &block, bool *found,
                                   std::size_t *data_length)
{
    *found = false;
    if (block.empty()) {
        return nullptr;
    }
    const unsigned char *field = find_extra_field(id, block.data(), block.size());
    if (field == nullptr) {
        return nullptr;
    }
    *found = true;
    std::size_t start = static_cast<std::size_t>(field - block.data()) + FIELD_HEADER;
    std::size_t length = zip::get16(field + 2);
    if (length > block.size() - start) {
        return nullptr;
    }
    *data_length = length;
    return field + FIELD_HEADER;
}

/* The Unicode Path check of one block of entry; see the header. */
int read_unicode_path(archive_entry &entry, const byte_block &block)
{
    entry.utf8_name.clear();
    bool found;
    std::size_t length = 0;
    const unsigned char *data = bounded_field(zip::extra::UNICODE_PATH_ID, block, &found, &length);
    if (!found) {
        return 0;
    }
    if (data == nullptr || length < UNICODE_FIELD_FIXED) {
        print_warning(BAD_UNICODE_FIELD, display_of(entry).c_str());
        return ziperr::FORM;
    }
    if (data[0] > 1) {
        print_warning("Unicode Path Extra Field version > 1 - skipping",
                      display_of(entry).c_str());
        return 0;
    }
    uint32_t field_crc = zip::get32(data + 1);
    uLong name_crc = crc32(0L, reinterpret_cast<const Bytef *>(entry.stored_name.c_str()),
                           static_cast<uInt>(std::strlen(entry.stored_name.c_str())));
    if (name_crc == field_crc) {
        if (length == UNICODE_FIELD_FIXED) {
            entry.utf8_name = entry.stored_name;
        } else {
            entry.utf8_name.assign(reinterpret_cast<const char *>(data + UNICODE_FIELD_FIXED),
                                   length - UNICODE_FIELD_FIXED);
            /* The name ends at its first NUL, as a C string would. */
            entry.utf8_name.resize(std::strlen(entry.utf8_name.c_str()));
        }
        return 0;
    }
    switch (settings.unicode_mismatch) {
    case 1:
        print_warning("Unicode does not match path - ignoring Unicode: ",
                      display_of(entry).c_str());
        return 0;
    case 2:
        return 0;
    default:
        errbuf_printf("Unicode does not match path:  %s\n"
                      "                     Likely entry name changed but Unicode not updated\n"
                      "                     Use -UN=i to ignore errors or n for no Unicode paths",
                      display_of(entry).c_str());
        print_warning(errbuf, "");
        fatal_error(ziperr::FORM, "Unicode path error");
    }
}

} // namespace

bool read_archive_exactly(FILE *stream, void *buffer, std::size_t length)
{
    return archive_read_exactly(stream, buffer, length);
}

/*
 *----------------------------------------------------------------------
 *
 * descriptor_crc_agrees --
 *
 *	Whether the data descriptor of an entry written with one carries
 *	crc: the descriptor follows the data, whose local header begins at
 *	header_offset and takes header_length bytes, with or without its
 *	signature.  A descriptor that lies past the end of the part (its
 *	entry crosses into the next part) or that the part ends before is
 *	taken as agreeing: nothing there contradicts the central header.
 *	A read that fails ends the run.
 *
 * Results:
 *	True when the descriptor carries crc or cannot be read.
 *
 * Side effects:
 *	Moves the input stream.
 *
 *----------------------------------------------------------------------
 */
bool descriptor_crc_agrees(FILE *in, int64_t part_size, uint64_t header_offset,
                           uint64_t header_length, uint64_t compressed_size, uint32_t crc)
{
    uint64_t position;
    unsigned char bytes[8];
    if (part_size < 0 || __builtin_add_overflow(header_offset, header_length, &position) ||
        __builtin_add_overflow(position, compressed_size, &position) ||
        position > static_cast<uint64_t>(part_size) ||
        static_cast<uint64_t>(part_size) - position < sizeof bytes ||
        !archive_seek(in, static_cast<off_t>(position), SEEK_SET) ||
        !read_archive_exactly(in, bytes, sizeof bytes)) {
        std::clearerr(in);
        return true;
    }
    return zip::get32(bytes) == crc ||
           (std::memcmp(bytes, zip::DATA_DESCRIPTOR_SIG, 4) == 0 && zip::get32(bytes + 4) == crc);
}

/*
 *----------------------------------------------------------------------
 *
 * find_local_header --
 *
 *	Positions the open input part behind the signature of entry's local
 *	header, where the central directory says it is.
 *
 * Results:
 *	0, and the part's size in *part_size; 3 (FORM) when no local header
 *	signature stands there.  A look at the part, a seek or a read that
 *	fails ends the run.
 *
 * Side effects:
 *	A failure warns and closes the input.
 *
 *----------------------------------------------------------------------
 */
int find_local_header(const archive_entry &entry, int64_t *part_size)
{
    FILE *in = archive_io.in_file.get();
    *part_size = archive_size(fileno(in));
    /* An offset beyond the part's end is the archive's damage: it is not
     * looked for. */
    if (entry.local_header_offset > static_cast<uint64_t>(*part_size) ||
        static_cast<uint64_t>(*part_size) - entry.local_header_offset <
            sizeof zip::LOCAL_HEADER_SIG) {
        close_input();
        print_warning("Did not find entry for ", entry.stored_name.c_str());
        return ziperr::FORM;
    }
    if (!archive_seek(in, static_cast<off_t>(entry.local_header_offset), SEEK_SET)) {
        const char *text = std::strerror(errno);
        close_input();
        print_warning("reading archive fseek: ", text);
        return ziperr::READ;
    }
    if (!read_signature_matches(in, zip::LOCAL_HEADER_SIG)) {
        close_input();
        print_warning("Did not find entry for ", entry.stored_name.c_str());
        return ziperr::FORM;
    }
    return 0;
}

/*
 *----------------------------------------------------------------------
 *
 * take_local_header_fields --
 *
 *	Copies the fields a local header shares with the entry record.
 *
 *----------------------------------------------------------------------
 */
void take_local_header_fields(archive_entry &record, const unsigned char *header)
{
    record.version_needed = zip::get16(header + zip::local::VERSION_NEEDED);
    record.local_flags = zip::get16(header + zip::local::FLAGS);
    record.method = zip::get16(header + zip::local::METHOD);
    record.dos_time = zip::get32(header + zip::local::TIME);
    record.crc32 = zip::get32(header + zip::local::CRC32);
    record.name_length = zip::get16(header + zip::local::NAME_LENGTH);
}

/*
 *----------------------------------------------------------------------
 *
 * read_local_header --
 *
 *	Reads the local header of entry for the writing pass.
 *
 * Results:
 *	0 and a new record in out, or an error code (see the header).
 *
 * Side effects:
 *	Opens, changes or closes the input part; warnings; sets
 *	zip64_entry.  The input part stays open for the next call.
 *
 *----------------------------------------------------------------------
 */
int read_local_header(std::unique_ptr<archive_entry> &out, const archive_entry &entry)
{
    if (entry.disk_start != split_in.current_in_disk) {
        close_input();
    }
    split_in.current_in_disk = entry.disk_start;
    if (!archive_io.in_file) {
        int code = open_input_part_or_ask(entry.disk_start);
        if (code != 0) {
            return code;
        }
    }
    int64_t part_size = -1;
    int code = find_local_header(entry, &part_size);
    if (code != 0) {
        return code;
    }
    FILE *in = archive_io.in_file.get();
    unsigned char header[zip::local::SIZE];
    if (!read_archive_exactly(in, header + 4, zip::local::SIZE - 4)) {
        print_warning("reading local entry: ", std::strerror(errno));
        close_input();
        return ziperr::EOF_;
    }

    auto record = std::unique_ptr<archive_entry>(new (std::nothrow) archive_entry);
    if (!record) {
        print_warning("reading entry", "");
        close_input();
        return ziperr::MEM;
    }
    take_local_header_fields(*record, header);
    std::size_t extra_length = zip::get16(header + zip::local::EXTRA_LENGTH);

    if (record->name_length == 0) {
        return ziperr::EOF_;
    }
    /* A name and block that would run past the end of the part are not
     * set aside: the header ends early. */
    if (entry.local_header_offset + zip::local::SIZE + record->name_length + extra_length >
        static_cast<uint64_t>(part_size)) {
        return ziperr::EOF_;
    }
    record->stored_name.resize(record->name_length);
    if (!read_archive_exactly(in, record->stored_name.data(), record->name_length)) {
        return ziperr::EOF_;
    }
    record->local_extra.resize(extra_length);
    if (!read_archive_exactly(in, record->local_extra.data(), extra_length)) {
        return ziperr::EOF_;
    }
    /* The name is what precedes its first NUL. */
    record->stored_name.resize(std::strlen(record->stored_name.c_str()));

    if (settings.unicode_mismatch != UNICODE_PATHS_NOT_READ) {
        int code = read_local_unicode_path(*record);
        if (code != 0) {
            return code;
        }
    }
    record->fs_name = record->stored_name;
    int zip64 = read_local_zip64_extra(*record);
    if (zip64 != 0 && zip64 != 1) {
        return zip64;
    }

    const char *name = entry.stored_name.c_str();
    if (record->version_needed != entry.version_needed) {
        errbuf_printf("Local Version Needed (%d) does not match CD (%d): ",
                      record->version_needed, entry.version_needed);
        print_warning(errbuf, name);
    }
    if (record->local_flags != entry.flags) {
        print_warning("Local Entry Flag does not match CD: ", name);
    }
    /* Written with a data descriptor, the local header holds no CRC: the
     * descriptor after the data does. */
    bool crc_agrees = record->crc32 == entry.crc32;
    if (record->local_flags & zip::FLAG_DATA_DESCRIPTOR) {
        crc_agrees = descriptor_crc_agrees(in, part_size, entry.local_header_offset,
                                           zip::local::SIZE + record->name_length + extra_length,
                                           entry.compressed_size, entry.crc32);
    }
    if (!crc_agrees) {
        print_warning("Local Entry CRC does not match CD: ", name);
    }
    record->compressed_size = entry.compressed_size;
    record->uncompressed_size = entry.uncompressed_size;
    out = std::move(record);
    return 0;
}

int read_central_unicode_path(archive_entry &entry)
{
    return read_unicode_path(entry, entry.central_extra);
}

int read_local_unicode_path(archive_entry &entry)
{
    return read_unicode_path(entry, entry.local_extra);
}

/*
 *----------------------------------------------------------------------
 *
 * read_local_zip64_extra --
 *
 *	Takes the 64-bit sizes of the entry's local Zip64 field.
 *
 * Results:
 *	1, 0 or 3 (see the header).
 *
 * Side effects:
 *	Sets zip64_entry; may set the entry's sizes; a warning on refusal.
 *
 *----------------------------------------------------------------------
 */
int read_local_zip64_extra(archive_entry &entry)
{
    archive_io.zip64_entry = 0;
    bool found;
    std::size_t length = 0;
    const unsigned char *data = bounded_field(zip::extra::ZIP64_ID, entry.local_extra, &found, &length);
    if (!found) {
        return 0;
    }
    archive_io.zip64_entry = 1;
    std::size_t needed = (entry.uncompressed_size == SIZE_IN_ZIP64 ? 8 : 0) +
                         (entry.compressed_size == SIZE_IN_ZIP64 ? 8 : 0);
    if (data == nullptr || length < needed) {
        print_warning(BAD_ZIP64_FIELD, display_of(entry).c_str());
        return ziperr::FORM;
    }
    if (entry.uncompressed_size == SIZE_IN_ZIP64) {
        entry.uncompressed_size = zip::get64(data);
        data += 8;
    }
    if (entry.compressed_size == SIZE_IN_ZIP64) {
        entry.compressed_size = zip::get64(data);
    }
    return 1;
}

/*
 *----------------------------------------------------------------------
 *
 * warn_unusual_entry_fields --
 *
 *	One warning for each unusual value in the entry's headers.
 *
 *----------------------------------------------------------------------
 */
void warn_unusual_entry_fields(const archive_entry &entry)
{
    const char *name = entry.display_name.c_str();
    unsigned made_by = entry.version_made_by & 0xFF;
    unsigned host = entry.version_made_by >> 8;
    if (host > 30) {
        errbuf_printf("made by version %d.%d on system type %d: ", made_by / 10, made_by % 10,
                      host);
        print_warning(errbuf, name);
    }
    unsigned needed = entry.version_needed & 0xFF;
    if (entry.version_needed != 10 && entry.version_needed != 11 &&
        entry.version_needed != 20) {
        errbuf_printf("needs drovel %d.%d on system type %d: ", needed / 10, needed % 10,
                      entry.version_needed >> 8);
        print_warning(errbuf, name);
    }
    if (settings.fix == FIX_SALVAGE && entry.local_flags != entry.flags) {
        errbuf_printf("local flags = 0x%04x, central = 0x%04x: ", entry.local_flags,
                      entry.flags);
        print_warning(errbuf, name);
    } else if ((entry.flags & 0xFFF0) != 0 && (entry.flags & 0xFFF0) != zip::FLAG_UTF8) {
        errbuf_printf("undefined bits used in flags = 0x%04x: ", entry.flags);
        print_warning(errbuf, name);
    }
    if (entry.method > 8) {
        errbuf_printf("unknown compression method %u: ", entry.method);
        print_warning(errbuf, name);
    }
    if (entry.disk_start != 0) {
        errbuf_printf("starts on disk %lu: ", static_cast<unsigned long>(entry.disk_start));
        print_warning(errbuf, name);
    }
    if (entry.internal_attributes > 2) {
        errbuf_printf("unknown internal attributes = 0x%04x: ", entry.internal_attributes);
        print_warning(errbuf, name);
    }
}

/*
 *----------------------------------------------------------------------
 *
 * scan_to_next_signature --
 *
 *	Reads forward to just past the next "PK" and two bytes of 0-15.
 *
 * Results:
 *	1 when one was found, else 0.
 *
 * Side effects:
 *	Remembers the signature.
 *
 *----------------------------------------------------------------------
 */
int scan_to_next_signature(FILE *stream)
{
    unsigned char found[4] = {'P', 'K', 0, 0};
    int matched = 0;   /* bytes of the signature matched so far */
    int c;
    while ((c = archive_getc(stream)) != EOF) {
        if (c == 'P') {
            matched = 1;
        } else if (matched == 1) {
            matched = c == 'K' ? 2 : 0;
        } else if (matched >= 2) {
            if (c < 16) {
                found[matched] = static_cast<unsigned char>(c);
                if (++matched == 4) {
                    std::copy(found, found + 4, split_in.last_signature.begin());
                    return 1;
                }
            } else {
                matched = 0;
            }
        }
    }
    return 0;
}

int read_signature_matches(FILE *stream, const unsigned char *signature)
{
    unsigned char bytes[4];
    return read_archive_exactly(stream, bytes, sizeof bytes) &&
           std::memcmp(bytes, signature, sizeof bytes) == 0;
}

int signature_equals(const unsigned char *signature)
{
    const auto &last = split_in.last_signature;
    return std::memcmp(last.data(), signature, last.size()) == 0;
}

const unsigned char *last_signature_bytes()
{
    return split_in.last_signature.data();
}

/*
 *----------------------------------------------------------------------
 *
 * parse_time_extra_fields --
 *
 *	Takes the times of the old Unix, extended timestamp and Unix uid/gid
 *	marker fields of block, the newer fields overruling the old one.
 *
 * Results:
 *	The EXTRA_* bits of the times taken.
 *
 * Side effects:
 *	Fills *times.
 *
 *----------------------------------------------------------------------
 */
int parse_time_extra_fields(const unsigned char *block, std::size_t length, int central,
                            extra_times *times)
{
    if (block == nullptr || length < FIELD_HEADER ||
        zip::get16(block + 2) > length - FIELD_HEADER) {
        return 0;
    }
    int flags = 0;
    bool newer_seen = false;
    std::size_t position = 0;
    for (;;) {
        uint16_t id = zip::get16(block + position);
        std::size_t size = zip::get16(block + position + 2);
        const unsigned char *data = block + position + FIELD_HEADER;
        if (id == zip::extra::OLD_UNIX_ID) {
            if (size >= 8 && !newer_seen) {
                times->access_time = zip::get32(data);
                times->modification_time = zip::get32(data + 4);
                flags |= EXTRA_MTIME | EXTRA_ATIME;
            }
        } else if (id == zip::extra::UNIX_STANDARD_ID) {
            if (!newer_seen) {
                flags = 0;
                newer_seen = true;
            }
        } else if (id == zip::extra::TIMESTAMP_ID) {
            flags = 0;
            newer_seen = true;
            if (size > 0) {
                flags = data[0] & (EXTRA_MTIME | EXTRA_ATIME | EXTRA_CTIME);
                std::size_t offset = 1;
                if (flags & EXTRA_MTIME) {
                    if (size >= offset + 4) {
                        times->modification_time = zip::get32(data + 1);
                        offset += 4;
                    } else {
                        flags &= ~EXTRA_MTIME;
                    }
                }
                if (!central) {
                    if (flags & EXTRA_ATIME) {
                        if (size >= offset + 4) {
                            times->access_time = zip::get32(data + offset);
                            offset += 4;
                        } else {
                            flags &= ~EXTRA_ATIME;
                        }
                    }
                    if (flags & EXTRA_CTIME) {
                        if (size >= offset + 4) {
                            times->creation_time = zip::get32(data + offset);
                        } else {
                            flags &= ~EXTRA_CTIME;
                        }
                    }
                }
            }
        }
        position += FIELD_HEADER + size;
        if (length - position <= 3 ||
            zip::get16(block + position + 2) > length - position - FIELD_HEADER) {
            break;
        }
    }
    return flags;
}

int get_entry_extra_times(const archive_entry &entry, extra_times *times)
{
    int flags = parse_time_extra_fields(entry.local_extra.data(), entry.local_extra.size(), 0,
                                        times);
    if (flags == 0 && !entry.central_extra.empty()) {
        flags = parse_time_extra_fields(entry.central_extra.data(), entry.central_extra.size(),
                                        1, times);
    }
    return flags;
}

std::string add_zip_suffix(const std::string &name)
{
    std::string named = name;
    if (settings.adjust) {
        return named;
    }
    std::size_t slash = named.rfind('/');
    std::size_t last = slash == std::string::npos ? 0 : slash + 1;
    if (named.find('.', last) == std::string::npos) {
        named += ".zip";
    }
    return named;
}

} // namespace archiver
