/*
 * names.h --
 *
 *	Stored names: the rules that turn a file-system path into the name an
 *	entry carries in the archive (roots, "./", network host prefixes,
 *	junked directories, 8.3 names), and the reader of one name per line
 *	used for names from standard input and for pattern files.
 */

#ifndef KESTROVE_ARCHIVER_FILES_NAMES_H
#define KESTROVE_ARCHIVER_FILES_NAMES_H

#include <cstddef>
#include <cstdio>
#include <optional>
#include <string>

namespace archiver {

/* The longest name line read_name_line returns, in bytes. */
constexpr std::size_t NAME_LINE_MAX = 9000;

/*
 * The stored name of path under the run's pathput (-j) and dosify (-k):
 * a "//host/share/" prefix, leading "/" and leading "./" removed (until
 * neither is left), repeated slashes collapsed, only the last component
 * kept under -j, made 8.3 under -k.  When dos_flag
 * is not NULL it receives dosify.  Returns the name, or none when memory
 * runs out.
 */
std::optional<std::string> external_to_internal_name(const char *path, int *dos_flag);

/* Converts name in place to 8.3 form (upper case, base of 8 and
 * extension of 3 characters per component, no characters that MS-DOS
 * forbids); returns name. */
std::string &make_dos_name(std::string &name);

/* The same on wide characters, upper-cased by the locale's rule. */
std::wstring &make_dos_name_wide(std::wstring &name);

/* The part of text after the last separator, or text itself when it
 * holds none. */
const char *last_path_component(const char *text, int separator);

/*
 * Reads the next non-empty line (LF, CR LF or CR ends it) from stream.
 * A line longer than NAME_LINE_MAX bytes is skipped with a warning that
 * shows its start, and reading goes on with the next line.  Returns the
 * line, or none at the end of the input or on a read error (ferror tells
 * which).  A read interrupted by a signal is resumed; an interrupt of the
 * run ends it there (code 9).
 */
std::optional<std::string> read_name_line(FILE *stream);

} // namespace archiver

#endif
