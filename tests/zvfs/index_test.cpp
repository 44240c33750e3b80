/*
 * index_test.cpp --
 *
 *	The archive index: mounting, the keys it builds, hiding across mounts
 *	and within one central directory, exact lookups, unmounting, and the
 *	archives it refuses (no end record, a mounted path, bad or truncated
 *	central directories).
 */

#include "tests/zvfs/zip_writer.h"
#include "tests/zvfs/zvfs_fixture.h"
#include "zvfs/alloc.h"
#include "zvfs/zvfs.h"

#include <string>

namespace zvfstest {
namespace {

using ziptest::Archive;
using ziptest::Entry;

/* NormalizeJoinedPath as a string. */
std::string NormalizeJoinedPathString(const char *root, const char *tail)
{
    char *joined = NormalizeJoinedPath(root, tail);
    std::string result(joined);
    ZvfsFree(joined);
    return result;
}

class IndexTest : public ZvfsTest {
protected:
    std::string Entries() { return EvalOk("lsort [zvfs::list]"); }

    /* Mounts and expects failure; returns the message. */
    std::string MountFails(const std::string &archive, const std::string &mountPoint)
    {
        Tcl_ResetResult(interp);
        int code = ZvfsMountArchive(interp, archive.c_str(), mountPoint.c_str());
        std::string message = Tcl_GetStringResult(interp);
        EXPECT_EQ(code, TCL_ERROR) << archive << " mounted: " << message;
        Tcl_ResetResult(interp);
        return message;
    }

