/*
 * header_writers_test.cpp --
 *
 *	The header writers byte by byte: local and central headers, data
 *	descriptors, end records and the Zip64 and Unicode Path fields; the
 *	Zip64 decisions at 2^32 - 1 and 2^32; 65,535 and 65,536 entries; the
 *	local-header rewrite; the extra-block placement and merge, also over
 *	blocks whose field lengths lie; the record buffer's growth; and the
 *	fatal path restoring a grown archive through these writers.
 */

#include "archiver/base/messages.h"
#include "archiver/base/run_state.h"
#include "archiver/io/split_output.h"
#include "archiver/format/header_writers.h"
#include "archiver/format/record_buffer.h"
#include "archiver/format/extra_fields.h"
#include "archiver/base/zip_records.h"
#include "tests/archiver/files_test_support.h"
#include "tests/archiver/output_writer.h"
#include "tests/archiver/run_helper.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <functional>

using namespace archiver;
using archtest::hex;
using archtest::read_stream;
using archtest::run_archiver;
using archtest::RunResult;
using archtest::TempDir;
using archtest::unhex;

namespace {

// Checks the archive header writers byte by byte and decision by decision. It covers putlocal for
// the first write and the rewrite of a local header, write_central_header and
// add_central_zip64_extra for central headers, write_data_descriptor, write_end_records, and the
// extra-block helpers put_extra_field, find_extra_field and merge_extra_fields. It also covers the
// record_buffer append helpers and the restore that fatal_error performs during a grow run. Most
// tests go through in_run: it starts an archiver run, points archive_io.y at a fresh temporary
// file, and lets the body read back what the writers put there with output(). The writers share
// global state (settings, archive_io, split_out, split_in, lists), so tests set it inside the run
// body and copy results into locals before checking them.
constexpr uint64_t FOUR_GIB = 0x100000000ull;
// Used as the dos_time of most entries here, so the golden bytes show it low byte first, as 3d 6c
// 2b 5a.
constexpr uint32_t DOS = 0x5A2B6C3D;   /* time 6c3d, date 5a2b */

/* Runs body inside an archiver run whose output `y` is a scratch file. */
RunResult in_run(const std::function<void()> &body)
{
    // The body's own return is always 0, yet the fatal tests still see ziperr::BIG or ziperr::READ
    // in the status, so errors reach RunResult through the run rather than through this return.
    return run_archiver({"zip"}, [&] {
        // tmpfile gives an unnamed read-write file; reset hands it to archive_io.y, which the
        // writers write to and output() reads back.
        archive_io.y.reset(std::tmpfile());
        // Clears the UTF-8 locale flag so names go out in their stored form unless a case sets
        // using_utf8 itself, as NamesAndUnicodePath does.
        using_utf8 = 0;
        body();
        return 0;
    });
}

std::string output()
{
    // Returns the bytes the writers have put into y as one string; tests compare it through hex()
    // so that a mismatch shows byte by byte.
    return read_stream(archive_io.y.get());
}

/* The entry of the local-header goldens. */
archive_entry small_entry()
{
    archive_entry entry = archtest::entry_named("a.txt");
    // Sizes of 5 keep every 32-bit field below the Zip64 limit, so putlocal writes a plain 35-byte
    // header with version 10 unless a test raises a size or forces Zip64.
    entry.version_needed = 10;
    entry.dos_time = DOS;
    entry.crc32 = 0x11223344;
    entry.compressed_size = 5;
    entry.uncompressed_size = 5;
    return entry;
}

/* One extra field: id, data length, data (raw bytes). */
std::string raw_field(uint16_t id, const std::string &data)
{
    // Four zero bytes hold the field header: the id goes at offset 0 and the data length at offset
    // 2, each written low byte first by put16.
    std::string bytes(4, '\0');
    zip::put16(reinterpret_cast<unsigned char *>(bytes.data()), id);
    // The length is cut to 16 bits, as the field header holds it; the largest data passed here is
    // 65,520 bytes.
    zip::put16(reinterpret_cast<unsigned char *>(bytes.data()) + 2,
               static_cast<uint16_t>(data.size()));
    return bytes + data;
}

/* One extra field, its data given in hexadecimal. */
std::string field(uint16_t id, const std::string &data_hex)
{
    // unhex turns the spaced hexadecimal into bytes, so field(0x0001, "0a 0b") yields the six
    // bytes 01 00 02 00 0a 0b.
    return raw_field(id, unhex(data_hex));
}

byte_block block_of(const std::string &bytes)
{
    // Lets a test build a block from the same strings that field() makes, so block contents can be
    // compared with hex().
    return byte_block(bytes.begin(), bytes.end());
}

std::string string_of(const byte_block &block)
{
    return std::string(block.begin(), block.end());
}

TEST(LocalHeader, GoldenBytes)
{
    std::string got;
    // Starts nonzero so a run that never reaches the copy below cannot pass the check for 0.
    uint64_t tempzn = 1;
    auto result = in_run([&] {
        archive_entry entry = small_entry();
        // The second argument 0 marks the first write of the header; 1 is the rewrite with final
        // sizes, as RewriteTable shows.
        EXPECT_EQ(putlocal(entry, 0), 0);
        got = output();
        tempzn = archive_io.tempzn;
        EXPECT_EQ(split_out.current_local_offset, 0u);
        // 35 = 30 fixed bytes plus the five-byte name a.txt, with no extra block; the header
        // begins at offset 0 of the split.
        EXPECT_EQ(split_out.bytes_this_split, 35u);
    });
    EXPECT_EQ(result.status, 0) << result.text;
    EXPECT_EQ(hex(got), hex(unhex("50 4b 03 04 0a 00 00 00 00 00 3d 6c 2b 5a 44 33 22 11"
                                  "05 00 00 00 05 00 00 00 05 00 00 00") +
                            "a.txt"));
    EXPECT_EQ(tempzn, 0u);   /* the name was written in its own length */
}

TEST(LocalHeader, Zip64FieldHoldsBothSizes)
{
    std::string got;
    int zip64_entry = 0;
    in_run([&] {
        archive_entry entry = small_entry();
        // One size past 0xFFFFFFFF is enough to give the header a Zip64 field. Both sizes then go
        // into it, and both 32-bit size fields become ff ff ff ff.
        entry.uncompressed_size = FOUR_GIB;
        entry.compressed_size = 0x0102030405ull;
        EXPECT_EQ(putlocal(entry, 0), 0);
        // putlocal raises the entry's own version_needed from 10 to 45, not just the byte it
        // writes.
        EXPECT_EQ(entry.version_needed, 45);
        got = output();
        zip64_entry = archive_io.zip64_entry;
    });
    EXPECT_EQ(zip64_entry, 1);
    // The extra length 0x14 = 20 is the 4-byte field header plus two 8-byte sizes, uncompressed
    // first and compressed second.
    EXPECT_EQ(hex(got),
              hex(unhex("50 4b 03 04 2d 00 00 00 00 00 3d 6c 2b 5a 44 33 22 11"
                        "ff ff ff ff ff ff ff ff 05 00 14 00") +
                  "a.txt" +
                  field(0x0001, "00 00 00 00 01 00 00 00  05 04 03 02 01 00 00 00")));
}

/* When a local header gets the Zip64 field, by sizes, -fz or standard input. */
TEST(LocalHeader, Zip64DecisionOfTheFirstWrite)
{
    // force mirrors settings.force_zip64: -1 leaves the choice to putlocal, 1 stands for -fz and 0
    // for -fz-. An fs_name of "-" marks standard input.
    struct Case {
        const char *what;
        uint64_t uncompressed, compressed;
        int force;
        const char *fs_name;
        bool zip64;
    } cases[] = {
        {"both at 2^32-1", 0xFFFFFFFFull, 0xFFFFFFFFull, -1, "f", false},
        {"uncompressed at 2^32", FOUR_GIB, 0, -1, "f", true},
        {"compressed at 2^32", 0, FOUR_GIB, -1, "f", true},
        {"-fz", 0, 0, 1, "f", true},
        {"standard input", 0, 0, -1, "-", true},
        {"standard input under -fz-", 0, 0, 0, "-", false},
    };
    // The first two cases pin the threshold: 0xFFFFFFFF still fits in 32 bits, while 2^32 in
    // either size needs the field. Standard input gets the field even with zero sizes unless -fz-
    // forbids it.
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        std::string got;
        // Starts at -1 so a run that never copies the flag fails whether 0 or 1 is expected.
        int zip64_entry = -1;
        auto result = in_run([&] {
            settings.force_zip64 = c.force;
            archive_entry entry = small_entry();
            entry.fs_name = c.fs_name;
            entry.uncompressed_size = c.uncompressed;
            entry.compressed_size = c.compressed;
            EXPECT_EQ(putlocal(entry, 0), 0);
            got = output();
            zip64_entry = archive_io.zip64_entry;
        });
        ASSERT_EQ(result.status, 0) << result.text;
        EXPECT_EQ(zip64_entry, c.zip64 ? 1 : 0);
        // 55 = 35 plus a 20-byte Zip64 field made of a 4-byte header and two 8-byte sizes.
        EXPECT_EQ(got.size(), c.zip64 ? 55u : 35u);
        // Offset 4 holds the version needed: 45 with the field, 10 as small_entry sets it
        // otherwise.
        EXPECT_EQ(zip::get16(reinterpret_cast<const unsigned char *>(got.data()) + 4),
                  c.zip64 ? 45 : 10);
        // With the field, the compressed size at offset 18 is the marker 0xFFFFFFFF even when the
        // real size is 0, as in the -fz and standard-input cases.
        uint32_t expected_compressed =
            c.zip64 ? 0xFFFFFFFFu : static_cast<uint32_t>(c.compressed);
        EXPECT_EQ(zip::get32(reinterpret_cast<const unsigned char *>(got.data()) + 18),
                  expected_compressed);
    }
}

