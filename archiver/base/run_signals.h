/*
 * run_signals.h --
 *
 *	The signals a run of the archiver handles (signals.cpp): the four that
 *	interrupt a run and the five of a crash.  One list for every place
 *	that must treat them alike: the handlers install themselves for them
 *	(signals.cpp), and the runner has Tcl's notifier thread block them,
 *	so that a signal sent to the process while a run holds them is
 *	handled on the run's thread and nowhere else (runtime/main.cpp).
 *	Header only: nothing to link.
 */

#ifndef KESTROVE_ARCHIVER_BASE_RUN_SIGNALS_H
#define KESTROVE_ARCHIVER_BASE_RUN_SIGNALS_H

#include <signal.h>

namespace archiver {

/* The signals that interrupt a run: the run ends at its next check. */
inline constexpr int RUN_INTERRUPTING_SIGNALS[] = {SIGINT, SIGTERM, SIGHUP, SIGQUIT};

/* The signals of a crash: the handler cleans up and lets them take their
 * default action. */
inline constexpr int RUN_CRASH_SIGNALS[] = {SIGABRT, SIGBUS, SIGILL, SIGSEGV, SIGFPE};

/* Adds every signal a run handles to set. */
inline void add_run_signals(sigset_t *set)
{
    for (int signal_number : RUN_INTERRUPTING_SIGNALS) {
        sigaddset(set, signal_number);
    }
    for (int signal_number : RUN_CRASH_SIGNALS) {
        sigaddset(set, signal_number);
    }
}

} // namespace archiver

#endif
