/*
 * filesystem.cpp --
 *
 *	The Tcl_Filesystem of zvfs and the package initialisation.  The file
 *	system is read-only: every operation that would change it fails with
 *	"read-only file system".  It claims the paths that name archive
 *	entries and the folders their names imply, and new names inside those
 *	of the folders that the host does not have; every other path goes on
 *	to the next file system.
 */

#include "zvfs/zvfs.h"

#include "zvfs/commands.h"

#include "zvfs/alloc.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <utime.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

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

/* The absolute canonical form of a path as lookups make it; false when a
 * relative path is given and there is no current directory. */
bool AbsoluteOf(const char *path, std::string &absolute)
{
    size_t length = std::strlen(path);
    if (IsCanonicalPath(path, length)) {
        absolute.assign(path, length);
        return true;
    }
    char *joined = MakeAbsolutePath(path);
    if (joined == nullptr) {
        return false;
    }
    absolute.assign(joined);
    ZvfsFree(joined);
    return true;
}

/* True when the host's file system has something at the path. */
bool NativeExists(const char *path)
{
    Tcl_DString native;
    Tcl_UtfToExternalDString(nullptr, path, -1, &native);
    struct stat st;
    bool exists = lstat(Tcl_DStringValue(&native), &st) == 0;
    Tcl_DStringFree(&native);
    return exists;
}

/* True when the host's file system has a folder (or a link to one) at the
 * first length bytes of an absolute path. */
bool NativeIsDirectory(const char *path, size_t length)
{
    Tcl_DString native;
    Tcl_UtfToExternalDString(nullptr, path, static_cast<int>(length), &native);
    struct stat st;
    bool isDirectory = stat(Tcl_DStringValue(&native), &st) == 0 && S_ISDIR(st.st_mode);
    Tcl_DStringFree(&native);
    return isDirectory;
}

/*
 * True when an absolute path is a new name directly inside a folder of a
 * mounted archive that only the archive has, where the host has nothing of
 * that name either: such a path belongs to the archive, so that creating
 * it fails as on any read-only file system instead of reaching the host.
 * Inside a folder the host has too (an application's tmp/ over the host's
 * /tmp), a name that is no entry is the host's, for every operation.
 */
bool IsNewNameInFolder(const std::string &absolute)
{
    size_t slash = absolute.rfind('/');
    if (slash == std::string::npos || slash == 0 || slash + 1 == absolute.size()) {
        return false;
    }
    const char *name = absolute.c_str() + slash + 1;
    if (std::strcmp(name, ".") == 0 || std::strcmp(name, "..") == 0) {
        return false;
    }
    ZvfsEntryRecord *folder = ZvfsLookupAbsolute(absolute.c_str(), slash);
    return folder != nullptr && folder->isDirectory && !NativeExists(absolute.c_str()) &&
           !NativeIsDirectory(absolute.c_str(), slash);
}

/*
 * True when an absolute canonical path is a host folder that holds names
 * of a mounted archive directly inside it, itself no entry: the root,
 * where an archive mounted at "/" has its top level, or the folder that
 * holds a mount point.  zvfs lists such a folder (the host's entries and
 * the archive's merged, each filtered by the types asked for: Tcl's merge
 * of mount points would take every archive name for a folder) and passes
 * everything else about it to the host (HostFolderOf).
 */
bool IsHostFolder(const std::string &absolute)
{
    return ZvfsLookupAbsolute(absolute.c_str(), absolute.size()) == nullptr &&
           ZvfsFindDir(absolute.c_str()) != nullptr;
}

/* The host's name for a path when it is such a host folder (see
 * IsHostFolder); false otherwise.  The host's own procedures cannot take
 * a path zvfs claims, so the folder is reached with system calls. */
bool HostFolderOf(Tcl_Obj *pathPtr, Tcl_DString *native)
{
    std::string absolute;
    if (!AbsoluteOf(Tcl_GetString(pathPtr), absolute) || !IsHostFolder(absolute)) {
        return false;
    }
    Tcl_UtfToExternalDString(nullptr, absolute.c_str(), static_cast<int>(absolute.size()), native);
    return true;
}

/* Sets errno and fails: what every procedure that would change the
 * archive gives. */
int ReadOnly()
{
    Tcl_SetErrno(EROFS);
    return -1;
}

/* Set while a path object is being given to the host's file system (see
 * HostFolderPath): zvfs then claims no path. */
bool PassingToHost = false;

/* True for the paths zvfs claims: those that name an entry or a folder of
 * a mounted archive, new names inside such folders where the host has no
 * folder (IsNewNameInFolder), and the host folders that hold archive names
 * (IsHostFolder). */
bool ClaimsPath(const char *path)
{
    if (PassingToHost || !ZvfsInitialised || ZvfsEntryTable.numEntries == 0) {
        return false;
    }
    std::string absolute;
    if (!AbsoluteOf(path, absolute)) {
        return false;
    }
    return ZvfsLookupAbsolute(absolute.c_str(), absolute.size()) != nullptr || IsNewNameInFolder(absolute) ||
           ZvfsFindDir(absolute.c_str()) != nullptr;
}

