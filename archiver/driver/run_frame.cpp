/*
 * run_frame.cpp --
 *
 *	archiver_main and the ends of a run.
 */

#include "archiver/driver/run_frame.h"

#include "archiver/base/messages.h"
#include "archiver/driver/run_flow.h"
#include "archiver/base/run_state.h"
#include "archiver/base/signals.h"
#include "archiver/base/ziperrors.h"
#include "archiver/command/option_loop.h"
#include "archiver/command/options.h"
#include "archiver/format/header_writers.h"
#include "archiver/format/record_readers.h"
#include "archiver/io/archive_mode.h"
#include "archiver/os/dos_time.h"
#include "archiver/os/unix_files.h"

#include <langinfo.h>

#include <algorithm>
#include <cerrno>
#include <clocale>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <exception>
#include <new>
#include <string>
#include <vector>

extern "C" {
char resultsBuf[KESTROVE_RESULTS_BUF_SIZE];
}

namespace archiver {

RunBody run_body = default_run_body;
MessageOutput message_output = MessageOutput::CAPTURE;

namespace {

/* The warning of a moved file or folder (-m) that could not be removed,
 * followed by its name. */
const char ERROR_DELETING[] = "error deleting ";

/* The whole captured text of the last run, until take_run_text takes it. */
std::string run_text;

/* The character set the archiver wants, and the locale it falls back on
 * when the environment's is another. */
const char UTF8_CODESET[] = "UTF-8";
const char UTF8_FALLBACK_LOCALE[] = "en_US.UTF-8";

/* What the report says when a run cannot create its message stream. */
const char NO_MESSAGE_STREAM[] = "could not create the message stream";

/* What the report says when memory runs out where no routine names what
 * it was building. */
const char OUT_OF_MEMORY[] = "was allocating memory";

/* What the report says of an exception that carries no text. */
const char UNKNOWN_EXCEPTION[] = "unexpected exception";

/*
 * The first thing a run does: sets the character-type locale from the
 * environment, or en_US.UTF-8 when the environment's character set is not
 * UTF-8, so that file names convert to their UTF-8 forms (mbstowcs)
 * whatever the host's locale.  The locale stays set after the run.
 */
void set_run_locale()
{
    std::setlocale(LC_CTYPE, "");
    const char *codeset = nl_langinfo(CODESET);
    if (codeset != nullptr && std::strcmp(codeset, UTF8_CODESET) == 0) {
        using_utf8 = 1;
        return;
    }
    if (std::setlocale(LC_CTYPE, UTF8_FALLBACK_LOCALE) != nullptr) {
        using_utf8 = 1;
    }
}

/* Hands the report of a run that ended before it had a message stream,
 * written into resultsBuf, to where the run's messages go: standard
 * output, or the run's text (kept as it stands when even that copy finds
 * no memory). */
void hand_over_early_report()
{
    if (message_output == MessageOutput::STANDARD_OUTPUT) {
        std::fputs(resultsBuf, stdout);
        resultsBuf[0] = '\0';
    } else {
        try {
            run_text = resultsBuf;
        } catch (const std::bad_alloc &) {
        }
    }
}

/* The run cannot capture its messages: its text, or standard output, says
 * so in the layout of a fatal report. */
int end_without_message_stream(int system_error)
{
    const error_row &row = ziperrors[ziperr::TEMP];
    std::snprintf(resultsBuf, sizeof resultsBuf, "zip I/O error: %s\nzip error: %s (%s)\n",
                  std::strerror(system_error), row.message, NO_MESSAGE_STREAM);
    hand_over_early_report();
    release_run_state();
    control.run_ended = 1;
    return ziperr::TEMP;
}

/* Whether an entry names a directory: its stored name ends in "/" (its
 * last character by name_length). */
bool is_directory_entry(const archive_entry &entry)
{
    std::size_t length = std::min<std::size_t>(entry.name_length, entry.stored_name.size());
    return length > 0 && entry.stored_name[length - 1] == '/';
}

/* The MS-DOS date and time of an entry for -o: the modification time of
 * its time extra fields when it has one, else its own. */
uint32_t entry_dos_time(const archive_entry &entry)
{
    extra_times times;
    if (get_entry_extra_times(entry, &times) & EXTRA_MTIME) {
        return time_to_dos(static_cast<time_t>(times.modification_time));
    }
    return entry.dos_time;
}


/*
 * Keeps the whole text of the capture stream for take_run_text, and its
 * first RESULTS_TEXT_MAX bytes in resultsBuf.  When no memory can be had
 * for the whole text, the text kept is what resultsBuf holds.
 */
void keep_captured_text(FILE *capture)
{
    std::fflush(capture);
    off_t end = fseeko(capture, 0, SEEK_END) == 0 ? ftello(capture) : -1;
    std::rewind(capture);
    std::size_t length = 0;
    try {
        if (end > 0) {
            run_text.resize(static_cast<std::size_t>(end));
            length = std::fread(run_text.data(), 1, run_text.size(), capture);
            run_text.resize(length);
        }
    } catch (const std::exception &) {
        std::string().swap(run_text);
        length = std::fread(resultsBuf, 1, RESULTS_TEXT_MAX, capture);
        resultsBuf[length] = '\0';
        try {
            run_text.assign(resultsBuf, length);
        } catch (const std::exception &) {
        }
        return;
    }
    const std::size_t kept = std::min(length, RESULTS_TEXT_MAX);
    std::memcpy(resultsBuf, run_text.data(), kept);
    resultsBuf[kept] = '\0';
}

/* Cuts a path at its last "/" ("" when it has none). */
void cut_at_last_slash(std::string &path)
{
    std::size_t slash = path.rfind('/');
    path.resize(slash == std::string::npos ? 0 : slash);
}

} // namespace

/*
 *----------------------------------------------------------------------
 *
 * default_run_body --
 *
 *	The run after its start: the option loop and the command-line
 *	checks, then the run flow.
 *
 * Results:
 *	The run's status, or RUN_COMPLETE when the command line was all
 *	the run had to do.
 *
 *----------------------------------------------------------------------
 */
int default_run_body()
{
    int status = read_command_line();
    if (status != RUN_GOES_ON) {
        return status;
    }
    /* An archive named on the command line is not standard output: what
     * the run held back until it knew can be shown now. */
    if (message_output == MessageOutput::STANDARD_OUTPUT && !archive_io.zipfile.empty()) {
        send_messages_to(stdout);
    }
    return run_flow();
}

/*
 *----------------------------------------------------------------------
 *
 * archiver_main --
 *
 *	Runs one archiver command in the process.
 *
 * Results:
 *	The run's status, a code of ziperrors.
 *
 * Side effects:
 *	Sets the character-type locale; the run's messages are captured
 *	(take_run_text, resultsBuf) or written to standard output, as
 *	message_output says; standard output is flushed.  Fatal errors end up here
 *	as FatalError, after the fatal path has reported them and released
 *	the run state; any other exception is sent down the fatal path first
 *	(code 4 for memory, else 5 with its text).
 *
 *----------------------------------------------------------------------
 */
int archiver_main(int /*word_count*/, const char *const *words)
{
    set_run_locale();
    std::string().swap(run_text);
    try {
        reset_run_state();
    } catch (const std::bad_alloc &) {
        /* Not even the defaults could be made; the run owns nothing yet. */
        std::snprintf(resultsBuf, sizeof resultsBuf, "\nzip error: %s (%s)\n",
                      ziperrors[ziperr::MEM].message, OUT_OF_MEMORY);
        hand_over_early_report();
        return ziperr::MEM;
    }
    control.run_active = 1;
    settings.allow_regex = 1;
    install_grow_restore_writers();
    set_interrupt_end(end_run_on_interrupt);

    FILE *capture = std::tmpfile();
    if (capture == nullptr) {
        int status = end_without_message_stream(errno);
        control.run_active = 0;
        return status;
    }
    streams.mesg_capture.reset(capture);
    streams.mesg = capture;
    note_message_descriptor(-1);
    loop.answer_stream.reset(stdin);
    /* An end of input met by an earlier run does not end this one's. */
    clearerr(stdin);
    tzset();
    install_abort_handlers();

    int status = ziperr::OK;
    try {
        /* Whatever leaves the run goes through the fatal path, so that the
         * output archive is put right and the report is in the text. */
        try {
            archive_io.args = copy_argument_array(words, 0);
            status = run_body();
            if (status == RUN_COMPLETE) {
                status = complete_run(ziperr::OK);
            }
            end_of_run();
        } catch (const FatalError &) {
            throw;
        } catch (const std::bad_alloc &) {
            fatal_error(ziperr::MEM, OUT_OF_MEMORY);
        } catch (const std::exception &failure) {
            const char *what = failure.what();
            fatal_error(ziperr::LOGIC, what != nullptr && *what != '\0' ? what : UNKNOWN_EXCEPTION);
        } catch (...) {
            fatal_error(ziperr::LOGIC, UNKNOWN_EXCEPTION);
        }
    } catch (const FatalError &fatal) {
        end_of_run();
        status = fatal.code;
    } catch (...) {
        /* Memory ran out inside the fatal path itself: end the run with
         * what was captured; nothing may leave for the caller's C code. */
        status = ziperr::MEM;
        try {
            end_of_run();
        } catch (...) {
            resultsBuf[0] = '\0';
        }
    }
    control.run_active = 0;
    restore_abort_handlers();
    /* An information screen or listing is seen before the caller goes on. */
    std::fflush(stdout);
    return status;
}

/*
 *----------------------------------------------------------------------
 *
 * complete_run --
 *
 *	Closes a run that ends without a fatal error.
 *
 * Results:
 *	code, or 14 (see below).
 *
 * Side effects:
 *	A grown archive is no longer put back by a failure; -o: sets the
 *	archive's time, or warns (a time that could not be set for another
 *	reason than a refusal makes code 0 into 14, WRITE: the archive is in
 *	place, its time is not); -m (with move_step): removes the moved
 *	files, a failure there being fatal; then end_of_run.
 *
 *----------------------------------------------------------------------
 */
int complete_run(int code, bool move_step)
{
    check_for_abort();
    /* A grown archive is the archive from here on: -m's removals must not
     * be followed by putting the old one back. */
    forget_grown_archive();
    /* -o on an archive that no new file replaced (grown, or only tested
     * or listed): it is whole where it stands, and a time that cannot be
     * set is named. */
    if (settings.archive_time_latest && !archive_io.zipfile.empty() &&
        archive_io.zipfile != "-" && !archive_io.archive_time_given) {
        archive_io.archive_time = newest_entry_time();
        give_archive_time_in_place(archive_io.out_path.empty() ? archive_io.zipfile
                                                                : archive_io.out_path);
    }
    if (settings.dispose && move_step) {
        int rc = delete_moved_files();
        if (rc != ziperr::OK) {
            fatal_error(rc, "was deleting moved files and directories");
        }
    }
    end_of_run();
    return code;
}

/*
 *----------------------------------------------------------------------
 *
 * newest_entry_time --
 *
 *	-o: the time the archive takes, that of its newest entry that is
 *	not a directory.
 *
 * Results:
 *	The MS-DOS time; 0 when there is none (a warning says why).
 *
 *----------------------------------------------------------------------
 */
uint32_t newest_entry_time()
{
    if (lists.zfiles.empty()) {
        print_warning("zip file is empty, can't make it as old as latest entry", "");
        return 0;
    }
    uint32_t latest = 0;
    for (const archive_entry &entry : lists.zfiles) {
        if (!is_directory_entry(entry)) {
            latest = std::max(latest, entry_dos_time(entry));
        }
    }
    if (latest == 0) {
        print_warning("zip file has only directories, can't make it as old as latest entry", "");
    }
    return latest;
}

/*
 *----------------------------------------------------------------------
 *
 * end_of_run --
 *
 *	Keeps the captured text whole for take_run_text and its first
 *	24,999 bytes in resultsBuf (nothing when the messages went to a
 *	stream), or writes what is still held to standard output under
 *	MessageOutput::STANDARD_OUTPUT; closes the capture stream and
 *	releases the run state.
 *
 *----------------------------------------------------------------------
 */
void end_of_run()
{
    if (control.run_ended) {
        return;
    }
    control.run_ended = 1;
    resultsBuf[0] = '\0';
    FILE *capture = streams.mesg_capture.get();
    if (capture != nullptr && streams.mesg == capture) {
        if (message_output == MessageOutput::STANDARD_OUTPUT) {
            send_messages_to(stdout);
        } else {
            keep_captured_text(capture);
        }
    }
    if (streams.mesg != nullptr && streams.mesg != capture) {
        std::fflush(streams.mesg);
    }
    streams.mesg_capture.reset();
    streams.mesg = nullptr;
    release_run_state();
}

/*
 *----------------------------------------------------------------------
 *
 * take_run_text --
 *
 * Results:
 *	The whole captured message text of the last run; the run frame
 *	keeps nothing of it.
 *
 *----------------------------------------------------------------------
 */
std::string take_run_text()
{
    std::string text;
    text.swap(run_text);
    return text;
}

/*
 *----------------------------------------------------------------------
 *
 * delete_moved_files --
 *
 *	-m: removes every file the run moved into the archive, then every
 *	directory that held one (or that a directory entry names), deepest
 *	first, as far as it is empty.
 *
 * Results:
 *	0, or 4 (MEM) when the directory list cannot be made.
 *
 * Side effects:
 *	Marks the entries taking part; under -D turns their entries into
 *	ones for their directories.  Failures to remove a file are warned
 *	about, failures to remove a directory are not.
 *
 *----------------------------------------------------------------------
 */
int delete_moved_files()
{
    std::size_t directory_count = 0;
    for (archive_entry &entry : lists.zfiles) {
        if (entry.action_mark != 1 && !entry.remove_mark) {
            continue;
        }
        entry.action_mark = 1;
        if (!entry.stored_name.empty() && entry.stored_name.back() == '/') {
            directory_count++;
            continue;
        }
        if (settings.verbose && streams.mesg != nullptr) {
            std::fprintf(streams.mesg, "zip diagnostic: deleting file %s\n", entry.fs_name.c_str());
        }
        if (remove_file(entry.fs_name.c_str(), FileSide::INPUT) != 0) {
            print_warning(ERROR_DELETING, entry.fs_name.c_str());
        }
        if (settings.dirnames == 0) {
            cut_at_last_slash(entry.fs_name);
            cut_at_last_slash(entry.stored_name);
            if (!entry.stored_name.empty()) {
                entry.stored_name += '/';
                directory_count++;
            }
            entry.name_length = static_cast<uint16_t>(entry.stored_name.size());
        }
    }
    if (directory_count == 0) {
        return ziperr::OK;
    }

    std::vector<archive_entry *> directories;
    try {
        directories.reserve(lists.zfiles.size());
    } catch (const std::bad_alloc &) {
        return ziperr::MEM;
    }
    for (archive_entry &entry : lists.zfiles) {
        if (entry.action_mark == 0 || entry.stored_name.empty() ||
            entry.stored_name.back() != '/') {
            continue;
        }
        if (!directories.empty() && directories.back()->fs_name == entry.fs_name) {
            continue;
        }
        directories.push_back(&entry);
    }
    /* Descending byte order puts a directory before those that hold it. */
    std::stable_sort(directories.begin(), directories.end(),
                     [](const archive_entry *a, const archive_entry *b) {
                         return a->stored_name > b->stored_name;
                     });

    const std::string *previous = nullptr;
    for (archive_entry *entry : directories) {
        if (entry->fs_name.empty()) {
            continue;
        }
        if (entry->fs_name.back() == '/') {
            entry->fs_name.pop_back();
        }
        if (previous != nullptr && *previous == entry->fs_name) {
            continue;
        }
        previous = &entry->fs_name;
        if (settings.verbose && streams.mesg != nullptr) {
            std::fprintf(streams.mesg, "deleting directory %s (if empty)                \n",
                         entry->fs_name.c_str());
        }
        /* A folder that still holds files stays, as it should; a link to
         * a folder that the scan followed is no folder, and stays too (it
         * was not moved into the archive).  One that cannot be removed
         * for another reason is named, as a file is. */
        if (remove_directory(entry->fs_name.c_str()) != 0 && errno != ENOTEMPTY &&
            errno != EEXIST && errno != ENOENT && errno != ENOTDIR) {
            print_warning(ERROR_DELETING, entry->fs_name.c_str());
        }
    }
    return ziperr::OK;
}

} // namespace archiver
