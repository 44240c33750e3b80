/*
 * signals.h --
 *
 *	Signals during a run.  While a run is under way the interrupting
 *	signals (SIGINT, SIGTERM, SIGHUP, SIGQUIT) only set a flag, which the
 *	run checks where it reads, writes and prints (check_for_abort); the
 *	run then ends through the fatal path with code 9 (ABORT) and
 *	"aborting".  A crash signal (SIGSEGV, SIGBUS, SIGILL, SIGABRT,
 *	SIGFPE) cannot be continued from: its handler puts a grown archive
 *	back, settles an archive being written over in place, removes the
 *	run's temporary archive and split parts (naming each it cannot),
 *	and lets the signal take its default action.  An interrupting signal
 *	that the process ignored when the run began stays ignored for the
 *	run.  Outside a run the signals keep the dispositions the host gave
 *	them.
 *
 *	What the crash handler acts on is registered here ahead of time, in
 *	a form it can use with async-signal-safe calls only: the path of the
 *	temporary archive, the list of split parts and copies the run made,
 *	an archive being written over in place, and the bytes a grown archive
 *	ended with before the run wrote over them.  A file is registered in
 *	the same step that creates it (create_run_file), and where
 *	registering could not keep up with a change (split parts taking
 *	their names) the crash signals are held back until it is done
 *	(CrashSignalsHeld).  The fatal path (messages.h), which stands above
 *	this file, removes and names the same files through the same list.
 */

#ifndef KESTROVE_ARCHIVER_BASE_SIGNALS_H
#define KESTROVE_ARCHIVER_BASE_SIGNALS_H

#include "archiver/syscalls/file_calls.h"

#include <signal.h>

#include <cstdint>

