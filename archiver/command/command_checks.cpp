/*
 * command_checks.cpp --
 *
 *	What the run does with its words after the option loop, in this
 *	order: the -sd trace, the -sc listing, the -so listing, the log file
 *	and its header, then the checks of the password, the -pp prefix, the
 *	split archive's name, the dot size of -v, the pattern array, the copy
 *	mode of --out and the difference of --out from the input.  Also the
 *	run's words as they may be shown, with passwords masked.
 */

#include "archiver/command/option_loop.h"

#include "archiver/base/messages.h"
#include "archiver/base/run_state.h"
#include "archiver/base/ziperrors.h"
#include "archiver/command/options.h"
#include "archiver/base/entries.h"
#include "archiver/io/replace.h"
#include "archiver/io/start_checks.h"

#include <cctype>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <optional>

namespace archiver {

namespace {

/* Texts of the checks' errors. */
const char SHOW_COMMAND_LINE[] = "show command line";
const char LOG_AND_ZIP_ON_STDOUT[] = "cannot send both zip and log output to stdout";
const char LOG_APPEND_ON_STDOUT[] = "cannot use -la when logging to stdout";
const char LOG_VERBOSE_ON_STDOUT[] = "cannot use -v when logging to stdout";
const char LOG_NOT_OPENED[] = "could not open logfile '%s'";
const char EMPTY_PASSWORD[] = "zero length password not allowed";
const char PREFIX_NON_PRINT[] = "option -pp (--prefix_path), non-print char in prefix";
const char PREFIX_NOT_ALLOWED[] =
    "option -pp (--prefix_path), only alphanum and \"!@#$%^&()-_=+/[]{}|\" allowed";
const char SPLIT_NAME[] = "archive name must end in .zip for splits";
const char OUT_SAME_AS_IN[] = "--out path must be different than in path: %s";

/* Characters besides letters and digits that a -pp prefix may hold. */
const char PREFIX_PUNCTUATION[] = "!@#$%^&()-_=+/[]{}|";

/* The log file's suffix when its name has none; its name for standard
 * output. */
const char LOG_SUFFIX[] = ".log";
const char STANDARD_OUTPUT_NAME[] = "-";

/* The suffix that a split archive's name ends in. */
const char SPLIT_SUFFIX[] = ".zip";

[[noreturn]] void parameter_error(const char *text)
{
    fatal_error(ziperr::PARMS, text);
}

/* -sc: the words as the parser left them, then the run ends (code 9). */
[[noreturn]] void show_command_line()
{
    std::fputs("command line:\n", streams.mesg);
    for (const std::string &word : shown_arguments()) {
        std::fprintf(streams.mesg, "'%s'  ", word.c_str());
    }
    std::fputs("\n", streams.mesg);
    std::fflush(streams.mesg);
    fatal_error(ziperr::ABORT, SHOW_COMMAND_LINE);
}

/* Whether the last component of path holds a ".". */
bool has_suffix(const std::string &path)
{
    std::size_t slash = path.rfind('/');
    return path.find('.', slash == std::string::npos ? 0 : slash + 1) != std::string::npos;
}

bool holds_space(const std::string &word)
{
    for (unsigned char c : word) {
        if (std::isspace(c)) {
            return true;
        }
    }
    return false;
}

/* The log header: a rule, the time, and the words from the first after
 * the command name (quoted when they hold a space). */
void write_log_header(FILE *log)
{
    progress.clocktime = std::time(nullptr);
    const struct tm *local = std::localtime(&progress.clocktime);
    const char *when = local != nullptr ? std::asctime(local) : nullptr;
    std::fputs("---------\n", log);
    std::fprintf(log, "Zip log opened %s", when != nullptr ? when : "\n");
    std::fputs("command line arguments:\n ", log);
    std::vector<std::string> words = shown_arguments();
    for (std::size_t i = 1; i < words.size(); i++) {
        std::fprintf(log, holds_space(words[i]) ? "\"%s\" " : "%s ", words[i].c_str());
    }
    std::fputs("\n\n", log);
    std::fflush(log);
}

/* -lf: opens the log (or takes standard output for "-"). */
void open_log_file()
{
    std::string &path = streams.logfile_path;
    if (path == STANDARD_OUTPUT_NAME) {
        if (archive_io.zipfile.empty() || archive_io.zipfile == STANDARD_OUTPUT_NAME) {
            parameter_error(LOG_AND_ZIP_ON_STDOUT);
        }
        if (streams.logfile_append) {
            parameter_error(LOG_APPEND_ON_STDOUT);
        }
        if (settings.verbose > 0) {
            parameter_error(LOG_VERBOSE_ON_STDOUT);
        }
        streams.noisy = 0;
        streams.logfile.reset(stdout);
        return;
    }
    if (!has_suffix(path)) {
        with_memory_text("logpath", [&] { path += LOG_SUFFIX; });
    }
    FILE *log = std::fopen(path.c_str(), streams.logfile_append ? "a" : "w");
    if (log == nullptr) {
        parameter_error(errbuf_printf(LOG_NOT_OPENED, path.c_str()));
    }
    streams.logfile.reset(log);
    write_log_header(log);
}

/* -pp: printable letters, digits and a few punctuation characters. */
void check_path_prefix(const std::string &prefix)
{
    for (unsigned char c : prefix) {
        if (!std::isprint(c)) {
            parameter_error(PREFIX_NON_PRINT);
        }
        if (!std::isalnum(c) && std::strchr(PREFIX_PUNCTUATION, c) == nullptr) {
            parameter_error(PREFIX_NOT_ALLOWED);
        }
    }
}

/* A split archive's name ends in ".zip", in either case. */
bool has_split_suffix(const std::string &path)
{
    const std::size_t length = std::strlen(SPLIT_SUFFIX);
    if (path.size() < length) {
        return false;
    }
    for (std::size_t i = 0; i < length; i++) {
        unsigned char c = static_cast<unsigned char>(path[path.size() - length + i]);
        if (std::tolower(c) != SPLIT_SUFFIX[i]) {
            return false;
        }
    }
    return true;
}

/* The word of a value kind in the -so listing. */
const char *value_kind_word(int kind)
{
    switch (kind) {
    case VALUE_NONE:
        return "";
    case VALUE_REQUIRED:
        return "req";
    case VALUE_OPTIONAL:
        return "opt";
    case VALUE_LIST:
        return "list";
    case VALUE_CHAR:
        return "char";
    case VALUE_NUMBER:
        return "num";
    default:
        return "unk";
    }
}

} // namespace

/*
 *----------------------------------------------------------------------
 *
 * check_command_line --
 *
 *	The steps after the option loop.
 *
 * Results:
 *	RUN_GOES_ON, or RUN_COMPLETE when the -so listing was all the run
 *	had to do.
 *
 * Side effects:
 *	-sd and -sc write to the message stream (-sc then ends the run with
 *	code 9); -so writes to standard output; -lf opens the log and writes
 *	its header.  Sets the default dot size under -v, builds the pattern
 *	array, turns --out with an archive name and no file names into copy
 *	mode.  A failed check ends the run with code 16 (PARMS).
 *
 *----------------------------------------------------------------------
 */
int check_command_line(bool logfile_given)
{
    if (loop.show_debug) {
        std::fputs("sd: Command line read\n", streams.mesg);
        std::fflush(streams.mesg);
    }
    if (loop.show_command) {
        show_command_line();
    }
    if (loop.show_options) {
        show_option_listing();
        return RUN_COMPLETE;
    }
    if (logfile_given) {
        open_log_file();
    } else {
        streams.logall = 0;
    }
    if (settings.key && settings.key->empty()) {
        parameter_error(EMPTY_PASSWORD);
    }
    if (settings.path_prefix) {
        check_path_prefix(*settings.path_prefix);
    }
    if (split_out.split_method != 0 && !archive_io.out_path.empty() &&
        !has_split_suffix(archive_io.out_path)) {
        parameter_error(SPLIT_NAME);
    }
    if (settings.verbose > 0 && progress.dot_size == 0 && progress.dot_count == 0) {
        progress.dot_size = DEFAULT_DOT_SIZE;
    }
    if (pattern_count() != 0 && lists.patterns.empty()) {
        build_pattern_array();
    }
    if (loop.out_given && loop.word_state == word_state::NAMED_ARCHIVE) {
        settings.copy_only = 1;
        settings.archive_action = action::COPY;
    }
    /* Another name of the input (./a.zip, a link) is the input too. */
    if (loop.out_given && !archive_io.in_path.empty() &&
        (compare_names_bytewise(archive_io.in_path.c_str(), archive_io.out_path.c_str()) == 0 ||
         names_same_file(archive_io.in_path.c_str(), archive_io.out_path.c_str()))) {
        parameter_error(errbuf_printf(OUT_SAME_AS_IN, archive_io.out_path.c_str()));
    }
    return RUN_GOES_ON;
}

/*
 *----------------------------------------------------------------------
 *
 * shown_arguments --
 *
 *	The run's words, with every value of -P replaced by PASSWORD_MASK
 *	(the part of the word that held it, or the whole word after -P).
 *	The options are found by reading a copy of the words again: after
 *	the option loop they stand in front of every other word, so the
 *	second reading moves nothing and finds each value where it lies.
 *
 * Results:
 *	A copy of archive_io.args fit to be shown.
 *
 *----------------------------------------------------------------------
 */
std::vector<std::string> shown_arguments()
{
    std::vector<std::string> shown = archive_io.args;
    std::vector<std::string> scratch = archive_io.args;
    int word_count = 0, word_index = 0, char_index = 0, first_skipped = 0, option_row = 0;
    int negated = 0;
    std::optional<std::string> value;
    for (;;) {
        unsigned long id = parse_next_option(scratch, word_count, word_index, char_index,
                                             value, negated, first_skipped, option_row);
        if (id == 0 || id == NON_OPTION) {
            break;
        }
        if (id != opt::PASSWORD || !value) {
            continue;
        }
        std::size_t at = static_cast<std::size_t>(word_index);
        if (char_index == parse_state::VALUE_FROM_NEXT && at + 1 < shown.size()) {
            shown[at + 1] = PASSWORD_MASK;
        } else if (at < shown.size() && shown[at].size() >= value->size()) {
            std::string &word = shown[at];
            word.replace(word.size() - value->size(), value->size(), PASSWORD_MASK);
        }
    }
    return shown;
}

/*
 *----------------------------------------------------------------------
 *
 * show_option_listing --
 *
 *	-so: every row of the option table with its names, value kind,
 *	negation and description, on standard output.
 *
 *----------------------------------------------------------------------
 */
void show_option_listing()
{
    const char *row_format = " %-2s  %-18s %-4s %-3s %-30s\n";
    std::printf("available options:\n");
    std::printf(row_format, "sh", "long", "val", "neg", "description");
    std::printf(row_format, "--", "----", "---", "---", "-----------");
    for (int i = 0; options[i].option_id != 0; i++) {
        const option_row_record &row = options[i];
        std::printf(" %-2s  %-18s ", row.short_name, row.long_name);
        std::printf("%-4s ", value_kind_word(row.value_kind));
        std::printf("%-3s ", row.negatable == 1 ? "neg" : row.negatable == 0 ? "" : "unk");
        if (row.description != nullptr) {
            std::printf("%-30s\n", row.description);
        } else {
            std::printf("\n");
        }
    }
}

} // namespace archiver
