/*
 * progress_test.cpp --
 *
 *	Number and size formatting, and the progress prefixes with clocks
 *	of the test's own.
 */

#include "archiver/base/progress.h"
#include "archiver/base/run_state.h"
#include "tests/archiver/run_helper.h"

#include <gtest/gtest.h>

#include <cstring>
#include <functional>

using namespace archiver;
using archtest::read_stream;

namespace {

// Sizes under 1000 print as they are; larger ones are divided by powers of 1024 and truncated, not
// rounded, to four characters: 1023 is 0.999K and prints "0.9K", 10239 prints "9.9K", 10240 drops
// the decimal as "10K", and 5000000 is 4.77 MiB, printed "4.7M".
TEST(FormatSizeSuffix, TruncatesToFourCharactersAndAUnit)
{
    const struct {
        uint64_t value;
        const char *text;
    } cases[] = {
        {0, "0"},
        {999, "999"},
        {1000, "0.9K"},
        {1023, "0.9K"},
        {1024, "1.0K"},
        {10239, "9.9K"},
        {10240, "10K"},
        {1000000, "976K"},
        {1048576, "1.0M"},
        {5000000, "4.7M"},
        {1000000000000ull, "931G"},
        {5ull << 40, "5.0T"},
        {~0ull, "15?"},
    };
    for (const auto &c : cases) {
        char buffer[SIZE_SUFFIX_BUFFER];
        // Filling the buffer with 'x' first means the expected strings match only if
        // format_size_suffix writes its own terminator.
        std::memset(buffer, 'x', sizeof buffer);
        int length = format_size_suffix(c.value, buffer);
        EXPECT_STREQ(buffer, c.text) << c.value;
        EXPECT_EQ(length, static_cast<int>(std::strlen(c.text))) << c.value;
    }
}

TEST(FormatSizeSuffix, PrintsTheSameToAStream)
{
    FILE *stream = std::tmpfile();
    print_size_suffix(stream, 5000000);
    EXPECT_EQ(read_stream(stream), "4.7M");
    std::fclose(stream);
}

// With "u" a signed -1 prints as its unsigned bit pattern 2^64-1; "5" pads to five columns and "x"
// gives lowercase hexadecimal.
TEST(FormatNumbers, SignedUnsignedAndPrefixes)
{
    EXPECT_STREQ(format_s64(-1, nullptr, nullptr), "-1");
    EXPECT_STREQ(format_s64(-1, nullptr, "u"), "18446744073709551615");
    EXPECT_STREQ(format_s64(INT64_MIN, nullptr, nullptr), "-9223372036854775808");
    EXPECT_STREQ(format_u64(~0ull, nullptr, nullptr), "18446744073709551615");
    EXPECT_STREQ(format_u64(42, "5", nullptr), "   42");
    EXPECT_STREQ(format_u64(255, nullptr, "x"), "ff");
}

// The returned pointers point into a ring of four buffers, so the fifth call reuses the first slot
// and overwrites text a caller may still hold.
TEST(FormatNumbers, FourSlotsPerRing)
{
    const char *first = format_u64(1, nullptr, nullptr);
    const char *second = format_u64(2, nullptr, nullptr);
    const char *third = format_u64(3, nullptr, nullptr);
    const char *fourth = format_u64(4, nullptr, nullptr);
    /* The signed ring is another ring: it leaves these alone. */
    format_s64(-5, nullptr, nullptr);
    EXPECT_STREQ(first, "1");
    EXPECT_STREQ(second, "2");
    EXPECT_STREQ(third, "3");
    EXPECT_STREQ(fourth, "4");
    const char *fifth = format_u64(5, nullptr, nullptr);
    EXPECT_EQ(fifth, first);
    EXPECT_STREQ(first, "5");
}

/* The clocks of the prefix, driven by the test. */
uint64_t fake_microseconds = 0;
// The test sets these values; the two readers below are handed to progress_clocks in place of the
// real clocks.
time_t fake_calendar = 0;
uint64_t read_fake_microseconds() { return fake_microseconds; }
time_t read_fake_calendar() { return fake_calendar; }

class ProgressPrefixTest : public ::testing::Test {
protected:
    // Each test starts from a reset run state, with messages captured in a temporary file and both
    // fake clocks at fixed values.
    void SetUp() override
    {
        reset_run_state();
        streams.mesg_capture.reset(std::tmpfile());
        streams.mesg = streams.mesg_capture.get();
        progress_clocks.microseconds = read_fake_microseconds;
        progress_clocks.calendar = read_fake_calendar;
        fake_microseconds = 1700000000000000ull;
        fake_calendar = 1709622489;   /* 2024-03-05 07:08:09 UTC */
    }
    void TearDown() override
    {
        // Putting the default clocks back keeps later tests from reading the fake ones.
        progress_clocks = ProgressClocks{};
        reset_run_state();
    }

