/*
 * swapped_files_test.cpp --
 *
 *	Names whose file is swapped for another while a run works on them:
 *	an archive with other hard links that is to be written over in
 *	place, and the numbered parts of an old split set that are to go.
 *	What stands under the name when the run acts is not always the file
 *	it looked at; only that file is written over or removed, and
 *	anything else keeps its bytes.
 */

#include "archiver/base/run_state.h"
#include "archiver/base/ziperrors.h"
#include "archiver/io/old_parts.h"
#include "archiver/io/replace.h"
#include "archiver/syscalls/file_calls.h"
#include "tests/archiver/run_helper.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <string>
#include <vector>

using namespace archiver;
using archtest::file_exists;
using archtest::names_in;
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

std::string link_text(const std::string &path)
{
    char text[4096];
    ssize_t length = readlink(path.c_str(), text, sizeof text);
    return length < 0 ? std::string() : std::string(text, static_cast<std::size_t>(length));
}

/* What takes the name of a file the run found. */
enum class Intruder {
    FILE,       /* another regular file, renamed over the name */
    LINK,       /* a symbolic link to another file */
};

/* Puts the intruder in the place of name: the file at other renamed over
 * it, or a symbolic link to other.  Returns 0 or -1. */
int swap_in(Intruder kind, const std::string &name, const std::string &other)
{
    if (kind == Intruder::FILE) {
        return ::rename(other.c_str(), name.c_str());
    }
    if (::unlink(name.c_str()) != 0) {
        return -1;
    }
    return ::symlink(other.c_str(), name.c_str());
}

const std::string OLD_BYTES(200000, 'o');
const std::string NEW_BYTES(150000, 'n');
const std::string INTRUDER_BYTES(120000, 'i');

/* The swap the open slot makes once, when the name swapped_name is opened
 * for writing. */
std::string swapped_name;
std::string swapped_other;
Intruder swapped_kind = Intruder::FILE;
int swaps = 0;

int open_after_a_swap(const char *path, int flags, mode_t mode)
{
    if (swaps == 0 && swapped_name == path && (flags & O_ACCMODE) != O_RDONLY) {
        swaps++;
        if (swap_in(swapped_kind, swapped_name, swapped_other) != 0) {
            return -1;
        }
    }
    return ::open(path, flags, mode);
}

/*
 * An archive with another hard link is written over in place, once the
 * walk through its name's links has found it.  When something else takes
 * the name before the write (between the walk and the open of the name,
 * or between the steps of a placement), the placement ends with 15 before
 * a byte is written: another file there keeps its bytes (ESTALE), a
 * symbolic link there is not followed (ELOOP) and its target keeps them.
 * The old archive keeps its bytes under its other link and the new file
 * is kept.  Before, the name was opened again and followed, and whatever
 * stood there got the new archive's bytes.
 */
TEST(SwappedFiles, WriteInPlaceTouchesOnlyTheFileTheWalkFound)
{
    enum When { AT_THE_OPEN, BETWEEN_THE_STEPS };
    struct Case {
        const char *what;
        When when;
        Intruder intruder;
        int error;
    } cases[] = {
        {"another file when the name is opened", AT_THE_OPEN, Intruder::FILE, ESTALE},
        {"a link when the name is opened", AT_THE_OPEN, Intruder::LINK, ELOOP},
        {"another file after the placement was prepared", BETWEEN_THE_STEPS, Intruder::FILE,
         ESTALE},
        {"a link after the placement was prepared", BETWEEN_THE_STEPS, Intruder::LINK, ELOOP},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        TempDir dir;
        const std::string dest = dir.write("a.zip", OLD_BYTES);
        const std::string other_link = dir.file("b.zip");
        ASSERT_EQ(link(dest.c_str(), other_link.c_str()), 0);
        const std::string intruder = dir.write("intruder", INTRUDER_BYTES);
        const std::string src = dir.write("ziNEWARC", NEW_BYTES);
        int code = -1;
        int error = 0;
        auto result = run_archiver({"zip"}, [&] {
            if (c.when == AT_THE_OPEN) {
                swapped_name = dest;
                swapped_other = intruder;
                swapped_kind = c.intruder;
                swaps = 0;
                file_call_table.open = open_after_a_swap;
                errno = 0;
                code = replace(dest.c_str(), src.c_str());
                error = errno;
                reset_file_call_table();
                EXPECT_EQ(swaps, 1);
                return 0;
            }
            PlacedFile placed;
            EXPECT_EQ(prepare_placement(dest.c_str(), src.c_str(), placed), 0);
            EXPECT_TRUE(placed.in_place);
            EXPECT_EQ(swap_in(c.intruder, dest, intruder), 0);
            errno = 0;
            code = write_into_place(placed);
            error = errno;
            return 0;
        });
        EXPECT_EQ(result.status, 0) << result.text;
        EXPECT_EQ(code, ziperr::CREAT);
        EXPECT_EQ(error, c.error);
        if (c.intruder == Intruder::FILE) {
            EXPECT_TRUE(read_file(dest) == INTRUDER_BYTES);
            EXPECT_EQ(status_of(dest).st_nlink, 1u);
        } else {
            EXPECT_TRUE(S_ISLNK(status_of(dest).st_mode));
            EXPECT_EQ(link_text(dest), intruder);
            EXPECT_TRUE(read_file(intruder) == INTRUDER_BYTES);
        }
        EXPECT_TRUE(read_file(other_link) == OLD_BYTES);
        EXPECT_TRUE(read_file(src) == NEW_BYTES);
        EXPECT_EQ(result.text, "");
    }
}

