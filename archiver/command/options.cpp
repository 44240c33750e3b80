/*
 * options.cpp --
 *
 *	The option parser and the small routines of the command language.
 *
 *	What the parser needs between calls is in the five state integers
 *	that the caller holds (see options.h) and in the argument array,
 *	which it rearranges.  Non-option words are passed over and their
 *	first index kept in first_skipped; each option found after them is
 *	to go in front of them, so that the passed-over words lie together,
 *	from first_skipped up to the word being parsed.  The moves are noted
 *	as they come and made in one pass before the parser looks back at
 *	the passed-over words (at the end of the array, at "--", or where it
 *	closes a list with "@"); that note (loop.pending_moves, in the run
 *	state) is the parser's only memory of its own, and a parse that
 *	starts (word_index 0) empties it.  At the
 *	end of the array the parser turns back and returns the passed-over
 *	words in order.
 */

#include "archiver/command/options.h"

#include "archiver/base/messages.h"
#include "archiver/base/run_state.h"

#include <algorithm>
#include <cctype>
#include <climits>
#include <cstring>
#include <string_view>

namespace archiver {

namespace {

using namespace parse_state;

/* Ends the run with an option error. */
[[noreturn]] void option_error(const std::string &text)
{
    loop.option_error_text = text;
    fatal_error(ziperr::PARMS, loop.option_error_text.c_str());
}

/* An error whose format names the option of row (format_option_error). */
[[noreturn]] void named_option_error(const char *format, int row, int use_long_name)
{
    fatal_error(ziperr::PARMS, format_option_error(format, row, use_long_name));
}

bool is_end_row(const option_row_record &row)
{
    return row.option_id == 0;
}

bool begins_with_dash(const std::string &word)
{
    return !word.empty() && word[0] == '-';
}

/* Powers of 1,024 of the size suffixes K, M, G and T, as shifts. */
constexpr int KILO_SHIFT = 10;
constexpr int MEGA_SHIFT = 20;
constexpr int GIGA_SHIFT = 30;
constexpr int TERA_SHIFT = 40;

/* Longest size text that ReadNumString reads. */
constexpr std::size_t NUMBER_TEXT_MAX = 8;

/*
 * One call of parse_next_option, over the caller's array and state.
 */
class OptionParser {
public:
    OptionParser(std::vector<std::string> &args, int &word_count, int &word_index,
                 int &char_index, std::optional<std::string> &value, int &negated,
                 int &first_skipped, int &option_row)
        : args_(args), word_count_(word_count), word_index_(word_index),
          char_index_(char_index), value_(value), negated_(negated),
          first_skipped_(first_skipped), option_row_(option_row)
    {
    }

    unsigned long next();

private:
    unsigned long scan();
    unsigned long short_option(int position);
    unsigned long long_option();
    unsigned long word_after_as_non_option();

    /* A passed-over word waits at first_skipped. */
    bool skipped_word_waiting() const
    {
        return first_skipped_ >= 0 && first_skipped_ < word_count_;
    }

    /*
     * Moves count words from word_index to first_skipped; the passed-over
     * words shift behind them, and first_skipped follows them.  Words after
     * the moved ones keep their indexes.  The move is only noted here and
     * made for all noted words at once (settle_moved_words) before the
     * parser looks back at the passed-over words, so that many options
     * after many words cost one pass over the array.
     */
    void move_option_words(int count)
    {
        for (int k = 0; k < count; k++) {
            loop.pending_moves.push_back(word_index_ + k);
        }
        first_skipped_ += count;
    }

