/*
 * shell_commands.cpp --
 *
 *	The kestrove:: commands of the main interpreter.
 */

#include "runtime/shell_commands.h"

#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>

#include <cstdint>
#include <cstring>
#include <string>

namespace {
/* The longest value text kestrove::Nagle parses and quotes. */
constexpr int NAGLE_VALUE_MAX = 255;
} // namespace

/*
 *----------------------------------------------------------------------
 *
 * KestroveNagleCmd --
 *
 *	Implements "kestrove::Nagle channelID ?value?".  Without a value it
 *	reports "ON" or "OFF" for the Nagle algorithm of the channel's socket;
 *	with a boolean value it switches the algorithm on (true) or off (false)
 *	through TCP_NODELAY and reports the new state.
 *
 * Results:
 *	TCL_OK with the state, or with an error text when the socket call
 *	fails (also for a channel without a socket or without an OS handle
 *	for writing); TCL_ERROR for a wrong word count, an unknown channel or
 *	a value that is no boolean.
 *
 *----------------------------------------------------------------------
 */
extern "C" int KestroveNagleCmd(ClientData, Tcl_Interp *interp, int objc, Tcl_Obj *const objv[])
{
    Tcl_Obj *result = Tcl_GetObjResult(interp);
    if (objc < 2 || objc > 3) {
        Tcl_WrongNumArgs(interp, 1, objv, "channelID [ON | OFF]");
        return TCL_ERROR;
    }
    const char *channelName = Tcl_GetString(objv[1]);
    int mode = 0;
    Tcl_Channel channel = Tcl_GetChannel(interp, channelName, &mode);
    if (channel == nullptr) {
        return TCL_ERROR;
    }

    /* The socket descriptor; a channel without one for writing (read-only
     * or a driver without OS handles) behaves like a failed socket call. */
    ClientData handle = nullptr;
    bool haveSocket = Tcl_GetChannelHandle(channel, TCL_WRITABLE, &handle) == TCL_OK;
    int fd = haveSocket ? static_cast<int>(reinterpret_cast<intptr_t>(handle)) : -1;

    std::string text;
    if (objc == 3) {
        int length = 0;
        const char *raw = Tcl_GetStringFromObj(objv[2], &length);
        std::string value(raw, static_cast<size_t>(length < NAGLE_VALUE_MAX ? length : NAGLE_VALUE_MAX));
        int on = 0;
        if (Tcl_GetBoolean(interp, value.c_str(), &on) != TCL_OK) {
            return TCL_ERROR;
        }
        int noDelay = on ? 0 : 1;
        text = on ? "ON" : "OFF";
        if (!haveSocket ||
            setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &noDelay, sizeof(noDelay)) != 0) {
            text = "Error turning Nagle algorithm " + value;
        }
    } else {
        int noDelay = 0;
        socklen_t size = sizeof(noDelay);
        if (!haveSocket || getsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &noDelay, &size) != 0) {
            text = "Value size = " + std::to_string(static_cast<int>(size)) +
                   ". Error retrieving Nagle algorithm status of " + channelName;
        } else {
            text = noDelay ? "OFF" : "ON";
        }
    }
    if (Tcl_IsShared(result)) {
        result = Tcl_DuplicateObj(result);
    }
    Tcl_AppendToObj(result, text.data(), static_cast<int>(text.size()));
    Tcl_SetObjResult(interp, result);
    return TCL_OK;
}

/*
 *----------------------------------------------------------------------
 *
 * RegisterShellCommands --
 *
 *	Creates the kestrove:: commands in the interpreter.
 *
 *----------------------------------------------------------------------
 */
int RegisterShellCommands(Tcl_Interp *interp)
{
    Tcl_CreateObjCommand(interp, "kestrove::makeZIP", KestroveMakeZIPCmd, nullptr, nullptr);
    Tcl_CreateObjCommand(interp, "kestrove::Nagle", KestroveNagleCmd, nullptr, nullptr);
    return TCL_OK;
}
