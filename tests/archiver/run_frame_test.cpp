/*
 * run_frame_test.cpp --
 *
 *	The run frame: per-run defaults, the captured text and its limit,
 *	the ends of a run, the fatal path's treatment of the output archive,
 *	the -o and -m closing work, and what a run leaves behind.
 */

#include "archiver/base/messages.h"
#include "archiver/driver/run_frame.h"
#include "archiver/base/run_state.h"
#include "archiver/base/signals.h"
#include "archiver/syscalls/file_calls.h"
#include "archiver/os/dos_time.h"
#include "tests/archiver/files_test_support.h"
#include "tests/archiver/option_child.h"
#include "tests/archiver/run_helper.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <utime.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <functional>
#include <new>
#include <stdexcept>

using namespace archiver;
using archtest::file_exists;
using archtest::read_file;
using archtest::run_archiver;
using archtest::TempDir;

namespace {

/* An archive entry stored as stored_name, for the file fs_name. */
archive_entry make_entry(const std::string &fs_name, const std::string &stored_name)
{
    // The entry starts as archtest::entry_named(stored_name), and only its fs_name is then
    // replaced, so the path on disk and the name stored in the archive can differ; the -m tests
    // pass full temporary paths as fs_name and short relative names as stored names.
    archive_entry entry = archtest::entry_named(stored_name);
    entry.fs_name = fs_name;
    return entry;
}

TEST(RunFrame, EmptyRunLeavesAnEmptyText)
{
    // Every byte but the last is filled with 'x', leaving the final byte as the only terminator,
    // so leftover zeros from earlier tests cannot make the run's text look empty.
    std::memset(resultsBuf, 'x', sizeof resultsBuf - 1);
    auto result = run_archiver({"zip"});
    EXPECT_EQ(result.status, 0);
    EXPECT_EQ(result.text, "");
}

/* The words a run saw. */
std::vector<std::string> captured_words;
// A run body that copies archive_io.args out while the run is still active, then ends the way a
// normal run does, through complete_run(0).
int capture_words()
{
    // The copy is taken here because archive_io is reset for the next run, as SecondRunTest shows.
    captured_words = archive_io.args;
    return complete_run(0);
}

TEST(RunFrame, WordsAreCopiedUpToTheirNullWhateverTheCount)
{
    std::string word = "archive.zip";
    const char *words[] = {"zip", "-v", word.c_str(), nullptr};
    // run_body is global, so it is put back at once after the call; leaving capture_words
    // installed would change every later default run.
    run_body = capture_words;
    // Three words stand before the null pointer, and the expectation below wants all three, so
    // archiver_main reads words up to the null rather than trusting the count.
    int status = archiver_main(1, words);   /* the count says 1 */
    run_body = default_run_body;
    EXPECT_EQ(status, 0);
    EXPECT_EQ(captured_words, (std::vector<std::string>{"zip", "-v", "archive.zip"}));
    // The caller's array and the string it points into are unchanged, so the run works on copies
    // of its words.
    EXPECT_EQ(words[2], word.c_str());
    EXPECT_EQ(word, "archive.zip");
}

/*
 * Settings a first run changes before it fails; the second run must see
 * only the defaults and its own words.
 */
struct Change {
    // Used both as the printed parameter and as the instance's test name.
    const char *name;
    // Changes global state inside the failing first run; it receives the TempDir so that changes
    // which open real files have somewhere to put them.
    std::function<void(const TempDir &)> apply;
};

// Lets gtest print a parameter by its name in failure messages instead of dumping its bytes.
void PrintTo(const Change &change, std::ostream *os)
{
    *os << change.name;
}

class SecondRunTest : public ::testing::TestWithParam<Change> {};

// The first run applies one Change and then fails fatally; the second run compares every piece of
// global state with a default-constructed value.
TEST_P(SecondRunTest, SeesOnlyDefaultsAfterAFailedRun)
{
    TempDir dir;
    auto first = run_archiver({"zip", "-DF", "first.zip"}, [&] {
        print_info_line("first run text", "");
        GetParam().apply(dir);
        // fatal_error does not come back to the body (FailureWhileRestoringIsReportedAndEndsTheRun
        // counts only one header call), so the return below only gives the lambda its type.
        fatal_error(ziperr::PARMS, "invalid option");
        return 0;
    });
    EXPECT_EQ(first.status, ziperr::PARMS);
    // A fatal report starts with a blank line, then "zip error: ", the code's description and the
    // given detail in parentheses.
    EXPECT_EQ(first.text, "first run text\n\nzip error: Invalid command arguments (invalid option)\n");

    // Without this flag a second run that never reached its body would skip every check inside and
    // still pass.
    bool checked = false;
    auto second = run_archiver({"zip", "second.zip"}, [&] {
        // Each state group is compared whole, so any field a Change sets that the frame fails to
        // reset shows up here.
        EXPECT_TRUE(settings == RunSettings{});
        EXPECT_TRUE(progress == ProgressState{});
        EXPECT_TRUE(split_out == SplitOutputState{});
        EXPECT_TRUE(split_in == SplitInputState{});
        EXPECT_TRUE(lists == EntryLists{});
        ArchiveFiles expected_files;
        // The second run's args hold only its own words, not the first run's "-DF first.zip".
        expected_files.args = {"zip", "second.zip"};
        EXPECT_TRUE(archive_io == expected_files);
        EXPECT_NE(streams.mesg, nullptr);
        // mesg must be the capture stream made for this run, not a stream kept from the failed
        // run.
        EXPECT_EQ(streams.mesg, streams.mesg_capture.get());
        EXPECT_FALSE(streams.logfile);
        EXPECT_EQ(streams.logfile_path, "");
        EXPECT_EQ(streams.noisy, 1);
        EXPECT_EQ(streams.logall, 0);
        EXPECT_EQ(streams.logfile_append, 0);
        EXPECT_EQ(streams.mesg_line_started, 0);
        EXPECT_EQ(streams.logfile_line_started, 0);
        OptionLoopState expected_loop;
        // A default OptionLoopState answers from stdin, so the expected value sets that too; the
        // OptionLoop change empties it.
        expected_loop.answer_stream.reset(stdin);
        EXPECT_TRUE(loop == expected_loop);
        EXPECT_EQ(control.fatal_in_progress, 0);
        // run_active is 1 because this body runs inside the run.
        EXPECT_EQ(control.run_active, 1);
        checked = true;
        return complete_run(0);
    });
    EXPECT_TRUE(checked);
    EXPECT_EQ(second.status, 0);
    EXPECT_EQ(second.text, "");
}

// Each Change touches a different group of state, so a reset missing from one group fails only
// that instance.
INSTANTIATE_TEST_SUITE_P(
    Changes, SecondRunTest,
    ::testing::Values(
        Change{"DifferenceAndSync", [](const TempDir &) {
                   // These values differ from the defaults the second run checks for.
                   settings.diff_mode = 1;
                   settings.filesync = 1;
                   settings.archive_action = 3;
               }},
        Change{"Displays", [](const TempDir &) {
                   progress.display_time = 1;
                   progress.display_est_to_go = 1;
                   progress.display_zip_rate = 1;
                   progress.start_zip_time = 99;
                   progress.dot_count = -1;
                   progress.scan_delay = 0;
               }},
        Change{"ExcludePattern", [](const TempDir &) {
                   // The filter and pattern lists grow, and icount is set, so the reset must empty
                   // both lists and clear the count.
                   lists.filterlist.push_back({'x', "*.o"});
                   lists.patterns.push_back({"*.o", 'x'});
                   lists.icount = 1;
               }},
        Change{"Names", [](const TempDir &) {
                   // A key and several paths and names are set, so any string field that survives
                   // into the next run is caught.
                   settings.key = "secret";
                   settings.tempath = "";
                   settings.path_prefix = "pre/";
                   settings.test_command = "true {}";
                   settings.special = "";
                   archive_io.zipfile = "x.zip";
                   archive_io.out_path = "y.zip";
                   archive_io.zcomment = "comment";
                   settings.before = 1;
               }},
        Change{"LogAndQuiet", [](const TempDir &dir) {
                   // A real log file is opened in the temporary directory, so the frame must close
                   // it and the second run must see logfile empty with an empty path.
                   streams.logfile.reset(std::fopen(dir.file("log").c_str(), "w"));
                   streams.logfile_path = dir.file("log");
                   streams.logall = 1;
                   streams.noisy = 0;
               }},
        Change{"Lists", [](const TempDir &) {
                   lists.zfiles.push_back(make_entry("a", "a"));
                   lists.old_zcount = 1;
                   // file_size is set on the found entry after emplace_back has built it in place.
                   lists.found.emplace_back("f", "f", "f", "f", 0).file_size = 3;
                   lists.filelist.push_back("f");
               }},
        Change{"SplitsAndStreams", [](const TempDir &dir) {
                   split_out.split_size = 1 << 20;
                   split_out.cd_start_disk = 3;
                   // Two real streams are opened on the same file, one for writing and one for
                   // reading, and both are left for the frame to release.
                   split_out.current_local_file.reset(std::fopen(dir.file("part").c_str(), "w"));
                   split_in.current_in_disk = 2;
                   split_in.in_split_path = "p.z01";
                   archive_io.in_file.reset(std::fopen(dir.file("part").c_str(), "r"));
               }},
        Change{"OptionLoop", [](const TempDir &) {
                   loop.must_match = 1;
                   loop.names_from_stdin = 1;
                   loop.word_state = 4;
                   // answer_stream is emptied, so the second run only passes if the frame gives
                   // back stdin as the default.
                   loop.answer_stream.reset();
                   settings.allow_regex = 0;
                   settings.output_seekable = 0;
                   settings.force_zip64 = 1;
               }},
        Change{"ParserScanAndCopyNotes", [](const TempDir &) {
                   loop.pending_moves = {3, 4};
                   loop.option_error_text = "option error";
                   lists.directories_being_scanned.push_back({1, 2});
                   split_in.last_signature = {0x50, 0x4B, 0x01, 0x02};
                   archive_io.copied_header_length = 40;
               }}),
    [](const ::testing::TestParamInfo<Change> &info) { return std::string(info.param.name); });

/* Writes count bytes of a known text through the printers. */
std::string print_long_text(std::size_t count)
{
    std::string text;
    // The loop tests the length, so count 0 gives an empty text and the print loop below makes no
    // call at all.
    for (std::size_t i = 0; text.size() < count; i++) {
        text += "line " + std::to_string(i) + "\n";
    }
    text.resize(count);
    for (std::size_t at = 0; at < text.size(); at += 1000) {
        print_info_text(text.substr(at, 1000).c_str(), 0);
    }
    return text;
}

/* A run that read standard input to its end leaves its end-of-file flag
 * set; the next run still reads what has arrived since.  In a child, whose
 * standard input is a file of the test. */
TEST(RunFrame, EachRunReadsStandardInputAfresh)
{
    TempDir dir;
    std::string input = dir.write("stdin", "first\n");
    pid_t child = fork();
    ASSERT_GE(child, 0);
    // In the child, standard input is replaced by the test's file; exit code 90 marks a failed
    // setup, as distinct from a failed check (1).
    if (child == 0) {
        int fd = open(input.c_str(), O_RDONLY);
        if (fd < 0 || dup2(fd, 0) < 0) {
            _exit(90);
        }
        // Builds a run body that reads standard input with fgets until it returns null, appending
        // each line to the given string.
        auto read_lines = [](std::string &lines) {
            return [&lines]() {
                char line[64];
                while (std::fgets(line, sizeof line, stdin) != nullptr) {
                    lines += line;
                }
                return 0;
            };
        };
        std::string first, second;
        run_archiver({"zip"}, read_lines(first));
        // The file is opened for appending, so the new line lands after the six bytes already
        // read; descriptor 0 still stands at the old end, and the second run can read only this
        // line.
        FILE *more = std::fopen(input.c_str(), "a");
        std::fputs("later\n", more);
        std::fclose(more);
        run_archiver({"zip"}, read_lines(second));
        // The child reports through its exit code, because gtest checks made in a forked child
        // never reach the parent's report.
        _exit(first == "first\n" && second == "later\n" ? 0 : 1);
    }
    int status = 0;
    // The parent needs a normal exit of the child; a crash fails the test here, before the code is
    // read.
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
}

/* resultsBuf keeps the first 24,999 bytes; the run's text is kept whole. */
TEST(RunFrame, CapturedTextIsCutAfter24999BytesOnlyInResultsBuf)
{
    // The lengths lie around the cut: below it, at it, one byte over it, far beyond it, and the
    // empty case.
    for (std::size_t length : {0u, 24998u, 24999u, 25000u, 60000u, 1000000u}) {
        std::string printed;
        auto result = run_archiver({"zip"}, [&] {
            printed = print_long_text(length);
            return complete_run(0);
        });
        // result.text keeps at most the first 24,999 bytes; with 25000 printed the last byte is
        // dropped, while with 24998 everything is kept.
        EXPECT_EQ(result.text, printed.substr(0, 24999)) << length;
        // A terminating zero follows the kept text in resultsBuf, at index 24999 at the most.
        EXPECT_EQ(resultsBuf[result.text.size()], '\0');
        // The full text is still handed over whole by take_run_text, all 1,000,000 bytes in the
        // largest case.
        EXPECT_TRUE(take_run_text() == printed) << length;
        EXPECT_EQ(take_run_text(), "");   /* handed over once */
    }
}

TEST(RunFrame, FatalReportEndsTheCapturedText)
{
    std::string printed;
    auto result = run_archiver({"zip"}, [&] {
        printed = print_long_text(30000);
        // With errno set to EIO, the READ report is preceded by an I/O error line that names that
        // error.
        errno = EIO;
        fatal_error(ziperr::READ, "was reading");
        return 0;
    });
    EXPECT_EQ(result.status, ziperr::READ);
    EXPECT_EQ(result.text.size(), 24999u);   /* the report lies beyond the cut */
    // The whole text is the 30,000 printed bytes followed by the report.
    EXPECT_EQ(take_run_text(), printed + "\nzip I/O error: Input/output error\n"
                                         "zip error: Input file read failure (was reading)\n");

    result = run_archiver({"zip"}, [] {
        // A warning is written on its own line, indented by eight spaces and followed by "zip
        // warning: ", and the fatal report's blank line comes after it.
        print_info_text("  adding: a", 0);
        print_warning("could not open for reading: ", "a");
        fatal_error(ziperr::PARMS, "nothing to do");
        return 0;
    });
    EXPECT_EQ(result.text, "  adding: a\n        zip warning: could not open for reading: a\n"
                           "\nzip error: Invalid command arguments (nothing to do)\n");
}

/* Whatever exception leaves a run goes down the fatal path: the report is
 * in the text and the temporary archive is gone. */
TEST(RunFrame, ExceptionsLeavingARunTakeTheFatalPath)
{
    // Each case pairs a thrower with the status and text it must end in; text is nullptr where the
    // message comes from the standard library and is not fixed.
    struct Case {
        const char *name;
        std::function<void()> thrower;
        int status;
        const char *text;
    } cases[] = {
        {"Memory", [] { throw std::bad_alloc(); }, ziperr::MEM,
         "\nzip error: Out of memory (was allocating memory)\n"},
        {"Logic", [] { throw std::logic_error("entry list out of order"); }, ziperr::LOGIC,
         "\nzip error: Internal logic error (entry list out of order)\n"},
        {"Runtime", [] { throw std::runtime_error("bad state"); }, ziperr::LOGIC,
         "\nzip error: Internal logic error (bad state)\n"},
        {"Range", [] { (void)std::string("ab").at(5); }, ziperr::LOGIC, nullptr},
        {"NoText", [] { throw 42; }, ziperr::LOGIC,
         "\nzip error: Internal logic error (unexpected exception)\n"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        // The file is created before the run so that its removal by the fatal path can be
        // observed.
        std::string temp = dir.write("ziEXCEPT", "partial");
        auto result = run_archiver({"zip", "a.zip"}, [&]() -> int {
            archive_io.zipfile = dir.file("a.zip");
            archive_io.tempzip = temp;
            // Registering the file is what tells the fatal path which file to remove.
            note_temporary_archive(temp.c_str());
            c.thrower();
            return 0;
        });
        EXPECT_EQ(result.status, c.status);
        if (c.text != nullptr) {
            EXPECT_EQ(result.text, c.text);
        } else {
            // rfind with position 0 is a prefix test.
            EXPECT_EQ(result.text.rfind("\nzip error: Internal logic error (", 0), 0u) << result.text;
        }
        EXPECT_FALSE(file_exists(temp));
    }
}

/*
 * Where a run's messages go, as the host chose and the archive allows:
 * captured (resultsBuf), or written to standard output, or to standard
 * error when the archive itself goes to standard output.  What the run
 * says before it knows where its archive goes (the warning of -p) goes
 * with the rest.  In a child whose standard streams are files.
 */
TEST(RunFrame, MessagesGoWhereTheHostAndTheArchiveSay)
{
    const MessageOutput CAPTURE = MessageOutput::CAPTURE;
    const MessageOutput STDOUT = MessageOutput::STANDARD_OUTPUT;
    const std::string p_warning =
        "        zip warning: -p (include path) is deprecated.  Use -j- instead\n";
    // The text of a run that finds nothing: the -p warning, the unmatched name, then the report,
    // with "%s" standing for the archive's name.
    const std::string nothing = p_warning + "        zip warning: name not matched: none\n\n"
                                            "zip error: Nothing to do! (%s)\n";
    // Replaces the first "%s" in the template with the archive name given.
    auto nothing_for = [&](const char *archive) {
        std::string text = nothing;
        text.replace(text.find("%s"), 2, archive);
        return text;
    };
    const std::string bad_option =
        p_warning + "\nzip error: Invalid command arguments (short option 'Q' not supported)\n";
    struct Case {
        const char *name;
        MessageOutput output;
        std::vector<std::string> words;
        int status;
        std::string text, out, err;
    } cases[] = {
        {"captured", CAPTURE, {"zip", "-p", "t.zip", "none"}, 12, nothing_for("t.zip"), "", ""},
        {"standard output", STDOUT, {"zip", "-p", "t.zip", "none"}, 12, "", nothing_for("t.zip"),
         ""},
        {"captured, archive on standard output", CAPTURE, {"zip", "-p", "-", "none"}, 12, "", "",
         nothing_for("-")},
        {"standard output, archive on standard output", STDOUT, {"zip", "-p", "-", "none"}, 12, "",
         "", nothing_for("-")},
        {"standard output, run ends before its archive is known", STDOUT,
         {"zip", "-p", "t.zip", "-Q"}, 16, "", bad_option, ""},
    };
    TempDir dir;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        archtest::ChildSetup setup;
        // The child works in the temporary directory, so "t.zip" is looked up there.
        setup.directory = dir.path();
        // message_output is global: it is set for the child and put back to CAPTURE right after,
        // so later tests capture again.
        message_output = c.output;
        archtest::ChildRun run = archtest::run_in_child(c.words, setup);
        message_output = MessageOutput::CAPTURE;
        EXPECT_EQ(run.status, c.status);
        EXPECT_EQ(run.text, c.text);
        EXPECT_EQ(run.out, c.out);
        EXPECT_EQ(run.err, c.err);
    }
}

TEST(RunFrame, MessagesOnStandardErrorLeaveAnEmptyTextAndTheStreamsOpen)
{
    auto result = run_archiver({"zip"}, [] {
        streams.mesg = stderr;            /* the archive goes to standard output */
        streams.logfile.reset(stdout);    /* a log named "-" */
        loop.answer_stream.reset(stdin);
        return complete_run(0);
    });
    EXPECT_EQ(result.status, 0);
    EXPECT_EQ(result.text, "");
    // fcntl(F_GETFD) returns -1 on a closed descriptor, so this checks that the frame closed none
    // of the three standard descriptors even though the run's streams pointed at them.
    for (int fd : {STDIN_FILENO, STDOUT_FILENO, STDERR_FILENO}) {
        EXPECT_NE(fcntl(fd, F_GETFD), -1) << fd;
    }
    // fflush succeeding shows that the stdout FILE itself was not closed either.
    EXPECT_NE(std::fflush(stdout), EOF);

    // The same holds on the fatal path.
    result = run_archiver({"zip"}, [] {
        streams.mesg = stderr;
        streams.logfile.reset(stdout);
        fatal_error(ziperr::WRITE, "was writing");
        return 0;
    });
    EXPECT_EQ(result.status, ziperr::WRITE);
    EXPECT_EQ(result.text, "");
    for (int fd : {STDIN_FILENO, STDOUT_FILENO, STDERR_FILENO}) {
        EXPECT_NE(fcntl(fd, F_GETFD), -1) << fd;
    }
}

TEST(RunFrame, MissingMessageStreamEndsWithCode10)
{
    /* With no descriptor left the message stream cannot be created. */
    int fds[2];
    // The pipe carries resultsBuf back to the parent, because the child's memory is its own.
    ASSERT_EQ(pipe(fds), 0);
    pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        close(fds[0]);
        // dup returns the lowest free descriptor; closing it and then setting RLIMIT_NOFILE to
        // that number leaves no descriptor that can still be opened. For example, if 0, 1, 2 and
        // the pipe's write end at 4 are open, dup gives 3, and a limit of 3 blocks any new open
        // while 4 stays usable.
        int lowest_free = dup(STDIN_FILENO);
        close(lowest_free);
        struct rlimit limit = {static_cast<rlim_t>(lowest_free), static_cast<rlim_t>(lowest_free)};
        if (lowest_free < 0 || setrlimit(RLIMIT_NOFILE, &limit) != 0) {
            _exit(90);
        }
        const char *words[] = {"zip", "a.zip", nullptr};
        // The count matches the two words here.
        int status = archiver_main(2, words);
        // The captured text is written up to its terminating zero; exit code 91 marks a failed
        // write, and any other code is the run's status.
        ssize_t written = write(fds[1], resultsBuf, std::strlen(resultsBuf));
        _exit(written < 0 ? 91 : status);
    }
    close(fds[1]);
    std::string text;
    char buffer[512];
    ssize_t n;
    // Reads until end-of-file, which comes once the child exits, because the parent closed its own
    // write end above.
    while ((n = read(fds[0], buffer, sizeof buffer)) > 0) {
        text.append(buffer, static_cast<std::size_t>(n));
    }
    close(fds[0]);
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), ziperr::TEMP);
    // With no descriptor available, errno is EMFILE, and the report gives its I/O line before the
    // TEMP error.
    EXPECT_EQ(text, "zip I/O error: Too many open files\n"
                    "zip error: Temporary file failure (could not create the message stream)\n");
}

