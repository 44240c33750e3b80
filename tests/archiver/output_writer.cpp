/*
 * output_writer.cpp --
 *
 *	Hand-made archives through the archiver's writers.
 */

#include "tests/archiver/output_writer.h"

#include "archiver/base/messages.h"
#include "archiver/base/run_state.h"
#include "archiver/io/replace.h"
#include "archiver/io/split_output.h"
#include "archiver/io/split_placement.h"
#include "archiver/format/header_writers.h"
#include "archiver/base/zip_records.h"

#include <zlib.h>

#include <cstdio>
#include <stdexcept>

namespace archtest {

using namespace archiver;

namespace {

/* Data goes out in blocks of this size, as the entry writers do. */
constexpr std::size_t BLOCK = 16384;

/* Made by Unix, version 3.0. */
constexpr uint16_t MADE_BY = 0x031E;

// Passes any nonzero status from a writer to fatal_error, labelled with what; a zero status
// returns without effect.
void check(int status, const char *what)
{
    if (status != 0) {
        fatal_error(status, what);
    }
}

} // namespace

// Each byte becomes two lowercase hexadecimal digits, with one blank between bytes and none at the
// ends, so "PK" gives "50 4b" and an empty string gives an empty string.
std::string hex(const std::string &bytes)
{
    static const char digits[] = "0123456789abcdef";
    std::string text;
    for (unsigned char c : bytes) {
        if (!text.empty()) {
            text += ' ';
        }
        text += digits[c >> 4];
        text += digits[c & 15];
    }
    return text;
}

// Pairs hexadecimal digits of either case into bytes, high half first; every other character is
// skipped, not only blanks, and a final unpaired digit is dropped.
std::string unhex(const std::string &text)
{
    std::string bytes;
    int high = -1;
    for (char c : text) {
        int value;
        if (c >= '0' && c <= '9') {
            value = c - '0';
        } else if (c >= 'a' && c <= 'f') {
            value = c - 'a' + 10;
        } else if (c >= 'A' && c <= 'F') {
            value = c - 'A' + 10;
        } else {
            continue;
        }
        if (high < 0) {
            high = value;
        } else {
            // With "4b", high is 4 and value is 11, giving the byte 0x4b; high goes back to -1 so
            // the next digit starts a new byte.
            bytes += static_cast<char>(high << 4 | value);
            high = -1;
        }
    }
    return bytes;
}

// With a split size the output goes through a temporary part that opens with the spanning marker;
// otherwise path itself is created.
void start_output(const std::string &path, uint64_t split_size)
{
    archive_io.zipfile = path;
    archive_io.out_path = path;
    if (split_size != 0) {
        split_out.split_method = 1;
        split_out.split_size = split_size;
        open_temporary_part();
        write_split_aware(zip::SPANNING_MARKER, 1, zip::SPANNING_MARKER_SIZE, 0);
        // tempzn counts the archive bytes written so far, and write_directory takes the central
        // directory's start from it, so the marker has to be counted.
        archive_io.tempzn = zip::SPANNING_MARKER_SIZE;
        return;
    }
    // "w+b" creates or truncates the file and opens it for reading as well as writing.
    FILE *stream = std::fopen(path.c_str(), "w+b");
    if (stream == nullptr) {
        fatal_error(ziperr::CREAT, path.c_str());
    }
    archive_io.y.reset(stream);
    archive_io.tempzip = path;
}

archive_entry &write_stored_entry(const std::string &name, const std::string &data, bool descriptor,
                                  const std::string &utf8_name)
{
    lists.zfiles.emplace_back();
    archive_entry &entry = lists.zfiles.back();
    entry.fs_name = name;
    entry.stored_name = name;
    entry.match_name = name;
    entry.display_name = name;
    entry.utf8_name = utf8_name;
    entry.name_length = static_cast<uint16_t>(name.size());
    entry.version_made_by = MADE_BY;
    entry.version_needed = zip::VERSION_STORED;
    entry.method = zip::METHOD_STORED;
    entry.dos_time = TEST_DOS_TIME;
    entry.flags = descriptor ? zip::FLAG_DATA_DESCRIPTOR : 0;
    entry.local_flags = entry.flags;
    // A name ending in '/' is a directory: the Unix mode goes into the upper 16 bits and the
    // MS-DOS directory bit 0x10 into the lowest byte, so "d/" gives 0x41ED0010 and "a.txt" gives
    // 0x81A40000.
    bool directory = !name.empty() && name.back() == '/';
    entry.external_attributes = (directory ? 040755u : 0100644u) << 16 | (directory ? 0x10 : 0);

    check(putlocal(entry, 0), "test local header");
    // The offset and disk of the local header just written are taken from split_out; the central
    // header written later repeats them.
    entry.local_header_offset = split_out.current_local_offset;
    entry.disk_start = static_cast<uint32_t>(split_out.current_local_disk);
    // 30 is the fixed length of a local header; the name and local extra follow it.
    archive_io.tempzn += 30 + entry.name_length + entry.local_extra.size();

    // Data goes out in pieces of at most BLOCK bytes, so 40000 bytes go as 16384, 16384 and 7232;
    // a short write is fatal, and empty data writes nothing and leaves both sizes zero.
    for (std::size_t done = 0; done < data.size(); done += BLOCK) {
        std::size_t length = std::min(BLOCK, data.size() - done);
        if (write_split_aware(data.data() + done, 1, length, 0) != length) {
            fatal_error(ziperr::TEMP, "test data");
        }
    }
    archive_io.tempzn += data.size();
    // zlib's CRC-32 starts from crc32(0, Z_NULL, 0), so empty data gives 0.
    entry.crc32 = static_cast<uint32_t>(
        crc32_z(crc32(0, Z_NULL, 0), reinterpret_cast<const Bytef *>(data.data()), data.size()));
    entry.compressed_size = data.size();
    entry.uncompressed_size = data.size();

    if (descriptor) {
        check(write_data_descriptor(entry), "test data descriptor");
        // A Zip64 descriptor is longer, so the count follows archive_io.zip64_entry.
        archive_io.tempzn += archive_io.zip64_entry ? zip::descriptor::ZIP64_SIZE
                                                    : zip::descriptor::SIZE;
        return entry;
    }
    // The stream holding the local header is moved back to it so putlocal can overwrite it with
    // the CRC and sizes now known; y is then moved to bytes_this_split so the next entry goes
    // after this one, not over it.
    FILE *holder = local_header_stream();
    if (fseeko(holder, static_cast<off_t>(split_out.current_local_offset), SEEK_SET) != 0) {
        fatal_error(ziperr::READ, "test seek");
    }
    check(putlocal(entry, 1), "test local header rewrite");
    if (fseeko(archive_io.y.get(), static_cast<off_t>(split_out.bytes_this_split), SEEK_SET) != 0) {
        fatal_error(ziperr::READ, "test seek back");
    }
    return entry;
}

void write_directory(const std::string &comment)
{
    // The central directory starts where the written bytes end, and its size is how far tempzn
    // grows over the loop.
    uint64_t start = archive_io.tempzn;
    uint64_t count = 0;
    for (archive_entry &entry : lists.zfiles) {
        check(write_central_header(entry), "test central header");
        // 46 is the fixed length of a central header, followed by the name, the central extra and
        // the entry comment.
        archive_io.tempzn += 46 + entry.name_length + entry.central_extra.size() +
                             entry.entry_comment.size();
        count++;
    }
    check(write_end_records(count, archive_io.tempzn - start, start,
                            static_cast<uint16_t>(comment.size()), comment.data()),
          "test end records");
}

void finish_output()
{
    // The stream is taken out of y and closed here, so a failed close becomes a fatal error.
    FILE *stream = archive_io.y.release();
    if (stream != nullptr && std::fclose(stream) != 0) {
        fatal_error(ziperr::TEMP, "test close");
    }
    // For a split archive the held part is finished before the set is put in place.
    if (split_out.split_method != 0) {
        finish_held_split();
        put_split_archive_in_place();
        archive_io.tempzip.clear();
    } else {
        archive_io.tempzip.clear();
    }
}

} // namespace archtest
