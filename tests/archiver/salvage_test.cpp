/*
 * salvage_test.cpp --
 *
 *	Tests of the salvage (-FF): damaged archives written by
 *	tests/copy_checks.py are salvaged, each in a child process with the
 *	answers to its questions on standard input, and every entry that
 *	could be recovered must come out byte for byte as in the whole
 *	archive it was made from (checked with zipfile and bsdtar).
 */

#include "archiver/base/messages.h"
#include "archiver/driver/run_frame.h"
#include "archiver/base/run_state.h"
#include "archiver/command/option_loop.h"
#include "archiver/format/archive_reader.h"
#include "tests/archiver/call_faults.h"
#include "tests/archiver/copy_support.h"
#include "tests/archiver/option_child.h"
#include "tests/archiver/output_writer.h"
#include "tests/archiver/run_helper.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

namespace {

using copytest::checked;
using copytest::damaged_fixture;

/*
 * The body of a salvage run: the option loop, the output opened at
 * --out, the reader (which salvages under -FF), a line "R|result|entries"
 * and the directory and end records of what was salvaged.
 */
int salvage_body()
{
    using namespace archiver;
    // Parses the words; any status other than RUN_GOES_ON is returned before anything is opened.
    int status = read_command_line();
    if (status != RUN_GOES_ON) {
        return status;
    }
    // "w+b" creates or truncates the --out file for both writing and reading; failure goes to
    // fatal_error with the create error code.
    FILE *out = std::fopen(archive_io.out_path.c_str(), "w+b");
    if (out == nullptr) {
        fatal_error(ziperr::CREAT, archive_io.out_path.c_str());
    }
    // archive_io.y takes over the stream, and tempzip names the same path as --out.
    archive_io.y.reset(out);
    archive_io.tempzip = archive_io.out_path;
    // Under -FF the reader salvages; its return code becomes the line's second field.
    int code = read_archive();
    std::ostringstream line;
    // Fields in order: read_archive's code, the entries in lists.zfiles, the archive comment,
    // whether the input is still open, and whether tempzn matches the split's byte count.
    // R|0|4||closed|counted thus reads code 0, four entries, no comment.
    line << "R|" << code << "|" << lists.zfiles.size() << "|" << archive_io.zcomment << "|"
         << (archive_io.in_file ? "open" : "closed") << "|"
         << (archive_io.tempzn == split_out.bytes_this_split ? "counted" : "miscounted");
    int noisy = streams.noisy;
    streams.noisy = 1;   /* the line is the test's, also under -q */
    print_info_line(line.str().c_str(), "");
    // Restoring the saved value keeps later output under the run's own quiet setting.
    streams.noisy = noisy;
    // The directory and end record of what was salvaged are written with the comment read, and the
    // output is finished before complete_run(0).
    archtest::write_directory(archive_io.zcomment);
    archtest::finish_output();
    return complete_run(0);
}

// One salvage of a damaged fixture: its options and answers, the text expected, and what to
// compare afterwards; title heads every failure message.
struct SalvageCase {
    const char *title;
    const char *archive;                 /* in the damaged fixtures */
    std::vector<std::string> options;
    const char *answers;                 /* standard input */
    std::string result;                  /* the "R|" line */
    const char *original;                /* NULL: nothing to compare */
    std::vector<std::string> recovered;  /* names to compare; empty: all */
    bool salvaged_only;                  /* no central directory: comments lost */
    std::vector<std::string> lines;      /* expected in this order */
    const char *question;                /* expected on standard output */
};

class Salvage : public ::testing::TestWithParam<SalvageCase> {};

// It has no newline and must be all of standard output when a case expects it; cases that never
// ask expect an empty string.
const char *const QUESTION = "Is this a single-disk archive?  (y/n): ";

TEST_P(Salvage, RecoveredEntriesAreByteExact)
{
    const SalvageCase &c = GetParam();
    archtest::TempDir scratch;
    std::string source = damaged_fixture(c.archive);
    // A fixture named with a folder, such as split/set.zip, is a set of parts: the whole folder is
    // copied to scratch/in and the salvage reads that copy, with the sibling parts beside the
    // named one.
    if (std::string(c.archive).find('/') != std::string::npos) {
        std::filesystem::copy(std::filesystem::path(source).parent_path(), scratch.file("in"));
        source = scratch.file("in/") + std::filesystem::path(source).filename().string();
    }
    // zip -FF, then the case's options, then --out scratch/salvaged.zip and the source last.
    std::vector<std::string> words = {"zip", "-FF"};
    words.insert(words.end(), c.options.begin(), c.options.end());
    words.insert(words.end(), {"--out", scratch.file("salvaged.zip"), source});
    archtest::ChildSetup setup;
    // The answers become standard input, and salvage_body replaces the run flow in the child.
    setup.input = c.answers;
    setup.body = salvage_body;
    archtest::ChildRun run = archtest::run_in_child(words, setup);
    // The child's status is 0 even where the R line carries a nonzero code, as R|9 shows;
    // read_archive's code is checked through the line.
    ASSERT_EQ(run.status, 0) << c.title << "\n" << run.text << run.err;
    EXPECT_EQ(run.out, c.question) << c.title;

    // The case's lines, then its R line, must appear in this order; other lines may come between,
    // and each expected line is matched at most once.
    std::vector<std::string> expected = c.lines;
    expected.push_back(c.result);
    std::istringstream text(run.text);
    std::string line;
    std::size_t at = 0;
    // Expected A, B, R against text A, x, B, R gives at 3; if B never appears, at stays 1 and the
    // message names B.
    while (at < expected.size() && std::getline(text, line)) {
        if (line == expected[at]) {
            at++;
        }
    }
    // expected always holds the R line, so size minus one is a valid index, and min keeps the
    // index in range.
    EXPECT_EQ(at, expected.size()) << c.title << ": missing " << expected[std::min(at, expected.size() - 1)]
                                   << "\n" << run.text;
    // Cases where nothing is recovered give no original and skip the comparison.
    if (c.original != nullptr) {
        std::vector<std::string> compare = {"compare"};
        // --salvaged goes with cases marked salvaged_only, where comments are not carried over.
        if (c.salvaged_only) {
            compare.push_back("--salvaged");
        }
        compare.push_back(damaged_fixture(c.original));
        compare.push_back(scratch.file("salvaged.zip"));
        // With names given, only those entries are compared; with none, every entry is.
        compare.insert(compare.end(), c.recovered.begin(), c.recovered.end());
        // checked returns the compare helper's verdict text, which must be exactly "same".
        EXPECT_EQ(checked(compare), "same") << c.title << "\n" << run.text;
    }
}

// The prefix of the archiver's warning lines, leading spaces included.
const std::string W = "        zip warning: ";

// Each case pairs a fixture with answers on standard input. After "n" and then "e" the run ends
// with code 2 and no entries, and with no answer at all it ends with code 9. Quiet cases expect no
// question and no lines besides the R line, and the garbage fixture keeps its comment in the R
// line.
INSTANTIATE_TEST_SUITE_P(
    DamagedArchives, Salvage,
    ::testing::Values(
        SalvageCase{"cut central directory, answer y",
                    "cut_cd.zip",
                    {},
                    "y\n",
                    "R|0|4||closed|counted",
                    "cut_cd.orig.zip",
                    {},
                    true,
                    {W + "Missing end (EOCDR) signature - either this archive",
                     "                     is not readable or the end is damaged",
                     "  Assuming single-disk archive", "Scanning for entries...",
                     " copying: a.txt  (984 bytes)", " copying: dir/b.bin  (3000 bytes)",
                     " copying: c.txt  (8 bytes)", " copying: d.txt  (0 bytes)"},
                    QUESTION},
        SalvageCase{"cut central directory, quiet",
                    "cut_cd.zip",
                    {"-q"},
                    "",
                    "R|0|4||closed|counted",
                    "cut_cd.orig.zip",
                    {},
                    true,
                    {},
                    ""},
        SalvageCase{"cut central directory, answer n, then e at the missing part",
                    "cut_cd.zip",
                    {},
                    "n\ne\n",
                    "R|2|0||closed|counted",
                    nullptr,
                    {},
                    true,
                    {"Scanning for entries...", W + "user ended reading - closing archive"},
                    QUESTION},
        SalvageCase{"cut central directory, no answer at all",
                    "cut_cd.zip",
                    {},
                    "",
                    "R|9|0||closed|counted",
                    nullptr,
                    {},
                    true,
                    {"Scanning for entries..."},
                    QUESTION},
        SalvageCase{"garbage after the end record",
                    "garbage.zip",
                    {},
                    "",
                    "R|0|4|the comment|closed|counted",
                    "garbage.orig.zip",
                    {},
                    false,
                    {" Found end record (EOCDR) - says expect single disk archive",
                     "  Found archive comment", "Scanning for entries...",
                     "Central Directory found...", "EOCDR found ( 1   4412)...",
                     W + "unexpected signature 50 4b 09 09 on disk 0 at 4445", "",
                     W + "skipping this signature..."},
                    ""},
        SalvageCase{"entries after a truncated one",
                    "truncated.zip",
                    {},
                    "",
                    "R|0|5||closed|counted",
                    "truncated.orig.zip",
                    {"first.txt", "a.txt", "dir/b.bin", "c.txt", "d.txt"},
                    false,
                    {" copying: big.bin  (200000 bytes)", W + "entry truncated: big.bin",
                     W + "expected compressed/stored size 200000, actual 5580",
                     " copying: a.txt  (984 bytes)", "no local entry: big.bin"},
                    ""},
        SalvageCase{"a descriptor that cannot be found",
                    "lost_descriptor.zip",
                    {"-q"},
                    "",
                    "R|0|3||closed|counted",
                    "lost_descriptor.orig.zip",
                    {"dir/b.bin", "c.txt", "d.txt"},
                    true,
                    {},
                    ""},
        SalvageCase{"a descriptor that cannot be found, the scan goes on behind it",
                    "lost_descriptor.zip",
                    {},
                    "y\n",
                    "R|0|3||closed|counted",
                    "lost_descriptor.orig.zip",
                    {"dir/b.bin", "c.txt", "d.txt"},
                    true,
                    {"Scanning for entries...", " copying: a.txt ",
                     W + "no end of stream entry found: a.txt",
                     W + "rewinding and scanning for later entries",
                     " copying: dir/b.bin  (3000 bytes)", " copying: c.txt  (8 bytes)",
                     " copying: d.txt  (0 bytes)"},
                    QUESTION},
        SalvageCase{"Zip64 local fields and UTF-8 names",
                    "zip64_seek.zip",
                    {"-q"},
                    "",
                    "R|0|3||closed|counted",
                    "zip64_seek.orig.zip",
                    {},
                    true,
                    {},
                    ""},
        SalvageCase{"Zip64 data descriptors and UTF-8 names",
                    "zip64_stream.zip",
                    {},
                    "y\n",
                    "R|0|3||closed|counted",
                    "zip64_stream.orig.zip",
                    {},
                    true,
                    {"  Assuming single-disk archive"},
                    QUESTION},
        SalvageCase{"stray empty-named header, bad disk numbers",
                    "stray.zip",
                    {},
                    "y\n",
                    "R|0|4||closed|counted",
                    "stray.orig.zip",
                    {},
                    false,
                    {W + "End record (EOCDR) has bad disk numbers - ignoring EOCDR",
                     "  Assuming single-disk archive", " copying: dir/b.bin  (3000 bytes)",
                     W + "zero-length name in local header", W + "Skipping:  ",
                     " copying: c.txt  (8 bytes)", "Central Directory found..."},
                    QUESTION},
        SalvageCase{"a rewrite that would change the header's length",
                    "unicode_central.zip",
                    {},
                    "",
                    "R|0|2||closed|counted",
                    "unicode_central.orig.zip",
                    {},
                    false,
                    {"Central Directory found...",
                     W + "local header would change its length - not rewritten: cafe.txt"},
                    ""},
        SalvageCase{"split set with a spanning marker",
                    "split/set.zip",
                    {},
                    "",
                    "R|0|4||closed|counted",
                    "split.orig.zip",
                    {},
                    false,
                    {" Found end record (EOCDR) - says expect 3 splits", "Scanning for entries...",
                     "  Found spanning marker - expected as this is split (multi-disk) archive...",
                     "Central Directory found..."},
                    ""}));

/* A name of a numbered part is refused. */
TEST(SalvageStart, PartNameIsRefused)
{
    // A file named like a numbered part, holding only two bytes, is handed to -FF directly.
    archtest::TempDir scratch;
    const std::string part = scratch.write("set.z01", "PK");
    archtest::ChildSetup setup;
    setup.body = salvage_body;
    archtest::ChildRun run =
        archtest::run_in_child({"zip", "-FF", "--out", scratch.file("o.zip"), part}, setup);
    // The refusal ends read_archive only: the child exits with 0 while the R line carries code 3
    // and no entries.
    ASSERT_EQ(run.status, 0) << run.text << run.err;
    EXPECT_NE(run.text.find(W + "if archive to fix is split archive, need to provide\n"
                                "      path of the last split with .zip extension,\n"),
              std::string::npos)
        << run.text;
    EXPECT_NE(run.text.find("R|3|0|"), std::string::npos) << run.text;
}

} // namespace

