/*
 * option_screens_test.cpp --
 *
 *	Output of the command line itself: the information screens and the
 *	-so listing on standard output (status 0, nothing captured, nothing
 *	touched), and the log file: its name, its header and what goes into
 *	it.
 */

#include "archiver/command/info_screens.h"
#include "archiver/base/messages.h"
#include "archiver/driver/run_frame.h"
#include "archiver/command/option_loop.h"
#include "archiver/command/options.h"
#include "tests/archiver/option_child.h"
#include "tests/archiver/run_helper.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <iterator>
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

// Splits on '\n' with getline: a trailing newline adds no empty last line, but a last line without
// a newline still counts. A screen of 22 lines therefore means 22 newline-ended lines.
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

// std::filesystem::is_empty throws if the path does not exist, so a removed directory fails the
// test rather than passing it.
bool directory_is_empty(const std::string &path)
{
    return std::filesystem::is_empty(path);
}

/* A screen run in an empty directory: status 0, no captured text, no
 * file made. */
ChildRun screen_run(const std::vector<std::string> &words, ChildSetup setup = {})
{
    // A fresh temporary directory per call becomes the child's working directory, so any file the
    // screen wrote would show up there.
    TempDir dir;
    setup.directory = dir.path();
    ChildRun run = run_in_child(words, setup);
    // A screen ends the run with status 0. It prints only to standard output: nothing goes into
    // the captured text or to standard error.
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(run.text, "");
    EXPECT_EQ(run.err, "");
    EXPECT_TRUE(directory_is_empty(dir.path()));
    // The run is returned so the caller can check its standard output.
    return run;
}


/* A run that ends after its command line, as runs did before the run flow
 * was there: these tests look at the option loop and its checks only. */
int command_line_only()
{
    // Any status other than RUN_GOES_ON (a screen or an error) ends the run as the option loop
    // chose. Otherwise complete_run(0) closes the run without processing any files.
    int status = archiver::read_command_line();
    return status != archiver::RUN_GOES_ON ? status : archiver::complete_run(0);
}

TEST(Screens, ShortHelp)
{
    // The short help is expected on every name and position checked below.
    ChildRun run = screen_run({"zip", "-h"});
    std::vector<std::string> lines = lines_of(run.out);
    ASSERT_EQ(lines.size(), 22u);
    EXPECT_EQ(lines[0], "Copyright (c) The Kestrove developers.  Run 'zip -L' to see the license.");
    /* Line 0 of the help holds the version and the release date. */
    const std::string version_start = std::string("Zip ") + archiver::archiver_version + " (";
    EXPECT_EQ(lines[1].rfind(version_start, 0), 0u) << lines[1];
    EXPECT_TRUE(lines[1].ends_with("). Usage:")) << lines[1];
    // Requires at least one character between the "(" and "). Usage:", not just the two pieces
    // back to back.
    EXPECT_GT(lines[1].size(), version_start.size() + std::strlen("). Usage:")) << lines[1];
    const char *const fixed[] = {
        "zip [-options] [-b path] [-t mmddyyyy] [-n suffixes] [zipfile list] [-xi list]",
        "  The default action is to add or replace zipfile entries from list, which",
        "  can include the special name - to compress standard input.",
        "  If zipfile and list are omitted, zip compresses stdin to stdout.",
        "  -f   freshen: only changed files  -u   update: only changed or new files",
        "  -d   delete entries in zipfile    -m   move into zipfile (delete OS files)",
        "  -r   recurse into directories     -j   junk (don't record) directory names",
        "  -0   store only                   -l   convert LF to CR LF (-ll CR LF to LF)",
        "  -1   compress faster              -9   compress better",
        "  -q   quiet operation              -v   verbose operation/print version info",
        "  -c   add one-line comments        -z   add zipfile comment",
        "  -@   read names from stdin        -o   make zipfile as old as latest entry",
        "  -x   exclude the following names  -i   include only the following names",
        "  -F   fix zipfile (-FF try harder) -D   do not add directory entries",
        "  -A   adjust self-extracting exe   -J   junk zipfile prefix (drovelstub)",
        "  -T   test zipfile integrity       -X   eXclude eXtra file attributes",
        "  -y   store symbolic links as the link instead of the referenced file",
        "  -e   encrypt                      -n   don't compress these suffixes",
        "  -h2  show more help",
        "  ",
    };
    // Messages count the fixed lines from 1.
    for (std::size_t i = 0; i < std::size(fixed); i++) {
        EXPECT_EQ(lines[2 + i], fixed[i]) << "line " << i + 1;
    }

    /* The other names, and words after the option, change nothing. */
    for (auto words : {std::vector<std::string>{"zip", "-H"}, {"zip", "-?"}, {"zip", "--help"},
                       {"zip", "-h", "a.zip", "f"}, {"zip", "a.zip", "f", "-h"}}) {
        // The other help names, and -h before or after other words, print the identical screen.
        EXPECT_EQ(screen_run(words).out, run.out) << words[1];
    }
}

