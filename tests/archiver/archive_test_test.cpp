/*
 * archive_test_test.cpp --
 *
 *	Tests of the external archive test and of the archive to standard
 *	output.  The tester is tests/drovel_stand_in.sh, installed as
 *	"drovel" at the head of PATH in a child process: it records its
 *	arguments, answers the version question and exits as told.
 */

#include "archiver/driver/archive_test.h"
#include "archiver/base/messages.h"
#include "archiver/driver/run_frame.h"
#include "archiver/base/run_state.h"
#include "archiver/io/stdout_archive.h"
#include "archiver/command/option_loop.h"
#include "tests/archiver/copy_support.h"
#include "tests/archiver/option_child.h"
#include "tests/archiver/run_helper.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <pty.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

namespace {

// Runs the archiver's external archive test against a shell script standing in for drovel, and
// checks the arguments the script received, the exit status and the messages; it also checks
// build_test_command's text directly and the archive "-" written to standard output. TesterSetup
// makes a scratch folder whose bin/drovel links to the script, puts that folder first on PATH and
// names a record file for the script's calls. Each run goes through archtest::run_in_child, either
// with test_body, which tests tested_path as the temporary archive, or through flow_run, which
// runs the archiver's own flow.
const std::string STAND_IN = std::string(KESTROVE_SOURCE_DIR) + "/tests/drovel_stand_in.sh";

/* The archive the test body tests, and whether the run wrote Zip64
 * records. */
std::string tested_path;
// test_body takes no arguments, so the tests hand it the path and the Zip64 flag through these two
// globals, set before each run_in_child call.
int zip64_archive = 0;

/* A run that has written tested_path as its temporary archive and tests
 * it. */
int test_body()
{
    using namespace archiver;
    // The command line is parsed first so that -T, -TT, -P, -q and -v are in effect for the test;
    // any status but RUN_GOES_ON becomes the child's result and nothing is tested.
    int status = read_command_line();
    if (status != RUN_GOES_ON) {
        return status;
    }
    // Making the tested file the temporary archive lets a failed test remove it, which
    // FailedTestRemovesTheTemporaryArchive checks while arch.zip keeps its old bytes.
    archive_io.tempzip = tested_path;
    archive_io.zip64_archive = zip64_archive;
    run_archive_test(tested_path);
    return complete_run(0);
}

/* A scratch folder with the stand-in installed as drovel. */
struct TesterSetup {
    // Members are initialized in declaration order, and record is built from scratch, so scratch
    // must stay declared before it.
    archtest::TempDir scratch;
    std::string record = scratch.file("record");
    archtest::ChildSetup child;

