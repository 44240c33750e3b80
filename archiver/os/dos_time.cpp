/*
 * dos_time.cpp --
 *
 *	Conversions between calendar time and MS-DOS date and time.
 */

#include "archiver/os/dos_time.h"

#include <limits>

namespace archiver {

namespace {

/* The MS-DOS calendar starts in this year; struct tm counts from 1900. */
constexpr int DOS_EPOCH_YEAR = 1980;
constexpr int TM_YEAR_BASE = 1900;

/* Rounds up to an even number of seconds, the resolution of the format. */
time_t round_up_even(time_t t)
{
    if (t == std::numeric_limits<time_t>::max()) {
        return t & ~static_cast<time_t>(1);
    }
    return (t + 1) & ~static_cast<time_t>(1);
}

} // namespace

/*
 *----------------------------------------------------------------------
 *
 * pack_dos_datetime --
 *
 *	Results: the MS-DOS date and time of the fields given.
 *
 *----------------------------------------------------------------------
 */
uint32_t pack_dos_datetime(int year, int month, int day, int hour, int minute, int second)
{
    if (year < DOS_EPOCH_YEAR) {
        return DOS_TIME_MIN;
    }
    return static_cast<uint32_t>(year - DOS_EPOCH_YEAR) << 25 |
           static_cast<uint32_t>(month) << 21 | static_cast<uint32_t>(day) << 16 |
           static_cast<uint32_t>(hour) << 11 | static_cast<uint32_t>(minute) << 5 |
           static_cast<uint32_t>(second) >> 1;
}

/*
 *----------------------------------------------------------------------
 *
 * time_to_dos --
 *
 *	Results: the MS-DOS date and time of t in local time, t rounded up to
 *	even seconds.  When t cannot be broken down, the current time is used
 *	instead; when even that fails, DOS_TIME_MIN.
 *
 *----------------------------------------------------------------------
 */
uint32_t time_to_dos(time_t t)
{
    time_t even = round_up_even(t);
    struct tm local {};
    if (localtime_r(&even, &local) == nullptr) {
        even = round_up_even(std::time(nullptr));
        if (localtime_r(&even, &local) == nullptr) {
            return DOS_TIME_MIN;
        }
    }
    return pack_dos_datetime(local.tm_year + TM_YEAR_BASE, local.tm_mon + 1, local.tm_mday,
                             local.tm_hour, local.tm_min, local.tm_sec);
}

/*
 *----------------------------------------------------------------------
 *
 * dos_to_time --
 *
 *	Results: the calendar time of an MS-DOS date and time read as local
 *	time.  The fields the MS-DOS value does not hold come from the
 *	current local time.
 *
 *----------------------------------------------------------------------
 */
time_t dos_to_time(uint32_t dos)
{
    time_t now = std::time(nullptr);
    struct tm fields {};
    localtime_r(&now, &fields);
    fields.tm_sec = static_cast<int>((dos * 2) & 0x3E);
    fields.tm_min = static_cast<int>((dos >> 5) & 0x3F);
    fields.tm_hour = static_cast<int>((dos >> 11) & 0x1F);
    fields.tm_mday = static_cast<int>((dos >> 16) & 0x1F);
    fields.tm_mon = static_cast<int>((dos >> 21) & 0x0F) - 1;
    fields.tm_year = static_cast<int>(dos >> 25) + (DOS_EPOCH_YEAR - TM_YEAR_BASE);
    fields.tm_isdst = -1;
    return std::mktime(&fields);
}

} // namespace archiver
