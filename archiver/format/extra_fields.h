/*
 * extra_fields.h --
 *
 *	The extra block of a header: a sequence of fields, each a 2-byte id,
 *	a 2-byte data length and that many bytes of data, 65,535 bytes in all
 *	at most (zip_records.h).  Here are the walks over a block that the
 *	record readers, the entry copy, the salvage, the compressor and the
 *	header writers share: finding a field, putting one in, merging an old
 *	block with a new one.  None reads outside the block it is given.
 *
 *	There are two finders.  The readers' finder returns the field's
 *	header and leaves its data length for the caller to check, so that a
 *	reader can tell a field cut short from a missing one; the writers'
 *	finder returns the data of a field that lies wholly inside the block.
 */

#ifndef KESTROVE_ARCHIVER_FORMAT_EXTRA_FIELDS_H
#define KESTROVE_ARCHIVER_FORMAT_EXTRA_FIELDS_H

#include "archiver/base/entry_records.h"

#include <cstddef>
#include <cstdint>

namespace archiver {

/*
 * The readers' finder: the 4-byte header of the first field of id in
 * block (length bytes), walking field by field while a field starts more
 * than 4 bytes before the block's end; NULL when there is none.  The
 * field's data length is not checked against the block: the caller does
 * that.
 */
const unsigned char *find_extra_field(uint16_t id, const unsigned char *block,
                                      std::size_t length);

/* The writers' finder: the first field with id in block, bounded by the
 * block: its data and data length, or NULL.  A field whose length runs
 * past the block is not found. */
const unsigned char *find_extra_field(const byte_block &block, uint16_t id,
                                      std::size_t *data_length);

/*
 * Puts the field (id, data) into block: the first field with the id is
 * overwritten in place when its data length equals the new one; else the
 * fields with the id are removed, the others keep their order and the new
 * field is appended at the end.  The walk stays inside the block; where a
 * field would run past its end, that field and the bytes after it are
 * dropped when the block is rebuilt.  So a second put of the same length
 * never changes the block's length.  Returns false when the result would
 * exceed 65,535 bytes (block unchanged).  Allocation failures throw
 * std::bad_alloc.
 */
bool put_extra_field(byte_block &block, uint16_t id, const unsigned char *data,
                     std::size_t data_length);

/*
 * Puts the field (id, data) last in block: a block that holds only a
 * field with the id becomes the new field; else the fields with the id
 * are removed (with any bytes that cannot be a field, as put_extra_field
 * does) and the new field is appended.  Returns false when the result
 * would exceed 65,535 bytes (block unchanged).  Allocation failures throw
 * std::bad_alloc.
 */
bool append_extra_field(byte_block &block, uint16_t id, const unsigned char *data,
                        std::size_t data_length);

/*
 * The fields of old_block that new_block does not replace (same id), in
 * their order, followed by the whole of new_block.  Neither input is
 * changed.  The walks stay inside each block whatever a field's length
 * claims; a kept field that would run past its block or take the result
 * over 65,535 bytes is dropped.  An allocation failure is fatal with
 * code 4, "extra field copy".
 */
byte_block merge_extra_fields(const unsigned char *old_block, std::size_t old_length,
                              const unsigned char *new_block, std::size_t new_length);
byte_block merge_extra_fields(const byte_block &old_block, const byte_block &new_block);

} // namespace archiver

#endif