    /*
     * Makes the noted moves: the noted option words, in their order, go
     * in front of the passed-over words among which they stand, which keep
     * their order behind them.
     */
    void settle_moved_words()
    {
        if (loop.pending_moves.empty()) {
            return;
        }
        const std::size_t begin =
            static_cast<std::size_t>(first_skipped_) - loop.pending_moves.size();
        const std::size_t end = static_cast<std::size_t>(loop.pending_moves.back()) + 1;
        std::vector<std::string> arranged;
        arranged.reserve(end - begin);
        for (int index : loop.pending_moves) {
            arranged.push_back(std::move(args_[static_cast<std::size_t>(index)]));
        }
        std::size_t next_moved = 0;
        for (std::size_t i = begin; i < end; i++) {
            if (next_moved < loop.pending_moves.size() &&
                static_cast<std::size_t>(loop.pending_moves[next_moved]) == i) {
                next_moved++;
            } else {
                arranged.push_back(std::move(args_[i]));
            }
        }
        std::move(arranged.begin(), arranged.end(), args_.begin() + static_cast<std::ptrdiff_t>(begin));
        loop.pending_moves.clear();
    }

    void set_value(const char *what, const std::string &text)
    {
        value_ = with_memory_text(what, [&] { return std::string(text); });
    }

