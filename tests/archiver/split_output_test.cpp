/*
 * split_output_test.cpp --
 *
 *	The split-aware writer and the parts of a split archive: data cut
 *	exactly at the split size, headers moved whole, the held part of
 *	automatic mode, the start of the central directory, part names, a
 *	part already past its size, parts that cannot be named, the fatal
 *	path's removal of unnamed parts, progress dots, and the pause-mode
 *	question.
 */

#include "archiver/base/messages.h"
#include "archiver/base/run_state.h"
#include "archiver/base/signals.h"
#include "archiver/io/replace.h"
#include "archiver/io/split_output.h"
#include "archiver/io/split_placement.h"
#include "archiver/syscalls/file_calls.h"
#include "archiver/format/end_record_fit.h"
#include "archiver/format/header_writers.h"
#include "archiver/base/zip_records.h"
#include "tests/archiver/files_test_support.h"
#include "tests/archiver/option_child.h"
#include "tests/archiver/output_writer.h"
#include "tests/archiver/run_helper.h"

#include <gtest/gtest.h>

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

using namespace archiver;
using archtest::file_exists;
using archtest::names_in;
using archtest::read_file;
using archtest::run_archiver;
using archtest::TempDir;

namespace {

constexpr uint64_t PART = 65536;


uint64_t size_of(const std::string &path)
{
    struct stat st;
    return stat(path.c_str(), &st) == 0 ? static_cast<uint64_t>(st.st_size) : ~0ull;
}

std::string pattern(std::size_t size, unsigned seed)
{
    std::string data(size, '\0');
    uint32_t x = seed * 2654435761u + 1;
    for (char &c : data) {
        x = x * 1103515245u + 12345u;
        c = static_cast<char>(x >> 24);
    }
    return data;
}

TEST(SplitOutput, PartNames)
{
    struct Case {
        const char *path;
        unsigned long disk;
        const char *name;
    } cases[] = {
        {"arch.zip", 0, "arch.z01"},     {"arch.zip", 8, "arch.z09"},
        {"arch.zip", 98, "arch.z99"},    {"arch.zip", 99, "arch.z100"},
        {"d/ARCH.ZIP", 0, "d/ARCH.z01"}, {"arch.zip", 99998, "arch.z99999"},
    };
    for (const Case &c : cases) {
        EXPECT_EQ(output_split_name(c.path, c.disk), c.name);
    }
    auto result = run_archiver({"zip"}, [] {
        output_split_name("arch.zip", 99999);
        return 0;
    });
    EXPECT_EQ(result.status, ziperr::BIG);
    EXPECT_EQ(result.text,
              "\nzip error: Entry too big to split, read, or write (More than 99999 splits needed)\n");
}

/* An entry whose data runs over three further parts: cut exactly at the
 * size, the parts between closed at once, the part with the local header
 * held until its rewrite; no part has its name before the archive is
 * finished.  Whatever the size of the blocks written: the compressor's,
 * the archive copy's (larger than a part), or the whole data at once. */
TEST(SplitOutput, DataIsCutExactlyAndTheHeaderPartIsHeld)
{
    for (std::size_t block : {std::size_t{16384}, std::size_t{262144}, 3 * PART + 1000}) {
        SCOPED_TRACE("blocks of " + std::to_string(block));
        TempDir dir;
        std::string path = dir.file("arch.zip");
        const std::string data = pattern(3 * PART + 1000, 1);
        std::vector<std::string> before_rewrite, closed_before_rewrite;
        auto result = run_archiver({"zip"}, [&] {
            archtest::start_output(path, PART);
            archive_entry entry = archtest::entry_named("big");
            EXPECT_EQ(putlocal(entry, 0), 0);
            for (std::size_t done = 0; done < data.size(); done += block) {
                std::size_t n = std::min<std::size_t>(block, data.size() - done);
                EXPECT_EQ(write_split_aware(data.data() + done, 1, n, 0), n);
            }
            EXPECT_EQ(split_out.bytes_this_entry, data.size());
            EXPECT_EQ(split_out.current_local_disk, 0u);
            EXPECT_EQ(split_out.current_disk, 3u);
            before_rewrite = names_in(dir.path());
            for (const FinishedPart &part : split_out.finished_parts) {
                closed_before_rewrite.push_back(part.name);
            }
            entry.compressed_size = entry.uncompressed_size = data.size();
            std::fseek(local_header_stream(), 4, SEEK_SET);
            EXPECT_EQ(putlocal(entry, 1), 0);
            EXPECT_FALSE(split_out.current_local_file);
            archtest::finish_output();
            return 0;
        });
        ASSERT_EQ(result.status, 0) << result.text;
        /* Held part 1 open; parts 2 and 3 closed, waiting for their names. */
        ASSERT_EQ(before_rewrite.size(), 4u);
        for (const std::string &name : before_rewrite) {
            EXPECT_EQ(name.substr(0, 2), "zi") << name;
        }
        EXPECT_EQ(closed_before_rewrite,
                  (std::vector<std::string>{dir.file("arch.z02"), dir.file("arch.z03")}));
        EXPECT_EQ(names_in(dir.path()),
                  (std::vector<std::string>{"arch.z01", "arch.z02", "arch.z03", "arch.zip"}));
        EXPECT_EQ(size_of(dir.file("arch.z01")), PART);
        EXPECT_EQ(size_of(dir.file("arch.z02")), PART);
        EXPECT_EQ(size_of(dir.file("arch.z03")), PART);
        std::string joined = read_file(dir.file("arch.z01")) + read_file(dir.file("arch.z02")) +
                             read_file(dir.file("arch.z03")) + read_file(dir.file("arch.zip"));
        EXPECT_EQ(joined.substr(0, 4), "PK\x07\x08");
        const unsigned char *header = reinterpret_cast<const unsigned char *>(joined.data()) + 4;
        EXPECT_EQ(zip::get32(header + 22), data.size());   /* rewritten in the held part */
        EXPECT_TRUE(joined.substr(4 + 33) == data);
    }
}

/* Headers of each kind that do not fit move whole to the next part. */
TEST(SplitOutput, HeadersMoveWhole)
{
    for (int kind : {1, 2, 3}) {
        SCOPED_TRACE(kind);
        TempDir dir;
        std::string path = dir.file("arch.zip");
        const std::string header(40, 'h');
        long cd_disk = -2;
        uint64_t cd_offset = 9;
        auto result = run_archiver({"zip"}, [&] {
            archtest::start_output(path, PART);
            archtest::write_stored_entry("a", pattern(PART - 4 - 31 - 10, 2));
            EXPECT_EQ(split_out.bytes_this_split, PART - 10);
            EXPECT_EQ(write_split_aware(header.data(), 1, header.size(), kind), header.size());
            EXPECT_EQ(split_out.current_disk, 1u);
            EXPECT_EQ(split_out.bytes_this_split, 40u);
            if (kind != 0) {
                EXPECT_EQ(split_out.current_local_disk, 1u);
                EXPECT_EQ(split_out.current_local_offset, 0u);
            }
            cd_disk = split_out.cd_start_disk;
            cd_offset = split_out.cd_start_offset;
            archtest::finish_output();
            return 0;
        });
        ASSERT_EQ(result.status, 0) << result.text;
        EXPECT_EQ(size_of(dir.file("arch.z01")), PART - 10);
        EXPECT_EQ(read_file(dir.file("arch.zip")), header);
        if (kind == 2) {
            EXPECT_EQ(cd_disk, 1);
            EXPECT_EQ(cd_offset, 0u);
        }
    }
}

/* When the first central header moves to a new part, the end records
 * name that part and offset 0, and count the header there. */
TEST(SplitOutput, CentralDirectoryStartsOnTheNextPart)
{
    TempDir dir;
    std::string path = dir.file("arch.zip");
    auto result = run_archiver({"zip"}, [&] {
        archtest::start_output(path, PART);
        archtest::write_stored_entry("a", pattern(PART - 4 - 31 - 20, 3));
        archtest::write_directory();
        archtest::finish_output();
        return 0;
    });
    ASSERT_EQ(result.status, 0) << result.text;
    std::string last = read_file(dir.file("arch.zip"));
    ASSERT_EQ(last.size(), 47u + 22u);
    const unsigned char *end = reinterpret_cast<const unsigned char *>(last.data()) + 47;
    EXPECT_EQ(zip::get32(end), 0x06054B50u);
    EXPECT_EQ(zip::get16(end + 4), 1);    /* this disk */
    EXPECT_EQ(zip::get16(end + 6), 1);    /* directory starts here */
    EXPECT_EQ(zip::get16(end + 8), 1);    /* one header on this disk */
    EXPECT_EQ(zip::get16(end + 10), 1);
    EXPECT_EQ(zip::get32(end + 16), 0u);  /* at offset 0 */
}

/* The block of end records that does not fit moves whole, and its Zip64
 * locator names the part it landed on. */
TEST(SplitOutput, EndRecordsMoveWholeWithTheirLocator)
{
    TempDir dir;
    std::string path = dir.file("arch.zip");
    auto result = run_archiver({"zip"}, [&] {
        settings.force_zip64 = 1;
        archtest::start_output(path, PART);
        archtest::write_stored_entry("a", pattern(PART - 4 - 51 - 59 - 50, 4));
        archtest::write_directory();
        EXPECT_EQ(split_out.current_disk, 1u);
        archtest::finish_output();
        return 0;
    });
    ASSERT_EQ(result.status, 0) << result.text;
    std::string last = read_file(dir.file("arch.zip"));
    ASSERT_EQ(last.size(), 98u);
    const unsigned char *p = reinterpret_cast<const unsigned char *>(last.data());
    EXPECT_EQ(zip::get32(p + 16), 1u);           /* Zip64 end record: this disk */
    EXPECT_EQ(zip::get32(p + 20), 0u);           /* directory starts on part 1 */
    EXPECT_EQ(zip::get64(p + 24), 0u);           /* no header on this disk */
    EXPECT_EQ(zip::get32(p + 56 + 4), 1u);       /* locator: disk of the record */
    EXPECT_EQ(zip::get64(p + 56 + 8), 0u);       /* at offset 0 */
    EXPECT_EQ(zip::get32(p + 56 + 16), 2u);      /* two disks */
    EXPECT_EQ(zip::get16(p + 76 + 4), 1);        /* end record: this disk */
    EXPECT_EQ(zip::get16(p + 76 + 8), 0);
}

/* A part already past its size (a header larger than a part) takes
 * nothing more: the fit test does not wrap around. */
TEST(SplitOutput, PartPastItsSizeTakesNoMore)
{
    TempDir dir;
    std::string path = dir.file("arch.zip");
    const std::string header(PART + 4000, 'H');
    auto result = run_archiver({"zip"}, [&] {
        archtest::start_output(path, PART);
        EXPECT_EQ(write_split_aware(header.data(), 1, header.size(), 3), header.size());
        EXPECT_EQ(split_out.current_disk, 1u);
        EXPECT_EQ(split_out.bytes_this_split, header.size());
        EXPECT_EQ(write_split_aware("0123456789", 1, 10, 0), 10u);
        EXPECT_EQ(split_out.current_disk, 2u);
        EXPECT_EQ(write_split_aware("hdr", 1, 3, 3), 3u);
        archtest::finish_output();
        return 0;
    });
    ASSERT_EQ(result.status, 0) << result.text;
    EXPECT_EQ(size_of(dir.file("arch.z01")), 4u);
    EXPECT_EQ(size_of(dir.file("arch.z02")), header.size());
    EXPECT_EQ(read_file(dir.file("arch.zip")), "0123456789hdr");
}

/* A hundred numbered parts: z01 ... z99, z100, then the archive. */
TEST(SplitOutput, AHundredParts)
{
    TempDir dir;
    std::string path = dir.file("arch.zip");
    auto result = run_archiver({"zip", "-sv"}, [&] {
        split_out.noisy_splits = 1;
        archtest::start_output(path, PART);
        archtest::write_stored_entry("big", pattern(100 * PART, 5));
        archtest::write_directory();
        archtest::finish_output();
        return 0;
    });
    ASSERT_EQ(result.status, 0);
    std::vector<std::string> names = names_in(dir.path());
    ASSERT_EQ(names.size(), 101u);
    EXPECT_TRUE(file_exists(dir.file("arch.z99")));
    EXPECT_TRUE(file_exists(dir.file("arch.z100")));
    EXPECT_FALSE(file_exists(dir.file("arch.z101")));
    EXPECT_EQ(size_of(dir.file("arch.z100")), PART);
    /* One line per closed part, the held first part closed at its rewrite. */
    EXPECT_NE(result.text.find("        Closing split " + dir.file("arch.z02") + "\n"),
              std::string::npos);
    EXPECT_NE(result.text.find("        Closing split " + dir.file("arch.z01") + "\n"),
              std::string::npos);
    EXPECT_EQ(std::count(result.text.begin(), result.text.end(), '\n'), 100);
}

/* The fatal path removes every part the run made: the held one, the
 * closed ones and the current one. */
TEST(SplitOutput, FatalErrorRemovesEveryPart)
{
    TempDir dir;
    std::string path = dir.file("arch.zip");
    auto result = run_archiver({"zip"}, [&] {
        archtest::start_output(path, PART);
        archive_entry entry = archtest::entry_named("big");
        putlocal(entry, 0);
        std::string data = pattern(2 * PART + 5, 6);
        for (std::size_t done = 0; done < data.size(); done += 16384) {
            write_split_aware(data.data() + done, 1, std::min<std::size_t>(16384, data.size() - done), 0);
        }
        fatal_error(ziperr::READ, "was zipping big");
        return 0;
    });
    EXPECT_EQ(result.status, ziperr::READ);
    EXPECT_EQ(names_in(dir.path()), std::vector<std::string>{});
}

/* A part that cannot be named is kept under its temporary name, also when
 * an interrupt is waiting; with it the finished archive's other parts. */
TEST(SplitOutput, PartThatCannotBeNamedIsKept)
{
    for (bool interrupted : {false, true}) {
        SCOPED_TRACE(interrupted);
        TempDir dir;
        std::string kept;
        auto result = run_archiver({"zip"}, [&] {
            archtest::start_output(dir.file("arch.zip"), PART);
            kept = archive_io.tempzip;
            archive_io.out_path = dir.file("missing/arch.zip");
            split_out.current_local_disk = 5;   /* the header lies elsewhere */
            std::string data = pattern(PART + 1, 7);
            if (interrupted) {
                /* The interrupt arrives while the part is being named. */
                write_split_aware(data.data(), 1, PART - 4, 0);
                std::fflush(archive_io.y.get());
                raise(SIGINT);
                place_paused_part(kept, output_split_name(archive_io.out_path, 0));
            }
            write_split_aware(data.data(), 1, data.size(), 0);
            put_split_archive_in_place();
            ADD_FAILURE() << "the naming returned";
            return 0;
        });
        std::string warning = "        zip warning: new zip file left as: " + kept + "\n";
        if (interrupted) {
            EXPECT_EQ(result.status, ziperr::ABORT);
        } else {
            EXPECT_EQ(result.status, ziperr::CREAT);
            EXPECT_NE(result.text.find("(was replacing split file)\n"), std::string::npos)
                << result.text;
        }
        EXPECT_NE(result.text.find(warning), std::string::npos) << result.text;
        EXPECT_EQ(size_of(kept), PART) << kept;
        if (!interrupted) {
            /* The last part is kept and named in a warning too. */
            std::vector<std::string> left = names_in(dir.path());
            ASSERT_EQ(left.size(), 2u);
            for (const std::string &name : left) {
                EXPECT_NE(result.text.find("new zip file left as: " + dir.file(name) + "\n"),
                          std::string::npos) << name;
            }
        }
    }
}

/*
 * A split archive whose parts are written on another file system (-b)
 * than its name, which lies on a file system too small for the new parts
 * beside whatever is there: the copies beside the names fail, and no new
 * part takes a name, no old part is touched and no copy is left beside
 * them; the finished parts are kept where they were written, each named
 * in a warning.
 */
TEST(SplitOutput, PartsThatCannotBeCopiedBesideTheirNamesLeaveTheOldSet)
{
    struct Case {
        const char *what;
        std::vector<std::pair<std::string, std::string>> old_set;
    } cases[] = {
        {"a new archive", {}},
        {"over an older set", {{"arch.z01", pattern(PART, 20)}, {"arch.zip", "old last part"}}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        TempDir dir;
        std::string full = dir.file("full");
        archtest::SmallFileSystem small(full, "256k");
        if (!small.mounted()) {
            GTEST_SKIP() << "needs root and a tmpfs mount";
        }
        for (const auto &[name, bytes] : c.old_set) {
            dir.write("full/" + name, bytes);
        }
        std::vector<std::string> old_names = names_in(full);
        auto result = run_archiver({"zip"}, [&] {
            settings.tempath = dir.path();
            archtest::start_output(dir.file("arch.zip"), PART);
            archive_io.out_path = full + "/arch.zip";
            archtest::write_stored_entry("big", pattern(4 * PART, 21));
            archtest::write_directory();
            archtest::finish_output();
            return 0;
        });
        EXPECT_EQ(result.status, ziperr::WRITE) << result.text;
        EXPECT_EQ(names_in(full), old_names);
        for (const auto &[name, bytes] : c.old_set) {
            EXPECT_EQ(read_file(full + "/" + name) == bytes, true) << name;
        }
        std::vector<std::string> kept = names_in(dir.path());
        kept.erase(std::remove(kept.begin(), kept.end(), "full"), kept.end());
        EXPECT_EQ(kept.size(), 5u);
        for (const std::string &name : kept) {
            EXPECT_NE(result.text.find("new zip file left as: " + dir.file(name) + "\n"),
                      std::string::npos) << name << "\n" << result.text;
        }
    }
}

/*
 * The last part, which cannot take its name (a folder holds it) after
 * the numbered parts have theirs: those are taken back, the old set has
 * its names again, and every new part is kept and named in a warning.
 * An old part with another hard link is written over in place only once
 * every other part has its name: here it never is, and both its names
 * keep the old bytes.
 */
TEST(SplitOutput, PartThatCannotBeNamedAfterOthersGivesTheOldSetBack)
{
    for (bool linked : {false, true}) {
        SCOPED_TRACE(linked ? "the second old part has another hard link" : "no links");
        TempDir dir;
        const std::string old_first = pattern(PART, 24);
        const std::string old_second = pattern(PART, 25);
        dir.write("arch.z01", old_first);
        dir.write("arch.z02", old_second);
        if (linked) {
            ASSERT_EQ(link(dir.file("arch.z02").c_str(), dir.file("other.z02").c_str()), 0);
        }
        dir.mkdir("arch.zip");
        auto result = run_archiver({"zip"}, [&] {
            archtest::start_output(dir.file("arch.zip"), PART);
            archtest::write_stored_entry("big", pattern(2 * PART, 26));
            archtest::write_directory();
            archtest::finish_output();
            ADD_FAILURE() << "the naming returned";
            return 0;
        });
        EXPECT_EQ(result.status, ziperr::CREAT);
        EXPECT_NE(result.text.find("(was replacing the original zip file)\n"), std::string::npos)
            << result.text;
        EXPECT_EQ(read_file(dir.file("arch.z01")) == old_first, true);
        EXPECT_EQ(read_file(dir.file("arch.z02")) == old_second, true);
        if (linked) {
            EXPECT_EQ(read_file(dir.file("other.z02")) == old_second, true);
            struct stat status;
            ASSERT_EQ(stat(dir.file("arch.z02").c_str(), &status), 0);
            EXPECT_EQ(status.st_nlink, 2u);
        }
        std::vector<std::string> kept;
        for (const std::string &name : names_in(dir.path())) {
            if (name.compare(0, 2, "zi") == 0) {
                kept.push_back(name);
                EXPECT_NE(result.text.find("new zip file left as: " + dir.file(name) + "\n"),
                          std::string::npos) << name;
            }
        }
        EXPECT_EQ(kept.size(), 3u);
    }
}

/*
 * An old part with another hard link is written over in place once every
 * other part has taken its name: the set is wholly new, and the other
 * link sees the new part.
 */
TEST(SplitOutput, PartWithAnotherLinkIsWrittenInPlaceLast)
{
    TempDir dir;
    dir.write("arch.z01", pattern(PART, 27));
    dir.write("arch.zip", "old last part");
    ASSERT_EQ(link(dir.file("arch.z01").c_str(), dir.file("other.z01").c_str()), 0);
    auto result = run_archiver({"zip"}, [&] {
        archtest::start_output(dir.file("arch.zip"), PART);
        archtest::write_stored_entry("big", pattern(2 * PART, 28));
        archtest::write_directory();
        archtest::finish_output();
        return 0;
    });
    ASSERT_EQ(result.status, 0) << result.text;
    EXPECT_EQ(names_in(dir.path()),
              (std::vector<std::string>{"arch.z01", "arch.z02", "arch.zip", "other.z01"}));
    EXPECT_EQ(read_file(dir.file("other.z01")), read_file(dir.file("arch.z01")));
    EXPECT_EQ(size_of(dir.file("arch.z01")), PART);
    EXPECT_EQ(read_file(dir.file("arch.z01")).substr(0, 4), "PK\x07\x08");
}

/* Seams that raise a crash signal: when a file is created in
 * crash_folder, and when an old part swapped out is removed. */
std::string crash_folder;

int make_file_and_crash(char *path)
{
    int fd = mkstemp(path);
    if (std::string(path).compare(0, crash_folder.size(), crash_folder) == 0) {
        raise(SIGSEGV);
    }
    return fd;
}

int remove_and_crash(const char *path)
{
    if (std::string(path).compare(0, crash_folder.size(), crash_folder) == 0) {
        raise(SIGSEGV);
    }
    return unlink(path);
}

/*
 * A crash signal while a split archive written on another file system
 * is put in place over an older set: while a part is copied beside its
 * name, the old set stays and nothing of the new one is left; while the
 * parts take their names, the signal waits until all have them, so that
 * the set is wholly new.  Neither leaves a temporary file.
 */
TEST(SplitOutputDeathTest, CrashWhileThePartsArePutInPlace)
{
    struct Case {
        const char *what;
        bool while_copying;
    } cases[] = {
        {"while a part is copied beside its name", true},
        {"while the parts take their names", false},
    };
    const std::string old_part = pattern(PART, 22);
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        TempDir dir;
        archtest::OtherFileSystemDir elsewhere(dir.path());
        if (elsewhere.path().empty()) {
            GTEST_SKIP() << "/dev/shm is missing or on the same file system as " << dir.path();
        }
        dir.write("arch.z01", old_part);
        dir.write("arch.zip", "old last part");
        EXPECT_EXIT(
            {
                crash_folder = dir.path() + "/";
                if (c.while_copying) {
                    file_call_table.mkstemp = make_file_and_crash;
                } else {
                    file_call_table.unlink = remove_and_crash;
                }
                run_archiver({"zip"}, [&] {
                    settings.tempath = elsewhere.path();
                    archtest::start_output(dir.file("arch.zip"), PART);
                    archtest::write_stored_entry("big", pattern(2 * PART, 23));
                    archtest::write_directory();
                    archtest::finish_output();
                    return 0;
                });
                _exit(0);
            },
            ::testing::KilledBySignal(SIGSEGV), "");
        EXPECT_EQ(names_in(elsewhere.path()), std::vector<std::string>{});
        EXPECT_EQ(names_in(dir.path()),
                  c.while_copying
                      ? (std::vector<std::string>{"arch.z01", "arch.zip"})
                      : (std::vector<std::string>{"arch.z01", "arch.z02", "arch.zip"}));
        EXPECT_EQ(read_file(dir.file("arch.z01")) == old_part, c.while_copying);
        EXPECT_EQ(read_file(dir.file("arch.zip")) == "old last part", c.while_copying);
        if (!c.while_copying) {
            EXPECT_EQ(size_of(dir.file("arch.z01")), PART);
            EXPECT_EQ(size_of(dir.file("arch.z02")), PART);
        }
    }
}

/* The cut after a write in place, which raises a crash signal. */
int cut_and_crash(int fd, off_t length)
{
    raise(SIGSEGV);
    return ftruncate(fd, length);
}

/*
 * A crash signal while the parts with other hard links are written over
 * in place, after every other part has its name: the part being written
 * and the one waiting for its turn both take their names by renames, so
 * that the set is wholly new; the other link of the part not yet
 * written keeps what it had.  (The parts are written in the order they
 * were finished: the part that held the entry's header comes later.)
 */
TEST(SplitOutputDeathTest, CrashDuringTheWritesInPlaceLeavesTheNewSet)
{
    TempDir dir;
    const std::string old_first = pattern(PART, 29);
    const std::string old_second = pattern(PART, 30);
    dir.write("arch.z01", old_first);
    dir.write("arch.z02", old_second);
    dir.write("arch.zip", "old last part");
    ASSERT_EQ(link(dir.file("arch.z01").c_str(), dir.file("other.z01").c_str()), 0);
    ASSERT_EQ(link(dir.file("arch.z02").c_str(), dir.file("other.z02").c_str()), 0);
    const std::string data = pattern(2 * PART + 100, 31);
    EXPECT_EXIT(
        {
            file_call_table.ftruncate = cut_and_crash;
            run_archiver({"zip"}, [&] {
                archtest::start_output(dir.file("arch.zip"), PART);
                archtest::write_stored_entry("big", data);
                archtest::write_directory();
                archtest::finish_output();
                return 0;
            });
            _exit(0);
        },
        ::testing::KilledBySignal(SIGSEGV),
        "zip warning: other hard links hold damaged bytes: .*arch\\.z0[12]\n");
    EXPECT_EQ(names_in(dir.path()), (std::vector<std::string>{"arch.z01", "arch.z02", "arch.zip",
                                                               "other.z01", "other.z02"}));
    EXPECT_EQ(size_of(dir.file("arch.z01")), PART);
    EXPECT_EQ(size_of(dir.file("arch.z02")), PART);
    std::string joined = read_file(dir.file("arch.z01")) + read_file(dir.file("arch.z02")) +
                         read_file(dir.file("arch.zip"));
    EXPECT_NE(joined.find(data.substr(0, 1000)), std::string::npos);
    EXPECT_NE(joined.find(data.substr(data.size() - 1000)), std::string::npos);
    /* One part was being written (its other link holds what was written),
     * the other waited for its turn (its other link is as it was). */
    EXPECT_EQ((read_file(dir.file("other.z01")) == old_first) +
                  (read_file(dir.file("other.z02")) == old_second),
              1);
}

/* Global dots: one per dot_size bytes, counted as writes of more than
 * 1,000 bytes times the write's size. */
TEST(SplitOutput, GlobalDots)
{
    std::string text;
    auto result = run_archiver({"zip"}, [&] {
        archive_io.y.reset(std::tmpfile());
        progress.display_globaldots = 1;
        progress.dot_size = 4000;
        progress.dot_count = -1;
        std::string block(1500, 'b');
        for (int i = 0; i < 4; i++) {
            write_split_aware(block.data(), 1, block.size(), 0);
        }
        write_split_aware("small", 1, 5, 0);
        EXPECT_EQ(streams.mesg_line_started, 1);
        return 0;
    });
    EXPECT_EQ(result.text, " ..");
}

/* The pause-mode question, answered on standard input. */
TEST(SplitOutput, PauseModeQuestion)
{
    const std::string intro = "\nOpening disk 3\nHit ENTER to write to default path of\n";
    const std::string offer = "or enter a new directory path (. for cur dir) and hit ENTER\n";
    const std::string ask = "\nPath (or hit ENTER to continue): ";
    struct Case {
        const char *what;
        const char *out_path;
        const char *input;
        const char *shown;        /* the default offered */
        std::string confirmations;
        const char *result;
    } cases[] = {
        {"ENTER keeps the current directory", "arch.zip", "\n", "(current directory)", "",
         "arch.zip"},
        {"a directory with its slash", "arch.zip", "/media/usb/\n\n", "(current directory)",
         "Writing to:\n  /media/usb/\n", "/media/usb/arch.zip"},
        {"no trailing slash chooses the parent", "arch.zip", "/media/usb\n\n",
         "(current directory)", "Writing to:\n  /media/\n", "/media/arch.zip"},
        {"a dot is the current directory", "/old/arch.zip", ".\n\n", "/old/",
         "Writing to:\n  (current directory)\n", "arch.zip"},
        {"end of input keeps the path", "/old/arch.zip", "", "/old/", "", "/old/arch.zip"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        archtest::ChildSetup setup;
        setup.input = c.input;
        setup.body = [&] {
            archive_io.out_path = c.out_path;
            prompt_split_write_path(2);
            print_info_line("result=", archive_io.out_path.c_str());
            return 0;
        };
        auto run = archtest::run_in_child({"zip"}, setup);
        std::string expected = intro + "  " + c.shown + "\n" + offer + ask;
        if (!c.confirmations.empty()) {
            expected += c.confirmations + ask;
        }
        expected += std::string("result=") + c.result + "\n";
        EXPECT_EQ(run.text, expected);
    }
}

} // namespace

namespace {

/* -s with -fd: an entry whose data crosses into the next part finishes
 * its held part with its data descriptor, so no part is left open. */
TEST(SplitOutput, DescriptorFinishesTheHeldPart)
{
    TempDir dir;
    std::string path = dir.file("arch.zip");
    std::vector<std::string> after_entry;
    bool held = true;
    auto result = run_archiver({"zip"}, [&] {
        archtest::start_output(path, PART);
        archtest::write_stored_entry("a", pattern(PART + 100, 8), true);
        held = static_cast<bool>(split_out.current_local_file);
        for (const FinishedPart &part : split_out.finished_parts) {
            after_entry.push_back(part.name);
        }
        archtest::write_stored_entry("b", "small", true);
        archtest::write_directory();
        archtest::finish_output();
        return 0;
    });
    ASSERT_EQ(result.status, 0) << result.text;
    EXPECT_FALSE(held);
    EXPECT_EQ(after_entry, std::vector<std::string>{dir.file("arch.z01")});
    EXPECT_EQ(names_in(dir.path()), (std::vector<std::string>{"arch.z01", "arch.zip"}));
}

} // namespace

namespace {

/* Pause mode: the bell, then the question before the next part; with
 * ENTER the part goes beside the archive. */
TEST(SplitOutput, PauseModeAsksBeforeEachPart)
{
    TempDir dir;
    std::string path = dir.file("arch.zip");
    archtest::ChildSetup setup;
    setup.input = "\n\n";
    setup.body = [&] {
        archtest::start_output(path, PART);
        split_out.split_method = 2;
        split_out.split_bell = 1;
        archtest::write_stored_entry("a", pattern(PART + 100, 9), true);
        archtest::write_directory();
        archtest::finish_output();
        return 0;
    };
    auto run = archtest::run_in_child({"zip"}, setup);
    EXPECT_EQ(run.status, 0) << run.text;
    EXPECT_EQ(run.text, "\a\nOpening disk 2\nHit ENTER to write to default path of\n  " +
                            dir.path() + "/\nor enter a new directory path (. for cur dir) "
                            "and hit ENTER\n\nPath (or hit ENTER to continue): ");
    EXPECT_EQ(names_in(dir.path()), (std::vector<std::string>{"arch.z01", "arch.zip"}));
    EXPECT_EQ(size_of(dir.file("arch.z01")), PART);
}

/* The cut of a write in place that fails. */
int failing_cut(int, off_t)
{
    errno = EIO;
    return -1;
}

/*
 * Pause mode's last part that cannot take its name as it should, after
 * the numbered parts have theirs: the numbered parts stay, each named in
 * the warning "split left as: ", and so does the last part: under its
 * temporary name, named in "new zip file left as: " (its folder is
 * missing), or under its name after a write in place that failed half-way
 * ("other hard links hold damaged bytes: ").  No warning names nothing,
 * and no file stays unnamed.
 */
TEST(SplitOutput, PauseModeLastPartThatFailsLeavesEveryPartNamed)
{
    enum Fault { MISSING_FOLDER, FAILED_WRITE_IN_PLACE };
    for (Fault fault : {MISSING_FOLDER, FAILED_WRITE_IN_PLACE}) {
        SCOPED_TRACE(fault == MISSING_FOLDER ? "missing folder" : "failed write in place");
        TempDir dir;
        std::string path = dir.file("arch.zip");
        if (fault == FAILED_WRITE_IN_PLACE) {
            dir.write("arch.zip", std::string(300000, 'o'));
            ASSERT_EQ(link(path.c_str(), dir.file("other.zip").c_str()), 0);
        }
        archtest::ChildSetup setup;
        setup.input = "\n\n";
        setup.body = [&] {
            archtest::start_output(path, PART);
            split_out.split_method = 2;
            archtest::write_stored_entry("a", pattern(2 * PART + 100, 11), true);
            archtest::write_directory();
            if (fault == MISSING_FOLDER) {
                archive_io.out_path = dir.file("missing/arch.zip");
            } else {
                file_call_table.ftruncate = failing_cut;
            }
            archtest::finish_output();
            return 0;
        };
        auto run = archtest::run_in_child({"zip"}, setup);
        EXPECT_EQ(run.status, fault == MISSING_FOLDER ? ziperr::CREAT : ziperr::WRITE)
            << run.text;
        for (const char *part : {"arch.z01", "arch.z02"}) {
            EXPECT_NE(run.text.find("        zip warning: split left as: " + dir.file(part) + "\n"),
                      std::string::npos)
                << part << "\n" << run.text;
        }
        std::vector<std::string> left = names_in(dir.path());
        if (fault == MISSING_FOLDER) {
            EXPECT_EQ(left.size(), 3u);
            for (const std::string &name : left) {
                if (name.compare(0, 2, "zi") == 0) {
                    EXPECT_NE(run.text.find("new zip file left as: " + dir.file(name) + "\n"),
                              std::string::npos)
                        << run.text;
                }
            }
        } else {
            EXPECT_EQ(left, (std::vector<std::string>{"arch.z01", "arch.z02", "arch.zip",
                                                      "other.zip"}));
            EXPECT_NE(run.text.find("other hard links hold damaged bytes: " + path + "\n"),
                      std::string::npos)
                << run.text;
        }
        EXPECT_EQ(run.text.find("left as: \n"), std::string::npos) << run.text;
    }
}

/* The stat that fails for the one name looked_at. */
std::string looked_at;

int failing_stat(const char *path, struct stat *status)
{
    if (looked_at == path) {
        errno = EIO;
        return -1;
    }
    return stat(path, status);
}

/* A read of a record after the last bytes first read (at offset 0 of a
 * file of one end record) that fails. */
ssize_t failing_later_pread(int fd, void *buffer, std::size_t size, off_t offset)
{
    if (offset > 0) {
        errno = EIO;
        return -1;
    }
    return pread(fd, buffer, size, offset);
}

/*
 * The old archive's count of its parts, which decides which files a new
 * archive of its name takes away: a count whose disk numbers do not agree
 * (more entries on the last part than in the archive, the marker of a
 * Zip64 archive without its records) is one part; a look that fails is
 * no count at all but the end of the run (18, the system's reason), and
 * so is a read of a record that fails once the last bytes were read (11;
 * before, that read counted as no end record: no parts).  (Counts that
 * agree: the flow's older sets replaced whole.)
 */
TEST(OldParts, ArchivePartCountTakesOnlyCountsThatAgree)
{
    /* An end record with no entry and an empty directory: it fits. */
    auto end_record = [](uint16_t disk, uint16_t directory_disk, uint16_t on_disk,
                         uint16_t entries) {
        std::string record(zip::end::SIZE, '\0');
        std::memcpy(record.data(), zip::END_RECORD_SIG, 4);
        zip::put16(reinterpret_cast<unsigned char *>(record.data()) + zip::end::DISK_NUMBER, disk);
        zip::put16(reinterpret_cast<unsigned char *>(record.data()) + zip::end::CD_START_DISK,
                   directory_disk);
        zip::put16(reinterpret_cast<unsigned char *>(record.data()) + zip::end::ENTRIES_THIS_DISK,
                   on_disk);
        zip::put16(reinterpret_cast<unsigned char *>(record.data()) + zip::end::ENTRIES_TOTAL,
                   entries);
        return record;
    };
    enum Fails { NOTHING, LOOK, LATER_READ };
    struct Case {
        const char *what;
        std::string bytes;
        Fails fails;
        int64_t count;
        int error;
    } cases[] = {
        {"more entries on the part than in the archive", end_record(4, 4, 3, 2), NOTHING, 1, 0},
        {"the Zip64 marker without Zip64 records", end_record(0xFFFF, 0xFFFF, 0, 0), NOTHING, 1,
         0},
        {"a look that fails", end_record(4, 4, 0, 0), LOOK, -ziperr::OPEN, EIO},
        {"a read of its record that fails", end_record(4, 4, 0, 0), LATER_READ, -ziperr::READ,
         EIO},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        TempDir dir;
        std::string path = dir.write("old.zip", c.bytes);
        looked_at = path;
        if (c.fails == LOOK) {
            file_call_table.stat = failing_stat;
        } else if (c.fails == LATER_READ) {
            file_call_table.pread = failing_later_pread;
        }
        reset_run_state();
        errno = 0;
        int64_t count = 0;
        try {
            count = archive_part_count(path.c_str());
        } catch (const FatalError &ended) {
            count = -ended.code;
        }
        int error = errno;
        reset_file_call_table();
        EXPECT_EQ(count, c.count);
        if (c.count < 0) {
            EXPECT_EQ(error, c.error);
        }
    }
}

/* Pause mode names each part at once, on the medium chosen for it; a run
 * that fails afterwards removes the parts it named too. */
TEST(SplitOutput, PauseModeFailureRemovesNamedParts)
{
    TempDir dir;
    std::string path = dir.file("arch.zip");
    archtest::ChildSetup setup;
    setup.input = "\n\n\n";
    setup.body = [&] {
        archtest::start_output(path, PART);
        split_out.split_method = 2;
        archtest::write_stored_entry("a", pattern(2 * PART + 100, 10), true);
        if (names_in(dir.path()).size() != 3) {
            return 90;   /* arch.z01, arch.z02 and the current part */
        }
        fatal_error(ziperr::READ, "was zipping b");
        return 0;
    };
    auto run = archtest::run_in_child({"zip"}, setup);
    EXPECT_EQ(run.status, ziperr::READ) << run.text;
    EXPECT_EQ(names_in(dir.path()), std::vector<std::string>{});
}

/*
 * Pause mode's question whose answer cannot be read (standard input is a
 * folder: every read fails) is no answer: the run ends with 11 and the
 * system's reason, and the part already named goes with the rest.
 * Before, the failed read was taken for an empty answer and the run went
 * on to its end with 0.
 */
TEST(SplitOutput, PauseModeAnswerThatCannotBeReadEndsTheRun)
{
    TempDir dir;
    std::string path = dir.file("arch.zip");
    archtest::ChildSetup setup;
    setup.body = [&] {
        int fd = open("/", O_RDONLY | O_DIRECTORY);
        if (fd < 0 || dup2(fd, STDIN_FILENO) < 0) {
            return 90;
        }
        close(fd);
        archtest::start_output(path, PART);
        split_out.split_method = 2;
        archtest::write_stored_entry("a", pattern(PART + 100, 11), true);
        archtest::write_directory();
        archtest::finish_output();
        return 0;
    };
    auto run = archtest::run_in_child({"zip"}, setup);
    EXPECT_EQ(run.status, ziperr::READ) << run.text;
    const std::string tail = "\nPath (or hit ENTER to continue): \nzip I/O error: Is a directory\n"
                             "zip error: Input file read failure (was reading answers)\n";
    EXPECT_EQ(run.text.substr(run.text.size() - std::min(run.text.size(), tail.size())), tail)
        << run.text;
    EXPECT_EQ(names_in(dir.path()), std::vector<std::string>{});
}

} // namespace
