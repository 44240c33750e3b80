/*
 * bench_common.h --
 *
 *	What the zvfs benchmark programs share: a monotonic clock, the best
 *	and median of repeated timings, the peak resident set size, a plain
 *	interpreter with zvfs, and the one output format the driver (bench/run)
 *	parses: one "key value" pair per line on standard output.
 */

#ifndef KESTROVE_BENCH_BENCH_COMMON_H
#define KESTROVE_BENCH_BENCH_COMMON_H

#include "zvfs/zvfs.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <vector>

namespace bench {

/* Seconds on the monotonic clock. */
inline double Now()
{
    return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

/* The best (smallest) and the median of a non-empty set of timings. */
struct Stats {
    double best;
    double median;
};

inline Stats Summarise(std::vector<double> times)
{
    std::sort(times.begin(), times.end());
    size_t n = times.size();
    double median = n % 2 ? times[n / 2] : (times[n / 2 - 1] + times[n / 2]) / 2;
    return {times.front(), median};
}

/*
 * The peak resident set size of this process so far, in KiB: VmHWM of
 * /proc/self/status.  getrusage's ru_maxrss is not used because Linux carries
 * it across exec, so a program started by the driver would report the
 * driver's own peak when that is larger.  Returns -1 when unknown.
 */
inline long PeakRssKib()
{
    std::FILE *f = std::fopen("/proc/self/status", "r");
    if (f == nullptr) {
        return -1;
    }
    long kib = -1;
    char line[256];
    while (std::fgets(line, sizeof line, f) != nullptr) {
        if (std::sscanf(line, "VmHWM: %ld kB", &kib) == 1) {
            break;
        }
    }
    std::fclose(f);
    return kib;
}

inline void Report(const char *key, double value)
{
    std::printf("%s %.9g\n", key, value);
}

inline void Report(const char *key, const Stats &stats)
{
    char name[128];
    std::snprintf(name, sizeof name, "%s.best", key);
    Report(name, stats.best);
    std::snprintf(name, sizeof name, "%s.median", key);
    Report(name, stats.median);
}

/* Prints the message to standard error and ends the program with status 1. */
[[noreturn]] inline void Fail(const char *what, const char *detail)
{
    std::fprintf(stderr, "%s%s%s\n", what, detail ? ": " : "", detail ? detail : "");
    std::exit(1);
}

/* A plain interpreter (no script library) with zvfs initialised. */
inline Tcl_Interp *StartInterp(const char *argv0)
{
    Tcl_FindExecutable(argv0);
    Tcl_Interp *interp = Tcl_CreateInterp();
    if (Zvfs_Init(interp) != TCL_OK) {
        Fail("Zvfs_Init failed", Tcl_GetStringResult(interp));
    }
    return interp;
}

/* Mounts an archive or ends the program. */
inline void MountOrFail(Tcl_Interp *interp, const char *archive, const char *mountPoint)
{
    if (ZvfsMountArchive(interp, archive, mountPoint) != TCL_OK) {
        Fail("mount failed", Tcl_GetStringResult(interp));
    }
}

/* A repetition count from the command line: a positive number. */
inline int RepetitionsArg(const char *text)
{
    int reps = std::atoi(text);
    if (reps < 1) {
        Fail("repetitions must be a positive number", text);
    }
    return reps;
}

} // namespace bench

#endif
