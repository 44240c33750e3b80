/*
 * info_screens.cpp --
 *
 *	The information screens: tables of lines printed in order, each
 *	followed by a line end.  Lines that are formats say so; the others
 *	are printed as they stand.
 */

#include "archiver/command/info_screens.h"

#include <zlib.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace archiver {

namespace {

/* The date of this version, shown with it. */
const char RELEASE_DATE[] = "14 Dec 2026";

/* The encryption code's own version and date. */
constexpr int CRYPT_MAJOR = 1;
constexpr int CRYPT_MINOR = 0;
const char CRYPT_SUFFIX[] = "";
const char CRYPT_DATE[] = "14 Dec 2026";

/* The name the banner tells to run for the licence. */
const char COMMAND_NAME[] = "zip";

/* The banner: a format whose "%s" receives COMMAND_NAME. */
const char copyright[] = "Copyright (c) The Kestrove developers.  Run '%s -L' to see the license.";

/* Short help; line 0 is a format for the version and its date. */
const char *const short_help[] = {
    "Zip %s (%s). Usage:",
    "zip [-options] [-b path] [-t mmddyyyy] [-n suffixes] [zipfile list] [-xi list]",
    "  The default action is to add or replace zipfile entries from list, which",
    "  can include the special name - to compress standard input.",
    "  If zipfile and list are omitted, zip compresses stdin to stdout.",
    "  -f   freshen: only changed files  -u   update: only changed or new files",
    "  -d   delete entries in zipfile    -m   move into zipfile (delete OS files)",
    "  -r   recurse into directories     -j   junk (don't record) directory names",
    "  -0   store only                   -l   convert LF to CR LF (-ll CR LF to LF)",
    "  -1   compress faster              -9   compress better",
    "  -q   quiet operation              -v   verbose operation/print version info",
    "  -c   add one-line comments        -z   add zipfile comment",
    "  -@   read names from stdin        -o   make zipfile as old as latest entry",
    "  -x   exclude the following names  -i   include only the following names",
    "  -F   fix zipfile (-FF try harder) -D   do not add directory entries",
    "  -A   adjust self-extracting exe   -J   junk zipfile prefix (drovelstub)",
    "  -T   test zipfile integrity       -X   eXclude eXtra file attributes",
    "  -y   store symbolic links as the link instead of the referenced file",
    "  -e   encrypt                      -n   don't compress these suffixes",
    "  -h2  show more help",
    "  ",
};

/* The version block: formats that receive "Zip", the version and its
 * date. */
const char *const versinfolines[] = {
    "This is %s %s (%s), the ZIP archiver of Kestrove.",
    "It creates, updates, freshens, copies, repairs and splits ZIP archives.",
    "Inside the Kestrove runner it is the Tcl command kestrove::makeZIP, whose",
    "result is the text of the run's messages; kestrove-zip runs it on its own.",
    "",
    "Please report problems to the Kestrove developers, with the output of",
    "\"zip -v\" and the command that went wrong.",
};

/* Features of this build, each printed on a line of its own. */
const char *const compile_options[] = {
    "USE_EF_UT_TIME       (store Universal Time)",
    "SYMLINK_SUPPORT      (symbolic links supported)",
    "LARGE_FILE_SUPPORT   (can read and write large files on file system)",
    "ZIP64_SUPPORT        (use Zip64 to store large files in archives)",
    "UNICODE_SUPPORT      (store and read UTF-8 Unicode paths)",
    "STORE_UNIX_UIDs_GIDs (store UID/GID sizes/values using new extra field)",
    "UIDGID_NOT_16BIT     (old Unix 16-bit UID/GID extra field not used)",
};

/* The environment variables the version screen shows. */
const char *const environment_names[] = {"ZIP", "ZIPOPT"};

/* What the version screen says about the encryption. */
const char *const cryptnote[] = {
    "The encryption of this build is the traditional ZIP encryption.  It keeps",
    "casual readers out but does not stand up to a determined attack, so use",
    "it to keep an application's archive private rather than to guard secrets.",
    "Archives written with -e use the runner's built-in password, so that the",
    "runner reads them back without being given one; -P sets a password of",
    "your own.",
    "",
};

/* Prints each line of a table of plain lines. */
template <std::size_t N>
void print_lines(const char *const (&lines)[N])
{
    for (const char *line : lines) {
        std::fputs(line, stdout);
        std::putchar('\n');
    }
}

/* The name and version of the compiler that built the archiver. */
#if defined(__clang__)
const char COMPILER[] = "clang " __clang_version__;
#elif defined(__GNUC__)
const char COMPILER[] = "gcc " __VERSION__;
#else
const char COMPILER[] = "an unknown compiler";
#endif

} // namespace

