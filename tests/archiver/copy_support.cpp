/*
 * copy_support.cpp --
 *
 *	Helpers of the entry copy and salvage tests.
 */

#include "tests/archiver/copy_support.h"

#include <sys/wait.h>

#include <cstdio>

namespace copytest {

std::string fixture(const std::string &name)
{
    // Joins the fixture directory and the name with one slash and checks nothing on disk, so a
    // wrong name only shows up when the archive is opened.
    return std::string(KESTROVE_READER_FIXTURES) + "/" + name;
}

std::string damaged_fixture(const std::string &name)
{
    return std::string(KESTROVE_DAMAGED_FIXTURES) + "/" + name;
}

std::string shell_quoted(const std::string &word)
{
    // Single quotes stop the shell from expanding anything; each quote inside the word becomes
    // '\'' (close, escaped quote, reopen), so it's gives 'it'\''s', and an empty word gives '' and
    // still counts as one argument.
    std::string quoted = "'";
    for (char c : word) {
        if (c == '\'') {
            quoted += "'\\''";
        } else {
            quoted += c;
        }
    }
    return quoted + "'";
}

std::string checked(const std::vector<std::string> &words)
{
    std::string command = shell_quoted(KESTROVE_PYTHON) + " " +
                          shell_quoted(std::string(KESTROVE_SOURCE_DIR) + "/tests/copy_checks.py");
    for (const std::string &word : words) {
        command += " " + shell_quoted(word);
    }
    // Sends the script's error output into the same pipe, so its failure messages come back in the
    // returned text.
    command += " 2>&1";
    FILE *pipe = popen(command.c_str(), "r");
    if (pipe == nullptr) {
        return "cannot run " + command;
    }
    std::string output;
    char buffer[4096];
    std::size_t got;
    while ((got = std::fread(buffer, 1, sizeof buffer, pipe)) > 0) {
        output.append(buffer, got);
    }
    int status = pclose(pipe);
    if (!output.empty() && output.back() == '\n') {
        output.pop_back();
    }
    // A script ended by a signal has no exit code and is reported as exit -1.
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
        return "exit " + std::to_string(WIFEXITED(status) ? WEXITSTATUS(status) : -1) + ": " +
               output;
    }
    return output;
}

} // namespace copytest
