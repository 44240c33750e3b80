/*
 * readonly_test.cpp --
 *
 *	The file system as scripts use it beyond reading: every operation that
 *	would change an archive fails with "read-only file system"; entry
 *	channels deliver readable events to fileevent, chan event, fcopy
 *	-command and vwait-driven readers; open entries hold no descriptor.
 */

#include "tests/zvfs/zip_writer.h"
#include "tests/zvfs/zvfs_fixture.h"
#include "zvfs/zvfs.h"

#include <sys/resource.h>
#include <unistd.h>

#include <string>

namespace zvfstest {
namespace {

using ziptest::Archive;
using ziptest::Entry;

class ReadOnlyTest : public ZvfsTest {
protected:
    void SetUp() override
    {
        ZvfsTest::SetUp();
        Archive a;
        for (int i = 0; i < 3000; i++) {
            big += "line " + std::to_string(i) + " of the big entry\n";
        }
        a.entries = {
            Entry{.name = "f", .data = "file content"},
            Entry{.name = "d/"},
            Entry{.name = "d/g", .data = "g"},
            Entry{.name = "big.txt", .data = big, .deflate = true},
        };
        Mount(WriteArchive("ro.zip", a), "/m");
        ziptest::WriteFile(Path("native.txt"), "native");
    }

