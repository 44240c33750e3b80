/*
 * split_output.cpp --
 *
 *	The split-aware writer, the naming of finished parts, the pause-mode
 *	question and the temporary parts.
 *
 *	Moving to the next part:
 *
 *	    part full ──► held (automatic mode, part holds the current local
 *	       │          header: stays open until putlocal's rewrite, the
 *	       │          entry copy or the next header that moves finishes it)
 *	       └────────► closed (every other case)
 *
 *	Either way a new temporary part "ziXXXXXX" becomes `y` and receives
 *	the rest of the write.  A closed part of automatic mode waits under
 *	its temporary name until the whole archive is written; then every
 *	part is copied beside its name when it lies on another file system,
 *	and only then do all take their names (put_split_archive_in_place),
 *	so that a run that fails, however it fails, leaves no numbered part
 *	and an older set of the same name untouched; in pause mode a closed
 *	part is named at once, on the medium the user chose for it.  Every
 *	part the run made is a run file (signals.h) until the whole archive
 *	is in place: the fatal path and a crash remove it.
 */

#include "archiver/io/split_output.h"

#include "archiver/base/answer_line.h"
#include "archiver/base/messages.h"
#include "archiver/base/signals.h"
#include "archiver/base/ziperrors.h"
#include "archiver/io/output_calls.h"
#include "archiver/io/replace.h"
#include "archiver/os/unix_files.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <new>
#include <vector>

