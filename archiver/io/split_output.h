/*
 * split_output.h --
 *
 *	The one writer every byte of an output archive goes through, and the
 *	parts of an archive written in splits.  The caller names the kind of
 *	each record: entry data may be cut anywhere, a header never is and
 *	moves whole to the next part instead.  A full part is closed at once,
 *	except, in automatic mode, the part that holds the current entry's
 *	local header: it is held open until that header has been rewritten
 *	with the real sizes.  A closed part gets its name (arch.z01,
 *	arch.z02, ...) at once in pause mode, and in automatic mode when
 *	the whole archive is written (put_split_archive_in_place).  The last
 *	part is the run's temporary archive and gets the archive's own name
 *	at the end of the run, in automatic mode together with the others.
 *
 *	State: split_out (run_state.h), archive_io.y and tempzip (the part
 *	being written), out_path, zipfile, settings.tempath, zip_attributes.
 *	A held part lives in split_out.current_local_file; while the current
 *	local header lies in `y` itself that member is empty (one owner per
 *	stream), and local_header_stream() gives the stream either way.
 */

#ifndef KESTROVE_ARCHIVER_IO_SPLIT_OUTPUT_H
#define KESTROVE_ARCHIVER_IO_SPLIT_OUTPUT_H

#include "archiver/base/run_state.h"

#include <cstddef>
#include <cstdio>
#include <string>

namespace archiver {

/* Record kinds of write_split_aware. */
namespace record_kind {
constexpr int DATA = 0;            /* entry data, encryption header, marker, copied bytes */
constexpr int LOCAL_HEADER = 1;    /* also records where the entry's header lies */
constexpr int CENTRAL_HEADER = 2;  /* also counted as a central-directory entry */
constexpr int OTHER_HEADER = 3;    /* data descriptor, the block of end records */
} // namespace record_kind

/* Numbered parts at most; one more is fatal code 6 (BIG). */
constexpr unsigned long MAX_SPLIT_PARTS = 99999;

/*
 * Writes size * count bytes of data as a record of kind, opening the next
 * part when the current one is full.  Returns the number of bytes written;
 * short only without splitting and without a stream error.  Write errors
 * and parts that cannot be made are fatal (code 14, 10, 4 or 6).
 * Checks for an interrupt.
 */
std::size_t write_split_aware(const void *data, std::size_t size, std::size_t count, int kind);

/* write_split_aware with kind 0: bytes copied from the input archive. */
std::size_t write_raw_split_aware(const void *data, std::size_t length);

/*
 * Closes a finished part (its stream; an empty stream is already closed)
 * whose name is made from out_path and disk; with -sv reports
 * "        Closing split NAME".  Pause mode names the part at once
 * (place_paused_part, split_placement.h); automatic mode keeps it in
 * split_out.finished_parts for put_split_archive_in_place.  Failures are
 * fatal.
 */
void close_current_split(unsigned long disk, unique_file stream, const std::string &temp_path);

/* Closes and names the held part of automatic mode, when one is open,
 * and forgets it (current_local_file none, current_local_tempname
 * released). */
void finish_held_split();

/* The stream that holds the current local header: the held part, or y. */
FILE *local_header_stream();

/*
 * The name of part disk (0-based): path without its last three
 * characters, "z" and the part number with at least two digits.  More than
 * 99,999 parts: fatal code 6, "More than 99999 splits needed".
 */
std::string output_split_name(const std::string &path, unsigned long disk);

/*
 * Pause mode: asks on the message stream where part disk + 1 is to go and
 * reads the answers from standard input; may change out_path.  An end of
 * input ends the question with the path as it stands.
 */
void prompt_split_write_path(unsigned long disk);

/*
 * Creates a new temporary part "ziXXXXXX" in the temporary directory (-b)
 * or else beside zipfile, with the archive's mode (give_archive_mode),
 * opens it as `y` and makes it tempzip; it is registered as the file a
 * crash removes.  A part of automatic mode writes through a stream
 * buffer of its own.  Failures are fatal: code 4 "allocating temp
 * filename", code 10 with the path.
 */
void open_temporary_part();

/* The directory part of a temporary file name: -b's path with a "/"
 * appended when missing (an empty path is the root directory), else
 * zipfile up to and including its last "/". */
std::string temporary_directory();

} // namespace archiver

#endif
