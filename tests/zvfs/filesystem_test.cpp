/*
 * filesystem_test.cpp --
 *
 *	The zvfs file system as Tcl's commands see it: stat, access, glob,
 *	attributes, volumes, the path type, cd, source, hiding of real files,
 *	and the package initialisation in further interpreters.
 */

#include "tests/zvfs/zip_writer.h"
#include "tests/zvfs/zvfs_fixture.h"
#include "zvfs/zvfs.h"

#include <string>

namespace zvfstest {
namespace {

using ziptest::Archive;
using ziptest::Entry;

// Each test starts with fs.zip mounted at /m: a top-level file, a folder lib with its own
// directory entry, a deflated 5000-byte file, a nested folder sub, and nodir/file.txt, whose
// folder has no entry of its own. The archive's path is kept for tests that compare it with
// attributes or query its mount.
class FilesystemTest : public ZvfsTest {
protected:
    void SetUp() override
    {
        // The base fixture's SetUp runs first; the archive is built and mounted only after it.
        ZvfsTest::SetUp();
        Archive a;
        a.entries = {
            Entry{.name = "top.txt", .data = "top level\n"},
            Entry{.name = "lib/"},
            Entry{.name = "lib/one.tcl", .data = "set sourced one\n"},
            Entry{.name = "lib/two.txt", .data = std::string(5000, 'z'), .deflate = true},
            Entry{.name = "lib/sub/"},
            Entry{.name = "lib/sub/deep.txt", .data = "deep"},
            Entry{.name = "nodir/file.txt", .data = "under a directory without an entry"},
        };
        archive = WriteArchive("fs.zip", a);
        Mount(archive, "/m");
    }

    /* The zvfs file-system record, reached through an entry path. */
    const Tcl_Filesystem *Zvfs()
    {
        // The temporary path object holds a reference across the lookup and is released
        // afterwards. The answer is the zvfs record only because top.txt is an entry of the
        // archive mounted in SetUp.
        Tcl_Obj *p = Tcl_NewStringObj("/m/top.txt", -1);
        Tcl_IncrRefCount(p);
        const Tcl_Filesystem *fs = Tcl_FSGetFileSystemForPath(p);
        Tcl_DecrRefCount(p);
        return fs;
    }

