/*
 * alloc_faults.cpp --
 *
 *	The allocation-failure seam (see alloc_faults.h).
 *
 *	The C library lets a program replace malloc, calloc, realloc and free:
 *	its own calls go through the program's definitions too, so a
 *	definition here sees the allocations of fopen, opendir, localtime,
 *	setlocale and zlib as well as the archiver's.  Each definition asks
 *	the dynamic linker for the next definition of its name, the one it
 *	hides: the C library's, or in sanitizer builds the AddressSanitizer's,
 *	whose interposers come before the C library's.  Forwarding to the
 *	sanitizer's keeps its bookkeeping whole: every block is still its
 *	block, overruns and leaks are still reported.
 *
 *	The replaceable operator new and delete are defined here too, on top
 *	of malloc and free.  A throwing operator new then counts once and
 *	throws std::bad_alloc when its malloc fails; and the sanitizer, whose
 *	own operator new is hidden with its malloc, sees new and delete as
 *	malloc and free and never as a mismatched pair.
 */

#include "tests/archiver/alloc_faults.h"

#include <dlfcn.h>
#include <pthread.h>
#include <stdlib.h>

#include <atomic>
#include <cerrno>
#include <cstddef>
#include <cstring>
#include <new>

namespace {

using MallocFunction = void *(*)(std::size_t);
using CallocFunction = void *(*)(std::size_t, std::size_t);
using ReallocFunction = void *(*)(void *, std::size_t);
using FreeFunction = void (*)(void *);

MallocFunction next_malloc;
CallocFunction next_calloc;
ReallocFunction next_realloc;
FreeFunction next_free;

/*
 * dlsym may itself allocate (its error text) while the seam looks up the
 * allocator underneath; those few blocks come from here and are never
 * given back.  The look-up runs at the first allocation of the process,
 * before any second thread exists.
 */
alignas(16) char bootstrap[4096];
std::size_t bootstrap_used;
bool resolving;

bool from_bootstrap(const void *block)
{
    const char *p = static_cast<const char *>(block);
    return p >= bootstrap && p < bootstrap + sizeof bootstrap;
}

void *bootstrap_alloc(std::size_t size)
{
    size = (size + 15) & ~static_cast<std::size_t>(15);
    if (size > sizeof bootstrap - bootstrap_used) {
        return nullptr;
    }
    void *block = bootstrap + bootstrap_used;
    bootstrap_used += size;
    return block;   /* static storage: already zero, as calloc's must be */
}

/* Finds the allocator this file hides; false while the look-up runs. */
bool resolve()
{
    if (next_free != nullptr) {
        return true;
    }
    if (resolving) {
        return false;
    }
    resolving = true;
    next_malloc = reinterpret_cast<MallocFunction>(dlsym(RTLD_NEXT, "malloc"));
    next_calloc = reinterpret_cast<CallocFunction>(dlsym(RTLD_NEXT, "calloc"));
    next_realloc = reinterpret_cast<ReallocFunction>(dlsym(RTLD_NEXT, "realloc"));
    FreeFunction found_free = reinterpret_cast<FreeFunction>(dlsym(RTLD_NEXT, "free"));
    resolving = false;
    if (next_malloc == nullptr || next_calloc == nullptr || next_realloc == nullptr ||
        found_free == nullptr) {
        abort();
    }
    next_free = found_free;
    return true;
}

/* The armed state.  Only the arming thread's allocations count: Tcl's
 * notifier or a sanitizer thread must not take the failure meant for the
 * run under test. */
std::atomic<bool> armed{false};
pthread_t armed_thread;
long fail_at;
long counted;
bool keep_failing;
bool injected;

/* Counts one allocation; true when it is to fail. */
bool fails_now()
{
    if (!armed.load(std::memory_order_acquire) || !pthread_equal(pthread_self(), armed_thread)) {
        return false;
    }
    counted++;
    if (counted == fail_at || (keep_failing && counted > fail_at)) {
        injected = true;
        return true;
    }
    return false;
}

/* operator new's memory: malloc's, or std::bad_alloc. */
void *new_block(std::size_t size)
{
    void *block = malloc(size != 0 ? size : 1);
    if (block == nullptr) {
        throw std::bad_alloc();
    }
    return block;
}

void *new_aligned_block(std::size_t size, std::align_val_t alignment, bool nothrow)
{
    std::size_t align = static_cast<std::size_t>(alignment);
    if (align < sizeof(void *)) {
        align = sizeof(void *);
    }
    void *block = nullptr;
    if (fails_now() || posix_memalign(&block, align, size != 0 ? size : 1) != 0) {
        if (nothrow) {
            return nullptr;
        }
        throw std::bad_alloc();
    }
    return block;
}

} // namespace

