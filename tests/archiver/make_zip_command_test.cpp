/*
 * make_zip_command_test.cpp --
 *
 *	kestrove::makeZIP from Tcl: its usage error, its byte-array result,
 *	TCL_OK for a failed run, and the words it passes; and with the real
 *	archiver, an error's text and a help screen on standard output.
 */

#include "archiver/base/messages.h"
#include "archiver/driver/run_frame.h"
#include "archiver/base/run_state.h"
#include "runtime/shell_commands.h"
#include "tests/archiver/run_helper.h"

#include <gtest/gtest.h>

#include <tcl.h>

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>

#include <string>
#include <vector>

using namespace archiver;

namespace {

/* What the last run's body saw, and what it is to do. */
std::vector<std::string> seen_words;
const char *text_to_print = nullptr;
bool fail_run = false;

int test_body()
{
    seen_words = archive_io.args;
    if (text_to_print != nullptr) {
        print_info_text(text_to_print, 1);
    }
    if (fail_run) {
        fatal_error(ziperr::PARMS, "invalid option");
    }
    return complete_run(0);
}

class MakeZipCommandTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        interp = Tcl_CreateInterp();
        ASSERT_EQ(RegisterShellCommands(interp), TCL_OK);
        run_body = test_body;
        seen_words.clear();
        text_to_print = nullptr;
        fail_run = false;
    }
    void TearDown() override
    {
        run_body = default_run_body;
        Tcl_DeleteInterp(interp);
    }
    int eval(const std::string &script)
    {
        return Tcl_EvalEx(interp, script.c_str(), -1, TCL_EVAL_GLOBAL);
    }
    std::string result() { return Tcl_GetStringResult(interp); }
    Tcl_Interp *interp = nullptr;
};

TEST_F(MakeZipCommandTest, WithoutArchiveNameItFailsWithItsUsage)
{
    EXPECT_EQ(eval("kestrove::makeZIP"), TCL_ERROR);
    EXPECT_EQ(result(), "wrong # args: should be \"kestrove::makeZIP Name_of_ZIP_file [options]\"");
    EXPECT_TRUE(seen_words.empty());   /* the archiver did not run */
}

TEST_F(MakeZipCommandTest, PassesItsWordsAndReturnsTheTextAsBytes)
{
    text_to_print = "  adding: caf\xc3\xa9.txt";
    ASSERT_EQ(eval("set r [kestrove::makeZIP out.zip -r dir]"), TCL_OK);
    EXPECT_EQ(seen_words, (std::vector<std::string>{"kestrove::makeZIP", "out.zip", "-r", "dir"}));

    Tcl_Obj *value = Tcl_GetObjResult(interp);
    ASSERT_NE(value->typePtr, nullptr);
    EXPECT_STREQ(value->typePtr->name, "bytearray");
    int length = 0;
    unsigned char *bytes = Tcl_GetByteArrayFromObj(value, &length);
    EXPECT_EQ(std::string(reinterpret_cast<char *>(bytes), static_cast<std::size_t>(length)),
              "  adding: caf\xc3\xa9.txt\n");
    /* Read as characters only after decoding. */
    ASSERT_EQ(eval("list [string length $r] [string length [encoding convertfrom utf-8 $r]]"),
              TCL_OK);
    EXPECT_EQ(result(), "20 19");
}

TEST_F(MakeZipCommandTest, FailedRunIsTclOkWithTheErrorText)
{
    fail_run = true;
    ASSERT_EQ(eval("kestrove::makeZIP out.zip -Q"), TCL_OK);
    EXPECT_EQ(result(), "\nzip error: Invalid command arguments (invalid option)\n");

    fail_run = false;
    ASSERT_EQ(eval("kestrove::makeZIP out.zip"), TCL_OK);
    EXPECT_EQ(result(), "");
}

/* The result is the run's whole text, the final report included, however
 * long; resultsBuf keeps its own 24,999 bytes. */
