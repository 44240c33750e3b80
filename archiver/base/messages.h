/*
 * messages.h --
 *
 *	Everything the archiver reports goes through here: the printers of
 *	whole lines and of line pieces, which write to the run's message
 *	stream (when `noisy` is set) and to the log file (whenever one is
 *	open), and the fatal-error path, which reports, puts the output
 *	archive right, releases the run state and unwinds to the archiver's
 *	entry.
 *
 *	Open-line rule: a writer that leaves a line unfinished sets
 *	streams.mesg_line_started or streams.logfile_line_started; every
 *	printer of whole lines first ends such a line with "\n".
 *
 *	This file stands above the signal handling (signals.h): the fatal
 *	path removes the files the crash handler would, through the same
 *	list, and the run frame gives check_for_abort end_run_on_interrupt.
 */

#ifndef KESTROVE_ARCHIVER_BASE_MESSAGES_H
#define KESTROVE_ARCHIVER_BASE_MESSAGES_H

#include "archiver/base/entry_records.h"
#include "archiver/base/handler_output.h"
#include "archiver/base/ziperrors.h"

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>

namespace archiver {

/* Scratch buffer in which callers compose a text for a printer or for
 * fatal_error.  Compose with errbuf_printf, which never writes past it. */
constexpr std::size_t ERRBUF_SIZE = 5105;
extern char errbuf[ERRBUF_SIZE];

/* Formats into errbuf, cut to its size; returns errbuf. */
const char *errbuf_printf(const char *format, ...) __attribute__((format(printf, 1, 2)));

/* Writes text (NULL or empty: nothing) without a newline; a non-zero
 * end_line then ends the open line. */
void print_info_text(const char *text, int end_line);

/* Writes the whole line "%s%s\n". */
void print_info_line(const char *text, const char *detail);

/* Writes the whole line "        zip warning: %s%s\n". */
void print_warning(const char *text, const char *detail);

/*
 * The warning that names a file the run leaves (text is one of the texts
 * of handler_output.h, path the file), as print_warning writes it, but
 * never held back by an interrupt, and on standard error as well when
 * the message stream cannot take it (a stream in error, a full disk, a
 * reader gone), so that no file is left unnamed.
 */
void print_file_left(const char *text, const char *path);

/* Flushes standard output and the message stream: everything the run has
 * shown stands before a question waits for its answer.  Every question
 * calls it before it reads. */
void flush_before_question();

/*
 * Sends the run's messages to stream from here on.  While they are still
 * being captured (streams.mesg is streams.mesg_capture), the text captured
 * so far is written there first, so that nothing is lost or out of order;
 * the capture then takes nothing more and is closed by the run frame.
 * Messages that already go to a stream of their own stay there.
 */
void send_messages_to(FILE *stream);

/* What the fatal path throws; archiver_main catches it and ends the run
 * with code. */
struct FatalError {
    int code;
};

/*
 * Reports the error ("\nzip error: %s (%s)\n" with the row's message and
 * text, preceded by the system error's text for errors of system calls;
 * nothing is reported when text is NULL), puts the output archive back
 * or removes the temporary one, releases the run state and throws
 * FatalError.  An error raised while the fatal path is already under way
 * is reported too, but puts nothing right a second time, and the run
 * still ends with the first error's code.
 */
[[noreturn]] void fatal_error(int code, const char *text);

/* fatal_error with code 5 (LOGIC): for states that should not occur. */
[[noreturn]] void error(const char *text);

/* The end of a run that an interrupt stops: "\n" on the message stream,
 * then fatal_error with code 9 (ABORT) and "aborting".  The run frame
 * gives it to check_for_abort (set_interrupt_end). */
[[noreturn]] void end_run_on_interrupt();

/*
 * The record writers with which the fatal path puts a grown archive back:
 * one central header per entry the archive held when it was read, written
 * at the stream position of archive_io.y, then the end records for that
 * directory.  They report failures through fatal_error.  The run frame
 * fills the empty slots with the archiver's own header writers at the
 * start of every run (install_grow_restore_writers); tests put their own
 * here first.
 */
struct GrowRestoreWriters {
    void (*central_header)(const archive_entry &entry) = nullptr;
    void (*end_records)(uint64_t entry_count, uint64_t directory_size,
                        uint64_t directory_offset, const std::string &comment) = nullptr;
};
extern GrowRestoreWriters grow_restore_writers;

} // namespace archiver

#endif
