/*
 * signals.cpp --
 *
 *	The run's signal handler and the check that acts on what it records.
 *	A handler may only do async-signal-safe work, so for SIGINT and
 *	SIGTERM it records the signal and the run ends itself at its next
 *	check; a crash signal removes the temporary archive with unlink and
 *	is raised again under its default action.
 */

#include "archiver/base/signals.h"

#include "archiver/base/tty_echo.h"
#include "archiver/base/messages.h"
#include "archiver/base/run_state.h"

#include <limits.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstring>

namespace archiver {

namespace {

/* The six signals a run handles; the first two interrupt it. */
constexpr int HANDLED_SIGNALS[] = {SIGINT, SIGTERM, SIGABRT, SIGBUS, SIGILL, SIGSEGV};
constexpr int HANDLED_COUNT = sizeof HANDLED_SIGNALS / sizeof HANDLED_SIGNALS[0];

struct sigaction host_actions[HANDLED_COUNT];
bool handlers_installed = false;

/* The interrupting signal that arrived during the run, or 0. */
volatile sig_atomic_t pending_abort = 0;

/* The temporary archive a crash removes; valid while the flag is set. */
char crash_removal_path[PATH_MAX];
volatile sig_atomic_t crash_removal_set = 0;

/* Number of live AbortDeferral objects. */
int abort_deferrals = 0;

} // namespace

/*
 *----------------------------------------------------------------------
 *
 * abort_on_signal --
 *
 *	The handler of the six signals during a run.
 *
 * Side effects:
 *	SIGINT, SIGTERM: recorded for check_for_abort.  Any other: the
 *	temporary archive is unlinked, the default action restored and the
 *	signal raised again; it takes effect when the handler returns.
 *
 *----------------------------------------------------------------------
 */
void abort_on_signal(int signal_number)
{
    if (signal_number == SIGINT || signal_number == SIGTERM) {
        pending_abort = signal_number;
        return;
    }
    restore_tty_echo();
    if (crash_removal_set) {
        unlink(crash_removal_path);
    }
    struct sigaction default_action;
    std::memset(&default_action, 0, sizeof default_action);
    default_action.sa_handler = SIG_DFL;
    sigemptyset(&default_action.sa_mask);
    sigaction(signal_number, &default_action, nullptr);
    raise(signal_number);
}

/*
 *----------------------------------------------------------------------
 *
 * install_abort_handlers --
 *
 *	Installs abort_on_signal for the run.  SA_RESTART is left out, so a
 *	read that blocks (a prompt on standard input) returns when SIGINT
 *	arrives and the run can act on it.
 *
 *----------------------------------------------------------------------
 */
void install_abort_handlers()
{
    pending_abort = 0;
    struct sigaction action;
    std::memset(&action, 0, sizeof action);
    action.sa_handler = abort_on_signal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = 0;
    for (int i = 0; i < HANDLED_COUNT; i++) {
        sigaction(HANDLED_SIGNALS[i], &action, handlers_installed ? nullptr : &host_actions[i]);
    }
    handlers_installed = true;
}

/*
 *----------------------------------------------------------------------
 *
 * restore_abort_handlers --
 *
 *	Gives the six signals back the dispositions the host had given them.
 *
 * Side effects:
 *	An interrupting signal that arrived after the run's last check is
 *	dropped: it belonged to the run, and raising it again under the
 *	host's disposition could end the host (a Tcl application whose
 *	SIGINT has its default action).
 *
 *----------------------------------------------------------------------
 */
void restore_abort_handlers()
{
    forget_temporary_archive();
    if (!handlers_installed) {
        return;
    }
    for (int i = 0; i < HANDLED_COUNT; i++) {
        sigaction(HANDLED_SIGNALS[i], &host_actions[i], nullptr);
    }
    handlers_installed = false;
    pending_abort = 0;
}

/*
 *----------------------------------------------------------------------
 *
 * check_for_abort --
 *
 *	Acts on an interrupting signal: the run ends with code 9 (ABORT).
 *
 * Side effects:
 *	Writes "\n" to the message stream and enters the fatal path, which
 *	does not return.
 *
 *----------------------------------------------------------------------
 */
void check_for_abort()
{
    if (pending_abort == 0 || !control.run_active || control.fatal_in_progress ||
        abort_deferrals > 0) {
        return;
    }
    pending_abort = 0;
    if (streams.mesg != nullptr) {
        std::fputc('\n', streams.mesg);
    }
    fatal_error(ziperr::ABORT, "aborting");
}

void note_temporary_archive(const char *path)
{
    crash_removal_set = 0;
    /* The handler must never see the flag set over a half-written path. */
    std::atomic_signal_fence(std::memory_order_seq_cst);
    std::size_t length = std::strlen(path);
    if (length >= sizeof crash_removal_path) {
        return;
    }
    std::memcpy(crash_removal_path, path, length + 1);
    std::atomic_signal_fence(std::memory_order_seq_cst);
    crash_removal_set = 1;
}

AbortDeferral::AbortDeferral()
{
    abort_deferrals++;
}

AbortDeferral::~AbortDeferral()
{
    abort_deferrals--;
}

void forget_temporary_archive()
{
    crash_removal_set = 0;
}

} // namespace archiver
