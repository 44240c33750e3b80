/*
 * step4_finishing.cpp --
 *
 *	The last step of a run that writes an archive: entry and archive
 *	comments are asked for, the central directory and the end records
 *	are written, the output is closed (and cut after its end record),
 *	the archive is tested when asked, the new archive takes the old
 *	one's place with the old one's mode, and the run ends with its
 *	status.
 */

#include "archiver/driver/run_flow.h"

#include "archiver/compress/compress.h"
#include "archiver/driver/archive_test.h"
#include "archiver/format/end_record_fit.h"
#include "archiver/format/entry_copy.h"
#include "archiver/base/answer_line.h"
#include "archiver/base/messages.h"
#include "archiver/base/progress.h"
#include "archiver/driver/run_frame.h"
#include "archiver/base/run_state.h"
#include "archiver/base/signals.h"
#include "archiver/base/ziperrors.h"
#include "archiver/command/option_loop.h"
#include "archiver/command/options.h"
#include "archiver/files/unreadable_files.h"
#include "archiver/io/archive_mode.h"
#include "archiver/io/old_parts.h"
#include "archiver/io/output_calls.h"
#include "archiver/io/archive_reads.h"
#include "archiver/io/replace.h"
#include "archiver/io/split_output.h"
#include "archiver/io/split_placement.h"
#include "archiver/format/header_writers.h"
#include "archiver/syscalls/file_calls.h"
#include "archiver/os/failed_calls.h"
#include "archiver/os/unix_files.h"

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <string>

