/*
 * directory_test.cpp --
 *
 *	Folders and directory matching: folders implied by entry names,
 *	glob with literal, relative, typed, hidden and special-character
 *	patterns, packages found in subfolders of an auto_path folder,
 *	top-level folders that meet a host link of the same name, host
 *	folders that hold a mount point and host links through which one is
 *	named.
 */

#include "tests/zvfs/zip_writer.h"
#include "tests/zvfs/zvfs_fixture.h"
#include "zvfs/zvfs.h"

#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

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
    /* The host's own files under the link stay reachable, and a listing
     * of the folder shows them beside the archive's. */
    EXPECT_EQ(EvalOk("file isdirectory /lib/zvfs-linked-pkg"), "1");
    EXPECT_EQ(EvalOk("expr {[llength [glob -nocomplain /usr/lib/*]] > 0}"), "1");
    EXPECT_EQ(EvalOk("set host [glob -tails -directory /usr/lib *]\n"
                     "lsort [glob -tails -directory /lib *]\n"
                     "expr {[lsort [glob -tails -directory /lib *]] eq [lsort [linsert $host 0 zvfs-linked-pkg]]}"),
              "1");
}

/*
 * A folder of the host that holds the mount point of an archive stays the
 * host's: listed with its own entries and the mount point, writable, with
 * the host's attributes, read and set, and of the native file system, as
 * are the folders above it.
 */
