/*
 * option_child.h --
 *
 *	Runs one archiver request in a forked child whose standard input,
 *	output and error are files of the test, so that what the archiver
 *	prints on the process's own streams (information screens, the -so
 *	listing, messages of an archive sent to standard output) and what it
 *	reads from standard input (-@) can be checked.
 */

#ifndef KESTROVE_TESTS_ARCHIVER_OPTION_CHILD_H
#define KESTROVE_TESTS_ARCHIVER_OPTION_CHILD_H

#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace archtest {

struct ChildRun {
    int status = -1;        /* the archiver's status */
    std::string text;       /* resultsBuf after the run */
    std::string out;        /* standard output */
    std::string err;        /* standard error */
};

struct ChildSetup {
    std::string input;                      /* standard input */
    std::string directory;                  /* working directory, "" to keep */
    /* Environment variables to set (a value) or remove (none). */
    std::vector<std::pair<std::string, std::optional<std::string>>> environment;
    std::function<int()> body;              /* as for run_archiver */
};

ChildRun run_in_child(const std::vector<std::string> &words, const ChildSetup &setup = {});

} // namespace archtest

#endif
