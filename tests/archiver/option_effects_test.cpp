/*
 * option_effects_test.cpp --
 *
 *	What the option loop makes of the words: the settings of each
 *	option, the value rules of -s, -ds, -t, -tt, -UN, -Z and -v, the
 *	archive name, file names and patterns, names from standard input,
 *	and the errors of the loop and of the checks after it.
 */

#include "archiver/driver/run_frame.h"
#include "archiver/base/run_state.h"
#include "archiver/command/option_loop.h"
#include "archiver/os/dos_time.h"
#include "tests/archiver/option_child.h"
#include "tests/archiver/run_helper.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <functional>
#include <ostream>
#include <string>
#include <vector>

using namespace archiver;
using archtest::ChildSetup;
using archtest::run_archiver;
using archtest::run_in_child;
using archtest::TempDir;

namespace {

/* The state a run has when its command-line checks are done. */
struct Snapshot {
    // Holds what read_command_line returned; every other field is copied only when this equals
    // RUN_GOES_ON, so after a failed loop they all keep their defaults.
    int loop_result = 0;
    RunSettings settings;
    ProgressState progress;
    int split_method = 0;
    uint64_t split_size = 0;
    std::vector<filter_node> filterlist;
    std::vector<pattern_entry> patterns;
    int icount = 0;
    int Rcount = 0;
    std::vector<std::string> filelist;
    std::vector<std::string> args;
    std::string zipfile, in_path, out_path;
    int word_state = 0, first_name_index = 0, must_match = 0, grow_in_place = 0;
    int names_from_stdin = 0, out_given = 0;
    // Stores the negation of loop.answer_stream, so it is true exactly when the loop left no
    // answer stream set.
    bool answer_stream_none = false;
    int noisy = 0, logall = 0, logfile_append = 0;
};

// Written by take_snapshot during a run and read by the tests after it returns. In a forked child
// only the child's copy changes, which is why the child tests print the fields they check from
// inside the body.
Snapshot snapshot;

/* A run that ends after its command line, as runs did before the run flow
 * was there: these tests look at the option loop and its checks only. */
int command_line_only()
{
    // Any value other than RUN_GOES_ON is the run's final status and is handed back unchanged.
    int status = archiver::read_command_line();
    // When the loop lets the run go on, it is ended at once through complete_run, so nothing past
    // the command line is done.
    return status != archiver::RUN_GOES_ON ? status : archiver::complete_run(0);
}

int take_snapshot()
{
    // Resetting first keeps values from an earlier run out of this one, and leaves every field but
    // loop_result at its default when the loop fails.
    snapshot = Snapshot{};
    snapshot.loop_result = read_command_line();
    // A failing loop ends the run with the loop's own status, skipping the copies.
    if (snapshot.loop_result != RUN_GOES_ON) {
        return snapshot.loop_result;
    }
    Snapshot &s = snapshot;
    // The copies are taken before complete_run is called, so they show the state right after the
    // command-line checks and not anything complete_run may do to it.
    s.settings = settings;
    s.progress = progress;
    s.split_method = split_out.split_method;
    s.split_size = split_out.split_size;
    s.filterlist = lists.filterlist;
    s.patterns = lists.patterns;
    s.icount = lists.icount;
    s.Rcount = lists.Rcount;
    s.filelist = lists.filelist;
    s.args = archive_io.args;
    s.zipfile = archive_io.zipfile;
    s.in_path = archive_io.in_path;
    s.out_path = archive_io.out_path;
    s.word_state = loop.word_state;
    s.first_name_index = loop.first_name_index;
    s.must_match = loop.must_match;
    s.grow_in_place = loop.grow_in_place;
    s.names_from_stdin = loop.names_from_stdin;
    s.out_given = loop.out_given;
    s.answer_stream_none = !loop.answer_stream;
    s.noisy = streams.noisy;
    s.logall = streams.logall;
    s.logfile_append = streams.logfile_append;
    // complete_run's value becomes the run's status, which SettingTest requires to be 0.
    return complete_run(0);
}

std::vector<std::string> with_name(const std::vector<std::string> &words)
{
    // Word zero is the program name, so a case lists only its options: {"-3"} becomes {"zip",
    // "-3"}.
    std::vector<std::string> all = {"zip"};
    all.insert(all.end(), words.begin(), words.end());
    return all;
}

/* A run whose command line is read without error. */
struct SettingCase {
    // Also the name of the generated test, so it may hold only letters, digits and underscores.
    const char *name;
    std::vector<std::string> words;
    std::function<void(const Snapshot &)> check;
};

// Found by gtest through argument-dependent lookup, so a failing case prints as its name instead
// of as raw bytes.
void PrintTo(const SettingCase &c, std::ostream *os)
{
    *os << c.name;
}

class SettingTest : public ::testing::TestWithParam<SettingCase> {};

TEST_P(SettingTest, SetsTheRunSettings)
{
    const SettingCase &c = GetParam();
    // take_snapshot is the run body, so the snapshot is filled from this exact run.
    auto result = run_archiver(with_name(c.words), take_snapshot);
    // Both asserts must pass before the check runs, so a check never sees a snapshot whose fields
    // were not copied.
    ASSERT_EQ(result.status, 0) << result.text;
    ASSERT_EQ(snapshot.loop_result, RUN_GOES_ON);
    c.check(snapshot);
}

// Sizes given as bare numbers are counted in units of this value: "-s 64" gives 64 * 1048576 =
// 67108864 bytes.
constexpr uint64_t MiB = 1048576;

/* What differs from the defaults in a run with these settings. */
RunSettings defaults_with(const std::function<void(RunSettings &)> &change)
{
    // Starts from a default RunSettings, so comparing the whole struct also catches any field an
    // option changes that the lambda does not name.
    RunSettings expected;
    change(expected);
    return expected;
}

// The last lambda names each instance after its case.
INSTANTIATE_TEST_SUITE_P(
    Options, SettingTest,
    ::testing::Values(
        SettingCase{"NoWords", {}, [](const Snapshot &s) {
                        // With no words at all the settings stay at their defaults, word_state
                        // stays 0 and there is no archive name.
                        EXPECT_TRUE(s.settings == RunSettings{});
                        EXPECT_EQ(s.word_state, 0);
                        EXPECT_EQ(s.zipfile, "");
                    }},
        SettingCase{"Store", {"-0"}, [](const Snapshot &s) {
                        // -0 sets both the method and the level to 0.
                        EXPECT_TRUE(s.settings == defaults_with([](RunSettings &r) {
                                        r.method = 0;
                                        r.level = 0;
                                    }));
                    }},
        SettingCase{"Level", {"-3"}, [](const Snapshot &s) { EXPECT_EQ(s.settings.level, 3); }},
        SettingCase{"Flags",
                    {"-A", "-c", "-D", "-F", "-FI", "-FS", "-fd", "-fz", "-J", "-k", "-m", "-nw",
                     "-o", "-RE", "-T", "-ws", "-y", "-z", "-l"},
                    [](const Snapshot &s) {
                        // The whole struct is compared, so a word in this list that changed any
                        // field not named below would make the case fail. -D is the one word here
                        // that sets its field to 0.
                        EXPECT_TRUE(s.settings == defaults_with([](RunSettings &r) {
                                        r.adjust = 1;
                                        r.ask_entry_comments = 1;
                                        r.dirnames = 0;
                                        r.fix = 1;
                                        r.allow_fifo = 1;
                                        r.filesync = 1;
                                        r.use_descriptors = 1;
                                        r.force_zip64 = 1;
                                        r.strip_leading_data = 1;
                                        r.dosify = 1;
                                        r.dispose = 1;
                                        r.no_wild = 1;
                                        r.archive_time_latest = 1;
                                        r.test_archive = 1;
                                        r.wild_stop_at_dir = 1;
                                        r.linkput = 1;
                                        r.ask_archive_comment = 1;
                                        r.translate_eol = 1;
                                    }));
                    }},
        SettingCase{"Negations", {"-FI-", "-fz-", "-j-", "-X-", "-sU-"}, [](const Snapshot &s) {
                        // A negated word does not always give 0: -j- gives pathput 1, -X- gives
                        // extra_fields 2 and -sU- gives show_files 6.
                        EXPECT_EQ(s.settings.allow_fifo, 0);
                        EXPECT_EQ(s.settings.force_zip64, 0);
                        EXPECT_EQ(s.settings.pathput, 1);
                        EXPECT_EQ(s.settings.extra_fields, 2);
                        EXPECT_EQ(s.settings.show_files, 6);
                    }},
        SettingCase{"MoreFlags", {"-FF", "-ll", "-j", "-X", "-su", "-DF", "-g", "-MM"},
                    [](const Snapshot &s) {
                        // Doubled letters give level 2 (-FF, -ll); -g and -MM also set
                        // grow_in_place and must_match, which live in the loop state rather than
                        // in RunSettings.
                        EXPECT_EQ(s.settings.fix, 2);
                        EXPECT_EQ(s.settings.translate_eol, 2);
                        EXPECT_EQ(s.settings.pathput, 0);
                        EXPECT_EQ(s.settings.extra_fields, 0);
                        EXPECT_EQ(s.settings.show_files, 3);
                        EXPECT_EQ(s.settings.diff_mode, 1);
                        EXPECT_EQ(s.settings.allow_empty_archive, 1);
                        EXPECT_EQ(s.grow_in_place, 1);
                        EXPECT_EQ(s.must_match, 1);
                    }},
        SettingCase{"Values",
                    {"-b", "tmp", "-n", ".a:.b", "-pp", "abc/", "-TT", "check {}", "-sf-"},
                    [](const Snapshot &s) {
                        // -b sets both the path and the flag saying one was given; -sf- gives
                        // show_files 2.
                        EXPECT_EQ(s.settings.temp_dir_given, 1);
                        EXPECT_EQ(s.settings.tempath, "tmp");
                        EXPECT_EQ(s.settings.special, ".a:.b");
                        EXPECT_EQ(s.settings.path_prefix, "abc/");
                        EXPECT_EQ(s.settings.test_command, "check {}");
                        EXPECT_EQ(s.settings.show_files, 2);
                    }},
        SettingCase{"Displays", {"-db", "-dc", "-de", "-dr", "-du", "-dv", "-dt", "-dc-"},
                    [](const Snapshot &s) {
                        // Words are applied in order and the last one wins: the closing -dc-
                        // undoes the earlier -dc, so display_counts ends at 0.
                        EXPECT_EQ(s.progress.display_bytes, 1);
                        EXPECT_EQ(s.progress.display_counts, 0);
                        EXPECT_EQ(s.progress.display_est_to_go, 1);
                        EXPECT_EQ(s.progress.display_zip_rate, 1);
                        EXPECT_EQ(s.progress.display_usize, 1);
                        EXPECT_EQ(s.progress.display_volume, 1);
                        EXPECT_EQ(s.progress.display_time, 1);
                    }},
        SettingCase{"Dots", {"-dd"}, [](const Snapshot &s) {
                        // -dd alone turns dots on (count -1) with the 10 MiB size, 10485760 bytes,
                        // and leaves global dots off.
                        EXPECT_EQ(s.progress.dot_size, static_cast<int64_t>(10 * MiB));
                        EXPECT_EQ(s.progress.dot_count, -1);
                        EXPECT_EQ(s.progress.display_globaldots, 0);
                    }},
        SettingCase{"DotsKeepAnEarlierSize", {"-ds", "1", "-dg"}, [](const Snapshot &s) {
                        // A bare -ds number counts MiB, so "1" gives 1048576; -dg then turns dots
                        // on without replacing that earlier size.
                        EXPECT_EQ(s.progress.dot_size, static_cast<int64_t>(MiB));
                        EXPECT_EQ(s.progress.dot_count, -1);
                        EXPECT_EQ(s.progress.display_globaldots, 1);
                    }},
        SettingCase{"DotsOff", {"-dg", "-dd-"}, [](const Snapshot &s) {
                        // -dd- after -dg clears both the dot count and global dots.
                        EXPECT_EQ(s.progress.dot_count, 0);
                        EXPECT_EQ(s.progress.display_globaldots, 0);
                    }},
        SettingCase{"DotSizeEmpty", {"-ds="}, [](const Snapshot &s) {
                        // An empty value after "=" falls back to the 10 MiB size and still turns
                        // dots on.
                        EXPECT_EQ(s.progress.dot_size, static_cast<int64_t>(10 * MiB));
                        EXPECT_EQ(s.progress.dot_count, -1);
                    }},
        SettingCase{"DotSizeBytes", {"-ds", "32k"}, [](const Snapshot &s) {
                        // "32k" is 32 * 1024 = 32768 bytes, the smallest size DotSizeTooSmall's
                        // message allows.
                        EXPECT_EQ(s.progress.dot_size, 32768);
                    }},
        SettingCase{"VerboseSetsTheDotSizeOnly", {"-v", "a.zip", "f"}, [](const Snapshot &s) {
                        // With other words after it, -v only raises verbose and sets the 10 MiB
                        // size; dot_count stays 0, so no dots are shown.
                        EXPECT_EQ(s.settings.verbose, 1);
                        EXPECT_EQ(s.progress.dot_size, static_cast<int64_t>(10 * MiB));
                        EXPECT_EQ(s.progress.dot_count, 0);
                    }},
        SettingCase{"QuietTakesOneVerboseBack", {"-v", "-v", "-q", "a.zip"}, [](const Snapshot &s) {
                        // Two -v give 2 and -q takes one back to 1, while also turning noisy off.
                        EXPECT_EQ(s.settings.verbose, 1);
                        EXPECT_EQ(s.noisy, 0);
                    }},
        SettingCase{"VerboseAfterQuietIsNoisy", {"-q", "-v", "a.zip"}, [](const Snapshot &s) {
                        // A later -v turns noisy back on after -q, so order decides.
                        EXPECT_EQ(s.settings.verbose, 1);
                        EXPECT_EQ(s.noisy, 1);
                    }},
        SettingCase{"SplitMebibytes", {"-s", "64"}, [](const Snapshot &s) {
                        // A bare number is MiB: 64 gives 67108864 bytes, with split_method 1.
                        EXPECT_EQ(s.split_size, 64 * MiB);
                        EXPECT_EQ(s.split_method, 1);
                    }},
        SettingCase{"SplitSmallest", {"-s", "64k"}, [](const Snapshot &s) {
                        // 64k = 65536 bytes, the minimum; SplitTooSmall shows 1024 refused.
                        EXPECT_EQ(s.split_size, 65536u);
                    }},
        SettingCase{"SplitOffByZero", {"-s", "0"}, [](const Snapshot &s) {
                        // A size of 0 turns splitting off with split_method -1 instead of failing
                        // the minimum check.
                        EXPECT_EQ(s.split_method, -1);
                    }},
        SettingCase{"SplitOffByDash", {"-s", "-"}, [](const Snapshot &s) {
                        EXPECT_EQ(s.split_method, -1);
                    }},
        SettingCase{"SplitPauseKept", {"-sp", "-s", "1g"}, [](const Snapshot &s) {
                        // -sp given first keeps method 2 though -s follows; "1g" is 1024 MiB, and
                        // pausing also sets use_descriptors.
                        EXPECT_EQ(s.split_method, 2);
                        EXPECT_EQ(s.split_size, 1024 * MiB);
                        EXPECT_EQ(s.settings.use_descriptors, 1);
                    }},
        SettingCase{"SplitNameInEitherCase", {"-s", "1m", "-O", "out.ZIP", "in.zip"},
                    [](const Snapshot &s) { EXPECT_EQ(s.out_path, "out.ZIP"); }},
        SettingCase{"DatesInBothForms", {"-t", "2026-03-04", "-tt", "03052026"},
                    [](const Snapshot &s) {
                        // -t takes yyyy-mm-dd and -tt takes mmddyyyy; each packs to the given day
                        // at 00:00:00.
                        EXPECT_EQ(s.settings.before, pack_dos_datetime(2026, 3, 4, 0, 0, 0));
                        EXPECT_EQ(s.settings.after, pack_dos_datetime(2026, 3, 5, 0, 0, 0));
                    }},
        SettingCase{"DateBefore1980", {"-t", "01011970"}, [](const Snapshot &s) {
                        // A year before 1980 is not refused but clamped to DOS_TIME_MIN.
                        EXPECT_EQ(s.settings.before, DOS_TIME_MIN);
                    }},
        SettingCase{"LastDateAnMsDosDateHolds", {"-t", "2107-12-31", "-tt", "12312107"},
                    [](const Snapshot &s) {
                        // 2107-12-31 is the last day accepted; both forms pack it to the same
                        // value. One year later is refused (YearAnMsDosDateCannotHold).
                        EXPECT_EQ(s.settings.before, pack_dos_datetime(2107, 12, 31, 0, 0, 0));
                        EXPECT_EQ(s.settings.after, s.settings.before);
                    }},
        SettingCase{"UnicodeEscape", {"-UN=e"}, [](const Snapshot &s) {
                        // The value after "=" is read without regard to case; "e" turns escaping
                        // on and leaves the mismatch mode at 0.
                        EXPECT_EQ(s.settings.unicode_escape_all, 1);
                        EXPECT_EQ(s.settings.unicode_mismatch, 0);
                    }},
        SettingCase{"UnicodeWarn", {"-UN", "W"}, [](const Snapshot &s) {
                        // "W" gives mismatch mode 1.
                        EXPECT_EQ(s.settings.unicode_mismatch, 1);
                    }},
        SettingCase{"UnicodeIgnoreNo", {"-UN=ign", "--unicode=No"}, [](const Snapshot &s) {
                        // Two -UN words are allowed; the value left after the later one,
                        // --unicode=No, is 3.
                        EXPECT_EQ(s.settings.unicode_mismatch, 3);
                    }},
        SettingCase{"UnicodeUtf8", {"-UN", "utf"}, [](const Snapshot &s) {
                        // "utf" sets utf8_force rather than a mismatch mode.
                        EXPECT_EQ(s.settings.utf8_force, 1);
                    }},
        SettingCase{"Deflate", {"-Z", "d"}, [](const Snapshot &s) { EXPECT_EQ(s.settings.method, 8); }},
        SettingCase{"StoreMethod", {"-Z", "ST"}, [](const Snapshot &s) { EXPECT_EQ(s.settings.method, 0); }},
        SettingCase{"Actions", {"-d", "a.zip"}, [](const Snapshot &s) {
                        // Each action word gives its own code: -d 0, -u 2, -f 3, -U 4. Two action
                        // words in one line fail (TwoActions, SameActionTwice).
                        EXPECT_EQ(s.settings.archive_action, 0);
                    }},
        SettingCase{"Update", {"-u"}, [](const Snapshot &s) { EXPECT_EQ(s.settings.archive_action, 2); }},
        SettingCase{"Freshen", {"-f"}, [](const Snapshot &s) { EXPECT_EQ(s.settings.archive_action, 3); }},
        SettingCase{"Copy", {"-U"}, [](const Snapshot &s) { EXPECT_EQ(s.settings.archive_action, 4); }},
        SettingCase{"Recursions", {"-r", "-r"}, [](const Snapshot &s) { EXPECT_EQ(s.settings.recurse, 1); }},
        SettingCase{"LogOptionsWithoutLog", {"-li", "-la"}, [](const Snapshot &s) {
                        // -li and -la are recorded even with no -lf: logall stays 0 and the append
                        // flag becomes 1.
                        EXPECT_EQ(s.logall, 0);
                        EXPECT_EQ(s.logfile_append, 1);
                    }},
        SettingCase{"NamesFromStdinWithoutArchive", {"-@"}, [](const Snapshot &s) {
                        // -@ with no archive name still sets names_from_stdin and leaves no answer
                        // stream.
                        EXPECT_EQ(s.names_from_stdin, 1);
                        EXPECT_TRUE(s.answer_stream_none);
                    }},
        SettingCase{"ArchiveAndFiles", {"backup", "f", "g"}, [](const Snapshot &s) {
                        // A name without a suffix gets ".zip", and the archive, in and out paths
                        // all take that name. first_name_index 2 points at "f" in {"zip",
                        // "backup", "f", "g"}; word_state ends at 4.
                        EXPECT_EQ(s.zipfile, "backup.zip");
                        EXPECT_EQ(s.in_path, "backup.zip");
                        EXPECT_EQ(s.out_path, "backup.zip");
                        EXPECT_EQ(s.filelist, (std::vector<std::string>{"f", "g"}));
                        EXPECT_EQ(s.first_name_index, 2);
                        EXPECT_EQ(s.word_state, 4);
                    }},
        SettingCase{"ArchiveNameWithSuffix", {"dir.d/backup.tar"}, [](const Snapshot &s) {
                        // A name that already ends in a suffix is kept as it is, and the dot in
                        // the directory does not count. With no file names after it, word_state
                        // ends at 3 rather than 4.
                        EXPECT_EQ(s.zipfile, "dir.d/backup.tar");
                        EXPECT_EQ(s.word_state, 3);
                    }},
        SettingCase{"FileNamesAfterDashDash", {"a.zip", "--", "-q", "--", "f"},
                    [](const Snapshot &s) {
                        // After the first "--" that follows the archive name, every word is a file
                        // name, "-q" and a second "--" included, so noisy stays 1.
                        // first_name_index 3 is "-q".
                        EXPECT_EQ(s.filelist, (std::vector<std::string>{"-q", "--", "f"}));
                        EXPECT_EQ(s.noisy, 1);
                        EXPECT_EQ(s.first_name_index, 3);
                    }},
        SettingCase{"PatternsAtTheArchiveName", {"-x", "*.o", "-i", "src/*", "@", "a.zip", "f"},
                    [](const Snapshot &s) {
                        // -x and -i words before the archive become pattern entries in order, each
                        // with its option letter; icount counts the one -i.
                        EXPECT_EQ(s.patterns,
                                  (std::vector<pattern_entry>{{"*.o", 'x'}, {"src/*", 'i'}}));
                        EXPECT_TRUE(s.filterlist.empty());
                        EXPECT_EQ(s.icount, 1);
                        EXPECT_EQ(s.settings.allow_empty_archive, 1);
                    }},
        SettingCase{"PatternsKeepTheirPathsUnderJ", {"-j", "-x", "./dir/*.o", "@", "a.zip"},
                    [](const Snapshot &s) {
                        // The leading "./" is dropped from the pattern, but its directory stays
                        // even under -j.
                        EXPECT_EQ(s.patterns, (std::vector<pattern_entry>{{"dir/*.o", 'x'}}));
                        EXPECT_EQ(s.settings.pathput, 0);
                    }},
        SettingCase{"PatternsWithoutArchiveName", {"-x", "*.o"}, [](const Snapshot &s) {
                        // Patterns are recorded when no archive name follows at all.
                        EXPECT_EQ(s.patterns, (std::vector<pattern_entry>{{"*.o", 'x'}}));
                    }},
        SettingCase{"RecursionPatterns", {"-R", "a.zip", "*.c", "*.h"}, [](const Snapshot &s) {
                        // Under -R the words after the archive name are R patterns, not files:
                        // filelist stays empty, Rcount is 2, word_state ends at 6 and
                        // first_name_index 3 points at "*.c".
                        EXPECT_EQ(s.patterns,
                                  (std::vector<pattern_entry>{{"*.c", 'R'}, {"*.h", 'R'}}));
                        EXPECT_EQ(s.Rcount, 2);
                        EXPECT_EQ(s.word_state, 6);
                        EXPECT_EQ(s.first_name_index, 3);
                        EXPECT_TRUE(s.filelist.empty());
                    }},
        SettingCase{"OutMakesCopyMode", {"-O", "out", "in.zip"}, [](const Snapshot &s) {
                        // -O with no file names gets ".zip" and turns on copy mode with action 4,
                        // as -U would.
                        EXPECT_EQ(s.out_path, "out.zip");
                        EXPECT_EQ(s.in_path, "in.zip");
                        EXPECT_EQ(s.settings.copy_only, 1);
                        EXPECT_EQ(s.settings.archive_action, 4);
                    }},
        SettingCase{"OutWithFileNames", {"-O", "out", "in.zip", "f"}, [](const Snapshot &s) {
                        // One file name after the input archive turns copy mode off, with action
                        // 1.
                        EXPECT_EQ(s.settings.copy_only, 0);
                        EXPECT_EQ(s.settings.archive_action, 1);
                    }},
        SettingCase{"OutBeforeAdjustGetsSuffix", {"-O", "out", "-A"}, [](const Snapshot &s) {
                        // When -O comes before -A, its name still gets ".zip".
                        EXPECT_EQ(s.out_path, "out.zip");
                    }},
        SettingCase{"AdjustBeforeOutKeepsName", {"-A", "-O", "out", "sfx"}, [](const Snapshot &s) {
                        // With -A first, neither the out name nor the archive name gets a suffix,
                        // so order between -A and -O decides.
                        EXPECT_EQ(s.out_path, "out");
                        EXPECT_EQ(s.zipfile, "sfx");
                    }},
        SettingCase{"PasswordAfterEncrypt", {"-e", "-P", "mine"}, [](const Snapshot &s) {
                        // -P gives the key whichever side of -e it stands on.
                        EXPECT_EQ(s.settings.key, "mine");
                    }},
        SettingCase{"EncryptAfterPassword", {"-P", "mine", "-e"}, [](const Snapshot &s) {
                        EXPECT_EQ(s.settings.key, "mine");
                    }},
        SettingCase{"BuiltInPassword", {"-e"}, [](const Snapshot &s) {
                        // -e alone takes its key from the environment variable, which must be set
                        // when these tests run or this case fails.
                        const char *expected = std::getenv("KESTROVE_ARCHIVE_PASSWORD");
                        ASSERT_NE(expected, nullptr);
                        EXPECT_EQ(s.settings.key, expected);
                    }},
        SettingCase{"RearrangedWordsKept", {"a.zip", "-i", "x"}, [](const Snapshot &s) {
                        // Options after the archive name are moved in front of it, and "@" is put
                        // before the name in the kept words.
                        EXPECT_EQ(s.args, (std::vector<std::string>{"zip", "-i", "x", "@", "a.zip"}));
                    }}),
    [](const ::testing::TestParamInfo<SettingCase> &info) { return std::string(info.param.name); });

TEST(OptionLoop, DeprecatedPathsOptionOnlyWarns)
{
    // -p is accepted with a warning only; command_line_only ends the run after its command line,
    // so the warning is the whole text.
    auto result = run_archiver({"zip", "-p", "a.zip"}, command_line_only);
    EXPECT_EQ(result.status, 0);
    EXPECT_EQ(result.text, "        zip warning: -p (include path) is deprecated.  Use -j- instead\n");
}

TEST(OptionLoop, VerboseAloneIsTheVersionScreenOnlyWhenAlone)
{
    // -v followed by other words is read as an option, not the version screen.
    auto result = run_archiver({"zip", "-v", "a.zip", "f"}, take_snapshot);
    EXPECT_EQ(snapshot.loop_result, RUN_GOES_ON);
    EXPECT_EQ(snapshot.settings.verbose, 1);
    result = run_archiver({"zip", "--verbose"}, take_snapshot);
    EXPECT_EQ(snapshot.loop_result, RUN_GOES_ON);   /* two words, but not two characters */
    EXPECT_EQ(snapshot.settings.verbose, 1);
}

/* A run that fails in its command line: the code and the whole text. */
struct FailureCase {
    // Used as the test name, so letters, digits and underscores only.
    const char *name;
    std::vector<std::string> words;
    // The exact status the run must end with.
    int status;
    // The whole text the run leaves in its buffer, compared exactly.
    std::string text;
};

void PrintTo(const FailureCase &c, std::ostream *os)
{
    *os << c.name;
}

class FailureTest : public ::testing::TestWithParam<FailureCase> {};

TEST_P(FailureTest, EndsTheRunWithItsCodeAndText)
{
    const FailureCase &c = GetParam();
    // No body is passed, so each case must fail inside its command line for its text to be all
    // there is.
    auto result = run_archiver(with_name(c.words));
    EXPECT_EQ(result.status, c.status);
    EXPECT_EQ(result.text, c.text);
}

std::string parms(const std::string &text)
{
    // For example parms("x") gives "\nzip error: Invalid command arguments (x)\n".
    return "\nzip error: Invalid command arguments (" + text + ")\n";
}

// The bad value and a newline follow this text; for "-UN=" the value is empty, so the line ends
// right after ": ".
const std::string UN_WARNING = "        zip warning: -UN must be Quit, Warn, Ignore, No, Escape, or UTF8: ";

INSTANTIATE_TEST_SUITE_P(
    Errors, FailureTest,
    ::testing::Values(
        FailureCase{"TwoActions", {"-d", "-u", "a.zip"}, 16, parms("specify just one action")},
        FailureCase{"SameActionTwice", {"-f", "-f"}, 16, parms("specify just one action")},
        FailureCase{"BothRecursions", {"-r", "-R", "a.zip"}, 16, parms("do not specify both -r and -R")},
        FailureCase{"BothRecursionsReversed", {"-R", "-r"}, 16, parms("do not specify both -r and -R")},
        FailureCase{"CurrentDirectory", {"-cd", "x", "a.zip"}, 16, parms("no such option ID: 261")},
        FailureCase{"LowerMM", {"-mm"}, 16, parms("-mm not supported, Must_Match is -MM")},
        FailureCase{"EncryptionMethod", {"-Y", "x"}, 16,
                    parms("Option -Y (--encryption-method):  not yet implemented")},
        FailureCase{"SplitTooSmall", {"-s", "1024"}, 16, parms("minimum split size is 64 KB:  '1024'")},
        FailureCase{"SplitBad", {"-s", "10x"}, 16, parms("bad split size:  '10x'")},
        FailureCase{"SplitNoDigit", {"-s", "m10"}, 16,
                    "        zip warning: Unable to read number (must start with digit): m10\n" +
                        parms("bad split size:  'm10'")},
        FailureCase{"DotSizeTooSmall", {"-ds", "2000"}, 16, parms("dot size must be at least 32 KB:  '2000'")},
        FailureCase{"DotSizeZero", {"-ds", "0"}, 16, parms("dot size must be at least 32 KB:  '0'")},
        FailureCase{"DotSizeBad", {"-ds", "123456789"}, 16,
                    "        zip warning: Number too long to read (8 characters max): 123456789\n" +
                        parms("option -ds (--dot-size) has bad size:  '123456789'")},
        FailureCase{"MonthThirteen", {"-t", "2026-13-01"}, 16,
                    parms("invalid date entered for -t option - use mmddyyyy or yyyy-mm-dd")},
        FailureCase{"MonthThirteenShort", {"-t", "13012026"}, 16,
                    parms("invalid date entered for -t option - use mmddyyyy or yyyy-mm-dd")},
        FailureCase{"DayZero", {"-tt", "2026-01-00"}, 16,
                    parms("invalid date entered for -tt option - use mmddyyyy or yyyy-mm-dd")},
        FailureCase{"NoDate", {"-tt", "soon"}, 16,
                    parms("invalid date entered for -tt option - use mmddyyyy or yyyy-mm-dd")},
        FailureCase{"YearAnMsDosDateCannotHold", {"-t", "2108-01-01"}, 16,
                    parms("invalid date entered for -t option - use mmddyyyy or yyyy-mm-dd")},
        FailureCase{"YearAnMsDosDateCannotHoldShort", {"-tt", "12319999"}, 16,
                    parms("invalid date entered for -tt option - use mmddyyyy or yyyy-mm-dd")},
        FailureCase{"UnicodeBad", {"-UN=x"}, 16, UN_WARNING + "x\n" + parms("-UN (unicode) bad value")},
        FailureCase{"UnicodeEmpty", {"-UN="}, 16, UN_WARNING + "\n" + parms("-UN (unicode) bad value")},
        FailureCase{"Bzip2", {"-Z", "bz"}, 19,
                    "\nzip error: Not supported (Compression method bzip2 not enabled)\n"},
        FailureCase{"UnknownMethod", {"-Z", "lzma"}, 16,
                    "        zip warning: valid compression methods are:  store, deflate)\n"
                    "        zip warning: unknown compression method found:  lzma\n" +
                        parms("Option -Z (--compression-method):  unknown method")},
        FailureCase{"DashDashBeforeArchive", {"--", "a.zip", "f"}, 16,
                    parms("can't use -- before archive name")},
        FailureCase{"EmptyPassword", {"-P=", "a.zip"}, 16, parms("zero length password not allowed")},
        FailureCase{"EmptyLongPassword", {"--password=", "a.zip"}, 16,
                    parms("zero length password not allowed")},
        FailureCase{"EmptyPasswordWord", {"-P", "", "a.zip"}, 16, parms("zero length password not allowed")},
        FailureCase{"PrefixWithDot", {"-pp", "a.b/", "a.zip"}, 16,
                    parms("option -pp (--prefix_path), only alphanum and \"!@#$%^&()-_=+/[]{}|\" allowed")},
        FailureCase{"PrefixNonPrint", {"-pp", "a\tb", "a.zip"}, 16,
                    parms("option -pp (--prefix_path), non-print char in prefix")},
        FailureCase{"SplitOutName", {"-s", "1m", "-O", "out.jar", "in.zip"}, 16,
                    parms("archive name must end in .zip for splits")},
        FailureCase{"SplitOffStillChecksName", {"-s", "0", "foo.jar", "f"}, 16,
                    parms("archive name must end in .zip for splits")},
        FailureCase{"OutSameAsIn", {"-O", "in.zip", "in.zip"}, 16,
                    parms("--out path must be different than in path: in.zip")},
        FailureCase{"OutSameAsInBySuffix", {"-O", "in", "in.zip", "f"}, 16,
                    parms("--out path must be different than in path: in.zip")},
        FailureCase{"PatternFileMissingName", {"-x", "@", "a.zip"}, 16, parms("missing file after @")},
        FailureCase{"PatternFileUnreadable", {"-i", "@/nonexistent-kestrove/list", "a.zip"}, 18,
                    "zip I/O error: No such file or directory\nzip error: File not found or no read "
                    "permission (i pattern file '@/nonexistent-kestrove/list')\n"},
        FailureCase{"PatternFileIsADirectory", {"-i", "@/", "a.zip"}, 11,
                    "zip I/O error: Is a directory\nzip error: Input file read failure "
                    "(i pattern file '@/')\n"},
        FailureCase{"LogOnStdoutVerbose", {"-lf", "-", "-v", "a.zip"}, 16,
                    parms("cannot use -v when logging to stdout")},
        FailureCase{"LogOnStdoutAppend", {"-lf", "-", "-la", "a.zip"}, 16,
                    parms("cannot use -la when logging to stdout")},
        FailureCase{"LogOnStdoutWithoutArchive", {"-lf", "-"}, 16,
                    parms("cannot send both zip and log output to stdout")},
        FailureCase{"LogNotOpened", {"-lf", "/nonexistent-kestrove/log", "a.zip"}, 16,
                    parms("could not open logfile '/nonexistent-kestrove/log.log'")},
        FailureCase{"ShowCommand", {"-sc", "-q", "a.zip", "f"}, 9,
                    "command line:\n'zip'  '-sc'  '-q'  'a.zip'  'f'  \n"
                    "\nzip error: Interrupted (show command line)\n"},
        FailureCase{"ShowCommandRearranged", {"a.zip", "-sc", "-i", "x"}, 9,
                    "command line:\n'zip'  '-sc'  '-i'  'x'  '@'  'a.zip'  \n"
                    "\nzip error: Interrupted (show command line)\n"},
        FailureCase{"ShowCommandMasksPasswords",
                    {"a.zip", "-P", "one", "-sc", "-qPtwo", "--password=three", "--pass", "four",
                     "-P=five", "f", "--", "-P", "six"},
                    9,
                    "command line:\n'zip'  '-P'  '********'  '-sc'  '-qP********'  "
                    "'--password=********'  '--pass'  '********'  '-P=********'  'a.zip'  'f'  "
                    "'--'  '-P'  'six'  \n\nzip error: Interrupted (show command line)\n"},
        FailureCase{"ShowDebug", {"-sd", "-sc", "a"}, 9,
                    "sd: Zipfile name 'a.zip'\nsd: Command line read\ncommand line:\n"
                    "'zip'  '-sd'  '-sc'  'a'  \n\nzip error: Interrupted (show command line)\n"}),
    [](const ::testing::TestParamInfo<FailureCase> &info) { return std::string(info.param.name); });

TEST(OptionLoop, FailedRunLeavesNothingToTheNext)
{
    // This run sets patterns, -DF, -dt and -q before -Z lzma fails it with 16.
    auto first = run_archiver({"zip", "-x", "*.o", "-DF", "-dt", "-q", "a.zip", "-Z", "lzma"});
    EXPECT_EQ(first.status, 16);
    run_archiver({"zip", "b.zip"}, take_snapshot);
    // The next run must start from defaults, and noisy back at 1 despite the earlier -q, so a
    // failed run's state does not reach the next one.
    EXPECT_TRUE(snapshot.settings == RunSettings{});
    EXPECT_TRUE(snapshot.progress == ProgressState{});
    EXPECT_TRUE(snapshot.patterns.empty());
    EXPECT_EQ(snapshot.noisy, 1);
}

TEST(PatternFiles, OnePatternPerLine)
{
    TempDir dir;
    // The file has a blank line, leading spaces, a CR-LF ending and a leading "/".
    std::string list = dir.write("list", "*.o\n\n  tmp/*\r\n/abs/x\n");
    auto result = run_archiver({"zip", "a.zip", "-x", "@" + list}, take_snapshot);
    ASSERT_EQ(result.status, 0) << result.text;
    // The blank line is skipped, the leading spaces kept, the trailing CR removed and the leading
    // "/" stripped from "/abs/x".
    EXPECT_EQ(snapshot.patterns, (std::vector<pattern_entry>{
                                     {"*.o", 'x'}, {"  tmp/*", 'x'}, {"abs/x", 'x'}}));
}

/* -@ and the archive "-" need the process's own streams. */
TEST(NamesFromStdin, ReadOnceAtTheArchiveName)
{
    ChildSetup setup;
    // The CR is dropped and the empty last line yields no name.
    setup.input = "x\r\ny\n\n";
    // The snapshot lives in the child, so the body prints what it finds to standard output for the
    // parent to compare.
    setup.body = [] {
        int status = take_snapshot();
        for (const std::string &name : snapshot.filelist) {
            std::printf("F:%s\n", name.c_str());
        }
        std::printf("I:%d\n", snapshot.first_name_index);
        return status;
    };
    auto run = run_in_child({"zip", "-@", "a.zip", "f"}, setup);
    EXPECT_EQ(run.status, 0);
    // Names from standard input come before "f" from the command line, and first_name_index is 0.
    EXPECT_EQ(run.out, "F:x\nF:y\nF:f\nI:0\n");
    EXPECT_EQ(run.text, "");
}

TEST(NamesFromStdin, RecursionPatternsFromStdin)
{
    ChildSetup setup;
    // One pattern line is fed on standard input, with "*.h" left on the command line.
    setup.input = "*.c\n";
    setup.body = [] {
        int status = take_snapshot();
        for (const pattern_entry &p : snapshot.patterns) {
            std::printf("%c:%s\n", p.kind, p.pattern.c_str());
        }
        return status;
    };
    auto run = run_in_child({"zip", "-R", "-@", "a.zip", "*.h"}, setup);
    EXPECT_EQ(run.status, 0);
    // Under -R the lines from standard input become R patterns ahead of the one from the command
    // line.
    EXPECT_EQ(run.out, "R:*.c\nR:*.h\n");
}

/* The run body of a child whose standard input is a directory: every
 * read of it fails. */
int run_with_stdin_a_folder()
{
    // Opening the root directory and putting it on standard input makes every later read of
    // standard input fail.
    int fd = open("/", O_RDONLY | O_DIRECTORY);
    if (fd < 0 || dup2(fd, STDIN_FILENO) < 0) {
        // 90 is returned when this setup itself fails; no case expects it, so such a run shows up
        // as a mismatch rather than as a pass.
        return 90;
    }
    // After dup2 standard input holds its own descriptor, so the first one can be closed.
    close(fd);
    // The run then goes on as a run with no special body would.
    return default_run_body();
}

TEST(NamesFromStdin, UnreadableInputEndsTheRun)
{
    ChildSetup setup;
    setup.body = run_with_stdin_a_folder;
    auto run = run_in_child({"zip", "-@", "a.zip", "f"}, setup);
    // The failing read ends the run with 11 and the system's message.
    EXPECT_EQ(run.status, 11);
    EXPECT_EQ(run.text, "zip I/O error: Is a directory\nzip error: Input file read failure "
                        "(-@ names from stdin)\n");
}

/*
 * Comments read from standard input that cannot be read (a folder: every
 * read fails) end the run with 11 and leave the archive as it was: the
 * archive comment (-z) and the entry comments (-c) are never taken as
 * empty.  Before, -z gave status 0 and an empty comment.
 */
TEST(CommentsFromStdin, UnreadableInputEndsTheRun)
{
    archtest::TempDir scratch;
    scratch.write("f", "f\n");
    const std::string archive = scratch.file("a.zip");
    // An archive holding f is made first, and its bytes are kept to compare against after each
    // failed run.
    ASSERT_EQ(run_archiver({"zip", "-q", archive, scratch.file("f")}).status, 0);
    const std::string before = archtest::read_file(archive);
    // Both comment options are tried on the same archive, which the loop body expects to be
    // unchanged each time.
    for (const char *option : {"-z", "-c"}) {
        SCOPED_TRACE(option);
        ChildSetup setup;
        setup.body = run_with_stdin_a_folder;
        auto run = run_in_child({"zip", "-q", option, archive, scratch.file("f")}, setup);
        EXPECT_EQ(run.status, 11) << run.text;
        EXPECT_EQ(run.text, "zip I/O error: Is a directory\nzip error: Input file read failure "
                            "(was reading comment lines from standard input)\n");
        // The archive must be byte for byte the same as before.
        EXPECT_TRUE(archtest::read_file(archive) == before);
        // Only the archive and f remain in the directory, so the failed run leaves no other files
        // behind.
        EXPECT_EQ(archtest::names_in(scratch.path()), (std::vector<std::string>{"a.zip", "f"}));
    }
}

TEST(NamesFromStdin, DashAsFileNameRefused)
{
    // Runs in a child with the default setup, since "-" here names standard input.
    auto run = run_in_child({"zip", "-@", "a.zip", "-"});
    EXPECT_EQ(run.status, 16);
    // The clash is refused with 16 before any name is read.
    EXPECT_EQ(run.text, parms("can't read input (-) and filenames (-@) both from stdin"));
}

TEST(StdoutArchive, MessagesGoToStandardError)
{
    ChildSetup setup;
    setup.body = command_line_only;
    // "-" as the archive name sends the archive to standard output, so the -sd lines go to
    // standard error and the text buffer stays empty.
    auto run = run_in_child({"zip", "-sd", "-", "f"}, setup);
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(run.text, "");
    EXPECT_EQ(run.err, "sd: Zipfile name '-'\nsd: Command line read\n");
    // command_line_only stops before any archive is written, so standard output stays empty.
    EXPECT_EQ(run.out, "");

    // Logging to standard output with the archive there too is refused, and the error text also
    // goes to standard error.
    run = run_in_child({"zip", "-lf", "-", "-"});
    EXPECT_EQ(run.status, 16);
    EXPECT_EQ(run.text, "");
    EXPECT_EQ(run.err, parms("cannot send both zip and log output to stdout"));
}

} // namespace
