/*
 * zvfs_fixture.cpp --
 *
 *	The zvfs tests' fixture (see zvfs_fixture.h).
 */

#include "tests/zvfs/zvfs_fixture.h"

#include "zvfs/zvfs.h"

#include <dirent.h>
#include <stdlib.h>

#include <filesystem>
#include <vector>

namespace zvfstest {

Tcl_Interp *MainInterp()
{
    // The lambda runs once per process and the interpreter is never deleted, so every test shares
    // it; a failed Zvfs_Init only records a test failure, and the interpreter is still returned.
    static Tcl_Interp *interp = [] {
        Tcl_FindExecutable(nullptr);
        Tcl_Interp *created = Tcl_CreateInterp();
        if (Zvfs_Init(created) != TCL_OK) {
            ADD_FAILURE() << "Zvfs_Init failed: " << Tcl_GetStringResult(created);
        }
        return created;
    }();
    return interp;
}

int CountOpenFds()
{
    int count = 0;
    // Counts the entries of the Linux per-process descriptor directory; when it cannot be opened
    // the count is 0.
    if (DIR *d = opendir("/proc/self/fd")) {
        while (dirent *e = readdir(d)) {
            // Skips the "." and ".." entries.
            if (e->d_name[0] != '.') {
                ++count;
            }
        }
        closedir(d);
        --count;  /* the descriptor of the directory stream itself */
    }
    return count;
}

void UnmountAll()
{
    // The archive paths are copied out first, so the hash search is finished before any unmount
    // runs.
    std::vector<std::string> archives;
    Tcl_HashSearch search;
    for (Tcl_HashEntry *h = Tcl_FirstHashEntry(&ZvfsArchiveTable, &search); h;
         h = Tcl_NextHashEntry(&search)) {
        archives.push_back(static_cast<ZvfsArchiveRecord *>(Tcl_GetHashValue(h))->archivePath);
    }
    /* Newest mounts hide older ones; the order of removal does not matter. */
    for (const std::string &a : archives) {
        ZvfsUnmountArchive(a.c_str());
    }
}

void ZvfsTest::SetUp()
{
    interp = MainInterp();
    // mkdtemp replaces the trailing XXXXXX in place, so templ then names the directory it created.
    std::string templ = (std::filesystem::temp_directory_path() / "zvfs-test-XXXXXX").string();
    ASSERT_NE(mkdtemp(templ.data()), nullptr);
    dir = templ;
    SetVar("tmp", dir);
    // Saved so TearDown can return to it after a test changes directory.
    savedCwd = EvalOk("pwd");
}

void ZvfsTest::TearDown()
{
    // Entry channels are named "vfs_…" by ZvfsOpenEntryChannel; they are closed before the
    // unmounts.
    Eval("foreach c [chan names vfs_*] {close $c}");
    Eval("cd {" + savedCwd + "}");
    Tcl_ResetResult(interp);
    UnmountAll();
    std::error_code ignored;
    // The error_code overload keeps a failed removal from throwing out of TearDown.
    std::filesystem::remove_all(dir, ignored);
}

std::string ZvfsTest::Path(const std::string &name) const
{
    return dir + "/" + name;
}

std::string ZvfsTest::WriteArchive(const std::string &name, const ziptest::Archive &archive)
{
    std::string path = Path(name);
    ziptest::WriteFile(path, ziptest::Build(archive));
    return path;
}

void ZvfsTest::Mount(const std::string &archive, const std::string &mountPoint)
{
    // Cleared first, so a failure message holds only the mount's own text.
    Tcl_ResetResult(interp);
    int code = ZvfsMountArchive(interp, archive.c_str(), mountPoint.c_str());
    ASSERT_EQ(code, TCL_OK) << "mounting " << archive << ": " << Tcl_GetStringResult(interp);
    Tcl_ResetResult(interp);
}

EvalResult ZvfsTest::Eval(const std::string &script)
{
    // A length of -1 reads the script up to its NUL; TCL_EVAL_GLOBAL runs it at global level,
    // where SetVar's variables live.
    int code = Tcl_EvalEx(interp, script.c_str(), -1, TCL_EVAL_GLOBAL);
    return {code, Tcl_GetStringResult(interp)};
}

std::string ZvfsTest::EvalOk(const std::string &script)
{
    EvalResult r = Eval(script);
    EXPECT_EQ(r.code, TCL_OK) << script << "\n=> " << r.result;
    return r.result;
}

std::string ZvfsTest::EvalError(const std::string &script)
{
    EvalResult r = Eval(script);
    EXPECT_EQ(r.code, TCL_ERROR) << script << "\n=> " << r.result;
    return r.result;
}

std::string ZvfsTest::ReadThroughTcl(const std::string &path)
{
    // The path goes in through a variable, so spaces or braces in it need no quoting in the
    // script.
    SetVar("readPath", path);
    int code = Tcl_EvalEx(interp,
                          "set f [open $readPath r]\n"
                          "fconfigure $f -translation binary\n"
                          "set d [read $f]\n"
                          "close $f\n"
                          "set d",
                          -1, TCL_EVAL_GLOBAL);
    if (code != TCL_OK) {
        ADD_FAILURE() << "reading " << path << ": " << Tcl_GetStringResult(interp);
        // On failure the test is marked failed and an empty string is returned.
        return {};
    }
    int length = 0;
    // With binary translation the result holds the file's bytes unchanged, which the byte-array
    // view returns.
    unsigned char *bytes = Tcl_GetByteArrayFromObj(Tcl_GetObjResult(interp), &length);
    return std::string(reinterpret_cast<char *>(bytes), static_cast<size_t>(length));
}

void ZvfsTest::SetVar(const std::string &name, const std::string &value)
{
    Tcl_SetVar(interp, name.c_str(), value.c_str(), TCL_GLOBAL_ONLY);
}

} // namespace zvfstest
