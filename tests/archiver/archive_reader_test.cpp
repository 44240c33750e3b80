/*
 * archive_reader_test.cpp --
 *
 *	Tests of the archive reader: a table of crafted archives, each read
 *	for update in a run of its own and ending in a correct read or its
 *	exact error; archives written by Python's zipfile and by bsdtar read
 *	with every field as zipfile sees it; the local header reader and the
 *	Unicode Path settings.  The archives are written before the tests by
 *	tests/make_crafted_archives.py and tests/peer_archives.py into
 *	KESTROVE_READER_FIXTURES.
 */

#include "archiver/base/messages.h"
#include "archiver/driver/run_frame.h"
#include "archiver/base/run_state.h"
#include "archiver/command/option_loop.h"
#include "archiver/format/archive_reader.h"
#include "archiver/format/record_readers.h"
#include "tests/archiver/call_faults.h"
#include "tests/archiver/option_child.h"
#include "tests/archiver/run_helper.h"

#include <gtest/gtest.h>

#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

namespace {

using archiver::archive_entry;

// Every fixture path in this file is built on this directory, and the expected error lines that
// name a crafted archive join it in the same way, so it must be the same string that the fixture
// scripts wrote to.
const std::string FIXTURES = KESTROVE_READER_FIXTURES;

// Split parts are reached through a subdirectory name, as in crafted("split/arch.z01").
std::string crafted(const std::string &name)
{
    return FIXTURES + "/crafted/" + name;
}

// Writes two lowercase hex digits per byte, high nibble first: byte 0x0a gives "0a", and an empty
// range gives "". Names, extra fields and comments may hold any bytes, so they are compared as hex
// text.
std::string hex(const void *data, std::size_t length)
{
    static const char digits[] = "0123456789abcdef";
    std::string text;
    // Reading through unsigned char keeps bytes above 0x7f from going negative, so both digit
    // indexes stay within 0..15.
    const unsigned char *p = static_cast<const unsigned char *>(data);
    for (std::size_t i = 0; i < length; i++) {
        text += digits[p[i] >> 4];
        text += digits[p[i] & 15];
    }
    return text;
}

/* One entry in the form in which tests/peer_archives.py prints zipfile's
 * view of it. */
std::string entry_line(const archive_entry &e)
{
    std::ostringstream line;
    // The UTF-8 name is shown only when one was read and general-purpose flag bit 11 (0x0800) is
    // set. With the flag clear, a UTF-8 name taken from an extra field stays out of the line and
    // the stored name is printed.
    const std::string &name = e.utf8_name.empty() || !(e.flags & 0x0800) ? e.stored_name
                                                                         : e.utf8_name;
    // Two 8-digit hex values and a '|' take 17 characters plus the terminator, well within 32. The
    // padding makes a CRC of 0x1f print as "0000001f".
    char times[32];
    std::snprintf(times, sizeof times, "%08x|%08x", e.dos_time, e.crc32);
    // The field order here is the order of every "E|" line in READER_CASES and of the peer
    // script's view. Moving a field breaks both comparisons. Numbers are printed in decimal, and
    // only the time and CRC are in hex.
    line << "E|" << hex(name.data(), name.size()) << '|' << e.version_made_by << '|'
         << e.version_needed << '|' << e.flags << '|' << e.method << '|' << times << '|'
         << e.compressed_size << '|' << e.uncompressed_size << '|' << e.local_header_offset
         << '|' << e.disk_start << '|' << e.internal_attributes << '|' << e.external_attributes
         << '|' << hex(e.central_extra.data(), e.central_extra.size()) << '|'
         << hex(e.entry_comment.data(), e.entry_comment.size());
    return line.str();
}

/*
 * The body of a run that reads its archive for update: the option loop,
 * read_archive, then a summary line ("R|...") and, for up to 20 entries,
 * one line per entry and one "U|stored|utf8|utf8-display" line for each
 * entry with a Unicode name.  A non-zero result ends the run as the run
 * driver ends it: a fatal error with the code and the archive name.
 */
int read_and_report()
{
    using namespace archiver;
    // Any status other than RUN_GOES_ON, such as a usage error, becomes the child's status at
    // once, and the archive is never read.
    int status = read_command_line();
    if (status != RUN_GOES_ON) {
        return status;
    }
    // The code is held back until after the report, so a failing read still shows what state it
    // left. The table's error cases list an "R|...|disks=0" line before their "zip error:" line.
    int code = read_archive();
    std::ostringstream summary;
    // The archive comment is printed raw, so comments holding control bytes appear as they are, as
    // in the expected "comment=note: PK\x05\x06". open= tells whether archive_io.in_file is still
    // set once the read is done.
    summary << "R|entries=" << lists.zfiles.size() << "|zsort=" << lists.zsort.size()
            << "|zsort_utf8=" << lists.zsort_utf8.size() << "|zipbeg=" << archive_io.zipbeg
            << "|cenbeg=" << archive_io.cenbeg << "|disks=" << split_in.total_disks
            << "|comment=" << archive_io.zcomment << "|open=" << (archive_io.in_file ? 1 : 0);
    print_info_line(summary.str().c_str(), "");
    // At most 20 entries get their own lines. The 70,000-entry fixture gets a single "S|" line
    // instead, naming the first and last match_name of both sorted lists, which checks the sort
    // without printing thousands of lines.
    if (lists.zfiles.size() <= 20) {
        for (const archive_entry &e : lists.zfiles) {
            print_info_line(entry_line(e).c_str(), "");
            if (!e.utf8_name.empty()) {
                std::string u = "U|" + e.stored_name + "|" + e.utf8_name + "|" +
                                e.utf8_display_name;
                print_info_line(u.c_str(), "");
            }
        }
    } else if (!lists.zsort.empty()) {
        std::string ends = "S|" + lists.zsort.front()->match_name + "|" +
                           lists.zsort.back()->match_name + "|" +
                           lists.zsort_utf8.front()->match_name + "|" +
                           lists.zsort_utf8.back()->match_name;
        print_info_line(ends.c_str(), "");
    }
    // Ends the run the way the run driver would: the code becomes the status and the archive name
    // goes into the closing "zip error: ... (name)" line that the error rows expect last.
    if (code != 0) {
        fatal_error(code, archive_io.zipfile.c_str());
    }
    // Reached only when read_archive returned 0.
    return complete_run(0);
}

/* The lines of text. */
std::vector<std::string> lines_of(const std::string &text)
{
    // Splits on '\n': a last line with no newline is still kept, a final newline adds no empty
    // line, empty text gives no lines, and a '\r' stays in its line.
    std::vector<std::string> lines;
    std::istringstream in(text);
    std::string line;
    while (std::getline(in, line)) {
        lines.push_back(line);
    }
    return lines;
}

/* Checks that every expected line stands in text as a whole line, in this
 * order. */
void expect_lines_in_order(const std::string &text, const std::vector<std::string> &expected)
{
    // A single forward scan: `at` never moves back, so each wanted line must come after the
    // previous match, and a line wanted twice must appear twice. For text "a\nb\nc" and wanted
    // {"c", "b"}, "c" matches at index 2, the scan ends, and "b" is reported missing.
    std::vector<std::string> lines = lines_of(text);
    std::size_t at = 0;
    for (const std::string &want : expected) {
        bool found = false;
        while (at < lines.size()) {
            if (lines[at++] == want) {
                found = true;
                break;
            }
        }
        EXPECT_TRUE(found) << "missing line (or out of order): \"" << want << "\"\nin:\n" << text;
        // Stops at the first missing line, so one failure is reported rather than every later
        // line.
        if (!found) {
            return;
        }
    }
}

/* Where a case's archive lies. */
enum class Setup {
    // The archive is read where it lies in the fixture directory, and no scratch copy is made.
    NONE,
    SPLIT,            /* the split set copied into the scratch directory */
    SPLIT_MISSING,    /* the same without arch.z02 */
    SPLIT_UPPER,      /* the last part named arch.ZIP */
    SPLIT_NUMBERED,   /* the last part named arch.z03 */
    SPLIT_MOVED,      /* arch.z02 moved into the subdirectory moved/, arch.zip
                         copied there: the parts after an answered
                         question are looked for where it found its part */
};

// The label doubles as the test name through case_name. The status is the exit status of the child
// run.
struct ReaderCase {
    const char *label;
    Setup setup;
    std::vector<std::string> words;   /* after the command name; {d} is the fixture dir */
    std::string answers;              /* standard input */
    int status;
    std::vector<std::string> lines;   /* whole lines, in order */
};

// Replaces every "{d}", searching from the start each time. With dir "/f/crafted",
// "{d}/../out.zip" becomes "/f/crafted/../out.zip".
std::string substitute(std::string word, const std::string &dir)
{
    std::size_t at;
    while ((at = word.find("{d}")) != std::string::npos) {
        word.replace(at, 3, dir);
    }
    return word;
}

void copy_split_set(const archtest::TempDir &scratch, Setup setup)
{
    namespace fs = std::filesystem;
    // The scratch directory is new for each case, so no copy meets an existing file;
    // std::filesystem::copy_file would refuse one by throwing.
    for (const char *part : {"arch.z01", "arch.z02", "arch.zip"}) {
        fs::copy_file(crafted(std::string("split/") + part), scratch.file(part));
    }
    if (setup == Setup::SPLIT_UPPER) {
        fs::rename(scratch.file("arch.zip"), scratch.file("arch.ZIP"));
    } else if (setup == Setup::SPLIT_NUMBERED) {
        fs::rename(scratch.file("arch.zip"), scratch.file("arch.z03"));
    } else if (setup == Setup::SPLIT_MISSING) {
        fs::remove(scratch.file("arch.z02"));
    } else if (setup == Setup::SPLIT_MOVED) {
        scratch.mkdir("moved");
        // The part moves out before arch.zip is copied, so the top level keeps arch.zip and loses
        // arch.z02, while moved/ holds both.
        fs::rename(scratch.file("arch.z02"), scratch.file("moved/arch.z02"));
        fs::copy_file(scratch.file("arch.zip"), scratch.file("moved/arch.zip"));
    }
}

// The three indented warning lines given when no end record is found. Several rows share them.
const std::string NO_END_1 = "        zip warning: missing end signature--probably not a zip file (did you";
const std::string NO_END_2 = "        zip warning: remember to use binary mode when you transferred it?)";
const std::string NO_END_3 = "        zip warning: (if you are trying to read a damaged archive try -F)";
// The first entry's line in the three-entry fixtures, read with offsets as they stand. The -A rows
// expect the same line with a local header offset of 100 in place of 0.
const std::string THREE_ENTRIES_0 =
    "E|616c7068612e747874|798|10|0|0|58b16daf|982d5ce8|12|12|0|0|1|2175008768||";

// Each row runs in a child process of its own. Its lines must appear in order but need not be
// adjacent. "{d}" in the words, the answers and the lines becomes the fixture directory, or the
// scratch directory for split setups.
const ReaderCase READER_CASES[] = {
    {"end record exactly 128 KiB before the end", Setup::NONE,
     {"{d}/end_at_128k.zip"}, "", 0,
     {"R|entries=3|zsort=3|zsort_utf8=3|zipbeg=0|cenbeg=674|disks=1|comment=|open=0",
      THREE_ENTRIES_0}},
    {"end record one byte beyond 128 KiB", Setup::NONE,
     {"{d}/end_beyond_128k.zip"}, "", 3,
     {NO_END_1, NO_END_2, NO_END_3, "R|entries=0|zsort=0|zsort_utf8=0|zipbeg=0|cenbeg=0|disks=0|comment=|open=0",
      "zip error: Zip file structure invalid (" + FIXTURES + "/crafted/end_beyond_128k.zip)"}},
    {"end record beyond 128 KiB under -F", Setup::NONE,
     {"-F", "--out", "{d}/../out.zip", "{d}/end_beyond_128k.zip"}, "", 3,
     {"        zip warning: bad archive - missing end signature",
      "        zip warning: (If downloaded, was binary mode used?  If not, the",
      "        zip warning:  archive may be scrambled and not recoverable)",
      "        zip warning: Can't use -F to fix (try -FF)"}},
    {"a whole end record inside the archive comment", Setup::NONE,
     {"{d}/comment_end_sig.zip"}, "", 0,
     {"R|entries=3|zsort=3|zsort_utf8=3|zipbeg=0|cenbeg=674|disks=1|comment=note: PK\x05\x06"},
    },
    {"0 entries and a comment", Setup::NONE, {"{d}/empty_comment.zip"}, "", 0,
     {"R|entries=0|zsort=0|zsort_utf8=0|zipbeg=0|cenbeg=0|disks=1|comment=just a comment|open=0"}},
    {"an end record cut short", Setup::NONE, {"{d}/end_cut_short.zip"}, "", 3,
     {"        zip warning: end of central directory record cut short: {d}/end_cut_short.zip",
      "R|entries=0|zsort=0|zsort_utf8=0|zipbeg=0|cenbeg=0|disks=0|comment=|open=0",
      "zip error: Zip file structure invalid ({d}/end_cut_short.zip)"}},
    {"a comment that would run past the file", Setup::NONE, {"{d}/comment_past_end.zip"}, "", 2,
     {"R|entries=0|zsort=0|zsort_utf8=0|zipbeg=0|cenbeg=0|disks=1|comment=|open=1",
      "zip error: Unexpected end of zip file (" + FIXTURES + "/crafted/comment_past_end.zip)"}},
    {"100 bytes in front, -A", Setup::NONE, {"-A", "{d}/leading100.zip"}, "", 0,
     {"Zip entry offsets appear off by 100 bytes - correcting...",
      "R|entries=4|zsort=4|zsort_utf8=4|zipbeg=100|cenbeg=1200|disks=1|comment=|open=0",
      "E|616c7068612e747874|798|10|0|0|58b16daf|982d5ce8|12|12|100|0|1|2175008768||"}},
    {"100 bytes in front, -F", Setup::NONE,
     {"-F", "--out", "{d}/../out.zip", "{d}/leading100.zip"}, "", 0,
     {"Zip entry offsets appear off by 100 bytes - correcting...",
      "R|entries=4|zsort=4|zsort_utf8=4|zipbeg=100|cenbeg=1200|disks=1|comment=|open=0"}},
    {"100 bytes in front, offsets as they stand", Setup::NONE, {"{d}/leading100.zip"}, "", 0,
     {"R|entries=4|zsort=4|zsort_utf8=4|zipbeg=0|cenbeg=1100|disks=1|comment=|open=0",
      THREE_ENTRIES_0}},
    {"Zip64 end records", Setup::NONE, {"{d}/zip64.zip"}, "", 0,
     {"R|entries=3|zsort=3|zsort_utf8=3|zipbeg=0|cenbeg=674|disks=1|comment=|open=0",
      THREE_ENTRIES_0,
      "E|6469722f626574612e747874|798|10|0|0|58b16daf|39faa4e4|30|30|51|0|1|2175008768|"
      "01001000" "1e00000000000000" "1e00000000000000|"}},
    {"Zip64 end record misplaced", Setup::NONE, {"{d}/zip64_misplaced.zip"}, "", 0,
     {"        zip warning: Zip64 EOCDR not found where expected - compensating",
      "        zip warning: (try -A to adjust offsets)",
      "R|entries=3|zsort=3|zsort_utf8=3|zipbeg=0|cenbeg=774|disks=1|comment=|open=0",
      THREE_ENTRIES_0}},
    {"Zip64 end record misplaced, -A", Setup::NONE, {"-A", "{d}/zip64_misplaced.zip"}, "", 0,
     {"Zip entry offsets appear off by 100 bytes - correcting...",
      "R|entries=3|zsort=3|zsort_utf8=3|zipbeg=100|cenbeg=774|disks=1|comment=|open=0",
      "E|616c7068612e747874|798|10|0|0|58b16daf|982d5ce8|12|12|100|0|1|2175008768||"}},
    {"Zip64 end record needs version 5.1", Setup::NONE, {"{d}/zip64_v51.zip"}, "", 3,
     {"        zip warning: This archive requires version 5.1",
      "        zip warning: Zip currently only supports up to version 4.6 archives",
      "        zip warning: (up to 4.5 if bzip2 is not compiled in)",
      "        zip warning: Try -F to attempt to read anyway"}},
    {"Zip64 end record needs version 5.1, -F", Setup::NONE,
     {"-F", "--out", "{d}/../out.zip", "{d}/zip64_v51.zip"}, "", 0,
     {"        zip warning: This archive requires version 5.1",
      "        zip warning: If -F fails try -FF to try to salvage something",
      "R|entries=3|zsort=3|zsort_utf8=3|zipbeg=0|cenbeg=674|disks=1|comment=|open=0"}},
    {"70,000 entries counted off by 64K", Setup::NONE, {"{d}/count_off_64k.zip"}, "", 0,
     {"        zip warning: expected 4464 entries but found 70000",
      "        zip warning: Off by mod 64KB - assume archive from old zip, continuing ...",
      "R|entries=70000|zsort=70000|zsort_utf8=70000|zipbeg=0|cenbeg=2520000|disks=1|comment=|open=0",
      "S|f00000|f69999|f00000|f69999"}},
    {"3 entries announced as 4", Setup::NONE, {"{d}/count_wrong.zip"}, "", 3,
     {"        zip warning: expected 4 entries but found 3",
      "R|entries=3|zsort=3|zsort_utf8=3|zipbeg=0|cenbeg=168|disks=1|comment=|open=0"}},
    {"3 entries announced as 1,000,000 (16,960 in 16 bits)", Setup::NONE, {"{d}/count_huge.zip"}, "", 3,
     {"        zip warning: central directory of 190 bytes cannot hold 16960 entries",
      "R|entries=0|zsort=0|zsort_utf8=0|zipbeg=0|cenbeg=674|disks=1|comment=|open=0"}},
    {"an empty name", Setup::NONE, {"{d}/empty_name.zip"}, "", 3,
     {"        zip warning: zero-length name for entry #2",
      "R|entries=1|zsort=1|zsort_utf8=1|zipbeg=0|cenbeg=674|disks=1|comment=|open=1"}},
    {"an empty name, -F", Setup::NONE,
     {"-F", "--out", "{d}/../out.zip", "{d}/empty_name.zip"}, "", 3,
     {"Zip entry offsets do not need adjusting",
      "        zip warning: zero-length name for entry #2",
      "        zip warning: skipping this entry...",
      "        zip warning: expected 3 entries but found 2",
      "R|entries=2|zsort=2|zsort_utf8=2|zipbeg=0|cenbeg=674|disks=1|comment=|open=0"}},
    {"-F in place", Setup::NONE, {"-F", "{d}/leading100.zip"}, "", 16,
     {"        zip warning: must use --out when fixing an archive"}},
    {"a name flagged as UTF-8 that is not UTF-8", Setup::NONE, {"{d}/utf8_invalid.zip"}, "", 0,
     {"        zip warning: illegal UTF-8 name: bad-\xff\xfe.txt",
      "R|entries=3|zsort=3|zsort_utf8=3|zipbeg=0|cenbeg=675|disks=1|comment=|open=0",
      "E|6261642dfffe2e747874|798|10|2048|0|58b16daf|982d5ce8|12|12|0|0|1|2175008768||",
      "U|bad-\xff\xfe.txt|bad-\xff\xfe.txt|bad-\xff\xfe.txt"}},
    {"cut inside the central directory", Setup::NONE, {"{d}/truncated_cd.zip"}, "", 3,
     {NO_END_1, NO_END_2, NO_END_3}},
    {"a central name that runs past the file", Setup::NONE, {"{d}/truncated_name.zip"}, "", 2,
     {"R|entries=2|zsort=2|zsort_utf8=2|zipbeg=0|cenbeg=674|disks=1|comment=|open=1",
      "zip error: Unexpected end of zip file (" + FIXTURES + "/crafted/truncated_name.zip)"}},
    {"a local signature inside the directory", Setup::NONE, {"{d}/bad_signature.zip"}, "", 3,
     {"        zip warning: unexpected signature on disk 0 at 729",
      "        zip warning: archive not in correct format: " + FIXTURES +
          "/crafted/bad_signature.zip",
      "        zip warning: (try -F to attempt recovery)"}},
    {"a local signature inside the directory, -F", Setup::NONE,
     {"-F", "--out", "{d}/../out.zip", "{d}/bad_signature.zip"}, "", 3,
     {"        zip warning: bad archive - unexpected signature 50 4b 03 04 on disk 0 at 729",
      "        zip warning: skipping this signature...",
      "        zip warning: expected 3 entries but found 2"}},
    {"a Unicode Path field of 3 bytes", Setup::NONE, {"{d}/unicode_short.zip"}, "", 3,
     {"        zip warning: Unicode Path extra field runs past its block or is too short: "
      "alpha.txt"}},
    {"a Zip64 field too short for its value", Setup::NONE, {"{d}/zip64_short.zip"}, "", 3,
     {"        zip warning: Zip64 extra field runs past its block or is too short: gamma.bin",
      "R|entries=2|zsort=2|zsort_utf8=2|zipbeg=0|cenbeg=674|disks=1|comment=|open=1"}},
    {"a Zip64 field longer than its block", Setup::NONE, {"{d}/zip64_past_block.zip"}, "", 3,
     {"        zip warning: Zip64 extra field runs past its block or is too short: gamma.bin"}},
    /* An end record counts only when its directory ends where the end
     * records begin; a Zip64 locator only when it leads to a Zip64 end
     * record that agrees with the end record. */
    {"an end record of 0 entries before a directory of 3", Setup::NONE, {"{d}/zero_count.zip"},
     "", 3,
     {"        zip warning: expected 0 entries but found 3",
      "        zip warning: (if you are trying to read a damaged archive try -FF)",
      "R|entries=3|zsort=3|zsort_utf8=3|zipbeg=0|cenbeg=674|disks=1|comment=|open=0"}},
    {"an end record of 0 entries before a directory of 3, -F", Setup::NONE,
     {"-F", "--out", "{d}/../out.zip", "{d}/zero_count.zip"}, "", 3,
     {"        zip warning: expected 0 entries but found 3", "        zip warning: (try -FF)"}},
    {"a Zip64 end record of no entries beside an end record of 3", Setup::NONE,
     {"{d}/zip64_disagrees.zip"}, "", 3,
     {"        zip warning: central directory does not end where the end record begins:  "
      "{d}/zip64_disagrees.zip",
      "        zip warning: (if you are trying to read a damaged archive try -FF)",
      "R|entries=0|zsort=0|zsort_utf8=0|zipbeg=0|cenbeg=0|disks=0|comment=|open=0",
      "zip error: Zip file structure invalid ({d}/zip64_disagrees.zip)"}},
    {"a Zip64 end record of no entries beside an end record of 3, -F", Setup::NONE,
     {"-F", "--out", "{d}/../out.zip", "{d}/zip64_disagrees.zip"}, "", 3,
     {"        zip warning: bad archive - central directory does not end where the end record "
      "begins",
      "        zip warning: (try -FF)"}},
    {"bytes after the archive that begin like a split archive's end record", Setup::NONE,
     {"{d}/trailing_junk.zip"}, "", 0,
     {"R|entries=3|zsort=3|zsort_utf8=3|zipbeg=0|cenbeg=674|disks=1|comment=|open=0",
      THREE_ENTRIES_0}},
    {"an empty archive behind 100 bytes", Setup::NONE, {"{d}/empty_leading.zip"}, "", 0,
     {"R|entries=0|zsort=0|zsort_utf8=0|zipbeg=100|cenbeg=0|disks=1|comment=|open=0"}},
    {"an empty archive with a comment behind 100 bytes", Setup::NONE,
     {"{d}/empty_leading_comment.zip"}, "", 0,
     {"R|entries=0|zsort=0|zsort_utf8=0|zipbeg=100|cenbeg=0|disks=1|comment=note|open=0"}},
    {"a damaged archive whose comment ends in an empty archive's end record", Setup::NONE,
     {"{d}/damaged_comment_fake_end.zip"}, "", 3,
     {"        zip warning: central directory does not end where the end record begins:  "
      "{d}/damaged_comment_fake_end.zip",
      "R|entries=0|zsort=0|zsort_utf8=0|zipbeg=0|cenbeg=0|disks=0|comment=|open=0"}},
    {"an end record whose directory is not there", Setup::NONE, {"{d}/fake_end_only.zip"}, "",
     3,
     {"        zip warning: central directory does not end where the end record begins:  "
      "{d}/fake_end_only.zip"}},
    {"a comment that ends in the end record of an empty archive", Setup::NONE,
     {"{d}/comment_fake_end.zip"}, "", 0,
     {"R|entries=3|zsort=3|zsort_utf8=3|zipbeg=0|cenbeg=674|disks=1|comment=a comment that "
      "ends like an archive PK\x05\x06",
      THREE_ENTRIES_0}},
    {"a name that ends in a locator of other parts", Setup::NONE, {"{d}/magic_name_far.zip"},
     "", 0, {"R|entries=3|zsort=3|zsort_utf8=3|zipbeg=0|cenbeg=690|disks=1|comment=|open=0"}},
    {"a name that ends in a locator pointing at a local header", Setup::NONE,
     {"{d}/magic_name_start.zip"}, "", 0,
     {"R|entries=3|zsort=3|zsort_utf8=3|zipbeg=0|cenbeg=690|disks=1|comment=|open=0"}},
    {"names that hold a Zip64 end record and a locator pointing at it", Setup::NONE,
     {"{d}/magic_name_record.zip"}, "", 0,
     {"R|entries=3|zsort=3|zsort_utf8=3|zipbeg=0|cenbeg=738|disks=1|comment=|open=0"}},
    {"the same names in a Zip64 archive", Setup::NONE, {"{d}/magic_name_zip64.zip"}, "", 0,
     {"R|entries=3|zsort=3|zsort_utf8=3|zipbeg=0|cenbeg=738|disks=1|comment=|open=0"}},
    {"an entry comment that ends in a locator", Setup::NONE, {"{d}/magic_comment.zip"}, "", 0,
     {"R|entries=3|zsort=3|zsort_utf8=3|zipbeg=0|cenbeg=674|disks=1|comment=|open=0"}},
    {"a Zip64 archive behind 100 bytes with a false end record in its comment", Setup::NONE,
     {"{d}/leading100_zip64.zip"}, "", 0,
     {"        zip warning: Zip64 EOCDR not found where expected - compensating",
      "R|entries=3|zsort=3|zsort_utf8=3|zipbeg=0|cenbeg=774|disks=1|comment=an empty archive? "
      "PK\x05\x06"}},
    {"the same, -A", Setup::NONE, {"-A", "{d}/leading100_zip64.zip"}, "", 0,
     {"Zip entry offsets appear off by 100 bytes - correcting...",
      "R|entries=3|zsort=3|zsort_utf8=3|zipbeg=100|cenbeg=774|disks=1|comment=an empty archive? "
      "PK\x05\x06"}},
    /* A later end record that repeats the directory of the one that fits
     * is the end record: its comment is the archive's.  An earlier record
     * that fits and whose comment runs to the end of the file holds what
     * follows it, an archive included, as comment. */
    {"a copy of the end record in the archive comment", Setup::NONE,
     {"{d}/comment_end_copy.zip"}, "", 0,
     {"R|entries=3|zsort=3|zsort_utf8=3|zipbeg=0|cenbeg=674|disks=1|comment=|open=0",
      THREE_ENTRIES_0}},
    {"a copy of the end record in a Zip64 archive's comment", Setup::NONE,
     {"{d}/comment_end_copy_zip64.zip"}, "", 0,
     {"R|entries=3|zsort=3|zsort_utf8=3|zipbeg=0|cenbeg=674|disks=1|comment=|open=0",
      THREE_ENTRIES_0}},
    {"an archive in the archive comment", Setup::NONE, {"{d}/zip_in_comment.zip"}, "", 0,
     {"R|entries=1|zsort=1|zsort_utf8=1|zipbeg=0|cenbeg=145|disks=1|comment=PK\x03\x04",
      "E|6f757465722e747874|798|10|0|0|58b16daf|1803e265|106|106|0|0|1|2175008768||"}},
    {"a Zip64 archive in the archive comment", Setup::NONE, {"{d}/zip64_in_comment.zip"}, "",
     0,
     {"R|entries=1|zsort=1|zsort_utf8=1|zipbeg=0|cenbeg=145|disks=1|comment=PK\x03\x04",
      "E|6f757465722e747874|798|10|0|0|58b16daf|1803e265|106|106|0|0|1|2175008768||"}},
    {"a split archive", Setup::SPLIT, {"--out", "{d}/out.zip", "{d}/arch.zip"}, "", 0,
     {"R|entries=4|zsort=4|zsort_utf8=4|zipbeg=4|cenbeg=0|disks=3|comment=|open=0"}},
    {"a split archive named .ZIP", Setup::SPLIT_UPPER, {"--out", "{d}/out.zip", "{d}/arch.ZIP"},
     "", 0, {"R|entries=4|zsort=4|zsort_utf8=4|zipbeg=4|cenbeg=0|disks=3|comment=|open=0"}},
    {"a split archive whose last part is named .z03", Setup::SPLIT_NUMBERED,
     {"--out", "{d}/out.zip", "{d}/arch.z03"}, "", 16,
     {"        zip warning: archive name must end in .zip for splits",
      "zip error: Invalid command arguments ({d}/arch.z03)"}},
    {"a split archive updated in place", Setup::SPLIT, {"{d}/arch.zip"}, "", 16,
     {"        zip warning: cannot update a split archive (use --out option)"}},
    {"a split archive adjusted", Setup::SPLIT, {"-A", "--out", "{d}/out.zip", "{d}/arch.zip"},
     "", 3, {"        zip warning: Adjusting split archives not yet supported"}},
    {"a missing part, quit", Setup::SPLIT_MISSING, {"--out", "{d}/out.zip", "{d}/arch.zip"},
     "q\n", 9,
     {"Could not find:", "  {d}/arch.z02",
      "Hit c      (change path to where this split file is)",
      "    q      (abort archive - quit)",
      " or ENTER  (try reading this split again): ",
      "        zip warning: could not find split: {d}/arch.z02",
      "zip error: Interrupted ({d}/arch.zip)"}},
    {"a missing part, no answer", Setup::SPLIT_MISSING, {"--out", "{d}/out.zip", "{d}/arch.zip"},
     "", 9, {"        zip warning: could not find split: {d}/arch.z02"}},
    {"a missing part, retried in vain, then skipped under -F", Setup::SPLIT_MISSING,
     {"-F", "--out", "{d}/out.zip", "{d}/arch.zip"}, "\ns\n", 3,
     {"    s      (skip this split)", "Could not find or open", "  {d}/arch.z02",
      "        zip warning: skipping disk 1 ...",
      "        zip warning: expected 4 entries but found 2",
      "R|entries=2|zsort=2|zsort_utf8=2|zipbeg=96|cenbeg=0|disks=3|comment=|open=0"}},
    {"a moved part found in another directory", Setup::SPLIT_MOVED,
     {"--out", "{d}/out.zip", "{d}/arch.zip"}, "c\n{d}/moved/\n\n", 0,
     {"Enter path where this split is (ENTER = same dir, . = current dir)",
      ": Found:  {d}/moved/arch.z02", " or ENTER  (continue with this split): ",
      "Found:  {d}/moved/arch.z02",
      "R|entries=4|zsort=4|zsort_utf8=4|zipbeg=4|cenbeg=0|disks=3|comment=|open=0"}},
};

// gtest then names a failing parameter by its label and does not dump the struct's bytes.
void PrintTo(const ReaderCase &c, std::ostream *out)
{
    *out << c.label;
}

class CraftedArchive : public ::testing::TestWithParam<ReaderCase> {};

TEST_P(CraftedArchive, EndsInItsReadOrItsError)
{
    const ReaderCase &c = GetParam();
    archtest::TempDir scratch;
    // Split setups replace the fixture directory with the scratch copy, so "{d}/arch.zip" names
    // the copies and "{d}/out.zip" lands in scratch. The other rows that write place their --out
    // file one level above crafted/.
    std::string dir = FIXTURES + "/crafted";
    if (c.setup != Setup::NONE) {
        copy_split_set(scratch, c.setup);
        dir = scratch.path();
    }
    std::vector<std::string> words{"zip"};
    for (const std::string &w : c.words) {
        words.push_back(substitute(w, dir));
    }
    archtest::ChildSetup setup;
    // The answers reach the child's standard input. "c\n{d}/moved/\n\n" answers "c", then gives
    // the new path, then presses ENTER to continue with the part it found.
    setup.input = substitute(c.answers, dir);
    setup.body = read_and_report;
    // A child process keeps the reader's global state and any fatal exit away from the test
    // process and from the next row.
    archtest::ChildRun run = archtest::run_in_child(words, setup);
    EXPECT_EQ(run.status, c.status) << run.text;
    std::vector<std::string> expected;
    for (const std::string &line : c.lines) {
        expected.push_back(substitute(line, dir));
    }
    expect_lines_in_order(run.text, expected);
    // A failing status must also have printed a "zip error: " line after some earlier output. The
    // leading '\n' means a message at the very start of the text would not count.
    if (c.status != 0) {
        EXPECT_NE(run.text.find("\nzip error: "), std::string::npos) << run.text;
    }
}

// gtest accepts only letters, digits and '_' in test names, so each other character becomes '_'.
// "100 bytes in front, -A" becomes "100_bytes_in_front___A". Two labels that map to the same name
// would clash.
std::string case_name(const ::testing::TestParamInfo<ReaderCase> &info)
{
    std::string name;
    for (const char *p = info.param.label; *p; p++) {
        // The cast keeps bytes above 0x7f from reaching isalnum as negative values.
        name += std::isalnum(static_cast<unsigned char>(*p)) ? *p : '_';
    }
    return name;
}

INSTANTIATE_TEST_SUITE_P(Table, CraftedArchive, ::testing::ValuesIn(READER_CASES), case_name);

/* zipfile's view of an archive, by tests/peer_archives.py. */
std::vector<std::string> zipfile_view(const std::string &archive)
{
    // The archive path is put in single quotes for the shell that popen starts.
    std::string command = std::string(KESTROVE_PYTHON) + " " + KESTROVE_SOURCE_DIR +
                          "/tests/peer_archives.py view '" + archive + "'";
    FILE *pipe = popen(command.c_str(), "r");
    std::string text;
    char buffer[4096];
    std::size_t n;
    // Collects the whole output; fread returns 0 at the end of the stream or on an error.
    while ((n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0) {
        text.append(buffer, n);
    }
    // pclose returns the script's wait status, so 0 means it exited with 0. A failure marks the
    // test, but the lines read so far are still returned.
    EXPECT_EQ(pclose(pipe), 0);
    return lines_of(text);
}

class PeerArchive : public ::testing::TestWithParam<const char *> {};

TEST_P(PeerArchive, ReadsEveryFieldAsZipfileDoes)
{
    std::string archive = FIXTURES + "/peers/" + GetParam();
    // The bsdtar fixture exists only where bsdtar was available when the fixtures were made.
    if (!std::filesystem::exists(archive)) {
        GTEST_SKIP() << archive << " was not written (no bsdtar)";
    }
    std::vector<std::string> want = zipfile_view(archive);
    // At least one entry line and the closing comment line are needed.
    ASSERT_GE(want.size(), 2u);
    archtest::ChildSetup setup;
    setup.body = read_and_report;
    // Runs under a UTF-8 locale, as the Unicode tests below do.
    setup.environment = {{"LC_ALL", std::string("C.UTF-8")}};
    archtest::ChildRun run = archtest::run_in_child({"zip", archive}, setup);
    ASSERT_EQ(run.status, 0) << run.text;
    std::vector<std::string> got;
    std::string comment;
    // Only entry lines are compared; "U|" lines and warnings are ignored here.
    for (const std::string &line : lines_of(run.text)) {
        if (line.rfind("E|", 0) == 0) {
            got.push_back(line);
        }
    }
    // Every line of the view but the last is an entry line. The run prints them only for archives
    // of at most 20 entries.
    std::vector<std::string> want_entries(want.begin(), want.end() - 1);
    EXPECT_EQ(got, want_entries);
    // The view's last line holds the archive comment in hex after a two-character prefix.
    std::string want_comment = want.back().substr(2);
    std::string summary;
    for (const std::string &line : lines_of(run.text)) {
        if (line.rfind("R|", 0) == 0) {
            summary = line;
        }
    }
    // The comment sits between "|comment=" (9 characters) and "|open=". In
    // "...|comment=note|open=0", at + 9 points at 'n' and the length comes out as 4, which gives
    // "note".
    std::size_t at = summary.find("|comment=");
    std::size_t end = summary.find("|open=");
    std::string comment_text = summary.substr(at + 9, end - at - 9);
    // Compared as hex, because the raw comment may hold any bytes.
    EXPECT_EQ(hex(comment_text.data(), comment_text.size()), want_comment);
}

INSTANTIATE_TEST_SUITE_P(Peers, PeerArchive,
                         ::testing::Values("py_plain.zip", "py_descriptors.zip", "py_zip64.zip",
                                           "bsdtar.zip"),
                         [](const ::testing::TestParamInfo<const char *> &info) {
                             // Each test takes its name from the file name up to its first '.', so
                             // "py_zip64.zip" becomes "py_zip64".
                             std::string name = info.param;
                             return name.substr(0, name.find('.'));
                         });

/* The Unicode Path field of another name under each -UN setting. */
struct UnicodeCase {
    const char *label;
    std::vector<std::string> options;
    int status;
    std::vector<std::string> lines;
    // Whether any "zip warning" text must appear in the run.
    bool warned;
};

// One archive whose Unicode Path field disagrees with its name is read under each -UN setting. No
// setting may produce a "U|" line, so the disagreeing field never becomes an entry's UTF-8 name.
// Only the default ends the run, with 3.
TEST(UnicodePath, MismatchUnderEachSetting)
{
    const std::string archive = crafted("unicode_mismatch.zip");
    const UnicodeCase cases[] = {
        {"error", {}, 3,
         {"        zip warning: Unicode does not match path:  alpha.txt",
          "                     Likely entry name changed but Unicode not updated",
          "                     Use -UN=i to ignore errors or n for no Unicode paths",
          "zip error: Zip file structure invalid (Unicode path error)"},
         true},
        {"warn", {"-UN=warn"}, 0,
         {"        zip warning: Unicode does not match path - ignoring Unicode: alpha.txt",
          "R|entries=3|zsort=3|zsort_utf8=3|zipbeg=0|cenbeg=674|disks=1|comment=|open=0"},
         true},
        {"ignore", {"-UN=ignore"}, 0,
         {"R|entries=3|zsort=3|zsort_utf8=3|zipbeg=0|cenbeg=674|disks=1|comment=|open=0"}, false},
        {"no", {"-UN=no"}, 0,
         {"R|entries=3|zsort=3|zsort_utf8=3|zipbeg=0|cenbeg=674|disks=1|comment=|open=0"}, false},
    };
    for (const UnicodeCase &c : cases) {
        SCOPED_TRACE(c.label);
        std::vector<std::string> words{"zip"};
        // Options go before the archive name, as on a command line.
        words.insert(words.end(), c.options.begin(), c.options.end());
        words.push_back(archive);
        archtest::RunResult run = archtest::run_archiver(words, read_and_report);
        EXPECT_EQ(run.status, c.status) << run.text;
        expect_lines_in_order(run.text, c.lines);
        EXPECT_EQ(run.text.find("zip warning") != std::string::npos, c.warned) << run.text;
        EXPECT_EQ(run.text.find("U|"), std::string::npos) << run.text;
    }
}

TEST(UnicodePath, MatchingFieldGivesTheUtf8Name)
{
    archtest::ChildSetup setup;
    setup.body = read_and_report;
    setup.environment = {{"LC_ALL", std::string("C.UTF-8")}};
    archtest::ChildRun run = archtest::run_in_child({"zip", crafted("unicode_good.zip")}, setup);
    ASSERT_EQ(run.status, 0) << run.text;
    // A matching field gives the UTF-8 name; "\xc3\xa4" is U+00E4 in UTF-8.
    expect_lines_in_order(run.text, {"U|alpha.txt|\xc3\xa4lpha.txt|\xc3\xa4lpha.txt"});

    setup.environment = {{"LC_ALL", std::string("C.UTF-8")}};
    // With -UN=escape, only the display name changes: the non-ASCII character becomes "#U" and
    // four hex digits, while the UTF-8 name keeps its bytes.
    run = archtest::run_in_child({"zip", "-UN=escape", crafted("unicode_good.zip")}, setup);
    ASSERT_EQ(run.status, 0) << run.text;
    expect_lines_in_order(run.text, {"U|alpha.txt|\xc3\xa4lpha.txt|#U00e4lpha.txt"});
}

/*
 * An archive that exists (stat says so) but cannot be opened, and a name
 * whose existence stat cannot tell, are never taken for a new archive:
 * every mode that reads the archive ends with code 18, the system's
 * reason and the archive's name, and nothing in the folder changes (-m
 * removes no file, --out writes none).  A socket exists and refuses every
 * open (ENXIO), also to root; a link that leads to itself cannot be
 * followed (ELOOP).
 */
TEST(UnreadableArchive, NoModeTakesItForANewArchive)
{
    struct ArchiveKind {
        const char *name;
        const char *reason;
        // Creates the unreadable archive at the given path; reason is the system's error text the
        // message must carry.
        std::function<void(const std::string &)> make;
    };
    const ArchiveKind kinds[] = {
        {"sock.zip", "No such device or address",
         [](const std::string &path) {
             // Binding a Unix socket leaves a socket file at the path. Closing the descriptor
             // keeps that file in place, and the file is all the test needs.
             int fd = socket(AF_UNIX, SOCK_STREAM, 0);
             ASSERT_GE(fd, 0);
             sockaddr_un address{};
             address.sun_family = AF_UNIX;
             // The path and its terminator must fit in sun_path, and this check keeps the memcpy
             // of size + 1 bytes inside it.
             ASSERT_LT(path.size(), sizeof address.sun_path);
             std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
             ASSERT_EQ(bind(fd, reinterpret_cast<sockaddr *>(&address), sizeof address), 0);
             close(fd);
         }},
        {"loop.zip", "Too many levels of symbolic links",
         [](const std::string &path) { ASSERT_EQ(symlink("loop.zip", path.c_str()), 0); }},
    };
    // The modes name files relative to the scratch directory, which becomes the child's working
    // directory below.
    const std::vector<std::string> modes[] = {
        {"{a}", "new.txt"},
        {"-u", "{a}", "new.txt"},
        {"-g", "{a}", "new.txt"},
        {"-m", "{a}", "new.txt"},
        {"-d", "{a}", "old.txt"},
        {"-U", "{a}", "old.txt", "--out", "out.zip"},
        {"-FF", "{a}", "--out", "out.zip"},
    };
    for (const ArchiveKind &kind : kinds) {
        for (const std::vector<std::string> &mode : modes) {
            std::vector<std::string> words{"zip"};
            for (const std::string &word : mode) {
                // "{a}" becomes the archive's bare name, which is also the name the expected error
                // line shows.
                words.push_back(word == "{a}" ? kind.name : word);
            }
            std::string shown;
            for (const std::string &word : words) {
                shown += " " + word;
            }
            SCOPED_TRACE(shown);
            archtest::TempDir scratch;
            scratch.write("new.txt", "new\n");
            kind.make(scratch.file(kind.name));
            // The listing and the link-level status are taken before the run, to show afterwards
            // that nothing was created, removed or replaced.
            const std::vector<std::string> names = archtest::names_in(scratch.path());
            struct stat before {};
            // lstat, not stat, because stat of the looping link would fail with ELOOP. The socket
            // itself is checked either way.
            ASSERT_EQ(lstat(scratch.file(kind.name).c_str(), &before), 0);

            archtest::ChildSetup setup;
            setup.directory = scratch.path();
            archtest::ChildRun run = archtest::run_in_child(words, setup);
            EXPECT_EQ(run.status, 18) << run.text;
            /* A name that cannot be looked at at all ends the run at the
             * first look, the comparison with --out's name, before the
             * banner. */
            const bool looked_at = std::string(kind.name) != "loop.zip";
            // Only -FF prints a banner, and only for the socket: the looping link fails at the
            // first look, before the banner is printed.
            const std::string banner = mode.front() == "-FF" && looked_at
                                           ? "Fix archive (-FF) - salvage what can\n"
                                           : "";
            EXPECT_EQ(run.text, banner + "zip I/O error: " + kind.reason +
                                    "\nzip error: File not found or no read permission (" +
                                    kind.name + ")\n");
            EXPECT_EQ(archtest::names_in(scratch.path()), names);
            struct stat after {};
            ASSERT_EQ(lstat(scratch.file(kind.name).c_str(), &after), 0);
            // The same inode and mode show the archive was neither replaced nor changed in kind.
            EXPECT_EQ(after.st_ino, before.st_ino);
            EXPECT_EQ(after.st_mode, before.st_mode);
            EXPECT_EQ(archtest::read_file(scratch.file("new.txt")), "new\n");
        }
    }
}

/*
 * A call on the archive that fails, a look at its open file (fstat) or a
 * read, is no damage of the archive and no end of it: every such failure
 * ends the run with 11 (READ), the system's reason and the name of the
 * part that failed, never with 2 (EOF) or 3 (FORM), and never with an
 * entry passed over as damaged under -F; the archive stays as it was and
 * no --out file is made.  The last row is a read of a local header in
 * the copy of -F, which names no repair either.
 */
TEST(ArchiveReadFailures, EndTheRunWithTheReadCode)
{
    using archtest::Call;
    archtest::TempDir scratch;
    scratch.write("a.txt", std::string(3000, 'a'));
    scratch.write("b.txt", std::string(4000, 'b'));
    const std::string archive = scratch.file("t.zip");
    const std::string out = scratch.file("o.zip");
    // Builds a real two-entry archive with the file names stored without their directories.
    ASSERT_EQ(archtest::run_archiver({"zip", "-q", "-j", archive, scratch.file("a.txt"),
                                      scratch.file("b.txt")})
                  .status,
              0);
    // Every row must leave these exact bytes in place.
    const std::string bytes = archtest::read_file(archive);
    const std::vector<std::string> copy_words{"zip", "-F", archive, "--out", out};
    /* The reads of the archive in the copy of -F: the last one is of the
     * last local header. */
    int freads = 0;
    {
        // The run must end with 0, so no read failed. The count read from probe.seen(0) then
        // becomes the failing read in the last row, the read of the last local header.
        archtest::CallFaults probe({{Call::FREAD, "t.zip", EIO, 100000}});
        archtest::RunResult run = archtest::run_archiver(copy_words);
        ASSERT_EQ(run.status, 0) << run.text;
        freads = probe.seen(0);
        // Removes the --out file of the probe run, so each row can show that it made none.
        std::remove(out.c_str());
    }
    // Each row fails one call on t.zip with EIO. The number, where given, picks which call of that
    // kind fails, from the -F copy's point of view for the rows under -F.
    struct Row {
        const char *name;
        std::vector<std::string> words;
        archtest::CallFault fault;
    } rows[] = {
        {"fstat in the search for the end record", {"zip", archive, "a.txt"},
         {Call::FSTAT, "t.zip", EIO}},
        {"getc in the search for the end record", {"zip", archive, "a.txt"},
         {Call::GETC, "t.zip", EIO, 10}},
        {"pread of the end record's directory", {"zip", archive, "a.txt"},
         {Call::READ, "t.zip", EIO}},
        {"fread of the end record", {"zip", archive, "a.txt"}, {Call::FREAD, "t.zip", EIO}},
        {"fread of a central header under -F", copy_words, {Call::FREAD, "t.zip", EIO, 2}},
        {"fread of a central header's name under -F", copy_words,
         {Call::FREAD, "t.zip", EIO, 3}},
        {"fread of a local header in the copy of -F", copy_words,
         {Call::FREAD, "t.zip", EIO, freads}},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.name);
        archtest::RunResult run{};
        {
            // The inner block limits the faults to this one run.
            archtest::CallFaults faults({row.fault});
            run = archtest::run_archiver(row.words);
            EXPECT_EQ(faults.failed(), 1);
        }
        // Every row ends with the read code 11, never 2 or 3.
        EXPECT_EQ(run.status, 11) << run.text;
        const std::string tail = "zip I/O error: Input/output error\n"
                                 "zip error: Input file read failure (" + archive + ")\n";
        // The size is checked first, because compare with a start position past the end would
        // throw.
        EXPECT_TRUE(run.text.size() >= tail.size() &&
                    run.text.compare(run.text.size() - tail.size(), tail.size(), tail) == 0)
            << run.text;
        // A failed read must never suggest a repair.
        EXPECT_EQ(run.text.find("try -F"), std::string::npos) << run.text;
        EXPECT_TRUE(archtest::read_file(archive) == bytes);
        EXPECT_FALSE(archtest::file_exists(out));
        // Only the three files are left, so neither an --out file nor a temporary file stays
        // behind.
        EXPECT_EQ(archtest::names_in(scratch.path()),
                  (std::vector<std::string>{"a.txt", "b.txt", "t.zip"}));
    }
}

/* read_local_header over every entry of an archive, one line each. */
int read_local_headers()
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
    for (const archive_entry &e : lists.zfiles) {
        std::unique_ptr<archive_entry> local;
        // local stays empty when no header was read, as in the expected "L|gamma.bin|3": the
        // result alone is printed.
        int result = read_local_header(local, e);
        std::ostringstream line;
        line << "L|" << e.stored_name << "|" << result;
        if (local) {
            line << "|" << local->stored_name << "|" << local->local_flags << "|"
                 << local->version_needed << "|" << local->compressed_size << "|"
                 << local->uncompressed_size << "|" << hex(local->local_extra.data(),
                                                           local->local_extra.size())
                 << "|" << archive_io.zip64_entry;
        }
        print_info_line(line.str().c_str(), "");
    }
    return complete_run(0);
}

