/*
 * main.cpp --
 *
 *	The runner's entry point.  It builds the main interpreter, mounts the
 *	ZIP archive appended to its own executable at the empty mount point,
 *	takes Tcl's and Tk's script libraries from it, confines the package
 *	search to the archive, starts Tk with its console, creates the
 *	kestrove:: commands, sources the application's two start-up scripts
 *	from the archive and runs Tk's event loop until the last main window
 *	is gone.  It interprets none of its arguments.  Tcl and Tk are linked
 *	into the executable, so it needs no installed Tcl or Tk.
 */

#include "runtime/shell_commands.h"
#include "zvfs/zvfs.h"

#include "archiver/base/run_signals.h"

#include <tcl.h>
#include <tk.h>

#include <pthread.h>
#include <signal.h>

#include <cstdio>
#include <string>
#include <unistd.h>

namespace {

/* The mount point of the executable's own archive; every path of the
 * start-up is formed from it. */
const char MOUNT_POINT[] = "";

std::string Format(const char *format, const char *mountPoint)
{
    int n = std::snprintf(nullptr, 0, format, mountPoint);
    std::string text(static_cast<size_t>(n), '\0');
    std::snprintf(text.data(), text.size() + 1, format, mountPoint);
    return text;
}

/* Evaluates a script from a writable copy; returns Tcl's completion code,
 * which most callers ignore. */
int EvalCopy(Tcl_Interp *interp, std::string script)
{
    return Tcl_Eval(interp, script.data());
}

/*
 *----------------------------------------------------------------------
 *
 * SourceStartupScript --
 *
 *	Sources one of the application's start-up scripts from the archive.
 *	A script the archive does not hold is passed over.  An error in the
 *	script is reported where somebody can see it (the console's channels
 *	and errorInfo would hide it) and start-up goes on, so that an error
 *	in the first script still lets the second run and the event loop
 *	start.
 *
 * Results:
 *	None.
 *
 * Side effects:
 *	Whatever the script does.  On an error, writes "Error in startup
 *	script: " and the error's stack trace to the process's own standard
 *	error (not the console's channel).
 *
 *----------------------------------------------------------------------
 */
void SourceStartupScript(Tcl_Interp *interp, const std::string &path)
{
    Tcl_Obj *pathObj = Tcl_NewStringObj(path.data(), static_cast<int>(path.size()));
    Tcl_IncrRefCount(pathObj);
    const bool present = Tcl_FSAccess(pathObj, F_OK) == 0;
    Tcl_DecrRefCount(pathObj);
    if (!present) {
        return;
    }
    /* At the top level Tcl_Eval turns break, continue and return into
     * TCL_OK or TCL_ERROR, so anything but TCL_OK is an error here. */
    const int code = EvalCopy(interp, "source " + path);
    if (code == TCL_OK) {
        return;
    }

    /* The stack trace from the return options: it holds the message and
     * where the error came from, whatever a script did to errorInfo. */
    Tcl_Obj *options = Tcl_GetReturnOptions(interp, code);
    Tcl_IncrRefCount(options);
    Tcl_Obj *key = Tcl_NewStringObj("-errorinfo", -1);
    Tcl_IncrRefCount(key);
    Tcl_Obj *trace = nullptr;
    if (Tcl_DictObjGet(nullptr, options, key, &trace) != TCL_OK || trace == nullptr) {
        trace = Tcl_GetObjResult(interp);
    }
    std::string text = "Error in startup script: ";
    text += Tcl_GetString(trace);
    text += '\n';
    Tcl_DecrRefCount(key);
    Tcl_DecrRefCount(options);

    Tcl_DString external;
    Tcl_UtfToExternalDString(nullptr, text.data(), static_cast<int>(text.size()), &external);
    std::fwrite(Tcl_DStringValue(&external), 1,
                static_cast<size_t>(Tcl_DStringLength(&external)), stderr);
    std::fflush(stderr);
    Tcl_DStringFree(&external);
}

/* Confines the package search to the archive.  Tcl_Init has built auto_path
 * from TCLLIBPATH, the library directory, its parent and the package
 * directories compiled into the Tcl library (the host's installation), and
 * the module search starts from the host's installation too.  The parent of
 * the library is the root directory, where the archive's top-level folders
 * stand beside the host's own.  Every directory that is not a folder of the
 * archive is taken out of both, so an application and Tk's own start-up
 * (which requires msgcat) load packages and modules only from the archive,
 * never from a Tcl installed on the host. */
const char CONFINE_PACKAGE_SEARCH[] =
    "set ::tcl_pkgPath {}\n"
    "set ::auto_path [lmap dir $::auto_path {\n"
    "    if {![::zvfs::exists $dir]} continue\n"
    "    set dir\n"
    "}]\n"
    "foreach dir [::tcl::tm::path list] {\n"
    "    if {![::zvfs::exists $dir]} {::tcl::tm::path remove $dir}\n"
    "}\n"
    "unset -nocomplain dir\n";

/*
 *----------------------------------------------------------------------
 *
 * StartNotifierWithRunSignalsBlocked --
 *
 *	Tcl's notifier thread, the one other thread of the process, is to
 *	block the signals of an archiver run for good, so that a signal sent
 *	to the process while kestrove::makeZIP runs is handled on the main
 *	thread, the run's.  The kernel hands a signal sent to the process to
 *	a thread that does not block it, and the main thread blocks the
 *	crash signals while a run puts files in place: a crash handler on
 *	the notifier thread would clean up at the same time as the renames.
 *	(The run's handler passes on a signal that another thread takes all
 *	the same, for threads a script makes.)
 *
 *	A thread takes the signal mask of the thread that creates it, and
 *	Tcl starts its notifier thread lazily, when events are first looked
 *	for (the first update, vwait or the event loop): starting it earlier
 *	makes start-up slower, every wait of Tk's initialisation going
 *	through it.  So this event source, whose set-up procedure Tcl calls
 *	at the start of every event search before it waits, starts the
 *	notifier thread the first time with the run's signals blocked, then
 *	gives the main thread its mask back; afterwards it does nothing.
 *
 * Side effects:
 *	The first time: the notifier thread runs, blocking SIGINT, SIGTERM,
 *	SIGHUP, SIGQUIT, SIGABRT, SIGBUS, SIGILL, SIGSEGV and SIGFPE.  A
 *	signal sent to the process meanwhile reaches the main thread when
 *	it takes its mask back.
 *
 *----------------------------------------------------------------------
 */
void StartNotifierWithRunSignalsBlocked(ClientData, int)
{
    static bool started = false;
    if (started) {
        return;
    }
    started = true;
    sigset_t runSignals;
    sigset_t previous;
    sigemptyset(&runSignals);
    archiver::add_run_signals(&runSignals);
    pthread_sigmask(SIG_BLOCK, &runSignals, &previous);
    /* Asking for the service of all events starts the notifier thread
     * when it is not running yet; the service mode stays as it is. */
    Tcl_ServiceModeHook(TCL_SERVICE_ALL);
    pthread_sigmask(SIG_SETMASK, &previous, nullptr);
}

/* The event source's check procedure: it brings no events. */
void NoEvents(ClientData, int) {}

/* A process argument converted from the system encoding to UTF-8. */
Tcl_Obj *ExternalArgument(const char *arg)
{
    Tcl_DString ds;
    Tcl_ExternalToUtfDString(nullptr, arg, -1, &ds);
    Tcl_Obj *obj = Tcl_NewStringObj(Tcl_DStringValue(&ds), Tcl_DStringLength(&ds));
    Tcl_DStringFree(&ds);
    return obj;
}

} // namespace

