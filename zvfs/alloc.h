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

/*
 * The allocation-failure seam of the tests: while ZvfsAllocFaultCountdown is
 * above 0, every ZvfsAttemptAlloc counts it down, and the one that brings it
 * to 0 fails as if memory had run out.  Only tests set it.  The shipped
 * build pays one test of a global per attempt; attempts come a few per
 * mount and two per entry open, each beside an allocation and file reads,
 * and the tests run the very code that ships instead of a variant built
 * for them.  (ZvfsAlloc, like Tcl_Alloc, never returns NULL, so it has no
 * failure to test.)
 */
inline int ZvfsAllocFaultCountdown = 0;

inline bool ZvfsAllocFaultDue()
{
    return ZvfsAllocFaultCountdown > 0 && --ZvfsAllocFaultCountdown == 0;
}

#ifdef KESTROVE_SANITIZE
inline char *ZvfsAlloc(size_t size) { char *p = static_cast<char *>(std::malloc(size ? size : 1)); if (!p) std::abort(); return p; }
inline char *ZvfsAttemptAlloc(size_t size) { return ZvfsAllocFaultDue() ? nullptr : static_cast<char *>(std::malloc(size ? size : 1)); }
inline void ZvfsFree(void *p) { std::free(p); }
#else
inline char *ZvfsAlloc(size_t size) { return Tcl_Alloc(static_cast<unsigned>(size)); }
inline char *ZvfsAttemptAlloc(size_t size) { return ZvfsAllocFaultDue() ? nullptr : Tcl_AttemptAlloc(static_cast<unsigned>(size)); }
inline void ZvfsFree(void *p) { Tcl_Free(static_cast<char *>(p)); }
#endif

#endif
