/*
 * entry_copy.h --
 *
 *	The copy of one entry of the input archive, unchanged, into the
 *	output archive: its local header is read from the input part that
 *	holds it and written anew at the output's position, its data is
 *	copied byte for byte, and a data descriptor follows when the entry
 *	keeps one.  Under -FF (the salvage) the entry is filled from the
 *	local header that stands at the input's position instead.
 */

#ifndef KESTROVE_ARCHIVER_FORMAT_ENTRY_COPY_H
#define KESTROVE_ARCHIVER_FORMAT_ENTRY_COPY_H

#include "archiver/base/entry_records.h"

#include <cstdint>
#include <memory>

namespace archiver {

/*
 * Copies entry from the input archive to the output.
 *
 * Without -FF the entry's central values are read and its local header is
 * looked for at local_header_offset in part disk_start; under -FF the
 * input must stand just after a local header signature, and the entry
 * (every field cleared) is filled from that header.
 *
 * Before anything is read, split_out.current_local_offset and
 * current_local_disk are set to the output's position, so that a caller
 * that sets the output back after a failure returns to where this entry
 * began, never over the entry before it.
 *
 * Returns 0 when the entry was copied; 2 the archive ended (or the user
 * ended it at a missing-part question); 3 the local header is missing or
 * damaged, or the part was skipped; 4 no memory; 10 a header was not
 * written in full; 11 a read or seek on the input failed or the data is
 * truncated.  A quit at a missing-part question during the data copy ends
 * the run (code 9); so does a part that cannot be opened while messages
 * are off (code 18).
 *
 * Side effects: the entry's disk_start and local_header_offset name the
 * new local header; bit 3 of an unencrypted entry's flags is cleared (the
 * copy has no descriptor); tempzn advances; the input part stays open for
 * the next call.  Under -FF a failed copy leaves the output where the
 * entry began.
 */
int zipcopy(archive_entry &entry);

/* What the salvage's copy of an entry (salvage_entry, salvage.cpp) shares
 * with the regular copy. */

/* Reads the local header that follows the signature just read into a new
 * record; *csize_field and *usize_field get its 32-bit size fields.
 * Returns 0, 2 (EOF), 3 (FORM: under -FF a header no archiver writes) or 4
 * (MEM); a read that fails ends the run. */
int read_local_record(std::unique_ptr<archive_entry> &out, uint64_t *csize_field,
                      uint64_t *usize_field);

/* 1 when block holds a Zip64 field. */
int has_zip64_field(const byte_block &block);

/* In automatic split mode, closes the held part of the new local header
 * once the entry has gone on into a later part. */
void finish_header_part();

/* Writes the copy's data descriptor and counts it; returns 0 or 10. */
int write_copy_descriptor(const archive_entry &record);

} // namespace archiver

#endif
