/*
 * table.cpp --
 *
 *	The entry table and the directory index of zvfs.
 *
 *	The entry table maps every canonical path to the newest record of that
 *	path; older records of the same path hang behind it (olderSamePath).
 *	It is an open-addressing table with linear probing whose slots point at
 *	the records themselves: the path and its hash live in the record, so
 *	entering a path allocates nothing of its own, and a mount sizes the
 *	table once for all its entries.
 *
 *	The directory index maps every folder path that has children to the
 *	list of its child records, of every mounted archive; directory matching
 *	walks that list, so listing a folder costs in proportion to the folder,
 *	not to the table.
 */

#include "zvfs/table.h"

#include "zvfs/alloc.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

int ZvfsInitialised = 0;
Tcl_HashTable ZvfsArchiveTable;
ZvfsPathTable ZvfsEntryTable;
Tcl_HashTable ZvfsDirTable;
unsigned ZvfsMountGeneration = 0;

namespace {

/* The smallest table. */
constexpr uint32_t MIN_SLOTS = 64;

/* The table grows when more than 3 of 4 slots would be in use. */
constexpr uint64_t LOAD_NUMERATOR = 4;
constexpr uint64_t LOAD_DENOMINATOR = 3;

/*
 * The archives whose files are being opened for an entry open, innermost
 * last.  While an archive's file is opened, a lookup does not see that
 * archive's own entries: an archive that holds an entry under its own path
 * would otherwise be read through itself without end.
 */
std::vector<const ZvfsArchiveRecord *> ZvfsOpeningArchives;

bool IsOpening(const ZvfsArchiveRecord *archive)
{
    return std::find(ZvfsOpeningArchives.begin(), ZvfsOpeningArchives.end(), archive) !=
           ZvfsOpeningArchives.end();
}

/* The slot of a path: the one holding it, or the empty one where it would
 * go. */
uint32_t FindSlot(const char *path, size_t length, uint32_t hash)
{
    uint32_t i = hash & ZvfsEntryTable.mask;
    for (;;) {
        ZvfsEntryRecord *r = ZvfsEntryTable.slots[i];
        if (r == nullptr || (ZvfsEntryTable.hashes[i] == hash && std::strncmp(r->fullPath, path, length) == 0 &&
                             r->fullPath[length] == '\0')) {
            return i;
        }
        i = (i + 1) & ZvfsEntryTable.mask;
    }
}

/*
 * Rebuilds the table with the given number of slots (a power of two).  The
 * arrays come zeroed from calloc: a large table is fresh mapped memory, of
 * which only the pages that receive paths are ever touched.
 */
void Resize(uint32_t slots)
{
    ZvfsEntryRecord **old = ZvfsEntryTable.slots;
    uint32_t *oldHashes = ZvfsEntryTable.hashes;
    uint32_t oldCount = old ? ZvfsEntryTable.mask + 1 : 0;
    auto *newSlots = static_cast<ZvfsEntryRecord **>(std::calloc(slots, sizeof(ZvfsEntryRecord *)));
    auto *newHashes = static_cast<uint32_t *>(std::calloc(slots, sizeof(uint32_t)));
    if (newSlots == nullptr || newHashes == nullptr) {
        std::abort();  /* as Tcl_Alloc does when memory runs out */
    }
    ZvfsEntryTable.slots = newSlots;
    ZvfsEntryTable.hashes = newHashes;
    ZvfsEntryTable.mask = slots - 1;
    for (uint32_t i = 0; i < oldCount; i++) {
        if (ZvfsEntryRecord *r = old[i]) {
            uint32_t j = oldHashes[i] & ZvfsEntryTable.mask;
            while (newSlots[j] != nullptr) {
                j = (j + 1) & ZvfsEntryTable.mask;
            }
            newSlots[j] = r;
            newHashes[j] = oldHashes[i];
        }
    }
    std::free(old);
    std::free(oldHashes);
}

} // namespace

ZvfsOpeningArchive::ZvfsOpeningArchive(const ZvfsArchiveRecord *archive)
{
    ZvfsOpeningArchives.push_back(archive);
}

ZvfsOpeningArchive::~ZvfsOpeningArchive()
{
    ZvfsOpeningArchives.pop_back();
}

