/*
 * option_screens_test.cpp --
 *
 *	Output of the command line itself: the information screens and the
 *	-so listing on standard output (status 0, nothing captured, nothing
 *	touched), and the log file: its name, its header and what goes into
 *	it.
 */

#include "archiver/driver/messages.h"
#include "archiver/driver/run_frame.h"
#include "archiver/files/option_loop.h"
#include "archiver/files/options.h"
#include "tests/archiver/option_child.h"
#include "tests/archiver/run_helper.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

using archtest::ChildRun;
using archtest::ChildSetup;
using archtest::read_file;
using archtest::run_archiver;
using archtest::run_in_child;
using archtest::TempDir;

namespace {

std::vector<std::string> lines_of(const std::string &text)
{
    std::vector<std::string> lines;
    std::istringstream in(text);
    std::string line;
    while (std::getline(in, line)) {
        lines.push_back(line);
    }
    return lines;
}

bool directory_is_empty(const std::string &path)
{
    return std::filesystem::is_empty(path);
}

/* A screen run in an empty directory: status 0, no captured text, no
 * file made. */
ChildRun screen_run(const std::vector<std::string> &words, ChildSetup setup = {})
{
    TempDir dir;
    setup.directory = dir.path();
    ChildRun run = run_in_child(words, setup);
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(run.text, "");
    EXPECT_EQ(run.err, "");
    EXPECT_TRUE(directory_is_empty(dir.path()));
    return run;
}

TEST(Screens, ShortHelp)
{
    ChildRun run = screen_run({"zip", "-h"});
    std::vector<std::string> lines = lines_of(run.out);
    ASSERT_EQ(lines.size(), 22u);
    EXPECT_NE(lines[0].find("'zip -L'"), std::string::npos) << lines[0];
    EXPECT_EQ(lines[1].rfind("Zip 0.", 0), 0u) << lines[1];
    EXPECT_NE(lines[1].find(" ("), std::string::npos) << lines[1];
    EXPECT_TRUE(lines[1].ends_with("). Usage:")) << lines[1];
    EXPECT_EQ(lines[2], "zip [-options] [-b path] [-t mmddyyyy] [-n suffixes] [zipfile list] [-xi list]");
    EXPECT_EQ(lines[16], "  -A   adjust self-extracting exe   -J   junk zipfile prefix (drovelstub)");
    EXPECT_EQ(lines[20], "  -h2  show more help");
    EXPECT_EQ(lines[21], "  ");

    /* The other names, and words after the option, change nothing. */
    for (auto words : {std::vector<std::string>{"zip", "-H"}, {"zip", "-?"}, {"zip", "--help"},
                       {"zip", "-h", "a.zip", "f"}, {"zip", "a.zip", "f", "-h"}}) {
        EXPECT_EQ(screen_run(words).out, run.out) << words[1];
    }
}

TEST(Screens, ExtendedHelp)
{
    ChildRun run = screen_run({"zip", "-h2"});
    std::vector<std::string> lines = lines_of(run.out);
    ASSERT_EQ(lines.size(), 350u);
    EXPECT_EQ(lines[0], "");
    EXPECT_EQ(lines[1], "Extended Help for Zip");
    EXPECT_EQ(lines[3], "See the Zip Manual for more detailed help");
    EXPECT_EQ(lines[349], "");

    /* The sections, in order, each after an empty line (two before
     * "Syntax:"). */
    const char *headings[] = {
        "Basic command line:", "Some examples:", "Basic modes:", "Basic options:", "Syntax:",
        "Options and Values:", "Wildcards:", "Include and Exclude:", "Case matching:",
        "End Of Line Translation (text files only):", "Recursion:", "Date filtering:",
        "Deletion, File Sync:", "Compression:", "Encryption:",
        "Splits (archives created as a set of split files):",
        "Using --out (output to new archive):", "Copy Mode (copying from archive to archive):",
        "Streaming and FIFOs:", "Dots, counts:", "Logging:", "Testing archives:",
        "Fixing archives:", "Difference mode:", "DOS Archive bit (Windows only):", "Show files:",
        "Unicode:", "Self extractor:", "EBCDIC (MVS, z/OS):",
        "More option highlights (see manual for additional options and details):"};
    std::size_t at = 0;
    for (const char *heading : headings) {
        auto found = std::find(lines.begin() + static_cast<std::ptrdiff_t>(at), lines.end(), heading);
        ASSERT_NE(found, lines.end()) << heading;
        at = static_cast<std::size_t>(found - lines.begin());
        EXPECT_EQ(lines[at - 1], "") << heading;
        if (std::string(heading) == "Syntax:") {
            EXPECT_EQ(lines[at - 2], "");
        }
    }
    /* A percent sign prints once. */
    EXPECT_NE(run.out.find("such as % and #"), std::string::npos);
    EXPECT_EQ(run.out.find("%%"), std::string::npos);
    for (const std::string &line : lines) {
        EXPECT_LE(line.size(), 79u) << line;
    }

    EXPECT_EQ(screen_run({"zip", "-hh"}).out, run.out);
    EXPECT_EQ(screen_run({"zip", "--more-help", "a.zip"}).out, run.out);
}

TEST(Screens, License)
{
    ChildRun run = screen_run({"zip", "-L"});
    EXPECT_EQ(run.out, read_file(KESTROVE_SOURCE_DIR "/LICENSE"));
}

TEST(Screens, Version)
{
    ChildSetup setup;
    setup.environment = {{"ZIP", "-9 -q"}, {"ZIPOPT", ""}};
    ChildRun run = screen_run({"zip", "-v"}, setup);
    std::vector<std::string> lines = lines_of(run.out);
    ASSERT_GE(lines.size(), 10u);
    EXPECT_NE(lines[0].find("'zip -L'"), std::string::npos);
    EXPECT_NE(run.out.find("Compiled with "), std::string::npos);
    EXPECT_NE(run.out.find("\nZip special compilation options:\n"
                           "        USE_EF_UT_TIME       (store Universal Time)\n"),
              std::string::npos);
    EXPECT_NE(run.out.find("        USE_ZLIB             (zlib version "), std::string::npos);
    EXPECT_NE(run.out.find("        [encryption, version "), std::string::npos);
    std::string tail = "\nZip environment options:\n"
                       "             ZIP:  -9 -q\n"
                       "          ZIPOPT:  [none]\n";
    ASSERT_GE(run.out.size(), tail.size());
    EXPECT_EQ(run.out.substr(run.out.size() - tail.size()), tail);

    setup.environment = {{"ZIP", std::nullopt}, {"ZIPOPT", "-r"}};
    ChildRun long_form = screen_run({"zip", "a.zip", "--version", "f"}, setup);
    EXPECT_NE(long_form.out.find("             ZIP:  [none]\n          ZIPOPT:  -r\n"),
              std::string::npos);
}

TEST(Screens, OptionListing)
{
    ChildRun run = screen_run({"zip", "-so"});
    std::vector<std::string> lines = lines_of(run.out);
    ASSERT_EQ(lines.size(), 3u + archiver::OPTION_ROWS);
    EXPECT_EQ(lines[0], "available options:");
    EXPECT_EQ(lines[1], " sh  long               val  neg description                   ");
    EXPECT_EQ(lines[2], " --  ----               ---  --- -----------                   ");
    EXPECT_EQ(lines[3], " 0   store                       store                         ");
    /* -i: a list, not negatable, a description longer than its field. */
    EXPECT_EQ(lines[3 + 42], " i   include            list     include only files matching patterns");
    EXPECT_EQ(lines[3 + 15], " db  display-bytes           neg display running bytes         ");
    EXPECT_EQ(lines[3 + 84], "     version                     (if no other args) show version information");
}

TEST(Screens, OptionListingEndsTheRunThroughItsClosingSteps)
{
    /* -o with an archive name: the closing steps warn, nothing was read. */
    TempDir dir;
    ChildSetup setup;
    setup.directory = dir.path();
    ChildRun run = run_in_child({"zip", "-o", "-so", "a.zip"}, setup);
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(run.text, "        zip warning: zip file is empty, can't make it as old as latest entry\n");
    EXPECT_TRUE(directory_is_empty(dir.path()));
}

/* The log file's name and header. */
class LogFileTest : public ::testing::Test {
protected:
    TempDir dir;
};

TEST_F(LogFileTest, Naming)
{
    dir.mkdir("dir.d");
    struct Case {
        std::string given, opened;
    } cases[] = {
        {"mylog", "mylog.log"},
        {"dir.d/log", "dir.d/log.log"},
        {"run.txt", "run.txt"},
    };
    for (const Case &c : cases) {
        auto result = run_archiver({"zip", "-lf", dir.file(c.given), "a.zip"});
        EXPECT_EQ(result.status, 0) << result.text;
        EXPECT_TRUE(archtest::file_exists(dir.file(c.opened))) << c.opened;
    }
    EXPECT_FALSE(archtest::file_exists(dir.file("run.txt.log")));
}

TEST_F(LogFileTest, HeaderAppendedWithWordsAndMaskedPassword)
{
    std::string log = dir.write("log.log", "earlier\n");
    auto result = run_archiver({"zip", "-lf", dir.file("log"), "-la", "-Psecret", "a.zip",
                                "my file", "tab\there"});
    EXPECT_EQ(result.status, 0) << result.text;
    EXPECT_EQ(result.text, "");
    std::string content = read_file(log);
    std::string args = " -lf " + dir.file("log") + " -la -P******** a.zip \"my file\" \"tab\there\" \n\n";
    /* The time in the form of asctime: "Mon Dec 14 06:04:46 2026\n". */
    const std::string opened = "earlier\n---------\nZip log opened ";
    const std::size_t time_length = 25;
    ASSERT_GT(content.size(), opened.size() + time_length) << content;
    EXPECT_EQ(content.substr(0, opened.size()), opened);
    std::string when = content.substr(opened.size(), time_length);
    EXPECT_EQ(when.substr(13, 1) + when.substr(16, 1) + when.substr(19, 1) + when.substr(24), ":: \n")
        << when;
    EXPECT_EQ(content.substr(opened.size() + time_length), "command line arguments:\n" + args);
    EXPECT_EQ(content.find("secret"), std::string::npos);
}

TEST_F(LogFileTest, ReplacedWithoutAppendAndReceivesTheFatalReport)
{
    std::string log = dir.write("run.log", "earlier\n");
    auto result = run_archiver({"zip", "-lf", log, "-P", "", "a.zip"});
    EXPECT_EQ(result.status, 16);
    std::string content = read_file(log);
    EXPECT_EQ(content.rfind("---------\n", 0), 0u) << content;
    std::string report = "\nzip error: Invalid command arguments (zero length password not allowed)\n";
    ASSERT_GE(content.size(), report.size());
    EXPECT_EQ(content.substr(content.size() - report.size()), report);
    EXPECT_NE(content.find("command line arguments:\n -lf " + log + " -P ******** a.zip \n\n"),
              std::string::npos)
        << content;
}

TEST_F(LogFileTest, StandardOutputIsNotClosedAndGetsNoHeader)
{
    ChildSetup setup;
    setup.directory = dir.path();
    setup.body = [] {
        int status = archiver::read_command_line();
        if (status != archiver::RUN_GOES_ON) {
            return status;
        }
        archiver::print_warning("to the log only", "");
        return archiver::complete_run(0);
    };
    ChildRun run = run_in_child({"zip", "-lf", "-", "a.zip"}, setup);
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(run.out, "        zip warning: to the log only\n");
    EXPECT_EQ(run.text, "");   /* -lf - makes the run quiet */
    EXPECT_NE(fcntl(STDOUT_FILENO, F_GETFD), -1);
}

} // namespace
