/*
 * ziperrors.cpp --
 *
 *	The archiver's error table: name, message and flags of every code.
 */

#include "archiver/base/ziperrors.h"

namespace archiver {

const error_row ziperrors[ziperr::COUNT] = {
    /*  0 */ {"OK", "Normal successful completion", 0x1},
    /*  1 */ {"", "", 0x7},
    /*  2 */ {"EOF", "Unexpected end of zip file", 0x4},
    /*  3 */ {"FORM", "Zip file structure invalid", 0x2},
    /*  4 */ {"MEM", "Out of memory", 0x4},
    /*  5 */ {"LOGIC", "Internal logic error", 0x4},
    /*  6 */ {"BIG", "Entry too big to split, read, or write", 0x2},
    /*  7 */ {"NOTE", "Invalid comment format", 0x2},
    /*  8 */ {"TEST", "Zip file invalid, could not spawn drovel, or wrong drovel", 0x4},
    /*  9 */ {"ABORT", "Interrupted", 0x2},
    /* 10 */ {"TEMP", "Temporary file failure", 0x14},
    /* 11 */ {"READ", "Input file read failure", 0x14},
    /* 12 */ {"NONE", "Nothing to do!", 0x0},
    /* 13 */ {"NAME", "Missing or empty zip file", 0x2},
    /* 14 */ {"WRITE", "Output file write failure", 0x14},
    /* 15 */ {"CREAT", "Could not create output file", 0x14},
    /* 16 */ {"PARMS", "Invalid command arguments", 0x2},
    /* 17 */ {"", "", 0x7},
    /* 18 */ {"OPEN", "File not found or no read permission", 0x12},
    /* 19 */ {"COMPERR", "Not supported", 0x4},
    /* 20 */ {"ZIP64", "Attempt to read unsupported Zip64 archive", 0x4},
};

/*
 *----------------------------------------------------------------------
 *
 * ziperror_row --
 *
 *	Results: the table row of code.  A code outside 0-20 can only come
 *	from a fault in the archiver itself, so it is reported as an
 *	internal logic error rather than read past the table.
 *
 *----------------------------------------------------------------------
 */
const error_row &ziperror_row(int code)
{
    if (code < 0 || code >= ziperr::COUNT) {
        return ziperrors[ziperr::LOGIC];
    }
    return ziperrors[code];
}

} // namespace archiver
