/*
 * entry_copy_test.cpp --
 *
 *	Tests of the entry copy: archives written by Python's zipfile, by
 *	bsdtar and by our own writers are read and every entry copied into a
 *	new archive, which must hold the same entries byte for byte, with the
 *	real sizes in each local header and no descriptor left on an
 *	unencrypted entry (checked by tests/copy_checks.py with zipfile and
 *	bsdtar).  Also: a split input, the warnings of a local header that
 *	differs from the central one, and the -F set-back of an entry whose
 *	local header is missing.
 */

#include "archiver/base/messages.h"
#include "archiver/driver/run_frame.h"
#include "archiver/base/run_state.h"
#include "archiver/command/option_loop.h"
#include "archiver/format/archive_reader.h"
#include "archiver/format/entry_copy.h"
#include "tests/archiver/copy_support.h"
#include "tests/archiver/option_child.h"
#include "tests/archiver/output_writer.h"
#include "tests/archiver/run_helper.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

namespace {

using archiver::archive_entry;
using copytest::checked;
using copytest::fixture;

/* What the copy body does with an entry whose copy failed: the entry
 * pass's -F form (the output set back to current_local_offset, the entry
 * dropped). */
bool drop_failed = false;

/*
 * The body of a copy run: reads the archive named on the command line,
 * copies every entry into --out's file with zipcopy, one line each
 * ("C|name|result|offset-ok"), writes the directory and the end records.
 */
int copy_body()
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
    FILE *out = std::fopen(archive_io.out_path.c_str(), "w+b");
    if (out == nullptr) {
        fatal_error(ziperr::CREAT, archive_io.out_path.c_str());
    }
    archive_io.y.reset(out);
    archive_io.tempzip = archive_io.out_path;
    for (auto it = lists.zfiles.begin(); it != lists.zfiles.end();) {
        uint64_t begin = split_out.bytes_this_split;
        int result = zipcopy(*it);
        std::ostringstream line;
        line << "C|" << it->stored_name << "|" << result << "|"
             << (split_out.current_local_offset == begin ? "here" : "elsewhere");
        print_info_line(line.str().c_str(), "");
        if (result != 0 && drop_failed) {
            if (fseeko(archive_io.y.get(), static_cast<off_t>(split_out.current_local_offset),
                       SEEK_SET) != 0) {
                fatal_error(ziperr::WRITE, "could not seek in output file");
            }
            archive_io.tempzn = split_out.bytes_this_split = split_out.current_local_offset;
            it = lists.zfiles.erase(it);
            continue;
        }
        if (result != 0) {
            fatal_error(result, it->display_name.c_str());
        }
        ++it;
    }
    std::ostringstream counts;
    counts << "T|" << (archive_io.tempzn == split_out.bytes_this_split ? "counted" : "miscounted");
    print_info_line(counts.str().c_str(), "");
    archtest::write_directory();
    archtest::finish_output();
    return complete_run(0);
}

std::string copy_of(const std::string &source, const archtest::TempDir &scratch,
                    std::vector<std::string> options = {})
{
    std::vector<std::string> words = {"zip"};
    words.insert(words.end(), options.begin(), options.end());
    words.insert(words.end(), {"--out", scratch.file("copy.zip"), source});
    archtest::RunResult run = archtest::run_archiver(words, copy_body);
    EXPECT_EQ(run.status, 0) << run.text;
    EXPECT_NE(run.text.find("T|counted"), std::string::npos) << run.text;
    return run.text;
}

struct PeerCase {
    const char *archive;
};

class CopyOfPeerArchive : public ::testing::TestWithParam<PeerCase> {};

TEST_P(CopyOfPeerArchive, EveryEntryCopiedByteForByte)
{
    const std::string source = fixture(GetParam().archive);
    if (!std::filesystem::exists(source)) {
        GTEST_SKIP() << source << " not made (no bsdtar)";
    }
    archtest::TempDir scratch;
    std::string text = copy_of(source, scratch);
    EXPECT_EQ(text.find("zip warning"), std::string::npos) << text;
    EXPECT_EQ(checked({"compare", source, scratch.file("copy.zip")}), "same");
}

/* Stored and deflated entries with comments; data descriptors; Zip64
 * local fields on every entry; bsdtar's own layout (descriptors, its
 * extra fields). */
