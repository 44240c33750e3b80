/*
 * run_flow.h --
 *
 *	The road of a run after its command line has been read, in the order
 *	the run takes it:
 *
 *	  prepare_run	   (step1_run_preparation.cpp) refuses contradictory
 *			   options, reads the old archive (or repairs it with
 *			   -FF), scans the named files;
 *	  select_updates   (step2_update_selection.cpp) decides per entry and per
 *			   file what the run does, lists it for -sf or stops
 *			   when there is nothing to do;
 *	  write_entries	   (step3_entry_pass.cpp) opens the output and writes,
 *			   copies or drops every entry;
 *	  finish_run	   (step4_finishing.cpp) asks for comments, writes the
 *			   central directory and end records, tests and puts
 *			   the new archive in the old one's place.
 *
 *	run_flow (run_flow.cpp) takes them in turn.  Each may end the run itself (through
 *	complete_run, end_of_run or fatal_error); what the steps hand on to
 *	each other lives in a RunFlow that belongs to the one run.
 */

#ifndef KESTROVE_ARCHIVER_DRIVER_RUN_FLOW_H
#define KESTROVE_ARCHIVER_DRIVER_RUN_FLOW_H

#include "archiver/base/entry_records.h"

#include <csignal>
#include <cstdint>
#include <memory>
#include <string>
#include <unordered_map>
#include <unordered_set>

namespace archiver {

/* What the steps of one run hand on to each other. */
struct RunFlow {
    /* Old entries that keep action_mark 1 through the mark pass. */
    uint64_t selected_count = 0;
    /* 1 while every entry is marked and equals its file (-FS). */
    int all_current = 1;
    /* Entries whose data the entry pass wrote into the new archive: under
     * -DF and -FS exactly these are listed in its central directory. */
    std::unordered_set<const archive_entry *> written;
    /* The archive's own uncompressed size of each entry whose size the
     * mark pass replaced by its file's: an entry whose file cannot be
     * zipped after all is copied over with the values it had. */
    std::unordered_map<const archive_entry *, uint64_t> archive_sizes;
    /* The host's SIGXFSZ disposition, saved by RunFlow() when it has
     * the signal ignored and put back by ~RunFlow() (only when
     * xfsz_ignored).  Ignored, a file-size limit makes a write fail, and
     * the fatal path clean up, instead of killing the process. */
    struct sigaction host_xfsz {};
    bool xfsz_ignored = false;

    RunFlow();
    RunFlow(const RunFlow &) = delete;
    RunFlow &operator=(const RunFlow &) = delete;
    ~RunFlow();
};

/* The run after its command-line checks; returns the run's status. */
int run_flow();

/* The steps.  prepare_run and select_updates return RUN_GOES_ON
 * (option_loop.h) when the next step follows, or the status of a run they
 * have ended; write_entries ends a run only through the fatal path;
 * finish_run returns the status of the run it ends. */
int prepare_run();
int select_updates(RunFlow &flow);
void write_entries(RunFlow &flow);
int finish_run(RunFlow &flow);

/* The listing of -sf, -su and -sU: what the run would do, from the marks
 * of the entries and the found list; writes nothing and ends the run with
 * 0 (no -m step). */
int list_selection();

/* The mode a newly created file gets: 0666 less the process's umask. */
unsigned new_file_mode();

/* With -sd: writes the trace line to the message stream and flushes it. */
void trace_step(const char *line);

/* With a log file open: the summary "\nTotal N entries (SIZE bytes)"
 * (with the planned and actual sizes when they differ) and "\nDone" with
 * the local time. */
void write_log_summary();

} // namespace archiver

#endif