TEST(LocalHeader, DifferencesFromTheCentralHeaderAreWarnedAndAbsentHeadersRefused)
{
    archtest::RunResult run =
        archtest::run_archiver({"zip", crafted("local_mismatch.zip")}, read_local_headers);
    ASSERT_EQ(run.status, 0) << run.text;
    // alpha.txt's local header differs from its central one in version, flag and CRC; each
    // difference is warned, yet the read still returns 0. gamma.bin has no local header: a warning
    // and result 3.
    expect_lines_in_order(
        run.text,
        {"        zip warning: Local Version Needed (20) does not match CD (10): alpha.txt",
         "        zip warning: Local Entry Flag does not match CD: alpha.txt",
         "        zip warning: Local Entry CRC does not match CD: alpha.txt",
         "L|alpha.txt|0|alpha.txt|2|20|12|12||0", "L|dir/beta.txt|0|dir/beta.txt|0|10|30|30||0",
         "        zip warning: Did not find entry for gamma.bin", "L|gamma.bin|3"});
}

/* A local header written with a data descriptor holds no CRC: the
 * descriptor after the data is compared, with or without its signature. */
TEST(LocalHeader, DescriptorEntriesAreComparedWithTheirDescriptor)
{
    archtest::RunResult run =
        archtest::run_archiver({"zip", crafted("descriptors.zip")}, read_local_headers);
    ASSERT_EQ(run.status, 0) << run.text;
    // Entries flagged with 8 take their CRC from the data descriptor. Only gamma.bin's descriptor
    // disagrees with the central directory.
    expect_lines_in_order(run.text,
                          {"L|alpha.txt|0|alpha.txt|8|10|12|12||0",
                           "L|dir/beta.txt|0|dir/beta.txt|8|10|30|30||0",
                           "        zip warning: Local Entry CRC does not match CD: gamma.bin",
                           "L|gamma.bin|0|gamma.bin|8|10|512|512||0"});
    EXPECT_EQ(run.text.find("CRC does not match CD: alpha.txt"), std::string::npos) << run.text;
    EXPECT_EQ(run.text.find("CRC does not match CD: dir/beta.txt"), std::string::npos)
        << run.text;

    // Python's descriptor archive must read without a single warning.
    run = archtest::run_archiver({"zip", FIXTURES + "/peers/py_descriptors.zip"},
                                 read_local_headers);
    ASSERT_EQ(run.status, 0) << run.text;
    EXPECT_EQ(run.text.find("zip warning"), std::string::npos) << run.text;
}

