/*
 * option_loop.h --
 *
 *	From argument words to the settings of one run: the option loop,
 *	which acts on every option and non-option word the parser returns,
 *	and the command-line checks that follow it; the routines that
 *	collect the command line's patterns and file names; and the words of
 *	the run as they may be shown to the user.
 */

#ifndef KESTROVE_ARCHIVER_COMMAND_OPTION_LOOP_H
#define KESTROVE_ARCHIVER_COMMAND_OPTION_LOOP_H

#include <cstdint>
#include <string>
#include <vector>

namespace archiver {

/* What read_command_line returns when the run goes on. */
constexpr int RUN_GOES_ON = -1;

/* What it returns when the command line was all the run had to do (an
 * information screen, the -so listing): the run frame then closes the
 * run as a success through complete_run. */
constexpr int RUN_COMPLETE = -2;

/* Sizes of the command language: a plain number up to PLAIN_NUMBER_MAX
 * counts mebibytes; the progress dot size when none is given. */
constexpr int64_t MEBIBYTE = 1048576;
constexpr int64_t PLAIN_NUMBER_MAX = 1023;
constexpr int64_t DEFAULT_DOT_SIZE = 10 * MEBIBYTE;

/* What stands for a password wherever the run shows its words. */
constexpr char PASSWORD_MASK[] = "********";

/* Values of OptionLoopState::word_state: what the next non-option word
 * is. */
namespace word_state {
constexpr int ARCHIVE_NAME = 0;
constexpr int NAMED_ARCHIVE = 3;    /* archive name given, no file name yet */
constexpr int FILE_NAMES = 4;
constexpr int PATTERNS = 6;         /* -R: later words are patterns */
} // namespace word_state

/*
 * Runs the option loop over archive_io.args and the command-line checks.
 * Returns RUN_GOES_ON when the run goes on to its preparation, or
 * RUN_COMPLETE when an information screen or the -so listing was all it
 * had to do.  Errors end the run through fatal_error.
 */
int read_command_line();

/* The checks after the option loop; logfile_given says whether -lf was
 * given.  Returns as read_command_line does. */
int check_command_line(bool logfile_given);

/*
 * Appends a pending pattern of kind 'i', 'x' or 'R', or one per line of
 * the pattern file that a pattern "@file" names.  Returns the number of
 * patterns of the run.
 */
int add_filter(int kind, const char *pattern);

/* Moves the pending patterns into lists.patterns; returns their number. */
int build_pattern_array();

/* The number of patterns of the run, pending or in the array. */
int pattern_count();

/* Appends a copy of name to the file list; returns the list's length. */
int add_file_argument(const char *name);

/* The run's words as they may be shown (the -sc listing, the log header,
 * hints): the values of -P are replaced by PASSWORD_MASK. */
std::vector<std::string> shown_arguments();

/* The -so listing of the option table, on standard output. */
void show_option_listing();

} // namespace archiver

#endif
