/*
 * step1_run_preparation.cpp --
 *
 *	The first step of a run after its command line: contradictory
 *	actions and options are refused (or dropped with a warning), a run
 *	without an archive name is turned into one that writes standard
 *	output, -FF repairs the archive and ends the run, and otherwise the
 *	old archive is read and the named files are scanned.
 */

#include "archiver/driver/run_flow.h"

#include "archiver/base/messages.h"
#include "archiver/base/progress.h"
#include "archiver/driver/run_frame.h"
#include "archiver/base/run_state.h"
#include "archiver/base/signals.h"
#include "archiver/base/ziperrors.h"
#include "archiver/files/duplicates.h"
#include "archiver/io/input_splits.h"
#include "archiver/command/option_loop.h"
#include "archiver/io/stdout_archive.h"
#include "archiver/command/options.h"
#include "archiver/io/archive_mode.h"
#include "archiver/io/replace.h"
#include "archiver/files/scan.h"
#include "archiver/io/split_output.h"
#include "archiver/files/wildcard.h"
#include "archiver/format/archive_reader.h"
#include "archiver/base/entries.h"
#include "archiver/format/header_writers.h"
#include "archiver/io/output_calls.h"
#include "archiver/syscalls/file_calls.h"
#include "archiver/os/failed_calls.h"
#include "archiver/os/unix_files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <string>