    std::string big;
};

/*
 * Each operation that would change the archive, with the exact message it
 * fails with.  Afterwards the archive is as it was and nothing was left on
 * the host.
 */
TEST_F(ReadOnlyTest, EveryChangeFailsWithReadOnlyFileSystem)
{
    struct Case {
        const char *script;
        const char *message;
    } cases[] = {
        {"open /m/f w", "couldn't open \"/m/f\": read-only file system"},
        {"open /m/f a", "couldn't open \"/m/f\": read-only file system"},
        {"open /m/f r+", "couldn't open \"/m/f\": read-only file system"},
        {"open /m/new.txt w", "couldn't open \"/m/new.txt\": read-only file system"},
        {"open /m/d/new.txt {WRONLY CREAT}", "couldn't open \"/m/d/new.txt\": read-only file system"},
        {"file delete /m/f", "error deleting \"/m/f\": read-only file system"},
        {"file delete /m/d/g", "error deleting \"/m/d/g\": read-only file system"},
        {"file delete -force /m/d", "error deleting \"/m/d\": read-only file system"},
        {"file rename /m/f /m/renamed", "error renaming \"/m/f\" to \"/m/renamed\": read-only file system"},
        {"file rename /m/f $tmp/moved", "can't unlink \"/m/f\": read-only file system"},
        {"file mkdir /m/newdir", "can't create directory \"/m/newdir\": read-only file system"},
        {"file mkdir /m/d/sub", "can't create directory \"/m/d/sub\": read-only file system"},
        {"file copy $tmp/native.txt /m/copied", "error copying \"" /* completed below */},
        {"file mtime /m/f 1000000000", "could not set modification time for file \"/m/f\": read-only file system"},
        {"file atime /m/f 1000000000", "could not set access time for file \"/m/f\": read-only file system"},
        {"file attributes /m/f uncompsize 1", "cannot set attribute \"uncompsize\" of \"/m/f\": read-only file system"},
        {"file attributes /m/d archive x", "cannot set attribute \"archive\" of \"/m/d\": read-only file system"},
        {"file link -symbolic /m/link $tmp/native.txt", "could not create new link \"/m/link\" pointing to \""},
    };
    for (const Case &c : cases) {
        std::string message = EvalError(c.script);
        std::string expected = c.message;
        if (expected.back() == '"') {
            /* The message names a host path from the temporary directory. */
            EXPECT_EQ(message.rfind(expected, 0), 0u) << c.script << "\n=> " << message;
            EXPECT_NE(message.find("read-only file system"), std::string::npos) << c.script << "\n=> " << message;
        } else {
            EXPECT_EQ(message, expected) << c.script;
        }
        EXPECT_EQ(EvalOk("lindex $errorCode 1"), "EROFS") << c.script;
    }
    EXPECT_EQ(EvalOk("lsort [zvfs::list]"), "/m/big.txt /m/d /m/d/g /m/f");
    EXPECT_EQ(ReadThroughTcl("/m/f"), "file content");
    /* A rename out of the archive copies before it deletes (Tcl's way
     * across file systems), so the copy stays behind the refused delete. */
    EXPECT_EQ(EvalOk("list [file exists /m/f] [file exists /m/renamed] [file exists /m/newdir]"), "1 0 0");
    /* Writing is refused by access checks too; reading and copying out work. */
    EXPECT_EQ(EvalOk("list [file writable /m/f] [file writable /m/d] [file readable /m/f]"), "0 0 1");
    EvalOk("file copy /m/f $tmp/out.txt");
    EXPECT_EQ(ziptest::ReadFile(Path("out.txt")), "file content");
    /* An existing folder is no error for file mkdir, as on any file system. */
    EXPECT_EQ(EvalOk("file mkdir /m/d"), "");
}

/*
 * An archive folder named like a folder the host has (an application's
 * tmp/ over the host's /tmp): a path under it that is no entry is the
 * host's for every operation, while the entries stay the archive's, and a
 * new name in an archive folder the host lacks is still refused.
 */
TEST_F(ReadOnlyTest, NamesThatAreNoEntryInAFolderTheHostHasAreTheHosts)
{
    Archive a;
    a.entries = {Entry{.name = "shared/"}, Entry{.name = "shared/entry.txt", .data = "entry"},
                 Entry{.name = "own/"}};
    EvalOk("file mkdir $tmp/shared");
    Mount(WriteArchive("over.zip", a), dir);
    SetVar("shared", Path("shared"));

    /* Open for writing, mkdir, writable, delete: the host's. */
    EXPECT_EQ(EvalOk("set f [open $shared/new.txt w]; puts -nonewline $f host; close $f; "
                     "list [file writable $shared/new.txt] [file system $shared/new.txt]"),
              "1 native");
    EXPECT_EQ(ziptest::ReadFile(Path("shared/new.txt")), "host");
    EXPECT_EQ(EvalOk("file mkdir $shared/newdir/deeper; file isdirectory $shared/newdir/deeper"), "1");
    EXPECT_EQ(EvalOk("file delete $shared/new.txt; file delete -force $shared/newdir; "
                     "list [file exists $shared/new.txt] [file exists $shared/newdir]"),
              "0 0");
    EXPECT_EQ(EvalOk("file delete $shared/never-there.txt"), "");
    /* The folder itself is an entry, but the names made in it are the
     * host's: a script that asks before it writes gets the host's answer,
     * while the folder still cannot be removed. */
    EXPECT_EQ(EvalOk("file writable $shared"), "1");
    EXPECT_EQ(EvalError("file delete -force $shared"),
              "error deleting \"" + Path("shared") + "\": read-only file system");

    /* The entry stays the archive's, and so does a new name in a folder
     * the host lacks. */
    EXPECT_EQ(EvalError("open $shared/entry.txt w"),
              "couldn't open \"" + Path("shared/entry.txt") + "\": read-only file system");
    EXPECT_EQ(EvalOk("file writable $shared/entry.txt"), "0");
    EXPECT_EQ(ReadThroughTcl(Path("shared/entry.txt")), "entry");
    EXPECT_EQ(EvalError("open $tmp/own/new.txt w"),
              "couldn't open \"" + Path("own/new.txt") + "\": read-only file system");
    EXPECT_EQ(EvalOk("file exists $tmp/own/new.txt"), "0");
}

/*
 * A link on the host to an entry is refused like any other change, with
 * EROFS: whatever errno an earlier call left behind (here ENOENT), and
 * whichever kind of link is asked for.  Nothing is left on the host.
 */
TEST_F(ReadOnlyTest, LinksToEntriesAreRefused)
{
    struct Case {
        const char *script;  /* makes the link $tmp/link */
        const char *target;
    } cases[] = {
        {"file link $tmp/link /m/f", "/m/f"},
        {"file link -symbolic $tmp/link /m/f", "/m/f"},
        {"file link -hard $tmp/link /m/f", "/m/f"},
        {"file link -sym $tmp/link /m/d", "/m/d"},
        {"file link $tmp/link //m/./d/g", "//m/./d/g"},
        {"cd /m/d; file link -hard $tmp/link g", "g"},
    };
    for (const Case &c : cases) {
        std::string script = std::string("catch {open $tmp/absent}; ") + c.script;
        EXPECT_EQ(EvalError(script),
                  "could not create new link \"" + Path("link") + "\" pointing to \"" + c.target +
                      "\": read-only file system")
            << c.script;
        EXPECT_EQ(EvalOk("lrange $errorCode 0 1"), "POSIX EROFS") << c.script;
        EXPECT_EQ(EvalOk("catch {file lstat $tmp/link st}"), "1") << c.script;
    }
    /* Links between host paths, and reading an entry as a link, are as
     * before. */
    EXPECT_EQ(EvalOk("file link -symbolic $tmp/hostlink $tmp/native.txt; file readlink $tmp/hostlink"),
              Path("native.txt"));
    EXPECT_EQ(EvalError("file link /m/f"), "could not read link \"/m/f\": invalid argument");
    EXPECT_EQ(EvalError("file link -bogus $tmp/x /m/f"),
              "bad option \"-bogus\": must be -symbolic or -hard");
}

TEST_F(ReadOnlyTest, FileeventAndChanEventDeliverTheContent)
{
    for (const char *command : {"fileevent", "chan event"}) {
        SetVar("command", command);
        EXPECT_EQ(EvalOk("set f [open /m/big.txt]\n"
                         "fconfigure $f -blocking 0\n"
                         "set got {}\n"
                         "set done {}\n"
                         "{*}$command $f readable {\n"
                         "    append got [read $f 1000]\n"
                         "    if {[eof $f]} {set done eof}\n"
                         "}\n"
                         "set timeout [after 5000 {set done timeout}]\n"
                         "vwait done\n"
                         "after cancel $timeout\n"
                         "close $f\n"
                         "list $done [string length $got]"),
                  "eof " + std::to_string(big.size()))
            << command;
        EXPECT_EQ(EvalOk("expr {$got eq [string range $got 0 end]}"), "1");
    }
    /* A line reader driven by gets. */
    EXPECT_EQ(EvalOk("set f [open /m/big.txt]\n"
                     "set lines 0\n"
                     "set done {}\n"
                     "fileevent $f readable {\n"
                     "    if {[gets $f line] >= 0} {incr lines} elseif {[eof $f]} {set done eof}\n"
                     "}\n"
                     "set timeout [after 5000 {set done timeout}]\n"
                     "vwait done\n"
                     "after cancel $timeout\n"
                     "close $f\n"
                     "list $done $lines"),
              "eof 3000");
}

TEST_F(ReadOnlyTest, FcopyWithCommandCompletes)
{
    EXPECT_EQ(EvalOk("set in [open /m/big.txt]\n"
                     "set out [open $tmp/copy.txt w]\n"
                     "set done {}\n"
                     "fcopy $in $out -command {apply {{bytes args} {set ::done [list $bytes $args]}}}\n"
                     "set timeout [after 5000 {set done timeout}]\n"
                     "vwait done\n"
                     "after cancel $timeout\n"
                     "close $in; close $out\n"
                     "set done"),
              std::to_string(big.size()) + " {}");
    EXPECT_EQ(ziptest::ReadFile(Path("copy.txt")), big);

    /* In chunks, with -size. */
    EXPECT_EQ(EvalOk("set in [open /m/big.txt]\n"
                     "set out [open $tmp/part.txt w]\n"
                     "set done {}\n"
                     "fcopy $in $out -size 10000 -command {apply {{bytes args} {set ::done $bytes}}}\n"
                     "set timeout [after 5000 {set done timeout}]\n"
                     "vwait done\n"
                     "after cancel $timeout\n"
                     "close $in; close $out\n"
                     "set done"),
              "10000");
    EXPECT_EQ(ziptest::ReadFile(Path("part.txt")), big.substr(0, 10000));
}

/* A channel with a handler and no reader leaves nothing behind when it is
 * closed with an event due. */
TEST_F(ReadOnlyTest, ClosingWithAnEventDue)
{
    EvalOk("set f [open /m/f]; fileevent $f readable {set fired 1}; close $f; update");
    EXPECT_EQ(EvalOk("info exists fired"), "0");
}

TEST_F(ReadOnlyTest, OpenEntriesHoldNoDescriptor)
{
    Archive a;
    for (int i = 0; i < 1000; i++) {
        a.entries.push_back(Entry{.name = "e" + std::to_string(i), .data = "entry " + std::to_string(i),
                                  .deflate = (i % 2) != 0});
    }
    Mount(WriteArchive("many.zip", a), "/many");
    /* In a child whose descriptor limit is far below 1,000. */
    EXPECT_EXIT(
        {
            int fds = CountOpenFds();
            struct rlimit limit;
            limit.rlim_cur = limit.rlim_max = 64;
            if (setrlimit(RLIMIT_NOFILE, &limit) != 0) {
                _exit(2);
            }
            if (Tcl_Eval(interp, "set chans {}\n"
                                 "for {set i 0} {$i < 1000} {incr i} {lappend chans [open /many/e$i]}\n"
                                 "llength $chans") != TCL_OK ||
                std::string(Tcl_GetStringResult(interp)) != "1000") {
                _exit(3);
            }
            if (CountOpenFds() != fds) {
                _exit(4);
            }
            if (Tcl_Eval(interp, "set ok 1\n"
                                 "set i 0\n"
                                 "foreach c $chans {if {[read $c] ne \"entry $i\"} {set ok 0}; close $c; incr i}\n"
                                 "set ok") != TCL_OK ||
                std::string(Tcl_GetStringResult(interp)) != "1") {
                _exit(5);
            }
            _exit(0);
        },
        ::testing::ExitedWithCode(0), "");
}

} // namespace
} // namespace zvfstest