TEST(Screens, ExtendedHelp)
{
    // The extended help is compared whole against -hh and --more-help below.
    ChildRun run = screen_run({"zip", "-h2"});
    std::vector<std::string> lines = lines_of(run.out);
    // 350 lines, the first and last of them empty.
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
    // Each heading is searched for from the position of the previous one, so a heading that is
    // missing or out of order fails. The line before each heading must be empty.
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
    /* A plain split size counts megabytes only up to 1023. */
    EXPECT_NE(run.out.find("a number alone up to 1023 counts megabytes, a larger\n"
                           "             one bytes."),
              std::string::npos);
    /* A percent sign prints once. */
    EXPECT_NE(run.out.find("such as % and #"), std::string::npos);
    // The text must contain no doubled "%", only the single sign found above.
    EXPECT_EQ(run.out.find("%%"), std::string::npos);
    // No line may be wider than 79 characters.
    for (const std::string &line : lines) {
        EXPECT_LE(line.size(), 79u) << line;
    }

    EXPECT_EQ(screen_run({"zip", "-hh"}).out, run.out);
    // A word after --more-help does not change the screen.
    EXPECT_EQ(screen_run({"zip", "--more-help", "a.zip"}).out, run.out);
}

TEST(Screens, License)
{
    // The license screen must reproduce the source tree's LICENSE file byte for byte; the path
    // comes from a build macro.
    ChildRun run = screen_run({"zip", "-L"});
    EXPECT_EQ(run.out, read_file(KESTROVE_SOURCE_DIR "/LICENSE"));
}

TEST(Screens, Version)
{
    ChildSetup setup;
    // ZIP is set, and ZIPOPT is set but empty.
    setup.environment = {{"ZIP", "-9 -q"}, {"ZIPOPT", ""}};
    ChildRun run = screen_run({"zip", "-v"}, setup);
    std::vector<std::string> lines = lines_of(run.out);
    ASSERT_GE(lines.size(), 10u);
    EXPECT_NE(lines[0].find("'zip -L'"), std::string::npos);
    EXPECT_NE(run.out.find("Compiled with "), std::string::npos);
    EXPECT_NE(run.out.find("\nZip special compilation options:\n"
                           "        USE_EF_UT_TIME       (store Universal Time)\n"),
              std::string::npos);
    // Only the start of the zlib and encryption lines is checked, since their version text varies.
    EXPECT_NE(run.out.find("        USE_ZLIB             (zlib version "), std::string::npos);
    EXPECT_NE(run.out.find("        [encryption, version "), std::string::npos);
    // The environment section ends the output, and an empty ZIPOPT prints as "[none]".
    std::string tail = "\nZip environment options:\n"
                       "             ZIP:  -9 -q\n"
                       "          ZIPOPT:  [none]\n";
    ASSERT_GE(run.out.size(), tail.size());
    EXPECT_EQ(run.out.substr(run.out.size() - tail.size()), tail);

    // The nullopt entry leaves ZIP unset, which must also print "[none]".
    setup.environment = {{"ZIP", std::nullopt}, {"ZIPOPT", "-r"}};
    // The long name works even with other words around it, and the run still only shows the
    // screen.
    ChildRun long_form = screen_run({"zip", "a.zip", "--version", "f"}, setup);
    EXPECT_NE(long_form.out.find("             ZIP:  [none]\n          ZIPOPT:  -r\n"),
              std::string::npos);
}

