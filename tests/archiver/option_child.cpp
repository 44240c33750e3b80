/*
 * option_child.cpp --
 *
 *	One archiver request in a forked child with its standard streams on
 *	files.
 */

#include "tests/archiver/option_child.h"

#include "archiver/driver/run_frame.h"
#include "tests/archiver/run_helper.h"

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <stdexcept>

namespace archtest {

namespace {

/* Exit status of a child that could not set itself up. */
constexpr int SETUP_FAILED = 120;

// Any failure exits the child with SETUP_FAILED, so the parent sees it as the child's exit status.
void put_on(const std::string &path, int flags, int target)
{
    int fd = open(path.c_str(), flags, 0600);
    if (fd < 0 || dup2(fd, target) < 0) {
        _exit(SETUP_FAILED);
    }
    // The duplicate on target keeps the file open, so the original descriptor can be closed.
    close(fd);
}

} // namespace

ChildRun run_in_child(const std::vector<std::string> &words, const ChildSetup &setup)
{
    // The child writes into these paths and the parent reads them after waiting; the child leaves
    // through _exit, which runs no destructors, so only the parent's TempDir removes them.
    TempDir files;
    const std::string in = files.write("in", setup.input);
    const std::string out = files.file("out");
    const std::string err = files.file("err");
    const std::string text = files.file("text");

    // Flushing before fork keeps output still buffered in the parent from being written a second
    // time by the child.
    std::fflush(stdout);
    std::fflush(stderr);
    pid_t child = fork();
    if (child < 0) {
        throw std::runtime_error("fork failed");
    }
    if (child == 0) {
        put_on(in, O_RDONLY, STDIN_FILENO);
        put_on(out, O_WRONLY | O_CREAT | O_TRUNC, STDOUT_FILENO);
        put_on(err, O_WRONLY | O_CREAT | O_TRUNC, STDERR_FILENO);
        // An entry without a value removes that variable from the child's environment.
        for (const auto &[name, value] : setup.environment) {
            if (value) {
                setenv(name.c_str(), value->c_str(), 1);
            } else {
                unsetenv(name.c_str());
            }
        }
        if (!setup.directory.empty() && chdir(setup.directory.c_str()) != 0) {
            _exit(SETUP_FAILED);
        }
        RunResult result = run_archiver(words, setup.body);
        std::fflush(stdout);
        std::fflush(stderr);
        // The run's text lives in the child's memory, so it is passed back to the parent through a
        // file.
        FILE *saved = std::fopen(text.c_str(), "wb");
        if (saved == nullptr) {
            _exit(SETUP_FAILED);
        }
        std::fwrite(result.text.data(), 1, result.text.size(), saved);
        std::fclose(saved);
        // The parent sees only the low 8 bits of this status through WEXITSTATUS.
        _exit(result.status);
    }
    int wait_status = 0;
    // A child ended by a signal, or a failed wait, becomes an exception instead of a status.
    if (waitpid(child, &wait_status, 0) != child || !WIFEXITED(wait_status)) {
        throw std::runtime_error("child did not exit");
    }
    ChildRun run;
    run.status = WEXITSTATUS(wait_status);
    run.text = read_file(text);
    run.out = read_file(out);
    run.err = read_file(err);
    return run;
}

} // namespace archtest
