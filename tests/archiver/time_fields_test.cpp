/*
 * time_fields_test.cpp --
 *
 *	The reader of the time extra fields: which field wins, the central
 *	form, and blocks whose fields claim more than they hold.
 */

#include "archiver/format/record_readers.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace archiver;

namespace {

using Block = std::vector<unsigned char>;

/* A field: id, data length, data. */
Block field(uint16_t id, const Block &data, int claimed_length = -1)
{
    // A negative claimed_length writes the real data size. Any other value goes into the header
    // while the actual data still follows, so field(0x5455, five bytes, 200) announces 200 bytes
    // but holds five; the "claims too much" cases are built this way.
    uint16_t length = static_cast<uint16_t>(claimed_length < 0 ? data.size() : claimed_length);
    // The id and the length are each written low byte first, as four header bytes ahead of the
    // data, so field(0x5455, {}) is {0x55, 0x54, 0, 0}.
    Block out = {static_cast<unsigned char>(id), static_cast<unsigned char>(id >> 8),
                 static_cast<unsigned char>(length), static_cast<unsigned char>(length >> 8)};
    out.insert(out.end(), data.begin(), data.end());
    return out;
}

// Writes the value in four bytes, low byte first: le32(100) gives {100, 0, 0, 0}.
Block le32(uint32_t v)
{
    return {static_cast<unsigned char>(v), static_cast<unsigned char>(v >> 8),
            static_cast<unsigned char>(v >> 16), static_cast<unsigned char>(v >> 24)};
}

// Joins the parts in order. It builds one field's data and also lays several fields end to end in
// a single block.
Block cat(std::initializer_list<Block> parts)
{
    Block out;
    for (const Block &p : parts) {
        out.insert(out.end(), p.begin(), p.end());
    }
    return out;
}

// Each row gives a block and the central switch, the flags the reader must return, and the times
// expected for the bits that come back set.
TEST(TimeFields, WhichTimesAreTaken)
{
    // A flags byte of 7 followed by three times (100, 200, 300), 13 bytes in all. In local form
    // all three times are read. In central form the flags still come back as 7, but only the
    // modification time is filled and the other two are expected to be zero.
    const Block ts_all = cat({{7}, le32(100), le32(200), le32(300)});
    struct Case {
        const char *name;
        Block block;
        int central;
        unsigned flags;
        int64_t modification, access, creation;
    } cases[] = {
        {"Empty", {}, 0, 0, 0, 0, 0},
        {"TimestampAll", field(0x5455, ts_all), 0, 7, 100, 200, 300},
        {"TimestampCentral", field(0x5455, ts_all), 1, 7, 100, 0, 0},
        {"TimestampModificationOnly", field(0x5455, cat({{1}, le32(100)})), 0, 1, 100, 0, 0},
        {"TimestampTooShortForItsTime", field(0x5455, {1, 0, 0}), 0, 0, 0, 0, 0},
        {"TimestampAccessMissing", field(0x5455, cat({{3}, le32(100)})), 0, 1, 100, 0, 0},
        /* Times are written unsigned: after 19 January 2038 they stay
         * after it. */
        {"TimestampAfter2038",
         field(0x5455, cat({{7}, le32(0x80000000u), le32(0xF0000000u), le32(0xFFFFFFFFu)})), 0,
         7, 0x80000000, 0xF0000000, 0xFFFFFFFF},
        {"OldUnixAfter2038", field(0x5855, cat({le32(0x90000000u), le32(0x80000001u)})), 0, 3,
         0x80000001, 0x90000000, 0},
        {"OldUnix", field(0x5855, cat({le32(20), le32(10)})), 0, 3, 10, 20, 0},
        {"OldUnixTooShort", field(0x5855, le32(20)), 0, 0, 0, 0, 0},
        {"MarkerVoidsOldUnix",
         cat({field(0x5855, cat({le32(20), le32(10)})), field(0x7855, {})}), 0, 0, 10, 20, 0},
        {"OldUnixAfterTimestampIgnored",
         cat({field(0x5455, cat({{1}, le32(100)})), field(0x5855, cat({le32(20), le32(10)}))}), 0,
         1, 100, 0, 0},
        {"OtherFieldsPassedOver", cat({field(0x0001, Block(16, 9)), field(0x5455, cat({{1}, le32(5)}))}),
         0, 1, 5, 0, 0},
        {"FirstFieldClaimsTooMuch", field(0x5455, cat({{1}, le32(5)}), 200), 0, 0, 0, 0, 0},
        {"LaterFieldClaimsTooMuch",
         cat({field(0x5455, cat({{1}, le32(5)})), field(0x5855, cat({le32(1), le32(2)}), 9)}), 0, 1,
         5, 0, 0},
        {"ThreeBytesLeftOver", cat({field(0x5455, cat({{1}, le32(5)})), {0x55, 0x58, 8}}), 0, 1, 5,
         0, 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        extra_times times;
        // An empty block is passed as a null pointer with size zero, so the reader's null case is
        // exercised.
        EXPECT_EQ(parse_time_extra_fields(c.block.empty() ? nullptr : c.block.data(), c.block.size(),
                                          c.central, &times),
                  c.flags);
        /* Compared as the time values the callers make of them. */
        if (c.flags & EXTRA_MTIME) {
            // Widening to int64_t makes times from 0x80000000 up compare as large positive values.
            // If they were read as signed 32-bit, they would come out negative and the comparison
            // would fail.
            EXPECT_EQ(static_cast<int64_t>(times.modification_time), c.modification);
        }
        if (c.flags & EXTRA_ATIME) {
            EXPECT_EQ(static_cast<int64_t>(times.access_time), c.access);
        }
        if (c.flags & EXTRA_CTIME) {
            EXPECT_EQ(static_cast<int64_t>(times.creation_time), c.creation);
        }
    }
}

// The local block holds only an unrelated field, so the times come from the central block: flags 3
// are returned with modification time 77.
TEST(TimeFields, EntryFallsBackOnItsCentralBlock)
{
    archive_entry entry;
    entry.local_extra = field(0x0001, Block(8, 0));
    entry.central_extra = field(0x5455, cat({{3}, le32(77), le32(88)}));
    extra_times times;
    EXPECT_EQ(get_entry_extra_times(entry, &times), 3u);
    EXPECT_EQ(times.modification_time, 77u);
    // Once the local block carries its own time field, that field is used and the central 77 is
    // ignored. The call returns 1 with 55.
    entry.local_extra = field(0x5455, cat({{1}, le32(55)}));
    EXPECT_EQ(get_entry_extra_times(entry, &times), 1u);
    EXPECT_EQ(times.modification_time, 55u);
}

} // namespace