INSTANTIATE_TEST_SUITE_P(Peers, CopyOfPeerArchive,
                         ::testing::Values(PeerCase{"peers/py_plain.zip"},
                                           PeerCase{"peers/py_descriptors.zip"},
                                           PeerCase{"peers/py_zip64.zip"},
                                           PeerCase{"peers/bsdtar.zip"},
                                           PeerCase{"crafted/zip64.zip"},
                                           PeerCase{"crafted/unicode_good.zip"}));

/* Our own writers: stored entries with and without descriptors, a UTF-8
 * name beside a local one. */
TEST(CopyOfOwnArchive, DescriptorsAreDroppedAndNamesKept)
{
    archtest::TempDir scratch;
    const std::string source = scratch.file("own.zip");
    archtest::RunResult made = archtest::run_archiver({"zip"}, [&] {
        archtest::start_output(source);
        archtest::write_stored_entry("plain.txt", "plain data\n");
        archtest::write_stored_entry("descriptor.bin", std::string(70000, 'd'), true);
        archtest::write_stored_entry("dir/", "");
        archtest::write_stored_entry("na#U00efve.txt", "unicode\n", true, "na\xc3\xafve.txt");
        archtest::write_directory("own comment");
        archtest::finish_output();
        return archiver::complete_run(0);
    });
    ASSERT_EQ(made.status, 0) << made.text;
    std::string text = copy_of(source, scratch);
    EXPECT_EQ(text.find("zip warning"), std::string::npos) << text;
    EXPECT_EQ(checked({"compare", source, scratch.file("copy.zip")}), "same");
}

/* Names in MS-DOS code pages with Unicode Path fields (flag bit 11 clear),
 * in both headers or in the central one only: in a UTF-8 locale as in C,
 * both headers of each copy keep the name the entry had, so zipfile, which
 * compares them, reads every copy. */
TEST(CopyOfUnicodePathNames, BothHeadersKeepTheEntrysName)
{
    for (const char *locale : {"C.UTF-8", "C"}) {
        SCOPED_TRACE(locale);
        archtest::TempDir scratch;
        const std::string source = fixture("crafted/unicode_oem.zip");
        archtest::ChildSetup setup;
        setup.body = copy_body;
        setup.environment = {{"LC_ALL", std::string(locale)}};
        archtest::ChildRun run =
            archtest::run_in_child({"zip", "--out", scratch.file("copy.zip"), source}, setup);
        ASSERT_EQ(run.status, 0) << run.text;
        EXPECT_EQ(run.text.find("zip warning"), std::string::npos) << run.text;
        EXPECT_EQ(checked({"compare", source, scratch.file("copy.zip")}), "same");
    }
}

TEST(CopyOfSplitArchive, EntriesAreReadFromTheirPart)
{
    archtest::TempDir scratch;
    for (const char *part : {"arch.z01", "arch.z02", "arch.zip"}) {
        std::filesystem::copy_file(fixture(std::string("crafted/split/") + part),
                                   scratch.file(part));
    }
    /* A set made by our split writer: entries crossing parts. */
    const std::string own = scratch.file("own/set.zip");
    std::filesystem::create_directories(scratch.file("own"));
    archtest::RunResult made = archtest::run_archiver({"zip"}, [&] {
        archtest::start_output(own, 70 * 1024);
        archtest::write_stored_entry("a.bin", std::string(100000, 'a'));
        archtest::write_stored_entry("b.bin", std::string(50000, 'b'), true);
        archtest::write_stored_entry("c.txt", "c\n");
        archtest::write_directory();
        archtest::finish_output();
        return archiver::complete_run(0);
    });
    ASSERT_EQ(made.status, 0) << made.text;
    ASSERT_TRUE(std::filesystem::exists(scratch.file("own/set.z01")));

    std::string text = copy_of(scratch.file("arch.zip"), scratch);
    EXPECT_NE(text.find("C|four.txt|0|here"), std::string::npos) << text;
    std::string view = checked({"list", scratch.file("copy.zip")});
    EXPECT_EQ(view, "one.txt|part one\n|two.txt|part two\n|three.txt|part three\n|"
                    "four.txt|part four\n|");

    std::filesystem::remove(scratch.file("copy.zip"));
    text = copy_of(own, scratch);
    EXPECT_EQ(text.find("zip warning"), std::string::npos) << text;
    view = checked({"list", scratch.file("copy.zip")});
    EXPECT_EQ(view, "a.bin|" + std::string(100000, 'a') + "|b.bin|" + std::string(50000, 'b') +
                        "|c.txt|c\n|");
}