    std::string archive;
};

TEST_F(FilesystemTest, StatGivesModesSizesAndTimes)
{
    // Mode 33133 is octal 100555, the regular-file type bits with permissions 555; 16749 in the
    // next check is octal 40555, the directory type with the same permissions. Size 10 is the
    // length of "top level\n"; nlink, uid and ino are reported as 0.
    EXPECT_EQ(EvalOk("file stat /m/top.txt st; list $st(type) $st(mode) $st(size) $st(nlink) $st(uid) $st(ino)"),
              "file 33133 10 0 0 0");
    EXPECT_EQ(EvalOk("file stat /m/lib st; list $st(type) $st(mode) $st(size)"), "directory 16749 0");
    // The deflated entry reports its uncompressed size, not the size stored in the archive.
    EXPECT_EQ(EvalOk("file size /m/lib/two.txt"), "5000");
    EXPECT_EQ(EvalOk("list [file isfile /m/top.txt] [file isdirectory /m/top.txt] [file isdirectory /m/lib]"),
              "1 0 1");
    EXPECT_EQ(EvalOk("file type /m/lib/sub"), "directory");
    // find returning 0 means the error message begins with "could not read".
    EXPECT_EQ(EvalError("file stat /m/absent st").find("could not read"), 0u);
}

TEST_F(FilesystemTest, ExistsAndAccess)
{
    // nodir/file.txt is found although its folder has no entry in the central directory.
    EXPECT_EQ(EvalOk("list [file exists /m/top.txt] [file exists /m/lib] [file exists /m/nodir/file.txt]"), "1 1 1");
    /* A folder that only the names below it imply exists too. */
    EXPECT_EQ(EvalOk("list [file exists /m/nodir] [file isdirectory /m/nodir] [file exists /m]"), "1 1 1");
    EXPECT_EQ(EvalOk("file exists /m/absent"), "0");
    // Files and folders alike are readable but neither writable nor executable through the mount.
    for (const char *path : {"/m/top.txt", "/m/lib"}) {
        SetVar("p", path);
        EXPECT_EQ(EvalOk("list [file readable $p] [file writable $p] [file executable $p]"), "1 0 0") << path;
    }
    EXPECT_EQ(EvalOk("file readable /m/absent"), "0");
}

TEST_F(FilesystemTest, GlobListsDirectChildrenOnly)
{
    // Only the direct children of lib are listed: deep.txt, inside sub, is not, and sub appears
    // once.
    EXPECT_EQ(EvalOk("lsort [glob -directory /m/lib *]"), "/m/lib/one.tcl /m/lib/sub /m/lib/two.txt");
    // A pattern inside the path gives the same names as the -directory form.
    EXPECT_EQ(EvalOk("lsort [glob /m/lib/*]"), "/m/lib/one.tcl /m/lib/sub /m/lib/two.txt");
    EXPECT_EQ(EvalOk("lsort [glob -directory /m/lib t*]"), "/m/lib/two.txt");
    /* The kinds asked for are honoured. */
    EXPECT_EQ(EvalOk("lsort [glob -directory /m/lib -types d *]"), "/m/lib/sub");
    EXPECT_EQ(EvalOk("lsort [glob -directory /m/lib -types f *]"), "/m/lib/one.tcl /m/lib/two.txt");
    EXPECT_EQ(EvalOk("lsort [glob -directory /m/lib/sub *]"), "/m/lib/sub/deep.txt");
    // With -nocomplain, a pattern that matches nothing gives an empty list instead of an error.
    EXPECT_EQ(EvalOk("glob -nocomplain -directory /m/lib *.none"), "");
}

TEST_F(FilesystemTest, MatchInDirectory)
{
    // The proc is called directly to reach the cases Tcl's glob command settles before it: a NULL
    // pattern and the query for mount points.
    const Tcl_Filesystem *fs = Zvfs();
    ASSERT_NE(fs, nullptr);
    EXPECT_STREQ(fs->typeName, "zvfs");
    ASSERT_NE(fs->matchInDirectoryProc, nullptr);

    Tcl_Obj *dirObj = Tcl_NewStringObj("/m/lib", -1);
    Tcl_Obj *result = Tcl_NewObj();
    Tcl_IncrRefCount(dirObj);
    Tcl_IncrRefCount(result);
    Tcl_ResetResult(interp);

    /* Without a pattern the path itself is tested; Tcl's query for mount
     * points matches nothing. */
    EXPECT_EQ(fs->matchInDirectoryProc(interp, result, dirObj, nullptr, nullptr), TCL_OK);
    // With no pattern the proc appends the folder itself, since it exists.
    EXPECT_STREQ(Tcl_GetString(result), "/m/lib");
    Tcl_GlobTypeData mounts = {TCL_GLOB_TYPE_MOUNT, 0, nullptr, nullptr};
    EXPECT_EQ(fs->matchInDirectoryProc(interp, result, dirObj, "*", &mounts), TCL_OK);
    // The result still holds "/m/lib" from the call before, so an unchanged string shows that the
    // mount-point query appended nothing.
    EXPECT_STREQ(Tcl_GetString(result), "/m/lib");
    // The list is emptied so that the next call's matches stand alone.
    Tcl_SetListObj(result, 0, nullptr);

    // "*.t*" matches one.tcl and two.txt but not sub; the list passes through a Tcl variable so
    // lsort can order it.
    EXPECT_EQ(fs->matchInDirectoryProc(interp, result, dirObj, "*.t*", nullptr), TCL_OK);
    Tcl_SetVar2Ex(interp, "matched", nullptr, result, TCL_GLOBAL_ONLY);
    EXPECT_EQ(EvalOk("lsort $matched"), "/m/lib/one.tcl /m/lib/two.txt");

    /* The root directory adds no second slash. */
    Archive r;
    // The odd name keeps the pattern from also matching a host file in the real root.
    r.entries = {Entry{.name = "zvfs-glob-root-test", .data = "r"}};
    Mount(WriteArchive("root.zip", r), "/");
    Tcl_Obj *rootObj = Tcl_NewStringObj("/", -1);
    Tcl_Obj *rootResult = Tcl_NewObj();
    Tcl_IncrRefCount(rootObj);
    Tcl_IncrRefCount(rootResult);
    // Entries of a root mount are joined to "/" without doubling it: the result is
    // "/zvfs-glob-root-test", not "//zvfs-glob-root-test".
    EXPECT_EQ(fs->matchInDirectoryProc(interp, rootResult, rootObj, "zvfs-glob-root-*", nullptr), TCL_OK);
    EXPECT_STREQ(Tcl_GetString(rootResult), "/zvfs-glob-root-test");

    // Each of the four objects took one reference above; dropping it frees them.
    for (Tcl_Obj *o : {dirObj, result, rootObj, rootResult}) {
        Tcl_DecrRefCount(o);
    }
}

/*
 * Every spelling of an absolute path reaches the entry, as it reaches a
 * host file: repeated slashes (a folder "/" joined with "/name"), "." and
 * ".." components, and a trailing slash.
 */
TEST_F(FilesystemTest, AnySpellingOfAnAbsolutePathReachesTheEntry)
{
    // The glob results keep the folder as the script spelled it, so "//m" and "/m/./lib/sub/.."
    // appear in the expected names. The "absent/../top.txt" case shows that ".." is resolved in
    // the text, without checking that absent exists.
    struct Case {
        const char *script;
        const char *result;
    } cases[] = {
        {"file exists //m/top.txt", "1"},
        {"file exists /m//lib///one.tcl", "1"},
        {"file exists /m/./lib/./one.tcl", "1"},
        {"file exists /m/lib/sub/../one.tcl", "1"},
        {"file exists /m/absent/../top.txt", "1"},
        {"file exists /m/lib/one.tcl/", "1"},
        {"list [file isdirectory /m/lib/] [file isdirectory /m/lib/.] [file isdirectory //m]", "1 1 1"},
        {"file exists /m/lib/../../m/lib/one.tcl", "1"},
        {"file exists /m/top.txt/x", "0"},
        {"file exists /m/lib/top.txt", "0"},
        {"file size //m/lib/two.txt", "5000"},
        {"file stat /m/lib/sub/ st; set st(type)", "directory"},
        {"file attributes /m/./top.txt mount", "/m"},
        {"file system //m/top.txt", "zvfs zip"},
        {"zvfs::exists /m/lib/../top.txt", "1"},
        {"set f [open //m/lib/one.tcl]; set d [read $f]; close $f; set d", "set sourced one\n"},
        {"set f [open /m/lib/./sub/../sub/deep.txt]; set d [read $f]; close $f; set d", "deep"},
        {"set sourced {}; source /m/nodir/../lib/one.tcl; set sourced", "one"},
        {"set dir [file dirname /m/top.txt]/; set sourced {}; source $dir/lib/one.tcl; set sourced", "one"},
        {"lsort [glob -directory //m/lib *]", "//m/lib/one.tcl //m/lib/sub //m/lib/two.txt"},
        {"lsort [glob -directory /m/lib/ t*]", "/m/lib/two.txt"},
        {"lsort [glob -directory /m/./lib/sub/.. -types d *]", "/m/./lib/sub/../sub"},
        {"lsort [glob -path /m/./lib/ t*]", "/m/./lib/two.txt"},
        {"lsort [glob -path //m/lib/o *]", "//m/lib/one.tcl"},
        {"glob -types f //m/top.txt", "/m/top.txt"},
        {"glob -types d /m/lib/", "/m/lib/"},
        {"cd //m/./lib/; list [pwd] [file exists one.tcl]", "/m/lib 1"},
    };
    for (const Case &c : cases) {
        // Each failure is reported together with its script, so the spelling that failed is named.
        EXPECT_EQ(EvalOk(c.script), c.result) << c.script;
    }
}

TEST_F(FilesystemTest, GlobWithoutWildcardsTestsThePath)
{
    /* Tcl asks with a NULL pattern for a name without wildcards. */
    EXPECT_EQ(EvalOk("glob /m/lib/one.tcl"), "/m/lib/one.tcl");
    EXPECT_EQ(EvalOk("glob -directory /m/lib one.tcl"), "/m/lib/one.tcl");
    EXPECT_EQ(EvalOk("glob -nocomplain /m/lib/absent.tcl"), "");
    // The type filter also applies to a literal path: a file asked for as a folder gives nothing.
    EXPECT_EQ(EvalOk("glob -nocomplain -types d /m/lib/one.tcl"), "");
    EXPECT_EQ(EvalOk("glob -types d /m/lib/sub"), "/m/lib/sub");
}

/*
 * A host folder that holds archive names (the root, for an archive mounted
 * there; the folder of a mount point) is listed by zvfs: the host's
 * entries and the archive's, each of the types asked for.  Tcl's query
 * for mount points, whose names it would merge into a listing as folders
 * whatever the types, gets nothing.  The folder itself stays the host's:
 * it is matched, stat'ed, entered and refused for reading as the host's.
 */
TEST_F(FilesystemTest, HostFolderHoldingArchiveNamesListsThemByType)
{
    // The record is looked up through the /m mount made in SetUp, before the root and inner mounts
    // below.
    const Tcl_Filesystem *fs = Zvfs();
    ASSERT_NE(fs, nullptr);
    Archive r;
    r.entries = {Entry{.name = "zvfs-query-top.tcl", .data = "t"}, Entry{.name = "zvfs-query-dir/x.txt", .data = "x"},
                 Entry{.name = ".zvfs-query-hidden", .data = "h"}};
    // An empty mount point puts the archive at the root. The second copy is mounted at dir/inner,
    // a folder the host lacks, so dir holds an archive name beside the host file inner.zip.
    Mount(WriteArchive("root.zip", r), "");
    Mount(WriteArchive("inner.zip", r), dir + "/inner");

    Tcl_GlobTypeData mounts = {TCL_GLOB_TYPE_MOUNT, 0, nullptr, nullptr};
    auto query = [&](const std::string &folder, const char *pattern) {
        Tcl_Obj *folderObj = Tcl_NewStringObj(folder.c_str(), -1);
        Tcl_Obj *result = Tcl_NewObj();
        Tcl_IncrRefCount(folderObj);
        Tcl_IncrRefCount(result);
        // The proc is called with a NULL interpreter and with the mount-point query type in every
        // call of this helper.
        EXPECT_EQ(fs->matchInDirectoryProc(nullptr, result, folderObj, pattern, &mounts), TCL_OK);
        Tcl_SetVar2Ex(interp, "matched", nullptr, result, TCL_GLOBAL_ONLY);
        Tcl_DecrRefCount(folderObj);
        Tcl_DecrRefCount(result);
        return EvalOk("lsort $matched");
    };
    // Both folders hold archive names, yet the mount query returns none, so Tcl has nothing to
    // merge into its listings as folders.
    EXPECT_EQ(query("/", "zvfs-query-*"), "");
    EXPECT_EQ(query(dir, "in*"), "");

    // The current directory is the process's and the last case changes it; it is restored at the
    // end so that later tests do not start in /.
    std::string cwd = EvalOk("pwd");
    struct Case {
        const char *script;
        const char *result;
    } cases[] = {
        {"lsort [glob -directory / zvfs-query-*]", "/zvfs-query-dir /zvfs-query-top.tcl"},
        {"lsort [glob -types d -directory / zvfs-query-*]", "/zvfs-query-dir"},
        {"lsort [glob -types f -directory / zvfs-query-*]", "/zvfs-query-top.tcl"},
        /* what Tk's file dialog asks for its files */
        {"lsort [glob -types {f b c l p s} -directory / zvfs-query-*]", "/zvfs-query-top.tcl"},
        {"lsort [glob -directory // *.tcl]", "//zvfs-query-top.tcl"},
        {"lsort [glob -directory / .zvfs-query-*]", "/.zvfs-query-hidden"},
        {"expr {\"/.zvfs-query-hidden\" in [glob -types hidden -directory / *]}", "1"},
        {"expr {\"/zvfs-query-top.tcl\" in [glob -directory / *]}", "1"},
        {"lsort [glob -types d -directory / usr zvfs-query-dir]", "/usr /zvfs-query-dir"},
        {"list [glob /] [glob -types d /] [glob -nocomplain -types f /]", "/ / {}"},
        {"list [lsort [glob -tails -directory $tmp -types d *]] [glob -nocomplain -tails -directory $tmp -types f in*]",
         "inner inner.zip"},
        {"list [file isdirectory /] [file readable /] [file type /] [file exists /zvfs-query-top.tcl]",
         "1 1 directory 1"},
        {"list [catch {open /} msg] $msg", "1 {couldn't open \"/\": illegal operation on a directory}"},
        {"cd /; list [pwd] [exec pwd] [lsort [glob zvfs-query-*]]", "/ / {zvfs-query-dir zvfs-query-top.tcl}"},
    };
    for (const Case &c : cases) {
        EXPECT_EQ(EvalOk(c.script), c.result) << c.script;
    }
    // The braces keep a path with spaces as one word.
    EvalOk("cd {" + cwd + "}");
}

TEST_F(FilesystemTest, AttributesInOrderAndReadOnly)
{
    ZvfsEntryRecord *two = ZvfsFindEntry("/m/lib/two.txt");
    ASSERT_NE(two, nullptr);
    // Attributes come in a fixed order: uncompsize, compsize, offset, mount, archive. compsize and
    // offset are taken from the record, because the deflated size depends on the compressor.
    EXPECT_EQ(EvalOk("file attributes /m/lib/two.txt"),
              "uncompsize 5000 compsize " + std::to_string(two->compressedSize) + " offset " +
                  std::to_string(two->localHeaderOffset) + " mount /m archive " + archive);
    // top.txt is the first entry written, so its local header begins at offset 0.
    EXPECT_EQ(EvalOk("file attributes /m/top.txt offset"), "0");
    // A folder entry has uncompressed size 0.
    EXPECT_EQ(EvalOk("file attributes /m/lib uncompsize"), "0");
    EXPECT_EQ(EvalOk("file attributes /m/lib/one.tcl archive"), archive);
    EXPECT_EQ(EvalOk("file attributes /m/lib/one.tcl mount"), "/m");
    // Setting any of the five attributes fails: the mount is read-only.
    for (const char *attr : {"uncompsize", "compsize", "offset", "mount", "archive"}) {
        SetVar("attr", attr);
        EXPECT_EQ(Eval("file attributes /m/top.txt $attr 1").code, TCL_ERROR) << attr;
    }
    // -permissions is not in zvfs's attribute list, so asking for it fails.
    EXPECT_EQ(Eval("file attributes /m/top.txt -permissions").code, TCL_ERROR);

    const Tcl_Filesystem *fs = Zvfs();
    Tcl_Obj *p = Tcl_NewStringObj("/m/top.txt", -1);
    Tcl_IncrRefCount(p);
    Tcl_Obj *value = nullptr;
    Tcl_ResetResult(interp);
    // Index 5 is one past the five attributes, numbered 0 to 4: the get proc fails and leaves the
    // interpreter's result empty.
    EXPECT_EQ(fs->fileAttrsGetProc(interp, 5, p, &value), TCL_ERROR);
    EXPECT_STREQ(Tcl_GetStringResult(interp), "");
    // Index 0 names uncompsize in the message. The path object also serves as the value, since
    // every value is refused.
    EXPECT_EQ(fs->fileAttrsSetProc(interp, 0, p, p), TCL_ERROR);
    EXPECT_STREQ(Tcl_GetStringResult(interp),
                 "cannot set attribute \"uncompsize\" of \"/m/top.txt\": read-only file system");
    Tcl_DecrRefCount(p);
}

TEST_F(FilesystemTest, VolumesAndPathType)
{
    Archive b;
    b.entries = {Entry{.name = "b", .data = "b"}};
    Mount(WriteArchive("b.zip", b), "/second");
    std::string volumes = EvalOk("lsort [file volumes]");
    // The host's "/" is listed, together with one "zvfs:" volume for each mount point.
    EXPECT_EQ(volumes, "/ zvfs:/m zvfs:/second");

    EXPECT_EQ(EvalOk("file system /m/top.txt"), "zvfs zip");
    EXPECT_EQ(EvalOk("file system /m/lib"), "zvfs zip");
    /* A new name inside a folder of the archive belongs to it too. */
    EXPECT_EQ(EvalOk("file system /m/absent"), "zvfs zip");
    // A name at the root outside every mount stays with the native file system.
    EXPECT_EQ(EvalOk("file system /zvfs-absent-top"), "native");
    EXPECT_EQ(EvalOk("file separator /m/top.txt"), "/");

    UnmountAll();
    // Once every archive is unmounted, only the host volume is left.
    EXPECT_EQ(EvalOk("file volumes"), "/");
}

TEST_F(FilesystemTest, CdIntoEntriesAndRelativePaths)
{
    EvalOk("cd /m/lib");
    EXPECT_EQ(EvalOk("pwd"), "/m/lib");
    EXPECT_EQ(ReadThroughTcl("sub/deep.txt"), "deep");
    EXPECT_EQ(ReadThroughTcl("../top.txt"), "top level\n");
    EXPECT_EQ(EvalOk("list [file exists one.tcl] [file exists absent] [zvfs::exists one.tcl]"), "1 0 1");
    // glob with a relative pattern returns names relative to /m/lib, without the folder.
    EXPECT_EQ(EvalOk("lsort [glob *]"), "one.tcl sub two.txt");

    /* A file entry is accepted as the current directory too. */
    EvalOk("cd /m/top.txt");
    EXPECT_EQ(EvalOk("pwd"), "/m/top.txt");
    EXPECT_EQ(EvalOk("zvfs::exists ../lib/one.tcl"), "1");
}

TEST_F(FilesystemTest, SourceReadsScriptsFromTheArchive)
{
    // one.tcl sets the variable sourced to "one", so its value shows that the script ran.
    EXPECT_EQ(EvalOk("source /m/lib/one.tcl; set sourced"), "one");
}

TEST_F(FilesystemTest, EntriesHideRealFilesWhileMounted)
{
    // The host file dir/real.txt and the archive entry of the same name, mounted at dir, share one
    // path. While the mount lasts the entry hides the file.
    ziptest::WriteFile(Path("real.txt"), "real content");
    Archive a;
    a.entries = {Entry{.name = "real.txt", .data = "archived content"}};
    std::string path = WriteArchive("hide.zip", a);
    Mount(path, dir);
    EXPECT_EQ(ReadThroughTcl(Path("real.txt")), "archived content");
    SetVar("p", Path("real.txt"));
    // While the entry hides the host file, the path is not writable; after the unmount it is
    // writable again.
    EXPECT_EQ(EvalOk("file writable [string range $p 0 end]"), "0");
    ZvfsUnmountArchive(path.c_str());
    EXPECT_EQ(ReadThroughTcl(Path("real.txt")), "real content");
    EXPECT_EQ(EvalOk("file writable [string range $p 0 end]"), "1");
}

/*
 * Tcl remembers which file system a path value belongs to until it is told
 * that the mounts changed.  A path value looked up before a mount or an
 * unmount must see the change: the real file again after the unmount, the
 * entry after the mount.
 */
TEST_F(FilesystemTest, PathValuesLookedUpBeforeAMountChangeSeeIt)
{
    ziptest::WriteFile(Path("real.txt"), "real content");
    Archive a;
    a.entries = {Entry{.name = "real.txt", .data = "archived content"},
                 Entry{.name = "only-archived.txt", .data = "only in the archive"}};
    std::string path = WriteArchive("hide.zip", a);
    SetVar("real", Path("real.txt"));
    SetVar("archived", Path("only-archived.txt"));
    // These checks make Tcl look up both path values under the native file system before the
    // mount.
    EXPECT_EQ(EvalOk("list [file exists $archived] [file writable $real]"), "0 1");

    Mount(path, dir);
    EXPECT_EQ(EvalOk("list [file exists $archived] [file writable $real]"), "1 0");
    EXPECT_EQ(EvalOk("set f [open $real]; set d [read $f]; close $f; set d"), "archived content");

    ZvfsUnmountArchive(path.c_str());
    EXPECT_EQ(EvalOk("list [file exists $archived] [file writable $real]"), "0 1");
    // After the unmount, the same value that read the entry reads the host file again.
    EXPECT_EQ(EvalOk("set f [open $real]; set d [read $f]; close $f; set d"), "real content");
}

/* The counters of the initialisation hook. */
int postInitCalls = 0;
// The last interpreter the hook was called with.
Tcl_Interp *postInitInterp = nullptr;

// The hook counts its calls, keeps the interpreter and returns TCL_OK, so initialisation goes on.
int CountPostInit(Tcl_Interp *interp)
{
    ++postInitCalls;
    postInitInterp = interp;
    return TCL_OK;
}

TEST_F(FilesystemTest, FurtherInterpretersGetOnlyMountAndUnmount)
{
    // The hook is set before the init calls; each of the two interpreters calls it once, with
    // itself.
    Zvfs_PostInit = CountPostInit;
    Tcl_Interp *second = Tcl_CreateInterp();
    EXPECT_EQ(Zvfs_Init(second), TCL_OK);
    EXPECT_EQ(postInitCalls, 1);
    EXPECT_EQ(postInitInterp, second);
    Tcl_Interp *safe = Tcl_CreateInterp();
    EXPECT_EQ(Zvfs_SafeInit(safe), TCL_OK);
    EXPECT_EQ(postInitCalls, 2);
    EXPECT_EQ(postInitInterp, safe);
    // Clearing the hook keeps later initialisations in other tests from calling the counter.
    Zvfs_PostInit = nullptr;

    auto eval = [](Tcl_Interp *in, const char *script) {
        EXPECT_EQ(Tcl_Eval(in, script), TCL_OK) << script << ": " << Tcl_GetStringResult(in);
        return std::string(Tcl_GetStringResult(in));
    };
    // The first interpreter has all five commands, the second only mount and unmount, and the safe
    // one none. Both further interpreters still report the package as present.
    EXPECT_EQ(eval(interp, "lsort [info commands zvfs::*]"),
              "::zvfs::exists ::zvfs::info ::zvfs::list ::zvfs::mount ::zvfs::unmount");
    EXPECT_EQ(eval(second, "lsort [info commands zvfs::*]"), "::zvfs::mount ::zvfs::unmount");
    EXPECT_EQ(eval(safe, "info commands zvfs::*"), "");
    EXPECT_EQ(eval(second, "package present zvfs"), "1.0");
    EXPECT_EQ(eval(safe, "package present zvfs"), "1.0");

    /* The tables are the process's: every interpreter sees every mount. */
    Tcl_SetVar(second, "archive", archive.c_str(), 0);
    // Given only an archive, zvfs::mount reports where it is mounted: the second interpreter sees
    // the mount made in SetUp from the first.
    EXPECT_EQ(eval(second, "zvfs::mount $archive"), "/m");
    EXPECT_EQ(eval(safe, "set f [open /m/top.txt]; set d [read $f]; close $f; set d"), "top level\n");
    Archive b;
    b.entries = {Entry{.name = "from-second", .data = "2"}};
    Tcl_SetVar(second, "other", WriteArchive("other.zip", b).c_str(), 0);
    eval(second, "zvfs::mount $other /other");
    // A mount made in the second interpreter is visible from the first, and its unmount takes it
    // away there too.
    EXPECT_EQ(EvalOk("zvfs::exists /other/from-second"), "1");
    eval(second, "zvfs::unmount $other");
    EXPECT_EQ(EvalOk("zvfs::exists /other/from-second"), "0");

    Tcl_DeleteInterp(second);
    Tcl_DeleteInterp(safe);
    // Deleting the interpreters that saw or made mounts leaves /m mounted in the first.
    EXPECT_EQ(EvalOk("zvfs::exists /m/top.txt"), "1");
}

TEST_F(FilesystemTest, DeletingAnInterpreterClosesItsEntryChannels)
{
    Tcl_Interp *other = Tcl_CreateInterp();
    ASSERT_EQ(Zvfs_Init(other), TCL_OK);
    // The count of open descriptors is taken before any entry is opened; it must be the same after
    // the opens and after the deletion.
    int fds = CountOpenFds();
    ASSERT_EQ(Tcl_Eval(other, "set f [open /m/top.txt]; set g [open /m/lib/two.txt]"), TCL_OK)
        << Tcl_GetStringResult(other);
    /* The archive file is closed once an entry's content is read. */
    EXPECT_EQ(CountOpenFds(), fds);
    // Reading three bytes of the deflated entry gives its first three bytes, "zzz".
    EXPECT_EQ(Tcl_Eval(other, "read $g 3"), TCL_OK);
    EXPECT_STREQ(Tcl_GetStringResult(other), "zzz");
    Tcl_DeleteInterp(other);
    // The channels still open in the deleted interpreter leave no descriptor behind.
    EXPECT_EQ(CountOpenFds(), fds);
}

} // namespace
} // namespace zvfstest
