/*
 * run_helper.h --
 *
 *	Helpers for the archiver's tests: one archiver request with a body of
 *	the test's own in place of the option loop and run flow, its status and
 *	captured text; streams and scratch directories.
 */

#ifndef KESTROVE_TESTS_ARCHIVER_RUN_HELPER_H
#define KESTROVE_TESTS_ARCHIVER_RUN_HELPER_H

#include <cstdio>
#include <functional>
#include <string>
#include <vector>

namespace archtest {

struct RunResult {
    int status;
    std::string text;   /* resultsBuf after the run */
};

/* Runs archiver_main with words (the command name first) and body as the
 * run's body; without a body the archiver's own runs. */
RunResult run_archiver(const std::vector<std::string> &words,
                       std::function<int()> body = nullptr);

/* Runs archiver_main with words and the archiver's own body; before runs
 * right before it and after right after it, with nothing of the helper's
 * own between them (no allocation, for one). */
RunResult run_archiver_between(const std::vector<std::string> &words,
                               const std::function<void()> &before,
                               const std::function<void()> &after);

/* Everything written to a stream so far, from its start. */
std::string read_stream(FILE *stream);

/* The content of a file, or "<missing>". */
std::string read_file(const std::string &path);
bool file_exists(const std::string &path);

/* The names of the entries of the archive at path, in the order of its
 * central directory (one without splits, Zip64 end records or a comment
 * that holds an end record); "<no end record>" or "<bad central header>"
 * in their place when it cannot be read so. */
std::vector<std::string> archive_entry_names(const std::string &path);

/* The names in a directory, sorted; none when it cannot be read. */
std::vector<std::string> names_in(const std::string &directory);

/* size bytes that deflate cannot shrink (the same bytes at every call),
 * so that a file spans split parts. */
std::string noise(std::size_t size);

/* Number of open file descriptors of the process. */
int open_descriptor_count();

/* A scratch directory, removed with its content at the end of the test. */
class TempDir {
public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir &) = delete;
    TempDir &operator=(const TempDir &) = delete;

    const std::string &path() const { return path_; }
    std::string file(const std::string &name) const { return path_ + "/" + name; }
    /* Creates a file (and its directories) with content; returns its path. */
    std::string write(const std::string &name, const std::string &content) const;
    std::string mkdir(const std::string &name) const;

private:
    std::string path_;
};

/* A scratch directory in /dev/shm when that is another file system than
 * near's; path() is "" otherwise.  Removed with its content. */
class OtherFileSystemDir {
public:
    explicit OtherFileSystemDir(const std::string &near);
    ~OtherFileSystemDir();
    OtherFileSystemDir(const OtherFileSystemDir &) = delete;
    OtherFileSystemDir &operator=(const OtherFileSystemDir &) = delete;
    const std::string &path() const { return path_; }

private:
    std::string path_;
};

/*
 * A tmpfs of the given size mounted on a new folder, a file system that
 * fills up for real.  Needs root; mounted() is false otherwise (or when
 * the mount is refused, as in a container without the right).
 */
class SmallFileSystem {
public:
    SmallFileSystem(const std::string &folder, const char *size);
    ~SmallFileSystem();
    SmallFileSystem(const SmallFileSystem &) = delete;
    SmallFileSystem &operator=(const SmallFileSystem &) = delete;
    bool mounted() const { return mounted_; }

private:
    std::string folder_;
    bool mounted_ = false;
};

} // namespace archtest

#endif
