/*
 * header_writers.h --
 *
 *	The archiver's header writers: the local header (first write and
 *	rewrite with the real sizes), the central header, the data
 *	descriptor and the end records (Zip64 end record, its locator and the
 *	end of central directory record), and the Zip64 and Unicode Path
 *	fields they put into an entry's extra blocks (extra_fields.h).  Each
 *	writer assembles one whole record and hands it to the split-aware
 *	writer in one call, so no header is ever cut by a split.
 *
 *	Record layouts and constants are in zip_records.h.
 */

#ifndef KESTROVE_ARCHIVER_FORMAT_HEADER_WRITERS_H
#define KESTROVE_ARCHIVER_FORMAT_HEADER_WRITERS_H

#include "archiver/base/entry_records.h"

#include <cstdint>
#include <string>

namespace archiver {

/*
 * Writes entry's local header.  rewrite 0: the first write, at the end of
 * the output, as a local-header record.  rewrite 1: writes the header
 * again in place, with the real sizes, after the caller has positioned
 * the stream that holds it (the held part in automatic split mode, else
 * `y`) at the header; in automatic split mode a held part is then
 * finished.
 * Returns 0, or 10 (TEMP) after a short write.  Sizes that need Zip64
 * under -fz-, or a rewrite that needs a Zip64 field the first write did
 * not make, end the run with code 6 (BIG).
 * Side effects: entry's version_needed, flags/local_flags bit 11,
 * local_extra; archive_io.zip64_entry and zip64_archive.  The caller adds
 * 30 + name_length + local_extra's size to tempzn after a first write;
 * the first write itself adds the difference between the name written
 * (UTF-8 name, path prefix) and name_length.  A rewrite adds nothing.
 */
int putlocal(archive_entry &entry, int rewrite);

/* Whether entry's local header needs the Zip64 field (sizes of 2^32 or
 * more, -fz, or standard input unless -fz-). */
bool local_needs_zip64(const archive_entry &entry);

/* putlocal's first write for an entry copied from the old archive: its
 * name keeps the form the entry's central header will have (no switch to
 * the UTF-8 name in a UTF-8 locale), so that both headers name it
 * alike. */
int putlocal_copied(archive_entry &entry);

/*
 * Writes entry's central header as a central-header record.  Returns 0,
 * 10 (TEMP) after a short write, or 4/6 from add_central_zip64_extra (then
 * nothing is written).  Changes flags bit 11 and central_extra; like
 * putlocal's first write it adds to tempzn the difference between the name
 * written and name_length (the caller adds 46 + name_length + the sizes of
 * central_extra and entry_comment).
 */
int write_central_header(archive_entry &entry);

/* Writes entry's data descriptor: 24 bytes when zip64_entry is set, else
 * 16; then finishes a held part in automatic split mode (nothing rewrites
 * the header after its descriptor).  Returns 0 or 10 (TEMP). */
int write_data_descriptor(const archive_entry &entry);

/*
 * Writes the end records in one piece: the Zip64 end record and locator
 * when they are needed (see the source for the rule), then the end of
 * central directory record with comment_length bytes of comment.
 * directory_offset serves only the decision; the offsets written come from
 * split_out.cd_start_offset.  Returns 0 or 10 (TEMP).
 */
int write_end_records(uint64_t entry_count, uint64_t directory_size, uint64_t directory_offset,
                      uint16_t comment_length, const char *comment);

/*
 * The archive comment as a run writes it: cut, with a warning, before the
 * first signature of an end record, Zip64 end record or Zip64 locator in
 * it, which readers that search from the end of the file would take for
 * the archive's own.
 */
std::string archive_comment_to_write(const std::string &comment);

/* Puts the central Zip64 field into entry.central_extra.  Returns 0, 4
 * (MEM, block unchanged) or 6 (BIG: values need Zip64 under -fz-; a
 * warning is printed and the block is unchanged). */
int add_central_zip64_extra(archive_entry &entry);

/*
 * Fills the empty slots of grow_restore_writers (messages.h) with the
 * writers above, so that the fatal path puts a grown archive back through
 * write_central_header and write_end_records; a failure there is a fatal
 * error naming what was being rewritten.  Called at the start of every
 * run; slots that hold writers already keep them.
 */
void install_grow_restore_writers();

} // namespace archiver

#endif