int ZvfsFsPathInFilesystem(Tcl_Obj *pathPtr, ClientData *)
{
    return ClaimsPath(Tcl_GetString(pathPtr)) ? 0 : -1;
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
        Tcl_SetErrno(ENOENT);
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
    if (ZvfsEntryStat(pathPtr, buf) == 0) {
        return 0;
    }
    Tcl_DString native;
    if (HostFolderOf(pathPtr, &native)) {
        int result = stat(Tcl_DStringValue(&native), buf);
        Tcl_DStringFree(&native);
        return result;
    }
    return -1;
}

/*
 * The status of a path itself, a last link not followed.  Entries are
 * never links: theirs is their stat.  A host folder that holds archive
 * names has the host's, so that a host link claimed by its name (a mount
 * point named through it) is a link, as on the host, while stat follows
 * it.
 */
int ZvfsFsLstat(Tcl_Obj *pathPtr, Tcl_StatBuf *buf)
{
    if (ZvfsEntryStat(pathPtr, buf) == 0) {
        return 0;
    }
    Tcl_DString native;
    if (HostFolderOf(pathPtr, &native)) {
        int result = lstat(Tcl_DStringValue(&native), buf);
        Tcl_DStringFree(&native);
        return result;
    }
    return -1;
}

/* Reading and existence are granted for entries; writing and executing
 * never. */
int ZvfsEntryAccess(Tcl_Obj *pathPtr, int mode)
{
    if (EntryOf(pathPtr) == nullptr) {
        Tcl_SetErrno(ENOENT);
        return -1;
    }
    if (mode & W_OK) {
        return ReadOnly();
    }
    if (mode & X_OK) {
        Tcl_SetErrno(EACCES);
        return -1;
    }
    return 0;
}

/*
 * access for a path zvfs claims.  A host folder that holds archive names
 * is the host's; so is the writability of an archive folder where the
 * host has a folder too (an application's tmp/ over the host's /tmp): the
 * new names made in it are the host's (IsNewNameInFolder), so a script
 * that asks before it writes gets the host's answer.
 */
int ZvfsFsAccess(Tcl_Obj *pathPtr, int mode)
{
    Tcl_DString native;
    ZvfsEntryRecord *entry = EntryOf(pathPtr);
    if (entry == nullptr && HostFolderOf(pathPtr, &native)) {
        int result = access(Tcl_DStringValue(&native), mode);
        Tcl_DStringFree(&native);
        return result;
    }
    std::string absolute;
    if (entry != nullptr && entry->isDirectory && (mode & W_OK) &&
        AbsoluteOf(Tcl_GetString(pathPtr), absolute) &&
        NativeIsDirectory(absolute.c_str(), absolute.size())) {
        Tcl_UtfToExternalDString(nullptr, absolute.c_str(), static_cast<int>(absolute.size()),
                                 &native);
        int result = access(Tcl_DStringValue(&native), mode);
        Tcl_DStringFree(&native);
        return result;
    }
    return ZvfsEntryAccess(pathPtr, mode);
}

/* Fails an open with Tcl's usual message for the error code. */
Tcl_Channel OpenFails(Tcl_Interp *interp, Tcl_Obj *pathPtr, int errorCode)
{
    Tcl_SetErrno(errorCode);
    if (interp != nullptr) {
        Tcl_SetObjResult(interp, Tcl_ObjPrintf("couldn't open \"%s\": %s", Tcl_GetString(pathPtr),
                                               Tcl_PosixError(interp)));
    }
    return nullptr;
}

/*
 * Opens an entry for reading.  Every mode that would write, create,
 * truncate or append fails with "read-only file system".
 */
Tcl_Channel ZvfsFsOpenFileChannel(Tcl_Interp *interp, Tcl_Obj *pathPtr, int mode, int)
{
    const bool entry = EntryOf(pathPtr) != nullptr;
    Tcl_DString native;
    if (!entry && HostFolderOf(pathPtr, &native)) {
        Tcl_DStringFree(&native);
        return OpenFails(interp, pathPtr, EISDIR);
    }
    if ((mode & O_ACCMODE) != O_RDONLY || (mode & (O_CREAT | O_TRUNC | O_APPEND)) != 0) {
        return OpenFails(interp, pathPtr, EROFS);
    }
    if (!entry) {
        return OpenFails(interp, pathPtr, ENOENT);
    }
    return ZvfsOpenEntryChannel(interp, Tcl_GetString(pathPtr));
}

/*
 * True when a record is of the kinds a glob asks for: files, folders, or
 * either; other kinds (links, devices, sockets) are never entries.  Entries
 * are readable and never writable or executable; a hidden name begins
 * with ".".
 */
bool MatchesTypes(const ZvfsEntryRecord *entry, const char *name, const Tcl_GlobTypeData *types)
{
    if (types == nullptr) {
        return true;
    }
    if (types->perm != 0) {
        if ((types->perm & (TCL_GLOB_PERM_W | TCL_GLOB_PERM_X)) != 0) {
            return false;
        }
        if ((types->perm & TCL_GLOB_PERM_HIDDEN) != 0 && name[0] != '.') {
            return false;
        }
    }
    if (types->type != 0) {
        bool wanted = ((types->type & TCL_GLOB_TYPE_DIR) != 0 && entry->isDirectory) ||
                      ((types->type & TCL_GLOB_TYPE_FILE) != 0 && !entry->isDirectory);
        if (!wanted) {
            return false;
        }
    }
    return true;
}

