/*
 * interrupted_reads_test.cpp --
 *
 *	Reads of the archive that a signal interrupts (EINTR): the read is
 *	made again, no byte is lost, no failure is kept and the run goes on;
 *	a read that fails otherwise ends the run with 11 and the part's name.
 *	The readers one by one, and whole runs whose every read of the
 *	archive is interrupted in turn.
 */

#include "archiver/base/run_state.h"
#include "archiver/base/ziperrors.h"
#include "archiver/io/archive_reads.h"
#include "archiver/syscalls/file_calls.h"
#include "tests/archiver/call_faults.h"
#include "tests/archiver/run_helper.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <stdio.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <ctime>
#include <memory>
#include <string>
#include <vector>

using namespace archiver;
using archtest::read_file;
using archtest::run_archiver;
using archtest::TempDir;

namespace {

/* The bytes every reader reads: more than one chunk of the source, so
 * that a read is interrupted between two it has taken. */
std::string archive_bytes()
{
    std::string bytes;
    for (int i = 0; i < 40; i++) {
        bytes += static_cast<char>('A' + i % 26);
        bytes += static_cast<char>(i);
    }
    return bytes;
}

/* A source that gives at most three bytes a read, and whose fail_at-th
 * read fails with error. */
constexpr std::size_t CHUNK = 3;
int reads = 0;
int fail_at = 0;
int planned_error = 0;

bool this_read_fails()
{
    if (++reads == fail_at) {
        errno = planned_error;
        return true;
    }
    return false;
}

struct Source {
    std::string bytes;
    std::size_t at = 0;
};

ssize_t read_source(void *cookie, char *buffer, std::size_t size)
{
    Source &source = *static_cast<Source *>(cookie);
    if (this_read_fails()) {
        return -1;
    }
    std::size_t n = std::min({size, CHUNK, source.bytes.size() - source.at});
    std::memcpy(buffer, source.bytes.data() + source.at, n);
    source.at += n;
    return static_cast<ssize_t>(n);
}

ssize_t pread_in_chunks(int fd, void *buffer, std::size_t size, off_t offset)
{
    if (this_read_fails()) {
        return -1;
    }
    return ::pread(fd, buffer, std::min(size, CHUNK), offset);
}

struct StreamCloser {
    void operator()(FILE *stream) const { std::fclose(stream); }
};

/* The readers of the archive. */
enum class Reader { READ, READ_EXACTLY, GETC, READ_AT };

const char *reader_name(Reader reader)
{
    switch (reader) {
    case Reader::READ: return "archive_read";
    case Reader::READ_EXACTLY: return "archive_read_exactly";
    case Reader::GETC: return "archive_getc";
    case Reader::READ_AT: return "archive_read_at";
    }
    return "";
}

/*
 * Each reader of the archive, its source's n-th read interrupted (EINTR)
 * for every n, some bytes already taken: every byte arrives once and in
 * order, and nothing is kept as a failed call.  The same read failing
 * with EIO ends the run with 11 and the part's name.
 */
TEST(InterruptedReads, ReadersOfTheArchiveLoseNoByteToAnInterrupt)
{
    const std::string bytes = archive_bytes();
    const int most_reads = static_cast<int>(bytes.size() / CHUNK) + 2;
    TempDir dir;
    const std::string part = dir.write("arch.zip", bytes);
    for (Reader reader : {Reader::READ, Reader::READ_EXACTLY, Reader::GETC, Reader::READ_AT}) {
        for (int error : {EINTR, EIO}) {
            for (int n = 1; n <= most_reads; n++) {
                SCOPED_TRACE(std::string(reader_name(reader)) + ", read " + std::to_string(n) +
                             (error == EINTR ? " interrupted" : " failing"));
                reads = 0;
                fail_at = n;
                planned_error = error;
                std::string got;
                bool recorded = true;
                auto result = run_archiver({"zip"}, [&] {
                    archive_io.zipfile = part;
                    std::string buffer(bytes.size(), '\0');
                    if (reader == Reader::READ_AT) {
                        int fd = ::open(part.c_str(), O_RDONLY | O_CLOEXEC);
                        EXPECT_GE(fd, 0);
                        struct FdCloser {
                            int fd;
                            ~FdCloser() { ::close(fd); }
                        } closer{fd};
                        file_call_table.pread = pread_in_chunks;
                        EXPECT_TRUE(archive_read_at(fd, buffer.data(), buffer.size(), 0));
                        got = buffer;
                    } else {
                        Source source{bytes};
                        cookie_io_functions_t calls{};
                        calls.read = read_source;
                        std::unique_ptr<FILE, StreamCloser> in(fopencookie(&source, "r", calls));
                        EXPECT_TRUE(in);
                        if (reader == Reader::READ) {
                            buffer.resize(archive_read(in.get(), buffer.data(), buffer.size()));
                            got = buffer;
                        } else if (reader == Reader::READ_EXACTLY) {
                            EXPECT_TRUE(archive_read_exactly(in.get(), buffer.data(),
                                                             buffer.size()));
                            got = buffer;
                        } else {
                            for (int c; (c = archive_getc(in.get())) != EOF;) {
                                got += static_cast<char>(c);
                            }
                        }
                    }
                    recorded = last_failed_call() != nullptr;
                    return 0;
                });
                reset_file_call_table();
                if (reads < n) {
                    break;   /* the reader needed fewer reads */
                }
                if (error == EINTR) {
                    EXPECT_EQ(result.status, 0) << result.text;
                    EXPECT_TRUE(got == bytes);
                    EXPECT_FALSE(recorded);
                } else {
                    EXPECT_EQ(result.status, ziperr::READ);
                    EXPECT_EQ(result.text, "zip I/O error: Input/output error\n"
                                           "zip error: Input file read failure (" +
                                               part + ")\n");
                }
            }
        }
    }
}

/*
 * Whole runs that read the archive (an update, a copy to --out, a
 * repair), each read of the archive in turn interrupted once, whatever
 * the call (read or pread, fread, getc): every run ends with 0 and
 * writes the archive the run without an interrupt writes, byte for
 * byte.  Before, a stream read that a signal interrupted was taken for
 * the end of the archive.
 */
TEST(InterruptedReads, RunsReadingAnInterruptedArchiveMakeTheSameArchive)
{
    TempDir dir;
    const std::string archive = dir.file("a.zip");
    dir.write("one.txt", std::string(3000, 'x') + "the first file\n");
    dir.write("two.txt", "the second file\n");
    dir.write("more.txt", "one more file\n");
    /* Times that the runs' reads leave as they are: an access time that
     * the first read moves on (it is no later than the modification
     * time) would give the runs' time fields other values. */
    const time_t later = std::time(nullptr) + 3600;
    for (const char *name : {"one.txt", "two.txt", "more.txt"}) {
        const struct timespec times[2] = {{later, 0}, {1700000000, 0}};
        ASSERT_EQ(utimensat(AT_FDCWD, dir.file(name).c_str(), times, 0), 0);
    }
    ASSERT_EQ(
        run_archiver({"zip", "-q", "-j", archive, dir.file("one.txt"), dir.file("two.txt")})
            .status,
        0);
    const std::string old_bytes = read_file(archive);
    const std::string result_name = dir.file("r.zip");
    struct Command {
        const char *what;
        std::vector<std::string> words;
        std::string made;   /* the file the run makes */
    } commands[] = {
        {"an update", {"zip", "-q", "-j", archive, dir.file("more.txt")}, archive},
        {"a copy to --out", {"zip", "-q", archive, "--out", result_name}, result_name},
        {"a repair", {"zip", "-q", "-FF", archive, "--out", result_name}, result_name},
    };
    struct Kind {
        const char *what;
        archtest::Call call;
    } kinds[] = {
        {"read", archtest::Call::READ},
        {"fread", archtest::Call::FREAD},
        {"getc", archtest::Call::GETC},
    };
    for (const Command &command : commands) {
        dir.write("a.zip", old_bytes);
        ::unlink(result_name.c_str());
        auto reference = run_archiver(command.words);
        ASSERT_EQ(reference.status, 0) << command.what << "\n" << reference.text;
        const std::string made = read_file(command.made);
        for (const Kind &kind : kinds) {
            /* Every read up to the 32nd, then every 11th: getc is
             * called for hundreds of bytes. */
            for (int n = 1; n < 5000; n += n < 32 ? 1 : 11) {
                SCOPED_TRACE(std::string(command.what) + ", " + kind.what + " " +
                             std::to_string(n) + " of the archive interrupted");
                dir.write("a.zip", old_bytes);
                ::unlink(result_name.c_str());
                archtest::CallFaults faults({{kind.call, "a.zip", EINTR, n}});
                auto result = run_archiver(command.words);
                if (faults.failed() == 0) {
                    break;
                }
                EXPECT_EQ(result.status, 0) << result.text;
                EXPECT_TRUE(read_file(command.made) == made);
                if (HasFailure()) {
                    break;
                }
            }
        }
    }
}

} // namespace
