/*
 * scan_test.cpp --
 *
 *	Scanning a fixture tree: directories with and without recursion,
 *	-D, -j, ".", dot files, symbolic links with and without -y, a FIFO,
 *	special files, the archive itself inside the tree, names that match
 *	nothing or archive entries, and the scanning display.
 */

#include "archiver/base/messages.h"
#include "archiver/driver/run_frame.h"
#include "archiver/base/run_state.h"
#include "archiver/files/duplicates.h"
#include "archiver/files/scan.h"
#include "archiver/files/unreadable_files.h"
#include "archiver/base/entries.h"
#include "tests/archiver/call_faults.h"
#include "tests/archiver/files_test_support.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/sysmacros.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <functional>
#include <cstring>
#include <string>
#include <vector>

using namespace archiver;
using archtest::CapturedMessages;
using archtest::entry_named;
using archtest::found_stored_names;
using archtest::run_archiver;
using archtest::TempDir;

namespace {

using Names = std::vector<std::string>;

/* Works in a directory for the life of the object. */
class CwdGuard {
public:
    // Saves the current directory before moving, so the destructor can return to it; when getcwd
    // fails, for example because the path is longer than the buffer, it saves "/" instead. The
    // constructor cannot fail, so callers must check ok() before relying on the new directory.
    explicit CwdGuard(const std::string &dir)
    {
        char here[PATH_MAX];
        // getcwd returns nullptr on failure, and the fallback keeps saved_ a usable path for the
        // destructor's chdir.
        saved_ = getcwd(here, sizeof here) != nullptr ? here : "/";
        ok_ = chdir(dir.c_str()) == 0;
    }
    // A destructor cannot report failure, so the result of chdir is read and then dropped.
    ~CwdGuard()
    {
        int back = chdir(saved_.c_str());
        (void)back;
    }
    // Copying is deleted so that two guards never both restore one saved directory.
    CwdGuard(const CwdGuard &) = delete;
    CwdGuard &operator=(const CwdGuard &) = delete;
    bool ok() const { return ok_; }

private:
    // Where the destructor returns to; it is set before the chdir, so it holds the directory that
    // was current before the guard.
    std::string saved_;
    // True only when the chdir into the requested directory succeeded.
    bool ok_;
};

/* Makes a Unix-domain socket file at path; false when it cannot. */
bool make_socket_file(const std::string &path)
{
    // The socket is only a way to make the file; bind creates the path on disk, and the file stays
    // after the descriptor is closed.
    int fd = socket(AF_UNIX, SOCK_STREAM, 0);
    if (fd < 0) {
        return false;
    }
    sockaddr_un address {};
    address.sun_family = AF_UNIX;
    // sun_path must also hold the terminating NUL, so a path exactly as long as the array is
    // refused too.
    if (path.size() >= sizeof address.sun_path) {
        close(fd);
        return false;
    }
    std::strcpy(address.sun_path, path.c_str());
    // bind fails if the path already exists, which makes the helper return false.
    bool ok = bind(fd, reinterpret_cast<sockaddr *>(&address), sizeof address) == 0;
    close(fd);
    return ok;
}

// The prefix each warning line carries, eight spaces and "zip warning: "; the expected texts below
// are built by putting it before each message.
const char WARNING[] = "        zip warning: ";

/*
 * The fixture tree, made in a scratch directory that is the working
 * directory of the test:
 *
 *	tree/a.txt  tree/.hidden  tree/-  tree/archive.zip
 *	tree/sub/b.txt  tree/sub/deep/c.txt
 *	tree/link_dir -> sub  tree/link_file -> a.txt
 *	tree/dangling -> nowhere  tree/devnull -> /dev/null
 *	tree/fifo (a FIFO)  tree/socket (a socket)
 */
class ScanTest : public ::testing::Test {
protected:
    // dir is declared before cwd, so the scratch directory is built first and cwd can enter it;
    // every relative path below depends on that chdir.
    void SetUp() override
    {
        ASSERT_TRUE(cwd.ok());
        dir.write("tree/a.txt", "a");
        dir.write("tree/.hidden", "h");
        dir.write("tree/-", "dash");
        dir.write("tree/archive.zip", "PK");
        dir.write("tree/sub/b.txt", "b");
        dir.write("tree/sub/deep/c.txt", "c");
        // A symbolic link's target is resolved from the link's own directory, so "sub" names
        // tree/sub and "a.txt" names tree/a.txt.
        ASSERT_EQ(symlink("sub", "tree/link_dir"), 0);
        ASSERT_EQ(symlink("a.txt", "tree/link_file"), 0);
        ASSERT_EQ(symlink("nowhere", "tree/dangling"), 0);
        // A link to a character device, so that the scan meets a special file through a link.
        ASSERT_EQ(symlink("/dev/null", "tree/devnull"), 0);
        // Opening a FIFO for reading blocks until a writer comes, which is why the scan must not
        // read it unless asked.
        ASSERT_EQ(mkfifo("tree/fifo", 0644), 0);
        ASSERT_TRUE(make_socket_file("tree/socket"));
    }

    /* The position of a stored name in the found list, -1 when absent. */
    static long position(const std::string &stored)
    {
        // A linear walk over the global found list; it is static because it reads only the shared
        // lists and no fixture member.
        long k = 0;
        for (const found_entry &node : lists.found) {
            if (node.stored_name() == stored) {
                return k;
            }
            k++;
        }
        return -1;
    }

