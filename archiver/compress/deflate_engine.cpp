/*
 * deflate_engine.cpp --
 *
 *	The life of the run's one deflate stream: made with its buffers by
 *	the first deflated entry, reset by the deflate path after every
 *	entry, ended by release_deflate_state at the end of the output or,
 *	whatever way the run ends, by the release of the run state.  One
 *	stream for the whole run spares a deflateInit2_ and its allocations
 *	per entry.
 */

#include "archiver/compress/deflate_engine.h"

#include "archiver/base/messages.h"
#include "archiver/base/run_state.h"
#include "archiver/base/ziperrors.h"
#include "archiver/compress/compress.h"

#include <zlib.h>

#include <cstdio>
#include <cstring>
#include <new>
#include <string>

namespace archiver {

namespace {

/* Raw deflate with a 32 KiB window, memory level 8. */
constexpr int DEFLATE_WINDOW_BITS = -15;
constexpr int DEFLATE_MEMORY_LEVEL = 8;

/* The zlib version the library reports at run time (a seam for tests). */
const char *zlib_runtime_version()
{
    return compress_seams.zlib_runtime_version ? compress_seams.zlib_runtime_version()
                                               : zlibVersion();
}

} // namespace

/*
 *----------------------------------------------------------------------
 *
 * open_deflate_engine --
 *
 *	The run's engine with its buffers, made when missing, and its
 *	stream initialised when it is not (at the run's compression level):
 *	the zlib version check, then deflateInit2_.
 *
 * Results:
 *	The engine, ready for an entry.
 *
 * Side effects:
 *	compression.engine.  No memory ends the run with code 4; a zlib
 *	library of another major version than the build's, or a failed
 *	initialisation, with code 5.  A different minor version is warned
 *	about.
 *
 *----------------------------------------------------------------------
 */
DeflateEngine &open_deflate_engine()
{
    if (!compression.engine) {
        compression.engine.reset(new (std::nothrow) DeflateEngine);
    }
    DeflateEngine *engine = compression.engine.get();
    if (engine != nullptr) {
        if (!engine->deflate_inbuf) {
            engine->deflate_inbuf.reset(new (std::nothrow) unsigned char[DEFLATE_READ_SIZE]);
        }
        if (!engine->deflate_outbuf) {
            engine->deflate_outbuf.reset(new (std::nothrow) unsigned char[DEFLATE_OUTPUT_SIZE]);
        }
    }
    if (engine == nullptr || !engine->deflate_inbuf || !engine->deflate_outbuf) {
        fatal_error(ziperr::MEM, "allocating zlib file-I/O buffers");
    }
    if (engine->deflate_ready) {
        return *engine;
    }

    const char *built = ZLIB_VERSION;
    const char *found = zlib_runtime_version();
    std::string incompatible;
    if (found == nullptr || found[0] != built[0]) {
        incompatible = std::string("incompatible zlib version (expected ") + built +
                       ", found " + (found ? found : "") + ")";
    } else if (std::strcmp(found, built) != 0 && streams.mesg != nullptr) {
        std::fprintf(streams.mesg, "        warning:  different zlib version (expected %s, using %s)\n",
                     built, found);
        std::fflush(streams.mesg);
    }

    engine->stream = z_stream{};
    int rc = deflateInit2_(&engine->stream, settings.level, Z_DEFLATED, DEFLATE_WINDOW_BITS,
                           DEFLATE_MEMORY_LEVEL, Z_DEFAULT_STRATEGY, ZLIB_VERSION,
                           static_cast<int>(sizeof(z_stream)));
    if (rc == Z_MEM_ERROR) {
        fatal_error(ziperr::MEM, "cannot initialize zlib deflate");
    }
    if (rc != Z_OK) {
        fatal_error(ziperr::LOGIC, errbuf_printf("zlib deflateInit failure (%d)", rc));
    }
    engine->deflate_ready = 1;
    if (!incompatible.empty()) {
        fatal_error(ziperr::LOGIC, errbuf_printf("%s", incompatible.c_str()));
    }
    return *engine;
}

/*
 *----------------------------------------------------------------------
 *
 * DeflateEngineDeleter --
 *
 *	Ends an engine's stream (whatever state it is in) and frees it.
 *	Used when the run state is released, so it reports nothing.
 *
 *----------------------------------------------------------------------
 */
void DeflateEngineDeleter::operator()(DeflateEngine *engine) const noexcept
{
    if (engine != nullptr && engine->deflate_ready) {
        deflateEnd(&engine->stream);
    }
    delete engine;
}

/*
 *----------------------------------------------------------------------
 *
 * release_deflate_state --
 *
 *	Frees the deflate buffers and ends the stream, so that the next run
 *	starts with a fresh one.
 *
 * Side effects:
 *	A deflateEnd result other than Z_OK or Z_DATA_ERROR (a stream ended
 *	in the middle of an entry) ends the run with code 5.
 *
 *----------------------------------------------------------------------
 */
void release_deflate_state()
{
    DeflateEngine *engine = compression.engine.get();
    if (engine == nullptr) {
        return;
    }
    engine->deflate_inbuf.reset();
    engine->deflate_outbuf.reset();
    int rc = Z_OK;
    if (engine->deflate_ready) {
        engine->deflate_ready = 0;
        rc = deflateEnd(&engine->stream);
    }
    compression.engine.reset();
    if (rc != Z_OK && rc != Z_DATA_ERROR) {
        fatal_error(ziperr::LOGIC, "zlib deflateEnd failed");
    }
}

} // namespace archiver
