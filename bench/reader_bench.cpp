/*
 * reader_bench.cpp --
 *
 *	kestrove-bench-archive-read ARCHIVE REPS: times the archiver's
 *	read_archive on ARCHIVE, which reads the central directory into the
 *	entry table and builds both name indexes.  One archiver run (the
 *	command "zip ARCHIVE", read for update) is made per repetition, in
 *	this process; the first is the figure of a fresh process, the others
 *	are reported beside it as warm repeats.  Prints "key value" lines:
 *	read.first (seconds), read.warm.best and read.warm.median, entries,
 *	rss.before_kib and rss.peak_kib.
 */

#include "archiver/driver/run_frame.h"
#include "archiver/base/run_state.h"
#include "archiver/command/option_loop.h"
#include "archiver/format/archive_reader.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <vector>

namespace {

double now()
{
    return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

/* VmHWM of /proc/self/status in KiB, or -1. */
long peak_rss_kib()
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

double last_time;
std::size_t last_entries;
int last_code;

int timed_read()
{
    int status = archiver::read_command_line();
    if (status != archiver::RUN_GOES_ON) {
        return status;
    }
    double t0 = now();
    last_code = archiver::read_archive();
    last_time = now() - t0;
    last_entries = std::min(archiver::lists.zsort.size(), archiver::lists.zsort_utf8.size());
    return archiver::complete_run(0);
}

} // namespace

int main(int argc, char **argv)
{
    if (argc != 3 || std::atoi(argv[2]) < 1) {
        std::fprintf(stderr, "usage: %s ARCHIVE REPS\n", argv[0]);
        return 1;
    }
    int reps = std::atoi(argv[2]);
    long before = peak_rss_kib();
    archiver::run_body = timed_read;
    const char *words[] = {"zip", argv[1], nullptr};
    std::vector<double> warm;
    double first = 0;
    for (int i = 0; i < reps; i++) {
        archiver::archiver_main(2, words);
        if (last_code != 0) {
            std::fprintf(stderr, "read_archive: code %d\n%s", last_code, resultsBuf);
            return 1;
        }
        if (i == 0) {
            first = last_time;
        } else {
            warm.push_back(last_time);
        }
    }
    std::printf("read.first %.9g\n", first);
    if (!warm.empty()) {
        std::sort(warm.begin(), warm.end());
        std::size_t n = warm.size();
        double median = n % 2 ? warm[n / 2] : (warm[n / 2 - 1] + warm[n / 2]) / 2;
        std::printf("read.warm.best %.9g\nread.warm.median %.9g\n", warm.front(), median);
    }
    std::printf("entries %zu\nrss.before_kib %ld\nrss.peak_kib %ld\n", last_entries, before,
                peak_rss_kib());
    return 0;
}
