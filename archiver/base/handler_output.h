/*
 * handler_output.h --
 *
 *	What the signal handlers write, with async-signal-safe calls only,
 *	and the texts of the warnings that name a file a run leaves: the
 *	crash handler names what it cannot remove on the descriptor of the
 *	run's messages (on standard error too, when that descriptor takes
 *	nothing).  This file stands beneath the signal handling and the
 *	printers, which both use it.
 *
 *	State: the descriptor of the run's messages.
 */

#ifndef KESTROVE_ARCHIVER_BASE_HANDLER_OUTPUT_H
#define KESTROVE_ARCHIVER_BASE_HANDLER_OUTPUT_H

#include <cstddef>

namespace archiver {

/* The warnings that name a file a run leaves behind, each followed by
 * the file's path. */
inline constexpr char NEW_ZIP_LEFT_AS[] = "new zip file left as: ";
inline constexpr char OLD_ZIP_LEFT_AS[] = "old zip file left as: ";
inline constexpr char TEMPORARY_ZIP_LEFT_AS[] = "temporary zip file left as: ";
inline constexpr char SPLIT_LEFT_AS[] = "split left as: ";
/* A numbered file beside an old archive whose parts could not be counted
 * (no end record fits, or its disk numbers disagree, or the files are not
 * the set it speaks of): it is not removed, and the new archive stands
 * beside it. */
inline constexpr char OLD_PART_NOT_COUNTED[] =
    "not counted as a part of the old zip file, left as it is: ";
/* An archive written over in place failed half-way and the new archive
 * took its name instead: the name's other hard links keep what was
 * written. */
inline constexpr char LINKS_HOLD_DAMAGED_BYTES[] = "other hard links hold damaged bytes: ";

/* What stands in front of a warning's text. */
inline constexpr char WARNING_PREFIX[] = "        zip warning: ";

/* Writes all of text to fd with write(2), going on after signals.
 * Returns whether every byte went out.  Async-signal-safe. */
bool write_whole(int fd, const char *text, std::size_t length);

/* The descriptor of the run's messages, on which the crash handler names
 * what it leaves: standard error while they are captured (fd < 0). */
void note_message_descriptor(int fd);

/*
 * "\n        zip warning: TEXTNAME\n" on the descriptor of the run's
 * messages, and on standard error as well when that descriptor is
 * another and took the line only in part.  Async-signal-safe: the crash
 * handler's warnings, and those of moments that cannot allocate.
 */
void write_handler_warning(const char *text, const char *name);

} // namespace archiver

#endif