    std::vector<std::string> &args_;
    int &word_count_;
    int &word_index_;
    int &char_index_;
    std::optional<std::string> &value_;
    int &negated_;
    int &first_skipped_;
    int &option_row_;
};

unsigned long OptionParser::next()
{
    value_.reset();
    if (args_.empty()) {
        word_count_ = 0;
        return 0;
    }
    word_count_ = static_cast<int>(args_.size());
    if (word_count_ == 1) {
        return 0;
    }
    negated_ = 0;

    if (word_index_ == 0) {
        option_row_ = -1;
        first_skipped_ = -1;
        char_index_ = WORD_DONE;
        loop.pending_moves.clear();
    }
    if (char_index_ == AFTER_DASHDASH) {
        return word_after_as_non_option();
    }

    /* The option returned last goes in front of the passed-over words. */
    if (char_index_ <= VALUE_FROM_NEXT && char_index_ >= LIST_VALUE && skipped_word_waiting()) {
        bool two_words = char_index_ == VALUE_FROM_NEXT || char_index_ == LIST_FROM_NEXT;
        move_option_words(two_words ? 2 : 1);
    }

    switch (char_index_) {
    case VALUE_FROM_NEXT:
        word_index_ += 2;
        char_index_ = 0;
        break;
    case WORD_DONE:
        word_index_ += 1;
        char_index_ = 0;
        break;
    case LIST_FROM_NEXT:
    case LIST_VALUE: {
        if (char_index_ == LIST_FROM_NEXT) {
            word_index_ += 1;
        }
        const int after = word_index_ + 1;
        if (after >= word_count_) {
            /* The list runs to the end: an "@" closes it in front of the
             * passed-over words, so that a later reader of the words sees
             * where it ends. */
            if (skipped_word_waiting()) {
                settle_moved_words();
                word_count_ = insert_argument(args_, "@", static_cast<std::size_t>(first_skipped_));
                first_skipped_ += 1;
                word_index_ += 2;
            } else {
                word_index_ += 1;
            }
        } else if (args_[after] == "@") {
            word_index_ += 1;
            if (skipped_word_waiting()) {
                move_option_words(1);
            }
            word_index_ += 1;
        } else if (begins_with_dash(args_[after])) {
            word_index_ += 1;
        } else {
            set_value("go", args_[after]);
            word_index_ += 1;
            char_index_ = LIST_VALUE;
            return options[option_row_].option_id;
        }
        char_index_ = 0;
        break;
    }
    default:
        break;
    }
    return scan();
}

/*
 * The search that ends every call of next(), once the last option's words
 * are passed: looks from word_index for the next option, passing over
 * non-option words, or turns back to return the passed-over words.
 */
unsigned long OptionParser::scan()
{
    for (;;) {
        if (char_index_ == RETURNING_SKIPPED) {
            return word_after_as_non_option();
        }
        if (word_index_ >= word_count_) {
            if (!skipped_word_waiting()) {
                return 0;
            }
            settle_moved_words();
            word_index_ = first_skipped_;
            set_value("go", args_[word_index_]);
            first_skipped_ = word_count_;
            char_index_ = RETURNING_SKIPPED;
            return NON_OPTION;
        }
        const std::string &word = args_[word_index_];
        if (!begins_with_dash(word) || word == "-") {
            if (first_skipped_ == -1) {
                first_skipped_ = word_index_;
            }
            word_index_ += 1;
            char_index_ = 0;
            continue;
        }
        if (word == "--") {
            settle_moved_words();
            char_index_ = AFTER_DASHDASH;
            word_index_ = (first_skipped_ != -1 ? first_skipped_ : word_index_) - 1;
            return word_after_as_non_option();
        }
        if (word[1] == '-') {
            return long_option();
        }
        const int position = char_index_ + 1;
        if (position >= static_cast<int>(word.size())) {
            /* The group is finished: its word goes to the front. */
            option_row_ = -1;
            if (skipped_word_waiting()) {
                move_option_words(1);
            }
            word_index_ += 1;
            char_index_ = 0;
            continue;
        }
        return short_option(position);
    }
}

/* Returns the word after word_index as a non-option word, or 0 at the
 * end. */
unsigned long OptionParser::word_after_as_non_option()
{
    if (word_index_ + 1 >= word_count_) {
        return 0;
    }
    word_index_ += 1;
    set_value("go", args_[word_index_]);
    return NON_OPTION;
}

/* One option of a group of short options, at position of its word. */
unsigned long OptionParser::short_option(int position)
{
    const std::string &word = args_[word_index_];
    const int length = static_cast<int>(word.size());
    int p = position;

    int row = -1;
    if (p + 1 < length) {
        for (int i = 0; !is_end_row(options[i]); i++) {
            const char *name = options[i].short_name;
            if (name[0] == word[p] && name[0] != '\0' && name[1] == word[p + 1] &&
                name[2] == '\0') {
                row = i;
                p++;
                break;
            }
        }
    }
    if (row == -1) {
        for (int i = 0; !is_end_row(options[i]); i++) {
            const char *name = options[i].short_name;
            if (name[0] == word[p] && name[1] == '\0') {
                row = i;
                break;
            }
        }
    }
    if (row == -1) {
        option_error(std::string("short option '") + word[p] + "' not supported");
    }
    const option_row_record &option = options[row];

    if (p + 1 < length && word[p + 1] == '-') {
        if (option.negatable) {
            negated_ = 1;
            p++;
        } else if (option.value_kind == VALUE_NONE) {
            named_option_error("option %s not negatable", row, 0);
        }
    }

    const std::string rest = word.substr(static_cast<std::size_t>(p + 1));
    const bool next_word = word_index_ + 1 < word_count_;
    switch (option.value_kind) {
    case VALUE_NONE:
        char_index_ = p;
        break;
    case VALUE_REQUIRED:
    case VALUE_LIST:
        if (!rest.empty()) {
            set_value("gso", rest[0] == '=' ? rest.substr(1) : rest);
            char_index_ = WORD_DONE;
        } else if (next_word) {
            set_value("gso", args_[word_index_ + 1]);
            char_index_ = option.value_kind == VALUE_LIST ? LIST_FROM_NEXT : VALUE_FROM_NEXT;
        } else {
            named_option_error("option %s requires a value", row, 0);
        }
        break;
    case VALUE_OPTIONAL:
        if (rest == "=") {
            char_index_ = WORD_DONE;
        } else if (!rest.empty()) {
            set_value("gso", rest[0] == '=' ? rest.substr(1) : rest);
            char_index_ = WORD_DONE;
        } else if (next_word && !begins_with_dash(args_[word_index_ + 1])) {
            set_value("gso", args_[word_index_ + 1]);
            char_index_ = VALUE_FROM_NEXT;
        } else {
            char_index_ = p;
        }
        break;
    case VALUE_CHAR:
        if (p + 1 >= length) {
            named_option_error("option %s requires one character value", row, 0);
        }
        set_value("gso", word.substr(static_cast<std::size_t>(p + 1), 1));
        char_index_ = p + 1;
        break;
    case VALUE_NUMBER: {
        int end = p + 1;
        if (end < length && (word[end] == '-' || word[end] == '+')) {
            end++;
        }
        const int digits = end;
        while (end < length && word[end] >= '0' && word[end] <= '9') {
            end++;
        }
        if (end == digits) {
            named_option_error("option %s requires number value", row, 0);
        }
        set_value("gso", word.substr(static_cast<std::size_t>(p + 1),
                                     static_cast<std::size_t>(end - (p + 1))));
        char_index_ = end - 1;
        break;
    }
    default:
        break;
    }
    option_row_ = row;
    return option.option_id;
}

/* A long option: "--", a name (a trailing "-" negates), optionally "="
 * and a value text. */
unsigned long OptionParser::long_option()
{
    const std::string &word = args_[word_index_];
    const std::string body = word.substr(2);
    const std::size_t equals = body.find('=');
    std::string name = body.substr(0, equals);
    std::optional<std::string> text;
    if (equals != std::string::npos) {
        text = body.substr(equals + 1);
    }
    if (!name.empty() && name.back() == '-') {
        negated_ = 1;
        name.pop_back();
    }

    int row = -1;
    for (int i = 0; !is_end_row(options[i]); i++) {
        std::string_view long_name = options[i].long_name;
        if (long_name == name) {
            row = i;
            break;
        }
        if (long_name.starts_with(name)) {
            if (row != -1) {
                option_error("long option '" + name + "' ambiguous");
            }
            row = i;
        }
    }
    if (row == -1) {
        option_error("long option '" + name + "' not supported");
    }
    const option_row_record &option = options[row];
    if (negated_ && !option.negatable) {
        named_option_error("option %s not negatable", row, 1);
    }

    char_index_ = WORD_DONE;
    switch (option.value_kind) {
    case VALUE_NONE:
        if (text) {
            named_option_error("option %s does not allow a value", row, 1);
        }
        break;
    case VALUE_OPTIONAL:
        if (text) {
            set_value("glo", *text);
        }
        break;
    default:
        if (text) {
            set_value("glo", *text);
        } else if (word_index_ + 1 < word_count_) {
            set_value("glo", args_[word_index_ + 1]);
            char_index_ = option.value_kind == VALUE_LIST ? LIST_FROM_NEXT : VALUE_FROM_NEXT;
        } else {
            named_option_error("option %s requires a value", row, 1);
        }
        break;
    }
    option_row_ = row;
    return option.option_id;
}

} // namespace

/*
 *----------------------------------------------------------------------
 *
 * parse_next_option --
 *
 *	Reads the next option or non-option word of args.
 *
 * Results:
 *	An option's ID (value holds a copy of its value or nothing, negated
 *	says whether a trailing "-" negated it), NON_OPTION (value holds a
 *	copy of the word), or 0 when no word remains.
 *
 * Side effects:
 *	Moves option words in front of passed-over words; may insert "@"
 *	after a list that runs to the end of the words (word_count grows).
 *	An error in the words ends the run with code 16 (PARMS).
 *
 *----------------------------------------------------------------------
 */
unsigned long parse_next_option(std::vector<std::string> &args, int &word_count,
                                int &word_index, int &char_index,
                                std::optional<std::string> &value, int &negated,
                                int &first_skipped, int &option_row)
{
    OptionParser parser(args, word_count, word_index, char_index, value, negated,
                        first_skipped, option_row);
    return parser.next();
}

/*
 *----------------------------------------------------------------------
 *
 * format_option_error --
 *
 *	Composes an option error text: the single "%s" of format receives
 *	"'name' (description)", or "'name'" when the row has no description;
 *	the name is the row's long name when use_long_name is 1, else its
 *	short name.
 *
 * Results:
 *	The composed text, valid until the next option error.
 *
 *----------------------------------------------------------------------
 */
const char *format_option_error(const char *format, int row, int use_long_name)
{
    const option_row_record &option = options[row];
    std::string named = "'";
    named += use_long_name ? option.long_name : option.short_name;
    named += "'";
    if (option.description != nullptr && option.description[0] != '\0') {
        named += " (";
        named += option.description;
        named += ")";
    }
    std::string text = format;
    std::size_t place = text.find("%s");
    if (place != std::string::npos) {
        text.replace(place, 2, named);
    }
    loop.option_error_text = std::move(text);
    return loop.option_error_text.c_str();
}

/*
 *----------------------------------------------------------------------
 *
 * match_abbreviation --
 *
 *	Compares text with the beginning of keyword, character by character
 *	(without case_sensitive, after upper-casing both by the locale).
 *
 * Results:
 *	1 when text is used up without a difference and at least min_chars
 *	characters were compared, else 0.
 *
 *----------------------------------------------------------------------
 */
int match_abbreviation(const char *keyword, const char *text, int case_sensitive, int min_chars)
{
    int compared = 0;
    for (; *keyword != '\0' && *text != '\0'; keyword++, text++, compared++) {
        int k = static_cast<unsigned char>(*keyword);
        int t = static_cast<unsigned char>(*text);
        if (!case_sensitive) {
            k = std::toupper(k);
            t = std::toupper(t);
        }
        if (k != t) {
            return 0;
        }
    }
    return *text == '\0' && compared >= min_chars ? 1 : 0;
}

/*
 *----------------------------------------------------------------------
 *
 * ReadNumString --
 *
 *	Reads a size: decimal digits, at most 8 characters in all, and
 *	optionally one K, M, G or T in either case for 1,024 to the power 1
 *	to 4.
 *
 * Results:
 *	The size, or -1 when the text is not one.  A size whose value does
 *	not fit in the signed 64-bit result is refused as well.
 *
 * Side effects:
 *	A missing text, one that does not start with a digit and one that
 *	is too long are warned about.
 *
 *----------------------------------------------------------------------
 */
int64_t ReadNumString(const char *text)
{
    if (text == nullptr) {
        print_warning("Unable to read empty number in ReadNumString", "");
        return -1;
    }
    if (text[0] < '0' || text[0] > '9') {
        print_warning("Unable to read number (must start with digit): ", text);
        return -1;
    }
    if (std::strlen(text) > NUMBER_TEXT_MAX) {
        print_warning("Number too long to read (8 characters max): ", text);
        return -1;
    }
    int64_t number = 0;
    const char *at = text;
    for (; *at >= '0' && *at <= '9'; at++) {
        number = number * 10 + (*at - '0');
    }
    if (*at == '\0') {
        return number;
    }
    if (at[1] != '\0') {
        return -1;
    }
    int shift;
    switch (std::toupper(static_cast<unsigned char>(*at))) {
    case 'K':
        shift = KILO_SHIFT;
        break;
    case 'M':
        shift = MEGA_SHIFT;
        break;
    case 'G':
        shift = GIGA_SHIFT;
        break;
    case 'T':
        shift = TERA_SHIFT;
        break;
    default:
        return -1;
    }
    if (number > (INT64_MAX >> shift)) {
        return -1;
    }
    return number << shift;
}

/*
 *----------------------------------------------------------------------
 *
 * copy_argument_array, insert_argument, free_argument_array --
 *
 *	Argument arrays: copying the first max_words words (0: all) of a
 *	NULL-terminated array, putting a copy of a word in at an index (or
 *	at the end), and releasing all words.
 *
 * Results:
 *	The copy; the new word count; the number of words released.
 *
 * Side effects:
 *	Running out of memory while copying or inserting ends the run with
 *	code 4 (MEM).
 *
 *----------------------------------------------------------------------
 */
std::vector<std::string> copy_argument_array(const char *const *array, int max_words)
{
    std::vector<std::string> copy;
    if (array == nullptr) {
        return copy;
    }
    return with_memory_text("ca", [&] {
        for (const char *const *word = array; *word != nullptr; word++) {
            if (max_words > 0 && static_cast<int>(copy.size()) == max_words) {
                break;
            }
            copy.emplace_back(*word);
        }
        return std::move(copy);
    });
}

int insert_argument(std::vector<std::string> &array, const char *text, std::size_t index)
{
    if (text != nullptr) {
        index = std::min(index, array.size());
        with_memory_text("ia", [&] {
            array.insert(array.begin() + static_cast<std::ptrdiff_t>(index), std::string(text));
        });
    }
    return static_cast<int>(array.size());
}

int free_argument_array(std::vector<std::string> &array)
{
    int count = static_cast<int>(array.size());
    std::vector<std::string>().swap(array);
    return count;
}

} // namespace archiver
