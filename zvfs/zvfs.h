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

#include <cstdint>
#include <ctime>

struct ZvfsEntryRecord;

/* One mounted archive; one allocation holding the record and, behind it, the
 * text of the mount point. */
struct ZvfsArchiveRecord {
    char *archivePath;            /* absolute path; also the table key */
    char *mountPoint;             /* as the caller gave it, inside this allocation */
    ZvfsEntryRecord *firstEntry;  /* newest first */
};

/* One entry read from a central directory. */
struct ZvfsEntryRecord {
    char *fullPath;               /* canonical path under the mount point */
    ZvfsArchiveRecord *ownerArchive;
    uint32_t localHeaderOffset;   /* from the central header */
    uint32_t uncompressedSize;    /* from the central header */
    uint32_t compressedSize;      /* from the central header */
    int isDirectory;              /* the stored name ended with "/" */
    int slashCount;               /* number of "/" in fullPath */
    time_t modTime;
    ZvfsEntryRecord *nextInArchive;
    ZvfsEntryRecord *olderSamePath;  /* the entry this one hides */
    ZvfsEntryRecord *newerSamePath;  /* the entry that hides this one */
};

extern "C" {
/* Called with the interpreter at the end of every zvfs initialisation when
 * set; a program that embeds the runtime may set it. */
extern int (*Zvfs_PostInit)(Tcl_Interp *interp);

int Zvfs_Init(Tcl_Interp *interp);
int Zvfs_SafeInit(Tcl_Interp *interp);
}

/* Process-global state (index.cpp). */
extern int ZvfsInitialised;
extern Tcl_HashTable ZvfsArchiveTable;
extern Tcl_HashTable ZvfsEntryTable;

/* Archive index (index.cpp). */
int ZvfsMountArchive(Tcl_Interp *interp, const char *archive, const char *mountPoint);
void ZvfsUnmountArchive(const char *archive);
ZvfsEntryRecord *ZvfsFindEntry(const char *path);

/* While one of these lives, lookups pass over the entries of the archive it
 * names: the archive's file is being opened to read one of its entries. */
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
int CountChar(const char *text, int ch);

/* MS-DOS date and time, read as local time (dostime.cpp). */
time_t DosDateTimeToTime(int date, int time);

/* Entry channels (channel.cpp). */
Tcl_Channel ZvfsOpenEntryChannel(Tcl_Interp *interp, const char *path);

/* The built-in archive password: 12 characters and a NUL into a buffer of
 * at least ARCHIVE_PASSWORD_BUFFER bytes (generated from the build). */
constexpr int ARCHIVE_PASSWORD_BUFFER = 13;
char *BuildArchivePassword(char *buffer);

#endif
