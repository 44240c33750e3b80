/*
 * duplicates.cpp --
 *
 *	The duplicate-name check of the found list and its report.
 */

#include "archiver/files/duplicates.h"

#include "archiver/base/messages.h"
#include "archiver/base/run_state.h"
#include "archiver/base/ziperrors.h"
#include "archiver/files/scan.h"
#include "archiver/base/entries.h"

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
 * A set of found nodes keyed by one of their names, for finding repeats in
 * one pass: open addressing over a power-of-two table of node addresses.
 * One allocation however many nodes it holds, and it can be emptied and
 * used again for the other name.
 */
class NameSet {
public:
    using Name = std::string_view (found_entry::*)() const;

    explicit NameSet(std::size_t count)
    {
        std::size_t size = 16;
        while (size < count * 2) {
            size *= 2;
        }
        slots_.assign(size, nullptr);
    }

    void reset(Name name)
    {
        std::fill(slots_.begin(), slots_.end(), nullptr);
        name_ = name;
    }

    /* Adds node; false when a node with the same name is there already. */
    bool insert(const found_entry *node)
    {
        const std::string_view key = (node->*name_)();
        const std::size_t mask = slots_.size() - 1;
        for (std::size_t at = std::hash<std::string_view>{}(key) & mask;; at = (at + 1) & mask) {
            const found_entry *slot = slots_[at];
            if (slot == nullptr) {
                slots_[at] = node;
                return true;
            }
            if ((slot->*name_)() == key) {
                return false;
            }
        }
    }

private:
    std::vector<const found_entry *> slots_;
    Name name_ = &found_entry::fs_name;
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
 *	way (unless every node is stored under its path), and only when
 *	there is one sorts the survivors, taken in list order, stably by
 *	stored name to report the smallest repeated name.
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
        NameSet names(count);
        names.reset(&found_entry::fs_name);
        bool all_stored_as_given = true;
        for (node_ref it = lists.found.begin(); it != lists.found.end();) {
            if (!names.insert(&*it)) {
                it = remove_found_entry(it);
                continue;
            }
            all_stored_as_given = all_stored_as_given && it->fs_name() == it->stored_name();
            ++it;
        }
        /* Repeated stored names are rare: one pass tells whether there is
         * any, and only then are the names sorted for the report.  When
         * every node is stored under its path, the distinct paths are
         * distinct stored names and the pass is not needed. */
        bool repeated = false;
        if (!all_stored_as_given) {
            names.reset(&found_entry::stored_name);
            for (const found_entry &node : lists.found) {
                if (!names.insert(&node)) {
                    repeated = true;
                    break;
                }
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
