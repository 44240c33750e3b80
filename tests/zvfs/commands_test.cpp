/*
 * commands_test.cpp --
 *
 *	The five zvfs commands: their argument checks, the listing and query
 *	modes of zvfs::mount, zvfs::unmount, zvfs::exists, zvfs::info and the
 *	pattern options of zvfs::list.
 */

#include "tests/zvfs/zip_writer.h"
#include "tests/zvfs/zvfs_fixture.h"
#include "zvfs/zvfs.h"

#include <set>
#include <string>

namespace zvfstest {
namespace {

using ziptest::Archive;
using ziptest::Entry;

// Adds to ZvfsTest a helper that mounts one fixed archive at /m and keeps its path both in C++ and
// as the Tcl variable sample, so scripts can name it.
class CommandsTest : public ZvfsTest {
protected:
    // The entries give the sizes the tests rely on: 5 bytes for a.txt and 2000 deflated bytes for
    // b.tcl. They also give an explicit folder d/ and a folder d/e that has no entry of its own.
    void MountSample()
    {
        Archive a;
        a.entries = {
            Entry{.name = "a.txt", .data = "alpha"},
            Entry{.name = "b.tcl", .data = std::string(2000, 'b'), .deflate = true},
            Entry{.name = "d/"},
            Entry{.name = "d/c.txt", .data = "c"},
            Entry{.name = "d/e/f.txt", .data = "f"},
        };
        sample = WriteArchive("sample.zip", a);
        Mount(sample, "/m");
        SetVar("sample", sample);
    }

