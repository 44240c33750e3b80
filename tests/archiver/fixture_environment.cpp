/*
 * fixture_environment.cpp --
 *
 *	The archives that the reader and copy tests read are written by
 *	Python scripts in tests/.  Under CTest the setup tests
 *	archiver.reader_fixtures.* and archiver.copy_fixtures write them
 *	first; a test program run by hand writes them itself, before its
 *	first test, when they are missing or older than their script.  Each
 *	script writes the stamp file .made into its folder when it is done,
 *	which tells when the folder was last made whole; a lock beside the
 *	folder keeps test processes started side by side from making it
 *	together.
 */

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

namespace {

/* One folder of fixtures and the script words that write it (the folder
 * is the last word). */
struct FixtureSet {
    std::string folder;
    std::vector<std::string> script;
};

const std::string SCRIPTS = std::string(KESTROVE_SOURCE_DIR) + "/tests/";

std::vector<FixtureSet> fixture_sets()
{
    std::vector<FixtureSet> sets = {
        {std::string(KESTROVE_READER_FIXTURES) + "/crafted", {"make_crafted_archives.py"}},
        {std::string(KESTROVE_READER_FIXTURES) + "/peers", {"peer_archives.py", "make"}},
    };
#ifdef KESTROVE_DAMAGED_FIXTURES
    sets.push_back({KESTROVE_DAMAGED_FIXTURES, {"copy_checks.py", "damaged"}});
#endif
    return sets;
}

bool newer_or_same(const struct timespec &a, const struct timespec &b)
{
    return a.tv_sec > b.tv_sec || (a.tv_sec == b.tv_sec && a.tv_nsec >= b.tv_nsec);
}

/* True when the folder was made, whole, since its script last changed. */
bool fresh(const FixtureSet &set)
{
    struct stat stamp, script;
    return stat((set.folder + "/.made").c_str(), &stamp) == 0 &&
           stat((SCRIPTS + set.script[0]).c_str(), &script) == 0 &&
           newer_or_same(stamp.st_mtim, script.st_mtim);
}

/* Runs the script without a shell; true when it exits with status 0. */
bool run_script(const FixtureSet &set)
{
    std::vector<std::string> words = {KESTROVE_PYTHON, SCRIPTS + set.script[0]};
    words.insert(words.end(), set.script.begin() + 1, set.script.end());
    words.push_back(set.folder);
    std::vector<char *> argv;
    for (std::string &word : words) {
        argv.push_back(word.data());
    }
    argv.push_back(nullptr);
    pid_t child = fork();
    if (child == 0) {
        execv(argv[0], argv.data());
        _exit(127);
    }
    int status = 0;
    return child > 0 && waitpid(child, &status, 0) == child && WIFEXITED(status) &&
           WEXITSTATUS(status) == 0;
}

/*
 *----------------------------------------------------------------------
 *
 * FixtureEnvironment::SetUp --
 *
 *	Makes every fixture folder that is missing or stale.
 *
 * Side effects:
 *	Runs the scripts; a script that fails fails the program's tests.
 *
 *----------------------------------------------------------------------
 */
class FixtureEnvironment : public ::testing::Environment {
public:
    void SetUp() override
    {
        for (const FixtureSet &set : fixture_sets()) {
            if (fresh(set)) {
                continue;
            }
            std::error_code ignored;
            std::filesystem::create_directories(set.folder, ignored);
            const std::string lock_path = set.folder + ".lock";
            int lock = open(lock_path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0666);
            ASSERT_GE(lock, 0) << "cannot open " << lock_path;
            flock(lock, LOCK_EX);
            const bool made = fresh(set) || (run_script(set) && fresh(set));
            close(lock);
            ASSERT_TRUE(made) << "cannot make the fixtures in " << set.folder << " with "
                              << set.script[0];
        }
    }
};

::testing::Environment *const fixture_environment =
    ::testing::AddGlobalTestEnvironment(new FixtureEnvironment);

} // namespace
