/*
 * run_flow.cpp --
 *
 *	The run flow itself: run_flow takes the four steps in turn
 *	(step1_run_preparation.cpp ... step4_finishing.cpp) within the
 *	lifetime of one RunFlow, which holds what they hand on to each other
 *	and keeps SIGXFSZ ignored while they run.  Also the small routines
 *	that several steps share.
 */

#include "archiver/driver/run_flow.h"

#include "archiver/base/progress.h"
#include "archiver/base/run_state.h"
#include "archiver/command/option_loop.h"

#include <sys/stat.h>

#include <csignal>
#include <cstdio>
#include <ctime>

namespace archiver {

/*
 * A file-size limit is met as a failed write, which the fatal path cleans
 * up after, not as a signal that ends the process: SIGXFSZ is ignored
 * while the flow lives.
 */
RunFlow::RunFlow()
{
    struct sigaction ignore {};
    ignore.sa_handler = SIG_IGN;
    sigemptyset(&ignore.sa_mask);
    xfsz_ignored = sigaction(SIGXFSZ, &ignore, &host_xfsz) == 0;
}

RunFlow::~RunFlow()
{
    if (xfsz_ignored) {
        sigaction(SIGXFSZ, &host_xfsz, nullptr);
    }
}

/*
 *----------------------------------------------------------------------
 *
 * run_flow --
 *
 *	The run after its command-line checks: preparation, selection,
 *	entry pass and finishing.
 *
 * Results:
 *	The run's status.
 *
 *----------------------------------------------------------------------
 */
int run_flow()
{
    RunFlow flow;
    int status = prepare_run();
    if (status != RUN_GOES_ON) {
        return status;
    }
    status = select_updates(flow);
    if (status != RUN_GOES_ON) {
        return status;
    }
    write_entries(flow);
    return finish_run(flow);
}

/*
 *----------------------------------------------------------------------
 *
 * new_file_mode --
 *
 *	Results:
 *		0666 less the umask of the process.
 *
 *----------------------------------------------------------------------
 */
unsigned new_file_mode()
{
    mode_t mask = umask(022);
    umask(mask);
    return 0666u & ~static_cast<unsigned>(mask);
}

/*
 *----------------------------------------------------------------------
 *
 * trace_step --
 *
 *	Side effects:
 *		With -sd, line goes to the message stream, flushed.
 *
 *----------------------------------------------------------------------
 */
void trace_step(const char *line)
{
    if (loop.show_debug && streams.mesg != nullptr) {
        std::fputs(line, streams.mesg);
        std::fflush(streams.mesg);
    }
}

/*
 *----------------------------------------------------------------------
 *
 * write_log_summary --
 *
 *	Side effects:
 *		With a log file open, writes the totals and the "Done" line
 *		and flushes the log.
 *
 *----------------------------------------------------------------------
 */
void write_log_summary()
{
    FILE *log = streams.logfile.get();
    if (log == nullptr) {
        return;
    }
    const ProgressState &p = progress;
    std::fprintf(log, "\nTotal %ld entries (", static_cast<long>(p.files_total));
    if (p.good_bytes_so_far != p.bytes_total) {
        std::fputs("planned ", log);
        print_size_suffix(log, p.bytes_total);
        std::fputs(" bytes, actual ", log);
        print_size_suffix(log, p.good_bytes_so_far);
        std::fputs(" bytes)", log);
    } else {
        print_size_suffix(log, p.bytes_total);
        std::fputs(" bytes)", log);
    }
    time_t now = std::time(nullptr);
    const struct tm *local = std::localtime(&now);
    const char *when = local != nullptr ? std::asctime(local) : nullptr;
    std::fprintf(log, "\nDone %s", when != nullptr ? when : "\n");
    std::fflush(log);
    streams.logfile_line_started = 0;
}

} // namespace archiver
