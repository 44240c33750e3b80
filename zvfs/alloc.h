/*
 * alloc.h --
 *
 *	Allocation of zvfs's own records, paths and buffers.  They come from
 *	Tcl's allocator, except in sanitizer builds: Tcl's threaded allocator
 *	carves small blocks out of large ones, where the sanitizer cannot see
 *	an overrun, so there they come from malloc.  zvfs frees everything it
 *	allocates itself, so the two never mix.
 */

#ifndef KESTROVE_ZVFS_ALLOC_H
#define KESTROVE_ZVFS_ALLOC_H

#include <tcl.h>

#include <cstddef>
#include <cstdlib>

#ifdef KESTROVE_SANITIZE
inline char *ZvfsAlloc(size_t size) { char *p = static_cast<char *>(std::malloc(size ? size : 1)); if (!p) std::abort(); return p; }
inline char *ZvfsAttemptAlloc(size_t size) { return static_cast<char *>(std::malloc(size ? size : 1)); }
inline void ZvfsFree(void *p) { std::free(p); }
#else
inline char *ZvfsAlloc(size_t size) { return Tcl_Alloc(static_cast<unsigned>(size)); }
inline char *ZvfsAttemptAlloc(size_t size) { return Tcl_AttemptAlloc(static_cast<unsigned>(size)); }
inline void ZvfsFree(void *p) { Tcl_Free(static_cast<char *>(p)); }
#endif

#endif
