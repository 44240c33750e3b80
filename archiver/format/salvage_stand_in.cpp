/*
 * salvage_stand_in.cpp --
 *
 *	STAND-IN, TO BE CONNECTED.  The salvage scan of -FF is not written
 *	yet; until it is, a -FF run that reaches the archive reader ends with
 *	code 16 (PARMS).  When the salvage arrives, delete this file and put
 *	the salvage's source in its place in archiver/CMakeLists.txt.
 */

#include "archiver/format/salvage.h"

#include "archiver/driver/messages.h"

namespace archiver {

int salvage_scan_archive()
{
    print_warning("-FF is not available yet", "");
    return ziperr::PARMS;
}

} // namespace archiver
