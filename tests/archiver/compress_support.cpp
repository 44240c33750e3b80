/*
 * compress_support.cpp --
 *
 *	Helpers of the compressor's tests.
 */

#include "tests/archiver/compress_support.h"

#include "archiver/compress/compress.h"
#include "archiver/crypt/crypt.h"
#include "archiver/base/messages.h"
#include "archiver/driver/run_frame.h"
#include "archiver/base/run_state.h"
#include "archiver/command/option_loop.h"
#include "archiver/format/header_writers.h"
#include "archiver/base/zip_records.h"

#include <gtest/gtest.h>
#include <unistd.h>
#include <zlib.h>

#include <cstdio>
#include <random>
#include <thread>

namespace archtest {

ZipRun zip_files(const std::vector<std::string> &words, OutputKind output,
                 std::function<void()> before)
{
    using namespace archiver;
    ZipRun run;
    int pipe_fds[2] = {-1, -1};
    std::thread reader;
    if (output == OutputKind::PIPE) {
        if (pipe(pipe_fds) != 0) {
            ADD_FAILURE() << "pipe";
            return run;
        }
        // The reader drains the pipe while the compressor writes, because a pipe holds only a
        // bounded amount and the writes would otherwise block once it fills. It takes run by
        // reference, which stays valid because the thread is joined before run is returned. The
        // loop ends at end of file, once no write end is left open, or on a read error.
        reader = std::thread([&run, fd = pipe_fds[0]] {
            char block[65536];
            ssize_t n;
            while ((n = read(fd, block, sizeof block)) > 0) {
                run.archive.append(block, static_cast<std::size_t>(n));
            }
            close(fd);
        });
    }

    std::string archive_path;
    // The body reads the command line first. Any status other than RUN_GOES_ON returns before an
    // output is opened. archive_path is set only after that point, so an empty path means there is
    // nothing to read back.
    RunResult result = run_archiver(words, [&]() -> int {
        int status = read_command_line();
        if (status != RUN_GOES_ON) {
            return status;
        }
        archive_path = archive_io.zipfile;
        // If fdopen fails, y is NULL and compress_files_body ends the run fatally. The descriptor
        // then stays in pipe_fds[1], to be closed after the run.
        FILE *y = output == OutputKind::PIPE ? fdopen(pipe_fds[1], "wb")
                                             : std::fopen(archive_io.zipfile.c_str(), "wb");
        if (y != nullptr && output == OutputKind::PIPE) {
            pipe_fds[1] = -1;   /* the stream owns it now */
        }
        return compress_files_body(y, &run.results, before);
    });
    // Closing a write end that no stream took over gives the reader its end of file. The join must
    // come after this close, or it would wait forever.
    if (pipe_fds[1] >= 0) {
        close(pipe_fds[1]);
    }
    if (reader.joinable()) {
        reader.join();
    }
    run.status = result.status;
    run.text = result.text;
    if (output == OutputKind::FILE && !archive_path.empty()) {
        run.archive = read_file(archive_path);
    }
    return run;
}

// Works back from the end record: the record gives the entry count and the central directory
// offset, and each central header leads through local_offset to its local header and data. Each
// offset is checked against the size before bytes are read, so a short archive fails the test
// instead of reading out of range.
std::vector<ParsedEntry> parse_archive(const std::string &bytes)
{
    using namespace zip;
    std::vector<ParsedEntry> entries;
    const auto *p = reinterpret_cast<const unsigned char *>(bytes.data());
    // The end record can only be found in the last end::SIZE bytes, which holds only when the
    // archive has no comment.
    if (bytes.size() < static_cast<std::size_t>(end::SIZE) ||
        !has_signature(p + bytes.size() - end::SIZE, END_RECORD_SIG)) {
        ADD_FAILURE() << "no end record at the end of the archive (" << bytes.size() << " bytes)";
        return entries;
    }
    const unsigned char *e = p + bytes.size() - end::SIZE;
    // Only the 16-bit count and the 32-bit offset are read, so Zip64 end records are not followed.
    uint16_t count = get16(e + end::ENTRIES_TOTAL);
    uint64_t offset = get32(e + end::CD_OFFSET);
    for (uint16_t i = 0; i < count; i++) {
        if (offset + central::SIZE > bytes.size() || !has_signature(p + offset, CENTRAL_HEADER_SIG)) {
            ADD_FAILURE() << "central header " << i << " missing at " << offset;
            return entries;
        }
        const unsigned char *c = p + offset;
        ParsedEntry entry;
        entry.version_made_by = get16(c + central::VERSION_MADE_BY);
        entry.version_needed = get16(c + central::VERSION_NEEDED);
        entry.flags = get16(c + central::FLAGS);
        entry.method = get16(c + central::METHOD);
        entry.dos_time = get16(c + central::TIME) | (static_cast<uint32_t>(get16(c + central::DATE)) << 16);
        entry.crc = get32(c + central::CRC32);
        entry.compressed_size = get32(c + central::COMPRESSED_SIZE);
        entry.uncompressed_size = get32(c + central::UNCOMPRESSED_SIZE);
        entry.internal_attributes = get16(c + central::INTERNAL_ATTRIBUTES);
        entry.external_attributes = get32(c + central::EXTERNAL_ATTRIBUTES);
        entry.local_offset = get32(c + central::LOCAL_HEADER_OFFSET);
        std::size_t n = get16(c + central::NAME_LENGTH);
        std::size_t x = get16(c + central::EXTRA_LENGTH);
        std::size_t k = get16(c + central::COMMENT_LENGTH);
        // The name, extra and comment lengths are checked together. This keeps the next offset,
        // which also skips the unkept comment, inside the bytes.
        if (offset + central::SIZE + n + x + k > bytes.size()) {
            ADD_FAILURE() << "central header " << i << " runs past the archive";
            return entries;
        }
        entry.name = bytes.substr(offset + central::SIZE, n);
        entry.central_extra = bytes.substr(offset + central::SIZE + n, x);
        offset += central::SIZE + n + x + k;

        uint64_t lo = entry.local_offset;
        if (lo + local::SIZE > bytes.size() || !has_signature(p + lo, LOCAL_HEADER_SIG)) {
            ADD_FAILURE() << entry.name << ": no local header at " << lo;
            return entries;
        }
        const unsigned char *l = p + lo;
        entry.local_version = get16(l + local::VERSION_NEEDED);
        entry.local_flags = get16(l + local::FLAGS);
        entry.local_method = get16(l + local::METHOD);
        entry.local_dos_time = get16(l + local::TIME) | (static_cast<uint32_t>(get16(l + local::DATE)) << 16);
        entry.local_crc = get32(l + local::CRC32);
        entry.local_compressed = get32(l + local::COMPRESSED_SIZE);
        entry.local_uncompressed = get32(l + local::UNCOMPRESSED_SIZE);
        std::size_t ln = get16(l + local::NAME_LENGTH);
        std::size_t lx = get16(l + local::EXTRA_LENGTH);
        // Data begins after the local header's own name and extra, whose lengths may differ from
        // the central ones. Its length is taken from the central header, since the local one may
        // hold zeros when a descriptor follows.
        uint64_t data_start = lo + local::SIZE + ln + lx;
        if (data_start + entry.compressed_size > bytes.size()) {
            ADD_FAILURE() << entry.name << ": data runs past the archive";
            return entries;
        }
        entry.local_extra = bytes.substr(lo + local::SIZE + ln, lx);
        entry.data = bytes.substr(data_start, entry.compressed_size);
        uint64_t after = data_start + entry.compressed_size;
        // A descriptor is recognised only by its signature, with its CRC at +4 and its sizes after
        // that.
        if (after + 16 <= bytes.size() && has_signature(p + after, DATA_DESCRIPTOR_SIG)) {
            entry.descriptor_crc = get32(p + after + 4);
            /* Sizes of 8 bytes when the local header is in Zip64 form. */
            if (entry.local_compressed != zip::MARK32) {
                entry.descriptor_length = 16;
                entry.descriptor_compressed = get32(p + after + 8);
                entry.descriptor_uncompressed = get32(p + after + 12);
            } else if (after + 24 <= bytes.size()) {
                entry.descriptor_length = 24;
                entry.descriptor_compressed = get64(p + after + 8);
                entry.descriptor_uncompressed = get64(p + after + 16);
            }
        }
        entries.push_back(std::move(entry));
    }
    return entries;
}

// An encrypted entry's data opens with a 12-byte header that compressed_size counts. Its last two
// decrypted bytes, read little-endian from positions 10 and 11, are the check bytes.
std::string extract_entry(const ParsedEntry &entry, const std::string &password,
                          uint16_t *check_bytes)
{
    std::string data = entry.data;
    if (entry.flags & zip::FLAG_ENCRYPTED) {
        if (data.size() < 12) {
            ADD_FAILURE() << entry.name << ": shorter than the encryption header";
            return "";
        }
        // The cipher works through crc_32_tab, so the table is set here in case no run has set it
        // yet.
        crc_32_tab = reinterpret_cast<const uint32_t *>(get_crc_table());
        archiver::init_cipher_keys(password.c_str());
        archiver::decrypt_in_place(reinterpret_cast<unsigned char *>(data.data()), data.size());
        if (check_bytes != nullptr) {
            *check_bytes = static_cast<uint16_t>(static_cast<unsigned char>(data[10]) |
                                                 (static_cast<unsigned char>(data[11]) << 8));
        }
        data.erase(0, 12);
    }
    // Method 0 is returned as it stands; every other method is treated as deflate.
    if (entry.method == 0) {
        return data;
    }
    z_stream z{};
    // Window bits of -15 select raw deflate with no zlib header or trailer, which is how Zip
    // entries store it.
    if (inflateInit2(&z, -15) != Z_OK) {
        ADD_FAILURE() << "inflateInit2";
        return "";
    }
    std::string out;
    z.next_in = reinterpret_cast<Bytef *>(data.data());
    z.avail_in = static_cast<uInt>(data.size());
    int rc;
    // Each pass inflates into a 64 KiB block and appends what it produced. The loop stops at the
    // first result other than Z_OK: Z_STREAM_END for a whole stream, or an error such as
    // Z_BUF_ERROR for truncated data, which is then reported.
    do {
        char block[65536];
        z.next_out = reinterpret_cast<Bytef *>(block);
        z.avail_out = sizeof block;
        rc = inflate(&z, Z_NO_FLUSH);
        out.append(block, sizeof block - z.avail_out);
    } while (rc == Z_OK);
    inflateEnd(&z);
    if (rc != Z_STREAM_END) {
        ADD_FAILURE() << entry.name << ": inflate ended with " << rc;
    }
    return out;
}

uint32_t crc_of(const std::string &bytes)
{
    // Starting from 0 gives the CRC-32 of these bytes alone, the value Zip headers carry.
    return static_cast<uint32_t>(crc32(0, reinterpret_cast<const Bytef *>(bytes.data()),
                                       static_cast<uInt>(bytes.size())));
}

std::string random_bytes(std::size_t length, uint32_t seed)
{
    // The standard fixes mt19937's sequence for a given seed, so each seed gives the same bytes
    // everywhere. Each byte is the low 8 bits of one 32-bit output.
    std::mt19937 generator(seed);
    std::string bytes(length, '\0');
    for (char &c : bytes) {
        c = static_cast<char>(generator() & 0xFF);
    }
    return bytes;
}

} // namespace archtest