/* The whole listing: the heading and one line per row of the table. */
const char OPTION_LISTING[] =
    "available options:" "\n"
    " sh  long               val  neg description                   " "\n"
    " --  ----               ---  --- -----------                   " "\n"
    " 0   store                       store                         " "\n"
    " 1   compress-1                  compress 1                    " "\n"
    " 2   compress-2                  compress 2                    " "\n"
    " 3   compress-3                  compress 3                    " "\n"
    " 4   compress-4                  compress 4                    " "\n"
    " 5   compress-5                  compress 5                    " "\n"
    " 6   compress-6                  compress 6                    " "\n"
    " 7   compress-7                  compress 7                    " "\n"
    " 8   compress-8                  compress 8                    " "\n"
    " 9   compress-9                  compress 9                    " "\n"
    " A   adjust-sfx                  adjust self extractor offsets " "\n"
    " b   temp-path          req      dir to use for temp archive   " "\n"
    " c   entry-comments              add comments for each entry   " "\n"
    " cd  current-directory  req      set current dir for paths     " "\n"
    " d   delete                      delete entries from archive   " "\n"
    " db  display-bytes           neg display running bytes         " "\n"
    " dc  display-counts          neg display running file count    " "\n"
    " dd  display-dots            neg display dots as process each file" "\n"
    " de  display-est-to-go       neg display estimated time to go  " "\n"
    " dg  display-globaldots      neg display dots for archive instead of files" "\n"
    " dr  display-rate            neg display estimated zip rate in bytes/sec" "\n"
    " ds  dot-size           req      set progress dot size - default 10M bytes" "\n"
    " dt  display-time                display time start each entry " "\n"
    " du  display-usize           neg display uncompressed size in bytes" "\n"
    " dv  display-volume          neg display volume (disk) number  " "\n"
    " D   no-dir-entries              no entries for dirs themselves (-x */)" "\n"
    " DF  difference-archive          create diff archive with changed/new files" "\n"
    " e   encrypt                     encrypt entries, ask for password" "\n"
    " F   fix                         fix mostly intact archive (try first)" "\n"
    " FF  fixfix                      try harder to fix archive (not as reliable)" "\n"
    " FI  fifo                    neg read Unix FIFO (zip will wait on open pipe)" "\n"
    " FS  filesync                    add/delete entries to make archive match OS" "\n"
    " f   freshen                     freshen existing archive entries" "\n"
    " fd  force-descriptors           force data descriptors as if streaming" "\n"
    " fz  force-zip64             neg force use of Zip64 format, negate prevents" "\n"
    " g   grow                        grow existing archive instead of replace" "\n"
    " h   help                        help                          " "\n"
    " H                               help                          " "\n"
    " ?                               help                          " "\n"
    " h2  more-help                   extended help                 " "\n"
    " hh                              extended help                 " "\n"
    " HH                              extended help                 " "\n"
    " i   include            list     include only files matching patterns" "\n"
    " j   junk-paths              neg strip paths and just store file names" "\n"
    " J   junk-sfx                    strip self extractor from archive" "\n"
    " k   DOS-names                   force use of 8.3 DOS names    " "\n"
    " l   to-crlf                     convert text file line ends - LF->CRLF" "\n"
    " ll  from-crlf                   convert text file line ends - CRLF->LF" "\n"
    " lf  logfile-path       req      log to log file at path (default overwrite)" "\n"
    " la  log-append              neg append to existing log file   " "\n"
    " li  log-info                neg include informational messages in log" "\n"
    " L   license                     display license               " "\n"
    " m   move                        add files to archive then delete files" "\n"
    " mm                              not used                      " "\n"
    " MM  must-match                  error if in file not matched/not readable" "\n"
    " n   suffixes           req      suffixes to not compress: .gz:.zip" "\n"
    " nw  no-wild                     no wildcards during add or update" "\n"
    " o   latest-time                 use latest entry time as archive time" "\n"
    " O   output-file        req      set out zipfile different than in zipfile" "\n"
    " p   paths                       store paths                   " "\n"
    " pp  prefix-path        req      prefix all paths in archive with this" "\n"
    " P   password           req      encrypt entries, option value is password" "\n"
    " q   quiet                       quiet                         " "\n"
    " r   recurse-paths               recurse down listed paths     " "\n"
    " R   recurse-patterns            recurse current dir and match patterns" "\n"
    " RE  regex                       allow [list] matching (regex) " "\n"
    " s   split-size         req      do splits, set split size (-s=0 no splits)" "\n"
    " sp  split-pause                 pause while splitting to select destination" "\n"
    " sv  split-verbose               be verbose about creating splits" "\n"
    " sb  split-bell                  when pause for next split ring bell" "\n"
    " sc  show-command                show command line             " "\n"
    " sd  show-debug                  show debug                    " "\n"
    " sf  show-files              neg show files to operate on and exit" "\n"
    " so  show-options                show options                  " "\n"
    " su  show-unicode            neg as -sf but also show escaped Unicode" "\n"
    " sU  show-just-unicode       neg as -sf but only show escaped Unicode" "\n"
    " t   from-date          req      exclude before date           " "\n"
    " tt  before-date        req      include before date           " "\n"
    " T   test                        test updates before replacing archive" "\n"
    " TT  drovel-command     req      drovel command to use, name is added to end" "\n"
    " u   update                      update existing entries and add new" "\n"
    " U   copy-entries                select from archive instead of file system" "\n"
    " UN  unicode            req      UN=quit, warn, ignore, no, escape" "\n"
    " v   verbose                     display additional information" "\n"
    "     version                     (if no other args) show version information" "\n"
    " ws  wild-stop-dirs              * stops at /, ** includes any /" "\n"
    " x   exclude            list     exclude files matching patterns" "\n"
    " X   strip-extra             neg -X- keep all ef, -X strip but critical ef" "\n"
    " y   symlinks                    store symbolic links          " "\n"
    " Y   encryption-method  req      set encryption method         " "\n"
    " z   archive-comment             ask for archive comment       " "\n"
    " Z   compression-method req      compression method            " "\n"
    " @   names-stdin                 get file names from stdin, one per line" "\n";

