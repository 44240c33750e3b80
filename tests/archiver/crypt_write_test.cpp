/*
 * crypt_write_test.cpp --
 *
 *	Tests of the encrypting writers: the encryption header and the data
 *	writer, checked by decrypting what they wrote with the primitives, as
 *	a reader does.
 */

#include "tests/archiver/run_helper.h"

#include "archiver/crypt/crypt.h"
#include "archiver/crypt/crypt_write.h"
#include "archiver/driver/run_frame.h"
#include "archiver/base/run_state.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <cstdio>
#include <string>

namespace {

using namespace archtest;

/* Runs body in a run whose output is a temporary file; returns the bytes
 * written to it. */
std::string written_by(const std::function<void()> &body)
{
    std::string bytes;
    RunResult run = run_archiver({"zip"}, [&]() -> int {
        archiver::archive_io.y.reset(std::tmpfile());
        crc_32_tab = reinterpret_cast<const uint32_t *>(get_crc_table());
        body();
        bytes = read_stream(archiver::archive_io.y.get());
        return archiver::complete_run(0);
    });
    EXPECT_EQ(run.status, 0) << run.text;
    return bytes;
}

/* Decrypts header and data as a reader does; returns the plaintext with
 * the header's 12 bytes in front. */
std::string decrypt(const std::string &password, std::string bytes)
{
    archiver::init_cipher_keys(password.c_str());
    archiver::decrypt_in_place(reinterpret_cast<unsigned char *>(bytes.data()), bytes.size());
    return bytes;
}

TEST(CryptWrite, HeaderAndDataDecryptBack)
{
    const std::string plain = "the entry's data, encrypted in place";
    std::string buffer = plain;
    std::size_t data_written = 0;
    std::size_t header_written = 0;
    const uint32_t check = 0xBEEF0000u | 0x1234u;
    std::string bytes = written_by([&] {
        archiver::settings.key = "pass word";
        header_written = archiver::write_encryption_header("pass word", check);
        data_written = archiver::encrypt_and_write(buffer.data(), 1, buffer.size());
    });
    EXPECT_EQ(header_written, 12u);
    EXPECT_EQ(data_written, plain.size());
    ASSERT_EQ(bytes.size(), 12 + plain.size());
    /* The caller's buffer holds what was written. */
    EXPECT_EQ(bytes.substr(12), buffer);
    EXPECT_NE(buffer, plain);
    std::string clear = decrypt("pass word", bytes);
    EXPECT_EQ(static_cast<unsigned char>(clear[10]), 0xEF);
    EXPECT_EQ(static_cast<unsigned char>(clear[11]), 0xBE);
    EXPECT_EQ(clear.substr(12), plain);
}

TEST(CryptWrite, NoKeyWritesPlainAndEmptyWritesStillCall)
{
    std::string buffer = "plain bytes";
    std::size_t empty_written = 99;
    std::string bytes = written_by([&] {
        archiver::encrypt_and_write(buffer.data(), 1, buffer.size());
        archiver::settings.key = "k";
        empty_written = archiver::encrypt_and_write(buffer.data(), 1, 0);
    });
    EXPECT_EQ(bytes, "plain bytes");
    EXPECT_EQ(buffer, "plain bytes");
    EXPECT_EQ(empty_written, 0u);
}

TEST(CryptWrite, HeadersDifferAndSeedOnce)
{
    unsigned long calls_before = archiver::encryption_header_calls;
    std::string bytes = written_by([&] {
        archiver::write_encryption_header("pw", 0);
        archiver::write_encryption_header("pw", 0);
    });
    ASSERT_EQ(bytes.size(), 24u);
    EXPECT_EQ(archiver::encryption_header_calls, calls_before + 2);
    std::string first = decrypt("pw", bytes.substr(0, 12));
    std::string second = decrypt("pw", bytes.substr(12));
    EXPECT_NE(first.substr(0, 10), second.substr(0, 10));
    EXPECT_EQ(first.substr(10), std::string(2, '\0'));
}

} // namespace
