/*
 * argument_lists.cpp --
 *
 *	The patterns and file names of the command line.  -i, -x and -R
 *	patterns wait in the pending list lists.filterlist until
 *	build_pattern_array moves them into lists.patterns, where the
 *	matchers read them; a pattern "@file" stands for the lines of that
 *	file.  File-name arguments go to lists.filelist in their given order.
 */

#include "archiver/command/option_loop.h"

#include "archiver/base/messages.h"
#include "archiver/base/run_state.h"
#include "archiver/base/ziperrors.h"
#include "archiver/files/names.h"
#include "archiver/command/options.h"
#include "archiver/io/archive_reads.h"
#include "archiver/syscalls/file_calls.h"
#include "archiver/os/failed_calls.h"

#include <cerrno>
#include <cstdio>

namespace archiver {

namespace {

/* Marks a pattern argument that names a file of patterns. */
constexpr char PATTERN_FILE_MARK = '@';

const char ADDING_FILTER[] = "adding filter";

/* Appends one pending pattern, made a stored name with paths kept (so
 * that -j does not cut the pattern's directories). */
void append_filter_node(int kind, const char *pattern)
{
    const int pathput = settings.pathput;
    settings.pathput = 1;
    std::optional<std::string> stored = external_to_internal_name(pattern, nullptr);
    settings.pathput = pathput;
    if (!stored) {
        fatal_error(ziperr::MEM, ADDING_FILTER);
    }
    with_memory_text(ADDING_FILTER, [&] {
        lists.filterlist.push_back(filter_node{static_cast<char>(kind), std::move(*stored)});
    });
}

} // namespace

/*
 *----------------------------------------------------------------------
 *
 * pattern_count --
 *
 *	Results: the number of patterns of the run, pending or moved into
 *	the pattern array.
 *
 *----------------------------------------------------------------------
 */
int pattern_count()
{
    return static_cast<int>(lists.filterlist.size() + lists.patterns.size());
}

/*
 *----------------------------------------------------------------------
 *
 * add_filter --
 *
 *	Appends a pending pattern of kind 'i' (include), 'x' (exclude) or
 *	'R' (recursion pattern); a pattern "@name" adds one pattern per
 *	non-empty line of the file name.
 *
 * Results:
 *	The number of patterns of the run.
 *
 * Side effects:
 *	Reads the pattern file.  A bad kind or a null pattern is a logic
 *	error (code 5), "@" alone a parameter error (code 16), a pattern
 *	file that cannot be opened code 18 (OPEN), one that cannot be read
 *	code 11 (READ).
 *
 *----------------------------------------------------------------------
 */
int add_filter(int kind, const char *pattern)
{
    if (kind != 'i' && kind != 'x' && kind != 'R') {
        fatal_error(ziperr::LOGIC, "bad flag to add_filter");
    }
    if (pattern == nullptr) {
        fatal_error(ziperr::LOGIC, "null pattern to add_filter");
    }
    if (pattern[0] != PATTERN_FILE_MARK) {
        append_filter_node(kind, pattern);
        return pattern_count();
    }
    if (pattern[1] == '\0') {
        fatal_error(ziperr::PARMS, "missing file after @");
    }
    unique_file file(file_calls::fopen(pattern + 1, "r", FileSide::INPUT));
    if (!file) {
        end_run_on_failed_call(*last_failed_call(),
                               errbuf_printf("%c pattern file '%s'", kind, pattern));
    }
    while (std::optional<std::string> line = read_name_line(file.get())) {
        append_filter_node(kind, line->c_str());
    }
    if (std::ferror(file.get())) {
        /* A file that cannot be read (a directory, say) is no empty list:
         * -i would then restrict nothing. */
        const int read_error = errno;
        file.reset();
        errno = read_error;
        end_run_on_read_failure(errbuf_printf("%c pattern file '%s'", kind, pattern));
    }
    return pattern_count();
}

/*
 *----------------------------------------------------------------------
 *
 * build_pattern_array --
 *
 *	Moves the pending patterns, in their order, into lists.patterns and
 *	counts the include and recursion patterns (icount, Rcount).
 *
 * Results:
 *	The number of patterns.
 *
 *----------------------------------------------------------------------
 */
int build_pattern_array()
{
    const int count = pattern_count();
    if (count == 0) {
        lists.patterns.clear();
        return 0;
    }
    with_memory_text("was creating pattern list", [&] {
        lists.patterns.reserve(static_cast<std::size_t>(count));
    });
    for (filter_node &node : lists.filterlist) {
        if (node.kind == 'R') {
            lists.Rcount++;
        } else if (node.kind == 'i') {
            lists.icount++;
        }
        lists.patterns.push_back(pattern_entry{std::move(node.pattern), node.kind});
    }
    lists.filterlist.clear();
    return pattern_count();
}

/*
 *----------------------------------------------------------------------
 *
 * add_file_argument --
 *
 *	Appends a copy of a file-name argument to lists.filelist.
 *
 * Results:
 *	The number of file-name arguments.
 *
 *----------------------------------------------------------------------
 */
int add_file_argument(const char *name)
{
    with_memory_text("adding file", [&] { lists.filelist.emplace_back(name); });
    return static_cast<int>(lists.filelist.size());
}

} // namespace archiver
