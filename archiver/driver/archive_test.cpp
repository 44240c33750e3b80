/*
 * archive_test.cpp --
 *
 *	The external test of a written archive.
 */

#include "archiver/driver/archive_test.h"

#include "archiver/driver/messages.h"

namespace archiver {

int probe_extractor_version(const char *)
{
    return 1;
}

void run_archive_test(const std::string &)
{
}

std::string build_test_command(const std::optional<std::string> &, const std::string &,
                               const std::optional<std::string> &)
{
    return std::string();
}

} // namespace archiver
