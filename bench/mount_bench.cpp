/*
 * mount_bench.cpp --
 *
 *	Times the first ZvfsMountArchive of an archive in a fresh process, as
 *	the runner mounts its own archive once at start.  Optional warm
 *	repetitions (unmount, mount again) follow, reported apart: they reuse
 *	memory the first mount took from the system.
 *
 *	Usage: kestrove-bench-mount ARCHIVE [WARM-REPETITIONS]
 *
 *	Output: mount.first in seconds, the minor page faults and the growth
 *	of the peak resident set of that first mount (KiB), the number of
 *	entries, and with warm repetitions mount.warm.best and .median.
 */

#include "bench/bench_common.h"

#include <sys/resource.h>

#include <vector>

/* Where the archive is mounted. */
static const char MOUNT_POINT[] = "/mnt";

static long MinorFaults()
{
    struct rusage usage;
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_minflt;
}

int main(int argc, char **argv)
{
    if (argc != 2 && argc != 3) {
        bench::Fail("usage: kestrove-bench-mount ARCHIVE [WARM-REPETITIONS]", nullptr);
    }
    const char *archive = argv[1];
    int warm = argc == 3 ? bench::RepetitionsArg(argv[2]) : 0;
    Tcl_Interp *interp = bench::StartInterp(argv[0]);
    long rssBefore = bench::PeakRssKib();
    long faultsBefore = MinorFaults();

    double t0 = bench::Now();
    bench::MountOrFail(interp, archive, MOUNT_POINT);
    double t1 = bench::Now();
    long faults = MinorFaults() - faultsBefore;
    long rssPeak = bench::PeakRssKib();
    /* The entries read from the central directory (the table holds the
     * folders their names imply too). */
    int entries = 0;
    Tcl_HashSearch search;
    for (Tcl_HashEntry *h = Tcl_FirstHashEntry(&ZvfsArchiveTable, &search); h != nullptr;
         h = Tcl_NextHashEntry(&search)) {
        auto *rec = static_cast<ZvfsArchiveRecord *>(Tcl_GetHashValue(h));
        for (ZvfsEntryRecord *e = rec->firstEntry; e != nullptr; e = e->nextInArchive) {
            entries++;
        }
    }

    std::vector<double> warmTimes;
    for (int i = 0; i < warm; i++) {
        ZvfsUnmountArchive(archive);
        double w0 = bench::Now();
        bench::MountOrFail(interp, archive, MOUNT_POINT);
        warmTimes.push_back(bench::Now() - w0);
    }

    bench::Report("mount.first", t1 - t0);
    bench::Report("mount.faults", static_cast<double>(faults));
    bench::Report("entries", entries);
    bench::Report("rss.before_kib", static_cast<double>(rssBefore));
    bench::Report("rss.peak_kib", static_cast<double>(rssPeak));
    if (warm > 0) {
        bench::Report("mount.warm", bench::Summarise(warmTimes));
    }
    return 0;
}