TEST(LocalHeader, SizesThatNeedZip64UnderNoZip64AreFatal)
{
    auto result = in_run([] {
        settings.force_zip64 = 0;
        archive_entry entry = small_entry();
        entry.display_name = "big.bin";
        entry.uncompressed_size = FOUR_GIB;
        // Under -fz- a size of 2^32 ends the run inside putlocal, so ADD_FAILURE fails the test
        // only if control comes back.
        putlocal(entry, 0);
        ADD_FAILURE() << "putlocal returned";
    });
    EXPECT_EQ(result.status, ziperr::BIG);
    // The warning names display_name rather than the file's name, and the error text carries the
    // -fz- reason in parentheses.
    EXPECT_EQ(result.text,
              "        zip warning: Entry too big:big.bin\n"
              "\nzip error: Entry too big to split, read, or write "
              "(Large entry support disabled with -fz- but needed)\n");
}

/* The name a local header writes and the Unicode Path field beside it. */
TEST(LocalHeader, NamesAndUnicodePath)
{
    // Each case starts from the stored name a_.txt and the UTF-8 name aü.txt. tempzn records how
    // much longer the written name is than the stored one: 4 for the prefix pre/, and 1 for the
    // 7-byte UTF-8 name against 6 bytes.
    struct Case {
        const char *what;
        int utf8_locale;
        int utf8_force;
        const char *prefix;
        uint16_t flags;           /* before the write */
        std::string name;         /* expected in the header */
        std::string extra;        /* expected extra block */
        uint16_t local_flags;     /* expected */
        int64_t tempzn;           /* expected change */
    } cases[] = {
        {"stored name with a Unicode Path field", 0, 0, nullptr, 0, "a_.txt",
         field(0x7075, "01 1c 7b b2 6b") + "a\xc3\xbc.txt", 0, 0},
        {"prefix in both names", 0, 0, "pre/", 0, "pre/a_.txt",
         field(0x7075, "01 a8 3b 18 b0") + "pre/a\xc3\xbc.txt", 0, 4},
        {"UTF-8 locale writes the UTF-8 name", 1, 0, nullptr, 0, "a\xc3\xbc.txt", "", 0x0800, 1},
        {"-UN=UTF8 writes the UTF-8 name", 0, 1, nullptr, 0, "a\xc3\xbc.txt", "", 0x0800, 1},
        {"flag bit 11 already set", 0, 0, nullptr, 0x0800, "a\xc3\xbc.txt", "", 0, 1},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        std::string got;
        archive_entry written;
        uint64_t tempzn = 0;
        in_run([&] {
            // Overrides the 0 that in_run sets, so the locale case sees a UTF-8 locale.
            using_utf8 = c.utf8_locale;
            settings.utf8_force = c.utf8_force;
            if (c.prefix != nullptr) {
                settings.path_prefix = c.prefix;
            }
            archive_entry entry = archtest::entry_named("a_.txt");
            entry.utf8_name = "a\xc3\xbc.txt";
            entry.flags = c.flags;
            EXPECT_EQ(putlocal(entry, 0), 0);
            got = output();
            written = entry;
            tempzn = archive_io.tempzn;
        });
        // field() counted only the five hex bytes (version and four more) as data, but the UTF-8
        // name is appended after them. The length byte is therefore reset below to the full size
        // less the 4-byte header, e.g. 5 + 7 = 12 for aü.txt. Only the low byte is set, which
        // suffices while the field stays under 256 bytes.
        std::string extra = c.extra.empty() ? "" : c.extra;
        if (!c.extra.empty()) {
            /* The field's data length counts the UTF-8 name. */
            extra[2] = static_cast<char>(c.extra.size() - 4);
        }
        // The name starts right after the 30 fixed bytes, its length is the 16-bit field at offset
        // 26, and the extra block follows the name.
        EXPECT_EQ(got.substr(30, c.name.size()), c.name);
        EXPECT_EQ(zip::get16(reinterpret_cast<const unsigned char *>(got.data()) + 26),
                  c.name.size());
        EXPECT_EQ(hex(got.substr(30 + c.name.size())), hex(extra));
        // Bit 11 (0x0800) lands in local_flags only when putlocal itself chose the UTF-8 name. An
        // entry whose flags already had the bit writes the UTF-8 name but leaves local_flags at 0.
        EXPECT_EQ(written.local_flags, c.local_flags);
        EXPECT_EQ(static_cast<int64_t>(tempzn), c.tempzn);
        // using_utf8 is a global that the case changed inside the run; this puts it back to 0
        // after each case, the last one included.
        using_utf8 = 0;
    }
}

