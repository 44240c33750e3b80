/*
 * signals.cpp --
 *
 *	The run's signal handler, the check that acts on what it records,
 *	and what a crash puts right.  A handler may only do async-signal-safe
 *	work, so for the interrupting signals it records the signal and the
 *	run ends itself at its next check; a crash signal puts a grown
 *	archive back with positioned writes and a cut, gives an archive
 *	being written over in place its whole new copy by a rename, removes
 *	the temporary archive and the split parts with unlink, names in a
 *	warning each file it cannot remove, and is raised again under its
 *	default action.  Everything the crash handler reads is made ready
 *	before it is published: a path is copied whole before its flag is
 *	set, a list node is complete before it is linked, and what a note
 *	needs is allocated before the crash signals are held.  The handler
 *	makes its system calls itself, by the DIRECT route of file_calls.h
 *	where it shares a routine; the run's own code makes them through the
 *	table of file calls, the fatal path's way back for a grown archive
 *	included.
 */

#include "archiver/base/signals.h"

#include "archiver/base/handler_output.h"
#include "archiver/base/run_signals.h"
#include "archiver/base/run_state.h"
#include "archiver/base/ziperrors.h"
#include "archiver/syscalls/file_calls.h"

#include <fcntl.h>
#include <limits.h>
#include <pthread.h>
#include <signal.h>
#include <sys/syscall.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>
#include <string_view>
#include <unordered_map>