    TempDir dir;
    CwdGuard cwd{dir.path()};
    CapturedMessages messages;
};

TEST_F(ScanTest, DirectoryWithoutRecursion)
{
    // Without recursion, a directory yields one entry whose stored and disk names both gain a
    // trailing slash, and its content is not entered.
    EXPECT_EQ(scan_path("tree", 1), 0);
    EXPECT_EQ(found_stored_names(), Names{"tree/"});
    EXPECT_EQ(lists.found.front().fs_name(), "tree/");
    // The found list is shared state, so the second scan appends to the first; a name that already
    // ends in "/" gains no second slash.
    EXPECT_EQ(scan_path("tree/sub/", 1), 0);
    EXPECT_EQ(found_stored_names(), (Names{"tree/", "tree/sub/"}));

    // The list is cleared so that the empty check below sees only the -D scan.
    lists.found.clear();
    settings.dirnames = 0;   /* -D */
    EXPECT_EQ(scan_path("tree", 1), 0);
    EXPECT_TRUE(lists.found.empty());

    /* "." adds no name of its own. */
    settings.dirnames = 1;
    // Nothing is found and nothing is warned: "." is neither stored nor reported as unmatched.
    EXPECT_EQ(scan_path(".", 1), 0);
    EXPECT_TRUE(lists.found.empty());
    EXPECT_EQ(messages.text(), "");
}

// With recursion, link_dir is followed as if it were sub, so sub's content appears twice under two
// names. The archive named as zipfile is left out without a message because verbose is off. The
// list is in byte order, where "-" (0x2D) sorts before "." (0x2E) and both sort before letters.
TEST_F(ScanTest, RecursionFindsEverythingAndWarnsAboutTheRest)
{
    settings.recurse = 1;
    archive_io.zipfile = "tree/archive.zip";
    EXPECT_EQ(scan_path("tree", 1), 0);
    EXPECT_EQ(found_stored_names(),
              (Names{"tree/", "tree/-", "tree/.hidden", "tree/a.txt", "tree/link_dir/",
                     "tree/link_dir/b.txt", "tree/link_dir/deep/", "tree/link_dir/deep/c.txt",
                     "tree/link_file", "tree/sub/", "tree/sub/b.txt", "tree/sub/deep/",
                     "tree/sub/deep/c.txt"}));
    /* Each directory comes before its content. */
    EXPECT_LT(position("tree/"), position("tree/a.txt"));
    EXPECT_LT(position("tree/sub/"), position("tree/sub/deep/"));
    EXPECT_LT(position("tree/sub/deep/"), position("tree/sub/deep/c.txt"));
    // With paths kept and no -k, every form of each name equals the stored name and no DOS flag is
    // set.
    for (const found_entry &node : lists.found) {
        EXPECT_EQ(node.fs_name(), node.stored_name());
        EXPECT_EQ(node.match_name(), node.stored_name());
        EXPECT_EQ(node.display_name(), node.stored_name());
        EXPECT_EQ(node.utf8_name(), node.stored_name());
        EXPECT_EQ(node.dos_flag, 0);
    }

    std::string text = messages.text();
    // Each literal becomes a std::string, so WARNING + line joins a char array and a string.
    for (const std::string line :
         {"ignoring FIFO (Named Pipe) - use -FI to read: tree/fifo",
          "ignoring special file: tree/socket", "ignoring special file: tree/devnull",
          "name not matched: tree/dangling"}) {
        // The FIFO, the socket and the link to /dev/null are each refused with a warning, and the
        // dangling link counts as a name that matched nothing.
        EXPECT_NE(text.find(WARNING + line + "\n"), std::string::npos) << line;
    }
    // Exactly four lines, so no other file, the skipped archive included, gave a message.
    EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 4) << text;
}

TEST_F(ScanTest, LinksAreStoredThemselvesWithY)
{
    settings.recurse = 1;
    settings.linkput = 1;   /* -y */
    archive_io.zipfile = "tree/archive.zip";
    EXPECT_EQ(scan_path("tree", 1), 0);
    EXPECT_EQ(found_stored_names(),
              (Names{"tree/", "tree/-", "tree/.hidden", "tree/a.txt", "tree/dangling",
                     "tree/devnull", "tree/link_dir", "tree/link_file", "tree/sub/",
                     "tree/sub/b.txt", "tree/sub/deep/", "tree/sub/deep/c.txt"}));
    /* Only the FIFO and the socket are left out now. */
    std::string text = messages.text();
    EXPECT_NE(text.find("ignoring FIFO (Named Pipe) - use -FI to read: tree/fifo\n"),
              std::string::npos);
    EXPECT_NE(text.find("ignoring special file: tree/socket\n"), std::string::npos);
    EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 2) << text;
}

TEST_F(ScanTest, RecursionWithoutDirectoryNames)
{
    settings.recurse = 1;
    settings.dirnames = 0;
    // Without directory names, recursion still enters deep, but only plain files are stored.
    EXPECT_EQ(scan_path("tree/sub", 1), 0);
    EXPECT_EQ(found_stored_names(), (Names{"tree/sub/b.txt", "tree/sub/deep/c.txt"}));
}

TEST_F(ScanTest, ADirectoryNamedTwoWaysIsStoredOnce)
{
    settings.recurse = 1;
    // "tree/sub" and "tree/sub//" give the same stored names, so each file is found twice before
    // the duplicate check.
    for (const char *path : {"tree/sub", "tree/sub//"}) {
        EXPECT_EQ(scan_path(path, 1), 0) << path;
    }
    // check_duplicate_names returns 0 and leaves each name once, with no message, because the
    // duplicates are the same file under the same names.
    EXPECT_EQ(check_duplicate_names(), 0);
    EXPECT_EQ(found_stored_names(), (Names{"tree/sub/", "tree/sub/b.txt", "tree/sub/deep/",
                                           "tree/sub/deep/c.txt"}));
    EXPECT_EQ(messages.text(), "");
}

/* Runs body in a child process whose descriptors are limited to limit;
 * the test passes when body returns true. */
