/*
 * file_calls_test.cpp --
 *
 *	The table of file calls: what a look answers, which failures are
 *	kept and for which side, and the code a run ends with for each.
 */

#include "archiver/base/ziperrors.h"
#include "archiver/syscalls/file_calls.h"
#include "archiver/os/failed_calls.h"

#include <gtest/gtest.h>
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>

namespace archiver {
namespace {

/* The errno the replaced calls fail with. */
int planned_error = 0;

int failing_stat(const char *, struct stat *)
{
    errno = planned_error;
    return -1;
}

struct dirent *failing_readdir(DIR *)
{
    errno = planned_error;
    return nullptr;
}

class FileCallsTest : public ::testing::Test {
protected:
    void SetUp() override { forget_failed_calls(); }
    void TearDown() override
    {
        reset_file_call_table();
        forget_failed_calls();
    }
};

TEST_F(FileCallsTest, OnlyEnoentAndEnotdirMeanNothingIsThere)
{
    file_call_table.stat = failing_stat;
    file_call_table.lstat = failing_stat;
    struct Row {
        int error;
        Look answer;
    };
    const Row rows[] = {
        {ENOENT, Look::ABSENT}, {ENOTDIR, Look::ABSENT}, {EIO, Look::FAILED},
        {EACCES, Look::FAILED}, {ELOOP, Look::FAILED},   {ENAMETOOLONG, Look::FAILED},
        {ENOMEM, Look::FAILED}, {EOVERFLOW, Look::FAILED},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(std::strerror(row.error));
        forget_failed_calls();
        planned_error = row.error;
        struct stat status;
        EXPECT_EQ(file_calls::stat("x", &status, FileSide::INPUT), row.answer);
        EXPECT_EQ(file_calls::lstat("x", &status, FileSide::INPUT), row.answer);
        EXPECT_EQ(errno, row.error);
        const FailedCall *kept = last_failed_call();
        if (row.answer == Look::ABSENT) {
            EXPECT_EQ(kept, nullptr);
        } else {
            ASSERT_NE(kept, nullptr);
            EXPECT_STREQ(kept->call, "lstat");
            EXPECT_EQ(kept->error, row.error);
            EXPECT_EQ(kept->kind, CallKind::LOOK);
            EXPECT_EQ(kept->name, "x");
        }
    }
}

TEST_F(FileCallsTest, AListingThatFailsIsNotItsEnd)
{
    DIR *folder = file_calls::opendir(".", FileSide::INPUT);
    ASSERT_NE(folder, nullptr);
    bool failed = true;
    while (file_calls::next_folder_entry(folder, FileSide::INPUT, &failed) != nullptr) {
    }
    EXPECT_FALSE(failed);
    EXPECT_EQ(last_failed_call(), nullptr);

    file_call_table.readdir = failing_readdir;
    planned_error = EIO;
    EXPECT_EQ(file_calls::next_folder_entry(folder, FileSide::INPUT, &failed), nullptr);
    EXPECT_TRUE(failed);
    ASSERT_NE(last_failed_call(), nullptr);
    EXPECT_STREQ(last_failed_call()->call, "getdents64");
    EXPECT_EQ(last_failed_call()->name, ".");
    EXPECT_TRUE(file_calls::close_folder(folder, FileSide::INPUT));

    forget_failed_calls();
    errno = 0;
    EXPECT_EQ(file_calls::opendir("no such folder", FileSide::INPUT), nullptr);
    EXPECT_EQ(errno, ENOENT);
    EXPECT_EQ(last_failed_call(), nullptr);
}

ssize_t failing_read(int, void *, std::size_t)
{
    errno = planned_error;
    return -1;
}

FILE *failing_fopen(const char *, const char *)
{
    errno = planned_error;
    return nullptr;
}

/* A read that a signal interrupted lost nothing and is asked again: no
 * failure; any other failed read is kept. */
TEST_F(FileCallsTest, AnInterruptedReadIsNoFailure)
{
    file_call_table.read = failing_read;
    char byte;
    planned_error = EINTR;
    EXPECT_EQ(file_calls::read(0, &byte, 1, FileSide::INPUT), -1);
    EXPECT_EQ(errno, EINTR);
    EXPECT_EQ(last_failed_call(), nullptr);
    planned_error = EIO;
    EXPECT_EQ(file_calls::read(0, &byte, 1, FileSide::INPUT), -1);
    ASSERT_NE(last_failed_call(), nullptr);
    EXPECT_EQ(last_failed_call()->error, EIO);
}

/* A part of the archive asked for by its name that is not there is no
 * failure (the user may be asked for it); one that is there and cannot be
 * opened is. */
TEST_F(FileCallsTest, APartThatIsNotThereIsNoFailure)
{
    file_call_table.fopen = failing_fopen;
    for (int error : {ENOENT, ENOTDIR, EACCES, EIO}) {
        SCOPED_TRACE(std::strerror(error));
        forget_failed_calls();
        planned_error = error;
        EXPECT_EQ(file_calls::fopen_if_there("p.z01", "rb", FileSide::ARCHIVE), nullptr);
        EXPECT_EQ(errno, error);
        const bool absent = error == ENOENT || error == ENOTDIR;
        EXPECT_EQ(last_failed_call() == nullptr, absent);
    }
}

int failing_chmod(const char *, mode_t)
{
    errno = planned_error;
    return -1;
}

int failing_fchmod(int, mode_t)
{
    errno = planned_error;
    return -1;
}

/* A change of mode that fails otherwise than by a refusal of a file
 * system without modes (EPERM, EOPNOTSUPP, ENOSYS: not kept) is the
 * output's failure, kept, and ends a run with 14.  Before, no failure of
 * a change of mode was kept. */
TEST_F(FileCallsTest, AChangeOfModeThatFailsIsTheOutputs)
{
    file_call_table.chmod = failing_chmod;
    file_call_table.fchmod = failing_fchmod;
    for (int error : {EIO, EACCES}) {
        SCOPED_TRACE(std::strerror(error));
        planned_error = error;
        for (bool by_name : {true, false}) {
            forget_failed_calls();
            EXPECT_EQ(by_name ? file_calls::set_mode("x", 0640) : file_calls::set_mode_of(3, 0640),
                      -1);
            EXPECT_EQ(errno, error);
            EXPECT_FALSE(file_calls::mode_refused(errno));
            const FailedCall *kept = last_failed_call();
            ASSERT_NE(kept, nullptr);
            EXPECT_STREQ(kept->call, by_name ? "chmod" : "fchmod");
            EXPECT_EQ(kept->error, error);
            EXPECT_EQ(kept->kind, CallKind::PLACE);
            EXPECT_EQ(code_for_failed_call(*kept), ziperr::WRITE);
        }
    }
}

/* The record tells what failed last, and on which file: the path of a
 * call on a name, the name a descriptor was opened under.  It sets
 * nothing that a later call would read as "this side has failed". */
TEST_F(FileCallsTest, TheRecordNamesTheLastFailedCallAndItsFile)
{
    note_failed_call("read", EIO, FileSide::ARCHIVE, CallKind::READ);
    note_failed_call("close", 0, FileSide::INPUT, CallKind::CLOSE, "some.txt");
    ASSERT_NE(last_failed_call(), nullptr);
    EXPECT_STREQ(last_failed_call()->call, "close");
    EXPECT_EQ(last_failed_call()->side, FileSide::INPUT);
    EXPECT_EQ(last_failed_call()->error, EIO);   /* 0: no reason left */
    EXPECT_EQ(last_failed_call()->name, "some.txt");

    int fd = file_calls::open("/dev/null", O_RDONLY, 0, FileSide::INPUT);
    ASSERT_GE(fd, 0);
    EXPECT_STREQ(name_of_descriptor(fd), "/dev/null");
    file_call_table.read = failing_read;
    planned_error = EIO;
    char byte;
    EXPECT_EQ(file_calls::read(fd, &byte, 1, FileSide::INPUT), -1);
    ASSERT_NE(last_failed_call(), nullptr);
    EXPECT_EQ(last_failed_call()->name, "/dev/null");
    reset_file_call_table();
    EXPECT_EQ(file_calls::close(fd, FileSide::INPUT), 0);
    EXPECT_STREQ(name_of_descriptor(fd), "");

    struct stat status;
    EXPECT_EQ(file_calls::stat("no such file", &status, FileSide::INPUT), Look::ABSENT);
    EXPECT_EQ(last_failed_call()->name, "/dev/null");   /* an absence is no failure */
    forget_failed_calls();
    EXPECT_EQ(last_failed_call(), nullptr);
}

/* Reads that a signal interrupted, and writes likewise, are made again;
 * a file that ends first is told from a read that fails. */
int interruptions_left = 0;
ssize_t interrupted_then_read(int fd, void *buffer, std::size_t size)
{
    if (interruptions_left > 0) {
        interruptions_left--;
        errno = EINTR;
        return -1;
    }
    return ::read(fd, buffer, size < 3 ? size : 3);
}

ssize_t interrupted_then_write(int fd, const void *data, std::size_t size)
{
    if (interruptions_left > 0) {
        interruptions_left--;
        errno = EINTR;
        return -1;
    }
    return ::write(fd, data, size < 3 ? size : 3);
}

TEST_F(FileCallsTest, ReadFullyAndWriteFullyAskAgainAfterAnInterrupt)
{
    int pipe_ends[2];
    ASSERT_EQ(pipe(pipe_ends), 0);
    file_call_table.read = interrupted_then_read;
    file_call_table.write = interrupted_then_write;
    interruptions_left = 2;
    std::size_t written = 0;
    ASSERT_TRUE(file_calls::write_fully(pipe_ends[1], "0123456789", 10, -1, FileSide::OUTPUT,
                                        &written));
    EXPECT_EQ(written, 10u);
    ::close(pipe_ends[1]);

    char buffer[16] = {};
    std::size_t got = 0;
    interruptions_left = 3;
    EXPECT_EQ(file_calls::read_fully(pipe_ends[0], buffer, 8, -1, FileSide::INPUT, &got),
              ReadEnd::WHOLE);
    EXPECT_EQ(got, 8u);
    EXPECT_EQ(std::string(buffer, 8), "01234567");
    EXPECT_EQ(file_calls::read_fully(pipe_ends[0], buffer, 8, -1, FileSide::INPUT, &got),
              ReadEnd::SHORT);
    EXPECT_EQ(got, 2u);
    EXPECT_EQ(last_failed_call(), nullptr);

    file_call_table.read = failing_read;
    planned_error = EIO;
    EXPECT_EQ(file_calls::read_fully(pipe_ends[0], buffer, 8, -1, FileSide::INPUT, &got),
              ReadEnd::FAILED);
    EXPECT_EQ(errno, EIO);
    ASSERT_NE(last_failed_call(), nullptr);
    EXPECT_EQ(last_failed_call()->error, EIO);
    ::close(pipe_ends[0]);
}

TEST_F(FileCallsTest, TheCodeTellsTheSideThatFailed)
{
    struct Row {
        const char *call;
        FileSide side;
        CallKind kind;
        int code;
    };
    const Row rows[] = {
        {"stat", FileSide::INPUT, CallKind::LOOK, ziperr::OPEN},
        {"getdents64", FileSide::INPUT, CallKind::LOOK, ziperr::OPEN},
        {"open", FileSide::INPUT, CallKind::OPEN, ziperr::OPEN},
        {"read", FileSide::INPUT, CallKind::READ, ziperr::READ},
        {"lseek", FileSide::INPUT, CallKind::SEEK, ziperr::READ},
        {"lstat", FileSide::ARCHIVE, CallKind::LOOK, ziperr::OPEN},
        {"open", FileSide::ARCHIVE, CallKind::OPEN, ziperr::OPEN},
        {"fstat", FileSide::ARCHIVE, CallKind::LOOK, ziperr::READ},
        {"read", FileSide::ARCHIVE, CallKind::READ, ziperr::READ},
        {"lseek", FileSide::ARCHIVE, CallKind::SEEK, ziperr::READ},
        {"lseek", FileSide::OUTPUT, CallKind::SEEK, ziperr::WRITE},
        {"copy_file_range", FileSide::OUTPUT, CallKind::WRITE, ziperr::WRITE},
        {"renameat2", FileSide::OUTPUT, CallKind::PLACE, ziperr::WRITE},
        {"read", FileSide::OUTPUT, CallKind::READ, ziperr::WRITE},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.call);
        FailedCall call;
        call.call = row.call;
        call.error = EIO;
        call.side = row.side;
        call.kind = row.kind;
        EXPECT_EQ(code_for_failed_call(call), row.code);
    }
}

} // namespace
} // namespace archiver
