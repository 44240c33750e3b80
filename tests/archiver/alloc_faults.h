/*
 * alloc_faults.h --
 *
 *	The allocation-failure seam of the test programs that link it: every
 *	malloc, calloc, realloc, strdup and operator new of the process goes
 *	through a counter, and while the seam is armed the n-th of them made
 *	by the arming thread fails (returns NULL, or throws std::bad_alloc
 *	from a throwing operator new), as a full memory would make it fail.
 *	The C library's own allocations (stdio buffers, directory streams,
 *	time-zone and locale data) and zlib's count too.  Disarmed, the seam
 *	only forwards to the allocator underneath: the C library's, or the
 *	AddressSanitizer's in sanitizer builds, so leaks and overruns are
 *	still seen.
 *
 *	Linked only into test programs: the runner and kestrove-zip keep the
 *	C library's allocator untouched.
 */

#ifndef KESTROVE_TESTS_ARCHIVER_ALLOC_FAULTS_H
#define KESTROVE_TESTS_ARCHIVER_ALLOC_FAULTS_H

namespace allocfault {

/* What an armed stretch did. */
struct Report {
    long calls;      /* allocations counted while armed */
    bool injected;   /* whether one of them was made to fail */
};

/*
 * Arms the seam on the calling thread: the n-th allocation from now on
 * (1 is the next) fails; with persistent, every one from the n-th on
 * fails, as when memory stays exhausted.
 */
void arm(long n, bool persistent = false);

/* Disarms the seam; returns what the stretch since arm did. */
Report disarm();

/* Arms for the life of the object: a failing test assertion cannot leave
 * the seam armed for the test framework's own allocations. */
class Armed {
public:
    explicit Armed(long n, bool persistent = false) { arm(n, persistent); }
    ~Armed() { if (!done_) disarm(); }
    Armed(const Armed &) = delete;
    Armed &operator=(const Armed &) = delete;
    Report end() { done_ = true; return disarm(); }

private:
    bool done_ = false;
};

} // namespace allocfault

#endif
