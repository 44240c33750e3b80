/*
 * compress_support.h --
 *
 *	Helpers of the compressor's tests.  zip_files runs one archiver
 *	request whose body reads the command line, then adds each file-name
 *	word (or "-", standard input) with compress_entry and finishes the
 *	archive with its central directory and end records, as the entry pass
 *	and the end of a run will.  parse_archive takes the archive's bytes
 *	apart, and extract_entry decrypts and inflates one entry, so that a
 *	test can check every header field and byte it expects.
 */

#ifndef KESTROVE_TESTS_ARCHIVER_COMPRESS_SUPPORT_H
#define KESTROVE_TESTS_ARCHIVER_COMPRESS_SUPPORT_H

#include "tests/archiver/run_helper.h"

#include <cstdint>
#include <cstdio>
#include <functional>
#include <string>
#include <vector>

namespace archtest {

enum class OutputKind {
    FILE,   /* the archive named on the command line, seekable */
    PIPE,   /* a pipe read by the test: nothing can be rewritten */
};

struct ZipRun {
    int status = 0;
    std::string text;               /* resultsBuf */
    std::vector<int> results;       /* compress_entry's result per file */
    std::string archive;            /* the bytes written */
};

/*
 * Runs "zip OPTIONS ARCHIVE FILES..." with the compressor: words are the
 * whole command line, the command name first.  before runs after the
 * command line has been read and before the first entry (to set what no
 * option sets).  Each entry's line is started with "  adding: NAME".
 */
ZipRun zip_files(const std::vector<std::string> &words, OutputKind output = OutputKind::FILE,
                 std::function<void()> before = nullptr);

/*
 * The part of zip_files inside the run, after the command line: makes y
 * the output (fatal when it is NULL), adds every file-name word and
 * writes the central directory and end records; ends with complete_run.
 * results receives compress_entry's result per file (may be NULL).
 */
int compress_files_body(FILE *y, std::vector<int> *results, std::function<void()> before);

/* One entry as its central header, local header and descriptor show it. */
struct ParsedEntry {
    /* Central header. */
    uint16_t version_made_by = 0, version_needed = 0, flags = 0, method = 0;
    uint32_t dos_time = 0, crc = 0;
    uint64_t compressed_size = 0, uncompressed_size = 0;
    uint16_t internal_attributes = 0;
    uint32_t external_attributes = 0;
    uint64_t local_offset = 0;
    std::string name, central_extra;
    /* Local header. */
    uint16_t local_version = 0, local_flags = 0, local_method = 0;
    uint32_t local_dos_time = 0, local_crc = 0, local_compressed = 0, local_uncompressed = 0;
    std::string local_extra;
    /* The data as stored (compressed_size bytes after the local header). */
    std::string data;
    /* The data descriptor behind the data, when one is there: its CRC and
     * sizes, and its length (16 or 24; 0 when there is none). */
    int descriptor_length = 0;
    uint32_t descriptor_crc = 0;
    uint64_t descriptor_compressed = 0, descriptor_uncompressed = 0;
};

/* Parses a whole archive written without splits, comment or Zip64 end
 * records; a malformed archive fails the test and gives what was read. */
std::vector<ParsedEntry> parse_archive(const std::string &bytes);

/* The content of an entry: decrypted with password (when encrypted) and
 * inflated (when deflated).  check_bytes receives the two decrypted check
 * bytes of an encrypted entry. */
std::string extract_entry(const ParsedEntry &entry, const std::string &password = "",
                          uint16_t *check_bytes = nullptr);

/* CRC-32 of a string. */
uint32_t crc_of(const std::string &bytes);

/* Pseudo-random bytes (a fixed generator seeded with seed). */
std::string random_bytes(std::size_t length, uint32_t seed);

} // namespace archtest

#endif
