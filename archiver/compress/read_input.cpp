/*
 * read_input.cpp --
 *
 *	Reading an entry's input in blocks, through the line-end conversion
 *	of -l (LF to CR LF) or -ll (CR LF to LF), with the running CRC and
 *	count of the bytes delivered.
 *
 *	The conversion carries its state from one block to the next, so where
 *	the blocks happen to end never changes the result: a CR that ends a
 *	block is dropped only when the next byte of the input is an LF, an LF
 *	that no longer fits behind its CR opens the next block, and a ^Z is
 *	dropped only as the last byte of the input.  A block is empty only at
 *	the end of the input, whatever size the caller asks for.
 *
 *	A read error is never taken for the end of the input: the read that
 *	meets it, a read ahead included, delivers -1 at once, with errno
 *	telling the reason, and the bytes the block held are dropped with it
 *	(the compressor ends the run).
 */

#include "archiver/compress/compress.h"

#include "archiver/compress/crc32_fold.h"

#include "archiver/base/messages.h"
#include "archiver/base/run_state.h"
#include "archiver/base/signals.h"
#include "archiver/syscalls/file_calls.h"

#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <limits>

namespace archiver {

namespace {

constexpr unsigned char CR = '\r';
constexpr unsigned char LF = '\n';
constexpr unsigned char CTRL_Z = 26;   /* MS-DOS end-of-file mark */

/* Kinds of input once decided. */
constexpr int KIND_TEXT = 0;
constexpr int KIND_BINARY = 1;

/* What peek_byte returns when its read fails (-1 is the end). */
constexpr int PEEK_FAILED = -2;

/* Values of settings.translate_eol. */
constexpr int EOL_LF_TO_CRLF = 1;
constexpr int EOL_CRLF_TO_LF = 2;

/*
 * read_raw --
 *	A read of the entry's input (through the table of file calls, a
 *	failure kept for the input side) that goes on after a signal; an
 *	interrupting signal ends the run.  Returns the count, 0 at the end,
 *	-1 on an error.
 */
long read_raw(unsigned char *buffer, std::size_t size)
{
    if (size == 0) {
        return 0;
    }
    for (;;) {
        ssize_t got = file_calls::read(compression.input.fd(), buffer, size, FileSide::INPUT);
        if (got >= 0) {
            return static_cast<long>(got);
        }
        if (errno != EINTR) {
            return -1;
        }
        check_for_abort();
    }
}

/*
 * next_raw --
 *	The next raw bytes of the input, the byte read ahead first.  Returns
 *	the count, 0 at the end, -1 on an error (also one met after the byte
 *	read ahead).
 */
long next_raw(unsigned char *buffer, std::size_t size)
{
    if (size == 0) {
        return 0;
    }
    if (compression.lookahead < 0) {
        return read_raw(buffer, size);
    }
    buffer[0] = static_cast<unsigned char>(compression.lookahead);
    compression.lookahead = -1;
    long more = read_raw(buffer + 1, size - 1);
    return more < 0 ? -1 : 1 + more;
}

/*
 * peek_byte --
 *	Reads the next byte of the input ahead and keeps it for next_raw.
 *	Returns it, -1 at the end of the input, or PEEK_FAILED on an error.
 */
int peek_byte()
{
    unsigned char byte = 0;
    long got = read_raw(&byte, 1);
    if (got != 1) {
        return got < 0 ? PEEK_FAILED : -1;
    }
    compression.lookahead = byte;
    return byte;
}

/* Decides text or binary on the entry's first raw bytes. */
void decide_kind(const unsigned char *raw, std::size_t length)
{
    if (compression.input_kind < 0) {
        compression.input_kind = buffer_is_text(raw, length) ? KIND_TEXT : KIND_BINARY;
    }
}

/*
 * read_lf_to_crlf --
 *	-l: reads raw bytes into the back of the buffer, at most half of the
 *	room, and writes them to the front with CR LF for every LF of a text
 *	input.  An LF that does not fit behind its CR is owed to the next
 *	block.  Returns the count delivered, 0 at the end, -1 on an error.
 */
long read_lf_to_crlf(unsigned char *out, std::size_t size)
{
    std::size_t used = 0;
    if (compression.owed_lf) {
        out[used++] = LF;
        compression.owed_lf = 0;
        if (used == size) {
            return static_cast<long>(used);
        }
    }
    if (compression.input_kind == KIND_BINARY) {
        long got = next_raw(out + used, size - used);
        if (got < 0) {
            return -1;
        }
        return static_cast<long>(used) + got;
    }

    std::size_t want = (size - used) / 2;
    if (want == 0) {
        want = 1;
    }
    unsigned char *raw = out + size - want;
    long got = next_raw(raw, want);
    if (got < 0) {
        return -1;
    }
    if (got == 0) {
        return static_cast<long>(used);
    }
    decide_kind(raw, static_cast<std::size_t>(got));
    if (compression.input_kind == KIND_BINARY) {
        std::memmove(out + used, raw, static_cast<std::size_t>(got));
        return static_cast<long>(used) + got;
    }
    /* Each raw byte is taken before its output can reach it: the output
     * position stays behind the next raw byte while 2 * want fits. */
    for (long i = 0; i < got; i++) {
        unsigned char byte = raw[i];
        if (byte == LF) {
            out[used++] = CR;
            if (used < size) {
                out[used++] = LF;
            } else {
                compression.owed_lf = 1;
            }
        } else {
            out[used++] = byte;
        }
    }
    return static_cast<long>(used);
}

/*
 * read_crlf_to_lf --
 *	-ll: reads raw bytes and, for a text input, leaves out every CR that
 *	the input follows with an LF (looking one byte ahead at the end of the
 *	block) and a ^Z that ends the input.  Returns the count delivered, 0
 *	at the end, -1 on an error.
 */
long read_crlf_to_lf(unsigned char *out, std::size_t size)
{
    for (;;) {
        long got = next_raw(out, size);
        if (got <= 0) {
            return got;
        }
        decide_kind(out, static_cast<std::size_t>(got));
        if (compression.input_kind == KIND_BINARY) {
            return got;
        }
        std::size_t kept = 0;
        for (long i = 0; i < got; i++) {
            unsigned char byte = out[i];
            if (byte == CR) {
                int next = i + 1 < got ? out[i + 1] : peek_byte();
                if (next == PEEK_FAILED) {
                    return -1;
                }
                if (next == LF) {
                    continue;
                }
            }
            out[kept++] = byte;
        }
        if (kept > 0 && out[kept - 1] == CTRL_Z && compression.lookahead < 0) {
            int next = peek_byte();
            if (next == PEEK_FAILED) {
                return -1;
            }
            if (next < 0) {
                kept--;
            }
        }
        if (kept > 0) {
            return static_cast<long>(kept);
        }
        /* All dropped: a CR whose LF was read ahead, or a final ^Z. */
    }
}

} // namespace

/*
 *----------------------------------------------------------------------
 *
 * read_input_block --
 *
 *	Reads the next block of the entry's input (compression.input) into
 *	buffer, converting line ends as -l or -ll ask.
 *
 * Results:
 *	The number of bytes delivered (at most size), 0 at the end of the
 *	input, -1 on a read error (errno tells which; a read ahead's error
 *	too, never taken for the end).
 *
 * Side effects:
 *	Decides the input's kind on its first block when a conversion is
 *	asked for; adds the bytes delivered to compression.input_crc and
 *	input_count (fatal 6 when the count would pass the 64-bit range).  An
 *	interrupting signal ends the run.
 *
 *----------------------------------------------------------------------
 */
long read_input_block(char *buffer, std::size_t size)
{
    check_for_abort();
    unsigned char *out = reinterpret_cast<unsigned char *>(buffer);
    long got;
    switch (settings.translate_eol) {
    case EOL_LF_TO_CRLF:
        got = size == 0 ? 0 : read_lf_to_crlf(out, size);
        break;
    case EOL_CRLF_TO_LF:
        got = size == 0 ? 0 : read_crlf_to_lf(out, size);
        break;
    default:
        got = read_raw(out, size);
        break;
    }
    if (got <= 0) {
        return got;
    }
    compression.input_crc =
        update_crc32(compression.input_crc, out, static_cast<std::size_t>(got));
    if (compression.input_count > std::numeric_limits<int64_t>::max() - got) {
        fatal_error(ziperr::BIG, "overflow in byte count");
    }
    compression.input_count += got;
    return got;
}

/*
 *----------------------------------------------------------------------
 *
 * buffer_is_text --
 *
 *	Whether a block looks like text: no control byte other than bell to
 *	carriage return, ^Z and escape, and at least one byte of 32 or more.
 *
 * Results:
 *	1 text, 0 binary (an empty block is binary).
 *
 *----------------------------------------------------------------------
 */
int buffer_is_text(const unsigned char *buffer, std::size_t length)
{
    bool printable = false;
    for (std::size_t i = 0; i < length; i++) {
        unsigned char byte = buffer[i];
        if (byte >= 32) {
            printable = true;
        } else if (byte <= 6 || (byte >= 14 && byte <= 25) || byte >= 28) {
            return 0;
        }
    }
    return printable ? 1 : 0;
}

} // namespace archiver
