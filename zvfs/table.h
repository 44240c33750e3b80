/*
 * table.h --
 *
 *	The entry table and the directory index of zvfs, as the mount and the
 *	unmount maintain them (table.cpp).  Lookups go through zvfs.h.
 */

#ifndef KESTROVE_ZVFS_TABLE_H
#define KESTROVE_ZVFS_TABLE_H

#include "zvfs/zvfs.h"

#include <cstddef>
#include <cstdint>

/* The hash of a path as the entry table computes it. */
uint32_t ZvfsHashPath(const char *path, size_t length);

/* The newest record of a path (visible or from an archive being opened),
 * or NULL. */
ZvfsEntryRecord *ZvfsTableFind(const char *path, size_t length, uint32_t hash);

/* Makes room for this many more paths, so a mount grows the table once. */
void ZvfsTableReserve(uint32_t more);

/* Places a record (fullPath and pathHash set) as the newest of its path,
 * hiding the one there. */
void ZvfsTableEnter(ZvfsEntryRecord *entry);

/* Takes a record out of its path's chain; the path leaves the table with
 * its last record. */
void ZvfsTableRemove(ZvfsEntryRecord *entry);

/* The children of a folder path (length bytes of path), made when absent. */
ZvfsDirRecord *ZvfsDirFor(const char *path, size_t length);

/* Adds a record to its folder's children, or takes it out; a folder whose
 * last child goes leaves the index. */
void ZvfsDirLink(ZvfsDirRecord *dir, ZvfsEntryRecord *entry);
void ZvfsDirUnlink(ZvfsEntryRecord *entry);

#endif
