/*
 * entries.cpp --
 *
 *	Name comparison, the sorted indexes of the archive's entries and the
 *	look-up of an entry by name.
 */

#include "archiver/base/entries.h"

#include "archiver/base/run_state.h"

#include <algorithm>

namespace archiver {

namespace {

/* The key of an entry in zsort_utf8. */
const char *unicode_key(const archive_entry *entry)
{
    return entry->utf8_local_name.empty() ? entry->match_name.c_str()
                                          : entry->utf8_local_name.c_str();
}

/* The unicode_mismatch value of -UN=no, under which Unicode paths are not
 * read. */
constexpr int UNICODE_NOT_READ = 3;

} // namespace

/*
 *----------------------------------------------------------------------
 *
 * compare_names_bytewise --
 *
 *	Results:
 *		The difference of the first differing bytes of a and b, taken
 *		as unsigned values; 0 for equal names.
 *
 *----------------------------------------------------------------------
 */
int compare_names_bytewise(const char *a, const char *b)
{
    const unsigned char *p = reinterpret_cast<const unsigned char *>(a);
    const unsigned char *q = reinterpret_cast<const unsigned char *>(b);
    while (*p == *q && *p != '\0') {
        p++;
        q++;
    }
    return static_cast<int>(*p) - static_cast<int>(*q);
}

int compare_match_names(const archive_entry *a, const archive_entry *b)
{
    return compare_names_bytewise(a->match_name.c_str(), b->match_name.c_str());
}

int compare_unicode_names(const archive_entry *a, const archive_entry *b)
{
    return compare_names_bytewise(unicode_key(a), unicode_key(b));
}

/* Reverse order of stored names: a directory sorts before those that
 * hold it. */
int compare_names_descending(const archive_entry *a, const archive_entry *b)
{
    return compare_names_bytewise(b->stored_name.c_str(), a->stored_name.c_str());
}

int search_match_name(const char *key, const archive_entry *entry)
{
    return compare_names_bytewise(key, entry->match_name.c_str());
}

int search_unicode_name(const char *key, const archive_entry *entry)
{
    return compare_names_bytewise(key, unicode_key(entry));
}

/*
 *----------------------------------------------------------------------
 *
 * binary_search_entries --
 *
 *	Halves the slots low..high until the middle one compares equal.
 *
 * Results:
 *	The address of a slot whose entry equals key (which one, when
 *	several do, is whichever the halving reaches first), or NULL.
 *
 *----------------------------------------------------------------------
 */
archive_entry *const *binary_search_entries(const char *key, archive_entry *const *array,
                                            std::size_t count, entry_search_compare compare)
{
    std::size_t low = 0;
    std::size_t high = count;   /* one past the last slot still in play */
    while (low < high) {
        std::size_t middle = low + (high - 1 - low) / 2;
        int r = compare(key, array[middle]);
        if (r < 0) {
            high = middle;
        } else if (r > 0) {
            low = middle + 1;
        } else {
            return array + middle;
        }
    }
    return nullptr;
}

/*
 *----------------------------------------------------------------------
 *
 * find_entry_by_name --
 *
 *	Looks name up in zsort, then (unless -UN=no or -FF) in zsort_utf8.
 *
 * Results:
 *	The entry, or NULL.
 *
 *----------------------------------------------------------------------
 */
archive_entry *find_entry_by_name(const char *name)
{
    if (lists.zfiles.empty()) {
        return nullptr;
    }
    archive_entry *const *slot =
        binary_search_entries(name, lists.zsort.data(), lists.zsort.size(), search_match_name);
    if (slot != nullptr) {
        return *slot;
    }
    if (settings.unicode_mismatch == UNICODE_NOT_READ || settings.fix == FIX_SALVAGE) {
        return nullptr;
    }
    slot = binary_search_entries(name, lists.zsort_utf8.data(), lists.zsort_utf8.size(),
                                 search_unicode_name);
    return slot != nullptr ? *slot : nullptr;
}

/*
 *----------------------------------------------------------------------
 *
 * build_entry_indexes --
 *
 *	Fills zsort (and zsort_utf8) with the entries of zfiles in list
 *	order and sorts it.  Nothing is built for an empty list.
 *
 *----------------------------------------------------------------------
 */
void build_entry_indexes(int unicode_index)
{
    release_entry_indexes();
    if (lists.zfiles.empty()) {
        return;
    }
    for (archive_entry &entry : lists.zfiles) {
        lists.zsort.push_back(&entry);
    }
    std::stable_sort(lists.zsort.begin(), lists.zsort.end(),
                     [](const archive_entry *a, const archive_entry *b) {
                         return compare_match_names(a, b) < 0;
                     });
    if (unicode_index) {
        for (archive_entry &entry : lists.zfiles) {
            lists.zsort_utf8.push_back(&entry);
        }
        std::stable_sort(lists.zsort_utf8.begin(), lists.zsort_utf8.end(),
                         [](const archive_entry *a, const archive_entry *b) {
                             return compare_unicode_names(a, b) < 0;
                         });
    }
}

void release_entry_indexes()
{
    lists.zsort = std::vector<archive_entry *>();
    lists.zsort_utf8 = std::vector<archive_entry *>();
}

} // namespace archiver
