/*
 * kestrove_zip_main.cpp --
 *
 *	kestrove-zip: the archiver as a command of its own, for tests,
 *	benchmarks and the build.  It runs the archiver with its own argument
 *	words, writes the run's captured message text to standard output and
 *	exits with the run's status.
 */

#include "archiver/driver/run_frame.h"

#include <cstdio>
#include <cstring>

int main(int argc, char **argv)
{
    int status = archiver::archiver_main(argc, argv);
    std::fwrite(resultsBuf, 1, std::strlen(resultsBuf), stdout);
    std::fflush(stdout);
    return status;
}