/*
 *----------------------------------------------------------------------
 *
 * main --
 *
 *	Starts the runner: the start-up sequence, then Tk's event loop.
 *
 * Results:
 *	1 when package Tcl cannot be required at the linked patch level or
 *	Tcl or Tk fails to initialise; otherwise the process ends in
 *	Tcl_Exit (status 0 after the event loop, or a script's exit
 *	status).
 *
 * Side effects:
 *	Tcl's notifier thread starts with the archiver run's signals blocked
 *	in it.  Mounts the executable's archive at the root, sets
 *	TCL_LIBRARY and TK_LIBRARY in the environment, opens the display.
 *	An error in a start-up script is written to the process's standard
 *	error, and start-up goes on.
 *
 *----------------------------------------------------------------------
 */
int main(int argc, char **argv)
{
    Tcl_FindExecutable(argv[0]);
    /* Outside a run the run's signals keep their dispositions on the
     * main thread (Ctrl-C ends the application); the notifier thread,
     * when it starts, takes none of them. */
    Tcl_CreateEventSource(StartNotifierWithRunSignalsBlocked, NoEvents, nullptr);

    Tcl_Interp *interp = Tcl_CreateInterp();
    if (Tcl_PkgRequireEx(interp, "Tcl", TCL_PATCH_LEVEL, 1, nullptr) == nullptr) {
        return 1;
    }
    Zvfs_Init(interp);
    Tcl_SetVar2(interp, "extname", nullptr, "", TCL_GLOBAL_ONLY);
    ZvfsMountArchive(interp, Tcl_GetNameOfExecutable(), MOUNT_POINT);

    const std::string tclLibrary = Format("%s/tcl8.6", MOUNT_POINT);
    const std::string tkLibrary = Format("%s/tk8.6", MOUNT_POINT);
    Tcl_SetVar2(interp, "env", "TCL_LIBRARY", tclLibrary.c_str(), TCL_GLOBAL_ONLY);
    Tcl_SetVar2(interp, "tcl_interactive", nullptr, "0", TCL_GLOBAL_ONLY);
    if (Tcl_Init(interp) != TCL_OK) {
        std::puts("Unable to initialize TCL.");
        return 1;
    }
    Tcl_SetVar2(interp, "auto_path", nullptr, (" " + tclLibrary).c_str(),
                TCL_GLOBAL_ONLY | TCL_APPEND_VALUE);
    Tcl_SetVar2(interp, "tcl_libPath", nullptr, tclLibrary.c_str(), TCL_GLOBAL_ONLY);
    Tcl_SetVar2(interp, "tcl_library", nullptr, tclLibrary.c_str(), TCL_GLOBAL_ONLY);
    EvalCopy(interp, CONFINE_PACKAGE_SEARCH);

    /* Take the system encoding from the environment's locale again. */
    Tcl_DString encoding;
    Tcl_SetSystemEncoding(nullptr, Tcl_GetEncodingNameFromEnvironment(&encoding));
    Tcl_DStringFree(&encoding);
    EvalCopy(interp, "set origSysEncoding [encoding system]");

    Tcl_SetVar2Ex(interp, "argv0", nullptr, ExternalArgument(argv[0]), TCL_GLOBAL_ONLY);
    Tcl_SetVar2Ex(interp, "argc", nullptr, Tcl_NewIntObj(argc - 1), TCL_GLOBAL_ONLY);
    Tcl_Obj *args = Tcl_NewListObj(0, nullptr);
    for (int i = 1; i < argc; i++) {
        Tcl_ListObjAppendElement(nullptr, args, ExternalArgument(argv[i]));
    }
    Tcl_SetVar2Ex(interp, "argv", nullptr, args, TCL_GLOBAL_ONLY);

    Tcl_SetVar2(interp, "env", "TK_LIBRARY", tkLibrary.c_str(), TCL_GLOBAL_ONLY);
    Tcl_SetVar2(interp, "TK_LIBRARY", nullptr, tkLibrary.c_str(), TCL_GLOBAL_ONLY);
    if (Tk_Init(interp) != TCL_OK) {
        std::puts("Unable to initialize TK");
        return 1;
    }
    /* With Tk's safe initialisation, as wish registers it, so that
     * ::safe::loadTk and "load {} Tk" give a safe interpreter Tk too. */
    Tcl_StaticPackage(interp, "Tk", Tk_Init, Tk_SafeInit);
    Tk_InitConsoleChannels(interp);
    Tcl_RegisterChannel(interp, Tcl_GetStdChannel(TCL_STDIN));
    Tcl_RegisterChannel(interp, Tcl_GetStdChannel(TCL_STDOUT));
    Tcl_RegisterChannel(interp, Tcl_GetStdChannel(TCL_STDERR));
    Tk_CreateConsoleWindow(interp);
    RegisterShellCommands(interp);

    SourceStartupScript(interp, Format("%s/init_modules.tcl", MOUNT_POINT));
    SourceStartupScript(interp, Format("%s/kestroveCmds.tcl", MOUNT_POINT));

    Tk_MainLoop();
    Tcl_DeleteInterp(interp);
    Tcl_Exit(0);
    return 0;
}