    TesterSetup()
    {
        std::filesystem::create_directory(scratch.file("bin"));
        std::filesystem::create_symlink(STAND_IN, scratch.file("bin/drovel"));
        // The child runs in the scratch folder, so the relative name arch.zip and the files
        // written with scratch.write resolve there.
        child.directory = scratch.path();
        const char *path = std::getenv("PATH");
        child.environment = {{"PATH", scratch.file("bin") + ":" + (path ? path : "/usr/bin:/bin")},
                             {"DROVEL_RECORD", record},
                             {"DROVEL_VERSION_LINE", std::nullopt},
                             {"DROVEL_STATUS", std::nullopt}};
        // flow_run replaces this body with nullptr to run the archiver's own flow instead.
        child.body = test_body;
    }
    // Only names already in the constructor's list are changed; any other name is ignored without
    // notice, so a new variable must first be added there.
    void set(const std::string &name, const std::string &value)
    {
        for (auto &variable : child.environment) {
            if (variable.first == name) {
                variable.second = value;
            }
        }
    }
    /* The calls recorded: "call" lines and one line per argument. */
    std::string calls() const { return archtest::read_file(record); }
};

struct TestCase {
    const char *title;
    std::vector<std::string> options;   /* before the archive name; %D is the stand-in */
    // Copied into zip64_archive, and from there into archive_io.zip64_archive by test_body.
    int zip64;
    const char *version_line;           /* NULL: the stand-in's default */
    std::string expected_calls;         /* %P is the tested path */
    // The child's expected exit status: 0 when the test passes, 8 when the tester is refused or
    // fails.
    int status;
    // Each line must occur in run.text followed by a newline; an empty list checks no output.
    std::vector<std::string> expected_lines;
};

std::string expand(std::string text, const std::string &marker, const std::string &value)
{
    for (std::size_t at = text.find(marker); at != std::string::npos;
         at = text.find(marker, at + value.size())) {
        text.replace(at, marker.size(), value);
    }
    return text;
}

class ArchiveTestCommand : public ::testing::TestWithParam<TestCase> {};

TEST_P(ArchiveTestCommand, CommandArgumentsAndResult)
{
    const TestCase &c = GetParam();
    TesterSetup setup;
    // The name starts with "zi", as temporary archives do, and the file need not be a real
    // archive.
    tested_path = setup.scratch.write("ziAbCdEf", "not really an archive");
    zip64_archive = c.zip64;
    if (c.version_line != nullptr) {
        setup.set("DROVEL_VERSION_LINE", c.version_line);
    }
    // "zip" serves as argv[0], then the options, with the archive name last.
    std::vector<std::string> words = {"zip"};
    for (const std::string &option : c.options) {
        words.push_back(expand(option, "%D", STAND_IN));
    }
    words.push_back("arch.zip");
    archtest::ChildRun run = archtest::run_in_child(words, setup.child);
    EXPECT_EQ(run.status, c.status) << c.title << "\n" << run.text << run.err;
    // The record is compared whole after %P becomes the tested path; in the default case it holds
    // two calls, the "-v" version question and then "-t -qq path".
    EXPECT_EQ(setup.calls(), expand(c.expected_calls, "%P", tested_path)) << c.title;
    for (const std::string &line : c.expected_lines) {
        EXPECT_NE(run.text.find(line + "\n"), std::string::npos)
            << c.title << ": " << line << "\n" << run.text;
    }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ArchiveTestCommand,
    ::testing::Values(
        TestCase{"template with {}", {"-TT", "%D check {} now"}, 0, nullptr,
                 "call\ncheck\n%P\nnow\n", 0, {"test of arch.zip OK"}},
        TestCase{"template without {}", {"-TT", "%D check"}, 0, nullptr, "call\ncheck\n%P\n", 0,
                 {"test of arch.zip OK"}},
        TestCase{"default command", {"-T"}, 0, nullptr, "call\n-v\ncall\n-t\n-qq\n%P\n", 0,
                 {"test of arch.zip OK"}},
        TestCase{"default command, verbose", {"-T", "-v"}, 0, nullptr, "call\n-v\ncall\n-t\n%P\n",
                 0, {"test of arch.zip OK"}},
        TestCase{"quiet: no OK line", {"-T", "-q"}, 0, nullptr, "call\n-v\ncall\n-t\n-qq\n%P\n", 0,
                 {}},
        TestCase{"old tester, ordinary archive", {"-T"}, 0, "Drovel 5.52 of a day",
                 "call\n-v\ncall\n-t\n-qq\n%P\n", 0, {"test of arch.zip OK"}},
        TestCase{"old tester, Zip64 archive",
                 {"-T"},
                 1,
                 "Drovel 5.52 of a day",
                 "call\n-v\n",
                 8,
                 {"        zip warning: Found Drovel version 5.52",
                  "        zip warning: Need Drovel 6.00 or later to test this Zip64 archive",
                  "zip error: Zip file invalid, could not spawn drovel, or wrong drovel "
                  "(arch.zip)"}},
        TestCase{"new tester, Zip64 archive", {"-T"}, 1, "Drovel 6.00",
                 "call\n-v\ncall\n-t\n-qq\n%P\n", 0, {"test of arch.zip OK"}},
        TestCase{"the stand-in's own version line, Zip64 archive", {"-T"}, 1, nullptr,
                 "call\n-v\ncall\n-t\n-qq\n%P\n", 0, {"test of arch.zip OK"}},
        TestCase{"tester without a version",
                 {"-T"},
                 1,
                 "something else",
                 "call\n-v\n",
                 8,
                 {"        zip warning: unexpected output of Drovel -v",
                  "        zip warning: Found Drovel version 0.00"}},
        TestCase{"password only where the template asks",
                 {"-P", "se cret'$(x)", "-TT", "%D -P {p} {}"},
                 0,
                 nullptr,
                 "call\n-P\nse cret'$(x)\n%P\n",
                 0,
                 {"test of arch.zip OK"}}));

TEST(ArchiveTestCommand, FailedTestRemovesTheTemporaryArchive)
{
    TesterSetup setup;
    setup.set("DROVEL_STATUS", "3");
    const std::string old_archive = setup.scratch.write("arch.zip", "the old archive");
    tested_path = setup.scratch.write("ziXyZaBc", "the new archive");
    zip64_archive = 0;
    archtest::ChildRun run = archtest::run_in_child({"zip", "-T", "arch.zip"}, setup.child);
    EXPECT_EQ(run.status, 8) << run.text;
    EXPECT_NE(run.text.find("test of arch.zip FAILED\n\nzip error: Zip file invalid, could not "
                            "spawn drovel, or wrong drovel (original files unmodified)\n"),
              std::string::npos)
        << run.text;
    // The temporary archive is removed, while the separate arch.zip keeps its old content.
    EXPECT_FALSE(archtest::file_exists(tested_path));
    EXPECT_EQ(archtest::read_file(old_archive), "the old archive");
}

/* A path with quotes, blanks, a command substitution and backquotes
 * reaches the tester as one argument, and runs nothing; a "{p}" inside
 * it is not replaced. */
TEST(ArchiveTestCommand, PathsAreQuotedForTheShell)
{
    TesterSetup setup;
    // The folder name mixes a quote, a command substitution, backquotes and "{p}", so the tested
    // path carries them all.
    std::filesystem::create_directory(setup.scratch.file("it's $(touch x) `touch y` {p}"));
    tested_path = setup.scratch.write("it's $(touch x) `touch y` {p}/zi'$(touch z)", "archive");
    zip64_archive = 0;
    // The three runs cover plain -T, a template with "{}" and a template without it (path
    // appended); neither template has "{p}", so "pw" must reach no argument.
    for (const std::vector<std::string> &options :
         {std::vector<std::string>{"-T"}, {"-P", "pw", "-TT", STAND_IN + " {}"},
          {"-P", "pw", "-TT", STAND_IN}}) {
        // Removing the record makes each run's check see only that run's calls.
        std::filesystem::remove(setup.record);
        std::vector<std::string> words = {"zip"};
        words.insert(words.end(), options.begin(), options.end());
        words.push_back("arch.zip");
        archtest::ChildRun run = archtest::run_in_child(words, setup.child);
        EXPECT_EQ(run.status, 0) << run.text << run.err;
        std::string calls = setup.calls();
        // Finding the whole path between newlines shows it arrived as one argument, unsplit.
        EXPECT_NE(calls.find("\n" + tested_path + "\n"), std::string::npos) << calls;
        EXPECT_EQ(calls.find("pw"), std::string::npos) << calls;
    }
    // The child runs in the scratch folder, so any substitution the shell had run would have
    // created x, y or z there.
    for (const char *name : {"x", "y", "z"}) {
        EXPECT_FALSE(archtest::file_exists(setup.scratch.file(name))) << name;
    }
}

// A quote inside the path closes the quoting, adds an escaped quote and reopens it, so /tmp/zi'1
// becomes '/tmp/zi'\''1'. "{}" becomes the quoted path with a blank on each side (hence two blanks
// in the results); without "{}" one blank and the path are appended. Only the first "{p}" takes
// the quoted password, and the text put in for "{}" is not searched again; with no password "{p}"
// stays as written.
TEST(ArchiveTestCommand, TheCommandText)
{
    using archiver::build_test_command;
    const std::string path = "/tmp/zi'1";
    EXPECT_EQ(build_test_command(std::string("check {} now"), path, std::nullopt),
              "check  '/tmp/zi'\\''1'  now");
    EXPECT_EQ(build_test_command(std::string("check"), path, std::nullopt),
              "check '/tmp/zi'\\''1'");
    EXPECT_EQ(build_test_command(std::string("t {p} {} {p}"), "/a{p}", std::string("pw")),
              "t 'pw'  '/a{p}'  {p}");
    EXPECT_EQ(build_test_command(std::string("t {} {p}"), "/a{p}", std::string("pw")),
              "t  '/a{p}'  'pw'");
    EXPECT_EQ(build_test_command(std::string("t {p}"), "/a", std::nullopt), "t {p} '/a'");
}

/* The password given for "{p}" appears in no message and no log. */
TEST(ArchiveTestCommand, PasswordIsNeverShown)
{
    TesterSetup setup;
    // A failing tester makes the archiver print its error messages, which must still not carry the
    // password.
    setup.set("DROVEL_STATUS", "1");
    tested_path = setup.scratch.write("ziAbCdEf", "archive");
    zip64_archive = 0;
    archtest::ChildRun run = archtest::run_in_child(
        {"zip", "-lf", "log.txt", "-li", "-P", "hushhush", "-TT", STAND_IN + " {p} {}",
         "arch.zip"},
        setup.child);
    EXPECT_EQ(run.status, 8) << run.text;
    // The password did reach the tester as its own argument, so its absence below is not for want
    // of use.
    EXPECT_NE(setup.calls().find("\nhushhush\n"), std::string::npos);
    const std::string log = archtest::read_file(setup.scratch.file("log.txt"));
    // Standard output, standard error, run.text and the log file are all searched.
    for (const std::string *shown : std::vector<const std::string *>{&run.text, &run.out, &run.err, &log}) {
        EXPECT_EQ(shown->find("hushhush"), std::string::npos) << *shown;
    }
}

/* The archive "-": messages go to standard error, nothing to resultsBuf. */
TEST(StdoutArchiveSelection, MessagesGoToStandardError)
{
    archtest::ChildSetup setup;
    // The body only parses the command line and prints one info line, so the check covers where
    // messages go, not archiving.
    setup.body = [] {
        using namespace archiver;
        int status = read_command_line();
        if (status != RUN_GOES_ON) {
            return status;
        }
        print_info_line("zipfile is ", archive_io.zipfile.c_str());
        return complete_run(0);
    };
    archtest::ChildRun run = archtest::run_in_child({"zip", "-", "file"}, setup);
    EXPECT_EQ(run.status, 0) << run.err;
    // With the archive "-", run.text stays empty and the line appears on standard error.
    EXPECT_EQ(run.text, "");
    EXPECT_NE(run.err.find("zipfile is -\n"), std::string::npos) << run.err;
}

/* Standard output on a terminal: refused, and said on standard error. */
TEST(StdoutArchiveSelection, TerminalIsRefused)
{
    int master = -1;
    int err_pipe[2];
    ASSERT_EQ(pipe(err_pipe), 0);
    // forkpty gives the child a pseudo-terminal as its standard streams, so its standard output is
    // a terminal; standard error is then moved to the pipe so the message can be read apart from
    // the terminal.
    pid_t child = forkpty(&master, nullptr, nullptr, nullptr);
    ASSERT_GE(child, 0);
    if (child == 0) {
        dup2(err_pipe[1], STDERR_FILENO);
        close(err_pipe[0]);
        const char *words[] = {"zip", "-", "file", nullptr};
        // archiver_main is called directly with argc 3 to match the three words before the null.
        int status = archiver::archiver_main(3, words);
        // _exit does not flush stdio buffers, so standard error is flushed first or the message
        // could be lost.
        std::fflush(stderr);
        _exit(status);
    }
    // The parent closes its write end so read returns 0 once the child has exited and closed its
    // own end.
    close(err_pipe[1]);
    std::string err;
    char buffer[512];
    ssize_t got;
    // The pipe is drained before waitpid, so a child writing more than the pipe holds does not
    // block forever.
    while ((got = read(err_pipe[0], buffer, sizeof buffer)) > 0) {
        err.append(buffer, static_cast<std::size_t>(got));
    }
    close(err_pipe[0]);
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    close(master);
    ASSERT_TRUE(WIFEXITED(status));
    // 16 is the status for invalid command arguments, the refusal checked below.
    EXPECT_EQ(WEXITSTATUS(status), 16);
    EXPECT_NE(err.find("zip error: Invalid command arguments (cannot write zip file to "
                       "terminal)"),
              std::string::npos)
        << err;
}

} // namespace

