/*
 * dos_time_test.cpp --
 *
 *	MS-DOS date and time conversions under UTC and under a zone with
 *	daylight saving time.
 */

#include "archiver/os/dos_time.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <optional>
#include <string>

using namespace archiver;

namespace {

/* Central European time with its summer time, as a POSIX rule, so that
 * the test needs no time-zone database. */
const char CENTRAL_EUROPE[] = "CET-1CEST,M3.5.0,M10.5.0/3";

/* Sets TZ for one test and puts the old value back. */
class ZoneGuard {
public:
    explicit ZoneGuard(const char *zone)
    {
        if (const char *old = std::getenv("TZ")) {
            old_ = old;
        }
        setenv("TZ", zone, 1);
        tzset();
    }
    ~ZoneGuard()
    {
        if (old_) {
            setenv("TZ", old_->c_str(), 1);
        } else {
            unsetenv("TZ");
        }
        tzset();
    }

private:
    std::optional<std::string> old_;
};

struct Conversion {
    const char *what;
    time_t t;          /* seconds since the epoch */
    uint32_t dos;      /* what time_to_dos gives */
};

void expect_conversions(const Conversion *cases, std::size_t count)
{
    for (std::size_t i = 0; i < count; i++) {
        const Conversion &c = cases[i];
        EXPECT_EQ(time_to_dos(c.t), c.dos) << c.what;
    }
}

TEST(DosTime, UnderUtc)
{
    ZoneGuard zone("UTC");
    const Conversion cases[] = {
        {"1975 is before the format", 170856000, DOS_TIME_MIN},
        {"1979-12-31 23:59:58 stays in 1979", 315532798, DOS_TIME_MIN},
        {"1979-12-31 23:59:59 rounds up into 1980", 315532799, DOS_TIME_MIN},
        {"1980-01-01 00:00:00", 315532800, 0x00210000},
        {"1999-12-31 23:59:59 rounds into 2000", 946684799, 0x28210000},
        {"2024-02-29 13:45:31, odd seconds go up", 1709214331, 0x585D6DB0},
        {"2024-02-29 13:45:32", 1709214332, 0x585D6DB0},
    };
    expect_conversions(cases, std::size(cases));
    EXPECT_EQ(dos_to_time(DOS_TIME_MIN), 315532800);
    EXPECT_EQ(dos_to_time(0x585D6DB0), 1709214332);
}

TEST(DosTime, UnderAZoneWithSummerTime)
{
    ZoneGuard zone(CENTRAL_EUROPE);
    const Conversion cases[] = {
        {"summer: 12:00 UTC is 14:00", 1625140800, pack_dos_datetime(2021, 7, 1, 14, 0, 0)},
        {"summer, odd seconds", 1625140801, pack_dos_datetime(2021, 7, 1, 14, 0, 2)},
        {"winter: 12:00 UTC is 13:00", 1610712000, pack_dos_datetime(2021, 1, 15, 13, 0, 0)},
        {"1979-12-31 23:30 UTC is already 1980 here", 315531000,
         pack_dos_datetime(1980, 1, 1, 0, 30, 0)},
        {"1979-12-31 22:59:58 UTC is still 1979 here", 315529198, DOS_TIME_MIN},
    };
    expect_conversions(cases, std::size(cases));
    /* The system decides on summer time, whatever the present date is. */
    EXPECT_EQ(dos_to_time(pack_dos_datetime(2021, 7, 1, 14, 0, 0)), 1625140800);
    EXPECT_EQ(dos_to_time(pack_dos_datetime(2021, 1, 15, 13, 0, 0)), 1610712000);
    EXPECT_EQ(dos_to_time(DOS_TIME_MIN), 315532800 - 3600);
}

TEST(DosTime, RoundTripGivesAtMostOneSecondMore)
{
    for (const char *zone_name : {"UTC", CENTRAL_EUROPE}) {
        ZoneGuard zone(zone_name);
        for (time_t t : {315532800L, 315532801L, 946684799L, 1625140801L, 1700000000L,
                         1700000001L, 2000000000L}) {
            time_t back = dos_to_time(time_to_dos(t));
            EXPECT_GE(back, t) << zone_name << " " << t;
            EXPECT_LE(back, t + 1) << zone_name << " " << t;
        }
    }
}

TEST(DosTime, PackedFields)
{
    EXPECT_EQ(pack_dos_datetime(1979, 12, 31, 23, 59, 59), DOS_TIME_MIN);
    EXPECT_EQ(pack_dos_datetime(1980, 1, 1, 0, 0, 0), 0x00210000u);
    EXPECT_EQ(pack_dos_datetime(2000, 1, 1, 0, 0, 0), 0x28210000u);
    /* Seconds are halved, an odd second drops to the even one below. */
    EXPECT_EQ(pack_dos_datetime(2024, 2, 29, 13, 45, 33), 0x585D6DB0u);
    EXPECT_EQ(pack_dos_datetime(2107, 12, 31, 23, 59, 58), 0xFF9FBF7Du);
}

} // namespace
