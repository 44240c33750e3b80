/*
 * channel_test.cpp --
 *
 *	Entry channels: reading stored, deflated and encrypted entries, seeking
 *	at the ends, channel names, the channel driver's refusals, entries read
 *	with the central header's sizes whatever the local header says, damaged
 *	data, CRC-32 and key checks, unmounting while a channel is open,
 *	archives inside archives and process exit with open channels.
 */

#include <climits>
#include "tests/zvfs/zip_writer.h"
#include "tests/zvfs/zvfs_fixture.h"
#include "zvfs/zvfs.h"

#include <zlib.h>

#include <cerrno>
#include <cstdio>
#include <string>

#include <unistd.h>

namespace zvfstest {
namespace {

using ziptest::Archive;
using ziptest::Entry;

/* Bytes that deflate poorly (a linear congruential sequence), so that their
 * compressed form spans several 32 KiB input buffers of the inflater. */
std::string NoiseBytes(size_t count, uint32_t seed)
{
    std::string out(count, '\0');
    for (size_t i = 0; i < count; ++i) {
        seed = seed * 1103515245u + 12345u;
        out[i] = static_cast<char>(seed >> 23);
    }
    return out;
}

std::string TextBytes(size_t count)
{
    std::string out;
    for (int line = 0; out.size() < count; ++line) {
        out += "line " + std::to_string(line) + " of some repetitive text\n";
    }
    out.resize(count);
    return out;
}

/* Splits a channel name of the form vfs_HEX_HEX into its two numbers;
 * false when the name has another form. */
bool SplitChannelName(const std::string &name, std::string *first, std::string *second)
{
    const std::string hex = "0123456789abcdef";
    if (name.rfind("vfs_", 0) != 0) {
        return false;
    }
    size_t sep = name.find('_', 4);
    if (sep == std::string::npos) {
        return false;
    }
    *first = name.substr(4, sep - 4);
    *second = name.substr(sep + 1);
    return !first->empty() && !second->empty() && first->find_first_not_of(hex) == std::string::npos &&
           second->find_first_not_of(hex) == std::string::npos;
}

class ChannelTest : public ZvfsTest {
protected:
    /* Opens an entry through Tcl's file-system layer; NULL on failure, with
     * the message left in the interpreter. */
    Tcl_Channel OpenEntry(const std::string &path, const char *mode = "r")
    {
        Tcl_ResetResult(interp);
        Tcl_Obj *pathObj = Tcl_NewStringObj(path.c_str(), -1);
        Tcl_IncrRefCount(pathObj);
        Tcl_Channel chan = Tcl_FSOpenFileChannel(interp, pathObj, mode, 0);
        Tcl_DecrRefCount(pathObj);
        return chan;
    }

