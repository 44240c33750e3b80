/*
 * tty_echo.h --
 *
 *	Reading a password from the terminal without echo, and turning echo
 *	back on.  While the prompt has echo off, the terminal's settings are
 *	remembered, so that every way out (the end of the read, an error, an
 *	interrupting signal ending the run through the fatal path, a crash
 *	signal) puts them back.  Passwords of the option language come from
 *	the command line; this is the one place that reads one from a terminal.
 *	The settings to put back, and restore_tty_echo, which the handlers
 *	and the fatal path call too, are in handler_output.h.
 */

#ifndef KESTROVE_ARCHIVER_BASE_TTY_ECHO_H
#define KESTROVE_ARCHIVER_BASE_TTY_ECHO_H

#include <cstddef>
#include <string>

namespace archiver {

/* Longest password the prompt keeps; further characters of the line are
 * read and dropped. */
constexpr std::size_t PASSWORD_MAX = 80;

/*
 * Writes prompt to the controlling terminal and reads one line from it
 * with echo off.  Returns 0 with the line (without its end) in password,
 * or -1 when the process has no terminal (password unchanged).  An
 * interrupting signal ends the run; echo is on again in every case.
 */
int read_password_from_tty(const char *prompt, std::string &password);

} // namespace archiver

#endif