TEST(LocalHeader, NoUtf8NameClearsBit11)
{
    in_run([] {
        archive_entry entry = small_entry();
        // 0x0808 is bit 11 plus bit 3. With no utf8_name, putlocal clears only bit 11 in both flag
        // words, leaving 0x0008.
        entry.flags = 0x0808;
        entry.local_flags = 0x0808;
        EXPECT_EQ(putlocal(entry, 0), 0);
        EXPECT_EQ(entry.flags, 0x0008);
        EXPECT_EQ(entry.local_flags, 0x0008);
    });
}

/* Both new: the local block ends Zip64, Unicode Path; the central block
 * Unicode Path, Zip64. */
TEST(Headers, OrderOfNewZip64AndUnicodePathFields)
{
    archive_entry entry;
    in_run([&] {
        // -fz gives the Zip64 field even though the size of 7 is small.
        settings.force_zip64 = 1;
        entry = archtest::entry_named("n");
        entry.utf8_name = "\xc3\xa9";
        entry.uncompressed_size = 7;
        EXPECT_EQ(putlocal(entry, 0), 0);
        EXPECT_EQ(write_central_header(entry), 0);
    });
    ASSERT_GE(entry.local_extra.size(), 4u);
    // In the local block the Zip64 field comes first and is 20 bytes long (4 + 16), so the Unicode
    // Path field begins at offset 20.
    EXPECT_EQ(zip::get16(entry.local_extra.data()), 0x0001);
    EXPECT_EQ(zip::get16(entry.local_extra.data() + 20), 0x7075);
    // In the central block the Unicode Path field comes first, 11 bytes long: a 4-byte header, 1
    // version byte, 4 bytes and the two-byte name é. It is followed by a 12-byte Zip64 field (4 +
    // 8) holding only the uncompressed size, as -fz gives in a central header.
    EXPECT_EQ(zip::get16(entry.central_extra.data()), 0x7075);
    EXPECT_EQ(zip::get16(entry.central_extra.data() + 11), 0x0001);
    EXPECT_EQ(entry.central_extra.size(), 11u + 12u);
}

/* The local-header rewrite with the final sizes. */
TEST(LocalHeader, RewriteTable)
{
    // status and fatal_text describe a run that ends at the rewrite; the remaining fields describe
    // the header as rewritten.
    struct Case {
        const char *what;
        int force;
        uint64_t first_size;      /* uncompressed size at the first write */
        uint64_t final_size;      /* both sizes at the rewrite */
        int status;
        const char *fatal_text;
        int zip64_entry, zip64_archive;
        uint16_t version;
        bool has_field;
    } cases[] = {
        {"small both times", -1, 0, 10, 0, nullptr, 0, 0, 10, false},
        {"Zip64 first, small at last", -1, FOUR_GIB, 10, 0, nullptr, 0, 0, 20, true},
        {"Zip64 both times", -1, FOUR_GIB, FOUR_GIB + 5, 0, nullptr, 1, 1, 45, true},
        {"small first, large at last", -1, 0, FOUR_GIB, ziperr::BIG,
         "Poor compression resulted in unexpectedly large entry - try -fz", 0, 0, 0, false},
        {"large at last under -fz-", 0, 0, FOUR_GIB, ziperr::BIG,
         "Large entry support disabled with -fz- but entry needs", 0, 0, 0, false},
    };
    // Once a first write has made room for a Zip64 field, the rewrite keeps it to hold the
    // header's length. When the final sizes are small, the version drops to 20 and the 32-bit
    // fields get the real sizes. The reverse case, with no field reserved but large final sizes,
    // is fatal and suggests -fz.
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        std::string first, final_bytes;
        archive_entry entry;
        int zip64_entry = -1, zip64_archive = -1;
        auto result = in_run([&] {
            settings.force_zip64 = c.force;
            entry = small_entry();
            entry.display_name = "e";
            entry.uncompressed_size = c.first_size;
            // A compressed size of 0 at the first write lets the uncompressed size alone decide
            // whether room is reserved.
            entry.compressed_size = 0;
            EXPECT_EQ(putlocal(entry, 0), 0);
            first = output();
            entry.uncompressed_size = c.final_size;
            entry.compressed_size = c.final_size;
            // Seeks back to the header so putlocal(entry, 1) overwrites it in place; output() then
            // returns the same span, now rewritten.
            std::fseek(archive_io.y.get(), 0, SEEK_SET);
            EXPECT_EQ(putlocal(entry, 1), 0);
            final_bytes = output();
            zip64_entry = archive_io.zip64_entry;
            zip64_archive = archive_io.zip64_archive;
        });
        EXPECT_EQ(result.status, c.status);
        if (c.fatal_text != nullptr) {
            EXPECT_EQ(result.text, std::string("        zip warning: Entry too big:e\n"
                                               "\nzip error: Entry too big to split, read, or "
                                               "write (") +
                                       c.fatal_text + ")\n");
            // A fatal case leaves no rewritten header to inspect, so the loop moves on after the
            // message check.
            continue;
        }
        /* The header keeps its length and lies where it was. */
        ASSERT_EQ(final_bytes.size(), first.size());
        const unsigned char *header = reinterpret_cast<const unsigned char *>(final_bytes.data());
        EXPECT_EQ(zip::get16(header + 4), c.version);
        EXPECT_EQ(entry.version_needed, c.version);
        EXPECT_EQ(zip64_entry, c.zip64_entry);
        EXPECT_EQ(zip64_archive, c.zip64_archive);
        // Only a Zip64 entry keeps the 0xFFFFFFFF markers. In the "Zip64 first, small at last"
        // case the real size 10 goes into both 32-bit fields, even though the field stays.
        uint32_t expected32 = c.zip64_entry ? 0xFFFFFFFFu : static_cast<uint32_t>(c.final_size);
        EXPECT_EQ(zip::get32(header + 18), expected32);
        EXPECT_EQ(zip::get32(header + 22), expected32);
        // Offset 28 is the extra block's length: 20 when the first write reserved the Zip64 field,
        // 0 otherwise.
        EXPECT_EQ(zip::get16(header + 28), c.has_field ? 20 : 0);
        if (c.has_field) {
            // The field starts at 35, after the 30 fixed bytes and the name a.txt; display_name
            // "e" only changes messages. Past the 4-byte field header, the uncompressed size sits
            // at +4 and the compressed size at +12.
            EXPECT_EQ(zip::get64(header + 35 + 4), c.final_size);
            EXPECT_EQ(zip::get64(header + 35 + 12), c.final_size);
        }
    }
}

