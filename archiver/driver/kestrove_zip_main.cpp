/*
 * kestrove_zip_main.cpp --
 *
 *	kestrove-zip: the archiver as a command of its own, for tests,
 *	benchmarks and the build.  It runs the archiver with its own argument
 *	words, writes the run's captured message text to standard output and
 *	exits with the run's status.
 */

#include "archiver/driver/run_frame.h"

#include <malloc.h>

#include <cstdio>
#include <cstring>

namespace {

/* The heap grows in steps of at least this much and never gives memory
 * back before the process ends. */
constexpr int HEAP_TOP_PAD = 4 << 20;
constexpr int HEAP_TRIM_THRESHOLD = 64 << 20;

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
 *	Whatever the run does; its message text goes to standard output.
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
    int status = archiver::archiver_main(argc, argv);
    std::fwrite(resultsBuf, 1, std::strlen(resultsBuf), stdout);
    std::fflush(stdout);
    return status;
}
