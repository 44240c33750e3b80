/*
 * dostime_test.cpp --
 *
 *	MS-DOS date and time conversion, under UTC and under a zone with
 *	daylight-saving time, and the times that stat reports for an entry.
 */

#include "tests/zvfs/zip_writer.h"
#include "tests/zvfs/zvfs_fixture.h"
#include "zvfs/dostime.h"
#include "zvfs/zvfs.h"

#include <cstdlib>
#include <ctime>
#include <string>

#include <unistd.h>

namespace zvfstest {
namespace {

using ziptest::DosDate;
using ziptest::DosTime;

struct DosCase {
    int date;
    int time;
    time_t expected;  /* seconds since the epoch under TZ=UTC */
    const char *what;
};

class DosTimeUtcTest : public ::testing::TestWithParam<DosCase> {};

TEST_P(DosTimeUtcTest, ConvertsAsLocalTime)
{
    const char *tz = getenv("TZ");
    ASSERT_TRUE(tz != nullptr && std::string(tz) == "UTC") << "these cases expect TZ=UTC";
    tzset();
    const DosCase &c = GetParam();
    EXPECT_EQ(DosDateTimeToTime(c.date, c.time), c.expected) << c.what;
}

INSTANTIATE_TEST_SUITE_P(
    Table, DosTimeUtcTest,
    ::testing::Values(
        DosCase{DosDate(2010, 7, 4), DosTime(9, 5, 42), 1278234342, "2010-07-04 09:05:42"},
        DosCase{DosDate(1980, 1, 1), DosTime(0, 0, 0), 315532800, "the first MS-DOS day"},
        DosCase{DosDate(2107, 12, 31), DosTime(23, 59, 58), 4354819198, "the last MS-DOS second"},
        /* The seconds field counts pairs: 31 pairs are 62 s, past the minute. */
        DosCase{DosDate(2010, 1, 1), 31, 1262304062, "seconds field 31"},
        /* Bits 5-10 are the minute. */
        DosCase{DosDate(2010, 1, 1), 1 << 5, 1262304060, "minute field 1"},
        /* Month 0 and day 0 are normalised: 30 November 2009. */
        DosCase{(2010 - 1980) << 9, 0, 1259539200, "month 0, day 0"},
        /* Hour 31 is 07:00 of the next day. */
        DosCase{DosDate(2010, 1, 1), 31 << 11, 1262415600, "hour field 31"}));

/*
 * Under a zone with daylight-saving time each stamp is read with the flag
 * its own moment has (as mktime with tm_isdst -1 and Python's zipfile read
 * it), whatever the season of the present: a summer stamp as daylight
 * time, a winter stamp as standard time.  The mount's converter, which
 * remembers each day's midnight, gives the same.
 */
struct ZoneCase {
    int date;
    int time;
    time_t expected;  /* seconds since the epoch of the local time in Berlin */
    const char *what;
};

class DosTimeZoneTest : public ::testing::TestWithParam<ZoneCase> {
protected:
    void SetUp() override
    {
        ASSERT_EQ(access("/usr/share/zoneinfo/Europe/Berlin", R_OK), 0) << "no zone data for Europe/Berlin";
        const char *saved = getenv("TZ");
        hadTz = saved != nullptr;
        savedTz = hadTz ? saved : "";
        setenv("TZ", "Europe/Berlin", 1);
        tzset();
    }
    void TearDown() override
    {
        if (hadTz) {
            setenv("TZ", savedTz.c_str(), 1);
        } else {
            unsetenv("TZ");
        }
        tzset();
    }

private:
    bool hadTz = false;
    std::string savedTz;
};

TEST_P(DosTimeZoneTest, EachStampTakesTheDaylightFlagOfItsMoment)
{
    const ZoneCase &c = GetParam();
    EXPECT_EQ(DosDateTimeToTime(c.date, c.time), c.expected) << c.what;
    ZvfsDosTimeConverter converter;
    EXPECT_EQ(converter.Convert(c.date, c.time), c.expected) << c.what << ", converter";
}

INSTANTIATE_TEST_SUITE_P(
    Table, DosTimeZoneTest,
    ::testing::Values(
        ZoneCase{DosDate(2024, 7, 1), DosTime(12, 0, 0), 1719828000, "summer, UTC+2"},
        ZoneCase{DosDate(2024, 1, 15), DosTime(12, 0, 0), 1705316400, "winter, UTC+1"},
        /* The clocks go forward at 02:00 that day: midnight is standard
         * time, noon daylight time. */
        ZoneCase{DosDate(2024, 3, 31), DosTime(12, 0, 0), 1711879200, "noon of the day the clocks go forward"}));

class DosTimeStatTest : public ZvfsTest {};

TEST_F(DosTimeStatTest, StatReportsTheCentralDirectoryStamp)
{
    ziptest::Archive a;
    ziptest::Entry e;
    e.name = "stamped.txt";
    e.data = "x";
    e.dosDate = DosDate(2010, 7, 4);
    e.dosTime = DosTime(9, 5, 42);
    a.entries.push_back(e);
    Mount(WriteArchive("t.zip", a), "/m");

    EXPECT_EQ(EvalOk("file mtime /m/stamped.txt"), "1278234342");
    EXPECT_EQ(EvalOk("file stat /m/stamped.txt st; list $st(atime) $st(mtime) $st(ctime)"),
              "1278234342 1278234342 1278234342");
}

} // namespace
} // namespace zvfstest