    // Empty until MountSample runs, so tests that read it call MountSample first.
    std::string sample;
};

TEST_F(CommandsTest, WrongNumberOfArguments)
{
    // The usage text echoes the command name as it was typed, which is why the ::-qualified
    // spellings are checked as cases of their own.
    struct Case {
        const char *script;
        const char *message;
    } cases[] = {
        {"zvfs::mount a b c", "wrong # args: should be \"zvfs::mount ? ZIP-FILE ? MOUNT-POINT ? ?\""},
        {"::zvfs::mount a b c d", "wrong # args: should be \"::zvfs::mount ? ZIP-FILE ? MOUNT-POINT ? ?\""},
        {"zvfs::unmount", "wrong # args: should be \"zvfs::unmount ZIP-FILE\""},
        {"zvfs::unmount a b", "wrong # args: should be \"zvfs::unmount ZIP-FILE\""},
        {"::zvfs::unmount", "wrong # args: should be \"::zvfs::unmount ZIP-FILE\""},
        {"zvfs::exists", "wrong # args: should be \"zvfs::exists FILENAME\""},
        {"zvfs::exists a b", "wrong # args: should be \"zvfs::exists FILENAME\""},
        {"zvfs::info", "wrong # args: should be \"zvfs::info FILENAME\""},
        {"zvfs::info a b", "wrong # args: should be \"zvfs::info FILENAME\""},
        {"zvfs::list a b c", "wrong # args: should be \"zvfs::list ?(-glob|-regexp)? ?PATTERN?\""},
    };
    for (const Case &c : cases) {
        // Streaming the script into the failure message shows which case failed, since every case
        // shares this one check.
        EXPECT_EQ(EvalError(c.script), c.message) << c.script;
    }
}

TEST_F(CommandsTest, MountListsAndQueries)
{
    /* Nothing mounted: an empty listing; an unmounted archive: no mount point. */
    EXPECT_EQ(EvalOk("zvfs::mount"), "");
    // No file is ever written at this path; asking for the mount point of an unmounted archive
    // gives an empty result, not an error.
    SetVar("nowhere", Path("nowhere.zip"));
    EXPECT_EQ(EvalOk("zvfs::mount $nowhere"), "");

    Archive a;
    a.entries = {Entry{.name = "x", .data = "x"}};
    std::string first = WriteArchive("first.zip", a);
    std::string second = WriteArchive("second.zip", a);
    SetVar("first", first);
    SetVar("second", second);
    EXPECT_EQ(EvalOk("zvfs::mount $first /one"), "");
    // The empty mount point {} shows up in the listing as an empty first field, hence the leading
    // blank in a2.
    EXPECT_EQ(EvalOk("zvfs::mount $second {}"), "");

    /* Each archive as its mount point, a blank, its path and a blank, in the
     * table's order. */
    std::string listing = EvalOk("zvfs::mount");
    std::string a1 = "/one " + first + " ";
    std::string a2 = " " + second + " ";
    // Both orders are accepted. Each record ends in a blank, so a1 + a2 reads "/one <first>
    // <second> ".
    EXPECT_TRUE(listing == a1 + a2 || listing == a2 + a1) << listing;

    EXPECT_EQ(EvalOk("zvfs::mount $first"), "/one");
    // The second archive is mounted at the empty point, so its answer is also ""; zvfs::exists /x
    // is what shows that it is mounted.
    EXPECT_EQ(EvalOk("zvfs::mount $second"), "");
    EXPECT_EQ(EvalOk("zvfs::exists /x"), "1");

    /* A relative archive path is made absolute against the cwd. */
    SetVar("tmpdir", dir);
    // Moving into the temporary folder lets first.zip and ./first.zip resolve to the same absolute
    // path as $first.
    EvalOk("cd $tmpdir");
    EXPECT_EQ(EvalOk("zvfs::mount first.zip"), "/one");
    // Unmounting by one relative spelling removes what was mounted by the absolute one, so only
    // second is left in the listing.
    EXPECT_EQ(EvalOk("zvfs::unmount ./first.zip"), "");
    EXPECT_EQ(EvalOk("zvfs::mount $first"), "");
    EXPECT_EQ(EvalOk("zvfs::mount"), " " + second + " ");
}

TEST_F(CommandsTest, MountReportsFailures)
{
    MountSample();
    EXPECT_EQ(EvalError("zvfs::mount $sample /other"), "already mounted at /m");
    ziptest::WriteFile(Path("text.zip"), "not an archive at all, just some text");
    SetVar("text", Path("text.zip"));
    // Content that is not an archive gets a fixed message. A missing file is checked only for the
    // substring, since the rest of its text is not fixed here.
    EXPECT_EQ(EvalError("zvfs::mount $text /t"), "not a ZIP archive");
    SetVar("absent", Path("absent.zip"));
    EXPECT_NE(EvalError("zvfs::mount $absent /t").find("couldn't open"), std::string::npos);
}

TEST_F(CommandsTest, UnmountOfAnUnmountedArchiveSucceeds)
{
    SetVar("nowhere", Path("nowhere.zip"));
    EXPECT_EQ(EvalOk("zvfs::unmount $nowhere"), "");
    MountSample();
    EXPECT_EQ(EvalOk("zvfs::unmount $sample"), "");
    EXPECT_EQ(EvalOk("zvfs::exists /m/a.txt"), "0");
    // Unmounting is accepted again after the archive is already gone.
    EXPECT_EQ(EvalOk("zvfs::unmount $sample"), "");
}

TEST_F(CommandsTest, ExistsAndInfo)
{
    MountSample();
    /* /m/d/e is a folder implied by the name of an entry below it. */
    EXPECT_EQ(EvalOk("list [zvfs::exists /m/a.txt] [zvfs::exists /m/d] [zvfs::exists /m/d/e]"
                     " [zvfs::exists /m/absent] [zvfs::exists /m/d/]"),
              "1 1 1 0 1");

    // The compressed size and header offset of the deflated entry are not fixed by the test, so
    // they are read from the library's entry record and compared with fields 3 and 4.
    ZvfsEntryRecord *b = ZvfsFindEntry("/m/b.tcl");
    ASSERT_NE(b, nullptr);
    std::string info = EvalOk("zvfs::info /m/b.tcl");
    EXPECT_EQ(info, sample + " 2000 " + std::to_string(b->compressedSize) + " " +
                        std::to_string(b->localHeaderOffset));
    EXPECT_EQ(EvalOk("llength [zvfs::info /m/b.tcl]"), "4");
    // a.txt is written first, so its local header sits at offset 0, and its compressed size equals
    // its size, 5.
    EXPECT_EQ(EvalOk("zvfs::info /m/a.txt"), sample + " 5 5 0");
    // For the folder d, both size fields are 0.
    EXPECT_EQ(EvalOk("lrange [zvfs::info /m/d] 1 2"), "0 0");
    EXPECT_EQ(EvalOk("zvfs::info /m/absent"), "");

    EvalOk("cd /m/d");
    // Relative names resolve against a current directory inside the mount; c.txt holds one byte.
    EXPECT_EQ(EvalOk("list [zvfs::exists c.txt] [lindex [zvfs::info c.txt] 1]"), "1 1");
}

TEST_F(CommandsTest, ListPatternsAndOptions)
{
    MountSample();
    struct Case {
        const char *script;
        const char *sorted;
    } cases[] = {
        {"zvfs::list", "/m/a.txt /m/b.tcl /m/d /m/d/c.txt /m/d/e/f.txt"},
        /* A glob star matches slashes too. */
        {"zvfs::list /m/d/*", "/m/d/c.txt /m/d/e/f.txt"},
        {"zvfs::list *.txt", "/m/a.txt /m/d/c.txt /m/d/e/f.txt"},
        {"zvfs::list -glob /m/?.*", "/m/a.txt /m/b.tcl"},
        {"zvfs::list -g /m/d", "/m/d"},
        {"zvfs::list -gl {/m/[ab]*}", "/m/a.txt /m/b.tcl"},
        /* Glob matching is case-sensitive and covers the whole path. */
        {"zvfs::list -glob /M/*", ""},
        {"zvfs::list -glob a.txt", ""},
        /* A regular expression may match anywhere. */
        {"zvfs::list -regexp {\\.t}", "/m/a.txt /m/b.tcl /m/d/c.txt /m/d/e/f.txt"},
        {"zvfs::list -re {^/m/d/}", "/m/d/c.txt /m/d/e/f.txt"},
        {"zvfs::list -r {c\\.txt$}", "/m/d/c.txt"},
        {"zvfs::list -regexp {e/f}", "/m/d/e/f.txt"},
        /* A single argument is a pattern, whatever it looks like. */
        {"zvfs::list -glob", ""},
        {"zvfs::list -regexp", ""},
    };
    for (const Case &c : cases) {
        SetVar("script", c.script);
        // Comparing after lsort fixes only the set of matched paths, not their order.
        EXPECT_EQ(EvalOk("lsort [eval $script]"), c.sorted) << c.script;
    }

    // When a pattern follows, a bare dash, a longer word, an unknown letter and a word without its
    // dash are all rejected as options.
    EXPECT_EQ(EvalError("zvfs::list - /m/*"), "unknown option: -");
    EXPECT_EQ(EvalError("zvfs::list -globx /m/*"), "unknown option: -globx");
    EXPECT_EQ(EvalError("zvfs::list -x /m/*"), "unknown option: -x");
    EXPECT_EQ(EvalError("zvfs::list glob /m/*"), "unknown option: glob");
    EXPECT_NE(EvalError("zvfs::list -regexp {(}").find("couldn't compile regular expression"), std::string::npos);
}

TEST_F(CommandsTest, ListShowsVisibleEntriesOnce)
{
    MountSample();
    Archive b;
    b.entries = {Entry{.name = "a.txt", .data = "newer!"}, Entry{.name = "z", .data = "z"}};
    // The second archive is mounted at the same point and also holds a.txt. The listing has 5 + 1
    // = 6 names, with a.txt counted once.
    Mount(WriteArchive("b.zip", b), "/m");
    std::string listed = EvalOk("zvfs::list");
    SetVar("listed", listed);
    EXPECT_EQ(EvalOk("llength $listed"), "6");
    EXPECT_EQ(EvalOk("llength [lsearch -all -exact $listed /m/a.txt]"), "1");
    // A size of 6 means the text "newer!", so the later mount's a.txt is the one zvfs::info
    // reports.
    EXPECT_EQ(EvalOk("lindex [zvfs::info /m/a.txt] 1"), "6");
}

} // namespace
} // namespace zvfstest