/*
 *----------------------------------------------------------------------
 *
 * ZvfsInitTables --
 *
 *	Creates the archive table, the entry table and the directory index;
 *	called once, by the first package initialisation.
 *
 *----------------------------------------------------------------------
 */
void ZvfsInitTables()
{
    Tcl_InitHashTable(&ZvfsArchiveTable, TCL_STRING_KEYS);
    Tcl_InitHashTable(&ZvfsDirTable, TCL_STRING_KEYS);
    ZvfsEntryTable.slots = nullptr;
    ZvfsEntryTable.hashes = nullptr;
    ZvfsEntryTable.numEntries = 0;
    Resize(MIN_SLOTS);
}

/* FNV-1a over the path's bytes, with a final mix so that the low bits,
 * which pick the slot, depend on every byte. */
uint32_t ZvfsHashPath(const char *path, size_t length)
{
    uint32_t h = 2166136261u;
    for (size_t i = 0; i < length; i++) {
        h ^= static_cast<unsigned char>(path[i]);
        h *= 16777619u;
    }
    h ^= h >> 15;
    h *= 0x2c1b3c6du;
    h ^= h >> 12;
    return h;
}

ZvfsEntryRecord *ZvfsTableFind(const char *path, size_t length, uint32_t hash)
{
    return ZvfsEntryTable.slots[FindSlot(path, length, hash)];
}

void ZvfsTableReserve(uint32_t more)
{
    uint64_t want = (static_cast<uint64_t>(ZvfsEntryTable.numEntries) + more) * LOAD_NUMERATOR / LOAD_DENOMINATOR;
    uint64_t slots = ZvfsEntryTable.mask + 1;
    if (want <= slots) {
        return;
    }
    while (slots < want) {
        slots *= 2;
    }
    Resize(static_cast<uint32_t>(slots));
}

void ZvfsTableEnter(ZvfsEntryRecord *entry)
{
    ZvfsTableReserve(1);
    size_t length = std::strlen(entry->fullPath);
    uint32_t i = FindSlot(entry->fullPath, length, entry->pathHash);
    ZvfsEntryRecord *older = ZvfsEntryTable.slots[i];
    entry->olderSamePath = older;
    entry->newerSamePath = nullptr;
    if (older != nullptr) {
        older->newerSamePath = entry;
    } else {
        ZvfsEntryTable.numEntries++;
    }
    ZvfsEntryTable.slots[i] = entry;
    ZvfsEntryTable.hashes[i] = entry->pathHash;
}

void ZvfsTableRemove(ZvfsEntryRecord *entry)
{
    if (entry->olderSamePath != nullptr) {
        entry->olderSamePath->newerSamePath = entry->newerSamePath;
    }
    if (entry->newerSamePath != nullptr) {
        entry->newerSamePath->olderSamePath = entry->olderSamePath;
        return;
    }
    uint32_t i = FindSlot(entry->fullPath, std::strlen(entry->fullPath), entry->pathHash);
    if (ZvfsEntryTable.slots[i] != entry) {
        return;
    }
    if (entry->olderSamePath != nullptr) {
        ZvfsEntryTable.slots[i] = entry->olderSamePath;
        return;
    }
    /* The path leaves the table: shift back the records of the probe run
     * behind it that may not stay behind the gap. */
    uint32_t mask = ZvfsEntryTable.mask;
    uint32_t gap = i;
    for (uint32_t j = (i + 1) & mask; ZvfsEntryTable.slots[j] != nullptr; j = (j + 1) & mask) {
        uint32_t home = ZvfsEntryTable.hashes[j] & mask;
        /* The record at j may fill the gap when its home is not in the
         * cyclic range (gap, j]. */
        bool homeBetween = gap <= j ? (home > gap && home <= j) : (home > gap || home <= j);
        if (!homeBetween) {
            ZvfsEntryTable.slots[gap] = ZvfsEntryTable.slots[j];
            ZvfsEntryTable.hashes[gap] = ZvfsEntryTable.hashes[j];
            gap = j;
        }
    }
    ZvfsEntryTable.slots[gap] = nullptr;
    ZvfsEntryTable.numEntries--;
}

/*
 *----------------------------------------------------------------------
 *
 * ZvfsVisibleOf --
 *
 *	Results: for the newest record of a path, the record a lookup sees:
 *	that one, or the newest older one whose archive is not being opened
 *	for an entry open; NULL when every record of the path is passed over.
 *
 *----------------------------------------------------------------------
 */