TEST(LocalHeader, EntriesInAnotherPartOfASplitArchive)
{
    archtest::TempDir scratch;
    for (const char *part : {"arch.z01", "arch.z02", "arch.zip"}) {
        std::filesystem::copy_file(crafted(std::string("split/") + part), scratch.file(part));
    }
    // Local headers in parts other than the last are found; both the first and the last entry give
    // 0.
    archtest::RunResult run = archtest::run_archiver(
        {"zip", "--out", scratch.file("out.zip"), scratch.file("arch.zip")}, read_local_headers);
    ASSERT_EQ(run.status, 0) << run.text;
    expect_lines_in_order(run.text, {"L|one.txt|0|one.txt|0|10|9|9||0",
                                     "L|four.txt|0|four.txt|0|10|10|10||0"});
    EXPECT_EQ(run.text.find("zip warning"), std::string::npos) << run.text;
}

TEST(LocalHeader, Zip64FieldOfPeerArchives)
{
    /* The version needed that zipfile writes beside a Zip64 field depends
     * on Python's release (20 or 45): take it from the first local header. */
    const std::string path = FIXTURES + "/peers/py_zip64.zip";
    const std::string bytes = archtest::read_file(path);
    ASSERT_GE(bytes.size(), 6u);
    // Bytes 4 and 5 of the file, read little-endian, are the version needed of the local header
    // that starts the file: 0x2d 0x00 gives 45.
    const unsigned version = static_cast<unsigned char>(bytes[4]) |
                             static_cast<unsigned char>(bytes[5]) << 8;
    archtest::RunResult run = archtest::run_archiver({"zip", path}, read_local_headers);
    ASSERT_EQ(run.status, 0) << run.text;
    // The expected fields are the name, flags 0, the version just read, compressed size 26,
    // uncompressed size 380, the Zip64 extra in hex, and zip64_entry 1.
    expect_lines_in_order(run.text,
                          {"L|readme.txt|0|readme.txt|0|" + std::to_string(version) + "|26|380|"
                           "01001000" "7c01000000000000" "1a00000000000000|1"});
    EXPECT_EQ(run.text.find("zip warning"), std::string::npos) << run.text;
}

} // namespace
