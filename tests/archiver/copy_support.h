/*
 * copy_support.h --
 *
 *	Helpers of the entry copy and salvage tests: the fixture archives
 *	and the checks of tests/copy_checks.py.
 */

#ifndef KESTROVE_TESTS_ARCHIVER_COPY_SUPPORT_H
#define KESTROVE_TESTS_ARCHIVER_COPY_SUPPORT_H

#include <string>
#include <vector>

namespace copytest {

/* An archive written by the reader tests' fixture scripts
 * ("peers/py_plain.zip", "crafted/zip64.zip"). */
std::string fixture(const std::string &name);

/* A damaged archive written by copy_checks.py damaged. */
std::string damaged_fixture(const std::string &name);

/* The output of copy_checks.py with words, without its last line end;
 * "exit N: output" when it fails. */
std::string checked(const std::vector<std::string> &words);

/* A word quoted for the shell. */
std::string shell_quoted(const std::string &word);

} // namespace copytest

#endif