TEST(RunFrame, NothingStaysOpenOrAllocatedAcrossManyRuns)
{
    TempDir dir;
    std::string log = dir.file("log");
    // One run is made before counting, so anything opened once at first use and then kept is part
    // of the baseline.
    run_archiver({"zip"});
    int descriptors = archtest::open_descriptor_count();
    for (int i = 0; i < 200; i++) {
        auto result = run_archiver({"zip", "a.zip", std::string(100, 'w')}, [&] {
            // Each run opens three streams (a log for appending, an input for reading and a
            // temporary file as the output) for the frame to close.
            streams.logfile.reset(std::fopen(log.c_str(), "a"));
            archive_io.in_file.reset(std::fopen(log.c_str(), "r"));
            archive_io.y.reset(std::tmpfile());
            // Fifty entries with 100-byte extra fields and fifty found entries give the frame
            // allocations to release.
            for (int k = 0; k < 50; k++) {
                lists.zfiles.push_back(make_entry("file" + std::to_string(k), "f"));
                lists.zfiles.back().local_extra.assign(100, 1);
                lists.found.emplace_back("f", "f", "f", "f");
            }
            settings.key = std::string(64, 'k');
            print_info_line("run ", std::to_string(i).c_str());
            // Odd runs end fatally and even runs complete, so each end of a run is taken 100
            // times.
            if (i % 2) {
                fatal_error(ziperr::FORM, "odd run");
            }
            return complete_run(0);
        });
        ASSERT_EQ(result.status, i % 2 ? ziperr::FORM : 0);
    }
    // After 200 runs the count of open descriptors equals the baseline, so none of the 600 streams
    // opened above was left open.
    EXPECT_EQ(archtest::open_descriptor_count(), descriptors);
}

