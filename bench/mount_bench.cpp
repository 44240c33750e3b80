/*
 * mount_bench.cpp --
 *
 *	Times ZvfsMountArchive on one archive: each repetition mounts it and,
 *	outside the timing, unmounts it again.
 *
 *	Usage: kestrove-bench-mount ARCHIVE REPETITIONS
 *
 *	Output: mount.best, mount.median and unmount.median in seconds, the
 *	number of entries one mount enters, and the peak resident set size
 *	before the first mount and at the end (KiB).
 */

#include "bench/bench_common.h"

#include <vector>

/* Where the archive is mounted. */
static const char MOUNT_POINT[] = "/mnt";

int main(int argc, char **argv)
{
    if (argc != 3) {
        bench::Fail("usage: kestrove-bench-mount ARCHIVE REPETITIONS", nullptr);
    }
    const char *archive = argv[1];
    int reps = bench::RepetitionsArg(argv[2]);
    Tcl_Interp *interp = bench::StartInterp(argv[0]);
    long rssBefore = bench::PeakRssKib();

    std::vector<double> mountTimes, unmountTimes;
    int entries = 0;
    for (int i = 0; i < reps; i++) {
        double t0 = bench::Now();
        bench::MountOrFail(interp, archive, MOUNT_POINT);
        double t1 = bench::Now();
        entries = ZvfsEntryTable.numEntries;
        ZvfsUnmountArchive(archive);
        double t2 = bench::Now();
        mountTimes.push_back(t1 - t0);
        unmountTimes.push_back(t2 - t1);
        if (ZvfsEntryTable.numEntries != 0) {
            bench::Fail("entries left after unmount", nullptr);
        }
    }

    bench::Report("mount", bench::Summarise(mountTimes));
    bench::Report("unmount.median", bench::Summarise(unmountTimes).median);
    bench::Report("entries", entries);
    bench::Report("rss.before_kib", static_cast<double>(rssBefore));
    bench::Report("rss.peak_kib", static_cast<double>(bench::PeakRssKib()));
    Tcl_DeleteInterp(interp);
    return 0;
}