TEST(CentralHeader, GoldenBytes)
{
    std::string got;
    in_run([&] {
        archive_entry entry = archtest::entry_named("d/e");
        entry.version_made_by = 0x031E;
        entry.version_needed = 20;
        entry.flags = 0x0008;
        entry.method = 8;
        entry.dos_time = DOS;
        entry.crc32 = 0xAABBCCDD;
        entry.compressed_size = 0x1234;
        entry.uncompressed_size = 0x5678;
        // No Zip64 field is needed here, so the given central_extra goes out unchanged after the
        // name and is followed by the comment.
        entry.central_extra = block_of(unhex("55 54 05 00 03 01 02 03 04"));
        entry.entry_comment = block_of("hi");
        entry.disk_start = 3;
        entry.internal_attributes = 1;
        entry.external_attributes = 0x81A40000;
        entry.local_header_offset = 0x00ABCDEF;
        EXPECT_EQ(write_central_header(entry), 0);
        got = output();
        // A single header counts once in both the archive total and this disk's count. The
        // directory's start is recorded as disk 0, offset 0, where this first header began.
        EXPECT_EQ(split_out.total_cd_entries, 1u);
        EXPECT_EQ(split_out.cd_entries_this_disk, 1u);
        EXPECT_EQ(split_out.cd_start_disk, 0);
        EXPECT_EQ(split_out.cd_start_offset, 0u);
    });
    EXPECT_EQ(hex(got), hex(unhex("50 4b 01 02 1e 03 14 00 08 00 08 00 3d 6c 2b 5a dd cc bb aa"
                                  "34 12 00 00 78 56 00 00 03 00 09 00 02 00 03 00 01 00"
                                  "00 00 a4 81 ef cd ab 00") +
                            "d/e" + unhex("55 54 05 00 03 01 02 03 04") + "hi"));
}

/* Which central fields get the marker and what the Zip64 field holds. */
TEST(CentralHeader, Zip64DecisionsAndField)
{
    struct Case {
        const char *what;
        int force;
        uint64_t uncompressed, compressed, offset;
        uint32_t disk;
        const char *fixed;       /* compressed, uncompressed, offset (hex) */
        // disk16 is the 16-bit disk number expected at offset 34 of the header.
        const char *disk16;
        const char *zip64_data;  /* nullptr: no field */
    } cases[] = {
        {"all at their 32-bit limits", -1, 0xFFFFFFFF, 0xFFFFFFFF, 0xFFFFFFFF, 0xFFFF,
         "ff ff ff ff ff ff ff ff ff ff ff ff", "ff ff", nullptr},
        {"uncompressed 2^32", -1, FOUR_GIB, 1, 2, 3, "01 00 00 00 ff ff ff ff 02 00 00 00",
         "03 00", "00 00 00 00 01 00 00 00"},
        {"compressed 2^32", -1, 1, FOUR_GIB, 2, 3, "ff ff ff ff 01 00 00 00 02 00 00 00", "03 00",
         "00 00 00 00 01 00 00 00"},
        {"offset 2^32", -1, 1, 2, FOUR_GIB, 3, "02 00 00 00 01 00 00 00 ff ff ff ff", "03 00",
         "00 00 00 00 01 00 00 00"},
        {"disk 65,536", -1, 1, 2, 3, 0x10000, "02 00 00 00 01 00 00 00 03 00 00 00", "ff ff",
         "00 00 01 00"},
        {"all of them", -1, FOUR_GIB + 1, FOUR_GIB + 2, FOUR_GIB + 3, 0x10004,
         "ff ff ff ff ff ff ff ff ff ff ff ff", "ff ff",
         "01 00 00 00 01 00 00 00 02 00 00 00 01 00 00 00 03 00 00 00 01 00 00 00 04 00 01 00"},
        {"-fz: the uncompressed size always", 1, 1, 2, 3, 4, "02 00 00 00 ff ff ff ff 03 00 00 00",
         "04 00", "01 00 00 00 00 00 00 00"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        std::string got;
        in_run([&] {
            settings.force_zip64 = c.force;
            archive_entry entry = archtest::entry_named("n");
            entry.uncompressed_size = c.uncompressed;
            entry.compressed_size = c.compressed;
            entry.local_header_offset = c.offset;
            entry.disk_start = c.disk;
            EXPECT_EQ(write_central_header(entry), 0);
            got = output();
        });
        // 47 = 46 fixed bytes plus the one-byte name n, so the extra block starts at 47.
        ASSERT_GE(got.size(), 47u);
        // fixed lists compressed, uncompressed, then offset. The two sizes lie together at offsets
        // 20 to 27 and the offset at 42, hence the two separate compares.
        EXPECT_EQ(hex(got.substr(20, 8)), hex(unhex(c.fixed).substr(0, 8)));
        EXPECT_EQ(hex(got.substr(42, 4)), hex(unhex(c.fixed).substr(8, 4)));
        EXPECT_EQ(hex(got.substr(34, 2)), c.disk16);
        std::string extra = got.substr(47);
        // A value goes into the field only when it exceeds its fixed field: sizes and offset above
        // 0xFFFFFFFF, disk above 0xFFFF. The order is uncompressed, compressed, offset, disk, with
        // 8 bytes each and 4 for the disk; disk 65,536 alone gives 00 00 01 00. Under -fz the
        // uncompressed size always goes in.
        EXPECT_EQ(hex(extra), c.zip64_data ? hex(field(0x0001, c.zip64_data)) : "");
    }
}

TEST(CentralHeader, Zip64UnderNoZip64IsRefused)
{
    std::string got = "unset";
    int status = -1;
    auto result = in_run([&] {
        settings.force_zip64 = 0;
        archive_entry entry = archtest::entry_named("n");
        entry.compressed_size = FOUR_GIB;
        // Unlike putlocal, write_central_header warns and returns ziperr::BIG here instead of
        // ending the run, and it writes no bytes and adds no field.
        status = write_central_header(entry);
        got = output();
        EXPECT_TRUE(entry.central_extra.empty());
    });
    EXPECT_EQ(status, ziperr::BIG);
    EXPECT_EQ(got, "");
    EXPECT_EQ(result.text, "        zip warning: Large entry support disabled using -fz- but needed\n");
}

/* Where add_central_zip64_extra puts its field. */
TEST(CentralHeader, Zip64FieldPlacement)
{
    // ut and ux are fields other than Zip64; z8 is the expected Zip64 field holding just the
    // uncompressed size 2^32.
    const std::string ut = field(0x5455, "03 01 02 03 04");
    const std::string ux = field(0x7875, "01 04 e8 03 00 00 04 64 00 00 00");
    const std::string z8 = field(0x0001, "00 00 00 00 01 00 00 00");
    struct Case {
        const char *what;
        std::string before, after;
    } cases[] = {
        {"no block", "", z8},
        {"the whole block, same size", field(0x0001, "09 09 09 09 09 09 09 09"), z8},
        {"the whole block, other size", raw_field(0x0001, std::string(47, '7')), z8},
        {"among others", ut + field(0x0001, "05 00 00 00 00 00 00 00 06 00 00 00 00 00 00 00") + ux,
         ut + ux + z8},
        {"not there", ut, ut + z8},
    };
    // Any existing Zip64 field is removed whatever its length, and the new one is appended after
    // the remaining fields, which keep their old order.
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        in_run([&] {
            archive_entry entry = archtest::entry_named("n");
            entry.uncompressed_size = FOUR_GIB;
            entry.central_extra = block_of(c.before);
            EXPECT_EQ(add_central_zip64_extra(entry), 0);
            EXPECT_EQ(hex(string_of(entry.central_extra)), hex(c.after));
        });
    }
}

