/*
 * duplicates.cpp --
 *
 *	The duplicate-name check of the found list and its report.
 */

#include "archiver/files/duplicates.h"

#include "archiver/driver/messages.h"
#include "archiver/driver/run_state.h"
#include "archiver/driver/ziperrors.h"
#include "archiver/files/scan.h"
#include "archiver/format/entries.h"

#include <algorithm>
#include <cstdint>
#include <list>
#include <functional>
#include <iterator>
#include <new>
#include <string_view>
#include <vector>

namespace archiver {

const char REPEATED_NAMES_FATAL[] = "cannot repeat names in zip file";

namespace {

/*
 * The report of a repeated name.  Continuation lines are indented by 21
 * blanks, the width of the warning prefix "        zip warning: ", so
 * that they line up under the first line.  Each name is shown with at
 * most REPORT_NAME_MAX bytes so that the whole report fits in errbuf.
 */
#define REPORT_INDENT "                     "
const char REPEAT_REPORT[] = "  first full name: %.*s\n" REPORT_INDENT
                             " second full name: %.*s\n" REPORT_INDENT
                             "name in zip file repeated: %.*s%s";
const char JUNK_PATHS_HINT[] = "\n" REPORT_INDENT "this may be a result of using -j";
#undef REPORT_INDENT
constexpr int REPORT_NAME_MAX = 1600;

using node_ref = std::list<found_entry>::iterator;

/*
 * A set of names for finding repeats in one pass: open addressing over a
 * power-of-two table of indexes into the names, which stay where they
 * are.  Two allocations however many names it holds.
 */
class NameSet {
public:
    explicit NameSet(std::size_t count)
    {
        std::size_t size = 16;
        while (size < count * 2) {
            size *= 2;
        }
        slots_.assign(size, 0);
        names_.reserve(count);
    }

    /* Adds name; false when it was there already. */
    bool insert(std::string_view name)
    {
        std::size_t mask = slots_.size() - 1;
        for (std::size_t at = std::hash<std::string_view>{}(name) & mask;; at = (at + 1) & mask) {
            uint32_t slot = slots_[at];
            if (slot == 0) {
                names_.push_back(name);
                slots_[at] = static_cast<uint32_t>(names_.size());
                return true;
            }
            if (names_[slot - 1] == name) {
                return false;
            }
        }
    }

private:
    std::vector<uint32_t> slots_;     /* 0 empty, else index + 1 */
    std::vector<std::string_view> names_;
};

} // namespace

int compare_name_strings(const found_entry *a, const found_entry *b)
{
    return compare_names_bytewise(a->fs_name().data(), b->fs_name().data());
}

int compare_found_names(const found_entry *a, const found_entry *b)
{
    return compare_names_bytewise(a->stored_name().data(), b->stored_name().data());
}

/*
 *----------------------------------------------------------------------
 *
 * check_duplicate_names --
 *
 *	Removes the later nodes of every path named more than once (the
 *	first in list order stays), in one pass over the list with a hash
 *	set of the paths; then looks for a repeated stored name the same
 *	way, and only when there is one sorts the survivors, taken in list
 *	order, stably by stored name to report the smallest repeated name.
 *
 * Results:
 *	0; 4 (MEM) when the references cannot be held; 16 (PARMS) when two
 *	files share a stored name.
 *
 * Side effects:
 *	Removes repeated paths from the found list; prints the warning
 *	report of the smallest repeated stored name, naming the two files in
 *	their list order.
 *
 *----------------------------------------------------------------------
 */
int check_duplicate_names()
{
    std::size_t count = lists.found.size();
    if (count == 0) {
        return ziperr::OK;
    }
    if (count > UINT32_MAX / sizeof(found_entry *)) {
        return ziperr::MEM;
    }
    std::vector<node_ref> nodes;
    try {
        /* Repeated paths: of each path the first in list order stays (the
         * one a stable sort by path would put first). */
        NameSet paths(count);
        for (node_ref it = lists.found.begin(); it != lists.found.end();) {
            it = paths.insert(it->fs_name()) ? std::next(it) : remove_found_entry(it);
        }
        /* Repeated stored names are rare: one pass tells whether there is
         * any, and only then are the names sorted for the report. */
        NameSet stored(lists.found.size());
        bool repeated = false;
        for (const found_entry &node : lists.found) {
            if (!stored.insert(node.stored_name())) {
                repeated = true;
                break;
            }
        }
        if (!repeated) {
            return ziperr::OK;
        }
        nodes.reserve(lists.found.size());
    } catch (const std::bad_alloc &) {
        return ziperr::MEM;
    }

    /* The survivors, in list order, so that the report names two files
     * in the order they were found. */
    for (node_ref it = lists.found.begin(); it != lists.found.end(); ++it) {
        nodes.push_back(it);
    }

    std::stable_sort(nodes.begin(), nodes.end(), [](node_ref a, node_ref b) {
        return compare_found_names(&*a, &*b) < 0;
    });
    for (std::size_t k = 0; k + 1 < nodes.size(); k++) {
        const found_entry &first = *nodes[k];
        const found_entry &second = *nodes[k + 1];
        if (compare_found_names(&first, &second) != 0) {
            continue;
        }
        errbuf_printf(REPEAT_REPORT, REPORT_NAME_MAX, first.fs_name().data(), REPORT_NAME_MAX,
                      second.fs_name().data(), REPORT_NAME_MAX, first.stored_name().data(),
                      settings.pathput ? "" : JUNK_PATHS_HINT);
        print_warning(errbuf, "");
        return ziperr::PARMS;
    }
    return ziperr::OK;
}

} // namespace archiver
