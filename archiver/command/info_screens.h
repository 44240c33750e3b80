/*
 * info_screens.h --
 *
 *	The archiver's four screens of fixed text: the licence, the short
 *	help, the extended help and the version screen.  Each goes to the
 *	process's standard output, not to the run's message stream, so a
 *	caller of kestrove::makeZIP does not get it in the returned text.
 *	None of them flushes standard output.
 */

#ifndef KESTROVE_ARCHIVER_COMMAND_INFO_SCREENS_H
#define KESTROVE_ARCHIVER_COMMAND_INFO_SCREENS_H

#include <cstddef>

namespace archiver {

/* -L: the project's licence. */
void show_license_text();

/* -h, -H, -?: the banner and the short help. */
void show_short_help();

/* -h2, -hh, -HH: the extended help. */
void show_extended_help();

/* --version, and -v as the only word: the version screen. */
void show_version_screen();

/* The version screen's line about the compiler, the system and the
 * build date. */
void print_build_line();

/* The lines of the extended help. */
extern const char *const extended_help[];
extern const std::size_t extended_help_line_count;

/* Texts the build makes from the project itself (generated from the
 * LICENSE file and the project's version). */
extern const char *const license_lines[];
extern const std::size_t license_line_count;
extern const char archiver_version[];
extern const int archiver_major_version;
extern const char build_system_name[];

} // namespace archiver

#endif
