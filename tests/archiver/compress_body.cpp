/*
 * compress_body.cpp --
 *
 *	The run body of the compressor's tests and cross-checks: every
 *	file-name word of the command line becomes an entry through
 *	compress_entry, and the archive is finished with its central
 *	directory and end records, as the entry pass and the end of a run
 *	will do.  No GoogleTest here: the cross-check writer uses it too.
 */

#include "tests/archiver/compress_support.h"

#include "archiver/compress/compress.h"
#include "archiver/crypt/crypt.h"
#include "archiver/base/messages.h"
#include "archiver/driver/run_frame.h"
#include "archiver/base/run_state.h"
#include "archiver/format/header_writers.h"
#include "archiver/base/zip_records.h"

#include <zlib.h>

namespace archtest {

namespace {

/* Writes the central directory and end records of the entries added. */
void finish_archive()
{
    using namespace archiver;
    uint64_t start = archive_io.tempzn;
    uint64_t count = 0;
    for (archive_entry &entry : lists.zfiles) {
        int rc = write_central_header(entry);
        if (rc != 0) {
            fatal_error(rc, "central header");
        }
        archive_io.tempzn += zip::central::SIZE + entry.name_length +
                             entry.central_extra.size() + entry.entry_comment.size();
        count++;
    }
    int rc = write_end_records(count, archive_io.tempzn - start, start, 0, nullptr);
    if (rc != 0) {
        fatal_error(rc, "end records");
    }
    std::fflush(archive_io.y.get());
}

} // namespace

int compress_files_body(FILE *y, std::vector<int> *results, std::function<void()> before)
{
    using namespace archiver;
    if (y == nullptr) {
        fatal_error(ziperr::CREAT, "test output");
    }
    archive_io.y.reset(y);
    if (!can_seek_stream(y)) {
        settings.output_seekable = 0;
        settings.use_descriptors = 1;
    }
    if (settings.key) {
        crc_32_tab = reinterpret_cast<const uint32_t *>(get_crc_table());
    }
    if (before) {
        before();
    }
    for (const std::string &name : lists.filelist) {
        archive_entry entry;
        entry.fs_name = name;
        entry.stored_name = name;
        entry.display_name = name;
        print_info_text(("  adding: " + name).c_str(), 0);
        int rc = compress_entry(entry);
        if (results != nullptr) {
            results->push_back(rc);
        }
        if (rc == 0) {
            lists.zfiles.push_back(std::move(entry));
        } else {
            print_info_text("", 1);
        }
    }
    finish_archive();
    archive_io.y.reset();
    return complete_run(ziperr::OK);
}

} // namespace archtest
