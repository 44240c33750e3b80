/*
 * make_zip_command.cpp --
 *
 *	kestrove::makeZIP: runs the archiver in the process with the command's
 *	words as its argument list and returns its captured message text.
 */

#include "runtime/shell_commands.h"

#include "archiver/driver/run_frame.h"

#include <climits>
#include <new>
#include <string>
#include <vector>

/*
 *----------------------------------------------------------------------
 *
 * KestroveMakeZIPCmd --
 *
 *	Implements "kestrove::makeZIP Name_of_ZIP_file ?options?".  Every
 *	word, the command name first, is the archiver's argument list: none
 *	is dropped, however many there are.
 *
 * Results:
 *	TCL_OK with a byte-array result holding the run's whole message
 *	text (resultsBuf keeps only its start), also when the run failed;
 *	TCL_ERROR without a word after the name, or without memory for the
 *	list of words.  A text beyond the largest byte array Tcl can make is
 *	cut there.
 *
 *----------------------------------------------------------------------
 */
extern "C" int KestroveMakeZIPCmd(ClientData, Tcl_Interp *interp, int objc, Tcl_Obj *const objv[])
{
    if (objc <= 1) {
        Tcl_WrongNumArgs(interp, 1, objv, "Name_of_ZIP_file [options]");
        return TCL_ERROR;
    }
    const int count = objc;
    std::vector<const char *> words;
    try {
        words.assign(static_cast<size_t>(count) + 1, nullptr);
    } catch (const std::bad_alloc &) {
        Tcl_SetObjResult(interp, Tcl_NewStringObj("not enough memory for the argument words", -1));
        return TCL_ERROR;
    }
    for (int i = 0; i < count; i++) {
        words[static_cast<size_t>(i)] = Tcl_GetString(objv[i]);
    }
    archiver::archiver_main(count, words.data());
    std::string text = archiver::take_run_text();
    const std::size_t length = text.size() < static_cast<std::size_t>(INT_MAX)
                                   ? text.size()
                                   : static_cast<std::size_t>(INT_MAX);
    Tcl_SetObjResult(interp,
                     Tcl_NewByteArrayObj(reinterpret_cast<const unsigned char *>(text.data()),
                                         static_cast<int>(length)));
    return TCL_OK;
}
