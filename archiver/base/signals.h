/*
 * signals.h --
 *
 *	Interrupting signals during a run.  While a run is under way SIGINT and
 *	SIGTERM only set a flag, which the run checks where it reads, writes
 *	and prints (check_for_abort); the run then ends through the fatal path
 *	with code 9 (ABORT) and "aborting".  A crash signal (SIGSEGV, SIGBUS,
 *	SIGILL, SIGABRT) cannot be continued from: its handler removes the
 *	run's temporary archive and lets the signal take its default action.
 *	Outside a run the signals keep the dispositions the host gave them.
 */

#ifndef KESTROVE_ARCHIVER_BASE_SIGNALS_H
#define KESTROVE_ARCHIVER_BASE_SIGNALS_H

namespace archiver {

/* The signal handler: async-signal-safe work only. */
void abort_on_signal(int signal_number);

/* Installs abort_on_signal for the six signals, remembering the host's
 * dispositions; and puts those back at the end of the run.  An
 * interrupting signal that arrived during the run belongs to it: when the
 * run ended before acting on it, it is dropped, never raised into the
 * host. */
void install_abort_handlers();
void restore_abort_handlers();

/* Ends the run through the fatal path when an interrupting signal has
 * arrived; does nothing otherwise, and nothing on the fatal path itself. */
void check_for_abort();

/*
 * While an object of this class lives (replacement of an archive under
 * way), check_for_abort holds an interrupting signal back; the first check
 * after the last one is gone acts on it.  Objects may nest.
 */
class AbortDeferral {
public:
    AbortDeferral();
    ~AbortDeferral();
    AbortDeferral(const AbortDeferral &) = delete;
    AbortDeferral &operator=(const AbortDeferral &) = delete;
};

/* The temporary archive that a crash signal removes; only a file the run
 * created itself may be named here.  A path too long to be held is not
 * removed. */
void note_temporary_archive(const char *path);
void forget_temporary_archive();

} // namespace archiver

#endif
