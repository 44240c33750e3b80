/*
 * deflate_engine.h --
 *
 *	The compressor's engine: the run's one raw-deflate stream and the two
 *	buffers of the deflate path (DEFLATE_READ_SIZE and DEFLATE_OUTPUT_SIZE
 *	bytes).  compression.engine (run_state.h) owns it; it is made on the
 *	first deflated entry of a run (open_deflate_engine), reset after every
 *	entry, and ended by release_deflate_state (compress.h) or, whatever
 *	way the run ends, by the release of the run state.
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

/* The run's engine, made and initialised when it is not yet; failures end
 * the run (4 no memory, 5 a zlib of another major version or a failed
 * initialisation). */
DeflateEngine &open_deflate_engine();

} // namespace archiver

#endif