    /* The message of a script open that must fail. */
    std::string OpenFails(const std::string &path)
    {
        SetVar("failPath", path);
        return EvalError("open $failPath r");
    }
};

TEST_F(ChannelTest, ReadsEntriesByteExact)
{
    std::string text = TextBytes(200000);
    std::string noise = NoiseBytes(150000, 7);
    std::string mixed = noise.substr(0, 70000) + text + noise.substr(70000);
    Archive a;
    a.entries = {
        Entry{.name = "stored.txt", .data = "stored content\n"},
        Entry{.name = "deflated.txt", .data = text, .deflate = true},
        Entry{.name = "noise.bin", .data = noise, .deflate = true},
        Entry{.name = "stored-large.bin", .data = mixed},
        Entry{.name = "empty-stored", .data = ""},
        Entry{.name = "empty-deflated", .data = "", .deflate = true},
        Entry{.name = "enc-stored.txt", .data = "secret stored\n", .encrypt = true},
        Entry{.name = "enc-deflated.bin", .data = mixed, .deflate = true, .encrypt = true},
        Entry{.name = "enc-empty", .data = "", .encrypt = true},
        Entry{.name = "enc-empty-deflated", .data = "", .deflate = true, .encrypt = true},
        Entry{.name = "binary.bin", .data = std::string("\0\r\n\x1a\xff\x80\r", 7)},
    };
    Mount(WriteArchive("read.zip", a), "/m");
    int fds = CountOpenFds();
    for (const Entry &e : a.entries) {
        std::string got = ReadThroughTcl("/m/" + e.name);
        EXPECT_EQ(got.size(), e.data.size()) << e.name;
        EXPECT_TRUE(got == e.data) << e.name << ": content differs";
    }
    EXPECT_EQ(CountOpenFds(), fds) << "closing an entry channel left its archive channel open";
}

TEST_F(ChannelTest, EntryChannelsAreReadableOnly)
{
    Archive a;
    a.entries = {Entry{.name = "f", .data = "content"}};
    Mount(WriteArchive("a.zip", a), "/m");

    std::string name = EvalOk("set f [open /m/f r]");
    std::string first, second;
    EXPECT_TRUE(SplitChannelName(name, &first, &second)) << name;
    EXPECT_NE(EvalError("puts -nonewline $f x; flush $f").find("wasn't opened for writing"), std::string::npos);
    EvalOk("close $f");
    /* Every mode that would write fails at the open. */
    for (const char *mode : {"w", "r+", "a", "w+", "a+", "RDONLY CREAT", "RDONLY TRUNC"}) {
        SetVar("mode", mode);
        EXPECT_EQ(EvalError("open /m/f $mode"), "couldn't open \"/m/f\": read-only file system") << mode;
        EXPECT_EQ(EvalOk("set errorCode"), "POSIX EROFS {read-only file system}") << mode;
    }
    EXPECT_EQ(ReadThroughTcl("/m/f"), "content");
}

TEST_F(ChannelTest, DriverRefusesOutputHandlesAndBadSeeks)
{
    Archive a;
    a.entries = {Entry{.name = "f", .data = "0123456789", .deflate = true}};
    Mount(WriteArchive("a.zip", a), "/m");
    Tcl_Channel chan = OpenEntry("/m/f", "r");
    ASSERT_NE(chan, nullptr) << Tcl_GetStringResult(interp);
    EXPECT_EQ(Tcl_GetChannelMode(chan), TCL_READABLE);

    const Tcl_ChannelType *type = Tcl_GetChannelType(chan);
    EXPECT_STREQ(type->typeName, "vfs");
    /* Contents reach 4 GiB, so positions need the wide seek procedure. */
    EXPECT_EQ(Tcl_ChannelVersion(type), TCL_CHANNEL_VERSION_3);
    EXPECT_EQ(type->setOptionProc, nullptr);
    EXPECT_EQ(type->getOptionProc, nullptr);
    EXPECT_EQ(Tcl_ChannelBlockModeProc(type), nullptr);
    ASSERT_NE(Tcl_ChannelWideSeekProc(type), nullptr);
    ClientData state = Tcl_GetChannelInstanceData(chan);

    int error = 0;
    EXPECT_EQ(type->outputProc(state, "x", 1, &error), -1);
    EXPECT_EQ(error, EINVAL);

    ClientData handle = nullptr;
    EXPECT_EQ(type->getHandleProc(state, TCL_READABLE, &handle), TCL_ERROR);
    EXPECT_EQ(Tcl_GetChannelHandle(chan, TCL_READABLE, &handle), TCL_ERROR);

    ASSERT_NE(type->seekProc, nullptr);
    error = 0;
    EXPECT_EQ(type->seekProc(state, 4, SEEK_SET, &error), 4);
    struct {
        long offset;
        int mode;
    } bad[] = {{-1, SEEK_SET}, {11, SEEK_SET}, {-5, SEEK_CUR}, {7, SEEK_CUR}, {1, SEEK_END}, {-11, SEEK_END},
               /* offsets whose sum with the base would overflow */
               {LONG_MAX, SEEK_END}, {LONG_MAX, SEEK_CUR}, {LONG_MIN, SEEK_END}, {LONG_MIN, SEEK_CUR}};
    for (const auto &b : bad) {
        error = 0;
        EXPECT_EQ(type->seekProc(state, b.offset, b.mode, &error), -1) << b.offset << " from " << b.mode;
        EXPECT_EQ(error, EINVAL);
        EXPECT_EQ(type->seekProc(state, 0, SEEK_CUR, &error), 4) << "the position moved";
    }
    EXPECT_EQ(type->seekProc(state, 0, SEEK_END, &error), 10);
    EXPECT_EQ(type->seekProc(state, -10, SEEK_END, &error), 0);
    EXPECT_EQ(type->seekProc(state, 6, SEEK_CUR, &error), 6);
    /* The wide procedure keeps the same bounds. */
    Tcl_DriverWideSeekProc *wideSeek = Tcl_ChannelWideSeekProc(type);
    EXPECT_EQ(wideSeek(state, 0, SEEK_CUR, &error), 6);
    EXPECT_EQ(wideSeek(state, LLONG_MAX, SEEK_END, &error), -1);
    EXPECT_EQ(wideSeek(state, LLONG_MIN, SEEK_CUR, &error), -1);
    EXPECT_EQ(wideSeek(state, -4, SEEK_END, &error), 6);

    char buffer[16];
    EXPECT_EQ(type->inputProc(state, buffer, 16, &error), 4);
    EXPECT_EQ(std::string(buffer, 4), "6789");
    EXPECT_EQ(type->inputProc(state, buffer, 16, &error), 0);

    EXPECT_EQ(Tcl_Close(interp, chan), TCL_OK);
}

TEST_F(ChannelTest, SeekAndReadAtTheEnds)
{
    Archive a;
    a.entries = {Entry{.name = "digits", .data = "0123456789"},
                 Entry{.name = "zipped", .data = "0123456789", .deflate = true},
                 Entry{.name = "empty", .data = ""}};
    Mount(WriteArchive("a.zip", a), "/m");

    for (const char *path : {"/m/digits", "/m/zipped"}) {
        SetVar("p", path);
        EvalOk("set f [open $p]; fconfigure $f -translation binary");
        EXPECT_EQ(EvalOk("seek $f 0 end; list [tell $f] [read $f] [eof $f]"), "10 {} 1") << path;
        EXPECT_EQ(EvalOk("seek $f -1 end; read $f"), "9") << path;
        EXPECT_EQ(EvalOk("seek $f 3; read $f 2"), "34") << path;
        EXPECT_EQ(EvalOk("seek $f 2 current; read $f 1"), "7") << path;
        EXPECT_EQ(EvalOk("seek $f 10; list [tell $f] [read $f]"), "10 {}") << path;

        /* Failed seeks leave the position where it was. */
        EvalOk("seek $f 5");
        for (const char *bad : {"seek $f -1", "seek $f 11", "seek $f 1 end", "seek $f -11 end", "seek $f -6 current"}) {
            std::string message = EvalError(bad);
            EXPECT_NE(message.find("invalid argument"), std::string::npos) << bad << ": " << message;
            EXPECT_EQ(EvalOk("tell $f"), "5") << bad;
        }
        EXPECT_EQ(EvalOk("read $f"), "56789") << path;
        EvalOk("close $f");
    }

    EXPECT_EQ(EvalOk("set f [open /m/empty]; list [read $f] [eof $f] [tell $f] [close $f]"), "{} 1 0 {}");
}

TEST_F(ChannelTest, TwoOpensGiveIndependentChannelsNamedByEntryAndCounter)
{
    Archive a;
    a.entries = {Entry{.name = "f", .data = "abcdef"}};
    Mount(WriteArchive("a.zip", a), "/m");

    std::string first = EvalOk("set f1 [open /m/f]");
    std::string second = EvalOk("set f2 [open /m/f]");
    std::string entry1, counter1, entry2, counter2;
    ASSERT_TRUE(SplitChannelName(first, &entry1, &counter1)) << first;
    ASSERT_TRUE(SplitChannelName(second, &entry2, &counter2)) << second;

    /* The first number is the entry record's address (as a signed 32-bit
     * integer) shifted right by 12 bits; the second the process's counter. */
    ZvfsEntryRecord *record = ZvfsFindEntry("/m/f");
    char expected[32];
    snprintf(expected, sizeof expected, "%x",
             static_cast<unsigned>(static_cast<int32_t>(reinterpret_cast<uintptr_t>(record)) >> 12));
    EXPECT_EQ(entry1, expected);
    EXPECT_EQ(entry2, expected);
    EXPECT_EQ(std::stoul(counter2, nullptr, 16), std::stoul(counter1, nullptr, 16) + 1);

    EXPECT_EQ(EvalOk("read $f1 2"), "ab");
    EXPECT_EQ(EvalOk("read $f2"), "abcdef");
    EXPECT_EQ(EvalOk("read $f1"), "cdef");
    EvalOk("close $f1; close $f2");
}

TEST_F(ChannelTest, UnmountWhileOpenLeavesTheChannelReadable)
{
    std::string big = NoiseBytes(100000, 3);
    Archive a;
    a.entries = {Entry{.name = "big", .data = big, .deflate = true}};
    std::string path = WriteArchive("a.zip", a);
    Mount(path, "/m");
    Tcl_Channel chan = OpenEntry("/m/big");
    ASSERT_NE(chan, nullptr) << Tcl_GetStringResult(interp);
    ASSERT_EQ(Tcl_SetChannelOption(interp, chan, "-translation", "binary"), TCL_OK);
    ZvfsUnmountArchive(path.c_str());
    EXPECT_EQ(ZvfsFindEntry("/m/big"), nullptr);

    Tcl_Obj *content = Tcl_NewObj();
    Tcl_IncrRefCount(content);
    EXPECT_EQ(Tcl_ReadChars(chan, content, -1, 0), static_cast<int>(big.size()));
    int length = 0;
    unsigned char *bytes = Tcl_GetByteArrayFromObj(content, &length);
    EXPECT_TRUE(std::string(reinterpret_cast<char *>(bytes), length) == big);
    Tcl_DecrRefCount(content);
    EXPECT_EQ(Tcl_Close(interp, chan), TCL_OK);
}

TEST_F(ChannelTest, ArchiveInsideAnArchive)
{
    Archive inner;
    inner.entries = {Entry{.name = "dir/"}, Entry{.name = "dir/x.txt", .data = TextBytes(5000), .deflate = true},
                     Entry{.name = "plain", .data = "plain"},
                     Entry{.name = "secret", .data = "hidden", .deflate = true, .encrypt = true}};
    std::string innerBytes = ziptest::Build(inner);
    Archive outer;
    outer.entries = {Entry{.name = "stored-inner.zip", .data = innerBytes},
                     Entry{.name = "deflated-inner.zip", .data = innerBytes, .deflate = true}};
    Mount(WriteArchive("outer.zip", outer), "/outer");

    for (const char *name : {"stored-inner.zip", "deflated-inner.zip"}) {
        std::string mountPoint = std::string("/inner-") + name;
        Mount(std::string("/outer/") + name, mountPoint);
        EXPECT_EQ(ReadThroughTcl(mountPoint + "/dir/x.txt"), inner.entries[1].data) << name;
        EXPECT_EQ(ReadThroughTcl(mountPoint + "/plain"), "plain") << name;
        EXPECT_EQ(ReadThroughTcl(mountPoint + "/secret"), "hidden") << name;
        SetVar("p", mountPoint + "/dir");
        EXPECT_EQ(EvalOk("file isdirectory $p"), "1");
    }
}

TEST_F(ChannelTest, ArchiveFileGoneAfterMount)
{
    Archive a;
    a.entries = {Entry{.name = "f", .data = "content"}};
    std::string path = WriteArchive("gone.zip", a);
    Mount(path, "/m");
    std::remove(path.c_str());
    std::string message = OpenFails("/m/f");
    EXPECT_NE(message.find("gone.zip"), std::string::npos) << message;
}

/*
 * The central header's sizes are what an open reads, whatever the local
 * header says: zeros with the real sizes in a data descriptor behind the
 * data (as writers to a stream leave them), sizes smaller or larger than
 * the data, a compressed size missing.  Each entry reads back whole and no
 * byte beyond its own data, and stat reports the same size.
 */
TEST_F(ChannelTest, CentralSizesGovernTheRead)
{
    std::string text = TextBytes(4000);
    const uint32_t n = static_cast<uint32_t>(text.size());
    std::string noise = NoiseBytes(100000, 5);
    const uint32_t m = static_cast<uint32_t>(noise.size());
    /* A time whose top byte differs from every CRC's here, so that the
     * check byte of an encrypted entry with a descriptor is the time's. */
    const uint16_t time = ziptest::DosTime(13, 37, 42);
    Archive a;
    a.entries = {
        Entry{.name = "zero-deflated", .data = text, .deflate = true, .localCompressedSize = 0,
              .localUncompressedSize = 0, .localFlags = 8},
        Entry{.name = "zero-stored", .data = text, .localCompressedSize = 0, .localUncompressedSize = 0,
              .localFlags = 8},
        Entry{.name = "zero-encrypted", .data = text, .deflate = true, .encrypt = true, .localCompressedSize = 0,
              .localUncompressedSize = 0, .localFlags = 9},
        Entry{.name = "descriptor-stored", .data = text, .descriptor = true},
        Entry{.name = "descriptor-deflated", .data = noise, .deflate = true, .descriptor = true},
        Entry{.name = "descriptor-encrypted", .data = text, .deflate = true, .encrypt = true, .descriptor = true,
              .dosTime = time},
        Entry{.name = "descriptor-encrypted-stored", .data = text, .encrypt = true, .descriptor = true,
              .dosTime = time},
        Entry{.name = "fewer-stored", .data = text, .localCompressedSize = n - 100, .localUncompressedSize = n - 100},
        Entry{.name = "fewer-deflated", .data = text, .deflate = true, .localUncompressedSize = n - 100},
        Entry{.name = "fewer-encrypted", .data = text, .deflate = true, .encrypt = true,
              .localUncompressedSize = n - 100},
        Entry{.name = "fewer-large", .data = noise, .deflate = true, .localUncompressedSize = m - 5},
        Entry{.name = "fewer-large-early", .data = noise, .deflate = true, .localUncompressedSize = 1000},
        /* Larger local sizes: the bytes behind the data are the next local
         * header's, which a stored entry must not take in. */
        Entry{.name = "more-stored", .data = text, .localCompressedSize = n + 64, .localUncompressedSize = n + 64},
        Entry{.name = "more-deflated", .data = text, .deflate = true, .localUncompressedSize = n + 10},
        Entry{.name = "no-compressed-size", .data = text, .deflate = true, .localCompressedSize = 0,
              .localFlags = 8},
        Entry{.name = "other-method", .data = text, .deflate = true, .localMethod = 12},
        Entry{.name = "extra", .data = text, .localExtra = std::string(40, 'e')},
        /* A local extra field larger than the read of the header, name and
         * data that the central directory's sizes suggest. */
        Entry{.name = "long-extra", .data = text, .deflate = true, .localExtra = std::string(5000, 'x')},
        Entry{.name = "tail", .data = "the last entry"},
    };
    Mount(WriteArchive("sizes.zip", a), "/m");

    for (const Entry &e : a.entries) {
        std::string path = "/m/" + e.name;
        SetVar("p", path);
        EXPECT_EQ(EvalOk("file size $p"), std::to_string(e.data.size())) << e.name;
        std::string got = ReadThroughTcl(path);
        EXPECT_EQ(got.size(), e.data.size()) << e.name;
        EXPECT_TRUE(got == e.data) << e.name << ": content differs";
    }
}

/*
 * Whole-entry reads that cannot deliver the entry the central header
 * describes fail the open with the exact cause and POSIX EIO, and release
 * what the open made: no channel and no archive channel remain.  A CRC-32
 * that differs (damaged data, a wrong CRC, sizes that cut the data or take
 * in what follows it) and an encryption header whose check byte shows
 * another key are caught as well as data that cannot be read.
 */
TEST_F(ChannelTest, FailedWholeEntryReadsFailTheOpen)
{
    std::string text = TextBytes(4000);
    std::string deflated = ziptest::Deflate(text);
    const uint32_t n = static_cast<uint32_t>(text.size());
    const uint32_t crc = static_cast<uint32_t>(crc32(0L, reinterpret_cast<const Bytef *>(text.data()), n));
    /* Deflate data whose first block has the reserved type 3. */
    std::string garbage = NoiseBytes(600, 11);
    garbage[0] = static_cast<char>(0xFF);
    std::string half = deflated.substr(0, deflated.size() / 2);
    std::string flipped = text;
    flipped[1234] ^= 0x20;
    const std::string password = ziptest::ArchivePassword();
    /* A check byte that is neither the CRC's nor the time's top byte. */
    const uint32_t otherCheck = ((crc >> 24) ^ 0x5A) << 24;
    ASSERT_NE(otherCheck, 0u) << "the time's top byte, 0 here, would pass";

    struct Case {
        Entry entry;
        const char *failure;
    } cases[] = {
        {Entry{.name = "central-more-deflated", .data = text, .deflate = true, .centralUncompressedSize = n + 10},
         "compressed data ends early"},
        {Entry{.name = "beyond-the-file", .data = text, .centralCompressedSize = 100000,
               .centralUncompressedSize = 100000},
         "data ends early"},
        {Entry{.name = "damaged", .data = text, .deflate = true, .payload = garbage}, "invalid compressed data"},
        {Entry{.name = "cut-deflated", .data = text, .deflate = true, .payload = half},
         "compressed data ends early"},
        {Entry{.name = "stored-wrong-crc", .data = text, .centralCrc = crc ^ 1}, "CRC-32 mismatch"},
        {Entry{.name = "deflated-wrong-crc", .data = text, .deflate = true, .centralCrc = crc ^ 0x80000000u},
         "CRC-32 mismatch"},
        {Entry{.name = "stored-damaged", .data = text, .payload = flipped}, "CRC-32 mismatch"},
        {Entry{.name = "deflated-damaged", .data = text, .deflate = true, .payload = ziptest::Deflate(flipped)},
         "CRC-32 mismatch"},
        {Entry{.name = "central-fewer-stored", .data = text, .centralCompressedSize = n - 100,
               .centralUncompressedSize = n - 100},
         "CRC-32 mismatch"},
        {Entry{.name = "central-more-stored", .data = text, .centralCompressedSize = n + 30,
               .centralUncompressedSize = n + 30},
         "CRC-32 mismatch"},
        {Entry{.name = "empty-with-crc", .data = "", .centralCrc = 0x12345678u}, "CRC-32 mismatch"},
        {Entry{.name = "encrypted-wrong-crc", .data = text, .deflate = true, .encrypt = true, .descriptor = true,
               .centralCrc = crc ^ 1},
         "CRC-32 mismatch"},
        {Entry{.name = "other-key-stored", .data = text, .encrypt = true, .password = "not the key!"},
         "encrypted under another password"},
        {Entry{.name = "other-key-deflated", .data = text, .deflate = true, .encrypt = true,
               .password = "another one"},
         "encrypted under another password"},
        {Entry{.name = "odd-check", .data = text, .encrypt = true,
               .payload = ziptest::Encrypt(text, password, otherCheck)},
         "encrypted under another password"},
        {Entry{.name = "odd-check-descriptor", .data = text, .encrypt = true, .descriptor = true,
               .payload = ziptest::Encrypt(text, password, otherCheck)},
         "encrypted under another password"},
        {Entry{.name = "cut-encryption-header", .data = text, .encrypt = true, .payload = std::string("12345")},
         "data ends early"},
    };
    Archive a;
    for (const Case &c : cases) {
        a.entries.push_back(c.entry);
    }
    a.entries.push_back(Entry{.name = "tail", .data = "the last entry"});
    Mount(WriteArchive("bad.zip", a), "/m");
    int fds = CountOpenFds();
    for (const Case &c : cases) {
        const std::string &name = c.entry.name;
        std::string path = "/m/" + name;
        EXPECT_EQ(OpenFails(path), "cannot read \"" + path + "\": " + c.failure) << name;
        EXPECT_EQ(EvalOk("lrange $errorCode 0 1"), "POSIX EIO") << name;
        EXPECT_EQ(EvalOk("chan names vfs_*"), "") << name;
        SetVar("p", path);
        EXPECT_EQ(EvalError("source $p"), "couldn't read file \"" + path + "\": " + EvalOk("lindex $errorCode 2"))
            << name;
        EXPECT_EQ(EvalOk("lrange $errorCode 0 1"), "POSIX EIO") << name;

        Tcl_Channel chan = OpenEntry(path);
        EXPECT_EQ(chan, nullptr) << name;
        if (chan) {
            Tcl_Close(nullptr, chan);
        }
        Tcl_ResetResult(interp);
        Tcl_SetErrno(0);
        EXPECT_EQ(ZvfsOpenEntryChannel(nullptr, path.c_str()), nullptr) << name;
        EXPECT_EQ(Tcl_GetErrno(), EIO) << name;
    }
    EXPECT_EQ(CountOpenFds(), fds);
    EXPECT_EQ(ReadThroughTcl("/m/tail"), "the last entry");
}

TEST_F(ChannelTest, LocalHeaderMismatch)
{
    std::string good = "good";
    Archive a;
    a.entries = {
        Entry{.name = "bad-signature", .data = "x", .badLocalSignature = true},
        Entry{.name = "wrong-offset", .data = "x", .centralLocalOffset = 3},
        Entry{.name = "beyond-the-end", .data = "x", .centralLocalOffset = 1000000},
        Entry{.name = "past-2GiB", .data = "x", .centralLocalOffset = 0x80000000u},
        Entry{.name = "past-4GiB", .data = "x", .centralLocalOffset = 0xFFFFFFF0u},
        Entry{.name = "good", .data = good},
    };
    Mount(WriteArchive("mismatch.zip", a), "/m");
    int fds = CountOpenFds();
    for (const char *name : {"bad-signature", "wrong-offset", "beyond-the-end", "past-2GiB", "past-4GiB"}) {
        std::string path = std::string("/m/") + name;
        EXPECT_EQ(OpenFails(path).rfind("local header mismatch: ", 0), 0u) << name;
        EXPECT_EQ(ZvfsOpenEntryChannel(nullptr, path.c_str()), nullptr) << name;
    }
    EXPECT_EQ(CountOpenFds(), fds);
    EXPECT_EQ(ReadThroughTcl("/m/good"), good);
}

TEST_F(ChannelTest, LocalHeaderCutByTheEndOfTheFile)
{
    /* The end record's central-directory offset (which the index does not
     * read) holds a local header signature; an entry pointing there gets
     * only 6 bytes of its 30-byte header. */
    Archive a;
    a.entries = {Entry{.name = "cut", .data = "x"}};
    a.centralOffset = 0x04034B50u;  /* "PK\3\4" little-endian */
    std::string bytes = ziptest::Build(a);
    const uint32_t signatureAt = static_cast<uint32_t>(bytes.size() - 22 + 16);
    a.entries[0].centralLocalOffset = signatureAt;
    bytes = ziptest::Build(a);
    ASSERT_EQ(bytes.substr(signatureAt, 4), std::string("PK\x03\x04", 4));
    ziptest::WriteFile(Path("cut.zip"), bytes);
    Mount(Path("cut.zip"), "/m");
    int fds = CountOpenFds();
    OpenFails("/m/cut");
    EXPECT_EQ(CountOpenFds(), fds);
}

/*
 * An archive can hold an entry whose path is the archive file's own path.
 * Once mounted, the archive file is reached through that entry, whose open
 * would read the archive file through itself again.  Such an archive must
 * not crash the process: opening its entries either reads them or fails.
 * Runs in a child process, so that a crash fails this test alone.
 */
TEST_F(ChannelTest, ArchiveHidingItsOwnFileDoesNotRecurse)
{
    std::string path = Path("self.zip");
    Archive a;
    a.entries = {Entry{.name = "self.zip", .data = "the archive itself"}, Entry{.name = "other", .data = "other"}};
    ziptest::WriteFile(path, ziptest::Build(a));
    SetVar("self", path);
    SetVar("selfDir", dir);
    EXPECT_EXIT(
        {
            if (Tcl_Eval(interp, "zvfs::mount $self $selfDir") != TCL_OK) {
                _exit(2);
            }
            std::string other = Path("other");
            for (const char *entry : {other.c_str(), path.c_str()}) {
                SetVar("p", entry);
                if (Tcl_Eval(interp, "set f [open $p]; set d [read $f]; close $f; set d") == TCL_OK &&
                    std::string(Tcl_GetStringResult(interp)) != (entry == path ? "the archive itself" : "other")) {
                    _exit(3);
                }
            }
            _exit(0);
        },
        ::testing::ExitedWithCode(0), "");
}

TEST(ChannelExitTest, ExitWithOpenChannelsClosesEachArchiveChannelOnce)
{
    /* A child process opens entries and leaves Tcl through its exit with
     * them still open: each entry channel closed its archive file once its
     * content was read, so Tcl's own closing of all channels closes
     * nothing twice. */
    Tcl_Interp *interp = MainInterp();
    char templ[] = "/tmp/zvfs-exit-XXXXXX";
    ASSERT_NE(mkdtemp(templ), nullptr);
    std::string path = std::string(templ) + "/exit.zip";
    Archive a;
    a.entries = {Entry{.name = "a", .data = "aaaa", .deflate = true}, Entry{.name = "b", .data = "bbbb"}};
    ziptest::WriteFile(path, ziptest::Build(a));
    Tcl_SetVar(interp, "exitArchive", path.c_str(), TCL_GLOBAL_ONLY);

    EXPECT_EXIT(
        {
            if (Tcl_Eval(interp, "zvfs::mount $exitArchive /exit-test\n"
                                 "set f1 [open /exit-test/a]; set f2 [open /exit-test/b]\n"
                                 "set f3 [open /exit-test/a]; read $f3 2") != TCL_OK) {
                _exit(2);
            }
            Tcl_Exit(7);
        },
        ::testing::ExitedWithCode(7), "");
    std::remove(path.c_str());
    rmdir(templ);
}

} // namespace
} // namespace zvfstest