/* The fatal path and the output archive. */
class OutputArchiveTest : public ::testing::Test {
protected:
    TempDir dir;
};

TEST_F(OutputArchiveTest, TemporaryArchiveIsRemoved)
{
    std::string temp;
    auto result = run_archiver({"zip", "a.zip"}, [&] {
        archive_io.zipfile = dir.file("a.zip");
        temp = dir.file("ziXXXXXX");
        // mkstemp writes its generated name over the XXXXXX in temp, in place, and returns an open
        // descriptor that fdopen wraps as the output stream.
        int fd = mkstemp(temp.data());
        archive_io.tempzip = temp;
        archive_io.y.reset(fdopen(fd, "w+b"));
        note_temporary_archive(temp.c_str());
        // Partial output is written before the failure, as a run that is interrupted would leave
        // it.
        std::fputs("partial", archive_io.y.get());
        fatal_error(ziperr::WRITE, "was zipping a");
        return 0;
    });
    EXPECT_EQ(result.status, ziperr::WRITE);
    EXPECT_FALSE(file_exists(temp));
}

TEST_F(OutputArchiveTest, ArchiveOnStandardOutputDeletesNothing)
{
    // A file literally named "-" is placed in the working directory, so a removal of the archive
    // name "-" as a path would hit it.
    std::string dash = dir.write("-", "not mine");
    char old_cwd[4096];
    ASSERT_NE(getcwd(old_cwd, sizeof old_cwd), nullptr);
    ASSERT_EQ(chdir(dir.path().c_str()), 0);
    auto result = run_archiver({"zip", "-"}, [] {
        archive_io.zipfile = "-";
        archive_io.tempzip = "-";
        archive_io.y.reset(stdout);
        streams.mesg = stderr;
        fatal_error(ziperr::WRITE, "was writing");
        return 0;
    });
    // The old directory is restored before any check that could return early, so a failure cannot
    // leave the process in the temporary directory.
    ASSERT_EQ(chdir(old_cwd), 0);
    EXPECT_EQ(result.status, ziperr::WRITE);
    EXPECT_EQ(read_file(dash), "not mine");
    // Standard output, which held the archive, is still open after the fatal path.
    EXPECT_NE(fcntl(STDOUT_FILENO, F_GETFD), -1);
}

