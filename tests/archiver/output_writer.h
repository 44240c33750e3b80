/*
 * output_writer.h --
 *
 *	Archives assembled by hand with the archiver's own writers, for the
 *	tests of the writers and for the cross-checks with other readers:
 *	stored entries (local header, data, then a data descriptor or a
 *	rewrite of the local header with the real sizes), the central
 *	directory and the end records.  Every byte goes through the
 *	split-aware writer, so the same calls make single files and split
 *	sets.  Call them inside an archiver run (run_archiver with a body).
 *	Also: hexadecimal forms of byte strings for readable comparisons.
 */

#ifndef KESTROVE_TESTS_ARCHIVER_OUTPUT_WRITER_H
#define KESTROVE_TESTS_ARCHIVER_OUTPUT_WRITER_H

#include "archiver/base/entry_records.h"

#include <cstdint>
#include <string>

namespace archtest {

/* "50 4b 03 04" from the bytes "PK\3\4", and back (blanks are skipped). */
std::string hex(const std::string &bytes);
std::string unhex(const std::string &text);

/* A fixed MS-DOS date and time: 2024-05-17 13:45:30. */
constexpr uint32_t TEST_DOS_TIME = (static_cast<uint32_t>((44u << 9) | (5u << 5) | 17u) << 16) |
                                   ((13u << 11) | (45u << 5) | 15u);

/*
 * Opens the output of a hand-made archive at path: a new file as the
 * run's `y`, with zipfile, out_path and tempzip set to path; with a split
 * size, a split archive: the parts are made beside path, the spanning
 * marker opens the first part, and path must end in ".zip".
 */
void start_output(const std::string &path, uint64_t split_size = 0);

/*
 * Writes one entry whose data is stored.  With descriptor, the local
 * header keeps zero sizes and a data descriptor follows the data;
 * otherwise the local header is rewritten with the real sizes.  A
 * utf8_name is the entry's UTF-8 name beside name.  The entry is appended
 * to lists.zfiles and returned.
 */
archiver::archive_entry &write_stored_entry(const std::string &name, const std::string &data,
                                            bool descriptor = false,
                                            const std::string &utf8_name = "");

/* Writes the central directory of lists.zfiles and the end records. */
void write_directory(const std::string &comment = "");

/* Closes the output; a split archive's last part gets the archive's
 * name. */
void finish_output();

} // namespace archtest

#endif
