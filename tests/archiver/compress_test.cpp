/*
 * compress_test.cpp --
 *
 *	Tests of per-entry compression: the choice of store or deflate, the
 *	headers made true by a rewrite or a data descriptor, encryption,
 *	line-end conversion at block edges, standard input as a pipe, the
 *	zlib version check, and the ends of a run in the middle of an entry.
 *	Every archive is taken apart byte by byte and its entries read back
 *	(decrypted and inflated) here; tests/cross reads them with other
 *	implementations.
 */

#include "tests/archiver/call_faults.h"
#include "tests/archiver/compress_support.h"
#include "tests/archiver/output_writer.h"

#include "archiver/compress/compress.h"
#include "archiver/compress/crc32_fold.h"
#include "archiver/base/messages.h"
#include "archiver/driver/run_frame.h"
#include "archiver/base/run_state.h"
#include "archiver/base/zip_records.h"
#include "archiver/syscalls/file_calls.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <zlib.h>

#include <fcntl.h>

#include <cerrno>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <cstdlib>
#include <cstring>
#include <thread>

namespace {

using namespace archtest;
using archiver::compression;

constexpr uint16_t FLAG_ENCRYPTED = 1;
constexpr uint16_t FLAG_DESCRIPTOR = 8;

/* A text of n bytes in lines of Unix text. */
std::string unix_text(std::size_t n)
{
    std::string text;
    for (int i = 0; text.size() < n; i++) {
        text += "line " + std::to_string(i) + " of a Unix text file\n";
    }
    text.resize(n);
    return text;
}

std::string built_in_password()
{
    const char *value = std::getenv("KESTROVE_ARCHIVE_PASSWORD");
    return value ? value : "";
}

/* Checks an entry that was rewritten in place: real sizes and CRC in the
 * local header, no descriptor (unless encrypted), content as given. */
void expect_rewritten(const ParsedEntry &e, const std::string &content,
                      const std::string &password = "")
{
    SCOPED_TRACE(e.name);
    EXPECT_EQ(e.crc, crc_of(content));
    EXPECT_EQ(e.local_crc, e.crc);
    EXPECT_EQ(e.local_compressed, e.compressed_size);
    EXPECT_EQ(e.local_uncompressed, e.uncompressed_size);
    EXPECT_EQ(e.uncompressed_size, content.size());
    EXPECT_EQ(e.local_method, e.method);
    EXPECT_EQ(e.local_flags, e.flags);
    EXPECT_EQ(extract_entry(e, password), content);
    if (e.flags & FLAG_ENCRYPTED) {
        EXPECT_EQ(e.descriptor_length, 16);
        EXPECT_EQ(e.descriptor_crc, e.crc);
        EXPECT_EQ(e.descriptor_compressed, e.compressed_size);
        EXPECT_EQ(e.descriptor_uncompressed, e.uncompressed_size);
    } else {
        EXPECT_EQ(e.descriptor_length, 0);
    }
}

/* Text whose deflated form differs from level to level. */
std::string random_text_for_levels()
{
    std::string words[] = {"alpha ", "beta ", "gamma ", "delta ", "epsilon\n", "zeta ", "eta "};
    std::string bytes = random_bytes(60000, 21);
    std::string text;
    for (char c : bytes) {
        text += words[static_cast<unsigned char>(c) % 7];
    }
    return text;
}

/* Raw deflate of data at level, as zlib gives it in one call. */
std::string raw_deflate(const std::string &data, int level)
{
    z_stream z{};
    deflateInit2(&z, level, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY);
    std::string out(deflateBound(&z, data.size()), '\0');
    z.next_in = reinterpret_cast<Bytef *>(const_cast<char *>(data.data()));
    z.avail_in = static_cast<uInt>(data.size());
    z.next_out = reinterpret_cast<Bytef *>(out.data());
    z.avail_out = static_cast<uInt>(out.size());
    deflate(&z, Z_FINISH);
    out.resize(z.total_out);
    deflateEnd(&z);
    return out;
}

/* The read seam of the entry's input: the fail_at-th read since the
 * counts were reset fails with EIO (0: none fails); seen counts them. */
struct FailingReads {
    int seen = 0;
    int fail_at = 0;
};
FailingReads failing_reads;

ssize_t read_failing_once(int fd, void *buffer, std::size_t size)
{
    if (++failing_reads.seen == failing_reads.fail_at) {
        errno = EIO;
        return -1;
    }
    return ::read(fd, buffer, size);
}

/* Whether text ends in suffix. */
bool ends_with(const std::string &text, const std::string &suffix)
{
    return text.size() >= suffix.size() &&
           text.compare(text.size() - suffix.size(), suffix.size(), suffix) == 0;
}

class CompressTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_EQ(chdir(dir.path().c_str()), 0);
    }
    void TearDown() override
    {
        archiver::compress_seams = archiver::CompressSeams{};
        archiver::reset_file_call_table();
    }
    TempDir dir;
};

/*
 * Stored, deflated, empty and directory entries on a seekable output:
 * each gets a rewritten local header with its real sizes and no
 * descriptor, and its line ends with the result.
 */
TEST_F(CompressTest, KindsOfEntriesOnASeekableOutput)
{
    std::string text = unix_text(100000);
    dir.write("text.txt", text);
    dir.write("empty.txt", "");
    dir.mkdir("sub");
    ZipRun run = zip_files({"zip", "a.zip", "text.txt", "empty.txt", "sub/"});
    ASSERT_EQ(run.status, 0) << run.text;
    EXPECT_EQ(run.results, (std::vector<int>{0, 0, 0}));
    std::vector<ParsedEntry> entries = parse_archive(run.archive);
    ASSERT_EQ(entries.size(), 3u);

    const ParsedEntry &t = entries[0];
    EXPECT_EQ(t.method, 8);
    EXPECT_EQ(t.version_needed, 20);
    EXPECT_EQ(t.flags, 0);
    EXPECT_EQ(t.version_made_by, 0x031F);
    EXPECT_EQ(t.internal_attributes, 1);    /* text */
    EXPECT_TRUE(S_ISREG(t.external_attributes >> 16));
    expect_rewritten(t, text);

    const ParsedEntry &e = entries[1];
    EXPECT_EQ(e.method, 0);
    EXPECT_EQ(e.version_needed, 10);
    EXPECT_EQ(e.compressed_size, 0u);
    expect_rewritten(e, "");

    const ParsedEntry &d = entries[2];
    EXPECT_EQ(d.name, "sub/");
    EXPECT_EQ(d.flags, 0);
    EXPECT_EQ(d.local_flags, 0);
    EXPECT_EQ(d.method, 0);
    EXPECT_EQ(d.version_needed, 10);
    EXPECT_EQ(d.compressed_size, 0u);
    EXPECT_EQ(d.descriptor_length, 0);
    EXPECT_EQ(d.external_attributes & 0x10, 0x10u);

    int percent = archiver::compute_percent(static_cast<int64_t>(text.size()),
                                            static_cast<int64_t>(t.compressed_size));
    EXPECT_EQ(run.text, "  adding: text.txt (deflated " + std::to_string(percent) +
                            "%)\n  adding: empty.txt (stored 0%)\n  adding: sub/ (stored 0%)\n");
}

/* -0 stores; the local header of a stored file carries its size from the
 * start and keeps it. */
