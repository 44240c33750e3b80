/*
 * note_memory_test.cpp --
 *
 *	The notes a run keeps of the files it makes, when there is no memory
 *	for them: the note that lets a crash or a failure remove a new run
 *	file, and the note of a mode a file system refused.  A run that ends
 *	for lack of memory there leaves no file and no open descriptor.
 */

#include "archiver/base/run_state.h"
#include "archiver/base/signals.h"
#include "archiver/base/ziperrors.h"
#include "archiver/syscalls/file_calls.h"
#include "tests/archiver/alloc_faults.h"
#include "tests/archiver/run_helper.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <new>
#include <string>
#include <vector>

using namespace archiver;
using archtest::names_in;
using archtest::open_descriptor_count;
using archtest::read_file;
using archtest::run_archiver;
using archtest::TempDir;

namespace {

int files_made = 0;

int counting_mkstemp(char *path_template)
{
    files_made++;
    return ::mkstemp(path_template);
}

/*
 * A run file is noted for the crash handler before it is made: when the
 * note finds no memory, no file is made at all.  Whichever allocation of
 * the creation fails, the creation either ends in std::bad_alloc with no
 * file left and no descriptor open, or gets by without the block (the
 * record's name of the new descriptor) and makes its file.  Before, the
 * file was made first, noted with the crash signals held, and removed
 * again when the note failed.
 */
TEST(NoteMemory, RunFileWhoseNoteFindsNoMemoryIsNeverMade)
{
    TempDir dir;
    long n = 1;
    for (; n < 100; n++) {
        SCOPED_TRACE("allocation " + std::to_string(n) + " fails");
        const int descriptors = open_descriptor_count();
        bool threw = false;
        bool made = false;
        allocfault::Report report{};
        files_made = 0;
        auto result = run_archiver({"zip"}, [&] {
            std::string path = dir.file("ziXXXXXX");
            file_call_table.mkstemp = counting_mkstemp;
            int fd = -1;
            allocfault::arm(n);
            try {
                fd = create_run_file(path.data(), run_file_use::RUN_FILE);
            } catch (const std::bad_alloc &) {
                threw = true;
            }
            report = allocfault::disarm();
            reset_file_call_table();
            if (fd >= 0) {
                made = true;
                EXPECT_EQ(names_in(dir.path()),
                          std::vector<std::string>{path.substr(dir.path().size() + 1)});
                forget_run_file(path.c_str());
                ::close(fd);
                ::unlink(path.c_str());
            }
            return 0;
        });
        EXPECT_EQ(result.status, 0) << result.text;
        EXPECT_EQ(result.text, "");
        EXPECT_NE(threw, made);
        if (!report.injected) {
            EXPECT_TRUE(made);
            break;
        }
        if (n == 1) {
            EXPECT_TRUE(threw);
            EXPECT_EQ(files_made, 0);
        }
        EXPECT_EQ(names_in(dir.path()), std::vector<std::string>{});
        EXPECT_EQ(open_descriptor_count(), descriptors);
    }
    EXPECT_GT(n, 1);
    EXPECT_LT(n, 100);
}

/* The name of the file fd is open on. */
std::string name_of(int fd)
{
    char link[64];
    std::snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
    char target[PATH_MAX];
    ssize_t length = ::readlink(link, target, sizeof target - 1);
    return length > 0 ? std::string(target, static_cast<std::size_t>(length)) : std::string();
}

/* The change of mode of the first new file in refused_folder that the
 * file system refuses (EPERM), the next allocation then failing: the
 * note of the mode the file kept finds no memory. */
std::string refused_folder;
int refusals = 0;

int refuse_mode_without_memory(int fd, mode_t mode)
{
    if (refusals == 0 && name_of(fd).compare(0, refused_folder.size(), refused_folder) == 0) {
        refusals++;
        allocfault::arm(1);
        errno = EPERM;
        return -1;
    }
    return ::fchmod(fd, mode);
}

/*
 * A new file of the run whose mode the file system refuses, and whose
 * note of the mode it kept then finds no memory: the temporary archive,
 * -FF's archive, the copy beside the archive of a temporary archive made
 * on another file system.  The run ends with 4, the new file is closed
 * and removed, the archive keeps its bytes and its mode, and no
 * descriptor stays open.  Before, the allocation's std::bad_alloc left
 * the new file's descriptor open.
 */
TEST(NoteMemory, NoMemoryToNoteAModeKeptLeavesNoDescriptor)
{
    TempDir probe;
    archtest::OtherFileSystemDir elsewhere(probe.path());
    struct Case {
        const char *what;
        std::vector<std::string> options;   /* before the archive */
        bool repair;
        bool elsewhere;
    } cases[] = {
        {"the temporary archive", {}, false, false},
        {"-FF's archive", {"-FF"}, true, false},
        {"the copy beside the archive", {"-b", elsewhere.path()}, false, true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        if (c.elsewhere && elsewhere.path().empty()) {
            continue;   /* /dev/shm is missing or on the same file system */
        }
        TempDir dir;
        const std::string archive = dir.file("a.zip");
        dir.write("one.txt", "the first file\n");
        const std::string more = dir.write("more.txt", "one more file\n");
        ASSERT_EQ(run_archiver({"zip", "-q", "-j", archive, dir.file("one.txt")}).status, 0);
        ASSERT_EQ(chmod(archive.c_str(), 0640), 0);
        const std::string old_bytes = read_file(archive);
        const std::vector<std::string> names_before = names_in(dir.path());
        std::vector<std::string> words = {"zip"};
        words.insert(words.end(), c.options.begin(), c.options.end());
        words.push_back(archive);
        if (c.repair) {
            words.insert(words.end(), {"--out", dir.file("r.zip")});
        } else {
            words.insert(words.end(), {"-j", more});
        }

        const int descriptors = open_descriptor_count();
        refused_folder = dir.path() + "/zi";
        refusals = 0;
        file_call_table.fchmod = refuse_mode_without_memory;
        auto result = run_archiver(words);
        const allocfault::Report report = allocfault::disarm();
        reset_file_call_table();
        EXPECT_EQ(refusals, 1);
        EXPECT_TRUE(report.injected);
        EXPECT_EQ(result.status, ziperr::MEM) << result.text;
        EXPECT_NE(result.text.find("zip error: Out of memory ("), std::string::npos)
            << result.text;
        EXPECT_EQ(open_descriptor_count(), descriptors);
        EXPECT_TRUE(read_file(archive) == old_bytes);
        struct stat status {};
        EXPECT_EQ(stat(archive.c_str(), &status), 0);
        EXPECT_EQ(status.st_mode & 07777, 0640u);
        EXPECT_EQ(names_in(dir.path()), names_before);
        /* The finished archive made elsewhere stays there, named. */
        if (c.elsewhere) {
            for (const std::string &name : names_in(elsewhere.path())) {
                const std::string path = elsewhere.path() + "/" + name;
                EXPECT_NE(result.text.find("zip warning: new zip file left as: " + path + "\n"),
                          std::string::npos)
                    << result.text;
                ::unlink(path.c_str());
            }
        }
        std::size_t named = 0;
        for (std::size_t at = 0; (at = result.text.find(" left as: ", at)) != std::string::npos;
             at++) {
            named++;
        }
        EXPECT_EQ(named, c.elsewhere ? 1u : 0u) << result.text;
    }
}

} // namespace
