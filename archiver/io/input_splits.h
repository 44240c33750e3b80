/*
 * input_splits.h --
 *
 *	Reading an input archive that is split into parts: the name of a
 *	part, the question asked when a part cannot be opened, and the copy
 *	of a run of bytes from the input archive to the output across parts.
 *	The parts are arch.z01, arch.z02 ... and, last, arch.zip itself; the
 *	state they share is archive_io.in_path and in_file and the members
 *	of split_in.
 */

#ifndef KESTROVE_ARCHIVER_IO_INPUT_SPLITS_H
#define KESTROVE_ARCHIVER_IO_INPUT_SPLITS_H

#include <cstdint>
#include <cstdio>
#include <string>


namespace archiver {

/* The count copy_archive_bytes takes for the salvage copy (-FF): up to the
 * data descriptor that ends the entry. */
constexpr uint64_t COPY_TO_DESCRIPTOR = UINT64_MAX - 1;

/* Answers of prompt_split_read_path. */
namespace split_answer {
constexpr int FOUND = 0;    /* open the part again by its name */
constexpr int END = 2;      /* no more parts (salvage only) */
constexpr int SKIP = 3;     /* skip this part (repair modes only) */
constexpr int ABORT = 9;
} // namespace split_answer

/*
 * The name of input part disk (0-based) of the archive path: path itself
 * for the last part, else path without its last three characters and
 * "z01", "z02" ... More than 99,999 parts end the run with code 6.
 */
std::string input_split_name(const std::string &path, unsigned long disk);

/*
 * Asks on the message stream what to do about input part disk, which
 * cannot be opened, and reads the answers from standard input.  A path
 * the user gives changes the directory of archive_io.in_path.  Returns a
 * split_answer value; the end of standard input counts as "quit".
 */
int prompt_split_read_path(unsigned long disk);

/*
 * Acts on an answer of the missing-part question about the part named
 * name when the answer ends the reading: "quit" warns "could not find
 * split: " with the name and gives 9 (ABORT); "end" (salvage only) warns
 * "user ended reading - closing archive" and gives 2 (EOF).  Any other
 * answer gives 0.
 */
int answer_ends_reading(int answer, const std::string &name);

/*
 * Opens part name for reading as archive_io.in_file and keeps its name in
 * split_in.in_split_path.  Returns true when it opened, false when it did
 * not (errno tells why): the caller asks the user for the part, or ends
 * the run; no memory for the stream ends the run (fatal error 4).
 */
bool open_input_part(const std::string &name);

/*
 * Opens input part disk, its name made from in_path, asking with
 * prompt_split_read_path while it does not open (the name is made again
 * after each answer).  Returns 0, or 9 (ABORT) for any answer but
 * "found".
 */
int open_input_part_or_ask(unsigned long disk);

/*
 * Copies count bytes from archive_io.in_file at its position to the
 * output, going on in the next input part at the end of one; with
 * COPY_TO_DESCRIPTOR under -FF copies up to the data descriptor that ends
 * the entry and leaves its values in archive_io.des_*.  Returns 0; 2 the
 * user ended the archive; 3 skip this part; 4 no memory; 9 abort; 10
 * short write; 11 input that ends before count bytes.  A read, seek or
 * look of the input that fails ends the run (11), a failed seek or copy
 * of the output too (14).
 */
int copy_archive_bytes(uint64_t count);

} // namespace archiver

#endif
