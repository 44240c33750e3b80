/*
 * replace_test.cpp --
 *
 *	Putting a finished file in its place: by one rename over the old
 *	file, through symbolic links to their target, by a copy beside the
 *	old file across file systems, and in place onto a file with two hard
 *	links; on a full file system (a small tmpfs, mounted when the tests
 *	run as root), where the old file must stay whole; its failures and
 *	their codes; an interrupt that arrives while a replacement is under
 *	way; and the checks made on the names at the start of a run.
 */

#include "archiver/base/messages.h"
#include "archiver/base/run_state.h"
#include "archiver/base/signals.h"
#include "archiver/io/replace.h"
#include "archiver/io/start_checks.h"
#include "archiver/syscalls/file_calls.h"
#include "tests/archiver/run_helper.h"

#include <gtest/gtest.h>

#include <dirent.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <string>
#include <utility>
#include <vector>

using namespace archiver;
using archtest::file_exists;
using archtest::OtherFileSystemDir;
using archtest::read_file;
using archtest::run_archiver;
using archtest::SmallFileSystem;
using archtest::TempDir;

namespace {

struct stat status_of(const std::string &path)
{
    struct stat st {};
    EXPECT_EQ(lstat(path.c_str(), &st), 0) << path;
    return st;
}

const std::string NEW_CONTENT(100000, 'n');

/* Names of the temporary files ("zi" and six characters) in folder. */
std::vector<std::string> temporary_files(const std::string &folder)
{
    std::vector<std::string> names;
    if (DIR *d = opendir(folder.c_str())) {
        while (const struct dirent *e = readdir(d)) {
            std::string name = e->d_name;
            if (name.size() == 8 && name.compare(0, 2, "zi") == 0) {
                names.push_back(name);
            }
        }
        closedir(d);
    }
    return names;
}

std::string link_text(const std::string &path)
{
    char text[4096];
    ssize_t length = readlink(path.c_str(), text, sizeof text);
    return length < 0 ? std::string() : std::string(text, static_cast<std::size_t>(length));
}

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

/*
 * Every name ends in one rename over the file that holds the archive:
 * links are followed to it and stay as they were, and the new file is
 * src itself (its inode), not a copy written over the old bytes.
 */
TEST(Replace, RenamesOverTheFileALinkLeadsTo)
{
    struct Case {
        const char *what;
        std::vector<std::pair<std::string, std::string>> links;  /* name, text */
        const char *dest;
        const char *holder;
    } cases[] = {
        {"a relative link", {{"l.zip", "a.zip"}}, "l.zip", "a.zip"},
        {"a link in a sub-folder", {{"sub/l.zip", "../a.zip"}}, "sub/l.zip", "a.zip"},
        {"a chain of two links", {{"l1.zip", "l2.zip"}, {"l2.zip", "sub/a.zip"}}, "l1.zip",
         "sub/a.zip"},
        {"an absolute link", {{"abs.zip", "@/a.zip"}}, "abs.zip", "a.zip"},
        {"a dangling link", {{"d.zip", "new/x.zip"}}, "d.zip", "new/x.zip"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        TempDir dir;
        dir.mkdir("sub");
        dir.mkdir("new");
        if (std::string(c.holder) != "new/x.zip") {
            dir.write(c.holder, "old archive");
        }
        for (const auto &[name, text] : c.links) {
            std::string target = text[0] == '@' ? dir.path() + text.substr(1) : text;
            ASSERT_EQ(symlink(target.c_str(), dir.file(name).c_str()), 0);
        }
        std::string src = dir.write("ziAAAAAA", NEW_CONTENT);
        ino_t src_inode = status_of(src).st_ino;
        EXPECT_EQ(replace(dir.file(c.dest).c_str(), src.c_str()), 0);
        EXPECT_EQ(read_file(dir.file(c.holder)), NEW_CONTENT);
        EXPECT_EQ(status_of(dir.file(c.holder)).st_ino, src_inode);
        for (const auto &[name, text] : c.links) {
            EXPECT_TRUE(S_ISLNK(status_of(dir.file(name)).st_mode)) << name;
            std::string target = text[0] == '@' ? dir.path() + text.substr(1) : text;
            EXPECT_EQ(link_text(dir.file(name)), target) << name;
        }
        EXPECT_FALSE(file_exists(src));
        EXPECT_TRUE(temporary_files(dir.path()).empty());
    }
}

/* Across file systems the file is copied and the source removed. */
ssize_t unsendable(int, int, off_t *, std::size_t)
{
    errno = EINVAL;
    return -1;
}

TEST(Replace, CopiesAcrossFileSystems)
{
    TempDir dir;
    OtherFileSystemDir other(dir.path());
    if (other.path().empty()) {
        GTEST_SKIP() << "/dev/shm is missing or on the same file system as " << dir.path();
    }
    /* Where the kernel cannot send between the two files (EINVAL), the
     * copy goes through a block, to the same bytes. */
    for (int kind = 0; kind < 4; kind++) {
        const bool exists = kind % 2 == 1;
        const bool sendable = kind < 2;
        SCOPED_TRACE(exists ? "over an old file" : "new");
        SCOPED_TRACE(sendable ? "sent" : "through a block");
        file_call_table.sendfile = sendable ? file_call_table.sendfile : unsendable;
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
        reset_file_call_table();
        EXPECT_FALSE(file_exists(src));
        EXPECT_EQ(read_file(dest), NEW_CONTENT);
        /* The copy went into a temporary file beside dest, renamed. */
        EXPECT_TRUE(temporary_files(dir.path()).empty());
        std::remove(dest.c_str());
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
    /* A shorter and a longer old file: the longer one is cut to size. */
    for (const std::string &old_bytes : {std::string("old archive"), std::string(300000, 'o')}) {
        SCOPED_TRACE(old_bytes.size());
        TempDir dir;
        std::string dest = dir.write("a.zip", old_bytes);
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
}

/* The crash signal that the cut after an in-place write raises. */
int crash_at_cut = 0;

int cut_and_crash(int fd, off_t length)
{
    raise(crash_at_cut);
    return ftruncate(fd, length);
}

/*
 * A crash signal during the in-place write over a file with two hard
 * links (here when its bytes are written and it is not yet cut to its new
 * length, neither old nor new): the temporary file, registered as the
 * run's temporary archive and as a run file, is the one whole copy of
 * the new archive; the crash moves it to the name, and says on standard
 * error (the run's messages being captured) that the other link holds
 * damaged bytes.
 */
TEST(ReplaceDeathTest, CrashDuringAnInPlaceWriteKeepsTheNewArchive)
{
    for (int s : {SIGSEGV, SIGBUS}) {
        SCOPED_TRACE(s);
        TempDir dir;
        std::string dest = dir.write("a.zip", std::string(300000, 'o'));
        ASSERT_EQ(link(dest.c_str(), dir.file("b.zip").c_str()), 0);
        std::string src = dir.write("ziKKKKKK", NEW_CONTENT);
        EXPECT_EXIT(
            {
                crash_at_cut = s;
                file_call_table.ftruncate = cut_and_crash;
                run_archiver({"zip"}, [&] {
                    archive_io.tempzip = src;
                    note_temporary_archive(src.c_str());
                    note_run_file(src.c_str());
                    return replace(dest.c_str(), src.c_str());
                });
                _exit(0);
            },
            ::testing::KilledBySignal(s),
            "\n        zip warning: other hard links hold damaged bytes: .*/a\\.zip\n");
        EXPECT_FALSE(file_exists(src));
        EXPECT_EQ(read_file(dest), NEW_CONTENT);
        EXPECT_EQ(status_of(dest).st_nlink, 1u);
        std::string other = read_file(dir.file("b.zip"));
        EXPECT_NE(other, NEW_CONTENT);
        EXPECT_EQ(other.substr(0, NEW_CONTENT.size()), NEW_CONTENT);
    }
}

/* The removal that cannot remove what lies in refused_folder. */
std::string refused_folder;

int refuse_removal(const char *path)
{
    if (std::string(path).compare(0, refused_folder.size(), refused_folder) == 0) {
        errno = EIO;
        return -1;
    }
    return unlink(path);
}

/*
 * The old archive, swapped out under the temporary name of the new one,
 * that cannot be removed: the replacement has succeeded, and a warning
 * names the file that still holds the whole old archive.  The same for
 * a new archive copied beside the old one from another file system.
 */
TEST(Replace, OldArchiveThatCannotBeRemovedIsNamed)
{
    for (bool across : {false, true}) {
        SCOPED_TRACE(across);
        TempDir dir;
        OtherFileSystemDir other(dir.path());
        if (across && other.path().empty()) {
            GTEST_SKIP() << "/dev/shm is missing or on the same file system as " << dir.path();
        }
        std::string dest = dir.write("a.zip", "old archive");
        std::string src = across ? other.path() + "/ziLLLLLL" : dir.write("ziLLLLLL", "");
        FILE *f = std::fopen(src.c_str(), "wb");
        ASSERT_NE(f, nullptr);
        std::fwrite(NEW_CONTENT.data(), 1, NEW_CONTENT.size(), f);
        std::fclose(f);
        int code = -1;
        refused_folder = dir.path() + "/";
        file_call_table.unlink = refuse_removal;
        auto result = run_archiver({"zip"}, [&] {
            code = replace(dest.c_str(), src.c_str());
            return 0;
        });
        reset_file_call_table();
        EXPECT_EQ(code, 0);
        EXPECT_EQ(read_file(dest), NEW_CONTENT);
        std::vector<std::string> left = temporary_files(dir.path());
        ASSERT_EQ(left.size(), 1u);
        EXPECT_EQ(result.text, "        zip warning: old zip file left as: " + dir.file(left[0]) + "\n");
        EXPECT_EQ(read_file(dir.file(left[0])), "old archive");
        EXPECT_FALSE(across && file_exists(src));
    }
}

/*
 * A new archive that does not fit where the old one lies: the old one
 * stays whole under every name and the new one is kept.  The old archive
 * (64 KiB) lies on a 256 KiB tmpfs, the new one (300 KiB) beside the
 * test on another file system: the copy beside the old file, or the
 * reservation before writing over a file with two names, fails on the
 * full file system before any old byte is touched.
 */
TEST(Replace, FullFileSystemKeepsTheOldArchive)
{
    enum Kind { ONE_NAME, TWO_NAMES, THROUGH_A_LINK };
    struct Case {
        const char *what;
        Kind kind;
    } cases[] = {
        {"a file with one name", ONE_NAME},
        {"a file with two hard links", TWO_NAMES},
        {"a symbolic link to the archive", THROUGH_A_LINK},
    };
    const std::string old_bytes(65536, 'o');
    const std::string new_bytes(300000, 'n');
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        TempDir dir;
        std::string full = dir.file("full");
        SmallFileSystem small(full, "256k");
        if (!small.mounted()) {
            GTEST_SKIP() << "needs root and a tmpfs mount";
        }
        std::string archive = full + "/a.zip";
        dir.write("full/a.zip", old_bytes);
        std::string second = full + "/b.zip";
        std::string dest = archive;
        if (c.kind == TWO_NAMES) {
            ASSERT_EQ(link(archive.c_str(), second.c_str()), 0);
        } else if (c.kind == THROUGH_A_LINK) {
            dest = dir.file("l.zip");
            ASSERT_EQ(symlink(archive.c_str(), dest.c_str()), 0);
        }
        std::string src = dir.write("ziHHHHHH", new_bytes);
        errno = 0;
        EXPECT_EQ(replace(dest.c_str(), src.c_str()), ziperr::WRITE);
        EXPECT_EQ(errno, ENOSPC);
        EXPECT_EQ(read_file(archive), old_bytes);
        if (c.kind == TWO_NAMES) {
            EXPECT_EQ(status_of(second).st_ino, status_of(archive).st_ino);
        }
        if (c.kind == THROUGH_A_LINK) {
            EXPECT_EQ(link_text(dest), archive);
        }
        EXPECT_EQ(read_file(src), new_bytes);
        EXPECT_TRUE(temporary_files(full).empty());
    }
}

/* The cut after an in-place write that fails. */
int fail_cut(int, off_t)
{
    errno = EIO;
    return -1;
}

/*
 * A write over a file with two hard links that fails half-way (the cut
 * to the new length fails): the name is never removed.  The new archive,
 * whole, takes it by a rename, as a file of its own; the other link
 * holds what was written, and a warning says so.  The run's code is the
 * write's.
 */
TEST(Replace, InPlaceWriteThatFailsGivesTheNameTheNewArchive)
{
    TempDir dir;
    std::string dest = dir.write("a.zip", std::string(300000, 'o'));
    std::string other = dir.file("b.zip");
    ASSERT_EQ(link(dest.c_str(), other.c_str()), 0);
    std::string src = dir.write("ziFFFFFF", NEW_CONTENT);
    int code = -1;
    file_call_table.ftruncate = fail_cut;
    auto result = run_archiver({"zip"}, [&] {
        code = replace(dest.c_str(), src.c_str());
        return 0;
    });
    reset_file_call_table();
    EXPECT_EQ(code, ziperr::WRITE);
    EXPECT_EQ(result.text, "        zip warning: other hard links hold damaged bytes: " + dest + "\n");
    EXPECT_FALSE(file_exists(src));
    EXPECT_EQ(read_file(dest), NEW_CONTENT);
    EXPECT_EQ(status_of(dest).st_nlink, 1u);
    EXPECT_EQ(read_file(other).substr(0, NEW_CONTENT.size()), NEW_CONTENT);
    EXPECT_EQ(temporary_files(dir.path()), std::vector<std::string>{});
}

/* The looks that fail, for the one name looked_at: lstat and readlink. */
std::string looked_at;

int failing_lstat(const char *path, struct stat *status)
{
    if (looked_at == path) {
        errno = EIO;
        return -1;
    }
    return lstat(path, status);
}

ssize_t failing_readlink(const char *path, char *buffer, std::size_t size)
{
    if (looked_at == path) {
        errno = EIO;
        return -1;
    }
    return readlink(path, buffer, size);
}

/*
 * A look at the name that fails while it is followed (lstat, readlink)
 * is no "no file there": the placement ends with the look's code (18)
 * and its errno before anything changes.  A symbolic link stays a link
 * to the old archive, a second hard link stays a link of it, and the
 * new file is kept.
 */
TEST(Replace, LookAtTheNameThatFailsChangesNothing)
{
    enum Link { SYMBOLIC, HARD };
    struct Case {
        const char *what;
        Link link;
        bool readlink_fails;
    } cases[] = {
        {"lstat of a symbolic link", SYMBOLIC, false},
        {"readlink of a symbolic link", SYMBOLIC, true},
        {"lstat of a file with two hard links", HARD, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        TempDir dir;
        std::string archive = dir.write("a.zip", "old archive");
        std::string dest = archive;
        if (c.link == SYMBOLIC) {
            dest = dir.file("l.zip");
            ASSERT_EQ(symlink("a.zip", dest.c_str()), 0);
        } else {
            ASSERT_EQ(link(archive.c_str(), dir.file("b.zip").c_str()), 0);
        }
        std::string src = dir.write("ziLOOKED", NEW_CONTENT);
        looked_at = dest;
        if (c.readlink_fails) {
            file_call_table.readlink = failing_readlink;
        } else {
            file_call_table.lstat = failing_lstat;
        }
        errno = 0;
        int code = replace(dest.c_str(), src.c_str());
        int error = errno;
        reset_file_call_table();
        EXPECT_EQ(code, ziperr::OPEN);
        EXPECT_EQ(error, EIO);
        EXPECT_EQ(read_file(archive), "old archive");
        EXPECT_EQ(read_file(src), NEW_CONTENT);
        if (c.link == SYMBOLIC) {
            EXPECT_EQ(link_text(dest), "a.zip");
        } else {
            EXPECT_EQ(status_of(archive).st_nlink, 2u);
        }
    }
}

/* The write in place that fails at its first byte. */
ssize_t failing_pwrite(int, const void *, std::size_t, off_t)
{
    errno = EIO;
    return -1;
}

/*
 * A write over a file with two hard links whose first write fails: not a
 * byte went over, so the name keeps the old archive with its other link,
 * nothing is said of damaged bytes, the room reserved for the new bytes
 * is given back (the file has the blocks it had), and the new file is
 * kept.
 */
TEST(Replace, InPlaceWriteThatFailsBeforeItsFirstByteTouchesNothing)
{
    TempDir dir;
    const std::string old_bytes(60000, 'o');
    std::string dest = dir.write("a.zip", old_bytes);
    ASSERT_EQ(link(dest.c_str(), dir.file("b.zip").c_str()), 0);
    const std::string new_bytes(2000000, 'n');
    std::string src = dir.write("ziPWRITE", new_bytes);
    const blkcnt_t blocks = status_of(dest).st_blocks;
    int code = -1;
    file_call_table.pwrite = failing_pwrite;
    auto result = run_archiver({"zip"}, [&] {
        code = replace(dest.c_str(), src.c_str());
        return 0;
    });
    reset_file_call_table();
    EXPECT_EQ(code, ziperr::WRITE);
    EXPECT_EQ(result.text, "");
    EXPECT_EQ(read_file(dest), old_bytes);
    EXPECT_EQ(status_of(dest).st_nlink, 2u);
    EXPECT_EQ(status_of(dest).st_blocks, blocks);
    EXPECT_EQ(read_file(src), new_bytes);
}

/* The name of the file open on fd, from /proc. */
std::string name_of(int fd)
{
    return link_text("/proc/self/fd/" + std::to_string(fd));
}

/* The positioned calls on fail_name that fail: the first at or after
 * fail_offset, with EIO.  Those that do not fail are counted. */
std::string fail_name;
off_t fail_offset = 0;
off_t lowest_write = -1;
std::size_t bytes_written = 0;

ssize_t pread_failing_at(int fd, void *buffer, std::size_t size, off_t offset)
{
    if (offset >= fail_offset && name_of(fd) == fail_name) {
        errno = EIO;
        return -1;
    }
    return pread(fd, buffer, size, offset);
}

ssize_t pwrite_failing_at(int fd, const void *data, std::size_t size, off_t offset)
{
    if (offset >= fail_offset && name_of(fd) == fail_name) {
        errno = EIO;
        return -1;
    }
    ssize_t n = pwrite(fd, data, size, offset);
    if (n > 0) {
        lowest_write = lowest_write < 0 ? offset : std::min(lowest_write, offset);
        bytes_written += static_cast<std::size_t>(n);
    }
    return n;
}

/*
 * A write over a file with two hard links goes over only the bytes that
 * differ from the old ones: while every byte written so far was the old
 * one there, the file is the old archive, and a failure then (of a
 * write, of the read of a block of the new file or of the old bytes it
 * is compared with) leaves both names on it with nothing said of damaged
 * bytes, gives back the room reserved, and keeps the new file.  A new
 * archive that shares its first block with the old one writes nothing
 * of that block.  Before, every block was written, so that a failure
 * after an unchanged first block broke the link and called the other
 * link damaged, although it held the old archive.
 */
TEST(Replace, InPlaceWriteGoesOverOnlyTheBytesThatDiffer)
{
    const std::string shared(65536, 's');
    const std::string old_bytes = shared + std::string(100000, 'o');
    const std::string new_bytes = shared + std::string(150000, 'n');
    enum Fails { NOTHING, WRITE, NEW_READ, OLD_READ };
    struct Case {
        const char *what;
        Fails fails;
    } cases[] = {
        {"the write after the shared block fails", WRITE},
        {"the read of the new file after it fails", NEW_READ},
        {"the read of the old bytes after it fails", OLD_READ},
        {"nothing fails", NOTHING},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        TempDir dir;
        std::string dest = dir.write("a.zip", old_bytes);
        ASSERT_EQ(link(dest.c_str(), dir.file("b.zip").c_str()), 0);
        std::string src = dir.write("ziSHARED", new_bytes);
        const blkcnt_t blocks = status_of(dest).st_blocks;
        fail_name = c.fails == NEW_READ ? src : c.fails == NOTHING ? "" : dest;
        fail_offset = static_cast<off_t>(shared.size());
        lowest_write = -1;
        bytes_written = 0;
        file_call_table.pwrite = pwrite_failing_at;
        if (c.fails == NEW_READ || c.fails == OLD_READ) {
            file_call_table.pread = pread_failing_at;
        }
        int code = -1;
        auto result = run_archiver({"zip"}, [&] {
            code = replace(dest.c_str(), src.c_str());
            return 0;
        });
        reset_file_call_table();
        EXPECT_EQ(result.text, "");
        EXPECT_EQ(status_of(dest).st_nlink, 2u);
        if (c.fails == NOTHING) {
            EXPECT_EQ(code, 0);
            EXPECT_EQ(read_file(dir.file("b.zip")), new_bytes);
            EXPECT_EQ(lowest_write, static_cast<off_t>(shared.size()));
            EXPECT_EQ(bytes_written, new_bytes.size() - shared.size());
            EXPECT_FALSE(file_exists(src));
            continue;
        }
        EXPECT_EQ(code, ziperr::WRITE);
        EXPECT_EQ(read_file(dest), old_bytes);
        EXPECT_EQ(status_of(dest).st_blocks, blocks);
        EXPECT_EQ(read_file(src), new_bytes);
    }
}

/* The change of mode that fails, with mode_error. */
int mode_error = 0;

/* Whether the close after the failed change fails too, with its own
 * reason: the report still gives the change's. */
bool close_fails_after = false;

int failing_mode(int, mode_t)
{
    errno = mode_error;
    return -1;
}

int failing_close_after_mode(int fd)
{
    int rc = ::close(fd);
    if (close_fails_after && mode_error != 0) {
        close_fails_after = false;
        errno = ENOSPC;
        return -1;
    }
    return rc;
}

/*
 * The new archive gets the old one's mode while it is made.  A file
 * system that refuses modes fails no run: the archive keeps the mode it
 * has, and a warning names it and says which.  Any other failure of the
 * change is the output's: the run ends with 14 before anything is
 * placed, the old archive as it was with its mode, no file left.
 */
TEST(Replace, ModeThatCannotBeSetIsNamed)
{
    struct Case {
        const char *what;
        int error;      /* 0: the mode is set */
        int status;
        bool close_fails = false;   /* the close of the new file fails too */
        const char *mode = "";      /* "split": -s 64k, the mode of a part;
                                       "salvage": -FF's new file */
    } cases[] = {
        {"the mode set", 0, 0},
        {"a refusal", EPERM, 0},
        {"a failure of the change", EIO, ziperr::WRITE},
        {"a failure of the change, then of the close", EIO, ziperr::WRITE, true},
        {"a failure of a part's change, then of the close", EIO, ziperr::WRITE, true, "split"},
        {"a failure of -FF's file's change, then of the close", EIO, ziperr::WRITE, true,
         "salvage"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        TempDir dir;
        std::string archive = dir.file("a.zip");
        std::string input = dir.write("in.txt", "some text\n");
        ASSERT_EQ(run_archiver({"zip", "-q", "-j", archive, input}).status, 0);
        ASSERT_EQ(chmod(archive.c_str(), 0640), 0);
        const std::string old_bytes = read_file(archive);
        dir.write("more.txt", "more text\n");
        if (c.error != 0) {
            mode_error = c.error;
            file_call_table.fchmod = failing_mode;
        }
        close_fails_after = c.close_fails;
        file_call_table.close = failing_close_after_mode;
        std::vector<std::string> words{"zip", "-j", archive, dir.file("more.txt")};
        if (std::string(c.mode) == "salvage") {
            words = {"zip", "-FF", archive, "--out", dir.file("f.zip")};
        }
        if (std::string(c.mode) == "split") {
            /* More than a part's worth of bytes that do not compress, a
             * new split archive beside the old one. */
            words = {"zip", "-s", "64k", "-j", archive,
                     dir.write("noise.bin", archtest::noise(100 * 1024)),
                     "--out", dir.file("s.zip")};
        }
        auto result = run_archiver(words);
        reset_file_call_table();
        mode_error = 0;
        EXPECT_EQ(result.status, c.status) << result.text;
        const mode_t mode = status_of(archive).st_mode & 07777;
        EXPECT_EQ(mode, c.error == EPERM ? 0600u : 0640u);
        const std::string warning =
            "        zip warning: could not set mode 0640, mode 0600 kept: " + archive + "\n";
        EXPECT_EQ(result.text.find(warning) != std::string::npos, c.error == EPERM)
            << result.text;
        if (c.status != 0) {
            EXPECT_EQ(read_file(archive), old_bytes);
            const std::string report = "zip I/O error: Input/output error\n"
                                       "zip error: Output file write failure (" +
                                       dir.path() + "/zi";
            EXPECT_NE(result.text.find(report), std::string::npos) << result.text;
            EXPECT_EQ(temporary_files(dir.path()), std::vector<std::string>{});
        }
    }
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
    ASSERT_EQ(link(linked.c_str(), link_to_linked.c_str()), 0);

    struct Case {
        const char *what;
        std::string dest;
        bool source_exists;
        int code;
        const char *message;
    } cases[] = {
        {"rename into a missing directory", missing_dir, true, ziperr::CREAT, ""},
        {"rename through a link into a missing directory", dangling, true, ziperr::CREAT, ""},
        {"a second hard link written from a source that cannot be opened", link_to_linked,
         false, ziperr::TEMP, " replace: can't open "},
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

namespace {

/* Another name of the same file is the same file; so is a name that
 * does not exist yet and a dangling link to it. */
TEST(Replace, NamesOfTheSameFile)
{
    TempDir dir;
    dir.write("a.zip", "archive");
    dir.write("b.zip", "archive");
    dir.mkdir("sub");
    ASSERT_EQ(symlink("a.zip", dir.file("sym.zip").c_str()), 0);
    ASSERT_EQ(link(dir.file("a.zip").c_str(), dir.file("hard.zip").c_str()), 0);
    ASSERT_EQ(symlink("../n.zip", dir.file("sub/dangling.zip").c_str()), 0);
    const std::string here = dir.path();
    struct Case {
        std::string a, b;
        bool same;
    } cases[] = {
        {here + "/a.zip", here + "/./a.zip", true},
        {here + "/a.zip", here + "/sub/../a.zip", true},
        {here + "/a.zip", here + "/sym.zip", true},
        {here + "/a.zip", here + "/hard.zip", true},
        {here + "/a.zip", here + "/b.zip", false},
        {here + "/a.zip", here + "/n.zip", false},
        {here + "/n.zip", here + "/./n.zip", true},
        {here + "/n.zip", here + "/sub/../n.zip", true},
        {here + "/n.zip", here + "/sub/dangling.zip", true},
        {here + "/n.zip", here + "/m.zip", false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.a + " / " + c.b);
        EXPECT_EQ(names_same_file(c.a.c_str(), c.b.c_str()), c.same);
    }
}

/* The check at the start of a run changes nothing: an existing file
 * keeps its bytes and times, a missing one is not created. */
TEST(Replace, CanReplaceChecksWithoutTouching)
{
    TempDir dir;
    std::string existing = dir.write("a.zip", "old archive");
    ASSERT_EQ(chmod(existing.c_str(), 0640), 0);
    dir.mkdir("folder.zip");
    ASSERT_EQ(symlink("nowhere/x.zip", dir.file("dangling.zip").c_str()), 0);
    struct Case {
        const char *name;
        bool ok;
        int error;
        mode_t mode;
    } cases[] = {
        {"a.zip", true, 0, S_IFREG | 0640},
        {"new.zip", true, 0, 0},
        {"missing/new.zip", false, ENOENT, 0},
        {"dangling.zip", false, ENOENT, 0},
        {"folder.zip", false, EISDIR, 0},
    };
    struct stat before = status_of(existing);
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        mode_t mode = 0777;
        errno = 0;
        EXPECT_EQ(can_replace(dir.file(c.name).c_str(), &mode), c.ok);
        if (c.ok) {
            EXPECT_EQ(mode, c.mode);
        } else {
            EXPECT_EQ(errno, c.error);
        }
    }
    struct stat after = status_of(existing);
    EXPECT_EQ(read_file(existing), "old archive");
    EXPECT_EQ(after.st_mtim.tv_nsec, before.st_mtim.tv_nsec);
    EXPECT_EQ(after.st_mtime, before.st_mtime);
    EXPECT_FALSE(file_exists(dir.file("new.zip")));
}

} // namespace
