/*
 * reentry_test.cpp --
 *
 *	Scripts that run while zvfs reads an archive.  An archive file on a
 *	scripted file system, read through a reflected channel, runs Tcl code
 *	in the middle of a mount and of an entry open; that code may unmount
 *	the very archive being read.  Neither may touch freed records (the
 *	sanitizer build runs these too): the unmount takes effect when the
 *	mount or the open is done.
 *
 *	The scripted file system claims the paths under /zvfs-scripted/ and
 *	maps them to files of the test's temporary directory.  Its open runs
 *	the script in the global variable onOpen, then hands out a reflected
 *	channel whose read method runs the script in onRead.
 */

#include "tests/zvfs/zip_writer.h"
#include "tests/zvfs/zvfs_fixture.h"
#include "zvfs/zvfs.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <string>

namespace zvfstest {
namespace {

using ziptest::Archive;
using ziptest::Entry;

const char PREFIX[] = "/zvfs-scripted/";
std::string scriptedDir;  /* where the scripted paths lead */

/* The reflected channel over a file's bytes, with a hook on every read. */
const char REFLECTED_CHANNEL[] = R"(
namespace eval scripted {
    variable data
    variable pos
    proc handler {cmd chan args} {
        variable data
        variable pos
        switch -- $cmd {
            initialize { set pos($chan) 0; return {initialize finalize watch read seek} }
            finalize { unset -nocomplain pos($chan) data($chan) }
            watch {}
            read {
                uplevel #0 $::onRead
                set count [lindex $args 0]
                set chunk [string range $data($chan) $pos($chan) [expr {$pos($chan) + $count - 1}]]
                incr pos($chan) [string length $chunk]
                return $chunk
            }
            seek {
                lassign $args offset base
                switch -- $base {
                    start { set p $offset }
                    current { set p [expr {$pos($chan) + $offset}] }
                    end { set p [expr {[string length $data($chan)] + $offset}] }
                }
                set pos($chan) $p
                return $p
            }
        }
    }
    proc open {file} {
        set f [::open $file rb]
        set bytes [read $f]
        close $f
        set chan [chan create read ::scripted::handler]
        set ::scripted::data($chan) $bytes
        return $chan
    }
}
set onOpen {}
set onRead {}
)";

bool IsScripted(Tcl_Obj *pathPtr)
{
    return std::strncmp(Tcl_GetString(pathPtr), PREFIX, sizeof PREFIX - 1) == 0;
}

std::string RealPath(Tcl_Obj *pathPtr)
{
    return scriptedDir + "/" + (Tcl_GetString(pathPtr) + sizeof PREFIX - 1);
}

int ScriptedPathIn(Tcl_Obj *pathPtr, ClientData *)
{
    return IsScripted(pathPtr) ? 0 : -1;
}

int ScriptedStat(Tcl_Obj *pathPtr, Tcl_StatBuf *buf)
{
    struct stat st;
    if (stat(RealPath(pathPtr).c_str(), &st) != 0) {
        return -1;
    }
    std::memset(buf, 0, sizeof *buf);
    buf->st_mode = st.st_mode;
    buf->st_size = st.st_size;
    return 0;
}

int ScriptedAccess(Tcl_Obj *pathPtr, int mode)
{
    return access(RealPath(pathPtr).c_str(), mode);
}

Tcl_Channel ScriptedOpen(Tcl_Interp *, Tcl_Obj *pathPtr, int, int)
{
    Tcl_Interp *interp = MainInterp();
    std::string real = RealPath(pathPtr);
    /* The caller's result stays as it was. */
    Tcl_InterpState saved = Tcl_SaveInterpState(interp, TCL_OK);
    Tcl_Channel chan = nullptr;
    Tcl_SetVar(interp, "scriptedReal", real.c_str(), TCL_GLOBAL_ONLY);
    if (Tcl_Eval(interp, "uplevel #0 $onOpen") == TCL_OK &&
        Tcl_Eval(interp, "scripted::open $scriptedReal") == TCL_OK) {
        chan = Tcl_GetChannel(interp, Tcl_GetStringResult(interp), nullptr);
        /* Handed out as Tcl_OpenFileChannel's are: registered nowhere. */
        Tcl_DetachChannel(interp, chan);
    }
    Tcl_RestoreInterpState(interp, saved);
    return chan;
}

const Tcl_Filesystem ScriptedFilesystem = {
    "scripted", sizeof(Tcl_Filesystem), TCL_FILESYSTEM_VERSION_1,
    ScriptedPathIn, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
    ScriptedStat, ScriptedAccess, ScriptedOpen,
    nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
    nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
};

class ReentryTest : public ZvfsTest {
protected:
    void SetUp() override
    {
        ZvfsTest::SetUp();
        static bool registered = false;
        if (!registered) {
            Tcl_FSRegister(nullptr, &ScriptedFilesystem);
            EvalOk(REFLECTED_CHANNEL);
            registered = true;
        }
        scriptedDir = dir;
        EvalOk("set onOpen {}; set onRead {}");
        Archive a;
        for (int i = 0; i < 50; i++) {
            a.entries.push_back(Entry{.name = "dir/e" + std::to_string(i), .data = "entry " + std::to_string(i),
                                      .deflate = (i % 2) == 0});
        }
        WriteArchive("s.zip", a);
        SetVar("scripted", std::string(PREFIX) + "s.zip");
    }

