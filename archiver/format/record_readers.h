/*
 * record_readers.h --
 *
 *	Small readers that the archive reader, the salvage, the entry copy
 *	and the writing pass share: the local header of one entry, the
 *	Unicode Path and Zip64 extra fields, the warnings about unusual
 *	header values, the forward scanner for "PK" signatures, the time
 *	extra fields, the ".zip" suffix of an archive name and the size of
 *	an open stream.  The walks over an extra block are in extra_fields.h.
 *
 *	Every extra-field reader stays inside its block: a field that runs
 *	past the block, or is too short for the values asked of it, refuses
 *	the entry with code 3 (FORM) after a warning that names it.
 */

#ifndef KESTROVE_ARCHIVER_FORMAT_RECORD_READERS_H
#define KESTROVE_ARCHIVER_FORMAT_RECORD_READERS_H

#include "archiver/base/entry_records.h"

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>

namespace archiver {

/* Reads exactly length bytes of the archive being read from stream: true
 * when all were read, false when the part ends first; a read that fails
 * ends the run (io/archive_reads.h). */
bool read_archive_exactly(FILE *stream, void *buffer, std::size_t length);

/* The value of unicode_mismatch under which Unicode Path fields are not
 * read at all (-UN=no). */
constexpr int UNICODE_PATHS_NOT_READ = 3;

/*
 * Reads the local header of entry from the input part that holds it
 * (opening or changing parts as needed) into a new record stored in out.
 * Returns 0; 2 when the header, its name or its extra block ends early or
 * the name is empty; 3 when no local header stands at the entry's offset
 * (or an extra field of it is refused); 4 without memory; 9 when the user
 * quit at the missing-part question; 11 after a seek or read error.
 */
int read_local_header(std::unique_ptr<archive_entry> &out, const archive_entry &entry);

/*
 * The Unicode Path check of the entry's central (or local) extra block:
 * sets utf8_name from a field whose CRC matches stored_name, or clears it.
 * Returns 0, or 3 (FORM) after a warning when the field runs past its
 * block or holds fewer than 5 data bytes.  A name mismatch under the
 * default -UN setting ends the run (code 3, "Unicode path error").
 */
int read_central_unicode_path(archive_entry &entry);
int read_local_unicode_path(archive_entry &entry);

/*
 * Looks for a Zip64 field in the entry's local extra block and takes the
 * 8-byte sizes that its header fields leave at 0xFFFFFFFF.  Returns 1 and
 * sets zip64_entry when the block has the field, 0 (zip64_entry cleared)
 * when it has none, 3 (FORM) after a warning when the field cannot supply
 * its values from inside itself and its block.
 */
int read_local_zip64_extra(archive_entry &entry);

/*
 * Positions the open input part (archive_io.in_file) behind the signature
 * of entry's local header, at local_header_offset, and gives the part's
 * size.  Returns 0, 11 (READ) when the part cannot be positioned at all,
 * or 3 (FORM) when the offset lies beyond the part or no local header
 * signature stands there; a failure warns ("reading archive fseek: "
 * with the system's text, "Did not find entry for " with the name) and
 * closes the input.  A read, seek or look that fails ends the run.
 */
int find_local_header(const archive_entry &entry, int64_t *part_size);

/*
 * Whether the data descriptor of an entry written with one carries crc:
 * the descriptor follows compressed_size bytes of data behind the local
 * header that begins at header_offset and takes header_length bytes, with
 * or without its signature.  One that lies past the end of the part (of
 * part_size bytes, -1 when unknown) or cannot be read agrees: nothing
 * there contradicts the central header.  Moves the input stream.
 */
bool descriptor_crc_agrees(FILE *in, int64_t part_size, uint64_t header_offset,
                           uint64_t header_length, uint64_t compressed_size, uint32_t crc);

/* Takes into record the fields of a local header (its 30 bytes, the
 * signature first) that both the record and the header have: version
 * needed, flags, method, time, CRC-32 and name length. */
void take_local_header_fields(archive_entry &record, const unsigned char *header);

/* Warnings about header values that this archiver does not expect. */
void warn_unusual_entry_fields(const archive_entry &entry);

/*
 * Reads stream byte by byte up to and past the next "PK" followed by two
 * bytes of 0-15.  Returns 1 with the four bytes remembered as the last
 * signature, or 0 at the end of the input (the last signature then keeps
 * its value).  A read that fails ends the run.
 */
int scan_to_next_signature(FILE *stream);

/* Reads four bytes of the archive: 1 when they equal signature, else 0
 * (a read that fails ends the run). */
int read_signature_matches(FILE *stream, const unsigned char *signature);

/* 1 when the last signature found equals signature. */
int signature_equals(const unsigned char *signature);

/* The four bytes of the last signature found. */
const unsigned char *last_signature_bytes();

/* Unix times taken from the time extra fields, unsigned 32-bit as the
 * writers store them: times after 19 January 2038 stay after it. */
struct extra_times {
    uint32_t access_time = 0;
    uint32_t modification_time = 0;
    uint32_t creation_time = 0;
};

/* Bits of the result of parse_time_extra_fields. */
constexpr int EXTRA_MTIME = 1;
constexpr int EXTRA_ATIME = 2;
constexpr int EXTRA_CTIME = 4;

/*
 * Takes times from the 0x5855, 0x5455 and 0x7855 fields of block; in a
 * central block (central non-zero) only the modification time.  Returns
 * the EXTRA_* bits of the times taken.
 */
int parse_time_extra_fields(const unsigned char *block, std::size_t length, int central,
                            extra_times *times);

/* The times of the entry's local block, or else of its central block. */
int get_entry_extra_times(const archive_entry &entry, extra_times *times);

/* name, with ".zip" appended unless -A is in force or its last
 * component holds a ".". */
std::string add_zip_suffix(const std::string &name);

} // namespace archiver

#endif
