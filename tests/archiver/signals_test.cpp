/*
 * signals_test.cpp --
 *
 *	Signals during a run and outside it: the interrupting signals end
 *	the run with code 9, a crash takes its course after putting the
 *	output right, and outside a run the host's dispositions hold.  Real
 *	runs are stopped where the compressor rewrites a local header, in
 *	each of the three ways a run writes: growing the archive in place,
 *	into a temporary archive, into the parts of a split archive.
 */

#include "archiver/base/messages.h"
#include "archiver/driver/run_frame.h"
#include "archiver/base/run_state.h"
#include "archiver/base/signals.h"
#include "archiver/compress/compress.h"
#include "archiver/syscalls/file_calls.h"
#include "archiver/os/unix_files.h"
#include "tests/archiver/run_helper.h"

#include <gtest/gtest.h>

#include <dirent.h>
#include <pthread.h>
#include <signal.h>
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <thread>
#include <vector>

using namespace archiver;
using archtest::file_exists;
using archtest::names_in;
using archtest::OtherFileSystemDir;
using archtest::read_file;
using archtest::run_archiver;
using archtest::TempDir;

namespace {

using Handler = void (*)(int);

Handler current_handler(int signal_number)
{
    struct sigaction current {};
    sigaction(signal_number, nullptr, &current);
    return current.sa_handler;
}

constexpr int HANDLED[] = {SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGABRT,
                          SIGBUS, SIGILL, SIGSEGV, SIGFPE};
constexpr int INTERRUPTING[] = {SIGINT, SIGTERM, SIGHUP, SIGQUIT};
constexpr int CRASHES[] = {SIGSEGV, SIGBUS, SIGILL, SIGABRT, SIGFPE};

std::string signal_name(int signal_number)
{
    switch (signal_number) {
    case SIGINT: return "SIGINT";
    case SIGTERM: return "SIGTERM";
    case SIGHUP: return "SIGHUP";
    case SIGQUIT: return "SIGQUIT";
    case SIGSEGV: return "SIGSEGV";
    case SIGBUS: return "SIGBUS";
    case SIGILL: return "SIGILL";
    case SIGABRT: return "SIGABRT";
    case SIGFPE: return "SIGFPE";
    default: return std::to_string(signal_number);
    }
}

class InterruptTest : public ::testing::TestWithParam<int> {};

TEST_P(InterruptTest, EndsTheRunWithCode9AndTheProcessGoesOn)
{
    const int signal_number = GetParam();
    TempDir dir;
    std::string temp = dir.write("ziTEMP01", "partial");
    bool went_on = false;
    auto result = run_archiver({"zip", "a.zip", "f"}, [&] {
        archive_io.zipfile = dir.file("a.zip");
        archive_io.tempzip = temp;
        note_temporary_archive(temp.c_str());
        print_info_text("  adding: f", 0);
        raise(signal_number);
        went_on = true;                     /* the handler only records it */
        print_info_text(" (stored 0%)", 1);
        return complete_run(0);
    });
    EXPECT_TRUE(went_on);
    EXPECT_EQ(result.status, ziperr::ABORT);
    EXPECT_EQ(result.text, "  adding: f\n\n\nzip error: Interrupted (aborting)\n");
    EXPECT_FALSE(file_exists(temp));
    EXPECT_EQ(current_handler(signal_number), SIG_DFL);

    auto next = run_archiver({"zip"}, [] {
        print_info_line("next run", "");
        return complete_run(0);
    });
    EXPECT_EQ(next.status, 0);
    EXPECT_EQ(next.text, "next run\n");
}

INSTANTIATE_TEST_SUITE_P(Signals, InterruptTest, ::testing::ValuesIn(INTERRUPTING),
                         [](const ::testing::TestParamInfo<int> &info) {
                             return signal_name(info.param);
                         });

TEST(Signals, InterruptDuringACopyIsActedOnBetweenBlocks)
{
    TempDir dir;
    std::string source_path = dir.write("big", std::string(100000, 'b'));
    auto result = run_archiver({"zip"}, [&] {
        archive_io.in_file.reset(std::fopen(source_path.c_str(), "rb"));
        archive_io.y.reset(std::tmpfile());
        raise(SIGINT);
        int rc = fcopy(archive_io.in_file.get(), archive_io.y.get(), FCOPY_TO_END);
        ADD_FAILURE() << "the copy went on and returned " << rc;
        return complete_run(0);
    });
    EXPECT_EQ(result.status, ziperr::ABORT);
    EXPECT_EQ(result.text, "\n\nzip error: Interrupted (aborting)\n");
}

TEST(Signals, HandlersBelongToTheRunOnly)
{
    /* What the host had (a sanitizer has handlers of its own for some). */
    std::vector<Handler> host;
    for (int s : HANDLED) {
        host.push_back(current_handler(s));
    }
    std::vector<Handler> during;
    run_archiver({"zip"}, [&] {
        for (int s : HANDLED) {
            during.push_back(current_handler(s));
        }
        return complete_run(0);
    });
    for (std::size_t i = 0; i < std::size(HANDLED); i++) {
        /* An interrupting signal the host ignores stays ignored. */
        const bool left_ignored =
            host[i] == SIG_IGN && std::find(std::begin(INTERRUPTING), std::end(INTERRUPTING),
                                            HANDLED[i]) != std::end(INTERRUPTING);
        EXPECT_EQ(during[i], left_ignored ? SIG_IGN : abort_on_signal) << HANDLED[i];
        EXPECT_EQ(current_handler(HANDLED[i]), host[i]) << HANDLED[i];
    }
}

using SignalsDeathTest = ::testing::Test;

/* A thread that does not block the run's signals (one a script started)
 * may take a signal sent to the process: the handler passes it on to the
 * run's thread, whose blocking read it interrupts, as it would have done
 * had the signal landed there; so the clean-up never runs beside the
 * run's own steps.  In a child: the signal's disposition is the test's. */
TEST(SignalsDeathTest, SignalTakenByAnotherThreadIsHandledOnTheRunsThread)
{
    EXPECT_EXIT(
        {
            int fds[2];
            if (pipe(fds) != 0) {
                _exit(90);
            }
            int outcome = 91;
            run_archiver({"zip"}, [&] {
                std::thread other([] {
                    usleep(100000);
                    raise(SIGTERM);     /* to this thread alone */
                });
                alarm(5);
                char c;
                ssize_t got = read(fds[0], &c, 1);
                outcome = got < 0 && errno == EINTR ? 0 : 92;
                alarm(0);
                other.join();
                return complete_run(0);
            });
            _exit(outcome);
        },
        ::testing::ExitedWithCode(0), "");
}

TEST(SignalsDeathTest, OutsideARunSigintHasItsDefaultAction)
{
    EXPECT_EXIT(
        {
            run_archiver({"zip"});
            raise(SIGINT);
            _exit(0);
        },
        ::testing::KilledBySignal(SIGINT), "");
}

/* An interrupt belongs to the run it arrived in: one that the run never
 * acted on is dropped, never raised into the host, whose disposition here
 * is the default action and would end the process. */
TEST(SignalsDeathTest, InterruptAfterTheRunsLastCheckIsDropped)
{
    for (int s : INTERRUPTING) {
        SCOPED_TRACE(signal_name(s));
        EXPECT_EXIT(
            {
                signal(s, SIG_DFL);
                auto result = run_archiver({"zip"}, [s] {
                    int status = complete_run(0);
                    raise(s);
                    return status;
                });
                _exit(result.status == 0 ? 0 : 1);
            },
            ::testing::ExitedWithCode(0), "");
    }
}

void swallow_signal(int) {}

/* SIGINT is sent every 50 ms until the run has ended, so that one reaches
 * the run however long its start takes; before and after the run the
 * child's own handler swallows them, as a host's would. */
TEST(SignalsDeathTest, InterruptWhileWaitingForNamesEndsTheRunAndSparesTheHost)
{
    EXPECT_EXIT(
        {
            /* Standard input is a pipe that nobody writes to. */
            int fds[2];
            if (pipe(fds) != 0 || dup2(fds[0], STDIN_FILENO) < 0) {
                _exit(90);
            }
            struct sigaction quiet {};
            quiet.sa_handler = swallow_signal;
            sigemptyset(&quiet.sa_mask);
            sigaction(SIGINT, &quiet, nullptr);
            std::atomic<bool> done{false};
            pthread_t reader = pthread_self();
            std::thread interrupter([reader, &done] {
                while (!done) {
                    pthread_kill(reader, SIGINT);
                    std::this_thread::sleep_for(std::chrono::milliseconds(50));
                }
            });
            auto result = run_archiver({"zip", "a.zip", "-@", "-sc"});
            done = true;
            interrupter.join();
            bool ok = result.status == ziperr::ABORT &&
                      result.text == "\n\nzip error: Interrupted (aborting)\n";
            if (!ok) {
                std::fprintf(stderr, "status %d text %s", result.status, result.text.c_str());
            }
            _exit(ok ? 0 : 1);
        },
        ::testing::ExitedWithCode(0), "");
}

TEST(SignalsDeathTest, CrashRemovesTheTemporaryArchiveAndTakesItsDefaultAction)
{
    TempDir dir;
    std::string temp = dir.write("ziCRASH1", "partial");
    std::string archive = dir.write("a.zip", "old archive");
    for (int s : CRASHES) {
        SCOPED_TRACE(signal_name(s));
        dir.write("ziCRASH1", "partial");
        EXPECT_EXIT(
            {
                run_archiver({"zip", "a.zip"}, [&] {
                    archive_io.zipfile = archive;
                    archive_io.tempzip = temp;
                    note_temporary_archive(temp.c_str());
                    raise(s);
                    return 0;
                });
                _exit(0);
            },
            ::testing::KilledBySignal(s), "");
        EXPECT_FALSE(file_exists(temp));
        EXPECT_TRUE(file_exists(archive));
    }
}

/*
 * Real runs stopped by a signal.  Each starts from an archive of one
 * stored entry, made by the archiver, and adds a file of three parts'
 * size, or writes it into a new split archive s.zip beside it; the
 * signal comes where the compressor rewrites the new entry's local
 * header, when its data has been written (and, for a split archive, two
 * parts have been closed).
 */
struct RunKind {
    const char *name;
    std::vector<std::string> options;
    const char *archive;
};

const RunKind RUN_KINDS[] = {
    {"Grow", {"-g"}, "a.zip"},
    {"Update", {}, "a.zip"},
    {"Split", {"-s", "64k"}, "s.zip"},
};

/* The signal the seek of a header rewrite raises: what is written so far
 * is on the disk first.  Put into the table's seek, it raises at a seek
 * of the output back to the local header being written, and lets every
 * other seek through. */
int rewrite_signal = 0;

int seek_and_raise(FILE *stream, off_t offset, int whence)
{
    const bool output = stream == archive_io.y.get() ||
                        stream == split_out.current_local_file.get();
    if (output && whence == SEEK_SET &&
        offset == static_cast<off_t>(split_out.current_local_offset) &&
        offset < ftello(stream)) {
        std::fflush(stream);
        raise(rewrite_signal);
    }
    return fseeko(stream, offset, whence);
}

/* Has every header of a run rewritten through seek_and_raise, or puts the
 * system's seek back. */
void raise_at_header_rewrites(bool on)
{
    compress_seams.rewrite_every_header = on;
    file_call_table.fseeko = on ? seek_and_raise : ::fseeko;
}


/* A folder with the archive a.zip (holding small.txt) and big.bin. */
struct StoppedRun {
    TempDir dir;
    std::string archive = dir.file("a.zip");
    std::vector<std::string> names_before;
    std::string bytes_before;