TEST_F(CompressTest, StoreWithLevelZero)
{
    std::string text = unix_text(40000);
    dir.write("t.txt", text);
    ZipRun run = zip_files({"zip", "-0", "a.zip", "t.txt"});
    ASSERT_EQ(run.status, 0) << run.text;
    auto entries = parse_archive(run.archive);
    ASSERT_EQ(entries.size(), 1u);
    EXPECT_EQ(entries[0].method, 0);
    EXPECT_EQ(entries[0].compressed_size, text.size());
    expect_rewritten(entries[0], text);
    EXPECT_EQ(run.text, "  adding: t.txt (stored 0%)\n");
}

/* A small input that deflate does not shrink is stored instead on a
 * seekable output; with -fd (descriptors) it stays deflated and its local
 * header keeps the values written before the data. */
TEST_F(CompressTest, SmallInputStoredUnlessDescriptors)
{
    std::string noise = random_bytes(100, 7);
    dir.write("noise.bin", noise);
    ZipRun run = zip_files({"zip", "a.zip", "noise.bin"});
    ASSERT_EQ(run.status, 0) << run.text;
    auto entries = parse_archive(run.archive);
    ASSERT_EQ(entries.size(), 1u);
    EXPECT_EQ(entries[0].method, 0);
    EXPECT_EQ(entries[0].version_needed, 10);
    EXPECT_EQ(entries[0].compressed_size, 100u);
    expect_rewritten(entries[0], noise);
    EXPECT_EQ(run.text, "  adding: noise.bin (stored 0%)\n");

    run = zip_files({"zip", "-fd", "b.zip", "noise.bin"});
    ASSERT_EQ(run.status, 0) << run.text;
    entries = parse_archive(run.archive);
    ASSERT_EQ(entries.size(), 1u);
    const ParsedEntry &e = entries[0];
    EXPECT_EQ(e.method, 8);
    EXPECT_EQ(e.local_method, 8);
    EXPECT_EQ(e.flags, FLAG_DESCRIPTOR);
    EXPECT_EQ(e.local_flags, FLAG_DESCRIPTOR);
    EXPECT_EQ(e.local_crc, 0u);
    EXPECT_EQ(e.local_compressed, 0u);
    EXPECT_EQ(e.local_uncompressed, 100u);
    EXPECT_GT(e.compressed_size, 100u);
    EXPECT_EQ(e.descriptor_length, 16);
    EXPECT_EQ(e.descriptor_crc, crc_of(noise));
    EXPECT_EQ(e.descriptor_compressed, e.compressed_size);
    EXPECT_EQ(e.descriptor_uncompressed, 100u);
    EXPECT_EQ(extract_entry(e), noise);
    EXPECT_NE(run.text.find("(deflated -"), std::string::npos) << run.text;
}

/* On an output that cannot be rewritten every entry gets a descriptor,
 * and its local header has zero sizes when deflated. */
TEST_F(CompressTest, PipeOutputUsesDescriptors)
{
    std::string text = unix_text(70000);
    std::string noise = random_bytes(50, 3);
    dir.write("t.txt", text);
    dir.write("n.bin", noise);
    ZipRun run = zip_files({"zip", "a.zip", "t.txt", "n.bin"}, OutputKind::PIPE);
    ASSERT_EQ(run.status, 0) << run.text;
    auto entries = parse_archive(run.archive);
    ASSERT_EQ(entries.size(), 2u);
    for (std::size_t i = 0; i < 2; i++) {
        const ParsedEntry &e = entries[i];
        const std::string &content = i == 0 ? text : noise;
        SCOPED_TRACE(e.name);
        EXPECT_EQ(e.method, 8);    /* not stored instead: no rewrite possible */
        EXPECT_EQ(e.flags & FLAG_DESCRIPTOR, FLAG_DESCRIPTOR);
        EXPECT_EQ(e.local_compressed, 0u);
        EXPECT_EQ(e.local_crc, 0u);
        EXPECT_EQ(e.descriptor_length, 16);
        EXPECT_EQ(e.descriptor_crc, crc_of(content));
        EXPECT_EQ(e.descriptor_compressed, e.compressed_size);
        EXPECT_EQ(e.descriptor_uncompressed, content.size());
        EXPECT_EQ(extract_entry(e), content);
    }
}

/* Encryption: bit 3 stays on a seekable output, the local header is
 * rewritten with the real values and a descriptor follows as well; the
 * data starts with the 12-byte header whose check bytes come from the
 * entry's time; -P and -e (the built-in password) both read back. */
TEST_F(CompressTest, EncryptedEntries)
{
    std::string text = unix_text(30000);
    std::string small = "tiny\n";
    dir.write("t.txt", text);
    dir.write("s.txt", small);
    struct Case {
        std::vector<std::string> words;
        std::string password;
    };
    const Case cases[] = {
        {{"zip", "-P", "secret", "a.zip", "t.txt", "s.txt"}, "secret"},
        {{"zip", "-e", "b.zip", "t.txt", "s.txt"}, built_in_password()},
        {{"zip", "-0", "-P", "pw", "c.zip", "t.txt", "s.txt"}, "pw"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.words[c.words.size() - 3]);
        ASSERT_FALSE(c.password.empty());
        ZipRun run = zip_files(c.words);
        ASSERT_EQ(run.status, 0) << run.text;
        auto entries = parse_archive(run.archive);
        ASSERT_EQ(entries.size(), 2u);
        for (std::size_t i = 0; i < 2; i++) {
            const ParsedEntry &e = entries[i];
            const std::string &content = i == 0 ? text : small;
            EXPECT_EQ(e.flags & (FLAG_ENCRYPTED | FLAG_DESCRIPTOR), FLAG_ENCRYPTED | FLAG_DESCRIPTOR);
            expect_rewritten(e, content, c.password);
            uint16_t check = 0;
            EXPECT_EQ(extract_entry(e, c.password, &check), content);
            EXPECT_EQ(check, static_cast<uint16_t>(e.dos_time & 0xFFFF));
            std::size_t body = e.method == 0 ? content.size() : e.compressed_size - 12;
            EXPECT_EQ(e.compressed_size, body + 12);
        }
    }
}

/* With -fd an encrypted entry's local header keeps its first values: CRC
 * 0, a zero compressed size for deflate, and for stored data the size it
 * has with its encryption header; the check bytes still come from the
 * time. */
TEST_F(CompressTest, EncryptedWithForcedDescriptors)
{
    std::string text = unix_text(20000);
    dir.write("t.txt", text);
    for (const char *level : {"-6", "-0"}) {
        SCOPED_TRACE(level);
        ZipRun run = zip_files({"zip", level, "-fd", "-P", "pw", "a.zip", "t.txt"});
        ASSERT_EQ(run.status, 0) << run.text;
        auto entries = parse_archive(run.archive);
        ASSERT_EQ(entries.size(), 1u);
        const ParsedEntry &e = entries[0];
        bool stored = std::string(level) == "-0";
        EXPECT_EQ(e.local_flags, FLAG_ENCRYPTED | FLAG_DESCRIPTOR);
        EXPECT_EQ(e.local_crc, 0u);
        EXPECT_EQ(e.local_compressed, stored ? text.size() + 12 : 0u);
        EXPECT_EQ(e.local_uncompressed, text.size());
        EXPECT_EQ(e.descriptor_crc, crc_of(text));
        EXPECT_EQ(e.descriptor_compressed, e.compressed_size);
        uint16_t check = 0;
        EXPECT_EQ(extract_entry(e, "pw", &check), text);
        EXPECT_EQ(check, static_cast<uint16_t>(e.dos_time & 0xFFFF));
    }
}

