/*
 * directory_test.cpp --
 *
 *	Folders and directory matching: folders implied by entry names,
 *	glob with literal, relative, typed, hidden and special-character
 *	patterns, packages found in subfolders of an auto_path folder, and
 *	top-level folders that meet a host link of the same name.
 */

#include "tests/zvfs/zip_writer.h"
#include "tests/zvfs/zvfs_fixture.h"
#include "zvfs/zvfs.h"

#include <sys/stat.h>

#include <string>

namespace zvfstest {
namespace {

using ziptest::Archive;
using ziptest::Entry;

/* An archive as Python's zipfile writes one: no folder entries at all. */
class DirectoryTest : public ZvfsTest {
protected:
    void SetUp() override
    {
        ZvfsTest::SetUp();
        Archive a;
        a.entries = {
            Entry{.name = "app/main.tcl", .data = "set main 1"},
            Entry{.name = "app/data/one.txt", .data = "1"},
            Entry{.name = "app/data/two.txt", .data = "2"},
            Entry{.name = "app/data/.hidden", .data = "h"},
            Entry{.name = "app/lib/util.tcl", .data = "set util 1"},
            Entry{.name = "app/odd[1]/x.txt", .data = "x"},
            Entry{.name = "app/odd1/y.txt", .data = "y"},
            Entry{.name = "app/a*b/z.txt", .data = "z"},
        };
        archive = WriteArchive("plain.zip", a);
        Mount(archive, "/m");
    }