namespace {

/* Through the whole run flow: the salvaged archive takes the --out name
 * and ends with its own end record. */
TEST(SalvageFlow, RepairedArchiveThroughTheRunFlow)
{
    // No setup.body, so the archiver's whole run flow writes the --out file; y answers the
    // single-disk question if one is asked.
    for (const char *name : {"truncated", "lost_descriptor", "zip64_stream"}) {
        archtest::TempDir scratch;
        archtest::ChildSetup setup;
        setup.input = "y\n";
        archtest::ChildRun run = archtest::run_in_child(
            {"zip", "-FF", damaged_fixture(std::string(name) + ".zip"), "--out",
             scratch.file("fixed.zip")},
            setup);
        ASSERT_EQ(run.status, 0) << name << "\n" << run.text << run.err;
        std::string fixed = archtest::read_file(scratch.file("fixed.zip"));
        // An end record without a comment is 22 bytes, so its signature must start exactly 22
        // bytes before the end of the file.
        ASSERT_GE(fixed.size(), 22u);
        EXPECT_EQ(fixed.substr(fixed.size() - 22, 4), std::string("PK\x05\x06", 4)) << name;
        std::vector<std::string> compare = {"compare", "--salvaged",
                                            damaged_fixture(std::string(name) + ".orig.zip"),
                                            scratch.file("fixed.zip")};
        // For truncated and lost_descriptor only the listed recoverable names are compared;
        // zip64_stream compares every entry.
        if (std::string(name) == "truncated") {
            compare.insert(compare.end(), {"first.txt", "a.txt", "dir/b.bin", "c.txt", "d.txt"});
        } else if (std::string(name) == "lost_descriptor") {
            compare.insert(compare.end(), {"dir/b.bin", "c.txt", "d.txt"});
        }
        EXPECT_EQ(checked(compare), "same") << name << "\n" << run.text;
    }
}

/*
 * A read error met by the scan is no end of the damaged archive: the
 * repair ends with code 11, the system's reason and the archive's name,
 * and leaves no file behind (the temporary archive goes under -b beside
 * the --out name).  A folder opens and refuses every read (EISDIR);
 * /proc/self/mem, named through a link, fails with EIO at offset 0.
 * Before, the scan ended there and an empty archive took the --out name.
 */
TEST(SalvageFlow, ReadErrorEndsTheRepair)
{
    struct Input {
        const char *target;   /* of the link mem.zip; NULL: the folder folder.zip */
        const char *reason;
    };
    // Each input pairs with the text of its system error as printed after "zip I/O error:".
    const Input inputs[] = {{nullptr, "Is a directory"}, {"/proc/self/mem", "Input/output error"}};
    for (const Input &input : inputs) {
        archtest::TempDir scratch;
        std::string archive = scratch.file("mem.zip");
        if (input.target == nullptr) {
            archive = scratch.mkdir("folder.zip");
        } else {
            ASSERT_EQ(symlink(input.target, archive.c_str()), 0);
        }
        SCOPED_TRACE(archive);
        // Taken before the run; the same listing afterwards shows that neither the temporary
        // archive under -b nor fixed.zip was left.
        const std::vector<std::string> names = archtest::names_in(scratch.path());
        archtest::ChildSetup setup;
        setup.input = "y\n";
        archtest::ChildRun run = archtest::run_in_child(
            {"zip", "-FF", "-b", scratch.path(), archive, "--out", scratch.file("fixed.zip")},
            setup);
        // The text must end with the system reason, then the read-failure line naming the input.
        EXPECT_EQ(run.status, 11) << run.text << run.err;
        const std::string tail = std::string("zip I/O error: ") + input.reason +
                                 "\nzip error: Input file read failure (" + archive + ")\n";
        EXPECT_GE(run.text.size(), tail.size());
        // min keeps substr in range when the text is shorter than the tail, so the EXPECT_GE
        // failure is reported rather than an exception thrown.
        EXPECT_EQ(run.text.substr(run.text.size() - std::min(run.text.size(), tail.size())),
                  tail)
            << run.text;
        EXPECT_EQ(archtest::names_in(scratch.path()), names);
    }
}

/*
 * A read error in a part of a split archive names that part, not the
 * archive's last part: -FF over s.zip whose second part cannot be read
 * ends with 11 and "(.../s.z02)", and no --out file.
 */
TEST(SalvageFlow, ReadErrorNamesThePartThatFailed)
{
    archtest::TempDir scratch;
    std::string noise;
    // A linear congruential generator from a fixed seed, keeping the top byte of each step, makes
    // 200000 bytes that the -s 64k archive spreads over three numbered parts plus s.zip, as the
    // listing asserts.
    for (uint32_t x = 7; noise.size() < 200000;) {
        x = x * 1103515245u + 12345u;
        noise += static_cast<char>(x >> 24);
    }
    scratch.write("noise.bin", noise);
    const std::string archive = scratch.file("s.zip");
    // Built in this process with the archiver's own body; -j stores the file without its folder.
    ASSERT_EQ(archtest::run_archiver({"zip", "-q", "-j", "-s", "64k", archive,
                                      scratch.file("noise.bin")})
                  .status,
              0);
    const std::vector<std::string> names = archtest::names_in(scratch.path());
    ASSERT_EQ(names, (std::vector<std::string>{"noise.bin", "s.z01", "s.z02", "s.z03", "s.zip"}));
    // Declared outside the block so the result outlives the CallFaults object.
    archtest::RunResult run{};
    {
        // fread on s.z02 gets EIO; faults.failed() must be 1 after the run.
        archtest::CallFaults faults({{archtest::Call::FREAD, "s.z02", EIO}});
        run = archtest::run_archiver({"zip", "-FF", archive, "--out", scratch.file("f.zip")});
        EXPECT_EQ(faults.failed(), 1);
    }
    EXPECT_EQ(run.status, 11) << run.text;
    const std::string tail = "zip I/O error: Input/output error\n"
                             "zip error: Input file read failure (" + scratch.file("s.z02") + ")\n";
    EXPECT_EQ(run.text.substr(run.text.size() - std::min(run.text.size(), tail.size())), tail)
        << run.text;
    // An unchanged listing shows no f.zip and no other new file in the folder.
    EXPECT_EQ(archtest::names_in(scratch.path()), names);
}

} // namespace