/* Suffixes stored without compression: the default list matches .zip and
 * .Z case-sensitively; a list that ends in a separator matches every
 * name; without a list (-9, or a lone separator) nothing is stored for
 * its name. */
TEST_F(CompressTest, SuffixList)
{
    std::string text = unix_text(5000);
    for (const char *name : {"a.zip", "a.Z", "a.z", "a.txt"}) {
        dir.write(name, text);
    }
    struct Case {
        std::vector<std::string> options;
        bool no_list;
        std::vector<int> methods;   /* a.zip a.Z a.z a.txt */
    };
    const Case cases[] = {
        {{}, false, {0, 0, 8, 8}},
        {{"-n", ".txt:"}, false, {0, 0, 0, 0}},
        {{"-n", ".txt;.z"}, false, {8, 8, 0, 0}},
        {{"-n", ".txt"}, true, {8, 8, 8, 8}},
    };
    for (const Case &c : cases) {
        std::vector<std::string> words = {"zip"};
        words.insert(words.end(), c.options.begin(), c.options.end());
        words.insert(words.end(), {"out.zip", "a.zip", "a.Z", "a.z", "a.txt"});
        ZipRun run = zip_files(words, OutputKind::FILE, [&] {
            if (c.no_list) {
                archiver::settings.special.reset();
            }
        });
        ASSERT_EQ(run.status, 0) << run.text;
        auto entries = parse_archive(run.archive);
        ASSERT_EQ(entries.size(), 4u);
        for (std::size_t i = 0; i < 4; i++) {
            EXPECT_EQ(entries[i].method, c.methods[i]) << entries[i].name << " with "
                                                       << ::testing::PrintToString(c.options);
            EXPECT_EQ(extract_entry(entries[i]), text);
        }
    }
}

/* Level bits: -1 sets flag bit 2 and -9 bit 1 in the rewritten headers. */
TEST_F(CompressTest, LevelFlags)
{
    std::string text = random_text_for_levels();
    dir.write("t.txt", text);
    const std::pair<const char *, uint16_t> cases[] = {{"-1", 4}, {"-6", 0}, {"-9", 2}, {"-1", 4}};
    for (const auto &[option, bits] : cases) {
        ZipRun run = zip_files({"zip", option, "a.zip", "t.txt"});
        ASSERT_EQ(run.status, 0) << run.text;
        auto entries = parse_archive(run.archive);
        ASSERT_EQ(entries.size(), 1u);
        EXPECT_EQ(entries[0].flags, bits) << option;
        EXPECT_EQ(entries[0].local_flags, bits) << option;
        /* Each run deflates with a stream of its own level. */
        EXPECT_TRUE(entries[0].data == raw_deflate(text, option[1] - '0')) << option;
    }
}

/*
 * Inputs around the deflate path's block sizes: only an input whose
 * deflated form fits in the first 16 KiB output block and does not shrink
 * is stored; every other one is deflated into exactly the bytes one call of
 * zlib gives for the whole input, wherever the reads and the output
 * blocks are cut.
 */
TEST_F(CompressTest, BlockSizesNeverChangeTheOutput)
{
    struct Case {
        const char *name;
        std::string content;
        int method;
    };
    const Case cases[] = {
        /* Deflate adds 5 bytes to bytes it cannot shrink; a result that
         * fills the 16 KiB exactly is not yet known to be complete. */
        {"noise16378.bin", random_bytes(16378, 31), 0},
        {"noise16379.bin", random_bytes(16379, 32), 8},
        {"noise16384.bin", random_bytes(16384, 33), 8},
        {"noise81921.bin", random_bytes(81921, 34), 8},
        {"text16385.txt", unix_text(16385), 8},
        {"text65537.txt", unix_text(65537), 8},
        {"text300000.txt", random_text_for_levels().substr(0, 300000), 8},
    };
    for (const Case &c : cases) {
        dir.write(c.name, c.content);
    }
    for (const char *level : {"-6", "-9"}) {
        std::vector<std::string> words = {"zip", level, "a.zip"};
        for (const Case &c : cases) {
            words.push_back(c.name);
        }
        ZipRun run = zip_files(words);
        ASSERT_EQ(run.status, 0) << run.text;
        auto entries = parse_archive(run.archive);
        ASSERT_EQ(entries.size(), std::size(cases));
        for (std::size_t i = 0; i < entries.size(); i++) {
            SCOPED_TRACE(std::string(cases[i].name) + " " + level);
            EXPECT_EQ(entries[i].method, cases[i].method);
            expect_rewritten(entries[i], cases[i].content);
            if (cases[i].method == 8) {
                EXPECT_TRUE(entries[i].data == raw_deflate(cases[i].content, level[1] - '0'));
            }
        }
    }
}

/* A stored name and a file that disagree about being a directory are
 * refused with -1 and nothing written for them. */
TEST_F(CompressTest, DirectoryMismatch)
{
    dir.write("plain", "x");
    dir.mkdir("folder");
    ZipRun run = zip_files({"zip", "a.zip", "plain/", "folder", "missing"});
    ASSERT_EQ(run.status, 0) << run.text;
    EXPECT_EQ(run.results, (std::vector<int>{-1, -1, 18}));
    EXPECT_EQ(run.archive.size(), 22u);   /* the end record alone */
}

/* A file that reports one size and delivers another is warned about. */
TEST_F(CompressTest, SizeChangedWhileZipping)
{
    ZipRun run = zip_files({"zip", "a.zip", "/proc/self/stat"});
    ASSERT_EQ(run.status, 0) << run.text;
    EXPECT_NE(run.text.find("zip warning:  file size changed while zipping /proc/self/stat\n"),
              std::string::npos)
        << run.text;
    auto entries = parse_archive(run.archive);
    ASSERT_EQ(entries.size(), 1u);
    EXPECT_EQ(entries[0].method, 0);   /* examined size 0 */
    EXPECT_GT(entries[0].uncompressed_size, 0u);
    EXPECT_EQ(entries[0].local_uncompressed, entries[0].uncompressed_size);
}

/* -v adds the byte counts to the line; -du shows the size first. */
TEST_F(CompressTest, VerboseAndSizeDisplay)
{
    dir.write("t.txt", std::string(2048, 'a'));
    ZipRun run = zip_files({"zip", "-v", "-du", "a.zip", "t.txt"});
    ASSERT_EQ(run.status, 0) << run.text;
    auto entries = parse_archive(run.archive);
    ASSERT_EQ(entries.size(), 1u);
    std::string out = std::to_string(entries[0].compressed_size);
    EXPECT_NE(run.text.find("  adding: t.txt (2.0K)        (in=2048) (out=" + out +
                            ") (deflated 99%)\n"),
              std::string::npos)
        << run.text;
}

/* Automatic splits: the data is cut exactly at the part size; the part
 * that holds the local header is held open until the header has been
 * rewritten with the real sizes, or, with descriptors, is finished after
 * the descriptor, so no part is left open or unnamed. */
