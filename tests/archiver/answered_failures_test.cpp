/*
 * answered_failures_test.cpp --
 *
 *	What a failed call decides.  The record of failed calls says what
 *	failed and decides nothing: a removal, a change of mode or a time
 *	that fails is answered where it fails, and no later write of the
 *	output ends the run on it; only the output stream's own failure
 *	stays set.  And a look at --out's name that fails, wherever the run
 *	makes it, ends the run as the output it cannot make (15).
 */

#include "archiver/base/run_state.h"
#include "archiver/base/ziperrors.h"
#include "archiver/io/output_calls.h"
#include "archiver/syscalls/file_calls.h"
#include "tests/archiver/output_writer.h"
#include "tests/archiver/run_helper.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <utime.h>

#include <algorithm>
#include <cerrno>
#include <string>
#include <vector>

using namespace archiver;
using archtest::archive_entry_names;
using archtest::names_in;
using archtest::read_file;
using archtest::run_archiver;
using archtest::TempDir;

namespace {

/* The errno the replaced calls fail with. */
int planned_error = 0;

int failing_unlink(const char *)
{
    errno = planned_error;
    return -1;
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

int failing_utime(const char *, const struct utimbuf *)
{
    errno = planned_error;
    return -1;
}

/*
 * A call on a file of the output side that fails and that its caller
 * answers with a warning (a removal, a change of mode or time refused or
 * failed) is kept in the record, with its file, and nothing more: the
 * output has not failed, the next write of the archive goes on and the
 * run ends with 0.  Only a failure of the output stream itself ends the
 * next write, with 14.  Before, the first failed call of the output side
 * was the output's failure: a removal that failed ended the next write
 * with 14.
 */
TEST(AnsweredFailures, AFailedCallEndsNoLaterWriteOfTheOutput)
{
    enum Fails { UNLINK, FCHMOD, CHMOD, UTIME, OUTPUT_STREAM };
    struct Case {
        const char *what;
        Fails fails;
        int error;
        const char *call;   /* the call kept in the record, or none */
        int status;
    } cases[] = {
        {"a removal that fails", UNLINK, EIO, "unlink", 0},
        {"a removal refused", UNLINK, EACCES, "unlink", 0},
        {"a change of mode refused by the file system", FCHMOD, EPERM, nullptr, 0},
        {"a change of mode that fails", CHMOD, EIO, "chmod", 0},
        {"a time refused", UTIME, EPERM, "utime", 0},
        {"the output stream's own failure", OUTPUT_STREAM, EIO, "write", ziperr::WRITE},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        TempDir dir;
        const std::string path = dir.file("arch.zip");
        const std::string other = dir.write("old.zip", "an old file");
        std::string kept_call;
        std::string kept_name;
        bool failed_after = true;
        auto result = run_archiver({"zip"}, [&] {
            archtest::start_output(path);
            archtest::write_stored_entry("first", "the first entry");
            planned_error = c.error;
            int rc = 0;
            switch (c.fails) {
            case UNLINK:
                file_call_table.unlink = failing_unlink;
                rc = file_calls::unlink(other.c_str(), FileSide::OUTPUT);
                break;
            case FCHMOD: {
                file_call_table.fchmod = failing_fchmod;
                rc = file_calls::set_mode_of(fileno(archive_io.y.get()), 0640);
                EXPECT_TRUE(file_calls::mode_refused(errno));
                break;
            }
            case CHMOD:
                file_call_table.chmod = failing_chmod;
                rc = file_calls::set_mode(other.c_str(), 0640);
                break;
            case UTIME: {
                file_call_table.utime = failing_utime;
                struct utimbuf times {};
                rc = file_calls::utime(other.c_str(), &times, FileSide::OUTPUT);
                break;
            }
            case OUTPUT_STREAM:
                note_output_failure(EIO);
                rc = -1;
                break;
            }
            reset_file_call_table();
            EXPECT_EQ(rc, -1);
            if (const FailedCall *kept = last_failed_call()) {
                kept_call = kept->call;
                kept_name = kept->name;
            }
            failed_after = output_failed();
            archtest::write_stored_entry("second", "the second entry");
            archtest::write_directory();
            archtest::finish_output();
            return 0;
        });
        EXPECT_EQ(result.status, c.status) << result.text;
        EXPECT_EQ(kept_call, c.call != nullptr ? c.call : "");
        if (c.fails != OUTPUT_STREAM && c.fails != FCHMOD) {
            EXPECT_EQ(kept_name, other);
        }
        EXPECT_EQ(failed_after, c.fails == OUTPUT_STREAM);
        if (c.status == 0) {
            EXPECT_EQ(result.text, "");
            EXPECT_EQ(archive_entry_names(path), (std::vector<std::string>{"first", "second"}));
        } else {
            EXPECT_NE(result.text.find("zip error: Output file write failure"), std::string::npos)
                << result.text;
        }
        EXPECT_EQ(read_file(other), "an old file");
    }
}

/* The looks at one name that fail: its n-th look of the kind chosen, by
 * stat, by lstat, or by an open for reading; every look at it counted. */
enum class LookKind { STAT, LSTAT, OPEN };
std::string looked_at;
LookKind failing_kind = LookKind::STAT;
int fail_at = 0;
int looks = 0;
int failures = 0;

bool look_fails(LookKind kind, const char *path)
{
    if (kind != failing_kind || looked_at != path || ++looks != fail_at) {
        return false;
    }
    failures++;
    errno = EIO;
    return true;
}

int stat_failing_at(const char *path, struct stat *status)
{
    return look_fails(LookKind::STAT, path) ? -1 : ::stat(path, status);
}

int lstat_failing_at(const char *path, struct stat *status)
{
    return look_fails(LookKind::LSTAT, path) ? -1 : ::lstat(path, status);
}

int open_failing_at(const char *path, int flags, mode_t mode)
{
    if ((flags & O_ACCMODE) == O_RDONLY && look_fails(LookKind::OPEN, path)) {
        return -1;
    }
    return ::open(path, flags, mode);
}

/*
 * --out names another file than the archive: a look at that name that
 * fails, wherever the run makes it (the checks at its start, the walk
 * through its links before the placement, the count of the parts of the
 * old archive there), ends the run with 15, "Could not create output
 * file", before anything changes: the archive and the old file under
 * --out's name keep their bytes, and a new archive finished before the
 * walk of the placement failed is kept, named in the warning "new zip
 * file left as: ".  Before, a look made to count the old archive's parts
 * ended the run with 18.
 */
TEST(AnsweredFailures, EveryLookAtOutsNameThatFailsEndsWith15)
{
    TempDir dir;
    const std::string in = dir.file("in.zip");
    const std::string out = dir.file("out.zip");
    const std::string first = dir.write("first.txt", "the first file\n");
    const std::string more = dir.write("more.txt", "one more file\n");
    ASSERT_EQ(run_archiver({"zip", "-q", "-j", in, first}).status, 0);
    ASSERT_EQ(run_archiver({"zip", "-q", "-j", out, more}).status, 0);
    const std::string in_bytes = read_file(in);
    const std::string out_bytes = read_file(out);
    const std::vector<std::string> names_before = names_in(dir.path());
    const std::vector<std::string> words = {"zip", "-j", in, more, "--out", out};

    struct Kind {
        const char *what;
        LookKind kind;
    } kinds[] = {
        {"stat", LookKind::STAT},
        {"lstat", LookKind::LSTAT},
        {"open for reading", LookKind::OPEN},
    };
    for (const Kind &k : kinds) {
        int runs_failed = 0;
        for (int n = 1; n < 100; n++) {
            SCOPED_TRACE(std::string(k.what) + " of --out's name, look " + std::to_string(n));
            looked_at = out;
            failing_kind = k.kind;
            fail_at = n;
            looks = 0;
            failures = 0;
            file_call_table.stat = stat_failing_at;
            file_call_table.lstat = lstat_failing_at;
            file_call_table.open = open_failing_at;
            auto result = run_archiver(words);
            reset_file_call_table();
            if (failures == 0) {
                /* Past the last look: the run makes its archive. */
                EXPECT_EQ(result.status, 0) << result.text;
                dir.write("out.zip", out_bytes);
                break;
            }
            runs_failed++;
            EXPECT_EQ(result.status, ziperr::CREAT) << result.text;
            EXPECT_NE(result.text.find("zip I/O error: Input/output error\n"
                                       "zip error: Could not create output file ("),
                      std::string::npos)
                << result.text;
            EXPECT_TRUE(read_file(in) == in_bytes);
            EXPECT_TRUE(read_file(out) == out_bytes);
            /* A new archive finished before the look is kept, and named. */
            for (const std::string &name : names_in(dir.path())) {
                if (std::find(names_before.begin(), names_before.end(), name) ==
                    names_before.end()) {
                    EXPECT_NE(result.text.find("zip warning: new zip file left as: " +
                                               dir.file(name) + "\n"),
                              std::string::npos)
                        << result.text;
                    ::unlink(dir.file(name).c_str());
                }
            }
            if (HasFailure()) {
                break;
            }
        }
        EXPECT_GT(runs_failed, 0) << k.what;
    }
}

} // namespace