namespace {

/* Runs the archiver's own flow in a child, in folder, with the stand-in
 * tester on PATH. */
archtest::ChildRun flow_run(TesterSetup &setup, const std::vector<std::string> &words)
{
    // The body TesterSetup set is cleared, and stays cleared for later runs with the same setup.
    setup.child.body = nullptr;
    return archtest::run_in_child(words, setup.child);
}

/* Names of the scratch folder's files that look like temporary archives. */
std::vector<std::string> temporary_files(const archtest::TempDir &scratch)
{
    std::vector<std::string> names;
    for (const auto &item : std::filesystem::directory_iterator(scratch.path())) {
        std::string name = item.path().filename().string();
        // rfind from position 0 only matches at the start, so this is a prefix test for "zi".
        if (name.rfind("zi", 0) == 0) {
            names.push_back(name);
        }
    }
    return names;
}

/* A failed test of an update: the old archive stays byte for byte, and no
 * temporary archive is left. */
TEST(ArchiveTestFlow, FailedTestLeavesTheOldArchive)
{
    TesterSetup setup;
    setup.scratch.write("one.txt", "one\n");
    setup.scratch.write("two.txt", "two\n");
    // The first run creates arch.zip holding one.txt, and its bytes are kept for comparison.
    archtest::ChildRun made = flow_run(setup, {"zip", "arch.zip", "one.txt"});
    ASSERT_EQ(made.status, 0) << made.text;
    const std::string before = archtest::read_file(setup.scratch.file("arch.zip"));

    setup.set("DROVEL_STATUS", "1");
    archtest::ChildRun run = flow_run(setup, {"zip", "-T", "arch.zip", "two.txt"});
    EXPECT_EQ(run.status, 8) << run.text;
    EXPECT_NE(run.text.find("test of arch.zip FAILED\n"), std::string::npos) << run.text;
    // The failed update leaves arch.zip byte for byte as before and removes its temporary archive.
    EXPECT_EQ(archtest::read_file(setup.scratch.file("arch.zip")), before);
    EXPECT_EQ(temporary_files(setup.scratch), std::vector<std::string>{});
    /* The tester saw the temporary archive, not the old one. */
    std::string calls = setup.calls();
    // The argument after -qq starts with "zi", the temporary archive's name, not arch.zip.
    EXPECT_NE(calls.find("\n-qq\nzi"), std::string::npos) << calls;

    setup.set("DROVEL_STATUS", "0");
    // The same update with a passing tester replaces arch.zip, which then lists both files.
    run = flow_run(setup, {"zip", "-T", "arch.zip", "two.txt"});
    EXPECT_EQ(run.status, 0) << run.text;
    EXPECT_NE(run.text.find("test of arch.zip OK\n"), std::string::npos) << run.text;
    EXPECT_EQ(copytest::checked({"list", setup.scratch.file("arch.zip")}),
              "one.txt|one\n|two.txt|two\n|");
}

/* The archive "-" into a file (the child's standard output) and into a
 * pipe, read back by zipfile. */
TEST(StdoutArchiveThroughTheFlow, ArchiveIntoAFileAndAPipe)
{
    TesterSetup setup;
    setup.scratch.write("one.txt", "one\n");
    setup.scratch.write("sub/two.txt", std::string(5000, 't'));
    // With the archive "-" the archive bytes go to the child's standard output (run.out) and the
    // progress lines to standard error.
    archtest::ChildRun run = flow_run(setup, {"zip", "-r", "-", "one.txt", "sub"});
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(run.text, "");
    EXPECT_NE(run.err.find("  adding: one.txt"), std::string::npos) << run.err;
    // The bytes are saved to a file and listed, so the archive written to a file is checked.
    setup.scratch.write("out.zip", run.out);
    EXPECT_EQ(copytest::checked({"list", setup.scratch.file("out.zip")}),
              "one.txt|one\n|sub/||sub/two.txt|" + std::string(5000, 't') + "|");

    // Here the zip program's output goes straight into a pipe read by copy_checks.py, so the
    // archive is written where no seeking is possible; zip's standard error is discarded.
    const std::string command =
        "cd " + copytest::shell_quoted(setup.scratch.path()) + " && " +
        copytest::shell_quoted(KESTROVE_ZIP) + " -r - one.txt sub 2>/dev/null | " +
        copytest::shell_quoted(KESTROVE_PYTHON) + " " +
        copytest::shell_quoted(std::string(KESTROVE_SOURCE_DIR) + "/tests/copy_checks.py") +
        " list -";
    FILE *pipe = popen(command.c_str(), "r");
    ASSERT_NE(pipe, nullptr);
    std::string listed;
    char buffer[4096];
    std::size_t got;
    while ((got = std::fread(buffer, 1, sizeof buffer, pipe)) > 0) {
        listed.append(buffer, got);
    }
    // pclose gives the shell's status, that of the pipeline's last command, so 0 means the listing
    // succeeded.
    EXPECT_EQ(pclose(pipe), 0);
    // This listing ends with one more newline than copytest::checked returns, as read raw from the
    // pipe.
    EXPECT_EQ(listed, "one.txt|one\n|sub/||sub/two.txt|" + std::string(5000, 't') + "|\n");
}

} // namespace