TEST_F(CompressTest, SplitOutput)
{
    const std::size_t part = 65536;
    std::string data = random_bytes(150000, 11);
    dir.write("big.bin", data);
    for (bool descriptors : {false, true}) {
        SCOPED_TRACE(descriptors ? "descriptors" : "rewrite");
        std::string archive = dir.file(descriptors ? "d.zip" : "r.zip");
        bool held_after_entry = true;
        RunResult run = run_archiver({"zip"}, [&] {
            using namespace archiver;
            settings.use_descriptors = descriptors ? 1 : 0;
            start_output(archive, part);
            archive_entry entry;
            entry.fs_name = entry.stored_name = entry.display_name = "big.bin";
            int rc = compress_entry(entry);
            if (rc != 0) {
                fatal_error(rc, "compress_entry");
            }
            held_after_entry = static_cast<bool>(split_out.current_local_file);
            lists.zfiles.push_back(std::move(entry));
            write_directory();
            finish_output();
            return complete_run(0);
        });
        ASSERT_EQ(run.status, 0) << run.text;
        EXPECT_FALSE(held_after_entry);
        std::string stem = archive.substr(0, archive.size() - 4);
        std::string joined;
        EXPECT_FALSE(file_exists(stem + ".z03"));
        for (const char *suffix : {".z01", ".z02"}) {
            std::string bytes = read_file(stem + suffix);
            EXPECT_EQ(bytes.size(), part) << suffix;
            joined += bytes;
        }
        joined += read_file(archive);
        for (const auto &name : std::filesystem::directory_iterator(dir.path())) {
            EXPECT_NE(name.path().filename().string().rfind("zi", 0), 0u) << name.path();
        }

        /* The local header follows the spanning marker in the first part. */
        const auto *p = reinterpret_cast<const unsigned char *>(joined.data());
        ASSERT_TRUE(zip::has_signature(p + 4, zip::LOCAL_HEADER_SIG));
        uint16_t flags = zip::get16(p + 4 + zip::local::FLAGS);
        uint32_t crc = zip::get32(p + 4 + zip::local::CRC32);
        uint32_t compressed = zip::get32(p + 4 + zip::local::COMPRESSED_SIZE);
        std::size_t start = 4 + zip::local::SIZE + zip::get16(p + 4 + zip::local::NAME_LENGTH) +
                            zip::get16(p + 4 + zip::local::EXTRA_LENGTH);
        if (descriptors) {
            EXPECT_EQ(flags, FLAG_DESCRIPTOR);
            EXPECT_EQ(compressed, 0u);
            /* The central directory knows the size. */
            ParsedEntry e;
            e.method = 8;
            std::size_t end = joined.rfind(std::string("PK\x07\x08", 4));
            ASSERT_NE(end, std::string::npos);
            e.data = joined.substr(start, end - start);
            EXPECT_EQ(zip::get32(p + end + 4), crc_of(data));
            EXPECT_TRUE(extract_entry(e) == data);
        } else {
            EXPECT_EQ(flags, 0);
            EXPECT_EQ(crc, crc_of(data));
            ParsedEntry e;
            e.method = 8;
            e.data = joined.substr(start, compressed);
            EXPECT_TRUE(extract_entry(e) == data);
        }
    }
}

/* Progress dots: one unit per 32 KiB of input the deflate stream has
 * taken (less one), one per 16 KiB block stored; a blank before the
 * first, a dot whenever the units reach the dot size. */
TEST_F(CompressTest, ProgressDots)
{
    dir.write("big.txt", unix_text(300000));
    struct Case {
        const char *level;
        const char *dot_size;
        const char *dots;
    };
    const Case cases[] = {
        {"-6", "64k", " ........ (deflated "},   /* 8 units of 32 KiB, a dot each */
        {"-6", "128k", " .. (deflated "},        /* a dot every third unit */
        {"-0", "64k", " ...... (stored 0%)"},    /* 19 blocks of 16 KiB, a dot every 3rd */
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string(c.level) + " " + c.dot_size);
        ZipRun run = zip_files({"zip", c.level, "-dd", "-ds", c.dot_size, "a.zip", "big.txt"});
        ASSERT_EQ(run.status, 0) << run.text;
        EXPECT_EQ(run.text.rfind(std::string("  adding: big.txt") + c.dots, 0), 0u) << run.text;
    }
}

/* ---------------------------------------------------------------------
 * Line-end conversion.
 */

struct EolCase {
    const char *name;
    int mode;               /* 1 -l, 2 -ll */
    std::string input;
    std::string expected;
};

const EolCase EOL_CASES[] = {
    {"ll crlf", 2, "a\r\nb\r\n", "a\nb\n"},
    {"ll lone cr", 2, "lone\rcr\r", "lone\rcr\r"},
    {"ll cr cr lf", 2, "x\r\r\n\r", "x\r\n\r"},
    {"ll final ctrl-z", 2, "text\r\n\x1a", "text\n"},
    {"ll inner ctrl-z", 2, "x\x1ay\x1az", "x\x1ay\x1az"},
    {"ll only cr lf", 2, "a\r\n\r\n\r\n", "a\n\n\n"},
    {"ll binary first block", 2, std::string("\0\r\nzz\r\n", 7), std::string("\0\r\nzz\r\n", 7)},
    {"l lf", 1, "a\nb\n\n", "a\r\nb\r\n\r\n"},
    {"l crlf", 1, "a\r\n", "a\r\r\n"},
    {"l binary first block", 1, std::string("\x01\n\n", 3), std::string("\x01\n\n", 3)},
};

/* Feeds input through read_input_block in blocks of every size from 1
 * to 9 and checks the bytes, count and CRC delivered. */
TEST(ReadInputBlock, ConversionDoesNotDependOnBlockEdges)
{
    archtest::TempDir dir;
    for (const EolCase &c : EOL_CASES) {
        std::string path = dir.write("in", c.input);
        for (std::size_t size = 1; size <= 9; size++) {
            SCOPED_TRACE(std::string(c.name) + ", blocks of " + std::to_string(size));
            archiver::reset_run_state();
            archiver::settings.translate_eol = c.mode;
            compression.input = archiver::InputDescriptor(open(path.c_str(), O_RDONLY), true);
            std::string out;
            char block[16];
            long got;
            int guard = 0;
            while ((got = archiver::read_input_block(block, size)) > 0 && guard++ < 1000) {
                ASSERT_LE(static_cast<std::size_t>(got), size);
                out.append(block, static_cast<std::size_t>(got));
            }
            EXPECT_EQ(got, 0);
            EXPECT_EQ(out, c.expected);
            EXPECT_EQ(compression.input_count, static_cast<int64_t>(c.expected.size()));
            EXPECT_EQ(compression.input_crc, crc_of(c.expected));
        }
    }
    archiver::reset_run_state();
}

/* A read error at any read of the input (a read ahead of -ll, the read
 * behind a byte read ahead, one after an LF still owed) is -1 at once,
 * never the end of the input, whatever the block size. */
