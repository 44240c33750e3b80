/*
 * cross_check.cpp --
 *
 *	The C++ half of the cross-checks with other ZIP implementations.
 *
 *	zvfs_cross_check verify ARCHIVE EXPECTED-DIR MANIFEST
 *		Mounts ARCHIVE through zvfs and checks every line of MANIFEST
 *		against the files of EXPECTED-DIR.  A manifest line is a kind, a
 *		tab and the entry's path relative to the mount point:
 *		  file        stat gives the expected file's size; reading gives
 *		              its bytes exactly
 *		  empty       stat gives the expected file's size; reading gives
 *		              nothing (the local header holds zero sizes)
 *		  unreadable  stat gives the expected file's size; the open fails
 *		  dir         a directory entry
 *		The archive must hold no other entries.  Exit status 0 when all
 *		checks pass, 1 otherwise, with one line per failure.
 *
 *	zvfs_cross_check write ARCHIVE SOURCE-DIR
 *		Writes ARCHIVE with the test writer: every file of SOURCE-DIR
 *		twice, as "stored/NAME" and "deflated/NAME", both under the
 *		traditional encryption with the built-in archive password, for
 *		another implementation to decrypt.
 */

#include "tests/zvfs/zip_writer.h"
#include "zvfs/zvfs.h"

#include <tcl.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace {

const char *const MOUNT_POINT = "/cross";

int failures = 0;

void Fail(const std::string &path, const std::string &what)
{
    std::printf("FAIL %s: %s\n", path.c_str(), what.c_str());
    ++failures;
}

/* Evaluates a script; returns its code and leaves the result in interp. */
int Eval(Tcl_Interp *interp, const std::string &script)
{
    return Tcl_EvalEx(interp, script.c_str(), -1, TCL_EVAL_GLOBAL);
}

std::string ResultBytes(Tcl_Interp *interp)
{
    int length = 0;
    unsigned char *bytes = Tcl_GetByteArrayFromObj(Tcl_GetObjResult(interp), &length);
    return std::string(reinterpret_cast<char *>(bytes), static_cast<size_t>(length));
}

void CheckLine(Tcl_Interp *interp, const std::string &kind, const std::string &name,
               const std::filesystem::path &expectedDir)
{
    std::string path = std::string(MOUNT_POINT) + "/" + name;
    Tcl_SetVar(interp, "p", path.c_str(), TCL_GLOBAL_ONLY);

    if (kind == "dir") {
        if (Eval(interp, "list [zvfs::exists $p] [file isdirectory $p]") != TCL_OK ||
            std::string(Tcl_GetStringResult(interp)) != "1 1") {
            Fail(path, "not a directory entry: " + std::string(Tcl_GetStringResult(interp)));
        }
        return;
    }

    std::string expected = ziptest::ReadFile((expectedDir / name).string());
    if (Eval(interp, "file size $p") != TCL_OK) {
        Fail(path, std::string("file size: ") + Tcl_GetStringResult(interp));
        return;
    }
    if (Tcl_GetStringResult(interp) != std::to_string(expected.size())) {
        Fail(path, "stat size " + std::string(Tcl_GetStringResult(interp)) + ", expected " +
                       std::to_string(expected.size()));
    }

    int code = Eval(interp, "set f [open $p]\n"
                            "fconfigure $f -translation binary\n"
                            "set d [read $f]\n"
                            "close $f\n"
                            "set d");
    if (kind == "unreadable") {
        if (code == TCL_OK) {
            Fail(path, "open succeeded, expected a failure");
        } else if (std::string(Tcl_GetStringResult(interp)).find(name) == std::string::npos) {
            Fail(path, std::string("the message names no entry: ") + Tcl_GetStringResult(interp));
        }
        return;
    }
    if (code != TCL_OK) {
        Fail(path, std::string("read: ") + Tcl_GetStringResult(interp));
        return;
    }
    std::string got = ResultBytes(interp);
    const std::string &want = kind == "empty" ? std::string() : expected;
    if (got != want) {
        size_t at = std::mismatch(got.begin(), got.begin() + static_cast<long>(std::min(got.size(), want.size())),
                                  want.begin()).first - got.begin();
        Fail(path, "content differs: " + std::to_string(got.size()) + " bytes read, " +
                       std::to_string(want.size()) + " expected, first difference at " + std::to_string(at));
    }
}

int Verify(const char *archive, const char *expectedDir, const char *manifest)
{
    Tcl_Interp *interp = Tcl_CreateInterp();
    Zvfs_Init(interp);
    if (ZvfsMountArchive(interp, archive, MOUNT_POINT) != TCL_OK) {
        std::printf("FAIL mount %s: %s\n", archive, Tcl_GetStringResult(interp));
        return 1;
    }

    std::ifstream lines(manifest);
    std::string line;
    int count = 0;
    while (std::getline(lines, line)) {
        size_t tab = line.find('\t');
        if (tab == std::string::npos) {
            continue;
        }
        CheckLine(interp, line.substr(0, tab), line.substr(tab + 1), expectedDir);
        ++count;
    }

    Tcl_SetVar(interp, "mp", MOUNT_POINT, TCL_GLOBAL_ONLY);
    Eval(interp, "llength [zvfs::list $mp/*]");
    if (Tcl_GetStringResult(interp) != std::to_string(count)) {
        Fail(archive, std::string(Tcl_GetStringResult(interp)) + " entries mounted, the manifest names " +
                          std::to_string(count));
    }
    ZvfsUnmountArchive(archive);
    std::printf("%d entries checked, %d failures\n", count, failures);
    return failures == 0 ? 0 : 1;
}

int Write(const char *archivePath, const char *sourceDir)
{
    std::vector<std::string> names;
    for (const auto &e : std::filesystem::recursive_directory_iterator(sourceDir)) {
        if (e.is_regular_file()) {
            names.push_back(std::filesystem::relative(e.path(), sourceDir).string());
        }
    }
    std::sort(names.begin(), names.end());
    ziptest::Archive archive;
    for (bool deflate : {false, true}) {
        for (const std::string &name : names) {
            ziptest::Entry e;
            e.name = (deflate ? "deflated/" : "stored/") + name;
            e.data = ziptest::ReadFile(std::string(sourceDir) + "/" + name);
            e.deflate = deflate;
            e.encrypt = true;
            archive.entries.push_back(e);
        }
    }
    ziptest::WriteFile(archivePath, ziptest::Build(archive));
    return 0;
}

} // namespace

int main(int argc, char **argv)
{
    Tcl_FindExecutable(argv[0]);
    std::string mode = argc > 1 ? argv[1] : "";
    if (mode == "verify" && argc == 5) {
        return Verify(argv[2], argv[3], argv[4]);
    }
    if (mode == "write" && argc == 4) {
        return Write(argv[2], argv[3]);
    }
    std::fprintf(stderr, "usage: %s verify ARCHIVE EXPECTED-DIR MANIFEST | write ARCHIVE SOURCE-DIR\n", argv[0]);
    return 2;
}
