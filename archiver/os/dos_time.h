/*
 * dos_time.h --
 *
 *	MS-DOS date and time as the ZIP headers store them, in one unsigned
 *	32-bit value: the date in the high 16 bits ((year - 1980) << 9 |
 *	month << 5 | day) and the time in the low 16 bits (hour << 11 |
 *	minute << 5 | seconds / 2), both in local time.
 */

#ifndef KESTROVE_ARCHIVER_OS_DOS_TIME_H
#define KESTROVE_ARCHIVER_OS_DOS_TIME_H

#include <cstdint>
#include <ctime>

namespace archiver {

/* The smallest value the archiver produces: 1 January 1980, 00:00:00. */
constexpr uint32_t DOS_TIME_MIN = 0x210000;

/* Calendar time to MS-DOS date and time, rounded up to even seconds;
 * times before 1980 give DOS_TIME_MIN. */
uint32_t time_to_dos(time_t t);

/* MS-DOS date and time to calendar time; the system decides whether
 * daylight saving time applies. */
time_t dos_to_time(uint32_t dos);

/* Packs broken-down fields without range checks; a year of 1979 or less
 * gives DOS_TIME_MIN. */
uint32_t pack_dos_datetime(int year, int month, int day, int hour, int minute, int second);

} // namespace archiver

#endif