/* Record writers of the test's own: "C<name>" per header, "E<n>" at the end. */
struct FakeWriters {
    // header and end are static so they can be installed in grow_restore_writers without an
    // object, and the counters they update are static for the same reason.
    static inline int headers = 0;
    static inline int ends = 0;
    static inline uint64_t end_count = 0, end_size = 0, end_offset = 0;
    static inline std::string end_comment;
    static inline bool fail_in_header = false;

    static void header(const archive_entry &entry)
    {
        headers++;
        // Models a write failure during the restore itself, with ENOSPC, by calling fatal_error
        // from inside the fatal path.
        if (fail_in_header) {
            errno = ENOSPC;
            fatal_error(ziperr::WRITE, "was rewriting the central directory");
        }
        // Writes "C" and the stored name into the output, so the file's content shows which
        // headers were written and in what order.
        std::fprintf(archive_io.y.get(), "C%s", entry.stored_name.c_str());
    }
    static void end(uint64_t count, uint64_t size, uint64_t offset, const std::string &comment)
    {
        ends++;
        end_count = count;
        end_size = size;
        end_offset = offset;
        end_comment = comment;
        // Writes "E" and the count, marking where the end records went.
        std::fprintf(archive_io.y.get(), "E%llu", static_cast<unsigned long long>(count));
    }
    // Resets the counters and installs both hooks; the destructor puts back the default writers,
    // so a test that stops early still restores them.
    FakeWriters()
    {
        headers = ends = 0;
        fail_in_header = false;
        grow_restore_writers.central_header = header;
        grow_restore_writers.end_records = end;
    }
    ~FakeWriters() { grow_restore_writers = GrowRestoreWriters{}; }
};

