/*
 * scan_bench.cpp --
 *
 *	The archiver's file scan against find(1) over one tree, side by side
 *	in one process:
 *
 *	  scan	reset of the run state, scan_path(TREE) with -r, then the
 *		duplicate-name check, as a run does before it selects
 *		entries; in this process;
 *	  find	"find TREE" with its output to /dev/null, started with
 *		fork and exec and timed from the fork to its end.
 *
 *	Usage: kestrove-bench-scan TREE WARM-REPS
 *	The first scan of the process is what a user meets and is reported
 *	alone; WARM-REPS further pairs follow, alternating which side goes
 *	first.  Output: "key value" lines (seconds, KiB, counts).
 */

#include "archiver/base/run_state.h"
#include "archiver/files/duplicates.h"
#include "archiver/files/scan.h"

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <vector>

namespace {

double now()
{
    using clock = std::chrono::steady_clock;
    return std::chrono::duration<double>(clock::now().time_since_epoch()).count();
}

[[noreturn]] void fail(const char *what)
{
    std::fprintf(stderr, "kestrove-bench-scan: %s\n", what);
    std::exit(1);
}

/* find TREE > /dev/null; returns its wall time. */
double time_find(const char *tree)
{
    double start = now();
    pid_t child = fork();
    if (child < 0) {
        fail("fork failed");
    }
    if (child == 0) {
        int null = open("/dev/null", O_WRONLY);
        if (null < 0 || dup2(null, STDOUT_FILENO) < 0) {
            _exit(127);
        }
        execlp("find", "find", tree, static_cast<char *>(nullptr));
        _exit(127);
    }
    int status = 0;
    if (waitpid(child, &status, 0) != child || !WIFEXITED(status) || WEXITSTATUS(status) != 0) {
        fail("find failed");
    }
    return now() - start;
}

/* One scan as a run makes it; returns its time and the names found. */
double time_scan(const char *tree, FILE *messages, std::size_t *found)
{
    double start = now();
    archiver::reset_run_state();
    archiver::streams.mesg = messages;
    archiver::settings.recurse = 1;
    if (archiver::scan_path(tree, 0) != 0 || archiver::check_duplicate_names() != 0) {
        fail("scan failed");
    }
    *found = archiver::lists.found.size();
    double elapsed = now() - start;
    archiver::reset_run_state();
    return elapsed;
}

long peak_rss_kib()
{
    FILE *f = std::fopen("/proc/self/status", "r");
    long kib = -1;
    char line[256];
    while (f != nullptr && std::fgets(line, sizeof line, f) != nullptr) {
        if (std::sscanf(line, "VmHWM: %ld kB", &kib) == 1) {
            break;
        }
    }
    if (f != nullptr) {
        std::fclose(f);
    }
    return kib;
}

void report(const char *key, double value)
{
    std::printf("%s %.9g\n", key, value);
}

void report_times(const char *key, std::vector<double> times)
{
    std::sort(times.begin(), times.end());
    std::size_t n = times.size();
    char name[64];
    std::snprintf(name, sizeof name, "%s.best", key);
    report(name, times.front());
    std::snprintf(name, sizeof name, "%s.median", key);
    report(name, n % 2 ? times[n / 2] : (times[n / 2 - 1] + times[n / 2]) / 2);
}

} // namespace

int main(int argc, char **argv)
{
    if (argc != 3) {
        fail("usage: kestrove-bench-scan TREE WARM-REPS");
    }
    const char *tree = argv[1];
    const int warm = std::atoi(argv[2]);
    FILE *messages = std::fopen("/dev/null", "w");
    if (messages == nullptr) {
        fail("cannot open /dev/null");
    }

    std::size_t found = 0;
    double find_first = time_find(tree);
    long rss_before = peak_rss_kib();
    double scan_first = time_scan(tree, messages, &found);
    long rss_after = peak_rss_kib();
    report("scan.first", scan_first);
    report("find.first", find_first);
    report("found", static_cast<double>(found));
    report("rss.scan_kib", static_cast<double>(rss_after - rss_before));

    std::vector<double> scans{scan_first}, finds{find_first};
    for (int i = 0; i < warm; i++) {
        if (i % 2) {
            scans.push_back(time_scan(tree, messages, &found));
            finds.push_back(time_find(tree));
        } else {
            finds.push_back(time_find(tree));
            scans.push_back(time_scan(tree, messages, &found));
        }
    }
    report_times("scan", scans);
    report_times("find", finds);
    return 0;
}
