/*
 * step3_entry_pass.cpp --
 *
 *	The third step of a run: the output is opened (a temporary archive
 *	beside the archive or under -b, the archive itself when it grows in
 *	place, or standard output), the data in front of the old archive's
 *	first entry is copied, and every old entry is kept, copied,
 *	re-compressed or dropped and every new file added, in one pass each.
 */

#include "archiver/driver/run_flow.h"

#include "archiver/compress/compress.h"
#include "archiver/crypt/crypt.h"
#include "archiver/driver/archive_test.h"
#include "archiver/format/entry_copy.h"
#include "archiver/base/messages.h"
#include "archiver/base/progress.h"
#include "archiver/base/run_state.h"
#include "archiver/base/signals.h"
#include "archiver/base/ziperrors.h"
#include "archiver/io/input_splits.h"
#include "archiver/command/option_loop.h"
#include "archiver/command/options.h"
#include "archiver/files/scan.h"
#include "archiver/files/unreadable_files.h"
#include "archiver/io/replace.h"
#include "archiver/io/start_checks.h"
#include "archiver/io/output_calls.h"
#include "archiver/io/archive_reads.h"
#include "archiver/io/split_output.h"
#include "archiver/io/stdout_archive.h"
#include "archiver/format/record_readers.h"
#include "archiver/base/zip_records.h"
#include "archiver/syscalls/file_calls.h"
#include "archiver/os/failed_calls.h"
#include "archiver/os/unix_files.h"

#include <zlib.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>
#include <new>
#include <string>