/* True when a pattern asks for names that begin with "." (which "*"
 * does not match), or the types ask for hidden names only. */
bool MatchesHidden(const char *pattern, const Tcl_GlobTypeData *types)
{
    return pattern[0] == '.' || (pattern[0] == '\\' && pattern[1] == '.') ||
           (types != nullptr && (types->perm & TCL_GLOB_PERM_HIDDEN) != 0);
}

/*
 * Calls visit(record, name) for each child of a folder that a listing
 * shows: the visible record of each path, whose name matches the pattern
 * (a name that begins with "." only when matchHidden is set).
 */
template <typename Visit>
void ForEachMatchingChild(ZvfsDirRecord *folder, const char *pattern, bool matchHidden, Visit visit)
{
    for (ZvfsEntryRecord *child = folder->firstChild; child != nullptr; child = child->nextSibling) {
        if (child->newerSamePath != nullptr) {
            continue;  /* the newer record of the path is in the list too */
        }
        ZvfsEntryRecord *visible = ZvfsVisibleOf(child);
        if (visible == nullptr) {
            continue;
        }
        const char *name = child->fullPath + child->nameOffset;
        if ((name[0] == '.' && !matchHidden) || !Tcl_StringCaseMatch(name, pattern, 0)) {
            continue;
        }
        visit(visible, name);
    }
}

/* The host's file system (set by the first initialisation), whose
 * listing of a folder an archive shares with the host is merged with the
 * archive's. */
const Tcl_Filesystem *NativeFilesystem = nullptr;

/*
 * Appends to names the names in the host's folder at the absolute
 * canonical path that match the pattern and the types, by the host's own
 * directory matching (its types include kinds, such as links and devices,
 * that no entry has).  Nothing when the host has no folder there.
 */
void HostNames(const std::string &absolute, const char *pattern, Tcl_GlobTypeData *types,
               std::vector<std::string> &names)
{
    if (NativeFilesystem == nullptr) {
        return;
    }
    /* An absolute path of its own: a current directory inside an archive
     * is not the process's, so the host must not see a relative one. */
    Tcl_Obj *folder = Tcl_NewStringObj(absolute.c_str(), static_cast<int>(absolute.size()));
    Tcl_Obj *found = Tcl_NewObj();
    Tcl_IncrRefCount(folder);
    Tcl_IncrRefCount(found);
    int count = 0;
    Tcl_Obj **elements = nullptr;
    if (NativeFilesystem->matchInDirectoryProc(nullptr, found, folder, pattern, types) == TCL_OK &&
        Tcl_ListObjGetElements(nullptr, found, &count, &elements) == TCL_OK) {
        for (int i = 0; i < count; i++) {
            const char *path = Tcl_GetString(elements[i]);
            const char *slash = std::strrchr(path, '/');
            names.emplace_back(slash != nullptr ? slash + 1 : path);
        }
    }
    Tcl_DecrRefCount(found);
    Tcl_DecrRefCount(folder);
}

/*
 * True when the host folder of native name is of the types a glob asks
 * for (see MatchesTypes): a folder, or a link when the host has a link to
 * the folder there, with the permissions asked for.
 */
bool HostFolderMatchesTypes(const char *native, const Tcl_GlobTypeData *types)
{
    struct stat st;
    if (stat(native, &st) != 0 || !S_ISDIR(st.st_mode)) {
        return false;
    }
    if (types == nullptr) {
        return true;
    }
    if (types->type != 0 && (types->type & TCL_GLOB_TYPE_DIR) == 0 &&
        ((types->type & TCL_GLOB_TYPE_LINK) == 0 || lstat(native, &st) != 0 || !S_ISLNK(st.st_mode))) {
        return false;
    }
    const char *slash = std::strrchr(native, '/');
    const char *name = slash != nullptr ? slash + 1 : native;
    return ((types->perm & TCL_GLOB_PERM_HIDDEN) == 0 || name[0] == '.') &&
           ((types->perm & TCL_GLOB_PERM_R) == 0 || access(native, R_OK) == 0) &&
           ((types->perm & TCL_GLOB_PERM_W) == 0 || access(native, W_OK) == 0) &&
           ((types->perm & TCL_GLOB_PERM_X) == 0 || access(native, X_OK) == 0);
}

/*
 *----------------------------------------------------------------------
 *
 * ZvfsFsMatchInDirectory --
 *
 *	Directory matching.  With a pattern, appends the names in the folder
 *	pathPtr that match it and are of the types asked for, each as the
 *	folder's path as given joined with the name: the children of the
 *	folder in the mounted archives, and, when the host has a folder of
 *	that path too, the host's entries, except those whose name an
 *	archive has (the archive's entry wins).  With no pattern, appends
 *	pathPtr itself when it names an entry of the types asked for.  Names
 *	beginning with "." match only a pattern that begins with "." or a
 *	glob for hidden files.  A host folder that holds archive names (the
 *	root) is listed alike, and matched by the host without a pattern.
 *
 * Results:
 *	TCL_OK.  The folder path is looked up literally, so characters that
 *	are special to glob patterns in it stand for themselves.
 *
 *----------------------------------------------------------------------
 */
