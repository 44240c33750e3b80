/*
 * messages_test.cpp --
 *
 *	The printers' open-line rule and quiet mode, and the layouts of the
 *	fatal report on the message stream and in a log.
 */

#include "archiver/base/messages.h"
#include "archiver/driver/run_frame.h"
#include "archiver/base/run_state.h"
#include "tests/archiver/run_helper.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <set>

using namespace archiver;
using archtest::read_stream;
using archtest::run_archiver;

namespace {

/* One printer call of a sequence. */
struct Print {
    // Kind selects the printer: TEXT calls print_info_text, LINE calls print_info_line, and
    // WARNING calls print_warning.
    enum Kind { TEXT, LINE, WARNING } kind;
    // text is every printer's first argument; detail is the second argument of print_info_line and
    // print_warning.
    const char *text;
    const char *detail;   /* for TEXT: non-null means end_line */
};

// One parameter row: noisy is stored in streams before the prints run, and the two expected
// strings are the whole contents of the message capture and of the log afterwards.
struct PrinterCase {
    const char *name;
    int noisy;
    std::vector<Print> prints;
    const char *expected_mesg;
    const char *expected_log;
};

// Lets gtest show a failing row by its name alone instead of dumping the struct's bytes.
void PrintTo(const PrinterCase &c, std::ostream *os)
{
    *os << c.name;
}

class PrinterTest : public ::testing::TestWithParam<PrinterCase> {
protected:
    // Each row gets fresh tmpfiles for the message capture and for the log, so the comparisons
    // read only what that row's prints wrote.
    void SetUp() override
    {
        reset_run_state();
        streams.mesg_capture.reset(std::tmpfile());
        streams.mesg = streams.mesg_capture.get();
        streams.logfile.reset(std::tmpfile());
    }
    // Resetting again keeps later tests from inheriting the tmpfile streams set up here.
    void TearDown() override { reset_run_state(); }
};

TEST_P(PrinterTest, WritesAsTheOpenLineRuleSays)
{
    const PrinterCase &c = GetParam();
    streams.noisy = c.noisy;
    for (const Print &p : c.prints) {
        switch (p.kind) {
        case Print::TEXT:
            // The detail pointer becomes the end_line flag: END is non-null and so ends the line,
            // while nullptr leaves it open.
            print_info_text(p.text, p.detail != nullptr);
            break;
        case Print::LINE:
            print_info_line(p.text, p.detail);
            break;
        case Print::WARNING:
            print_warning(p.text, p.detail);
            break;
        }
    }
    // Both streams are compared whole, so a missing or extra newline anywhere fails the row.
    EXPECT_EQ(read_stream(streams.mesg), c.expected_mesg);
    EXPECT_EQ(read_stream(streams.logfile.get()), c.expected_log);
}

// END is used only for being non-null in a TEXT row's detail.
const char *const END = "";

// For example, in the first row "  adding: a.txt" is left open, so the warning first ends that
// line and then starts indented by eight spaces. The quiet row, with noisy 0, leaves the message
// stream empty while the log still gets every line.
INSTANTIATE_TEST_SUITE_P(
    Printers, PrinterTest,
    ::testing::Values(
        PrinterCase{"WarningAfterUnfinishedEntryLineStartsOnNewLine", 1,
                    {{Print::TEXT, "  adding: a.txt", nullptr},
                     {Print::WARNING, "could not open for reading: ", "a.txt"}},
                    "  adding: a.txt\n        zip warning: could not open for reading: a.txt\n",
                    "  adding: a.txt\n        zip warning: could not open for reading: a.txt\n"},
        PrinterCase{"EntryLineEndedByItsOwnEnd", 1,
                    {{Print::TEXT, "  adding: a.txt", nullptr},
                     {Print::TEXT, " (deflated 50%)", END},
                     {Print::WARNING, "w", ""}},
                    "  adding: a.txt (deflated 50%)\n        zip warning: w\n",
                    "  adding: a.txt (deflated 50%)\n        zip warning: w\n"},
        PrinterCase{"EmptyEndLineWithoutOpenLineWritesNothing", 1,
                    {{Print::TEXT, "", END}, {Print::TEXT, nullptr, END}}, "", ""},
        PrinterCase{"EmptyEndLineEndsAnOpenLine", 1,
                    {{Print::TEXT, "...", nullptr}, {Print::TEXT, "", END}, {Print::TEXT, "", END}},
                    "...\n", "...\n"},
        PrinterCase{"WholeLines", 1,
                    {{Print::LINE, "updating: ", "b"}, {Print::LINE, "done", nullptr}},
                    "updating: b\ndone\n", "updating: b\ndone\n"},
        PrinterCase{"QuietRunWritesToTheLogOnly", 0,
                    {{Print::TEXT, "  adding: a", nullptr},
                     {Print::WARNING, "name not matched: ", "x"},
                     {Print::LINE, "info", ""}},
                    "",
                    "  adding: a\n        zip warning: name not matched: x\ninfo\n"}),
    [](const ::testing::TestParamInfo<PrinterCase> &info) { return std::string(info.param.name); });

/* Switching the messages from the capture to a stream of their own: the
 * text captured so far goes first, later lines follow it there, and a
 * second switch changes nothing. */
TEST(Printers, SwitchingToAStreamTakesTheCapturedTextAlong)
{
    // This test is not in the fixture, so it sets up its own capture.
    reset_run_state();
    streams.mesg_capture.reset(std::tmpfile());
    streams.mesg = streams.mesg_capture.get();
    FILE *stream = std::tmpfile();
    FILE *other = std::tmpfile();
    ASSERT_NE(stream, nullptr);
    ASSERT_NE(other, nullptr);
    // A 20,000-byte line checks that the whole capture is carried over to the new stream, not only
    // a short prefix.
    std::string held(20000, 'h');
    print_info_line(held.c_str(), "");
    // The entry line is still open at the switch; the expected text shows the warning's newline
    // ending it on the new stream.
    print_info_text("  adding: a", 0);
    send_messages_to(stream);
    EXPECT_EQ(streams.mesg, stream);
    print_warning("w", "");
    // A second switch is ignored: streams.mesg stays on stream, and other receives nothing.
    send_messages_to(other);
    EXPECT_EQ(streams.mesg, stream);
    print_info_line("last", "");
    EXPECT_EQ(read_stream(stream), held + "\n  adding: a\n        zip warning: w\nlast\n");
    EXPECT_EQ(read_stream(other), "");
    // streams.mesg still points at stream, so the state is reset before the two files are closed.
    reset_run_state();
    std::fclose(stream);
    std::fclose(other);
}

TEST(Printers, ComposingNeverRunsPastErrbuf)
{
    // A name three times the buffer's size forces truncation: errbuf_printf returns errbuf itself,
    // holding ERRBUF_SIZE - 1 characters and starting with the format's text.
    std::string name(3 * ERRBUF_SIZE, 'n');
    const char *text = errbuf_printf("was zipping %s", name.c_str());
    EXPECT_EQ(text, errbuf);
    EXPECT_EQ(std::strlen(errbuf), ERRBUF_SIZE - 1);
    EXPECT_EQ(std::string(errbuf, 12), "was zipping ");
}

/* One fatal report: what the run printed before, and where. */
struct ReportCase {
    // code is passed to fatal_error and is also the expected exit status; system_error is stored
    // in errno just before the call; open_line leaves "  adding: a" unfinished first.
    const char *name;
    int code;
    int system_error;
    const char *text;
    bool open_line;
    int noisy;
    const char *expected_mesg;
    const char *expected_log;
};

void PrintTo(const ReportCase &c, std::ostream *os)
{
    *os << c.name;
}

// No fixture is needed, because run_archiver sets up and captures each run.
class FatalReportTest : public ::testing::TestWithParam<ReportCase> {};

TEST_P(FatalReportTest, HasTheLayoutOfItsKind)
{
    const ReportCase &c = GetParam();
    archtest::TempDir dir;
    std::string log_path = dir.file("run.log");
    // The log is opened on a real path inside the run so that it can still be read by name after
    // run_archiver returns.
    auto result = run_archiver({"zip"}, [&] {
        streams.logfile.reset(std::fopen(log_path.c_str(), "w"));
        streams.noisy = c.noisy;
        if (c.open_line) {
            print_info_text("  adding: a", 0);
        }
        // errno is set immediately before fatal_error so that nothing in between changes it; the
        // PARMS row shows that ENOENT adds no I/O line for a code that is not a system call.
        errno = c.system_error;
        fatal_error(c.code, c.text);
        return 0;
    });
    EXPECT_EQ(result.status, c.code);
    EXPECT_EQ(result.text, c.expected_mesg);
    EXPECT_EQ(archtest::read_file(log_path), c.expected_log);
}

// WithSystemError (code 14, ENOSPC) puts the I/O line right before the report on the message
// stream, but the log gets an extra blank line between them. After an open line, the line is ended
// before the I/O text. A quiet run still prints the report, but not the open line. A null text
// prints nothing, yet the status is still 12.
INSTANTIATE_TEST_SUITE_P(
    Layouts, FatalReportTest,
    ::testing::Values(
        ReportCase{"WithoutSystemError", 16, ENOENT, "bad option", false, 1,
                   "\nzip error: Invalid command arguments (bad option)\n",
                   "\nzip error: Invalid command arguments (bad option)\n"},
        ReportCase{"WithSystemError", 14, ENOSPC, "was writing", false, 1,
                   "zip I/O error: No space left on device\n"
                   "zip error: Output file write failure (was writing)\n",
                   "zip I/O error: No space left on device\n\n"
                   "zip error: Output file write failure (was writing)\n"},
        ReportCase{"AfterAnOpenLine", 18, ENOENT, "a", true, 1,
                   "  adding: a\nzip I/O error: No such file or directory\n"
                   "zip error: File not found or no read permission (a)\n",
                   "  adding: a\nzip I/O error: No such file or directory\n\n"
                   "zip error: File not found or no read permission (a)\n"},
        ReportCase{"QuietRunStillReports", 3, 0, "bad", true, 0,
                   "\nzip error: Zip file structure invalid (bad)\n",
                   "  adding: a\n\nzip error: Zip file structure invalid (bad)\n"},
        ReportCase{"WithoutTextNothingIsReported", 12, 0, nullptr, true, 1, "  adding: a\n",
                   "  adding: a\n"}),
    [](const ::testing::TestParamInfo<ReportCase> &info) { return std::string(info.param.name); });

/* Every row of the error table, with its texts written out here rather
 * than taken from the table under test. */
TEST(FatalReport, EveryCodeWithItsOwnTexts)
{
    // The expected names, messages and flags are written out literally; codes 1 and 17 have empty
    // names and messages.
    struct Row {
        const char *name;
        const char *message;
        uint32_t flags;
        bool system_call;   /* the report begins with the system's text */
    } rows[ziperr::COUNT] = {
        {"OK", "Normal successful completion", 0x1, false},
        {"", "", 0x7, false},
        {"EOF", "Unexpected end of zip file", 0x4, false},
        {"FORM", "Zip file structure invalid", 0x2, false},
        {"MEM", "Out of memory", 0x4, false},
        {"LOGIC", "Internal logic error", 0x4, false},
        {"BIG", "Entry too big to split, read, or write", 0x2, false},
        {"NOTE", "Invalid comment format", 0x2, false},
        {"TEST", "Zip file invalid, could not spawn drovel, or wrong drovel", 0x4, false},
        {"ABORT", "Interrupted", 0x2, false},
        {"TEMP", "Temporary file failure", 0x14, true},
        {"READ", "Input file read failure", 0x14, true},
        {"NONE", "Nothing to do!", 0x0, false},
        {"NAME", "Missing or empty zip file", 0x2, false},
        {"WRITE", "Output file write failure", 0x14, true},
        {"CREAT", "Could not create output file", 0x14, true},
        {"PARMS", "Invalid command arguments", 0x2, false},
        {"", "", 0x7, false},
        {"OPEN", "File not found or no read permission", 0x12, true},
        {"COMPERR", "Not supported", 0x4, false},
        {"ZIP64", "Attempt to read unsupported Zip64 archive", 0x4, false},
    };
    // Every code is run with errno at EIO. For TEMP (10), the expected text is "zip I/O error:
    // Input/output error" followed by "\nzip error: Temporary file failure (t)\n". Even code 0
    // prints a report and exits with status 0.
    for (int code = 0; code < ziperr::COUNT; code++) {
        SCOPED_TRACE(code);
        const Row &row = rows[code];
        EXPECT_STREQ(ziperrors[code].name, row.name);
        EXPECT_STREQ(ziperrors[code].message, row.message);
        EXPECT_EQ(ziperrors[code].flags, row.flags);
        auto result = run_archiver({"zip"}, [&] {
            errno = EIO;
            fatal_error(code, "t");
            return 0;
        });
        std::string report = std::string("\nzip error: ") + row.message + " (t)\n";
        std::string expected =
            row.system_call ? "zip I/O error: Input/output error" + report : report;
        EXPECT_EQ(result.text, expected);
        EXPECT_EQ(result.status, code);
    }
}

// error() reports under code 5, the internal logic error, with its text in parentheses.
TEST(FatalReport, ErrorIsAnInternalLogicError)
{
    auto result = run_archiver({"zip"}, [] {
        error("can't rewrite method");
        return 0;
    });
    EXPECT_EQ(result.status, 5);
    EXPECT_EQ(result.text, "\nzip error: Internal logic error (can't rewrite method)\n");
}

} // namespace