TEST(DataDescriptor, GoldenBytes)
{
    std::string small, large;
    in_run([&] {
        archive_entry entry = archtest::entry_named("n");
        entry.crc32 = 0x11223344;
        entry.compressed_size = 0x1234;
        entry.uncompressed_size = 0x5678;
        // archive_io.zip64_entry, not the sizes, picks the layout: 16 bytes with 4-byte sizes, or
        // 24 bytes with 8-byte sizes, compressed first in both.
        archive_io.zip64_entry = 0;
        EXPECT_EQ(write_data_descriptor(entry), 0);
        small = output();
        // Rewinds so the second descriptor overwrites the first; being longer, it fills all of
        // what output() returns.
        std::fseek(archive_io.y.get(), 0, SEEK_SET);
        entry.compressed_size = 0x100000002ull;
        entry.uncompressed_size = 0x300000004ull;
        archive_io.zip64_entry = 1;
        EXPECT_EQ(write_data_descriptor(entry), 0);
        large = output();
    });
    EXPECT_EQ(hex(small), "50 4b 07 08 44 33 22 11 34 12 00 00 78 56 00 00");
    EXPECT_EQ(hex(large), "50 4b 07 08 44 33 22 11 02 00 00 00 01 00 00 00 04 00 00 00 03 00 00 00");
}

TEST(EndRecords, NoEntries)
{
    std::string got;
    // -2 is a value write_end_records would not leave, so the check for 0 shows that it set
    // cd_start_disk.
    long start_disk = -2;
    in_run([&] {
        // With no entries, no size, no offset, no comment length and a null comment, the result is
        // one 22-byte end record that is all zeros after its signature.
        EXPECT_EQ(write_end_records(0, 0, 0, 0, nullptr), 0);
        got = output();
        start_disk = split_out.cd_start_disk;
    });
    EXPECT_EQ(hex(got), "50 4b 05 06 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00");
    EXPECT_EQ(start_disk, 0);
}

TEST(EndRecords, GoldenBytesWithComment)
{
    std::string got;
    in_run([&] {
        split_out.cd_start_disk = 0;
        split_out.cd_start_offset = 0x100;
        split_out.cd_entries_this_disk = 2;
        split_out.total_cd_entries = 2;
        // The arguments are the entry count, the directory's size, its offset, and the comment's
        // length and bytes; the 4-byte comment follows the 22-byte record.
        EXPECT_EQ(write_end_records(2, 0x50, 0x100, 4, "note"), 0);
        got = output();
    });
    EXPECT_EQ(hex(got), hex(unhex("50 4b 05 06 00 00 00 00 02 00 02 00 50 00 00 00 00 01 00 00 04 00") +
                            "note"));
}

TEST(EndRecords, Zip64GoldenBytes)
{
    std::string got;
    uint64_t eocd_offset = 0;
    in_run([&] {
        settings.force_zip64 = 1;
        split_out.cd_start_disk = 0;
        split_out.cd_start_offset = 0x100;
        split_out.cd_entries_this_disk = 2;
        split_out.total_cd_entries = 2;
        // 0x150 is where the Zip64 end record begins in this split; write_end_records saves it in
        // split_in.zip64_eocd_offset and the locator points at it.
        split_out.bytes_this_split = 0x150;
        EXPECT_EQ(write_end_records(2, 0x50, 0x100, 0, nullptr), 0);
        got = output();
        eocd_offset = split_in.zip64_eocd_offset;
    });
    EXPECT_EQ(eocd_offset, 0x150u);
    // 98 bytes in all: a 56-byte Zip64 end record, a 20-byte locator and the 22-byte end record.
    // In the end record the offset holds the marker ff ff ff ff, while the count and the size
    // still fit.
    EXPECT_EQ(hex(got),
              "50 4b 06 06 2c 00 00 00 00 00 00 00 1f 03 2d 00 00 00 00 00 00 00 00 00 "
              "02 00 00 00 00 00 00 00 02 00 00 00 00 00 00 00 50 00 00 00 00 00 00 00 "
              "00 01 00 00 00 00 00 00 "
              "50 4b 06 07 00 00 00 00 50 01 00 00 00 00 00 00 01 00 00 00 "
              "50 4b 05 06 00 00 00 00 02 00 02 00 50 00 00 00 ff ff ff ff 00 00");
}

