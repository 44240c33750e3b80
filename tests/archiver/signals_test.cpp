/*
 * signals_test.cpp --
 *
 *	Signals during a run and outside it.
 */

#include "archiver/base/messages.h"
#include "archiver/driver/run_frame.h"
#include "archiver/base/run_state.h"
#include "archiver/base/signals.h"
#include "archiver/os/unix_files.h"
#include "tests/archiver/run_helper.h"

#include <gtest/gtest.h>

#include <pthread.h>
#include <signal.h>
#include <stdlib.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <thread>
#include <vector>

using namespace archiver;
using archtest::file_exists;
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

constexpr int HANDLED[] = {SIGINT, SIGTERM, SIGABRT, SIGBUS, SIGILL, SIGSEGV};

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

INSTANTIATE_TEST_SUITE_P(Signals, InterruptTest, ::testing::Values(SIGINT, SIGTERM),
                         [](const ::testing::TestParamInfo<int> &info) {
                             return std::string(info.param == SIGINT ? "SIGINT" : "SIGTERM");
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
        EXPECT_EQ(during[i], abort_on_signal) << HANDLED[i];
        EXPECT_EQ(current_handler(HANDLED[i]), host[i]) << HANDLED[i];
    }
}

using SignalsDeathTest = ::testing::Test;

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
 * acted on is dropped, never raised into the host, whose SIGINT here has
 * its default action and would end the process. */
TEST(SignalsDeathTest, InterruptAfterTheRunsLastCheckIsDropped)
{
    EXPECT_EXIT(
        {
            auto result = run_archiver({"zip"}, [] {
                int status = complete_run(0);
                raise(SIGINT);
                return status;
            });
            _exit(result.status == 0 ? 0 : 1);
        },
        ::testing::ExitedWithCode(0), "");
}

TEST(SignalsDeathTest, InterruptWhileWaitingForNamesEndsTheRunAndSparesTheHost)
{
    EXPECT_EXIT(
        {
            /* Standard input is a pipe that nobody writes to yet. */
            int fds[2];
            if (pipe(fds) != 0 || dup2(fds[0], STDIN_FILENO) < 0) {
                _exit(90);
            }
            pthread_t reader = pthread_self();
            std::thread interrupter([reader, writer = fds[1]] {
                std::this_thread::sleep_for(std::chrono::milliseconds(200));
                pthread_kill(reader, SIGINT);
                /* Should the read not have been waiting yet, end it. */
                std::this_thread::sleep_for(std::chrono::seconds(5));
                close(writer);
            });
            interrupter.detach();
            auto result = run_archiver({"zip", "a.zip", "-@", "-sc"});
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
    for (int s : {SIGSEGV, SIGBUS, SIGILL, SIGABRT}) {
        SCOPED_TRACE(s);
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

} // namespace
