/*
 * answer_line_test.cpp --
 *
 *	The reader of the user's answers: the bound on a line, the line ends
 *	it drops, and the ends of the input it reports.
 */

#include "archiver/base/answer_line.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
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

TEST(AnswerLine, NoStreamAndUnreadableStreamAreTheEndOfInput)
{
    std::string answer = "stale";
    EXPECT_EQ(read_answer_line(nullptr, 10, answer), AnswerEnd::NONE);
    EXPECT_EQ(answer, "");

    /* A stream open for writing only. */
    char path[] = "/tmp/answer-line-XXXXXX";
    int fd = mkstemp(path);
    ASSERT_GE(fd, 0);
    FILE *stream = fdopen(fd, "w");
    ASSERT_NE(stream, nullptr);
    answer = "stale";
    EXPECT_EQ(read_answer_line(stream, 10, answer), AnswerEnd::NONE);
    EXPECT_EQ(answer, "");
    std::fclose(stream);
    unlink(path);
}

} // namespace
