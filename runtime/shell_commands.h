/*
 * shell_commands.h --
 *
 *	The runner's own Tcl commands: kestrove::makeZIP runs the archiver in
 *	the process, kestrove::Nagle reads or switches TCP_NODELAY of a socket
 *	channel.
 */

#ifndef KESTROVE_RUNTIME_SHELL_COMMANDS_H
#define KESTROVE_RUNTIME_SHELL_COMMANDS_H

#include <tcl.h>

extern "C" {
int KestroveMakeZIPCmd(ClientData clientData, Tcl_Interp *interp, int objc,
                       Tcl_Obj *const objv[]);
int KestroveNagleCmd(ClientData clientData, Tcl_Interp *interp, int objc,
                     Tcl_Obj *const objv[]);
}

/* Creates the kestrove:: commands in an interpreter; returns TCL_OK. */
int RegisterShellCommands(Tcl_Interp *interp);

#endif
