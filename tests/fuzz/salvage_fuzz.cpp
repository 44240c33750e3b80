/*
 * salvage_fuzz.cpp --
 *
 *	libFuzzer target of the salvage (-FF).  Each input is written to a
 *	temporary file and salvaged in archiver runs of their own: quietly
 *	(the input taken as a single file), with messages and details (-v;
 *	standard input is /dev/null, so the single-disk question and the
 *	missing-part question are answered by the end of the input), and
 *	with Unicode paths ignored.  After each salvage the central directory
 *	and end records of what was recovered are written, as the run flow
 *	writes them.
 */

#include "tests/fuzz/fuzz_workdir.h"
#include "archiver/base/messages.h"
#include "archiver/driver/run_frame.h"
#include "archiver/base/run_state.h"
#include "archiver/command/option_loop.h"
#include "archiver/format/archive_reader.h"
#include "archiver/format/header_writers.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include <unistd.h>

namespace {

FuzzWorkdir work;

/* The body of each run: the option loop, the output, the salvage, the
 * directory of what it recovered. */
int salvage_body()
{
    using namespace archiver;
    int status = read_command_line();
    if (status != RUN_GOES_ON) {
        return status;
    }
    FILE *out = std::fopen(archive_io.out_path.c_str(), "w+b");
    if (out == nullptr) {
        std::abort();
    }
    archive_io.y.reset(out);
    archive_io.tempzip = archive_io.out_path;
    int code = read_archive();
    if (code != 0 && lists.zfiles.empty()) {
        fatal_error(code, archive_io.zipfile.c_str());
    }
    uint64_t start = archive_io.tempzn;
    uint64_t count = 0;
    for (archive_entry &entry : lists.zfiles) {
        if (write_central_header(entry) != 0) {
            fatal_error(ziperr::TEMP, "central header");
        }
        archive_io.tempzn += 46 + entry.name_length + entry.central_extra.size() +
                             entry.entry_comment.size();
        count++;
    }
    if (write_end_records(count, archive_io.tempzn - start, start,
                          static_cast<uint16_t>(archive_io.zcomment.size()),
                          archive_io.zcomment.data()) != 0) {
        fatal_error(ziperr::TEMP, "end records");
    }
    return complete_run(0);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (work.directory.empty()) {
        work.setup("salvage-fuzz");
        archiver::run_body = salvage_body;
    }
    work.write_input(data, size);
    work.run({"zip", "-FF", "-q", "--out", work.output_path, work.input_path});
    work.run({"zip", "-FF", "-v", "--out", work.output_path, work.input_path});
    work.run({"zip", "-FF", "-q", "-UN=no", "--out", work.output_path, work.input_path});
    unlink(work.input_path.c_str());
    unlink(work.output_path.c_str());
    return 0;
}