int ZvfsFsMatchInDirectory(Tcl_Interp *interp, Tcl_Obj *result, Tcl_Obj *pathPtr, const char *pattern,
                           Tcl_GlobTypeData *types)
{
    /* Tcl's query for the mount points inside a folder, which it merges
     * into the listing of a folder of another file system.  No such folder
     * holds archive names: zvfs lists every folder that does. */
    if (types != nullptr && (types->type & TCL_GLOB_TYPE_MOUNT) != 0) {
        return TCL_OK;
    }
    int dirLength = 0;
    const char *dir = Tcl_GetStringFromObj(pathPtr, &dirLength);
    if (pattern == nullptr || pattern[0] == '\0') {
        ZvfsEntryRecord *entry = ZvfsFindEntry(dir);
        Tcl_DString native;
        if (entry != nullptr) {
            const char *slash = std::strrchr(dir, '/');
            if (MatchesTypes(entry, slash != nullptr ? slash + 1 : dir, types)) {
                Tcl_ListObjAppendElement(interp, result, pathPtr);
            }
        } else if (HostFolderOf(pathPtr, &native)) {
            if (HostFolderMatchesTypes(Tcl_DStringValue(&native), types)) {
                Tcl_ListObjAppendElement(interp, result, pathPtr);
            }
            Tcl_DStringFree(&native);
        }
        return TCL_OK;
    }

    std::string absolute;
    if (!AbsoluteOf(dir, absolute)) {
        return TCL_OK;
    }
    /* The host's entries, unless the archive has a file where the host
     * has the folder. */
    std::vector<std::string> hostNames;
    ZvfsEntryRecord *self = ZvfsLookupAbsolute(absolute.c_str(), absolute.size());
    if (self == nullptr || self->isDirectory) {
        HostNames(absolute, pattern, types, hostNames);
    }
    ZvfsDirRecord *folder = ZvfsFindDir(absolute.c_str());
    if (folder == nullptr && hostNames.empty()) {
        return TCL_OK;
    }

    /* Each match is the folder's path as given, a separator unless it ends
     * with one, and the name. */
    Tcl_DString match;
    Tcl_DStringInit(&match);
    Tcl_DStringAppend(&match, dir, dirLength);
    if (dirLength == 0 || dir[dirLength - 1] != '/') {
        Tcl_DStringAppend(&match, "/", 1);
    }
    int base = Tcl_DStringLength(&match);
    auto append = [&](const char *name) {
        Tcl_DStringSetLength(&match, base);
        Tcl_DStringAppend(&match, name, -1);
        Tcl_ListObjAppendElement(interp, result,
                                 Tcl_NewStringObj(Tcl_DStringValue(&match), Tcl_DStringLength(&match)));
    };
    if (!hostNames.empty()) {
        std::string child = absolute;
        if (child.back() != '/') {
            child.push_back('/');
        }
        size_t childBase = child.size();
        for (const std::string &name : hostNames) {
            child.resize(childBase);
            child.append(name);
            if (ZvfsLookupAbsolute(child.c_str(), child.size()) == nullptr) {
                append(name.c_str());
            }
        }
    }
    if (folder != nullptr) {
        ForEachMatchingChild(folder, pattern, MatchesHidden(pattern, types),
                             [&](ZvfsEntryRecord *visible, const char *name) {
                                 if (MatchesTypes(visible, name, types)) {
                                     append(name);
                                 }
                             });
    }
    Tcl_DStringFree(&match);
    return TCL_OK;
}

/*
 * Host paths that the host's own normalisation gives for top-level folders
 * of the archives: where the host has a symbolic link of the same name as
 * such a folder (/lib, /bin), Tcl's normalisation resolves the link before
 * zvfs is asked, so a path inside the folder would come back as a host path
 * that does not exist.  Recomputed when the mounts change.
 */
struct TopLevelAlias {
    std::string hostPath;     /* where the host's link leads */
    std::string archivePath;  /* the top-level folder */
};
std::vector<TopLevelAlias> ZvfsAliases;
unsigned ZvfsAliasGeneration = ~0u;

void RefreshAliases()
{
    if (ZvfsAliasGeneration == ZvfsMountGeneration) {
        return;
    }
    ZvfsAliasGeneration = ZvfsMountGeneration;
    ZvfsAliases.clear();
    ZvfsDirRecord *root = ZvfsFindDir("/");
    if (root == nullptr) {
        return;
    }
    for (ZvfsEntryRecord *child = root->firstChild; child != nullptr; child = child->nextSibling) {
        if (child->newerSamePath != nullptr || !child->isDirectory) {
            continue;
        }
        Tcl_DString native;
        Tcl_UtfToExternalDString(nullptr, child->fullPath, -1, &native);
        struct stat st;
        char resolved[PATH_MAX];
        if (lstat(Tcl_DStringValue(&native), &st) == 0 && S_ISLNK(st.st_mode) &&
            realpath(Tcl_DStringValue(&native), resolved) != nullptr) {
            Tcl_DString utf;
            Tcl_ExternalToUtfDString(nullptr, resolved, -1, &utf);
            if (std::strcmp(Tcl_DStringValue(&utf), child->fullPath) != 0) {
                ZvfsAliases.push_back({Tcl_DStringValue(&utf), child->fullPath});
            }
            Tcl_DStringFree(&utf);
        }
        Tcl_DStringFree(&native);
    }
}