TEST(ReadInputBlock, ReadErrorIsNeverTheEnd)
{
    archtest::TempDir dir;
    archiver::file_call_table.read = read_failing_once;
    for (const EolCase &c : EOL_CASES) {
        std::string path = dir.write("in", c.input);
        for (std::size_t size = 1; size <= 9; size++) {
            int reads = 0;
            for (int fail_at = 0; fail_at == 0 || fail_at <= reads; fail_at++) {
                SCOPED_TRACE(std::string(c.name) + ", blocks of " + std::to_string(size) +
                             ", read " + std::to_string(fail_at) + " fails");
                archiver::reset_run_state();
                archiver::settings.translate_eol = c.mode;
                compression.input = archiver::InputDescriptor(open(path.c_str(), O_RDONLY), true);
                failing_reads = FailingReads{0, fail_at};
                char block[16];
                long got;
                int guard = 0;
                while ((got = archiver::read_input_block(block, size)) > 0 && guard++ < 1000) {
                }
                if (fail_at == 0) {
                    EXPECT_EQ(got, 0);
                    reads = failing_reads.seen;
                } else {
                    EXPECT_EQ(got, -1);
                    EXPECT_EQ(errno, EIO);
                }
            }
        }
    }
    archiver::reset_file_call_table();
    archiver::reset_run_state();
}

/* A read error is -1 with nothing counted. */
TEST(ReadInputBlock, ReadError)
{
    archtest::TempDir dir;
    archiver::reset_run_state();
    compression.input = archiver::InputDescriptor(open(dir.path().c_str(), O_RDONLY), true);
    char block[16];
    EXPECT_EQ(archiver::read_input_block(block, sizeof block), -1);
    EXPECT_EQ(compression.input_count, 0);
    archiver::reset_run_state();
}

/* Whole files through -l and -ll: a CR that ends one 16 KiB block with
 * its LF opening the next, a Unix text of 70 KiB that -ll leaves whole
 * (no block is cut short), and a binary first block that turns the
 * conversion off for the whole file. */
TEST_F(CompressTest, LineEndsAcrossBlocks)
{
    std::string edge = std::string(16382, 'x') + "\r\n" + std::string(100, 'y') + "\r\nend\r\n";
    std::string edge_ll = std::string(16382, 'x') + "\n" + std::string(100, 'y') + "\nend\n";
    std::string unix70 = unix_text(70 * 1024);
    std::string unix70_l;
    for (char ch : unix70) {
        if (ch == '\n') {
            unix70_l += '\r';
        }
        unix70_l += ch;
    }
    std::string binary = std::string(1, '\0') + unix_text(30000);
    dir.write("edge.txt", edge);
    dir.write("unix70.txt", unix70);
    dir.write("binary.dat", binary);

    for (const char *level : {"-6", "-0"}) {
        SCOPED_TRACE(level);
        ZipRun run = zip_files({"zip", level, "-ll", "a.zip", "edge.txt", "unix70.txt", "binary.dat"});
        ASSERT_EQ(run.status, 0) << run.text;
        auto entries = parse_archive(run.archive);
        ASSERT_EQ(entries.size(), 3u);
        EXPECT_EQ(extract_entry(entries[0]), edge_ll);
        expect_rewritten(entries[1], unix70);
        expect_rewritten(entries[2], binary);
        if (std::string(level) == "-6") {
            EXPECT_NE(run.text.find("  adding: binary.dat\n        zip warning: has binary so -ll ignored\n"),
                      std::string::npos)
                << run.text;
        }
        run = zip_files({"zip", level, "-l", "b.zip", "unix70.txt", "binary.dat"});
        ASSERT_EQ(run.status, 0) << run.text;
        entries = parse_archive(run.archive);
        ASSERT_EQ(entries.size(), 2u);
        expect_rewritten(entries[0], unix70_l);
        expect_rewritten(entries[1], binary);
    }
}

/* ---------------------------------------------------------------------
 * Standard input as a pipe, in a forked child.
 */

struct StdinRun {
    int status = -1;
    std::string text;
    std::string archive;
    bool stdin_open_after = false;
};

StdinRun zip_stdin_in_child(const std::vector<std::string> &words, const std::string &input,
                            OutputKind output, const std::string &dir)
{
    StdinRun result;
    int in_pipe[2];
    if (pipe(in_pipe) != 0) {
        ADD_FAILURE() << "pipe";
        return result;
    }
    std::string text_path = dir + "/child-text";
    std::string archive_path = dir + "/child-archive";
    pid_t child = fork();
    if (child == 0) {
        dup2(in_pipe[0], STDIN_FILENO);
        close(in_pipe[0]);
        close(in_pipe[1]);
        ZipRun run = zip_files(words, output);
        FILE *f = std::fopen(text_path.c_str(), "wb");
        std::fwrite(run.text.data(), 1, run.text.size(), f);
        std::fclose(f);
        f = std::fopen(archive_path.c_str(), "wb");
        std::fwrite(run.archive.data(), 1, run.archive.size(), f);
        std::fclose(f);
        int code = run.status;
        if (fcntl(STDIN_FILENO, F_GETFD) != -1) {
            code |= 0x40;   /* standard input still open */
        }
        _exit(code);
    }
    close(in_pipe[0]);
    std::size_t done = 0;
    while (done < input.size()) {
        ssize_t n = write(in_pipe[1], input.data() + done, input.size() - done);
        if (n <= 0) {
            break;
        }
        done += static_cast<std::size_t>(n);
    }
    close(in_pipe[1]);
    int status = 0;
    waitpid(child, &status, 0);
    if (!WIFEXITED(status)) {
        ADD_FAILURE() << "child did not exit";
        return result;
    }
    result.status = WEXITSTATUS(status) & 0x3F;
    result.stdin_open_after = (WEXITSTATUS(status) & 0x40) != 0;
    result.text = read_file(text_path);
    result.archive = read_file(archive_path);
    return result;
}

/* Standard input as a pipe has no size: it is deflated, gets a Zip64
 * local header and, on a file, a rewritten header; on a pipe output a
 * 24-byte descriptor.  It stays open after the run. */
TEST_F(CompressTest, StandardInputAsPipe)
{
    std::string text = unix_text(200000);
    for (OutputKind output : {OutputKind::FILE, OutputKind::PIPE}) {
        StdinRun run = zip_stdin_in_child({"zip", "a.zip", "-"}, text, output, dir.path());
        ASSERT_EQ(run.status, 0) << run.text;
        EXPECT_TRUE(run.stdin_open_after);
        auto entries = parse_archive(run.archive);
        ASSERT_EQ(entries.size(), 1u);
        const ParsedEntry &e = entries[0];
        EXPECT_EQ(e.name, "-");
        EXPECT_EQ(e.method, 8);
        EXPECT_EQ(e.uncompressed_size, text.size());
        EXPECT_EQ(e.crc, crc_of(text));
        EXPECT_EQ(extract_entry(e), text);
        if (output == OutputKind::PIPE) {
            EXPECT_EQ(e.descriptor_length, 24);
            EXPECT_EQ(e.descriptor_uncompressed, text.size());
        } else {
            EXPECT_EQ(e.descriptor_length, 0);
        }
    }
}

/* Stored standard input cannot be described on an output that cannot be
 * rewritten: code 16; on a file it is stored. */
TEST_F(CompressTest, StoredStandardInput)
{
    StdinRun run = zip_stdin_in_child({"zip", "-0", "a.zip", "-"}, "piped\n", OutputKind::PIPE,
                                      dir.path());
    EXPECT_EQ(run.status, 16);
    EXPECT_NE(run.text.find("zip error: Invalid command arguments (zip -0 not supported for I/O "
                            "on pipes or devices)\n"),
              std::string::npos)
        << run.text;
    EXPECT_TRUE(run.stdin_open_after);

    run = zip_stdin_in_child({"zip", "-0", "a.zip", "-"}, "piped\n", OutputKind::FILE, dir.path());
    ASSERT_EQ(run.status, 0) << run.text;
    auto entries = parse_archive(run.archive);
    ASSERT_EQ(entries.size(), 1u);
    EXPECT_EQ(entries[0].method, 0);
    EXPECT_EQ(extract_entry(entries[0]), "piped\n");
}

