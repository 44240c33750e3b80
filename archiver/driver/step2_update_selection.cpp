/*
 * step2_update_selection.cpp --
 *
 *	The second step of a run: every marked archive entry is weighed
 *	against its file on disk (date window, newer-than rule, unchanged
 *	files for -DF, equal files for -FS), new files that cannot be added
 *	are dropped, the entries and bytes to process are counted, and the
 *	run either lists what it would do (-sf, -su, -sU), stops because
 *	there is nothing to do, or goes on to write.
 */

#include "archiver/driver/run_flow.h"

#include "archiver/base/messages.h"
#include "archiver/base/progress.h"
#include "archiver/driver/run_frame.h"
#include "archiver/base/run_state.h"
#include "archiver/base/ziperrors.h"
#include "archiver/driver/archive_test.h"
#include "archiver/format/entry_copy.h"
#include "archiver/files/charsets.h"
#include "archiver/command/option_loop.h"
#include "archiver/files/scan.h"
#include "archiver/files/unreadable_files.h"
#include "archiver/format/record_readers.h"
#include "archiver/os/dos_time.h"
#include "archiver/os/unix_files.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <string>
#include <vector>

namespace archiver {

namespace {

/* Items between two looks at the clock for the scanning dots. */
constexpr uint64_t DOT_EVERY = 100;

/* filetime's sizes that are no size: not a regular file, and the value
 * below it. */
bool has_no_size(int64_t size)
{
    return size == -1 || size == -2;
}

/* The scanning dots: one per DOT_EVERY items, at most one per
 * scan_dot_time seconds, after a blank before the first of the pass. */
void scanning_dot()
{
    ProgressState &p = progress;
    p.scan_count++;
    if (p.scan_count % DOT_EVERY != 0) {
        return;
    }
    time_t now = std::time(nullptr);
    if (now - p.scan_last <= p.scan_dot_time) {
        return;
    }
    if (!p.scan_started) {
        std::fputc(' ', streams.mesg);
        std::fflush(streams.mesg);
        p.scan_started = 1;
    }
    p.scan_last = now;
    std::fputc('.', streams.mesg);
    std::fflush(streams.mesg);
}

/* The modification time of an entry as MS-DOS time: its extra fields'
 * when they give one, else its own. */
uint32_t entry_time(const archive_entry &entry)
{
    extra_times times;
    if (get_entry_extra_times(entry, &times) & EXTRA_MTIME) {
        return time_to_dos(static_cast<time_t>(times.modification_time));
    }
    return entry.dos_time;
}

/* Whether time lies in the -t/-tt window. */
bool in_date_window(uint32_t time)
{
    return time >= settings.before && (settings.after == 0 || time < settings.after);
}

/*
 * An entry whose file cannot be examined: reported as a file that cannot
 * be read (under -MM the run ends there).  The entry stays as the archive
 * holds it, also under -FS, where an entry that is not marked would be
 * deleted: it is kept as current, and copied.  Its file is not removed
 * by -m.
 */
void keep_unexamined_entry(RunFlow &flow, archive_entry &entry, int system_error)
{
    report_unreadable_file(entry.display_name.c_str(), system_error,
                           errbuf_printf("was zipping %s", entry.fs_name.c_str()));
    flow.all_current = 0;
    entry.remove_mark = 0;
    if (!settings.filesync) {
        entry.action_mark = settings.ask_entry_comments ? 2 : 0;
        return;
    }
    entry.is_current = 1;
    progress.files_total++;
    flow.selected_count++;
}

/* One entry of the mark pass. */
void mark_entry(RunFlow &flow, archive_entry &entry)
{
    RunSettings &s = settings;
    ProgressState &p = progress;
    entry.is_current = 0;
    if (entry.action_mark == 0) {
        flow.all_current = 0;
        return;
    }
    if (entry.action_mark == MARK_KEPT_UNCHECKED) {
        /* Its folder could not be listed, and was named: -FS keeps the
         * entry as the archive holds it, and -m leaves its file. */
        entry.action_mark = 1;
        entry.is_current = 1;
        entry.remove_mark = 0;
        p.files_total++;
        flow.selected_count++;
        return;
    }
    const int act = s.archive_action;
    if (act == action::DELETE || act == action::COPY) {
        if (!in_date_window(entry_time(entry))) {
            entry.action_mark = 0;
            return;
        }
        p.files_total++;
        p.bytes_total += entry.compressed_size;
        flow.selected_count++;
        return;
    }

    int64_t size = -1;
    file_times times;
    uint32_t attributes = 0;
    Look look = Look::FOUND;
    uint32_t file_time = filetime(entry.fs_name.c_str(), &attributes, &size, &times, &look);
    if (look == Look::FAILED) {
        keep_unexamined_entry(flow, entry, errno);
        return;
    }
    /* A link stored as a link (-y) holds the path it points to: that is
     * the size its entry has when it is unchanged. */
    if (file_time != 0 && size == -1 && is_symlink_mode(attributes) &&
        is_symlink_mode(entry.external_attributes)) {
        size = link_target_length(entry.fs_name.c_str());
    }
    if (file_time == 0) {
        flow.all_current = 0;
    }
    bool taken = file_time != 0 && in_date_window(file_time);
    if (taken && (act == action::UPDATE || act == action::FRESHEN)) {
        extra_times old_times;
        if (get_entry_extra_times(entry, &old_times) & EXTRA_MTIME) {
            taken = times.modification > static_cast<time_t>(old_times.modification_time);
        } else {
            taken = entry.dos_time < file_time;
        }
    }
    if (!taken) {
        entry.action_mark = s.ask_entry_comments ? 2 : 0;
        entry.remove_mark = (file_time != 0 && in_date_window(file_time)) ? 1 : 0;
        if (s.verbose) {
            const char *why = entry.remove_mark ? "up to date" : "missing or early";
            if (streams.mesg != nullptr) {
                std::fprintf(streams.mesg, "zip diagnostic: %s %s\n", entry.display_name.c_str(),
                             why);
            }
            if (streams.logfile) {
                std::fprintf(streams.logfile.get(), "zip diagnostic: %s %s\n",
                             entry.display_name.c_str(), why);
            }
        }
        return;
    }
    const bool same_time = entry.dos_time == file_time;
    if (s.diff_mode && same_time &&
        (entry.uncompressed_size == static_cast<uint64_t>(size) ||
         (!entry.stored_name.empty() && entry.stored_name.back() == '/' && size == -1))) {
        entry.action_mark = 0;
        return;
    }
    if (same_time && (entry.uncompressed_size == static_cast<uint64_t>(size) ||
                      (entry.uncompressed_size == 0 && size == -1))) {
        entry.is_current = 1;
    } else {
        flow.all_current = 0;
    }
    p.files_total++;
    const uint64_t file_size = has_no_size(size) ? 0 : static_cast<uint64_t>(size);
    if (file_size != entry.uncompressed_size) {
        flow.archive_sizes.emplace(&entry, entry.uncompressed_size);
    }
    entry.uncompressed_size = file_size;
    if (!has_no_size(size)) {
        p.bytes_total += static_cast<uint64_t>(size);
    }
    flow.selected_count++;
}

/* The mark pass over the old entries. */
void mark_pass(RunFlow &flow)
{
    ProgressState &p = progress;
    flow.selected_count = 0;
    flow.all_current = 1;
    p.scan_started = 0;
    p.scan_count = 0;
    trace_step("sd: Scanning files to update\n");
    for (archive_entry &entry : lists.zfiles) {
        if (streams.noisy && p.scan_last != 0 && streams.mesg != nullptr) {
            scanning_dot();
        }
        mark_entry(flow, entry);
    }
    if (loop.show_debug && streams.mesg != nullptr) {
        std::fprintf(streams.mesg, "sd: fcount = %u\n", static_cast<unsigned>(lists.found.size()));
        std::fflush(streams.mesg);
    }
}

/* The pass over the new files: drops those that cannot be added, and
 * reports those that cannot be examined. */
void found_pass()
{
    RunSettings &s = settings;
    ProgressState &p = progress;
    p.scan_count = 0;
    p.scan_started = 0;
    const int act = s.archive_action;
    auto node = lists.found.begin();
    while (node != lists.found.end()) {
        if (streams.noisy && streams.mesg != nullptr) {
            if (!s.zip_to_stdout && p.scan_last == 0 &&
                std::time(nullptr) - p.scan_start > p.scan_delay) {
                std::fputs("Scanning files ", streams.mesg);
                std::fflush(streams.mesg);
                streams.mesg_line_started = 1;
                p.scan_last = std::time(nullptr);
            }
            if (p.scan_last != 0) {
                scanning_dot();
            }
        }
        int64_t size = -1;
        uint32_t file_time = 0;
        bool drop = act == action::DELETE || act == action::FRESHEN;
        if (!drop) {
            Look look = Look::FOUND;
            file_time = filetime(node->fs_name().data(), nullptr, &size, nullptr, &look);
            if (look == Look::FAILED) {
                const int system_error = errno;
                const std::string shown(node->display_name());
                report_unreadable_file(shown.c_str(), system_error, node->fs_name().data());
            }
            drop = file_time == 0 || !in_date_window(file_time) ||
                   (!s.zip_to_stdout && node->match_name() == archive_io.zipfile);
        }
        if (drop) {
            node = remove_found_entry(node);
            continue;
        }
        p.files_total++;
        node->file_size = has_no_size(size) ? 0 : static_cast<uint64_t>(size);
        if (!has_no_size(size)) {
            p.bytes_total += static_cast<uint64_t>(size);
        }
        ++node;
    }
    if (streams.mesg_line_started && streams.mesg != nullptr) {
        std::fputc('\n', streams.mesg);
        std::fflush(streams.mesg);
        streams.mesg_line_started = 0;
    }
}

/* Writes a listing line to the message stream and/or the log. */
void list_line(bool to_mesg, bool to_log, const char *format, const char *text)
{
    if (to_mesg && streams.mesg != nullptr) {
        std::fprintf(streams.mesg, format, text);
    }
    if (to_log && streams.logfile) {
        std::fprintf(streams.logfile.get(), format, text);
    }
}

} // namespace

/*
 *----------------------------------------------------------------------
 *
 * list_selection --
 *
 *	The -sf, -su and -sU listing of what the run would do.
 *
 * Results:
 *	The status of the run it ends (complete_run without its -m step):
 *	0, or 18 when an input file could not be used.
 *
 *----------------------------------------------------------------------
 */
int list_selection()
{
    const int show = settings.show_files;
    const bool noisy = streams.noisy != 0;
    FILE *log = streams.logfile.get();
    uint64_t entries = 0;
    uint64_t bytes = 0;
    if (noisy && streams.mesg != nullptr) {
        std::fflush(streams.mesg);
    }
    const bool whole_archive = loop.word_state == word_state::NAMED_ARCHIVE;
    const char *header = "Would Add/Update:\n";
    if (whole_archive) {
        header = "Archive contains:\n";
    } else if (settings.archive_action == action::DELETE) {
        header = "Would Delete:\n";
    } else if (settings.archive_action == action::FRESHEN) {
        header = "Would Freshen:\n";
    } else if (settings.archive_action == action::COPY) {
        header = "Would Copy:\n";
    }
    const bool mesg_listing = noisy && (show == 1 || show == 3 || show == 5);
    if (mesg_listing && streams.mesg != nullptr) {
        if (streams.mesg_line_started) {
            std::fputc('\n', streams.mesg);
            streams.mesg_line_started = 0;
        }
        std::fputs(header, streams.mesg);
        std::fflush(streams.mesg);
    }
    if (log != nullptr) {
        if (streams.logfile_line_started) {
            std::fputc('\n', log);
            streams.logfile_line_started = 0;
        }
        std::fputs(header, log);
        std::fflush(log);
    }

    for (const archive_entry &entry : lists.zfiles) {
        if (entry.action_mark == 0 && !whole_archive) {
            continue;
        }
        entries++;
        bytes += entry.uncompressed_size;
        const char *shown = entry.display_name.c_str();
        if (show == 1 || show == 3) {
            list_line(noisy, false, "  %s\n", shown);
        }
        if (show != 5 && show != 6) {
            list_line(false, true, "  %s\n", shown);
        }
        if ((show == 3 || show == 4) && !entry.utf8_display_name.empty()) {
            list_line(noisy && show == 3, true, "     Escaped Unicode:  %s\n",
                      entry.utf8_display_name.c_str());
        }
        if (show == 5 || show == 6) {
            const char *name = entry.utf8_display_name.empty() ? shown
                                                               : entry.utf8_display_name.c_str();
            list_line(noisy && show == 5, true, "  %s\n", name);
        }
    }
    for (const found_entry &node : lists.found) {
        entries++;
        bytes += node.file_size;
        std::string shown(node.display_name());
        if (settings.unicode_escape_all) {
            std::optional<std::string> escaped =
                local_to_escape_string(std::string(node.match_name()).c_str());
            /* A name with no escaped form is shown as it is. */
            if (escaped) {
                shown = *escaped;
            }
        }
        list_line(mesg_listing, true, "  %s\n", shown.c_str());
    }
    std::string total = std::string("Total ") + format_u64(entries, nullptr, nullptr) +
                        " entries (" + format_u64(bytes, nullptr, nullptr) + " bytes)\n";
    list_line(noisy || log == nullptr, true, "%s", total.c_str());
    /* The listing is the run's whole result: one that its stream did not
     * take all of is no success. */
    errno = 0;
    if (streams.mesg != nullptr &&
        (std::fflush(streams.mesg) != 0 || std::ferror(streams.mesg))) {
        const int system_error = errno != 0 ? errno : EIO;
        std::clearerr(streams.mesg);
        errno = system_error;
        fatal_error(ziperr::WRITE, streams.mesg == stdout ? "standard output" : "the listing");
    }
    if (log != nullptr) {
        std::fflush(log);
    }
    return complete_run(status_after_unreadable_files(ziperr::OK), false);
}

namespace {

/*
 * The hint of a -r run whose names matched nothing: "try: zip", the
 * words before the first name, " . -i" and the names, as the run may
 * show them (passwords masked), cut to errbuf's size.
 */
const char *recursion_hint()
{
    std::vector<std::string> words = shown_arguments();
    std::string hint = "try: zip";
    const std::size_t first = static_cast<std::size_t>(loop.first_name_index);
    for (std::size_t i = 1; i < words.size() && i < first; i++) {
        hint += ' ';
        hint += words[i];
    }
    hint += " . -i";
    for (std::size_t i = first; i < words.size(); i++) {
        hint += ' ';
        hint += words[i];
    }
    return errbuf_printf("%s", hint.c_str());
}

/* The ends of a run with nothing to do.  When files named could not be
 * used, that is the run's end: 18, their warnings said why. */
int end_with_nothing_to_do()
{
    RunSettings &s = settings;
    ArchiveFiles &a = archive_io;
    const bool has_entries = !lists.zfiles.empty();
    if (s.test_archive && (has_entries || a.zipbeg != 0)) {
        run_archive_test(a.zipfile);
        return complete_run(status_after_unreadable_files(ziperr::OK));
    }
    if (progress.unreadable_files) {
        return complete_run(ziperr::OPEN);
    }
    if (s.archive_action == action::UPDATE || s.archive_action == action::FRESHEN) {
        return complete_run(ziperr::NONE);
    }
    if (!has_entries && (s.archive_time_latest || s.fix || s.adjust || s.strip_leading_data)) {
        fatal_error(ziperr::NAME, a.zipfile.c_str());
    }
    if (s.recurse && pattern_count() == 0 && loop.first_name_index > 0) {
        fatal_error(ziperr::NONE, recursion_hint());
    }
    fatal_error(ziperr::NONE, a.zipfile.c_str());
}

} // namespace

/*
 *----------------------------------------------------------------------
 *
 * select_updates --
 *
 *	Decides what the run does with every entry and every found file.
 *
 * Results:
 *	RUN_GOES_ON when the entry pass follows; the status of a run that
 *	ended here (a listing, a test-only run, nothing to do, an archive
 *	that is current).
 *
 * Side effects:
 *	Changes entries' marks and sizes, drops found nodes, sets
 *	files_total, bytes_total and flow's selected count and all-current
 *	flag; prints the scanning dots, diagnostics and listings.
 *
 *----------------------------------------------------------------------
 */
int select_updates(RunFlow &flow)
{
    RunSettings &s = settings;
    mark_pass(flow);
    found_pass();

    if (s.show_files != 0) {
        return list_selection();
    }

    const bool has_entries = !lists.zfiles.empty();
    const bool nothing_selected = flow.selected_count == 0 && lists.found.empty() &&
                                  !s.diff_mode && (has_entries || !s.allow_empty_archive);
    const bool other_work = s.archive_time_latest || s.fix || s.adjust || s.strip_leading_data ||
                            s.ask_entry_comments || s.ask_archive_comment;
    if (nothing_selected && (!has_entries || !other_work)) {
        return end_with_nothing_to_do();
    }

    if (s.filesync && flow.all_current && lists.found.empty()) {
        print_info_line("Archive is current", "");
        return complete_run(status_after_unreadable_files(ziperr::OK));
    }
    return RUN_GOES_ON;
}

} // namespace archiver