/* The first part of a split set starts with the split signature. */
const std::string FIRST_PART = std::string("PK\x07\x08", 4) + std::string(1000, '1');

/*
 * The numbered parts of an old set go only while they are the files that
 * were found: a part that another file or a symbolic link replaced
 * between the look and the removal stays, named in the warning "not
 * counted as a part of the old zip file, left as it is: ", and a link's
 * target keeps its bytes; the parts still there go.  Before, every name
 * found was removed, whatever stood there then.
 */
TEST(SwappedFiles, OldPartsGoOnlyWhileTheyAreTheFilesFound)
{
    TempDir dir;
    const std::string out = dir.write("out.zip", "the new archive");
    const std::string z01 = dir.write("out.z01", FIRST_PART);
    const std::string z02 = dir.write("out.z02", std::string(1000, '2'));
    const std::string z03 = dir.write("out.z03", std::string(1000, '3'));
    const std::string replacement = dir.write("replacement", INTRUDER_BYTES);
    const std::string target = dir.write("target", "a link's target");
    auto result = run_archiver({"zip"}, [&] {
        const OldParts old = find_old_parts(out, 4, 1);
        EXPECT_EQ(old.to_remove.size(), 3u);
        EXPECT_EQ(swap_in(Intruder::FILE, z02, replacement), 0);
        EXPECT_EQ(swap_in(Intruder::LINK, z03, target), 0);
        remove_old_parts(old);
        return 0;
    });
    EXPECT_EQ(result.status, 0) << result.text;
    EXPECT_FALSE(file_exists(z01));
    EXPECT_TRUE(read_file(z02) == INTRUDER_BYTES);
    EXPECT_TRUE(S_ISLNK(status_of(z03).st_mode));
    EXPECT_EQ(read_file(target), "a link's target");
    const std::string warning =
        "        zip warning: not counted as a part of the old zip file, left as it is: ";
    EXPECT_EQ(result.text, warning + z02 + "\n" + warning + z03 + "\n");
}

/* The placement of the new archive: before the first rename or swap onto
 * placed_name, the file other is renamed over swapped_part. */
std::string placed_name;
std::string swapped_part;

void swap_part_before_placing(const char *to)
{
    if (swaps == 0 && placed_name == to) {
        swaps++;
        ::rename(swapped_other.c_str(), swapped_part.c_str());
    }
}

int rename_after_a_swap(const char *from, const char *to)
{
    swap_part_before_placing(to);
    return ::rename(from, to);
}

int renameat2_after_a_swap(int from_folder, const char *from, int to_folder, const char *to,
                           unsigned int flags)
{
    swap_part_before_placing(to);
    return ::renameat2(from_folder, from, to_folder, to, flags);
}

/*
 * A whole run whose archive replaces an old split set of three parts
 * under --out's name: a part that another file replaced while the new
 * archive took its name stays with its bytes, named; the other part
 * goes, and the run ends with 0.
 */
TEST(SwappedFiles, RunLeavesAnOldPartSwappedDuringThePlacement)
{
    TempDir dir;
    dir.write("big.bin", archtest::noise(150000));
    const std::string small = dir.write("small.txt", "a small file\n");
    const std::string out = dir.file("out.zip");
    auto made = run_archiver({"zip", "-q", "-0", "-j", "-s", "64k", out, dir.file("big.bin")});
    ASSERT_EQ(made.status, 0) << made.text;
    ASSERT_EQ(names_in(dir.path()), (std::vector<std::string>{"big.bin", "out.z01", "out.z02",
                                                              "out.zip", "small.txt"}));
    const std::string in = dir.file("in.zip");
    made = run_archiver({"zip", "-q", "-j", in, small});
    ASSERT_EQ(made.status, 0) << made.text;
    const std::string replacement = dir.write("replacement", INTRUDER_BYTES);

    placed_name = out;
    swapped_part = dir.file("out.z02");
    swapped_other = replacement;
    swaps = 0;
    file_call_table.rename = rename_after_a_swap;
    file_call_table.renameat2 = renameat2_after_a_swap;
    auto result = run_archiver({"zip", "-j", in, dir.file("big.bin"), "--out", out});
    reset_file_call_table();
    EXPECT_EQ(swaps, 1);
    EXPECT_EQ(result.status, 0) << result.text;
    const std::string warning =
        "zip warning: not counted as a part of the old zip file, left as it is: " +
        swapped_part + "\n";
    EXPECT_NE(result.text.find(warning), std::string::npos) << result.text;
    EXPECT_EQ(result.text.find("out.z01"), std::string::npos) << result.text;
    EXPECT_FALSE(file_exists(dir.file("out.z01")));
    EXPECT_TRUE(read_file(swapped_part) == INTRUDER_BYTES);
    EXPECT_EQ(archtest::archive_entry_names(out),
              (std::vector<std::string>{"small.txt", "big.bin"}));
}

} // namespace
