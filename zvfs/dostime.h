/*
 * dostime.h --
 *
 *	Conversion of MS-DOS dates and times for the zvfs index.
 */

#ifndef KESTROVE_ZVFS_DOSTIME_H
#define KESTROVE_ZVFS_DOSTIME_H

#include "zvfs/zvfs.h"

#include <ctime>
#include <unordered_map>

/* Converts many MS-DOS date/time pairs with the results of
 * DosDateTimeToTime, remembering each date's midnight. */
class ZvfsDosTimeConverter {
public:
    time_t Convert(int date, int time);

private:
    struct Day {
        bool known = false;
        bool uniform = false;
        time_t midnight = 0;
    };
    std::unordered_map<int, Day> days_;
};

#endif
