/*
 * compress_bench.cpp --
 *
 *	Speed and memory of the archiver's entry writer (compress_entry).
 *
 *	kestrove-bench-compress corpus LIST OUT REPS
 *		LIST names one file per line.  Each repetition times two sides,
 *		alternating which goes first:
 *		  writer  one archiver run (archiver_main with a body of its
 *		          own) that adds every file of LIST with compress_entry
 *		          at level 6 to the archive OUT, on disk: examine, open,
 *		          read, CRC, deflate, write, rewrite the local header;
 *		  zlib    deflateReset + deflate(Z_FINISH) of every file's bytes,
 *		          read into memory beforehand, into one preallocated
 *		          output buffer, with the writer's stream parameters
 *		          (level 6, raw deflate, 32 KiB window, memory level 8).
 *		Prints writer.best/median, zlib.best/median (wall seconds),
 *		writer_cpu and zlib_cpu (processor seconds, user and system, of
 *		the same repetitions), bytes, compressed.
 *
 *	kestrove-bench-compress writer|zlib LIST OUT REPS
 *		One side alone (for a profiler); prints each time.
 *
 *	kestrove-bench-compress memory FILE OUT
 *		One archiver run that adds FILE to OUT; prints seconds and the
 *		process's peak resident set (peak_kib, VmHWM).
 */

#include "bench/bench_common.h"

#include "archiver/compress/compress.h"
#include "archiver/base/messages.h"
#include "archiver/driver/run_frame.h"
#include "archiver/base/run_state.h"

#include <sys/resource.h>
#include <zlib.h>

#include <fstream>
#include <memory>
#include <string>
#include <vector>

