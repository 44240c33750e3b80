/*
 * answer_line.h --
 *
 *	Reading the user's answer to a question of the run: one line of a
 *	stream, bounded, without its line end.  Every question of the
 *	archiver (the comments, the pause-mode path, the missing input part,
 *	the single-disk question of the salvage) reads through here.
 */

#ifndef KESTROVE_ARCHIVER_BASE_ANSWER_LINE_H
#define KESTROVE_ARCHIVER_BASE_ANSWER_LINE_H

#include <cstddef>
#include <cstdio>
#include <string>

namespace archiver {

/* How a read of an answer ended. */
enum class AnswerEnd {
    NONE,       /* nothing was read: the end of the input, or no stream */
    LINE,       /* a line that ended with its line end */
    UNENDED,    /* text that the end of the input ended, without line end */
    FAILED,     /* the stream could not be read: no answer, and no end */
};

/*
 * Reads one line from stream into answer: its first limit bytes, the rest
 * of a longer line being read and dropped, without the line end ("\n",
 * or "\r\n" when the carriage return is among the bytes kept).  A NULL
 * stream and the end of the input answer NONE, with answer empty.  A read
 * that fails answers FAILED, errno telling why and the failure kept for
 * the input side of the table of file calls; the caller ends the run,
 * since no answer is known (a read that a signal interrupted is made
 * again).  A pending interrupt ends the run after the read.
 */
AnswerEnd read_answer_line(FILE *stream, std::size_t limit, std::string &answer);

} // namespace archiver

#endif
