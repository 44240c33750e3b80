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
#include <new>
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

} // namespace

int compare_name_strings(const found_entry *a, const found_entry *b)
{
    return compare_names_bytewise(a->fs_name.c_str(), b->fs_name.c_str());
}

int compare_found_names(const found_entry *a, const found_entry *b)
{
    return compare_names_bytewise(a->stored_name.c_str(), b->stored_name.c_str());
}

/*
 *----------------------------------------------------------------------
 *
 * check_duplicate_names --
 *
 *	Sorts references to the found nodes by path (stably, so that the
 *	first of equal paths in list order comes first) and removes the
 *	later ones of every run of equal paths; then sorts the survivors,
 *	taken in list order, stably by stored name and compares neighbours.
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
        nodes.reserve(count);
    } catch (const std::bad_alloc &) {
        return ziperr::MEM;
    }
    for (node_ref it = lists.found.begin(); it != lists.found.end(); ++it) {
        nodes.push_back(it);
    }
    std::stable_sort(nodes.begin(), nodes.end(), [](node_ref a, node_ref b) {
        return compare_name_strings(&*a, &*b) < 0;
    });

    for (std::size_t k = 1; k < nodes.size(); k++) {
        if (compare_name_strings(&*nodes[k - 1], &*nodes[k]) == 0) {
            /* The survivor of the run stays in nodes[k - 1]'s place. */
            remove_found_entry(nodes[k]);
            nodes[k] = nodes[k - 1];
        }
    }

    /* The survivors, in list order again, so that the report names two
     * files in the order they were found. */
    nodes.clear();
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
        errbuf_printf(REPEAT_REPORT, REPORT_NAME_MAX, first.fs_name.c_str(), REPORT_NAME_MAX,
                      second.fs_name.c_str(), REPORT_NAME_MAX, first.stored_name.c_str(),
                      settings.pathput ? "" : JUNK_PATHS_HINT);
        print_warning(errbuf, "");
        return ziperr::PARMS;
    }
    return ziperr::OK;
}

} // namespace archiver