namespace archiver {

/* The signal handler: async-signal-safe work only. */
void abort_on_signal(int signal_number);

/* Installs abort_on_signal for the nine signals, remembering the host's
 * dispositions (an interrupting signal the host ignores is left ignored);
 * and puts those back at the end of the run.  An
 * interrupting signal that arrived during the run belongs to it: when the
 * run ended before acting on it, it is dropped, never raised into the
 * host.  The end of the run also forgets everything registered below. */
void install_abort_handlers();
void restore_abort_handlers();

/* Adds the four interrupting signals to set, for code that holds them
 * back for a while. */
void add_interrupting_signals(sigset_t *set);

/*
 * The end of a run that an interrupt stops: the fatal path with code 9
 * (end_run_on_interrupt, messages.h), which stands above this file and
 * is put here by the run frame at the start of every run.  Until one is
 * set, check_for_abort leaves an interrupt waiting.
 */
void set_interrupt_end(void (*end_run)());

/* Ends the run (set_interrupt_end) when an interrupting signal has
 * arrived; does nothing otherwise, and nothing on the fatal path
 * itself. */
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

/*
 * While an object of this class lives the crash signals are held back
 * (blocked in the thread); one sent meanwhile takes effect when the last
 * object is gone.  For moments in which the crash handler would see a
 * half-done state: a file created and not yet registered, split parts
 * half put in place.  A real fault (SIGSEGV, SIGBUS, SIGILL, SIGFPE)
 * while they are held ends the process at once without the handler, and
 * abort() unblocks SIGABRT, whose handler then meets the half-done state
 * all the same: so only system calls and plain bookkeeping, nothing that
 * allocates, prints or can fail otherwise, may run under it.  Objects
 * may nest: only the outermost changes the thread's mask.
 */
class CrashSignalsHeld {
public:
    CrashSignalsHeld();
    ~CrashSignalsHeld();
    CrashSignalsHeld(const CrashSignalsHeld &) = delete;
    CrashSignalsHeld &operator=(const CrashSignalsHeld &) = delete;

private:
    sigset_t saved_;
};

/* What create_run_file makes of the file it creates. */
namespace run_file_use {
constexpr unsigned TEMPORARY_ARCHIVE = 1;  /* note_temporary_archive */
constexpr unsigned RUN_FILE = 2;           /* note_run_file */
constexpr unsigned NAMELESS = 4;           /* unlinked at once: the descriptor only */
} // namespace run_file_use

/*
 * Creates a new file from the template path, whose trailing "XXXXXX"
 * mkstemp makes unique (file_calls::make_temporary, a call of the
 * output), and registers it as use says, with the crash signals held
 * back in between: at no moment does the file exist unknown to the crash
 * handler.  Returns the descriptor, or -1 with errno set (nothing
 * created).  No memory for the registration: the file is removed (or
 * named, when it cannot be) and std::bad_alloc thrown.
 */
int create_run_file(char *path, unsigned use);

/* The temporary archive that a crash signal removes; only a file the run
 * created itself may be named here.  A path too long to be held is not
 * removed. */
void note_temporary_archive(const char *path);
void forget_temporary_archive();

/* What a run file is, for the warning that names it when it cannot be
 * removed. */
namespace run_file_kind {
constexpr unsigned TEMPORARY = 0;   /* "temporary zip file left as: " */
constexpr unsigned NAMED_PART = 1;  /* a part under its name: "split left as: " */
/* A new part waiting to be written over a name with other hard links
 * while the other parts have their names: a crash moves it to its name
 * instead of removing it, and so does the fatal path should it meet one
 * (the placement that notes it settles every such part itself). */
constexpr unsigned PENDING_IN_PLACE = 2;
} // namespace run_file_kind

/* Names a file a run leaves: the text (one of handler_output.h's) and the
 * path.  The fatal path passes its printer; the handler its own. */
using FileLeftWarning = void (*)(const char *text, const char *path);

/*
 * The files of the run that a failure removes besides the temporary
 * archive: the parts of a split archive, under their temporary names
 * until they are named, under their names once they are (pause mode),
 * and copies.  The fatal path (remove_run_files) and the crash handler
 * remove every file noted and not forgotten, and name in a warning each
 * that is there and cannot be removed; forget_run_files empties the list
 * (from then on the run's files are kept whatever happens).  Only files
 * the run created itself may be noted.  Noting and forgetting cost the
 * same however many files the run has made.
 */
void note_run_file(const char *path, unsigned kind = run_file_kind::TEMPORARY);
void forget_run_file(const char *path);

/*
 * note_run_file in two steps, for a file that becomes the run's by a
 * rename made with the crash signals held: prepare_run_file allocates
 * the note (std::bad_alloc when it cannot; nothing removes the file
 * yet), activate_run_file (bookkeeping only) puts it in force.
 */
using RunFileNote = void *;
RunFileNote prepare_run_file(const char *path, unsigned kind, const char *target = nullptr);
void activate_run_file(RunFileNote note);

/* Takes path off everything a crash or a failure removes: the temporary
 * archive when it names path, and the run files of that name.  For a
 * file that has become the one whole copy of the new archive. */
void keep_run_file(const char *path);

/*
 * Removes one file of the run now (unlink, a call of the output) and
 * takes it off everything a crash or a failure removes, so that nothing
 * removes it a second time.  Returns true when it is gone (or was not
 * there); one that is there and cannot be removed stays, and warn names
 * it ("split left as: " for a part under its name, else "temporary zip
 * file left as: ").
 */
bool remove_run_file(const char *path, FileLeftWarning warn);

/* The fatal path's removal of every run file left, warn naming each that
 * cannot be removed (a part waiting for its write in place takes its name
 * by a rename instead, "new zip file left as: " when it cannot). */
void remove_run_files(FileLeftWarning warn);
void forget_run_files();

/* Takes every run file off what a failure removes, without releasing
 * the notes (bookkeeping only: for a moment with the crash signals
 * held); forget_run_files releases them afterwards. */
void disown_run_files();

/* Takes the parts of a split archive noted under their names off what a
 * failure removes, warn naming each ("split left as: "): a set kept
 * whole but for its last part. */
void keep_named_parts(FileLeftWarning warn);

/*
 * An archive written over in place because another hard link keeps it.
 * note_in_place_write is called before the first byte goes over target:
 * a crash signal from then on moves the finished temporary file src to
 * the name target (or, when that fails, names it where it lies, "new zip
 * file left as: "), and says that the other links hold damaged bytes.
 * note_in_place_written, once every byte is written and the file cut: a
 * crash then removes src.  forget_in_place_write ends it.
 */
void note_in_place_write(const char *src, const char *target);
void note_in_place_written();
void forget_in_place_write();

/*
 * The way back for an archive grown in place.  keep_grown_archive reads,
 * before anything is written, the bytes of the archive from
 * directory_offset (where the run starts writing) to its end, and keeps
 * them with a descriptor of its own on the file.  put_grown_archive_back
 * writes them back at their offset and cuts the file to its old length:
 * the fatal path (through restore_grown_archive) through the table of
 * file calls, the crash handler by the DIRECT route, async-signal-safe
 * calls only.  forget_grown_archive drops the way back (the grown archive
 * has become the archive).
 *
 * keep_grown_archive returns 0, or 4 (MEM) or 11 (READ) with errno set
 * for a read that failed.  put_grown_archive_back returns 0, or -1 with
 * errno set; nothing kept: 0.
 */
int keep_grown_archive(int fd, uint64_t directory_offset);
bool grown_archive_kept();
int put_grown_archive_back(CallRoute route = CallRoute::TABLE);
void forget_grown_archive();

} // namespace archiver

#endif
