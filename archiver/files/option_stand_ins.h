/*
 * option_stand_ins.h --
 *
 *	STAND-IN, TO BE CONNECTED.  A routine that the option loop calls
 *	belongs to a part of the archiver that is not written yet: turning
 *	the run into one that writes its archive to standard output (the
 *	standard-output archive service).  Until it exists, the version
 *	below does what the option loop needs.  When the real routine
 *	arrives, delete these two files and drop the "stand_in::" qualifier
 *	at the call point in option_loop.cpp.
 */

#ifndef KESTROVE_ARCHIVER_FILES_OPTION_STAND_INS_H
#define KESTROVE_ARCHIVER_FILES_OPTION_STAND_INS_H

#include <string>

namespace archiver::stand_in {

/* The archive goes to standard output: the run's messages go to the
 * process's standard error from here on and zipfile becomes "-".  A
 * terminal on standard output ends the run with code 16 (PARMS). */
void select_stdout_archive();

} // namespace archiver::stand_in

#endif
