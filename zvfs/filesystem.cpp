/*
 * filesystem.cpp --
 *
 *	The Tcl_Filesystem of zvfs and the package initialisation.  The file
 *	system is read-only and claims exactly the paths that name archive
 *	entries; every other path goes on to the next file system.
 */

#include "zvfs/zvfs.h"

#include "zvfs/commands.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>

int (*Zvfs_PostInit)(Tcl_Interp *interp) = nullptr;

namespace {

/* Modes reported for entries: read and execute for all. */
constexpr int DIRECTORY_MODE = 040555;
constexpr int FILE_MODE = 0100555;

/* Attribute indices into ZvfsAttrNames. */
enum { ATTR_UNCOMPSIZE, ATTR_COMPSIZE, ATTR_OFFSET, ATTR_MOUNT, ATTR_ARCHIVE, ATTR_COUNT };
const char *const ZvfsAttrNames[] = {"uncompsize", "compsize", "offset", "mount", "archive", nullptr};

ZvfsEntryRecord *EntryOf(Tcl_Obj *pathPtr)
{
    return ZvfsFindEntry(Tcl_GetString(pathPtr));
}

int ZvfsFsPathInFilesystem(Tcl_Obj *pathPtr, ClientData *)
{
    return EntryOf(pathPtr) != nullptr ? 0 : -1;
}

Tcl_Obj *ZvfsFsPathType(Tcl_Obj *)
{
    return Tcl_NewStringObj("zip", -1);
}

/* Fills a stat buffer for the entry of a path; -1 when there is none. */
int ZvfsEntryStat(Tcl_Obj *pathPtr, Tcl_StatBuf *buf)
{
    ZvfsEntryRecord *entry = EntryOf(pathPtr);
    if (entry == nullptr) {
        return -1;
    }
    std::memset(buf, 0, sizeof *buf);
    buf->st_mode = entry->isDirectory ? DIRECTORY_MODE : FILE_MODE;
    buf->st_size = entry->uncompressedSize;
    buf->st_atime = entry->modTime;
    buf->st_mtime = entry->modTime;
    buf->st_ctime = entry->modTime;
    return 0;
}

int ZvfsFsStat(Tcl_Obj *pathPtr, Tcl_StatBuf *buf)
{
    return ZvfsEntryStat(pathPtr, buf);
}

/* Reading and existence are granted for entries; writing and executing
 * never. */
int ZvfsEntryAccess(Tcl_Obj *pathPtr, int mode)
{
    if (mode & (W_OK | X_OK)) {
        return -1;
    }
    return EntryOf(pathPtr) != nullptr ? 0 : -1;
}

int ZvfsFsAccess(Tcl_Obj *pathPtr, int mode)
{
    return ZvfsEntryAccess(pathPtr, mode);
}

Tcl_Channel ZvfsFsOpenFileChannel(Tcl_Interp *interp, Tcl_Obj *pathPtr, int, int)
{
    return ZvfsOpenEntryChannel(interp, Tcl_GetString(pathPtr));
}

/*
 * Appends the visible entries that are direct children of the directory
 * and match the pattern.  The types asked for are not looked at.
 */
int ZvfsFsMatchInDirectory(Tcl_Interp *, Tcl_Obj *result, Tcl_Obj *pathPtr, const char *pattern,
                           Tcl_GlobTypeData *)
{
    if (pattern == nullptr) {
        return TCL_ERROR;
    }
    Tcl_DString full;
    Tcl_DStringInit(&full);
    const char *dir = Tcl_GetString(pathPtr);
    Tcl_DStringAppend(&full, dir, -1);
    if (std::strcmp(dir, "/") != 0) {
        Tcl_DStringAppend(&full, "/", 1);
    }
    Tcl_DStringAppend(&full, pattern, -1);
    const char *fullPattern = Tcl_DStringValue(&full);
    int depth = CountChar(fullPattern, '/');

    Tcl_HashSearch search;
    for (Tcl_HashEntry *h = Tcl_FirstHashEntry(&ZvfsEntryTable, &search); h != nullptr;
         h = Tcl_NextHashEntry(&search)) {
        ZvfsEntryRecord *entry = static_cast<ZvfsEntryRecord *>(Tcl_GetHashValue(h));
        if (entry->slashCount == depth && Tcl_StringCaseMatch(entry->fullPath, fullPattern, 0)) {
            Tcl_ListObjAppendElement(nullptr, result, Tcl_NewStringObj(entry->fullPath, -1));
        }
    }
    Tcl_DStringFree(&full);
    return TCL_OK;
}

Tcl_Obj *ZvfsFsListVolumes()
{
    if (ZvfsArchiveTable.numEntries == 0) {
        return nullptr;
    }
    Tcl_Obj *list = Tcl_NewListObj(0, nullptr);
    Tcl_HashSearch search;
    for (Tcl_HashEntry *h = Tcl_FirstHashEntry(&ZvfsArchiveTable, &search); h != nullptr;
         h = Tcl_NextHashEntry(&search)) {
        ZvfsArchiveRecord *rec = static_cast<ZvfsArchiveRecord *>(Tcl_GetHashValue(h));
        Tcl_Obj *volume = Tcl_NewStringObj("zvfs:", -1);
        Tcl_AppendToObj(volume, rec->mountPoint, -1);
        Tcl_ListObjAppendElement(nullptr, list, volume);
    }
    Tcl_IncrRefCount(list);  /* Tcl releases this reference */
    return list;
}

const char *const *ZvfsFsFileAttrStrings(Tcl_Obj *, Tcl_Obj **)
{
    return ZvfsAttrNames;
}

int ZvfsFsFileAttrsGet(Tcl_Interp *, int index, Tcl_Obj *pathPtr, Tcl_Obj **objPtrRef)
{
    ZvfsEntryRecord *entry = EntryOf(pathPtr);
    if (entry == nullptr || index < 0 || index >= ATTR_COUNT) {
        return TCL_ERROR;
    }
    switch (index) {
    case ATTR_UNCOMPSIZE: *objPtrRef = Tcl_NewWideIntObj(entry->uncompressedSize); break;
    case ATTR_COMPSIZE: *objPtrRef = Tcl_NewWideIntObj(entry->compressedSize); break;
    case ATTR_OFFSET: *objPtrRef = Tcl_NewWideIntObj(entry->localHeaderOffset); break;
    case ATTR_MOUNT: *objPtrRef = Tcl_NewStringObj(entry->ownerArchive->mountPoint, -1); break;
    default: *objPtrRef = Tcl_NewStringObj(entry->ownerArchive->archivePath, -1); break;
    }
    return TCL_OK;
}

int ZvfsFsFileAttrsSet(Tcl_Interp *, int, Tcl_Obj *, Tcl_Obj *)
{
    return TCL_ERROR;
}

/* Any path of this file system, file or directory, may be the current
 * directory. */
int ZvfsFsChdir(Tcl_Obj *)
{
    return 0;
}

const Tcl_Filesystem ZvfsFilesystem = {
    "zvfs",
    sizeof(Tcl_Filesystem),
    TCL_FILESYSTEM_VERSION_1,
    ZvfsFsPathInFilesystem,
    nullptr,                 /* dupInternalRepProc */
    nullptr,                 /* freeInternalRepProc */
    nullptr,                 /* internalToNormalizedProc */
    nullptr,                 /* createInternalRepProc */
    nullptr,                 /* normalizePathProc */
    ZvfsFsPathType,
    nullptr,                 /* filesystemSeparatorProc */
    ZvfsFsStat,
    ZvfsFsAccess,
    ZvfsFsOpenFileChannel,
    ZvfsFsMatchInDirectory,
    nullptr,                 /* utimeProc */
    nullptr,                 /* linkProc */
    ZvfsFsListVolumes,
    ZvfsFsFileAttrStrings,
    ZvfsFsFileAttrsGet,
    ZvfsFsFileAttrsSet,
    nullptr,                 /* createDirectoryProc */
    nullptr,                 /* removeDirectoryProc */
    nullptr,                 /* deleteFileProc */
    nullptr,                 /* copyFileProc */
    nullptr,                 /* renameFileProc */
    nullptr,                 /* copyDirectoryProc */
    nullptr,                 /* lstatProc */
    nullptr,                 /* loadFileProc */
    nullptr,                 /* getCwdProc */
    ZvfsFsChdir,
};

/*
 * Initialises the package in one interpreter.  The file system, the two
 * tables and the three query commands come with the first initialisation
 * of the process; mount and unmount with every one that is not safe.
 */
int ZvfsInitCommon(Tcl_Interp *interp, int isSafe)
{
    Tcl_PkgProvideEx(interp, "zvfs", "1.0", nullptr);
    if (!isSafe) {
        Tcl_CreateCommand(interp, "zvfs::mount", ZvfsMountStringCmd, nullptr, nullptr);
        Tcl_CreateCommand(interp, "zvfs::unmount", ZvfsUnmountStringCmd, nullptr, nullptr);
    }
    if (!ZvfsInitialised) {
        Tcl_FSRegister(nullptr, &ZvfsFilesystem);
        Tcl_InitHashTable(&ZvfsEntryTable, TCL_STRING_KEYS);
        Tcl_InitHashTable(&ZvfsArchiveTable, TCL_STRING_KEYS);
        Tcl_CreateObjCommand(interp, "zvfs::exists", ZvfsExistsCmd, nullptr, nullptr);
        Tcl_CreateObjCommand(interp, "zvfs::info", ZvfsInfoCmd, nullptr, nullptr);
        Tcl_CreateObjCommand(interp, "zvfs::list", ZvfsListCmd, nullptr, nullptr);
        ZvfsInitialised = 1;
    }
    if (Zvfs_PostInit != nullptr) {
        Zvfs_PostInit(interp);
    }
    return TCL_OK;
}

} // namespace

extern "C" int Zvfs_Init(Tcl_Interp *interp)
{
    return ZvfsInitCommon(interp, 0);
}

extern "C" int Zvfs_SafeInit(Tcl_Interp *interp)
{
    return ZvfsInitCommon(interp, 1);
}