/* A run that grows an archive of two entries and fails after adding one. */
std::function<int()> grow_and_fail(const std::string &path)
{
    // The file holds "LOCALS..OLDDIRECTORY"; cenbeg 8 marks where the old directory starts, right
    // after the eight bytes "LOCALS..".
    return [path] {
        archive_io.zipfile = path;
        // tempzip equal to zipfile means the archive is written in place, not through a temporary
        // copy.
        archive_io.tempzip = path;
        archive_io.cenbeg = 8;
        archive_io.zcomment = "note";
        archive_io.y.reset(std::fopen(path.c_str(), "r+b"));
        lists.zfiles.push_back(make_entry("one", "one"));
        // The 24-byte extra field and the 5-byte comment enter the directory size checked in the
        // test.
        lists.zfiles.back().central_extra.assign(24, 0);
        lists.zfiles.push_back(make_entry("two", "two"));
        lists.zfiles.back().entry_comment.assign(5, 'c');
        // Only the first two entries belong to the old archive; "new" is added after them and must
        // be left out of the restore.
        lists.old_zcount = 2;
        lists.zfiles.push_back(make_entry("new", "new"));
        std::fseek(archive_io.y.get(), 0, SEEK_END);
        // The new data is appended past the old directory, so the restore must also cut the file
        // back.
        std::fputs("NEWENTRYDATA-AND-MORE", archive_io.y.get());
        fatal_error(ziperr::READ, "was zipping new");
        return 0;
    };
}

