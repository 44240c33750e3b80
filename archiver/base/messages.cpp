/*
 * messages.cpp --
 *
 *	The printers, the composing buffer and the fatal-error path.
 */

#include "archiver/base/messages.h"

#include "archiver/base/handler_output.h"
#include "archiver/base/run_state.h"
#include "archiver/base/signals.h"
#include "archiver/syscalls/file_calls.h"

#include <stdio_ext.h>

#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstring>

namespace archiver {

char errbuf[ERRBUF_SIZE];
GrowRestoreWriters grow_restore_writers;

namespace {

/* Writes a line piece to one stream under the open-line rule of
 * print_info_text. */
void write_piece(FILE *stream, int &line_started, const char *text, int end_line)
{
    if (text != nullptr && *text != '\0') {
        std::fputs(text, stream);
        line_started = 1;
    }
    if (end_line && line_started) {
        std::fputc('\n', stream);
        line_started = 0;
    }
    std::fflush(stream);
}

/* Writes one whole line, prefix + text + detail, ending an open line
 * first.  Returns whether the stream took it (and all before it). */
bool write_line(FILE *stream, int &line_started, const char *prefix, const char *text,
                const char *detail)
{
    if (line_started) {
        std::fputc('\n', stream);
    }
    std::fprintf(stream, "%s%s%s\n", prefix, text ? text : "", detail ? detail : "");
    line_started = 0;
    return std::fflush(stream) == 0 && !std::ferror(stream);
}

void print_whole_line(const char *prefix, const char *text, const char *detail)
{
    check_for_abort();
    if (streams.noisy && streams.mesg != nullptr) {
        write_line(streams.mesg, streams.mesg_line_started, prefix, text, detail);
    }
    if (streams.logfile) {
        write_line(streams.logfile.get(), streams.logfile_line_started, prefix, text, detail);
    }
}

/* Writes text raw to the message stream and, when open, to the log. */
void write_to_both(const char *text)
{
    if (streams.mesg != nullptr) {
        std::fputs(text, streams.mesg);
        std::fflush(streams.mesg);
    }
    if (streams.logfile) {
        std::fputs(text, streams.logfile.get());
        std::fflush(streams.logfile.get());
    }
}

/*
 * discard_buffered_output --
 *	Drops what the output stream still buffers, unwritten: bytes of a
 *	write that failed (a full disk) would otherwise be flushed by the
 *	next seek or by closing the stream, fail again and stop the
 *	restore, or land over it.
 */
void discard_buffered_output(FILE *y)
{
    __fpurge(y);
    std::clearerr(y);
}

/*
 * restore_grown_archive --
 *	The run was writing into the archive itself: put the archive back
 *	as it was when the run began.  When the bytes from the old central
 *	directory to the old end were kept before the run wrote
 *	(keep_grown_archive), they are written back at their offset with
 *	positioned writes and the file is cut to its old length, also after
 *	the grown archive was completed and closed.  Otherwise the central
 *	directory that the archive held when it was read is written again
 *	at the offset where it began, with its end records, through the
 *	record writers, and the file is cut after them; a stream already
 *	closed, or one that cannot be positioned or that no writers were
 *	installed for, is then left as it is.  Entries added by the run lie
 *	at and after that offset and are thereby dropped.
 */
void restore_grown_archive()
{
    ArchiveFiles &a = archive_io;
    if (grown_archive_kept()) {
        /* Composed without an allocation: memory may be what ran out. */
        write_to_both(errbuf_printf("attempting to restore %s to its previous state\n",
                                    a.zipfile.c_str()));
        if (a.y) {
            discard_buffered_output(a.y.get());
            a.y.reset();
        }
        split_out.current_local_file.reset();
        if (put_grown_archive_back() != 0) {
            fatal_error(ziperr::WRITE, errbuf_printf("was restoring %s", a.zipfile.c_str()));
        }
        return;
    }
    if (!a.y) {
        return;
    }
    /* Composed without an allocation: memory may be what ran out. */
    write_to_both(errbuf_printf("attempting to restore %s to its previous state\n", a.zipfile.c_str()));
    const GrowRestoreWriters writers = grow_restore_writers;
    FILE *y = a.y.get();
    discard_buffered_output(y);
    if (writers.central_header == nullptr || writers.end_records == nullptr ||
        file_calls::fseeko(y, static_cast<off_t>(a.cenbeg), SEEK_SET, FileSide::OUTPUT) != 0) {
        a.y.reset();
        return;
    }
    a.tempzn = a.cenbeg;
    a.zip64_archive = 0;
    split_out.current_local_file.reset();
    split_out = SplitOutputState{};
    split_out.bytes_this_split = a.cenbeg;
    progress.display_globaldots = 0;
    uint64_t count = 0;
    for (const archive_entry &entry : lists.zfiles) {
        if (count == lists.old_zcount) {
            break;
        }
        writers.central_header(entry);
        a.tempzn += central_header_length(entry);
        count++;
    }
    writers.end_records(count, a.tempzn - a.cenbeg, a.cenbeg, a.zcomment);
    if (file_calls::fflush(y, FileSide::OUTPUT) == 0) {
        /* Readers look for the end record at the very end of the file. */
        off_t end = file_calls::ftello(y, FileSide::OUTPUT);
        if (end >= 0) {
            file_calls::ftruncate(fileno(y), end, FileSide::OUTPUT);
        }
    }
    a.y.reset();
}

/*
 * put_output_right --
 *	What the fatal path does once the report is written: restores a
 *	grown archive, leaves an archive written to standard output alone
 *	(the file behind it belongs to the caller: what the run wrote there
 *	before the failure stays, and nothing is sought back, written over
 *	or cut), or closes and deletes the temporary archive; removes every part of
 *	a split archive the run made (the held part, finished parts waiting
 *	for their names, parts already named), so that a failed run leaves
 *	the old archive as it was and nothing of the new one.  Each file is
 *	removed once, and one that cannot be is named in a warning that no
 *	later step makes false.
 */
void put_output_right()
{
    ArchiveFiles &a = archive_io;
    const bool to_stdout = a.zipfile == "-";
    /* A held part of a split archive is unfinished and has no name yet. */
    split_out.current_local_file.reset();
    if (!split_out.current_local_tempname.empty()) {
        remove_run_file(split_out.current_local_tempname.c_str(), print_file_left);
        split_out.current_local_tempname.clear();
    }
    if (!a.tempzip.empty() && a.tempzip != "-" && a.tempzip != a.zipfile) {
        a.y.reset();
        remove_run_file(a.tempzip.c_str(), print_file_left);
        a.tempzip.clear();
    }
    remove_run_files(print_file_left);
    if (!to_stdout && !a.tempzip.empty() && a.tempzip == a.zipfile) {
        restore_grown_archive();
    }
}

} // namespace

/*
 *----------------------------------------------------------------------
 *
 * errbuf_printf --
 *
 *	Formats into errbuf; a text longer than the buffer is cut.
 *
 * Results:
 *	errbuf.
 *
 *----------------------------------------------------------------------
 */
const char *errbuf_printf(const char *format, ...)
{
    va_list ap;
    va_start(ap, format);
    std::vsnprintf(errbuf, sizeof errbuf, format, ap);
    va_end(ap);
    return errbuf;
}

/*
 *----------------------------------------------------------------------
 *
 * print_info_text --
 *
 *	Writes a piece of a line to the message stream (when noisy) and to
 *	the log (when open); with end_line, ends the open line afterwards.
 *
 * Side effects:
 *	Sets or clears the streams' open-line flags; flushes both.
 *
 *----------------------------------------------------------------------
 */
void print_info_text(const char *text, int end_line)
{
    check_for_abort();
    if (streams.noisy && streams.mesg != nullptr) {
        write_piece(streams.mesg, streams.mesg_line_started, text, end_line);
    }
    if (streams.logfile) {
        write_piece(streams.logfile.get(), streams.logfile_line_started, text, end_line);
    }
}

/*
 *----------------------------------------------------------------------
 *
 * print_info_line, print_warning --
 *
 *	Write one whole line, text followed by detail, to the message stream
 *	(when noisy) and to the log (when open); a warning carries the prefix
 *	"        zip warning: ".  An open line is ended first.
 *
 *----------------------------------------------------------------------
 */
void print_info_line(const char *text, const char *detail)
{
    print_whole_line("", text, detail);
}

void print_warning(const char *text, const char *detail)
{
    print_whole_line(WARNING_PREFIX, text, detail);
}

/*
 *----------------------------------------------------------------------
 *
 * print_file_left --
 *
 *	Names a file the run leaves, in a warning.
 *
 * Side effects:
 *	The line on the message stream (when noisy) and in the log; when
 *	the message stream is missing or in error after it, the line on
 *	standard error too.  No check for an interrupt.
 *
 *----------------------------------------------------------------------
 */
void print_file_left(const char *text, const char *path)
{
    bool shown = !streams.noisy;
    if (streams.noisy && streams.mesg != nullptr) {
        shown = write_line(streams.mesg, streams.mesg_line_started, WARNING_PREFIX, text, path);
    }
    if (streams.logfile) {
        write_line(streams.logfile.get(), streams.logfile_line_started, WARNING_PREFIX, text,
                   path);
    }
    if (!shown && streams.mesg != stderr) {
        std::fprintf(stderr, "%s%s%s\n", WARNING_PREFIX, text, path);
        std::fflush(stderr);
    }
}

/*
 *----------------------------------------------------------------------
 *
 * flush_before_question --
 *
 *	Side effects:
 *		Flushes standard output and the message stream.
 *
 *----------------------------------------------------------------------
 */
void flush_before_question()
{
    std::fflush(stdout);
    if (streams.mesg != nullptr) {
        std::fflush(streams.mesg);
    }
}

/*
 *----------------------------------------------------------------------
 *
 * send_messages_to --
 *
 *	Switches the message stream from the capture to stream.
 *
 * Side effects:
 *	The captured text is copied to stream, which is flushed, and
 *	streams.mesg becomes stream.  Nothing changes when the messages
 *	already go elsewhere.
 *
 *----------------------------------------------------------------------
 */
void send_messages_to(FILE *stream)
{
    FILE *capture = streams.mesg_capture.get();
    if (capture == nullptr || streams.mesg != capture || stream == capture) {
        return;
    }
    std::fflush(capture);
    std::rewind(capture);
    char buffer[8192];
    std::size_t got;
    while ((got = std::fread(buffer, 1, sizeof buffer, capture)) > 0) {
        std::fwrite(buffer, 1, got, stream);
    }
    std::fflush(stream);
    streams.mesg = stream;
    note_message_descriptor(fileno(stream));
}

/*
 *----------------------------------------------------------------------
 *
 * fatal_error --
 *
 *	Ends the run with code.
 *
 * Results:
 *	Never returns: throws FatalError.
 *
 * Side effects:
 *	Ends open lines; writes the report to the message stream (whatever
 *	`noisy` says) and to the log; restores a grown archive, or closes
 *	and deletes the temporary archive; releases the run state.
 *
 *----------------------------------------------------------------------
 */
void fatal_error(int code, const char *text)
{
    const int system_error = errno;
    const error_row &row = ziperror_row(code);
    const bool nested = control.fatal_in_progress != 0;
    if (!nested) {
        control.fatal_in_progress = 1;
        control.fatal_code = code;
    }

    FILE *mesg = streams.mesg;
    FILE *log = streams.logfile.get();
    if (streams.mesg_line_started) {
        if (mesg != nullptr) {
            std::fputc('\n', mesg);
        }
        streams.mesg_line_started = 0;
    }
    if (log != nullptr && streams.logfile_line_started) {
        std::fputc('\n', log);
        streams.logfile_line_started = 0;
    }

    if (text != nullptr) {
        const bool system_call = (row.flags & ZIPERR_SYSTEM) != 0;
        const char *system_text = std::strerror(system_error);
        if (mesg != nullptr) {
            if (system_call) {
                std::fprintf(mesg, "zip I/O error: %s", system_text);
            }
            std::fflush(mesg);
            std::fprintf(mesg, "\nzip error: %s (%s)\n", row.message, text);
            std::fflush(mesg);
        }
        if (log != nullptr) {
            if (system_call) {
                std::fprintf(log, "zip I/O error: %s\n", system_text);
            }
            std::fprintf(log, "\nzip error: %s (%s)\n", row.message, text);
            std::fflush(log);
            streams.logfile_line_started = 0;
        }
    }

    if (!nested) {
        put_output_right();
    }
    release_run_state();
    throw FatalError{control.fatal_code};
}

/*
 *----------------------------------------------------------------------
 *
 * error --
 *
 *	A state that should not occur: fatal error 5 (LOGIC) with text.
 *
 *----------------------------------------------------------------------
 */
void error(const char *text)
{
    fatal_error(ziperr::LOGIC, text);
}

/*
 *----------------------------------------------------------------------
 *
 * end_run_on_interrupt --
 *
 *	The end of a run that an interrupting signal stops, which
 *	check_for_abort enters: fatal error 9 (ABORT), "aborting".
 *
 *----------------------------------------------------------------------
 */
void end_run_on_interrupt()
{
    if (streams.mesg != nullptr) {
        std::fputc('\n', streams.mesg);
    }
    fatal_error(ziperr::ABORT, "aborting");
}

} // namespace archiver
