/*
 * answer_line_test.cpp --
 *
 *	The reader of the user's answers: the bound on a line, the line ends
 *	it drops, and the ends of the input it reports.
 */

#include "archiver/base/answer_line.h"
#include "archiver/syscalls/file_calls.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <cstdlib>
#include <string>
#include <utility>
#include <vector>

namespace {

using archiver::AnswerEnd;
using archiver::read_answer_line;

/* A stream that reads text. */
FILE *stream_of(const std::string &text)
{
    FILE *stream = std::tmpfile();
    EXPECT_NE(stream, nullptr);
    std::fwrite(text.data(), 1, text.size(), stream);
    std::rewind(stream);
    return stream;
}

TEST(AnswerLine, LimitLineEndsAndEndOfInput)
{
    using Answers = std::vector<std::pair<AnswerEnd, std::string>>;
    const AnswerEnd LINE = AnswerEnd::LINE, UNENDED = AnswerEnd::UNENDED, NONE = AnswerEnd::NONE;
    struct Case {
        const char *name;
        std::string input;
        std::size_t limit;
        Answers answers;    /* in order; the reads after them give NONE */
    } cases[] = {
        {"plain lines", "yes\nno\n", 10, {{LINE, "yes"}, {LINE, "no"}}},
        {"CR before LF is part of the line end", "yes\r\n\r\n", 10, {{LINE, "yes"}, {LINE, ""}}},
        {"other CRs are text", "a\rb\r\r\n", 10, {{LINE, "a\rb\r"}}},
        {"empty line", "\n", 10, {{LINE, ""}}},
        {"last line without its end", "a\nb", 10, {{LINE, "a"}, {UNENDED, "b"}}},
        {"CR at the end of the input is text", "b\r", 10, {{UNENDED, "b\r"}}},
        {"no input", "", 10, {}},
        {"rest of a long line is dropped, not the next answer", "abcdef\nnext\n", 3,
         {{LINE, "abc"}, {LINE, "nex"}}},
        {"line of exactly the limit", "abc\nd\n", 3, {{LINE, "abc"}, {LINE, "d"}}},
        {"CR kept at the limit is dropped", "ab\r\n", 3, {{LINE, "ab"}}},
        {"CR past the limit", "abc\r\n", 3, {{LINE, "abc"}}},
        {"long last line without its end", "abcdef", 3, {{UNENDED, "abc"}}},
        {"limit 0", "abc\n\n", 0, {{LINE, ""}, {LINE, ""}}},
        {"line longer than a comment holds, with CR LF", std::string(70000, 'c') + "\r\nnext\n",
         65536, {{LINE, std::string(65536, 'c')}, {LINE, "next"}}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        FILE *stream = stream_of(c.input);
        ASSERT_NE(stream, nullptr);
        Answers got;
        std::string answer = "stale";
        AnswerEnd end;
        while ((end = read_answer_line(stream, c.limit, answer)) != NONE) {
            got.emplace_back(end, answer);
            ASSERT_LE(got.size(), c.answers.size() + 1);
        }
        EXPECT_EQ(answer, "");
        EXPECT_EQ(got, c.answers);
        /* The end stays the end. */
        EXPECT_EQ(read_answer_line(stream, c.limit, answer), NONE);
        std::fclose(stream);
    }
}

TEST(AnswerLine, NoStreamIsTheEndAndAnUnreadableStreamAFailure)
{
    std::string answer = "stale";
    EXPECT_EQ(read_answer_line(nullptr, 10, answer), AnswerEnd::NONE);
    EXPECT_EQ(answer, "");

    /* A stream open for writing only: no answer, and no end either. */
    archiver::forget_failed_calls();
    char path[] = "/tmp/answer-line-XXXXXX";
    int fd = mkstemp(path);
    ASSERT_GE(fd, 0);
    FILE *stream = fdopen(fd, "w");
    ASSERT_NE(stream, nullptr);
    answer = "stale";
    EXPECT_EQ(read_answer_line(stream, 10, answer), AnswerEnd::FAILED);
    EXPECT_EQ(errno, EBADF);
    EXPECT_EQ(answer, "");
    const archiver::FailedCall *kept = archiver::last_failed_call();
    ASSERT_NE(kept, nullptr);
    EXPECT_STREQ(kept->call, "read");
    std::fclose(stream);
    unlink(path);
    archiver::forget_failed_calls();
}

/* A stream of text whose fail_at-th read (of one byte: the stream has
 * no buffer) fails with error, as a terminal or a pipe may. */
struct FailingText {
    std::string text;
    std::size_t at = 0;
    int reads = 0;
    int fail_at = 0;
    int error = 0;
};

ssize_t read_failing_text(void *cookie, char *buffer, std::size_t size)
{
    FailingText &f = *static_cast<FailingText *>(cookie);
    if (++f.reads == f.fail_at) {
        errno = f.error;
        return -1;
    }
    std::size_t n = std::min(size, f.text.size() - f.at);
    std::memcpy(buffer, f.text.data() + f.at, n);
    f.at += n;
    return static_cast<ssize_t>(n);
}

FILE *failing_stream(FailingText &f)
{
    cookie_io_functions_t calls{};
    calls.read = read_failing_text;
    FILE *stream = fopencookie(&f, "r", calls);
    if (stream != nullptr) {
        std::setvbuf(stream, nullptr, _IONBF, 0);
    }
    return stream;
}

/*
 * A read that fails at any byte of an answer is FAILED, never the end of
 * the input or a line cut where the read failed; one that a signal
 * interrupted is read again and loses nothing.
 */
TEST(AnswerLine, FailedReadIsNoAnswerAndAnInterruptedOneIsReadAgain)
{
    const std::string input = "first\nsecond";
    for (int fail_at = 1; fail_at <= static_cast<int>(input.size()) + 1; fail_at++) {
        for (int error : {EIO, EINTR}) {
            SCOPED_TRACE("getc " + std::to_string(fail_at) + " fails with " +
                         std::to_string(error));
            archiver::forget_failed_calls();
            FailingText text{input, 0, 0, fail_at, error};
            FILE *stream = failing_stream(text);
            ASSERT_NE(stream, nullptr);
            std::vector<std::pair<AnswerEnd, std::string>> got;
            std::string answer;
            AnswerEnd end;
            while ((end = read_answer_line(stream, 100, answer)) != AnswerEnd::NONE &&
                   end != AnswerEnd::FAILED) {
                got.emplace_back(end, answer);
            }
            std::fclose(stream);
            if (error == EINTR) {
                EXPECT_EQ(end, AnswerEnd::NONE);
                EXPECT_EQ(got, (std::vector<std::pair<AnswerEnd, std::string>>{
                                   {AnswerEnd::LINE, "first"}, {AnswerEnd::UNENDED, "second"}}));
                EXPECT_EQ(archiver::last_failed_call(), nullptr);
            } else {
                EXPECT_EQ(end, AnswerEnd::FAILED);
                EXPECT_EQ(answer, "");
                EXPECT_EQ(got.size(), fail_at <= 6 ? 0u : 1u);
                ASSERT_NE(archiver::last_failed_call(), nullptr);
                EXPECT_EQ(archiver::last_failed_call()->error, EIO);
            }
        }
    }
    archiver::forget_failed_calls();
}

} // namespace
