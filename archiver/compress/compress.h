/*
 * compress.h --
 *
 *	Per-entry compression: one file on disk, or standard input, becomes
 *	one entry of the archive being written.  The compressor examines the
 *	file, chooses store or deflate, writes the local header (and the
 *	encryption header), reads the file through the line-end conversion,
 *	stores or deflates it through zlib, and makes the headers true: it
 *	rewrites the local header with the real CRC and sizes, or writes a
 *	data descriptor behind the data.  The deflate stream and its buffers
 *	live for the whole run (compression.engine in the run state).
 */

#ifndef KESTROVE_ARCHIVER_COMPRESS_COMPRESS_H
#define KESTROVE_ARCHIVER_COMPRESS_COMPRESS_H

#include "archiver/base/entry_records.h"

#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>

namespace archiver {

/* Block size of the store path's reads, and of the first block of the
 * deflate path: an input that fits in one such block and that deflate
 * does not shrink is stored instead. */
constexpr std::size_t COMPRESS_BLOCK_SIZE = 16384;

/* Sizes of the deflate path's reads after the first block and of its
 * output blocks.  Where deflate's input is cut and how much room its
 * output has never change the bytes it produces, so larger blocks only
 * spare system calls. */
constexpr std::size_t DEFLATE_READ_SIZE = 65536;
constexpr std::size_t DEFLATE_OUTPUT_SIZE = 65536;

/*
 * Compresses one entry into the output archive.  Returns 0; 18 (OPEN)
 * when the file cannot be examined or opened, or the target of a link
 * stored as a link cannot be read (errno tells why); -1 when the stored
 * name and the file disagree about being a directory; 4 (MEM) when the
 * store path has no buffer; 10 (TEMP) when stored data cannot be written;
 * 14 (WRITE) when a seek of the output for the header rewrite fails; or
 * the non-zero result of the header writers.  Everything else ends the
 * run through fatal_error, a read error of the input among it (11, "was
 * zipping NAME").
 */
int compress_entry(archive_entry &entry);

/* Reads the next block of the entry's input through the line-end
 * conversion: the number of bytes delivered, 0 at the end, -1 on a read
 * error (errno tells which), a read ahead's error included. */
long read_input_block(char *buffer, std::size_t size);

/* 1 when a block looks like text, 0 when binary (an empty block too). */
int buffer_is_text(const unsigned char *buffer, std::size_t length);

/* The saving of compressing total bytes into compressed ones, in whole
 * percent (negative when the data grew). */
int compute_percent(int64_t total, int64_t compressed);

/* 1 when stream can be stepped back and forth (NULL counts as seekable). */
int output_is_seekable(FILE *stream);

/* 1 when seeking stream to its own position succeeds. */
int can_seek_stream(FILE *stream);

/* Frees the deflate buffers and ends the stream. */
void release_deflate_state();

/*
 * Seams for tests: the zlib version the library reports at run time (the
 * default is zlibVersion), and whether every local header is written
 * before its data and rewritten after it, as where the output cannot wait
 * (by default a header waits for data that is known whole).  The file
 * calls have their seam in the table of file calls (os/calls).
 */
struct CompressSeams {
    const char *(*zlib_runtime_version)() = nullptr;
    bool rewrite_every_header = false;
};
extern CompressSeams compress_seams;

} // namespace archiver

#endif
