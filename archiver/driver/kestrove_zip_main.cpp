/*
 * kestrove_zip_main.cpp --
 *
 *	kestrove-zip: the archiver as a command of its own, for tests,
 *	benchmarks and the build.  It runs the archiver with its own argument
 *	words, its messages going to standard output as they are written,
 *	and exits with the run's status.
 */

#include "archiver/driver/run_frame.h"

#include <malloc.h>

#include <signal.h>

#include <cstdio>

namespace {

/* The heap grows in steps of at least this much and never gives memory
 * back before the process ends. */
constexpr int HEAP_TOP_PAD = 4 << 20;
constexpr int HEAP_TRIM_THRESHOLD = 64 << 20;

/* SIGPIPE's handler: nothing.  A write to a pipe nobody reads then fails
 * with EPIPE, as any failed write; and unlike an ignored signal, a caught
 * one is back to its default in the programs the run starts (the
 * external test), which may rely on it. */
void on_broken_pipe(int)
{
}

} // namespace

/*
 *----------------------------------------------------------------------
 *
 * main --
 *
 *	Runs one archiver request with the process's arguments.
 *
 * Results:
 *	The run's status, a code of the archiver's error table.
 *
 * Side effects:
 *	Whatever the run does; its messages go to standard output as they
 *	come (to standard error when the archive itself goes to standard
 *	output).  A reader that stops reading them ends none of the run:
 *	SIGPIPE is caught and does nothing, so that the run goes on (and
 *	puts its archive right) where the signal would have killed it
 *	half-way; a write of the archive to such a pipe fails as any write
 *	does.
 *	The heap is set to grow in large steps and not to shrink: the
 *	process lives for one run, and each change of the heap's end is a
 *	system call (a run that deflates one small file would otherwise move
 *	it a dozen times, growing for the deflate stream and shrinking after
 *	it).
 *
 *----------------------------------------------------------------------
 */
int main(int argc, char **argv)
{
    mallopt(M_TOP_PAD, HEAP_TOP_PAD);
    mallopt(M_TRIM_THRESHOLD, HEAP_TRIM_THRESHOLD);
    struct sigaction broken_pipe {};
    broken_pipe.sa_handler = on_broken_pipe;
    sigemptyset(&broken_pipe.sa_mask);
    broken_pipe.sa_flags = SA_RESTART;
    sigaction(SIGPIPE, &broken_pipe, nullptr);
    archiver::message_output = archiver::MessageOutput::STANDARD_OUTPUT;
    int status = archiver::archiver_main(argc, argv);
    std::fflush(stdout);
    return status;
}