// Columns: the short name, the long name, "req" or "list" when a value is required, and "neg" when
// the option can be negated, then the description. Columns pad to a fixed width, and longer
// descriptions simply run past it.
TEST(Screens, OptionListing)
{
    ChildRun run = screen_run({"zip", "-so"});
    EXPECT_EQ(run.out, OPTION_LISTING);
    // Three heading lines plus one line per table row.
    EXPECT_EQ(lines_of(run.out).size(), 3u + archiver::OPTION_ROWS);
}

TEST(Screens, OptionListingEndsTheRunThroughItsClosingSteps)
{
    /* -o with an archive name: the closing steps warn, nothing was read. */
    TempDir dir;
    ChildSetup setup;
    setup.directory = dir.path();
    // The archive name makes the closing steps run. Because no archive was read, -o can only warn,
    // and the run still ends with status 0.
    ChildRun run = run_in_child({"zip", "-o", "-so", "a.zip"}, setup);
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(run.text, "        zip warning: zip file is empty, can't make it as old as latest entry\n");
    // Neither the listing nor the closing steps create the archive.
    EXPECT_TRUE(directory_is_empty(dir.path()));
}

/* The log file's name and header. */
class LogFileTest : public ::testing::Test {
protected:
    // A fresh temporary directory per test holds the log files.
    TempDir dir;
};

TEST_F(LogFileTest, Naming)
{
    // The dot in "dir.d" must not be taken for an extension of the log name.
    dir.mkdir("dir.d");
    struct Case {
        std::string given, opened;
    } cases[] = {
        {"mylog", "mylog.log"},
        {"dir.d/log", "dir.d/log.log"},
        {"run.txt", "run.txt"},
    };
    for (const Case &c : cases) {
        // command_line_only ends the run after the option loop, so only the opening of the log
        // file is tested.
        auto result = run_archiver({"zip", "-lf", dir.file(c.given), "a.zip"}, command_line_only);
        EXPECT_EQ(result.status, 0) << result.text;
        EXPECT_TRUE(archtest::file_exists(dir.file(c.opened))) << c.opened;
    }
    // An extension already present is never doubled.
    EXPECT_FALSE(archtest::file_exists(dir.file("run.txt.log")));
}