namespace archiver {

namespace {

/* A part that holds more bytes than this when its medium is full is
 * finished like a full one in pause mode; a smaller one is an error. */
constexpr uint64_t PAUSE_MIN_PART = 65535;

/* Longest answer to the pause-mode question. */
constexpr std::size_t ANSWER_MAX = 1023;

/* Bytes of a write above which the progress dots count it. */
constexpr std::size_t DOT_WRITE_MIN = 1000;

/* Whether the writes are split by size. */
bool split_by_size()
{
    return split_out.split_method != 0 && split_out.split_size != 0;
}

/* Room left in the current part; 0 once it is at or past the size. */
uint64_t room_in_part()
{
    const SplitOutputState &s = split_out;
    return s.bytes_this_split >= s.split_size ? 0 : s.split_size - s.bytes_this_split;
}

/* Counts a central header that lands in the current part at its
 * current offset. */
void count_central_header()
{
    SplitOutputState &s = split_out;
    if (s.cd_start_disk < 0) {
        s.cd_start_disk = static_cast<long>(s.current_disk);
        s.cd_start_offset = s.bytes_this_split;
    }
    s.cd_entries_this_disk++;
    s.total_cd_entries++;
}

/* Whether a failed write of pause mode met the end of its medium. */
bool medium_full(int system_error)
{
    return system_error == ENOSPC || system_error == EDQUOT || system_error == EFBIG;
}

/* The text of a failed write in the current mode. */
const char *write_error_text()
{
    return split_out.split_method == 0 ? "write error on zip file" : "Could not write split";
}

/*
 * Writes bytes to `y` and counts them; returns the count written.  A
 * write that fails ends the run with code 14, but in pause mode at the
 * end of the medium (a full medium; the part's stream is unbuffered, so
 * the count is exact): there the count is returned, and the caller
 * finishes the part like a full one or asks for another medium.
 */
std::size_t write_to_part(const unsigned char *bytes, std::size_t length, int kind)
{
    if (length == 0) {
        return 0;
    }
    FILE *y = archive_io.y.get();
    errno = 0;
    std::size_t written = std::fwrite(bytes, 1, length, y);
    split_out.bytes_this_split += written;
    if (kind == record_kind::DATA) {
        split_out.bytes_this_entry += written;
    }
    if (written < length || std::ferror(y)) {
        const int system_error = errno != 0 ? errno : EIO;
        if (split_out.split_method == 2 && medium_full(system_error)) {
            std::clearerr(y);
            return written;
        }
        note_output_failure(system_error);
        errno = system_error;
        fatal_error(ziperr::WRITE, write_error_text());
    }
    return written;
}

/* The global progress dots, the last thing a write does: a dot once about
 * dot_size bytes have gone out in writes of more than DOT_WRITE_MIN
 * bytes (the count of such writes times the size of this one). */
void show_global_dots(std::size_t total)
{
    ProgressState &p = progress;
    FILE *mesg = streams.mesg;
    if (p.dot_size > 0) {
        if (p.dot_count == -1) {
            if (mesg != nullptr) {
                std::fputc(' ', mesg);
                std::fflush(mesg);
            }
            p.dot_count = 1;
        }
        if (total > DOT_WRITE_MIN) {
            p.dot_count++;
            unsigned __int128 shown = static_cast<unsigned __int128>(p.dot_count) * total;
            if (shown >= static_cast<unsigned __int128>(p.dot_size)) {
                p.dot_count = 0;
            }
        }
    }
    if (p.dot_size != 0 && p.dot_count == 0) {
        if (mesg != nullptr) {
            std::fputc('.', mesg);
            std::fflush(mesg);
        }
        p.dot_count = 1;
        streams.mesg_line_started = 1;
    }
}

/*
 * What a write does when the current part is full, before it opens the
 * next one.  In automatic mode the part that holds the current local
 * header is held open, so that the header can still be rewritten with
 * the real sizes; any other part is closed (close_current_split).
 */
void leave_current_part()
{
    SplitOutputState &s = split_out;
    ArchiveFiles &a = archive_io;
    if (s.split_method == 1 && s.current_local_disk == s.current_disk && !s.current_local_file) {
        s.current_local_file = std::move(a.y);
        s.current_local_tempname = a.tempzip;
        a.tempzip.clear();
        s.current_disk = s.current_local_disk + 1;
    } else {
        std::string temp = std::move(a.tempzip);
        a.tempzip.clear();
        forget_temporary_archive();
        close_current_split(s.current_disk, std::move(a.y), temp);
        s.current_disk++;
    }
    s.cd_entries_this_disk = 0;
    s.bytes_this_split = 0;
}

/* Pause mode: the new part did not take the rest; it is removed and the
 * question asked again for the same part. */
void drop_short_part()
{
    ArchiveFiles &a = archive_io;
    a.y.reset();
    remove_file(a.tempzip.c_str());
    forget_run_file(a.tempzip.c_str());
    forget_temporary_archive();
    a.tempzip.clear();
    split_out.bytes_this_split = 0;
}

/* Splits a path after its last character that is one of separators:
 * the directory part (with that character) and the rest. */
void split_path(const std::string &path, const char *separators, std::string &directory,
                std::string &name)
{
    std::size_t cut = path.find_last_of(separators);
    if (cut == std::string::npos) {
        directory.clear();
        name = path;
    } else {
        directory = path.substr(0, cut + 1);
        name = path.substr(cut + 1);
    }
}

/*
 * After a failed copy beside the names: every finished part is kept where
 * it was written and named in the warning "new zip file left as: ", so
 * that the fatal path removes only the copies, and the folder of the
 * names is left as it was.
 */
void keep_finished_parts(const std::vector<FinishedPart> &parts)
{
    AbortDeferral hold_interrupts;
    for (const FinishedPart &part : parts) {
        keep_run_file(part.temp_path.c_str());
        if (archive_io.tempzip == part.temp_path) {
            archive_io.tempzip.clear();
        }
        print_warning("new zip file left as: ", part.temp_path.c_str());
    }
}

/* Writes question text to the message stream. */
void ask(const char *format, const char *text)
{
    if (streams.mesg != nullptr) {
        std::fprintf(streams.mesg, format, text);
    }
}

/*
 *----------------------------------------------------------------------
 *
 * place_paused_part --
 *
 *	Pause mode: puts a finished part under its name, copied beside it
 *	first when it lies on another file system (the medium).  A numbered
 *	part becomes, under its name, a file of the run that a failure
 *	removes; the last part completes the set, and every part is then
 *	kept.  The rename and that bookkeeping are one step for the crash
 *	handler.
 *
 * Side effects:
 *	A part that cannot take its name is kept under its temporary name
 *	(or its copy) and named in the warning "new zip file left as: ", and
 *	the run ends with replace's code and "was replacing split file"; the
 *	fatal path then removes the parts already named.  For the last part
 *	("was replacing the original zip file") the numbered parts are kept
 *	instead, each named in the warning "split left as: ": a whole set
 *	but for the last part's name.
 *
 *----------------------------------------------------------------------
 */
void place_paused_part(const std::string &temp_path, const std::string &part_name, bool last)
{
    const char *text = last ? "was replacing the original zip file" : "was replacing split file";
    std::string copy;
    int status = copy_beside_target(part_name.c_str(), temp_path, copy);
    const std::string &src = copy.empty() ? temp_path : copy;
    PlacedFile placed;
    RunFileNote named = nullptr;
    int system_error = errno;
    if (status == ziperr::OK) {
        status = prepare_placement(part_name.c_str(), src.c_str(), placed);
        system_error = errno;
        if (!last) {
            named = prepare_run_file(part_name.c_str(), run_file_kind::NAMED_PART);
        }
    }
    {
        AbortDeferral hold_interrupts;
        if (status == ziperr::OK && placed.in_place) {
            status = write_into_place(placed);
            system_error = errno;
        } else if (status == ziperr::OK) {
            CrashSignalsHeld hold_crashes;
            if (rename_into_place(placed) == 0) {
                if (last) {
                    disown_run_files();
                    forget_temporary_archive();
                } else {
                    activate_run_file(named);
                    forget_run_file(src.c_str());
                }
            } else {
                status = ziperr::CREAT;
                system_error = errno;
            }
        }
        if (placed.in_place && (status == ziperr::OK || placed.moved_after_failure)) {
            /* Written in place, or moved there after all: the name holds
             * the new part. */
            if (last) {
                disown_run_files();
                forget_temporary_archive();
            } else {
                activate_run_file(named);
            }
        }
        if (status == ziperr::OK) {
            finish_placement(placed);
            if (!copy.empty() && remove_file(temp_path.c_str()) != 0 && errno != ENOENT) {
                print_warning(TEMPORARY_ZIP_LEFT_AS, temp_path.c_str());
            }
            forget_run_file(temp_path.c_str());
        } else {
            keep_run_file(src.c_str());
            if (archive_io.tempzip == src) {
                archive_io.tempzip.clear();
            }
            if (!placed.moved_after_failure) {
                print_warning(NEW_ZIP_LEFT_AS, src.c_str());
            }
            if (last) {
                keep_named_parts();
            }
        }
    }
    if (status != ziperr::OK) {
        check_for_abort();
        errno = system_error;
        fatal_error(status, text);
    }
}

} // namespace

/*
 *----------------------------------------------------------------------
 *
 * write_split_aware --
 *
 *	Writes size * count bytes as one record of kind.  Data is cut at the
 *	split size and continues in the next part; a header that does not fit
 *	moves whole to the next part.  A part already past its size takes
 *	nothing more.
 *
 * Results:
 *	The number of bytes written.  Short only without splitting when the
 *	stream reports no error.
 *
 * Side effects:
 *	Kind 1 records where the entry's local header lies (finishing a held
 *	part first); kind 2 is counted for the central directory.  Full parts
 *	are held or closed (named at once in pause mode only), new temporary
 *	parts created; progress dots.  Write errors are fatal (14); checks for an interrupt.
 *
 *----------------------------------------------------------------------
 */
std::size_t write_split_aware(const void *data, std::size_t size, std::size_t count, int kind)
{
    check_for_abort();
    SplitOutputState &s = split_out;
    ArchiveFiles &a = archive_io;
    const unsigned char *bytes = static_cast<const unsigned char *>(data);
    const std::size_t total = size * count;
    if (!a.y) {
        error("no output stream to write to");
    }
    /* After a failure the stream's position is not to be trusted: nothing
     * more is written (the fatal path's own restoring writes aside). */
    if (!control.fatal_in_progress) {
        end_run_if_output_failed(write_error_text());
    }

    if (kind == record_kind::LOCAL_HEADER) {
        s.bytes_this_entry = 0;
        if (s.current_local_file) {
            /* A held part whose entry is done but was not finished. */
            finish_held_split();
        }
        s.current_local_disk = s.current_disk;
        s.current_local_offset = s.bytes_this_split;
    }

    const bool fits = !split_by_size() || room_in_part() >= total;
    std::size_t first = total;
    if (!fits) {
        first = kind == record_kind::DATA ? static_cast<std::size_t>(room_in_part()) : 0;
    }
    if (kind == record_kind::CENTRAL_HEADER && fits) {
        count_central_header();
    }

    std::size_t written = write_to_part(bytes, first, kind);
    if (written < first && s.bytes_this_split <= PAUSE_MIN_PART) {
        /* Pause mode: the medium is full before the part holds enough. */
        fatal_error(ziperr::WRITE, "Not enough space to write split");
    }
    if (written < total && s.split_method == 0) {
        return written;
    }
    /* The rest goes to the next parts: data cut at the split size, part
     * after part, whatever the size of the block; a header whole. */
    while (written < total) {
        leave_current_part();
        for (;;) {
            if (s.split_method == 2) {
                if (s.split_bell && streams.mesg != nullptr) {
                    std::fputc('\a', streams.mesg);
                    std::fflush(streams.mesg);
                }
                prompt_split_write_path(s.current_disk);
            }
            open_temporary_part();
            if (kind == record_kind::CENTRAL_HEADER) {
                count_central_header();
            }
            std::size_t rest = total - written;
            if (kind == record_kind::DATA && split_by_size() && rest > room_in_part()) {
                rest = static_cast<std::size_t>(room_in_part());
            }
            std::size_t taken = write_to_part(bytes + written, rest, kind);
            if (taken == rest || (kind == record_kind::DATA && s.bytes_this_split > PAUSE_MIN_PART)) {
                /* Whole, or the end of a medium that took a full part's
                 * worth: the rest goes on in the next part. */
                written += taken;
                break;
            }
            if (s.split_method == 1) {
                fatal_error(ziperr::WRITE, "Not enough room on disk");
            }
            print_warning("Not enough room on disk", "");
            if (kind == record_kind::CENTRAL_HEADER) {
                s.cd_entries_this_disk--;
                s.total_cd_entries--;
                if (s.total_cd_entries == 0) {
                    s.cd_start_disk = -1;
                }
            }
            if (kind == record_kind::DATA) {
                s.bytes_this_entry -= taken;
            }
            drop_short_part();
            if (std::feof(stdin)) {
                /* No answer can name another place. */
                fatal_error(ziperr::WRITE, "Not enough room on disk");
            }
        }

        if (kind != record_kind::DATA) {
            if (s.split_method == 1 && s.current_local_file) {
                finish_held_split();
            }
            s.current_local_offset = 0;
            s.current_local_disk = s.current_disk;
        }
    }

    if (progress.display_globaldots) {
        show_global_dots(total);
    }
    return written;
}

/*
 *----------------------------------------------------------------------
 *
 * write_raw_split_aware --
 *
 *	Writes bytes copied from the input archive as data.
 *
 * Results:
 *	The number of bytes written.
 *
 *----------------------------------------------------------------------
 */
std::size_t write_raw_split_aware(const void *data, std::size_t length)
{
    return write_split_aware(data, 1, length, record_kind::DATA);
}

/*
 *----------------------------------------------------------------------
 *
 * close_current_split --
 *
 *	Closes a finished part.  In pause mode it gets its name at once; in
 *	automatic mode it waits for it in split_out.finished_parts.
 *
 * Results:
 *	0.
 *
 * Side effects:
 *	With -sv the line "        Closing split NAME".  A part whose bytes
 *	cannot all be written out on closing ends the run (14, "Could not
 *	write split"); one that cannot be named ends it through
 *	finalize_split_file, kept.  A part named stays a run file under its
 *	name.
 *
 *----------------------------------------------------------------------
 */
int close_current_split(unsigned long disk, unique_file stream, const std::string &temp_path)
{
    std::string name = output_split_name(archive_io.out_path, disk);
    if (split_out.noisy_splits) {
        print_info_line("        Closing split ", name.c_str());
    }
    if (stream) {
        /* A part of pause mode holds nothing unwritten: its stream is
         * unbuffered, and only its close can fail. */
        if (!output_close(stream.release())) {
            fatal_error(ziperr::WRITE, "Could not write split");
        }
    }
    if (split_out.split_method != 2) {
        split_out.finished_parts.push_back(FinishedPart{temp_path, name});
        return 0;
    }
    finalize_split_file(temp_path, name);
    set_output_file_type(name.c_str());
    return 0;
}

/*
 *----------------------------------------------------------------------
 *
 * put_split_archive_in_place --
 *
 *	Puts a finished split archive in place: the numbered parts waiting
 *	in split_out.finished_parts and the last part, the run's temporary
 *	archive, which takes out_path.
 *
 *	1. Every part that lies on another file system than its name is
 *	   copied beside it; the parts where they were written are removed
 *	   only once every copy is made.
 *	2. Everything the placement needs is worked out (prepare_placement:
 *	   links followed, the ways back held; prepare_in_place: a name with
 *	   other hard links opened and its new size reserved), so that
 *	   nothing allocates or prints from the first change of a name to
 *	   the last, and a full file system fails before it.
 *	3. With interrupts and crash signals held back, the parts whose
 *	   names hold no file with other hard links take them by renames,
 *	   the last part last.  One that cannot gives the names taken back.
 *	4. Only then, when nothing else can fail, are the names with other
 *	   hard links written over in place, one after the other.
 *	In pause mode the numbered parts have their names already; only the
 *	last part is put in place.
 *
 * Results:
 *	0.
 *
 * Side effects:
 *	A copy that fails (a full disk) keeps each finished part where it
 *	was written, named in the warning "new zip file left as: ", and ends
 *	the run through the fatal path, which removes the copies: the old
 *	parts stay as they were, and nothing new is left beside them.  An
 *	interrupt may end the run between two copies; the fatal path then
 *	removes every part and copy.  A part copied whose original cannot
 *	be removed is named in the warning "temporary zip file left as: ".
 *	A part that cannot take its name: the names taken are given back
 *	(the old parts get their names again; a part whose name cannot be
 *	given back stays the new one there), each new part not under its
 *	name is kept under its temporary name and named in the warning "new
 *	zip file left as: ", and the run ends with replace's code and "was
 *	replacing split file" ("was replacing the original zip file" for
 *	the last part).  A write in place that fails ends the run as
 *	replace does (the part takes the name by a rename, or is kept and
 *	named); the names renamed before stay new.  From the renames on the
 *	parts are kept whatever happens; old parts swapped out are removed,
 *	each that cannot be removed named in a warning.  Each numbered part
 *	gets zip_attributes as its mode when that is set.
 *
 *----------------------------------------------------------------------
 */
int put_split_archive_in_place()
{
    ArchiveFiles &a = archive_io;
    end_run_if_output_failed("write error on zip file");
    if (split_out.split_method == 2) {
        place_paused_part(a.tempzip, a.out_path, true);
        a.tempzip.clear();
        forget_run_files();
        return 0;
    }
    /* The parts in the order they take their names, the last one last. */
    std::vector<FinishedPart> parts = std::move(split_out.finished_parts);
    split_out.finished_parts.clear();
    parts.push_back(FinishedPart{a.tempzip, a.out_path});
    const std::size_t count = parts.size();
    auto failure_text = [count](std::size_t part) {
        return part + 1 == count ? "was replacing the original zip file"
                                 : "was replacing split file";
    };

    /* 1. Copies beside the names, each part where it was written kept
     * until all are made. */
    std::vector<std::string> copies(count);
    FolderDevices devices;
    for (std::size_t i = 0; i < count; i++) {
        check_for_abort();
        int status = copy_beside_target(parts[i].name.c_str(), parts[i].temp_path, copies[i],
                                        &devices);
        if (status != ziperr::OK) {
            const int system_error = errno;
            keep_finished_parts(parts);
            errno = system_error;
            fatal_error(status, failure_text(i));
        }
    }
    for (std::size_t i = 0; i < count; i++) {
        if (copies[i].empty()) {
            continue;
        }
        if (remove_file(parts[i].temp_path.c_str()) != 0 && errno != ENOENT) {
            print_warning(TEMPORARY_ZIP_LEFT_AS, parts[i].temp_path.c_str());
        }
        forget_run_file(parts[i].temp_path.c_str());
        parts[i].temp_path = copies[i];
        if (i + 1 == count) {
            a.tempzip = copies[i];
            note_temporary_archive(a.tempzip.c_str());
        }
    }

    /* 2. What the placement needs, made before any name changes. */
    std::vector<PlacedFile> placed(count);
    std::vector<RunFileNote> pending(count, nullptr);
    std::vector<unsigned char> given_back(count, 0);
    for (std::size_t i = 0; i < count; i++) {
        int status = prepare_placement(parts[i].name.c_str(), parts[i].temp_path.c_str(),
                                       placed[i]);
        if (status == ziperr::OK && placed[i].in_place) {
            /* Opened and its new size reserved: from the first rename on
             * only the writing itself can fail, and then the part takes
             * its name by a rename, so that the set stays whole. */
            status = prepare_in_place(placed[i]);
            placed[i].move_when_untouched = true;
            pending[i] = prepare_run_file(placed[i].src.c_str(), run_file_kind::PENDING_IN_PLACE,
                                          placed[i].target.c_str());
        }
        if (status != ziperr::OK) {
            /* Nothing has changed: the fatal path removes the new parts. */
            fatal_error(status, failure_text(i));
        }
    }

    /* 3. The renames: system calls and bookkeeping only. */
    int status = ziperr::OK;
    int system_error = 0;
    std::size_t failed_part = count;
    {
        AbortDeferral hold_interrupts;
        {
            CrashSignalsHeld hold_crashes;
            for (std::size_t i = 0; i < count; i++) {
                if (placed[i].in_place) {
                    continue;
                }
                if (rename_into_place(placed[i]) != 0) {
                    status = ziperr::CREAT;
                    system_error = errno;
                    failed_part = i;
                    break;
                }
            }
            if (status != ziperr::OK) {
                for (std::size_t i = failed_part; i-- > 0;) {
                    if (placed[i].renamed) {
                        given_back[i] = take_back(placed[i]) == 0;
                    }
                }
            } else {
                /* The new parts renamed are the run's no more; what lies
                 * under their temporary names now is an old part swapped
                 * out, which a crash removes as finish_placement does. */
                for (std::size_t i = 0; i < count; i++) {
                    if (placed[i].renamed && !placed[i].swapped) {
                        forget_run_file(parts[i].temp_path.c_str());
                    }
                    if (pending[i] != nullptr) {
                        /* Waiting for its write in place: a crash gives it
                         * its name, as a failed write would. */
                        forget_run_file(parts[i].temp_path.c_str());
                        activate_run_file(pending[i]);
                        if (i + 1 == count) {
                            forget_temporary_archive();
                        }
                    }
                }
                if (placed[count - 1].renamed && !placed[count - 1].swapped) {
                    forget_temporary_archive();
                }
            }
        }
        a.tempzip.clear();
        if (status != ziperr::OK) {
            /* Every new part is kept whatever happens now. */
            forget_run_files();
            forget_temporary_archive();
            for (std::size_t i = 0; i < count; i++) {
                if (!placed[i].renamed || given_back[i]) {
                    print_warning(NEW_ZIP_LEFT_AS, parts[i].temp_path.c_str());
                } else {
                    /* Its name could not be given back: the new part
                     * stays there. */
                    finish_placement(placed[i]);
                }
            }
        }
    }
    if (status != ziperr::OK) {
        check_for_abort();
        errno = system_error;
        fatal_error(status, failure_text(failed_part));
    }

    /* 4. The writes in place, once every other part has its name.  One
     * that fails does not stop the others: each name is to hold its new
     * part. */
    failed_part = count;
    {
        AbortDeferral hold_interrupts;
        for (std::size_t i = 0; i < count; i++) {
            if (!placed[i].in_place) {
                continue;
            }
            int written = write_into_place(placed[i]);
            if (written != ziperr::OK) {
                if (failed_part == count) {
                    status = written;
                    system_error = errno;
                    failed_part = i;
                }
                if (!placed[i].moved_after_failure) {
                    keep_run_file(parts[i].temp_path.c_str());
                    print_warning(NEW_ZIP_LEFT_AS, parts[i].temp_path.c_str());
                }
            }
        }
    }

    for (std::size_t i = 0; i < count; i++) {
        finish_placement(placed[i]);
        if (status != ziperr::OK) {
            continue;
        }
        if (i + 1 == count) {
            break;   /* the last part: finish_run gives it its mode */
        }
        if (a.zip_attributes != 0) {
            set_file_mode(parts[i].name.c_str(), static_cast<mode_t>(a.zip_attributes));
        }
        set_output_file_type(parts[i].name.c_str());
    }
    if (status != ziperr::OK) {
        check_for_abort();
        errno = system_error;
        fatal_error(status, failure_text(failed_part));
    }
    return 0;
}

/*
 *----------------------------------------------------------------------
 *
 * remove_old_parts --
 *
 *	Once a new archive is in place under out_path: removes the
 *	numbered parts of the old archive that the new one has not taken
 *	over, its parts new_parts to old_parts - 1 (an old set of more parts
 *	than the new one, or a split archive replaced by one of one part),
 *	so that the old archive is replaced whole.
 *
 * Side effects:
 *	A part that is there and cannot be removed is named in the warning
 *	"old zip file left as: ".
 *
 *----------------------------------------------------------------------
 */
void remove_old_parts(const std::string &out_path, uint32_t new_parts, uint32_t old_parts)
{
    /* The count comes from the old archive's bytes: no more parts than a
     * name can be given, and the set ends where a part is missing. */
    const uint32_t last = std::min<uint64_t>(old_parts, MAX_SPLIT_PARTS + 1);
    for (uint32_t number = new_parts; number < last; number++) {
        std::string name = output_split_name(out_path, number - 1);
        if (remove_file(name.c_str()) != 0) {
            if (errno == ENOENT) {
                break;
            }
            print_warning(OLD_ZIP_LEFT_AS, name.c_str());
        }
    }
}

/*
 *----------------------------------------------------------------------
 *
 * finish_held_split --
 *
 *	Closes the held part of automatic mode, if any; it then waits for
 *	its name among the finished parts (close_current_split).
 *
 * Results:
 *	0.
 *
 * Side effects:
 *	current_local_file becomes none and current_local_tempname empty
 *	before the part is closed, so that the fatal path does not close or
 *	remove it a second time as the held part; it stays a run file,
 *	which a failure removes.
 *
 *----------------------------------------------------------------------
 */
int finish_held_split()
{
    SplitOutputState &s = split_out;
    if (!s.current_local_file) {
        s.current_local_tempname.clear();
        return 0;
    }
    unique_file held = std::move(s.current_local_file);
    std::string temp = std::move(s.current_local_tempname);
    s.current_local_tempname.clear();
    return close_current_split(s.current_local_disk, std::move(held), temp);
}

FILE *local_header_stream()
{
    if (split_out.current_local_file) {
        return split_out.current_local_file.get();
    }
    return archive_io.y.get();
}

/*
 *----------------------------------------------------------------------
 *
 * finalize_split_file --
 *
 *	Pause mode: moves a closed part from its temporary path to its
 *	name, at once, so that the medium can be changed
 *	(place_paused_part).
 *
 * Results:
 *	0.
 *
 * Side effects:
 *	The part gets zip_attributes as its mode when that is set.  Under
 *	its name it stays a file of the run, which a failure of the run
 *	removes (or names, "split left as: ", when it cannot).  When it
 *	cannot be moved the run ends (see place_paused_part).
 *
 *----------------------------------------------------------------------
 */
int finalize_split_file(const std::string &temp_path, const std::string &part_name)
{
    place_paused_part(temp_path, part_name, false);
    if (archive_io.zip_attributes != 0) {
        set_file_mode(part_name.c_str(), static_cast<mode_t>(archive_io.zip_attributes));
    }
    return 0;
}

/*
 *----------------------------------------------------------------------
 *
 * set_output_file_type --
 *
 *	Files have no type to set on this system.
 *
 * Results:
 *	0.
 *
 *----------------------------------------------------------------------
 */
int set_output_file_type(const char * /*path*/)
{
    return 0;
}

/*
 *----------------------------------------------------------------------
 *
 * output_split_name --
 *
 *	The name of a numbered part: path without its last three characters
 *	("zip"), then "z" and the 1-based number in at least two digits.
 *
 * Results:
 *	The name.
 *
 * Side effects:
 *	More than 99,999 numbered parts: fatal error 6 (BIG).
 *
 *----------------------------------------------------------------------
 */
std::string output_split_name(const std::string &path, unsigned long disk)
{
    unsigned long number = disk + 1;
    if (number > MAX_SPLIT_PARTS) {
        fatal_error(ziperr::BIG, "More than 99999 splits needed");
    }
    char suffix[16];
    std::snprintf(suffix, sizeof suffix, "z%02lu", number);
    try {
        return path.substr(0, path.size() >= 3 ? path.size() - 3 : 0) + suffix;
    } catch (const std::bad_alloc &) {
        fatal_error(ziperr::MEM, "split path");
    }
}

/*
 *----------------------------------------------------------------------
 *
 * prompt_split_write_path --
 *
 *	Pause mode: asks where the next part is to go.  An empty answer keeps
 *	the path shown; another answer names a directory ("." the current
 *	one), which is shown and confirmed by an empty answer.
 *
 * Results:
 *	1.
 *
 * Side effects:
 *	Writes the question to the message stream, reads standard input,
 *	may change out_path.  At the end of the input the path stays as it
 *	stands.
 *
 *----------------------------------------------------------------------
 */
int prompt_split_write_path(unsigned long disk)
{
    std::string &out_path = archive_io.out_path;
    std::string directory, name;
    split_path(out_path, "/\\:", directory, name);

    if (streams.mesg_line_started) {
        if (streams.mesg != nullptr) {
            std::fputc('\n', streams.mesg);
        }
        streams.mesg_line_started = 0;
    }
    if (streams.mesg != nullptr) {
        std::fprintf(streams.mesg, "\nOpening disk %lu\n", disk + 1);
    }
    ask("%s", "Hit ENTER to write to default path of\n");
    ask("  %s\n", directory.empty() ? "(current directory)" : directory.c_str());
    ask("%s", "or enter a new directory path (. for cur dir) and hit ENTER\n");

    for (;;) {
        ask("%s", "\nPath (or hit ENTER to continue): ");
        if (streams.mesg != nullptr) {
            std::fflush(streams.mesg);
        }
        /* An empty answer, or the end of the input, keeps the path. */
        std::string answer;
        read_answer_line(stdin, ANSWER_MAX, answer);
        if (answer.empty()) {
            return 1;
        }
        if (answer == ".") {
            answer.clear();
        }
        std::size_t cut = answer.find_last_of("/\\:");
        std::string shown;
        if (cut == std::string::npos) {
            out_path = name;
        } else {
            answer.resize(cut + 1);
            std::size_t slash = answer.rfind('/');
            std::string new_directory = slash == std::string::npos ? "" : answer.substr(0, slash + 1);
            out_path = new_directory + name;
            shown = new_directory;
        }
        ask("Writing to:\n  %s\n", shown.empty() ? "(current directory)" : shown.c_str());
        split_path(out_path, "/", directory, name);
    }
}

/*
 *----------------------------------------------------------------------
 *
 * temporary_directory --
 *
 *	Where the run's temporary files go.
 *
 * Results:
 *	-b's path ending in "/", or zipfile up to and including its last
 *	"/" ("" when it has none).
 *
 *----------------------------------------------------------------------
 */
std::string temporary_directory()
{
    if (settings.tempath) {
        std::string directory = *settings.tempath;
        if (directory.empty() || directory.back() != '/') {
            directory += '/';
        }
        return directory;
    }
    std::size_t slash = archive_io.zipfile.rfind('/');
    return slash == std::string::npos ? std::string() : archive_io.zipfile.substr(0, slash + 1);
}

/*
 *----------------------------------------------------------------------
 *
 * open_temporary_part --
 *
 *	Creates the next part as a new temporary file and makes it the
 *	output.
 *
 * Side effects:
 *	y and tempzip; the file is the one a crash removes, and a part of a
 *	split archive is a run file too.  Failures are fatal: 4 "allocating
 *	temp filename", 10 with the path.
 *
 *----------------------------------------------------------------------
 */
void open_temporary_part()
{
    std::string path;
    try {
        path = temporary_directory() + TEMP_NAME_TEMPLATE;
    } catch (const std::bad_alloc &) {
        fatal_error(ziperr::MEM, "allocating temp filename");
    }
    /* The crash handler knows the file from the moment it exists. */
    const unsigned use = run_file_use::TEMPORARY_ARCHIVE |
                         (split_out.split_method != 0 ? run_file_use::RUN_FILE : 0);
    int fd = create_run_file(path.data(), use);
    if (fd < 0) {
        fatal_error(ziperr::TEMP, errbuf_printf("%s", path.c_str()));
    }
    FILE *stream = fdopen(fd, "wb");
    if (stream == nullptr) {
        int saved = errno;
        close(fd);
        remove_file(path.c_str());
        forget_run_file(path.c_str());
        forget_temporary_archive();
        errno = saved;
        fatal_error(ziperr::TEMP, errbuf_printf("%s", path.c_str()));
    }
    if (split_out.split_method == 2) {
        /* Every byte goes out as it is written, so that a medium that
         * fills up takes an exact count of them. */
        std::setvbuf(stream, nullptr, _IONBF, 0);
    }
    archive_io.y.reset(stream);
    archive_io.tempzip = path;
}

} // namespace archiver
