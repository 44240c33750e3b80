/*
 * option_stand_ins.h --
 *
 *	STAND-INS, TO BE CONNECTED.  Two routines that the option loop calls
 *	belong to parts of the archiver that are not written yet: giving an
 *	archive name its ".zip" (a shared helper of the archive readers) and
 *	turning the run into one that writes its archive to standard output
 *	(the standard-output archive service).  Until those exist, the
 *	versions below do what the option loop needs.  When the real
 *	routines arrive, delete these two files and drop the "stand_in::"
 *	qualifier at the call points in option_loop.cpp.
 */

#ifndef KESTROVE_ARCHIVER_FILES_OPTION_STAND_INS_H
#define KESTROVE_ARCHIVER_FILES_OPTION_STAND_INS_H

#include <string>

namespace archiver::stand_in {

/* A copy of name, with ".zip" appended unless -A was given or its last
 * component holds a ".". */
std::string add_zip_suffix(const std::string &name);

/* The archive goes to standard output: the run's messages go to the
 * process's standard error from here on and zipfile becomes "-".  A
 * terminal on standard output ends the run with code 16 (PARMS). */
void select_stdout_archive();

} // namespace archiver::stand_in

#endif
