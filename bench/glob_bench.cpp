/*
 * glob_bench.cpp --
 *
 *	Times a glob + stat walk over every entry of a mounted archive against
 *	the same walk over the same tree extracted to the native file system,
 *	in one process, alternating which side goes first.
 *
 *	The walk, in Tcl: glob -types d * in the root; for every folder found,
 *	file stat of the folder, glob * inside it and file stat of every match.
 *
 *	Usage: kestrove-bench-glob ARCHIVE NATIVE-ROOT REPETITIONS
 *
 *	Output: zvfs.best/.median and native.best/.median in seconds, and the
 *	number of paths each walk stat'ed (both must agree).
 */

#include "bench/bench_common.h"

#include <string>
#include <vector>

/* A folder the host does not have: a listing of a folder the host has too
 * would show the host's entries beside the archive's. */
static const char MOUNT_POINT[] = "/kestrove-bench-glob";

static const char WALK[] =
    "proc walk {root} {\n"
    "    set n 0\n"
    "    foreach d [glob -directory $root -types d *] {\n"
    "        file stat $d st\n"
    "        incr n\n"
    "        foreach f [glob -directory $d *] {\n"
    "            file stat $f st\n"
    "            incr n\n"
    "        }\n"
    "    }\n"
    "    return $n\n"
    "}\n";

/* Runs one walk; returns its time and stores the count. */
static double Walk(Tcl_Interp *interp, const std::string &root, long *count)
{
    Tcl_SetVar(interp, "walkRoot", root.c_str(), TCL_GLOBAL_ONLY);
    double t0 = bench::Now();
    if (Tcl_Eval(interp, "walk $walkRoot") != TCL_OK) {
        bench::Fail("walk failed", Tcl_GetStringResult(interp));
    }
    double t = bench::Now() - t0;
    *count = std::stol(Tcl_GetStringResult(interp));
    return t;
}

int main(int argc, char **argv)
{
    if (argc != 4) {
        bench::Fail("usage: kestrove-bench-glob ARCHIVE NATIVE-ROOT REPETITIONS", nullptr);
    }
    int reps = bench::RepetitionsArg(argv[3]);
    Tcl_Interp *interp = bench::StartInterp(argv[0]);
    bench::MountOrFail(interp, argv[1], MOUNT_POINT);
    if (Tcl_Eval(interp, WALK) != TCL_OK) {
        bench::Fail("walk procedure", Tcl_GetStringResult(interp));
    }
    std::vector<double> zvfs, native;
    long zvfsCount = 0, nativeCount = 0;
    for (int i = 0; i < reps; i++) {
        if (i % 2 == 0) {
            zvfs.push_back(Walk(interp, MOUNT_POINT, &zvfsCount));
            native.push_back(Walk(interp, argv[2], &nativeCount));
        } else {
            native.push_back(Walk(interp, argv[2], &nativeCount));
            zvfs.push_back(Walk(interp, MOUNT_POINT, &zvfsCount));
        }
    }
    if (zvfsCount != nativeCount) {
        bench::Fail("the walks stat'ed different numbers of paths", nullptr);
    }
    bench::Report("zvfs", bench::Summarise(zvfs));
    bench::Report("native", bench::Summarise(native));
    bench::Report("paths", static_cast<double>(zvfsCount));
    return 0;
}
