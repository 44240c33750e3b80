/*
 * unix_files_test.cpp --
 *
 *	Examining files, their extra fields byte by byte, setting times, and
 *	the block copy between streams.
 */

#include "archiver/base/messages.h"
#include "archiver/base/run_state.h"
#include "archiver/os/dos_time.h"
#include "archiver/os/unix_files.h"
#include "tests/archiver/run_helper.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <utime.h>

#include <cstdlib>
#include <cstring>

using namespace archiver;
using archtest::TempDir;

namespace {

/* 2021-07-01 12:00:00 and 2021-01-15 12:00:00 UTC. */
constexpr time_t SUMMER = 1625140800;
constexpr time_t WINTER = 1610712000;

// A failed ASSERT_EQ inside this helper returns only from the helper. The calling test carries on
// and still reports the failure.
void set_times(const std::string &path, time_t access, time_t modification)
{
    struct utimbuf times {};
    times.actime = access;
    times.modtime = modification;
    ASSERT_EQ(utime(path.c_str(), &times), 0);
}

// The run state is reset before and after each test, so switches such as settings.linkput set by
// one test do not carry into the next. Each test also gets its own TempDir.
class UnixFilesTest : public ::testing::Test {
protected:
    void SetUp() override { reset_run_state(); }
    void TearDown() override { reset_run_state(); }
    TempDir dir;
};

TEST_F(UnixFilesTest, FiletimeOfARegularFile)
{
    std::string path = dir.write("a.txt", "hello");
    ASSERT_EQ(chmod(path.c_str(), 0644), 0);
    // The modification time is SUMMER + 1, yet filetime must return the DOS stamp of SUMMER + 2.
    // DOS stamps count seconds in twos, and the odd second is taken up to the next even one.
    set_times(path, WINTER, SUMMER + 1);

    uint32_t attributes = 0;
    int64_t size = 0;
    file_times times;
    EXPECT_EQ(filetime(path.c_str(), &attributes, &size, &times), time_to_dos(SUMMER + 2));
    // The upper 16 bits hold the Unix mode. For a writable regular file the low DOS attribute bits
    // are all zero.
    EXPECT_EQ(attributes, static_cast<uint32_t>(S_IFREG | 0644) << 16);
    EXPECT_EQ(size, 5);
    EXPECT_EQ(times.access, WINTER);
    EXPECT_EQ(times.modification, SUMMER + 1);
    // No separate birth time is reported; the creation time equals the modification time.
    EXPECT_EQ(times.creation, SUMMER + 1);
    /* Every out-parameter is optional. */
    EXPECT_EQ(filetime(path.c_str(), nullptr, nullptr, nullptr), time_to_dos(SUMMER + 2));
}

TEST_F(UnixFilesTest, FiletimeOfReadOnlyFilesDirectoriesAndMissingFiles)
{
    std::string path = dir.write("ro.txt", "x");
    ASSERT_EQ(chmod(path.c_str(), 0444), 0);
    uint32_t attributes = 0;
    // Mode 0444 sets the DOS read-only bit in the low byte.
    ASSERT_NE(filetime(path.c_str(), &attributes, nullptr, nullptr), 0u);
    EXPECT_EQ(attributes & 0xFF, DOS_ATTR_READ_ONLY);

    std::string sub = dir.mkdir("sub");
    set_times(sub, SUMMER, SUMMER);
    int64_t size = 0;
    // A trailing '/' is accepted. A directory gets the DOS directory bit, keeps its Unix type in
    // the upper half, and reports size -1.
    EXPECT_EQ(filetime((sub + "/").c_str(), &attributes, &size, nullptr), time_to_dos(SUMMER));
    EXPECT_EQ(attributes & 0xFF, DOS_ATTR_DIRECTORY);
    EXPECT_TRUE(S_ISDIR(attributes >> 16));
    EXPECT_EQ(size, -1);

    // The outputs are preset to 77 so the test can show that a missing file returns 0 and leaves
    // them untouched.
    attributes = 77;
    size = 77;
    EXPECT_EQ(filetime(dir.file("missing").c_str(), &attributes, &size, nullptr), 0u);
    EXPECT_EQ(attributes, 77u);
    EXPECT_EQ(size, 77);
}

// Without linkput, filetime follows the link and reports the target: not a link mode, and size 8.
// With linkput set it examines the link itself: link mode and size -1.
TEST_F(UnixFilesTest, SymbolicLinksAreExaminedThemselvesOnlyWithLinkput)
{
    std::string target = dir.write("target", "12345678");
    std::string link = dir.file("link");
    ASSERT_EQ(symlink(target.c_str(), link.c_str()), 0);

    uint32_t attributes = 0;
    int64_t size = 0;
    ASSERT_NE(filetime(link.c_str(), &attributes, &size, nullptr), 0u);
    EXPECT_EQ(is_symlink_mode(attributes), 0);
    EXPECT_EQ(size, 8);

    settings.linkput = 1;
    ASSERT_NE(filetime(link.c_str(), &attributes, &size, nullptr), 0u);
    EXPECT_EQ(is_symlink_mode(attributes), 1);
    EXPECT_EQ(size, -1);

    /* What an entry of the link holds: the path it points to. */
    EXPECT_EQ(link_target_length(link.c_str()), static_cast<int64_t>(target.size()));
    // A regular file and a missing path both give -1.
    EXPECT_EQ(link_target_length(target.c_str()), -1);
    EXPECT_EQ(link_target_length(dir.file("missing").c_str()), -1);
}

// The child exits with 90 if the pipe setup fails and 91 if filetime returns a wrong result. Only
// exit code 0 passes the test.
TEST_F(UnixFilesTest, FiletimeOfStandardInputPipe)
{
    /* Standard input belongs to the test process: examine a pipe in a child. */
    pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        int fds[2];
        if (pipe(fds) != 0 || dup2(fds[0], STDIN_FILENO) < 0) {
            _exit(90);
        }
        int64_t size = 0;
        uint32_t attributes = 0;
        // "-" names standard input. A pipe there reports size -1 and a FIFO mode in the upper
        // half.
        uint32_t when = filetime("-", &attributes, &size, nullptr);
        _exit(when != 0 && size == -1 && S_ISFIFO(attributes >> 16) ? 0 : 91);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
}

TEST_F(UnixFilesTest, ExtraFieldsByteExact)
{
    std::string path = dir.write("e.txt", "data");
    /* An owner and a group that differ from each other and from the test's
     * own ids, so that swapped or taken-from-the-process ids show. */
    if (geteuid() != 0) {
        GTEST_SKIP() << "giving a file to another owner needs the superuser";
    }
    // Changing a file's owner needs the superuser, hence the skip above. Both ids and both times
    // are chosen so every byte of them is distinct.
    ASSERT_EQ(chown(path.c_str(), 0x0012D687, 0x0074CBB1), 0);
    set_times(path, 0x11223344, 0x55667788);
    archive_entry entry;
    entry.fs_name = path;
    ASSERT_EQ(set_extra_field(entry), 0);

    // The same 15-byte id field follows the time field in both blocks. The local time field is 13
    // bytes and the central one 9, which gives the totals of 28 and 24 checked below.
    byte_block id = {0x75, 0x78, 0x0B, 0x00, 0x01, 0x04, 0x87, 0xD6, 0x12, 0x00,
                     0x04, 0xB1, 0xCB, 0x74, 0x00};
    byte_block local = {0x55, 0x54, 0x09, 0x00, 0x03, 0x88, 0x77, 0x66,
                        0x55, 0x44, 0x33, 0x22, 0x11};
    byte_block central = {0x55, 0x54, 0x05, 0x00, 0x03, 0x88, 0x77, 0x66, 0x55};
    local.insert(local.end(), id.begin(), id.end());
    central.insert(central.end(), id.begin(), id.end());

    EXPECT_EQ(entry.local_extra, local);
    EXPECT_EQ(entry.central_extra, central);
    EXPECT_EQ(entry.local_extra.size(), 28u);
    EXPECT_EQ(entry.central_extra.size(), 24u);
}

// When the file cannot be examined, set_extra_field returns ziperr::OPEN. It leaves local_extra as
// it was and adds no central block.
TEST_F(UnixFilesTest, ExtraFieldsOfAFileThatCannotBeExamined)
{
    archive_entry entry;
    entry.fs_name = dir.file("gone");
    entry.local_extra = {1, 2, 3};
    EXPECT_EQ(set_extra_field(entry), ziperr::OPEN);
    EXPECT_EQ(entry.local_extra, (byte_block{1, 2, 3}));
    EXPECT_TRUE(entry.central_extra.empty());
}

// One DOS stamp sets both the access and the modification time. A missing file gives a nonzero
// return.
TEST_F(UnixFilesTest, SetFileTimeSetsAccessAndModification)
{
    std::string path = dir.write("t.txt", "");
    uint32_t when = pack_dos_datetime(2021, 7, 1, 12, 0, 0);
    ASSERT_EQ(set_file_time(path.c_str(), when), 0);
    struct stat status {};
    ASSERT_EQ(stat(path.c_str(), &status), 0);
    EXPECT_EQ(status.st_mtime, SUMMER);
    EXPECT_EQ(status.st_atime, SUMMER);
    EXPECT_NE(set_file_time(dir.file("missing").c_str(), when), 0);
}

// A null pointer counts as not ASCII and an empty string as ASCII. 0x7f passes, while any byte
// above it fails the check.
TEST(TextChecks, AsciiAndSymlinkModes)
{
    EXPECT_EQ(is_ascii_string(nullptr), 0);
    EXPECT_EQ(is_ascii_string(""), 1);
    EXPECT_EQ(is_ascii_string("plain/name.txt"), 1);
    EXPECT_EQ(is_ascii_string("caf\xc3\xa9"), 0);
    EXPECT_EQ(is_ascii_string("\x7f"), 1);
    EXPECT_EQ(is_symlink_mode(static_cast<uint32_t>(S_IFLNK | 0777) << 16), 1);
    EXPECT_EQ(is_symlink_mode(static_cast<uint32_t>(S_IFREG | 0777) << 16), 0);
    /* A socket shares bits with a link but is none. */
    EXPECT_EQ(is_symlink_mode(static_cast<uint32_t>(S_IFSOCK | 0777) << 16), 0);
    // The mode is preset to nonzero to show that get_file_mode zeroes it when the path is absent.
    mode_t mode = 0777;
    EXPECT_EQ(get_file_mode("/nonexistent/path", &mode), Look::ABSENT);
    EXPECT_EQ(mode, 0u);
}

// Messages go to a temporary file so error text can be read back. The source is a 40000-byte file
// opened for reading, and the destination is a temporary file.
class FcopyTest : public UnixFilesTest {
protected:
    void SetUp() override
    {
        UnixFilesTest::SetUp();
        streams.mesg_capture.reset(std::tmpfile());
        streams.mesg = streams.mesg_capture.get();
        content.resize(40000);
        for (std::size_t i = 0; i < content.size(); i++) {
            // The bytes vary with position, so a block copied twice, dropped or out of order would
            // not compare equal.
            content[i] = static_cast<char>(i * 7 + i / 251);
        }
        source = std::fopen(dir.write("source", content).c_str(), "rb");
        destination = std::tmpfile();
    }
    void TearDown() override
    {
        std::fclose(source);
        std::fclose(destination);
        UnixFilesTest::TearDown();
    }
    std::string content;
    FILE *source = nullptr;
    FILE *destination = nullptr;
};

// The copies build on each other, because source and destination keep their positions between
// calls. Zero copies nothing, the next call copies the first 20000 bytes, and FCOPY_TO_END adds
// the remaining 20000.
TEST_F(FcopyTest, CopiesCountsAndToTheEnd)
{
    EXPECT_EQ(fcopy(source, destination, 0), 0);
    EXPECT_EQ(archtest::read_stream(destination), "");
    EXPECT_EQ(fcopy(source, destination, 20000), 0);   /* more than one block */
    EXPECT_EQ(archtest::read_stream(destination), content.substr(0, 20000));
    EXPECT_EQ(fcopy(source, destination, FCOPY_TO_END), 0);
    EXPECT_EQ(archtest::read_stream(destination), content);
    /* A count beyond the end copies what there is. */
    std::rewind(source);
    FILE *again = std::tmpfile();
    EXPECT_EQ(fcopy(source, again, 50000), 0);
    EXPECT_EQ(archtest::read_stream(again), content);
    std::fclose(again);
}

TEST_F(FcopyTest, ShortWriteAndReadError)
{
    // A stream opened "rb" cannot be written, which gives ziperr::TEMP and a message. A stream
    // opened "wb" cannot be read, which gives ziperr::READ.
    FILE *read_only = std::fopen(dir.file("source").c_str(), "rb");
    EXPECT_EQ(fcopy(source, read_only, FCOPY_TO_END), ziperr::TEMP);
    EXPECT_EQ(archtest::read_stream(streams.mesg), " fcopy: write error\n");
    std::fclose(read_only);

    FILE *write_only = std::fopen(dir.file("out").c_str(), "wb");
    EXPECT_EQ(fcopy(write_only, destination, FCOPY_TO_END), ziperr::READ);
    std::fclose(write_only);
}

// The copy is a separate buffer owned by the caller and released with std::free.
TEST(DuplicateString, IsACopyOfItsOwn)
{
    const char text[] = "name";
    char *copy = duplicate_string(text);
    ASSERT_NE(copy, nullptr);
    EXPECT_NE(copy, text);
    EXPECT_STREQ(copy, text);
    std::free(copy);
}

} // namespace