ZvfsEntryRecord *ZvfsVisibleOf(ZvfsEntryRecord *entry)
{
    if (ZvfsOpeningArchives.empty()) {
        return entry;
    }
    while (entry != nullptr && IsOpening(entry->ownerArchive)) {
        entry = entry->olderSamePath;
    }
    return entry;
}

/*
 *----------------------------------------------------------------------
 *
 * ZvfsLookupAbsolute --
 *
 *	Results: the visible record of an absolute canonical path given with
 *	its length, or NULL.
 *
 *----------------------------------------------------------------------
 */
ZvfsEntryRecord *ZvfsLookupAbsolute(const char *path, size_t length)
{
    if (!ZvfsInitialised || ZvfsEntryTable.numEntries == 0) {
        return nullptr;
    }
    return ZvfsVisibleOf(ZvfsTableFind(path, length, ZvfsHashPath(path, length)));
}

/*
 *----------------------------------------------------------------------
 *
 * ZvfsFindEntry --
 *
 *	Results: the visible entry of a path made absolute and canonical (a
 *	relative path is joined to Tcl's current directory), or NULL.
 *
 *----------------------------------------------------------------------
 */
ZvfsEntryRecord *ZvfsFindEntry(const char *path)
{
    if (!ZvfsInitialised || ZvfsEntryTable.numEntries == 0) {
        return nullptr;
    }
    size_t length = std::strlen(path);
    if (IsCanonicalPath(path, length)) {
        return ZvfsLookupAbsolute(path, length);
    }
    char *absolute = MakeAbsolutePath(path);
    if (absolute == nullptr) {
        return nullptr;
    }
    ZvfsEntryRecord *entry = ZvfsLookupAbsolute(absolute, std::strlen(absolute));
    ZvfsFree(absolute);
    return entry;
}

/*
 *----------------------------------------------------------------------
 *
 * ZvfsFindDir --
 *
 *	Results: the children of a folder given as an absolute canonical
 *	path, or NULL when no mounted archive has anything in it.
 *
 *----------------------------------------------------------------------
 */
ZvfsDirRecord *ZvfsFindDir(const char *path)
{
    if (!ZvfsInitialised) {
        return nullptr;
    }
    Tcl_HashEntry *h = Tcl_FindHashEntry(&ZvfsDirTable, path);
    return h != nullptr ? static_cast<ZvfsDirRecord *>(Tcl_GetHashValue(h)) : nullptr;
}

ZvfsDirRecord *ZvfsDirFor(const char *path, size_t length)
{
    std::string key(path, length);
    int isNew = 0;
    Tcl_HashEntry *h = Tcl_CreateHashEntry(&ZvfsDirTable, key.c_str(), &isNew);
    if (!isNew) {
        return static_cast<ZvfsDirRecord *>(Tcl_GetHashValue(h));
    }
    ZvfsDirRecord *dir = reinterpret_cast<ZvfsDirRecord *>(ZvfsAlloc(sizeof(ZvfsDirRecord)));
    dir->firstChild = nullptr;
    dir->hashEntry = h;
    Tcl_SetHashValue(h, dir);
    return dir;
}

void ZvfsDirLink(ZvfsDirRecord *dir, ZvfsEntryRecord *entry)
{
    entry->parentDir = dir;
    entry->prevSibling = nullptr;
    entry->nextSibling = dir->firstChild;
    if (dir->firstChild != nullptr) {
        dir->firstChild->prevSibling = entry;
    }
    dir->firstChild = entry;
}

void ZvfsDirUnlink(ZvfsEntryRecord *entry)
{
    ZvfsDirRecord *dir = entry->parentDir;
    if (dir == nullptr) {
        return;
    }
    if (entry->prevSibling != nullptr) {
        entry->prevSibling->nextSibling = entry->nextSibling;
    } else {
        dir->firstChild = entry->nextSibling;
    }
    if (entry->nextSibling != nullptr) {
        entry->nextSibling->prevSibling = entry->prevSibling;
    }
    entry->parentDir = nullptr;
    if (dir->firstChild == nullptr) {
        Tcl_DeleteHashEntry(dir->hashEntry);
        ZvfsFree(dir);
    }
}
