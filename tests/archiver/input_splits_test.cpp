/*
 * input_splits_test.cpp --
 *
 *	Tests of the input parts: their names, the missing-part question with
 *	scripted answers, and the byte copy across parts (counted, and the
 *	salvage copy up to a data descriptor).
 */

#include "archiver/base/messages.h"
#include "archiver/driver/run_frame.h"
#include "archiver/base/run_state.h"
#include "archiver/io/input_splits.h"
#include "archiver/syscalls/file_calls.h"
#include "tests/archiver/option_child.h"
#include "tests/archiver/run_helper.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <string>
#include <vector>

#include <fcntl.h>
#include <unistd.h>

namespace {

using namespace archiver;

// Part names come from input_split_name, with split_in.total_disks set first. Disk n gets the
// number n+1 (disk 0 becomes "z01"), and the last disk (total_disks - 1) keeps the archive's own
// name. The sixth call returns no name: only five names are expected, and the run's status is 6.
TEST(InputSplitName, NumberedPartsAndTheLastUnderTheArchiveName)
{
    std::vector<std::string> names;
    archtest::RunResult run = archtest::run_archiver({"zip"}, [&] {
        // With 3 parts, disks 0 and 1 are "z01" and "z02", and disk 2 is the last one, so it is
        // "dir/arch.zip".
        split_in.total_disks = 3;
        names.push_back(input_split_name("dir/arch.zip", 0));
        names.push_back(input_split_name("dir/arch.zip", 1));
        names.push_back(input_split_name("dir/arch.zip", 2));
        split_in.total_disks = 200;
        // Disk 99 of 200 gives "z100", so the number is not kept to two digits.
        names.push_back(input_split_name("arch.zip", 99));
        names.push_back(input_split_name("arch.zip", 199));
        // With total_disks 0, disk 99999 never counts as the last part. The call ends the run with
        // status 6 and the "More than 99999 splits needed" message before it returns, so nothing
        // is pushed.
        split_in.total_disks = 0;
        names.push_back(input_split_name("arch.zip", 99999));
        return 0;
    });
    // The status is 6, not the lambda's 0, because the run ends inside the last input_split_name
    // call.
    EXPECT_EQ(run.status, 6) << run.text;
    EXPECT_EQ(names, (std::vector<std::string>{"dir/arch.z01", "dir/arch.z02", "dir/arch.zip",
                                               "arch.z100", "arch.zip"}));
    EXPECT_NE(run.text.find("More than 99999 splits needed"), std::string::npos) << run.text;
}

/* A child run that asks for part disk of in_path under fix and prints
 * the answer, in_path and total_disks after it. */
archtest::ChildRun ask_in_child(const std::string &in_path, int fix, unsigned long disk,
                                const std::string &answers, const std::string &directory = "")
{
    // The answers become the child's standard input, and directory (when not empty) is the
    // directory the child runs in, as the case table relies on.
    archtest::ChildSetup setup;
    setup.input = answers;
    setup.directory = directory;
    setup.body = [=] {
        settings.fix = fix;
        archive_io.in_path = in_path;
        // Three parts with disk 1 asked for make the wanted part the middle one, named ".z02", and
        // not the last one under the archive name.
        split_in.total_disks = 3;
        split_in.current_in_disk = disk;
        int answer = prompt_split_read_path(disk);
        char line[512];
        // The "A|answer|in_path|total_disks|skip_this_disk" line shows whether the question
        // changed the input path, the part count or the skip mark.
        std::snprintf(line, sizeof line, "A|%d|%s|%lu|%d", answer, archive_io.in_path.c_str(),
                      split_in.total_disks, split_in.skip_this_disk);
        print_info_line(line, "");
        return 0;
    };
    return archtest::run_in_child({"zip"}, setup);
}

// Only "here" holds the parts, so a path under "far" never finds the part.
TEST(MissingPartQuestion, AnswersTable)
{
    archtest::TempDir scratch;
    scratch.write("here/arch.z02", "part");
    scratch.write("here/arch.zip", "last");
    const std::string far = scratch.path() + "/far/arch.zip";
    const std::string near = scratch.path() + "/here/arch.zip";
    struct Case {
        const char *label;
        int fix;
        std::string answers;
        std::string directory;
        std::string result;
        std::vector<std::string> lines;
    };
    // Each case gives the fix level, the scripted answers, the child's directory, the expected
    // "A|..." line and the lines that must come before it, in order. In the z case the total drops
    // from 3 to 2 because disk 1 is taken as the last part.
    const Case cases[] = {
        {"quit", 0, "Q\n", "", "A|9|" + far + "|3|0", {}},
        {"end of input", 0, "", "", "A|9|" + far + "|3|0", {}},
        {"s is no choice without repair: a path in the current directory", 0, "s\n", "",
         "A|9|arch.zip|3|0", {"Could not find or open", "  arch.z02"}},
        {"skip under -F", 1, "s\n", "", "A|3|" + far + "|3|2", {"    s      (skip this split)"}},
        {"a directory with a slash, then ENTER", 0,
         scratch.path() + "/here/\n\n", "", "A|0|" + scratch.path() + "/here/arch.zip|3|0",
         {"Found:  " + scratch.path() + "/here/arch.z02",
          " or ENTER  (continue with this split): ",
          "Found:  " + scratch.path() + "/here/arch.z02"}},
        {"c and . look in the current directory", 0, "c\n.\n\n", scratch.path() + "/here",
         "A|0|arch.zip|3|0",
         {"Enter path where this split is (ENTER = same dir, . = current dir)",
          "Found:  arch.z02"}},
        {"c and ENTER look in the part's own directory again", 0, "c\n\nq\n", "",
         "A|9|" + far + "|3|0", {"Could not find or open", "  " + scratch.path() + "/far/arch.z02"}},
        {"z under -FF: the part is the last one", 2, "z\n\n", "", "A|0|" + near + "|2|0",
         {"    z      (look for .zip split - the last split)", "Found:  " + near,
          " or ENTER  (continue with this split): ", "Found:  " + near}},
        {"e under -FF ends the archive", 2, "e\n", "", "A|2|" + far + "|3|0", {}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.label);
        // Only the z case under -FF starts from the "here" path, where the .zip answer can find
        // the last part; every other case starts under "far".
        const std::string &in_path = c.fix == 2 && c.answers[0] == 'z' ? near : far;
        archtest::ChildRun run = ask_in_child(in_path, c.fix, 1, c.answers, c.directory);
        EXPECT_EQ(run.status, 0) << run.text;
        std::vector<std::string> want = c.lines;
        want.push_back(c.result);
        // at moves past each line found, so the expected lines must appear in the given order,
        // with the result line last. A missing line leaves at where it was, so the later lines are
        // still checked.
        std::size_t at = 0;
        for (const std::string &line : want) {
            std::size_t found = run.text.find(line, at);
            EXPECT_NE(found, std::string::npos) << "missing: " << line << "\nin:\n" << run.text;
            if (found != std::string::npos) {
                at = found + line.size();
            }
        }
        // Disk 1 of 3 is named by swapping the trailing "zip" for "z02": ".../far/arch.zip"
        // becomes ".../far/arch.z02".
        std::string part = in_path.substr(0, in_path.size() - 3) + "z02";
        // rfind from position 0 tests only for a match at the very start. The output must open
        // with the "Could not find" block naming that part.
        EXPECT_EQ(run.text.rfind("\n\nCould not find:\n  " + part + "\n\nHit c", 0), 0u)
            << run.text;
    }
}

/* An answer that cannot be read (standard input is a folder: every read
 * fails) is no answer and no end of the answers: the run ends with 11,
 * where it once took it for "quit". */
TEST(MissingPartQuestion, AnswerThatCannotBeReadEndsTheRun)
{
    archtest::TempDir scratch;
    const std::string far = scratch.path() + "/far/arch.zip";
    archtest::ChildSetup setup;
    setup.body = [=] {
        // Putting the root directory in place of standard input makes every read of an answer fail
        // with EISDIR, seen in the output as "Is a directory".
        int fd = open("/", O_RDONLY | O_DIRECTORY);
        if (fd < 0 || dup2(fd, STDIN_FILENO) < 0) {
            // 90 stands apart from the 11 the test expects, so a failed setup cannot pass for the
            // case under test.
            return 90;
        }
        // dup2 has already given standard input its own descriptor, so the original can be closed.
        close(fd);
        settings.fix = 1;
        archive_io.in_path = far;
        split_in.total_disks = 3;
        split_in.current_in_disk = 1;
        int answer = prompt_split_read_path(1);
        print_info_line("answered ", std::to_string(answer).c_str());
        return 0;
    };
    archtest::ChildRun run = archtest::run_in_child({"zip"}, setup);
    EXPECT_EQ(run.status, 11) << run.text;
    const std::string tail = " (try reading this split again): \nzip I/O error: Is a directory\n"
                             "zip error: Input file read failure (was reading answers)\n";
    // min keeps the start position at or above zero when the output is shorter than the expected
    // tail, so substr does not throw.
    EXPECT_EQ(run.text.substr(run.text.size() - std::min(run.text.size(), tail.size())), tail)
        << run.text;
}

/* Bytes that differ from part to part and from place to place. */
std::string pattern(std::size_t length, unsigned seed)
{
    // Byte i is 'a' + (7i + seed) mod 26. With seed 1, byte 0 is 'b' and byte 1 is 'i'. The
    // sequence repeats every 26 bytes, and each seed shifts it.
    std::string bytes(length, '\0');
    for (std::size_t i = 0; i < length; i++) {
        bytes[i] = static_cast<char>('a' + (i * 7 + seed) % 26);
    }
    return bytes;
}

/* What one copy did: its result, the bytes it wrote, the part it ended
 * in and the input position after it. */
struct CopyOutcome {
    // -1 stays only if the copy never ran.
    int result = -1;
    std::string output;
    unsigned long disk = 0;
    // -1 when no input file is open after the copy (see copy_in_run).
    long position = -1;
    // The des_ fields copy archive_io's descriptor fields, which a salvage copy fills in.
    int des_good = 0;
    uint32_t des_crc = 0;
    uint64_t des_csize = 0;
    uint64_t des_usize = 0;
};

/*
 * Copies count bytes of the parts of in_path (total_disks of them),
 * starting in part first_disk at offset, in a run of its own.
 */
CopyOutcome copy_in_run(const std::string &in_path, unsigned long total_disks,
                        unsigned long first_disk, long offset, uint64_t count, int fix = 0,
                        int zip64 = 0)
{
    CopyOutcome outcome;
    archtest::RunResult run = archtest::run_archiver({"zip"}, [&] {
        settings.fix = fix;
        archive_io.in_path = in_path;
        archive_io.zip64_entry = zip64;
        split_in.total_disks = total_disks;
        split_in.current_in_disk = first_disk;
        // A temporary file stands in as the output stream, so the written bytes can be read back
        // afterwards.
        archive_io.y.reset(std::tmpfile());
        // The part is opened by its name for first_disk before the seek, so offset counts within
        // that part.
        open_input_part(input_split_name(in_path, first_disk));
        std::fseek(archive_io.in_file.get(), offset, SEEK_SET);
        outcome.result = copy_archive_bytes(count);
        outcome.output = archtest::read_stream(archive_io.y.get());
        outcome.disk = split_in.current_in_disk;
        // ftell is taken only when an input file is still open, since a copy can leave none.
        outcome.position = archive_io.in_file ? std::ftell(archive_io.in_file.get()) : -1;
        outcome.des_good = archive_io.des_good;
        outcome.des_crc = archive_io.des_crc;
        outcome.des_csize = archive_io.des_csize;
        outcome.des_usize = archive_io.des_usize;
        return 0;
    });
    EXPECT_EQ(run.status, 0) << run.text;
    return outcome;
}

// The parts are 10000, 16384 and 5000 bytes long. The second part's whole 16384 bytes are the case
// in the test name where a part ends at the end of a block, while the first part ends inside one.
TEST(CopyArchiveBytes, CrossesPartsWhetherTheirEndFallsInsideOrAtTheEndOfABlock)
{
    archtest::TempDir scratch;
    const std::string one = pattern(10000, 1), two = pattern(16384, 2), last = pattern(5000, 3);
    scratch.write("arch.z01", one);
    scratch.write("arch.z02", two);
    const std::string path = scratch.write("arch.zip", last);
    // 9900 bytes of part 0 from offset 100, all 16384 bytes of part 1 and 2000 bytes of the last
    // part: 28284 bytes in all. The copy ends on disk 2 at position 2000.
    const uint64_t count = (10000 - 100) + 16384 + 2000;
    CopyOutcome c = copy_in_run(path, 3, 0, 100, count);
    EXPECT_EQ(c.result, 0);
    EXPECT_EQ(c.output, one.substr(100) + two + last.substr(0, 2000));
    EXPECT_EQ(c.disk, 2u);
    EXPECT_EQ(c.position, 2000);

    // A count of zero writes nothing and still returns 0.
    c = copy_in_run(path, 3, 0, 0, 0);
    EXPECT_EQ(c.result, 0);
    EXPECT_EQ(c.output, "");
}

TEST(CopyArchiveBytes, InputThatEndsBeforeTheCountIsAReadFailure)
{
    archtest::TempDir scratch;
    scratch.write("arch.z01", pattern(300, 1));
    const std::string path = scratch.write("arch.zip", pattern(200, 2));
    // 501 bytes are asked for but only 300 + 200 = 500 exist. The result is 11, and every byte
    // that could be read has still been written.
    CopyOutcome c = copy_in_run(path, 2, 0, 0, 501);
    EXPECT_EQ(c.result, 11);
    EXPECT_EQ(c.output, pattern(300, 1) + pattern(200, 2));

    const std::string single = scratch.write("single.zip", pattern(16384, 4));
    // One part (total_disks 1) from offset 10 holds only 16374 bytes, not 16384. That short read
    // also gives 11, with 16374 bytes written.
    c = copy_in_run(single, 1, 0, 10, 16384);
    EXPECT_EQ(c.result, 11);
    EXPECT_EQ(c.output.size(), 16374u);
}

/* A data descriptor: signature, CRC-32 and two sizes of 4 or 8 bytes. */
std::string descriptor(uint32_t crc, uint64_t csize, uint64_t usize, bool zip64)
{
    std::string d("PK\x07\x08", 4);
    // Each field is written low byte first: 4 bytes for the CRC, and 4 or 8 bytes for each size.
    // That makes a descriptor 16 bytes long, or 24 under Zip64.
    auto put = [&](uint64_t value, int width) {
        for (int i = 0; i < width; i++) {
            d += static_cast<char>((value >> (8 * i)) & 0xFF);
        }
    };
    // The signature and CRC are always 4 bytes; only the two sizes widen under Zip64.
    put(crc, 4);
    put(csize, zip64 ? 8 : 4);
    put(usize, zip64 ? 8 : 4);
    return d;
}

TEST(CopyArchiveBytes, SalvageCopyStopsAtTheDescriptorThatMatchesTheBytesCopied)
{
    for (bool zip64 : {false, true}) {
        SCOPED_TRACE(zip64 ? "Zip64 descriptor" : "32-bit descriptor");
        archtest::TempDir scratch;
        /* A false descriptor near the start, one straddling the first
         * block's end, and the real one after 20,000 bytes of data. */
        std::string data = pattern(20000, 5);
        std::string early = descriptor(1, 1234, 1, zip64);
        std::string straddling = descriptor(2, 99, 2, zip64);
        // This descriptor at 500 claims a compressed size of 1234, which does not match the 500
        // bytes copied so far, so the copy must pass over it.
        data.replace(500, early.size(), early);
        // Starting at 16382, only two bytes of this descriptor fall before 16384 and the rest
        // after. It claims size 99, which does not match either.
        data.replace(16382, straddling.size(), straddling);
        // The real descriptor claims 20000, which is exactly the number of data bytes before it.
        std::string real = descriptor(0xCAFEF00D, 20000, 41000, zip64);
        const std::string path =
            scratch.write("arch.zip", "LEAD" + data + real + std::string("PK\x03\x04rest", 8));
        // Fix level 2 with COPY_TO_DESCRIPTOR runs the salvage copy. zip64_entry tells it to read
        // 8-byte sizes in descriptors.
        CopyOutcome c = copy_in_run(path, 1, 0, 4, COPY_TO_DESCRIPTOR, 2, zip64 ? 1 : 0);
        EXPECT_EQ(c.result, 0);
        EXPECT_EQ(c.output == data, true) << "wrote " << c.output.size() << " bytes";
        EXPECT_EQ(c.des_good, 1);
        EXPECT_EQ(c.des_crc, 0xCAFEF00Du);
        EXPECT_EQ(c.des_csize, 20000u);
        EXPECT_EQ(c.des_usize, 41000u);
        // The input ends up past the descriptor (4 + 20000 + 16, or + 24 under Zip64), yet the
        // output holds only the data. The descriptor is read but not written.
        EXPECT_EQ(c.position, static_cast<long>(4 + data.size() + real.size()));
    }
}

TEST(CopyArchiveBytes, SalvageCopyWithoutADescriptorIsAReadFailure)
{
    archtest::TempDir scratch;
    const std::string path = scratch.write("arch.zip", pattern(40000, 6));
    // 40000 bytes with no descriptor: the copy reaches the end, fails with 11, leaves des_good at
    // 0 and has still written every byte.
    CopyOutcome c = copy_in_run(path, 1, 0, 0, COPY_TO_DESCRIPTOR, 2);
    EXPECT_EQ(c.result, 11);
    EXPECT_EQ(c.des_good, 0);
    EXPECT_EQ(c.output, pattern(40000, 6));
}

TEST(CopyArchiveBytes, AMissingPartIsAskedFor)
{
    archtest::TempDir scratch;
    // Part .z02 (disk 1) is never written, so copying 250 bytes from the 100-byte first part has
    // to ask for it.
    scratch.write("arch.z01", pattern(100, 1));
    const std::string path = scratch.write("arch.zip", pattern(100, 3));
    struct Case {
        int fix;
        const char *answers;
        int result;
        const char *line;
    };
    // Without -F, "q" gives 9 and a "could not find split" warning. Under -F, "s" skips the part
    // and gives 3. In both cases the copy stops with disk 1 current.
    const Case cases[] = {
        {0, "q\n", 9, "        zip warning: could not find split: "},
        {1, "s\n", 3, "    s      (skip this split)"},
    };
    for (const Case &c : cases) {
        archtest::ChildSetup setup;
        setup.input = c.answers;
        setup.body = [&] {
            settings.fix = c.fix;
            archive_io.in_path = path;
            split_in.total_disks = 3;
            archive_io.y.reset(std::tmpfile());
            open_input_part(input_split_name(path, 0));
            int result = copy_archive_bytes(250);
            char line[64];
            std::snprintf(line, sizeof line, "C|%d|%lu", result, split_in.current_in_disk);
            print_info_line(line, "");
            return 0;
        };
        archtest::ChildRun run = archtest::run_in_child({"zip"}, setup);
        EXPECT_NE(run.text.find(c.line), std::string::npos) << run.text;
        EXPECT_NE(run.text.find("C|" + std::to_string(c.result) + "|1\n"), std::string::npos)
            << run.text;
    }
}

/*
 * The copy between two regular files goes through the kernel when the
 * output is neither split nor dotted; the bytes, the stream positions and
 * the output counts must be what the copy through the streams makes.
 * copy_range seams: none (the kernel's copy), one that fails at once (the
 * streams copy everything), and one that moves a few bytes and then fails
 * (the streams take over in the middle).
 */
ssize_t copy_refused(int, off_t *, int, off_t *, std::size_t, unsigned int)
{
    // EXDEV on the first call makes the kernel copy give up at once, leaving the whole copy to the
    // streams.
    errno = EXDEV;
    return -1;
}

// Counts this seam's calls. It must be set to zero before every run that uses the seam.
int copy_calls = 0;
ssize_t copy_then_refuse(int in_fd, off_t *in_offset, int out_fd, off_t *out_offset,
                         std::size_t length, unsigned int flags)
{
    // Only the first call copies, and at most 777 bytes; later calls fail with ENOSYS, so the
    // stream copy takes over partway through.
    if (copy_calls++ > 0) {
        errno = ENOSYS;
        return -1;
    }
    return ::copy_file_range(in_fd, in_offset, out_fd, out_offset, length < 777 ? length : 777,
                             flags);
}

struct KernelCopyOutcome {
    int result = -1;
    std::string output;
    long in_position = -1;
    unsigned long disk = 0;
    // Taken from split_out's per-part and per-entry byte counts after the copy.
    uint64_t this_split = 0, this_entry = 0;
};

TEST(CopyArchiveBytes, KernelCopyAndStreamCopyLeaveTheSameBytesPositionsAndCounts)
{
    archtest::TempDir scratch;
    const std::string one = pattern(300000, 4), last = pattern(70000, 5);
    scratch.write("arch.z01", one);
    const std::string path = scratch.write("arch.zip", last);
    using Seam = ssize_t (*)(int, off_t *, int, off_t *, std::size_t, unsigned int);
    // nullptr means the real copy_file_range, with no seam.
    const Seam seams[] = {nullptr, copy_refused, copy_then_refuse};
    /* within the first part; across into the last one; the whole input */
    const struct {
        long offset;
        uint64_t count;
    } cases[] = {{1000, 5000}, {123, 300000 - 123 + 40000}, {0, 370000}};

    for (const auto &c : cases) {
        std::vector<KernelCopyOutcome> outcomes;
        for (Seam seam : seams) {
            KernelCopyOutcome outcome;
            copy_calls = 0;
            // The seam replaces copy_file_range in the shared call table until
            // reset_file_call_table at 416. That reset must follow every run, or later runs keep
            // the seam.
            file_call_table.copy_file_range = seam != nullptr ? seam : ::copy_file_range;
            archtest::RunResult run = archtest::run_archiver({"zip"}, [&] {
                archive_io.in_path = path;
                split_in.total_disks = 2;
                split_in.current_in_disk = 0;
                archive_io.y.reset(std::tmpfile());
                /* Bytes still in the output stream's buffer come first. */
                std::fputs("head", archive_io.y.get());
                open_input_part(input_split_name(path, 0));
                std::fseek(archive_io.in_file.get(), c.offset, SEEK_SET);
                std::fgetc(archive_io.in_file.get());   /* fills the input buffer */
                // The fgetc moved the descriptor past offset by a whole buffer. Seeking back makes
                // the copy start from the stream's position, not the descriptor's.
                std::fseek(archive_io.in_file.get(), c.offset, SEEK_SET);
                outcome.result = copy_archive_bytes(c.count);
                // "tail" written after the copy checks that the output stream's position comes out
                // right after the copied bytes.
                std::fputs("tail", archive_io.y.get());
                outcome.output = archtest::read_stream(archive_io.y.get());
                outcome.in_position = std::ftell(archive_io.in_file.get());
                outcome.disk = split_in.current_in_disk;
                outcome.this_split = split_out.bytes_this_split;
                outcome.this_entry = split_out.bytes_this_entry;
                return 0;
            });
            reset_file_call_table();
            EXPECT_EQ(run.status, 0) << run.text;
            outcomes.push_back(outcome);
        }
        const std::string whole = one + last;
        const std::string expected = "head" + whole.substr(c.offset, c.count) + "tail";
        for (std::size_t i = 0; i < outcomes.size(); i++) {
            SCOPED_TRACE("offset " + std::to_string(c.offset) + ", seam " + std::to_string(i));
            EXPECT_EQ(outcomes[i].result, 0);
            EXPECT_TRUE(outcomes[i].output == expected);
            // The stream runs are checked against the first run, where the real kernel copy is
            // used.
            EXPECT_EQ(outcomes[i].in_position, outcomes[0].in_position);
            EXPECT_EQ(outcomes[i].disk, outcomes[0].disk);
            // Both counters must equal the bytes copied, whichever way the bytes went.
            EXPECT_EQ(outcomes[i].this_split, c.count);
            EXPECT_EQ(outcomes[i].this_entry, c.count);
        }
    }
}

/* A whole update run (-u adding one new file) writes the same archive
 * whether the unchanged entries are copied by the kernel or through the
 * streams. */
TEST(CopyArchiveBytes, UpdateRunWritesTheSameArchiveByKernelAndByStreams)
{
    archtest::TempDir scratch;
    const std::string dir = scratch.path();
    scratch.write("a.txt", pattern(200000, 6));
    scratch.write("b.bin", pattern(50000, 7));
    scratch.write("c.txt", "small");
    const std::string base = dir + "/base.zip";
    archtest::RunResult made = archtest::run_archiver(
        {"zip", "-q", "-X", base, dir + "/a.txt", dir + "/b.bin", dir + "/c.txt"});
    ASSERT_EQ(made.status, 0) << made.text;
    const std::string original = archtest::read_file(base);
    // d.txt is new, so -u adds it and copies the three unchanged entries from the old archive.
    scratch.write("d.txt", "new, and longer");

    using Seam = ssize_t (*)(int, off_t *, int, off_t *, std::size_t, unsigned int);
    const Seam seams[] = {nullptr, copy_refused, copy_then_refuse};
    std::vector<std::string> archives;
    for (Seam seam : seams) {
        const std::string name = dir + "/run" + std::to_string(archives.size()) + ".zip";
        // Each run updates a fresh copy of the same base archive, so the three results can be
        // compared byte for byte.
        scratch.write("run" + std::to_string(archives.size()) + ".zip", original);
        copy_calls = 0;
        file_call_table.copy_file_range = seam != nullptr ? seam : ::copy_file_range;
        archtest::RunResult run = archtest::run_archiver(
            {"zip", "-q", "-X", "-u", name, dir + "/a.txt", dir + "/b.bin", dir + "/c.txt", dir + "/d.txt"});
        reset_file_call_table();
        EXPECT_EQ(run.status, 0) << run.text;
        archives.push_back(archtest::read_file(name));
    }
    // The update must have added an entry, or the comparison below would not touch the copy path.
    EXPECT_TRUE(archives[0].size() > original.size());
    EXPECT_TRUE(archives[1] == archives[0]);
    EXPECT_TRUE(archives[2] == archives[0]);
}

/* The seek of the output forward, past the bytes a kernel copy wrote:
 * fails with EIO. */
int output_seek_forward_failing(FILE *stream, off_t offset, int whence)
{
    // Only a SEEK_SET of the output stream to a place beyond its current ftello position fails.
    // Every other seek goes to the real fseeko.
    if (stream == archive_io.y.get() && whence == SEEK_SET && offset > ftello(stream)) {
        errno = EIO;
        return -1;
    }
    return fseeko(stream, offset, whence);
}

/* The output's seek behind the bytes the kernel copied failing is the
 * output's failure: the run ends with 14 (WRITE), never with 11, which
 * would say the input could not be read; the old archive stays. */
TEST(CopyArchiveBytes, FailedSeekOfTheOutputAfterAKernelCopyIsAnOutputFailure)
{
    archtest::TempDir scratch;
    scratch.write("a.bin", pattern(200000, 8));
    scratch.write("new.txt", "new");
    const std::string archive = scratch.file("t.zip");
    // The base archive holds one 200000-byte entry that the next run copies. -j stores it without
    // its directory.
    ASSERT_EQ(archtest::run_archiver({"zip", "-q", "-j", archive, scratch.file("a.bin")}).status,
              0);
    const std::string before = archtest::read_file(archive);
    // The seam stays in place for the whole update run, until the reset.
    file_call_table.fseeko = output_seek_forward_failing;
    archtest::RunResult run =
        archtest::run_archiver({"zip", "-j", archive, scratch.file("new.txt")});
    reset_file_call_table();
    EXPECT_EQ(run.status, 14) << run.text;
    EXPECT_EQ(run.text, "zip I/O error: Input/output error\n"
                        "zip error: Output file write failure (seek failed after copying "
                        "archive bytes)\n");
    // The failed run leaves the old archive byte for byte as it was.
    EXPECT_TRUE(archtest::read_file(archive) == before);
    // Only the three files remain in the directory, so the run left no other file behind.
    EXPECT_EQ(archtest::names_in(scratch.path()),
              (std::vector<std::string>{"a.bin", "new.txt", "t.zip"}));
}

} // namespace
