/*
 * call_faults.h --
 *
 *	Calls of the table of file calls that fail on purpose, the seam of
 *	the fault tests: a call on a chosen file fails with a chosen errno, at
 *	its n-th call on that file or at every one, and the system's calls
 *	serve every other file.  A file is chosen by the path the call is given
 *	(stat, lstat, opendir, readlink), or, for a call on an open descriptor
 *	or stream, by the name of the file it is open on: its whole path, or
 *	its last component when the name given has no "/".
 */

#ifndef KESTROVE_TESTS_ARCHIVER_CALL_FAULTS_H
#define KESTROVE_TESTS_ARCHIVER_CALL_FAULTS_H

#include <string>
#include <vector>

namespace archtest {

/* The calls that can be made to fail. */
enum class Call {
    STAT,       /* stat */
    LSTAT,      /* lstat */
    FSTAT,      /* fstat */
    OPENDIR,    /* opendir */
    LISTING,    /* readdir: the listing fails part-way */
    READLINK,   /* readlink */
    READ,       /* read, pread */
    FREAD,      /* fread: the stream is left in error */
    GETC,       /* getc: the stream is left in error */
};

struct CallFault {
    Call call;
    std::string file;
    int error;
    int nth = 1;    /* the n-th such call on the file fails; 0: every one */
};

/* Puts the faults into the table for the life of the object; the table
 * gets the system's calls back at its end. */
class CallFaults {
public:
    explicit CallFaults(std::vector<CallFault> faults);
    ~CallFaults();
    CallFaults(const CallFaults &) = delete;
    CallFaults &operator=(const CallFaults &) = delete;

    /* How many calls failed. */
    int failed() const;

    /* How many calls the fault at index (in the order given) has met on
     * its file so far, the failed one included. */
    int seen(std::size_t index) const;
};

} // namespace archtest

#endif
