/*
 * commands.cpp --
 *
 *	The zvfs:: commands: mount and unmount archives, test and describe
 *	entries, and list entry paths.  They keep no state of their own.
 */

#include "zvfs/commands.h"

#include "zvfs/zvfs.h"

#include <cstring>

/*
 *----------------------------------------------------------------------
 *
 * ZvfsMountStringCmd --
 *
 *	"zvfs::mount ?archive? ?mountpoint?": lists the mounted archives,
 *	gives one archive's mount point, or mounts an archive.
 *
 *----------------------------------------------------------------------
 */
int ZvfsMountStringCmd(ClientData, Tcl_Interp *interp, int argc, const char *argv[])
{
    if (argc > 3) {
        Tcl_AppendResult(interp, "wrong # args: should be \"", argv[0],
                         " ? ZIP-FILE ? MOUNT-POINT ? ?\"", (char *)nullptr);
        return TCL_ERROR;
    }
    return ZvfsMountArchive(interp, argc > 1 ? argv[1] : nullptr, argc > 2 ? argv[2] : nullptr);
}

/*
 *----------------------------------------------------------------------
 *
 * ZvfsUnmountStringCmd --
 *
 *	"zvfs::unmount archive": unmounts an archive; not an error when it is
 *	not mounted.
 *
 *----------------------------------------------------------------------
 */
int ZvfsUnmountStringCmd(ClientData, Tcl_Interp *interp, int argc, const char *argv[])
{
    if (argc != 2) {
        Tcl_AppendResult(interp, "wrong # args: should be \"", argv[0], " ZIP-FILE\"", (char *)nullptr);
        return TCL_ERROR;
    }
    ZvfsUnmountArchive(argv[1]);
    return TCL_OK;
}

/*
 *----------------------------------------------------------------------
 *
 * ZvfsExistsCmd --
 *
 *	"zvfs::exists path": 1 when the path names an entry (file or
 *	directory), else 0.
 *
 *----------------------------------------------------------------------
 */
int ZvfsExistsCmd(ClientData, Tcl_Interp *interp, int objc, Tcl_Obj *const objv[])
{
    if (objc != 2) {
        Tcl_WrongNumArgs(interp, 1, objv, "FILENAME");
        return TCL_ERROR;
    }
    Tcl_SetObjResult(interp, Tcl_NewIntObj(ZvfsFindEntry(Tcl_GetString(objv[1])) != nullptr));
    return TCL_OK;
}

/*
 *----------------------------------------------------------------------
 *
 * ZvfsInfoCmd --
 *
 *	"zvfs::info path": the archive path, uncompressed size, compressed
 *	size and local header offset of an entry; empty for a path that is no
 *	entry.
 *
 *----------------------------------------------------------------------
 */
int ZvfsInfoCmd(ClientData, Tcl_Interp *interp, int objc, Tcl_Obj *const objv[])
{
    if (objc != 2) {
        Tcl_WrongNumArgs(interp, 1, objv, "FILENAME");
        return TCL_ERROR;
    }
    ZvfsEntryRecord *entry = ZvfsFindEntry(Tcl_GetString(objv[1]));
    if (entry == nullptr) {
        return TCL_OK;
    }
    Tcl_Obj *result = Tcl_GetObjResult(interp);
    if (Tcl_IsShared(result)) {
        result = Tcl_DuplicateObj(result);
        Tcl_SetObjResult(interp, result);
    }
    Tcl_ListObjAppendElement(interp, result, Tcl_NewStringObj(entry->ownerArchive->archivePath, -1));
    Tcl_ListObjAppendElement(interp, result, Tcl_NewWideIntObj(entry->uncompressedSize));
    Tcl_ListObjAppendElement(interp, result, Tcl_NewWideIntObj(entry->compressedSize));
    Tcl_ListObjAppendElement(interp, result, Tcl_NewWideIntObj(entry->localHeaderOffset));
    return TCL_OK;
}

/*
 *----------------------------------------------------------------------
 *
 * ZvfsListCmd --
 *
 *	"zvfs::list ?-glob|-regexp? ?pattern?": the full paths of the visible
 *	entries, all of them or those matching a glob pattern (whole path) or
 *	a regular expression (anywhere in the path), in the table's order.
 *	Folders implied by entry names alone are not listed; where one hides
 *	an entry of an older mount, that entry's path is listed.
 *
 *----------------------------------------------------------------------
 */
int ZvfsListCmd(ClientData, Tcl_Interp *interp, int objc, Tcl_Obj *const objv[])
{
    if (objc > 3) {
        Tcl_WrongNumArgs(interp, 1, objv, "?(-glob|-regexp)? ?PATTERN?");
        return TCL_ERROR;
    }
    const char *pattern = nullptr;
    Tcl_RegExp regexp = nullptr;
    if (objc == 3) {
        int length = 0;
        const char *option = Tcl_GetStringFromObj(objv[1], &length);
        if (length >= 2 && std::strncmp(option, "-glob", static_cast<size_t>(length)) == 0) {
            pattern = Tcl_GetString(objv[2]);
        } else if (length >= 2 && std::strncmp(option, "-regexp", static_cast<size_t>(length)) == 0) {
            regexp = Tcl_RegExpCompile(interp, Tcl_GetString(objv[2]));
            if (regexp == nullptr) {
                return TCL_ERROR;
            }
        } else {
            Tcl_AppendResult(interp, "unknown option: ", option, (char *)nullptr);
            return TCL_ERROR;
        }
    } else if (objc == 2) {
        pattern = Tcl_GetString(objv[1]);
    }

    Tcl_Obj *result = Tcl_NewListObj(0, nullptr);
    for (uint32_t slot = 0; slot <= ZvfsEntryTable.mask; slot++) {
        /* Folders that no entry names are not entries of any archive. */
        ZvfsEntryRecord *entry = ZvfsEntryTable.slots[slot];
        while (entry != nullptr && entry->isImplied) {
            entry = entry->olderSamePath;
        }
        if (entry == nullptr) {
            continue;
        }
        bool match = true;
        if (pattern != nullptr) {
            match = Tcl_StringMatch(entry->fullPath, pattern);
        } else if (regexp != nullptr) {
            int rc = Tcl_RegExpExec(interp, regexp, entry->fullPath, entry->fullPath);
            if (rc < 0) {
                Tcl_DecrRefCount(result);
                return TCL_ERROR;
            }
            match = rc == 1;
        }
        if (match) {
            Tcl_ListObjAppendElement(nullptr, result, Tcl_NewStringObj(entry->fullPath, -1));
        }
    }
    Tcl_SetObjResult(interp, result);
    return TCL_OK;
}