TEST_F(OutputArchiveTest, GrownArchiveGetsItsOldDirectoryBack)
{
    FakeWriters writers;
    std::string path = dir.write("g.zip", "LOCALS..OLDDIRECTORY");
    auto result = run_archiver({"zip", "-g", path}, grow_and_fail(path));
    EXPECT_EQ(result.status, ziperr::READ);
    EXPECT_NE(result.text.find("\nzip error: Input file read failure (was zipping new)\n"
                               "attempting to restore " + path + " to its previous state\n"),
              std::string::npos)
        << result.text;
    // One header is written for each of the two old entries, and none for "new".
    EXPECT_EQ(writers.headers, 2);
    EXPECT_EQ(writers.ends, 1);
    EXPECT_EQ(writers.end_count, 2u);
    // Each header counts 46 fixed bytes plus its name, extra field and comment: for one,
    // 46+3+24=73; for two, 46+3+5=54; 127 in all.
    EXPECT_EQ(writers.end_size, (46u + 3 + 24) + (46u + 3 + 5));
    // The end record gives the old directory's start, cenbeg.
    EXPECT_EQ(writers.end_offset, 8u);
    EXPECT_EQ(writers.end_comment, "note");
    /* Rewritten at the old directory's offset, the rest cut away. */
    EXPECT_EQ(read_file(path), "LOCALS..ConeCtwoE2");
}

TEST_F(OutputArchiveTest, FailureWhileRestoringIsReportedAndEndsTheRun)
{
    FakeWriters writers;
    writers.fail_in_header = true;
    std::string path = dir.write("g.zip", "LOCALS..OLDDIRECTORY");
    auto result = run_archiver({"zip", "-g", path}, grow_and_fail(path));
    // The status stays READ, the error that ended the run, even though the restore itself failed
    // with a write error.
    EXPECT_EQ(result.status, ziperr::READ);   /* the error that ended the run */
    EXPECT_EQ(writers.headers, 1);            /* no second attempt */
    EXPECT_EQ(writers.ends, 0);
    std::string tail = "attempting to restore " + path + " to its previous state\n"
                       "zip I/O error: No space left on device\n"
                       "zip error: Output file write failure (was rewriting the central directory)\n";
    ASSERT_GE(result.text.size(), tail.size());
    // The restore line, the I/O line and the second report end the text in that order.
    EXPECT_EQ(result.text.substr(result.text.size() - tail.size()), tail);
    EXPECT_TRUE(file_exists(path));           /* a grown archive is never deleted */

    // A run after the nested failure starts clean, so the fatal state was cleared.
    auto next = run_archiver({"zip"});
    EXPECT_EQ(next.status, 0);
    EXPECT_EQ(next.text, "");
}

TEST_F(OutputArchiveTest, CompletedGrownArchiveIsLeftAsItIs)
{
    FakeWriters writers;
    std::string path = dir.write("g.zip", "COMPLETE");
    auto result = run_archiver({"zip", "-g", "-T", path}, [&] {
        archive_io.zipfile = path;
        archive_io.tempzip = path;
        fatal_error(ziperr::TEST, "test failed");
        return 0;
    });
    EXPECT_EQ(result.status, ziperr::TEST);
    // The writers are never called, the content is unchanged, and no restore line is printed.
    EXPECT_EQ(writers.headers, 0);
    EXPECT_EQ(read_file(path), "COMPLETE");
    EXPECT_EQ(result.text.find("attempting"), std::string::npos);
}

