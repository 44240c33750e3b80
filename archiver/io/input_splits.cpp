/*
 * input_splits.cpp --
 *
 *	Input part names, the missing-part question and the byte copy from
 *	the input archive to the output.
 */

#include "archiver/io/input_splits.h"

#include "archiver/base/answer_line.h"
#include "archiver/base/messages.h"
#include "archiver/base/run_state.h"
#include "archiver/base/signals.h"
#include "archiver/io/output_calls.h"
#include "archiver/io/archive_reads.h"
#include "archiver/io/split_output.h"
#include "archiver/base/zip_records.h"
#include "archiver/syscalls/file_calls.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include <cctype>
#include <cstring>
#include <memory>
#include <new>

namespace archiver {

namespace {

/* Size of the copy's block. */
constexpr std::size_t COPY_BLOCK = 262144;

/* Size of the input part's stream buffer, and the buffer itself: the C
 * library takes a size only with a buffer, and one input part is open at
 * a time (the previous one is closed before the next is opened). */
constexpr std::size_t INPUT_BUFFER = 65536;
char input_buffer[INPUT_BUFFER];

/* The longest answer line of the missing-part question. */
constexpr std::size_t ANSWER_MAX = 5033;


constexpr std::size_t DESCRIPTOR_SIZE = zip::descriptor::SIZE;
constexpr std::size_t DESCRIPTOR_SIZE_ZIP64 = zip::descriptor::ZIP64_SIZE;

/* The separators that end a directory part in a user's path. */
constexpr const char PATH_SEPARATORS[] = "/\\:";

/* Writes text to the message stream, the line left open. */
void ask(const char *text)
{
    std::fputs(text, streams.mesg);
    std::fflush(streams.mesg);
    streams.mesg_line_started = 1;
}

/* Reads the answer to the missing-part question from standard input; a
 * read that fails ends the run (11): no answer is known. */
AnswerEnd read_split_answer(std::string &answer)
{
    AnswerEnd end = read_answer_line(stdin, ANSWER_MAX, answer);
    if (end == AnswerEnd::FAILED) {
        end_run_on_read_failure(READING_ANSWERS);
    }
    return end;
}

/* Writes text, which begins with a line end, to the message stream. */
void tell(const char *format, const std::string &name)
{
    std::fprintf(streams.mesg, format, name.c_str());
    std::fflush(streams.mesg);
    streams.mesg_line_started = 0;
}

/* true when the part name opens for reading. */
bool can_open(const std::string &name)
{
    FILE *probe = file_calls::fopen_if_there(name.c_str(), "rb", FileSide::ARCHIVE);
    if (probe == nullptr) {
        return false;
    }
    file_calls::fclose(probe, FileSide::ARCHIVE);
    return true;
}

/* Adds k bytes to the copy-mode dots and shows a dot when one is due. */
void count_copy_dots(uint64_t k)
{
    if (!settings.copy_only || progress.display_globaldots) {
        return;
    }
    if (progress.dot_size > 0) {
        if (streams.noisy && progress.dot_count == -1) {
            std::fputc(' ', streams.mesg);
            std::fflush(streams.mesg);
            progress.dot_count = 0;
        }
        progress.dot_count += static_cast<int64_t>(k);
        if (progress.dot_count >= progress.dot_size) {
            progress.dot_count = 0;
        }
    }
    if ((settings.verbose || streams.noisy) && progress.dot_size != 0 &&
        progress.dot_count == 0) {
        std::fputc('.', streams.mesg);
        std::fflush(streams.mesg);
        streams.mesg_line_started = 1;
    }
}

/* Writes length bytes as data: 0, or 10 after a short write. */
int write_block(const unsigned char *data, std::size_t length)
{
    if (length == 0) {
        return 0;
    }
    if (write_raw_split_aware(data, length) < length) {
        std::fputs(" fcopy: write error\n", streams.mesg);
        std::fflush(streams.mesg);
        return ziperr::TEMP;
    }
    return 0;
}

/* The most bytes one kernel copy call moves, so that an interrupt is
 * noticed between calls. */
constexpr std::size_t KERNEL_COPY_CHUNK = 16 * 1024 * 1024;

/* Whether a failed kernel copy says only that the kernel cannot copy
 * between these files (another file system, no support): the streams
 * then copy instead. */
bool kernel_cannot_copy(int system_error)
{
    return system_error == EXDEV || system_error == ENOSYS || system_error == EINVAL ||
           system_error == EOPNOTSUPP || system_error == EBADF;
}

/* true when the archive's stream in is open on a regular file; a look
 * that fails ends the run. */
bool archive_is_regular_file(FILE *in)
{
    struct stat status;
    if (!file_calls::fstat(fileno(in), &status, FileSide::ARCHIVE)) {
        end_run_on_archive_failure();
    }
    return S_ISREG(status.st_mode);
}

/*
 * Whether the copy may go through the kernel: the output is not split
 * (no part boundary can fall inside it), no progress dots count its
 * blocks, and both ends are regular files.
 */
bool kernel_copy_applies(FILE *in)
{
    FILE *out = archive_io.y.get();
    return out != nullptr && split_out.split_method == 0 && progress.dot_size == 0 &&
           !progress.display_globaldots && archive_is_regular_file(in) &&
           output_is_regular_file(out);
}

/*
 *----------------------------------------------------------------------
 *
 * kernel_copy --
 *
 *	Copies up to want bytes of the input part, from the stream's
 *	position up to the end of the part, to the output at its position,
 *	without passing them through the streams' buffers.
 *
 * Results:
 *	The number of bytes copied, in done; true while the kernel copy may
 *	be tried again, false when the rest must go through the streams
 *	(the kernel cannot copy between these files, or the part ended).
 *
 * Side effects:
 *	Flushes the output; a failure of the output or of the copy itself
 *	ends the run (14), and so does a look at or a seek of the input
 *	that fails (11).  Both streams are left positioned just after the
 *	bytes copied.  The output counts (bytes_this_split,
 *	bytes_this_entry) grow as a write of the same bytes would make
 *	them.  Checks for an interrupt between calls.
 *
 *----------------------------------------------------------------------
 */
bool kernel_copy(FILE *in, int64_t part_size, uint64_t want, uint64_t &done)
{
    done = 0;
    FILE *out = archive_io.y.get();
    const off_t in_position = archive_tell(in);
    if (in_position < 0 || in_position >= part_size) {
        return in_position >= 0;
    }
    uint64_t available = static_cast<uint64_t>(part_size - in_position);
    if (want > available) {
        want = available;
    }
    if (!output_flush(out)) {
        fatal_error(ziperr::WRITE, "write error on zip file");
    }
    off_t out_position = output_tell(out);
    if (out_position < 0) {
        fatal_error(ziperr::WRITE, "write error on zip file");
    }
    off_t in_offset = in_position;
    off_t out_offset = out_position;
    bool again = true;
    while (done < want) {
        check_for_abort();
        uint64_t left = want - done;
        std::size_t size = left < KERNEL_COPY_CHUNK ? static_cast<std::size_t>(left)
                                                    : KERNEL_COPY_CHUNK;
        /* Through the table's slot: a copy the kernel refuses between
         * these files is no failure, the streams copy instead. */
        ssize_t moved = file_call_table.copy_file_range(fileno(in), &in_offset, fileno(out),
                                                        &out_offset, size, 0);
        if (moved < 0 && !kernel_cannot_copy(errno)) {
            /* The files' own failure: whether it was the reading or the
             * writing, bytes of the output may be lost. */
            note_output_failure(errno, "copy_file_range");
            end_run_if_output_failed("write error on zip file");
        }
        if (moved <= 0) {
            /* The kernel cannot copy between these files, or the input
             * part ends early: the streams copy the rest, and meet the
             * end themselves. */
            again = false;
            break;
        }
        done += static_cast<uint64_t>(moved);
        split_out.bytes_this_split += static_cast<uint64_t>(moved);
        split_out.bytes_this_entry += static_cast<uint64_t>(moved);
    }
    /* The descriptors' own offsets were not moved; the streams are put
     * where the copy ended. */
    if (!archive_seek(in, in_position + static_cast<off_t>(done), SEEK_SET)) {
        end_run_on_archive_failure();
    }
    if (!output_seek(out, out_position + static_cast<off_t>(done), SEEK_SET)) {
        end_run_if_output_failed("seek failed after copying archive bytes");
    }
    return again;
}

/* Positions the input for the salvage copy; failure ends the run (11,
 * with the part's name). */
void seek_input(uint64_t position)
{
    if (!archive_seek(archive_io.in_file.get(), static_cast<off_t>(position), SEEK_SET)) {
        end_run_on_archive_failure();
    }
}

/*
 * The salvage copy: copies the input up to the data descriptor whose
 * compressed size equals the bytes copied, and leaves the input just
 * after that descriptor.  A descriptor signature never straddles two
 * blocks: a block that ends in a piece of one is written only up to that
 * piece, which begins the next block.
 */
int copy_to_descriptor(unsigned char *block)
{
    FILE *in = archive_io.in_file.get();
    const off_t data_start = archive_tell(in);
    archive_io.des_good = 0;
    const std::size_t descriptor = archive_io.zip64_entry ? DESCRIPTOR_SIZE_ZIP64
                                                          : DESCRIPTOR_SIZE;
    const unsigned char *sig = zip::DATA_DESCRIPTOR_SIG;
    for (;;) {
        const off_t q = archive_tell(in);
        std::size_t got = archive_read(in, block, COPY_BLOCK);
        if (got == 0 || q < 0 || data_start < 0) {
            return ziperr::READ;
        }
        archive_io.des_crc = 0;
        archive_io.des_csize = 0;
        archive_io.des_usize = 0;
        uint64_t copied = static_cast<uint64_t>(q - data_start);
        if (got >= descriptor && std::memcmp(block, sig, 4) == 0) {
            uint32_t crc = zip::get32(block + 4);
            uint64_t csize = archive_io.zip64_entry ? zip::get64(block + 8) : zip::get32(block + 8);
            uint64_t usize = archive_io.zip64_entry ? zip::get64(block + 16)
                                                    : zip::get32(block + 12);
            archive_io.des_crc = crc;
            archive_io.des_csize = csize;
            archive_io.des_usize = usize;
            if (csize == copied) {
                archive_io.des_good = 1;
                seek_input(static_cast<uint64_t>(q) + descriptor);
                count_copy_dots(descriptor);
                return 0;
            }
            seek_input(static_cast<uint64_t>(q) + 4);
            int code = write_block(block, 4);
            if (code != 0) {
                return code;
            }
            continue;
        }
        /* Where the next signature, or a piece of one at the block's end,
         * begins; the block's own first bytes were examined above. */
        std::size_t stop = got;
        for (std::size_t k = 1; k < got; k++) {
            std::size_t have = got - k < 4 ? got - k : 4;
            if (std::memcmp(block + k, sig, have) == 0) {
                stop = k;
                break;
            }
        }
        int code = write_block(block, stop);
        if (code != 0) {
            return code;
        }
        count_copy_dots(stop);
        if (stop < got) {
            seek_input(static_cast<uint64_t>(q) + stop);
        }
    }
}

} // namespace

/*
 *----------------------------------------------------------------------
 *
 * input_split_name --
 *
 *	Builds the name of an input part: the archive's own name for the
 *	last part, else the name an output part of that number would get.
 *
 * Results:
 *	The name.
 *
 * Side effects:
 *	More than 99,999 parts end the run (code 6).
 *
 *----------------------------------------------------------------------
 */
std::string input_split_name(const std::string &path, unsigned long disk)
{
    if (static_cast<uint64_t>(disk) + 1 == split_in.total_disks) {
        return path;
    }
    return output_split_name(path, disk);
}

/*
 *----------------------------------------------------------------------
 *
 * open_input_part --
 *
 *	Opens part name for reading as archive_io.in_file, with a 64 KiB
 *	stream buffer: the readers read records byte by byte and in small
 *	pieces, and the search for the end record scans up to 128 KiB.
 *
 * Results:
 *	true when the part opened.
 *
 * Side effects:
 *	The part open before is closed first; the name of the part opened
 *	is kept in split_in.in_split_path, for the report of a read that
 *	fails.  A part that is not there is no failure of the run (the user
 *	may be asked for it); any other failure of the open is kept as the
 *	archive's.  No memory for the stream ends the run (fatal error 4
 *	with the part's name).
 *
 *----------------------------------------------------------------------
 */
bool open_input_part(const std::string &name)
{
    archive_io.in_file.reset();
    archive_io.in_file.reset(file_calls::fopen_if_there(name.c_str(), "rb", FileSide::ARCHIVE));
    if (!archive_io.in_file) {
        /* Memory is missing, not the part: asking the user for the part
         * would not help. */
        if (errno == ENOMEM) {
            fatal_error(ziperr::MEM, name.c_str());
        }
        return false;
    }
    std::setvbuf(archive_io.in_file.get(), input_buffer, _IOFBF, INPUT_BUFFER);
    split_in.in_split_path = name;
    return true;
}

int answer_ends_reading(int answer, const std::string &name)
{
    if (answer == split_answer::ABORT) {
        print_warning("could not find split: ", name.c_str());
        return ziperr::ABORT;
    }
    if (answer == split_answer::END) {
        print_info_text("", 1);
        print_warning("user ended reading - closing archive", "");
        return ziperr::EOF_;
    }
    return 0;
}

int open_input_part_or_ask(unsigned long disk)
{
    std::string name = input_split_name(archive_io.in_path, disk);
    while (!open_input_part(name)) {
        if (prompt_split_read_path(disk) != split_answer::FOUND) {
            return ziperr::ABORT;
        }
        name = input_split_name(archive_io.in_path, disk);
    }
    return 0;
}

/*
 *----------------------------------------------------------------------
 *
 * prompt_split_read_path --
 *
 *	Asks where input part disk is, or whether to skip it, end the
 *	archive there or quit, until an answer settles it.
 *
 * Results:
 *	A split_answer value.
 *
 * Side effects:
 *	Text on the message stream; reads standard input; may change
 *	archive_io.in_path, split_in.total_disks and split_in.skip_this_disk.
 *
 *----------------------------------------------------------------------
 */
int prompt_split_read_path(unsigned long disk)
{
    std::string &in_path = archive_io.in_path;
    std::string part = input_split_name(in_path, disk);
    std::size_t cut = in_path.find_last_of(PATH_SEPARATORS);
    const std::string file_name = cut == std::string::npos ? in_path : in_path.substr(cut + 1);
    const int fix = settings.fix;
    bool found_state = false;

    tell("\n\nCould not find:\n  %s\n", part);
    for (;;) {
        if (found_state) {
            ask("\nHit c      (change path to where this split file is)"
                "\n    q      (abort archive - quit)"
                "\n or ENTER  (continue with this split): ");
        } else if (fix == FIX_NORMAL) {
            ask("\nHit c      (change path to where this split file is)"
                "\n    s      (skip this split)"
                "\n    q      (abort archive - quit)"
                "\n or ENTER  (try reading this split again): ");
        } else if (fix == FIX_SALVAGE) {
            ask("\nHit c      (change path to where this split file is)"
                "\n    s      (skip this split)"
                "\n    q      (abort archive - quit)"
                "\n    e      (end this archive - no more splits)"
                "\n    z      (look for .zip split - the last split)"
                "\n or ENTER  (try reading this split again): ");
        } else {
            ask("\nHit c      (change path to where this split file is)"
                "\n    q      (abort archive - quit)"
                "\n or ENTER  (try reading this split again): ");
        }
        std::string answer;
        if (read_split_answer(answer) == AnswerEnd::NONE) {
            return split_answer::ABORT;   /* nobody left to answer */
        }
        std::string path_text;
        char choice = answer.empty() ? '\0' : static_cast<char>(std::tolower(
                                                  static_cast<unsigned char>(answer[0])));
        if (choice == 'q') {
            return split_answer::ABORT;
        } else if (choice == 's' && (fix == FIX_NORMAL || fix == FIX_SALVAGE)) {
            split_in.skip_this_disk = static_cast<int>(split_in.current_in_disk + 1);
            return split_answer::SKIP;
        } else if (choice == 'c') {
            ask("\nEnter path where this split is (ENTER = same dir, . = current dir)"
                "\n: ");
            if (read_split_answer(path_text) == AnswerEnd::NONE) {
                return split_answer::ABORT;
            }
            if (path_text.empty()) {
                path_text = part;
            }
            found_state = false;
        } else if (choice == 'e' && fix == FIX_SALVAGE) {
            return split_answer::END;
        } else if (choice == 'z' && fix == FIX_SALVAGE) {
            split_in.total_disks = disk + 1;
            part = input_split_name(in_path, disk);
            path_text = part;
        } else if (answer.empty()) {
            if (can_open(part)) {
                tell("\nFound:  %s\n", part);
                return split_answer::FOUND;
            }
            tell("\nCould not find or open\n  %s\n", part);
            continue;
        } else {
            path_text = answer;
        }

        /* A directory given by the user. */
        if (path_text == ".") {
            path_text.clear();
        }
        std::size_t last = path_text.find_last_of(PATH_SEPARATORS);
        if (last == std::string::npos) {
            in_path = file_name;
        } else {
            path_text.erase(last + 1);
            std::size_t slash = path_text.rfind('/');
            path_text.erase(slash == std::string::npos ? 0 : slash + 1);
            in_path = path_text + file_name;
        }
        part = input_split_name(in_path, disk);
        if (can_open(part)) {
            tell("Found:  %s\n", part);
            found_state = true;
        } else {
            tell("\nCould not find or open\n  %s\n", part);
        }
    }
}

/*
 *----------------------------------------------------------------------
 *
 * copy_archive_bytes --
 *
 *	Copies bytes of the input archive to the output, across input parts.
 *
 * Results:
 *	0 or an error code (see the header).
 *
 * Side effects:
 *	Reads in_file, may move to later parts (current_in_disk); writes
 *	the output; copy-mode dots; the salvage copy sets des_*.
 *
 *----------------------------------------------------------------------
 */
int copy_archive_bytes(uint64_t count)
{
    std::unique_ptr<unsigned char[]> block(new (std::nothrow) unsigned char[COPY_BLOCK]);
    if (!block) {
        return ziperr::MEM;
    }
    if (settings.copy_only && !progress.display_globaldots) {
        progress.dot_count = -1;
    }
    if (count == 0) {
        return 0;
    }
    if (!archive_io.in_file) {
        return ziperr::READ;
    }
    if (count == COPY_TO_DESCRIPTOR && settings.fix == FIX_SALVAGE) {
        return copy_to_descriptor(block.get());
    }

    uint64_t copied = 0;
    int64_t part_size = archive_size(fileno(archive_io.in_file.get()));
    bool by_kernel = kernel_copy_applies(archive_io.in_file.get());
    while (copied < count) {
        FILE *in = archive_io.in_file.get();
        uint64_t left = count - copied;
        if (by_kernel) {
            uint64_t done = 0;
            by_kernel = kernel_copy(in, part_size, left, done);
            copied += done;
            if (copied == count) {
                break;
            }
            left = count - copied;
        }
        std::size_t size = left < COPY_BLOCK ? static_cast<std::size_t>(left) : COPY_BLOCK;
        std::size_t got = archive_read(in, block.get(), size);
        if (got > 0) {
            int code = write_block(block.get(), got);
            if (code != 0) {
                return code;
            }
            copied += got;
            count_copy_dots(got);
        }
        if (copied == count) {
            break;
        }
        /* Bytes are still to come: when this part is read to its end they
         * come from the next one. */
        const off_t position = archive_tell(in);
        bool exhausted = got == 0 || position < 0 || position >= part_size;
        if (!exhausted) {
            continue;
        }
        split_in.current_in_disk++;
        if (split_in.current_in_disk >= split_in.total_disks) {
            return ziperr::READ;   /* the archive ends before the count */
        }
        std::string name;
        for (;;) {
            name = input_split_name(archive_io.in_path, split_in.current_in_disk);
            archive_io.in_file.reset();
            if (open_input_part(name)) {
                if (settings.fix == FIX_SALVAGE && split_in.skip_this_disk) {
                    return split_answer::SKIP;
                }
                break;
            }
            if (settings.fix == FIX_NORMAL && split_in.skip_this_disk) {
                return split_answer::SKIP;
            }
            int answer = prompt_split_read_path(split_in.current_in_disk);
            int ended = answer_ends_reading(answer, name);
            if (ended != 0) {
                return ended;
            }
            if (settings.fix == FIX_SALVAGE && split_in.skip_this_disk) {
                print_warning("skipping split file: ", name.c_str());
                split_in.current_in_disk++;
                if (split_in.current_in_disk >= split_in.total_disks) {
                    return ziperr::READ;
                }
            }
        }
        part_size = archive_size(fileno(archive_io.in_file.get()));
    }
    return 0;
}

} // namespace archiver
