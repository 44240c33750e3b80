/*
 * commands.h --
 *
 *	The zvfs:: commands.
 */

#ifndef KESTROVE_ZVFS_COMMANDS_H
#define KESTROVE_ZVFS_COMMANDS_H

#include <tcl.h>

/* String-argument commands, created with Tcl_CreateCommand in every interpreter that is not safe;
   zvfs::unmount of an archive that is not mounted still returns TCL_OK. */
int ZvfsMountStringCmd(ClientData clientData, Tcl_Interp *interp, int argc, const char *argv[]);
int ZvfsUnmountStringCmd(ClientData clientData, Tcl_Interp *interp, int argc, const char *argv[]);
/* Object-argument queries, created with Tcl_CreateObjCommand only by the process's first
   initialisation. */
int ZvfsExistsCmd(ClientData clientData, Tcl_Interp *interp, int objc, Tcl_Obj *const objv[]);
int ZvfsInfoCmd(ClientData clientData, Tcl_Interp *interp, int objc, Tcl_Obj *const objv[]);
int ZvfsListCmd(ClientData clientData, Tcl_Interp *interp, int objc, Tcl_Obj *const objv[]);

#endif
