/*
 * salvage.h --
 *
 *	The salvage of -FF: every part of the input is scanned from its first
 *	byte for local and central headers, and each entry found is copied
 *	into the output archive at once.  read_archive calls it in place of
 *	the regular reading.
 */

#ifndef KESTROVE_ARCHIVER_FORMAT_SALVAGE_H
#define KESTROVE_ARCHIVER_FORMAT_SALVAGE_H

#include "archiver/base/entry_records.h"

namespace archiver {

/* Salvages the input archive into the output.  Returns 0 or a code of
 * ziperrors. */
int salvage_scan_archive();

/*
 * The copy of one entry under -FF, which zipcopy makes in place of the
 * regular copy: the input stands just after a local header signature, and
 * entry (every field cleared) is filled from that header.  Returns 0 or a
 * code of ziperrors as zipcopy's; a failed copy leaves the output where
 * the entry began.
 */
int salvage_entry(archive_entry &entry);

} // namespace archiver

#endif
