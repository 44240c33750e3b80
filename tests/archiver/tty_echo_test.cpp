/*
 * tty_echo_test.cpp --
 *
 *	The password prompt on a pseudo-terminal, in forked children that
 *	make it their controlling terminal: the answer is never echoed, and
 *	echo is on again after the answer, after an interrupt that ends the
 *	run, and after a crash signal.
 */

#include "tests/archiver/run_helper.h"

#include "archiver/base/tty_echo.h"
#include "archiver/driver/run_frame.h"

#include <gtest/gtest.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <string>

namespace {

using namespace archtest;

const char PROMPT[] = "Enter password: ";

struct Pty {
    int master = -1;
    std::string slave_name;
};

Pty open_pty()
{
    Pty pty;
    pty.master = posix_openpt(O_RDWR | O_NOCTTY);
    if (pty.master < 0 || grantpt(pty.master) != 0 || unlockpt(pty.master) != 0) {
        return pty;
    }
    pty.slave_name = ptsname(pty.master);
    return pty;
}

/* Reads from the master until text has appeared or a second has passed;
 * returns everything read. */
std::string read_until(int master, const std::string &text)
{
    std::string seen;
    for (int i = 0; i < 100 && seen.find(text) == std::string::npos; i++) {
        struct pollfd p = {master, POLLIN, 0};
        if (poll(&p, 1, 10) > 0) {
            char block[256];
            ssize_t n = read(master, block, sizeof block);
            if (n > 0) {
                seen.append(block, static_cast<std::size_t>(n));
            }
        }
    }
    return seen;
}

/* In the child: makes the slave the controlling terminal; returns its
 * descriptor. */
int become_terminal_session(const Pty &pty)
{
    setsid();
    int slave = open(pty.slave_name.c_str(), O_RDWR);
    ioctl(slave, TIOCSCTTY, 0);
    return slave;
}

bool echo_on(int fd)
{
    struct termios t;
    return tcgetattr(fd, &t) == 0 && (t.c_lflag & ECHO) != 0;
}

TEST(PasswordPrompt, AnswerIsNotEchoedAndEchoComesBack)
{
    Pty pty = open_pty();
    if (pty.master < 0) {
        GTEST_SKIP() << "no pseudo-terminals here";
    }
    pid_t child = fork();
    if (child == 0) {
        int slave = become_terminal_session(pty);
        std::string password;
        int rc = archiver::read_password_from_tty(PROMPT, password);
        _exit(rc == 0 && password == "s3cret pw" && echo_on(slave) ? 0 : 1);
    }
    std::string before = read_until(pty.master, PROMPT);
    ASSERT_NE(before.find(PROMPT), std::string::npos);
    ASSERT_EQ(write(pty.master, "s3cret pw\n", 10), 10);
    int status = 0;
    waitpid(child, &status, 0);
    std::string after = read_until(pty.master, "\n");
    EXPECT_EQ(after.find("s3cret"), std::string::npos) << after;
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
    close(pty.master);
}

TEST(PasswordPrompt, NoTerminal)
{
    pid_t child = fork();
    if (child == 0) {
        setsid();   /* no controlling terminal any more */
        std::string password = "unchanged";
        int rc = archiver::read_password_from_tty(PROMPT, password);
        _exit(rc == -1 && password == "unchanged" ? 0 : 1);
    }
    int status = 0;
    waitpid(child, &status, 0);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
}

/* SIGINT while the prompt waits ends the run with code 9, echo on. */
TEST(PasswordPrompt, InterruptRestoresEcho)
{
    Pty pty = open_pty();
    if (pty.master < 0) {
        GTEST_SKIP() << "no pseudo-terminals here";
    }
    pid_t child = fork();
    if (child == 0) {
        int slave = become_terminal_session(pty);
        RunResult run = run_archiver({"zip"}, [] {
            std::string password;
            archiver::read_password_from_tty(PROMPT, password);
            return archiver::complete_run(0);
        });
        bool ok = run.status == 9 && std::strstr(run.text.c_str(), "(aborting)") != nullptr;
        _exit(ok && echo_on(slave) ? 0 : 1);
    }
    ASSERT_NE(read_until(pty.master, PROMPT).find(PROMPT), std::string::npos);
    kill(child, SIGINT);
    int status = 0;
    waitpid(child, &status, 0);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
    close(pty.master);
}

/* A crash signal during the prompt kills the process with echo on. */
TEST(PasswordPrompt, CrashSignalRestoresEcho)
{
    Pty pty = open_pty();
    if (pty.master < 0) {
        GTEST_SKIP() << "no pseudo-terminals here";
    }
    pid_t child = fork();
    if (child == 0) {
        struct rlimit no_core = {0, 0};
        setrlimit(RLIMIT_CORE, &no_core);
        become_terminal_session(pty);
        run_archiver({"zip"}, [] {
            std::string password;
            archiver::read_password_from_tty(PROMPT, password);
            return archiver::complete_run(0);
        });
        _exit(3);
    }
    ASSERT_NE(read_until(pty.master, PROMPT).find(PROMPT), std::string::npos);
    int slave = open(pty.slave_name.c_str(), O_RDWR | O_NOCTTY);
    ASSERT_GE(slave, 0);
    EXPECT_FALSE(echo_on(slave));
    kill(child, SIGBUS);
    int status = 0;
    waitpid(child, &status, 0);
    ASSERT_TRUE(WIFSIGNALED(status));
    EXPECT_EQ(WTERMSIG(status), SIGBUS);
    EXPECT_TRUE(echo_on(slave));
    close(slave);
    close(pty.master);
}

} // namespace
