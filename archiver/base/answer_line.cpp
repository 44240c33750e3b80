/*
 * answer_line.cpp --
 *
 *	The one reader of the user's answers.
 */

#include "archiver/base/answer_line.h"

#include "archiver/base/signals.h"
#include "archiver/syscalls/file_calls.h"

#include <cerrno>

namespace archiver {

/*
 *----------------------------------------------------------------------
 *
 * read_answer_line --
 *
 *	Reads one answer line of at most limit bytes.
 *
 * Results:
 *	NONE at the end of the input, LINE for a line that ended with "\n",
 *	UNENDED for text that ended with the input, FAILED when a read
 *	failed (errno tells why).
 *
 * Side effects:
 *	Consumes the whole line from stream, however long; answer holds its
 *	kept bytes.  Ends the run through the fatal path when an interrupt
 *	arrived meanwhile.
 *
 *----------------------------------------------------------------------
 */
AnswerEnd read_answer_line(FILE *stream, std::size_t limit, std::string &answer)
{
    answer.clear();
    if (stream == nullptr) {
        return AnswerEnd::NONE;
    }
    /* An error flag left from before is no failure of this read. */
    std::clearerr(stream);
    std::size_t length = 0;         /* bytes of the line read so far */
    int previous = EOF;
    int c;
    for (;;) {
        c = file_calls::getc(stream, FileSide::INPUT);
        if (c == EOF && std::ferror(stream)) {
            /* A signal that interrupted the read lost nothing: once the
             * run has seen whether it was its interrupt, read again. */
            if (errno == EINTR) {
                check_for_abort();
                std::clearerr(stream);
                continue;
            }
            const int system_error = errno;
            answer.clear();
            check_for_abort();
            errno = system_error;
            return AnswerEnd::FAILED;
        }
        if (c == EOF) {
            break;
        }
        if (c == '\n') {
            /* A carriage return before the line feed is part of the line
             * end, when it was kept. */
            if (previous == '\r' && length <= limit) {
                answer.pop_back();
            }
            check_for_abort();
            return AnswerEnd::LINE;
        }
        if (length < limit) {
            answer.push_back(static_cast<char>(c));
        }
        length++;
        previous = c;
    }
    check_for_abort();
    return length == 0 ? AnswerEnd::NONE : AnswerEnd::UNENDED;
}

} // namespace archiver
