/*
 * deflate_engine.h --
 *
 *	The compressor's engine: the run's one raw-deflate stream and the two
 *	buffers of the deflate path (DEFLATE_READ_SIZE and DEFLATE_OUTPUT_SIZE
 *	bytes).  compression.engine (run_state.h)
 *	owns it; it is made on the first deflated entry of a run, reset after
 *	every entry, and ended by release_deflate_state or, whatever way the
 *	run ends, by the release of the run state.
 */

#ifndef KESTROVE_ARCHIVER_COMPRESS_DEFLATE_ENGINE_H
#define KESTROVE_ARCHIVER_COMPRESS_DEFLATE_ENGINE_H

#include "archiver/base/run_state.h"

#include <zlib.h>

#include <memory>

namespace archiver {

struct DeflateEngine {
    z_stream stream{};
    int deflate_ready = 0;     /* the stream is initialised */
    std::unique_ptr<unsigned char[]> deflate_inbuf;
    std::unique_ptr<unsigned char[]> deflate_outbuf;
};

} // namespace archiver

#endif
