/*
 * run_state.cpp --
 *
 *	The process-global state of an archiver run and its reset.
 */

#include "archiver/base/run_state.h"

#include "archiver/syscalls/file_calls.h"

#include <utility>

namespace archiver {

RunSettings settings;
ProgressState progress;
SplitOutputState split_out;
SplitInputState split_in;
EntryLists lists;
ArchiveFiles archive_io;
MessageStreams streams;
OptionLoopState loop;
RunControl control;
CompressionState compression;
int using_utf8 = 0;

void FileCloser::operator()(FILE *stream) const noexcept
{
    if (stream != nullptr && stream != stdin && stream != stdout && stream != stderr) {
        file_calls::release(stream);
    }
}

InputDescriptor::InputDescriptor(InputDescriptor &&other) noexcept
    : fd_(other.fd_), owned_(other.owned_)
{
    other.fd_ = -1;
    other.owned_ = false;
}

InputDescriptor &InputDescriptor::operator=(InputDescriptor &&other) noexcept
{
    if (this != &other) {
        close();
        fd_ = other.fd_;
        owned_ = other.owned_;
        other.fd_ = -1;
        other.owned_ = false;
    }
    return *this;
}

/* Closes the descriptor when the run opened it (a failure kept for the
 * input's side); forgets it either way. */
void InputDescriptor::close() noexcept
{
    if (fd_ >= 0 && owned_) {
        file_calls::close(fd_, FileSide::INPUT);
    }
    fd_ = -1;
    owned_ = false;
}

/*
 *----------------------------------------------------------------------
 *
 * reset_run_state --
 *
 *	Gives every run variable its default.
 *
 * Side effects:
 *	Whatever a previous run left open or allocated is closed and freed.
 *
 *----------------------------------------------------------------------
 */
void reset_run_state()
{
    reset_run_variables();
    control = RunControl{};
    forget_failed_calls();
}

/*
 *----------------------------------------------------------------------
 *
 * reset_run_variables --
 *
 *	Gives every run variable but the run control its default, closing and
 *	freeing what they held.
 *
 *----------------------------------------------------------------------
 */
void reset_run_variables()
{
    settings = RunSettings{};
    reset_owned_variables();
}

/*
 *----------------------------------------------------------------------
 *
 * reset_owned_variables --
 *
 *	Gives every run variable but the settings and the run control its
 *	default, closing and freeing what they held.  Allocates nothing.
 *
 *----------------------------------------------------------------------
 */
void reset_owned_variables()
{
    progress = ProgressState{};
    split_out = SplitOutputState{};
    split_in = SplitInputState{};
    lists = EntryLists{};
    archive_io = ArchiveFiles{};
    streams = MessageStreams{};
    loop = OptionLoopState{};
    compression = CompressionState{};
}

/*
 *----------------------------------------------------------------------
 *
 * release_run_state --
 *
 *	Frees the entry, found, pattern and file lists, the names, paths,
 *	comment and password, the private words, and closes the input, the
 *	output and the log (never a standard stream).  The message stream is
 *	kept for the end of the run.  Allocates nothing, so it cannot fail.
 *
 *----------------------------------------------------------------------
 */
void release_run_state()
{
    FILE *mesg = streams.mesg;
    unique_file capture = std::move(streams.mesg_capture);
    /* Fresh settings would allocate (their default list of suffixes), and
     * this is the way out of a run that ran out of memory: only their
     * texts are freed, the password among them; the next run's reset
     * gives them their defaults. */
    settings.test_command.reset();
    settings.special.reset();
    settings.key.reset();
    settings.tempath.reset();
    settings.path_prefix.reset();
    reset_owned_variables();
    streams.mesg = mesg;
    streams.mesg_capture = std::move(capture);
}

} // namespace archiver
