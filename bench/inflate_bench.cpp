/*
 * inflate_bench.cpp --
 *
 *	Times reading one large deflated entry through an entry channel (open,
 *	read everything, close) side by side with zlib inflating the same raw
 *	deflate data from memory into a preallocated buffer.  The compressed
 *	bytes are read from the archive before any timing.
 *
 *	Usage: kestrove-bench-inflate ARCHIVE ENTRY REPETITIONS
 *
 *	ENTRY is the stored name of a deflated entry; the archive is mounted
 *	at /mnt.  The channel is switched to binary translation before the
 *	read, as a reader of binary data would.
 *
 *	A third side, for diagnosis, inflates the same data into a buffer
 *	freshly allocated (and released) each time: the least an open must do,
 *	since it allocates the entry's content anew.  Where fresh memory is
 *	slow to touch, this side shows that cost apart from the channel's own.
 *
 *	Output (seconds): channel.best/median for the whole open-read-close,
 *	channel.open.median and channel.read.median for its parts,
 *	zlib.best/median, zlib_fresh.best/median; the entry's sizes and the
 *	peak resident set size (KiB).
 */

#include "bench/bench_common.h"

#include "archiver/base/zip_records.h"

#include <zlib.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

const char MOUNT_POINT[] = "/mnt";

/*
 * Reads the raw deflate data of an entry from the archive file, using the
 * offset and size the mount recorded and the lengths in its local header.
 * Ends the program on any mismatch.
 */
std::vector<unsigned char> RawEntryData(const char *archive, const ZvfsEntryRecord *entry)
{
    std::FILE *f = std::fopen(archive, "rb");
    if (f == nullptr) {
        bench::Fail("cannot open", archive);
    }
    unsigned char header[zip::local::SIZE];
    if (std::fseek(f, static_cast<long>(entry->localHeaderOffset), SEEK_SET) != 0 ||
        std::fread(header, 1, sizeof header, f) != sizeof header ||
        !zip::has_signature(header, zip::LOCAL_HEADER_SIG)) {
        bench::Fail("no local header", archive);
    }
    if (zip::get16(header + zip::local::METHOD) != zip::METHOD_DEFLATED ||
        (zip::get16(header + zip::local::FLAGS) & zip::FLAG_ENCRYPTED) != 0) {
        bench::Fail("the entry is not plainly deflated", entry->fullPath);
    }
    long skip = zip::get16(header + zip::local::NAME_LENGTH) + zip::get16(header + zip::local::EXTRA_LENGTH);
    std::vector<unsigned char> data(entry->compressedSize);
    if (std::fseek(f, skip, SEEK_CUR) != 0 || std::fread(data.data(), 1, data.size(), f) != data.size()) {
        bench::Fail("cannot read the compressed data", archive);
    }
    std::fclose(f);
    return data;
}

/* Inflates raw deflate data into out, which must hold all of it exactly. */
void Inflate(const std::vector<unsigned char> &in, unsigned char *out, size_t outSize)
{
    z_stream strm {};
    if (inflateInit2(&strm, -MAX_WBITS) != Z_OK) {
        bench::Fail("inflateInit2 failed", nullptr);
    }
    strm.next_in = const_cast<unsigned char *>(in.data());
    strm.avail_in = static_cast<uInt>(in.size());
    strm.next_out = out;
    strm.avail_out = static_cast<uInt>(outSize);
    int rc = inflate(&strm, Z_FINISH);
    inflateEnd(&strm);
    if (rc != Z_STREAM_END || strm.avail_out != 0) {
        bench::Fail("inflate failed", strm.msg);
    }
}

/* Times of one open-read-close through the entry channel. */
struct ChannelTimes {
    double open;
    double read;
    double total;
};

