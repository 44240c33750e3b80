/*
 * record_readers_test.cpp --
 *
 *	Tests of the shared record readers: the signature scanner, the extra
 *	field walk, the time extra fields, the warnings about unusual header
 *	values, the ".zip" suffix and the size of a stream.
 */

#include "archiver/base/run_state.h"
#include "archiver/format/record_readers.h"
#include "archiver/format/extra_fields.h"
#include "tests/archiver/files_test_support.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

namespace {

using archiver::extra_times;

/* A stream holding bytes, read from its start. */
FILE *stream_of(const std::string &bytes)
{
    FILE *stream = std::tmpfile();
    std::fwrite(bytes.data(), 1, bytes.size(), stream);
    // Rewinding makes the reader start at the first byte written.
    std::rewind(stream);
    return stream;
}

// The first P starts a match that the second P breaks and restarts, so the signature at offsets 1
// to 4 is found and the stream is left just past it, at 5.
TEST(SignatureScan, APRestartsTheMatchAndFindsTheSignatureAfterIt)
{
    FILE *stream = stream_of(std::string("PPK\x03\x04", 5) + "rest");
    ASSERT_EQ(archiver::scan_to_next_signature(stream), 1);
    EXPECT_TRUE(archiver::signature_equals(reinterpret_cast<const unsigned char *>("PK\x03\x04")));
    EXPECT_EQ(std::ftell(stream), 5);
    std::fclose(stream);
}

// After the first signature, the rest has a byte out of range after "PK" and a signature cut short
// at the end, so the second scan fails while the signature found last stays current.
TEST(SignatureScan, BytesOutOfRangeAreNoSignatureAndTheLastOneIsKept)
{
    FILE *stream = stream_of(std::string("PK\x01\x02", 4) + std::string("PK\x10\x01 PK\x05P", 10));
    ASSERT_EQ(archiver::scan_to_next_signature(stream), 1);
    EXPECT_EQ(archiver::scan_to_next_signature(stream), 0);
    EXPECT_TRUE(archiver::signature_equals(reinterpret_cast<const unsigned char *>("PK\x01\x02")));
    std::fclose(stream);
}

// Each call reads four bytes; the second finds only three left and does not match.
TEST(SignatureScan, ReadSignatureMatchesNeedsFourBytes)
{
    const unsigned char *end = reinterpret_cast<const unsigned char *>("PK\x05\x06");
    FILE *stream = stream_of(std::string("PK\x05\x06PK\x05", 7));
    EXPECT_EQ(archiver::read_signature_matches(stream, end), 1);
    EXPECT_EQ(archiver::read_signature_matches(stream, end), 0);
    std::fclose(stream);
}

/* An extra field: id, data length, data. */
std::string field(uint16_t id, const std::string &data, int length = -1)
{
    // A non-negative length replaces the true data length, so fields whose declared length
    // disagrees with their data can be built.
    uint16_t n = length < 0 ? static_cast<uint16_t>(data.size()) : static_cast<uint16_t>(length);
    std::string f;
    // Id, then length, each two bytes with the low byte first.
    f += static_cast<char>(id & 0xFF);
    f += static_cast<char>(id >> 8);
    f += static_cast<char>(n & 0xFF);
    f += static_cast<char>(n >> 8);
    return f + data;
}

std::string le32(uint32_t v)
{
    // Little-endian, so le32(7) is 07 00 00 00.
    std::string s;
    for (int i = 0; i < 4; i++) {
        s += static_cast<char>((v >> (8 * i)) & 0xFF);
    }
    return s;
}

const unsigned char *bytes(const std::string &s)
{
    // The pointer is only valid while s lives and is unchanged.
    return reinterpret_cast<const unsigned char *>(s.data());
}

TEST(ExtraFields, FindWalksFieldByFieldWithinTheBlock)
{
    std::string block = field(0x5455, "\x01" + le32(7)) + field(0x7075, "abcdefg") +
                        field(0x0001, std::string(16, 'z'));
    const unsigned char *b = bytes(block);
    // Each field takes four header bytes plus its data: the first spans 4+5 = 9 bytes and the
    // second 4+7 = 11, so the third starts at 20.
    EXPECT_EQ(archiver::find_extra_field(0x5455, b, block.size()), b);
    EXPECT_EQ(archiver::find_extra_field(0x7075, b, block.size()), b + 9);
    EXPECT_EQ(archiver::find_extra_field(0x0001, b, block.size()), b + 20);
    EXPECT_EQ(archiver::find_extra_field(0x7855, b, block.size()), nullptr);
    EXPECT_EQ(archiver::find_extra_field(0x0001, nullptr, 0), nullptr);
    /* A field whose length runs past the block hides what would follow. */
    std::string runaway = field(0x5455, "abc", 4000) + field(0x0001, "x");
    EXPECT_EQ(archiver::find_extra_field(0x0001, bytes(runaway), runaway.size()), nullptr);
}

// A block to parse, whether it counts as central, the flags parse_time_extra_fields must return
// and the times it must leave.
struct TimeCase {
    const char *label;
    std::string block;
    int central;
    int flags;
    extra_times times;
};

TEST(ExtraFields, TimeFieldsTable)
{
    // Expected times are listed as access, modification, creation, while the extended timestamp
    // carries modification first: data 100, 200, 300 gives modification 100, access 200 and
    // creation 300; read as central, only the modification time is taken even with flags 3.
    const TimeCase cases[] = {
        {"extended timestamp, local, three times",
         field(0x5455, "\x07" + le32(100) + le32(200) + le32(300)), 0, 7, {200, 100, 300}},
        {"extended timestamp, central: the modification time only",
         field(0x5455, "\x03" + le32(100) + le32(200)), 1, 3, {0, 100, 0}},
        {"access time flagged but missing", field(0x5455, "\x03" + le32(100)), 0, 1,
         {0, 100, 0}},
        {"modification time flagged but cut short", field(0x5455, "\x01" + std::string("ab")), 0,
         0, {0, 0, 0}},
        {"old Unix field: access and modification", field(0x5855, le32(11) + le32(22)), 0, 3,
         {11, 22, 0}},
        {"old Unix field before a newer one", field(0x5855, le32(11) + le32(22)) +
                                                  field(0x5455, "\x01" + le32(33)),
         0, 1, {11, 33, 0}},
        {"the standard Unix field drops the old one's times",
         field(0x5855, le32(11) + le32(22)) + field(0x7855, ""), 0, 0, {11, 22, 0}},
        {"a first field longer than its block", field(0x5455, "\x01" + le32(1), 50), 0, 0,
         {0, 0, 0}},
        {"a later field longer than what remains",
         field(0x5455, "\x01" + le32(5)) + field(0x5855, le32(1) + le32(2), 90), 0, 1,
         {0, 5, 0}},
    };
    // In the table, a later extended timestamp replaces only the old Unix field's modification
    // time, and a later 0x7855 clears the flags while the times already read stay; a field too
    // long for what remains ends the walk and keeps earlier results.
    for (const TimeCase &c : cases) {
        SCOPED_TRACE(c.label);
        extra_times times;
        EXPECT_EQ(archiver::parse_time_extra_fields(bytes(c.block), c.block.size(), c.central,
                                                    &times),
                  c.flags);
        EXPECT_EQ(times.access_time, c.times.access_time);
        EXPECT_EQ(times.modification_time, c.times.modification_time);
        EXPECT_EQ(times.creation_time, c.times.creation_time);
    }
    extra_times none;
    // A null block of length zero gives no flags.
    EXPECT_EQ(archiver::parse_time_extra_fields(nullptr, 0, 0, &none), 0);
}

TEST(ExtraFields, EntryTimesFromTheLocalBlockElseTheCentral)
{
    archiver::archive_entry entry;
    std::string central = field(0x5455, "\x01" + le32(500));
    entry.central_extra.assign(central.begin(), central.end());
    extra_times times;
    // With no local extra the central block is read; once a local block is present it is read
    // instead.
    EXPECT_EQ(archiver::get_entry_extra_times(entry, &times), 1);
    EXPECT_EQ(times.modification_time, 500u);
    std::string local = field(0x5455, "\x01" + le32(600));
    entry.local_extra.assign(local.begin(), local.end());
    EXPECT_EQ(archiver::get_entry_extra_times(entry, &times), 1);
    EXPECT_EQ(times.modification_time, 600u);
}

TEST(ArchiveName, ZipSuffixTable)
{
    archtest::CapturedMessages messages;
    // ".zip" is added only when the last path part has no dot; a dot in a directory name does not
    // count, and a leading dot, as in ".hidden", does.
    const std::pair<const char *, const char *> cases[] = {
        {"backup", "backup.zip"},         {"backup.tar", "backup.tar"},
        {"dir.d/.hidden", "dir.d/.hidden"}, {"dir.d/backup", "dir.d/backup.zip"},
    };
    for (const auto &[name, want] : cases) {
        EXPECT_EQ(archiver::add_zip_suffix(name), want) << name;
    }
    // With adjust set, no suffix is added.
    archiver::settings.adjust = 1;
    EXPECT_EQ(archiver::add_zip_suffix("backup"), "backup");
}

TEST(UnusualFields, OneWarningPerUnusualValueInOrder)
{
    archtest::CapturedMessages messages;
    archiver::archive_entry entry = archtest::entry_named("odd.txt");
    // The high byte is the system type and the low byte the version in tenths, so 63 prints as 6.3
    // and 45 as 4.5.
    entry.version_made_by = (31 << 8) | 63;
    entry.version_needed = (3 << 8) | 45;
    // 0x0800 is already inside 0x0810, so the flags stay 0x0810; the local flags differ, but
    // before fix is set to 2 no mismatch line is expected.
    entry.flags = 0x0810 | 0x0800;
    entry.local_flags = 0x0001;
    entry.method = 12;
    entry.disk_start = 4;
    entry.internal_attributes = 3;
    archiver::warn_unusual_entry_fields(entry);
    EXPECT_EQ(messages.text(),
              "        zip warning: made by version 6.3 on system type 31: odd.txt\n"
              "        zip warning: needs drovel 4.5 on system type 3: odd.txt\n"
              "        zip warning: undefined bits used in flags = 0x0810: odd.txt\n"
              "        zip warning: unknown compression method 12: odd.txt\n"
              "        zip warning: starts on disk 4: odd.txt\n"
              "        zip warning: unknown internal attributes = 0x0003: odd.txt\n");

    archtest::CapturedMessages salvage;
    // With fix at 2, a difference between local and central flags is reported, and here it is the
    // only line expected.
    archiver::settings.fix = 2;
    entry = archtest::entry_named("odd.txt");
    entry.version_needed = 20;
    entry.flags = 0x0810;
    entry.local_flags = 0x0008;
    archiver::warn_unusual_entry_fields(entry);
    EXPECT_EQ(salvage.text(),
              "        zip warning: local flags = 0x0008, central = 0x0810: odd.txt\n");
}

TEST(UnusualFields, UsualValuesGiveNoWarning)
{
    archtest::CapturedMessages messages;
    archiver::archive_entry entry = archtest::entry_named("usual.txt");
    // Made by system 3 with version 3.0 and needing 2.0, this entry's flags, method and internal
    // attributes are expected to pass with no warning.
    entry.version_made_by = (3 << 8) | 30;
    entry.version_needed = 20;
    entry.flags = 0x0808;
    entry.method = 8;
    entry.internal_attributes = 1;
    archiver::warn_unusual_entry_fields(entry);
    EXPECT_EQ(messages.text(), "");
}

} // namespace