TEST(CopyWarnings, LocalHeaderThatDiffersFromTheCentralOne)
{
    archtest::TempDir scratch;
    std::vector<std::string> words = {"zip", "-F", "--out", scratch.file("copy.zip"),
                                      fixture("crafted/local_mismatch.zip")};
    drop_failed = true;
    archtest::RunResult run = archtest::run_archiver(words, copy_body);
    drop_failed = false;
    ASSERT_EQ(run.status, 0) << run.text;
    for (const char *line :
         {"        zip warning: Local Version Needed To Extract does not match CD: alpha.txt",
          "        zip warning: Local Entry Flag does not match CD: alpha.txt",
          "        zip warning: Local Entry CRC does not match CD: alpha.txt",
          "C|alpha.txt|0|here", "        zip warning: Did not find entry for gamma.bin",
          "C|gamma.bin|3|here"}) {
        EXPECT_NE(run.text.find(std::string(line) + "\n"), std::string::npos)
            << line << "\n" << run.text;
    }
}

/* A local header that agrees with its entry's central header in neither
 * name nor CRC-32 (that of the data descriptor, for an entry written with
 * one) is another entry's: the entry's own is missing, and nothing of it
 * is written.  One that agrees in either is copied, with the warning. */
TEST(CopyWarnings, LocalHeaderOfAnotherEntry)
{
    archtest::TempDir scratch;
    drop_failed = true;
    std::string text = copy_of(fixture("crafted/local_other.zip"), scratch, {"-F"});
    drop_failed = false;
    const std::vector<std::string> lines = {
        "C|alpha.txt|0|here",
        "        zip warning: Local Entry CRC does not match CD: beta.txt",
        "        zip warning: Local Entry name does not match CD: beta.txt",
        "        zip warning: Did not find entry for beta.txt",
        "C|beta.txt|3|here",
        "        zip warning: Local Entry name does not match CD: alias.txt",
        "C|alias.txt|0|here",
        "C|d1.txt|0|here",
        "        zip warning: Local Entry name does not match CD: d-alias.txt",
        "C|d-alias.txt|0|here",
        "        zip warning: Local Entry name does not match CD: d-other.txt",
        "        zip warning: Did not find entry for d-other.txt",
        "C|d-other.txt|3|here"};
    std::size_t at = 0;
    for (const std::string &line : lines) {
        std::size_t found = text.find(line + "\n", at);
        ASSERT_NE(found, std::string::npos) << line << "\n" << text;
        at = found + line.size();
    }
}

/* -F: an entry whose local header is gone fails before anything of it is
 * written; the output is set back to where that entry began, so the entry
 * before it survives and the next one follows it directly. */
TEST(CopyRepair, FailedEntryIsSetBackToItsOwnStart)
{
    archtest::TempDir scratch;
    const std::string damaged = copytest::damaged_fixture("bad_local.zip");
    drop_failed = true;
    std::string text = copy_of(damaged, scratch, {"-F"});
    drop_failed = false;
    EXPECT_NE(text.find("C|dir/b.bin|3|here"), std::string::npos) << text;
    EXPECT_NE(text.find("        zip warning: Did not find entry for dir/b.bin"),
              std::string::npos)
        << text;
    EXPECT_EQ(checked({"compare", copytest::damaged_fixture("bad_local.orig.zip"),
                       scratch.file("copy.zip"), "a.txt", "c.txt", "d.txt"}),
              "same");
}

} // namespace

namespace {

/* An encrypted entry keeps its flags and its data descriptor, written
 * anew; the data is copied as it is. */
TEST(CopyOfEncryptedArchive, DescriptorIsKept)
{
    archtest::TempDir scratch;
    scratch.write("secret.txt", std::string(3000, 's') + "end\n");
    scratch.write("plain.txt", "plain\n");
    const std::string source = scratch.file("enc.zip");
    archtest::ChildSetup setup;
    setup.directory = scratch.path();
    archtest::ChildRun made =
        archtest::run_in_child({"zip", "-P", "pw", source, "secret.txt", "plain.txt"}, setup);
    ASSERT_EQ(made.status, 0) << made.text;
    std::string text = copy_of(source, scratch);
    EXPECT_EQ(text.find("zip warning"), std::string::npos) << text;
    EXPECT_EQ(checked({"compare", "--password", "pw", source, scratch.file("copy.zip")}), "same");
    std::string copied = archtest::read_file(scratch.file("copy.zip"));
    /* The first local header's flags: encrypted, with a descriptor. */
    ASSERT_GE(copied.size(), 8u);
    EXPECT_EQ(static_cast<unsigned char>(copied[6]) & 0x09, 0x09);
}

} // namespace