    void TearDown() override
    {
        EvalOk("set onOpen {}; set onRead {}");
        ZvfsTest::TearDown();
    }
};

TEST_F(ReentryTest, MountsAndReadsThroughTheScriptedChannel)
{
    EXPECT_EQ(EvalOk("zvfs::mount $scripted /s"), "");
    EXPECT_EQ(EvalOk("llength [zvfs::list]"), "50");
    EXPECT_EQ(ReadThroughTcl("/s/dir/e7"), "entry 7");
}

/* An unmount run by a read of the archive while the central directory is
 * being read takes effect when the mount is done. */
TEST_F(ReentryTest, UnmountDuringTheMount)
{
    EvalOk("set unmounted 0\n"
           "set onRead {if {[zvfs::mount $scripted] ne {}} {zvfs::unmount $scripted; incr unmounted}}");
    EXPECT_EQ(EvalOk("zvfs::mount $scripted /s"), "");
    EvalOk("set onRead {}");
    EXPECT_NE(EvalOk("set unmounted"), "0");
    EXPECT_EQ(EvalOk("list [zvfs::mount $scripted] [zvfs::exists /s/dir/e1] [llength [zvfs::list]]"), "{} 0 0");
    /* And the archive can be mounted again. */
    EXPECT_EQ(EvalOk("zvfs::mount $scripted /s"), "");
    EXPECT_EQ(ReadThroughTcl("/s/dir/e3"), "entry 3");
}

/* An unmount run by the opening of the archive file for an entry open:
 * the open reads the entry from what it copied, then the unmount takes
 * effect. */
TEST_F(ReentryTest, UnmountDuringAnEntryOpen)
{
    EvalOk("zvfs::mount $scripted /s");
    EvalOk("set onOpen {zvfs::unmount $scripted}");
    EXPECT_EQ(ReadThroughTcl("/s/dir/e4"), "entry 4");
    EvalOk("set onOpen {}");
    EXPECT_EQ(EvalOk("list [zvfs::exists /s/dir/e4] [zvfs::mount $scripted]"), "0 {}");
}

/* An unmount run by the reads of the entry's content, after the archive
 * file was opened; then one that mounts the archive elsewhere meanwhile. */
TEST_F(ReentryTest, UnmountAndRemountWhileTheContentIsRead)
{
    EvalOk("zvfs::mount $scripted /s");
    EvalOk("set onRead {zvfs::unmount $scripted}");
    EXPECT_EQ(ReadThroughTcl("/s/dir/e5"), "entry 5");
    EvalOk("set onRead {}");
    EXPECT_EQ(EvalOk("zvfs::exists /s/dir/e5"), "0");

    EvalOk("zvfs::mount $scripted /s");
    EvalOk("set onOpen {zvfs::unmount $scripted; set onOpen {}; zvfs::mount $scripted /t}");
    EXPECT_EQ(ReadThroughTcl("/s/dir/e6"), "entry 6");
    EXPECT_EQ(EvalOk("list [zvfs::exists /s/dir/e6] [zvfs::exists /t/dir/e6]"), "0 1");
}

} // namespace
} // namespace zvfstest
