/*
 * zvfs_fixture.h --
 *
 *	The test fixture of the zvfs tests: one Tcl interpreter per process
 *	(the first one initialised, so it has all five zvfs commands), a fresh
 *	temporary directory per test, and helpers that write archives, evaluate
 *	scripts and read entries.  Every archive a test mounts is unmounted and
 *	every entry channel it left open is closed when the test ends, since the
 *	zvfs tables are process-global.
 */

#ifndef KESTROVE_TESTS_ZVFS_ZVFS_FIXTURE_H
#define KESTROVE_TESTS_ZVFS_ZVFS_FIXTURE_H

#include "tests/zvfs/zip_writer.h"

#include <gtest/gtest.h>
#include <tcl.h>

#include <string>

namespace zvfstest {

/* The process's first interpreter, created and initialised with Zvfs_Init on
 * the first call. */
Tcl_Interp *MainInterp();

/* Number of open file descriptors of the process. */
int CountOpenFds();

/* Unmounts every mounted archive. */
void UnmountAll();

struct EvalResult {
    int code;
    std::string result;
};

class ZvfsTest : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;

    /* A path inside the test's temporary directory. */
    std::string Path(const std::string &name) const;

    /* Writes an archive into the temporary directory; returns its path. */
    std::string WriteArchive(const std::string &name, const ziptest::Archive &archive);

    /* Mounts through ZvfsMountArchive and expects success. */
    void Mount(const std::string &archive, const std::string &mountPoint);

    /* Evaluates a script in the main interpreter. */
    EvalResult Eval(const std::string &script);
    /* Evaluates a script, expects TCL_OK and returns the result. */
    std::string EvalOk(const std::string &script);
    /* Evaluates a script, expects TCL_ERROR and returns the message. */
    std::string EvalError(const std::string &script);

    /* Reads a whole file through Tcl's channels in binary mode.  Fails the
     * test when the open fails. */
    std::string ReadThroughTcl(const std::string &path);

    /* Sets a Tcl variable of the main interpreter. */
    void SetVar(const std::string &name, const std::string &value);

    Tcl_Interp *interp = nullptr;
    std::string dir;

private:
    std::string savedCwd;
};

} // namespace zvfstest

#endif