/* When the Zip64 end records precede the end record. */
TEST(EndRecords, Zip64Decision)
{
    struct Case {
        const char *what;
        // set adjusts the global state before the write, and the Zip64 records follow from that
        // state or from the arguments.
        std::function<void()> set;
        uint64_t count, size, offset;
        bool zip64;
    } cases[] = {
        {"65,535 entries", [] {}, 65535, 10, 10, false},
        {"65,536 entries", [] {}, 65536, 10, 10, true},
        {"65,536 entries under -fz-", [] { settings.force_zip64 = 0; }, 65536, 10, 10, true},
        {"directory of 2^32 - 1 bytes", [] {}, 1, 0xFFFFFFFF, 10, false},
        {"directory of 2^32 bytes", [] {}, 1, FOUR_GIB, 10, true},
        {"offset 2^32", [] {}, 1, 10, FOUR_GIB, true},
        {"directory at 2^32 in its part", [] { split_out.cd_start_offset = FOUR_GIB; }, 1, 10, 10,
         true},
        {"an entry kept its Zip64 field", [] { archive_io.zip64_archive = 1; }, 1, 10, 10, true},
        {"-fz with no rewritten header", [] { settings.force_zip64 = 1; }, 1, 10, 10, true},
        {"65,534 parts", [] { split_out.current_disk = 65533; }, 1, 10, 10, false},
        {"65,535 parts", [] { split_out.current_disk = 65534; }, 1, 10, 10, true},
        {"directory starts on part 65,536",
         [] {
             split_out.current_disk = 65535;
             split_out.cd_start_disk = 65535;
         },
         1, 10, 10, true},
    };
    // The thresholds: 65,536 entries or a size, offset or start offset of 2^32 needs the Zip64
    // records, and so does current_disk 65,534, while 65,533 does not. A kept Zip64 field or -fz
    // also forces them. -fz- does not prevent them for 65,536 entries.
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        std::string got;
        in_run([&] {
            c.set();
            EXPECT_EQ(write_end_records(c.count, c.size, c.offset, 0, nullptr), 0);
            got = output();
        });
        // 98 bytes means the Zip64 records come first, 22 means the end record stands alone; the
        // first signature tells which.
        EXPECT_EQ(got.size(), c.zip64 ? 98u : 22u);
        EXPECT_EQ(got.substr(0, 4), c.zip64 ? "PK\x06\x06" : "PK\x05\x06");
    }
}

/* A directory of 65,535 or 65,536 headers written by the header writers. */
TEST(EndRecords, ManyEntries)
{
    // Each identical header for the name e is 47 bytes (46 + 1), so the end records begin at count
    // * 47.
    for (uint64_t count : {65535ull, 65536ull}) {
        SCOPED_TRACE(count);
        std::string tail;
        uint64_t total = 0;
        in_run([&] {
            archive_entry entry = archtest::entry_named("e");
            for (uint64_t i = 0; i < count; i++) {
                ASSERT_EQ(write_central_header(entry), 0);
            }
            // total_cd_entries counts every call, so it must equal the loop count.
            total = split_out.total_cd_entries;
            EXPECT_EQ(write_end_records(count, count * 47, 0, 0, nullptr), 0);
            std::string all = output();
            tail = all.substr(count * 47);
        });
        EXPECT_EQ(total, count);
        const unsigned char *p = reinterpret_cast<const unsigned char *>(tail.data());
        if (count == 65535) {
            ASSERT_EQ(tail.size(), 22u);
            // 65,535 itself fills both 16-bit counts at offset 8 with ff ff, yet no Zip64 records
            // are written.
            EXPECT_EQ(hex(tail.substr(8, 4)), "ff ff ff ff");
        } else {
            ASSERT_EQ(tail.size(), 98u);
            // Offsets 24, 32 and 40 of the Zip64 end record hold the entries on this disk, the
            // entries in all and the directory size, 8 bytes each.
            EXPECT_EQ(zip::get64(p + 24), count);   /* on this disk */
            EXPECT_EQ(zip::get64(p + 32), count);   /* in all */
            EXPECT_EQ(zip::get64(p + 40), count * 47);
            // 76 skips the 56-byte Zip64 record and the 20-byte locator. At offset 8 of the end
            // record, both counts hold the marker.
            EXPECT_EQ(hex(tail.substr(76 + 8, 4)), "ff ff ff ff");
        }
    }
}

/* Putting a field into a block. */
TEST(ExtraBlock, PutField)
{
    const std::string ut = field(0x5455, "03 01 02 03 04");
    const std::string ux = field(0x7875, "01 04 e8 03 00 00 04 64 00 00 00");
    // up10 and up10b have data of the same length, 10 bytes; up12 and up8 have other lengths.
    const std::string up10 = field(0x7075, "01 00 00 00 00 41 42 43 44 45");
    const std::string up12 = field(0x7075, "01 11 11 11 11 41 42 43 44 45 46 47");
    const std::string up10b = field(0x7075, "01 22 22 22 22 5a 5a 5a 5a 5a");
    const std::string up8 = field(0x7075, "01 33 33 33 33 41 42 43");
    /* A field claiming 300 bytes where 5 are left. */
    const std::string liar = unhex("75 70 2c 01 01 02 03 04 05");
    struct Case {
        const char *what;
        std::string before, field_bytes, after;
    } cases[] = {
        {"empty block", "", up12, up12},
        {"other length among three: others keep their order", ut + up10 + ux, up12, ut + ux + up12},
        {"same length: in place", ut + up10 + ux, up10b, ut + up10b + ux},
        {"none with the id: appended", ut + ux, up12, ut + ux + up12},
        {"a lying length ends the walk and is dropped", ut + liar, up12, ut + up12},
        {"a short tail is not a field", ut + unhex("75 70 00"), up12, ut + up12},
        {"an empty field at the end is one", ut + unhex("75 70 00 00"), up12, ut + up12},
        {"every field with the id goes", up10 + ut + up12, up8, ut + up8},
    };
    // Every field with the id is removed and the new one appended, except when a single matching
    // field has the new length, which is replaced in place. A length running past the block, or a
    // tail under 4 bytes, ends the walk, and those bytes are dropped. An empty field with the id
    // is still a field and is removed.
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        byte_block block = block_of(c.before);
        // Skips the 4-byte header of the prepared field; put_extra_field takes the id and the data
        // separately and builds the header itself.
        const unsigned char *data = reinterpret_cast<const unsigned char *>(c.field_bytes.data()) + 4;
        ASSERT_TRUE(put_extra_field(block, 0x7075, data, c.field_bytes.size() - 4));
        EXPECT_EQ(hex(string_of(block)), hex(c.after));
    }
}

