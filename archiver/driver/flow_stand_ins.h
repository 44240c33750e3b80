/*
 * flow_stand_ins.h --
 *
 *	STAND-IN, TO BE CONNECTED: the entry copy and the external archive
 *	test, until their own sources arrive.
 */

#ifndef KESTROVE_ARCHIVER_DRIVER_FLOW_STAND_INS_H
#define KESTROVE_ARCHIVER_DRIVER_FLOW_STAND_INS_H

#include "archiver/driver/entry_records.h"

namespace archiver {

int zipcopy(archive_entry &entry);
void run_archive_test(const char *path);

} // namespace archiver

#endif
