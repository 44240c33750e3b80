/*
 * entry_copy.cpp --
 *
 *	The copy of one entry from the input archive to the output.
 */

#include "archiver/format/entry_copy.h"

#include "archiver/driver/ziperrors.h"

namespace archiver {

int zipcopy(archive_entry &)
{
    return ziperr::FORM;
}

} // namespace archiver
