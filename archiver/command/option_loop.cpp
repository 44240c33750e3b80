/*
 * option_loop.cpp --
 *
 *	The option loop: every option and non-option word that the parser
 *	returns is acted on at once, in the order returned.  The parser
 *	returns all options first, so by the time the archive name is met
 *	every option has set its run setting; among the options, a later one
 *	acts on what the earlier ones left (-q after -v takes one -v back).
 */

#include "archiver/command/option_loop.h"

#include "archiver/command/info_screens.h"
#include "archiver/base/messages.h"
#include "archiver/base/run_state.h"
#include "archiver/io/archive_reads.h"
#include "archiver/io/stdout_archive.h"
#include "archiver/base/ziperrors.h"
#include "archiver/files/names.h"
#include "archiver/format/record_readers.h"
#include "archiver/command/options.h"
#include "archiver/base/zip_records.h"
#include "archiver/os/dos_time.h"
#include "archiver/crypt/archive_password.h"

#include <cstdio>
#include <optional>
#include <string>

namespace archiver {

namespace {

/* Room for a password and its NUL. */
constexpr std::size_t PASSWORD_BUFFER = 81;

/* The last year an MS-DOS date holds (1980 + 127). */
constexpr int DOS_YEAR_MAX = 2107;

/* The smallest progress dot size and split size. */
constexpr int64_t MIN_DOT_SIZE = 32768;
constexpr int64_t MIN_SPLIT_SIZE = 65536;

/* Texts of the option loop's errors. */
const char ONE_ACTION[] = "specify just one action";
const char BOTH_RECURSIONS[] = "do not specify both -r and -R";
const char NO_SUCH_OPTION[] = "no such option ID: %ld";
const char MM_NOT_SUPPORTED[] = "-mm not supported, Must_Match is -MM";
const char ENCRYPTION_METHOD_MISSING[] = "Option -Y (--encryption-method):  not yet implemented";
const char P_DEPRECATED[] = "-p (include path) is deprecated.  Use -j- instead";
const char DOT_SIZE_BAD[] = "option -ds (--dot-size) has bad size:  '%s'";
const char DOT_SIZE_SMALL[] = "dot size must be at least 32 KB:  '%s'";
const char SPLIT_SIZE_BAD[] = "bad split size:  '%s'";
const char SPLIT_SIZE_SMALL[] = "minimum split size is 64 KB:  '%s'";
const char FROM_DATE_BAD[] = "invalid date entered for -t option - use mmddyyyy or yyyy-mm-dd";
const char BEFORE_DATE_BAD[] = "invalid date entered for -tt option - use mmddyyyy or yyyy-mm-dd";
const char UNICODE_WARNING[] = "-UN must be Quit, Warn, Ignore, No, Escape, or UTF8: ";
const char UNICODE_BAD[] = "-UN (unicode) bad value";
const char BZIP2_MISSING[] = "Compression method bzip2 not enabled";
const char METHODS_WARNING[] = "valid compression methods are:  store, deflate)";
const char METHOD_UNKNOWN_WARNING[] = "unknown compression method found:  ";
const char METHOD_UNKNOWN[] = "Option -Z (--compression-method):  unknown method";
const char DASHDASH_FIRST[] = "can't use -- before archive name";
const char STDIN_TWICE[] = "can't read input (-) and filenames (-@) both from stdin";
const char PROCESSING_ARGUMENTS[] = "was processing arguments";
const char GETTING_PASSWORD[] = "was getting encryption password";
const char NAMES_UNREADABLE[] = "-@ names from stdin";

// Every command-line error in this file ends here with the PARMS code. Because the function never
// returns, the cases that call it need no break or return after it.
[[noreturn]] void parameter_error(const char *text)
{
    fatal_error(ziperr::PARMS, text);
}

/* -d, -u, -f and -U: one action per run. */
void set_action(int action)
{
    // The check relies on archive_action still being action::ADD when no action option came
    // before. So a second action, even the same one repeated, is refused.
    if (settings.archive_action != action::ADD) {
        parameter_error(ONE_ACTION);
    }
    settings.archive_action = action;
}

/* -dd and -dg: the progress dots on, at the default size unless a size
 * was set before. */
void turn_dots_on()
{
    // Only while the dots are off (dot_count 0) is the size reset. So -ds 1m followed by -dd keeps
    // 1 MiB, while -dd alone uses DEFAULT_DOT_SIZE, 10 MiB.
    if (progress.dot_count == 0) {
        progress.dot_size = DEFAULT_DOT_SIZE;
    }
    progress.dot_count = -1;
}

/* -ds: the bytes per progress dot. */
void set_dot_size(const std::string &value)
{
    // A missing value arrives here as the empty string. It restores the default size instead of
    // being an error.
    if (value.empty()) {
        progress.dot_size = DEFAULT_DOT_SIZE;
        return;
    }
    int64_t size = ReadNumString(value.c_str());
    if (size == -1) {
        parameter_error(errbuf_printf(DOT_SIZE_BAD, value.c_str()));
    }
    // A plain number up to 1023 counts mebibytes: "5" gives 5 * 1048576 = 5242880 bytes. "64k"
    // reads as 65536 and is kept as it is, while "2048" stays 2048 bytes and then fails the 32 KB
    // minimum.
    if (size <= PLAIN_NUMBER_MAX) {
        size *= MEBIBYTE;
    }
    // The minimum is checked after the scaling, so it always compares bytes.
    if (size < MIN_DOT_SIZE) {
        parameter_error(errbuf_printf(DOT_SIZE_SMALL, value.c_str()));
    }
    progress.dot_size = size;
}

/* -s: the split size; "-" and 0 turn splitting off. */
void set_split_size(const std::string &value)
{
    // "-" turns splitting off through split_method -1 and leaves any earlier split_size as it was.
    if (value == "-") {
        split_out.split_method = -1;
        return;
    }
    int64_t size = ReadNumString(value.c_str());
    split_out.split_size = static_cast<uint64_t>(size);
    if (size == -1) {
        parameter_error(errbuf_printf(SPLIT_SIZE_BAD, value.c_str()));
    }
    // A size of 0 also turns splitting off, the same as "-".
    if (size == 0) {
        split_out.split_method = -1;
        return;
    }
    // Only a method of 0 becomes 1. Method 2, set by the split pause option, is kept, so that
    // option and -s give pausing splits in either order.
    if (split_out.split_method == 0) {
        split_out.split_method = 1;
    }
    // This is the same mebibyte rule as for the dot size. "10" gives 10485760 bytes, "100k" gives
    // 102400 and is kept, and "50k" gives 51200, which falls under the 64 KB minimum.
    if (size <= PLAIN_NUMBER_MAX) {
        split_out.split_size = static_cast<uint64_t>(size * MEBIBYTE);
    }
    if (split_out.split_size < static_cast<uint64_t>(MIN_SPLIT_SIZE)) {
        parameter_error(errbuf_printf(SPLIT_SIZE_SMALL, value.c_str()));
    }
}

/* -t and -tt: a date as yyyy-mm-dd or mmddyyyy, to the MS-DOS date-time
 * of its midnight. */
uint32_t read_date(const std::string &value, const char *error_text)
{
    int year = 0, month = 0, day = 0;
    // The dashed form is tried first. An eight-digit word fails it at the missing "-" after the
    // four digits that %4d takes, and is then read again as two, two and four digits.
    if (std::sscanf(value.c_str(), "%4d-%2d-%2d", &year, &month, &day) != 3 &&
        std::sscanf(value.c_str(), "%2d%2d%4d", &month, &day, &year) != 3) {
        parameter_error(error_text);
    }
    // The only checks are month 1 to 12, day 1 to 31, and a year up to 2107, the last year an
    // MS-DOS date holds.
    if (month < 1 || month > 12 || day < 1 || day > 31 || year > DOS_YEAR_MAX) {
        parameter_error(error_text);
    }
    // Hour, minute and second are 0, so the value is the start of that day.
    return pack_dos_datetime(year, month, day, 0, 0, 0);
}

/* -UN: what a Unicode path field that disagrees with the stored name
 * does, or how names are stored. */
void set_unicode_rule(const std::string &value)
{
    const char *text = value.c_str();
    // Each keyword accepts any non-empty prefix in either case (min_chars 1), tried in this order.
    // So "n" means no, "e" means escape and "u" means UTF8, while an empty value matches nothing
    // and is refused.
    if (match_abbreviation("quit", text, 0, 1)) {
        settings.unicode_mismatch = 0;
    } else if (match_abbreviation("warn", text, 0, 1)) {
        settings.unicode_mismatch = 1;
    } else if (match_abbreviation("ignore", text, 0, 1)) {
        settings.unicode_mismatch = 2;
    } else if (match_abbreviation("no", text, 0, 1)) {
        settings.unicode_mismatch = 3;
    } else if (match_abbreviation("escape", text, 0, 1)) {
        // Escape and UTF8 set their own flags and leave unicode_mismatch as an earlier -UN set it.
        settings.unicode_escape_all = 1;
    } else if (match_abbreviation("UTF8", text, 0, 1)) {
        settings.utf8_force = 1;
    } else {
        print_warning(UNICODE_WARNING, text);
        parameter_error(UNICODE_BAD);
    }
}

/* -Z: the compression method. */
void set_compression_method(const std::string &value)
{
    const char *text = value.c_str();
    // One letter is enough. Any prefix of "bzip2" ends the run with the COMPERR code instead of
    // PARMS.
    if (match_abbreviation("deflate", text, 0, 1)) {
        settings.method = zip::METHOD_DEFLATED;
    } else if (match_abbreviation("store", text, 0, 1)) {
        settings.method = zip::METHOD_STORED;
    } else if (match_abbreviation("bzip2", text, 0, 1)) {
        fatal_error(ziperr::COMPERR, BZIP2_MISSING);
    } else {
        print_warning(METHODS_WARNING, "");
        print_warning(METHOD_UNKNOWN_WARNING, text);
        parameter_error(METHOD_UNKNOWN);
    }
}

/* -e: the built-in archive password, unless a password is set. */
void use_built_in_password()
{
    // A password set by an earlier -P wins here. A -P after -e replaces the built-in one, since -P
    // assigns the key whatever it held.
    if (settings.key) {
        return;
    }
    with_memory_text(GETTING_PASSWORD, [] {
        // The zeroed 81-byte buffer is handed to BuildArchivePassword, and the C string it returns
        // is copied into the key.
        char buffer[PASSWORD_BUFFER] = {};
        settings.key = std::string(BuildArchivePassword(buffer));
    });
}

/* Shows an information screen, which is all the run does. */
int end_with_screen(void (*show)())
{
    // RUN_COMPLETE makes read_command_line return at once. Words after this option are then
    // neither parsed nor checked.
    show();
    return RUN_COMPLETE;
}

/*
 * Acts on one option.  Returns RUN_GOES_ON, or the status of a run the
 * option ended.
 */
int apply_option(unsigned long id, const std::optional<std::string> &given, int negated,
                 bool &logfile_given)
{
    // A missing value becomes the empty string, so the handlers below cannot tell an absent value
    // from an empty one.
    const std::string value = given.value_or(std::string());
    const int on = negated ? 0 : 1;
    switch (id) {
    case opt::STORE:
        settings.method = zip::METHOD_STORED;
        settings.level = 0;
        break;
    // The digit's code minus '0' gives the level, so option '7' sets level 7.
    case '1': case '2': case '3': case '4': case '5': case '6': case '7': case '8':
    case '9':
        settings.level = static_cast<int>(id - '0');
        break;
    case opt::ADJUST_SFX:
        settings.adjust = 1;
        break;
    case opt::TEMP_PATH:
        settings.temp_dir_given = 1;
        settings.tempath = value;
        break;
    case opt::ENTRY_COMMENTS:
        settings.ask_entry_comments = 1;
        break;
    case opt::DELETE:
        set_action(action::DELETE);
        break;
    case opt::DISPLAY_BYTES:
        progress.display_bytes = on;
        break;
    case opt::DISPLAY_COUNTS:
        progress.display_counts = on;
        break;
    case opt::DISPLAY_EST_TO_GO:
        progress.display_est_to_go = on;
        break;
    case opt::DISPLAY_RATE:
        progress.display_zip_rate = on;
        break;
    case opt::DISPLAY_USIZE:
        progress.display_usize = on;
        break;
    case opt::DISPLAY_VOLUME:
        progress.display_volume = on;
        break;
    case opt::DISPLAY_DOTS:
        // Plain and global dots share the dot settings, and -dd always clears the global flag. So
        // -dg -dd gives plain dots, and -dd -dg gives global ones.
        progress.display_globaldots = 0;
        if (negated) {
            progress.dot_count = 0;
        } else {
            turn_dots_on();
        }
        break;
    case opt::DISPLAY_GLOBALDOTS:
        if (negated) {
            progress.display_globaldots = 0;
        } else {
            progress.display_globaldots = 1;
            turn_dots_on();
        }
        break;
    case opt::DOT_SIZE:
        set_dot_size(value);
        // Giving a size also turns the dots on, so no -dd needs to follow -ds.
        progress.dot_count = -1;
        break;
    case opt::DISPLAY_TIME:
        progress.display_time = 1;
        break;
    case opt::NO_DIR_ENTRIES:
        settings.dirnames = 0;
        break;
    case opt::DIFFERENCE_ARCHIVE:
        settings.diff_mode = 1;
        settings.allow_empty_archive = 1;
        break;
    case opt::ENCRYPT:
        use_built_in_password();
        break;
    case opt::FIX:
        settings.fix = FIX_NORMAL;
        break;
    case opt::FIXFIX:
        settings.fix = FIX_SALVAGE;
        break;
    case opt::FIFO:
        settings.allow_fifo = on;
        break;
    case opt::FILESYNC:
        settings.filesync = 1;
        break;
    case opt::FRESHEN:
        set_action(action::FRESHEN);
        break;
    case opt::FORCE_DESCRIPTORS:
        settings.use_descriptors = 1;
        break;
    case opt::FORCE_ZIP64:
        settings.force_zip64 = on;
        break;
    case opt::GROW:
        loop.grow_in_place = 1;
        break;
    case opt::HELP:
        return end_with_screen(show_short_help);
    case opt::MORE_HELP:
        return end_with_screen(show_extended_help);
    case opt::INCLUDE:
        settings.allow_empty_archive = 1;
        add_filter('i', value.c_str());
        break;
    case opt::JUNK_PATHS:
        // Negation inverts the flag: -j stores no paths (pathput 0), and -j- stores them (1).
        settings.pathput = negated ? 1 : 0;
        break;
    case opt::JUNK_SFX:
        settings.strip_leading_data = 1;
        break;
    case opt::DOS_NAMES:
        settings.dosify = 1;
        break;
    case opt::TO_CRLF:
        settings.translate_eol = 1;
        break;
    case opt::FROM_CRLF:
        settings.translate_eol = 2;
        break;
    case opt::LOGFILE_PATH:
        streams.logfile_path = value;
        logfile_given = true;
        break;
    case opt::LOG_APPEND:
        streams.logfile_append = on;
        break;
    case opt::LOG_INFO:
        streams.logall = on;
        break;
    case opt::LICENSE:
        return end_with_screen(show_license_text);
    case opt::MOVE:
        settings.dispose = 1;
        break;
    case opt::MM_NOT_USED:
        // This case never falls through into MUST_MATCH, because parameter_error does not return.
        parameter_error(MM_NOT_SUPPORTED);
    case opt::MUST_MATCH:
        loop.must_match = 1;
        break;
    case opt::SUFFIXES:
        settings.special = value;
        break;
    case opt::NO_WILD:
        settings.no_wild = 1;
        break;
    case opt::LATEST_TIME:
        settings.archive_time_latest = 1;
        break;
    case opt::OUTPUT_FILE:
        // The -O path gets the archive suffix the same way the archive name does. Once out_path is
        // non-empty, the archive name no longer supplies it.
        archive_io.out_path = with_memory_text(PROCESSING_ARGUMENTS, [&] {
            return add_zip_suffix(value);
        });
        loop.out_given = 1;
        break;
    case opt::PATHS:
        print_warning(P_DEPRECATED, "");
        break;
    case opt::PREFIX_PATH:
        settings.path_prefix = value;
        break;
    case opt::PASSWORD:
        settings.key = value;
        break;
    case opt::QUIET:
        streams.noisy = 0;
        // Each -q silences messages and takes back one -v, stopping at 0. From 0, -v -v -q leaves
        // verbose 1 with noisy 0, while -q -v gives verbose 1 with noisy 1.
        if (settings.verbose > 0) {
            settings.verbose--;
        }
        break;
    case opt::RECURSE_PATHS:
        // -r and -R exclude each other in either order, but repeating the same one is allowed.
        if (settings.recurse == 2) {
            parameter_error(BOTH_RECURSIONS);
        }
        settings.recurse = 1;
        break;
    case opt::RECURSE_PATTERNS:
        if (settings.recurse == 1) {
            parameter_error(BOTH_RECURSIONS);
        }
        settings.recurse = 2;
        break;
    case opt::REGEX:
        settings.allow_regex = 1;
        break;
    case opt::SPLIT_SIZE:
        set_split_size(value);
        break;
    case opt::SPLIT_PAUSE:
        // Pausing between splits also forces data descriptors.
        settings.use_descriptors = 1;
        split_out.split_method = 2;
        break;
    case opt::SPLIT_VERBOSE:
        split_out.noisy_splits = 1;
        break;
    case opt::SPLIT_BELL:
        split_out.split_bell = 1;
        break;
    case opt::SHOW_COMMAND:
        loop.show_command = 1;
        break;
    case opt::SHOW_DEBUG:
        loop.show_debug = 1;
        break;
    case opt::SHOW_FILES:
        // Each show option gives a pair of values, and the negated form takes the even one: 2, 4
        // or 6.
        settings.show_files = negated ? 2 : 1;
        break;
    case opt::SHOW_OPTIONS:
        loop.show_options = 1;
        break;
    case opt::SHOW_UNICODE:
        settings.show_files = negated ? 4 : 3;
        break;
    case opt::SHOW_JUST_UNICODE:
        settings.show_files = negated ? 6 : 5;
        break;
    case opt::FROM_DATE:
        settings.before = read_date(value, FROM_DATE_BAD);
        break;
    case opt::BEFORE_DATE:
        settings.after = read_date(value, BEFORE_DATE_BAD);
        break;
    case opt::TEST_ARCHIVE:
        settings.test_archive = 1;
        break;
    case opt::DROVEL_COMMAND:
        settings.test_command = value;
        break;
    case opt::UPDATE:
        set_action(action::UPDATE);
        break;
    case opt::COPY_ENTRIES:
        set_action(action::COPY);
        break;
    case opt::UNICODE:
        set_unicode_rule(value);
        break;
    case opt::VERBOSE:
    // VERBOSE and VERSION share a case. Since word_count is the size of args, the size check on
    // args[1] keeps a group such as "-vq" standing alone as verbosity.
    case opt::VERSION:
        /* "-v" as the only word asks for the version screen. */
        if (id == opt::VERSION ||
            (loop.word_count == 2 && archive_io.args.size() > 1 && archive_io.args[1].size() == 2)) {
            return end_with_screen(show_version_screen);
        }
        // Each -v raises verbose by one and turns messages back on, undoing the noisy 0 of an
        // earlier -q.
        streams.noisy = 1;
        settings.verbose++;
        break;
    case opt::WILD_STOP_DIRS:
        settings.wild_stop_at_dir = 1;
        break;
    case opt::EXCLUDE:
        add_filter('x', value.c_str());
        break;
    case opt::STRIP_EXTRA:
        settings.extra_fields = negated ? 2 : 0;
        break;
    case opt::SYMLINKS:
        settings.linkput = 1;
        break;
    case opt::ENCRYPTION_METHOD:
        parameter_error(ENCRYPTION_METHOD_MISSING);
    case opt::ARCHIVE_COMMENT:
        settings.ask_archive_comment = 1;
        break;
    case opt::COMPRESSION_METHOD:
        set_compression_method(value);
        break;
    case opt::NAMES_STDIN:
        loop.names_from_stdin = 1;
        loop.answer_stream.reset();
        break;
    default:
        // An ID that no case handles ends the run, with the ID shown as a number.
        parameter_error(errbuf_printf(NO_SUCH_OPTION, static_cast<long>(id)));
    }
    return RUN_GOES_ON;
}

/* The names read from standard input (-@), right after the archive
 * name. */
void read_names_from_stdin()
{
    // Lines are read until read_name_line returns nothing. The state goes straight to FILE_NAMES,
    // so a later file name word does not set first_name_index.
    while (std::optional<std::string> line = read_name_line(stdin)) {
        loop.word_state = word_state::FILE_NAMES;
        // With -R, each line becomes a pattern of kind 'R' instead of a file name.
        if (settings.recurse == 2) {
            add_filter('R', line->c_str());
        } else {
            add_file_argument(line->c_str());
        }
    }
    /* A read that fails is no end of the names: the run would go on with
     * the names read before it. */
    if (std::ferror(stdin)) {
        end_run_on_read_failure(NAMES_UNREADABLE);
    }
}

/* The first non-option word: the archive name. */
void take_archive_name(const std::string &word)
{
    // For "-" the archive goes through select_stdout_archive and gets no suffix.
    if (word == "-") {
        select_stdout_archive();
    } else {
        archive_io.zipfile = with_memory_text(PROCESSING_ARGUMENTS, [&] {
            return add_zip_suffix(word);
        });
    }
    if (loop.show_debug) {
        std::fprintf(streams.mesg, "sd: Zipfile name '%s'\n", archive_io.zipfile.c_str());
        std::fflush(streams.mesg);
    }
    with_memory_text(PROCESSING_ARGUMENTS, [] {
        // Only empty paths take the archive name. Input and output are therefore the same file
        // unless -O, or an earlier in_path, gave another.
        if (archive_io.in_path.empty()) {
            archive_io.in_path = archive_io.zipfile;
        }
        if (archive_io.out_path.empty()) {
            archive_io.out_path = archive_io.zipfile;
        }
    });
    loop.word_state = word_state::NAMED_ARCHIVE;
    // Names from stdin are read at once, before any later word, so they stand first in the file
    // list.
    if (loop.names_from_stdin) {
        read_names_from_stdin();
    }
    // -R makes every later word a pattern, overriding the FILE_NAMES state that stdin names may
    // have set.
    if (settings.recurse == 2) {
        loop.word_state = word_state::PATTERNS;
    }
}

/* Acts on one non-option word. */
void take_non_option_word(const std::string &word)
{
    // Pending patterns move into the array once: at a non-option word while the archive name is
    // still awaited and the array is empty. With -R this is left out, since the words after the
    // archive name still add patterns.
    if (settings.recurse != 2 && loop.word_state == word_state::ARCHIVE_NAME &&
        lists.patterns.empty()) {
        build_pattern_array();
    }
    // Only the first "--" is acted on, and any later "--" is taken as an ordinary word.
    if (!loop.dashdash_seen && word == "--") {
        loop.dashdash_seen = 1;
        // A "--" that comes while no archive name has been taken is refused.
        if (loop.word_state == word_state::ARCHIVE_NAME) {
            parameter_error(DASHDASH_FIRST);
        }
        return;
    }
    switch (loop.word_state) {
    case word_state::PATTERNS:
        add_filter('R', word.c_str());
        // first_name_index keeps the word index of the first pattern word, and later pattern words
        // leave it as it is.
        if (loop.first_name_index == 0) {
            loop.first_name_index = loop.word_index;
        }
        break;
    case word_state::ARCHIVE_NAME:
        take_archive_name(word);
        break;
    default:
        // "-" as a file name would also read from stdin, which -@ already takes for names.
        if (loop.names_from_stdin && word == "-") {
            parameter_error(STDIN_TWICE);
        }
        add_file_argument(word.c_str());
        // Only the first file name after the archive name records first_name_index and moves the
        // state to FILE_NAMES.
        if (loop.word_state == word_state::NAMED_ARCHIVE) {
            loop.first_name_index = loop.word_index;
            loop.word_state = word_state::FILE_NAMES;
        }
        break;
    }
}

} // namespace

/*
 *----------------------------------------------------------------------
 *
 * read_command_line --
 *
 *	The option loop over the run's words, then the command-line checks.
 *
 * Results:
 *	RUN_GOES_ON when the run goes on, or RUN_COMPLETE when an
 *	information screen or the -so listing was all it had to do.
 *
 * Side effects:
 *	Sets the run's settings, archive name, file list and patterns;
 *	rearranges archive_io.args (options first).  An information screen
 *	goes to standard output.  Errors end the run through fatal_error.
 *
 *----------------------------------------------------------------------
 */
int read_command_line()
{
    bool logfile_given = false;
    std::optional<std::string> value;
    int negated = 0;
    // A word_index of 0 makes the parser start afresh, clearing its other position fields and its
    // noted word moves.
    loop.word_index = 0;
    for (;;) {
        // Every call refills value and negated. The loop's index fields carry the parser's
        // position from one call to the next, so nothing else may change them during the loop.
        unsigned long id = parse_next_option(archive_io.args, loop.word_count, loop.word_index,
                                             loop.char_index, value, negated,
                                             loop.first_skipped, loop.option_row);
        // 0 means no word remains, neither option nor non-option.
        if (id == 0) {
            break;
        }
        if (id == NON_OPTION) {
            // For NON_OPTION, value always holds a copy of the word.
            take_non_option_word(*value);
            continue;
        }
        int ended = apply_option(id, value, negated, logfile_given);
        // When an information screen ends the run here, check_command_line is not run.
        if (ended != RUN_GOES_ON) {
            return ended;
        }
    }
    // The checks run only after every word has been taken, with logfile_given telling whether -lf
    // was given.
    return check_command_line(logfile_given);
}

} // namespace archiver
