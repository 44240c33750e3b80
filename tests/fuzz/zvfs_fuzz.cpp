/*
 * zvfs_fuzz.cpp --
 *
 *	libFuzzer target of the zvfs archive index, directory matching and
 *	entry channels.  Each input is written to a temporary file and mounted;
 *	every entry the mount entered is stat'ed, matched as a path and as a
 *	folder, described (file attributes, zvfs::info), opened, read to its
 *	end, sought at its ends and closed; the folders under the mount point
 *	are walked with glob; an entry that is itself an archive is mounted in
 *	turn and its entries read the same way; then everything is unmounted
 *	and the file removed.  One Tcl interpreter serves the whole run.
 */

#include "zvfs/zvfs.h"

#include <tcl.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include <unistd.h>

namespace {

/* Mount points of the input and of an archive found inside it. */
const char *const OUTER_MOUNT = "/fuzz";
const char *const INNER_MOUNT = "/fuzz-inner";
/* At most this many entries of one archive are tried as inner archives. */
constexpr int MAX_INNER_ARCHIVES = 4;

/* Walks the folders under a mount point with glob, typed and untyped, and
 * describes what it finds; bounded in depth and in the folders visited. */
const char WALK_SCRIPT[] = R"(
proc fuzzWalk {dir depth} {
    if {$depth > 6 || [incr ::fuzzFolders] > 200} return
    foreach p [glob -nocomplain -directory $dir *] {
        catch {file attributes $p}
        catch {file attributes $p uncompsize}
        zvfs::info $p
        file isdirectory $p
    }
    glob -nocomplain -directory $dir -types f *
    glob -nocomplain -directory $dir -types {d hidden} *
    glob -nocomplain -directory $dir .* {*[a-z]*} {\*}
    foreach d [glob -nocomplain -directory $dir -types d *] {
        fuzzWalk $d [expr {$depth + 1}]
    }
}
)";

Tcl_Interp *interp;
std::string inputPath;

void Setup()
{
    Tcl_FindExecutable(nullptr);
    interp = Tcl_CreateInterp();
    Zvfs_Init(interp);
    Tcl_Eval(interp, WALK_SCRIPT);
    const char *tmp = getenv("TMPDIR");
    std::string templ = std::string(tmp && *tmp ? tmp : "/tmp") + "/zvfs-fuzz-XXXXXX";
    int fd = mkstemp(templ.data());
    if (fd < 0) {
        perror("mkstemp");
        abort();
    }
    close(fd);
    inputPath = templ;
}

/* The paths of the entries that belong to the archive mounted from path. */
std::vector<std::string> EntriesOf(const std::string &archive)
{
    std::vector<std::string> paths;
    Tcl_HashSearch search;
    for (Tcl_HashEntry *h = Tcl_FirstHashEntry(&ZvfsArchiveTable, &search); h;
         h = Tcl_NextHashEntry(&search)) {
        auto *record = static_cast<ZvfsArchiveRecord *>(Tcl_GetHashValue(h));
        if (archive == record->archivePath) {
            for (ZvfsEntryRecord *e = record->firstEntry; e; e = e->nextInArchive) {
                paths.push_back(e->fullPath);
            }
        }
    }
    return paths;
}

/* Stats, opens, reads and seeks one entry; returns its first bytes. */
std::string Exercise(const std::string &path)
{
    Tcl_Obj *pathObj = Tcl_NewStringObj(path.c_str(), -1);
    Tcl_IncrRefCount(pathObj);
    Tcl_StatBuf *stat = Tcl_AllocStatBuf();
    Tcl_FSStat(pathObj, stat);
    ckfree(reinterpret_cast<char *>(stat));
    Tcl_FSAccess(pathObj, R_OK);

    /* Directory matching: the path itself, and the path as a folder. */
    Tcl_Obj *matches = Tcl_NewObj();
    Tcl_IncrRefCount(matches);
    Tcl_GlobTypeData folders = {TCL_GLOB_TYPE_DIR, 0, nullptr, nullptr};
    Tcl_GlobTypeData files = {TCL_GLOB_TYPE_FILE, TCL_GLOB_PERM_R, nullptr, nullptr};
    Tcl_GlobTypeData mounts = {TCL_GLOB_TYPE_MOUNT, 0, nullptr, nullptr};
    Tcl_FSMatchInDirectory(interp, matches, pathObj, nullptr, nullptr);
    Tcl_FSMatchInDirectory(interp, matches, pathObj, nullptr, &folders);
    Tcl_FSMatchInDirectory(interp, matches, pathObj, "*", &files);
    Tcl_FSMatchInDirectory(interp, matches, pathObj, "*", &mounts);
    Tcl_FSMatchInDirectory(interp, matches, pathObj, ".*", nullptr);
    Tcl_DecrRefCount(matches);

    /* Attributes, one by one and all at once, and zvfs::info. */
    for (int index = 0; index < 6; index++) {
        Tcl_Obj *value = nullptr;
        if (Tcl_FSFileAttrsGet(interp, index, pathObj, &value) == TCL_OK && value != nullptr) {
            Tcl_IncrRefCount(value);
            Tcl_DecrRefCount(value);
        }
    }
    Tcl_SetVar(interp, "fuzzPath", path.c_str(), TCL_GLOBAL_ONLY);
    Tcl_Eval(interp, "zvfs::info $fuzzPath; catch {file attributes $fuzzPath}");
    Tcl_ResetResult(interp);

    std::string head;
    Tcl_ResetResult(interp);
    Tcl_Channel chan = ZvfsOpenEntryChannel(interp, path.c_str());
    if (chan != nullptr) {
        char buffer[4096];
        int n;
        while ((n = Tcl_Read(chan, buffer, sizeof buffer)) > 0) {
            if (head.size() < 4) {
                head.append(buffer, static_cast<size_t>(n));
            }
        }
        Tcl_Seek(chan, -1, SEEK_END);
        Tcl_Read(chan, buffer, 1);
        Tcl_Seek(chan, 1, SEEK_END);
        Tcl_Close(interp, chan);
    }
    Tcl_ResetResult(interp);
    Tcl_DecrRefCount(pathObj);
    return head;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (interp == nullptr) {
        Setup();
    }
    FILE *f = fopen(inputPath.c_str(), "wb");
    if (f == nullptr || fwrite(data, 1, size, f) != size || fclose(f) != 0) {
        abort();
    }

    Tcl_ResetResult(interp);
    ZvfsMountArchive(interp, inputPath.c_str(), OUTER_MOUNT);
    int inner = 0;
    for (const std::string &path : EntriesOf(inputPath)) {
        std::string head = Exercise(path);
        if (head.rfind("PK", 0) == 0 && inner < MAX_INNER_ARCHIVES) {
            ++inner;
            Tcl_ResetResult(interp);
            ZvfsMountArchive(interp, path.c_str(), INNER_MOUNT);
            for (const std::string &innerPath : EntriesOf(path)) {
                Exercise(innerPath);
            }
            ZvfsUnmountArchive(path.c_str());
        }
    }
    Tcl_ResetResult(interp);
    Tcl_Eval(interp, "set fuzzFolders 0; fuzzWalk /fuzz 0");
    Tcl_ResetResult(interp);
    Tcl_Eval(interp, "zvfs::list; zvfs::list -regexp {^/fuzz}");
    ZvfsUnmountArchive(inputPath.c_str());
    Tcl_ResetResult(interp);
    /* The next input writes the file anew; none is left behind at exit. */
    unlink(inputPath.c_str());
    return 0;
}