ChannelTimes ReadThroughChannel(Tcl_Interp *interp, const char *path, std::vector<unsigned char> &out)
{
    double t0 = bench::Now();
    Tcl_Obj *pathObj = Tcl_NewStringObj(path, -1);
    Tcl_IncrRefCount(pathObj);
    Tcl_Channel chan = Tcl_FSOpenFileChannel(interp, pathObj, "r", 0);
    Tcl_DecrRefCount(pathObj);
    if (chan == nullptr) {
        bench::Fail("cannot open", Tcl_GetStringResult(interp));
    }
    Tcl_SetChannelOption(nullptr, chan, "-translation", "binary");
    double t1 = bench::Now();
    size_t total = 0;
    for (;;) {
        int want = static_cast<int>(out.size() - total);
        int got = want > 0 ? Tcl_Read(chan, reinterpret_cast<char *>(out.data() + total), want) : 0;
        if (got < 0) {
            bench::Fail("read error", path);
        }
        if (got == 0) {
            break;
        }
        total += static_cast<size_t>(got);
    }
    Tcl_Close(interp, chan);
    double t2 = bench::Now();
    if (total != out.size()) {
        bench::Fail("short read", path);
    }
    return {t1 - t0, t2 - t1, t2 - t0};
}

} // namespace

int main(int argc, char **argv)
{
    if (argc != 4) {
        bench::Fail("usage: kestrove-bench-inflate ARCHIVE ENTRY REPETITIONS", nullptr);
    }
    const char *archive = argv[1];
    std::string path = std::string(MOUNT_POINT) + "/" + argv[2];
    int reps = bench::RepetitionsArg(argv[3]);

    Tcl_Interp *interp = bench::StartInterp(argv[0]);
    bench::MountOrFail(interp, archive, MOUNT_POINT);
    const ZvfsEntryRecord *entry = ZvfsFindEntry(path.c_str());
    if (entry == nullptr) {
        bench::Fail("no such entry", path.c_str());
    }
    std::vector<unsigned char> compressed = RawEntryData(archive, entry);

    /* Both output buffers are touched before timing, so neither side pays
     * for first-touch page faults of the buffer it is handed. */
    std::vector<unsigned char> viaChannel(entry->uncompressedSize, 1), viaZlib(entry->uncompressedSize, 2);
    ReadThroughChannel(interp, path.c_str(), viaChannel);
    Inflate(compressed, viaZlib.data(), viaZlib.size());
    if (viaChannel != viaZlib) {
        bench::Fail("the channel and zlib give different contents", path.c_str());
    }

    std::vector<double> channelTotal, channelOpen, channelRead, zlibTimes, freshTimes;
    for (int i = 0; i < reps; i++) {
        ChannelTimes c = ReadThroughChannel(interp, path.c_str(), viaChannel);
        channelTotal.push_back(c.total);
        channelOpen.push_back(c.open);
        channelRead.push_back(c.read);
        double t0 = bench::Now();
        Inflate(compressed, viaZlib.data(), viaZlib.size());
        double t1 = bench::Now();
        unsigned char *fresh = static_cast<unsigned char *>(std::malloc(viaZlib.size()));
        if (fresh == nullptr) {
            bench::Fail("out of memory", nullptr);
        }
        Inflate(compressed, fresh, viaZlib.size());
        std::free(fresh);
        double t2 = bench::Now();
        zlibTimes.push_back(t1 - t0);
        freshTimes.push_back(t2 - t1);
    }

    bench::Report("channel", bench::Summarise(channelTotal));
    bench::Report("channel.open.median", bench::Summarise(channelOpen).median);
    bench::Report("channel.read.median", bench::Summarise(channelRead).median);
    bench::Report("zlib", bench::Summarise(zlibTimes));
    bench::Report("zlib_fresh", bench::Summarise(freshTimes));
    bench::Report("compressed_bytes", static_cast<double>(compressed.size()));
    bench::Report("uncompressed_bytes", static_cast<double>(entry->uncompressedSize));
    bench::Report("rss.peak_kib", static_cast<double>(bench::PeakRssKib()));
    ZvfsUnmountArchive(archive);
    Tcl_DeleteInterp(interp);
    return 0;
}
