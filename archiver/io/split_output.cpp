/*
 * split_output.cpp --
 *
 *	The split-aware writer, the finished parts, the pause-mode question
 *	and the temporary parts.  Putting the parts under their names is
 *	split_placement.cpp's.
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
 *	part is named at once, on the medium the user chose for it
 *	(place_paused_part).  Every part the run made is a run file
 *	(signals.h) until the whole archive is in place: the fatal path and
 *	a crash remove it.
 *
 *	A part of automatic mode writes through one of two stream buffers
 *	of this file, the one the held part does not use, so that a part
 *	goes out in a few large writes.
 */

#include "archiver/io/split_output.h"

#include "archiver/base/answer_line.h"
#include "archiver/base/messages.h"
#include "archiver/base/signals.h"
#include "archiver/base/ziperrors.h"
#include "archiver/io/archive_mode.h"
#include "archiver/io/output_calls.h"
#include "archiver/io/archive_reads.h"
#include "archiver/io/replace.h"
#include "archiver/io/split_placement.h"
#include "archiver/syscalls/file_calls.h"
#include "archiver/os/failed_calls.h"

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

/* The stream buffers of the parts of automatic mode: a part of 64 KiB
 * goes out in one write.  Two, since the held part keeps its own while
 * the next part is written.  Not the run state's: a stream may be closed
 * by the fatal path after the run's own structures are gone, and its
 * buffer must outlive it. */
constexpr std::size_t PART_BUFFER_SIZE = 128 * 1024;
alignas(4096) char part_buffers[2][PART_BUFFER_SIZE];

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

/* The text of a failed write in the current mode. */
const char *write_error_text()
{
    return split_out.split_method == 0 ? "write error on zip file" : "Could not write split";
}

/*
 * Writes bytes to `y` through the checked output calls and counts them;
 * returns the count written.  A write that fails ends the run with code
 * 14, but in pause mode at the end of the medium (a full medium; the
 * part's stream is unbuffered, so the count is exact): there the count is
 * returned, and the caller finishes the part like a full one or asks for
 * another medium.
 */
std::size_t write_to_part(const unsigned char *bytes, std::size_t length, int kind)
{
    if (length == 0) {
        return 0;
    }
    FILE *y = archive_io.y.get();
    bool full = false;
    std::size_t written = split_out.split_method == 2
                              ? output_write_to_medium(y, bytes, length, &full)
                              : output_write(y, bytes, length);
    split_out.bytes_this_split += written;
    if (kind == record_kind::DATA) {
        split_out.bytes_this_entry += written;
    }
    if (!full && (written < length || std::ferror(y))) {
        if (!output_failed()) {
            /* A short count that the stream did not take for a failure. */
            note_output_failure(EIO);
        }
        end_run_if_output_failed(write_error_text());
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
        s.held_part_buffer = std::exchange(s.part_buffer, -1);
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

/* Pause mode: the new part did not take the rest; it is removed (or
 * named, when it cannot be) and the question asked again for the same
 * part. */
void drop_short_part()
{
    ArchiveFiles &a = archive_io;
    a.y.reset();
    remove_run_file(a.tempzip.c_str(), print_file_left);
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

/* Writes question text to the message stream. */
void ask(const char *format, const char *text)
{
    if (streams.mesg != nullptr) {
        std::fprintf(streams.mesg, format, text);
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
 * Side effects:
 *	With -sv the line "        Closing split NAME".  A part whose bytes
 *	cannot all be written out on closing ends the run (14, "Could not
 *	write split"); one that cannot be named ends it through
 *	place_paused_part, kept.  A part named stays a run file under its
 *	name.
 *
 *----------------------------------------------------------------------
 */
void close_current_split(unsigned long disk, unique_file stream, const std::string &temp_path)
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
        return;
    }
    place_paused_part(temp_path, name);
}

/*
 *----------------------------------------------------------------------
 *
 * finish_held_split --
 *
 *	Closes the held part of automatic mode, if any; it then waits for
 *	its name among the finished parts (close_current_split).
 *
 * Side effects:
 *	current_local_file becomes none and current_local_tempname empty
 *	before the part is closed, so that the fatal path does not close or
 *	remove it a second time as the held part; it stays a run file,
 *	which a failure removes.
 *
 *----------------------------------------------------------------------
 */
void finish_held_split()
{
    SplitOutputState &s = split_out;
    if (!s.current_local_file) {
        s.current_local_tempname.clear();
        return;
    }
    unique_file held = std::move(s.current_local_file);
    std::string temp = std::move(s.current_local_tempname);
    s.current_local_tempname.clear();
    s.held_part_buffer = -1;
    close_current_split(s.current_local_disk, std::move(held), temp);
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
 * Side effects:
 *	Writes the question to the message stream, reads standard input,
 *	may change out_path.  At the end of the input the path stays as it
 *	stands; a read of standard input that fails ends the run (11), the
 *	parts named so far removed or named as the fatal path does.
 *
 *----------------------------------------------------------------------
 */
void prompt_split_write_path(unsigned long disk)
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
        /* An empty answer, or the end of the input, keeps the path; a
         * read that fails is no answer and ends the run. */
        std::string answer;
        if (read_answer_line(stdin, ANSWER_MAX, answer) == AnswerEnd::FAILED) {
            streams.mesg_line_started = 1;   /* no answer ended the question's line */
            end_run_on_read_failure(READING_ANSWERS);
        }
        if (answer.empty()) {
            return;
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
 *	split archive is a run file too.  It has the archive's mode from the
 *	start.  Failures are fatal: 4 "allocating temp filename", 10 with
 *	the path, 14 with the path for a mode that cannot be given otherwise
 *	than by a refusal of the file system (a file made and not opened is
 *	removed, or named when it cannot be).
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
    const int moded = give_archive_mode(fd, path);
    if (moded != ziperr::OK) {
        /* Not a file system without modes: the output failed, or the
         * memory to note a mode kept. */
        {
            SavedErrno saved;
            file_calls::close(fd, FileSide::OUTPUT);
            remove_run_file(path.c_str(), print_file_left);
        }
        fatal_error(moded, path.c_str());
    }
    FILE *stream = file_calls::fdopen(fd, "wb", FileSide::OUTPUT);
    if (stream == nullptr) {
        int saved = errno;
        file_calls::close(fd, FileSide::OUTPUT);
        remove_run_file(path.c_str(), print_file_left);
        errno = saved;
        fatal_error(ziperr::TEMP, errbuf_printf("%s", path.c_str()));
    }
    SplitOutputState &s = split_out;
    if (s.split_method == 2) {
        /* Every byte goes out as it is written, so that a medium that
         * fills up takes an exact count of them. */
        std::setvbuf(stream, nullptr, _IONBF, 0);
    } else if (s.split_method == 1) {
        s.part_buffer = s.held_part_buffer == 0 ? 1 : 0;
        std::setvbuf(stream, part_buffers[s.part_buffer], _IOFBF, PART_BUFFER_SIZE);
    }
    archive_io.y.reset(stream);
    archive_io.tempzip = path;
}

} // namespace archiver
