/*
 * option_parser_test.cpp --
 *
 *	The option table and its parser: what each call returns, how the
 *	words end up ordered, the "@" put after a list, the error texts of
 *	bad options; and the small readers of the command language
 *	(ReadNumString, match_abbreviation).
 */

#include "archiver/base/messages.h"
#include "archiver/driver/run_frame.h"
#include "archiver/command/options.h"
#include "tests/archiver/run_helper.h"

#include <gtest/gtest.h>

#include <cstring>
#include <optional>
#include <ostream>
#include <set>
#include <string>
#include <vector>

using namespace archiver;
using archtest::run_archiver;

namespace {

/* One result of parse_next_option. */
struct Returned {
    // Option id as parse_next_option returned it: NON_OPTION for a plain word, otherwise the
    // option's id; 0 is never stored, because parse_all stops on it.
    unsigned long id;
    // The value the call handed back: the word's own text for a plain word, the option's value for
    // one that takes a value, and nullopt when no value came with the option.
    std::optional<std::string> value;
    // Only meaningful for options; parse_all stores 0 here for plain words, so expected word()
    // entries compare equal whatever the parser left in its negated variable.
    int negated = 0;

    // The defaulted comparison lets EXPECT_EQ compare whole vectors of results field by field,
    // including the difference between no value and an empty value.
    bool operator==(const Returned &) const = default;
};

// Found by googletest through argument-dependent lookup to print a mismatching result; option('r')
// prints as {0x72, none, 0} and word("f") as {0x..., "f", 0} with NON_OPTION in hex.
void PrintTo(const Returned &r, std::ostream *os)
{
    *os << "{0x" << std::hex << r.id << std::dec << ", "
        << (r.value ? "\"" + *r.value + "\"" : std::string("none")) << ", " << r.negated << "}";
}

// Expected result for a plain word: its text comes back as the value, with negated 0.
Returned word(const char *text)
{
    return {NON_OPTION, text, 0};
}

// A null value becomes nullopt, so option('q') expects no value at all while option('P', "")
// expects an empty string, as "-P=" produces.
Returned option(unsigned long id, const char *value = nullptr, int negated = 0)
{
    return {id, value ? std::optional<std::string>(value) : std::nullopt, negated};
}

/* What a whole parse produced. */
struct Parse {
    // Each result in the order the calls returned them.
    std::vector<Returned> returned;
    std::vector<int> word_index;        /* at each return */
    std::vector<std::string> words;     /* the array afterwards, command name included */
    // The word count as the parser left it after the final call, which includes any "@" the parser
    // inserted.
    int word_count = 0;
};

// Puts "zip" in front because the parser's array starts with the command name. It keeps every
// piece of parser state in locals that start at zero and are passed by reference, so each call
// resumes where the previous one stopped. The guard of 100 calls ends a parse that never returns
// 0. A returned 0 ends the parse and must come with the value cleared.
Parse parse_all(const std::vector<std::string> &after_name)
{
    Parse parse;
    parse.words = {"zip"};
    parse.words.insert(parse.words.end(), after_name.begin(), after_name.end());
    int word_count = 0, word_index = 0, char_index = 0, first_skipped = 0, option_row = 0;
    int negated = 0;
    std::optional<std::string> value;
    for (int guard = 0; guard < 100; guard++) {
        unsigned long id = parse_next_option(parse.words, word_count, word_index, char_index,
                                             value, negated, first_skipped, option_row);
        if (id == 0) {
            EXPECT_FALSE(value.has_value());
            break;
        }
        // For words negated is forced to 0, matching what word() expects.
        parse.returned.push_back({id, value, id == NON_OPTION ? 0 : negated});
        // word_index is read after the call; for a returned word it is the index that word now has
        // in the rearranged array (see WordIndexOfReturnedWords).
        parse.word_index.push_back(word_index);
    }
    // Recorded after the loop, so a "@" inserted late is counted.
    parse.word_count = word_count;
    return parse;
}

struct ParserCase {
    const char *name;
    std::vector<std::string> words;
    std::vector<Returned> returned;
    // Only the words after "zip"; the test adds the command name before comparing.
    std::vector<std::string> rearranged;    /* after the command name */
};

void PrintTo(const ParserCase &c, std::ostream *os)
{
    *os << c.name;
}

class ParserTest : public ::testing::TestWithParam<ParserCase> {};

// Checks the returned sequence, the array after rearranging, and that the final word count equals
// the array's size, so an inserted "@" must be counted too.
TEST_P(ParserTest, ReturnsOptionsFirstAndRearrangesTheWords)
{
    const ParserCase &c = GetParam();
    Parse parse = parse_all(c.words);
    EXPECT_EQ(parse.returned, c.returned);
    std::vector<std::string> expected = {"zip"};
    expected.insert(expected.end(), c.rearranged.begin(), c.rearranged.end());
    EXPECT_EQ(parse.words, expected);
    // For ListToTheEndGetsAnAt the array grows from 6 to 7 words, and word_count must follow it.
    EXPECT_EQ(parse.word_count, static_cast<int>(expected.size()));
}

// Each case name becomes the test name. In ListToTheEndGetsAnAt the -i list runs to the end of the
// words, so all three values are returned, the option and its list move in front of "a.zip", and
// "@" is inserted after "c" to close the list. In ListTakesTheArchiveName every word after -x is a
// list value, so no plain word is returned. A joined or "=" value (JoinedListValueEndsTheList)
// ends the list at once, and in GroupEndingInAValueOption the value "y" moves along with "-qb".
INSTANTIATE_TEST_SUITE_P(
    Words, ParserTest,
    ::testing::Values(
        ParserCase{"GroupThenWords", {"-rq", "a.zip", "f"},
                   {option('r'), option('q'), word("a.zip"), word("f")},
                   {"-rq", "a.zip", "f"}},
        ParserCase{"OptionsMoveInFrontOfWords",
                   {"a", "b", "-q", "c", "-b", "dir", "d", "-i", "x", "y", "-r", "e"},
                   {option('q'), option('b', "dir"), option('i', "x"), option('i', "y"),
                    option('r'), word("a"), word("b"), word("c"), word("d"), word("e")},
                   {"-q", "-b", "dir", "-i", "x", "y", "-r", "a", "b", "c", "d", "e"}},
        ParserCase{"ListToTheEndGetsAnAt", {"a.zip", "-i", "a", "b", "c"},
                   {option('i', "a"), option('i', "b"), option('i', "c"), word("a.zip")},
                   {"-i", "a", "b", "c", "@", "a.zip"}},
        ParserCase{"ListEndsAtAt", {"a.zip", "-i", "a", "b", "@", "c", "d"},
                   {option('i', "a"), option('i', "b"), word("a.zip"), word("c"), word("d")},
                   {"-i", "a", "b", "@", "a.zip", "c", "d"}},
        ParserCase{"ListEndsAtTheNextOption", {"a.zip", "-i", "a", "-q", "b"},
                   {option('i', "a"), option('q'), word("a.zip"), word("b")},
                   {"-i", "a", "-q", "a.zip", "b"}},
        ParserCase{"ListTakesTheArchiveName", {"-x", "a.zip", "f"},
                   {option('x', "a.zip"), option('x', "f")},
                   {"-x", "a.zip", "f"}},
        ParserCase{"JoinedListValueEndsTheList", {"-ia", "a.zip", "b"},
                   {option('i', "a"), word("a.zip"), word("b")},
                   {"-ia", "a.zip", "b"}},
        ParserCase{"EqualsListValueEndsTheList", {"-i=a", "a.zip", "b"},
                   {option('i', "a"), word("a.zip"), word("b")},
                   {"-i=a", "a.zip", "b"}},
        ParserCase{"LongListValueEndsTheList", {"--include=a", "a.zip", "b"},
                   {option('i', "a"), word("a.zip"), word("b")},
                   {"--include=a", "a.zip", "b"}},
        ParserCase{"LongListFromTheNextWords", {"a.zip", "--inc", "a", "b"},
                   {option('i', "a"), option('i', "b"), word("a.zip")},
                   {"--inc", "a", "b", "@", "a.zip"}},
        ParserCase{"DashDashEndsTheOptions", {"-q", "a.zip", "--", "-x", "f"},
                   {option('q'), word("a.zip"), word("--"), word("-x"), word("f")},
                   {"-q", "a.zip", "--", "-x", "f"}},
        ParserCase{"DashDashFirst", {"--", "a.zip", "f"},
                   {word("--"), word("a.zip"), word("f")},
                   {"--", "a.zip", "f"}},
        ParserCase{"DashAloneIsAWord", {"-", "-q", "f"},
                   {option('q'), word("-"), word("f")},
                   {"-q", "-", "f"}},
        ParserCase{"AtOutsideAListIsAWord", {"a.zip", "@", "f"},
                   {word("a.zip"), word("@"), word("f")},
                   {"a.zip", "@", "f"}},
        ParserCase{"DashAfterValueOptionIsItsValue", {"-b-", "-s-"},
                   {option('b', "-"), option('s', "-")},
                   {"-b-", "-s-"}},
        ParserCase{"Negation", {"-j-", "--junk-paths-", "-X-"},
                   {option('j', nullptr, 1), option('j', nullptr, 1), option('X', nullptr, 1)},
                   {"-j-", "--junk-paths-", "-X-"}},
        ParserCase{"TwoCharactersFirst", {"-ddd", "-sfq"},
                   {option(opt::DISPLAY_DOTS), option('d'), option(opt::SHOW_FILES),
                    option('q')},
                   {"-ddd", "-sfq"}},
        ParserCase{"RequiredValueTakesAnyNextWord", {"-b", "-foo", "a.zip"},
                   {option('b', "-foo"), word("a.zip")},
                   {"-b", "-foo", "a.zip"}},
        ParserCase{"ValueForms", {"-bdir", "-b=dir", "--temp-path=dir", "--temp-path", "dir", "-P="},
                   {option('b', "dir"), option('b', "dir"), option('b', "dir"),
                    option('b', "dir"), option('P', "")},
                   {"-bdir", "-b=dir", "--temp-path=dir", "--temp-path", "dir", "-P="}},
        ParserCase{"GroupEndingInAValueOption", {"x", "-qb", "y", "z"},
                   {option('q'), option('b', "y"), word("x"), word("z")},
                   {"-qb", "y", "x", "z"}},
        ParserCase{"Abbreviations", {"--fix", "--q", "--vers", "--fixfix", "--show-c"},
                   {option('F'), option('q'), option(opt::VERSION), option(opt::FIXFIX),
                    option(opt::SHOW_COMMAND)},
                   {"--fix", "--q", "--vers", "--fixfix", "--show-c"}},
        ParserCase{"HelpAliases", {"-H", "-?", "-hh", "-HH", "-h2"},
                   {option('h'), option('h'), option(opt::MORE_HELP), option(opt::MORE_HELP),
                    option(opt::MORE_HELP)},
                   {"-H", "-?", "-hh", "-HH", "-h2"}},
        ParserCase{"EmptyWordIsAWord", {"", "-q"},
                   {option('q'), word("")},
                   {"-q", ""}},
        ParserCase{"MovedOptionsThenAListToTheEnd", {"a", "-q", "b", "-i", "x", "y"},
                   {option('q'), option('i', "x"), option('i', "y"), word("a"), word("b")},
                   {"-q", "-i", "x", "y", "@", "a", "b"}},
        ParserCase{"MovedOptionsThenDashDash", {"a", "-q", "b", "-b", "d", "--", "-x"},
                   {option('q'), option('b', "d"), word("a"), word("b"), word("--"),
                    word("-x")},
                   {"-q", "-b", "d", "a", "b", "--", "-x"}},
        ParserCase{"ListEndsAtAtAfterWords", {"a", "-i", "x", "@", "b", "-q"},
                   {option('i', "x"), option('q'), word("a"), word("b")},
                   {"-i", "x", "@", "-q", "a", "b"}}),
    [](const ::testing::TestParamInfo<ParserCase> &info) { return std::string(info.param.name); });

/* Moving each option in front of the words before it must not cost a
 * pass over those words per option (60,000 of each once took 23 s). */
TEST(Parser, ManyOptionsAfterManyWordsAreRearrangedInOnePass)
{
    // The count is large enough that a per-option pass over all earlier words would make the test
    // take a long time.
    constexpr int COUNT = 60000;
    std::vector<std::string> words = {"zip"};
    // COUNT plain words w0, w1, ... come first, then COUNT options.
    for (int i = 0; i < COUNT; i++) {
        words.push_back("w" + std::to_string(i));
    }
    for (int i = 0; i < COUNT; i++) {
        // Even i gives "-v" and odd i gives "-q", so the first option is "-v" and the last (i =
        // COUNT-1, odd) is "-q".
        words.push_back(i % 2 ? "-q" : "-v");
    }
    int word_count = 0, word_index = 0, char_index = 0, first_skipped = 0, option_row = 0;
    int negated = 0;
    std::optional<std::string> value;
    int options_seen = 0, words_seen = 0;
    // The loop ends when the parser returns 0; with no list option present, no "@" is expected.
    while (unsigned long id = parse_next_option(words, word_count, word_index, char_index, value,
                                                negated, first_skipped, option_row)) {
        if (id == NON_OPTION) {
            // Words must come back in their original order once all options have been returned.
            ASSERT_EQ(*value, "w" + std::to_string(words_seen)) << "word " << words_seen;
            words_seen++;
        } else {
            // Every option must be returned before the first word.
            ASSERT_EQ(words_seen, 0) << "an option after a word";
            options_seen++;
        }
    }
    EXPECT_EQ(options_seen, COUNT);
    EXPECT_EQ(words_seen, COUNT);
    // No word is added or lost: COUNT words, COUNT options and the command name.
    ASSERT_EQ(words.size(), 2u * COUNT + 1);
    // After rearranging, the options fill indices 1..COUNT in their original order ("-v" first,
    // "-q" at COUNT), and the words follow from COUNT+1, with w0 first and w(COUNT-1) last.
    EXPECT_EQ(words[1], "-v");
    EXPECT_EQ(words[COUNT], "-q");
    EXPECT_EQ(words[COUNT + 1], "w0");
    EXPECT_EQ(words[2 * COUNT], "w" + std::to_string(COUNT - 1));
}

TEST(Parser, WordIndexOfReturnedWords)
{
    // The same words as OptionsMoveInFrontOfWords. After rearranging, the array is zip, -q, -b,
    // dir, -i, x, y, -r at indices 0..7, so the first returned word "a" (result 5) sits at 8 and
    // the last, "e", at 12.
    Parse parse = parse_all({"a", "b", "-q", "c", "-b", "dir", "d", "-i", "x", "y", "-r", "e"});
    ASSERT_EQ(parse.returned.size(), 10u);
    EXPECT_EQ(parse.returned[5], word("a"));
    EXPECT_EQ(parse.word_index[5], 8);
    EXPECT_EQ(parse.word_index[9], 12);
}

TEST(Parser, AtInsertedBehindAListGrowsTheWordCount)
{
    // Six words, command name included; the -i list runs to the end.
    std::vector<std::string> words = {"zip", "a.zip", "-i", "a", "b", "c"};
    int word_count = 0, word_index = 0, char_index = 0, first_skipped = 0, option_row = 0;
    int negated = 0;
    std::optional<std::string> value;
    std::vector<int> counts;
    while (parse_next_option(words, word_count, word_index, char_index, value, negated,
                             first_skipped, option_row) != 0) {
        counts.push_back(word_count);
    }
    // The three -i values are returned while the count is still 6. The count becomes 7 when
    // "a.zip" is returned, after "@" has been inserted behind the list.
    EXPECT_EQ(counts, (std::vector<int>{6, 6, 6, 7}));
}

// Covers both an array without a command name and one holding only the command name.
TEST(Parser, NothingToParse)
{
    for (std::vector<std::string> words : {std::vector<std::string>{}, {"zip"}}) {
        // word_count starts at a nonsense value to show that the call sets it to the array's size
        // (0 or 1) rather than keeping it.
        int word_count = -5, word_index = 0, char_index = 0, first_skipped = 0, option_row = 0;
        int negated = 0;
        // A leftover value from an earlier call must be cleared even when there is nothing to
        // parse.
        std::optional<std::string> value = "stale";
        EXPECT_EQ(parse_next_option(words, word_count, word_index, char_index, value, negated,
                                    first_skipped, option_row),
                  0u);
        EXPECT_EQ(word_count, static_cast<int>(words.size()));
        EXPECT_FALSE(value);
    }
}

// Walks the table up to the row whose option_id is 0. Every row before it must have non-null names
// and a description. Long names must be unique, except that empty ones (such as the rows for H and
// ?) may repeat.
TEST(OptionTable, RowsAndEndRow)
{
    int rows = 0;
    std::set<std::string> long_names;
    while (options[rows].option_id != 0) {
        ASSERT_NE(options[rows].short_name, nullptr);
        ASSERT_NE(options[rows].long_name, nullptr);
        ASSERT_NE(options[rows].description, nullptr);
        if (options[rows].long_name[0] != '\0') {
            EXPECT_TRUE(long_names.insert(options[rows].long_name).second) << rows;
        }
        rows++;
    }
    // OPTION_ROWS must equal the number of rows before the end row, and that end row holds null
    // pointers instead of strings.
    EXPECT_EQ(rows, OPTION_ROWS);
    EXPECT_EQ(options[OPTION_ROWS].short_name, nullptr);
    EXPECT_EQ(options[OPTION_ROWS].long_name, nullptr);
    EXPECT_EQ(options[OPTION_ROWS].description, nullptr);

    // Spot checks on fixed rows pin the table's order: the listing in option_screens_test.cpp and
    // the error texts depend on it.
    EXPECT_STREQ(options[0].long_name, "store");
    EXPECT_STREQ(options[13].short_name, "cd");
    EXPECT_EQ(options[13].option_id, 0x105u);
    EXPECT_STREQ(options[84].short_name, "");
    EXPECT_STREQ(options[84].long_name, "version");
    EXPECT_EQ(options[84].option_id, 0x150u);
    EXPECT_STREQ(options[92].description, "get file names from stdin, one per line");
    // Row 34 is one of the rows that may be negated with a trailing "-".
    EXPECT_EQ(options[34].option_id, 0x154u);
    EXPECT_EQ(options[34].negatable, 1);
}

/* A run whose words hold a bad option: code 16 and the text naming it. */
struct ErrorCase {
    // Test name.
    const char *name;
    // Words after "zip".
    std::vector<std::string> words;
    // Text between the parentheses of the reported error.
    const char *text;
};

void PrintTo(const ErrorCase &c, std::ostream *os)
{
    *os << c.name;
}

class OptionErrorTest : public ::testing::TestWithParam<ErrorCase> {};

// The whole run goes through run_archiver, so the error ends the run with ziperr::PARMS and the
// captured text as the run printed it.
TEST_P(OptionErrorTest, EndsTheRunWithCode16AndTheText)
{
    const ErrorCase &c = GetParam();
    std::vector<std::string> words = {"zip"};
    words.insert(words.end(), c.words.begin(), c.words.end());
    auto result = run_archiver(words);
    EXPECT_EQ(result.status, ziperr::PARMS);
    // The report starts with a newline, and the case's text sits inside the parentheses of
    // "Invalid command arguments".
    EXPECT_EQ(result.text, std::string("\nzip error: Invalid command arguments (") + c.text + ")\n");
}

// Names are reported as written, less the "-" and "=value": "--nosuch-=1" reports "nosuch". In
// "-q=3" the parser reads "=" as another short option of the group, because q takes no value.
// "--fi" and "--v" each match more than one long name (fix/fixfix/fifo/filesync, verbose/version),
// while the exact "--fix" in the Abbreviations case resolves to F.
INSTANTIATE_TEST_SUITE_P(
    Errors, OptionErrorTest,
    ::testing::Values(
        ErrorCase{"ShortNotNegatable", {"-r-"}, "option 'r' (recurse down listed paths) not negatable"},
        ErrorCase{"LongNotNegatable", {"--quiet-"}, "option 'quiet' (quiet) not negatable"},
        ErrorCase{"NegatedLongWithValue", {"--junk-paths-=x"},
                  "option 'junk-paths' (strip paths and just store file names) does not allow a value"},
        ErrorCase{"LongWithValue", {"--quiet=3"}, "option 'quiet' (quiet) does not allow a value"},
        ErrorCase{"WholeLongText", {"--display-globaldots=3"},
                  "option 'display-globaldots' (display dots for archive instead of files) "
                  "does not allow a value"},
        ErrorCase{"ShortValueMissing", {"a.zip", "f", "-b"},
                  "option 'b' (dir to use for temp archive) requires a value"},
        ErrorCase{"ListValueMissing", {"-x"}, "option 'x' (exclude files matching patterns) requires a value"},
        ErrorCase{"LongValueMissing", {"a.zip", "--exclude"},
                  "option 'exclude' (exclude files matching patterns) requires a value"},
        ErrorCase{"ShortUnknown", {"-K"}, "short option 'K' not supported"},
        ErrorCase{"ShortUnknownInGroup", {"-q=3"}, "short option '=' not supported"},
        ErrorCase{"Ambiguous", {"--fi"}, "long option 'fi' ambiguous"},
        ErrorCase{"AmbiguousVersion", {"--v"}, "long option 'v' ambiguous"},
        ErrorCase{"LongUnknown", {"--nosuch-=1"}, "long option 'nosuch' not supported"}),
    [](const ::testing::TestParamInfo<ErrorCase> &info) { return std::string(info.param.name); });

/* ReadNumString inside a run, so that its warnings are captured. */
struct NumberCase {
    // nullptr passes no text at all; that case has a warning of its own.
    const char *text;   /* nullptr: no text */
    // Expected result; -1 means the text was refused.
    int64_t value;
    // Empty when the refusal, or the success, prints nothing.
    const char *warning;
};

TEST(ReadNumString, SizesAndRefusals)
{
    // Suffixes count in powers of 1024, in either case: 10m = 10 * 2^20 = 10485760, and 3t = 3 *
    // 2^40 = 3298534883328. 8388607T is (2^23 - 1) * 2^40 = 2^63 - 2^40, the largest that fits;
    // 8388608T would be 2^63. A two-letter suffix or an unknown letter gives -1 without a warning,
    // while a nine-character text is refused with a length warning.
    const NumberCase cases[] = {
        {"10m", 10485760, ""},
        {"2G", 2147483648LL, ""},
        {"64K", 65536, ""},
        {"3t", 3298534883328LL, ""},
        {"0", 0, ""},
        {"12345678", 12345678, ""},
        {"1023", 1023, ""},
        {"10mb", -1, ""},
        {"10x", -1, ""},
        {"8388607T", 9223370937343148032LL, ""},
        {"8388608T", -1, ""},   /* 2 to the 63rd does not fit */
        {"9999999T", -1, ""},
        {"m10", -1, "        zip warning: Unable to read number (must start with digit): m10\n"},
        {"", -1, "        zip warning: Unable to read number (must start with digit): \n"},
        {"123456789", -1, "        zip warning: Number too long to read (8 characters max): 123456789\n"},
        {nullptr, -1, "        zip warning: Unable to read empty number in ReadNumString\n"},
    };
    // Each case gets its own run so its warning alone is captured.
    for (const NumberCase &c : cases) {
        SCOPED_TRACE(c.text ? c.text : "(null)");
        int64_t value = 0;
        // The lambda replaces the run's usual body; complete_run(0) then ends the run normally, so
        // any warning text reaches result.text.
        auto result = run_archiver({"zip"}, [&] {
            value = ReadNumString(c.text);
            return complete_run(0);
        });
        EXPECT_EQ(value, c.value);
        EXPECT_EQ(result.text, c.warning);
    }
}

TEST(MatchAbbreviation, Table)
{
    // Arguments in match_abbreviation's order; expected is 1 for a match and 0 for none.
    struct Case {
        const char *keyword, *text;
        int case_sensitive, min_chars, expected;
    } cases[] = {
        {"UTF8", "utf", 0, 1, 1},
        {"UTF8", "utf", 1, 1, 0},
        {"UTF8", "UTF8", 1, 1, 1},
        {"no", "non", 0, 1, 0},
        {"escape", "", 0, 1, 0},
        {"escape", "", 0, 0, 1},
        {"escape", "E", 0, 1, 1},
        {"escape", "es", 0, 3, 0},
        {"deflate", "dx", 0, 1, 0},
    };
    // Here "utf" matches "UTF8" only when case is ignored. "non" is longer than "no" and fails. An
    // empty text matches only with min_chars 0. "es" is shorter than the required 3 characters,
    // and "dx" differs from "deflate" at its second letter.
    for (const Case &c : cases) {
        EXPECT_EQ(match_abbreviation(c.keyword, c.text, c.case_sensitive, c.min_chars), c.expected)
            << c.keyword << " / " << c.text << " / " << c.case_sensitive << " / " << c.min_chars;
    }
}

TEST(ArgumentArrays, CopyInsertFree)
{
    // Null-terminated, as an argv is.
    const char *words[] = {"zip", "a", "b", nullptr};
    // A count of 0 copies up to the terminating null; a count of 2 copies just the first two
    // words. A null array gives an empty vector.
    EXPECT_EQ(copy_argument_array(words, 0), (std::vector<std::string>{"zip", "a", "b"}));
    EXPECT_EQ(copy_argument_array(words, 2), (std::vector<std::string>{"zip", "a"}));
    EXPECT_TRUE(copy_argument_array(nullptr, 0).empty());

    std::vector<std::string> array = {"zip", "a"};
    // Each call returns the array's new size. Position 1 inserts "@" before "a"; position 99, past
    // the end, appends. A null word inserts nothing and returns the unchanged 4.
    EXPECT_EQ(insert_argument(array, "@", 1), 3);
    EXPECT_EQ(insert_argument(array, "end", 99), 4);
    EXPECT_EQ(insert_argument(array, nullptr, 0), 4);
    EXPECT_EQ(array, (std::vector<std::string>{"zip", "@", "a", "end"}));
    // Returns the number of words it held (4) and leaves the array empty.
    EXPECT_EQ(free_argument_array(array), 4);
    EXPECT_TRUE(array.empty());
}

} // namespace