    /* The prefix written by one call, alone. */
    std::string prefix(void (*show)() = show_progress_prefix)
    {
        /* The entry line of the previous prefix has been ended. */
        streams.mesg_line_started = 0;
        // Everything written before the call is read first, so only the new tail is returned.
        std::string before = read_stream(streams.mesg);
        show();
        return read_stream(streams.mesg).substr(before.size());
    }
};

TEST_F(ProgressPrefixTest, CountsBytesVolumeAndTime)
{
    progress.display_counts = 1;
    progress.files_total = 5;
    // Counts show files done and files left, three columns each: with 5 in all and 3 done the
    // prefix reads "  3/  2 ".
    EXPECT_EQ(prefix(), "  0/  5 ");
    progress.files_so_far = 3;
    EXPECT_EQ(prefix(), "  3/  2 ");

    // The state is reset and SetUp run again so each part shows only its own field.
    reset_run_state();
    SetUp();
    progress.display_bytes = 1;
    progress.bytes_so_far = 1024;
    progress.bytes_total = 5000000;
    EXPECT_EQ(prefix(), "[1.0K/4.7M] ");
    progress.bytes_so_far = 3000;     /* the files grew */
    progress.bytes_total = 1000;
    // With 3000 bytes done against 1000 planned, 2000 bytes are over the plan, shown as 1.9K after
    // a '-' in place of '/'.
    EXPECT_EQ(prefix(), "[2.9K-1.9K] ");

    reset_run_state();
    SetUp();
    progress.display_volume = 1;
    split_in.current_in_disk = 0;
    split_out.current_disk = 2;
    progress.display_time = 1;
    // Disks count from one in the prefix, so input disk 0 and output disk 2 show as "1>3"; the
    // time comes from fake_calendar, which the call also stores in clocktime.
    EXPECT_EQ(prefix(), "1>3: 05/07:08:09 ");
    EXPECT_EQ(progress.clocktime, fake_calendar);
}

TEST_F(ProgressPrefixTest, BlankTwinKeepsTheColumns)
{
    progress.display_volume = 1;
    progress.display_counts = 1;
    progress.display_bytes = 1;
    progress.display_time = 1;
    progress.display_est_to_go = 1;
    progress.display_zip_rate = 1;
    progress.files_total = 5;
    progress.bytes_total = 5000000;
    std::string full = prefix();
    std::string blank = prefix(show_blank_progress_prefix);
    // The blank twin keeps the volume and blank columns as wide as the counts and bytes, and has
    // nothing for time, estimate or rate.
    EXPECT_EQ(blank, std::string("1>1: ") + "   /    " + "     /      ");
    /* Volume, counts and bytes take the same width in both. */
    EXPECT_EQ(full.substr(0, blank.size()), "1>1:   0/  5 [   0/4.7M] ");
    // The first prefix starts the byte clock at the current microsecond reading.
    EXPECT_EQ(progress.start_zip_time, fake_microseconds);
}

TEST_F(ProgressPrefixTest, EstimateShowsAfterEightHundredths)
{
    progress.display_est_to_go = 1;
    progress.bytes_total = 1000000;
    EXPECT_EQ(prefix(), "");                 /* starts the clock */
    progress.bytes_so_far = 1000;
    fake_microseconds += 80000;              /* 8 hundredths */
    // At exactly 0.08 seconds there is still no estimate; it needs more time to have passed.
    EXPECT_EQ(prefix(), "");
    fake_microseconds += 10000;              /* 9 hundredths: 11,111 B/s */
    EXPECT_EQ(prefix(), "<1.5m to go> ");   /* 89 seconds */
}

// At 1000 bytes a second, seconds_to_go*1000 bytes left means that many seconds: hours from 3600
// on, minutes from 60, and one decimal while the count is under 11 of its unit.
TEST_F(ProgressPrefixTest, EstimateForms)
{
    const struct {
        uint64_t seconds_to_go;
        const char *text;
    } cases[] = {
        {10 * 3600 + 30 * 60, "<10.5h to go> "},
        {11 * 3600, "< 11h to go> "},
        {3600, "<1.0h to go> "},
        {11 * 60, "< 11m to go> "},
        {10 * 60 + 30, "<10.5m to go> "},
        {60, "<1.0m to go> "},
        {42, "< 42s to go> "},
    };
    progress.display_est_to_go = 1;
    prefix();                                /* starts the clock */
    fake_microseconds += 1000000;            /* one second ... */
    progress.bytes_so_far = 1000;            /* ... at 1,000 bytes a second */
    for (const auto &c : cases) {
        progress.bytes_total = progress.bytes_so_far + c.seconds_to_go * 1000;
        EXPECT_EQ(prefix(), c.text) << c.seconds_to_go;
    }
    progress.bytes_total = 0;                /* more done than planned */
    // More bytes done than planned shows zero seconds left.
    EXPECT_EQ(prefix(), "<  0s to go> ");
}

TEST_F(ProgressPrefixTest, RateAfterTheFirstEntry)
{
    progress.display_zip_rate = 1;
    EXPECT_EQ(prefix(), "");
    fake_microseconds += 1000000;
    progress.bytes_so_far = 1048576;
    EXPECT_EQ(prefix(), "{1.0MB/s} ");
    progress.bytes_so_far = 0;
    EXPECT_EQ(prefix(), "{   1B/s} ");
}

// An open entry line is ended with a newline before the prefix, and the line is marked open again
// after it; while global dots run, the prefix follows the dots on the same line.
TEST_F(ProgressPrefixTest, EndsAnOpenLineUnlessGlobalDotsRun)
{
    progress.display_counts = 1;
    std::fputs("  adding: a", streams.mesg);
    streams.mesg_line_started = 1;
    show_progress_prefix();
    EXPECT_EQ(read_stream(streams.mesg), "  adding: a\n  0/  0 ");
    EXPECT_EQ(streams.mesg_line_started, 1);

    progress.display_globaldots = 1;
    std::fputs("...", streams.mesg);
    show_progress_prefix();
    EXPECT_EQ(read_stream(streams.mesg), "  adding: a\n  0/  0 ...  0/  0 ");
}

// The log gets the prefix only with logall set; with noisy cleared nothing reaches mesg, and a
// second prefix in the log starts with a newline because its line is open.
TEST_F(ProgressPrefixTest, QuietAndLogRules)
{
    FILE *log = std::tmpfile();
    streams.logfile.reset(log);
    progress.display_counts = 1;
    prefix();
    EXPECT_EQ(read_stream(log), "");         /* the log only with logall */
    streams.logall = 1;
    streams.noisy = 0;
    EXPECT_EQ(prefix(), "");
    EXPECT_EQ(read_stream(log), "  0/  0 ");
    EXPECT_EQ(streams.logfile_line_started, 1);
    show_progress_prefix();
    EXPECT_EQ(read_stream(log), "  0/  0 \n  0/  0 ");
}

TEST(MicrosecondClock, FollowsTheTimeOfDay)
{
    uint64_t before = static_cast<uint64_t>(std::time(nullptr)) * 1000000u;
    uint64_t now = microsecond_clock();
    // One second is added because time() truncates to whole seconds while the clock read in
    // between keeps the fraction.
    uint64_t after = static_cast<uint64_t>(std::time(nullptr) + 1) * 1000000u;
    EXPECT_GE(now, before);
    EXPECT_LE(now, after);
}

} // namespace
