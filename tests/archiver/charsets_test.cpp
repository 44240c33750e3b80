/*
 * charsets_test.cpp --
 *
 *	Conversions between the local, wide, UTF-8, escaped and display forms
 *	of names, in a UTF-8 locale and in the C locale.
 */

#include "archiver/base/run_state.h"
#include "archiver/files/charsets.h"
#include "tests/archiver/files_test_support.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

using namespace archiver;
using archtest::LocaleGuard;

namespace {

// Checks the archiver's conversions between locale multibyte (local), wide, UTF-8, escape and
// display forms of names. The escape form writes a character as "#U" and four hex digits, or above
// 0xFFFF as "#L" and six. Every test starts and ends with reset_run_state, so settings changed in
// one test, such as unicode_escape_all, do not reach another. LocaleGuard sets a locale for a
// test's scope, and ASSERT_TRUE stops the test when that locale is unavailable. Invalid input and
// null pointers give an empty optional.
class CharsetsTest : public ::testing::Test {
protected:
    void SetUp() override { reset_run_state(); }
    void TearDown() override { reset_run_state(); }
};

// An empty optional string, the expected result wherever a conversion to a narrow string fails.
std::optional<std::string> none;

TEST_F(CharsetsTest, Utf8ToWideAndBack)
{
    LocaleGuard locale("C.UTF-8");
    ASSERT_TRUE(locale.ok());
    struct Case {
        const char *utf8;
        std::wstring wide;
    } cases[] = {
        {"", L""},
        {"abc", L"abc"},
        {"\x7f", L"\x7f"},
        {"\xc2\x80", std::wstring(1, 0x80)},
        {"\xc3\xa9", std::wstring(1, 0xE9)},
        {"\xef\xbf\xbf", std::wstring(1, 0xFFFF)},
        {"\xf0\x9f\x98\x80", std::wstring(1, 0x1F600)},
        {"\xf4\x8f\xbf\xbf", std::wstring(1, 0x10FFFF)},
        {"\xfb\xbf\xbf\xbf\xbf", std::wstring(1, 0x3FFFFFF)},
        {"\xfc\x84\x80\x80\x80\x80", std::wstring(1, 0x4000000)},
        {"\xfd\xbf\xbf\xbf\xbf\xbf", std::wstring(1, 0x7FFFFFFF)},
    };
    // Each case is converted both ways, and SCOPED_TRACE labels a failure with the input bytes.
    for (const Case &c : cases) {
        SCOPED_TRACE(c.utf8);
        EXPECT_EQ(utf8_to_wide_string(c.utf8), c.wide);
        EXPECT_EQ(wide_to_utf8_string(c.wide.c_str()), std::string(c.utf8));
    }
}

TEST_F(CharsetsTest, Utf8DecodingTakesOverlongFormsAndStopsAtZero)
{
    /* Overlong and surrogate forms decode as they stand; a sequence that
     * decodes to 0 ends the text. */
    EXPECT_EQ(utf8_to_wide_string("\xc1\x81"), L"A");
    EXPECT_EQ(utf8_to_wide_string("\xed\xa0\x80"), std::wstring(1, 0xD800));
    // The two bytes in the middle decode to 0, so the result stops at "ab" and "cd" is dropped.
    EXPECT_EQ(utf8_to_wide_string("ab\xc0\x80" "cd"), L"ab");
}

TEST_F(CharsetsTest, InvalidAndCutOffUtf8GivesNone)
{
    LocaleGuard locale("C.UTF-8");
    ASSERT_TRUE(locale.ok());
    const char *invalid[] = {
        "\x80",            /* stray continuation byte */
        "a\xbf",
        "\xfe",            /* never a lead byte */
        "\xff",
        "\xc3" "A",        /* lead byte followed by ASCII */
        "\xe2\x82",        /* cut off at the end */
        "\xf0\x9f\x98",
        "\xfd\xbf\xbf\xbf\xbf",
        "\xfc",            /* a 6-byte lead byte alone */
        "\xfc\x84\x80\x80\x80",
        "\xfc\x84\x80\x80\x80" "A",
    };
    // Each input must fail in all three conversions that start from UTF-8.
    for (const char *text : invalid) {
        // PrintToString shows the raw bytes escaped in the trace.
        SCOPED_TRACE(testing::PrintToString(std::string(text)));
        EXPECT_EQ(utf8_to_wide_string(text), std::nullopt);
        EXPECT_EQ(utf8_to_local_string(text), none);
        EXPECT_EQ(utf8_to_escape_string(text), none);
    }
}

TEST_F(CharsetsTest, WideToUtf8RefusesNegativeValues)
{
    std::wstring negative = L"a";
    // With a signed 32-bit wchar_t, as with glibc, both this value and 0x80000000 are negative and
    // give no UTF-8.
    negative += static_cast<wchar_t>(-1);
    EXPECT_EQ(wide_to_utf8_string(negative.c_str()), none);
    std::wstring top(1, static_cast<wchar_t>(0x80000000u));
    EXPECT_EQ(wide_to_utf8_string(top.c_str()), none);
}

TEST_F(CharsetsTest, Escapes)
{
    struct Case {
        uint32_t value;
        const char *escape;
    } cases[] = {
        {0x0, "#U0000"},
        {0x9, "#U0009"},
        {0xE9, "#U00e9"},
        {0xFFFF, "#Uffff"},
        {0x10000, "#L010000"},
        {0x1F600, "#L01f600"},
        {0x1000000, "#L000000"},   /* only the low three bytes */
        {0x12345678, "#L345678"},
    };
    // Values up to 0xFFFF give four lowercase hex digits after "#U"; larger ones keep only their
    // low three bytes, so 0x12345678 gives "#L345678".
    for (const Case &c : cases) {
        EXPECT_EQ(wide_char_to_escape_string(static_cast<wchar_t>(c.value)), c.escape);
    }

    LocaleGuard locale("C.UTF-8");
    ASSERT_TRUE(locale.ok());
    EXPECT_EQ(local_to_escape_string("a\xc3\xa9"), "a#U00e9");
    // Tab and 0x7f are escaped, while "~" and the blank stay, so control characters count as
    // needing escapes here.
    EXPECT_EQ(local_to_escape_string("a\tb\x7f~ "), "a#U0009b#U007f~ ");
    EXPECT_EQ(utf8_to_escape_string("x\xf0\x9f\x98\x80"), "x#L01f600");
    EXPECT_EQ(wide_to_escape_string(L""), "");
}

TEST_F(CharsetsTest, DisplayForm)
{
    // A byte below 0x20 becomes "^" and the byte plus 0x40, so 0x1b gives "^[" and 0x1f gives
    // "^_"; 0x7f and higher bytes pass unchanged.
    EXPECT_EQ(local_to_display_string("a\x1b" "b"), "a^[b");
    EXPECT_EQ(local_to_display_string("\x01\t\x1f"), "^A^I^_");
    EXPECT_EQ(local_to_display_string("\x7f\x80\xe9 "), "\x7f\x80\xe9 ");
    EXPECT_EQ(local_to_display_string(""), "");
}

TEST_F(CharsetsTest, NoneInGivesNoneOut)
{
    // Every conversion gives an empty result for a null pointer.
    EXPECT_EQ(local_to_display_string(nullptr), none);
    EXPECT_EQ(local_to_wide_string(nullptr), std::nullopt);
    EXPECT_EQ(wide_to_escape_string(nullptr), none);
    EXPECT_EQ(wide_to_local_string(nullptr), none);
    EXPECT_EQ(utf8_to_wide_string(nullptr), std::nullopt);
    EXPECT_EQ(wide_to_utf8_string(nullptr), none);
    EXPECT_EQ(local_to_escape_string(nullptr), none);
    EXPECT_EQ(local_to_utf8_string(nullptr), none);
    EXPECT_EQ(utf8_to_escape_string(nullptr), none);
    EXPECT_EQ(utf8_to_local_string(nullptr), none);
}

TEST_F(CharsetsTest, LocalFormsInAUtf8Locale)
{
    LocaleGuard locale("C.UTF-8");
    ASSERT_TRUE(locale.ok());
    EXPECT_EQ(local_to_wide_string("a\xc3\xa9"), (std::wstring{L'a', 0xE9}));
    EXPECT_EQ(local_to_utf8_string("a\xc3\xa9"), "a\xc3\xa9");
    EXPECT_EQ(utf8_to_local_string("Gr\xc3\xbc\xc3\x9f" "e"), "Gr\xc3\xbc\xc3\x9f" "e");
    /* Latin-1 bytes are not valid here. */
    EXPECT_EQ(local_to_wide_string("\xe9"), std::nullopt);
    EXPECT_EQ(local_to_escape_string("\xe9"), none);
    EXPECT_EQ(local_to_utf8_string("caf\xe9"), none);
    /* A surrogate has no local form and is escaped. */
    std::wstring surrogate = L"a";
    surrogate += static_cast<wchar_t>(0xD800);
    EXPECT_EQ(wide_to_local_string(surrogate.c_str()), "a#Ud800");
}

TEST_F(CharsetsTest, EscapeAllEscapesEveryNonAsciiCharacter)
{
    LocaleGuard locale("C.UTF-8");
    ASSERT_TRUE(locale.ok());
    // The setting is changed directly; TearDown's reset_run_state puts it back.
    settings.unicode_escape_all = 1;
    EXPECT_EQ(utf8_to_local_string("Gr\xc3\xbc\xc3\x9f" "e"), "Gr#U00fc#U00dfe");
    EXPECT_EQ(utf8_to_local_string("\xf0\x9f\x98\x80.txt"), "#L01f600.txt");
    /* ASCII stays as it is, controls included. */
    EXPECT_EQ(utf8_to_local_string("a\tb"), "a\tb");
}

TEST_F(CharsetsTest, CLocaleHasNoLocalFormForNonAscii)
{
    LocaleGuard locale("C");
    ASSERT_TRUE(locale.ok());
    // In the C locale non-ASCII characters leave only as escapes, and non-ASCII local bytes fail
    // to convert.
    EXPECT_EQ(wide_to_local_string(L"a\u00e9b"), "a#U00e9b");
    EXPECT_EQ(utf8_to_local_string("caf\xc3\xa9"), "caf#U00e9");
    EXPECT_EQ(utf8_to_local_string("\xf0\x9f\x98\x80"), "#L01f600");
    EXPECT_EQ(local_to_wide_string("abc"), L"abc");
    EXPECT_EQ(local_to_wide_string("\xe9"), std::nullopt);
    EXPECT_EQ(local_to_utf8_string("abc"), "abc");
    EXPECT_EQ(local_to_escape_string("a\x01"), "a#U0001");
}

} // namespace