namespace allocfault {

void arm(long n, bool persistent)
{
    armed_thread = pthread_self();
    fail_at = n;
    counted = 0;
    keep_failing = persistent;
    injected = false;
    armed.store(true, std::memory_order_release);
}

Report disarm()
{
    armed.store(false, std::memory_order_release);
    return Report{counted, injected};
}

} // namespace allocfault

extern "C" {

void *malloc(std::size_t size) noexcept
{
    if (!resolve()) {
        return bootstrap_alloc(size);
    }
    if (fails_now()) {
        errno = ENOMEM;
        return nullptr;
    }
    return next_malloc(size);
}

void *calloc(std::size_t count, std::size_t size) noexcept
{
    if (!resolve()) {
        if (size != 0 && count > static_cast<std::size_t>(-1) / size) {
            return nullptr;
        }
        return bootstrap_alloc(count * size);
    }
    if (fails_now()) {
        errno = ENOMEM;
        return nullptr;
    }
    return next_calloc(count, size);
}

void *realloc(void *block, std::size_t size) noexcept
{
    if (!resolve()) {
        return nullptr;   /* nothing reallocates during the look-up */
    }
    if (block != nullptr && size == 0) {
        free(block);
        return nullptr;
    }
    if (fails_now()) {
        errno = ENOMEM;
        return nullptr;
    }
    if (from_bootstrap(block)) {
        void *moved = next_malloc(size);
        if (moved != nullptr) {
            std::size_t room = static_cast<std::size_t>(bootstrap + sizeof bootstrap -
                                                        static_cast<char *>(block));
            std::memcpy(moved, block, size < room ? size : room);
        }
        return moved;
    }
    return next_realloc(block, size);
}

void free(void *block) noexcept
{
    if (block == nullptr || from_bootstrap(block)) {
        return;
    }
    if (resolve()) {
        next_free(block);
    }
}

/* The sanitizer copies strings with its own allocator; these keep the
 * copies counted in both builds. */
char *strdup(const char *text) noexcept
{
    std::size_t length = std::strlen(text) + 1;
    char *copy = static_cast<char *>(malloc(length));
    if (copy != nullptr) {
        std::memcpy(copy, text, length);
    }
    return copy;
}

char *strndup(const char *text, std::size_t limit) noexcept
{
    std::size_t length = strnlen(text, limit);
    char *copy = static_cast<char *>(malloc(length + 1));
    if (copy != nullptr) {
        std::memcpy(copy, text, length);
        copy[length] = '\0';
    }
    return copy;
}

} // extern "C"

void *operator new(std::size_t size) { return new_block(size); }
void *operator new[](std::size_t size) { return new_block(size); }
void *operator new(std::size_t size, const std::nothrow_t &) noexcept { return malloc(size != 0 ? size : 1); }
void *operator new[](std::size_t size, const std::nothrow_t &) noexcept { return malloc(size != 0 ? size : 1); }
void *operator new(std::size_t size, std::align_val_t alignment)
{
    return new_aligned_block(size, alignment, false);
}
void *operator new[](std::size_t size, std::align_val_t alignment)
{
    return new_aligned_block(size, alignment, false);
}
void *operator new(std::size_t size, std::align_val_t alignment, const std::nothrow_t &) noexcept
{
    return new_aligned_block(size, alignment, true);
}
void *operator new[](std::size_t size, std::align_val_t alignment, const std::nothrow_t &) noexcept
{
    return new_aligned_block(size, alignment, true);
}

#ifdef KESTROVE_SANITIZE
/*
 * The leak checker's suppressions.  The C library's locale loader drops the
 * normalised name of a character set it allocated when a later allocation
 * of the same setlocale call fails (it returns at once, "out of core"): a
 * block lost inside the C library, which the archiver never sees.
 */
extern "C" const char *__lsan_default_suppressions()
{
    return "leak:_nl_normalize_codeset\n";
}
#endif

void operator delete(void *block) noexcept { free(block); }
void operator delete[](void *block) noexcept { free(block); }
void operator delete(void *block, std::size_t) noexcept { free(block); }
void operator delete[](void *block, std::size_t) noexcept { free(block); }
void operator delete(void *block, const std::nothrow_t &) noexcept { free(block); }
void operator delete[](void *block, const std::nothrow_t &) noexcept { free(block); }
void operator delete(void *block, std::align_val_t) noexcept { free(block); }
void operator delete[](void *block, std::align_val_t) noexcept { free(block); }
void operator delete(void *block, std::size_t, std::align_val_t) noexcept { free(block); }
void operator delete[](void *block, std::size_t, std::align_val_t) noexcept { free(block); }
void operator delete(void *block, std::align_val_t, const std::nothrow_t &) noexcept { free(block); }
void operator delete[](void *block, std::align_val_t, const std::nothrow_t &) noexcept { free(block); }
