/*
 * archive_reader_fuzz.cpp --
 *
 *	libFuzzer target of the archiver's archive reader.  Each input is
 *	written to a temporary file and read for update three times, each in
 *	an archiver run of its own: as it stands, with -A (offsets adjusted)
 *	and with -F --out (repair).  After a read the local header of every
 *	entry is read and its time fields are taken, as the writing pass
 *	would.  Standard input is /dev/null, so a question for a missing part
 *	is answered with "quit".
 */

#include "tests/fuzz/fuzz_workdir.h"
#include "archiver/base/messages.h"
#include "archiver/driver/run_frame.h"
#include "archiver/base/run_state.h"
#include "archiver/command/option_loop.h"
#include "archiver/format/archive_reader.h"
#include "archiver/format/record_readers.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include <unistd.h>

namespace {

FuzzWorkdir work;

/* The body of each run: the option loop, the reader, then what the
 * writing pass reads of every entry. */
int read_body()
{
    using namespace archiver;
    int status = read_command_line();
    if (status != RUN_GOES_ON) {
        return status;
    }
    int code = read_archive();
    if (code != 0) {
        fatal_error(code, archive_io.zipfile.c_str());
    }
    for (const archive_entry &entry : lists.zfiles) {
        std::unique_ptr<archive_entry> local;
        if (read_local_header(local, entry) == 0) {
            extra_times times;
            get_entry_extra_times(*local, &times);
        }
        extra_times times;
        get_entry_extra_times(entry, &times);
    }
    return complete_run(0);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (work.directory.empty()) {
        work.setup("reader-fuzz");
        archiver::run_body = read_body;
    }
    work.write_input(data, size);
    work.run({"zip", "-v", work.input_path});
    work.run({"zip", "-A", work.input_path});
    work.run({"zip", "-F", "-v", "--out", work.output_path, work.input_path});
    unlink(work.input_path.c_str());
    unlink(work.output_path.c_str());
    return 0;
}