/*
 * A read error of an entry's input is no end of the file: failing any one
 * of its reads (the read ahead of -ll at a block's edge and before a
 * final ^Z among them) ends the run with code 11, the system's reason and
 * the file's name, on the store and deflate paths, through -l and -ll,
 * and for standard input (which stays open).
 */
TEST_F(CompressTest, ReadErrorAtAnyReadEndsTheRun)
{
    std::string text = std::string(16383, 'x') + "\r\n";
    for (int i = 0; text.size() < 150000; i++) {
        text += "line " + std::to_string(i) + " of a DOS text file\r\n";
    }
    text += "\x1a";
    dir.write("in.txt", text);
    const std::string failure = "zip I/O error: Input/output error\n"
                                "zip error: Input file read failure (was zipping ";
    archiver::file_call_table.read = read_failing_once;
    const std::vector<std::string> option_sets[] = {{}, {"-0"}, {"-l"}, {"-ll"}, {"-0", "-ll"}};
    for (const std::vector<std::string> &options : option_sets) {
        std::vector<std::string> words{"zip"};
        words.insert(words.end(), options.begin(), options.end());
        words.insert(words.end(), {"a.zip", "in.txt"});
        failing_reads = FailingReads{};
        ZipRun clean = zip_files(words);
        ASSERT_EQ(clean.status, 0) << clean.text;
        const int reads = failing_reads.seen;
        ASSERT_GE(reads, 3);
        for (int fail_at = 1; fail_at <= reads; fail_at++) {
            std::string shown;
            for (const std::string &word : words) {
                shown += word + " ";
            }
            SCOPED_TRACE(shown + ": read " + std::to_string(fail_at) + " of " +
                         std::to_string(reads) + " fails");
            failing_reads = FailingReads{0, fail_at};
            ZipRun run = zip_files(words);
            EXPECT_EQ(run.status, 11) << run.text;
            EXPECT_TRUE(ends_with(run.text, "  adding: in.txt\n" + failure + "in.txt)\n"))
                << run.text;
        }
    }
    /* The run ends before it has read all the test writes into the pipe. */
    struct sigaction ignore {}, previous {};
    ignore.sa_handler = SIG_IGN;
    sigemptyset(&ignore.sa_mask);
    ASSERT_EQ(sigaction(SIGPIPE, &ignore, &previous), 0);
    for (int fail_at = 1; fail_at <= 3; fail_at++) {
        SCOPED_TRACE("standard input, read " + std::to_string(fail_at) + " fails");
        failing_reads = FailingReads{0, fail_at};
        StdinRun run = zip_stdin_in_child({"zip", "a.zip", "-"}, text, OutputKind::FILE,
                                          dir.path());
        EXPECT_EQ(run.status, 11) << run.text;
        EXPECT_TRUE(ends_with(run.text, "  adding: -\n" + failure + "-)\n")) << run.text;
        EXPECT_TRUE(run.stdin_open_after);
    }
    sigaction(SIGPIPE, &previous, nullptr);
}

/* A file whose reads fail for real (/proc/self/mem read at offset 0, an
 * address never mapped) ends the run the same way. */
TEST_F(CompressTest, UnreadableFileEndsTheRun)
{
    ZipRun run = zip_files({"zip", "a.zip", "/proc/self/mem"});
    EXPECT_EQ(run.status, 11) << run.text;
    EXPECT_TRUE(ends_with(run.text, "  adding: /proc/self/mem\n"
                                    "zip I/O error: Input/output error\n"
                                    "zip error: Input file read failure "
                                    "(was zipping /proc/self/mem)\n"))
        << run.text;
}

/*
 * The whole run: an update (deflated or stored) and a growth in place
 * (-g) whose new file meets a read error, at its first read or later,
 * end with code 11 and leave the old archive byte for byte, with no
 * temporary file beside it.
 */
TEST_F(CompressTest, ReadErrorLeavesTheOldArchive)
{
    dir.write("old.txt", "old\n");
    dir.write("in.txt", unix_text(150000));
    RunResult made = run_archiver({"zip", "-q", "t.zip", "old.txt"});
    ASSERT_EQ(made.status, 0) << made.text;
    const std::string before = read_file(dir.file("t.zip"));
    const std::vector<std::string> names = names_in(dir.path());
    archiver::file_call_table.read = read_failing_once;
    for (const char *mode : {"-u", "-g", "-0"}) {
        for (int fail_at : {1, 2, 3}) {
            SCOPED_TRACE(std::string(mode) + ", read " + std::to_string(fail_at) + " fails");
            failing_reads = FailingReads{0, fail_at};
            RunResult run = run_archiver({"zip", mode, "t.zip", "in.txt"});
            EXPECT_EQ(run.status, 11) << run.text;
            const std::string restore = std::string(mode) == "-g"
                                            ? "attempting to restore t.zip to its previous state\n"
                                            : "";
            EXPECT_TRUE(ends_with(run.text, "zip I/O error: Input/output error\n"
                                            "zip error: Input file read failure "
                                            "(was zipping in.txt)\n" + restore))
                << run.text;
            EXPECT_EQ(read_file(dir.file("t.zip")), before);
            EXPECT_EQ(names_in(dir.path()), names);
        }
    }
}

/* ---------------------------------------------------------------------
 * The zlib version check, the method check and the ends of a run.
 */

const char *fake_version_same_major()
{
    return ZLIB_VERSION "-other";
}

const char *fake_version_other_major()
{
    return "0.9";
}

TEST_F(CompressTest, ZlibVersionCheck)
{
    dir.write("t.txt", unix_text(20000));
    archiver::compress_seams.zlib_runtime_version = fake_version_same_major;
    ZipRun run = zip_files({"zip", "a.zip", "t.txt", "t.txt"});
    ASSERT_EQ(run.status, 0) << run.text;
    const std::string warning = std::string("        warning:  different zlib version (expected ") +
                                ZLIB_VERSION + ", using " + ZLIB_VERSION "-other)\n";
    EXPECT_EQ(run.text.substr(0, 15 + warning.size()), "  adding: t.txt" + warning) << run.text;
    /* Once per run. */
    EXPECT_EQ(run.text.find(warning), run.text.rfind(warning));
    EXPECT_NE(run.text.find(warning), std::string::npos);

    archiver::compress_seams.zlib_runtime_version = fake_version_other_major;
    int before = open_descriptor_count();
    run = zip_files({"zip", "b.zip", "t.txt"});
    EXPECT_EQ(run.status, 5);
    EXPECT_NE(run.text.find(std::string("zip error: Internal logic error (incompatible zlib version "
                                        "(expected ") +
                            ZLIB_VERSION + ", found 0.9))\n"),
              std::string::npos)
        << run.text;
    /* The input file was closed and the stream released by the fatal path. */
    EXPECT_EQ(open_descriptor_count(), before);
    EXPECT_FALSE(compression.engine);
}

/* Whether a seek of the table is the compressor's seek of the output
 * back to a local header it has written. */
bool seek_back_on_the_output(FILE *stream, off_t offset, int whence)
{
    return (stream == archiver::archive_io.y.get() ||
            stream == archiver::split_out.current_local_file.get()) &&
           whence == SEEK_SET && offset < ftello(stream);
}

