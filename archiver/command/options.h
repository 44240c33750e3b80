/*
 * options.h --
 *
 *	The archiver's command language: the option table `options` and the
 *	parser that reads the argument words against it, one option or one
 *	non-option word per call.  The parser returns every option before any
 *	non-option word, moving the words of each option in front of the
 *	words it passed over, so that afterwards the argument array reads:
 *	command name, options with their values, non-option words in their
 *	given order.  "--" ends the options.
 *
 *	Also here: the option error texts, keyword abbreviations, sizes with
 *	a K/M/G/T suffix and the argument-array helpers.
 */

#ifndef KESTROVE_ARCHIVER_COMMAND_OPTIONS_H
#define KESTROVE_ARCHIVER_COMMAND_OPTIONS_H

#include "archiver/base/messages.h"
#include "archiver/base/ziperrors.h"

#include <cstdint>
#include <new>
#include <optional>
#include <string>
#include <vector>

namespace archiver {

/* How an option takes its value. */
enum value_kind {
    VALUE_NONE = 0,
    VALUE_REQUIRED = 1,
    VALUE_OPTIONAL = 2,
    VALUE_LIST = 3,         /* one or more values, up to "@" or the next option */
    VALUE_CHAR = 4,         /* the one character after the option */
    VALUE_NUMBER = 5        /* a signed run of digits after the option */
};

/* One row of the option table. */
struct option_row_record {
    const char *short_name;     /* one or two characters, or "" */
    const char *long_name;      /* or "" */
    int value_kind;
    int negatable;              /* a trailing "-" negates the option */
    unsigned long option_id;    /* what parse_next_option returns */
    const char *description;    /* for error texts and the -so listing */
};

/* The table: 93 rows, then an end row whose ID is 0. */
constexpr int OPTION_ROWS = 93;
extern const option_row_record options[OPTION_ROWS + 1];

/* The ID returned for a word that is not an option. */
constexpr unsigned long NON_OPTION = 0xFFFF;

/*
 * Option IDs.  An option with a one-character short name returns that
 * character (-H and -? return that of -h); the others count from 0x105.
 */
namespace opt {
constexpr unsigned long STORE = '0';                /* -1 to -9 return '1' to '9' */
constexpr unsigned long ADJUST_SFX = 'A';
constexpr unsigned long TEMP_PATH = 'b';
constexpr unsigned long ENTRY_COMMENTS = 'c';
constexpr unsigned long CURRENT_DIRECTORY = 0x105;
constexpr unsigned long DELETE = 'd';
constexpr unsigned long DISPLAY_BYTES = 0x108;
constexpr unsigned long DISPLAY_COUNTS = 0x109;
constexpr unsigned long DISPLAY_DOTS = 0x110;
constexpr unsigned long DISPLAY_EST_TO_GO = 0x111;
constexpr unsigned long DISPLAY_GLOBALDOTS = 0x115;
constexpr unsigned long DISPLAY_RATE = 0x116;
constexpr unsigned long DOT_SIZE = 0x117;
constexpr unsigned long DISPLAY_TIME = 0x118;
constexpr unsigned long DISPLAY_USIZE = 0x119;
constexpr unsigned long DISPLAY_VOLUME = 0x120;
constexpr unsigned long NO_DIR_ENTRIES = 'D';
constexpr unsigned long DIFFERENCE_ARCHIVE = 0x114;
constexpr unsigned long ENCRYPT = 'e';
constexpr unsigned long FIX = 'F';
constexpr unsigned long FIXFIX = 0x121;
constexpr unsigned long FIFO = 0x122;
constexpr unsigned long FILESYNC = 0x123;
constexpr unsigned long FRESHEN = 'f';
constexpr unsigned long FORCE_DESCRIPTORS = 0x112;
constexpr unsigned long FORCE_ZIP64 = 0x154;
constexpr unsigned long GROW = 'g';
constexpr unsigned long HELP = 'h';
constexpr unsigned long MORE_HELP = 0x124;
constexpr unsigned long INCLUDE = 'i';
constexpr unsigned long JUNK_PATHS = 'j';
constexpr unsigned long JUNK_SFX = 'J';
constexpr unsigned long DOS_NAMES = 'k';
constexpr unsigned long TO_CRLF = 'l';
constexpr unsigned long FROM_CRLF = 0x130;
constexpr unsigned long LOGFILE_PATH = 0x128;
constexpr unsigned long LOG_APPEND = 0x127;
constexpr unsigned long LOG_INFO = 0x129;
constexpr unsigned long LICENSE = 'L';
constexpr unsigned long MOVE = 'm';
constexpr unsigned long MM_NOT_USED = 0x131;
constexpr unsigned long MUST_MATCH = 0x132;
constexpr unsigned long SUFFIXES = 'n';
constexpr unsigned long NO_WILD = 0x134;
constexpr unsigned long LATEST_TIME = 'o';
constexpr unsigned long OUTPUT_FILE = 'O';
constexpr unsigned long PATHS = 'p';
constexpr unsigned long PREFIX_PATH = 0x135;
constexpr unsigned long PASSWORD = 'P';
constexpr unsigned long QUIET = 'q';
constexpr unsigned long RECURSE_PATHS = 'r';
constexpr unsigned long RECURSE_PATTERNS = 'R';
constexpr unsigned long REGEX = 0x136;
constexpr unsigned long SPLIT_SIZE = 's';
constexpr unsigned long SPLIT_PAUSE = 0x143;
constexpr unsigned long SPLIT_VERBOSE = 0x146;
constexpr unsigned long SPLIT_BELL = 0x137;
constexpr unsigned long SHOW_COMMAND = 0x138;
constexpr unsigned long SHOW_DEBUG = 0x140;
constexpr unsigned long SHOW_FILES = 0x141;
constexpr unsigned long SHOW_OPTIONS = 0x142;
constexpr unsigned long SHOW_UNICODE = 0x144;
constexpr unsigned long SHOW_JUST_UNICODE = 0x145;
constexpr unsigned long FROM_DATE = 't';
constexpr unsigned long BEFORE_DATE = 0x147;
constexpr unsigned long TEST_ARCHIVE = 'T';
constexpr unsigned long DROVEL_COMMAND = 0x148;
constexpr unsigned long UPDATE = 'u';
constexpr unsigned long COPY_ENTRIES = 'U';
constexpr unsigned long UNICODE = 0x149;
constexpr unsigned long VERBOSE = 'v';
constexpr unsigned long VERSION = 0x150;
constexpr unsigned long WILD_STOP_DIRS = 0x152;
constexpr unsigned long EXCLUDE = 'x';
constexpr unsigned long STRIP_EXTRA = 'X';
constexpr unsigned long SYMLINKS = 'y';
constexpr unsigned long ENCRYPTION_METHOD = 'Y';
constexpr unsigned long ARCHIVE_COMMENT = 'z';
constexpr unsigned long COMPRESSION_METHOD = 'Z';
constexpr unsigned long NAMES_STDIN = '@';
} // namespace opt

/*
 * The parser's states in char_index, besides a position inside a group
 * of short options (1 or more).
 */
namespace parse_state {
constexpr int VALUE_FROM_NEXT = -1;     /* the option took the next word */
constexpr int WORD_DONE = -2;           /* the option's word is finished */
constexpr int LIST_FROM_NEXT = -3;      /* a list took its first value from the next word */
constexpr int LIST_VALUE = -4;          /* a list returned a further value word */
constexpr int RETURNING_SKIPPED = -5;   /* the passed-over words are being returned */
constexpr int AFTER_DASHDASH = -7;      /* "--" has been met */
} // namespace parse_state

/*
 * Returns the next option's ID, with value (a copy, or none) and negated
 * (0 or 1); or NON_OPTION with value a copy of the word; or 0 when no word
 * remains.  word_count, word_index, char_index, first_skipped and
 * option_row are the caller's, kept between calls; word_index is 0 before
 * the first.  args is rearranged in place and may grow by an "@".
 * Errors in the words end the run with code 16 (PARMS).
 */
unsigned long parse_next_option(std::vector<std::string> &args, int &word_count,
                                int &word_index, int &char_index,
                                std::optional<std::string> &value, int &negated,
                                int &first_skipped, int &option_row);

/*
 * Composes an option error: format's single "%s" receives the option's
 * name (long or short) as "'%s' (%s)" with its description.  Returns the
 * text, which stays valid until the next call.
 */
const char *format_option_error(const char *format, int row, int use_long_name);

/* 1 when text is a beginning of keyword, at least min_chars long. */
int match_abbreviation(const char *keyword, const char *text, int case_sensitive,
                       int min_chars);

/* A decimal size of at most 8 characters with an optional K, M, G or T
 * (powers of 1,024); -1 when it is not one (with a warning for some
 * faults) or when its value does not fit in 63 bits. */
int64_t ReadNumString(const char *text);

/* Copies of the first max_words words of a NULL-terminated array (all of
 * them when max_words is 0); empty for a null array. */
std::vector<std::string> copy_argument_array(const char *const *array, int max_words);

/* Puts a copy of text at index (after the last word when index lies
 * beyond); returns the new word count.  A null text changes nothing. */
int insert_argument(std::vector<std::string> &array, const char *text, std::size_t index);

/* Releases every word; returns how many there were. */
int free_argument_array(std::vector<std::string> &array);

/*
 * Runs make and returns its result; when memory runs out, the run ends
 * with code 4 (MEM) and what as its text.
 */
template <class Make>
auto with_memory_text(const char *what, Make &&make) -> decltype(make())
{
    try {
        return make();
    } catch (const std::bad_alloc &) {
        fatal_error(ziperr::MEM, what);
    }
}

} // namespace archiver

#endif
