/*
 * run_frame.h --
 *
 *	The archiver's entry and the frame of a run: the start (locale, reset
 *	of the run state, message stream, signal handlers, private copy of the
 *	words), the ends of a run, and the closing routines.  However a run
 *	ends, its captured message text is kept whole for take_run_text, its
 *	start is left in resultsBuf, and nothing it opened or allocated stays
 *	behind.
 */

#ifndef KESTROVE_ARCHIVER_DRIVER_RUN_FRAME_H
#define KESTROVE_ARCHIVER_DRIVER_RUN_FRAME_H

#include <cstddef>
#include <cstdint>
#include <string>

/* Size of resultsBuf: the start of the captured text of the last run, at
 * most 24,999 bytes, and a NUL. */
#define KESTROVE_RESULTS_BUF_SIZE 25000

extern "C" {
extern char resultsBuf[KESTROVE_RESULTS_BUF_SIZE];
}

namespace archiver {

constexpr std::size_t RESULTS_TEXT_MAX = KESTROVE_RESULTS_BUF_SIZE - 1;

/*
 * Where the runs' messages go, chosen by the host program before a run
 * (it is no run state: every run keeps it).
 *   CAPTURE: into the run's own capture stream; at the end of the run the
 *	whole text is kept for take_run_text and its first 24,999 bytes
 *	are copied into resultsBuf.  kestrove::makeZIP's way.
 *   STANDARD_OUTPUT: to the process's standard output as they are
 *	written, nothing into resultsBuf.  What the run writes before it
 *	knows where its archive goes (an archive on standard output sends
 *	them to standard error instead) is held and written out then.  The
 *	command kestrove-zip's way.
 */
enum class MessageOutput { CAPTURE, STANDARD_OUTPUT };
extern MessageOutput message_output;

/* The whole captured message text of the last run (CAPTURE), handed over
 * to the caller: what remains is empty.  Empty after a run whose messages
 * went to a stream. */
std::string take_run_text();

/*
 * Runs one archiver command.  words is a NULL-terminated array whose first
 * word (the command name) is skipped; it is read up to its NULL, and
 * neither it nor its strings are changed; word_count is not used.
 * Returns a code of ziperrors, 0 for success.
 */
int archiver_main(int word_count, const char *const *words);

/* The closing work of a run that ends without a fatal error: the archive's
 * time for -o, the removal of moved files for -m (when move_step is set),
 * then end_of_run.  Returns code. */
int complete_run(int code, bool move_step = true);

/* -o: the MS-DOS time of the archive's newest entry that is not a
 * directory; 0, with a warning, when it has none. */
uint32_t newest_entry_time();

/* The step every end shares: keeps the captured text (whole, and its
 * start in resultsBuf) or writes out what is still held, closes the
 * message stream and releases the run state.  Does nothing once the run
 * has ended. */
void end_of_run();

/* Removes the files (and emptied directories) that -m moved into the
 * archive.  Returns 0, or 4 (MEM). */
int delete_moved_files();

/* What a run does after its start: the option loop, the command-line
 * checks and the run flow, ending through one of the ends of a run; it
 * returns the run's status, or RUN_COMPLETE (option_loop.h) for a run
 * that archiver_main is to close through complete_run with status 0.
 * Tests put their own body in. */
using RunBody = int (*)();
extern RunBody run_body;
int default_run_body();

} // namespace archiver

#endif
