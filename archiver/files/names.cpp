/*
 * names.cpp --
 *
 *	Stored names made from paths, 8.3 names, and the reader of name
 *	lines.
 */

#include "archiver/files/names.h"

#include "archiver/base/messages.h"
#include "archiver/base/run_state.h"
#include "archiver/base/signals.h"
#include "archiver/syscalls/file_calls.h"

#include <cerrno>
#include <cstring>
#include <cwctype>
#include <new>
#include <type_traits>

namespace archiver {

namespace {

/* The warning for a name line that is too long, and how much of the line
 * it shows. */
const char NAME_LINE_TOO_LONG[] = "name line longer than 9000 bytes skipped: ";
constexpr std::size_t NAME_LINE_SHOWN = 64;
const char NAME_LINE_ELLIPSIS[] = "...";

/* 8.3 names: a component holds a base of 8 characters, a dot and an
 * extension of 3.  The counter of characters in the current component
 * runs 0-8 through the base, is 9 after the dot and 12 once the
 * extension is full or closed. */
constexpr int DOS_BASE_MAX = 8;
constexpr int DOS_AFTER_DOT = 9;
constexpr int DOS_CLOSED = 12;
constexpr int DOS_EXTENSION_LAST = 11;

/* The 14 characters that MS-DOS names cannot hold. */
bool dos_forbidden(unsigned long c)
{
    return c == 0x20 || c == 0x22 || (c >= 0x2A && c <= 0x2C) || (c >= 0x3A && c <= 0x3F) ||
           c == 0x5B || c == 0x5D || c == 0x7C;
}

/*
 * One step of the 8.3 conversion for character c with the component
 * counter.  Returns true when c is kept (and then whether it is to be
 * upper-cased through *upper).
 */
bool dos_keep(unsigned long c, int &counter, bool *upper)
{
    *upper = false;
    if (dos_forbidden(c)) {
        return false;
    }
    if (c == '/') {
        counter = 0;
        return true;
    }
    if (c == '.') {
        if (counter == 0) {
            return false;
        }
        if (counter <= DOS_BASE_MAX) {
            counter = DOS_AFTER_DOT;
            return true;
        }
        counter = DOS_CLOSED;
        return false;
    }
    if (counter == DOS_BASE_MAX || counter > DOS_EXTENSION_LAST) {
        return false;
    }
    counter++;
    *upper = true;
    return true;
}

/* The 8.3 conversion of either kind of string, in place. */
template <typename String, typename Upper>
String &dos_convert(String &name, Upper upper_case)
{
    int counter = 0;
    std::size_t out = 0;
    for (std::size_t in = 0; in < name.size() && name[in] != 0; in++) {
        auto c = name[in];
        bool upper = false;
        unsigned long value = static_cast<unsigned long>(
            static_cast<std::make_unsigned_t<decltype(c)>>(c));
        if (dos_keep(value, counter, &upper)) {
            name[out++] = upper ? upper_case(c) : c;
        }
    }
    name.resize(out);
    return name;
}

} // namespace

/*
 *----------------------------------------------------------------------
 *
 * last_path_component --
 *
 *	Results:
 *		The character after the last separator in text, or text.
 *
 *----------------------------------------------------------------------
 */
const char *last_path_component(const char *text, int separator)
{
    const char *last = std::strrchr(text, separator);
    return last != nullptr ? last + 1 : text;
}

/*
 *----------------------------------------------------------------------
 *
 * make_dos_name, make_dos_name_wide --
 *
 *	Convert a name in place to 8.3 form: characters MS-DOS forbids and
 *	a component's leading dot are dropped, the base is cut to 8 and the
 *	extension to 3 characters (a second dot closes the extension), and
 *	letters are upper-cased ("a" to "z" only; the wide form by the
 *	locale's rule).
 *
 * Results:
 *	name.
 *
 *----------------------------------------------------------------------
 */
std::string &make_dos_name(std::string &name)
{
    return dos_convert(name, [](char c) {
        return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c;
    });
}

std::wstring &make_dos_name_wide(std::wstring &name)
{
    return dos_convert(name, [](wchar_t c) { return static_cast<wchar_t>(std::towupper(c)); });
}

/*
 *----------------------------------------------------------------------
 *
 * external_to_internal_name --
 *
 *	Makes the stored name of a path: "//host/share/" goes, then
 *	leading "/" and "./" as long as either is there; repeated slashes
 *	collapse to one; -j keeps only the last component; -k makes an 8.3
 *	name.  Nothing else changes (".." and a trailing "/" stay).  A path
 *	"//host" or "//host/share" with nothing after the share gives the
 *	empty name.
 *
 * Results:
 *	The stored name; none when memory runs out.
 *
 * Side effects:
 *	*dos_flag, when given, receives dosify.
 *
 *----------------------------------------------------------------------
 */
std::optional<std::string> external_to_internal_name(const char *path, int *dos_flag)
{
    const char *rest = path;
    if (rest[0] == '/' && rest[1] == '/' && rest[2] != '/' && rest[2] != '\0') {
        /* A network name: drop the host and the share. */
        rest += 2;
        for (int part = 0; part < 2; part++) {
            const char *slash = std::strchr(rest, '/');
            rest = slash != nullptr ? slash + 1 : rest + std::strlen(rest);
        }
    }
    /* Leading "/" and "./" go, in whatever order they come (".//x"). */
    for (;;) {
        if (*rest == '/') {
            rest++;
        } else if (rest[0] == '.' && rest[1] == '/') {
            rest += 2;
        } else {
            break;
        }
    }
    if (!settings.pathput) {
        rest = last_path_component(rest, '/');
    }
    try {
        /* Repeated slashes collapse to one, so that "d//f" and "d/f" are
         * one name. */
        std::string stored;
        stored.reserve(std::strlen(rest));
        for (const char *p = rest; *p != '\0'; p++) {
            if (*p != '/' || stored.empty() || stored.back() != '/') {
                stored += *p;
            }
        }
        if (settings.dosify) {
            make_dos_name(stored);
        }
        if (dos_flag != nullptr) {
            *dos_flag = settings.dosify;
        }
        return stored;
    } catch (const std::bad_alloc &) {
        return std::nullopt;
    }
}

/*
 *----------------------------------------------------------------------
 *
 * read_name_line --
 *
 *	Reads one name: line ends (LF or CR) are skipped, then the bytes up
 *	to the next line end or the end of the input are collected.
 *
 * Results:
 *	The line, blanks kept; none at the end of the input, and none after
 *	a read error (the stream's error flag then tells the two apart).
 *
 * Side effects:
 *	A line of more than NAME_LINE_MAX bytes is read to its end and
 *	dropped with a warning that shows its start; the next line is
 *	returned in its place.
 *
 *----------------------------------------------------------------------
 */
std::optional<std::string> read_name_line(FILE *stream)
{
    /* A read that a signal interrupted is taken up again once the run has
     * seen whether the signal was its own interrupt. */
    auto next_char = [stream]() {
        for (;;) {
            int c = file_calls::getc(stream, FileSide::INPUT);
            if (c != EOF || !std::ferror(stream) || errno != EINTR) {
                return c;
            }
            check_for_abort();
            std::clearerr(stream);
        }
    };
    for (;;) {
        int c;
        do {
            c = next_char();
        } while (c == '\n' || c == '\r');
        if (c == EOF) {
            return std::nullopt;
        }
        std::string line;
        bool too_long = false;
        while (c != EOF && c != '\n' && c != '\r') {
            if (line.size() == NAME_LINE_MAX) {
                too_long = true;
            } else {
                line += static_cast<char>(c);
            }
            c = next_char();
        }
        if (c == EOF && std::ferror(stream)) {
            return std::nullopt;
        }
        if (!too_long) {
            return line;
        }
        line.resize(NAME_LINE_SHOWN);
        line += NAME_LINE_ELLIPSIS;
        print_warning(NAME_LINE_TOO_LONG, line.c_str());
    }
}

} // namespace archiver
