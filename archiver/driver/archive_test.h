/*
 * archive_test.h --
 *
 *	The test of a written archive with the external tester, drovel,
 *	before the archive replaces the old one: the default test command, or
 *	the user's own template given with -TT, where "{}" stands for the
 *	archive's path and "{p}" for the password.
 */

#ifndef KESTROVE_ARCHIVER_DRIVER_ARCHIVE_TEST_H
#define KESTROVE_ARCHIVER_DRIVER_ARCHIVE_TEST_H

#include <optional>
#include <string>

namespace archiver {

/*
 * Asks the tester name for its version ("name -v").  Returns 1 when the
 * test may go on, 0 when the archive needs Zip64 (zip64_archive) and the
 * tester is older than 6.0 or could not tell its version (two warnings).
 */
int probe_extractor_version(const char *name);

/*
 * Tests the archive file path with the tester and returns only when the
 * test passed ("test of ZIPFILE OK" when noisy, and in the log).  A
 * failed test ends the run through the fatal path with code 8 (TEST),
 * which removes the temporary archive or puts a grown one back.
 * Side effects: the -TT template is released and cleared.
 */
void run_archive_test(const std::string &path);

/*
 * The command run_archive_test runs for path: with a template, the
 * template with the path put in place of its first "{}" (or appended);
 * without one, "drovel -t ", "-qq " unless verbose, and the path.  The
 * path is quoted for the shell.  The first "{p}" of the template itself
 * becomes the password, quoted for the shell too, when one is given; a
 * "{}" or "{p}" inside the path is never replaced.
 */
std::string build_test_command(const std::optional<std::string> &command_template,
                               const std::string &path,
                               const std::optional<std::string> &password);

} // namespace archiver

#endif
