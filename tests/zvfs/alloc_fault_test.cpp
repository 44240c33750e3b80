/*
 * alloc_fault_test.cpp --
 *
 *	Allocation failure in zvfs: a mount and the read of an entry are
 *	repeated with the first, second, third... ZvfsAttemptAlloc made to fail
 *	(the seam of zvfs/alloc.h), until they make fewer attempts than the
 *	one that would fail.  Every round must end in a Tcl error that names
 *	the lack of memory, or read the entry's content whole; it must leave
 *	no descriptor open, and in sanitizer builds no block behind.
 */

#include "tests/zvfs/zip_writer.h"
#include "tests/zvfs/zvfs_fixture.h"
#include "zvfs/alloc.h"

#include <string>

#ifdef KESTROVE_SANITIZE
#include <sanitizer/lsan_interface.h>
#endif

namespace zvfstest {
namespace {

using ziptest::Archive;
using ziptest::Entry;

/* A round cannot make more attempts than this; a loop that gets here has
 * lost its end. */
constexpr int MAX_ATTEMPTS = 1000;

/* What a round may end with besides the content: the mount's own error,
 * or the open's error for the entry's content or for the inflater. */
const char *const MEMORY_ERRORS[] = {
    "not enough memory for the central directory",
    "cannot read \"/alloc/dir/deflated.txt\": not enough memory for its content",
    "cannot read \"/alloc/dir/deflated.txt\": the inflater cannot start",
};

class ZvfsAllocFaultTest : public ZvfsTest {};

TEST_F(ZvfsAllocFaultTest, MountAndReadWithEveryAttemptFailing)
{
    std::string text;
    for (int line = 0; line < 200; line++) {
        text += "line " + std::to_string(line) + " of a text that deflates well\n";
    }
    Archive archive;
    archive.entries = {
        Entry{.name = "dir/"},
        Entry{.name = "dir/deflated.txt", .data = text, .deflate = true},
        Entry{.name = "dir/sub/stored.bin", .data = "stored bytes"},
        Entry{.name = "top.txt", .data = "top", .deflate = true},
    };
    SetVar("archive", WriteArchive("a.zip", archive));
    const std::string round =
        "zvfs::mount $archive /alloc\n"
        "set f [open /alloc/dir/deflated.txt]\n"
        "fconfigure $f -translation binary\n"
        "set d [read $f]\n"
        "close $f\n"
        "set d";
    const int descriptors = CountOpenFds();

    int n = 1;
    for (; n <= MAX_ATTEMPTS; n++) {
        const std::string where = "attempt " + std::to_string(n) + " failing";
        Eval("unset -nocomplain f d");
        ZvfsAllocFaultCountdown = n;
        EvalResult result = Eval(round);
        const bool injected = ZvfsAllocFaultCountdown == 0;
        ZvfsAllocFaultCountdown = 0;
        Eval("catch {close $f}");
        /* What a failed mount entered stays usable until the unmount. */
        EvalOk("zvfs::list; glob -nocomplain -directory /alloc *; file exists /alloc/dir/sub/stored.bin");
        UnmountAll();
        EXPECT_EQ(EvalOk("zvfs::mount"), "") << where;
        EXPECT_EQ(CountOpenFds(), descriptors) << where;
#ifdef KESTROVE_SANITIZE
        EXPECT_EQ(__lsan_do_recoverable_leak_check(), 0) << where;
#endif
        if (result.code == TCL_OK) {
            EXPECT_EQ(result.result, text) << where;
        } else {
            EXPECT_TRUE(injected) << where << ": " << result.result;
            bool known = false;
            for (const char *message : MEMORY_ERRORS) {
                known = known || result.result == message;
            }
            EXPECT_TRUE(known) << where << ": " << result.result;
        }
        if (!injected || HasFailure()) {
            break;
        }
    }
    EXPECT_LT(n, MAX_ATTEMPTS);
    /* Both the mount and the open attempt allocations. */
    EXPECT_GE(n, 3);
}

} // namespace
} // namespace zvfstest