namespace archiver {

namespace {

/* The largest comment a central header or the end record can count. */
constexpr std::size_t COMMENT_MAX = 0xFFFF;

/* Bytes of an answer line kept: one more than a comment can hold, so that
 * a line that does not fit is seen; the rest of a longer line is read and
 * dropped. */
constexpr std::size_t ANSWER_KEPT = COMMENT_MAX + 1;

/* What the run was doing when the answers could not be read, and from
 * where. */
const char READING_COMMENTS[] = "was reading comment lines";
const char READING_COMMENTS_FROM_STDIN[] = "was reading comment lines from standard input";
const char READING_COMMENTS_FROM_STDERR[] =
    "was reading comment lines from standard error's descriptor";

/* What the run says when a comment does not fit. */
const char ENTRY_COMMENT_CUT[] = "comment cut to 65535 bytes: ";
const char ARCHIVE_COMMENT_CUT[] = "archive comment cut to 65535 bytes";

/* Whether the run's archive is standard output. */
bool to_stdout()
{
    return archive_io.zipfile == "-";
}

/*
 * The stream comment answers come from: standard input, or, when that
 * already supplies names or is the run's input, a stream of its own on a
 * duplicate of the standard error's descriptor.  A descriptor that cannot
 * be read (open for writing only, or not open) ends the run (11, the
 * system's reason, and where the answers were to come from): the
 * comments would be taken as empty.
 */
FILE *answer_stream()
{
    if (!loop.answer_stream) {
        /* Questions about a descriptor the host owns, outside the table
         * of file calls: its duplicate, and whether it may be read. */
        int fd = fcntl(STDERR_FILENO, F_DUPFD_CLOEXEC, 0);
        if (fd >= 0 && (fcntl(fd, F_GETFL) & O_ACCMODE) == O_WRONLY) {
            file_calls::close(fd, FileSide::INPUT);
            fd = -1;
            errno = EBADF;   /* what a read of it would say */
        }
        if (fd < 0) {
            end_run_on_read_failure(READING_COMMENTS_FROM_STDERR);
        }
        FILE *stream = file_calls::fdopen(fd, "r", FileSide::INPUT);
        if (stream == nullptr) {
            {
                SavedErrno saved;
                file_calls::close(fd, FileSide::INPUT);
            }
            end_run_on_read_failure(READING_COMMENTS_FROM_STDERR);
        }
        loop.answer_stream.reset(stream);
    }
    return loop.answer_stream.get();
}

/* Where the answers come from, for the report of a read that fails. */
const char *reading_comments_text(FILE *stream)
{
    return stream == stdin ? READING_COMMENTS_FROM_STDIN : READING_COMMENTS_FROM_STDERR;
}

/* Reads one comment answer, its whole line without the line end as far as
 * a comment can hold it (ANSWER_KEPT bytes), after what the run has shown
 * stands.  A read that fails ends the run (11): the comment would be
 * taken as empty, or cut where the read failed. */
AnswerEnd read_comment_answer(FILE *stream, std::string &answer)
{
    flush_before_question();
    AnswerEnd end = with_memory_text(READING_COMMENTS,
                                     [&] { return read_answer_line(stream, ANSWER_KEPT, answer); });
    if (end == AnswerEnd::FAILED) {
        end_run_on_read_failure(reading_comments_text(stream));
    }
    return end;
}

/* -c: a comment for every entry taking part in the run. */
void ask_entry_comments()
{
    FILE *stream = answer_stream();
    for (archive_entry &entry : lists.zfiles) {
        if (entry.action_mark == 0) {
            continue;
        }
        if (streams.noisy && streams.mesg != nullptr) {
            std::fprintf(streams.mesg, "Enter comment for %s:\n", entry.display_name.c_str());
        }
        std::string answer;
        if (read_comment_answer(stream, answer) == AnswerEnd::NONE) {
            break;
        }
        if (answer.size() > COMMENT_MAX) {
            answer.resize(COMMENT_MAX);
            print_warning(ENTRY_COMMENT_CUT, entry.display_name.c_str());
        }
        with_memory_text("was reading comment lines", [&] {
            entry.entry_comment.assign(answer.begin(), answer.end());
            return 0;
        });
    }
}

/* -z: the archive comment, lines up to one that holds only "."; what
 * goes beyond what the end record can count is read and dropped, with a
 * warning. */
void ask_archive_comment()
{
    ArchiveFiles &a = archive_io;
    FILE *stream = answer_stream();
    if (streams.noisy && streams.mesg != nullptr && !a.zcomment.empty()) {
        std::fputs("current zip file comment is:\n", streams.mesg);
        std::fwrite(a.zcomment.data(), 1, a.zcomment.size(), streams.mesg);
        if (a.zcomment.back() != '\n') {
            std::fputc('\n', streams.mesg);
        }
    }
    a.zcomment.clear();
    if (streams.noisy && streams.mesg != nullptr) {
        std::fputs("enter new zip file comment (end with .):\n", streams.mesg);
    }
    std::string line;
    bool cut = false;
    for (;;) {
        AnswerEnd end = read_comment_answer(stream, line);
        /* A "." without its line end is text. */
        if (end == AnswerEnd::NONE || (end == AnswerEnd::LINE && line == ".")) {
            break;
        }
        if (cut) {
            continue;
        }
        with_memory_text("was reading comment lines", [&] {
            if (a.zcomment.empty()) {
                a.zcomment = line.empty() ? std::string("\r\n") : line;
            } else {
                a.zcomment += "\r\n";
                a.zcomment += line;
            }
            return 0;
        });
        /* The end record counts the comment in 16 bits. */
        if (a.zcomment.size() > COMMENT_MAX) {
            a.zcomment.resize(COMMENT_MAX);
            cut = true;
            print_warning(ARCHIVE_COMMENT_CUT, "");
        }
    }
}

/* Whether an entry belongs to the new archive's central directory. */
bool in_directory(const RunFlow &flow, const archive_entry &entry)
{
    if (!settings.diff_mode && !settings.filesync) {
        return true;
    }
    return flow.written.count(&entry) != 0;
}

/* The central directory and the end records. */
void write_directory(const RunFlow &flow)
{
    ArchiveFiles &a = archive_io;
    trace_step("sd: Writing central directory\n");
    const uint64_t start = a.tempzn;
    uint64_t count = 0;
    uint64_t uncompressed = 0;
    uint64_t compressed = 0;
    for (archive_entry &entry : lists.zfiles) {
        if (!in_directory(flow, entry)) {
            continue;
        }
        int rc = write_central_header(entry);
        if (rc != 0) {
            fatal_error(rc, a.tempzip.c_str());
        }
        a.tempzn += central_header_length(entry);
        count++;
        uncompressed += entry.uncompressed_size;
        compressed += entry.compressed_size;
    }
    if (count == 0) {
        print_warning("zip file empty", "");
        /* An empty directory starts where the end records do. */
        split_out.cd_start_disk = static_cast<long>(split_out.current_disk);
        split_out.cd_start_offset = split_out.bytes_this_split;
    }
    if (settings.verbose) {
        std::string line = std::string("total bytes=") + format_s64(uncompressed, nullptr, "u") +
                           ", compressed=" + format_s64(compressed, nullptr, "u") + " -> " +
                           std::to_string(compute_percent(static_cast<int64_t>(uncompressed),
                                                          static_cast<int64_t>(compressed))) +
                           "% savings\n";
        if (streams.mesg != nullptr) {
            std::fputs(line.c_str(), streams.mesg);
            std::fflush(streams.mesg);
        }
        if (streams.logall && streams.logfile) {
            std::fputs(line.c_str(), streams.logfile.get());
        }
    }
    trace_step("sd: Writing end of central directory\n");
    const std::string comment = archive_comment_to_write(a.zcomment);
    int rc = write_end_records(count, a.tempzn - start, start,
                               static_cast<uint16_t>(comment.size()), comment.data());
    if (rc != 0) {
        fatal_error(rc, a.tempzip.c_str());
    }
}

/*
 * Closes the output, once: standard output is only flushed.  A temporary
 * or grown archive is cut after its end record first, so that nothing of
 * an abandoned copy or of a longer old directory follows it.
 */
void close_output()
{
    ArchiveFiles &a = archive_io;
    const int code = loop.grow_in_place ? ziperr::WRITE : ziperr::TEMP;
    FILE *y = a.y.release();
    split_out.current_local_file.reset();
    bool failed = false;
    if (!to_stdout()) {
        off_t end = output_flush(y) ? output_tell(y) : -1;
        failed = end < 0 || !output_cut(y, end);
    }
    if (!output_close(y)) {
        failed = true;
    }
    if (failed) {
        fatal_error(code, a.tempzip.c_str());
    }
    /* A failure that the writing went past has cost bytes of the archive,
     * whatever the calls since returned. */
    end_run_if_output_failed("write error on zip file");
    a.in_file.reset();
    release_deflate_state();
}

/* -T: tests the archive just written.  A grown archive is opened again
 * for the test, so that a failed test can still put it back; an open
 * that fails ends the run, which puts it back. */
void test_new_archive()
{
    ArchiveFiles &a = archive_io;
    if (loop.grow_in_place) {
        FILE *stream = file_calls::fopen(a.zipfile.c_str(), "r+b", FileSide::OUTPUT);
        if (stream == nullptr) {
            end_run_on_failed_call(*last_failed_call(), a.zipfile.c_str());
        }
        a.y.reset(stream);
    }
    run_archive_test(a.tempzip);
    a.y.reset();
}

} // namespace

/*
 *----------------------------------------------------------------------
 *
 * finish_run --
 *
 *	Completes the archive the entry pass wrote and ends the run.
 *
 * Results:
 *	The run's status: 18 (OPEN) when an input file could not be used,
 *	else 0.
 *
 * Side effects:
 *	Reads comment answers; writes the directory and end records; closes
 *	the output; runs the test; replaces the old archive (or the --out
 *	file), the new file having the old one's mode from its making, and
 *	removes the parts of an older set it replaced; writes the log
 *	summary; ends the run through complete_run (-o, -m, resultsBuf).
 *
 *----------------------------------------------------------------------
 */
int finish_run(RunFlow &flow)
{
    ArchiveFiles &a = archive_io;
    trace_step("sd: Get comment if any\n");
    if (settings.ask_entry_comments) {
        ask_entry_comments();
    }
    if (settings.ask_archive_comment) {
        ask_archive_comment();
    }
    if (progress.display_globaldots && streams.mesg != nullptr) {
        std::fputc('\n', streams.mesg);
        streams.mesg_line_started = 0;
    }

    write_directory(flow);
    close_output();

    if (settings.test_archive) {
        test_new_archive();
    }

    if (!to_stdout() && !loop.grow_in_place) {
        trace_step("sd: Replacing old zip file\n");
        /* The old archive is replaced whole: its parts that the new one
         * does not take over go too, when they are its parts (pause mode
         * cannot know where its parts went).  What goes is found before
         * anything is placed. */
        const uint32_t new_parts =
            split_out.split_method == 1 ? static_cast<uint32_t>(split_out.current_disk) + 1 : 1;
        int64_t claimed = 0;
        bool counted = true;
        if (a.zipfile_exists && a.in_path == a.out_path && settings.fix == 0) {
            /* The archive read: one part, or the run would have refused
             * to update it. */
            claimed = static_cast<int64_t>(split_in.total_disks);
        } else if (split_out.split_method != 2) {
            /* A call that fails on the old archive is no count: it ends
             * the run, with nothing in place yet and the old set as it
             * was. */
            claimed = archive_part_count(a.out_path.c_str(), &counted);
        }
        const OldParts old_parts = find_old_parts(a.out_path, claimed, new_parts, counted);
        if (settings.archive_time_latest) {
            a.archive_time = newest_entry_time();
        }
        if (split_out.split_method != 0) {
            put_split_archive_in_place();
        } else {
            replace_or_keep(a.out_path, a.tempzip, "was replacing the original zip file");
        }
        forget_temporary_archive();
        a.tempzip.clear();
        remove_old_parts(old_parts);
        name_refused_archive_time(a.out_path);
        end_run_if_mode_lost(a.out_path.c_str());
    }
    if (!to_stdout()) {
        trace_step("sd: Setting file type\n");
        set_output_file_type(a.out_path.c_str());
    }
    write_log_summary();
    return complete_run(status_after_unreadable_files(ziperr::OK));
}

} // namespace archiver