TEST_F(DirectoryTest, HostFolderHoldingAMountPoint)
{
    EvalOk("file mkdir $tmp/host/hostdir");
    ziptest::WriteFile(Path("host/host.txt"), "host");
    ziptest::WriteFile(Path("host/hostdir/h.txt"), "h");
    /* What the host gives while nothing is mounted there. */
    EvalOk("set hostAttributes [file attributes $tmp/host]");
    Archive a;
    a.entries = {Entry{.name = "in.txt", .data = "in"}};
    Mount(WriteArchive("inner.zip", a), dir + "/host/mnt");
    SetVar("host", Path("host"));
    struct Case {
        const char *script;
        const char *result;
    } cases[] = {
        {"lsort [glob -tails -directory $host *]", "host.txt hostdir mnt"},
        {"lsort [glob -tails -directory $host -types d *]", "hostdir mnt"},
        {"lsort [glob -tails -directory $host -types f *]", "host.txt"},
        {"lsort [glob -tails -directory $host m*]", "mnt"},
        {"lsort [glob -tails -directory $host */*.txt]", "hostdir/h.txt mnt/in.txt"},
        {"cd $host; lsort [glob *]", "host.txt hostdir mnt"},
        {"lsort [glob -tails -directory $host/mnt *]", "in.txt"},
        {"list [file system $tmp] [file writable $host] [file isdirectory $host] [file isdirectory $host/mnt]",
         "native 1 1 1"},
        {"zvfs::exists $host", "0"},
        {"set f [open $host/new.txt w]; puts $f new; close $f; file size $host/new.txt", "4"},
        {"expr {[file attributes $host] eq $hostAttributes}", "1"},
        {"expr {[file attributes $host -owner] eq [dict get $hostAttributes -owner]}", "1"},
        {"file link -symbolic $tmp/to-host $host; list [file type $tmp/to-host]"
         " [expr {[file readlink $tmp/to-host] eq $host}] [lsort [glob -tails -directory $tmp/to-host -types f *]]",
         "link 1 {host.txt new.txt}"},
        {"file attributes $host -permissions 0750; file attributes $host -permissions", "040750"},
    };
    for (const Case &c : cases) {
        EXPECT_EQ(EvalOk(c.script), c.result) << c.script;
    }
    struct stat st;
    ASSERT_EQ(stat(Path("host").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0750u);
}

/*
 * A host link through which a mount point is named (the archive mounted at
 * link/zvfs-mnt) is claimed by zvfs for its listing, as the folder that
 * holds that mount point.  Everything else about it is the host's link's:
 * its type, its target and its own status; stat and isdirectory follow it,
 * and so does its listing, which merges the target's entries with the mount
 * point.  It cannot be deleted while the mount stands, and a link to it can
 * be made.  Links to a folder, by an absolute and a relative target, and to
 * the root.
 */
TEST_F(DirectoryTest, HostLinkHoldingAMountPointStaysALink)
{
    EvalOk("file mkdir $tmp/host/hostdir");
    ziptest::WriteFile(Path("host/host.txt"), "host");
    Archive a;
    a.entries = {Entry{.name = "in.txt", .data = "in"}};
    struct Link {
        std::string name;    /* in the temporary folder */
        std::string target;  /* what the link holds */
    } links[] = {{"link", Path("host")}, {"relative-link", "host"}, {"root-link", "/"}};
    for (const Link &link : links) {
        std::string path = Path(link.name);
        ASSERT_EQ(symlink(link.target.c_str(), path.c_str()), 0) << path;
        Mount(WriteArchive(link.name + ".zip", a), path + "/zvfs-mnt");
        struct stat own, followed;
        ASSERT_EQ(lstat(path.c_str(), &own), 0);
        ASSERT_EQ(stat(path.c_str(), &followed), 0);
        SetVar("l", path);
        /* What the host has in the target, and the mount point. */
        Tcl_Obj *listing = Tcl_NewListObj(0, nullptr);
        Tcl_ListObjAppendElement(nullptr, listing, Tcl_NewStringObj("zvfs-mnt", -1));
        if (DIR *folder = opendir(path.c_str())) {
            while (dirent *e = readdir(folder)) {
                if (e->d_name[0] != '.') {
                    Tcl_ListObjAppendElement(nullptr, listing, Tcl_NewStringObj(e->d_name, -1));
                }
            }
            closedir(folder);
        }
        Tcl_SetVar2Ex(interp, "listing", nullptr, listing, TCL_GLOBAL_ONLY);
        struct Case {
            std::string script;
            std::string result;
        } cases[] = {
            {"file type $l", "link"},
            {"file readlink $l", link.target},
            {"file link $l", link.target},
            {"file lstat $l st; list $st(type) $st(mode) $st(ino) $st(size)",
             "link " + std::to_string(own.st_mode) + " " + std::to_string(own.st_ino) + " " +
                 std::to_string(own.st_size)},
            {"file stat $l st; list $st(type) $st(ino)", "directory " + std::to_string(followed.st_ino)},
            {"list [file isdirectory $l] [file isdirectory $l/zvfs-mnt] [file type $l/zvfs-mnt]", "1 1 directory"},
            {"list [glob -types l $l] [glob -types d $l] [glob -types {d l} $l] [glob -nocomplain -types f $l]",
             path + " " + path + " " + path + " {}"},
            {"expr {[lsort [glob -tails -directory $l *]] eq [lsort $listing]}", "1"},
            {"glob -tails -directory $l -types d zvfs-*", "zvfs-mnt"},
            {"glob -tails -directory $l/zvfs-mnt *", "in.txt"},
            {"list [catch {file delete $l} message] $message [lindex $errorCode 1] [file type $l]",
             "1 {error deleting \"" + path + "\": file busy} EBUSY link"},
            {"file link -symbolic $l.to $l; list [file type $l.to] [file readlink $l.to]", "link " + path},
        };
        for (const Case &c : cases) {
            EXPECT_EQ(EvalOk(c.script), c.result) << link.name << ": " << c.script;
        }
    }
    EXPECT_EQ(EvalOk("lsort [glob -tails -directory $tmp/link *]"), "host.txt hostdir zvfs-mnt");
    EXPECT_EQ(EvalOk("lsort [glob -tails -directory $tmp/relative-link -types f *]"), "host.txt");
}

/*
 * file copy and file rename of a host link through which a mount point is
 * named copy or move the link itself, as Tcl does natively with a link:
 * the copy is a link with the same target, the rename moves the link, by
 * its own name and into a folder, with -force and "--" too.  Nothing else
 * is left behind.
 */
TEST_F(DirectoryTest, HostLinkHoldingAMountPointIsCopiedAndMovedAsALink)
{
    EvalOk("file mkdir $tmp/host $tmp/into");
    ziptest::WriteFile(Path("host/host.txt"), "host");
    Archive a;
    a.entries = {Entry{.name = "in.txt", .data = "in"}};
    struct Link {
        std::string name;
        std::string target;
    } links[] = {{"link", Path("host")}, {"relative-link", "host"}};
    for (const Link &link : links) {
        std::string path = Path(link.name);
        ASSERT_EQ(symlink(link.target.c_str(), path.c_str()), 0) << path;
        Mount(WriteArchive(link.name + ".zip", a), path + "/zvfs-mnt");
        SetVar("l", path);
        SetVar("n", link.name);
        struct Case {
            std::string script;
            std::string result;
        } cases[] = {
            {"file copy $l $l.copy; list [file type $l.copy] [file readlink $l.copy] [file type $l]",
             "link " + link.target + " link"},
            {"file copy -force -- $l $tmp/into; list [file type $tmp/into/$n] [file readlink $tmp/into/$n]",
             "link " + link.target},
            {"file rename $l $l.moved; list [file type $l.moved] [file readlink $l.moved] [catch {file lstat $l st}]",
             "link " + link.target + " 1"},
            {"", ""},  /* the link made again */
            {"file rename -force -- $l $tmp/into/$n.m; list [file type $tmp/into/$n.m] [file readlink $tmp/into/$n.m]",
             "link " + link.target},
        };
        for (const Case &c : cases) {
            if (c.script.empty()) {
                ASSERT_EQ(symlink(link.target.c_str(), path.c_str()), 0) << path;
                continue;
            }
            EXPECT_EQ(EvalOk(c.script), c.result) << link.name << ": " << c.script;
        }
        ZvfsUnmountArchive(Path(link.name + ".zip").c_str());
    }
    /* Only the links made above, nothing else. */
    EXPECT_EQ(EvalOk("lsort [glob -tails -directory $tmp/into *]"),
              "link link.m relative-link relative-link.m");
    EXPECT_EQ(EvalOk("lsort [glob -tails -directory $tmp *link.*]"),
              "link.copy link.moved link.zip relative-link.copy relative-link.moved relative-link.zip");
}

/*
 * A folder that both the host and an archive have lists the entries of
 * both, the archive's entry winning for a name in both (here y, a folder
 * of the archive and a file of the host).  The host's entries stay
 * reachable by their paths.
 */
TEST_F(DirectoryTest, FolderOfBothListsBoth)
{
    EvalOk("file mkdir $tmp/both/sub");
    ziptest::WriteFile(Path("both/x.txt"), "host x");
    ziptest::WriteFile(Path("both/y"), "host y");
    ziptest::WriteFile(Path("both/.dot"), "host dot");
    ziptest::WriteFile(Path("both/sub/h.txt"), "host h");
    Archive a;
    a.entries = {Entry{.name = "z.txt", .data = "archive z"}, Entry{.name = "y/inner.txt", .data = "inner"},
                 Entry{.name = "sub/extra.txt", .data = "extra"}, Entry{.name = "x.txt", .data = "archive x"}};
    Mount(WriteArchive("both.zip", a), dir + "/both");
    SetVar("both", Path("both"));
    struct Case {
        const char *script;
        const char *result;
    } cases[] = {
        {"lsort [glob -tails -directory $both *]", "sub x.txt y z.txt"},
        {"lsort [glob -tails -directory $both -types f *]", "x.txt z.txt"},
        {"lsort [glob -tails -directory $both -types d *]", "sub y"},
        {"lsort [glob -tails -directory $both .*]", ". .. .dot"},
        {"lsort [glob -tails -directory $both -types hidden *]", ". .. .dot"},
        {"lsort [glob -tails -directory $both/sub *]", "extra.txt h.txt"},
        {"lsort [glob -tails -directory $both */*]", "sub/extra.txt sub/h.txt y/inner.txt"},
        {"cd $both; lsort [glob -types f *]", "x.txt z.txt"},
        {"set f [open $both/x.txt]; set d [read $f]; close $f; set d", "archive x"},
        {"set f [open $both/sub/h.txt]; set d [read $f]; close $f; set d", "host h"},
        {"file isdirectory $both/y", "1"},
    };
    for (const Case &c : cases) {
        EXPECT_EQ(EvalOk(c.script), c.result) << c.script;
    }
}

/*
 * An archive mounted at the root: its top-level names appear in listings
 * of the root beside the host's, however the root is spelled or reached,
 * and a top-level folder it shares with the host lists both.
 */
TEST_F(DirectoryTest, RootListsTheTopLevelOfAnArchiveMountedThere)
{
    Archive a;
    a.entries = {Entry{.name = "zvfs-top.tcl", .data = "set top 1"},
                 Entry{.name = "zvfs-topdir/in.txt", .data = "in"},
                 Entry{.name = ".zvfs-top-hidden", .data = "h"},
                 Entry{.name = "usr/zvfs-top-extra.txt", .data = "extra"}};
    /* What the host gives for the root while nothing is mounted there. */
    EvalOk("set rootAttributes [file attributes /]");
    Mount(WriteArchive("root.zip", a), "");
    struct Case {
        const char *script;
        const char *result;
    } cases[] = {
        {"lsort [glob -directory / zvfs-top*]", "/zvfs-top.tcl /zvfs-topdir"},
        {"lsort [glob /zvfs-top*.tcl]", "/zvfs-top.tcl"},
        {"lsort [glob -directory // zvfs-top*]", "//zvfs-top.tcl //zvfs-topdir"},
        {"lsort [glob -tails -directory / zvfs-top*]", "zvfs-top.tcl zvfs-topdir"},
        {"lsort [glob -directory [file dirname /zvfs-top.tcl] *.tcl]", "/zvfs-top.tcl"},
        {"cd /; lsort [glob zvfs-top*]", "zvfs-top.tcl zvfs-topdir"},
        {"lsort [glob /zvfs-top*/*.txt]", "/zvfs-topdir/in.txt"},
        {"lsort [glob -directory / .zvfs-top*]", "/.zvfs-top-hidden"},
        {"lsort [glob -nocomplain -directory / -types d zvfs-topd*]", "/zvfs-topdir"},
        {"set all [glob -directory / *]; list [llength [lsearch -all -exact $all /usr]]"
         " [expr {\"/zvfs-topdir\" in $all}] [expr {\"/.zvfs-top-hidden\" in $all}]",
         "1 1 0"},
        {"set u [glob -directory /usr *]; list [expr {\"/usr/zvfs-top-extra.txt\" in $u}]"
         " [expr {\"/usr/share\" in $u}] [expr {\"/usr/bin\" in $u}]",
         "1 1 1"},
        {"expr {[file attributes /] eq $rootAttributes}", "1"},
        {"expr {[file attributes // -permissions] eq [dict get $rootAttributes -permissions]}", "1"},
        {"list [catch {file attributes / -uncompsize} m] $m",
         "1 {bad option \"-uncompsize\": must be -group, -owner, or -permissions}"},
    };
    for (const Case &c : cases) {
        EXPECT_EQ(EvalOk(c.script), c.result) << c.script;
    }
}

} // namespace
} // namespace zvfstest