/*
 *----------------------------------------------------------------------
 *
 * ZvfsFsNormalizePath --
 *
 *	Runs after the host's normalisation.  A path that the host turned
 *	from a top-level folder of an archive into where a host link of the
 *	same name leads is given back its archive path, when that names an
 *	entry (or a new name in an archive folder) and the host has nothing at
 *	the path it made.
 *
 * Results:
 *	How much of the path is normalised.
 *
 *----------------------------------------------------------------------
 */
int ZvfsFsNormalizePath(Tcl_Interp *, Tcl_Obj *pathPtr, int nextCheckpoint)
{
    if (!ZvfsInitialised || ZvfsEntryTable.numEntries == 0) {
        return nextCheckpoint;
    }
    RefreshAliases();
    if (ZvfsAliases.empty()) {
        return nextCheckpoint;
    }
    int length = 0;
    const char *path = Tcl_GetStringFromObj(pathPtr, &length);
    for (const TopLevelAlias &alias : ZvfsAliases) {
        size_t n = alias.hostPath.size();
        if (static_cast<size_t>(length) < n || std::memcmp(path, alias.hostPath.data(), n) != 0 ||
            (path[n] != '/' && path[n] != '\0')) {
            continue;
        }
        std::string archived = alias.archivePath + std::string(path + n, static_cast<size_t>(length) - n);
        bool archivePath = ZvfsLookupAbsolute(archived.c_str(), archived.size()) != nullptr ||
                           IsNewNameInFolder(archived);
        if (!archivePath || NativeExists(path)) {
            continue;
        }
        Tcl_SetStringObj(pathPtr, archived.c_str(), static_cast<int>(archived.size()));
        return static_cast<int>(archived.size());
    }
    return nextCheckpoint;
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

/*
 * A new path object for the host folder that pathPtr names (see
 * IsHostFolder), with one reference for the caller, that belongs to the
 * host's file system, so that the host's own procedures take it: the host
 * finds its native path only in a path of its own.  NULL when pathPtr
 * names no such folder.
 */
Tcl_Obj *HostFolderPath(Tcl_Obj *pathPtr)
{
    std::string absolute;
    if (NativeFilesystem == nullptr || !AbsoluteOf(Tcl_GetString(pathPtr), absolute) ||
        !IsHostFolder(absolute)) {
        return nullptr;
    }
    Tcl_Obj *hostPath = Tcl_NewStringObj(absolute.c_str(), static_cast<int>(absolute.size()));
    Tcl_IncrRefCount(hostPath);
    PassingToHost = true;
    const Tcl_Filesystem *owner = Tcl_FSGetFileSystemForPath(hostPath);
    PassingToHost = false;
    if (owner != NativeFilesystem) {
        Tcl_DecrRefCount(hostPath);
        return nullptr;
    }
    return hostPath;
}

/* The attributes of an entry are ZvfsAttrNames; a host folder that holds
 * archive names has the host's (owner, group, permissions). */
const char *const *ZvfsFsFileAttrStrings(Tcl_Obj *pathPtr, Tcl_Obj **objPtrRef)
{
    if (EntryOf(pathPtr) == nullptr) {
        if (Tcl_Obj *hostPath = HostFolderPath(pathPtr)) {
            const char *const *names = NativeFilesystem->fileAttrStringsProc(hostPath, objPtrRef);
            Tcl_DecrRefCount(hostPath);
            return names;
        }
    }
    return ZvfsAttrNames;
}

int ZvfsFsFileAttrsGet(Tcl_Interp *interp, int index, Tcl_Obj *pathPtr, Tcl_Obj **objPtrRef)
{
    ZvfsEntryRecord *entry = EntryOf(pathPtr);
    if (entry == nullptr) {
        Tcl_Obj *hostPath = HostFolderPath(pathPtr);
        if (hostPath == nullptr) {
            return TCL_ERROR;
        }
        int result = NativeFilesystem->fileAttrsGetProc(interp, index, hostPath, objPtrRef);
        Tcl_DecrRefCount(hostPath);
        return result;
    }
    if (index < 0 || index >= ATTR_COUNT) {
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

/* Attributes describe the archive and cannot be changed; those of a host
 * folder that holds archive names are set by the host. */
int ZvfsFsFileAttrsSet(Tcl_Interp *interp, int index, Tcl_Obj *pathPtr, Tcl_Obj *value)
{
    if (EntryOf(pathPtr) == nullptr) {
        if (Tcl_Obj *hostPath = HostFolderPath(pathPtr)) {
            int result = NativeFilesystem->fileAttrsSetProc(interp, index, hostPath, value);
            Tcl_DecrRefCount(hostPath);
            return result;
        }
    }
    Tcl_SetErrno(EROFS);
    if (interp != nullptr) {
        const char *name = index >= 0 && index < ATTR_COUNT ? ZvfsAttrNames[index] : "";
        Tcl_SetObjResult(interp, Tcl_ObjPrintf("cannot set attribute \"%s\" of \"%s\": %s", name,
                                               Tcl_GetString(pathPtr), Tcl_PosixError(interp)));
    }
    return TCL_ERROR;
}

/* Any entry of this file system, file or folder, may be the current
 * directory. */
int ZvfsFsChdir(Tcl_Obj *pathPtr)
{
    /* A host folder becomes the process's current directory too, as the
     * host's own change of directory makes it, so that commands [exec]
     * runs start there. */
    if (EntryOf(pathPtr) != nullptr) {
        return 0;
    }
    Tcl_DString native;
    if (HostFolderOf(pathPtr, &native)) {
        int result = chdir(Tcl_DStringValue(&native));
        Tcl_DStringFree(&native);
        return result;
    }
    Tcl_SetErrno(ENOENT);
    return -1;
}

/* Times, folders, deletions and links: the archive cannot be changed.
 * Setting times fails as utime does (-1); the other three give a Tcl
 * result.  A host folder that holds archive names takes its times. */
int ZvfsFsUtime(Tcl_Obj *pathPtr, struct utimbuf *times)
{
    Tcl_DString native;
    if (HostFolderOf(pathPtr, &native)) {
        int result = utime(Tcl_DStringValue(&native), times);
        Tcl_DStringFree(&native);
        return result;
    }
    return ReadOnly();
}

int ZvfsFsCreateDirectory(Tcl_Obj *)
{
    ReadOnly();
    return TCL_ERROR;
}

int ZvfsFsRemoveDirectory(Tcl_Obj *pathPtr, int, Tcl_Obj **errorPtr)
{
    *errorPtr = pathPtr;
    Tcl_IncrRefCount(pathPtr);  /* the caller releases it */
    Tcl_DString native;
    if (HostFolderOf(pathPtr, &native)) {
        /* A host folder that holds a mount point is busy, as the host's
         * own mount points are. */
        Tcl_DStringFree(&native);
        Tcl_SetErrno(EBUSY);
        return TCL_ERROR;
    }
    ReadOnly();
    return TCL_ERROR;
}

/* Tcl deletes here what lstat finds no folder.  Of the host folders that
 * hold archive names, that is a host link claimed by its name (a mount
 * point named through it): it is busy, as the folder is (see
 * ZvfsFsRemoveDirectory). */
int ZvfsFsDeleteFile(Tcl_Obj *pathPtr)
{
    Tcl_DString native;
    if (HostFolderOf(pathPtr, &native)) {
        Tcl_DStringFree(&native);
        Tcl_SetErrno(EBUSY);
        return TCL_ERROR;
    }
    ReadOnly();
    return TCL_ERROR;
}

/*
 *----------------------------------------------------------------------
 *
 * ZvfsFsLink --
 *
 *	Reads or makes a link at a path of zvfs.  Entries are never links,
 *	and no link can be made in an archive.  A host folder that holds
 *	archive names is the host's: reading it reads the host's link there
 *	(a host link that zvfs claims by its name, because a mount point is
 *	named through it), and a link cannot be made over it, as over any
 *	path the host has.
 *
 * Results:
 *	Reading: the link's target, a new object with one reference for the
 *	caller; NULL with errno EINVAL for an entry or a folder that is no
 *	link.  Making: NULL with errno EROFS, or EEXIST for a host folder.
 *
 *----------------------------------------------------------------------
 */
Tcl_Obj *ZvfsFsLink(Tcl_Obj *pathPtr, Tcl_Obj *toPtr, int)
{
    Tcl_DString native;
    if (EntryOf(pathPtr) != nullptr || !HostFolderOf(pathPtr, &native)) {
        Tcl_SetErrno(toPtr == nullptr ? EINVAL : EROFS);
        return nullptr;
    }
    Tcl_Obj *target = nullptr;
    if (toPtr != nullptr) {
        Tcl_SetErrno(EEXIST);
    } else {
        char link[PATH_MAX];
        ssize_t length = readlink(Tcl_DStringValue(&native), link, sizeof link);
        if (length == static_cast<ssize_t>(sizeof link)) {
            Tcl_SetErrno(ENAMETOOLONG);
        } else if (length >= 0) {
            Tcl_DString utf;
            Tcl_ExternalToUtfDString(nullptr, link, static_cast<int>(length), &utf);
            target = Tcl_NewStringObj(Tcl_DStringValue(&utf), Tcl_DStringLength(&utf));
            Tcl_IncrRefCount(target);
            Tcl_DStringFree(&utf);
        }
    }
    Tcl_DStringFree(&native);
    return target;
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
    ZvfsFsNormalizePath,
    ZvfsFsPathType,
    nullptr,                 /* filesystemSeparatorProc */
    ZvfsFsStat,
    ZvfsFsAccess,
    ZvfsFsOpenFileChannel,
    ZvfsFsMatchInDirectory,
    ZvfsFsUtime,
    ZvfsFsLink,
    ZvfsFsListVolumes,
    ZvfsFsFileAttrStrings,
    ZvfsFsFileAttrsGet,
    ZvfsFsFileAttrsSet,
    ZvfsFsCreateDirectory,
    ZvfsFsRemoveDirectory,
    ZvfsFsDeleteFile,
    nullptr,                 /* copyFileProc: Tcl copies through channels, and
                              * a channel that writes here cannot be opened */
    nullptr,                 /* renameFileProc: likewise, then the source's
                              * deletion fails */
    nullptr,                 /* copyDirectoryProc: Tcl makes the folders */
    ZvfsFsLstat,
    nullptr,                 /* loadFileProc */
    nullptr,                 /* getCwdProc */
    ZvfsFsChdir,
};

/* A command of Tcl's own that zvfs has put a procedure in front of
 * (WrapFileCommand): [file link], which ZvfsFileLinkCmd runs for every
 * link it does not refuse itself, and [file copy] and [file rename], which
 * ZvfsFileCopyRenameCmd runs with host links of their own file system. */
struct WrappedCommand {
    Tcl_ObjCmdProc *objProc;
    ClientData objClientData;
    Tcl_CmdDeleteProc *deleteProc;
    ClientData deleteData;
};

/*
 * True when a link at the path link to the path target would be made on
 * the host and point to a path of zvfs: an archive's, or a host folder
 * that holds archive names.  The host's link procedure cannot name such a
 * target and fails without saying why: it looks the target up on the host
 * unless it is asked for a symbolic link to a relative path, which it
 * resolves from the link's folder through Tcl.  A link made inside an
 * archive is refused by the archive's own link procedure.
 */
bool LinksHostToZvfs(Tcl_Obj *link, Tcl_Obj *target, int linkAction)
{
    if (ClaimsPath(Tcl_GetString(link))) {
        return false;
    }
    if ((linkAction & TCL_CREATE_SYMBOLIC_LINK) != 0 && Tcl_FSGetPathType(target) == TCL_PATH_RELATIVE) {
        return false;
    }
    return ClaimsPath(Tcl_GetString(target));
}

/*
 *----------------------------------------------------------------------
 *
 * ZvfsFileLinkCmd --
 *
 *	[file link] with one refusal in front of Tcl's own command: making a
 *	link on the host to a path of a mounted archive fails with
 *	"read-only file system" (EROFS), in Tcl's words for a failed link,
 *	like every other change the archives refuse.  A link to a host
 *	folder that holds archive names is made by Tcl's command, given the
 *	folder as a path of the host's file system (HostFolderPath); its
 *	result is the target as given.  Everything else, reading links and
 *	the usage errors included, is Tcl's command.
 *
 * Results:
 *	A standard Tcl result.
 *
 *----------------------------------------------------------------------
 */
int ZvfsFileLinkCmd(ClientData clientData, Tcl_Interp *interp, int objc, Tcl_Obj *const objv[])
{
    const WrappedCommand *original = static_cast<const WrappedCommand *>(clientData);
    if (objc == 3 || objc == 4) {
        int linkAction = TCL_CREATE_SYMBOLIC_LINK | TCL_CREATE_HARD_LINK;
        bool known = true;
        if (objc == 4) {
            static const char *const linkTypes[] = {"-symbolic", "-hard", nullptr};
            int index = 0;
            known = Tcl_GetIndexFromObj(nullptr, objv[1], linkTypes, "option", 0, &index) == TCL_OK;
            linkAction = index == 0 ? TCL_CREATE_SYMBOLIC_LINK : TCL_CREATE_HARD_LINK;
        }
        Tcl_Obj *link = objv[objc - 2];
        Tcl_Obj *target = objv[objc - 1];
        if (known && LinksHostToZvfs(link, target, linkAction)) {
            if (Tcl_Obj *hostTarget = HostFolderPath(target)) {
                std::vector<Tcl_Obj *> words(objv, objv + objc);
                words.back() = hostTarget;
                int result = original->objProc(original->objClientData, interp, objc, words.data());
                if (result == TCL_OK) {
                    Tcl_SetObjResult(interp, target);
                }
                Tcl_DecrRefCount(hostTarget);
                return result;
            }
            Tcl_SetErrno(EROFS);
            Tcl_SetObjResult(interp, Tcl_ObjPrintf("could not create new link \"%s\" pointing to \"%s\": %s",
                                                   Tcl_GetString(link), Tcl_GetString(target),
                                                   Tcl_PosixError(interp)));
            return TCL_ERROR;
        }
    }
    return original->objProc(original->objClientData, interp, objc, objv);
}

/*
 * True when a path is a host link that zvfs claims by its name, because a
 * mount point is named through it (see IsHostFolder).
 */
bool IsClaimedHostLink(Tcl_Obj *pathPtr)
{
    Tcl_DString native;
    if (!HostFolderOf(pathPtr, &native)) {
        return false;
    }
    struct stat st;
    bool link = lstat(Tcl_DStringValue(&native), &st) == 0 && S_ISLNK(st.st_mode);
    Tcl_DStringFree(&native);
    return link;
}

/*
 *----------------------------------------------------------------------
 *
 * ZvfsFileCopyRenameCmd --
 *
 *	[file copy] and [file rename] (one procedure for both: clientData
 *	holds Tcl's own command) with the host links that zvfs claims by
 *	their names handed over as paths of the host's file system
 *	(HostFolderPath).  Tcl copies and moves a link itself, but a link
 *	zvfs claims would be read as a folder of another file system, across
 *	file systems, and fail with "illegal operation on a directory" after
 *	making an empty target.  Given to the host, the copy is a link with
 *	the same target and the rename moves the link, as anywhere else.
 *	The words are Tcl's: ?-force? ?--? source ?source ...? target.
 *
 * Results:
 *	Tcl's command's.  Its messages name such a link by its absolute
 *	path.
 *
 *----------------------------------------------------------------------
 */
int ZvfsFileCopyRenameCmd(ClientData clientData, Tcl_Interp *interp, int objc, Tcl_Obj *const objv[])
{
    const WrappedCommand *original = static_cast<const WrappedCommand *>(clientData);
    /* Past the options, as Tcl's command reads them (exact words); a word
     * it refuses is left to it. */
    int first = 1;
    while (first < objc) {
        const char *word = Tcl_GetString(objv[first]);
        if (std::strcmp(word, "-force") == 0) {
            first++;
            continue;
        }
        if (std::strcmp(word, "--") == 0) {
            first++;
        }
        break;
    }
    std::vector<Tcl_Obj *> words;
    std::vector<Tcl_Obj *> hostPaths;
    for (int i = first; i < objc - 1; i++) {
        if (!IsClaimedHostLink(objv[i])) {
            continue;
        }
        Tcl_Obj *hostPath = HostFolderPath(objv[i]);
        if (hostPath == nullptr) {
            continue;
        }
        if (words.empty()) {
            words.assign(objv, objv + objc);
        }
        words[static_cast<size_t>(i)] = hostPath;
        hostPaths.push_back(hostPath);
    }
    if (hostPaths.empty()) {
        return original->objProc(original->objClientData, interp, objc, objv);
    }
    int result = original->objProc(original->objClientData, interp, objc, words.data());
    for (Tcl_Obj *hostPath : hostPaths) {
        Tcl_DecrRefCount(hostPath);
    }
    return result;
}

void FreeWrappedCommand(ClientData clientData)
{
    WrappedCommand *original = static_cast<WrappedCommand *>(clientData);
    if (original->deleteProc != nullptr) {
        original->deleteProc(original->deleteData);
    }
    ZvfsFree(original);
}

/* Puts proc in front of the interpreter's command of that name (one of
 * Tcl's [file] subcommands), once.  A safe interpreter has none of them to
 * wrap. */
void WrapFileCommand(Tcl_Interp *interp, const char *name, Tcl_ObjCmdProc *proc)
{
    Tcl_CmdInfo info;
    if (!Tcl_GetCommandInfo(interp, name, &info) || info.objProc == nullptr || info.objProc == proc) {
        return;
    }
    WrappedCommand *original = reinterpret_cast<WrappedCommand *>(ZvfsAlloc(sizeof(WrappedCommand)));
    *original = WrappedCommand{info.objProc, info.objClientData, info.deleteProc, info.deleteData};
    info.objProc = proc;
    info.objClientData = original;
    info.deleteProc = FreeWrappedCommand;
    info.deleteData = original;
    Tcl_SetCommandInfo(interp, name, &info);
}

/* The host's file system: the one that has the root while nothing is
 * mounted. */
const Tcl_Filesystem *FindNativeFilesystem()
{
    Tcl_Obj *root = Tcl_NewStringObj("/", 1);
    Tcl_IncrRefCount(root);
    const Tcl_Filesystem *fs = Tcl_FSGetFileSystemForPath(root);
    Tcl_DecrRefCount(root);
    if (fs == nullptr || fs == &ZvfsFilesystem || fs->matchInDirectoryProc == nullptr ||
        std::strcmp(fs->typeName, "native") != 0) {
        return nullptr;
    }
    return fs;
}

/*
 * Initialises the package in one interpreter.  The file system, the two
 * tables and the three query commands come with the first initialisation
 * of the process; mount and unmount with every one that is not safe, and
 * the refusal of host links into the archives and the copy and rename of
 * host links that hold mount points with every one that has [file link],
 * [file copy] and [file rename].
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
        ZvfsInitTables();
        Tcl_CreateObjCommand(interp, "zvfs::exists", ZvfsExistsCmd, nullptr, nullptr);
        Tcl_CreateObjCommand(interp, "zvfs::info", ZvfsInfoCmd, nullptr, nullptr);
        Tcl_CreateObjCommand(interp, "zvfs::list", ZvfsListCmd, nullptr, nullptr);
        NativeFilesystem = FindNativeFilesystem();
        ZvfsInitialised = 1;
    }
    WrapFileCommand(interp, "::tcl::file::link", ZvfsFileLinkCmd);
    WrapFileCommand(interp, "::tcl::file::copy", ZvfsFileCopyRenameCmd);
    WrapFileCommand(interp, "::tcl::file::rename", ZvfsFileCopyRenameCmd);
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
