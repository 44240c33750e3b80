/*
 * charsets.h --
 *
 *	The forms a name takes and the conversions between them:
 *
 *	local	  bytes in the multibyte character set of the current
 *		  character-type locale;
 *	wide	  the platform's wide characters (Unicode code points in a
 *		  UTF-8 locale), used only between conversions;
 *	UTF-8	  1 to 6 bytes per character, values up to 2^31 - 1;
 *	escaped	  ASCII in which any other character is "#U" and 4, or "#L"
 *		  and 6, lower-case hexadecimal digits;
 *	display	  local, with each byte 0x01-0x1F shown as '^' and the byte
 *		  plus 0x40.
 *
 *	A NULL input is "none" and gives none; a text that is not valid in
 *	its character set gives none too.  Nothing is printed here.  When
 *	memory runs out a conversion ends the run with code 4 (MEM) and its
 *	own name as the text.
 */

#ifndef KESTROVE_ARCHIVER_FILES_CHARSETS_H
#define KESTROVE_ARCHIVER_FILES_CHARSETS_H

#include <optional>
#include <string>

namespace archiver {

std::optional<std::string> local_to_display_string(const char *text);
std::optional<std::wstring> local_to_wide_string(const char *text);
std::string wide_char_to_escape_string(wchar_t value);
std::optional<std::string> wide_to_escape_string(const wchar_t *text);
std::optional<std::string> wide_to_local_string(const wchar_t *text);
std::optional<std::wstring> utf8_to_wide_string(const char *text);
std::optional<std::string> wide_to_utf8_string(const wchar_t *text);

/* The composed conversions, through the wide form. */
std::optional<std::string> local_to_escape_string(const char *text);
std::optional<std::string> local_to_utf8_string(const char *text);
std::optional<std::string> utf8_to_escape_string(const char *text);
std::optional<std::string> utf8_to_local_string(const char *text);

} // namespace archiver

#endif