/*
 *----------------------------------------------------------------------
 *
 * show_license_text --
 *
 *	Prints the project's licence, as in its LICENSE file.
 *
 *----------------------------------------------------------------------
 */
void show_license_text()
{
    for (std::size_t i = 0; i < license_line_count; i++) {
        std::fputs(license_lines[i], stdout);
        std::putchar('\n');
    }
}

/*
 *----------------------------------------------------------------------
 *
 * show_short_help --
 *
 *	Prints the banner and the short help.
 *
 *----------------------------------------------------------------------
 */
void show_short_help()
{
    std::printf(copyright, COMMAND_NAME);
    std::putchar('\n');
    std::printf(short_help[0], archiver_version, RELEASE_DATE);
    std::putchar('\n');
    for (std::size_t i = 1; i < sizeof short_help / sizeof short_help[0]; i++) {
        std::fputs(short_help[i], stdout);
        std::putchar('\n');
    }
}

/*
 *----------------------------------------------------------------------
 *
 * show_extended_help --
 *
 *	Prints the extended help.
 *
 *----------------------------------------------------------------------
 */
void show_extended_help()
{
    for (std::size_t i = 0; i < extended_help_line_count; i++) {
        std::fputs(extended_help[i], stdout);
        std::putchar('\n');
    }
}

/*
 *----------------------------------------------------------------------
 *
 * print_build_line --
 *
 *	Prints which compiler built the archiver, for which system and
 *	when, and an empty line.
 *
 *----------------------------------------------------------------------
 */
void print_build_line()
{
    std::printf("Compiled with %s for Unix (%s)%s.\n\n", COMPILER, build_system_name,
                " on " __DATE__);
}

/*
 *----------------------------------------------------------------------
 *
 * show_version_screen --
 *
 *	Prints the banner, the version block, the build line, the features
 *	of this build, the zlib version (built with and in use), the note
 *	on encryption and the values of the environment variables ZIP and
 *	ZIPOPT, which are shown only: the archiver takes no options from
 *	the environment.
 *
 *----------------------------------------------------------------------
 */
void show_version_screen()
{
    std::printf(copyright, COMMAND_NAME);
    std::putchar('\n');
    for (const char *line : versinfolines) {
        std::printf(line, "Zip", archiver_version, RELEASE_DATE);
        std::putchar('\n');
    }
    print_build_line();

    std::printf("Zip special compilation options:\n");
    for (const char *option : compile_options) {
        std::printf("        %s\n", option);
    }
    const char *running = zlibVersion();
    if (std::strcmp(ZLIB_VERSION, running) == 0) {
        std::printf("        USE_ZLIB             (zlib version %s)\n", ZLIB_VERSION);
    } else {
        std::printf("        USE_ZLIB             (compiled with version %s, using %s)\n",
                    ZLIB_VERSION, running);
    }
    std::printf("        [encryption, version %d.%d%s of %s]", CRYPT_MAJOR, CRYPT_MINOR,
                CRYPT_SUFFIX, CRYPT_DATE);
    std::printf(" (traditional ZIP encryption of Zip %d)\n\n", archiver_major_version);
    print_lines(cryptnote);

    std::printf("\nZip environment options:\n");
    for (const char *name : environment_names) {
        const char *value = std::getenv(name);
        std::printf("%16s:  %s\n", name, value != nullptr && *value != '\0' ? value : "[none]");
    }
}

} // namespace archiver