namespace archiver {

namespace {

/* The signals a run handles (run_signals.h): the interrupting ones,
 * then the crashes. */
constexpr const int (&INTERRUPTING_SIGNALS)[4] = RUN_INTERRUPTING_SIGNALS;
constexpr const int (&CRASH_SIGNALS)[5] = RUN_CRASH_SIGNALS;
constexpr int HANDLED_COUNT = 4 + 5;

/* The handled signal of index i, in the order above. */
constexpr int handled_signal(int i)
{
    return i < 4 ? INTERRUPTING_SIGNALS[i] : CRASH_SIGNALS[i - 4];
}

/* The kernel's number of the thread that runs the archiver: a handled
 * signal that another thread of the process takes is passed on to it, so
 * that the clean-up never runs beside the run's own steps. */
volatile sig_atomic_t run_thread = 0;

struct sigaction host_actions[HANDLED_COUNT];
bool handlers_installed = false;

/* The interrupting signal that arrived during the run, or 0. */
volatile sig_atomic_t pending_abort = 0;

/* The temporary archive a crash removes; valid while the flag is set. */
char crash_removal_path[PATH_MAX];
volatile sig_atomic_t crash_removal_set = 0;

/* Number of live AbortDeferral objects. */
int abort_deferrals = 0;

/* The end of a run that an interrupt stops (set_interrupt_end). */
void (*interrupt_end)() = nullptr;

/* Number of live CrashSignalsHeld objects: only the outermost blocks and
 * unblocks. */
int crash_holds = 0;

/*
 * One file of the run that a failure removes.  The path lies in the same
 * block, right after the node.  A node is linked only when complete and
 * never unlinked while the run lives; forgetting one clears `live`.
 * `kind` says how a removal that fails is reported.
 */
struct RunFile {
    RunFile *next;
    volatile sig_atomic_t live;
    unsigned kind;
    uint64_t sequence;
    char *path;
    char *target;   /* PENDING_IN_PLACE: the name the file is to take */
};
std::atomic<RunFile *> run_files{nullptr};
static_assert(std::atomic<RunFile *>::is_always_lock_free,
              "the crash handler reads the list head without a lock");

/* The nodes by path, for the run's own code, so that forgetting one file
 * costs the same however many the run made (a split archive of
 * thousands of parts); the crash handler walks the list instead.  Keys
 * point into the nodes' own paths. */
std::unordered_multimap<std::string_view, RunFile *> run_file_index;
uint64_t run_file_sequence = 0;

/*
 * An archive written over in place (another hard link keeps it): its
 * finished temporary file and the name it is written to.  Phase 1 while
 * the bytes go over: a crash then moves the temporary file to the name,
 * or names it where it lies; phase 2 once all are written: a crash
 * removes the temporary file.
 */
char in_place_src[PATH_MAX];
char in_place_target[PATH_MAX];
volatile sig_atomic_t in_place_phase = 0;

/* The way back for a grown archive; valid while grown_kept is set. */
struct GrownArchive {
    unsigned char *tail = nullptr;  /* the old bytes from offset to the old end */
    std::size_t tail_length = 0;
    uint64_t offset = 0;
    uint64_t old_length = 0;
    int fd = -1;                    /* a descriptor of its own on the archive */
};
GrownArchive grown;
volatile sig_atomic_t grown_kept = 0;

/* What a crash does to an archive being written over in place. */
void settle_in_place_write()
{
    if (in_place_phase == 1) {
        if (rename(in_place_src, in_place_target) == 0) {
            write_handler_warning(LINKS_HOLD_DAMAGED_BYTES, in_place_target);
        } else {
            write_handler_warning(NEW_ZIP_LEFT_AS, in_place_src);
        }
    } else if (in_place_phase == 2) {
        if (unlink(in_place_src) != 0 && errno != ENOENT) {
            write_handler_warning(TEMPORARY_ZIP_LEFT_AS, in_place_src);
        }
    }
    in_place_phase = 0;
}

/* The text of a run file of kind that cannot be removed. */
const char *left_text(unsigned kind)
{
    return kind == run_file_kind::NAMED_PART ? SPLIT_LEFT_AS : TEMPORARY_ZIP_LEFT_AS;
}

/* The calls with which run files are settled: the system's own from the
 * crash handler, the table's from the run's code. */
struct SettleCalls {
    int (*unlink)(const char *path);
    int (*rename)(const char *from, const char *to);
};

int table_unlink(const char *path)
{
    return file_calls::unlink(path, FileSide::OUTPUT);
}

int table_rename(const char *from, const char *to)
{
    return file_calls::rename(from, to, FileSide::OUTPUT);
}

constexpr SettleCalls HANDLER_CALLS = {::unlink, ::rename};
constexpr SettleCalls TABLE_CALLS = {table_unlink, table_rename};

/*
 * Removes every live run file, or, for a part waiting for its write in
 * place, gives it its name by a rename (so that the set stays whole);
 * warn names each that is there and cannot be removed or renamed.  A
 * file of the name skip (the temporary archive, settled already) is
 * passed over.  With HANDLER_CALLS the list walk and the calls are
 * async-signal-safe: the crash handler calls it with its own writer of
 * warnings.
 */
void settle_run_files(const SettleCalls &calls, FileLeftWarning warn, const char *skip)
{
    for (RunFile *node = run_files.load(std::memory_order_acquire); node != nullptr;
         node = node->next) {
        if (!node->live) {
            continue;
        }
        node->live = 0;
        if (skip != nullptr && std::strcmp(node->path, skip) == 0) {
            continue;
        }
        if (node->kind == run_file_kind::PENDING_IN_PLACE) {
            if (calls.rename(node->path, node->target) != 0) {
                warn(NEW_ZIP_LEFT_AS, node->path);
            }
        } else if (calls.unlink(node->path) != 0 && errno != ENOENT) {
            warn(left_text(node->kind), node->path);
        }
    }
}

bool is_interrupting(int signal_number)
{
    for (int s : INTERRUPTING_SIGNALS) {
        if (s == signal_number) {
            return true;
        }
    }
    return false;
}

} // namespace

/*
 *----------------------------------------------------------------------
 *
 * abort_on_signal --
 *
 *	The handler of the nine signals during a run.
 *
 * Side effects:
 *	SIGINT, SIGTERM, SIGHUP, SIGQUIT: recorded for check_for_abort.  A
 *	crash signal: a grown archive put back, an archive being written
 *	over in place settled, the temporary archive
 *	and the split parts unlinked (a warning names each that stays), the
 *	default action restored and the signal raised again; it takes
 *	effect when the handler returns.
 *
 *----------------------------------------------------------------------
 */
void abort_on_signal(int signal_number)
{
    /* The runner blocks these signals in its other threads; one that a
     * thread made later (a script's own) takes goes on to the run's. */
    const pid_t run_tid = static_cast<pid_t>(run_thread);
    if (run_tid != 0 && static_cast<pid_t>(syscall(SYS_gettid)) != run_tid) {
        const int saved_errno = errno;
        syscall(SYS_tgkill, getpid(), run_tid, signal_number);
        errno = saved_errno;
        return;
    }
    if (is_interrupting(signal_number)) {
        pending_abort = signal_number;
        return;
    }
    const int saved_errno = errno;
    put_grown_archive_back(CallRoute::DIRECT);
    settle_in_place_write();
    const char *temporary = nullptr;
    if (crash_removal_set) {
        temporary = crash_removal_path;
        if (unlink(temporary) != 0 && errno != ENOENT) {
            write_handler_warning(TEMPORARY_ZIP_LEFT_AS, temporary);
        }
    }
    settle_run_files(HANDLER_CALLS, write_handler_warning, temporary);
    struct sigaction default_action;
    std::memset(&default_action, 0, sizeof default_action);
    default_action.sa_handler = SIG_DFL;
    sigemptyset(&default_action.sa_mask);
    sigaction(signal_number, &default_action, nullptr);
    errno = saved_errno;
    raise(signal_number);
}

/*
 *----------------------------------------------------------------------
 *
 * install_abort_handlers --
 *
 *	Installs abort_on_signal for the run.  SA_RESTART is left out, so a
 *	read that blocks (a prompt on standard input) returns when an
 *	interrupting signal arrives and the run can act on it.
 *
 *	An interrupting signal that the process ignores when the run begins
 *	stays ignored for the run: SIGHUP under nohup, SIGINT and SIGQUIT
 *	in a shell's background job are not meant for it.  A crash signal
 *	is caught whatever the host's disposition: a real fault cannot be
 *	ignored (the kernel ends the process all the same), and the
 *	handler's clean-up is what keeps the old archive whole.
 *
 *----------------------------------------------------------------------
 */
void install_abort_handlers()
{
    pending_abort = 0;
    run_thread = static_cast<sig_atomic_t>(syscall(SYS_gettid));
    struct sigaction action;
    std::memset(&action, 0, sizeof action);
    action.sa_handler = abort_on_signal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = 0;
    for (int i = 0; i < HANDLED_COUNT; i++) {
        if (!handlers_installed) {
            sigaction(handled_signal(i), nullptr, &host_actions[i]);
        }
        const struct sigaction &host = host_actions[i];
        if (is_interrupting(handled_signal(i)) && !(host.sa_flags & SA_SIGINFO) &&
            host.sa_handler == SIG_IGN) {
            continue;
        }
        sigaction(handled_signal(i), &action, nullptr);
    }
    handlers_installed = true;
}

/*
 *----------------------------------------------------------------------
 *
 * restore_abort_handlers --
 *
 *	Gives the nine signals back the dispositions the host had given them
 *	and forgets what a crash would have put right.
 *
 * Side effects:
 *	An interrupting signal that arrived after the run's last check is
 *	dropped: it belonged to the run, and raising it again under the
 *	host's disposition could end the host (a Tcl application whose
 *	SIGINT has its default action).  The kept tail of a grown archive is
 *	released and its descriptor closed.
 *
 *----------------------------------------------------------------------
 */
void restore_abort_handlers()
{
    forget_temporary_archive();
    forget_run_files();
    forget_in_place_write();
    forget_grown_archive();
    if (!handlers_installed) {
        return;
    }
    for (int i = 0; i < HANDLED_COUNT; i++) {
        sigaction(handled_signal(i), &host_actions[i], nullptr);
    }
    handlers_installed = false;
    pending_abort = 0;
    run_thread = 0;
}

void add_interrupting_signals(sigset_t *set)
{
    for (int s : INTERRUPTING_SIGNALS) {
        sigaddset(set, s);
    }
}

void set_interrupt_end(void (*end_run)())
{
    interrupt_end = end_run;
}

/*
 *----------------------------------------------------------------------
 *
 * check_for_abort --
 *
 *	Acts on an interrupting signal: the run ends with code 9 (ABORT).
 *
 * Side effects:
 *	Enters the end set by set_interrupt_end (the fatal path), which
 *	does not return.
 *
 *----------------------------------------------------------------------
 */
void check_for_abort()
{
    if (pending_abort == 0 || !control.run_active || control.fatal_in_progress ||
        abort_deferrals > 0 || interrupt_end == nullptr) {
        return;
    }
    pending_abort = 0;
    interrupt_end();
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

CrashSignalsHeld::CrashSignalsHeld()
{
    if (crash_holds++ > 0) {
        return;
    }
    sigset_t crashes;
    sigemptyset(&crashes);
    for (int s : CRASH_SIGNALS) {
        sigaddset(&crashes, s);
    }
    pthread_sigmask(SIG_BLOCK, &crashes, &saved_);
}

CrashSignalsHeld::~CrashSignalsHeld()
{
    if (--crash_holds > 0) {
        return;
    }
    pthread_sigmask(SIG_SETMASK, &saved_, nullptr);
}

namespace {

/* A new node for path, not yet live, linked nowhere.  No memory:
 * std::bad_alloc. */
RunFile *allocate_run_file(const char *path, unsigned kind, const char *target)
{
    std::size_t length = std::strlen(path);
    std::size_t target_length = target != nullptr ? std::strlen(target) + 1 : 0;
    void *block = std::malloc(sizeof(RunFile) + length + 1 + target_length);
    if (block == nullptr) {
        throw std::bad_alloc();
    }
    RunFile *node = static_cast<RunFile *>(block);
    node->path = reinterpret_cast<char *>(node + 1);
    std::memcpy(node->path, path, length + 1);
    node->target = nullptr;
    if (target != nullptr) {
        node->target = node->path + length + 1;
        std::memcpy(node->target, target, target_length);
    }
    node->live = 0;
    node->kind = kind;
    node->sequence = ++run_file_sequence;
    node->next = nullptr;
    return node;
}

/* Links a complete node at the head of the list the crash handler walks:
 * bookkeeping only. */
void link_run_file(RunFile *node)
{
    node->next = run_files.load(std::memory_order_relaxed);
    std::atomic_signal_fence(std::memory_order_seq_cst);
    run_files.store(node, std::memory_order_release);
}

} // namespace

/*
 *----------------------------------------------------------------------
 *
 * create_run_file --
 *
 *	Creates a temporary file and makes it known to the crash handler in
 *	one step, as far as the handler can tell: a crash signal that
 *	arrives while mkstemp runs waits until the file is registered (or,
 *	NAMELESS, gone again).  What the note needs is allocated before the
 *	crash signals are held, and the index of the run's own code is
 *	updated after: only system calls and bookkeeping run under them.
 *
 * Results:
 *	The descriptor, or -1 with errno set.
 *
 * Side effects:
 *	path holds the file's name.  No memory to note it: the file is
 *	removed and std::bad_alloc thrown.  A file that cannot be removed
 *	(NAMELESS, or after a failed note) is named in a warning, written
 *	as the crash handler writes it: nothing may allocate here.
 *
 *----------------------------------------------------------------------
 */
int create_run_file(char *path, unsigned use)
{
    /* The note, made with the template: mkstemp changes only its last
     * six characters, in place. */
    RunFile *node = nullptr;
    if ((use & run_file_use::RUN_FILE) && !(use & run_file_use::NAMELESS)) {
        node = allocate_run_file(path, run_file_kind::TEMPORARY, nullptr);
    }
    /* Under the held signals the table's slots are called bare: the
     * record of a failure, and the name of the descriptor, allocate, and
     * come after. */
    int fd;
    int system_error = 0;
    bool left = false;
    {
        CrashSignalsHeld held;
        fd = file_call_table.mkstemp(path);
        if (fd < 0) {
            system_error = errno;
        } else if (use & run_file_use::NAMELESS) {
            if (file_call_table.unlink(path) != 0 && errno != ENOENT) {
                system_error = errno;
                left = true;
                write_handler_warning(TEMPORARY_ZIP_LEFT_AS, path);
            }
        } else {
            if (node != nullptr) {
                std::memcpy(node->path, path, std::strlen(path) + 1);
                node->live = 1;
                link_run_file(node);
            }
            if (use & run_file_use::TEMPORARY_ARCHIVE) {
                note_temporary_archive(path);
            }
        }
    }
    if (fd < 0) {
        std::free(node);
        note_failed_call("mkstemp", system_error, FileSide::OUTPUT, CallKind::OPEN, path);
        errno = system_error;
        return -1;
    }
    name_descriptor(fd, path);
    if (left) {
        note_failed_call("unlink", system_error, FileSide::OUTPUT, CallKind::PLACE, path);
    }
    if (use & run_file_use::NAMELESS) {
        return fd;
    }
    if (node != nullptr) {
        try {
            run_file_index.emplace(std::string_view(node->path), node);
        } catch (...) {
            /* Not in the index, the file could not be forgotten by its
             * name: it goes now, as a failure would remove it. */
            node->live = 0;
            file_calls::close(fd, FileSide::OUTPUT);
            if (file_calls::unlink(path, FileSide::OUTPUT) != 0) {
                write_handler_warning(TEMPORARY_ZIP_LEFT_AS, path);
            }
            throw;
        }
    }
    return fd;
}

/*
 *----------------------------------------------------------------------
 *
 * note_run_file --
 *
 *	Adds a file the run created to the files a failure removes.
 *
 * Side effects:
 *	Allocates the node and its entry in the index; no memory:
 *	std::bad_alloc (nothing noted), which the run frame sends down the
 *	fatal path (code 4).
 *
 *----------------------------------------------------------------------
 */
void note_run_file(const char *path, unsigned kind)
{
    activate_run_file(prepare_run_file(path, kind));
}

/*
 *----------------------------------------------------------------------
 *
 * prepare_run_file, activate_run_file --
 *
 *	A run file noted in two steps: prepare_run_file allocates and links
 *	the node for path, not yet live (nothing removes it); activate_run_file,
 *	plain bookkeeping, makes it live, so that it can follow a rename done
 *	with the crash signals held.
 *
 * Results:
 *	prepare_run_file: the node, to be activated.  No memory:
 *	std::bad_alloc (nothing noted).
 *
 *----------------------------------------------------------------------
 */
RunFileNote prepare_run_file(const char *path, unsigned kind, const char *target)
{
    RunFile *node = allocate_run_file(path, kind, target);
    try {
        run_file_index.emplace(std::string_view(node->path), node);
    } catch (...) {
        std::free(node);
        throw;
    }
    link_run_file(node);
    return node;
}

void activate_run_file(RunFileNote note)
{
    if (note != nullptr) {
        static_cast<RunFile *>(note)->live = 1;
    }
}

/* The newest live node for path: the one noted last. */
void forget_run_file(const char *path)
{
    auto range = run_file_index.equal_range(std::string_view(path));
    auto newest = run_file_index.end();
    for (auto it = range.first; it != range.second; ++it) {
        if (it->second->live &&
            (newest == run_file_index.end() || it->second->sequence > newest->second->sequence)) {
            newest = it;
        }
    }
    if (newest != run_file_index.end()) {
        newest->second->live = 0;
        run_file_index.erase(newest);
    }
}

void keep_run_file(const char *path)
{
    if (crash_removal_set && std::strcmp(crash_removal_path, path) == 0) {
        crash_removal_set = 0;
    }
    auto range = run_file_index.equal_range(std::string_view(path));
    for (auto it = range.first; it != range.second; ++it) {
        it->second->live = 0;
    }
    run_file_index.erase(range.first, range.second);
}

/*
 *----------------------------------------------------------------------
 *
 * remove_run_file --
 *
 *	Removes one file of the run and forgets it.
 *
 * Results:
 *	true when the file is gone or was not there.
 *
 * Side effects:
 *	The file is off everything a crash or a failure removes, so that
 *	nothing removes it (or names it) a second time.  One that is there
 *	and cannot be removed is named by warn: "split left as: " for a
 *	part of a split archive under its name, "temporary zip file left
 *	as: " for any other.
 *
 *----------------------------------------------------------------------
 */
bool remove_run_file(const char *path, FileLeftWarning warn)
{
    unsigned kind = run_file_kind::TEMPORARY;
    auto range = run_file_index.equal_range(std::string_view(path));
    for (auto it = range.first; it != range.second; ++it) {
        if (it->second->live) {
            kind = it->second->kind;
        }
    }
    /* Still on the books while it is removed, so that a crash meanwhile
     * removes it all the same; the name is copied first, since path may
     * be a node's own. */
    std::string name = path;
    const bool removed =
        file_calls::unlink(name.c_str(), FileSide::OUTPUT) == 0 || errno == ENOENT;
    const int saved = errno;
    keep_run_file(name.c_str());
    errno = saved;
    if (!removed) {
        warn(left_text(kind), name.c_str());
    }
    return removed;
}

/*
 *----------------------------------------------------------------------
 *
 * remove_run_files --
 *
 *	Unlinks every file noted and not forgotten.
 *
 * Side effects:
 *	Each file is forgotten, so that a name another process takes
 *	afterwards is never removed.  One that is there and cannot be
 *	removed is named by warn: "split left as: " for a part of a split
 *	archive under its name, "temporary zip file left as: " for any
 *	other.  A part waiting for its write in place takes its name by a
 *	rename instead ("new zip file left as: " when it cannot).
 *
 *----------------------------------------------------------------------
 */
void remove_run_files(FileLeftWarning warn)
{
    settle_run_files(TABLE_CALLS, warn, nullptr);
}

void disown_run_files()
{
    for (RunFile *node = run_files.load(std::memory_order_acquire); node != nullptr;
         node = node->next) {
        node->live = 0;
    }
}

void keep_named_parts(FileLeftWarning warn)
{
    for (RunFile *node = run_files.load(std::memory_order_acquire); node != nullptr;
         node = node->next) {
        if (node->live && node->kind == run_file_kind::NAMED_PART) {
            node->live = 0;
            warn(SPLIT_LEFT_AS, node->path);
        }
    }
}

void forget_run_files()
{
    run_file_index.clear();
    RunFile *node = run_files.exchange(nullptr, std::memory_order_acq_rel);
    std::atomic_signal_fence(std::memory_order_seq_cst);
    while (node != nullptr) {
        RunFile *next = node->next;
        std::free(node);
        node = next;
    }
}

/*
 *----------------------------------------------------------------------
 *
 * note_in_place_write, note_in_place_written, forget_in_place_write --
 *
 *	The crash handler's part in an archive written over in place (see
 *	signals.h).  Paths too long to be held leave the handler nothing to
 *	do.
 *
 *----------------------------------------------------------------------
 */
void note_in_place_write(const char *src, const char *target)
{
    in_place_phase = 0;
    std::atomic_signal_fence(std::memory_order_seq_cst);
    const std::size_t src_length = std::strlen(src);
    const std::size_t target_length = std::strlen(target);
    if (src_length >= sizeof in_place_src || target_length >= sizeof in_place_target) {
        return;
    }
    std::memcpy(in_place_src, src, src_length + 1);
    std::memcpy(in_place_target, target, target_length + 1);
    std::atomic_signal_fence(std::memory_order_seq_cst);
    in_place_phase = 1;
}

void note_in_place_written()
{
    if (in_place_phase == 1) {
        in_place_phase = 2;
    }
}

void forget_in_place_write()
{
    in_place_phase = 0;
}

/*
 *----------------------------------------------------------------------
 *
 * keep_grown_archive --
 *
 *	Reads the bytes the growth will write over, before it writes.
 *
 * Results:
 *	0; 4 (MEM) when the bytes cannot be held; 11 (READ) when they
 *	cannot be read, with errno set.
 *
 * Side effects:
 *	A descriptor of its own on the archive (close-on-exec) and the tail
 *	are kept until forget_grown_archive; a way back kept before is
 *	forgotten first.
 *
 *----------------------------------------------------------------------
 */
int keep_grown_archive(int fd, uint64_t directory_offset)
{
    forget_grown_archive();
    GrownArchive kept;
    struct stat status;
    if (!file_calls::fstat(fd, &status, FileSide::ARCHIVE)) {
        return ziperr::READ;
    }
    kept.old_length = static_cast<uint64_t>(status.st_size);
    kept.offset = directory_offset < kept.old_length ? directory_offset : kept.old_length;
    const uint64_t length = kept.old_length - kept.offset;
    if (length > SIZE_MAX / 2) {
        return ziperr::MEM;
    }
    kept.tail_length = static_cast<std::size_t>(length);
    if (kept.tail_length != 0) {
        kept.tail = static_cast<unsigned char *>(std::malloc(kept.tail_length));
        if (kept.tail == nullptr) {
            return ziperr::MEM;
        }
    }
    switch (file_calls::read_fully(fd, kept.tail, kept.tail_length,
                                   static_cast<off_t>(kept.offset), FileSide::ARCHIVE)) {
    case ReadEnd::WHOLE:
        break;
    case ReadEnd::SHORT:
        /* The file became shorter under us. */
        note_failed_call("pread", EIO, FileSide::ARCHIVE, CallKind::READ, nullptr, fd);
        errno = EIO;
        std::free(kept.tail);
        return ziperr::READ;
    case ReadEnd::FAILED:
        std::free(kept.tail);
        return ziperr::READ;
    }
    kept.fd = fcntl(fd, F_DUPFD_CLOEXEC, 0);
    if (kept.fd < 0) {
        std::free(kept.tail);
        return ziperr::READ;
    }
    grown = kept;
    std::atomic_signal_fence(std::memory_order_seq_cst);
    grown_kept = 1;
    return ziperr::OK;
}

bool grown_archive_kept()
{
    return grown_kept != 0;
}

/*
 *----------------------------------------------------------------------
 *
 * put_grown_archive_back --
 *
 *	Writes the kept bytes back at their offset and cuts the archive to
 *	its old length, so that it is byte for byte what it was: through the
 *	table of file calls, or by the DIRECT route, async-signal-safe calls
 *	only (the crash handler's).  The blocks written lay in the file
 *	before the run, so a full disk does not stop it.
 *
 * Results:
 *	0, or -1 with errno set.
 *
 *----------------------------------------------------------------------
 */
int put_grown_archive_back(CallRoute route)
{
    if (!grown_kept) {
        return 0;
    }
    if (!file_calls::write_fully(grown.fd, grown.tail, grown.tail_length,
                                 static_cast<off_t>(grown.offset), FileSide::OUTPUT, nullptr,
                                 route) ||
        file_calls::ftruncate_by(grown.fd, static_cast<off_t>(grown.old_length),
                                 FileSide::OUTPUT, route) != 0) {
        return -1;
    }
    return 0;
}

void forget_grown_archive()
{
    if (!grown_kept) {
        return;
    }
    grown_kept = 0;
    std::atomic_signal_fence(std::memory_order_seq_cst);
    file_calls::close(grown.fd, FileSide::OUTPUT);
    std::free(grown.tail);
    grown = GrownArchive{};
}

} // namespace archiver