/* -o: the archive gets the time of its newest entry that is no directory. */
TEST(CompleteRun, ArchiveTimeOfLatestEntry)
{
    TempDir dir;
    std::string path = dir.write("a.zip", "zip");
    struct Case {
        const char *name;
        std::vector<std::pair<std::string, uint32_t>> entries;
        const char *warning;
        uint32_t expected;
    } cases[] = {
        {"Empty", {}, "zip file is empty, can't make it as old as latest entry", 0},
        {"OnlyDirectories", {{"d/", 0x50000000}},
         "zip file has only directories, can't make it as old as latest entry", 0},
        {"Latest",
         {{"a", pack_dos_datetime(2020, 1, 1, 0, 0, 0)},
          {"d/", pack_dos_datetime(2023, 1, 1, 0, 0, 0)},
          {"b", pack_dos_datetime(2021, 7, 1, 12, 0, 0)}},
         nullptr,
         pack_dos_datetime(2021, 7, 1, 12, 0, 0)},
        /* An entry's time extra field wins over its MS-DOS time ("x:"
         * names below carry one with the time given). */
        {"ExtraFieldTime",
         {{"a", pack_dos_datetime(2020, 1, 1, 0, 0, 0)},
          {"x:b", pack_dos_datetime(2024, 3, 1, 8, 0, 0)}},
         nullptr,
         pack_dos_datetime(2024, 3, 1, 8, 0, 0)},
        {"ExtraFieldTimeOlderThanItsDosTime",
         {{"a", pack_dos_datetime(2020, 1, 1, 0, 0, 0)},
          {"x:b", pack_dos_datetime(2019, 5, 5, 10, 0, 0)}},
         nullptr,
         pack_dos_datetime(2020, 1, 1, 0, 0, 0)},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // Setting the file's times to now before each case keeps a time left by the previous case
        // from making a later case pass.
        ASSERT_EQ(utime(path.c_str(), nullptr), 0);
        auto result = run_archiver({"zip", "-o", path}, [&] {
            settings.archive_time_latest = 1;
            archive_io.zipfile = path;
            for (const auto &[name, when] : c.entries) {
                // A "x:" prefix marks an entry whose time goes into an extra field; the prefix is
                // stripped from the stored name.
                if (name.rfind("x:", 0) == 0) {
                    /* The extra field holds the time; the MS-DOS time says
                     * 1990, which -o must not take. */
                    std::string stored = name.substr(2);
                    lists.zfiles.push_back(make_entry(stored, stored));
                    lists.zfiles.back().dos_time = pack_dos_datetime(1990, 1, 1, 0, 0, 0);
                    uint32_t t = static_cast<uint32_t>(dos_to_time(when));
                    // The Unix time t fills the last four bytes of the field, lowest byte first,
                    // after the five leading bytes.
                    lists.zfiles.back().local_extra = {
                        0x55, 0x54, 5, 0, 1, static_cast<unsigned char>(t),
                        static_cast<unsigned char>(t >> 8), static_cast<unsigned char>(t >> 16),
                        static_cast<unsigned char>(t >> 24)};
                    continue;
                }
                lists.zfiles.push_back(make_entry(name, name));
                lists.zfiles.back().dos_time = when;
            }
            return complete_run(0);
        });
        EXPECT_EQ(result.status, 0);
        std::string expected = c.warning ? std::string("        zip warning: ") + c.warning + "\n" : "";
        EXPECT_EQ(result.text, expected);
        // The cases that expect a warning expect no time (0), so the file's times are not checked
        // for them.
        if (c.expected != 0) {
            struct stat status {};
            ASSERT_EQ(stat(path.c_str(), &status), 0);
            EXPECT_EQ(status.st_mtime, dos_to_time(c.expected));
            // The access time is set to the chosen time as well as the modification time.
            EXPECT_EQ(status.st_atime, dos_to_time(c.expected));
        }
    }
}

/* -o on an archive no new file replaced (whole where it stands: grown,
 * or only tested): a time that cannot be set is named in a warning, and
 * the run's status stays as it was.  Before, any failure but a refusal
 * (EPERM) ended the run with 14 although the archive was whole.  (A new
 * file gets its time before it takes the name: the flow's rows.) */
int planned_utime_error = 0;

int failing_utime(const char *, const struct utimbuf *)
{
    errno = planned_utime_error;
    return -1;
}

TEST(CompleteRun, ArchiveTimeThatCannotBeSet)
{
    TempDir dir;
    std::string path = dir.write("a.zip", "zip");
    struct Case {
        int error;
        int status;
    } cases[] = {{EIO, 0}, {ENOSPC, 0}, {EPERM, 0}};
    for (const Case &c : cases) {
        SCOPED_TRACE(std::strerror(c.error));
        planned_utime_error = c.error;
        file_call_table.utime = failing_utime;
        auto result = run_archiver({"zip", "-o", path}, [&] {
            settings.archive_time_latest = 1;
            archive_io.zipfile = path;
            lists.zfiles.push_back(make_entry("a", "a"));
            lists.zfiles.back().dos_time = pack_dos_datetime(2020, 1, 1, 0, 0, 0);
            return complete_run(0);
        });
        // The real calls are put back right after the run, before any expectation.
        reset_file_call_table();
        EXPECT_EQ(result.status, c.status);
        EXPECT_EQ(result.text, std::string("        zip warning: could not make zip file as old "
                                           "as latest entry (") +
                                   std::strerror(c.error) + "): " + path + "\n");
    }
}