TEST_F(LogFileTest, HeaderAppendedWithWordsAndMaskedPassword)
{
    // -la keeps this earlier content; the header is appended after it.
    std::string log = dir.write("log.log", "earlier\n");
    auto result = run_archiver({"zip", "-lf", dir.file("log"), "-la", "-Psecret", "a.zip",
                                "my file", "tab\there"},
                                command_line_only);
    EXPECT_EQ(result.status, 0) << result.text;
    EXPECT_EQ(result.text, "");
    std::string content = read_file(log);
    // Each word is preceded by a space, and the line ends with a space and a blank line. The
    // password is masked together with its option, and words holding a space or a tab are quoted.
    std::string args = " -lf " + dir.file("log") + " -la -P******** a.zip \"my file\" \"tab\there\" \n\n";
    /* The time in the form of asctime: "Mon Dec 14 06:04:46 2026\n". */
    const std::string opened = "earlier\n---------\nZip log opened ";
    // The asctime form is always 24 characters plus its newline.
    const std::size_t time_length = 25;
    ASSERT_GT(content.size(), opened.size() + time_length) << content;
    EXPECT_EQ(content.substr(0, opened.size()), opened);
    std::string when = content.substr(opened.size(), time_length);
    // In "Www Mmm dd hh:mm:ss yyyy\n" the colons sit at offsets 13 and 16, the space before the
    // year at 19, and the newline at 24.
    EXPECT_EQ(when.substr(13, 1) + when.substr(16, 1) + when.substr(19, 1) + when.substr(24), ":: \n")
        << when;
    EXPECT_EQ(content.substr(opened.size() + time_length), "command line arguments:\n" + args);
    // The password must not appear anywhere in the log.
    EXPECT_EQ(content.find("secret"), std::string::npos);
}

TEST_F(LogFileTest, ReplacedWithoutAppendAndReceivesTheFatalReport)
{
    std::string log = dir.write("run.log", "earlier\n");
    // Without -la the old log is replaced. The empty password given as a separate word is refused
    // with status 16.
    auto result = run_archiver({"zip", "-lf", log, "-P", "", "a.zip"});
    EXPECT_EQ(result.status, 16);
    std::string content = read_file(log);
    // The replaced log starts with the separator, and the earlier line is gone.
    EXPECT_EQ(content.rfind("---------\n", 0), 0u) << content;
    // The fatal report goes into the log as well, as its last text.
    std::string report = "\nzip error: Invalid command arguments (zero length password not allowed)\n";
    ASSERT_GE(content.size(), report.size());
    EXPECT_EQ(content.substr(content.size() - report.size()), report);
    // With the password as a separate word, the log shows "-P" and the mask as two words.
    EXPECT_NE(content.find("command line arguments:\n -lf " + log + " -P ******** a.zip \n\n"),
              std::string::npos)
        << content;
}

TEST_F(LogFileTest, StandardOutputIsNotClosedAndGetsNoHeader)
{
    ChildSetup setup;
    setup.directory = dir.path();
    // The body runs in the child in place of the usual run: option loop, one warning, then the
    // closing steps.
    setup.body = [] {
        int status = archiver::read_command_line();
        if (status != archiver::RUN_GOES_ON) {
            return status;
        }
        // With -lf -, the log is standard output, so the warning appears in run.out.
        archiver::print_warning("to the log only", "");
        status = archiver::complete_run(0);
        /* Checked here, in the process that ran the archiver. */
        if (fcntl(STDOUT_FILENO, F_GETFD) == -1 || std::fputs("still open\n", stdout) == EOF) {
            return 91;
        }
        return status;
    };
    ChildRun run = run_in_child({"zip", "-lf", "-", "a.zip"}, setup);
    EXPECT_EQ(run.status, 0);
    // The warning then the later line, with no log header on standard output.
    EXPECT_EQ(run.out, "        zip warning: to the log only\nstill open\n");
    EXPECT_EQ(run.text, "");   /* -lf - makes the run quiet */
}

} // namespace
