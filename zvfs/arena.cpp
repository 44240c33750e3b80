/*
 * arena.cpp --
 *
 *	Block allocation for the records of one mounted archive (see
 *	arena.h).
 */

#include "zvfs/arena.h"

#include "zvfs/alloc.h"

#include <sys/mman.h>

#include <cstdint>
#include <cstdlib>

namespace {

/* Alignment of every piece. */
constexpr size_t ALIGN = 16;

/* The smallest block; later blocks of a mount are this size unless a
 * reservation asks for more. */
constexpr size_t MIN_BLOCK = 16 * 1024;

/* The header in front of every block. */
struct Block {
    Block *next;
    size_t mapSize;   /* the whole mapping for a mapped block, else 0 */
};

constexpr size_t HEADER = (sizeof(Block) + ALIGN - 1) & ~(ALIGN - 1);

size_t RoundUp(size_t n, size_t to)
{
    return (n + to - 1) & ~(to - 1);
}

/* A fresh block of at least size usable bytes behind its header, or
 * NULL when there is no memory. */
Block *AllocBlock(size_t size)
{
    size_t total = HEADER + size;
#ifndef KESTROVE_SANITIZE
    /* A block of a huge page or more is mapped directly and asked to come
     * as huge pages (not in sanitizer builds, where every piece is a
     * block of its own). */
    if (total >= ZVFS_HUGE_PAGE) {
        size_t mapSize = RoundUp(total, ZVFS_HUGE_PAGE) + ZVFS_HUGE_PAGE;
        void *map = mmap(nullptr, mapSize, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        if (map == MAP_FAILED) {
            return nullptr;
        }
        /* Huge pages only where the kernel offers them; otherwise the
         * advice does nothing. */
        uintptr_t start = RoundUp(reinterpret_cast<uintptr_t>(map), ZVFS_HUGE_PAGE);
        madvise(reinterpret_cast<void *>(start), mapSize - (start - reinterpret_cast<uintptr_t>(map)),
                MADV_HUGEPAGE);
        Block *block = static_cast<Block *>(map);
        block->mapSize = mapSize;
        return block;
    }
#endif
    Block *block = reinterpret_cast<Block *>(ZvfsAttemptAlloc(total));
    if (block != nullptr) {
        block->mapSize = 0;
    }
    return block;
}

} // namespace

/* Makes a fresh block the current one; false when there is no memory
 * for it (the current one stays). */
bool ZvfsArena::NewBlock(size_t atLeast)
{
    size_t size = atLeast < MIN_BLOCK ? MIN_BLOCK : RoundUp(atLeast, ALIGN);
    Block *block = AllocBlock(size);
    if (block == nullptr) {
        return false;
    }
    block->next = static_cast<Block *>(*head_);
    *head_ = block;
    cur_ = reinterpret_cast<char *>(block) + HEADER;
    left_ = size;
    return true;
}

void ZvfsArena::Reserve(size_t bytes)
{
#ifndef KESTROVE_SANITIZE
    if (left_ < bytes) {
        (void)NewBlock(bytes);
    }
#else
    (void)bytes;
#endif
}

void *ZvfsArena::Alloc(size_t bytes, size_t align)
{
    size_t size = bytes ? bytes : 1;
#ifdef KESTROVE_SANITIZE
    /* A block of exactly the piece, so the sanitizer sees its end. */
    Block *block = AllocBlock(size);
    if (block == nullptr) {
        return nullptr;
    }
    block->next = static_cast<Block *>(*head_);
    *head_ = block;
    (void)align;
    return reinterpret_cast<char *>(block) + HEADER;
#else
    size_t pad = RoundUp(reinterpret_cast<uintptr_t>(cur_), align) - reinterpret_cast<uintptr_t>(cur_);
    if (left_ < size + pad) {
        if (!NewBlock(size)) {
            return nullptr;
        }
        pad = 0;
    }
    char *piece = cur_ + pad;
    cur_ = piece + size;
    left_ -= size + pad;
    return piece;
#endif
}

void ZvfsArenaRelease(void *head)
{
    Block *next = nullptr;
    for (Block *block = static_cast<Block *>(head); block != nullptr; block = next) {
        next = block->next;
        if (block->mapSize != 0) {
            munmap(block, block->mapSize);
        } else {
            ZvfsFree(block);
        }
    }
}
