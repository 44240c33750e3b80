/*
 * index_test.cpp --
 *
 *	The archive index: mounting, the keys it builds, hiding across mounts
 *	and within one central directory, exact lookups, unmounting, the end
 *	record found behind an archive comment, the entry count checked against
 *	the directory, and the archives it refuses (no end record, a mounted
 *	path, Zip64 records, bad or truncated central directories).
 */

#include "tests/zvfs/zip_writer.h"
#include "tests/zvfs/zvfs_fixture.h"
#include "zvfs/alloc.h"
#include "zvfs/end_record.h"
#include "zvfs/zvfs.h"

#include <cstdlib>
#include <optional>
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

/* The 20 bytes of a Zip64 locator that points at a position. */
std::string Zip64Locator(uint64_t recordPosition)
{
    std::string locator("PK\x06\x07\0\0\0\0", 8);
    for (int i = 0; i < 8; ++i) {
        locator.push_back(static_cast<char>(recordPosition >> (8 * i)));
    }
    return locator + std::string("\x01\0\0\0", 4);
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

TEST_F(IndexTest, RelativeMountPointIsTakenFromTheCwdOfTheMount)
{
    Archive a;
    a.entries = {Entry{.name = "a", .data = "alpha"}, Entry{.name = "d/"}, Entry{.name = "d/b", .data = "b"}};
    std::string path = WriteArchive("a.zip", a);
    EvalOk("cd $tmp");
    std::string canonicalDir = EvalOk("pwd");
    ASSERT_EQ(ZvfsMountArchive(interp, "a.zip", "x/app"), TCL_OK) << Tcl_GetStringResult(interp);
    Tcl_ResetResult(interp);

    const std::string root = canonicalDir + "/x/app";
    EXPECT_EQ(Entries(), root + "/a " + root + "/d " + root + "/d/b");
    /* Every lookup reaches the entries, relative and absolute alike. */
    EXPECT_NE(ZvfsFindEntry("x/app/a"), nullptr);
    EXPECT_EQ(ZvfsFindEntry("x/app/a"), ZvfsFindEntry((root + "/a").c_str()));
    EXPECT_EQ(EvalOk("zvfs::exists x/app/a"), "1");
    EXPECT_EQ(EvalOk("file exists x/app/d/b"), "1");
    EXPECT_EQ(EvalOk("lsort [glob -directory x/app *]"), "x/app/a x/app/d");
    EXPECT_EQ(ReadThroughTcl("x/app/a"), "alpha");
    /* Whatever shows the mount point names the folder the entries are in. */
    const std::string listing = root + " " + canonicalDir + "/a.zip ";
    EXPECT_EQ(EvalOk("zvfs::mount"), listing);
    EXPECT_EQ(EvalOk("zvfs::mount a.zip"), root);
    EXPECT_EQ(EvalOk("file attributes x/app/a mount"), root);
    EXPECT_EQ(EvalOk("dict get [file attributes x/app/a] mount"), root);
    EXPECT_EQ(EvalOk("expr {\"zvfs:" + root + "\" in [file volumes]}"), "1");
    EXPECT_EQ(EvalError("zvfs::mount a.zip y"), "already mounted at " + root);

    /* A later change of directory moves neither the entries nor what names
     * their mount point. */
    EvalOk("cd /");
    EXPECT_EQ(EvalOk("zvfs::exists x/app/a"), "0");
    SetVar("entry", root + "/d/b");
    EXPECT_EQ(EvalOk("zvfs::exists $entry"), "1");
    EXPECT_EQ(ReadThroughTcl(root + "/d/b"), "b");
    EXPECT_EQ(EvalOk("zvfs::mount"), listing);
    EXPECT_EQ(EvalOk("file attributes $entry mount"), root);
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
    std::string endRecord = ziptest::Build(Archive{});
    /* A directory offset that does not count from the start of the file
     * is taken only from an end record whose comment ends the file. */
    Archive offsetOff = good;
    offsetOff.centralOffset = 5;

    struct Case {
        const char *what;
        std::string bytes;
    } cases[] = {
        {"empty file", ""},
        {"one byte", "P"},
        {"the signature alone", "PK\x05\x06"},
        {"a short end record", endRecord.substr(0, 21)},
        {"a text file", std::string(100, 't')},
        {"an end record out of a comment's reach", ziptest::Build(good) + std::string(0x10000, 'x')},
        {"an offset from elsewhere and a byte behind the record", ziptest::Build(offsetOff) + "x"},
        {"a signature in the last 21 bytes", std::string(10, 'x') + "PK\x05\x06" + std::string(14, '\0')},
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

/*
 * The end record behind an archive comment is found, as far back as the
 * longest comment reaches, and a false end record inside the comment (its
 * signature, a whole record, a whole archive) is passed over: it does not
 * describe a directory that ends where it begins.
 */
TEST_F(IndexTest, EndRecordBehindACommentIsFound)
{
    Archive good;
    good.entries = {Entry{.name = "a", .data = "alpha"}, Entry{.name = "d/b", .data = "beta", .deflate = true}};
    Archive inner;
    inner.entries = {Entry{.name = "planted", .data = "from the comment"}};
    const std::string innerBytes = ziptest::Build(inner);
    /* An end record of no entries whose directory fields describe
     * nothing here, with no comment: it ends the file. */
    const std::string falseRecord = ziptest::Build(Archive{});

    struct Case {
        const char *what;
        std::string comment;
        std::string leading;
        std::string trailing;    /* bytes behind the end record and its comment */
        bool offsetFromElsewhere;
    } cases[] = {
        {"a short comment", "made by a test", "", "", false},
        {"the longest comment", std::string(0xFFFF, 'c'), "", "", false},
        {"the end record's signature in the comment", "x" + std::string("PK\x05\x06", 4) + std::string(30, 'y'),
         "", "", false},
        {"a false end record ending the comment", "note" + falseRecord, "", "", false},
        {"a whole archive as the comment", innerBytes, "", "", false},
        {"leading bytes and a comment", "comment", std::string(777, '#'), "", false},
        {"one byte behind the end record", "", "", "x", false},
        {"bytes behind a comment", "comment", "", std::string(100, 'z'), false},
        {"a comment, offsets counted from elsewhere", "comment", "", "", true},
    };
    for (const Case &c : cases) {
        Archive a = good;
        a.comment = c.comment;
        a.leading = c.leading;
        if (c.offsetFromElsewhere) {
            a.centralOffset = 12345;
        }
        std::string path = Path("commented.zip");
        ziptest::WriteFile(path, ziptest::Build(a) + c.trailing);
        Tcl_ResetResult(interp);
        ASSERT_EQ(ZvfsMountArchive(interp, path.c_str(), "/m"), TCL_OK) << c.what << ": " << Tcl_GetStringResult(interp);
        EXPECT_EQ(Entries(), "/m/a /m/d/b") << c.what;
        EXPECT_EQ(ReadThroughTcl("/m/a"), "alpha") << c.what;
        EXPECT_EQ(ReadThroughTcl("/m/d/b"), "beta") << c.what;
        ZvfsUnmountArchive(path.c_str());
    }
}

/* The search itself, over the last bytes of a file. */
TEST(EndRecordSearchTest, TakesTheRecordWhoseDirectoryEndsWhereItBegins)
{
    /* An end record at a position, for a directory of a size at an
     * offset, with a comment length. */
    auto record = [](uint32_t cdOffset, uint32_t cdSize, uint16_t commentLength) {
        std::string r("PK\x05\x06", 4);
        r += std::string(8, '\0');
        for (uint32_t v : {cdSize, cdOffset}) {
            for (int i = 0; i < 4; ++i) {
                r.push_back(static_cast<char>(v >> (8 * i)));
            }
        }
        r.push_back(static_cast<char>(commentLength & 0xFF));
        r.push_back(static_cast<char>(commentLength >> 8));
        return r;
    };
    struct Case {
        const char *what;
        std::string tail;
        uint64_t tailStart;
        int64_t expected;
    } cases[] = {
        {"the last 22 bytes", record(60, 40, 0), 100, 0},
        {"behind a comment", "xx" + record(62, 40, 5) + "ccccc", 100, 2},
        {"a false record in the comment", "x" + record(60, 41, 27) + record(0, 0, 0) + "ccccc", 100, 1},
        {"two that fit: the last", record(50, 50, 22) + record(50, 72, 0), 100, 22},
        {"none fits: the one whose comment ends the tail", record(1, 1, 22) + record(2, 2, 0), 100, 22},
        {"none fits, an earlier comment ending the tail", record(1, 1, 26) + "cccc" + record(3, 3, 9), 0, 0},
        {"none fits and no comment ends the tail", record(1, 1, 0) + "x", 100, -1},
        {"a record cut by the end", std::string(30, 'x') + record(0, 30, 0).substr(0, 21), 0, -1},
        {"fewer than 22 bytes", "PK\x05\x06", 0, -1},
        {"a directory beyond 4 GiB", record(0xFFFFFFF0u, 0x20, 0), 0x100000010ull, 0},
    };
    for (const Case &c : cases) {
        EXPECT_EQ(ZvfsFindEndRecord(reinterpret_cast<const unsigned char *>(c.tail.data()), c.tail.size(),
                                    c.tailStart),
                  c.expected)
            << c.what;
    }
}

/*
 * The entries mounted are the central headers the directory holds within
 * its size.  An end record's count that only outgrew its 16 bits (70,000
 * entries counted as 4,464, as old writers leave it) mounts them all; any
 * other count that disagrees is refused and nothing stays mounted.
 */
TEST_F(IndexTest, EntryCountIsCheckedAgainstTheDirectory)
{
    Archive many;
    for (int i = 0; i < 70000; ++i) {
        many.entries.push_back(Entry{.name = "d" + std::to_string(i / 1000) + "/f" + std::to_string(i),
                                     .data = std::to_string(i)});
    }
    std::string path = WriteArchive("many.zip", many);
    std::string bytes = ziptest::ReadFile(path);
    ASSERT_EQ(bytes[bytes.size() - 22 + 8] + 0, 70000 & 0xFF) << "the writer wraps the count";
    Mount(path, "/many");
    EXPECT_EQ(EvalOk("llength [zvfs::list]"), "70000");
    EXPECT_EQ(ReadThroughTcl("/many/d69/f69999"), "69999");
    EXPECT_EQ(ReadThroughTcl("/many/d4/f4464"), "4464");
    ZvfsUnmountArchive(path.c_str());

    Archive two;
    two.entries = {Entry{.name = "one", .data = "1"}, Entry{.name = "two", .data = "2"}};
    const uint32_t firstHeader = 46 + 3;
    struct Case {
        const char *what;
        std::optional<uint16_t> count;
        std::optional<uint32_t> centralSize;
        const char *message;
    } cases[] = {
        {"more entries counted than present", 3, std::nullopt,
         "entry count mismatch: the end record says 3, the central directory holds 2"},
        {"fewer entries counted than present", 1, std::nullopt,
         "entry count mismatch: the end record says 1, the central directory holds 2"},
        {"no entries counted", 0, std::nullopt,
         "entry count mismatch: the end record says 0, the central directory holds 2"},
        {"a directory size that leaves out a header", std::nullopt, firstHeader,
         "entry count mismatch: the end record says 2, the central directory holds 1"},
    };
    int fds = CountOpenFds();
    for (const Case &c : cases) {
        Archive a = two;
        a.entryCount = c.count;
        a.centralSize = c.centralSize;
        std::string bytes2 = ziptest::Build(a);
        if (c.centralSize) {
            /* The end record still stands where the directory it
             * describes ends. */
            a.centralOffset = static_cast<uint32_t>(bytes2.size() - 22 - *c.centralSize);
        }
        std::string p = WriteArchive("count.zip", a);
        EXPECT_EQ(MountFails(p, "/m"), c.message) << c.what;
        EXPECT_EQ(MountPointOf(p), "") << c.what << ": still counted as mounted";
        EXPECT_EQ(Entries(), "") << c.what;
    }
    EXPECT_EQ(CountOpenFds(), fds);
}

/*
 * Bytes that look like a Zip64 locator in front of the end record, at the
 * end of the last entry's name or comment, make no Zip64 archive unless
 * they point at a Zip64 end record: such archives mount and read.
 */
TEST_F(IndexTest, LocatorBytesInNamesAreNoZip64)
{
    /* A locator with no NUL byte, as a name can hold it: disk 0x01010101,
     * a record far beyond the file, 0x01010101 disks. */
    const std::string inName = std::string("PK\x06\x07", 4) + std::string(16, '\x01');
    struct Case {
        const char *what;
        std::string name;
        std::string comment;
    } cases[] = {
        {"at the end of the last name", "zip64" + inName, ""},
        {"a whole name", inName, ""},
        {"a comment pointing at a local header", "last", Zip64Locator(0)},
        {"a comment pointing beyond the file", "last", Zip64Locator(1u << 30)},
        {"a comment pointing at itself", "last", ""},
    };
    for (Case &c : cases) {
        Archive a;
        a.entries = {Entry{.name = "first", .data = "1"}, Entry{.name = c.name, .data = "the last entry"}};
        if (std::string(c.what) == "a comment pointing at itself") {
            /* The locator's own position, which holds no Zip64 record. */
            a.entries[1].centralComment = Zip64Locator(0);
            std::string bytes = ziptest::Build(a);
            a.entries[1].centralComment = Zip64Locator(bytes.size() - 22 - 20);
        } else {
            a.entries[1].centralComment = c.comment;
        }
        std::string path = WriteArchive("magic.zip", a);
        std::string bytes = ziptest::ReadFile(path);
        ASSERT_EQ(bytes.substr(bytes.size() - 42, 4), std::string("PK\x06\x07", 4)) << c.what;
        Tcl_ResetResult(interp);
        ASSERT_EQ(ZvfsMountArchive(interp, path.c_str(), "/m"), TCL_OK) << c.what << ": " << Tcl_GetStringResult(interp);
        EXPECT_EQ(ReadThroughTcl("/m/first"), "1") << c.what;
        EXPECT_EQ(ReadThroughTcl("/m/" + c.name), "the last entry") << c.what;
        ZvfsUnmountArchive(path.c_str());
    }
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
 * so: by a Zip64 locator in front of the end record that points at a Zip64
 * end record, by an end record whose central directory fields point to
 * Zip64 records, and by a central header whose sizes or offset do.
 */
TEST_F(IndexTest, ArchivesNeedingZip64AreRefusedByName)
{
    const std::string message = "archive needs Zip64 records, which are not supported";
    Archive a;
    a.entries = {Entry{.name = "a", .data = "a"}, Entry{.name = "b", .data = "b"}};
    std::string bytes = ziptest::Build(a);
    /* The Zip64 end record (its signature, then 52 bytes) and the locator
     * that points at it, in front of the end record. */
    const size_t recordAt = bytes.size() - 22;
    std::string record = std::string("PK\x06\x06", 4) + std::string(52, '\0');
    std::string withLocator = bytes.substr(0, recordAt) + record + Zip64Locator(recordAt) + bytes.substr(recordAt);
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

/*
 * A split archive, made by kestrove-zip -s (its parts .z01 ... and the last
 * part under the archive's name), is refused at mount with a message that
 * says it is split: its entries lie in parts the mount does not read.  An
 * archive of one part (all of it fitted within the split size) is no split
 * archive and reads whole.  An end record that only names another disk
 * for the directory is refused too.
 */
TEST_F(IndexTest, SplitArchivesAreRefusedByName)
{
    std::string random;
    uint32_t x = 12345;
    for (int i = 0; i < 150000; i++) {
        x = x * 1103515245u + 12345u;
        random.push_back(static_cast<char>(x >> 24));
    }
    ziptest::WriteFile(Path("big.bin"), random);
    ziptest::WriteFile(Path("small.txt"), "small\n");
    const std::string zip = KESTROVE_ZIP;
    const std::string made = "cd '" + dir + "' && '" + zip + "' -q -s 64k split.zip big.bin small.txt && '" + zip +
                             "' -q -s 64k one.zip small.txt";
    ASSERT_EQ(std::system(made.c_str()), 0) << made;
    ASSERT_EQ(ziptest::ReadFile(Path("split.z02")).size(), 65536u);

    EXPECT_EQ(MountFails(Path("split.zip"), "/m"), "archive is split into 3 files, which is not supported");
    EXPECT_EQ(MountPointOf(Path("split.zip")), "");
    EXPECT_EQ(MountFails(Path("split.z01"), "/m"), "not a ZIP archive");
    EXPECT_EQ(Entries(), "");

    Mount(Path("one.zip"), "/m");
    EXPECT_EQ(ReadThroughTcl("/m/small.txt"), "small\n");
    ZvfsUnmountArchive(Path("one.zip").c_str());

    /* The end record's disk fields, one at a time. */
    Archive a;
    a.entries = {Entry{.name = "a", .data = "a"}, Entry{.name = "b", .data = "b"}};
    const std::string bytes = ziptest::Build(a);
    const size_t end = bytes.size() - 22;
    struct Case {
        int field;            /* offset in the end record */
        const char *message;
    } cases[] = {
        {4, "archive is split into 3 files, which is not supported"},  /* this disk: 2 */
        {6, "archive is split into 2 files, which is not supported"},  /* directory's disk: 2 */
    };
    for (const Case &c : cases) {
        std::string patched = bytes;
        patched[end + c.field] = 2;
        ziptest::WriteFile(Path("patched.zip"), patched);
        EXPECT_EQ(MountFails(Path("patched.zip"), "/m"), c.message) << "field at " << c.field;
    }
    EXPECT_EQ(Entries(), "");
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
