/*
 * compress_writer.cpp --
 *
 *	The archive writer of the compressor's cross-checks.
 *
 *	archiver_compress_writer file|stdout WORD...
 *		Runs the zip command line WORD... (the command name first) and
 *		adds every file-name word with the archiver's compressor,
 *		writing the archive to the file the command line names, or to
 *		standard output (an output that cannot be rewritten).  The
 *		run's messages go to standard error; the exit status is the
 *		run's status.
 */

#include "tests/archiver/compress_support.h"

#include "archiver/base/run_state.h"
#include "archiver/command/option_loop.h"

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

/*
 *----------------------------------------------------------------------
 *
 * main --
 *
 *	Writes one archive as the usage above says.
 *
 * Results:
 *	The archiver's status; 2 for a usage error.
 *
 *----------------------------------------------------------------------
 */
int main(int argc, char **argv)
{
    if (argc < 3 || (std::strcmp(argv[1], "file") != 0 && std::strcmp(argv[1], "stdout") != 0)) {
        std::fprintf(stderr, "usage: %s file|stdout zip WORD...\n", argv[0]);
        return 2;
    }
    const bool to_stdout = std::strcmp(argv[1], "stdout") == 0;
    std::vector<std::string> words(argv + 2, argv + argc);
    archtest::RunResult run = archtest::run_archiver(words, [to_stdout]() -> int {
        int status = archiver::read_command_line();
        if (status != archiver::RUN_GOES_ON) {
            return status;
        }
        FILE *y = to_stdout ? stdout : std::fopen(archiver::archive_io.zipfile.c_str(), "wb");
        return archtest::compress_files_body(y, nullptr, nullptr);
    });
    std::fflush(stdout);
    std::fputs(run.text.c_str(), stderr);
    return run.status;
}
