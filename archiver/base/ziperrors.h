/*
 * ziperrors.h --
 *
 *	The archiver's error table.  Its codes are the status values of the
 *	whole archiver: the entry returns them to its caller (0 for success),
 *	lower routines return them to theirs, and the fatal path unwinds with
 *	them.
 */

#ifndef KESTROVE_ARCHIVER_BASE_ZIPERRORS_H
#define KESTROVE_ARCHIVER_BASE_ZIPERRORS_H

#include <cstdint>

namespace archiver {

/* The codes by the names of their table rows.  Rows 1 and 17 are unused. */
namespace ziperr {
constexpr int OK = 0;
constexpr int EOF_ = 2;       /* "EOF": the name is a macro of <cstdio> */
constexpr int FORM = 3;
constexpr int MEM = 4;
constexpr int LOGIC = 5;
constexpr int BIG = 6;
constexpr int NOTE = 7;
constexpr int TEST = 8;
constexpr int ABORT = 9;
constexpr int TEMP = 10;
constexpr int READ = 11;
constexpr int NONE = 12;
constexpr int NAME = 13;
constexpr int WRITE = 14;
constexpr int CREAT = 15;
constexpr int PARMS = 16;
constexpr int OPEN = 18;
constexpr int COMPERR = 19;
constexpr int ZIP64 = 20;
constexpr int COUNT = 21;     /* rows in the table */
} // namespace ziperr

/* Row flag: the error comes from a failing system call, so its fatal
 * report is preceded by the system's text for errno.  The low three bits
 * of the flags are carried in the table and read by nobody. */
constexpr uint32_t ZIPERR_SYSTEM = 0x10;

struct error_row {
    const char *name;
    const char *message;
    uint32_t flags;
};

extern const error_row ziperrors[ziperr::COUNT];

/* The row of a code; a code outside the table gets the row of 5 (LOGIC). */
const error_row &ziperror_row(int code);

} // namespace archiver

#endif
