/*
 * archive_test.cpp --
 *
 *	The external test of a written archive: the command is built, the
 *	tester is asked for its version when the default command is used, and
 *	the command runs through the shell.  Every path and password put into
 *	the command is quoted for the shell, so that whatever a name holds
 *	(quotes, blanks, "$(...)", backquotes) reaches the tester as one
 *	argument and runs nothing.  The password is never written anywhere.
 */

#include "archiver/driver/archive_test.h"

#include "archiver/base/messages.h"
#include "archiver/base/run_state.h"
#include "archiver/base/ziperrors.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstring>
#include <new>

namespace archiver {

namespace {

/* The tester the default command runs. */
constexpr const char TESTER[] = "drovel";

/* The longest tester name the version question takes. */
constexpr std::size_t TESTER_NAME_MAX = 4000;

/* Lines of the tester's output are read in pieces of this size. */
constexpr std::size_t LINE_BUFFER = 1000;

/* The oldest tester that can test a Zip64 archive. */
constexpr double ZIP64_TESTER_VERSION = 6.0;

/* The markers of a -TT template. */
constexpr const char PATH_MARKER[] = "{}";
constexpr const char PASSWORD_MARKER[] = "{p}";

/* text quoted for the shell: in single quotes, each single quote in it
 * written as '\''. */
std::string shell_quote(const std::string &text)
{
    std::string quoted;
    quoted.reserve(text.size() + 2);
    quoted += '\'';
    for (char c : text) {
        if (c == '\'') {
            quoted += "'\\''";
        } else {
            quoted += c;
        }
    }
    quoted += '\'';
    return quoted;
}

/*
 * Reads the version from a line that begins with the word Drovel,
 * optional blanks and a decimal number.  Returns true and sets *version
 * when the line has that form.  The number is read by hand, so that the
 * locale's decimal point plays no part.
 */
bool parse_version_line(const char *line, double *version)
{
    static const char word[] = "Drovel";
    if (std::strncmp(line, word, sizeof word - 1) != 0) {
        return false;
    }
    const char *p = line + sizeof word - 1;
    while (std::isspace(static_cast<unsigned char>(*p))) {
        p++;
    }
    if (!std::isdigit(static_cast<unsigned char>(*p)) &&
        !(*p == '.' && std::isdigit(static_cast<unsigned char>(p[1])))) {
        return false;
    }
    double value = 0;
    while (std::isdigit(static_cast<unsigned char>(*p))) {
        value = value * 10 + (*p++ - '0');
    }
    if (*p == '.') {
        double scale = 0.1;
        for (p++; std::isdigit(static_cast<unsigned char>(*p)); p++) {
            value += (*p - '0') * scale;
            scale /= 10;
        }
    }
    *version = value;
    return true;
}

/* Overwrites and empties a text that may hold the password. */
void wipe(std::string &text)
{
    std::fill(text.begin(), text.end(), '\0');
    text.clear();
    text.shrink_to_fit();
}

/* Writes a whole line of the test's result to stream, ending an open
 * line first. */
void write_result_line(FILE *stream, int &line_started, const char *format)
{
    if (line_started) {
        std::fputc('\n', stream);
        line_started = 0;
    }
    std::fprintf(stream, format, archive_io.zipfile.c_str());
    std::fflush(stream);
}

} // namespace

/*
 *----------------------------------------------------------------------
 *
 * build_test_command --
 *
 *	Builds the test command for path from the -TT template or the
 *	default form.
 *
 * Results:
 *	The command text.
 *
 * Side effects:
 *	None.  Allocation failures throw std::bad_alloc.
 *
 *----------------------------------------------------------------------
 */
std::string build_test_command(const std::optional<std::string> &command_template,
                               const std::string &path,
                               const std::optional<std::string> &password)
{
    const std::string quoted_path = shell_quote(path);
    if (!command_template) {
        std::string command = "drovel -t ";
        if (!settings.verbose) {
            command += "-qq ";
        }
        return command + quoted_path;
    }
    const std::string &t = *command_template;
    const std::size_t path_at = t.find(PATH_MARKER);
    const std::size_t password_at = password ? t.find(PASSWORD_MARKER) : std::string::npos;
    const std::size_t path_marker = sizeof PATH_MARKER - 1;
    const std::size_t password_marker = sizeof PASSWORD_MARKER - 1;

    /* The template is copied piece by piece, each marker replaced where
     * the template itself has it; what is put in is never looked at
     * again. */
    std::string command;
    std::size_t from = 0;
    auto copy_to = [&](std::size_t to) {
        command.append(t, from, to - from);
    };
    const bool password_first = password_at != std::string::npos && password_at < path_at;
    if (password_first) {
        copy_to(password_at);
        command += shell_quote(*password);
        from = password_at + password_marker;
    }
    if (path_at != std::string::npos) {
        copy_to(path_at);
        command += " " + quoted_path + " ";
        from = path_at + path_marker;
    }
    if (password_at != std::string::npos && !password_first) {
        copy_to(password_at);
        command += shell_quote(*password);
        from = password_at + password_marker;
    }
    copy_to(t.size());
    if (path_at == std::string::npos) {
        command += " " + quoted_path;
    }
    return command;
}

/*
 *----------------------------------------------------------------------
 *
 * probe_extractor_version --
 *
 *	Runs "name -v" and reads the tester's version from the first line
 *	of its output.
 *
 * Results:
 *	1 when the test may go on; 0 when the archive needs Zip64 and the
 *	tester is older than 6.0 (or did not tell its version).
 *
 * Side effects:
 *	Starts the tester; warnings; a tester that cannot be started is
 *	reported on standard error.
 *
 *----------------------------------------------------------------------
 */
int probe_extractor_version(const char *name)
{
    std::string command(name, std::min(std::strlen(name), TESTER_NAME_MAX));
    command += " -v";
    double version = 0;
    std::fflush(stdout);
    if (streams.mesg != nullptr) {
        std::fflush(streams.mesg);
    }
    FILE *pipe = popen(command.c_str(), "r");
    if (pipe == nullptr) {
        std::perror("drovel pipe error");
    } else {
        char line[LINE_BUFFER];
        if (std::fgets(line, sizeof line, pipe) == nullptr) {
            print_warning("failed to get information from Drovel", "");
        } else if (parse_version_line(line, &version)) {
            while (std::fgets(line, sizeof line, pipe) != nullptr) {
            }
        } else {
            print_warning("unexpected output of Drovel -v", "");
        }
        pclose(pipe);
    }
    if (version < ZIP64_TESTER_VERSION && archive_io.zip64_archive) {
        errbuf_printf("Found Drovel version %4.2f", version);
        print_warning(errbuf, "");
        print_warning("Need Drovel 6.00 or later to test this Zip64 archive", "");
        return 0;
    }
    return 1;
}

/*
 *----------------------------------------------------------------------
 *
 * run_archive_test --
 *
 *	Tests the archive file path with the tester.
 *
 * Results:
 *	None: returns only when the test passed.
 *
 * Side effects:
 *	Runs the tester through the shell; "test of ZIPFILE OK" when noisy
 *	and in the log.  The -TT template is released.  A failed test, or a
 *	tester too old for a Zip64 archive, ends the run (code 8).
 *
 *----------------------------------------------------------------------
 */
void run_archive_test(const std::string &path)
{
    std::string command;
    try {
        command = build_test_command(settings.test_command, path, settings.key);
    } catch (const std::bad_alloc &) {
        fatal_error(ziperr::MEM, "building command string for testing archive");
    }
    const bool default_command = !settings.test_command;
    settings.test_command.reset();
    if (default_command && !probe_extractor_version(TESTER)) {
        fatal_error(ziperr::TEST, archive_io.zipfile.c_str());
    }

    std::fflush(stdout);
    if (streams.mesg != nullptr) {
        std::fflush(streams.mesg);
    }
    int status = std::system(command.c_str());
    wipe(command);

    if (status != 0) {
        if (streams.mesg != nullptr) {
            write_result_line(streams.mesg, streams.mesg_line_started, "test of %s FAILED\n");
        }
        fatal_error(ziperr::TEST, "original files unmodified");
    }
    if (streams.noisy && streams.mesg != nullptr) {
        write_result_line(streams.mesg, streams.mesg_line_started, "test of %s OK\n");
    }
    if (streams.logfile) {
        write_result_line(streams.logfile.get(), streams.logfile_line_started,
                          "test of %s OK\n");
    }
}

} // namespace archiver