/* -m: moved files go, and so do the directories they leave empty. */
class MovedFilesTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // "top/keep/other" is not among the archive's entries, so top/keep must survive the
        // cleanup.
        dir.write("top/a/b/f1", "1");
        dir.write("top/a/f2", "2");
        dir.write("top/keep/f3", "3");
        dir.write("top/keep/other", "stays");
    }
    /* The entries of the three files, selected for the run's action. */
    void add_file_entries()
    {
        for (const char *name : {"top/a/b/f1", "top/a/f2", "top/keep/f3"}) {
            lists.zfiles.push_back(make_entry(dir.file(name), name));
            // action_mark selects the entry for the run's action, which under -m with dispose set
            // means deleting its file.
            lists.zfiles.back().action_mark = 1;
        }
    }
    TempDir dir;
};

/* A folder that cannot be removed for another reason than the files it
 * still holds is named, as a file that cannot be removed is; a folder
 * that still holds files stays without a word. */
int failing_rmdir(const char *path)
{
    // Fails with EIO only for paths containing "top/a/b" and passes every other path to the real
    // rmdir.
    if (std::string(path).find("top/a/b") != std::string::npos) {
        errno = EIO;
        return -1;
    }
    return ::rmdir(path);
}

TEST_F(MovedFilesTest, AFolderThatCannotBeRemovedIsNamed)
{
    file_call_table.rmdir = failing_rmdir;
    auto result = run_archiver({"zip", "-m", "-D"}, [&] {
        settings.dispose = 1;
        settings.dirnames = 0;
        add_file_entries();
        return complete_run(0);
    });
    reset_file_call_table();
    EXPECT_EQ(result.status, 0);
    // top/a/b stays because its removal failed, so top/a still holds it and stays too, with no
    // warning; only top/a/b is named.
    EXPECT_TRUE(file_exists(dir.file("top/a/b")));
    EXPECT_TRUE(file_exists(dir.file("top/keep/other")));
    EXPECT_EQ(result.text, "        zip warning: error deleting " + dir.file("top/a/b") + "\n");
}

TEST_F(MovedFilesTest, WithoutDirectoryEntriesTheFilesDirectoriesGoDeepestFirst)
{
    auto result = run_archiver({"zip", "-m", "-D"}, [&] {
        settings.dispose = 1;
        settings.dirnames = 0;
        // verbose adds a diagnostic line for each file and directory deleted.
        settings.verbose = 1;
        add_file_entries();
        return complete_run(0);
    });
    EXPECT_EQ(result.status, 0);
    EXPECT_FALSE(file_exists(dir.file("top/a")));
    EXPECT_TRUE(file_exists(dir.file("top/keep/other")));
    EXPECT_FALSE(file_exists(dir.file("top/keep/f3")));
    // Files go in list order, then directories in descending name order ("top/keep", "top/a/b",
    // "top/a"), in which a directory comes before every prefix of its own path.
    EXPECT_EQ(result.text, "zip diagnostic: deleting file " + dir.file("top/a/b/f1") + "\n" +
                               "zip diagnostic: deleting file " + dir.file("top/a/f2") + "\n" +
                               "zip diagnostic: deleting file " + dir.file("top/keep/f3") + "\n" +
                               "deleting directory " + dir.file("top/keep") +
                               " (if empty)                \n" + "deleting directory " +
                               dir.file("top/a/b") + " (if empty)                \n" +
                               "deleting directory " + dir.file("top/a") +
                               " (if empty)                \n");
}

TEST_F(MovedFilesTest, DirectoryEntriesNameTheDirectoriesToRemove)
{
    auto result = run_archiver({"zip", "-m"}, [&] {
        settings.dispose = 1;
        /* Listed parent first: the sort must still put a/b before a. */
        for (const char *name : {"top/a/", "top/a/b/", "top/keep/"}) {
            lists.zfiles.push_back(make_entry(dir.file(name), name));
            lists.zfiles.back().action_mark = 1;
        }
        add_file_entries();
        // "gone" carries remove_mark but has no file on disk, so deleting it fails and gives the
        // only warning.
        lists.zfiles.push_back(make_entry(dir.file("gone"), "gone"));
        lists.zfiles.back().remove_mark = 1;
        return complete_run(0);
    });
    EXPECT_EQ(result.status, 0);
    EXPECT_FALSE(file_exists(dir.file("top/a")));
    // top/keep still holds "other", so it stays without a word.
    EXPECT_TRUE(file_exists(dir.file("top/keep/other")));
    EXPECT_EQ(result.text, "        zip warning: error deleting " + dir.file("gone") + "\n");
}

TEST_F(MovedFilesTest, ListingsAndFailedRunsMoveNothing)
{
    auto result = run_archiver({"zip", "-m", "-sf"}, [&] {
        settings.dispose = 1;
        add_file_entries();
        // With false as the second argument, as for a -sf listing, complete_run leaves every file
        // in place.
        return complete_run(0, false);
    });
    EXPECT_EQ(result.status, 0);
    EXPECT_TRUE(file_exists(dir.file("top/a/b/f1")));

    result = run_archiver({"zip", "-m"}, [&] {
        settings.dispose = 1;
        add_file_entries();
        // Even ziperr::NONE through fatal_error counts as a failed run, and no file is moved.
        fatal_error(ziperr::NONE, "nothing");
        return 0;
    });
    EXPECT_TRUE(file_exists(dir.file("top/a/b/f1")));
}

} // namespace