    StoppedRun()
    {
        dir.write("small.txt", "a small file\n");
        std::string big(200000, '\0');
        uint32_t x = 12345;
        for (char &c : big) {
            x = x * 1103515245u + 12345u;
            c = static_cast<char>(x >> 24);
        }
        dir.write("big.bin", big);
        auto made = run_archiver({"zip", "-0", "-j", archive, dir.file("small.txt")});
        EXPECT_EQ(made.status, 0) << made.text;
        names_before = names_in(dir.path());
        bytes_before = read_file(archive);
    }

    std::vector<std::string> words(const RunKind &kind) const
    {
        std::vector<std::string> w{"zip", "-0", "-j"};
        w.insert(w.end(), kind.options.begin(), kind.options.end());
        w.push_back(dir.file(kind.archive));
        w.push_back(dir.file("big.bin"));
        return w;
    }

    /* The old archive byte for byte, and nothing of the run left. */
    void expect_untouched() const
    {
        EXPECT_EQ(read_file(archive) == bytes_before, true);
        EXPECT_EQ(names_in(dir.path()), names_before);
    }
};

/* Without a signal each kind writes the file it should: the signals
 * below stop real work. */
TEST(StoppedRuns, KindsWriteWithoutASignal)
{
    const std::vector<std::vector<std::string>> parts = {
        {"a.zip", "big.bin", "small.txt"},
        {"a.zip", "big.bin", "small.txt"},
        {"a.zip", "big.bin", "s.z01", "s.z02", "s.z03", "s.zip", "small.txt"},
    };
    for (std::size_t i = 0; i < std::size(RUN_KINDS); i++) {
        SCOPED_TRACE(RUN_KINDS[i].name);
        StoppedRun run;
        auto result = run_archiver(run.words(RUN_KINDS[i]));
        EXPECT_EQ(result.status, 0) << result.text;
        EXPECT_EQ(names_in(run.dir.path()), parts[i]);
    }
}

/* An interrupting signal ends each kind of run with code 9: a grown
 * archive is put back byte for byte, a temporary archive and every part
 * of a split archive are removed. */
TEST(StoppedRuns, InterruptLeavesTheOldArchive)
{
    for (const RunKind &kind : RUN_KINDS) {
        for (int s : INTERRUPTING) {
            SCOPED_TRACE(std::string(kind.name) + " " + signal_name(s));
            StoppedRun run;
            rewrite_signal = s;
            raise_at_header_rewrites(true);
            auto result = run_archiver(run.words(kind));
            raise_at_header_rewrites(false);
            EXPECT_EQ(result.status, ziperr::ABORT) << result.text;
            EXPECT_NE(result.text.find("zip error: Interrupted (aborting)"), std::string::npos);
            run.expect_untouched();
        }
    }
}

/* An interrupting signal that the process ignored when the run began
 * (SIGHUP under nohup, SIGINT or SIGQUIT in a background job) is not
 * meant for the run: the run writes its archive and the signal stays
 * ignored.  One that is not ignored ends the run with code 9 as ever. */
TEST(SignalsDeathTest, SignalIgnoredWhenTheRunBeginsStaysIgnored)
{
    const RunKind &update = RUN_KINDS[1];
    for (int s : INTERRUPTING) {
        for (bool ignored : {true, false}) {
            SCOPED_TRACE(signal_name(s) + (ignored ? " ignored" : " caught"));
            StoppedRun run;
            EXPECT_EXIT(
                {
                    struct sigaction host {};
                    host.sa_handler = ignored ? SIG_IGN : swallow_signal;
                    sigemptyset(&host.sa_mask);
                    sigaction(s, &host, nullptr);
                    rewrite_signal = s;
                    raise_at_header_rewrites(true);
                    auto result = run_archiver(run.words(update));
                    const int expected = ignored ? 0 : ziperr::ABORT;
                    const bool kept = current_handler(s) == host.sa_handler;
                    if (result.status != expected || !kept) {
                        std::fprintf(stderr, "status %d, disposition kept %d: %s",
                                     result.status, kept, result.text.c_str());
                        _exit(1);
                    }
                    _exit(0);
                },
                ::testing::ExitedWithCode(0), "");
            if (ignored) {
                EXPECT_NE(read_file(run.archive), run.bytes_before);
                EXPECT_EQ(names_in(run.dir.path()), run.names_before);
            } else {
                run.expect_untouched();
            }
        }
    }
}

/* The seam that creates the run's temporary files: the n-th file created
 * is followed at once by a crash signal, before the call has returned. */
int files_made = 0;
int crash_after_file = 0;

int make_file_and_crash(char *path)
{
    int fd = mkstemp(path);
    if (++files_made == crash_after_file) {
        raise(SIGSEGV);
    }
    return fd;
}

/* A crash signal that arrives while a temporary file is being created
 * finds it known: the temporary archive, a part of a split archive, the
 * archive of a repair, and the copy beside the archive of a temporary
 * archive made on another file system (-b) are all removed. */
TEST(SignalsDeathTest, CrashWhileATemporaryFileIsCreatedRemovesIt)
{
    StoppedRun probe;
    OtherFileSystemDir elsewhere(probe.dir.path());
    struct Case {
        const char *what;
        RunKind kind;
        int nth;
    } cases[] = {
        {"the temporary archive", RUN_KINDS[1], 1},
        {"the first split part", RUN_KINDS[2], 1},
        {"a later split part", RUN_KINDS[2], 3},
        {"the repaired archive", {"Repair", {"-FF", "--out", "r.zip"}, "a.zip"}, 1},
        {"a temporary archive elsewhere", {"Elsewhere", {"-b", elsewhere.path()}, "a.zip"}, 1},
        {"the copy beside the archive", {"Elsewhere", {"-b", elsewhere.path()}, "a.zip"}, 2},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        if (std::string(c.kind.name) == "Elsewhere" && elsewhere.path().empty()) {
            continue;   /* /dev/shm is missing or on the same file system */
        }
        StoppedRun run;
        std::vector<std::string> words = run.words(c.kind);
        if (std::string(c.kind.name) == "Repair") {
            words = {"zip", "-FF", run.archive, "--out", run.dir.file("r.zip")};
        }
        EXPECT_EXIT(
            {
                crash_after_file = c.nth;
                file_call_table.mkstemp = make_file_and_crash;
                run_archiver(words);
                _exit(0);
            },
            ::testing::KilledBySignal(SIGSEGV), "");
        run.expect_untouched();
        if (!elsewhere.path().empty()) {
            EXPECT_EQ(names_in(elsewhere.path()), std::vector<std::string>{});
        }
    }
}

/* A crash signal takes its course, after putting a grown archive back
 * byte for byte and removing the temporary archive and every part of a
 * split archive. */
TEST(SignalsDeathTest, CrashDuringARunLeavesTheOldArchive)
{
    for (const RunKind &kind : RUN_KINDS) {
        for (int s : CRASHES) {
            SCOPED_TRACE(std::string(kind.name) + " " + signal_name(s));
            StoppedRun run;
            EXPECT_EXIT(
                {
                    rewrite_signal = s;
                    raise_at_header_rewrites(true);
                    run_archiver(run.words(kind));
                    _exit(0);
                },
                ::testing::KilledBySignal(s), "");
            run.expect_untouched();
        }
    }
}

} // namespace