namespace archiver {

namespace {

/* The full buffer of a temporary or grown archive's stream.  It is not
 * the run flow's: an exception other than a fatal error leaves the flow
 * before the fatal path writes the stream out or puts a grown archive
 * back through it, so the buffer must outlive every stream. */
constexpr std::size_t OUTPUT_BUFFER_SIZE = 16384;
char output_buffer[OUTPUT_BUFFER_SIZE];

/*
 *----------------------------------------------------------------------
 *
 * note_written --
 *
 *	Records that the entry's data went into the new archive.  Only -DF
 *	and -FS list exactly those entries in the central directory; other
 *	runs list every entry and record nothing, which spares a set node
 *	for each entry of a large archive.
 *
 * Side effects:
 *	flow.written may gain the entry.
 *
 *----------------------------------------------------------------------
 */
void note_written(RunFlow &flow, const archive_entry &entry)
{
    if (settings.diff_mode || settings.filesync) {
        flow.written.insert(&entry);
    }
}

/*
 *----------------------------------------------------------------------
 *
 * drop_names_not_read_again --
 *
 *	Releases the names of a newly written entry that nothing reads once
 *	its local header and data are out: the central directory needs the
 *	stored and UTF-8 names, the questions of -c the display name, and
 *	the removal of -m the path.  A run of many files keeps every entry
 *	until its central directory is written, so this is most of what an
 *	entry costs beyond its header fields.
 *
 * Side effects:
 *	entry.display_name and entry.fs_name may become empty.
 *
 *----------------------------------------------------------------------
 */
void drop_names_not_read_again(archive_entry &entry)
{
    if (!settings.ask_entry_comments) {
        std::string().swap(entry.display_name);
    }
    if (!settings.dispose) {
        std::string().swap(entry.fs_name);
    }
}

/* Whether the run's archive is standard output. */
bool to_stdout()
{
    return archive_io.zipfile == "-";
}

/* Whether there is an old archive: entries, or data in front of them. */
bool has_old_archive()
{
    return !lists.zfiles.empty() || archive_io.zipbeg != 0;
}

/* -du: " (SIZE)" after an entry line. */
void show_size_in_line(uint64_t size)
{
    char shown[SIZE_SUFFIX_BUFFER];
    format_size_suffix(size, shown);
    std::string text = std::string(" (") + shown + ")";
    print_info_text(text.c_str(), 0);
}

/* Opens an entry line: "FORMAT" with name on the message stream (when
 * noisy) and in the log (when logall). */
void open_entry_line(const char *format, const char *name, const char *log_format = nullptr)
{
    std::string line = errbuf_printf(format, name);
    if (streams.noisy && streams.mesg != nullptr) {
        std::fputs(line.c_str(), streams.mesg);
        std::fflush(streams.mesg);
        streams.mesg_line_started = 1;
    }
    if (streams.logall && streams.logfile) {
        std::string log_line = log_format != nullptr ? errbuf_printf(log_format, name) : line;
        std::fputs(log_line.c_str(), streams.logfile.get());
        std::fflush(streams.logfile.get());
        streams.logfile_line_started = 1;
    }
}

/* Ends the entry line where the stream and log have one open. */
void close_entry_line()
{
    if (streams.mesg_line_started && streams.mesg != nullptr) {
        std::fputc('\n', streams.mesg);
        std::fflush(streams.mesg);
    }
    streams.mesg_line_started = 0;
    if (streams.logfile_line_started && streams.logfile) {
        std::fputc('\n', streams.logfile.get());
        std::fflush(streams.logfile.get());
    }
    streams.logfile_line_started = 0;
}

/* "deleting: NAME", with -du its size, as a whole line. */
void report_deleted(const archive_entry &entry)
{
    open_entry_line("deleting: %s", entry.display_name.c_str());
    if (progress.display_usize) {
        char shown[SIZE_SUFFIX_BUFFER];
        format_size_suffix(entry.uncompressed_size, shown);
        std::string text = std::string(" (") + shown + ")";
        if (streams.noisy && streams.mesg != nullptr) {
            std::fputs(text.c_str(), streams.mesg);
        }
        if (streams.logall && streams.logfile) {
            std::fputs(text.c_str(), streams.logfile.get());
        }
    }
    close_entry_line();
}

/*
 * Ends the run on a copy that failed with code rc, "was copying NAME":
 * with rc and the system's reason when a write of the output stopped it
 * (a read of the archive that fails has ended the run already, with 11
 * and the part's name).  Only a copy that met the archive's damage, in a
 * run without -F, names the repair.
 */
[[noreturn]] void end_failed_copy(int rc, const archive_entry &entry)
{
    const char *text = errbuf_printf("was copying %s", entry.display_name.c_str());
    if (output_failed()) {
        end_run_on_failed_call(archive_io.output_failure, text, rc);
    }
    if (rc != ziperr::MEM && rc != ziperr::ABORT && settings.fix == 0) {
        print_warning("(try -F to attempt to fix)", "");
    }
    fatal_error(rc, text);
}

/* Copies an old entry unchanged; a failure ends the run. */
void copy_or_fail(RunFlow &flow, archive_entry &entry)
{
    int rc = zipcopy(entry);
    if (rc != 0) {
        end_failed_copy(rc, entry);
    }
    note_written(flow, entry);
}

/* Can the output be written?  Checked without touching it: an existing
 * archive or --out file keeps its bytes, and a new one is not created,
 * until the finished archive takes its name (replace). */
void check_output_writable()
{
    ArchiveFiles &a = archive_io;
    if (to_stdout()) {
        a.zip_attributes = 0;
        return;
    }
    if (settings.temp_dir_given && !has_old_archive()) {
        /* The temporary archive is made elsewhere; the new archive still
         * gets the mode of a newly created file. */
        a.zip_attributes = new_file_mode();
        return;
    }
    mode_t mode = 0;
    if (!can_replace(a.out_path.c_str(), &mode)) {
        fatal_error(ziperr::CREAT, a.out_path.c_str());
    }
    a.zip_attributes = mode != 0 ? static_cast<uint32_t>(mode & 07777) : new_file_mode();
}

/* Opens the archive itself for growing: new entries go over its central
 * directory. */
void open_grown_archive()
{
    ArchiveFiles &a = archive_io;
    if (split_in.total_disks > 1) {
        fatal_error(ziperr::PARMS, "cannot grow split archive");
    }
    FILE *stream = file_calls::fopen(a.zipfile.c_str(), "r+b", FileSide::OUTPUT);
    if (stream == nullptr) {
        fatal_error(errno == ENOMEM ? ziperr::MEM : ziperr::NAME, a.zipfile.c_str());
    }
    a.y.reset(stream);
    /* The way back, read before a byte is written over it. */
    int kept = keep_grown_archive(fileno(stream), a.cenbeg);
    if (kept != ziperr::OK) {
        fatal_error(kept, a.zipfile.c_str());
    }
    a.tempzip = a.zipfile;
    /* A seek of the output that fails is the output's failure (14), never
     * a read of the input. */
    if (!output_seek(stream, static_cast<off_t>(a.cenbeg), SEEK_SET)) {
        end_run_if_output_failed(a.zipfile.c_str());
        fatal_error(ziperr::WRITE, a.zipfile.c_str());
    }
    split_out.bytes_this_split = a.cenbeg;
    a.tempzn = a.cenbeg;
}

/* Opens the first input part for the leading data, asking while it
 * cannot be found. */
void open_leading_data_input()
{
    ArchiveFiles &a = archive_io;
    for (;;) {
        std::string name = input_split_name(a.in_path, 0);
        if (open_input_part(name)) {
            return;
        }
        if (prompt_split_read_path(0) != 0) {
            fatal_error(ziperr::ABORT, "could not open archive to read");
        }
    }
}

/* Opens the output in one of its three forms, with its buffer. */
void open_output()
{
    ArchiveFiles &a = archive_io;
    trace_step("sd: Open zip file and create temp file\n");
    a.tempzn = 0;
    if (to_stdout()) {
        /* Bytes the host left in the stream go out first; its error flag
         * is the host's, not this run's. */
        std::fflush(stdout);
        std::clearerr(stdout);
        a.y.reset(stdout);
        /* assign(): GCC 12 warns falsely (-Wrestrict) on operator= here. */
        a.tempzip.assign(1, '-');
    } else if (loop.grow_in_place) {
        open_grown_archive();
    } else {
        trace_step("sd: Creating new zip file\n");
        if (a.zipbeg != 0) {
            open_leading_data_input();
        }
        open_temporary_part();
    }

    if (!to_stdout() && split_out.split_method != 2) {
        std::setvbuf(a.y.get(), output_buffer, _IOFBF, OUTPUT_BUFFER_SIZE);
    }
    settings.output_seekable = 1;
    const bool seekable = to_stdout() ? stdout_archive_seekable() : can_seek_stream(a.y.get()) != 0;
    end_run_if_output_failed("write error on zip file");
    if (!seekable) {
        settings.output_seekable = 0;
        settings.use_descriptors = 1;
    }
}

/*
 *----------------------------------------------------------------------
 *
 * report_unzipped_file --
 *
 *	Reports a file that compress_entry could not zip: rc is its result,
 *	ziperr::OPEN (the file could not be examined, opened or read) or -1
 *	(a folder stands where the file was), system_error the errno that
 *	came with it.  Used for old entries and new files alike.
 *
 * Side effects:
 *	Ends the open line; the run is to end with 18.  For OPEN the report
 *	of an unreadable file (report_unreadable_file: under -MM the run
 *	ends there, "was zipping NAME"); for -1 the warning that a folder
 *	has the file's name.
 *
 *----------------------------------------------------------------------
 */
void report_unzipped_file(const archive_entry &entry, int rc, int system_error)
{
    close_entry_line();
    const char *name = entry.display_name.c_str();
    if (rc != ziperr::OPEN) {
        progress.unreadable_files = 1;
        print_warning("file and directory with the same name: ", name);
        return;
    }
    report_unreadable_file(name, system_error,
                           errbuf_printf("was zipping %s", entry.fs_name.c_str()));
}

/* Leading data of the old archive and the spanning marker. */
void write_archive_start()
{
    ArchiveFiles &a = archive_io;
    if (to_stdout() || loop.grow_in_place) {
        return;
    }
    if (a.in_file && a.zipbeg != 0) {
        int rc = copy_archive_bytes(a.zipbeg);
        if (rc != 0) {
            fatal_error(rc, rc == ziperr::TEMP ? a.tempzip.c_str() : a.zipfile.c_str());
        }
    }
    a.in_file.reset();
    split_in.in_split_path.clear();
    a.tempzn = a.zipbeg;
    if (split_out.split_method != 0) {
        trace_step("sd: Adding spanning/splitting signature at top of archive\n");
        write_split_aware(zip::SPANNING_MARKER, zip::SPANNING_MARKER_SIZE, 1, record_kind::DATA);
        a.tempzn += zip::SPANNING_MARKER_SIZE;
    }
}

/* An old entry whose file is re-zipped or, when current under -FS, kept. */
void rezip_or_keep(RunFlow &flow, archive_entry &entry)
{
    ProgressState &p = progress;
    const bool fs_current = settings.filesync && entry.is_current;
    const uint64_t planned = entry.uncompressed_size == UINT64_MAX ? 0 : entry.uncompressed_size;
    if (!fs_current || settings.verbose) {
        show_progress_prefix();
    }
    const char *name = entry.display_name.c_str();
    if (settings.archive_action == action::FRESHEN) {
        open_entry_line("freshening: %s", name);
    } else if (fs_current) {
        if (settings.verbose) {
            open_entry_line("      ok: %s", name, " current: %s");
        }
    } else {
        open_entry_line("updating: %s", name);
    }

    std::unique_ptr<archive_entry> local;
    if (read_local_header(local, entry) != 0 || !local) {
        print_warning("could not read local entry information: ", name);
        entry.local_flags = entry.flags;
        entry.local_extra.clear();
    } else {
        entry.local_flags = local->local_flags;
        entry.local_extra = std::move(local->local_extra);
        local.reset();
    }

    /* The entry as the archive holds it: a file that cannot be zipped
     * after all leaves the entry copied over with its own sizes, extra
     * fields and attributes, not with what the attempt had put there. */
    std::unique_ptr<archive_entry> archived;
    if (!fs_current) {
        archived = std::make_unique<archive_entry>(entry);
        auto size = flow.archive_sizes.find(&entry);
        if (size != flow.archive_sizes.end()) {
            archived->uncompressed_size = size->second;
        }
    }

    int rc = 0;
    int system_error = 0;
    if (!fs_current) {
        rc = compress_entry(entry);
        system_error = errno;
        if (rc != 0 && rc != ziperr::OPEN && rc != -1) {
            close_entry_line();
            fatal_error(rc, errbuf_printf("was zipping %s", entry.fs_name.c_str()));
        }
        if (rc == 0) {
            note_written(flow, entry);
        }
    } else {
        copy_or_fail(flow, entry);
        close_entry_line();
    }

    if (rc == ziperr::OPEN || rc == -1) {
        report_unzipped_file(entry, rc, system_error);
        print_warning("will just copy entry over: ", name);
        entry = std::move(*archived);
        copy_or_fail(flow, entry);
        entry.action_mark = 0;
    } else if (!fs_current) {
        close_entry_line();
    }

    p.files_so_far++;
    p.good_bytes_so_far += entry.uncompressed_size;
    p.bytes_so_far += planned;
}

/*
 * An entry copied by -U (or --out).  Returns true when the entry failed
 * and is to be dropped from the list.
 */
bool copy_selected(RunFlow &flow, archive_entry &entry)
{
    ProgressState &p = progress;
    SplitInputState &in = split_in;
    ArchiveFiles &a = archive_io;
    show_progress_prefix();
    const int disk_mark = static_cast<int>(entry.disk_start) + 1;
    if (in.skip_this_disk != disk_mark) {
        in.skip_this_disk = 0;
    }
    bool failed = false;
    bool line_ended = false;
    const char *name = entry.display_name.c_str();
    if (in.skip_this_disk == disk_mark) {
        open_entry_line(" skipping: %s", name);
        entry.action_mark = 0;
        failed = true;
    } else {
        open_entry_line(" copying: %s", name);
        if (progress.display_usize) {
            show_size_in_line(entry.uncompressed_size);
        }
        /* Where this entry begins: a failed copy is cut back to here,
         * whether or not it got as far as its local header. */
        const uint64_t entry_start = split_out.bytes_this_split;
        const uint64_t entry_start_zn = a.tempzn;
        int rc = zipcopy(entry);
        if (rc == ziperr::ABORT) {
            fatal_error(ziperr::ABORT, "user requested abort");
        } else if (rc != 0 && rc != ziperr::MEM && settings.fix == FIX_NORMAL &&
                   !output_failed()) {
            /* A damaged entry is left out; one that memory ran out for
             * is not damaged, nor one that a failed write kept from being
             * copied (a read of the archive that fails ends the run
             * where it fails). */
            FILE *y = a.y.get();
            if (!output_flush(y) || !output_seek(y, static_cast<off_t>(entry_start), SEEK_SET)) {
                fatal_error(rc, "could not seek in output file");
            }
            print_warning("bad - skipping: ", name);
            a.tempzn = entry_start_zn;
            split_out.bytes_this_split = entry_start;
            failed = true;
            line_ended = in.skip_this_disk != disk_mark;
        } else if (rc != 0) {
            end_failed_copy(rc, entry);
        } else {
            note_written(flow, entry);
        }
    }
    if (!line_ended) {
        close_entry_line();
    }
    p.files_so_far++;
    if (failed) {
        p.bad_bytes_so_far += entry.compressed_size;
    } else {
        p.good_bytes_so_far += entry.compressed_size;
    }
    p.bytes_so_far += entry.compressed_size;
    return failed;
}

/* The pass over the old entries. */
void old_entry_pass(RunFlow &flow)
{
    RunSettings &s = settings;
    ProgressState &p = progress;
    if (!lists.zfiles.empty()) {
        trace_step("sd: Going through old zip file\n");
    }
    const int act = s.archive_action;
    auto it = lists.zfiles.begin();
    while (it != lists.zfiles.end()) {
        archive_entry &entry = *it;
        if (entry.action_mark != 1) {
            if (act == action::COPY) {
                it = lists.zfiles.erase(it);
                continue;
            }
            if (s.filesync) {
                show_blank_progress_prefix();
                report_deleted(entry);
            } else if (!loop.grow_in_place && !s.diff_mode) {
                copy_or_fail(flow, entry);
            }
            ++it;
            continue;
        }
        switch (act) {
        case action::DELETE:
            show_progress_prefix();
            report_deleted(entry);
            p.files_so_far++;
            p.good_bytes_so_far += entry.compressed_size;
            p.bytes_so_far += entry.compressed_size;
            it = lists.zfiles.erase(it);
            continue;
        case action::COPY:
            if (copy_selected(flow, entry)) {
                flow.written.erase(&entry);
                it = lists.zfiles.erase(it);
                continue;
            }
            break;
        default:
            rezip_or_keep(flow, entry);
            break;
        }
        ++it;
    }
}

/* The pass over the new files. */
void new_file_pass(RunFlow &flow)
{
    ProgressState &p = progress;
    trace_step("sd: Zipping up new entries\n");
    auto node = lists.found.begin();
    while (node != lists.found.end()) {
        archive_entry entry;
        with_memory_text("was adding files to zip file", [&] {
            /* Built at their own lengths; the match name, the stored
             * name, is not kept: no look-up follows the duplicate check. */
            entry.fs_name = std::string(node->fs_name());
            entry.stored_name = std::string(node->stored_name());
            entry.display_name = std::string(node->display_name());
            if (node->has_utf8_name()) {
                std::string utf8(node->utf8_name());
                if (!is_ascii_string(utf8.c_str())) {
                    entry.utf8_name = std::move(utf8);
                }
            }
            return 0;
        });
        entry.action_mark = 1;
        entry.dos_flag = node->dos_flag;
        const uint64_t planned = node->file_size;

        show_progress_prefix();
        open_entry_line("  adding: %s", entry.display_name.c_str());
        int rc = compress_entry(entry);
        const int system_error = errno;
        if (rc == 0) {
            close_entry_line();
            p.files_so_far++;
            p.good_bytes_so_far += entry.uncompressed_size;
            p.bytes_so_far += planned;
            drop_names_not_read_again(entry);
            lists.zfiles.push_back(std::move(entry));
            note_written(flow, lists.zfiles.back());
        } else if (rc == ziperr::OPEN || rc == -1) {
            report_unzipped_file(entry, rc, system_error);
            p.files_so_far++;
            p.bad_files_so_far++;
            p.bytes_so_far += planned;
            p.bad_bytes_so_far += planned;
        } else {
            close_entry_line();
            fatal_error(rc, errbuf_printf("was zipping %s", entry.display_name.c_str()));
        }
        node = remove_found_entry(node);
    }
}

/* The summary of files that could not be read. */
void report_unreadable_files()
{
    const ProgressState &p = progress;
    if (p.bad_files_so_far == 0) {
        return;
    }
    char good[SIZE_SUFFIX_BUFFER];
    char bad[SIZE_SUFFIX_BUFFER];
    format_size_suffix(p.good_bytes_so_far, good);
    format_size_suffix(p.bad_bytes_so_far, bad);
    const unsigned long read = static_cast<unsigned long>(p.files_total - p.bad_files_so_far);
    const unsigned long skipped = static_cast<unsigned long>(p.bad_files_so_far);
    if (streams.noisy && streams.mesg != nullptr) {
        std::fprintf(streams.mesg,
                     "\nzip warning: Not all files were readable\n"
                     "  files/entries read:  %lu (%s bytes)  skipped:  %lu (%s bytes)\n",
                     read, good, skipped, bad);
        std::fflush(streams.mesg);
    }
    if (streams.logfile) {
        std::fprintf(streams.logfile.get(),
                     "\nzip warning: Not all files were readable\n"
                     "  files/entries read:  %lu (%s bytes)  skipped:  %lu (%s bytes)",
                     read, good, skipped, bad);
        std::fflush(streams.logfile.get());
    }
}

} // namespace

/*
 *----------------------------------------------------------------------
 *
 * write_entries --
 *
 *	Opens the output and writes every entry of the new archive.
 *
 * Side effects:
 *	archive_io.y is left open: finish_run writes the directory and the
 *	end records into it before it closes it.  The entry list holds the
 *	new archive's entries, lists.found is empty; the counters are kept;
 *	flow records the entries written and unreadable files.  The run's
 *	password is released.  Failures are fatal.
 *
 *----------------------------------------------------------------------
 */
void write_entries(RunFlow &flow)
{
    RunSettings &s = settings;
    ArchiveFiles &a = archive_io;
    if (loop.grow_in_place && !(flow.selected_count == 0 && has_old_archive())) {
        loop.grow_in_place = 0;
    }
    if (s.key) {
        crc_32_tab = get_crc_table();
    }
    /* The "leading data" of a split old archive is its spanning marker:
     * not copied, the new archive writes its own when it is split. */
    if (split_in.total_disks != 1 && has_old_archive() && a.zipbeg == zip::SPANNING_MARKER_SIZE) {
        a.zipbeg = 0;
    }
    free_argument_array(a.args);
    check_output_writable();
    if (s.strip_leading_data) {
        a.zipbeg = 0;
    }

    open_output();
    write_archive_start();
    old_entry_pass(flow);
    new_file_pass(flow);
    if (s.key) {
        s.key.reset();
    }
    report_unreadable_files();
}

} // namespace archiver