TEST_F(MakeZipCommandTest, ResultIsTheWholeTextOfTheRun)
{
    const std::string report = "\nzip error: Invalid command arguments (invalid option)\n";
    struct Case {
        std::size_t length;
        bool fail;
    } cases[] = {{10, false}, {24998, true}, {30000, false}, {30000, true}, {300000, true}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.length);
        std::string printed;
        for (std::size_t i = 0; printed.size() < c.length; i++) {
            printed += "  adding: file" + std::to_string(i) + " (stored 0%)\n";
        }
        printed.resize(c.length - 1);
        text_to_print = printed.c_str();
        fail_run = c.fail;
        ASSERT_EQ(eval("kestrove::makeZIP out.zip"), TCL_OK);
        int length = 0;
        unsigned char *bytes = Tcl_GetByteArrayFromObj(Tcl_GetObjResult(interp), &length);
        std::string expected = printed + "\n" + (c.fail ? report : "");
        EXPECT_TRUE(std::string(reinterpret_cast<char *>(bytes), static_cast<std::size_t>(length)) ==
                    expected);
        EXPECT_EQ(std::string(resultsBuf), expected.substr(0, 24999));
    }
}

/* Every word reaches the archiver, also past the 19,999th that a fixed
 * array of words would hold: a word dropped is a file silently left out. */
TEST_F(MakeZipCommandTest, PassesEveryWord)
{
    ASSERT_EQ(eval("kestrove::makeZIP {*}[lmap i [lrepeat 25000 x] {incr n}]"), TCL_OK);
    ASSERT_EQ(seen_words.size(), 25001u);
    EXPECT_EQ(seen_words.front(), "kestrove::makeZIP");
    EXPECT_EQ(seen_words[1], "1");
    EXPECT_EQ(seen_words[19999], "19999");
    EXPECT_EQ(seen_words.back(), "25000");

    ASSERT_EQ(eval("kestrove::makeZIP {*}[lmap i [lrepeat 19998 x] {incr m}]"), TCL_OK);
    ASSERT_EQ(seen_words.size(), 19999u);
    EXPECT_EQ(seen_words.back(), "19998");
}

/* The archiver itself, not a body of the test's own. */
class MakeZipRealArchiverTest : public MakeZipCommandTest {
protected:
    void SetUp() override
    {
        MakeZipCommandTest::SetUp();
        run_body = default_run_body;
    }
};

TEST_F(MakeZipRealArchiverTest, ErrorOfTheCommandLineIsTheResult)
{
    ASSERT_EQ(eval("kestrove::makeZIP a.zip -r -R f"), TCL_OK);
    EXPECT_EQ(result(), "\nzip error: Invalid command arguments (do not specify both -r and -R)\n");
    ASSERT_EQ(eval("kestrove::makeZIP a.zip -t 2108-01-01"), TCL_OK);
    EXPECT_EQ(result(), "\nzip error: Invalid command arguments (invalid date entered for -t "
                        "option - use mmddyyyy or yyyy-mm-dd)\n");
}

/* The help goes to standard output and stands there before what the
 * script prints next, without waiting for the process to end. */
TEST_F(MakeZipRealArchiverTest, HelpIsOnStandardOutputBeforeTheScriptGoesOn)
{
    archtest::TempDir dir;
    const std::string out_path = dir.file("out");
    std::fflush(stdout);
    pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        int fd = open(out_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        if (fd < 0 || dup2(fd, STDOUT_FILENO) < 0) {
            _exit(90);
        }
        close(fd);
        int rc = eval("set r [kestrove::makeZIP -h]; puts MARK; flush stdout; set r");
        bool ok = rc == TCL_OK && result().empty();
        _exit(ok ? 0 : 1);   /* no exit handlers: nothing more is flushed */
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
    std::string out = archtest::read_file(out_path);
    EXPECT_EQ(out.rfind("Copyright (c) The Kestrove developers.", 0), 0u) << out;
    EXPECT_TRUE(out.ends_with("  -h2  show more help\n  \nMARK\n")) << out;
}

} // namespace
