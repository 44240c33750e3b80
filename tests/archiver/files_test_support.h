/*
 * files_test_support.h --
 *
 *	Helpers shared by the tests of names, patterns and scanning: a
 *	locale held for one test, a captured message stream outside a run,
 *	archive entries by name and the stored names of the found list.
 */

#ifndef KESTROVE_TESTS_ARCHIVER_FILES_TEST_SUPPORT_H
#define KESTROVE_TESTS_ARCHIVER_FILES_TEST_SUPPORT_H

#include "archiver/base/entry_records.h"
#include "archiver/base/run_state.h"
#include "tests/archiver/run_helper.h"

#include <algorithm>
#include <clocale>
#include <cstdio>
#include <string>
#include <vector>

namespace archtest {

/* Sets the character-type locale for the life of the object; false from
 * ok() when the locale does not exist. */
class LocaleGuard {
public:
    explicit LocaleGuard(const char *name)
    {
        const char *old = std::setlocale(LC_CTYPE, nullptr);
        saved_ = old != nullptr ? old : "C";
        ok_ = std::setlocale(LC_CTYPE, name) != nullptr;
    }
    ~LocaleGuard() { std::setlocale(LC_CTYPE, saved_.c_str()); }
    LocaleGuard(const LocaleGuard &) = delete;
    LocaleGuard &operator=(const LocaleGuard &) = delete;
    bool ok() const { return ok_; }

private:
    std::string saved_;
    bool ok_;
};

/* Gives the run state its defaults and points the message stream at a
 * scratch file, for routines called outside a run. */
class CapturedMessages {
public:
    CapturedMessages()
    {
        archiver::reset_run_state();
        stream_ = std::tmpfile();
        archiver::streams.mesg = stream_;
    }
    ~CapturedMessages()
    {
        archiver::reset_run_state();
        std::fclose(stream_);
    }
    CapturedMessages(const CapturedMessages &) = delete;
    CapturedMessages &operator=(const CapturedMessages &) = delete;
    std::string text() const { return read_stream(stream_); }

private:
    FILE *stream_;
};

/* An archive entry known by one name. */
inline archiver::archive_entry entry_named(const std::string &name)
{
    archiver::archive_entry entry;
    entry.fs_name = name;
    entry.stored_name = name;
    entry.match_name = name;
    entry.display_name = name;
    entry.name_length = static_cast<uint16_t>(name.size());
    return entry;
}

/* The stored names of the found list, sorted. */
inline std::vector<std::string> found_stored_names()
{
    std::vector<std::string> names;
    for (const archiver::found_entry &node : archiver::lists.found) {
        names.emplace_back(node.stored_name());
    }
    std::sort(names.begin(), names.end());
    return names;
}

} // namespace archtest

#endif