void in_child_with_descriptors(rlim_t limit, const std::function<bool()> &body)
{
    // The fork keeps the lowered descriptor limit out of the test process. The child ends with
    // _exit so that the copy of the test framework runs no teardown and flushes no buffers twice,
    // and its verdict reaches the parent only through the exit status.
    pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        struct rlimit lower = {limit, limit};
        if (setrlimit(RLIMIT_NOFILE, &lower) != 0) {
            // Status 90 tells a failed setrlimit apart from a failed body, which gives 1.
            _exit(90);
        }
        _exit(body() ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    // WIFEXITED is false when the child died from a signal, such as a crash during the scan.
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
}

TEST_F(ScanTest, TreeDeeperThanTheDescriptorLimitIsScannedWhole)
{
    // 300 nested folders with only 64 descriptors: the scan must not hold one descriptor open for
    // each level it is inside.
    constexpr int LEVELS = 300;
    std::string path = "deep";
    for (int i = 0; i < LEVELS; i++) {
        path += "/d";
    }
    dir.write(path + "/bottom", "b");
    settings.recurse = 1;
    in_child_with_descriptors(64, [&] {
        int r = scan_path("deep", 1);
        std::string text = messages.text();
        // 302 expected entries: "deep/", then 300 "d/" folders, then the one file "bottom".
        if (r != 0 || lists.found.size() != LEVELS + 2 || !text.empty()) {
            std::fprintf(stderr, "r=%d found=%zu text=%s\n", r, lists.found.size(), text.c_str());
            return false;
        }
        // Each folder comes before its content, so the deepest file is last.
        return lists.found.back().stored_name() == path + "/bottom";
    });
}

// Each level is made with a relative mkdir and then entered, because the whole path soon becomes
// too long to pass to the system. With a PATH_MAX of 4096 the loop makes 21 components of 200
// bytes, 4200 bytes plus "long".
TEST_F(ScanTest, PathTooLongForTheSystemIsReportedWithItsCause)
{
    /* Components of 200 bytes, made one level at a time, until the whole
     * path is longer than the system takes. */
    const std::string component(200, 'n');
    std::string path = "long";
    ASSERT_EQ(mkdir(path.c_str(), 0755), 0);
    {
        // The inner guard brings the process back to the scratch directory after the chdir calls
        // in the loop moved it down.
        CwdGuard inside(path);
        ASSERT_TRUE(inside.ok());
        for (int i = 0; i < PATH_MAX / 200 + 1; i++) {
            ASSERT_EQ(mkdir(component.c_str(), 0755), 0);
            ASSERT_EQ(chdir(component.c_str()), 0);
            path += "/" + component;
        }
        // If open fails it returns -1, close(-1) fails too, and the assertion reports it.
        ASSERT_EQ(close(open("file", O_CREAT | O_WRONLY, 0644)), 0);
    }
    path += "/file";

    /* It may well exist: a file the run cannot read, named with the
     * cause, never a name that matched nothing. */
    EXPECT_EQ(scan_path(path.c_str(), 1), 0);
    EXPECT_EQ(messages.text(), std::string(WARNING) + "could not open for reading: " + path + "\n");
    EXPECT_TRUE(lists.found.empty());
    EXPECT_EQ(progress.unreadable_files, 1);

    /* Met while recursing, it ends the run with 18, after the rest. */
    auto result = run_archiver({"zip", "a.zip", "long"}, [&] {
        settings.recurse = 1;
        int r = scan_path("long", 1);
        return complete_run(status_after_unreadable_files(r));
    });
    EXPECT_EQ(result.status, ziperr::OPEN);
    // Only the start of the message is checked, since the cut where the path grows too long is not
    // fixed; substr limits the failure output to 400 bytes.
    ASSERT_NE(result.text.find("could not open for reading: long/"), std::string::npos)
        << result.text.substr(0, 400);
    EXPECT_EQ(result.text.find("name not matched"), std::string::npos);

    /* With -MM the run ends there, with the cause. */
    result = run_archiver({"zip", "-MM", "a.zip", path});
    EXPECT_EQ(result.status, ziperr::OPEN);
    const std::string report = "zip I/O error: File name too long\nzip error: "
                               "File not found or no read permission (" + path + ")\n";
    EXPECT_NE(result.text.find(report), std::string::npos) << result.text.substr(0, 400);
}

TEST_F(ScanTest, JunkedPathsAreFilteredByTheWholePath)
{
    settings.recurse = 1;
    // -j keeps only the last component of each stored name, so the two reaches of b.txt and c.txt
    // would both give the names "b.txt" and "c.txt".
    settings.pathput = 0;   /* -j */
    lists.patterns = {{"tree/sub/*", 'x'}};
    archive_io.zipfile = "tree/archive.zip";
    // The -x pattern is matched against the whole path before the junking, so it drops
    // tree/sub/b.txt but keeps the copy reached through link_dir.
    EXPECT_EQ(scan_path("tree", 1), 0);
    /* Directory names become empty and are dropped; the -x pattern
     * removes the files under tree/sub but not the same files reached
     * through tree/link_dir. */
    EXPECT_EQ(found_stored_names(),
              (Names{"-", ".hidden", "a.txt", "b.txt", "c.txt", "link_file"}));
    for (const found_entry &node : lists.found) {
        // rfind(prefix, 0) looks for the prefix only at position 0, so this checks that no kept
        // file was reached through tree/sub/.
        EXPECT_EQ(node.fs_name().rfind("tree/sub/", 0), std::string::npos) << node.fs_name();
    }
}

TEST_F(ScanTest, EightThreeNamesAreFilteredByTheWholePath)
{
    // -k turns the stored name upper case, but the include pattern is matched against the disk
    // path in lower case.
    settings.dosify = 1;    /* -k */
    lists.patterns = {{"tree/sub/*.txt", 'i'}};
    // icount says that one include pattern is active; the 'i' pattern applies through that count.
    lists.icount = 1;
    EXPECT_EQ(scan_path("tree/sub/b.txt", 1), 0);
    EXPECT_EQ(scan_path("tree/a.txt", 1), 0);
    // tree/a.txt does not match the include pattern, so only b.txt is kept.
    ASSERT_EQ(found_stored_names(), Names{"TREE/SUB/B.TXT"});
    EXPECT_EQ(lists.found.front().dos_flag, 1);
    EXPECT_EQ(lists.found.front().fs_name(), "tree/sub/b.txt");
}

TEST_F(ScanTest, CurrentDirectoryAndAFileNamedDash)
{
    // Scanning "." from inside tree/sub gives stored names with no "./" in front and no trailing
    // "./" entry.
    CwdGuard inside("tree/sub");
    ASSERT_TRUE(inside.ok());
    // dir.write goes through the fixture's directory object, so its path does not follow the
    // changed working directory.
    dir.write("tree/sub/-", "not standard input");
    settings.recurse = 1;
    EXPECT_EQ(scan_path(".", 1), 0);
    EXPECT_EQ(found_stored_names(), (Names{"-", "b.txt", "deep/", "deep/c.txt"}));
    /* The file "-" is reached by a path that names it, not standard input. */
    for (const found_entry &node : lists.found) {
        if (node.stored_name() == "-") {
            // The disk name keeps the "./" so that opening it reaches the file, while a bare "-"
            // would mean standard input.
            EXPECT_EQ(node.fs_name(), "./-");
        }
    }
}

TEST_F(ScanTest, DashGivenByTheUserIsStandardInput)
{
    CwdGuard inside("tree");   /* holds a file named "-" */
    ASSERT_TRUE(inside.ok());
    // With a second argument of 0, "-" is stored as "-" and kept as the disk name even though a
    // file of that name exists here.
    EXPECT_EQ(scan_path("-", 0), 0);
    ASSERT_EQ(lists.found.size(), 1u);
    EXPECT_EQ(lists.found.front().fs_name(), "-");
    EXPECT_EQ(lists.found.front().stored_name(), "-");
}

TEST_F(ScanTest, FifoIsReadOnlyWithFI)
{
    // Without -FI the FIFO gives a warning and is not stored; allow_fifo stores it with a second
    // warning, and both lines appear in this order.
    EXPECT_EQ(scan_path("tree/fifo", 1), 0);
    EXPECT_TRUE(lists.found.empty());
    settings.allow_fifo = 1;
    EXPECT_EQ(scan_path("tree/fifo", 1), 0);
    EXPECT_EQ(found_stored_names(), Names{"tree/fifo"});
    EXPECT_EQ(messages.text(),
              std::string(WARNING) + "ignoring FIFO (Named Pipe) - use -FI to read: tree/fifo\n" +
                  WARNING + "Reading FIFO (Named Pipe): tree/fifo\n");
}

TEST_F(ScanTest, SpecialFiles)
{
    EXPECT_EQ(scan_path("tree/socket", 1), 0);
    EXPECT_EQ(scan_path("tree/devnull", 1), 0);
    std::string expected = std::string(WARNING) + "ignoring special file: tree/socket\n" +
                           WARNING + "ignoring special file: tree/devnull\n";
    /* A character device of its own, where this process may make one. */
    if (mknod("tree/chardev", S_IFCHR | 0600, makedev(1, 3)) == 0) {
        EXPECT_EQ(scan_path("tree/chardev", 1), 0);
        expected += std::string(WARNING) + "ignoring special file: tree/chardev\n";
    }
    EXPECT_TRUE(lists.found.empty());
    EXPECT_EQ(messages.text(), expected);
}

TEST_F(ScanTest, TheArchiveItselfIsSkipped)
{
    archive_io.zipfile = "tree/archive.zip";
    // verbose makes each skip print its message, which carries no warning prefix.
    settings.verbose = 1;
    EXPECT_EQ(scan_path("tree/archive.zip", 1), 0);
    // A link to the archive, and a path through "..", lead to the same file and are skipped too,
    // so the comparison is by file, not by spelling.
    ASSERT_EQ(symlink("archive.zip", "tree/link_zip"), 0);
    EXPECT_EQ(scan_path("tree/link_zip", 1), 0);
    EXPECT_EQ(scan_path("./tree/../tree/archive.zip", 1), 0);
    EXPECT_TRUE(lists.found.empty());
    EXPECT_EQ(messages.text(), "file matches zip file -- skipping\n"
                               "file matches zip file -- skipping\n"
                               "file matches zip file -- skipping\n");
    /* A copy with the same content is another file. */
    dir.write("tree/copy.zip", "PK");
    EXPECT_EQ(scan_path("tree/copy.zip", 1), 0);
    EXPECT_EQ(found_stored_names(), Names{"tree/copy.zip"});

    /* An archive written to standard output has no file to skip. */
    lists.found.clear();
    // Both the identity and the name are cleared, so no earlier archive's identity is left to
    // compare against.
    archive_io.zipfile_identity = ArchiveIdentity{};
    archive_io.zipfile = "-";
    EXPECT_EQ(scan_path("tree/archive.zip", 1), 0);
    EXPECT_EQ(found_stored_names(), Names{"tree/archive.zip"});
}

TEST_F(ScanTest, EachRunComparesWithItsOwnArchive)
{
    Names first_run, second_run;
    // Builds one run body for each archive name; found is captured by reference so the list
    // survives after the run ends.
    auto scan_run = [](const char *zipfile, Names &found) {
        return [zipfile, &found] {
            archive_io.zipfile = zipfile;
            // Each run scans both files; the one that is that run's archive is skipped and the
            // other is stored.
            int r = scan_path("tree/archive.zip", 1) + scan_path("tree/a.txt", 1);
            found = found_stored_names();
            return complete_run(r);
        };
    };
    EXPECT_EQ(run_archiver({"zip"}, scan_run("tree/archive.zip", first_run)).status, 0);
    // The second run skips tree/a.txt and stores tree/archive.zip, so the identity found in the
    // first run is not reused.
    EXPECT_EQ(run_archiver({"zip"}, scan_run("tree/a.txt", second_run)).status, 0);
    EXPECT_EQ(first_run, Names{"tree/a.txt"});
    EXPECT_EQ(second_run, Names{"tree/archive.zip"});
}

TEST_F(ScanTest, NamesNotOnDiskArePatternsOverTheArchive)
{
    // A name that is neither on disk nor matching any entry gives SCAN_NOT_MATCHED.
    EXPECT_EQ(scan_path("nothere", 1), SCAN_NOT_MATCHED);

    for (const char *name : {"old/a", "old/b", "new/c"}) {
        lists.zfiles.push_back(entry_named(name));
        // fs_name differs from the stored name, which shows that the diagnostics name the entry by
        // its disk name.
        lists.zfiles.back().fs_name = std::string("disk/") + name;
    }
    lists.patterns = {{"*b", 'x'}};
    settings.verbose = 1;
    EXPECT_EQ(scan_path("./old/*", 1), 0);
    EXPECT_EQ(scan_path("zzz*", 1), SCAN_NOT_MATCHED);
    /* Only an excluded entry matches: still no "not matched". */
    EXPECT_EQ(scan_path("old/b", 1), 0);
    Names marked;
    for (const archive_entry &entry : lists.zfiles) {
        if (entry.action_mark) {
            marked.push_back(entry.stored_name);
        }
    }
    EXPECT_EQ(marked, Names{"old/a"});
    // Patterns over the archive mark entries and never add found files.
    EXPECT_TRUE(lists.found.empty());
    EXPECT_EQ(messages.text(), "zip diagnostic: including disk/old/a\n"
                               "zip diagnostic: excluding disk/old/b\n"
                               "zip diagnostic: excluding disk/old/b\n");
}

TEST_F(ScanTest, FileInTheArchiveMarksItsEntry)
{
    lists.zfiles.push_back(entry_named("tree/a.txt"));
    lists.zfiles.front().fs_name = "elsewhere";
    lists.zfiles.front().display_name = "old display";
    lists.zfiles.push_back(entry_named("tree/sub/b.txt"));
    // The entry indexes are needed for a disk file to be looked up among the archive's entries by
    // its stored name.
    build_entry_indexes(1);
    // "./tree/a.txt" reduces to the stored name tree/a.txt, so it reaches the first entry.
    EXPECT_EQ(scan_path("./tree/a.txt", 1), 0);
    EXPECT_EQ(scan_path("tree/a.txt", 1), 0);   /* twice is no error */
    const archive_entry &a = lists.zfiles.front();
    EXPECT_EQ(a.action_mark, 1);
    // The scan replaces the entry's disk name and display name with those of the file just found.
    EXPECT_EQ(a.fs_name, "tree/a.txt");
    EXPECT_EQ(a.display_name, "tree/a.txt");
    EXPECT_TRUE(lists.found.empty());

    lists.patterns = {{"*b.txt", 'x'}};
    settings.verbose = 1;
    EXPECT_EQ(scan_path("tree/sub/b.txt", 1), 0);
    // Excluded by -x, the entry stays unmarked, yet its disk name is still updated; this message
    // has no "zip diagnostic" prefix.
    EXPECT_EQ(lists.zfiles.back().action_mark, 0);
    EXPECT_EQ(lists.zfiles.back().fs_name, "tree/sub/b.txt");
    EXPECT_TRUE(lists.found.empty());
    EXPECT_EQ(messages.text(), "excluding tree/sub/b.txt\n");
}

TEST_F(ScanTest, EmptyStoredName)
{
    /* The root with paths kept and without recursion is refused. */
    auto result = run_archiver({"zip"}, [] { return complete_run(scan_path("/", 1)); });
    EXPECT_EQ(result.status, 5);
    EXPECT_EQ(result.text, "\nzip error: Internal logic error (empty name without -j or -r)\n");

    /* With -j the empty name is dropped. */
    settings.pathput = 0;
    // With -j, both "/" and "tree/" reduce to an empty name, which is dropped with no error.
    EXPECT_EQ(scan_path("/", 1), 0);
    EXPECT_EQ(scan_path("tree/", 1), 0);
    EXPECT_TRUE(lists.found.empty());
}

TEST_F(ScanTest, ControlCharactersInNames)
{
    dir.write("tree/bell\x07name", "x");
    // The stored name keeps the raw 0x07 byte, while the display name uses caret notation: 0x07
    // plus '@' (0x40) gives 'G', so "^G".
    EXPECT_EQ(scan_path("tree/bell\x07name", 1), 0);
    ASSERT_EQ(lists.found.size(), 1u);
    EXPECT_EQ(lists.found.front().stored_name(), "tree/bell\x07name");
    EXPECT_EQ(lists.found.front().display_name(), "tree/bell^Gname");
}

TEST_F(ScanTest, UnreadableDirectoryIsNamedInAWarning)
{
    dir.mkdir("locked/inner");
    // locked gets mode 0, and the scratch directory is opened to 0755 so that a lesser user can
    // still reach locked.
    ASSERT_EQ(chmod(dir.file("locked").c_str(), 0), 0);
    ASSERT_EQ(chmod(dir.path().c_str(), 0755), 0);
    /* Permissions do not stop the superuser: look as an ordinary user. */
    pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        // Root ignores permission bits, so the child drops to another user id; 90 reports that it
        // could not.
        if (geteuid() == 0 && setuid(65534) != 0) {
            _exit(90);
        }
        settings.recurse = 1;
        // The folder itself is still stored as "locked/", its content cannot be listed, and it
        // counts as one unreadable file.
        int r = scan_path("locked", 1);
        std::string text = messages.text();
        /* A folder the run cannot read, never an empty one: the run is to
         * end with 18. */
        bool ok = r == 0 && found_stored_names() == Names{"locked/"} &&
                  text == std::string(WARNING) + "could not open for reading: locked\n" &&
                  progress.unreadable_files == 1;
        if (!ok) {
            std::fprintf(stderr, "r=%d text=%s\n", r, text.c_str());
        }
        _exit(ok ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    // A status of 90 means the check could not run as an ordinary user, which is reported apart
    // from a failed check.
    ASSERT_NE(WEXITSTATUS(status), 90) << "cannot become an ordinary user";
    EXPECT_EQ(WEXITSTATUS(status), 0);
    // Gives back permissions on locked so that the tree under it can be entered and removed again.
    chmod(dir.file("locked").c_str(), 0700);
}

TEST_F(ScanTest, LinkBackToADirectoryBeingScannedIsNotEnteredAgain)
{
    dir.write("loop/f", "f");
    // loop/again and loop/sub/back both lead back to loop while loop is being scanned.
    ASSERT_EQ(symlink(".", dir.file("loop/again").c_str()), 0);
    dir.mkdir("loop/sub");
    ASSERT_EQ(symlink("..", dir.file("loop/sub/back").c_str()), 0);
    settings.recurse = 1;
    // Each link is stored as a directory name but is not entered again, and each gives the warning
    // below.
    EXPECT_EQ(scan_path("loop", 1), 0);
    Names found = found_stored_names();
    // The order in which the directory is read is not what this test checks, so the names are
    // sorted first.
    std::sort(found.begin(), found.end());
    EXPECT_EQ(found, (Names{"loop/", "loop/again/", "loop/f", "loop/sub/", "loop/sub/back/"}));
    const std::string warning =
        std::string(WARNING) + "directory already being scanned (symbolic link loop), skipped: ";
    std::string text = messages.text();
    EXPECT_NE(text.find(warning + "loop/again\n"), std::string::npos) << text;
    EXPECT_NE(text.find(warning + "loop/sub/back\n"), std::string::npos) << text;
}

TEST_F(ScanTest, ScanningDisplay)
{
    /* Delays of -1 second make the display show at once. */
    progress.scan_delay = -1;
    progress.scan_dot_time = -1;
    for (int k = 0; k < 350; k++) {
        // add_found_name adds to the found list directly, without looking at the disk.
        ASSERT_EQ(add_found_name(("f" + std::to_string(k)).c_str(), 1), 0);
    }
    EXPECT_EQ(progress.scan_count, 350u);
    EXPECT_EQ(lists.found.size(), 350u);
    EXPECT_EQ(messages.text(), "Scanning files ..");
    // The display line ends with no newline, so the message state records an open line for the
    // next message to end.
    EXPECT_EQ(streams.mesg_line_started, 1);

    /* Quiet runs show nothing; the usual delays show nothing this soon. */
    CapturedMessages quiet;
    // noisy at 0 holds back the display even with the delay at -1.
    streams.noisy = 0;
    progress.scan_delay = -1;
    for (int k = 0; k < 200; k++) {
        add_found_name("q", 1);
    }
    EXPECT_EQ(quiet.text(), "");
    CapturedMessages soon;
    for (int k = 0; k < 200; k++) {
        add_found_name("s", 1);
    }
    EXPECT_EQ(soon.text(), "");
}

TEST_F(ScanTest, RemoveFoundEntry)
{
    for (const char *name : {"a", "b", "c"}) {
        add_found_name(name, 1);
    }
    // remove_found_entry returns the position after the one it removed, like erase on a list.
    auto next = remove_found_entry(std::next(lists.found.begin()));
    EXPECT_EQ(next->stored_name(), "c");
    EXPECT_EQ(found_stored_names(), (Names{"a", "c"}));
    // Removing the last entry returns end().
    EXPECT_EQ(remove_found_entry(next), lists.found.end());
    EXPECT_EQ(found_stored_names(), Names{"a"});
}


/* ---------------------------------------------------------------------
 * Looks that fail.  Only ENOENT and ENOTDIR say that a file is not
 * there: a named file, a file met in a folder, or a folder whose look,
 * listing or open fails otherwise is a file the run cannot read.  It is
 * named with "could not open for reading: ", never "name not matched" or
 * left out in silence; an entry of its name stays as the archive holds it
 * (-FS deletes it not), -m removes it not, and the run ends with 18 (at
 * once with -MM).  A look at the archive's own name, or at --out's, that
 * fails ends the run before anything changes.
 */

/* The folder of the runs below: d/a.txt in the archive t.zip and newer on
 * disk, d/b.txt, d/sub/c.txt, d/sub/e.txt and the link d/link. */
class FailedLookTest : public ::testing::Test {
protected:
    // t.zip is built by a real run holding the old d/a.txt; its bytes are saved so that each row
    // can start again from them.
    void SetUp() override
    {
        ASSERT_TRUE(cwd.ok());
        dir.write("d/a.txt", "old a\n");
        auto made = run_archiver({"zip", "-q", "t.zip", "d/a.txt"});
        ASSERT_EQ(made.status, 0) << made.text;
        archive = archtest::read_file("t.zip");
        dir.write("d/a.txt", "new a\n");
        // Both the access and the modification times are set 100 seconds ahead, so d/a.txt is
        // newer than its entry and -u and -f want it.
        struct timeval later[2] = {{time(nullptr) + 100, 0}, {time(nullptr) + 100, 0}};
        ASSERT_EQ(utimes("d/a.txt", later), 0);
        dir.write("d/b.txt", "b\n");
        dir.write("d/sub/c.txt", "c\n");
        dir.write("d/sub/e.txt", "e\n");
        ASSERT_EQ(symlink("b.txt", "d/link"), 0);
    }

    TempDir dir;
    CwdGuard cwd{dir.path()};
    std::string archive;
};

// The same prefix as WARNING followed by the message every failed look gives.
const char COULD_NOT_OPEN[] = "        zip warning: could not open for reading: ";

/* The lines of text, sorted. */
Names sorted_lines(const std::string &text)
{
    // Each line keeps its newline, and a last line without one is kept as it is; "b\na\n" gives
    // {"a\n", "b\n"}.
    Names lines;
    std::size_t start = 0;
    while (start < text.size()) {
        std::size_t end = text.find('\n', start);
        end = end == std::string::npos ? text.size() : end + 1;
        lines.push_back(text.substr(start, end - start));
        start = end;
    }
    std::sort(lines.begin(), lines.end());
    return lines;
}

struct FailedLookRow {
    const char *name;
    std::vector<std::string> words;     /* after "zip" */
    // The calls made to fail during the run, each given by its kind, the name it acts on and the
    // errno it returns.
    std::vector<archtest::CallFault> faults;
    // The run's expected exit status.
    int status;
    std::string text;                   /* the run's whole text */
    Names entries;                      /* of t.zip afterwards; empty: unchanged */
    Names kept;                         /* files still there afterwards */
};

TEST_F(FailedLookTest, IsAFileTheRunCannotRead)
{
    using archtest::Call;
    const std::string unchanged;
    const std::string w = COULD_NOT_OPEN;
    // The text shared by the three rows whose folder d/sub cannot be read: sub is stored as
    // "d/sub/" but its files are not.
    const std::string FOLDER = w + "d/sub\nupdating: d/a.txt (stored 0%)\n"
                                   "  adding: d/ (stored 0%)\n  adding: d/b.txt (stored 0%)\n"
                                   "  adding: d/link (stored 0%)\n  adding: d/sub/ (stored 0%)\n";
    // The -m row keeps d/b.txt on disk because it was never added. The -u and -f rows leave the
    // archive unchanged because the only wanted file could not be read. Only --out's name gives
    // status 15; every other row gives 18.
    const FailedLookRow rows[] = {
        {"named file", {"t.zip", "d/b.txt", "d/sub/c.txt"}, {{Call::STAT, "d/b.txt", EIO, 0}},
         18, w + "d/b.txt\n  adding: d/sub/c.txt (stored 0%)\n", {"d/a.txt", "d/sub/c.txt"}, {}},
        {"named file with -MM", {"-MM", "t.zip", "d/b.txt", "d/sub/c.txt"},
         {{Call::STAT, "d/b.txt", EIO, 0}}, 18,
         w + "d/b.txt\nzip I/O error: Input/output error\n"
             "zip error: File not found or no read permission (d/b.txt)\n", {}, {}},
        {"named file, no folder may be searched", {"t.zip", "d/b.txt"},
         {{Call::STAT, "d/b.txt", EACCES, 0}}, 18, w + "d/b.txt\n", {}, {}},
        {"named file under -m", {"-m", "t.zip", "d/b.txt", "d/sub/c.txt"},
         {{Call::STAT, "d/b.txt", EIO, 0}}, 18,
         w + "d/b.txt\n  adding: d/sub/c.txt (stored 0%)\n", {"d/a.txt", "d/sub/c.txt"},
         {"d/b.txt"}},
        {"entry's file under -u", {"-u", "t.zip", "d/a.txt"}, {{Call::STAT, "d/a.txt", EIO, 0}},
         18, w + "d/a.txt\n", {}, {}},
        {"entry's file under -f", {"-f", "t.zip", "d/a.txt"}, {{Call::STAT, "d/a.txt", EIO, 0}},
         18, w + "d/a.txt\n", {}, {}},
        {"entry's file in the update selection", {"-u", "t.zip", "d/a.txt", "d/b.txt"},
         {{Call::STAT, "d/a.txt", EIO, 2}}, 18, w + "d/a.txt\n  adding: d/b.txt (stored 0%)\n",
         {"d/a.txt", "d/b.txt"}, {}},
        {"entry's file in the update selection with -MM",
         {"-MM", "-u", "t.zip", "d/a.txt", "d/b.txt"}, {{Call::STAT, "d/a.txt", EIO, 2}}, 18,
         w + "d/a.txt\nzip I/O error: Input/output error\n"
             "zip error: File not found or no read permission (was zipping d/a.txt)\n", {}, {}},
        {"entry's file under -FS", {"-FS", "-r", "t.zip", "d"}, {{Call::STAT, "d/a.txt", EIO, 0}},
         18,
         w + "d/a.txt\n  adding: d/ (stored 0%)\n  adding: d/b.txt (stored 0%)\n"
             "  adding: d/link (stored 0%)\n  adding: d/sub/ (stored 0%)\n"
             "  adding: d/sub/c.txt (stored 0%)\n  adding: d/sub/e.txt (stored 0%)\n",
         {"d/a.txt", "d/", "d/b.txt", "d/link", "d/sub/", "d/sub/c.txt", "d/sub/e.txt"},
         {}},
        {"file met in a folder", {"-r", "t.zip", "d"}, {{Call::STAT, "d/b.txt", EIO, 0}}, 18,
         w + "d/b.txt\nupdating: d/a.txt (stored 0%)\n  adding: d/ (stored 0%)\n"
             "  adding: d/link (stored 0%)\n  adding: d/sub/ (stored 0%)\n"
             "  adding: d/sub/c.txt (stored 0%)\n  adding: d/sub/e.txt (stored 0%)\n",
         {"d/a.txt", "d/", "d/link", "d/sub/", "d/sub/c.txt", "d/sub/e.txt"}, {}},
        {"file met in a folder, whose one look might find the archive", {"-r", "t.zip", "d"},
         {{Call::STAT, "d/b.txt", EIO, 1}}, 18,
         w + "d/b.txt\nupdating: d/a.txt (stored 0%)\n  adding: d/ (stored 0%)\n"
             "  adding: d/link (stored 0%)\n  adding: d/sub/ (stored 0%)\n"
             "  adding: d/sub/c.txt (stored 0%)\n  adding: d/sub/e.txt (stored 0%)\n",
         {"d/a.txt", "d/", "d/link", "d/sub/", "d/sub/c.txt", "d/sub/e.txt"}, {}},
        {"folder that cannot be opened", {"-r", "t.zip", "d"}, {{Call::OPENDIR, "d/sub", EIO}},
         18, FOLDER, {"d/a.txt", "d/", "d/b.txt", "d/link", "d/sub/"}, {}},
        {"folder whose listing fails", {"-r", "t.zip", "d"}, {{Call::LISTING, "sub", EIO}}, 18,
         FOLDER, {"d/a.txt", "d/", "d/b.txt", "d/link", "d/sub/"}, {}},
        {"folder that cannot be looked at", {"-r", "t.zip", "d"}, {{Call::FSTAT, "sub", EIO}}, 18,
         FOLDER, {"d/a.txt", "d/", "d/b.txt", "d/link", "d/sub/"}, {}},
        {"the archive's name", {"t.zip", "d/b.txt"}, {{Call::STAT, "t.zip", EIO, 2}}, 18,
         "zip I/O error: Input/output error\n"
         "zip error: File not found or no read permission (t.zip)\n", {}, {}},
        {"the archive's name, with --out", {"t.zip", "d/b.txt", "--out", "o.zip"},
         {{Call::STAT, "t.zip", EIO, 0}, {Call::LSTAT, "t.zip", EIO, 0}}, 18,
         "zip I/O error: Input/output error\n"
         "zip error: File not found or no read permission (t.zip)\n", {}, {}},
        {"--out's name", {"t.zip", "d/b.txt", "--out", "o.zip"}, {{Call::STAT, "o.zip", EIO}},
         15, "zip I/O error: Input/output error\nzip error: Could not create output file (o.zip)\n",
         {}, {}},
    };
    for (const FailedLookRow &row : rows) {
        SCOPED_TRACE(row.name);
        // Each row restores the archive and the files, since the row before it may have changed
        // the archive or, under -m, removed files.
        dir.write("t.zip", archive);
        dir.write("d/b.txt", "b\n");
        dir.write("d/sub/c.txt", "c\n");
        dir.write("o.zip", "old out");
        std::vector<std::string> words{"zip"};
        words.insert(words.end(), row.words.begin(), row.words.end());
        archtest::RunResult run{};
        {
            // The faults are active only inside this scope, so the reads made by the checks below
            // are not failed; failed() shows that a fault was met.
            archtest::CallFaults faults(row.faults);
            run = run_archiver(words);
            EXPECT_GE(faults.failed(), 1);
        }
        EXPECT_EQ(run.status, row.status);
        /* The lines in order, but for those of a folder's listing. */
        EXPECT_EQ(sorted_lines(run.text), sorted_lines(row.text));
        EXPECT_EQ(run.text.find("name not matched"), std::string::npos) << run.text;
        // An empty entries list stands for an archive whose bytes must not change.
        if (row.entries.empty()) {
            EXPECT_TRUE(archtest::read_file("t.zip") == archive) << "the archive changed";
        } else {
            Names entries = archtest::archive_entry_names("t.zip");
            std::sort(entries.begin(), entries.end());
            Names expected = row.entries;
            std::sort(expected.begin(), expected.end());
            EXPECT_EQ(entries, expected);
        }
        for (const std::string &file : row.kept) {
            EXPECT_TRUE(archtest::file_exists(file)) << file;
        }
        // o.zip is written before each run, and it must be left untouched even by the rows that
        // name it with --out.
        EXPECT_EQ(archtest::read_file("o.zip"), "old out");
    }
}

/* A pattern whose look fails (a folder on its way may not be searched)
 * still names the archive's entries it matches: -d deletes them, -u
 * examines their files, which can be read. */
TEST_F(FailedLookTest, PatternStillNamesEntries)
{
    using archtest::Call;
    struct Row {
        const char *name;
        std::vector<std::string> words;
        std::string text;
        Names entries;
    } rows[] = {
        {"-d", {"zip", "-d", "t.zip", "d/*"},
         "deleting: d/a.txt\n        zip warning: zip file empty\n", {}},
        {"-u", {"zip", "-u", "t.zip", "d/*"}, "updating: d/a.txt (stored 0%)\n", {"d/a.txt"}},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.name);
        dir.write("t.zip", archive);
        archtest::RunResult run{};
        {
            archtest::CallFaults faults({{Call::STAT, "d/*", EACCES, 0}});
            run = run_archiver(row.words);
            // Exactly one fault is met, so nothing else was looked up under the pattern's name.
            EXPECT_EQ(faults.failed(), 1);
        }
        EXPECT_EQ(run.status, 0) << run.text;
        EXPECT_EQ(run.text, row.text);
        // -d deletes the only entry and leaves an empty archive with a warning; -u replaces
        // d/a.txt with its newer copy.
        EXPECT_EQ(archtest::archive_entry_names("t.zip"), row.entries);
    }
}

} // namespace
