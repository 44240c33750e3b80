/*
 * arena.h --
 *
 *	The arena of one mounted archive: its entry records and their paths
 *	are carved out of a few large blocks instead of one allocation each,
 *	and the unmount releases the blocks whole.  A mount of tens of
 *	thousands of entries then costs a handful of allocations, and blocks
 *	of 2 MiB or more are asked to come as huge pages, so the first touch
 *	of the fresh memory costs a few page faults instead of thousands.
 *
 *	In sanitizer builds every piece is a malloc block of its own, so an
 *	overrun of a record or a path is seen.
 */

#ifndef KESTROVE_ZVFS_ARENA_H
#define KESTROVE_ZVFS_ARENA_H

#include <cstddef>

/* The size of a huge page on the systems the runner is built for (2 MiB):
 * the arena's large blocks and large entry contents ask for them. */
constexpr size_t ZVFS_HUGE_PAGE = size_t{2} << 20;

class ZvfsArena {
public:
    /* The arena adds its blocks to the list whose head is *head. */
    explicit ZvfsArena(void **head) : head_(head) {}
    ZvfsArena(const ZvfsArena &) = delete;
    ZvfsArena &operator=(const ZvfsArena &) = delete;

    /* Makes the next block at least this large: a mount that knows its
     * size asks once for all of it.  Without memory for it nothing is
     * reserved, and Alloc asks again piece by piece. */
    void Reserve(size_t bytes);

    /* Results: bytes of fresh memory at the alignment asked for (a power
     * of two up to 16): records take the default, text takes 1.  NULL
     * when memory runs out. */
    void *Alloc(size_t bytes, size_t align = 16);

private:
    bool NewBlock(size_t atLeast);

    void **head_;
    char *cur_ = nullptr;
    size_t left_ = 0;
};

/* Releases every block of a list built by an arena. */
void ZvfsArenaRelease(void *head);

#endif
