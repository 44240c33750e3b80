/*
 * flow_stand_ins.cpp --
 *
 *	STAND-IN, TO BE CONNECTED: see flow_stand_ins.h.
 */

#include "archiver/driver/flow_stand_ins.h"

#include "archiver/driver/messages.h"

namespace archiver {

int zipcopy(archive_entry &)
{
    return ziperr::LOGIC;
}

void run_archive_test(const char *)
{
}

} // namespace archiver