namespace {

std::vector<std::string> g_files;
std::string g_out;
uint64_t g_compressed = 0;

/* The body of the writer's run: every file through compress_entry. */
int WriterBody()
{
    using namespace archiver;
    archive_io.y.reset(std::fopen(g_out.c_str(), "wb"));
    if (!archive_io.y) {
        fatal_error(ziperr::CREAT, g_out.c_str());
    }
    uint64_t compressed = 0;
    for (const std::string &name : g_files) {
        archive_entry entry;
        entry.fs_name = name;
        entry.stored_name = name;
        entry.display_name = name;
        int rc = compress_entry(entry);
        if (rc != 0) {
            fatal_error(rc, name.c_str());
        }
        compressed += entry.compressed_size;
    }
    archive_io.y.reset();
    g_compressed = compressed;
    return complete_run(0);
}

/* Processor seconds (user and system) of this process so far. */
double CpuSeconds()
{
    struct rusage usage {};
    getrusage(RUSAGE_SELF, &usage);
    return static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
           static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

double g_last_cpu = 0;

double RunWriter()
{
    double cpu = CpuSeconds();
    archiver::run_body = WriterBody;
    const char *words[] = {"zip", nullptr};
    double start = bench::Now();
    int status = archiver::archiver_main(1, words);
    double seconds = bench::Now() - start;
    g_last_cpu = CpuSeconds() - cpu;
    if (status != 0) {
        bench::Fail("the writer's run failed", resultsBuf);
    }
    return seconds;
}

std::string ReadWhole(const std::string &path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

int Corpus(const char *list, const char *out, int reps, bool zlib_only = false)
{
    std::ifstream names(list);
    std::string line;
    while (std::getline(names, line)) {
        if (!line.empty()) {
            g_files.push_back(line);
        }
    }
    g_out = out;
    std::vector<std::string> contents;
    uint64_t bytes = 0;
    size_t largest = 0;
    for (const std::string &name : g_files) {
        contents.push_back(ReadWhole(name));
        bytes += contents.back().size();
        largest = std::max(largest, contents.back().size());
    }

    z_stream z{};
    if (deflateInit2(&z, 6, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY) != Z_OK) {
        bench::Fail("deflateInit2", nullptr);
    }
    size_t room = deflateBound(&z, largest);
    std::unique_ptr<unsigned char[]> output(new unsigned char[room]);
    std::fill(output.get(), output.get() + room, 0);
    uint64_t zlib_compressed = 0;
    auto zlib_side = [&] {
        double cpu = CpuSeconds();
        double start = bench::Now();
        uint64_t total = 0;
        for (std::string &content : contents) {
            deflateReset(&z);
            z.next_in = reinterpret_cast<Bytef *>(content.data());
            z.avail_in = static_cast<uInt>(content.size());
            z.next_out = output.get();
            z.avail_out = static_cast<uInt>(room);
            if (deflate(&z, Z_FINISH) != Z_STREAM_END) {
                bench::Fail("deflate did not finish", nullptr);
            }
            total += z.total_out;
        }
        zlib_compressed = total;
        double seconds = bench::Now() - start;
        g_last_cpu = CpuSeconds() - cpu;
        return seconds;
    };

    if (zlib_only) {
        for (int i = 0; i < reps; i++) {
            bench::Report("zlib", zlib_side());
        }
        return 0;
    }
    /* A warm-up of each side: the files are in the page cache, as the
     * zlib side has them in memory. */
    RunWriter();
    zlib_side();
    std::vector<double> writer, zlib, writer_cpu, zlib_cpu;
    for (int i = 0; i < reps; i++) {
        for (int side = 0; side < 2; side++) {
            if ((side == 0) == (i % 2 == 0)) {
                writer.push_back(RunWriter());
                writer_cpu.push_back(g_last_cpu);
            } else {
                zlib.push_back(zlib_side());
                zlib_cpu.push_back(g_last_cpu);
            }
        }
    }
    deflateEnd(&z);
    bench::Report("files", static_cast<double>(g_files.size()));
    bench::Report("bytes", static_cast<double>(bytes));
    bench::Report("writer.compressed", static_cast<double>(g_compressed));
    bench::Report("zlib.compressed", static_cast<double>(zlib_compressed));
    bench::Report("writer", bench::Summarise(writer));
    bench::Report("zlib", bench::Summarise(zlib));
    bench::Report("writer_cpu", bench::Summarise(writer_cpu));
    bench::Report("zlib_cpu", bench::Summarise(zlib_cpu));
    return 0;
}

int Memory(const char *file, const char *out)
{
    g_files = {file};
    g_out = out;
    double seconds = RunWriter();
    bench::Report("seconds", seconds);
    bench::Report("compressed", static_cast<double>(g_compressed));
    bench::Report("peak_kib", static_cast<double>(bench::PeakRssKib()));
    return 0;
}

} // namespace

/*
 *----------------------------------------------------------------------
 *
 * main --
 *
 *	Runs one of the two measurements of the usage above.
 *
 * Results:
 *	0, or 1 after a failure (with its message on standard error).
 *
 *----------------------------------------------------------------------
 */
int main(int argc, char **argv)
{
    if (argc == 5 && std::string(argv[1]) == "corpus") {
        return Corpus(argv[2], argv[3], bench::RepetitionsArg(argv[4]));
    }
    if (argc == 5 && std::string(argv[1]) == "zlib") {
        /* Diagnosis: the zlib side alone (after reading the files). */
        return Corpus(argv[2], argv[3], bench::RepetitionsArg(argv[4]), true);
    }
    if (argc == 5 && std::string(argv[1]) == "writer") {
        /* Diagnosis: the writer's side alone, for a profiler. */
        std::ifstream names(argv[2]);
        std::string line;
        while (std::getline(names, line)) {
            g_files.push_back(line);
        }
        g_out = argv[3];
        for (int i = bench::RepetitionsArg(argv[4]); i > 0; i--) {
            bench::Report("writer", RunWriter());
        }
        return 0;
    }
    if (argc == 4 && std::string(argv[1]) == "memory") {
        return Memory(argv[2], argv[3]);
    }
    std::fprintf(stderr, "usage: %s corpus LIST OUT REPS | memory FILE OUT\n", argv[0]);
    return 1;
}
