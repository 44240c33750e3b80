/*
 * zvfs.h --
 *
 *	The zvfs virtual file system: ZIP archives mounted read-only into Tcl's
 *	file-system layer.  Mounting reads an archive's central directory into
 *	a process-wide table of entries keyed by canonical path; opening an
 *	entry reads, decrypts and inflates its whole content into memory.
 */

#ifndef KESTROVE_ZVFS_ZVFS_H
#define KESTROVE_ZVFS_ZVFS_H

#include <tcl.h>

#include <cstddef>
#include <cstdint>
#include <ctime>

struct ZvfsEntryRecord;
struct ZvfsDirRecord;
struct ZvfsRecordChunk;

/* One mounted archive; one allocation holding the record and, behind it, the
 * text of the mount point.  Its entry records and their paths live in its
 * own arena, released whole by the unmount. */
struct ZvfsArchiveRecord {
    char *archivePath;            /* absolute path; also the table key */
    char *mountPoint;             /* inside this allocation: an absolute or empty one
                                   * as the caller gave it, a relative one joined
                                   * to the current directory of the mount, where
                                   * the entries' paths begin */
    ZvfsEntryRecord *firstEntry;  /* entries read from the central directory, newest first */
    ZvfsRecordChunk *chunks;      /* every record of the archive, implied folders too */
    void *arenaBlocks;            /* the arena's blocks (zvfs/arena.h) */
    int busy;                     /* mounts and opens in progress on this archive */
    int unmountPending;           /* unmounted while busy: released when idle */
};

/* One entry read from a central directory, or a folder implied by the names
 * of entries below it (isImplied). */
struct ZvfsEntryRecord {
    char *fullPath;               /* canonical path under the mount point */
    ZvfsArchiveRecord *ownerArchive;
    uint32_t localHeaderOffset;   /* from the central header */
    uint32_t uncompressedSize;    /* from the central header */
    uint32_t compressedSize;      /* from the central header */
    int isDirectory;              /* the stored name ended with "/", or implied */
    int slashCount;               /* number of "/" in fullPath */
    uint32_t pathHash;            /* hash of fullPath in the entry table */
    time_t modTime;
    ZvfsEntryRecord *nextInArchive;
    ZvfsEntryRecord *olderSamePath;  /* the entry this one hides */
    ZvfsEntryRecord *newerSamePath;  /* the entry that hides this one */
    /* The directory index: the records whose parent folder is the same
     * path, of every mounted archive, in one doubly linked list. */
    ZvfsEntryRecord *nextSibling;
    ZvfsEntryRecord *prevSibling;
    ZvfsDirRecord *parentDir;
    uint16_t nameOffset;          /* the last component starts here in fullPath */
    uint8_t isImplied;            /* a folder no entry of the archive names */
    uint32_t crcValue;            /* the content's CRC-32, from the central header */
};

/* The children of one folder path, from every mounted archive.  Exists
 * while the folder has at least one child. */
struct ZvfsDirRecord {
    ZvfsEntryRecord *firstChild;
    Tcl_HashEntry *hashEntry;     /* in ZvfsDirTable; its key is the path */
};

/* The entry table: the visible record of every path, by canonical path; an
 * open-addressing table over the records themselves, so entering a path
 * allocates nothing per entry. */
struct ZvfsPathTable {
    ZvfsEntryRecord **slots;
    uint32_t *hashes;             /* the hash of each slot's path, beside it, so
                                   * a probe looks at no record but the match */
    uint32_t mask;                /* slot count - 1; the count is a power of two */
    int numEntries;               /* paths held */
};

extern "C" {
/* Called with the interpreter at the end of every zvfs initialisation when
 * set; a program that embeds the runtime may set it. */
extern int (*Zvfs_PostInit)(Tcl_Interp *interp);

int Zvfs_Init(Tcl_Interp *interp);
int Zvfs_SafeInit(Tcl_Interp *interp);
}

/* Process-global state (table.cpp): shared by every interpreter, since the
 * file system is registered once per process. */
extern int ZvfsInitialised;
extern Tcl_HashTable ZvfsArchiveTable;
extern ZvfsPathTable ZvfsEntryTable;
extern Tcl_HashTable ZvfsDirTable;
void ZvfsInitTables();

/* Mounting and unmounting (index.cpp). */
int ZvfsMountArchive(Tcl_Interp *interp, const char *archive, const char *mountPoint);
void ZvfsUnmountArchive(const char *archive);

/* Lookups (table.cpp). */
ZvfsEntryRecord *ZvfsFindEntry(const char *path);
/* The visible record of an absolute canonical path, or NULL. */
ZvfsEntryRecord *ZvfsLookupAbsolute(const char *path, size_t length);
/* The children of a folder given as an absolute canonical path, or NULL. */
ZvfsDirRecord *ZvfsFindDir(const char *path);
/* The record visible for the path of a record that is the newest of its
 * path, passing over archives being opened; NULL when there is none. */
ZvfsEntryRecord *ZvfsVisibleOf(ZvfsEntryRecord *entry);
/* Counts mount and unmount changes; what is derived from the tables is
 * recomputed when it differs. */
extern unsigned ZvfsMountGeneration;

/* Marks an archive busy while a mount or an open works on it (index.cpp):
 * an unmount meanwhile takes it out of the tables, and its records are
 * released when the last of these ends. */
class ZvfsArchiveHold {
public:
    explicit ZvfsArchiveHold(ZvfsArchiveRecord *archive);
    ~ZvfsArchiveHold();
    ZvfsArchiveHold(const ZvfsArchiveHold &) = delete;
    ZvfsArchiveHold &operator=(const ZvfsArchiveHold &) = delete;
private:
    ZvfsArchiveRecord *archive_;
};

/* While one of these lives, lookups pass over the entries of the archive it
 * names: the archive's file is being opened to read one of its entries
 * (table.cpp). */
class ZvfsOpeningArchive {
public:
    explicit ZvfsOpeningArchive(const ZvfsArchiveRecord *archive);
    ~ZvfsOpeningArchive();
    ZvfsOpeningArchive(const ZvfsOpeningArchive &) = delete;
    ZvfsOpeningArchive &operator=(const ZvfsOpeningArchive &) = delete;
};

/* Paths (path.cpp).  Both results are allocated with ZvfsAlloc (zvfs/alloc.h:
 * Tcl_Alloc, or malloc in sanitizer builds); the caller frees them with
 * ZvfsFree. */
char *NormalizeJoinedPath(const char *root, const char *tail);
char *MakeAbsolutePath(const char *path);
/* True when an absolute path is its own canonical form, the form of the
 * index's keys. */
bool IsCanonicalPath(const char *path, size_t length);
int CountChar(const char *text, int ch);

/* MS-DOS date and time, read as local time (dostime.cpp). */
time_t DosDateTimeToTime(int date, int time);

/* Entry channels (channel.cpp). */
Tcl_Channel ZvfsOpenEntryChannel(Tcl_Interp *interp, const char *path);

#endif