/* The seek that fails with error at the compressor's seeks back, once
 * the output was found seekable: every local header is written first
 * and rewritten. */
int seek_error = 0;
int seek_back_failing(FILE *stream, off_t offset, int whence)
{
    if (seek_back_on_the_output(stream, offset, whence)) {
        errno = seek_error;
        return -1;
    }
    return fseeko(stream, offset, whence);
}

void fail_seeks_back(int error)
{
    seek_error = error;
    archiver::compress_seams.rewrite_every_header = true;
    archiver::file_call_table.fseeko = seek_back_failing;
}

/* When the header cannot be reached after all, a deflated entry gets a
 * descriptor; a small input that was stored instead of deflated cannot be
 * described under the method its local header carries. */
TEST_F(CompressTest, HeaderOutOfReach)
{
    std::string text = unix_text(50000);
    dir.write("t.txt", text);
    dir.write("noise.bin", random_bytes(64, 9));
    fail_seeks_back(ESPIPE);
    ZipRun run = zip_files({"zip", "a.zip", "t.txt"});
    ASSERT_EQ(run.status, 0) << run.text;
    auto entries = parse_archive(run.archive);
    ASSERT_EQ(entries.size(), 1u);
    EXPECT_EQ(entries[0].local_flags, FLAG_DESCRIPTOR);
    EXPECT_EQ(entries[0].descriptor_crc, crc_of(text));
    EXPECT_EQ(extract_entry(entries[0]), text);

    run = zip_files({"zip", "b.zip", "noise.bin"});
    EXPECT_EQ(run.status, 5);
    EXPECT_NE(run.text.find("zip error: Internal logic error (can't rewrite method)\n"),
              std::string::npos)
        << run.text;
}

/* A seek back to the header that fails on an output that can seek has
 * lost what its flush held: the entry fails with code 14 (WRITE), never
 * answered with a descriptor. */
TEST_F(CompressTest, SeekBackThatFailsIsAnOutputFailure)
{
    dir.write("t.txt", unix_text(50000));
    fail_seeks_back(EIO);
    ZipRun run = zip_files({"zip", "a.zip", "t.txt"});
    EXPECT_EQ(run.results, std::vector<int>{archiver::ziperr::WRITE}) << run.text;
}

/*
 * A file that can no longer be examined when it is zipped (its last look,
 * which gives the entry its times), or a link stored as a link (-y) whose
 * target cannot be read, is a file the run cannot read: named, left out,
 * and the run ends with 18.  Never an entry without its times, or a link
 * to nowhere, in a run that ends with 0.
 */
TEST_F(CompressTest, FileThatCannotBeExaminedOrLinkNotReadIsLeftOut)
{
    using archtest::Call;
    dir.write("t.txt", "text\n");
    dir.write("ok.txt", "ok\n");
    ASSERT_EQ(symlink("t.txt", dir.file("link").c_str()), 0);
    /* The number of the look at t.txt that gives its times: the last. */
    int looks = 0;
    {
        archtest::CallFaults probe({{Call::STAT, "t.txt", EIO, 1000}});
        ASSERT_EQ(run_archiver({"zip", "-q", "probe.zip", "t.txt"}).status, 0);
        looks = probe.seen(0);
    }
    ASSERT_GE(looks, 2);
    struct Row {
        const char *name;
        std::vector<std::string> words;
        archtest::CallFault fault;
        std::string text;
        const char *skipped;    /* the bytes the run meant to read */
    } rows[] = {
        {"the last look at the file", {"zip", "a.zip", "t.txt", "ok.txt"},
         {Call::STAT, "t.txt", EIO, looks},
         "  adding: t.txt\n        zip warning: could not open for reading: t.txt\n"
         "  adding: ok.txt (stored 0%)\n",
         "5"},
        {"the link's target", {"zip", "-y", "a.zip", "link", "ok.txt"},
         {Call::READLINK, "link", EIO, 1},
         "  adding: link\n        zip warning: could not open for reading: link\n"
         "  adding: ok.txt (stored 0%)\n",
         "0"},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.name);
        unlink(dir.file("a.zip").c_str());
        RunResult run{};
        {
            archtest::CallFaults faults({row.fault});
            run = run_archiver(row.words);
            EXPECT_EQ(faults.failed(), 1);
        }
        EXPECT_EQ(run.status, archiver::ziperr::OPEN);
        EXPECT_EQ(run.text, row.text + "\nzip warning: Not all files were readable\n"
                                       "  files/entries read:  1 (3 bytes)  skipped:  1 (" +
                                row.skipped + " bytes)\n");
        EXPECT_EQ(archive_entry_names(dir.file("a.zip")), std::vector<std::string>{"ok.txt"});
    }
}

/* The seek of the output forward again, behind the data, after a local
 * header was rewritten in place: fails with EIO. */
int seek_forward_failing(FILE *stream, off_t offset, int whence)
{
    if (stream == archiver::archive_io.y.get() && whence == SEEK_SET &&
        offset > ftello(stream)) {
        errno = EIO;
        return -1;
    }
    return fseeko(stream, offset, whence);
}

/* The seek of the earlier part of a split archive that holds the local
 * header being rewritten: fails with EIO. */
int seek_of_the_header_part_failing(FILE *stream, off_t offset, int whence)
{
    FILE *part = archiver::split_out.current_local_file.get();
    if (part != nullptr && stream == part && stream != archiver::archive_io.y.get()) {
        errno = EIO;
        return -1;
    }
    return fseeko(stream, offset, whence);
}

/*
 * Each seek of the output around a header rewrite that fails is the
 * output's failure: the entry fails with 14 (WRITE) and the run ends with
 * it, never with 11, which would say the input could not be read: the
 * seek back behind the data after the rewrite, and the seek of an earlier
 * part of a split archive that holds the header.
 */
TEST_F(CompressTest, FailedSeeksAroundARewriteAreOutputFailures)
{
    dir.write("t.txt", unix_text(50000));
    dir.write("noise.bin", random_bytes(200000, 5));
    archiver::compress_seams.rewrite_every_header = true;
    archiver::file_call_table.fseeko = seek_forward_failing;
    ZipRun run = zip_files({"zip", "a.zip", "t.txt"});
    EXPECT_EQ(run.results, std::vector<int>{archiver::ziperr::WRITE}) << run.text;
    EXPECT_EQ(run.status, archiver::ziperr::WRITE) << run.text;

    archiver::file_call_table.fseeko = seek_of_the_header_part_failing;
    RunResult split = run_archiver({"zip", "-s", "64k", "s.zip", "noise.bin"});
    EXPECT_EQ(split.status, archiver::ziperr::WRITE) << split.text;
    EXPECT_TRUE(ends_with(split.text, "zip I/O error: Input/output error\n"
                                      "zip error: Output file write failure "
                                      "(was zipping noise.bin)\n"))
        << split.text;
    /* No part and no temporary file is left. */
    EXPECT_EQ(names_in(dir.path()), (std::vector<std::string>{"a.zip", "noise.bin", "t.txt"}));
}

/* A header that waits for its data and is written once with the real
 * values gives the same bytes as a header written first and rewritten:
 * the compressor makes it wait where it can, a test may have every
 * header written first. */