namespace archiver {

namespace {

/* The full buffer of the repair flow's output stream. */
constexpr std::size_t REPAIR_BUFFER_SIZE = 16384;

[[noreturn]] void refuse(const char *text)
{
    fatal_error(ziperr::PARMS, text);
}

/* A -d, -f, -u or -U run, or any run that grows in place. */
bool not_a_plain_add()
{
    return settings.archive_action != action::ADD || loop.grow_in_place;
}

/*
 * The conflict checks and adjustments, in their order.  The standard
 * output case (no archive name) runs between them.
 */
void check_conflicts()
{
    RunSettings &s = settings;
    const int act = s.archive_action;
    if (s.fix && s.diff_mode) {
        refuse("can't use --diff (-DF) with fix (-F or -FF)");
    }
    if (act == action::COPY && !loop.out_given && s.show_files == 0) {
        refuse("-U (--copy) requires -O (--out)");
    }
    if (s.fix && !loop.out_given) {
        print_warning("fix options -F and -FF require --out:\n",
                      "                     zip -F indamagedarchive --out outfixedarchive");
        refuse("fix options require --out");
    }
    if (s.fix && !s.copy_only) {
        refuse("no other actions allowed when fixing archive (-F or -FF)");
    }
    if (s.diff_mode && !loop.out_given) {
        refuse("-DF (--diff) requires -O (--out)");
    }
    if (s.diff_mode && (act == action::COPY || act == action::DELETE)) {
        refuse("can't use --diff (-DF) with -d or -U");
    }
    if (act != action::COPY && (s.recurse == 2 || pattern_count() != 0) &&
        loop.first_name_index == 0 && lists.filelist.empty() &&
        (loop.word_state == word_state::ARCHIVE_NAME ||
         (act != action::UPDATE && act != action::FRESHEN))) {
        refuse("nothing to select from");
    }
}

/*
 * A command line without an archive name: the archive goes to standard
 * output and standard input is its one file.
 */
void select_standard_streams()
{
    select_stdout_archive();
    /* Comment answers then come through the standard error's descriptor. */
    loop.answer_stream.reset();
    int rc = scan_path("-", 0);
    if (rc == SCAN_NOT_MATCHED) {
        print_warning("name not matched: ", "-");
        if (loop.must_match) {
            fatal_error(ziperr::OPEN, "-");
        }
    } else if (rc != 0) {
        fatal_error(rc, "-");
    }
    loop.word_state = word_state::FILE_NAMES;
    if (loop.names_from_stdin) {
        refuse("can't use - and -@ together");
    }
}

/* Drops what cannot apply to the run, with a warning; refuses the rest. */
void adjust_options()
{
    RunSettings &s = settings;
    if (archive_io.zipfile == "-") {
        s.zip_to_stdout = 1;
        trace_step("sd: Zipping to stdout\n");
    }
    if (s.level == 9 || (s.special && (*s.special == ";" || *s.special == ":"))) {
        s.special.reset();
    }
    if (s.archive_action == action::DELETE &&
        (s.method != -1 || s.dispose || s.recurse || s.key || s.ask_entry_comments ||
         s.ask_archive_comment)) {
        print_warning("invalid option(s) used with -d; ignored.", "");
        s.method = -1;
        s.dispose = 0;
        s.recurse = 0;
        s.key.reset();
        s.ask_entry_comments = 0;
        s.ask_archive_comment = 0;
    }
    if (s.archive_action == action::COPY &&
        (s.method != -1 || s.dispose || s.recurse || s.ask_entry_comments ||
         s.ask_archive_comment)) {
        print_warning("can't set method, move, recurse, or comments with copy mode.", "");
        s.method = -1;
        s.dispose = 0;
        s.recurse = 0;
        s.ask_entry_comments = 0;
        s.ask_archive_comment = 0;
    }
    if (s.linkput && s.dosify) {
        print_warning("can't use -y with -k, -y ignored", "");
        s.linkput = 0;
    }
    if (s.fix == FIX_NORMAL && s.adjust) {
        print_warning("can't use -F with -A, -F ignored", "");
        s.fix = 0;
    }
    if (s.fix == FIX_SALVAGE && s.adjust) {
        print_warning("can't use -FF with -A, -FF ignored", "");
        s.fix = 0;
    }
    /* The repaired archive is written beside the damaged one and must
     * reach --out: it cannot be the damaged archive grown in place. */
    if (s.fix == FIX_SALVAGE && loop.grow_in_place) {
        refuse("can't use -g with fix (-FF)");
    }
    /* Growing writes into the input itself, which --out must leave as
     * it is. */
    if (loop.grow_in_place && loop.out_given) {
        refuse("can't use -g with --out");
    }
    if (s.test_archive && s.zip_to_stdout) {
        s.test_archive = 0;
        print_warning("can't use -T on stdout, -T ignored", "");
    }
    if (split_out.split_method != 0 && (s.fix || s.adjust)) {
        refuse("can't create split archive while fixing or adjusting\n");
    }
    if (split_out.split_method != 0 && (loop.grow_in_place || s.zip_to_stdout)) {
        refuse("can't create split archive with -d or -g or on stdout\n");
    }
    if (not_a_plain_add() && s.filesync) {
        refuse("can't use -d, -f, -u, -U, or -g with filesync -FS\n");
    }
    if (not_a_plain_add() && s.zip_to_stdout) {
        refuse("can't use -d, -f, -u, -U, or -g on stdout\n");
    }
    if (streams.noisy) {
        if (s.fix == FIX_NORMAL) {
            print_info_line("Fix archive (-F) - assume mostly intact archive", "");
        } else if (s.fix == FIX_SALVAGE) {
            print_info_line("Fix archive (-FF) - salvage what can", "");
        }
    }
}

/*
 * The output of a -FF listing: a file without a name in the directory of
 * the temporary archive, gone when it is closed, whatever ends the run.
 * Failures are fatal (10 with the directory).
 */
FILE *open_scratch_output()
{
    std::string directory = with_memory_text("allocating temp filename", [] {
        std::string path = temporary_directory();
        return path.empty() ? std::string(".") : path;
    });
    /* Through the table's slot: a file system without nameless files is
     * no failure, a named one takes their place. */
    int fd = file_call_table.open(directory.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
    if (fd < 0) {
        /* A file system without nameless files: a named one, unlinked at
         * once (a directory that takes no file fails here again). */
        std::string path = with_memory_text("allocating temp filename",
                                            [] { return temporary_directory() + TEMP_NAME_TEMPLATE; });
        fd = create_run_file(path.data(), run_file_use::NAMELESS);
    }
    FILE *stream = fd < 0 ? nullptr : file_calls::fdopen(fd, "w+b", FileSide::OUTPUT);
    if (stream == nullptr) {
        int saved = errno;
        if (fd >= 0) {
            file_calls::close(fd, FileSide::OUTPUT);
        }
        errno = saved;
        fatal_error(ziperr::TEMP, errbuf_printf("%s", directory.c_str()));
    }
    return stream;
}

/*
 * The output stream of the salvage, made the run's output with a buffer of
 * its own; the stream is closed before the buffer is freed, however the
 * run ends.  A buffer that finds no memory ends the run with code 4 and
 * what (the stream, already the run's, is closed with the run state).
 */
class SalvageOutput {
public:
    SalvageOutput(FILE *stream, const char *what)
    {
        archive_io.y.reset(stream);
        buffer_.reset(new (std::nothrow) char[REPAIR_BUFFER_SIZE]);
        if (!buffer_) {
            fatal_error(ziperr::MEM, what);
        }
        std::setvbuf(stream, buffer_.get(), _IOFBF, REPAIR_BUFFER_SIZE);
    }
    ~SalvageOutput() { archive_io.y.reset(); }
    SalvageOutput(const SalvageOutput &) = delete;
    SalvageOutput &operator=(const SalvageOutput &) = delete;

private:
    std::unique_ptr<char[]> buffer_;
};

/*
 * -FF with a listing (-sf, -su, -sU): the salvage runs as for the repair,
 * but copies into a scratch file that is dropped, and the listing shows
 * what the repaired archive would hold.  Nothing is written under any
 * name; neither the archive nor the --out file is touched.  Ends the run.
 */
int list_salvaged_entries()
{
    ArchiveFiles &a = archive_io;
    trace_step("sd: Open zip file and create temp file (-FF)\n");
    a.tempzn = 0;
    FILE *stream = open_scratch_output();
    SalvageOutput salvage_output(stream, "allocating the salvage buffer");

    int rc = read_archive();
    if (rc != 0) {
        fatal_error(rc, a.zipfile.c_str());
    }
    a.y.reset();
    a.in_file.reset();
    return list_selection();
}

/*
 * The -FF repair: the salvage copies every entry it finds into a new
 * temporary archive, which gets a new central directory and end records
 * and then takes the --out name.  Ends the run.
 */
int repair_archive()
{
    ArchiveFiles &a = archive_io;
    trace_step("sd: Open zip file and create temp file (-FF)\n");
    a.tempzn = 0;
    trace_step("sd: Creating new zip file (-FF)\n");
    /* The new archive has the mode of the file it replaces, or that of a
     * new file, from its making; a name that cannot be looked at ends the
     * run before anything is made. */
    mode_t old_mode = 0;
    if (get_file_mode(a.out_path.c_str(), &old_mode) == Look::FAILED) {
        end_run_on_failed_call(*last_failed_call(), a.out_path.c_str(), ziperr::CREAT);
    }
    a.zip_attributes = old_mode != 0 ? (old_mode & 07777) : new_file_mode();
    std::string path = with_memory_text("allocating temp filename", [] {
        return temporary_directory() + TEMP_NAME_TEMPLATE;
    });
    int fd = create_run_file(path.data(), run_file_use::TEMPORARY_ARCHIVE);
    if (fd < 0) {
        fatal_error(ziperr::TEMP, errbuf_printf("%s", path.c_str()));
    }
    a.tempzip = path;
    const int moded = give_archive_mode(fd, path);
    if (moded != ziperr::OK) {
        {
            SavedErrno saved;
            file_calls::close(fd, FileSide::OUTPUT);
        }
        fatal_error(moded, path.c_str());
    }
    FILE *stream = file_calls::fdopen(fd, "wb", FileSide::OUTPUT);
    if (stream == nullptr) {
        int saved = errno;
        file_calls::close(fd, FileSide::OUTPUT);
        errno = saved;
        fatal_error(ziperr::TEMP, errbuf_printf("%s", path.c_str()));
    }
    SalvageOutput salvage_output(stream, errbuf_printf("%s", path.c_str()));

    int rc = read_archive();
    if (rc != 0) {
        fatal_error(rc, a.zipfile.c_str());
    }

    trace_step("sd: Writing central directory (-FF)\n");
    const uint64_t start = a.tempzn;
    uint64_t count = 0;
    uint64_t bytes = 0;
    for (archive_entry &entry : lists.zfiles) {
        rc = write_central_header(entry);
        if (rc != 0) {
            fatal_error(rc, a.tempzip.c_str());
        }
        a.tempzn += central_header_length(entry);
        count++;
        bytes += entry.compressed_size;
    }
    if (lists.zfiles.empty()) {
        print_warning("zip file empty", "");
        split_out.cd_start_disk = static_cast<long>(split_out.current_disk);
        split_out.cd_start_offset = split_out.bytes_this_split;
    }
    const std::string comment = archive_comment_to_write(a.zcomment);
    rc = write_end_records(count, a.tempzn - start, start,
                           static_cast<uint16_t>(comment.size()), comment.data());
    if (rc != 0) {
        fatal_error(rc, a.tempzip.c_str());
    }

    /* Closed once: the stream is taken off the books before its close. */
    FILE *output = a.y.release();
    if (!output_close(output)) {
        fatal_error(loop.grow_in_place ? ziperr::WRITE : ziperr::TEMP,
                    a.tempzip.c_str());
    }
    a.in_file.reset();

    if (settings.archive_time_latest) {
        a.archive_time = newest_entry_time();
    }
    replace_or_keep(a.out_path, a.tempzip, "was replacing the original zip file");
    forget_temporary_archive();
    a.tempzip.clear();
    name_refused_archive_time(a.out_path);
    end_run_if_mode_lost(a.out_path.c_str());

    progress.files_total = static_cast<int>(count);
    progress.bytes_total = bytes;
    progress.good_bytes_so_far = bytes;
    write_log_summary();
    return complete_run(ziperr::OK);
}

/* Reports a file argument that the scan could not use: a warning for a
 * name that exists nowhere (fatal with -MM), the code otherwise. */
void check_scan_result(int rc, const char *shown, const char *fatal_text)
{
    if (rc == SCAN_NOT_MATCHED) {
        print_warning("name not matched: ", shown);
        if (loop.must_match) {
            fatal_error(ziperr::OPEN, fatal_text);
        }
    } else if (rc != 0) {
        fatal_error(rc, fatal_text);
    }
}

/* Marks every entry for the run, or those that pass the patterns. */
void mark_all_entries()
{
    const bool filtered = pattern_count() != 0;
    for (archive_entry &entry : lists.zfiles) {
        entry.action_mark =
            filtered ? match_filters(entry.match_name.c_str(), settings.filter_match_case) : 1;
    }
}

/*
 * The regular flow: the old archive, the split size of a split input,
 * the file arguments, the duplicate check and the temporary directory.
 * Returns RUN_GOES_ON, or the status when the run ended.
 */
int read_and_scan()
{
    ArchiveFiles &a = archive_io;
    RunSettings &s = settings;
    int rc = read_archive();
    if (rc != 0) {
        fatal_error(rc, a.zipfile.c_str());
    }

    if (split_out.split_method == -1) {
        split_out.split_method = 0;
    } else if (s.fix == 0 && split_out.split_method == 0 && split_in.total_disks > 1) {
        split_in.in_split_path = input_split_name(a.in_path, 0);
        struct stat status;
        Look look = file_calls::stat(split_in.in_split_path.c_str(), &status, FileSide::ARCHIVE);
        if (look == Look::FAILED) {
            /* Not a missing part: the part could not be looked at. */
            end_run_on_failed_call(*last_failed_call(), split_in.in_split_path.c_str());
        }
        if (look == Look::ABSENT) {
            print_warning("Could not get info for input split: ", split_in.in_split_path.c_str());
            end_of_run();
            return ziperr::OPEN;
        }
        split_out.split_method = 1;
        split_out.split_size =
            S_ISREG(status.st_mode) ? static_cast<uint64_t>(status.st_size) : UINT64_MAX;
        split_in.in_split_path.clear();
    }
    if (split_out.noisy_splits && split_out.split_size != 0) {
        print_info_line("splitsize = ", format_u64(split_out.split_size, nullptr, nullptr));
    }
    split_in.current_in_disk = 0;

    if (!a.zipfile_exists && s.show_files &&
        (loop.word_state == word_state::NAMED_ARCHIVE || s.archive_action == action::COPY)) {
        fatal_error(ziperr::OPEN, a.zipfile.c_str());
    }
    if (lists.zfiles.empty() && not_a_plain_add()) {
        print_warning(a.zipfile.c_str(), " not found or empty");
    }
    if (loop.out_given && loop.word_state == word_state::NAMED_ARCHIVE) {
        mark_all_entries();
    }

    const int act = s.archive_action;
    const int case_flag =
        (act == action::DELETE || act == action::FRESHEN) ? s.filter_match_case : 0;
    if (act == action::COPY) {
        trace_step("sd: Scanning archive entries\n");
    } else {
        trace_step("sd: Scanning files\n");
    }
    std::vector<std::string> names = std::move(lists.filelist);
    lists.filelist.clear();
    for (std::string &name : names) {
        if (act == action::COPY) {
            rc = select_archive_entries(name.c_str(), s.filter_match_case);
            if (rc == SCAN_NOT_MATCHED) {
                print_warning("not in archive: ", name.c_str());
            } else if (rc != 0) {
                fatal_error(rc, name.c_str());
            }
        } else {
            rc = scan_path(name.c_str(), case_flag);
            check_scan_result(rc, name.c_str(), name.c_str());
        }
        std::string().swap(name);
    }
    names.clear();

    if (s.recurse == 2) {
        rc = scan_path(".", case_flag);
        check_scan_result(rc, "current directory for -R", "-R");
    }

    trace_step("sd: Applying filters\n");
    if (loop.word_state != word_state::FILE_NAMES && loop.first_name_index == 0 &&
        (act == action::UPDATE || act == action::FRESHEN)) {
        mark_all_entries();
    }

    trace_step("sd: Checking dups\n");
    rc = check_duplicate_names();
    if (rc == ziperr::PARMS) {
        fatal_error(ziperr::PARMS, "cannot repeat names in zip file");
    } else if (rc != 0) {
        fatal_error(rc, "was processing list of files");
    }
    if (!lists.zfiles.empty()) {
        release_entry_indexes();
    }

    if (!s.tempath) {
        std::size_t slash = a.zipfile.rfind('/');
        if (slash != std::string::npos) {
            s.tempath = with_memory_text("was processing arguments",
                                         [&] { return a.zipfile.substr(0, slash); });
        }
    }
    return RUN_GOES_ON;
}

} // namespace

/*
 *----------------------------------------------------------------------
 *
 * prepare_run --
 *
 *	The run's preparation after its command line.
 *
 * Results:
 *	RUN_GOES_ON when the update selection follows; the status of a run
 *	ended here (the -FF repair, an input split that cannot be sized).
 *
 * Side effects:
 *	May change the settings (with warnings), make the archive standard
 *	output, read the old archive into lists.zfiles and fill lists.found.
 *	Conflicts and failures end the run through fatal_error.
 *
 *----------------------------------------------------------------------
 */
int prepare_run()
{
    check_conflicts();
    if (loop.word_state == word_state::ARCHIVE_NAME) {
        select_standard_streams();
    }
    adjust_options();
    trace_step("sd: Reading archive\n");
    if (settings.fix == FIX_SALVAGE) {
        return settings.show_files != 0 ? list_salvaged_entries() : repair_archive();
    }
    return read_and_scan();
}

} // namespace archiver