/* Whatever a block holds, putting a field a second time with the same
 * length keeps the block's length: a rewritten local header never grows
 * into the data behind it. */
TEST(ExtraBlock, SecondPutKeepsTheLength)
{
    const std::string ut = field(0x5455, "03 01 02 03 04");
    const std::string z8 = field(0x0001, "01 02 03 04 05 06 07 08");
    const std::string blocks[] = {
        "",
        ut,
        ut + unhex("01 00 ff ff 00"),           /* a Zip64 field running past the end */
        ut + unhex("01 00 00 00"),              /* an empty Zip64 field at the end */
        z8 + ut + field(0x0001, "0a 0b"),       /* two Zip64 fields, both of other lengths */
        field(0x0001, std::string(32, '0')) + ut + z8,
        ut + unhex("01"),                       /* a stray byte */
    };
    for (const std::string &before : blocks) {
        SCOPED_TRACE(hex(before));
        byte_block block = block_of(before);
        unsigned char first[16], second[16];
        std::memset(first, 1, sizeof first);
        std::memset(second, 2, sizeof second);
        // Whatever the block held, the first put leaves one 16-byte Zip64 field, so the second
        // put, of equal length, replaces it in place.
        ASSERT_TRUE(put_extra_field(block, 0x0001, first, sizeof first));
        std::size_t size = block.size();
        ASSERT_TRUE(put_extra_field(block, 0x0001, second, sizeof second));
        EXPECT_EQ(block.size(), size);
        std::size_t length = 0;
        // find_extra_field returns a pointer to the field's data and stores the data length
        // through its third argument.
        const unsigned char *found = find_extra_field(block, 0x0001, &length);
        ASSERT_NE(found, nullptr);
        ASSERT_EQ(length, 16u);
        EXPECT_EQ(std::memcmp(found, second, 16), 0);
    }
}

/* A copied entry whose local block is damaged keeps its header's length
 * through the rewrite. */
TEST(LocalHeader, RewriteOverADamagedBlockKeepsTheLength)
{
    std::string first, final_bytes;
    in_run([&] {
        archive_entry entry = small_entry();
        entry.uncompressed_size = FOUR_GIB;
        // A good 0x5455 field followed by a Zip64 field whose length of 0x00ff runs far past the
        // block's end, with only one data byte present.
        entry.local_extra = block_of(field(0x5455, "03 01 02 03 04") + unhex("01 00 ff 00 09"));
        EXPECT_EQ(putlocal(entry, 0), 0);
        first = output();
        entry.uncompressed_size = 9;
        std::fseek(archive_io.y.get(), 0, SEEK_SET);
        EXPECT_EQ(putlocal(entry, 1), 0);
        final_bytes = output();
    });
    // The first write dropped the damaged tail and appended a 20-byte Zip64 field. The rewrite
    // replaces that field in place with uncompressed 9 and compressed 5, so both writes are the
    // same size.
    EXPECT_EQ(final_bytes.size(), first.size());
    // 35 skips the 30 fixed bytes and the name a.txt, leaving only the extra block.
    EXPECT_EQ(hex(final_bytes.substr(35)),
              hex(field(0x5455, "03 01 02 03 04") +
                  field(0x0001, "09 00 00 00 00 00 00 00 05 00 00 00 00 00 00 00")));
}

TEST(ExtraBlock, PutFieldNeverExceedsTheBlockLimit)
{
    // 65,520 data bytes plus a 4-byte header make 65,524. A 20-byte field needs 24 more, 65,548,
    // so the put fails and leaves the block unchanged. A 7-byte field needs 11 and reaches exactly
    // 65,535, which is allowed.
    byte_block block = block_of(raw_field(0x4242, std::string(65520, 'b')));
    const byte_block before = block;
    unsigned char data[20] = {};
    EXPECT_FALSE(put_extra_field(block, 0x7075, data, sizeof data));
    EXPECT_EQ(block, before);
    EXPECT_TRUE(put_extra_field(block, 0x7075, data, 7));
    EXPECT_EQ(block.size(), 65535u);
}

TEST(ExtraBlock, Merge)
{
    const std::string ut5 = field(0x5455, "03 01 02 03 04");
    const std::string ux = field(0x7875, "01 04 e8 03 00 00 04 64 00 00 00");
    const std::string third = field(0x4b4b, "01 02 03");
    const std::string ut9 = field(0x5455, "03 01 02 03 04 05 06 07 08");
    const std::string ux2 = field(0x7875, "01 04 00 00 00 00 04 00 00 00 00");
    struct Case {
        const char *what;
        std::string old_block, new_block, merged;
    } cases[] = {
        {"replaced fields go, the third stays first", ut5 + ux + third, ut9 + ux2, third + ut9 + ux2},
        {"no old block", "", ut9, ut9},
        {"both empty", "", "", ""},
        {"a new block of 4 bytes replaces nothing", ut5 + ux, unhex("55 54 00 00"),
         ut5 + ux + unhex("55 54 00 00")},
        {"an old field running past its block ends the walk", third + unhex("99 99 c8 00 01 02 03"),
         ut9, third + ut9},
        {"an old tail shorter than a field header", third + unhex("99 99"), ut9, third + ut9},
    };
    // Old fields whose ids the new block lacks stay, in their old order, and the whole new block
    // follows, so a shared id takes the new field. A new block of only 4 bytes, here an empty
    // 0x5455 field, replaces nothing. An old field running past its block, or a tail under 4
    // bytes, ends the walk and is dropped.
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        byte_block merged = merge_extra_fields(block_of(c.old_block), block_of(c.new_block));
        EXPECT_EQ(hex(string_of(merged)), hex(c.merged));
    }
}

