/*
 * dostime.cpp --
 *
 *	MS-DOS dates and times of ZIP headers as time_t values.  The 16-bit
 *	date holds the year since 1980 (bits 9-15), the month (5-8) and the day
 *	(0-4); the 16-bit time holds the hour (11-15), the minute (5-10) and
 *	the seconds halved (0-4).  Both are read as local time.
 */

#include "zvfs/dostime.h"

#include <ctime>

namespace {

/* The broken-down local time of an MS-DOS date and time, with the
 * daylight-saving flag left to mktime (-1): the zone's rules for that
 * moment decide it, as for the archiver and other readers. */
struct tm DosFields(int date, int time)
{
    struct tm tm {};
    tm.tm_isdst = -1;
    tm.tm_year = ((date >> 9) & 0x7F) + 80;
    tm.tm_mon = ((date >> 5) & 15) - 1;
    tm.tm_mday = date & 31;
    tm.tm_hour = (time >> 11) & 31;
    tm.tm_min = (time >> 5) & 63;
    tm.tm_sec = (time & 31) * 2;
    return tm;
}

} // namespace

/*
 *----------------------------------------------------------------------
 *
 * DosDateTimeToTime --
 *
 *	Results: the time_t of an MS-DOS date and time read as local time,
 *	standard or daylight-saving time as the zone has it at that moment.
 *	Out-of-range fields (month 0, day 0) are normalised by mktime.
 *
 *----------------------------------------------------------------------
 */
time_t DosDateTimeToTime(int date, int time)
{
    struct tm tm = DosFields(date, time);
    return std::mktime(&tm);
}

/*
 * A mount converts one time per entry, and mktime is slow (it re-reads the
 * zone on every call).  Archives hold few distinct dates, so the converter
 * remembers midnight of each date it has seen and adds the time of day,
 * which gives mktime's own answer whenever the zone's offset does not change
 * within that day; for days where it does, and for time fields out of range,
 * it asks mktime.
 */
time_t ZvfsDosTimeConverter::Convert(int date, int time)
{
    int hour = (time >> 11) & 31, minute = (time >> 5) & 63, second = (time & 31) * 2;
    if (hour > 23 || minute > 59 || second > 59) {
        struct tm tm = DosFields(date, time);
        return std::mktime(&tm);
    }
    Day &day = days_[date & 0xFFFF];
    if (!day.known) {
        struct tm first = DosFields(date, 0);
        struct tm last = DosFields(date, (23 << 11) | (59 << 5) | 29);
        day.midnight = std::mktime(&first);
        day.uniform = std::mktime(&last) - day.midnight == 86398;
        day.known = true;
    }
    if (!day.uniform) {
        struct tm tm = DosFields(date, time);
        return std::mktime(&tm);
    }
    return day.midnight + hour * 3600 + minute * 60 + second;
}