TEST_F(CompressTest, HeaderWrittenOnceEqualsRewrittenHeader)
{
    dir.write("small.txt", unix_text(3000));
    dir.write("noise.bin", random_bytes(700, 4));
    dir.write("empty.txt", "");
    dir.write("medium.txt", unix_text(90000));
    dir.write("edge.bin", random_bytes(16383, 6));
    dir.write("crlf.txt", "a\r\nb\r\n");
    dir.mkdir("sub");
    /* The archive keeps each file's access time, which the first read of
     * a new file moves (relatime); read them all once now, so the runs
     * compared below store the same times. */
    for (const char *name : {"small.txt", "noise.bin", "empty.txt", "medium.txt", "edge.bin",
                             "crlf.txt"}) {
        std::ifstream(dir.file(name), std::ios::binary).get();
    }
    const std::vector<std::vector<std::string>> option_sets = {{}, {"-9"}, {"-0"}, {"-ll"}, {"-1", "-l"}};
    for (const auto &options : option_sets) {
        SCOPED_TRACE(::testing::PrintToString(options));
        std::vector<std::string> words = {"zip"};
        words.insert(words.end(), options.begin(), options.end());
        words.insert(words.end(), {"a.zip", "small.txt", "noise.bin", "empty.txt", "medium.txt",
                                   "edge.bin", "crlf.txt", "sub/"});
        ZipRun once = zip_files(words);
        archiver::compress_seams.rewrite_every_header = true;
        ZipRun rewritten = zip_files(words);
        archiver::compress_seams.rewrite_every_header = false;
        ASSERT_EQ(once.status, 0) << once.text;
        ASSERT_EQ(rewritten.status, 0) << rewritten.text;
        EXPECT_EQ(once.text, rewritten.text);
        EXPECT_TRUE(once.archive == rewritten.archive);
        EXPECT_EQ(parse_archive(once.archive).size(), 7u);
    }
}

void ignore_signal(int) {}

/* An interrupt ends a run that deflates an endless input, and the input
 * is closed on the way out.  SIGINT is sent until the run has ended, so
 * that one reaches it however long its start takes; outside the run the
 * test's own handler swallows them. */
TEST_F(CompressTest, InterruptDuringLongDeflate)
{
    struct sigaction quiet {}, previous {};
    quiet.sa_handler = ignore_signal;
    sigemptyset(&quiet.sa_mask);
    ASSERT_EQ(sigaction(SIGINT, &quiet, &previous), 0);
    int before = open_descriptor_count();
    std::atomic<bool> done{false};
    std::thread interrupter([&done] {
        while (!done.load()) {
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
            if (!done.load()) {
                kill(getpid(), SIGINT);
            }
        }
    });
    ZipRun run = zip_files({"zip", "a.zip", "/dev/zero"});
    done.store(true);
    interrupter.join();
    sigaction(SIGINT, &previous, nullptr);
    EXPECT_EQ(run.status, 9);
    EXPECT_NE(run.text.find("zip error: Interrupted (aborting)\n"), std::string::npos) << run.text;
    EXPECT_EQ(open_descriptor_count(), before);
}

/* release_deflate_state ends the stream and frees its buffers, safely
 * twice; the next deflated entry makes a new one. */
TEST_F(CompressTest, ReleaseDeflateState)
{
    dir.write("t.txt", unix_text(40000));
    bool engine_after_entry = false, engine_after_release = true;
    ZipRun run = zip_files({"zip", "a.zip", "t.txt"}, OutputKind::FILE, [&] {
        archiver::archive_entry entry;
        entry.fs_name = entry.stored_name = entry.display_name = "t.txt";
        if (archiver::compress_entry(entry) != 0) {
            return;
        }
        engine_after_entry = static_cast<bool>(compression.engine);
        archiver::release_deflate_state();
        archiver::release_deflate_state();
        engine_after_release = static_cast<bool>(compression.engine);
        archiver::lists.zfiles.push_back(std::move(entry));
    });
    ASSERT_EQ(run.status, 0) << run.text;
    EXPECT_TRUE(engine_after_entry);
    EXPECT_FALSE(engine_after_release);
    /* The helper's own entry after the release deflated with a new stream. */
    auto entries = parse_archive(run.archive);
    ASSERT_EQ(entries.size(), 2u);
    EXPECT_TRUE(entries[0].data == entries[1].data);
}

/* ---------------------------------------------------------------------
 * Small routines.
 */

TEST(CompressRoutines, BufferIsText)
{
    const std::pair<std::string, int> cases[] = {
        {"", 0},
        {"plain text\n", 1},
        {"\r\n\t\a\b\f\v\x1a\x1b", 0},     /* allowed controls prove nothing */
        {"x\x1a", 1},
        {std::string("a\0b", 3), 0},
        {"a\x06", 0},
        {"a\x0e", 0},
        {"a\x1c", 0},
        {"\xc3\xa9t\xc3\xa9", 1},
    };
    for (const auto &[bytes, expected] : cases) {
        EXPECT_EQ(archiver::buffer_is_text(reinterpret_cast<const unsigned char *>(bytes.data()),
                                           bytes.size()),
                  expected)
            << ::testing::PrintToString(bytes);
    }
}

TEST(CompressRoutines, ComputePercent)
{
    const int64_t cases[][3] = {
        {1000, 250, 75}, {3, 1, 67}, {3, 2, 33}, {100, 150, -49}, {0, 5, 0},
        {1, 1, 0},       {1, 0, 100}, {INT64_MAX, 0, 100},
    };
    for (const auto &c : cases) {
        EXPECT_EQ(archiver::compute_percent(c[0], c[1]), c[2]) << c[0] << " to " << c[1];
    }
}

/* The folding CRC equals zlib's for every length around its block sizes,
 * every alignment and any starting value. */
TEST(CompressRoutines, FoldingCrcMatchesZlib)
{
    std::string bytes = random_bytes(70000, 5);
    const auto *data = reinterpret_cast<const unsigned char *>(bytes.data());
    int mismatches = 0;
    for (std::size_t length : {0, 1, 15, 16, 63, 64, 65, 79, 80, 127, 128, 129, 200, 16383, 16384,
                               16385, 65536}) {
        for (std::size_t offset = 0; offset < 17; offset++) {
            for (uint32_t start : {0u, 0xFFFFFFFFu, 0x12345678u}) {
                uint32_t expected = static_cast<uint32_t>(
                    crc32(start, data + offset, static_cast<uInt>(length)));
                if (archiver::update_crc32(start, data + offset, length) != expected) {
                    mismatches++;
                    ADD_FAILURE() << "length " << length << ", offset " << offset;
                }
            }
        }
    }
    EXPECT_EQ(mismatches, 0);
}

TEST(CompressRoutines, Seekability)
{
    FILE *file = std::tmpfile();
    std::fputs("abc", file);
    EXPECT_EQ(archiver::output_is_seekable(file), 1);
    EXPECT_EQ(archiver::can_seek_stream(file), 1);
    EXPECT_EQ(std::ftell(file), 3);
    std::fclose(file);
    EXPECT_EQ(archiver::output_is_seekable(nullptr), 1);

    int fds[2];
    ASSERT_EQ(pipe(fds), 0);
    FILE *pipe_stream = fdopen(fds[1], "w");
    EXPECT_EQ(archiver::output_is_seekable(pipe_stream), 0);
    EXPECT_EQ(archiver::can_seek_stream(pipe_stream), 0);
    std::fclose(pipe_stream);
    close(fds[0]);
}

} // namespace
