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

namespace archiver {

/* Salvages the input archive into the output.  Returns 0 or a code of
 * ziperrors. */
int salvage_scan_archive();

} // namespace archiver

#endif