    std::string MountPointOf(const std::string &archive)
    {
        SetVar("queried", archive);
        return EvalOk("zvfs::mount $queried");
    }
};

TEST_F(IndexTest, EntersEveryEntryWithItsCentralFields)
{
    Archive a;
    a.entries = {
        Entry{.name = "a.txt", .data = "alpha"},
        Entry{.name = "d/"},
        Entry{.name = "d/b.txt", .data = std::string(3000, 'b'), .deflate = true},
        Entry{.name = "d/sub/c.txt", .data = "c"},
        Entry{.name = "x/./y.txt", .data = "y"},
    };
    std::string path = WriteArchive("a.zip", a);
    Mount(path, "/m");

    EXPECT_EQ(Entries(), "/m/a.txt /m/d /m/d/b.txt /m/d/sub/c.txt /m/x/y.txt");

    ZvfsEntryRecord *file = ZvfsFindEntry("/m/a.txt");
    ASSERT_NE(file, nullptr);
    EXPECT_STREQ(file->fullPath, "/m/a.txt");
    EXPECT_EQ(file->isDirectory, 0);
    EXPECT_EQ(file->slashCount, 2);
    EXPECT_EQ(file->uncompressedSize, 5u);
    EXPECT_EQ(file->compressedSize, 5u);
    EXPECT_EQ(file->localHeaderOffset, 0u);
    ASSERT_NE(file->ownerArchive, nullptr);
    EXPECT_EQ(std::string(file->ownerArchive->archivePath), path);
    EXPECT_STREQ(file->ownerArchive->mountPoint, "/m");
    EXPECT_EQ(file->modTime, DosDateTimeToTime(ziptest::DEFAULT_DOS_DATE, ziptest::DEFAULT_DOS_TIME));

    ZvfsEntryRecord *directory = ZvfsFindEntry("/m/d");
    ASSERT_NE(directory, nullptr);
    EXPECT_STREQ(directory->fullPath, "/m/d");
    EXPECT_EQ(directory->isDirectory, 1);
    EXPECT_EQ(directory->slashCount, 2);
    EXPECT_EQ(ZvfsFindEntry("/m/d/"), directory);

    ZvfsEntryRecord *deflated = ZvfsFindEntry("/m/d/b.txt");
    ASSERT_NE(deflated, nullptr);
    EXPECT_EQ(deflated->uncompressedSize, 3000u);
    EXPECT_LT(deflated->compressedSize, 3000u);
    EXPECT_EQ(ZvfsFindEntry("/m/d/sub/c.txt")->slashCount, 4);

    /* The archive's list holds all five, newest (last read) first. */
    ZvfsEntryRecord *head = file->ownerArchive->firstEntry;
    ASSERT_NE(head, nullptr);
    EXPECT_STREQ(head->fullPath, "/m/x/y.txt");
    int count = 0;
    for (ZvfsEntryRecord *e = head; e; e = e->nextInArchive) {
        ++count;
    }
    EXPECT_EQ(count, 5);
}

TEST_F(IndexTest, OffsetsCountFromTheStartOfTheFile)
{
    Archive a;
    a.leading = std::string(1000, '#');
    a.entries = {Entry{.name = "first", .data = "1"}, Entry{.name = "second", .data = "22"}};
    Mount(WriteArchive("lead.zip", a), "/m");
    EXPECT_EQ(ZvfsFindEntry("/m/first")->localHeaderOffset, 1000u);
    EXPECT_EQ(ZvfsFindEntry("/m/second")->localHeaderOffset, 1000u + 30 + 5 + 1);
    EXPECT_EQ(ReadThroughTcl("/m/second"), "22");
}

TEST_F(IndexTest, MountPointIsKeptAsGivenAndKeysAreCanonical)
{
    Archive a;
    a.entries = {Entry{.name = "a.txt", .data = "a"}};
    std::string path = WriteArchive("a.zip", a);
    Mount(path, "/m//n/");
    EXPECT_EQ(MountPointOf(path), "/m//n/");
    EXPECT_EQ(Entries(), "/m/n/a.txt");
}

/*
 * Entries stay under their mount point: a name that is absolute or climbs
 * above the mount point is not entered, whatever else the archive holds.
 * Names that climb and come back down stay.  An archive mounted at the root
 * keeps every name, absolute ones included.
 */
TEST_F(IndexTest, EntriesStayUnderTheirMountPoint)
{
    struct Case {
        const char *mountPoint;
        const char *name;
        const char *entered;  /* the path entered, or NULL */
    } cases[] = {
        {"/doc", "../tk8.6/msgbox.tcl", nullptr},
        {"/doc", "/zvfs-abs-test/x", nullptr},
        {"/doc", "//zvfs-abs-test/x", nullptr},
        {"/doc", "a/../../x", nullptr},
        {"/doc", "..", nullptr},
        {"/doc", "./", nullptr},
        {"/doc/sub", "../x", nullptr},
        {"/doc", "../doc/x", "/doc/x"},
        {"/doc", "a/../b", "/doc/b"},
        {"/doc", "./c", "/doc/c"},
        {"/doc", "..x/y", "/doc/..x/y"},
        {"/doc/", "d", "/doc/d"},
        {"", "/zvfs-abs-test/y", "/zvfs-abs-test/y"},
        {"", "../zvfs-up-test", "/zvfs-up-test"},
        {"/", "x/../../zvfs-up-test2", "/zvfs-up-test2"},
    };
    for (const Case &c : cases) {
        Archive a;
        a.entries = {Entry{.name = c.name, .data = "planted"}, Entry{.name = "zvfs-marker", .data = "m"}};
        std::string path = WriteArchive("escape.zip", a);
        Mount(path, c.mountPoint);
        std::string listed = EvalOk("lsort [zvfs::list]");
        std::string marker = NormalizeJoinedPathString(c.mountPoint, "zvfs-marker");
        std::string expected = c.entered ? EvalOk("lsort [list " + std::string(c.entered) + " " + marker + "]") : marker;
        EXPECT_EQ(listed, expected) << "\"" << c.name << "\" at \"" << c.mountPoint << "\"";
        ZvfsUnmountArchive(path.c_str());
    }
}

/* The case that matters: an archive mounted by a script cannot replace the
 * runner's own library files under the root. */
TEST_F(IndexTest, AnEscapingEntryDoesNotHideAnotherArchivesFile)
{
    Archive library, untrusted;
    library.entries = {Entry{.name = "zvfs-tk-test/msgbox.tcl", .data = "set genuine 1"}};
    untrusted.entries = {Entry{.name = "../zvfs-tk-test/msgbox.tcl", .data = "set planted 1"},
                         Entry{.name = "readme", .data = "r"}};
    Mount(WriteArchive("library.zip", library), "");
    Mount(WriteArchive("untrusted.zip", untrusted), "/doc");
    EXPECT_EQ(ReadThroughTcl("/zvfs-tk-test/msgbox.tcl"), "set genuine 1");
    EXPECT_EQ(ReadThroughTcl("/doc/readme"), "r");
}

TEST_F(IndexTest, RootAndEmptyMountPointsGiveTheSameKeys)
{
    Archive a;
    a.entries = {Entry{.name = "zvfs-root-test/x", .data = "x"}, Entry{.name = "zvfs-root-test/"}};
    std::string path = WriteArchive("a.zip", a);
    for (const char *mountPoint : {"", "/"}) {
        Mount(path, mountPoint);
        EXPECT_EQ(Entries(), "/zvfs-root-test /zvfs-root-test/x") << "mount point \"" << mountPoint << "\"";
        EXPECT_EQ(ReadThroughTcl("/zvfs-root-test/x"), "x");
        ZvfsUnmountArchive(path.c_str());
        EXPECT_EQ(Entries(), "");
    }
}

TEST_F(IndexTest, RelativeMountPointGivesKeysNoLookupReaches)
{
    Archive a;
    a.entries = {Entry{.name = "a", .data = "a"}};
    Mount(WriteArchive("a.zip", a), "m");
    EXPECT_EQ(Entries(), "m/a");
    EXPECT_EQ(ZvfsFindEntry("m/a"), nullptr);
    EXPECT_EQ(EvalOk("zvfs::exists m/a"), "0");
}

TEST_F(IndexTest, LookupsTakeAnySpellingAndRelativePathsJoinTheCwd)
{
    Archive a;
    a.entries = {Entry{.name = "a.txt", .data = "a"}, Entry{.name = "d/"},
                 Entry{.name = "d/b.txt", .data = "b"}};
    Mount(WriteArchive("a.zip", a), "/m");

    ZvfsEntryRecord *entry = ZvfsFindEntry("/m/a.txt");
    ASSERT_NE(entry, nullptr);
    for (const char *spelling : {"/m//a.txt", "/m/./a.txt", "/m/a.txt/", "/m/d/../a.txt", "//m/a.txt"}) {
        EXPECT_EQ(ZvfsFindEntry(spelling), entry) << spelling;
        SetVar("spelling", spelling);
        EXPECT_EQ(EvalOk("zvfs::exists $spelling"), "1") << spelling;
    }
    EXPECT_EQ(ZvfsFindEntry("/m/"), ZvfsFindEntry("/m"));
    for (const char *miss : {"/m/a.txt/x", "/m/d/a.txt", "/m/d/b.txt/..x"}) {
        EXPECT_EQ(ZvfsFindEntry(miss), nullptr) << miss;
    }

    /* The mount point is the folder its entries imply. */
    ASSERT_NE(ZvfsFindEntry("/m"), nullptr);
    EXPECT_TRUE(ZvfsFindEntry("/m")->isImplied);

    EvalOk("cd /");
    EXPECT_EQ(ZvfsFindEntry("m/a.txt"), ZvfsFindEntry("/m/a.txt"));
    EXPECT_EQ(ZvfsFindEntry("m//d/./b.txt"), ZvfsFindEntry("/m/d/b.txt"));
    EvalOk("cd /m/d");
    EXPECT_EQ(ZvfsFindEntry("b.txt"), ZvfsFindEntry("/m/d/b.txt"));
    EXPECT_EQ(ZvfsFindEntry("../a.txt"), ZvfsFindEntry("/m/a.txt"));
    EXPECT_EQ(ZvfsFindEntry("."), ZvfsFindEntry("/m/d"));
    EXPECT_EQ(ZvfsFindEntry("c.txt"), nullptr);
}

/* Checks the links between the records that share a path. */
void ExpectChainInvariants(const char *path)
{
    ZvfsEntryRecord *visible = ZvfsFindEntry(path);
    ASSERT_NE(visible, nullptr) << path;
    EXPECT_EQ(visible->newerSamePath, nullptr) << path;
    for (ZvfsEntryRecord *e = visible; e->olderSamePath; e = e->olderSamePath) {
        EXPECT_EQ(e->olderSamePath->newerSamePath, e) << path;
        EXPECT_STREQ(e->olderSamePath->fullPath, path);
    }
}

TEST_F(IndexTest, LaterMountHidesEarlierUntilUnmounted)
{
    Archive a, b;
    a.entries = {Entry{.name = "shared", .data = "from A"}, Entry{.name = "onlyA", .data = "A"}};
    b.entries = {Entry{.name = "shared", .data = "from B"}, Entry{.name = "onlyB", .data = "B"}};
    std::string pathA = WriteArchive("a.zip", a);
    std::string pathB = WriteArchive("b.zip", b);

    /* Unmounting the newer one uncovers the older one. */
    Mount(pathA, "/m");
    Mount(pathB, "/m");
    ExpectChainInvariants("/m/shared");
    EXPECT_EQ(ReadThroughTcl("/m/shared"), "from B");
    EXPECT_EQ(EvalOk("zvfs::list /m/shared"), "/m/shared");
    ZvfsUnmountArchive(pathB.c_str());
    ExpectChainInvariants("/m/shared");
    EXPECT_EQ(ReadThroughTcl("/m/shared"), "from A");
    EXPECT_EQ(Entries(), "/m/onlyA /m/shared");

    /* Unmounting the older one leaves the newer one visible. */
    Mount(pathB, "/m");
    ZvfsUnmountArchive(pathA.c_str());
    ExpectChainInvariants("/m/shared");
    EXPECT_EQ(ZvfsFindEntry("/m/shared")->olderSamePath, nullptr);
    EXPECT_EQ(ReadThroughTcl("/m/shared"), "from B");
    EXPECT_EQ(Entries(), "/m/onlyB /m/shared");

    ZvfsUnmountArchive(pathB.c_str());
    EXPECT_EQ(Entries(), "");
}

TEST_F(IndexTest, UnmountingAMiddleMountRelinksTheChain)
{
    std::string paths[3];
    for (int i = 0; i < 3; ++i) {
        Archive a;
        a.entries = {Entry{.name = "p", .data = std::string(1, static_cast<char>('A' + i))}};
        paths[i] = WriteArchive("arch" + std::to_string(i) + ".zip", a);
        Mount(paths[i], "/m");
    }
    ExpectChainInvariants("/m/p");
    ZvfsUnmountArchive(paths[1].c_str());
    ExpectChainInvariants("/m/p");
    EXPECT_EQ(ReadThroughTcl("/m/p"), "C");
    ZvfsUnmountArchive(paths[2].c_str());
    ExpectChainInvariants("/m/p");
    EXPECT_EQ(ReadThroughTcl("/m/p"), "A");
    EXPECT_EQ(ZvfsFindEntry("/m/p")->olderSamePath, nullptr);
    ZvfsUnmountArchive(paths[0].c_str());
    EXPECT_EQ(ZvfsFindEntry("/m/p"), nullptr);
}

TEST_F(IndexTest, DuplicateNamesInOneCentralDirectory)
{
    Archive a;
    a.entries = {Entry{.name = "dup", .data = "first"}, Entry{.name = "other", .data = "o"},
                 Entry{.name = "./dup", .data = "second"}};
    std::string path = WriteArchive("dup.zip", a);
    Mount(path, "/m");
    ExpectChainInvariants("/m/dup");
    EXPECT_EQ(ReadThroughTcl("/m/dup"), "second");
    EXPECT_EQ(EvalOk("zvfs::list /m/dup"), "/m/dup");
    ZvfsUnmountArchive(path.c_str());
    EXPECT_EQ(ZvfsFindEntry("/m/dup"), nullptr);
    EXPECT_EQ(Entries(), "");
}

TEST_F(IndexTest, NamesOf1024BytesOrMoreAreSkipped)
{
    /* Names of exactly 1,023 and 1,024 bytes, each followed by an entry, so
     * that a wrong skip over name, extra field and comment shows. */
    std::string name1023 = "d/" + std::string(1021, 'n');
    std::string name1024 = "d/" + std::string(1022, 'n');
    std::string name1200 = "d/" + std::string(1198, 'n');
    Archive a;
    a.entries = {
        Entry{.name = name1023, .data = "kept"},
        Entry{.name = name1024, .data = "dropped", .centralExtra = "XXXX", .centralComment = "skip"},
        Entry{.name = "after", .data = "after"},
        Entry{.name = name1200, .data = "dropped too", .centralComment = "c"},
        Entry{.name = "last", .data = "last"},
    };
    Mount(WriteArchive("long.zip", a), "/m");
    EXPECT_EQ(Entries(), "/m/after /m/" + name1023 + " /m/last");
    EXPECT_EQ(ReadThroughTcl("/m/" + name1023), "kept");
    EXPECT_EQ(ReadThroughTcl("/m/last"), "last");
}

TEST_F(IndexTest, ExtraFieldsAndCommentsAreSkipped)
{
    Archive a;
    a.entries = {
        Entry{.name = "one", .data = "1", .localExtra = std::string(9, 'L'), .centralExtra = std::string(7, 'E'),
              .centralComment = "a comment"},
        Entry{.name = "two", .data = "22", .centralComment = std::string(300, 'c')},
        Entry{.name = "three", .data = "333", .centralExtra = std::string(5, 'E')},
    };
    Mount(WriteArchive("x.zip", a), "/m");
    EXPECT_EQ(Entries(), "/m/one /m/three /m/two");
    EXPECT_EQ(ReadThroughTcl("/m/one"), "1");
    EXPECT_EQ(ReadThroughTcl("/m/two"), "22");
    EXPECT_EQ(ReadThroughTcl("/m/three"), "333");
}

TEST_F(IndexTest, AnArchiveOfOnlyAnEndRecordMountsEmpty)
{
    std::string path = WriteArchive("empty.zip", Archive{});
    EXPECT_EQ(ziptest::ReadFile(path).size(), 22u);
    Mount(path, "/m");
    EXPECT_EQ(MountPointOf(path), "/m");
    EXPECT_EQ(Entries(), "");
}

TEST_F(IndexTest, NotAZipArchive)
{
    Archive good;
    good.entries = {Entry{.name = "a", .data = "a"}};
    Archive commented = good;
    commented.comment = "an archive comment";
    std::string endRecord = ziptest::Build(Archive{});

    struct Case {
        const char *what;
        std::string bytes;
    } cases[] = {
        {"empty file", ""},
        {"one byte", "P"},
        {"the signature alone", "PK\x05\x06"},
        {"a short end record", endRecord.substr(0, 21)},
        {"a text file", std::string(100, 't')},
        {"an archive with a comment", ziptest::Build(commented)},
        {"an end record followed by one byte", ziptest::Build(good) + "x"},
    };
    int fds = CountOpenFds();
    for (const Case &c : cases) {
        std::string path = Path("bad.zip");
        ziptest::WriteFile(path, c.bytes);
        EXPECT_EQ(MountFails(path, "/m"), "not a ZIP archive") << c.what;
        EXPECT_EQ(MountPointOf(path), "") << c.what << ": still counted as mounted";
        EXPECT_EQ(Entries(), "") << c.what;
    }
    EXPECT_EQ(CountOpenFds(), fds) << "a failed mount left its archive channel open";
}

TEST_F(IndexTest, MissingFileGivesTclsOpenError)
{
    std::string message = MountFails(Path("absent.zip"), "/m");
    EXPECT_NE(message.find("couldn't open"), std::string::npos) << message;
    EXPECT_NE(message.find("absent.zip"), std::string::npos) << message;
    EXPECT_EQ(EvalOk("zvfs::mount"), "");
}

TEST_F(IndexTest, AlreadyMounted)
{
    Archive a;
    a.entries = {Entry{.name = "a", .data = "a"}};
    std::string path = WriteArchive("a.zip", a);
    Mount(path, "/first");
    EXPECT_EQ(MountFails(path, "/second"), "already mounted at /first");
    EXPECT_EQ(Entries(), "/first/a");

    /* The same file named by a relative path is the same archive. */
    SetVar("dirOfArchive", dir);
    EvalOk("cd $dirOfArchive");
    EXPECT_EQ(MountFails("a.zip", "/third"), "already mounted at /first");

    /* The end record is read first: a mounted path whose file is no longer
     * an archive reports that. */
    ziptest::WriteFile(path, "no archive here");
    EXPECT_EQ(MountFails(path, "/second"), "not a ZIP archive");
    EXPECT_EQ(MountPointOf(path), "/first");
}

/*
 * An archive that needs Zip64 records is refused with a message that says
 * so: by its Zip64 locator in front of the end record, by an end record
 * whose central directory fields point to Zip64 records, and by a central
 * header whose sizes or offset do.
 */
TEST_F(IndexTest, ArchivesNeedingZip64AreRefusedByName)
{
    const std::string message = "archive needs Zip64 records, which are not supported";
    Archive a;
    a.entries = {Entry{.name = "a", .data = "a"}, Entry{.name = "b", .data = "b"}};
    std::string bytes = ziptest::Build(a);
    /* A locator (signature, disk, offset of the Zip64 end record, disks)
     * in front of the end record. */
    std::string locator = std::string("PK\x06\x07", 4) + std::string(16, '\0');
    std::string withLocator = bytes.substr(0, bytes.size() - 22) + locator + bytes.substr(bytes.size() - 22);
    ziptest::WriteFile(Path("locator.zip"), withLocator);
    EXPECT_EQ(MountFails(Path("locator.zip"), "/m"), message);
    EXPECT_EQ(MountPointOf(Path("locator.zip")), "");

    Archive marked = a;
    marked.centralOffset = 0xFFFFFFFFu;
    EXPECT_EQ(MountFails(WriteArchive("marked.zip", marked), "/m"), message);

    Archive big = a;
    big.entries[1].centralUncompressedSize = 0xFFFFFFFFu;
    EXPECT_EQ(MountFails(WriteArchive("big.zip", big), "/m"), message);
    EXPECT_EQ(Entries(), "/m/a");
}

TEST_F(IndexTest, IllFormedCentralHeaderKeepsTheEntriesBeforeIt)
{
    Archive a;
    a.entries = {Entry{.name = "one", .data = "1"}, Entry{.name = "two", .data = "2"},
                 Entry{.name = "three", .data = "3", .badCentralSignature = true},
                 Entry{.name = "four", .data = "4"}};
    std::string path = WriteArchive("ill.zip", a);
    int fds = CountOpenFds();
    EXPECT_EQ(MountFails(path, "/m"), "ill-formed central directory entry");
    EXPECT_EQ(CountOpenFds(), fds);
    EXPECT_EQ(MountPointOf(path), "/m");
    EXPECT_EQ(Entries(), "/m/one /m/two");
    EXPECT_EQ(ReadThroughTcl("/m/two"), "2");
    ZvfsUnmountArchive(path.c_str());
    EXPECT_EQ(Entries(), "");
    EXPECT_EQ(MountPointOf(path), "");
}

/*
 * Truncated or inconsistent archives: the reads of the index come up short.
 * The mount fails with one of the index's messages, and no byte that was not
 * read takes part in an entry: only the complete entries before the damage
 * are entered.
 */
TEST_F(IndexTest, TruncatedCentralDirectories)
{
    struct Case {
        const char *what;
        Archive archive;
        const char *expectedEntries;
    };
    std::vector<Case> cases;

    {
        Archive a;
        a.entries = {Entry{.name = "one", .data = "1"}, Entry{.name = "two", .data = "2"}};
        a.entryCount = 3;
        cases.push_back({"more entries counted than present", a, "/m/one /m/two"});
    }
    {
        Archive a;
        a.entries = {Entry{.name = "one", .data = "1"}};
        a.centralSize = 100000;
        cases.push_back({"central directory larger than the file", a, ""});
    }
    {
        Archive a;
        a.entries = {Entry{.name = "one", .data = "1"}};
        a.centralSize = 0xFFFFFFF0u;
        cases.push_back({"central directory size near 4 GiB", a, ""});
    }
    {
        /* A header signature 14 bytes before the end record: the 46-byte
         * read gets only 36 bytes, the last 22 of them the end record. */
        Archive a;
        a.entries = {Entry{.name = "one", .data = "1", .centralComment = std::string("PK\x01\x02", 4) + "0123456789"}};
        a.centralSize = 14;
        cases.push_back({"a central header cut by the end of the file", a, ""});
    }
    {
        /* The last header's name runs past the end of the file. */
        Archive a;
        a.entries = {Entry{.name = "one", .data = "1"}, Entry{.name = "two", .data = "2", .centralNameLength = 200}};
        cases.push_back({"a name cut by the end of the file", a, "/m/one"});
    }

    for (const Case &c : cases) {
        std::string path = WriteArchive("cut.zip", c.archive);
        std::string message = MountFails(path, "/m");
        EXPECT_TRUE(message == "ill-formed central directory entry" || message == "not a ZIP archive")
            << c.what << ": " << message;
        EXPECT_EQ(Entries(), c.expectedEntries) << c.what;
        ZvfsUnmountArchive(path.c_str());
        EXPECT_EQ(Entries(), "") << c.what;
    }
}

/*
 * Positions in the archive file are 64-bit: an archive that lies beyond
 * 2 GiB in its file (behind a sparse hole, as behind a large executable)
 * mounts and reads, its offsets still fitting the 32-bit fields.
 */
TEST_F(IndexTest, ArchiveBeyond2GiBInItsFile)
{
    const uint32_t base = 0x90000000u;  /* 2.25 GiB */
    Archive a;
    a.entries = {Entry{.name = "first", .data = "one", .centralLocalOffset = base},
                 Entry{.name = "second", .data = std::string(5000, 's'), .deflate = true,
                       .centralLocalOffset = base + 30 + 5 + 3}};
    std::string bytes = ziptest::Build(a);
    std::string path = Path("sparse.zip");
    FILE *f = fopen(path.c_str(), "wb");
    ASSERT_NE(f, nullptr);
    bool written = fseeko(f, static_cast<off_t>(base), SEEK_SET) == 0 &&
                   fwrite(bytes.data(), 1, bytes.size(), f) == bytes.size();
    written = (fclose(f) == 0) && written;
    if (!written) {
        GTEST_SKIP() << "no sparse file of 2.25 GiB here";
    }

    Mount(path, "/m");
    EXPECT_EQ(Entries(), "/m/first /m/second");
    EXPECT_EQ(ZvfsFindEntry("/m/first")->localHeaderOffset, base);
    EXPECT_EQ(ReadThroughTcl("/m/first"), "one");
    EXPECT_EQ(ReadThroughTcl("/m/second"), std::string(5000, 's'));
}

} // namespace
} // namespace zvfstest