    std::string archive;
};

TEST_F(DirectoryTest, ImpliedFoldersAreDirectories)
{
    EXPECT_EQ(EvalOk("list [file isdirectory /m/app] [file isdirectory /m/app/data] [file isfile /m/app/data]"),
              "1 1 0");
    EXPECT_EQ(EvalOk("file stat /m/app/data st; list $st(type) $st(mode) $st(size)"), "directory 16749 0");
    EXPECT_EQ(EvalOk("file type /m/app/lib"), "directory");
    EXPECT_EQ(EvalOk("lsort [glob -directory /m/app *]"),
              "/m/app/a*b /m/app/data /m/app/lib /m/app/main.tcl /m/app/odd1 {/m/app/odd[1]}");
    EvalOk("cd /m/app/data");
    EXPECT_EQ(EvalOk("pwd"), "/m/app/data");
    EXPECT_EQ(ReadThroughTcl("one.txt"), "1");
    /* They are folders of the archive, not entries of it. */
    EXPECT_EQ(EvalOk("zvfs::list /m/app/data"), "");
    EXPECT_EQ(EvalOk("zvfs::exists /m/app/data"), "1");
    EXPECT_EQ(Eval("open /m/app/data").result, "couldn't open \"/m/app/data\": illegal operation on a directory");
    /* Unmounting removes them with the entries. */
    ZvfsUnmountArchive(archive.c_str());
    EXPECT_EQ(EvalOk("list [file exists /m/app] [file exists /m]"), "0 0");
}

TEST_F(DirectoryTest, GlobPatterns)
{
    struct Case {
        const char *script;
        const char *result;
    } cases[] = {
        /* literal names: the path itself, when it exists */
        {"glob /m/app/main.tcl", "/m/app/main.tcl"},
        {"glob -nocomplain /m/app/absent.tcl", ""},
        {"glob -directory /m/app/data one.txt", "/m/app/data/one.txt"},
        {"lsort [glob /m/app/*/*.txt]",
         "/m/app/a*b/z.txt /m/app/data/one.txt /m/app/data/two.txt /m/app/odd1/y.txt {/m/app/odd[1]/x.txt}"},
        /* types */
        {"lsort [glob -directory /m/app -types f *]", "/m/app/main.tcl"},
        {"lsort [glob -directory /m/app -types d d*]", "/m/app/data"},
        {"lsort [glob -directory /m/app -types {d f} *.tcl]", "/m/app/main.tcl"},
        {"glob -nocomplain -directory /m/app -types l *", ""},
        {"glob -nocomplain -directory /m/app -types w *", ""},
        {"lsort [glob -directory /m/app -types r m*]", "/m/app/main.tcl"},
        {"glob -nocomplain -types f /m/app/data", ""},
        /* hidden names */
        {"lsort [glob -directory /m/app/data *]", "/m/app/data/one.txt /m/app/data/two.txt"},
        {"glob -directory /m/app/data .*", "/m/app/data/.hidden"},
        {"glob -directory /m/app/data -types hidden *", "/m/app/data/.hidden"},
        /* characters special to patterns in the folder are literal */
        {"glob -directory {/m/app/odd[1]} *", "{/m/app/odd[1]/x.txt}"},
        {"glob -directory /m/app/odd1 *", "/m/app/odd1/y.txt"},
        {"glob {/m/app/odd\\[1\\]/*}", "{/m/app/odd[1]/x.txt}"},
        {"glob -directory {/m/app/a*b} *", "/m/app/a*b/z.txt"},
        {"lsort [glob -directory /m/app {odd\\[*}]", "{/m/app/odd[1]}"},
    };
    for (const Case &c : cases) {
        EXPECT_EQ(EvalOk(c.script), c.result) << c.script;
    }
}

TEST_F(DirectoryTest, RelativePatternsFollowTheCurrentDirectory)
{
    EvalOk("cd /m/app");
    EXPECT_EQ(EvalOk("lsort [glob data/*]"), "data/one.txt data/two.txt");
    EXPECT_EQ(EvalOk("lsort [glob */*.tcl]"), "lib/util.tcl");
    EXPECT_EQ(EvalOk("lsort [glob -types d *]"), "a*b data lib odd1 {odd[1]}");
    EXPECT_EQ(EvalOk("glob main.tcl"), "main.tcl");
    EXPECT_EQ(EvalOk("lsort [glob ./data/t*]"), "./data/two.txt");
    EvalOk("cd data");
    EXPECT_EQ(EvalOk("lsort [glob ../lib/*]"), "../lib/util.tcl");
}

/* Folders shared by two archives list the children of both, each path
 * once; an unmount takes away only its own. */
TEST_F(DirectoryTest, FoldersOfSeveralArchives)
{
    Archive b;
    b.entries = {Entry{.name = "app/data/two.txt", .data = "B2"}, Entry{.name = "app/data/three.txt", .data = "B3"},
                 Entry{.name = "app/extra/"}};
    std::string second = WriteArchive("second.zip", b);
    Mount(second, "/m");
    EXPECT_EQ(EvalOk("lsort [glob -directory /m/app/data *]"),
              "/m/app/data/one.txt /m/app/data/three.txt /m/app/data/two.txt");
    EXPECT_EQ(ReadThroughTcl("/m/app/data/two.txt"), "B2");
    EXPECT_EQ(EvalOk("lsort [glob -directory /m/app -types d *]"), "/m/app/a*b /m/app/data /m/app/extra /m/app/lib "
                                                                   "/m/app/odd1 {/m/app/odd[1]}");
    ZvfsUnmountArchive(archive.c_str());
    EXPECT_EQ(EvalOk("lsort [glob -directory /m/app/data *]"), "/m/app/data/three.txt /m/app/data/two.txt");
    EXPECT_EQ(EvalOk("lsort [glob -directory /m/app *]"), "/m/app/data /m/app/extra");
    Mount(archive, "/m");
    ZvfsUnmountArchive(second.c_str());
    EXPECT_EQ(EvalOk("lsort [glob -directory /m/app/data *]"), "/m/app/data/one.txt /m/app/data/two.txt");
    EXPECT_EQ(ReadThroughTcl("/m/app/data/two.txt"), "2");
    EXPECT_EQ(EvalOk("file exists /m/app/extra"), "0");
}

/*
 * An application's package in a subfolder of an auto_path folder, found the
 * way Tcl's package search finds it: a glob for pkgIndex.tcl by its literal
 * name in every subfolder.
 */
TEST_F(DirectoryTest, PackagesInSubfoldersOfAutoPathLoad)
{
    Archive a;
    a.entries = {
        Entry{.name = "lib/mypkg/pkgIndex.tcl",
              .data = "package ifneeded mypkg 1.2 [list source [file join $dir mypkg.tcl]]\n"},
        Entry{.name = "lib/mypkg/mypkg.tcl",
              .data = "package provide mypkg 1.2\nnamespace eval mypkg {variable here [file dirname "
                      "[file normalize [info script]]]}\n"},
        Entry{.name = "other/sub/deep/pkgIndex.tcl",
              .data = "package ifneeded deeppkg 0.1 {package provide deeppkg 0.1}\n"},
    };
    Mount(WriteArchive("app.zip", a), "/app");
    Tcl_Interp *fresh = Tcl_CreateInterp();
    ASSERT_EQ(Zvfs_Init(fresh), TCL_OK);
    if (Tcl_Init(fresh) != TCL_OK) {
        Tcl_DeleteInterp(fresh);
        GTEST_SKIP() << "no Tcl script library here";
    }
    auto eval = [&](const char *script) {
        EXPECT_EQ(Tcl_Eval(fresh, script), TCL_OK) << script << ": " << Tcl_GetStringResult(fresh);
        return std::string(Tcl_GetStringResult(fresh));
    };
    eval("lappend auto_path /app/lib /app/other/sub");
    EXPECT_EQ(eval("package require mypkg"), "1.2");
    EXPECT_EQ(eval("set mypkg::here"), "/app/lib/mypkg");
    EXPECT_EQ(eval("package require deeppkg"), "0.1");
    Tcl_DeleteInterp(fresh);
}

/*
 * A top-level folder of an archive mounted at the root may meet a host link
 * of the same name, as /lib does on most systems.  Tcl's normalisation
 * resolves the host link first; the folder must still be reached.
 */
TEST_F(DirectoryTest, TopLevelFolderMeetingAHostLink)
{
    struct stat st;
    if (lstat("/lib", &st) != 0 || !S_ISLNK(st.st_mode)) {
        GTEST_SKIP() << "/lib is no link here";
    }
    Archive a;
    a.entries = {Entry{.name = "lib/zvfs-linked-pkg/code.tcl", .data = "set code 1"}};
    Mount(WriteArchive("root.zip", a), "");
    EvalOk("cd /lib/zvfs-linked-pkg");
    EXPECT_EQ(EvalOk("pwd"), "/lib/zvfs-linked-pkg");
    EXPECT_EQ(ReadThroughTcl("code.tcl"), "set code 1");
    EXPECT_EQ(EvalOk("file normalize /lib/zvfs-linked-pkg/code.tcl"), "/lib/zvfs-linked-pkg/code.tcl");
    EXPECT_EQ(EvalOk("file exists [file normalize code.tcl]"), "1");
    /* A new name there stays in the folder, and creating it is refused. */
    EXPECT_EQ(EvalOk("file normalize /lib/zvfs-linked-pkg/new.tcl"), "/lib/zvfs-linked-pkg/new.tcl");
    EXPECT_EQ(EvalError("open [file normalize new.tcl] w"),
              "couldn't open \"/lib/zvfs-linked-pkg/new.tcl\": read-only file system");
    /* The host's own files under the link stay reachable. */
    EXPECT_EQ(EvalOk("file isdirectory /lib/zvfs-linked-pkg"), "1");
    EXPECT_EQ(EvalOk("expr {[llength [glob -nocomplain /usr/lib/*]] > 0}"), "1");
}

} // namespace
} // namespace zvfstest
