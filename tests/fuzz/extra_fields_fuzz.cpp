/*
 * extra_fields_fuzz.cpp --
 *
 *	libFuzzer target of the archiver's extra-block work: each input is cut
 *	into an old block (as a damaged archive may hold it) and a new one,
 *	which go through merge_extra_fields, put_extra_field, find_extra_field,
 *	add_central_zip64_extra and a local header's first write and rewrite.
 *	Besides the sanitizers' checks on every access, it aborts when a
 *	result breaks a promise: a merged block that does not end with the new
 *	block or exceeds 65,535 bytes, a put field that is not found, a second
 *	put of the same length or a header rewrite that changes a length.
 *
 *	Input: flags (1 byte), field id (2), cut (2), then the bytes.
 */

#include "archiver/base/messages.h"
#include "archiver/base/run_state.h"
#include "archiver/format/header_writers.h"
#include "archiver/format/extra_fields.h"
#include "archiver/base/zip_records.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>

using namespace archiver;

namespace {

void check(bool promise, const char *what)
{
    if (!promise) {
        std::fprintf(stderr, "broken promise: %s\n", what);
        std::abort();
    }
}

unsigned char header_buffer[1 << 18];

/* Writes entry's local header twice, the second time in place with the
 * final sizes; both writes must have the same length. */
void first_write_and_rewrite(const byte_block &old_block, unsigned flags)
{
    reset_run_state();
    archive_io.y.reset(fmemopen(header_buffer, sizeof header_buffer, "w+b"));
    settings.force_zip64 = (flags & 2) ? 1 : -1;
    archive_entry entry;
    entry.stored_name = "entry";
    entry.name_length = 5;
    entry.fs_name = (flags & 4) ? "-" : "entry";
    entry.utf8_name = (flags & 8) ? "\xc3\xa9ntry" : "";
    entry.local_extra = old_block;
    entry.uncompressed_size = (flags & 1) ? 0x100000000ull : 10;
    try {
        if (putlocal(entry, 0) != 0) {
            return;
        }
        long first = std::ftell(archive_io.y.get());
        entry.uncompressed_size = (flags & 16) ? 0x100000001ull : 12;
        entry.compressed_size = 7;
        std::rewind(archive_io.y.get());
        if (putlocal(entry, 1) != 0) {
            return;
        }
        check(std::ftell(archive_io.y.get()) == first, "the rewrite has the first write's length");
    } catch (const FatalError &) {
        /* Sizes that cannot be written, a block too long: refused. */
    }
    reset_run_state();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size < 5) {
        return 0;
    }
    const unsigned flags = data[0];
    const uint16_t id = zip::get16(data + 1);
    const std::size_t length = size - 5;
    const std::size_t cut = length == 0 ? 0 : zip::get16(data + 3) % (length + 1);
    const unsigned char *old_block = data + 5;
    const unsigned char *new_block = data + 5 + cut;
    const std::size_t new_length = length - cut;

    byte_block merged = merge_extra_fields(old_block, cut, new_block, new_length);
    check(merged.size() >= new_length &&
              (new_length == 0 ||
               std::memcmp(merged.data() + merged.size() - new_length, new_block, new_length) == 0),
          "the merged block ends with the new block");
    check(new_length > zip::extra::BLOCK_MAX || merged.size() <= zip::extra::BLOCK_MAX,
          "the merged block fits its 16-bit length");

    if (cut <= zip::extra::BLOCK_MAX) {
        byte_block block(old_block, old_block + cut);
        std::size_t put_length = new_length < 1000 ? new_length : 1000;
        if (put_extra_field(block, id, new_block, put_length)) {
            check(block.size() <= zip::extra::BLOCK_MAX, "a put block fits its 16-bit length");
            std::size_t found_length = 0;
            const unsigned char *found = find_extra_field(block, id, &found_length);
            check(found != nullptr && found_length == put_length &&
                      (put_length == 0 || std::memcmp(found, new_block, put_length) == 0),
                  "the put field is the first with its id");
            std::size_t size_after = block.size();
            check(put_extra_field(block, id, new_block, put_length) && block.size() == size_after,
                  "a second put of the same length stays in place");
        }

        archive_entry entry;
        entry.central_extra.assign(old_block, old_block + cut);
        entry.uncompressed_size = 0x100000000ull;
        entry.local_header_offset = (flags & 32) ? 0x100000000ull : 0;
        if (add_central_zip64_extra(entry) == 0) {
            std::size_t zip64_length = 0;
            check(find_extra_field(entry.central_extra, zip::extra::ZIP64_ID, &zip64_length) &&
                      zip64_length == ((flags & 32) ? 16u : 8u),
                  "the central Zip64 field is found with its values");
        }

        first_write_and_rewrite(byte_block(old_block, old_block + cut), flags);
    }
    return 0;
}
