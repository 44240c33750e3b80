/*
 * names_test.cpp --
 *
 *	Stored names made from paths, 8.3 names, and the reader of name
 *	lines.
 */

#include "archiver/base/run_state.h"
#include "archiver/files/names.h"
#include "tests/archiver/files_test_support.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <optional>
#include <string>

using namespace archiver;
using archtest::CapturedMessages;
using archtest::LocaleGuard;

namespace {

// The captured messages let each test check by text that reading names printed no warning, or the
// expected one.
class NamesTest : public ::testing::Test {
protected:
    CapturedMessages messages;
};

TEST_F(NamesTest, StoredNames)
{
    // With pathput 0 only the last component is kept, so "a//b//" stores an empty name. With
    // dosify 1 the 8.3 rule is also applied.
    struct Case {
        const char *path;
        int pathput;
        int dosify;
        const char *stored;
    } cases[] = {
        {"a/b", 1, 0, "a/b"},
        {"./a/b", 1, 0, "a/b"},
        {"././a", 1, 0, "a"},
        {"/etc/passwd", 1, 0, "etc/passwd"},
        {"///etc/", 1, 0, "etc/"},
        {"/./a", 1, 0, "a"},
        {"//host/share/dir/file", 1, 0, "dir/file"},
        {"//host/share/", 1, 0, ""},
        {"//host/share", 1, 0, ""},
        {"//host", 1, 0, ""},
        {"/", 1, 0, ""},
        {".", 1, 0, "."},
        {".//x", 1, 0, "x"},                  /* the steps repeat until neither applies */
        {"./././/./x", 1, 0, "x"},
        {"/.//./x", 1, 0, "x"},
        {"d//f", 1, 0, "d/f"},                /* repeated slashes collapse */
        {"d///", 1, 0, "d/"},
        {"a/../b/./c//d/", 1, 0, "a/../b/./c/d/"},   /* nothing else changes */
        {"a//b//", 0, 0, ""},
        {"a/b/c.txt", 0, 0, "c.txt"},
        {"/a/b/", 0, 0, ""},
        {"//host/share/dir/file", 0, 0, "file"},
        {"My Documents/report.final.txt", 1, 1, "MYDOCUME/REPORT.FIN"},
        {"./dir/long name.text", 0, 1, "LONGNAME.TEX"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.path);
        settings.pathput = c.pathput;
        settings.dosify = c.dosify;
        // dos starts at 77 so the check shows that dosify is written through the pointer; the
        // nullptr call must still give the same name.
        int dos = 77;
        EXPECT_EQ(external_to_internal_name(c.path, &dos), std::string(c.stored));
        EXPECT_EQ(dos, c.dosify);
        EXPECT_EQ(external_to_internal_name(c.path, nullptr), std::string(c.stored));
    }
}

TEST_F(NamesTest, DosNames)
{
    // Each component keeps at most 8 characters, a dot and 3 more: "report.final.txt" becomes
    // "REPORT.FIN", anything after a second dot is dropped, a leading dot is removed, and
    // characters such as space, quote, * and | are removed.
    struct Case {
        const char *name;
        const char *dos;
    } cases[] = {
        {"My Documents/report.final.txt", "MYDOCUME/REPORT.FIN"},
        {"abcdefghij", "ABCDEFGH"},
        {".profile", "PROFILE"},
        {"a.b.c", "A.B"},
        {"dir.ext/.x/file", "DIR.EXT/X/FILE"},
        {"x y\"z*+,:;<=>?[]|w", "XYZW"},
        {"abcdefgh.ijkl", "ABCDEFGH.IJK"},
        {"abcdefghi.j", "ABCDEFGH.J"},
        {"a..b", "A."},
        {"Mixed_Case-1.Tx", "MIXED_CA.TX"},
        {"caf\xc3\xa9.c", "CAF\xc3\xa9.C"},   /* other bytes are kept unchanged */
        {"", ""},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        std::string name = c.name;
        // make_dos_name edits the string in place and returns that same object.
        EXPECT_EQ(&make_dos_name(name), &name);
        EXPECT_EQ(name, c.dos);
    }

    // Under a UTF-8 locale the wide version uppercases é to É, while the byte version above left
    // the two bytes unchanged.
    LocaleGuard locale("C.UTF-8");
    ASSERT_TRUE(locale.ok());
    std::wstring wide = L"caf\u00e9 menu.text/.x";
    make_dos_name_wide(wide);
    EXPECT_EQ(wide, L"CAF\u00c9MENU.TEX/X");
}

// The result points into the argument just past the last separator, at the start when there is
// none, and at the empty tail after a trailing separator.
TEST_F(NamesTest, LastPathComponent)
{
    const char *path = "a/b/c";
    EXPECT_EQ(last_path_component(path, '/'), path + 4);
    const char *plain = "abc";
    EXPECT_EQ(last_path_component(plain, '/'), plain);
    EXPECT_STREQ(last_path_component("a/", '/'), "");
    EXPECT_STREQ(last_path_component("a.b.c", '.'), "c");
}

/* A stream holding text, read from its start. */
FILE *stream_of(const std::string &text)
{
    FILE *stream = std::tmpfile();
    std::fwrite(text.data(), 1, text.size(), stream);
    // Rewinding makes read_name_line start at the first byte written.
    std::rewind(stream);
    return stream;
}

/* Every line read_name_line returns for text. */
std::vector<std::string> lines_of(const std::string &text)
{
    FILE *stream = stream_of(text);
    std::vector<std::string> lines;
    // Reading stops at the first empty optional.
    while (std::optional<std::string> line = read_name_line(stream)) {
        lines.push_back(*line);
    }
    std::fclose(stream);
    return lines;
}

// CR, LF and CRLF each end a line, empty lines are skipped, and leading and trailing blanks or
// tabs are kept.
TEST_F(NamesTest, NameLines)
{
    using Lines = std::vector<std::string>;
    EXPECT_EQ(lines_of(""), Lines{});
    EXPECT_EQ(lines_of("\r\n\r\n"), Lines{});
    EXPECT_EQ(lines_of("\r\n\r\nname\r\n"), Lines{"name"});
    EXPECT_EQ(lines_of("a\nb\rc\r\n\n\nd"), (Lines{"a", "b", "c", "d"}));
    EXPECT_EQ(lines_of(" blank at both ends \n\ttab\n"), (Lines{" blank at both ends ", "\ttab"}));
    EXPECT_EQ(messages.text(), "");
}

// A line of exactly NAME_LINE_MAX bytes is kept whole.
TEST_F(NamesTest, LongNameLines)
{
    std::string exact(NAME_LINE_MAX, 'x');
    EXPECT_EQ(lines_of(exact), std::vector<std::string>{exact});
    EXPECT_EQ(lines_of(exact + "\r\nnext\r\n"), (std::vector<std::string>{exact, "next"}));
    EXPECT_EQ(messages.text(), "");

    /* One byte more: the line is skipped with a warning, the next is read. */
    std::string over = std::string(60, 'a') + std::string(NAME_LINE_MAX - 60, 'b') + "c";
    ASSERT_EQ(over.size(), NAME_LINE_MAX + 1);
    EXPECT_EQ(lines_of("first\n" + over + "\nnext\n" + over),
              (std::vector<std::string>{"first", "next"}));
    // The warning shows the first 64 bytes of the skipped line (60 a's and 4 b's) followed by
    // "...". The final over line has no newline and is skipped as well, hence the two warnings.
    std::string warning = "        zip warning: name line longer than 9000 bytes skipped: " +
                          std::string(60, 'a') + "bbbb...\n";
    EXPECT_EQ(messages.text(), warning + warning);
}

} // namespace
