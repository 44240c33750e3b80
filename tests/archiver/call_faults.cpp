/*
 * call_faults.cpp --
 *
 *	Calls of the table of file calls that fail on purpose (see
 *	call_faults.h).
 */

#include "tests/archiver/call_faults.h"

#include "archiver/syscalls/file_calls.h"

#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdio>

namespace archtest {

namespace {

using archiver::file_call_table;

// Puts wrappers into archiver::file_call_table that make chosen calls on chosen files fail with a
// chosen errno while a CallFaults object lives. The constructor fills the file-level list active,
// zeroes the failure count and installs the wrappers; the destructor restores the table with
// reset_file_call_table and empties the list. Each wrapper asks fails() first and calls the system
// function only when told not to fail. Path calls match the fault's file exactly, while descriptor
// and stream calls match the name read from /proc/self/fd. Because the state is global, a second
// CallFaults replaces the first one's faults.
struct ActiveFault {
    CallFault fault;
    // Counts every matching call, failed or not; it drives nth and is what seen() reports.
    int seen = 0;
};
std::vector<ActiveFault> active;
int failures = 0;

/* The name of the file fd is open on, "" when it cannot be told. */
std::string name_of_descriptor(int fd)
{
    char link[64];
    std::snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
    char target[PATH_MAX];
    // readlink adds no terminating zero, so its length builds the string; on failure the name is
    // empty.
    ssize_t length = ::readlink(link, target, sizeof target - 1);
    return length > 0 ? std::string(target, static_cast<std::size_t>(length)) : std::string();
}

/* Whether the fault's file is name: the whole name, or its last
 * component when the fault names no folder. */
bool names(const CallFault &fault, const std::string &name)
{
    // A name containing "/" must match the whole path; otherwise only the last component counts,
    // so "a.txt" matches "/tmp/x/a.txt".
    if (fault.file.find('/') != std::string::npos) {
        return name == fault.file;
    }
    std::size_t slash = name.rfind('/');
    return (slash == std::string::npos ? name : name.substr(slash + 1)) == fault.file;
}

/* Whether this call of kind on name fails; errno is then set. */
bool fails(Call kind, const std::string &name, bool by_path)
{
    // With nth 2 the first matching call passes (seen 1), the second fails (seen 2) and the third
    // passes again; with nth 0 every one fails. The first fault that fails a call ends the loop,
    // so faults after it do not count that call.
    for (ActiveFault &a : active) {
        if (a.fault.call != kind) {
            continue;
        }
        // Path calls compare the given path whole, with no last-component match.
        if (by_path ? name != a.fault.file : !names(a.fault, name)) {
            continue;
        }
        a.seen++;
        if (a.fault.nth == 0 || a.seen == a.fault.nth) {
            failures++;
            errno = a.fault.error;
            return true;
        }
    }
    return false;
}

/* As the C library marks a stream whose read failed. */
void mark_in_error(FILE *stream)
{
    // This glibc flag is what ferror reports, so a caller sees the stream as failed.
    stream->_flags |= _IO_ERR_SEEN;
}

int faulty_stat(const char *path, struct stat *status)
{
    return fails(Call::STAT, path, true) ? -1 : ::stat(path, status);
}

int faulty_lstat(const char *path, struct stat *status)
{
    return fails(Call::LSTAT, path, true) ? -1 : ::lstat(path, status);
}

int faulty_fstat(int fd, struct stat *status)
{
    return fails(Call::FSTAT, name_of_descriptor(fd), false) ? -1 : ::fstat(fd, status);
}

DIR *faulty_opendir(const char *path)
{
    return fails(Call::OPENDIR, path, true) ? nullptr : ::opendir(path);
}

struct dirent *faulty_readdir(DIR *folder)
{
    // readdir is matched through the folder's descriptor, so opendir can succeed and the listing
    // fail at the chosen readdir.
    return fails(Call::LISTING, name_of_descriptor(dirfd(folder)), false) ? nullptr
                                                                          : ::readdir(folder);
}

ssize_t faulty_readlink(const char *path, char *buffer, std::size_t size)
{
    return fails(Call::READLINK, path, true) ? -1 : ::readlink(path, buffer, size);
}

ssize_t faulty_read(int fd, void *buffer, std::size_t size)
{
    return fails(Call::READ, name_of_descriptor(fd), false) ? -1 : ::read(fd, buffer, size);
}

ssize_t faulty_pread(int fd, void *buffer, std::size_t size, off_t offset)
{
    // pread shares the READ kind with read, so both count toward one fault's seen.
    return fails(Call::READ, name_of_descriptor(fd), false) ? -1
                                                             : ::pread(fd, buffer, size, offset);
}

std::size_t faulty_fread(void *buffer, std::size_t size, std::size_t count, FILE *stream)
{
    if (fails(Call::FREAD, name_of_descriptor(fileno(stream)), false)) {
        mark_in_error(stream);
        return 0;
    }
    return std::fread(buffer, size, count, stream);
}

int faulty_getc(FILE *stream)
{
    if (fails(Call::GETC, name_of_descriptor(fileno(stream)), false)) {
        mark_in_error(stream);
        return EOF;
    }
    return std::getc(stream);
}

} // namespace

CallFaults::CallFaults(std::vector<CallFault> faults)
{
    active.clear();
    for (CallFault &fault : faults) {
        // Each fault starts with seen at 0.
        active.push_back(ActiveFault{std::move(fault)});
    }
    failures = 0;
    // The wrappers go in only after the list is ready, since each of them reads it.
    file_call_table.stat = faulty_stat;
    file_call_table.lstat = faulty_lstat;
    file_call_table.fstat = faulty_fstat;
    file_call_table.opendir = faulty_opendir;
    file_call_table.readdir = faulty_readdir;
    file_call_table.readlink = faulty_readlink;
    file_call_table.read = faulty_read;
    file_call_table.pread = faulty_pread;
    file_call_table.fread = faulty_fread;
    file_call_table.getc = faulty_getc;
}

CallFaults::~CallFaults()
{
    archiver::reset_file_call_table();
    active.clear();
}

int CallFaults::failed() const
{
    return failures;
}

int CallFaults::seen(std::size_t index) const
{
    // An index outside the list gives 0.
    return index < active.size() ? active[index].seen : 0;
}

} // namespace archtest
