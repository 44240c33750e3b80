/*
 * salvage.cpp --
 *
 *	The salvage of a damaged archive (-FF).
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
