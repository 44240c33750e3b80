/*
 * test_environment.cpp --
 *
 *	What every GoogleTest program of the project needs from its
 *	environment, set by the program itself before its tests start, so
 *	that it runs the same by hand (from any folder, with any
 *	environment, in a debugger) as under CTest: the time zone UTC, and
 *	KESTROVE_ARCHIVE_PASSWORD holding the build's archive password,
 *	which the tests compare with what the code builds.  Tests about time
 *	zones set their own zone and put this one back.
 */

#include <stdlib.h>
#include <time.h>

namespace {

/* The build setting, one character code at a time. */
constexpr char BUILD_PASSWORD[] = {KESTROVE_TEST_PASSWORD_CODES, 0};

/*
 *----------------------------------------------------------------------
 *
 * SetTestEnvironment --
 *
 *	Runs before main.
 *
 * Side effects:
 *	TZ is UTC and the time-zone state is read again; the password
 *	variable holds the build's password.
 *
 *----------------------------------------------------------------------
 */
struct SetTestEnvironment {
    SetTestEnvironment()
    {
        setenv("TZ", "UTC", 1);
        tzset();
        setenv("KESTROVE_ARCHIVE_PASSWORD", BUILD_PASSWORD, 1);
    }
} set_test_environment;

} // namespace
