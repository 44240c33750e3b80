/*
 * replace_test.cpp --
 *
 *	Putting a finished file in its place: by renaming, by copying across
 *	file systems, onto a symbolic link and onto a file with two hard
 *	links; its failures and their codes; and an interrupt that arrives
 *	while a replacement is under way.
 */

#include "archiver/base/messages.h"
#include "archiver/base/run_state.h"
#include "archiver/base/signals.h"
#include "archiver/io/replace.h"
#include "tests/archiver/run_helper.h"

#include <gtest/gtest.h>

#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <string>

using namespace archiver;
using archtest::file_exists;
using archtest::read_file;
using archtest::run_archiver;
using archtest::TempDir;

namespace {

struct stat status_of(const std::string &path)
{
    struct stat st {};
    EXPECT_EQ(lstat(path.c_str(), &st), 0) << path;
    return st;
}

/* A scratch directory on another file system than TempDir's, or "". */
class OtherFileSystemDir {
public:
    explicit OtherFileSystemDir(const std::string &near)
    {
        struct stat here, shm;
        if (stat(near.c_str(), &here) != 0 || stat("/dev/shm", &shm) != 0 ||
            here.st_dev == shm.st_dev) {
            return;
        }
        char name[] = "/dev/shm/kestrove-replace-XXXXXX";
        if (mkdtemp(name) != nullptr) {
            path_ = name;
        }
    }
    ~OtherFileSystemDir()
    {
        if (!path_.empty()) {
            std::string command = "rm -rf '" + path_ + "'";
            int rc = std::system(command.c_str());
            (void)rc;
        }
    }
    const std::string &path() const { return path_; }

private:
    std::string path_;
};

const std::string NEW_CONTENT(100000, 'n');

/* Renaming: a new name, and a file with one name. */
TEST(Replace, RenamesOntoAMissingOrSingleNamedFile)
{
    for (bool exists : {false, true}) {
        SCOPED_TRACE(exists);
        TempDir dir;
        std::string src = dir.write("ziAAAAAA", NEW_CONTENT);
        std::string dest = dir.file("a.zip");
        if (exists) {
            dir.write("a.zip", "old archive");
        }
        ino_t src_inode = status_of(src).st_ino;
        EXPECT_EQ(replace(dest.c_str(), src.c_str()), 0);
        EXPECT_FALSE(file_exists(src));
        EXPECT_EQ(read_file(dest), NEW_CONTENT);
        EXPECT_EQ(status_of(dest).st_ino, src_inode);
    }
}

/* Across file systems the file is copied and the source removed. */
TEST(Replace, CopiesAcrossFileSystems)
{
    TempDir dir;
    OtherFileSystemDir other(dir.path());
    if (other.path().empty()) {
        GTEST_SKIP() << "/dev/shm is missing or on the same file system as " << dir.path();
    }
    for (bool exists : {false, true}) {
        SCOPED_TRACE(exists);
        std::string src = other.path() + "/ziBBBBBB";
        FILE *f = std::fopen(src.c_str(), "wb");
        ASSERT_NE(f, nullptr);
        std::fwrite(NEW_CONTENT.data(), 1, NEW_CONTENT.size(), f);
        std::fclose(f);
        std::string dest = dir.file(exists ? "old.zip" : "new.zip");
        if (exists) {
            dir.write("old.zip", "old archive");
        }
        EXPECT_EQ(replace(dest.c_str(), src.c_str()), 0);
        EXPECT_FALSE(file_exists(src));
        EXPECT_EQ(read_file(dest), NEW_CONTENT);
    }
}

/* Onto a symbolic link: the link stays and its target gets the bytes. */
TEST(Replace, WritesThroughASymbolicLink)
{
    TempDir dir;
    std::string target = dir.write("real.zip", "old archive");
    std::string link = dir.file("link.zip");
    ASSERT_EQ(symlink(target.c_str(), link.c_str()), 0);
    std::string src = dir.write("ziCCCCCC", NEW_CONTENT);
    EXPECT_EQ(replace(link.c_str(), src.c_str()), 0);
    EXPECT_TRUE(S_ISLNK(status_of(link).st_mode));
    EXPECT_EQ(read_file(target), NEW_CONTENT);
    EXPECT_FALSE(file_exists(src));
}

/* Onto a file with two names: rewritten in place, both names see it. */
TEST(Replace, KeepsOtherHardLinks)
{
    TempDir dir;
    std::string dest = dir.write("a.zip", "old archive");
    std::string other = dir.file("b.zip");
    ASSERT_EQ(link(dest.c_str(), other.c_str()), 0);
    ino_t inode = status_of(dest).st_ino;
    std::string src = dir.write("ziDDDDDD", NEW_CONTENT);
    EXPECT_EQ(replace(dest.c_str(), src.c_str()), 0);
    EXPECT_EQ(status_of(dest).st_ino, inode);
    EXPECT_EQ(status_of(dest).st_nlink, 2u);
    EXPECT_EQ(read_file(other), NEW_CONTENT);
    EXPECT_FALSE(file_exists(src));
}

/* The failures, with their codes; the source is always kept. */
TEST(Replace, Failures)
{
    TempDir dir;
    std::string missing_dir = dir.file("no/such/dir/a.zip");
    std::string dangling = dir.file("dangling.zip");
    ASSERT_EQ(symlink(dir.file("nowhere/x.zip").c_str(), dangling.c_str()), 0);
    std::string linked = dir.write("linked.zip", "old");
    std::string link_to_linked = dir.file("l.zip");
    ASSERT_EQ(symlink(linked.c_str(), link_to_linked.c_str()), 0);

    struct Case {
        const char *what;
        std::string dest;
        bool source_exists;
        int code;
        const char *message;
    } cases[] = {
        {"rename into a missing directory", missing_dir, true, ziperr::CREAT, ""},
        {"copy onto a link into a missing directory", dangling, true, ziperr::CREAT, ""},
        {"copy from a source that cannot be opened", link_to_linked, false, ziperr::TEMP,
         " replace: can't open "},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        std::string src = dir.file("ziEEEEEE");
        if (c.source_exists) {
            dir.write("ziEEEEEE", NEW_CONTENT);
        }
        int code = -1;
        auto result = run_archiver({"zip"}, [&] {
            code = replace(c.dest.c_str(), src.c_str());
            return 0;
        });
        EXPECT_EQ(code, c.code);
        EXPECT_EQ(file_exists(src), c.source_exists);
        EXPECT_EQ(result.text, *c.message ? std::string(c.message) + src + "\n" : "");
        unlink(src.c_str());
    }
    EXPECT_EQ(read_file(linked), "old");
}

/* An interrupt that arrives before or during a replacement waits until it
 * has ended: the copy runs to its end and the run ends after it. */
TEST(Replace, InterruptWaitsForTheReplacement)
{
    TempDir dir;
    std::string target = dir.write("real.zip", "old archive");
    std::string link = dir.file("link.zip");
    ASSERT_EQ(symlink(target.c_str(), link.c_str()), 0);
    std::string src = dir.write("ziFFFFFF", std::string(200000, 'i'));
    int code = -1;
    bool ran_on = false;
    auto result = run_archiver({"zip"}, [&] {
        raise(SIGINT);
        code = replace(link.c_str(), src.c_str());
        ran_on = true;
        check_for_abort();
        return 0;
    });
    EXPECT_EQ(code, 0);
    EXPECT_TRUE(ran_on);
    EXPECT_EQ(result.status, ziperr::ABORT);
    EXPECT_EQ(read_file(target), std::string(200000, 'i'));
    EXPECT_FALSE(file_exists(src));
}

TEST(Replace, DeferralsNest)
{
    auto result = run_archiver({"zip"}, [] {
        raise(SIGTERM);
        {
            AbortDeferral outer;
            {
                AbortDeferral inner;
                check_for_abort();
            }
            check_for_abort();
        }
        print_info_line("still running", "");
        return 0;
    });
    EXPECT_EQ(result.status, ziperr::ABORT);
    EXPECT_EQ(result.text, "\n\nzip error: Interrupted (aborting)\n");
}

} // namespace

namespace {

/* The new archive that cannot be put in place is kept and named. */
TEST(Replace, ArchiveThatCannotBePutInPlaceIsKept)
{
    TempDir dir;
    std::string temp = dir.write("ziGGGGGG", NEW_CONTENT);
    std::string dest = dir.file("missing/a.zip");
    auto result = run_archiver({"zip"}, [&] {
        archive_io.tempzip = temp;
        note_temporary_archive(temp.c_str());
        replace_or_keep(dest, temp, "was replacing the original zip file");
        ADD_FAILURE() << "replace_or_keep returned";
        return 0;
    });
    EXPECT_EQ(result.status, ziperr::CREAT);
    EXPECT_EQ(result.text, "        zip warning: new zip file left as: " + temp +
                               "\nzip I/O error: No such file or directory"
                               "\nzip error: Could not create output file "
                               "(was replacing the original zip file)\n");
    EXPECT_EQ(read_file(temp), NEW_CONTENT);
}

} // namespace