TEST(ExtraBlock, MergeStaysWithinTheBlockLimit)
{
    std::string big = raw_field(0x4141, std::string(65000, 'a'));
    std::string more = raw_field(0x4242, std::string(1000, 'b'));
    std::string small = field(0x4343, "01");
    std::string fresh = raw_field(0x5455, std::string(96, 'c'));
    // Old plus new would be 65,004 + 1,004 + 5 + 100 = 66,113 bytes. The old field "more" would
    // pass the limit and is skipped, while the later, smaller "small" still fits, giving 65,109.
    byte_block merged = merge_extra_fields(block_of(big + more + small), block_of(fresh));
    EXPECT_TRUE(string_of(merged) == big + small + fresh);
    EXPECT_LE(merged.size(), 65535u);
}

/* The record buffer's growth: one spare byte, steps of 1,024. */
TEST(RecordBuffer, Growth)
{
    record_buffer buffer;
    // The first append allocates 1,024 bytes.
    append_ushort_to_mem(0x0201, buffer);
    EXPECT_EQ(buffer.allocated, 1024u);
    EXPECT_EQ(buffer.length, 2u);
    std::string filler(1019, 'x');
    // 2 + 1,019 = 1,021 bytes used, leaving 3 free.
    append_string_to_mem(filler.data(), filler.size(), buffer);   /* 3 free */
    // Two bytes into 3 free leave the one spare byte, so no growth happens.
    append_ushort_to_mem(0x0403, buffer);
    EXPECT_EQ(buffer.allocated, 1024u);
    // Two bytes into 1 free would leave no spare byte, so the buffer grows by 1,024.
    append_ushort_to_mem(0x0605, buffer);                          /* 1 free: grows */
    EXPECT_EQ(buffer.allocated, 2048u);
    EXPECT_EQ(buffer.length, 1025u);

    record_buffer longs;
    std::string fill(1019, 'y');
    append_string_to_mem(fill.data(), fill.size(), longs);         /* 5 free */
    // Four bytes into 5 free leave one spare, so the buffer stays at 1,024.
    append_ulong_to_mem(0x0A090807, longs);
    EXPECT_EQ(longs.allocated, 1024u);
    append_int64_to_mem(0x1211100F0E0D0C0Bull, longs);              /* 1 free: grows */
    EXPECT_EQ(longs.allocated, 2048u);

    record_buffer strings;
    std::string large(3000, 'z');
    append_string_to_mem("ab", 2, strings);
    append_string_to_mem(large.data(), large.size(), strings);
    // Appending 3,000 bytes with 1,022 free raised the allocation by exactly 3,000, from 1,024 to
    // 4,024, rather than by a multiple of 1,024.
    EXPECT_EQ(strings.allocated, 1024u + 3000u);
    std::string full(strings.allocated - strings.length - 1, 'q');
    append_string_to_mem(full.data(), full.size(), strings);       /* exactly 1 spare */
    append_string_to_mem(large.data(), 1024, strings);              /* keeps a spare byte */
    EXPECT_GT(strings.allocated, strings.length);

    // Values are stored low byte first: 0x0201 reads back as 01 02.
    std::string bytes(reinterpret_cast<const char *>(buffer.bytes()), buffer.length);
    EXPECT_EQ(hex(bytes.substr(0, 2)), "01 02");
    // Offset 1,021 is where the second short went, after 2 + 1,019 bytes, and the third follows at
    // 1,023.
    EXPECT_EQ(hex(bytes.substr(1021)), "03 04 05 06");
    std::string longs_bytes(reinterpret_cast<const char *>(longs.bytes()), longs.length);
    // The 4-byte and 8-byte values follow the 1,019 filler bytes, each low byte first.
    EXPECT_EQ(hex(longs_bytes.substr(1019)), "07 08 09 0a 0b 0c 0d 0e 0f 10 11 12");
}

/* A grow run that fails puts back the very bytes of the old directory. */
TEST(GrowRestore, FatalPathRewritesTheOldDirectoryExactly)
{
    TempDir dir;
    std::string path = dir.file("g.zip");
    std::vector<archive_entry> old_entries;
    uint64_t directory_offset = 0;
    // The first run builds a real archive of three stored entries, a directory and an archive
    // comment, and it keeps the entry list for the grow run.
    auto made = run_archiver({"zip"}, [&] {
        archtest::start_output(path);
        archtest::write_stored_entry("one.txt", "the first entry\n");
        archtest::write_stored_entry("two/", "");
        archtest::write_stored_entry("three.bin", std::string(40000, '\x03'), true);
        // tempzn before the directory is written is where the directory starts, and the grow run
        // needs that offset.
        directory_offset = archive_io.tempzn;
        archtest::write_directory("an archive comment");
        old_entries.assign(lists.zfiles.begin(), lists.zfiles.end());
        archtest::finish_output();
        return 0;
    });
    ASSERT_EQ(made.status, 0) << made.text;
    // The archive's full bytes, against which the file is compared after the failed grow.
    const std::string original = archtest::read_file(path);

    // The grow run puts the archive's state back by hand: the same path as both the input and the
    // output, the old directory's offset and comment, and the old entries with their count.
    auto grown = run_archiver({"zip", "-g", path}, [&] {
        archive_io.zipfile = path;
        archive_io.tempzip = path;
        archive_io.cenbeg = directory_offset;
        archive_io.zcomment = "an archive comment";
        for (const archive_entry &entry : old_entries) {
            lists.zfiles.push_back(entry);
        }
        lists.old_zcount = old_entries.size();
        archive_io.y.reset(std::fopen(path.c_str(), "r+b"));
        // Positions the open archive at the old directory, so the new entry overwrites it and
        // continues past the old end of the file.
        std::fseek(archive_io.y.get(), static_cast<long>(directory_offset), SEEK_SET);
        archive_io.tempzn = directory_offset;
        split_out.bytes_this_split = directory_offset;
        archtest::write_stored_entry("new.txt", std::string(100000, 'n'));
        // fatal_error during a grow must restore the archive. The whole-file compare means the
        // overwritten directory comes back and anything written past the old end is cut off.
        fatal_error(ziperr::READ, "was zipping more");
        return 0;
    });
    EXPECT_EQ(grown.status, ziperr::READ);
    EXPECT_NE(grown.text.find("attempting to restore " + path + " to its previous state\n"),
              std::string::npos);
    EXPECT_EQ(hex(archtest::read_file(path)), hex(original));
}

} // namespace
