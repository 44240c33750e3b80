/*
 * progress.h --
 *
 *	The progress prefix that the display options put in front of each
 *	entry line (disk numbers, counts, bytes, time of day, time to go,
 *	rate), the microsecond clock it reads, and the number formatting of
 *	the whole archiver.
 */

#ifndef KESTROVE_ARCHIVER_BASE_PROGRESS_H
#define KESTROVE_ARCHIVER_BASE_PROGRESS_H

#include <cstdint>
#include <cstdio>
#include <ctime>

namespace archiver {

/* Writes the prefix for the entry about to be reported. */
void show_progress_prefix();

/* Writes the prefix's columns blank, for entries listed but not processed. */
void show_blank_progress_prefix();

/* The current time in microseconds since the epoch. */
uint64_t microsecond_clock();

/* The clocks the prefix reads; tests put their own in. */
struct ProgressClocks {
    uint64_t (*microseconds)() = microsecond_clock;
    time_t (*calendar)() = nullptr;   /* nullptr: time(NULL) */
};
extern ProgressClocks progress_clocks;

/* Room that format_size_suffix needs: "9.9K" and longer forms, and NUL. */
constexpr std::size_t SIZE_SUFFIX_BUFFER = 6;

/* The short form of a byte count ("976K", "1.0M"); buffer of at least
 * SIZE_SUFFIX_BUFFER bytes.  Returns the length. */
int format_size_suffix(uint64_t value, char *buffer);
void print_size_suffix(FILE *stream, uint64_t value);

/* 64-bit decimals in rings of four buffers: the text stays valid for the
 * next three calls of the same function.  prefix (a width, say) and
 * conversion may be NULL; the conversion defaults to "u" and "d". */
const char *format_u64(uint64_t value, const char *prefix, const char *conversion);
const char *format_s64(int64_t value, const char *prefix, const char *conversion);

} // namespace archiver

#endif
