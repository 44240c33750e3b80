/*
 * read_bench.cpp --
 *
 *	Times opening and reading many small files through Tcl's file-system
 *	layer, side by side: the entries of a mounted archive, and the same
 *	files extracted into a native directory.  Both go through the same
 *	calls (Tcl_FSOpenFileChannel, Tcl_Read until the end, Tcl_Close) with a
 *	fresh path object per open.
 *
 *	Usage: kestrove-bench-read ARCHIVE LIST NATIVE-ROOT REPETITIONS
 *
 *	LIST holds one relative name per line; each is read as /mnt/NAME and
 *	as NATIVE-ROOT/NAME.  Before timing, every file is read once both ways
 *	and the contents compared.
 *
 *	Output: zvfs.best/median and native.best/median in seconds for one
 *	pass over all files, the file count, the bytes of one pass and the
 *	peak resident set size (KiB).
 */

#include "bench/bench_common.h"

#include <fstream>
#include <string>
#include <vector>

namespace {

const char MOUNT_POINT[] = "/mnt";

/* The read buffer handed to Tcl_Read; larger than any file read here. */
constexpr int READ_BUFFER = 64 * 1024;

/*
 * Opens one path through Tcl's file-system layer and reads it whole into
 * out (which is overwritten).  Ends the program when the open or a read
 * fails.  Returns the number of bytes read.
 */
long ReadOne(Tcl_Interp *interp, const std::string &path, std::vector<char> &buffer)
{
    Tcl_Obj *pathObj = Tcl_NewStringObj(path.data(), static_cast<int>(path.size()));
    Tcl_IncrRefCount(pathObj);
    Tcl_Channel chan = Tcl_FSOpenFileChannel(interp, pathObj, "r", 0);
    Tcl_DecrRefCount(pathObj);
    if (chan == nullptr) {
        bench::Fail("cannot open", path.c_str());
    }
    long total = 0;
    for (;;) {
        int got = Tcl_Read(chan, buffer.data() + total, static_cast<int>(buffer.size()) - static_cast<int>(total));
        if (got < 0) {
            bench::Fail("read error", path.c_str());
        }
        if (got == 0) {
            break;
        }
        total += got;
        if (total == static_cast<long>(buffer.size())) {
            bench::Fail("file larger than the read buffer", path.c_str());
        }
    }
    Tcl_Close(interp, chan);
    return total;
}

/* One timed pass over all paths; adds the bytes read to *bytes. */
double Pass(Tcl_Interp *interp, const std::vector<std::string> &paths, std::vector<char> &buffer, long *bytes)
{
    long total = 0;
    double t0 = bench::Now();
    for (const std::string &path : paths) {
        total += ReadOne(interp, path, buffer);
    }
    double t1 = bench::Now();
    *bytes = total;
    return t1 - t0;
}

} // namespace

int main(int argc, char **argv)
{
    if (argc != 5) {
        bench::Fail("usage: kestrove-bench-read ARCHIVE LIST NATIVE-ROOT REPETITIONS", nullptr);
    }
    const char *archive = argv[1];
    std::string nativeRoot = argv[3];
    int reps = bench::RepetitionsArg(argv[4]);

    std::vector<std::string> zvfsPaths, nativePaths;
    std::ifstream list(argv[2]);
    for (std::string name; std::getline(list, name);) {
        if (!name.empty()) {
            zvfsPaths.push_back(std::string(MOUNT_POINT) + "/" + name);
            nativePaths.push_back(nativeRoot + "/" + name);
        }
    }
    if (zvfsPaths.empty()) {
        bench::Fail("no names in the list", argv[2]);
    }

    Tcl_Interp *interp = bench::StartInterp(argv[0]);
    bench::MountOrFail(interp, archive, MOUNT_POINT);

    std::vector<char> buffer(READ_BUFFER), other(READ_BUFFER);
    for (size_t i = 0; i < zvfsPaths.size(); i++) {
        long a = ReadOne(interp, zvfsPaths[i], buffer);
        long b = ReadOne(interp, nativePaths[i], other);
        if (a != b || !std::equal(buffer.begin(), buffer.begin() + a, other.begin())) {
            bench::Fail("contents differ", zvfsPaths[i].c_str());
        }
    }

    /* Alternate which side goes first so neither always follows the other. */
    std::vector<double> zvfsTimes, nativeTimes;
    long zvfsBytes = 0, nativeBytes = 0;
    for (int i = 0; i < reps; i++) {
        if (i % 2 == 0) {
            zvfsTimes.push_back(Pass(interp, zvfsPaths, buffer, &zvfsBytes));
            nativeTimes.push_back(Pass(interp, nativePaths, buffer, &nativeBytes));
        } else {
            nativeTimes.push_back(Pass(interp, nativePaths, buffer, &nativeBytes));
            zvfsTimes.push_back(Pass(interp, zvfsPaths, buffer, &zvfsBytes));
        }
    }
    if (zvfsBytes != nativeBytes) {
        bench::Fail("byte counts differ", nullptr);
    }

    bench::Report("zvfs", bench::Summarise(zvfsTimes));
    bench::Report("native", bench::Summarise(nativeTimes));
    bench::Report("files", static_cast<double>(zvfsPaths.size()));
    bench::Report("bytes", static_cast<double>(zvfsBytes));
    bench::Report("rss.peak_kib", static_cast<double>(bench::PeakRssKib()));
    ZvfsUnmountArchive(archive);
    Tcl_DeleteInterp(interp);
    return 0;
}
