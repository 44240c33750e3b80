/*
 * test_environment.cpp --
 *
 *	What the zvfs tests need of the process, set up by the test program
 *	itself, so that it runs alike under CTest and started by hand from
 *	any folder with any environment.  Entry times are read as local time
 *	and the tests expect them in UTC, so the program sets the time zone;
 *	a test that needs another zone sets it and puts this one back.  The
 *	built-in password is the build's own (generated code), and each test's
 *	fixture makes its archives in a fresh temporary folder.
 */

#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>

namespace {

class ZvfsTestEnvironment : public ::testing::Environment {
public:
    void SetUp() override
    {
        setenv("TZ", "UTC", 1);
        tzset();
    }
};

/* Registered before main runs the tests; GoogleTest owns the object. */
const ::testing::Environment *const registered =
    ::testing::AddGlobalTestEnvironment(new ZvfsTestEnvironment);

} // namespace
