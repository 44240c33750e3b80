/*
 * make_zip_command.cpp --
 *
 *	kestrove::makeZIP: runs the archiver in the process with the command's
 *	words as its argument list and returns its captured message text.
 */

#include "runtime/shell_commands.h"

#include "archiver/driver/run_frame.h"

#include <cstring>
#include <new>
#include <vector>

namespace {
/* Slots of the word array: at most this many words less one are passed,
 * the command name included, and a NULL ends them. */
constexpr int MAKEZIP_WORD_SLOTS = 20000;
} // namespace

/*
 *----------------------------------------------------------------------
 *
 * KestroveMakeZIPCmd --
 *
 *	Implements "kestrove::makeZIP Name_of_ZIP_file ?options?".  The
 *	words (the command name first, at most 19,999 of them; further words
 *	are dropped) are the archiver's argument list.
 *
 * Results:
 *	TCL_OK with a byte-array result holding the run's message text, also
 *	when the run failed; TCL_ERROR without a word after the name.
 *
 *----------------------------------------------------------------------
 */
extern "C" int KestroveMakeZIPCmd(ClientData, Tcl_Interp *interp, int objc, Tcl_Obj *const objv[])
{
    if (objc <= 1) {
        Tcl_WrongNumArgs(interp, 1, objv, "Name_of_ZIP_file [options]");
        return TCL_ERROR;
    }
    int count = objc < MAKEZIP_WORD_SLOTS - 1 ? objc : MAKEZIP_WORD_SLOTS - 1;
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
    Tcl_SetObjResult(interp,
                     Tcl_NewByteArrayObj(reinterpret_cast<const unsigned char *>(resultsBuf),
                                         static_cast<int>(std::strlen(resultsBuf))));
    return TCL_OK;
}
